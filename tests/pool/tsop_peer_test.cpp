// Type-manager operations on the peer's real storage: a recording manager
// shows each vector and answers as told; the stand-in text_file_delta
// keeps versions that construct back; every failure leaves no temporary
// file, container or transfer handle.
#include "tests/pool/support/pool_peer.h"
#include "tests/pool/support/mgr_recorder.h"

#include <fcntl.h>

#include "lib/mgrs/mgrs.h"
#include "include/tbs_uuid.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/pools/pool_tmp.h"
#include "lib/vob/tests/support/fake_kvfs.h"
#include "lib/vob/pools/tsop.h"
#include "lib/vob/model/type.h"
#include "lib/vob/pools/utl_mgrs.h"
#include "lib/vob/pools/ver_data.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/handle/map_getters.h"
#include "tests/common/temp_dir.h"

#include <cstdlib>

namespace {

// Copies "text" beside it onto the output file (the second argument after
// the operation), records like the recorder and answers as told.
const char kLister[] = R"(#!/usr/bin/python3
import os, shutil, sys
here = os.path.dirname(sys.argv[0])
with open(os.path.join(here, 'record'), 'a') as out:
    out.write('|'.join(sys.argv[1:]) + '\n')
shutil.copyfile(os.path.join(here, 'text'), sys.argv[3])
sys.exit(int(open(os.path.join(here, 'answer')).read()))
)";

