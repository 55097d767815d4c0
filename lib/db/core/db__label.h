// Labels: one LABEL record per label type on a version {label type,
// element, branch, version, order}.  Key 50005 {label type, element,
// branch} is unique: a label type is on at most one version of a branch.
// Key 50006 {element, version, order} lists a version's labels, smallest
// order first, so the newest label, which gets the smallest order, first.
//
// Ordered mode (the VOB's flag 0x20000000, or a family feature level of 9
// or more, an unknown one included): a version's labels take -1, -2, ...;
// once its orders reached 0x80000000 new labels count down from
// 0x7FFFFFFF (or below its smallest positive order).  Sequence mode: minus
// the next number of sequence 1, distinct across the database.
//
// A label type a branch already carries fails in the engine after
// "dt_fillnew failed ..." (a literal format; the numbers are arguments).
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"

// A version on no branch is refused; a label type the version's branch
// already carries prints "dt_fillnew failed ..." and fails in the engine.
template <class S>
void db__label_apply_label(db_handle_t *h, tbs_dbid_t label_type, tbs_dbid_t version);
DB__BUILDS(db__label_apply_label);
// Removes the label of the type from the version's branch; a missing one
// fails in the engine.
template <class S>
int32_t db__label_remove_label(db_handle_t *h, tbs_dbid_t label_type, tbs_dbid_t version);
DB__BUILDS(db__label_remove_label);
// Iterators (null cursor starts; closed when finished).
// The label types on a version, newest first.
template <class S>
void db__label_next_ver_labels(db_handle_t *h, tbs_dbid_t version, db__cursor_t **cursor,
                               int32_t max, tbs_dbid_t *types, int32_t *count);
DB__BUILDS(db__label_next_ver_labels);
// The versions carrying a label type: all, of an element (mtype 2 or 5) or
// of a branch (mtype 11), placeholders passed over when skip is set; any
// other filter object is refused.  max 0 or less makes no cursor.
template <class S>
int32_t db__label_next_vers(db_handle_t *h, tbs_dbid_t label_type, tbs_dbid_t filter, int32_t skip,
                            db__cursor_t **cursor, int32_t max, tbs_dbid_t *versions,
                            int32_t *count);
DB__BUILDS(db__label_next_vers);
// Every (version, label type) of an element, by version dbid and order.
template <class S>
void db__label_next_elem_vers(db_handle_t *h, tbs_dbid_t element, db__cursor_t **cursor,
                              int32_t max, tbs_dbid_t *versions, tbs_dbid_t *types,
                              int32_t *count);
DB__BUILDS(db__label_next_elem_vers);
// Removes the label type from every version.
template <class S>
int32_t db__label_delete_obj(db_handle_t *h, tbs_dbid_t label_type);
DB__BUILDS(db__label_delete_obj);
