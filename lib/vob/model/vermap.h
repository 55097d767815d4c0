// Version maps ("vob/vermap"): a label type with a supertype (its base
// label type).  A lookup through a map takes the element's version with
// the map's own label, else the one with the base's; the fallback goes one
// level only and never from a map based on the well-known label type 75.
#pragma once

#include "lib/vob/handle/ob_frame.h"

tbs_status_t vermap_is_vermap(vobinfo_t *vobh, tbs_dbid_t lbtype, int *is_vermap);
// The base label type, 0 when none.
tbs_status_t vermap_get_info(vobinfo_t *vobh, tbs_dbid_t lbtype, tbs_dbid_t *base);
// 1002 when neither label is on the element.
tbs_status_t vermap_lookup_ver(vobinfo_t *vobh, tbs_dbid_t lbtype, tbs_dbid_t elem,
                               tbs_dbid_t *version);
// 1 when no hyperlink of the well-known type 69 ends at the label type.
tbs_status_t vermap_ok_to_remove_lbtype(vobinfo_t *vobh, tbs_dbid_t lbtype, int *ok);
