// The per-VOB caches on real databases: switched off in a fresh process,
// the library-wide push/pop default, eviction of every bounded cache and
// fixed array, the oid invariant, statistics lines and the name cache's
// flush.  The call hook counts the database calls.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lib/tbs/tbs_acl.h"
#include "lib/vob/handle/map_cache.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/access/rolemap.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

// Each test gets its own storage with two label types and one registered handle, v_. The switch
// default is library-wide rather than per handle, so a test that pushes has to pop down to 0 again
// before it ends.
class VobCache : public ::testing::Test {
protected:
    void SetUp() override {
        setup();
        s_ = make_storage("cache");
        edit_db(s_, [&](db_handle_t *, db_test::vob_builder &b) {
            obj_ = b.label_type("REL1");
            obj2_ = b.label_type("REL2");
        });
        v_ = register_storage(s_);
        ASSERT_NE(v_, nullptr);
        // Messages from registering are dropped here, so that a later take_error_log() shows what
        // the test itself caused.
        take_error_log();
    }
    void TearDown() override {
        // TearDown runs even when an assertion in SetUp failed, and v_ may then still be null.
        if (v_) {
            EXPECT_EQ(map_db_close_vob(&v_), 0);
        }
    }
    // Both forms of the object read are added up, so a test does not depend on which of them a
    // getter uses.
    int reads() { return hook_.count("db_obj_get_info_quick") + hook_.count("db_obj_get_info"); }
    test_clock clock_;
    call_hook hook_;
    storage s_;
    vobinfo_t *v_ = nullptr;
    tbs_dbid_t obj_ = 0, obj2_ = 0;
};

TEST_F(VobCache, FreshProcessReadsEveryTimeButHoldsTheVobValues) {
    EXPECT_EQ(map__cache_default_on(), 0);
    EXPECT_EQ(v_->mtype_cache_on, 0);
    vob_mtype_t m = 0;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(map_obj_get_mtype(v_, obj_, &m), 0);
    EXPECT_EQ(m, 20);
    // Three gets make three reads. While off, the cache neither allocates its table nor counts a
    // probe.
    EXPECT_EQ(reads(), 3);
    EXPECT_EQ(v_->mtype_cache, nullptr);
    EXPECT_EQ(v_->mtype_cache_probes, 0);
    // Well-known slots and the VOB values are held with the caches off.
    tbs_dbid_t vob = 0;
    ASSERT_EQ(map_get_wk_obj(v_, 1, &vob), 0);
    hook_.reset();
    // The first get may have read the database; after the reset the same slot has to be answered
    // from the handle.
    ASSERT_EQ(map_get_wk_obj(v_, 1, &vob), 0);
    EXPECT_NE(vob, 0u);
    EXPECT_EQ(hook_.count("db_get_wk_obj"), 0);
    int level = 0;
    ASSERT_EQ(map_get_feature_level(v_, &level), 0);
    EXPECT_EQ(hook_.count("db_start_trans_get_info"), 0);
}

