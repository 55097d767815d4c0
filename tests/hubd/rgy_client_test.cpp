// The registry client against the stand-in registry on loopback: cursors
// and pages, hosts that stop answering, changes with stamp checks and the
// backup hosts, the lookup cache on an injected clock, timestamps.  The
// broker on 127.0.0.1 ("hostN.test") serves a registry in the test's host
// root; the one on 127.0.0.2 ("*.b.test") one of its own.
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "tests/common/temp_dir.h"
#include "tests/hubd/support/rgy_env.h"

#include "lib/hubd/client/clnt_list.h"
#include "lib/ks/ntregy.h"
#include "tests/common/fresh_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string text(const tbs_uuid_t &u) {
    char buf[TBS_UUID_STR_SIZE];
    return tbs_uuid_to_str(&u, buf);
}

// A new uuid for each use keeps entries left in the shared registry by earlier tests from
// matching.
tbs_uuid_t fresh_uuid() {
    tbs_uuid_t u;
    tbs_uuid_gen(&u);
    return u;
}

// The brokers, their registries, their call counts and the test clock live as long as the suite.
// Tests therefore compare counts with an earlier reading, and a test that changes a broker's
// behaviour has to change it back.
class RgyClient : public testing::Test {
protected:
    static void SetUpTestSuite() {
        hubd_env();
        a_ = new broker_proc;
        b_ = new broker_proc;
        other_ = new orvo_test::temp_dir("rgy_b_");
        ASSERT_TRUE(a_->start({"-r"}));
        // The second broker takes the port the first one was given, so the first must be running
        // already. The two differ in address and in host root, which keeps their registries apart.
        ASSERT_TRUE(b_->start({"-r", "-a", "127.0.0.2", "-p", std::to_string(a_->port), "-n", "other"},
                              {"ORVO_HOST_ROOT=" + other_->path()}));
        rgy_short_times();
        rgy_names_install();
        test_clock_set(1700000000);
        // Credentials for the registry hosts need no credential-mapping
        // service: the hostN.test names are this machine, and the other
        // host runs Windows.
        hubd_env().write_alt_hostnames("host1.test\nhost2.test\nhost3.test\nhost4.test\nhost5.test\n");
        ASSERT_EQ(b_->cmd("hostinfo osname Windows_NT"), "ok");
    }
    // The second broker keeps its registry in the temporary directory, so it is stopped before the
    // directory goes.
    static void TearDownTestSuite() {
        delete a_;
        delete b_;
        delete other_;
        rgy_forget_registry();
    }
    void SetUp() override {
        rgy_use_hosts("host1.test", "");
        // 100 seconds is more than the five an answer is kept and more than the 60 after which an
        // idle cache goes, so answers cached by the test before are out of date.
        test_clock_advance(100);
    }
    // A vob_object entry for a replica on the 127.0.0.1 registry.
    static tbs_uuid_t replica(const std::string &local = "/vobs/x") {
        tbs_uuid_t u = fresh_uuid();
        // rgy_add puts the entry in at the broker, past the client, and returns its id. A result
        // of 0 means that nothing was added.
        EXPECT_NE(rgy_add(*a_, RGY_DB_VOB_OBJECT, "-vob_replica=" + text(u) + ";-hostname=alpha;-local_path=" +
                                                      local + ";"),
                  0u);
        return u;
    }
    // Asks the client for one uuid and releases whatever came back, so what remains is the state
    // of the cache and the broker's call count. The array has two slots, so count must not exceed
    // 2. When found_out receives -1, the call did not set the number.
    static int find_uuid(const tbs_uuid_t &u, rgy_item_t item = RGY_ITEM_VOB_REPLICA, int count = 1,
                         int *found_out = nullptr) {
        rgy_cursor_t *cur = nullptr;
        rgy_entry_t *e[2] = {};
        int found = -1;
        tbs_status_t st = rgy_findbyuuid_entry(RGY_DB_VOB_OBJECT, "host1.test", nullptr, item, &u, &cur,
                                               count, e, &found);
        if (found_out) *found_out = found;
        rgy_delete_entry_list(e, 2);
        if (cur) rgy_close_cursor(&cur);
        return st;
    }
    static broker_proc *a_, *b_;
    static orvo_test::temp_dir *other_;
};
broker_proc *RgyClient::a_, *RgyClient::b_;
orvo_test::temp_dir *RgyClient::other_;

TEST_F(RgyClient, APageThatHoldsEveryMatchEndsWithoutAnotherCall) {
    rgy_add(*a_, RGY_DB_VIEW_TAG, "-tag=one;-region=north;");
    rgy_add(*a_, RGY_DB_VIEW_TAG, "-tag=two;-region=north;");
    rgy_add(*a_, RGY_DB_VIEW_TAG, "-tag=far;-region=south;");
    rgy_cursor_t *cur = nullptr;
    rgy_entry_t *e[5] = {};
    int found = -1;
    // Read after the entries are in, so that the difference at the end is due to the lookups
    // alone.
    unsigned calls = a_->calls(RGY_PROC_GET);
    ASSERT_EQ(rgy_get_entry(RGY_DB_VIEW_TAG, "host1.test", "north", &cur, 5, e, &found), 0);
    ASSERT_EQ(found, 2);
    ASSERT_NE(cur, nullptr);
    // Two matches fit in the page of five, so the cursor is already marked done and the next call
    // needs no answer from the broker.
    EXPECT_EQ(cur->done, 1);
    EXPECT_STREQ(cur->host, "host1.test");
    char tag[16];
    EXPECT_EQ(rgy_getstring_from_entry(e[1], RGY_ITEM_TAG, sizeof tag, tag), 0);
    EXPECT_STREQ(tag, "two");
    EXPECT_STREQ(e[0]->host, "host1.test");
    // The entries carry the same stamp as the cursor that fetched them.
    EXPECT_EQ(std::memcmp(&e[0]->dtm, &cur->dtm, sizeof cur->dtm), 0);
    rgy_delete_entry_list(e, 5);
    // 77 is a value the call would not produce, so finding it again proves that the ending call
    // leaves found alone. The null cursor is therefore the sign of the end, and found must not be
    // read then.
    found = 77;
    EXPECT_EQ(rgy_get_entry(RGY_DB_VIEW_TAG, "host1.test", "north", &cur, 5, e, &found), 0);
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(found, 77);  // the ending call reports nothing
    EXPECT_EQ(a_->calls(RGY_PROC_GET), calls + 1);

    // Pages of one: the position goes on, the last page marks the end.
    std::vector<std::string> tags;
    // The null cursor starts a new iteration. Two turns collect "one" and "two", the third returns
    // a null cursor and leaves the loop. The limit of five turns keeps an iteration that does not
    // end from hanging the test.
    for (int i = 0; i < 5; ++i) {
        rgy_entry_t *one[1] = {};
        found = 0;
        ASSERT_EQ(rgy_get_entry(RGY_DB_VIEW_TAG, nullptr, "north", &cur, 1, one, &found), 0);
        if (!cur) break;
        ASSERT_EQ(found, 1);
        const char *t = nullptr;
        rgy_getstring_from_entry_const(one[0], RGY_ITEM_TAG, &t);
        // The text is copied into the vector before the entry it was read from is deleted.
        tags.push_back(t);
        rgy_delete_entry(&one[0]);
    }
    EXPECT_EQ(tags, (std::vector<std::string>{"one", "two"}));
}

