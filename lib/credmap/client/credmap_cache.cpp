// The seven caches of the credential mapping: persistent hash tables in the
// global part of the host's shared-memory area, made or opened once per
// process.  Keys are built in the caller's own storage; every entry read is
// checked before it is used, so a damaged one is only a miss.
#include "lib/credmap/client/credmap_int.h"

#include "lib/ks/phash.h"
#include "lib/ks/strutl.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// ---- key layouts ----
constexpr size_t H = CREDMAP_HOST_KEY, S = sizeof(credutl_sid_t), N = CREDMAP_NAME_FIELD;
constexpr size_t kPosixKey = H + 2 + 4 + 4;  // host, 2 zero bytes, id, kind
constexpr size_t kNameKey = N + 1;           // name, kind

// h = h + (c ^ (h << 7)) over the bytes up to the NUL (at most n), each
// taken as a signed char.
uint32_t text_hash(const unsigned char *p, size_t n, bool lower) {
    uint32_t h = 0;
    for (size_t i = 0; i < n && p[i]; ++i) {
        unsigned char c = lower ? static_cast<unsigned char>(std::tolower(p[i])) : p[i];
        h = h + (static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c))) ^ (h << 7));
    }
    return h;
}
const unsigned char *bytes(const void *p) { return static_cast<const unsigned char *>(p); }

// Hosts compare as texts within their field.
bool hosts_equal(const void *a, const void *b) {
    char x[H + 1] = {}, y[H + 1] = {};
    std::memcpy(x, a, H);
    std::memcpy(y, b, H);
    return std::strcoll(x, y) == 0;
}
int32_t word(const void *p, size_t at) {
    int32_t v;
    std::memcpy(&v, bytes(p) + at, 4);
    return v;
}

uint32_t host_hash(const void *k) { return text_hash(bytes(k), H, false); }
int host_cmp(const void *a, const void *b) { return hosts_equal(a, b); }
uint32_t host_sid_hash(const void *k) { return host_hash(k) + credutl_sid_hash_fn(bytes(k) + H); }
int host_sid_cmp(const void *a, const void *b) {
    return hosts_equal(a, b) && credutl_sid_keycmp_fn(bytes(a) + H, bytes(b) + H);
}
uint32_t host_id_hash(const void *k) { return host_hash(k) + uint32_t(word(k, H + 2)); }
int host_id_cmp(const void *a, const void *b) {
    return hosts_equal(a, b) && word(a, H + 2) == word(b, H + 2) && word(a, H + 6) == word(b, H + 6);
}
uint32_t name_hash(const void *k) { return text_hash(bytes(k), N, true); }
int name_cmp(const void *a, const void *b) {
    return strncasecmp(static_cast<const char *>(a), static_cast<const char *>(b), N) == 0 &&
           bytes(a)[N] == bytes(b)[N];
}

// The bytes of a GUID as it is kept in memory: the first three fields in
// the host's (little-endian) order.
struct guid_bytes {
    unsigned char b[16] = {};
    constexpr explicit guid_bytes(const char *text) {
        auto hex = [](char c) {
            return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        };
        unsigned char raw[16] = {};
        int n = 0;
        for (const char *p = text; *p && n < 32; ++p) {
            if (*p == '{' || *p == '}' || *p == '-') continue;
            raw[n / 2] = static_cast<unsigned char>(raw[n / 2] << 4 | hex(*p));
            ++n;
        }
        const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
        for (int i = 0; i < 16; ++i) b[i] = raw[order[i]];
    }
};

