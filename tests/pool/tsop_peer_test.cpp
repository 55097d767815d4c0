// Type-manager operations on the peer's real storage: a recording manager
// shows each vector and answers as told; the stand-in text_file_delta
// keeps versions that construct back; every failure leaves no temporary
// file, container or transfer handle.
#include "tests/pool/support/pool_peer.h"

#include <fcntl.h>

#include "host/mgrs.h"
#include "include/tbs_uuid.h"
#include "lib/vob/map_session.h"
#include "lib/vob/pool_tmp.h"
#include "lib/vob/tests/support/fake_kvfs.h"
#include "lib/vob/tsop.h"
#include "lib/vob/type.h"
#include "lib/vob/utl_mgrs.h"
#include "lib/vob/ver_data.h"
#include "tests/common/temp_dir.h"

namespace {

// Appends its arguments (after the operation) to "record" as one line
// joined by "|", then exits with the number in "answer".
const char kRecorder[] = R"(#!/usr/bin/python3
import os, sys
here = os.path.dirname(sys.argv[0])
with open(os.path.join(here, 'record'), 'a') as out:
    out.write('|'.join(sys.argv[1:]) + '\n')
sys.exit(int(open(os.path.join(here, 'answer')).read()))
)";

std::string oid_text(const tbs_oid_t &o) {
    char b[64];
    tbs_oid_to_str(&o, b);
    return b;
}

class TsopPeer : public PoolPeer {
protected:
    void build(db_handle_t *, db_test::vob_builder &b) override {
        rec_ = b.type(13, "rec", 0, 5, "m");
        wc_ = b.type(13, "wc", 0, 5, "whole_copy");
        zwc_ = b.type(13, "zwc", 0, 5, "z_whole_copy");
        blank_ = b.type(13, "blank", 0, 5, "a b\tc");
        dir_ = b.type(13, "dirtype", 0, 2, "m");
        none_ = b.type(13, "none", 0, 5, "");
        tfd_ = b.type(13, "tfd", 0, 5, "text_file_delta");
        big_ = b.type(13, "bigt", 0, 5, "big");
        b.type(13, "evil", 0, 5, "../m");
    }
    void SetUp() override {
        PoolPeer::SetUp();
        v_->feature_level = 7;
        tbs_mgr_set_dir((mgrs_.path() + "/mgrs").c_str());
        install("m", 104);
        for (tbs_oid_t *o : {&elem_, &a_, &b_, &c_, &d_}) *o = fresh_oid();
        data_ = mgrs_.path() + "/data";
        std::ofstream(data_) << "new data\n";
    }
    void TearDown() override {
        tbs_mgr_set_dir(nullptr);
        PoolPeer::TearDown();
    }
    void install(const std::string &name, int answer, bool large = false) {
        std::string d = mgrs_.path() + "/mgrs/" + name;
        mgrs_.make_dirs("mgrs/" + name);
        std::ofstream(d + "/run") << kRecorder;
        chmod((d + "/run").c_str(), 0755);
        answer_(name, answer);
        if (large) std::ofstream(d + "/large") << "";
    }
    void answer_(const std::string &name, int answer) {
        std::ofstream(mgrs_.path() + "/mgrs/" + name + "/answer") << answer;
    }
    std::vector<std::string> record(const std::string &name = "m") {
        std::ifstream in(mgrs_.path() + "/mgrs/" + name + "/record");
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        fs::remove(mgrs_.path() + "/mgrs/" + name + "/record");
        return lines;
    }
    // No temporary container in the pool, no file of ours in the private
    // directory, no transfer handle.
    void expect_clean() {
        for (const auto &e : fs::recursive_directory_iterator(pool_))
            EXPECT_EQ(e.path().filename().string().rfind("tmp_", 0), std::string::npos) << e.path();
        for (const auto &e : fs::directory_iterator(ver__tmpdir())) {
            std::string n = e.path().filename().string();
            EXPECT_TRUE(n.rfind("tsop", 0) != 0 && n.rfind("vobxfer", 0) != 0) << n;
        }
        EXPECT_EQ(kvfs_.live(), 0);
    }
    std::string pname(const std::string &leaf) {
        char p[1024];
        int xfer = 0;
        EXPECT_EQ(tsop_get_cont_pname(v_, src_, leaf.c_str(), sizeof p, p, &xfer), 0);
        return p;
    }
    // An existing container of the element to start from.
    std::string existing() {
        tbs_fstat_full_t r = record(0444);
        char leaf[1024];
        EXPECT_EQ(tsop_create_element(v_, wc_, src_, 0, &elem_, &a_, &d_, &r, sizeof leaf, leaf), 0);
        return leaf;
    }
    tbs_status_t version(tbs_dbid_t type, const std::string &pred, const std::string &data,
                         int identical, char *leaf, int *kind, const tbs_oid_t *b = nullptr) {
        tbs_fstat_full_t r = record(0444);
        return tsop_create_version(v_, type, src_, 0xabc, &elem_, &a_, b ? b : &b_, 7, &c_, &d_, 12,
                                   pred.c_str(), data.c_str(), &r, identical, 1024, leaf, kind);
    }
    using PoolPeer::record;

