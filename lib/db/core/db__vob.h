// VOB properties: the VOB_PROPS record beside the VOB object (ACL
// enforcement, minimum client feature level, the VOB owner with its group
// and group list as three shared strings of 34 bytes per SID, the
// evil-twin settings), the family feature level (an attribute of the VOB
// object), and the project-VOB instance record with its two slots for
// change-management legacy objects.  All of it is schema 80 only except the
// family feature level; the schema-54 builds print message 87 and refuse.
// Without a VOB object the readers give the defaults (enforcement 0,
// minimum level 5, evil twins {3, 1}, the owner untouched).
//
// VOB_PROPS is found through the VOB object (well-known 1, else the walk of
// mtype 1); writers fail its lookup when there is none.  The owner's three
// strings are stored before the old ones are dropped, so an unchanged owner
// keeps its use counts.  The family feature level reads the VOB object's
// "FeatureLevel" attribute (1 without one); PVOB_INSTANCE holds the two
// legacy slots, and the object walk of mtype 42 lists the objects in them
// (a free slot is left out).
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__src.h"
#include "lib/ks/credutl.h"

// The evil-twin settings (vob_evil_twin_info_t): the enforcement mode
// (names are checked in modes 1 and 2) and the comparison flag (non-zero:
// exact).
// Project-VOB information: the two legacy slots and eight uuids.
struct db__vob_pvob_info_t {
    tbs_dbid_t legacy[2];
    uint8_t uuids[8][16];
};
static_assert(sizeof(db__vob_pvob_info_t) == 136);

inline constexpr int32_t DB_VOB_DEFAULT_MIN_CLIENT_FL = 5;

// The VOB_PROPS record of a new VOB object.
template <class S>
void db__vob_set_default_info(db_handle_t *h, tbs_dbid_t vob);
DB__BUILD80_STUB54(db__vob_set_default_info, DB__SRC_VOB);
template <class S>
void db__vob_get_acl_enforcement(db_handle_t *h, int32_t *value);
DB__BUILD80_STUB54(db__vob_get_acl_enforcement, DB__SRC_VOB);
template <class S>
void db__vob_set_acl_enforcement(db_handle_t *h, int32_t value);
DB__BUILD80_STUB54(db__vob_set_acl_enforcement, DB__SRC_VOB);
// db__vob_acl_enforced: db__fwd.h.
template <class S>
void db__vob_get_min_client_fl(db_handle_t *h, vob_feature_level_t *level);
DB__BUILD80_STUB54(db__vob_get_min_client_fl, DB__SRC_VOB);
template <class S>
void db__vob_set_min_client_fl(db_handle_t *h, vob_feature_level_t level);
DB__BUILD80_STUB54(db__vob_set_min_client_fl, DB__SRC_VOB);
// Owner, group and count group SIDs (count = the list's length / 34).
template <class S>
void db__vob_get_vob_owner(db_handle_t *h, credutl_sid_credentials_t *owner);
DB__BUILD80_STUB54(db__vob_get_vob_owner, DB__SRC_VOB);
// Stores the three strings, then drops one use of those they replace; a
// count outside 0 to 32 and a database without a VOB object are refused.
template <class S>
void db__vob_set_vob_owner(db_handle_t *h, const credutl_sid_credentials_t *owner);
DB__BUILD80_STUB54(db__vob_set_vob_owner, DB__SRC_VOB);
template <class S>
void db__vob_delete_vob_owner(db_handle_t *h);
DB__BUILD80_STUB54(db__vob_delete_vob_owner, DB__SRC_VOB);
// The family feature level; returns 1.
template <class S>
int32_t db__vob_get_family_fl(db_handle_t *h, int32_t *level);
DB__BUILDS(db__vob_get_family_fl);
template <class S>
void db__vob_evil_twin_get_info(db_handle_t *h, vob_evil_twin_info_t *info);
DB__BUILD80_STUB54(db__vob_evil_twin_get_info, DB__SRC_VOB);
template <class S>
void db__vob_evil_twin_set_info(db_handle_t *h, const vob_evil_twin_info_t *info);
DB__BUILD80_STUB54(db__vob_evil_twin_set_info, DB__SRC_VOB);

// Makes the instance record current, creating it empty when there is none.
template <class S>
void db__vob_find_pvob_instance(db_handle_t *h);
DB__BUILD80_STUB54(db__vob_find_pvob_instance, DB__SRC_VOB);
// 0 and the record's bytes, or 2 (none; *info untouched).
template <class S>
int32_t db__vob_get_tqx_pvob_info(db_handle_t *h, db__vob_pvob_info_t *info);
DB__BUILD80_STUB54(db__vob_get_tqx_pvob_info, DB__SRC_VOB);
// Creates the instance record from info when there is none.
template <class S>
void db__vob_set_tqx_pvob_info(db_handle_t *h, const db__vob_pvob_info_t *info);
DB__BUILD80_STUB54(db__vob_set_tqx_pvob_info, DB__SRC_VOB);
// The loader's store: the record becomes info, made or overwritten.
template <class S>
void db__vob_replace_tqx_pvob_info(db_handle_t *h, const db__vob_pvob_info_t *info);
DB__BUILD80_STUB54(db__vob_replace_tqx_pvob_info, DB__SRC_VOB);
// A new legacy object takes the first free slot (none free: nothing).
template <class S>
void db__vob_create_tqx_legacy_obj(db_handle_t *h, tbs_dbid_t dbid);
DB__BUILD80_STUB54(db__vob_create_tqx_legacy_obj, DB__SRC_VOB);
// Frees the slots holding dbid; both free deletes the instance record.
template <class S>
void db__vob_delete_tqx_legacy_obj(db_handle_t *h, tbs_dbid_t dbid);
DB__BUILD80_STUB54(db__vob_delete_tqx_legacy_obj, DB__SRC_VOB);
// The slots as stored (free ones as 0); the first call needs mtype 42.
template <class S>
int32_t db__vob_next_tqx_legacy_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                     int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILD80_STUB54(db__vob_next_tqx_legacy_objs, DB__SRC_VOB);
