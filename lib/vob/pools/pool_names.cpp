/*
 * Takes source container names apart, recognises and renames containers, and rewrites a pool's
 * "pool_id" file. Renames go through the storage-pool server with storage-relative names, which
 * stg_rel checks and joins first. Work that replaces a file follows one order: create the new
 * container, fill it, sync it, remove its write rights, and only then give up the old one. Callers
 * pass and receive pool-relative names. Adoption into "lost+found" and the identity refresh both
 * build on pool_create_container_db and undo their new container when a later step fails.
 */
#include "lib/vob/pools/pool_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "include/tbs_uuid.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/fileutl_name.h"
#include "lib/ks/imsg.h"
#include "lib/ks/pfm.h"
#include "lib/ks/tmpfile.h"
#include "lib/ks/wildcard.h"
#include "lib/vob/clients/kvfs_calls.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_stg.h"
#include "lib/vob/pools/ver_data.h"
#include "lib/vob/pools/vob_xfer.h"
#include "lib/vob/access/acc_vob.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_servers.h"
#include "lib/vob/model/ob_stg.h"
#include "lib/vob/pools/pool.h"
#include "lib/vob/names/utl_naming.h"
#include "lib/vob/clients/vobsvr_clnt.h"
#include "lib/vob/pools/utl_mgrs.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

constexpr const char *kMod = "vob/pool";
enum : int { kTbsUnexpected = 35, kTbsTooSmall = 45 };

// line is the caller's, so the log tells which of several checks failed.
tbs_status_t unexpected(int line) {
    tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), kTbsUnexpected, __FILE__, line, nullptr);
    return TBS_ST_ERROR;
}

}  // namespace

// Splits the leaf at each "-" into manager id, oid and tag, and ignores further parts. The outputs
// are cleared first and filled in that order, so a failure can leave the earlier ones set. The
// pool argument is not used.
tbs_status_t pool_crack_source_cont_pname(vobinfo_t *vobh, tbs_dbid_t, const char *pname,
                                          size_t mgr_size, char *mgr, tbs_oid_t *oid,
                                          size_t tag_size, char *tag) {
    if (mgr_size) mgr[0] = '\0';
    if (tag && tag_size) tag[0] = '\0';
    std::memset(oid, 0, sizeof *oid);
    char dir[1024], leaf[256];
    if (!pname || fileutl_strip_leaf(pname, sizeof dir, dir, sizeof leaf, leaf) != 0)
        return unexpected(__LINE__);
    std::vector<std::string> parts;
    std::string cur;
    // The loop also handles the terminator, which is what stores the last part. Empty parts are
    // dropped: "7--ab" gives "7" and "ab".
    for (const char *p = leaf;; ++p) {
        if (*p == '-' || *p == '\0') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
            if (!*p) break;
        } else {
            cur += *p;
        }
    }
    if (parts.empty()) return unexpected(__LINE__);
    if (tbs_status_t st = utl_mgrid_to_mgr(vobh, parts[0].c_str(), 0, 0, mgr_size, mgr)) {
        // The id was read but did not resolve to a manager name, so a hint is printed before the
        // status is passed on.
        imsg_print(IMSG_TYPE_OUTPUT,
                   "The most likely cause for being unable to determine a \ntype manager name is "
                   "that a new type manager is not installed \nin the this machine's type manager "
                   "directory.\n",
                   -1);
        return st;
    }
    if (parts.size() < 2 || tbs_dstr_to_oid(parts[1].c_str(), oid) != 0) return unexpected(__LINE__);
    // A caller that wants no tag is done here, so for it a name of two parts is enough.
    if (!tag || !tag_size) return 0;
    if (parts.size() < 3) return unexpected(__LINE__);
    // The terminator needs a byte, so a 3-character tag needs a tag_size of 4. A short buffer logs
    // its own message and then returns the general error, not 1084.
    if (parts[2].size() >= tag_size) {
        tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), kTbsTooSmall, __FILE__, __LINE__,
                          nullptr);
        return unexpected(__LINE__);
    }
    std::memcpy(tag, parts[2].c_str(), parts[2].size() + 1);
    return 0;
}

