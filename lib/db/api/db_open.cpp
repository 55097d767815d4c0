/*
 * Opens, closes and configures database handles, and creates and deletes database directories. The
 * opens differ only in the arguments they give one common routine, which builds the handle, checks
 * the host when asked, opens the files, runs the feature-level gates in a read transaction and
 * gives the handle out last. Opens, creates and deletes run through no_handle_call, which turns an
 * unwinding failure into a status; calls on a handle run through db__call. The table db_known_dbs
 * is the shared state: an open enters a handle, a close empties its slot, and the detach and
 * shut-down calls walk it, aborting before they close.
 */
#include "lib/db/api/db_open.h"

#include <cstring>
#include <string>

#include "include/tbs_uuid.h"
#include "lib/db/api/db4_dl.h"
#include "lib/db/core/db__ctrl.h"
#include "lib/db/core/db__err.h"
#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__stats.h"
#include "lib/db/api/db_conf.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/api/db_trans.h"
#include "lib/hubd/client/rgy.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/imsg.h"
#include "lib/ks/server_id_nt.h"
#include "lib/ks/stg.h"
#include "include/tbs_status.h"

namespace {

constexpr char SRC[] = "lib/db/db1";
enum : int {
    MSG_RGY_SEARCH = 81,    // "Error searching for replica %s in registry: %s\n"
    MSG_RGY_GET = 82,       // "Error getting %s from registry: %s\n"
    MSG_WRONG_HOST = 83,    // "Process not running on registry specified hostname (%s)\n"
    MSG_UNREGISTERED = 84,  // "Database not found in local registry for cmd: ..."
    MSG_REMOVED = 104,      // "VOB database "%s" removed by %s\n"
};
// Buffer sizes with the terminating zero included, so the longest path part that split accepts has
// 1023 bytes.
constexpr size_t kHostSize = 64, kPathSize = 1024;

constexpr db_call_t kClose = {"db_close_db", DB_CALL_NONE, 0};
constexpr db_call_t kClientVersion = {"db_client_version", DB_CALL_NONE, 0};
constexpr db_call_t kSetIntent = {"db_set_intent", DB_CALL_NONE, 0};
// The calls without a handle: name, error state, cleanup frame.
constexpr db_call_t kOpen = {"open_db", DB_CALL_NONE, 0};
constexpr db_call_t kCreate = {"db_create_db", DB_CALL_NONE, 0};
constexpr db_call_t kCreateSchema = {"db_create_db_schema", DB_CALL_NONE, 0};
constexpr db_call_t kDelete = {"db_delete_db", DB_CALL_NONE, 0};
constexpr db_call_t kDeleteLog = {"db_delete_db_log", DB_CALL_NONE, 0};

const char *or_empty(const char *s) { return s ? s : ""; }

// A path's directory part and last component; false when one of them does
// not fit 1024 bytes.
bool split(const char *path, std::string *dir, std::string *last) {
    // "/stor/v.vbs/db" gives "/stor/v.vbs" and "db", "/db" gives "/" and "db", a bare "db" gives
    // "." and "db". The root is a case of its own because cutting at position 0 would leave an
    // empty directory.
    std::string p = path;
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) {
        *dir = ".";
        *last = p;
    } else {
        *dir = slash == 0 ? "/" : p.substr(0, slash);
        *last = p.substr(slash + 1);
    }
    return dir->size() < kPathSize && last->size() < kPathSize;
}

// Runs work as a call without a handle (steps 1 to 3 and the release).
template <class W>
db_status_t no_handle_call(const db_call_t &c, W &&work) {
    db__conf_refresh_once();
    db_this_call = c.name;
    // The inhibit depth at entry. work must come back at the same depth, so a return path that
    // follows db__err_inhibit needs its db__err_enable; a difference panics below.
    const int inhibit = pfm_inhibit_count();
    db__err_init_call();
    pfm_cleanup_rec_t rec;
    pfm_guard guard(&rec);
    db_status_t r;
    try {
        r = work();
        guard.release();
    } catch (const pfm_raised &e) {
        // A failure that unwinds out of work ends here and becomes the call's result.
        int st = guard.caught(e);
        pfm_enable();
        return db__err_call_result(st);
    }
    if (pfm_inhibit_count() != inhibit) pfm_panic(SRC, __LINE__);
    return r;
}

