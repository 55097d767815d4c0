#include "nt/lib/nt_priv.h"
#include "platform/filesec.h"

#include "include/ks_errno.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/strutl.h"
#include "nt/lib/nt_account.h"
#include "nt/lib/nt_domain.h"
#include "nt/lib/nt_groups.h"
#include "nt/lib/nt_private.h"
#include "nt/lib/nt_sid.h"
#include "nt/lib/ntutil.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Ownership privileges and the capabilities that stand for them.
constexpr uint32_t kTakeOwnershipLuid = 9, kRestoreLuid = 18;
constexpr uint64_t kTakeOwnershipCaps = (1ull << CAP_FOWNER) | (1ull << CAP_CHOWN);
constexpr uint64_t kRestoreCaps = (1ull << CAP_DAC_OVERRIDE) | (1ull << CAP_CHOWN);

bool read_caps(uint64_t *effective, uint64_t *permitted) {
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &hdr, data) != 0) return false;
    *effective = data[0].effective | (static_cast<uint64_t>(data[1].effective) << 32);
    *permitted = data[0].permitted | (static_cast<uint64_t>(data[1].permitted) << 32);
    return true;
}

bool write_effective(uint64_t effective) {
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &hdr, data) != 0) return false;
    data[0].effective = static_cast<uint32_t>(effective);
    data[1].effective = static_cast<uint32_t>(effective >> 32);
    return syscall(SYS_capset, &hdr, data) == 0;
}

uint64_t caps_of(uint32_t luid) { return luid == kTakeOwnershipLuid ? kTakeOwnershipCaps : kRestoreCaps; }

int ownership_answer = -1;

}  // namespace

int nt_has_ownership_privileges() {
    ntp_library_guard g;
    if (ownership_answer < 0) {
        uint64_t eff, perm;
        ownership_answer = read_caps(&eff, &perm) &&
                           (perm & (kTakeOwnershipCaps | kRestoreCaps)) ==
                               (kTakeOwnershipCaps | kRestoreCaps);
    }
    return ownership_answer;
}

int nt_enable_ownership_privileges(nt_privilege_state_t *saved) {
    if (!saved || !nt_has_ownership_privileges()) return 0;
    uint64_t eff, perm;
    if (!read_caps(&eff, &perm)) return 0;
    const uint32_t luids[2] = {kTakeOwnershipLuid, kRestoreLuid};
    bool all = true;
    for (uint32_t l : luids) all = all && (eff & caps_of(l)) == caps_of(l);
    if (all) {
        saved->count = 0;
        return 1;
    }
    saved->count = 2;
    for (int i = 0; i < 2; i++) {
        saved->privileges[i].luid_low = luids[i];
        saved->privileges[i].luid_high = 0;
        saved->privileges[i].attributes =
            (eff & caps_of(luids[i])) == caps_of(luids[i]) ? NT_SE_PRIVILEGE_ENABLED : 0;
    }
    return write_effective(eff | kTakeOwnershipCaps | kRestoreCaps) ? 1 : 0;
}

void nt_restore_privileges(const nt_privilege_state_t *saved) {
    if (!saved || saved->count == 0) return;
    uint64_t eff, perm;
    if (!read_caps(&eff, &perm)) return;
    uint64_t keep = 0, drop = 0;
    for (uint32_t i = 0; i < saved->count && i < 32; i++) {
        uint64_t c = caps_of(saved->privileges[i].luid_low);
        if (saved->privileges[i].attributes & NT_SE_PRIVILEGE_ENABLED) keep |= c; else drop |= c;
    }
    write_effective((eff & ~(drop & ~keep)) | keep);
}

int nt_enable_take_ownership(nt_privilege_state_t *saved) {
    if (!saved) return 0;
    uint64_t eff, perm;
    if (!read_caps(&eff, &perm)) return 0;
    saved->count = 1;
    saved->privileges[0] = {kTakeOwnershipLuid, 0,
                            (eff & kTakeOwnershipCaps) == kTakeOwnershipCaps ? NT_SE_PRIVILEGE_ENABLED : 0u};
    if ((perm & kTakeOwnershipCaps) != kTakeOwnershipCaps) return 0;
    write_effective(eff | kTakeOwnershipCaps);
    return read_caps(&eff, &perm) && (eff & kTakeOwnershipCaps) == kTakeOwnershipCaps;
}