    orvo_test::temp_dir mgrs_{"tsop_"};
    fake_kvfs kvfs_{s_.dir};
    tbs_dbid_t rec_ = 0, big_ = 0, wc_ = 0, zwc_ = 0, blank_ = 0, dir_ = 0, none_ = 0, tfd_ = 0;
    tbs_oid_t elem_{}, a_{}, b_{}, c_{}, d_{};
    std::string data_;
};

TEST_F(TsopPeer, ManagersAreChosenByElementKindAndName) {
    struct {
        tbs_dbid_t *type;
        const char *mgr;
        int wc;
    } rows[] = {{&dir_, "directory", 0}, {&blank_, "a_b_c", 0}, {&wc_, "whole_copy", 1},
                {&zwc_, "z_whole_copy", 0}, {&rec_, "m", 0}};
    for (auto &row : rows) {
        SCOPED_TRACE(row.mgr);
        char buf[256];
        int wc = 9;
        ASSERT_EQ(tsop_find_mgr_name(v_, *row.type, sizeof buf, buf, &wc), 0);
        EXPECT_STREQ(buf, row.mgr);
        EXPECT_EQ(wc, row.wc);
    }
    char buf[256];
    int wc = 0;
    std::string err = stderr_of([&] { EXPECT_EQ(tsop_find_mgr_name(v_, none_, sizeof buf, buf, &wc), 1001); });
    EXPECT_NE(err.find("No type manager for type \"none\"."), std::string::npos) << err;
    EXPECT_TRUE(tsop_mgr_reads_cont("m"));
    for (const char *n : {"whole_copy", "z_whole_copy", "_ms_word"}) EXPECT_FALSE(tsop_mgr_reads_cont(n)) << n;
    EXPECT_TRUE(tsop_mgr_reads_cont("whole_copy "));
}

