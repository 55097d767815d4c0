/*
 * Runs the type managers that store, rebuild, compare, merge and annotate element data, and turns
 * their numeric answers into statuses and TSOP_KIND values. An operation finds the manager for the
 * element type, builds a string vector, calls invoke and reads the answer. Those that write a
 * source container hold their resources in an op_t and go through it in a fixed order: create,
 * source, output, the manager, send, permanent. The whole_copy manager is mostly handled here
 * without being run. Container information is read back from a text file into a tsop_info_t that
 * owns its own storage area.
 */
#include "lib/vob/pools/tsop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "lib/mgrs/mgrs.h"
#include "include/tbs_uuid.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/imsg.h"
#include "lib/ks/tmpfile.h"
#include "lib/vob/clients/kvfs_calls.h"
#include "lib/vob/model/eltype.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_servers.h"
#include "lib/vob/handle/map_stg.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/pools/pool.h"
#include "lib/vob/pools/pool_names.h"
#include "lib/vob/pools/pool_tmp.h"
#include "lib/vob/model/type.h"
#include "lib/vob/pools/ver_data.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/names/vob_msg_tables.h"
#include "lib/vob/handle/map_hooks.h"
#include "lib/vob/pools/vob_xfer.h"
#include "lib/vob/clients/vobsvr_clnt.h"

namespace {

constexpr const char *kMod = "vob/tsop";
constexpr size_t kPath = 1024, kMgr = 256;
constexpr int kTbsBadArgs = 38;
// Indexes into the table that _tsop_vob_msg_table_adr returns; the enum further down continues
// them, so a number must stay in step with its message.
enum : int {
    kNoMgr = 0, kUnexpected = 1, kStore = 2, kDelete = 4, kCopy = 5, kMgrFailed = 7,
    kIdentical = 8, kTmpFile = 11, kNoCleartext = 18,
};
constexpr vob_mtype_t kDirElem = 2;

// The arguments travel as a va_list, so the compiler cannot compare them with the message text; a
// caller must pass the types and count its message expects.
void msg(int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(IMSG_TYPE_ERROR, kMod, _tsop_vob_msg_table_adr(), index, ap);
    va_end(ap);
}

tbs_status_t refuse(vobinfo_t *vobh, const char *fn) {
    return pool__in_trans(vobh, fn, __FILE__, __LINE__);
}

// The text form managers receive; container names use the dense form from tbs_oid_to_dstr instead.
std::string oid_text(const tbs_oid_t *oid) {
    char b[64];
    tbs_oid_to_str(oid, b);
    return b;
}

// Hexadecimal without a prefix, so 4096 is passed as "1000". Sixteen digits and the null fit the
// 24 bytes.
std::string hex64(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
    return b;
}

tbs_status_t copy_out(const std::string &s, size_t size, char *buf) {
    if (s.size() >= size) return pool__too_small(__FILE__, __LINE__);
    std::memcpy(buf, s.c_str(), s.size() + 1);
    return 0;
}

// A "tsop" file in the process's private directory.
tbs_status_t make_tmpfile(std::string *out) {
    // The file is left in place, empty and with mode 0600, and just its name is kept, because the
    // manager opens it by name. Whoever calls this has to delete it.
    char name[kPath] = "";
    FILE *f = fileutl_tmpfile_ext_opt(ver__tmpdir(), "tsop", nullptr, name, sizeof name, 1, 0600);
    if (!f) {
        msg(kTmpFile, "tsop_make_tmpfile", std::strerror(errno));
        return TBS_ST_ERROR;
    }
    std::fclose(f);
    *out = name;
    return 0;
}

// What one operation holds: released on every path; the temporary
// container is deleted unless it was made permanent.
struct op_t {
    // An op_t must stay a single local object: a copy would release the same handle, files and
    // container a second time.
    vobinfo_t *vobh;
    tbs_dbid_t pool;
    std::string tmp;        // the temporary container's leaf
    std::string cont;       // its pathname for the manager
    // Set by create from tsop_get_cont_pname; nonzero means cont is a name for the transfer
    // server, and the manager must write to a local file first.
    int cont_xfer = 0;
    // Turns true only after the rename succeeded, and from then on the destructor leaves the
    // container alone.
    bool kept = false;
    // Local files to delete at the end; they have to live until the manager has run and send has
    // read them.
    std::vector<std::string> files;
    // Passed by address to both the fetch and the send, so one operation can use the same handle
    // for both.
    kvfs_handle_t *h = nullptr;
    op_t(vobinfo_t *v, tbs_dbid_t p) : vobh(v), pool(p) {}
    // Also runs on successful returns without a new container, which is how the unused temporary
    // one goes away after TSOP_KIND_NO_NEW. The statuses of the deletions are dropped, so they
    // cannot hide the operation's own result.
    ~op_t() {
        if (h) kvfs_free_handle(&h);
        for (const std::string &f : files) fileutl_rm(f.c_str(), 16);
        if (!tmp.empty() && !kept) pool_delete_container(vobh, pool, tmp.c_str());
    }
    tbs_status_t tmpfile(std::string *out) {
        if (tbs_status_t st = make_tmpfile(out)) return st;
        // Registered as soon as the file exists, so a later failure in the operation still removes
        // it.
        files.push_back(*out);
        return 0;
    }
    // The temporary source container for the element (a copy of the
    // record with its first word 1).
    tbs_status_t create(const tbs_oid_t *elem, const tbs_fstat_full_t *fstat) {
        // Works on a copy so that the caller's record keeps its own type.
        tbs_fstat_full_t copy = *fstat;
        copy.type = 1;
        char leaf[kPath];
        if (tbs_status_t st = pool_create_tmp_source_container_full(vobh, pool, elem, &copy,
                                                                    sizeof leaf, leaf))
            return st;
        // Stored before the pathname is asked for: if that fails, the destructor already knows the
        // container and deletes it.
        tmp = leaf;
        char p[kPath];
        if (tbs_status_t st = tsop_get_cont_pname(vobh, pool, leaf, sizeof p, p, &cont_xfer))
            return st;
        cont = p;
        return 0;
    }
    // The pathname of an existing container for the manager: a fetched
    // copy when it lives behind the transfer server.
    tbs_status_t source(const char *mgr, const char *leaf, std::string *out) {
        char p[kPath];
        int xfer = 0;
        if (tbs_status_t st = tsop_get_cont_pname(vobh, pool, leaf, sizeof p, p, &xfer)) return st;
        if (!xfer) {
            *out = p;
            return 0;
        }
        if (tbs_status_t st = tmpfile(out)) return st;
        // A manager that does not read the old container still needs a pathname in its argument
        // list, so it gets the name of an empty file and the fetch is saved.
        if (!tsop_mgr_reads_cont(mgr)) return 0;
        char local[kPath];
        std::snprintf(local, sizeof local, "%s", out->c_str());
        return vob_xfer_recvfile(vobh, p, sizeof local, local, &h);
    }
    // The file the manager writes the new container into.
    tbs_status_t output(std::string *out) {
        // Depends on cont and cont_xfer, so create has to come first. Without a transfer the
        // manager writes straight into the temporary container.
        if (!cont_xfer) {
            *out = cont;
            return 0;
        }
        return tmpfile(out);
    }
    tbs_status_t send(const std::string &file) {
        // When the manager wrote into the container itself there is nothing to send, so operations
        // may call this without a test of their own.
        if (!cont_xfer) return 0;
        return vob_xfer_sendfile(vobh, file.c_str(), cont.c_str(), &h);
    }
    tbs_status_t permanent(const tbs_oid_t *name_oid, const tbs_oid_t *acl_oid, tbs_dbid_t rolemap,
                           tbs_fstat_db_t *db, const char *mgr, size_t size, char *leaf) {
        if (tbs_status_t st = pool_make_source_container_permanent(
                vobh, pool, name_oid, acl_oid, rolemap, db, mgr, tmp.c_str(), size, leaf))
            return st;
        // If the rename failed this is not reached, and the destructor deletes the temporary
        // container.
        kept = true;
        return 0;
    }
    // The form for callers holding the full record. Its third word serves as the rolemap and is
    // put back after the two conversions, so it comes out unchanged while the other words may be
    // rewritten.
    tbs_status_t permanent(const tbs_oid_t *name_oid, const tbs_oid_t *elem, tbs_fstat_full_t *fstat,
                           const char *mgr, size_t size, char *leaf) {
        tbs_fstat_db_t db{};
        uint32_t third = fstat->third;
        if (tbs_status_t st = tbs_fstat_cvt_from_full(fstat, &db)) return st;
        if (tbs_status_t st = permanent(name_oid, elem, third, &db, mgr, size, leaf)) return st;
        tbs_fstat_cvt_to_full(&db, fstat);
        fstat->third = third;
        return 0;
    }
};

// Runs op with the vector (its first slot is the invoker's).
tbs_status_t invoke(const char *mgr, const char *op, const std::vector<std::string> &args,
                    int *answer, const char *const *env = nullptr) {
    // Builds slot 0 with the operation, then the arguments, then a null; hence the "+ 2" in
    // vector_fits. The pointers lead into args, which outlives the call. The returned status
    // concerns the invocation itself, while the manager's verdict is in *answer and each operation
    // interprets it separately.
    std::vector<char *> v;
    v.push_back(const_cast<char *>(op));
    for (const std::string &a : args) v.push_back(const_cast<char *>(a.c_str()));
    v.push_back(nullptr);
    *answer = 0;
    return tbs_mgr_invoke_op_env(mgr, op, v.data(), env, answer);
}

// The answers every creation shares: 0 to go on with *kind (102: 3).
tbs_status_t creation_answer(const char *mgr, const char *op, int answer, int *kind) {
    // Answer 0 is not a success here: it falls to the default and fails the creation as
    // unexpected, as does 101, which the delete operation accepts.
    switch (answer) {
    case 1: msg(kMgrFailed, mgr, op); return TBS_ST_ERROR;
    case 102: *kind = TSOP_KIND_NO_NEW; return 0;
    case 103: *kind = TSOP_KIND_NEW_103; return 0;
    case 104: *kind = TSOP_KIND_NEW; return 0;
    default: msg(kUnexpected, answer, mgr); return TBS_ST_ERROR;
    }
}

// The whole string must match, directories included: "a/1f/tmp_123.7" and "a/1f/tmp_123.7.2" (with
// a server tag) pass, while "tmp_123.7" and "a/1f/x" do not.
bool tmp_leaf_ok(const char *leaf) {
    static const std::regex re("[0-9a-f]{1,2}/[0-9a-f]{1,2}/tmp_[0-9]+\\.[0-9]+(\\.[0-9]+)?");
    return std::regex_match(leaf, re);
}

// The cleartext name of the version with a plain extension.
bool final_leaf_ok(vobinfo_t *vobh, tbs_dbid_t pool, const tbs_oid_t *oid, const char *leaf) {
    // Splits the leaf into dense oid and extension, then builds the name again and compares. An
    // extension such as "c" or "tar.gz" passes; "a..b", an empty one after the dot, or letters
    // directly after the oid do not.
    char dense[64];
    tbs_oid_to_dstr(oid, dense);
    const char *slash = std::strrchr(leaf, '/');
    const char *base = slash ? slash + 1 : leaf;
    size_t n = std::strlen(dense);
    if (std::strncmp(base, dense, n) != 0) return false;
    std::string ext;
    if (base[n]) {
        if (base[n] != '.') return false;
        ext = base + n + 1;
        static const std::regex plain("[A-Za-z0-9_][A-Za-z0-9_.-]*");
        if (!std::regex_match(ext, plain) || ext.find("..") != std::string::npos) return false;
    }
    // Comparing against the regenerated name also checks the directories in front, which the tests
    // above did not look at.
    char want[kPath];
    if (pool_gen_cltxt_container_pname(vobh, pool, oid, ext.c_str(), sizeof want, want)) return false;
    return std::strcmp(want, leaf) == 0;
}

// Logs an internal error under the name given and yields the status; the name is the public
// function's or the manager operation's.
tbs_status_t bad_args(const char *fn) {
    tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), kTbsBadArgs, __FILE__, __LINE__, nullptr, fn);
    return TBS_ST_INVALID_ARGUMENT;
}

