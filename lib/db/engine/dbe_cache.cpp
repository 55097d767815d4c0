#include "lib/db/engine/dbe_cache.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>

#include "lib/db/engine/dbe_fileio.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_print.h"
#include "lib/db/engine/dbe_services.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/dbe_taf.h"
#include "lib/db/engine/dbe_trxlog.h"

dio_cache_t dio_cache;

namespace {

constexpr int BLOCK = 4096;

dbe_task &cur() { return dbe_cur(); }
dbe_task *me() { return dbe_state.owner; }

// What the read-ahead holds, per file of one task: bytes [off, off + len)
// of the file, the offset after the run's last page served (next) and after
// the file's last fault (last).  The run's buffer starts on a system page:
// the kernel copies a read into a buffer that starts 16 bytes into a cache
// line at a third of the speed.
struct free_buf {
    void operator()(uint8_t *p) const { std::free(p); }
};
struct file_run {
    std::unique_ptr<uint8_t, free_buf> buf;
    size_t cap = 0;
    int64_t off = 0, len = 0, next = -1, last = -1;
};
struct read_ahead_t {
    int32_t want = 0;
    const dbe_task *owner = nullptr;
    std::vector<file_run> runs;  // by file number
} ahead;

void forget_ahead() {
    ahead.owner = nullptr;
    ahead.runs.clear();
}

// Mapped reads: a view (dbe_fileio.h) per open descriptor of a database
// file, made at its first fault and dropped when the descriptor closes
// (dio_close) or a descriptor of that number is opened (dio_open_file), so
// a view never outlives its descriptor.  A page the view does not hold
// (with the byte after it that tells the file still holds it whole:
// dbe_fio_view_holds) reads with pread; after kViewRetry of them the view
// is widened to what the file holds then.
//
// The view budget: the windows of kViewWindow bytes (the system maps a
// faulting page with the cached pages of its window) that copies touched
// since the last release, a bit each per view; once more than the budget's
// windows are touched, every view gives its pages back (dbe_fio_view_release)
// and the count starts again.  No budget (the default) keeps them mapped.
struct file_view {
    int fd = -1;
    int beyond = 0;
    dbe_fio_view v;
    std::vector<uint64_t> touched;  // a bit per window
    int64_t windows = 0;            // bits set
};
std::vector<file_view> views;
constexpr int kViewRetry = 32;
constexpr int64_t kViewWindow = 64 * 1024;
int64_t view_budget = 0;    // windows; 0 none
int64_t view_windows = 0;   // touched in every view since the last release

void forget_touched(file_view &fv) {
    view_windows -= fv.windows;
    fv.windows = 0;
    std::fill(fv.touched.begin(), fv.touched.end(), 0);
}

// Every view whose copies touched a window (all: every view) gives its
// pages back.
void release_views(bool all = false) {
    for (file_view &fv : views) {
        if (all || fv.windows) dbe_fio_view_release(fv.v);
        forget_touched(fv);
    }
    view_windows = 0;
}

// Notes the windows that a copy of [off, off + n) and the byte after it touched.
void note_touched(file_view &fv, int64_t off, int64_t n) {
    if (view_budget <= 0) return;
    for (int64_t w = off / kViewWindow, last = (off + n) / kViewWindow; w <= last; ++w) {
        const size_t word = size_t(w / 64);
        const uint64_t bit = uint64_t(1) << (w % 64);
        if (word >= fv.touched.size()) {
            try {
                fv.touched.resize(std::max(word + 1, fv.touched.size() * 2), 0);
            } catch (const std::bad_alloc &) {
                release_views();
                return;
            }
        }
        if (fv.touched[word] & bit) continue;
        fv.touched[word] |= bit;
        ++fv.windows;
        ++view_windows;
    }
    if (view_windows > view_budget) release_views();
}

void drop_view(int fd) {
    for (size_t i = 0; i < views.size(); ++i)
        if (views[i].fd == fd) {
            forget_touched(views[i]);
            dbe_fio_view_close(views[i].v);
            views[i] = std::move(views.back());
            views.pop_back();
            return;
        }
}

// Copies the page at off of the file open on fd from its view; false when
// the caller must read it.
bool view_copy(int fd, int64_t off, int ps, uint8_t *out) {
    file_view *fv = nullptr;
    for (file_view &v : views)
        if (v.fd == fd) {
            fv = &v;
            break;
        }
    if (!fv) {
        try {
            views.push_back({fd, 0, {}, {}, 0});
        } catch (const std::bad_alloc &) {
            return false;
        }
        fv = &views.back();
        dbe_fio_view_fit(fd, ps, fv->v);
    }
    if (!dbe_fio_view_holds(fv->v, off, size_t(ps))) {
        if (++fv->beyond < kViewRetry) return false;
        fv->beyond = 0;
        if (!dbe_fio_view_fit(fd, ps, fv->v) || !dbe_fio_view_holds(fv->v, off, size_t(ps))) return false;
    }
    if (dbe_fio_view_copy(fv->v, off, out, size_t(ps))) {
        note_touched(*fv, off, ps);
        return true;
    }
    // The file shrank under the view (or a test's read fault is set): a
    // new view is made once the file has grown.
    forget_touched(*fv);
    dbe_fio_view_close(fv->v);
    return false;
}

uint32_t map_hash(int file, int64_t page) {
    uint64_t h = uint64_t(page) * 0x9E3779B97F4A7C15ull ^ uint64_t(uint16_t(file)) * 0xC2B2AE3D27D4EB4Full;
    return uint32_t(h >> 29);
}

// The map entry of (file, page, owner), or null.
inline const dio_map_entry *map_entry(const dio_pool &p, int file, int64_t page, const dbe_task *owner) {
    for (uint32_t i = map_hash(file, page) & p.mask;; i = (i + 1) & p.mask) {
        const dio_map_entry &e = p.map[i];
        if (e.desc < 0) return nullptr;
        if (e.page == page && e.file == file && e.owner == owner) return &e;
    }
}

// The descriptor of (file, page, owner), or -1.
inline int map_find(const dio_pool &p, int file, int64_t page, const dbe_task *owner) {
    const dio_map_entry *e = map_entry(p, file, page, owner);
    return e ? e->desc : -1;
}

void forget_last() { dio_cache.last = {}; }

void hash_insert(dio_pool &p, int d) {
    const dio_page &e = p.desc[size_t(d)];
    uint32_t i = map_hash(e.file, e.page) & p.mask;
    while (p.map[i].desc >= 0) i = (i + 1) & p.mask;
    p.map[i] = {e.page, e.owner, p.slot[size_t(d)].buf, d, e.file};
}

// Takes descriptor d out of the map, moving back the entries after it that
// would no longer be found; false when d is not in the map.
bool hash_remove(dio_pool &p, int d) {
    const dio_page &e = p.desc[size_t(d)];
    uint32_t i = map_hash(e.file, e.page) & p.mask;
    for (; p.map[i].desc != d; i = (i + 1) & p.mask)
        if (p.map[i].desc < 0) return false;
    for (uint32_t j = i;;) {
        p.map[i].desc = -1;
        for (;;) {
            j = (j + 1) & p.mask;
            if (p.map[j].desc < 0) return true;
            uint32_t k = map_hash(p.map[j].file, p.map[j].page) & p.mask;
            bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
            if (!stays) break;
        }
        p.map[i] = p.map[j];
        i = j;
    }
}

void inuse_add(int d) {
    dio_pool &p = dio_cache.pool[DIO_MAIN];
    dio_page &e = p.desc[size_t(d)];
    e.prev = -1;
    e.next = dio_cache.inuse_head;
    if (e.next >= 0) p.desc[size_t(e.next)].prev = d;
    dio_cache.inuse_head = d;
    e.in_use_listed = true;
}

void inuse_remove(int d) {
    dio_pool &p = dio_cache.pool[DIO_MAIN];
    dio_page &e = p.desc[size_t(d)];
    if (!e.in_use_listed) return;
    if (e.prev >= 0) p.desc[size_t(e.prev)].next = e.next;
    else dio_cache.inuse_head = e.next;
    if (e.next >= 0) p.desc[size_t(e.next)].prev = e.prev;
    e.prev = e.next = -1;
    e.in_use_listed = false;
}

void free_desc(dio_page &e) {
    e.owner = nullptr;
    e.file = -1;
    e.page = -1;
}

void mark_recent(int file) {
    dbe_task &t = cur();
    int fd = t.files[size_t(file)].desc;
    if (fd >= 0 && size_t(fd) < t.fd_table.size()) t.fd_table[size_t(fd)].recent = 1;
}

void set_written(int file) { cur().files[size_t(file)].flags |= DBE_FILE_WRITTEN; }

bool shared() { return cur().open_state == 1; }
const dbe_file_lock &lock_of(int file) {
    static const dbe_file_lock none{};
    const auto &v = cur().file_locks;
    return size_t(file) < v.size() ? v[size_t(file)] : none;
}
bool is_static(int file) { return cur().files[size_t(file)].flags & DBE_FILE_STATIC; }

// Shared mode: a change needs a transaction or an exclusive entry, and a
// write lock.
int32_t change_test(int file, int txn_site, int lock_site) {
    if (!shared()) return DBE_OK;
    if (!cur().in_transaction() && !lock_of(file).excl_count)
        return dbe_error(DBE_E_NO_TRANSACTION, txn_site);
    if (lock_of(file).lock_level >= 0 && !lock_of(file).excl_count)
        return dbe_error(DBE_E_UNLOCKED, lock_site);
    return DBE_OK;
}

// Pins a slot, keeping the busy count; false on a second pin.
bool pin_slot(dio_slot &s) {
    if (++s.pins == 1 && !s.changed) ++dio_cache.busy;
    return s.pins <= 1;
}

void unpin_slot(dio_slot &s) {
    if (s.pins > 0 && --s.pins == 0 && !s.changed) --dio_cache.busy;
}

// A main-pool slot that is changed or holds a log position goes on the
// dirty list, so that a flush walks those slots only.
void list_dirty(dio_slot &s) {
    if (s.listed) return;
    s.listed = true;
    dio_cache.dirty.push_back(int32_t(&s - dio_cache.pool[DIO_MAIN].slot.data()));
}

// Drops the slots that are neither changed nor hold a log position.
void compact_dirty() {
    dio_pool &p = dio_cache.pool[DIO_MAIN];
    auto &v = dio_cache.dirty;
    size_t k = 0;
    for (int32_t d : v) {
        dio_slot &s = p.slot[size_t(d)];
        if (s.changed || s.log_pos) v[k++] = d;
        else s.listed = false;
    }
    v.resize(k);
}

void make_changed(dio_slot &s) {
    if (!s.changed) {
        s.changed = true;
        list_dirty(s);
        if (s.pins == 0) ++dio_cache.busy;
    }
}

int32_t read_full(int fd, int64_t off, uint8_t *buf, int n, long *got) {
    *got = 0;
    int einval = 0;
    while (*got < n) {
        long r = dbe_fio_pread(fd, buf + *got, size_t(n - *got), off + *got);
        if (r < 0) {
            if (errno == EINVAL && ++einval <= 5) continue;
            return -1;
        }
        if (r == 0) break;
        *got += r;
    }
    return 0;
}

// Writes n bytes at offset: 0, or the failing code at its site.
int32_t write_at(int fd, int64_t off, const uint8_t *buf, int n, int seek_site, int err_site,
                 int short_site) {
    if (off < 0) return dbe_error(DBE_E_SEEK, seek_site);
    long w = dbe_fio_pwrite(fd, buf, size_t(n), off);
    if (w < 0) return dbe_error(DBE_E_WRITE, err_site, "%s", dbe_sys_text(errno));
    if (w != n) return dbe_error(DBE_E_NO_SPACE, short_site);
    return DBE_OK;
}

int32_t valid_file(int file, int site) {
    if (file < 0 || file > dbe_file_count() || cur().files.empty())
        return dbe_error(DBE_E_SYSTEM, site, "file %d", file);
    return DBE_OK;
}

// File index of an address of the selected database, or -1 (reported).
int addr_file_index(db_address addr, int site) {
    dbe_db_entry *e = cur().entry();
    int fn = dbe_addr_file(addr);
    if (!e || fn >= e->count[DBT_FILE]) {
        dbe_error(DBE_E_SYSTEM, site, "file %d", fn);
        return -1;
    }
    return e->first[DBT_FILE] + fn;
}

int32_t ensure_header(int file) {
    if (cur().headers[size_t(file)].next_slot == 0) return dio_read_file_header(file);
    return DBE_OK;
}

}  // namespace

