// Version data on a real database and real files: the type manager, pools
// and transfer client are doubles that log their calls, refuse to run
// inside a transaction and make real files in the storage's pools (the
// transfers copy through a second directory).  Directory scans show what
// every path leaves behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lib/db/api/db2_obj.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/api/vob_ob.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/pools/obj_data.h"
#include "lib/vob/tests/support/vob_doubles.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/pools/ver_data.h"
#include "lib/vob/pools/ver_svc.h"
#include "lib/vob/handle/map_hooks.h"
#include "lib/vob/handle/vobinfo.h"

using namespace vob_test;

namespace {

// These handles mean something only to the doubles below: pool_get_pname maps them to the two
// directories and answers 1002 for any other pool.
constexpr tbs_dbid_t kSrcPool = 0x501, kClPool = 0x502;
const std::string kSrcDir = "s/sdft", kClDir = "c/cdft";

// Binary mode keeps CR and LF bytes as they are, which the text mode tests compare. A missing file
// reads as an empty string.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the next line of a test runs. An existing file is replaced.
void spit(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A directory that cannot be opened gives the same empty set as an empty one, so a positive check
// of expected names is what shows that the directory is there.
std::set<std::string> scan(const std::string &dir) {
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.insert(n);
        }
        closedir(d);
    }
    return names;
}

// A missing source returns before the destination is opened, so no empty file is left at the
// target. The final state of the output stream decides the result.
bool copy_file(const std::string &from, const std::string &to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return static_cast<bool>(out);
}

// Mode 1 turns each LF into CRLF without looking at a CR before it, so "b\r\n" becomes "b\r\r\n".
// Mode 2 turns LF into CR, giving "b\r\r". Mode 3 drops a CR that stands directly before an LF,
// giving "b\n". Any other mode copies the text unchanged.
std::string convert(const std::string &in, tbs_text_mode_t mode) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (mode == 1 && c == '\n') out += "\r\n";
        else if (mode == 2 && c == '\n') out += "\r";
        else if (mode == 3 && c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
        else out += c;
    }
    return out;
}

