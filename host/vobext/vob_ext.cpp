// The maintenance tools' object-library entries (vob_ext.h).
#include "host/vobext/vob_ext.h"

#include <cstring>
#include <vector>

#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/api/db6_policy.h"
#include "lib/hubd/client/rgy.h"
#include "lib/ks/stg.h"
#include "lib/vob/model/do_info.h"
#include "lib/vob/handle/map_cache.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/pools/obj_data.h"
#include "lib/vob/pools/pool.h"
#include "lib/vob/model/replica.h"
#include "lib/vob/names/utl_names.h"
#include "lib/vob/api/vob_api.h"
#include "lib/vob/names/vob_hook.h"

namespace {

constexpr const char *kMod = "vob_ext";
constexpr int kFlush = 3;

// The row must be constexpr because vob__frame takes it as a template argument. The shape letter
// is pasted onto VOB_SHAPE_, so F gives VOB_SHAPE_F.
#define VOB_EXT_ROW(id, name, line, shape, op, note) \
    constexpr vob_call_t id = {#name, "vob_ext", line, VOB_SHAPE_##shape, op, note, ""};
// Shape P is for the three entries noted as having no handle, F for the rest.
VOB_EXT_ROW(kResolveVob, vob_resolve_vob, 10, F, "rgy_getuuid_by_string, map_register_replica",
            "the tag's replica in the default region, registered quietly")
VOB_EXT_ROW(kReplicaGetInfo, vob_replica_get_info, 20, F, "map_obj_oid_to_dbid, replica_get_info",
            "the replica by its oid; area 1 only")
VOB_EXT_ROW(kReplicaFreeInfo, vob_replica_free_info, 30, F, "replica_free_info", "")
VOB_EXT_ROW(kObjSetFstatDb, vob_obj_set_fstat_db, 40, F, "db_obj_set_fstat_db",
            "in the caller's write transaction; the file-status cache flushed")
VOB_EXT_ROW(kDoGetData, vob_do_get_data, 50, F, "do_get_data", "form 1: relative")
VOB_EXT_ROW(kPoolGetPoolkind, vob_pool_get_poolkind, 60, F, "pool_get_poolkind", "")
VOB_EXT_ROW(kPolicyGetInfo, vob_policy_get_info, 70, F, "policy_get_info", "readability checked")
VOB_EXT_ROW(kPolicySetAclInfo, vob_policy_set_acl_info, 80, F, "db_policy_set_info",
            "the effective-ACL cache flushed")
VOB_EXT_ROW(kRolemapSetInfo, vob_rolemap_set_info, 90, F, "db_rolemap_set_info",
            "the effective-ACL cache flushed")
VOB_EXT_ROW(kUtlStrToMtype, vob_utl_str_to_mtype, 100, P, "utl_str_to_mtype", "no handle")
VOB_EXT_ROW(kUtlActMtypeToStr, vob_utl_act_mtype_to_str, 110, P, "utl_mtype_to_str",
            "no handle; storage kinds by their log words")
VOB_EXT_ROW(kUtlGetObjAcl, vob_utl_get_obj_acl_from_policy_info, 120, P,
            "utl_get_obj_acl_from_policy_info", "no handle")
#undef VOB_EXT_ROW

#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

// f(dbh) in a write transaction of area 1 (nested in the caller's): 0, or
// the failure path's status (the transaction aborted).
template <class F>
tbs_status_t in_write(vobinfo_t *vobh, const char *fn, const char *call, F &&f) {
    // FAIL takes vobh from the scope it is used in, so the parameter must keep its name. A failing
    // f is passed on as (r, 0), a failing start or end as (0, st), which keeps database and
    // library statuses apart.
    ob__entry_trace(kMod, fn);
    db_handle_t *dbh = nullptr;
    if (tbs_status_t st = map_db_start_trans(vobh, 1, 2, &dbh)) return FAIL(&dbh, fn, 0, st);
    db_status_t r = vob_call(call, [&] { return f(dbh); });
    if (r) return FAIL(&dbh, fn, r, 0);
    if (tbs_status_t st = map_db_end_trans(vobh, &dbh)) return FAIL(&dbh, fn, 0, st);
    return 0;
}

}  // namespace

tbs_status_t vob_resolve_vob(const char *tag, vobinfo_t **vobh) {
    return vob__frame<kResolveVob>(nullptr, [&]() -> tbs_status_t {
        // Tested on its own first, since the next line writes through vobh.
        if (!vobh) return ob__null_argument("vob_resolve_vob", __FILE__, __LINE__);
        *vobh = nullptr;
        // *vobh is null by now, so this return and the registry errors below leave no stale handle
        // behind.
        if (!tag || !*tag) return ob__null_argument("vob_resolve_vob", __FILE__, __LINE__);
        const char *region = nullptr;
        if (tbs_status_t st = vob_call("rgy_get_default_region", [&] { return rgy_get_default_region(&region); }))
            return st;
        tbs_uuid_t replica = TBS_UUID_NULL;
        int ambiguous = 0;
        tbs_status_t st = vob_call("rgy_getuuid_by_string", [&] {
            // Looks the tag up within the default region and yields the uuid that the registration
            // below needs.
            return rgy_getuuid_by_string(RGY_DB_VOB_TAG, nullptr, region, RGY_ITEM_TAG, tag,
                                         RGY_ITEM_VOB_REPLICA, &replica, &ambiguous);
        });
        if (st) return st;
        return map_register_replica(&replica, tag, nullptr, 1, vobh);
    });
}

tbs_status_t vob_replica_get_info(vobinfo_t *vobh, const tbs_oid_t *replica, int area,
                                  vob_replica_info_t *info, vob_fx_preserve_t *preserve) {
    return vob__frame<kReplicaGetInfo>(vobh, [&]() -> tbs_status_t {
        const char *fn = "vob_replica_get_info";
        // The area comes as a number while the library call takes STG_AREA_HEAP, so 1 is the one
        // value that is translated.
        if (!replica || !info || !preserve || area != 1) return ob__null_argument(fn, __FILE__, __LINE__);
        tbs_dbid_t dbid = 0;
        // replica_get_info works on database ids, so the oid is translated first and a failure
        // there ends the call.
        if (tbs_status_t st = map_obj_oid_to_dbid(vobh, replica, &dbid)) return st;
        return replica_get_info(vobh, dbid, STG_AREA_HEAP, info, preserve);
    });
}

tbs_status_t vob_replica_free_info(vobinfo_t *vobh, vob_replica_info_t *info) {
    return vob__frame<kReplicaFreeInfo>(vobh, [&] { return replica_free_info(vobh, info); });
}

tbs_status_t vob_obj_set_fstat_db(vobinfo_t *vobh, tbs_dbid_t obj, const tbs_fstat_db_t *fstat) {
    return vob__frame<kObjSetFstatDb>(vobh, [&]() -> tbs_status_t {
        const char *fn = "vob_obj_set_fstat_db";
        if (!fstat) return ob__null_argument(fn, __FILE__, __LINE__);
        tbs_status_t st = in_write(vobh, fn, "db_obj_set_fstat_db",
                                   [&](db_handle_t *dbh) { return db_obj_set_fstat_db(dbh, obj, fstat); });
        // Flushed after the write, so no later read is answered from an older entry, and after a
        // failed write too, which at most costs a fresh read.
        map_fstat_cache_action(vobh, kFlush);
        return st;
    });
}

tbs_status_t vob_do_get_data(vobinfo_t *vobh, tbs_dbid_t dobj, int form, size_t size, char *buf) {
    // Only 1 means relative; any other number, such as 2, gives the full pathname like 0.
    return vob__frame<kDoGetData>(vobh, [&] { return do_get_data(vobh, dobj, form == 1, size, buf); });
}

tbs_status_t vob_pool_get_poolkind(vobinfo_t *vobh, tbs_dbid_t pool, int *kind) {
    return vob__frame<kPoolGetPoolkind>(vobh, [&] { return pool_get_poolkind(vobh, pool, kind); });
}

tbs_status_t vob_policy_get_info(vobinfo_t *vobh, tbs_dbid_t policy, vob_policy_info_t *info) {
    // The fixed 1 asks for the readability check.
    return vob__frame<kPolicyGetInfo>(vobh, [&] { return policy_get_info(vobh, policy, 1, info); });
}

void vob_policy_free_info(vob_policy_info_t *info) {
    policy_free_info(info);
    // Drops the pointers to the freed ACLs, so the struct can be filled again.
    if (info) *info = vob_policy_info_t{};
}

tbs_status_t vob_policy_set_acl_info(vobinfo_t *vobh, tbs_dbid_t policy,
                                     const vob_policy_info_t *info) {
    return vob__frame<kPolicySetAclInfo>(vobh, [&]() -> tbs_status_t {
        const char *fn = "vob_policy_set_acl_info";
        // Checked before the count sets the end of the range copied below. A policy info holds at
        // most the kinds 1, 5, 43 and 44, hence 4.
        if (!info || info->count < 0 || info->count > 4) return ob__null_argument(fn, __FILE__, __LINE__);
        int32_t changed = 0;
        tbs_dbid_t rolemap = 0;
        tbs_status_t st = in_write(vobh, fn, "db_policy_set_info", [&](db_handle_t *dbh) -> db_status_t {
            // The stored kinds the info does not carry are written back as
            // they are: the info's kinds replace theirs, nothing else.
            std::vector<tbs_mtype_sid_acl_t> all(info->acls, info->acls + info->count);
            // Keeps each batch until the write is done, because entries pushed to all still refer
            // to ACLs owned by the batch.
            std::vector<db_mtype_acl_list_t> pieces;
            int32_t iter = 0;
            db_status_t r = 0;
            do {
                db_mtype_acl_list_t got{};
                // Reads batch by batch; iter starts at 0 and is 0 again after the last one.
                r = db_policy_get_info(dbh, policy, &iter, &got, -1);
                if (r) {
                    // This batch never got into pieces, so the release loop at the end would miss
                    // it.
                    if (got.entries) db_policy_free_data(dbh, &got);
                    break;
                }
                pieces.push_back(got);
                for (uint32_t i = 0; i < got.count; ++i) {
                    // The caller's ACL wins over the stored one of the same kind. With 5, 43 and
                    // 44 in info and 5, 8, 43 and 44 stored, only 8 is added, giving 5, 43, 44, 8.
                    // Leaving a kind out of info therefore keeps it, and a count of 0 writes back
                    // just what was stored.
                    bool carried = false;
                    for (int32_t j = 0; j < info->count; ++j)
                        carried = carried || info->acls[j].mtype == got.entries[i].mtype;
                    if (!carried) all.push_back(got.entries[i]);
                }
            } while (iter);
            // Nonzero only when a failed read broke the loop.
            if (iter) db_cursor_close(dbh, &iter);
            // After a failed read the list may lack kinds, and storing it would drop them.
            if (!r) {
                const db_mtype_acl_list_t list{all.data(), static_cast<uint32_t>(all.size())};
                r = db_policy_set_info(dbh, policy, &list, &changed, &rolemap);
            }
            // Runs on success and failure alike, but only after the write, which uses these ACLs.
            for (db_mtype_acl_list_t &p : pieces) db_policy_free_data(dbh, &p);
            return r;
        });
        map_effective_acl_cache_action(vobh, kFlush);
        return st;
    });
}

tbs_status_t vob_rolemap_set_info(vobinfo_t *vobh, tbs_dbid_t rolemap,
                                  const vob_rolemap_info_t *info) {
    return vob__frame<kRolemapSetInfo>(vobh, [&]() -> tbs_status_t {
        const char *fn = "vob_rolemap_set_info";
        if (!info) return ob__null_argument(fn, __FILE__, __LINE__);
        // Borrows the bindings, which stay the caller's to free.
        const db_rolemap_info_t rec{info->policy, info->bindings};
        int32_t changed = 0;
        tbs_status_t st = in_write(vobh, fn, "db_rolemap_set_info", [&](db_handle_t *dbh) {
            return db_rolemap_set_info(dbh, rolemap, &rec, &changed);
        });
        // Effective ACLs depend on the bindings as well as on the policy, so both stores flush the
        // same cache.
        map_effective_acl_cache_action(vobh, kFlush);
        return st;
    });
}

tbs_status_t vob_utl_get_obj_acl_from_policy_info(vob_mtype_t mtype, vob_policy_info_t *info,
                                                  tbs_mtype_sid_acl_t **entry) {
    // *entry points into info, so edits through it reach the database with
    // vob_policy_set_acl_info, and it is invalid after vob_policy_free_info.
    return vob__frame<kUtlGetObjAcl>(nullptr, [&] { return utl_get_obj_acl_from_policy_info(mtype, info, entry); });
}

vob_mtype_t vob_utl_str_to_mtype(const char *text) {
    return vob__frame<kUtlStrToMtype>(nullptr, [&] { return utl_str_to_mtype(text); });
}

const char *vob_utl_act_mtype_to_str(vob_mtype_t kind, int storage) {
    return vob__frame<kUtlActMtypeToStr>(nullptr, [&]() -> const char * {
        if (!storage) return utl_mtype_to_str(kind);
        static const char *const kStorage[] = {"?", "ROOT", "DIRECTORY", "FILE", "TREE", "FILE"};
        // The range test keeps the index inside the six words: 5 gives FILE, while 0 and 6 give
        // the question mark.
        return kind >= 1 && kind <= 5 ? kStorage[kind] : kStorage[0];
    });
}
