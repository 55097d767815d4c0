// The dump and load sessions: a database moved through a dump directory in
// bounded steps.  A session is a node of the handle's node list (kind dump
// or load) with an id from db__next_h; only its own close call ends it
// (db_cursor_close never does), and the close of the database closes every
// session left open.  The calls reach the dump writer and the loader
// through db__dl_table (db__dl.h); an empty entry is refused.
//
// db_dump_more runs in the area of the session's next step (1 before the
// derived-object link counts, 2 from them on): a read transaction of that
// area is started when none is open, and an open one of the other area is
// refused.  Text buffers hold at least max bytes; a max below 1 is
// refused.  A dump directory must be an absolute path without a ".."
// component.  Results: 0; 1 after a reported error, and from the close
// calls when the id names no session of their kind.
//
// db_dump_open needs area 1 (a read transaction started when none is open;
// refused after the deadman); the load calls need no transaction and work
// after the deadman.  db_load_open refuses (1, with a line naming the
// directory) a handle not opened without transactions (db_open_db_no_trans
// marks no_trans): on a server's shared open the loader could only fail at
// its first record after an open reported as done, so recordd's 153 answers
// that refusal and 154 and 155 name no session.
#pragma once

#include <cstdint>

#include "lib/db/api/db_handle.h"

db_status_t db_dump_open(db_handle_t *h, const char *dump_dir, int32_t replica_dump, int32_t *session);
db_status_t db_dump_more(db_handle_t *h, int32_t session, int32_t max, char *text, int32_t *next_area,
                         int32_t *done);
db_status_t db_dump_close(db_handle_t *h, int32_t *session);
db_status_t db_load_open(db_handle_t *h, const char *dump_dir, int32_t schema, int32_t *dumped_schema,
                         int32_t *session);
db_status_t db_load_more(db_handle_t *h, int32_t session, int32_t max, char *text, int32_t *done);
db_status_t db_load_close(db_handle_t *h, int32_t *session);

// Closes every dump and load session of h and frees their nodes (the close
// of the database).
void db__dl_close_sessions(db_handle_t *h);
