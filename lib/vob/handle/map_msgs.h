// The "vob/map" message catalogue of the VOB handle layer: library
// "vob_lib", table 23, 98 messages addressed by 0-based index, and the
// reporting helpers every module of the handle layer prints through
// (errors, internal errors under "vob/map", traces at a level).
#pragma once

#include <cstdarg>

#include "include/tbs_status.h"
#include "lib/ks/imsg.h"

const imsg_msg_table_t *_map_vob_msg_table_adr();

// The index of each message the handle layer prints.
enum map_msg : int {
    MAP_NO_STG_PNAME = 0, MAP_NO_MOUNT_DIR = 1, MAP_VOB_NOT_FOUND = 2, MAP_NO_VOB_OID = 3,
    MAP_BAD_VOB_FILE = 4, MAP_NOT_A_VOB = 5, MAP_NESTING = 7, MAP_CLOSE_TROUBLE = 8,
    MAP_OPEN_TROUBLE = 9, MAP_DB_ERROR = 10, MAP_DB_NOT_FOUND = 11, MAP_DB_DEADLOCK = 12,
    MAP_DB_TIMEOUT = 13, MAP_DB_TOO_OLD = 14, MAP_DB_TOO_NEW = 15, MAP_DB_INCOMPLETE = 16,
    MAP_DB_NO_DBID = 17, MAP_DB_UNKNOWN = 18, MAP_INTENT_IN_TRANS = 19, MAP_TWO_AREAS = 20,
    MAP_FORCING_ABORT = 21, MAP_TRANS_ON = 22, MAP_CLOSE_IN_TRANS = 23, MAP_NO_TRANS = 24,
    MAP_NULL_HANDLE = 27, MAP_DB_RECOVER = 32, MAP_DB_LOCKED = 36, MAP_DB_COMM = 38,
    MAP_DB_CHECK_LOG = 39, MAP_ABORT_FAILED = 40, MAP_GEN_CHANGED = 41, MAP_OID_CHANGED = 42,
    MAP_BAD_HANDLE = 43, MAP_DB_INCOMPAT = 44, MAP_DB_NO_RECOVER = 45, MAP_NO_ITEM_NAME = 46,
    MAP_NO_REPLICA_ID = 47, MAP_TRANS_COUNT = 49, MAP_REPLICA_OWNER = 50, MAP_RGY_REPLICA = 52,
    MAP_RGY_TAG = 53, MAP_RGY_REGION = 54, MAP_NOT_MOUNTED = 55, MAP_POOL_ID_READ = 57,
    MAP_POOL_ID_SHORT = 58, MAP_POOL_ID_EOF = 59, MAP_POOL_ID_KIND = 60, MAP_POOL_ID_OID = 61,
    MAP_POOL_ID_REPLICA = 62, MAP_POOL_ID_VOB = 63, MAP_POOL_DIR = 64, MAP_COMMIT_FAILED = 65,
    MAP_DB_TOO_LONG = 66, MAP_NO_TAGGED_REPLICA = 67, MAP_DB_IN_USE = 69, MAP_NO_TAG = 70,
    MAP_RGY_REPLICA_NAMED = 74, MAP_RGY_FAMILY = 75, MAP_RGY_FAMILY_REPLICA = 76,
    MAP_RGY_FAMILY_LOCAL = 77, MAP_RGY_TAG_GLOBAL = 79, MAP_RGY_TAG_HOST = 80,
    MAP_RGY_TAG_MOUNT = 81, MAP_DB_EXISTS = 85, MAP_OPEN_CURSORS = 88, MAP_DB_NO_PERM = 92,
};

// The basic-types messages the handle layer prints.
enum map_tbs_msg : int {
    MAP_B_OPEN_FILE = 18, MAP_B_CLOSE_FILE = 19, MAP_B_READ_FILE = 20, MAP_B_WRITE_FILE = 21,
    MAP_B_ACCESS = 25, MAP_B_UNEXPECTED = 35, MAP_B_UNEXPECTED_AT = 36, MAP_B_BAD_ARGS = 38,
    MAP_B_NO_STORAGE = 39, MAP_B_OP_FAILED = 46, MAP_B_OPEN_DIR = 73,
};

// An error message (type 6) of the catalogue.
void map__error(int index, ...);
// A plain output line of the catalogue.
void map__output(int index, ...);
// A basic-types message printed as an error under "vob/map".
void map__tbs_error(int index, ...);
// A basic-types message printed as a warning under "vob/map".
void map__tbs_warning(int index, ...);
// An internal error of the catalogue (message index, source position).
template <class... A>
void map__int_error_at(const char *file, int line, int index, A... args) {
    tbs_log_int_error("vob/map", _map_vob_msg_table_adr(), index, file, line, nullptr, args...);
}
// An internal error of a basic-types message.
template <class... A>
void map__tbs_int_error_at(const char *file, int line, int index, A... args) {
    tbs_log_int_error("vob/map", _tbs_cmsg_tbs_msg_table_adr(), index, file, line, nullptr, args...);
}
// "vob/map" is traced at level.
int map__tracing(int level);
// A trace line (plain format) when "vob/map" is traced at level.
void map__trace(int level, const char *format, ...);

#define MAP_INT_ERROR(...) map__int_error_at(__FILE__, __LINE__, __VA_ARGS__)
#define MAP_TBS_INT_ERROR(...) map__tbs_int_error_at(__FILE__, __LINE__, __VA_ARGS__)
