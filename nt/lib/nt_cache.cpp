#include "nt/lib/nt_cache.h"

#include "nt/lib/nt_private.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

struct table_def {
    const char *name;
    const char *guid;
    uint32_t capacity, key_size, data_size;
    bool sid_key;  // SID hash and compare, else text
    int flags;
};

constexpr table_def kIdentity[NTP_CACHE_COUNT] = {
    {"Account name->Sid", "C7534560-08F7-11D1-BE5D-00609730D47D", 32, NTP_ACCOUNT_NAME_KEY,
     NT_SID_MAX, false, 0},
    {"Account name->Sid", "C7534560-08F7-11D1-BE5D-00609730D47D", 32, NTP_ACCOUNT_NAME_KEY,
     NT_SID_MAX, false, PHASH_GLOBAL},
    {"Sid->Uid", "A461E5E0-0D99-11D1-BE5D-00609730D47D", 100, NT_SID_MAX, 4, true, PHASH_GLOBAL},
    {"Domain group SID map", "816DE080-C33E-11D1-97A0-0060083317B0", 200, NT_SID_MAX,
     NT_SID_MAX, true, 0},
};

constexpr table_def kSidTpo{"Sid->Tpo", "5941C680-A295-11CF-86FA-00A0241A3E7D", 100, NT_SID_MAX,
                            sizeof(ntx_domain_record_t), true, PHASH_GLOBAL};
constexpr table_def kTpoSid{"Tpo->Sid", "9566EEC0-A297-11CF-86FA-00A0241A3E7D", 100, 4,
                            sizeof(ntx_sid_record_t), false, PHASH_GLOBAL};

bool identity_made = false;
phash_t *identity[NTP_CACHE_COUNT];
bool offsets_opened[2];
phash_t *offsets[2];

// A GUID's text as it lies in memory: the first three fields little-endian,
// the last eight bytes in order.
void guid_bytes(const char *text, unsigned char out[16]) {
    unsigned d1, d2, d3, b[8];
    sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2],
           &b[3], &b[4], &b[5], &b[6], &b[7]);
    uint32_t v1 = d1;
    uint16_t v2 = static_cast<uint16_t>(d2), v3 = static_cast<uint16_t>(d3);
    memcpy(out, &v1, 4);
    memcpy(out + 4, &v2, 2);
    memcpy(out + 6, &v3, 2);
    for (int i = 0; i < 8; i++) out[8 + i] = static_cast<unsigned char>(b[i]);
}

phash_t *create(const table_def &d) {
    unsigned char id[16];
    guid_bytes(d.guid, id);
    phash_t *t = nullptr;
    if (!phash_create(id, d.capacity, d.key_size, d.data_size,
                      d.sid_key ? phash_sid_hash_fn : (d.key_size == 4 ? phash_int_hash_fn : phash_str_hash_fn),
                      d.sid_key ? phash_sid_keycmp_fn
                                : (d.key_size == 4 ? phash_int_keycmp_fn : phash_str_keycmp_fn),
                      d.name, d.flags, &t))
        return nullptr;
    return t;
}

phash_t *offset_table(int which) {
    ntp_library_guard g;
    if (!offsets_opened[which]) {
        offsets_opened[which] = true;
        offsets[which] = create(which == 0 ? kSidTpo : kTpoSid);
    }
    return offsets[which];
}

std::string sid_text(const unsigned char *sid) {
    char buf[200];
    return ntx_sid_to_str(sid, buf, sizeof buf) ? buf : "(invalid)";
}

void name_key(const char *name, unsigned char key[NTP_ACCOUNT_NAME_KEY]) {
    memset(key, 0, NTP_ACCOUNT_NAME_KEY);
    if (name) memcpy(key, name, strnlen(name, NTP_ACCOUNT_NAME_KEY - 1));
}

