// The drive and path-prefix map over its shared-memory sub-area, and the
// registration of remote prefixes through the network providers.
#include "nt/lib/ntpfxmap.h"

#include "platform/network.h"
#include "platform/registry.h"
#include "lib/ks/imsg.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/kvthread.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/shmem.h"
#include "lib/ks/shwmnt.h"

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

const unsigned char ntpfxmap_subarea_id[16] = {0x60, 0xB6, 0x80, 0x88, 0x14, 0x02, 0xD2, 0x11,
                                               0x95, 0x91, 0x00, 0x60, 0x08, 0x33, 0x17, 0xA6};

namespace {

constexpr imsg_msg_def pfx_defs[] = {
    /*  0 */ {1, "Invalid UNC name - %s\n"},
    /*  1 */ {2, "Unrecognized NP resource name format - %s\n"},
    /*  2 */ {3, "All drive letters already in use\n"},
    /*  3 */ {4, "Could not connect [%s] to [%s] - error %d\n"},
    /*  4 */ {5, "Could not create prefix map mutex - %d\n"},
    /*  5 */ {6, "Timed out waiting for prefix map mutex\n"},
    /*  6 */ {7, "Could not create prefix map\n"},
    /*  7 */ {8, "Could not get address of prefix map\n"},
    /*  8 */ {9, "No more room in prefix map\n"},
    /*  9 */ {12, "Could not enumerate Network Providers - %d"},
    /* 10 */ {14, "Could not unmount drive %s - error - %d\n"},
    /* 11 */ {15, "Could not convert pathname - %s\n"},
    /* 12 */ {16, "Could not allocate a security descriptor\n"},
    /* 13 */ {17, "Error initializing security descriptor: %d\n"},
    /* 14 */ {18, "Error setting security ACL: %d\n"},
};
IMSG_DEFINE_TABLE(pfx_table, "ks_lib", "ks/ntpfxmap", 20, pfx_defs);
static_assert(pfx_table.count == 15);

enum : int {
    MSG_INVALID_UNC = 0, MSG_NO_LETTERS = 2, MSG_CONNECT = 3, MSG_MUTEX = 5, MSG_NO_MAP = 6,
    MSG_NO_ADDRESS = 7, MSG_NO_ROOM = 8, MSG_ENUM_NP = 9, MSG_UNMOUNT = 10,
};

constexpr const char *kSubsys = "ks/ntpfxmap";
constexpr const char *kProviderKey =
    "SYSTEM\\CurrentControlSet\\Services\\LanmanWorkstation\\networkprovider";
constexpr const char *kDynamicViews = "Korvel Dynamic Views";
constexpr size_t kMap = NTPFXMAP_SIZE;
constexpr size_t kHead = 12;         // length, references, flags, device
constexpr size_t kLengthExtra = 16;  // an entry's length over its registered prefix
constexpr size_t kEndMarker = 4;
constexpr size_t kNameMax = 255;

// Process state, under g_mutex (which also serialises the mount calls).
struct setup_t {
    bool done = false, disabled = false, writable = false;
    std::string host, windows_provider;
    shmem_subarea_t *sub = nullptr;
    unsigned char *map = nullptr;
};
setup_t g;
kvthread_mutex_t g_mutex = KVTHREAD_MUTEX_INITIALIZER;

struct locked {
    locked() { kvthread_mutex_lock(&g_mutex); }
    ~locked() { kvthread_mutex_unlock(&g_mutex); }
    locked(const locked &) = delete;
    locked &operator=(const locked &) = delete;
};

void trace(int level, const char *format, ...) {
    if (imsg_get_desired_verbosity() < level || !imsg_should_trace(kSubsys, level)) return;
    va_list ap;
    va_start(ap, format);
    imsg_print_sharedv(IMSG_TYPE_TRACE, kSubsys, format, -1, ap);
    va_end(ap);
}

std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string backslashes(std::string s) {
    for (char &c : s)
        if (c == '/') c = '\\';
    return s;
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

// Remote names as providers give them (server:/export/dir, \\server\share)
// in the form \\server\rest.
std::string normalise(const std::string &remote) { return host_net_canonical(remote); }

std::string with_final_backslash(std::string s) {
    if (s.empty() || s.back() != '\\') s += '\\';
    return s;
}

std::string device_text(char letter) { return letter ? std::string(1, letter) + ":" : ""; }

// ---- the sub-area ----

uint32_t rd32(size_t off) {
    const unsigned char *p = g.map + off;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void wr32(size_t off, uint32_t v) {
    for (int i = 0; i < 4; i++) g.map[off + i] = static_cast<unsigned char>(v >> (8 * i));
}

enum class at { end, entry, damaged };

// What lies at off.  A length too short for a header and a NUL, or one that
// leaves no room for the end marker, is damage: nothing after it can be read.
at look(size_t off, uint32_t *len) {
    if (off > kMap - kEndMarker) return at::damaged;
    uint32_t l = rd32(off);
    if (l == 0) return at::end;
    if (l < kHead + 1 || l > kMap - kEndMarker - off) return at::damaged;
    *len = l;
    return at::entry;
}

struct entry {
    size_t off;
    uint32_t len;
    unsigned char &flags() const { return g.map[off + 8]; }
    char letter() const { return static_cast<char>(g.map[off + 9]); }
    bool drive_letter() const { return letter() >= 'A' && letter() <= 'Z'; }
    bool readable() const { return memchr(g.map + off + kHead, 0, len - kHead) != nullptr; }
    const char *prefix() const { return reinterpret_cast<const char *>(g.map + off + kHead); }
    uint32_t refs() const { return rd32(off + 4); }
};

// Entry validation: the drive still reaches the prefix.
bool validate(const entry &e) {
    std::string dev = device_text(e.drive_letter() ? e.letter() : 0);
    std::string target, remote;
    bool ok = false;
    unsigned rc;
    if (!e.readable()) {
        // A prefix without its NUL is never valid.
    } else if (!e.drive_letter() || (rc = host_net_query_dos_device(e.letter(), &target)) != 0) {
        trace(3, "QueryDosDevice(%s) failed - %d\n", dev.c_str(), e.drive_letter() ? 2 : 87);
    } else if ((rc = host_net_get_connection(e.letter(), &remote)) != 0) {
        trace(3, "WNetGetConnection(%s) failed - %d\n", dev.c_str(), static_cast<int>(rc));
    } else {
        std::string have = with_final_backslash(normalise(remote));
        bool nocase = e.flags() & NTPFXMAP_NOCASE;
        ok = nocase ? lower(have) == lower(e.prefix()) : have == e.prefix();
        if (!ok) trace(3, "%s != %s\n", have.c_str(), e.prefix());
    }
    if (ok) {
        e.flags() &= static_cast<unsigned char>(~NTPFXMAP_STALE);
        return true;
    }
    trace(2, "invalid entry found [%s] [%s]\n", dev.c_str(), e.readable() ? e.prefix() : "");
    if (g.writable) e.flags() |= NTPFXMAP_STALE;
    return false;
}

void remove_entry(const entry &e) {
    memmove(g.map + e.off, g.map + e.off + e.len, kMap - e.off - e.len);
    memset(g.map + kMap - e.len, 0, e.len);
}

// Calls f(entry) for each entry up to the end or the first damage; f
// returns false to stop.  The offset of the end (or of the damage).
template <class F>
size_t walk(F f) {
    size_t off = 0;
    uint32_t len = 0;
    while (look(off, &len) == at::entry) {
        if (!f(entry{off, len})) break;
        off += len;
    }
    return off;
}

// Validates every entry not flagged stale; drops flagged and failing ones
// (and a damaged tail) at once.
void sweep() {
    size_t off = 0;
    for (;;) {
        uint32_t len = 0;
        at a = look(off, &len);
        if (a == at::end) return;
        if (a == at::damaged) {
            trace(2, "invalid entry found [%s] [%s]\n", "", "");
            if (g.writable) memset(g.map + off, 0, kMap - off);
            return;
        }
        entry e{off, len};
        if (!(e.flags() & NTPFXMAP_STALE) && validate(e)) {
            off += len;
        } else if (g.writable) {
            remove_entry(e);  // the next entry moved into its place
        } else {
            off += len;
        }
    }
}

// The longest registered prefix of pathname (normalised); the first among
// equal lengths.
bool best_match(const std::string &path, bool revalidate, entry *best) {
    size_t best_len = 0;
    bool found = false;
    walk([&](const entry &e) {
        if (!e.readable() || (e.flags() & NTPFXMAP_STALE)) return true;
        if (revalidate && !validate(e)) return true;
        std::string p = e.prefix();
        size_t n = path.size() + 1 == p.size() ? p.size() - 1 : p.size();
        std::string have = e.flags() & NTPFXMAP_NOCASE ? lower(path) : path;
        if (have.size() >= n && have.compare(0, n, p, 0, n) == 0 && (!found || p.size() > best_len)) {
            *best = e;
            best_len = p.size();
            found = true;
        }
        return true;
    });
    return found;
}

// Holds the area's mutex over the map.
struct map_lock {
    bool ok;
    map_lock() : ok(shmem_lock_mutex(g.sub) != 0) {
        if (!ok) imsg_print(IMSG_TYPE_ERROR, &pfx_table, MSG_MUTEX);
    }
    ~map_lock() {
        if (ok) shmem_unlock_mutex(g.sub);
    }
    map_lock(const map_lock &) = delete;
    map_lock &operator=(const map_lock &) = delete;
};

// ---- set-up and common tests ----

int set_up() {
    locked hold;
    if (g.done) return 0;
    trace(4, "Initializing the prefix map\n");
    uint32_t v = 0;
    g.disabled = ntregy_get_param(NTREGY_DISABLE_AUTOMOUNTING, sizeof v, &v, nullptr) == 0 && v == 1;
    if (g.disabled) {
        g.done = true;
        return 0;
    }
    g.host = lower(host_computer_name()).substr(0, kNameMax);
    g.windows_provider = "Microsoft Windows Network";
    char name[kNameMax + 1] = "";
    uint32_t size = kNameMax;
    if (ntregy_get_value(HOST_HKEY_LOCAL_MACHINE, kProviderKey, "Name", name, &size, nullptr) == 0 && name[0])
        g.windows_provider = std::string(name, strnlen(name, kNameMax));
    shmem_area_t *area = nullptr;
    if (!shmem_create_area(nullptr, 1, &area) ||
        !shmem_create_subarea(area, NTPFXMAP_SIZE, ntpfxmap_subarea_id, &g.sub)) {
        imsg_print(IMSG_TYPE_ERROR, &pfx_table, MSG_NO_MAP);
        return -1;
    }
    g.map = static_cast<unsigned char *>(shmem_get_subarea_addr(g.sub));
    if (!g.map || shmem_get_subarea_size(g.sub) < NTPFXMAP_SIZE) {
        imsg_print(IMSG_TYPE_ERROR, &pfx_table, MSG_NO_ADDRESS);
        shmem_free_subarea(g.sub);
        g.sub = nullptr;
        g.map = nullptr;
        return -1;
    }
    g.writable = !shmem_is_area_readonly(area);
    trace(4, "init: returning success\n");
    g.done = true;
    return 0;
}

// 1: go on; 0: done with result 0 (switched off); -1: failed.
int ready() {
    if (set_up() != 0) return -1;
    return g.disabled ? 0 : 1;
}

bool unc_ok(const std::string &path) {
    if (path.size() >= 2 && ((path[0] == '\\' && path[1] == '\\') || (path[0] == '/' && path[1] == '/')))
        return true;
    imsg_print(IMSG_TYPE_ERROR, &pfx_table, MSG_INVALID_UNC, path.c_str());
    return false;
}

// "\\server" of a remote pathname.
std::string server_part(const std::string &path) {
    size_t e = path.find_first_of("\\/", 2);
    return path.substr(0, e);
}

bool is_local(const std::string &path) { return lower(server_part(path).substr(2)) == g.host; }

// The prefix-match test of a share or export against a pathname.
bool prefix_matches(std::string cand, std::string path, bool nocase) {
    if (!cand.empty() && is_sep(cand.back())) return true;
    if (nocase) {
        cand = lower(cand);
        path = lower(path);
    }
    if (path.size() > cand.size() && !is_sep(path[cand.size()])) return false;
    return path.compare(0, cand.size(), cand) == 0;
}

// Enters prefix (or references it again).  letter: the drive, or 0.
int enter(const std::string &registered, char letter, bool by_map, bool nocase) {
    map_lock lock;
    if (!lock.ok) return -1;
    std::string pfx = with_final_backslash(registered);
    sweep();
    entry same{};
    bool found = false;
    size_t end = walk([&](const entry &e) {  // the end marker's offset unless found
        if (e.readable() && pfx == e.prefix()) {
            same = e;
            found = true;
            return false;
        }
        return true;
    });
    if (found) {
        wr32(same.off + 4, same.refs() + 1);
        return 0;
    }
    if (end + kLengthExtra + registered.size() + kEndMarker > kMap) {
        imsg_print(IMSG_TYPE_ERROR, &pfx_table, MSG_NO_ROOM);
        return -1;
    }
    uint32_t len = static_cast<uint32_t>(kLengthExtra + registered.size());
    memset(g.map + end, 0, len + kEndMarker);
    wr32(end, len);
    wr32(end + 4, 1);
    g.map[end + 8] = static_cast<unsigned char>((nocase ? NTPFXMAP_NOCASE : 0) | (by_map ? 0 : NTPFXMAP_PRECONNECTED));
    if (letter) {
        g.map[end + 9] = static_cast<unsigned char>(letter);
        g.map[end + 10] = ':';
    }
    memcpy(g.map + end + kHead, pfx.c_str(), pfx.size() + 1);
    return 0;
}

// A drive already reaching the export: connected before, or an entry of the
// map.  The letter, or 0.
char find_drive(const std::string &exp) {
    trace(3, "find_drive: looking for [%s]\n", exp.c_str());
    for (char l = 'Z'; l >= 'A'; l--) {
        std::string remote;
        if (host_net_get_connection(l, &remote) != 0) continue;
        std::string have = normalise(remote);
        std::string dev = device_text(l);
        trace(4, "find_drive: drive [%s] [%s]\n", dev.c_str(), have.c_str());
        if (have == exp) {
            trace(3, "found drive: drive [%s] [%s]\n", dev.c_str(), have.c_str());
            return l;
        }
    }
    map_lock lock;
    if (!lock.ok) return 0;
    sweep();
    std::string want = with_final_backslash(exp);
    char found = 0;
    walk([&](const entry &e) {
        if (e.readable() && e.drive_letter() && want == e.prefix()) {
            trace(3, "found entry: drive [%s] [%s]\n", device_text(e.letter()).c_str(), e.prefix());
            found = e.letter();
            return false;
        }
        return true;
    });
    return found;
}

// Connects the highest free drive to the remote name.  The letter, or 0.
char mount_drive(const std::string &remote) {
    trace(3, "mount_drive: connecting to [%s]\n", remote.c_str());
    uint32_t used = host_net_logical_drives();
    for (char l = 'Z'; l >= 'A'; l--) {
        if (used & (1u << (l - 'A'))) continue;
        unsigned rc = host_net_add_connection(l, remote);
        std::string dev = device_text(l);
        if (rc == 0) {
            trace(3, "mount_drive: connected to drive %s\n", dev.c_str());
            return l;
        }
        if (rc != 1202)
            imsg_print(IMSG_TYPE_ERROR, &pfx_table, MSG_CONNECT, dev.c_str(), remote.c_str(), static_cast<int>(rc));
    }
    imsg_print(IMSG_TYPE_ERROR, &pfx_table, MSG_NO_LETTERS);
    return 0;
}

// Registration through one provider: 0, or -1.
int try_provider(const std::string &path, const std::string &provider, const std::string &server) {
    if (provider == kDynamicViews) return -1;
    bool windows = provider == g.windows_provider;
    trace(2, "querying NP [%s]\n", provider.c_str());
    std::vector<std::string> resources;
    unsigned rc = host_net_enum_resources(provider, server.substr(2), &resources);
    if (rc != 0) {
        trace(3, "OpenEnum failed - %d\n", static_cast<int>(rc));
        return -1;
    }
    if (resources.empty()) {
        trace(3, "Enum no more entries\n");
        trace(2, "Found no match\n");
        return -1;
    }
    trace(3, "Enum has more entries buffer\n");
    if (windows) {
        for (const std::string &share : resources) {
            std::string s = backslashes(share);
            trace(4, "Found share [%s]\n", s.c_str());
            if (!prefix_matches(s, path, true)) continue;
            trace(2, "Found match [%s]\n", s.c_str());
            return enter(lower(s), 0, false, true);
        }
        trace(2, "Found no match\n");
        return -1;
    }
    trace(3, "Making showmount RPC to %s\n", server.substr(2).c_str());
    std::string best;
    {
        locked hold;
        ks_clnt_t *clnt = nullptr;
        shwmnt_exports_t list = shwmnt_get_export_list(server.substr(2).c_str(), &clnt);
        for (shwmnt_export_t *e = list; e; e = e->next) {
            std::string exp = server + backslashes(e->dir);
            trace(4, "Found export [%s]\n", exp.c_str());
            if (prefix_matches(exp, path, false) && exp.size() > best.size()) best = exp;
        }
        shwmnt_free_export_list(&clnt, list);
    }
    if (best.empty()) {
        trace(2, "Found no match\n");
        return -1;
    }
    trace(2, "Found match [%s]\n", best.c_str());
    char letter = find_drive(best);
    bool by_map = false;
    if (!letter) {
        letter = mount_drive(best);
        if (!letter) return -1;
        by_map = true;
    }
    return enter(best, letter, by_map, false);
}

}  // namespace

const imsg_msg_table_t *_ntpfxmap_ks_msg_table_adr() { return &pfx_table; }

int ntpfxmap_register(const char *pathname) {
    trace(2, "registering [%s]\n", pathname ? pathname : "");
    if (!pathname || pathname[0] == '%') return 0;
    int r = ready();
    if (r <= 0) return r;
    if (!g.writable) return -1;
    std::string path = pathname;
    if (!unc_ok(path)) return -1;
    path = backslashes(path);
    if (is_local(path)) {
        trace(2, "skipping register of local name\n");
        return 0;
    }
    std::string server = server_part(path);
    int result = -1;
    for (const std::string &provider : host_net_providers())
        if (try_provider(path, provider, server) == 0) {
            result = 0;
            break;
        }
    trace(2, "register returning with [%d]\n", result);
    return result;
}

int ntpfxmap_unregister(const char *pathname) {
    if (!pathname || pathname[0] == '%') return 0;
    int r = ready();
    if (r <= 0) return r;
    if (!g.writable) return -1;
    map_lock lock;
    if (!lock.ok) return -1;
    std::string path = pathname;
    entry e{};
    bool found = false;
    if (path.size() >= 2 && path[1] == ':') {
        char want = path[0] >= 'a' && path[0] <= 'z' ? static_cast<char>(path[0] - 'a' + 'A') : path[0];
        sweep();
        walk([&](const entry &x) {
            if (x.drive_letter() && x.letter() == want) {
                e = x;
                found = true;
                return false;
            }
            return true;
        });
    } else {
        found = best_match(backslashes(path), true, &e);
    }
    if (!found) {
        trace(2, "unregister: didn't find prefix for [%s]\n", pathname);
        return 0;
    }
    trace(2, "unregistering prefix [%s]\n", e.prefix());
    if (e.refs() > 1) {
        wr32(e.off + 4, e.refs() - 1);
        return 0;
    }
    if (e.drive_letter() && !(e.flags() & NTPFXMAP_PRECONNECTED)) {
        std::string dev = device_text(e.letter());
        trace(2, "unmounting drive %s\n", dev.c_str());
        unsigned rc = host_net_cancel_connection(e.letter());
        if (rc != 0) imsg_print(IMSG_TYPE_WARNING, &pfx_table, MSG_UNMOUNT, dev.c_str(), static_cast<int>(rc));
    }
    remove_entry(e);
    return 0;
}

int ntpfxmap_convert(char *pathname, size_t size) {
    trace(2, "converting [%s]\n", pathname ? pathname : "");
    if (!pathname) return 0;
    if (pathname[0] == '%') {
        if (strnlen(pathname, 1024) > 1023) return -1;
        char expanded[1024];
        size_t need = ks_expand_env_strings(pathname, expanded, sizeof expanded);
        if (need > sizeof expanded || need > size) return -1;
        memcpy(pathname, expanded, need);
        return 0;
    }
    int r = ready();
    if (r <= 0) return r;
    std::string path = pathname;
    if (!unc_ok(path)) return -1;
    path = backslashes(path);
    if (is_local(path)) {
        trace(2, "skipping convert of local name\n");
        return 0;
    }
    map_lock lock;
    if (!lock.ok) return -1;
    entry e{};
    if (!best_match(path, false, &e)) {
        trace(2, "convert: no entry found\n");
        return 0;
    }
    std::string dev = device_text(e.drive_letter() ? e.letter() : 0);
    trace(2, "convert: found match. prefix [%s], mapping [%s]\n", e.prefix(), dev.c_str());
    std::string dir;
    if (!e.drive_letter() || host_net_query_dos_device(e.letter(), &dir) != 0) return 0;
    // The drive's directory, then the rest from the prefix's final backslash.
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    size_t from = strlen(e.prefix()) - 1;
    std::string rest = from < path.size() ? path.substr(from) : "";
    for (char &c : rest)
        if (c == '\\') c = '/';
    std::string out = (dir == "/" ? "" : dir) + (rest.empty() ? "/" : rest);
    if (out.size() + 1 > size) return -1;
    memcpy(pathname, out.c_str(), out.size() + 1);
    return 0;
}

int ntpfxmap_flush() {
    int r = ready();
    if (r <= 0) return r;
    if (!g.writable) return -1;
    map_lock lock;
    if (!lock.ok) return -1;
    memset(g.map, 0, kMap);
    return 0;
}

void ntpfxmap_get_drive_maps(uint32_t *by_map, uint32_t *before) {
    *by_map = *before = 0;
    if (ready() <= 0) return;
    map_lock lock;
    if (!lock.ok) return;
    sweep();
    walk([&](const entry &e) {
        if (e.drive_letter() && !(e.flags() & NTPFXMAP_STALE))
            ((e.flags() & NTPFXMAP_PRECONNECTED) ? *before : *by_map) |= 1u << (e.letter() - 'A');
        return true;
    });
}

int ntpfxmap_validate_all() {
    int r = ready();
    if (r <= 0) return r;
    map_lock lock;
    if (!lock.ok) return -1;
    int stale = 0;
    uint32_t len = 0;
    size_t end = walk([&](const entry &e) {
        if (!validate(e)) stale++;
        return true;
    });
    if (look(end, &len) == at::damaged) stale++;
    return stale;
}

void ntpfxmap_forget_setup() {
    locked hold;
    if (g.sub) shmem_free_subarea(g.sub);
    g = setup_t{};
}
