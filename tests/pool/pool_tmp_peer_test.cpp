// Temporary containers and their permanence on the peer's real storage:
// names, the server's unique tags, the protection sent by feature level
// and ACL enforcement, the TCP resend and the replay fallback.
#include "tests/pool/support/pool_peer.h"

#include "lib/vob/pools/pool_tmp.h"
#include "lib/vob/pools/utl_mgrs.h"

namespace {

// Adds the step most tests here begin with, a real temporary container on the peer's storage, to
// the storage-pool fixture.
class PoolTmpPeer : public PoolPeer {
protected:
    // Returns the name relative to the pool, hash directories included. The file on disk has mode
    // 0664 with the default argument, since creation adds the owner and group write bits.
    std::string tmp(const tbs_oid_t &oid, uint32_t mode = 0444) {
        tbs_fstat_full_t r = record(mode);
        char buf[1024];
        EXPECT_EQ(pool_create_tmp_source_container_full(v_, src_, &oid, &r, sizeof buf, buf), 0);
        return buf;
    }
    // The client's process id is part of each temporary name, and the client is this test process.
    std::string pid() const { return std::to_string(getpid()); }
};

TEST_F(PoolTmpPeer, TemporaryNamesCountToZeroAfter65535AndGetTheServersTag) {
    tbs_oid_t oid = fresh_oid();
    char buf[1024];
    // The counter is advanced before it is used: set to 65534, the next names carry 65535, then 0,
    // then 1.
    pool_tmp_set_counter(65534);
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(pool_gen_tmp_container_pname(v_, src_, &oid, buf, sizeof buf), 0);
        names.push_back(buf);
    }
    // The hash directory depends on the oid, so it is cut from the first name and reused for the
    // expected ones.
    std::string dir = names[0].substr(0, names[0].rfind('/') + 1);
    // Asking for a name is enough to have its directories made on the server.
    EXPECT_TRUE(fs::is_directory(pool_ + "/" + dir)) << dir;
    const char *counters[] = {"65535", "0", "1"};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(names[size_t(i)], dir + "tmp_" + pid() + "." + counters[i]);
    // One oid twice: two counters; a name that exists anyway: ".1".
    std::string a = tmp(oid), b = tmp(oid);
    EXPECT_EQ(a, dir + "tmp_" + pid() + ".2");
    EXPECT_EQ(b, dir + "tmp_" + pid() + ".3");
    // Occupies the name that the counter will give next, as another process might have left it.
    // The client's name stays .4 and the server adds .1 to it.
    std::ofstream(pool_ + "/" + dir + "tmp_" + pid() + ".4") << "taken";
    EXPECT_EQ(tmp(oid), dir + "tmp_" + pid() + ".4.1");
    EXPECT_EQ(mode_of(pool_ + "/" + a), 0664u);
    std::vector<std::string> calls = journal(28);
    // The last creation is the container itself, any directory requests coming before it. It
    // always has to ask for a unique name, or the taken .4 would have been an error.
    EXPECT_NE(calls.back().find("unique=1"), std::string::npos) << calls.back();
}

TEST_F(PoolTmpPeer, SourceContainersAreNamedForTheirManagerAndLoseTheirWriteBits) {
    struct {
        int flevel, enforcement;
        const char *apply;
    } rows[] = {{7, 2, "apply=0 acl=0"}, {8, 0, "apply=0 acl=0"}};
    // Each row lacks one of the two conditions for sending a protection: level 7 with enforcement,
    // then level 8 without it. Both must send apply=0 acl=0; the tests with level 8 and
    // enforcement 2 show the other case.
    for (auto &row : rows) {
        SCOPED_TRACE(row.flevel);
        v_->feature_level = row.flevel;
        v_->acl_enforcement = row.enforcement;
        tbs_oid_t oid = fresh_oid();
        std::string t = tmp(oid);
        // Creation leaves write permission on the temporary file so that it can be filled. Making
        // it permanent takes that away, 0664 becoming 0444.
        std::ofstream(pool_ + "/" + t) << "data";
        tbs_fstat_db_t f{};
        f.words[0] = 1;
        f.words[1] = 0664;
        char buf[1024];
        ASSERT_EQ(pool_make_source_container_permanent(v_, src_, &oid, &oid, 0, &f, "whole_copy",
                                                       t.c_str(), sizeof buf, buf), 0);
        char dense[64];
        tbs_oid_to_dstr(&oid, dense);
        // The permanent container stays in the temporary one's directory, and its name is built
        // from the manager's id and the oid in dense form.
        std::string want = t.substr(0, t.rfind('/') + 1) + utl_mgr_to_mgrid("whole_copy", 0) + "-" + dense + "-";
        EXPECT_EQ(std::string(buf).rfind(want, 0), 0u) << buf;
        // The last two characters are not known in advance, so only their number is checked.
        EXPECT_EQ(std::strlen(buf), want.size() + 2) << buf;
        EXPECT_EQ(mode_of(pool_ + "/" + buf), 0444u);
        EXPECT_FALSE(fs::exists(pool_ + "/" + t));
        std::vector<std::string> calls = journal();
        EXPECT_NE(calls.back().find(row.apply), std::string::npos) << calls.back();
        EXPECT_NE(calls.back().find("unique=1"), std::string::npos) << calls.back();
    }
    // A manager without an id: the internal error, nothing asked.
    size_t before = journal().size();
    char buf[1024];
    tbs_fstat_db_t f{};
    tbs_oid_t oid = fresh_oid();
    // Empties the log first, so that the text found afterwards can only come from this call.
    take_error_log();
    stderr_of([&] {
        EXPECT_EQ(pool_make_source_container_permanent(v_, src_, &oid, &oid, 0, &f, "", "a/tmp_1.1",
                                                       sizeof buf, buf), 1001);
    });
    std::string log = take_error_log();
    EXPECT_NE(log.find("Unexpected error."), std::string::npos) << log;
    EXPECT_EQ(journal().size(), before);
}