namespace {

constexpr size_t kPname = 1024;

// Holds the two compiled patterns. ok is true only when both compiled, and it must be tested
// before matching.
struct patterns_t {
    char tmp[64] = "", src[160] = "";
    bool ok = false;
    patterns_t() {
        int w = 0;
        ok = wild_compile_pattern(".../tmp_*", sizeof tmp, tmp, &w) > 0 &&
             wild_compile_pattern(".../?*-????????????????????????????????*-??*", sizeof src, src,
                                  &w) > 0;
    }
};

// "<pool dir>/<name>" of a safe pool-relative name.
tbs_status_t stg_rel(vobinfo_t *vobh, tbs_dbid_t pool, const char *name, std::string *out,
                     const char *fn) {
    // A null name becomes an empty string here just to keep std::string valid; the !name test
    // below refuses it.
    std::string rel = name ? name : "";
    for (char &c : rel)
        if (c == '\\') c = '/';
    if (!name || !vobsvr_pname_is_safe(rel.c_str())) {
        // fn is the public function's name, so the message names the call that was given the bad
        // argument.
        tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), 38, __FILE__, __LINE__, nullptr, fn);
        return TBS_ST_INVALID_ARGUMENT;
    }
    char dir[kPname];
    if (tbs_status_t st = pool_get_pname(vobh, pool, 1, sizeof dir, dir)) return st;
    *out = std::string(dir) + "/" + rel;
    return out->size() < kPname ? 0 : pool__too_small(__FILE__, __LINE__);
}

// Refuses before writing, so buf is untouched on failure and a size of 0 is never written to.
tbs_status_t copy_out(const std::string &s, size_t size, char *buf) {
    if (s.size() >= size) return pool__too_small(__FILE__, __LINE__);
    std::memcpy(buf, s.c_str(), s.size() + 1);
    return 0;
}

void rename_warning(const std::string &from, const std::string &to, tbs_status_t st) {
    imsg_print_shared(IMSG_TYPE_WARNING, kMod, "Unable to rename \"%s\" to \"%s\": %s.\n", -1,
                      from.c_str(), to.c_str(), tbs_strerror(st));
}

// A read-only container record (type 1, 0444) of the VOB owner.
tbs_status_t owner_fstat(vobinfo_t *vobh, tbs_fstat_db_t *fs) {
    credutl_sid_credentials_t *owner = nullptr;
    if (tbs_status_t st = map_get_vob_owner(vobh, &owner)) return st;
    // The lookup can succeed and still give no owner, so the pointer is tested separately.
    if (!owner) return unexpected(__LINE__);
    fs->words[0] = 1;
    fs->words[1] = 0444;
    fs->owner = owner->user;
    fs->group = owner->group;
    return 0;
}

// Both names must already be checked and storage-relative. No message is printed, which lets
// callers retry or fall back quietly.
tbs_status_t rename_rel(vobinfo_t *vobh, const std::string &from, const std::string &to) {
    vobsvr_handle_t *h = nullptr;
    if (tbs_status_t st = map_get_vobsvrh(vobh, &h)) return st;
    return vobsvr_rename_container(h, from.c_str(), to.c_str());
}

}  // namespace

tbs_status_t pool_check_source_container_pname(void *, void *, const char *pname, int *container,
                                               int *source) {
    *container = *source = 0;
    // Compiled on the first call and kept for the life of the process.
    static const patterns_t pats;
    if (!pats.ok) return unexpected(__LINE__);
    // A null name is a valid question: neither a container nor a source, with status 0.
    if (!pname) return 0;
    // The temporary pattern is tried first, so a name it matches counts as a container but not as
    // a source, even if the second pattern would match too.
    if (wild_match(pats.tmp, pname, 1)) {
        *container = 1;
    } else if (wild_match(pats.src, pname, 1) ||
               std::strcmp(pname, "..bogus-temporary-relocate-container..") == 0) {
        *container = *source = 1;
    }
    return 0;
}

