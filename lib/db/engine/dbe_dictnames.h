// The names of a dictionary's record types, fields and sets, read from the
// name section that follows its binary tables (single-user builds only).
//
// The section holds one line per record type, per field and per set, in
// table order; it is read in blocks of 128 bytes.  A line gives at most 47
// characters (the rest of a longer one starts the next line), a newline or a
// byte 0xFF ends it, carriage returns are dropped, and once the file ends
// every remaining name is empty.  Each array has one entry per table row (no
// array for an empty table) and each name its own allocation (malloc); all
// belong to the caller.
#pragma once

#include <cstdint>

#include "lib/db/engine/dbe_config.h"

struct dict_names {
    char **record_names = nullptr;
    char **field_names = nullptr;
    char **set_names = nullptr;
};

#if ORVO_DBE_SINGLE_USER
// The names of the current database; dbn must name an open database.
// 0; -4 for another number or a dictionary that cannot be opened; -904 when
// memory runs out (nothing is then left allocated).  Errors are printed as
// "\n*** KESTRLDB database error %d - %s\n".
int32_t dict_read_names(dict_names *out, int dbn);
#endif
