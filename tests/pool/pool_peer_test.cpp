// Containers and their protection through the storage-pool server: the
// libtirpc peer serves the VOB's own storage directory (found through the
// stand-in broker under the VOB's storage pathname, one port for UDP and
// TCP), so every request lands on real files and in the peer's journal.
#include "tests/pool/support/pool_peer.h"

namespace {

// Only the group and owner write bits are added to the caller's mode: 0444 | 0220 is 0664, and
// 0400 | 0220 is 0620 for the database form below. The backslash in the given name comes back as a
// slash, while the path sent also carries the pool's own prefix "s/sdft/".
TEST_F(PoolPeer, CreationSendsTheModeWithOwnerAndGroupWriteOnly) {
    tbs_fstat_full_t r = record(0444);
    char buf[1024];
    ASSERT_EQ(pool_create_container(v_, "ab\\c1", src_, 0, &r, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "ab/c1");
    // Read before the later creations, because the journal keeps growing through the test and one
    // entry is expected here.
    std::vector<std::string> calls = journal(28);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("path=s/sdft/ab/c1 unique=0 type=1 mode=664"), std::string::npos) << calls[0];
    EXPECT_EQ(mode_of(pool_ + "/ab/c1"), 0664u);
    // An existing name: unique asks for another, else poold's 1067.
    ASSERT_EQ(pool_create_container(v_, "ab/c1", src_, 1, &r, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "ab/c1.1");
    std::string err = stderr_of([&] { EXPECT_EQ(pool_create_container(v_, "ab/c1", src_, 0, &r, sizeof buf, buf), 1067); });
    EXPECT_NE(err.find("Operation \"vobsvr_create_container\" failed"), std::string::npos) << err;
    // A 20-character name into 16 bytes: the container is made all the same.
    ASSERT_EQ(pool_create_container(v_, "ab/0123456789abcdef", src_, 0, &r, 16, buf), 1084);
    EXPECT_TRUE(fs::exists(pool_ + "/ab/0123456789abcdef"));
    // The database form comes back unchanged.
    tbs_fstat_db_t db{};
    // The first word is the type and the second the mode, the same pair that record() puts into
    // named fields.
    db.words[0] = 1;
    db.words[1] = 0400;
    db.owner = r.owner;
    db.group = r.group;
    db.size = 77;
    // The whole structure is compared afterwards, so a mode widened in place for the request (0400
    // to 0620) would show up here.
    tbs_fstat_db_t before = db;
    ASSERT_EQ(pool_create_container_db(buf, v_, "ab/c2", src_, 0, &db, sizeof buf), 0);
    EXPECT_EQ(std::memcmp(&db, &before, sizeof db), 0);
    EXPECT_EQ(mode_of(pool_ + "/ab/c2"), 0620u);
}

TEST_F(PoolPeer, AGroupOutsideTheOwnersGroupsIsNamedOnce) {
    ORVO_NEEDS_ROOT("the VOB's group list is root's (gid 0)");
    // The peer now answers 1051 to creation, procedure 28, whatever the request holds. The two
    // rows differ only in the group, so the choice of message must be made on the client's side.
    cmd("answer 28 1051");
    struct {
        uint32_t gid;
        bool group_message;
    } rows[] = {{4242, true}, {0, false}};
    // Exactly one of the two messages is expected per row: 4242 gives the group explanation in
    // place of the general failure, 0 gives the general failure alone.
    for (auto &row : rows) {
        SCOPED_TRACE(row.gid);
        tbs_fstat_full_t r = record(0444, row.gid);
        char buf[1024];
        std::string err = stderr_of([&] { EXPECT_EQ(pool_create_container(v_, "ab/g", src_, 0, &r, sizeof buf, buf), 1051); });
        EXPECT_EQ(count_of(err, "because group"), row.group_message ? 1u : 0u) << err;
        EXPECT_EQ(count_of(err, "Operation \"vobsvr_create_container\" failed"), row.group_message ? 0u : 1u) << err;
    }
}

TEST_F(PoolPeer, SimpleRequestsAndAnEmptyNameThatIsNotChecked) {
    make("ab/old");
    make("ab/new");
    ASSERT_EQ(pool_fsync_container(v_, "ab/old", src_), 0);
    // The new mode comes from the element's stored protection, not from the file: 0664 & 07155 is
    // 0044, and | 0400 makes it 0444.
    ASSERT_EQ(pool_reprotect_container(v_, "ab/old", src_), 0);
    EXPECT_EQ(mode_of(pool_ + "/ab/old"), 0444u);
    // Starts at a value the call would not return, so the 0 below proves that the result was
    // written.
    int deferred = 9;
    ASSERT_EQ(pool_is_deferred_deletion_container(v_, src_, "ab/old", &deferred), 0);
    EXPECT_EQ(deferred, 0);
    // The first name is the one that survives: ab/new takes the place of ab/old and its own name
    // disappears.
    ASSERT_EQ(pool_replace_container(v_, src_, "ab/old", "ab/new"), 0);
    EXPECT_TRUE(fs::exists(pool_ + "/ab/old"));
    EXPECT_FALSE(fs::exists(pool_ + "/ab/new"));
    ASSERT_EQ(pool_delete_container(v_, src_, "ab/old"), 0);
    EXPECT_FALSE(fs::exists(pool_ + "/ab/old"));
    // The message names the container relative to the storage directory, with the pool in front,
    // not by the name passed in.
    std::string err = stderr_of([&] { EXPECT_EQ(pool_delete_container(v_, src_, "ab/gone"), 1002); });
    EXPECT_NE(err.find("Unable to remove \"s/sdft/ab/gone\""), std::string::npos) << err;
    // Locked: the check refuses, an empty name asks nothing.
    lock_obj(v_, src_);
    // Everything after this point must leave the journal as it is, both the empty names that
    // succeed and the real name that is refused.
    size_t before = journal().size();
    EXPECT_EQ(pool_delete_container(v_, src_, ""), 0);
    EXPECT_EQ(pool_delete_container(v_, src_, nullptr), 0);
    EXPECT_EQ(pool_replace_container(v_, src_, "", "ab/x"), 0);
    // ab/new is already gone by now, so a failure alone would prove little. The unchanged journal
    // shows that the lock check refused before any request went out.
    EXPECT_NE(pool_delete_container(v_, src_, "ab/new"), 0);
    EXPECT_EQ(journal().size(), before);
}

TEST_F(PoolPeer, HashDirectoriesAreMadeThroughTheServerAndMayExist) {
    tbs_oid_t oid{};
    char buf[1024];
    // The second round meets directories that already exist and must succeed with the same name.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(pool_gen_pname_in_pool(v_, src_, &oid, "leaf", 1, sizeof buf, buf), 0);
        EXPECT_STREQ(buf, "0/0/leaf");
    }
    EXPECT_TRUE(fs::is_directory(pool_ + "/0/0"));
    std::vector<std::string> calls = journal(28);
    // Two directory levels in each of two rounds give four requests: the client asks again for a
    // directory it has already had made.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_NE(calls[0].find("path=s/sdft/0 unique=0 type=2 mode=755"), std::string::npos) << calls[0];
    // The blank after the path ends the match, so a longer path such as s/sdft/0/0/leaf would not
    // pass for the second level.
    EXPECT_NE(calls[1].find("path=s/sdft/0/0 "), std::string::npos) << calls[1];
}

// At level 7 a full batch is sent as one procedure 38 request per container. Calls 1 to 49 only
// collect, call 50 sends all fifty and clears the caller's pointer, and call 51 has to start a new
// batch.
TEST_F(PoolPeer, FiftyDeferredContainersRunOnTheFiftiethCall) {
    v_->feature_level = 7;
    pool_protect_batch_t *batch = nullptr;
    for (int i = 0; i < 51; ++i) {
        std::string name = make("b/c" + std::to_string(i));
        ASSERT_EQ(pool_fix_container_protection_defer(v_, src_, elem(0), nullptr, name.c_str(), &batch), 0);
        if (i < 49) {
            ASSERT_NE(batch, nullptr);
            // The count includes the container just added: i is 0 on the first call and the count
            // is 1.
            EXPECT_EQ(batch->count, i + 1);
            // A deferred container must cause no request at all while the batch is filling.
            EXPECT_TRUE(journal(38).empty());
        } else if (i == 49) {
            EXPECT_EQ(batch, nullptr);
            EXPECT_EQ(journal(38).size(), 50u);
            EXPECT_EQ(mode_of(pool_ + "/b/c0"), 0444u);
        }
    }
    // The 51st container sits alone in a fresh batch, which shows that the pointer cleared by the
    // run can be passed straight in again.
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->count, 1);
    // Abort drops the pending work and clears the pointer without protecting anything, so b/c50
    // keeps the 0666 that make() gave it.
    EXPECT_EQ(pool_fix_container_protection_abort(&batch), 0);
    EXPECT_EQ(batch, nullptr);
    EXPECT_EQ(mode_of(pool_ + "/b/c50"), 0666u);
}