TEST_F(RgyClient, NoMatchLeavesNoCursor) {
    rgy_cursor_t *cur = nullptr;
    rgy_entry_t *e[2] = {};
    int found = -1;
    // An iteration without a match is a success with found 0 and no cursor. The form below that
    // wants a single answer reports the same case as TBS_ST_NOT_FOUND.
    EXPECT_EQ(rgy_findbystring_entry(RGY_DB_VOB_TAG, "host1.test", nullptr, RGY_ITEM_TAG, "/none",
                                     &cur, 2, e, &found), 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(cur, nullptr);
    // Closing a null cursor is refused, which is why cleanup in these tests looks at the cursor
    // first.
    EXPECT_EQ(rgy_close_cursor(&cur), RGY_ST_INVALID);
    EXPECT_EQ(rgy_getinfo_by_string(RGY_DB_VOB_TAG, "host1.test", nullptr, RGY_ITEM_TAG, "/none", 0,
                                    nullptr, 0, nullptr, 0, nullptr), TBS_ST_NOT_FOUND);
    // A lookup at a named host needs no registry host of this host's own.
    rgy_add(*a_, RGY_DB_VOB_TAG, "-tag=/named;");
    rgy_use_hosts(nullptr, nullptr);
    EXPECT_EQ(rgy_get_entry(RGY_DB_VOB_TAG, "host1.test", nullptr, &cur, 2, e, &found), 0);
    EXPECT_EQ(found, 1);
    rgy_delete_entry_list(e, 2);
    if (cur) rgy_close_cursor(&cur);
    // The same database without a host name now fails, as there is no default host to fall back
    // on. The cursor exists in spite of the error, so a caller must close it on this path too.
    EXPECT_EQ(rgy_get_entry(RGY_DB_VOB_TAG, nullptr, nullptr, &cur, 2, e, &found), TBS_ST_ERROR);
    EXPECT_NE(cur, nullptr);  // made before the host was looked for
    rgy_close_cursor(&cur);
    // Bad arguments are refused before anything is sent.
    EXPECT_EQ(rgy_get_entry(RGY_DB_VOB_TAG, "host1.test", nullptr, &cur, 0, e, &found), RGY_ST_INVALID);
    EXPECT_EQ(rgy_get_entry(RGY_DB_VOB_TAG, "host1.test", nullptr, nullptr, 1, e, &found),
              RGY_ST_INVALID);
}

TEST_F(RgyClient, AHostThatStopsAnsweringKeepsTheCursor) {
    for (const char *t : {"p1", "p2", "p3"}) rgy_add(*a_, RGY_DB_DCT_DBS, std::string("-name=") + t + ";");
    rgy_cursor_t *cur = nullptr;
    rgy_entry_t *e[1] = {};
    int found = 0;
    ASSERT_EQ(rgy_get_entry(RGY_DB_DCT_DBS, "host1.test", nullptr, &cur, 1, e, &found), 0);
    rgy_delete_entry(&e[0]);
    // Kept from before the outage, to show that the failed call does not move the cursor.
    uint32_t position = cur->position;
    ASSERT_EQ(a_->cmd("drop all"), "ok");
    testing::internal::CaptureStderr();
    EXPECT_EQ(rgy_get_entry(RGY_DB_DCT_DBS, "host1.test", nullptr, &cur, 1, e, &found), TBS_ST_ERROR);
    std::string err = testing::internal::GetCapturedStderr();
    // Calls are let through again before the next assertion that could end the test, or the tests
    // that follow would meet a silent broker.
    ASSERT_EQ(a_->cmd("undrop all"), "ok");
    EXPECT_NE(err.find("Trouble contacting registry on host \"host1.test\": timed out trying to "
                       "communicate with Korvel remote server."),
              std::string::npos)
        << err;
    ASSERT_NE(cur, nullptr);
    EXPECT_EQ(cur->position, position);
    // The iteration goes on where it was.
    ASSERT_EQ(rgy_get_entry(RGY_DB_DCT_DBS, "host1.test", nullptr, &cur, 1, e, &found), 0);
    const char *name = nullptr;
    rgy_getstring_from_entry_const(e[0], RGY_ITEM_NAME, &name);
    EXPECT_STREQ(name, "p2");
    rgy_delete_entry(&e[0]);
    EXPECT_EQ(rgy_close_cursor(&cur), 0);
    EXPECT_EQ(cur, nullptr);
}

TEST_F(RgyClient, ALateAnswerIsATimeOutAndAnswersNothingElse) {
    rgy_add(*a_, RGY_DB_BBASE_OBJECT, "-name=late;");
    rgy_cursor_t *cur = nullptr;
    rgy_entry_t *e[1] = {};
    int found = 0;
    ASSERT_EQ(a_->cmd("delay 16 1000"), "ok");  // longer than the handle's time-out
    testing::internal::CaptureStderr();
    EXPECT_EQ(rgy_get_entry(RGY_DB_BBASE_OBJECT, "host1.test", nullptr, &cur, 1, e, &found),
              TBS_ST_ERROR);
    testing::internal::GetCapturedStderr();
    // As with a host that does not answer at all, the cursor survives the error and has to be
    // closed.
    ASSERT_NE(cur, nullptr);
    rgy_close_cursor(&cur);
    // The late replies of the first call are not taken for the next one.
    tbs_uuid_t u = replica("/vobs/late");
    char local[32];
    // The local path alone is asked for; a size of 0 with a null buffer leaves the other two out.
    // Its value belongs to this replica, so a late reply to the earlier lookup could not pass for
    // the answer.
    ASSERT_EQ(rgy_getinfo_by_uuid(RGY_DB_VOB_OBJECT, "host1.test", nullptr, RGY_ITEM_VOB_REPLICA, &u,
                                  0, nullptr, sizeof local, local, 0, nullptr, 0, nullptr), 0);
    EXPECT_STREQ(local, "/vobs/late");
}

TEST_F(RgyClient, ACursorBelongsToOneHost) {
    rgy_add(*a_, RGY_DB_SITE_CONFIG, "-name=a;");
    rgy_add(*a_, RGY_DB_SITE_CONFIG, "-name=b;");
    rgy_cursor_t *cur = nullptr;
    rgy_entry_t *e[1] = {};
    int found = 0;
    // host2.test and host3.test both lead to the first broker, so the refusal below rests on the
    // name kept in the cursor and not on the address. It happens before a call is sent, as the
    // unchanged count shows.
    ASSERT_EQ(rgy_get_entry(RGY_DB_SITE_CONFIG, "host2.test", nullptr, &cur, 1, e, &found), 0);
    rgy_delete_entry(&e[0]);
    unsigned calls = a_->calls(RGY_PROC_GET);
    EXPECT_EQ(rgy_get_entry(RGY_DB_SITE_CONFIG, "host3.test", nullptr, &cur, 1, e, &found),
              RGY_ST_INVALID);
    EXPECT_EQ(a_->calls(RGY_PROC_GET), calls);
    ASSERT_NE(cur, nullptr);
    rgy_close_cursor(&cur);
}

TEST_F(RgyClient, ChangesTryTheBackupsInOrderLookupsNever) {
    // The default host drops every call: its binding cannot be made.
    rgy_use_hosts("quiet.b.test", "dead.test;host4.test other.b.test");
    ASSERT_EQ(b_->cmd("drop all"), "ok");
    // Counting name lookups shows that dead.test, first in the list, really was tried and not
    // passed over on the way to host4.test.
    int dead_before = test_name_lookups("dead.test");
    rgy_entry_t *e = nullptr;
    testing::internal::CaptureStderr();
    ASSERT_EQ(rgy_create_entry(RGY_DB_VOB_TAG, nullptr, &e), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(e->host, "host4.test");  // the first backup that answers
    EXPECT_GT(test_name_lookups("dead.test"), dead_before);
    // rgy_create_entry makes a blank entry on the client's side with a host and a stamp. Nothing
    // has been added to the registry yet, hence the id 0.
    EXPECT_EQ(e->id, 0u);
    rgy_delete_entry(&e);

    // Lookups go to the default host only.
    unsigned calls = a_->calls(RGY_PROC_GET);
    rgy_cursor_t *cur = nullptr;
    rgy_entry_t *es[1] = {};
    int found = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(rgy_get_entry(RGY_DB_VOB_TAG, nullptr, nullptr, &cur, 1, es, &found), TBS_ST_TIMED_OUT);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(a_->calls(RGY_PROC_GET), calls);
    if (cur) rgy_close_cursor(&cur);

    // No backup left: 1001.
    rgy_use_hosts("quiet2.b.test", "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(rgy_create_entry(RGY_DB_VOB_TAG, nullptr, &e), TBS_ST_ERROR);
    testing::internal::GetCapturedStderr();
    // The failed call leaves a null entry, so there is nothing to delete.
    EXPECT_EQ(e, nullptr);
    ASSERT_EQ(b_->cmd("undrop all"), "ok");

    // A host that is not a registry server also sends the change on.
    // Its broker refuses every contact: the credential mapping for that host
    // gives up on it (two contacts), then the change's own contact fails.
    rgy_use_hosts("norgy.b.test", "host5.test");
    ASSERT_EQ(b_->cmd("status 1 1029 3"), "ok");
    ASSERT_EQ(rgy_create_entry(RGY_DB_VOB_TAG, nullptr, &e), 0);
    EXPECT_STREQ(e->host, "host5.test");
    rgy_delete_entry(&e);
}

TEST_F(RgyClient, AChangeEmptiesTheCacheOfItsDatabaseOnEveryBinding) {
    // What the registry client keeps per process (its bindings, the host's
    // alternate names, read once) must be this test's own.
    ORVO_IN_FRESH_PROCESS();
    tbs_uuid_t u = replica();
    tbs_uuid_t v = fresh_uuid();
    rgy_add(*a_, RGY_DB_VIEW_OBJECT, "-view_uuid=" + text(v) + ";");
    // From here four lookups of two uuids in two databases cost two calls, since the second round
    // is answered from the cache.
    unsigned c15 = a_->calls(RGY_PROC_FINDBYUUID);
    auto view_find = [&] {
        rgy_cursor_t *cur = nullptr;
        rgy_entry_t *e[1] = {};
        int found = 0;
        EXPECT_EQ(rgy_findbyuuid_entry(RGY_DB_VIEW_OBJECT, "host1.test", nullptr, RGY_ITEM_VIEW_UUID,
                                       &v, &cur, 1, e, &found), 0);
        EXPECT_EQ(found, 1);
        rgy_delete_entry(&e[0]);
        if (cur) rgy_close_cursor(&cur);
    };
    EXPECT_EQ(find_uuid(u), 0);
    view_find();
    EXPECT_EQ(find_uuid(u), 0);
    view_find();
    EXPECT_EQ(a_->calls(RGY_PROC_FINDBYUUID), c15 + 2);
    // A change of vob_object through the change binding of the same host.
    rgy_entry_t *e = nullptr;
    // Creating the entry is enough to empty the cache of that database, although nothing is added.
    // The next lookup of u costs a third call, while the view's answer is still served without
    // one.
    ASSERT_EQ(rgy_create_entry(RGY_DB_VOB_OBJECT, "host1.test", &e), 0);
    rgy_delete_entry(&e);
    // The host now has one binding of each of the two kinds, 0 and 1. The lookup after them shows
    // that a change made through one also empties what the other had cached.
    EXPECT_EQ(rgy_binding_count("host1.test", 0), 1);
    EXPECT_EQ(rgy_binding_count("host1.test", 1), 1);
    EXPECT_EQ(find_uuid(u), 0);
    EXPECT_EQ(a_->calls(RGY_PROC_FINDBYUUID), c15 + 3);
    view_find();  // another database keeps its answers
    EXPECT_EQ(a_->calls(RGY_PROC_FINDBYUUID), c15 + 3);
}

TEST_F(RgyClient, AReplicaIsRegisteredOnceWithTheCallersOwnCredentials) {
    // What the registry client keeps per process (its bindings, the host's
    // alternate names, read once) must be this test's own.
    ORVO_IN_FRESH_PROCESS();
    tbs_uuid_t rep = fresh_uuid(), fam = fresh_uuid();
    const char *argv[] = {"shared", "ro=1"};
    size_t before = rgy_count(*a_, RGY_DB_VOB_OBJECT);
    rgy_use_hosts("host1.test", "");
    // The null host stands for the default set just above. The two attribute strings are stored as
    // one, joined by a comma, as the check of "shared,ro=1" shows.
    ASSERT_EQ(rgy_add_vob_object(nullptr, &rep, "alpha", "/vobs/r.vbs", &fam, 2, argv), 0);
    // The change went with the process's own identity (this machine's
    // identity flavour), not as nobody.
    std::string added;
    // rfind with position 0 tests for a prefix. Later lines overwrite earlier ones, so the newest
    // report, that of the call just made, is the one examined.
    for (const std::string &l : a_->lines("reports"))
        if (l.rfind("rgy add 2 ", 0) == 0) added = l;
    EXPECT_NE(added.find(" uid="), std::string::npos) << added;
    // 4294967294 is -2 written as an unsigned number of 32 bits.
    EXPECT_EQ(added.find(" uid=4294967294"), std::string::npos) << added;
    EXPECT_NE(added.find(" uid=sid"), std::string::npos) << added;
    char host[64], local[64];
    ASSERT_EQ(rgy_getinfo_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA, &rep,
                                  sizeof host, host, sizeof local, local, 0, nullptr, 0, nullptr), 0);
    EXPECT_STREQ(host, "alpha");
    EXPECT_STREQ(local, "/vobs/r.vbs");
    tbs_uuid_t got{};
    int ambiguous = -1;
    // Besides the answer, the lookup tells whether more than one entry matched; 0 means that the
    // answer is unique.
    ASSERT_EQ(rgy_getuuid_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA, &rep,
                                  RGY_ITEM_VOB_FAMILY, &got, &ambiguous), 0);
    EXPECT_TRUE(tbs_uuid_eq(&got, &fam));
    EXPECT_EQ(ambiguous, 0);
    char attrs[64];
    ASSERT_EQ(rgy_getstring_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA, &rep,
                                    RGY_ITEM_ATTRIBUTES, sizeof attrs, attrs, &ambiguous), 0);
    EXPECT_STREQ(attrs, "shared,ro=1");

    testing::internal::CaptureStderr();
    // The replica's uuid is the key, so a second registration is refused even with other
    // attributes, and the count stays one above the start. The message names rgy_add_entry, the
    // step that failed, not the function called here.
    EXPECT_EQ(rgy_add_vob_object(nullptr, &rep, "alpha", "/vobs/r.vbs", &fam, 0, nullptr),
              RGY_ST_EXISTS);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Operation \"rgy_add_entry\" failed: "), std::string::npos) << err;
    EXPECT_EQ(rgy_count(*a_, RGY_DB_VOB_OBJECT), before + 1);

    // Removed by its key; then there is nothing left to remove.
    EXPECT_EQ(rgy_remove_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA, &rep), 0);
    EXPECT_EQ(rgy_count(*a_, RGY_DB_VOB_OBJECT), before);
    EXPECT_EQ(rgy_remove_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA, &rep),
              TBS_ST_NOT_FOUND);
}

