// poold's container files: pathname check, resolution below the storage
// directory, create, rename, flush and make permanent.
#include "lib/kvfs/poold/vobsvr_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/filesec.h"
#include "platform/fmode.h"
#include "include/credutl_sid.h"
#include "include/ks_errno.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/imsg.h"
#include "lib/ks/server_id_nt.h"
#include "lib/ks/sysutl.h"
#include "lib/ks/sysutl_acl.h"
#include "lib/tbs/tbs_acl.h"
#include "lib/vob/names/tbs_fstat.h"
#include "lib/vob/names/utl_naming.h"
#include "lib/kvfs/poold/vobsvr.h"
#include "lib/kvfs/poold/vobsvr_poolmap.h"
#include "lib/vob/clients/vobsvr_xdr.h"
#include "nt/lib/nt_priv.h"
#include "nt/lib/unix_nt.h"

namespace {

// Read by the functions below and, through vobsvr_files_config, by the setup code. Resolution
// needs root to be an open directory descriptor, so configuration has to come before the first
// request.
vobsvr_files_config_t g_cfg;

enum : int {
    M_RENAME_TO = 36,
    M_FORCE_WRITE = 37,
    M_CREATE = 26,
    M_NOT_IN_VOB = 27,
    M_CHMOD = 28,
    M_UNKNOWN_TYPE = 30,
    M_STATS = 32,
    M_GROUP = 78,
    M_REPROTECT = 84,
};

const imsg_msg_table_t *msgs() { return _vobsvr_svr_msg_table_adr(); }
const imsg_msg_table_t *tbs() { return _tbs_cmsg_tbs_msg_table_adr(); }

void error(int msg, auto... args) {
    imsg_print(IMSG_TYPE_ERROR, msgs(), msg, args...);
}

tbs_status_t st_of(int host) { return vobsvr_status_of_errno(host); }

bool is_sep(char c) { return c == '\\' || c == '/'; }

// The components of a pathname, "." ones left out.
std::vector<std::string> components(const char *p) {
    // "s//1/./abc" gives "s", "1", "abc". A ".." is kept as a part, so a pathname must have passed
    // vobsvr_check_pname before its parts are used to open anything.
    std::vector<std::string> out;
    std::string cur;
    for (const char *c = p;; ++c) {
        // The closing NUL is handled like a separator, so the last part is stored before the loop
        // ends.
        if (*c == '\0' || is_sep(*c)) {
            if (!cur.empty() && cur != ".") out.push_back(cur);
            cur.clear();
            if (*c == '\0') break;
        } else {
            cur += *c;
        }
    }
    return out;
}

// The name in a reply buffer of min(size + 1, 1024) bytes; false when it
// does not fit.
bool fits(const std::string &name, uint32_t size) {
    // Widened to 64 bits because the largest 32-bit size plus one would wrap to 0. A size of 10
    // gives 11 bytes of room, enough for a name of 10 and its NUL; the cap allows 1023.
    uint64_t room = std::min<uint64_t>(uint64_t(size) + 1, 1024);
    return name.size() < room;
}

// The copy belongs to whoever receives it. It is null when memory runs out.
char *heap_copy(const std::string &s) {
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (p) std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Opens the held object for flushing and flushes: 0 or a status.
tbs_status_t flush(const vobsvr_local_t &l) {
    if (g_cfg.no_flush) return 0;
    // The held descriptor is opened with O_PATH and cannot be flushed, so the object is opened
    // again through the descriptor's own path. That reaches the same object even if its name has
    // changed since.
    const std::string at = l.obj >= 0 ? host_fd_path(l.obj) : std::string();
    // Never blocking on a FIFO; the reopened descriptor is the same object.
    int fd = l.obj < 0 ? (errno = ENOENT, -1) : open(at.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // A container made read-only by an earlier make-permanent whose rename
    // failed: its owner (a server without root's rights) flushes it read.
    if (fd < 0 && errno == EACCES) fd = open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since the printing below may change errno.
        int e = errno;
        if (e == EISDIR) {
            imsg_print(IMSG_TYPE_ERROR, tbs(), 25, l.shown.c_str(), tbs_strerror(1071));
            return 1072;
        }
        // ELOOP, and ENXIO from a FIFO without a reader, are answered as a refused access instead
        // of under their own codes.
        tbs_status_t st = st_of(e == ELOOP || e == ENXIO ? EACCES : e);
        imsg_print(IMSG_TYPE_ERROR, tbs(), 25, l.shown.c_str(), tbs_strerror(st));
        return st;
    }
    tbs_status_t st = sysutl_fsync(fd) == 0 ? 0 : st_of(errno);
    close(fd);
    if (st) error(M_FORCE_WRITE, l.shown.c_str(), tbs_strerror(st));
    return st;
}

// *err is set on false only: ENOENT means the name is free, another value means it could not be
// determined, so callers must tell them apart. A link counts as present even if it leads nowhere.
bool exists(const vobsvr_local_t &l, const std::string &suffix, int *err) {
    struct stat st {};
    if (fstatat(l.dir, (l.leaf + suffix).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    *err = errno;
    return false;
}

// Renames without replacing: 0 or an errno value (EEXIST for a taken name).
int rename_new(const vobsvr_local_t &from, const vobsvr_local_t &to, const std::string &suffix) {
    const std::string leaf = to.leaf + suffix;
    // The kernel tests and renames in one step, so a name taken at the last moment gives EEXIST
    // and is not overwritten.
    if (renameat2(from.dir, from.leaf.c_str(), to.dir, leaf.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // These two tell that the flag is not supported. The fallback looks at the target first,
    // because a plain renameat replaces an existing file without an error.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    int e = 0;
    if (exists(to, suffix, &e)) return EEXIST;
    return renameat(from.dir, from.leaf.c_str(), to.dir, leaf.c_str()) == 0 ? 0 : errno;
}

}  // namespace

void vobsvr_files_configure(const vobsvr_files_config_t &c) { g_cfg = c; }
const vobsvr_files_config_t &vobsvr_files_config() { return g_cfg; }
tbs_status_t vobsvr_status_of_errno(int host) { return tbs_errno2status(ks_errno_from_host(host)); }

// Takes over the descriptor and closes it on success and failure alike, so callers must not close
// it again. The first error met is the one returned.
int vobsvr_write_flush_close(int fd, const std::string &text) {
    int e = 0;
    for (size_t done = 0; done < text.size() && !e;) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        // Interrupted before anything was written; the same part is tried again.
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing is turned into EIO, as going on would loop forever. A short
        // write just advances done.
        if (n <= 0) e = n < 0 ? errno : EIO;
        else done += size_t(n);
    }
    if (!e && sysutl_fsync(fd) != 0) e = errno;
    // Closed even after an error. Its own failure counts when nothing failed earlier, because some
    // file systems report a failed write at this point.
    if (close(fd) != 0 && !e) e = errno;
    return e;
}

// ---- pathnames ----

tbs_status_t vobsvr_check_pname(const char *pname) {
    // A name that held a NUL on the wire is refused first, since as a C string it would show just
    // the part before the NUL.
    if (vobsvr_pname_held_nul(pname)) return 1063;
    if (!pname || pname[0] == '\0' || is_sep(pname[0]) || fileutl_is_abspn(pname)) return 1063;
    if (std::strlen(pname) >= 2 && pname[1] == ':') return 1063;  // a drive
    // A leading "./" is refused although a "." further in is dropped later: "./s/1/a" fails,
    // "s/./1/a" passes.
    if (pname[0] == '.' && is_sep(pname[1])) return 1063;
    std::string cur;
    for (const char *c = pname;; ++c) {
        if (*c == '\0' || is_sep(*c)) {
            // Only a whole part ".." is refused, as it would climb out of the directory;
            // "s/1/a..b" passes.
            if (cur == "..") return 1063;
            cur.clear();
            if (*c == '\0') break;
        } else {
            cur += *c;
        }
    }
    // Catches a name such as ".", which passes the tests above but leaves no part. Later code may
    // therefore rely on at least one.
    return components(pname).empty() ? 1063 : 0;
}

// A container needs a kind, a pool and a name: "s/1/abc" passes, "s/1" passes only with pool_dir,
// and "x/1/abc" and "S/1/abc" are refused.
tbs_status_t vobsvr_check_container(const char *pname, bool pool_dir) {
    if (tbs_status_t st = vobsvr_check_pname(pname)) return st;
    const std::vector<std::string> parts = components(pname);
    const bool kind = parts[0] == "s" || parts[0] == "c" || parts[0] == "d";
    return kind && parts.size() >= (pool_dir ? 2u : 3u) ? 0 : 1063;
}

// Gives text for messages; files are opened through descriptors instead. Text beyond 1023 bytes is
// cut off.
std::string vobsvr_abspath(const char *pname) {
    std::string wire;
    if (vobsvr_pname_held_nul(pname, &wire)) {
        std::string shown;
        for (char c : wire) shown += c ? std::string(1, c) : std::string("\\0");
        // shown ends with this block, so its text moves into wire, which lives until the pathname
        // has been used below.
        pname = (wire = shown).c_str();
    }
    std::string s = std::string(g_cfg.stg_path) + "\\" + (pname ? pname : "");
    if (s.size() > 1023) s.resize(1023);
    return s;
}

// The object owns both descriptors, and a negative one means not open. A plain copy would close
// the same numbers twice.
vobsvr_local_t::~vobsvr_local_t() {
    if (obj >= 0) close(obj);
    if (dir >= 0) close(dir);
}

// Asks the held object again instead of using st, which dates from the resolution. A regular file
// with a second link is refused because a change of mode would show under its other name too;
// directories are exempt, as their link count is normally above one.
int vobsvr_local_t::protectable() const {
    if (obj < 0) return ENOENT;
    struct stat now {};
    if (fstat(obj, &now) != 0) return errno;
    return S_ISREG(now.st_mode) && now.st_nlink != 1 ? EACCES : 0;
}

std::string vobsvr_local_t::path(const std::string &suffix) const {
    return host_fd_path(dir) + "/" + leaf + suffix;
}

namespace {

// The first directory of a resolution: the storage directory, or the
// mapped pool root held since start-up; for a pathname naming the mapped
// root itself, the root with "." as the only part.
tbs_status_t start_dir(const char *pname, std::vector<std::string> *parts, int *fd,
                       std::string *shown, bool *mapped, bool *names_root) {
    std::string root, rest;
    int held = -1;
    tbs_status_t st = vobsvr_poolmaps_resolve(pname, &root, &rest, &held);
    // No pool map applies, so the name is looked up below the storage directory. Opening "." gives
    // a separate descriptor that the caller can close without losing the configured one.
    if (st == TBS_ST_NOT_FOUND) {
        *parts = components(pname);
        *fd = openat(g_cfg.root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        return *fd < 0 ? st_of(errno) : 0;
    }
    if (st) return st;
    *mapped = true;
    *parts = components(rest.c_str());
    while (root.size() > 1 && is_sep(root.back())) root.pop_back();
    // resolve takes the last part as the leaf, so there has to be one.
    if (parts->empty()) {
        *names_root = true;
        parts->push_back(".");
    }
    *fd = openat(held, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (*fd < 0) return st_of(errno);
    *shown = root + (root.empty() || is_sep(root.back()) ? "" : "/");
    return 0;
}

}  // namespace

namespace {

// The resolution; root_ok: a pathname may name a mapped pool root itself.
tbs_status_t resolve(const char *pname, vobsvr_local_t *out, bool root_ok) {
    auto refuse = [&] {
        error(M_NOT_IN_VOB, vobsvr_abspath(pname).c_str());
        return tbs_status_t(1063);
    };
    if (vobsvr_check_pname(pname) != 0 || std::strlen(pname) > 1023) return refuse();
    std::vector<std::string> parts;
    int fd = -1;
    std::string shown;
    bool mapped = false;
    bool root = false;
    if (tbs_status_t st = start_dir(pname, &parts, &fd, &shown, &mapped, &root))
        return st == 1063 ? refuse() : st;
    // The descriptor does not belong to *out yet, so each early exit from here on closes it by
    // hand.
    if (root && !root_ok) {
        close(fd);
        return refuse();
    }
    // Stops before the last part: for "s/1/abc" it opens "s" and then "1". O_NOFOLLOW keeps a link
    // among the parents from leading the walk elsewhere.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        int next = openat(fd, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Kept before the calls below can overwrite errno.
        int e = errno;
        if (next < 0) {
            struct stat st {};
            // The error of the failed open does not tell a link from a plain file, so the entry
            // itself is examined. A link is refused with a message, other causes return their own
            // status.
            bool link = fstatat(fd, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(st.st_mode);
            close(fd);
            if (link) return refuse();
            return st_of(e);
        }
        close(fd);
        fd = next;
        shown += parts[i] + "/";
    }
    // The object itself, when it exists: never a link.
    int obj = openat(fd, parts.back().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // With O_PATH and O_NOFOLLOW a link opens successfully as the link itself, so its type has to
    // be tested afterwards.
    if (obj >= 0 && (fstat(obj, &st) != 0 || S_ISLNK(st.st_mode))) {
        close(obj);
        close(fd);
        return refuse();
    }
    // *out may be in use from an earlier resolution. Its descriptors are released only now, so a
    // failed resolution leaves it as it was.
    if (out->obj >= 0) close(out->obj);
    if (out->dir >= 0) close(out->dir);
    out->dir = fd;
    out->obj = obj;
    out->st = st;
    out->leaf = parts.back();
    // For a mapped root the leaf is ".", so the directory's own name is shown without the trailing
    // separator.
    out->shown = root ? shown.substr(0, shown.size() - 1) : shown + parts.back();
    out->mapped = mapped;
    out->rel.clear();
    // Built from the request's pathname, not from the mapped location, so that callers can compare
    // containers by it.
    for (const std::string &c : components(pname)) out->rel += (out->rel.empty() ? "" : "/") + c;
    return 0;
}

}  // namespace

tbs_status_t vobsvr_resolve(const char *pname, vobsvr_local_t *out) {
    return resolve(pname, out, true);
}

tbs_status_t vobsvr_resolve_container(const char *pname, vobsvr_local_t *out, bool pool_dir) {
    // A name that fails the first check goes on to resolve, which refuses it with the same
    // message; this way the message is printed once. A mapped pool root itself is accepted only
    // with pool_dir.
    if (vobsvr_check_pname(pname) == 0 && vobsvr_check_container(pname, pool_dir) != 0) {
        error(M_NOT_IN_VOB, vobsvr_abspath(pname).c_str());
        return 1063;
    }
    return resolve(pname, out, pool_dir);
}

// ---- create ----

void vobsvr_h_create_container(ks_xprt_t *, const void *req, void *reply) {
    auto *q = static_cast<const vobsvr_create_container_req_t *>(req);
    auto *r = static_cast<vobsvr_create_container_reply_t *>(reply);
    r->length = 0;
    r->created = {nullptr, 0};
    // A failure answers with an empty string and length 0, not with a null name.
    auto answer = [&](tbs_status_t st, const std::string &name) {
        r->hdr.status = st;
        r->created.pname = heap_copy(st == 0 ? name : std::string());
        r->length = st == 0 ? static_cast<uint32_t>(name.size()) : 0;
    };
    vobsvr_local_t l;
    if (tbs_status_t st = vobsvr_resolve_container(q->pname, &l)) return answer(st, "");
    // The new object gets the client's group, so a group that fails this test is refused with 1051
    // before anything is created.
    if (!credutl_has_group_sid(&q->creds.group, g_cfg.ids)) {
        char text[256] = "";
        error(M_GROUP, credutl_sid_to_str(&q->creds.group, text));
        return answer(1051, "");
    }
    // The owner is the server's user whoever asks; the group alone comes from the client.
    credutl_sid_credentials_t pair{};
    pair.user = g_cfg.ids->user;
    pair.group = q->creds.group;
    // Never other-write, whatever the client sends.
    const int mode = static_cast<int>(tbs_fmode_t_to_mode_t(q->mode)) & ~002;
    int is_dir;
    if (q->type == 1)
        is_dir = 0;
    else if (q->type == 2)
        is_dir = 1;
    else {
        error(M_UNKNOWN_TYPE, static_cast<int>(q->type), l.shown.c_str());
        return answer(1072, "");
    }
    // A file keeps just the nine permission bits, while a directory also keeps higher ones such as
    // setgid.
    const int bits = is_dir ? mode : (mode & 0777);
    std::string suffix;
    // The creation itself is the test for a free name. With unique set, a taken "abc" leads to
    // "abc.1", "abc.2" and so on up to "abc.10000", after which 1067 is returned.
    for (int n = 1;; ++n) {
        int e = server_create_fsobj_sd_at(l.dir, (l.leaf + suffix).c_str(), &pair, bits, is_dir,
                                          nullptr);
        if (e == 0) break;
        if (e == KS_EEXIST && q->unique && n <= 10000) {
            suffix = "." + std::to_string(n);
            continue;
        }
        if (e == KS_EEXIST) return answer(1067, "");
        tbs_status_t st = tbs_errno2status(e);
        error(M_CREATE, vobsvr_abspath(q->pname).c_str(), tbs_strerror(st));
        return answer(st, "");
    }
    // Keeps the client's own spelling of the pathname and adds the suffix that was used.
    const std::string name = std::string(q->pname) + suffix;
    if (g_cfg.verbose)
        imsg_print(IMSG_TYPE_OUTPUT, "Created container \"%s\" (VOB=%s)\n", -1,
                   (l.shown + suffix).c_str(), g_cfg.stg_path);
    // The length is known only after the suffix is settled. A client that cannot be told the name
    // could not use the container, so it is removed again.
    if (!fits(name, q->result_size)) {
        imsg_print(IMSG_TYPE_ERROR, tbs(), 46, "strutl_cpy_buf", tbs_strerror(1084));
        server_remove_fsobj_at(l.dir, (l.leaf + suffix).c_str());
        return answer(1084, "");
    }
    answer(0, name);
}

// ---- rename ----

void vobsvr_h_rename_container(ks_xprt_t *, const void *req, void *reply) {
    auto *q = static_cast<const vobsvr_rename_container_req_t *>(req);
    tbs_status_t &st = static_cast<vobsvr_null_reply_t *>(reply)->hdr.status;
    vobsvr_local_t from, to;
    if ((st = vobsvr_resolve_container(q->from, &from)) != 0) return;
    if ((st = vobsvr_resolve_container(q->to, &to)) != 0) return;
    int e = 0;
    // Tested before the source is touched, so a taken name fails without changing attributes or
    // times. rename_new tests again for a name taken in between.
    if (exists(to, "", &e)) {
        st = 1067;
        return;
    }
    if (e != ENOENT) {
        st = st_of(e);
        imsg_print(IMSG_TYPE_ERROR, tbs(), 25, to.shown.c_str(), tbs_strerror(st));
        return;
    }
    // An error value of 0 becomes EACCES, because status 0 would tell the client that the rename
    // had worked.
    auto failed = [&](const char *op, int err) {
        st = st_of(err ? err : EACCES);
        imsg_print(IMSG_TYPE_ERROR, tbs(), 47, op, from.shown.c_str(), tbs_strerror(st));
    };
    if (from.obj < 0) return failed("nt_unset_file_readonly", ENOENT);
    // Attributes and times of the source object itself, then its name.
    const bool ro = nt_get_file_readonly_fd(from.obj) != 0;
    // Cleared so that a helper failing without setting errno does not report an older value.
    errno = 0;
    // The read-only state is lifted for the changes below and put back before the rename, so the
    // container arrives under its new name with the state it had.
    if (ro && !nt_unset_file_readonly_fd(from.obj)) return failed("nt_unset_file_readonly", errno);
    // The null argument sets both access and modification time to the present.
    if (utimensat(AT_FDCWD, host_fd_path(from.obj).c_str(), nullptr, 0) != 0)
        return failed("utime", errno);
    if (!nt_set_file_archive_fd(from.obj)) return failed("nt_set_file_archive", errno);
    if (ro && !nt_set_file_readonly_fd(from.obj)) return failed("nt_set_file_readonly", errno);
    if (int err = rename_new(from, to, "")) {
        st = st_of(err);
        error(M_RENAME_TO, from.shown.c_str(), to.shown.c_str(), tbs_strerror(st));
        return;
    }
    st = 0;
    if (g_cfg.verbose)
        imsg_print(IMSG_TYPE_OUTPUT, "Renamed container \"%s\" => \"%s\" (VOB=%s)\n", -1,
                   from.shown.c_str(), to.shown.c_str(), g_cfg.stg_path);
}

// ---- fsync ----

void vobsvr_h_fsync_container(ks_xprt_t *, const void *req, void *reply) {
    auto *q = static_cast<const vobsvr_fsync_container_req_t *>(req);
    tbs_status_t &st = static_cast<vobsvr_null_reply_t *>(reply)->hdr.status;
    vobsvr_local_t l;
    if ((st = vobsvr_resolve_container(q->pname, &l)) != 0) return;
    // A missing container resolves with no object, and flush turns that into ENOENT unless
    // flushing is configured off, in which case the answer is 0.
    st = flush(l);
}

// ---- make permanent ----

namespace {

// The pointers are borrowed from the request and are used during the call only. creds and eacl may
// be null, as in the v8 request.
struct permanent_args {
    const char *tmp, *perm;
    bool unique;
    uint32_t result_size;
    bool apply_acl;
    const credutl_sid_credentials_t *creds;
    uint32_t mode;
    const vob_eacl_obj_mappable_t *eacl;
};

// The checks that can fail without a trace come first; then the container is flushed, protected,
// measured and finally renamed. If a step fails, it stays under its temporary name, possibly
// already protected.
void make_permanent(const permanent_args &a, vobsvr_make_container_permanent_reply_t *r) {
    r->length = 0;
    r->used = {nullptr, 0};
    r->size = 0;
    r->time = {0, 0};
    tbs_status_t &st = r->hdr.status;
    std::string used;
    // Fills in the name on each way out according to the status at that moment, so the returns
    // below need not. It is declared after used and therefore runs while that string still exists.
    struct on_exit {
        vobsvr_make_container_permanent_reply_t *r;
        std::string *used;
        ~on_exit() {
            r->used.pname = heap_copy(r->hdr.status == 0 ? *used : std::string());
            r->length = r->hdr.status == 0 ? static_cast<uint32_t>(used->size()) : 0;
        }
    } fill{r, &used};
    vobsvr_local_t tmp, perm;
    if ((st = vobsvr_resolve_container(a.tmp, &tmp)) != 0) return;
    if ((st = vobsvr_resolve_container(a.perm, &perm)) != 0) return;
    // The name must fit before anything is changed: a tag adds three bytes.
    if (!fits(std::string(a.perm) + (a.unique ? "-xy" : ""), a.result_size)) {
        imsg_print(IMSG_TYPE_ERROR, tbs(), 46, "strutl_cpy_buf", tbs_strerror(1084));
        st = 1084;
        return;
    }
    sysutl_acl_t acl = nullptr;
    // Holds the address of acl, not its value, because the list is filled in later; a list that
    // was made is freed on each return.
    struct acl_guard {
        sysutl_acl_t *p;
        ~acl_guard() {
            if (*p) sysutl_acl_free(reinterpret_cast<void **>(p));
        }
    } guard{&acl};
    // Without a usable ACL in the request, acl stays null and is passed on like that.
    if (a.eacl && !vob_eacl_obj_mappable_is_null(a.eacl)) {
        if ((st = tbs_sid_acl_convert_to_sysutl_acl(a.eacl->acl, a.creds,
                                                    static_cast<int>(a.mode),
                                                    a.eacl->permissions, &acl)) != 0)
            return;
    }
    // The data reaches the disk before the permanent name exists, and before the write permission
    // is taken away.
    if ((st = flush(tmp)) != 0) return;
    credutl_sid_credentials_t keep{};
    keep.user.type = CREDUTL_SID_TYPE_DONTCARE;
    keep.group.type = CREDUTL_SID_TYPE_DONTCARE;
    // Converted to the same kind of code that the protection call returns, so one branch below
    // handles both.
    int e = ks_errno_from_host(tmp.protectable());
    if (!e)
        e = server_protect_fsobj_acl_fd(tmp.obj, &keep, static_cast<int>(tbs_fmode_t_to_mode_t(0222)),
                                        -1, a.apply_acl ? 1 : 0, acl);
    if (e) {
        // The same failure is reported differently: a request with an ACL gets one of a small set
        // of statuses, with 1112 for the rest, while one without gets the plain translation.
        if (a.apply_acl) {
            st = e == KS_EPERM ? 1051 : e == KS_ENOENT ? 1052 : e == KS_EACCES ? 1063
                 : e == KS_ENOTDIR ? 1070 : 1112;
            error(M_REPROTECT, tmp.shown.c_str(), tbs_strerror(st));
        } else {
            st = tbs_errno2status(e);
            error(M_CHMOD, tmp.shown.c_str(), tbs_strerror(st));
        }
        return;
    }
    struct stat now {};
    // Taken from the held object after the protection change. Size and time are in the reply even
    // if the rename then fails.
    if (fstat(tmp.obj, &now) != 0) {
        st = st_of(errno);
        error(M_STATS, tmp.shown.c_str(), tbs_strerror(st));
        return;
    }
    tbs_fstat_db_t fst{};
    tbs_fstat_db_from_stat(&now, &fst);
    r->size = fst.size;
    r->time = fst.times[3];
    // With unique set, up to 200 tags are tried, n running from 0 to 199; without it the tag is
    // empty and there is one attempt.
    for (uint32_t n = 0;; ++n) {
        char tag[8] = "";
        if (a.unique) utl_make_unique_tag(n, sizeof tag, tag);
        e = 0;
        // ENOENT means the name is free and the rename may be tried; another error is passed on. A
        // name taken between the look and the rename also gives EEXIST and leads to the next tag.
        if (!exists(perm, tag, &e)) e = e == ENOENT ? rename_new(tmp, perm, tag) : e;
        else e = EEXIST;
        if (e == 0) {
            used = std::string(a.perm) + tag;
            st = 0;
            return;
        }
        // A taken name is an ordinary answer when no tag was asked for, so no message is printed.
        if (e == EEXIST && !a.unique) {
            st = 1067;
            return;
        }
        if (e == EEXIST && n + 1 < 200) continue;
        st = e == EEXIST ? 1067 : st_of(e);
        error(M_RENAME_TO, tmp.shown.c_str(), (perm.shown + tag).c_str(), tbs_strerror(st));
        return;
    }
}

}  // namespace

void vobsvr_h_make_container_permanent(ks_xprt_t *, const void *req, void *reply) {
    auto *q = static_cast<const vobsvr_make_container_permanent_req_t *>(req);
    // The values are matched to permanent_args by position, so a change in the order of its fields
    // must be followed here and in the v8 procedure.
    make_permanent({q->tmp_pname, q->perm_pname, q->unique != 0, q->result_size,
                    q->apply_acl != 0, &q->creds, q->mode, &q->eacl},
                   static_cast<vobsvr_make_container_permanent_reply_t *>(reply));
}

void vobsvr_h_make_container_permanent_v8(ks_xprt_t *, const void *req, void *reply) {
    auto *q = static_cast<const vobsvr_make_container_permanent_v8_req_t *>(req);
    // This request carries no ACL, credentials or mode, so those are passed as false, null and 0.
    // make_permanent then skips the ACL conversion and reports protection failures by the plain
    // translation.
    make_permanent({q->tmp_pname, q->perm_pname, q->unique != 0, q->result_size, false, nullptr,
                    0, nullptr},
                   static_cast<vobsvr_make_container_permanent_reply_t *>(reply));
}
