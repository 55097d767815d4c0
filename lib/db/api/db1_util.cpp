/*
 * Calls that take a handle describe themselves in a constant db_call_t and run core functions
 * inside the call frame, in the S54 or S80 build where the work depends on the handle's schema.
 * The two schema queries have no handle, so no_handle_call sets up a frame and cleanup record for
 * them and turns a raise into a result. The statistics switches use neither handle nor frame: they
 * share g_switch, which caches the file paths and remembers which options were added. Enable and
 * disable both stream db.conf through rewrite and differ in the callbacks they pass, and disable
 * does nothing until an enable has succeeded.
 */
#include "lib/db/api/db1_util.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "include/ks_errno.h"
#include "lib/db/core/db__bra.h"
#include "lib/db/core/db__ckout.h"
#include "lib/db/core/db__ctrl.h"
#include "lib/db/dump/db__dl.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__misc_common.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__seq.h"
#include "lib/db/core/db__stats.h"
#include "lib/db/core/db__ver.h"
#include "lib/db/api/db_conf.h"
#include "lib/db/api/db_frame.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/imsg.h"
#include "lib/ks/pfm.h"
#include "lib/tbs/tbs_product.h"
#include "nt/lib/unix_nt.h"

namespace {

constexpr char kSrc[] = "lib/db/db1";

constexpr db_call_t R(const char *name) { return {name, DB_CALL_READ, 1, kSrc}; }
constexpr db_call_t U(const char *name) { return {name, DB_CALL_UPDATE, 1, kSrc}; }
constexpr db_call_t N(const char *name) { return {name, DB_CALL_NONE, 1, kSrc}; }

constexpr db_call_t kSetWkObj = U("db_set_wk_obj");
constexpr db_call_t kGetWkObj = R("db_get_wk_obj");
constexpr db_call_t kNextWkObj = R("db_dl_utl_next_wk_obj");
constexpr db_call_t kGetGenNum = R("db_get_db_gen_num");
constexpr db_call_t kSetGenNum = U("db_dl_utl_set_db_gen_num");
constexpr db_call_t kGetSeqState = R("db_dl_utl_get_seq_state");
constexpr db_call_t kSetSeqState = U("db_dl_utl_set_seq_state");
constexpr db_call_t kGetVerCtime = R("db_dl_utl_get_ver_ctime");
constexpr db_call_t kSetVerCtime = U("db_dl_utl_set_ver_ctime");
constexpr db_call_t kSetNextVerNum = U("db_dl_utl_set_next_ver_num");
constexpr db_call_t kResetNextGenNum = U("db_vtr_utl_reset_next_gen_num");
constexpr db_call_t kCkoutCreate = U("db_dl_utl_ckout_create");
constexpr db_call_t kSetForceWrite = N("db_dl_utl_set_force_write");
// The third field is 0 here, where the R, U and N helpers for the handle calls put 1.
constexpr db_call_t kGetSchemaVersion = {"db_get_schema_version", DB_CALL_NONE, 0, kSrc};
constexpr db_call_t kGetSchemaVersions = {"db_get_schema_versions", DB_CALL_NONE, 0, kSrc};

// The sequence counters the dump carries, in the order they are reported.
constexpr int32_t kDumpedSeqs[] = {DB_SEQ_OPLOG_ID, DB_SEQ_DUMP};

// Reads the number of the branch's latest version and stores the next one through the forced
// setter. With a latest version numbered 7 the branch gets 8, even if its counter already stood at
// 12. num starts as DB_VER_NO_NUM, so a lookup that leaves it alone makes the stored number that
// constant plus 1.
template <class S>
void reset_next_gen_num(db_handle_t *h, tbs_dbid_t branch) {
    int32_t unchanged = 0, num = DB_VER_NO_NUM;
    db__ver_get_latest_bra_ver_modified<S>(h, branch, nullptr, &unchanged, &num);
    db__bra_set_next_gen_num_force<S>(h, branch, uint32_t(num + 1), 1);
}

// Schemas 53 and 54 share the S54 build and any other value takes S80. The macro evaluates h more
// than once, so pass it a plain variable.
#define DB1U_BY_SCHEMA(h, fn, ...) \
    (((h)->schema == 54 || (h)->schema == 53) ? fn<S54>(h, __VA_ARGS__) : fn<S80>(h, __VA_ARGS__))

// A call without a handle: the name, the error state and the cleanup
// record; a raise gives its call result.
template <class W>
db_status_t no_handle_call(const db_call_t &c, W &&body) {
    db__frame_t f;
    db__frame_begin(&f, c, nullptr);
    pfm_cleanup_rec_t rec;
    pfm_guard guard(&rec);
    db_status_t r;
    try {
        r = body();
        // Reached only when body returned normally. After a raise the guard is still armed, and
        // the handler needs it to turn the exception into a status.
        guard.release();
    } catch (const pfm_raised &e) {
        int st = guard.caught(e);
        return db__frame_caught(&f, st);
    }
    // Runs on the normal path only, since a raise has already returned through db__frame_caught.
    db__frame_check_inhibit(&f);
    return r;
}

// ---- the statistics switches ----

// Basic-types messages of the switches.
constexpr int kMsgOpenFailed = 18, kMsgWriteFailed = 21, kMsgTooLong = 45, kMsgReplaceFailed = 116;
constexpr size_t kPathMax = 1024, kLine = 1024;

struct stats_option {
    const char *prefix;  // the line start that names it
    const char *line;    // what enable adds
};
// In the order enable appends them.
constexpr stats_option kOptions[] = {
    {"-locks_wait", "-locks_wait\n"},
    {"-locks_held", "-locks_held 1\n"},
    {"-retain", "-retain\n"},
    {"-collect", "-collect -1\n"},
};
constexpr int kOptionCount = int(sizeof kOptions / sizeof kOptions[0]);

// State of the switches for the whole process. conf and tmp hold valid strings only once paths is
// true, and added is meaningful only while enabled is true. Entries of added are indexed like
// kOptions.
struct switch_state {
    bool paths = false;
    char conf[kPathMax];
    char tmp[kPathMax];
    bool enabled = false;
    bool added[kOptionCount] = {};
};
switch_state g_switch;

// Maps the host errno to the ks numbering first, because imsg_strerror is given ks codes here and
// not raw host values.
const char *status_text(int host_errno) { return imsg_strerror(ks_errno_from_host(host_errno)); }

void tbs_msg_print(int index, const char *a, const char *b = nullptr, const char *c = nullptr) {
    imsg_print_shared(IMSG_TYPE_ERROR, "libdb", _tbs_cmsg_tbs_msg_table_adr(), index, a, b, c);
}

// Fills g_switch.conf and g_switch.tmp once and reuses them afterwards. A path that is too long
// leaves paths false, so the next call tries again and prints the message again.
bool build_paths() {
    if (g_switch.paths) return true;
    char dir[kPathMax];
    tbs_product_host_config_dir(dir, "db.conf");
    const size_t n = strlen(dir);
    // sizeof ".tmp" is 5 because it counts the terminating NUL. The longest path accepted is
    // therefore 1019 characters: 1019 + 5 = 1024, which just fits tmp.
    if (n + sizeof ".tmp" > kPathMax) {
        imsg_print_shared(IMSG_TYPE_ERROR, "libdb", _tbs_cmsg_tbs_msg_table_adr(), kMsgTooLong);
        return false;
    }
    memcpy(g_switch.conf, dir, n + 1);
    snprintf(g_switch.tmp, sizeof g_switch.tmp, "%s.tmp", dir);
    g_switch.paths = true;
    return true;
}

// The option a line names (-1: none).
int option_of(const char *line) {
    // Compares only the prefix at the very start of the line, so an option counts as present
    // whatever value follows. "-locks_held 5" gives 1, while the same text after a leading blank
    // gives -1.
    for (int i = 0; i < kOptionCount; ++i)
        if (strncmp(line, kOptions[i].prefix, strlen(kOptions[i].prefix)) == 0) return i;
    return -1;
}

// Copies in (null: none) into the ".tmp" file, passing each line to keep,
// then appends tail (what extra(i) asks for, in order); renames the
// ".tmp" file over db.conf.  true when db.conf was replaced.
template <class Keep, class Extra>
bool rewrite(FILE *in, Keep keep, Extra extra) {
    // rewrite takes over in and closes it on every path, so callers must not touch the stream
    // afterwards. db.conf itself is not written here, only the file beside it.
    FILE *out = unix_nt_fopen(g_switch.tmp, "w");
    if (!out) {
        tbs_msg_print(kMsgOpenFailed, g_switch.tmp, status_text(errno));
        if (in) unix_nt_fclose(in);
        errno = 0;
        return false;
    }
    bool ok = true;
    if (in) {
        char line[kLine];
        // A line longer than 1023 characters arrives in several pieces, and keep is asked about
        // each piece separately.
        while (ok && fgets(line, sizeof line, in))
            if (keep(line)) ok = fputs(line, out) >= 0;
        unix_nt_fclose(in);
    }
    // Starts only after the whole input has gone through keep. Enable relies on this, since its
    // keep callback is what settles the answers extra gives.
    for (int i = 0; ok && i < kOptionCount; ++i)
        if (extra(i)) ok = fputs(kOptions[i].line, out) >= 0;
    // Pushes the buffered text out now, so that a full disk shows up as a failure before the
    // rename rather than being missed.
    if (ok) ok = fflush(out) == 0;
    // Saved before the close, which may change errno. If only the close fails and this is 0, the
    // message uses the errno the close left.
    const int write_errno = errno;
    if (unix_nt_fclose(out) != 0) ok = false;
    if (!ok) {
        tbs_msg_print(kMsgWriteFailed, g_switch.tmp, status_text(write_errno ? write_errno : errno));
        remove(g_switch.tmp);
        errno = 0;
        return false;
    }
    // The output is already flushed and closed here, so the name db.conf moves to a complete file.
    // A failed rename removes the temporary file and keeps the old db.conf.
    if (fileutl_rename(g_switch.tmp, g_switch.conf) != 0) {
        tbs_msg_print(kMsgReplaceFailed, g_switch.conf, g_switch.tmp, status_text(errno));
        remove(g_switch.tmp);
        errno = 0;
        return false;
    }
    errno = 0;
    return true;
}

}  // namespace

