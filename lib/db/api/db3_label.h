// Exported calls of labels: putting label types on versions and taking
// them off, the lookup of the version of a scope (an element, a branch or
// 0 for the VOB) that carries a label type, singly and up to 100 scopes a
// call, and the iterations over a version's labels, a label type's
// versions and an element's labelled versions.  Each runs in the call
// frame, area 1; refusals name lib\db\db3.  A non-zero checked-out filter
// passes over checked-out versions.
//
// Label lookups ask the record code for two versions with a cursor of their
// own, closed also when the call unwinds, so nothing stays on the handle;
// db_label_lookups registers the label type and every scope of its array
// but answers the first 100.  The calls look up the label type (and the
// iterators their key on the first step) that the record code would not, so
// an unknown one is the caller's 8, never a label of a type that does not
// exist.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/api/db_handle.h"

// Update calls.
db_status_t db_label_apply(db_handle_t *h, tbs_dbid_t label_type, tbs_dbid_t version);
// Each version in array order; count 0 changes nothing.
db_status_t db_label_apply_vers(db_handle_t *h, tbs_dbid_t label_type, const tbs_dbid_t *versions,
                                int32_t count);
// Removes the label of the type from the version's branch; 1 (message 19)
// when the branch does not carry it.
db_status_t db_label_remove(db_handle_t *h, tbs_dbid_t label_type, tbs_dbid_t version);

// Read calls.  2, the outputs untouched, when no version of the scope
// carries the label type; else one of them and more = 1 when there are
// several.
db_status_t db_label_lookup(db_handle_t *h, tbs_dbid_t label_type, tbs_dbid_t scope,
                            int32_t skip_checked_out, tbs_dbid_t *version, int32_t *more);
// The lookup for the first min(count, 100) scopes (*done); a scope
// without a labelled version gets 0 and keeps its more entry.  *any_more
// is set when a scope has more than one, never cleared.  Every scope is an
// input dbid, also those after the first 100.
db_status_t db_label_lookups(db_handle_t *h, tbs_dbid_t label_type, const tbs_dbid_t *scopes,
                             int32_t count, int32_t skip_checked_out, tbs_dbid_t *versions,
                             int32_t *any_more, int32_t *more, int32_t *done);

// Iterators: an in-out iteration handle (0 starts), max, the outputs.
db_status_t db_ver_next_labels(db_handle_t *h, tbs_dbid_t version, int32_t *iter_h, int32_t max,
                               tbs_dbid_t *label_types, int32_t *count);
db_status_t db_label_next_vers(db_handle_t *h, tbs_dbid_t label_type, tbs_dbid_t scope,
                               int32_t skip_checked_out, int32_t *iter_h, int32_t max,
                               tbs_dbid_t *versions, int32_t *count);
// Every labelled version of the element with the label type of each
// label (parallel arrays).
db_status_t db_elem_next_labelled_vers(db_handle_t *h, tbs_dbid_t element, int32_t *iter_h,
                                       int32_t max, tbs_dbid_t *versions, tbs_dbid_t *label_types,
                                       int32_t *count);
