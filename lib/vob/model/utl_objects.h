// Utilities of the commands that create or change objects (trace name
// "vob/utl"): the initial stored file status of a new object, the group
// that owns it, the object kind a selector kind means in a VOB by its
// feature level, the text of an ACL-enforcement level, and the copy of an
// object in the replica that masters it.
//
// File-status kind by object kind: 2 for directory elements and versions,
// file elements and branches (2, 3, 5, 11), 5 for symbolic links (7), 1
// for every other kind.  Owner and group are the nobody SID unless
// credentials are given (required for kinds 2, 5 and 7: else 1072); the
// first, third and fourth times are the VOB's time, the second 0.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/ks/credutl.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/names/utl_names.h"

// The fuller record: kind, mode, the caller's third word, two words, the
// owner and group, then the stored record's fields from the size on.
struct utl_fstat_full_t {
    uint32_t kind;
    uint32_t mode;
    uint32_t word3;
    uint32_t words[2];
    credutl_sid_t owner;
    credutl_sid_t group;
    uint64_t size;
    uint32_t word;
    tbs_timeval_t times[4];
};

tbs_status_t utl_fstat_init(vobinfo_t *vobh, vob_mtype_t mtype, const credutl_sid_credentials_t *creds,
                            uint32_t mode, tbs_fstat_db_t *out);
tbs_status_t utl_fstat_full_init(vobinfo_t *vobh, vob_mtype_t mtype,
                                 const credutl_sid_credentials_t *creds, uint32_t mode,
                                 uint32_t word3, utl_fstat_full_t *out);
// 0 and the group; 1033 when more than one fits (the first is still
// given); 1002 and null when none does.
tbs_status_t utl_pick_group_for_object(const credutl_whole_credentials_t *creator,
                                       const credutl_sid_credentials_t *match,
                                       const credutl_sid_t **group);
// On failure *mtype is 0.
tbs_status_t utl_objsel_kind_to_mtype_in_vob(vobinfo_t *vobh, vob_objsel_kind_t kind, vob_mtype_t *mtype);
// A static buffer of the library, overwritten by each call.
const char *utl_acl_enforced_to_str(int level);
// The VOB handle of the mastering replica and the object's dbid there (the
// given ones when this replica masters it); 1001 otherwise, with the given
// ones as results.
tbs_status_t utl_get_mastered_obj(vobinfo_t *vobh, tbs_dbid_t dbid, vobinfo_t **master_vobh,
                                  tbs_dbid_t *master_dbid);
