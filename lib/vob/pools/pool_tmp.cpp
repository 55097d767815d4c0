/*
 * Names new temporary containers, has pool_create_container make them, and later turns one into a
 * permanent container through vobsvr_make_container_permanent. The create calls are thin layers
 * over pool_create_tmp_container. The three make-permanent wrappers settle the final name, work
 * out which owner, mode and ACL to send, and hand over to pool_make_container_permanent, which
 * talks to the server and deals with its refusals of an ACL. A temporary leaf therefore has to
 * exist and be filled before a wrapper sees it. The name counter is the state these calls share.
 */
#include "lib/vob/pools/pool_tmp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "include/credutl_sid.h"
#include "include/tbs_uuid.h"
#include "lib/ks/fileutl_name.h"
#include "lib/ks/imsg.h"
#include "lib/tbs/tbs_acl.h"
#include "lib/vob/access/acc_vob.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_servers.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/model/obj_fstat.h"
#include "lib/vob/pools/pool.h"
#include "lib/vob/pools/pool_protect.h"
#include "lib/vob/pools/utl_mgrs.h"
#include "lib/vob/clients/vobsvr_clnt.h"

namespace {

constexpr const char *kMod = "vob/pool";
constexpr size_t kPname = 1024;
constexpr int kTbsUnexpected = 35, kTbsBadArgs = 38, kTbsOpFailed = 46;

// Holds the number the last name carried, since it is raised before use: after
// pool_tmp_set_counter(65534) the next two names end in .65535 and .0.
int g_counter = 0;

// The size must leave room for the terminating null, so 1023 characters is the longest string that
// passes, and only into a buffer of at least 1024 bytes. A size of 0 fails even for the empty
// string; buf is untouched on failure.
tbs_status_t copy_out(const std::string &s, size_t size, char *buf) {
    if (s.size() >= size || s.size() >= kPname) return pool__too_small(__FILE__, __LINE__);
    std::memcpy(buf, s.c_str(), s.size() + 1);
    return 0;
}

// "<pool dir>/<name>" (1024 bytes) of a safe pool-relative name ("\" read
// as "/"), else 1072 and nothing is asked.
tbs_status_t storage_pname(const char *dir, const char *name, char *out) {
    // A null name is replaced by "" here just so the string can be built; the test below still
    // refuses it. The backslashes are turned first so that the check sees the same separators as
    // the server will.
    std::string rel = name ? name : "";
    for (char &c : rel)
        if (c == '\\') c = '/';
    if (!name || !vobsvr_pname_is_safe(rel.c_str())) {
        tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), kTbsBadArgs, __FILE__, __LINE__,
                          nullptr, "pool_make_container_permanent");
        return TBS_ST_INVALID_ARGUMENT;
    }
    return copy_out(std::string(dir) + "/" + rel, kPname, out);
}

// The name's directory, "/" and leaf.
std::string beside(const char *tmp, const std::string &leaf) {
    // The later of the last "/" and the last "\" ends the directory, which keeps the new name in
    // the temporary container's own directory: "a1/b2/tmp_77.3" with leaf "x-9" gives "a1/b2/x-9".
    // A name without a separator gives the leaf alone.
    const char *cut = std::strrchr(tmp, '/');
    const char *bs = std::strrchr(tmp, '\\');
    if (bs && (!cut || bs > cut)) cut = bs;
    return cut ? std::string(tmp, cut) + "/" + leaf : leaf;
}

std::string dense(const tbs_oid_t *oid) {
    char b[64];
    tbs_oid_to_dstr(oid, b);
    return b;
}

// Credentials that ask for no change of owner or group; the wrappers start from these and replace
// them only when the object's protection applies.
credutl_sid_credentials_t dontcare() {
    credutl_sid_credentials_t c{};
    credutl_sid_t any = CREDUTL_SID_DONTCARE;
    credutl_init_sid_credentials(&any, &any, 0, nullptr, &c);
    return c;
}

