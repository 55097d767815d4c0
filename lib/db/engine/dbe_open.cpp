/*
 * Opens and closes a task's databases and applies the settings and file renames that take effect
 * at an open. Calls that take a task pointer select that task first and then work on what dbe_cur
 * returns, so dbe_open and renfile_apply rely on a task being selected already. An open runs in a
 * fixed order: mode, environment, dictionaries, renames, cache, log and lock services, key paths.
 * The first stage that fails stops the later ones, and the tables and files added so far are given
 * back. Renames sit in a list on the task, are read by the open and are not used up by it.
 */
#include "lib/db/engine/dbe_open.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_country.h"
#include "lib/db/engine/dbe_journal.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_lock.h"
#include "lib/db/engine/dbe_lockmgr.h"
#include "lib/db/engine/dbe_paths.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/dbe_taf.h"
#include "lib/db/engine/dbe_trx.h"
#include "lib/db/engine/dbe_trxlog.h"
#include "lib/ks/ks_env.h"

namespace {

dbe_task &cur() { return dbe_cur(); }

// One registered rename: file number file, counted from the database's own first file, gets the
// name new_name. Nodes are allocated by d_renfile and held as untyped pointers in the task's
// renames list, so they have to be deleted through this type.
struct rename_node {
    std::string db_name, new_name;
    int16_t file;
};

// The value of an environment variable; false when unset.
bool env(const char *name, std::string &out) {
    size_t len = 0;
    // The first call passes no buffer and asks just for the length, where 0 means unset; the
    // second fills a buffer of that length.
    ks_getenv(name, nullptr, 0, &len);
    if (len == 0) return false;
    std::string v(len, '\0');
    ks_getenv(name, v.data(), v.size(), nullptr);
    // Cuts the text at its terminator, so that size() and back() in the callers see the value
    // alone.
    v.resize(std::strlen(v.c_str()));
    out = std::move(v);
    return true;
}

// Accepts ASCII letters, digits and '_'. Bytes from 0x80 up are refused before std::isalnum sees
// them, because its answer for them depends on the locale. An empty id passes.
int32_t userid_check(const std::string &id) {
    for (unsigned char c : id) {
        if (c >= 0x80) return dbe_error(DBE_E_BAD_USERID, 478);
        if (!std::isalnum(c) && c != '_') return dbe_error(DBE_E_BAD_USERID, 477);
    }
    return DBE_OK;
}

// What an open must give back when it fails.
struct open_memo {
    int32_t open_state;
    int16_t db_count, max_page_size;
    int32_t key_field_count;
};

// The range is half open: lo 3 and hi 5 close files 3 and 4, and equal bounds close nothing.
void close_files(int lo, int hi) {
    for (int f = lo; f < hi; ++f) dio_close(f);
}

// Closes database dbn, or everything when dbn is negative. Does nothing when the task has nothing
// open.
int32_t close_all(int dbn) {
    dbe_task &t = cur();
    if (t.open_state == 0) return DBE_OK;
    // Pending work must be settled while the files are still open: a running transaction is
    // aborted, otherwise cached changes are flushed. Discarding the task's pages before this step
    // would lose them.
    if (t.in_transaction()) d_abort_trans(nullptr);
    else dio_flush();
    dio_discard_task_pages();
    // Closing the one remaining database counts as closing everything, so the shared services and
    // the task's state are reset as well.
    if (t.db_count == 1) dbn = -1;
    bool all = dbn < 0;
    if (all) {
        close_files(0, int(t.files.size()));
    } else {
        const dbe_db_entry &e = t.dbs[size_t(dbn)];
        close_files(e.first[DBT_FILE], e.first[DBT_FILE] + e.count[DBT_FILE]);
    }
    lmc_send_file_list(all ? -1 : dbn);
    lk_drop_tables(all ? -1 : dbn);
    if (all) {
        ctb_free();
        taf_file_close();
        tjf_files_close();
    }
    o_release_files(dbn);
    dbe_keys.free_paths(dbn);
    dio_drop_file_counters(dbn);
    dict_release_tables(dbn);
    staged_keys_free();
    if (all) dio_release_cache();
    if (t.open_state) {
        if (all) {
            t.open_state = 0;
            t.key_field_count = 0;
            t.selected_db = t.default_db = -1;
            t.current_record = 0;
            t.log_overflow = false;
            t.lockmgr_in_use = 1;
            t.lock_pause = 1;
            t.max_page_size = 0;
        } else {
            // Without a selected database the one before the closed one takes over: closing 2
            // selects 1, closing 0 selects 0. Its saved current record comes back with it, since
            // current_record belongs to the selected database.
            if (t.selected_db < 0) {
                t.selected_db = std::max(0, dbn - 1);
                if (t.selected_db >= t.db_count) t.selected_db = 0;
                t.current_record = t.dbs[size_t(t.selected_db)].saved_current;
            }
            if (t.default_db < 0) t.default_db = std::max(0, std::min(dbn - 1, t.db_count - 1));
        }
    }
    return db_status = DBE_OK;
}

// Looks at the first character alone. 's' opens shared and 'x' exclusive, both with the lock
// manager; 'o', 'c', 'n' and 't' open exclusive without it. A null or empty mode opens exclusive
// and leaves lockmgr_in_use as it was; other characters give -11.
int32_t set_mode(const char *mode) {
    dbe_task &t = cur();
    if constexpr (dbe_config::single_user) {
        // Every open is exclusive; the mode is not looked at.
        t.lockmgr_in_use = 0;
        t.open_mode = 'x';
        return DBE_OK;
    }
    char m = mode ? mode[0] : 0;
    switch (m) {
    case 's': t.lockmgr_in_use = 1; t.open_mode = 's'; break;
    case 'x': t.lockmgr_in_use = 1; t.open_mode = 'x'; break;
    case 'o': case 'c': case 'n': case 't': t.lockmgr_in_use = 0; t.open_mode = 'x'; break;
    case 0: t.open_mode = 'x'; break;
    default: return dbe_error(-11, 93);
    }
    return DBE_OK;
}

}  // namespace

