// Schema-53 process-model and name-space records with their shorter inline
// areas: role maps (70 bytes), name entries (62), process variables (62)
// and the operation log's one-word list and data references.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/db/cm/db__activity.h"
#include "lib/db/core/db__bra.h"
#include "lib/db/core/db__container.h"
#include "lib/db/core/db__misc_common.h"
#include "lib/db/core/db__ns.h"
#include "lib/db/cm/db__oplog.h"
#include "lib/db/cm/db__proc.h"
#include "lib/db/core/db__replica.h"
#include "lib/db/cm/db__role.h"
#include "lib/db/core/db__str.h"
#include "lib/db/core/db__type.h"
#include "lib/db/cm/db__user.h"
#include "lib/db/core/db__ver.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/tests/support/db_ref_support.h"

namespace {

using ids = std::vector<tbs_dbid_t>;
constexpr vob_mtype_t kDirElem = 2, kDirVer = 3, kFile = 5, kBranch = 11, kBranchType = 14, kRole = 31,
                      kUser = 32;

// Adds direct record reads to the shared object and reference-count helpers, so a test can compare
// what the API returns with how the bytes are split between a record and its overflow string.
class Model53 : public RefTest<S53> {
protected:
    db_handle_t *h() { return ObjTest<S53>::h(); }
    // Gives every object made by obj() a number of its own. The tests that pass their own numbers
    // to make() do not call obj() as well, which keeps the two series from meeting.
    uint32_t serial_ = 1;
    tbs_dbid_t obj(vob_mtype_t m) { return make(m, nullptr, serial_++); }
    int32_t role_refs(tbs_dbid_t r) { return refs(S53::ROLE_F::dbid, S53::ROLE_F::ref_count, r); }
    // The stored length of a string, 0 for none.
    int32_t length(db__str_id_t id) { return id ? str_.record<S53>(id).length : 0; }
    // A missing key gives false without failing the test, so the same helper can check that a
    // record is gone. The bytes of k are the key itself: its type must have the exact width, and a
    // struct must list its fields in key order.
    template <class R, class K>
    bool read(int32_t key, const K &k, R *r) {
        if (d_lookup_key(key, &k, task(), -1) != 0) return false;
        EXPECT_EQ(d_read_record(r, task(), -1), 0);
        return true;
    }
};

// ---- role maps ----

TEST_F(Model53, RoleMapsKeepSeventyBytesInline) {
    const tbs_dbid_t object = obj(kFile), role = obj(kRole), inner = obj(kRole);
    ids users;
    for (int i = 0; i < 18; ++i) users.push_back(obj(kUser));
    // At 4 bytes a member, 17 members take 68 bytes and fit in the 70; 18 take 72 and leave 2
    // bytes over, so the last id is split between the record and the overflow string. The rows
    // replace the same map in turn, so the third also has to get rid of the overflow of the
    // second.
    struct row {
        int count;
        int32_t overflow_len;
    } rows[] = {{17, 0}, {18, 2}, {1, 0}};
    for (const row &w : rows) {
        SCOPED_TRACE(w.count);
        // One place is kept for the role added next, so the row with count 1 has no users at all.
        ids members(users.begin(), users.begin() + w.count - 1);
        members.push_back(inner);  // the last one a role, bit set
        std::string err;
        ASSERT_EQ(run([&] { db__role_set_map_53(h(), object, role, members.data(), int32_t(members.size())); },
                      &err),
                  0)
            << err;
        S53::ROLE_MAP_ENTRY_t r{};
        struct {
            tbs_dbid_t o, r;
        } k{object, role};
        ASSERT_TRUE(read(S53::ROLE_MAP_ENTRY_F::by_object, k, &r));
        EXPECT_EQ(r.member_count, w.count);
        EXPECT_EQ(length(r.overflow), w.overflow_len);
        // length() gives 0 both for no string and for an empty one, so the id itself is checked to
        // be 0 when nothing overflows.
        EXPECT_EQ(r.overflow == 0, w.overflow_len == 0);
        tbs_dbid_t *got = nullptr;
        int32_t n = 0, res = 0;
        ASSERT_EQ(run([&] { res = db__role_get_map_53(h(), object, role, &got, &n); }), 0);
        EXPECT_EQ(res, 1);
        EXPECT_EQ(ids(got, got + n), members);
        db__role_free_map_53(got);
        // The role is in the old map and in the new one. Its count stays at 1 over the rows only
        // if each replacement returns the references of the map it replaces.
        EXPECT_EQ(role_refs(inner), 1);
        EXPECT_EQ(user_refs(users[0]), w.count > 1 ? 1 : 0);  // the replaced map gave its own back
    }
    // The 70 inline bytes leave 16 for the other fields. As 86 is not a multiple of 4, the struct
    // can have an alignment of at most 2, so adding padding or changing its packing breaks this
    // check.
    static_assert(sizeof(S53::ROLE_MAP_ENTRY_t) == 86);
}

TEST_F(Model53, DeletingAnObjectsRoleMapsWithRoleZeroDropsEveryReference) {
    const tbs_dbid_t object = obj(kFile), other = obj(kFile), r1 = obj(kRole), r2 = obj(kRole), u = obj(kUser);
    // The same user 20 times: references are counted per entry, not per distinct member, and 80
    // bytes are enough to need an overflow string.
    ids members(20, u);
    ASSERT_EQ(run([&] {
        db__role_set_map_53(h(), object, r1, members.data(), 20);
        db__role_set_map_53(h(), object, r2, &u, 1);
        db__role_set_map_53(h(), other, r1, &u, 1);
    }), 0);
    // 20 entries in the first map and one in each of the other two make 22. Deleting both maps of
    // object gives back 21 and leaves the one held through other.
    EXPECT_EQ(user_refs(u), 22);
    const int before = strings();
    // Role 0 selects the maps of this object under every role; the map that other has under r1
    // must survive.
    ASSERT_EQ(run([&] { db__role_delete_map_53(h(), object, 0); }), 0);
    EXPECT_EQ(user_refs(u), 1);
    EXPECT_EQ(role_refs(r1), 1);  // other's map
    EXPECT_EQ(role_refs(r2), 0);
    EXPECT_LT(strings(), before);  // the overflow string went
    tbs_dbid_t *got = nullptr;
    int32_t n = 0, res = -1;
    ASSERT_EQ(run([&] { res = db__role_get_map_53(h(), object, r1, &got, &n); }), 0);
    EXPECT_EQ(res, 0);
    ASSERT_EQ(run([&] { res = db__role_get_map_53(h(), other, r1, &got, &n); }), 0);
    EXPECT_EQ(res, 1);
    db__role_free_map_53(got);
}

// A damaged member count: message 19 and 1, never a read past the data.
TEST_F(Model53, ADamagedMemberCountIsADatabaseError) {
    const tbs_dbid_t object = obj(kFile), role = obj(kRole);
    ids members;
    for (int i = 0; i < 18; ++i) members.push_back(obj(kUser));
    ASSERT_EQ(run([&] { db__role_set_map_53(h(), object, role, members.data(), 18); }), 0);
    // The map really holds 18 members, 70 bytes in the record and 2 in the overflow. A count of 17
    // needs 68 bytes and so no overflow, 40 would need 90 bytes of it, and the last two are out of
    // range. Each value overwrites the one before, so the map needs no repair between passes.
    for (int32_t bad : {17, 40, 100000, -1}) {
        SCOPED_TRACE(bad);
        struct {
            tbs_dbid_t o, r;
        } k{object, role};
        // The lookup makes the map's record current, and the write below goes to the current
        // record; nothing that moves it may come between the two.
        ASSERT_EQ(d_lookup_key(S53::ROLE_MAP_ENTRY_F::by_object, &k, task(), -1), 0);
        ASSERT_EQ(d_write_field(S53::ROLE_MAP_ENTRY_F::member_count, &bad, task(), -1), 0);
        tbs_dbid_t *got = nullptr;
        int32_t n = 0;
        std::string err;
        EXPECT_EQ(run([&] { db__role_get_map_53(h(), object, role, &got, &n); }, &err), 1);
        EXPECT_NE(err.find("DBMS error in"), std::string::npos) << err;
        EXPECT_EQ(got, nullptr);
        // Cleared by hand so that the failure provoked here does not carry over into the next
        // pass.
        h()->trans_failed = 0;
    }
}

// ---- users ----

// Identities are found by (domain, text) through their one-word key; a
// referenced user is not deleted and keeps them.
TEST_F(Model53, AReferencedUserKeepsItsIdentitiesFoundByTheirKeys) {
    const tbs_dbid_t d = make(34, "corp", 900), e = make(34, "lab", 901), u = make(kUser, "alice", 902);
    char a1[] = "alice", a2[] = "S-1-5-21-1", b1[] = "al", b2[] = "uid=7";
    // In each pair the first text is found as the login name and the second as the identity, as
    // the rows below show.
    vob_dbid_name_pair_t pairs[] = {{d, a1, a2}, {e, b1, b2}};
    char t1[] = "Alice", t2[] = "room 4";
    const vob_user_info_t in{t1, t2, 2, pairs};
    ASSERT_EQ(run([&] { db__user_set_info_53(h(), u, &in); }), 0);
    // The reference is what makes the deletion return 15. The lookups come after that refusal, so
    // they also show that it removed none of the identities.
    ASSERT_EQ(run([&] { db__user_add_ref_53(h(), u); }), 0);
    int32_t res = -1;
    ASSERT_EQ(run([&] { res = db__user_delete_obj_53(h(), u); }), 0);
    EXPECT_EQ(res, 15);
    struct row {
        tbs_dbid_t domain;
        const char *text;
        bool login;
        // The rows that expect 0 use a text stored under the other domain or not stored at all, so
        // a lookup that ignored the domain would fail them.
        tbs_dbid_t user;
    } rows[] = {{d, "alice", true, u}, {e, "al", true, u}, {e, "alice", true, 0}, {d, "S-1-5-21-1", false, u},
                {e, "uid=7", false, u}, {d, "uid=7", false, 0}, {d, "nobody", true, 0}};
    for (const row &w : rows) {
        SCOPED_TRACE(w.text);
        // Starts at 1 so that an expected 0 has to come from the lookup.
        tbs_dbid_t got = 1;
        ASSERT_EQ(run([&] {
            got = w.login ? db__user_lookup_login_name_53(h(), w.domain, w.text)
                          : db__user_lookup_identity_53(h(), w.domain, w.text);
        }), 0);
        EXPECT_EQ(got, w.user);
    }
    EXPECT_EQ(user_refs(u), 1);
    EXPECT_EQ(domain_refs(d), 1);
}

// ---- name entries ----

class Ns53 : public Model53 {
protected:
    // Name entries belong to a directory version, so the chain above it is built first: a branch
    // type, an element, a branch of that type sprouted on the element, then the version v_
    // appended to the branch. The base set-up has to run before any of them.
    void SetUp() override {
        Model53::SetUp();
        const tbs_dbid_t type = make(kBranchType, "main", 1);
        const tbs_dbid_t e = make(kDirElem, nullptr, 10), b = make(kBranch, nullptr, 11, nullptr, type);
        ASSERT_EQ(run([&] { db__bra_sprout_bra_53(h(), b, e, 0); }), 0);
        v_ = make(kDirVer, nullptr, 12);
        tbs_timeval_t t{1000, 0};
        ASSERT_EQ(run([&] { db__ver_append_ver_to_bra_53(h(), v_, b, &t); }), 0);
        a_ = make(kFile, nullptr, 20);
        b_ = make(kFile, nullptr, 21);
    }
    int add(const std::string &name, tbs_dbid_t o) {
        return run([&] { db__ns_add_nsdir_ver_entry_53(h(), v_, name.c_str(), o); });
    }
    // Returns the object and the entry's offset. A name that is not there gives object 0 and is
    // not an error, so the call itself must succeed either way.
    std::pair<tbs_dbid_t, int32_t> lookup(const std::string &name) {
        tbs_dbid_t o = 0;
        int32_t off = 0;
        EXPECT_EQ(run([&] { db__ns_lookup_nsdir_ver_entry_53(h(), v_, name.c_str(), &o, &off); }), 0);
        return {o, off};
    }
    // Reads the stored entry by version and offset, going round the API, to show how the name is
    // split.
    S53::NS_ENTRY_t entry(int32_t offset) {
        S53::NS_ENTRY_t r{};
        struct {
            tbs_dbid_t v;
            int32_t off;
        } k{v_, offset};
        EXPECT_TRUE(read(S53::NS_ENTRY_F::by_offset, k, &r));
        return r;
    }
    tbs_dbid_t v_ = 0, a_ = 0, b_ = 0;
};

TEST_F(Ns53, NamesKeepSixtyTwoBytesInline) {
    static_assert(sizeof(S53::NS_ENTRY_t) == 86);
    // The last byte of the longer name differs from the rest, so a split at the wrong place would
    // show in the inline part.
    const std::string n62(62, 'x'), n63 = std::string(62, 'y') + "z";
    ASSERT_EQ(add(n62, a_), 0);
    ASSERT_EQ(add(n63, b_), 0);
    EXPECT_EQ(lookup(n62), std::make_pair(a_, 3));  // the first name gets entry 3
    EXPECT_EQ(lookup(n63), std::make_pair(b_, 4));
    S53::NS_ENTRY_t r = entry(3);
    EXPECT_EQ(r.name_len, 62);
    EXPECT_EQ(r.name_ovf, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.name_head), 62), n62);
    r = entry(4);
    EXPECT_EQ(r.name_len, 63);
    EXPECT_EQ(length(r.name_ovf), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.name_head), 62), n63.substr(0, 62));
    // Read back whole through a listing.
    std::vector<char> buf(200);
    std::vector<db__ns_entry_t> e(4);
    int32_t used = 0, count = 0, done = 0, res = -1;
    ASSERT_EQ(run([&] {
        // The two names need 63 and 64 bytes with their terminators, 127 together, so a buffer of
        // 200 and room for 4 entries hold the full listing in one call.
        res = db__ns_get_nsdir_ver_entries_53(h(), v_, 0, 0, buf.data(), 200, &used, e.data(), 4, &count, &done);
    }), 0);
    EXPECT_EQ(res, 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::string(e[1].name), n63);
    // A buffer short of the first name: 14 and no entries.
    ASSERT_EQ(run([&] {
        // 62 bytes would hold the characters of the first name but not its terminating NUL. Being
        // short of room is a result and not an error, so run() still gives 0.
        res = db__ns_get_nsdir_ver_entries_53(h(), v_, 0, 0, buf.data(), 62, &used, e.data(), 4, &count, &done);
    }), 0);
    EXPECT_EQ(res, 14);
    EXPECT_EQ(count, 0);
}

