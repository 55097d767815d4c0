// poold's container protections.
#include "lib/kvfs/poold/vobsvr_protect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/filesec.h"
#include "platform/fmode.h"
#include "include/credutl_sid.h"
#include "include/ks_errno.h"
#include "lib/ks/imsg.h"
#include "lib/ks/server_id_nt.h"
#include "lib/ks/stg.h"
#include "lib/ks/svc.h"
#include "lib/ks/sysutl_acl.h"
#include "lib/tbs/tbs_acl.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/kvfs/poold/vobsvr.h"
#include "lib/kvfs/poold/vobsvr_files.h"
#include "lib/vob/clients/vobsvr_xdr.h"

namespace {

// Message numbers in the table msgs() returns, not statuses: a procedure prints one of these and
// answers a separate status such as 1051.
enum : int {
    M_CHMOD = 28,
    M_CHECK_ACL = 76,
    M_GROUP = 78,
    M_REPROTECT = 84,
    M_REPORT_CUT = 85,
};
constexpr size_t kUdpReport = 8700;

const imsg_msg_table_t *msgs() { return _vobsvr_svr_msg_table_adr(); }
const imsg_msg_table_t *tbs() { return _tbs_cmsg_tbs_msg_table_adr(); }
const vobsvr_files_config_t &cfg() { return vobsvr_files_config(); }

// A converted ACL, freed with its holder.
struct converted {
    sysutl_acl_t acl = nullptr;
    // Tells whether the request carried an ACL, not whether one was converted; protect_list picks
    // its error message and status by it.
    bool given = false;
    converted() = default;
    // Copying is ruled out because two holders would free the same ACL.
    converted(const converted &) = delete;
    converted &operator=(const converted &) = delete;
    ~converted() {
        if (acl) sysutl_acl_free(reinterpret_cast<void **>(&acl));
    }
    // 0, or the conversion's status.
    tbs_status_t from(const vob_eacl_obj_mappable_t *e, const credutl_sid_credentials_t *creds,
                      int mode) {
        // A null pointer (the v8 requests) and the null record both leave acl null and given
        // false, so the caller works with the mode alone.
        if (!e || vob_eacl_obj_mappable_is_null(e)) return 0;
        given = true;
        // 1033 still gives the converted ACL.
        tbs_status_t st = vob_call_double<vobsvr_acl_convert_t>(
            "tbs_sid_acl_convert_to_sysutl_acl",
            [&] { return tbs_sid_acl_convert_to_sysutl_acl(e->acl, creds, mode, e->permissions, &acl); },
            e->acl, creds, mode, e->permissions, &acl);
        return st == 1033 ? 0 : st;
    }
};

// The owner is the server identity's user whatever user the request names; only the group comes
// from the request.
credutl_sid_credentials_t pair_for(const credutl_sid_credentials_t *creds) {
    credutl_sid_credentials_t p{};
    p.user = cfg().ids->user;
    p.group = creds->group;
    return p;
}

// The list procedure: status and the count done.
tbs_status_t protect_list(uint32_t count, char *const *pnames,
                          const credutl_sid_credentials_t *creds, uint32_t fmode,
                          const vob_eacl_obj_mappable_t *eacl, int32_t *done) {
    *done = 0;
    // The group must be one the server's own identity has. The test precedes any change, so a
    // refusal with 1051 leaves all containers as they were and the count at 0.
    if (!credutl_has_group_sid(&creds->group, cfg().ids)) {
        char text[256] = "";
        imsg_print(IMSG_TYPE_ERROR, msgs(), M_GROUP, credutl_sid_to_str(&creds->group, text));
        return 1051;
    }
    credutl_sid_credentials_t pair = pair_for(creds);
    const int mode = static_cast<int>(tbs_fmode_t_to_mode_t(vobsvr_protect_mode(fmode)));
    converted acl;
    // Converted once, before the loop: the same ACL and mode serve the whole list, and a failed
    // conversion changes no container.
    if (tbs_status_t st = acl.from(eacl, creds, mode)) return st;
    for (uint32_t i = 0; i < count; ++i) {
        vobsvr_local_t l;
        // Nothing is rolled back on a failure here or below: the containers before this one keep
        // their new protections, and *done tells how many there are.
        if (tbs_status_t st = vobsvr_resolve_container(pnames[i], &l)) return st;
        // The container's bits become the mode: every bit cleared, the
        // mode's set; on the object resolved, with one name only.
        int e = ks_errno_from_host(l.protectable());
        // Runs only when protectable() found no error; its host errno was first turned into the
        // KS_ numbering that the tests below compare with.
        if (!e) e = server_protect_fsobj_acl_fd(l.obj, &pair, -1, mode, acl.given ? 1 : 0, acl.acl);
        if (e) {
            const std::string abs = vobsvr_abspath(pnames[i]);
            // Without an ACL the status is the general errno translation; with one it is the short
            // mapping below, where an error outside the four named becomes 1112.
            if (!acl.given) {
                tbs_status_t st = tbs_errno2status(e);
                imsg_print(IMSG_TYPE_ERROR, msgs(), M_CHMOD, abs.c_str(), tbs_strerror(st));
                return st;
            }
            imsg_print(IMSG_TYPE_ERROR, msgs(), M_REPROTECT, abs.c_str(),
                       imsg_strerror(e));
            return e == KS_EPERM ? 1051 : e == KS_ENOENT ? 1052 : e == KS_EACCES ? 1063
                   : e == KS_ENOTDIR ? 1070 : 1112;
        }
        *done = static_cast<int32_t>(i + 1);
    }
    return 0;
}

// The check: status, flags and the report (null: none).
tbs_status_t check(ks_xprt_t *xprt, const char *pname, const credutl_sid_credentials_t *creds,
                   uint32_t fmode, const vob_eacl_obj_mappable_t *eacl, uint32_t *flags,
                   char **report, int32_t *truncated) {
    *flags = 0;
    *report = nullptr;
    if (truncated) *truncated = 0;
    vobsvr_local_t l;
    if (tbs_status_t st = vobsvr_resolve_container(pname, &l)) return st;
    // A missing container is an answer, not a failure: status 0, flag 1 and no report.
    if (l.obj < 0) {
        *flags = 1;
        return 0;
    }
    // The expected owner, group and mode are built as protect_list builds them, so a check
    // compares with what a protect of the same request would set. The group membership test is not
    // made here.
    credutl_sid_credentials_t pair = pair_for(creds);
    const int mode = static_cast<int>(tbs_fmode_t_to_mode_t(vobsvr_protect_mode(fmode)));
    converted acl;
    if (tbs_status_t st = acl.from(eacl, creds, mode)) return st;
    int ok = 0;
    char *text = nullptr;
    if (int e = server_check_fsobj_protections_acl_fd(l.obj, &pair, mode, acl.acl, &ok, &text)) {
        tbs_status_t st = tbs_errno2status(e);
        imsg_print(IMSG_TYPE_ERROR, msgs(), M_CHECK_ACL, vobsvr_abspath(pname).c_str(),
                   tbs_strerror(st));
        // The report can be set even when the check fails, so it is freed on this path too.
        if (text) stg_free(text);
        return st;
    }
    // Flag 2 means the protections differ. Flag 1 has already returned, so the result here is 0 or
    // 2.
    if (!ok) *flags |= 2;
    if (text) {
        // Copied so that the stg storage can be released at once and the cut can work on the copy;
        // the reply's report is then a malloc block, to be released with free.
        std::string r = text;
        stg_free(text);
        const bool udp = xprt && xprt->xp_type == 1;
        bool cut = vobsvr_cut_report(udp, pname, &r);
        // The v8 reply has no such field and passes null, so there a cut shows only in the
        // server's warning.
        if (truncated) *truncated = cut ? 1 : 0;
        *report = static_cast<char *>(std::malloc(r.size() + 1));
        if (*report) std::memcpy(*report, r.c_str(), r.size() + 1);
    }
    return 0;
}

}  // namespace

