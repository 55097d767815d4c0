/*
 * Exported calls for trigger types, their attachment to objects, and object locks. Each runs in
 * the call frame and hands over to record code chosen by the handle's schema. The current trigger
 * type calls pass their record straight through; the legacy ones convert between the record with a
 * four-word operation vector and the eight-word one, and map the mtype values of its list on the
 * way in and out. Both record forms share the same lists by pointer, so freeing through one frees
 * the other's. Listing calls go through db__iter_call, which turns the caller's iteration handle
 * into the cursor the record code works with.
 */
#include "lib/db/api/db4_trtype.h"

#include <algorithm>
#include <vector>

#include "lib/db/core/db__lock.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__trigger.h"
#include "lib/db/api/db_frame.h"

namespace {

constexpr char kSrc[] = "lib/db/db4";

// These four makers differ only in the call kind. db__export takes the finished rows as template
// arguments, which a row built at run time could not be.
constexpr db_call_t R(const char *name) { return {name, DB_CALL_READ, 1, kSrc}; }
constexpr db_call_t U(const char *name) { return {name, DB_CALL_UPDATE, 1, kSrc}; }
constexpr db_call_t I(const char *name) { return {name, DB_CALL_ITER, 1, kSrc}; }
// For the calls that only free the memory of a record handed out earlier.
constexpr db_call_t F(const char *name) { return {name, DB_CALL_NONE, 1, kSrc}; }

constexpr db_call_t kSetInfo = U("db_trtype_set_info");
constexpr db_call_t kLegacySetInfo = U("db_trtype_legacy_set_info");
constexpr db_call_t kGetInfo = R("db_trtype_get_info");
constexpr db_call_t kLegacyGetInfo = R("db_trtype_legacy_get_info");
constexpr db_call_t kFreeInfo = F("db_trtype_free_info");
constexpr db_call_t kLegacyFreeInfo = F("db_trtype_legacy_free_info");
constexpr db_call_t kAddTrtype = U("db_obj_add_trtype");
constexpr db_call_t kDropTrtype = U("db_obj_drop_trtype");
constexpr db_call_t kNextTrtypes = I("db_obj_next_trtypes");
constexpr db_call_t kTrtypeNextObjs = I("db_trtype_next_objs");
constexpr db_call_t kNextCandidates = I("db_obj_next_trtype_candidates");
constexpr db_call_t kNextLegacyCandidates = I("db_obj_next_trtype_legacy_candidates");
constexpr db_call_t kSetLock = U("db_obj_set_lock");
constexpr db_call_t kCheckLocks = R("db_obj_check_locks");
constexpr db_call_t kGetLockInfo = R("db_obj_get_lock_info");
constexpr db_call_t kFreeLockInfo = F("db_free_lock_info");
constexpr db_call_t kDeleteLock = U("db_obj_delete_lock");
constexpr db_call_t kNextLocked = I("db_next_locked_objs");

// The vector bits of the operations whose references may name well-known
// objects, and those objects.
constexpr uint32_t kWkOps = 0x80 | 0x100;
// Matched against the dbid numbers in a legacy list, and only when flag1 is set and word 0 of the
// vector has a bit of kWkOps (0x180).
constexpr int32_t kWkRefs[] = {34, 55, 56, 57, 58, 61, 62, 63};
// The second setting that asks for the kind mapping.
constexpr int32_t kMapKinds = 3;

// The current record of a legacy one: the same lists, vector words 4 to 7
// zero.
vob_trtype_info_t widen(const vob_trtype_legacy_info_t &l) {
    vob_trtype_info_t c{};
    c.flag1 = l.flag1;
    c.flag2 = l.flag2;
    c.kind1 = l.kind1;
    c.kind2 = l.kind2;
    // The legacy vector fills words 0 to 3; the rest stay zero from the initializer. The lists
    // below are not copied, only their pointers.
    std::copy(std::begin(l.opvec.words), std::end(l.opvec.words), c.opvec.words);
    c.n_kind_strs = l.n_kind_strs;
    c.kind_strs = l.kind_strs;
    c.n_strs = l.n_strs;
    c.strs = l.strs;
    c.n_mtype_dbids = l.n_mtype_dbids;
    c.mtype_dbids = l.mtype_dbids;
    return c;
}

// Drops vector words 4 to 7: {1, 0, 0, 0, 2, 0, 0, 0} becomes {1, 0, 0, 0}. The list pointers go
// over as they are, so afterwards the legacy record is the one through which the lists are freed.
vob_trtype_legacy_info_t narrow(const vob_trtype_info_t &c) {
    vob_trtype_legacy_info_t l{};
    l.flag1 = c.flag1;
    l.flag2 = c.flag2;
    l.kind1 = c.kind1;
    l.kind2 = c.kind2;
    std::copy(c.opvec.words, c.opvec.words + 4, l.opvec.words);
    l.n_kind_strs = c.n_kind_strs;
    l.kind_strs = c.kind_strs;
    l.n_strs = c.n_strs;
    l.strs = c.strs;
    l.n_mtype_dbids = c.n_mtype_dbids;
    l.mtype_dbids = c.mtype_dbids;
    return l;
}

// Rewrites the mtype values in the caller's own list, and only when kind2 is 3. S matters just for
// the object type lookup.
template <class S>
void map_legacy_kinds(db_handle_t *h, vob_trtype_legacy_info_t *l) {
    if (l->kind2 != kMapKinds) return;
    const bool wk_ops = l->flag1 != 0 && (l->opvec.words[0] & kWkOps) != 0;
    // Kept across the loop: an entry with dbid 0 takes the type of the last entry looked up before
    // it, or 0 when there was none. For dbids 0, 500, 0 the mapping gets 0, the type of 500, and
    // the type of 500 again.
    tbs_dbid_t type = 0;
    for (uint32_t i = 0; i < l->n_mtype_dbids; ++i) {
        vob_mtype_dbid_t &e = l->mtype_dbids[i];
        const bool wk = wk_ops && std::find(std::begin(kWkRefs), std::end(kWkRefs),
                                            int32_t(e.dbid)) != std::end(kWkRefs);
        // A well-known number is handed to the mapping as it is, with type 0. It is not looked up
        // as an object and leaves the carried type alone.
        if (wk) {
            e.mtype = db__obj_compat_mtype_on_create(h, e.mtype, 0, int32_t(e.dbid));
            continue;
        }
        if (e.dbid != 0) type = db__obj_get_obj_type<S>(h, e.dbid);
        e.mtype = db__obj_compat_mtype_on_create(h, e.mtype, type, 0);
    }
}

// Schemas 53 and 54 share the S54 code; any other value goes to S80.
#define DB4_BY_SCHEMA(h, fn, ...) \
    (((h)->schema == 54 || (h)->schema == 53) ? fn<S54>(h, __VA_ARGS__) : fn<S80>(h, __VA_ARGS__))

}  // namespace

