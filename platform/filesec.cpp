#include "platform/filesec.h"

#include "platform/accounts.h"
#include "platform/registry.h"
#include "include/ks_errno.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr char kTrusted[] = "trusted.orvo.sd", kUser[] = "user.orvo.sd";
constexpr char kEveryone[] = "S-1-1-0", kAuthenticated[] = "S-1-5-11", kNullSid[] = "S-1-0-0";
constexpr uint32_t kRead = 0x120089, kWrite = 0x120116, kOwnerWrite = 0x130116,
                   kExecute = 0x1200A0, kOwnerAlways = 0xC0000;

std::atomic<unsigned (*)(const char *)> delete_hook{nullptr};
std::atomic<bool> sidecar_only{false};

bool has_cap(int cap) {
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &hdr, data) != 0) return false;
    return (data[cap / 32].effective >> (cap % 32)) & 1;
}

unsigned win32(int e) { return ks_win32_from_host(e); }

std::string sidecar_path(const struct stat &st) {
    return host_root() + "/var/sd/" + std::to_string(st.st_dev) + "." + std::to_string(st.st_ino);
}

// The object an operation works on: held by a descriptor (O_PATH or open)
// from its look to its change, so no name is resolved twice.  Calls that
// take a path reach it through the descriptor's /proc link, which leads
// to the object itself; a symbolic link is never reached that way.
struct object {
    int fd = -1;
    bool owned = false;
    struct stat st {};
    std::string at;
    object() = default;
    object(const object &) = delete;
    object &operator=(const object &) = delete;
    ~object() {
        if (owned && fd >= 0) close(fd);
    }
    bool link() const { return S_ISLNK(st.st_mode); }
    // 0, or the Win32 code of the failed fstat.
    unsigned hold(int d, bool own) {
        fd = d;
        owned = own;
        at = host_fd_path(d);
        return fstat(d, &st) == 0 ? 0 : win32(errno);
    }
    bool restat() { return fstat(fd, &st) == 0; }
};

// A pathname's object, a link itself not followed: 0 or a Win32 code.
unsigned open_path(const char *path, object *o) {
    if (!path || !*path) return KS_ERROR_INVALID_PARAMETER;
    int fd = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return win32(errno);
    return o->hold(fd, true);
}

bool read_attr(const object &o, const char *name, std::vector<uint8_t> *out) {
    if (o.link()) return false;
    ssize_t n = getxattr(o.at.c_str(), name, nullptr, 0);
    if (n <= 0) return false;
    out->resize(static_cast<size_t>(n));
    n = getxattr(o.at.c_str(), name, out->data(), out->size());
    if (n < 0) return false;
    out->resize(static_cast<size_t>(n));
    return true;
}

bool read_sidecar(const struct stat &st, std::vector<uint8_t> *out) {
    std::ifstream in(sidecar_path(st), std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !out->empty();
}

// The stored bytes of an object, if any.
bool stored(const object &o, std::vector<uint8_t> *out) {
    if (!sidecar_only) {
        if (o.st.st_uid == 0 && has_cap(CAP_SYS_ADMIN) && read_attr(o, kTrusted, out)) return true;
        if (read_attr(o, kUser, out)) return true;
    }
    return read_sidecar(o.st, out);
}

unsigned write_sidecar(const struct stat &st, const std::vector<uint8_t> &bytes) {
    std::string dir = host_root() + "/var/sd", file = sidecar_path(st), tmp = file + ".new";
    std::string made = host_root();
    for (const char *part : {"/var", "/sd"}) {
        made += part;
        if (mkdir(made.c_str(), 0755) != 0 && errno != EEXIST) return win32(errno);
    }
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) return KS_ERROR_ACCESS_DENIED;
    }
    return rename(tmp.c_str(), file.c_str()) == 0 ? 0 : win32(errno);
}

// The kernel lets only a writer set a user.* attribute: the owner of an
// object without its write bit lends itself the bit for the call, on the
// held object only.
int set_user_attr_as_owner(object &o, const std::vector<uint8_t> &bytes) {
    if (o.link() || o.st.st_uid != geteuid() || (o.st.st_mode & S_IWUSR)) return -1;
    int rc = -1, err = EACCES;
    const mode_t was = o.st.st_mode & 07777;
    if (chmod(o.at.c_str(), was | S_IWUSR) == 0) {
        rc = setxattr(o.at.c_str(), kUser, bytes.data(), bytes.size(), 0);
        err = errno;
        chmod(o.at.c_str(), was);
    }
    errno = err;
    return rc;
}

