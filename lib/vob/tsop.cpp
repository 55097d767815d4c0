/*
 * Runs type managers to create, extend and prune the source containers of versioned elements, and
 * handles the cleartext containers of versions. A source operation finds the manager of the
 * element type, creates a temporary container in the pool, lets the manager fill it, sends the
 * result on if the VOB sits behind the transfer server, and makes the container permanent last.
 * One op_t per call holds the temporary state and undoes it on return, so a step that fails can
 * simply return its status. The whole_copy manager is not run: its cases are handled here. Status
 * 0 means success, and *kind and the leaf then tell whether there is a new container.
 */
#include "lib/vob/tsop.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "host/mgrs.h"
#include "include/tbs_uuid.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/imsg.h"
#include "lib/ks/tmpfile.h"
#include "lib/vob/eltype.h"
#include "lib/vob/map_props.h"
#include "lib/vob/map_register.h"
#include "lib/vob/map_servers.h"
#include "lib/vob/map_stg.h"
#include "lib/vob/ob_frame.h"
#include "lib/vob/obj_ident.h"
#include "lib/vob/pool.h"
#include "lib/vob/pool_tmp.h"
#include "lib/vob/type.h"
#include "lib/vob/ver_data.h"
#include "lib/vob/vob_hook.h"
#include "lib/vob/vob_msg_tables.h"
#include "lib/vob/vob_neighbours.h"
#include "lib/vob/vob_xfer.h"
#include "lib/vob/vobsvr_clnt.h"

