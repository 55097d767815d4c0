// xferd's decisions apart from the network: the contact answers, the
// pathname and store rules, the configuration's order and limits, the
// view uuid file and the exported handle entries.
#include "lib/kvfs/server/kvfs_svr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "lib/ks/ntregy.h"
#include "tests/common/temp_dir.h"

namespace {

// Calls the functions of kvfs_svr.h directly, with no network in between. The contact and
// configuration tests are tables: each row fills a fresh kvfs_svr_state_t, makes one call and
// compares what came out, so no state passes from row to row. Registry parameters do outlive a
// row, so the KvfsSvrConf fixture deletes the three it uses before and after each test, and the
// table loops repeat that for each row. The static root below is built by the first SetUp that
// asks for it and shared by the later ones.
orvo_test::host_root &root() {
    static orvo_test::host_root r("kvfs_svr_");
    return r;
}

TEST(KvfsSvrContact, AnswersByUuidVersionKindAndSharing) {
    tbs_uuid_t served{}, other{};
    served.time_low = 1;
    other.time_low = 2;
    // The last rows fix which refusal wins when two apply. A disabled server asked with version 2
    // answers 1002, not 1007, so disabled goes before the version; a disabled VOB server asked for
    // another uuid answers 1017, so the uuid goes before disabled. The uuid refusal depends on the
    // kind: 1017 for a VOB, 1018 for a view.
    struct row {
        int kind;
        bool unshared, disabled;
        uint32_t version;
        bool same;
        int32_t status;
        uint32_t sharing;
    } rows[] = {
        {KVFS_STG_VOB, false, false, 3, true, 0, 1},
        {KVFS_STG_VOB, true, false, 3, true, 0, 3},
        {KVFS_STG_VOB, false, false, 2, true, 1007, 1},
        {KVFS_STG_VOB, false, false, 3, false, 1017, 1},
        {KVFS_STG_VIEW, false, false, 3, false, 1018, 1},
        {KVFS_STG_VIEW, false, false, 3, true, 0, 1},
        {KVFS_STG_VOB, false, true, 3, true, 1002, 1},
        {KVFS_STG_VOB, false, true, 2, true, 1002, 1},
        {KVFS_STG_VOB, false, true, 3, false, 1017, 1},
    };
    for (const row &r : rows) {
        kvfs_svr_state_t s;
        s.kind = r.kind, s.unshared = r.unshared, s.disabled = r.disabled, s.uuid = served;
        // The start values differ from every expected one, so a result that kvfs_svr_contact
        // leaves unset fails the row. Version and sharing must be filled in on refusals too.
        int32_t st = -1;
        uint32_t version = 0, sharing = 0;
        kvfs_svr_contact(s, r.version, r.same ? served : other, &st, &version, &sharing);
        EXPECT_EQ(st, r.status) << r.kind << r.unshared << r.disabled << r.version << r.same;
        EXPECT_EQ(version, 3u);
        EXPECT_EQ(sharing, r.sharing);
    }
}

// The exported entries: no handle, status 0; the release leaves what it is
// given alone.
TEST(KvfsSvrExports, NoHandleAndANothingRelease) {
    // The address of dummy serves only as a non-null pointer: a null h afterwards proves that
    // kvfs_get_handle wrote it, and an unchanged h that kvfs_free_handle did not.
    int dummy = 0;
    kvfs_handle_t *h = reinterpret_cast<kvfs_handle_t *>(&dummy);
    tbs_uuid_t u{};
    EXPECT_EQ(kvfs_get_handle("host", &u, "/stg", &h), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(kvfs_get_handle(nullptr, nullptr, nullptr, nullptr), 0);
    h = reinterpret_cast<kvfs_handle_t *>(&dummy);
    kvfs_free_handle(&h);
    EXPECT_EQ(h, reinterpret_cast<kvfs_handle_t *>(&dummy));
    kvfs_free_handle(nullptr);
    EXPECT_EQ(dummy, 0);
}

TEST(KvfsSvrPaths, TheCheckAndTheStoreRule) {
    // Both separators count, and ".." is refused only as a whole component, so "x..y" passes. A
    // VOB store needs s, c or d as the complete first component with something below it: "s" and
    // "sx/y" both fail. In these rows a view takes the accepted names that have a directory part
    // and refuses the bare ones.
    struct row {
        const char *pname;
        tbs_status_t check;
        bool vob_store, view_store;
    } rows[] = {
        {"s/sdft/a/b", 0, true, true},
        {"c\\cdft\\x", 0, true, true},
        {"d/ddft/x..y", 0, true, true},
        {"../x", 1072, false, false},
        {"/etc/passwd", 1072, false, false},
        {"\\etc\\passwd", 1072, false, false},
        {"s/../../x", 1072, false, false},
        {"s\\..\\x", 1072, false, false},
        {"s/sdft/..", 1072, false, false},
        {"", 1072, false, false},
        {"db/vob_db.dbd", 0, false, true},
        {"identity.sd", 0, false, false},
        {"s", 0, false, false},
        {"sx/y", 0, false, true},
    };
    for (const row &r : rows) {
        EXPECT_EQ(kvfs_svr_check_pname(r.pname), r.check) << r.pname;
        // The store rule is asked only about names that passed the check, so the two store columns
        // of a 1072 row are never compared.
        if (r.check) continue;
        EXPECT_EQ(kvfs_svr_store_allowed(KVFS_STG_VOB, r.pname), r.vob_store) << r.pname;
        EXPECT_EQ(kvfs_svr_store_allowed(KVFS_STG_VIEW, r.pname), r.view_store) << r.pname;
    }
}

class KvfsSvrConf : public testing::Test {
protected:
    // Also called at the top of each table row, since a parameter set for one row would otherwise
    // still hold in the next. The result of the delete is ignored because the parameter is often
    // not there.
    void SetUp() override {
        root();
        for (int id : {NTREGY_DISABLE_KVFS_SERVER, NTREGY_KVFS_SERVER_MAX_CONNECTIONS,
                       NTREGY_KVFS_SERVER_DATA_TIMEOUT})
            ntregy_del_param(id, nullptr);
    }
    void TearDown() override { SetUp(); }
    // The unnamed stream is destroyed at the end of its statement, so the text is flushed and
    // closed before the path is handed out. Opening truncates, which lets each row reuse the same
    // file name.
    std::string file(const std::string &name, const std::string &text) {
        const std::string p = dir_ / name;
        std::ofstream(p) << text;
        return p;
    }
    // A failed ASSERT here leaves only this helper; the test is marked failed but runs on.
    static void param(int id, uint32_t v) { ASSERT_EQ(ntregy_set_param(id, &v, nullptr), 0u); }
    orvo_test::temp_dir dir_{"kvfs_conf_"};
};

TEST_F(KvfsSvrConf, LimitsFromTheSystemTheRegistryAndTheFiles) {
    // The lowest limit wins. With 205 descriptors the system allows 100, so 500 in the file still
    // gives 100; a parameter of 40 beats 50 in the file but loses to 7. A 0 in the file leaves 100
    // in force instead of allowing no transfers.
    struct row {
        int sys_fds;
        int param31;  // 0: none
        const char *host_text;
        int want;
    } rows[] = {
        {205, 0, "", 100},
        {-1, 0, "", 1020},
        {205, 0, "KvfsMaxConnections=5\n", 5},
        {205, 0, "KvfsMaxConnections=500\n", 100},
        {205, 0, "kvfsmaxconnections=0\n", 100},
        {205, 0, "KvfsMaxConnections = 5\n", 100},  // a blank before '=' names no key
        {205, 40, "", 40},
        {205, 40, "KvfsMaxConnections=50\n", 40},
        {205, 40, "KvfsMaxConnections=7\n", 7},
    };
    for (const row &r : rows) {
        SetUp();
        if (r.param31) param(NTREGY_KVFS_SERVER_MAX_CONNECTIONS, uint32_t(r.param31));
        kvfs_svr_state_t s;
        kvfs_svr_configure(s, file("kvfs.conf", r.host_text).c_str(), nullptr, r.sys_fds);
        EXPECT_EQ(s.max_xfers, r.want) << r.host_text << " " << r.param31;
    }
}

TEST_F(KvfsSvrConf, DisableTimeOutAndBufferInTheirOrder) {
    // Later sources override earlier ones: the registry, then kvfs.conf, then poold.conf.
    // Parameter 29 set to 1 disables, "yes" in kvfs.conf enables again, and "no" in poold.conf
    // would disable once more. An unknown word such as "maybe" changes nothing, while a time-out
    // of 0 is a real value that replaces the 480.
    struct row {
        int param29;  // -1: none
        const char *host_text, *stg_text;
        bool with_stg;  // a VOB: poold.conf read
        bool unshared;
        bool disabled;
        int64_t timeout;
        int buffer;
    } rows[] = {
        {-1, "", "", true, false, false, 480, 0},
        {1, "", "", true, false, true, 480, 0},
        {1, "KvfsServer=yes\n", "", true, false, false, 480, 0},
        {-1, "KvfsServer=yes\n", "KvfsServer=no\n", true, false, true, 480, 0},
        {-1, "KvfsServer=no\n", "KvfsServer=YES\n", true, false, false, 480, 0},
        {-1, "KvfsServer=no\n", "KvfsServer=yes\n", false, false, true, 480, 0},  // a view: no poold.conf
        {-1, "KvfsServer=maybe\n", "", true, false, false, 480, 0},
        {-1, "KvfsDataTimeout=2\n", "", true, false, false, 2, 0},
        {-1, "KvfsDataTimeout=2\n", "KvfsDataTimeout=0\n", true, false, false, 0, 0},
        {-1, "KvfsBufferSize=4096\n", "", true, false, false, 480, 0},  // shared: ignored
        {-1, "KvfsBufferSize=4096\n", "", true, true, false, 480, 4096},
    };
    for (const row &r : rows) {
        SetUp();
        if (r.param29 >= 0) param(NTREGY_DISABLE_KVFS_SERVER, uint32_t(r.param29));
        kvfs_svr_state_t s;
        // Must be set before the configure call, which takes the buffer size only for an unshared
        // server.
        s.unshared = r.unshared;
        const std::string host = file("kvfs.conf", r.host_text), stg = file("poold.conf", r.stg_text);
        // Without with_stg the file still exists on disk, but a null path is passed; the view row
        // then stays disabled despite the "yes" in poold.conf.
        kvfs_svr_configure(s, host.c_str(), r.with_stg ? stg.c_str() : nullptr, 205);
        SCOPED_TRACE(std::string(r.host_text) + "|" + r.stg_text);
        EXPECT_EQ(s.disabled, r.disabled);
        EXPECT_EQ(s.data_timeout, r.timeout);
        EXPECT_EQ(s.buffer, r.buffer);
    }
    // Parameter 32 is the time-out until a file says otherwise.
    SetUp();
    param(NTREGY_KVFS_SERVER_DATA_TIMEOUT, 9);
    kvfs_svr_state_t s;
    // Nothing creates "none", so this also shows that an absent file leaves the registry's 9
    // standing.
    kvfs_svr_configure(s, (dir_ / "none").c_str(), nullptr, 205);
    EXPECT_EQ(s.data_timeout, 9);
}

TEST(KvfsSvrView, TheUuidFileOfAViewStorageDirectory) {
    orvo_test::temp_dir d("kvfs_view_");
    tbs_uuid_t u{};
    // Three stages on one directory: no uuid file, a file that does not parse, then a good one.
    // Both failures must be reported as non-zero.
    EXPECT_NE(view_get_uuid_from_pname(d.path().c_str(), &u), 0);
    std::ofstream(d / KVFS_VIEW_UUID_FILE) << "not a uuid\n";
    EXPECT_NE(view_get_uuid_from_pname(d.path().c_str(), &u), 0);
    tbs_uuid_t want{};
    tbs_uuid_gen(&want);
    char text[TBS_UUID_STR_SIZE];
    // The line ends in CR LF, so the reader has to accept a uuid followed by a carriage return.
    std::ofstream(d / KVFS_VIEW_UUID_FILE) << tbs_uuid_to_str(&want, text) << "\r\n";
    ASSERT_EQ(view_get_uuid_from_pname(d.path().c_str(), &u), 0);
    EXPECT_EQ(std::memcmp(&u, &want, sizeof u), 0);
}

}  // namespace
