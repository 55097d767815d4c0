// An engine database in the fuzz scratch directory for the engine's
// targets: its dictionary and the files the engine itself wrote (records
// with keys, optional keys, sets and deleted slots), put back before each
// input, with a clean engine state.
#pragma once

#include <string>

#include "fuzz/support/fuzz_support.h"

// Record types, sets and fields of the database "f".
enum : int32_t {
    FZ_REC_OBJ = 10001, FZ_REC_SUB = 10002, FZ_SET_OBJS = 20000, FZ_SET_SUBS = 20001,
    FZ_FLD_NAME = 1000, FZ_FLD_SIZE = 1001, FZ_FLD_TAG = 1002, FZ_FLD_WHEN = 1003, FZ_FLD_NK = 1005,
};
struct fz_obj { char name[16]; int32_t size; char tag[8]; int32_t when; int16_t code; char pad[6]; };
struct fz_sub { char tag[8]; int32_t n; char pad[14]; };

struct fuzz_db {
    std::string dir;                    // holds f.dbd, f.d01, f.k01
    fuzz_bytes dict, data, keys;        // as the engine wrote them
};
// Made at the first call.
const fuzz_db &fuzz_engine_db();
// Closes every file the engine holds and forgets its tasks and cache; the
// working directory is the database's again.
void fuzz_engine_reset();
// The files as the engine wrote them; the activity file, logs and journal
// removed.
void fuzz_engine_restore();
// Applies patches to the data and key files: each a file byte (0 data, 1
// key, 2 both headers), a 16-bit offset, a length byte and the bytes.
void fuzz_engine_patch(std::vector<uint8_t> &data_file, std::vector<uint8_t> &key_file, const uint8_t *in,
                       size_t size);
// Writes one file of the database directory.
void fuzz_engine_put(const std::string &name, const void *data, size_t size);
// Reads back whatever an open database holds: scans, key walks, set walks,
// all bounded in steps.
void fuzz_engine_walk();
// File names an input gives (dictionary rows, log headers, control
// entries) name files of the database directory only: separators become
// '_' in the first size bytes, up to the first NUL.
void fuzz_engine_confine(uint8_t *name, size_t size);