int nt_has_create_global_privilege() {
    if (geteuid() == 0) return 1;
    gid_t g;
    if (!nt_korvel_group_gid(&g)) return 0;
    if (getegid() == g) return 1;
    gid_t list[256];
    int n = getgroups(256, list);
    for (int i = 0; i < n; i++)
        if (list[i] == g) return 1;
    return 0;
}

int nt_get_cred_privilege_info(int *a, int *b) {
    if (a) *a = 0;
    if (b) *b = 0;
    return 0;
}

int nt_library_constant() { return 618208; }

uint64_t nt_get_process_logon_id(int pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", pid);
    FILE *f = fopen(path, "re");
    if (!f) return 0;
    char line[256];
    long euid = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "Uid: %*d %ld", &euid) == 1) break;
    fclose(f);
    if (euid < 0) return 0;
    if (euid == 0) return 999;  // the system's logon session
    pid_t sid = getsid(pid);
    return (static_cast<uint64_t>(sid < 0 ? 0 : sid) << 32) | static_cast<uint32_t>(euid);
}

int nt_ob_has_global_prefix() { return 1; }

// File attributes: read-only is the absence of every write bit; archive and
// hidden have no Linux counterpart and are accepted without change.  Each
// works on one object: a pathname is opened once without following a link,
// and the mode is read and set through that descriptor.  A link is never
// made read-only or writable (its target stays as it is).
namespace {

// The object's status: false (errno set) for a descriptor that fails.
bool status_of(int fd, struct stat *st) { return fd >= 0 && fstat(fd, st) == 0; }

int set_mode(int fd, const struct stat &st, mode_t mode) {
    if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return 0;
    }
    return chmod(host_fd_path(fd).c_str(), mode) == 0;
}

// Runs op on the object of path (O_PATH, not followed).
template <class Op>
int on_path(const char *path, int failed, Op op) {
    if (!path) {
        errno = EINVAL;
        return failed;
    }
    const int fd = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failed;
    const int rc = op(fd);
    const int e = errno;
    close(fd);
    errno = e;
    return rc;
}

}  // namespace

int nt_set_file_readonly_fd(int fd) {
    struct stat st;
    if (!status_of(fd, &st)) return 0;
    return set_mode(fd, st, st.st_mode & 07555 & ~static_cast<mode_t>(0222));
}

int nt_unset_file_readonly_fd(int fd) {
    struct stat st;
    if (!status_of(fd, &st)) return 0;
    if (st.st_mode & S_IWUSR) return 1;
    return set_mode(fd, st, (st.st_mode & 07777) | S_IWUSR);
}

int nt_set_file_archive_fd(int fd) {
    struct stat st;
    return status_of(fd, &st);
}

int nt_get_file_readonly_fd(int fd) {
    struct stat st;
    if (!status_of(fd, &st)) return 1;
    return (st.st_mode & S_IWUSR) == 0;
}

int nt_set_file_readonly(const char *path) { return on_path(path, 0, nt_set_file_readonly_fd); }
int nt_unset_file_readonly(const char *path) { return on_path(path, 0, nt_unset_file_readonly_fd); }
int nt_set_file_archive(const char *path) { return on_path(path, 0, nt_set_file_archive_fd); }
int nt_set_file_hidden(const char *path) { return nt_set_file_archive(path); }
int nt_get_file_readonly(const char *path) { return on_path(path, 1, nt_get_file_readonly_fd); }

void nt_flush_identity_caches() {
    ntp_flush_account_caches();
    ntp_flush_group_caches();
    ntp_library_guard g;
    ownership_answer = -1;
}

// ---- Roots, executables and error texts ------------------------------------------

static bool is_sep(char c) { return c == '/' || c == '\\'; }

static bool put_part(const std::string &v, char *buf, size_t size) {
    if (!buf || v.size() + 1 > size) return false;
    memcpy(buf, v.c_str(), v.size() + 1);
    return true;
}

