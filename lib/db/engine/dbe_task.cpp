/*
 * Lets many tasks share one live block, the static image in dbe_state. An entry point passes its
 * handle to dbe_select, which moves the owner's state out of the image and the caller's state in;
 * the code after it works through dbe_cur(). A null handle stays with whichever task the image
 * holds. While a task owns the image, its own block is moved from, so its state has to be read
 * from the image. The setters for paths, lock manager and user id start with this switch and
 * refuse while a database is open.
 */
#include "lib/db/engine/dbe_task.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <new>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_country.h"
#include "lib/db/engine/dbe_fileio.h"
#include "lib/db/engine/dbe_status.h"

dbe_state_t dbe_state;

// Starting from a fresh dbe_task releases what the block held and gives every field not named
// below the initialiser of its declaration. Descriptors get -1 because 0 is a valid one.
void dbe_task_defaults(dbe_task *t) {
    *t = dbe_task{};
    t->max_files = 8;
    t->fd_high = 19;
    t->selected_db = -1;
    t->default_db = -1;
    t->lock_pause = 1;
    t->txn_timeout = 10;
    t->lockmgr_in_use = 1;
    t->options = DBE_OPT_REUSE_DELETED | DBE_OPT_LOGGING;
    t->taf_fd = t->tjf_fd = t->tcf_fd = -1;
    t->taf_pause = 10;
    t->taf_attempts = 50;
    t->db_count = 0;
}

// Does its work on the first call and returns at once on later ones. Home and owner both start as
// the image's own address: that address stands for the home, which has no block in the task list.
static void first_use() {
    if (dbe_state.used) return;
    dbe_task_defaults(&dbe_state.image);
    dbe_state.home = &dbe_state.image;
    dbe_state.owner = &dbe_state.image;
    dbe_state.used = true;
}

// The image moves out to its owner's block and in from t's.  The home's
// state is parked rather than overwritten, so a switch back (to write one of
// its pages) finds it intact.
int32_t dbe_switch_to(dbe_task *t) {
    first_use();
    // Example: from the home to task A, the home's state is parked and A's block moves in; from A
    // to B, the image moves back into A's block and B's moves in; from B to the home, B's state
    // goes out and the parked state returns.
    dbe_task *owner = dbe_state.owner;
    if (t == owner) return DBE_OK;
    dbe_task *home = dbe_state.home;
    if (owner == home) dbe_state.home_park = std::move(dbe_state.image);
    else if (owner) *owner = std::move(dbe_state.image);
    // The home's address is the image itself, so *t would be a move onto itself here.
    if (t == home) dbe_state.image = std::move(dbe_state.home_park);
    else dbe_state.image = std::move(*t);
    dbe_state.owner = t;
    return DBE_OK;
}

int32_t dbe_swap_task(dbe_task **task) {
    first_use();
    if (!task || !*task) return dbe_error(DBE_E_BAD_POINTER, 272);
    db_status = DBE_OK;
    return dbe_switch_to(*task);
}

int32_t dbe_select(int dbn, dbe_task **task) {
    first_use();
    db_status = DBE_OK;
    // The single-user build has one static state: a task is not swapped in.
    if (task && !dbe_config::single_user) {
        int32_t st = dbe_swap_task(task);
        if (st != DBE_OK) return st;
    }
    // DBE_DB_NONE asks for the task switch alone, so it succeeds with no database open.
    if (dbn == DBE_DB_NONE) return DBE_OK;
    dbe_task &t = dbe_cur();
    if (t.open_state == 0) return dbe_error(DBE_E_NOT_OPEN, 496);
    if (dbn == DBE_DB_DEFAULT) dbn = t.default_db;
    // A default_db still at -1, as in a fresh task, is also caught here.
    if (dbn < 0 || dbn >= t.db_count || dbn >= int(t.dbs.size()))
        return dbe_error(DBE_E_BAD_DB, 497);
    // For the database already selected, current_record is newer than saved_current, and loading
    // the saved value would set the position back.
    if (dbn == t.selected_db) return DBE_OK;
    // Each database keeps its own position: leaving database 0 stores the current record in its
    // entry, and selecting 0 again loads it. entry() is null while nothing is selected, and then
    // there is no position to save.
    if (dbe_db_entry *e = t.entry()) e->saved_current = t.current_record;
    t.selected_db = dbn;
    t.current_record = t.dbs[size_t(dbn)].saved_current;
    return DBE_OK;
}