namespace {

constexpr const char *kMod = "vob/tsop";
// Buffer sizes, both counting the terminating zero. start() writes to its mgr argument on the
// assumption that it has kMgr bytes, so a buffer passed there must not be smaller.
constexpr size_t kPath = 1024, kMgr = 256;
constexpr int kTbsBadArgs = 38;
// Indexes into the table that _tsop_vob_msg_table_adr() returns; the two have to change together.
enum : int {
    kNoMgr = 0, kUnexpected = 1, kStore = 2, kDelete = 4, kCopy = 5, kMgrFailed = 7,
    kIdentical = 8, kTmpFile = 11, kNoCleartext = 18,
};
constexpr vob_mtype_t kDirElem = 2;

// The arguments are not checked against the format at compile time: kMgrFailed takes the manager
// and then the operation, kUnexpected the answer and then the manager.
void msg(int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(IMSG_TYPE_ERROR, kMod, _tsop_vob_msg_table_adr(), index, ap);
    va_end(ap);
}

// A nonzero result has to be returned at once. The operations call this before they look up a
// manager or create a container, so a refusal leaves nothing to undo.
tbs_status_t refuse(vobinfo_t *vobh, const char *fn) {
    return pool__in_trans(vobh, fn, __FILE__, __LINE__);
}

std::string oid_text(const tbs_oid_t *oid) {
    char b[64];
    tbs_oid_to_str(oid, b);
    return b;
}

// Lower-case digits without prefix or leading zeros: 6144 becomes "1800" and 0 becomes "0". The
// longest value has 16 digits, which fits.
std::string hex64(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
    return b;
}

// The zero byte needs room too: "abc" fits a size of 4, "abcd" is refused, and a size of 0 refuses
// even an empty string. A refusal leaves buf as it was.
tbs_status_t copy_out(const std::string &s, size_t size, char *buf) {
    if (s.size() >= size) return pool__too_small(__FILE__, __LINE__);
    std::memcpy(buf, s.c_str(), s.size() + 1);
    return 0;
}

// A "tsop" file in the process's private directory.
tbs_status_t make_tmpfile(std::string *out) {
    char name[kPath] = "";
    FILE *f = fileutl_tmpfile_ext_opt(ver__tmpdir(), "tsop", nullptr, name, sizeof name, 1, 0600);
    if (!f) {
        msg(kTmpFile, "tsop_make_tmpfile", std::strerror(errno));
        return TBS_ST_ERROR;
    }
    // The name is all that is wanted. The empty file stays on disk until its owner removes it,
    // which op_t does for the names in its files list.
    std::fclose(f);
    *out = name;
    return 0;
}

// What one operation holds: released on every path; the temporary
// container is deleted unless it was made permanent.
struct op_t {
    vobinfo_t *vobh;
    tbs_dbid_t pool;
    std::string tmp;        // the temporary container's leaf
    std::string cont;       // its pathname for the manager
    // Nonzero when cont is a path for the transfer server and not one the manager can open;
    // output() and send() then work through a local file.
    int cont_xfer = 0;
    bool kept = false;
    std::vector<std::string> files;
    // Passed by address to the receive in source() and to the sends, so that one operation works
    // with one handle.
    kvfs_handle_t *h = nullptr;
    op_t(vobinfo_t *v, tbs_dbid_t p) : vobh(v), pool(p) {}
    // Runs on early returns too, after a failure or when the manager wanted no new container. The
    // result of the deletion is dropped, so the status already being returned stands.
    ~op_t() {
        if (h) kvfs_free_handle(&h);
        for (const std::string &f : files) fileutl_rm(f.c_str(), 16);
        if (!tmp.empty() && !kept) pool_delete_container(vobh, pool, tmp.c_str());
    }
    tbs_status_t tmpfile(std::string *out) {
        if (tbs_status_t st = make_tmpfile(out)) return st;
        files.push_back(*out);
        return 0;
    }
    // The temporary source container for the element (a copy of the
    // record with its first word 1).
    tbs_status_t create(const tbs_oid_t *elem, const tbs_fstat_full_t *fstat) {
        tbs_fstat_full_t copy = *fstat;
        copy.type = 1;
        char leaf[kPath];
        if (tbs_status_t st = pool_create_tmp_source_container_full(vobh, pool, elem, &copy,
                                                                    sizeof leaf, leaf))
            return st;
        // Recorded before the pathname lookup: if that fails, the container already exists and the
        // destructor needs its leaf to delete it.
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
        // A manager that does not read the old container still gets the name of an existing file,
        // here an empty one, and the transfer is saved. This also satisfies the check in
        // tsop_create_version() that the predecessor exists.
        if (!tsop_mgr_reads_cont(mgr)) return 0;
        char local[kPath];
        std::snprintf(local, sizeof local, "%s", out->c_str());
        return vob_xfer_recvfile(vobh, p, sizeof local, local, &h);
    }
    // The file the manager writes the new container into.
    tbs_status_t output(std::string *out) {
        // Without a transfer the manager writes straight into the temporary container and send()
        // has nothing to do. With one it writes a local file, and send() must run before
        // permanent(), or the container would be kept without the manager's data.
        if (!cont_xfer) {
            *out = cont;
            return 0;
        }
        return tmpfile(out);
    }
    tbs_status_t send(const std::string &file) {
        if (!cont_xfer) return 0;
        return vob_xfer_sendfile(vobh, file.c_str(), cont.c_str(), &h);
    }
    tbs_status_t permanent(const tbs_oid_t *name_oid, const tbs_oid_t *acl_oid, tbs_dbid_t rolemap,
                           tbs_fstat_db_t *db, const char *mgr, size_t size, char *leaf) {
        if (tbs_status_t st = pool_make_source_container_permanent(
                vobh, pool, name_oid, acl_oid, rolemap, db, mgr, tmp.c_str(), size, leaf))
            return st;
        // From here on the pool keeps the container under its permanent leaf, and the destructor
        // must leave it alone.
        kept = true;
        return 0;
    }
    tbs_status_t permanent(const tbs_oid_t *name_oid, const tbs_oid_t *elem, tbs_fstat_full_t *fstat,
                           const char *mgr, size_t size, char *leaf) {
        tbs_fstat_db_t db{};
        // This field travels apart from the rest: it is passed as the role map and put back after
        // the conversion, so the caller finds it unchanged. The other fields are refreshed from db
        // after the pool call has had it.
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
                    int *answer) {
    // The pointers borrow the strings in args, which must outlive the call, and a null ends the
    // vector: args of "1a" and "x" give op, "1a", "x", null. The returned status covers the
    // invocation, while the manager's own verdict comes in *answer, so callers have to test both.
    std::vector<char *> v;
    v.push_back(const_cast<char *>(op));
    for (const std::string &a : args) v.push_back(const_cast<char *>(a.c_str()));
    v.push_back(nullptr);
    *answer = 0;
    return tbs_mgr_invoke_op(mgr, op, v.data(), answer);
}

// The answers every creation shares: 0 to go on with *kind (102: 3).
tbs_status_t creation_answer(const char *mgr, const char *op, int answer, int *kind) {
    // Answer 102 returns 0 just as 103 and 104 do. The caller therefore has to compare *kind with
    // TSOP_KIND_NO_NEW before it sends or keeps the container.
    switch (answer) {
    case 1: msg(kMgrFailed, mgr, op); return TBS_ST_ERROR;
    case 102: *kind = TSOP_KIND_NO_NEW; return 0;
    case 103: *kind = TSOP_KIND_NEW_103; return 0;
    case 104: *kind = TSOP_KIND_NEW; return 0;
    default: msg(kUnexpected, answer, mgr); return TBS_ST_ERROR;
    }
}

bool tmp_leaf_ok(const char *leaf) {
    // The whole leaf has to match: "3f/a/tmp_120.7" and "3f/a/tmp_120.7.2" pass, "3F/a/tmp_120.7"
    // and a leaf with one more directory do not. The cleanup deletes by this name, so other
    // containers must not get through.
    static const std::regex re("[0-9a-f]{1,2}/[0-9a-f]{1,2}/tmp_[0-9]+\\.[0-9]+(\\.[0-9]+)?");
    return std::regex_match(leaf, re);
}

// The cleartext name of the version with a plain extension.
bool final_leaf_ok(vobinfo_t *vobh, tbs_dbid_t pool, const tbs_oid_t *oid, const char *leaf) {
    char dense[64];
    tbs_oid_to_dstr(oid, dense);
    const char *slash = std::strrchr(leaf, '/');
    const char *base = slash ? slash + 1 : leaf;
    // If dense is "12ab", the base "12ab.c" gives the extension "c" and "12ab" alone gives an
    // empty one. "12ab." is refused because the pattern wants at least one character, and "12abc"
    // because no dot follows.
    size_t n = std::strlen(dense);
    if (std::strncmp(base, dense, n) != 0) return false;
    std::string ext;
    if (base[n]) {
        if (base[n] != '.') return false;
        ext = base + n + 1;
        static const std::regex plain("[A-Za-z0-9_][A-Za-z0-9_.-]*");
        if (!std::regex_match(ext, plain) || ext.find("..") != std::string::npos) return false;
    }
    char want[kPath];
    // The prefix test covers the last part of the leaf alone. Building the name again from the oid
    // and the extension and comparing all of it also checks the directories.
    if (pool_gen_cltxt_container_pname(vobh, pool, oid, ext.c_str(), sizeof want, want)) return false;
    return std::strcmp(want, leaf) == 0;
}

tbs_status_t bad_args(const char *fn) {
    tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), kTbsBadArgs, __FILE__, __LINE__, nullptr, fn);
    return TBS_ST_INVALID_ARGUMENT;
}