// The entry the operations share: the trace, the transaction refusal,
// the cleared leaf and the manager (256 bytes).
tbs_status_t start(vobinfo_t *vobh, const char *fn, tbs_dbid_t eltype, size_t leaf_size,
                   char *leaf, char *mgr, int *wc) {
    // The refusal comes before the leaf is cleared, so a call inside a transaction leaves the
    // caller's buffer as it was. A leaf_size of 0 permits a null leaf, as tsop_annotate passes.
    ob__entry_trace(kMod, fn);
    *wc = 0;
    if (tbs_status_t st = refuse(vobh, fn)) return st;
    if (leaf_size) leaf[0] = '\0';
    // The whole-copy answer is cached per VOB; its name needs no reading.
    if (tbs_status_t st = tsop_uses_wc_mgr(vobh, eltype, wc)) return st;
    if (*wc) {
        std::strcpy(mgr, "whole_copy");
        return 0;
    }
    return tsop_find_mgr_name(vobh, eltype, kMgr, mgr, wc);
}

}  // namespace

// False for managers whose old container need not be fetched across the transfer server;
// op_t::source asks this. An unknown name counts as one that reads it, which costs a transfer at
// worst.
bool tsop_mgr_reads_cont(const char *mgr) {
    return std::strcmp(mgr, "whole_copy") != 0 && std::strcmp(mgr, "z_whole_copy") != 0 &&
           std::strcmp(mgr, "_ms_word") != 0;
}

namespace {

tbs_status_t find_mgr_name(vobinfo_t *vobh, tbs_dbid_t eltype, size_t size, char *buf,
                           int *whole_copy) {
    vob_mtype_t mt = 0;
    // If the metatype cannot be read, the type is treated as an ordinary one and the lookup below
    // decides.
    if (eltype_get_elem_mtype(vobh, eltype, &mt)) mt = 0;
    // Directory elements have a fixed manager name. *whole_copy is not touched on this path and
    // keeps the 0 the public function stored.
    if (mt == kDirElem) {
        if (size) std::snprintf(buf, size, "%s", "directory");
        return 0;
    }
    char name[kMgr];
    tbs_dbid_t holder = 0;
    tbs_status_t st = type_find_mgr_name(vobh, eltype, &holder, sizeof name, name);
    if (st == TBS_ST_NOT_FOUND) {
        char tname[kMgr];
        if (obj_get_name_sil(vobh, eltype, sizeof tname, tname)) std::strcpy(tname, "??");
        msg(kNoMgr, tname);
        return TBS_ST_ERROR;
    }
    if (st) return st;
    *whole_copy = std::strcmp(name, "whole_copy") == 0;
    // Blanks and tabs become underscores in the name handed out, so "my mgr" is returned as
    // "my_mgr".
    for (char *p = name; *p; ++p)
        if (*p == ' ' || *p == '\t') *p = '_';
    return copy_out(name, size, buf);
}

}  // namespace

// Outputs are cleared outside the wrapped call, so they hold "" and 0 if it fails before
// find_mgr_name runs.
tbs_status_t tsop_find_mgr_name(vobinfo_t *vobh, tbs_dbid_t eltype, size_t size, char *buf,
                                int *whole_copy) {
    ob__entry_trace(kMod, "tsop_find_mgr_name");
    *whole_copy = 0;
    if (size) buf[0] = '\0';
    return vob_call("tsop_find_mgr_name",
                    [&] { return find_mgr_name(vobh, eltype, size, buf, whole_copy); });
}

