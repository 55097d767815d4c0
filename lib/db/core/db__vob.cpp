/*
 * Keeps two single records through the engine: VOB_PROPS, keyed by the VOB object's dbid, and
 * PVOB_INSTANCE, taken as the first record of its type. The engine's read, write and delete calls
 * act on the current record in h->task, so a find or a create has to come before them. Property
 * accessors go through read_props and write_props, which move the whole record: a setter reads it,
 * changes its fields and writes it back. The kind functions at the end fit this code to the object
 * registry, and creating the VOB object there is what makes its VOB_PROPS record in schema 80.
 */
#include "lib/db/core/db__vob.h"

#include <algorithm>
#include <cstring>

#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__str.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_status.h"

namespace {

constexpr char kSrc[] = "lib/db/db__vob";
// Owner and group are stored as strings of exactly this many bytes, the group list as count times
// this.
constexpr int32_t kSid = int32_t(sizeof(credutl_sid_t));
// Bounds both sides: the setter refuses more groups, and the getter offers room for this many (32
// * 34 = 1088 bytes), so a list stored by the setter fits.
constexpr int32_t kMaxGroups = CREDUTL_MAX_GROUPS;
constexpr char kFeatureLevelName[] = "FeatureLevel";

template <class S>
using props_t = typename S::VOB_PROPS_t;

// The VOB object's dbid, or 0 when there is none.
template <class S>
tbs_dbid_t vob_dbid(db_handle_t *h) {
    tbs_dbid_t dbid = db__obj_lookup_wk_obj<S>(h, DB_WK_VOB_OBJECT);
    if (dbid) return dbid;
    db__cursor_t *c = nullptr;
    int32_t n = 0;
    // A call may return no object and still leave the cursor open, so an empty batch is not the
    // end; only a closed cursor is.
    do db__obj_really_next_objs<S>(h, VOB_MTYPE_VOB, &c, 1, &dbid, &n);
    while (n == 0 && c);
    db__cursor_close(h, &c);
    return n ? dbid : 0;
}

// Makes the VOB_PROPS record current and reads it; false without a VOB
// object (or, for writers, the dbid lookup's failure).
template <class S>
bool read_props(db_handle_t *h, props_t<S> *p, bool writer, int line) {
    // A writer goes on with dbid 0 so that the find below reports the failure. The line argument
    // is passed down to make errors carry the calling line instead of this one.
    tbs_dbid_t vob = vob_dbid<S>(h);
    if (vob == 0 && !writer) return false;
    db__misc_really_find_dbid<S>(h, S::VOB_PROPS_F::dbid, vob, kSrc, line);
    db__err_check(h, d_read_record(p, &h->task, -1), kSrc, line);
    return true;
}

template <class S>
void write_props(db_handle_t *h, const props_t<S> &p, int line) {
    // Finds the record again by p.dbid, so a caller need not keep it current between read and
    // write. p has to come from read_props, since every field is overwritten.
    db__misc_really_find_dbid<S>(h, S::VOB_PROPS_F::dbid, p.dbid, kSrc, line);
    db__err_check(h, d_write_record(&p, &h->task, -1), kSrc, line);
}

// One word of the properties, or fallback without a VOB object.
template <class S>
int32_t read_word(db_handle_t *h, int32_t props_t<S>::*word, int32_t fallback) {
    props_t<S> p{};
    return read_props<S>(h, &p, false, __LINE__) ? p.*word : fallback;
}
template <class S>
void write_word(db_handle_t *h, int32_t props_t<S>::*word, int32_t value) {
    props_t<S> p{};
    // The full read keeps the other fields, such as the owner's string ids, when one word changes.
    read_props<S>(h, &p, true, __LINE__);
    p.*word = value;
    write_props<S>(h, p, __LINE__);
}

// The instance record made current: 0, or 2 when there is none.
template <class S>
int32_t first_instance(db_handle_t *h) {
    // Not-found is handed back as an ordinary answer, while other statuses go through DB__CHECK.
    // After DBE_OK the record is current for the caller's next read, write or delete.
    int32_t st = d_first_of_type(S::PVOB_INSTANCE, &h->task, -1);
    if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
    return st;
}

// Lives in the cursor's own state and carries the position from one call to the next; at runs from
// 0 to 2.
struct legacy_state {
    vob_mtype_t mtype;
    int32_t at;  // the next slot to return
};

}  // namespace

