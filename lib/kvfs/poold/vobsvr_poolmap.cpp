// poold's pool maps: loading from the VOB tag entry and translation.
#include "lib/kvfs/poold/vobsvr_poolmap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/accounts.h"
#include "platform/poolmap.h"
#include "lib/hubd/client/rgy.h"
#include "lib/ks/fileutl_name.h"
#include "lib/ks/imsg.h"
#include "lib/ks/server_id_nt.h"
#include "lib/ks/stg.h"
#include "lib/kvfs/poold/vobsvr.h"
#include "lib/kvfs/poold/vobsvr_files.h"
#include "nt/lib/nt_groups.h"
#include "nt/lib/nt_sid.h"
#include "nt/lib/ntpfxmap.h"

namespace {

constexpr int M_NO_MOUNT_OPTIONS = 42;
constexpr size_t kPathSize = 1024;

struct maps {
    stg_area_t *area = nullptr;
    int count = 0;
    char **names = nullptr;
    char **pnames = nullptr;
    std::vector<int> roots;  // the held mapped roots (-1: not held)
};
maps g_maps;

const imsg_msg_table_t *msgs() { return _vobsvr_svr_msg_table_adr(); }
const imsg_msg_table_t *tbs() { return _tbs_cmsg_tbs_msg_table_adr(); }

void failed(const char *op, tbs_status_t st) {
    imsg_print(IMSG_TYPE_ERROR, tbs(), 46, op, tbs_strerror(st));
}

void drop() {
    if (g_maps.area) stg_delete_area(&g_maps.area);
    for (int fd : g_maps.roots)
        if (fd >= 0) close(fd);
    g_maps = maps{};
}

// A native path's separator.
bool is_sep(char c) { return c == '/'; }

// The components of a native path.
std::vector<std::string> parts_of(const std::string &p) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : p + "/") {
        if (!is_sep(c)) {
            cur += c;
        } else if (!cur.empty()) {
            out.push_back(cur);
            cur.clear();
        }
    }
    return out;
}

// The Linux group of the server process group (the product's
// administrators), -1 when it has none.
long product_gid() {
    char text[256];
    const nt_sid_t *pg = nt_get_enum_sid(1);
    const host_account_t *a = pg && ntx_sid_to_str(pg, text, sizeof text) ? host_account_by_sid(text) : nullptr;
    return a ? a->gid : -1;
}

// Why a directory on the way to a mapped root may not be trusted: null
// when root or the VOB owner owns it and no one else may write it.  Group
// write passes for root's group and the server process group, whose
// members administer the servers (the storage layout gives that group
// full access to what it owns); a sticky directory of root's above the
// root, like /tmp, lets no one else move what it holds.
const char *untrusted(const struct stat &st, uid_t owner, bool last) {
    if (!S_ISDIR(st.st_mode)) return "not a directory";
    if (st.st_uid != 0 && st.st_uid != owner) return "owned by another user";
    const bool group_ok = !(st.st_mode & 020) || st.st_gid == 0 || long(st.st_gid) == product_gid();
    if (group_ok && !(st.st_mode & 002)) return nullptr;
    if (group_ok && !last && st.st_uid == 0 && (st.st_mode & S_ISVTX)) return nullptr;
    return "writable by group or others";
}

