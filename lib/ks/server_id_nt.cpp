// The identity of a storage directory: its owner and group (the directory's
// own descriptor and identity.sd), its supplementary groups (groups.sd) and
// an owner change handed to the new owner (new.owner).
#include "lib/ks/server_id_nt_int.h"

#include "platform/filesec.h"
#include "lib/ks/sysutl.h"
#include "nt/lib/nt_priv.h"
#include "nt/lib/nt_sid.h"
#include "nt/lib/ntutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

using namespace srv;

namespace {

// Two sources hold the identity: the directory's own descriptor, and the files identity.sd and
// groups.sd. server_read_ids merges the two files, and server_get_ids combines them with the
// descriptor where the volume has ACLs. The setters all go through server_write_ids, which builds
// every descriptor first, removes the old files, takes the directory over for the process user,
// writes and protects the new files, and hands the directory to the new owner last. Adding or
// removing one group reads groups.sd, edits the list and rewrites that file alone. Helpers that
// deal in descriptors return Win32 codes, which the errno-returning functions convert with
// to_errno.
constexpr char kIdentity[] = "identity.sd", kGroups[] = "groups.sd", kNewOwner[] = "new.owner";

// Shared by the whole process and guarded by flags_mutex(). server_advice_impersonation sets it
// and nothing here clears it again; server_write_ids reads it when the final owner assignment has
// been tried.
bool impersonation_advised = false;

// A missing parent directory counts as an absent file too, so callers treat both codes alike.
bool not_found(unsigned e) { return e == KS_ERROR_FILE_NOT_FOUND || e == KS_ERROR_PATH_NOT_FOUND; }

// Owns one descriptor and frees it on every return path, which is what lets the functions below
// return early. Pass &holder.p to one successful read or build: filling it a second time would
// lose the first pointer, since nothing is freed before the overwrite.
struct sd_holder {
    server_sd_t *p = nullptr;
    ~sd_holder() { server_sd_free(p); }
};

// Scoped ownership privileges. `saved` has meaning only while `on` is true, so a second enable()
// keeps the first saved state and a second restore() does nothing. The destructor covers exits
// that leave between the two calls, such as the break after a failed grant in server_write_ids.
struct privileges {
    nt_privilege_state_t saved{};
    bool on = false;
    void enable() {
        if (!on) on = nt_enable_ownership_privileges(&saved) != 0;
    }
    void restore() {
        if (on) nt_restore_privileges(&saved);
        on = false;
    }
    ~privileges() { restore(); }
};

// True when the caller names no user, no group and no supplementary groups. server_set_ids_flag
// takes that as a request to keep the stored identity.
bool all_dontcare(const credutl_sid_credentials_t *ids) {
    return ids->user.type == CREDUTL_SID_TYPE_DONTCARE && ids->group.type == CREDUTL_SID_TYPE_DONTCARE &&
           ids->count <= 0;
}

}  // namespace

// ---- security files ------------------------------------------------------------

unsigned server_read_sd_file(const char *path, server_sd_t **out) {
    // On success the caller owns *out and frees it with server_sd_free; on failure past this check
    // *out is null.
    if (!path || !out) return KS_ERROR_INVALID_PARAMETER;
    *out = nullptr;
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so a link is
    // not read in place of the file.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return ks_win32_from_host(errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // errno is saved first because close() may overwrite it.
        int e = errno;
        close(fd);
        return ks_win32_from_host(e);
    }
    // Anything but a regular file is refused, as is a file of 19 bytes or fewer, before a buffer
    // is sized from st_size.
    if (!S_ISREG(st.st_mode) || st.st_size < 20) {
        close(fd);
        return HOST_ERROR_INVALID_SECURITY_DESCR;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // read() may return fewer bytes than asked, so the loop goes on until the size seen by fstat
    // is reached. If the file shrinks meanwhile, read() returns 0, the loop ends short and the
    // caller gets KS_ERROR_INVALID_DATA; bytes appended after fstat are ignored.
    while (got < bytes.size()) {
        ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got != bytes.size()) return KS_ERROR_INVALID_DATA;
    auto *sd = new server_sd_t;
    if (unsigned e = host_sd_decode(bytes.data(), bytes.size(), sd)) {
        delete sd;
        return e;
    }
    *out = sd;
    return 0;
}