// The entry the operations share: the trace, the transaction refusal,
// the cleared leaf and the manager (256 bytes).
tbs_status_t start(vobinfo_t *vobh, const char *fn, tbs_dbid_t eltype, size_t leaf_size,
                   char *leaf, char *mgr, int *wc) {
    ob__entry_trace(kMod, fn);
    *wc = 0;
    if (tbs_status_t st = refuse(vobh, fn)) return st;
    // Cleared after the refusal, so a refused call leaves the caller's buffer alone.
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

// The managers named here get by without the bytes of an existing container. One that does read
// its source must not be added, or op_t::source() would hand it an empty file for a container
// behind the transfer server.
bool tsop_mgr_reads_cont(const char *mgr) {
    return std::strcmp(mgr, "whole_copy") != 0 && std::strcmp(mgr, "z_whole_copy") != 0 &&
           std::strcmp(mgr, "_ms_word") != 0;
}

namespace {

tbs_status_t find_mgr_name(vobinfo_t *vobh, tbs_dbid_t eltype, size_t size, char *buf,
                           int *whole_copy) {
    vob_mtype_t mt = 0;
    // A failed lookup counts as "not a directory", and the search by type goes on.
    if (eltype_get_elem_mtype(vobh, eltype, &mt)) mt = 0;
    if (mt == kDirElem) {
        // Directories have a fixed manager, whatever the type says; *whole_copy keeps the 0 that
        // tsop_find_mgr_name() stored.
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
    // Done after the comparison above, which sees the name as stored. A type that names "my mgr"
    // yields "my_mgr".
    for (char *p = name; *p; ++p)
        if (*p == ' ' || *p == '\t') *p = '_';
    return copy_out(name, size, buf);
}

}  // namespace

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
    // The function type repeats this function's parameters and the trailing arguments follow the
    // same order, so a changed parameter has to be changed in both.
    return vob_call_double<tbs_status_t(vobinfo_t *, tbs_dbid_t, int *)>(
        "tsop_uses_wc_mgr", [&] { return map_eltype_get_tsop_wc_mgr(vobh, eltype, whole_copy); },
        vobh, eltype, whole_copy);
}

// *large is also 0 when the manager cannot be found, so the status has to be tested before 0 is
// read as "not supported".
tbs_status_t tsop_mgr_supports_lfs(vobinfo_t *vobh, tbs_dbid_t eltype, int *large) {
    *large = 0;
    char mgr[kMgr];
    int wc = 0;
    if (tbs_status_t st = tsop_find_mgr_name(vobh, eltype, sizeof mgr, mgr, &wc)) return st;
    return tbs_mgr_supports_large_versions(mgr, large);
}

tbs_status_t tsop_get_cont_pname(vobinfo_t *vobh, tbs_dbid_t pool, const char *leaf, size_t size,
                                 char *buf, int *xfer) {
    *xfer = 0;
    if (size) buf[0] = '\0';
    // The leaf is joined to a directory below, so a null or unsafe one is refused before any path
    // is built.
    if (!leaf || !vobsvr_pname_is_safe(leaf)) return bad_args("tsop_get_cont_pname");
    int local = map_is_local_vob(vobh), use = 0;
    if (!local)
        if (tbs_status_t st = map_use_kvfs(vobh, &use)) return st;
    char p[kPath];
    // There are three routes. A remote VOB without kvfs gives the pool's pathname plus the leaf. A
    // remote one with it gives a path relative to the VOB and *xfer = 1, which the caller must not
    // open as a local file. A local one has its relative path turned into a full one.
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
    map_poolmaps_t maps{};
    char tr[kPath] = "";
    // The pool maps come first. Missing maps, a failed translation or an empty result fall through
    // to the VOB's own directory, where path "/v" and rel "s/p/3f/a/x" give "/v/s/p/3f/a/x".
    if (map_get_poolmaps(vobh, &maps) == 0 &&
        map_translate_vrel_pathname(&maps, rel.c_str(), sizeof tr, tr) == 0 && tr[0])
        return copy_out(tr, size, buf);
    const char *host = nullptr, *path = nullptr;
    if (tbs_status_t st = map_get_fsname(vobh, &host, &path)) return st;
    return copy_out(std::string(path) + "/" + rel, size, buf);
}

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
    // With whole copy no manager runs and the container is made permanent just as it was created.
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
        // creation_answer() is not used here because it accepts 102, no new container, and a new
        // element has to end up with one.
        if (answer != 103 && answer != 104) {
            msg(kUnexpected, answer, mgr);
            return TBS_ST_ERROR;
        }
        if (tbs_status_t st = op.send(data)) return st;
    }
    return op.permanent(b, elem, fstat, mgr, leaf_size, leaf);
}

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
    // A branch needs no container of its own under whole copy: the caller gets 0, an empty leaf
    // and TSOP_KIND_NO_NEW.
    if (wc) return 0;
    op_t op(vobh, pool);
    std::string src, out;
    if (tbs_status_t st = op.create(elem, fstat)) return st;
    if (tbs_status_t st = op.source(mgr, src_leaf, &src)) return st;
    if (tbs_status_t st = op.output(&out)) return st;
    int answer = 0;
    if (tbs_status_t st = invoke(mgr, "create_branch",
                                 {hex64(size), oid_text(a), oid_text(b), out, oid_text(c),
                                  oid_text(d), std::to_string(n), src},
                                 &answer)) {
        msg(kStore);
        return st;
    }
    // Held in k until the container is permanent, so a failed send or a failed permanent() leaves
    // *kind at TSOP_KIND_NO_NEW.
    int k = 0;
    if (tbs_status_t st = creation_answer(mgr, "create_branch", answer, &k)) return st;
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
    // With whole copy the data file's bytes become the container, so pred_leaf and identical_ok
    // play no part. A failed copy prints its own reason first and the general store message after
    // it.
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
    // The size goes in as two halves: 0x180000000 is passed as 0x80000000 and 1. On overflow the
    // manager needs the 64-bit operation, and one that lacks it, or cannot be asked, is turned
    // down before it is run.
    if (fileutl_chk_large_file_overflow(static_cast<uint32_t>(fs.size),
                                        static_cast<uint32_t>(fs.size >> 32), nullptr)) {
        opname = "create_version64";
        int large = 0;
        if (tbs_mgr_supports_large_versions(mgr, &large) != 0 || !large) {
            msg(kMgrFailed, mgr, opname);
            return TBS_ST_ERROR;
        }
    }
    std::string pred, out;
    if (tbs_status_t st = op.source(mgr, pred_leaf, &pred)) return st;
    if (tbs_status_t st = op.output(&out)) return st;
    // Tested before the manager runs; a missing predecessor gets the same status as the manager's
    // answer 2 below.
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
    // Bit 0x80 is a flag on top of an ordinary answer and has to come off before the codes are
    // compared. 231 is 0x80 + 103: with identical_ok it goes on as 103, without it the call fails.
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
    // One list may be empty, as a count below 1 adds no arguments, but with both empty there is
    // nothing to delete.
    if (nbranches < 1 && nversions < 1) {
        tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), kTbsBadArgs, __FILE__, __LINE__,
                          nullptr, "delete_branches_versions");
        return TBS_ST_ERROR;
    }
    if (leaf_size) leaf[0] = '\0';
    char mgr[kMgr];
    int wc = 0;
    if (tbs_status_t st = tsop_find_mgr_name(vobh, eltype, sizeof mgr, mgr, &wc)) return st;
    if (wc) {
        *kind = TSOP_KIND_NONE_NEEDED;
        return 0;
    }
    op_t op(vobh, pool);
    tbs_fstat_full_t full{};
    if (tbs_status_t st = tbs_fstat_cvt_to_full(fstat, &full)) return st;
    tbs_status_t made = op.create(elem, &full);
    tbs_fstat_cvt_from_full(&full, fstat);
    if (made) return made;
    std::string src, out;
    if (tbs_status_t st = op.source(mgr, src_leaf, &src)) return st;
    if (tbs_status_t st = op.output(&out)) return st;
    // Both markers are passed even for an empty list: no branches and two versions give src, out,
    // -branches, -versions and the two oids.
    std::vector<std::string> args{src, out, "-branches"};
    for (int i = 0; i < nbranches; ++i) args.push_back(oid_text(&branches[i]));
    args.push_back("-versions");
    for (int i = 0; i < nversions; ++i) args.push_back(oid_text(&versions[i]));
    int answer = 0;
    if (tbs_status_t st = invoke(mgr, "delete_branches_versions", args, &answer)) {
        msg(kDelete);
        return st;
    }
    // 101 and 102 both return 0 with an empty leaf while op drops the temporary container; *kind
    // tells them apart. Unlike in the creations, 104 is an unexpected answer.
    switch (answer) {
    case 1: msg(kMgrFailed, mgr, "delete_branches_versions"); return TBS_ST_ERROR;
    case 101: *kind = TSOP_KIND_NONE_NEEDED; return 0;
    case 102: *kind = TSOP_KIND_NO_NEW; return 0;
    case 103: break;
    default: msg(kUnexpected, answer, mgr); return TBS_ST_ERROR;
    }
    if (tbs_status_t st = op.send(out)) return st;
    // The new container is named after the first version in the list, or after the element when
    // branches alone were given; versions[0] must not be read when the count is 0.
    const tbs_oid_t *name = nversions > 0 ? &versions[0] : elem;
    if (tbs_status_t st = op.permanent(name, elem, 0, fstat, mgr, leaf_size, leaf)) return st;
    *kind = TSOP_KIND_NEW_103;
    return 0;
}