// Two ways to meet a taken name. A derived container may be given another name, so a tag is added
// and the call succeeds. A cleartext name must be exactly the one asked for, so the call returns
// 1067, prints nothing and leaves the temporary container for the caller.
TEST_F(PoolTmpPeer, ATakenDerivedNameGetsATagATakenCleartextNameIs1067Silently) {
    v_->feature_level = 7;
    tbs_oid_t oid = fresh_oid();
    char dense[64];
    tbs_oid_to_dstr(&oid, dense);
    std::string t1 = tmp(oid), t2 = tmp(oid);
    std::string dir = t1.substr(0, t1.rfind('/') + 1);
    // Takes the plain derived name, the oid in dense form with nothing behind it, before the call
    // can use it.
    std::ofstream(pool_ + "/" + dir + dense) << "taken";
    char buf[1024];
    uint64_t size = 9;
    tbs_timeval_t when{};
    ASSERT_EQ(pool_make_derived_container_permanent(v_, src_, &oid, t1.c_str(), sizeof buf, buf, &size, &when), 0);
    EXPECT_EQ(std::string(buf).rfind(dir + dense + "-", 0), 0u) << buf;
    // No data was written to t1, so its size is 0; the 9 set before shows that the value was
    // really stored.
    EXPECT_EQ(size, 0u);
    EXPECT_GT(when.tv_sec, 0);
    std::string perm = dir + dense;
    std::string err = stderr_of([&] {
        EXPECT_EQ(pool_make_cltxt_container_permanent(v_, src_, &oid, t2.c_str(), perm.c_str()), 1067);
    });
    EXPECT_EQ(err, "");
    EXPECT_TRUE(fs::exists(pool_ + "/" + t2));
    // Another failure is named.
    cmd("answer 37 1001");
    cmd("answer 36 1001");
    err = stderr_of([&] {
        EXPECT_EQ(pool_make_cltxt_container_permanent(v_, src_, &oid, t2.c_str(), (perm + ".x").c_str()), 1001);
    });
    EXPECT_NE(err.find("Operation \"vobsvr_make_container_permanent\" failed"), std::string::npos) << err;
}

// The four calls are refused on the client's side while the handle has an open transaction: the
// status is 1001, the log names the function, and no request is sent. The container names
// therefore need not exist.
TEST_F(PoolTmpPeer, DerivedAndCleartextCallsRefuseInsideATransaction) {
    tbs_oid_t oid = fresh_oid();
    db_handle_t *h = nullptr;
    ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
    size_t before = journal().size();
    tbs_fstat_db_t f{};
    f.words[0] = 1;
    char buf[1024] = "x";
    // The order must match the chain of conditions below, since i picks both the call and the name
    // expected in the log.
    const char *fn[] = {"pool_create_tmp_derived_container", "pool_create_tmp_cltxt_container",
                        "pool_make_derived_container_permanent", "pool_make_cltxt_container_permanent"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(fn[i]);
        take_error_log();
        stderr_of([&] {
            tbs_status_t st = i == 0   ? pool_create_tmp_derived_container(v_, src_, &oid, &f, sizeof buf, buf)
                              : i == 1 ? pool_create_tmp_cltxt_container(v_, src_, &oid, &f, sizeof buf, buf)
                              : i == 2 ? pool_make_derived_container_permanent(v_, src_, &oid, "a/tmp_1.1", sizeof buf, buf, nullptr, nullptr)
                                       : pool_make_cltxt_container_permanent(v_, src_, &oid, "a/tmp_1.1", "a/b");
            EXPECT_EQ(st, 1001);
        });
        std::string log = take_error_log();
        EXPECT_NE(log.find(std::string("Can't perform operation \"") + fn[i] + "\" while transaction in progress"),
                  std::string::npos) << log;
    }
    // The transaction is ended before the journal is compared, so the comparison also covers the
    // end itself.
    ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    EXPECT_EQ(journal().size(), before);
}

