// Replica objects: information, epoch rows, export rows, flags, checks.
#include "lib/vob/model/replica.h"

#include <cstring>

#include "lib/db/api/db5_info.h"
#include "lib/db/api/db5_replica.h"
#include "lib/ks/imsg.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/ob_scan.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/names/vob_msg_tables.h"

namespace {

constexpr const char *kMod = "vob";
constexpr vob_mtype_t kReplica = 24;
constexpr vob_wkobj_t kWkVob = 1, kWkReplica = 21;
constexpr uint32_t kDeleteInProgress = 0x200, kDeleted = 0x400, kAwaitingRecovery = 0x800,
                   kDisconnected = 0x1000, kVobReplayDeleted = 0x1000000;
// "vob/replica" messages.
constexpr int kMsgDeleted = 5, kMsgReplayDeleted = 29, kMsgImportDeleted = 32;

#define FAIL(db, st) ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, (db), (st))

tbs_status_t kind_check(vobinfo_t *vobh, const char *fn, tbs_dbid_t replica, int line) {
    return ob__debug_kind_check(vobh, kMod, fn, replica, &kReplica, 1, __FILE__, line);
}

tbs_status_t flag_of(vobinfo_t *vobh, const char *fn, tbs_dbid_t replica, uint32_t mask,
                     int *flag) {
    ob__entry_trace(kMod, fn);
    if (!vobh || !flag) return ob__null_argument(fn, __FILE__, __LINE__);
    *flag = 0;
    if (tbs_status_t st = kind_check(vobh, fn, replica, __LINE__))
        return ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, st);
    return obj_get_flag(vobh, replica, mask, flag);
}

// The database row of a replica, freed on every exit.
struct db_row {
    vobinfo_t *v;
    db_handle_t *dbh = nullptr;
    vob_epoch_row_entry_t *entries = nullptr;
    int32_t count = 0;
    ~db_row() { release(); }
    void release() {
        if (!entries) return;
        db_handle_t *h = dbh;
        if (!h) map_get_dbh(v, 1, 0, &h);
        if (h) vob_call("db_replica_free_epoch_row", [&] { return db_replica_free_epoch_row(h, entries, count); });
        entries = nullptr;
        count = 0;
    }
};

}  // namespace

tbs_status_t replica_get_info(vobinfo_t *vobh, tbs_dbid_t replica, stg_area_t *area,
                              vob_replica_info_t *info, vob_fx_preserve_t *preserve) {
    const char *fn = "replica_get_info";
    ob__entry_trace(kMod, fn);
    if (!vobh || !info || !preserve) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = kind_check(vobh, fn, replica, __LINE__))
        return ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, st);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(0, st);
    vob_replica_info_t rec{};
    if (db_status_t r = vob_call("db_replica_get_info", [&] { return db_replica_get_info(tx.dbh, replica, &rec); }))
        return FAIL(r, 0);
    vob_fx_preserve_t mode{};
    if (tbs_status_t st = map_replica_get_fx_preserve(vobh, replica, &mode)) {
        db_replica_free_info(tx.dbh, &rec);
        return FAIL(0, st);
    }
    if (area != STG_AREA_HEAP) {
        char *name = rec.name ? stg_area_strdup(area, rec.name) : nullptr;
        bool lost = rec.name && !name;
        vob_call("db_replica_free_info", [&] { return db_replica_free_info(tx.dbh, &rec); });
        if (lost) return FAIL(0, 1062);
        rec.name = name;
    }
    if (tbs_status_t st = tx.end()) {
        if (area == STG_AREA_HEAP) db_replica_free_info(tx.dbh, &rec);
        return FAIL(0, st);
    }
    *info = rec;
    *preserve = mode;
    return 0;
}

tbs_status_t replica_free_info(vobinfo_t *vobh, vob_replica_info_t *info) {
    const char *fn = "replica_free_info";
    ob__entry_trace(kMod, fn);
    if (!vobh || !info) return ob__null_argument(fn, __FILE__, __LINE__);
    db_handle_t *dbh = nullptr;
    if (tbs_status_t st = map_get_dbh(vobh, 1, 0, &dbh)) return st;
    db_status_t r = vob_call("db_replica_free_info", [&] { return db_replica_free_info(dbh, info); });
    return r ? map_db_report_error(vobh, r) : 0;
}

