// Object file status and ownership: stored and merged file status, owner,
// group and creator, file and directory kinds, and one read of an object
// in a view.  A missing stored status is NOBODY's or the creation event's
// accounts; the merged status takes the element's protection and the size
// by the version's words in size adjustment mode 1 (adds) or 3
// (subtracts), else none.
#pragma once

#include "include/credutl_sid.h"
#include "lib/vob/handle/ob_frame.h"

tbs_status_t obj_get_stored_fstat_db(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_fstat_db_t *fstat);
tbs_status_t obj_get_fstat_db(vobinfo_t *vobh, tbs_dbid_t dbid, int size_mode,
                              tbs_fstat_db_t *fstat);
tbs_status_t obj_get_owner_group(vobinfo_t *vobh, tbs_dbid_t dbid, credutl_user_sid_t *owner,
                                 credutl_group_sid_t *group);
tbs_status_t obj_get_creator_group(vobinfo_t *vobh, tbs_dbid_t dbid, int no_perm_check,
                                   credutl_user_sid_t *user, credutl_group_sid_t *group);
tbs_status_t obj_is_file(vobinfo_t *vobh, tbs_dbid_t dbid, int *is_file);
tbs_status_t obj_is_dir(vobinfo_t *vobh, tbs_dbid_t dbid, int *is_dir);
tbs_status_t obj_get_view_info(vobinfo_t *vobh, tbs_dbid_t dbid, int want_fstat,
                               tbs_dbid_t view, int size_mode, tbs_oid_t *oid,
                               vob_mtype_t *mtype, tbs_dbid_t *elem, tbs_fstat_db_t *fstat,
                               int *checked_out);
tbs_status_t obj_get_view_info_by_oid(vobinfo_t *vobh, const tbs_oid_t *oid, int want_fstat,
                                      tbs_dbid_t view, int size_mode, tbs_dbid_t *dbid,
                                      vob_mtype_t *mtype, tbs_dbid_t *elem,
                                      tbs_fstat_db_t *fstat, int *checked_out);
