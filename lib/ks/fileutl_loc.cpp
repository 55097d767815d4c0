// Pathname locations and host names: where a pathname lives (its host and
// the local pathname there), remote names of local pathnames through the
// share table, views of the product file system, equality of host names
// and of hosts, this machine and its alternate names.
//
// Remote names are //host/share/rest; this host has no drive letters.  A
// local pathname is written through the first share whose directory holds
// it, else through the administrative share "$", which stands for "/".
#include "lib/ks/fileutl.h"

#include "platform/registry.h"
#include "include/ks_errno.h"
#include "lib/hubd/client/hubd.h"
#include "lib/ks/imsg.h"
#include "lib/ks/kvthread.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/ks_product.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/pfm.h"
#include "lib/ks/strutl.h"
#include "lib/ks/sysutl.h"
#include "nt/lib/nt_priv.h"
#include "nt/lib/ntpfxmap.h"

#include <netdb.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Cleared the first time the alternate names file cannot be opened.
std::atomic<bool> g_alt_file{true};

bool addresses_meet(const addrinfo *a, const addrinfo *b) {
    // The two heads are compared without looking at their families, and are dereferenced before
    // the loops test for null, so both lists must have an entry. The loops then try every pair of
    // one family: one shared address is enough for hosts with several.
    if (sysutl_sockaddr_host_equal(a->ai_addr, b->ai_addr)) return true;
    for (const addrinfo *x = a; x; x = x->ai_next)
        for (const addrinfo *y = b; y; y = y->ai_next)
            if (x->ai_family == y->ai_family && sysutl_sockaddr_host_equal(x->ai_addr, y->ai_addr))
                return true;
    return false;
}

}  // namespace

int fileutl_hostnames_equal(const char *a, const char *b) {
    if (!a || !b) return 0;
    return std::strcmp(a, b) == 0 || ks::strcasecmp(a, b) == 0;
}

int fileutl_hosts_equal(const char *a, const char *b) {
    if (!a || !b) return 0;
    // Equal names are settled before any lookup, so a name that does not resolve still equals
    // itself.
    if (ks::strcasecmp(a, b) == 0) return 1;
    // Both start null because a failed first lookup skips the second; the cleanup below frees only
    // the lists that were filled.
    addrinfo *ra = nullptr, *rb = nullptr;
    int equal = 0;
    if (sysutl_host_addr(a, nullptr, 0, &ra) == 0 && sysutl_host_addr(b, nullptr, 0, &rb) == 0)
        equal = addresses_meet(ra, rb);
    if (ra) freeaddrinfo(ra);
    if (rb) freeaddrinfo(rb);
    return equal;
}

FILE *fileutl_set_alt_hostname() {
    char path[FILEUTL_MAXPATHLEN];
    ks_host_config_dir(path, "alternate_hostnames");
    return std::fopen(path, "r");
}

char *fileutl_get_alt_hostname(FILE *stream, char *buf, size_t size) {
    if (!stream || !buf || size < 2) return nullptr;
    // A call reads at most 1022 characters, so a longer line comes back in pieces over several
    // calls. A blank line gives an empty string, not null; null is left to mean the end or a read
    // error.
    if (!std::fgets(buf, int(size < 1023 ? size : 1023), stream)) return nullptr;
    size_t n = std::strlen(buf);
    // The newline has to go first, since the carriage return is only looked for at the new end:
    // "ks1\r\n" becomes "ks1".
    if (n && buf[n - 1] == '\n') buf[--n] = 0;
    if (n && buf[n - 1] == '\r') buf[--n] = 0;
    return buf;
}

void fileutl_end_alt_hostname(FILE *stream) {
    if (stream) std::fclose(stream);
}

int fileutl_is_localhost(const char *name) {
    if (!name) return 0;
    // The machine's own name is tried before the file is opened. Both this test and the ones on
    // the file's lines may resolve names, so a call can cost several lookups.
    if (fileutl_hosts_equal(name, sysutl_myhostname())) return 1;
    if (!g_alt_file.load()) return 0;
    FILE *f = fileutl_set_alt_hostname();
    if (!f) {
        // Any failed open ends the use of alternate names for the rest of the process. While the
        // file does open, it is read again on each call that gets this far, so edits to it take
        // effect.
        g_alt_file = false;
        return 0;
    }
    char line[1024];
    int local = 0;
    while (!local && fileutl_get_alt_hostname(f, line, sizeof line))
        local = fileutl_hosts_equal(name, line);
    fileutl_end_alt_hostname(f);
    return local;
}

// ---- pathname locations ----

