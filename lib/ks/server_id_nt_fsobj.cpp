// Storage objects in Unix terms: create, protect, read, check, test access
// and remove files and directories by owner, group and mode bits (or by a
// POSIX-style access list), the same over trees, and the ".hostname" file.
#include "lib/ks/server_id_nt_int.h"

#include "platform/filesec.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/stg.h"
#include "lib/ks/sysutl.h"
#include "nt/lib/nt_priv.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace srv;

namespace {

bool dontcare(const credutl_sid_t &s) { return s.type == CREDUTL_SID_TYPE_DONTCARE; }
bool nothing_to_do(const credutl_sid_credentials_t *ids, int clear, int set) {
    return dontcare(ids->user) && dontcare(ids->group) && clear == 0 && (set == 0 || set == -1);
}
int apply_bits(int mode, int clear, int set) {
    return (mode & ~(clear == -1 ? 07777 : clear)) | (set == -1 ? 0 : set);
}

// Sets or clears the read-only attribute of a held object; 0 or a Win32
// code.
unsigned set_readonly(int fd, bool on) {
    errno = 0;
    int ok = on ? nt_set_file_readonly_fd(fd) : nt_unset_file_readonly_fd(fd);
    return ok ? 0 : ks_win32_from_host(errno ? errno : EACCES);
}

struct privileges {
    nt_privilege_state_t saved{};
    bool on = false;
    void enable() {
        if (!on) on = nt_enable_ownership_privileges(&saved) != 0;
    }
    ~privileges() {
        if (on) nt_restore_privileges(&saved);
    }
};

const char *mark_text(bool wrong) {
    static thread_local char buf[32];
    if (!wrong) return "";
    imsg_snprintf(buf, sizeof buf, table(), M_WRONG);
    return buf;
}

// The volume's kind and the object's attributes, with the messages of a
// failure (unless quiet): 0, or the errno value to return.
int look(const obj &o, bool quiet, int *vol, bool *is_dir, bool *ro) {
    if (unsigned e = attributes(o.fd, is_dir, ro)) {
        if (!quiet) print(IMSG_TYPE_ERROR, M_GET_ATTR, o.name, win_text(e));
        return to_errno(e);
    }
    *vol = volume_acl(o.fd);
    if (*vol < 0) {
        if (!quiet) print(IMSG_TYPE_ERROR, M_CANT_TELL_ACL, o.name);
        return KS_EINVAL;
    }
    return 0;
}

// Runs op on the object of a pathname, held from look to change; a path
// that cannot be opened answers as its lstat did.
template <class Op>
int on_path(const char *path, bool quiet, Op op) {
    held h(AT_FDCWD, path);
    if (h.error) {
        if (!quiet) print(IMSG_TYPE_ERROR, M_GET_ATTR, path, win_text(h.error));
        return to_errno(h.error);
    }
    return op(obj{h.fd, path});
}

}  // namespace

// ---- creation ----------------------------------------------------------------

int server_create_fsobj_sd(const char *path, const credutl_sid_credentials_t *ids, int mode,
                           int is_dir, const server_sid_t *process_group) {
    if (!path) return KS_EINVAL;
    return server_create_fsobj_sd_at(AT_FDCWD, path, ids, mode, is_dir, process_group);
}

int server_create_fsobj_sd_at(int dir, const char *name, const credutl_sid_credentials_t *ids,
                              int mode, int is_dir, const server_sid_t *process_group) {
    if (!name || !ids) return KS_EINVAL;
    const std::string shown = shown_at(dir, name);
    const char *path = shown.c_str();
    sid_v pg = process_group ? of(process_group) : product_group();
    sid_v user = process_user();
    if (user.empty()) {
        print(IMSG_TYPE_ERROR, M_USER_SID);
        return 5;
    }
    server_prot_t prot;
    prot.owner = nt_of(&ids->user);
    prot.group = nt_of(&ids->group);
    if (prot.owner.empty() || prot.group.empty()) return KS_EINVAL;
    server_mode_to_prot(&prot, mode);
    server_sd_t *sd = nullptr;
    if (unsigned e = server_build_sd(&prot, user.data(), is_dir, ptr(pg), &sd)) {
        print(IMSG_TYPE_ERROR, M_BUILD_SD, path, win_text(e));
        return to_errno(e);
    }
    unsigned e = is_dir ? host_create_directory_sd_at(dir, name, *sd)
                        : host_create_file_sd_at(dir, name, *sd, (mode & 0222) == 0);
    server_sd_free(sd);
    if (e && e != HOST_ERROR_FILE_EXISTS && e != KS_ERROR_ALREADY_EXISTS)
        print(IMSG_TYPE_ERROR, is_dir ? M_MKDIR : M_CREATE, path, win_text(e));
    return to_errno(e);
}