TEST_F(RgyClient, AViewIsRegisteredWithItsOwnerAndRemovedByItsKey) {
    tbs_uuid_t v = fresh_uuid();
    ASSERT_EQ(rgy_add_view_object("host1.test", "CORP\\alice", &v, "beta", "/views/v.vws", 0, nullptr),
              0);
    // The uuid was registered in binary form and is looked up here by its text, which finds the
    // same entry.
    std::string key = text(v);
    char host[16], local[32], owner[32];
    ASSERT_EQ(rgy_getinfo_by_string(RGY_DB_VIEW_OBJECT, "host1.test", nullptr, RGY_ITEM_VIEW_UUID,
                                    key.c_str(), sizeof host, host, sizeof local, local, 0, nullptr), 0);
    EXPECT_STREQ(host, "beta");
    int ambiguous = -1;
    ASSERT_EQ(rgy_getstring_by_string(RGY_DB_VIEW_OBJECT, "host1.test", nullptr, RGY_ITEM_VIEW_UUID,
                                      key.c_str(), RGY_ITEM_OWNER, sizeof owner, owner, &ambiguous), 0);
    EXPECT_STREQ(owner, "CORP\\alice");
    EXPECT_EQ(ambiguous, 0);
    // A buffer too small for the global path the entry does not have.
    testing::internal::CaptureStderr();
    // The entry is found, but a field asked for that it lacks fails the whole call with
    // TBS_ST_NOT_FOUND and a message.
    EXPECT_EQ(rgy_getinfo_by_string(RGY_DB_VIEW_OBJECT, "host1.test", nullptr, RGY_ITEM_VIEW_UUID,
                                    key.c_str(), 0, nullptr, 0, nullptr, sizeof local, local),
              TBS_ST_NOT_FOUND);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Operation \"rgy_getstring_from_entry\" failed: "), std::string::npos) << err;
    EXPECT_EQ(rgy_remove_by_string(RGY_DB_VIEW_OBJECT, "host1.test", nullptr, RGY_ITEM_VIEW_UUID,
                                   key.c_str()), 0);
    // No field is asked for this time, so TBS_ST_NOT_FOUND can refer to nothing but the entry
    // itself.
    EXPECT_EQ(rgy_getinfo_by_string(RGY_DB_VIEW_OBJECT, "host1.test", nullptr, RGY_ITEM_VIEW_UUID,
                                    key.c_str(), 0, nullptr, 0, nullptr, 0, nullptr), TBS_ST_NOT_FOUND);
}