// Runs body with standard output captured and returns what it printed. Google Test allows one
// capture of a stream at a time, so two stdout_of calls must not be nested, while stderr_of inside
// it is fine because that is the other stream. An ASSERT inside body leaves only the lambda, and
// the test goes on after the call.
template <class F>
std::string stdout_of(F &&body) {
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

// Reads the file byte for byte. A file that can't be opened also gives an empty string, so a
// comparison with "" does not prove that the file exists; tests that care ask fs::exists as well.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives the text form in which the managers receive object ids, so that expected vectors can be
// put together from the ids the test passed in.
std::string oid_text(const tbs_oid_t &o) {
    char b[64];
    tbs_oid_to_str(&o, b);
    return b;
}

// The fixture points the manager lookup at a directory of its own, where "m" is a recorder with a
// settable answer. A test usually sets the answer, calls one tsop function, reads back the vector
// with record() and ends with expect_clean(). Element types are made once in build(), one for each
// way a manager name can be chosen or refused.
class TsopPeer : public PoolPeer {
protected:
    // The last argument of each type is its manager name as stored. The fourth argument is the
    // element kind: 5 in these types except for dirtype, whose 2 makes the lookup answer
    // "directory" although its stored name is "m". The type "evil" gets no member, since the one
    // test that needs it looks it up by name.
    void build(db_handle_t *h, db_test::vob_builder &b) override {
        rec_ = b.type(13, "rec", 0, 5, "m");
        wc_ = b.type(13, "wc", 0, 5, "whole_copy");
        zwc_ = b.type(13, "zwc", 0, 5, "z_whole_copy");
        blank_ = b.type(13, "blank", 0, 5, "a b\tc");
        dir_ = b.type(13, "dirtype", 0, 2, "m");
        none_ = b.type(13, "none", 0, 5, "");
        tfd_ = b.type(13, "tfd", 0, 5, "text_file_delta");
        big_ = b.type(13, "bigt", 0, 5, "big");
        b.type(13, "evil", 0, 5, "../m");
        // A text_file_delta element with versions 0 and 1.
        text_elem_ = b.object(5, "text", tfd_);
        // The element needs its main branch before versions can be appended, so the order here is
        // branch type, branch object, sprouting, then the two versions. They exist in the database
        // only; no container is attached until a test stores one.
        const tbs_dbid_t main = b.object(11, nullptr, b.branch_type("text_main"));
        db_test::store_in_update(h, [&] { return db_elem_sprout_main_branch(h, text_elem_, main); });
        text_v0_ = b.append(main);
        text_v1_ = b.append(main);
    }
    // The base class goes first because v_ is used right after it. The object ids are fresh for
    // each test, so container names derived from them differ between tests. A second manager,
    // "big", is left out on purpose here: one test first checks the answer for a manager that is
    // not installed.
    void SetUp() override {
        PoolPeer::SetUp();
        v_->feature_level = 7;
        tbs_mgr_set_dir((mgrs_.path() + "/mgrs").c_str());
        install("m", 104);
        for (tbs_oid_t *o : {&elem_, &a_, &b_, &c_, &d_}) *o = fresh_oid();
        data_ = mgrs_.path() + "/data";
        std::ofstream(data_) << "new data\n";
    }
    // Takes back the manager directory set in SetUp, or the one a test switched to with STD_MGRS.
    // The setting lives outside the fixture, so without this step it would still name a temporary
    // directory that is removed with mgrs_.
    void TearDown() override {
        tbs_mgr_set_dir(nullptr);
        PoolPeer::TearDown();
    }
    // Installs a recorder under the given name. The recorder must come first, because opening
    // "large" for writing does not create the directory it lies in. Writing "" still creates the
    // empty file, and its presence alone is what tsop_mgr_supports_lfs reports as 1.
    void install(const std::string &name, int answer, bool large = false) {
        std::string d = mgrs_.path() + "/mgrs/" + name;
        mgr_recorder_install(mgrs_.path() + "/mgrs", name, answer);
        if (large) std::ofstream(d + "/large") << "";
    }
    // Changes what the next run of an installed manager exits with. Opening the file truncates it,
    // so a 7 written after 104 leaves no old digits behind. The lister script reads a file of the
    // same name in its own directory, so this works for it too.
    void answer_(const std::string &name, int answer) {
        std::ofstream(mgrs_.path() + "/mgrs/" + name + "/answer") << answer;
    }
    // Returns the vectors recorded since the last read, one line for each run with the arguments
    // joined by "|". The tests count on a read emptying the record: they expect exactly one line
    // after each of several runs. This overload hides the base class's record(mode), which is why
    // that one is brought back by a using declaration below.
    std::vector<std::string> record(const std::string &name = "m") {
        return mgr_recorder_lines(mgrs_.path() + "/mgrs", name);
    }
    // No temporary container in the pool, no file of ours in the private
    // directory, no transfer handle.
    void expect_clean() {
        // The checks are EXPECTs, so a table-driven test can call this after each row and still
        // run the remaining rows. Only names starting with "tmp_" count as leftovers in the pool;
        // finished containers may stay.
        for (const auto &e : fs::recursive_directory_iterator(pool_))
            EXPECT_EQ(e.path().filename().string().rfind("tmp_", 0), std::string::npos) << e.path();
        for (const auto &e : fs::directory_iterator(ver__tmpdir())) {
            // Only the two prefixes are refused, so an annotation file such as "annotation.42"
            // does not trip this check. Tests that make one have to look for it and remove it
            // themselves.
            std::string n = e.path().filename().string();
            EXPECT_TRUE(n.rfind("tsop", 0) != 0 && n.rfind("vobxfer", 0) != 0) << n;
        }
        EXPECT_EQ(kvfs_.live(), 0);
    }
    // Turns a pool-relative leaf into the full pathname, which is the form the managers get in
    // their vectors. The tests compare recorded arguments with this result and not with the leaf.
    std::string pname(const std::string &leaf) {
        char p[1024];
        int xfer = 0;
        EXPECT_EQ(tsop_get_cont_pname(v_, src_, leaf.c_str(), sizeof p, p, &xfer), 0);
        return p;
    }
    // An existing container of the element to start from.
    std::string existing() {
        // Goes through the whole_copy type, which works although no manager of that name is
        // installed, so no line is added to the record of "m". The version id passed is d_, and
        // the container is named after it; the container information test later expects exactly d_
        // back from the leaf.
        tbs_fstat_full_t r = record(0444);
        char leaf[1024];
        EXPECT_EQ(tsop_create_element(v_, wc_, src_, 0, &elem_, &a_, &d_, &r, sizeof leaf, leaf), 0);
        return leaf;
    }
    // Creates a version with fixed numbers that are easy to find in a vector: 0xabc shows up as
    // "abc", 7 and 12 as decimal text. The new version is b_ unless the caller gives another id,
    // and the predecessor is d_. The size 1024 is passed on as it stands, so leaf must point to a
    // buffer of at least 1024 bytes.
    tbs_status_t version(tbs_dbid_t type, const std::string &pred, const std::string &data,
                         int identical, char *leaf, int *kind, const tbs_oid_t *b = nullptr) {
        tbs_fstat_full_t r = record(0444);
        return tsop_create_version(v_, type, src_, 0xabc, &elem_, &a_, b ? b : &b_, 7, &c_, &d_, 12,
                                   pred.c_str(), data.c_str(), &r, identical, 1024, leaf, kind);
    }
    using PoolPeer::record;

    orvo_test::temp_dir mgrs_{"tsop_"};
    // Stands in for file transfer between hosts: its answers are scripted by a test, retrieves
    // counts the fetches, and live() gives the handles still open, which expect_clean() wants to
    // be zero.
    fake_kvfs kvfs_{s_.dir};
    tbs_dbid_t rec_ = 0, big_ = 0, wc_ = 0, zwc_ = 0, blank_ = 0, dir_ = 0, none_ = 0, tfd_ = 0;
    tbs_dbid_t text_elem_ = 0, text_v0_ = 0, text_v1_ = 0;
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
        // Starts at 9, a value no row expects, so that the check below also proves the function
        // wrote the flag in the rows where it is 0.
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
    // The names that read no container are matched exactly: one trailing blank makes "whole_copy "
    // an ordinary manager name.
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
    // The search for a slash starts at index 3 to pass over the first directory. In a leaf shaped
    // like "0/0/ffff" the slashes are at 1 and 3, the search finds 3, and the file name starts at
    // 4. That name must begin with the manager's id, a dash, the dense form of the version id and
    // another dash.
    EXPECT_EQ(first.rfind(std::string(utl_mgr_to_mgrid("m", 0)) + "-" + dense + "-"), first.find('/', 3) + 1) << first;
    // The manager is handed a temporary container as its last argument, and its full name can't be
    // known beforehand. It is cut out of the recorded line, put back into the expected line, and
    // then checked on its own for the "tmp_" prefix followed by this process's id.
    std::string tmp_cont = lines[0].substr(lines[0].rfind('|') + 1);
    EXPECT_EQ(lines[0], "create_element|1f|" + oid_text(elem_) + "|" + oid_text(a_) + "|" + oid_text(b_) + "|" + tmp_cont);
    EXPECT_NE(tmp_cont.find("/tmp_" + std::to_string(getpid()) + "."), std::string::npos) << tmp_cont;
    EXPECT_EQ(mode_of(pool_ + "/" + first), 0444u);

    answer_("m", 104);
    // The value needs 40 bits and must arrive as lowercase hexadecimal without a prefix. Cut down
    // to 32 bits it would read "cdef0123", so the check of the second field also catches a
    // narrowing on the way.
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

    // With two branches and one version, both lists are present and their order can be checked.
    // The vector has the old container first, then the new temporary one, then "-branches" and
    // "-versions" with their ids. The temporary name is not known, so only the beginning and the
    // tail of the line are compared.
    tbs_oid_t br[2] = {fresh_oid(), fresh_oid()}, vs[1] = {fresh_oid()};
    tbs_fstat_db_t db{};
    db.words[0] = 1;
    db.words[1] = 0444;
    answer_("m", 103);
    ASSERT_EQ(tsop_delete_branches_versions(v_, rec_, src_, &elem_, br, 2, vs, 1, first.c_str(), &db,
                                            sizeof leaf, leaf, &kind), 0);
    EXPECT_EQ(kind, TSOP_KIND_NEW_103);
    // The container that replaces the old one is again named after a version id, here that of the
    // first version in the delete list.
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
    // A manager sets the bit 0x80 in its answer to say that the data equals the predecessor's:
    // 0x80 | 104 is 232, which still fits in an exit status. Without leave for identical data this
    // becomes a failure with 1001. With leave the bit is ignored and the rest decides, so 232
    // gives kind 2 just as 104 does.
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
        // The leaf starts as "x" so that rows without a new container prove it was emptied, and
        // was not merely left alone. Only kinds 2 and 4 come with a name.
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
    // Adding ".gone" gives a leaf that is well formed but has no file behind it. The record is
    // emptied just before, so the empty record afterwards shows that the manager was not started
    // at all.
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
    // Answer 102 is a success for create_version but unexpected here, since a new element can't do
    // without a container. Unlike the refused calls in other tests, the manager does run once in
    // each row, so its temporary container has to be cleared away on the failing ones too.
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
    // Three states are told apart: installed without the "large" file gives 0, not installed gives
    // status 1002, and installed with the file gives 1. The order matters, because "big" must
    // still be missing at the second call.
    int large = 9;
    ASSERT_EQ(tsop_mgr_supports_lfs(v_, rec_, &large), 0);
    EXPECT_EQ(large, 0);
    ASSERT_EQ(tsop_mgr_supports_lfs(v_, big_, &large), 1002) << "not installed here";
    install("big", 104, true);
    ASSERT_EQ(tsop_mgr_supports_lfs(v_, big_, &large), 0);
    EXPECT_EQ(large, 1);
}

TEST_F(TsopPeer, WholeCopyBranchesMakeNothingAndVersionsAreCopiedReadOnly) {
    // Counts the peer's calls of number 28, the one the injected-failure table names "creation".
    // An equal count after the branch shows that no container was made even for a short time,
    // which a look at the pool afterwards could not show.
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
    // After the manager id, the dense version id and the two dashes exactly two more characters
    // follow, so the length of the whole leaf is fixed by the prefix.
    EXPECT_EQ(l.size(), l.rfind('/') + 1 + want.size() + 2) << l;
    std::ifstream in(pool_ + "/" + l);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, "new data\n");
    EXPECT_EQ(mode_of(pool_ + "/" + l) & 0222, 0u);
    // Deleting from a whole-copy element: nothing to do.
    tbs_oid_t vs[1] = {fresh_oid()};
    tbs_fstat_db_t db{};
    // A null branch list is fine as long as its count is 0. One version is named, so the arguments
    // are valid, and the answer is that nothing is needed; with both counts at 0 the call is
    // refused instead, as another test shows.
    ASSERT_EQ(tsop_delete_branches_versions(v_, wc_, src_, &elem_, nullptr, 0, vs, 1, l.c_str(), &db,
                                            sizeof leaf, leaf, &kind), 0);
    EXPECT_EQ(kind, TSOP_KIND_NONE_NEEDED);
    expect_clean();
}

