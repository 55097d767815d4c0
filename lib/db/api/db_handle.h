// The database handle: one per open VOB database, taken first by every
// database call, and the table of open handles whose indexes name handles
// on the wire.
//
// A handle is allocated zero-filled (db__handle_alloc) and owns its client
// string, directory, log file path, engine task and statistics record.  The
// table db_known_dbs holds handle pointers; a handle keeps its slot while it
// stays open and a freed slot is reused by the next entry.
//
// Fields in the record's order: magic (0xdbdbdbdb while open), client
// string, directory, engine task, log path, intent, keep-log, checkpoint
// requested, transaction kind / area / lock character / time-out / id,
// client version and feature levels, the cached replica dbid and VOB oid,
// iteration nodes (db__iter_node_t {id, cursor, next}, newest first),
// deadman timer and activity, string-file fields, force-write flag, the two
// VOB flags, deferred string frees, the statistics record, schema, the
// feature-level dbids, trans_failed (refused calls), the client string's
// claims, the bytes-value holders, the judge of the caller the handle is
// open for (db_open.h) and whether it refused a file.  Every field the open
// does not set reads 0: the string file descriptor and the family feature
// level must be set by the open.  db__handle_free frees the client,
// directory and log path (stg_strdup / stg_malloc) and the block; the task
// and statistics are closed before.
//
// db_known_dbs points at the first slot of a heap block whose header is
// fileutl_vec_head_t {capacity, element size 8, area STG_AREA_HEAP, spare};
// db_num_known_dbs is the high-water mark of used slots.
// db__known_dbs_enter takes the lowest empty slot below the mark, else the
// slot at the mark (created with 5 slots, grown to max(2 x capacity, n +
// 1), old slots copied); db__known_dbs_remove empties a handle's slot.
// db__known_dbs_find is how a handle pointer is checked against the table.
#pragma once

#include <cstdint>
#include <functional>

#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/db/engine/dbe_task.h"
#include "lib/tbs/tbs_vob_xdr.h"  // vob_feature_level_t

inline constexpr uint32_t DB_HANDLE_MAGIC = 0xdbdbdbdbu;

// The result of an exported database call.
typedef int32_t db_status_t;

struct db__cursor_t;
struct db__stats_t;
struct db__str_free_t;  // string-file space released in a transaction
struct db__str_pending_t;  // string-file tails of the update not yet written
struct db__attr_holder_node_t;  // bytes-value holders (db__attr.h)
struct rt_event;

// What a handle's node holds: an iteration, or a dump or load session
// (their ids come from one counter; db_cursor_close ends iterations only).
enum db__node_kind_t : int32_t { DB__NODE_ITER = 0, DB__NODE_DUMP = 1, DB__NODE_LOAD = 2 };

// One open iteration or session of a handle (newest first), allocated with
// stg_malloc; the close of the database closes its cursor and frees it.
struct db__iter_node_t {
    int32_t id;              // the iteration handle the caller holds
    db__cursor_t *cursor;    // the record-layer cursor
    db__iter_node_t *next;
    db__node_kind_t kind = DB__NODE_ITER;
    void *session = nullptr;  // a dump or load session's state
};

// Whether the caller a handle is open for may use the file open as fd: read
// it, and write it when update is true (db_open_db_judged).
using db_file_judge_t = std::function<bool(int fd, bool update)>;

