// The storage directory: identity files written and read back (contents,
// final mode, every kind of bad file), verification of a directory against
// expected identities, "pool_id" files, storage item names and the
// storage listing's kinds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/hubd/client/tests/support/hubd_env.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_stg.h"
#include "lib/vob/tests/support/vob_env.h"
#include "tests/common/temp_dir.h"

using namespace vob_test;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw characters, newlines included. A file that cannot be opened gives an
// empty string, so a missing file shows up as a failed comparison in the caller, not as an
// exception.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Replaces the content of an existing file. The temporary stream is closed at the end of the
// statement, so the text is written out before the library under test opens the file. An open
// failure is silent.
void put(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

// Gives each test its own empty storage directory below a temporary one. Tests put files into
// `dir_` directly or through the library, then compare what the library reads back.
class VobStg : public ::testing::Test {
protected:
    void SetUp() override {
        host();
        dir_ = tmp_.path() + "/stg";
        fs::create_directories(dir_);
        // The returned text is dropped, so that a later look at the log, as in the last test,
        // concerns what the test itself caused.
        take_error_log();
    }
    // Declared first and therefore destroyed last, after the hook and the path string built from
    // it.
    orvo_test::temp_dir tmp_{"vob_stg_"};
    std::string dir_;
    call_hook hook_;
};

TEST_F(VobStg, IdentityFilesHoldOneLineAndEndReadOnly) {
    const tbs_oid_t oid = fresh_oid();
    const tbs_uuid_t uuid = fresh_uuid();
    ASSERT_EQ(map_make_vob_oid_file(dir_.c_str(), &oid), 0);
    ASSERT_EQ(map_make_replica_uuid_file(dir_.c_str(), &uuid), 0);
    for (const char *leaf : {"vob_oid", "replica_uuid"}) {
        SCOPED_TRACE(leaf);
        struct stat sb {};
        ASSERT_EQ(stat((dir_ + "/" + leaf).c_str(), &sb), 0);
        // The mask removes the file type bits but keeps the set-id and sticky bits, so the mode
        // has to be exactly read-only for everyone with nothing extra set.
        EXPECT_EQ(sb.st_mode & 07777, 0444u);
    }
    // Comparing the whole content also proves that nothing precedes the identity and that one
    // newline ends it.
    EXPECT_EQ(slurp(dir_ + "/vob_oid"), text(oid) + "\n");
    EXPECT_EQ(slurp(dir_ + "/replica_uuid"), text(uuid) + "\n");
    tbs_oid_t o;
    tbs_uuid_t u;
    ASSERT_EQ(map_read_vob_oid(dir_.c_str(), 0, &o), 0);
    ASSERT_EQ(map_read_replica_uuid(dir_.c_str(), 0, &u), 0);
    EXPECT_TRUE(tbs_oid_eq(&o, &oid));
    EXPECT_TRUE(tbs_uuid_eq(&u, &uuid));
    // A directory that does not exist cannot take them.
    std::string err = stderr_of([&] { EXPECT_EQ(map_make_vob_oid_file((dir_ + "/none").c_str(), &oid), 1001); });
    // The message has to name the file that could not be made, not just report a failure.
    EXPECT_NE(err.find("vob_oid"), std::string::npos) << err;
}

// Runs both identity readers over the same bad content, first with messages and then quietly. For
// each row the status, the nulled output and the printed text are checked.
TEST_F(VobStg, BadIdentityFilesAreRefusedWithTheNullIdentity) {
    const std::string good = text(fresh_oid());
    struct row {
        const char *name;
        const char *content;  // null: no file
        // Two statuses because the readers differ on a missing file: the oid read gives 1001, the
        // replica read 1052. For bad content both give 1001.
        tbs_status_t oid_st, uuid_st;
        int msg;  // the message besides message 2 (-1: a basic-types one)
    } rows[] = {
        {"missing", nullptr, 1001, 1052, MAP_NOT_A_VOB},
        {"empty", "", 1001, 1001, -1},
        {"garbage", "not-an-id\n", 1001, 1001, MAP_BAD_VOB_FILE},
        {"token over 50 characters", "c989f3ba.fa6d11f1.be54.a7:2c:40:be:12:07c989f3ba.fa6d1\n", 1001, 1001,
         MAP_BAD_VOB_FILE},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Starts each row without identity files, so the "missing" row really has none and later
        // rows inherit nothing. The result is ignored because the files may not exist.
        for (const char *leaf : {"vob_oid", "replica_uuid"}) std::remove((dir_ + "/" + leaf).c_str());
        if (r.content) {
            put(dir_ + "/vob_oid", r.content);
            put(dir_ + "/replica_uuid", r.content);
        }
        // The outputs start as real identities. Finding the null identity afterwards proves that a
        // failed read overwrites its output instead of leaving the caller's old value there.
        tbs_oid_t o = fresh_oid();
        tbs_uuid_t u = fresh_uuid();
        std::string err = stderr_of([&] { EXPECT_EQ(map_read_vob_oid(dir_.c_str(), 0, &o), r.oid_st); });
        EXPECT_TRUE(tbs_oid_eq(&o, &TBS_OID_NULL));
        // Expected in every row, whatever the cause; the checks below look for the more specific
        // message that comes with it.
        EXPECT_NE(err.find(msg(MAP_VOB_NOT_FOUND, dir_.c_str())), std::string::npos) << err;
        if (r.msg == MAP_NOT_A_VOB) {
            EXPECT_NE(err.find(msg(MAP_NOT_A_VOB, dir_.c_str())), std::string::npos);
        }
        if (r.msg == MAP_BAD_VOB_FILE) {
            EXPECT_NE(err.find("Trouble interpreting"), std::string::npos);
        }
        // Reassigning `err` drops the oid read's text, so the message check after this sees only
        // what the replica read printed.
        err = stderr_of([&] { EXPECT_EQ(map_read_replica_uuid(dir_.c_str(), 0, &u), r.uuid_st); });
        EXPECT_TRUE(tbs_uuid_eq(&u, &TBS_UUID_NULL));
        if (r.msg == MAP_NOT_A_VOB) {
            EXPECT_NE(err.find(msg(MAP_NO_REPLICA_ID, dir_.c_str())), std::string::npos);
        }
        // Quiet reads give the same status and print nothing.
        err = stderr_of([&] {
            EXPECT_EQ(map_read_vob_oid(dir_.c_str(), 1, &o), r.oid_st);
            EXPECT_EQ(map_read_replica_uuid(dir_.c_str(), 1, &u), r.uuid_st);
        });
        EXPECT_EQ(err, "");
    }
    // A token followed by more words reads; a directory that is not there
    // gives its errno status.
    put(dir_ + "/vob_oid", "  " + good + "  and more\n");
    tbs_oid_t o;
    EXPECT_EQ(map_read_vob_oid(dir_.c_str(), 1, &o), 0);
    // The file held leading blanks and trailing words, yet the value equals the bare token: blanks
    // are skipped and the rest of the line is ignored.
    EXPECT_EQ(text(o), good);
    // Differs from the "missing" row above: there the directory exists without the file and the
    // oid read gives 1001, here the directory itself is absent and it gives 1052.
    EXPECT_EQ(map_read_vob_oid((dir_ + "/none").c_str(), 1, &o), 1052);
}

// Separates the two results of a verification: the status tells whether the check could be made,
// the verdict what it found. The verdicts seen are 0 for a match, 1 for no storage directory and 2
// for another identity.
TEST_F(VobStg, VerificationGivesItsVerdictAndTheValuesRead) {
    const tbs_oid_t oid = fresh_oid();
    const tbs_uuid_t uuid = fresh_uuid();
    ASSERT_EQ(map_make_vob_oid_file(dir_.c_str(), &oid), 0);
    ASSERT_EQ(map_make_replica_uuid_file(dir_.c_str(), &uuid), 0);
    EXPECT_EQ(map_vrfy_stg_dir(dir_.c_str()), 0);
    int verdict = -1;
    tbs_oid_t o;
    tbs_uuid_t u;
    // Null pointers for the expected identities mean nothing is compared, so any readable storage
    // directory gets verdict 0.
    ASSERT_EQ(map_vrfy_stg_path(dir_.c_str(), nullptr, nullptr, &verdict, &o, &u), 0);
    EXPECT_EQ(verdict, 0);
    ASSERT_EQ(map_vrfy_stg_path(dir_.c_str(), &oid, &uuid, &verdict, &o, &u), 0);
    EXPECT_EQ(verdict, 0);
    // Null identity values count as no expectation too. The files hold fresh identities, so a
    // literal comparison would have given verdict 2.
    ASSERT_EQ(map_vrfy_stg_path(dir_.c_str(), &TBS_OID_NULL, &TBS_UUID_NULL, &verdict, &o, &u), 0);
    EXPECT_EQ(verdict, 0);
    const tbs_oid_t other = fresh_oid();
    ASSERT_EQ(map_vrfy_stg_path(dir_.c_str(), &other, nullptr, &verdict, &o, &u), 0);
    EXPECT_EQ(verdict, 2);
    // On a mismatch the outputs carry what the files hold, not what was expected, so a caller can
    // report the identity it found.
    EXPECT_TRUE(tbs_oid_eq(&o, &oid));
    EXPECT_TRUE(tbs_uuid_eq(&u, &uuid));
    const tbs_uuid_t other_u = fresh_uuid();
    // The oid matches here and only the replica differs; one mismatch is enough for verdict 2.
    ASSERT_EQ(map_vrfy_stg_path(dir_.c_str(), &oid, &other_u, &verdict, &o, &u), 0);
    EXPECT_EQ(verdict, 2);
    // Not a storage directory: verdict 1, status 0, null values.
    const std::string plain = tmp_.path() + "/plain";
    fs::create_directories(plain);
    // An existing directory without identity files and a path that does not exist give the same
    // status, 1002.
    EXPECT_EQ(map_vrfy_stg_dir(plain.c_str()), 1002);
    EXPECT_EQ(map_vrfy_stg_dir((plain + "/none").c_str()), 1002);
    ASSERT_EQ(map_vrfy_stg_path(plain.c_str(), &oid, nullptr, &verdict, &o, &u), 0);
    EXPECT_EQ(verdict, 1);
    // `o` still held the real oid from the previous call, so this shows that verdict 1 clears the
    // output.
    EXPECT_TRUE(tbs_oid_eq(&o, &TBS_OID_NULL));
    // A storage directory without replica identity: the read's failure.
    std::remove((dir_ + "/replica_uuid").c_str());
    // `vob_oid` is still present, so the directory counts as a storage directory. The failure is
    // therefore a status, 1052, and not verdict 1 with status 0.
    stderr_of([&] { EXPECT_EQ(map_vrfy_stg_path(dir_.c_str(), nullptr, nullptr, &verdict, &o, &u), 1052); });
}

// Feeds one "pool_id" text per row to the reader. A good row must give its kind and all three
// identities silently; a bad one must give a message naming the file and a record of zeros.
TEST_F(VobStg, PoolIdFilesAreReadOrRefusedWithTheirMessage) {
    const std::string a = text(fresh_oid()), b = text(fresh_uuid()), c = text(fresh_oid());
    // Begins with a blank so that it can follow the kind letter directly, as in "poolkind=s" +
    // tail. The newline is its last character, which one row cuts off.
    const std::string tail = " pool_oid=" + a + " replica_uuid=" + b + " vob_oid=" + c + "\n";
    struct row {
        const char *name;
        std::string content;
        tbs_status_t result;
        // Also selects the checks: -1 expects silence and filled identities. For MAP_POOL_ID_READ
        // the `result` column is not compared, only a nonzero return is required.
        int msg;  // -1: none
        int kind;
    } rows[] = {
        {"source pool after comments", "# made by hand\n#\npoolkind=s" + tail, 0, -1, 1},
        {"derived-object pool", "poolkind=d" + tail, 0, -1, 2},
        {"cleartext pool without newline", "poolkind=c" + tail.substr(0, tail.size() - 1), 0, -1, 3},
        {"comments only", "# one\n# two\n", 1001, MAP_POOL_ID_EOF, 0},
        {"empty", "", 1001, MAP_POOL_ID_EOF, 0},
        {"unknown kind", "poolkind=x" + tail, 1001, MAP_POOL_ID_KIND, 0},
        {"too few fields", "poolkind=s pool_oid=" + a + "\n", 1001, MAP_POOL_ID_SHORT, 0},
        {"bad pool oid", "poolkind=s pool_oid=zz replica_uuid=" + b + " vob_oid=" + c + "\n", 1001,
         MAP_POOL_ID_OID, 0},
        {"bad replica", "poolkind=s pool_oid=" + a + " replica_uuid=zz vob_oid=" + c + "\n", 1001,
         MAP_POOL_ID_REPLICA, 0},
        {"bad vob oid", "poolkind=s pool_oid=" + a + " replica_uuid=" + b + " vob_oid=zz\n", 1001,
         MAP_POOL_ID_VOB, 0},
        {"line over 512 bytes", "#" + std::string(600, 'x') + "\npoolkind=s" + tail, 0,
         MAP_POOL_ID_READ, 0},
    };
    const std::string pool = dir_ + "/s/sdft";
    fs::create_directories(pool);
    const std::string file = pool + "/pool_id";
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        put(file, r.content);
        map_pool_id_t id;
        // Both start at values the checks would reject in most rows: `status` has to be set to 0
        // by the call, and a bad row has to change `st` from 0.
        tbs_status_t status = -1, st = 0;
        // The handle is null: reading this file takes the directory path alone.
        std::string err = stderr_of([&] { st = map_get_pool_stg_id_info(nullptr, pool.c_str(), &id, &status); });
        if (r.msg == MAP_POOL_ID_READ) {
            // The over-long line is a comment of 601 characters, which would be skipped if it were
            // short. Its length alone makes the read fail.
            EXPECT_NE(st, 0);
        } else {
            EXPECT_EQ(st, r.result);
        }
        // Stays 0 even for bad content, which is reported by the return value. A missing file,
        // tested after the loop, is the reverse: return 0 and status 1052.
        EXPECT_EQ(status, 0);
        EXPECT_EQ(id.poolkind, r.kind);
        if (r.msg == -1) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(text(id.pool_oid), a);
            EXPECT_EQ(text(id.replica_uuid), b);
            EXPECT_EQ(text(id.vob_oid), c);
        } else {
            // Only the first 12 characters of the message are compared, since the question marks
            // stand in for arguments that differ in the real text.
            EXPECT_NE(err.find(msg(r.msg, "?", "?").substr(0, 12)), std::string::npos) << err;
            EXPECT_NE(err.find(file), std::string::npos) << err;
            const map_pool_id_t zero{};
            // Compares the whole record, so identities parsed before the bad field must not remain
            // in it. In the "bad vob oid" row the kind and two identities were good.
            EXPECT_EQ(std::memcmp(&id, &zero, sizeof id), 0);
        }
    }
    // No file: result 0, status 1052, a zero record.
    std::remove(file.c_str());
    map_pool_id_t id;
    tbs_status_t status = 0;
    EXPECT_EQ(map_get_pool_stg_id_info(nullptr, pool.c_str(), &id, &status), 0);
    EXPECT_EQ(status, 1052);
    EXPECT_EQ(id.poolkind, 0);
}

