// Event records ("vob/event"): one event read in the form the VOB's
// feature level supports (below 7 the legacy record, converted field by
// field: seconds widened, microseconds 0), its text identifier ("%lu") and
// its lookup, its object, the record of now for the calling user, a
// process-wide default record that a privileged caller stamps in place of
// who and when, string moves between memory areas, and comment combining.
//
// Area word of a record: 0 the database library's strings (freed with
// db_event_free), 1 the heap (each string on its own), any other value
// that memory area (freed with it by its owner).  An identifier beyond 32
// bits names no event (1002).  The default record is process-wide and
// unguarded (one thread).
#pragma once

#include <ctime>

#include "lib/ks/stg.h"
#include "lib/vob/handle/ob_frame.h"

// Comment modes: the new text after the old, before it, in its place.
inline constexpr int EVENT_COMMENT_APPEND = 1, EVENT_COMMENT_PREPEND = 2, EVENT_COMMENT_REPLACE = 3;

tbs_status_t event_get_idstr(vobinfo_t *vobh, tbs_dbid_t event, size_t size, char *buf);
tbs_status_t event_lookup_idstr(vobinfo_t *vobh, const char *idstr, int quiet, tbs_dbid_t *event);
// The event's object and second object (0: none), read from the database.
tbs_status_t event_get_obj(vobinfo_t *vobh, tbs_dbid_t event, tbs_dbid_t *obj, tbs_dbid_t *obj2);
// Area 1: the database's strings (area word 0); else copies in the area.
tbs_status_t event_get_info(vobinfo_t *vobh, tbs_dbid_t event, stg_area_t *area,
                            vob_event_info_t *info);
tbs_status_t event_info_free(vobinfo_t *vobh, vob_event_info_t *info);
// Copies the five strings into area (not 0); free_old frees the old ones.
tbs_status_t event_realloc(vobinfo_t *vobh, vob_event_info_t *info, stg_area_t *area, int free_old);
// Now for the calling user; the VOB host's time, or local time without a handle.
tbs_status_t event_info_get_curr(vobinfo_t *vobh, stg_area_t *area, vob_event_info_t *info);
tbs_status_t event_info_set_default(const char *user, const char *group, const char *fullname,
                                    const char *host, time_t seconds);
// 1002 when none is set; with a handle only for who may set events.
tbs_status_t event_info_get_default(vobinfo_t *vobh, stg_area_t *area, vob_event_info_t *info);
tbs_status_t event_info_get_def_or_curr(vobinfo_t *vobh, stg_area_t *area, vob_event_info_t *info);
tbs_status_t event_info_clear_default();
// The combined comment in area, or null when it is empty.
tbs_status_t event_combine_comments(const char *old_comment, const char *new_comment, int mode,
                                    stg_area_t *area, char **out);