// ---- well-known objects ----

db_status_t db_set_wk_obj(db_handle_t *h, int32_t slot, tbs_dbid_t dbid) {
    return db__call(kSetWkObj, h, {dbid}, [&] {
        // The dbid decides between two operations: non-zero stores it in the slot, 0 drops the
        // slot's entry.
        if (dbid) DB__BY_SCHEMA(h, db__obj_add_wk_obj)(h, slot, dbid);
        else DB__BY_SCHEMA(h, db__obj_drop_wk_obj)(h, slot);
        return db_status_t(0);
    });
}

db_status_t db_get_wk_obj(db_handle_t *h, int32_t slot, tbs_dbid_t *dbid) {
    return db__call(kGetWkObj, h, {}, [&] {
        *dbid = DB__BY_SCHEMA(h, db__obj_lookup_wk_obj)(h, slot);
        // An empty slot is an ordinary result, not a raise: *dbid is already 0 and the caller sees
        // status 2.
        return db_status_t(*dbid ? 0 : 2);
    });
}

db_status_t db_dl_utl_next_wk_obj(db_handle_t *h, db__cursor_t **cursor, int32_t *slot,
                                  tbs_dbid_t *dbid) {
    return db__export<kNextWkObj, DB__OPS(db__obj_next_wk_obj)>(h, {}, cursor, slot, dbid);
}