TEST_F(TsopPeer, DataOf2To31BytesNeedsALargeManager) {
    std::string first = existing();
    install("big", 104, true);
    tbs_dbid_t big = big_;  // "m" lacks "large", "big" has it
    // The limit lies exactly at 2 to the 31st: 2147483647 bytes still go through create_version,
    // one byte more through create_version64. The third row has the larger size with a manager
    // that lacks the "large" file, and must fail before that manager is started.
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
            // Sets the length without writing any data, so on file systems with holes the 2 GB
            // file takes almost no space. The rows depend on the length only.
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
            // The message names create_version64 although that operation was never started; the
            // empty record checked above is what tells this refusal from a real manager failure.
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
    // Throws away log entries left by earlier steps, so that the text found after the call must
    // come from the call itself.
    take_error_log();
    stderr_of([&] {
        EXPECT_EQ(tsop_delete_branches_versions(v_, rec_, src_, &elem_, nullptr, 0, nullptr, 0, "a/b", &db,
                                                sizeof leaf, leaf, &kind), 1001);
    });
    EXPECT_NE(take_error_log().find("Invalid input arguments to \"delete_branches_versions\""), std::string::npos);
    // The kind was set to 9 before, so 0 shows that the output is reset even when the arguments
    // are refused.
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
    // Opens a transaction on the handle and keeps it open during the calls below. The arguments
    // are plausible, but "a/b" names no container that was made here; since the transaction is
    // refused first, that is never found out.
    ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
    tbs_fstat_full_t r = record(0444);
    tbs_fstat_db_t db{};
    char leaf[1024], mgr[256];
    int kind = 0, use = 0;
    vob_cltxt_info_t ctx{};
    // Taken after the transaction has started, so whatever the start itself sent is not counted.
    // The same number at the end means that none of the refused calls reached the peer, in
    // addition to running no manager.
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
        const char *files[] = {data_.c_str(), data_.c_str()};
        int flag = 0;
        EXPECT_EQ(tsop_compare(v_, rec_, 0, "", 1, 4, 0, 2, files, 0, nullptr, &flag), 1001);
        EXPECT_EQ(tsop_merge(v_, rec_, 0, "", "out", 10, "", 1, 4, 0, 2, files, 0, nullptr, &flag), 1001);
        EXPECT_EQ(tsop_annotate(v_, rec_, &d_, src_, "a/b", 0, nullptr), 1001);
        tsop_info_t *info = nullptr;
        EXPECT_EQ(tsop_get_cont_info(v_, "m", "a/b", src_, &info), 1001);
        // Each refused call logs its own name, and the loop below looks for all ten. The name
        // logged for tsop_construct_ver_prep is "tsop_construct_ver_prep_subr", so the list can't
        // simply repeat the names called here.
        EXPECT_EQ(info, nullptr);
    });
    std::string log = take_error_log();
    for (const char *fn : {"tsop_create_element", "tsop_create_branch", "tsop_create_version",
                           "tsop_delete_branches_versions", "tsop_construct_ver_prep_subr", "tsop_construct_ver_cleanup",
                           "tsop_compare", "tsop_merge", "tsop_annotate", "tsop_get_cont_info"})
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
    // For text_file_delta the data must be constructed, so the answer is use 0 with a temporary
    // container ready in the pool. Cleanup is later given that leaf together with the final name,
    // and has to remove the temporary whatever becomes of the final name.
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
    // Three variations on the valid final name: one more path component, ".." added at the end,
    // and the last four characters replaced by "..". Each begins like the genuine name, so a check
    // of the prefix alone would let them through. The strings must outlive the table, which keeps
    // only pointers to them.
    std::string sub = std::string(final_name) + "/x", dots = std::string(final_name) + "..", up = std::string(final_name, std::strlen(final_name) - 4) + "..";
    struct {
        const char *tmp, *keep;
    } bad[] = {{"../tmp_1.1", ""}, {"0/0/other", ""}, {"0/0/tmp_1.x", ""}, {tmp, "0/0/ffff"},
               {tmp, other}, {tmp, sub.c_str()}, {tmp, dots.c_str()}, {tmp, up.c_str()}};
    for (auto &row : bad) {
        SCOPED_TRACE(std::string(row.tmp) + " " + row.keep);
        // Counted anew in each row, so an equal number shows that the leaf was refused before the
        // peer was asked for anything. The temporary is looked for after the loop, because several
        // rows pass its valid name with a bad final name.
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
    // Marks the storage as known to be not local, so containers have to be fetched from and sent
    // to it through kvfs_. The starting container is made before this, while no transfer is
    // scripted.
    v_->is_local_known = 1;
    v_->is_local = 0;
    struct {
        const char *what;
        const char *script;  // peer commands, ";"-separated
        // Scripted transfer results, used up in order. {1001} fails the first transfer, the fetch
        // of the predecessor; {0, 1001} lets the fetch succeed and fails the second one, the
        // sending of the new container.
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
        // Drops the answers scripted by the row before; otherwise the peer could go on failing
        // creations in rows meant to fail elsewhere. The script is then split at the semicolons,
        // and an empty one sends no command.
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
    std::string data = data_, note = d + "/note";
    // Every operation gets an annotation file in its environment; only
    // annotate writes it.
    const std::string named = "ORVO_MGR_ANNOTATION=" + note;
    const char *env[] = {named.c_str(), nullptr};
    for (const char *mgr : {"text_file_delta", "directory"}) {
        SCOPED_TRACE(mgr);
        // The three files exist and are emptied for each manager, because the rows of the pass
        // before leave containers in them. "missing" is deliberately never made: the managers must
        // refuse it as an output and not create it.
        std::ofstream(cont, std::ios::trunc) << "";
        std::ofstream(out, std::ios::trunc) << "";
        std::ofstream(note, std::ios::trunc) << "stale\n";
        // The rows run in order and build on each other. create_element puts v1 into cont, so v1
        // can then be annotated and constructed. create_branch writes out with branch b, and
        // deleting b writes cont without it. Asking again for b finds nothing and gives 101.
        // Deleting v1 writes out, from which v1 can't be constructed any more. Moving a row
        // changes the answers of later ones.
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
            {{"create_branch", "0", "a", "b", out, "c", "d", "4294967296", cont}, 1},
            {{"create_branch", "0", "a", "b", out, "c", "d", "0x1", cont}, 1},
            {{"create_branch", "0", "a", "b", out, "c", "d", "1", cont}, 103},
            {{"create_branch", "0", "a", "b", cont, "c", "d", "2", out}, 1},
            {{"delete_branches_versions", out, cont, "-branches", "b", "-versions"}, 103},
            {{"delete_branches_versions", cont, out, "-branches", "b", "-versions"}, 101},
            {{"delete_branches_versions", cont, out, "-branches", "-versions", "v9"}, 101},
            {{"delete_branches_versions", cont, out, "-branches", "b1"}, 1},
            {{"delete_branches_versions", cont, out, "-branches", "-versions", "v1"}, 103},
            {{"construct_version", out, cont, "v1"}, 1},
        };
        // The two refused branch numbers mark the accepted form: 4294967296 is 2 to the 32nd, one
        // more than 32 bits can hold, and "0x1" is not decimal. The plain "1" in the next row is
        // taken.
        for (auto &row : rows) {
            SCOPED_TRACE(row.argv[0] + " " + std::to_string(row.argv.size()));
            // Pointers into the row's own strings, closed by the null that an argument vector
            // needs. The row has to stay unchanged while the vector is in use.
            std::vector<char *> vec;
            for (std::string &a : row.argv) vec.push_back(a.data());
            vec.push_back(nullptr);
            int answer = -1;
            const std::string said = stdout_of([&] {
                stderr_of([&] { ASSERT_EQ(tbs_mgr_invoke_op_env(mgr, row.argv[0].c_str(), vec.data(), env, &answer), 0); });
            });
            EXPECT_EQ(answer, row.answer);
            EXPECT_EQ(said, "");
            EXPECT_FALSE(fs::exists(missing));
        }
        EXPECT_EQ(slurp(note), "") << "the annotation of the empty version v1 replaced it";
        // Without an annotation file annotate writes nothing anywhere.
        std::vector<std::string> argv = {"annotate", cont, "12", "v1"};
        std::vector<char *> vec;
        for (std::string &a : argv) vec.push_back(a.data());
        vec.push_back(nullptr);
        int answer = -1;
        const std::string said = stdout_of([&] {
            stderr_of([&] { ASSERT_EQ(tbs_mgr_invoke_op(mgr, "annotate", vec.data(), &answer), 0); });
        });
        EXPECT_EQ(answer, 1);
        EXPECT_EQ(said, "");
        // Never through a link, never a new file.
        fs::remove(note);
        EXPECT_EQ(fs::exists(note), false);
        // Names a file that does not exist, and the manager must answer 1 here. The next case uses
        // a link to the existing file out, and must fail in the same way.
        std::string a2 = "ORVO_MGR_ANNOTATION=" + missing;
        const char *env2[] = {a2.c_str(), nullptr};
        stderr_of([&] { ASSERT_EQ(tbs_mgr_invoke_op_env(mgr, "annotate", vec.data(), env2, &answer), 0); });
        EXPECT_EQ(answer, 1);
        fs::create_symlink(out, note);
        stderr_of([&] { ASSERT_EQ(tbs_mgr_invoke_op_env(mgr, "annotate", vec.data(), env, &answer), 0); });
        EXPECT_EQ(answer, 1);
        fs::remove(note);
    }
    // A manager name that could leave the managers' directory runs nothing.
    tbs_mgr_set_dir((mgrs_.path() + "/mgrs").c_str());
    char leaf[1024];
    tbs_fstat_full_t r = record(0444);
    tbs_dbid_t evil = 0;
    // This type's stored manager is "../m", which would lead out of the mgrs directory. The call
    // must end in 1072 before anything is started.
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
    // Each version from a file of its own, kept to compare with: text,
    // then bytes a text reader could lose (NUL, CR, no final newline).
    std::vector<std::pair<tbs_oid_t, std::string>> made;
    // The length 18 is given because the text holds a NUL: five letters, CR and LF, the NUL,
    // "lines", CR and "here" make 5 + 2 + 1 + 5 + 1 + 4. Without the length the string would end
    // after the first seven bytes.
    const std::string texts[] = {"one\n", "one\ntwo\n", std::string("three\r\n\0lines\rhere", 18)};
    for (const std::string &t : texts) {
        std::string input = mgrs_.path() + "/input" + std::to_string(made.size());
        std::ofstream(input, std::ios::binary | std::ios::trunc) << t;
        tbs_oid_t v = fresh_oid();
        int kind = 0;
        ASSERT_EQ(version(tfd_, cont, input, 0, leaf, &kind, &v), 0);
        EXPECT_EQ(kind, TSOP_KIND_NEW);
        // Each version goes into a new container that also holds the earlier ones, so the next
        // call must start from the leaf just returned. All versions are later constructed from the
        // last container alone.
        cont = leaf;
        made.emplace_back(v, input);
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
        // cmp -s exits with 0 only when both files hold the same bytes, so lost NULs, changed line
        // ends or an added final newline all show up here.
        EXPECT_EQ(std::system(("cmp -s " + out + " " + m.second).c_str()), 0) << id;
    }
    // The same data again: identical to the predecessor's.
    int kind = 0;
    tbs_oid_t again = fresh_oid();
    std::ofstream(data_, std::ios::binary | std::ios::trunc) << texts[2];
    // version() passes d_ as the predecessor's id. It has to name the version with the same data,
    // the last one made, for the manager to have something identical to compare with.
    std::swap(d_, made.back().first);
    std::string err = stderr_of([&] { EXPECT_EQ(version(tfd_, cont, data_, 0, leaf, &kind, &again), 1001); });
    EXPECT_NE(err.find("identical to predecessor"), std::string::npos) << err;
    expect_clean();
}

