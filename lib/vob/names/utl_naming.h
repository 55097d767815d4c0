// Naming helpers over the "vob/utl" table: durations (28800 to a day), the
// ACL kinds a security policy holds and scheduling priorities (0, 10, ...,
// 100), object selectors (parsed multibyte-aware, and built), unique tags
// (clock injectable), view tags and uuids through the registry and whether
// the caller is in a user list.  The printers write a thread_local buffer
// of their own (256 bytes for the ACL kinds, 1024 for priorities); a
// longer catalogue text is cut and terminated; a null text parses to 0.
#pragma once

#include "include/tbs_types.h"
#include "lib/ks/date.h"
#include "lib/tbs/tbs_vob_xdr.h"

#include "include/tbs_status.h"
#include "include/tbs_uuid.h"
#include "lib/ks/credutl.h"

#include <cstddef>
#include <cstdint>

// The ACLs a security policy holds, laid out as vob_eacl_info_t: at most
// four entries {kind, ACL}; directory elements (2) share the entry of file
// elements (5).
struct vob_policy_info_t {
    int32_t count;
    tbs_mtype_sid_acl_t acls[4];
};

uint32_t utl_days_to_duration(double days);
double utl_duration_to_days(uint32_t duration);
// "vob" 1, "element" 5, "policy" 43, "rolemap" 44; else 0.
vob_mtype_t utl_str_to_policy_acl_type(const char *text);
// Null, after printing the meta-type's fallback text as an error, for a
// meta-type without a policy ACL kind.
const char *utl_policy_acl_type_to_str(vob_mtype_t mtype);
vob_sched_priority_t utl_str_to_sched_priority(const char *text);
const char *utl_sched_priority_to_str(vob_sched_priority_t priority);
// The policy's entry for mtype (2 looked up as 5): 0 with *entry set, or
// 1002 (entry left alone) when there is none.  Counts beyond the four
// entries read four.
tbs_status_t utl_get_obj_acl_from_policy_info(vob_mtype_t mtype, vob_policy_info_t *info,
                                              tbs_mtype_sid_acl_t **entry);

// An object selector "prefix:name@vob" (multibyte-aware scan for ':' and
// '@'): a prefix naming no kind, or none, gives def_kind and the whole text.
// Kinds 0, 1 and 4 take the whole rest as the name; a hyperlink (5) is split
// at its second '@' and keeps the whole rest as its name.  1084 when a part
// does not fit (the buffer holds the cut, terminated copy; *kind is set).
tbs_status_t utl_parse_objsel(const char *sel, int32_t def_kind, int32_t *kind, size_t name_size,
                              char *name, size_t vob_size, char *vob);
// "prefix:" (none for kind 0), the name, "@vob" (none without a VOB or for
// kind 4), bounded by size: 0, or 1 when cut (terminated).
tbs_status_t utl_create_objsel(int32_t kind, const char *name, const char *vob, size_t size,
                               char *buf);

// "-" and two base-36 digits of seconds x 16 + ((microseconds >> 16) & 15)
// + base (unsigned 32-bit): 0, or 1084 after an internal error when the
// buffer holds fewer than 4 bytes (a cut, terminated copy).
tbs_status_t utl_make_unique_tag(uint32_t base, size_t size, char *buf);
// directory, '\\' and leaf: 0, or 1084 after an internal error (cut, terminated).
tbs_status_t utl_concat_pname(const char *dir, const char *leaf, size_t size, char *buf);
// The clock of utl_make_unique_tag (null: date_get_timeval); for tests.
void utl__set_tag_clock(void (*clock)(date_timeval_t *tv));
// A view's printable identity: the view id when given, else host ":" path
// (both given), else the path, else the uuid's text, else "": 0, or 1084
// after an internal error (cut, terminated).
tbs_status_t utl_view_info_to_view_id(const char *view_id, const char *host, const char *path,
                                      const tbs_uuid_t *uuid, size_t size, char *buf);

// The view uuid of a view tag in the host's default registry region: 0, or
// 1001 after printing "vob/utl" 419 (no region) or 418 (no such tag, or any
// lookup failure) as an error.
tbs_status_t utl_view_tag_to_viewuuid(const char *tag, tbs_uuid_t *uuid);
// The view tag of a view uuid in the default region, bounded by size: 0;
// 1001 after printing "vob/utl" 417 when there is no region; a uuid
// without a tag gives "<no-tag-in-region>" (cut to size) and 0; any other
// lookup status is the result.  unused is not read.
tbs_status_t utl_view_uuid_to_tag(const tbs_uuid_t *uuid, const void *unused, size_t size,
                                  char *buf);
// 1 when one of the count names resolves to a user SID that the
// credentials (null: the process's own) hold, else 0; unresolvable names
// are skipped silently.
int utl_user_in_nuser_list(const credutl_sid_credentials_t *creds, const char *const *names,
                           int count);
