// The type managers', pools' and configuration records' calls that
// version data, derived objects and the VOB hierarchy use (the managers'
// calls: tsop.h; transfers: vob_xfer.h).  Until their modules are built each passes the
// hook by its name, then runs a test's double of its own signature
// (vob_double); without one it logs an internal error and answers 1001.
// The managers' calls, the transfers and the cleanup refuse to run inside
// a transaction (1001).  tbs_text_mode_to_str is built here.
#pragma once

#include <cstddef>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/vob/elem.h"
#include "lib/vob/pool.h"
#include "lib/vob/pool_protect.h"
#include "lib/vob/tsop.h"
#include "lib/vob/vob_xfer.h"

struct vobinfo_t;

// The manager's construct operation (empty target or source: the
// context's pools under the storage directory); a failed run empties the
// context's cleartext name.
tbs_status_t ver_construct_cltxt_invoke(const char *stg, const char *target, const char *source,
                                        vob_cltxt_info_t *ctx);
// Copies source into output converting line ends by the text mode.
tbs_status_t ver_format_cltxt(const char *stg, const char *source, const char *output,
                              tbs_text_mode_t mode, vob_cltxt_info_t *ctx);
// "crlf" (1), "cr" (2), "lf" (3); "" for any other mode.
const char *tbs_text_mode_to_str(tbs_text_mode_t mode);
