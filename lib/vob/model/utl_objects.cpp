// Initial file status, group choice, selector kinds by feature level,
// ACL-enforcement text and mastered copies.
#include "lib/vob/model/utl_objects.h"

#include <cstring>

#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/ob_vob.h"
#include "lib/vob/model/obj_master.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/names/vob_msg_tables.h"

namespace {

constexpr const char *kMod = "vob/utl";

// Both initialisers take the kind from here, so the short and the full record of one object agree.
uint32_t fstat_kind(vob_mtype_t mtype) {
    switch (mtype) {
    case 2: case 3: case 5: case 11: return 2;
    case 7: return 5;
    default: return 1;
    }
}

// Either record cleared, owner and group the creator's or nobody.
template <class R>
tbs_status_t clear(const char *fn, vob_mtype_t mtype, const credutl_sid_credentials_t *creds, R *out) {
    // Credentials are mandatory for types 2, 5 and 7 alone; types 3 and 11 share file-status kind
    // 2 but may come without them and then get the nobody SIDs.
    if (!out || (!creds && (mtype == 2 || mtype == 5 || mtype == 7)))
        return ob__null_argument(fn, __FILE__, __LINE__);
    // Zeroing the whole record gives the fields that the initialisers do not set, such as the
    // second time, their value of 0.
    std::memset(out, 0, sizeof *out);
    out->owner = creds ? creds->user : credutl_sid_t(CREDUTL_SID_NOBODY);
    out->group = creds ? creds->group : credutl_sid_t(CREDUTL_SID_NOBODY);
    return 0;
}

tbs_status_t times_of(vobinfo_t *vobh, tbs_timeval_t *times) {
    time_t now = 0;
    // When the time cannot be had, the error goes back with kind, mode and owner already filled in
    // and all four times still 0.
    if (tbs_status_t st = vob_call_double<decltype(ob_get_time)>(
            "ob_get_time", [&] { return ob_get_time(vobh, &now); }, vobh, &now))
        return st;
    times[2] = {static_cast<int32_t>(now), 0};
    times[0] = times[3] = times[2];
    return 0;
}

}  // namespace

tbs_status_t utl_fstat_init(vobinfo_t *vobh, vob_mtype_t mtype, const credutl_sid_credentials_t *creds,
                            uint32_t mode, tbs_fstat_db_t *out) {
    // The clearing has to come first, because it wipes the entire record and would undo any field
    // set before it.
    if (tbs_status_t st = clear("utl_fstat_init", mtype, creds, out)) return st;
    out->words[0] = fstat_kind(mtype);
    out->words[1] = mode;
    return times_of(vobh, out->times);
}

tbs_status_t utl_fstat_full_init(vobinfo_t *vobh, vob_mtype_t mtype,
                                 const credutl_sid_credentials_t *creds, uint32_t mode,
                                 uint32_t word3, utl_fstat_full_t *out) {
    if (tbs_status_t st = clear("utl_fstat_full_init", mtype, creds, out)) return st;
    out->kind = fstat_kind(mtype);
    out->mode = mode;
    out->word3 = word3;
    return times_of(vobh, out->times);
}

tbs_status_t utl_pick_group_for_object(const credutl_whole_credentials_t *w,
                                       const credutl_sid_credentials_t *s,
                                       const credutl_sid_t **group) {
    if (!w || !s || !group) return ob__null_argument("utl_pick_group_for_object", __FILE__, __LINE__);
    *group = nullptr;
    // Tells whether a SID is the primary group of s or one of its listed groups.
    auto in_s = [&](const credutl_sid_t *sid) {
        if (credutl_sid_eq(sid, &s->group)) return true;
        for (int i = 0; i < s->count; ++i)
            if (credutl_sid_eq(sid, &s->groups[i])) return true;
        return false;
    };
    // The creator's primary group wins as soon as s holds it; the listed groups are then not
    // looked at, so this path cannot report ambiguity.
    if (in_s(&w->group)) {
        *group = &w->group;
        return 0;
    }
    // The result points into w and is valid only as long as w is.
    const credutl_sid_t *chosen = nullptr;
    bool ambiguous = false;
    // Second preference: a listed group of the creator that equals the primary group of s.
    for (int i = 0; i < w->count && !chosen; ++i)
        if (credutl_sid_eq(&w->groups[i], &s->group)) chosen = &w->groups[i];
    // Last, each pair of listed groups is compared. The first match is taken if nothing is chosen
    // yet, and any further match marks the choice ambiguous. With w listing A, B and s listing B,
    // A, and neither primary group matching, A is chosen and B sets the flag.
    for (int i = 0; i < w->count; ++i)
        for (int j = 0; j < s->count; ++j)
            if (credutl_sid_eq(&w->groups[i], &s->groups[j])) {
                if (!chosen) chosen = &w->groups[i];
                else ambiguous = true;
            }
    if (!chosen) return TBS_ST_NOT_FOUND;
    *group = chosen;
    // An ambiguous choice has a non-zero status although *group is valid, so a caller that takes
    // every non-zero status for a failure would drop a usable group.
    return ambiguous ? TBS_ST_SUCCESS_EXCEPTION : 0;
}

