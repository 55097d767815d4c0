// Object records: one OBJECT record per object of the VOB (oid, kind,
// name, type, dbid, flags, master replica, stored file attributes), the
// well-known object table, the loader's oid-to-type map and the key-walk
// iterators the kind modules list their objects with.  Creation, deletion
// and listing dispatch by mtype through the kind registry (db__kind.h).
//
// Names are shared strings (key 6003 is stored only for named objects);
// owner and group SIDs are shared strings of their first length bytes.  An
// object without stored attributes keeps -1 in the first attribute word.
// Contract violations (a null or duplicate oid, a second VOB object, a
// duplicate name within an mtype, a forbidden mtype change, attributes with
// the unstored members set) are refusals: message 24, result 1, and the
// open update transaction aborts at its end.
//
// The oid is found by its hash (key 6001), a name by its string id and
// mtype.  Creation checks the oid, the single VOB object and the name
// before it writes anything, then dispatches to the kind registry; an mtype
// without a kind is refused after the record (the failed transaction never
// commits).  Mtype is a member of key 6024, so records are rewritten whole
// where it changes.  Deletion asks the kind first (a non-zero result of a
// user, role, state or domain keeps the object), then removes well-known
// entries, the other modules' records (the calls of db__fwd.h) and the
// record with its strings.  No stored attributes: both SIDs NOBODY.
//
// The rename of a blocked checkpoint and the master change of an obsolete
// replica are checked only under the handle's modify-by-master switch; the
// client's claims ("sync" passes the refusal, "-obsolete_replica" asks for
// the check) are read from the handle's client_sync and
// client_obsolete_replica, never from the string.  Role maps tie objects to
// EACL headers (field 6006, optional key 6024).  The guarded reads and the
// visible listing (schema 80) ask the permission check of db__fwd.h (0
// done, 2 no stored attributes, 17 denied); SID credentials are turned into
// whole ones and freed again, also when the call unwinds.
//
// Key walks (db__obj_next_objs_util): from the cursor's last key value, at
// most max(max, 128) keys per call; the cursor closes only when the key
// ended before max dbids were kept, so a full batch keeps it for one more
// (empty) call.  Word 0 of every object-listing cursor is its mtype: a
// started iteration keeps its own.  db__obj_common.cpp maps the
// change-management kinds for old clients.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__src.h"

typedef uint32_t vob_object_flags_t;
typedef uint64_t db__obj_str_id_t;  // a string id (db__str.h)

// Kinds the record layer names itself.
enum : vob_mtype_t {
    VOB_MTYPE_VOB = 1,
    VOB_MTYPE_DO_VERSION = 6,
    VOB_MTYPE_VERSION = 8,
    VOB_MTYPE_DO = 9,
    VOB_MTYPE_HLINK = 10,
    VOB_MTYPE_BRANCH = 11,
    VOB_MTYPE_ELEM_TYPE = 13,
    VOB_MTYPE_ATTR_TYPE = 15,
    VOB_MTYPE_VIEW_DB = 25,
    VOB_MTYPE_CG_ACTIVITY = 28,
    VOB_MTYPE_CHECKPOINT = 33,
    VOB_MTYPE_TQX_FIRST = 35,
    VOB_MTYPE_TQX_ACTIVITY = 38,
    VOB_MTYPE_TQX_STREAM = 39,
    VOB_MTYPE_TQX_BASELINE = 41,
    VOB_MTYPE_TQX_LEGACY_OBJ = 42,
    VOB_MTYPE_POLICY = 43,
    VOB_MTYPE_ROLEMAP = 44,
};

// Well-known indexes the record layer names.
enum : int32_t {
    DB_WK_VOB_OBJECT = 1,
    DB_WK_THIS_REPLICA = 21,
    DB_WK_FEATURE_LEVEL = 70,
    DB_WK_DEFAULT_ROLEMAP = 81,
};

// Flag bits of the object record.
inline constexpr vob_object_flags_t DB_OBJ_FLAG_REPLICATED = 0x40;  // VOB object

// ---- creation and change ----

// A new object; fstat null means no stored attributes.  Returns its dbid.
template <class S>
tbs_dbid_t db__obj_create_obj(db_handle_t *h, const tbs_oid_t *oid, vob_mtype_t mtype,
                              const char *name, tbs_dbid_t type, tbs_dbid_t master,
                              const tbs_fstat_db_t *fstat, vob_object_flags_t flags);