// What a failed open made goes again.
struct open_state {
    db_handle_t *h = nullptr;
    // Set only once db__ctrl_open_db has succeeded, so the destructor does not close a database
    // that never opened.
    bool db_open = false;
    // Runs on every way out of the open, an unwinding one included, and does nothing once h is
    // null, which is how the open hands the handle over. The database closes first because that
    // needs the whole handle, then the statistics go, and the block itself is last.
    ~open_state() {
        if (!h) return;
        // A failure of this close is reported; nothing unwinds from here.
        if (db_open && pfm_guarded([&] { db__ctrl_close_db(h); }) != 0) pfm_enable();
        if (h->stats) {
            db__stats_pre_free(h->stats);
            db__stats_free(&h->stats);
        }
        db__handle_free(h);
    }
};

// The one routine behind all the exported opens. Until the hand-over at its end the handle belongs
// to st, so an early return needs no clean-up of its own beyond db__err_enable and, once the
// handle is in the table, taking it out again.
db_status_t open_db(const char *client, const char *path, int32_t intent, int32_t no_trans,
                    int32_t cache_pages, vob_feature_level_t client_fl, int32_t host_check,
                    db_handle_t **out, const db_file_judge_t &judge = {}) {
    // Cleared before the arguments are checked, so a refused call also leaves the caller a null
    // handle.
    if (out) *out = nullptr;
    return no_handle_call(kOpen, [&]() -> db_status_t {
        DB__REQUIRE(nullptr, out && path && (intent == 1 || intent == 2), SRC);
        open_state st;
        db__err_inhibit();
        st.h = db__handle_alloc();
        db_handle_t *h = st.h;
        h->magic = DB_HANDLE_MAGIC;
        // 0 is a valid descriptor, so the zero-filled field would read as an open string file.
        h->str_fd = -1;
        std::string directory = path;
        char host[kHostSize] = "", local[kPathSize] = "";
        bool registered = false;
        std::string storage, last;
        if (host_check) {
            // Only the storage directory is looked up. The last component is put back behind the
            // registry's local path: "/net/v.vbs/db" with the local path "/stor/v.vbs" opens
            // "/stor/v.vbs/db".
            DB__REQUIRE(nullptr, split(path, &storage, &last), SRC);
            int32_t r = db_lookup_replica(host, local, storage.c_str());
            if (r == 1) {
                db__err_enable();
                return 1;
            }
            // A replica that is not registered gets a warning only: directory stays the caller's
            // path, and the host test further down decides.
            if (r == 2) {
                imsg_print(IMSG_TYPE_WARNING, _db_db_msg_table_adr(), MSG_UNREGISTERED,
                           or_empty(client), path);
            } else {
                registered = true;
                directory = std::string(local) + "/" + last;
                // Both parts can fit on their own and still be too long once joined.
                DB__REQUIRE(nullptr, directory.size() < kPathSize, SRC);
            }
        }
        h->directory = stg_strdup(directory.c_str());
        h->client = stg_strdup(or_empty(client));
        if (!h->directory || !h->client) db__err_fatal(SRC, __LINE__);
        h->client_sync = std::strstr(h->client, "sync") != nullptr;
        h->client_obsolete_replica = std::strstr(h->client, "-obsolete_replica") != nullptr;
        if (host_check) {
            bool ok;
            // A registered replica is tested by the registry's host name, an unregistered one by
            // the directory above its path, where a result of 0 or more passes.
            if (registered) {
                ok = fileutl_is_localhost(host) != 0;
            } else {
                char named[kHostSize + 1] = "";
                ok = server_validate_hostname((std::string(path) + "/..").c_str(), named) >= 0;
            }
            if (!ok) {
                imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), MSG_WRONG_HOST,
                           registered ? host : "");
                db__err_enable();
                return 1;
            }
        }
        h->stats = db__stats_alloc(h);
        db__stats_start_call(h->stats, kOpen.name);
        // Intent and judge must be in the handle before db__ctrl_open_db, because the files are
        // judged while they are being opened, and for writing too when the intent is 2.
        h->intent = intent;
        h->client_fl = client_fl;
        h->force_write = 1;
        h->judge = judge;
        if (int32_t r = db__ctrl_open_db(h->directory, cache_pages, no_trans, h)) {
            db__err_enable();
            return r;
        }
        st.db_open = true;
        h->deadman_timer = nullptr;
        h->deadman_countdown = 0;
        // The feature-level reads are calls on an open handle.
        db__known_dbs_enter(h);
        db_status_t r = 0;
        // Schemas below 80 have no gates. For example, client level 9 with minimum 8 passes at ACL
        // enforcement 2, which asks for 8, but gets 12 at enforcement 3, which asks for 10.
        if (h->schema >= 80) {
            vob_feature_level_t min = 0;
            int32_t acl = 0;
            r = db_start_trans(h, 1, 1);
            if (r == 0) r = db_vob_get_min_client_fl(h, &min);
            if (r == 0) r = db_vob_get_acl_enforcement(h, &acl);
            // Called after a failed start or read as well, so that no transaction is left open on
            // the handle. Its status counts only when nothing failed before it.
            db_status_t end = db_end_trans(h);
            if (r == 0) r = end;
            if (r == 0 && (client_fl < min || (acl == 2 && client_fl < 8) ||
                           (acl == 3 && client_fl < 10)))
                r = 12;
        }
        // Names this open as the current call again after the nested calls of the gates.
        db_this_call = kOpen.name;
        if (r != 0) {
            // The slot must be emptied before st frees the handle, or the table would keep a
            // pointer to released memory.
            db__known_dbs_remove(h);
            db__err_enable();
            return r;
        }
        db__stats_end_call(h->stats, kOpen.name);
        // From here st owns nothing, and its destructor leaves the handle to the caller.
        st.h = nullptr;
        *out = h;
        db__err_enable();
        return 0;
    });
}

}  // namespace