tbs_status_t pool_rename_container(vobinfo_t *vobh, const char *from, const char *to,
                                   tbs_dbid_t pool) {
    ob__entry_trace(kMod, "pool_rename_container");
    std::string f, t;
    if (tbs_status_t st = stg_rel(vobh, pool, from, &f, "pool_rename_container")) return st;
    if (tbs_status_t st = stg_rel(vobh, pool, to, &t, "pool_rename_container")) return st;
    tbs_status_t st = rename_rel(vobh, f, t);
    // 1067 is returned without a warning; pool_rename_source_container treats the same status as a
    // reason to try another name.
    if (st && st != 1067) rename_warning(f, t, st);
    return st;
}

// dir_oid decides the hashed directories and name_oid goes into the leaf, so the two may differ.
// Up to five names are tried, each with a tag made from the attempt number. buf receives the new
// pool-relative name.
tbs_status_t pool_rename_source_container(vobinfo_t *vobh, tbs_dbid_t pool, const tbs_oid_t *dir_oid,
                                          const tbs_oid_t *name_oid, const char *mgr,
                                          const char *cur, size_t size, char *buf) {
    const char *fn = "pool_rename_source_container";
    ob__entry_trace(kMod, fn);
    if (size) buf[0] = '\0';
    if (tbs_status_t st = pool__in_trans(vobh, fn, __FILE__, __LINE__)) return st;
    if (tbs_status_t st = acc_check_modpool_data(vobh, pool)) return st;
    char id[16] = "";
    if (utl_mgr_to_mgrid_buf(mgr, 0, sizeof id, id) != 0 || !id[0]) return unexpected(__LINE__);
    std::string from;
    // The present name is the same for each attempt, so it is resolved once, before the loop.
    if (tbs_status_t st = stg_rel(vobh, pool, cur, &from, fn)) return st;
    char dense[64];
    tbs_oid_to_dstr(name_oid, dense);
    tbs_status_t st = 0;
    for (uint32_t attempt = 0; attempt < 5; ++attempt) {
        char tag[4];
        if ((st = utl_make_unique_tag(attempt, sizeof tag, tag))) return st;
        std::string leaf = std::string(id) + "-" + dense + tag;
        char rel[kPname];
        // The hashed directories are made here, because the rename needs its target directory to
        // exist.
        if ((st = pool_gen_pname_in_pool(vobh, pool, dir_oid, leaf.c_str(), 1, sizeof rel, rel)))
            return st;
        std::string to;
        if ((st = stg_rel(vobh, pool, rel, &to, fn))) return st;
        st = rename_rel(vobh, from, to);
        if (st == 0) return copy_out(rel, size, buf);
        // Only 1067 leads to another tag, and only for attempts 0 to 3. Another status, or 1067 on
        // attempt 4, is reported and returned.
        if (st != 1067 || attempt == 4) {
            rename_warning(from, to, st);
            return st;
        }
    }
    return st;
}

// Makes the directories above name but not its last component: "lost+found/3e/f/x" gives
// "lost+found", "lost+found/3e" and "lost+found/3e/f".
tbs_status_t pool_mkdirs(tbs_dbid_t pool, const char *name, vobinfo_t *vobh) {
    ob__entry_trace(kMod, "pool_mkdirs");
    std::string rel;
    if (tbs_status_t st = stg_rel(vobh, pool, name, &rel, "pool_mkdirs")) return st;
    const char *stg = nullptr;
    if (tbs_status_t st = map_get_stg_pname(vobh, &stg)) return st;
    if (access(stg, F_OK) != 0) {
        imsg_print_shared(IMSG_TYPE_ERROR, kMod, "Unable to access \"%s\": %s.\n", -1, stg,
                          std::strerror(errno));
        return TBS_ST_ERROR;
    }
    char dir[kPname];
    if (tbs_status_t st = pool_get_pname(vobh, pool, 1, sizeof dir, dir)) return st;
    // rel starts with dir and one separator, so skipping strlen(dir) + 1 bytes gives back the name
    // with its separators already turned.
    std::string n = rel.substr(std::strlen(dir) + 1), abs = std::string(stg) + "/" + dir;
    // Goes from the left, so a parent is there before its child is made.
    for (size_t at = n.find('/'); at != std::string::npos; at = n.find('/', at + 1)) {
        std::string level = abs + "/" + n.substr(0, at);
        if (tbs_status_t st = ob_stg_mkdir(vobh, level.c_str(), level.c_str(), 1)) return st;
    }
    return 0;
}

