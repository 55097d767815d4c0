/*
 * Serves checkpoint, release, name-space and mastership calls through rows run in the call frame,
 * and builds the transaction start and the feature-level calls out of other exported calls. In
 * those composed calls each step's result decides whether the next one runs. They rely on an
 * order: the transaction start must succeed before the VOB object is read, and the attribute type
 * must be found before a level is read or stored. The debug text is process-wide state, written by
 * the transaction start and read by db_stats_get_debug.
 */
#include "lib/db/api/db5_info.h"

#include <cstring>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/cm/db__checkpoint.h"
#include "lib/db/core/db__ctrl.h"
#include "lib/db/core/db__ns.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/api/db_trans.h"

namespace {

// kNone is the answer "not there", which several callers below treat as a normal case and not as a
// failure.
constexpr db_status_t kNone = 2, kTooOld = 12;
constexpr char kFeatureLevel[] = "FeatureLevel";
constexpr vob_object_flags_t kWellKnownType = 0x1;
// The VOB object's flags that db_start_trans_get_info reads.
constexpr vob_object_flags_t kHasFeatureLevel = 0x40000, kEnforced = 0x20000,
                             kEnforcedStrict = 0x100000, kModifyByMaster = 0x2000000,
                             kOrderedLabels = 0x20000000;
constexpr vob_feature_level_t kNewSchemaLevel = 7, kStrictClientLevel = 3, kStrictFamilyLevel = 3;
constexpr int32_t kOldSchema = 54;

// Gives the store's free the argument list of the exported call, so that it fits a row; handle and
// count are dropped.
template <class S>
void free_cset_list(db_handle_t *, int32_t, vob_checkpoint_cset_list_t *entries) {
    db__checkpoint_free_cset_list<S>(entries);
}

constexpr db_call_t U(const char *name) { return {name, DB_CALL_UPDATE, 1, DB_SRC_DB5}; }
constexpr db_call_t R(const char *name) { return {name, DB_CALL_READ, 1, DB_SRC_DB5}; }
constexpr db_call_t F(const char *name) { return {name, DB_CALL_FREE, 0, DB_SRC_DB5}; }

constexpr db_row_t kSetInfo{U("db_checkpoint_set_info"), DB__OPS(db__checkpoint_set_info)};
constexpr db_row_t kGetInfo{R("db_checkpoint_get_info"), DB__OPS(db__checkpoint_get_info)};
constexpr db_row_t kFreeInfo{F("db_checkpoint_free_info"), DB__FREE_OPS(db__checkpoint_free_info)};
constexpr db_row_t kSetCset{U("db_checkpoint_set_cset_list"),
                            DB__OPS(db__checkpoint_set_cset_list)};
constexpr db_row_t kGetCset{R("db_checkpoint_get_cset_list"),
                            DB__OPS(db__checkpoint_get_cset_list)};
constexpr db_row_t kFreeCset{F("db_checkpoint_free_cset_list"), &free_cset_list<S80>,
                             &free_cset_list<S54>};
constexpr db_call_t kReleaseInfo{"db_get_release_info", DB_CALL_NONE, 0, DB_SRC_DB5};
constexpr db_row_t kCheckEntry{R("db_ns_check_nsdir_ver_entry"),
                               DB__OPS(db__ns_check_nsdir_ver_entry)};
constexpr db_row_t kMastered{R("db_obj_mastered_by_replica"), DB__OPS(db__obj_mastered_by_replica)};

// The "FeatureLevel" attribute type: well-known object 70, else the
// attribute type of that name (*by_name set).  2 when there is neither.
db_status_t feature_level_type(db_handle_t *h, tbs_dbid_t *type, bool *by_name) {
    *by_name = false;
    const db_status_t r = db_get_wk_obj(h, DB_WK_FEATURE_LEVEL, type);
    // Only "not there" leads on to the search by name; any other failure goes back as it is.
    // by_name is set before that search and so is also true when it fails: callers must test the
    // result first.
    if (r != kNone) return r;
    *by_name = true;
    return db_obj_resolve_name(h, VOB_MTYPE_ATTR_TYPE, kFeatureLevel, type);
}

db_status_t set_level(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t type, int32_t level) {
    db_attr_value_t v{};
    v.integer = level;
    return db_obj_set_attr(h, object, type, &v);
}

// Lets a caller pass null for an output it does not want.
template <class T>
void put(T *out, const T &value) {
    if (out) *out = value;
}

}  // namespace

db_status_t db_checkpoint_set_info(db_handle_t *h, tbs_dbid_t checkpoint,
                                   const vob_checkpoint_info_t *info) {
    return db__run(kSetInfo, h, {checkpoint}, checkpoint, info);
}

db_status_t db_checkpoint_get_info(db_handle_t *h, tbs_dbid_t checkpoint,
                                   vob_checkpoint_info_t *info) {
    return db__run(kGetInfo, h, {checkpoint}, checkpoint, info);
}

