// Source-container names and lost+found on the peer's real storage:
// names cracked and classified, renames through poold (five tags tried),
// and adoption into lost+found by rename or, when poold refuses it, by a
// copy that never leaves two copies or none.
#include "tests/pool/support/pool_peer.h"

#include "include/tbs_uuid.h"
#include "lib/vob/pools/pool_names.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/tests/support/fake_kvfs.h"
#include "lib/vob/pools/ver_data.h"
#include "lib/vob/handle/map_stg.h"
#include "lib/vob/pools/utl_mgrs.h"
#include "tests/common/temp_dir.h"

namespace {

// Adds to the pool fixture what these tests need to build expected leaf names and to see which
// files a call left behind.
class PoolNamesPeer : public PoolPeer {
protected:
    // The form of an oid inside a container's leaf name. text() gives the other form, the one
    // written into "pool_id", and the two are not interchangeable.
    std::string dense(const tbs_oid_t &o) {
        char b[64];
        tbs_oid_to_dstr(&o, b);
        return b;
    }
    // A file that cannot be opened reads as an empty string, so a comparison with "data" fails for
    // a missing file too.
    std::string slurp(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Every regular file below the pool, relative to it.
    std::set<std::string> files() {
        std::set<std::string> out;
        for (const auto &e : fs::recursive_directory_iterator(pool_))
            if (!e.is_directory()) out.insert(fs::relative(e.path(), pool_).string());
        return out;
    }
};

TEST_F(PoolNamesPeer, NamesAreClassified) {
    std::string hex(32, 'a');
    // A leaf starting with "tmp_" is a container but not a source. A source leaf needs the whole
    // shape: an id, 32 hex digits and a tag of two letters. One letter less in the tag, or 31
    // digits, and the name is neither. The relocation name counts as both without having that
    // shape.
    struct {
        std::string pname;
        int container, source;
    } rows[] = {
        {"x/tmp_12.5", 1, 0},
        {"x/y/tmp_1", 1, 0},
        {"x/1-" + hex + "-ab", 1, 1},
        {"x/1-" + hex + "-a", 0, 0},
        {"x/1-" + std::string(31, 'a') + "-ab", 0, 0},
        {"..bogus-temporary-relocate-container..", 1, 1},
        {"x/plain", 0, 0},
    };
    for (auto &row : rows) {
        SCOPED_TRACE(row.pname);
        // 9 is neither of the valid answers, so an output that the call leaves unset fails the
        // comparison.
        int c = 9, s = 9;
        // The handle and the pool are null here, as the answer comes from the name alone.
        ASSERT_EQ(pool_check_source_container_pname(nullptr, nullptr, row.pname.c_str(), &c, &s), 0);
        EXPECT_EQ(c, row.container);
        EXPECT_EQ(s, row.source);
    }
}

TEST_F(PoolNamesPeer, SourceLeavesCrackIntoManagerOidAndTag) {
    tbs_oid_t o = fresh_oid();
    std::string id = utl_mgr_to_mgrid("whole_copy", 0);
    // Eight bytes for the tag are plenty for "ab" and its terminator, and too few for the ten
    // letters tried below, which need eleven.
    char mgr[256], tag[8];
    tbs_oid_t got{};
    // The directories "1f/2/" in front of the leaf must not disturb the cracking; the other calls
    // pass a bare leaf.
    ASSERT_EQ(pool_crack_source_cont_pname(v_, src_, ("1f/2/" + id + "-" + dense(o) + "-ab").c_str(),
                                           sizeof mgr, mgr, &got, sizeof tag, tag), 0);
    EXPECT_STREQ(mgr, "whole_copy");
    EXPECT_EQ(text(got), text(o));
    EXPECT_STREQ(tag, "ab");
    // No tag buffer: a tagless leaf cracks; asked for a tag it does not.
    ASSERT_EQ(pool_crack_source_cont_pname(v_, src_, (id + "-" + dense(o)).c_str(), sizeof mgr, mgr,
                                           &got, 0, nullptr), 0);
    EXPECT_EQ(text(got), text(o));
    // Emptying the log here means that the message found at the end can only come from the three
    // refusals below.
    take_error_log();
    stderr_of([&] {
        EXPECT_EQ(pool_crack_source_cont_pname(v_, src_, (id + "-" + dense(o)).c_str(), sizeof mgr,
                                               mgr, &got, sizeof tag, tag), 1001);
        // The tag is present but does not fit its buffer, and that is refused, not cut short.
        EXPECT_EQ(pool_crack_source_cont_pname(v_, src_, (id + "-" + dense(o) + "-abcdefghij").c_str(),
                                               sizeof mgr, mgr, &got, sizeof tag, tag), 1001);
        EXPECT_EQ(pool_crack_source_cont_pname(v_, src_, (id + "-nothex").c_str(), sizeof mgr, mgr,
                                               &got, 0, nullptr), 1001);
    });
    EXPECT_NE(take_error_log().find("Unexpected error."), std::string::npos);
}

TEST_F(PoolNamesPeer, SourceContainersAreRenamedWithAFreshTag) {
    std::string old = make("ab/old");
    // The two oids have separate parts: dir selects the directory of the new container, name goes
    // into its leaf.
    tbs_oid_t dir = fresh_oid(), name = fresh_oid();
    char buf[1024];
    ASSERT_EQ(pool_rename_source_container(v_, src_, &dir, &name, "text_file_delta", old.c_str(),
                                           sizeof buf, buf), 0);
    std::string got = buf;
    char want_dir[1024];
    ASSERT_EQ(pool_get_related_source_container_dir(v_, src_, &dir, sizeof want_dir, want_dir), 0);
    // The expected path is directory, "/", manager id, "-", dense oid, "-". The tag is not
    // predictable, so only its length is checked: got must be exactly two characters longer than
    // this prefix.
    std::string prefix = std::string(want_dir) + "/" + utl_mgr_to_mgrid("text_file_delta", 0) + "-" + dense(name) + "-";
    EXPECT_EQ(got.rfind(prefix, 0), 0u) << got;
    EXPECT_EQ(got.size(), prefix.size() + 2) << got;
    EXPECT_EQ(slurp(pool_ + "/" + got), "data");
    EXPECT_FALSE(fs::exists(pool_ + "/" + old));
    int c = 0, s = 0;
    // The new name must also pass the classifier as a source, which ties what the rename builds to
    // what the rest of the code recognises.
    ASSERT_EQ(pool_check_source_container_pname(nullptr, nullptr, got.c_str(), &c, &s), 0);
    EXPECT_EQ(s, 1);

    // Every name taken: five tries, one warning, 1067, nothing moved.
    make("ab/old2");
    // The peer now answers call 10 with 1067, the status that makes the rename try another tag.
    ASSERT_EQ(cmd("answer 10 1067"), "ok");
    // The journal still holds the calls made earlier in the test, so only the growth from here
    // counts.
    size_t before = journal(10).size();
    std::string err = stderr_of([&] {
        EXPECT_EQ(pool_rename_source_container(v_, src_, &dir, &name, "text_file_delta", "ab/old2",
                                               sizeof buf, buf), 1067);
    });
    EXPECT_EQ(journal(10).size() - before, 5u);
    size_t first = err.find("Unable to rename");
    EXPECT_NE(first, std::string::npos) << err;
    // Searching again from just past the first hit proves that the warning is not repeated for
    // each of the five tries.
    EXPECT_EQ(err.find("Unable to rename", first + 1), std::string::npos) << err;
    // buf held the name from the successful rename above, so an empty string shows that a failure
    // clears it.
    EXPECT_STREQ(buf, "");
    EXPECT_TRUE(fs::exists(pool_ + "/ab/old2"));
    // Another refusal stops at once.
    ASSERT_EQ(cmd("answer 10 1001"), "ok");
    before = journal(10).size();
    stderr_of([&] {
        EXPECT_EQ(pool_rename_source_container(v_, src_, &dir, &name, "text_file_delta", "ab/old2",
                                               sizeof buf, buf), 1001);
    });
    EXPECT_EQ(journal(10).size() - before, 1u);
    // A name that leaves the pool asks nothing.
    ASSERT_EQ(cmd("reset"), "ok");
    take_error_log();
    stderr_of([&] {
        EXPECT_EQ(pool_rename_source_container(v_, src_, &dir, &name, "text_file_delta", "../x",
                                               sizeof buf, buf), 1072);
    });
    EXPECT_TRUE(journal(10).empty());
    take_error_log();
}

TEST_F(PoolNamesPeer, AdoptionMakesTheLevelsAndRenames) {
    make("a/b/c");
    char buf[1024];
    // With the unique flag at 0 the container keeps its relative path, and buf receives that path
    // without the leading "lost+found/".
    ASSERT_EQ(pool_laf_adopt_container(v_, src_, "a/b/c", 0, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "a/b/c");
    for (const char *d : {"lost+found", "lost+found/a", "lost+found/a/b"}) {
        SCOPED_TRACE(d);
        EXPECT_TRUE(fs::is_directory(pool_ + "/" + d));
        EXPECT_EQ(mode_of(pool_ + "/" + d) & 0777, 0755u);
    }
    // One file in the whole pool means that the container was moved and not copied.
    EXPECT_EQ(files(), std::set<std::string>{"lost+found/a/b/c"});
    // "\" separates levels as "/" does; existing levels are accepted.
    make("a/b/d");
    ASSERT_EQ(pool_laf_adopt_container(v_, src_, "a\\b\\d", 0, sizeof buf, buf), 0);
    // The name comes back with "/" whichever separator was given.
    EXPECT_STREQ(buf, "a/b/d");
    EXPECT_TRUE(fs::exists(pool_ + "/lost+found/a/b/d"));
    take_error_log();
    // Climbing out of the pool is refused with 1072, the status a rename gives for such a path.
    stderr_of([&] { EXPECT_EQ(pool_laf_adopt_container(v_, src_, "../../x", 0, sizeof buf, buf), 1072); });
    take_error_log();
}

TEST_F(PoolNamesPeer, ARefusedRenameCopiesAndNeverLeavesTwoOrNone) {
    make("ab/one");
    make("ab/two");
    make("ab/three");
    // The link points at "ab/one", which the first adoption removes, so it dangles by the time its
    // own row is tried.
    fs::create_symlink(pool_ + "/ab/one", pool_ + "/ab/link");
    // Every adoption in this test has its rename refused and so has to go through the copy.
    ASSERT_EQ(cmd("answer 10 1001"), "ok");
    char buf[1024];
    // The copy path: a new read-only container of the same bytes, the old
    // one removed.
    stderr_of([&] { EXPECT_EQ(pool_laf_adopt_container(v_, src_, "ab/one", 0, sizeof buf, buf), 0); });
    EXPECT_STREQ(buf, "ab/one");
    EXPECT_EQ(slurp(pool_ + "/lost+found/ab/one"), "data");
    EXPECT_EQ(mode_of(pool_ + "/lost+found/ab/one") & 0777, 0444u);
    EXPECT_FALSE(fs::exists(pool_ + "/ab/one"));
    // A second adoption of the same name with the unique flag: a new name.
    make("ab/one");
    stderr_of([&] { EXPECT_EQ(pool_laf_adopt_container(v_, src_, "ab/one", 1, sizeof buf, buf), 0); });
    EXPECT_EQ(std::string(buf).rfind("ab/one.", 0), 0u) << buf;
    EXPECT_FALSE(fs::exists(pool_ + "/ab/one"));

    // Copy failures: a link is never copied (the status of ELOOP, in the
    // system's numbering); a failed flush after the copy.
    struct {
        const char *name, *script;
        tbs_status_t st;
    } rows[] = {{"ab/link", nullptr, tbs_errno2status(ELOOP)}, {"ab/two", "answer 11 1001", 1001}};
    for (auto &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.script) ASSERT_EQ(cmd(row.script), "ok");
        // The set covers the source and lost+found together: equality afterwards means that no
        // partial copy stayed behind and that the original was not removed.
        std::set<std::string> before = files();
        std::string err = stderr_of([&] { EXPECT_EQ(pool_laf_adopt_container(v_, src_, row.name, 0, sizeof buf, buf), row.st); });
        EXPECT_EQ(files(), before) << err;
        EXPECT_STREQ(buf, "");
    }
    EXPECT_EQ(slurp(pool_ + "/ab/two"), "data");
    EXPECT_TRUE(fs::is_symlink(pool_ + "/ab/link"));
    take_error_log();
}

TEST_F(PoolNamesPeer, PoolIdentityIsRefreshed) {
    tbs_oid_t want{};
    // The oid the map holds for the pool is the reference: a refresh has to bring "pool_id" in
    // line with it.
    ASSERT_EQ(map_obj_get_oid(v_, src_, &want), 0);
    std::string id = pool_ + "/pool_id";
    auto identity = [&] {
        map_pool_id_t got{};
        tbs_status_t status = 0;
        EXPECT_EQ(map_get_pool_stg_id_info(v_, pool_.c_str(), &got, &status), 0);
        return text(got.pool_oid);
    };
    // Counts the names that begin with "pool_id". The identity file itself is one of them, so 1
    // means that no old or temporary file stayed beside it.
    auto leftovers = [&] {
        int n = 0;
        for (const auto &e : fs::directory_iterator(pool_))
            n += e.path().filename().string().rfind("pool_id", 0) == 0;
        return n;
    };
    fs::remove(id);
    // None: one written, no old file renamed.
    size_t renames = journal(10).size();
    ASSERT_EQ(pool_refresh_id_info(v_, src_, 0, 0), 0);
    // Writing the identity takes a single call 10, even with no old file there.
    EXPECT_EQ(journal(10).size() - renames, 1u);
    EXPECT_EQ(identity(), text(want));
    // The finished file has no write bit for anyone.
    EXPECT_EQ(mode_of(id) & 0222, 0u);
    EXPECT_EQ(leftovers(), 1);
    // The right identity: rewritten, the old one gone.
    ASSERT_EQ(pool_refresh_id_info(v_, src_, 0, 0), 0);
    EXPECT_EQ(identity(), text(want));
    EXPECT_EQ(leftovers(), 1);

    tbs_oid_t other = fresh_oid();
    // Only the pool oid differs; the replica and the VOB oid are the right ones, so the refusal
    // rests on the oid.
    std::string wrong = "poolkind=s pool_oid=" + text(other) + " replica_uuid=" + text(s_.replica) +
                        " vob_oid=" + text(s_.vob_oid) + "\n";
    // The flags work independently: fix decides whether the file is replaced and the call returns
    // 0, quiet only whether the message appears. With 0, 0 the fault is reported and the file left
    // alone; with 1, 1 it is replaced in silence.
    struct {
        int fix, quiet;
        tbs_status_t st;
        const char *message;  // null: nothing said
        bool rewritten;
    } rows[] = {
        {0, 1, 1001, nullptr, false},
        {0, 0, 1001, "Pool identity is incorrect in \"", false},
        {1, 0, 0, "Pool identity is incorrect in \"", true},
        {1, 1, 0, nullptr, true},
    };
    for (auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.fix) + " " + std::to_string(row.quiet));
        // The file may be the read-only one from an earlier refresh, and opening that for writing
        // could fail, so it is removed before the wrong one is written.
        fs::remove(id);
        std::ofstream(id) << wrong;
        std::string err = stderr_of([&] { EXPECT_EQ(pool_refresh_id_info(v_, src_, row.fix, row.quiet), row.st); });
        if (row.message) EXPECT_NE(err.find(row.message), std::string::npos) << err;
        else EXPECT_EQ(err, "");
        EXPECT_EQ(identity(), row.rewritten ? text(want) : text(other));
        EXPECT_EQ(leftovers(), 1);
    }
    // A "pool_id" that is a link is not followed: refused, both untouched.
    orvo_test::temp_dir outside{"poolid_outside_"};
    std::ofstream(outside.path() + "/id") << wrong;
    fs::remove(id);
    fs::create_symlink(outside.path() + "/id", id);
    // fix is set, so the refusal is due to the link and not to a missing permission to repair.
    stderr_of([&] { EXPECT_EQ(pool_refresh_id_info(v_, src_, 1, 1), 1001); });
    EXPECT_TRUE(fs::is_symlink(id));
    EXPECT_EQ(slurp(outside.path() + "/id"), wrong);
    EXPECT_EQ(leftovers(), 1);
    take_error_log();
}