// Combines a real database and real pool directories with doubles for the type manager and the
// transfer client. Tests choose the behaviour through wc_, text_ and use_kvfs, then check three
// things: the returned pathname, the log of calls, and the files left in the directories.
class VerData : public vob_fixture {
protected:
    void SetUp() override {
        open("verdata", [&](db_handle_t *h, db_test::vob_builder &b) {
            e_ = b.element(3);
            tbs_dbid_t c = 0;
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_container_create(h, "ab/v1", &c), 0);
            // Only versions[1] gets a container. Versions 0 and 2 stay without data, which the
            // lookups of missing data and the predecessor walk rely on.
            ASSERT_EQ(db_ver_set_container(h, e_.versions[1], c), 0);
            ASSERT_EQ(db_end_trans(h), 0);
        });
        stg_ = s_.dir;
        ASSERT_EQ(system(("mkdir -p " + stg_ + "/" + kSrcDir + "/ab " + stg_ + "/" + kClDir + " " +
                          stg_ + "/xfer").c_str()),
                  0);
        // The text mixes an LF ending with a CRLF ending, so a conversion cannot go unnoticed and
        // a plain copy must keep both.
        spit(stg_ + "/" + kSrcDir + "/ab/v1", "one\ntwo\r\n");
        set_pools(v_, e_.element, kSrcPool, kClPool);
        ASSERT_EQ(map_obj_get_oid(v_, e_.versions[1], &oid_), 0);
        char ob[TBS_UUID_STR_SIZE];
        // A plain cleartext is named after the version's identifier, and a formatted one adds a
        // suffix to it. The tests build their expected file names from this string.
        oid_name_ = tbs_oid_to_str(&oid_, ob);
        install();
    }
    void TearDown() override {
        // The doubles refer to this fixture, so they are removed first and the base class then
        // tears down without them.
        doubles_.clear();
        vob_fixture::TearDown();
    }

    std::string cl(const std::string &leaf = "") const { return stg_ + "/" + kClDir + (leaf.empty() ? "" : "/" + leaf); }
    // What is left in the cleartext pool and the private temporary directory.
    std::set<std::string> pool_files() const { return scan(cl()); }
    std::set<std::string> tmp_files() const { return scan(ver__tmpdir()); }
    // Counts exact matches of the name. Tests clear the log between steps when they need the count
    // of one call alone.
    int logged(const std::string &call) const {
        int n = 0;
        for (const auto &l : log_) n += l == call;
        return n;
    }
    // The manager's calls refuse inside a transaction.
    tbs_status_t outside(const char *call) {
        // The call is logged before the transaction check, so a refused call still counts as one
        // made. The test of the caller's transaction depends on this.
        log_.push_back(call);
        if (v_->tr_on) {
            // An open transaction normally fails the test. When the test itself opened it, the
            // double only returns 1001, and the caller's handling of that status is what gets
            // checked.
            if (!in_caller_trans_) ADD_FAILURE() << call << " inside a transaction";
            return 1001;
        }
        return 0;
    }
    // Fills in the cached facts of the handle so that the storage counts as remote but reachable.
    // Data then has to go through the transfer doubles and not straight to the files.
    void use_kvfs() {
        v_->is_local_known = 1;
        v_->is_local = 0;
        v_->kvfs_checked = 1;
        v_->kvfs_reachable = 1;
        v_->kvfs_time = INT64_MAX / 2;  // in the future: fresh
    }

    template <class Sig>
    void dbl(const char *name, std::function<Sig> f) {
        // A shared_ptr<void> keeps the deleter of the type it was made from, so doubles of
        // different signatures can share one vector and are still destroyed properly when it is
        // cleared.
        doubles_.push_back(std::make_shared<scoped_double<Sig>>(name, std::move(f)));
    }
    // The doubles read wc_, text_ and in_caller_trans_ when they are called, not when they are
    // installed, so a test can change these after SetUp.
    void install() {
        dbl<tbs_status_t(vobinfo_t *, tbs_dbid_t, int, size_t, char *)>(
            "pool_get_pname", [this](vobinfo_t *, tbs_dbid_t pool, int form, size_t size, char *buf) {
                std::string rel = pool == kSrcPool ? kSrcDir : pool == kClPool ? kClDir : "";
                if (rel.empty()) return 1002;
                // A non-zero form gives the path relative to the storage directory, such as
                // s/sdft; zero gives the full path.
                std::string s = form ? rel : stg_ + "/" + rel;
                // The comparison is >= because the terminating null needs a byte too: a path of 6
                // characters needs a size of 7.
                if (s.size() >= size) return 1084;
                strcpy(buf, s.c_str());
                return 0;
            });
        dbl<tbs_status_t(vobinfo_t *, tbs_dbid_t, int *)>("tsop_uses_wc_mgr",
                                                           [this](vobinfo_t *, tbs_dbid_t, int *wc) {
                                                               *wc = wc_;
                                                               return 0;
                                                           });
        dbl<tbs_status_t(vobinfo_t *, tbs_dbid_t, int *)>("elem_is_text_file",
                                                           [this](vobinfo_t *, tbs_dbid_t, int *t) {
                                                               log_.push_back("elem_is_text_file");
                                                               *t = text_;
                                                               return 0;
                                                           });
        dbl<tbs_status_t(vobinfo_t *, tbs_dbid_t, const tbs_oid_t *, const char *, size_t, char *)>(
            "pool_gen_cltxt_container_pname",
            [](vobinfo_t *, tbs_dbid_t, const tbs_oid_t *oid, const char *suffix, size_t size, char *buf) {
                char ob[TBS_UUID_STR_SIZE];
                // The name is the identifier alone, or with a dot and the suffix, as in ".crlf". A
                // null suffix and an empty one both mean the plain cleartext.
                std::string s = tbs_oid_to_str(oid, ob);
                if (suffix && *suffix) s += std::string(".") + suffix;
                if (s.size() >= size) return 1084;
                strcpy(buf, s.c_str());
                return 0;
            });
        dbl<tbs_status_t(vobinfo_t *, tbs_dbid_t, tbs_dbid_t, const vob_eacl_obj_mappable_t *,
                         const char *)>(
            "pool_fix_container_protection",
            [this](vobinfo_t *, tbs_dbid_t pool, tbs_dbid_t, const vob_eacl_obj_mappable_t *,
                   const char *name) {
                log_.push_back("pool_fix_container_protection");
                EXPECT_EQ(pool, kClPool);
                // The mode is changed on the real file, so a name that is not in the cleartext
                // pool makes the repair fail.
                return chmod(cl(name).c_str(), 0444) == 0 ? 0 : 1001;
            });
        dbl<tbs_status_t(vobinfo_t *, tbs_dbid_t, tbs_dbid_t, const tbs_oid_t *, const tbs_fstat_db_t *,
                         int *, size_t, char *, size_t, char *)>(
            "tsop_construct_ver_prep",
            [this](vobinfo_t *, tbs_dbid_t, tbs_dbid_t pool, const tbs_oid_t *, const tbs_fstat_db_t *,
                   int *use_src, size_t, char *mgr, size_t, char *tmp) {
                if (tbs_status_t st = outside("tsop_construct_ver_prep")) return st;
                EXPECT_EQ(pool, kClPool);
                strcpy(mgr, wc_ ? "whole_copy" : "text_file_delta");
                *use_src = wc_;
                // A whole-copy type hands out its source container, so no temporary container is
                // made and there is nothing to clean up later.
                if (wc_) return 0;
                std::string name = "tmp." + std::to_string(++tmp_serial_);
                // The temporary container is a real, empty file in the cleartext pool. A path that
                // does not clean up after itself therefore shows in pool_files().
                spit(cl(name), "");
                strcpy(tmp, name.c_str());
                return 0;
            });
        dbl<tbs_status_t(vobinfo_t *, tbs_dbid_t, tbs_dbid_t, const tbs_oid_t *, int *)>(
            "tsop_get_use_src_cont", [this](vobinfo_t *, tbs_dbid_t, tbs_dbid_t, const tbs_oid_t *, int *u) {
                log_.push_back("tsop_get_use_src_cont");
                *u = wc_;
                return 0;
            });
        dbl<tbs_status_t(vobinfo_t *, tbs_dbid_t, vob_cltxt_info_t *, const char *, const char *)>(
            "tsop_construct_ver_cleanup",
            [this](vobinfo_t *, tbs_dbid_t, vob_cltxt_info_t *, const char *tmp, const char *keep) {
                if (tbs_status_t st = outside("tsop_construct_ver_cleanup")) return st;
                // No temporary name means nothing to do. With a name to keep, the temporary
                // container is renamed to it, which makes the finished cleartext appear in one
                // step; without one, it is deleted.
                if (!tmp || !*tmp) return 0;
                if (keep && *keep) return rename(cl(tmp).c_str(), cl(keep).c_str()) == 0 ? 0 : 1001;
                return unlink(cl(tmp).c_str()) == 0 ? 0 : 1001;
            });
        dbl<tbs_status_t(const char *, const char *, const char *, vob_cltxt_info_t *)>(
            "ver_construct_cltxt_invoke",
            [this](const char *stg, const char *target, const char *source, vob_cltxt_info_t *c) {
                if (tbs_status_t st = outside("ver_construct_cltxt_invoke")) return st;
                // An empty source or target falls back to the names in the context, taken under
                // the storage directory. Through transfer the caller passes local files instead.
                std::string from = *source ? source : std::string(stg) + "/" + c->pname3 + "/" + c->pname4;
                std::string to = *target ? target : std::string(stg) + "/" + c->pname1 + "/" + c->pname5;
                if (!copy_file(from, to)) {
                    // On failure the name of the cleartext is cleared in the context, so that name
                    // is no longer there for a later cleanup to keep.
                    c->pname2[0] = '\0';
                    return 1002;
                }
                return 0;
            });
        dbl<tbs_status_t(const char *, const char *, const char *, tbs_text_mode_t, vob_cltxt_info_t *)>(
            "ver_format_cltxt",
            [this](const char *stg, const char *source, const char *output, tbs_text_mode_t mode,
                   vob_cltxt_info_t *c) {
                if (tbs_status_t st = outside("ver_format_cltxt")) return st;
                // An absolute source is a local file and is used as it stands; a relative one is
                // taken under the storage directory.
                std::string from = source[0] == '/' ? source : std::string(stg) + "/" + source;
                std::string to = *output ? output : std::string(stg) + "/" + c->pname1 + "/" + c->pname5;
                // Opened only to find out whether the source exists, because slurp would silently
                // read a missing file as empty.
                std::ifstream in(from, std::ios::binary);
                if (!in) {
                    c->pname2[0] = '\0';
                    return 1002;
                }
                spit(to, convert(slurp(from), mode));
                return 0;
            });
        dbl<tbs_status_t(vobinfo_t *, const char *, int, tbs_fstat_db_t *)>(
            "vob_xfer_get_fstat", [this](vobinfo_t *, const char *pname, int flag, tbs_fstat_db_t *) {
                if (tbs_status_t st = outside("vob_xfer_get_fstat")) return st;
                EXPECT_EQ(flag, 1);
                // The transfer client is given paths relative to the storage directory, so an
                // absolute one here means the caller passed the wrong form.
                EXPECT_NE(pname[0], '/');
                struct stat sb;
                return stat((stg_ + "/" + pname).c_str(), &sb) == 0 ? 0 : 1052;
            });
        dbl<tbs_status_t(vobinfo_t *, const char *, size_t, char *, kvfs_handle_t **)>(
            "vob_xfer_recvfile", [this](vobinfo_t *, const char *pname, size_t size, char *local, kvfs_handle_t **) {
                if (tbs_status_t st = outside("vob_xfer_recvfile")) return st;
                std::string wire = stg_ + "/xfer/in";
                if (!copy_file(stg_ + "/" + pname, wire)) return 1052;
                // The caller may name the local file or leave the buffer empty. In the second case
                // the double picks a name, writes it back, and the caller has to remove that file.
                if (!*local) {
                    std::string name = stg_ + "/xfer/recv." + std::to_string(++tmp_serial_);
                    if (name.size() >= size) return 1084;
                    strcpy(local, name.c_str());
                }
                bool ok = copy_file(wire, local);
                // The intermediate file is removed whether or not the second copy worked, so
                // whatever remains in xfer was left by the code under test.
                unlink(wire.c_str());
                return ok ? 0 : 1001;
            });
        dbl<tbs_status_t(vobinfo_t *, const char *, const char *, kvfs_handle_t **)>(
            "vob_xfer_sendfile", [this](vobinfo_t *, const char *local, const char *pname, kvfs_handle_t **) {
                if (tbs_status_t st = outside("vob_xfer_sendfile")) return st;
                std::string wire = stg_ + "/xfer/out";
                // The second copy runs only if the first one succeeded, so a missing local file
                // does not touch the destination in the pool.
                bool ok = copy_file(local, wire) && copy_file(wire, stg_ + "/" + pname);
                unlink(wire.c_str());
                return ok ? 0 : 1001;
            });
    }

    db_test::vob_builder::element_t e_;
    std::string stg_, oid_name_;
    tbs_oid_t oid_{};
    // The serial number is shared by the manager's temporary containers and the received files, so
    // no name is used twice within a test.
    int wc_ = 0, text_ = 0, tmp_serial_ = 0;
    bool in_caller_trans_ = false;
    std::vector<std::string> log_;
    std::vector<std::shared_ptr<void>> doubles_;
    call_hook hook_;
};