db_status_t db_checkpoint_free_info(db_handle_t *h, vob_checkpoint_info_t *info) {
    return db__run(kFreeInfo, h, {}, info);
}

db_status_t db_checkpoint_set_cset_list(db_handle_t *h, tbs_dbid_t checkpoint, int32_t count,
                                        const vob_checkpoint_cset_list_t *entries) {
    return db__run(kSetCset, h, {checkpoint}, checkpoint, count, entries);
}

db_status_t db_checkpoint_get_cset_list(db_handle_t *h, tbs_dbid_t checkpoint, int32_t *count,
                                        vob_checkpoint_cset_list_t **entries) {
    return db__run(kGetCset, h, {checkpoint}, checkpoint, count, entries);
}

db_status_t db_checkpoint_free_cset_list(db_handle_t *h, int32_t count,
                                         vob_checkpoint_cset_list_t *entries) {
    return db__run(kFreeCset, h, {}, count, entries);
}

db_status_t db_stats_get_all_stats(stg_area_t *area, int32_t *count, db_stats_t **records) {
    return db__stats_get_all_stats(area, count, records);
}

db_status_t db_stats_get_debug(stg_area_t *area, int32_t *count, const char ***texts) {
    // Room for one record, which is two text pointers.
    auto **out = static_cast<const char **>(stg_alloc(area, 2 * sizeof(const char *)));
    // An area without room (its own failure, reported there) gives no record.
    *texts = out;
    *count = out ? 1 : 0;
    if (!out) return 0;
    // The record points at the live buffer and not at a copy, so a later transaction start with a
    // new debug text changes what the caller sees.
    out[0] = db_debug_string[0] ? db_debug_string : "No Debug String";
    // "No Call" marks a process (or a server after its shutdown) that has
    // made no call since.
    const bool called =
        db_this_call && db_this_call[0] && std::strcmp(db_this_call, "No Call") != 0;
    out[1] = called ? db_this_call : "No Call Info";
    return 0;
}

db_status_t db_start_trans_get_info(db_handle_t *h, int32_t kind, int32_t area,
                                    const db_debug_info_t *debug, tbs_dbid_t *vob,
                                    vob_object_flags_t *flags, tbs_oid_t *oid, vob_mtype_t *mtype,
                                    tbs_dbid_t *type, vob_feature_level_t *level) {
    // Any other kind, or a null text, leaves the earlier debug text in place. The copy is made
    // before the start, so the text is kept even when the start fails.
    if (debug && debug->kind == DB_DEBUG_INFO_TEXT && debug->text) {
        // Stops at the buffer's size less one, which leaves room for the NUL: of a 2000-character
        // text 1023 bytes are kept.
        const size_t n = strnlen(debug->text, DB_DEBUG_STRING_SIZE - 1);
        std::memcpy(db_debug_string, debug->text, n);
        db_debug_string[n] = '\0';
    }
    db_status_t r = db_start_trans(h, kind, area);
    if (r != 0) return r;
    // Cleared only once the transaction runs; when the start fails, the outputs are left
    // untouched.
    put(vob, tbs_dbid_t(0));
    put(flags, vob_object_flags_t(0));
    put(oid, TBS_OID_NULL);
    put(mtype, vob_mtype_t(0));
    put(type, tbs_dbid_t(0));
    put(level, vob_feature_level_t(0));
    if (area != 1) return 0;
    // For failures after the start: ends the transaction and hands back the status of the failing
    // step, not that of the abort.
    auto fail = [h](db_status_t st) {
        db_abort_trans(h);
        return st;
    };
    tbs_dbid_t v = 0;
    r = db_get_wk_obj(h, DB_WK_VOB_OBJECT, &v);
    // A database without a VOB object is no failure: the transaction stays open and the outputs
    // stay 0.
    if (r == kNone) return 0;
    if (r != 0) return fail(r);
    vob_object_flags_t f = 0;
    // The flags go into a local because they are needed below even when the caller passes null for
    // them.
    r = db_obj_get_info(h, v, &f, mtype, type, oid);
    if (r != 0) return fail(r);
    put(vob, v);
    put(flags, f);
    // Without this flag the level stays 0 and the handle's fields are not touched.
    if (!(f & kHasFeatureLevel)) return 0;
    // The strict bit counts only together with 0x20000: flags 0x60000 give 1, 0x160000 give 2, and
    // 0x140000 give 0.
    const int enforcement = !(f & kEnforced) ? 0 : (f & kEnforcedStrict) ? 2 : 1;
    // The handle as the frame checks it; the started transaction says it
    // was open a moment ago.
    if (db__known_dbs_find(h) < 0 || h->magic != DB_HANDLE_MAGIC) return 1;
    // Do not return between here and db__ctrl_become_root, or the process would go on under the
    // owner's identity. The refusal below is tested only after the switch back.
    if (db__ctrl_become_vob_owner() != 0) return fail(1);
    h->activity = 1;
    // Kept as the masked bit, so a set flag reads 0x2000000 and not 1; test these two fields
    // against 0.
    h->modify_by_master = int32_t(f & kModifyByMaster);
    h->vob_flag_20000000 = int32_t(f & kOrderedLabels);
    put(level, h->family_fl);
    db__ctrl_become_root();
    // With enforcement 2, an update from a client at level 2 on a family at level 3 is aborted; a
    // client at 3, or a family at 2, goes on. The outputs filled above keep their values after the
    // refusal.
    if (enforcement == 2 && h->trans_kind == 2 && h->client_fl < kStrictClientLevel &&
        h->family_fl >= kStrictFamilyLevel)
        return fail(kTooOld);
    return 0;
}

