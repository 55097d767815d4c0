// Operation kinds (vob_op_t, 0 to 134): the one table of their short and
// long names (texts of the "vob/utl" table) and of the kinds that modify
// the VOB.  54 and 65 are unassigned; they and values outside 0..134 print
// "**unknown operation kind value (%ld)**" with the value.  Each printer
// formats through the catalogue into a thread_local 1024-byte buffer of its
// own, overwritten by its next call in the thread; a longer catalogue text
// is cut and terminated.
#pragma once

#include "lib/tbs/tbs_vob_xdr.h"

inline constexpr vob_op_t VOB_OP_NULL = 0;
inline constexpr vob_op_t VOB_OP_CHMASTER = 49;
inline constexpr vob_op_t VOB_OP_MAX = 134;

struct vob_op_info_t {
    const char *name;       // the built-in short name
    const char *long_name;  // the built-in long name
    int modifying;          // 1: an operation that modifies the VOB
};

// The table's row of op, null for an unassigned or out-of-range value.
const vob_op_info_t *vob_op_info(vob_op_t op);
// 1 for the kinds that modify the VOB, else 0 (also for unknown values).
int vob_op_is_modifying(vob_op_t op);
// The "vob/utl" index of op's short name, -1 when unassigned.
int utl__op_name_index(vob_op_t op);
// The short and the long name of op.
const char *utl_op_to_str(vob_op_t op);
const char *utl_op_to_long_str(vob_op_t op);
