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
//
// Each slice writes through the dump format's record writer
// (db__dump_out.h).  Sequence state and this replica (well-known 21) run
// straight into the hyperlinks; derived objects are left out in replica
// mode; the operation log resumes from its order, the events from the last
// event's dbid (each object's own records just before its creation event,
// derived objects and hyperlinks excepted; then the well-known slots).  The
// next-area flag comes once.  Configuration records are written once (a
// table of dbid to first derived-object oid), inputs first; events an oplog
// entry names carry their dbid.  A failed call prints message 24 or 33 (or
// the basic types' file message) and unwinds; the step stays, the caller
// closes the session, and the close closes every file, so a failed dump
// lacks its end records.
//
// Formats 38 and 39 close the events step with the VOB security record
// (format 38 writes enforcement 1) and the project-VOB info when there is
// one.  An activity type writes its well-known record (slots 55 to 58 and
// 61 to 63) right after its own record in those formats, and stops the dump
// with message 24 naming its oid when it fills none.  A change-set entry of
// a checkpoint or baseline whose object is gone is the null oid; for a
// baseline with a warning naming it.  A process definition's rule carries
// its named list's string as its third string: the rule's own third string
// is not in the format.
//
// Rulings where the writer departs from a literal reading, so that every
// VOB the access API can make dumps and every dump loads:
// - An object is written at its first creation event only; a later one
//   writes just the event.  An object whose creation events are all gone
//   (evtprune's mkdo rule deletes those of derived-object versions) is
//   written where the event stood: object dbids grow with creation, so
//   before the first object created after it, and in any case before the
//   first event that names it.  Step 1 finds these objects (the events'
//   objects of kind 1 against every object of the events step's kinds).
//   An object is written only after the objects its pass-1 records name (a
//   version's branch, a branch's parent), which may come early for that.
//   One that still cannot be written (what it names does not exist) is
//   left out with its events, with a warning ("Object OID of kind N has no
//   creation event: it is left out of the dump."), and the events step
//   then fails the dump ("N objects without a creation event left out:
//   the dump is incomplete."): dbspill exits 1.
// - An activity type may fill any well-known slot in formats 38 and 39 (its
//   slot record follows it; only a type in no slot stops the dump); the
//   well-known step skips exactly the slots written that way.
// - A derived object's pool is written by the pool's oid (kind 18), not
//   read as a view.
// - An arrow's first field (kind 36) is its hyperlink type, as db_arrow_get
//   gives and db_arrow_create takes: it works for a hyperlink held in
//   another VOB too.
// - An operation-log event reference 0 is written as 0 (no event); a log
//   time of 2^31 or more (the log keeps 32 bits; a loaded ffffffff) is
//   written as its word.
// - Symbolic-link texts are read with a buffer that doubles to 16 MiB.
#pragma once

#include <cstdint>

#include "lib/db/api/db_handle.h"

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
