// Hyperlink types (mtype 16): the two occurrence rules (read whatever
// texts the type holds), the hyperlinks of a type and whether any exist.
#pragma once

#include "lib/vob/handle/ob_frame.h"

tbs_status_t hltype_get_occurs(vobinfo_t *vobh, tbs_dbid_t hltype, vob_occurs_t *first,
                               vob_occurs_t *second);
tbs_status_t hltype_next_hlinks(vobinfo_t *vobh, tbs_dbid_t hltype, ob_cursor_t **cursor, int max,
                                tbs_dbid_t *hlinks, int *n);
tbs_status_t hltype_hlinks_exist(vobinfo_t *vobh, tbs_dbid_t hltype, int *exist);