TEST_F(RgyClient, TheRegistryOutlivesItsBroker) {
    rgy_timestamp_t *ts = nullptr;
    // The id must be 1, so this database has to be empty on the second broker up to this point.
    // The first addition after the restart gets 2, which shows that the numbering is kept as well.
    ASSERT_EQ(rgy_add(*b_, RGY_DB_VOB_TAG, "-tag=/kept;"), 1u);
    ASSERT_EQ(rgy_create_timestamp(RGY_DB_VOB_TAG, "keep.b.test", &ts), 0);
    delete b_;
    b_ = new broker_proc;
    // The same address, port and host root as before: the new broker finds the old registry, and
    // clients find the new broker.
    ASSERT_TRUE(b_->start({"-r", "-a", "127.0.0.2", "-p", std::to_string(a_->port), "-n", "other"},
                          {"ORVO_HOST_ROOT=" + other_->path()}));
    EXPECT_EQ(b_->lines("rgy list 3"), (std::vector<std::string>{"1 -tag=/kept;"}));
    int changed = -1;
    // The cached handles still belong to the broker that was stopped, so they are dropped before
    // the next contact.
    hubd_free_cached_handles();
    test_clock_advance(100);  // the next handle contacts the new broker
    // With a null host the check goes to the host named in the timestamp. The default here is
    // host1.test, and a host that differs from the timestamp's would give RGY_ST_INVALID.
    ASSERT_EQ(rgy_check_timestamp(RGY_DB_VOB_TAG, nullptr, ts, &changed), 0);
    EXPECT_EQ(changed, 0);  // the same stamps
    EXPECT_EQ(rgy_add(*b_, RGY_DB_VOB_TAG, "-tag=/next;"), 2u);
    rgy_destroy_timestamp(&ts);
}