// During replay a refused ACL does not stop the container from becoming permanent. The client sets
// it to mode 600 without an ACL through procedure 38, then makes it permanent without a
// protection, and losing the write bit turns 0600 into 0400.
TEST_F(PoolTmpPeer, ReplayTurnsAnAclTheServerRefusesIntoAnOwnerOnlyContainer) {
    v_->feature_level = 8;
    v_->acl_enforcement = 2;
    tbs_oid_t origin = fresh_oid(), oid = fresh_oid();
    vob_eacl_obj_mappable_t acl{5, acl_of(2), 0x4000};
    credutl_sid_credentials_t c{};
    tbs_fstat_full_t r = record(0444);
    credutl_init_sid_credentials(&r.owner, &r.group, 0, nullptr, &c);
    // Requests of procedure 37 are refused only when they carry an ACL, so the later one without
    // it succeeds.
    cmd("answer-acl 37 1112");
    std::string t = tmp(oid);
    std::string perm = t.substr(0, t.rfind('/') + 1) + "perm";
    char buf[1024];
    // Not replaying: the failure, the temporary container left.
    std::string err = stderr_of([&] {
        EXPECT_EQ(pool_make_container_permanent(v_, src_, t.c_str(), perm.c_str(), 0, &c, 0444, &acl,
                                                sizeof buf, buf, nullptr, nullptr), 1112);
    });
    EXPECT_NE(err.find("Operation \"vobsvr_make_container_permanent\" failed"), std::string::npos) << err;
    // The temporary container has to survive the failure, because the replay below makes the same
    // one permanent.
    EXPECT_TRUE(fs::exists(pool_ + "/" + t));
    ASSERT_EQ(map_set_replay(v_, 1, &origin), 0);
    err = stderr_of([&] {
        EXPECT_EQ(pool_make_container_permanent(v_, src_, t.c_str(), perm.c_str(), 0, &c, 0444, &acl,
                                                sizeof buf, buf, nullptr, nullptr), 0);
    });
    map_set_replay(v_, 0, nullptr);
    // No unique name was asked for, so the name returned is exactly the one passed in.
    EXPECT_STREQ(buf, perm.c_str());
    EXPECT_NE(err.find("Unable to apply ACL during oplog replay; container \"s/sdft/" + perm +
                       "\" will only be accessible to VOB owner."), std::string::npos) << err;
    EXPECT_EQ(mode_of(pool_ + "/" + perm), 0400u);
    std::vector<std::string> protects = journal(38);
    ASSERT_EQ(protects.size(), 1u);
    EXPECT_NE(protects[0].find("mode=600 acl=0"), std::string::npos) << protects[0];
    std::vector<std::string> perms = journal(37);
    // One entry is from the call before replay and two are from the replay itself: first with the
    // ACL, then without.
    ASSERT_EQ(perms.size(), 3u);
    EXPECT_NE(perms[1].find("apply=1 acl=1"), std::string::npos) << perms[1];
    EXPECT_NE(perms[2].find("apply=0 acl=0"), std::string::npos) << perms[2];
    tbs_sid_acl_free(&acl.acl);
}

// Here the protection is sent along with the request that makes the container permanent. The
// request is too large for a datagram, is sent again over TCP within the same call, and leaves v_
// without a handle.
TEST_F(PoolTmpPeer, AnAclTooLargeForADatagramIsResentOverTcpAndTheHandleDropped) {
    v_->feature_level = 8;
    v_->acl_enforcement = 2;
    tbs_oid_t oid = fresh_oid();
    vob_eacl_obj_mappable_t acl{5, acl_of(600), 0x4000};
    credutl_sid_credentials_t c{};
    tbs_fstat_full_t r = record(0444);
    credutl_init_sid_credentials(&r.owner, &r.group, 0, nullptr, &c);
    std::string t = tmp(oid);
    vobsvr_handle_t *h = nullptr;
    ASSERT_EQ(map_get_vobsvrh(v_, &h), 0);
    // The handle must begin on the datagram protocol, otherwise no resend would take place.
    ASSERT_EQ(vobsvr_get_protocol(h), 1);
    std::string perm = t.substr(0, t.rfind('/') + 1) + "big";
    char buf[1024];
    ASSERT_EQ(pool_make_container_permanent(v_, src_, t.c_str(), perm.c_str(), 0, &c, 0444, &acl,
                                            sizeof buf, buf, nullptr, nullptr), 0);
    EXPECT_EQ(mode_of(pool_ + "/" + perm), 0444u);
    std::vector<std::string> perms = journal(37);
    // The server sees the request once, so the container is not made permanent twice by the
    // resend.
    ASSERT_EQ(perms.size(), 1u);
    EXPECT_NE(perms[0].find("apply=1 acl=1"), std::string::npos) << perms[0];
    EXPECT_EQ(v_->vobsvrh, nullptr);
    tbs_sid_acl_free(&acl.acl);
}

}  // namespace
