// The persistent hash tables that every process of a host shares, as
// another process may leave them: the credential-mapping caches, the
// platform layer's identity and domain-offset caches, a table of the
// runtime's own, and the shared-memory area's directory of them.  Each starts as its writers made it; the input damages
// its bytes (header, buckets, entries); then the tables are scanned,
// looked up through their typed readers, dumped, and changed.
//
// Input: patches, each a table byte, a 24-bit offset into its sub-area, a
// length byte and the bytes.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/credmap/client/credmap.h"
#include "lib/credmap/client/credmap_int.h"
#include "lib/ks/phash.h"
#include "lib/ks/shmem.h"
#include "nt/lib/nt_cache.h"

namespace {

constexpr size_t H = CREDMAP_HOST_KEY, S = sizeof(credutl_sid_t);
// The header's statistics (lookups, hits, enters, replaces, deletes).
constexpr size_t kCounters = 60, kCountersEnd = 80;

// A table's sub-area (or, without a table, the area's own header and
// directory) and its bytes as its writers left them.
struct table {
    phash_t *t = nullptr;
    uint8_t *at = nullptr;
    size_t len = 0;
    std::vector<uint8_t> image;
    uint8_t *base() const { return at; }
    size_t size() const { return len; }
};
std::vector<table> g_tables;
phash_t *g_own;

const unsigned char kOwnId[16] = {0x46, 0x75, 0x7a, 0x7a, 0x54, 0x61, 0x62, 0x6c,
                                  0x65, 0x73, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05};

credutl_sid_t nt(const char *text) {
    credutl_sid_t s{};
    credutl_str_to_sid(text, &s);
    return s;
}

// The tables, filled the way their users fill them, and their images.
bool set_up() {
    static bool ok = [] {
        fuzz_product_host();
        fuzz_quiet_messages();
        if (!std::freopen("/dev/null", "w", stdout)) return false;  // the dumps
        // The runtime's table first, so that the caches lie after it.
        if (!phash_create(kOwnId, 13, 8, 12, phash_int_hash_fn, phash_int_keycmp_fn, "Fuzz tables",
                          PHASH_GLOBAL, &g_own))
            return false;
        for (uint32_t k = 0; k < 20; k += 3) {
            uint32_t key[2] = {k, 0}, data[3] = {k, k * 2, k * 3};
            phash_enter(g_own, key, data, sizeof data);
        }
        credmap_host_key_t host("host1");
        credutl_sid_t alice = nt("NT:S-1-5-21-1-2-3-1001"), staff = nt("NT:S-1-5-21-1-2-3-1100"),
                      unix_user = credutl_sid_unix(1001, CREDUTL_UNIX_USER);
        credmap_cache_host_put(host, CREDMAP_HOST_NT);
        credmap_cache_sid_put(CREDMAP_SID_LOC_RMT, host, alice, unix_user);
        credmap_cache_sid_put(CREDMAP_SID_RMT_LOC, host, unix_user, alice);
        credmap_cache_posix_put(host, alice, 1001, CREDMAP_KIND_USER);
        credmap_cache_name_put(host, staff, "HOST\\Staff");
        credmap_cache_name_sid_put("HOST\\alice", CREDMAP_KIND_USER, alice);
        nt_init_caches();
        const uint32_t subs[] = {21, 1, 2, 3, 1001};
        nt_sid_t *sid = nt_sid_make(5, 5, subs);
        ntp_cache_name_enter(NTP_CACHE_NAME_SID_GLOBAL, "HOST\\alice", sid);
        ntp_cache_name_enter(NTP_CACHE_NAME_SID_PRIVATE, "HOST\\alice", sid);
        nt_free_sid(sid);
        ntx_fill_offset_caches();
        std::vector<phash_t *> all;
        for (int c = 0; c < CREDMAP_CACHES; ++c) all.push_back(credmap_cache_table(c));
        for (int c = 0; c < NTP_CACHE_COUNT; ++c) all.push_back(ntp_cache(c));
        all.push_back(ntp_sid_tpo_table());
        all.push_back(ntp_tpo_sid_table());
        all.push_back(g_own);
        for (phash_t *t : all) {
            // A process of the system account keeps its private tables in
            // the global area: a table of both scopes is one sub-area.
            bool seen = false;
            for (const table &e : g_tables) seen = seen || (t && e.t->header == t->header);
            if (!t || seen) continue;
            table e{t, t->header, shmem_get_subarea_size(t->subarea), {}};
            e.image.assign(e.base(), e.base() + e.size());
            g_tables.push_back(std::move(e));
        }
        shmem_area_t *area = nullptr;
        if (g_tables.empty() || !shmem_create_area(nullptr, 1, &area)) return false;
        table e{nullptr, area->view, SHMEM_HEADER_SIZE, {}};
        e.image.assign(e.base(), e.base() + e.size());
        g_tables.push_back(std::move(e));
        return true;
    }();
    return ok;
}

// Every key of a table, read by a bounded scan.
std::vector<std::vector<uint8_t>> keys_of(phash_t *t, size_t key_size) {
    std::vector<std::vector<uint8_t>> out;
    phash_cursor_t *cur = nullptr;
    std::vector<uint8_t> key(key_size), data(1024);
    for (int i = 0; i < 600 && phash_next(t, &cur, key.data(), uint32_t(key.size()), data.data(),
                                           uint32_t(data.size())) == 1; ++i)
        out.push_back(key);
    phash_term_scan(&cur);
    return out;
}

std::string text_of(const uint8_t *p, size_t n) {
    return std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), n));
}

