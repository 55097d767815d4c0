#include "lib/vob/handle/map_props.h"

#include <cstring>

#include "lib/db/api/db1.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db5_user.h"
#include "lib/db/api/db6.h"
#include "lib/db/api/db6_policy.h"
#include "lib/ks/hash.h"
#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/map_cache.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

constexpr const char *kMod = "vob/map";
constexpr int64_t kVobInfoSeconds = 300;

using read_tx = ob_read_tx;

#define FAIL(tx, fn, dbst, result) ob__failure((tx).v, &(tx).dbh, kMod, fn, __FILE__, __LINE__, dbst, result)

tbs_status_t bad_args(const char *fn) {
    MAP_TBS_INT_ERROR(MAP_B_BAD_ARGS, fn);
    return TBS_ST_ERROR;
}

// The pair of dbid in a fixed array (counted); null on a miss.
template <size_t N>
map_dbid_pair_t *probe_pairs(map_dbid_pair_t (&pairs)[N], int on, int32_t &probes, int32_t &hits,
                             tbs_dbid_t dbid) {
    if (!on) return nullptr;
    ++probes;
    for (map_dbid_pair_t &p : pairs)
        if (p.dbid && p.dbid == dbid) {
            ++hits;
            return &p;
        }
    return nullptr;
}

// The newest pair goes first; the last falls off.
template <size_t N>
void enter_pair(map_dbid_pair_t (&pairs)[N], int on, tbs_dbid_t dbid, int32_t value) {
    if (!on) return;
    pfm_inhibit();
    std::memmove(&pairs[1], &pairs[0], (N - 1) * sizeof pairs[0]);
    pairs[0] = map_dbid_pair_t{dbid, value};
    pfm_enable();
}

}  // namespace

tbs_status_t map_get_feature_level(vobinfo_t *vobh, int *level) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (vobh->dbh) {
        // 64-bit seconds; a clock stepped back is not elapsed time.
        int64_t age = map__now() - vobh->vob_info_time;
        if (age > kVobInfoSeconds) vobh->vob_info_stale = 1;
        if (vobh->vob_info_stale != 1) {
            *level = vobh->feature_level;
            return 0;
        }
    }
    tbs_dbid_t vob = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, 1, &vob)) return st;
    if (vob) {
        int set = 0;
        if (tbs_status_t st = obj_get_flag(vobh, vob, 0, &set)) return st;
    }
    *level = vobh->feature_level;
    map__trace(3, "feature level is %d\n", vobh->feature_level);
    return 0;
}

tbs_status_t map_get_acl_enforcement(vobinfo_t *vobh, vob_acl_enforced_t *enforced) {
    constexpr const char *fn = "map_get_acl_enforcement";
    if (tbs_status_t st = map__validate(vobh)) return st;
    *enforced = 0;
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return st;
    if (level < 8) return 0;
    if (vobh->acl_enforcement) {
        *enforced = vobh->acl_enforcement;
        return 0;
    }
    read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return st;
    int32_t value = 0;
    db_handle_t *h = tx.dbh;
    db_status_t r = vob_call("db_vob_get_acl_enforcement",
                             [&] { return db_vob_get_acl_enforcement(h, &value); });
    if (r != 0) return FAIL(tx, fn, r, 0);
    if (value < 0 || value > 3) {
        MAP_TBS_INT_ERROR(MAP_B_UNEXPECTED);
        return FAIL(tx, fn, 0, TBS_ST_ERROR);
    }
    if (tbs_status_t st = tx.end()) return FAIL(tx, fn, 0, st);
    vobh->acl_enforcement = value;
    *enforced = value;
    return 0;
}

tbs_status_t map_replica_get_fx_preserve(vobinfo_t *vobh, tbs_dbid_t replica,
                                         vob_fx_preserve_t *mode) {
    constexpr const char *fn = "map_replica_get_fx_preserve";
    static const vob_mtype_t kReplica[] = {24};
    if (vobh && map__tracing(1)) {
        if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, replica, kReplica, 1, __FILE__, __LINE__))
            return st;
    }
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (!mode) return bad_args(fn);
    if (!vobh->fx_preserve_cache) {
        pfm_inhibit();
        vobh->fx_preserve_cache = hash_flen_create(128, sizeof(vob_fx_preserve_t), 1, 4);
        pfm_enable();
        if (!vobh->fx_preserve_cache)
            pfm_assert_fail("vobinfo_p->fx_preserve_cache != HASH_HT_NULL", __FILE__, __LINE__);
    }
    uint32_t key = static_cast<uint32_t>(replica);
    void *data = nullptr;
    if (hash_flen_lookup(vobh->fx_preserve_cache, &key, nullptr, &data)) {
        std::memcpy(mode, data, sizeof *mode);
        return 0;
    }
    *mode = 0;
    read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return st;
    int identities = 0, permissions = 0, level = 0;
    tbs_status_t st = obj_get_flag(vobh, replica, 0x100, &identities);
    if (st == 0) st = map_get_feature_level(vobh, &level);
    if (st == 0 && level >= 4) st = obj_get_flag(vobh, replica, 0x10000, &permissions);
    if (st != 0) return FAIL(tx, fn, 0, st);
    vob_fx_preserve_t m = identities ? 1 : permissions ? 3 : 2;
    pfm_inhibit();
    data = nullptr;
    hash_flen_enter(vobh->fx_preserve_cache, &key, nullptr, &data);
    if (!data) pfm_assert_fail("vobinfo_p->fx_preserve_cache != HASH_HT_NULL", __FILE__, __LINE__);
    std::memcpy(data, &m, sizeof m);
    pfm_enable();
    if (tbs_status_t e = tx.end()) return FAIL(tx, fn, 0, e);
    *mode = m;
    return 0;
}