// Opens a mapped root below "/" (or base for a relative one), one
// directory at a time without following a link except one that root or the
// VOB owner owns, each checked: the descriptor, or -1 with *why and *err
// (an errno value; EACCES for a check that fails).
int open_checked(const std::string &path, int base, uid_t owner, std::string *why, int *err) {
    std::vector<int> stack;
    auto give_up = [&](const std::string &w, int e = EACCES) {
        for (int fd : stack) close(fd);
        *why = w;
        *err = e;
        return -1;
    };
    auto failed = [&] {
        const int e = errno;
        return give_up(std::strerror(e), e);
    };
    auto from_slash = [&] {
        const int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && fstat(fd, &st) == 0 && untrusted(st, owner, false)) {
            close(fd);
            errno = EACCES;
            return -1;
        }
        return fd;
    };
    const bool absolute = !path.empty() && is_sep(path[0]);
    int start = absolute || base < 0 ? from_slash() : openat(base, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (start < 0) return failed();
    stack.push_back(start);
    std::vector<std::string> todo = parts_of(path);
    std::reverse(todo.begin(), todo.end());
    int links = 0;
    while (!todo.empty()) {
        const std::string c = todo.back();
        todo.pop_back();
        if (c == ".") continue;
        if (c == "..") {
            if (stack.size() > 1) {
                close(stack.back());
                stack.pop_back();
            }
            continue;
        }
        const int cur = stack.back();
        struct stat st {};
        if (fstatat(cur, c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failed();
        if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != 0 && st.st_uid != owner) return give_up("a link of another user on the way");
            char target[4096];
            const ssize_t n = readlinkat(cur, c.c_str(), target, sizeof target - 1);
            if (n <= 0) return failed();
            if (++links > 40) return give_up(std::strerror(ELOOP), ELOOP);
            const std::string t(target, size_t(n));
            if (is_sep(t[0])) {
                // A link to an absolute path starts again at "/".
                for (int fd : stack) close(fd);
                stack.clear();
                const int top = from_slash();
                if (top < 0) return failed();
                stack.push_back(top);
            }
            std::vector<std::string> more = parts_of(t);
            todo.insert(todo.end(), more.rbegin(), more.rend());
            continue;
        }
        const int next = openat(cur, c.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return failed();
        stack.push_back(next);
        if (fstat(next, &st) != 0) return failed();
        if (const char *w = untrusted(st, owner, todo.empty())) return give_up(w);
    }
    if (stack.size() == 1) return give_up("not a directory below \"/\"");
    const int root = stack.back();
    stack.pop_back();
    for (int fd : stack) close(fd);
    return root;
}

// The held root of map i: 0 with *fd, or the status of a root absent
// (1052) or refused (1063) now, after its message.
tbs_status_t root_of(int i, int *fd) {
    if (g_maps.roots[size_t(i)] < 0) {
        const vobsvr_files_config_t &c = vobsvr_files_config();
        std::string why;
        int e = 0;
        const int got = open_checked(g_maps.pnames[i], c.root, c.owner_uid, &why, &e);
        if (got < 0) {
            imsg_print(IMSG_TYPE_ERROR, "Unable to serve the pool root \"%s\": %s.\n", -1,
                       g_maps.pnames[i], why.c_str());
            return e == ENOENT || e == ENOTDIR ? 1052 : 1063;
        }
        g_maps.roots[size_t(i)] = got;
    }
    *fd = g_maps.roots[size_t(i)];
    return 0;
}

size_t name_length(const char *name) {
    size_t n = std::strlen(name);
    while (n > 0 && (name[n - 1] == '/' || name[n - 1] == '\\')) --n;
    return n;
}

}  // namespace

tbs_status_t vobsvr_poolmaps_set(const char *options) {
    drop();
    if (!options || !*options) return 0;
    int n = 0;
    char **names = nullptr, **pnames = nullptr;
    if (int st = poolmap_crack_mntopts(options, &n, &names, &pnames)) {
        poolmap_free(names);
        return st;
    }
    if (n == 0) return 0;
    g_maps.area = stg_create_area(kPathSize);
    if (!g_maps.area) {
        poolmap_free(names);
        return 1062;
    }
    g_maps.names = static_cast<char **>(stg_alloc(g_maps.area, sizeof(char *) * n));
    g_maps.pnames = static_cast<char **>(stg_alloc(g_maps.area, sizeof(char *) * n));
    for (int i = 0; i < n; ++i) {
        g_maps.names[i] = stg_area_strdup(g_maps.area, names[i]);
        // A buffer of the full size: the drive-prefix map may lengthen it.
        g_maps.pnames[i] = static_cast<char *>(stg_alloc(g_maps.area, kPathSize));
        std::strncpy(g_maps.pnames[i], pnames[i], kPathSize - 1);
        g_maps.pnames[i][kPathSize - 1] = '\0';
        ntpfxmap_convert(g_maps.pnames[i], kPathSize);
        if (fileutl_is_unc_pn(g_maps.pnames[i])) server_enable_network_write(1);
    }
    g_maps.count = n;
    g_maps.roots.assign(size_t(n), -1);
    poolmap_free(names);
    return 0;
}