tbs_status_t tsop_uses_wc_mgr(vobinfo_t *vobh, tbs_dbid_t eltype, int *whole_copy) {
    *whole_copy = 0;
    // The template signature, the lambda and the trailing arguments describe one parameter list; a
    // change to one has to be made in all three.
    return vob_call_double<tbs_status_t(vobinfo_t *, tbs_dbid_t, int *)>(
        "tsop_uses_wc_mgr", [&] { return map_eltype_get_tsop_wc_mgr(vobh, eltype, whole_copy); },
        vobh, eltype, whole_copy);
}

// Asks about the manager itself; tsop_create_version makes the same query when the data is too
// large for the plain operation.
tbs_status_t tsop_mgr_supports_lfs(vobinfo_t *vobh, tbs_dbid_t eltype, int *large) {
    *large = 0;
    char mgr[kMgr];
    int wc = 0;
    if (tbs_status_t st = tsop_find_mgr_name(vobh, eltype, sizeof mgr, mgr, &wc)) return st;
    return tbs_mgr_supports_large_versions(mgr, large);
}

// Yields one of three kinds of pathname. A remote VOB without the transfer server gets the pool's
// own pathname plus the leaf. A remote one with it gets the VOB-relative name and *xfer 1, which
// is no file the manager can open. A local VOB gets a pathname made from the VOB-relative name.
// The leaf is checked before any of this.
tbs_status_t tsop_get_cont_pname(vobinfo_t *vobh, tbs_dbid_t pool, const char *leaf, size_t size,
                                 char *buf, int *xfer) {
    *xfer = 0;
    if (size) buf[0] = '\0';
    if (!leaf || !vobsvr_pname_is_safe(leaf)) return bad_args("tsop_get_cont_pname");
    int local = map_is_local_vob(vobh), use = 0;
    if (!local)
        if (tbs_status_t st = map_use_kvfs(vobh, &use)) return st;
    char p[kPath];
    if (!local && !use) {
        if (tbs_status_t st = pool_get_pname(vobh, pool, 0, sizeof p, p)) return st;
        return copy_out(std::string(p) + "/" + leaf, size, buf);
    }
    if (tbs_status_t st = pool_get_pname(vobh, pool, 1, sizeof p, p)) return st;
    std::string rel = std::string(p) + "/" + leaf;
    if (!local) {
        *xfer = 1;
        return copy_out(rel, size, buf);
    }
    // A failing or empty translation is not an error; the VOB's own storage path is used instead,
    // so path "/v/a" and rel "s/p/1/2/x" give "/v/a/s/p/1/2/x".
    map_poolmaps_t maps{};
    char tr[kPath] = "";
    if (map_get_poolmaps(vobh, &maps) == 0 &&
        map_translate_vrel_pathname(&maps, rel.c_str(), sizeof tr, tr) == 0 && tr[0])
        return copy_out(tr, size, buf);
    const char *host = nullptr, *path = nullptr;
    if (tbs_status_t st = map_get_fsname(vobh, &host, &path)) return st;
    return copy_out(std::string(path) + "/" + rel, size, buf);
}

// The new container is named by b and takes its ACL from elem. For whole_copy the manager is not
// run, and the empty temporary container is made permanent as it is.
tbs_status_t tsop_create_element(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t pool,
                                 uint64_t size, const tbs_oid_t *elem, const tbs_oid_t *a,
                                 const tbs_oid_t *b, tbs_fstat_full_t *fstat, size_t leaf_size,
                                 char *leaf) {
    char mgr[kMgr];
    int wc = 0;
    if (tbs_status_t st = start(vobh, "tsop_create_element", eltype, leaf_size, leaf, mgr, &wc))
        return st;
    op_t op(vobh, pool);
    if (tbs_status_t st = op.create(elem, fstat)) return st;
    if (!wc) {
        std::string data;
        if (tbs_status_t st = op.output(&data)) return st;
        int answer = 0;
        if (tbs_status_t st = invoke(mgr, "create_element",
                                     {hex64(size), oid_text(elem), oid_text(a), oid_text(b), data},
                                     &answer)) {
            msg(kStore);
            return st;
        }
        if (answer == 1) {
            msg(kMgrFailed, mgr, "create_element");
            return TBS_ST_ERROR;
        }
        // creation_answer is not used because 102, no new container, is no valid result for a
        // first container; 103 and 104 are treated alike.
        if (answer != 103 && answer != 104) {
            msg(kUnexpected, answer, mgr);
            return TBS_ST_ERROR;
        }
        // Has to come before permanent, since it writes to the temporary pathname that the rename
        // takes away.
        if (tbs_status_t st = op.send(data)) return st;
    }
    return op.permanent(b, elem, fstat, mgr, leaf_size, leaf);
}

// *kind starts as TSOP_KIND_NO_NEW and changes only when the new container is permanent, so a
// failure never announces one.
tbs_status_t tsop_create_branch(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t pool,
                                uint64_t size, const tbs_oid_t *elem, const tbs_oid_t *a,
                                const tbs_oid_t *b, const tbs_oid_t *c, const tbs_oid_t *d,
                                uint32_t n, const char *src_leaf, tbs_fstat_full_t *fstat,
                                size_t leaf_size, char *leaf, int *kind) {
    *kind = TSOP_KIND_NO_NEW;
    char mgr[kMgr];
    int wc = 0;
    if (tbs_status_t st = start(vobh, "tsop_create_branch", eltype, leaf_size, leaf, mgr, &wc))
        return st;
    // A whole_copy branch needs no container: the call ends before an op_t exists, with an empty
    // leaf.
    if (wc) return 0;
    op_t op(vobh, pool);
    std::string src, out;
    if (tbs_status_t st = op.create(elem, fstat)) return st;
    if (tbs_status_t st = op.source(mgr, src_leaf, &src)) return st;
    if (tbs_status_t st = op.output(&out)) return st;
    int answer = 0;
    // The argument order is the contract with the manager. The size is hexadecimal but n is
    // decimal, and the output comes before the source here.
    if (tbs_status_t st = invoke(mgr, "create_branch",
                                 {hex64(size), oid_text(a), oid_text(b), out, oid_text(c),
                                  oid_text(d), std::to_string(n), src},
                                 &answer)) {
        msg(kStore);
        return st;
    }
    int k = 0;
    if (tbs_status_t st = creation_answer(mgr, "create_branch", answer, &k)) return st;
    // Success with an empty leaf: the temporary container made above is deleted by the destructor.
    if (k == TSOP_KIND_NO_NEW) return 0;
    if (tbs_status_t st = op.send(out)) return st;
    if (tbs_status_t st = op.permanent(b, elem, fstat, mgr, leaf_size, leaf)) return st;
    *kind = k;
    return 0;
}