TEST_F(VobCache, PushEnableFillsFourCachesInOneReadAndPopRestores) {
    // With a null handle and the flag set, the action reaches the registered v_ and the
    // library-wide default alike.
    ASSERT_EQ(map_all_cache_action(nullptr, 5, 1), 0);
    EXPECT_EQ(v_->mtype_cache_on, 1);
    EXPECT_EQ(map__cache_default_on(), 1);
    hook_.reset();
    vob_mtype_t m = 0;
    // One miss reads mtype, flags, type and oid together and enters all four. The three lookups
    // below return 0, a hit, though none of these values was asked for.
    ASSERT_EQ(map_obj_get_mtype(v_, obj_, &m), 0);
    EXPECT_EQ(reads(), 1);
    uint32_t flags = 0;
    tbs_dbid_t type = 0;
    tbs_oid_t oid{};
    EXPECT_EQ(map_objflags_cache_lookup(v_, obj_, &flags), 0);
    EXPECT_EQ(map_objtype_cache_lookup(v_, obj_, &type), 0);
    EXPECT_EQ(map_oid_cache_lookup(v_, obj_, &oid), 0);
    hook_.reset();
    int missed = -1;
    // The general getter tells through missed whether it had to go to the database. It starts at
    // -1, so the 0 must have been written. A hit opens no transaction either.
    ASSERT_EQ(map_obj_get_mtype_general(v_, obj_, &m, &missed), 0);
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(m, 20);
    EXPECT_EQ(reads(), 0);
    EXPECT_EQ(hook_.count("db_start_trans_get_info") + hook_.count("db_end_trans"), 0);

    ASSERT_EQ(map_all_cache_action(nullptr, 7, 1), 0);
    EXPECT_EQ(map__cache_default_on(), 0);
    EXPECT_EQ(v_->mtype_cache_on, 0);
    // Switching off by a pop also gives up the table, not just the switch.
    EXPECT_EQ(v_->mtype_cache, nullptr);
    // A pop without a push, and push or pop with a handle or without the flag.
    for (auto [h, action, global] : {std::tuple<vobinfo_t *, int, int>{nullptr, 7, 1},
                                     {nullptr, 5, 0}, {nullptr, 7, 0}, {v_, 5, 1}, {v_, 7, 1}}) {
        SCOPED_TRACE(action);
        // The status for a refused action is 1001, with a message in the error log. A pop is
        // accepted while a push is outstanding, and the one push above has already been popped.
        EXPECT_EQ(map_all_cache_action(h, action, global), 1001);
        EXPECT_NE(take_error_log().find("Invalid input arguments to \"map_all_cache_action\""),
                  std::string::npos);
    }
    EXPECT_EQ(map__cache_default_on(), 0);
}

TEST_F(VobCache, AnOuterStartSeedsTheVobObjectsFourCaches) {
    ASSERT_EQ(map_all_cache_action(v_, 1, 0), 0);
    // The stale mark makes the next outer start fetch the VOB's information along with the
    // transaction. The caches have to be on before that start, or there is nowhere to put what it
    // brings.
    v_->vob_info_stale = 1;
    db_handle_t *h = nullptr;
    ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
    ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    EXPECT_EQ(hook_.count("db_start_trans_get_info"), 1);
    hook_.reset();
    // The dbid is taken straight from slot 1, the slot map_get_wk_obj(v, 1) serves, so that
    // finding it adds no call to the counts.
    const tbs_dbid_t vob = v_->wkobj_cache[1];
    ASSERT_NE(vob, 0u);
    uint32_t f = 0;
    vob_mtype_t m = 0;
    tbs_dbid_t t = 0;
    tbs_oid_t o{};
    int missed = -1;
    // All four values have to come from the caches: missed is 0 and no object read is counted,
    // though this object was never asked for before.
    ASSERT_EQ(map_obj_get_info_general(v_, vob, &f, &m, &t, &o, &missed), 0);
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(m, 1);
    EXPECT_TRUE(tbs_oid_eq(&o, &s_.vob_oid));
    EXPECT_EQ(reads(), 0);
}

