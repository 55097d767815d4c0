// The transaction journal ("kestrel.tjf") and its control file
// ("kestrel.tcf"): journalling of changes, commit and abort entries,
// checkpoints and the roll-forward of committed transactions.
//
// A change within one page (the page layer's hook) is journalled once a
// commit: the transaction holds, per page it changed, the bytes its changes
// last wrote and the ranges they covered (overlapping and touching ranges
// joined), and journals each range as one change entry before its FILES
// entry; past 4 MiB of held pages (tjf_held_limit) the held pages are
// journalled first, and so are they before a change that tjf_log_bytes
// journals directly.  Each byte a transaction changed is in its entries
// with the value it last got, as with an entry a change, so a roll-forward
// writes the same bytes; an abort forgets the held pages.
//
// A task's entries collect in its buffer, which doubles up to 1 MiB rather
// than flush, so a commit's entries up to that size reach the journal in one
// write under the header lock, followed by the header and one fdatasync; a
// larger transaction's entries go out 1 MiB at a time, each piece's writing
// to disk started at once (no sync: its commit's fdatasync still forces
// the journal), so little is left for the commit to wait for.  The
// journal grows 1 MiB at a time by writing zeros ahead of its length (the
// control file a block at a time), so its size stays a multiple of the
// block size, the bytes past the length are zeros and a forced commit
// mostly rewrites blocks the file already has; entries that reach past the
// zeros extend the file themselves and only the bytes after them are
// zeroed.  The checkpoint limit is watched on the length rounded up to
// whole blocks.  Entries that do not fit on the disk leave the journal as it
// was (its size, the zeros past its length) and fail the call that wrote
// them with -900: before a commit's point of no return for the pieces a
// large transaction sends early, after it for the commit's own entries
// (whose failure ends the process, as any failure there does).
//
// Journal and control file are shared by every database of the host's activity
// directory.  A control entry's position is its slot, so entries are only
// appended; a database delete releases its files' entries in place
// (tjf_release_files: the files forced to disk first, then the entry's
// checksum and first name byte rewritten to an empty name under the header
// lock).  A checkpoint only reads and forces files: it forces every listed
// file of every database, opened read-only without following a link, passes
// released entries and files that are gone by, and fails on anything else it
// cannot open or force.  A roll-forward applies every committed transaction of
// the journal, whichever database it changed: before the first write it checks
// every listed file; one of the task's own databases is taken as before,
// another database's file must pass the checkpoint's checks and lie in a
// directory holding a dictionary whose file table names it and the database
// marker when one is set (the record layer sets its schema version file,
// tjf_set_database_marker); it is then opened for writing without following a
// link.  Only released entries are passed by.  A file that a committed
// transaction changes and that is absent, or whose directory is (the database
// removed without the API, a directory renamed away, a disk not mounted yet:
// the opener cannot tell which), stops the roll-forward before anything is
// written, with a message naming the file; the journal and the control file
// keep every transaction, which apply once the file is back (the choice
// made: refuse, rather than apply the others and keep that database's
// transactions, so no transaction is ever half applied).  Anything else stops
// it with nothing written too.  It opens, before the first write, every file
// of its own databases that a transaction changes (a missing one fails: it
// may only show up later).  Every file it wrote ends on a whole page of its
// own size (the task's row, else the dictionary that names it): the rest of
// a last page its changes began is zeros, as a writer's page holds there.
//
// Speed of the journal.  The journal grows 1 MiB at a time by writing zeros
// ahead (best effort: on a full disk they give back what they took and the
// entries take the space left; one call per 4 MiB; its forced commits then
// change no file metadata; its size is asked for without the times, which
// would make the next write's time stamp one the fdatasync must write), and
// a task's journal buffer doubles up to 1 MiB instead of flushing, larger
// transactions' entries reaching the disk while the transaction goes on.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/db/engine/dbe_config.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_task.h"

inline constexpr uint32_t TJF_MAGIC = 0xC0C01EAF, TCF_MAGIC = 0xC0C01EAC;
inline constexpr int TJF_HEADER = 28, TCF_HEADER = 12, TJF_ENTRY_HEADER = 12;
inline constexpr int TJF_MAX_FILES = 20;

enum : int16_t {
    TJF_START = 1,
    TJF_ENTRY_CHANGE = 2,
    TJF_ENTRY_FILES = 3,
    TJF_ENTRY_COMMIT = 4,
    TJF_ENTRY_ABORT = 5,
};

inline constexpr int32_t DBE_E_JOURNAL = -925;

int32_t d_set_tjf_limit(int64_t bytes, dbe_task **task);
int32_t tjf_check_limit(int64_t bytes);

