/*
 * Answers questions about a storage pool from the database, lists the container files in its
 * directory, works out container names and passes container changes to the storage-pool server.
 * Database readers take a vobh and a pool id, and those that open a transaction do so through
 * ob_read_tx and end it before reporting success. Names move between three forms: pool-relative
 * for callers, storage-relative for the server and translated for local file access;
 * pool_get_pname supplies the directory part of the last two. Server requests check and join the
 * caller's name first, then fetch the server handle, then make the call. The container walk keeps
 * its state in a pool_cursor_t that the caller holds between calls and that pool_cursor_free
 * releases.
 */
#include "lib/vob/pools/pool.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "include/tbs_uuid.h"
#include "lib/db/api/db4.h"
#include "lib/ks/credutl.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/imsg.h"
#include "lib/ks/sysutl.h"
#include "lib/vob/access/acc_vob.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_servers.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/handle/map_stg.h"
#include "lib/vob/model/ob_stg.h"
#include "lib/vob/model/obj_attrs.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/handle/vobinfo.h"
#include "lib/vob/clients/vobsvr_clnt.h"

namespace {

constexpr const char *kMod = "vob/pool";
// Size of the local pathname buffers, terminator included, so the longest pathname handled is 1023
// bytes.
constexpr size_t kPname = 1024;
// The one object kind that the debug checks and the batch cursors accept; pool_lookup resolves
// names with the same 12.
constexpr vob_mtype_t kPoolKind[] = {12};
// The first three index the table from _tbs_cmsg_tbs_msg_table_adr, kInTransText the one from
// _pool_vob_msg_table_adr, so they cannot be swapped between tables.
constexpr int kTbsTooSmall = 45, kTbsBadArgs = 38, kTbsOpFailed = 46, kInTransText = 13;
// Needs a variable named vobh in scope. r carries a database status and st a tbs status, and the
// call sites set the one that does not apply to 0. dbh is the address of the transaction's handle,
// or null where no transaction was opened.
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

// Returns 0 at once unless verbosity is at least 1 and tracing is on for this module, so in an
// ordinary run a zero or wrong-kind pool passes through and callers cannot count on being stopped
// here. line is the caller's, so the message points at the place of the call.
tbs_status_t debug_checks(vobinfo_t *vobh, const char *fn, tbs_dbid_t pool, int line) {
    if (imsg_get_desired_verbosity() < 1 || !imsg_should_trace(kMod, 1)) return 0;
    if (!pool) {
        tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), kTbsBadArgs, __FILE__, line, nullptr, fn);
        return TBS_ST_ERROR;
    }
    return ob__debug_kind_check(vobh, kMod, fn, pool, kPoolKind, 1, __FILE__, line);
}

// The comparisons are strict to leave room for the terminator: 1023 bytes fit a 1024-byte buffer
// and 1024 bytes fit none, however large size is. A size of 0 fits nothing, not even the empty
// string.
bool fits(const std::string &s, size_t size) { return s.size() < size && s.size() < kPname; }

// Writes nothing when the string does not fit, so a buffer the caller emptied beforehand stays
// empty.
tbs_status_t copy_out(const std::string &s, size_t size, char *buf, int line) {
    if (!fits(s, size)) return pool__too_small(__FILE__, line);
    std::memcpy(buf, s.c_str(), s.size() + 1);
    return 0;
}

// A caller's pool-relative name with "\" turned into "/"; false when it is
// not a safe relative name.
bool clean_name(const char *name, std::string *out) {
    // Must come before the assignment, since a std::string cannot be assigned from a null pointer.
    if (!name) return false;
    *out = name;
    // Separators are turned before the check, so that "a\..\b" is judged as "a/../b" and not as
    // one odd component.
    for (char &c : *out)
        if (c == '\\') c = '/';
    return vobsvr_pname_is_safe(out->c_str());
}

// The part of a storage-relative pathname after the pool's pathname and
// one separator (the whole when it does not start with it).
std::string after_pool(const std::string &pool, const char *full) {
    // The character after the prefix must be a separator, or a sibling pool would match. With pool
    // "s/p", the name "s/p/3e/f/x" gives "3e/f/x", while "s/p2/x" comes back whole. Reading
    // full[n] stays within the string because the first n characters have just matched.
    size_t n = pool.size();
    if (std::strncmp(full, pool.c_str(), n) == 0 && (full[n] == '/' || full[n] == '\\'))
        return full + n + 1;
    return full;
}

