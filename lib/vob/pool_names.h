// Source-container names (trace and messages "vob/pool"): a source
// container's leaf is "<manager id>-<dense oid, 32 hex>-<tag>" (the tag two
// or more characters); temporary containers' leaves begin "tmp_".
#pragma once

#include <cstddef>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "include/tbs_uuid.h"

struct vobinfo_t;

// The manager's name, the oid and (tag buffer and size both given) the
// tag of a source-container pathname; the pool is not read.  A leaf that
// does not crack: 1001 after "Unexpected error.".
tbs_status_t pool_crack_source_cont_pname(vobinfo_t *vobh, tbs_dbid_t pool, const char *pname,
                                          size_t mgr_size, char *mgr, tbs_oid_t *oid,
                                          size_t tag_size, char *tag);