// Whether the container gets the object's protection.
tbs_status_t acls_apply(vobinfo_t *vobh, int *apply) {
    *apply = 0;
    int flevel = 0;
    // Below feature level 8 the enforcement level is not asked for at all, and *apply stays 0 from
    // the start of the call.
    if (tbs_status_t st = map_get_feature_level(vobh, &flevel)) return st;
    if (flevel < 8) return 0;
    vob_acl_enforced_t level{};
    if (tbs_status_t st = map_get_acl_enforcement(vobh, &level)) return st;
    *apply = static_cast<int>(level) >= 2;
    return 0;
}

// The object's protection for a container named perm (the problem-oid log
// and the message on an ACL that cannot be had).
tbs_status_t object_protection(vobinfo_t *vobh, const tbs_oid_t *log_oid, const tbs_oid_t *oid,
                               tbs_dbid_t rolemap, const tbs_fstat_db_t *fstat,
                               const std::string &perm, credutl_sid_credentials_t *creds,
                               uint32_t *mode, vob_eacl_obj_mappable_t *acl) {
    // The mode loses its write bits and gains read for the owner: 0644 becomes 0444, 0755 becomes
    // 0555, and 0070 becomes 0450.
    credutl_init_sid_credentials(&fstat->owner, &fstat->group, 0, nullptr, creds);
    *mode = (fstat->words[1] & ~0222u) | 0400u;
    // The ACL is built for oid, but log_oid goes to the problem log; the source wrapper passes the
    // container's oid there and another object's for the ACL. On failure *acl is put back to the
    // null ACL, so the caller has nothing to free when it returns early.
    if (tbs_status_t st = pool_eacl_from_obj(vobh, oid, 0, rolemap, acl)) {
        pool__error(POOL_MSG_EACL, perm.c_str(), tbs_strerror(st));
        char text[64];
        tbs_oid_to_str(log_oid, text);
        pool_log_problem_elem_oid(text);
        *acl = vob_eacl_obj_mappable_t_NULL;
        return st;
    }
    return 0;
}

}  // namespace

void pool_tmp_set_counter(int value) { g_counter = value; }