// Moves a container to the same relative path under "lost+found". buf receives that path without
// the "lost+found/" part.
tbs_status_t pool_laf_adopt_container(vobinfo_t *vobh, tbs_dbid_t pool, const char *name,
                                      int unique, size_t size, char *buf) {
    const char *fn = "pool_laf_adopt_container";
    ob__entry_trace(kMod, fn);
    if (size) buf[0] = '\0';
    if (tbs_status_t st = pool__in_trans(vobh, fn, __FILE__, __LINE__)) return st;
    if (tbs_status_t st = acc_check_modpool_data(vobh, pool)) return st;
    std::string from, rel = name ? name : "";
    for (char &c : rel)
        if (c == '\\') c = '/';
    if (tbs_status_t st = stg_rel(vobh, pool, name, &from, fn)) return st;
    std::string target = "lost+found/" + rel, to;
    if (tbs_status_t st = stg_rel(vobh, pool, target.c_str(), &to, fn)) return st;
    if (tbs_status_t st = pool_mkdirs(pool, target.c_str(), vobh)) return st;
    // A rename moves the container in one step, so it is tried first; its failure is not reported,
    // because the copy below takes over.
    if (rename_rel(vobh, from, to) == 0) return copy_out(rel, size, buf);
    // The rename was refused: copy into a new container, then remove the old.
    tbs_fstat_db_t fs{};
    if (tbs_status_t st = owner_fstat(vobh, &fs)) return st;
    char made[kPname];
    if (tbs_status_t st = pool_create_container_db(made, vobh, target.c_str(), pool, unique, &fs,
                                                   sizeof made))
        return st;
    char dir[kPname];
    // The copy is done by this process, so it needs the translated directory and not the server's
    // form.
    tbs_status_t st = pool_get_pname(vobh, pool, 0, sizeof dir, dir);
    std::string src = std::string(dir) + "/" + rel, dst = std::string(dir) + "/" + made;
    if (!st) {
        struct stat ls;
        // A container that is a link is never copied.
        if (lstat(src.c_str(), &ls) != 0 || S_ISLNK(ls.st_mode)) {
            int e = S_ISLNK(ls.st_mode) ? ELOOP : errno;
            imsg_print_shared(IMSG_TYPE_ERROR, kMod, "Unable to copy container \"%s\" to \"%s\": %s.\n",
                              -1, src.c_str(), dst.c_str(), std::strerror(e));
            st = tbs_errno2status(e ? e : EIO);
        } else if (fileutl_cp(src.c_str(), dst.c_str(), FILEUTL_CP_MERGE | FILEUTL_WALK_STOP_ON_ERROR | FILEUTL_WALK_DESCEND | FILEUTL_WALK_QUIET) != 0) {
            int e = errno;
            imsg_print_shared(IMSG_TYPE_ERROR, kMod, "Unable to copy container \"%s\" to \"%s\": %s.\n",
                              -1, src.c_str(), dst.c_str(), std::strerror(e));
            st = e ? tbs_errno2status(e) : TBS_ST_ERROR;
        }
    }
    // The old container is deleted last, after the copy was synced and made read-only, so a
    // failure before that still leaves the original in place.
    if (!st) st = pool_fsync_container(vobh, made, pool);
    if (!st) st = pool_reprotect_container(vobh, made, pool);
    if (!st) st = pool_delete_container(vobh, pool, rel.c_str());
    if (st) {
        // Removes the unfinished copy. The result of this call is ignored so that the first
        // failure is the one returned.
        pool_delete_container(vobh, pool, made);
        return st;
    }
    std::string result = made;
    // 11 is the length of "lost+found/", so "lost+found/3e/f/x" comes back as "3e/f/x".
    return copy_out(result.size() > 11 ? result.substr(11) : result, size, buf);
}

