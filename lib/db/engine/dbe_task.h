// The engine's task block, its one static state and the entry-point frame.
//
// A caller owns one dbe_task per database handle and passes the address of
// its pointer (a task handle) to every entry point.  The entry point swaps
// the block into the state's image and works only on the image.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "lib/db/engine/dbe_config.h"
#include "lib/db/engine/dbe_dict.h"

// Option bits.
enum : int32_t {
    DBE_OPT_REUSE_DELETED = 0x1,
    DBE_OPT_LOGGING = 0x2,
    DBE_OPT_HOOKS = 0x4,
    DBE_OPT_IGNORECASE = 0x8,
    DBE_OPT_SYNC_WRITES = 0x10,
    DBE_OPT_CLOSE_AFTER_IO = 0x20,
    DBE_OPT_FORCE_WRITE = 0x100,
    DBE_OPT_READ_ONLY = 0x800,
};

// Interface numbering.
enum : int32_t {
    DBE_RECORD_BASE = 10000,
    DBE_SET_BASE = 20000,
    DBE_KEY_BASE = 30000,
};

// Special database numbers of dbe_select.
inline constexpr int DBE_DB_DEFAULT = -1, DBE_DB_NONE = -2;

using dbe_error_callback = void (*)(int32_t code, const char *text);
// Asked about each file of the task's databases (a dictionary, a data or
// key file) as the engine opens it, with the descriptor it is then to use,
// before anything is read or written through it, and whether the engine
// writes through it (data and key files; a dictionary is only read): false
// refuses the file (the descriptor is closed, the call fails as if the open
// had, with EACCES).  The transaction log, the activity, control and
// journal files and the logs that recovery replays are the engine's own
// and not asked.
using dbe_file_gate = bool (*)(void *ctx, int fd, bool written);

// A client's view of record changes (the record layer's record cache), told
// inside engine calls, which it must not call back: before the data area of
// a record of type rec (database db) changes or goes (changing, data: its
// bytes as they are), after a record is created (created, data: its data
// area), and when the task's cached pages of a file are dropped (dropped,
// db the file, -1 for all; addr 0, data null).
enum : int { DBE_REC_CHANGING = 0, DBE_REC_CREATED = 1, DBE_REC_DROPPED = 2 };
using dbe_record_observer = void (*)(void *arg, int event, int db, int32_t rec, db_address addr,
                                     const uint8_t *data);

// A list of data pointers (renames, staged keys); nodes do not own the data.
class dblist {
public:
    void add_rename(void *data) { nodes_.push_back(data); }
    void add_staged_key(void *data) { nodes_.push_front(data); }
    bool rewind() { started_ = false; return !nodes_.empty(); }
    void *first() {
        started_ = true;
        cur_ = nodes_.begin();
        return cur_ == nodes_.end() ? nullptr : *cur_;
    }
    void *next() {
        if (!started_) return first();
        if (cur_ == nodes_.end() || ++cur_ == nodes_.end()) return nullptr;
        return *cur_;
    }
    void free_all() { nodes_.clear(); started_ = false; }
    size_t size() const { return nodes_.size(); }

private:
    std::list<void *> nodes_;
    std::list<void *>::iterator cur_{};
    bool started_ = false;
};

// Cached first bytes of a file's page 0.
struct dio_file_header {
    int64_t head = 0;       // delete-chain head
    int64_t next_slot = 0;  // 0: not loaded
    int32_t stamp = 0;
    uint32_t ident[2] = {0, 0};
    bool changed = false;
};

// Per-file lock state kept by the lock layer; 0 when no lock manager.
struct dbe_file_lock {
    int32_t lock_level = 0;
    int32_t excl_count = 0;
};

struct dbe_fd_entry {
    int32_t file = -1;   // file index, -1 free
    int16_t recent = 0;  // recently used
};

// One key field's position in its B-tree.
struct dbe_key_level {
    int64_t page = 0;
    int16_t index = 0;
};
struct dbe_key_path {
    std::vector<dbe_key_level> levels;  // depth k at k, the root at 0
    int16_t top = 0;                     // depth of the position
    int16_t size = 0;                    // levels of the deepest tree
    int16_t state = 0;                   // 0, -1, 1, 2, 3
    int16_t field = -1, file = -1;
    std::vector<uint8_t> saved;          // saved key value
    db_address saved_addr = 0;
    bool saved_gap = false;  // the saved position is a gap, not an entry
    bool listed = false;     // its number is in the task's positioned_paths
    // The leaf the last full search ended in, with the path to it and the
    // nearest separators around it: while the task's key epoch and its key
    // file's epoch are the ones recorded, a probe strictly between them
    // belongs to that leaf.
    uint64_t hint_epoch = 0;  // 0: no hint
    uint64_t hint_file_epoch = 0;
    int16_t hint_leaf = 0;    // the leaf's depth
    bool hint_has_lo = false, hint_has_hi = false;
    std::vector<dbe_key_level> hint_levels;
    std::vector<uint8_t> hint_lo, hint_hi;  // whole entries
};

// Per-file record of the transaction log: extent at transaction start and
// the file's map area in the log.
struct o_index_entry {
    int64_t pages_at_start = 0;
    int64_t map_offset = 0;        // 0: not prepared in this transaction
    int32_t header_logged = 0;
    std::vector<uint32_t> bitmap;  // one bit per map page
};

struct dbe_shared_mode;  // dbe_lock.h