// Lists the pools of one kind from two sources at once, the handle's pool maps and the directories
// below "s", then checks the remote listing and two failures.
TEST_F(VobStg, PoolStorageListsMapsAndDirectoriesWithTheirIdentity) {
    const std::string a = text(fresh_oid()), b = text(fresh_uuid()), c = text(fresh_oid());
    fs::create_directories(dir_ + "/s/sdft");
    // A pool directory without a "pool_id" file is still listed, with status 0 and a null
    // `pool_id`.
    fs::create_directories(dir_ + "/s/bare");
    // A plain file among the pool directories; the count of four below proves that it is left out.
    put(dir_ + "/s/stray_file", "x\n");
    put(dir_ + "/s/sdft/pool_id", "# pool\npoolkind=s pool_oid=" + a + " replica_uuid=" + b + " vob_oid=" + c + "\n");
    std::string remote = tmp_.path() + "/remote_pool";
    fs::create_directories(remote);
    // Set before the registration, so the answer is in place for a lookup made while the handle is
    // built.
    hook_.answer("rgy_getstring_by_uuid", 1002);
    vobinfo_t *v = nullptr;
    const tbs_uuid_t r = fresh_uuid();
    const tbs_oid_t oid = fresh_oid();
    ASSERT_EQ(map_long_register_replica(&r, &oid, nullptr, dir_.c_str(), nullptr, nullptr, 1, 1, &v), 0);
    // Pool maps as a tag's mount options give them.
    std::string missing = tmp_.path() + "/gone";
    // The three maps each test one thing: a trailing slash that the listing drops ("s/far/"
    // becomes "s/far"), a map of another kind that a listing of kind 1 leaves out, and a map whose
    // target does not exist.
    char n0[] = "s/far/", n1[] = "d/other", n2[] = "s/lost";
    char *names[] = {n0, n1, n2};
    char *pnames[] = {remote.data(), remote.data(), missing.data()};
    // The handle now points at arrays and strings on this test's stack. They must outlive each
    // listing call and be detached before the handle is unregistered.
    v->poolmap_count = 3;
    v->poolmap_names = names;
    v->poolmap_pnames = pnames;
    int n = 0;
    map_pool_stg_t *pools = nullptr;
    ASSERT_EQ(map_get_pool_stg_info(v, 1, &n, &pools), 0);
    std::map<std::string, const map_pool_stg_t *> by_name;
    // The keys are copies but the values point into `pools`, so the map's entries may be followed
    // only until the listing is freed.
    for (int i = 0; i < n; ++i) by_name[pools[i].name] = &pools[i];
    ASSERT_EQ(by_name.size(), 4u);  // s/far, s/lost, s/sdft, s/bare
    ASSERT_TRUE(by_name.count("s/far"));
    EXPECT_EQ(by_name["s/far"]->remote, 1);
    EXPECT_EQ(by_name["s/far"]->pname, remote);
    EXPECT_EQ(by_name["s/far"]->status, 0);
    EXPECT_EQ(by_name["s/far"]->pool_id, nullptr);
    ASSERT_TRUE(by_name.count("s/lost"));
    // A missing target does not fail the listing; the entry stays and carries the errno status
    // itself.
    EXPECT_EQ(by_name["s/lost"]->status, 1052);
    ASSERT_TRUE(by_name.count("s/sdft"));
    EXPECT_EQ(by_name["s/sdft"]->remote, 0);
    EXPECT_EQ(by_name["s/sdft"]->pname, dir_ + "/s/sdft");
    ASSERT_NE(by_name["s/sdft"]->pool_id, nullptr);
    EXPECT_EQ(by_name["s/sdft"]->pool_id->poolkind, 1);
    EXPECT_EQ(text(by_name["s/sdft"]->pool_id->pool_oid), a);
    ASSERT_TRUE(by_name.count("s/bare"));
    EXPECT_EQ(by_name["s/bare"]->status, 0);
    EXPECT_EQ(by_name["s/bare"]->pool_id, nullptr);
    map_free_pool_stg_info(pools, n);
    // The remote listing: every map's pathname with status 0.
    char **remotes = nullptr;
    tbs_status_t *statuses = nullptr;
    ASSERT_EQ(map_get_remotepool_stg_info(v, &remotes, &n, &statuses), 0);
    // All three maps appear, since this listing does not select by kind. It does not report the
    // lost target either: status 0 here, 1052 in the pool listing above.
    ASSERT_EQ(n, 3);
    EXPECT_EQ(remotes[2], missing);
    EXPECT_EQ(statuses[2], 0);
    map_free_strings(remotes, n);
    // The statuses are a separate allocation from the strings and are released on their own.
    stg_free(statuses);
    // A bad pool_id is the listing's failure; a missing pool-kind
    // directory gives message 64.
    put(dir_ + "/s/bare/pool_id", "poolkind=q\n");
    // One unreadable record fails the whole listing, although "s/sdft" beside it is still good.
    std::string err = stderr_of([&] { EXPECT_EQ(map_get_pool_stg_info(v, 1, &n, &pools), 1001); });
    EXPECT_NE(err.find("pool id file"), std::string::npos) << err;
    // Kind 3 is the "c" directory, which this test did not create.
    err = stderr_of([&] { EXPECT_EQ(map_get_pool_stg_info(v, 3, &n, &pools), 1001); });
    EXPECT_NE(err.find("Problem reading poolkind directory"), std::string::npos) << err;
    // Takes the borrowed stack arrays out of the handle first, so that unregistering finds no pool
    // maps to deal with.
    v->poolmap_count = 0;
    v->poolmap_names = v->poolmap_pnames = nullptr;
    map_unregister_vob(&v);
}

