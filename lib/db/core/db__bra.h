// Branch records: one BRANCH record beside each branch object (mtype 11)
// that places it in its element's version tree: its branch type, element,
// the branch and version it sprouted from (the element and 0 for a main
// branch) and the number its next version gets (always below 0x8000000).
//
// Key 28006 {parent, branch type, dbid} lists the branches sprouted from a
// branch (at any of its versions) and files an element's main branch under
// the element; key 28007 {branch type, element, dbid} lists the branches of
// a branch type by element.  Deleting a branch deletes through the object
// records its checked-out versions and every version, and so the whole
// subtree sprouted below it.
//
// Appending takes the next number and stores it plus one; renumbering is
// for the branch's latest version only, to a number at or above the next
// one.  Refusals of the version tree are listed in db__ver.h.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__fwd.h"

// The largest next version number plus one.
inline constexpr uint32_t DB_BRA_NUM_LIMIT = 0x8000000u;
// A version lock's flag that forbids sprouting branches at the version.
inline constexpr int32_t DB_LOCK_NO_SPROUT = 0x1000000;

// A new record for a new branch object, every field but the dbid 0.
template <class S>
void db__bra_create_obj(db_handle_t *h, tbs_dbid_t branch);
DB__BUILDS(db__bra_create_obj);
// db__bra_set_type: db__fwd.h.
// Places the branch: parent the element and version 0 for a main branch,
// else the parent version's branch and that version.  A parent version
// whose lock forbids sprouting, and a parent inside the branch's own
// subtree (the branch itself included), are refused.
template <class S>
void db__bra_sprout_bra(db_handle_t *h, tbs_dbid_t branch, tbs_dbid_t parent,
                        tbs_dbid_t parent_version);
DB__BUILDS(db__bra_sprout_bra);
// Any output may be null.
template <class S>
void db__bra_get_bra(db_handle_t *h, tbs_dbid_t branch, tbs_dbid_t *element, tbs_dbid_t *parent,
                     tbs_dbid_t *parent_version, uint32_t *next_num);
DB__BUILDS(db__bra_get_bra);
// Sets the next version number: at or above 0x8000000 is refused, and a
// smaller one than the stored one unless forced.
template <class S>
void db__bra_set_next_gen_num_force(db_handle_t *h, tbs_dbid_t branch, uint32_t num, int32_t force);
DB__BUILDS(db__bra_set_next_gen_num_force);
template <class S>
void db__bra_set_next_gen_num(db_handle_t *h, tbs_dbid_t branch, uint32_t num);
DB__BUILDS(db__bra_set_next_gen_num);
// The branch of that type sprouted from parent (a branch, or an element
// for its main branch), or 0.
template <class S>
tbs_dbid_t db__bra_lookup_sub_bra(db_handle_t *h, tbs_dbid_t parent, tbs_dbid_t type);
DB__BUILDS(db__bra_lookup_sub_bra);
// Iterators (null cursor starts; closed when fewer than max were left).
// The branches sprouted from parent, by branch type and dbid.
template <class S>
void db__bra_next_sub_bras(db_handle_t *h, tbs_dbid_t parent, db__cursor_t **cursor, int32_t max,
                           tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__bra_next_sub_bras);
// The branches of a branch type, of one element (0: all, by element).
template <class S>
void db__bra_next_named_bras(db_handle_t *h, tbs_dbid_t type, tbs_dbid_t element,
                             db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                             int32_t *count);
DB__BUILDS(db__bra_next_named_bras);
// Every branch object by dbid; a new cursor needs mtype 11.
template <class S>
int32_t db__bra_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                          tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__bra_next_objs);
// The branch's versions (its checked-out ones too) and its record.
template <class S>
void db__bra_delete_obj(db_handle_t *h, tbs_dbid_t branch);
DB__BUILDS(db__bra_delete_obj);
