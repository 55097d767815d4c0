// Checkouts: one CHECKOUT record per checked-out version (the checkout's
// placeholder): its branch and element, the number of the version it
// started from (-1: none), the view, whether it is reserved (at most one
// reserved checkout per branch) and its flags.  Storing one marks the
// version checked out and takes a reference on the view; deleting it
// clears the mark and drops the reference (which may delete the view).
//
// Key 30007 {branch, view} holds one checkout of a branch per view; key
// 30008 {element, view, version} orders them by element, then view.
//
// A checkout's placeholder is a version on its branch with number -1 and
// the checked-out flag.  The last checkout of an otherwise unreferenced
// view deletes the view.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"

// A second reserved checkout of the branch is refused.
template <class S>
void db__ckout_store_ckout(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t branch,
                           int32_t start_num, tbs_dbid_t view, int32_t reserved, uint32_t flags);
DB__BUILDS(db__ckout_store_ckout);
// Any output may be null; the start version is 0 for number -1.
template <class S>
void db__ckout_get_ckout(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t *branch,
                         tbs_dbid_t *start_version, int32_t *start_num, tbs_dbid_t *view,
                         int32_t *reserved, uint32_t *flags);
DB__BUILDS(db__ckout_get_ckout);
// Any non-zero reserved stores 1.
template <class S>
void db__ckout_set_info(db_handle_t *h, tbs_dbid_t version, int32_t reserved, uint32_t flags);
DB__BUILDS(db__ckout_set_info);
template <class S>
void db__ckout_delete_ckout(db_handle_t *h, tbs_dbid_t version);
DB__BUILDS(db__ckout_delete_ckout);
// The version of the branch's reserved checkout, or 0.
template <class S>
tbs_dbid_t db__ckout_find_locking_ckout(db_handle_t *h, tbs_dbid_t branch);
DB__BUILDS(db__ckout_find_locking_ckout);
// The version of the branch's checkout in the view, or 0.
template <class S>
tbs_dbid_t db__ckout_find_view_ckout(db_handle_t *h, tbs_dbid_t branch, tbs_dbid_t view);
DB__BUILDS(db__ckout_find_view_ckout);
// Checked-out versions by element, view and version, of one element, one
// view, both or all (0: no filter).
template <class S>
void db__ckout_next_ckouts(db_handle_t *h, tbs_dbid_t element, tbs_dbid_t view,
                           db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__ckout_next_ckouts);
