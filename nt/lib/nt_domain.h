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

// Domain controllers are not searched: not a member gives 2320, any domain
// 1355 (no such domain), the primary domain itself 0 with no name.
int ntx_get_any_dc_w(const char *domain, char **name);
int ntx_terminal_services_on(int *admin);
void nt_remove_name_from_list(const char *name, char *list);

// Forgets the process-wide domain values (after the directory changed).
void ntp_domain_reset();