namespace {

// The registry's host and local path of the replica uuid: 0, 2 not
// registered, 1 reported.
int32_t lookup_uuid(char *host, char *local_path, const tbs_uuid_t &uuid) {
    // Searches for one entry at most. The buffers are filled only from a found entry, first the
    // host and then the path, so after a 1 the host may be set without a path: use them only after
    // a 0.
    rgy_cursor_t *cursor = nullptr;
    rgy_entry_t *entry = nullptr;
    int found = 0;
    tbs_status_t st = rgy_findbyuuid_entry(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA,
                                           &uuid, &cursor, 1, &entry, &found);
    if (st != 0) {
        char text[TBS_UUID_STR_SIZE];
        imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), MSG_RGY_SEARCH,
                   tbs_uuid_to_str(&uuid, text), tbs_strerror(st));
        rgy_close_cursor(&cursor);
        return 1;
    }
    int32_t r = 0;
    // A search that succeeds and finds nothing is not an error; no message is printed, and the
    // caller decides what 2 means.
    if (found == 0) {
        r = 2;
    } else if ((st = rgy_getstring_from_entry(entry, RGY_ITEM_HOSTNAME, kHostSize, host)) != 0) {
        imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), MSG_RGY_GET, "hostname", tbs_strerror(st));
        r = 1;
    } else if ((st = rgy_getstring_from_entry(entry, RGY_ITEM_LOCAL_PATH, kPathSize, local_path)) != 0) {
        imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), MSG_RGY_GET, "local path", tbs_strerror(st));
        r = 1;
    }
    // Reached by the failed string reads too, so entry and cursor are released whatever r is.
    rgy_delete_entry(&entry);
    rgy_close_cursor(&cursor);
    return r;
}

