// The dump writer: a VOB database written as a dump directory, one slice
// of records per call, read only through the exported calls inside the
// caller's read transaction.  The dump and load session calls (db4_dl.h)
// reach these through db__dl_table.
//
// Steps: 1 sequence state and this replica, 2 hyperlinks, 3 arrows, 4
// derived objects, 5 operation log, 6 events with each object before its
// creation event and the well-known objects, 7 locks, 8 work table, 9 view
// associations, 10 role maps, 11 process definitions (the next-area flag),
// 12 in area 2 the link counts and the end records, 13 done.
#pragma once

#include <cstdint>

#include "lib/db/db_handle.h"

struct db__dump_session_t;
using db__dump_t = db__dump_session_t;

// A new session: the files made in dump_dir, the header written.  A
// failure is reported, everything made is released, and the call unwinds.
db__dump_t *db__dump_open(db_handle_t *h, const char *dir, int32_t replica_mode, const char *dump_dir);
// The next slice: text gets the step's progress line (at most max - 1
// characters; max 0 leaves it untouched); *next_area is 1 on the call that
// ends step 11; the result and *done are 1 once the dump is complete.
int32_t db__dump_more(db_handle_t *h, db__dump_t *s, int32_t max, char *text, int32_t *next_area,
                      int32_t *done);
// Closes every file and frees the session (raises deferred); *s null.
void db__dump_close(db_handle_t *h, db__dump_t **s);
// 1 before step 12, 2 from it on.
int32_t db__dump_which_area(db_handle_t *h, db__dump_t *s);
