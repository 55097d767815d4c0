// Version data (trace name "vob/ver"): container, source and data
// pathnames, and cleartext construction through the element type's
// manager, locally or through the file-transfer client, in text modes, or
// in two phases for a client that runs the manager itself.  Pool and local
// pathnames are joined with "/".  The manager, the transfers and the
// cleanup run outside any transaction.  Local temporary files are made
// exclusively (no links followed) in a private 0700 directory of the
// process, prefix "ver", and removed on every path.  A context handed to
// the cleanup must name this oid's cleartext container and relative paths
// inside its pools (else 1072 and nothing is touched).
#include "lib/vob/pools/ver_data.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db2_ver.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/imsg.h"
#include "lib/ks/tmpfile.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_servers.h"
#include "lib/vob/handle/map_stg.h"
#include "lib/vob/model/obj_fstat.h"
#include "lib/vob/model/ver_ident.h"
#include "lib/vob/pools/ver_svc.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

constexpr const char *kMod = "vob/ver";
// check_version passes the length 3 by hand, so a kind added here needs that count raised too.
constexpr vob_mtype_t kVersionKinds[] = {3, 6, 8};
// Counts the terminating zero, so the longest pathname that fits is 1023 bytes.
constexpr size_t kPath = 1024;
// Needs a variable named vobh in the calling function. r carries a database status and st a tbs
// status, the one not in use being 0. Callers give the address of the transaction's handle while
// one is open, and nullptr once it has ended.
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

tbs_status_t check_version(vobinfo_t *vobh, const char *fn, tbs_dbid_t v) {
    return ob__debug_kind_check(vobh, kMod, fn, v, kVersionKinds, 3, __FILE__, __LINE__);
}

// line is the caller's own __LINE__, handed down through copy_to, so the log entry points at the
// copy that did not fit and not at this helper.
tbs_status_t too_long(int line) {
    tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), 45, __FILE__, line, nullptr);
    return 1084;
}

// Copies whole or not at all: on overflow the buffer becomes an empty string, never a cut pathname
// that might name another file. With size 4, "abc" fits and "abcd" gives 1084. Size 0 always fails
// and leaves buf untouched.
tbs_status_t copy_to(const std::string &s, size_t size, char *buf, int line) {
    if (s.size() + 1 > size) {
        if (size) buf[0] = '\0';
        return too_long(line);
    }
    std::memcpy(buf, s.c_str(), s.size() + 1);
    return 0;
}

// An empty side yields the other side alone, so no leading or trailing slash appears: "" and "x"
// give "x". A directory that already ends in a slash gets no second one. There is no length limit
// here; copy_to applies it later.
std::string join(const std::string &dir, const std::string &leaf) {
    if (dir.empty()) return leaf;
    if (leaf.empty()) return dir;
    return dir.back() == '/' ? dir + leaf : dir + "/" + leaf;
}

// Callers use form 0 for the full directory and form 1 for the one relative to the storage
// directory. *out is left as it was on a failure.
tbs_status_t pool_pname(vobinfo_t *vobh, tbs_dbid_t pool, int form, std::string *out) {
    char b[kPath];
    if (tbs_status_t st = pool_get_pname(vobh, pool, form, sizeof b, b)) return st;
    *out = b;
    return 0;
}

// In this code index 1 selects the pool that holds source containers and index 3 the cleartext
// pool.
tbs_status_t elem_pool(vobinfo_t *vobh, tbs_dbid_t elem, int index, tbs_dbid_t *pool) {
    return elem_get_pool(vobh, elem, index, pool);
}

// Callers read answer 2 as "this version has no container" and handle it apart from the other
// nonzero answers, which are errors.
db_status_t get_container(db_handle_t *dbh, tbs_dbid_t version, tbs_dbid_t *c) {
    return vob_call("db_ver_get_container", [&] { return db_ver_get_container(dbh, version, c); });
}

db_status_t container_pname(db_handle_t *dbh, tbs_dbid_t c, size_t size, char *buf) {
    return vob_call("db_container_get_pname", [&] {
        return db_container_get_pname(dbh, c, static_cast<int32_t>(size), buf);
    });
}

// The version's container in a transaction started on tx: 1002 (the
// transaction ended) when it has none.
tbs_status_t read_container(vobinfo_t *vobh, const char *fn, tbs_dbid_t version, ob_read_tx *tx,
                            tbs_dbid_t *c) {
    if (tbs_status_t st = tx->start()) return FAIL(&tx->dbh, fn, 0, st);
    db_status_t r = get_container(tx->dbh, version, c);
    // Having no container is an ordinary answer, so it is returned without going through FAIL. On
    // success the transaction is left open, and the caller must end it after its own reads.
    if (r == 2) {
        if (tbs_status_t st = tx->end()) return FAIL(&tx->dbh, fn, 0, st);
        return TBS_ST_NOT_FOUND;
    }
    if (r) return FAIL(&tx->dbh, fn, r, 0);
    return 0;
}

// A relative pathname without "" or ".." components.
bool relative_clean(const char *p) {
    if (!p || !*p || p[0] == '/') return false;
    std::string s(p);
    size_t i = 0;
    // The bound includes s.size() so that a trailing slash gives one more, empty, part: "a/" is
    // refused just as "a//b" is.
    while (i <= s.size()) {
        size_t j = s.find('/', i);
        if (j == std::string::npos) j = s.size();
        std::string part = s.substr(i, j - i);
        if (part.empty() || part == "..") return false;
        i = j + 1;
    }
    return true;
}