struct dbe_task {
    int32_t open_state = 0;        // 0 none, 1 shared, 2 exclusive
    std::string user_id;
    std::string dict_path;         // DBDPATH
    std::string file_path;         // DBFPATH
    std::string wdir;              // working-directory prefix, ends in '/'
    std::string lockmgr;
    std::string taf_path, tcf_path, tjf_path;
    bool log_overflow = false;
    std::vector<dio_file_header> headers;
    int32_t taf_fd = -1, tjf_fd = -1, tcf_fd = -1;
    int32_t key_field_count = 0;
    int32_t options = 0;
    dblist renames;
    int16_t max_page_size = 0;
    db_address current_record = 0;
    std::vector<db_address> cur_owner, cur_member;
    int16_t log_file_number = 0;

    // Joined dictionary tables.
    std::vector<dbe_file_row> files;
    std::vector<dbe_record_row> records;
    std::vector<dbe_field_row> fields;
    std::vector<dbe_set_row> sets;
    std::vector<dbe_member_row> members;
    std::vector<dbe_sort_row> sorts;
    std::vector<dbe_key_row> keys;
    std::vector<uint32_t> file_counters;  // lock manager's change counters

    dblist staged_keys;
    std::vector<dbe_key_path> key_paths;  // by key number
    // Moves on whenever cached pages are dropped or positions go stale: it
    // ends every path's hint.
    uint64_t key_epoch = 1;
    // By file: moves on at every change of that key file's inner nodes or
    // tree shape, ending the hints of the paths on it.
    std::vector<uint64_t> key_file_epochs;
    // The key numbers whose paths may hold a position (state 1 or 2): every
    // such path is listed, so a change to a key file visits only these.
    std::vector<int32_t> positioned_paths;
    std::vector<uint8_t> key_scratch;     // the entry of the last search or step
    dbe_error_callback error_callback = nullptr;
    dbe_file_gate file_gate = nullptr;
    void *file_gate_ctx = nullptr;
    dbe_record_observer observer = nullptr;
    void *observer_arg = nullptr;
    std::vector<uint8_t> country;  // 256 x 4 + 1 bytes when present
    int32_t country_present = 0;
    std::string ctb_dir;
    bool any_record_timestamped = false, any_set_timestamped = false;

    int32_t selected_db = -1;
    int32_t default_db = -1;
    int16_t db_count = 0;
    int32_t first_new_db = 0;      // first database of the open in progress
    std::vector<dbe_scan> scans;
    std::vector<dbe_db_entry> dbs;
    std::string transaction_id;
    std::string log_dir;

    int32_t lock_pause = 0, txn_timeout = 0, lockmgr_in_use = 0;
    std::vector<dbe_file_lock> file_locks;
    std::shared_ptr<dbe_shared_mode> shared_mode;  // lock tables, connection, journal

    std::vector<dbe_fd_entry> fd_table;
    int32_t fd_high = 0, max_files = 0, open_files = 0, rr_cursor = 0;
    int32_t taf_pause = 0, taf_attempts = 0;
    char open_mode = 0;

    // Transaction log.
    std::string log_name;           // as configured (not prefixed)
    bool log_header_written = false;
    int64_t log_alloc = 0;
    std::vector<o_index_entry> log_index;
    // Activity file.
    int16_t taf_magic = 0;
    int32_t taf_created = 0;
    uint32_t taf_ident[2] = {0, 0};

    bool in_transaction() const { return !transaction_id.empty(); }
    dbe_db_entry *entry() {
        return selected_db >= 0 && selected_db < int(dbs.size()) ? &dbs[size_t(selected_db)]
                                                                  : nullptr;
    }
};

struct dbe_state_t {
    dbe_task image;
    dbe_task *owner = nullptr;  // whose state the image holds
    dbe_task *home = nullptr;   // the image itself, once used
    dbe_task home_park;         // the home's state while another task runs
    bool used = false;
    bool commit_writing = false;  // a commit is writing the database
    std::vector<dbe_task *> tasks;
};

extern dbe_state_t dbe_state;

// The current task's state.
inline dbe_task &dbe_cur() { return dbe_state.image; }

void dbe_task_defaults(dbe_task *t);
int32_t dbe_select(int dbn, dbe_task **task);
int32_t dbe_swap_task(dbe_task **task);
// Makes t (a block of the task list, or the home) the current task.
int32_t dbe_switch_to(dbe_task *t);

int32_t d_create_task(dbe_task **task);
int32_t d_destroy_task(dbe_task **task);
int32_t d_set_userid(const char *id, dbe_task **task);
int32_t d_userid_in_use(const char *id, dbe_task **task);
int32_t d_set_dict_path(const char *path, dbe_task **task);
int32_t d_set_file_path(const char *path, dbe_task **task);
int32_t d_set_log_dir(const char *path, dbe_task **task);
// The search path of the data and key files, in place of $DBFPATH (fewer
// than 1024 characters); refused while a database is open.
int32_t d_set_file_search_path(const char *path, dbe_task **task);
// The directory of the activity, control and journal files (a '/' is
// appended), in place of $DBTAF; refused while a database is open.
int32_t d_set_taf_dir(const char *dir, dbe_task **task);
int32_t d_set_lockmgr(const char *name, dbe_task **task);
int32_t d_set_ctb_path(const char *path, dbe_task **task);
int32_t d_set_options(int32_t bits, dbe_task **task);
int32_t d_clear_options(int32_t bits, dbe_task **task);
int32_t d_set_error_callback(dbe_error_callback cb, dbe_task **task);
// The task's file gate (null: every file passes); set before the open.
int32_t d_set_file_gate(dbe_file_gate gate, void *ctx, dbe_task **task);
// Whether fd, just opened as a file of the current task's databases, passes
// its gate; a refusal closes fd and sets errno to EACCES.
bool dbe_file_gate_passes(int fd, bool written);

int32_t lmc_close_socket(dbe_task *t);

// Test support: forgets every task and the image (the cache must be gone).
void dbe_reset_for_tests();