int server_create_fsobj_acl(const char *path, const credutl_sid_credentials_t *ids, int mode,
                            sysutl_acl_t acl, int is_dir) {
    if (acl) return sysutl_acl_set_nt_sd(path, is_dir, acl);
    return server_create_fsobj_sd(path, ids, mode, is_dir, nullptr);
}

int server_create_fsobj(const char *path, const credutl_sid_credentials_t *ids, int mode, int is_dir) {
    return server_create_fsobj_acl(path, ids, mode, nullptr, is_dir);
}

// ---- protection --------------------------------------------------------------

namespace {

int protect_sd(const obj &o, const credutl_sid_credentials_t *ids, int clear, int set,
               const server_sid_t *process_group) {
    const char *path = o.name;
    int acl;
    bool is_dir = false, ro = false;
    if (int rc = look(o, false, &acl, &is_dir, &ro)) return rc;
    if (nothing_to_do(ids, clear, set)) return 0;
    if (!acl) {
        if (is_dir) return 0;
        bool want = (apply_bits(ro ? 0 : 0777, clear, set) & 0222) == 0;
        if (unsigned e = want != ro ? set_readonly(o.fd, want) : 0) {
            print(IMSG_TYPE_ERROR, M_SET_ATTR, path, win_text(e));
            return to_errno(e);
        }
        return 0;
    }
    sid_v pg = process_group ? of(process_group) : product_group();
    sid_v user = process_user();
    if (user.empty()) {
        print(IMSG_TYPE_ERROR, M_USER_SID);
        return 5;
    }
    sid_v owner = dontcare(ids->user) ? sid_v() : nt_of(&ids->user);
    sid_v group = dontcare(ids->group) ? sid_v() : nt_of(&ids->group);
    if ((!dontcare(ids->user) && owner.empty()) || (!dontcare(ids->group) && group.empty()))
        return KS_EINVAL;

    server_prot_t prot;
    int mode;
    bool owner_changed = false, group_changed = false, owner_not_entry = true;
    if (owner.empty() || group.empty() || clear != -1) {
        server_sd_t *old = nullptr;
        if (unsigned e = get_file_sd(o.fd, &old)) {
            print(IMSG_TYPE_ERROR, M_GET_SD, path, win_text(e));
            return to_errno(e);
        }
        server_prot_t was;
        unsigned e = server_parse_sd(old, is_dir, ptr(pg), &was, nullptr);
        server_sd_free(old);
        if (e) {
            print(IMSG_TYPE_ERROR, M_UNKNOWN_STYLE, path, win_text(e));
            return e == KS_ERROR_INVALID_DATA ? -1 : to_errno(e);
        }
        mode = apply_bits(server_prot_to_mode(&was), clear, set);
        owner_not_entry = !was.owner_is_sd_owner;
        prot.owner = was.owner;
        prot.group = was.group;
        if (!owner.empty()) {
            owner_changed = owner != was.owner;
            prot.owner = owner;
        }
        if (owner_not_entry && was.owner == user) owner_changed = true;
        if (!group.empty()) {
            group_changed = group != was.group;
            prot.group = group;
        }
    } else {
        mode = set == -1 ? 0 : set;
        prot.owner = owner;
        prot.group = group;
        owner_changed = group_changed = true;
    }
    server_mode_to_prot(&prot, mode);
    server_sd_t *sd = nullptr;
    if (unsigned e = server_build_sd(&prot, user.data(), is_dir, ptr(pg), &sd)) {
        print(IMSG_TYPE_ERROR, M_BUILD_SD, path, win_text(e));
        return to_errno(e);
    }

    privileges priv;
    bool recovered = false;
    unsigned err = 0;
    for (;;) {
        int msg = -1;
        err = 0;
        if (owner_changed || group_changed || recovered) {
            err = host_set_file_security_fd(o.fd, HOST_OWNER_INFO | HOST_GROUP_INFO, *sd);
            if (err) msg = M_SET_OWNER;
        }
        if (!err && !is_dir) {
            bool want = (mode & 0222) == 0, now_ro = false;
            attributes(o.fd, nullptr, &now_ro);
            if (want != now_ro && (err = set_readonly(o.fd, want))) msg = M_SET_ATTR;
        }
        if (!err && (err = host_set_file_security_fd(o.fd, HOST_DACL_INFO, *sd))) msg = M_SET_ACL;
        if (!err) break;
        if (err == KS_ERROR_ACCESS_DENIED && !recovered) {
            priv.enable();
            assign_owner(user.data(), o);
            if (grant_full_access(user.data(), ptr(pg), o)) {
                recovered = true;
                continue;
            }
        }
        print(IMSG_TYPE_ERROR, msg, path, win_text(err));
        break;
    }
    if (!err && nt_has_ownership_privileges() && (recovered || (owner_not_entry && prot.owner != user))) {
        priv.enable();
        assign_owner(prot.owner.data(), o);
    }
    server_sd_free(sd);
    return to_errno(err);
}

int protect_acl(const obj &o, const credutl_sid_credentials_t *ids, int clear, int set,
                int acl_flag, sysutl_acl_t acl) {
    if (!acl_flag && !acl) return protect_sd(o, ids, clear, set, nullptr);
    const char *path = o.name;
    bool is_dir = false, ro = false;
    if (unsigned e = attributes(o.fd, &is_dir, &ro)) {
        print(IMSG_TYPE_ERROR, M_GET_ATTR, path, win_text(e));
        return to_errno(e);
    }
    if (nothing_to_do(ids, clear, set)) return 0;
    bool want = (apply_bits(ro ? 0555 : 0777, clear, set) & 0222) == 0;
    if (unsigned e = want != ro ? set_readonly(o.fd, want) : 0) {
        print(IMSG_TYPE_ERROR, M_SET_ATTR, path, win_text(e));
        return to_errno(e);
    }
    if (!acl_flag) return 0;
    if (acl) {
        int rc = sysutl_acl_set_nt_sd_fd(o.fd, is_dir, acl);
        if (rc) print(IMSG_TYPE_ERROR, M_SET_ACL, path, errno_text(rc));
        return rc;
    }
    if ((clear == 0 || clear == -1) && (set == 0 || set == -1)) return 0;
    server_sd_t sd;
    if (unsigned e = host_get_file_security_fd(o.fd, &sd)) {
        print(IMSG_TYPE_ERROR, M_GET_SD, path, win_text(e));
        return to_errno(e);
    }
    int c = clear == -1 ? 0 : clear, s = set == -1 ? 0 : set;
    // Masks of read, write and execute for the owner, group and other classes.
    struct klass {
        int r, w, x;
        uint32_t write_mask;
    };
    constexpr klass kOwner{0400, 0200, 0100, 0x116}, kGroup{040, 020, 010, 0x10116},
        kOther{04, 02, 01, 0x10116};
    auto edit = [&](host_ace_t &a, const klass &k) {
        auto masks = [&](int bits) {
            return (bits & k.r ? SERVER_READ : 0) | (bits & k.w ? k.write_mask : 0) |
                   (bits & k.x ? SERVER_EXECUTE : 0);
        };
        a.mask = (a.mask & ~masks(c)) | masks(s);
    };
    auto &aces = sd.dacl.aces;
    size_t n = aces.size();
    for (size_t i = 2; i < n; i++) {
        if (i == 2) edit(aces[i], kOwner);
        else if (i == n - 1) edit(aces[i], kOther);
        else edit(aces[i], kGroup);
    }
    if (unsigned e = host_set_file_security_fd(o.fd, HOST_DACL_INFO, sd)) {
        print(IMSG_TYPE_ERROR, M_SET_ACL, path, win_text(e));
        return to_errno(e);
    }
    return 0;
}

}  // namespace

