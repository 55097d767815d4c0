// The process-wide page cache (a main pool of database pages and a log pool
// of transaction-log pages), page and record access, flushing, discarding,
// and the per-task descriptors of database files under the open-file limit.
//
// Speed of the cache.  The page cache finds a page through an open-addressing
// map over (file, page) with twice as many entries as the pool has slots,
// checking the owner on a match; the last page found is answered without it. A
// pool's page buffers are one mapping, on large pages where the system gives
// them (sanitizer builds leave a poisoned gap after every buffer, so that a
// reach past a page is reported); a slot that must take a larger page than the
// pool was made for gets a buffer of its own.
//
// Write runs: a changed page that the clock evicts outside a transaction, or
// that a flush writes to its file, goes out in one pwritev with the changed,
// unpinned pages that follow it in the file (at most 32 pages; none with a log
// position), each stamped as a single write would stamp it, and those pages
// are clean afterwards (changed again, they are written again). Such a page
// would have gone to its file, outside a transaction, anyway.
//
// Dirty list: a main-pool slot that gets changed, or a log position, is
// listed once, so that a flush walks the listed slots only (a logged
// commit's first flush takes the task's in (file, page) order, so each
// file's log map pages are needed once); a flush drops the slots that are
// neither.  Held log writes of the same place and size keep only the last.
//
// None of the speed work changes what is read or written, when, or in which
// order, nor what the clock evicts or the statistics count (the write runs
// write some pages earlier).
//
// Known file ends. In an exclusive open the task alone extends its files: a
// file's page count is read once (fstat) and raised by every write of the
// cache, of a commit and of the slot code, so a page at or past it reads as
// zeros without a pread. A replay writes through descriptors of its own and
// forgets the ends; so do closes. A shared open (whose reads without the
// lock check run in open state 2) never uses them.
//
// Mapped reads. A database page the cache faults in from its own file is
// copied from a read-only shared mapping of the file (dbe_fio_view) rather
// than read with pread: the same bytes, whichever process wrote them, and
// one system call fewer a fault. A view per open descriptor, made at its
// first fault, dropped when the descriptor closes; pages past it (or past
// the byte after them that tells the file still holds them whole), the log
// file, a log position, the read-ahead, DBE_OPT_CLOSE_AFTER_IO and a copy
// that faults (the file shrank under the view) read with pread as before.
// A database page that the file's end cuts is -939 whichever way it was
// read; a page wholly past the end reads as zeros (read-write tasks only).
// The pages a view's copies fault in count in the process's memory: with a
// view budget (dio_set_view_budget) they are given back to the system
// whenever the copies have touched more than the budget of the files
// (counted in the 64 KiB windows the system maps a fault with), so a pass
// over a large database holds no more than the budget mapped.  With the
// read-ahead on, a fault that starts no run copies its page from the view.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/db/engine/dbe_config.h"
#include "lib/db/engine/dbe_task.h"

enum : int { DIO_NO_POOL = -1, DIO_MAIN = 0, DIO_LOG = 1 };

struct dio_page {
    dbe_task *owner = nullptr;
    int16_t file = -1;
    int64_t page = -1;   // log pool: the page's byte offset in the log file
    int32_t prev = -1, next = -1;  // in-use list (main pool)
    bool in_use_listed = false;
};

struct dio_slot {
    bool referenced = false;
    bool changed = false;
    int16_t pins = 0;
    int64_t log_pos = 0;
    uint8_t *buf = nullptr;  // the page buffer (the pool owns it); null until first used
    int32_t buf_size = 0;
    bool listed = false;  // main pool: in dio_cache_t::dirty
};

// Where the pool finds a page: open addressing over (file, page), the
// owner compared on a match; desc -1 marks a free entry.
struct dio_map_entry {
    int64_t page = -1;
    dbe_task *owner = nullptr;
    uint8_t *buf = nullptr;  // the slot's buffer, so a found page needs no slot read
    int32_t desc = -1;
    int16_t file = -1;
};

// The page buffers of a pool: one block of equal buffers, taken by slot
// number, and buffers of their own for slots that need larger pages.
class dio_buffers {
public:
    dio_buffers() = default;
    dio_buffers(dio_buffers &&o) noexcept { *this = std::move(o); }
    dio_buffers &operator=(dio_buffers &&o) noexcept;
    ~dio_buffers() { release(); }
    // Room for n buffers of `size` bytes; false when memory runs out.
    bool reserve(int n, int32_t size);
    // Slot i's buffer of at least `need` bytes (its size in *size); null
    // when memory runs out.
    uint8_t *take(int i, int32_t need, int32_t *size);

private:
    void release();
    uint8_t *block_ = nullptr;  // n_ buffers of stride_ bytes
    size_t mapped_ = 0;         // bytes mapped for the block, 0 when allocated
    void *map_base_ = nullptr;
    int n_ = 0;
    int32_t stride_ = 0;  // bytes a buffer holds
    size_t step_ = 0;     // from one buffer to the next
    std::vector<std::unique_ptr<uint8_t[]>> own_;  // per slot, when larger
};

struct dio_pool {
    std::vector<dio_page> desc;  // descriptor i pairs with slot i
    std::vector<dio_slot> slot;
    std::vector<dio_map_entry> map;  // a power of two, at least twice the slots
    uint32_t mask = 0;
    int32_t hand = 0;
    dio_buffers buffers;
};

