// UUIDs and object ids: 16 bytes in the DCE layout, host byte order.
#pragma once

#include "include/tbs_status.h"

#include <cstdint>
#include <cstdio>

struct tbs_uuid_t {
    uint32_t time_low;
    uint16_t time_mid;
    uint16_t time_hi_and_version;
    uint8_t clock_seq_hi_and_reserved;
    uint8_t clock_seq_low;
    uint8_t node[6];
};
static_assert(sizeof(tbs_uuid_t) == 16);

// The object id of a versioned object: the same layout.
struct tbs_oid_t {
    uint32_t time_low;
    uint16_t time_mid;
    uint16_t time_hi_and_version;
    uint8_t clock_seq_hi_and_reserved;
    uint8_t clock_seq_low;
    uint8_t node[6];
};
static_assert(sizeof(tbs_oid_t) == 16);

extern const tbs_uuid_t TBS_UUID_NULL;
extern const tbs_oid_t TBS_OID_NULL;

// Text buffers: dotted form 41 bytes, dense form 33.
inline constexpr int TBS_UUID_STR_SIZE = 41;
inline constexpr int TBS_UUID_DSTR_SIZE = 33;

char *tbs_uuid_to_str(const tbs_uuid_t *id, char *buf);
char *tbs_oid_to_str(const tbs_oid_t *id, char *buf);
char *tbs_uuid_to_dstr(const tbs_uuid_t *id, char *buf);
char *tbs_oid_to_dstr(const tbs_oid_t *id, char *buf);

// Each accepts both forms: 0, or 1001 when the text is neither.
tbs_status_t tbs_str_to_uuid(const char *text, tbs_uuid_t *id);
tbs_status_t tbs_str_to_oid(const char *text, tbs_oid_t *id);
tbs_status_t tbs_dstr_to_uuid(const char *text, tbs_uuid_t *id);
tbs_status_t tbs_dstr_to_oid(const char *text, tbs_oid_t *id);

int tbs_uuid_eq(const tbs_uuid_t *a, const tbs_uuid_t *b);
int tbs_oid_eq(const tbs_oid_t *a, const tbs_oid_t *b);
// -1, 0, 1: by the 60-bit timestamp first, then the bytes.
int tbs_uuid_cmp(const tbs_uuid_t *a, const tbs_uuid_t *b);
int tbs_oid_cmp(const tbs_oid_t *a, const tbs_oid_t *b);
uint32_t tbs_uuid_to_hash32(const tbs_uuid_t *id);
uint32_t tbs_oid_to_hash32(const tbs_oid_t *id);

void tbs_uuid_to_oid(const tbs_uuid_t *from, tbs_oid_t *to);
void tbs_oid_to_uuid(const tbs_oid_t *from, tbs_uuid_t *to);

// Creation time (seconds since 1970) of a version-1 UUID; 1002 otherwise.
tbs_status_t tbs_uuid_to_time(const tbs_uuid_t *id, int64_t *t);

// Reads the next word (at most 50 characters) into buf; with `eat_ws` also
// the whitespace after it.  Returns what the stdio reader returns (1, 0 or
// EOF); a buffer of 50 bytes or fewer reads nothing.
int tbs_fscanf_uuid(FILE *f, int bufsize, int eat_ws, char *buf);
int tbs_fscanf_oid(FILE *f, int bufsize, int eat_ws, char *buf);

// A new time-based (version 1) identifier; 0 on success.
tbs_status_t tbs_uuid_gen(tbs_uuid_t *id);
inline tbs_status_t tbs_uuid_gen(tbs_oid_t *id) {
    return tbs_uuid_gen(reinterpret_cast<tbs_uuid_t *>(id));
}
