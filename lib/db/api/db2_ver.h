// Exported calls of versions and checkouts: a version's element, branch,
// number, predecessor and checkout, singly and for arrays of versions, and
// the checkout records (created, changed, read with their view's strings,
// found by branch and view, walked and deleted).  Each runs in the call
// frame, area 1; refusals name lib\db\db2.  Results: 0; 1 after a reported
// error; 8 for an unknown input dbid; 2 for the lookups that say so; 14
// when a view string was cut to fit its buffer.
//
// Array calls (db_ver_get_elems, _details: 100 versions a call;
// _branch_types, _elems_crdes: 50) set the count to 0 first, register all n
// versions as input dbids and answer the first min(n, cap).  Every version
// of db_ver_get_elems_crdes has its own element's crde looked up (none is
// taken over from the first).  db_ckout_create stores through
// db__ckout_store_ckout (a second reserved checkout of a branch: message
// 24); the info calls copy the view's two strings with strutl_cpy_buf (14
// when either was cut, every other output filled); db_ckout_get_view_info
// gives 2 and checkout and view 0 for an unknown uuid or no checkout in
// that view.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/db/api/db_handle.h"
#include "lib/tbs/tbs_vob_xdr.h"

// ---- version getters (read calls) ----

db_status_t db_ver_get_elem(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t *element);
db_status_t db_ver_get_branch(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t *branch);
db_status_t db_ver_get_ver_num(db_handle_t *h, tbs_dbid_t version, vob_ver_num_t *num);
// Array calls: *count is 0 first, every one of the n versions is an input
// dbid, and the first min(n, 100) (branch types and crdes: 50) are
// answered, in order; the caller asks again for the rest.
db_status_t db_ver_get_elems(db_handle_t *h, const tbs_dbid_t *versions, int32_t n,
                             tbs_dbid_t *elements, int32_t *count);
db_status_t db_ver_get_details(db_handle_t *h, const tbs_dbid_t *versions, int32_t n,
                               tbs_dbid_t *elements, tbs_dbid_t *branches, vob_ver_num_t *numbers,
                               int32_t *count);
// The type object of each version's branch.
db_status_t db_ver_get_branch_types(db_handle_t *h, const tbs_dbid_t *versions, int32_t n,
                                    tbs_dbid_t *types, int32_t *count);
// Each version's element, that element's crde reference and the crde
// reference of that one (0 when the first is 0); every element is looked
// up on its own.
db_status_t db_ver_get_elems_crdes(db_handle_t *h, const tbs_dbid_t *versions, int32_t n,
                                   tbs_dbid_t *elements, tbs_dbid_t *crdes, tbs_dbid_t *crdes2,
                                   int32_t *count);
// A checkout's placeholder: its start version (0 for none), flags (1, 1);
// else the version before on the branch, or (same branch 0) the version
// the branch sprouted at.
db_status_t db_ver_get_pred_ver(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t *pred,
                                int32_t *checked_out, int32_t *same_branch);
// 0 and the version's own dbid when it is checked out; 2, *checkout as it
// was, when not.
db_status_t db_ver_get_ckout(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t *checkout);

// ---- checkouts ----

// Update calls.  A checkout's dbid is its version's.  A second reserved
// checkout of a branch is refused (message 24).
db_status_t db_ckout_create(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t branch,
                            vob_ver_num_t pred_num, tbs_dbid_t view, int32_t reserved,
                            int32_t info, tbs_dbid_t *checkout);
// Any non-zero reserved stores 1.
db_status_t db_ckout_set_info(db_handle_t *h, tbs_dbid_t checkout, int32_t reserved, int32_t info);
// The record goes, the version's mark is cleared, the view loses a use.
db_status_t db_ckout_delete(db_handle_t *h, tbs_dbid_t checkout);

// Read calls.  The record, the checked-out version's master and the
// view's uuid and strings (each cut and terminated to its buffer: 14).
db_status_t db_ckout_get_info(db_handle_t *h, tbs_dbid_t checkout, tbs_dbid_t *checkout_out,
                              tbs_dbid_t *branch, tbs_dbid_t *view, int32_t *reserved,
                              int32_t *info, tbs_dbid_t *pred, vob_ver_num_t *pred_num,
                              tbs_dbid_t *master, tbs_uuid_t *view_uuid, int32_t size1,
                              char *text1, int32_t size2, char *text2);
// The branch's checkout in the view of the uuid: 2 with checkout and view
// 0 when there is none.
db_status_t db_ckout_get_view_info(db_handle_t *h, tbs_dbid_t branch, const tbs_uuid_t *view_uuid,
                                   tbs_dbid_t *checkout, tbs_dbid_t *checkout2,
                                   tbs_dbid_t *branch_out, tbs_dbid_t *view, int32_t *reserved,
                                   int32_t *info, tbs_dbid_t *pred, vob_ver_num_t *pred_num,
                                   int32_t size1, char *text1, int32_t size2, char *text2);
// 2 (checkout 0) when none.
db_status_t db_ckout_find(db_handle_t *h, tbs_dbid_t branch, tbs_dbid_t view, tbs_dbid_t *checkout);
db_status_t db_branch_get_locking_ckout(db_handle_t *h, tbs_dbid_t branch, tbs_dbid_t *checkout);
// The checkouts of the element (0: every element), in the view (0: any),
// in (element, view, version) order.
db_status_t db_next_ckouts(db_handle_t *h, tbs_dbid_t element, tbs_dbid_t view, int32_t *iter_h,
                           int32_t n, tbs_dbid_t *checkouts, int32_t *count);
