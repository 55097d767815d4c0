// Checks before a named object is created, renamed or copied: the form of
// a proposed name, whether it is taken in the VOB, and a name made unique;
// and the type-eclipse checks before a type is created.  Messages come from
// the "vob/utl" catalogue.  No operation opens a transaction of its own;
// the reads each run in their own.
//
// Branch and label types share one name space; change-management kinds
// look up as activities from feature level 7.
//
// ZEPH_NAME_SEP (the separator of generated names) is read once per
// process; a value that fails the name rule is warned about and "_" used.
#pragma once

#include "lib/vob/model/type.h"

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

// Eclipse options (a bit set).
enum : uint32_t {
    UTL_ECL_GLOBAL = 0x02,        // a global definition in the admin VOBs eclipses it
    UTL_ECL_LOCAL = 0x04,         // definitions in the search VOB and its clients
    UTL_ECL_COPY_OF_IT = 0x08,    // a local copy of the checked type is no eclipse
    UTL_ECL_SKIP_SELF = 0x10,     // the checked type itself is ignored
    UTL_ECL_EXISTING = 0x20,      // messages speak of an existing definition
    UTL_ECL_SEARCH_FIRST = 0x40,  // the search VOB is searched first for globals
    UTL_ECL_ITS_GLOBAL = 0x80,    // the global of which the checked type is a copy
};

// *eclipsed 1 when another definition eclipses or conflicts (1001 after
// messages unless quiet).  search null: the VOB itself; type 0: looked up
// by name when needed.  Refused (749, 1001) inside a transaction; nothing
// checked while replaying.
tbs_status_t utl_check_type_eclipse(vobinfo_t *vobh, vob_mtype_t kind, const char *name,
                                    vobinfo_t *search, uint32_t options, tbs_dbid_t type,
                                    int quiet, int *eclipsed);
// As utl_check_type_eclipse, never quiet, comparing found definitions with
// rec: when nothing eclipses, the identical ones (the global first) come
// back as two heap counted arrays of *count entries (else null, 0).
tbs_status_t utl_check_type_eclipse_acquire(vobinfo_t *vobh, vob_mtype_t kind, const char *name,
                                            vobinfo_t *search, uint32_t options, tbs_dbid_t type,
                                            vob_type_data_t rec, int *eclipsed, int *count,
                                            vobinfo_t ***vobs, tbs_dbid_t **types);
// The first global definition of the kind and name in the admin VOBs of
// search (search itself first when include is set); 1002 when none.
tbs_status_t utl_find_global_type(const char *name, vob_mtype_t kind, vobinfo_t *search,
                                  int include, vobinfo_t **gvobh, tbs_dbid_t *type);
// Every definition of the kind and name in search and its client VOBs, as
// two counted arrays in area; 1002 (null lists) when none.
tbs_status_t utl_find_local_types(const char *name, vob_mtype_t kind, vobinfo_t *search,
                                  stg_area_t *area, int *count, vobinfo_t ***vobs,
                                  tbs_dbid_t **types);
