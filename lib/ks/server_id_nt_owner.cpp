// Completing a pending owner change (new.owner) and replacing the server
// process group in every descriptor of a storage tree.
#include "lib/ks/server_id_nt_int.h"

#include "platform/accounts.h"
#include "platform/filesec.h"
#include "lib/ks/fileutl.h"
#include "nt/lib/nt_sid.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

using namespace srv;

namespace {

constexpr char kNewOwner[] = "new.owner", kIdentity[] = "identity.sd";

struct sd_holder {
    server_sd_t *p = nullptr;
    ~sd_holder() { server_sd_free(p); }
};

// new.owner counts only when the account that wrote it (its descriptor's
// owner) owns the file on Linux too, and owns the storage directory.
bool written_by_server(const char *file, const server_sd_t &file_sd, const server_sd_t &dir_sd) {
    struct stat st;
    if (lstat(file, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (file_sd.owner.empty() || file_sd.owner != dir_sd.owner) return false;
    const host_account_t *a = host_account_by_sid(host_sid_text(file_sd.owner));
    return a && a->uid >= 0 && static_cast<uid_t>(a->uid) == st.st_uid;
}

struct take_ctx {
    tree_walk w;
    sid_v user;
};

unsigned server_take_ownership_step(void *u, const char *path, const char *, const char *, const char *,
                   const fileutl_stat_t *st, int, int) {
    auto *c = static_cast<take_ctx *>(u);
    if (S_ISLNK(st->st_mode)) return 0;
    char abs[FILEUTL_MAXPATHLEN];
    if (!absolute(path, abs, sizeof abs, &c->w)) return static_cast<unsigned>(FILEUTL_WALK_ERROR);
    if (S_ISDIR(st->st_mode)) print(IMSG_TYPE_OUTPUT, M_PROTECTING, abs);
    if (unsigned e = assign_owner(c->user.data(), abs)) {
        if (!c->w.first_error) c->w.first_error = to_errno(e);
        return static_cast<unsigned>(FILEUTL_WALK_ERROR);
    }
    return 0;
}

}  // namespace

int server_take_ownership(const char *dir, int *taken) {
    if (!dir || !taken) return 1;
    *taken = 0;
    int vol = volume_acl(dir);
    if (vol < 0) {
        print(IMSG_TYPE_ERROR, M_CANT_TELL_ACL, dir);
        return 0;
    }
    if (!vol) return 1;
    sid_v user = process_user();
    if (user.empty()) {
        print(IMSG_TYPE_ERROR, M_USER_SID);
        return 0;
    }
    std::string file = join(dir, kNewOwner);
    FILE *f = fopen(file.c_str(), "re");
    if (!f) {
        if (errno == ENOENT) return 1;
        print(IMSG_TYPE_ERROR, M_READ_OWNERSHIP, file.c_str(), errno_text(ks_errno_from_host(errno)));
        return 0;
    }
    char name[64] = "", sid_text[100] = "";
    int fields = fscanf(f, "%63s %99s\n", name, sid_text);
    fclose(f);
    if (fields < 2) {
        print(IMSG_TYPE_ERROR, M_CORRUPT_OWNERSHIP, file.c_str());
        return 0;
    }
    nt_sid_t *parsed = nullptr;
    if (nt_str_to_sid(sid_text, &parsed) != 0 || !parsed) {
        print(IMSG_TYPE_ERROR, M_CONVERT, sid_text);
        return 0;
    }
    sid_v new_owner = of(parsed);
    nt_free_sid(parsed);

    sd_holder fsd, dsd;
    if (unsigned e = server_get_file_sd(file.c_str(), &fsd.p)) {
        print(IMSG_TYPE_ERROR, M_GET_SD, file.c_str(), win_text(e));
        return 0;
    }
    sid_v pg = product_group();
    server_prot_t prot;
    if (unsigned e = server_parse_sd(fsd.p, 0, ptr(pg), &prot, nullptr)) {
        print(IMSG_TYPE_ERROR, M_UNKNOWN_STYLE, file.c_str(), win_text(e));
        return 0;
    }
    if (unsigned e = server_get_file_sd(dir, &dsd.p)) {
        print(IMSG_TYPE_ERROR, M_GET_SD, dir, win_text(e));
        return 0;
    }
    if (prot.owner != new_owner || !written_by_server(file.c_str(), *fsd.p, *dsd.p)) {
        print(IMSG_TYPE_ERROR, M_MISPROTECTED, file.c_str());
        return 0;
    }
    if (dsd.p->owner.empty() || (dsd.p->control & HOST_SE_OWNER_DEFAULTED)) {
        print(IMSG_TYPE_ERROR, M_OWNER, dir, win_text(HOST_ERROR_INVALID_SECURITY_DESCR));
        return 0;
    }
    if (user != new_owner) {
        print(IMSG_TYPE_ERROR, M_RELOGIN, name);
        return 0;
    }
    if (dsd.p->owner == new_owner) {
        server_remove_new_owner(dir);
        return 1;
    }
    take_ctx c{{}, user};
    if (walk_tree(dir, FILEUTL_WALK_AFTER, &c.w, server_take_ownership_step, &c, FILEUTL_WALK_DESCEND) != 0) return 0;
    *taken = 1;
    server_remove_new_owner(dir);
    return 1;
}

unsigned server_get_process_group(const char *dir, server_sid_t *buf, size_t size) {
    if (!dir || !buf || size < NT_SID_MAX) return KS_ERROR_INVALID_PARAMETER;
    std::string file = join(dir, kIdentity);
    sd_holder sd;
    if (unsigned e = server_read_sd_file(file.c_str(), &sd.p)) {
        print(IMSG_TYPE_ERROR, M_SEC_READ, file.c_str(), win_text(e));
        return e;
    }
    if (sd.p->revision != 1 || !(sd.p->control & HOST_SE_SELF_RELATIVE) ||
        !(sd.p->control & HOST_SE_DACL_PRESENT) || sd.p->dacl_null ||
        (sd.p->control & HOST_SE_DACL_DEFAULTED))
        return HOST_ERROR_INVALID_SECURITY_DESCR;
    if (sd.p->dacl.revision != HOST_ACL_REVISION) return HOST_ERROR_INVALID_ACL;
    sid_v net = network(), all = everyone(), co = creator_owner(), admins = administrators();
    std::vector<const sid_v *> full;
    for (const auto &a : sd.p->dacl.aces) {
        if (a.type == HOST_ACE_DENIED && a.sid == net) continue;
        if (a.type != HOST_ACE_ALLOWED) return KS_ERROR_INVALID_DATA;
        if ((a.flags & HOST_ACE_INHERIT_ONLY) || (a.mask & SERVER_FULL_ACCESS) != SERVER_FULL_ACCESS)
            continue;
        if (a.sid != all && a.sid != co) full.push_back(&a.sid);
    }
    const sid_v *found = nullptr;
    if (full.size() == 1) {
        found = full[0];
    } else if (full.size() == 2 && ((*full[0] == admins) != (*full[1] == admins))) {
        found = *full[0] == admins ? full[1] : full[0];
    }
    if (!found) return KS_ERROR_INVALID_DATA;
    memset(buf, 0, size);
    memcpy(buf, found->data(), found->size());
    return 0;
}

namespace {

struct regroup_ctx {
    tree_walk w;
    sid_v old_group, new_group;
};

unsigned server_regroup_object(void *u, const char *path, const char *, const char *, const char *,
                      const fileutl_stat_t *st, int, int) {
    auto *c = static_cast<regroup_ctx *>(u);
    if (S_ISLNK(st->st_mode)) return 0;
    char abs[FILEUTL_MAXPATHLEN];
    if (!absolute(path, abs, sizeof abs, &c->w)) return static_cast<unsigned>(FILEUTL_WALK_ERROR);
    credutl_sid_credentials_t ids;
    int mode = 0;
    int rc = server_get_fsobj_prot(&mode, abs, 1, c->old_group.data(), &ids);
    if (rc) {
        print(IMSG_TYPE_ERROR, M_OWNER, abs, errno_text(rc == -1 ? KS_EIO : rc));
    } else {
        rc = server_protect_fsobj_sd(abs, &ids, -1, mode, c->new_group.data());
    }
    if (!rc) return 0;
    if (!c->w.first_error) c->w.first_error = rc == -1 ? KS_EIO : rc;
    return static_cast<unsigned>(FILEUTL_WALK_ERROR);
}

}  // namespace

int server_replace_server_process_group(const char *dir, const credutl_sid_t *old_group,
                                        const credutl_sid_t *new_group) {
    auto fail = [](int status) {
        int host = ks_errno_to_host(status);
        errno = host > 0 ? host : EINVAL;
        return FILEUTL_WALK_ERROR;
    };
    if (!dir) return fail(KS_EINVAL);
    regroup_ctx c;
    if (old_group) {
        c.old_group = nt_of(old_group);
        if (c.old_group.empty()) return fail(KS_EINVAL);
    } else {
        unsigned char buf[NT_SID_MAX];
        if (unsigned e = server_get_process_group(dir, buf, sizeof buf)) return fail(to_errno(e));
        c.old_group = of(buf);
    }
    c.new_group = new_group ? nt_of(new_group) : product_group();
    if (c.new_group.empty()) return fail(KS_EINVAL);
    credutl_sid_credentials_t ids;
    int mode = -1;
    if (unsigned e = server_read_ids(&mode, dir, c.old_group.data(), &ids)) {
        print(IMSG_TYPE_ERROR, M_SEC_READ, dir, win_text(e));
        return fail(to_errno(e));
    }
    int flags = mode != -1 && (mode & 020) ? SERVER_IDS_GROUP_WRITE_MODE : 0;
    int walked = walk_tree(dir, FILEUTL_WALK_BEFORE, &c.w, server_regroup_object, &c, FILEUTL_WALK_DESCEND);
    int walk_errno = errno;
    int rewrite = server_write_ids(dir, c.new_group.data(), &ids, flags);
    if (walked != 0) {
        errno = walk_errno ? walk_errno : EIO;
        return walked;
    }
    if (rewrite) return fail(rewrite);
    errno = 0;
    return 0;
}