struct cache_def {
    guid_bytes id;
    const char *label;
    uint32_t capacity, key_size, data_size;
    phash_hash_fn_t hash;
    phash_keycmp_fn_t cmp;
};
// One row per cache, in the order of the dump.
const cache_def kCaches[CREDMAP_CACHES] = {
    {guid_bytes("{BD804286-A384-11CF-844A-0020AFD2570C}"), "Same domain", 300, H, 16, host_hash,
     host_cmp},
    {guid_bytes("{34854A40-0D63-11D3-9F14-006008331548}"), "Credmap SID loc->rmt", 500, H + S, S,
     host_sid_hash, host_sid_cmp},
    {guid_bytes("{383A39B0-0D63-11D3-9F14-006008331548}"), "Credmap SID rmt->loc", 500, H + S, S,
     host_sid_hash, host_sid_cmp},
    {guid_bytes("{C09E1DDA-77BA-4665-A412-8BD3B8468E8B}"), "Credmap l SID->Posix", 500, H + S, 8,
     host_sid_hash, host_sid_cmp},
    {guid_bytes("{4CCF64EC-138A-4DAA-A58E-1B7931840AC1}"), "Credmap r Posix->SID", 500, kPosixKey,
     S, host_id_hash, host_id_cmp},
    {guid_bytes("{8AC51F6B-9134-4590-950B-58F1361B99D5}"), "Credmap SID rmt->name", 500, H + S, N,
     host_sid_hash, host_sid_cmp},
    {guid_bytes("{6AA0A9EF-0EA8-4EFF-833B-B033D7EA0A8A}"), "Credmap name->SID", 500, kNameKey, S,
     name_hash, name_cmp},
};

std::mutex g_lock;
std::atomic<bool> g_opened{false};
phash_t *g_tables[CREDMAP_CACHES];

phash_t *table(int cache) {
    credmap_caches_open();
    return g_tables[cache];
}

bool get(int cache, const void *key, void *data) {
    phash_t *t = table(cache);
    uint32_t len = kCaches[cache].data_size;
    return t && phash_lookup(t, key, data, &len) == 1;
}
void put(int cache, const void *key, const void *data) {
    if (phash_t *t = table(cache)) phash_enter(t, key, data, kCaches[cache].data_size);
}

// host then SID, both zero-padded.
struct host_sid_key {
    unsigned char k[H + S] = {};
    host_sid_key(const credmap_host_key_t &host, const credutl_sid_t &sid) {
        std::memcpy(k, host.text, H);
        std::memcpy(k + H, &sid, std::min<size_t>(sid.length, S));
    }
};

bool keyable(const credmap_host_key_t &host, const credutl_sid_t &sid) {
    return host.ok && credmap_sid_sound(sid) && credmap_sid_real(sid);
}

bool sid_from(const unsigned char *data, credutl_sid_t *out) {
    credutl_sid_t s;
    std::memcpy(&s, data, S);
    if (!credmap_sid_sound(s)) return false;
    *out = CREDUTL_SID_NOBODY;
    std::memcpy(out, &s, s.length);
    return true;
}

// The name key: at most the first 321 characters, NUL-padded, then the kind.
bool name_key(const char *name, int kind, unsigned char key[kNameKey]) {
    if (!name || (kind != CREDMAP_KIND_USER && kind != CREDMAP_KIND_GROUP)) return false;
    std::memset(key, 0, kNameKey);
    std::memcpy(key, name, strnlen(name, CREDMAP_NAME_CACHED));
    key[N] = static_cast<unsigned char>(kind);
    return true;
}

}  // namespace

credmap_host_key_t::credmap_host_key_t(const char *host) : text{} {
    ok = host && *host && std::strlen(host) < H &&
         strutl_cvt_case_string(host, 0, sizeof text, text) == 1;
}

bool credmap_sid_sound(const credutl_sid_t &sid) {
    return sid.type <= CREDUTL_SID_TYPE_NT && sid.length >= CREDUTL_SID_HEAD &&
           sid.length <= CREDUTL_SID_MAX;
}

bool credmap_sid_real(const credutl_sid_t &sid) {
    return sid.type != CREDUTL_SID_TYPE_NOBODY && sid.type != CREDUTL_SID_TYPE_DONTCARE;
}