// Fills in just the settings that are still empty, so a value already on the task wins over the
// environment, and a later open keeps what an earlier one read. Settings stored before an error
// stay stored.
int32_t dbe_read_environment() {
    if (dbe_select(DBE_DB_NONE, nullptr) != DBE_OK) return db_status;
    dbe_task &t = cur();
    std::string v;
    if (t.dict_path.empty() && env("DBDPATH", v)) {
        if (v.size() > 2045) return dbe_error(DBE_E_NAME_TOO_LONG, 472);
        t.dict_path = v;
    }
    if (t.file_path.empty() && env("DBFPATH", v)) {
        if (v.size() > 2048) return dbe_error(DBE_E_NAME_TOO_LONG, 473);
        t.file_path = v;
    }
    if (t.wdir.empty() && env("DBWDIR", v) && !v.empty()) {
        if (v.size() > 1023) return dbe_error(DBE_E_NAME_TOO_LONG, 474);
        // dbpath_normalize joins this prefix and a path by plain concatenation, so the separator
        // has to be part of the prefix.
        if (v.back() != '/') v += '/';
        t.wdir = v;
    }
    if (t.ctb_dir.empty() && env("CTBPATH", v) && !v.empty()) {
        if (v.back() != '/') v += '/';
        if (v.size() > 1023) return dbe_error(DBE_E_NAME_TOO_LONG, 475);
        t.ctb_dir = v;
    }
    if (t.user_id.empty()) {
        // An open that uses the lock manager must have a user id and fails with -34 without one;
        // otherwise a fixed id serves. This is why set_mode has to decide lockmgr_in_use before
        // the environment is read.
        if (!env("DBUSERID", v)) {
            if (t.lockmgr_in_use) return dbe_error(-34, 476);
            v = "kestrel";
        }
        if (v.size() > 1023) return dbe_error(DBE_E_NAME_TOO_LONG, 476);
        if (int32_t st = userid_check(v)) return st;
        t.user_id = v;
    }
    // No log, activity file or lock manager in the single-user build.
    if constexpr (dbe_config::single_user) return DBE_OK;
    if (t.log_dir.empty() && env("DBLOG", v)) {
        if (v.size() > 1026) return dbe_error(DBE_E_NAME_TOO_LONG, 476);
        t.log_dir = v;
    }
    if (t.taf_path.empty()) {
        std::string dir;
        if (env("DBTAF", dir) && !dir.empty() && dir.back() != '/') dir += '/';
        // 11 is the length of "kestrel.taf" and of the two sibling names, so the directory may
        // have up to 1013 characters including its '/'. Without DBTAF the names stay relative.
        if (dir.size() + 11 > 1024) return dbe_error(DBE_E_NAME_TOO_LONG, 476);
        t.taf_path = dir + "kestrel.taf";
        t.tcf_path = dir + "kestrel.tcf";
        t.tjf_path = dir + "kestrel.tjf";
    }
    if (t.lockmgr.empty()) {
        if (env("LOCKMGR", v)) {
            if (v.size() > 1023) return dbe_error(DBE_E_NAME_TOO_LONG, 479);
            t.lockmgr = v;
        } else {
            t.lockmgr = "lockmgr";
        }
    }
    return DBE_OK;
}

