// The name space: the named entries of every directory version (NS_ENTRY,
// name to object), one NS_DIR_VER record per directory version with its
// next entry offset (3 on a new version, never reused), the parent links
// from an object to the directory versions that hold it (NS_PARENT_LINK,
// with the number of entries naming it), and the text of symbolic links
// (SLINK_TEXT).  Directory elements (mtype 2), directory versions (3) and
// symbolic links (7) are this module's kinds.
//
// Evil twins (schema 80): key 35011 {element, folded-name hash, object}
// is stored for one entry per combination of directory element, exact
// name and object, the most recently added; a deleted indexed entry hands
// its key to another entry of the same combination.  Two names match by
// the VOB's comparison flag: bytes (non-zero) or the locale's collation
// ignoring case (0).  Schema 54 keeps no folded names and refuses the
// evil-twin operations (message 87).
//
// NS_ENTRY {version, offset, name hash, object, folded hash, element,
// length, overflow id, 81 inline bytes; schema 54: 90 bytes, no folded hash
// or element}; NS_PARENT_LINK is deleted at count 0; SLINK_TEXT {dbid, text
// id}.  Names fold with strutl_cvt_case_string into 1024 bytes.  Lookups
// pass colliding hashes by comparing bytes and leave the entry current.
// Deleting the indexed twin stores key 35012 of another entry.  The check
// reads the VOB's mode and flag (none stored: 3, 1: off); the search takes
// 16 representatives a call and re-positions the key on each
// (d_current_to_keys) before stepping on.  Deleting a directory element
// asks the derived objects named under it (any is refused).
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__src.h"

inline constexpr char DB__SRC_NS[] = "lib/db/db__ns";

// An entry of a listing: its offset, object, and its name inside the
// caller's buffer.
struct db__ns_entry_t {
    int32_t offset;
    tbs_dbid_t object;
    const char *name;
};

// Kind entry points: element record (kind 2), version and directory
// version records, symbolic-link text record.  Deleting a directory
// element with derived objects catalogued under it is refused.
template <class S>
void db__ns_create_obj(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype);
DB__BUILDS(db__ns_create_obj);
template <class S>
void db__ns_delete_obj(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype);
DB__BUILDS(db__ns_delete_obj);
template <class S>
int32_t db__ns_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                         tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__ns_next_objs);

// The object entered under name (0: absent) and its entry offset; the
// entry found stays the engine's current record.
template <class S>
void db__ns_lookup_nsdir_ver_entry(db_handle_t *h, tbs_dbid_t dir_version, const char *name,
                                   tbs_dbid_t *object, int32_t *offset);
DB__BUILDS(db__ns_lookup_nsdir_ver_entry);
// The entries after offset start (of object only, unless 0) in offset
// order: names with their NUL appended to buffer while they fit, up to max
// entries.  14 when not even the first name fits (count 0), else 0; *done
// 1 when the directory version has no more.
template <class S>
int32_t db__ns_get_nsdir_ver_entries(db_handle_t *h, tbs_dbid_t dir_version, tbs_dbid_t object,
                                     int32_t start, char *buffer, int32_t size, int32_t *used,
                                     db__ns_entry_t *entries, int32_t max, int32_t *count,
                                     int32_t *done);
DB__BUILDS(db__ns_get_nsdir_ver_entries);
// Enters the object under name (a name already present is refused).
template <class S>
void db__ns_add_nsdir_ver_entry(db_handle_t *h, tbs_dbid_t dir_version, const char *name,
                                tbs_dbid_t object);
DB__BUILDS(db__ns_add_nsdir_ver_entry);
// Removes the entry of name (an absent name is refused).
template <class S>
void db__ns_delete_nsdir_ver_entry(db_handle_t *h, tbs_dbid_t dir_version, const char *name);
DB__BUILDS(db__ns_delete_nsdir_ver_entry);
// Enters every entry of source into target (new offsets); source equal to
// target is refused.
template <class S>
void db__ns_copy_nsdir_ver(db_handle_t *h, tbs_dbid_t source, tbs_dbid_t target);
DB__BUILDS(db__ns_copy_nsdir_ver);
// Iterators (null cursor starts; closed when fewer than max were left).
// The directory versions holding the object, or (distinct 1) their
// distinct directory elements.
template <class S>
void db__ns_next_parent_nsdirs(db_handle_t *h, tbs_dbid_t object, int32_t distinct,
                               db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                               int32_t *count);
DB__BUILDS(db__ns_next_parent_nsdirs);
// The versions of one directory element holding the object.
template <class S>
void db__ns_next_parent_nsdir_vers_byelem(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t element,
                                          db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                                          int32_t *count);
DB__BUILDS(db__ns_next_parent_nsdir_vers_byelem);

// The string id of a symbolic link's text (0: none yet); replacing it drops
// the old text.
template <class S>
uint64_t db__ns_get_slink_text(db_handle_t *h, tbs_dbid_t slink);
DB__BUILDS(db__ns_get_slink_text);
template <class S>
void db__ns_update_slink_text(db_handle_t *h, tbs_dbid_t slink, const char *text);
DB__BUILDS(db__ns_update_slink_text);

// The first other object entered under a matching name in any version of
// the directory version's element, with the version holding it; both 0
// when none or when the VOB's mode (not 1 or 2) turns the check off.
template <class S>
void db__ns_check_nsdir_ver_entry(db_handle_t *h, tbs_dbid_t dir_version, tbs_dbid_t object,
                                  const char *name, tbs_dbid_t *twin_version,
                                  tbs_dbid_t *twin_object);
DB__BUILD80_STUB54(db__ns_check_nsdir_ver_entry, DB__SRC_NS);
// One pair of twins per call at most (*element 0: none this call), over
// one directory element (0: all) and objects of one mtype (0: any; with
// any_type 0 a candidate must have the mtype); at most 16 representatives
// a call.
template <class S>
void db__ns_find_evil_twins(db_handle_t *h, tbs_dbid_t dir_element, vob_mtype_t mtype,
                            db__cursor_t **cursor, int32_t any_type, tbs_dbid_t *element,
                            tbs_dbid_t *version1, tbs_dbid_t *version2, tbs_dbid_t *object1,
                            tbs_dbid_t *object2);
DB__BUILD80_STUB54(db__ns_find_evil_twins, DB__SRC_NS);
// Stores the index key of one entry of the element with that exact name
// and object, if there is one.
template <class S>
void db__ns_create_evil_twin_lookup(db_handle_t *h, tbs_dbid_t element, const char *name,
                                    tbs_dbid_t object);
DB__BUILD80_STUB54(db__ns_create_evil_twin_lookup, DB__SRC_NS);
