// The accessor frame: the batch cursor of every _next_ accessor (each open
// cursor counts against its VOB handle), closing a cursor early, and the
// "vob/obj" and "vob/ob" catalogues of the accessors.  Stubs
// (stubs.tab) until the module is built.
#pragma once

#include "lib/ks/imsg.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/vob/vobinfo.h"

struct ob_cursor_t;  // its fields belong to the accessor frame

// A null cursor: 0 at once; else the cursor is freed and *cursor cleared.
tbs_status_t ob_cursor_close(vobinfo_t *vobh, ob_cursor_t **cursor);
const imsg_msg_table_t *_obj_vob_msg_table_adr();
const imsg_msg_table_t *_ob_vob_msg_table_adr();
