// The exported calls of checkpoints, the debug getter, the transaction
// start that reports the VOB object, the release info, the feature levels
// of the VOB and its replicas, the evil-twin check of a new entry and the
// mastership test, over both schemas.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_ns.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db5_info.h"
#include "lib/db/api/db6.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/vob_builder.h"

namespace {

using db_test::run_err;

// The last two tests of InfoApi aside, these kinds are mostly handed to the builder through obj().
// kVob is also compared with the kind that db_start_trans_get_info reports for the object in slot
// 1.
constexpr vob_mtype_t kVob = 1, kFile = 5, kComponent = 35, kAttrType = 15, kReplica = 24, kCheckpoint = 33;
// A dbid that no object created here is meant to have. Calls that take a dbid from the caller are
// expected to answer it with 8.
constexpr tbs_dbid_t kUnknown = 987654;
// With all three bits set, a client level that is too low makes the update start fail with 12.
// Dropping kStrict, or dropping kLevelFlag, lets the same start through. kLevelFlag also decides
// whether the family level is reported at all.
constexpr vob_object_flags_t kLevelFlag = 0x40000, kEnforced = 0x20000, kStrict = 0x100000;

// Each test builds its own objects through the builder, and the make_ helpers remember the dbids
// they create. The order matters: level_of() needs make_level_type() first, and set_family_level()
// needs make_vob() as well, since both use the remembered dbids, which start at 0.
template <class S>
class InfoApi : public DbApiTest<S> {
protected:
    // The base SetUp() runs first because the builder is constructed from this->h().
    void SetUp() override {
        DbApiTest<S>::SetUp();
        b_ = std::make_unique<db_test::vob_builder>(this->h(), 0x6500);
    }
    tbs_dbid_t obj(vob_mtype_t m, const char *name = nullptr) { return b_->object(m, name); }
    // The VOB object in well-known slot 1.
    tbs_dbid_t make_vob() {
        vob_ = obj(kVob);
        // EXPECT and not ASSERT, here and in the other helpers that return a value: a fatal gtest
        // assertion returns without a value and so compiles only in a void function.
        EXPECT_EQ(this->update([&] { return db_set_wk_obj(this->h(), DB_WK_VOB_OBJECT, vob_); }), 0);
        return vob_;
    }
    // This replica in slot 21 (and as the record layer's own replica).
    tbs_dbid_t make_self() {
        // self_ has to be assigned before both registrations below: the first stores its value in
        // the slot and the second passes its address.
        self_ = obj(kReplica);
        EXPECT_EQ(this->update([&] { return db_set_wk_obj(this->h(), DB_WK_THIS_REPLICA, self_); }), 0);
        // The record layer's function is chosen by the handle's schema and wrapped in
        // db_test::call, whose outcome is cast to a db_status_t so that update() gets a status
        // like that of any exported call.
        EXPECT_EQ(this->update([&] {
            return db_status_t(db_test::call([&] {
                DB__BY_SCHEMA(this->h(), db__misc_access_this_replica_dbid)(this->h(), 1, &self_);
            }));
        }), 0);
        return self_;
    }
    // The "FeatureLevel" attribute type, known by its name only.
    tbs_dbid_t make_level_type() {
        // Creating the type does not fill slot DB_WK_FEATURE_LEVEL. FeatureLevelsAreRaisedAndRead
        // depends on that, as it expects the slot to be empty until level 2 is raised.
        level_type_ = obj(kAttrType, "FeatureLevel");
        // The value type is integer, matching the v.integer that level_of() reads and
        // set_family_level() writes.
        EXPECT_EQ(this->update([&] { return db_attr_type_set_info(this->h(), level_type_, DB_VTYPE_INTEGER, 0); }), 0);
        return level_type_;
    }
    // The object's "FeatureLevel" value, -1 when it has none.
    int32_t level_of(tbs_dbid_t object) {
        // Any result other than 0 is folded into -1, which no test stores as a level. The
        // transaction is ended here so that the caller can go straight on to an update.
        db_attr_value_t v{};
        const db_status_t r = db_obj_get_attr(this->h(), object, level_type_, &v);
        EXPECT_EQ(db_end_trans(this->h()), 0);
        return r == 0 ? v.integer : -1;
    }
    tbs_dbid_t wk(int32_t slot) {
        // The status of the lookup is not looked at; an empty slot shows as the 0 that d starts
        // with.
        tbs_dbid_t d = 0;
        db_get_wk_obj(this->h(), slot, &d);
        EXPECT_EQ(db_end_trans(this->h()), 0);
        return d;
    }
    vob_object_flags_t flags_of(tbs_dbid_t object) {
        vob_object_flags_t f = 0;
        // Outputs the helper has no use for are passed as null.
        EXPECT_EQ(db_obj_get_info(this->h(), object, &f, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(db_end_trans(this->h()), 0);
        return f;
    }
    void set_flags(tbs_dbid_t object, vob_object_flags_t f) {
        // The word replaces the old flags and is not merged with them: the transaction test sets a
        // smaller set after a larger one and reads back exactly the smaller. A failed ASSERT
        // leaves this helper, while the calling test runs on.
        ASSERT_EQ(this->update([&] { return db_obj_set_info(this->h(), object, f); }), 0);
    }
    // Writes the attribute on the VOB object directly, not through db_ob_raise_feature_level, so a
    // test can choose a family level without exercising the raise.
    void set_family_level(int32_t level) {
        db_attr_value_t v{};
        v.integer = level;
        ASSERT_EQ(this->update([&] { return db_obj_set_attr(this->h(), vob_, level_type_, &v); }), 0);
    }
    // Held by pointer because it can be built only once the base SetUp() has provided the handle.
    std::unique_ptr<db_test::vob_builder> b_;
    // 0 until the matching make_ helper has run.
    tbs_dbid_t vob_ = 0, self_ = 0, level_type_ = 0;
};
// Each TYPED_TEST below is instantiated once per type in DbSchemas. Where the two schemas differ,
// the expected value is chosen from S::schema.
TYPED_TEST_SUITE(InfoApi, DbSchemas);

TYPED_TEST(InfoApi, CheckpointsKeepTheirInfoAndChangeSets) {
    using S = TypeParam;
    // The fixture is a template, so its members are reached through this->; the local pointer
    // keeps the calls and lambdas short.
    db_handle_t *h = this->h();
    // Schema 80 keeps a checkpoint as a baseline, whose owner is a component.
    const tbs_dbid_t cp = this->obj(kCheckpoint), ref = this->obj(S::schema == 54 ? kFile : kComponent),
                     x = this->obj(kFile);
    // Writable arrays, because the strings of vob_checkpoint_info_t are plain char pointers that a
    // string literal cannot initialise.
    char one[] = "one", two[] = "two";
    const vob_checkpoint_info_t info{ref, one, 7, two};
    ASSERT_EQ(this->update([&] { return db_checkpoint_set_info(h, cp, &info); }), 0);
    vob_checkpoint_info_t back{};
    ASSERT_EQ(db_checkpoint_get_info(h, cp, &back), 0);
    EXPECT_EQ(back.dbid, ref);
    EXPECT_STREQ(back.str1, "one");
    EXPECT_STREQ(back.str2, "two");
    // Schema 80 keeps a checkpoint as a baseline, which has no room for the word.
    EXPECT_EQ(back.kind, S::schema == 54 ? 7 : 0);
    // Freeing also resets the string pointer, so the same struct can be handed to
    // db_checkpoint_get_info again at the end of the test.
    EXPECT_EQ(db_checkpoint_free_info(h, &back), 0);
    EXPECT_EQ(back.str1, nullptr);
    EXPECT_EQ(db_end_trans(h), 0);

    // The first list has the dbid ref twice with different words, and one word close to the top of
    // the 32-bit range. The second list is empty and is stored over the first, so reading 0
    // entries afterwards shows that setting replaces the old list and does not append to it.
    for (const std::vector<vob_checkpoint_cset_list_t> &cset :
         {std::vector<vob_checkpoint_cset_list_t>{{ref, 1}, {x, 0xfffffffe}, {ref, 3}},
          std::vector<vob_checkpoint_cset_list_t>{}}) {
        SCOPED_TRACE(cset.size());
        ASSERT_EQ(this->update([&] {
            return db_checkpoint_set_cset_list(h, cp, int32_t(cset.size()), cset.data());
        }), 0);
        // Starts at -1 so that the 0 expected for the empty list must have been written by the
        // call.
        int32_t n = -1;
        vob_checkpoint_cset_list_t *got = nullptr;
        ASSERT_EQ(db_checkpoint_get_cset_list(h, cp, &n, &got), 0);
        ASSERT_EQ(n, int32_t(cset.size()));
        // Entries are compared position by position: {ref, 1}, {x, 0xfffffffe}, {ref, 3} have to
        // come back in that order, with the two entries for ref kept apart.
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(got[i].dbid, cset[size_t(i)].dbid);
            EXPECT_EQ(got[i].word, cset[size_t(i)].word);
        }
        // The free call takes the count along with the array and is made for the empty list too.
        EXPECT_EQ(db_checkpoint_free_cset_list(h, n, got), 0);
        EXPECT_EQ(db_end_trans(h), 0);
    }
    EXPECT_EQ(db_checkpoint_get_info(h, kUnknown, &back), 8);
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(InfoApi, TheDebugTextsNameTheCallerAndTheLastCall) {
    db_handle_t *h = this->h();
    // The debug getter is given this area for its result, so the area has to outlive the texts()
    // calls that use it.
    stg_area_t *area = stg_create_area(512);
    // Copies both strings into a pair at once, so that comparisons do not depend on memory from
    // the area.
    auto texts = [&] {
        int32_t n = 0;
        const char **t = nullptr;
        EXPECT_EQ(db_stats_get_debug(area, &n, &t), 0);
        // The count is 1 although two strings are read: t[0] is the debug text and t[1] the last
        // call, together one record.
        EXPECT_EQ(n, 1);
        return std::make_pair(std::string(t[0]), std::string(t[1]));
    };
    // As the process starts (and after the server's shutdown).
    db_debug_string[0] = '\0';
    db_this_call = "No Call";
    EXPECT_EQ(texts(), std::make_pair(std::string("No Debug String"), std::string("No Call Info")));
    vob_feature_level_t fl = 0;
    int32_t release = 0, schema = 0;
    ASSERT_EQ(db_get_release_info(h, &fl, &release, &schema), 0);
    // The getter reports the call made before it and not its own name.
    EXPECT_EQ(texts(), std::make_pair(std::string("No Debug String"), std::string("db_get_release_info")));

    // Kind 1 keeps the text (cut to the buffer), another kind leaves it.
    const std::string long_text(3000, 'd');
    struct row {
        db_debug_info_t info;
        std::string want;
    };
    // The rows depend on their order, as each starts from the text the previous one left. The
    // first stores "cleartool checkin", the next two must leave it standing (another kind, then a
    // null text), the fourth overwrites it with the cut text, and the fifth empties it, which
    // brings back the fallback.
    const std::vector<row> rows = {
        {{DB_DEBUG_INFO_TEXT, "cleartool checkin"}, "cleartool checkin"},
        {{2, "ignored"}, "cleartool checkin"},
        {{DB_DEBUG_INFO_TEXT, nullptr}, "cleartool checkin"},
        {{DB_DEBUG_INFO_TEXT, long_text.c_str()}, long_text.substr(0, DB_DEBUG_STRING_SIZE - 1)},
        {{DB_DEBUG_INFO_TEXT, ""}, "No Debug String"},
    };
    for (const row &r : rows) {
        // All the outputs are null here: a caller may pass just the debug info and still get a
        // transaction, which is ended on the next line.
        ASSERT_EQ(db_start_trans_get_info(h, 1, 1, &r.info, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(db_end_trans(h), 0);
        EXPECT_EQ(texts().first, r.want);
    }
    stg_delete_area(&area);
    // An area that gives no memory: no record, nothing written through it.
    int32_t n = 5;
    // Both outputs begin with values the call must replace: n is 5 and t is a non-null pointer
    // aimed at n. Seeing 0 and null afterwards shows that both were written.
    const char **t = reinterpret_cast<const char **>(&n);
    EXPECT_EQ(db_stats_get_debug(STG_AREA_NULL, &n, &t), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(t, nullptr);
}

TYPED_TEST(InfoApi, TransactionStartReportsTheVobObject) {
    db_handle_t *h = this->h();
    // The fields start at 99 so that an output cleared to 0 differs from one that was left alone.
    // The oid starts as zeros, which is why start() puts 99 into its time_low before the call.
    struct out {
        db_status_t r = -1;
        tbs_dbid_t vob = 99, type = 99;
        vob_object_flags_t flags = 99;
        tbs_oid_t oid{};
        vob_mtype_t mtype = 99;
        vob_feature_level_t level = 99;
    };
    // Gives every output a place and returns them together. A transaction that was started stays
    // open, and the test has to end it.
    auto start = [&](int32_t kind, int32_t area) {
        out o;
        o.oid.time_low = 99;
        o.r = db_start_trans_get_info(h, kind, area, nullptr, &o.vob, &o.flags, &o.oid, &o.mtype, &o.type, &o.level);
        return o;
    };
    // Without a VOB object every output is cleared.
    out o = start(1, 1);
    EXPECT_EQ(o.r, 0);
    EXPECT_EQ(o.vob, 0u);
    EXPECT_EQ(o.mtype, 0);
    EXPECT_EQ(o.oid.time_low, 0u);
    EXPECT_EQ(db_end_trans(h), 0);

    const tbs_dbid_t vob = this->make_vob();
    this->make_level_type();
    tbs_oid_t vob_oid{};
    // The oid is fetched through a separate call, to be compared with what the transaction start
    // reports.
    ASSERT_EQ(db_obj_get_oid(h, vob, &vob_oid), 0);
    EXPECT_EQ(db_end_trans(h), 0);

    // flags, family level, client level, kind, area: result, level handed
    // back, transaction left.
    struct row {
        vob_object_flags_t flags;
        int32_t family;
        vob_feature_level_t client;
        int32_t kind, area;
        db_status_t r;
        vob_feature_level_t level;
        int32_t trans;
    };
    const vob_object_flags_t all = kLevelFlag | kEnforced | kStrict;
    // Row one refuses client 2 against family 5 for kind 2, leaves no transaction and still hands
    // back level 5. Kind 1 is let through with the same levels. Client 3 passes against family 5,
    // so the client need not reach the family level, and client 2 passes when the family is at 2.
    // Without kLevelFlag the level reads 0, and area 2 reports no VOB object.
    const std::vector<row> rows = {
        {all, 5, 2, 2, 1, 12, 5, 0},
        {all, 5, 2, 1, 1, 0, 5, 1},
        {all, 5, 3, 2, 1, 0, 5, 2},
        {all, 2, 2, 2, 1, 0, 2, 2},
        {kLevelFlag | kEnforced, 5, 2, 2, 1, 0, 5, 2},
        {kEnforced | kStrict, 5, 2, 2, 1, 0, 0, 2},
        {all, 5, 2, 2, 2, 0, 0, 2},
    };
    // The client level sits on the handle, so it is saved here and put back after the loop.
    const vob_feature_level_t saved = h->client_fl;
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.flags << std::dec << " family " << r.family << " client "
                                        << r.client << " kind " << r.kind << " area " << r.area);
        this->set_flags(vob, r.flags);
        this->set_family_level(r.family);
        h->client_fl = r.client;
        o = start(r.kind, r.area);
        EXPECT_EQ(o.r, r.r);
        EXPECT_EQ(o.level, r.level);
        EXPECT_EQ(h->trans_kind, r.trans);
        // A refused start is checked for its status, level and transaction kind, but not for the
        // other outputs.
        if (o.r == 0 && r.area == 1) {
            EXPECT_EQ(o.vob, vob);
            EXPECT_EQ(o.flags, r.flags);
            EXPECT_EQ(o.mtype, kVob);
            EXPECT_TRUE(tbs_oid_eq(&o.oid, &vob_oid));
        } else if (o.r == 0) {
            EXPECT_EQ(o.vob, 0u);
            EXPECT_EQ(o.flags, 0u);
        }
        // The refused row leaves trans_kind at 0 and has nothing to end; the other rows leave 1 or
        // 2 and must be closed before the next row updates the VOB.
        if (h->trans_kind) {
            EXPECT_EQ(db_end_trans(h), 0);
        }
    }
    h->client_fl = saved;
}

// The VOB's flags 0x2000000 and 0x20000000 are kept on the handle as
// their bits, and only when the VOB has flag 0x40000.
TYPED_TEST(InfoApi, TheVobFlagsTheRecordCodeReadsAreKept) {
    db_handle_t *h = this->h();
    const tbs_dbid_t vob = this->make_vob();
    const tbs_dbid_t self = this->make_self();
    this->set_flags(self, 0x100);
    struct row {
        vob_object_flags_t flags;
        int32_t modify_by_master, ordered;
    };
    // The handle fields hold the masked bit itself, not 1. The second row must clear what the
    // first one set, and the third sets one bit without the other. The third also has to stay
    // last, because the check after the loop expects its 0 and 0x20000000 to survive.
    const std::vector<row> rows = {
        {kLevelFlag | 0x2000000 | 0x20000000, 0x2000000, 0x20000000},
        {kLevelFlag, 0, 0},
        {kLevelFlag | 0x20000000, 0, 0x20000000},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.flags);
        this->set_flags(vob, r.flags);
        // This start is what copies the bits to the handle, so they are compared while its
        // transaction is still open.
        ASSERT_EQ(db_start_trans_get_info(h, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(h->modify_by_master, r.modify_by_master);
        EXPECT_EQ(h->vob_flag_20000000, r.ordered);
        EXPECT_EQ(db_end_trans(h), 0);
    }
    // Without 0x40000 nothing is cached: the last values stay.
    this->set_flags(vob, 0x2000000);
    ASSERT_EQ(db_start_trans_get_info(h, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(h->modify_by_master, 0);
    EXPECT_EQ(h->vob_flag_20000000, 0x20000000);
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(InfoApi, ReleaseInfoFollowsTheClientLevel) {
    db_handle_t *h = this->h();
    const vob_feature_level_t saved = h->client_fl;
    // Levels 6 and 7 sit on either side of the change from 54 to 80. The same table is used for
    // both test schemas, so the answer has to come from the client level and not from the schema
    // of the VOB in use.
    for (auto [client, schema] : {std::pair{0u, 54}, std::pair{6u, 54}, std::pair{7u, 80}, std::pair{9u, 80}}) {
        SCOPED_TRACE(client);
        h->client_fl = client;
        // 99 matches no client level in the table, so even the row with level 0 proves that the
        // output was written.
        vob_feature_level_t fl = 99;
        int32_t release = 0, got = 0;
        ASSERT_EQ(db_get_release_info(h, &fl, &release, &got), 0);
        EXPECT_EQ(fl, client);
        EXPECT_EQ(release, 1);
        EXPECT_EQ(got, schema);
        EXPECT_EQ(h->trans_kind, 0);
    }
    // No transaction is needed, none is started, and the deadman does not
    // stop it.
    h->deadman_countdown = -1;
    vob_feature_level_t fl = 0;
    int32_t release = 0, got = 0;
    EXPECT_EQ(db_get_release_info(h, &fl, &release, &got), 0);
    h->deadman_countdown = 0;
    h->client_fl = saved;
}

TYPED_TEST(InfoApi, FeatureLevelsAreRaisedAndRead) {
    db_handle_t *h = this->h();
    // self is registered as this replica, so dbid 0 can stand for it below; other is a plain
    // replica object and has to be named by its dbid.
    const tbs_dbid_t vob = this->make_vob(), self = this->make_self(), other = this->obj(kReplica);
    // Without a "FeatureLevel" type: level 1 for a replica, 2 for a raise.
    int32_t level = 0;
    EXPECT_EQ(db_replica_get_feature_level(h, 0, &level), 0);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(db_end_trans(h), 0);
    // update() hands the status of the call back, so the 2 for the missing attribute type reaches
    // the test unchanged.
    EXPECT_EQ(this->update([&] { return db_ob_raise_feature_level(h, 3); }), 2);
    EXPECT_EQ(this->update([&] { return db_replica_raise_feature_level(h, other, 3); }), 2);

    // Known by its name only: level 1 is stored without registering it.
    const tbs_dbid_t type = this->make_level_type();
    // Remembered before the first raise, so that registering the type can be checked as exactly
    // one added bit, 0x1, with the other flags unchanged.
    const vob_object_flags_t type_flags = this->flags_of(type);
    ASSERT_EQ(this->update([&] { return db_ob_raise_feature_level(h, 1); }), 0);
    EXPECT_EQ(this->level_of(vob), 1);
    EXPECT_EQ(this->wk(DB_WK_FEATURE_LEVEL), 0u);
    EXPECT_EQ(this->flags_of(type), type_flags);
    // Level 2 registers it in slot 70 with its well-known flag.
    ASSERT_EQ(this->update([&] { return db_ob_raise_feature_level(h, 2); }), 0);
    EXPECT_EQ(this->level_of(vob), 2);
    EXPECT_EQ(this->wk(DB_WK_FEATURE_LEVEL), type);
    EXPECT_EQ(this->flags_of(type), type_flags | 0x1);
    // No comparison: a lower level lowers it.
    ASSERT_EQ(this->update([&] { return db_ob_raise_feature_level(h, 5); }), 0);
    // The family goes from 5 down to 4 with the same call and still gives 0, so a caller wanting
    // to avoid lowering a level must compare first.
    ASSERT_EQ(this->update([&] { return db_ob_raise_feature_level(h, 4); }), 0);
    EXPECT_EQ(this->level_of(vob), 4);

    // Replicas: none stored gives 2; 0 names this replica.
    EXPECT_EQ(db_replica_get_feature_level(h, other, &level), 2);
    EXPECT_EQ(db_end_trans(h), 0);
    // The two replicas get different levels, 6 and 3, so a call that picked the wrong one would be
    // noticed.
    ASSERT_EQ(this->update([&] { return db_replica_raise_feature_level(h, other, 6); }), 0);
    ASSERT_EQ(this->update([&] { return db_replica_raise_feature_level(h, 0, 3); }), 0);
    EXPECT_EQ(db_replica_get_feature_level(h, other, &level), 0);
    EXPECT_EQ(level, 6);
    EXPECT_EQ(db_replica_get_feature_level(h, 0, &level), 0);
    EXPECT_EQ(level, 3);
    // Reads the attribute from the replica object itself, which shows that dbid 0 was resolved to
    // self when the level was written.
    EXPECT_EQ(this->level_of(self), 3);
    // A raise needs the caller's update transaction.
    ASSERT_EQ(db_start_trans(h, 1, 1), 0);
    EXPECT_EQ(run_err([&] { return db_replica_raise_feature_level(h, 0, 7); }), 1);
    EXPECT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(db_replica_get_feature_level(h, kUnknown, &level), 8);
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(InfoApi, MasteryOfAKind) {
    db_handle_t *h = this->h();
    const tbs_dbid_t self = this->make_self(), other = this->obj(kReplica);
    const tbs_dbid_t lt = this->b_->label_type("mastered");
    // The label type is moved to the other replica, so self masters no object of that kind and the
    // second row below can expect 0.
    ASSERT_EQ(this->update([&] { return db_obj_set_master(h, lt, other); }), 0);
    // (kind, replica, answer): a kind without objects answers 0.
    struct row {
        vob_mtype_t kind;
        tbs_dbid_t replica;
        int32_t answer;
    };
    for (const row &r : {row{db_test::kMtypeLabelType, other, 1}, row{db_test::kMtypeLabelType, self, 0},
                         row{kCheckpoint, other, 0}}) {
        // Neither possible answer is 99, so a 0 must have been written by the call.
        int32_t answer = 99;
        ASSERT_EQ(db_obj_mastered_by_replica(h, r.kind, r.replica, &answer), 0);
        EXPECT_EQ(answer, r.answer) << r.kind;
    }
    // One end covers the three queries, which run after each other without ending the transaction
    // in between.
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(InfoApi, TheEvilTwinCheckFollowsTheVobSetting) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    // The check looks from versions[1] for an entry that was catalogued in versions[0], so the
    // directory needs two versions.
    const auto dir = this->b_->directory(2);
    const tbs_dbid_t a = this->obj(kFile), b = this->obj(kFile);
    // Returns the status together with the reported version and object. The pair starts at 99, so
    // the zeros expected for "no twin" have to be written by the call. The error text is passed
    // back where the caller asks for it.
    auto check = [&](tbs_dbid_t v, tbs_dbid_t object, const char *name, std::string *err = nullptr) {
        std::pair<tbs_dbid_t, tbs_dbid_t> got{99, 99};
        const db_status_t r = run_err(
            [&] { return db_ns_check_nsdir_ver_entry(h, v, object, name, &got.first, &got.second); }, err);
        EXPECT_EQ(db_end_trans(h), 0);
        return std::make_pair(r, got);
    };
    // Schema 54 refuses the call outright, so the setting and the entry are prepared for the other
    // schema only.
    if constexpr (S::schema == 54) {
        std::string err;
        EXPECT_EQ(check(dir.versions[1], b, "foo", &err).first, 1);
        EXPECT_NE(err.find("Invalid RPC sent for current schema"), std::string::npos) << err;
    } else {
        this->make_vob();
        // Catalogued as "Foo" while the checks ask for "foo": the names differ in case alone, and
        // that is what makes them twins.
        ASSERT_EQ(this->update([&] { return db_nsdir_ver_catalog_obj(h, dir.versions[0], "Foo", a); }), 0);
        const auto none = std::make_pair(db_status_t(0), std::make_pair(tbs_dbid_t(0), tbs_dbid_t(0)));
        EXPECT_EQ(check(dir.versions[1], b, "foo"), none);  // the default setting is off
        const vob_evil_twin_info_t on{1, 0};
        ASSERT_EQ(this->update([&] { return db_vob_evil_twin_set_info(h, &on); }), 0);
        // With the setting on, the answer names both the version that holds the twin and the
        // object catalogued there. The status stays 0, so a caller has to look at the outputs to
        // learn that a twin exists.
        EXPECT_EQ(check(dir.versions[1], b, "foo"), std::make_pair(db_status_t(0), std::make_pair(dir.versions[0], a)));
        // The object already catalogued under the name is not its own twin, so asking for a again
        // finds nothing.
        EXPECT_EQ(check(dir.versions[1], a, "foo"), none);
        EXPECT_EQ(check(kUnknown, b, "foo").first, 8);
    }
}

}  // namespace