TEST_F(TsopPeer, EachOperationHandsTheManagerItsVector) {
    tbs_fstat_full_t r = record(0444);
    char leaf[1024];
    int kind = 0;
    answer_("m", 103);
    ASSERT_EQ(tsop_create_element(v_, rec_, src_, 0x1F, &elem_, &a_, &b_, &r, sizeof leaf, leaf), 0);
    std::vector<std::string> lines = record();
    ASSERT_EQ(lines.size(), 1u);
    std::string first = leaf;
    char dense[64];
    tbs_oid_to_dstr(&b_, dense);
    EXPECT_EQ(first.rfind(std::string(utl_mgr_to_mgrid("m", 0)) + "-" + dense + "-"), first.find('/', 3) + 1) << first;
    std::string tmp_cont = lines[0].substr(lines[0].rfind('|') + 1);
    EXPECT_EQ(lines[0], "create_element|1f|" + oid_text(elem_) + "|" + oid_text(a_) + "|" + oid_text(b_) + "|" + tmp_cont);
    EXPECT_NE(tmp_cont.find("/tmp_" + std::to_string(getpid()) + "."), std::string::npos) << tmp_cont;
    EXPECT_EQ(mode_of(pool_ + "/" + first), 0444u);

    answer_("m", 104);
    ASSERT_EQ(tsop_create_branch(v_, rec_, src_, 0xABCDEF0123ull, &elem_, &a_, &b_, &c_, &d_, 12,
                                 first.c_str(), &r, sizeof leaf, leaf, &kind), 0);
    EXPECT_EQ(kind, TSOP_KIND_NEW);
    lines = record();
    ASSERT_EQ(lines.size(), 1u);
    std::vector<std::string> f;
    std::stringstream ss(lines[0]);
    for (std::string t; std::getline(ss, t, '|');) f.push_back(t);
    ASSERT_EQ(f.size(), 9u) << lines[0];
    EXPECT_EQ(f[0], "create_branch");
    EXPECT_EQ(f[1], "abcdef0123");
    EXPECT_EQ(f[2], oid_text(a_));
    EXPECT_EQ(f[3], oid_text(b_));
    EXPECT_NE(f[4].find("/tmp_"), std::string::npos);
    EXPECT_EQ(f[5], oid_text(c_));
    EXPECT_EQ(f[6], oid_text(d_));
    EXPECT_EQ(f[7], "12");
    EXPECT_EQ(f[8], pname(first));

    ASSERT_EQ(version(rec_, first, data_, 0, leaf, &kind), 0);
    lines = record();
    ASSERT_EQ(lines.size(), 1u);
    f.clear();
    std::stringstream sv(lines[0]);
    for (std::string t; std::getline(sv, t, '|');) f.push_back(t);
    ASSERT_EQ(f.size(), 11u) << lines[0];
    EXPECT_EQ(f[0], "create_version");
    EXPECT_EQ(f[1], "abc");
    EXPECT_EQ(f[4], "7");
    EXPECT_EQ(f[8], "12");
    EXPECT_EQ(f[9], pname(first));
    EXPECT_EQ(f[10], data_);

    tbs_oid_t br[2] = {fresh_oid(), fresh_oid()}, vs[1] = {fresh_oid()};
    tbs_fstat_db_t db{};
    db.words[0] = 1;
    db.words[1] = 0444;
    answer_("m", 103);
    ASSERT_EQ(tsop_delete_branches_versions(v_, rec_, src_, &elem_, br, 2, vs, 1, first.c_str(), &db,
                                            sizeof leaf, leaf, &kind), 0);
    EXPECT_EQ(kind, TSOP_KIND_NEW_103);
    tbs_oid_to_dstr(&vs[0], dense);
    EXPECT_NE(std::string(leaf).find(std::string("-") + dense + "-"), std::string::npos) << leaf;
    lines = record();
    ASSERT_EQ(lines.size(), 1u);
    std::string tail = "|-branches|" + oid_text(br[0]) + "|" + oid_text(br[1]) + "|-versions|" + oid_text(vs[0]);
    EXPECT_EQ(lines[0].rfind("delete_branches_versions|" + pname(first) + "|", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
    expect_clean();
}

TEST_F(TsopPeer, CreateVersionAnswersDecideTheKindAndTheMessage) {
    std::string first = existing();
    struct {
        int answer, identical;
        tbs_status_t st;
        int kind;
        const char *message;
    } rows[] = {
        {1, 0, 1001, 3, "Type manager \"m\" failed create_version operation."},
        {102, 0, 0, 3, nullptr},
        {103, 0, 0, 4, nullptr},
        {104, 0, 0, 2, nullptr},
        {0x80 | 104, 0, 1001, 3, "By default, won't create version with data identical to predecessor."},
        {0x80 | 104, 1, 0, 2, nullptr},
        {0x80 | 103, 1, 0, 4, nullptr},
        {2, 0, 1034, 3, nullptr},
        {7, 0, 1001, 3, "Unexpected value (7) returned by type manager \"m\""},
    };
    for (auto &row : rows) {
        SCOPED_TRACE(row.answer);
        answer_("m", row.answer);
        char leaf[1024] = "x";
        int kind = 0;
        std::string err = stderr_of([&] { EXPECT_EQ(version(rec_, first, data_, row.identical, leaf, &kind), row.st); });
        EXPECT_EQ(kind, row.kind);
        if (row.message) EXPECT_NE(err.find(row.message), std::string::npos) << err;
        else EXPECT_EQ(err, "");
        EXPECT_EQ(leaf[0] != '\0', row.kind == 2 || row.kind == 4) << leaf;
        if (leaf[0]) fs::remove(pool_ + "/" + leaf);
        expect_clean();
    }
    // A missing predecessor container: 1034 before any manager runs.
    record();
    char leaf[1024];
    int kind = 0;
    EXPECT_EQ(version(rec_, first + ".gone", data_, 0, leaf, &kind), 1034);
    EXPECT_TRUE(record().empty());
    expect_clean();
}

TEST_F(TsopPeer, CreateElementTakesOnly103And104) {
    struct {
        int answer;
        tbs_status_t st;
        const char *message;
    } rows[] = {
        {103, 0, nullptr},
        {104, 0, nullptr},
        {1, 1001, "Type manager \"m\" failed create_element operation."},
        {102, 1001, "Unexpected value (102) returned by type manager \"m\""},
        {0, 1001, "Unexpected value (0) returned by type manager \"m\""},
    };
    for (auto &row : rows) {
        SCOPED_TRACE(row.answer);
        answer_("m", row.answer);
        tbs_fstat_full_t r = record(0444);
        char leaf[1024] = "x";
        std::string err = stderr_of([&] {
            EXPECT_EQ(tsop_create_element(v_, rec_, src_, 0, &elem_, &a_, &b_, &r, sizeof leaf, leaf), row.st);
        });
        if (row.message) EXPECT_NE(err.find(row.message), std::string::npos) << err;
        else EXPECT_EQ(err, "");
        EXPECT_EQ(leaf[0] != '\0', row.st == 0);
        EXPECT_EQ(record().size(), 1u);
        expect_clean();
    }
    int large = 9;
    ASSERT_EQ(tsop_mgr_supports_lfs(v_, rec_, &large), 0);
    EXPECT_EQ(large, 0);
    ASSERT_EQ(tsop_mgr_supports_lfs(v_, big_, &large), 1002) << "not installed here";
    install("big", 104, true);
    ASSERT_EQ(tsop_mgr_supports_lfs(v_, big_, &large), 0);
    EXPECT_EQ(large, 1);
}

TEST_F(TsopPeer, WholeCopyBranchesMakeNothingAndVersionsAreCopiedReadOnly) {
    size_t before = journal(28).size();
    char leaf[1024] = "x";
    int kind = 0;
    tbs_fstat_full_t r = record(0664);
    ASSERT_EQ(tsop_create_branch(v_, wc_, src_, 0, &elem_, &a_, &b_, &c_, &d_, 1, "a/b", &r,
                                 sizeof leaf, leaf, &kind), 0);
    EXPECT_EQ(kind, TSOP_KIND_NO_NEW);
    EXPECT_STREQ(leaf, "");
    EXPECT_EQ(journal(28).size(), before) << "no temporary container";
    std::string first = existing();
    ASSERT_EQ(version(wc_, first, data_, 0, leaf, &kind), 0);
    EXPECT_EQ(kind, TSOP_KIND_NEW);
    char dense[64];
    tbs_oid_to_dstr(&b_, dense);
    std::string l = leaf;
    std::string want = std::string(utl_mgr_to_mgrid("whole_copy", 0)) + "-" + dense + "-";
    EXPECT_EQ(l.find(want), l.rfind('/') + 1) << l;
    EXPECT_EQ(l.size(), l.rfind('/') + 1 + want.size() + 2) << l;
    std::ifstream in(pool_ + "/" + l);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, "new data\n");
    EXPECT_EQ(mode_of(pool_ + "/" + l) & 0222, 0u);
    // Deleting from a whole-copy element: nothing to do.
    tbs_oid_t vs[1] = {fresh_oid()};
    tbs_fstat_db_t db{};
    ASSERT_EQ(tsop_delete_branches_versions(v_, wc_, src_, &elem_, nullptr, 0, vs, 1, l.c_str(), &db,
                                            sizeof leaf, leaf, &kind), 0);
    EXPECT_EQ(kind, TSOP_KIND_NONE_NEEDED);
    expect_clean();
}

TEST_F(TsopPeer, DataOf2To31BytesNeedsALargeManager) {
    std::string first = existing();
    install("big", 104, true);
    tbs_dbid_t big = big_;  // "m" lacks "large", "big" has it
    struct {
        uint64_t size;
        const char *mgr;
        const char *op;
        tbs_status_t st;
    } rows[] = {{2147483648ull, "big", "create_version64", 0},
                {2147483647ull, "big", "create_version", 0},
                {2147483648ull, "m", nullptr, 1001}};
    for (auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.size) + row.mgr);
        std::string sparse = mgrs_.path() + "/sparse";
        {
            int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(ftruncate(fd, static_cast<off_t>(row.size)), 0);
            ::close(fd);
        }
        char leaf[1024];
        int kind = 0;
        std::string err = stderr_of([&] {
            EXPECT_EQ(version(std::string(row.mgr) == "m" ? rec_ : big, first, sparse, 0, leaf, &kind), row.st);
        });
        std::vector<std::string> lines = record(row.mgr);
        if (row.op) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].substr(0, lines[0].find('|')), row.op);
            fs::remove(pool_ + "/" + leaf);
        } else {
            EXPECT_TRUE(lines.empty());
            EXPECT_NE(err.find("Type manager \"m\" failed create_version64 operation."), std::string::npos) << err;
        }
        fs::remove(sparse);
        expect_clean();
    }
}

