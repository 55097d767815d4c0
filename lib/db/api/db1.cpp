#include "lib/db/api/db1.h"

#include <algorithm>

#include "lib/db/core/db__bra.h"
#include "lib/db/core/db__elem.h"
#include "lib/db/core/db__hlink.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__ver.h"
#include "lib/db/api/db_frame.h"

namespace {

constexpr char kSrc[] = "lib/db/db1";

constexpr db_call_t R(const char *name) { return {name, DB_CALL_READ, 1, kSrc}; }
constexpr db_call_t U(const char *name) { return {name, DB_CALL_UPDATE, 1, kSrc}; }
constexpr db_call_t I(const char *name) { return {name, DB_CALL_ITER, 1, kSrc}; }
constexpr db_call_t Q(const char *name) { return {name, DB_CALL_QUICK, 1, kSrc}; }

// One row per call.
constexpr db_call_t kObjCreate = U("db_obj_create");
constexpr db_call_t kObjDelete = U("db_obj_delete");
constexpr db_call_t kObjSetName = U("db_obj_set_name");
constexpr db_call_t kObjSetType = U("db_obj_set_type");
constexpr db_call_t kObjSetOid = U("db_obj_set_oid");
constexpr db_call_t kObjSetMtype = U("db_obj_set_mtype");
constexpr db_call_t kObjSetMaster = U("db_obj_set_master");
constexpr db_call_t kObjSetInfo = U("db_obj_set_info");
constexpr db_call_t kTypeNextObjs = I("db_type_next_objs");
constexpr db_call_t kOidToDbid = R("db_obj_oid_to_dbid");
constexpr db_call_t kOidsToDbids = R("db_obj_oids_to_dbids");
constexpr db_call_t kOidGetInfo = R("db_obj_oid_get_info");
constexpr db_call_t kGetOid = R("db_obj_get_oid");
constexpr db_call_t kResolveName = R("db_obj_resolve_name");
constexpr db_call_t kGetName = R("db_obj_get_name");
constexpr db_call_t kGetNameQuick = Q("db_obj_get_name_quick");
constexpr db_call_t kGetMtype = R("db_obj_get_mtype");
constexpr db_call_t kGetType = R("db_obj_get_type");
constexpr db_call_t kGetInfo = R("db_obj_get_info");
constexpr db_call_t kGetInfoQuick = Q("db_obj_get_info_quick");
constexpr db_call_t kGetMaster = R("db_obj_get_master");
constexpr db_call_t kVerSprout = U("db_ver_sprout_branch");
constexpr db_call_t kElemSproutMain = U("db_elem_sprout_main_branch");
constexpr db_call_t kAddVer = U("db_branch_add_ver");
constexpr db_call_t kSetVerNum = U("db_ver_set_ver_num");
constexpr db_call_t kGetMainBranch = R("db_elem_get_main_branch");
constexpr db_call_t kGetVer = R("db_branch_get_ver");
constexpr db_call_t kNextVers = I("db_branch_next_vers");
constexpr db_call_t kVerNextSubBranches = I("db_ver_next_sub_branches");
constexpr db_call_t kGetElem = R("db_branch_get_elem");
constexpr db_call_t kGetElemsCrdes = R("db_branch_get_elems_crdes");
constexpr db_call_t kGetLatestVer = R("db_branch_get_latest_ver");
constexpr db_call_t kGetPredVer = R("db_branch_get_pred_ver");
constexpr db_call_t kGetNextVerNum = R("db_branch_get_next_ver_num");
constexpr db_call_t kNextSubBranches = I("db_branch_next_sub_branches");
constexpr db_call_t kLookupSubBranch = R("db_branch_lookup_sub_branch");
constexpr db_call_t kNextNamedBranches = I("db_branch_next_named_branches");
constexpr db_call_t kFindMerge = R("db_branch_find_merge");

// The VOB object's flag that only a replica allowed to may set, and the
// replica flags that allow it.
constexpr vob_object_flags_t kVobModifyByMaster = 0x2000000;
constexpr vob_object_flags_t kReplicaMayModmaster = 0x100 | 0x10000;
constexpr db_status_t kRefused = 12;
constexpr int32_t kCrdesBatch = 50, kElemsBatch = 100;

// The object's record read for an info call; the mtype as the client knows it.
template <class S>
void get_info(db_handle_t *h, tbs_dbid_t obj, vob_object_flags_t *flags, vob_mtype_t *mtype,
              tbs_dbid_t *type, tbs_oid_t *oid) {
    tbs_oid_t o{};
    vob_mtype_t m = 0;
    tbs_dbid_t t = 0;
    vob_object_flags_t f = 0;
    db__obj_get_obj<S>(h, obj, &o, &m, nullptr, &t, &f);
    if (flags) *flags = f;
    if (mtype) *mtype = db__obj_compat_mtype_on_get(h, m);
    if (type) *type = t;
    if (oid) *oid = o;
}

template <class S>
db_status_t get_name(db_handle_t *h, tbs_dbid_t obj, int32_t size, char *buffer) {
    int32_t length = 0;
    db__obj_get_obj_name<S>(h, obj, buffer, size, &length);
    return length >= size ? 1 : 0;
}

template <class S>
db_status_t set_info(db_handle_t *h, tbs_dbid_t obj, vob_object_flags_t flags) {
    vob_mtype_t mtype = 0;
    get_info<S>(h, obj, nullptr, &mtype, nullptr, nullptr);
    if (mtype == VOB_MTYPE_VOB && (flags & kVobModifyByMaster)) {
        tbs_dbid_t replica = 0;
        db__misc_access_this_replica_dbid<S>(h, 0, &replica);
        db__err_input_dbids(1, replica);
        vob_object_flags_t rflags = 0;
        get_info<S>(h, replica, &rflags, nullptr, nullptr, nullptr);
        if (!(rflags & kReplicaMayModmaster)) return kRefused;
    }
    db__obj_set_obj_info<S>(h, obj, flags);
    return 0;
}

template <class S>
void elems_crdes(db_handle_t *h, int32_t wanted, const tbs_dbid_t *branches, int32_t n,
                 tbs_dbid_t *elements, tbs_dbid_t *crdes) {
    for (int32_t i = 0; i < n; ++i) {
        db__bra_get_bra<S>(h, branches[i], &elements[i], nullptr, nullptr, nullptr);
        crdes[i] = 0;
        if (wanted && (i == 0 || crdes[0] != 0)) db__elem_get_crde<S>(h, elements[i], &crdes[i]);
    }
}

template <class S>
void sprout_at(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t branch) {
    tbs_dbid_t on = 0;
    db__ver_get_ver<S>(h, version, nullptr, &on, nullptr, nullptr, nullptr);
    DB__REQUIRE(h, on != 0, kSrc);
    db__bra_sprout_bra<S>(h, branch, on, version);
}

// Runs the schema's build of a template helper.
#define DB1_BY_SCHEMA(h, fn, ...) \
    (((h)->schema == 54 || (h)->schema == 53) ? fn<S54>(h, __VA_ARGS__) : fn<S80>(h, __VA_ARGS__))

}  // namespace