template <class S>
void db__vob_set_default_info(db_handle_t *h, tbs_dbid_t vob) {
    props_t<S> p{};
    p.dbid = vob;
    // A new VOB starts at enforcement 1, while the readers' fallback without a VOB object is 0.
    // The owner ids stay 0, which the getter takes as no owner.
    p.acl_enforcement = 1;
    p.min_client_fl = DB_VOB_DEFAULT_MIN_CLIENT_FL;
    p.evil_twin_mode = 3;
    p.evil_twin_exact = 1;
    DB__CHECK(h, d_create_record(S::VOB_PROPS, &p, &h->task, -1), kSrc);
}
// Instantiated for schema 80 only, because the header supplies the schema-54 stub; functions
// needed in both schemas use DB__INSTANTIATE.
DB__INSTANTIATE80(db__vob_set_default_info);

template <class S>
void db__vob_get_acl_enforcement(db_handle_t *h, int32_t *value) {
    *value = read_word<S>(h, &props_t<S>::acl_enforcement, 0);
}
DB__INSTANTIATE80(db__vob_get_acl_enforcement);

template <class S>
void db__vob_set_acl_enforcement(db_handle_t *h, int32_t value) {
    write_word<S>(h, &props_t<S>::acl_enforcement, value);
}
DB__INSTANTIATE80(db__vob_set_acl_enforcement);

template <class S>
int32_t db__vob_acl_enforced(db_handle_t *h, int32_t level) {
    int32_t e = 0;
    db__vob_get_acl_enforcement<S>(h, &e);
    // Levels are ordered: a stored 1 answers 1 for level 1 and 0 for level 2. Without a VOB object
    // the value is 0, so no level above 0 is enforced.
    return e >= level ? 1 : 0;
}
DB__INSTANTIATE80(db__vob_acl_enforced);

template <class S>
void db__vob_get_min_client_fl(db_handle_t *h, vob_feature_level_t *level) {
    *level = read_word<S>(h, &props_t<S>::min_client_fl, DB_VOB_DEFAULT_MIN_CLIENT_FL);
}
DB__INSTANTIATE80(db__vob_get_min_client_fl);

template <class S>
void db__vob_set_min_client_fl(db_handle_t *h, vob_feature_level_t level) {
    write_word<S>(h, &props_t<S>::min_client_fl, level);
}
DB__INSTANTIATE80(db__vob_set_min_client_fl);

template <class S>
void db__vob_get_vob_owner(db_handle_t *h, credutl_sid_credentials_t *owner) {
    props_t<S> p{};
    if (!read_props<S>(h, &p, false, __LINE__)) return;
    int32_t n = 0;
    if (p.owner_sid) db__str_get_str_no_alloc<S>(h, p.owner_sid, kSid, &owner->user, &n);
    if (p.group_sid) db__str_get_str_no_alloc<S>(h, p.group_sid, kSid, &owner->group, &n);
    // The calls above may have left a SID's length here; without the reset, a missing list would
    // give 34 / 34 = 1 group instead of 0.
    n = 0;
    if (p.group_list)
        db__str_get_str_no_alloc<S>(h, p.group_list, kSid * kMaxGroups, owner->groups, &n);
    owner->count = n / kSid;
}
DB__INSTANTIATE80(db__vob_get_vob_owner);

template <class S>
void db__vob_set_vob_owner(db_handle_t *h, const credutl_sid_credentials_t *owner) {
    DB__REQUIRE(h, owner->count >= 0 && owner->count <= kMaxGroups, kSrc);
    // Checked before anything is stored, so a refusal leaves no strings behind that no record
    // names.
    DB__REQUIRE(h, vob_dbid<S>(h) != 0, kSrc);
    db__str_id_t user = db__str_store_str<S>(h, &owner->user, kSid);
    db__str_id_t group = db__str_store_str<S>(h, &owner->group, kSid);
    db__str_id_t list = db__str_store_str<S>(h, owner->groups, owner->count * kSid);
    props_t<S> p{};
    read_props<S>(h, &p, true, __LINE__);
    db__str_id_t old[3] = {p.owner_sid, p.group_sid, p.group_list};
    p.owner_sid = user;
    p.group_sid = group;
    p.group_list = list;
    write_props<S>(h, p, __LINE__);
    // Dropped only after the record names the new strings, so it never points at a deleted one.
    // With an unchanged owner, a use count of 1 goes to 2 at the store and back to 1 here.
    for (db__str_id_t id : old) db__str_delete_str<S>(h, id);
}
DB__INSTANTIATE80(db__vob_set_vob_owner);

