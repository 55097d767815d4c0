// Work lists: a user works in an activity (or stream) through a view.
// Schema 54 keeps a WORK_ENTRY record {dbid, activity, user, view} holding
// one reference on its view and one on its user.  Schema 80 keeps no record:
// a view's activity and stream associations are the entries, their
// generated association ids the entry ids, and the well-known objects 59
// (activity associations) and 60 (stream associations) their users.
// Listings take filters (0: none) and may return fewer than max ids, or
// none, with the cursor still open.
//
// Schema 54: one WORK_ENTRY per triple (a second is refused).  The listing
// picks its scan by the filters given: by activity (key 53005, (activity,
// user, view)) when an activity is given, else by user and view (key
// 53004); each call looks the resume key up again and examines at most
// max(max, 128) (by activity) or max(max, 512) keys.
//
// Schema 80: the entry ids are fields 54007 / 54008.  The create writes the
// id of the association it made, 0 when the view keeps another link.  The
// listing follows the filter table: a view alone gives its stream then its
// activity association; 59 or 60 alone every activity or stream
// association; an activity or stream the associations of its views; no
// filter the all-links scan over the views by stream association id
// (activity id, then stream id; a batch that fills between them resumes on
// the stream id), then over the views without a stream association by
// activity association id (at most 512 views examined a call), so every
// association is listed once.
// Contradicting filters are refused.  An entry id that is no association is
// a missing dbid (8 when the caller passed it).
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"

// Schema 54 makes an entry (a second one of a triple is refused); schema 80
// links the view to the activity (38) or stream (39) unless it has one
// already and ignores the user.  *entry: the entry's id, 0 when the view
// keeps another link.
template <class S>
void db__work_create_entry(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t user, tbs_dbid_t view,
                           tbs_dbid_t *entry);
DB__BUILDS(db__work_create_entry);
template <class S>
void db__work_delete_entry(db_handle_t *h, tbs_dbid_t entry);
DB__BUILDS(db__work_delete_entry);
template <class S>
void db__work_get_entry(db_handle_t *h, tbs_dbid_t entry, tbs_dbid_t *object, tbs_dbid_t *user,
                        tbs_dbid_t *view);
DB__BUILDS(db__work_get_entry);
template <class S>
int32_t db__work_next_entries(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t user, tbs_dbid_t view,
                              db__cursor_t **cursor, int32_t max, tbs_dbid_t *entries,
                              int32_t *count);
DB__BUILDS(db__work_next_entries);
