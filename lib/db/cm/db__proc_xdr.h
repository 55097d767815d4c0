// The stored forms of process definitions, rules and actions: their XDR
// encodings, kept as shared strings of the string table (equal encodings
// share one string).  A stream that cannot be made, an encoding that fails
// and a stored string that does not decode are refused (message 24); a
// failed decode frees what it had decoded.
#pragma once

#include "lib/db/core/db__build.h"
#include "lib/db/core/db__src.h"
#include "lib/db/core/db__str.h"
#include "lib/tbs/tbs_procdef_xdr.h"

// A definition: encoded through a reference; decoded into a new object
// (*out), which db__proc_xdr_free_procdef frees with its members.
template <class S>
db__str_id_t db__proc_xdr_encode_procdef(db_handle_t *h, vob_procdef_rec_t *def);
DB__BUILDS(db__proc_xdr_encode_procdef);
template <class S>
void db__proc_xdr_decode_procdef(db_handle_t *h, db__str_id_t id, vob_procdef_rec_t **out);
DB__BUILDS(db__proc_xdr_decode_procdef);
template <class S>
void db__proc_xdr_free_procdef(vob_procdef_rec_t **def);
DB__BUILDS(db__proc_xdr_free_procdef);

// A rule or an action: decoded into the caller's slot (zeroed first); the
// free calls free the members only.
#define DB__PROC_XDR_ITEM_DECLARE(item, T)                                      \
    template <class S>                                                        \
    db__str_id_t db__proc_xdr_encode_##item(db_handle_t *h, T *obj);          \
    DB__BUILDS(db__proc_xdr_encode_##item);                                   \
    template <class S>                                                        \
    void db__proc_xdr_decode_##item(db_handle_t *h, db__str_id_t id, T *obj); \
    DB__BUILDS(db__proc_xdr_decode_##item);                                   \
    template <class S>                                                        \
    void db__proc_xdr_free_##item(T *obj);                                    \
    DB__BUILDS(db__proc_xdr_free_##item);
DB__PROC_XDR_ITEM_DECLARE(rule, vob_procdef_rule_t)
DB__PROC_XDR_ITEM_DECLARE(action, vob_procdef_action_t)
#undef DB__PROC_XDR_ITEM_DECLARE
