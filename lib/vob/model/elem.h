// Element accessors ("vob/elem"): the main branch, the branch and checkout
// of an element in a view, labelled versions one at a time and in chunks of
// 100 (each chunk a read transaction of its own; a database that cannot
// serve the batch form is asked element by element), pools, the meta-type
// of its versions, cursors over its checkouts, events and labelled
// versions, the text-file test, the branch-creation and pending-branch
// checks, creation details, the large-version test, the modify-by-master
// label check and the versions that belong to tasks.
//
// Messages print as errors from the "vob/elem" table and give 1001; the
// quiet switches turn "nothing there" into 1002 instead.  A checkout is
// the element's in a view only when this replica (well-known object 21)
// masters it.  Below feature level 7 events are read as legacy records and
// converted field by field (seconds widened, microseconds 0).
#pragma once

#include "lib/vob/handle/ob_frame.h"

tbs_status_t elem_get_main_branch(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t *branch);
// The branch checked out to the view; 1002 when none and quiet.
tbs_status_t elem_get_ckout_branch(vobinfo_t *vobh, tbs_dbid_t elem, const char *view_host,
                                   const char *view_pname, const tbs_uuid_t *view_uuid, int quiet,
                                   tbs_dbid_t *branch);
// The element's checkout in the view of the uuid; 1002 when none.
tbs_status_t elem_get_ckout(vobinfo_t *vobh, tbs_dbid_t elem, const tbs_uuid_t *view_uuid,
                            vob_ckout_info_t *ckout);
// 1002 when no version carries the label type.
tbs_status_t elem_get_label_ver(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t lbtype,
                                tbs_dbid_t *version);
// One version (0: none) per element.
tbs_status_t elem_get_label_vers(vobinfo_t *vobh, int count, const tbs_dbid_t *elems,
                                 tbs_dbid_t lbtype, tbs_dbid_t *versions);
// Word kind of the element's information list (1 source, 3 cleartext);
// 0 when the list is shorter.
tbs_status_t elem_get_pool(vobinfo_t *vobh, tbs_dbid_t elem, int kind, tbs_dbid_t *pool);
tbs_status_t elem_get_ver_mtype(vobinfo_t *vobh, tbs_dbid_t elem, vob_mtype_t *mtype);
// The element's checkouts under the cursor protocol (at most 1024 a batch).
tbs_status_t elem_next_ckouts(vobinfo_t *vobh, tbs_dbid_t elem, ob_cursor_t **cursor, int max,
                              vob_ckout_info_t *ckouts, int *n);
tbs_status_t elem_next_long_events(vobinfo_t *vobh, tbs_dbid_t elem, ob_cursor_t **cursor,
                                   int max, vob_event_long_info_t *events, int *n);
tbs_status_t elem_next_label_vers(vobinfo_t *vobh, tbs_dbid_t elem, ob_cursor_t **cursor,
                                  int max, tbs_dbid_t *versions, tbs_dbid_t *lbtypes, int *n);
// 1 in *is_text when the element's type is the text-file type (well-known
// object 8) or has it as a supertype.
tbs_status_t elem_is_text_file(vobinfo_t *vobh, tbs_dbid_t elem, int *is_text);
// 0 when a branch of brtype may be created (at version, when given);
// *existing (may be null) gets the branch that stands in the way.
tbs_status_t elem_ok_to_create_branch(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t version,
                                      tbs_dbid_t brtype, int access_check, int quiet,
                                      int perm_arg, tbs_dbid_t *existing);
// 1 in *pending when version's sub-branch of brtype has the oid and sprouts
// from version.  unused is not read.
tbs_status_t elem_chk_pending_branch(vobinfo_t *vobh, tbs_dbid_t unused, tbs_dbid_t version,
                                     tbs_dbid_t brtype, const tbs_oid_t *oid, int *pending);
tbs_status_t elem_get_crde(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t *crde);
// 1 when a version's stored size is beyond the large-file limit.
tbs_status_t elem_has_large_versions(vobinfo_t *vobh, tbs_dbid_t elem, int *large);
// 1 when a label on the element is of a modify-by-master type mastered
// elsewhere (replicated VOBs with modification by master only).
tbs_status_t elem_check_modmaster(vobinfo_t *vobh, tbs_dbid_t elem, int *forbidden);
// Below feature level 7 the batch is empty.
tbs_status_t elem_get_vers_with_tasks(vobinfo_t *vobh, tbs_dbid_t elem, ob_cursor_t **cursor,
                                      int max, tbs_dbid_t *versions, int *n);