// Prints one identity table; sid_data: the data is a SID, else an identifier.
void dump_table(phash_t *t, const char *title, bool text_key, bool sid_data, bool blank) {
    printf("%s\n", title);
    int n = 0;
    if (t) {
        ntp_library_guard g;
        phash_cursor_t *cur = nullptr;
        unsigned char key[NTP_ACCOUNT_NAME_KEY], data[NT_SID_MAX];
        while (phash_next(t, &cur, key, sizeof key, data, sizeof data)) {
            key[sizeof key - 1] = '\0';
            std::string k = text_key ? std::string(reinterpret_cast<char *>(key)) : sid_text(key);
            if (sid_data) {
                printf("    %s -> %s\n", k.c_str(), sid_text(data).c_str());
            } else {
                int32_t id;
                memcpy(&id, data, 4);
                printf("    %s -> %d (0x%x)\n", k.c_str(), id, static_cast<unsigned>(id));
            }
            n++;
        }
    }
    if (n == 0) printf("    Empty\n");
    if (blank) printf("\n");
}

}  // namespace

void nt_init_caches() {
    ntp_library_guard g;
    if (identity_made) return;
    identity_made = true;
    for (int i = 0; i < NTP_CACHE_COUNT; i++) identity[i] = create(kIdentity[i]);
}

phash_t *ntp_cache(int which) {
    if (which < 0 || which >= NTP_CACHE_COUNT) return nullptr;
    nt_init_caches();
    ntp_library_guard g;
    return identity[which];
}

void nt_dump_caches() {
    nt_init_caches();
    dump_table(identity[NTP_CACHE_NAME_SID_PRIVATE], kIdentity[0].name, true, true, true);
    dump_table(identity[NTP_CACHE_NAME_SID_GLOBAL], kIdentity[1].name, true, true, true);
    dump_table(identity[NTP_CACHE_SID_UID], kIdentity[2].name, false, false, true);
    dump_table(identity[NTP_CACHE_GROUP_MAP], kIdentity[3].name, false, true, false);
    fflush(stdout);
}

int ntp_cache_name_lookup(int which, const char *name, unsigned char sid[NT_SID_MAX]) {
    phash_t *t = ntp_cache(which);
    if (!t || !name) return 0;
    unsigned char key[NTP_ACCOUNT_NAME_KEY];
    name_key(name, key);
    unsigned char data[NT_SID_MAX];
    uint32_t len = sizeof data;
    if (!phash_lookup(t, key, data, &len) || !nt_sid_valid(data)) return 0;
    memcpy(sid, data, NT_SID_MAX);
    return 1;
}

void ntp_cache_name_enter(int which, const char *name, const nt_sid_t *sid) {
    phash_t *t = ntp_cache(which);
    unsigned char key[NTP_ACCOUNT_NAME_KEY], data[NT_SID_MAX];
    if (!t || !name || !nt_sid_key(sid, data)) return;
    name_key(name, key);
    phash_enter(t, key, data, sizeof data);
}

phash_t *ntp_sid_tpo_table() { return offset_table(0); }
phash_t *ntp_tpo_sid_table() { return offset_table(1); }

void ntx_fill_offset_caches() {
    // The domain facts first: they take the library lock, which is never
    // taken while the area mutex is held.
    struct domain {
        std::string name;
        unsigned char sid[NT_SID_MAX];
        uint32_t prefix;
    };
    std::vector<domain> doms;
    auto add = [&](const nt_sid_t *sid, const char *name, uint32_t prefix) {
        domain d;
        if (!name || strlen(name) > 64 || !nt_sid_key(sid, d.sid)) return;
        d.name = name;
        d.prefix = prefix;
        doms.push_back(d);
    };
    char name[128];
    if (nt_get_primary_domain_name(name, sizeof name)) add(nt_get_primary_domain_sid(), name, NTX_PREFIX_PRIMARY);
    if (nt_get_account_domain_name(name, sizeof name)) add(nt_get_account_domain_sid(), name, NTX_PREFIX_ACCOUNT);
    if (const ntx_trusted_domains_t *t = ntx_get_trusted_domains())
        for (uint32_t i = 0; i < t->count; i++) add(t->domains[i].sid, t->domains[i].name, t->domains[i].prefix);
    phash_t *st = ntp_sid_tpo_table(), *ts = ntp_tpo_sid_table();
    if (!st || !ts || !phash_lock(st)) return;
    auto enter = [&](const unsigned char *sid, const std::string &n, uint32_t prefix, bool both) {
        ntx_domain_record_t r{};
        ntx_sid_record_t s{};
        memcpy(r.name, n.c_str(), n.size() + 1);
        r.prefix = prefix;
        phash_enter(st, sid, &r, sizeof r);
        if (!both) return;
        memcpy(s.name, n.c_str(), n.size() + 1);
        memcpy(s.sid, sid, NT_SID_MAX);
        phash_enter(ts, &prefix, &s, sizeof s);
    };
    unsigned char null_sid[NT_SID_MAX] = {1, 1};  // S-1-0-0
    enter(null_sid, "Invalid", NTX_PREFIX_EXCLUDED, true);
    for (const auto &d : doms) enter(d.sid, d.name, d.prefix, d.prefix != NTX_PREFIX_EXCLUDED);
    phash_unlock(st);
}