TEST_F(TsopPeer, DeleteWithoutBranchesOrVersionsRunsNothing) {
    tbs_fstat_db_t db{};
    char leaf[1024];
    int kind = 9;
    take_error_log();
    stderr_of([&] {
        EXPECT_EQ(tsop_delete_branches_versions(v_, rec_, src_, &elem_, nullptr, 0, nullptr, 0, "a/b", &db,
                                                sizeof leaf, leaf, &kind), 1001);
    });
    EXPECT_NE(take_error_log().find("Invalid input arguments to \"delete_branches_versions\""), std::string::npos);
    EXPECT_EQ(kind, 0);
    EXPECT_TRUE(record().empty());
    // 101 and 102: nothing kept, the leaf empty.
    std::string first = existing();
    tbs_oid_t vs[1] = {fresh_oid()};
    for (int a : {101, 102}) {
        answer_("m", a);
        ASSERT_EQ(tsop_delete_branches_versions(v_, rec_, src_, &elem_, nullptr, 0, vs, 1, first.c_str(), &db,
                                                sizeof leaf, leaf, &kind), 0);
        EXPECT_EQ(kind, a == 101 ? 1 : 3);
        EXPECT_STREQ(leaf, "");
        expect_clean();
    }
}

TEST_F(TsopPeer, EveryOperationRefusesInsideATransaction) {
    db_handle_t *h = nullptr;
    ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
    tbs_fstat_full_t r = record(0444);
    tbs_fstat_db_t db{};
    char leaf[1024], mgr[256];
    int kind = 0, use = 0;
    vob_cltxt_info_t ctx{};
    size_t before = journal().size();
    take_error_log();
    stderr_of([&] {
        EXPECT_EQ(tsop_create_element(v_, rec_, src_, 0, &elem_, &a_, &b_, &r, sizeof leaf, leaf), 1001);
        EXPECT_EQ(tsop_create_branch(v_, rec_, src_, 0, &elem_, &a_, &b_, &c_, &d_, 1, "a/b", &r, sizeof leaf, leaf, &kind), 1001);
        EXPECT_EQ(version(rec_, "a/b", data_, 0, leaf, &kind), 1001);
        tbs_oid_t vs[1] = {d_};
        EXPECT_EQ(tsop_delete_branches_versions(v_, rec_, src_, &elem_, nullptr, 0, vs, 1, "a/b", &db, sizeof leaf, leaf, &kind), 1001);
        EXPECT_EQ(tsop_construct_ver_prep(v_, rec_, src_, &elem_, &db, &use, sizeof mgr, mgr, sizeof leaf, leaf), 1001);
        EXPECT_EQ(tsop_construct_ver_cleanup(v_, src_, &ctx, "", ""), 1001);
    });
    std::string log = take_error_log();
    for (const char *fn : {"tsop_create_element", "tsop_create_branch", "tsop_create_version",
                           "tsop_delete_branches_versions", "tsop_construct_ver_prep_subr", "tsop_construct_ver_cleanup"})
        EXPECT_NE(log.find(std::string("\"") + fn + "\" while transaction in progress"), std::string::npos) << fn;
    ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    EXPECT_TRUE(record().empty());
    EXPECT_EQ(journal().size(), before);
}