// ---- dump and load utilities ----

db_status_t db_get_db_gen_num(db_handle_t *h, int32_t *gen_num) {
    return db__call(kGetGenNum, h, {}, [&] {
        *gen_num = DB__BY_SCHEMA(h, db__misc_get_db_gen_num)(h);
        return db_status_t(0);
    });
}

db_status_t db_dl_utl_set_db_gen_num(db_handle_t *h, int32_t gen_num) {
    return db__export<kSetGenNum, DB__OPS(db__misc_set_db_gen_num)>(h, {}, gen_num);
}

db_status_t db_dl_utl_get_seq_state(db_handle_t *h, int32_t max, int32_t *ids, int32_t *values,
                                    int32_t *total) {
    return db__call(kGetSeqState, h, {}, [&] {
        int32_t i = 0;
        for (int32_t seq : kDumpedSeqs) {
            // max limits what is written, not what is reported. With max 1 only the
            // DB_SEQ_OPLOG_ID pair is stored, yet *total still says 2, so a caller can tell that
            // its arrays were too short.
            if (i >= max) break;
            ids[i] = seq;
            values[i] = DB__BY_SCHEMA(h, db__seq_get_seq_state)(h, seq);
            ++i;
        }
        *total = int32_t(sizeof kDumpedSeqs / sizeof kDumpedSeqs[0]);
        return db_status_t(0);
    });
}