tbs_status_t map_pool_get_poolkind(vobinfo_t *vobh, tbs_dbid_t pool, int *kind) {
    constexpr const char *fn = "map_pool_get_poolkind";
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (!pool || !kind) return bad_args(fn);
    if (map_dbid_pair_t *p = probe_pairs(vobh->poolkind_cache, vobh->poolkind_cache_on,
                                         vobh->poolkind_cache_probes, vobh->poolkind_cache_hits, pool)) {
        *kind = p->value;
        return 0;
    }
    *kind = 0;
    read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return st;
    vob_pool_info_t info{};
    db_handle_t *h = tx.dbh;
    db_status_t r = vob_call("db_pool_get_info", [&] { return db_pool_get_info(h, pool, &info); });
    if (r != 0) return FAIL(tx, fn, r, 0);
    int k = static_cast<int>(info.kind);
    r = vob_call("db_pool_free_info", [&] { return db_pool_free_info(h, &info); });
    if (r != 0) return FAIL(tx, fn, r, 0);
    enter_pair(vobh->poolkind_cache, vobh->poolkind_cache_on, pool, k);
    if (tbs_status_t st = tx.end()) return FAIL(tx, fn, 0, st);
    *kind = k;
    return 0;
}

tbs_status_t map_eltype_get_tsop_wc_mgr(vobinfo_t *vobh, tbs_dbid_t eltype, int *whole_copy) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (!eltype || !whole_copy) return bad_args("map_eltype_get_tsop_wc_mgr");
    if (map_dbid_pair_t *p = probe_pairs(vobh->tsop_wc_mgr_cache, vobh->tsop_wc_mgr_cache_on,
                                         vobh->tsop_wc_mgr_cache_probes,
                                         vobh->tsop_wc_mgr_cache_hits, eltype)) {
        *whole_copy = p->value;
        return 0;
    }
    char name[256];
    int flag = 0;
    if (tbs_status_t st = map__upcalls().tsop_find_mgr_name(vobh, eltype, sizeof name, name, &flag)) {
        *whole_copy = 0;
        return st;
    }
    enter_pair(vobh->tsop_wc_mgr_cache, vobh->tsop_wc_mgr_cache_on, eltype, flag);
    *whole_copy = flag;
    return 0;
}

tbs_status_t map_get_master(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t *replica) {
    constexpr const char *fn = "map_get_master";
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (!replica) return bad_args(fn);
    if (map_dbid_pair_t *p = probe_pairs(vobh->master_cache, vobh->master_cache_on,
                                         vobh->master_cache_probes, vobh->master_cache_hits, obj)) {
        *replica = p->value;
        return 0;
    }
    *replica = 0;
    read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return st;
    tbs_dbid_t m = 0;
    db_handle_t *h = tx.dbh;
    db_status_t r = vob_call("db_obj_get_master", [&] { return db_obj_get_master(h, obj, &m); });
    if (r == 2) {
        tx.end();
        return TBS_ST_NOT_FOUND;
    }
    if (r != 0) return FAIL(tx, fn, r, 0);
    enter_pair(vobh->master_cache, vobh->master_cache_on, obj, static_cast<int32_t>(m));
    if (tbs_status_t st = tx.end()) return FAIL(tx, fn, 0, st);
    *replica = m;
    return 0;
}

tbs_status_t map_get_userobj(vobinfo_t *vobh, int kind, const char *ident, tbs_dbid_t *dbid) {
    constexpr const char *fn = "map_get_userobj";
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (!ident || !dbid) return bad_args(fn);
    if (vobh->userobj_cache_on) {
        ++vobh->userobj_cache_probes;
        for (const map_userobj_t &u : vobh->userobj_cache)
            if (u.ident && u.kind == kind && std::strcmp(u.ident, ident) == 0) {
                ++vobh->userobj_cache_hits;
                *dbid = u.dbid;
                return 0;
            }
    }
    *dbid = 0;
    read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return st;
    tbs_dbid_t d = 0;
    db_handle_t *h = tx.dbh;
    db_status_t r = vob_call("db_user_lookup_identity", [&] {
        return db_user_lookup_identity(h, static_cast<tbs_dbid_t>(kind), ident, &d);
    });
    if (r == 2) {
        tx.end();
        return TBS_ST_NOT_FOUND;
    }
    if (r != 0) return FAIL(tx, fn, r, 0);
    if (vobh->userobj_cache_on) {
        pfm_inhibit();
        map_userobj_t &last = vobh->userobj_cache[3];
        if (last.ident) stg_free(last.ident);
        std::memmove(&vobh->userobj_cache[1], &vobh->userobj_cache[0], 3 * sizeof last);
        vobh->userobj_cache[0] = map_userobj_t{kind, stg_strdup(ident), d};
        pfm_enable();
    }
    if (tbs_status_t st = tx.end()) return FAIL(tx, fn, 0, st);
    *dbid = d;
    return 0;
}

