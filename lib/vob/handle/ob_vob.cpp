// VOB properties and feature levels (trace name "vob/ob").
#include "lib/vob/handle/ob_vob.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/db/api/db1_util.h"
#include "lib/db/api/db6.h"
#include "lib/ks/fileutl.h"
#include "lib/vob/clients/vobsvr_clnt.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_servers.h"
#include "lib/vob/handle/map_stg.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

constexpr const char *kMod = "vob/ob";
// Expects a local named vobh where it is used. Being a macro, it records the file and line of the
// failing step rather than those of a helper.
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

// Single-bit masks, each handed to obj_get_flag to test one flag of the VOB object.
constexpr uint32_t k_no_remote_priv = 0x800000;
constexpr uint32_t k_mod_master = 0x2000000;
constexpr uint32_t k_atomic_checkin = 0x4000000;
constexpr uint32_t k_srfm = 0x8000000;

// The VOB object's flag; -1 when it cannot be read.
int vob_flag(vobinfo_t *vobh, uint32_t mask) {
    tbs_dbid_t vob = 0;
    // Flags sit on the VOB's own object, so its dbid is needed first. A failure of either step
    // gives -1, which callers must keep apart from 0 and 1 by comparing with 1.
    if (map_get_wk_obj(vobh, 1, &vob)) return -1;
    int set = 0;
    if (obj_get_flag(vobh, vob, mask, &set)) return -1;
    return set;
}

// One read transaction around one database call at feature level 7 and up;
// below it the output stays and the result is 0.
template <class F>
tbs_status_t fl7_read(vobinfo_t *vobh, const char *fn, F call) {
    ob__entry_trace(kMod, fn);
    int level = 0;
    // No transaction is open yet, hence the null slot: ob__failure traces but has nothing to
    // abort.
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return FAIL(nullptr, fn, 0, st);
    // Success here does not mean that the output was written. A caller that may meet a VOB below
    // level 7 must set its variable beforehand.
    if (level < 7) return 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    // call returns a database status, not a tbs one, so it goes in the r position, where
    // ob__failure translates it.
    if (db_status_t r = call(tx.dbh)) return FAIL(&tx.dbh, fn, r, 0);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

// fileutl_du's walks: the database directory descended, a link at its
// root followed; the shadow directory descended, a link there counted as
// itself (as the first walk met it).
constexpr unsigned k_du_tree = 6, k_du_shadow = 2;

}  // namespace

tbs_status_t ob_get_gen_num(vobinfo_t *vobh, vob_gen_num_t *gen) {
    const char *fn = "ob_get_gen_num";
    ob__entry_trace(kMod, fn);
    if (!gen) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    int32_t g = 0;
    if (db_status_t r = vob_call("db_get_db_gen_num", [&] { return db_get_db_gen_num(tx.dbh, &g); }))
        return FAIL(&tx.dbh, fn, r, 0);
    // The number is stored only after the transaction has ended without error, so on failure *gen
    // keeps its old value.
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *gen = static_cast<vob_gen_num_t>(g);
    return 0;
}

// Asks the VOB's server for its clock instead of reading the local one. No database is involved,
// so errors are returned directly, without ob__failure. *now changes only on success, and
// microseconds are dropped.
tbs_status_t ob_get_time(vobinfo_t *vobh, time_t *now) {
    const char *fn = "ob_get_time";
    ob__entry_trace(kMod, fn);
    if (!now) return ob__null_argument(fn, __FILE__, __LINE__);
    vobsvr_handle_t *h = nullptr;
    if (tbs_status_t st = map_get_vobsvrh(vobh, &h)) return st;
    tbs_timeval_t tv{};
    tbs_status_t st = vobsvr_get_time(h, &tv);
    if (st == 0) *now = tv.tv_sec;
    return st;
}