TEST_F(Ns53, EqualHashesAreToldApartPastTheInlinePart) {
    // Checked first because the test means nothing unless these two endings hash alike.
    ASSERT_EQ(db__misc_hash("Ba", 2), db__misc_hash("CA", 2));
    // With 70 equal characters in front, the inline 62 bytes are the same for both names, and the
    // difference lies at bytes 71 and 72, in the overflow strings. Hash and inline part together
    // cannot tell the names apart.
    const std::string tail(70, 't');
    ASSERT_EQ(add(tail + "Ba", a_), 0);
    ASSERT_EQ(add(tail + "CA", b_), 0);
    EXPECT_EQ(lookup(tail + "Ba").first, a_);
    EXPECT_EQ(lookup(tail + "CA").first, b_);
    // Deleting has to make the same full comparison, or it could remove the entry of the other
    // name.
    ASSERT_EQ(run([&] { db__ns_delete_nsdir_ver_entry_53(h(), v_, (tail + "Ba").c_str()); }), 0);
    EXPECT_EQ(lookup(tail + "Ba").first, 0u);
    EXPECT_EQ(lookup(tail + "CA").first, b_);
}

TEST_F(Ns53, ADamagedNameLengthIsADatabaseError) {
    ASSERT_EQ(add(std::string(63, 'q'), a_), 0);
    // The stored name has 62 bytes inline and 1 in the overflow. A length of 62 leaves no use for
    // that overflow, 64 needs 2 bytes of it, and the other two are out of range.
    for (int32_t bad : {62, 64, 1 << 30, -5}) {
        SCOPED_TRACE(bad);
        struct {
            tbs_dbid_t v;
            int32_t off;
        } k{v_, 3};
        ASSERT_EQ(d_lookup_key(S53::NS_ENTRY_F::by_offset, &k, task(), -1), 0);
        ASSERT_EQ(d_write_field(S53::NS_ENTRY_F::name_len, &bad, task(), -1), 0);
        std::vector<char> buf(200);
        std::vector<db__ns_entry_t> e(2);
        int32_t used = 0, count = 0, done = 0;
        std::string err;
        EXPECT_EQ(run([&] {
            db__ns_get_nsdir_ver_entries_53(h(), v_, 0, 0, buf.data(), 200, &used, e.data(), 2, &count, &done);
        }, &err),
                  1);
        EXPECT_NE(err.find("DBMS error in"), std::string::npos) << err;
        h()->trans_failed = 0;
    }
}