// Asks for each item's name in three forms: below the first storage pathname, below the second
// one, and as the bare leaf.
TEST_F(VobStg, StorageItemsHaveTheirNames) {
    struct row {
        // The same numbers the storage listing gives as kinds, for instance 1 for "db" and 12 for
        // "vob_oid". Numbers 6 to 8 and 14 stand there for entries of varying name, so no fixed
        // name exists for them here.
        int item;
        const char *leaf;  // null: no name
    } rows[] = {
        {1, "db"}, {2, "db/logs"}, {3, "c"}, {5, "s"}, {12, "vob_oid"}, {13, "replica_uuid"},
        {23, "admin/vob_space"}, {27, ".hostname"}, {28, "admin/smsettings.conf"},
        {0, nullptr}, {6, nullptr}, {7, nullptr}, {8, nullptr}, {14, nullptr}, {26, nullptr}, {29, nullptr},
    };
    hook_.answer("rgy_getstring_by_uuid", 1002);
    vobinfo_t *v = nullptr;
    const tbs_uuid_t r = fresh_uuid();
    const tbs_oid_t oid = fresh_oid();
    ASSERT_EQ(map_long_register_replica(&r, &oid, nullptr, "/stg/here", "host", "/srv/stg", 1, 1, &v), 0);
    for (const row &w : rows) {
        SCOPED_TRACE(w.item);
        const char *name = nullptr;
        tbs_status_t st = 0;
        std::string err = stderr_of([&] { st = map_get_stg_item_name(v, w.item, 0, 0, &name); });
        if (w.leaf) {
            EXPECT_EQ(st, 0);
            EXPECT_EQ(std::string(name), std::string("/stg/here/") + w.leaf);
            // The fourth argument picks the pathname: 0 gives "/stg/here/db" for item 1, 1 gives
            // "/srv/stg/db". The third argument set to 1, below, leaves the directory off and
            // gives "db".
            ASSERT_EQ(map_get_stg_item_name(v, w.item, 0, 1, &name), 0);
            EXPECT_EQ(std::string(name), std::string("/srv/stg/") + w.leaf);
            ASSERT_EQ(map_get_stg_item_name(v, w.item, 1, 0, &name), 0);
            EXPECT_STREQ(name, w.leaf);
        } else {
            EXPECT_EQ(st, 1002);
            // On failure the name is an empty string and not null, so the output is still a valid
            // string.
            EXPECT_STREQ(name, "");
            EXPECT_NE(err.find(msg(MAP_NO_ITEM_NAME, w.item)), std::string::npos) << err;
        }
    }
    const char *p = nullptr;
    // Takes a pool kind, not an item number. The two numberings agree on 3 for "c" but differ
    // elsewhere: item 5 is "s", which is pool kind 1, and pool kind 4 is refused below.
    ASSERT_EQ(map_get_pool_dir_pname(v, 3, 0, &p), 0);
    EXPECT_STREQ(p, "/stg/here/c");
    // The same pointer, not just equal text: the pathname belongs to the handle's cache, indexed
    // by pool kind, and the caller must not free it.
    EXPECT_EQ(p, v->pool_dir_pnames[3]);
    // A change of the storage pathname forgets the built pathnames.
    map_set_rgy_strings(v, nullptr, "/stg/moved", nullptr, nullptr);
    ASSERT_EQ(map_get_pool_dir_pname(v, 3, 0, &p), 0);
    EXPECT_STREQ(p, "/stg/moved/c");
    stderr_of([&] { EXPECT_EQ(map_get_pool_dir_pname(v, 4, 0, &p), 1001); });
    map_unregister_vob(&v);
}

