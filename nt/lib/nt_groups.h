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
// The Linux group of the product group's name; 1 with its gid, or 0.
int nt_korvel_group_gid(gid_t *gid);

void ntp_flush_group_caches();
// Test hook: the AdminsArePrivileged and KVGroupIsPrivileged switches (null:
// the registry parameter module's).
void ntp_set_privilege_switches(int (*admins)(), int (*kvgroup)());
