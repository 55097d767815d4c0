/*
 * Works out the owner, group, mode and ACL that an object's containers must carry, then has the
 * VOB server apply or check them. Repairs start from pool_get_container_protection, which reads
 * the object's record, and end in pool_fix_container_protection_array, either directly or through
 * a deferred batch that gathers containers with equal protection. A deferred batch lives in the
 * caller's cell and does nothing until it fills, a different protection arrives or it is executed,
 * so a run of defer calls must end with execute or abort. Containers that fail are also recorded
 * in a process-wide problem log.
 */
#include "lib/vob/pools/pool_protect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/ks/imsg.h"
#include "lib/ks/imsg_log.h"
#include "lib/ks/pfm.h"
#include "lib/ks/tmpfile.h"
#include "lib/tbs/tbs_acl.h"
#include "lib/vob/access/acc_vob.h"
#include "lib/vob/model/branch.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_servers.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/model/obj_perm.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/pools/pool.h"
#include "lib/vob/access/rolemap.h"
#include "lib/vob/access/utl_acl.h"
#include "lib/vob/names/utl_naming.h"
#include "lib/vob/model/ver_ident.h"
#include "lib/vob/handle/vobinfo.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/clients/vobsvr_clnt.h"

namespace {

constexpr const char *kMod = "vob/pool";
constexpr size_t kPname = 1024;
constexpr int kTbsBadArgs = 38, kTbsOpFailed = 46;

void trace(int level, const char *format, ...) {
    if (imsg_get_desired_verbosity() < level || !imsg_should_trace(kMod, level)) return;
    va_list ap;
    va_start(ap, format);
    imsg_print_sharedv(IMSG_TYPE_TRACE, kMod, format, -1, ap);
    va_end(ap);
}

void entry(const char *fn) { ob__entry_trace(kMod, fn); }

// Stands in for an ACL wherever none applies, so the server calls and the batch comparison can
// take a pointer without a null case.
const vob_eacl_obj_mappable_t kNullAcl = vob_eacl_obj_mappable_t_NULL;

// Puts the null value back after freeing, so an error path may call this on a struct that was
// never filled or was already freed.
void free_acl(vob_eacl_obj_mappable_t *acl) {
    if (acl->acl) tbs_sid_acl_free(&acl->acl);
    *acl = vob_eacl_obj_mappable_t_NULL;
}

bool same_sid(const credutl_sid_t &a, const credutl_sid_t &b) {
    return credutl_sid_eq(&a, &b) != 0;
}

// The comparison returns nonzero for equality, the reverse of strcmp. Only the ACL handles are
// compared, not the other members of the two structs.
bool acl_equal(const vob_eacl_obj_mappable_t *a, const vob_eacl_obj_mappable_t *b) {
    return tbs_sid_acl_cmp_acl(&a->acl, &b->acl) != 0;  // 1: equal
}

}  // namespace

// ---- the problem-oid log ----

namespace {
// Empty until the first problem is logged, then kept for later calls, so one log collects them
// all.
std::string g_log;
// Set once the log has been opened successfully; until then each attempt truncates the file,
// afterwards entries are appended.
bool g_log_emptied = false;
}  // namespace

// Gives "" while nothing has been logged. The pointer refers to g_log's own storage, so fetch it
// again after a logging call instead of keeping it.
const char *pool_problem_log_pname() { return g_log.c_str(); }

// Creates the log's directory on first use, opens the file once to create and vet it, then lets
// the message library reopen it by name to write the entry. A null oid is logged as empty text.
tbs_status_t pool_log_problem_elem_oid(const char *oid_text) {
    if (g_log.empty()) {
        char dir[kPname];
        if (fileutl_tmpdir(nullptr, "pol", dir, sizeof dir, 0700) != 0) {
            pool__tbs_msg(0, kTbsOpFailed, "fileutl_get_tmpdir", tbs_strerror(TBS_ST_ERROR));
            return TBS_ST_ERROR;
        }
        g_log = std::string(dir) + "/err_elem_oid_log";
        // The limit counts the terminator: a directory of 1007 characters plus the 17 of the file
        // name makes 1024 and is refused. Clearing g_log makes the next call start again instead
        // of using the overlong name.
        if (g_log.size() >= kPname) {
            g_log.clear();
            pool__tbs_msg(0, kTbsOpFailed, "strutl_concat", tbs_strerror(1084));
            return 1084;
        }
    }
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link, so truncation
    // cannot reach a link's target.
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    if (!g_log_emptied) flags |= O_TRUNC;
    int fd = open(g_log.c_str(), flags, 0600);
    struct stat sb;
    if (fd < 0 || fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        // errno is saved first because close may overwrite it.
        int e = errno;
        if (fd >= 0) close(fd);
        return tbs_errno2status(e ? e : EINVAL);
    }
    close(fd);
    g_log_emptied = true;
    if (imsg_start_log_file(g_log.c_str())) {
        imsg_print_shared(IMSG_TYPE_ERROR, "vob", _pool_vob_msg_table_adr(), POOL_MSG_PROBLEM_OID,
                          oid_text ? oid_text : "");
        imsg_end_log_file();
    }
    return 0;
}