db_status_t db_dl_utl_set_seq_state(db_handle_t *h, const int32_t *ids, const int32_t *values,
                                    int32_t count) {
    return db__call(kSetSeqState, h, {}, [&] {
        // Counters are set one by one in array order, so a refusal at index 1 comes after index 0
        // has been set in this call. A count of 0 or less changes nothing.
        for (int32_t i = 0; i < count; ++i)
            DB__BY_SCHEMA(h, db__seq_set_seq_state)(h, ids[i], values[i], 0);
        return db_status_t(0);
    });
}

db_status_t db_dl_utl_get_ver_ctime(db_handle_t *h, tbs_dbid_t version, tbs_timeval_t *created) {
    return db__export<kGetVerCtime, DB__OPS(db__ver_get_ctime)>(h, {}, version, created);
}

db_status_t db_dl_utl_set_ver_ctime(db_handle_t *h, tbs_dbid_t version,
                                    const tbs_timeval_t *created) {
    return db__export<kSetVerCtime, DB__OPS(db__ver_set_ctime)>(h, {}, version, created);
}

db_status_t db_dl_utl_set_next_ver_num(db_handle_t *h, tbs_dbid_t branch, uint32_t num) {
    return db__export<kSetNextVerNum, DB__OPS(db__bra_set_next_gen_num)>(h, {}, branch, num);
}

db_status_t db_vtr_utl_reset_next_gen_num(db_handle_t *h, tbs_dbid_t branch) {
    return db__call(kResetNextGenNum, h, {}, [&] {
        DB1U_BY_SCHEMA(h, reset_next_gen_num, branch);
        return db_status_t(0);
    });
}

db_status_t db_dl_utl_ckout_create(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t branch,
                                   int32_t start_num, tbs_dbid_t view, int32_t reserved,
                                   uint32_t flags) {
    // The braces list the dbids given to the frame, and the arguments after them go to the core
    // function. version, branch and view therefore appear twice on purpose.
    return db__export<kCkoutCreate, DB__OPS(db__ckout_store_ckout)>(
        h, {version, branch, view}, version, branch, start_num, view, reserved, flags);
}

db_status_t db_dl_utl_set_force_write(db_handle_t *h, int32_t on) {
    return db__call(kSetForceWrite, h, {}, [&] {
        db__misc_set_force_write(h, on);
        return db_status_t(0);
    });
}

