// The record reader of a pass file: a hand-written line tokenizer.  Each
// line is one record, so record number N is line N of its file; LF and
// CRLF both end a line.  A record is "[" , its kind in hex, its fields and
// "]", separated by blanks; a blank line, a line without "[ kind" or
// without the closing "]" (a record split over lines) is a decode error.
// Field getters read the next field of the current record and never read
// past its "]"; each is false when the field is missing or does not parse
// (every number is overflow checked), which the loader reports as a decode
// error naming the record number.
//
// It reads through a 64 KiB stream buffer into a line buffer kept until the
// file closes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "include/tbs_uuid.h"
#include "lib/db/dump/db__dump_fmt.h"

// A C++ object, like db__dump_out_t.
struct db__dump_in_t {
    FILE *stream = nullptr;
    int64_t record_no = 0;     // line number of the current record
    dump_rec_kind kind = 0;    // of the current record
    std::string line;          // the current line without its end
    size_t pos = 0;            // next field of the line
    size_t end = 0;            // where the closing "]" starts
    char *read_buf = nullptr;  // getline's buffer, kept until close
    size_t read_cap = 0;
};

// Opens the pass file at path for reading.  1, or 0 with errno set.
int32_t db__dump_in_open(db__dump_in_t *in, const char *path);
// Closes the file (when open) and frees the line buffer.
void db__dump_in_close(db__dump_in_t *in);
// Frees the line buffer only (for a caller that closes the file itself).
void db__dump_in_free_buffer(db__dump_in_t *in);

// Reads the next line as a record: 1 with the kind set, 0 at the end of
// the file (no more lines), -1 when the line is no record (a decode
// error of record record_no), -2 on a read error (errno set).
int32_t db__dump_in_next(db__dump_in_t *in, dump_rec_kind *kind);

// The next field as a raw token (the view lives until the next record).
bool db__dump_get_token(db__dump_in_t *in, std::string_view *token);
bool db__dump_get_word(db__dump_in_t *in, uint32_t *word);
// A word taken as a two's complement int32.
bool db__dump_get_int(db__dump_in_t *in, int32_t *word);
// A time32 field: the word sign-extended.
bool db__dump_get_time32(db__dump_in_t *in, int64_t *seconds);
// A timeval field: seconds, then microseconds.
bool db__dump_get_timeval(db__dump_in_t *in, uint32_t *seconds, uint32_t *microseconds);
bool db__dump_get_wide(db__dump_in_t *in, uint64_t *wide);
bool db__dump_get_oid(db__dump_in_t *in, tbs_oid_t *oid);
bool db__dump_get_uuid(db__dump_in_t *in, tbs_uuid_t *uuid);
// true when the current record has no fields left.
bool db__dump_at_end(const db__dump_in_t *in);