TEST_F(TsopPeer, CompareHandsTheManagerItsOptionsAndReadsItsAnswer) {
    std::string f1 = mgrs_.path() + "/f1", f2 = mgrs_.path() + "/f2";
    const char *files[] = {f1.c_str(), f2.c_str()}, *names[] = {"A", "B"};
    // The first two answers are results, not errors: 0 means identical and 1 means different, both
    // with status 0. From 2 on it is a failure, and identical is then set to 0 as well.
    struct {
        int answer;
        tbs_status_t st;
        int identical;
    } rows[] = {{0, 0, 1}, {1, 0, 0}, {2, 1001, 0}};
    for (auto &row : rows) {
        SCOPED_TRACE(row.answer);
        answer_("m", row.answer);
        int identical = 7;
        std::string err = stderr_of([&] {
            // Display 2 becomes "-window", format 6 "-diff" and the width 80 "-columns 80". The
            // option string is split into words, and each name gets its own "-fname" ahead of the
            // files. The two files don't exist yet, which doesn't matter to a recorder.
            EXPECT_EQ(tsop_compare(v_, rec_, 0, "-b -x", 2, 6, 80, 2, files, 2, names, &identical), row.st);
        });
        EXPECT_EQ(identical, row.identical);
        EXPECT_EQ(record(), std::vector<std::string>{"compare|-window|-diff|-columns|80|-b|-x|-fname|A|-fname|B|" + f1 + "|" + f2});
        if (row.st) EXPECT_NE(err.find("Type manager \"m\" failed compare operation."), std::string::npos) << err;
        else EXPECT_EQ(err, "");
    }
    // Graphical: no "-window", no columns; tabs split the options.
    answer_("m", 0);
    int identical = 0;
    ASSERT_EQ(tsop_compare(v_, rec_, 1, "\t-b\t\t", 2, 4, 80, 2, files, 0, nullptr, &identical), 0);
    EXPECT_EQ(record(), std::vector<std::string>{"xcompare|-b|" + f1 + "|" + f2});
    // A null option string counts as no options, and a width of 0 leaves "-columns" out.
    ASSERT_EQ(tsop_compare(v_, rec_, 0, nullptr, 3, 8, 0, 2, files, 0, nullptr, &identical), 0);
    EXPECT_EQ(record(), std::vector<std::string>{"compare|-tiny|-vstack|" + f1 + "|" + f2});

    // Out of range, options over 511 bytes, a vector over 200 entries:
    // 1072 and nothing runs.
    std::string long_opts(512, 'x'), just(511, 'x');
    // The last two rows stand on either side of the limit. With 98 names the vector has 196
    // entries for the names, two files, the operation and the closing null, exactly 200, and
    // passes; 99 names make 202 and are refused. The option strings of 511 and 512 bytes do the
    // same for their limit.
    std::vector<const char *> many(99, "n");  // 2 * 99 + 2 files + op + null = 202
    struct {
        int display, format;
        const char *options;
        int nnames;
        tbs_status_t st;
    } bad[] = {{4, 4, "", 0, 1072}, {0, 4, "", 0, 1072}, {1, 3, "", 0, 1072}, {1, 9, "", 0, 1072},
               {1, 4, long_opts.c_str(), 0, 1072}, {1, 4, just.c_str(), 0, 0},
               {1, 4, "", 99, 1072}, {1, 4, "", 98, 0}};
    for (auto &row : bad) {
        SCOPED_TRACE(std::to_string(row.display) + " " + std::to_string(row.format) + " " + std::to_string(row.nnames));
        take_error_log();
        stderr_of([&] {
            EXPECT_EQ(tsop_compare(v_, rec_, 0, row.options, row.display, row.format, 0, 2, files,
                                   row.nnames, many.data(), &identical), row.st);
        });
        EXPECT_EQ(record().size(), row.st ? 0u : 1u);
        if (row.st) {
            EXPECT_NE(take_error_log().find("Invalid input arguments to \"compare\"."), std::string::npos);
        }
    }
    // Without an element type: text_file_delta, which compares bytes.
    tbs_mgr_set_dir(STD_MGRS);
    std::ofstream(f1) << "same\n";
    std::ofstream(f2) << "same\n";
    ASSERT_EQ(tsop_compare(v_, 0, 0, "", 1, 4, 0, 2, files, 0, nullptr, &identical), 0);
    EXPECT_EQ(identical, 1);
    std::ofstream(f2) << "other\n";
    ASSERT_EQ(tsop_compare(v_, 0, 0, "", 1, 4, 0, 2, files, 0, nullptr, &identical), 0);
    EXPECT_EQ(identical, 0);
}