tbs_status_t tsop_create_version(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t pool,
                                 uint64_t size, const tbs_oid_t *elem, const tbs_oid_t *a,
                                 const tbs_oid_t *b, uint32_t n, const tbs_oid_t *c,
                                 const tbs_oid_t *d, uint32_t m, const char *pred_leaf,
                                 const char *data, tbs_fstat_full_t *fstat, int identical_ok,
                                 size_t leaf_size, char *leaf, int *kind) {
    *kind = TSOP_KIND_NO_NEW;
    char mgr[kMgr];
    int wc = 0;
    if (tbs_status_t st = start(vobh, "tsop_create_version", eltype, leaf_size, leaf, mgr, &wc))
        return st;
    op_t op(vobh, pool);
    if (tbs_status_t st = op.create(elem, fstat)) return st;
    // The data file itself becomes the container, sent over the transfer handle or copied locally.
    // The reason in the message comes from the status in the first case and from errno in the
    // second, so errno is read right after the copy.
    if (wc) {
        tbs_status_t st = 0;
        const char *why = "";
        if (op.cont_xfer) {
            st = vob_xfer_sendfile(vobh, data, op.cont.c_str(), &op.h);
            why = tbs_strerror(st);
        } else if (fileutl_cp(data, op.cont.c_str(), 0x1017) != 0) {
            why = std::strerror(errno);
            st = TBS_ST_ERROR;
        }
        if (st) {
            msg(kCopy, op.cont.c_str(), data, why);
            msg(kStore);
            return st;
        }
        if (tbs_status_t e = op.permanent(b, elem, fstat, mgr, leaf_size, leaf)) return e;
        *kind = TSOP_KIND_NEW;
        return 0;
    }
    tbs_fstat_db_t fs{};
    int err = 0;
    if (tbs_get_fstat_db(data, 1, &fs, &err) != 0) {
        msg(kNoCleartext);
        return TBS_ST_ERROR;
    }
    const char *opname = "create_version";
    // The size is passed as low and high 32-bit halves: 0x140000000 becomes 0x40000000 and 1. When
    // the check reports an overflow, the 64-bit operation is used.
    if (fileutl_chk_large_file_overflow(static_cast<uint32_t>(fs.size),
                                        static_cast<uint32_t>(fs.size >> 32), nullptr)) {
        opname = "create_version64";
        int large = 0;
        // A manager without the 64-bit operation is turned down before it runs, and a failed query
        // counts as a no.
        if (tbs_mgr_supports_large_versions(mgr, &large) != 0 || !large) {
            msg(kMgrFailed, mgr, opname);
            return TBS_ST_ERROR;
        }
    }
    std::string pred, out;
    if (tbs_status_t st = op.source(mgr, pred_leaf, &pred)) return st;
    if (tbs_status_t st = op.output(&out)) return st;
    // A missing predecessor gives 1034, the same status as answer 2 from the manager, so callers
    // handle both in one place.
    if (!fileutl_exists(pred.c_str(), 0)) return 1034;
    int answer = 0;
    if (tbs_status_t st = invoke(mgr, opname,
                                 {hex64(size), oid_text(a), oid_text(b), std::to_string(n), out,
                                  oid_text(c), oid_text(d), std::to_string(m), pred, data},
                                 &answer)) {
        msg(kStore);
        return st;
    }
    if (answer == 1) {
        msg(kMgrFailed, mgr, opname);
        return TBS_ST_ERROR;
    }
    // Bit 0x80 marks data identical to the predecessor and rides on top of the real answer: 231 is
    // 0x80 plus 103, and with identical_ok it goes on as 103. Without it the version is refused.
    // The bit has to be stripped before the comparisons below.
    if (answer & 0x80) {
        if (!identical_ok) {
            msg(kIdentical);
            return TBS_ST_ERROR;
        }
        answer &= ~0x80;
    }
    if (answer == 2) return 1034;
    int k = 0;
    if (tbs_status_t st = creation_answer(mgr, opname, answer, &k)) return st;
    if (k == TSOP_KIND_NO_NEW) return 0;
    if (tbs_status_t st = op.send(out)) return st;
    if (tbs_status_t st = op.permanent(b, elem, fstat, mgr, leaf_size, leaf)) return st;
    *kind = k;
    return 0;
}

// Has its own entry sequence instead of start, because the call must name at least one branch or
// version before the manager is looked up.
tbs_status_t tsop_delete_branches_versions(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t pool,
                                           const tbs_oid_t *elem, const tbs_oid_t *branches,
                                           int nbranches, const tbs_oid_t *versions,
                                           int nversions, const char *src_leaf,
                                           tbs_fstat_db_t *fstat, size_t leaf_size, char *leaf,
                                           int *kind) {
    const char *fn = "tsop_delete_branches_versions";
    ob__entry_trace(kMod, fn);
    *kind = 0;
    if (tbs_status_t st = refuse(vobh, fn)) return st;
    if (nbranches < 1 && nversions < 1) {
        tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), kTbsBadArgs, __FILE__, __LINE__,
                          nullptr, "delete_branches_versions");
        return TBS_ST_ERROR;
    }
    if (leaf_size) leaf[0] = '\0';
    char mgr[kMgr];
    int wc = 0;
    if (tbs_status_t st = tsop_find_mgr_name(vobh, eltype, sizeof mgr, mgr, &wc)) return st;
    // Nothing has to be rewritten for whole_copy, which is reported as TSOP_KIND_NONE_NEEDED with
    // an empty leaf.
    if (wc) {
        *kind = TSOP_KIND_NONE_NEEDED;
        return 0;
    }
    op_t op(vobh, pool);
    tbs_fstat_full_t full{};
    if (tbs_status_t st = tbs_fstat_cvt_to_full(fstat, &full)) return st;
    // The status is examined only after the record has been converted back, so the caller's fstat
    // is rewritten on both outcomes.
    tbs_status_t made = op.create(elem, &full);
    tbs_fstat_cvt_from_full(&full, fstat);
    if (made) return made;
    std::string src, out;
    if (tbs_status_t st = op.source(mgr, src_leaf, &src)) return st;
    if (tbs_status_t st = op.output(&out)) return st;
    // Both markers are sent even when their list is empty: one branch B and no versions give src,
    // out, "-branches", B, "-versions".
    std::vector<std::string> args{src, out, "-branches"};
    for (int i = 0; i < nbranches; ++i) args.push_back(oid_text(&branches[i]));
    args.push_back("-versions");
    for (int i = 0; i < nversions; ++i) args.push_back(oid_text(&versions[i]));
    int answer = 0;
    if (tbs_status_t st = invoke(mgr, "delete_branches_versions", args, &answer)) {
        msg(kDelete);
        return st;
    }
    // 101 and 102 both end without a new container but reach the caller as different kinds. 104 is
    // unexpected here, unlike in the creations.
    switch (answer) {
    case 1: msg(kMgrFailed, mgr, "delete_branches_versions"); return TBS_ST_ERROR;
    case 101: *kind = TSOP_KIND_NONE_NEEDED; return 0;
    case 102: *kind = TSOP_KIND_NO_NEW; return 0;
    case 103: break;
    default: msg(kUnexpected, answer, mgr); return TBS_ST_ERROR;
    }
    if (tbs_status_t st = op.send(out)) return st;
    // The rewritten container is named after the first deleted version, or after the element when
    // only branches go; the ACL is the element's in both cases.
    const tbs_oid_t *name = nversions > 0 ? &versions[0] : elem;
    if (tbs_status_t st = op.permanent(name, elem, 0, fstat, mgr, leaf_size, leaf)) return st;
    *kind = TSOP_KIND_NEW_103;
    return 0;
}

namespace {

// Shared by two callers that clear *use_src themselves, since this sets it only to 1. A whole_copy
// type can use the source container directly and gets no temporary one.
tbs_status_t construct_ver_prep_subr(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t cltxt_pool,
                                     const tbs_oid_t *oid, const tbs_fstat_db_t *fstat,
                                     int *use_src, size_t mgr_size, char *mgr, size_t tmp_size,
                                     char *tmp, bool create) {
    if (tbs_status_t st = refuse(vobh, "tsop_construct_ver_prep_subr")) return st;
    int wc = 0;
    if (tbs_status_t st = tsop_find_mgr_name(vobh, eltype, mgr_size, mgr, &wc)) return st;
    if (wc) {
        *use_src = 1;
        return 0;
    }
    // Must stand before the copy below: tsop_get_use_src_cont passes a null fstat together with
    // create false.
    if (!create) return 0;
    tbs_fstat_db_t copy = *fstat;
    copy.words[0] = 1;
    return pool_create_tmp_cltxt_container(vobh, cltxt_pool, oid, &copy, tmp_size, tmp);
}

}  // namespace