// The typed readers of the credential-mapping caches, for the keys found.
void read_credmap() {
    for (int c = 0; c < CREDMAP_CACHES; ++c) {
        phash_t *t = credmap_cache_table(c);
        if (!t) continue;
        size_t ks = c == CREDMAP_SAME_DOMAIN ? H : c == CREDMAP_POSIX_SID ? H + 10 : c == CREDMAP_NAME_SID ? 323 : H + S;
        for (const std::vector<uint8_t> &k : keys_of(t, ks)) {
            credmap_host_key_t host(text_of(k.data(), H).c_str());
            credutl_sid_t from{};
            if (k.size() >= H + S) std::memcpy(&from, k.data() + H, S);
            credutl_sid_t to{};
            uint8_t flags = 0;
            int32_t id = 0;
            int kind = 0;
            std::string name;
            switch (c) {
            case CREDMAP_SAME_DOMAIN:
                if (credmap_cache_host_get(host, &flags)) FUZZ_CHECK(!(flags & ~3));
                break;
            case CREDMAP_SID_LOC_RMT:
            case CREDMAP_SID_RMT_LOC:
                if (credmap_cache_sid_get(c, host, from, &to)) FUZZ_CHECK(credmap_sid_sound(to));
                break;
            case CREDMAP_SID_POSIX:
                if (credmap_cache_posix_get(host, from, &id, &kind)) FUZZ_CHECK(kind == 0 || kind == 1);
                break;
            case CREDMAP_SID_NAME:
                if (credmap_cache_name_get(host, from, &name)) FUZZ_CHECK(name.size() < CREDMAP_NAME_FIELD);
                break;
            case CREDMAP_NAME_SID:
                if (credmap_cache_name_sid_get(text_of(k.data(), 322).c_str(), k[322], &to))
                    FUZZ_CHECK(credmap_sid_sound(to));
                break;
            }
        }
    }
}

void read_nt() {
    for (int c : {NTP_CACHE_NAME_SID_PRIVATE, NTP_CACHE_NAME_SID_GLOBAL}) {
        phash_t *t = ntp_cache(c);
        if (!t) continue;
        for (const std::vector<uint8_t> &k : keys_of(t, NTP_ACCOUNT_NAME_KEY)) {
            unsigned char sid[NT_SID_MAX];
            if (ntp_cache_name_lookup(c, text_of(k.data(), k.size()).c_str(), sid))
                FUZZ_CHECK(nt_sid_valid(reinterpret_cast<const nt_sid_t *>(sid)));
        }
    }
    ntx_sid_record_t rec;
    for (uint32_t prefix : {0u, 1u, 0x10000u, 0xFFFF0000u}) ntx_offset_to_domain_sid(prefix, &rec);
    nt_dump_caches();
    ntx_dump_offset_caches();
}