// Overwrites an existing file in place. The open has no O_CREAT, so the file must have been
// created beforehand, as server_write_ids does with server_create_fsobj_sd.
unsigned server_write_sd_file(const char *path, const server_sd_t *sd) {
    if (!path || !sd) return KS_ERROR_INVALID_PARAMETER;
    bool is_dir = false, ro = false;
    if (unsigned e = attributes(path, &is_dir, &ro)) return e;
    // The descriptor is checked and encoded before the open below truncates the file, so a bad
    // descriptor leaves the old contents intact.
    if (sd->revision != 1 || host_sd_check(*sd)) return HOST_ERROR_INVALID_SECURITY_DESCR;
    std::vector<uint8_t> bytes = host_sd_encode(*sd);
    // A read-only attribute is lifted for the write and put back at the end, also when the open or
    // the write failed.
    if (ro && !nt_unset_file_readonly(path)) return KS_ERROR_ACCESS_DENIED;
    unsigned e = 0;
    int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        e = ks_win32_from_host(errno);
    } else {
        size_t put = 0;
        while (put < bytes.size()) {
            ssize_t n = write(fd, bytes.data() + put, bytes.size() - put);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            put += static_cast<size_t>(n);
        }
        if (put != bytes.size()) e = KS_ERROR_INVALID_DATA;
        close(fd);
    }
    if (ro) nt_set_file_readonly(path);
    return e;
}

// Stores a group list as a DACL: each group becomes an allow entry with mask 0, which grants
// nothing and merely carries the SID. Empty SIDs are skipped, so two groups and one empty SID give
// two entries. The caller owns *out on success.
unsigned server_build_groups_sd(const server_sid_t *owner, const server_sid_t *group,
                                const std::vector<std::vector<uint8_t>> &groups, server_sd_t **out) {
    if (!out) return KS_ERROR_INVALID_PARAMETER;
    *out = nullptr;
    auto *sd = new server_sd_t;
    sd->control = HOST_SE_DACL_PRESENT;
    sd->owner = of(owner);
    sd->group = of(group);
    for (const auto &g : groups)
        if (!g.empty()) sd->dacl.aces.push_back(host_ace_t{HOST_ACE_ALLOWED, 0, 0, g, {}});
    // The ACL is checked first so that its own error code is reported; a missing owner or group,
    // or a descriptor that fails its check, becomes the general descriptor error.
    unsigned e = host_acl_check(sd->dacl);
    if (!e && (sd->owner.empty() || sd->group.empty() || host_sd_check(*sd)))
        e = HOST_ERROR_INVALID_SECURITY_DESCR;
    if (e) {
        delete sd;
        return e;
    }
    *out = sd;
    return 0;
}

// The reverse of server_build_groups_sd. Owner, group and DACL must be present and not marked as
// defaulted, and a null DACL is refused. The process group is required because its entries have to
// be told apart from real supplementary groups.
unsigned server_parse_groups_sd(const server_sd_t *sd, const server_sid_t *process_group,
                                std::vector<uint8_t> *owner, std::vector<uint8_t> *group,
                                std::vector<std::vector<uint8_t>> *groups) {
    if (!process_group) {
        print(IMSG_TYPE_ERROR, M_NO_GROUP);
        return HOST_ERROR_NONE_MAPPED;
    }
    if (!sd || sd->revision != 1 || sd->owner.empty() || sd->group.empty() ||
        (sd->control & (HOST_SE_OWNER_DEFAULTED | HOST_SE_GROUP_DEFAULTED | HOST_SE_DACL_DEFAULTED)) ||
        !(sd->control & HOST_SE_DACL_PRESENT) || sd->dacl_null)
        return HOST_ERROR_INVALID_SECURITY_DESCR;
    if (sd->dacl.revision != HOST_ACL_REVISION) return HOST_ERROR_INVALID_ACL;
    sid_v pg = of(process_group), all = everyone(), co = creator_owner();
    groups->clear();
    for (const auto &a : sd->dacl.aces) {
        // Entries that are not plain allow entries, or that are inherit-only, are passed over
        // without an error. The process group, everyone and creator-owner are not supplementary
        // groups either: a DACL of A, everyone, B yields the list A, B.
        if (a.type != HOST_ACE_ALLOWED || (a.flags & HOST_ACE_INHERIT_ONLY)) continue;
        if (a.sid == co || a.sid == pg || a.sid == all) continue;
        // Entries past the limit are dropped silently. server_read_ids relies on this bound when
        // it copies the list into out->groups.
        if (groups->size() == CREDUTL_MAX_GROUPS) break;
        groups->push_back(a.sid);
    }
    *owner = sd->owner;
    *group = sd->group;
    return 0;
}