void vobsvr_poolmaps_open() {
    for (int i = 0; i < g_maps.count; ++i) {
        if (g_maps.roots[size_t(i)] >= 0 || fileutl_is_unc_pn(g_maps.pnames[i])) continue;
        int fd = -1;
        root_of(i, &fd);
    }
}

int vobsvr_poolmaps_count() { return g_maps.count; }

tbs_status_t vobsvr_poolmaps_load(const tbs_uuid_t &replica) {
    drop();
    const char *region = nullptr;
    if (tbs_status_t st = rgy_get_default_region(&region)) return st;
    rgy_cursor_t *cursor = nullptr;
    rgy_entry_t *entry = nullptr;
    int found = 0;
    tbs_status_t st = rgy_findbyuuid_entry(RGY_DB_VOB_TAG, nullptr, region, RGY_ITEM_VOB_REPLICA,
                                           &replica, &cursor, 1, &entry, &found);
    if (st != 0 && st != TBS_ST_NOT_FOUND) {
        failed("rgy_findbyuuid_entry", st);
        if (cursor) rgy_close_cursor(&cursor);
        return 1001;
    }
    char options[kPathSize] = "";
    tbs_status_t got = TBS_ST_NOT_FOUND;
    if (st != 0 || found == 0 || !entry) {
        imsg_print(IMSG_TYPE_WARNING, msgs(), M_NO_MOUNT_OPTIONS, tbs_strerror(TBS_ST_NOT_FOUND));
    } else {
        got = rgy_getstring_from_entry(entry, RGY_ITEM_MOUNT_OPTIONS, sizeof options, options);
        if (got) imsg_print(IMSG_TYPE_WARNING, msgs(), M_NO_MOUNT_OPTIONS, tbs_strerror(got));
        if (tbs_status_t d = rgy_delete_entry(&entry)) failed("rgy_delete_entry", d);
    }
    if (cursor)
        if (tbs_status_t c = rgy_close_cursor(&cursor)) failed("rgy_close_cursor", c);
    if (got == TBS_ST_NOT_FOUND) return 0;
    if (got) return got;
    if (tbs_status_t set = vobsvr_poolmaps_set(options)) return set;
    vobsvr_poolmaps_open();
    return 0;
}

namespace {

// The translation and the index of the map it took.
tbs_status_t translate(const char *pname, std::string *root, std::string *rest, int *index) {
    root->clear();
    rest->clear();
    if (g_maps.count == 0) return TBS_ST_NOT_FOUND;
    char buf[kPathSize];
    int st = poolmap_translate_pathname(g_maps.count, g_maps.names, g_maps.pnames, pname,
                                        sizeof buf, buf);
    if (st == TBS_ST_NOT_FOUND) return st;
    if (st) {
        failed("poolmap_translate_pathname", st);
        return st;
    }
    // The map the translation took: the first of the longest names.
    int best = -1;
    size_t best_len = 0;
    char one[kPathSize];
    for (int i = 0; i < g_maps.count; ++i) {
        const size_t n = name_length(g_maps.names[i]);
        if (n > best_len && poolmap_translate_pathname(1, g_maps.names + i, g_maps.pnames + i,
                                                       pname, sizeof one, one) == 0) {
            best = i;
            best_len = n;
        }
    }
    const size_t root_len = best < 0 ? 0 : std::strlen(g_maps.pnames[best]);
    if (best < 0 || std::strncmp(buf, g_maps.pnames[best], root_len) != 0) {
        failed("poolmap_translate_pathname", 1001);
        return 1001;
    }
    *root = g_maps.pnames[best];
    *rest = buf + root_len;
    *index = best;
    return 0;
}

}  // namespace

tbs_status_t vobsvr_poolmaps_translate(const char *pname, std::string *root, std::string *rest) {
    int index = -1;
    return translate(pname, root, rest, &index);
}

tbs_status_t vobsvr_poolmaps_resolve(const char *pname, std::string *root, std::string *rest,
                                     int *fd) {
    *fd = -1;
    int index = -1;
    if (tbs_status_t st = translate(pname, root, rest, &index)) return st;
    return root_of(index, fd);
}
