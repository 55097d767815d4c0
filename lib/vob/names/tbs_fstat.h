// File-status conversions: the stored form (tbs_fstat_db_t), the full form
// that container creation takes (tbs_fstat_full_t) and the file servers'
// form (tbs_fstat_t, 32-bit size), and the stored form of a local file
// (lstat, 64-bit size).
//
// Stored words: kind (1 file, 2 directory, 5 symbolic link), mode
// (permission bits), two further words.  Stored times: modification,
// access, change, modification again.  The full form is the stored record
// with the type and mode first, a caller's word after them, then the
// stored record's remaining fields; converting to the full form and back
// keeps every stored field.  The servers' form: words kind, mode, the two
// further words, owner id, group id (Unix ids, -2 for any other SID),
// size, the stored word, three zero words; times: the first three stored.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "include/tbs_status.h"
#include "include/tbs_types.h"

struct tbs_fstat_full_t {
    uint32_t type;      // 1 file, 2 directory
    uint32_t mode;      // permission bits
    uint32_t third;     // the caller's word; 1 marks a temporary container's copy
    uint32_t words[2];  // the stored form's third and fourth words
    credutl_sid_t owner;
    credutl_sid_t group;
    uint64_t size;
    uint32_t word;
    tbs_timeval_t times[4];
};

tbs_status_t tbs_fstat_cvt_to_full(const tbs_fstat_db_t *db, tbs_fstat_full_t *full);
tbs_status_t tbs_fstat_cvt_from_full(const tbs_fstat_full_t *full, tbs_fstat_db_t *db);
// flag 1: a size above 2^32 - 1 fails (the EOVERFLOW status) and *out is
// left alone; flag 0: such a size becomes 0xffffffff.  Other flags: 1072.
tbs_status_t tbs_fstat_cvt_from_db(const tbs_fstat_db_t *db, int flag, tbs_fstat_t *out);
// The status of the file itself (lstat: a symbolic link is not followed),
// with its 64-bit size.  option is 0 or 1 (both read the same); another
// value gives EINVAL.  0, or nonzero with the errno in *err and *out
// zeroed.
int tbs_get_fstat_db(const char *path, int option, tbs_fstat_db_t *out, int *err);
// The stored form of a status the caller read (fstatat and the like).
void tbs_fstat_db_from_stat(const struct stat *st, tbs_fstat_db_t *out);
