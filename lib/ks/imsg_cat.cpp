// Message catalogue reader: finding a library's catalogue, the checked
// decoder of the file format and the lookup by set and message number.
#include "lib/ks/imsg_cat.h"

#include "lib/ks/ks_env.h"
#include "lib/ks/ks_product.h"
#include "lib/ks/ntregy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr const char *kWho = "Message Catalog System";
// The eight characters carry no terminating NUL, so the header is compared with memcmp over
// exactly 8 bytes.
constexpr char kMagic[8] = {'*', 'n', 'a', 'z', 'g', 'u', 'l', '*'};
constexpr size_t kHeader = 32, kSetRec = 48, kMsgRec = 24;
constexpr size_t kElementMax = 1023;
constexpr const char *kResdll = "/bin/resdll/%N_%L.cat";

// Builds the value byte by byte, so the result depends on neither host byte order nor alignment.
// The cast before each shift keeps a top byte of 0x80 or more out of signed int. Bytes 30 00 00 00
// (hex) give 48.
uint32_t le32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const unsigned char *p) { return le32(p) | uint64_t(le32(p + 4)) << 32; }

// Where the bytes come from: a file (read at offsets) or memory.
struct source {
    int fd = -1;
    const unsigned char *mem = nullptr;
    uint64_t size = 0;

    // Delivers all len bytes or returns false. Testing off first and then comparing len with size
    // - off avoids the sum off + len, which could wrap for a huge offset taken from the file.
    bool read(uint64_t off, void *dst, uint64_t len) const {
        if (off > size || len > size - off) return false;
        if (mem) {
            memcpy(dst, mem + off, len);
            return true;
        }
        if (fd < 0) return false;
        char *p = static_cast<char *>(dst);
        while (len) {
            // pread may deliver fewer bytes than asked, so the loop continues from where it
            // stopped. An interrupted call is repeated; end of file before len bytes counts as
            // failure, for instance when the file shrank after its size was taken.
            ssize_t n = pread(fd, p, len, static_cast<off_t>(off));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n, off += static_cast<uint64_t>(n), len -= static_cast<uint64_t>(n);
        }
        return true;
    }
};

struct cat_msg {
    int32_t number;
    const char *text;
};

enum : int { SET_LOADED = 1, SET_PENDING = 0, SET_DAMAGED = -1 };

// The offsets and sizes are copied from the set record unchecked; load_set tests them before use.
// The text pointers in msgs point into block, so a loaded set may be moved but a copy would still
// refer to the original's storage.
struct cat_set {
    int32_t number;
    uint64_t msgs_off, text_off;
    uint32_t text_size, count;
    int state = SET_PENDING;
    std::vector<char> block;
    std::vector<cat_msg> msgs;
};

}  // namespace

// In lazy mode src must stay usable for as long as the catalogue exists, because imsg_cat_gets
// reads from it later.
struct imsg_cat_t {
    int mode;
    source src;
    std::vector<cat_set> sets;
};