// For example 07775 first loses 05000, leaving 02775, and then 02000 because 010 is set, giving
// 0775; 02745 has no 010 and stays as it is.
uint32_t vobsvr_protect_mode(uint32_t fmode) {
    fmode &= ~uint32_t(04000 | 01000);
    if (fmode & 010) fmode &= ~uint32_t(02000);
    return fmode;
}

bool vobsvr_cut_report(bool udp, const char *pname, std::string *report) {
    // A report of exactly 8700 bytes goes whole; one of 8701 loses its last byte.
    if (!udp || report->size() <= kUdpReport) return false;
    // Printed before the cut, so the warning carries the full text that the client will not get.
    imsg_print(IMSG_TYPE_WARNING, msgs(), M_REPORT_CUT, pname, report->c_str());
    report->resize(kUdpReport);
    return true;
}

void vobsvr_h_protect_container_v8(ks_xprt_t *, const void *req, void *reply) {
    auto *q = static_cast<const vobsvr_protect_container_v8_req_t *>(req);
    char *one[] = {q->pname};
    int32_t done = 0;
    static_cast<vobsvr_null_reply_t *>(reply)->hdr.status =
        protect_list(1, one, &q->creds, q->mode, nullptr, &done);
}

void vobsvr_h_protect_container(ks_xprt_t *, const void *req, void *reply) {
    auto *q = static_cast<const vobsvr_protect_container_req_t *>(req);
    char *one[] = {q->pname};
    int32_t done = 0;
    static_cast<vobsvr_null_reply_t *>(reply)->hdr.status =
        protect_list(1, one, &q->creds, q->mode, &q->eacl, &done);
}

