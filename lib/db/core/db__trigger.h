// Trigger types (mtype 17): one TRIGGER_TYPE record per type with its
// operation vector (8 words; schema 54 keeps 4), the all-objects flag, two
// settings and three lists, each one string: the string list (8-byte
// string ids of strings of their own), the object references (8-byte
// {mtype, dbid} pairs) and the kind-and-text list (16-byte {kind, 4 bytes
// of padding, text id} entries), all little-endian.  The second flag of
// the info is not stored (reads give 0).
//
// Attachments: one TRIGGER_ATTACH record per (object, kind 0 or 1, trigger
// type), keyed both ways.  The candidates of an object and an operation
// vector are the types attached with kind 1, then the all-objects types
// (key 57008), whose vectors share a bit with the caller's; a type in both
// is offered twice.  Deleting a trigger type or an object removes its
// attachments, 32 at a time.
//
// Stored list lengths that are no multiple of their entry size are
// refused as damage before anything is sized by them.  Info lists come
// from stg_malloc and go back through db__trigger_free_info.
//
// The rest of a caller's info beyond the stored vector words is left alone
// on reads and never stored.  Candidates come in batches of 32.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__fwd.h"
#include "lib/tbs/tbs_vob_xdr.h"

inline constexpr vob_mtype_t VOB_MTYPE_TRIGGER_TYPE = 17;

template <class S>
void db__trigger_create_obj(db_handle_t *h, tbs_dbid_t trtype);
DB__BUILDS(db__trigger_create_obj);
// Replaces everything the record holds (the old strings are dropped first).
template <class S>
void db__trigger_set_info(db_handle_t *h, tbs_dbid_t trtype, const vob_trtype_info_t *info);
DB__BUILDS(db__trigger_set_info);
// New lists; schema 54 leaves vector words 4 to 7 of *info as they are.
template <class S>
void db__trigger_get_info(db_handle_t *h, tbs_dbid_t trtype, vob_trtype_info_t *info);
DB__BUILDS(db__trigger_get_info);
// Frees what get_info gave and empties the lists.
template <class S>
void db__trigger_free_info(db_handle_t *h, vob_trtype_info_t *info);
DB__BUILDS(db__trigger_free_info);
template <class S>
void db__trigger_delete_obj(db_handle_t *h, tbs_dbid_t trtype);
DB__BUILDS(db__trigger_delete_obj);
// The trigger types by dbid; a new cursor needs mtype 17.
template <class S>
int32_t db__trigger_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                              tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__trigger_next_objs);

template <class S>
void db__trigger_add_obj_trtype(db_handle_t *h, tbs_dbid_t object, int32_t kind, tbs_dbid_t trtype);
DB__BUILDS(db__trigger_add_obj_trtype);
// An absent attachment is refused.
template <class S>
void db__trigger_drop_obj_trtype(db_handle_t *h, tbs_dbid_t object, int32_t kind,
                                 tbs_dbid_t trtype);
DB__BUILDS(db__trigger_drop_obj_trtype);
// Iterators (null cursor starts; closed when fewer than max were left).
template <class S>
void db__trigger_next_obj_trtypes(db_handle_t *h, tbs_dbid_t object, int32_t kind,
                                  db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                                  int32_t *count);
DB__BUILDS(db__trigger_next_obj_trtypes);
template <class S>
void db__trigger_next_trtype_objs(db_handle_t *h, tbs_dbid_t trtype, int32_t kind,
                                  db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                                  int32_t *count);
DB__BUILDS(db__trigger_next_trtype_objs);
// The trigger types that may fire for the object and the operations.
template <class S>
void db__trigger_next_candidates(db_handle_t *h, tbs_dbid_t object, const vob_opvec_t *ops,
                                 db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                                 int32_t *count);
DB__BUILDS(db__trigger_next_candidates);
// db__trtype_remove_obj (db__fwd.h): every attachment on an object.