// The slash test keeps "pool2/x" from counting as under "pool". p[n] is readable because strncmp
// has already matched n characters that are not zero. An empty dir holds nothing.
bool under(const char *p, const char *dir) {
    size_t n = std::strlen(dir);
    return n && std::strncmp(p, dir, n) == 0 && p[n] == '/';
}

bool terminated(const char *field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

// The context check before a cleanup acts on it (1072: refused).
tbs_status_t check_context(vobinfo_t *vobh, const vob_cltxt_info_t *c) {
    const tbs_status_t bad = TBS_ST_INVALID_ARGUMENT;
    // This has to come first: the comparisons below treat the fields as C strings and would run
    // past an array that has no zero byte in it.
    if (!terminated(c->pname1, sizeof c->pname1) || !terminated(c->pname2, sizeof c->pname2) ||
        !terminated(c->pname3, sizeof c->pname3) || !terminated(c->pname4, sizeof c->pname4) ||
        !terminated(c->name, sizeof c->name) || !terminated(c->pname5, sizeof c->pname5) ||
        !terminated(c->pname6, sizeof c->pname6))
        return bad;
    std::string pool_dir;
    // The directory is looked up again from the pool id and must equal pname1 exactly. A failed
    // lookup also counts as a refusal.
    if (pool_pname(vobh, c->dbid, 1, &pool_dir) || pool_dir != c->pname1) return bad;
    if (c->pname2[0]) {
        bool known = false;
        // The leaf is generated again from the oid, once plain and once for each text suffix, and
        // pname2 must equal one of the results. A name that cannot be generated simply does not
        // match. The cast gives the list one element type, which a bare nullptr beside string
        // literals would prevent.
        for (const char *suffix : {static_cast<const char *>(nullptr), "crlf", "cr", "lf"}) {
            char b[kPath];
            if (pool_gen_cltxt_container_pname(vobh, c->dbid, &c->oid, suffix, sizeof b, b) == 0 &&
                std::strcmp(b, c->pname2) == 0)
                known = true;
        }
        if (!known) return bad;
    }
    if (c->pname5[0] && !relative_clean(c->pname5)) return bad;
    // The result may lie in either of the record's two pools: under pname1 when it is a cleartext,
    // or under pname3 when the source container itself serves as one.
    if (c->pname6[0]) {
        if (!relative_clean(c->pname6)) return bad;
        bool in_src = c->pname3[0] && relative_clean(c->pname3) && under(c->pname6, c->pname3);
        if (!under(c->pname6, c->pname1) && !in_src) return bad;
    }
    return 0;
}

}  // namespace

// The directory is made on the first call and its name kept for the life of the process. If making
// it fails the string stays empty, so the next call tries again. The answer is never null; callers
// test for an empty string.
const char *ver__tmpdir() {
    static std::string dir;
    if (dir.empty()) {
        char b[kPath];
        if (fileutl_tmpdir(nullptr, "ver", b, sizeof b, 0700) == 0) dir = b;
    }
    return dir.c_str();
}