template <class S>
void db__vob_delete_vob_owner(db_handle_t *h) {
    DB__REQUIRE(h, vob_dbid<S>(h) != 0, kSrc);
    props_t<S> p{};
    read_props<S>(h, &p, true, __LINE__);
    db__str_id_t old[3] = {p.owner_sid, p.group_sid, p.group_list};
    // Cleared and written before the strings are dropped. A later get then leaves user and group
    // untouched and sets count to 0.
    p.owner_sid = p.group_sid = p.group_list = 0;
    write_props<S>(h, p, __LINE__);
    for (db__str_id_t id : old) db__str_delete_str<S>(h, id);
}
DB__INSTANTIATE80(db__vob_delete_vob_owner);

template <class S>
int32_t db__vob_get_family_fl(db_handle_t *h, int32_t *level) {
    *level = 1;
    // Both dbids are cached in the handle, and only together, so a failed lookup is tried again on
    // the next call. The level itself is read each time, so a changed attribute is seen.
    if (!h->fl_vob_dbid || !h->fl_attype_dbid) {
        tbs_dbid_t vob = db__obj_lookup_wk_obj<S>(h, DB_WK_VOB_OBJECT);
        tbs_dbid_t at = db__obj_lookup_wk_obj<S>(h, DB_WK_FEATURE_LEVEL);
        if (!at) at = db__obj_resolve_obj_name<S>(h, VOB_MTYPE_ATTR_TYPE, kFeatureLevelName, 0);
        // The return value is 1 here too, so it does not tell a caller whether a level was found.
        if (!vob || !at) return 1;
        h->fl_vob_dbid = vob;
        h->fl_attype_dbid = at;
    }
    int32_t word = 0;
    if (db__attr_get_first_word<S>(h, h->fl_vob_dbid, h->fl_attype_dbid, &word)) *level = word;
    return 1;
}
DB__INSTANTIATE(db__vob_get_family_fl);

template <class S>
void db__vob_evil_twin_get_info(db_handle_t *h, vob_evil_twin_info_t *info) {
    props_t<S> p{};
    if (read_props<S>(h, &p, false, __LINE__)) *info = {p.evil_twin_mode, p.evil_twin_exact};
    else *info = {3, 1};
}
DB__INSTANTIATE80(db__vob_evil_twin_get_info);

template <class S>
void db__vob_evil_twin_set_info(db_handle_t *h, const vob_evil_twin_info_t *info) {
    props_t<S> p{};
    read_props<S>(h, &p, true, __LINE__);
    p.evil_twin_mode = info->enforcement;
    p.evil_twin_exact = info->flag;
    write_props<S>(h, p, __LINE__);
}
DB__INSTANTIATE80(db__vob_evil_twin_set_info);

// ---- the project-VOB instance ----

