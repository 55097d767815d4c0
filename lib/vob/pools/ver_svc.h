// The type managers', pools' and configuration records' calls that
// version data, derived objects and the VOB hierarchy use (the managers'
// calls: tsop.h; transfers: vob_xfer.h).  Until their modules are built each passes the
// hook by its name, then runs a test's double of its own signature
// (vob_double); without one it logs an internal error and answers 1001.
// Cleartext construction and line ends: ver_cltxt.h.
// The managers' calls, the transfers and the cleanup refuse to run inside
// a transaction (1001).  tbs_text_mode_to_str is built here.
#pragma once

#include <cstddef>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/vob/model/elem.h"
#include "lib/vob/pools/pool.h"
#include "lib/vob/pools/pool_protect.h"
#include "lib/vob/pools/tsop.h"
#include "lib/vob/pools/ver_cltxt.h"
#include "lib/vob/pools/vob_xfer.h"

struct vobinfo_t;

// "crlf" (1), "cr" (2), "lf" (3); "" for any other mode.
const char *tbs_text_mode_to_str(tbs_text_mode_t mode);
