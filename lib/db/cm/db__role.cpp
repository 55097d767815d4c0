/*
 * Keeps role objects with their reference counts, stores the member lists that say who fills a
 * role on an object, and resolves those lists to users. Setting a map deletes the old entry, takes
 * references and writes a new record; deleting one gives the same references back. Lookups, reads
 * and deletes share the engine's current record and key position, so a call that touches another
 * record forces a fresh lookup. The user query climbs from an activity through its parents and
 * recurses into nested roles.
 */
#include "lib/db/cm/db__role.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/db/cm/db__activity.h"
#include "lib/db/cm/db__entry_list.h"
#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__kind.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__ref.h"
#include "lib/db/core/db__str.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/stg.h"

namespace {

constexpr const char *kSrc = DB__SRC_ROLE;
constexpr vob_mtype_t kRole = 31, kUser = 32;
// The activity itself and up to 100 ancestors are searched; a miss on the last of these fails the
// request.
constexpr int32_t kMaxParentSteps = 100;
constexpr int32_t kWkRoleUsers = 54;  // the role the activity's own users fill

// Passed to the engine as the raw by_object key, so the field order matters: object first keeps
// the entries of one object next to each other, which the scans below rely on.
struct map_key {
    tbs_dbid_t object;
    tbs_dbid_t role;
};

bool ended(int32_t st) { return st == DBE_NOT_FOUND || st == DBE_END_OF_SET; }

template <class S>
using entry_t = typename S::ROLE_MAP_ENTRY_t;

// The member list of the current entry record r: the inline part joined
// with the overflow string, whose length must be what the count leaves.
template <class S>
std::vector<uint32_t> members_of(db_handle_t *h, const entry_t<S> &r) {
    std::vector<uint32_t> out;
    // The count comes from the database and sizes the buffers below, so a negative one is refused
    // first.
    DB__STORED(h, r.member_count >= 0, kSrc);
    if (r.member_count == 0) return out;
    const int64_t total = int64_t(r.member_count) * 4;
    // With 102 inline bytes, 25 members (100 bytes) fit. 26 members need 104, so 2 bytes go to the
    // overflow string and the last member is split between the two parts; the bytes must be joined
    // before they are read as numbers.
    const bool fits = total <= DB_ROLE_MAP_INLINE;
    DB__STORED(h, fits == (r.overflow == 0), kSrc);
    std::string bytes(reinterpret_cast<const char *>(r.head), size_t(fits ? total : DB_ROLE_MAP_INLINE));
    if (!fits) {
        char *rest = nullptr;
        int32_t len = 0;
        db__str_get_str<S>(h, r.overflow, &rest, &len);
        bytes.append(rest, size_t(len));
        db__str_free_str<S>(&rest);
        // The copy below takes its length from bytes but its room from member_count, so the two
        // must agree.
        DB__STORED(h, int64_t(bytes.size()) == total, kSrc);
    }
    out.resize(size_t(r.member_count));
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

// The entry of (object, role): true with its record current and read.
template <class S>
bool find_entry(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t role, entry_t<S> *r) {
    map_key k{object, role};
    int32_t st = d_lookup_key(S::ROLE_MAP_ENTRY_F::by_object, &k, &h->task, -1);
    if (st == DBE_NOT_FOUND) return false;
    DB__CHECK(h, st, kSrc);
    DB__CHECK(h, d_read_record(r, &h->task, -1), kSrc);
    return true;
}

// Releases what the current entry record r holds and deletes it.
template <class S>
void drop_entry(db_handle_t *h, const entry_t<S> &r) {
    // The list is read while the record and its overflow string still exist, because the
    // references to release are known only from it.
    std::vector<uint32_t> members = members_of<S>(h, r);
    // Reading an overflow made its string current: find the entry again.
    map_key k{r.object, r.role};
    DB__CHECK(h, d_lookup_key(S::ROLE_MAP_ENTRY_F::by_object, &k, &h->task, -1), kSrc);
    // The delete acts on the current record, so it comes before the releases, which work on role
    // and user records.
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    for (uint32_t m : members) {
        if (m & DB_ROLE_MEMBER_BIT) db__role_drop_ref<S>(h, m & ~DB_ROLE_MEMBER_BIT);
        else db__user_drop_ref<S>(h, m);
    }
    db__str_delete_str<S>(h, r.overflow);
    // Gives back the entry's own reference on its role, taken at the end of db__role_set_map.
    db__role_drop_ref<S>(h, r.role);
}

// The collection of db__role_get_users: users in order, each once, with
// the growth of the result array counted as it would grow.
struct collected {
    std::vector<tbs_dbid_t> users;
    uint32_t room = 4;
    void add(tbs_dbid_t u) {
        if (std::find(users.begin(), users.end(), u) != users.end()) return;
        // Room goes 4, 8, 16: the fifth distinct user raises it to 8, the ninth to 16. It ends up
        // as the capacity in the head of the returned array.
        if (users.size() == room) room = std::max<uint32_t>(2 * room, uint32_t(users.size()) + 1);
        users.push_back(u);
    }
};

// Adds the users of role to out, starting at activity. False means that this role or a nested one
// has no entry up to the top of the parent chain; users added before the miss stay in out.
template <class S>
bool collect(db_handle_t *h, tbs_dbid_t activity, tbs_dbid_t role, std::vector<tbs_dbid_t> *open,
             collected *out) {
    entry_t<S> r{};
    tbs_dbid_t at = activity;
    for (int32_t step = 0; !find_entry<S>(h, at, role, &r); ++step) {
        DB__REQUIRE(h, step < kMaxParentSteps, kSrc);
        tbs_dbid_t parent = 0;
        db__activity_get_parent_activity<S>(h, at, &parent);
        if (parent == 0) return false;
        at = parent;
    }
    // The members are a copy in memory, so the lookups made by the recursion cannot disturb this
    // loop.
    for (uint32_t m : members_of<S>(h, r)) {
        if (!(m & DB_ROLE_MEMBER_BIT)) {
            out->add(m);
            continue;
        }
        tbs_dbid_t inner = m & ~DB_ROLE_MEMBER_BIT;
        // A role inside its own expansion would be expanded without end.
        DB__REQUIRE(h, std::find(open->begin(), open->end(), inner) == open->end(), kSrc);
        // Holds just the roles on the path being expanded, not all roles seen. If A contains B and
        // C and both contain D, D is expanded twice without being refused, and add drops the
        // repeated users.
        open->push_back(inner);
        // The search for the inner role begins at the object whose entry was found, so an entry
        // for it on a lower activity is not considered.
        bool found = collect<S>(h, at, inner, open, out);
        open->pop_back();
        if (!found) return false;
    }
    return true;
}

}  // namespace

template <class S>
void db__role_create_obj(db_handle_t *h, tbs_dbid_t role) {
    // Value-initialised, so the reference count starts at zero.
    typename S::ROLE_t r{};
    r.dbid = role;
    DB__CHECK(h, d_create_record(S::ROLE, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__role_create_obj);

template <class S>
int32_t db__role_delete_obj(db_handle_t *h, tbs_dbid_t role) {
    // Reading the count also leaves the role's record current, which the delete below depends on.
    if (db__ref_read<S>(h, S::ROLE_F::dbid, S::ROLE_F::ref_count, role, kSrc, __LINE__) != 0) return 15;
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    return 0;
}
DB__INSTANTIATE(db__role_delete_obj);

template <class S>
int32_t db__role_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                           tbs_dbid_t *dbids, int32_t *count) {
    if (!*cursor) DB__REQUIRE(h, mtype == kRole, kSrc);
    return db__obj_next_objs_util<S>(h, mtype, S::ROLE_F::dbid, 0, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__role_next_objs);

template <class S>
void db__role_add_ref(db_handle_t *h, tbs_dbid_t role) {
    db__ref_add<S>(h, S::ROLE_F::dbid, S::ROLE_F::ref_count, role, kSrc, __LINE__);
}
DB__INSTANTIATE(db__role_add_ref);

template <class S>
void db__role_drop_ref(db_handle_t *h, tbs_dbid_t role) {
    db__ref_drop<S>(h, S::ROLE_F::dbid, S::ROLE_F::ref_count, role, kSrc, __LINE__);
}
DB__INSTANTIATE(db__role_drop_ref);

template <class S>
void db__role_set_map(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t role, const tbs_dbid_t *members,
                      int32_t count) {
    // The upper limit keeps count * 4 within 32 bits: 536870911 members make 2147483644 bytes.
    DB__REQUIRE(h, count >= 0 && count <= INT32_MAX / 4 && (count == 0 || members), kSrc);
    // The key is unique, so the old entry has to go, with its references, before the new one is
    // created.
    db__role_delete_map<S>(h, object, role);
    std::vector<uint32_t> stored(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        // Callers pass plain dbids; the object's type decides which count is raised and whether
        // the bit is set. A role 0x25 is stored as 0x08000025.
        vob_mtype_t m = db__obj_get_obj_mtype<S>(h, members[i]);
        if (m == kRole) {
            db__role_add_ref<S>(h, members[i]);
            stored[size_t(i)] = members[i] | DB_ROLE_MEMBER_BIT;
        } else {
            DB__REQUIRE(h, m == kUser, kSrc);
            db__user_add_ref<S>(h, members[i]);
            stored[size_t(i)] = members[i];
        }
    }
    entry_t<S> r{};
    r.object = object;
    r.role = role;
    r.member_count = count;
    // Fills r.head with the first bytes and returns the string holding the rest. An empty list
    // still makes an entry, which ends the climb in collect with no users.
    r.overflow = db__str_store_ovf_str<S>(h, stored.data(), count * 4, r.head, DB_ROLE_MAP_INLINE);
    DB__CHECK(h, d_create_record(S::ROLE_MAP_ENTRY, &r, &h->task, -1), kSrc);
    db__role_add_ref<S>(h, role);
}
DB__INSTANTIATE(db__role_set_map);

template <class S>
int32_t db__role_get_map(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t role, tbs_dbid_t **members,
                         int32_t *count) {
    *members = nullptr;
    *count = 0;
    entry_t<S> r{};
    if (!find_entry<S>(h, object, role, &r)) return 0;
    std::vector<uint32_t> m = members_of<S>(h, r);
    tbs_dbid_t *out = db__entry_list_alloc<tbs_dbid_t>(h, m.size(), kSrc, __LINE__);
    // The role bit is cleared, so the caller gets the dbids as they were given to
    // db__role_set_map.
    for (size_t i = 0; i < m.size(); ++i) out[i] = m[i] & ~DB_ROLE_MEMBER_BIT;
    *members = out;
    *count = int32_t(m.size());
    return 1;
}
DB__INSTANTIATE(db__role_get_map);

template <class S>
void db__role_free_map(tbs_dbid_t *members) {
    stg_free(members);
}
DB__INSTANTIATE(db__role_free_map);

template <class S>
void db__role_delete_map(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t role) {
    map_key at{object, role};
    int32_t st = d_lookup_key(S::ROLE_MAP_ENTRY_F::by_object, &at, &h->task, -1);
    for (;;) {
        // A miss leaves the position where the pair would be, so the next key is the first one
        // after it. With entries (7,3) and (7,5) and role 0, looking up (7,0) leads to (7,3), then
        // on the next round to (7,5).
        if (st == DBE_NOT_FOUND) {
            st = d_next_key(S::ROLE_MAP_ENTRY_F::by_object, &h->task, -1);
            if (ended(st)) return;
        }
        DB__CHECK(h, st, kSrc);
        entry_t<S> r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        // The next key may belong to another pair; that means nothing is left to delete.
        if (r.object != object || (role != 0 && r.role != role)) return;
        drop_entry<S>(h, r);
        // The releases moved the key position: start again from the pair.
        st = d_lookup_key(S::ROLE_MAP_ENTRY_F::by_object, &at, &h->task, -1);
    }
}
DB__INSTANTIATE(db__role_delete_map);

template <class S>
int32_t db__role_next_map_entries(db_handle_t *h, tbs_dbid_t object, db__cursor_t **cursor,
                                  int32_t max, tbs_dbid_t *objects, tbs_dbid_t *roles,
                                  int32_t *count) {
    *count = 0;
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<map_key>(*cursor) = {object, 0};
    }
    map_key *at = db__cursor_state<map_key>(*cursor);
    // The cursor holds the last pair returned, or (object, 0) at the start, and the loop steps
    // past it. A miss is accepted, so the scan goes on even if that entry has since been deleted.
    int32_t st = d_lookup_key(S::ROLE_MAP_ENTRY_F::by_object, at, &h->task, -1);
    if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
    while (*count < max) {
        st = d_next_key(S::ROLE_MAP_ENTRY_F::by_object, &h->task, -1);
        if (ended(st)) break;
        DB__CHECK(h, st, kSrc);
        map_key k{};
        DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
        if (object != 0 && k.object != object) break;
        objects[*count] = k.object;
        roles[*count] = k.role;
        ++*count;
        *at = k;
    }
    // A full page leaves the cursor open: with 4 entries and max 4, the second call returns count
    // 0 and closes it.
    if (*count < max) db__cursor_close(h, cursor);
    return 0;
}
DB__INSTANTIATE(db__role_next_map_entries);

template <class S>
int32_t db__role_get_users(db_handle_t *h, tbs_dbid_t activity, tbs_dbid_t role, tbs_dbid_t **users,
                           int32_t *count) {
    *users = nullptr;
    *count = 0;
    collected got;
    // The outer role counts as open from the start, so a role that lists itself is caught at once.
    std::vector<tbs_dbid_t> open{role};
    bool filled = collect<S>(h, activity, role, &open, &got);
    if (!filled && role != 0 && role == db__obj_lookup_wk_obj<S>(h, kWkRoleUsers)) {
        vob_activity_info_t info{};
        db__activity_get_info<S>(h, activity, DB_ACT_USERS, &info, nullptr, nullptr);
        for (int32_t i = 0; i < info.n_dbids; ++i) got.add(info.dbids[i]);
        db__activity_free_info<S>(&info);
        filled = true;
    }
    if (!filled) return 0;
    // Sized by room, not by the number of users, because the head announces room as the capacity.
    size_t bytes = sizeof(fileutl_vec_head_t) + size_t(got.room) * sizeof(tbs_dbid_t);
    auto *head = static_cast<fileutl_vec_head_t *>(stg_malloc(bytes));
    DB__REQUIRE(h, head != nullptr, kSrc);
    *head = {got.room, uint32_t(sizeof(tbs_dbid_t)), STG_AREA_HEAP, nullptr};
    auto *list = reinterpret_cast<tbs_dbid_t *>(head + 1);
    std::copy(got.users.begin(), got.users.end(), list);
    *users = list;
    *count = int32_t(got.users.size());
    return 1;
}
DB__INSTANTIATE(db__role_get_users);

template <class S>
void db__role_free_users(tbs_dbid_t *users) {
    // The caller holds a pointer just past the head; the allocation begins one head earlier.
    if (users) stg_free(reinterpret_cast<fileutl_vec_head_t *>(users) - 1);
}
DB__INSTANTIATE(db__role_free_users);

// The registry's entries of roles (31).
DB__KIND_ENTRIES(role, db__role_create_obj, db__role_delete_obj, db__role_next_objs)
DB__INSTANTIATE(db__role_kind_create);
DB__INSTANTIATE(db__role_kind_delete);
DB__INSTANTIATE(db__role_kind_next_objs);
