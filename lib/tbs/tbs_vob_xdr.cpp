// XDR routines of the object library's wire types, made from their member
// tables (tbs_vob_wire.h).
#include "lib/tbs/tbs_vob_xdr.h"

#include "lib/tbs/tbs_vob_wire.h"

TBS_VOB_SCALAR_TYPES(TBS_WIRE_ENUM_ROUTINE, TBS_WIRE_WORD_ROUTINE)
TBS_VOB_RECORD_TYPES(TBS_WIRE_RECORD_ROUTINE)

int xdr_vob_cr_ref_u(ks_xdr_t *x, int32_t kind, vob_cr_ref_u *u) {
    return tbs_wire::vob_cr_ref_arms::code(x, kind, u);
}