// The storage-relative pathname of a caller's pool-relative name.
tbs_status_t stg_pname(vobinfo_t *vobh, tbs_dbid_t pool, const char *name, std::string *out) {
    std::string rel;
    if (!clean_name(name, &rel)) {
        tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), kTbsBadArgs, __FILE__, __LINE__,
                          nullptr, "pool_storage_pname");
        return TBS_ST_INVALID_ARGUMENT;
    }
    // Asks for the untranslated form (1), because the server takes names relative to the storage
    // directory.
    char dir[kPname];
    if (tbs_status_t st = pool_get_pname(vobh, pool, 1, sizeof dir, dir)) return st;
    *out = std::string(dir) + "/" + rel;
    // Each part may fit by itself while the joined name does not, so the length is tested again
    // after joining.
    if (out->size() >= kPname) return pool__too_small(__FILE__, __LINE__);
    return 0;
}

// call is the name of the server or library function that failed and st the reason; both go into
// the message text.
void op_failed(int warning, const char *call, tbs_status_t st) {
    pool__tbs_msg(warning, kTbsOpFailed, call, tbs_strerror(st));
}

}  // namespace

// ---- shared helpers ----

tbs_status_t pool__too_small(const char *file, int line) {
    // file and line belong to the caller, so the log shows which buffer was short. The result is
    // the same status each time, which lets callers return this call directly.
    tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), kTbsTooSmall, file, line, nullptr);
    return 1084;
}

// A result of 0 means no transaction is open and the caller may go on. The message is logged under
// "vob", not under this module's own trace name.
tbs_status_t pool__in_trans(vobinfo_t *vobh, const char *fn, const char *file, int line) {
    if (!map_db_trans_in_progress(vobh)) return 0;
    tbs_log_int_error("vob", _pool_vob_msg_table_adr(), kInTransText, file, line, nullptr, fn);
    return TBS_ST_ERROR;
}

// The arguments after index must agree in number and type with the format of the chosen text, as
// the compiler cannot check them. index is a plain int because va_start needs a last parameter
// that default promotion leaves unchanged.
void pool__error(int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(IMSG_TYPE_ERROR, kMod, _pool_vob_msg_table_adr(), index, ap);
    va_end(ap);
}

void pool__warning(int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(IMSG_TYPE_WARNING, kMod, _pool_vob_msg_table_adr(), index, ap);
    va_end(ap);
}

// index counts in the basic-types table here, not in the pool_msg one; a POOL_MSG_ value would
// select an unrelated text.
void pool__tbs_msg(int warning, int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(warning ? IMSG_TYPE_WARNING : IMSG_TYPE_ERROR, kMod,
                       _tbs_cmsg_tbs_msg_table_adr(), index, ap);
    va_end(ap);
}

// ---- queries ----

tbs_status_t pool_get_poolkind(vobinfo_t *vobh, tbs_dbid_t pool, int *kind) {
    const char *fn = "pool_get_poolkind";
    ob__entry_trace(kMod, fn);
    *kind = 0;
    // No transaction is opened in this function, hence the null handle in both failure reports.
    if (tbs_status_t st = debug_checks(vobh, fn, pool, __LINE__)) return FAIL(nullptr, fn, 0, st);
    if (tbs_status_t st = map_pool_get_poolkind(vobh, pool, kind)) return FAIL(nullptr, fn, 0, st);
    return 0;
}

