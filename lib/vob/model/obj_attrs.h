// Locks, attributes and triggers of an object, and the VOB's lock state
// against the areas' persistent locks.  Lock names are copied into the
// caller's area and the database's record released, or left in the heap
// for ob_free_lock_info.  The trigger test stops at the first batch that
// holds the type.
#pragma once

#include "lib/vob/handle/ob_frame.h"

// 1002 when the object is not locked.
tbs_status_t obj_get_lock(vobinfo_t *vobh, tbs_dbid_t dbid, stg_area_t *area,
                          vob_lock_info_t *lock);
tbs_status_t obj_get_obsolete(vobinfo_t *vobh, tbs_dbid_t dbid, int *obsolete);
// A record left uncopied (area 1).
tbs_status_t ob_free_lock_info(vobinfo_t *vobh, vob_lock_info_t *lock);
// 1002 when the object has no attribute of that type.
tbs_status_t obj_get_attr(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t attype, stg_area_t *area,
                          vob_value_t *value);
tbs_status_t obj_has_attr(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t attype, int *has);
tbs_status_t obj_has_attr_value(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t attype,
                                const vob_value_t *value, int *has);
tbs_status_t obj_next_attrs(vobinfo_t *vobh, tbs_dbid_t dbid, ob_cursor_t **cursor, int max,
                            stg_area_t *area, tbs_dbid_t *attypes, vob_value_t *values, int *n);
tbs_status_t obj_next_triggers(vobinfo_t *vobh, tbs_dbid_t dbid, uint32_t filter,
                               ob_cursor_t **cursor, int max, tbs_dbid_t *trtypes, int *n);
tbs_status_t obj_has_trigger(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t trtype,
                             uint32_t filter, int *has);
tbs_status_t ob_is_locked(vobinfo_t *vobh, int report, int *inconsistent, int *locked);
tbs_status_t ob_is_partially_locked(vobinfo_t *vobh, int *partly);