tbs_status_t replica_get_epoch_row(vobinfo_t *vobh, tbs_dbid_t replica, stg_area_t *area,
                                   vob_epoch_row_entry_t **row, int32_t *count) {
    const char *fn = "replica_get_epoch_row";
    ob__entry_trace(kMod, fn);
    if (!vobh || !row || !count) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(0, st);
    if (tbs_status_t st = kind_check(vobh, fn, replica, __LINE__)) return FAIL(0, st);
    tbs_dbid_t self = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, kWkReplica, &self)) return FAIL(0, st);
    db_row dbr{vobh, tx.dbh};
    if (db_status_t r = vob_call("db_replica_get_epoch_row", [&] {
            return db_replica_get_epoch_row(tx.dbh, replica, &dbr.entries, &dbr.count);
        }))
        return FAIL(r, 0);
    if (dbr.count < 0) dbr.count = 0;
    const bool own = replica == self;
    const size_t room = size_t(dbr.count) + (own ? 1 : 0) + 1;
    vob_epoch_row_entry_t *out = nullptr;
    if (vob_call("replica_epoch_row_alloc", [] { return 0; }) == 0)
        out = static_cast<vob_epoch_row_entry_t *>(stg_alloc(area, room * sizeof *out));
    if (!out) return FAIL(0, 1062);
    auto drop = [&] {
        if (area == STG_AREA_HEAP) stg_free(out);
    };
    if (dbr.count) std::memcpy(out, dbr.entries, size_t(dbr.count) * sizeof *out);
    int32_t n = dbr.count;
    dbr.release();
    if (own) {
        vob_oplog_id_t last = 0;
        if (db_status_t r = vob_call("db_oplog_get_info", [&] { return db_oplog_get_info(tx.dbh, &last); })) {
            drop();
            return FAIL(r, 0);
        }
        out[n++] = vob_epoch_row_entry_t{self, last};
    }
    if (tbs_status_t st = tx.end()) {
        drop();
        return FAIL(0, st);
    }
    *row = out;
    *count = n;
    return 0;
}

tbs_status_t replica_free_epoch_row(vobinfo_t *, tbs_dbid_t, vob_epoch_row_entry_t *row, int32_t) {
    ob__entry_trace(kMod, "replica_free_epoch_row");
    stg_free(row);
    return 0;
}

tbs_status_t replica_get_epoch_row_entry(vobinfo_t *vobh, tbs_dbid_t replica, tbs_dbid_t wanted,
                                         vob_epoch_row_entry_t *entry) {
    const char *fn = "replica_get_epoch_row_entry";
    ob__entry_trace(kMod, fn);
    if (!vobh || !entry) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(0, st);
    if (tbs_status_t st = kind_check(vobh, fn, replica, __LINE__)) return FAIL(0, st);
    tbs_dbid_t self = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, kWkReplica, &self)) return FAIL(0, st);
    bool found = false;
    tbs_dbid_t read_row = replica;
    if (replica == wanted) {
        if (replica == self) {
            vob_oplog_id_t last = 0;
            if (db_status_t r = vob_call("db_oplog_get_info", [&] { return db_oplog_get_info(tx.dbh, &last); }))
                return FAIL(r, 0);
            *entry = vob_epoch_row_entry_t{self, last};
            found = true;
        } else {
            read_row = self;
        }
    }
    if (!found) {
        db_row dbr{vobh, tx.dbh};
        if (db_status_t r = vob_call("db_replica_get_epoch_row", [&] {
                return db_replica_get_epoch_row(tx.dbh, read_row, &dbr.entries, &dbr.count);
            }))
            return FAIL(r, 0);
        for (int32_t i = 0; i < dbr.count; ++i) {
            if (dbr.entries[i].replica != wanted) continue;
            *entry = dbr.entries[i];
            found = true;
        }
    }
    if (tbs_status_t st = tx.end()) return FAIL(0, st);
    return found ? 0 : TBS_ST_NOT_FOUND;
}

tbs_status_t replica_is_deleted(vobinfo_t *vobh, tbs_dbid_t replica, int *flag) {
    return flag_of(vobh, "replica_is_deleted", replica, kDeleted, flag);
}

tbs_status_t replica_delete_is_inprogress(vobinfo_t *vobh, tbs_dbid_t replica, int *flag) {
    return flag_of(vobh, "replica_detete_is_inprogress", replica, kDeleteInProgress, flag);
}

tbs_status_t replica_is_awaiting_recovery(vobinfo_t *vobh, tbs_dbid_t replica, int *awaiting) {
    if (awaiting) *awaiting = 0;
    return vob_call("replica_is_awaiting_recovery", [&] {
        return flag_of(vobh, "replica_is_awaiting_recovery", replica, kAwaitingRecovery, awaiting);
    });
}

tbs_status_t replica_is_connected(vobinfo_t *vobh, tbs_dbid_t replica, int *connected) {
    int off = 0;
    tbs_status_t st = flag_of(vobh, "replica_is_connected", replica, kDisconnected, &off);
    if (connected) *connected = st ? 0 : !off;
    return st;
}