namespace {

tbs_status_t construct_ver_prep_subr(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t cltxt_pool,
                                     const tbs_oid_t *oid, const tbs_fstat_db_t *fstat,
                                     int *use_src, size_t mgr_size, char *mgr, size_t tmp_size,
                                     char *tmp, bool create) {
    if (tbs_status_t st = refuse(vobh, "tsop_construct_ver_prep_subr")) return st;
    int wc = 0;
    if (tbs_status_t st = tsop_find_mgr_name(vobh, eltype, mgr_size, mgr, &wc)) return st;
    // Under whole copy the source container can serve as the cleartext, so no temporary container
    // is made and tmp stays empty.
    if (wc) {
        *use_src = 1;
        return 0;
    }
    // Has to stay ahead of the copy below: tsop_get_use_src_cont() passes a null fstat together
    // with a false create.
    if (!create) return 0;
    tbs_fstat_db_t copy = *fstat;
    copy.words[0] = 1;
    return pool_create_tmp_cltxt_container(vobh, cltxt_pool, oid, &copy, tmp_size, tmp);
}

}  // namespace

// A leaf returned in tmp names a container that now exists in the cleartext pool. The caller hands
// it to tsop_construct_ver_cleanup(), which makes it permanent or deletes it.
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
            // Scratch space: the manager's name is dropped and tmp is not written, since create is
            // false.
            char mgr[kMgr], tmp[kPath];
            return construct_ver_prep_subr(vobh, eltype, cltxt_pool, oid, nullptr, use_src,
                                           sizeof mgr, mgr, sizeof tmp, tmp, false);
        },
        vobh, eltype, cltxt_pool, oid, use_src);
}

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
            // Null and "" both mean "not given". With both leaves the temporary container becomes
            // the permanent one, with tmp alone it is deleted, and with neither nothing happens.
            bool has_tmp = tmp && *tmp, has_keep = keep && *keep;
            // Both leaves are checked before either is used, because the steps below rename and
            // delete by these names. keep also needs ctx, which holds the oid it is compared with.
            if ((has_tmp && !tmp_leaf_ok(tmp)) ||
                (has_keep && (!ctx || !final_leaf_ok(vobh, cltxt_pool, &ctx->oid, keep))))
                return bad_args(fn);
            tbs_status_t st = 0;
            if (has_keep) {
                if (!has_tmp) return 0;
                st = pool_make_cltxt_container_permanent(vobh, cltxt_pool, &ctx->oid, tmp, keep);
                if (st == 0) return 0;
                // This status is reported as success, yet the temporary container was not taken
                // over and is deleted below. Other failures delete it too, but keep their status.
                if (st == 1067) st = 0;
            }
            if (has_tmp) pool_delete_container(vobh, cltxt_pool, tmp);
            return st;
        },
        vobh, cltxt_pool, ctx, tmp, keep);
}