TEST_F(VobCache, EnableWithTheFlagInAPushRewritesTheTop) {
    ASSERT_EQ(map_all_cache_action(nullptr, 5, 1), 0);  // on; the old default (off) kept
    ASSERT_EQ(map_all_cache_action(nullptr, 2, 1), 0);  // off, written over the push
    // This push saves the off that was just written. The first pop therefore lands on off; had the
    // on of the first push stayed underneath, name_cache_on would be 1 after it.
    ASSERT_EQ(map_all_cache_action(nullptr, 5, 1), 0);
    EXPECT_EQ(v_->name_cache_on, 1);
    ASSERT_EQ(map_all_cache_action(nullptr, 7, 1), 0);
    EXPECT_EQ(v_->name_cache_on, 0);  // the rewritten state, not the first push's
    // The second pop brings back what the first push kept, the default from before the test, which
    // is off as well.
    ASSERT_EQ(map_all_cache_action(nullptr, 7, 1), 0);
    EXPECT_EQ(v_->name_cache_on, 0);
    // Enable without the flag leaves the default; a handle's own actions too.
    ASSERT_EQ(map_all_cache_action(nullptr, 1, 0), 0);
    // Without the flag the open handle is switched on, but the default stays 0.
    EXPECT_EQ(v_->name_cache_on, 1);
    EXPECT_EQ(map__cache_default_on(), 0);
    // Deep pushes grow the stack.
    for (int i = 0; i < 9; ++i) ASSERT_EQ(map_all_cache_action(nullptr, i % 2 ? 6 : 5, 1), 0);
    // Nine pushes, alternately on and off, are undone by nine pops. The tenth pop below is
    // refused, which shows that no entry was left over.
    for (int i = 0; i < 9; ++i) ASSERT_EQ(map_all_cache_action(nullptr, 7, 1), 0);
    EXPECT_EQ(map__cache_default_on(), 0);
    EXPECT_EQ(map_all_cache_action(nullptr, 7, 1), 1001);
}

// One bounded cache: enter, look up, its count field, its limit.
struct bounded_row {
    const char *name;
    int limit;
    // The last argument varies the value, so that a second entry for the same dbid is a refresh
    // with new contents.
    std::function<void(vobinfo_t *, tbs_dbid_t, int)> enter;
    // Gives 0 for a hit and 1002 for a miss.
    std::function<tbs_status_t(vobinfo_t *, tbs_dbid_t)> lookup;
    std::function<int32_t(vobinfo_t *)> count;
};

// The dbid goes into time_low and gen + 1 into time_mid: dbid 7 has time_mid 1 for generation 0
// and 2 for generation 1. One dbid can so be given two different oids, and no generation used here
// gives a zero time_mid.
tbs_oid_t oid_of(tbs_dbid_t d, int gen) {
    tbs_oid_t o{};
    o.time_low = d;
    o.time_mid = static_cast<uint16_t>(gen + 1);
    return o;
}