// On success either *use_src is 1 and tmp is empty, or tmp names a new container in the cleartext
// pool. That leaf is what tsop_construct_ver_cleanup later renames or deletes.
tbs_status_t tsop_construct_ver_prep(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t cltxt_pool,
                                     const tbs_oid_t *oid, const tbs_fstat_db_t *fstat,
                                     int *use_src, size_t mgr_size, char *mgr, size_t tmp_size,
                                     char *tmp) {
    *use_src = 0;
    if (mgr_size) mgr[0] = '\0';
    if (tmp_size) tmp[0] = '\0';
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, tbs_dbid_t, const tbs_oid_t *,
                             const tbs_fstat_db_t *, int *, size_t, char *, size_t, char *);
    return vob_call_double<sig>(
        "tsop_construct_ver_prep",
        [&] {
            return construct_ver_prep_subr(vobh, eltype, cltxt_pool, oid, fstat, use_src, mgr_size,
                                           mgr, tmp_size, tmp, true);
        },
        vobh, eltype, cltxt_pool, oid, fstat, use_src, mgr_size, mgr, tmp_size, tmp);
}

tbs_status_t tsop_get_use_src_cont(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t cltxt_pool,
                                   const tbs_oid_t *oid, int *use_src) {
    *use_src = 0;
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, tbs_dbid_t, const tbs_oid_t *, int *);
    return vob_call_double<sig>(
        "tsop_get_use_src_cont",
        [&] {
            // Buffers to satisfy the shared helper; their contents are dropped, as this call
            // answers only the whole_copy question.
            char mgr[kMgr], tmp[kPath];
            return construct_ver_prep_subr(vobh, eltype, cltxt_pool, oid, nullptr, use_src,
                                           sizeof mgr, mgr, sizeof tmp, tmp, false);
        },
        vobh, eltype, cltxt_pool, oid, use_src);
}

// With both names, tmp is renamed to keep; with tmp alone, it is deleted; without tmp nothing is
// done. A caller thus reports a failed construction by leaving keep empty.
tbs_status_t tsop_construct_ver_cleanup(vobinfo_t *vobh, tbs_dbid_t cltxt_pool,
                                        vob_cltxt_info_t *ctx, const char *tmp,
                                        const char *keep) {
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, vob_cltxt_info_t *, const char *,
                             const char *);
    return vob_call_double<sig>(
        "tsop_construct_ver_cleanup",
        [&]() -> tbs_status_t {
            const char *fn = "tsop_construct_ver_cleanup";
            ob__entry_trace(kMod, fn);
            if (tbs_status_t st = refuse(vobh, fn)) return st;
            bool has_tmp = tmp && *tmp, has_keep = keep && *keep;
            // Both leaves are checked before either is used, because one is about to be deleted
            // and the other created. Checking keep needs the oid in ctx, so keep without ctx is
            // refused.
            if ((has_tmp && !tmp_leaf_ok(tmp)) ||
                (has_keep && (!ctx || !final_leaf_ok(vobh, cltxt_pool, &ctx->oid, keep))))
                return bad_args(fn);
            tbs_status_t st = 0;
            if (has_keep) {
                if (!has_tmp) return 0;
                st = pool_make_cltxt_container_permanent(vobh, cltxt_pool, &ctx->oid, tmp, keep);
                if (st == 0) return 0;
                // 1067 means the final container is there already, so this counts as success and
                // just the surplus temporary one is deleted. Any other failure deletes it too but
                // keeps its status.
                if (st == 1067) st = 0;
            }
            if (has_tmp) pool_delete_container(vobh, cltxt_pool, tmp);
            return st;
        },
        vobh, cltxt_pool, ctx, tmp, keep);
}

// ---- compare, merge, annotate, container information ----

namespace {

enum : int {
    kNoInfo = 9, kNoVersions = 10, kMalformed = 12, kFilesIdentical = 13, kSameAsBase = 14,
    kOnlyDiffers = 15, kCopying = 16,
};
// These index the table of _tbs_cmsg_tbs_msg_table_adr, not the tsop one, and must go through
// base_msg.
enum : int { kBaseOpen = 18, kBaseRead = 20, kBaseCreate = 93, kBaseReplace = 116 };
constexpr size_t kMaxVector = 200, kMaxOptions = 511;

// The same table as msg, but printed as ordinary output, for the progress lines of the trivial
// merge.
void out_msg(int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(IMSG_TYPE_OUTPUT, kMod, _tsop_vob_msg_table_adr(), index, ap);
    va_end(ap);
}

void base_msg(int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(IMSG_TYPE_ERROR, kMod, _tbs_cmsg_tbs_msg_table_adr(), index, ap);
    va_end(ap);
}

// The display options in order: mode, format, columns, the extra options
// split at blanks and tabs.  False when the options are too long.
bool add_display_args(std::vector<std::string> *v, int graphical, int display, int format,
                      int columns, const char *options) {
    // Display 1 and format 4 are the defaults and add nothing. Formats 5 to 8 select entries 1 to
    // 4, so 7 gives "-hstack". The index relies on display_ok having bounded format first.
    if (display == 2 && !graphical) v->push_back("-window");
    if (display == 3) v->push_back("-tiny");
    static const char *const kFormats[] = {"", "-serial", "-diff", "-hstack", "-vstack"};
    if (format > 4) v->push_back(kFormats[format - 4]);
    if (!graphical && columns != 0) {
        v->push_back("-columns");
        v->push_back(std::to_string(columns));
    }
    if (!options || !*options) return true;
    // By now v may already hold the mode and format, so a caller that sees false has to discard
    // the vector.
    if (std::strlen(options) > kMaxOptions) return false;
    std::string cur;
    // The terminating null closes the last word like a blank does. Runs of blanks yield no empty
    // words, and quotes have no special meaning.
    for (const char *p = options;; ++p) {
        if (*p == ' ' || *p == '\t' || *p == '\0') {
            if (!cur.empty()) v->push_back(cur);
            cur.clear();
            if (!*p) break;
        } else {
            cur += *p;
        }
    }
    return true;
}

bool display_ok(int display, int format) {
    return display >= 1 && display <= 3 && format >= 4 && format <= 8;
}

// The manager of the element type, or "text_file_delta" without one.
tbs_status_t diff_mgr(vobinfo_t *vobh, const char *fn, tbs_dbid_t eltype, char *mgr) {
    // Without an element type the files are plain text files, no manager is looked up in the VOB
    // and the transaction test is skipped.
    if (!eltype) {
        std::strcpy(mgr, "text_file_delta");
        return 0;
    }
    if (tbs_status_t st = refuse(vobh, fn)) return st;
    int wc = 0;
    return tsop_find_mgr_name(vobh, eltype, kMgr, mgr, &wc);
}

// Argument vectors hold at most 200 entries with the operation and the null.
bool vector_fits(const std::vector<std::string> &args) { return args.size() + 2 <= kMaxVector; }

// "-fname" and each display name, then the files; false when too many.
bool add_names_files(std::vector<std::string> *args, int nnames, const char **names, int nfiles,
                     const char **files) {
    // Both loops stop at the first entry past the limit, so a large count does not build a large
    // vector, and the final test reports it. With 198 entries the vector is full, as invoke adds
    // two.
    for (int i = 0; i < nnames && vector_fits(*args); ++i) {
        args->push_back("-fname");
        args->push_back(names && names[i] ? names[i] : "");
    }
    for (int i = 0; i < nfiles && vector_fits(*args); ++i) args->push_back(files[i] ? files[i] : "");
    return vector_fits(*args);
}

// Falls back to the path when the name is out of range, null or empty.
const char *name_or(const char **names, int nnames, int i, const char *path) {
    return i < nnames && names && names[i] && *names[i] ? names[i] : path;
}

}  // namespace