// Elements 0 and 1 have the same owner, group and mode, and that is what lets containers from two
// pools share a batch. At level 8 the batch goes out as one procedure 41 request with count=2.
TEST_F(PoolPeer, OneBatchSpansPoolsOfOneProtection) {
    v_->feature_level = 8;
    std::string a = make("x/c0");
    // make() writes only into the first pool, so the file in s2 is set up by hand with the same
    // 0666 start.
    fs::create_directories(s_.dir + "/s/s2/x");
    std::ofstream(s_.dir + "/s/s2/x/c1") << "data";
    chmod((s_.dir + "/s/s2/x/c1").c_str(), 0666);
    pool_protect_batch_t *batch = nullptr;
    ASSERT_EQ(pool_fix_container_protection_defer(v_, src_, elem(0), nullptr, a.c_str(), &batch), 0);
    ASSERT_EQ(pool_fix_container_protection_defer(v_, other_, elem(1), nullptr, "x/c1", &batch), 0);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->count, 2);
    ASSERT_EQ(pool_fix_container_protection_execute(&batch), 0);
    std::vector<std::string> calls = journal(41);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("count=2 mode=444"), std::string::npos) << calls[0];
    EXPECT_EQ(mode_of(pool_ + "/x/c0"), 0444u);
    EXPECT_EQ(mode_of(s_.dir + "/s/s2/x/c1"), 0444u);
}

