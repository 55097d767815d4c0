// The administrative VOB hierarchy and registry attributes: admin, client
// and relocation VOBs, global type definitions and their local copies, and
// the attributes string of registry entries.  ob_get_linked_vobs appends
// to a growable array of the heap (null: a new one), each VOB once,
// recursively on request; an unreachable administrative VOB fails with
// warning 61, a client one warns (72) unless quiet.
#pragma once

#include "lib/hubd/client/rgy.h"
#include "lib/vob/handle/ob_frame.h"

tbs_status_t ob_get_admin_vobs(vobinfo_t *vobh, int recursive, stg_area_t *area, int *count,
                               vobinfo_t ***vobs);
tbs_status_t ob_get_client_vobs(vobinfo_t *vobh, int recursive, stg_area_t *area, int quiet,
                                int *count, vobinfo_t ***vobs);
tbs_status_t ob_get_relocation_vobs(vobinfo_t *vobh, int recursive, stg_area_t *area,
                                    int *count, vobinfo_t ***vobs);
tbs_status_t ob_get_linked_vobs(vobinfo_t *vobh, int recursive, int walk, int quiet, int *count,
                                vobinfo_t ***vobs);
tbs_status_t ob_get_global_hierarchy(vobinfo_t *vobh, tbs_dbid_t type, vobinfo_t **global_vobh,
                                     tbs_dbid_t *global_type, int *count, vobinfo_t ***vobs,
                                     tbs_dbid_t **types);
// buf: 1024 bytes.
tbs_status_t ob_getstring_from_entry(const rgy_entry_t *entry, char *buf);
tbs_status_t ob_get_vob_obj_rgy_attrs(const tbs_uuid_t *replica_uuid, char *buf);