// ---- schema queries ----

db_status_t db_get_schema_version(const char *, const char *dir, int32_t *schema,
                                  int32_t *current) {
    // Comes before the frame is set up, so the cleanup record of no_handle_call does not cover it.
    db__conf_refresh_once();
    return no_handle_call(kGetSchemaVersion, [&] {
        *current = db__ctrl_schema_version();
        *schema = 0;
        // Without a directory there is nothing to look up: *current is filled, *schema stays 0 and
        // the call succeeds.
        if (!dir) return db_status_t(0);
        *schema = db__ctrl_get_schema_version(dir);
        if (*schema != 0) return db_status_t(0);
        // The dump reader is reached through a table entry that may be null, and it is needed only
        // when the directory's own version file gave 0. A missing entry is reported as an internal
        // error.
        if (!db__dl_table.load_get_schema_version) db__err_internal(nullptr, kSrc, __LINE__);
        *schema = db__dl_table.load_get_schema_version(dir);
        return db_status_t(*schema != 0 ? 0 : 1);
    });
}

db_status_t db_get_schema_versions(const char *, int32_t schema, int32_t *supported, int32_t max,
                                   int32_t *values, int32_t *count, int32_t *total) {
    return no_handle_call(kGetSchemaVersions, [&] {
        db__ctrl_get_schema_versions(schema, supported, max, values, count, total);
        return db_status_t(0);
    });
}

// ---- statistics switches ----

void db_start_handle_rpc() { db__stats_rpc_start(); }
void db_end_handle_rpc() { db__stats_rpc_end(); }
void db_stats_rpc_copy_Sover(int32_t proc, const void *data) {
    db__stats_rpc_copy_Sover(proc, data, 128);
}

void db_enable_statistics() {
    if (g_switch.enabled || !build_paths()) return;
    FILE *in = unix_nt_fopen(g_switch.conf, "r");
    // A db.conf that does not exist is fine: rewrite then gets a null input and creates the file
    // with all four options. Any other open error stops here, as going on would replace a file
    // that could not be read.
    if (!in && errno != ENOENT) {
        tbs_msg_print(kMsgOpenFailed, g_switch.conf, status_text(errno));
        errno = 0;
        return;
    }
    bool add[kOptionCount];
    // Assume each option is missing until a line proves otherwise.
    for (bool &a : add) a = true;
    const bool done = rewrite(
        in,
        [&](const char *line) {
            // Keeps every line and only notes which options are there. If db.conf already has
            // "-retain", add ends as {true, true, false, true} and the other three lines are
            // appended.
            if (int i = option_of(line); i >= 0) add[i] = false;
            return true;
        },
        [&](int i) { return add[i]; });
    if (!done) return;
    // Set only after the rename worked, so a failed enable can be tried again and leaves disable
    // with nothing to undo.
    g_switch.enabled = true;
    for (int i = 0; i < kOptionCount; ++i) g_switch.added[i] = add[i];
}

void db_disable_statistics() {
    if (!g_switch.enabled || !build_paths()) return;
    FILE *in = unix_nt_fopen(g_switch.conf, "r");
    if (!in) {
        tbs_msg_print(kMsgOpenFailed, g_switch.conf, status_text(errno));
        errno = 0;
        return;
    }
    const bool done = rewrite(
        in,
        [](const char *line) {
            const int i = option_of(line);
            // Drops a line only if its option was added by enable. In the "-retain" example
            // added[2] is false, so that line stays while the other three go.
            return i < 0 || !g_switch.added[i];
        },
        [](int) { return false; });
    // After a failure enabled stays true, so a later disable can try again.
    if (done) g_switch.enabled = false;
}

// Also forgets the cached paths, so the next switch call asks for the configuration path again.
// db.conf is not touched.
void db__stats_switch_reset_for_tests() { g_switch = switch_state{}; }