tbs_status_t ob_get_schema_version(vobinfo_t *vobh, int *dir_schema, int *lib_schema) {
    const char *fn = "ob_get_schema_version";
    ob__entry_trace(kMod, fn);
    if (!dir_schema || !lib_schema) return ob__null_argument(fn, __FILE__, __LINE__);
    const char *host, *path, *db;
    if (tbs_status_t st = map_get_fsname(vobh, &host, &path)) return st;
    // Item 1 is also the database directory that ob_get_db_size measures. The version call below
    // takes this path and a null first argument, so no transaction is opened.
    if (tbs_status_t st = map_get_stg_item_name(vobh, 1, 0, 0, &db)) return st;
    int32_t s = 0, cur = 0;
    db_status_t r = vob_call("db_get_schema_version",
                             [&] { return db_get_schema_version(nullptr, db, &s, &cur); });
    if (r) return FAIL(nullptr, fn, r, 0);
    *dir_schema = s;
    *lib_schema = cur;
    return 0;
}

// Only the directory's schema version decides: 54 gives 5, and any other value gives 9. The
// library's version is fetched because ob_get_schema_version requires both outputs.
tbs_status_t ob_get_max_feature_level(vobinfo_t *vobh, int *level) {
    if (!level) return ob__null_argument("ob_get_max_feature_level", __FILE__, __LINE__);
    int dir = 0, lib = 0;
    if (tbs_status_t st = ob_get_schema_version(vobh, &dir, &lib)) return st;
    *level = dir == 54 ? 5 : 9;
    return 0;
}

// The count follows the feature level in steps: level 6 or lower gives 35, level 7 gives 43, level
// 8 or higher gives 45. If the level cannot be read, *count is left alone.
tbs_status_t ob_get_num_mtypes(vobinfo_t *vobh, int *count) {
    ob__entry_trace(kMod, "ob_get_num_mtypes");
    if (!count) return ob__null_argument("ob_get_num_mtypes", __FILE__, __LINE__);
    int level = 0;
    if (map_get_feature_level(vobh, &level)) return TBS_ST_ERROR;
    *count = level <= 6 ? 35 : level == 7 ? 43 : 45;
    return 0;
}

tbs_status_t ob_get_min_client_flevel(vobinfo_t *vobh, int *level) {
    if (!level) return ob__null_argument("ob_get_min_client_flevel", __FILE__, __LINE__);
    return fl7_read(vobh, "ob_get_min_client_flevel", [&](db_handle_t *dbh) {
        vob_feature_level_t l = 0;
        db_status_t r = vob_call("db_vob_get_min_client_fl", [&] { return db_vob_get_min_client_fl(dbh, &l); });
        // Goes through a local of the database's own type and is copied only when the call
        // succeeded. Below feature level 7 this body does not run and *level stays as the caller
        // set it.
        if (r == 0) *level = static_cast<int>(l);
        return r;
    });
}

tbs_status_t ob_get_vob_owner_db(vobinfo_t *vobh, credutl_sid_credentials_t *owner) {
    if (!owner) return ob__null_argument("ob_get_vob_owner_db", __FILE__, __LINE__);
    // The database call fills the caller's record directly, inside the transaction, so the
    // contents count only when the returned status is 0. Below level 7 the record is untouched and
    // the status is still 0.
    return fl7_read(vobh, "ob_get_vob_owner_db", [&](db_handle_t *dbh) {
        return vob_call("db_vob_get_vob_owner", [&] { return db_vob_get_vob_owner(dbh, owner); });
    });
}

tbs_status_t ob_evil_twin_get_info(vobinfo_t *vobh, vob_evil_twin_info_t *info) {
    if (!info) return ob__null_argument("ob_evil_twin_get_info", __FILE__, __LINE__);
    return fl7_read(vobh, "ob_evil_twin_get_info", [&](db_handle_t *dbh) {
        return vob_call("db_vob_evil_twin_get_info", [&] { return db_vob_evil_twin_get_info(dbh, info); });
    });
}