void ntx_dump_offset_caches() {
    for (int which = 0; which < 2; which++) {
        phash_t *t = offset_table(which);
        printf("%s\n", which == 0 ? kSidTpo.name : kTpoSid.name);
        int n = 0;
        if (t && phash_lock(t)) {
            phash_cursor_t *cur = nullptr;
            unsigned char key[NT_SID_MAX];
            ntx_sid_record_t data;
            while (phash_next(t, &cur, key, sizeof key, &data, sizeof data)) {
                data.name[sizeof data.name - 1] = '\0';
                if (which == 0) {
                    ntx_domain_record_t r;
                    memcpy(&r, &data, sizeof r);
                    printf("    %s -> %s: 0x%08x\n", sid_text(key).c_str(), r.name, r.prefix);
                } else {
                    uint32_t prefix;
                    memcpy(&prefix, key, 4);
                    printf("    0x%08x -> %s: %s\n", prefix, data.name, sid_text(data.sid).c_str());
                }
                n++;
            }
            phash_unlock(t);
        }
        if (n == 0) printf("    Empty\n");
        printf("\n");
    }
    fflush(stdout);
}

const nt_sid_t *ntx_offset_to_domain_sid(uint32_t shifted, ntx_sid_record_t *record) {
    static thread_local ntx_sid_record_t mine;
    uint32_t prefix = shifted >> ntx_get_large_rid_shift();
    memset(&mine, 0, sizeof mine);
    bool found = false;
    if (phash_t *ts = ntp_tpo_sid_table()) {
        for (int pass = 0; pass < 2 && !found; pass++) {
            uint32_t len = sizeof mine;
            if (phash_lookup(ts, &prefix, &mine, &len)) {
                found = true;
                break;
            }
            uint32_t sentinel = NTX_PREFIX_EXCLUDED;
            ntx_sid_record_t ignored;
            len = sizeof ignored;
            if (phash_lookup(ts, &sentinel, &ignored, &len)) break;
            if (pass == 0) ntx_fill_offset_caches();
        }
        mine.name[sizeof mine.name - 1] = '\0';
        if (found && !nt_sid_valid(mine.sid)) found = false;
    } else if (const ntx_trusted_domains_t *t = ntx_get_trusted_domains()) {
        for (uint32_t i = 0; i < t->count && !found; i++)
            if (t->domains[i].prefix == prefix && nt_sid_key(t->domains[i].sid, mine.sid)) {
                snprintf(mine.name, sizeof mine.name, "%s", t->domains[i].name);
                found = true;
            }
    }
    if (!found) return nullptr;
    if (record) *record = mine;
    return mine.sid;
}

void ntp_caches_reset() {
    ntp_library_guard g;
    for (auto &t : identity) {
        phash_close(t);
        t = nullptr;
    }
    identity_made = false;
    for (int i = 0; i < 2; i++) {
        phash_close(offsets[i]);
        offsets[i] = nullptr;
        offsets_opened[i] = false;
    }
}
