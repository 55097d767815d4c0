// UUIDs and object ids: text forms, parsing, order, hash and generation.
#include "include/tbs_uuid.h"

#include <sys/random.h>
#include <time.h>

#include <cstring>
#include <mutex>

const tbs_uuid_t TBS_UUID_NULL = {};
const tbs_oid_t TBS_OID_NULL = {};

namespace {

// The 16 bytes in memory order.
const uint8_t *bytes(const tbs_uuid_t *id) { return reinterpret_cast<const uint8_t *>(id); }
// Gives object ids the UUID code below by viewing the same 16 bytes as a UUID. A null id stays
// null through the cast, so print() can still answer "(NULL)" for it.
const tbs_uuid_t *as_uuid(const tbs_oid_t *id) { return reinterpret_cast<const tbs_uuid_t *>(id); }
tbs_uuid_t *as_uuid(tbs_oid_t *id) { return reinterpret_cast<tbs_uuid_t *>(id); }

// buf must hold TBS_UUID_STR_SIZE bytes: the dotted form is 40 characters and the plain form 32,
// plus the terminator. Fields print as numbers, not in memory order, so a time_low of 0x1234 gives
// "00001234".
char *print(const tbs_uuid_t *id, char *buf, bool dotted) {
    if (!id) {
        std::strcpy(buf, "(NULL)");
        return buf;
    }
    const char *fmt = dotted ? "%08x.%04hx%04hx.%02x%02x.%02x:%02x:%02x:%02x:%02x:%02x"
                             : "%08x%04hx%04hx%02x%02x%02x%02x%02x%02x%02x%02x";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buf, TBS_UUID_STR_SIZE, fmt, id->time_low, id->time_mid, id->time_hi_and_version,
                  id->clock_seq_hi_and_reserved, id->clock_seq_low, id->node[0], id->node[1],
                  id->node[2], id->node[3], id->node[4], id->node[5]);
#pragma GCC diagnostic pop
    return buf;
}

// Accepts both text forms whichever entry point was called: plain text stops the first scan at the
// missing dot, and the second scan starts again from the beginning. Values go into locals first,
// so a failure, as on "(NULL)", leaves *id unchanged.
tbs_status_t parse(const char *text, tbs_uuid_t *id) {
    unsigned int tl;
    // %hx stores an unsigned short, so the node bytes cannot be scanned straight into the uint8_t
    // array. cs takes four digits at once and is split below: 0x8a3f becomes 0x8a and 0x3f.
    unsigned short tm, th, cs, n[6];
    int got = std::sscanf(text, "%08x.%04hx%04hx.%04hx.%02hx:%02hx:%02hx:%02hx:%02hx:%02hx", &tl,
                          &tm, &th, &cs, &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]);
    if (got != 10)
        got = std::sscanf(text, "%08x%04hx%04hx%04hx%02hx%02hx%02hx%02hx%02hx%02hx", &tl, &tm, &th,
                          &cs, &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]);
    if (got != 10) return TBS_ST_ERROR;
    id->time_low = tl;
    id->time_mid = tm;
    id->time_hi_and_version = th;
    id->clock_seq_hi_and_reserved = uint8_t(cs >> 8);
    id->clock_seq_low = uint8_t(cs);
    for (int i = 0; i < 6; i++) id->node[i] = uint8_t(n[i]);
    return TBS_ST_OK;
}

// Needs 51 bytes in buf, 50 characters and the terminator; a smaller bufsize returns 0 without
// reading. Clearing buf first leaves an empty string when no word is found. With eat_ws, the \n in
// the format skips a whole run of white space, not just one newline.
int scan_word(FILE *f, int bufsize, int eat_ws, char *buf) {
    if (bufsize > 0) buf[0] = '\0';
    if (bufsize <= 50) return 0;
    return std::fscanf(f, eat_ws ? "%50s\n" : "%50s", buf);
}

// 100-ns intervals from 1582-10-15 to 1970-01-01.
constexpr uint64_t GREGORIAN_OFFSET = 0x01B21DD213814000ULL;

}  // namespace

char *tbs_uuid_to_str(const tbs_uuid_t *id, char *buf) { return print(id, buf, true); }
char *tbs_oid_to_str(const tbs_oid_t *id, char *buf) { return print(as_uuid(id), buf, true); }
char *tbs_uuid_to_dstr(const tbs_uuid_t *id, char *buf) { return print(id, buf, false); }
char *tbs_oid_to_dstr(const tbs_oid_t *id, char *buf) { return print(as_uuid(id), buf, false); }

tbs_status_t tbs_str_to_uuid(const char *text, tbs_uuid_t *id) { return parse(text, id); }
tbs_status_t tbs_str_to_oid(const char *text, tbs_oid_t *id) { return parse(text, as_uuid(id)); }
tbs_status_t tbs_dstr_to_uuid(const char *text, tbs_uuid_t *id) { return parse(text, id); }
tbs_status_t tbs_dstr_to_oid(const char *text, tbs_oid_t *id) { return parse(text, as_uuid(id)); }