TEST_F(VobCache, EachBoundedCacheDropsTheFirstEnteredEvenIfRefreshed) {
    ASSERT_EQ(map_all_cache_action(v_, 1, 0), 0);
    // The eacl row has to stay the seventh: the steps after the loop use it as rows[6].
    const bounded_row rows[] = {
        {"mtype", 256, [](vobinfo_t *v, tbs_dbid_t d, int x) { map_mtype_cache_enter(v, d, x); },
         [](vobinfo_t *v, tbs_dbid_t d) { vob_mtype_t m; return map_mtype_cache_lookup(v, d, &m); },
         [](vobinfo_t *v) { return v->mtype_cache_count; }},
        {"objflags", 128, [](vobinfo_t *v, tbs_dbid_t d, int x) { map_objflags_cache_enter(v, d, x); },
         [](vobinfo_t *v, tbs_dbid_t d) { uint32_t f; return map_objflags_cache_lookup(v, d, &f); },
         [](vobinfo_t *v) { return v->objflags_cache_count; }},
        {"objperm", 128, [](vobinfo_t *v, tbs_dbid_t d, int x) { map_objperm_cache_enter(v, d, x); },
         [](vobinfo_t *v, tbs_dbid_t d) { tbs_acl_permission_set_t p; return map_objperm_cache_lookup(v, d, &p); },
         [](vobinfo_t *v) { return v->objperm_cache_count; }},
        {"objtype", 64, [](vobinfo_t *v, tbs_dbid_t d, int x) { map_objtype_cache_enter(v, d, x); },
         [](vobinfo_t *v, tbs_dbid_t d) { tbs_dbid_t t; return map_objtype_cache_lookup(v, d, &t); },
         [](vobinfo_t *v) { return v->objtype_cache_count; }},
        {"fstat", 8,
         [](vobinfo_t *v, tbs_dbid_t d, int x) {
             tbs_fstat_db_t f{};
             f.size = x;
             map_fstat_cache_enter(v, d, &f);
         },
         [](vobinfo_t *v, tbs_dbid_t d) { tbs_fstat_db_t f; return map_fstat_cache_lookup(v, d, &f); },
         [](vobinfo_t *v) { return v->fstat_cache_count; }},
        {"oid", 128,
         [](vobinfo_t *v, tbs_dbid_t d, int x) {
             // For this cache a refresh changes the oid of the dbid, so the old oid has to go
             // without the count rising.
             tbs_oid_t o = oid_of(d, x);
             map_oid_cache_enter(v, d, &o);
         },
         [](vobinfo_t *v, tbs_dbid_t d) { tbs_oid_t o; return map_oid_cache_lookup(v, d, &o); },
         [](vobinfo_t *v) { return v->oid_cache_count; }},
        {"eacl", 32,
         [](vobinfo_t *v, tbs_dbid_t d, int x) {
             vob_eacl_info_t e{};
             e.count = 1;
             e.acls[0].mtype = 5;
             tbs_sid_acl_create(&e.acls[0].acl);
             // The variant x is not used here: a refresh saves an equal ACL for the same dbid
             // again.
             map_effective_acl_info_cache_save(v, &e, d);
             (void)x;
             rolemap_effective_acl_free_info(&e);
         },
         [](vobinfo_t *v, tbs_dbid_t d) {
             // The information is freed below whatever the lookup returned, so it starts zeroed in
             // case of a miss.
             vob_eacl_info_t e{};
             tbs_status_t st = map_effective_acl_info_cache_lookup(v, d, nullptr, &e);
             rolemap_effective_acl_free_info(&e);
             return st;
         },
         [](vobinfo_t *v) { return v->eacl_cache_count; }},
    };
    for (const bounded_row &r : rows) {
        SCOPED_TRACE(r.name);
        // For fstat, with limit 8, this enters 1001 to 1008. Entering 1009 then drops 1001,
        // although it was refreshed and looked up just before, and 1002 stays. Eviction follows
        // the order of first entry, not of use.
        for (int d = 1; d <= r.limit; ++d) r.enter(v_, 1000 + d, 1);
        r.enter(v_, 1001, 2);  // the first, refreshed: it keeps its place
        EXPECT_EQ(r.count(v_), r.limit);
        EXPECT_EQ(r.lookup(v_, 1001), 0);
        r.enter(v_, 1000 + r.limit + 1, 1);
        EXPECT_EQ(r.count(v_), r.limit);
        // Here 1002 is the status of a miss; in the next line it is a dbid.
        EXPECT_EQ(r.lookup(v_, 1001), 1002);
        EXPECT_EQ(r.lookup(v_, 1002), 0);
        EXPECT_EQ(r.lookup(v_, 1000 + r.limit + 1), 0);
    }
    // Invalidated effective ACLs make room again before the oldest goes.
    for (int d = 1002; d <= 1011; ++d) EXPECT_EQ(map_effective_acl_info_cache_invalidate(v_, d), 0);
    // After the loop the cache held 1002 to 1033. Ten are now gone, which leaves 22, and
    // invalidating one of them again reports a miss.
    EXPECT_EQ(map_effective_acl_info_cache_invalidate(v_, 1002), 1002);
    EXPECT_EQ(v_->eacl_cache_count, 22);
    for (int d = 1; d <= 10; ++d) rows[6].enter(v_, 5000 + d, 1);
    // Ten new entries bring 22 back to 32, so nothing has to be dropped and 1012, now the oldest,
    // is still there.
    EXPECT_EQ(rows[6].lookup(v_, 1012), 0);
    EXPECT_EQ(v_->eacl_cache_count, 32);
}

