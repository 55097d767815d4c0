// Domains, trusted domains and the numbering of SIDs as 32-bit identifiers.
#pragma once

#include "nt/lib/nt_sid.h"

#include <stddef.h>
#include <stdint.h>

#define NTX_PREFIX_BUILTIN 0x20000u
#define NTX_PREFIX_ACCOUNT 0x30000u
#define NTX_PREFIX_PRIMARY 0x100000u
#define NTX_PREFIX_EXCLUDED 0xFFFFu

enum { NTX_KIND_NONE, NTX_KIND_BUILTIN, NTX_KIND_PRIMARY, NTX_KIND_ACCOUNT, NTX_KIND_TRUSTED,
       NTX_KIND_EXCLUDED };

struct ntx_domain_record_t {
    char name[68];
    uint32_t prefix;  // unshifted
};
static_assert(sizeof(ntx_domain_record_t) == 72);

struct ntx_trusted_domain_t {
    uint32_t prefix;  // 0xFFFF: none
    nt_sid_t *sid;
    char *name;
};
struct ntx_trusted_domains_t {
    uint32_t count;
    ntx_trusted_domain_t *domains;
};

const nt_sid_t *ntx_get_builtin_sid();
const nt_sid_t *nt_get_primary_domain_sid();
const nt_sid_t *nt_get_account_domain_sid();
int nt_get_primary_domain_name(char *buf, int size);
int nt_get_account_domain_name(char *buf, int size);
int nt_sid_is_account_domain(const nt_sid_t *sid);
int nt_is_domain_member();
int nt_domain_is_ad();
const ntx_trusted_domains_t *ntx_get_trusted_domains();
int ntx_get_large_rid_shift();

uint32_t ntx_domain_sid_to_offset(const nt_sid_t *domain, ntx_domain_record_t *record);
int ntx_classify_domain_sid(const nt_sid_t *domain, uint32_t *prefix);
int ntx_classify_id(uint32_t id, uint32_t *mask);
int32_t ntx_sid_to_id(const nt_sid_t *sid);
int32_t ntx_domain_rid_to_id(uint32_t rid, const nt_sid_t *domain);
int nt_uid_to_sid(uint32_t id, nt_sid_t **sid);
int32_t nt_sid_to_uid(const nt_sid_t *sid);

// Win32 and network codes of the domain services.
#define NTX_ERROR_NOT_SUPPORTED 50u
#define NTX_ERROR_NONE_MAPPED 1332u
#define NTX_ERROR_NO_SUCH_DOMAIN 1355u
#define NTX_RPC_S_SERVER_UNAVAILABLE 1722u
#define NTX_NERR_DC_NOT_FOUND 2453u
#define NTX_NERR_NO_NETWORK 2320u

// The local security authority's facts of a domain: its name and its SID
// (none for the primary domain of a computer that is not a member).
struct ntx_domain_info_t {
    ntx_lsa_unicode_string_t name;
    nt_sid_t *sid;
};
const ntx_domain_info_t *ntx_get_primary_domain_info();
const ntx_domain_info_t *ntx_get_account_domain_info();
int nt_get_primary_domain_name_w(char16_t *buf, int size);

// The thread's domain record of the SID's domain, or null.
const ntx_domain_record_t *ntx_get_sid_domain_record(const nt_sid_t *sid);

// Domain controllers are not searched on this host: not a member gives
// 2320, any domain 1355 (no such domain), the primary domain itself 0 with
// no name.
int ntx_get_any_dc_w(const char *domain, char **name);
// A controller of the primary domain: 1 with an empty name when the computer
// is not a member; 0 when none can be found (always, on this host).
int ntx_get_dc_name_w(char16_t *buf, int size);
// 1 when the host's primary domain is this computer's.  Only this computer's
// own policy can be read: another host leaves *answered 0.
int ntx_host_in_my_domain(const char *host, int *answered);

// Policy handles: only this computer's (null, empty or its own name) opens;
// another system gives 1722 (server unavailable).  Handles need no closing.
typedef const struct ntx_policy *ntx_policy_t;
unsigned ntx_open_policy(const char *system, uint32_t access, ntx_policy_t *handle);
// The SID of an account name (a heap SID); 0, 1332 (none mapped) or 8.
unsigned ntx_lookup_account_sid(const char *account, ntx_policy_t policy, nt_sid_t **sid);
// Account rights are not kept on this host: 50 (not supported).
unsigned ntx_add_account_right(ntx_policy_t policy, const nt_sid_t *sid, const char *right);
unsigned ntx_grant_service_logon_right(const char *system, const char *account);
// 1 when an ICMP echo to the host's first address is answered within a
// second (needs ICMP datagram sockets; 0 without them).
int ntx_host_is_reachable(const char *host);
int ntx_terminal_services_on(int *admin);
void nt_remove_name_from_list(const char *name, char *list);

// Forgets the process-wide domain values (after the directory changed).
void ntp_domain_reset();