unsigned store(object &o, const std::vector<uint8_t> &bytes) {
    if (!sidecar_only) {
        // The kernel keeps no user.* attribute on a link.
        if (o.link()) return win32(EPERM);
        if (setxattr(o.at.c_str(), kUser, bytes.data(), bytes.size(), 0) == 0 ||
            (errno == EACCES && set_user_attr_as_owner(o, bytes) == 0)) {
            if (has_cap(CAP_SYS_ADMIN)) {
                if (o.st.st_uid == 0) {
                    if (setxattr(o.at.c_str(), kTrusted, bytes.data(), bytes.size(), 0) != 0)
                        return win32(errno);
                } else {
                    removexattr(o.at.c_str(), kTrusted);
                }
            }
            return 0;
        }
        if (errno != ENOTSUP && errno != EOPNOTSUPP) return win32(errno);
    }
    return write_sidecar(o.st, bytes);
}

const host_account_t *account_of(const std::vector<uint8_t> &sid) {
    std::string t = host_sid_text(sid);
    return t.empty() ? nullptr : host_account_by_sid(t);
}

std::vector<uint8_t> sid_of_uid(uid_t uid) {
    const host_account_t *a = host_account_by_uid(uid);
    return host_sid_parse(a ? a->sid : kNullSid);
}

std::vector<uint8_t> sid_of_gid(gid_t gid) {
    for (const auto &a : host_accounts().accounts)
        if (a.gid == static_cast<long>(gid)) return host_sid_parse(a.sid);
    return host_sid_parse(kNullSid);
}

// The descriptor of an object that has none stored.
host_sd_t from_mode(const struct stat &st) {
    host_sd_t sd;
    sd.control = HOST_SE_SELF_RELATIVE | HOST_SE_DACL_PRESENT;
    sd.owner = sid_of_uid(st.st_uid);
    sd.group = sid_of_gid(st.st_gid);
    auto mask = [&](unsigned shift, bool owner) {
        unsigned b = (st.st_mode >> shift) & 7;
        return (b & 4 ? kRead : 0) | (b & 2 ? (owner ? kOwnerWrite : kWrite) : 0) |
               (b & 1 ? kExecute : 0) | (owner ? kOwnerAlways : 0);
    };
    sd.dacl.aces.push_back({HOST_ACE_ALLOWED, 0, mask(6, true), sd.owner, {}});
    sd.dacl.aces.push_back({HOST_ACE_ALLOWED, 0, mask(3, false), sd.group, {}});
    sd.dacl.aces.push_back({HOST_ACE_ALLOWED, 0, mask(0, false), host_sid_parse(kEveryone), {}});
    return sd;
}

// The calling process's user and groups.
struct token_t {
    std::vector<uint8_t> user;
    std::vector<std::vector<uint8_t>> sids;  // user, groups, Everyone, Authenticated Users
};

token_t current_token() {
    token_t t;
    const host_account_t *u = host_token_user();
    if (u) {
        t.user = host_sid_parse(u->sid);
        t.sids.push_back(t.user);
        for (const auto &[g, enabled] : host_account_groups(u))
            if (enabled) t.sids.push_back(host_sid_parse(g->sid));
        if (u->primary_rid && t.user.size() > 12) {
            std::vector<uint8_t> p(t.user.begin(), t.user.end() - 4);
            for (int i = 0; i < 4; i++) p.push_back(static_cast<uint8_t>(u->primary_rid >> (8 * i)));
            t.sids.push_back(p);
        }
    }
    t.sids.push_back(host_sid_parse(kEveryone));
    t.sids.push_back(host_sid_parse(kAuthenticated));
    return t;
}

// The rights the list gives the token (allowed entries less denied ones).
uint32_t granted(const host_sd_t &sd, const token_t &t) {
    if (!(sd.control & HOST_SE_DACL_PRESENT) || sd.dacl_null) return 0xFFFFFFFFu;
    uint32_t allow = 0, deny = 0;
    for (const auto &a : sd.dacl.aces) {
        if (a.flags & HOST_ACE_INHERIT_ONLY) continue;
        bool mine = false;
        for (const auto &s : t.sids) mine = mine || s == a.sid;
        if (!mine) continue;
        uint32_t m = a.mask & HOST_GENERIC_ALL ? 0x1F01FF : a.mask;
        if (a.type == HOST_ACE_ALLOWED) allow |= m & ~deny;
        if (a.type == HOST_ACE_DENIED) deny |= m & ~allow;
    }
    return allow;
}

unsigned rights_bits(uint32_t mask) {
    if (mask & HOST_GENERIC_ALL) return 7;
    return ((mask & 0x1) || (mask & HOST_GENERIC_READ) ? 4 : 0) |
           ((mask & 0x2) || (mask & HOST_GENERIC_WRITE) ? 2 : 0) |
           ((mask & 0x20) || (mask & HOST_GENERIC_EXECUTE) ? 1 : 0);
}