TEST_F(RgyClient, StaleStampsAreTriedTenTimes) {
    size_t before = rgy_count(*a_, RGY_DB_STORAGE_PATH);
    unsigned adds = a_->calls(RGY_PROC_ADD);
    tbs_uuid_t u = fresh_uuid();
    // Three additions are refused as made with a stale stamp. rgy_addinfo tries again by itself
    // and the fourth attempt succeeds: four calls, one new entry and no error for the caller.
    ASSERT_EQ(a_->cmd("status 17 1026 3"), "ok");
    EXPECT_EQ(rgy_addinfo(RGY_DB_STORAGE_PATH, "host1.test", "north", RGY_ITEM_ID, &u, "alpha",
                          "/p", "//alpha/p", nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ(a_->calls(RGY_PROC_ADD), adds + 4);
    EXPECT_EQ(rgy_count(*a_, RGY_DB_STORAGE_PATH), before + 1);

    tbs_uuid_t w = fresh_uuid();
    // Ten refusals use up the ten tries, so the call total becomes 4 + 10 = 14 and the caller gets
    // RGY_ST_MODIFIED. The arranged refusals are then used up too, and the additions below meet a
    // normal broker.
    ASSERT_EQ(a_->cmd("status 17 1026 10"), "ok");
    testing::internal::CaptureStderr();
    EXPECT_EQ(rgy_addinfo(RGY_DB_STORAGE_PATH, "host1.test", nullptr, RGY_ITEM_ID, &w, nullptr,
                          nullptr, nullptr, nullptr, 0, 0, nullptr), RGY_ST_MODIFIED);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Operation \"rgy_add_entry\" failed: registry has been modified."),
              std::string::npos) << err;
    EXPECT_EQ(a_->calls(RGY_PROC_ADD), adds + 14);
    EXPECT_EQ(rgy_count(*a_, RGY_DB_STORAGE_PATH), before + 1);

    // A real change behind the client's back: its stamp is stale.
    rgy_entry_t *e = nullptr;
    ASSERT_EQ(rgy_create_entry(RGY_DB_STORAGE_PATH, "host1.test", &e), 0);
    ASSERT_EQ(rgy_setstring_in_entry(e, RGY_ITEM_NAME, "late"), 0);
    rgy_add(*a_, RGY_DB_STORAGE_PATH, "-name=meanwhile;");
    // The entry keeps the stamp it got when it was created, and rgy_add_entry does not renew it.
    // Trying again is the work of rgy_addinfo, so whoever uses these two steps directly must start
    // over with a new entry.
    EXPECT_EQ(rgy_add_entry(RGY_DB_STORAGE_PATH, e), RGY_ST_MODIFIED);
    rgy_delete_entry(&e);
}