void vobsvr_h_protect_container_list(ks_xprt_t *, const void *req, void *reply) {
    auto *q = static_cast<const vobsvr_protect_container_list_req_t *>(req);
    auto *r = static_cast<vobsvr_protect_container_list_reply_t *>(reply);
    // The count done doubles as the zero-based index of the failure: if the second of three fails,
    // it is 1. When all succeed it equals the count, so the status must be read first.
    r->hdr.status = protect_list(q->count, q->pnames, &q->creds, q->mode, &q->eacl,
                                 &r->failed_index);
}

void vobsvr_h_check_container_protections_v8(ks_xprt_t *xprt, const void *req, void *reply) {
    auto *q = static_cast<const vobsvr_check_container_protections_v8_req_t *>(req);
    auto *r = static_cast<vobsvr_check_container_protections_v8_reply_t *>(reply);
    r->hdr.status = check(xprt, q->pname, &q->creds, q->mode, nullptr, &r->flags, &r->report,
                          nullptr);
}

void vobsvr_h_check_container_protections(ks_xprt_t *xprt, const void *req, void *reply) {
    auto *q = static_cast<const vobsvr_check_container_protections_req_t *>(req);
    auto *r = static_cast<vobsvr_check_container_protections_reply_t *>(reply);
    r->hdr.status = check(xprt, q->pname, &q->creds, q->mode, &q->eacl, &r->flags, &r->report,
                          &r->truncated);
}

void vobsvr_h_remove_container_rights(ks_xprt_t *, const void *req, void *reply) {
    auto *q = static_cast<const vobsvr_remove_container_rights_req_t *>(req);
    tbs_status_t &st = static_cast<vobsvr_null_reply_t *>(reply)->hdr.status;
    vobsvr_local_t l;
    if ((st = vobsvr_resolve_container(q->pname, &l)) != 0) return;
    credutl_sid_credentials_t keep{};
    keep.user.type = CREDUTL_SID_TYPE_DONTCARE;
    keep.group.type = CREDUTL_SID_TYPE_DONTCARE;
    // The rights are converted as they came, without vobsvr_protect_mode, so 04000, 02000 and
    // 01000 are not dropped beforehand.
    int e = ks_errno_from_host(l.protectable());
    if (!e)
        e = server_protect_fsobj_acl_fd(l.obj, &keep, static_cast<int>(tbs_fmode_t_to_mode_t(q->rights)),
                                        -1, 0, nullptr);
    if (e) {
        st = tbs_errno2status(e);
        imsg_print(IMSG_TYPE_ERROR, msgs(), M_CHMOD, vobsvr_abspath(q->pname).c_str(),
                   tbs_strerror(st));
        return;
    }
    st = 0;
}

