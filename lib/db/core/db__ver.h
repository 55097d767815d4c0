// Version records: one VERSION record beside each version object (file,
// directory and derived-object versions) that places it on a branch with a
// number, keeps its creation time, its container and whether it is a
// checkout's placeholder (number -1, on its branch but not appended).
// Key 29009 {branch, number, dbid} orders a branch's versions by number,
// the placeholders first.
//
// Also the version-tree questions: the latest version of a branch (before
// a time), a version by number, the versions of a branch, the branches
// sprouted at a version, a version's predecessor, and whether a label
// type mastered by another replica protects the version.  Deleting a
// version deletes the branches sprouted at it, its labels, its checkout
// and its container reference.
//
// Kinds: elements (mtypes 4, 5) keep an ELEMENT record, versions (8) a
// VERSION record, branches (11) a BRANCH record; deleting each goes through
// the kind registry, so a version tree is taken down by object deletions
// only: an element deletes its main branch; a branch its checked-out
// versions (found through the element's checkouts) and its versions, newest
// first; a version as said above.  The latest-version search, the
// numbers and the version listing pass over a checkout's placeholder.
// Attribute values follow an appended version through
// db__attr_append_ver_to_bra (db__attr.h).
//
// Refusals (message 24, result 1, the update marked failed) of the version
// tree: a next number at or above 0x8000000 or backwards without force,
// sprouting at a version whose lock has flag 0x1000000 or inside the
// branch's own subtree (a cycle the deletes never leave), appending to a
// branch never sprouted, a second reserved checkout of a branch, labelling
// a version on no branch, a container count below 0, element info lists
// longer than 4 or with a word 0, a stored info count outside 0 to 4, a
// first listing call of the wrong mtype, a version or branch met by a
// delete that is another kind of object, branch deletes nested more than
// 1000 deep (damaged records that would otherwise take other objects along
// or recurse for ever), and deleting a version that a label type mastered
// by another replica protects while the modify-by-master switch is on
// (message 89 with the client first; the handle's client_sync passes).
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"

// The number of a version that is not (yet) on its branch.
inline constexpr int32_t DB_VER_NO_NUM = -1;

template <class S>
void db__ver_create_obj(db_handle_t *h, tbs_dbid_t version);
DB__BUILDS(db__ver_create_obj);
// Appends the version to the branch as its newest, with the branch's next
// number and the time; then the attribute values follow.  A branch never
// sprouted is refused.
template <class S>
int32_t db__ver_append_ver_to_bra(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t branch,
                                  const tbs_timeval_t *created);
DB__BUILDS(db__ver_append_ver_to_bra);
// Marks (flag 1, on branch) or unmarks (0, 0) a checkout's placeholder.
template <class S>
void db__ver_flag_ckout_ver(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t branch, int32_t flag);
DB__BUILDS(db__ver_flag_ckout_ver);
// Any output may be null.
template <class S>
void db__ver_get_ver(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t *element, tbs_dbid_t *branch,
                     int32_t *num, tbs_dbid_t *container, int32_t *checked_out);
DB__BUILDS(db__ver_get_ver);
template <class S>
void db__ver_set_ctime(db_handle_t *h, tbs_dbid_t version, const tbs_timeval_t *created);
DB__BUILDS(db__ver_set_ctime);
template <class S>
void db__ver_get_ctime(db_handle_t *h, tbs_dbid_t version, tbs_timeval_t *created);
DB__BUILDS(db__ver_get_ctime);
// Moves one reference from the old container to the new (0: none).
template <class S>
void db__ver_set_container(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t container);
DB__BUILDS(db__ver_set_container);
// Renumbers the branch's latest version to num, at or above the branch's
// next number, which becomes num + 1.  Placeholders, other versions and
// smaller numbers are refused.
template <class S>
void db__ver_set_gen_num(db_handle_t *h, tbs_dbid_t version, int32_t num);
DB__BUILDS(db__ver_set_gen_num);
// The newest version of the branch, placeholders left out, created no
// later than limit (null: any), or 0.  *unchanged is 1 when no version
// was passed over for the limit; *num the answer's number (-1: none).
template <class S>
tbs_dbid_t db__ver_get_latest_bra_ver_modified(db_handle_t *h, tbs_dbid_t branch,
                                               const tbs_timeval_t *limit, int32_t *unchanged,
                                               int32_t *num);
DB__BUILDS(db__ver_get_latest_bra_ver_modified);
template <class S>
tbs_dbid_t db__ver_get_latest_bra_ver(db_handle_t *h, tbs_dbid_t branch, const tbs_timeval_t *limit,
                                      int32_t *unchanged);
DB__BUILDS(db__ver_get_latest_bra_ver);
// The branch's version of that number, 0 for none or a placeholder.
template <class S>
tbs_dbid_t db__ver_gen_num_to_dbid(db_handle_t *h, tbs_dbid_t branch, int32_t num);
DB__BUILDS(db__ver_gen_num_to_dbid);
// The predecessor: a placeholder's start version; else the version before
// on the branch; else (same_branch 0) the version the branch sprouted at.
template <class S>
void db__ver_get_pred_ver(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t *pred,
                          int32_t *checked_out, int32_t *same_branch);
DB__BUILDS(db__ver_get_pred_ver);
// Iterators (null cursor starts; closed when finished).
// The branch's versions by number, placeholders left out.
template <class S>
void db__ver_next_bra_vers(db_handle_t *h, tbs_dbid_t branch, db__cursor_t **cursor, int32_t max,
                           tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__ver_next_bra_vers);
// The branches sprouted at the version.
template <class S>
void db__ver_next_sprouted_bras(db_handle_t *h, tbs_dbid_t version, db__cursor_t **cursor,
                                int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__ver_next_sprouted_bras);
// The version objects of mtype 3, 6 or 8 by dbid.
template <class S>
int32_t db__ver_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                          tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__ver_next_objs);
// 1 when the modify-by-master switch is on and a label type on the version
// is mastered by another replica.
template <class S>
int32_t db__ver_check_mod_master(db_handle_t *h, tbs_dbid_t version);
DB__BUILDS(db__ver_check_mod_master);
// A protected version is refused (message 89) unless the client claims
// "sync"; then the sprouted branches, the labels, the checkout, the
// container reference and the record go.
template <class S>
void db__ver_delete_obj(db_handle_t *h, tbs_dbid_t version);
DB__BUILDS(db__ver_delete_obj);