bool dio_set_pool_sizes(int main_pages, int log_pages) {
    if (dio_cache.exists || main_pages < 8 || log_pages < 2) return false;
    dio_cache.main_pages = main_pages;
    dio_cache.log_pages = log_pages;
    return true;
}

// Sanitizer builds keep a poisoned gap after every buffer of the block, so
// that the sanitizer reports a reach past a buffer's end.
#if defined(__SANITIZE_ADDRESS__)
#define DIO_POISON_GAPS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DIO_POISON_GAPS 1
#endif
#endif
#ifdef DIO_POISON_GAPS
#include <sanitizer/asan_interface.h>
constexpr size_t DIO_GAP = 256;
#else
constexpr size_t DIO_GAP = 0;
#endif

dio_buffers &dio_buffers::operator=(dio_buffers &&o) noexcept {
    if (this != &o) {
        release();
        block_ = o.block_;
        mapped_ = o.mapped_;
        map_base_ = o.map_base_;
        n_ = o.n_;
        stride_ = o.stride_;
        step_ = o.step_;
        own_ = std::move(o.own_);
        o.block_ = nullptr;
        o.mapped_ = 0;
        o.map_base_ = nullptr;
        o.n_ = 0;
        o.stride_ = 0;
        o.step_ = 0;
    }
    return *this;
}

void dio_buffers::release() {
    if (mapped_) {
#ifdef DIO_POISON_GAPS
        ASAN_UNPOISON_MEMORY_REGION(map_base_, mapped_);
#endif
        munmap(map_base_, mapped_);
    }
    block_ = nullptr;
    mapped_ = 0;
    map_base_ = nullptr;
    n_ = 0;
    stride_ = 0;
    step_ = 0;
    own_.clear();
}