// ---- objects ----

db_status_t db_obj_create(db_handle_t *h, const tbs_oid_t *oid, vob_mtype_t mtype, const char *name,
                          tbs_dbid_t type, tbs_dbid_t master, const tbs_fstat_db_t *fstat,
                          tbs_dbid_t *dbid) {
    return db__call(kObjCreate, h, {type, master}, [&] {
        vob_mtype_t m = db__obj_compat_mtype_on_create(h, mtype, type, 0);
        *dbid = DB__BY_SCHEMA(h, db__obj_create_obj)(h, oid, m, name, type, master, fstat, 0);
        return db_status_t(0);
    });
}

db_status_t db_obj_delete(db_handle_t *h, tbs_dbid_t obj) {
    return db__export<kObjDelete, DB__OPS(db__obj_delete_obj)>(h, {obj}, obj);
}

db_status_t db_obj_set_name(db_handle_t *h, tbs_dbid_t obj, const char *name) {
    return db__export<kObjSetName, DB__OPS(db__obj_update_obj_name)>(h, {obj}, obj, name);
}

db_status_t db_obj_set_type(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t type) {
    return db__export<kObjSetType, DB__OPS(db__obj_set_type)>(h, {obj, type}, obj, type);
}

db_status_t db_obj_set_oid(db_handle_t *h, tbs_dbid_t obj, const tbs_oid_t *oid) {
    return db__export<kObjSetOid, DB__OPS(db__obj_update_obj_oid)>(h, {obj}, obj, oid);
}