// With a whole-copy type the stored container already is the data. The test checks both path forms
// and that neither a manager run nor a temporary file was needed to get them.
TEST_F(VerData, WholeCopyTypeGivesTheSourceContainerWithoutTheManager) {
    wc_ = 1;
    char buf[1024];
    ASSERT_EQ(ver_get_data(v_, e_.versions[1], 1, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "s/sdft/ab/v1");
    ASSERT_EQ(ver_get_data(v_, e_.versions[1], 0, sizeof buf, buf), 0);
    EXPECT_EQ(buf, stg_ + "/s/sdft/ab/v1");
    EXPECT_EQ(logged("ver_construct_cltxt_invoke"), 0);
    EXPECT_EQ(hook_.count("fileutl_tmpfile_ext_binary"), 0);
    EXPECT_TRUE(pool_files().empty());
    EXPECT_TRUE(tmp_files().empty());
    // The data pathname of a whole-copy type is the source container too.
    ASSERT_EQ(ver_get_data_pname(v_, e_.versions[1], nullptr, 0, 1, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "s/sdft/ab/v1");
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(VerData, MissingCleartextIsBuiltThenReused) {
    for (bool kvfs : {false, true}) {
        SCOPED_TRACE(kvfs ? "through transfer" : "local");
        if (kvfs) {
            use_kvfs();
            // The local pass has just built this cleartext. Without deleting it the transfer pass
            // would reuse it and build nothing.
            unlink(cl(oid_name_).c_str());
        }
        log_.clear();
        char buf[1024];
        ASSERT_EQ(ver_get_data(v_, e_.versions[1], 1, sizeof buf, buf), 0);
        EXPECT_EQ(buf, kClDir + "/" + oid_name_);
        EXPECT_EQ(slurp(cl(oid_name_)), "one\ntwo\r\n");
        EXPECT_EQ(logged("tsop_construct_ver_prep"), 1);
        EXPECT_EQ(logged("ver_construct_cltxt_invoke"), 1);
        // Through transfer the source container is received once and the result is sent once; the
        // local pass works on the pool files directly and does neither.
        EXPECT_EQ(logged("vob_xfer_recvfile"), kvfs ? 1 : 0);
        EXPECT_EQ(logged("vob_xfer_sendfile"), kvfs ? 1 : 0);
        EXPECT_EQ(pool_files(), std::set<std::string>{oid_name_});
        EXPECT_TRUE(tmp_files().empty());
        EXPECT_TRUE(scan(stg_ + "/xfer").empty()) << "the transfer's local files are removed";

        log_.clear();
        // The second call finds the cleartext of the first. It asks for the full path this time,
        // which shows that the form of the path does not affect reuse.
        ASSERT_EQ(ver_get_data(v_, e_.versions[1], 0, sizeof buf, buf), 0);
        EXPECT_EQ(buf, cl(oid_name_));
        EXPECT_EQ(logged("tsop_construct_ver_prep"), 0) << "reused";
        // Through transfer the existence of the file is checked by a remote status call, and this
        // is the only one of its kind here. Locally it is not needed.
        EXPECT_EQ(logged("vob_xfer_get_fstat"), kvfs ? 1 : 0);
    }
}

TEST_F(VerData, UnreadableCleartextIsReprotectedOnceAndReturned) {
    spit(cl(oid_name_), "built\n");
    // Only the first access check fails. The second one reaches the real file and succeeds, so the
    // count of 2 below is the failure plus the retry after the repair.
    hook_.answer("access", 1063, 1);
    char buf[1024];
    ASSERT_EQ(ver_get_data(v_, e_.versions[1], 1, sizeof buf, buf), 0);
    EXPECT_EQ(buf, kClDir + "/" + oid_name_);
    EXPECT_EQ(logged("pool_fix_container_protection"), 1);
    EXPECT_EQ(hook_.count("access"), 2);
    EXPECT_EQ(logged("tsop_construct_ver_prep"), 0);

    // Still unreadable after the repair: the status, nothing built.
    hook_.answer("access", 1063, 2);
    log_.clear();
    EXPECT_EQ(ver_get_data(v_, e_.versions[1], 1, sizeof buf, buf), 1063);
    EXPECT_EQ(logged("pool_fix_container_protection"), 1);
    EXPECT_EQ(logged("tsop_construct_ver_prep"), 0);

    // Another failure is printed with the full pathname.
    hook_.answer("access", 1050, 1);
    std::string err = stderr_of([&] { EXPECT_EQ(ver_get_data(v_, e_.versions[1], 1, sizeof buf, buf), 1050); });
    EXPECT_NE(err.find("Unable to access \"" + cl(oid_name_) + "\""), std::string::npos) << err;
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(VerData, TextModesFormatAnExistingPlainCleartextWithoutTheManager) {
    text_ = 1;
    // The bytes differ from those of the source container, so the formatted results show that the
    // existing cleartext was used and not a new build.
    spit(cl(oid_name_), "a\nb\r\n");
    struct Case { tbs_text_mode_t mode; const char *suffix; const char *bytes; };
    // The CRLF line shows the difference between the modes: "b\r\n" becomes "b\r\r\n", "b\r\r" and
    // "b\n" in turn.
    const Case cases[] = {{1, "crlf", "a\r\nb\r\r\n"}, {2, "cr", "a\rb\r\r"}, {3, "lf", "a\nb\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.suffix);
        log_.clear();
        char buf[1024];
        ASSERT_EQ(ver_get_data_text_mode(v_, e_.versions[1], 1, c.mode, sizeof buf, buf), 0);
        EXPECT_EQ(buf, kClDir + "/" + oid_name_ + "." + c.suffix);
        EXPECT_EQ(slurp(cl(oid_name_ + "." + c.suffix)), c.bytes);
        EXPECT_EQ(logged("ver_construct_cltxt_invoke"), 0);
        EXPECT_EQ(logged("ver_format_cltxt"), 1);
    }
    EXPECT_EQ(pool_files(), (std::set<std::string>{oid_name_, oid_name_ + ".crlf", oid_name_ + ".cr",
                                                   oid_name_ + ".lf"}));
    // An existing formatted cleartext is reused.
    log_.clear();
    char buf[1024];
    ASSERT_EQ(ver_get_data_text_mode(v_, e_.versions[1], 1, 1, sizeof buf, buf), 0);
    EXPECT_EQ(logged("ver_format_cltxt"), 0);

    // Through transfer the plain cleartext is fetched, formatted locally and sent.
    use_kvfs();
    // Only the formatted file is removed. The plain one stays, so the next call has to format
    // again but has no reason to run the manager's construction.
    unlink(cl(oid_name_ + ".crlf").c_str());
    log_.clear();
    ASSERT_EQ(ver_get_data_text_mode(v_, e_.versions[1], 0, 1, sizeof buf, buf), 0);
    EXPECT_EQ(buf, cl(oid_name_ + ".crlf"));
    EXPECT_EQ(slurp(cl(oid_name_ + ".crlf")), "a\r\nb\r\r\n");
    EXPECT_EQ(logged("vob_xfer_recvfile"), 1);
    EXPECT_EQ(logged("vob_xfer_sendfile"), 1);
    EXPECT_EQ(logged("ver_construct_cltxt_invoke"), 0);
    EXPECT_TRUE(tmp_files().empty());
}

// One call has to do two steps here: build the plain cleartext, then format it. Both files remain,
// so a later request for either form can reuse its file.
TEST_F(VerData, TextModeWithNothingBuiltConstructsThenFormats) {
    text_ = 1;
    char buf[1024];
    ASSERT_EQ(ver_get_data_text_mode(v_, e_.versions[1], 0, 1, sizeof buf, buf), 0);
    EXPECT_EQ(buf, cl(oid_name_ + ".crlf"));
    EXPECT_EQ(slurp(cl(oid_name_)), "one\ntwo\r\n");
    EXPECT_EQ(slurp(cl(oid_name_ + ".crlf")), "one\r\ntwo\r\r\n");
    EXPECT_EQ(pool_files(), (std::set<std::string>{oid_name_, oid_name_ + ".crlf"}));
    EXPECT_TRUE(tmp_files().empty());
}

TEST_F(VerData, NonTextElementIgnoresTheMode) {
    text_ = 0;
    char buf[1024];
    ASSERT_EQ(ver_get_data_text_mode(v_, e_.versions[1], 1, 1, sizeof buf, buf), 0);
    EXPECT_EQ(buf, kClDir + "/" + oid_name_);
    // The element type is still asked once; its answer, and not the mode, decides that the plain
    // cleartext is returned.
    EXPECT_EQ(logged("elem_is_text_file"), 1);
    EXPECT_EQ(logged("ver_format_cltxt"), 0);
    EXPECT_EQ(pool_files(), std::set<std::string>{oid_name_});
}

TEST_F(VerData, LookupsThatFindNothing) {
    // The old contents show that a lookup without a result empties the buffer and does not leave
    // it as it was.
    char buf[1024] = "junk";
    int exists = -1;
    ASSERT_EQ(ver_construct_cltxt_pname(v_, e_.versions[1], nullptr, 0, 1, sizeof buf, buf, &exists), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(exists, 0);
    EXPECT_EQ(logged("tsop_construct_ver_prep"), 0);
    EXPECT_TRUE(pool_files().empty());
    // With only a formatted file present, a lookup without a suffix still finds it and reports it
    // as existing.
    spit(cl(oid_name_ + ".crlf"), "x\r\n");
    ASSERT_EQ(ver_construct_cltxt_pname(v_, e_.versions[1], nullptr, 0, 1, sizeof buf, buf, &exists), 0);
    EXPECT_EQ(buf, kClDir + "/" + oid_name_ + ".crlf");
    EXPECT_EQ(exists, 1);

    char rel[64], full[64];
    // With both sizes zero no path can be returned, and the call is refused with 1072. The next
    // call gives a size for the relative path only, which is enough.
    EXPECT_EQ(ver_get_data_pname_ext(v_, e_.versions[1], nullptr, 0, 0, rel, 0, full), 1072);
    ASSERT_EQ(ver_get_data_pname_ext(v_, e_.versions[1], nullptr, 0, sizeof rel, rel, 0, full), 0);
    EXPECT_EQ(rel, kClDir + "/" + oid_name_) << "the cleartext's name, built or not";
    // The object layer's data pathname of a version is this one.
    ASSERT_EQ(obj_get_data_pname(v_, e_.versions[1], nullptr, 0, 1, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, rel);
    EXPECT_EQ(ver_get_data_pname_ext(v_, e_.versions[0], nullptr, 0, sizeof rel, rel, 0, full), 1002);
    EXPECT_EQ(ver_get_container_pname(v_, e_.versions[0], 1, sizeof buf, buf), 1002);
    // The path s/sdft/ab/v1 has 12 characters and needs 13 bytes, so a buffer of 8 gives 1084.
    EXPECT_EQ(ver_get_source_pname(v_, e_.versions[1], 0, 1, 8, buf), 1084);

    std::string err = stderr_of([&] { EXPECT_EQ(ver_get_annotated_data(v_, e_.versions[0], 0, nullptr), 1001); });
    EXPECT_NE(err.find("Version has no data.\n"), std::string::npos) << err;

    // The predecessor walk: version 2 has none, version 1 has one; version 0 none at all.
    tbs_dbid_t ver = 7, cont = 7;
    ASSERT_EQ(ver_get_data_pred_ver(v_, e_.versions[2], &ver, &cont), 0);
    EXPECT_EQ(ver, e_.versions[1]);
    EXPECT_NE(cont, 0u);
    ASSERT_EQ(ver_get_data_pred_ver(v_, e_.versions[0], &ver, &cont), 0);
    EXPECT_EQ(ver, 0u);
    EXPECT_EQ(cont, 0u);
    EXPECT_EQ(v_->tr_on, 0);
}

// Each row makes one call fail and then checks what is left in the pool, the temporary directory
// and the transfer directory. The rows share one database and handle, so each has to undo its own
// changes before the next begins.
TEST_F(VerData, FailureAtEachStepLeavesNoTemporaryFileOrContainer) {
    struct Case { const char *call; bool kvfs; int text; };
    const Case cases[] = {
        {"tsop_construct_ver_prep", false, 0},   {"ver_construct_cltxt_invoke", false, 0},
        {"tsop_construct_ver_cleanup", false, 0}, {"fileutl_tmpfile_ext_binary", true, 0},
        {"vob_xfer_recvfile", true, 0},          {"vob_xfer_sendfile", true, 0},
        {"ver_construct_cltxt_invoke", true, 0}, {"tsop_construct_ver_prep", false, 1},
        {"ver_format_cltxt", false, 1},          {"ver_format_cltxt", true, 1},
        {"vob_xfer_sendfile", true, 1},          {"ver_construct_cltxt_invoke", true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.call) + (c.kvfs ? " through transfer" : " local") +
                     (c.text ? " text" : ""));
        // A local row may follow a transfer row on the same handle, so the forced remote state has
        // to be dropped again.
        if (c.kvfs) use_kvfs();
        else v_->is_local_known = 0;
        text_ = c.text;
        // The text case's second preparation fails after the first made a container.
        int seen = 0;
        if (c.text && std::string(c.call) == "tsop_construct_ver_prep") {
            // The failure is armed only when the second preparation begins. Armed in advance it
            // would hit the first one, and no container would have been built by then.
            hook_.watch([&](const std::string &call) {
                if (call == c.call && ++seen == 2) hook_.answer(c.call, 1055, 1);
            });
        } else {
            hook_.answer(c.call, 1055, 1);
        }
        char buf[1024];
        const bool no_tmpfile = std::string(c.call) == "fileutl_tmpfile_ext_binary";
        std::string err = stderr_of([&] {
            // The injected status comes back unchanged, except when the temporary file cannot be
            // created: that gives 1001 and a message.
            EXPECT_EQ(ver_get_data_text_mode(v_, e_.versions[1], 1, 1, sizeof buf, buf), no_tmpfile ? 1001 : 1055);
        });
        if (no_tmpfile) {
            EXPECT_NE(err.find("(ver_construct_cltxt) Unable to create temporary file"), std::string::npos) << err;
        }
        hook_.clear(c.call);
        // The watcher holds references to variables of this loop pass, so it must be removed
        // before they go out of scope.
        hook_.watch(nullptr);
        // A plain cleartext built before the failure is kept for reuse; no
        // temporary container or formatted one is left.
        std::set<std::string> left = pool_files();
        left.erase(oid_name_);
        // gtest evaluates the streamed message only when the check fails, so begin() is not
        // dereferenced on an empty set.
        EXPECT_TRUE(left.empty()) << *left.begin();
        // Removes the plain cleartext that may have been kept, so the next row starts with nothing
        // to reuse.
        unlink(cl(oid_name_).c_str());
        EXPECT_TRUE(tmp_files().empty());
        EXPECT_TRUE(scan(stg_ + "/xfer").empty());
        EXPECT_EQ(v_->tr_on, 0);
        take_error_log();
    }
}

TEST_F(VerData, TheManagerRefusesToRunInsideTheCallersTransaction) {
    // Tells the doubles that the open transaction is intended, so they return 1001 without failing
    // the test.
    in_caller_trans_ = true;
    ASSERT_EQ(vob_ob_start_trans(v_, 0), 0);
    char buf[1024];
    EXPECT_EQ(ver_get_data(v_, e_.versions[1], 1, sizeof buf, buf), 1001);
    // The preparation was tried and refused, and the construction was not attempted after it. With
    // no container made, the pool stays empty.
    EXPECT_EQ(logged("tsop_construct_ver_prep"), 1);
    EXPECT_EQ(logged("ver_construct_cltxt_invoke"), 0);
    EXPECT_TRUE(pool_files().empty());
    EXPECT_EQ(vob_ob_end_trans(v_), 0);
    take_error_log();
    // Outside it the same call builds the cleartext.
    in_caller_trans_ = false;
    ASSERT_EQ(ver_get_data(v_, e_.versions[1], 1, sizeof buf, buf), 0);
    EXPECT_EQ(pool_files(), std::set<std::string>{oid_name_});
}

// Preparation, the manager's run and cleanup are separate calls that share a context, and the
// caller holds it in between. The cleanup must therefore compare its names with the version it
// belongs to before it touches any file.
TEST_F(VerData, TwoPhaseCleanupRefusesAForeignContext) {
    vob_cltxt_info_t ctx{};
    char buf[1024];
    ASSERT_EQ(ver_construct_cltxt_prep_suf(v_, e_.versions[1], nullptr, 0, 1, nullptr, sizeof buf, buf, &ctx), 0);
    // An empty path means that there is no finished cleartext to hand back yet and that the caller
    // has to go through the remaining steps.
    EXPECT_STREQ(buf, "");
    ASSERT_EQ(ctx.pname2, oid_name_);
    const std::set<std::string> before = pool_files();
    ASSERT_EQ(before.size(), 1u) << "the manager's temporary container";

    tbs_oid_t other{};
    ASSERT_EQ(map_obj_get_oid(v_, e_.versions[2], &other), 0);
    char ob[TBS_UUID_STR_SIZE];
    const std::string other_name = tbs_oid_to_str(&other, ob);
    // Each case changes one field of a valid context, so a refusal can be traced to that field
    // alone.
    struct Case { const char *what; std::function<void(vob_cltxt_info_t &)> edit; };
    const Case cases[] = {
        {"cleartext name ../x", [](vob_cltxt_info_t &c) { strcpy(c.pname2, "../x"); }},
        {"absolute cleartext name", [](vob_cltxt_info_t &c) { strcpy(c.pname2, "/etc/passwd"); }},
        {"another oid's name", [&](vob_cltxt_info_t &c) { strcpy(c.pname2, other_name.c_str()); }},
        {"temporary name ../x", [](vob_cltxt_info_t &c) { strcpy(c.pname5, "../x"); }},
        {"absolute temporary name", [](vob_cltxt_info_t &c) { strcpy(c.pname5, "/tmp/x"); }},
        {"data path outside the pools", [](vob_cltxt_info_t &c) { strcpy(c.pname6, "db/vob_db"); }},
        {"data path with ..", [](vob_cltxt_info_t &c) { strcpy(c.pname6, "c/cdft/../../db"); }},
        {"another pool directory", [](vob_cltxt_info_t &c) { strcpy(c.pname1, "s/sdft"); }},
        {"unterminated field", [](vob_cltxt_info_t &c) { memset(c.pname5, 'a', sizeof c.pname5); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Editing a copy keeps the changes of one case out of the next and leaves ctx intact for
        // the successful cleanup at the end.
        vob_cltxt_info_t bad = ctx;
        c.edit(bad);
        log_.clear();
        EXPECT_EQ(ver_construct_cltxt_cleanup(v_, &bad, sizeof buf, buf), 1072);
        // The refusal has to come before the manager's cleanup is called, as that would rename or
        // delete files by the names in the context. The temporary container is therefore still
        // there.
        EXPECT_EQ(logged("tsop_construct_ver_cleanup"), 0);
        EXPECT_EQ(pool_files(), before);
        take_error_log();
    }
    // The context as prepared: the manager's run, then the cleanup keeps it.
    ASSERT_EQ(ver_construct_cltxt_invoke(stg_.c_str(), "", "", &ctx), 0);
    ASSERT_EQ(ver_construct_cltxt_cleanup(v_, &ctx, sizeof buf, buf), 0);
    EXPECT_EQ(buf, kClDir + "/" + oid_name_);
    EXPECT_EQ(pool_files(), std::set<std::string>{oid_name_});
}

}  // namespace
