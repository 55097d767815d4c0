// Database control: the schemas this library supports, the schema version
// file of a database directory, the engine task of a handle, the open and
// close of a handle's engine database and string file, the creation and
// deletion of a database directory, and the replica uuid of a storage
// directory.
//
// A database directory holds "vob_db.dbd" (a copy of the template of its
// schema, mode 0640), "vob_db_schema_version" (the schema number and a
// newline), the engine's data and key files of "vob_db", the string file
// "vob_db.str_file" and "logs" (mode 0770), which holds the transaction log
// of each task that has the database open.  The schema version file is
// written last: a directory without it is never opened nor deleted.
//
// The engine's activity, control and journal files of every database of
// the host lie in one directory: $DBTAF when set, else "db" under the host
// data directory (made when missing).
//
// Results: the open and create give 0, 1 (failure reported), 5 (a schema
// older than every supported one) or 6 (any other unsupported schema).
// Process-wide state (the task user-id stamp, the page-cache flag, the
// replica uuid cache) is unlocked: one thread at a time uses the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "include/tbs_uuid.h"
#include "lib/db/db_handle.h"

inline constexpr char DB__CTRL_DB_NAME[] = "vob_db";
inline constexpr char DB__CTRL_DICT_FILE[] = "vob_db.dbd";
inline constexpr char DB__CTRL_VERSION_FILE[] = "vob_db_schema_version";
inline constexpr char DB__CTRL_LOG_DIR[] = "logs";
inline constexpr char DB__CTRL_REPLICA_UUID_FILE[] = "replica_uuid";
// The schema a new database gets unless told otherwise.
inline constexpr int32_t DB__CTRL_CURRENT_SCHEMA = 80;
// The create's word for the current schema.
inline constexpr int32_t DB__CTRL_SCHEMA_CURRENT_ASKED = 0x7fffffff;
// Longest path (with its NUL) the module builds.
inline constexpr size_t DB__CTRL_PATH_MAX = 1024;

// 80.
int32_t db__ctrl_schema_version();
// *supported: 1 when schema is non-zero and supported; values gets the
// first min(max, 2) supported schemas ({54, 80} in this order; none for a
// max of 0 or less), *count how many, *total 2.
void db__ctrl_get_schema_versions(int32_t schema, int32_t *supported, int32_t max, int32_t values[],
                                  int32_t *count, int32_t *total);
// The schema stored in dir's schema version file, or 0 after a report
// (basic-types message 18 or 20; 45 for a path too long).
int32_t db__ctrl_get_schema_version(const char *dir);

// Opens the database of dir into h (its task, log path and schema are set
// here; the directory, client and statistics are the caller's): the
// schema is read (message 77 and 1 when it cannot be; message 85 and 5 or
// 6 when unsupported), the engine database opened shared through the
// warden ("s"), or with no_trans set without transactions ("o", the
// string file then not written through), the dictionary checked against
// the record layouts (message 1 and 1 when it differs) and the string file
// opened.  A failed open leaves nothing open.
int32_t db__ctrl_open_db(const char *dir, int32_t cache_pages, int32_t no_trans, db_handle_t *h);
// Closes h's string file and engine database and ends its task: the log
// file is removed unless h->keep_log, the iteration nodes (stg_malloc'd)
// are freed with their cursors closed.  Returns 1; an engine failure is
// reported (message 19) and aborts the call.
int32_t db__ctrl_close_db(db_handle_t *h);

// Creates a new, empty database of schema (DB__CTRL_SCHEMA_CURRENT_ASKED:
// the current one) in the existing directory dir: the dictionary copy,
// logs (an existing one is reused), the engine files, the initial records,
// the string file and last the schema version file.  0, 1, 5 or 6; what
// was made before a failure stays.
int32_t db__ctrl_create_db(const char *dir, int32_t schema);

// Deletes the database of dir when dir holds a schema version file, never
// recursively and never through a link.  First the data and key files are
// forced to disk and released from the host's journal control file; then
// the schema version file, and by name the dictionary, the data and key
// files the dictionary names (plain names of files in dir only), the
// string file, logs/*.log and logs (kept when something else is in it).
// Other files stay.  0 when deleted; 1 after a report: no schema version
// file (message 77), a dictionary that cannot be read, a directory this
// process has open, a release the journal refused (message 19, nothing
// removed), a file that could not be removed (the rest is still removed).
int32_t db__ctrl_delete_db(const char *dir);

// Identity switches around database work; nothing to switch on this
// platform: each returns 0.
int32_t db__ctrl_set_effective_ids_from_db_dir(const char *dir);
int32_t db__ctrl_become_vob_owner();
int32_t db__ctrl_become_root();

// The replica uuid of a storage directory from its "replica_uuid" file,
// served from a cache while the file's modification time is unchanged.
// 0, or 1: no such file (no message), or a report (basic-types message
// 18, 20, 19, or 34 for a text that is no uuid or a path too long).
int32_t db__ctrl_read_replica_uuid(const char *storage_dir, tbs_uuid_t *uuid);

// Decoders of the files the module reads, bounded by their input.
// A schema number as "%ld" reads it: leading white space, an optional
// sign, digits; what follows is ignored.  1 with *out; 0 when no number
// starts the text; -1 when it does not fit 32 bits.
int32_t db__ctrl_parse_schema_version(const char *text, size_t n, int32_t *out);
// The file names of a dictionary's file table ('\' read as '/').  False
// when the bytes are no dictionary or its table runs past them.
bool db__ctrl_dict_file_names(const uint8_t *bytes, size_t n, std::vector<std::string> *names);

// Tests: the page-cache flag and the user-id stamp as at process start, the
// replica uuid cache emptied.
void db__ctrl_reset_for_tests();