// Gives the container's leaf alone when relative is set, else the leaf joined to the full
// directory of the element's source pool. The relative form is therefore relative to the pool, not
// to the storage directory. A version without a container answers TBS_ST_NOT_FOUND with buf empty.
tbs_status_t ver_get_container_pname(vobinfo_t *vobh, tbs_dbid_t version, int relative,
                                     size_t size, char *buf) {
    const char *fn = "ver_get_container_pname";
    ob__entry_trace(kMod, fn);
    if (!vobh || !buf) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = check_version(vobh, fn, version)) return st;
    if (size > 0) buf[0] = '\0';
    ob_read_tx tx(vobh);
    tbs_dbid_t c = 0;
    if (tbs_status_t st = read_container(vobh, fn, version, &tx, &c)) return st;
    char leaf[kPath];
    if (db_status_t r = container_pname(tx.dbh, c, sizeof leaf, leaf)) return FAIL(&tx.dbh, fn, r, 0);
    std::string out = leaf;
    if (!relative) {
        // The element and pool are looked up only for the full form, so a relative request costs
        // just the container reads.
        tbs_dbid_t elem = 0, pool = 0;
        std::string dir;
        if (tbs_status_t st = map_ver_get_elem(vobh, version, &elem)) return FAIL(&tx.dbh, fn, 0, st);
        if (tbs_status_t st = elem_pool(vobh, elem, 1, &pool)) return FAIL(&tx.dbh, fn, 0, st);
        if (tbs_status_t st = pool_pname(vobh, pool, 0, &dir)) return FAIL(&tx.dbh, fn, 0, st);
        out = join(dir, leaf);
    }
    if (tbs_status_t st = copy_to(out, size, buf, __LINE__)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

// Joins the container's leaf to the source pool in the form the caller picks with pool_form, so it
// can give a storage-relative name, which ver_get_container_pname does not. Passing elem saves a
// lookup; with 0 it is found from the version.
tbs_status_t ver_get_source_pname(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t elem,
                                  int pool_form, size_t size, char *buf) {
    const char *fn = "ver_get_source_pname";
    ob__entry_trace(kMod, fn);
    if (!vobh || !buf) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = check_version(vobh, fn, version)) return st;
    if (size > 0) buf[0] = '\0';
    ob_read_tx tx(vobh);
    tbs_dbid_t c = 0;
    if (tbs_status_t st = read_container(vobh, fn, version, &tx, &c)) return st;
    if (!elem) {
        if (tbs_status_t st = map_ver_get_elem(vobh, version, &elem)) return FAIL(&tx.dbh, fn, 0, st);
    }
    tbs_dbid_t pool = 0;
    std::string dir;
    if (tbs_status_t st = elem_pool(vobh, elem, 1, &pool)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = pool_pname(vobh, pool, pool_form, &dir)) return FAIL(&tx.dbh, fn, 0, st);
    char leaf[kPath];
    // This call opens its own ob_read_tx on the same vobh while the one here is still open. Its
    // TBS_ST_NOT_FOUND is handed on as it is, after ending the outer transaction.
    tbs_status_t st = ver_get_container_pname(vobh, version, 1, sizeof leaf, leaf);
    if (st == TBS_ST_NOT_FOUND) {
        tx.end();
        return st;
    }
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    if ((st = copy_to(join(dir, leaf), size, buf, __LINE__))) return FAIL(&tx.dbh, fn, 0, st);
    if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

// Works out where a version's data belongs without looking whether the file is there. Either or
// both forms may be asked for; a size of 0 turns that form off and its buffer may then be null.
// The version must have a container, whichever pool the answer lies in.
tbs_status_t ver_get_data_pname_ext(vobinfo_t *vobh, tbs_dbid_t version, const tbs_oid_t *oid,
                                    tbs_dbid_t elem, size_t rel_size, char *rel_buf,
                                    size_t full_size, char *full_buf) {
    const char *fn = "ver_get_data_pname_ext";
    ob__entry_trace(kMod, fn);
    if (!vobh || (rel_size == 0 && full_size == 0) || (rel_size && !rel_buf) ||
        (full_size && !full_buf))
        return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = check_version(vobh, fn, version)) return st;
    if (rel_size) rel_buf[0] = '\0';
    if (full_size) full_buf[0] = '\0';
    ob_read_tx tx(vobh);
    tbs_dbid_t c = 0;
    if (tbs_status_t st = read_container(vobh, fn, version, &tx, &c)) return st;
    tbs_dbid_t type = 0, pool = 0;
    int wc = 0;
    if (!elem) {
        if (tbs_status_t st = map_ver_get_elem(vobh, version, &elem)) return FAIL(&tx.dbh, fn, 0, st);
    }
    if (tbs_status_t st = map_obj_get_type(vobh, elem, &type)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = tsop_uses_wc_mgr(vobh, type, &wc)) return FAIL(&tx.dbh, fn, 0, st);
    // When tsop_uses_wc_mgr sets wc the data is the source container itself, in pool 1. Otherwise
    // it is a cleartext in pool 3, whose leaf is generated from the oid further down.
    if (tbs_status_t st = elem_pool(vobh, elem, wc ? 1 : 3, &pool)) return FAIL(&tx.dbh, fn, 0, st);
    std::string rel_dir, full_dir;
    if (rel_size) {
        if (tbs_status_t st = pool_pname(vobh, pool, 1, &rel_dir)) return FAIL(&tx.dbh, fn, 0, st);
    }
    if (full_size) {
        if (tbs_status_t st = pool_pname(vobh, pool, 0, &full_dir)) return FAIL(&tx.dbh, fn, 0, st);
    }
    char leaf[kPath];
    if (wc) {
        tbs_status_t st = ver_get_container_pname(vobh, version, 1, sizeof leaf, leaf);
        if (st == TBS_ST_NOT_FOUND) {
            tx.end();
            return st;
        }
        if (st) return FAIL(&tx.dbh, fn, 0, st);
        if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
    } else {
        tbs_oid_t o = oid ? *oid : TBS_OID_NULL;
        // A null pointer and the null oid mean the same: look the oid up from the version. This is
        // done before tx.end, while the read transaction is still open.
        if (tbs_oid_eq(&o, &TBS_OID_NULL)) {
            if (tbs_status_t st = map_obj_get_oid(vobh, version, &o)) return FAIL(&tx.dbh, fn, 0, st);
        }
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
        if (tbs_status_t st = pool_gen_cltxt_container_pname(vobh, pool, &o, nullptr, sizeof leaf, leaf))
            return FAIL(nullptr, fn, 0, st);
    }
    if (rel_size) {
        if (tbs_status_t st = copy_to(join(rel_dir, leaf), rel_size, rel_buf, __LINE__))
            return FAIL(nullptr, fn, 0, st);
    }
    if (full_size) {
        if (tbs_status_t st = copy_to(join(full_dir, leaf), full_size, full_buf, __LINE__))
            return FAIL(nullptr, fn, 0, st);
    }
    return 0;
}

// Turns off the form that is not wanted by passing size 0 and a null buffer for it.
tbs_status_t ver_get_data_pname(vobinfo_t *vobh, tbs_dbid_t version, const tbs_oid_t *oid,
                                tbs_dbid_t elem, int relative, size_t size, char *buf) {
    if (relative) return ver_get_data_pname_ext(vobh, version, oid, elem, size, buf, 0, nullptr);
    return ver_get_data_pname_ext(vobh, version, oid, elem, 0, nullptr, size, buf);
}