int server_protect_fsobj_sd(const char *path, const credutl_sid_credentials_t *ids, int clear,
                            int set, const server_sid_t *process_group) {
    if (!path || !ids) return KS_EINVAL;
    return on_path(path, false, [&](const obj &o) { return protect_sd(o, ids, clear, set, process_group); });
}

int server_protect_fsobj_acl(const char *path, const credutl_sid_credentials_t *ids, int clear,
                             int set, int acl_flag, sysutl_acl_t acl) {
    if (!path || !ids) return KS_EINVAL;
    return on_path(path, false, [&](const obj &o) { return protect_acl(o, ids, clear, set, acl_flag, acl); });
}

int server_protect_fsobj_acl_fd(int fd, const credutl_sid_credentials_t *ids, int clear, int set,
                                int acl_flag, sysutl_acl_t acl) {
    if (fd < 0 || !ids) return KS_EINVAL;
    const std::string shown = shown_at(fd, ".");
    return protect_acl(obj{fd, shown.c_str()}, ids, clear, set, acl_flag, acl);
}

int server_protect_fsobj(const char *path, const credutl_sid_credentials_t *ids, int clear, int set) {
    return server_protect_fsobj_acl(path, ids, clear, set, 0, nullptr);
}

// ---- reading and checking ----------------------------------------------------