// The cache is searched in both directions, by dbid and by oid. Whatever is entered, the two must
// agree: one oid for a dbid and one dbid for an oid.
TEST_F(VobCache, AnOidNamesOneDbid) {
    ASSERT_EQ(map_oid_cache_action(v_, 1), 0);
    const tbs_oid_t a = oid_of(7, 0), b = oid_of(7, 1);
    ASSERT_EQ(map_oid_cache_enter(v_, 7, &a), 0);
    ASSERT_EQ(map_oid_cache_enter(v_, 7, &b), 0);  // refreshed: the old oid goes
    tbs_dbid_t d = 0;
    EXPECT_EQ(map__oid_cache_find_dbid(v_, &a, &d), 1002);
    EXPECT_EQ(map__oid_cache_find_dbid(v_, &b, &d), 0);
    EXPECT_EQ(d, 7u);
    // Entering the oid for dbid 8 takes it away from 7. The whole entry of 7 goes, so the count
    // ends at 1 and not 2.
    ASSERT_EQ(map_oid_cache_enter(v_, 8, &b), 0);  // the same oid for another dbid
    tbs_oid_t o{};
    EXPECT_EQ(map_oid_cache_lookup(v_, 7, &o), 1002);
    EXPECT_EQ(map__oid_cache_find_dbid(v_, &b, &d), 0);
    EXPECT_EQ(d, 8u);
    EXPECT_EQ(v_->oid_cache_count, 1);
    // A lookup by the oid gives the dbid without the database.
    hook_.reset();
    ASSERT_EQ(map_obj_oid_to_dbid(v_, &b, &d), 0);
    EXPECT_EQ(d, 8u);
    EXPECT_EQ(hook_.count("db_obj_oid_to_dbid") + hook_.count("db_obj_oid_get_info"), 0);
}

// One fixed array read through its getter (the database call answered by
// the hook): which dbids it holds, newest first.
struct fixed_row {
    const char *name;
    int size;
    // The call a miss makes; its count tells a hit from a miss.
    const char *db_call;
    std::function<tbs_status_t(vobinfo_t *, tbs_dbid_t)> get;
    std::function<tbs_dbid_t(vobinfo_t *, int)> at;
};

TEST_F(VobCache, FixedArraysDropTheOldestAndARepeatKeepsTheOrder) {
    ASSERT_EQ(map_all_cache_action(v_, 1, 0), 0);
    for (const char *c : {"db_pool_get_info", "db_pool_free_info", "db_obj_get_master",
                          "db_user_lookup_identity", "tsop_find_mgr_name"})
        hook_.answer(c, 0);
    // The hook answers the calls above with 0, so the getters succeed for made-up dbids that are
    // not in the database.
    const fixed_row rows[] = {
        {"poolkind", 8, "db_pool_get_info",
         [](vobinfo_t *v, tbs_dbid_t d) { int k; return map_pool_get_poolkind(v, d, &k); },
         [](vobinfo_t *v, int i) { return v->poolkind_cache[i].dbid; }},
        {"tsop", 8, "tsop_find_mgr_name",
         [](vobinfo_t *v, tbs_dbid_t d) { int w; return map_eltype_get_tsop_wc_mgr(v, d, &w); },
         [](vobinfo_t *v, int i) { return v->tsop_wc_mgr_cache[i].dbid; }},
        {"master", 128, "db_obj_get_master",
         [](vobinfo_t *v, tbs_dbid_t d) { tbs_dbid_t r; return map_get_master(v, d, &r); },
         [](vobinfo_t *v, int i) { return v->master_cache[i].dbid; }},
        {"userobj", 4, "db_user_lookup_identity",
         [](vobinfo_t *v, tbs_dbid_t d) {
             // This cache is keyed by an identity string, so the number is passed as text. The
             // slot reader below turns it back and gives 0 for a slot without an identity.
             tbs_dbid_t u;
             return map_get_userobj(v, 1, std::to_string(d).c_str(), &u);
         },
         [](vobinfo_t *v, int i) {
             return v->userobj_cache[i].ident ? static_cast<tbs_dbid_t>(std::stoul(v->userobj_cache[i].ident)) : 0u;
         }},
    };
    for (const fixed_row &r : rows) {
        SCOPED_TRACE(r.name);
        // For userobj, with 4 slots, 101 to 104 leave the array as 104, 103, 102, 101. The
        // repeated 101 stays last, so entering 105 pushes it off and leaves 102 at the end.
        for (int d = 1; d <= r.size; ++d) ASSERT_EQ(r.get(v_, 100 + d), 0);
        EXPECT_EQ(r.at(v_, 0), static_cast<tbs_dbid_t>(100 + r.size));
        EXPECT_EQ(r.at(v_, r.size - 1), 101u);
        int calls = hook_.count(r.db_call);
        ASSERT_EQ(r.get(v_, 101), 0);  // a repeat: a hit, the order stays
        EXPECT_EQ(hook_.count(r.db_call), calls);
        EXPECT_EQ(r.at(v_, r.size - 1), 101u);
        ASSERT_EQ(r.get(v_, 100 + r.size + 1), 0);  // one more: the first falls off
        EXPECT_EQ(r.at(v_, 0), static_cast<tbs_dbid_t>(100 + r.size + 1));
        EXPECT_EQ(r.at(v_, r.size - 1), 102u);
        calls = hook_.count(r.db_call);
        // The slots show that 101 is gone; the extra database call shows that the getter no longer
        // finds it.
        ASSERT_EQ(r.get(v_, 101), 0);
        EXPECT_EQ(hook_.count(r.db_call), calls + 1);
    }
}

