// Where an object's data lies: a version's (ver_data.h) or a derived
// object's container in its pool.  These readers need the pools, so they
// sit here rather than with their objects' accessors (obj_ident.h,
// do_info.h); they trace under those modules' names ("vob/obj", "vob/do").
#pragma once

#include <cstddef>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/vob/handle/vobinfo.h"

// oid and elem are used for versions only.
tbs_status_t obj_get_data_pname(vobinfo_t *vobh, tbs_dbid_t dbid, const tbs_oid_t *oid,
                                tbs_dbid_t elem, int remote, size_t size, char *buf);
// 1002 when the data is not in a container.
tbs_status_t do_get_data(vobinfo_t *vobh, tbs_dbid_t dobj, int relative, size_t size, char *buf);