template <class S>
void db__vob_find_pvob_instance(db_handle_t *h) {
    if (first_instance<S>(h) == DBE_OK) return;
    typename S::PVOB_INSTANCE_t r{};
    DB__CHECK(h, d_create_record(S::PVOB_INSTANCE, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE80(db__vob_find_pvob_instance);

template <class S>
int32_t db__vob_get_tqx_pvob_info(db_handle_t *h, db__vob_pvob_info_t *info) {
    if (first_instance<S>(h) != DBE_OK) return DBE_NOT_FOUND;
    // The record is read straight into *info, so the sizes must agree: two 4-byte slots and 8 * 16
    // uuid bytes make 136. Only the size is checked; the field order must match as well.
    static_assert(sizeof(typename S::PVOB_INSTANCE_t) == sizeof *info);
    DB__CHECK(h, d_read_record(info, &h->task, -1), kSrc);
    return 0;
}
DB__INSTANTIATE80(db__vob_get_tqx_pvob_info);

template <class S>
void db__vob_set_tqx_pvob_info(db_handle_t *h, const db__vob_pvob_info_t *info) {
    // An existing record wins and the caller is not told; db__vob_replace_tqx_pvob_info is the
    // call that overwrites.
    if (first_instance<S>(h) == DBE_OK) return;
    DB__CHECK(h, d_create_record(S::PVOB_INSTANCE, info, &h->task, -1), kSrc);
}
DB__INSTANTIATE80(db__vob_set_tqx_pvob_info);

template <class S>
void db__vob_replace_tqx_pvob_info(db_handle_t *h, const db__vob_pvob_info_t *info) {
    if (first_instance<S>(h) == DBE_OK) DB__CHECK(h, d_write_record(info, &h->task, -1), kSrc);
    else DB__CHECK(h, d_create_record(S::PVOB_INSTANCE, info, &h->task, -1), kSrc);
}
DB__INSTANTIATE80(db__vob_replace_tqx_pvob_info);

template <class S>
void db__vob_create_tqx_legacy_obj(db_handle_t *h, tbs_dbid_t dbid) {
    // Leaves the record current, whether found or just made, which the read below depends on.
    db__vob_find_pvob_instance<S>(h);
    typename S::PVOB_INSTANCE_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    // With slots {7, 0}, a new object 9 gives {7, 9}; a further object 11 returns without a write.
    if (r.legacy1 == 0) r.legacy1 = dbid;
    else if (r.legacy2 == 0) r.legacy2 = dbid;
    else return;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
}
DB__INSTANTIATE80(db__vob_create_tqx_legacy_obj);

template <class S>
void db__vob_delete_tqx_legacy_obj(db_handle_t *h, tbs_dbid_t dbid) {
    if (first_instance<S>(h) != DBE_OK) return;
    typename S::PVOB_INSTANCE_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    // Two separate tests, so a dbid held in both slots is freed from both.
    if (r.legacy1 == dbid) r.legacy1 = 0;
    if (r.legacy2 == dbid) r.legacy2 = 0;
    // Deleting the record also discards its uuids, and db__vob_get_tqx_pvob_info then answers
    // DBE_NOT_FOUND. From {7, 9}, deleting 7 writes {0, 9}, and deleting 9 removes the record.
    if (r.legacy1 == 0 && r.legacy2 == 0) DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    else DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
}
DB__INSTANTIATE80(db__vob_delete_tqx_legacy_obj);

template <class S>
int32_t db__vob_next_tqx_legacy_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                     int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    *count = 0;
    if (!*cursor) {
        DB__REQUIRE(h, mtype == VOB_MTYPE_TQX_LEGACY_OBJ, kSrc);
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<legacy_state>(*cursor) = {mtype, 0};
    }
    legacy_state *s = db__cursor_state<legacy_state>(*cursor);
    // The record is looked up afresh on each call, so a walk ends early if it has been deleted in
    // between.
    if (first_instance<S>(h) != DBE_OK) {
        db__cursor_close(h, cursor);
        return 0;
    }
    typename S::PVOB_INSTANCE_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    const tbs_dbid_t slots[2] = {r.legacy1, r.legacy2};
    while (*count < max && s->at < 2) dbids[(*count)++] = slots[s->at++];
    // Closed as soon as the second slot is handed out. With max 1 the first call returns legacy1
    // and keeps the cursor, and the second returns legacy2 and closes it.
    if (s->at >= 2) db__cursor_close(h, cursor);
    return 0;
}
DB__INSTANTIATE80(db__vob_next_tqx_legacy_objs);

// ---- the registry's entries: the VOB object (1) and legacy objects (42) ----

template <class S>
void db__vob_kind_create(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t, tbs_dbid_t) {
    db__obj_dbid_to_oid<S>(h, dbid, &h->vob_oid);
    // Compiled out for schema 54, where the properties call is only a refusing stub; the oid above
    // is cached in both schemas.
    if constexpr (!S::v54) db__vob_set_default_info<S>(h, dbid);
}
DB__INSTANTIATE(db__vob_kind_create);
template <class S>
int32_t db__vob_kind_delete(db_handle_t *, tbs_dbid_t, vob_mtype_t) {
    return 0;
}
DB__INSTANTIATE(db__vob_kind_delete);
template <class S>
int32_t db__vob_kind_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                               int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    // The same general walk that vob_dbid falls back on, so it must not depend on the VOB object
    // being found first.
    return db__obj_really_next_objs<S>(h, mtype, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__vob_kind_next_objs);

template <class S>
void db__legacy_kind_create(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t, tbs_dbid_t) {
    if constexpr (S::v54) db__err_schema_stub(h, kSrc, __LINE__);
    else db__vob_create_tqx_legacy_obj<S>(h, dbid);
}
DB__INSTANTIATE(db__legacy_kind_create);
template <class S>
int32_t db__legacy_kind_delete(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t) {
    if constexpr (S::v54) db__err_schema_stub(h, kSrc, __LINE__);
    else db__vob_delete_tqx_legacy_obj<S>(h, dbid);
    return 0;
}
DB__INSTANTIATE(db__legacy_kind_delete);
template <class S>
int32_t db__legacy_kind_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                  int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    if constexpr (S::v54) db__err_schema_stub(h, kSrc, __LINE__);
    else {
        // Slots {0, 9} come back as one object, 9. With max 1 the first call yields count 0 while
        // the cursor is still open, so callers must go on until the cursor closes and not stop at
        // an empty batch.
        db__vob_next_tqx_legacy_objs<S>(h, mtype, cursor, max, dbids, count);
        // A free slot names no object: the object walks list objects only.
        *count = int32_t(std::remove(dbids, dbids + *count, tbs_dbid_t(0)) - dbids);
    }
    return 0;
}
DB__INSTANTIATE(db__legacy_kind_next_objs);
