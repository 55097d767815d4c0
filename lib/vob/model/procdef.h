// Process definitions (trace name "vob/procdef", messages "vob/procdef"):
// fetched by uuid or through the version they belong to, and released;
// state names by oid; and the well-known state type (trace "vob/state")
// at the root of a state's type chain.  Failures print the procdef
// message naming the VOB by its printable name.  A fetched definition is
// the database's, for procdef_free.
#pragma once

#include <cstddef>

#include "lib/tbs/tbs_procdef_xdr.h"
#include "lib/vob/handle/ob_frame.h"

// version: the stored definition's version word (may be null).
tbs_status_t procdef_fetch(vobinfo_t *vobh, const tbs_uuid_t *uuid, tbs_dbid_t *version,
                           vob_procdef_rec_t **def);
// The version word alone; the definition is released at once.
tbs_status_t procdef_fetch_version(vobinfo_t *vobh, const tbs_uuid_t *uuid, tbs_dbid_t *version);
// A version with no definition: message 30 and 1001.
tbs_status_t procdef_fetch_for_ver(vobinfo_t *vobh, tbs_dbid_t version, tbs_uuid_t *uuid,
                                   vob_procdef_rec_t **def);
tbs_status_t procdef_free(vobinfo_t *vobh, vob_procdef_rec_t *def);
// No transaction of its own; an unknown oid: message 24 and 1001.
tbs_status_t procdef_get_state_name(vobinfo_t *vobh, const tbs_oid_t *state, size_t size, char *buf);
// The vob_wkobj_t number of the root of the state's type chain, 0 when the
// root is not well known.
tbs_status_t state_get_sttype_wkobj(vobinfo_t *vobh, tbs_dbid_t state, vob_wkobj_t *number);