// ---- process variables ----

TEST_F(Model53, VariableValuesKeepSixtyTwoBytesInline) {
    static_assert(sizeof(S53::PROC_VAR_t) == 86);
    const tbs_dbid_t o = obj(kFile);
    // The rows set one variable again and again, so the value grows from no overflow to 138 bytes
    // (200 - 62) and then shrinks to a single byte, when the overflow has to go.
    struct row {
        int len;
        int32_t overflow_len;
    } rows[] = {{62, 0}, {63, 1}, {200, 138}, {1, 0}};
    for (const row &w : rows) {
        SCOPED_TRACE(w.len);
        // The letter depends on the length: 62 gives 'k', 63 'l', 200 's' and 1 'b'. Bytes left
        // over from an earlier value would therefore be seen.
        const std::string value(size_t(w.len), char('a' + w.len % 26));
        ASSERT_EQ(run([&] { db__process_set_var_53(h(), o, "var", vob_procdef_pvar_type_t(2), 5, value.c_str()); }),
                  0);
        db__str_id_t name = 0;
        // The variable's key holds the id of its name and not the text. The id is looked up after
        // the set, which is what stores the name.
        ASSERT_EQ(run([&] { name = db__str_find_str_53(h(), "var", 3); }), 0);
        ASSERT_NE(name, 0u);
        S53::PROC_VAR_t r{};
        struct {
            tbs_dbid_t o;
            db__str_id_t n;
        } k{o, name};
        ASSERT_TRUE(read(S53::PROC_VAR_F::by_name, k, &r));
        EXPECT_EQ(r.value_len, w.len);
        EXPECT_EQ(length(r.overflow), w.overflow_len);
        vob_procdef_pvar_type_t type{};
        vob_mtype_t mtype = 0;
        char *got = nullptr;
        int32_t res = 0;
        ASSERT_EQ(run([&] { res = db__process_get_var_53(h(), o, "var", &type, &mtype, &got); }), 0);
        EXPECT_EQ(res, 1);
        EXPECT_EQ(std::string(got), value);
        EXPECT_EQ(mtype, 5);
        std::free(got);
    }
    // An empty value deletes the variable.
    ASSERT_EQ(run([&] { db__process_set_var_53(h(), o, "var", vob_procdef_pvar_type_t(2), 5, ""); }), 0);
    char *got = nullptr;
    vob_procdef_pvar_type_t type{};
    vob_mtype_t mtype = 9;
    int32_t res = -1;
    ASSERT_EQ(run([&] { res = db__process_get_var_53(h(), o, "var", &type, &mtype, &got); }), 0);
    EXPECT_EQ(res, 0);
    EXPECT_EQ(got, nullptr);
}

