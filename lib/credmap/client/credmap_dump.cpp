// The dump of the seven caches on standard output, in the order of the
// cache table, one line per entry in the table's own order.  Texts read
// from the tables are bounded by their fields.
#include "lib/credmap/client/credmap_int.h"

#include "lib/ks/phash.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t H = CREDMAP_HOST_KEY, S = sizeof(credutl_sid_t), N = CREDMAP_NAME_FIELD;

std::string field(const unsigned char *p, size_t n) {
    const char *s = reinterpret_cast<const char *>(p);
    return std::string(s, strnlen(s, n));
}

std::string sid_text(const unsigned char *p) {
    credutl_sid_t s;
    std::memcpy(&s, p, S);
    char text[CREDUTL_SID_STR_MAX];
    return credutl_sid_to_str(&s, text);
}

int32_t word(const unsigned char *p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

const char *kind_text(int32_t kind) { return kind == CREDMAP_KIND_GROUP ? "GID" : "UID"; }

void line(int cache, const unsigned char *key, const unsigned char *data) {
    std::string host = field(key, H);
    switch (cache) {
    case CREDMAP_SAME_DOMAIN: {
        int64_t when;
        std::memcpy(&when, data + 8, 8);
        std::printf("    %s is %sNT and is %sin my domain (0x%08x)\n", host.c_str(),
                    data[0] & CREDMAP_HOST_NT ? "" : "NOT ",
                    data[0] & CREDMAP_HOST_MY_DOMAIN ? "" : "NOT ", unsigned(uint64_t(when)));
        break;
    }
    case CREDMAP_SID_LOC_RMT:
        std::printf("    %s -> %s:%s\n", sid_text(key + H).c_str(), host.c_str(),
                    sid_text(data).c_str());
        break;
    case CREDMAP_SID_RMT_LOC:
        std::printf("    %s:%s -> %s\n", host.c_str(), sid_text(key + H).c_str(),
                    sid_text(data).c_str());
        break;
    case CREDMAP_SID_POSIX: {
        int32_t id = word(data);
        std::printf("    %s -> %s:%s-%d (0x%x)\n", sid_text(key + H).c_str(), host.c_str(),
                    kind_text(data[4]), id, unsigned(id));
        break;
    }
    case CREDMAP_POSIX_SID: {
        int32_t id = word(key + H + 2);
        std::printf("    %s:%s-%d (0x%x) -> %s\n", host.c_str(), kind_text(word(key + H + 6)), id,
                    unsigned(id), sid_text(data).c_str());
        break;
    }
    case CREDMAP_SID_NAME:
        std::printf("    %s:%s -> %s\n", host.c_str(), sid_text(key + H).c_str(),
                    field(data, N).c_str());
        break;
    case CREDMAP_NAME_SID:
        std::printf("    %s:%s -> %s\n", kind_text(key[N]), field(key, N).c_str(),
                    sid_text(data).c_str());
        break;
    }
}

}  // namespace

int credmap_dump_cache() {
    std::printf("\n----------------------- Credmap Table Dump ------------------------------------\n");
    unsigned char key[N + 1], data[N];
    for (int cache = 0; cache < CREDMAP_CACHES; ++cache) {
        std::printf("%s\n", credmap_cache_label(cache));
        phash_t *t = credmap_cache_table(cache);
        phash_cursor_t *cursor = nullptr;
        bool any = false;
        std::memset(key, 0, sizeof key);
        std::memset(data, 0, sizeof data);
        while (t && phash_next(t, &cursor, key, sizeof key, data, sizeof data)) {
            any = true;
            line(cache, key, data);
        }
        if (!any) std::printf("    Empty\n");
        std::printf("\n");
    }
    return std::fflush(stdout);
}