namespace {

int get_prot(int *mode, const obj &o, int quiet, const server_sid_t *process_group,
             credutl_sid_credentials_t *ids) {
    const char *path = o.name;
    int acl;
    bool is_dir = false, ro = false;
    if (int rc = look(o, quiet, &acl, &is_dir, &ro)) return rc;
    *ids = credutl_sid_credentials_t{};
    if (!acl) {
        ids->user = CREDUTL_SID_DONTCARE;
        ids->group = CREDUTL_SID_DONTCARE;
        if (mode) *mode = is_dir || !ro ? 0777 : 0555;
        return 0;
    }
    sid_v pg = process_group ? of(process_group) : product_group();
    server_sd_t *sd = nullptr;
    if (unsigned e = get_file_sd(o.fd, &sd)) {
        if (!quiet) print(IMSG_TYPE_ERROR, M_GET_SD, path, win_text(e));
        return to_errno(e);
    }
    server_prot_t prot;
    unsigned e = server_parse_sd(sd, is_dir, ptr(pg), &prot, nullptr);
    server_sd_free(sd);
    if (e) {
        if (!quiet) print(IMSG_TYPE_ERROR, M_UNKNOWN_STYLE, path, win_text(e));
        return e == KS_ERROR_INVALID_DATA ? -1 : to_errno(e);
    }
    if (mode) *mode = server_prot_to_mode(&prot);
    ids->user = cred_of(prot.owner);
    ids->group = cred_of(prot.group);
    return 0;
}

int check_acl(const obj &o, const credutl_sid_credentials_t *ids, int mode, sysutl_acl_t acl,
              int *ok, char **report) {
    const char *path = o.name;
    *ok = 0;
    if (report) *report = nullptr;
    int vol;
    bool is_dir = false, ro = false;
    if (int rc = look(o, false, &vol, &is_dir, &ro)) return rc;
    imsg_list_t list;
    imsg_list_create(&list);
    bool added = false, compare_mode = mode != -1 && !acl, acl_check = acl && vol;
    int cmp_error = 0;
    if (acl_check) {
        sysutl_acl_t actual = nullptr;
        int rc = acl_of(o.fd, &actual);
        if (rc == KS_ENOSYS || rc == KS_ENOTSUP) {
            acl_check = false;
            compare_mode = mode != -1;
        } else {
            bool mismatch = rc != 0;
            int eq = 0;
            if (rc) {
                print(IMSG_TYPE_WARNING, M_GET_FS_ACL, path, errno_text(rc));
            } else if (int e = sysutl_acl_eq(acl, actual, &eq)) {
                if (e != KS_ENOSYS && e != KS_ENOTSUP) {
                    imsg_print(IMSG_TYPE_ERROR, _ks_ks_msg_table_adr(), 3, "sysutl_acl_eq", path,
                               errno_text(e));
                    cmp_error = e;
                }
            } else {
                mismatch = !eq;
            }
            if (mismatch) {
                added = true;
                auto show = [&](sysutl_acl_t a, int read_error) {
                    char *text = nullptr;
                    int e = read_error ? read_error : sysutl_acl_to_text(a, nullptr, &text);
                    if (e) imsg_list_add_msg(&list, table(), M_SHOW_ACL, errno_text(e));
                    else imsg_list_add_msg(&list, _ks_ks_msg_table_adr(), 0, text);
                    sysutl_acl_free(reinterpret_cast<void **>(&text));
                };
                imsg_list_add_msg(&list, table(), M_EXPECTED);
                show(acl, 0);
                imsg_list_add_msg(&list, table(), M_ACTUAL);
                show(actual, rc);
            }
            sysutl_acl_free(reinterpret_cast<void **>(&actual));
        }
    }
    if (!acl_check && vol) {
        sid_v pg = product_group();
        server_sd_t *sd = nullptr;
        server_prot_t prot;
        int idx = -1;
        unsigned e = get_file_sd(o.fd, &sd);
        if (!e) e = server_parse_sd(sd, is_dir, ptr(pg), &prot, &idx);
        server_sd_free(sd);
        if (e) {
            added = true;
            imsg_list_add_msg(&list, table(), M_UNKNOWN, win_text(e));
            if (idx >= 0) imsg_list_add_msg(&list, table(), idx);
        } else {
            credutl_sid_t owner = cred_of(prot.owner), group = cred_of(prot.group);
            bool owner_wrong = !credutl_sid_eq(&owner, &ids->user);
            bool group_wrong = !credutl_sid_eq(&group, &ids->group);
            int actual = server_prot_to_mode(&prot);
            bool mode_wrong = (mode & 07777) != actual;
            std::string eo = sysutl_usid_to_user(&ids->user, 2, nullptr);
            std::string eg = sysutl_gsid_to_group(&ids->group, 2, nullptr);
            std::string ao = sysutl_usid_to_user(&owner, 2, nullptr);
            std::string ag = sysutl_gsid_to_group(&group, 2, nullptr);
            if (compare_mode && (owner_wrong || group_wrong || mode_wrong)) {
                added = true;
                imsg_list_add_msg(&list, table(), M_EXPECTED);
                imsg_list_add_msg(&list, table(), M_PROT_LINES, eo.c_str(), "", eg.c_str(), "",
                                  static_cast<unsigned>(mode & 07777), "");
                imsg_list_add_msg(&list, table(), M_ACTUAL);
                std::string mo = mark_text(owner_wrong), mg = mark_text(group_wrong);
                imsg_list_add_msg(&list, table(), M_PROT_LINES, ao.c_str(), mo.c_str(), ag.c_str(),
                                  mg.c_str(), static_cast<unsigned>(actual), mark_text(mode_wrong));
            } else if (!compare_mode && (owner_wrong || group_wrong)) {
                added = true;
                imsg_list_add_msg(&list, table(), M_EXPECTED_OWN);
                imsg_list_add_msg(&list, table(), M_OWN_LINES, eo.c_str(), "", eg.c_str(), "");
                imsg_list_add_msg(&list, table(), M_ACTUAL_OWN);
                std::string mo = mark_text(owner_wrong);
                imsg_list_add_msg(&list, table(), M_OWN_LINES, ao.c_str(), mo.c_str(), ag.c_str(),
                                  mark_text(group_wrong));
            }
        }
    }
    if (!is_dir && compare_mode) {
        if ((mode & 0222) == 0 && !ro) {
            added = true;
            imsg_list_add_msg(&list, table(), M_NEEDS_RO);
        } else if ((mode & 0222) != 0 && ro) {
            added = true;
            imsg_list_add_msg(&list, table(), M_NO_RO);
        }
    }
    int result = 0;
    if (added) {
        if (report) *report = stg_strdup(imsg_list_get_buf(&list, nullptr));
    } else {
        *ok = 1;
        result = cmp_error;
    }
    imsg_list_destroy(&list);
    return result;
}

int check_access(const obj &o, const credutl_sid_credentials_t *creds, int read, int *allowed) {
    credutl_sid_credentials_t ids;
    int mode = 0;
    int rc = get_prot(&mode, o, 1, nullptr, &ids);
    if (rc == -1) return KS_EACCES;
    if (rc) return rc;
    int bit;
    if (credutl_sid_eq(&creds->user, &ids.user)) bit = read ? 0400 : 0200;
    else if (credutl_has_group_sid(&ids.group, creds)) bit = read ? 040 : 020;
    else bit = read ? 04 : 02;
    *allowed = mode & bit;
    return 0;
}

int check_access_acl(int fd, const credutl_whole_credentials_t *creds, int read, int *allowed) {
    sysutl_acl_t acl = nullptr;
    if (int rc = acl_of(fd, &acl)) return rc;
    sysutl_acl_entry_t e = nullptr;
    for (int which = SYSUTL_ACL_FIRST_ENTRY; !*allowed; which = SYSUTL_ACL_NEXT_ENTRY) {
        if (sysutl_acl_get_entry(acl, which, &e) != 0 || !e) break;
        int tag = 0, has = 0;
        sysutl_acl_permset_t ps = nullptr;
        sysutl_acl_get_tag_type(e, &tag);
        sysutl_acl_get_permset(e, &ps);
        sysutl_acl_check_perm(ps, read ? SYSUTL_ACL_READ : SYSUTL_ACL_WRITE, &has);
        sysutl_acl_free(reinterpret_cast<void **>(&ps));
        if (has) {
            credutl_sid_t q;
            sysutl_acl_get_qualifier(e, &q);
            if (((tag == SYSUTL_ACL_USER_OBJ || tag == SYSUTL_ACL_USER) && credutl_sid_eq(&q, &creds->user)) ||
                ((tag == SYSUTL_ACL_GROUP_OBJ || tag == SYSUTL_ACL_GROUP) && credutl_has_group_whole(&q, creds)) ||
                tag == SYSUTL_ACL_OTHER)
                *allowed = 1;
        }
        sysutl_acl_free(reinterpret_cast<void **>(&e));
    }
    sysutl_acl_free(reinterpret_cast<void **>(&acl));
    return 0;
}

// The fd forms' object, named in messages by the descriptor's path.
template <class Op>
int on_fd(int fd, Op op) {
    const std::string shown = shown_at(fd, ".");
    return op(obj{fd, shown.c_str()});
}

}  // namespace

