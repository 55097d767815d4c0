// The record writer of the dump: the pass files, the string dump file and
// the string cache of one dump.  A record is built in memory from its
// fields and written with one formatted write to the pass file of its kind
// at db__dump_rec_end, so a record refused half way leaves no partial line.
//
// Strings: the first string stored is "" (offset 1), which every empty
// string then names; a null string is 0.  Shared strings (every string
// field, oid string, SID and value) are looked up in a cache of 4093
// buckets and 0x80000 bytes keyed by the text (db__misc_hash); a text the
// cache has forgotten is stored again.  Raw strings and escaped bytes are
// stored anew every time.
//
// Failures print their message and raise the reported-error status
// (db__err_abort_call), which the exported dump call turns into result 1: a
// failed write (basic types message 21 naming the bare file name), a value
// the format cannot carry (libdb message 24 and a line naming the kind).
//
// A forgotten string stored again keeps offsets valid but not unique.  A
// value the format cannot carry is a time32 outside int32 or an unknown
// value kind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "include/credutl_sid.h"
#include "include/tbs_uuid.h"
#include "lib/db/core/db__cache.h"
#include "lib/db/dump/db__dump_fmt.h"
#include "lib/db/dump/db__strfile.h"
#include "lib/db/api/db_handle.h"

// A C++ object (it holds a std::string): construct it with new or as a
// member, never with a zeroing allocation.
struct db__dump_out_t {
    int32_t format = 0;
    int32_t schema = 0;
    FILE *pass[3] = {nullptr, nullptr, nullptr};  // pass 3 only from format 39
    strfile_t *strings = nullptr;
    uint64_t empty_offset = 0;        // of "", 0 until stored
    db__cache_t *str_cache = nullptr; // made at the first shared string
    dump_rec_kind kind = 0;           // of the record being built, 0 between records
    std::string line;                 // the record being built
    uint64_t records = 0;             // records written
};

// Creates the pass files of format (two, or three from format 39) and the
// string dump file in directory dir, each O_CREAT|O_TRUNC|O_NOFOLLOW with
// mode 0600.  1; or 0 after basic types message 18 with the full path, all
// that was made closed again.
int32_t db__dump_out_open(db__dump_out_t *out, const char *dir, int32_t format, int32_t schema);
// Frees the cache, closes the pass files (a failure prints basic types
// message 19 with the bare name; closing goes on) and the string file.
// Idempotent; raises nothing.
void db__dump_out_close(db__dump_out_t *out);

// The header record [ 1 format schema ] to pass 1.
void db__dump_out_header(db__dump_out_t *out);
// The end record [ 2 ] to every pass file the dump has, in order.
void db__dump_out_end(db__dump_out_t *out);

// Starts a record of kind in the line buffer.  A kind with no pass file
// (never written) is an internal error.
void db__dump_rec_begin(db__dump_out_t *out, dump_rec_kind kind);
// " ]\n" and one write to the kind's file.
void db__dump_rec_end(db__dump_out_t *out);

// Field encodings, in the order the record's table gives.
void db__dump_put_word(db__dump_out_t *out, uint32_t word);
void db__dump_put_int(db__dump_out_t *out, int32_t word);  // two's complement
// Outside int32: libdb message 24 naming the kind, and the raise.
void db__dump_put_time32(db__dump_out_t *out, int64_t seconds);
void db__dump_put_timeval(db__dump_out_t *out, uint32_t seconds, uint32_t microseconds);
void db__dump_put_wide(db__dump_out_t *out, uint64_t wide);
void db__dump_put_str(db__dump_out_t *out, const char *text);      // shared; null is 0
void db__dump_put_raw_str(db__dump_out_t *out, const char *text);  // never shared
// The count, then the escaped text stored raw ("" for no bytes).
void db__dump_put_bytes(db__dump_out_t *out, const void *bytes, uint32_t length);
void db__dump_put_oid(db__dump_out_t *out, const tbs_oid_t *oid);  // null pointer: the null oid
void db__dump_put_oid_str(db__dump_out_t *out, const tbs_oid_t *oid);
void db__dump_put_uuid_str(db__dump_out_t *out, const tbs_uuid_t *uuid);
// The SID's raw text, shared; 0 for a null SID or one with no text form.
void db__dump_put_sid(db__dump_out_t *out, const credutl_sid_t *sid);
// The value's text, shared; a null value is 0.  An unknown vtype is
// libdb message 24 and the raise.
void db__dump_put_value(db__dump_out_t *out, int32_t vtype, const db__dump_value_t *value);

// The writer's string store, for callers that need an offset outside a
// field: the offset of text (0 for null, the "" entry for empty), shared
// through the cache when share is non-zero.  Raises on a failed write.
uint64_t db__dump_store_str(db__dump_out_t *out, const char *text, int32_t share);

// A value the format cannot carry in a record of kind: libdb message 24
// with the dump's source name and line, a line naming the kind and what,
// then the raise.
[[noreturn]] void db__dump_cannot_carry(db__dump_out_t *out, int line, const char *what);
