// The text of a symbolic link (trace name "vob/slink"; kind 7 in the
// trace-gated check) into the caller's buffer; a buffer not longer than
// the text is refused by the database (mapped by the frame).
#pragma once

#include <cstddef>

#include "lib/vob/handle/ob_frame.h"

tbs_status_t slink_get_text(vobinfo_t *vobh, tbs_dbid_t slink, char *buf, size_t size);
