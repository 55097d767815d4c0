// Security identifiers in their binary form: revision (1), sub-authority
// count, 48-bit big-endian identifier authority, then the sub-authorities as
// 32-bit little-endian words.  At most 15 sub-authorities (68 bytes).
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef unsigned char nt_sid_t;

#define NT_SID_MAX 68
#define NT_SID_MAX_SUB 15

int nt_sid_valid(const nt_sid_t *sid);
// Length in bytes of a valid SID, 0 otherwise.
size_t nt_sid_length(const nt_sid_t *sid);
int nt_sid_equal(const nt_sid_t *a, const nt_sid_t *b);
uint64_t nt_sid_authority(const nt_sid_t *sid);
unsigned nt_sid_sub_count(const nt_sid_t *sid);
uint32_t nt_sid_sub(const nt_sid_t *sid, unsigned i);
// A heap SID (free with nt_free_sid); null when count > 15.
nt_sid_t *nt_sid_make(uint64_t authority, unsigned count, const uint32_t *subs);
nt_sid_t *nt_sid_dup(const nt_sid_t *sid);
void nt_free_sid(nt_sid_t *sid);
// Copies a SID into a zero-filled 68-byte key; 0 for an invalid SID.
int nt_sid_key(const nt_sid_t *sid, unsigned char key[NT_SID_MAX]);

char *nt_sid_to_str(const nt_sid_t *sid, char *buf, size_t size);
int nt_str_to_sid(const char *text, nt_sid_t **sid);
int nt_sid_is_integrity_label(const nt_sid_t *sid);
int nt_sid_is_logon_sid(const nt_sid_t *sid);
nt_sid_t *nt_sid_append_rid(const nt_sid_t *sid, uint32_t rid);

// The S-1-... text; null when the buffer cannot hold it.
char *ntx_sid_to_str(const nt_sid_t *sid, char *buf, size_t size);
int ntx_sid_is_nt_domain(const nt_sid_t *sid, unsigned n);
int ntx_get_domain_part(const nt_sid_t *sid, nt_sid_t **domain);

// Counted strings of the local security authority: lengths in bytes, not
// counting a terminating NUL.
struct ntx_lsa_unicode_string_t {
    uint16_t length, maximum_length;
    char16_t *buffer;
};
struct ntx_lsa_string_t {
    uint16_t length, maximum_length;
    char *buffer;
};
// A counted wide copy of a multibyte text (null: the empty string) in a new
// heap buffer; 1, or 0 when memory runs out or the text does not convert.
int ntx_CreateLsaUnicodeStringFromAsciiz(ntx_lsa_unicode_string_t *out, const char *text);
void ntx_free_lsa_unicode_string(ntx_lsa_unicode_string_t *s);
// A counted string over the wide text itself (no copy).
void ntx_make_lsa_unicode_string(ntx_lsa_unicode_string_t *out, const char16_t *text);
// A NUL-terminated heap multibyte copy (free its buffer with free); 1, or 0.
int ntx_CreateLsaStringFromLsaUnicodeString(ntx_lsa_string_t *out,
                                            const ntx_lsa_unicode_string_t *in);
