// XDR routines of the change-management and process-definition wire
// types, made from their member tables (tbs_procdef_wire.h).
#include "lib/tbs/tbs_procdef_xdr.h"

#include "lib/tbs/tbs_procdef_wire.h"

TBS_PROCDEF_SCALAR_TYPES(TBS_WIRE_ENUM_ROUTINE, TBS_WIRE_WORD_ROUTINE, TBS_WIRE_INT_ROUTINE)
TBS_PROCDEF_RECORD_TYPES(TBS_WIRE_RECORD_ROUTINE)

int xdr_vob_procdef_mtype_sel_u(ks_xdr_t *x, tbs_boolean_t flag, vob_procdef_mtype_sel_u *u) {
    return tbs_wire::vob_procdef_mtype_sel_arms::code(x, flag, u);
}