// ---- trigger types ----

db_status_t db_trtype_set_info(db_handle_t *h, tbs_dbid_t trtype, const vob_trtype_info_t *info) {
    // The braces hold the input dbids for the frame; what follows them is passed to the record
    // code after h.
    return db__export<kSetInfo, DB__OPS(db__trigger_set_info)>(h, {trtype}, trtype, info);
}

db_status_t db_trtype_legacy_set_info(db_handle_t *h, tbs_dbid_t trtype,
                                      vob_trtype_legacy_info_t *info) {
    // Every dbid of the list counts as an input dbid beside the trigger type, zeros and well-known
    // numbers included. Their number is known only at run time, hence db__call_n.
    std::vector<tbs_dbid_t> dbids{trtype};
    for (uint32_t i = 0; i < info->n_mtype_dbids; ++i) dbids.push_back(info->mtype_dbids[i].dbid);
    return db__call_n(kLegacySetInfo, h, dbids.data(), dbids.size(), [&] {
        // Inside the frame because the mapping may read object records. c shares the list, so the
        // record code sees the mapped values, and so does the caller afterwards.
        DB4_BY_SCHEMA(h, map_legacy_kinds, info);
        const vob_trtype_info_t c = widen(*info);
        DB__BY_SCHEMA(h, db__trigger_set_info)(h, trtype, &c);
        return db_status_t(0);
    });
}

db_status_t db_trtype_get_info(db_handle_t *h, tbs_dbid_t trtype, vob_trtype_info_t *info) {
    return db__export<kGetInfo, DB__OPS(db__trigger_get_info)>(h, {trtype}, trtype, info);
}

db_status_t db_trtype_legacy_get_info(db_handle_t *h, tbs_dbid_t trtype,
                                      vob_trtype_legacy_info_t *info) {
    return db__call(kLegacyGetInfo, h, {trtype}, [&] {
        vob_trtype_info_t c{};
        DB__BY_SCHEMA(h, db__trigger_get_info)(h, trtype, &c);
        // Maps each entry back whatever kind2 holds, unlike the setting side, which maps only for
        // kind2 3.
        for (uint32_t i = 0; i < c.n_mtype_dbids; ++i)
            c.mtype_dbids[i].mtype = db__obj_compat_mtype_on_get(h, c.mtype_dbids[i].mtype);
        *info = narrow(c);
        return db_status_t(0);
    });
}

db_status_t db_trtype_free_info(db_handle_t *h, vob_trtype_info_t *info) {
    return db__export<kFreeInfo, DB__OPS(db__trigger_free_info)>(h, {}, info);
}

db_status_t db_trtype_legacy_free_info(db_handle_t *h, vob_trtype_legacy_info_t *info) {
    return db__call(kLegacyFreeInfo, h, {}, [&] {
        // The widened copy points at the caller's lists, so freeing it frees those. Narrowing it
        // back afterwards carries over what the free left in the pointers and counts; otherwise
        // the caller's record would go on naming freed lists.
        vob_trtype_info_t c = widen(*info);
        DB__BY_SCHEMA(h, db__trigger_free_info)(h, &c);
        *info = narrow(c);
        return db_status_t(0);
    });
}