TEST_F(TsopPeer, TrivialMergeCopiesTheOneContributorThatDiffers) {
    std::string d = mgrs_.path() + "/";
    std::ofstream(d + "base") << "base\n";
    std::ofstream(d + "same") << "base\n";
    std::ofstream(d + "other") << "other\n";
    struct {
        std::vector<std::string> files;
        std::vector<std::string> says;  // in order on standard output
        std::string copied;              // the contributor the output equals
        bool copy_message;
    } rows[] = {
        {{"same", "other"}, {"Trivial merge: \"c1\" is same as base \"b\".", "Copying \"c2\" to output file."}, "other", true},
        {{"other", "same"}, {"Trivial merge: \"c2\" is same as base \"b\".", "Copying \"c1\" to output file."}, "other", true},
        {{"same", "same"}, {"Files are identical"}, "same", false},
        {{"same", "same", "other"}, {"Trivial merge: only \"c3\" differs from base \"b\".", "Copying \"c3\" to output file."}, "other", true},
        {{"same"}, {"Files are identical"}, "same", false},
    };
    int n = 0;
    for (auto &row : rows) {
        SCOPED_TRACE(n);
        std::vector<std::string> paths;
        for (auto &f : row.files) paths.push_back(d + f);
        // The first name belongs to the base and the others to the contributors in order, so there
        // is always one more name than files. The messages are expected to use these names and not
        // the paths.
        std::vector<const char *> files, names{"b"};
        for (auto &p : paths) files.push_back(p.c_str());
        std::vector<std::string> cn{"c1", "c2", "c3"};
        for (size_t i = 0; i < files.size(); ++i) names.push_back(cn[i].c_str());
        // Each row writes to an output of its own, because the trivial merge refuses a file that
        // already exists.
        std::string out = d + "out" + std::to_string(n++), base = d + "base";
        int flag = 9;
        std::string said = stdout_of([&] {
            EXPECT_EQ(tsop_merge(v_, rec_, 0, base.c_str(), out.c_str(), 10, "", 1, 4, 0,
                                 static_cast<int>(files.size()), files.data(),
                                 static_cast<int>(names.size()), names.data(), &flag), 0);
        });
        EXPECT_EQ(flag, 0);
        // Each search starts where the last match ended, so the messages must come in the given
        // order and not merely all be present.
        size_t at = 0;
        for (auto &s : row.says) {
            size_t f = said.find(s, at);
            EXPECT_NE(f, std::string::npos) << s << " in " << said;
            if (f != std::string::npos) at = f + s.size();
        }
        EXPECT_EQ(said.find("Copying") != std::string::npos, row.copy_message) << said;
        EXPECT_EQ(std::system(("cmp -s " + out + " " + d + row.copied).c_str()), 0);
        EXPECT_TRUE(record().empty());  // no manager ran
    }
    // Two contributors differ from the base: the manager merges.
    std::ofstream(d + "third") << "third\n";
    std::string base = d + "base", c1 = d + "other", c2 = d + "third", out = d + "outm";
    const char *two[] = {c1.c_str(), c2.c_str()};
    // Answer 0 is a clean merge, 1 an error, and 5 a success that sets the flag to 1. The flag
    // starts at 9, so the rows that expect 0 also prove it was written.
    struct {
        int answer;
        tbs_status_t st;
        int flag;
    } answers[] = {{0, 0, 0}, {1, 1001, 0}, {5, 0, 1}};
    for (auto &row : answers) {
        SCOPED_TRACE(row.answer);
        answer_("m", row.answer);
        int flag = 9;
        std::string err = stderr_of([&] {
            EXPECT_EQ(tsop_merge(v_, rec_, 0, base.c_str(), out.c_str(), 10, "", 2, 6, 72, 2, two, 0,
                                 nullptr, &flag), row.st);
        });
        // Unlike a failed compare, a merge answered with 1 returns 1001 without printing a
        // message.
        EXPECT_EQ(err, "");
        EXPECT_EQ(flag, row.flag);
        EXPECT_EQ(record(), std::vector<std::string>{"merge|-base|" + base + "|-out|" + out +
                                                     "|-window|-diff|-columns|72|" + c1 + "|" + c2});
    }
    // With a real merge the manager alone writes the output. The recorder writes none, so the file
    // must not exist; if it did, a trivial merge would have run beside the manager.
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(TsopPeer, MergeOptionsChooseBetweenTheTrivialMergeAndTheManager) {
    std::string d = mgrs_.path() + "/", base = d + "base", c1 = d + "c1", c2 = d + "c2";
    std::ofstream(base) << "base\n";
    std::ofstream(c1) << "base\n";
    std::ofstream(c2) << "two\n";
    const char *files[] = {c1.c_str(), c2.c_str()};
    // Contributor c1 equals the base and c2 differs, so a trivial merge is possible in every row.
    // Query mode 9 takes it and copies c2, while 11 and 13 reach the manager as "-qall" and
    // "-qntrivial". The option "copy", alone, copies the first contributor c1 even though it is
    // the unchanged one. Together with "-directory" it is passed to the manager.
    struct {
        int query;
        const char *options;
        int graphical;
        bool manager;        // else the trivial merge wrote the output
        const char *copied;  // the contributor the output equals
        const char *vector;  // the manager's, after "-out <out>"
    } rows[] = {
        {11, "", 0, true, nullptr, "merge|-qall|-base|B|-out|O"},
        {9, "", 0, false, "c2", nullptr},
        {13, "-b", 0, true, nullptr, "merge|-qntrivial|-base|B|-out|O|-b"},
        {10, "", 1, true, nullptr, "xmerge|-base|B|-out|O"},
        {11, "copy", 0, false, "c1", nullptr},
        {12, "-copy", 1, false, "c1", nullptr},
        {10, "copy -directory", 0, true, nullptr, "merge|-base|B|-out|O|copy|-directory"},
    };
    int n = 0;
    for (auto &row : rows) {
        SCOPED_TRACE(n);
        answer_("m", 0);
        std::string out = d + "out" + std::to_string(n++);
        int flag = 9;
        stdout_of([&] {
            EXPECT_EQ(tsop_merge(v_, rec_, row.graphical, base.c_str(), out.c_str(), row.query,
                                 row.options, 1, 4, 0, 2, files, 0, nullptr, &flag), 0);
        });
        EXPECT_EQ(flag, 0);
        std::vector<std::string> rec = record();
        if (row.manager) {
            // B and O in the expected vector stand for the base and output paths, which are only
            // known at run time. The leading bar is part of the search, so the "o" in "-out" and
            // letters within other words are not replaced.
            std::string want = row.vector;
            want.replace(want.find("|B|"), 3, "|" + base + "|");
            want.replace(want.find("|O"), 2, "|" + out);
            EXPECT_EQ(rec, std::vector<std::string>{want + "|" + c1 + "|" + c2});
        } else {
            EXPECT_TRUE(rec.empty());
            EXPECT_EQ(std::system(("cmp -s " + out + " " + d + row.copied).c_str()), 0);
        }
    }
    // Out-of-range query modes and long options: 1072, nothing runs.
    std::string long_opts(512, 'y');
    // The modes just below and above the accepted 9 to 13, which all occur in the table above.
    for (int q : {8, 14}) {
        int flag = 0;
        stderr_of([&] { EXPECT_EQ(tsop_merge(v_, rec_, 0, base.c_str(), (d + "oq").c_str(), q, "", 1, 4, 0, 2, files, 0, nullptr, &flag), 1072); });
    }
    int flag = 0;
    stderr_of([&] { EXPECT_EQ(tsop_merge(v_, rec_, 0, base.c_str(), (d + "oq").c_str(), 11, long_opts.c_str(), 1, 4, 0, 2, files, 0, nullptr, &flag), 1072); });
    EXPECT_TRUE(record().empty());
    EXPECT_FALSE(fs::exists(d + "oq"));
    take_error_log();
}

TEST_F(TsopPeer, TrivialMergeNeverWritesThroughAnExistingOutput) {
    std::string d = mgrs_.path() + "/", base = d + "base", c1 = d + "c1", c2 = d + "c2";
    std::ofstream(base) << "base\n";
    std::ofstream(c1) << "base\n";
    std::ofstream(c2) << "two\n";
    orvo_test::temp_dir outside{"tsop_outside_"};
    std::string victim = outside.path() + "/victim";
    std::ofstream(victim) << "keep\n";
    std::ofstream(d + "existing") << "old\n";
    fs::create_symlink(victim, d + "link");
    // This link's target does not exist. A test for existence that follows links would call the
    // name free, and a plain open for writing would then create "new" in the other directory. The
    // check at the end makes sure that this file did not appear.
    fs::create_symlink(outside.path() + "/new", d + "dangling");
    const char *files[] = {c1.c_str(), c2.c_str()};
    for (const char *name : {"existing", "link", "dangling"}) {
        SCOPED_TRACE(name);
        std::string out = d + name;
        int flag = 0;
        std::string err = stderr_of([&] {
            stdout_of([&] {
                EXPECT_EQ(tsop_merge(v_, rec_, 0, base.c_str(), out.c_str(), 10, "", 1, 4, 0, 2, files,
                                     0, nullptr, &flag), 1001);
            });
        });
        EXPECT_NE(err.find("Unable to create file \"" + out + "\": File exists."), std::string::npos) << err;
    }
    EXPECT_EQ(slurp(victim), "keep\n");
    EXPECT_EQ(slurp(d + "existing"), "old\n");
    EXPECT_FALSE(fs::exists(outside.path() + "/new"));
    EXPECT_TRUE(record().empty());
}

TEST_F(TsopPeer, ContainerInformationComesFromTheManagersText) {
    std::string d = mgrs_.path() + "/mgrs/lister";
    // This manager is put together by hand, as it must also write a listing to its output file,
    // which the recorder does not do. It keeps the same "record" and "answer" files, so record()
    // and answer_() serve it too. The script needs its execute permission before the first call.
    mgrs_.make_dirs("mgrs/lister");
    std::ofstream(d + "/run") << kLister;
    chmod((d + "/run").c_str(), 0755);
    std::string cont = existing();
    std::string v = oid_text(b_), e = oid_text(elem_), br = oid_text(c_);
    // The first text has no newline at its end, so a last line without one must be accepted too.
    // The second is well formed but lists no version, which is an error of its own. For answer 101
    // the text is not used: the single version comes from the container's name.
    struct {
        int answer;
        std::string text;
        tbs_status_t st;
        const char *message;
        uint32_t nversions, nbranches;
    } rows[] = {
        {0, "E " + e + " NIL 20\nB " + br + " " + e + " NIL 2 NIL\nV " + v + " 3 " + br + " NIL", 0, nullptr, 1, 1},
        {0, "E " + e + " NIL 20\nB " + br + " NIL NIL 2 NIL\n", 1001, "(tsop_get_cont_info) No version info records.", 0, 0},
        {0, "V " + v + " 3\n", 1001, "Malformed \"V\" container info record on line 1", 0, 0},
        {1, "", 1001, "Type manager \"lister\" failed get_cont_info operation.", 0, 0},
        {7, "", 1001, "Unexpected value (7) returned by type manager \"lister\"", 0, 0},
        // 101: a whole copy, the version from the container's leaf.
        {101, "", 0, nullptr, 1, 0},
    };
    for (auto &row : rows) {
        SCOPED_TRACE(row.text);
        answer_("lister", row.answer);
        std::ofstream(d + "/text", std::ios::trunc) << row.text;
        tsop_info_t *info = nullptr;
        std::string err = stderr_of([&] { EXPECT_EQ(tsop_get_cont_info(v_, "lister", cont.c_str(), src_, &info), row.st); });
        take_error_log();
        std::vector<std::string> rec = record("lister");
        ASSERT_EQ(rec.size(), 1u);
        EXPECT_EQ(rec[0].rfind("get_cont_info|" + pname(cont) + "|", 0), 0u) << rec[0];
        EXPECT_NE(rec[0].find("/tsop_get_cont_info"), std::string::npos) << rec[0];
        if (row.message) EXPECT_NE(err.find(row.message), std::string::npos) << err;
        else EXPECT_EQ(err, "");
        expect_clean();
        for (const auto &f : fs::directory_iterator(ver__tmpdir()))
            EXPECT_EQ(f.path().filename().string().rfind("tsop_get_cont_info", 0), std::string::npos);
        if (row.st) {
            // A failed call must leave the pointer null, so there is nothing to free and the row
            // ends here.
            EXPECT_EQ(info, nullptr);
            continue;
        }
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->cont_pname, pname(cont));
        ASSERT_EQ(info->nversions, row.nversions);
        ASSERT_EQ(info->nbranches, row.nbranches);
        // The whole copy's version is the oid that names the container.
        EXPECT_EQ(oid_text(info->versions[0]->oid), row.answer == 0 ? v : oid_text(d_));
        if (row.answer == 0) {
            EXPECT_EQ(oid_text(info->elem->oid), e);
            // Sizes in the listing are hexadecimal: "20" is read as 32. A size of "NIL" is kept as
            // size_absent 2, as the branch and version below show.
            EXPECT_EQ(info->elem->size, 0x20u);
            EXPECT_EQ(info->branches[0]->number, 2u);
            EXPECT_EQ(info->branches[0]->size_absent, 2u);
            EXPECT_EQ(oid_text(info->branches[0]->second), e);
            EXPECT_EQ(info->versions[0]->number, 3u);
            EXPECT_EQ(oid_text(info->versions[0]->second), br);
            EXPECT_EQ(info->versions[0]->size_absent, 2u);
        } else {
            EXPECT_EQ(info->elem, nullptr);
            EXPECT_EQ(info->versions[0]->number, 0u);
            EXPECT_EQ(info->versions[0]->size_absent, 0u);
        }
        // Frees the whole result, records included, and sets the caller's pointer to null; the ids
        // and records must not be used after this.
        tsop_info_free(&info);
        EXPECT_EQ(info, nullptr);
    }
    // "whole_copy": no manager runs; one version from the cracked leaf.
    tsop_info_t *info = nullptr;
    ASSERT_EQ(tsop_get_cont_info(v_, "whole_copy", cont.c_str(), src_, &info), 0);
    ASSERT_EQ(info->nversions, 1u);
    EXPECT_EQ(oid_text(info->versions[0]->oid), oid_text(d_));
    EXPECT_EQ(info->nbranches, 0u);
    EXPECT_EQ(info->elem, nullptr);
    tsop_info_free(&info);
    EXPECT_TRUE(record("lister").empty());
    // A leaf that leaves the pool: 1072, nothing runs.
    take_error_log();
    stderr_of([&] { EXPECT_EQ(tsop_get_cont_info(v_, "lister", "../x", src_, &info), 1072); });
    EXPECT_TRUE(record("lister").empty());
    take_error_log();
}