int nt_split_root(const char *path, char *root, size_t root_size, char *rest, size_t rest_size) {
    if (!path) return -1;
    std::string p = path, r, tail;
    if (p.empty() || static_cast<unsigned char>(p[0]) >= 0x80) return -1;
    if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
        // Two separators, a server, a separator and a share.
        size_t server_end = 2;
        while (server_end < p.size() && !is_sep(p[server_end])) server_end++;
        if (server_end == 2 || server_end >= p.size()) return -1;
        size_t share_end = server_end + 1;
        while (share_end < p.size() && !is_sep(p[share_end])) share_end++;
        if (share_end == server_end + 1) return -1;
        r = p.substr(0, share_end) + "/";
        tail = share_end < p.size() ? p.substr(share_end + 1) : "";
    } else if (is_sep(p[0])) {
        r = "/";
        tail = p.substr(1);
    } else if (p.size() >= 3 && isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
               is_sep(p[2])) {
        r = p.substr(0, 3);
        tail = p.substr(3);
    } else {
        return -1;
    }
    return put_part(r, root, root_size) && put_part(tail, rest, rest_size) ? 0 : -1;
}

int nt_exe_is_gui(const char *path, int *answer) {
    if (!path || !answer) return KS_EINVAL;
    *answer = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ks_errno_from_host(errno);
    auto read_at = [&](off_t off, void *buf, size_t n) -> ssize_t {
        size_t got = 0;
        while (got < n) {
            ssize_t r = pread(fd, static_cast<char *>(buf) + got, n - got, off + static_cast<off_t>(got));
            if (r < 0) return -1;
            if (r == 0) break;
            got += static_cast<size_t>(r);
        }
        return static_cast<ssize_t>(got);
    };
    int result = 0;
    unsigned char dos[64];
    ssize_t n = read_at(0, dos, sizeof dos);
    if (n < 0) {
        result = ks_errno_from_host(errno);
    } else if (n == 64 && dos[0] == 'M' && dos[1] == 'Z') {
        uint32_t off;
        memcpy(&off, dos + 60, 4);
        unsigned char sig[4];
        n = read_at(static_cast<off_t>(off), sig, 4);
        if (n < 0) {
            result = ks_errno_from_host(errno);
        } else if (n == 4 && sig[2] == 0 && sig[3] == 0) {
            if (sig[0] == 'P' && sig[1] == 'E') {
                unsigned char headers[20 + 224];
                n = read_at(static_cast<off_t>(off) + 4, headers, sizeof headers);
                if (n < 0) {
                    result = ks_errno_from_host(errno);
                } else if (n != static_cast<ssize_t>(sizeof headers)) {
                    result = KS_EINVAL;
                } else {
                    uint16_t subsystem;
                    memcpy(&subsystem, headers + 20 + 68, 2);
                    *answer = subsystem == 2;
                }
            } else if ((sig[0] == 'N' || sig[0] == 'L') && sig[1] == 'E') {
                *answer = 1;
            }
        }
    }
    close(fd);
    return result;
}

char *nt_get_error_string(unsigned code, int, size_t size, char *buf) {
    // The message modules of the platform are not present: every code gets
    // the fallback sentence.
    if (!buf || size == 0) return buf;
    int n = snprintf(buf, size, "Error %u: No additional description available for this system error.", code);
    if (n < 0) snprintf(buf, size, "No additional description available for this system error.");
    return buf;
}

int nt_get_share_path(const char *share, char *buf, size_t size) {
    if (!share || !buf) return -1;
    char value[501] = {};
    uint32_t len = 500;
    unsigned rc = ntregy_get_value(HOST_HKEY_LOCAL_MACHINE,
                                   "\\System\\CurrentControlSet\\Services\\LanmanServer\\Shares",
                                   share, value, &len, nullptr);
    if (rc != 0) return rc == 2 ? KS_ENOENT : rc == 5 ? KS_EACCES : KS_EINVAL;
    for (size_t i = 0; i < len && value[i];) {
        size_t l = strnlen(value + i, len - i);
        if (strncmp(value + i, "Path=", 5) == 0) {
            if (l - 5 + 1 > size) return KS_ENAMETOOLONG;
            memcpy(buf, value + i + 5, l - 5);
            buf[l - 5] = '\0';
            return 0;
        }
        i += l + 1;
    }
    return -1;
}

int nt_device_path_to_dos_path(const char *, char **result) {
    // This host has no DOS device names: nothing matches.
    if (result) *result = nullptr;
    return 3;
}

void *nt_load_resource_dll(const char *, int) { return nullptr; }
int nt_get_resources_clsid(const char *, char *) { return -1; }