// A change of mode flushes what is pending. The status returned by the second call therefore
// belongs to the first container, while the second is queued all the same and still needs an
// execute or abort.
TEST_F(PoolPeer, AnotherModeRunsThePendingBatchFirstAndReturnsItsStatus) {
    v_->feature_level = 7;
    pool_protect_batch_t *batch = nullptr;
    // The first name is built like a source container's: a manager part, 32 digits of oid and a
    // short tag. The oid in the problem log is taken from this name.
    std::string a = make("m/mgr-" + std::string(32, 'a') + "-x1"), b = make("m/two");
    // The failure is tied to paths with "mgr-" in them, so m/two can still succeed when it is run
    // later.
    cmd("answer-path 38 1051 mgr-");
    std::string err;
    ASSERT_EQ(pool_fix_container_protection_defer(v_, src_, elem(0), nullptr, a.c_str(), &batch), 0);
    err = stderr_of([&] {
        EXPECT_EQ(pool_fix_container_protection_defer(v_, src_, elem(2), nullptr, b.c_str(), &batch), 1051);
    });
    EXPECT_NE(err.find("Unable to change permissions of \"s/sdft/" + a + "\""), std::string::npos) << err;
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->count, 1);
    // The batch keeps the element's mode before masking. 0664 and 0644 both end as 0444 on disk,
    // yet they count as different modes here and split the batch.
    EXPECT_EQ(batch->mode, 0644u);
    ASSERT_EQ(pool_fix_container_protection_execute(&batch), 0);
    EXPECT_EQ(batch, nullptr);
    EXPECT_EQ(mode_of(pool_ + "/" + b), 0444u);
    // The failed container's oid is in the problem log.
    std::ifstream in(pool_problem_log_pname());
    std::string log((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(log.find("Problematic element oid: " + std::string(32, 'a')), std::string::npos) << log;
}

// The list request needs both level 8 and more than one container; otherwise there is one
// procedure 38 request each. A failure never stops the rest: the remaining containers are still
// protected. One failure returns its own status, while the different failures 1051 and 1063
// together return 1001.
TEST_F(PoolPeer, ArraysUseListModeFromTwoContainersAtLevelEight) {
    struct {
        const char *what;
        int level, count;
        std::vector<std::string> failing;  // path rule text, status
        tbs_status_t want;
        size_t list_calls, single_calls;
    } rows[] = {
        {"one at level 8", 8, 1, {}, 0, 0, 1},
        {"three at level 7", 7, 3, {}, 0, 0, 3},
        {"three at level 8", 8, 3, {}, 0, 1, 0},
        {"second fails 1051", 8, 3, {"1051 /c1"}, 1051, 2, 0},
        {"1051 and 1063", 8, 3, {"1051 /c0", "1063 /c2"}, 1001, 2, 0},
        {"single: second fails 1051", 7, 3, {"1051 /c1"}, 1051, 0, 3},
    };
    int round = 0;
    for (auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Clears the journal and the answer rules of the previous row. Without it the call counts
        // would add up, and the rule for /c0 would still fail a container in the last row.
        cmd("reset");
        v_->feature_level = row.level;
        std::vector<std::string> names;
        std::vector<char *> ptrs;
        std::vector<tbs_dbid_t> pools(size_t(row.count), src_);
        for (int i = 0; i < row.count; ++i)
            names.push_back(make("r" + std::to_string(round) + "/c" + std::to_string(i)));
        // The pointers are taken only once all names are in place, since a growing vector may move
        // its strings and leave earlier pointers dangling.
        for (std::string &n : names) ptrs.push_back(n.data());
        for (const std::string &f : row.failing) {
            // The rule is set for the list and the single procedure alike, so a row fails the same
            // container whichever way it is sent.
            cmd("answer-path 41 " + f);
            cmd("answer-path 38 " + f);
        }
        stg_area_t *area = stg_create_area(4096);
        credutl_sid_credentials_t creds{};
        creds.user = credutl_sid_unix(0, CREDUTL_SID_UNIX_UID);
        creds.group = credutl_sid_unix(0, CREDUTL_SID_UNIX_GID);
        std::string err = stderr_of([&] {
            EXPECT_EQ(pool_fix_container_protection_array(&creds, nullptr, v_, area, row.count, pools.data(),
                                                          0664, 0, row.level, ptrs.data()),
                      row.want);
        });
        stg_delete_area(&area);
        // One failing container costs a second list request, which is why the failing level 8 rows
        // expect 2 where the clean one expects 1.
        EXPECT_EQ(journal(41).size(), row.list_calls);
        EXPECT_EQ(journal(38).size(), row.single_calls);
        for (int i = 0; i < row.count; ++i) {
            bool fails = false;
            // The text after the blank is the path part of the rule: "1051 /c1" gives "/c1", which
            // is found in "/r3/c1". Such a container must keep 0666 while its neighbours become
            // 0444.
            for (const std::string &f : row.failing)
                fails |= ("/" + names[size_t(i)]).find(f.substr(f.find(' ') + 1)) != std::string::npos;
            EXPECT_EQ(mode_of(pool_ + "/" + names[size_t(i)]), fails ? 0666u : 0444u) << names[size_t(i)];
        }
        EXPECT_EQ(count_of(err, "Unable to change permissions"), row.failing.size()) << err;
        // A switched handle is dropped after the array.
        if (row.list_calls) {
            EXPECT_EQ(v_->vobsvrh, nullptr);
        }
        ++round;
    }
}

// The missing procedure is found out by trying it: one procedure 41 request is turned away, then
// each of the three containers gets its own procedure 38 request, and the caller sees plain
// success.
TEST_F(PoolPeer, WithoutTheListProcedureSingleModeTakesOver) {
    v_->feature_level = 8;
    cmd("lack 41");
    std::vector<std::string> names = {make("l/c0"), make("l/c1"), make("l/c2")};
    std::vector<char *> ptrs;
    for (std::string &n : names) ptrs.push_back(n.data());
    std::vector<tbs_dbid_t> pools(3, src_);
    stg_area_t *area = stg_create_area(4096);
    credutl_sid_credentials_t creds{};
    EXPECT_EQ(pool_fix_container_protection_array(&creds, nullptr, v_, area, 3, pools.data(), 0600, 0, 8, ptrs.data()), 0);
    stg_delete_area(&area);
    std::vector<std::string> j;
    // Taken from the whole journal rather than from two filtered ones, because the order of the
    // two procedures is part of what is checked.
    for (const std::string &l : journal())
        if (l.rfind("proc=41 ", 0) == 0 || l.rfind("proc=38 ", 0) == 0) j.push_back(l);
    ASSERT_EQ(j.size(), 4u) << peer_.command("journal");
    EXPECT_NE(j[0].find("proc=41 unavailable"), std::string::npos) << j[0];
    for (int i = 1; i < 4; ++i) EXPECT_EQ(j[size_t(i)].rfind("proc=38 ", 0), 0u) << j[size_t(i)];
    // The mode passed in was 0600: & 07155 leaves nothing, and | 0400 gives 0400.
    EXPECT_EQ(mode_of(pool_ + "/l/c2"), 0400u);
}

TEST_F(PoolPeer, ReplayLeavesAnAclTheServerCannotApplyToTheOwner) {
    v_->feature_level = 8;
    v_->acl_enforcement = 2;
    tbs_oid_t origin = fresh_oid();
    std::string name = make("p/c0");
    vob_eacl_obj_mappable_t acl{5, acl_of(2), 0x4000};
    // Only requests that carry an ACL are refused, so a second attempt without one can get
    // through.
    cmd("answer-acl 38 1112");
    // Not replaying: the failure.
    std::string err = stderr_of([&] { EXPECT_EQ(pool_fix_container_protection(v_, src_, elem(0), &acl, name.c_str()), 1112); });
    EXPECT_NE(err.find("Unable to change protection on container"), std::string::npos) << err;
    // Outside replay the failure must leave the container's protection as it was.
    EXPECT_EQ(mode_of(pool_ + "/" + name), 0666u);
    ASSERT_EQ(map_set_replay(v_, 1, &origin), 0);
    err = stderr_of([&] { EXPECT_EQ(pool_fix_container_protection(v_, src_, elem(0), &acl, name.c_str()), 0); });
    // Replay is switched off before the checks, so a failed assertion cannot leave the handle in
    // that state.
    map_set_replay(v_, 0, nullptr);
    EXPECT_NE(err.find("Unable to apply ACL during oplog replay; container \"s/sdft/p/c0\" will only be accessible to VOB owner."),
              std::string::npos)
        << err;
    EXPECT_EQ(mode_of(pool_ + "/" + name), 0400u);
    std::vector<std::string> calls = journal(38);
    // One request came from the plain call and two from the replay: the ACL attempt that was
    // refused, then the owner-only one without an ACL.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_NE(calls[2].find("mode=400 acl=0"), std::string::npos) << calls[2];
    tbs_sid_acl_free(&acl.acl);
}

// The large ACL makes the client switch transports within a single call. The switched handle is
// not kept, so v_ ends with none and the next request has to obtain a new one.
TEST_F(PoolPeer, AnAclTooLargeForADatagramGoesOverTcpAndTheHandleIsDroppedAfter) {
    v_->feature_level = 8;
    v_->acl_enforcement = 2;
    std::string name = make("u/c0");
    vob_eacl_obj_mappable_t acl{5, acl_of(600), 0x4000};
    vobsvr_handle_t *h = nullptr;
    ASSERT_EQ(map_get_vobsvrh(v_, &h), 0);
    // Makes sure that the call starts out on the datagram protocol; on TCP from the start there
    // would be no switch to test.
    ASSERT_EQ(vobsvr_get_protocol(h), 1);
    EXPECT_EQ(pool_fix_container_protection(v_, src_, elem(0), &acl, name.c_str()), 0);
    EXPECT_EQ(mode_of(pool_ + "/" + name), 0444u);
    std::vector<std::string> calls = journal(38);
    // A single entry means that the attempt by datagram never reached the server as a request.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("acl=1"), std::string::npos) << calls[0];
    EXPECT_EQ(v_->vobsvrh, nullptr);
    tbs_sid_acl_free(&acl.acl);
}

// The client works out the mode the container ought to have and sends it, and the server compares
// it with the file. A difference is reported through flags, not through the status, which is 0
// both times.
TEST_F(PoolPeer, CheckingSendsTheExpectedModeAndHandsBackTheReport) {
    ORVO_NEEDS_ROOT("the containers are owned by root, the elements' owner");
    v_->feature_level = 7;
    std::string name = make("k/c0");
    chmod((pool_ + "/" + name).c_str(), 0444);
    uint32_t flags = 9;
    char *report = nullptr;
    ASSERT_EQ(pool_check_container_protections(v_, src_, name.c_str(), elem(0), &flags, &report), 0);
    EXPECT_EQ(flags, 0u);
    ASSERT_NE(report, nullptr);
    EXPECT_NE(std::string(report).find("computed mode 444"), std::string::npos) << report;
    // The report belongs to the caller, who frees it after each call, also when nothing differed.
    stg_free(report);
    // 0664 & 07155 | 0400 is 0444: a 0644 file differs.
    chmod((pool_ + "/" + name).c_str(), 0644);
    ASSERT_EQ(pool_check_container_protections(v_, src_, name.c_str(), elem(0), &flags, &report), 0);
    EXPECT_EQ(flags, 2u);
    stg_free(report);
    std::vector<std::string> calls = journal(39);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].find("mode=444"), std::string::npos) << calls[0];
}

}  // namespace