namespace {

void say_corrupt() { fprintf(stderr, "%s: corrupt file.\n", kWho); }

// Reads a set's text block and message records.  A block, a record or a
// text outside what the file holds leaves the set damaged (absent).
void load_set(const source &src, cat_set &s) {
    // Set first, so each early return below leaves the set unusable. An allocation failure leaves
    // this state too, which is why imsg_cat_gets puts it back to pending.
    s.state = SET_DAMAGED;
    // Dividing the remaining room avoids overflow in count * 24 and bounds the reserve below. With
    // size 1000 and msgs_off 900, at most 100 / 24 = 4 records are accepted.
    if (s.msgs_off > src.size || s.count > (src.size - s.msgs_off) / kMsgRec) return;
    if (s.text_off > src.size || s.text_size > src.size - s.text_off) return;
    std::vector<char> block(size_t(s.text_size) + 1);
    if (!src.read(s.text_off, block.data(), s.text_size)) return;
    block[s.text_size] = '\0';
    std::vector<cat_msg> msgs;
    msgs.reserve(s.count);
    unsigned char rec[kMsgRec];
    for (uint32_t i = 0; i < s.count; i++) {
        if (!src.read(s.msgs_off + uint64_t(i) * kMsgRec, rec, kMsgRec)) return;
        // Skipped before its offset is looked at, so a bad offset in a deleted record does not
        // damage the set.
        if (le32(rec + 16)) continue;  // deleted
        uint32_t off = le32(rec + 8);  // low 32 bits of the offset
        // The range test must come first, or text_size - off would wrap. The search stops before
        // the NUL appended to the block, so each text has to bring its own terminator.
        if (off >= s.text_size || !memchr(block.data() + off, '\0', s.text_size - off)) return;
        msgs.push_back({static_cast<int32_t>(le32(rec)), block.data() + off});
    }
    s.block = std::move(block);  // the texts keep pointing into the same storage
    s.msgs = std::move(msgs);
    s.state = SET_LOADED;
}

// Index of number among entries sorted ascending, or -1.  The first probe is
// at number - 1; each miss narrows [low, high), and an entry below the
// number also caps high at the farthest place the number can be.
template <class T>
long find_sorted(const std::vector<T> &v, int32_t number) {
    int64_t low = 0, high = static_cast<int64_t>(v.size());
    // Numbers running from 1 without gaps are found at once, as number n sits at index n - 1.
    // Otherwise the search starts in the middle; an empty vector never enters the loop.
    int64_t probe = number >= 1 && number - 1 < high ? number - 1 : high / 2;
    while (low < high) {
        int32_t have = v[probe].number;
        if (have == number) return static_cast<long>(probe);
        if (have < number) {
            low = probe + 1;
            // Relies on strictly ascending numbers, where each step of index raises the number by
            // at least 1. If index 4 holds 5 and 7 is wanted, it can be no farther than index 6,
            // so high drops to 7. The 64-bit arithmetic keeps extreme numbers from overflowing.
            int64_t cap = probe + (int64_t(number) - have) + 1;
            if (cap < high) high = cap;
        } else {
            high = probe;
        }
        probe = low + (high - low) / 2;
    }
    return -1;
}

imsg_cat_t *decode(source src, const char *label, int mode) {
    imsg_cat_t *cat = new (std::nothrow) imsg_cat_t{mode, src, {}};
    if (!cat) return IMSG_CAT_NOMEM;
    // The exits below that give up go through here, closing the descriptor and freeing the partly
    // built catalogue. A null result means unusable contents, IMSG_CAT_NOMEM means memory ran out.
    auto fail = [&](imsg_cat_t *result) {
        if (cat->src.fd >= 0) close(cat->src.fd);
        delete cat;
        return result;
    };
    unsigned char h[kHeader];
    // A successful read also proves that size is at least 32, so size - kHeader further down
    // cannot wrap.
    if (!src.read(0, h, kHeader) || memcmp(h, kMagic, 8) != 0) {
        say_corrupt();
        return fail(nullptr);
    }
    int32_t version = static_cast<int32_t>(le32(h + 8));
    if (version != 1) {
        fprintf(stderr, "%s: %s is version %d, we need %d.\n", kWho, label, version, 1);
        return fail(nullptr);
    }
    int32_t nsets = static_cast<int32_t>(le32(h + 20));
    if (nsets <= 0) {
        fprintf(stderr, "%s: %s has %d sets!\n", kWho, label, nsets);
        return fail(nullptr);
    }
    // Each set record takes 48 bytes of its own: a larger count cannot be.
    if (uint64_t(nsets) > (src.size - kHeader) / kSetRec) {
        say_corrupt();
        return fail(nullptr);
    }
    try {
        cat->sets.reserve(static_cast<size_t>(nsets));
        uint64_t off = le64(h + 24);
        unsigned char r[kSetRec];
        // The count ends the walk, not the chain, so a chain that loops back on itself still stops
        // after nsets records. The next offset of the last record is never followed.
        for (int32_t i = 0; i < nsets; i++) {
            if (!src.read(off, r, kSetRec)) {
                say_corrupt();
                return fail(nullptr);
            }
            if (!le32(r + 40)) {
                cat_set s;
                s.number = static_cast<int32_t>(le32(r));
                s.msgs_off = le64(r + 16);
                s.text_off = le64(r + 24);
                s.text_size = le32(r + 32);
                s.count = le32(r + 36);
                if (mode == IMSG_CAT_LOAD_ALL) load_set(src, s);
                // Moving keeps the block's storage in place, so the text pointers of a set loaded
                // just above stay valid.
                cat->sets.push_back(std::move(s));
            }
            off = le64(r + 8);
        }
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "%s: no more memory.\n", kWho);
        return fail(IMSG_CAT_NOMEM);
    }
    // The texts are now held in memory. Setting fd to -1 keeps imsg_cat_close from closing the
    // descriptor a second time.
    if (mode == IMSG_CAT_LOAD_ALL && cat->src.fd >= 0) {
        close(cat->src.fd);
        cat->src.fd = -1;
    }
    return cat;
}

// ';' between the parts of the search list, as the list's rules say.
void join(std::string *list, const std::string &part) {
    // Adds a separator only where neither side has one: "a" and "b" give "a;b", and so do "a;" and
    // "b".
    if (!list->empty() && list->back() != ';' && !part.empty() && part[0] != ';') *list += ';';
    *list += part;
}