// ---- the operation log ----

TEST_F(Model53, OplogListsKeepTheFirstElementInTheRecord) {
    static_assert(sizeof(S53::OPLOG_ENTRY_t) == 44);
    const tbs_dbid_t replica = obj(24);
    // The first integer is kept in the record and the rest go to the list string: {7, 8, 9} leaves
    // two integers, 8 bytes, while one integer or none needs no list.
    struct row {
        std::vector<int32_t> ints;
        int32_t list_len;
    } rows[] = {{{7, 8, 9}, 8}, {{}, 0}, {{5}, 0}};
    vob_oplog_id_t id = 1;
    for (const row &w : rows) {
        SCOPED_TRACE(w.ints.size());
        std::vector<int32_t> ints = w.ints;
        char data[] = "op";
        db_oplog_entry_t e{};
        e.replica_dbid = replica;
        e.oplog_id = id++;
        e.int_count = int32_t(ints.size());
        e.int_list = ints.empty() ? nullptr : ints.data();
        e.op_size = 2;
        e.op_data = data;
        vob_oplog_order_t order = 0;
        ASSERT_EQ(run([&] { db__oplog_append_entry_53(h(), &e, &order); }), 0);
        S53::OPLOG_ENTRY_t r{};
        ASSERT_TRUE(read(S53::OPLOG_ENTRY_F::order, order, &r));
        EXPECT_EQ(r.int_count, int32_t(ints.size()));
        EXPECT_EQ(int32_t(r.first_int), ints.empty() ? 0 : ints[0]);
        EXPECT_EQ(length(r.int_list), w.list_len);
        EXPECT_EQ(length(r.op_data), 2);
        EXPECT_NE(r.op_time, 0u);  // both times 0: the current time twice
        EXPECT_EQ(r.second_time, r.op_time);
        db_oplog_entry_t out[1]{};
        int32_t n = 0;
        // The position given is the order just before the new entry, and the entry returned is the
        // one that follows it.
        ASSERT_EQ(run([&] { db__oplog_next_entries_53(h(), 0, order - 1, 1, out, &n); }), 0);
        ASSERT_EQ(n, 1);
        EXPECT_EQ(out[0].order, order);
        // The list read back has to be whole again, the first integer from the record followed by
        // those from the string. An entry without integers may have a null list, which is compared
        // as an empty vector.
        EXPECT_EQ(out[0].int_list ? std::vector<int32_t>(out[0].int_list, out[0].int_list + out[0].int_count)
                                  : std::vector<int32_t>{},
                  ints);
        db__oplog_free_entries_53(out, n);
    }
}