// Looks for a usable cleartext and, if there is none, prepares its construction. With status 0, a
// filled buf names a file that can be used at once and ctx has no work to do. An empty buf means
// none exists; if construct was set, ctx then describes the work for ver_construct_cltxt_invoke
// and the cleanup. With construct 0 nothing is prepared.
tbs_status_t ver_construct_cltxt_prep_subr(vobinfo_t *vobh, const char *suffix, char *buf,
                                           tbs_dbid_t version, const tbs_oid_t *oid,
                                           tbs_dbid_t elem, int relative, int construct,
                                           size_t size, vob_cltxt_info_t *ctx) {
    const char *fn = "ver_construct_cltxt_prep_subr";
    ob__entry_trace(kMod, fn);
    if (!vobh || !buf || !ctx) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    if (!version) {
        tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), 38, __FILE__, __LINE__, nullptr, fn);
        return FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
    }
    if (tbs_status_t st = check_version(vobh, fn, version)) return FAIL(&tx.dbh, fn, 0, st);
    if (size) buf[0] = '\0';
    *ctx = vob_cltxt_info_t{};
    const char *stg = nullptr;
    if (tbs_status_t st = map_get_stg_pname(vobh, &stg)) return FAIL(&tx.dbh, fn, 0, st);
    if (!elem) {
        if (tbs_status_t st = map_ver_get_elem(vobh, version, &elem)) return FAIL(&tx.dbh, fn, 0, st);
    }
    tbs_oid_t o = oid ? *oid : TBS_OID_NULL;
    if (tbs_oid_eq(&o, &TBS_OID_NULL)) {
        if (tbs_status_t st = map_obj_get_oid(vobh, version, &o)) return FAIL(&tx.dbh, fn, 0, st);
    }
    tbs_dbid_t cl_pool = 0, type = 0;
    std::string cl_full, cl_rel;
    int wc = 0;
    if (tbs_status_t st = elem_pool(vobh, elem, 3, &cl_pool)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = pool_pname(vobh, cl_pool, 0, &cl_full)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = pool_pname(vobh, cl_pool, 1, &cl_rel)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = map_obj_get_type(vobh, elem, &type)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = tsop_uses_wc_mgr(vobh, type, &wc)) return FAIL(&tx.dbh, fn, 0, st);
    // Stays empty for types where wc is set: they skip the search for an existing cleartext, and
    // pname2 is then empty too.
    char name[kPath] = "";
    if (!wc) {
        // The transaction ends before the file is probed, so none is held open during file or
        // transfer access. It is started again below when the cleartext turns out to be missing.
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
        if (tbs_status_t st = pool_gen_cltxt_container_pname(vobh, cl_pool, &o, suffix, sizeof name, name))
            return FAIL(nullptr, fn, 0, st);
        std::string full = join(cl_full, name), rel = join(cl_rel, name);
        int use_kvfs = 0;
        if (tbs_status_t st = map_use_kvfs(vobh, &use_kvfs)) return FAIL(nullptr, fn, 0, st);
        // With use_kvfs the file is looked up through the transfer client by its storage-relative
        // name, otherwise by a local read-access test on the full name. It is a lambda because it
        // runs a second time after a protection repair.
        auto probe = [&]() -> tbs_status_t {
            if (use_kvfs) {
                tbs_fstat_db_t fs{};
                return vob_xfer_get_fstat(vobh, rel.c_str(), 1, &fs);
            }
            return vob_call("access", [&] {
                return ::access(full.c_str(), R_OK) == 0 ? 0 : tbs_errno2status(errno);
            });
        };
        tbs_status_t st = probe();
        // This status gets one repair of the container's protection and one more probe. If either
        // fails the call ends, so a container that still cannot be read is not constructed again.
        if (st == 1063) {
            if ((st = pool_fix_container_protection(vobh, cl_pool, elem, 0, name)) == 0) st = probe();
            if (st) return FAIL(nullptr, fn, 0, st);
        }
        if (st == 0) {
            if ((st = copy_to(relative ? rel : full, size, buf, __LINE__))) return FAIL(nullptr, fn, 0, st);
            return 0;
        }
        // 1052 is the one remaining status that leads on to construction. Any other is printed
        // with the full pathname and returned, since building a new file would hide the real
        // error.
        if (st != 1052) {
            imsg_print_shared(IMSG_TYPE_ERROR, kMod, _tbs_cmsg_tbs_msg_table_adr(), 25, full.c_str(),
                              tbs_strerror(st));
            return FAIL(nullptr, fn, 0, st);
        }
        if ((st = tx.start())) return FAIL(&tx.dbh, fn, 0, st);
    }
    tbs_dbid_t src_pool = 0;
    std::string src_full, src_rel;
    if (tbs_status_t st = elem_pool(vobh, elem, 1, &src_pool)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = pool_pname(vobh, src_pool, 0, &src_full)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = pool_pname(vobh, src_pool, 1, &src_rel)) return FAIL(&tx.dbh, fn, 0, st);
    tbs_fstat_db_t fstat{};
    if (tbs_status_t st = obj_get_fstat_db(vobh, elem, 0, &fstat)) return FAIL(&tx.dbh, fn, 0, st);
    char cont[kPath];
    tbs_status_t st = ver_get_container_pname(vobh, version, 1, sizeof cont, cont);
    if (st == TBS_ST_NOT_FOUND) {
        tx.end();
        return st;
    }
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    // What the manager needs has now been read, so the transaction ends before tsop is called.
    if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
    int use_src = 0;
    // With construct set, the preparation also fills the manager name and the temporary leaf
    // pname5 in ctx. Without it, the question is only whether the source container can serve as
    // the cleartext.
    if (construct)
        st = tsop_construct_ver_prep(vobh, type, cl_pool, &o, &fstat, &use_src, sizeof ctx->name,
                                     ctx->name, sizeof ctx->pname5, ctx->pname5);
    else
        st = tsop_get_use_src_cont(vobh, type, cl_pool, &o, &use_src);
    if (st) return FAIL(nullptr, fn, 0, st);
    // The container is itself the cleartext, so its own pathname is the answer and nothing has to
    // be built.
    if (use_src) {
        if ((st = copy_to(join(relative ? src_rel : src_full, cont), size, buf, __LINE__)))
            return FAIL(nullptr, fn, 0, st);
        return 0;
    }
    if (!construct) return 0;
    ctx->oid = o;
    // Remembers which form the caller wanted, because the cleanup gives the final pathname later
    // with only ctx to go by. The pool directories stored next are storage-relative in either
    // case.
    ctx->flag = relative;
    ctx->dbid = cl_pool;
    if ((st = copy_to(cl_rel, sizeof ctx->pname1, ctx->pname1, __LINE__)) ||
        (st = copy_to(name, sizeof ctx->pname2, ctx->pname2, __LINE__)) ||
        (st = copy_to(src_rel, sizeof ctx->pname3, ctx->pname3, __LINE__)) ||
        (st = copy_to(cont, sizeof ctx->pname4, ctx->pname4, __LINE__)))
        return FAIL(nullptr, fn, 0, st);
    return 0;
}