tbs_status_t pool_gen_tmp_container_pname(vobinfo_t *vobh, tbs_dbid_t pool, const tbs_oid_t *oid,
                                          char *buf, size_t size) {
    // The counter moves even when the name cannot be built afterwards, so a failed call leaves a
    // gap in the numbers.
    if (++g_counter >= 65536) g_counter = 0;
    char leaf[64];
    std::snprintf(leaf, sizeof leaf, "tmp_%d.%d", static_cast<int>(getpid()), g_counter);
    // On a local VOB whose hash directories are there already the server
    // is not asked to make them.
    char rel[kPname], dir[kPname];
    struct stat sb;
    // A shortcut, never a source of errors: if the VOB is not local, a name cannot be built or the
    // directory is absent, control falls through to the last line, whose flag 1 has the
    // directories made.
    if (map_is_local_vob(vobh) &&
        pool_gen_pname_in_pool(vobh, pool, oid, leaf, 0, sizeof rel, rel) == 0 &&
        pool_get_pname(vobh, pool, 0, sizeof dir, dir) == 0) {
        std::string d = std::string(dir) + "/" + rel;
        // Cuts the leaf off at the last "/", because stat has to look at the hash directory and
        // not at the container, which does not exist yet.
        d.erase(d.rfind('/'));
        if (stat(d.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) return copy_out(rel, size, buf);
    }
    return pool_gen_pname_in_pool(vobh, pool, oid, leaf, 1, size, buf);
}

tbs_status_t pool_create_tmp_container(vobinfo_t *vobh, tbs_dbid_t pool, const tbs_oid_t *oid,
                                       const tbs_fstat_full_t *fstat, size_t size, char *buf) {
    ob__entry_trace(kMod, "pool_create_tmp_container");
    // Cleared before anything can fail, so a caller with a nonempty buffer finds "" after an
    // error. The db form clears it too, since its conversion may fail before this call is reached.
    if (size) buf[0] = '\0';
    char name[kPname];
    if (tbs_status_t st = pool_gen_tmp_container_pname(vobh, pool, oid, name, sizeof name))
        return st;
    return pool_create_container(vobh, name, pool, 1, fstat, size, buf);
}

tbs_status_t pool_create_tmp_container_db(vobinfo_t *vobh, tbs_dbid_t pool, const tbs_oid_t *oid,
                                          tbs_fstat_db_t *fstat, size_t size, char *buf) {
    tbs_fstat_full_t full{};
    if (size) buf[0] = '\0';
    if (tbs_status_t st = tbs_fstat_cvt_to_full(fstat, &full)) return st;
    if (tbs_status_t st = pool_create_tmp_container(vobh, pool, oid, &full, size, buf)) return st;
    // The record goes back to the caller only after the container exists; on earlier failures
    // *fstat keeps its old contents.
    return tbs_fstat_cvt_from_full(&full, fstat);
}

tbs_status_t pool_create_tmp_source_container(vobinfo_t *vobh, tbs_dbid_t pool,
                                              const tbs_oid_t *oid, tbs_fstat_db_t *fstat,
                                              size_t size, char *buf) {
    return pool_create_tmp_container_db(vobh, pool, oid, fstat, size, buf);
}

tbs_status_t pool_create_tmp_source_container_full(vobinfo_t *vobh, tbs_dbid_t pool,
                                                   const tbs_oid_t *oid,
                                                   const tbs_fstat_full_t *fstat, size_t size,
                                                   char *buf) {
    return pool_create_tmp_container(vobh, pool, oid, fstat, size, buf);
}

namespace {

// A temporary container of the database form, refused inside a transaction.
tbs_status_t create_tmp_outside(vobinfo_t *vobh, const char *fn, tbs_dbid_t pool,
                                const tbs_oid_t *oid, tbs_fstat_db_t *fstat, size_t size,
                                char *buf) {
    if (size) buf[0] = '\0';
    if (tbs_status_t st = pool__in_trans(vobh, fn, __FILE__, __LINE__)) return st;
    return pool_create_tmp_container_db(vobh, pool, oid, fstat, size, buf);
}

}  // namespace

tbs_status_t pool_create_tmp_derived_container(vobinfo_t *vobh, tbs_dbid_t pool,
                                               const tbs_oid_t *oid, tbs_fstat_db_t *fstat,
                                               size_t size, char *buf) {
    return create_tmp_outside(vobh, "pool_create_tmp_derived_container", pool, oid, fstat, size,
                              buf);
}

tbs_status_t pool_create_tmp_cltxt_container(vobinfo_t *vobh, tbs_dbid_t pool,
                                             const tbs_oid_t *oid, tbs_fstat_db_t *fstat,
                                             size_t size, char *buf) {
    return create_tmp_outside(vobh, "pool_create_tmp_cltxt_container", pool, oid, fstat, size,
                              buf);
}

// The two names are joined to the pool's directory before any server handle is fetched, so a
// refused name costs no request. The status is that of the last server call made, and buf receives
// the name the server really used, relative to the pool, which can differ from perm when unique is
// set.
tbs_status_t pool_make_container_permanent(vobinfo_t *vobh, tbs_dbid_t pool, const char *tmp,
                                           const char *perm, int unique,
                                           const credutl_sid_credentials_t *creds, uint32_t mode,
                                           const vob_eacl_obj_mappable_t *acl, size_t size,
                                           char *buf, uint64_t *file_size, tbs_timeval_t *time) {
    ob__entry_trace(kMod, "pool_make_container_permanent");
    if (size) buf[0] = '\0';
    int flevel = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &flevel)) return st;
    if (tbs_status_t st = acc_check_modpool_data(vobh, pool)) return st;
    char from[kPname], to[kPname], dir[kPname];
    if (tbs_status_t st = pool_get_pname(vobh, pool, 1, sizeof dir, dir)) return st;
    if (tbs_status_t st = storage_pname(dir, tmp, from)) return st;
    if (tbs_status_t st = storage_pname(dir, perm, to)) return st;
    vobsvr_handle_t *h = nullptr;
    if (tbs_status_t st = map_get_vobsvrh(vobh, &h)) return st;
    const vob_eacl_obj_mappable_t none = vob_eacl_obj_mappable_t_NULL;
    uint64_t sz = 0;
    tbs_timeval_t tv{};
    char used[kPname] = "";
    // Captures h by reference, so once the handle is replaced below the same lambda sends the
    // retry through the new one. Each call overwrites used, sz and tv.
    auto call = [&](int apply, const credutl_sid_credentials_t *c, uint32_t m,
                    const vob_eacl_obj_mappable_t *a) {
        return vobsvr_make_container_permanent(h, from, to, unique, 0, sizeof used, apply, c, m, a,
                                               used, &sz, &tv);
    };
    tbs_status_t st = 0;
    bool switched = false;
    // Older feature levels get the caller's credentials and mode, but the apply flag 0 and the
    // null ACL whatever acl holds.
    if (flevel < 8) {
        st = call(0, creds, mode, &none);
    } else {
        int apply = 0;
        if ((st = acls_apply(vobh, &apply))) return st;
        const vob_eacl_obj_mappable_t *a = acl ? acl : &none;
        st = call(apply, creds, mode, a);
        // The retry needs four things at once: status 1113, an ACL to apply, no switch so far and
        // a UDP handle. A handle that is TCP already has nothing to gain, and switched stops a
        // second round.
        while (st == 1113 && apply && !switched && vobsvr_get_protocol(h) == 1) {
            if (tbs_status_t e = map_get_vobsvrh_proto(vobh, 2, 0, &h)) return e;
            switched = true;
            st = call(apply, creds, mode, a);
        }
        // The order matters in replay: credentials and mode 0600 with the null ACL go on the
        // container while it still has its temporary name, and only if that works is it renamed,
        // this time with the apply flag 0 and mode 0400. The warning needs both to succeed.
        if ((st == 1112 || st == 1113) && apply && map_is_replaying(vobh)) {
            st = vobsvr_protect_container(h, from, creds, 0600, &none);
            if (!st) st = call(0, creds, 0400, &none);
            if (!st) pool__warning(POOL_MSG_REPLAY_ACL, used);
        }
    }
    if (!st) {
        // Takes the pool directory off the server's answer: with dir "s/p", "s/p/1/2/x" becomes
        // "1/2/x". The separator test keeps "s/p2/x" whole, as it merely begins with the same
        // letters.
        std::string rel = used;
        size_t n = std::strlen(dir);
        if (rel.compare(0, n, dir) == 0 && (rel[n] == '/' || rel[n] == '\\')) rel = rel.substr(n + 1);
        st = copy_out(rel, size, buf);
        if (file_size) *file_size = sz;
        // Status 1067 without unique is an outcome callers plan for: tsop_construct_ver_cleanup
        // counts it as success, so no message is printed.
        if (time) *time = tv;
    } else if (!(st == 1067 && !unique)) {
        pool__tbs_msg(0, kTbsOpFailed, "vobsvr_make_container_permanent", tbs_strerror(st));
    }
    // The TCP handle was fetched for one oversized request; dropping it makes later calls obtain a
    // handle anew.
    if (switched) map_vobsvr_free_handle(vobh);
    return st;
}

