// Source-container names and lost+found (trace and messages "vob/pool"):
// a source container's leaf is "<manager id>-<dense oid, 32 hex>-<tag>"
// (the tag two or more characters); temporary containers' leaves begin
// "tmp_".  Every change to a pool directory goes through poold; names a
// caller gives are checked as pool-relative names (1072, nothing asked);
// renames and adoption refuse inside a transaction (1001) and check the
// caller's right to change the pool's data.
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
// (container, source): a leaf "tmp_*" at any depth (1, 0); a source
// leaf or "..bogus-temporary-relocate-container.." (1, 1); else (0, 0).
tbs_status_t pool_check_source_container_pname(void *, void *, const char *pname, int *container,
                                               int *source);
// Renames a container within the pool through poold; a failure other than
// 1067 (the name exists) is warned about.
tbs_status_t pool_rename_container(vobinfo_t *vobh, const char *from, const char *to,
                                   tbs_dbid_t pool);
// Renames the container cur to "<manager id>-<dense name oid>-<tag>" in
// the hashed directory of dir_oid, trying five tags; the new pool-relative
// name.  Five names taken: one warning, 1067.
tbs_status_t pool_rename_source_container(vobinfo_t *vobh, tbs_dbid_t pool, const tbs_oid_t *dir_oid,
                                          const tbs_oid_t *name_oid, const char *mgr,
                                          const char *cur, size_t size, char *buf);
// Makes every directory level of name (all but its last component) in
// the pool through poold (0755; an existing one is accepted).
tbs_status_t pool_mkdirs(tbs_dbid_t pool, const char *name, vobinfo_t *vobh);
// Moves the container name to "lost+found/<name>" (renamed, else copied
// into a new container of the VOB owner, 0444, and the old one removed:
// never two copies, never none); its name below lost+found.
tbs_status_t pool_laf_adopt_container(vobinfo_t *vobh, tbs_dbid_t pool, const char *name,
                                      int unique, size_t size, char *buf);
// Rewrites the pool's "pool_id" (read without following a link): a file
// naming another pool is 1001 after an error (none when quiet) unless fix
// is set (a warning); the new file is written as "pool_id.tmp", then with
// interrupts held the old one is moved to a unique name and the new one
// renamed to "pool_id" (the old one put back when that fails).  Through
// the file-transfer server when the VOB's storage is reached that way.
tbs_status_t pool_refresh_id_info(vobinfo_t *vobh, tbs_dbid_t pool, int fix, int quiet);
