// VOB properties: the defaults of a new VOB and of a database without a
// VOB object, the settings' round trips, the owner with a full group list
// and its use counts, the legacy slots of the project-VOB instance, the
// family feature level, and the schema-54 refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/db/core/db__vob.h"
#include "lib/db/tests/support/db_obj_support.h"

namespace {

using db_test::msg;

struct props {
    int32_t acl;
    vob_feature_level_t min_fl;
    vob_evil_twin_info_t twins;
    bool operator==(const props &o) const {
        return acl == o.acl && min_fl == o.min_fl && twins.enforcement == o.twins.enforcement &&
               twins.flag == o.twins.flag;
    }
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of props;
// without it a failed comparison prints raw bytes.
void PrintTo(const props &p, std::ostream *os) {
    *os << "{" << p.acl << ", " << p.min_fl << ", {" << p.twins.enforcement << ", " << p.twins.flag << "}}";
}

class Vob : public ObjTest<S80> {
protected:
    using S = S80;
    props read() {
        // The start values match no expected result, so a getter that returns without writing its
        // output fails the comparison in the test.
        props p{-1, 99, {-1, -1}};
        EXPECT_EQ(run([&] {
            db__vob_get_acl_enforcement_80(h(), &p.acl);
            db__vob_get_min_client_fl_80(h(), &p.min_fl);
            db__vob_evil_twin_get_info_80(h(), &p.twins);
        }), 0);
        return p;
    }
    tbs_dbid_t make_vob() { return make(VOB_MTYPE_VOB, "vob", 1); }
    int32_t enforced(int32_t level) {
        int32_t r = -1;
        EXPECT_EQ(run([&] { r = db__vob_acl_enforced_80(h(), level); }), 0);
        return r;
    }
    // The object walk of mtype 42, or (slots) the slots' own listing.
    std::vector<tbs_dbid_t> legacy_slots(int32_t max, bool slots = false) {
        std::vector<tbs_dbid_t> out;
        db__cursor_t *c = nullptr;
        // A null cursor both starts and ends a listing, hence the do loop: the call is made at
        // least once, and a max of 1 takes several rounds.
        do {
            // Two entries are enough even for a max of 5, because the listings report no more than
            // the instance's two slots.
            tbs_dbid_t buf[2] = {9, 9};
            int32_t n = -1;
            EXPECT_EQ(run([&] {
                if (slots) db__vob_next_tqx_legacy_objs_80(h(), VOB_MTYPE_TQX_LEGACY_OBJ, &c, max, buf, &n);
                else db__obj_next_objs_80(h(), VOB_MTYPE_TQX_LEGACY_OBJ, &c, max, buf, &n);
            }), 0);
            out.insert(out.end(), buf, buf + n);
        } while (c);
        return out;
    }
};

TEST_F(Vob, DefaultsOfANewVobAndOfNoVobObject) {
    EXPECT_EQ(read(), (props{0, 5, {3, 1}}));
    // Stored level 0 already meets a question at level 0: the answer is 1 when the stored level is
    // at least the level asked.
    EXPECT_EQ(enforced(0), 1);
    make_vob();
    // Creating the VOB object writes the properties record too, with enforcement 1 where a
    // database without the object reads 0.
    EXPECT_EQ(count(S::VOB_PROPS), 1);
    EXPECT_EQ(read(), (props{1, 5, {3, 1}}));
    // Level 1: ACLs govern policies and role maps (asked at 1), not
    // elements (asked at 2).
    EXPECT_EQ(enforced(2), 0);
    EXPECT_EQ(enforced(1), 1);
    EXPECT_EQ(enforced(0), 1);
}

TEST_F(Vob, SettingsRoundTrip) {
    make_vob();
    const vob_evil_twin_info_t twins{1, 0};
    ASSERT_EQ(run([&] {
        db__vob_set_acl_enforcement_80(h(), 3);
        db__vob_set_min_client_fl_80(h(), 9);
        db__vob_evil_twin_set_info_80(h(), &twins);
    }), 0);
    EXPECT_EQ(read(), (props{3, 9, {1, 0}}));
    EXPECT_EQ(enforced(2), 1);
    EXPECT_EQ(enforced(3), 1);
    EXPECT_EQ(enforced(4), 0);
}

// Writers without a VOB object fail the VOB object's lookup (message 103).
TEST_F(Vob, WritersNeedAVobObject) {
    const credutl_sid_credentials_t owner{};
    // The unary plus turns each captureless lambda into a plain function pointer; without it the
    // three elements have different types and the list cannot be deduced.
    for (auto *w : {+[](db_handle_t *h) { db__vob_set_acl_enforcement_80(h, 2); },
                    +[](db_handle_t *h) { db__vob_set_min_client_fl_80(h, 7); },
                    +[](db_handle_t *h) { db__vob_delete_vob_owner_80(h); }}) {
        EXPECT_EQ(run([&] { w(h()); }), 1);
    }
    EXPECT_EQ(run([&] { db__vob_set_vob_owner_80(h(), &owner); }), 1);
    EXPECT_EQ(count(S::VOB_PROPS), 0);
}

TEST_F(Vob, AnOwnerWithAFullGroupListRoundTripsAndKeepsItsUseCounts) {
    make_vob();
    credutl_sid_credentials_t in{};
    in.user = credutl_sid_unix(500, CREDUTL_SID_UNIX_UID);
    in.group = credutl_sid_unix(20, CREDUTL_SID_UNIX_GID);
    in.count = CREDUTL_MAX_GROUPS;
    // Fills all 32 places with gids 100 to 131, the longest list the owner may have.
    for (int i = 0; i < in.count; ++i) in.groups[i] = credutl_sid_unix(uint32_t(100 + i), CREDUTL_SID_UNIX_GID);
    ASSERT_EQ(run([&] { db__vob_set_vob_owner_80(h(), &in); }), 0);
    credutl_sid_credentials_t out{};
    ASSERT_EQ(run([&] { db__vob_get_vob_owner_80(h(), &out); }), 0);
    // Comparing whole structs works because both were zeroed before being filled, so places that
    // no call writes match as well.
    EXPECT_EQ(std::memcmp(&out, &in, sizeof out), 0);

    // Reads the record directly to learn the ids of the three owner strings, which
    // db__vob_get_vob_owner_80 does not give out.
    ASSERT_EQ(d_first_of_type(S::VOB_PROPS, task(), -1), 0);
    S::VOB_PROPS_t p{};
    ASSERT_EQ(d_read_record(&p, task(), -1), 0);
    const int strings = this->strings();
    // Storing the same owner again must release the old references or reuse them: the string count
    // stays the same and each of the three strings still has one use.
    ASSERT_EQ(run([&] { db__vob_set_vob_owner_80(h(), &in); }), 0);
    EXPECT_EQ(this->strings(), strings);
    for (db__str_id_t id : {p.owner_sid, p.group_sid, p.group_list})
        EXPECT_EQ(str_.record<S>(id).use_count, 1);

    // More than 32 groups is refused; deleting the owner drops the strings.
    in.count = CREDUTL_MAX_GROUPS + 1;
    EXPECT_EQ(run([&] { db__vob_set_vob_owner_80(h(), &in); }), 1);
    ASSERT_EQ(run([&] { db__vob_delete_vob_owner_80(h()); }), 0);
    // The three strings are the user's sid, the group's sid and the group list; finding them to
    // drop shows that the refused set left the stored owner alone.
    EXPECT_EQ(this->strings(), strings - 3);
    credutl_sid_credentials_t cleared{};
    ASSERT_EQ(run([&] { db__vob_get_vob_owner_80(h(), &cleared); }), 0);
    EXPECT_EQ(cleared.count, 0);
    EXPECT_EQ(cleared.user.length, 0);
}

// Three legacy objects fill the two slots and the third is not kept;
// deleting both slots' objects removes the instance record.  A free slot
// reads as 0 in the slots' listing and is left out of the object walk.
TEST_F(Vob, LegacyObjectsFillTwoSlots) {
    EXPECT_TRUE(legacy_slots(2).empty());
    tbs_dbid_t a = make(VOB_MTYPE_TQX_LEGACY_OBJ, "a", 1), b = make(VOB_MTYPE_TQX_LEGACY_OBJ, "b", 2),
               c = make(VOB_MTYPE_TQX_LEGACY_OBJ, "c", 3);
    EXPECT_EQ(count(S::PVOB_INSTANCE), 1);
    EXPECT_EQ(legacy_slots(2), (std::vector<tbs_dbid_t>{a, b}));
    EXPECT_EQ(legacy_slots(1), (std::vector<tbs_dbid_t>{a, b}));
    ASSERT_EQ(run([&] { db__obj_delete_obj_80(h(), a); }), 0);
    // Slots do not move up: with a gone, b stays in the second slot and the first reads 0.
    EXPECT_EQ(legacy_slots(5, true), (std::vector<tbs_dbid_t>{0, b}));
    EXPECT_EQ(legacy_slots(1, true), (std::vector<tbs_dbid_t>{0, b}));
    EXPECT_EQ(legacy_slots(5), (std::vector<tbs_dbid_t>{b}));
    EXPECT_EQ(legacy_slots(1), (std::vector<tbs_dbid_t>{b}));
    // c never had a slot, so deleting it must not disturb the record that still holds b.
    ASSERT_EQ(run([&] { db__obj_delete_obj_80(h(), c); }), 0);
    EXPECT_EQ(count(S::PVOB_INSTANCE), 1);
    ASSERT_EQ(run([&] { db__obj_delete_obj_80(h(), b); }), 0);
    EXPECT_EQ(count(S::PVOB_INSTANCE), 0);
    // The first call of the listing needs mtype 42.
    db__cursor_t *cur = nullptr;
    tbs_dbid_t buf[2];
    int32_t n = 0;
    EXPECT_EQ(run([&] { db__vob_next_tqx_legacy_objs_80(h(), 41, &cur, 2, buf, &n); }), 1);
    EXPECT_EQ(cur, nullptr);
}

TEST_F(Vob, ProjectVobInformationIsWrittenOnce) {
    db__vob_pvob_info_t in{}, out{};
    // A fill other than zero shows that status 2, given while there is no instance, leaves the
    // output untouched.
    std::memset(&out, 0x55, sizeof out);
    int32_t st = -1;
    ASSERT_EQ(run([&] { st = db__vob_get_tqx_pvob_info_80(h(), &out); }), 0);
    EXPECT_EQ(st, 2);
    EXPECT_EQ(out.legacy[0], 0x55555555u);
    in.legacy[1] = 7;
    in.uuids[3][0] = 0xab;
    // The lookup runs first and the set after it changes nothing: the final read gives status 0
    // and all zeros, not the 7 and 0xab held by in.
    ASSERT_EQ(run([&] { db__vob_find_pvob_instance_80(h()); }), 0);
    ASSERT_EQ(run([&] { db__vob_set_tqx_pvob_info_80(h(), &in); }), 0);
    ASSERT_EQ(run([&] { st = db__vob_get_tqx_pvob_info_80(h(), &out); }), 0);
    EXPECT_EQ(st, 0);
    const db__vob_pvob_info_t empty{};
    EXPECT_EQ(std::memcmp(&out, &empty, sizeof out), 0);
}

TEST_F(Vob, TheFamilyFeatureLevelIsOneWithoutTheAttribute) {
    int32_t level = -1, r = -1;
    ASSERT_EQ(run([&] { r = db__vob_get_family_fl_80(h(), &level); }), 0);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(level, 1);
    tbs_dbid_t vob = make_vob();
    // This makes the attribute type alone; no value is attached to the VOB, so the level remains
    // 1.
    tbs_dbid_t at = make(13, "FeatureLevel", 2);
    ASSERT_EQ(run([&] {
        db__obj_add_wk_obj_80(h(), DB_WK_VOB_OBJECT, vob);
        db__obj_add_wk_obj_80(h(), DB_WK_FEATURE_LEVEL, at);
        db__vob_get_family_fl_80(h(), &level);
    }), 0);
    EXPECT_EQ(level, 1);
    // The lookup stores the two well-known ids in the handle, even when it finds no attribute.
    EXPECT_EQ(h()->fl_vob_dbid, vob);
    EXPECT_EQ(h()->fl_attype_dbid, at);
}

// Schema 54 keeps no VOB properties: message 87, then 24, and result 1;
// creating its VOB object writes none.
class Vob54 : public ObjTest<S54> {};
TEST_F(Vob54, EveryPropertyCallIsRefused) {
    std::string client = "cleartool";
    // The handle borrows the string's buffer, so the pointer is set back to null below, before
    // client goes out of scope.
    h()->client = client.data();
    int32_t v = 0;
    vob_evil_twin_info_t twins{};
    credutl_sid_credentials_t owner{};
    db__vob_pvob_info_t info{};
    const std::vector<std::function<void()>> calls = {
        [&] { db__vob_get_acl_enforcement_54(h(), &v); },
        [&] { db__vob_set_min_client_fl_54(h(), 9); },
        [&] { db__vob_get_vob_owner_54(h(), &owner); },
        [&] { db__vob_evil_twin_get_info_54(h(), &twins); },
        [&] { db__vob_get_tqx_pvob_info_54(h(), &info); },
        [&] { db__vob_acl_enforced_54(h(), 2); },
    };
    for (const auto &call : calls) {
        std::string err;
        EXPECT_EQ(run(call, &err), 1);
        EXPECT_NE(err.find(msg(DB_MSG_WRONG_SCHEMA, "cleartool", h()->directory)), std::string::npos) << err;
        EXPECT_NE(err.find("Internal error in \"lib/db/db__vob\""), std::string::npos) << err;
    }
    h()->client = nullptr;
    make(VOB_MTYPE_VOB, "vob", 1);
    int32_t level = -1;
    // The family level is the exception: schema 54 answers 1 here rather than refusing.
    ASSERT_EQ(run([&] { db__vob_get_family_fl_54(h(), &level); }), 0);
    EXPECT_EQ(level, 1);
}

}  // namespace