// ---- reading the identity -----------------------------------------------------

unsigned server_read_ids(int *mode, const char *dir, const server_sid_t *process_group,
                         credutl_sid_credentials_t *out) {
    sid_v pg = process_group ? of(process_group) : product_group();
    if (!dir || !out) return KS_ERROR_INVALID_PARAMETER;
    if (mode) *mode = -1;
    *out = credutl_sid_credentials_t{};
    std::string id_file = join(dir, kIdentity), gr_file = join(dir, kGroups);
    bool have_identity = false;
    sid_v id_owner, id_group;
    sd_holder sd;
    unsigned e = server_read_sd_file(id_file.c_str(), &sd.p);
    if (!e) {
        if (sd.p->owner.empty() || (sd.p->control & HOST_SE_OWNER_DEFAULTED)) {
            print(IMSG_TYPE_ERROR, M_OWNER, id_file.c_str(), win_text(HOST_ERROR_INVALID_SECURITY_DESCR));
            return HOST_ERROR_INVALID_SECURITY_DESCR;
        }
        if (sd.p->group.empty() || (sd.p->control & HOST_SE_GROUP_DEFAULTED)) {
            print(IMSG_TYPE_ERROR, M_GROUP, id_file.c_str(), win_text(HOST_ERROR_INVALID_SECURITY_DESCR));
            return HOST_ERROR_INVALID_SECURITY_DESCR;
        }
        if (mode) {
            server_prot_t prot;
            int idx = -1;
            // A DACL that does not parse does not fail the read: owner and group are still
            // returned, and only *mode shows the problem. idx names a message to print when the
            // parser supplied one.
            if (server_parse_sd(sd.p, 1, ptr(pg), &prot, &idx) == 0) *mode = server_prot_to_mode(&prot);
            else if (idx >= 0) print(IMSG_TYPE_ERROR, idx);
        }
        have_identity = true;
        id_owner = sd.p->owner;
        id_group = sd.p->group;
        out->user = cred_of(id_owner);
        // Absence of identity.sd is no error yet, since groups.sd may still supply owner and
        // group.
        out->group = cred_of(id_group);
    } else if (!not_found(e)) {
        print(IMSG_TYPE_ERROR, M_SEC_READ, id_file.c_str(), win_text(e));
        return e;
    }
    sd_holder gsd;
    e = server_read_sd_file(gr_file.c_str(), &gsd.p);
    // With identity.sd present, a missing groups.sd means no supplementary groups. With both
    // missing, the caller gets the not-found code and can tell "no identity" from a damaged one.
    if (not_found(e)) return have_identity ? 0 : e;
    sid_v owner, group;
    std::vector<sid_v> list;
    if (!e) e = server_parse_groups_sd(gsd.p, ptr(pg), &owner, &group, &list);
    if (e) {
        print(IMSG_TYPE_ERROR, M_GROUPS, gr_file.c_str(), win_text(e));
        return e;
    }
    if (have_identity) {
        // On disagreement identity.sd wins: out already holds its owner and group, and groups.sd
        // adds only its list.
        if (owner != id_owner || group != id_group)
            print(IMSG_TYPE_WARNING, M_OUT_OF_SYNCH, dir, kIdentity, kGroups);
    } else {
        out->user = cred_of(owner);
        out->group = cred_of(group);
    }
    out->count = static_cast<int32_t>(list.size());
    for (size_t i = 0; i < list.size(); i++) out->groups[i] = cred_of(list[i]);
    return 0;
}