TEST_F(RgyClient, CachedAnswersLiveFiveSeconds) {
    tbs_uuid_t u = replica(), v = replica();
    rgy_cache_counters_t c0;
    rgy_cache_counters(&c0);
    unsigned c15 = a_->calls(RGY_PROC_FINDBYUUID);
    EXPECT_EQ(find_uuid(u), 0);
    // At an age of exactly five seconds the answer still counts. One second more and it is fetched
    // again.
    test_clock_advance(5);
    EXPECT_EQ(find_uuid(u), 0);
    EXPECT_EQ(a_->calls(RGY_PROC_FINDBYUUID), c15 + 1);
    test_clock_advance(1);
    EXPECT_EQ(find_uuid(u), 0);
    EXPECT_EQ(a_->calls(RGY_PROC_FINDBYUUID), c15 + 2);

    // Another answer filled into the same cache keeps the first one alive.
    test_clock_advance(4);
    // The answer for u is four seconds old when v is fetched, and six when u is asked for again.
    // The reply for v confirmed that the stamp had not changed, so u is served without a call and
    // the total stays at three.
    EXPECT_EQ(find_uuid(v), 0);
    test_clock_advance(2);
    EXPECT_EQ(find_uuid(u), 0);
    EXPECT_EQ(a_->calls(RGY_PROC_FINDBYUUID), c15 + 3);
    rgy_cache_counters_t c1;
    rgy_cache_counters(&c1);
    // The answer saved by the reply for v is counted in dtmsave, the expiry at six seconds in
    // timo. The two hits are the lookups at five seconds and the last one of u.
    EXPECT_EQ(c1.uuids.dtmsave, c0.uuids.dtmsave + 1);
    EXPECT_EQ(c1.uuids.timo, c0.uuids.timo + 1);
    EXPECT_EQ(c1.uuids.hits, c0.uuids.hits + 2);

    // A cache not filled for more than 60 seconds goes.
    test_clock_advance(61);
    EXPECT_EQ(find_uuid(u), 0);
    rgy_cache_counters(&c0);
    // c1 was read before the 61 seconds passed, so the difference is the one flush of the idle
    // cache.
    EXPECT_EQ(c0.idleflush, c1.idleflush + 1);
}

TEST_F(RgyClient, OnlyTheSameQuestionOfOneEntryIsAnsweredFromTheCache) {
    tbs_uuid_t u = replica();
    rgy_cache_counters_t c0, c1;
    rgy_cache_counters(&c0);
    unsigned c15 = a_->calls(RGY_PROC_FINDBYUUID);
    EXPECT_EQ(find_uuid(u), 0);
    int found = -1;
    // The cached answer has the right uuid but belongs to another item, so it must not be used:
    // the broker is asked and finds nothing. The clash is counted in itemcoll.
    EXPECT_EQ(find_uuid(u, RGY_ITEM_VIEW_UUID, 1, &found), 0);  // the same uuid, another item
    EXPECT_EQ(found, 0);
    EXPECT_EQ(a_->calls(RGY_PROC_FINDBYUUID), c15 + 2);
    rgy_cache_counters(&c1);
    EXPECT_EQ(c1.uuids.itemcoll, c0.uuids.itemcoll + 1);
    EXPECT_EQ(c1.uuids.repl, c0.uuids.repl + 1);

    // Two entries for one uuid: never stored.
    tbs_uuid_t twin = fresh_uuid();
    for (int i = 0; i < 2; ++i)
        rgy_add(*a_, RGY_DB_VOB_OBJECT, "-vob_replica=" + text(twin) + ";-hostname=h" + std::to_string(i) + ";");
    c15 = a_->calls(RGY_PROC_FINDBYUUID);
    for (int i = 0; i < 2; ++i) {
        // Both rounds go to the broker, since an answer of two entries is not kept. A count of 2
        // is the most that find_uuid has room for.
        EXPECT_EQ(find_uuid(twin, RGY_ITEM_VOB_REPLICA, 2, &found), 0);
        EXPECT_EQ(found, 2);
    }
    EXPECT_EQ(a_->calls(RGY_PROC_FINDBYUUID), c15 + 2);
    int ambiguous = 0;
    char host[8];
    // With two matches the call still succeeds and returns the value of the first, "h0". The flag
    // is the one sign that another entry exists, so a caller who needs a unique answer must look
    // at it.
    EXPECT_EQ(rgy_getstring_by_uuid(RGY_DB_VOB_OBJECT, "host1.test", nullptr, RGY_ITEM_VOB_REPLICA,
                                    &twin, RGY_ITEM_HOSTNAME, sizeof host, host, &ambiguous), 0);
    EXPECT_STREQ(host, "h0");
    EXPECT_EQ(ambiguous, 1);
    std::string s = text(twin);
    EXPECT_EQ(rgy_getstring_by_string(RGY_DB_VOB_OBJECT, "host1.test", nullptr, RGY_ITEM_VOB_REPLICA,
                                      s.c_str(), RGY_ITEM_HOSTNAME, sizeof host, host, &ambiguous), 0);
    EXPECT_EQ(ambiguous, 1);
}