// First half of the two-phase use: the caller runs the manager itself between this call and
// ver_construct_cltxt_cleanup. It need do so only if buf comes back empty.
tbs_status_t ver_construct_cltxt_prep_suf(vobinfo_t *vobh, tbs_dbid_t version,
                                          const tbs_oid_t *oid, tbs_dbid_t elem, int relative,
                                          const char *suffix, size_t size, char *buf,
                                          vob_cltxt_info_t *ctx) {
    return ver_construct_cltxt_prep_subr(vobh, suffix, buf, version, oid, elem, relative, 1, size,
                                         ctx);
}

tbs_status_t ver_construct_cltxt_pname(vobinfo_t *vobh, tbs_dbid_t version,
                                       const tbs_oid_t *oid, tbs_dbid_t elem,
                                       tbs_text_mode_t mode, size_t size, char *buf,
                                       int *exists) {
    if (!exists) return ob__null_argument("ver_construct_cltxt_pname", __FILE__, __LINE__);
    *exists = 0;
    vob_cltxt_info_t ctx{};
    // Passes relative 1 and construct 0, so the answer is storage-relative and no construction is
    // prepared. The local context is only there because the call requires one.
    tbs_status_t st = ver_construct_cltxt_prep_subr(
        vobh, mode ? tbs_text_mode_to_str(mode) : nullptr, buf, version, oid, elem, 1, 0, size, &ctx);
    // Testing size first keeps buf[0] from being read when the buffer has no room at all.
    if (st == 0) *exists = size && buf[0] ? 1 : 0;
    return st;
}

// Second half of a construction: closes the manager's work on ctx and reports the final pathname
// in buf. It serves success and discarding alike, and what is kept depends on pname2 and pname6.
// With both empty nothing is kept, and the call answers 0 with buf empty.
tbs_status_t ver_construct_cltxt_cleanup(vobinfo_t *vobh, vob_cltxt_info_t *ctx, size_t size,
                                         char *buf) {
    const char *fn = "ver_construct_cltxt_cleanup";
    ob__entry_trace(kMod, fn);
    if (!vobh || !ctx || !buf) return ob__null_argument(fn, __FILE__, __LINE__);
    if (size) buf[0] = '\0';
    // Must come before the tsop call, which acts on files named by ctx. Every reason for a refusal
    // gives the same status.
    if (check_context(vobh, ctx)) {
        tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), 38, __FILE__, __LINE__, nullptr, fn);
        return TBS_ST_INVALID_ARGUMENT;
    }
    // A result pathname means the source container is the cleartext, so there is no constructed
    // file to keep. Otherwise pname2 is the leaf that stays.
    const char *keep = ctx->pname6[0] ? nullptr : ctx->pname2;
    if (tbs_status_t st = tsop_construct_ver_cleanup(vobh, ctx->dbid, ctx, ctx->pname5, keep))
        return FAIL(nullptr, fn, 0, st);
    if (ctx->pname6[0]) {
        if (tbs_status_t st = copy_to(ctx->pname6, size, buf, __LINE__)) return FAIL(nullptr, fn, 0, st);
        return 0;
    }
    if (!ctx->pname2[0]) return 0;  // nothing kept
    std::string dir;
    // flag holds the relative argument given at preparation: 1 gives the storage-relative form and
    // 0 the full pathname.
    if (tbs_status_t st = pool_pname(vobh, ctx->dbid, ctx->flag ? 1 : 0, &dir)) return FAIL(nullptr, fn, 0, st);
    if (tbs_status_t st = copy_to(join(dir, ctx->pname2), size, buf, __LINE__)) return FAIL(nullptr, fn, 0, st);
    return 0;
}

