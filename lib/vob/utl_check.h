// Checks before a named object is created, renamed or copied: the form of
// a proposed name, whether it is taken in the VOB, and a name made unique;
// and the type-eclipse checks before a type is created.  Messages come from
// the "vob/utl" catalogue.  No operation opens a transaction of its own;
// the reads each run in their own.
//
// ZEPH_NAME_SEP (the separator of generated names) is read once per
// process; a value that fails the name rule is warned about and "_" used.
#pragma once

#include "lib/vob/type.h"

// The name to use in buf (required with a source object).  options bit
// 0x1: check the characters.  1001 after a message when refused, 1084 when
// a buffer is too small, 1072 for missing arguments.
tbs_status_t utl_check_obj_name(vobinfo_t *vobh, vob_mtype_t kind, const char *name,
                                tbs_dbid_t src, int make_unique, int options, size_t size,
                                char *buf);
// *conflict 1 when the name is taken in the kind's name space (1001 after a
// message unless quiet).
tbs_status_t utl_check_obj_name_conflict(vobinfo_t *vobh, vob_mtype_t kind, const char *name,
                                         int quiet, int *conflict);