// On a volume without ACLs the two files are the sole source. With ACLs the directory's descriptor
// supplies owner and group, and the files supply the group list and possibly a pending owner.
int server_get_ids(const char *dir, credutl_sid_credentials_t *out) {
    if (!dir || !out) return KS_EINVAL;
    int vol = volume_acl(dir);
    if (vol < 0) {
        print(IMSG_TYPE_ERROR, M_CANT_TELL_ACL, dir);
        return KS_EINVAL;
    }
    credutl_sid_credentials_t files{};
    int mode = -1;
    sid_v pg = product_group();
    unsigned e = server_read_ids(&mode, dir, ptr(pg), &files);
    bool have_files = e == 0;
    // Without ACLs a failed read is final, and plain absence is returned without a message from
    // here. With ACLs the function goes on with the descriptor alone.
    if (e && !vol) {
        if (!not_found(e)) print(IMSG_TYPE_ERROR, M_SEC_READ, dir, win_text(e));
        return to_errno(e);
    }
    credutl_sid_credentials_t r = files;
    if (vol) {
        sd_holder sd;
        if ((e = server_get_file_sd(dir, &sd.p)) != 0) {
            print(IMSG_TYPE_ERROR, M_GET_SD, dir, win_text(e));
            return to_errno(e);
        }
        if (sd.p->owner.empty() || (sd.p->control & HOST_SE_OWNER_DEFAULTED)) {
            print(IMSG_TYPE_ERROR, M_OWNER, dir, win_text(HOST_ERROR_INVALID_SECURITY_DESCR));
            return KS_EINVAL;
        }
        if (sd.p->group.empty() || (sd.p->control & HOST_SE_GROUP_DEFAULTED)) {
            print(IMSG_TYPE_ERROR, M_GROUP, dir, win_text(HOST_ERROR_INVALID_SECURITY_DESCR));
            return KS_EINVAL;
        }
        r.user = cred_of(sd.p->owner);
        r.group = cred_of(sd.p->group);
        if (have_files) {
            // The files were read but gave no mode, either because identity.sd is absent and only
            // groups.sd exists or because its DACL did not parse. The identity is then refused.
            if (mode == -1) {
                print(IMSG_TYPE_ERROR, M_UNKNOWN, dir);
                return KS_EINVAL;
            }
            // A differing owner with an equal group is read as an owner change still under way.
            // Directory A:G with identity.sd B:G returns B:G. Directory A:G with identity.sd B:H
            // prints the warning and returns A:G.
            if (!credutl_sid_eq(&r.user, &files.user)) {
                if (credutl_sid_eq(&r.group, &files.group)) r.user = files.user;
                else print(IMSG_TYPE_WARNING, M_OUT_OF_SYNCH, dir, kIdentity, kGroups);
            }
        }
    }
    // When reading the files failed, `files` may be partly filled; user and group were replaced
    // above, and a count of 0 hides the rest.
    r.count = have_files ? files.count : 0;
    *out = r;
    return 0;
}

// ---- writing the identity -------------------------------------------------------

int server_write_new_owner(const server_sid_t *process_group, const char *dir,
                           const credutl_sid_credentials_t *working,
                           const credutl_sid_credentials_t *ids) {
    std::string file = join(dir, kNewOwner);
    int rc = server_remove_fsobj(file.c_str());
    if (rc && rc != KS_ENOENT) return rc;
    if ((rc = server_create_fsobj_sd(file.c_str(), working, 0664, 0, process_group)) != 0) return rc;
    sid_v owner = nt_of(&ids->user);
    char sid_text[200] = "";
    if (!owner.empty()) ntx_sid_to_str(owner.data(), sid_text, sizeof sid_text);
    std::string name = sysutl_usid_to_user(&ids->user, 2, nullptr);
    FILE *f = fopen(file.c_str(), "we");
    if (!f) {
        rc = ks_errno_from_host(errno);
        server_remove_fsobj(file.c_str());
        return rc;
    }
    fprintf(f, "%s %s\n", name.c_str(), sid_text);
    fclose(f);
    if ((rc = server_protect_fsobj_sd(file.c_str(), ids, -1, 0444, process_group)) != 0) {
        server_remove_fsobj(file.c_str());
        return rc;
    }
    return 0;
}

// The network deny entry is stripped first where the platform has one. That result is not checked;
// the removal alone decides the outcome, and an absent file counts as success.
int server_remove_new_owner(const char *dir) {
    std::string file = join(dir, kNewOwner);
    if (nt_get_platform() & NT_PLATFORM_NT_FAMILY) server_remove_network_denied_ace(file.c_str());
    int rc = server_remove_fsobj(file.c_str());
    return rc == KS_ENOENT ? 0 : rc;
}

