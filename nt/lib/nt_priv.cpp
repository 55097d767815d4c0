#include "nt/lib/nt_priv.h"

#include "nt/lib/nt_account.h"
#include "nt/lib/nt_groups.h"
#include "nt/lib/nt_private.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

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
// hidden have no Linux counterpart and are accepted without change.
int nt_set_file_readonly(const char *path) {
    struct stat st;
    if (!path || lstat(path, &st) != 0) return 0;
    return chmod(path, st.st_mode & 07555 & ~static_cast<mode_t>(0222)) == 0;
}

int nt_unset_file_readonly(const char *path) {
    struct stat st;
    if (!path || lstat(path, &st) != 0) return 0;
    if (st.st_mode & S_IWUSR) return 1;
    return chmod(path, (st.st_mode & 07777) | S_IWUSR) == 0;
}

int nt_set_file_archive(const char *path) {
    struct stat st;
    return path && lstat(path, &st) == 0;
}

int nt_set_file_hidden(const char *path) { return nt_set_file_archive(path); }

int nt_get_file_readonly(const char *path) {
    struct stat st;
    if (!path || lstat(path, &st) != 0) return 1;
    return (st.st_mode & S_IWUSR) == 0;
}

void nt_flush_identity_caches() {
    ntp_flush_account_caches();
    ntp_flush_group_caches();
    ntp_library_guard g;
    ownership_answer = -1;
}