std::string env_text(const char *name) {
    char buf[1024];
    return ks_getenv(name, buf, sizeof buf, nullptr) ? buf : "";
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

void imsg_cat_language(char out[4]) {
    struct row {
        const char *prefix;  // language, or language_territory
        const char *code;
    };
    // The first match wins, so a row with a territory must stand before its bare language:
    // "en_GB.UTF-8" gives ENG, while "en_US.UTF-8" falls through to "en" and gives ENU.
    static const row rows[] = {
        {"en_GB", "ENG"}, {"en", "ENU"}, {"de", "DEU"},    {"fr", "FRA"},    {"it", "ITA"},
        {"es", "ESN"},    {"ja", "JPN"}, {"ko", "KOR"},    {"zh_TW", "CHT"}, {"zh_HK", "CHT"},
        {"zh", "CHS"},    {"pt_BR", "PTB"}, {"pt", "PTG"}, {"nl", "NLD"},    {"sv", "SVE"},
    };
    std::string lang = env_text("LANG");
    const char *code = "ENU";
    for (const row &r : rows) {
        size_t n = strlen(r.prefix);
        // The prefix must end at a locale delimiter or at the end of the text, so "english" does
        // not match "en".
        if (lang.compare(0, n, r.prefix) == 0 &&
            (lang.size() == n || lang[n] == '_' || lang[n] == '.' || lang[n] == '@')) {
            code = r.code;
            break;
        }
    }
    // Four bytes take the terminating NUL along with the three letters.
    memcpy(out, code, 4);
}

imsg_cat_t *imsg_cat_open_buffer(const void *data, size_t size, const char *label, int mode) {
    source src;
    src.mem = static_cast<const unsigned char *>(data);
    // Null data becomes an empty source, which decode reports as corrupt and answers with null.
    src.size = data ? size : 0;
    return decode(src, label ? label : "", mode);
}

imsg_cat_t *imsg_cat_open_file(const char *path, int mode) {
    // A lazy catalogue keeps this descriptor open, so close-on-exec stops programs started
    // meanwhile from inheriting it.
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return nullptr;
    }
    source src;
    src.fd = fd;
    // Anything but a regular file, such as a directory, counts as empty and so fails at the header
    // read.
    src.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    return decode(src, path, mode);
}

imsg_cat_t *imsg_cat_open(const char *name, int mode) {
    if (!name || !*name) return IMSG_CAT_NOMEM;
    if (strchr(name, '/')) return exists(name) ? imsg_cat_open_file(name, mode) : nullptr;
    char lang[4];
    imsg_cat_language(lang);
    std::string list = env_text("NLSPATH");
    char dir[1024];
    if (ntregy_get_param(NTREGY_ORVO_MSG_HOME, sizeof dir, dir, nullptr) == 0 && *dir) {
        dir[sizeof dir - 1] = '\0';
        join(&list, std::string(dir) + kResdll);
    }
    join(&list, std::string(ks_product_dir(dir, nullptr)) + kResdll);
    // The loop below needs a ';' after the last element: without one, find returns npos, and npos
    // + 1 wraps pos to 0, restarting the list forever.
    join(&list, ";");
    for (size_t pos = 0; pos < list.size();) {
        size_t end = list.find(';', pos);
        std::string element = list.substr(pos, end - pos);
        pos = end + 1;
        std::string path;
        // A single pass, so a '%' inside the inserted name is not expanded again, and other '%'
        // sequences are copied as they stand. With name "ks_lib" and LANG "de_DE", "%N_%L.cat"
        // becomes "ks_lib_DEU.cat".
        for (size_t i = 0; i < element.size(); i++) {
            if (element[i] == '%' && i + 1 < element.size() && element[i + 1] == 'N') {
                path += name, i++;
            } else if (element[i] == '%' && i + 1 < element.size() && element[i + 1] == 'L') {
                path += lang, i++;
            } else {
                path += element[i];
            }
        }
        if (path.empty() || path.size() > kElementMax) continue;
        // The first existing path settles the search, even if its file turns out to be unusable;
        // later elements are not tried.
        if (exists(path)) return imsg_cat_open_file(path.c_str(), mode);
    }
    return nullptr;
}

const char *imsg_cat_gets(imsg_cat_t *cat, int set, int message, const char *dflt) {
    if (!cat || cat == IMSG_CAT_NOMEM) return dflt;
    long si = find_sorted(cat->sets, set);
    if (si < 0) return dflt;
    cat_set &s = cat->sets[static_cast<size_t>(si)];
    // Only lazily opened sets can be pending here. A damaged set is not read again, so its lookups
    // keep returning dflt.
    if (s.state == SET_PENDING) {
        try {
            load_set(cat->src, s);
        } catch (const std::bad_alloc &) {
            s.state = SET_PENDING;  // tried again at the next lookup
            return dflt;
        }
    }
    if (s.state != SET_LOADED) return dflt;
    long mi = find_sorted(s.msgs, message);
    return mi < 0 ? dflt : s.msgs[static_cast<size_t>(mi)].text;
}

void imsg_cat_close(imsg_cat_t *cat) {
    if (!cat || cat == IMSG_CAT_NOMEM) return;
    if (cat->src.fd >= 0) close(cat->src.fd);
    delete cat;
}