namespace {

constexpr const char *kSource = "lib/ks/fileutl_loc.cpp";
constexpr const char *kShares = "\\System\\CurrentControlSet\\Services\\LanmanServer\\Shares";
constexpr size_t SHARE_PATH = 260, VIEW_NAME = 50, SERVER_MAX = 255, TABLE_BUF = 1024;
constexpr int MSG_OLD_BROKER = 30;  // ks table: the broker must be updated
constexpr int ST_INCOMPAT = 1007, OVERFLOW = 111;

#define FILEUTL_IS_ABSPN(p) fileutl_is_abspn(p)

// The view network names, read once.
kvthread_mutex_t g_name_mutex = KVTHREAD_MUTEX_NORAISE_INITIALIZER;
bool g_view_names_read;
char g_view_netname[VIEW_NAME], g_rview_netname[VIEW_NAME];

void read_view_name(int id, char *out) {
    // A parameter that cannot be read and one that is empty both fall back to the default. Names
    // are cut to 49 characters by the NUL forced into the last byte.
    if (ntregy_get_nimfs_param(id, out, VIEW_NAME, nullptr) != 0 || !out[0])
        ntregy_get_default_param(id, out, VIEW_NAME);
    out[VIEW_NAME - 1] = 0;
}

void view_names(const char **view, const char **rview) {
    kvthread_mutex_lock(&g_name_mutex);
    // The flag is tested and set under the mutex, and only after both names are in place. The
    // buffers are not written again after that, which is why callers may go on using the returned
    // pointers once the mutex is released.
    if (!g_view_names_read) {
        read_view_name(NTREGY_NIMFS_VIEW_NETNAME, g_view_netname);
        read_view_name(NTREGY_NIMFS_RVIEW_NETNAME, g_rview_netname);
        g_view_names_read = true;
    }
    kvthread_mutex_unlock(&g_name_mutex);
    *view = g_view_netname;
    *rview = g_rview_netname;
}

// The parts of //server/share/rest (rest without its leading separator).
struct unc_parts {
    std::string server, share, rest;
    // Tells "//ks1" from "//ks1/", which both leave share and rest empty.
    bool sep_after_server = false;
};

bool starts_unc(const char *p) { return p && fileutl_is_sep(p[0]) && fileutl_is_sep(p[1]); }

// "//ks1/data/a/b" gives server "ks1", share "data" and rest "a/b". Success only means that two
// separators lead the name: "//" alone passes with an empty server, so callers check the parts
// they need. Parts that are not found are left as they were, so u should be fresh.
bool split_unc(const char *p, unc_parts *u) {
    if (!starts_unc(p)) return false;
    const char *s = p + 2, *e = s;
    while (*e && !fileutl_is_sep(*e)) ++e;
    u->server.assign(s, e);
    if (!*e) return true;
    u->sep_after_server = true;
    const char *sh = e + 1, *se = sh;
    while (*se && !fileutl_is_sep(*se)) ++se;
    u->share.assign(sh, se);
    if (*se) u->rest = se + 1;
    return true;
}

bool has_share(const unc_parts &u) { return !u.server.empty() && u.sep_after_server && !u.share.empty(); }

int fail(int err) {
    errno = err;
    return -1;
}

// The full pathname; a remote name stays as it is.
int absolute(const char *path, char *out, size_t size) {
    if (!starts_unc(path)) return fileutl_abspn(path, out, size);
    // The length counts the NUL: a size of 5 takes at most 4 characters.
    if (std::strlen(path) + 1 > size) return fail(ENAMETOOLONG);
    std::memcpy(out, path, std::strlen(path) + 1);
    return 0;
}

// Copies text with its NUL: 0, or -1 with ENAMETOOLONG.
int put(const std::string &text, char *out, size_t size) {
    // A text that does not fit leaves out untouched instead of being cut.
    if (!out || text.size() + 1 > size) return fail(ENAMETOOLONG);
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

// The directory of a share of this host: "$" is "/".
int share_dir(const std::string &share, std::string *dir) {
    // Decided before the share table is asked, so an entry named "$" there has no effect.
    if (share == "$") {
        *dir = "/";
        return 0;
    }
    char buf[SHARE_PATH];
    int rc = nt_get_share_path(share.c_str(), buf, sizeof buf);
    // A result of -1 is not translated and becomes EINVAL; other failures are status numbers that
    // must be turned into host errno values.
    if (rc == -1) return fail(EINVAL);
    if (rc != 0) return fail(ks_errno_to_host(rc));
    *dir = buf;
    return 0;
}

std::string join(const std::string &dir, const std::string &rest) {
    // An empty rest returns the directory unchanged. Otherwise exactly one separator is supplied
    // if dir lacks it: "/" and "a" give "/a", "/srv" and "a/b" give "/srv/a/b".
    if (rest.empty()) return dir;
    bool sep = !dir.empty() && fileutl_is_sep(dir.back());
    return dir + (sep ? "" : "/") + rest;
}

// The local pathname of a remote name of this host.
int local_of(const unc_parts &u, std::string *local) {
    std::string dir;
    if (share_dir(u.share, &dir) != 0) return -1;
    *local = join(dir, u.rest);
    return 0;
}

void old_broker(tbs_status_t st, const std::string &host) {
    // Only prints, and only for this one status. Callers set errno after it, so printing cannot
    // disturb the error they report.
    if (st == ST_INCOMPAT) imsg_print(IMSG_TYPE_ERROR, _ks_ks_msg_table_adr(), MSG_OLD_BROKER, host.c_str());
}

// The "Path=" string of a share's data, or null.
const char *path_line(const char *data, size_t size) {
    // The data is a run of NUL-terminated strings ended by an empty one. With "Type=0",
    // "Path=/srv" the first string has 6 characters, so i moves to 7 and the result points at
    // "/srv" inside data. The caller's buffer must outlive that pointer and hold a NUL after the
    // last byte.
    for (size_t i = 0; i < size && data[i];) {
        size_t n = strnlen(data + i, size - i);
        if (n >= 5 && std::strncmp(data + i, "Path=", 5) == 0) return data + i + 5;
        i += n + 1;
    }
    return nullptr;
}

// The remote name of an absolute local pathname through the share table:
// 1 with *out, 0 when no share holds it, -1 with errno.
int through_shares(const char *full, std::string *out) {
    host_hkey_t key;
    unsigned rc = ntregy_get_handle(HOST_HKEY_LOCAL_MACHINE, kShares, 0, &key);
    if (rc == KS_ERROR_FILE_NOT_FOUND || rc == KS_ERROR_PATH_NOT_FOUND) return 0;  // no shares
    if (rc != 0) return fail(EINVAL);
    int result = 0;
    // The table's order decides, not the longest match: if "/srv" is listed before "/srv/data", a
    // file below "/srv/data" is named through the "/srv" share.
    for (uint32_t i = 0;; ++i) {
        // The spare zeroed byte keeps data terminated even when a value fills all 1024 bytes. The
        // sizes are set again on each pass because the call overwrites them.
        char name[TABLE_BUF], data[TABLE_BUF + 1] = {};
        uint32_t name_size = sizeof name, data_size = TABLE_BUF, type = 0;
        rc = ntregy_enum_value(key, i, name, &name_size, &type, data, &data_size);
        if (rc == KS_ERROR_NO_MORE_ITEMS) break;
        const char *dir = rc == 0 && data_size ? path_line(data, data_size) : nullptr;
        // One value that cannot be read or has no path ends the whole search as an error. It
        // leaves by break so that the key is still closed.
        if (!dir) {
            result = fail(EINVAL);
            break;
        }
        std::string d = dir;
        // Dropping the separator turns "/" into an empty prefix, which then matches every absolute
        // pathname.
        if (!d.empty() && fileutl_is_sep(d.back())) d.pop_back();
        size_t n = d.size();
        // The prefix must end at a separator or at the end of the name: "/srv" holds "/srv" and
        // "/srv/a" but not "/srvx". For "/srv/a" through share "data" the tail "/a" is appended,
        // giving "//host/data/a".
        if (std::strncmp(d.c_str(), full, n) == 0 && (!full[n] || fileutl_is_sep(full[n]))) {
            *out = "//" + host_computer_name() + "/" + name + (full + n);
            result = 1;
            break;
        }
    }
    ntregy_close_key(key);
    return result;
}

int unc_form(const char *path, char *out, size_t size, bool admin) {
    char full[FILEUTL_MAXPATHLEN];
    if (absolute(path, full, sizeof full) != 0) return -1;
    // A name that is already remote is returned as given, whichever host it names and whether or
    // not the share exists.
    if (starts_unc(full)) return put(full, out, size);
    std::string unc;
    int found = through_shares(full, &unc);
    // A table that cannot be read is an error, not "no share", so the administrative name is not
    // used in its place.
    if (found < 0) return -1;
    if (found == 0) {
        if (!admin) return fail(EINVAL);  // not shared
        // full begins with a separator, so none is added: "/etc/hosts" becomes
        // "//host/$/etc/hosts".
        unc = "//" + host_computer_name() + "/$" + full;
    }
    return put(unc, out, size);
}

// The server of a view of the product file system: 1, 2, or 0.
int view_kind(const char *pname) {
    unc_parts u;
    // Only the server counts, so "//view" and "//view/x" give the same kind. Refusing an empty
    // server also keeps it from matching a view name that was left empty.
    if (!split_unc(pname, &u) || u.server.empty()) return 0;
    const char *view, *rview;
    view_names(&view, &rview);
    if (ks::strcasecmp(u.server.c_str(), view) == 0) return 1;
    if (ks::strcasecmp(u.server.c_str(), rview) == 0) return 2;
    return 0;
}

// The host, or the host, ":" and the local pathname, of a pathname.
int host_and_local(const char *path, bool host_only, char *out, size_t size) {
    if (!path || !out || !size) return fail(EINVAL);
    std::string p;
    if (starts_unc(path)) {
        p = path;
    } else {
        char buf[FILEUTL_MAXPATHLEN];
        // The positive overflow status is folded into -1 here; errno is already set.
        if (fileutl_expand_mapped_pn(path, buf, sizeof buf) != 0) return -1;
        p = buf;
    }
    unc_parts u;
    if (!split_unc(p.c_str(), &u)) {
        const std::string me = sysutl_myhostname();
        return put(host_only ? me : me + ":" + p, out, size);
    }
    // The host alone needs just the separator after it: "//ks1/" gives "ks1", while "//ks1" is
    // EINVAL. The "host:local" form needs a share as well.
    if (u.server.empty() || !u.sep_after_server) return fail(EINVAL);
    if (host_only) return put(u.server, out, size);
    if (u.share.empty()) return fail(EINVAL);
    std::string local;
    if (fileutl_is_localhost(u.server.c_str())) {
        if (local_of(u, &local) != 0) return -1;
        if (local.size() >= FILEUTL_MAXPATHLEN) return fail(ENAMETOOLONG);
    } else {
        clnt_hostinfo_t info{};
        tbs_status_t st = hubd_hostinfo(u.server.c_str(), &info);
        // Only the status of this query is used; what it returned is released at once, on failure
        // too.
        hubd_hostinfo_free(&info);
        char buf[FILEUTL_MAXPATHLEN];
        if (st == 0) st = hubd_get_local_path(u.server.c_str(), p.c_str(), 0, sizeof buf, buf);
        if (st != 0) {
            old_broker(st, u.server);
            return fail(EINVAL);
        }
        local = buf;
    }
    // The server is kept as the pathname spells it, not replaced by this machine's own name.
    return put(u.server + ":" + local, out, size);
}

}  // namespace

int fileutl_unc_pn(const char *path, char *out, size_t size) { return unc_form(path, out, size, true); }

int fileutl_non_admin_unc_pn(const char *path, char *out, size_t size) {
    return unc_form(path, out, size, false);
}

int fileutl_is_nimfs_pn(const char *pname) {
    PFM_ASSERT(FILEUTL_IS_ABSPN(pname), kSource);
    return view_kind(pname) != 0;
}

int fileutl_nimfs_vwtype_pn(const char *pname) {
    PFM_ASSERT(FILEUTL_IS_ABSPN(pname), kSource);
    return view_kind(pname);
}

int fileutl_path_locate(const char *path, char *host, size_t host_size, char *local,
                        size_t local_size, char *copy, size_t copy_size) {
    unc_parts u;
    if (!split_unc(path, &u) || !has_share(u)) return fail(EINVAL);
    // Written before the pathname is located, so host is filled in even when a later step fails.
    if (host && host_size) strutl_cpy_buf(host, u.server.c_str(), host_size);
    if (fileutl_is_localhost(u.server.c_str())) {
        std::string l;
        if (local_of(u, &l) != 0 || put(l, local, local_size) != 0) return -1;
    } else {
        if (!local || !local_size) return fail(EINVAL);
        tbs_status_t st = hubd_exist_check(u.server.c_str());
        if (st == 0) st = hubd_get_local_path(u.server.c_str(), path, 0, local_size, local);
        if (st != 0) {
            old_broker(st, u.server);
            return fail(EINVAL);
        }
    }
    // Done last: a copy buffer that is too small gives -1 although host and local are already set.
    if (copy && copy_size) return put(path, copy, copy_size);
    return 0;
}

int fileutl_get_local_path(const char *path, int *is_local, char *out, size_t size) {
    if (is_local) *is_local = 0;
    unc_parts u;
    if (!split_unc(path, &u)) return 0;
    // Checked before the share, so an overlong server is an error even in a name without one.
    if (u.server.size() > SERVER_MAX) return fail(EINVAL);
    if (!has_share(u) || !fileutl_is_localhost(u.server.c_str())) return 0;
    // Failing to locate the name is not an error for the caller: the result is 0 with *is_local 0,
    // and errno is put back as it was. This includes an out buffer that is too small.
    int saved = errno;
    if (fileutl_path_locate(path, nullptr, 0, out, size, nullptr, 0) == 0) {
        if (is_local) *is_local = 1;
    } else {
        errno = saved;
    }
    return 0;
}

int fileutl_get_location(const char *path, char *host, size_t host_size, char *mount,
                         size_t mount_size) {
    char full[FILEUTL_MAXPATHLEN];
    if (absolute(path, full, sizeof full) != 0) return -1;
    if (host && host_size) host[0] = 0;
    unc_parts u;
    if (split_unc(full, &u) && has_share(u)) {
        char h[SERVER_MAX + 1], local[FILEUTL_MAXPATHLEN];
        if (fileutl_path_locate(full, h, sizeof h, local, sizeof local, nullptr, 0) == 0) {
            // host was emptied above and stays so, which is how the caller recognises this
            // machine.
            if (fileutl_is_localhost(h)) return fileutl_mount_pname(local, mount, mount_size);
            if (host && host_size) strutl_cpy_buf(host, h, host_size);
            char rest[FILEUTL_MAXPATHLEN];
            return fileutl_root_split(full, mount, mount_size, rest, sizeof rest);
        }
        // A remote name that cannot be located still succeeds, with the parts as written:
        // "//ks9/data/a" gives host "ks9" and mount "/data".
        if (host && host_size) strutl_cpy_buf(host, u.server.c_str(), host_size);
        return put("/" + u.share, mount, mount_size);
    }
    return fileutl_mount_pname(path, mount, mount_size);
}

int fileutl_pick_path(const char *host, const char *local, char *pathname, size_t size) {
    if (!pathname) return fail(EINVAL);
    if (!host || fileutl_is_localhost(host)) {
        if (!local) return fail(EINVAL);
        size_t n = std::strlen(local);
        if (n + 1 > size) return fail(ENAMETOOLONG);
        // memmove allows local to point into pathname itself.
        std::memmove(pathname, local, n + 1);
        return 0;
    }
    return ntpfxmap_convert(pathname, size);
}

int fileutl_expand_mapped_pn(const char *path, char *out, size_t size) {
    char full[FILEUTL_MAXPATHLEN];
    // Cleared so that a failure which sets no errno can be told apart and reported as EINVAL.
    errno = 0;
    if (absolute(path, full, sizeof full) != 0) {
        if (errno == ENAMETOOLONG) return OVERFLOW;
        if (errno == 0) errno = EINVAL;
        return -1;
    }
    std::string p = full;
    unc_parts u;
    // Compares with the computer name only, without resolving anything, so a remote name using an
    // alternate name of this host stays remote. It also stays remote when its share has no
    // directory to be found.
    if (split_unc(full, &u) && has_share(u) &&
        ks::strcasecmp(u.server.c_str(), host_computer_name().c_str()) == 0) {
        std::string local;
        if (local_of(u, &local) == 0) p = local;
    }
    // The size is checked with trailing separators still present, so a name that would fit only
    // after stripping is refused.
    if (p.size() + 1 > size || !out) {
        errno = ENAMETOOLONG;
        return OVERFLOW;
    }
    std::memcpy(out, p.c_str(), p.size() + 1);
    fileutl_strip_pname_sep(out);
    return 0;
}

int fileutl_where(const char *path, char *out, size_t size) {
    return host_and_local(path, false, out, size);
}

int fileutl_path_host(const char *path, char *out, size_t size) {
    return host_and_local(path, true, out, size);
}

int fileutl_path_host_cmp(const char *path, const char *host, int *same) {
    char ph[FILEUTL_MAXPATHLEN];
    if (fileutl_path_host(path, ph, sizeof ph) != 0) return -1;
    std::string a = host ? host : sysutl_myhostname(), b = ph;
    // Anything from the first colon on is dropped, so host may also be a "host:local pathname"
    // string: "ks1:/srv" is compared as "ks1".
    a = a.substr(0, a.find(':'));
    b = b.substr(0, b.find(':'));
    if (same) *same = fileutl_hosts_equal(a.c_str(), b.c_str());
    return 0;
}

int fileutl_is_softmnt(const char *) { return 0; }

int fileutl_unwhere(const char *, char *, size_t) { return -1; }