int tbs_uuid_eq(const tbs_uuid_t *a, const tbs_uuid_t *b) { return std::memcmp(a, b, 16) == 0; }
int tbs_oid_eq(const tbs_oid_t *a, const tbs_oid_t *b) { return std::memcmp(a, b, 16) == 0; }

// Orders by the 60-bit timestamp, most significant field first and without the version bits, then
// by raw bytes. The result is 0 only when all 16 bytes match, which agrees with tbs_uuid_eq.
int tbs_uuid_cmp(const tbs_uuid_t *a, const tbs_uuid_t *b) {
    auto sign = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
    if (int c = sign(a->time_hi_and_version & 0x0FFFu, b->time_hi_and_version & 0x0FFFu)) return c;
    if (int c = sign(a->time_mid, b->time_mid)) return c;
    if (int c = sign(a->time_low, b->time_low)) return c;
    int c = std::memcmp(a, b, 16);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int tbs_oid_cmp(const tbs_oid_t *a, const tbs_oid_t *b) { return tbs_uuid_cmp(as_uuid(a), as_uuid(b)); }

// The sums wrap modulo 2^32. Both shifts drop the two lowest bits of time_low, so ids that differ
// only there share a hash.
uint32_t tbs_uuid_to_hash32(const tbs_uuid_t *id) {
    const uint8_t *b = bytes(id);
    uint32_t x = (uint32_t(b[8]) << 22) + (uint32_t(b[15]) << 16) + (uint32_t(b[14]) << 12) +
                 (uint32_t(b[13]) << 8) + (uint32_t(b[12]) << 4) + uint32_t(b[11]);
    uint32_t y = uint32_t(b[9]) + b[10] + id->time_mid + id->time_hi_and_version;
    return y * 0x1FFFFFFDu - 48u * x + (id->time_low >> 22) + (id->time_low >> 2);
}

uint32_t tbs_oid_to_hash32(const tbs_oid_t *id) { return tbs_uuid_to_hash32(as_uuid(id)); }

void tbs_uuid_to_oid(const tbs_uuid_t *from, tbs_oid_t *to) { std::memcpy(to, from, 16); }
void tbs_oid_to_uuid(const tbs_oid_t *from, tbs_uuid_t *to) { std::memcpy(to, from, 16); }

// Only ids of version 1 with variant bits 10 carry a time; for others *t is left untouched. A
// timestamp of GREGORIAN_OFFSET + 25000000 gives 2 seconds.
tbs_status_t tbs_uuid_to_time(const tbs_uuid_t *id, int64_t *t) {
    if ((id->clock_seq_hi_and_reserved & 0xC0) != 0x80 || (id->time_hi_and_version >> 12) != 1)
        return TBS_ST_NOT_FOUND;
    uint64_t ts = (uint64_t(id->time_hi_and_version & 0x0FFF) << 48) |
                  (uint64_t(id->time_mid) << 32) | id->time_low;
    // Signed: a time before 1970 is negative (truncated toward zero).
    *t = (int64_t(ts) - int64_t(GREGORIAN_OFFSET)) / 10000000;
    return TBS_ST_OK;
}

int tbs_fscanf_uuid(FILE *f, int bufsize, int eat_ws, char *buf) { return scan_word(f, bufsize, eat_ws, buf); }
int tbs_fscanf_oid(FILE *f, int bufsize, int eat_ws, char *buf) { return scan_word(f, bufsize, eat_ws, buf); }

// Version 1: a random multicast node and clock sequence chosen once per
// process, and a timestamp that never repeats or goes back.
tbs_status_t tbs_uuid_gen(tbs_uuid_t *id) {
    // Guards the statics below, so concurrent callers cannot be given the same timestamp.
    static std::mutex lock;
    static bool seeded = false;
    static uint8_t node[6];
    static uint16_t clock_seq;
    static uint64_t last;

    std::lock_guard<std::mutex> g(lock);
    if (!seeded) {
        uint8_t r[8];
        if (getrandom(r, sizeof r, 0) != ssize_t(sizeof r)) return TBS_ST_ERROR;
        std::memcpy(node, r, 6);
        node[0] |= 0x01;  // multicast: never a real adapter address
        // Keeps 14 bits because the variant takes the top two of the 16: random bytes FF 12 give
        // 0x3F12, stored below as BF 12.
        clock_seq = uint16_t((r[6] << 8 | r[7]) & 0x3FFF);
        // Set only after the random bytes arrived, so a failed call leaves the seeding to the next
        // one.
        seeded = true;
    }
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t ts = uint64_t(now.tv_sec) * 10000000 + uint64_t(now.tv_nsec) / 100 + GREGORIAN_OFFSET;
    // Covers a clock that stalled or was set back: with last at 1000, a reading of 990 becomes
    // 1001.
    if (ts <= last) ts = last + 1;
    last = ts;
    id->time_low = uint32_t(ts);
    id->time_mid = uint16_t(ts >> 32);
    id->time_hi_and_version = uint16_t(((ts >> 48) & 0x0FFF) | 0x1000);
    id->clock_seq_hi_and_reserved = uint8_t(0x80 | (clock_seq >> 8));
    id->clock_seq_low = uint8_t(clock_seq);
    std::memcpy(id->node, node, 6);
    return TBS_ST_OK;
}