namespace {

// What one refresh holds, released on every path.
struct refresh_t {
    vobinfo_t *vobh;
    tbs_dbid_t pool;
    std::string local_tmp, made;
    bool inhibited = false;
    kvfs_handle_t *h = nullptr;
    ~refresh_t() {
        // A non-empty made means the new container has not yet taken its final name, so it is
        // deleted.
        if (!made.empty()) pool_delete_container(vobh, pool, made.c_str());
        if (!local_tmp.empty()) fileutl_rm(local_tmp.c_str(), 16);
        if (h) kvfs_free_handle(&h);
        // Comes last, so the cleanup above still runs while inhibited.
        if (inhibited) pfm_enable();
    }
    tbs_status_t tmpfile() {
        char name[kPname] = "";
        FILE *f = fileutl_tmpfile_ext_binary(ver__tmpdir(), "vobxfer", nullptr, name, sizeof name);
        if (!f) {
            imsg_print_shared(IMSG_TYPE_ERROR, kMod, "Unable to create file \"%s\": %s.\n", -1,
                              "TEMP<vobxfer>", std::strerror(errno));
            return TBS_ST_ERROR;
        }
        // Only the name is needed, as later calls open the file by it. Setting local_tmp hands the
        // file to the destructor; a previous one must be removed first, or its name would be lost.
        std::fclose(f);
        local_tmp = name;
        return 0;
    }
};

// Reads an identity file without following a link.
tbs_status_t read_id(vobinfo_t *vobh, const std::string &path, map_pool_id_t *id) {
    (void)vobh;
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FILE *f = fd < 0 ? nullptr : fdopen(fd, "r");
    if (!f) {
        // errno is saved before close, which may change it.
        int e = errno;
        if (fd >= 0) close(fd);
        imsg_print_shared(IMSG_TYPE_ERROR, kMod, "Unable to open file \"%s\": %s.\n", -1,
                          path.c_str(), std::strerror(e));
        return TBS_ST_ERROR;
    }
    tbs_status_t st = map__read_pool_id(f, path.c_str(), id);
    // Closes the descriptor too, since fdopen gave it to the stream.
    std::fclose(f);
    return st;
}

}  // namespace