DB__BUILDS(db__obj_create_obj);
// The same, associated with a role map (0: the default role map, allowed
// for mtypes 1, 2, 5, 43 and 44 only).
template <class S>
tbs_dbid_t db__obj_create_obj_with_security(db_handle_t *h, const tbs_oid_t *oid,
                                            vob_mtype_t mtype, const char *name, tbs_dbid_t type,
                                            tbs_dbid_t master, const tbs_fstat_db_t *fstat,
                                            vob_object_flags_t flags, tbs_dbid_t rolemap);
DB__BUILD80_STUB54(db__obj_create_obj_with_security, DB__SRC_OBJ);
// Renames (null or "": unnamed).  The own name changes nothing; a name of
// another object of the mtype is refused.
template <class S>
void db__obj_update_obj_name(db_handle_t *h, tbs_dbid_t dbid, const char *name);
DB__BUILDS(db__obj_update_obj_name);
// Replaces the oid; the null oid and an oid of another object are refused.
template <class S>
void db__obj_update_obj_oid(db_handle_t *h, tbs_dbid_t dbid, const tbs_oid_t *oid);
DB__BUILDS(db__obj_update_obj_oid);
template <class S>
void db__obj_set_type(db_handle_t *h, tbs_dbid_t dbid, tbs_dbid_t type);
DB__BUILDS(db__obj_set_type);
// Only 8 or 9 to 6 (which makes the new kind's records) and the same mtype.
template <class S>
void db__obj_set_obj_mtype(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype);
DB__BUILDS(db__obj_set_obj_mtype);
// Writes the flags; the VOB object's replicated bit follows into DB_CTRL.
template <class S>
void db__obj_set_obj_info(db_handle_t *h, tbs_dbid_t dbid, vob_object_flags_t flags);
DB__BUILDS(db__obj_set_obj_info);
template <class S>
void db__obj_set_obj_master(db_handle_t *h, tbs_dbid_t dbid, tbs_dbid_t replica);
DB__BUILDS(db__obj_set_obj_master);
// Replaces the stored attributes: a NOBODY (or all-zero) SID keeps the
// stored one, DONTCARE stores NOBODY.
template <class S>
void db__obj_store_fstat_db(db_handle_t *h, tbs_dbid_t dbid, const tbs_fstat_db_t *fstat);
DB__BUILDS(db__obj_store_fstat_db);
template <class S>
void db__obj_assoc_rolemap(db_handle_t *h, tbs_dbid_t dbid, tbs_dbid_t rolemap);
DB__BUILD80_STUB54(db__obj_assoc_rolemap, DB__SRC_OBJ);
// Gives the objects of mtype without a role map the cursor's role map (the
// default role map, well-known 81, from the first call on), working
// through at most 50 objects a call; *count is how many it gave one.
template <class S>
void db__obj_set_default_rolemap(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                 int32_t *count);
DB__BUILD80_STUB54(db__obj_set_default_rolemap, DB__SRC_OBJ);
// 0, or the kind's non-zero result (the object is still in use).
template <class S>
int32_t db__obj_delete_obj(db_handle_t *h, tbs_dbid_t dbid);
DB__BUILDS(db__obj_delete_obj);

// ---- reading ----

template <class S>
void db__obj_get_obj(db_handle_t *h, tbs_dbid_t dbid, tbs_oid_t *oid, vob_mtype_t *mtype,
                     db__obj_str_id_t *name, tbs_dbid_t *type, vob_object_flags_t *flags);
DB__BUILDS(db__obj_get_obj);
template <class S>
vob_mtype_t db__obj_get_obj_mtype(db_handle_t *h, tbs_dbid_t dbid);
DB__BUILDS(db__obj_get_obj_mtype);
template <class S>
tbs_dbid_t db__obj_get_obj_type(db_handle_t *h, tbs_dbid_t dbid);
DB__BUILDS(db__obj_get_obj_type);
template <class S>
tbs_dbid_t db__obj_get_obj_master(db_handle_t *h, tbs_dbid_t dbid);
DB__BUILDS(db__obj_get_obj_master);
// The name cut to size - 1 bytes and NUL-terminated; *length is the whole
// name's length.
template <class S>
void db__obj_get_obj_name(db_handle_t *h, tbs_dbid_t dbid, char *buffer, int32_t size,
                          int32_t *length);