int server_get_fsobj_prot(int *mode, const char *path, int quiet, const server_sid_t *process_group,
                          credutl_sid_credentials_t *ids) {
    if (!path || !ids) return KS_EINVAL;
    return on_path(path, quiet, [&](const obj &o) { return get_prot(mode, o, quiet, process_group, ids); });
}

int server_get_fsobj_protections(const char *path, int quiet, credutl_sid_credentials_t *ids, int *mode) {
    return server_get_fsobj_prot(mode, path, quiet, nullptr, ids);
}

int server_get_fsobj_protections_fd(int fd, int quiet, credutl_sid_credentials_t *ids, int *mode) {
    if (fd < 0 || !ids) return KS_EINVAL;
    return on_fd(fd, [&](const obj &o) { return get_prot(mode, o, quiet, nullptr, ids); });
}

int server_check_fsobj_protections_acl(const char *path, const credutl_sid_credentials_t *ids,
                                       int mode, sysutl_acl_t acl, int *ok, char **report) {
    if (!path || !ids || !ok) return KS_EINVAL;
    return on_path(path, false, [&](const obj &o) { return check_acl(o, ids, mode, acl, ok, report); });
}

int server_check_fsobj_protections_acl_fd(int fd, const credutl_sid_credentials_t *ids, int mode,
                                          sysutl_acl_t acl, int *ok, char **report) {
    if (fd < 0 || !ids || !ok) return KS_EINVAL;
    return on_fd(fd, [&](const obj &o) { return check_acl(o, ids, mode, acl, ok, report); });
}