namespace {

// A new local temporary file (closed, kept by name).
tbs_status_t new_tmpfile(std::string *name) {
    const char *dir = ver__tmpdir();
    char b[kPath];
    // An empty dir means there is no private directory; no file is then tried and the call fails
    // below.
    FILE *f = *dir ? fileutl_tmpfile_ext_binary(dir, "ver", nullptr, b, sizeof b) : nullptr;
    // Saved at once, because the calls that follow may change errno before the message is printed.
    int vob_call_errno = errno;
    tbs_status_t st = vob_call("fileutl_tmpfile_ext_binary", [&] { return f ? 0 : TBS_ST_ERROR; });
    if (st) {
        // The file was opened before vob_call was asked, so a failing status can come with an open
        // file. It is closed and unlinked here, and the message uses EIO since errno then
        // describes no failure.
        if (f) {
            std::fclose(f);
            ::unlink(b);
        }
        imsg_print_shared(IMSG_TYPE_ERROR, kMod, _ver_vob_msg_table_adr(), 14, "ver_construct_cltxt",
                          imsg_strerror(f ? EIO : vob_call_errno));
        return TBS_ST_ERROR;
    }
    // Only the name is needed from here on: the manager, the formatter or the transfer opens the
    // file again by it.
    std::fclose(f);
    *name = b;
    return 0;
}

// The state of one construction: its contexts, local files and marks.
struct construction {
    vobinfo_t *vobh = nullptr;
    // plain_done and fmt_done say that a context needs no further cleanup, so fail leaves a
    // finished cleartext in place.
    bool text = false, plain_done = false, fmt_done = false;
    vob_cltxt_info_t plain{}, fmt{};
    std::string target, source, output;
    // A mark means the file is a local temporary that belongs to this construction. Pathnames in
    // the pools are held in the same strings but stay unmarked, so remove never deletes them.
    bool mark_target = false, mark_source = false, mark_output = false;

    void remove(std::string &f, bool &mark) {
        if (mark) fileutl_rm(f.c_str(), 0x10);
        // Clearing the mark makes a second call harmless, for instance when fail runs after a file
        // was already removed.
        mark = false;
    }
    void discard(vob_cltxt_info_t &c) {
        char scratch[kPath];
        // With both names empty the cleanup keeps nothing and has no pathname to report. Its
        // status is dropped so that fail can return the error that started it.
        c.pname2[0] = '\0';
        c.pname6[0] = '\0';
        ver_construct_cltxt_cleanup(vobh, &c, sizeof scratch, scratch);
    }
    // Hands st back unchanged so that callers can write return k.fail(st). The fmt context is
    // discarded only for text, as it is not prepared otherwise.
    tbs_status_t fail(tbs_status_t st) {
        if (!plain_done) discard(plain);
        if (text && !fmt_done) discard(fmt);
        remove(target, mark_target);
        remove(source, mark_source);
        remove(output, mark_output);
        return st;
    }
};

// A storage-relative file received into a new local temporary file
// (*local names it also when the transfer fails; removed then).
tbs_status_t receive(vobinfo_t *vobh, const std::string &remote, std::string *local) {
    if (tbs_status_t st = new_tmpfile(local)) return st;
    char name[kPath];
    if (tbs_status_t st = copy_to(*local, sizeof name, name, __LINE__)) return st;
    tbs_status_t st = vob_xfer_recvfile(vobh, remote.c_str(), sizeof name, name, nullptr);
    // On a failed transfer the file is removed here and the name emptied, so callers set their
    // mark only after success.
    if (st) {
        fileutl_rm(local->c_str(), 0x10);
        local->clear();
    }
    return st;
}

tbs_status_t mapped(const map_poolmaps_t *maps, const char *pool, const char *leaf,
                    std::string *out) {
    out->clear();
    char b[kPath];
    tbs_status_t st = map_get_pool_mapping(maps, pool, sizeof b, b);
    // No mapping for the pool is not an error: *out stays empty, and ver_construct_cltxt_invoke
    // reads an empty pathname as the record's own pool under the storage directory.
    if (st == TBS_ST_NOT_FOUND) return 0;
    if (st) return st;
    *out = join(b, leaf);
    return 0;
}

}  // namespace

