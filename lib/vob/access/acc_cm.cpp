#include "lib/vob/access/acc_cm.h"

#include "include/tbs_status.h"
#include "lib/vob/access/acc_create.h"
#include "lib/vob/access/acc_ident.h"
#include "lib/vob/access/acc_locks.h"
#include "lib/vob/access/acc_master.h"
#include "lib/vob/access/acc_reads.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"

namespace {

constexpr uint32_t kOwnerMask = 416;

enum family { kMake, kRemove, kChange };

// The operation of a change-management kind (35 to 41) in a family; 0 none.
vob_op_t family_op(vob_mtype_t m, family f) {
    static const vob_op_t ops[7][3] = {
        {105, 106, 115}, {107, 109, 108}, {102, 104, 103}, {58, 75, 63},
        {96, 98, 97},    {118, 119, 114}, {99, 101, 100},
    };
    if (m < 35 || m > 41) return 0;
    return ops[m - 35][f];
}

// The operation summed permission uses for a kind; 0: refused.
vob_op_t sum_op(vob_mtype_t m) {
    switch (m) {
    case 28: case 38: case 42: return 63;
    case 33: return 72;
    case 35: return 0;
    default: return m >= 36 && m <= 41 ? family_op(m, kChange) : 0;
    }
}

tbs_status_t ident(vobinfo_t *vobh, const acc_creds &creds, tbs_dbid_t obj, vob_op_t op,
                   int quiet = 0) {
    int pending = 1;
    return acc_check_ident_mask(&pending, vobh, obj, 0, 0, kOwnerMask, op, creds.get(), quiet);
}

// The lock set emptied, obj added with its relatives, the lock test.
tbs_status_t locks_of(vobinfo_t *vobh, const acc_creds &creds, vob_op_t op, tbs_dbid_t obj) {
    acc__lock_set_clear();
    if (tbs_status_t st = acc_lock_set_add_obj(vobh, obj, 0)) return st;
    return acc_check_locks(vobh, op, creds.get());
}

// Credentials, Master(op, obj), the object's locks.
tbs_status_t mastered_and_unlocked(vobinfo_t *vobh, const char *fn, vob_op_t op, tbs_dbid_t obj) {
    acc__entry_trace(fn);
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    if (tbs_status_t st = acc_check_master(vobh, op, obj, 0)) return st;
    return locks_of(vobh, creds, op, obj);
}

// The lock set emptied, then the VOB object added alone.
tbs_status_t vob_alone(vobinfo_t *vobh) {
    tbs_dbid_t vob = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, 1, &vob)) return st;
    acc__lock_set_clear();
    return acc_lock_set_add(vob);
}

tbs_status_t vob_type_is_2(vobinfo_t *vobh, bool *is2) {
    int type = 0;
    tbs_status_t st = map_get_vob_type(vobh, &type);
    *is2 = type == 2;
    return st;
}

}  // namespace

tbs_status_t acc_check_mk_tqx_vob_obj(vobinfo_t *vobh, vob_mtype_t mtype) {
    const vob_op_t op = family_op(mtype, kMake);
    if (!op) return TBS_ST_ERROR;
    acc__entry_trace("acc_check_mk_tqx_vob_obj");
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    if (tbs_status_t st = vob_alone(vobh)) return st;
    return acc_check_locks(vobh, op, creds.get());
}

tbs_status_t acc_check_rm_tqx_vob_obj(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype) {
    const vob_op_t op = family_op(mtype, kRemove);
    if (!op) return TBS_ST_ERROR;
    acc__entry_trace("acc_check_rm_tqx_vob_obj");
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    if (tbs_status_t st = acc_check_master(vobh, op, obj, 0)) return st;
    if (tbs_status_t st = locks_of(vobh, creds, op, obj)) return st;
    int applies = 0;
    if (tbs_status_t st = acc_ident_check_applies(mtype, vobh, obj, &applies)) return st;
    return applies ? ident(vobh, creds, obj, op) : 0;
}