int32_t d_create_task(dbe_task **task) {
    first_use();
    db_status = DBE_OK;
    if (!task) return dbe_error(DBE_E_BAD_POINTER, 273);
    dbe_task *t = new (std::nothrow) dbe_task;
    if (!t) return dbe_error(DBE_E_NO_MEMORY, 273);
    dbe_task_defaults(t);
    // The block must be listed before the caller gets it, since d_userid_in_use and
    // dbe_reset_for_tests find tasks through this list. If the list cannot grow, the block is
    // freed and *task is left untouched.
    try {
        dbe_state.tasks.push_back(t);
    } catch (const std::bad_alloc &) {
        delete t;
        return dbe_error(DBE_E_NO_MEMORY, 274);
    }
    *task = t;
    return DBE_OK;
}

int32_t d_destroy_task(dbe_task **task) {
    first_use();
    db_status = DBE_OK;
    if (!task || !*task) return dbe_error(DBE_E_BAD_POINTER, 275);
    dbe_task *t = *task;
    bool is_owner = t == dbe_state.owner;
    // The owner's block holds old values: one created with open_state 0, then switched in and
    // opened shared, still reads 0 in *t while the image has 1.
    int32_t open = is_owner ? dbe_cur().open_state : t->open_state;
    if (open > 0) return dbe_error(DBE_E_NOT_CLOSED, 276);
    // Without this step owner would keep pointing at the freed block, and the next switch would
    // move the image into it. The home takes over with default values.
    if (is_owner) {
        dbe_task_defaults(&dbe_state.image);
        dbe_state.home_park = dbe_task{};
        dbe_state.owner = dbe_state.home;
    }
    auto &v = dbe_state.tasks;
    v.erase(std::remove(v.begin(), v.end(), t), v.end());
    if (v.empty()) v.shrink_to_fit();
    delete t;
    *task = nullptr;
    return DBE_OK;
}

// 0 when every character is a letter, digit or '_', else the site.
static int userid_bad_site(const char *id, int hi_site, int other_site) {
    // Bytes are read as unsigned so that std::isalnum never gets a negative value; those from 0x80
    // up are turned away first, under their own site. An empty id has no bad character and passes.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(id); *p; ++p) {
        if (*p >= 0x80) return hi_site;
        if (!std::isalnum(*p) && *p != '_') return other_site;
    }
    return 0;
}

int32_t d_set_userid(const char *id, dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    if (!id) return dbe_error(DBE_E_BAD_POINTER, 83);
    if (int site = userid_bad_site(id, 84, 83)) return dbe_error(DBE_E_BAD_USERID, site);
    dbe_task &t = dbe_cur();
    if (t.open_state != 0) return dbe_error(DBE_E_NOT_OPEN, 85);
    // A longer id is cut to its first 1024 characters, not refused.
    t.user_id.assign(id, std::min<size_t>(std::char_traits<char>::length(id), 1024));
    return DBE_OK;
}

int32_t d_userid_in_use(const char *id, dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    if (!id || userid_bad_site(id, 1, 1)) return db_status = DBE_E_BAD_USERID;
    const dbe_task &cur = dbe_cur();
    for (const dbe_task *o : dbe_state.tasks) {
        // The owner is the task that asks, and its block is moved from while the image holds its
        // state.
        if (o == dbe_state.owner) continue;
        if (o->open_state > 0 && o->user_id == cur.user_id) return db_status = DBE_DUPLICATE;
    }
    return DBE_OK;
}

// Shared shape of the path setters: refuse while open, bound, store.
static int32_t set_text(std::string &field, const char *text, dbe_task **task,
                        int open_site, int long_site, size_t refuse_at, char sep,
                        bool sep_after_colon) {
    // The caller bound field to a member of the image before this switch. That stays right because
    // a switch moves contents through the one static image: after it, the same reference names the
    // member of the task just switched in.
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    dbe_task &t = dbe_cur();
    if (t.open_state != 0) return dbe_error(DBE_E_NOT_OPEN, open_site);
    std::string v = text ? text : "";
    // refuse_at is the first length refused, counted before a separator is added: with 1024 and
    // '/', a text of 1023 characters passes and may be stored as 1024. A long_site of 0 turns the
    // check off.
    if (long_site && v.size() >= refuse_at) return dbe_error(DBE_E_NAME_TOO_LONG, long_site);
    if (sep && !v.empty() && v.back() != sep && !(sep_after_colon && v.back() == ':')) v += sep;
    field = std::move(v);
    return DBE_OK;
}

int32_t d_set_dict_path(const char *path, dbe_task **task) {
    return set_text(dbe_cur().dict_path, path, task, 163, 164, 1021, 0, false);
}

int32_t d_set_file_path(const char *path, dbe_task **task) {
    return set_text(dbe_cur().wdir, path, task, 165, 166, 1024, '/', false);
}