TEST_F(TsopPeer, TextFileDeltaListsAndAnnotatesItsVersions) {
    tbs_mgr_set_dir(STD_MGRS);
    tbs_fstat_full_t r = record(0444);
    char leaf[1024];
    tbs_oid_t v0 = fresh_oid(), v1 = fresh_oid();
    ASSERT_EQ(tsop_create_element(v_, tfd_, src_, 0, &elem_, &a_, &v0, &r, sizeof leaf, leaf), 0);
    std::string cont = leaf;
    std::ofstream(data_, std::ios::trunc) << "one\ntwo\n";
    // The data "one\ntwo\n" is 8 bytes long, the size expected for v1 in the listing. The version
    // v0 was made along with the element and has no data, so its size is 0 and not absent.
    int kind = 0;
    ASSERT_EQ(version(tfd_, cont, data_, 0, leaf, &kind, &v1), 0);
    cont = leaf;
    // A branch: its record joins the element's container.
    tbs_oid_t br = fresh_oid();
    ASSERT_EQ(tsop_create_branch(v_, tfd_, src_, 0, &elem_, &a_, &br, &c_, &d_, 0x2a, cont.c_str(), &r,
                                 sizeof leaf, leaf, &kind), 0);
    EXPECT_EQ(kind, TSOP_KIND_NEW_103);
    cont = leaf;
    tsop_info_t *info = nullptr;
    ASSERT_EQ(tsop_get_cont_info(v_, "text_file_delta", cont.c_str(), src_, &info), 0);
    // The manager's E, B and V lines, as the library parses them.
    ASSERT_NE(info->elem, nullptr);
    EXPECT_EQ(oid_text(info->elem->oid), oid_text(elem_));
    EXPECT_EQ(info->elem->size_absent, 2u);
    ASSERT_EQ(info->nbranches, 1u);
    EXPECT_EQ(oid_text(info->branches[0]->oid), oid_text(br));
    EXPECT_EQ(info->branches[0]->number, 0x2au);
    EXPECT_EQ(info->branches[0]->size_absent, 2u);
    ASSERT_EQ(info->nversions, 2u);
    EXPECT_EQ(oid_text(info->versions[0]->oid), oid_text(v0));
    EXPECT_EQ(info->versions[0]->size, 0u);
    EXPECT_EQ(oid_text(info->versions[1]->oid), oid_text(v1));
    EXPECT_EQ(info->versions[1]->size, 8u);
    tsop_info_free(&info);
    // The annotation goes into the private directory's file of the
    // argument, nothing to standard output; the argument is decimal text.
    const std::string file = tsop_annotation_pname(reinterpret_cast<void *>(42));
    EXPECT_EQ(file, std::string(ver__tmpdir()) + "/annotation.42");
    std::string said = stdout_of([&] {
        EXPECT_EQ(tsop_annotate(v_, tfd_, &v1, src_, cont.c_str(), 1, reinterpret_cast<void *>(42)), 0);
    });
    EXPECT_EQ(said, "");
    EXPECT_EQ(slurp(file), oid_text(v1) + " 1 | one\n" + oid_text(v1) + " 2 | two\n");
    // lstat looks at the name itself, so a link would not pass for its target. Only the owner may
    // read and write the annotation.
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A failed one leaves no annotation file.
    tbs_oid_t gone = fresh_oid();
    // The file from the successful call before is still there at this point, so the check also
    // shows that a failure removes an older annotation. That in turn leaves the name free for the
    // link made next.
    std::string err = stderr_of([&] {
        EXPECT_EQ(tsop_annotate(v_, tfd_, &gone, src_, cont.c_str(), 0, reinterpret_cast<void *>(42)), 1001);
    });
    EXPECT_NE(err.find("Type manager \"text_file_delta\" failed annotate operation."), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(file));
    // A link planted under the name is replaced, never written through.
    const std::string victim = mgrs_.path() + "/victim";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, file);
    EXPECT_EQ(tsop_annotate(v_, tfd_, &v1, src_, cont.c_str(), 0, reinterpret_cast<void *>(42)), 0);
    EXPECT_EQ(slurp(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(file));
    fs::remove(file);
    expect_clean();
}