tbs_status_t utl_objsel_kind_to_mtype_in_vob(vobinfo_t *vobh, vob_objsel_kind_t kind, vob_mtype_t *mtype) {
    int level = 0;
    return ob__get(vobh, kMod, "utl_objsel_kind_to_mtype_in_vob", __FILE__, __LINE__, mtype,
                   [&](db_handle_t *, vob_mtype_t *value, db_status_t *) -> tbs_status_t {
                       if (tbs_status_t st = map_get_feature_level(vobh, &level)) return st;
                       // From level 7 on, most of these selector kinds have an object kind of
                       // their own; below it they fall back to 28, or to 33 for 23 and 39. Kind 36
                       // thus gives 39 at level 7 and 28 at level 6, while 37 gives 28 at any
                       // level.
                       const bool fl7 = level >= 7;
                       switch (kind) {
                       case 18: *value = fl7 ? 38 : 28; break;
                       case 34: *value = fl7 ? 36 : 28; break;
                       case 35: *value = fl7 ? 37 : 28; break;
                       case 36: *value = fl7 ? 39 : 28; break;
                       case 37: *value = 28; break;
                       case 38: *value = fl7 ? 35 : 28; break;
                       case 23:
                       case 39: *value = fl7 ? 41 : 33; break;
                       default: *value = utl_objsel_kind_to_mtype(kind);
                       }
                       return 0;
                   });
}

const char *utl_acl_enforced_to_str(int level) {
    static char buf[256];
    // Any level other than 1, 2 or 3, negative ones included, gets text 1099.
    int index = level == 1 ? 1100 : level == 2 ? 1101 : level == 3 ? 1102 : 1099;
    // A failed formatting yields an empty string, not the text left by an earlier call.
    if (imsg_snprintf(buf, sizeof buf, _utl_vob_msg_table_adr(), index) < 0) buf[0] = '\0';
    return buf;
}

// Sets the given pair as the result before the first lookup, so that an error further down still
// leaves usable values in both outputs.
static tbs_status_t mastered_obj(vobinfo_t *vobh, tbs_dbid_t dbid, vobinfo_t **master_vobh,
                                  tbs_dbid_t *master_dbid) {
    if (!master_vobh || !master_dbid) return ob__null_argument("utl_get_mastered_obj", __FILE__, __LINE__);
    *master_vobh = vobh;
    *master_dbid = dbid;
    tbs_dbid_t master = 0, self = 0;
    if (obj_get_master(vobh, dbid, 0, &master) || map_get_wk_obj(vobh, 21, &self)) return TBS_ST_ERROR;
    if (master == self) return 0;
    tbs_oid_t replica_oid{}, obj_oid{};
    tbs_uuid_t replica{};
    vobinfo_t *other = nullptr;
    tbs_dbid_t there = 0;
    // A dbid has meaning only in its own VOB database, so the way to the other replica goes
    // through identifiers valid in both: the master's oid becomes the uuid that finds the handle,
    // and the object's oid finds its dbid there.
    if (map_obj_get_oid(vobh, master, &replica_oid)) return TBS_ST_ERROR;
    tbs_oid_to_uuid(&replica_oid, &replica);
    // A zero status without a handle is treated as a failure too.
    if (map_register_replica(&replica, nullptr, nullptr, 1, &other) || !other) return TBS_ST_ERROR;
    // The outputs are switched together, after the last lookup has succeeded, so handle and dbid
    // always belong to the same VOB.
    if (map_obj_get_oid(vobh, dbid, &obj_oid) || map_obj_oid_to_dbid(other, &obj_oid, &there))
        return TBS_ST_ERROR;
    *master_vobh = other;
    *master_dbid = there;
    return 0;
}

tbs_status_t utl_get_mastered_obj(vobinfo_t *vobh, tbs_dbid_t dbid, vobinfo_t **master_vobh,
                                  tbs_dbid_t *master_dbid) {
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, vobinfo_t **, tbs_dbid_t *);
    return vob_call_double<sig>(
        "utl_get_mastered_obj", [&] { return mastered_obj(vobh, dbid, master_vobh, master_dbid); },
        vobh, dbid, master_vobh, master_dbid);
}
