// Branch types ("vob/brtype"): the branches of a type, in batches and as an
// existence test, the change-management object that guards a type, and the
// refusal to delete a guarded type directly.
//
// A guard is the from-end of a hyperlink of the VOB's well-known type 26
// to a guarded type (flag 0x2000), lying in a VOB of type 2; a local copy
// of a global type is looked up on its global definition.  Every batch of
// guard hyperlinks is examined; an end in any other kind of VOB is no
// guard.  An unguarded type reads no hyperlink.
#pragma once

#include "lib/vob/handle/ob_frame.h"

// elem 0: the branches of every element.
tbs_status_t brtype_next_objs(vobinfo_t *vobh, tbs_dbid_t brtype, tbs_dbid_t elem,
                              ob_cursor_t **cursor, int max, tbs_dbid_t *branches, int *n);
tbs_status_t brtype_branches_exist(vobinfo_t *vobh, tbs_dbid_t brtype, int *exist);
// The guard's VOB handle and object; null and 0 when none.
tbs_status_t brtype_get_iguard_hlink_obj(vobinfo_t *vobh, tbs_dbid_t brtype, vobinfo_t **gvobh,
                                         tbs_dbid_t *guard);
// 0 when the type may be deleted directly; a guarded type is 1001.
tbs_status_t brtype_delete_tqx_check(vobinfo_t *vobh, tbs_dbid_t brtype);