// Reads the flag inside its own transaction and reports errors, unlike the two yes/no functions
// further down, which fold a failed read into 0.
tbs_status_t ob_is_mod_master_enabled(vobinfo_t *vobh, int *enabled) {
    const char *fn = "ob_is_mod_master_enabled";
    ob__entry_trace(kMod, fn);
    if (!enabled) return ob__null_argument(fn, __FILE__, __LINE__);
    *enabled = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t vob = 0;
    tbs_status_t st = map_get_wk_obj(vobh, 1, &vob);
    // Each step runs only if the one before succeeded, so the first error is the one kept. A
    // failed lookup skips tx.end, and FAIL then aborts the transaction that is still open.
    if (!st) st = obj_get_flag(vobh, vob, k_mod_master, enabled);
    if (!st) st = tx.end();
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

tbs_status_t ob_gen_oid(tbs_oid_t *oid) {
    return vob_call("ob_gen_oid", [&] { return tbs_uuid_gen(oid); });
}

// The flag works in reverse: set means remote privileged access is refused. During a replay it is
// not consulted and the answer is 1. Otherwise only a value of exactly 1 gives 0, so both a clear
// flag and the -1 of a failed read give 1.
int ob_remote_privileged_allowed(vobinfo_t *vobh) {
    if (map_is_replaying(vobh)) return 1;
    return vob_flag(vobh, k_no_remote_priv) == 1 ? 0 : 1;
}

// Comparing with 1 turns the -1 of a failed read into 0, so callers see an unreadable flag as not
// enabled.
int ob_atomic_checkin_enabled(vobinfo_t *vobh) { return vob_flag(vobh, k_atomic_checkin) == 1; }

int ob_srfm_enabled(vobinfo_t *vobh) { return vob_flag(vobh, k_srfm) == 1; }

// Measures the database directory less its shadow subdirectory. If that directory is missing, the
// directory of storage item 9 is measured whole instead. *size is cleared first and set only at
// the end, so after a failed measurement it is 0.
tbs_status_t ob_get_db_size(vobinfo_t *vobh, double *size) {
    const char *fn = "ob_get_db_size";
    ob__entry_trace(kMod, fn);
    if (!size) return ob__null_argument(fn, __FILE__, __LINE__);
    *size = 0;
    const char *db = nullptr;
    if (map_get_stg_item_name(vobh, 1, 0, 0, &db)) return TBS_ST_ERROR;
    std::string dbdir = db;
    fileutl_stat_t sb{};
    if (fileutl_stat(dbdir.c_str(), 1, &sb) != 0) {
        // errno is saved at once, before another library call can change it.
        int e = errno;
        // Only a missing directory leads to the fallback below. Another error, such as denied
        // permission, is printed with its reason and ends the call.
        if (e != ENOENT) {
            imsg_print(IMSG_TYPE_ERROR, _tbs_cmsg_tbs_msg_table_adr(), MAP_B_ACCESS, dbdir.c_str(),
                       std::strerror(e));
            return TBS_ST_ERROR;
        }
        const char *reformat = nullptr;
        if (map_get_stg_item_name(vobh, 9, 0, 0, &reformat)) return TBS_ST_ERROR;
        // A failure here means neither directory could be examined, and unlike the first case it
        // is returned without a message.
        if (fileutl_stat(reformat, 1, &sb) != 0) return TBS_ST_ERROR;
        double du = 0;
        if (fileutl_du(reformat, k_du_tree, &du) != 0) return TBS_ST_ERROR;
        *size = du;
        return 0;
    }
    double du = 0;
    if (fileutl_du(dbdir.c_str(), k_du_tree, &du) != 0) return TBS_ST_ERROR;
    // The shadow subdirectory does not count; '/' is the separator here.
    std::string shadow = dbdir + "/shadow";
    // A missing shadow directory is normal and nothing is subtracted. For a tree of 100 with a
    // shadow of 30, the result is 70.
    if (fileutl_stat(shadow.c_str(), 1, &sb) == 0) {
        double sh = 0;
        // If the shadow exists but cannot be measured, the call fails rather than return a total
        // that still includes it.
        if (fileutl_du(shadow.c_str(), k_du_shadow, &sh) != 0) return TBS_ST_ERROR;
        du -= sh;
    }
    *size = du;
    return 0;
}