int server_check_fsobj_protections(const char *path, const credutl_sid_credentials_t *ids, int mode,
                                   int *ok, char **report) {
    return server_check_fsobj_protections_acl(path, ids, mode, nullptr, ok, report);
}

int server_check_fsobj_access(const char *path, const credutl_sid_credentials_t *creds, int read,
                              int *allowed) {
    if (!allowed) return KS_EINVAL;
    *allowed = 0;
    if (!creds) return KS_EINVAL;
    held h(AT_FDCWD, path);
    if (h.error) return to_errno(h.error);
    return on_fd(h.fd, [&](const obj &o) { return check_access(o, creds, read, allowed); });
}

int server_check_fsobj_access_fd(int fd, const credutl_sid_credentials_t *creds, int read,
                                 int *allowed) {
    if (!allowed) return KS_EINVAL;
    *allowed = 0;
    if (!creds || fd < 0) return KS_EINVAL;
    return on_fd(fd, [&](const obj &o) { return check_access(o, creds, read, allowed); });
}

int server_check_fsobj_access_acl(const char *path, const credutl_whole_credentials_t *creds,
                                  int read, int *allowed) {
    if (!allowed) return KS_EINVAL;
    *allowed = 0;
    if (!creds) return KS_EINVAL;
    if (!path || volume_acl(path) < 0) return KS_EINVAL;
    held h(AT_FDCWD, path);
    if (h.error) return static_cast<int>(h.error);
    return check_access_acl(h.fd, creds, read, allowed);
}

int server_check_fsobj_access_acl_fd(int fd, const credutl_whole_credentials_t *creds, int read,
                                     int *allowed) {
    if (!allowed) return KS_EINVAL;
    *allowed = 0;
    if (!creds || fd < 0) return KS_EINVAL;
    return check_access_acl(fd, creds, read, allowed);
}

// ---- removal -------------------------------------------------------------------

namespace {

// Deletes an entry of dir, its read-only attribute taken off first and
// put back (on the same object) when it stays.
unsigned unlink_at(int dir, const char *name) {
    const std::string shown = shown_at(dir, name);
    held h(dir, name);
    bool is_dir = false, ro = false, link = false;
    if (unsigned e = h.error ? h.error : attributes(h.fd, &is_dir, &ro, &link)) {
        if (e != KS_ERROR_FILE_NOT_FOUND && e != KS_ERROR_PATH_NOT_FOUND && e != KS_ERROR_ACCESS_DENIED)
            print(IMSG_TYPE_ERROR, M_GET_ATTR, shown.c_str(), win_text(e));
        return e;
    }
    if (is_dir) return host_delete_object_at(dir, name);
    ro = ro && !link;
    if (ro) set_readonly(h.fd, false);
    unsigned e = host_delete_object_at(dir, name);
    if (e == KS_ERROR_SHARING_VIOLATION) {
        const std::string path = dir == AT_FDCWD ? std::string(name) : host_fd_path(dir) + "/" + name;
        char moved[FILEUTL_MAXPATHLEN];
        if (fileutl_rename_unique(path.c_str(), ".being-deleted", sizeof moved, moved) != 0)
            e = KS_ERROR_INVALID_FUNCTION;
        else if ((e = host_delete_object(moved)) != 0)
            fileutl_rename(moved, path.c_str());
    }
    if (e && ro) set_readonly(h.fd, true);
    return e;
}

}  // namespace

