// Events: the history of operations on objects.  One EVENT record per event
// {dbid, object, element, operation dbid, time, kind, operation code, names,
// host, comment}; names is one counted string of the user's login, group
// and full name, each with its NUL.  Event dbids grow with creation (a new
// dbid not above the last is refused).  Keys list events newest first by
// time (32011), by element (32012, stored for element events only) and by
// object (32013); the dbid key (32000) is the creation order.  Schema 54
// keeps seconds only (record 14, keys 14010 to 14012) and has no
// visibility scan.
//
// Time limits are 64-bit values passed as (low, high) halves; 0 is none.
// Iterators follow the cursor protocol: a null cursor starts, fewer than
// max results close it.  Scans read keys only; the visibility scan reads
// each returned event (when the VOB has a default role map).
//
// EVENT carries microseconds in schema 80 only.  Null name texts are stored
// as ""; a stored names string that does not end its third part exactly at
// its length is refused (db__event_split_names).  The time keys run
// seconds, microseconds, dbid all descending; schema 54 has seconds and
// dbid only, so one second's events come by dbid.
// - Scans: the cursor keeps the last key value returned and each call looks
//   it up and steps (next: newest first; previous: oldest first).  A start
//   time puts the first place at the start second, so the start second is
//   included; an end time stops strictly (newest first: at the first event
//   at or before it; oldest first: at or after it), comparing seconds
//   unsigned with its low half; an end of 2^32 or more stops a newest-first
//   scan at once and never an oldest-first one, a negative end the other
//   way round.
// - db__event_next_events batches by dbid from a start (0: the end) and
//   never returns the start.
// - The visibility scan runs the scan, then drops the events of policies
//   and role maps that deny the database permission at every level, and,
//   while db__vob_acl_enforced(h, 2) (a stored level of 2 or more), element
//   events whose element denies the element permission and events of the
//   VOB object that deny the database permission (checks of operation 0,
//   never logged); without a default role map nothing is dropped.  The
//   cursor follows the scan, not the filter.
// - Comments: a version protected by a label type mastered elsewhere keeps
//   its comments against a client whose string says "-replace" unless the
//   handle trusts it with "sync" (client_sync): message 89, refused.
// - Object deletion removes the object's events (through db__fwd.h).
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__fwd.h"
#include "lib/tbs/tbs_vob_xdr.h"

// The new event's dbid.  Null texts count as "".
template <class S>
tbs_dbid_t db__event_create_event(db_handle_t *h, const vob_event_info_t *info, tbs_dbid_t object,
                                  tbs_dbid_t element);
DB__BUILDS(db__event_create_event);
// The event's info in new buffers (db__event_free_event_info); *dbid is
// the event's own dbid.
template <class S>
void db__event_get_event_info(db_handle_t *h, tbs_dbid_t event, vob_event_info_t *info,
                              tbs_dbid_t *dbid);
DB__BUILDS(db__event_get_event_info);
template <class S>
void db__event_free_event_info(vob_event_info_t *info);
DB__BUILDS(db__event_free_event_info);
template <class S>
void db__event_legacy_free_event_info(vob_event_legacy_info_t *info);
DB__BUILDS(db__event_legacy_free_event_info);
// The fixed fields; returns the operation dbid.
template <class S>
tbs_dbid_t db__event_get_random_long_info(db_handle_t *h, tbs_dbid_t event, int32_t *kind,
                                          int32_t *op_code, tbs_timeval_t *time,
                                          tbs_dbid_t *object, tbs_dbid_t *op_dbid,
                                          tbs_dbid_t *event_dbid);
DB__BUILDS(db__event_get_random_long_info);
template <class S>
void db__event_get_event_obj(db_handle_t *h, tbs_dbid_t event, tbs_dbid_t *object,
                             tbs_dbid_t *element);
DB__BUILDS(db__event_get_event_obj);
// A version protected by a label type mastered elsewhere keeps its
// comments against a "-replace" client that is not trusted with "sync"
// (message 89, refused).
template <class S>
void db__event_update_comment(db_handle_t *h, tbs_dbid_t event, const char *comment);
DB__BUILDS(db__event_update_comment);
template <class S>
void db__event_update_info(db_handle_t *h, tbs_dbid_t event, tbs_dbid_t op_dbid, int32_t op_code);
DB__BUILDS(db__event_update_info);
template <class S>
void db__event_delete_event(db_handle_t *h, tbs_dbid_t event);
DB__BUILDS(db__event_delete_event);
// Every event of the object (db__event_delete_obj of db__fwd.h calls it).
template <class S>
int32_t db__event_delete_obj_events(db_handle_t *h, tbs_dbid_t object);
DB__BUILDS(db__event_delete_obj_events);
// Up to max events after start (0: from the end) in creation order,
// newest first when backward is set; start itself is never returned.
template <class S>
void db__event_next_events(db_handle_t *h, int32_t backward, tbs_dbid_t start, int32_t max,
                           tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__event_next_events);
// The object's events, newest first (direction 1) or oldest first (0),
// from the start second on, until the end second (exclusive).
template <class S>
int32_t db__event_next_obj_events_ext(db_handle_t *h, tbs_dbid_t object, int32_t direction,
                                      db__cursor_t **cursor, uint32_t start_lo, int32_t start_hi,
                                      uint32_t end_lo, int32_t end_hi, int32_t max,
                                      tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__event_next_obj_events_ext);
template <class S>
int32_t db__event_next_obj_events(db_handle_t *h, tbs_dbid_t object, int32_t direction,
                                  db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                                  int32_t *count);
DB__BUILDS(db__event_next_obj_events);
// The events of an element (0: of the database), newest first.
template <class S>
void db__event_scan_events_ext(db_handle_t *h, tbs_dbid_t element, db__cursor_t **cursor,
                               uint32_t start_lo, int32_t start_hi, uint32_t end_lo,
                               int32_t end_hi, int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__event_scan_events_ext);
template <class S>
void db__event_scan_events(db_handle_t *h, tbs_dbid_t element, db__cursor_t **cursor, int32_t max,
                           tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__event_scan_events);
// The scan keeping what the credentials may see: an event of a policy or a
// role map needs db_perms on it at every level; while the VOB enforces
// ACLs, an element event needs elem_perms on its element and an event of
// the VOB object db_perms on it.  The cursor follows
// the scan, so a batch may come back short, even empty, with it open.
template <class S>
void db__event_scan_events_visible(db_handle_t *h, tbs_dbid_t element, db__cursor_t **cursor,
                                   int32_t max, const credutl_sid_credentials_t *creds,
                                   uint32_t db_perms, uint32_t elem_perms, tbs_dbid_t *dbids,
                                   int32_t *count);
DB__BUILD80_STUB54(db__event_scan_events_visible, DB__SRC_EVENT);

// Decoder of the stored names string: the three parts, each ending in its
// NUL, filling exactly n bytes.  False for anything else.
bool db__event_split_names(const char *buf, int32_t n, const char *parts[3]);