int32_t d_set_file_search_path(const char *path, dbe_task **task) {
    return set_text(dbe_cur().file_path, path, task, 161, 162, 1024, 0, false);
}

int32_t d_set_log_dir(const char *path, dbe_task **task) {
    return set_text(dbe_cur().log_dir, path, task, 88, 89, 1014, 0, false);
}

int32_t d_set_taf_dir(const char *dir, dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    dbe_task &t = dbe_cur();
    if (t.open_state != 0) return dbe_error(DBE_E_NOT_OPEN, 86);
    std::string d = dir ? dir : "";
    // A directory of 1012 characters without its slash becomes 1013 and just fits, as 1013 + 11 is
    // 1024. A null or empty one leaves bare file names.
    if (!d.empty() && d.back() != '/') d += '/';
    // The longest of the three names is 11 characters; a directory too long
    // for them is refused, never cut (a cut names another directory).
    if (d.size() + 11 > 1024) return dbe_error(DBE_E_NAME_TOO_LONG, 87);
    t.taf_path = d + "kestrel.taf";
    t.tcf_path = d + "kestrel.tcf";
    t.tjf_path = d + "kestrel.tjf";
    return DBE_OK;
}

int32_t d_set_lockmgr(const char *name, dbe_task **task) {
    std::string v = name ? name : "";
    // The name is cut here, so set_text is given a long_site of 0 and checks no length.
    if (v.size() > 1024) v.resize(1024);
    return set_text(dbe_cur().lockmgr, v.c_str(), task, 399, 0, 0, 0, false);
}

int32_t d_set_ctb_path(const char *path, dbe_task **task) {
    return set_text(dbe_cur().ctb_dir, path, task, 352, 353, 1025, '/', false);
}

// Each character has four bytes in the table, and this sets byte 1 of the entries for 'a' to 'z'.
// Folding up puts 65 at offset 97 * 4 + 1 = 389 for 'a'; folding back puts 97 there. The table
// must already be allocated.
static void case_fold(dbe_task &t, bool upper) {
    for (int c = 'a'; c <= 'z'; ++c)
        t.country[size_t(c) * 4 + 1] = static_cast<uint8_t>(upper ? c - 'a' + 'A' : c);
}

int32_t d_set_options(int32_t bits, dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    dbe_task &t = dbe_cur();
    t.options |= bits;
    if (bits & DBE_OPT_HOOKS) dio_set_hooks(true);
    if (bits & DBE_OPT_IGNORECASE) {
        // The allocation comes first because case_fold writes into the table by index.
        if (int32_t st = ctb_alloc()) return st;
        case_fold(t, true);
    }
    return DBE_OK;
}

int32_t d_clear_options(int32_t bits, dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    dbe_task &t = dbe_cur();
    t.options &= ~bits;
    if (bits & DBE_OPT_HOOKS) dio_set_hooks(false);
    // Without a table there is no folding to undo and nothing for case_fold to index.
    if ((bits & DBE_OPT_IGNORECASE) && t.country_present) case_fold(t, false);
    return DBE_OK;
}

int32_t d_set_error_callback(dbe_error_callback cb, dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    dbe_cur().error_callback = cb;
    return DBE_OK;
}

int32_t d_set_file_gate(dbe_file_gate gate, void *ctx, dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    dbe_cur().file_gate = gate;
    dbe_cur().file_gate_ctx = ctx;
    return DBE_OK;
}

bool dbe_file_gate_passes(int fd, bool written) {
    const dbe_task &t = dbe_cur();
    if (!t.file_gate || t.file_gate(t.file_gate_ctx, fd, written)) return true;
    dbe_fio_close(fd);
    // Set after the close, which may itself change errno, so the caller sees EACCES.
    errno = EACCES;
    return false;
}


void dbe_reset_for_tests() {
    // The home is not in the task list, so the image and the park are visited separately. The
    // owner's listed block has had its dbs moved into the image, so no entry is dropped twice.
    for (dbe_task *t : {&dbe_state.image, &dbe_state.home_park})
        for (dbe_db_entry &e : t->dbs) dict_drop_open_lock(e);
    for (dbe_task *t : dbe_state.tasks) {
        for (dbe_db_entry &e : t->dbs) dict_drop_open_lock(e);
        delete t;
    }
    dbe_state.tasks.clear();
    dbe_state.image = dbe_task{};
    dbe_state.home_park = dbe_task{};
    dbe_state.owner = dbe_state.home = nullptr;
    // With used false, the next first_use sets home and owner again.
    dbe_state.used = false;
    dbe_state.commit_writing = false;
    db_status = 0;
}