// Finds or builds a version's cleartext and puts its pathname in buf. For a text element with a
// mode there are two stages: the plain cleartext is found or built first, then copied with
// converted line ends into a second container. Each stage has its own context and its own cleanup.
// With use_kvfs the work is done on local temporaries that are received and sent, otherwise
// directly on pool pathnames.
tbs_status_t ver_construct_cltxt(vobinfo_t *vobh, tbs_dbid_t version, const tbs_oid_t *oid,
                                 tbs_dbid_t elem, int relative, tbs_text_mode_t mode,
                                 size_t size, char *buf) {
    const char *fn = "ver_construct_cltxt";
    ob__entry_trace(kMod, fn);
    if (!vobh || !buf) return ob__null_argument(fn, __FILE__, __LINE__);
    construction k;
    k.vobh = vobh;
    if (mode && !elem) {
        if (tbs_status_t st = map_ver_get_elem(vobh, version, &elem)) return st;
    }
    if (mode) {
        int is_text = 0;
        if (tbs_status_t st = elem_is_text_file(vobh, elem, &is_text)) return st;
        // A mode given for an element that is not text has no effect: text stays false, the suffix
        // is null and the plain cleartext is the answer.
        k.text = is_text != 0;
    }
    const char *suffix = k.text ? tbs_text_mode_to_str(mode) : nullptr;
    // The first search is for the file the caller wants in the end. If the converted cleartext
    // already exists, the plain one is never looked at.
    vob_cltxt_info_t &first = k.text ? k.fmt : k.plain;
    if (tbs_status_t st = ver_construct_cltxt_prep_subr(vobh, suffix, buf, version, oid, elem,
                                                        relative, 1, size, &first))
        return st;
    // A filled buffer is a cleartext or source container that can be used as it is. That
    // preparation set up no construction, so nothing needs discarding.
    if (size && buf[0]) return 0;
    // From here on a failure discards what the preparations made.
    int use_kvfs = 0;
    const char *stg = nullptr;
    map_poolmaps_t maps{};
    if (tbs_status_t st = map_use_kvfs(vobh, &use_kvfs)) return k.fail(st);
    if (tbs_status_t st = map_get_stg_pname(vobh, &stg)) return k.fail(st);
    if (tbs_status_t st = map_get_poolmaps(vobh, &maps)) return k.fail(st);
    bool plain_exists = false;
    if (k.text) {
        // Through transfer the plain cleartext is fetched by its storage-relative name.
        char scratch[kPath];
        if (tbs_status_t st = ver_construct_cltxt_prep_subr(vobh, nullptr, scratch, version, oid, elem,
                                                            use_kvfs ? 1 : relative, 1, sizeof scratch,
                                                            &k.plain))
            return k.fail(st);
        if (scratch[0]) {
            // An existing plain cleartext needs no cleanup, so it is marked done and a later
            // formatting failure leaves it alone.
            k.plain_done = plain_exists = true;
            k.target = scratch;
            if (use_kvfs) {
                if (tbs_status_t st = receive(vobh, scratch, &k.target)) return k.fail(st);
                k.mark_target = true;
            }
        }
    }
    if (!plain_exists) {
        if (use_kvfs) {
            if (tbs_status_t st = new_tmpfile(&k.target)) return k.fail(st);
            k.mark_target = true;
        } else if (tbs_status_t st = mapped(&maps, k.plain.pname1, k.plain.pname5, &k.target)) {
            return k.fail(st);
        }
        if (use_kvfs) {
            // Starts empty, unlike the name receive passes in, so any text found afterwards was
            // put there by the transfer.
            char local[kPath] = "";
            std::string remote = join(k.plain.pname3, k.plain.pname4);
            tbs_status_t st = vob_xfer_recvfile(vobh, remote.c_str(), sizeof local, local, nullptr);
            // Tested before the status, so that a file left by a failed transfer is marked and
            // fail removes it.
            if (local[0]) {
                k.source = local;
                k.mark_source = true;
            }
            if (st) return k.fail(st);
        } else if (tbs_status_t st = mapped(&maps, k.plain.pname3, k.plain.pname4, &k.source)) {
            return k.fail(st);
        }
        if (tbs_status_t st = ver_construct_cltxt_invoke(stg, k.target.c_str(), k.source.c_str(), &k.plain))
            return k.fail(st);
        if (use_kvfs) {
            std::string remote = join(k.plain.pname1, k.plain.pname5);
            // The local result goes to the temporary leaf pname5 in the cleartext pool, and only
            // then can the cleanup work on it there.
            if (tbs_status_t st = vob_xfer_sendfile(vobh, k.target.c_str(), remote.c_str(), nullptr))
                return k.fail(st);
            // For text the local copy stays, because the formatter reads it next and it need not
            // be received again.
            if (!k.text) k.remove(k.target, k.mark_target);
        }
        k.remove(k.source, k.mark_source);
        tbs_status_t st = ver_construct_cltxt_cleanup(vobh, &k.plain, size, buf);
        // Set before any formatting, so a later failure discards only the fmt context and the
        // finished plain cleartext remains.
        k.plain_done = st == 0;
        if (!k.text || st) return st ? k.fail(st) : 0;
        if (!k.mark_target) {
            if (use_kvfs) {
                if ((st = receive(vobh, join(k.plain.pname1, k.plain.pname2), &k.target))) return k.fail(st);
                k.mark_target = true;
            } else {
                // k.target may be empty or hold the mapped name of the temporary leaf. After the
                // cleanup the kept leaf is pname2, so the formatter's source is named afresh.
                k.target = join(join(stg, k.plain.pname1), k.plain.pname2);
            }
        }
    }
    if (use_kvfs) {
        if (tbs_status_t st = new_tmpfile(&k.output)) return k.fail(st);
        k.mark_output = true;
    } else {
        // Written under the temporary leaf pname5, so a half-converted file does not appear under
        // pname2, the name that searches look for.
        k.output = join(join(stg, k.fmt.pname1), k.fmt.pname5);
    }
    if (imsg_should_trace("vob/ver_cltxt", 2))
        imsg_print_shared(IMSG_TYPE_TRACE, "vob/ver_cltxt", "source \"%s\" target \"%s\"\n", -1,
                          k.target.c_str(), k.output.c_str());
    // k.target may be storage-relative when it came from the search above; ver_format_cltxt joins
    // such a name to stg itself.
    if (tbs_status_t st = ver_format_cltxt(stg, k.target.c_str(), k.output.c_str(), mode, &k.fmt))
        return k.fail(st);
    // Does nothing when the target is a pool file, since only local temporaries carry a mark.
    k.remove(k.target, k.mark_target);
    if (use_kvfs) {
        std::string remote = join(k.fmt.pname1, k.fmt.pname5);
        if (tbs_status_t st = vob_xfer_sendfile(vobh, k.output.c_str(), remote.c_str(), nullptr))
            return k.fail(st);
        k.remove(k.output, k.mark_output);
    }
    // Replaces what the plain stage left in buf, so the caller gets the pathname of the converted
    // cleartext.
    tbs_status_t st = ver_construct_cltxt_cleanup(vobh, &k.fmt, size, buf);
    k.fmt_done = st == 0;
    return st ? k.fail(st) : 0;
}

