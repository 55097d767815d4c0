// Database handles: the opens (with or without the registry host check,
// without transactions), the close, the closes of every handle and of one
// VOB's handles, the handle's settings, and the create and delete of
// database directories.
//
// An open makes a handle, enters it in db_known_dbs and gives it out; a
// failed open leaves no handle (the out handle is null).  Results: 0; 1 a
// failure reported (registry and host check: messages 81 to 83); 5 and 6
// an unsupported schema; 12 a client below the VOB's feature-level
// requirements (nothing printed); 17 a file the judge refused.  A handle is closed only without a
// transaction open.
//
// The open: intent 1 or 2 (else a refusal); with the host check the path is
// split into storage directory and last component, the replica looked up in
// the registry by the storage directory's replica_uuid (db_lookup_replica:
// messages 81, 82; a missing uuid file refuses the open): not registered
// prints 84 and opens the path, which passes only when
// server_validate_hostname(path/..) does not name another host; registered
// opens <local path>/<last> and only on the registry's host (else 83 and
// 1). Then the statistics, db__ctrl_open_db, and for schema 80 or more the
// gates in a read transaction: below the VOB's minimum client feature
// level, or ACL enforcement 2 below 8, 3 below 10, gives 12; a failed start
// or read refuses the open with its status.  The handle is in db_known_dbs
// from the gates on.  The client string's claims "sync" and
// "-obsolete_replica" become the handle flags client_sync and
// client_obsolete_replica, which the record layer tests (a server clears
// them for callers it has not authenticated as privileged).  The family
// level is the VOB object's "FeatureLevel" attribute, 1 without one.
//
// db_close_db refuses a handle with a transaction open (24, 1; it stays),
// closes the database, empties the slot, frees the handle, then ends,
// prints and frees its statistics.  db_shut_all_dbs aborts and closes every
// handle; db_detach_from_vob those whose directory part is the registry's
// local path of the storage directory's replica (2 when not registered);
// db_detach_from_replica does the same for a replica named by its uuid text
// (2 when not registered, 1 for a null or unreadable text).  recordd's
// procedure 351 carries a replica uuid, so it calls db_detach_from_replica
// (the registry stands in for the storage directory's lookup).
#pragma once

#include <cstdint>

#include "lib/db/api/db_handle.h"

db_status_t db_open_db(const char *client, const char *path, int32_t intent,
                       vob_feature_level_t client_fl, db_handle_t **out);
// As db_open_db (without the host check when host_check is 0), for a
// caller whom judge speaks for: every file of the
// database that the handle reads (the schema version file, the
// dictionary, the string file, each data and key file, at the open and
// whenever the engine opens one again) is judged through the descriptor it
// is read through, for reading, and for writing while the handle's intent
// is 2, when the log directory must be writable too.  A refusal gives 17:
// at the open no handle, at db_set_intent to 2 the intent stays, later a
// failed call.  Not through links: judge gets the descriptor, and decides
// where the file really lies.
db_status_t db_open_db_judged(const char *client, const char *path, int32_t intent,
                              vob_feature_level_t client_fl, int32_t host_check,
                              db_file_judge_t judge, db_handle_t **out);
db_status_t db_open_db_skip_host_check(const char *client, const char *path, int32_t intent,
                                       vob_feature_level_t client_fl, db_handle_t **out);
// Without transactions (engine mode "o"), with cache_pages pages, the host
// check when host_check is non-zero, client feature level 9.
db_status_t db_open_db_no_trans(const char *client, const char *path, int32_t intent,
                                int32_t cache_pages, int32_t host_check, db_handle_t **out);
db_status_t db_close_db(db_handle_t *h);
// Aborts the open transaction of every handle and closes it; the first
// failure stops the walk.
db_status_t db_shut_all_dbs();
// Aborts and closes every handle whose database lies in storage_dir (by
// the registry's local path of its replica): 0, 2 when the replica is not
// registered, 1, or the first failed close.
db_status_t db_detach_from_vob(const char *client, const char *storage_dir);
// As db_detach_from_vob for the replica whose uuid text is given (the
// registry names its storage directory): 0, 2 when the uuid is not
// registered, 1 for a null or unreadable text or a failed search, or the
// first failed close.
db_status_t db_detach_from_replica(const char *client, const char *replica_uuid);
// The client's interface version (0 is recorded as 2).
db_status_t db_client_version(db_handle_t *h, int32_t version);
// 1 read or 2 update, while no transaction is open; to 2 on a judged
// handle only when its files pass for an update (else 17, intent kept).
db_status_t db_set_intent(db_handle_t *h, int32_t intent);

db_status_t db_create_db(const char *client, const char *dir);
// schema 0x7fffffff: the current one; value is not used.
db_status_t db_create_db_schema(const char *client, const char *dir, int32_t value, int32_t schema);
db_status_t db_delete_db(const char *client, const char *dir);
// As db_delete_db, and says who removed it.
db_status_t db_delete_db_log(const char *client, const char *dir, const char *requester);
db_status_t db_set_effective_ids_from_db_dir(const char *dir);
void db_enable_dynamic_effective_ids_switch();

// The registry's host (64 bytes) and local path (1024 bytes) of the replica
// whose uuid storage_dir holds: 0, 2 not registered, 1 reported.
int32_t db_lookup_replica(char *host, char *local_path, const char *storage_dir);
