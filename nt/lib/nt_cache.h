// The platform layer's persistent caches: the four identity caches and the
// two domain offset caches, kept in persistent hash tables.  A table that
// cannot be made (no area, a refused area, a size clash) is null and its
// users work without it.
#pragma once

#include "lib/ks/phash.h"
#include "nt/lib/nt_domain.h"
#include "nt/lib/nt_sid.h"

#include <stdint.h>

enum {
    NTP_CACHE_NAME_SID_PRIVATE,  // "Account name->Sid", private
    NTP_CACHE_NAME_SID_GLOBAL,   // "Account name->Sid", global
    NTP_CACHE_SID_UID,           // "Sid->Uid", global
    NTP_CACHE_GROUP_MAP,         // "Domain group SID map", private
    NTP_CACHE_COUNT
};

#define NTP_ACCOUNT_NAME_KEY 322

// Creates the identity caches once per process (under the library lock).
void nt_init_caches();
// Prints the identity caches to standard output.
void nt_dump_caches();
// An identity cache (creating the caches on first use); null without it.
phash_t *ntp_cache(int which);

// The SID record of "Tpo->Sid" (136 bytes).
struct ntx_sid_record_t {
    char name[68];
    unsigned char sid[NT_SID_MAX];
};
static_assert(sizeof(ntx_sid_record_t) == 136);

// "Sid->Tpo" and "Tpo->Sid", opened once per process; null without them.
phash_t *ntp_sid_tpo_table();
phash_t *ntp_tpo_sid_table();
void ntx_fill_offset_caches();
void ntx_dump_offset_caches();
// The SID of a (shifted) prefix: the record of "Tpo->Sid", else of the
// trusted-domain list; null when there is none.  Points into the thread's
// SID record.
const nt_sid_t *ntx_offset_to_domain_sid(uint32_t prefix, ntx_sid_record_t *record);

// Cached account-name lookups: 1 with the SID (68 bytes) when the name is
// in the table.
int ntp_cache_name_lookup(int which, const char *name, unsigned char sid[NT_SID_MAX]);
void ntp_cache_name_enter(int which, const char *name, const nt_sid_t *sid);

// Closes every handle and forgets that the caches were made, so that the
// next use opens them again (before the areas are freed).
void ntp_caches_reset();