// The exported call end to end on a text version: the type manager's
// annotation lands in the private directory's file and is read back from
// there; nothing reaches the caller's standard output.
TEST_F(TsopPeer, AnnotatedDataOfATextVersionLandsInThePrivateDirectory) {
    tbs_mgr_set_dir(STD_MGRS);
    set_pools(v_, text_elem_, src_);
    tbs_oid_t v0{}, v1{};
    // The database objects already have ids, and the container must be built with those and not
    // with the fixture's random ones. Otherwise the manager would not find the version when the
    // exported call asks for it by its stored id.
    ASSERT_EQ(map_obj_get_oid(v_, text_elem_, &elem_), 0);
    ASSERT_EQ(map_obj_get_oid(v_, text_v0_, &v0), 0);
    ASSERT_EQ(map_obj_get_oid(v_, text_v1_, &v1), 0);
    tbs_fstat_full_t r = record(0444);
    char leaf[1024];
    ASSERT_EQ(tsop_create_element(v_, tfd_, src_, 0, &elem_, &a_, &v0, &r, sizeof leaf, leaf), 0);
    std::ofstream(data_, std::ios::trunc) << "alpha\nbeta\n";
    int kind = 0;
    // The variable leaf is both input and output. This works because version() takes the
    // predecessor as a std::string, copied from leaf before the call overwrites the buffer.
    ASSERT_EQ(version(tfd_, leaf, data_, 0, leaf, &kind, &v1), 0);
    db_handle_t *h = nullptr;
    tbs_dbid_t c = 0;
    // Records the new container on version 1. The storage operations above had to finish before
    // this, and the transaction must be closed before the annotation is asked for, because the
    // tsop functions refuse to run while one is open.
    ASSERT_EQ(map_db_start_trans(v_, 1, 2, &h), 0);
    ASSERT_EQ(db_container_create(h, leaf, &c), 0);
    ASSERT_EQ(db_ver_set_container(h, text_v1_, c), 0);
    ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    void *const output = reinterpret_cast<void *>(77);
    const std::string file = tsop_annotation_pname(output);
    ASSERT_EQ(file.rfind(std::string(ver__tmpdir()) + "/", 0), 0u) << file;
    // Both modes give the same text here: the lines all come from version 1, as version 0 has no
    // data.
    for (int all : {0, 1}) {
        SCOPED_TRACE(all);
        const std::string said =
            stdout_of([&] { EXPECT_EQ(vob_ver_get_annotated_data(v_, text_v1_, all, output), 0); });
        EXPECT_EQ(said, "");
        EXPECT_EQ(slurp(file), oid_text(v1) + " 1 | alpha\n" + oid_text(v1) + " 2 | beta\n");
    }
    // A version without data: no annotation file.
    fs::remove(file);
    // Version 0 never had a container set, so there is nothing to annotate. The file of the loop
    // above is removed first, so a file found now could only come from this call.
    std::string err = stderr_of([&] { EXPECT_EQ(vob_ver_get_annotated_data(v_, text_v0_, 0, output), 1001); });
    EXPECT_FALSE(fs::exists(file));
    expect_clean();
}

TEST_F(TsopPeer, AnnotateHandsTheManagerTheContainerAndTheVersion) {
    std::string cont = existing();
    // The flag "all" adds "-all" ahead of the container and changes nothing else. The last
    // argument of tsop_annotate arrives as decimal text, here "7", between the container's
    // pathname and the version id. An answer of 3 stands for any failing manager.
    struct {
        int all, answer;
        tbs_status_t st;
        std::string prefix;
    } rows[] = {{1, 0, 0, "annotate|-all|"}, {0, 0, 0, "annotate|"}, {0, 3, 1001, "annotate|"}};
    for (auto &row : rows) {
        SCOPED_TRACE(row.answer);
        answer_("m", row.answer);
        std::string err = stderr_of([&] {
            EXPECT_EQ(tsop_annotate(v_, rec_, &b_, src_, cont.c_str(), row.all, reinterpret_cast<void *>(7)), row.st);
        });
        EXPECT_EQ(record(), std::vector<std::string>{row.prefix + pname(cont) + "|7|" + oid_text(b_)});
        if (row.st) {
            EXPECT_NE(err.find("Type manager \"m\" failed annotate operation."), std::string::npos) << err;
        }
        expect_clean();
    }
}

}  // namespace