TEST_F(RgyClient, TheSwitchAndABackwardClockInvalidate) {
    tbs_uuid_t u = replica();
    unsigned c15 = a_->calls(RGY_PROC_FINDBYUUID);
    EXPECT_EQ(find_uuid(u), 0);
    // The call returns the former setting: 1 here, as the cache was on, and 0 when it is switched
    // on again below. While it is off, both lookups go to the broker, which makes three calls with
    // the first.
    EXPECT_EQ(rgy_cache_action(0), 1);
    EXPECT_EQ(find_uuid(u), 0);
    EXPECT_EQ(find_uuid(u), 0);
    EXPECT_EQ(a_->calls(RGY_PROC_FINDBYUUID), c15 + 3);
    EXPECT_EQ(rgy_cache_action(1), 0);
    // At an age of one second the answer stored before the switch would still be within its five
    // seconds, so the extra call shows that the flush discarded it.
    test_clock_advance(1);
    EXPECT_EQ(find_uuid(u), 0);  // stored before the flush: not used
    EXPECT_EQ(find_uuid(u), 0);
    EXPECT_EQ(a_->calls(RGY_PROC_FINDBYUUID), c15 + 4);

    // The stored answer now lies in the future. Its age cannot be judged, so it is dropped and the
    // broker is asked again.
    test_clock_advance(-10);
    EXPECT_EQ(find_uuid(u), 0);
    EXPECT_EQ(a_->calls(RGY_PROC_FINDBYUUID), c15 + 5);
    // Going back ten seconds and on twenty leaves the clock later than it has been in this test,
    // so the tests that follow see time move forward.
    test_clock_advance(20);
}

TEST_F(RgyClient, ATimestampTellsOfAChangeOnce) {
    rgy_timestamp_t *ts = nullptr;
    ASSERT_EQ(rgy_create_timestamp(RGY_DB_REGIONS, nullptr, &ts), 0);
    EXPECT_STREQ(ts->host, "host1.test");
    int changed = -1;
    // Checking twice shows that a check without a change leaves the timestamp as it was.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(rgy_check_timestamp(RGY_DB_REGIONS, nullptr, ts, &changed), 0);
        EXPECT_EQ(changed, 0);
    }
    rgy_add(*a_, RGY_DB_REGIONS, "-name=west;");
    rgy_cache_counters_t c0, c1;
    rgy_cache_counters(&c0);
    // The check reports the change and takes the new stamp into ts, so the next check finds
    // nothing new. A caller must act on this answer when it gets it. The change also flushes
    // cached answers once, as tsflush shows.
    ASSERT_EQ(rgy_check_timestamp(RGY_DB_REGIONS, "host1.test", ts, &changed), 0);
    EXPECT_EQ(changed, 1);
    ASSERT_EQ(rgy_check_timestamp(RGY_DB_REGIONS, nullptr, ts, &changed), 0);
    EXPECT_EQ(changed, 0);
    rgy_cache_counters(&c1);
    EXPECT_EQ(c1.tsflush, c0.tsflush + 1);
    // host2.test is the same broker, but the timestamp is tied to the name it was made with.
    EXPECT_EQ(rgy_check_timestamp(RGY_DB_REGIONS, "host2.test", ts, &changed), RGY_ST_INVALID);
    // The pointer is set to null, and a second call is refused with a status instead of freeing
    // the memory twice.
    EXPECT_EQ(rgy_destroy_timestamp(&ts), 0);
    EXPECT_EQ(ts, nullptr);
    EXPECT_EQ(rgy_destroy_timestamp(&ts), RGY_ST_INVALID);
}

TEST_F(RgyClient, PatternsAttributesAndUnexpandedEntries) {
    rgy_add(*a_, RGY_DB_BBASE_TAG, "-tag=/b/alpha;-attributes=a=1, b=2,c;");
    rgy_add(*a_, RGY_DB_BBASE_TAG, "-tag=/b/beta;-attributes=b=3;");
    rgy_add(*a_, RGY_DB_BBASE_TAG, "-tag=/c/gamma;");
    // Joins the tags with blanks and then deletes the entries, so the array can be used again for
    // the next lookup.
    auto tags = [](rgy_entry_t **e, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            const char *t = nullptr;
            rgy_getstring_from_entry_const(e[i], RGY_ITEM_TAG, &t);
            s += std::string(s.empty() ? "" : " ") + t;
        }
        rgy_delete_entry_list(e, n);
        return s;
    };
    // An entry is returned when it matches either pattern. The patterns apply to the entry's whole
    // text, including the field name and the closing semicolon: the first finds the two tags under
    // /b/, the second the tag ending in gamma.
    const char *patterns[] = {"*-tag=/b/*", "*gamma;*"};
    rgy_cursor_t *cur = nullptr;
    rgy_entry_t *e[4] = {};
    int found = 0;
    ASSERT_EQ(rgy_get_pattern_entry(RGY_DB_BBASE_TAG, "host1.test", nullptr, &cur, patterns, 2, 4, e,
                                    &found), 0);
    EXPECT_EQ(tags(e, found), "/b/alpha /b/beta /c/gamma");
    rgy_close_cursor(&cur);
    // Both /b/ entries have an attribute b, with the values 2 and 3, so name and value must both
    // match. The blank before "b=2" in the stored list does not get in the way.
    ASSERT_EQ(rgy_findbyattr_entry(RGY_DB_BBASE_TAG, "host1.test", nullptr, RGY_ITEM_ATTRIBUTES, "b",
                                   "2", &cur, 4, e, &found), 0);
    EXPECT_EQ(tags(e, found), "/b/alpha");
    if (cur) rgy_close_cursor(&cur);

    // The caller provides the list here and gets the raw text and id of each entry, not parsed
    // fields. It is freed with the 4 it was allocated for, not with the number found.
    rgy_elist_t el = rgy_elist_alloc(4);
    ASSERT_EQ(rgy_get_entry_unexpanded(RGY_DB_BBASE_TAG, "host1.test", nullptr, &cur, 4, el, &found), 0);
    ASSERT_EQ(found, 3);
    EXPECT_STREQ(el[2].text, "-tag=/c/gamma;");
    EXPECT_NE(el[0].id, 0u);
    rgy_elist_free(el, 4);
    if (cur) rgy_close_cursor(&cur);

    // A broker without the pattern procedure: 1007, without a message.
    ASSERT_EQ(a_->cmd("noproc 76"), "ok");
    testing::internal::CaptureStderr();
    EXPECT_EQ(rgy_get_pattern_entry(RGY_DB_BBASE_TAG, "host1.test", nullptr, &cur, patterns, 2, 4, e,
                                    &found), TBS_ST_INCOMPAT_VERSIONS);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The procedure is switched on again, as the broker is shared with the tests that follow.
    ASSERT_EQ(a_->cmd("proc 76"), "ok");
    if (cur) rgy_close_cursor(&cur);
}

