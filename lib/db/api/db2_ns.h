// Exported calls of the name space of directory versions: names entered
// and removed, looked up, listed in resumable batches packed into the
// caller's buffers, copied from one directory version into another, and
// the directory versions (or directory elements) that hold an object.
// Each runs in the call frame, area 1; refusals name lib\db\db2.
//
// A listed entry (tbs_dirent_t) carries the named object in ino, the
// entry's offset in next_off (the offset a next batch resumes after) and
// its name inside the caller's name buffer.  Offsets start at 3 in a new
// directory version and are never reused.
//
// "." and ".." are refused before the record code.  A listing sizes its own
// entry list by the caller's max but never past the buffer's size + 1 (each
// entry takes at least its NUL), and an offset above 0x7fffffff lists
// nothing.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/api/db_handle.h"
#include "lib/tbs/tbs_vob_xdr.h"

// Update calls.  "." and ".." are refused (message 24), as are a name the
// directory version holds already, a name to remove that it does not hold
// and a copy into the source itself.
db_status_t db_nsdir_ver_catalog_obj(db_handle_t *h, tbs_dbid_t dir_version, const char *name,
                                     tbs_dbid_t object);
db_status_t db_nsdir_ver_uncatalog_obj(db_handle_t *h, tbs_dbid_t dir_version, const char *name);
// Every name of from, in offset order, into to (with new offsets).
db_status_t db_nsdir_ver_copy(db_handle_t *h, tbs_dbid_t from, tbs_dbid_t to);

// Read calls.  Exact, case-sensitive lookup: 2 (object 0) when absent.
db_status_t db_nsdir_ver_lookup_entry(db_handle_t *h, tbs_dbid_t dir_version, const char *name,
                                      tbs_dbid_t *object);
// The entries after offset (of object only, unless 0), names with their
// NULs packed into buffer while they fit, at most max entries: 0, or 14
// when not even the first name fits; *end 1 once the directory version
// has no more.
db_status_t db_nsdir_ver_next_entries(db_handle_t *h, tbs_dbid_t dir_version, tbs_dbid_t object,
                                      vob_nsdir_offset_t offset, char *buffer, int32_t size,
                                      int32_t *used, tbs_dirent_t *entries, int32_t max,
                                      int32_t *count, int32_t *end);
// Iterators: the directory versions holding the object, or (elements
// non-zero) their directory elements, each once; the versions of one
// directory element holding it.
db_status_t db_obj_next_parent_nsdirs(db_handle_t *h, tbs_dbid_t object, int32_t elements,
                                      int32_t *iter_h, int32_t n, tbs_dbid_t *dbids,
                                      int32_t *count);
db_status_t db_obj_next_parent_nsdir_vers_byelem(db_handle_t *h, tbs_dbid_t object,
                                                 tbs_dbid_t dir_element, int32_t *iter_h,
                                                 int32_t n, tbs_dbid_t *dbids, int32_t *count);