// The arguments are checked and assembled before the manager is looked up, so bad ones are refused
// without touching the VOB.
tbs_status_t tsop_compare(vobinfo_t *vobh, tbs_dbid_t eltype, int graphical, const char *options,
                          int display, int format, int columns, int nfiles, const char **files,
                          int nnames, const char **names, int *identical) {
    const char *fn = "tsop_compare";
    ob__entry_trace(kMod, fn);
    *identical = 0;
    const char *op = graphical ? "xcompare" : "compare";
    std::vector<std::string> args;
    if (!display_ok(display, format) || nfiles < 0 || nnames < 0 ||
        !add_display_args(&args, graphical, display, format, columns, options))
        return bad_args(op);
    if (!add_names_files(&args, nnames, names, nfiles, files)) return bad_args(op);
    char mgr[kMgr];
    if (tbs_status_t st = diff_mgr(vobh, fn, eltype, mgr)) return st;
    int answer = 0;
    if (tbs_status_t st = invoke(mgr, op, args, &answer)) return st;
    // Here 1 is no failure as in the creations: 0 says the files are identical and 1 that they
    // differ. Larger answers are failures.
    if (answer == 0 || answer == 1) {
        *identical = answer == 0;
        return 0;
    }
    msg(kMgrFailed, mgr, op);
    return TBS_ST_ERROR;
}

// Success with *written 0 means the merge is not trivial and the caller has to run the manager.
// With copy set nothing is compared, base is not read, and the first file is taken.
tbs_status_t tsop_trivial_merge(const char *base, const char *output, int nfiles,
                                const char **files, const char **names, int copy, int *written) {
    *written = 0;
    if (nfiles < 1 || !output) return 0;
    int chosen = 0, ndiff = 0;
    if (!copy) {
        for (int i = 0; i < nfiles; ++i) {
            int equal = 0;
            if (fileutl_cmp(base, files[i], 0, &equal) != 0) return TBS_ST_ERROR;
            if (!equal) {
                // Two files that differ from the base need a real merge, so the rest are not
                // compared. With exactly one, that file is the result; with none, chosen stays 0
                // and the first file is copied.
                if (++ndiff > 1) return 0;
                chosen = i;
            }
        }
    }
    // names is shifted by one against files, because its first entry belongs to the base.
    auto name = [&](int i) { return names && names[i + 1] ? names[i + 1] : files[i]; };
    const char *base_name = names && names[0] ? names[0] : base;
    if (!copy && ndiff == 0) {
        out_msg(kFilesIdentical);
    } else {
        // With two files, 1 - chosen is the other one: if the second differs, chosen is 1 and the
        // message names the first as equal to the base.
        if (!copy && nfiles == 2) out_msg(kSameAsBase, name(1 - chosen), base_name);
        if (!copy && nfiles > 2) out_msg(kOnlyDiffers, name(chosen), base_name);
        out_msg(kCopying, name(chosen));
    }
    // O_EXCL makes an existing output an error instead of overwriting it, and O_NOFOLLOW refuses a
    // link. The empty file is closed at once because fileutl_cp works by pathname.
    int fd = open(output, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        base_msg(kBaseCreate, output, std::strerror(errno));
        return TBS_ST_ERROR;
    }
    close(fd);
    if (fileutl_cp(files[chosen], output, FILEUTL_CP_MERGE) != 0) {
        base_msg(kBaseReplace, output, name(chosen), std::strerror(errno));
        return TBS_ST_ERROR;
    }
    *written = 1;
    return 0;
}

// Tries the trivial merge first where that is allowed and runs the manager only when it wrote
// nothing. *out_flag is 1 when the manager gave an answer other than 0 and 1, and stays 0 after a
// trivial merge.
tbs_status_t tsop_merge(vobinfo_t *vobh, tbs_dbid_t eltype, int graphical, const char *base,
                        const char *output, int query, const char *options, int display,
                        int format, int columns, int nfiles, const char **files, int nnames,
                        const char **names, int *out_flag) {
    const char *fn = "tsop_merge";
    ob__entry_trace(kMod, fn);
    *out_flag = 0;
    const char *op = graphical ? "xmerge" : "merge";
    if (!display_ok(display, format) || query < 9 || query > 13 || nfiles < 0 || nnames < 0 ||
        (options && std::strlen(options) > kMaxOptions))
        return bad_args(op);
    // Tested here already, as the trivial merge can finish the call before diff_mgr would make the
    // same test.
    if (eltype)
        if (tbs_status_t st = refuse(vobh, fn)) return st;
    bool has_opts = options && *options;
    // "copy" is looked for anywhere in the option text, and "-directory" cancels it.
    bool copy = has_opts && std::strstr(options, "copy") != nullptr;
    bool directory = has_opts && std::strstr(options, "-directory") != nullptr;
    bool copy_mode = copy && !directory;
    // Display names of the trivial merge: the base's, then one per file.
    std::vector<const char *> shown;
    shown.push_back(name_or(names, nnames, 0, base ? base : ""));
    for (int i = 0; i < nfiles; ++i) shown.push_back(name_or(names, nnames, i + 1, files[i]));
    // Query 11 and any options rule out the automatic form, since both ask something of the
    // manager. Copy mode is taken even for a graphical merge or without a base.
    if ((!graphical && query != 11 && !has_opts && base && *base) || copy_mode) {
        int written = 0;
        if (tbs_status_t st = tsop_trivial_merge(base, output, nfiles, files, shown.data(),
                                                 copy_mode, &written))
            return st;
        if (written) return 0;
    }
    // Indexed by query minus 9, which the range test above keeps within 0 to 4: 9 gives "-q", 11
    // "-qall", and 10 the empty entry that is left out.
    static const char *const kQuery[] = {"-q", "", "-qall", "-abort", "-qntrivial"};
    std::vector<std::string> args;
    if (*kQuery[query - 9]) args.push_back(kQuery[query - 9]);
    if (base && *base) {
        args.push_back("-base");
        args.push_back(base);
    }
    args.push_back("-out");
    args.push_back(output ? output : "");
    // The result can be ignored because the length of the options was tested at the top, the one
    // reason this returns false.
    add_display_args(&args, graphical, display, format, columns, options);
    if (!add_names_files(&args, nnames, names, nfiles, files)) return bad_args(op);
    char mgr[kMgr];
    if (tbs_status_t st = diff_mgr(vobh, fn, eltype, mgr)) return st;
    int answer = 0;
    if (tbs_status_t st = invoke(mgr, op, args, &answer)) return st;
    // Fails without a message of its own, unlike the other operations; any other nonzero answer is
    // success with the flag set.
    if (answer == 1) return TBS_ST_ERROR;
    *out_flag = answer != 0;
    return 0;
}

// The name depends only on the directory and the pointer's value, so a caller holding the same
// output value can work it out again: 0x10 gives "annotation.16". Without a private directory it
// is "".
std::string tsop_annotation_pname(const void *output) {
    const char *dir = ver__tmpdir();
    if (!*dir) return "";
    return std::string(dir) + "/annotation." + std::to_string(reinterpret_cast<uintptr_t>(output));
}