tbs_status_t pool_log_problem_cont_pname(const char *cname) {
    // The oid is taken as at most 32 characters after the first dash, so "m-<32 hex>-ab" logs just
    // the hex part. A shorter remainder is taken as it is, and a null name or one without a dash
    // logs nothing and counts as success.
    const char *dash = cname ? std::strchr(cname, '-') : nullptr;
    if (!dash) return 0;
    std::string oid(dash + 1, strnlen(dash + 1, 32));
    return pool_log_problem_elem_oid(oid.c_str());
}

// ---- protection of an object ----

tbs_status_t pool_eacl_from_obj(vobinfo_t *vobh, const tbs_oid_t *oid, tbs_dbid_t obj,
                                tbs_dbid_t rolemap, vob_eacl_obj_mappable_t *out) {
    // Builds a fresh ACL in *out, which the caller must free. A rolemap given by the caller is
    // used directly and oid and obj are then ignored; otherwise oid matters only when obj is 0.
    const char *fn = "pool_eacl_from_obj";
    entry(fn);
    *out = vob_eacl_obj_mappable_t_NULL;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return st;
    auto fail = [&](tbs_status_t st) {
        ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, 0, st);
        return st;
    };
    tbs_status_t st = 0;
    if (!rolemap) {
        if (!obj && (st = map_obj_oid_to_dbid(vobh, oid, &obj))) return fail(st);
        // The rolemap belongs to an element, so types 8 and 11 are first traced to theirs, while
        // type 5 is the element itself. Any other type succeeds with the null ACL left in *out.
        vob_mtype_t mtype = 0;
        if ((st = map_obj_get_mtype(vobh, obj, &mtype))) return fail(st);
        tbs_dbid_t elem = 0;
        if (mtype == 5) elem = obj;
        else if (mtype == 8) st = ver_get_elem(vobh, obj, &elem);
        else if (mtype == 11) st = branch_get_elem(vobh, obj, &elem);
        else {
            if ((st = tx.end())) return fail(st);
            return 0;
        }
        if (st || (st = obj_get_rolemap(vobh, elem, 1, 1, 1, &rolemap))) return fail(st);
    }
    vob_mtype_t kind = 5;
    // Starts zeroed because it is freed below even when the fetch fails.
    vob_eacl_info_t info{};
    tbs_acl_permission_set_t perms = 0;
    st = rolemap_get_effective_acl_info(vobh, rolemap, nullptr, &kind, nullptr, 1, &info, 0,
                                        nullptr);
    if (!st) st = utl_mtype_get_mappable_perms(kind, &perms);
    // The transaction is ended whether or not the lookups worked, and the earlier error wins over
    // one from ending it.
    if (tbs_status_t e = tx.end()) {
        if (!st) st = e;
    }
    if (st) {
        rolemap_effective_acl_free_info(&info);
        return st;
    }
    vob_policy_info_t policy{};
    policy.count = info.count;
    // These are borrowed pointers: policy shares the ACLs held by info, so info has to outlive the
    // use of policy.
    for (int i = 0; i < 4; ++i) policy.acls[i] = info.acls[i];
    tbs_mtype_sid_acl_t *e = nullptr;
    st = utl_get_obj_acl_from_policy_info(5, &policy, &e);
    // No matching entry is not an error: it leads to a newly created ACL below instead of a copy.
    if (st == TBS_ST_NOT_FOUND) {
        e = nullptr;
        st = 0;
    }
    tbs_sid_acl_h_t acl = nullptr;
    // The copy must come before info is freed, since the entry found may refer to ACLs that info
    // owns.
    if (!st) st = e && e->acl ? tbs_sid_acl_copy(e->acl, &acl) : tbs_sid_acl_create(&acl);
    rolemap_effective_acl_free_info(&info);
    if (st) return st;
    *out = vob_eacl_obj_mappable_t{kind, acl, perms};
    return 0;
}