tbs_status_t map_get_effective_acl_info(vobinfo_t *vobh, tbs_dbid_t rolemap,
                                        const credutl_whole_credentials_t *creds,
                                        const vob_mtype_t *kind, const int *selector,
                                        vob_eacl_info_t *info) {
    constexpr const char *fn = "map_get_effective_acl_info";
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (!info) return bad_args(fn);
    *info = vob_eacl_info_t{};
    bool cacheable = !creds && !selector;
    if (cacheable && map_effective_acl_info_cache_lookup(vobh, rolemap, kind, info) == 0) return 0;
    read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return st;
    vob_mtype_t filter_kind = kind ? *kind : 0;
    vob_mtype_t *filter = cacheable || !kind ? nullptr : &filter_kind;
    auto *perms = reinterpret_cast<const tbs_acl_permission_set_t *>(selector);
    db_mtype_acl_list_t list{};
    int32_t iter = 0;
    db_handle_t *h = tx.dbh;
    db_status_t r = 0;
    if (vobh->whole_creds_ok) {
        db_eacl_filter_t f{creds, filter, perms};
        r = vob_call("db_effective_acl_get_info_whole",
                     [&] { return db_effective_acl_get_info_whole(h, rolemap, &iter, &list, -1, &f); });
        if (r == 12) vobh->whole_creds_ok = 0;
    }
    credutl_sid_credentials_t sc{};
    if (!vobh->whole_creds_ok) {
        if (creds) credutl_whole_credentials_to_sid(creds, 1, &sc);
        db_eacl_filter_t f{creds ? &sc : nullptr, filter, perms};
        iter = 0;
        r = vob_call("db_effective_acl_get_info",
                     [&] { return db_effective_acl_get_info(h, rolemap, &iter, &list, -1, &f); });
    }
    if (r != 0) {
        if (list.entries) db_effective_acl_free_data(h, &list);
        ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, r, TBS_ST_ERROR);
        return TBS_ST_ERROR;
    }
    if (tbs_status_t st = tx.end()) {
        db_effective_acl_free_data(h, &list);
        return FAIL(tx, fn, 0, st);
    }
    int n = 0;
    for (uint32_t i = 0; i < list.count && n < 4; ++i) {
        vob_mtype_t m = list.entries[i].mtype;
        if (m != 1 && m != 5 && m != 43 && m != 44) continue;
        info->acls[n].mtype = m;
        info->acls[n].acl = nullptr;
        if (list.entries[i].acl) tbs_sid_acl_copy(list.entries[i].acl, &info->acls[n].acl);
        ++n;
    }
    info->count = n;
    if (cacheable) {
        map_effective_acl_info_cache_save(vobh, info, rolemap);
        if (kind) {
            int kept = 0;
            for (int i = 0; i < info->count; ++i) {
                if (info->acls[i].mtype == *kind) {
                    info->acls[kept++] = info->acls[i];
                } else if (info->acls[i].acl) {
                    tbs_sid_acl_free(&info->acls[i].acl);
                }
            }
            for (int i = kept; i < 4; ++i) info->acls[i] = tbs_mtype_sid_acl_t{};
            info->count = kept;
        }
    }
    db_handle_t *dh = nullptr;
    if (tbs_status_t st = map_get_dbh(vobh, 0, 0, &dh)) return st;
    db_status_t fr = vob_call("db_effective_acl_free_data",
                              [&] { return db_effective_acl_free_data(dh ? dh : h, &list); });
    return fr == 0 ? 0 : map_db_report_error(vobh, fr);
}

tbs_status_t acc_check_acls_enforced(vobinfo_t *vobh, vob_mtype_t mtype, int *enforced) {
    ob__entry_trace("vob/acc", "acc_check_acls_enforced");
    *enforced = 0;
    if (map_is_making_vob(vobh)) return 0;
    bool object = mtype == 1 || mtype == 2 || mtype == 3 || mtype == 5 || mtype == 6 || mtype == 8;
    bool policy = mtype == 43 || mtype == 44;
    if (!object && !policy) return 0;
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return st;
    if (level < 8) return 0;
    if (policy) {
        *enforced = 1;
        return 0;
    }
    vob_acl_enforced_t e = 0;
    if (tbs_status_t st = map_get_acl_enforcement(vobh, &e)) return st;
    *enforced = e >= 2;
    return 0;
}