tbs_status_t tsop_annotate(vobinfo_t *vobh, tbs_dbid_t eltype, const tbs_oid_t *oid,
                           tbs_dbid_t src_pool, const char *container, int all, void *output) {
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, const tbs_oid_t *, tbs_dbid_t,
                             const char *, int, void *);
    return vob_call_double<sig>(
        "tsop_annotate",
        [&]() -> tbs_status_t {
            char mgr[kMgr];
            int wc = 0;
            if (tbs_status_t st = start(vobh, "tsop_annotate", eltype, 0, nullptr, mgr, &wc))
                return st;
            // No container is created through this op_t; it is here to fetch the source when
            // needed and to remove that copy and the handle afterwards.
            op_t op(vobh, src_pool);
            std::string cont;
            if (tbs_status_t st = op.source(mgr, container, &cont)) return st;
            std::vector<std::string> args;
            if (all) args.push_back("-all");
            args.push_back(cont);
            // Opaque to the library: the caller's value as decimal text.
            args.push_back(std::to_string(reinterpret_cast<uintptr_t>(output)));
            args.push_back(oid_text(oid));
            // The annotation goes only into a new file of the private
            // directory; a failed one leaves none.
            const std::string file = tsop_annotation_pname(output);
            if (file.empty()) {
                msg(kTmpFile, "tsop_annotate", std::strerror(ENOENT));
                return TBS_ST_ERROR;
            }
            ::unlink(file.c_str());
            // The leftover of an earlier call was unlinked just before, so O_EXCL guarantees a
            // file made by this call. On success it stays for the caller to read and remove.
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                msg(kTmpFile, "tsop_annotate", std::strerror(errno));
                return TBS_ST_ERROR;
            }
            ::close(fd);
            // The pathname reaches the manager through its environment and not its arguments.
            // named must outlive the invocation because env points into it.
            const std::string named = "ORVO_MGR_ANNOTATION=" + file;
            const char *env[] = {named.c_str(), nullptr};
            int answer = 0;
            tbs_status_t st = invoke(mgr, "annotate", args, &answer, env);
            if (!st && answer != 0) {
                msg(kMgrFailed, mgr, "annotate");
                st = TBS_ST_ERROR;
            }
            if (st) ::unlink(file.c_str());
            return st;
        },
        vobh, eltype, oid, src_pool, container, all, output);
}

// ---- container information ----

tsop_info_t *tsop_info_new() {
    // The structure, its arrays and all records come from this one area, so a failure halfway
    // needs just the area deleted, and so does tsop_info_free.
    stg_area_t *area = stg_create_area_quiet(512);
    if (!area) return nullptr;
    auto *info = static_cast<tsop_info_t *>(stg_alloc_quiet(area, sizeof(tsop_info_t)));
    if (!info) {
        stg_delete_area_quiet(&area);
        return nullptr;
    }
    std::memset(info, 0, sizeof *info);
    info->area = area;
    // 200 and 100 are starting capacities; info_append goes through ob__array_grow for each
    // further record.
    info->versions = static_cast<tsop_info_ver_t **>(
        ob__array_new(area, sizeof(tsop_info_ver_t *), 200));
    info->branches = static_cast<tsop_info_branch_t **>(
        ob__array_new(area, sizeof(tsop_info_branch_t *), 100));
    if (!info->versions || !info->branches) {
        stg_delete_area_quiet(&area);
        return nullptr;
    }
    return info;
}

void tsop_info_free(tsop_info_t **info) {
    if (!info || !*info) return;
    // The area pointer is copied out first because *info itself lies in the area that is being
    // deleted. Clearing the caller's pointer makes a second call harmless.
    stg_area_t *area = (*info)->area;
    *info = nullptr;
    stg_delete_area_quiet(&area);
}

namespace {

struct info_line_t {
    std::vector<std::string> tok;
    // Starts past the record letter. Each reader takes one token and moves on, so the calls in
    // info_decode must follow the order of the fields.
    size_t at = 1;
    bool oid(tbs_oid_t *out, bool nil_ok) {
        if (at >= tok.size()) return false;
        const std::string &t = tok[at++];
        // NIL clears the oid in either case, but counts as valid only for fields that may be
        // missing.
        if (t == "NIL") {
            std::memset(out, 0, sizeof *out);
            return nil_ok;
        }
        return tbs_str_to_oid(t.c_str(), out) == 0;
    }
    // A hex number of at most max; NIL is 0 (absent set).
    bool hex(uint64_t *out, uint64_t max, bool *absent) {
        if (at >= tok.size()) return false;
        const std::string &t = tok[at++];
        *out = 0;
        if (absent) *absent = false;
        if (t == "NIL") {
            if (absent) *absent = true;
            return true;
        }
        // Sixteen digits fill 64 bits exactly, so the shifts below cannot lose any; longer tokens
        // are refused even when they begin with zeros.
        if (t.size() > 16) return false;
        uint64_t v = 0;
        for (char c : t) {
            int d = c >= '0' && c <= '9' ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) return false;
            v = v << 4 | static_cast<uint64_t>(d);
        }
        if (v > max) return false;
        *out = v;
        return true;
    }
    // The limit is 32 bits: "1a" gives 26 and "100000000" is refused. NIL reads as 0 and cannot be
    // told apart from it.
    bool number(uint32_t *out) {
        uint64_t v = 0;
        if (!hex(&v, UINT32_MAX, nullptr)) return false;
        *out = static_cast<uint32_t>(v);
        return true;
    }
    // *mark is 2 for NIL and 0 for a real size, so a size of zero and a missing one stay distinct.
    bool size(uint64_t *out, uint32_t *mark) {
        bool absent = false;
        if (!hex(out, UINT64_MAX, &absent)) return false;
        *mark = absent ? 2 : 0;
        return true;
    }
};

template <class T>
T *info_alloc(tsop_info_t *info) {
    // Zeroed, so fields a caller does not set are 0. Records are never freed singly; a rejected
    // one stays in the area until that is deleted.
    auto *r = static_cast<T *>(stg_alloc_quiet(info->area, sizeof(T)));
    if (r) std::memset(r, 0, sizeof(T));
    return r;
}

template <class T>
bool info_append(tsop_info_t *info, T ***array, uint32_t *count, T *r) {
    // The grown array may lie elsewhere, so *array is replaced before the record goes in. If
    // growing fails, array and count keep their values.
    T **grown = static_cast<T **>(ob__array_grow(*array, info->area, sizeof(T *), *count));
    if (!grown) return false;
    *array = grown;
    grown[(*count)++] = r;
    return true;
}

// One line into info: 0, or the text message 12 names.
const char *info_decode(tsop_info_t *info, const char *text, bool *oom) {
    // Fields are separated by blanks or tabs. A line "V", an oid, "1a", "NIL", "200" gives version
    // number 26, a zero second oid and size 512. Tokens after the last field are not looked at.
    info_line_t l;
    std::string cur;
    for (const char *p = text;; ++p) {
        if (*p == ' ' || *p == '\t' || *p == '\0') {
            if (!cur.empty()) l.tok.push_back(cur);
            cur.clear();
            if (!*p) break;
        } else {
            cur += *p;
        }
    }
    if (l.tok.empty()) return "<empty>";
    const std::string &k = l.tok[0];
    if (k == "E") {
        auto *r = info_alloc<tsop_info_elem_t>(info);
        // Running out of memory also returns the letter, but sets *oom so that the caller does not
        // report the line as malformed.
        if (!r) return *oom = true, "E";
        if (!l.oid(&r->oid, false) || !l.oid(&r->second, true) || !l.size(&r->size, &r->size_absent))
            return "E";
        // Attached only once all fields are read; a later E line replaces an earlier one.
        info->elem = r;
        return nullptr;
    }
    if (k == "B") {
        auto *r = info_alloc<tsop_info_branch_t>(info);
        if (!r) return *oom = true, "B";
        if (!l.oid(&r->oid, false) || !l.oid(&r->second, true) || !l.oid(&r->third, true) ||
            !l.number(&r->number) || !l.size(&r->size, &r->size_absent))
            return "B";
        if (!info_append(info, &info->branches, &info->nbranches, r)) return *oom = true, "B";
        return nullptr;
    }
    if (k == "V") {
        auto *r = info_alloc<tsop_info_ver_t>(info);
        if (!r) return *oom = true, "V";
        if (!l.oid(&r->oid, false) || !l.number(&r->number) || !l.oid(&r->second, true) ||
            !l.size(&r->size, &r->size_absent))
            return "V";
        if (!info_append(info, &info->versions, &info->nversions, r)) return *oom = true, "V";
        return nullptr;
    }
    return "<unrecognized>";
}

tbs_status_t unexpected() {
    tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), 35, __FILE__, __LINE__, nullptr);
    return TBS_ST_ERROR;
}

}  // namespace