tbs_status_t pool_get_container_protection(vobinfo_t *vobh, tbs_dbid_t obj, const char *cname,
                                           credutl_sid_credentials_t *creds, int *flevel,
                                           int *acls_enforced, tbs_fstat_db_t *fstat,
                                           vob_eacl_obj_mappable_t *acl) {
    // Fills the outputs in stages and stops early when ACLs play no part. A null acl means the
    // caller has its own, which skips the costly derivation but still reports enforcement. A
    // returned ACL belongs to the caller.
    entry("pool_get_container_protection");
    *acls_enforced = 0;
    *flevel = 0;
    if (acl) *acl = vob_eacl_obj_mappable_t_NULL;
    if (tbs_status_t st = map_obj_get_fstat_db_no_perm(vobh, obj, fstat)) return st;
    credutl_init_sid_credentials(&fstat->owner, &fstat->group, 0, nullptr, creds);
    if (tbs_status_t st = map_get_feature_level(vobh, flevel)) return st;
    // Below feature level 8 the enforcement setting is not even read: at level 7 the result is
    // owner, group and mode with acls_enforced 0.
    if (*flevel < 8) return 0;
    // Enforcement counts from level 2 upwards; at level 1 the flag stays 0 and no ACL is computed.
    vob_acl_enforced_t level{};
    if (tbs_status_t st = map_get_acl_enforcement(vobh, &level)) return st;
    *acls_enforced = static_cast<int>(level) >= 2;
    if (!*acls_enforced || !acl) return 0;
    if (tbs_status_t st = pool_eacl_from_obj(vobh, nullptr, obj, 0, acl)) {
        pool__error(POOL_MSG_EACL, cname ? cname : "", tbs_strerror(st));
        pool_log_problem_cont_pname(cname);
        return st;
    }
    return 0;
}

// ---- protecting ----

namespace {

// An object's protection, the ACL computed only when the caller gave none.
struct protection {
    credutl_sid_credentials_t creds{};
    int flevel = 0, enforced = 0;
    tbs_fstat_db_t fstat{};
    // Has no destructor behind it: whoever calls compute must free this ACL or hand it on. It
    // stays null when the caller supplied an ACL.
    vob_eacl_obj_mappable_t computed = vob_eacl_obj_mappable_t_NULL;
    tbs_status_t compute(vobinfo_t *vobh, tbs_dbid_t obj, const char *cname,
                         const vob_eacl_obj_mappable_t *given) {
        return pool_get_container_protection(vobh, obj, cname, &creds, &flevel, &enforced, &fstat,
                                             given ? nullptr : &computed);
    }
};

}  // namespace

// Protects containers one by one and stops at the first failure, with *failed relative to pnames
// and untouched on success. *h may be replaced by another handle, which the caller must go on
// using. *fatal says that no replacement could be had, so resuming at the next container is
// pointless.
tbs_status_t pool_protect_container_list(vobinfo_t *vobh, vobsvr_handle_t **h, int count,
                                         const char *const *pnames,
                                         const credutl_sid_credentials_t *creds, uint32_t mode,
                                         int acls_enforced, const vob_eacl_obj_mappable_t *acl,
                                         int *failed, int *switched, int *fatal) {
    entry("pool_protect_container_list");
    *fatal = 0;
    for (int i = 0; i < count; ++i) {
        tbs_status_t st = vobsvr_protect_container(*h, pnames[i], creds, mode, acl);
        // Status 1113 on a protocol 1 handle is retried over protocol 2. Setting *switched ends
        // the loop after one retry and keeps later containers, and later calls sharing the flag,
        // from switching again.
        while (st == 1113 && acls_enforced && !*switched && vobsvr_get_protocol(*h) == 1) {
            vobsvr_handle_t *tcp = nullptr;
            if (tbs_status_t e = map_get_vobsvrh_proto(vobh, 2, 0, &tcp)) {
                *fatal = 1;
                *failed = i;
                return e;
            }
            *h = tcp;
            *switched = 1;
            st = vobsvr_protect_container(*h, pnames[i], creds, mode, acl);
        }
        if (st) {
            *failed = i;
            return st;
        }
    }
    return 0;
}