db_status_t db_obj_set_mtype(db_handle_t *h, tbs_dbid_t obj, vob_mtype_t mtype) {
    return db__export<kObjSetMtype, DB__OPS(db__obj_set_obj_mtype)>(h, {obj}, obj, mtype);
}

db_status_t db_obj_set_master(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t replica) {
    return db__export<kObjSetMaster, DB__OPS(db__obj_set_obj_master)>(h, {obj, replica}, obj, replica);
}

db_status_t db_obj_set_info(db_handle_t *h, tbs_dbid_t obj, vob_object_flags_t flags) {
    return db__call(kObjSetInfo, h, {obj}, [&] { return DB1_BY_SCHEMA(h, set_info, obj, flags); });
}

db_status_t db_type_next_objs(db_handle_t *h, tbs_dbid_t type, int32_t *iter_h, int32_t max,
                              tbs_dbid_t *dbids, int32_t *count) {
    *count = 0;
    return db__iter_call(kTypeNextObjs, h, {type}, iter_h, [&](db__cursor_t **c) {
        DB__BY_SCHEMA(h, db__obj_next_typed_objs)(h, type, c, max, dbids, count);
    });
}

db_status_t db_obj_oid_to_dbid(db_handle_t *h, const tbs_oid_t *oid, tbs_dbid_t *dbid) {
    return db__call(kOidToDbid, h, {}, [&] {
        *dbid = DB__BY_SCHEMA(h, db__obj_oid_to_dbid)(h, oid);
        return db_status_t(*dbid ? 0 : 2);
    });
}

db_status_t db_obj_oids_to_dbids(db_handle_t *h, const tbs_oid_t *oids, int32_t count,
                                 tbs_dbid_t *dbids, int32_t *out_count) {
    return db__call(kOidsToDbids, h, {}, [&] {
        for (int32_t i = 0; i < count; ++i) dbids[i] = DB__BY_SCHEMA(h, db__obj_oid_to_dbid)(h, &oids[i]);
        *out_count = count;
        return db_status_t(0);
    });
}

db_status_t db_obj_oid_get_info(db_handle_t *h, const tbs_oid_t *oid, tbs_dbid_t *dbid,
                                vob_object_flags_t *flags, vob_mtype_t *mtype, tbs_dbid_t *type) {
    return db__call(kOidGetInfo, h, {}, [&] {
        *dbid = DB__BY_SCHEMA(h, db__obj_oid_to_dbid)(h, oid);
        if (*dbid == 0) return db_status_t(2);
        DB1_BY_SCHEMA(h, get_info, *dbid, flags, mtype, type, nullptr);
        return db_status_t(0);
    });
}

db_status_t db_obj_get_oid(db_handle_t *h, tbs_dbid_t obj, tbs_oid_t *oid) {
    return db__export<kGetOid, DB__OPS(db__obj_dbid_to_oid)>(h, {obj}, obj, oid);
}

db_status_t db_obj_resolve_name(db_handle_t *h, vob_mtype_t mtype, const char *name,
                                tbs_dbid_t *dbid) {
    return db__call(kResolveName, h, {}, [&] {
        int32_t compatible = db__obj_compat_mtype_on_resolve(h, mtype) == mtype;
        *dbid = DB__BY_SCHEMA(h, db__obj_resolve_obj_name)(h, mtype, name, compatible);
        return db_status_t(*dbid ? 0 : 2);
    });
}

db_status_t db_obj_get_name(db_handle_t *h, tbs_dbid_t obj, int32_t size, char *buffer) {
    return db__call(kGetName, h, {obj}, [&] { return DB1_BY_SCHEMA(h, get_name, obj, size, buffer); });
}

db_status_t db_obj_get_name_quick(db_handle_t *h, tbs_dbid_t obj, int32_t size, char *buffer) {
    return db__call(kGetNameQuick, h, {obj},
                    [&] { return DB1_BY_SCHEMA(h, get_name, obj, size, buffer); });
}