tbs_status_t acc_check_mod_tqx_vob_obj(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype) {
    const vob_op_t op = family_op(mtype, kChange);
    if (!op) return TBS_ST_ERROR;
    return mastered_and_unlocked(vobh, "acc_check_mod_tqx_vob_obj", op, obj);
}

tbs_status_t acc_check_mkactivity(vobinfo_t *vobh, tbs_dbid_t actype) {
    acc__entry_trace("acc_check_mkactivity");
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    int kind = 0;
    if (tbs_status_t st = acc__reads().type_get_master_kind(vobh, actype, &kind)) return st;
    if (kind == 2)
        if (tbs_status_t st = acc_check_master(vobh, 58, actype, 0)) return st;
    return locks_of(vobh, creds, 58, actype);
}

tbs_status_t acc_check_rmactivity(vobinfo_t *vobh, tbs_dbid_t activity) {
    acc__entry_trace("acc_check_rmactivity");
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    if (tbs_status_t st = acc_check_master(vobh, 75, activity, 0)) return st;
    if (tbs_status_t st = locks_of(vobh, creds, 75, activity)) return st;
    bool is2 = false;
    if (tbs_status_t st = vob_type_is_2(vobh, &is2)) return st;
    if (!is2) return 0;
    tbs_dbid_t type = 0, wk62 = 0, wk63 = 0;
    if (tbs_status_t st = map_obj_get_type(vobh, activity, &type)) return st;
    if (tbs_status_t st = map_get_wk_obj(vobh, 62, &wk62)) return st;
    if (tbs_status_t st = map_get_wk_obj(vobh, 63, &wk63)) return st;
    if (type && (type == wk62 || type == wk63)) return 0;
    return ident(vobh, creds, activity, 75);
}

tbs_status_t acc_check_modactivity(vobinfo_t *vobh, tbs_dbid_t activity) {
    return mastered_and_unlocked(vobh, "acc_check_modactivity", 63, activity);
}

tbs_status_t acc_check_chstream(vobinfo_t *vobh, tbs_dbid_t stream) {
    acc__entry_trace("acc_check_chstream");
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    return locks_of(vobh, creds, 97, stream);
}

tbs_status_t acc_check_setstream(vob_op_t op, vobinfo_t *vobh) {
    const char *fn = "acc_check_setstream";
    acc__entry_trace(fn);
    if (op != 116 && op != 117) return acc__bad_args(fn, __FILE__, __LINE__);
    return acc_check_simple(0, vobh);
}

tbs_status_t acc_check_setactivity(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t obj) {
    const char *fn = "acc_check_setactivity";
    acc__entry_trace(fn);
    if (op != 95 && op != 112) return acc__bad_args(fn, __FILE__, __LINE__);
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    if (tbs_status_t st = acc_check_master(vobh, op, obj, 0)) return st;
    if (op == 95) return locks_of(vobh, creds, op, obj);
    if (tbs_status_t st = vob_alone(vobh)) return st;
    return acc_check_locks(vobh, op, creds.get());
}

tbs_status_t acc_check_setwork(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t obj,
                               const tbs_dbid_t *items, int count) {
    const char *fn = "acc_check_setwork";
    acc__entry_trace(fn);
    if ((op != 68 && op != 78) || count < 0 || (count > 0 && !items))
        return acc__bad_args(fn, __FILE__, __LINE__);
    tbs_dbid_t wk60 = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, 60, &wk60)) return st;
    if (wk60 && obj == wk60) return acc_check_simple(0, vobh);
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    acc__lock_set_clear();
    if (tbs_status_t st = acc_lock_set_add_obj(vobh, obj, 0)) return st;
    for (int i = 0; i < count; ++i) {
        if (tbs_status_t st = acc_check_master(vobh, op, items[i], 0)) return st;
        if (op == 68)
            if (tbs_status_t st = acc_lock_set_add_obj(vobh, items[i], 0)) return st;
    }
    return acc_check_locks(vobh, op, creds.get());
}