unsigned server_unlink_fsobj(const char *path) {
    if (!path) return KS_ERROR_INVALID_PARAMETER;
    return unlink_at(AT_FDCWD, path);
}

int server_remove_fsobj(const char *path) {
    if (!path) return KS_EINVAL;
    return server_remove_fsobj_at(AT_FDCWD, path);
}

int server_remove_fsobj_at(int dir, const char *name) {
    if (!name) return KS_EINVAL;
    const std::string shown = shown_at(dir, name);
    const char *path = shown.c_str();
    unsigned e = unlink_at(dir, name);
    if (!e) return 0;
    if (e == KS_ERROR_FILE_NOT_FOUND || e == KS_ERROR_PATH_NOT_FOUND) return KS_ENOENT;
    if (e != KS_ERROR_ACCESS_DENIED) {
        print(IMSG_TYPE_ERROR, M_REMOVE, path, win_text(e));
        return to_errno(e);
    }
    held h(dir, name);
    int vol = h.error ? -1 : volume_acl(h.fd);
    if (vol < 0) {
        print(IMSG_TYPE_ERROR, M_CANT_TELL_ACL, path);
        return KS_EINVAL;
    }
    privileges priv;
    if (vol) {
        sid_v user = process_user();
        if (user.empty()) {
            print(IMSG_TYPE_ERROR, M_USER_SID);
            return 5;
        }
        priv.enable();
        const obj o{h.fd, path};
        assign_owner(user.data(), o);
        sid_v pg = product_group();
        if (!grant_full_access(user.data(), ptr(pg), o)) return KS_EACCES;
    }
    if ((e = unlink_at(dir, name)) != 0) print(IMSG_TYPE_ERROR, M_REMOVE, path, win_text(e));
    return to_errno(e);
}

// ---- trees -----------------------------------------------------------------------

namespace {

// A tree removed through descriptors: each directory is opened below its
// parent's descriptor without following a link, its entries removed below
// it, then the directory itself; another file system's entries are left.
struct tree_removal {
    unsigned flags;
    dev_t dev = 0;
    int first_error = 0;
    bool stopped = false;

    bool fail(const std::string &path, int rc) {
        if (!(flags & FILEUTL_WALK_QUIET))
            imsg_print(IMSG_TYPE_ERROR, _ks_ks_msg_table_adr(), 5, path.c_str(), errno_text(rc));
        if (!first_error) first_error = rc;
        if (flags & FILEUTL_WALK_STOP_ON_ERROR) stopped = true;
        return false;
    }

    // The entry and what it holds: true when all of it went.
    bool remove(int dir, const char *name, const std::string &path, bool top) {
        struct stat st;
        if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(path, ks_errno_from_host(errno));
        if (top) dev = st.st_dev;
        else if (st.st_dev != dev) return false;
        bool all = true;
        if (S_ISDIR(st.st_mode) && (flags & FILEUTL_WALK_DESCEND)) all = contents(dir, name, path, st);
        if (stopped) return false;
        if (flags & FILEUTL_WALK_TRACE) printf("server_remove_fsobj(%s)\n", path.c_str());
        if (int rc = server_remove_fsobj_at(dir, name)) return fail(path, rc);
        return all;
    }