TEST_F(TsopPeer, CleanupTakesOnlyItsOwnLeavesAndCountsAnExistingNameAsDone) {
    tbs_fstat_db_t db{};
    db.words[1] = 0444;
    int use = 9;
    char mgr[256], tmp[1024];
    vob_cltxt_info_t ctx{};
    ctx.oid = fresh_oid();
    ASSERT_EQ(tsop_construct_ver_prep(v_, tfd_, src_, &elem_, &db, &use, sizeof mgr, mgr, sizeof tmp, tmp), 0);
    EXPECT_EQ(use, 0);
    EXPECT_STREQ(mgr, "text_file_delta");
    ASSERT_TRUE(fs::exists(pool_ + "/" + tmp)) << tmp;
    char final_name[1024];
    ASSERT_EQ(pool_gen_cltxt_container_pname(v_, src_, &ctx.oid, "txt", sizeof final_name, final_name), 0);
    // Leaves that are not this record's: refused, nothing touched.
    tbs_oid_t stranger = fresh_oid();
    char other[1024];
    ASSERT_EQ(pool_gen_cltxt_container_pname(v_, src_, &stranger, "txt", sizeof other, other), 0);
    std::string sub = std::string(final_name) + "/x", dots = std::string(final_name) + "..", up = std::string(final_name, std::strlen(final_name) - 4) + "..";
    struct {
        const char *tmp, *keep;
    } bad[] = {{"../tmp_1.1", ""}, {"0/0/other", ""}, {"0/0/tmp_1.x", ""}, {tmp, "0/0/ffff"},
               {tmp, other}, {tmp, sub.c_str()}, {tmp, dots.c_str()}, {tmp, up.c_str()}};
    for (auto &row : bad) {
        SCOPED_TRACE(std::string(row.tmp) + " " + row.keep);
        size_t before = journal().size();
        stderr_of([&] { EXPECT_EQ(tsop_construct_ver_cleanup(v_, src_, &ctx, row.tmp, row.keep), 1072); });
        EXPECT_EQ(journal().size(), before);
    }
    EXPECT_TRUE(fs::exists(pool_ + "/" + tmp));
    // The final name exists already: 1067 counts as done, the temporary goes.
    fs::create_directories(fs::path(pool_ + "/" + final_name).parent_path());
    std::ofstream(pool_ + "/" + final_name) << "made by another";
    std::string err = stderr_of([&] { EXPECT_EQ(tsop_construct_ver_cleanup(v_, src_, &ctx, tmp, final_name), 0); });
    EXPECT_EQ(err, "");
    EXPECT_FALSE(fs::exists(pool_ + "/" + tmp));
    // Whole copy: the source serves, nothing is created.
    ASSERT_EQ(tsop_get_use_src_cont(v_, wc_, src_, &elem_, &use), 0);
    EXPECT_EQ(use, 1);
    expect_clean();
}