TEST_F(PoolNamesPeer, PoolIdentityIsRefreshedThroughTheTransferServer) {
    fake_kvfs kvfs{s_.dir};
    // The locality is marked as known and as not local, so the refresh goes through the transfer
    // server although the pool is on this machine.
    v_->is_local_known = 1;
    v_->is_local = 0;
    tbs_oid_t want{};
    ASSERT_EQ(map_obj_get_oid(v_, src_, &want), 0);
    std::string id = pool_ + "/pool_id";
    std::string wrong = "poolkind=s pool_oid=" + text(fresh_oid()) + " replica_uuid=" +
                        text(s_.replica) + " vob_oid=" + text(s_.vob_oid) + "\n";
    // The status call decides the route. 1052 means no file, so one store is enough. 0 means a
    // file to retrieve and compare, and it is stored anew only with fix set. Another status, here
    // 1001, ends the refresh before any transfer, even with fix set.
    struct {
        int fstat;           // the status call's answer
        const char *before;  // "pool_id" beforehand, null: none
        int fix;
        tbs_status_t st;
        int retrieves, stores;
        bool rewritten;
    } rows[] = {
        {1052, nullptr, 0, 0, 0, 1, true},
        {0, "wrong", 0, 1001, 1, 0, false},
        {0, "wrong", 1, 0, 1, 1, true},
        {1001, "wrong", 1, 1001, 0, 0, false},
    };
    for (auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.fstat) + " " + std::to_string(row.fix));
        fs::remove(id);
        // before only says whether a file exists; its content is the wrong identity built above,
        // not the word in the row.
        if (row.before) std::ofstream(id) << wrong;
        kvfs.fstat_answer = row.fstat;
        // The counters add up over calls, so they start at zero for each row.
        kvfs.retrieves = kvfs.stores = 0;
        stderr_of([&] { EXPECT_EQ(pool_refresh_id_info(v_, src_, row.fix, 1), row.st); });
        EXPECT_EQ(kvfs.retrieves, row.retrieves);
        EXPECT_EQ(kvfs.stores, row.stores);
        if (row.rewritten) {
            map_pool_id_t got{};
            tbs_status_t status = 0;
            ASSERT_EQ(map_get_pool_stg_id_info(v_, pool_.c_str(), &got, &status), 0);
            EXPECT_EQ(text(got.pool_oid), text(want));
        } else if (row.before) {
            // A refused refresh leaves the old bytes exactly as they were.
            EXPECT_EQ(slurp(id), wrong);
        }
        // What the fake server counts as live has to be back at zero after each row, the refused
        // ones included.
        EXPECT_EQ(kvfs.live(), 0);
        // Retrieving and storing must not leave a "vobxfer" file in the temporary directory.
        for (const auto &e : fs::directory_iterator(ver__tmpdir()))
            EXPECT_NE(e.path().filename().string().rfind("vobxfer", 0), 0u) << e.path();
        int n = 0;
        for (const auto &e : fs::directory_iterator(pool_)) n += e.path().filename().string().rfind("pool_id", 0) == 0;
        // One name starting with "pool_id" is expected where a file was there before or has been
        // written, so a leftover next to it would make the count 2.
        EXPECT_EQ(n, row.before || row.rewritten ? 1 : 0);
    }
    take_error_log();
}

}  // namespace
