// The string file "vob_db.str_file" of a database directory: the tails of
// strings longer than their records' inline part, at the offsets their
// STRING records name.  The file has no header; its free space is listed by
// STRING_FREE records {length, offset}.  The piece that runs to the largest
// 64-bit offset (length 0x7FFFFFFFFFFFFFFF at creation) stands for all space
// from the current end of the file on; the file is never truncated.
//
// A tail is placed at once, in the piece best fitting it.  Outside an update
// transaction it is written at once; inside one (h->trans_kind 2) it is
// held on the handle, tails that follow each other joined into one range,
// and db__str_file_flush writes every range (one write each) just before
// the transaction commits and makes them durable once: so every tail of a
// transaction is on disk before its commit is.  Reads and size checks see
// the held tails.  An abandoned transaction drops them
// (db__str_file_drop).  A deleted string's tail is only queued on the handle; db__str_file_really_free
// returns the queue to the free space (merging neighbours) just before the
// transaction commits, or drops it when the transaction is abandoned, since
// the rollback brings the strings back.  The free-space records change
// inside the engine transaction, so a rollback also returns the space that
// the transaction took; the bytes it wrote stay behind unreferenced.
//
// The file is write-through (h->str_dsync: every write durable when it
// returns, each asking for it with RWF_DSYNC, or the batch of a commit
// forced once) unless suppress_str_file_dsync (db_conf.h) is set; then
// db__str_file_fsync forces it before a commit of a force-write
// transaction.
//
// Placement: a tail goes to the front of the free piece of exactly its
// length, else of the shortest longer one (none: message 66); lengths add
// saturating at 0x7FFFFFFFFFFFFFFF, so a merge into the end piece still
// stands for all space from its offset.  Each queued tail merges with the
// pieces right after and before it at the end of the transaction; an
// overlap is a refusal.  Bytes of a rolled-back or killed transaction are
// garbage the next tail in that space overwrites.  The sync step forces a
// dirty file that is not write-through when the force-write option is on.
// A free piece with a negative field is a read failure (message 112); file
// failures print messages 111 to 115 with the directory and the system's
// text.
#pragma once

#include <cstdint>

#include "lib/db/core/db__build.h"

inline constexpr char DB__STR_FILE_NAME[] = "vob_db.str_file";
// Longest path of the string file.
inline constexpr int32_t DB__STR_FILE_PATH_MAX = 1023;
// The length of the piece at the end of the file.  Schema 53 has 32-bit
// offsets: its file spans 2^31 - 1 bytes, and a piece that would pass that
// end is cut to it before it gives space.
inline constexpr int64_t DB__STR_FREE_ALL = INT64_MAX;
template <class S>
inline constexpr int64_t db__str_free_all = S::addr_bytes == 4 ? INT32_MAX : INT64_MAX;

// One queued tail: newest first.
struct db__str_free_t {
    int64_t offset;
    int64_t length;  // 1 to 2^31 - 90
    db__str_free_t *next;
};

// Opens (creating it when create is non-zero; else it must exist) the
// string file of directory dir for reading and writing, write-through
// unless suppress_str_file_dsync is set (h->str_dsync).  Clears the dirty
// flag; returns 1.
// A path over 1023 characters is refused (internal error); an open failure
// prints message 114 and aborts the call.
template <class S>
int32_t db__str_file_open(db_handle_t *h, const char *dir, int32_t create);
DB__BUILDS(db__str_file_open);
// Closes the file when open (a failure only warns, message 115); the
// descriptor becomes -1.
template <class S>
void db__str_file_close(db_handle_t *h);
DB__BUILDS(db__str_file_close);
// When tails were written since the last sync under the force-write option
// and the file is not write-through: forces it to disk unless skip is set
// (a failure prints message 111 and aborts the call) and clears the dirty
// flag.
template <class S>
void db__str_file_fsync(db_handle_t *h, int32_t skip);
DB__BUILDS(db__str_file_fsync);
// Places length bytes (at least 1) in the best-fitting free piece, from its
// front, and returns their offset; in an update transaction the bytes are
// held until db__str_file_flush.  No piece long enough: message 66; a
// seek or write failure: message 113 or 111; each aborts the call.
template <class S>
int64_t db__str_file_save(db_handle_t *h, int64_t length, const void *bytes);
DB__BUILDS(db__str_file_save);
// Queues length bytes at offset for freeing at the end of the transaction;
// a length or offset out of range is refused.
template <class S>
void db__str_file_rm(db_handle_t *h, int64_t offset, int64_t length);
DB__BUILDS(db__str_file_rm);
// Empties the queue: with discard 0 each entry (newest first) first merges
// with the free pieces right after and right before it and goes back to
// the free space as one STRING_FREE record; with discard non-zero the
// entries are only dropped.  An entry overlapping a free piece is refused.
template <class S>
void db__str_file_really_free(db_handle_t *h, int32_t discard);
DB__BUILDS(db__str_file_really_free);
// Reads length bytes at offset into buffer.  A range outside the file is
// refused as damaged stored data; a seek failure prints message 113, a
// short read message 112, and both abort the call.
template <class S>
void db__str_file_get(db_handle_t *h, int64_t length, int64_t offset, void *buffer);
DB__BUILDS(db__str_file_get);

// Writes the tails held by an update transaction, one write per range,
// and with write-through makes them durable (one range: by its write; more:
// one fdatasync); the commit follows.  A failure prints message 111 and
// aborts the call with the transaction marked failed (its end rolls it
// back).
void db__str_file_flush(db_handle_t *h);
// Drops the held tails (a transaction abandoned; the handle closing).
void db__str_file_drop(db_handle_t *h);

// Whether the open file holds length bytes at offset (both non-negative);
// the check of a stored tail before anything is sized by it.
bool db__str_file_holds(db_handle_t *h, int64_t offset, int64_t length);
// As a read's check: an offset or length below 0 is stored damage (message
// 24); a file that does not hold the bytes (a truncated file) is a read
// failure (message 112, "the file ends before ...").  Both unwind.
void db__str_file_require_held(db_handle_t *h, int64_t offset, int64_t length, const char *src);