TEST_F(TsopPeer, EachInjectedFailureLeavesNothingBehind) {
    std::string first = existing();
    v_->is_local_known = 1;
    v_->is_local = 0;
    struct {
        const char *what;
        const char *script;  // peer commands, ";"-separated
        std::deque<int> transfers;
        int answer;
        tbs_status_t st;
    } rows[] = {
        {"success", "", {}, 104, 0},
        {"manager", "", {}, 1, 1001},
        {"creation", "answer 28 1001", {}, 104, 1001},
        {"permanence", "answer 36 1001;answer 37 1001", {}, 104, 1001},
        {"fetch", "", {1001}, 104, 1001},
        {"send", "", {0, 1001}, 104, 1001},
    };
    for (auto &row : rows) {
        SCOPED_TRACE(row.what);
        cmd("reset");
        std::stringstream sc(row.script);
        for (std::string c; std::getline(sc, c, ';');) cmd(c);
        kvfs_.answers = row.transfers;
        answer_("m", row.answer);
        char leaf[1024];
        int kind = 0;
        stderr_of([&] { EXPECT_EQ(version(rec_, first, data_, 0, leaf, &kind), row.st); });
        EXPECT_EQ(kind, row.st ? 3 : 2);
        EXPECT_EQ(kvfs_.retrieves > 0, true);
        expect_clean();
    }
    cmd("reset");
}

