// Exported calls of well-known objects, of the dump and load programs'
// utility reads and restores (sequence counters, the generation number,
// version creation times, next version numbers, whole checkouts, the
// force-write option), one repair call, the schema queries (no handle),
// and the statistics switches: the served-call hooks and the two calls
// that add the statistics options to db.conf and take them out again.
//
// Well-known slots give 2 for an empty one; the dump and load utilities
// cover counters 2 and 4; the repair db_vtr_utl_reset_next_gen_num sets the
// latest number + 1, forced.  The statistics switches rewrite db.conf
// through "db.conf.tmp" and a rename (the administrator's lines stay;
// disable removes only what this process added; failures print basic-types
// messages 18, 21, 45 or 116 and leave db.conf alone).
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/api/db_handle.h"

// ---- well-known objects ----

// A dbid stores the slot, 0 empties it.
db_status_t db_set_wk_obj(db_handle_t *h, int32_t slot, tbs_dbid_t dbid);
// 2 (dbid 0) for an empty slot.
db_status_t db_get_wk_obj(db_handle_t *h, int32_t slot, tbs_dbid_t *dbid);
// One slot per call in slot order; the caller keeps the record-layer
// cursor (null starts, null again when none is left).
db_status_t db_dl_utl_next_wk_obj(db_handle_t *h, db__cursor_t **cursor, int32_t *slot,
                                  tbs_dbid_t *dbid);

// ---- dump and load utilities ----

db_status_t db_get_db_gen_num(db_handle_t *h, int32_t *gen_num);
db_status_t db_dl_utl_set_db_gen_num(db_handle_t *h, int32_t gen_num);
// Counters 2 and 4 (as far as max allows); *total 2.
db_status_t db_dl_utl_get_seq_state(db_handle_t *h, int32_t max, int32_t *ids, int32_t *values,
                                    int32_t *total);
// A value below a counter's current one is refused.
db_status_t db_dl_utl_set_seq_state(db_handle_t *h, const int32_t *ids, const int32_t *values,
                                    int32_t count);
db_status_t db_dl_utl_get_ver_ctime(db_handle_t *h, tbs_dbid_t version, tbs_timeval_t *created);
db_status_t db_dl_utl_set_ver_ctime(db_handle_t *h, tbs_dbid_t version,
                                    const tbs_timeval_t *created);
// A number below the branch's current one is refused.
db_status_t db_dl_utl_set_next_ver_num(db_handle_t *h, tbs_dbid_t branch, uint32_t num);
// The branch's next number becomes its latest version's number plus 1,
// also when that is lower.
db_status_t db_vtr_utl_reset_next_gen_num(db_handle_t *h, tbs_dbid_t branch);
db_status_t db_dl_utl_ckout_create(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t branch,
                                   int32_t start_num, tbs_dbid_t view, int32_t reserved,
                                   uint32_t flags);
// No transaction or deadman check.
db_status_t db_dl_utl_set_force_write(db_handle_t *h, int32_t on);

// ---- schema queries (no handle; the client is not used) ----

// *current 80.  With a directory: its version file's schema, else a dump's
// in it; 1 when neither gives one (schema 0).  Without: schema 0, 0.
db_status_t db_get_schema_version(const char *client, const char *dir, int32_t *schema,
                                  int32_t *current);
db_status_t db_get_schema_versions(const char *client, int32_t schema, int32_t *supported,
                                   int32_t max, int32_t *values, int32_t *count, int32_t *total);

// ---- statistics switches ----

void db_start_handle_rpc();
void db_end_handle_rpc();
// Keeps up to 128 bytes of the served call's arguments.
void db_stats_rpc_copy_Sover(int32_t proc, const void *data);
// Adds the options "-locks_wait", "-locks_held 1", "-retain" and
// "-collect -1" that db.conf has no line of (once per process); disable
// removes the lines enable added.  File failures are reported and leave
// db.conf as it was.
void db_enable_statistics();
void db_disable_statistics();
// Tests: forgets that this process enabled the statistics.
void db__stats_switch_reset_for_tests();