tbs_status_t acc_check_mkuser(vobinfo_t *vobh, const acc_user_entry_t *users, int count) {
    const char *fn = "acc_check_mkuser";
    acc__entry_trace(fn);
    if (count < 0 || (count > 0 && !users)) return acc__bad_args(fn, __FILE__, __LINE__);
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    for (int i = 0; i < count; ++i)
        if (tbs_status_t st = acc_check_master(vobh, 61, users[i].user, 0)) return st;
    if (tbs_status_t st = vob_alone(vobh)) return st;
    for (int i = 0; i < count; ++i)
        if (tbs_status_t st = acc_lock_set_add_obj(vobh, users[i].user, 0)) return st;
    return acc_check_locks(vobh, 61, creds.get());
}

tbs_status_t acc_check_moduser(vobinfo_t *vobh, tbs_dbid_t user, tbs_dbid_t obj2,
                               int check_master) {
    acc__entry_trace("acc_check_moduser");
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    if (tbs_status_t st = acc_check_not_predefined(vobh, user, 77)) return st;
    if (check_master)
        if (tbs_status_t st = acc_check_master(vobh, 77, user, 0)) return st;
    if (obj2)
        if (tbs_status_t st = acc_check_master(vobh, 77, obj2, 0)) return st;
    acc__lock_set_clear();
    if (tbs_status_t st = acc_lock_set_add_obj(vobh, user, 0)) return st;
    if (obj2)
        if (tbs_status_t st = acc_lock_set_add_obj(vobh, obj2, 0)) return st;
    if (tbs_status_t st = acc_check_locks(vobh, 77, creds.get())) return st;
    return ident(vobh, creds, user, 77);
}

tbs_status_t acc_check_mkcheckpoint(vobinfo_t *) {
    acc__entry_trace("acc_check_mkcheckpoint");
    return 0;
}

tbs_status_t acc_check_rmcheckpoint(vobinfo_t *vobh, tbs_dbid_t checkpoint) {
    acc__entry_trace("acc_check_rmcheckpoint");
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    if (tbs_status_t st = acc_check_master(vobh, 76, checkpoint, 0)) return st;
    if (tbs_status_t st = locks_of(vobh, creds, 76, checkpoint)) return st;
    bool is2 = false;
    if (tbs_status_t st = vob_type_is_2(vobh, &is2)) return st;
    return is2 ? ident(vobh, creds, checkpoint, 76) : 0;
}

tbs_status_t acc_check_modcheckpoint(vobinfo_t *vobh, tbs_dbid_t checkpoint) {
    return mastered_and_unlocked(vobh, "acc_check_modcheckpoint", 72, checkpoint);
}

tbs_status_t acc_check_modbaseline(vobinfo_t *vobh, tbs_dbid_t baseline) {
    return mastered_and_unlocked(vobh, "acc_check_modbaseline", 100, baseline);
}

tbs_status_t acc_check_sum_permission(vobinfo_t *vobh, int count, const tbs_dbid_t *objs) {
    acc__entry_trace("acc_check_sum_permission");
    if (count <= 0 || !objs) return TBS_ST_ERROR;
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    tbs_status_t last = TBS_ST_ERROR;
    for (int i = 0; i < count; ++i) {
        const tbs_dbid_t obj = objs[i];
        if (!obj) continue;
        vob_mtype_t m = 0;
        if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &m)) return st;
        const vob_op_t op = sum_op(m);
        if (!op) return TBS_ST_ERROR;
        if (tbs_status_t st = acc_check_master(vobh, op, obj, 0)) return st;
        if (tbs_status_t st = locks_of(vobh, creds, op, obj)) return st;
        last = ident(vobh, creds, obj, op, i == count - 1 ? 0 : 1);
        if (last == 0) return 0;
        if (last != TBS_ST_ERROR) return last;
    }
    return last;
}