TEST_F(TsopPeer, TheStandInManagersTakeOnlyTheirOperationsAndNamedFiles) {
    tbs_mgr_set_dir(STD_MGRS);
    std::string d = mgrs_.path(), cont = d + "/cont", out = d + "/out", missing = d + "/missing";
    std::string data = data_;
    for (const char *mgr : {"text_file_delta", "directory"}) {
        SCOPED_TRACE(mgr);
        std::ofstream(cont, std::ios::trunc) << "";
        std::ofstream(out, std::ios::trunc) << "";
        struct {
            std::vector<std::string> argv;  // operation first
            int answer;
        } rows[] = {
            {{"frobnicate", cont, out}, 1},
            {{"compare", cont}, 1},
            {{"compare", "-b", cont, out}, 0},
            {{"compare", "-columns", "80", "-fname", "A", cont, data}, 1},
            {{"compare", "-bogus", cont, out}, 1},
            {{"merge", "-out", out, cont, cont}, 1},
            {{"merge", "-base", data, "-out", missing, cont, out}, 1},
            {{"create_version", "1"}, 1},
            {{"create_element", "0", "e", "a", "bad key!", cont}, 1},
            {{"create_element", "0", "e", "a", "v1", cont, "-x"}, 1},
            {{"create_element", "0", "e", "a", "v1", missing}, 1},
            {{"create_element", "0", "e", "a", "v1", cont}, 103},
            {{"annotate", cont, "12", "v1"}, 0},
            {{"annotate", "-all", cont, "12", "v9"}, 1},
            {{"annotate", cont, "/tmp/x", "v1"}, 1},
            {{"get_cont_info", cont, out}, 0},
            {{"get_cont_info", cont}, 1},
            {{"construct_version", cont, missing, "v1"}, 1},
            {{"construct_version", cont, out, "v2"}, 1},
            {{"construct_version", cont, out, "v1"}, 102},
            {{"create_branch", "0", "a", "b", out, "c", "d", "1", cont}, 102},
            {{"delete_branches_versions", cont, out, "-branches", "-versions", "v9"}, 101},
            {{"delete_branches_versions", cont, out, "-branches", "b1"}, 1},
            {{"delete_branches_versions", cont, out, "-branches", "-versions", "v1"}, 103},
            {{"construct_version", out, cont, "v1"}, 1},
        };
        for (auto &row : rows) {
            SCOPED_TRACE(row.argv[0] + " " + std::to_string(row.argv.size()));
            std::vector<char *> vec;
            for (std::string &a : row.argv) vec.push_back(a.data());
            vec.push_back(nullptr);
            int answer = -1;
            stderr_of([&] { ASSERT_EQ(tbs_mgr_invoke_op(mgr, row.argv[0].c_str(), vec.data(), &answer), 0); });
            EXPECT_EQ(answer, row.answer);
            EXPECT_FALSE(fs::exists(missing));
        }
    }
    // A manager name that could leave the managers' directory runs nothing.
    tbs_mgr_set_dir((mgrs_.path() + "/mgrs").c_str());
    char leaf[1024];
    tbs_fstat_full_t r = record(0444);
    tbs_dbid_t evil = 0;
    ASSERT_EQ(type_lookup(v_, 13, "evil", 0, &evil), 0);
    std::string err = stderr_of([&] { EXPECT_EQ(tsop_create_element(v_, evil, src_, 0, &elem_, &a_, &b_, &r, sizeof leaf, leaf), 1072); });
    EXPECT_NE(err.find("Unable to store new version."), std::string::npos) << err;
    expect_clean();
}