tbs_status_t pool_get_info(vobinfo_t *vobh, tbs_dbid_t pool, stg_area_t *area,
                           vob_pool_info_t *info) {
    const char *fn = "pool_get_info";
    ob__entry_trace(kMod, fn);
    *info = vob_pool_info_t{};
    if (tbs_status_t st = debug_checks(vobh, fn, pool, __LINE__)) return FAIL(nullptr, fn, 0, st);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    db_handle_t *h = tx.dbh;
    vob_pool_info_t got{};
    db_status_t r = vob_call("db_pool_get_info", [&] { return db_pool_get_info(h, pool, &got); });
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    // For an area other than the heap, the name is copied into the area and the database's text is
    // released here. Such a result lives as long as its area and must not go to pool_free_info,
    // which is meant for the heap form.
    if (area != STG_AREA_HEAP) {
        char *copy = got.name ? stg_area_strdup(area, got.name) : nullptr;
        // The copy is taken first because this call releases the text that got.name points to; the
        // pointer is then replaced by the copy.
        db_pool_free_info(h, &got);
        got.name = copy;
    }
    // *info has not been filled yet, so heap text would be lost if it were not released here. A
    // copy in the caller's area goes when the area does.
    if (tbs_status_t st = tx.end()) {
        if (area == STG_AREA_HEAP) db_pool_free_info(h, &got);
        return FAIL(&tx.dbh, fn, 0, st);
    }
    *info = got;
    return 0;
}

// Takes its database handle straight from the map layer, without starting a read transaction.
tbs_status_t pool_free_info(vobinfo_t *vobh, vob_pool_info_t *info) {
    db_handle_t *h = nullptr;
    if (tbs_status_t st = map_get_dbh(vobh, 0, 0, &h)) return st;
    if (db_status_t r = db_pool_free_info(h, info)) return map_db_report_error(vobh, r);
    return 0;
}

// Looks up the pool's name and kind in the database and lets the map layer build the pathname from
// them. The result is built in a local buffer first, so it is limited to 1023 bytes even when size
// is larger.
tbs_status_t pool_get_pname(vobinfo_t *vobh, tbs_dbid_t pool, int untranslated, size_t size,
                            char *buf) {
    const char *fn = "pool_get_pname";
    if (size) buf[0] = '\0';
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, int, size_t, char *);
    return vob_call_double<sig>(
        fn,
        [&]() -> tbs_status_t {
            ob__entry_trace(kMod, fn);
            if (tbs_status_t st = debug_checks(vobh, fn, pool, __LINE__)) return FAIL(nullptr, fn, 0, st);
            ob_read_tx tx(vobh);
            if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
            char name[256];
            int kind = 0;
            char out[kPname];
            // Each later step runs only while st is 0, so the first failure is the one reported.
            tbs_status_t st = map_obj_get_name(vobh, pool, sizeof name, name);
            if (!st) st = map_pool_get_poolkind(vobh, pool, &kind);
            if (!st) st = map_get_pool_pname(vobh, kind, name, untranslated, sizeof out, out);
            // A short buffer in one of the three lookups is logged here; the status stays 1084.
            if (st == 1084) st = pool__too_small(__FILE__, __LINE__);
            if (st) return FAIL(&tx.dbh, fn, 0, st);
            // Equal lengths are refused too, since the terminator needs a byte of its own.
            if (std::strlen(out) >= size) return FAIL(&tx.dbh, fn, 0, pool__too_small(__FILE__, __LINE__));
            std::memcpy(buf, out, std::strlen(out) + 1);
            // buf is already filled at this point, so callers must go by the status and not by
            // whether buf is empty.
            if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
            return 0;
        },
        vobh, pool, untranslated, size, buf);
}