mode_t mode_of(const host_sd_t &sd, const struct stat &st) {
    if (!(sd.control & HOST_SE_DACL_PRESENT) || sd.dacl_null) return st.st_mode & 07777;
    std::vector<uint8_t> everyone = host_sid_parse(kEveryone);
    uint32_t u = 0, g = 0, o = 0;
    for (const auto &a : sd.dacl.aces) {
        if (a.type != HOST_ACE_ALLOWED || (a.flags & HOST_ACE_INHERIT_ONLY)) continue;
        if (a.sid == everyone) o |= a.mask;
        if (a.sid == sd.group) g |= a.mask;
        const host_account_t *acct = a.sid == sd.owner ? nullptr : account_of(a.sid);
        if (a.sid == sd.owner || (acct && acct->type == HOST_ACCOUNT_USER)) u |= a.mask;
    }
    mode_t m = static_cast<mode_t>(rights_bits(u) << 6 | rights_bits(g) << 3 | rights_bits(o));
    if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) m &= ~static_cast<mode_t>(0222);
    return m;
}

// Owner and group, then the mode, as far as the process may set them.
void apply_owner(object &o, const host_sd_t &sd) {
    const host_account_t *ow = sd.owner.empty() ? nullptr : account_of(sd.owner);
    const host_account_t *g = sd.group.empty() ? nullptr : account_of(sd.group);
    uid_t uid = ow && ow->uid >= 0 ? static_cast<uid_t>(ow->uid) : static_cast<uid_t>(-1);
    gid_t gid = g && g->gid >= 0 ? static_cast<gid_t>(g->gid) : static_cast<gid_t>(-1);
    if ((uid != static_cast<uid_t>(-1) && uid != o.st.st_uid) ||
        (gid != static_cast<gid_t>(-1) && gid != o.st.st_gid)) {
        if (fchownat(o.fd, "", uid, gid, AT_EMPTY_PATH) != 0 && gid != static_cast<gid_t>(-1))
            fchownat(o.fd, "", static_cast<uid_t>(-1), gid, AT_EMPTY_PATH);
        o.restat();
    }
}

void apply_mode(const object &o, const host_sd_t &sd) {
    if (o.link()) return;
    mode_t m = mode_of(sd, o.st);
    if (m != (o.st.st_mode & 07777)) chmod(o.at.c_str(), m);
}

unsigned keep(object &o, const host_sd_t &sd) {
    apply_owner(o, sd);
    host_sd_t self = sd;
    self.control |= HOST_SE_SELF_RELATIVE;
    if (unsigned e = store(o, host_sd_encode(self))) return e;
    apply_mode(o, sd);
    return 0;
}

unsigned get_security(const object &o, host_sd_t *out) {
    if (!out) return KS_ERROR_INVALID_PARAMETER;
    std::vector<uint8_t> bytes;
    if (stored(o, &bytes)) return host_sd_decode(bytes.data(), bytes.size(), out);
    *out = from_mode(o.st);
    return 0;
}

unsigned set_security(object &o, unsigned info, const host_sd_t &sd) {
    if (unsigned e = host_sd_check(sd)) return e;
    host_sd_t cur;
    if (unsigned e = get_security(o, &cur)) return e;
    token_t tok = current_token();
    uint32_t rights = granted(cur, tok);
    bool override_list = has_cap(CAP_FOWNER), any_owner = has_cap(CAP_CHOWN);
    bool is_owner = !tok.user.empty() && tok.user == cur.owner;
    if ((info & HOST_DACL_INFO) && !(is_owner || (rights & HOST_WRITE_DAC) || override_list))
        return KS_ERROR_ACCESS_DENIED;
    if ((info & (HOST_OWNER_INFO | HOST_GROUP_INFO)) && !((rights & HOST_WRITE_OWNER) || override_list))
        return KS_ERROR_ACCESS_DENIED;
    if ((info & HOST_OWNER_INFO) && sd.owner != tok.user && sd.owner != cur.owner && !any_owner)
        return HOST_ERROR_INVALID_OWNER;
    if (info & HOST_OWNER_INFO) {
        if (sd.owner.empty()) return HOST_ERROR_INVALID_SECURITY_DESCR;
        cur.owner = sd.owner;
        cur.control = static_cast<uint16_t>((cur.control & ~HOST_SE_OWNER_DEFAULTED) |
                                            (sd.control & HOST_SE_OWNER_DEFAULTED));
    }
    if (info & HOST_GROUP_INFO) {
        if (sd.group.empty()) return HOST_ERROR_INVALID_SECURITY_DESCR;
        cur.group = sd.group;
        cur.control = static_cast<uint16_t>((cur.control & ~HOST_SE_GROUP_DEFAULTED) |
                                            (sd.control & HOST_SE_GROUP_DEFAULTED));
    }
    if (info & HOST_DACL_INFO) {
        constexpr uint16_t bits = HOST_SE_DACL_PRESENT | HOST_SE_DACL_DEFAULTED;
        cur.control = static_cast<uint16_t>((cur.control & ~bits) | (sd.control & bits));
        cur.dacl_null = sd.dacl_null;
        cur.dacl = sd.dacl;
    }
    return keep(o, cur);
}

}  // namespace