void credmap_caches_open() {
    if (g_opened.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> g(g_lock);
    if (g_opened.load(std::memory_order_relaxed)) return;
    for (int i = 0; i < CREDMAP_CACHES; ++i) {
        const cache_def &d = kCaches[i];
        phash_t *t = nullptr;
        if (phash_create(d.id.b, d.capacity, d.key_size, d.data_size, d.hash, d.cmp, d.label,
                         PHASH_GLOBAL, &t) == 1)
            g_tables[i] = t;
    }
    g_opened.store(true, std::memory_order_release);
}

void credmap_caches_reset() {
    credmap_forget_hosts();
    std::lock_guard<std::mutex> g(g_lock);
    for (phash_t *&t : g_tables) {
        phash_close(t);
        t = nullptr;
    }
    g_opened.store(false, std::memory_order_release);
}

const char *credmap_cache_label(int cache) { return kCaches[cache].label; }
phash_t *credmap_cache_table(int cache) { return table(cache); }

// ---- Same domain: flags (8 bits), 7 zero bytes, time (int64) ----

bool credmap_cache_host_get(const credmap_host_key_t &host, uint8_t *flags) {
    unsigned char data[16];
    if (!host.ok || !get(CREDMAP_SAME_DOMAIN, host.text, data)) return false;
    if (data[0] & ~(CREDMAP_HOST_NT | CREDMAP_HOST_MY_DOMAIN)) return false;
    *flags = data[0];
    return true;
}

void credmap_cache_host_put(const credmap_host_key_t &host, uint8_t flags) {
    if (!host.ok) return;
    unsigned char data[16] = {};
    data[0] = flags;
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::memcpy(data + 8, &now, 8);
    put(CREDMAP_SAME_DOMAIN, host.text, data);
}

// ---- SID pairs and names ----

bool credmap_cache_sid_get(int cache, const credmap_host_key_t &host, const credutl_sid_t &from,
                           credutl_sid_t *to) {
    if (!keyable(host, from)) return false;
    host_sid_key key(host, from);
    unsigned char data[S];
    return get(cache, key.k, data) && sid_from(data, to);
}

void credmap_cache_sid_put(int cache, const credmap_host_key_t &host, const credutl_sid_t &from,
                           const credutl_sid_t &to) {
    if (!keyable(host, from) || !credmap_sid_sound(to)) return;
    host_sid_key key(host, from);
    unsigned char data[S] = {};
    std::memcpy(data, &to, to.length);
    put(cache, key.k, data);
}

// {id (int32), kind (8 bits), 3 zero bytes}
bool credmap_cache_posix_get(const credmap_host_key_t &host, const credutl_sid_t &sid, int32_t *id,
                             int *kind) {
    if (!keyable(host, sid)) return false;
    host_sid_key key(host, sid);
    unsigned char data[8];
    if (!get(CREDMAP_SID_POSIX, key.k, data) || data[4] > CREDMAP_KIND_GROUP) return false;
    *id = word(data, 0);
    *kind = data[4];
    return true;
}

void credmap_cache_posix_put(const credmap_host_key_t &host, const credutl_sid_t &sid, int32_t id,
                             int kind) {
    if (!keyable(host, sid)) return;
    host_sid_key key(host, sid);
    unsigned char data[8] = {};
    std::memcpy(data, &id, 4);
    data[4] = static_cast<unsigned char>(kind);
    put(CREDMAP_SID_POSIX, key.k, data);
}

bool credmap_cache_name_get(const credmap_host_key_t &host, const credutl_sid_t &sid,
                            std::string *name) {
    if (!keyable(host, sid)) return false;
    host_sid_key key(host, sid);
    char data[N];
    if (!get(CREDMAP_SID_NAME, key.k, data)) return false;
    size_t n = strnlen(data, N);
    if (n == N) return false;  // unterminated
    name->assign(data, n);
    return true;
}

void credmap_cache_name_put(const credmap_host_key_t &host, const credutl_sid_t &sid,
                            const char *name) {
    if (!keyable(host, sid) || !name || std::strlen(name) > CREDMAP_NAME_CACHED) return;
    host_sid_key key(host, sid);
    char data[N] = {};
    std::memcpy(data, name, std::strlen(name));
    put(CREDMAP_SID_NAME, key.k, data);
}

bool credmap_cache_name_sid_get(const char *name, int kind, credutl_sid_t *sid) {
    unsigned char key[kNameKey], data[S];
    return name_key(name, kind, key) && get(CREDMAP_NAME_SID, key, data) && sid_from(data, sid);
}

void credmap_cache_name_sid_put(const char *name, int kind, const credutl_sid_t &sid) {
    unsigned char key[kNameKey], data[S] = {};
    if (!name_key(name, kind, key) || !credmap_sid_sound(sid)) return;
    std::memcpy(data, &sid, sid.length);
    put(CREDMAP_NAME_SID, key, data);
}
