// The engine's file layer: every descriptor call of the engine goes through
// here, so the engine can move onto the platform layer's calls in one place.
// Failures return -1 with errno set (the host's errno).
#pragma once

#include <cstddef>
#include <cstdint>

enum : int {
    DBE_FIO_READ = 0x1,
    DBE_FIO_WRITE = 0x2,
    DBE_FIO_CREATE = 0x4,
    DBE_FIO_TRUNC = 0x8,
    DBE_FIO_NOFOLLOW = 0x10,  // a link at the path's end is not followed
};

int dbe_fio_open(const char *path, int flags);  // permission 0600
int dbe_fio_close(int fd);
int64_t dbe_fio_seek(int fd, int64_t offset);   // from the start
// One read or write call; the count of bytes moved, or -1.
long dbe_fio_read(int fd, void *buf, size_t n);
long dbe_fio_write(int fd, const void *buf, size_t n);
// The same at an offset from the start, leaving the file position alone.
long dbe_fio_pread(int fd, void *buf, size_t n, int64_t offset);
long dbe_fio_pwrite(int fd, const void *buf, size_t n, int64_t offset);
// Buffers bufs[0..count) written one after the other from offset, in one
// call (count at most DBE_FIO_MAX_PIECES): the count of bytes moved, or -1.
inline constexpr int DBE_FIO_MAX_PIECES = 64;
struct dbe_fio_piece {
    const void *buf;
    size_t n;
};
long dbe_fio_pwritev(int fd, const dbe_fio_piece *bufs, int count, int64_t offset);
int dbe_fio_sync(int fd);
// Starts writing [offset, offset + n) of the file to disk without waiting
// (no durability: a later sync still forces it).
void dbe_fio_start_writeback(int fd, int64_t offset, size_t n);
// Forces the file's data (and what reading it back needs) to disk.
int dbe_fio_datasync(int fd);
// Grows the file from size from to size to (to > from) by writing zeros,
// in one call for each 4 MiB.
int dbe_fio_extend(int fd, int64_t from, int64_t to);
// Sets the file's size (a file made longer reads as zeros past its old end).
int dbe_fio_truncate(int fd, int64_t size);
int64_t dbe_fio_size(int fd);
int dbe_fio_exists(const char *path);           // 0 when it exists, else -1
// An exclusive byte-range lock owned by the descriptor (not the process),
// taken without waiting: 0, or -1 with errno (EAGAIN when held elsewhere).
int dbe_fio_lock(int fd, int64_t offset, int64_t length);
int dbe_fio_unlock(int fd, int64_t offset, int64_t length);

// A read-only view of a file: a shared mapping of the whole pages it held
// when the view was made, so that a page is copied out of the system's
// cache without a system call (the same bytes pread gives: the mapping
// shows every process's writes).  A view grows only when asked.  A copy
// from a page the file no longer holds faults (the file shrank under the
// view, or the disk could not read the page); a copy also reads the byte
// that starts the system page after its range, which a file cut inside the
// range no longer holds either, so a copy never answers the zeros a cut page
// shows through the mapping.  The fault is caught by a SIGBUS handler,
// installed with the first view, that hands every other fault to the
// handler that was there before, and that the crash handler (nt_gendump.h)
// offers a fault before its report when it was installed later; either way
// the copy goes on with the signal mask it had, answers false, and the
// caller reads the bytes with pread, which reports what the system says.
// While a read fault is set (tests), every copy answers false.
struct dbe_fio_view {
    const uint8_t *base = nullptr;
    size_t len = 0;
};
// Maps the whole units of `unit` bytes the file holds now, or widens the
// view to them (the pages mapped stay mapped); false, the view as it was,
// when the file holds no more than the view or the system refuses.
bool dbe_fio_view_fit(int fd, int32_t unit, dbe_fio_view &v);
void dbe_fio_view_close(dbe_fio_view &v);
// The view holds [off, off + n) and the byte after it that a copy reads.
bool dbe_fio_view_holds(const dbe_fio_view &v, int64_t off, size_t n);
// Copies [off, off + n) of the view into out; false when the view does not
// hold it (dbe_fio_view_holds) or the copy faulted.
bool dbe_fio_view_copy(const dbe_fio_view &v, int64_t off, void *out, size_t n);
// Gives the system back the pages of the view that copies brought in (they
// stay in the system's cache and count no more in the process's memory); a
// later copy faults them in again.
void dbe_fio_view_release(const dbe_fio_view &v);

// An observer of writes and forced writes (tests trace the order of I/O).
enum class dbe_fio_op { write, sync };
using dbe_fio_observer = void (*)(dbe_fio_op op, int fd, int64_t offset, size_t n);
void dbe_fio_set_observer(dbe_fio_observer fn);
// Tests only: a positioned read for which fn answers true fails with EIO
// (nullptr removes it).
using dbe_fio_read_fault = bool (*)(int fd, int64_t offset, size_t n);
void dbe_fio_set_read_fault(dbe_fio_read_fault fn);

// Seconds since 1970; a test may install its own clock (nullptr restores).
using dbe_clock_fn = int64_t (*)();
int64_t dbe_time_now();
void dbe_set_clock(dbe_clock_fn fn);

// A random (version 4) UUID's first three fields.
void dbe_new_uuid(uint32_t *time_low, uint16_t *time_mid, uint16_t *time_hi);
