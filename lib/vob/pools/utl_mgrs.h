// The utilities' event texts, type-manager ids and pool lists (trace name
// "vob/utl", texts of the "vob/utl" catalogue).
//
// Event text: one static 2048-byte buffer, overwritten by each call.
// Manager ids: built-in managers have one digit ("text_file_delta" 0 to
// "tree_manager" 6); any other name the last three base-36 digits of its
// hash (two for a name starting with "_"): h = h + ((h << 7) ^ byte) over
// the name's bytes taken as signed, on 32 bits.  The id text of
// utl_mgr_to_mgrid is a static 4-byte buffer.  Installed managers come from
// the host's type-manager layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "lib/ks/stg.h"
#include "lib/tbs/tbs_vob_xdr.h"

struct vobinfo_t;

const char *utl_event_to_str(vobinfo_t *vobh, const vob_event_info_t *event, tbs_dbid_t obj,
                             vob_mtype_t kind);
uint32_t utl_mgr_name_hash(const char *name);
tbs_status_t utl_mgr_to_mgrid_buf(const char *mgr, int skip_builtin, size_t size, char *buf);
const char *utl_mgr_to_mgrid(const char *mgr, int skip_builtin);
tbs_status_t utl_check_mgr_name(vobinfo_t *vobh, const char *mgr, int make_unique, size_t size,
                                char *buf);
tbs_status_t utl_mgrid_to_mgr(vobinfo_t *vobh, const char *id, int skip_installed, int quiet,
                              size_t size, char *buf);
// Counted arrays (ob__array_new) in area; pnames may be null.
tbs_status_t utl_get_all_pools(vobinfo_t *vobh, stg_area_t *area, int kind, int *count,
                               tbs_dbid_t **pools, char ***pnames);