// Opens the databases in names, either in place of what is open or, with additional, beside it.
// Returns DBE_OK or the status of the first stage that failed.
int32_t dbe_open(bool additional, const char *names, const char *mode) {
    dbe_task &t = cur();
    o_install();
    btree_install();
    tjf_install();
    // Refuses with -921 when another task that has databases open carries the same user id. A task
    // whose id is still empty is not compared.
    if (!t.user_id.empty())
        for (const dbe_task *o : dbe_state.tasks)
            if (o != dbe_state.owner && o->open_state > 0 && o->user_id == t.user_id)
                return dbe_error(-921, 94);
    // A plain open closes what was open first. Adding databases needs something open and no
    // running transaction.
    if (t.open_state != 0) {
        if (!additional) close_all(-1);
        else if (t.in_transaction()) return dbe_error(-26, 92);
    } else if (additional) {
        return dbe_error(DBE_E_NOT_OPEN, 91);
    }
    if (!additional)
        if (int32_t st = set_mode(mode)) return st;
    // Taken after the close above, so a plain open that fails leaves the task closed and does not
    // bring the earlier databases back. A failed additional open returns to these values with the
    // earlier databases still present.
    const open_memo memo{t.open_state, t.db_count, t.max_page_size, t.key_field_count};
    const int old_files = dbe_file_count();
    if (!additional) {
        if (int32_t st = dbe_read_environment()) return st;
        if (int32_t st = ctb_load()) return st;
    } else {
        o_close_file();
    }
    int32_t st = dict_add_databases(names);
    if (st == DBE_OK) st = dict_read_all();
    // Renames overwrite names in the file table, so they must follow the reading of the
    // dictionaries and come before later stages use those names.
    if (st == DBE_OK) st = renfile_apply();
    if (st == DBE_OK) {
        // State 1 is shared and 2 exclusive; the lock tables below are built for state 1 alone.
        t.open_state = t.open_mode == 's' ? 1 : 2;
        st = dio_cache_init();
    }
    if constexpr (!dbe_config::single_user) {
        if (st == DBE_OK && !additional) st = taf_file_open();
        if (st == DBE_OK && t.open_state == 1) st = lk_build_tables();
        if (st == DBE_OK && t.lockmgr_in_use) st = lmc_start_shared();
        if (st == DBE_OK && !t.lockmgr_in_use && !additional && !(mode && mode[0] == 'c'))
            st = taf_check_at_open();
        if (st == DBE_OK) st = o_build_log_names();
    }
    if (st == DBE_OK) st = dbe_keys.alloc_paths();
    if (st == DBE_OK) return db_status = DBE_OK;

    // Give back everything this call added.
    taf_file_close();
    // old_files was counted before the dictionaries were added, so files of databases that were
    // open earlier stay open.
    close_files(old_files, int(t.files.size()));
    if (memo.db_count > 0) {
        // Goes from the highest index down, so giving one database back does not shift the index
        // of the next.
        for (int db = t.db_count - 1; db >= memo.db_count; --db) {
            lk_drop_tables(db);
            o_release_files(db);
            dict_release_tables(db);
        }
    } else {
        t.files.resize(t.files.empty() ? 0 : 1);
        lk_drop_tables(-1);
        o_release_files(-1);
        dict_release_tables(-1);
        dio_drop_file_counters(-1);
    }
    t.open_state = memo.open_state;
    t.max_page_size = memo.max_page_size;
    t.key_field_count = memo.key_field_count;
    t.db_count = std::min<int16_t>(memo.db_count, int16_t(t.dbs.size()));
    if (memo.open_state == 0) dio_release_cache();
    return db_status = st;
}

int32_t d_open_db(const char *names, const char *mode, dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    return dbe_open(false, names, mode);
}

int32_t d_open_more_db(const char *names, dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    // The empty mode has no effect: dbe_open looks at the mode only for a plain open, so added
    // databases run in the mode of the first one.
    return dbe_open(true, names, "");
}

int32_t d_close_db(dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    if (cur().open_state) return close_all(-1);
    return DBE_OK;
}

int32_t dbe_close_all(dbe_task **task, int dbn) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    if (cur().open_state == 0) return DBE_OK;
    // Selecting dbn first rejects an invalid number before close_all uses it as an index. A
    // negative dbn skips this and closes everything.
    if (dbn >= 0 && dbe_select(dbn, nullptr) != DBE_OK) return db_status;
    return close_all(dbn);
}