tbs_status_t replica_get_feature_level(vobinfo_t *vobh, tbs_dbid_t replica, int32_t *level) {
    const char *fn = "replica_get_feature_level";
    ob__entry_trace(kMod, fn);
    if (!vobh || !level) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(0, st);
    if (tbs_status_t st = kind_check(vobh, fn, replica, __LINE__)) return FAIL(0, st);
    int32_t got = 0;
    db_status_t r = vob_call("db_replica_get_feature_level",
                             [&] { return db_replica_get_feature_level(tx.dbh, replica, &got); });
    if (r == 2) {
        got = -1;
    } else if (r) {
        return FAIL(r, 0);
    }
    if (tbs_status_t st = tx.end()) return FAIL(0, st);
    *level = got;
    return 0;
}

tbs_status_t replica_get_export_row(vobinfo_t *vobh, tbs_dbid_t replica, time_t when,
                                    vob_epoch_row_entry_t **row, int32_t *count) {
    const char *fn = "replica_get_export_row";
    ob__entry_trace(kMod, fn);
    if (!vobh || !row || !count) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(0, st);
    if (tbs_status_t st = kind_check(vobh, fn, replica, __LINE__)) return FAIL(0, st);
    if (db_status_t r = vob_call("db_replica_get_exprt_row",
                                 [&] { return db_replica_get_exprt_row(tx.dbh, replica, when, row, count); }))
        return FAIL(r, 0);
    if (tbs_status_t st = tx.end()) return FAIL(0, st);
    return 0;
}

tbs_status_t replica_free_export_row(vobinfo_t *vobh, tbs_dbid_t, vob_epoch_row_entry_t *row,
                                     int32_t count) {
    ob__entry_trace(kMod, "replica_free_export_row");
    db_handle_t *dbh = nullptr;
    if (tbs_status_t st = map_get_dbh(vobh, 1, 0, &dbh)) return st;
    db_status_t r = vob_call("db_replica_free_epoch_row", [&] { return db_replica_free_epoch_row(dbh, row, count); });
    return r ? TBS_ST_ERROR : 0;
}

tbs_status_t replica_next_export_times(vobinfo_t *vobh, tbs_dbid_t replica, ob_cursor_t **cursor,
                                       int max, time_t *times, int *n) {
    return ob__next_batch_checked(
        vobh, kMod, "replica_next_export_times", __FILE__, __LINE__, replica, &kReplica, 1, cursor,
        n, [&](db_handle_t *h, int32_t *c, int32_t *got) {
            return vob_call("db_replica_next_exprt_times",
                            [&] { return db_replica_next_exprt_times(h, replica, c, max, times, got); });
        });
}

tbs_status_t replica_disable_is_allowed(vobinfo_t *vobh, tbs_dbid_t replica, int *allowed) {
    const char *fn = "replica_disable_is_allowed";
    ob__entry_trace(kMod, fn);
    if (!vobh || !allowed) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(0, st);
    tbs_dbid_t self = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, kWkReplica, &self)) return FAIL(0, st);
    ob_cursor_t *cursor = nullptr;
    int result = 1;
    tbs_status_t st = 0;
    do {
        tbs_dbid_t ids[16];
        int n = 0;
        if ((st = ob_next_objs(vobh, kReplica, &cursor, 16, ids, &n))) break;
        for (int i = 0; i < n && result; ++i) {
            if (ids[i] == self || ids[i] == replica) continue;
            int deleted = 0;
            if ((st = obj_get_flag(vobh, ids[i], kDeleted, &deleted))) break;
            if (!deleted) result = 0;
        }
    } while (!st && result && cursor);
    if (cursor) ob_cursor_close(vobh, &cursor);
    if (st) return FAIL(0, st);
    if ((st = tx.end())) return FAIL(0, st);
    *allowed = result;
    return 0;
}

tbs_status_t replica_ensure_not_removed(vobinfo_t *vobh, tbs_dbid_t replica) {
    int deleted = 0;
    if (tbs_status_t st = obj_get_flag(vobh, replica, kDeleted, &deleted)) return st;
    if (!deleted) return 0;
    if (!map_is_replaying(vobh)) {
        imsg_print_shared(IMSG_TYPE_ERROR, "vob/replica", _replica_vob_msg_table_adr(), kMsgDeleted);
        return TBS_ST_ERROR;
    }
    tbs_dbid_t vob = 0;
    int replay_ok = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, kWkVob, &vob)) return st;
    if (tbs_status_t st = obj_get_flag(vobh, vob, kVobReplayDeleted, &replay_ok)) return st;
    char name[255];
    if (map_obj_get_name(vobh, replica, sizeof name, name) != 0) std::strcpy(name, "unknown");
    if (replay_ok) {
        imsg_print_shared(IMSG_TYPE_WARNING, "vob/replica", _replica_vob_msg_table_adr(),
                          kMsgReplayDeleted, name);
        return 0;
    }
    imsg_print_shared(IMSG_TYPE_ERROR, "vob/replica", _replica_vob_msg_table_adr(),
                      kMsgImportDeleted, name);
    return TBS_ST_ERROR;
}