// Resolves and authorizes every name before the first server call, so an error in that stage
// leaves all containers unchanged. After that it carries on past single failures. The pathnames
// are allocated in the caller's area and last until the caller deletes it.
tbs_status_t pool_fix_container_protection_array(const credutl_sid_credentials_t *creds,
                                                 const vob_eacl_obj_mappable_t *acl,
                                                 vobinfo_t *vobh, stg_area_t *area, int count,
                                                 const tbs_dbid_t *pools, uint32_t mode,
                                                 int acls_enforced, int flevel,
                                                 char *const *names) {
    const char *fn = "pool_fix_container_protection_array";
    entry(fn);
    if (tbs_status_t st = pool__in_trans(vobh, fn, __FILE__, __LINE__)) return st;
    if (count <= 0) {
        tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), kTbsBadArgs, __FILE__, __LINE__,
                          nullptr, fn);
        return TBS_ST_INVALID_ARGUMENT;
    }
    auto **pn = static_cast<char **>(stg_alloc(area, sizeof(char *) * static_cast<size_t>(count)));
    if (!pn) return 1062;
    {
        ob_read_tx tx(vobh);
        if (tbs_status_t st = tx.start()) return st;
        for (int i = 0; i < count; ++i) {
            tbs_status_t st = 0;
            // The right to change a pool is checked once per run of equal neighbours: pools 7, 7,
            // 9 need two checks, while 7, 9, 7 need three. Grouping by pool saves work but is not
            // required.
            if (i == 0 || pools[i] != pools[i - 1]) st = acc_check_modpool_data(vobh, pools[i]);
            char full[kPname];
            if (!st) st = pool_storage_pname(vobh, pools[i], names[i], sizeof full, full);
            if (!st && !(pn[i] = stg_area_strdup(area, full))) st = 1062;
            if (st) {
                ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, 0, st);
                return st;
            }
        }
        if (tbs_status_t st = tx.end()) return st;
    }
    // Write permission is removed for everyone and owner read is forced: 0664 becomes 0444, and
    // 0020 becomes 0400.
    const uint32_t send_mode = (mode & ~0222u) | 0400;
    const vob_eacl_obj_mappable_t *send_acl = acls_enforced && acl ? acl : &kNullAcl;
    vobsvr_handle_t *h = nullptr;
    if (tbs_status_t st = map_get_vobsvrh(vobh, &h)) return st;
    // The single-request list call is tried only for two or more containers at feature level 8 or
    // higher, and a protocol 1 handle is exchanged for protocol 2 first.
    bool list = count >= 2 && flevel >= 8;
    int switched = 0;
    if (list && vobsvr_get_protocol(h) == 1) {
        if (tbs_status_t st = map_get_vobsvrh_proto(vobh, 2, 0, &h)) return st;
        switched = 1;
    }
    tbs_status_t remembered = 0, st = 0;
    int start = 0;
    // Each pass finishes, gives up the list call or moves start past a failed container, so the
    // loop ends. With five containers, a failure at index 2 restarts at 3 with n = 2; a reported
    // index of 1 then means container 4.
    while (start < count) {
        int failed = 0, fatal = 0, n = count - start;
        if (list) {
            st = vobsvr_protect_container_list(h, static_cast<uint32_t>(n), pn + start, creds,
                                               send_mode, send_acl, &failed);
            // The server does not support the list call, so the same range is retried one
            // container at a time without advancing start.
            if (st == TBS_ST_INCOMPAT_VERSIONS) {
                list = false;
                continue;
            }
        } else {
            st = pool_protect_container_list(vobh, &h, n, pn + start, creds, send_mode,
                                             acls_enforced, send_acl, &failed, &switched, &fatal);
            if (fatal) {
                if (switched) map_vobsvr_free_handle(vobh);
                return st;
            }
        }
        if (st == 0) break;
        // The index is forced into range because it selects the name to report and the restart
        // point.
        int idx = start + (failed < 0 ? 0 : failed);
        if (idx >= count) idx = count - 1;
        // During replay, an ACL refused with 1112 or 1113 must not stop progress: the container
        // gets mode 0400 and no ACL, and success is only warned about. If this fails too, its new
        // status is reported as an ordinary error.
        if ((st == 1112 || st == 1113) && acls_enforced && map_is_replaying(vobh)) {
            st = vobsvr_protect_container(h, pn[idx], creds, 0400, &kNullAcl);
            if (st == 0) {
                pool__warning(POOL_MSG_REPLAY_ACL, pn[idx]);
                trace(3, "restarting after too long error at index %d\n", idx + 1);
                start = idx + 1;
                continue;
            }
        }
        pool__error(acls_enforced ? POOL_MSG_PROTECT_ACL : POOL_MSG_PROTECT_MODE, pn[idx],
                    tbs_strerror(st));
        pool_log_problem_cont_pname(names[idx]);
        trace(3, "restarting after error at index %d\n", idx + 1);
        // Repeated failures with one status return that status; mixed ones, such as 1113 then
        // 1062, collapse to TBS_ST_ERROR. A later success does not erase it.
        remembered = !remembered || remembered == st ? st : TBS_ST_ERROR;
        start = idx + 1;
    }
    if (switched) map_vobsvr_free_handle(vobh);
    return remembered ? remembered : st;
}

