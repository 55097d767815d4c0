/*
 * Forwards each name conversion unchanged to the library's utl_ functions, so lookup rules and
 * text lifetime are decided there.
 */
#include "host/vobprune/vob_opnames.h"

#include "lib/vob/names/utl_names.h"
#include "lib/vob/names/utl_ops.h"
#include "lib/vob/names/vob_ops.h"

vob_op_t vob_utl_str_to_op(const char *text) { return utl_str_to_op(text); }
const char *vob_utl_op_to_str(vob_op_t op) { return utl_op_to_str(op); }
const char *vob_utl_evkind_to_str(vob_evkind_t kind) { return utl_evkind_to_str(kind); }