TEST_F(RgyClient, RepliesOfTheSingleEntryForm) {
    rgy_add(*a_, RGY_DB_CT_SERVERS, "-name=s1;");
    rgy_add(*a_, RGY_DB_CT_SERVERS, "-name=s2;");
    ASSERT_EQ(a_->cmd("rgy form 1"), "ok");
    rgy_cursor_t *cur = nullptr;
    rgy_entry_t *e[4] = {};
    int found = 0, total = 0;
    // Although four entries are asked for, a reply in this form holds one, so a caller must go on
    // until the cursor is null and not stop at a page that is not full.
    while (true) {
        ASSERT_EQ(rgy_get_entry(RGY_DB_CT_SERVERS, "host1.test", nullptr, &cur, 4, e, &found), 0);
        if (!cur) break;
        EXPECT_EQ(found, 1);
        total += found;
        rgy_delete_entry_list(e, 4);
    }
    EXPECT_EQ(total, 2);
    ASSERT_EQ(rgy_findbystring_entry(RGY_DB_CT_SERVERS, "host1.test", nullptr, RGY_ITEM_NAME, "none",
                                     &cur, 4, e, &found), 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(cur, nullptr);
    // Puts the broker back to the form that the other tests expect.
    ASSERT_EQ(a_->cmd("rgy form 3"), "ok");
}

TEST_F(RgyClient, StringsPastTheirBoundsFailTheCall) {
    hubd_handle_t *h = nullptr;
    ASSERT_EQ(hubd_get_handle("host1.test", &h), 0);
    rgy_dtm_t dtm{};
    // The calls below carry the database's stamp, so it is fetched first. They go straight through
    // the handle, past the client's cursors and cache, to test the bounds of the messages
    // themselves.
    ASSERT_EQ(hubd_rgy_get_id(h, RGY_DB_DOMAINS, RGY_FORM, &dtm), 0);
    // The longest strings that pass are 32 characters for the region and 31 for the item. One
    // character more and the call fails, which shows as TBS_ST_TIMED_OUT and not as a status about
    // the length.
    struct row {
        std::string region, item;
        tbs_status_t want;
    } rows[] = {
        {std::string(32, 'r'), "-name", 0},
        {std::string(33, 'r'), "-name", TBS_ST_TIMED_OUT},
        {"", std::string(31, 'i'), 0},
        {"", std::string(32, 'i'), TBS_ST_TIMED_OUT},
    };
    for (const row &r : rows) {
        uint32_t pos = 0;
        int32_t found = 0;
        rgy_elist_t el = rgy_elist_alloc(1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(hubd_rgy_findbystring_entry(h, RGY_DB_DOMAINS, RGY_FORM, r.region.c_str(),
                                              r.item.c_str(), "v", &dtm, &pos, 1, el, &found), r.want)
            << r.region.size() << " " << r.item.size();
        testing::internal::GetCapturedStderr();
        rgy_elist_free(el, 1);
    }
    // "-name=" and the semicolon take 7 characters, and 4088 letters bring the text to 4095, the
    // longest that passes. The letter inserted afterwards makes it 4096.
    std::string text = "-name=" + std::string(4095 - 7, 'x') + ";";
    ASSERT_EQ(text.size(), 4095u);
    EXPECT_EQ(hubd_rgy_add_entry(h, RGY_DB_DOMAINS, RGY_FORM, &dtm, text.c_str()), 0);
    text.insert(0, "x");
    testing::internal::CaptureStderr();
    EXPECT_EQ(hubd_rgy_add_entry(h, RGY_DB_DOMAINS, RGY_FORM, &dtm, text.c_str()), TBS_ST_TIMED_OUT);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("hubd_rgy_add_entry call failed"), std::string::npos) << err;
    // The bound for the backup list is 512 characters; 513 already fail.
    EXPECT_EQ(hubd_rgy_set_backup(h, RGY_FORM, std::string(512, 'b').c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(hubd_rgy_set_backup(h, RGY_FORM, std::string(513, 'b').c_str()), TBS_ST_TIMED_OUT);
    testing::internal::GetCapturedStderr();
    hubd_free_handle(h);

    // Through the client: message 29 and 1001.
    rgy_cursor_t *cur = nullptr;
    rgy_entry_t *e[1] = {};
    int found = 0;
    testing::internal::CaptureStderr();
    // The same region of 33 letters, now through the client: the failure of the call below becomes
    // TBS_ST_ERROR with a message that names the host, and again the cursor is left for the caller
    // to close.
    EXPECT_EQ(rgy_get_entry(RGY_DB_DOMAINS, "host1.test", std::string(33, 'r').c_str(), &cur, 1, e,
                            &found), TBS_ST_ERROR);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Trouble contacting registry on host \"host1.test\""), std::string::npos) << err;
    ASSERT_NE(cur, nullptr);
    rgy_close_cursor(&cur);
}

TEST_F(RgyClient, ThisHostsDescriptionNamesItsRegistry) {
    ntregy_set_param(NTREGY_REGION, "north", nullptr);
    clnt_hostinfo_t info{};
    ASSERT_EQ(clnt_list_get_local_hostinfo(&info), 0);
    EXPECT_STREQ(info.registry_host, "host1.test");
    EXPECT_STREQ(info.region, "north");
    // The caller owns this string. It must be released before the structure is filled a second
    // time, since the second call overwrites the pointer.
    std::free(info.registry_host);
    rgy_use_hosts(nullptr, nullptr);
    ASSERT_EQ(clnt_list_get_local_hostinfo(&info), 0);
    EXPECT_EQ(info.registry_host, nullptr);
    // Without a registry host the region comes back null as well, so a reader of the structure
    // must expect both pointers to be empty even when the call succeeds.
    EXPECT_EQ(info.region, nullptr);
}

}  // namespace
