// The current token and account lookups over the account directory.
#pragma once

#include "nt/lib/nt_sid.h"

#include <stddef.h>
#include <stdint.h>

#define NT_SE_GROUP_ENABLED 0x4u
#define NT_SE_GROUP_LOGON_ID 0xC0000000u

struct nt_token_group_t {
    nt_sid_t *sid;
    uint32_t attributes;
};
struct nt_token_groups_t {
    uint32_t count;
    nt_token_group_t *groups;
};

// Tokens: the process identity mapped through the account directory.  A
// thread never impersonates on this host, and handles need no closing.
typedef const struct nt_token *nt_token_t;
#define NT_INVALID_TOKEN static_cast<nt_token_t>(nullptr)
// 0 with the current token (*thread 0: the process's), or -1.
int nt_open_token(uint32_t access, int *thread, nt_token_t *token);
// Information classes of nt_get_token_info.
enum { NT_TOKEN_USER = 1, NT_TOKEN_GROUPS = 2, NT_TOKEN_OWNER = 4, NT_TOKEN_PRIMARY_GROUP = 5 };
// One heap block (free with free): the user {SID, attributes}, the groups
// (nt_token_groups_t), or the owner or primary group {SID}, followed by the
// SIDs it points to.  0, 6 (bad token), 87 (other class), 1008 (no user)
// or 8.
unsigned nt_get_token_info(int info_class, nt_token_t token, void **block);
// The invalid token and 0: there is no impersonation to turn into a primary
// token.
int nt_dup_primary_token(nt_token_t *token);

// The current token's user SID (kept per thread); 1, or 0.
int nt_get_user_sid(const nt_sid_t **sid);
int nt_get_user_sid_string(char *buf, size_t size);
// The current token's groups (kept per thread); null on failure.
const nt_token_groups_t *nt_get_token_groups();
const char *nt_get_user_name();
// The domain part of the user's SID: a heap SID (nt_free_sid), or null.
nt_sid_t *nt_get_user_domain_sid();
int nt_get_user_domain_sid_string(char *buf, size_t size);
// The name of the user's domain; 0, or -1.
int nt_get_user_domain_name(char *buf, size_t size);
// 1 when the user's SID is of the primary domain or a trusted domain.
int nt_user_is_domain_account();
// 0 for an invalid SID; for an S-1-5-21 SID with a domain part, 1 when that
// domain is the computer's own account domain and not the primary domain;
// 1 for any other valid SID.
int nt_sid_in_own_domains(const nt_sid_t *sid);

int nt_lookup_account_name(const char *system, const char *name, nt_sid_t *sid, size_t sid_size,
                           char *domain, size_t domain_size, int *type, char *qualified);
int nt_lookup_account_name_local(const char *name, nt_sid_t *sid, size_t sid_size, char *domain,
                                 size_t domain_size, int *type, char *qualified);
// nt_lookup_account_name_local for a group's name: when the name gives a
// user and the directory has a group of that name in the user's domain (a
// Linux user's own group), the group.  Otherwise as the lookup gives it.
int nt_lookup_group_name_local(const char *name, nt_sid_t *sid, size_t sid_size, int *type);
// LookupAccountSid over the directory: 1 with name, domain and type.
int ntp_lookup_account_sid(const nt_sid_t *sid, char *name, size_t name_size, char *domain,
                           size_t domain_size, int *type);

struct nt_user_info_t {
    char name[322];
    unsigned char sid[NT_SID_MAX];
    nt_sid_t *primary_group;
    char gecos[257];
    char home[261];
};
nt_user_info_t *nt_get_user_info_by_name(const char *name);
// Text of a user's SID, or of its domain part; 0, or -1 unless the name is
// a user.
int nt_user_sid_string_by_name(const char *name, char *buf, size_t size);
int nt_user_domain_sid_string_by_name(const char *name, char *buf, size_t size);
nt_user_info_t *nt_get_user_info_by_sid(const nt_sid_t *sid);
int nt_gecos_disabled();

struct nt_group_info_t {
    char name[322];
    unsigned char sid[NT_SID_MAX];
};
nt_group_info_t *nt_get_group_info_by_name(const char *name);
int nt_is_well_known_group_name(const char *name);

// The user's profile folder, else $HOME, else $HOMEDRIVE$HOMEPATH; null when
// size is below 261 or nothing is found.
char *nt_get_home_dir(char *buf, size_t size);

// The SID a domain group maps to through the "KorvelGroup(name)" keyword in
// its comment (when domain mapping is enabled); else the SID itself.
const nt_sid_t *nt_map_domain_group_sid(const nt_sid_t *sid);

// A user's groups: global groups (mapped) and, on a computer that is not a
// domain member or for a user of its own domain, local groups.
struct nt_user_groups_t {
    char16_t *user_name;  // domain\name
    nt_sid_t *user_sid;
    nt_sid_t *primary_group;
    uint32_t count;
    char16_t **group_names;
    nt_sid_t **group_sids;
};
int nt_get_user_groups_by_name(const char *name, nt_user_groups_t **record);
void nt_free_user_groups(nt_user_groups_t *record);

// The token's primary group (the user's primary group, or the one set for
// the process); null when it cannot be found.
const nt_sid_t *ntp_token_primary_group();
void ntp_set_token_primary_group(const nt_sid_t *sid);
int nt_sid_is_group(const nt_sid_t *sid);
// The full name cut at the first of ",;:([<{" and trimmed of blanks.
void nt_gecos_from_full_name(const char *full, char *out, size_t size);

// Forgets the per-thread and process-wide identity values.
void ntp_flush_account_caches();