db_status_t db_obj_add_trtype(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t trtype, int32_t kind) {
    // The record code takes kind before trtype, the reverse of this call's own parameters; the
    // drop below does the same.
    return db__export<kAddTrtype, DB__OPS(db__trigger_add_obj_trtype)>(h, {obj, trtype}, obj, kind,
                                                                       trtype);
}

db_status_t db_obj_drop_trtype(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t trtype, int32_t kind) {
    return db__export<kDropTrtype, DB__OPS(db__trigger_drop_obj_trtype)>(h, {obj, trtype}, obj,
                                                                         kind, trtype);
}

db_status_t db_obj_next_trtypes(db_handle_t *h, tbs_dbid_t obj, int32_t kind, int32_t *iter_h,
                                int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    // The lambda returns nothing: the status, and the handle stored in iter_h, are the business of
    // db__iter_call.
    return db__iter_call(kNextTrtypes, h, {obj}, iter_h, [&](db__cursor_t **c) {
        DB__BY_SCHEMA(h, db__trigger_next_obj_trtypes)(h, obj, kind, c, max, dbids, count);
    });
}

db_status_t db_trtype_next_objs(db_handle_t *h, tbs_dbid_t trtype, int32_t kind, int32_t *iter_h,
                                int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    return db__iter_call(kTrtypeNextObjs, h, {trtype}, iter_h, [&](db__cursor_t **c) {
        DB__BY_SCHEMA(h, db__trigger_next_trtype_objs)(h, trtype, kind, c, max, dbids, count);
    });
}

db_status_t db_obj_next_trtype_candidates(db_handle_t *h, tbs_dbid_t obj, const vob_opvec_t *ops,
                                          int32_t *iter_h, int32_t max, tbs_dbid_t *dbids,
                                          int32_t *count) {
    return db__iter_call(kNextCandidates, h, {obj}, iter_h, [&](db__cursor_t **c) {
        DB__BY_SCHEMA(h, db__trigger_next_candidates)(h, obj, ops, c, max, dbids, count);
    });
}

db_status_t db_obj_next_trtype_legacy_candidates(db_handle_t *h, tbs_dbid_t obj,
                                                 const vob_opvec_legacy_t *ops, int32_t *iter_h,
                                                 int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    // With words 4 to 7 zero, a legacy caller asks for none of the operations kept there, and both
    // candidate calls can share the same record code.
    vob_opvec_t wide{};
    std::copy(std::begin(ops->words), std::end(ops->words), wide.words);
    return db__iter_call(kNextLegacyCandidates, h, {obj}, iter_h, [&](db__cursor_t **c) {
        DB__BY_SCHEMA(h, db__trigger_next_candidates)(h, obj, &wide, c, max, dbids, count);
    });
}

// ---- object locks ----

db_status_t db_obj_set_lock(db_handle_t *h, tbs_dbid_t obj, const vob_lock_info_t *exempt,
                            int32_t flags) {
    return db__export<kSetLock, DB__OPS(db__lock_set_lock)>(h, {obj}, obj, exempt, flags);
}

db_status_t db_obj_check_locks(db_handle_t *h, const tbs_dbid_t *objs, int32_t n, int32_t *locked) {
    // A negative n counts as no input dbids; cast directly, -1 would become the largest size_t.
    // The record code still receives n unchanged.
    return db__call_n(kCheckLocks, h, objs, n > 0 ? size_t(n) : 0, [&] {
        *locked = DB__BY_SCHEMA(h, db__lock_check_locks)(h, objs, n);
        return db_status_t(0);
    });
}

db_status_t db_obj_get_lock_info(db_handle_t *h, tbs_dbid_t obj, vob_lock_info_t *exempt,
                                 int32_t *flags) {
    return db__call(kGetLockInfo, h, {obj}, [&] {
        // A false answer from the record code becomes 2, a plain result rather than a reported
        // error.
        return db_status_t(DB__BY_SCHEMA(h, db__lock_get_lock_info)(h, obj, exempt, flags) ? 0 : 2);
    });
}

db_status_t db_free_lock_info(db_handle_t *h, vob_lock_info_t *exempt) {
    return db__export<kFreeLockInfo, DB__OPS(db__lock_free_lock_info)>(h, {}, exempt);
}

db_status_t db_obj_delete_lock(db_handle_t *h, tbs_dbid_t obj) {
    return db__export<kDeleteLock, DB__OPS(db__lock_delete_lock)>(h, {obj}, obj);
}

db_status_t db_next_locked_objs(db_handle_t *h, int32_t *iter_h, int32_t max, tbs_dbid_t *dbids,
                                int32_t *count) {
    // Names no object, so there are no input dbids; the cursor alone carries the position from one
    // call to the next.
    return db__iter_call(kNextLocked, h, {}, iter_h, [&](db__cursor_t **c) {
        DB__BY_SCHEMA(h, db__lock_next_locks)(h, c, max, dbids, count);
    });
}