TEST_F(Model53, DeletingOrdersStopsAtTheFirstMissingOne) {
    const tbs_dbid_t replica = obj(24);
    std::vector<vob_oplog_order_t> orders;
    for (vob_oplog_id_t id = 1; id <= 3; ++id) {
        char data[] = "x";
        db_oplog_entry_t e{};
        e.replica_dbid = replica;
        e.oplog_id = id;
        e.op_size = 1;
        e.op_data = data;
        vob_oplog_order_t order = 0;
        ASSERT_EQ(run([&] { db__oplog_append_entry_53(h(), &e, &order); }), 0);
        orders.push_back(order);
    }
    int32_t res = -1;
    // Removes the middle entry to make a gap. The next call gets all three orders, deletes the
    // first, meets the gap and returns 0, so the third entry is still there.
    ASSERT_EQ(run([&] { res = db__oplog_delete_entries_53(h(), &orders[1], 1); }), 0);
    EXPECT_EQ(res, 1);
    ASSERT_EQ(run([&] { res = db__oplog_delete_entries_53(h(), orders.data(), 3); }), 0);
    EXPECT_EQ(res, 0);
    S53::OPLOG_ENTRY_t r{};
    EXPECT_FALSE(read(S53::OPLOG_ENTRY_F::order, orders[0], &r));
    EXPECT_TRUE(read(S53::OPLOG_ENTRY_F::order, orders[2], &r));
}