// `flags` takes the SERVER_IDS_ values. Arguments, SIDs and all three descriptors are settled
// before the first file is removed, so a failure up to that point leaves the stored identity as it
// was.
int server_write_ids(const char *dir, const server_sid_t *process_group,
                     const credutl_sid_credentials_t *ids, int flags) {
    if (!dir || !ids) return KS_EINVAL;
    int vol = volume_acl(dir);
    if (vol < 0) {
        print(IMSG_TYPE_ERROR, M_CANT_TELL_ACL, dir);
        return KS_EINVAL;
    }
    sid_v pg = process_group ? of(process_group) : product_group();
    if (pg.empty()) {
        print(IMSG_TYPE_ERROR, M_NO_GROUP);
        return 1;
    }
    sid_v user = process_user();
    if (user.empty()) {
        print(IMSG_TYPE_ERROR, M_USER_SID);
        return 5;
    }
    // The identity used while the work is in progress: the process user, who must be able to write
    // the files, with the target group.
    credutl_sid_credentials_t working{};
    working.user = cred_of(user);
    working.group = ids->group;
    sid_v owner = nt_of(&ids->user), group = nt_of(&ids->group);
    sid_v all = everyone(), co = creator_owner();
    if (owner.empty() || group.empty() || group == all || group == co) return KS_EINVAL;
    std::vector<sid_v> list;
    // Both limits matter: `i` bounds the read from ids->groups, and the list size bounds what goes
    // into groups.sd. Skipped SIDs are the ones server_parse_groups_sd would ignore on reading.
    for (int i = 0; i < ids->count && i < CREDUTL_MAX_GROUPS && list.size() < CREDUTL_MAX_GROUPS; i++) {
        sid_v g = nt_of(&ids->groups[i]);
        if (!g.empty() && g != pg && g != all && g != co) list.push_back(g);
    }
    server_prot_t prot;
    prot.owner = owner;
    prot.group = group;
    server_mode_to_prot(&prot, flags & SERVER_IDS_GROUP_WRITE_MODE ? 0775 : 0755);
    if (flags & SERVER_IDS_GROUP_WRITABLE) prot.group_writable = 1;
    // d1 goes on the directory and names the process user as descriptor owner; d2 is the content
    // of identity.sd and names the new owner; d3 is the content of groups.sd. d1 and d2 share the
    // same owner, group and masks in `prot`.
    sd_holder d1, d2, d3;
    unsigned e = server_build_sd(&prot, user.data(), 1, pg.data(), &d1.p);
    if (!e) e = server_build_sd(&prot, owner.data(), 1, pg.data(), &d2.p);
    if (!e) e = server_build_groups_sd(owner.data(), group.data(), list, &d3.p);
    if (e) {
        print(IMSG_TYPE_ERROR, M_BUILD_SD, dir, win_text(e));
        return to_errno(e);
    }
    std::string id_file = join(dir, kIdentity), gr_file = join(dir, kGroups);
    // Both removals are attempted even if the first fails. Absence is fine; otherwise the first
    // file's error takes precedence.
    int r1 = server_remove_fsobj(id_file.c_str()), r2 = server_remove_fsobj(gr_file.c_str());
    int result = r1 && r1 != KS_ENOENT ? r1 : (r2 && r2 != KS_ENOENT ? r2 : 0);
    if (result) return result;
    bool changed = false;
    privileges priv;
    // Runs once; `break` jumps to the shared end, where a failure after the directory was touched
    // is reported as out of synch.
    do {
        if (vol) {
            priv.enable();
            // Failing to take ownership is tolerated here, because the grant that follows decides
            // whether the work can go on.
            if (assign_owner(user.data(), dir) == 0) changed = true;
            if (!server_grant_full_access(user.data(), pg.data(), dir)) {
                result = KS_EACCES;
                break;
            }
            changed = true;
            priv.restore();
            // The record is in place before the new identity files exist, so an owner change that
            // stops later leaves new.owner behind.
            if ((result = server_write_new_owner(pg.data(), dir, &working, ids)) != 0) break;
        }
        struct {
            const std::string &file;
            const server_sd_t *sd;
        } files[] = {{id_file, d2.p}, {gr_file, d3.p}};
        // The files are created writable for the process user and filled here. Protection waits
        // for the second loop, which gives them to `ids` with mode 0444. The breaks leave this
        // loop alone, hence the test of `result` after it.
        for (auto &f : files) {
            int rc = server_create_fsobj_sd(f.file.c_str(), &working, 0664, 0, pg.data());
            if (rc) {
                print(IMSG_TYPE_ERROR, M_CREATE_SEC, f.file.c_str(), errno_text(rc));
                result = rc;
                break;
            }
            if (unsigned we = server_write_sd_file(f.file.c_str(), f.sd)) {
                print(IMSG_TYPE_ERROR, M_WRITE_SEC, f.file.c_str(), win_text(we));
                result = to_errno(we);
                break;
            }
        }
        if (result) break;
        // Both files are protected even if the first call fails, and the first error is kept.
        for (auto &f : files) {
            int rc = server_protect_fsobj_sd(f.file.c_str(), ids, -1, 0444, pg.data());
            if (rc && !result) result = rc;
        }
        if (result || !vol) break;
        // Owner and group come from d1, so the directory still belongs to the process user after
        // this step; the real owner is assigned next, under the privileges.
        if ((e = host_set_file_security(dir, HOST_OWNER_INFO | HOST_GROUP_INFO, *d1.p)) != 0) {
            print(IMSG_TYPE_ERROR, M_SET_OWNER, dir, win_text(e));
            result = to_errno(e);
            break;
        }
        priv.enable();
        e = assign_owner(owner.data(), dir);
        priv.restore();
        bool advised;
        {
            std::lock_guard<std::mutex> g(flags_mutex());
            advised = impersonation_advised;
        }
        // The record is dropped when the directory reached its new owner, or when
        // server_advice_impersonation was called earlier. Otherwise new.owner stays and the
        // warnings name the user; that alone is not a failure, and `result` stays 0.
        if (e == 0 || advised) {
            server_remove_new_owner(dir);
        } else {
            print(IMSG_TYPE_WARNING, M_SET_OWNER, dir, win_text(e));
            print(IMSG_TYPE_WARNING, M_RELOGIN, sysutl_usid_to_user(&ids->user, 2, nullptr));
        }
        // The final DACL goes on last, replacing the wide access granted at the start once the
        // other steps no longer need it.
        if ((e = host_set_file_security(dir, HOST_DACL_INFO, *d1.p)) != 0) {
            print(IMSG_TYPE_ERROR, M_SET_ACL, dir, win_text(e));
            result = to_errno(e);
        }
    } while (false);
    if (result && changed) print(IMSG_TYPE_ERROR, M_OUT_OF_SYNCH, dir, kIdentity, kGroups);
    return result;
}