tbs_status_t pool_fix_container_protection(vobinfo_t *vobh, tbs_dbid_t pool, tbs_dbid_t obj,
                                           const vob_eacl_obj_mappable_t *acl,
                                           const char *cname) {
    const char *fn = "pool_fix_container_protection";
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, tbs_dbid_t, const vob_eacl_obj_mappable_t *,
                             const char *);
    // Runs the repair as an array of one. The computed ACL is freed on both paths after compute
    // succeeds, whereas an ACL passed in stays the caller's.
    return vob_call_double<sig>(
        fn,
        [&]() -> tbs_status_t {
            entry(fn);
            protection p;
            if (tbs_status_t st = p.compute(vobh, obj, cname, acl)) return st;
            stg_area_t *area = stg_create_area(4096);
            if (!area) {
                free_acl(&p.computed);
                return 1062;
            }
            char *name = const_cast<char *>(cname);
            tbs_status_t st = pool_fix_container_protection_array(
                &p.creds, acl ? acl : &p.computed, vobh, area, 1, &pool, p.fstat.words[1],
                p.enforced, p.flevel, &name);
            stg_delete_area(&area);
            free_acl(&p.computed);
            return st;
        },
        vobh, pool, obj, acl, cname);
}

namespace {

// The batch is itself allocated in its area, so the area handle is copied out before deletion
// destroys the struct holding it. The ACL is freed separately, beforehand.
void free_batch(pool_protect_batch_t *b) {
    free_acl(&b->own_acl);
    stg_area_t *area = b->area;
    stg_delete_area(&area);
}

// Consumes the batch whatever the outcome; b must not be used afterwards.
tbs_status_t run_batch(pool_protect_batch_t *b) {
    trace(3, "protecting array of %d containers: mode %o acls %d flevel %d\n", b->count, b->mode,
          b->acls_enforced, b->flevel);
    for (int i = 0; i < b->count; ++i) trace(5, "pool %d pname %s\n", b->pools[i], b->names[i]);
    tbs_status_t st = pool_fix_container_protection_array(&b->creds, b->acl, b->vobh, b->area,
                                                          b->count, b->pools, b->mode,
                                                          b->acls_enforced, b->flevel, b->names);
    free_batch(b);
    return st;
}

}  // namespace