// Aborts and closes every handle whose database lies in local (none when
// local is empty): 0 or the first failed close.
db_status_t detach_local(const char *local) {
    db_status_t r = 0;
    // A close empties its slot in place and moves no other handle, so the index stays good while
    // handles disappear. The first failure ends the walk and leaves the later handles open.
    for (int32_t i = 0; i < db_num_known_dbs && r == 0; ++i) {
        db_handle_t *h = db_known_dbs[i];
        if (!h) continue;
        // The directory part is compared as exact text: with local "/stor/v.vbs" the handle on
        // "/stor/v.vbs/db" goes, and one on "/stor/v.vbs2/db" stays.
        std::string dir, last;
        // An open directory always fits.
        if (split(h->directory, &dir, &last) && local[0] && dir == local) {
            if (imsg_should_trace("libdb", 4))
                imsg_print(IMSG_TYPE_TRACE, "recordd closing db handle for vob %s\n", -1, local);
            // The abort comes first because db_close_db refuses a handle with a transaction open.
            // A handle without one has nothing to roll back.
            r = db_abort_trans(h);
            if (r == 0) r = db_close_db(h);
        } else if (imsg_should_trace("libdb", 4)) {
            imsg_print(IMSG_TYPE_TRACE, "recordd ignoring db handle for vob %s\n", -1, dir.c_str());
        }
    }
    return r;
}

}  // namespace

int32_t db_lookup_replica(char *host, char *local_path, const char *storage_dir) {
    tbs_uuid_t uuid{};
    // Without a readable uuid the registry is not asked, and the buffers stay as the caller set
    // them.
    if (db__ctrl_read_replica_uuid(storage_dir, &uuid) != 0) return 1;
    return lookup_uuid(host, local_path, uuid);
}

db_status_t db_open_db(const char *client, const char *path, int32_t intent,
                       vob_feature_level_t client_fl, db_handle_t **out) {
    return open_db(client, path, intent, 0, 0, client_fl, 1, out);
}

db_status_t db_open_db_judged(const char *client, const char *path, int32_t intent,
                              vob_feature_level_t client_fl, int32_t host_check,
                              db_file_judge_t judge, db_handle_t **out) {
    return open_db(client, path, intent, 0, 0, client_fl, host_check, out, judge);
}

db_status_t db_open_db_skip_host_check(const char *client, const char *path, int32_t intent,
                                       vob_feature_level_t client_fl, db_handle_t **out) {
    return open_db(client, path, intent, 0, 0, client_fl, 0, out);
}

db_status_t db_open_db_no_trans(const char *client, const char *path, int32_t intent,
                                int32_t cache_pages, int32_t host_check, db_handle_t **out) {
    return open_db(client, path, intent, 1, cache_pages, 9, host_check, out);
}

db_status_t db_close_db(db_handle_t *h) {
    // Held outside the call because the handle is freed inside it while its statistics live on to
    // be printed. It stays null when the call is refused, and then nothing is printed or freed.
    db__stats_t *stats = nullptr;
    db_status_t r = db__call(kClose, h, {}, [&] {
        DB__REQUIRE(h, h->trans_kind == 0, SRC);
        db__err_inhibit();
        // Dump and load sessions end while the database beneath them is still open.
        db__dl_close_sessions(h);
        db__ctrl_close_db(h);
        stats = h->stats;
        db__stats_pre_free(stats);
        h->magic = 0;
        db__known_dbs_remove(h);
        db__handle_free(h);
        db__err_enable();
        return db_status_t(0);
    });
    if (stats) {
        db__stats_print(stats, 0);
        db__stats_free(&stats);
    }
    return r;
}

