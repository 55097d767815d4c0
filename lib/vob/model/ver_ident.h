// Version identity accessors: element, branch, number, id string,
// predecessor and crde references of versions, singly and in lists, and
// the "vob/ver" catalogue.
//
// Id strings read "\main\dev\3"; a checked-out version's number is the
// name of well-known object 10.  List readers go in batches of 100 (50 for
// branch types and crdes) and fall back to entry by entry on answer 12.
#pragma once

#include "lib/vob/handle/ob_frame.h"

tbs_status_t ver_get_elem(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t *elem);
tbs_status_t ver_get_branch(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t *branch);
tbs_status_t ver_get_elems(vobinfo_t *vobh, int n, const tbs_dbid_t *versions,
                           tbs_dbid_t *elems);
tbs_status_t ver_get_elems_crdes(vobinfo_t *vobh, int n, const tbs_dbid_t *versions,
                                 tbs_dbid_t *elems, tbs_dbid_t *crdes);
tbs_status_t ver_get_branch_types(vobinfo_t *vobh, int n, const tbs_dbid_t *versions,
                                  tbs_dbid_t *brtypes);
tbs_status_t ver_get_details(vobinfo_t *vobh, int n, const tbs_dbid_t *versions,
                             tbs_dbid_t *elems, tbs_dbid_t *branches, vob_ver_num_t *numbers);
// 1002 for a checked-out version.
tbs_status_t ver_get_ver_num(vobinfo_t *vobh, tbs_dbid_t version, vob_ver_num_t *number);
// 1002 when the caller may not read the version.
tbs_status_t ver_get_idstr(vobinfo_t *vobh, tbs_dbid_t version, size_t size, char *buf);
// 0 when the version has no predecessor.
tbs_status_t ver_get_pred_ver(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t *pred);
const imsg_msg_table_t *_ver_vob_msg_table_adr();