// The name is built from cont_oid while the ACL comes from acl_oid and rolemap. *fstat is read
// only when ACLs apply; otherwise the server gets unchanged owners, mode 0 and the null ACL.
tbs_status_t pool_make_source_container_permanent(vobinfo_t *vobh, tbs_dbid_t pool,
                                                  const tbs_oid_t *cont_oid,
                                                  const tbs_oid_t *acl_oid, tbs_dbid_t rolemap,
                                                  const tbs_fstat_db_t *fstat, const char *mgr,
                                                  const char *tmp, size_t size, char *buf) {
    ob__entry_trace(kMod, "pool_make_source_container_permanent");
    if (size) buf[0] = '\0';
    credutl_sid_credentials_t creds = dontcare();
    // A manager without an id cannot be given a container name, so this counts as an internal
    // error and the server is not asked.
    const char *id = utl_mgr_to_mgrid(mgr, 0);
    if (!id || !*id) {
        tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), kTbsUnexpected, __FILE__, __LINE__,
                          nullptr);
        return TBS_ST_ERROR;
    }
    std::string perm = beside(tmp, std::string(id) + "-" + dense(cont_oid));
    uint32_t mode = 0;
    vob_eacl_obj_mappable_t acl = vob_eacl_obj_mappable_t_NULL;
    int apply = 0;
    if (tbs_status_t st = acls_apply(vobh, &apply)) return st;
    if (apply)
        if (tbs_status_t st = object_protection(vobh, cont_oid, acl_oid, rolemap, fstat, perm,
                                                &creds, &mode, &acl))
            return st;
    tbs_status_t st = pool_make_container_permanent(vobh, pool, tmp, perm.c_str(), 1, &creds, mode,
                                                    &acl, size, buf, nullptr, nullptr);
    // acl was allocated by object_protection, and the server call is done with it; the test covers
    // the case where no ACL was built.
    if (acl.acl) tbs_sid_acl_free(&acl.acl);
    return st;
}