// Checks the existing "pool_id" against the pool's oid, then writes a new file and swaps it in,
// even when the old one was correct. On a mismatch, fix 0 stops with an error and fix 1 goes on;
// quiet only suppresses the message.
tbs_status_t pool_refresh_id_info(vobinfo_t *vobh, tbs_dbid_t pool, int fix, int quiet) {
    const char *fn = "pool_refresh_id_info";
    ob__entry_trace(kMod, fn);
    if (tbs_status_t st = pool__in_trans(vobh, fn, __FILE__, __LINE__)) return st;
    int use = 0;
    if (tbs_status_t st = map_use_kvfs(vobh, &use)) return st;
    refresh_t r{vobh, pool, "", ""};
    char dir[kPname];
    // Transfers through the server take the untranslated directory, while direct file access takes
    // the translated one.
    if (tbs_status_t st = pool_get_pname(vobh, pool, use ? 1 : 0, sizeof dir, dir)) return st;
    std::string current = std::string(dir) + "/pool_id";
    bool found = false;
    std::string readable;
    if (use) {
        tbs_fstat_db_t fs{};
        tbs_status_t st = vob_xfer_get_fstat(vobh, current.c_str(), 0, &fs);
        // 1052 alone is taken as no file there: found stays false and a new one is made. Other
        // failures end the refresh.
        if (st && st != 1052) return st;
        if (st == 0) {
            found = true;
            if (tbs_status_t e = r.tmpfile()) return e;
            char local[kPname];
            std::snprintf(local, sizeof local, "%s", r.local_tmp.c_str());
            if (tbs_status_t e = vob_xfer_recvfile(vobh, current.c_str(), sizeof local, local, &r.h))
                return e;
            readable = local;
        }
    } else {
        struct stat ls;
        // lstat looks at the entry itself, so a link counts as found and is then refused when
        // read_id opens it.
        found = lstat(current.c_str(), &ls) == 0;
        readable = current;
    }
    if (found) {
        map_pool_id_t id{};
        if (tbs_status_t st = read_id(vobh, readable, &id)) return st;
        tbs_oid_t oid{};
        if (tbs_status_t st = map_obj_get_oid(vobh, pool, &oid)) return st;
        if (!tbs_oid_eq(&oid, &id.pool_oid)) {
            if (!quiet)
                imsg_print_shared(fix ? IMSG_TYPE_WARNING : IMSG_TYPE_ERROR, kMod,
                                  "Pool identity is incorrect in \"%s\".\n", -1, current.c_str());
            if (!fix) return TBS_ST_ERROR;
        }
        // The local copy has been read; clearing the name makes room for the second temporary file
        // below.
        if (!r.local_tmp.empty()) {
            fileutl_rm(r.local_tmp.c_str(), 16);
            r.local_tmp.clear();
        }
    }
    tbs_fstat_db_t fs{};
    if (tbs_status_t st = owner_fstat(vobh, &fs)) return st;
    char made[kPname];
    // The temporary name begins with "pool_id", so the container walk passes it over.
    if (tbs_status_t st = pool_create_container_db(made, vobh, "pool_id.tmp", pool, 1, &fs, sizeof made))
        return st;
    // From here on, each early return deletes the new container through r.
    r.made = made;
    std::string made_path = std::string(dir) + "/" + made;
    // With transfers in use, the identity is written to a local file and sent; otherwise it is
    // written straight into the new container.
    if (use) {
        if (tbs_status_t st = r.tmpfile()) return st;
        if (tbs_status_t st = map_set_pool_stg_id_info(vobh, pool, r.local_tmp.c_str())) return st;
        if (tbs_status_t st = vob_xfer_sendfile(vobh, r.local_tmp.c_str(), made_path.c_str(), &r.h))
            return st;
    } else if (tbs_status_t st = map_set_pool_stg_id_info(vobh, pool, made_path.c_str())) {
        return st;
    }
    // Contents and rights are settled before the swap, so the file is complete when it becomes
    // "pool_id".
    if (tbs_status_t st = pool_fsync_container(vobh, made, pool)) return st;
    if (tbs_status_t st = pool_reprotect_container(vobh, made, pool)) return st;
    // Between the two renames no file is called "pool_id"; the inhibition covers that gap and
    // lasts until r is destroyed.
    pfm_inhibit();
    r.inhibited = true;
    std::string old;
    if (found) {
        char unique[kPname];
        // The process id sets the name apart: process 4242 moves the old file to "pool_id.4242".
        if (use) std::snprintf(unique, sizeof unique, "pool_id.%ld", static_cast<long>(getpid()));
        else if (fileutl_make_unique_pn(current.c_str(), nullptr, 1, sizeof unique, unique) != 0)
            return unexpected(__LINE__);
        // The rename takes a pool-relative name, so a directory part is cut off.
        const char *leaf = std::strrchr(unique, '/');
        old = leaf ? leaf + 1 : unique;
        if (tbs_status_t st = pool_rename_container(vobh, "pool_id", old.c_str(), pool)) return st;
    }
    if (tbs_status_t st = pool_rename_container(vobh, made, "pool_id", pool)) {
        // Puts the old file back under its name; the status returned is still that of the failed
        // rename.
        if (!old.empty() && pool_rename_container(vobh, old.c_str(), "pool_id", pool) != 0)
            imsg_print_shared(IMSG_TYPE_WARNING, kMod,
                              "Unable to restore the original pool id info file.\n", -1);
        return st;
    }
    // The container is now "pool_id" itself, so the destructor must no longer delete it under its
    // former name.
    r.made.clear();
    // The new file is already in place, so a failure to remove the old one does not fail the
    // refresh.
    if (!old.empty()) pool_delete_container(vobh, pool, old.c_str());
    return 0;
}
