// Object-library entries of the name tables the maintenance tools print
// and parse: operation kinds (vob_op_t) and event kinds, over the object
// library's own tables (lib/vob: vob_ops, utl_ops, utl_names), so the texts
// are those the catalogue gives.  A text lives in a thread_local buffer of
// its conversion until the conversion runs again in the thread.
#pragma once

#include "lib/tbs/tbs_vob_xdr.h"

// The operation kind a name gives, compared whole and case-sensitively;
// 0 for an unknown name or a null text.
vob_op_t vob_utl_str_to_op(const char *text);
const char *vob_utl_op_to_str(vob_op_t op);
const char *vob_utl_evkind_to_str(vob_evkind_t kind);