int server_set_ids(const char *dir, const credutl_sid_credentials_t *ids) {
    return server_write_ids(dir, nullptr, ids, 0);
}

// Don't-care ids mean "same identity, new flags": the stored ids are read back and rewritten.
// `cur` is declared outside the block because `ids` points to it in the final call. Null ids pass
// through and are refused by server_write_ids.
int server_set_ids_flag(const char *dir, const credutl_sid_credentials_t *ids, int flags) {
    credutl_sid_credentials_t cur;
    if (ids && all_dontcare(ids)) {
        if (unsigned e = server_read_ids(nullptr, dir, nullptr, &cur)) {
            print(IMSG_TYPE_ERROR, M_SEC_READ, dir ? dir : "", win_text(e));
            return to_errno(e);
        }
        ids = &cur;
    }
    return server_write_ids(dir, nullptr, ids, flags);
}

int server_save_ids_flag(const char *dir, int flags) {
    credutl_sid_credentials_t c;
    if (credutl_get_sid_credentials(&c) != 0) return 1;
    // Supplementary groups of the current credentials are left out, so groups.sd is written with
    // an empty list.
    c.count = 0;
    return server_write_ids(dir, nullptr, &c, flags);
}

int server_save_ids(const char *dir) { return server_save_ids_flag(dir, 0); }

// ---- group list changes --------------------------------------------------------