db_status_t db_obj_get_mtype(db_handle_t *h, tbs_dbid_t obj, vob_mtype_t *mtype) {
    return db__call(kGetMtype, h, {obj}, [&] {
        *mtype = db__obj_compat_mtype_on_get(h, DB__BY_SCHEMA(h, db__obj_get_obj_mtype)(h, obj));
        return db_status_t(0);
    });
}

db_status_t db_obj_get_type(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t *type) {
    return db__call(kGetType, h, {obj}, [&] {
        *type = DB__BY_SCHEMA(h, db__obj_get_obj_type)(h, obj);
        return db_status_t(0);
    });
}

db_status_t db_obj_get_info(db_handle_t *h, tbs_dbid_t obj, vob_object_flags_t *flags,
                            vob_mtype_t *mtype, tbs_dbid_t *type, tbs_oid_t *oid) {
    return db__call(kGetInfo, h, {obj}, [&] {
        DB1_BY_SCHEMA(h, get_info, obj, flags, mtype, type, oid);
        return db_status_t(0);
    });
}

db_status_t db_obj_get_info_quick(db_handle_t *h, tbs_dbid_t obj, vob_object_flags_t *flags,
                                  vob_mtype_t *mtype, tbs_dbid_t *type, tbs_oid_t *oid) {
    return db__call(kGetInfoQuick, h, {obj}, [&] {
        DB1_BY_SCHEMA(h, get_info, obj, flags, mtype, type, oid);
        return db_status_t(0);
    });
}

db_status_t db_obj_get_master(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t *replica) {
    return db__call(kGetMaster, h, {obj}, [&] {
        *replica = DB__BY_SCHEMA(h, db__obj_get_obj_master)(h, obj);
        return db_status_t(0);
    });
}

// ---- branches, versions, elements ----

db_status_t db_ver_sprout_branch(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t branch) {
    return db__call(kVerSprout, h, {version, branch}, [&] {
        DB1_BY_SCHEMA(h, sprout_at, version, branch);
        return db_status_t(0);
    });
}

db_status_t db_elem_sprout_main_branch(db_handle_t *h, tbs_dbid_t element, tbs_dbid_t branch) {
    return db__export<kElemSproutMain, DB__OPS(db__bra_sprout_bra)>(h, {element, branch}, branch,
                                                                    element, tbs_dbid_t(0));
}

db_status_t db_branch_add_ver(db_handle_t *h, tbs_dbid_t branch, tbs_dbid_t version,
                              const tbs_timeval_t *created) {
    return db__export<kAddVer, DB__OPS(db__ver_append_ver_to_bra)>(h, {branch, version}, version,
                                                                   branch, created);
}

db_status_t db_ver_set_ver_num(db_handle_t *h, tbs_dbid_t version, int32_t num) {
    return db__export<kSetVerNum, DB__OPS(db__ver_set_gen_num)>(h, {version}, version, num);
}

db_status_t db_elem_get_main_branch(db_handle_t *h, tbs_dbid_t element, tbs_dbid_t *branch) {
    return db__call(kGetMainBranch, h, {element}, [&] {
        *branch = DB__BY_SCHEMA(h, db__elem_get_main_bra)(h, element);
        return db_status_t(0);
    });
}

db_status_t db_branch_get_ver(db_handle_t *h, tbs_dbid_t branch, int32_t num, tbs_dbid_t *version) {
    return db__call(kGetVer, h, {branch}, [&] {
        *version = DB__BY_SCHEMA(h, db__ver_gen_num_to_dbid)(h, branch, num);
        return db_status_t(*version ? 0 : 2);
    });
}

db_status_t db_branch_next_vers(db_handle_t *h, tbs_dbid_t branch, int32_t *iter_h, int32_t max,
                                tbs_dbid_t *dbids, int32_t *count) {
    *count = 0;
    return db__iter_call(kNextVers, h, {branch}, iter_h, [&](db__cursor_t **c) {
        DB__BY_SCHEMA(h, db__ver_next_bra_vers)(h, branch, c, max, dbids, count);
    });
}

db_status_t db_ver_next_sub_branches(db_handle_t *h, tbs_dbid_t version, int32_t *iter_h,
                                     int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    *count = 0;
    return db__iter_call(kVerNextSubBranches, h, {version}, iter_h, [&](db__cursor_t **c) {
        DB__BY_SCHEMA(h, db__ver_next_sprouted_bras)(h, version, c, max, dbids, count);
    });
}