void use_own() {
    for (uint32_t k = 0; k < 24; ++k) {
        uint32_t key[2] = {k, 0}, data[3];
        uint32_t len = sizeof data;
        if (phash_lookup(g_own, key, data, &len) == 1) FUZZ_CHECK(len <= sizeof data);
        if (k % 4 == 1) phash_enter(g_own, key, data, sizeof data);
        if (k % 5 == 2) phash_delete(g_own, key);
    }
    keys_of(g_own, 8);
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    // Damage to each table's header counts, bucket heads and first entry.
    std::vector<fuzz_bytes> out;
    if (!set_up()) return out;
    for (size_t i = 0; i + 1 < g_tables.size(); ++i) {
        const uint8_t t = uint8_t(i);
        out.push_back({t, 0, 0, 4, 4, 0xFF, 0xFF, 0, 0});                 // capacity
        out.push_back({t, 0, 0, 92, 4, 0x40, 0, 0, 0, t, 0, 0, 80, 4, 0, 0, 0, 0});  // a head, inconsistent
        out.push_back({t, 0, 0, 8, 4, 3, 0, 0, 0, t, 0, 0, 20, 4, 0, 1, 0, 0});     // buckets, data size
    }
    // The area's directory: the first sub-area's offset and size, the
    // entry count, a magic.
    const uint8_t area = uint8_t(g_tables.size() - 1);
    out.push_back({area, 0, 0, 40, 8, 0x10, 0, 0, 0, 0, 0, 0x30, 0});
    out.push_back({area, 0, 0, 20, 4, 0xFF, 0, 0, 0, area, 0, 2, 0x60, 1, 'x'});
    // The runtime's own table (13 entries of 8 + 12 bytes, 17 buckets): a
    // header of other dimensions that fill the same sub-area, fewer buckets.
    const uint8_t own = uint8_t(area - 1);
    out.push_back({own, 0, 0, 4, 20, 1, 0, 0, 0, 7, 0, 0, 0, 0x94, 1, 0, 0, 1, 0, 0, 0, 0x8b, 1, 0, 0, own, 0, 0,
                   80, 4, 0, 0, 0, 0});
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!set_up()) return 0;
    for (table &e : g_tables) std::memcpy(e.base(), e.image.data(), e.image.size());
    std::vector<bool> patched(g_tables.size());
    for (size_t at = 0; at + 5 <= size;) {
        patched[data[at] % g_tables.size()] = true;
        table &e = g_tables[data[at] % g_tables.size()];
        size_t off = (size_t(data[at + 1]) << 16 | size_t(data[at + 2]) << 8 | data[at + 3]) % e.size();
        size_t n = std::min<size_t>({data[at + 4], size - at - 5, e.size() - off});
        std::memcpy(e.base() + off, data + at + 5, n);
        at += 5 + n;
    }
    read_credmap();
    credmap_dump_cache();
    read_nt();
    use_own();
    // A damaged table never reaches into another: every table the input
    // left alone (but the one changed here) is as it was, its counters of
    // lookups and changes aside.
    for (size_t i = 0; i < g_tables.size(); ++i) {
        if (patched[i] || !g_tables[i].t || g_tables[i].t == g_own) continue;
        const table &e = g_tables[i];
        FUZZ_CHECK(std::memcmp(e.base(), e.image.data(), kCounters) == 0);
        FUZZ_CHECK(std::memcmp(e.base() + kCountersEnd, e.image.data() + kCountersEnd, e.size() - kCountersEnd) == 0);
    }
    return 0;
}