// Compares the complete listing of a small storage directory, so an entry too many fails as well
// as a wrong kind.
TEST_F(VobStg, StorageListingGivesEachEntryItsKind) {
    for (const char *d : {"db", "c/cdft", "d/ddft", "s/sdft", "admin"}) fs::create_directories(dir_ + "/" + d);
    // "dbx" and "db.conf" both get kind 14 while "db" alone is 1, and "notes" shows that an
    // unknown name is listed with kind 0 rather than left out.
    for (const char *f : {"db.conf", "dbx", "vob_oid", "replica_uuid", ".hostname", "setup_log.2", "notes"})
        put(dir_ + "/" + f, "x\n");
    hook_.answer("rgy_getstring_by_uuid", 1002);
    vobinfo_t *v = nullptr;
    const tbs_uuid_t r = fresh_uuid();
    const tbs_oid_t oid = fresh_oid();
    ASSERT_EQ(map_long_register_replica(&r, &oid, nullptr, dir_.c_str(), nullptr, nullptr, 1, 1, &v), 0);
    char **names = nullptr;
    int *kinds = nullptr;
    int n = 0;
    // The pool listing is not there yet: every pool-kind entry is a pool.
    stderr_of([&] { ASSERT_EQ(map_get_stg_info(v, &names, &n, &kinds), 0); });
    std::map<std::string, int> got;
    for (int i = 0; i < n; ++i) got[names[i]] = kinds[i];
    map_free_stg_info(names, n, kinds);
    // Fifteen entries: the seven files, the five top directories, and the one entry below each of
    // "c", "d" and "s", named with its directory in front.
    const std::map<std::string, int> want = {
        {"db", 1},         {"db.conf", 14},  {"dbx", 14},   {"vob_oid", 12}, {"replica_uuid", 13},
        {".hostname", 27}, {"setup_log.2", 21}, {"notes", 0}, {"admin", 22}, {"c", 3},
        {"d", 4},          {"s", 5},         {"c/cdft", 6}, {"d/ddft", 7},   {"s/sdft", 8},
    };
    EXPECT_EQ(got, want);
    // Without a storage pathname: an internal error and 1001; a missing
    // pool-kind directory: message 73.
    fs::remove_all(dir_ + "/d");
    // "c" and "s" are still there, but one missing pool-kind directory fails the whole listing.
    std::string err = stderr_of([&] { EXPECT_EQ(map_get_stg_info(v, &names, &n, &kinds), 1001); });
    EXPECT_NE(err.find("Unable to open directory"), std::string::npos) << err;
    map__set_string(&v->stg_pname, nullptr);
    stderr_of([&] { EXPECT_EQ(map_get_stg_info(v, &names, &n, &kinds), 1001); });
    // This failure is looked for in the error log, where the entry has to name the function that
    // met it.
    EXPECT_NE(take_error_log().find("map_get_stg_info"), std::string::npos);
    map_unregister_vob(&v);
}

}  // namespace
