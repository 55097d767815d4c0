// Element types (mtype 13): the kind of element a type makes, its
// element-type flag (object flag 0x10), its merge type, and whether an
// attribute type is allowed on its elements.  Kind checks while
// "vob/eltype" traces at level 1.
#pragma once

#include "lib/vob/handle/ob_frame.h"

tbs_status_t eltype_get_info(vobinfo_t *vobh, tbs_dbid_t eltype, vob_mtype_t *elem_mtype,
                             int *flag);
tbs_status_t eltype_get_elem_mtype(vobinfo_t *vobh, tbs_dbid_t eltype, vob_mtype_t *elem_mtype);
tbs_status_t eltype_get_mergetype(vobinfo_t *vobh, tbs_dbid_t eltype, int *mergetype);
// 0 when the attribute type is on the element type's list; else 1001
// after the "vob/eltype" error.
tbs_status_t eltype_check_attype(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t attype);
