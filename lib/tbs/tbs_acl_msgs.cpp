// The ACL message catalogue ("tbs_lib", subsystem "tbs_acl", table 4) and
// the print helpers of the ACL modules.  Index in the comment.
#include "lib/tbs/tbs_acl_int.h"

#include "lib/ks/imsg.h"

#include <cstdarg>

namespace {

// Supplies the message texts and the small functions through which the ACL modules report errors
// and test tracing. An index from the header's enum selects a row by its position, not by the
// number inside the braces: M_EXCLUDED is 6 and picks the row numbered 8. Inserting or moving a
// row therefore means changing the enum as well. The memory and buffer-size helpers use the basic
// types' catalogue instead of this one.
constexpr imsg_msg_def acl_defs[] = {
    /*  0 */ {1, "Unrecognized ACL identity type (%d).\n"},
    /*  1 */ {2, "Unrecognized ACL identity type \"%s\".\n"},
    /*  2 */ {3, "Unrecognized ACL permission: \"%s\".\n"},
    /*  3 */ {4, "ACL identity's domain must not be empty.\n"},
    /*  4 */ {5, "ACL identity's name must not be empty.\n"},
    /*  5 */ {6, "%s: Problem decoding (possibly corrupt) ACL at or around byte offset %d\n"},
    /*  6 */ {8, "Excluded ACL permission specified: \"%s\".\n"},
    /*  7 */ {9, "Syntax error on line %d.\n"},
    /*  8 */ {10, "Problem parsing identity \"%s\" on line %d.\n"},
    /*  9 */ {11, "Problem parsing permission set \"%s\" on line %d: %s.\n"},
    /* 10 */ {12, "Unable to set ACL entry for line %d: %s.\n"},
    /* 11 */ {15, "Empty permission set.\n"},
    /* 12 */ {16, "Each ACL entry has the form:\n    identity_type:identity access_type\n"},
    /* 13 */ {21, "Identity %s must be a role.\n"},
    /* 14 */ {24, "Role: %s is circularly defined.\n"},
    /* 15 */ {25, "Unable to set role-identity binding for line %d.\n"},
    /* 16 */ {26, "The role name \"%s\" is not defined in the specified policy.\n"},
    /* 17 */ {27, "# <empty acl>\n"},
    /* 18 */ {28, "    # <empty rolemap>\n"},
    /* 19 */ {29, "    %s %s\n"},
    /* 20 */ {30, "    %s\n"},
    /* 21 */ {31, "      %s\n"},
    /* 22 */ {32, "ACL identity's role name must not be empty.\n"},
    /* 23 */ {33, "Unknown ACL identity: %s%s%s.\n"},
    /* 24 */ {35, "Unable to convert identity \"%s\" to an account/group name.\n"},
    /* 25 */ {36, "Each rolemap entry has the form: \"Role:identity --> identity_type:identity\"\n"},
    /* 26 */ {37, "%s %s\n"},
    /* 27 */ {38, "%*s"},
    /* 28 */ {39, "      # <empty acl>\n"},
    /* 29 */ {40, "Invalid role name \"%s\".\n"},
};
IMSG_DEFINE_TABLE(acl_table, "tbs_lib", "tbs_acl", 4, acl_defs);
// Catches a changed row count, but not two rows that have traded places.
static_assert(sizeof acl_defs / sizeof acl_defs[0] == 30);

}  // namespace

const imsg_msg_table_t *_tbs_acl_tbs_msg_table_adr() { return &acl_table; }

namespace tbs_acl {

// The compiler cannot check the arguments against the row's format, so callers must pass exactly
// what it consumes: M_DECODE takes a string and an int, which is why the decoder casts its offset.
void print(int type, int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(type, acl_table.subsystem, &acl_table, index, ap);
    va_end(ap);
}

// Returns the status it reports, so a caller can print and fail in one statement. B_OP_FAILED
// indexes the other table and must not be passed to print.
tbs_status_t no_memory(const char *op) {
    imsg_print(IMSG_TYPE_ERROR, _tbs_cmsg_tbs_msg_table_adr(), B_OP_FAILED, op,
               tbs_strerror(ST_NO_MEMORY));
    return ST_NO_MEMORY;
}

tbs_status_t too_small() {
    imsg_print(IMSG_TYPE_ERROR, _tbs_cmsg_tbs_msg_table_adr(), B_BUFFER_SMALL);
    return ST_TOO_LARGE;
}

bool tracing(int level) { return imsg_should_trace("tbs_acl", level) != 0; }

}  // namespace tbs_acl