// The schema reported depends on the client: at level 6 it is told 54, from level 7 on the
// library's own version.
db_status_t db_get_release_info(db_handle_t *h, vob_feature_level_t *client_fl, int32_t *release,
                                int32_t *schema) {
    return db__call(kReleaseInfo, h, {}, [&] {
        *client_fl = h->client_fl;
        *release = 1;
        *schema = h->client_fl >= kNewSchemaLevel ? db__ctrl_schema_version() : kOldSchema;
        return db_status_t(0);
    });
}

// Starts and aborts no transaction itself. When a step after set_level fails, the level is already
// stored, and undoing it is up to the caller's transaction.
db_status_t db_ob_raise_feature_level(db_handle_t *h, int32_t level) {
    tbs_dbid_t type = 0, vob = 0;
    bool by_name = false;
    db_status_t r = feature_level_type(h, &type, &by_name);
    if (r == 0) r = db_get_wk_obj(h, DB_WK_VOB_OBJECT, &vob);
    if (r == 0) r = set_level(h, vob, type, level);
    // Registration is needed only for a type that was found by name; once it is well-known, later
    // calls find it in the first lookup and stop here.
    if (r != 0 || !by_name || level < 2) return r;
    r = db_set_wk_obj(h, DB_WK_FEATURE_LEVEL, type);
    vob_object_flags_t flags = 0;
    // The present flags are read first because db_obj_set_info gets the whole value; the others
    // survive the OR, as 0x10 becomes 0x11.
    if (r == 0) r = db_obj_get_info(h, type, &flags, nullptr, nullptr, nullptr);
    if (r == 0) r = db_obj_set_info(h, type, flags | kWellKnownType);
    return r;
}

db_status_t db_replica_get_feature_level(db_handle_t *h, tbs_dbid_t replica, int32_t *level) {
    // A replica of 0 is replaced by this replica's own dbid, so the code below deals with one
    // case.
    db_status_t r = replica ? 0 : db_get_wk_obj(h, DB_WK_THIS_REPLICA, &replica);
    if (r != 0) return r;
    tbs_dbid_t type = 0;
    bool by_name = false;
    r = feature_level_type(h, &type, &by_name);
    // A missing attribute type means level 1 and counts as success, whereas a replica without a
    // value returns 2 and leaves *level alone.
    if (r == kNone) {
        *level = 1;
        return 0;
    }
    if (r != 0) return r;
    db_attr_value_t v{};
    r = db_obj_get_attr(h, replica, type, &v);
    if (r == 0) *level = v.integer;
    return r;
}

db_status_t db_replica_raise_feature_level(db_handle_t *h, tbs_dbid_t replica, int32_t level) {
    tbs_dbid_t self = 0, type = 0;
    bool by_name = false;
    // This replica is looked up even when the caller names another one, so a failure here ends the
    // call in both cases. Unlike db_ob_raise_feature_level, a type found by name is not
    // registered.
    db_status_t r = db_get_wk_obj(h, DB_WK_THIS_REPLICA, &self);
    if (r == 0) r = feature_level_type(h, &type, &by_name);
    if (r == 0) r = set_level(h, replica ? replica : self, type, level);
    return r;
}

db_status_t db_ns_check_nsdir_ver_entry(db_handle_t *h, tbs_dbid_t dir_version, tbs_dbid_t object,
                                        const char *name, tbs_dbid_t *entry,
                                        tbs_dbid_t *entry_object) {
    // Only the directory version is an input dbid; object is passed on as a plain argument.
    return db__run(kCheckEntry, h, {dir_version}, dir_version, object, name, entry, entry_object);
}

db_status_t db_obj_mastered_by_replica(db_handle_t *h, vob_mtype_t kind, tbs_dbid_t replica,
                                       int32_t *answer) {
    // The input list is empty, so the frame does not check the replica's dbid; it reaches the
    // store as given.
    return db__run(kMastered, h, {}, kind, replica, answer);
}