// Stops at the first bad line, leaving the records before it in info for the caller to free. name
// is used just in the read error message.
tbs_status_t tsop_info_parse(FILE *in, const char *name, tsop_info_t *info) {
    char line[1024];
    int n = 0;
    while (std::fgets(line, sizeof line, in)) {
        ++n;
        size_t len = std::strlen(line);
        if (len && line[len - 1] == '\n') line[--len] = '\0';
        if (imsg_should_trace(kMod, 2))
            imsg_print(IMSG_TYPE_TRACE, "manager info record: %s\n", -1, line);
        bool oom = false;
        if (const char *bad = info_decode(info, line, &oom)) {
            if (oom) return TBS_ST_ERROR;
            msg(kMalformed, bad, n);
            return unexpected();
        }
    }
    // fgets returns null for both end of file and an error, so the two are told apart here, before
    // an empty result is judged.
    if (std::ferror(in)) {
        base_msg(kBaseRead, name, std::strerror(errno));
        return TBS_ST_ERROR;
    }
    if (info->nversions == 0) {
        msg(kNoVersions, "tsop_get_cont_info");
        return TBS_ST_ERROR;
    }
    return 0;
}

namespace {

// The pathname the manager reads the container at: never transferred.
tbs_status_t info_cont_pname(vobinfo_t *vobh, tbs_dbid_t pool, const char *leaf,
                             std::string *out) {
    char p[kPath];
    if (map_is_local_vob(vobh)) {
        int xfer = 0;
        tbs_status_t st = tsop_get_cont_pname(vobh, pool, leaf, sizeof p, p, &xfer);
        // A refused leaf keeps its status; every other failure is reported as 1084. xfer can be
        // ignored since a local VOB leaves it 0.
        if (st == TBS_ST_INVALID_ARGUMENT) return st;
        if (st) return 1084;
        *out = p;
        return 0;
    }
    if (!leaf || !vobsvr_pname_is_safe(leaf)) return bad_args("tsop_get_cont_info");
    // Uses the direct pool pathname without asking map_use_kvfs, unlike tsop_get_cont_pname, which
    // could answer with a name that needs a transfer.
    if (tbs_status_t st = pool_get_pname(vobh, pool, 0, sizeof p, p)) return st;
    *out = std::string(p) + "/" + leaf;
    return out->size() < kPath ? 0 : 1084;
}

tbs_status_t get_cont_info(vobinfo_t *vobh, const char *mgr, const char *leaf, tbs_dbid_t pool,
                           tsop_info_t *info, std::string *tmp) {
    const char *fn = "tsop_get_cont_info";
    std::string cont;
    if (tbs_status_t st = info_cont_pname(vobh, pool, leaf, &cont)) return st;
    // Duplicated into info's area, so the name lives as long as the result and needs no freeing of
    // its own.
    info->cont_pname = stg_area_strdup(info->area, cont.c_str());
    if (!info->cont_pname) return TBS_ST_ERROR;
    bool whole = std::strcmp(mgr, "whole_copy") == 0;
    if (!whole) {
        char name[kPath] = "";
        FILE *f = fileutl_tmpfile_ext_opt(ver__tmpdir(), "tsop_get_cont_info", nullptr, name,
                                          sizeof name, 1, 0600);
        if (!f) {
            msg(kTmpFile, fn, std::strerror(errno));
            return TBS_ST_ERROR;
        }
        // The name goes to *tmp as soon as the file exists, and the caller removes it whichever
        // way this function ends.
        std::fclose(f);
        *tmp = name;
        if (imsg_should_trace(kMod, 1))
            imsg_print(IMSG_TYPE_TRACE, "%s %s %s %s\n", -1, fn, mgr, cont.c_str(), name);
        int answer = 0;
        if (tbs_status_t st = invoke(mgr, "get_cont_info", {cont, *tmp}, &answer)) {
            msg(kNoInfo);
            return st;
        }
        switch (answer) {
        case 0: break;
        // The manager can say that its containers hold one whole version each; the result is then
        // derived from the name, as for whole_copy, and the file is not read.
        case 101: whole = true; break;
        case 1: msg(kMgrFailed, mgr, "get_cont_info"); return TBS_ST_ERROR;
        default: msg(kUnexpected, answer, mgr); return TBS_ST_ERROR;
        }
        if (!whole) {
            int fd = open(tmp->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            FILE *in = fd < 0 ? nullptr : fdopen(fd, "r");
            if (!in) {
                // errno is saved because close may change it before the message is printed.
                int e = errno;
                if (fd >= 0) close(fd);
                base_msg(kBaseOpen, tmp->c_str(), std::strerror(e));
                return unexpected();
            }
            tbs_status_t st = tsop_info_parse(in, tmp->c_str(), info);
            std::fclose(in);
            return st;
        }
    }
    char m[kMgr];
    tbs_oid_t oid{};
    // A single-version container carries its oid in its name, so one record is made from that; the
    // fields other than oid stay 0.
    if (tbs_status_t st = pool_crack_source_cont_pname(vobh, pool, leaf, sizeof m, m, &oid, 0,
                                                       nullptr))
        return st;
    auto *r = info_alloc<tsop_info_ver_t>(info);
    if (!r || !info_append(info, &info->versions, &info->nversions, r)) return TBS_ST_ERROR;
    r->oid = oid;
    return 0;
}

}  // namespace

tbs_status_t tsop_get_cont_info(vobinfo_t *vobh, const char *mgr, const char *leaf,
                                tbs_dbid_t pool, tsop_info_t **out) {
    const char *fn = "tsop_get_cont_info";
    ob__entry_trace(kMod, fn);
    if (tbs_status_t st = refuse(vobh, fn)) return st;
    tsop_info_t *info = tsop_info_new();
    if (!info) return TBS_ST_ERROR;
    std::string tmp;
    tbs_status_t st = get_cont_info(vobh, mgr ? mgr : "", leaf, pool, info, &tmp);
    // Done before the status is looked at, so the temporary file goes on success and failure
    // alike.
    if (!tmp.empty()) fileutl_rm(tmp.c_str(), 16);
    if (st) {
        tsop_info_free(&info);
        return st;
    }
    *out = info;
    return 0;
}

// Takes ready pathnames and no VOB handle, so it neither looks up the manager nor tests for a
// transaction; the caller has done both with tsop_construct_ver_prep.
tbs_status_t tsop_construct_ver_invoke(const char *mgr, const char *src_base, const char *src_leaf,
                                       const char *cl_base, const char *cl_leaf,
                                       const vob_cltxt_info_t *ctx, int *use_src) {
    ob__entry_trace(kMod, "tsop_construct_ver_invoke");
    auto join = [](const char *base, const char *leaf) {
        // An empty or null leaf leaves the base as the complete pathname, without a trailing "/".
        std::string p = base ? base : "";
        if (leaf && *leaf) p += std::string("/") + leaf;
        return p;
    };
    std::string src = join(src_base, src_leaf), cl = join(cl_base, cl_leaf);
    if (src.size() >= kPath || cl.size() >= kPath) return pool__too_small(__FILE__, __LINE__);
    int answer = 0;
    if (tbs_status_t st = invoke(mgr, "construct_version", {src, cl, oid_text(&ctx->oid)}, &answer)) {
        msg(3);
        return st;
    }
    // 101 sets *use_src, telling the caller to use the source container itself, and 102 clears it.
    // 2 becomes 1034 without a message, as in tsop_create_version.
    switch (answer) {
    case 1: msg(kMgrFailed, mgr, "construct_version"); return TBS_ST_ERROR;
    case 2: return 1034;
    case 101: *use_src = 1; return 0;
    case 102: *use_src = 0; return 0;
    default: msg(kUnexpected, answer, mgr); return TBS_ST_ERROR;
    }
}