// Reads the oid and element in a short transaction and ends it before the construction, which may
// run the manager or transfers.
tbs_status_t ver_get_data_text_mode(vobinfo_t *vobh, tbs_dbid_t version, int relative,
                                    tbs_text_mode_t mode, size_t size, char *buf) {
    const char *fn = "ver_get_data_text_mode";
    ob__entry_trace(kMod, fn);
    if (!vobh || !buf) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = check_version(vobh, fn, version)) return st;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_oid_t oid{};
    tbs_dbid_t elem = 0;
    if (tbs_status_t st = map_obj_get_oid(vobh, version, &oid)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = map_ver_get_elem(vobh, version, &elem)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_status_t st = ver_construct_cltxt(vobh, version, &oid, elem, relative, mode, size, buf);
    // A version without data is an ordinary answer and is returned without FAIL; other errors go
    // through it.
    if (st == 0 || st == TBS_ST_NOT_FOUND) return st;
    return FAIL(nullptr, fn, 0, st);
}

tbs_status_t ver_get_data(vobinfo_t *vobh, tbs_dbid_t version, int relative, size_t size,
                          char *buf) {
    // Mode 0 asks for no conversion, so the result is the plain cleartext.
    return ver_get_data_text_mode(vobh, version, relative, 0, size, buf);
}

tbs_status_t ver_get_annotated_data(vobinfo_t *vobh, tbs_dbid_t version, int all, void *output) {
    const char *fn = "ver_get_annotated_data";
    ob__entry_trace(kMod, fn);
    if (!vobh) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = check_version(vobh, fn, version)) return st;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    char cont[kPath];
    tbs_status_t st = ver_get_container_pname(vobh, version, 1, sizeof cont, cont);
    // Here a missing container is an error: it is printed and becomes TBS_ST_ERROR, unlike the
    // quiet answer of the pathname calls.
    if (st == TBS_ST_NOT_FOUND) {
        imsg_print_shared(IMSG_TYPE_ERROR, kMod, _ver_vob_msg_table_adr(), 10);
        return FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
    }
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    tbs_oid_t oid{};
    tbs_dbid_t elem = 0, type = 0, pool = 0;
    if ((st = map_obj_get_oid(vobh, version, &oid)) || (st = ver_get_elem(vobh, version, &elem)) ||
        (st = map_obj_get_type(vobh, elem, &type)) || (st = elem_pool(vobh, elem, 1, &pool)))
        return FAIL(&tx.dbh, fn, 0, st);
    // The names and ids the manager needs are copied out by now, so it annotates with the
    // transaction closed.
    if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
    return tsop_annotate(vobh, type, &oid, pool, cont, all, output);
}

// Walks back from version through its predecessors to the nearest one that has a container, itself
// included. If version 3 has none and its predecessor 2 has one, *data_ver is 2. When the chain
// ends without one, the call still returns 0 with both outputs 0, so callers must test them.
tbs_status_t ver_get_data_pred_ver(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t *data_ver,
                                   tbs_dbid_t *container) {
    const char *fn = "ver_get_data_pred_ver";
    ob__entry_trace(kMod, fn);
    if (!vobh || !data_ver || !container) return ob__null_argument(fn, __FILE__, __LINE__);
    *data_ver = 0;
    *container = 0;
    if (tbs_status_t st = check_version(vobh, fn, version)) return st;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t v = version;
    while (v) {
        tbs_dbid_t c = 0;
        db_status_t r = get_container(tx.dbh, v, &c);
        if (r == 0) {
            if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
            *data_ver = v;
            *container = c;
            return 0;
        }
        // Answer 2 moves on to the predecessor. Any other nonzero answer stops the walk, as
        // skipping it could report too old a version.
        if (r != 2) return FAIL(&tx.dbh, fn, r, 0);
        tbs_dbid_t pred = 0;
        if (tbs_status_t st = ver_get_pred_ver(vobh, v, &pred)) return FAIL(&tx.dbh, fn, 0, st);
        v = pred;
    }
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

// Collects what describes one container of a version: the version's oid and number, its branch's
// oid and the container's pathname. That pathname is read from the container argument, not looked
// up through version. The outputs are filled one after another, so after a failure some may be set
// and none should be used.
tbs_status_t ver_get_cont_upd_info(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t container,
                                   tbs_oid_t *ver_oid, vob_ver_num_t *number,
                                   tbs_oid_t *branch_oid, size_t size, char *buf) {
    const char *fn = "ver_get_cont_upd_info";
    ob__entry_trace(kMod, fn);
    if (!version || !container) {
        tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), 35, __FILE__, __LINE__, nullptr);
        return TBS_ST_ERROR;
    }
    if (!vobh || !ver_oid || !number || !branch_oid || !buf) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = check_version(vobh, fn, version)) return st;
    *ver_oid = TBS_OID_NULL;
    *branch_oid = TBS_OID_NULL;
    *number = 0;
    if (size) buf[0] = '\0';
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t branch = 0;
    if (tbs_status_t st = map_obj_get_oid(vobh, version, ver_oid)) return FAIL(&tx.dbh, fn, 0, st);
    db_status_t r = vob_call("db_ver_get_ver_num", [&] { return db_ver_get_ver_num(tx.dbh, version, number); });
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    if (tbs_status_t st = map_ver_get_branch(vobh, version, &branch)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = map_obj_get_oid(vobh, branch, branch_oid)) return FAIL(&tx.dbh, fn, 0, st);
    // Goes straight into the caller's buffer, and gives the name as the database holds it, with no
    // pool directory in front.
    if ((r = container_pname(tx.dbh, container, size, buf))) return FAIL(&tx.dbh, fn, r, 0);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}
