// Mastership of objects and the denial test of requests for mastership
// (trace name "vob/obj").  A branch of default mastership (master 0) is
// mastered by its type's master unless the raw flag asks for the 0; a
// version's master is its checkout's own master, else its branch's.  A
// local copy of a global type is judged by its global definition.
#include "lib/vob/obj_master.h"

#include "lib/vob/map_getters.h"
#include "lib/vob/map_props.h"
#include "lib/vob/map_session.h"
#include "lib/vob/obj_ident.h"
#include "lib/vob/ver_ckout.h"
#include "lib/vob/ver_ident.h"
#include "lib/vob/vob_neighbours.h"

namespace {

constexpr const char *kMod = "vob/obj";
constexpr uint32_t kRequestsEnabled = 0x400000, kTypeDenies = 0x400000, kObjectDenies = 0x200000;
constexpr vob_wkobj_t kThisReplica = 21;
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

bool is_version(vob_mtype_t m) { return m == 3 || m == 6 || m == 8; }

// Kinds whose stored master answers.
bool stored_master(vob_mtype_t m) {
    return m == 1 || m == 2 || m == 4 || m == 5 || m == 7 || m == 10 || (m >= 13 && m <= 16) ||
           m == 18 || m == 20 || m == 24 || (m >= 27 && m <= 44);
}

}  // namespace

tbs_status_t obj_get_branch_master(vobinfo_t *vobh, tbs_dbid_t branch, int raw,
                                   tbs_dbid_t *replica) {
    const char *fn = "obj_get_branch_master";
    ob__entry_trace(kMod, fn);
    if (!vobh || !branch || !replica) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t master = 0;
    if (tbs_status_t st = map_get_master(vobh, branch, &master)) return FAIL(&tx.dbh, fn, 0, st);
    if (master == 0 && !raw) {
        tbs_dbid_t type = 0;
        if (tbs_status_t st = map_obj_get_type(vobh, branch, &type)) return FAIL(&tx.dbh, fn, 0, st);
        if (tbs_status_t st = map_get_master(vobh, type, &master)) return FAIL(&tx.dbh, fn, 0, st);
    }
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *replica = master;
    return 0;
}

tbs_status_t obj_get_master(vobinfo_t *vobh, tbs_dbid_t dbid, int raw, tbs_dbid_t *replica) {
    const char *fn = "obj_get_master";
    ob__entry_trace(kMod, fn);
    if (!vobh || !dbid || !replica) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, dbid, &m)) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t master = 0;
    tbs_status_t st = 0;
    if (stored_master(m)) {
        st = map_get_master(vobh, dbid, &master);
    } else if (is_version(m)) {
        vob_ckout_info_t ck{};
        tbs_status_t got = ver_get_ckout_info(vobh, dbid, &ck);
        if (got != 0 && got != TBS_ST_NOT_FOUND) return FAIL(&tx.dbh, fn, 0, got);
        if (got == 0 && (ck.dbid4 || raw)) {
            master = ck.dbid4;
        } else {
            tbs_dbid_t branch = 0;
            st = ver_get_branch(vobh, dbid, &branch);
            if (!st) st = obj_get_branch_master(vobh, branch, got == 0 ? raw : 0, &master);
        }
    } else if (m == 11) {
        st = obj_get_branch_master(vobh, dbid, raw, &master);
    } else {
        st = map_get_wk_obj(vobh, kThisReplica, &master);
    }
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t est = tx.end()) return FAIL(&tx.dbh, fn, 0, est);
    *replica = master;
    return 0;
}

tbs_status_t obj_has_local_mastership(vobinfo_t *vobh, tbs_dbid_t dbid, int *local) {
    const char *fn = "obj_has_local_mastership";
    if (!vobh || !dbid || !local) return ob__null_argument(fn, __FILE__, __LINE__);
    *local = 0;
    tbs_dbid_t master = 0, here = 0;
    if (tbs_status_t st = map_get_master(vobh, dbid, &master)) return st;
    if (tbs_status_t st = map_get_wk_obj(vobh, kThisReplica, &here)) return st;
    *local = master == here;
    return 0;
}

tbs_status_t obj_reqmaster_is_denied_genl(vobinfo_t *vobh, tbs_dbid_t dbid, int report,
                                          int *denied, obj_reqmaster_report_t *rec) {
    const char *fn = "obj_reqmaster_is_denied_genl";
    ob__entry_trace(kMod, fn);
    if (!vobh || !dbid || !denied || (report && !rec)) return ob__null_argument(fn, __FILE__, __LINE__);
    *denied = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return FAIL(&tx.dbh, fn, 0, st);
    if (level < 2) return FAIL(&tx.dbh, fn, 0, 1043);
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, dbid, &m)) return FAIL(&tx.dbh, fn, 0, st);
    if (!is_version(m) && m != 11 && m != 14) return FAIL(&tx.dbh, fn, 0, TBS_ST_INVALID_ARGUMENT);
    // One check: its state in the report; without report a denial ends the call.
    bool stop = false;
    auto judge = [&](int *state, bool deny) {
        if (deny) *denied = 1;
        if (report) *state = deny ? 2 : 3;
        else stop = deny;
    };
    tbs_dbid_t here = 0;
    int set = 0;
    int scratch = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, kThisReplica, &here)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = obj_get_flag(vobh, here, kRequestsEnabled, &set)) return FAIL(&tx.dbh, fn, 0, st);
    judge(report ? &rec->requests_enabled_check : &scratch, !set);
    if (!stop && m == 11) {
        tbs_dbid_t type = 0;
        if (tbs_status_t st = map_obj_get_type(vobh, dbid, &type)) return FAIL(&tx.dbh, fn, 0, st);
        int globalness = 0;
        if (tbs_status_t st = type_get_globalness(vobh, type, &globalness)) return FAIL(&tx.dbh, fn, 0, st);
        vobinfo_t *tvobh = vobh;
        if (globalness == 2) {
            tbs_dbid_t gtype = 0;
            if (tbs_status_t st = type_find_gtype(vobh, type, &tvobh, &gtype)) return FAIL(&tx.dbh, fn, 0, st);
            type = gtype;
        }
        if (tbs_status_t st = obj_get_flag(tvobh, type, kTypeDenies, &set)) return FAIL(&tx.dbh, fn, 0, st);
        judge(report ? &rec->type_allows_check : &scratch, set);
    }
    if (!stop) {
        if (tbs_status_t st = obj_get_flag(vobh, dbid, kObjectDenies, &set)) return FAIL(&tx.dbh, fn, 0, st);
        judge(report ? &rec->object_allows_check : &scratch, set);
    }
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

tbs_status_t obj_reqmaster_is_denied(vobinfo_t *vobh, tbs_dbid_t dbid, int *denied) {
    return obj_reqmaster_is_denied_genl(vobh, dbid, 0, denied, nullptr);
}
