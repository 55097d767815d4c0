// Names of operations over the "vob/utl" table: the parse of operation
// kinds (short names only; "modactivity" an alias of 63; kinds 121, 122,
// 132, 133 and 134 never parse), operation-log op codes (base name plus a
// version tag per tag group; codes without a base name print "**unknown
// oplog op value (%ld)**"), process-definition operations, and the test of
// a trigger operation vector for type operations (mask 0x1F1 of the first
// word).  Printers write a thread_local 1024-byte buffer of their own; a
// longer catalogue text is cut and terminated; a null text parses to 0.
// The operation kinds' printers are vob_ops.h's.
#pragma once

#include "lib/tbs/tbs_procdef_xdr.h"
#include "lib/tbs/tbs_vob_xdr.h"

vob_op_t utl_str_to_op(const char *text);
const char *utl_oplog_op_to_str(vob_oplog_op_t op);
const char *utl_procdef_op_to_str(vob_procdef_op_t op);
vob_procdef_op_t utl_str_to_procdef_op(const char *text);
int utl_is_type_op_type(const vob_opvec_t *ops);