tbs_status_t pool_fix_container_protection_defer(vobinfo_t *vobh, tbs_dbid_t pool,
                                                 tbs_dbid_t obj,
                                                 const vob_eacl_obj_mappable_t *acl,
                                                 const char *cname,
                                                 pool_protect_batch_t **cell) {
    entry("pool_fix_container_protection_defer");
    if (!cname) return TBS_ST_INVALID_ARGUMENT;
    protection p;
    if (tbs_status_t st = p.compute(vobh, obj, cname, acl)) return st;
    credutl_sid_credentials_t &creds = p.creds;
    const int flevel = p.flevel, enforced = p.enforced;
    vob_eacl_obj_mappable_t &computed = p.computed;
    const tbs_fstat_db_t &fstat = p.fstat;
    const vob_eacl_obj_mappable_t *use = acl ? acl : enforced ? &computed : &kNullAcl;
    const uint32_t mode = fstat.words[1];
    // Holds the status of an older batch flushed by this call. An error returned here can
    // therefore concern earlier containers while the new one has been queued.
    tbs_status_t earlier = 0;
    // Interrupts are held while the cell and batch change, so a handler cannot meet a half-updated
    // cell.
    pfm_inhibit();
    pool_protect_batch_t *b = *cell;
    // A container joins the batch only if everything sent in common matches: handle, mode,
    // enforcement, feature level, user, group and ACL. Pools may differ, as they are stored per
    // container.
    if (b && b->vobh == vobh && b->mode == mode && b->acls_enforced == enforced &&
        b->flevel == flevel && same_sid(b->creds.user, creds.user) &&
        same_sid(b->creds.group, creds.group) && acl_equal(b->acl, use)) {
        free_acl(&computed);
    } else {
        if (b) {
            *cell = nullptr;
            // The cell is already cleared because run_batch frees the batch; interrupts are let
            // through again during the server calls.
            pfm_enable();
            earlier = run_batch(b);
            pfm_inhibit();
        }
        stg_area_t *area = stg_create_area(4096);
        b = area ? static_cast<pool_protect_batch_t *>(stg_alloc(area, sizeof *b)) : nullptr;
        if (!b) {
            if (area) stg_delete_area(&area);
            free_acl(&computed);
            pfm_enable();
            return 1062;
        }
        *b = pool_protect_batch_t{};
        b->vobh = vobh;
        b->area = area;
        b->creds = creds;
        b->mode = mode;
        b->acls_enforced = enforced;
        b->flevel = flevel;
        // Ownership of the computed ACL passes to the batch here, so this path does not free it.
        b->own_acl = computed;
        // Must point at the batch's own copy, since the local one disappears on return. A caller's
        // ACL is only borrowed and has to stay alive until the batch is executed or aborted.
        b->acl = acl ? acl : enforced ? &b->own_acl : &kNullAcl;
        *cell = b;
    }
    trace(4, "deferring container: mode %o acls %d flevel %d elem %d pool %d path %s\n", mode,
          enforced, flevel, obj, pool, cname);
    b->pools[b->count] = pool;
    b->names[b->count] = stg_area_strdup(b->area, cname);
    ++b->count;
    pfm_enable();
    // A full batch is sent at once, leaving the cell empty for the next call.
    if (b->count >= POOL_BATCH_MAX) return pool_fix_container_protection_execute(cell);
    return earlier;
}

// Detaches the batch before running it, so the cell is empty even if protection fails. An empty
// cell returns 0.
tbs_status_t pool_fix_container_protection_execute(pool_protect_batch_t **cell) {
    entry("pool_fix_container_protection_execute");
    pfm_inhibit();
    pool_protect_batch_t *b = *cell;
    *cell = nullptr;
    pfm_enable();
    return b ? run_batch(b) : 0;
}

// Drops the queued containers without contacting the server, so their protection is unchanged.
tbs_status_t pool_fix_container_protection_abort(pool_protect_batch_t **cell) {
    entry("pool_fix_container_protection_abort");
    pfm_inhibit();
    pool_protect_batch_t *b = *cell;
    *cell = nullptr;
    if (b) free_batch(b);
    pfm_enable();
    return 0;
}

// ---- checking ----

tbs_status_t pool_check_container_protections(vobinfo_t *vobh, tbs_dbid_t pool,
                                              const char *cname, tbs_dbid_t obj,
                                              uint32_t *flags, char **report) {
    // Compares without changing the container. Each step runs only if those before it succeeded,
    // and all outcomes after the transaction check reach the single free of the ACL at the end.
    const char *fn = "pool_check_container_protections";
    entry(fn);
    *flags = 0;
    *report = nullptr;
    if (tbs_status_t st = pool__in_trans(vobh, fn, __FILE__, __LINE__)) return st;
    credutl_sid_credentials_t creds{};
    int flevel = 0, enforced = 0;
    tbs_fstat_db_t fstat{};
    vob_eacl_obj_mappable_t acl = vob_eacl_obj_mappable_t_NULL;
    tbs_status_t st = pool_get_container_protection(vobh, obj, cname, &creds, &flevel, &enforced,
                                                    &fstat, &acl);
    char full[kPname];
    if (!st) st = pool_storage_pname(vobh, pool, cname, sizeof full, full);
    vobsvr_handle_t *h = nullptr;
    if (!st) st = map_get_vobsvrh_proto(vobh, enforced ? 2 : 0, 0, &h);
    if (!st) {
        // The expected mode matches what a repair sets: 0664 & 07155 is 0044, and adding 0400
        // gives 0444. Bits beyond the permission and set-id range are dropped.
        st = vobsvr_check_container_protections(h, full, &creds, (fstat.words[1] & 07155) | 0400,
                                                &acl, flags, report);
        if (st) pool__tbs_msg(0, kTbsOpFailed, "vobsvr_check_container_protections", tbs_strerror(st));
    }
    free_acl(&acl);
    return st;
}
