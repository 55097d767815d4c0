// The object library's exported object-kind calls, one row each in
// vob_api_rows.h: derived-object references (vob_do_ref_w.cpp), hyperlink
// texts (vob_hlink.cpp), rolemap records (vob_rolemap.cpp).
#pragma once

#include "lib/vob/hlink.h"
#include "lib/vob/ob_frame.h"
#include "lib/vob/rolemap.h"
#include "lib/vob/vobinfo.h"

// ---- derived-object references ----
tbs_status_t vob_do_lc_next_view_link_counts(vobinfo_t *vobh, const tbs_uuid_t *view,
                                             ob_cursor_t **cursor, int max, tbs_oid_t *dobjs,
                                             int32_t *counts, int *n);

// ---- hyperlinks (no VOB handle) ----
tbs_status_t vob_hlink_fmt_info(const vob_hlink_info_t *info, const char *from_text,
                                const char *to_text, stg_area_t *area, char **out);

// ---- rolemaps (no VOB handle) ----
tbs_status_t vob_rolemap_free_info(vob_rolemap_info_t *info);
int vob_rolemap_effective_acl_free_info(vob_eacl_info_t *info);
