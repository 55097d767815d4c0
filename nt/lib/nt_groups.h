// The product administrators group and privileged identities.
#pragma once

#include "nt/lib/nt_sid.h"

#include <stdint.h>
#include <sys/types.h>

const char *nt_get_korvel_group_name();
const nt_sid_t *nt_get_korvel_group_sid();
const nt_sid_t *nt_get_enum_sid(int number);
int nt_is_privileged();
int nt_is_administrators();
int nt_sids_are_privileged(void *ignored, const nt_sid_t *user, int count,
                           const nt_sid_t *const *groups);
int nt_sids_are_privileged_strict(void *ignored, const nt_sid_t *user, int count,
                                  const nt_sid_t *const *groups);
struct nt_group_info_t;
nt_group_info_t *nt_get_group_info_by_sid(const nt_sid_t *sid);

// The groups named by KORVEL_GROUPS (at most 32), built once per process.
#define NT_GROUP_LIST_MAX 32
struct nt_group_list_t {
    uint32_t count;
    nt_sid_t *sids[NT_GROUP_LIST_MAX];
};
// The thread's group of KORVEL_PRIMARY_GROUP, or null.
const nt_sid_t *nt_get_primary_group_override();
const nt_group_list_t *nt_get_group_list_override();
// 1 with the primary group (the override when the token holds it, else the
// token's own, mapped), or 0.
int nt_get_primary_group_sid(const nt_sid_t **sid);
// The thread's ordered group list (KORVEL_GROUPS first, the primary group
// last): with count 0 the number of groups, else how many were copied; -1
// on failure.  The SIDs stay owned by the thread.
int nt_get_group_sids(int count, const nt_sid_t **array);
// Makes the override the primary group of the process (this process only);
// 0 or a Win32 error code.
int nt_set_process_primary_group(int pid);

// Security attributes of named objects: an access list of up to four
// entries over the owner's SID.
enum { NT_ACE_ALLOWED = 0, NT_ACE_DENIED = 1 };
struct nt_ace_t {
    uint8_t type;
    uint32_t mask;
    unsigned char sid[NT_SID_MAX];
};
struct nt_security_descriptor_t {
    unsigned char owner[NT_SID_MAX];
    uint32_t ace_count;
    nt_ace_t aces[4];
};
struct nt_security_attributes_t {
    uint32_t length;  // 12
    nt_security_descriptor_t *descriptor;
    int inherit;
};
nt_security_attributes_t *nt_make_object_security_attributes(uint32_t mask, int network_deny);
// 0 with *answer 1 when the volume of the path keeps access lists; -1 when
// it cannot be told.
int nt_fs_has_acl(const char *path, int *answer);

// The Linux group of the product group's name; 1 with its gid, or 0.
int nt_korvel_group_gid(gid_t *gid);

void ntp_flush_group_caches();
// Test hook: the AdminsArePrivileged and KVGroupIsPrivileged switches (null:
// the registry parameter module's).
void ntp_set_privilege_switches(int (*admins)(), int (*kvgroup)());