db_status_t db_shut_all_dbs() {
    db_this_call = "db_shut_all_dbs";
    db_status_t r = 0;
    for (int32_t i = 0; i < db_num_known_dbs && r == 0; ++i) {
        db_handle_t *h = db_known_dbs[i];
        if (!h) continue;
        // The abort's own status is not looked at: if the transaction is still open afterwards,
        // db_close_db refuses the handle, and that status stops the walk.
        if (h->trans_kind) db_abort_trans(h);
        r = db_close_db(h);
    }
    db_this_call = "No Call";
    db_debug_string[0] = '\0';
    return r;
}

db_status_t db_detach_from_vob(const char *, const char *storage_dir) {
    db_this_call = "db_detach_from_vob";
    if (!storage_dir) {
        db_this_call = "No Call";
        return 1;
    }
    char host[kHostSize] = "", local[kPathSize] = "";
    db_status_t r = db_lookup_replica(host, local, storage_dir);
    if (r == 1) return 1;
    // A replica not registered matches nothing.
    if (r == 0) r = detach_local(local);
    db_this_call = "No Call";
    db_debug_string[0] = '\0';
    return r;
}

db_status_t db_detach_from_replica(const char *, const char *replica_uuid) {
    db_this_call = "db_detach_from_replica";
    tbs_uuid_t uuid{};
    // Stands for a null or unreadable text; the lookup overwrites it once the uuid has been
    // parsed.
    db_status_t r = 1;
    if (replica_uuid && tbs_str_to_uuid(replica_uuid, &uuid) == 0) {
        char host[kHostSize] = "", local[kPathSize] = "";
        r = lookup_uuid(host, local, uuid);
        if (r == 0) r = detach_local(local);
    }
    db_this_call = "No Call";
    db_debug_string[0] = '\0';
    return r;
}

db_status_t db_client_version(db_handle_t *h, int32_t version) {
    return db__call(kClientVersion, h, {}, [&] {
        h->client_version = version == 0 ? 2 : version;
        return db_status_t(0);
    });
}

db_status_t db_set_intent(db_handle_t *h, int32_t intent) {
    return db__call(kSetIntent, h, {}, [&] {
        DB__REQUIRE(h, (intent == 1 || intent == 2) && h->trans_kind == 0, SRC);
        const int32_t was = h->intent;
        // The new intent goes in before the files are judged, because the handle's intent decides
        // whether they are judged for writing. A refusal puts the old one back. Going to 1, or
        // from 2 to 2, judges nothing.
        h->intent = intent;
        if (intent == 2 && was != 2) {
            if (db_status_t r = db__ctrl_judge_files(h)) {
                h->intent = was;
                return r;
            }
        }
        return db_status_t(0);
    });
}

db_status_t db_create_db(const char *, const char *dir) {
    return no_handle_call(kCreate, [&] { return db_status_t(db__ctrl_create_db(dir, 54)); });
}

db_status_t db_create_db_schema(const char *, const char *dir, int32_t, int32_t schema) {
    return no_handle_call(kCreateSchema, [&] { return db_status_t(db__ctrl_create_db(dir, schema)); });
}

db_status_t db_delete_db(const char *, const char *dir) {
    return no_handle_call(kDelete, [&] { return db_status_t(db__ctrl_delete_db(dir)); });
}

db_status_t db_delete_db_log(const char *, const char *dir, const char *requester) {
    return no_handle_call(kDeleteLog, [&] {
        db_status_t r = db__ctrl_delete_db(dir);
        // The removal is announced only after it succeeded; a failed delete returns its status
        // without this message.
        if (r == 0)
            imsg_print(IMSG_TYPE_OUTPUT, _db_db_msg_table_adr(), MSG_REMOVED, dir, or_empty(requester));
        return r;
    });
}

db_status_t db_set_effective_ids_from_db_dir(const char *dir) {
    return db__ctrl_set_effective_ids_from_db_dir(dir);
}

void db_enable_dynamic_effective_ids_switch() {}