std::string host_fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

unsigned host_get_file_security(const char *path, host_sd_t *out) {
    if (!out) return KS_ERROR_INVALID_PARAMETER;
    object o;
    if (unsigned e = open_path(path, &o)) return e;
    return get_security(o, out);
}

unsigned host_get_file_security_fd(int fd, host_sd_t *out) {
    object o;
    if (unsigned e = o.hold(fd, false)) return e;
    return get_security(o, out);
}

unsigned host_set_file_security(const char *path, unsigned info, const host_sd_t &sd) {
    object o;
    if (unsigned e = open_path(path, &o)) return e;
    return set_security(o, info, sd);
}

unsigned host_set_file_security_fd(int fd, unsigned info, const host_sd_t &sd) {
    object o;
    if (unsigned e = o.hold(fd, false)) return e;
    return set_security(o, info, sd);
}

unsigned host_create_file_sd(const char *path, const host_sd_t &sd, bool readonly) {
    if (!path || !*path) return KS_ERROR_INVALID_PARAMETER;
    return host_create_file_sd_at(AT_FDCWD, path, sd, readonly);
}

unsigned host_create_file_sd_at(int dir, const char *name, const host_sd_t &sd, bool readonly) {
    if (!name || !*name) return KS_ERROR_INVALID_PARAMETER;
    if (unsigned e = host_sd_check(sd)) return e;
    int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    readonly ? 0444 : 0644);
    if (fd < 0) return errno == EEXIST ? HOST_ERROR_FILE_EXISTS : win32(errno);
    object o;
    unsigned e = o.hold(fd, true);
    if (!e) e = keep(o, sd);
    if (e) unlinkat(dir, name, 0);
    return e;
}

unsigned host_create_directory_sd(const char *path, const host_sd_t &sd) {
    if (!path || !*path) return KS_ERROR_INVALID_PARAMETER;
    return host_create_directory_sd_at(AT_FDCWD, path, sd);
}

unsigned host_create_directory_sd_at(int dir, const char *name, const host_sd_t &sd) {
    if (!name || !*name) return KS_ERROR_INVALID_PARAMETER;
    if (unsigned e = host_sd_check(sd)) return e;
    if (mkdirat(dir, name, 0755) != 0) return win32(errno);
    // The directory made, never a link put in its place.
    object o;
    int fd = openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    unsigned e = fd < 0 ? win32(errno) : o.hold(fd, true);
    if (!e) e = keep(o, sd);
    if (e) unlinkat(dir, name, AT_REMOVEDIR);
    return e;
}

unsigned host_delete_object(const char *path) {
    if (!path || !*path) return KS_ERROR_INVALID_PARAMETER;
    return host_delete_object_at(AT_FDCWD, path);
}

unsigned host_delete_object_at(int dir, const char *name) {
    if (!name || !*name) return KS_ERROR_INVALID_PARAMETER;
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return win32(errno);
    if (S_ISDIR(st.st_mode)) {
        if (unlinkat(dir, name, AT_REMOVEDIR) != 0) return win32(errno);
    } else {
        if (auto hook = delete_hook.load()) {
            const std::string shown =
                dir == AT_FDCWD ? name : "/proc/self/fd/" + std::to_string(dir) + "/" + name;
            if (unsigned e = hook(shown.c_str())) return e;
        }
        if (unlinkat(dir, name, 0) != 0) return win32(errno);
    }
    if (st.st_nlink <= 1 || S_ISDIR(st.st_mode)) unlink(sidecar_path(st).c_str());
    return 0;
}

int host_fs_keeps_acls(const char *path) {
    if (!path || !*path) return -1;
    std::string p = path;
    if (p[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return -1;
        p = std::string(cwd) + "/" + p;
    }
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) p = p.substr(0, p.find_last_of('/'));
    for (;;) {
        if (p.empty()) p = "/";
        std::string marker = p + (p == "/" ? "" : "/") + HOST_NO_ACL_MARKER;
        if (lstat(marker.c_str(), &st) == 0) return 0;
        if (p == "/") return 1;
        p = p.substr(0, p.find_last_of('/'));
    }
}

void host_set_delete_hook(unsigned (*hook)(const char *path)) { delete_hook = hook; }
void host_set_sidecar_only(bool on) { sidecar_only = on; }