namespace {

// Reads groups.sd: 0 with the descriptor parts, -1 when it is absent, or an
// errno value (message printed).
int read_groups(const char *dir, const sid_v &pg, sid_v *owner, sid_v *group, std::vector<sid_v> *list) {
    std::string file = join(dir, kGroups);
    sd_holder sd;
    unsigned e = server_read_sd_file(file.c_str(), &sd.p);
    if (not_found(e)) return -1;
    if (e) {
        print(IMSG_TYPE_ERROR, M_SEC_READ, file.c_str(), win_text(e));
        return to_errno(e);
    }
    if ((e = server_parse_groups_sd(sd.p, pg.data(), owner, group, list)) != 0) {
        print(IMSG_TYPE_ERROR, M_GROUPS, dir, win_text(e));
        return to_errno(e);
    }
    return 0;
}

// Rebuilds the whole descriptor from the parsed parts and overwrites the existing file. Entries
// that the parser skipped are therefore not carried over.
int write_groups(const char *dir, const sid_v &owner, const sid_v &group, const std::vector<sid_v> &list) {
    std::string file = join(dir, kGroups);
    sd_holder sd;
    if (unsigned e = server_build_groups_sd(owner.data(), group.data(), list, &sd.p)) {
        print(IMSG_TYPE_ERROR, M_BUILD_SD, dir, win_text(e));
        return to_errno(e);
    }
    if (unsigned e = server_write_sd_file(file.c_str(), sd.p)) {
        print(IMSG_TYPE_ERROR, M_WRITE_SEC, file.c_str(), win_text(e));
        return to_errno(e);
    }
    return 0;
}

}  // namespace

// Refuses the SIDs that server_parse_groups_sd would skip, since they would vanish on the next
// read.
int server_add_group_id(const char *dir, const credutl_sid_t *group) {
    if (!dir || !group) return KS_EINVAL;
    sid_v pg = product_group();
    if (pg.empty()) {
        print(IMSG_TYPE_ERROR, M_NO_GROUP);
        return 1;
    }
    sid_v g = nt_of(group);
    if (g.empty() || g == pg || g == everyone() || g == creator_owner()) return KS_EINVAL;
    sid_v owner, grp;
    std::vector<sid_v> list;
    int rc = read_groups(dir, pg, &owner, &grp, &list);
    // -1 means there is no groups.sd; the call then succeeds without creating one.
    if (rc) return rc < 0 ? 0 : rc;
    // Adding a group twice gives a warning and success, and leaves the file untouched.
    for (const auto &x : list)
        if (x == g) {
            print(IMSG_TYPE_WARNING, M_ALREADY, sysutl_gsid_to_group(group, 2, nullptr));
            return 0;
        }
    if (list.size() >= CREDUTL_MAX_GROUPS) {
        print(IMSG_TYPE_ERROR, M_TOO_MANY, sysutl_gsid_to_group(group, 2, nullptr));
        return to_errno(KS_ERROR_INVALID_PARAMETER);
    }
    list.push_back(g);
    return write_groups(dir, owner, grp, list);
}

int server_remove_group_id(const char *dir, const credutl_sid_t *group) {
    if (!dir || !group) return KS_EINVAL;
    sid_v pg = product_group();
    if (pg.empty()) {
        print(IMSG_TYPE_ERROR, M_NO_GROUP);
        return 1;
    }
    sid_v g = nt_of(group), owner, grp;
    std::vector<sid_v> list, kept;
    int rc = read_groups(dir, pg, &owner, &grp, &list);
    if (rc) return rc < 0 ? 0 : rc;
    // Every matching entry is dropped, duplicates included. An unchanged size means the group was
    // not listed, which is a warning and not an error, and the file is not rewritten.
    for (auto &x : list)
        if (x != g) kept.push_back(x);
    if (kept.size() == list.size()) {
        print(IMSG_TYPE_WARNING, M_NOT_THERE, sysutl_gsid_to_group(group, 2, nullptr));
        return 0;
    }
    return write_groups(dir, owner, grp, kept);
}

// Asks for mode 0666 while adding is allowed and 0444 otherwise, with user and group passed as
// don't-care.
int server_allow_add_group_id(const char *dir, int allow) {
    if (!dir) return KS_EINVAL;
    credutl_sid_credentials_t keep{};
    keep.user = CREDUTL_SID_DONTCARE;
    keep.group = CREDUTL_SID_DONTCARE;
    return server_protect_fsobj(join(dir, kGroups).c_str(), &keep, -1, allow ? 0666 : 0444);
}

// Has an effect only in a process without ownership privileges. From then on server_write_ids
// removes new.owner without a warning even when it could not assign the new owner.
void server_advice_impersonation() {
    if (nt_has_ownership_privileges()) return;
    std::lock_guard<std::mutex> g(flags_mutex());
    impersonation_advised = true;
}

// Neither of these two calls changes any state; both report success.
int server_establish_identity_substituted() { return 0; }
int server_establish_nonpriv_identity() { return 0; }