bool dio_buffers::reserve(int n, int32_t size) {
    release();
    try {
        own_.resize(size_t(n));
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (n <= 0 || size <= 0) return true;
    // One mapping, on large pages where the system gives them: the pool's
    // pages then cost few address translations.  Without it every buffer
    // is allocated when its slot is first used.
    constexpr size_t LARGE = size_t(2) << 20;
    size_t step = (size_t(size) + DIO_GAP + 63) & ~size_t(63);
    size_t bytes = size_t(n) * step;
    size_t len = bytes >= LARGE ? bytes + LARGE : bytes;
    void *m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return true;
    uintptr_t a = reinterpret_cast<uintptr_t>(m);
    if (bytes >= LARGE) {
        a = (a + LARGE - 1) & ~(uintptr_t(LARGE) - 1);
#ifdef MADV_HUGEPAGE
        madvise(reinterpret_cast<void *>(a), bytes, MADV_HUGEPAGE);
#endif
    }
    map_base_ = m;
    mapped_ = len;
    block_ = reinterpret_cast<uint8_t *>(a);
    n_ = n;
    stride_ = size;
    step_ = step;
#ifdef DIO_POISON_GAPS
    ASAN_POISON_MEMORY_REGION(map_base_, mapped_);
    for (int i = 0; i < n; ++i) ASAN_UNPOISON_MEMORY_REGION(block_ + size_t(i) * step, size_t(size));
#endif
    return true;
}

uint8_t *dio_buffers::take(int i, int32_t need, int32_t *size) {
    if (block_ && i < n_ && need <= stride_ && !own_[size_t(i)]) {
        *size = stride_;
        return block_ + size_t(i) * step_;
    }
    uint8_t *b = new (std::nothrow) uint8_t[size_t(need)]();
    if (!b) return nullptr;
    own_[size_t(i)].reset(b);
    *size = need;
    return b;
}

static void make_pool(dio_pool &p, int n, int32_t buffer_size) {
    p.desc.assign(size_t(n), dio_page{});
    p.slot.assign(size_t(n), dio_slot{});
    size_t cap = 4;
    while (cap < size_t(n) * 2) cap *= 2;
    p.map.assign(cap, dio_map_entry{});
    p.mask = uint32_t(cap - 1);
    p.hand = 0;
    if (!p.buffers.reserve(n, buffer_size)) throw std::bad_alloc();
}

int32_t dio_cache_init() {
    dbe_task &t = cur();
    try {
        t.file_counters.resize(size_t(dbe_file_count()), 0);
    } catch (const std::bad_alloc &) {
        return dbe_error(DBE_E_NO_MEMORY, 10);
    }
    size_t ps = size_t(t.max_page_size > 0 ? t.max_page_size : 0);
    if (!dio_cache.exists) {
        try {
            make_pool(dio_cache.pool[DIO_MAIN], dio_cache.main_pages, int32_t(ps));
        } catch (const std::bad_alloc &) {
            return dbe_error(DBE_E_NO_MEMORY, 11);
        }
        try {
            make_pool(dio_cache.pool[DIO_LOG], dio_cache.log_pages, std::max<int32_t>(int32_t(ps), O_PAGE));
        } catch (const std::bad_alloc &) {
            dio_cache.pool[DIO_MAIN] = dio_pool{};
            return dbe_error(DBE_E_NO_MEMORY, 12);
        }
        dio_cache.inuse_head = -1;
        dio_cache.busy = 0;
        dio_cache.dirty.clear();
        forget_last();
        dio_cache.current_file = -1;
        try {
            dio_cache.scratch.assign(ps, 0);
        } catch (const std::bad_alloc &) {
            dio_cache.pool[DIO_MAIN] = dio_pool{};
            dio_cache.pool[DIO_LOG] = dio_pool{};
            return dbe_error(DBE_E_NO_MEMORY, 13);
        }
        dio_cache.exists = true;
        return dio_grow_file_table();
    }
    int32_t st = dio_grow_file_table();
    if (st != DBE_OK) return st;
    if (dio_cache.scratch.size() < ps) {
        try {
            dio_cache.scratch.assign(ps, 0);
        } catch (const std::bad_alloc &) {
            return dbe_error(DBE_E_NO_MEMORY, 10);
        }
    }
    return DBE_OK;
}

void dio_release_cache() {
    forget_last();
    forget_ahead();
    cur().headers.clear();
    if (dbe_state.tasks.size() <= 1) {
        dio_cache.pool[DIO_MAIN] = dio_pool{};
        dio_cache.pool[DIO_LOG] = dio_pool{};
        dio_cache.scratch.clear();
        dio_cache.scratch.shrink_to_fit();
        dio_cache.inuse_head = -1;
        dio_cache.busy = 0;
        dio_cache.dirty.clear();
        dio_cache.dirty.shrink_to_fit();
        dio_cache.exists = false;
    }
}

uint8_t *dio_slot_buffer(int pool, int slot) {
    return dio_cache.pool[pool].slot[size_t(slot)].buf;
}

void dio_set_current_file(int file) { dio_cache.current_file = static_cast<int16_t>(file); }
int dio_current_file() { return dio_cache.current_file; }

// Pages one call writes at most: a changed page with the changed pages that
// follow it in its file.
constexpr int DIO_RUN_PAGES = 32;

static int32_t put_run(int slot, int *n);

// A changed victim of the clock: 1 taken, 0 passed, negative a failure.
static int32_t take_changed(int pool_id, int i, dbe_task *caller) {
    dio_pool &p = dio_cache.pool[pool_id];
    dio_slot &s = p.slot[size_t(i)];
    dio_page &d = p.desc[size_t(i)];
    int N = int(p.slot.size());
    if (d.owner != caller && d.owner != dbe_state.home &&
        std::find(dbe_state.tasks.begin(), dbe_state.tasks.end(), d.owner) ==
            dbe_state.tasks.end())
        return 0;  // owner gone: never written with another task's tables
    dbe_switch_to(d.owner);
    dbe_task &o = cur();
    int32_t st = DBE_OK;
    int taken = 0;
    if (pool_id == DIO_LOG) {
        st = dio_put_page(i, true, false);
        if (st == DBE_OK) { s.changed = false; taken = 1; }
    } else if (!o.in_transaction()) {
        bool excl = size_t(d.file) < o.file_locks.size() && o.file_locks[size_t(d.file)].excl_count;
        if (o.open_state == 2 || (o.open_state == 1 && excl)) {
            int n = 0;
            st = put_run(i, &n);
            if (st == DBE_OK) {
                set_written(d.file);
                s.changed = false;
                --dio_cache.busy;
                taken = 1;
            }
        } else if (o.log_overflow) {
            bool beyond = false;
            st = dbe_log.spill_page(i, &beyond);
            if (st == DBE_OK) {
                if (beyond) set_written(d.file);
                s.changed = false;
                --dio_cache.busy;
                taken = 1;
            }
        }
    } else {
        if (dio_cache.busy == N) o.log_overflow = true;
        if (o.log_overflow) {
            bool beyond = false;
            st = dbe_log.spill_page(i, &beyond);
            if (st == DBE_OK) {
                if (beyond) set_written(d.file);
                s.changed = false;
                --dio_cache.busy;
                taken = 1;
            }
        }
    }
    dbe_switch_to(caller);
    return st != DBE_OK ? st : taken;
}

static int32_t fault_page(int file, int64_t page, int pool_id, int *out_slot);

// The lookup and fault of a file index already checked against the file
// count.  Pages found are answered here; faults go out of line.
// A page found gives its buffer in *out_buf (when asked) from the map, so
// that the caller need not read the slot.
static inline int32_t lookup_page(int file, int64_t page, int pool_id, int *out_slot,
                                  uint8_t **out_buf = nullptr) {
    bool main = pool_id != DIO_LOG;
    if (pool_id == DIO_MAIN) ++dio_cache.lookups;
    if (!dio_cache.exists) [[unlikely]]
        return dbe_error(DBE_E_NO_WORKING_FILE, 42, "no cache");
    dbe_task *caller = me();
    auto &last = dio_cache.last;
    if (main && last.desc >= 0 && last.owner == caller && last.file == file && last.page == page) {
        if (pool_id == DIO_MAIN) ++dio_cache.repeats;
        *out_slot = last.desc;
        if (out_buf) *out_buf = last.buf;
        return DBE_OK;
    }
    dio_pool &p = dio_cache.pool[main ? DIO_MAIN : DIO_LOG];
    if (const dio_map_entry *e = map_entry(p, file, page, caller)) [[likely]] {
        if (main) last = {caller, int16_t(file), page, e->desc, e->buf};
        *out_slot = e->desc;
        if (out_buf) *out_buf = e->buf;
        return DBE_OK;
    }
    if (pool_id == DIO_NO_POOL) return DBE_NOT_FOUND;
    int32_t st = fault_page(file, page, pool_id, out_slot);
    if (st == DBE_OK && out_buf) *out_buf = p.slot[size_t(*out_slot)].buf;
    return st;
}

// Reads a page that is not cached into the slot the clock gives up.
[[gnu::noinline]] static int32_t fault_page(int file, int64_t page, int pool_id, int *out_slot) {
    bool main = pool_id != DIO_LOG;
    dbe_task *caller = me();
    auto &last = dio_cache.last;
    dio_pool &p = dio_cache.pool[main ? DIO_MAIN : DIO_LOG];
    dbe_task &t = cur();
    if (main) {
        ++dio_cache.faults;
        if (dio_cache.hook) dio_cache.hook(dio_cache.hook_arg, 0, file, page);
    }
    int64_t log_pos = 0;
    if (t.log_overflow && file != dbe_file_count()) log_pos = dbe_log.page_log_position(file, page);
    int N = int(p.slot.size());
    if (main && t.in_transaction() && dio_cache.busy == N) t.log_overflow = true;

    int victim = -1;
    int i = p.hand;
    for (int step = 0; step < 2 * N; ++step, i = (i + 1) % N) {
        dio_slot &s = p.slot[size_t(i)];
        if (s.referenced) {
            if (!s.pins) s.referenced = false;
            continue;
        }
        if (s.pins) continue;
        if (!s.changed) { victim = i; break; }
        int32_t r = take_changed(main ? DIO_MAIN : DIO_LOG, i, caller);
        if (r < 0) return r;
        if (r == 1) { victim = i; break; }
    }
    if (victim < 0) return dbe_error(DBE_E_PAGE_FAULT, 43);

    dio_slot &s = p.slot[size_t(victim)];
    dio_page &e = p.desc[size_t(victim)];
    s.log_pos = main ? log_pos : page;
    if (main && log_pos) list_dirty(s);
    s.referenced = true;
    p.hand = (victim + 1) % N;
    if (e.file >= 0) {
        if (!hash_remove(p, victim)) return dbe_error(DBE_E_SYSTEM, 45);
    } else if (main) {
        inuse_add(victim);
    }
    int32_t need = cur().files[size_t(file)].page_size;
    if (s.buf_size < need) {
        int32_t size = 0;
        uint8_t *b = p.buffers.take(victim, std::max<int32_t>(need, cur().max_page_size), &size);
        if (b) {
            s.buf = b;
            s.buf_size = size;
        } else {
            free_desc(e);
            if (main) inuse_remove(victim);
            s.referenced = false;
            return dbe_error(DBE_E_NO_MEMORY, 44);
        }
    }
    e.owner = caller;
    e.file = static_cast<int16_t>(file);
    e.page = page;
    if (main) last = {caller, int16_t(file), page, victim, s.buf};
    int32_t st = DBE_OK;
    if (!main && dio_cache.fresh_log_page) std::memset(s.buf, 0, size_t(need));
    else st = dio_read_page(victim, main);
    if (st != DBE_OK) {
        free_desc(e);
        if (main) { inuse_remove(victim); forget_last(); }
        s.referenced = false;
        s.log_pos = 0;
        return st;
    }
    hash_insert(p, victim);
    *out_slot = victim;
    return DBE_OK;
}

int32_t dio_lookup_fresh_log_page(int64_t page, int *out_slot) {
    dio_cache.fresh_log_page = true;
    int32_t st = dio_lookup_page(dbe_file_count(), page, DIO_LOG, out_slot);
    dio_cache.fresh_log_page = false;
    return st;
}

int32_t dio_lookup_page(int file, int64_t page, int pool_id, int *out_slot) {
    if (int32_t st = valid_file(file, 42)) {
        if (pool_id == DIO_MAIN) ++dio_cache.lookups;
        return st;
    }
    return lookup_page(file, page, pool_id, out_slot);
}

namespace {
struct held_piece {
    int64_t off;
    const uint8_t *buf;
    int32_t n;
};
std::vector<held_piece> held_log;
std::deque<std::vector<uint8_t>> held_copies;
bool holding_log = false;
int hold_depth = 0;

// Lays the held bytes that fall in [off, off + n) of the log over buf, in
// the order they were held.
void overlay_held(int64_t off, uint8_t *buf, int n) {
    for (const held_piece &h : held_log) {
        const int64_t lo = std::max(off, h.off), hi = std::min(off + n, h.off + h.n);
        if (lo < hi) std::memcpy(buf + (lo - off), h.buf + (lo - h.off), size_t(hi - lo));
    }
}
}  // namespace

namespace {
// Page [off, off + ps) from the read-ahead.  A fault that its file's run
// holds is a copy; one that follows the file's last fault, or lies within
// kOnwardPages past the run's last page served (pages found in the cache
// are passed by), reads a new run from there;
// any other fault reads its page alone (so do faults whose run cannot be
// read), leaving the run as it is: faults of other files, and lookups in
// the same file, do not end a walk's run.  *got as read_full's (short at
// the end of the file).
constexpr int64_t kOnwardPages = 8;

// A page alone: from the file's view where the caller allows it (no system
// call), else read.
int32_t read_alone(int fd, int64_t off, int ps, uint8_t *out, long *got, bool mapped) {
    if (mapped && view_copy(fd, off, ps, out)) {
        *got = ps;
        return 0;
    }
    return read_full(fd, off, out, ps, got);
}

int32_t read_ahead_page(const dbe_task &t, int file, int fd, int64_t off, int ps, uint8_t *out, long *got,
                        bool mapped) {
    if (ahead.owner != &t) {
        ahead.runs.clear();
        ahead.owner = &t;
    }
    try {
        if (size_t(file) >= ahead.runs.size()) ahead.runs.resize(size_t(file) + 1);
    } catch (const std::bad_alloc &) {
        return read_alone(fd, off, ps, out, got, mapped);
    }
    file_run &r = ahead.runs[size_t(file)];
    const bool after_last = r.last >= 0 && off == r.last;
    r.last = off + ps;
    const bool held = off >= r.off && off < r.off + r.len && (off + ps <= r.off + r.len || r.len < ahead.want);
    if (!held) {
        const bool onward = after_last || (r.next >= 0 && off >= r.next && off < r.next + kOnwardPages * int64_t(ps));
        if (!onward) return read_alone(fd, off, ps, out, got, mapped);
        r.len = 0;
        if (r.cap < size_t(ahead.want)) {
            const size_t cap = (size_t(ahead.want) + 4095) & ~size_t(4095);
            r.buf.reset(static_cast<uint8_t *>(std::aligned_alloc(4096, cap)));
            r.cap = r.buf ? cap : 0;
            if (!r.buf) return read_alone(fd, off, ps, out, got, mapped);
        }
        // A failed read of the run leaves the error to the page it is in.
        long n = 0;
        if (read_full(fd, off, r.buf.get(), ahead.want, &n) < 0) return read_full(fd, off, out, ps, got);
        r.off = off, r.len = n;
    }
    r.next = off + ps;
    *got = long(std::min<int64_t>(ps, std::max<int64_t>(0, r.off + r.len - off)));
    if (*got > 0) std::memcpy(out, r.buf.get() + (off - r.off), size_t(*got));
    return 0;
}
}  // namespace

void dio_set_view_budget(int64_t bytes) {
    view_budget = bytes > 0 ? std::max<int64_t>(1, bytes / kViewWindow) : 0;
    release_views(true);
}

void dio_set_read_ahead(int32_t bytes) {
    forget_ahead();
    ahead.want = bytes > 0 ? bytes : 0;
}

int32_t dio_read_page(int slot, bool main) {
    dio_pool &p = dio_cache.pool[main ? DIO_MAIN : DIO_LOG];
    dio_slot &s = p.slot[size_t(slot)];
    const dio_page &d = p.desc[size_t(slot)];
    dbe_task &t = cur();
    int logf = dbe_file_count();
    int file;
    int64_t off;
    if (main && s.log_pos) { file = logf; off = s.log_pos; }
    else if (main) { file = d.file; off = d.page * t.files[size_t(d.file)].page_size; }
    else { file = logf; off = d.page; s.log_pos = d.page; }
    int ps = t.files[size_t(main ? d.file : logf)].page_size;
    if (ps <= 0 || off < 0 || (main && !s.log_pos && d.page > dbe_lay::offset_max / ps - 1))
        return dbe_error(DBE_E_SEEK, 52, "page %lld", static_cast<long long>(d.page));
    if (int32_t st = dio_open_file(file)) return st;
    dbe_file_row &row = t.files[size_t(file)];
    int fd = row.desc;
    if (s.buf_size < ps) return dbe_error(DBE_E_BAD_POINTER, 53);
    long got = 0;
    // An exclusive task alone extends its files: a page past the end it
    // knows was never written, so it needs no read.  A shared task's read
    // without the lock check runs in open state 2 too, but others extend
    // its files: its open mode tells.
    const bool file_page = main && !s.log_pos && t.open_state == 2 && t.open_mode != 's';
    if (file_page && row.end_pages < 0) {
        const int64_t size = dbe_fio_size(fd);
        if (size >= 0) row.end_pages = (size + ps - 1) / ps;
    }
    if (file_page && row.end_pages >= 0 && d.page >= row.end_pages) {
        got = 0;
    } else if (main && !s.log_pos && ahead.want > ps && (t.options & DBE_OPT_READ_ONLY)) {
        if (read_ahead_page(t, file, fd, off, ps, s.buf, &got, file < logf && !(t.options & DBE_OPT_CLOSE_AFTER_IO)) < 0)
            return dbe_error(DBE_E_SYSTEM, 61, "%s", dbe_sys_text(errno));
    } else if (main && !s.log_pos && file < logf && !(t.options & DBE_OPT_CLOSE_AFTER_IO) &&
               view_copy(fd, off, ps, s.buf)) {
        got = ps;
    } else if (read_full(fd, off, s.buf, ps, &got) < 0) {
        return dbe_error(DBE_E_SYSTEM, 61, "%s", dbe_sys_text(errno));
    }
    if (file == logf && holding_log && !held_log.empty()) {
        if (got < ps) std::memset(s.buf + got, 0, size_t(ps - got));
        overlay_held(off, s.buf, ps);
        got = ps;
    }
    // A page past the end of its file is one the cache made and has not
    // written yet: it reads as zeros, and only a write puts it in the file.
    // A database page that the file's end cuts is no such page: an error.
    if (got < ps) {
        if (got > 0 && main && !s.log_pos && file < logf)
            return dbe_error(DBE_E_READ_ONLY, 54, "page %lld of %s is cut by the file's end",
                             static_cast<long long>(d.page), row.name.c_str());
        if (t.options & DBE_OPT_READ_ONLY) return dbe_error(DBE_E_READ_ONLY, 54);
        std::memset(s.buf + got, 0, size_t(ps - got));
    }
    if (t.options & DBE_OPT_CLOSE_AFTER_IO) dio_close(file);
    return DBE_OK;
}

// Log writes held back while a flush spills its pages to the log: written
// in offset order, one call per contiguous range of up to
// DBE_FIO_MAX_PIECES pieces.  The pieces point into cache buffers that stay
// unchanged until dio_write_held_log.

void dio_hold_log_writes() {
    if (hold_depth++ > 0) return;
    held_log.clear();
    held_copies.clear();
    holding_log = !(cur().options & DBE_OPT_CLOSE_AFTER_IO);
}

void dio_hold_log_copy(int64_t off, const uint8_t *buf, int32_t n) {
    held_copies.emplace_back(buf, buf + n);
    held_log.push_back({off, held_copies.back().data(), n});
}

bool dio_log_held() { return holding_log; }

int32_t dio_write_held_log() {
    if (hold_depth > 0 && --hold_depth > 0) return DBE_OK;
    holding_log = false;
    std::deque<std::vector<uint8_t>> copies;
    copies.swap(held_copies);
    if (held_log.empty()) return DBE_OK;
    std::vector<held_piece> v;
    v.swap(held_log);
    std::stable_sort(v.begin(), v.end(),
                     [](const held_piece &a, const held_piece &b) { return a.off < b.off; });
    // A piece that a later one of the same place and size replaces (a map
    // page written when evicted, then again) is left out: the same bytes.
    {
        size_t k = 0;
        for (size_t i = 0; i < v.size(); ++i)
            if (i + 1 == v.size() || v[i + 1].off != v[i].off || v[i + 1].n != v[i].n) v[k++] = v[i];
        v.resize(k);
    }
    const int logf = dbe_file_count();
    if (int32_t st = dio_open_file(logf)) return st;
    dbe_file_row &row = cur().files[size_t(logf)];
    dbe_fio_piece pieces[DBE_FIO_MAX_PIECES];
    for (size_t i = 0; i < v.size();) {
        size_t j = i + 1;
        int64_t end = v[i].off + v[i].n;
        while (j < v.size() && j - i < size_t(DBE_FIO_MAX_PIECES) && v[j].off == end) end += v[j++].n;
        if (v[i].off < 0) return dbe_error(DBE_E_SEEK, 49);
        for (size_t k = i; k < j; ++k) pieces[k - i] = {v[k].buf, size_t(v[k].n)};
        const long want = long(end - v[i].off);
        const long w = dbe_fio_pwritev(row.desc, pieces, int(j - i), v[i].off);
        if (w < 0) return dbe_error(DBE_E_WRITE, 51, "%s", dbe_sys_text(errno));
        if (w != want) return dbe_error(DBE_E_NO_SPACE, 50);
        dio_note_written(row, v[i].off, want);
        i = j;
    }
    return DBE_OK;
}

int32_t dio_put_page(int slot, bool keep, bool main) {
    dbe_task &t = cur();
    if (t.options & DBE_OPT_READ_ONLY) return dbe_error(DBE_E_READ_ONLY, 47);
    dio_pool &p = dio_cache.pool[main ? DIO_MAIN : DIO_LOG];
    dio_slot &s = p.slot[size_t(slot)];
    const dio_page &d = p.desc[size_t(slot)];
    int logf = dbe_file_count();
    if (!s.buf) return dbe_error(DBE_E_BAD_POINTER, 48);
    int file;
    int64_t off;
    if (!main) { file = logf; off = d.page; }
    else if (s.log_pos) { file = logf; off = s.log_pos; }
    else {
        file = d.file;
        off = d.page * t.files[size_t(d.file)].page_size;
        le_put32(s.buf, static_cast<uint32_t>(dbe_time_now()));
    }
    int ps = t.files[size_t(main ? d.file : logf)].page_size;
    if (ps > s.buf_size) return dbe_error(DBE_E_BAD_POINTER, 48);
    dbe_file_row &row = t.files[size_t(file)];
    int32_t st;
    if (keep && main && holding_log && file == logf) {
        held_log.push_back({off, s.buf, ps});
        st = DBE_OK;
    } else if (keep && !main && holding_log) {
        dio_hold_log_copy(off, s.buf, ps);
        st = DBE_OK;
    } else if (keep) {
        if ((st = dio_open_file(file))) return st;
        st = write_at(row.desc, off, s.buf, ps, 49, 51, 50);
        if (st == DBE_OK) dio_note_written(row, off, ps);
    } else {
        int saved_fd = row.desc;
        char saved_status = row.status;
        int fd = dbe_open_file(row.name, DBE_FIO_READ | DBE_FIO_WRITE);
        if (fd >= 0 && file < logf && !dbe_file_gate_passes(fd, true)) fd = -1;
        if (fd < 0) return dbe_error(DBE_E_OPEN_FILE, 8, "%s", row.name.c_str());
        st = write_at(fd, off, s.buf, ps, 49, 51, 50);
        if (st == DBE_OK) dio_note_written(row, off, ps);
        dbe_fio_close(fd);
        row.desc = saved_fd;
        row.status = saved_status;
    }
    if (st != DBE_OK) return st;
    if (t.options & DBE_OPT_CLOSE_AFTER_IO) dio_close(file);
    if (main && dio_cache.hook) dio_cache.hook(dio_cache.hook_arg, 1, d.file, d.page);
    return DBE_OK;
}

// Writes the main-pool page of `slot` and, in the same call, the changed
// and unpinned pages right after it in its file that its task caches
// without a log position; those *n pages are clean afterwards (the caller
// marks `slot` itself).  Pages with a log position, and files closed after
// each I/O, are written alone.
static int32_t put_run(int slot, int *n) {
    *n = 0;
    dbe_task &t = cur();
    dio_pool &p = dio_cache.pool[DIO_MAIN];
    dio_slot &s = p.slot[size_t(slot)];
    const dio_page &d = p.desc[size_t(slot)];
    if (s.log_pos || !s.buf || (t.options & (DBE_OPT_READ_ONLY | DBE_OPT_CLOSE_AFTER_IO)))
        return dio_put_page(slot, true, true);
    dbe_file_row &row = t.files[size_t(d.file)];
    const int ps = row.page_size;
    if (ps <= 0 || ps > s.buf_size) return dio_put_page(slot, true, true);
    static_assert(DIO_RUN_PAGES <= DBE_FIO_MAX_PIECES);
    int run[DIO_RUN_PAGES];
    int count = 1;
    for (int64_t pg = d.page + 1; count < DIO_RUN_PAGES; ++pg, ++count) {
        const int j = map_find(p, d.file, pg, d.owner);
        if (j < 0) break;
        const dio_slot &o = p.slot[size_t(j)];
        if (!o.changed || o.pins || o.log_pos || !o.buf || o.buf_size < ps) break;
        run[count] = j;
    }
    if (count == 1) return dio_put_page(slot, true, true);
    if (int32_t st = dio_open_file(d.file)) return st;
    run[0] = slot;
    const int64_t off = d.page * ps;
    const uint32_t now = static_cast<uint32_t>(dbe_time_now());
    dbe_fio_piece pieces[DIO_RUN_PAGES];
    for (int k = 0; k < count; ++k) {
        uint8_t *b = p.slot[size_t(run[k])].buf;
        le_put32(b, now);
        pieces[k] = {b, size_t(ps)};
    }
    const long want = long(count) * ps;
    const long w = dbe_fio_pwritev(row.desc, pieces, count, off);
    if (w < 0) return dbe_error(DBE_E_WRITE, 51, "%s", dbe_sys_text(errno));
    if (w != want) return dbe_error(DBE_E_NO_SPACE, 50);
    dio_note_written(row, off, want);
    for (int k = 1; k < count; ++k) {
        p.slot[size_t(run[k])].changed = false;
        --dio_cache.busy;
    }
    *n = count - 1;
    if (dio_cache.hook)
        for (int k = 0; k < count; ++k) dio_cache.hook(dio_cache.hook_arg, 1, d.file, d.page + k);
    return DBE_OK;
}

// Lookup of a current-file page with the shared-mode read test.
static int32_t page_slot(int64_t page, int *slot) {
    return dio_lookup_page(dio_cache.current_file, page, DIO_MAIN, slot);
}

int32_t dio_get(int64_t page, uint8_t **out, bool pin) {
    int f = dio_cache.current_file;
    int count = dbe_file_count();
    if (f < 0 || f > count || cur().files.empty()) [[unlikely]]
        return dbe_error(DBE_E_SYSTEM, 42, "file %d", f);
    if (shared() && !lock_of(f).lock_level && !lock_of(f).excl_count && !is_static(f))
        return dbe_error(DBE_E_UNLOCKED, 16);
    if (f < count)
        if (int32_t st = ensure_header(f)) return st;
    int i;
    uint8_t *buf = nullptr;
    if (int32_t st = lookup_page(f, page, DIO_MAIN, &i, &buf)) return st;
    if (!buf) return dbe_error(DBE_E_BAD_POINTER, 17);
    dio_slot &s = dio_cache.pool[DIO_MAIN].slot[size_t(i)];
    s.referenced = true;
    mark_recent(f);
    *out = buf;
    if (pin && !pin_slot(s)) return dbe_error(DBE_E_SYSTEM, 18, "page %lld pinned twice",
                                              static_cast<long long>(page));
    return DBE_OK;
}

int32_t dio_touch(int64_t page) {
    int f = dio_cache.current_file;
    if (int32_t st = valid_file(f, 42)) return st;
    dbe_task &t = cur();
    if (t.in_transaction())
        if (int32_t st = dbe_log.prepare_file(f)) return st;
    if (int32_t st = change_test(f, 19, 20)) return st;
    int i;
    if (int32_t st = lookup_page(f, page, DIO_MAIN, &i)) return st;
    dio_slot &s = dio_cache.pool[DIO_MAIN].slot[size_t(i)];
    s.referenced = true;
    mark_recent(f);
    make_changed(s);
    if (s.pins > 0) --s.pins;
    return DBE_OK;
}

int32_t dio_unpin_page(int64_t page) {
    int i;
    if (int32_t st = page_slot(page, &i)) return st;
    unpin_slot(dio_cache.pool[DIO_MAIN].slot[size_t(i)]);
    return DBE_OK;
}

int32_t dio_read(db_address addr, uint8_t **out, bool pin) {
    int f = addr_file_index(addr, 21);
    if (f < 0) return db_status;
    if (int32_t st = ensure_header(f)) return st;
    if (shared() && !lock_of(f).lock_level && !lock_of(f).excl_count && !is_static(f))
        return dbe_error(DBE_E_UNLOCKED, 22);
    int64_t slot = dbe_addr_slot(addr);
    // Slot 0 has no place in the file.
    if (slot <= 0 || slot >= cur().headers[size_t(f)].next_slot)
        return dbe_error(DBE_E_BAD_ADDRESS, 23);
    const dbe_file_row &row = cur().files[size_t(f)];
    dbe_slot_pos pos = dbe_slot_position(slot, row.slots, row.slot_size);
    int i;
    uint8_t *buf = nullptr;
    if (int32_t st = lookup_page(f, pos.page, DIO_MAIN, &i, &buf)) return st;
    dio_slot &s = dio_cache.pool[DIO_MAIN].slot[size_t(i)];
    s.referenced = true;
    mark_recent(f);
    if (!buf) return dbe_error(DBE_E_BAD_POINTER, 24);
    *out = buf + pos.offset_in_page;
    if (pin) pin_slot(s);
    return DBE_OK;
}

int32_t dio_write_record(db_address addr, const uint8_t *src, bool unpin) {
    int f = addr_file_index(addr, 25);
    if (f < 0) return db_status;
    if (int32_t st = ensure_header(f)) return st;
    dbe_task &t = cur();
    if (t.in_transaction())
        if (int32_t st = dbe_log.prepare_file(f)) return st;
    if (int32_t st = change_test(f, 26, 27)) return st;
    int64_t slot = dbe_addr_slot(addr);
    if (slot <= 0 || slot >= t.headers[size_t(f)].next_slot)
        return dbe_error(DBE_E_BAD_ADDRESS, 28);
    const dbe_file_row &row = t.files[size_t(f)];
    dbe_slot_pos pos = dbe_slot_position(slot, row.slots, row.slot_size);
    int i;
    if (int32_t st = lookup_page(f, pos.page, DIO_MAIN, &i)) return st;
    dio_slot &s = dio_cache.pool[DIO_MAIN].slot[size_t(i)];
    if (!s.buf) return dbe_error(DBE_E_BAD_POINTER, 29);
    s.referenced = true;
    mark_recent(f);
    if (src) std::memcpy(s.buf + pos.offset_in_page, src, size_t(row.slot_size));
    make_changed(s);
    if (unpin) {
        if (s.pins <= 0) return dbe_error(DBE_E_SYSTEM, 30, "unpin below 0");
        --s.pins;
    }
    return DBE_OK;
}

void dio_prefetch_record(db_address addr) {
    if (!dio_cache.exists) return;
    dbe_task &t = cur();
    const dbe_db_entry *e = t.entry();
    int fn = dbe_addr_file(addr);
    if (!e || fn >= e->count[DBT_FILE]) return;
    int f = e->first[DBT_FILE] + fn;
    const dbe_file_row &row = t.files[size_t(f)];
    int64_t slot = dbe_addr_slot(addr);
    if (slot <= 0 || row.slots <= 0) return;
    dbe_slot_pos pos = dbe_slot_position(slot, row.slots, row.slot_size);
    const dio_pool &p = dio_cache.pool[DIO_MAIN];
    const dio_map_entry *m = map_entry(p, f, pos.page, me());
    if (!m || !m->buf || pos.offset_in_page + row.slot_size > row.page_size) return;
    const uint8_t *b = m->buf + pos.offset_in_page;
    for (int o = 0; o < row.slot_size; o += 64) __builtin_prefetch(b + o);
    __builtin_prefetch(b + row.slot_size - 1);
}

int32_t dio_unpin_record(db_address addr) {
    int f = addr_file_index(addr, 31);
    if (f < 0) return db_status;
    const dbe_file_row &row = cur().files[size_t(f)];
    int64_t slot = dbe_addr_slot(addr);
    if (slot <= 0) return dbe_error(DBE_E_BAD_ADDRESS, 31);
    dbe_slot_pos pos = dbe_slot_position(slot, row.slots, row.slot_size);
    int i;
    if (int32_t st = dio_lookup_page(f, pos.page, DIO_MAIN, &i)) return st;
    unpin_slot(dio_cache.pool[DIO_MAIN].slot[size_t(i)]);
    return DBE_OK;
}

// Writes the task's changed pages to their files in (file, page) order, so
// that put_run writes each run of neighbours in one call.
// The task's changed pages of the dirty list in (file, page) order; the
// log positions of the others' clean pages and of these are dropped.
static std::vector<int> &changed_in_file_order(bool drop_log_pos) {
    dio_pool &p = dio_cache.pool[DIO_MAIN];
    static std::vector<int> order;
    order.clear();
    for (int d : dio_cache.dirty) {
        dio_slot &s = p.slot[size_t(d)];
        if (p.desc[size_t(d)].file < 0) continue;
        if (!s.changed) {
            s.log_pos = 0;
        } else if (p.desc[size_t(d)].owner == me()) {
            if (drop_log_pos) s.log_pos = 0;
            order.push_back(d);
        }
    }
    std::sort(order.begin(), order.end(), [&p](int a, int b) {
        const dio_page &x = p.desc[size_t(a)], &y = p.desc[size_t(b)];
        return x.file != y.file ? x.file < y.file : x.page < y.page;
    });
    return order;
}

static int32_t flush_in_file_order() {
    dio_pool &p = dio_cache.pool[DIO_MAIN];
    std::vector<int> &order = changed_in_file_order(true);
    struct compact_at_end {
        ~compact_at_end() { compact_dirty(); }
    } compact;
    for (int d : order) {
        dio_slot &s = p.slot[size_t(d)];
        const dio_page &e = p.desc[size_t(d)];
        if (!s.changed) continue;  // written with the run before it
        int n = 0;
        if (int32_t st = put_run(d, &n)) return st;
        set_written(e.file);
        --dio_cache.busy;
        s.pins = 0;
        s.changed = false;
        if (dio_cache.hooks)
            for (int k = 0; k <= n; ++k) dbe_log.page_written(e.file, e.page + k);
    }
    forget_last();
    return dio_write_headers();
}

int32_t dio_flush() {
    if (!dio_cache.exists) return DBE_OK;
    dbe_task &t = cur();
    dio_pool &p = dio_cache.pool[DIO_MAIN];
    bool logged = t.in_transaction() && (t.options & DBE_OPT_LOGGING) && !dbe_state.commit_writing;
    if (!logged) return flush_in_file_order();
    dio_hold_log_writes();
    // In file order: each file's log map pages are needed once.
    std::vector<int> &order = changed_in_file_order(false);
    struct compact_at_end {
        ~compact_at_end() { compact_dirty(); }
    } compact;
    for (int d : order) {
        dio_slot &s = p.slot[size_t(d)];
        const dio_page &e = p.desc[size_t(d)];
        bool beyond = false;
        if (int32_t st = dbe_log.spill_page(d, &beyond)) {
            dio_write_held_log();
            return st;
        }
        if (beyond) {
            set_written(e.file);
            s.changed = false;
            s.pins = 0;
            --dio_cache.busy;
        }
    }
    if (int32_t st = dio_write_held_log()) return st;
    forget_last();
    return dio_write_headers();
}

bool dio_file_readable(int file) {
    if (file < 0 || file >= dbe_file_count()) return false;
    return !shared() || lock_of(file).lock_level || lock_of(file).excl_count || is_static(file);
}

int32_t dio_discard_pages(int file) {
    // A client's record cache follows the pages.
    if (const dbe_task &ct = cur(); ct.observer) ct.observer(ct.observer_arg, DBE_REC_DROPPED, file, 0, 0, nullptr);
    forget_last();
    forget_ahead();
    if (!cur().key_paths.empty()) ++cur().key_epoch;  // pages read again may differ
    if (file >= dbe_file_count()) return dbe_error(DBE_E_SYSTEM, 15, "file %d", file);
    if (!dio_cache.exists) return DBE_OK;
    dbe_task &t = cur();
    auto keeps = [&](int f) { return shared() && (is_static(f) || lock_of(f).lock_level != 0); };
    if (file >= 0 && keeps(file)) return DBE_OK;
    dio_pool &p = dio_cache.pool[DIO_MAIN];
    for (int d = dio_cache.inuse_head, nx; d >= 0; d = nx) {
        nx = p.desc[size_t(d)].next;
        dio_page &e = p.desc[size_t(d)];
        if (e.owner != me() || e.file < 0) continue;
        if (file >= 0 ? e.file != file : keeps(e.file)) continue;
        dio_slot &s = p.slot[size_t(d)];
        s.log_pos = 0;
        if (s.changed || s.pins) --dio_cache.busy;
        s.changed = false;
        s.pins = 0;
        s.referenced = false;
        if (!hash_remove(p, d)) return dbe_error(DBE_E_SYSTEM, 46);
        free_desc(e);
        inuse_remove(d);
    }
    int lo = file >= 0 ? file : 0, hi = file >= 0 ? file + 1 : dbe_file_count();
    for (int f = lo; f < hi; ++f) {
        if (size_t(f) < t.headers.size()) {
            t.headers[size_t(f)].next_slot = 0;
            t.headers[size_t(f)].changed = false;
        }
        if (t.files[size_t(f)].status == 'o') t.files[size_t(f)].flags &= ~DBE_FILE_WRITTEN;
    }
    return DBE_OK;
}

int32_t dio_discard_file(int file) { return dio_discard_pages(file); }
int32_t dio_discard_task_pages() { return dio_discard_pages(-1); }

void dio_drop_task_pages() {
    if (!dio_cache.exists) return;
    dio_pool &p = dio_cache.pool[DIO_LOG];
    for (size_t i = 0; i < p.desc.size(); ++i) {
        dio_page &e = p.desc[i];
        if (e.owner != me() || e.file < 0) continue;
        if (!hash_remove(p, int(i))) { dbe_error(DBE_E_SYSTEM, 45); return; }
        free_desc(e);
        // The buffer stays with the slot for its next page.
        dio_slot &sl = p.slot[i];
        sl.referenced = sl.changed = false;
        sl.pins = 0;
        sl.log_pos = 0;
    }
}

void dio_check_file_counter(int file, uint32_t stamp, uint32_t value) {
    auto &c = cur().file_counters;
    if (file < 0 || size_t(file) >= c.size()) return;
    if (c[size_t(file)] < stamp) dio_discard_file(file);
    c[size_t(file)] = value;
}

void dio_set_file_counter(int file, uint32_t value) {
    auto &c = cur().file_counters;
    if (file >= 0 && size_t(file) < c.size()) c[size_t(file)] = value;
}

void dio_drop_file_counters(int db) {
    dbe_task &t = cur();
    if (db < 0 || size_t(db) >= t.dbs.size()) { t.file_counters.clear(); return; }
    const dbe_db_entry &e = t.dbs[size_t(db)];
    size_t lo = size_t(e.first[DBT_FILE]), n = size_t(e.count[DBT_FILE]);
    if (lo + n <= t.file_counters.size())
        t.file_counters.erase(t.file_counters.begin() + long(lo), t.file_counters.begin() + long(lo + n));
}

int dbe_open_file(const std::string &path, int flags) {
    if (cur().options & DBE_OPT_READ_ONLY) flags &= ~DBE_FIO_WRITE;
    int fd = dbe_fio_open(path.c_str(), flags);
    if (fd < 0 && (flags & DBE_FIO_CREATE)) fd = dbe_fio_open(path.c_str(), flags);
    return fd;
}

void dio_note_written(dbe_file_row &row, int64_t off, int64_t n) {
    if (row.end_pages < 0 || row.page_size <= 0) return;
    const int64_t end = (off + n + row.page_size - 1) / row.page_size;
    if (end > row.end_pages) row.end_pages = end;
}

void dio_forget_file_ends() {
    for (dbe_file_row &row : cur().files) row.end_pages = -1;
}

int32_t dio_open_file(int file) {
    if (file < 0 || file > dbe_file_count() || cur().files.empty())
        return dbe_error(DBE_E_SYSTEM, 7, "file %d", file);
    dbe_task &t = cur();
    dbe_file_row &row = t.files[size_t(file)];
    if (row.status == 'o') return DBE_OK;
    while (t.open_files >= t.max_files)
        if (!dio_close_one_file()) break;  // nothing closable: open anyway
    int fd;
    while ((fd = dbe_open_file(row.name, DBE_FIO_READ | DBE_FIO_WRITE)) < 0) {
        int e = errno;
        if (!dio_close_one_file())
            return dbe_error(DBE_E_OPEN_FILE, 8, "%s: %s", row.name.c_str(), dbe_sys_text(e));
    }
    if (file < dbe_file_count() && !dbe_file_gate_passes(fd, true))
        return dbe_error(DBE_E_OPEN_FILE, 8, "%s: %s", row.name.c_str(), std::strerror(EACCES));
    if (size_t(fd) >= t.fd_table.size()) {
        t.fd_table.resize(size_t(fd) + 5);
        t.fd_high = fd + 4;
    }
    t.fd_table[size_t(fd)] = {file, 1};
    drop_view(fd);
    row.desc = fd;
    row.status = 'o';
    row.end_pages = -1;
    ++t.open_files;
    return DBE_OK;
}

int dio_close_one_file() {
    dbe_task &t = cur();
    size_t n = t.fd_table.size();
    if (n == 0) return 0;
    size_t i = size_t(t.rr_cursor) % n;
    for (size_t step = 0; step < 2 * n; ++step, i = (i + 1) % n) {
        dbe_fd_entry &e = t.fd_table[i];
        if (e.file >= 0 && !e.recent) {
            dio_close(e.file);
            t.rr_cursor = int32_t((i + 1) % n);
            return 1;
        }
        e.recent = 0;
    }
    return 0;
}

int32_t dio_close(int file) {
    dbe_task &t = cur();
    if (file < 0 || size_t(file) >= t.files.size()) return DBE_OK;
    dbe_file_row &row = t.files[size_t(file)];
    if (row.status != 'o') return DBE_OK;
    int fd = row.desc;
    row.desc = -1;
    row.status = 'c';
    row.end_pages = -1;
    --t.open_files;
    drop_view(fd);
    if (fd >= 0 && size_t(fd) < t.fd_table.size()) t.fd_table[size_t(fd)] = {};
    int32_t saved = db_status;
    int32_t result = DBE_OK;
    if (row.flags & DBE_FILE_WRITTEN) {
        row.flags &= ~DBE_FILE_WRITTEN;
        result = dbe_sync_if_forced(file, fd);
        db_status = saved;
    }
    if (dbe_fio_close(fd) != 0) {
        int e = errno;
        dbe_write_text(dbe_stream::err,
                       dbe_format("dio_close() of %s failed: %d\n", row.name.c_str(), e));
        result = dbe_error(DBE_E_WRITE, 9);
        db_status = saved;
    }
    if (result != DBE_OK && db_status == 0) db_status = result;
    return result;
}

int32_t dio_close_all(dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    dbe_task &t = cur();
    if (t.open_state == 0) return DBE_OK;
    int32_t first = DBE_OK;
    auto keep = [&](int32_t st) {
        if (first == DBE_OK) first = st;
    };
    for (int f = 0; f < dbe_file_count() && size_t(f) < t.files.size(); ++f) keep(dio_close(f));
    keep(o_close_file());
    keep(taf_file_close());  // reopened by its next use
    return first;
}

void dio_rebuild_fd_table() {
    dbe_task &t = cur();
    std::vector<dbe_fd_entry> table(size_t(t.fd_high) + 1);
    for (size_t f = 0; f < t.files.size(); ++f) {
        int fd = t.files[f].status == 'o' ? t.files[f].desc : -1;
        if (fd < 0) continue;
        if (size_t(fd) >= table.size()) table.resize(size_t(fd) + 5);
        table[size_t(fd)] = {int32_t(f), 0};
    }
    t.fd_high = int32_t(table.size()) - 1;
    t.fd_table = std::move(table);
    t.rr_cursor = 0;
}

int32_t dbe_sync_if_forced(int, int fd) {
    if (!(cur().options & DBE_OPT_SYNC_WRITES)) return DBE_OK;
    if (dbe_fio_sync(fd) != 0) return dbe_error(DBE_E_WRITE, 383, "%s", dbe_sys_text(errno));
    return DBE_OK;
}

int32_t sync_file(int fd) {
    if (dbe_fio_sync(fd) != 0) return dbe_error(DBE_E_WRITE, 384, "%s", dbe_sys_text(errno));
    return DBE_OK;
}

int32_t dbe_block_size(int, int32_t *size) {
    *size = BLOCK;
    return DBE_OK;
}

void d_get_stats(int64_t *lookups, int64_t *repeats, int64_t *faults) {
    if (lookups) *lookups = dio_cache.lookups;
    if (repeats) *repeats = dio_cache.repeats;
    if (faults) *faults = dio_cache.faults;
}

void d_reset_stats() { dio_cache.lookups = dio_cache.repeats = dio_cache.faults = 0; }

int32_t d_set_fault_hook(dio_fault_hook hook, void *arg) {
    dio_cache.hook = hook;
    dio_cache.hook_arg = arg;
    return DBE_OK;
}

void dio_set_hooks(bool on) { dio_cache.hooks = on; }
