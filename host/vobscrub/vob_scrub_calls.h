// Object-library entries that the scrubber calls and the object library
// does not define: a pool's information, the containers of derived objects
// named by oid, the deletion of derived objects, of their reference counts
// and of stranded configuration records.  Each is an exported call in the
// object library's frame (a raise aborts the transaction and passes on).
//
// - vob_pool_get_info: flag 1 only (else 1072); the record's text (the
//   alert command) is the heap's, freed by vob_pool_free_info.
// - vob_do_oids_get_containers: per oid {dbid (0: no derived object), has a
//   container, the container's pool}, the containers' pool-relative names
//   one after another in buf, each ended by a zero byte; *n answered, up to
//   the first name that does not fit buf_size.  One read transaction.
// - vob_do_delete_dos: at most VOB_SCRUB_MAX_DELETE a call (1072).  Per
//   derived object its container (removed through the VOB's storage-pool
//   server unless it is already gone), then in one update transaction the
//   objects, then their reference counts (area 2).  A container goes
//   before its object: a run cut short leaves an object without a
//   container, which the next scrub deletes again.  A dbid that names no
//   derived object any more is passed over.  Traced ("vob", level 2) as
//   "vob_do_delete_dos <count>".
// - vob_do_oid_delete_refs: deletes the reference counts of the oids (one
//   area-2 transaction); an oid without one is passed over.  Traced as
//   "vob_do_oid_delete_refs <count>".
// - vob_cr_delete_stranded_crs: stranded configuration records at least
//   min_age seconds old, 100 an update transaction, until none is left;
//   *deleted their number.
#pragma once

#include <cstddef>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "lib/tbs/tbs_vob_xdr.h"

struct vobinfo_t;

inline constexpr int VOB_SCRUB_MAX_DELETE = 1024;

tbs_status_t vob_pool_get_info(vobinfo_t *vobh, tbs_dbid_t pool, int flag, vob_pool_info_t *info);
tbs_status_t vob_pool_free_info(vobinfo_t *vobh, vob_pool_info_t *info);
tbs_status_t vob_do_oids_get_containers(vobinfo_t *vobh, const tbs_oid_t *oids, int count,
                                        vob_do_container_info_t *infos, size_t buf_size, char *buf,
                                        int *n);
tbs_status_t vob_do_delete_dos(vobinfo_t *vobh, int count, const tbs_dbid_t *dos);
tbs_status_t vob_do_oid_delete_refs(vobinfo_t *vobh, int count, const tbs_oid_t *oids);
tbs_status_t vob_cr_delete_stranded_crs(vobinfo_t *vobh, int min_age, int *deleted);