TEST_F(VobCache, StatisticsLines) {
    ASSERT_EQ(map_mtype_cache_action(v_, 1), 0);
    for (tbs_dbid_t d : {11u, 12u, 13u}) map_mtype_cache_save(v_, d, 20);
    vob_mtype_t m = 0;
    // Dbid 14 was never saved, so four probes make three hits, a rate of 75%.
    for (tbs_dbid_t d : {11u, 12u, 13u, 14u}) map_mtype_cache_lookup(v_, d, &m);
    testing::internal::CaptureStdout();
    ASSERT_EQ(map_mtype_cache_action(v_, 4), 0);
    // The name cache has had no probes here. Its line must still be printed, with a rate of 0% and
    // no division by zero.
    ASSERT_EQ(map_name_cache_action(v_, 4), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vob mtype cache:  hits=3  probes=4  rate=75%\n"), std::string::npos) << out;
    EXPECT_NE(out.find("vob name cache:  hits=0  probes=0  rate=0%\n"), std::string::npos) << out;

    // Without a handle: each VOB's name, then its lines.
    storage s2 = make_storage("cache_b");
    vobinfo_t *v2 = register_storage(s2);
    ASSERT_NE(v2, nullptr);
    const std::string n1 = map_get_any_vob_name(v_), n2 = map_get_any_vob_name(v2);
    testing::internal::CaptureStdout();
    ASSERT_EQ(map_all_cache_action(nullptr, 4, 0), 0);
    out = testing::internal::GetCapturedStdout();
    // The order in which the VOBs are listed is left open, hence the min and max below. The
    // earlier name has to precede the first wkobj line, and another wkobj line has to follow the
    // later name.
    size_t a = out.find(n1 + "\n"), b = out.find(n2 + "\n");
    ASSERT_NE(a, std::string::npos) << out;
    ASSERT_NE(b, std::string::npos) << out;
    size_t first_line = out.find("vob wkobj cache:");
    EXPECT_LT(std::min(a, b), first_line);
    EXPECT_NE(out.find("vob wkobj cache:", std::max(a, b)), std::string::npos);
    for (const char *line : {"vob poolkind cache:", "vob oid/dbid cache:", "master id/dbid cache:",
                             "userobj cache:", "objflags id/flags cache:", "objtype objid/typeid cache:",
                             "fstat cache:", "eacl cache:", "objperm id/perm cache:",
                             "vob tsop_wc_mgr cache:", "verelem ver_id/elem_id cache:",
                             "verbranch ver_id/branch_id cache:"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    // The fixture closes v_ alone, so the second VOB is closed here.
    EXPECT_EQ(map_db_close_vob(&v2), 0);
    // An unknown code: refused by the switchable caches, ignored by the others.
    EXPECT_EQ(map_mtype_cache_action(v_, 9), 1001);
    EXPECT_EQ(map_feature_level_cache_action(v_, 9), 0);
    EXPECT_EQ(map_ver_get_elem_cache_action(v_, 9), 0);
    EXPECT_EQ(map_all_cache_action(v_, 9, 0), 1001);
}

TEST_F(VobCache, TheNameCacheStartsAgainAt4096Names) {
    ASSERT_EQ(map_name_cache_action(v_, 1), 0);
    for (int d = 1; d <= 4096; ++d) map_name_cache_save(v_, d, 0, "a name of some length");
    EXPECT_EQ(v_->name_cache_count, 4096);
    // The 4096 names fit. One more empties the whole cache and is then entered itself, so the
    // count is 1. The bounded caches above drop a single entry instead.
    map_name_cache_save(v_, 5000, 0, "last");
    EXPECT_EQ(v_->name_cache_count, 1);
    EXPECT_EQ(map__name_cache_find(v_, 1), nullptr);
    ASSERT_NE(map__name_cache_find(v_, 5000), nullptr);
    EXPECT_STREQ(map__name_cache_find(v_, 5000), "last");
}

TEST_F(VobCache, VersionCachesKeepTheirEntriesWhileOff) {
    db_test::vob_builder::element_t e;
    // The handle's database is closed before edit_db changes the storage; v_ itself stays
    // registered and is used again below.
    ASSERT_EQ(map_db_close(v_), 0);
    edit_db(s_, [&](db_handle_t *, db_test::vob_builder &b) { e = b.element(1); }, 0x2000);
    ASSERT_EQ(map_ver_get_elem_cache_action(v_, 1), 0);
    tbs_dbid_t el = 0;
    ASSERT_EQ(map_ver_get_elem(v_, e.versions[0], &el), 0);
    EXPECT_EQ(el, e.element);
    ASSERT_EQ(map_ver_get_elem_cache_action(v_, 2), 0);
    // While off, the getter goes to the database, the second call, but leaves the entry made by
    // the first get in place.
    ASSERT_EQ(map_ver_get_elem(v_, e.versions[0], &el), 0);
    EXPECT_EQ(hook_.count("db_ver_get_elem"), 2);
    ASSERT_EQ(map_ver_get_elem_cache_action(v_, 1), 0);
    ASSERT_EQ(map_ver_get_elem(v_, e.versions[0], &el), 0);
    // Switched on again, the cache answers from that old entry, so the count stays at 2.
    EXPECT_EQ(hook_.count("db_ver_get_elem"), 2);
    // The get made while off counts as a probe too: a miss, the one while off, and a hit. The
    // mtype cache, by contrast, counts none while it is off.
    EXPECT_EQ(v_->verelem_cache_probes, 3);
    EXPECT_EQ(v_->verelem_cache_hits, 1);
    // A failed read leaves nothing behind.
    ASSERT_EQ(map_ver_get_elem_cache_action(v_, 3), 0);
    // The cache was just emptied, so the get has to ask the database, where the hook fails that
    // one call. The result is set to 0 rather than keeping the element from before.
    hook_.answer("db_ver_get_elem", 8, 1);
    stderr_of([&] { EXPECT_EQ(map_ver_get_elem(v_, e.versions[0], &el), 1001); });
    EXPECT_EQ(el, 0u);
    ASSERT_EQ(map_ver_get_elem(v_, e.versions[0], &el), 0);
    EXPECT_EQ(el, e.element);
    // Two calls from before, the failed one and the successful one make four. Had the failure been
    // cached, the last get would not have reached the database.
    EXPECT_EQ(hook_.count("db_ver_get_elem"), 4);
}

}  // namespace