tbs_status_t pool_lookup(vobinfo_t *vobh, const char *name, int check_obsolete, tbs_dbid_t *pool) {
    const char *fn = "pool_lookup";
    ob__entry_trace(kMod, fn);
    *pool = 0;
    if (!name) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_status_t st = map_obj_resolve_name(vobh, 12, name, pool);
    // An unknown name is an ordinary answer: the transaction is ended normally and the status
    // returned without a failure report.
    if (st == TBS_ST_NOT_FOUND) {
        *pool = 0;
        if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
        return TBS_ST_NOT_FOUND;
    }
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    // Without check_obsolete, an obsolete pool is returned like any other. With it, the caller
    // gets an error message and a zero *pool.
    if (check_obsolete) {
        int obsolete = 0;
        if ((st = obj_get_obsolete(vobh, *pool, &obsolete))) {
            *pool = 0;
            return FAIL(&tx.dbh, fn, 0, st);
        }
        if (obsolete) {
            pool__error(POOL_MSG_OBSOLETE, name);
            *pool = 0;
            return FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
        }
    }
    if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

// The shared batch helper looks after the cursor and the kind check; the inner function only
// fetches. It writes up to max ids straight into elems, which must have room for them, and moves
// the database's own position in it.
tbs_status_t pool_next_elems(vobinfo_t *vobh, tbs_dbid_t pool, ob_cursor_t **cursor, int max,
                             tbs_dbid_t *elems, int *n) {
    return ob__next_batch_checked(vobh, kMod, "pool_next_elems", __FILE__, __LINE__, pool,
                                  kPoolKind, 1, cursor, n,
                                  [&](db_handle_t *h, int32_t *it, int32_t *got) {
                                      return vob_call("db_pool_next_elems", [&] {
                                          return db_pool_next_elems(h, pool, it, max, elems, got);
                                      });
                                  });
}

tbs_status_t pool_next_dos(vobinfo_t *vobh, tbs_dbid_t pool, ob_cursor_t **cursor, int max,
                           tbs_dbid_t *dos, int *n) {
    return ob__next_batch_checked(vobh, kMod, "pool_next_dos", __FILE__, __LINE__, pool, kPoolKind,
                                  1, cursor, n, [&](db_handle_t *h, int32_t *it, int32_t *got) {
                                      return vob_call("db_pool_next_dos", [&] {
                                          return db_pool_next_dos(h, pool, it, max, dos, got);
                                      });
                                  });
}

// Searches for elements first and for derived objects only when none were found. One entry settles
// the question, so both searches ask for batches of 1.
tbs_status_t pool_check_used(vobinfo_t *vobh, tbs_dbid_t pool, int quiet, int *used) {
    const char *fn = "pool_check_used";
    ob__entry_trace(kMod, fn);
    *used = 0;
    if (tbs_status_t st = debug_checks(vobh, fn, pool, __LINE__)) return FAIL(nullptr, fn, 0, st);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    int msg = POOL_MSG_ELEMS_USE;
    tbs_status_t st = ob__any_entry(vobh, used, [&](ob_cursor_t **c, tbs_dbid_t *e, int *n) {
        return pool_next_elems(vobh, pool, c, 1, e, n);
    });
    int kind = 0;
    if (!st && !*used) st = map_pool_get_poolkind(vobh, pool, &kind);
    // Kind 2 is the only one searched for derived objects. If such a pool has no elements but one
    // derived object, msg becomes POOL_MSG_DOS_USE and *used ends up nonzero.
    if (!st && !*used && kind == 2) {
        msg = POOL_MSG_DOS_USE;
        st = ob__any_entry(vobh, used, [&](ob_cursor_t **c, tbs_dbid_t *e, int *n) {
            return pool_next_dos(vobh, pool, c, 1, e, n);
        });
    }
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    // With quiet set, a used pool is a success and the answer is in *used. Without it, the message
    // is printed and an error returned, with *used still set.
    if (*used && !quiet) {
        char name[256] = "";
        if ((st = map_obj_get_name(vobh, pool, sizeof name, name))) return FAIL(&tx.dbh, fn, 0, st);
        pool__error(msg, name);
        return FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
    }
    if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

// ---- the container walk ----

namespace {

// The scan's failure: its errno as a status with the message, or 1001.
tbs_status_t scan_failure(const char *root, const char *call, int err) {
    tbs_status_t st = tbs_errno2status(err);
    // Both tests are needed: err may be 0 when the scan gave no reason, and an errno that maps to
    // status 0 would otherwise be returned as success.
    if (err != 0 && st != 0) {
        pool__error(POOL_MSG_SCAN, root, tbs_strerror(st));
        return st;
    }
    op_failed(0, call, TBS_ST_ERROR);
    return TBS_ST_ERROR;
}

// The lengths 10 and 7 cover just the prefixes, so names that go on also match. That hides
// containers under "lost+found/", where pool_laf_adopt_container puts them, and the "pool_id.tmp"
// files of pool_refresh_id_info.
bool skipped(const char *rel) {
    return std::strncmp(rel, "lost+found", 10) == 0 || std::strncmp(rel, "pool_id", 7) == 0;
}

}  // namespace

// A null *cursor starts the walk, and later calls continue it. With 25 containers and max 10, the
// calls give 10, 10 and 5; the fourth gives 0 and clears the cursor. With 20, the third call finds
// nothing left and clears it at once.
tbs_status_t pool_next_containers(vobinfo_t *vobh, tbs_dbid_t pool, pool_cursor_t **cursor,
                                  int max, vob_pool_container_t *entries, int *n) {
    const char *fn = "pool_next_containers";
    ob__entry_trace(kMod, fn);
    if (tbs_status_t st = pool__in_trans(vobh, fn, __FILE__, __LINE__)) return st;
    *n = 0;
    if (!*cursor) {
        char root[kPname];
        if (tbs_status_t st = pool_get_pname(vobh, pool, 0, sizeof root, root)) return st;
        stg_area_t *area = stg_create_area(1024);
        if (!area) return 1062;
        // The cursor and its root string share one area, so deleting the area releases both.
        // root_len counts the separator after the root: "/p/sdft" has 7 characters and root_len 8,
        // so "/p/sdft/1f/x" yields "1f/x".
        auto *c = static_cast<pool_cursor_t *>(stg_alloc(area, sizeof(pool_cursor_t)));
        *c = pool_cursor_t{area, stg_area_strdup(area, root), std::strlen(root) + 1, 0, nullptr};
        int err = 0;
        if (fileutl_scan_tree_begin(c->root, 0, &c->scan, &err) != 0) {
            tbs_status_t st = scan_failure(c->root, "fileutl_scan_tree_begin", err);
            // *cursor is still null here, so after a failed start the caller has nothing to free.
            stg_delete_area(&area);
            return st;
        }
        *cursor = c;
    }
    pool_cursor_t *c = *cursor;
    // The previous call returned the last entries and left the cursor standing; this one reports 0
    // entries and clears it.
    if (c->finished) return pool_cursor_free(vobh, cursor);
    int count = 0;
    char path[kPname];
    while (count < max && c->scan) {
        fileutl_stat_t st{};
        int err = 0;
        if (fileutl_scan_tree_next(&c->scan, path, sizeof path, &st, &err) != 0) {
            // The message is made before the cursor is freed, because c->root lies in the cursor's
            // area. The names gathered in this call are freed as well, and *n stays 0, so a failed
            // call hands over nothing.
            tbs_status_t s = scan_failure(c->root, "fileutl_scan_tree_next", err);
            pool_cursor_free(vobh, cursor);
            for (int i = 0; i < count; ++i) stg_free(entries[i].pname);
            return s;
        }
        // The scan clears its own handle at the end of the tree; no entry was read in that round.
        if (!c->scan) {
            c->finished = 1;
            break;
        }
        // 0xF000 keeps the file type bits and 0x4000 marks a directory: mode 040755 is 0x41ED,
        // which gives 0x4000.
        if ((st.st_mode & 0xF000) == 0x4000 && st.st_nlink != 0) continue;
        // A path shorter than root_len, such as the root itself, has no pool-relative part, and
        // adding root_len would point past its end.
        if (std::strlen(path) < c->root_len) continue;
        const char *rel = path + c->root_len;
        if (skipped(rel)) continue;
        // Taken from the heap and not from the cursor's area, so the names outlive the cursor.
        entries[count].pname = stg_strdup(rel);
        entries[count].size = static_cast<int64_t>(st.st_size);
        entries[count].mtime = static_cast<int64_t>(st.st_mtime);
        ++count;
    }
    *n = count;
    // The end with nothing left: the cell is cleared at once.
    if (c->finished && count == 0) return pool_cursor_free(vobh, cursor);
    return 0;
}

// Ends a walk at any stage. A null cursor is accepted, so a second call does no harm.
tbs_status_t pool_cursor_free(vobinfo_t *vobh, pool_cursor_t **cursor) {
    const char *fn = "pool_cursor_free";
    if (tbs_status_t st = pool__in_trans(vobh, fn, __FILE__, __LINE__)) return st;
    pool_cursor_t *c = *cursor;
    if (!c) return 0;
    *cursor = nullptr;
    // The scan has to end before the area goes, because c itself lies in that area.
    fileutl_scan_tree_end(c->scan);
    // The area's address is copied out first: passing &c->area would leave the pointer inside the
    // memory being released.
    stg_area_t *area = c->area;
    stg_delete_area(&area);
    return 0;
}

// ---- container names ----

tbs_status_t pool_gen_cont_leaf(const char *prefix, const tbs_oid_t *oid, const char *suffix,
                                size_t size, char *buf) {
    char dense[40];
    tbs_oid_to_dstr(oid, dense);
    // A null prefix or suffix counts as empty.
    std::string leaf = std::string(prefix ? prefix : "") + dense + (suffix ? suffix : "");
    // Leaves over 255 bytes are refused whatever size is, which matches the 256-byte leaf buffers
    // used with these names.
    if (leaf.size() >= 256) return pool__too_small(__FILE__, __LINE__);
    return copy_out(leaf, size, buf, __LINE__);
}

// Derives the place from the oid alone: for a hash of 1000 the levels are 1000 % 67 = 62 and 15 %
// 67 = 15, giving "3e/f/" and the leaf. Without make_dirs neither the database nor the disk is
// touched.
tbs_status_t pool_gen_pname_in_pool(vobinfo_t *vobh, tbs_dbid_t pool, const tbs_oid_t *oid,
                                    const char *leaf, int make_dirs, size_t size, char *buf) {
    ob__entry_trace(kMod, "pool_gen_pname_in_pool");
    if (size) buf[0] = '\0';
    std::string abs, shown;
    // Two spellings of the pool directory are kept in step: abs is the storage directory plus the
    // untranslated name, shown is the translated name. ob_stg_mkdir takes both.
    if (make_dirs) {
        const char *stg = nullptr;
        char rel[kPname], tr[kPname];
        if (tbs_status_t st = map_get_stg_pname(vobh, &stg)) return st;
        if (tbs_status_t st = pool_get_pname(vobh, pool, 1, sizeof rel, rel)) return st;
        if (tbs_status_t st = pool_get_pname(vobh, pool, 0, sizeof tr, tr)) return st;
        abs = std::string(stg) + "/" + rel;
        shown = tr;
    }
    uint32_t h = tbs_oid_to_hash32(oid);
    std::string out;
    // Each level lies between 0 and 66, so the names run from "0" to "42", without padding.
    for (uint32_t level : {h % 67, (h >> 6) % 67}) {
        char num[16];
        std::snprintf(num, sizeof num, "%x", level);
        out += std::string(out.empty() ? "" : "/") + num;
        // The first level is made before the second, which lies inside it.
        if (make_dirs) {
            abs += std::string("/") + num;
            shown += std::string("/") + num;
            if (abs.size() >= kPname) return pool__too_small(__FILE__, __LINE__);
            if (tbs_status_t st = ob_stg_mkdir(vobh, shown.c_str(), abs.c_str(), 1)) return st;
        }
    }
    out += "/";
    // A null leaf leaves a name that ends in "/".
    out += leaf ? leaf : "";
    return copy_out(out, size, buf, __LINE__);
}

// The same oid gives both the leaf and the hashed directories. A suffix "c" adds ".c", while a
// null or empty one adds no dot. Directories are not made, so a caller about to create the
// container must see to them.
tbs_status_t pool_gen_cltxt_container_pname(vobinfo_t *vobh, tbs_dbid_t pool,
                                            const tbs_oid_t *oid, const char *suffix,
                                            size_t size, char *buf) {
    if (size) buf[0] = '\0';
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, const tbs_oid_t *, const char *, size_t,
                             char *);
    return vob_call_double<sig>(
        "pool_gen_cltxt_container_pname",
        [&]() -> tbs_status_t {
            std::string ext = suffix && *suffix ? std::string(".") + suffix : "";
            char leaf[256];
            if (tbs_status_t st = pool_gen_cont_leaf(nullptr, oid, ext.c_str(), sizeof leaf, leaf))
                return st;
            return pool_gen_pname_in_pool(vobh, pool, oid, leaf, 0, size, buf);
        },
        vobh, pool, oid, suffix, size, buf);
}

tbs_status_t pool_get_related_source_container_dir(vobinfo_t *vobh, tbs_dbid_t pool,
                                                   const tbs_oid_t *oid, size_t size, char *buf) {
    char p[kPname];
    // "junk" only fills the place of a leaf and is cut off again: "3e/f/junk" becomes "3e/f".
    if (tbs_status_t st = pool_gen_pname_in_pool(vobh, pool, oid, "junk", 0, sizeof p, p)) return st;
    char *cut = std::strrchr(p, '/');
    std::string dir = cut ? std::string(p, cut) : ".";
    return copy_out(dir, size, buf, __LINE__);
}

tbs_status_t pool_storage_pname(vobinfo_t *vobh, tbs_dbid_t pool, const char *name, size_t size,
                                char *buf) {
    std::string s;
    if (tbs_status_t st = stg_pname(vobh, pool, name, &s)) return st;
    return copy_out(s, size, buf, __LINE__);
}

// ---- containers through the storage-pool server ----

tbs_status_t pool_create_container(vobinfo_t *vobh, const char *name, tbs_dbid_t pool,
                                   int unique, const tbs_fstat_full_t *fstat, size_t size,
                                   char *buf) {
    ob__entry_trace(kMod, "pool_create_container");
    if (size) buf[0] = '\0';
    if (tbs_status_t st = acc_check_modpool_data(vobh, pool)) return st;
    std::string full;
    if (tbs_status_t st = stg_pname(vobh, pool, name, &full)) return st;
    char dir[kPname];
    // The pool's own pathname is kept to strip it from the server's answer, so that buf gets the
    // pool-relative form the other container calls accept.
    if (tbs_status_t st = pool_get_pname(vobh, pool, 1, sizeof dir, dir)) return st;
    credutl_sid_credentials_t creds{};
    credutl_init_sid_credentials(&fstat->owner, &fstat->group, 0, nullptr, &creds);
    // Writable by the owner and the container's group only.
    uint32_t mode = fstat->mode | 0620;
    vobsvr_handle_t *h = nullptr;
    tbs_status_t st = map_get_vobsvrh(vobh, &h);
    char made[kPname] = "";
    // mode already includes 0620, so a record of 0444 is requested as 0664 to let the contents be
    // written. pool_reprotect_container asks for the write bits to be removed later.
    if (!st) st = vobsvr_create_container(h, full.c_str(), unique, &creds, fstat->type, mode,
                                          sizeof made, made);
    if (st == 0) return copy_out(after_pool(dir, made), size, buf, __LINE__);
    credutl_sid_credentials_t *owner = nullptr;
    // 1051 gets the more telling group message only when the VOB owner is known and lacks the
    // requested group. Otherwise the general message is used; the returned status is the same
    // either way.
    if (st == 1051 && map_get_vob_owner(vobh, &owner) == 0 && owner &&
        !credutl_has_group_sid(&fstat->group, owner)) {
        int found = 0;
        pool__error(POOL_MSG_GROUP, map_get_any_vob_name(vobh),
                    sysutl_gsid_to_group(&fstat->group, 3, &found));
    } else {
        op_failed(0, "vobsvr_create_container", st);
    }
    return st;
}

// buf comes first in this signature, unlike in pool_create_container. The record is converted to
// the full form for the request and is written back only after the container was made.
tbs_status_t pool_create_container_db(char *buf, vobinfo_t *vobh, const char *name,
                                      tbs_dbid_t pool, int unique, tbs_fstat_db_t *fstat,
                                      size_t size) {
    tbs_fstat_full_t full{};
    if (tbs_status_t st = tbs_fstat_cvt_to_full(fstat, &full)) return st;
    if (tbs_status_t st = pool_create_container(vobh, name, pool, unique, &full, size, buf))
        return st;
    return tbs_fstat_cvt_from_full(&full, fstat);
}

namespace {

// The storage-relative pathname, the permission check when asked, the
// server handle, then call(h, pathname).
// *asked: the server was asked (its failure is the caller's to report).
template <class Call>
tbs_status_t simple_op(vobinfo_t *vobh, const char *fn, tbs_dbid_t pool, const char *name,
                       bool check, std::string *full, bool *asked, Call call) {
    ob__entry_trace(kMod, fn);
    *asked = false;
    // The requests that reprotect, replace or delete pass true; syncing and the deferred-deletion
    // query pass false.
    if (check)
        if (tbs_status_t st = acc_check_modpool_data(vobh, pool)) return st;
    if (tbs_status_t st = stg_pname(vobh, pool, name, full)) return st;
    vobsvr_handle_t *h = nullptr;
    // Up to here *asked is false, so a refused name or a missing handle comes back without the
    // caller's message about a server call that was never made.
    if (tbs_status_t st = map_get_vobsvrh(vobh, &h)) return st;
    *asked = true;
    return call(h, full->c_str());
}

}  // namespace

tbs_status_t pool_fsync_container(vobinfo_t *vobh, const char *name, tbs_dbid_t pool) {
    std::string full;
    bool asked = false;
    tbs_status_t st = simple_op(vobh, "pool_fsync_container", pool, name, false, &full, &asked,
                                [](vobsvr_handle_t *h, const char *p) { return vobsvr_fsync_container(h, p); });
    if (st && asked) op_failed(0, "vobsvr_fsync_container", st);
    return st;
}

// 0222 is the write bit of owner, group and others, so a container of mode 0664 should end up
// 0444.
tbs_status_t pool_reprotect_container(vobinfo_t *vobh, const char *name, tbs_dbid_t pool) {
    std::string full;
    bool asked = false;
    tbs_status_t st = simple_op(vobh, "pool_reprotect_container", pool, name, true, &full, &asked,
                                [](vobsvr_handle_t *h, const char *p) {
                                    return vobsvr_remove_container_rights(h, p, 0222);
                                });
    if (st && asked) op_failed(0, "vobsvr_remove_container_rights", st);
    return st;
}

tbs_status_t pool_replace_container(vobinfo_t *vobh, tbs_dbid_t pool, const char *name,
                                    const char *replacement) {
    // A missing name on either side means there is nothing to replace and counts as success.
    if (!name || !*name || !replacement || !*replacement) return 0;
    std::string full, other;
    // The replacement's name is checked first, so a bad one stops the request before the
    // permission check and before the server is asked.
    tbs_status_t st = stg_pname(vobh, pool, replacement, &other);
    if (st) return st;
    bool asked = false;
    st = simple_op(vobh, "pool_replace_container", pool, name, true, &full, &asked,
                   [&](vobsvr_handle_t *h, const char *p) {
                       return vobsvr_replace_container(h, p, other.c_str());
                   });
    if (st && asked) pool__warning(POOL_MSG_REPLACE, full.c_str(), other.c_str(), tbs_strerror(st));
    return st;
}

// A null or empty name counts as nothing to delete. A failure at the server is only a warning, but
// its status still reaches the caller.
tbs_status_t pool_delete_container(vobinfo_t *vobh, tbs_dbid_t pool, const char *name) {
    if (!name || !*name) return 0;
    std::string full;
    bool asked = false;
    tbs_status_t st = simple_op(vobh, "pool_delete_container", pool, name, true, &full, &asked,
                                [](vobsvr_handle_t *h, const char *p) { return vobsvr_remove_container(h, p); });
    if (st && asked) pool__warning(POOL_MSG_REMOVE, full.c_str(), tbs_strerror(st));
    return st;
}

tbs_status_t pool_is_deferred_deletion_container(vobinfo_t *vobh, tbs_dbid_t pool,
                                                 const char *name, int *deferred) {
    *deferred = 0;
    std::string full;
    bool asked = false;
    tbs_status_t st = simple_op(vobh, "pool_is_deferred_deletion_container", pool, name, false,
                                &full, &asked, [&](vobsvr_handle_t *h, const char *p) {
                                    return vobsvr_preserving_container(h, p, deferred);
                                });
    // The server call was given deferred directly, so the answer is reset in case it was written
    // before the failure.
    if (st) *deferred = 0;
    if (st && asked) pool__error(POOL_MSG_PRESERVING, full.c_str(), tbs_strerror(st));
    return st;
}
