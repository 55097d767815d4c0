// Checkpoints (mtype 33) of the older process model: an info {word 1, text
// 1, word 2, text 2} and a change set of 8-byte entries.  Schema 54 keeps
// a CHECKPOINT record {dbid, word 1, two shared texts, the change set as an
// unshared string, word 2}.  Schema 80 keeps a checkpoint as a baseline:
// word 1 is the baseline's owner member, text 2 its first text and text 1
// its second; word 2 is not stored and reads 0.
//
// A checkpoint tied by a hyperlink of well-known type 69 to a label type
// under modify-by-master control (object flag 0x2000000) that another
// replica masters is blocked: while the handle's modify-by-master switch is
// on, its deletion (and its rename, db__obj) is refused with message 89
// unless the handle's client is trusted as "sync" (client_sync).
//
// The schema-80 key walk over record 81 finds nothing.  Two type-69
// hyperlinks, or a far end that is no label type, are refused.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__src.h"
#include "lib/tbs/tbs_procdef_xdr.h"

template <class S>
void db__checkpoint_create_obj(db_handle_t *h, tbs_dbid_t checkpoint);
DB__BUILDS(db__checkpoint_create_obj);
template <class S>
void db__checkpoint_set_info(db_handle_t *h, tbs_dbid_t checkpoint, const vob_checkpoint_info_t *info);
DB__BUILDS(db__checkpoint_set_info);
// Fills *info (texts in new buffers: db__checkpoint_free_info); a null info
// is refused.
template <class S>
void db__checkpoint_get_info(db_handle_t *h, tbs_dbid_t checkpoint, vob_checkpoint_info_t *info);
DB__BUILDS(db__checkpoint_get_info);
template <class S>
void db__checkpoint_free_info(vob_checkpoint_info_t *info);
DB__BUILDS(db__checkpoint_free_info);
template <class S>
void db__checkpoint_set_cset_list(db_handle_t *h, tbs_dbid_t checkpoint, int32_t count,
                                  const vob_checkpoint_cset_list_t *entries);
DB__BUILDS(db__checkpoint_set_cset_list);
// A new buffer (null when empty; db__checkpoint_free_cset_list).
template <class S>
void db__checkpoint_get_cset_list(db_handle_t *h, tbs_dbid_t checkpoint, int32_t *count,
                                  vob_checkpoint_cset_list_t **entries);
DB__BUILDS(db__checkpoint_get_cset_list);
template <class S>
void db__checkpoint_free_cset_list(vob_checkpoint_cset_list_t *entries);
DB__BUILDS(db__checkpoint_free_cset_list);
// The checkpoint records in dbid order; a new cursor needs mtype 33.
template <class S>
int32_t db__checkpoint_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                 int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__checkpoint_next_objs);
// db__checkpoint_is_mod_master_blocked is declared in db__fwd.h.
// Refused (message 89) while blocked, unless the client is trusted.
template <class S>
void db__checkpoint_delete_obj(db_handle_t *h, tbs_dbid_t checkpoint);
DB__BUILDS(db__checkpoint_delete_obj);