db_status_t db_branch_get_elem(db_handle_t *h, tbs_dbid_t branch, tbs_dbid_t *element) {
    return db__export<kGetElem, DB__OPS(db__bra_get_bra)>(h, {branch}, branch, element,
                                                          (tbs_dbid_t *)nullptr,
                                                          (tbs_dbid_t *)nullptr, (uint32_t *)nullptr);
}

db_status_t db_branch_get_elems_crdes(db_handle_t *h, int32_t crdes_wanted,
                                      const tbs_dbid_t *branches, int32_t count,
                                      tbs_dbid_t *elements, tbs_dbid_t *crdes, int32_t *out_count) {
    *out_count = 0;
    const int32_t n = std::min(std::max(count, 0), crdes_wanted ? kCrdesBatch : kElemsBatch);
    return db__call_n(kGetElemsCrdes, h, branches, size_t(std::max(count, 0)), [&] {
        DB1_BY_SCHEMA(h, elems_crdes, crdes_wanted, branches, n, elements, crdes);
        *out_count = n;
        return db_status_t(0);
    });
}

db_status_t db_branch_get_latest_ver(db_handle_t *h, tbs_dbid_t branch, const tbs_timeval_t *limit,
                                     tbs_dbid_t *version, int32_t *unchanged) {
    const tbs_timeval_t *l = limit && (limit->tv_sec || limit->tv_usec) ? limit : nullptr;
    return db__call(kGetLatestVer, h, {branch}, [&] {
        *version = DB__BY_SCHEMA(h, db__ver_get_latest_bra_ver)(h, branch, l, unchanged);
        return db_status_t(0);
    });
}

db_status_t db_branch_get_pred_ver(db_handle_t *h, tbs_dbid_t branch, tbs_dbid_t *version) {
    return db__export<kGetPredVer, DB__OPS(db__bra_get_bra)>(h, {branch}, branch,
                                                             (tbs_dbid_t *)nullptr,
                                                             (tbs_dbid_t *)nullptr, version,
                                                             (uint32_t *)nullptr);
}

db_status_t db_branch_get_next_ver_num(db_handle_t *h, tbs_dbid_t branch, uint32_t *num) {
    return db__export<kGetNextVerNum, DB__OPS(db__bra_get_bra)>(h, {branch}, branch,
                                                                (tbs_dbid_t *)nullptr,
                                                                (tbs_dbid_t *)nullptr,
                                                                (tbs_dbid_t *)nullptr, num);
}

db_status_t db_branch_next_sub_branches(db_handle_t *h, tbs_dbid_t branch, int32_t *iter_h,
                                        int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    *count = 0;
    return db__iter_call(kNextSubBranches, h, {branch}, iter_h, [&](db__cursor_t **c) {
        DB__BY_SCHEMA(h, db__bra_next_sub_bras)(h, branch, c, max, dbids, count);
    });
}

db_status_t db_branch_lookup_sub_branch(db_handle_t *h, tbs_dbid_t parent, tbs_dbid_t type,
                                        tbs_dbid_t *branch) {
    return db__call(kLookupSubBranch, h, {parent, type}, [&] {
        *branch = DB__BY_SCHEMA(h, db__bra_lookup_sub_bra)(h, parent, type);
        return db_status_t(*branch ? 0 : 2);
    });
}

db_status_t db_branch_next_named_branches(db_handle_t *h, tbs_dbid_t element, tbs_dbid_t type,
                                          int32_t *iter_h, int32_t max, tbs_dbid_t *dbids,
                                          int32_t *count) {
    *count = 0;
    return db__iter_call(kNextNamedBranches, h, {element, type}, iter_h, [&](db__cursor_t **c) {
        DB__BY_SCHEMA(h, db__bra_next_named_bras)(h, type, element, c, max, dbids, count);
    });
}

db_status_t db_branch_find_merge(db_handle_t *h, tbs_dbid_t type, tbs_dbid_t from, tbs_dbid_t to,
                                 tbs_dbid_t *arrow) {
    return db__export_lookup<kFindMerge, DB__OPS(db__hlink_find_merge)>(h, {type, from, to}, type,
                                                                        from, to, arrow);
}