// ---- activities, replica types, containers ----

TEST_F(Model53, ActivitiesKeepOneWordTimesAndTheirTimelineAsOneString) {
    const tbs_dbid_t a = obj(28);
    S53::ACTIVITY_t r{};
    ASSERT_TRUE(read(S53::ACTIVITY_F::dbid, a, &r));
    ASSERT_NE(r.times, 0u);  // field 14: record 48's one-word address
    S53::ACTIVITY_2_t times{};
    // Copied into a db_address because the engine call takes a pointer to that type, while the
    // record holds the address in one word.
    db_address at = r.times;
    ASSERT_EQ(d_set_current_address(&at, task(), -1), 0);
    ASSERT_EQ(d_read_record(&times, task(), -1), 0);
    EXPECT_EQ(times.dbid, a);

    // Three entries at 16 bytes each make the 48 bytes checked below.
    std::vector<vob_timeline_t> tl = {{5, 1, 0x70}, {6, 3, 0x71}, {7, 2, 0x72}};
    ASSERT_EQ(run([&] { db__activity_set_timeline_53(h(), a, 3, tl.data()); }), 0);
    ASSERT_TRUE(read(S53::ACTIVITY_F::dbid, a, &r));
    EXPECT_EQ(length(r.timeline), 48);
    vob_timeline_t *e = nullptr;
    int32_t n = 0;
    ASSERT_EQ(run([&] { db__activity_get_timeline_53(h(), a, &n, &e); }), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(e[2].dbid, 0x72u);
    db__activity_free_timeline_53(e);

    const uint32_t seconds = 1700000123u, count = 9;
    ASSERT_EQ(run([&] { db__activity_set_dtsm_53(h(), a, seconds); }), 0);
    // This read is made for its effect on the current record: it puts the activity in place for
    // the field write that follows. The values in r are not used again.
    ASSERT_TRUE(read(S53::ACTIVITY_F::dbid, a, &r));
    ASSERT_EQ(d_write_field(S53::ACTIVITY_F::cset_count, &count, task(), -1), 0);
    vob_activity_info_t info{};
    // Both stamp words start at 1, so the 0 expected in the second has to be written by the call.
    uint32_t stamp[2] = {1, 1}, cset = 0;
    ASSERT_EQ(run([&] { db__activity_get_info_53(h(), a, DB_ACT_STAMP | DB_ACT_CSET_COUNT, &info, stamp, &cset); }),
              0);
    EXPECT_EQ(stamp[0], seconds);
    EXPECT_EQ(stamp[1], 0u);  // no high word in schema 53
    EXPECT_EQ(cset, count);
    db__activity_free_info_53(&info);
}

TEST_F(Model53, AReplicaTypesEntriesAreOneStringAndAnUnknownPathHasNoContainer) {
    // Five entries at 8 bytes each make the 40 bytes checked below.
    std::vector<vob_rptype_entry_t> entries = {{1, 10}, {2, 11}, {3, 12}, {4, 13}, {5, 14}};
    const vob_rptype_info_t in{7, 5, entries.data()};
    ASSERT_EQ(run([&] {
        db__replica_type_create_obj_53(h(), 300);
        db__replica_type_set_info_53(h(), 300, &in);
    }), 0);
    S53::REPLICA_TYPE_t r{};
    // A typed variable and not the literal 300, because read() uses the bytes of its argument as
    // the key.
    const tbs_dbid_t d = 300;
    ASSERT_TRUE(read(S53::REPLICA_TYPE_F::dbid, d, &r));
    EXPECT_EQ(length(r.entries), 40);
    vob_rptype_info_t out{};
    ASSERT_EQ(run([&] { db__replica_type_get_info_53(h(), 300, &out); }), 0);
    ASSERT_EQ(out.n_entries, 5);
    EXPECT_EQ(out.entries[4].dbid, 14u);
    db__replica_type_free_info_53(h(), &out);

    // Starts at 1 so that the 0 for an unknown path has to come from the lookup, which does not
    // treat such a path as an error.
    tbs_dbid_t c = 1;
    ASSERT_EQ(run([&] { c = db__container_lookup_container_53(h(), "/no/such/path"); }), 0);
    EXPECT_EQ(c, 0u);
}

// Type objects of kinds schema 53 lacks (43 policies, 44 role maps of the
// security model): the absent operation's messages 87 and 24, result 1.
TEST_F(Model53, TypeObjectsOfAbsentKindsAreRefused) {
    const tbs_dbid_t base = make(8, "t", 700);
    for (vob_mtype_t m : {43, 44}) {
        SCOPED_TRACE(m);
        std::string err;
        // The new ids are base + 143 and base + 144, clear of the type object made above and of
        // each other, so an id already in use cannot be the cause of the refusal.
        EXPECT_EQ(run([&] { db__type_create_obj_53(h(), base + 100 + tbs_dbid_t(m), m); }, &err), 1);
        EXPECT_NE(err.find("Internal error in"), std::string::npos) << err;
        // Compares just the first 20 characters of message 87, so the text after them may differ.
        EXPECT_NE(err.find(db_test::msg(87, "noname", dir_.c_str()).substr(0, 20)), std::string::npos) << err;
        h()->trans_failed = 0;
    }
}

}  // namespace