// Hands over unchanged owners, mode 0 and the null ACL whatever the enforcement level, so no
// object record is looked up here.
tbs_status_t pool_make_derived_container_permanent(vobinfo_t *vobh, tbs_dbid_t pool,
                                                   const tbs_oid_t *oid, const char *tmp,
                                                   size_t size, char *buf, uint64_t *file_size,
                                                   tbs_timeval_t *time) {
    if (size) buf[0] = '\0';
    if (tbs_status_t st = pool__in_trans(vobh, "pool_make_derived_container_permanent", __FILE__, __LINE__))
        return st;
    credutl_sid_credentials_t creds = dontcare();
    const vob_eacl_obj_mappable_t none = vob_eacl_obj_mappable_t_NULL;
    std::string perm = beside(tmp, dense(oid));
    return pool_make_container_permanent(vobh, pool, tmp, perm.c_str(), 1, &creds, 0, &none, size,
                                         buf, file_size, time);
}

tbs_status_t pool_make_cltxt_container_permanent(vobinfo_t *vobh, tbs_dbid_t pool,
                                                 const tbs_oid_t *oid, const char *tmp,
                                                 const char *perm) {
    if (tbs_status_t st = pool__in_trans(vobh, "pool_make_cltxt_container_permanent", __FILE__, __LINE__))
        return st;
    credutl_sid_credentials_t creds = dontcare();
    uint32_t mode = 0;
    vob_eacl_obj_mappable_t acl = vob_eacl_obj_mappable_t_NULL;
    int apply = 0;
    if (tbs_status_t st = acls_apply(vobh, &apply)) return st;
    // Unlike the source wrapper, this one is given no record, so it finds the object by its oid
    // and reads owner, group and mode itself.
    if (apply) {
        tbs_dbid_t obj = 0;
        tbs_fstat_db_t fs{};
        if (tbs_status_t st = map_obj_oid_to_dbid(vobh, oid, &obj)) return st;
        if (tbs_status_t st = obj_get_fstat_db(vobh, obj, 0, &fs)) return st;
        if (tbs_status_t st = object_protection(vobh, oid, oid, 0, &fs, perm ? perm : "", &creds,
                                                &mode, &acl))
            return st;
    }
    // The name the server reports is needed just as a place to write to: without unique the caller
    // already knows the name it asked for.
    char used[kPname];
    tbs_status_t st = pool_make_container_permanent(vobh, pool, tmp, perm, 0, &creds, mode, &acl,
                                                    sizeof used, used, nullptr, nullptr);
    if (acl.acl) tbs_sid_acl_free(&acl.acl);
    return st;
}
