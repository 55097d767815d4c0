// Directory versions (trace name "vob/nsdir"; kind 3 in the trace-gated
// check): the object of a name (absent: 1002 with object 0, the
// transaction ended normally, no failure trace), the entries from an
// offset packed into the caller's name buffer and entry array (tbs_dirent_t:
// ino the object, next_off the next entry's offset; *end 1 when no more),
// optionally only those naming one object.  On failure nsdir_next_entries
// sets *count to 0, nsdir_obj_next_entries leaves it.
//
// Writability of a directory version: a checked-in version is writable
// only as a version of the lost+found directory element (well-known 17);
// any other gives 0, and without query-only "vob/nsdir" message 2 and
// 1001.  A checked-out version's writability is its readability check;
// refused without query-only: 1001.  The view-writability and
// searchability checks end their transaction whatever the check answers
// and return the check's status.
#pragma once

#include <cstddef>

#include "lib/vob/handle/ob_frame.h"

tbs_status_t nsdir_lookup_obj(vobinfo_t *vobh, tbs_dbid_t dir_version, const char *name,
                              tbs_dbid_t *object);
tbs_status_t nsdir_next_entries(vobinfo_t *vobh, tbs_dbid_t dir_version, uint32_t offset,
                                char *names, size_t names_size, tbs_dirent_t *entries, int max,
                                int *count, int *end);
tbs_status_t nsdir_obj_next_entries(vobinfo_t *vobh, tbs_dbid_t dir_version, tbs_dbid_t object,
                                    uint32_t offset, char *names, size_t names_size,
                                    tbs_dirent_t *entries, int max, int *count, int *end);
tbs_status_t nsdir_check_writable(vobinfo_t *vobh, tbs_dbid_t dir_version, int query_only,
                                  int *writable);
tbs_status_t nsdir_is_view_writable(vobinfo_t *vobh, tbs_dbid_t dir, vob_mtype_t mtype,
                                    int *answer);
tbs_status_t nsdir_is_searchable(vobinfo_t *vobh, tbs_dbid_t dir, vob_mtype_t mtype,
                                 int *answer);