DB__BUILDS(db__obj_get_obj_name);
// 1 with the stored attributes, 0 (all zero, NOBODY SIDs) without.
template <class S>
int32_t db__obj_get_fstat_db(db_handle_t *h, tbs_dbid_t dbid, tbs_fstat_db_t *fstat);
DB__BUILDS(db__obj_get_fstat_db);
template <class S>
int32_t db__obj_get_obj_plus_fstat(db_handle_t *h, tbs_dbid_t dbid, tbs_oid_t *oid,
                                   vob_mtype_t *mtype, db__obj_str_id_t *name, tbs_dbid_t *type,
                                   vob_object_flags_t *flags, tbs_fstat_db_t *fstat);
DB__BUILDS(db__obj_get_obj_plus_fstat);
// 0 when no object has the oid.
template <class S>
tbs_dbid_t db__obj_oid_to_dbid(db_handle_t *h, const tbs_oid_t *oid);
DB__BUILDS(db__obj_oid_to_dbid);
// The object of that mtype and name, or 0; compatible counts stored 35 to
// 42 as 28 (41 as 33).
template <class S>
tbs_dbid_t db__obj_resolve_obj_name(db_handle_t *h, vob_mtype_t mtype, const char *name,
                                    int32_t compatible);
DB__BUILDS(db__obj_resolve_obj_name);
template <class S>
tbs_dbid_t db__obj_get_rolemap(db_handle_t *h, tbs_dbid_t dbid);
DB__BUILD80_STUB54(db__obj_get_rolemap, DB__SRC_OBJ);
// The well-known index of the object's type, 0 for dbid 0, no type or a type
// that fills no well-known slot.
template <class S>
int32_t db__obj_get_real_vobobj_type(db_handle_t *h, tbs_dbid_t dbid);
DB__BUILDS(db__obj_get_real_vobobj_type);
template <class S>
void db__obj_mastered_by_replica(db_handle_t *h, vob_mtype_t mtype, tbs_dbid_t replica,
                                 int32_t *flag);
DB__BUILDS(db__obj_mastered_by_replica);

// ---- permission-guarded reads (schema 80): 0 done, 2 no stored
// attributes, 17 denied.  The read check (operation 0, extra the wanted
// permissions) is made on guard, or on the object when guard is 0; the
// _cred forms take SID credentials. ----

template <class S>
int32_t db__obj_get_obj_name_whole_cred(db_handle_t *h, tbs_dbid_t dbid, tbs_dbid_t guard,
                                        const credutl_whole_credentials_t *creds, uint32_t extra,
                                        char *buffer, int32_t size, int32_t *length);
DB__BUILD80_STUB54(db__obj_get_obj_name_whole_cred, DB__SRC_OBJ);
template <class S>
int32_t db__obj_get_obj_name_cred(db_handle_t *h, tbs_dbid_t dbid, tbs_dbid_t guard,
                                  const credutl_sid_credentials_t *creds, uint32_t extra,
                                  char *buffer, int32_t size, int32_t *length);
DB__BUILD80_STUB54(db__obj_get_obj_name_cred, DB__SRC_OBJ);
// A found object that fails its check gives *dbid 0 and 17.
template <class S>
int32_t db__obj_resolve_obj_name_whole_cred(db_handle_t *h, vob_mtype_t mtype, const char *name,
                                            const credutl_whole_credentials_t *creds,
                                            uint32_t extra, int32_t compatible, tbs_dbid_t *dbid);
DB__BUILD80_STUB54(db__obj_resolve_obj_name_whole_cred, DB__SRC_OBJ);
template <class S>
int32_t db__obj_resolve_obj_name_cred(db_handle_t *h, vob_mtype_t mtype, const char *name,
                                      const credutl_sid_credentials_t *creds, uint32_t extra,
                                      int32_t compatible, tbs_dbid_t *dbid);
DB__BUILD80_STUB54(db__obj_resolve_obj_name_cred, DB__SRC_OBJ);
template <class S>
int32_t db__obj_get_fstat_db_whole_cred(db_handle_t *h, tbs_dbid_t dbid, tbs_dbid_t guard,
                                        const credutl_whole_credentials_t *creds, uint32_t extra,
                                        tbs_fstat_db_t *fstat);
DB__BUILD80_STUB54(db__obj_get_fstat_db_whole_cred, DB__SRC_OBJ);
template <class S>
int32_t db__obj_get_fstat_db_cred(db_handle_t *h, tbs_dbid_t dbid, tbs_dbid_t guard,
                                  const credutl_sid_credentials_t *creds, uint32_t extra,
                                  tbs_fstat_db_t *fstat);