int32_t tjf_files_open();
int32_t tjf_files_close();
int32_t tjf_begin();
int32_t tjf_start_transaction();
int32_t tjf_log_bytes(int file, int64_t offset, const uint8_t *bytes, int len, int kind);
int32_t tjf_write_files();
int32_t tjf_commit();
int32_t tjf_abort();
// 0 committed, 2 not committed.
int32_t tjf_was_committed(int32_t id);
// Forces every file of the control file to disk and truncates both files.
// Released entries and files that are gone are passed by; a file that
// cannot be opened or forced for another reason fails the checkpoint.
int32_t tjf_checkpoint();
int32_t tjf_roll_forward();
// The file that a database directory of the host holds beside its
// dictionary (the record layer's schema version file); the roll-forward
// writes another database's file only in a directory that holds it.  Set
// before the first open; empty (the default): only the dictionary is asked.
void tjf_set_database_marker(const char *name);
int32_t Tjf_truncate(bool rename_old, int32_t next_id);
// The name an old file is kept under ("%s.%x", then "%s.%x.%d"); empty when
// all are taken.
std::string tjf_rename_old(const std::string &path);

// Before the files of a database go (paths: their whole names): forces
// each to disk, then releases the control-file entries of the journal
// files in dir that name one of them (by name, or the same file), under
// the header lock.  A released entry keeps its place (slots are
// positions), so the journal's other entries stay as they are; checkpoints
// and roll-forwards pass it by.  0 also when dir holds no control file;
// else the engine's status after its report.
int32_t tjf_release_files(const std::string &dir, const std::vector<std::string> &paths);

// The journal transaction id of the task's transaction, 0 when none.
int32_t tjf_transaction_id();

// Journalling is on for the current task (option 0x100, a transaction open).
bool tjf_journalling();

// Entry checksums: the body sum and the header sum.
uint16_t tjf_body_checksum(const uint8_t *body, size_t n);
uint16_t tjf_header_checksum(int32_t id, int16_t type, uint16_t body_sum, uint16_t length);
uint16_t tcf_checksum(const char *name);
// Puts id, length, type and both checksums into the entry's header; the body
// must be in place.
void tjf_seal_entry(uint8_t *e, int32_t id, int16_t type, uint16_t len);

// A change entry as read back.
struct tjf_change_fields {
    int64_t offset;
    int16_t file, kind;
    const uint8_t *bytes;
    size_t n;
};

// Change entries (type 2) of an address layout L.  The offset word is
// L::tjf_offset_bytes wide and read back with its sign.
template <class L> struct tjf_change_layout {
    static constexpr int header = L::tjf_change_bytes;
    static constexpr int max_bytes = 65535 - header;
    static constexpr size_t length(int n) { return size_t(header + n); }
    // Room the entry takes in the journal: its length made even.
    static constexpr size_t room(int n) { return (length(n) + 1) & ~size_t(1); }
    static constexpr bool offset_fits(int64_t off) {
        return off >= 0 && off <= (L::tjf_offset_bytes == 8 ? INT64_MAX : int64_t(INT32_MAX));
    }
    // Fills an entry of room(n) bytes whose first header bytes and padding
    // are zero.
    static void put(uint8_t *e, int32_t id, int64_t off, int file, int kind, const uint8_t *bytes,
                    int n) {
        if constexpr (L::tjf_offset_bytes == 8) le_put64(e + L::tjf_offset_at, uint64_t(off));
        else le_put32(e + L::tjf_offset_at, uint32_t(off));
        le_put16(e + L::tjf_file_at, uint16_t(file));
        le_put16(e + L::tjf_kind_at, uint16_t(kind));
        if (n > 0) std::memcpy(e + header, bytes, size_t(n));
        tjf_seal_entry(e, id, TJF_ENTRY_CHANGE, uint16_t(length(n)));
    }
    // From the entry's body (the bytes after its 12-byte header); false when
    // the body is too short for a change.
    static bool get(const uint8_t *body, size_t body_n, tjf_change_fields *c) {
        constexpr int b = TJF_ENTRY_HEADER;
        if (body_n < size_t(header - b)) return false;
        if constexpr (L::tjf_offset_bytes == 8) c->offset = int64_t(le_get64(body + L::tjf_offset_at - b));
        else c->offset = int32_t(le_get32(body + L::tjf_offset_at - b));
        c->file = le_get_i16(body + L::tjf_file_at - b);
        c->kind = le_get_i16(body + L::tjf_kind_at - b);
        c->bytes = body + header - b;
        c->n = body_n - size_t(header - b);
        return true;
    }
};
using tjf_change = tjf_change_layout<dbe_lay>;

#ifdef ORVO_DBE_FAILPOINTS
// Test builds: the bytes of changed pages a transaction holds before it
// journals them (4 MiB).
extern size_t tjf_held_limit;
#endif

// Installs the journal's change hook into the page layer.
void tjf_install();