using dio_fault_hook = void (*)(void *arg, int event, int file, int64_t page);

struct dio_cache_t {
    bool exists = false;
    int main_pages = 16, log_pages = 4;  // sizes for the next creation
    dio_pool pool[2];
    int32_t inuse_head = -1;
    int32_t busy = 0;
    // Main-pool slots that may be changed or hold a log position (each once;
    // a flush drops those that are neither).
    std::vector<int32_t> dirty;
    struct {
        dbe_task *owner = nullptr;
        int16_t file = -1;
        int64_t page = -1;
        int32_t desc = -1;
        uint8_t *buf = nullptr;
    } last;
    int16_t current_file = -1;
    std::vector<uint8_t> scratch;
    int64_t lookups = 0, repeats = 0, faults = 0;
    dio_fault_hook hook = nullptr;
    void *hook_arg = nullptr;
    bool hooks = false;
    bool fresh_log_page = false;  // a log-pool fault zeroes the page, reads nothing
};

extern dio_cache_t dio_cache;

// Number of database files of the current task (the log file's number).
inline int dbe_file_count() {
    const auto &f = dbe_cur().files;
    return f.empty() ? 0 : int(f.size()) - 1;
}

// Pool sizes for the next creation of the cache; false while it exists or
// when below the minimum (8 data pages, 2 log pages).
bool dio_set_pool_sizes(int main_pages, int log_pages);
int32_t dio_cache_init();
void dio_release_cache();

int32_t dio_get(int64_t page, uint8_t **out, bool pin);
int32_t dio_touch(int64_t page);
int32_t dio_unpin_page(int64_t page);
int32_t dio_read(db_address addr, uint8_t **out, bool pin);
int32_t dio_write_record(db_address addr, const uint8_t *src, bool unpin);
int32_t dio_unpin_record(db_address addr);
// Starts bringing a cached record's slot into the processor's cache (the
// record a caller is about to read); no lookup is counted and nothing is
// read from a file.
void dio_prefetch_record(db_address addr);
int32_t dio_lookup_page(int file, int64_t page, int pool, int *out_slot);
// A log-file page that the caller fills from scratch: a fault zeroes the
// buffer instead of reading what an earlier transaction left there.
int32_t dio_lookup_fresh_log_page(int64_t page, int *out_slot);
void dio_set_current_file(int file);
int dio_current_file();
uint8_t *dio_slot_buffer(int pool, int slot);

int32_t dio_flush();
// Log-file page writes held back and then written in offset order, one call
// per contiguous range (a flush that spills pages, the log's commit-time
// maps; a commit holds both at once).  Holds nest: only the outermost
// dio_write_held_log writes.  dio_put_page holds the log pages it writes in
// between (a log-pool page as a copy, its slot being reused), and a log page
// read meanwhile gets the held bytes laid over it.
void dio_hold_log_writes();
// Holds a copy of the bytes (the caller's buffer may go away).
void dio_hold_log_copy(int64_t off, const uint8_t *buf, int32_t n);
bool dio_log_held();
int32_t dio_write_held_log();
int32_t dio_put_page(int slot, bool keep_descriptor, bool main_pool);
int32_t dio_read_page(int slot, bool main_pool);
// A sequential reader's read-ahead (a whole-database walk): while bytes is
// above a page, a read-only task's fault of a database page that follows
// the file's last fault reads up to bytes of the file from that page on in
// one call and keeps them (a run per file), so the faults of the pages that
// follow are copies from memory.  0 (the default) reads a page a call.
// Discarding pages forgets the runs.
void dio_set_read_ahead(int32_t bytes);
// The shared-mode read test of a file: locked by the task, static, or no
// lock manager.
bool dio_file_readable(int file);
// The view budget in bytes (0, the default: none); setting it gives every
// view's pages back.
void dio_set_view_budget(int64_t bytes);
int32_t dio_discard_pages(int file);
int32_t dio_discard_file(int file);
int32_t dio_discard_task_pages();
void dio_drop_task_pages();
void dio_check_file_counter(int file, uint32_t stamp, uint32_t value);
void dio_set_file_counter(int file, uint32_t value);
void dio_drop_file_counters(int db);

int32_t dio_open_file(int file);
// Every write to a database file outside the cache's own reports its
// bytes here, so a file's known end (dbe_file_row::end_pages) stays no
// lower than what the file holds; writers that cannot say forget the ends.
void dio_note_written(dbe_file_row &row, int64_t off, int64_t n);
void dio_forget_file_ends();
int32_t dio_close(int file);
int dio_close_one_file();
int32_t dio_close_all(dbe_task **task);
// Rebuilds the task's descriptor table; files still open keep their entry.
void dio_rebuild_fd_table();
int dbe_open_file(const std::string &path, int fio_flags);
int32_t dbe_sync_if_forced(int file, int fd);
int32_t sync_file(int fd);
int32_t dbe_block_size(int fd, int32_t *size);

void d_get_stats(int64_t *lookups, int64_t *repeats, int64_t *faults);
void d_reset_stats();
int32_t d_set_fault_hook(dio_fault_hook hook, void *arg);
void dio_set_hooks(bool on);