DB__BUILD80_STUB54(db__obj_get_fstat_db_cred, DB__SRC_OBJ);
// As db__obj_next_objs; for policies and role maps, at every enforcement
// level, the objects the credentials may not read are left out.
template <class S>
int32_t db__obj_next_objs_visible_whole(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                        int32_t max, const credutl_whole_credentials_t *creds,
                                        uint32_t extra, tbs_dbid_t *dbids, int32_t *count);
DB__BUILD80_STUB54(db__obj_next_objs_visible_whole, DB__SRC_OBJ);
template <class S>
int32_t db__obj_next_objs_visible(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                  int32_t max, const credutl_sid_credentials_t *creds,
                                  uint32_t extra, tbs_dbid_t *dbids, int32_t *count);
DB__BUILD80_STUB54(db__obj_next_objs_visible, DB__SRC_OBJ);

// ---- well-known objects ----

template <class S>
void db__obj_add_wk_obj(db_handle_t *h, int32_t index, tbs_dbid_t dbid);
DB__BUILDS(db__obj_add_wk_obj);
template <class S>
void db__obj_next_wk_obj(db_handle_t *h, db__cursor_t **cursor, int32_t *index, tbs_dbid_t *dbid);
DB__BUILDS(db__obj_next_wk_obj);
template <class S>
void db__obj_drop_wk_obj(db_handle_t *h, int32_t index);
DB__BUILDS(db__obj_drop_wk_obj);
// The well-known index of dbid; a dbid without one is refused (schema 54:
// always 0).
template <class S>
int32_t db__obj_get_wk_obj_id(db_handle_t *h, tbs_dbid_t dbid);
DB__BUILDS(db__obj_get_wk_obj_id);
// db__obj_lookup_wk_obj and db__obj_dbid_to_oid: db__fwd.h.

// ---- the loader's type map ----

template <class S>
void db__obj_type_set_type(db_handle_t *h, const tbs_oid_t *oid, const tbs_oid_t *type_oid);
DB__BUILD80_STUB54(db__obj_type_set_type, DB__SRC_OBJ);
// The type oid of oid, removed from the map; the null oid without one.
template <class S>
void db__obj_type_get_and_rm_type(db_handle_t *h, const tbs_oid_t *oid, tbs_oid_t *type_oid);
DB__BUILD80_STUB54(db__obj_type_get_and_rm_type, DB__SRC_OBJ);

// ---- iteration (null cursor starts; closed when finished) ----

// db__obj_next_objs (db__fwd.h): the objects of one mtype, by its kind.
// Change-management objects old clients see as activities (35 to 40, 42).
template <class S>
int32_t db__obj_next_objs_tqx(db_handle_t *h, db__cursor_t **cursor, int32_t max,
                              tbs_dbid_t *dbids, int32_t *count);
DB__BUILD80_STUB54(db__obj_next_objs_tqx, DB__SRC_OBJ);
// Objects of one type, in dbid order.
template <class S>
int32_t db__obj_next_typed_objs(db_handle_t *h, tbs_dbid_t type, db__cursor_t **cursor,
                                int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__obj_next_typed_objs);
// The shared key walk: key_field's values in key order as dbids, kept only
// when (mtype_test) that object's mtype is the iteration's.  One call
// examines at most max(max, 128) keys.
template <class S>
int32_t db__obj_next_objs_util(db_handle_t *h, vob_mtype_t mtype, int32_t key_field,
                               int32_t mtype_test, db__cursor_t **cursor, int32_t max,
                               tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__obj_next_objs_util);
// The key walk over the object dbids with the mtype test.
template <class S>
int32_t db__obj_really_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                 int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__obj_really_next_objs);

// ---- mapping of kinds for old clients (one build) ----

// The mtype reported to the handle's client: below feature level 7 (the
// client's or the family's) 35 to 42 read as 28, 41 as 33.
vob_mtype_t db__obj_compat_mtype_on_get(db_handle_t *h, vob_mtype_t mtype);
// The mtype to store (schema 80): 33 becomes 41, 28 the kind its type
// stands for (wk_index 0: looked up from the type).
vob_mtype_t db__obj_compat_mtype_on_create(db_handle_t *h, vob_mtype_t mtype, tbs_dbid_t type,
                                           int32_t wk_index);
// The change-management kind an older-model activity stands for, by the
// well-known index of its type (34, 55 to 57, 61 to 63); 0 for any other.
vob_mtype_t db__obj_cm_kind_of_wk(int32_t wk_index);
// The mtype an old client uses for mtype (schema 80).
vob_mtype_t db__obj_compat_mtype_on_resolve(db_handle_t *h, vob_mtype_t mtype);