    bool contents(int dir, const char *name, const std::string &path, const struct stat &was) {
        int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat now;
        if (fd >= 0 && (fstat(fd, &now) != 0 || now.st_dev != was.st_dev || now.st_ino != was.st_ino)) {
            close(fd);
            fd = -1;
            errno = ENOENT;
        }
        if (fd < 0) return fail(path, ks_errno_from_host(errno));
        DIR *d = fdopendir(fd);
        if (!d) {
            close(fd);
            return fail(path, ks_errno_from_host(errno));
        }
        std::vector<std::string> names;
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        bool all = true;
        for (const std::string &n : names) {
            if (stopped) break;
            all = remove(dirfd(d), n.c_str(), join(path.c_str(), n.c_str()), false) && all;
        }
        closedir(d);
        return all;
    }
};

struct protect_ctx {
    tree_walk w;
    const credutl_sid_credentials_t *dir_ids, *file_ids;
    int dir_clear, dir_set, file_clear, file_set, quiet;
};

unsigned protect_step(void *user, const char *path, const char *, const char *, const char *,
                      const fileutl_stat_t *st, int, int) {
    auto *c = static_cast<protect_ctx *>(user);
    if (S_ISLNK(st->st_mode)) return 0;  // a link is left as it is, and so is its target
    char abs[FILEUTL_MAXPATHLEN];
    if (fileutl_abspn(path, abs, sizeof abs) != 0) {
        imsg_print(IMSG_TYPE_ERROR, _ks_ks_msg_table_adr(), 14, path);
        if (!c->w.first_error) c->w.first_error = KS_ENAMETOOLONG;
        return static_cast<unsigned>(FILEUTL_WALK_ERROR);
    }
    bool dir = S_ISDIR(st->st_mode);
    if (dir && !c->quiet) imsg_print(IMSG_TYPE_OUTPUT, _ks_ks_msg_table_adr(), 12, abs);
    int rc = dir ? server_protect_fsobj(abs, c->dir_ids, c->dir_clear, c->dir_set)
                 : server_protect_fsobj(abs, c->file_ids, c->file_clear, c->file_set);
    if (!rc) return 0;
    if (!c->w.first_error) c->w.first_error = rc == -1 ? KS_EIO : rc;
    return static_cast<unsigned>(FILEUTL_WALK_ERROR);
}

}  // namespace

int server_remove_tree(const char *path, unsigned flags) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    return server_remove_tree_at(AT_FDCWD, path, flags);
}

int server_remove_tree_at(int dir, const char *name, unsigned flags) {
    tree_removal t{flags};
    if (name && t.remove(dir, name, shown_at(dir, name), true)) return 0;
    const int host = t.first_error ? ks_errno_to_host(t.first_error) : EIO;
    errno = host > 0 ? host : EIO;
    return -1;
}

int server_protect_tree(const char *path, const credutl_sid_credentials_t *dir_ids,
                        const credutl_sid_credentials_t *file_ids, int dir_clear, int dir_set,
                        int file_clear, int file_set, int quiet) {
    protect_ctx c{{}, dir_ids, file_ids, dir_clear, dir_set, file_clear, file_set, quiet};
    return walk_tree(path, FILEUTL_WALK_AFTER, &c.w, protect_step, &c, FILEUTL_WALK_DESCEND) == 0 ? 1 : 0;
}

// ---- the .hostname file ------------------------------------------------------------

int server_validate_hostname(const char *dir, char *buf) {
    if (buf) buf[0] = '\0';
    if (!dir || !buf) return 0;
    std::string path = join(dir, ".hostname");
    if (path.size() >= 1024) return 0;
    FILE *f = fopen(path.c_str(), "re");
    if (!f) {
        imsg_print(IMSG_TYPE_ERROR, _ks_ks_msg_table_adr(), 4, path.c_str(),
                   errno_text(ks_errno_from_host(errno)));
        return 0;
    }
    char line[64];
    errno = 0;
    bool got = fgets(line, sizeof line, f) != nullptr;
    int e = errno;
    fclose(f);
    if (!got) {
        imsg_print(IMSG_TYPE_ERROR, _ks_ks_msg_table_adr(), 18, path.c_str(),
                   errno_text(e ? ks_errno_from_host(e) : 0));
        return 0;
    }
    size_t n = strcspn(line, "\r\n");
    line[n] = '\0';
    if (n == 0) return 0;
    memcpy(buf, line, n + 1);
    return fileutl_is_localhost(line) ? 1 : -1;
}

int server_create_hostname_file(const char *dir, const char *host, const credutl_sid_credentials_t *ids) {
    if (!dir || !host || !ids) return 1;
    std::string path = join(dir, ".hostname");
    if (path.size() >= 1024) return 1;
    bool existed = fileutl_exists(path.c_str(), 0);
    if (existed && server_protect_fsobj(path.c_str(), ids, 0, 0200) != 0) return 1;
    FILE *f = fopen(path.c_str(), "we");
    if (!f) {
        imsg_print(IMSG_TYPE_ERROR, _ks_ks_msg_table_adr(), 4, path.c_str(),
                   errno_text(ks_errno_from_host(errno)));
        if (!existed) return 1;
    } else {
        fprintf(f, "%s\n", host);
        fclose(f);
    }
    server_protect_fsobj(path.c_str(), ids, -1, 0444);
    return f ? 0 : 1;
}
