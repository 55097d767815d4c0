// The database handle: one per open VOB database, taken first by every
// record-layer function.  The modules that use further fields add them here.
#pragma once

#include <cstdint>

#include "lib/db/engine/dbe_task.h"

inline constexpr uint32_t DB_HANDLE_MAGIC = 0xdbdbdbdbu;

struct db_handle_t {
    uint32_t magic = 0;
    char *client = nullptr;     // who uses the database ("" when not given)
    char *directory = nullptr;  // the database directory
    dbe_task *task = nullptr;
    int32_t schema = 0;         // 54, or 80 for any other schema
    // Set when a refused call left the open update transaction half done:
    // the transaction's end aborts it instead of committing.
    int32_t trans_failed = 0;
};