// Two answers go back: the status says whether the test could be run, and the result, 0 or 1112,
// says whether the ACL could be kept.
void vobsvr_h_check_fs_acls(ks_xprt_t *, const void *req, void *reply) {
    auto *q = static_cast<const vobsvr_check_fs_acls_req_t *>(req);
    auto *r = static_cast<vobsvr_check_fs_acls_reply_t *>(reply);
    r->result = 0;
    tbs_status_t &st = r->hdr.status;
    vobsvr_local_t l;
    // A pool directory itself, or a directory inside a pool.
    if ((st = vobsvr_resolve_container(q->pname, &l, true)) != 0) return;
    tbs_sid_acl_h_t built = nullptr;
    // Holds the address of built, not its value, so it frees an ACL created later on whichever
    // return is taken, including a failure halfway through the entries.
    struct free_built {
        tbs_sid_acl_h_t *p;
        ~free_built() {
            if (*p) tbs_sid_acl_free(p);
        }
    } guard{&built};
    // A shallow copy: its acl belongs to the request or, once replaced below, to the guard, and is
    // never freed through e.
    vob_eacl_obj_mappable_t e = q->eacl;
    if (vob_eacl_obj_mappable_is_null(&q->eacl)) {
        if ((st = tbs_sid_acl_create(&built)) != 0) return;
        const struct {
            tbs_acl_id_kind_t kind;
            const credutl_sid_t *sid;
        } entries[] = {{TBS_ACL_ID_KIND_OWNER_USER, nullptr},
                       {TBS_ACL_ID_KIND_OWNER_GROUP, nullptr},
                       {TBS_ACL_ID_KIND_USER, &cfg().ids->user},
                       {TBS_ACL_ID_KIND_GROUP, &cfg().ids->group}};
        for (const auto &en : entries) {
            tbs_sid_acl_id_t id{};
            id.kind = en.kind;
            if (en.sid) id.sid = *en.sid;
            if ((st = tbs_sid_acl_set_entry(built, &id, 0x4000)) != 0) return;
        }
        e.acl = built;
        e.permissions = 0x4000;
    }
    converted acl;
    // A failed conversion is the test's answer, so the status is reset to 0. The second test
    // catches a success that produced no ACL.
    if (acl.from(&e, cfg().ids, 0644) != 0 || !acl.acl) {
        st = 0;
        r->result = 1112;
        return;
    }
    // The test file in the pool directory itself, set through its own
    // descriptor and removed by name below the directory's.
    if (l.obj < 0 || !S_ISDIR(l.st.st_mode)) {
        st = vobsvr_status_of_errno(l.obj < 0 ? ENOENT : ENOTDIR);
        return;
    }
    constexpr char kTest[] = "tmp_fs_acls_test";
    // O_EXCL makes an existing file of this name an error instead of reusing it, so the removal at
    // the end concerns a file this call created.
    int fd = openat(l.obj, kTest, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        st = vobsvr_status_of_errno(errno);
        return;
    }
    char real[4096] = "";
    const ssize_t n = readlink(host_fd_path(l.obj).c_str(), real, sizeof real - 1);
    // readlink writes no terminator, hence the spare byte. On failure n is -1, the path becomes
    // empty, keeps is false and the result is 1112.
    real[n > 0 ? n : 0] = '\0';
    const bool keeps = n > 0 && host_fs_keeps_acls(real) == 1;
    // The ACL is tried only on a volume that keeps them; either failure gives 1112 and still
    // reaches the removal below.
    r->result = keeps && sysutl_acl_set_nt_sd_fd(fd, 0, acl.acl) == 0 ? 0 : 1112;
    close(fd);
    // Called while the name still exists, so it must stay ahead of the unlinkat.
    host_delete_object_at(l.obj, kTest);
    unlinkat(l.obj, kTest, 0);
    st = 0;
}
