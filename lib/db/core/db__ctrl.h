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
// older than every supported one) or 6 (any other unsupported schema); an
// open also 17 (a file its caller may not use).
// Process-wide state (the task user-id stamp, the page-cache flag, the
// replica uuid cache) is unlocked: one thread at a time uses the library.
//
// The create writes the dictionary copy (the template vob_db_<N>.dbd of
// the product server directory), logs, the engine files initialised in
// mode "c", the string file and the initial records (db__ctrl_sd.h), and
// the version file last; a failed create leaves what it made but no
// version file.  A create never writes over a database: a dictionary or a
// version file already in the directory refuses it (1, nothing touched),
// and a create that fails takes its copied dictionary away again.  Creates
// of one directory run one at a time: each holds an exclusive flock of the
// directory from before its checks to its end, and a create that finds it
// held is refused (1, "Device or resource busy", nothing touched).  Supported
// schemas are {54, 80}; create: 55 to 79 give 1.  Every open holds a shared
// open-file-description lock on one byte (0x40000000) of the dictionary
// file until its close; a delete takes that byte exclusively for its whole
// run, so a database open in any process (or this one) is never deleted,
// and an open while a delete runs is refused.
//
// A handle's engine task: user id = hex of a per-process stamp that only
// grows (the time in seconds, or the last stamp + 1) followed by the pid,
// so two tasks of one second or of a clock set back differ; log
// <dir>/logs/<user id>.log, removed when the task ends unless keep_log.
// The engine gets whole names (<dir>/vob_db, <dir>/logs/) and no
// working-directory prefix, because the prefix would also go in front of
// the host-wide activity directory (made 0770, d_set_taf_dir); a log left
// listed there by a dead task of another database waits for that database's
// next opener.  The first task of the process fixes the page cache (cache
// pages - 4 data pages above 64, else 60; 4 key pages); a create's own
// short task fixes nothing, so a load that creates its database and then
// opens it gets its cache size.  Modes: "s" shared through the warden with
// force-write (journal) and the journal limit, "o" without transactions and
// with synced writes (the string file then not written through for the rest
// of the process), "c" for the create.  After the engine open the
// dictionary is compared with the record layouts (db__dict_verify): a
// mismatch prints message 1 and the open fails with 1.  Every failure of an
// open (engine, dictionary, string file) closes what was opened; a refused
// lock-manager open (engine status 5) prints message 49.  The close closes
// the string file and the engine database, removes the log, closes the
// cursors of the iteration nodes and frees them.
//
// db__ctrl_delete_db deletes only a directory holding a version file and
// not open in this process.  Before removing anything it has the engine
// force the data and key files to disk and release their entries in the
// host's journal control file (tjf_release_files), so that no checkpoint or
// roll-forward of another database looks for them once they are gone; when
// that fails (an engine report, message 19) nothing is removed.  Then the
// version file, and by name the dictionary, the data and key files it names
// (plain names only), the string file, logs/*.log and logs; links are
// removed, never followed, nothing is removed recursively, and foreign
// files stay.  The replica uuid of a storage directory is cached per
// directory with the nanosecond modification time of its replica_uuid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "include/tbs_uuid.h"
#include "lib/db/api/db_handle.h"

inline constexpr char DB__CTRL_DB_NAME[] = "vob_db";
inline constexpr char DB__CTRL_DICT_FILE[] = "vob_db.dbd";
inline constexpr char DB__CTRL_VERSION_FILE[] = "vob_db_schema_version";
// The version file's name while a load fills the database (dbfill).
inline constexpr char DB__CTRL_LOADING_FILE[] = "vob_db_schema_version.loading";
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
// opened.  A failed open leaves nothing open.  With a judge on h (the
// caller the handle is open for, db_open.h) each file is judged through
// the descriptor then used, before anything is read from it: the version
// file and the dictionary (for reading), then, once the engine database
// and the string file are open, the string file and every data and key
// file (db__ctrl_judge_files); the engine's gate judges every later open
// of a data or key file the same way.  A refusal gives 17 and leaves
// nothing open.
int32_t db__ctrl_open_db(const char *dir, int32_t cache_pages, int32_t no_trans, db_handle_t *h);
// Judges h's string file and every data and key file (each opened through
// the engine's gate when not open) for reading, and for writing too while
// h's intent is 2, when the log directory must also be writable for the
// caller: 0 (also without a judge), 17 refused, 1 another failure reported.
int32_t db__ctrl_judge_files(db_handle_t *h);
// Closes h's string file and engine database and ends its task: the log
// file is removed unless h->keep_log, the iteration nodes (stg_malloc'd)
// are freed with their cursors closed.  Returns 1; an engine failure is
// reported (message 19) and aborts the call.
int32_t db__ctrl_close_db(db_handle_t *h);
// True when h's engine database must be opened again before its next
// transaction: its task's connection to the lock manager broke (the engine
// never reconnects within an open), or an earlier reopen failed.
bool db__ctrl_task_lost(db_handle_t *h);
// Closes h's engine database and opens it again on the same task, which
// logs in to the lock manager afresh; the handle keeps its string file,
// iterations, log path and settings.  1, or 0 after a report (the database
// then stays closed, and the next transaction start tries again).
int32_t db__ctrl_reopen_task(db_handle_t *h);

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