// Fields in the order of the record; every field the open does not set
// reads 0.
struct db_handle_t {
    uint32_t magic = 0;           // DB_HANDLE_MAGIC while open, 0 once closed
    char *client = nullptr;       // who uses the database ("" when not given)
    char *directory = nullptr;    // the database directory actually opened
    dbe_task *task = nullptr;     // &h->task goes to every engine call
    char *log_path = nullptr;     // the task's transaction log file
    int32_t intent = 0;           // 1 read, 2 update
    int32_t keep_log = 0;         // 1 after a failed commit
    int32_t checkpoint_requested = 0;
    int32_t trans_kind = 0;       // 0 none, 1 read, 2 update
    int32_t trans_area = 0;       // 1 usual, 2 DO link counts; 0 none
    char lock_char = 0;           // 'r', 'i', 'w'; 0 none
    int32_t trans_timeout = 0;    // lock time-out last given to the engine
    int32_t trans_id = 0;         // id of the open update transaction
    int32_t client_version = 0;
    vob_feature_level_t client_fl = 0;
    vob_feature_level_t family_fl = 0;
    int32_t replica_dbid_valid = 0;  // replica_dbid holds this replica's dbid
    tbs_dbid_t replica_dbid = 0;
    tbs_oid_t vob_oid = {};       // cached oid of the VOB object; null until read
    db__iter_node_t *iter_nodes = nullptr;
    rt_event *deadman_timer = nullptr;
    int32_t activity = 0;         // 1 after a call; cleared by the deadman tick
    int32_t deadman_countdown = 0;   // -1 after the deadman aborted
    int32_t str_fd = 0;           // the string file (-1 closed)
    int32_t str_written = 0;      // written since the last sync
    int32_t str_dsync = 0;        // every tail durable before its commit (write-through)
    db__str_pending_t *str_pending = nullptr;  // owned by the string file (db__str_file.h)
    int32_t force_write = 0;      // the engine's force-write option as chosen
    int32_t modify_by_master = 0;    // VOB flag 0x2000000
    int32_t vob_flag_20000000 = 0;   // VOB flag 0x20000000
    db__str_free_t *deferred_frees = nullptr;
    db__stats_t *stats = nullptr;
    int32_t schema = 0;           // 54, or 80 for any other schema
    int32_t no_trans = 0;         // opened without transactions: a load may run
    // The engine database was closed to be opened again after the lock
    // manager's connection broke, and that open failed: the next
    // transaction start tries again.
    int32_t engine_closed = 0;
    tbs_dbid_t fl_vob_dbid = 0;      // feature-level reads: the VOB object
    tbs_dbid_t fl_attype_dbid = 0;   // and the feature-level attribute type
    // Set when a refused call left the open update transaction half done:
    // the transaction's end aborts it instead of committing.
    int32_t trans_failed = 0;
    // The client string's claims, set at the open: "sync" (modify-by-master
    // refusals bypassed) and "-obsolete_replica" (the master check).  The
    // record layer tests these, never the string; a server clears them for
    // callers it has not authenticated as privileged.
    int32_t client_sync = 0;
    int32_t client_obsolete_replica = 0;
    // The bytes-value holders of attribute reads, newest first; the close
    // of the database frees those left.
    db__attr_holder_node_t *bytes_values = nullptr;
    // The judge of the caller the handle is open for (empty: the server's
    // own open, every file passes), and whether it refused a file.
    db_file_judge_t judge;
    int32_t judge_refused = 0;
    // The handle's number in the object cache (core/db__objcache.h); 0: none.
    int32_t obj_cache = 0;
};

// A zero-filled handle; exhausted memory ends the process.
db_handle_t *db__handle_alloc();
// Frees the client string, the directory, the log path and the handle (null
// is ignored).  The task and the statistics record are closed before.
void db__handle_free(db_handle_t *h);

// The table of open handles: db_known_dbs points at the first of its
// capacity slots, after a header {capacity, element size 8, area (the heap),
// spare} (fileutl_vec_head_t).  db_num_known_dbs is the number of slots used
// so far (a high-water mark).  Both are null / 0 until the first entry.
extern db_handle_t **db_known_dbs;
extern int32_t db_num_known_dbs;

// Puts h into the lowest empty slot below db_num_known_dbs, else into slot
// db_num_known_dbs (growing the table to max(2 x capacity, n + 1) when it is
// full; created with 5 slots).  Returns the slot; exhausted memory ends the
// process.
int32_t db__known_dbs_enter(db_handle_t *h);
// The slot of h, or -1 (null is never found).
int32_t db__known_dbs_find(const db_handle_t *h);
// Empties the slot of h (nothing when h is not in the table).
void db__known_dbs_remove(const db_handle_t *h);
// The table's capacity (0 before the first entry).
uint32_t db__known_dbs_capacity();
// Tests: frees the table; db_num_known_dbs back to 0.
void db__known_dbs_reset_for_tests();