int nt_is_terminal_server() {
    static int answer = -1;
    ntp_library_guard g;
    if (answer < 0) {
        answer = 0;
        std::vector<char> v(1024);
        for (;;) {
            uint32_t len = static_cast<uint32_t>(v.size());
            unsigned rc = ntregy_get_value(HOST_HKEY_LOCAL_MACHINE,
                                           "System\\CurrentControlSet\\Control\\ProductOptions",
                                           "ProductSuite", v.data(), &len, nullptr);
            if (rc == 234 && v.size() < 65536) {
                v.resize(v.size() + 1024);
                continue;
            }
            if (rc != 0) break;
            for (size_t i = 0; i < len && v[i];) {
                size_t l = strnlen(v.data() + i, len - i);
                if (std::string(v.data() + i, l) == "Terminal Server") answer = 1;
                i += l + 1;
            }
            break;
        }
    }
    return answer;
}

// The provider "Client Network" does not exist on this host.
int nt_is_terminal_client_network() { return 0; }

int nt_has_wts_support(int *mode) {
    nt_platform_t p = nt_get_platform();
    if ((p & NT_PLATFORM_NT_FAMILY) && p >= NT_PLATFORM_NT5) return ntx_terminal_services_on(mode);
    if (mode) *mode = 0;
    return nt_is_terminal_server();
}

int nt_get_any_dc(const char *domain, const char **name) {
    static thread_local char dc[65];
    if (name) *name = nullptr;
    char *found = nullptr;
    int rc = ntx_get_any_dc_w(domain, &found);
    if (rc != 0) {
        nt_trace(NT_TRACE_FMT, "ntx_get_any_dc_w", "nt/lib/ntutil", __LINE__, static_cast<unsigned>(rc));
        return 0;
    }
    if (!found) return 1;
    size_t n = strlen(found);
    bool fits = n < sizeof dc;
    if (fits) memcpy(dc, found, n + 1);
    free(found);
    if (!fits) {
        nt_trace(NT_TRACE_FMT, "WideCharToMultiByte", "nt/lib/ntutil", __LINE__, KS_ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (name) *name = dc;
    return 1;
}

int nt_get_primary_dc_name(char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    char16_t w[256];
    if (!ntx_get_dc_name_w(w, 256)) return 0;
    size_t units = 0;
    while (w[units]) units++;
    if (units && strutl_utf16to8(buf, w, units, size - 1) != 0) {
        buf[0] = '\0';
        return 0;
    }
    return 1;
}

int nt_get_drive_type(const char *path, int *kind) {
    char full[1024];
    struct statfs fs;
    if (!path || nt_get_full_path(path, full, sizeof full) != 0 || strlen(full) > 259 ||
        statfs(full, &fs) != 0)
        return -1;
    int k = 1;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x5346414F:  // AFS
    case 0x73757245:  // Coda
    case 0x01021997:  // 9P
        k = 3;
        break;
    case 0x9660:      // ISO 9660
    case 0x15013346:  // UDF
        k = 4;
        break;
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
        k = 5;
        break;
    }
    if (kind) *kind = k;
    return k;
}

char16_t *nt_to_wide_string(const char *text) {
    if (!text) return nullptr;
    size_t len = strlen(text);
    auto *w = static_cast<char16_t *>(calloc(1, 2 * len + 12));
    size_t used = 0;
    if (w && len && (strutl_utf8to16(w, text, len, len, &used) != 0 || used != len)) {
        free(w);
        return nullptr;
    }
    return w;
}

const nt_shared_sd_t *nt_get_shared_object_sd() {
    static nt_shared_sd_t sd;
    static bool built = false;
    ntp_library_guard g;
    if (!built) {
        static const uint32_t auth_users[] = {11}, admins[] = {32, 544}, system[] = {18};
        struct { const uint32_t *subs; unsigned n; uint32_t mask; } rows[] = {
            {auth_users, 1, NT_GENERIC_READ | NT_GENERIC_WRITE},
            {admins, 2, NT_GENERIC_ALL},
            {system, 1, NT_GENERIC_ALL}};
        for (unsigned i = 0; i < 3; i++) {
            nt_sid_t *s = nt_sid_make(5, rows[i].n, rows[i].subs);
            if (!s) return nullptr;
            memcpy(sd.entries[i].sid, s, nt_sid_length(s));
            sd.entries[i].mask = rows[i].mask;
            nt_free_sid(s);
        }
        sd.count = 3;
        built = true;
    }
    return &sd;
}