TEST_F(TsopPeer, TextFileDeltaConstructsEachVersionBack) {
    tbs_mgr_set_dir(STD_MGRS);
    tbs_fstat_full_t r = record(0444);
    char leaf[1024];
    tbs_oid_t v0 = fresh_oid();
    ASSERT_EQ(tsop_create_element(v_, tfd_, src_, 0, &elem_, &a_, &v0, &r, sizeof leaf, leaf), 0);
    std::string cont = leaf;
    std::vector<std::pair<tbs_oid_t, std::string>> made;
    const char *texts[] = {"one\n", "one\ntwo\n", "three\nlines\nhere\n"};
    for (const char *t : texts) {
        std::ofstream(data_, std::ios::trunc) << t;
        tbs_oid_t v = fresh_oid();
        int kind = 0;
        ASSERT_EQ(version(tfd_, cont, data_, 0, leaf, &kind, &v), 0);
        EXPECT_EQ(kind, TSOP_KIND_NEW);
        cont = leaf;
        made.emplace_back(v, t);
    }
    for (auto &m : made) {
        std::string out = mgrs_.path() + "/out";
        std::ofstream(out, std::ios::trunc) << "";
        std::string src = pname(cont), id = oid_text(m.first);
        std::string op = "construct_version";
        char *vec[] = {op.data(), src.data(), out.data(), id.data(), nullptr};
        int answer = 0;
        ASSERT_EQ(tbs_mgr_invoke_op("text_file_delta", "construct_version", vec, &answer), 0);
        EXPECT_EQ(answer, 102);
        std::ifstream in(out);
        std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, m.second);
    }
    // The same data again: identical to the predecessor's.
    int kind = 0;
    tbs_oid_t again = fresh_oid();
    std::ofstream(data_, std::ios::trunc) << texts[2];
    std::swap(d_, made.back().first);
    std::string err = stderr_of([&] { EXPECT_EQ(version(tfd_, cont, data_, 0, leaf, &kind, &again), 1001); });
    EXPECT_NE(err.find("identical to predecessor"), std::string::npos) << err;
    expect_clean();
}

}  // namespace
