// Utilities of new objects: file status by kind with and without
// credentials, the group choice, selector kinds on both sides of feature
// level 7, ACL-enforcement texts and the mastered copy of a local object.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "lib/vob/handle/ob_vob.h"
#include "lib/vob/tests/support/vob_doubles.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/model/utl_objects.h"

using namespace vob_test;

namespace {

// Also serves for user sids below: the tests only compare sids for equality, so the kind of id
// behind them doesn't matter.
credutl_sid_t gid(uint32_t n) {
    credutl_sid_t s{};
    credutl_unix_gid_to_sid(static_cast<credutl_gid_t>(n), &s);
    return s;
}

class UtlObjects : public vob_fixture {
protected:
    void SetUp() override {
        // The callback runs while the VOB is being built and keeps the id of the new branch type
        // for the tests.
        open("utl", [&](db_handle_t *, db_test::vob_builder &b) { obj_ = b.branch_type("main2"); });
    }
    tbs_dbid_t obj_ = 0;
};

TEST_F(UtlObjects, FileStatusKindOwnerAndTimes) {
    tbs_fstat_db_t st{};
    // These kinds need an owner: null credentials are refused with 1072, while the pool kind below
    // accepts them and gets nobody as owner and group.
    for (vob_mtype_t needs : {2, 5, 7})
        EXPECT_EQ(utl_fstat_init(v_, needs, nullptr, 0644, &st), 1072) << needs;
    take_error_log();
    // The VOB's time, from its storage-pool server.
    const time_t vob_time = 1700000123;
    // The double lasts as long as this variable, so it also covers the calls further down in this
    // test.
    scoped_double<decltype(ob_get_time)> clock("ob_get_time", [&](vobinfo_t *, time_t *now) {
        *now = vob_time;
        return 0;
    });
    ASSERT_EQ(utl_fstat_init(v_, 25 /* pool */, nullptr, 0755, &st), 0);
    EXPECT_EQ(st.words[0], 1u);
    EXPECT_EQ(st.words[1], 0755u);
    EXPECT_TRUE(credutl_sid_eq(&st.owner, &CREDUTL_SID_NOBODY));
    EXPECT_TRUE(credutl_sid_eq(&st.group, &CREDUTL_SID_NOBODY));
    EXPECT_EQ(st.times[2].tv_sec, vob_time);
    // Times 0, 2 and 3 come from one clock reading and agree to the microsecond; time 1 stays 0.
    for (int i : {0, 3}) {
        EXPECT_EQ(st.times[i].tv_sec, st.times[2].tv_sec) << i;
        EXPECT_EQ(st.times[i].tv_usec, st.times[2].tv_usec) << i;
    }
    EXPECT_EQ(st.times[1].tv_sec, 0);
    credutl_sid_credentials_t creds{};
    creds.user = gid(500);
    creds.group = gid(600);
    struct Case { vob_mtype_t mtype; uint32_t kind; };
    for (Case c : {Case{7, 5}, Case{11, 2}, Case{2, 2}, Case{3, 2}, Case{5, 2}, Case{8, 1}}) {
        ASSERT_EQ(utl_fstat_init(v_, c.mtype, &creds, 0600, &st), 0);
        EXPECT_EQ(st.words[0], c.kind) << c.mtype;
        EXPECT_TRUE(credutl_sid_eq(&st.owner, &creds.user));
        EXPECT_TRUE(credutl_sid_eq(&st.group, &creds.group));
    }
    utl_fstat_full_t full{};
    ASSERT_EQ(utl_fstat_full_init(v_, 7, &creds, 0600, 33, &full), 0);
    // The full form gives the same kind 5 for type 7 as words[0] did above, and stores the extra
    // argument 33 unchanged in word3.
    EXPECT_EQ(full.kind, 5u);
    EXPECT_EQ(full.word3, 33u);
}

TEST(UtlPickGroup, ChoosesTheCreatorsGroupThenTheFirstMatch) {
    credutl_sid_t wg[3] = {gid(10), gid(11), gid(12)};
    credutl_whole_credentials_t w{gid(1), gid(2), 3, wg};
    credutl_sid_credentials_t s{};
    // Each call starts from empty credentials, since the groups are appended at s.count and old
    // ones would otherwise remain.
    auto pick = [&](std::initializer_list<uint32_t> groups, uint32_t group, const credutl_sid_t **got) {
        s = {};
        s.group = gid(group);
        for (uint32_t g : groups) s.groups[s.count++] = gid(g);
        return utl_pick_group_for_object(&w, &s, got);
    };
    const credutl_sid_t *got = nullptr;
    EXPECT_EQ(pick({11, 2, 12}, 99, &got), 0);  // the creator's own group, though others match
    EXPECT_EQ(got, &w.group);
    // The order of wg decides, not that of the credentials: 12 is listed first there, but 11 comes
    // first in wg. The result points into w, so w and wg must outlive it.
    EXPECT_EQ(pick({12, 11}, 99, &got), 1033);
    EXPECT_EQ(got, &wg[1]);
    EXPECT_EQ(pick({}, 12, &got), 0);
    EXPECT_EQ(got, &wg[2]);
    // The primary group 12 wins over the listed 11, though 11 stands earlier in wg. The choice is
    // the same as in the previous call, but the status is now 1033, because the credentials list a
    // group.
    EXPECT_EQ(pick({11}, 12, &got), 1033);
    EXPECT_EQ(got, &wg[2]);
    EXPECT_EQ(pick({50}, 51, &got), 1002);
    EXPECT_EQ(got, nullptr);
}

TEST_F(UtlObjects, SelectorKindsByFeatureLevel) {
    db_handle_t *h = nullptr;
    ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
    ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    struct Case { vob_objsel_kind_t kind; vob_mtype_t below7, from7; };
    // Below level 7 different kinds fall together, six into 28 and two into 33, so the type can't
    // be turned back into its kind there. From 7 on, only kind 37 keeps 28.
    const Case cases[] = {{18, 28, 38}, {34, 28, 36}, {35, 28, 37}, {36, 28, 39}, {37, 28, 28},
                          {38, 28, 35}, {23, 33, 41}, {39, 33, 41}};
    for (int level : {6, 7}) {
        v_->feature_level = level;
        for (const Case &c : cases) {
            vob_mtype_t m = -1;
            EXPECT_EQ(utl_objsel_kind_to_mtype_in_vob(v_, c.kind, &m), 0);
            EXPECT_EQ(m, level < 7 ? c.below7 : c.from7) << c.kind << " at " << level;
        }
    }
    vob_mtype_t m = -1;
    // Kind 1 doesn't depend on the level: at 7, left over from the loop, it agrees with the plain
    // conversion.
    EXPECT_EQ(utl_objsel_kind_to_mtype_in_vob(v_, 1, &m), 0);
    EXPECT_EQ(m, utl_objsel_kind_to_mtype(1));
}

TEST(UtlAclEnforced, TextsOfEachLevel) {
    // Levels just outside 1 to 3 give a text, never null. The number in the text is not the
    // argument: 3 prints "feature level 10 enabled".
    const struct { int level; const char *text; } cases[] = {
        {0, "<unknown>"}, {1, "disabled"}, {2, "feature level 8 enabled"},
        {3, "feature level 10 enabled"}, {4, "<unknown>"},
    };
    for (const auto &c : cases) EXPECT_STREQ(utl_acl_enforced_to_str(c.level), c.text) << c.level;
}

TEST_F(UtlObjects, AnObjectMasteredHereIsItsOwnMasteredCopy) {
    vobinfo_t *mv = nullptr;
    tbs_dbid_t md = 0;
    EXPECT_EQ(utl_get_mastered_obj(v_, obj_, &mv, &md), 0);
    // The same handle comes back, not a second one for the same VOB.
    EXPECT_EQ(mv, v_);
    EXPECT_EQ(md, obj_);
}

}  // namespace