// Sizes the cache pools and is refused once the cache exists. Small values are raised to a
// minimum: d_setpages(4, 0) gives 8 data pages and 2 log pages.
int32_t d_setpages(int data_pages, int log_pages) {
    db_status = DBE_OK;
    if (dio_cache.exists) return dbe_error(DBE_E_SETPAGES, 6);
    dio_set_pool_sizes(std::max(data_pages, 8), std::max(log_pages, 2));
    return DBE_OK;
}

// Closes the files of an open task first, then stores the limit. A count outside 1 to 255 leaves
// the old limit in place and still returns DBE_OK.
int32_t d_set_max_files(int count, dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    dbe_task &t = cur();
    if (t.open_state) dio_close_all(nullptr);
    if (count >= 1 && count <= 255) t.max_files = count;
    return db_status = DBE_OK;
}

int32_t d_judge_files(dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    dbe_task &t = cur();
    if (t.open_state == 0) return dbe_error(DBE_E_NOT_OPEN, 679);
    for (int f = 0; f < dbe_file_count(); ++f) {
        const dbe_file_row &row = t.files[size_t(f)];
        if (row.status != 'o') {
            if (int32_t st = dio_open_file(f)) return st;
        } else if (t.file_gate && !t.file_gate(t.file_gate_ctx, row.desc, true)) {
            // A refusal by the gate is reported as an open error with the system's text for
            // EACCES. A task without a gate passes every file that is already open.
            return dbe_error(DBE_E_OPEN_FILE, 8, "%s: %s", row.name.c_str(), std::strerror(EACCES));
        }
    }
    return db_status = DBE_OK;
}

int32_t d_set_taf_retries(int pause_ms, int attempts, dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    cur().taf_pause = pause_ms;
    cur().taf_attempts = attempts;
    return DBE_OK;
}

// Registers a new name for one file of a database that is not open yet. Returns -1 when the
// database is already open, because names are replaced during the open. Registering the same
// database and file again replaces the earlier name.
int32_t d_renfile(const char *db_name, int file, const char *new_name, dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    dbe_task &t = cur();
    std::string name = db_name ? db_name : "";
    for (int i = 0; i < t.db_count && i < int(t.dbs.size()); ++i)
        if (t.dbs[size_t(i)].name == name) return -1;
    dblist &l = t.renames;
    for (void *n = l.rewind() ? l.first() : nullptr; n; n = l.next()) {
        auto *r = static_cast<rename_node *>(n);
        if (r->db_name == name && r->file == file) {
            try {
                r->new_name = new_name ? new_name : "";
            } catch (const std::bad_alloc &) {
                return dbe_error(DBE_E_NO_MEMORY, 316);
            }
            return DBE_OK;
        }
    }
    auto *r = new (std::nothrow) rename_node;
    if (!r) return dbe_error(DBE_E_NO_MEMORY, 314);
    // Until add_rename has returned, the node belongs to this function, so an allocation failure
    // must delete it here.
    try {
        r->db_name = name;
        r->new_name = new_name ? new_name : "";
        r->file = int16_t(file);
        l.add_rename(r);
    } catch (const std::bad_alloc &) {
        delete r;
        return dbe_error(DBE_E_NO_MEMORY, 315);
    }
    return DBE_OK;
}

// Looks just at databases from first_new_db on, so an additional open leaves the names of earlier
// ones alone. A rename for a database not among them is passed over without an error.
int32_t renfile_apply() {
    dbe_task &t = cur();
    dblist &l = t.renames;
    for (void *n = l.rewind() ? l.first() : nullptr; n; n = l.next()) {
        const auto *r = static_cast<const rename_node *>(n);
        for (int db = t.first_new_db; db < t.db_count; ++db) {
            const dbe_db_entry &e = t.dbs[size_t(db)];
            if (e.name != r->db_name) continue;
            if (r->file < 0 || r->file >= e.count[DBT_FILE]) return dbe_error(-36, 317);
            std::string p = r->new_name;
            if (int32_t st = dbpath_normalize(p)) return st;
            // The registered number is relative to the database: with its first file at index 5,
            // file 2 replaces the name in row 7. The new name has had the working-directory prefix
            // put in front, even if it was absolute.
            t.files[size_t(e.first[DBT_FILE] + r->file)].name = std::move(p);
            break;
        }
    }
    return DBE_OK;
}

int32_t renfile_free_all(dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    dblist &l = cur().renames;
    // The list holds untyped pointers, so the nodes are deleted here by their real type before
    // free_all drops the list.
    for (void *n = l.rewind() ? l.first() : nullptr; n; n = l.next())
        delete static_cast<rename_node *>(n);
    l.free_all();
    return DBE_OK;
}
