#include "lib/db/core/db__ctrl.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "include/ks_errno.h"
#include "include/tbs_status.h"
#include "lib/db/core/db__attr.h"
#include "lib/db/core/db__ctrl_sd.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__dict.h"
#include "lib/db/core/db__err.h"
#include "lib/db/core/db__misc_common.h"
#include "lib/db/core/db__objcache.h"
#include "lib/db/core/db__src.h"
#include "lib/db/core/db__str_file.h"
#include "lib/db/api/db_conf.h"
#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_dict.h"
#include "lib/db/engine/dbe_journal.h"
#include "lib/db/engine/dbe_lockmgr.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/dbe_task.h"
#include "lib/ks/date.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/hash.h"
#include "lib/ks/imsg.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"
#include "lib/ks/sysutl.h"
#include "lib/tbs/tbs_product.h"
#include "nt/lib/unix_nt.h"

namespace {

// Basic-types messages the module prints.
enum : int {
    TBS_MSG_OPEN_FAILED = 18,
    TBS_MSG_CLOSE_FAILED = 19,
    TBS_MSG_READ_FAILED = 20,
    TBS_MSG_WRITE_FAILED = 21,
    TBS_MSG_REMOVE_FAILED = 23,
    TBS_MSG_ACCESS_FAILED = 25,
    TBS_MSG_MKDIR_FAILED = 26,
    TBS_MSG_INTERNAL_AT = 34,
    TBS_MSG_BUFFER_TOO_SMALL = 45,
};
// Library messages.
enum : int {
    MSG_TEMPLATE_MISMATCH = 1,
    MSG_CANNOT_OPEN = 2,
    MSG_TOO_MANY_OPEN = 49,
    MSG_NO_SCHEMA_VERSION = 77,
    MSG_SCHEMA_UNSUPPORTED = 85,
    MSG_PERMISSION_DENIED = 105,
};

constexpr int32_t kMaxFiles = 50;
constexpr int32_t kLogPages = 4;
constexpr int32_t kSmallCache = 64;
constexpr int32_t kSmallCacheDataPages = 60;
constexpr int32_t kPageBytes = 4096;  // the page size of the dictionaries
// The object cache's share of the page budget: half, at most 8 MiB (174,762
// objects).
constexpr int32_t kObjCachePages = 2048;
constexpr int32_t kCreateCache = -1;  // the create's task: the sizes are not fixed
constexpr int32_t kFamilyUnknown = 0x7ffffffd;
constexpr unsigned kTemplateCopyFlags =
    FILEUTL_CP_REPLACE | FILEUTL_CP_TIMES | FILEUTL_WALK_FOLLOW_ALL;  // 0x2208
constexpr mode_t kDictMode = 0640;
// Only the owner and the group reach the transaction logs.
constexpr mode_t kLogDirMode = 0770;
constexpr mode_t kActivityDirMode = 0770;
constexpr const char *kActivityDir = "db";
constexpr size_t kUuidReadBytes = 51;
constexpr uint32_t kUuidCacheBuckets = 128;

// The last user-id stamp and the once-per-process page-cache flag.
int64_t g_stamp = 0;
bool g_pages_set = false;

// The directories this process has a database open in, each with the
// descriptor that holds the open lock of its dictionary (-1: none).
struct open_dir {
    const db_handle_t *h;
    dev_t dev;
    ino_t ino;
    int lock_fd;
};
std::vector<open_dir> g_open;

// Every open holds a shared lock on this byte of the dictionary file (an
// open-file-description lock, so that it is seen by every other process
// and every other descriptor of this one); a delete takes it exclusively.
// The engine's own opens lock the same byte (DBD_OPEN_LOCK_BYTE).
constexpr off_t kOpenLockByte = off_t(DBD_OPEN_LOCK_BYTE);

// Locks the open-lock byte of the dictionary open as fd: F_RDLCK (an open)
// or F_WRLCK (a delete), without waiting.  False with errno EAGAIN when
// another open or a delete holds it.  A descriptor open for reading only
// cannot take F_WRLCK: then only the test is made.
bool open_lock(int fd, short type, bool test_only) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kOpenLockByte;
    fl.l_len = 1;
    if (test_only) {
        if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
        if (fl.l_type == F_UNLCK) return true;
        errno = EAGAIN;
        return false;
    }
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EACCES) errno = EAGAIN;
    return false;
}

// The replica uuid of a storage directory as last read.
struct uuid_entry {
    tbs_uuid_t uuid;
    int64_t mtime;  // nanoseconds
    int32_t current;
};
hash_table_t *g_uuid_cache = nullptr;

const char *or_unknown(const char *s) { return s ? s : "<unknown>"; }
const char *errno_text(int host_errno) { return imsg_strerror(ks_errno_from_host(host_errno)); }

template <class... A>
void lib_msg(int type, int index, A... args) {
    imsg_print(type, _db_db_msg_table_adr(), index, args...);
}

void tbs_msg(int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(IMSG_TYPE_ERROR, "libdb", _tbs_cmsg_tbs_msg_table_adr(), index, ap);
    va_end(ap);
}

bool supported(int32_t schema) {
    return std::find(std::begin(db__dict_schemas), std::end(db__dict_schemas), schema) !=
           std::end(db__dict_schemas);
}

// dir, "/" and leaf; false when the result does not fit a path buffer.
bool join(std::string *out, const char *dir, const char *leaf) {
    *out = dir;
    if (out->empty() || out->back() != '/') *out += '/';
    *out += leaf;
    return out->size() < DB__CTRL_PATH_MAX;
}

// A database directory opened for its descriptor; -1 after a report.
int open_directory(const char *dir) {
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) tbs_msg(TBS_MSG_ACCESS_FAILED, dir, errno_text(errno));
    return fd;
}
struct fd_closer {
    int fd;
    ~fd_closer() { close(fd); }
};

int64_t mtime_ns(const fileutl_stat_t &st) {
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Runs body; should it raise, closes h's engine database and ends its task
// (nothing that fails there is reported again) and passes the raise on.
template <class F>
void or_abandon(db_handle_t *h, F &&body);

// ---- the judge of the caller a handle is open for ----

// Whether h's judge lets it use the file open as fd (written through when
// update); a refusal is remembered on the handle.
bool judged(db_handle_t *h, int fd, bool update) {
    if (!h || !h->judge || h->judge(fd, update)) return true;
    h->judge_refused = 1;
    return false;
}

// The engine's gate of a handle's task: a data or key file is written
// while the handle's intent is to update.
bool engine_gate(void *ctx, int fd, bool written) {
    auto *h = static_cast<db_handle_t *>(ctx);
    return judged(h, fd, written && h->intent == 2);
}

// ---- schema version file ----

// The schema of dir's version file, judged for h when given (0 when
// refused, nothing printed).
int32_t read_version(const char *dir, db_handle_t *h = nullptr) {
    std::string path;
    if (!join(&path, dir, DB__CTRL_VERSION_FILE)) {
        tbs_msg(TBS_MSG_BUFFER_TOO_SMALL);
        return 0;
    }
    FILE *f = unix_nt_fopen(path.c_str(), "r");
    if (!f) {
        tbs_msg(TBS_MSG_OPEN_FAILED, path.c_str(), errno_text(errno));
        return 0;
    }
    if (!judged(h, fileno(f), false)) {
        unix_nt_fclose(f);
        return 0;
    }
    // As "%ld" scans: white space, then a sign and digits, the rest unread.
    // Leading zeros fold into one and 12 significant digits are already
    // past every 32-bit number, so the text stays short.
    std::string text;
    int c;
    while ((c = std::getc(f)) != EOF && std::isspace(c)) {
    }
    if (c == '+' || c == '-') {
        text += char(c);
        c = std::getc(f);
    }
    size_t significant = 0;
    for (; c != EOF && std::isdigit(c) && significant < 12; c = std::getc(f)) {
        if (c == '0' && significant == 0) {
            if (text.empty() || text.back() != '0') text += '0';
            continue;
        }
        if (significant == 0 && !text.empty() && text.back() == '0') text.pop_back();
        text += char(c);
        ++significant;
    }
    int read_errno = std::ferror(f) ? errno : 0;
    int32_t schema = 0;
    int32_t got = db__ctrl_parse_schema_version(text.data(), text.size(), &schema);
    if (read_errno || got != 1) {
        tbs_msg(TBS_MSG_READ_FAILED, path.c_str(), errno_text(read_errno ? read_errno : got < 0 ? ERANGE : EINVAL));
        schema = 0;
    }
    if (unix_nt_fclose(f) != 0) tbs_msg(TBS_MSG_CLOSE_FAILED, path.c_str(), errno_text(errno));
    return schema;
}

// 1 when written, else 0 after a report.
int32_t db__ctrl_write_schema_version(const char *dir, int32_t schema) {
    std::string path;
    if (!join(&path, dir, DB__CTRL_VERSION_FILE)) {
        tbs_msg(TBS_MSG_BUFFER_TOO_SMALL);
        return 0;
    }
    FILE *f = unix_nt_fopen(path.c_str(), "w");
    if (!f) {
        tbs_msg(TBS_MSG_OPEN_FAILED, path.c_str(), errno_text(errno));
        return 0;
    }
    bool written = std::fprintf(f, "%ld\n", long(schema)) >= 0 && std::fflush(f) == 0 &&
                   fsync(fileno(f)) == 0;
    if (!written) {
        tbs_msg(TBS_MSG_WRITE_FAILED, path.c_str(), errno_text(errno));
        unix_nt_fclose(f);
        return 0;
    }
    if (unix_nt_fclose(f) != 0) {
        tbs_msg(TBS_MSG_CLOSE_FAILED, path.c_str(), errno_text(errno));
        return 0;
    }
    return 1;
}

// Puts every plain file of dir, and dir itself, on disk, so that a
// version file never stands for files a crash could still lose.
bool sync_files(const char *dir) {
    DIR *d = opendir(dir);
    if (!d) return false;
    bool ok = true;
    while (const dirent *e = readdir(d)) {
        int fd = openat(dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        if (fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || std::strcmp(e->d_name, ".") == 0))
            ok &= fsync(fd) == 0;
        close(fd);
    }
    closedir(d);
    return ok;
}

// ---- engine task ----

// The directory of the host's activity, control and journal files when
// $DBTAF does not name one.
std::string host_activity_dir() {
    char buf[DB__CTRL_PATH_MAX];
    tbs_product_host_priv_dir(buf, kActivityDir);
    return buf;
}

// The same, made when missing.
std::string activity_dir() {
    std::string dir = host_activity_dir();
    if (mkdir(dir.c_str(), kActivityDirMode) != 0 && errno != EEXIST) {
        tbs_msg(TBS_MSG_MKDIR_FAILED, dir.c_str(), errno_text(errno));
        db__err_abort_call();
    }
    return dir;
}

bool dbtaf_set() {
    size_t len = 0;
    ks_getenv("DBTAF", nullptr, 0, &len);
    return len > 1;
}

// The directory the engine tasks of this process keep their activity,
// control and journal files in.
std::string taf_dir() {
    if (!dbtaf_set()) return host_activity_dir();
    size_t len = 0;
    ks_getenv("DBTAF", nullptr, 0, &len);
    std::string v(len, '\0');
    ks_getenv("DBTAF", v.data(), v.size(), nullptr);
    v.resize(std::strlen(v.c_str()));
    return v;
}

// Frees the iteration nodes of h, closing their cursors.
void free_iter_nodes(db_handle_t *h) {
    for (db__iter_node_t *n = h->iter_nodes; n;) {
        db__iter_node_t *next = n->next;
        if (n->cursor) db__cursor_close(h, &n->cursor);
        stg_free(n);
        n = next;
    }
    h->iter_nodes = nullptr;
}

void drop_log(db_handle_t *h) {
    if (!h->keep_log && h->log_path) {
        int saved = errno;
        unlink(h->log_path);
        errno = saved;
    }
    stg_free(h->log_path);
    h->log_path = nullptr;
}

void db__ctrl_end_task(db_handle_t *h) {
    db__objcache_detach(h);
    DB__CHECK(h, d_destroy_task(&h->task), DB__SRC_CTRL);
    drop_log(h);
    free_iter_nodes(h);
    db__attr_free_all_bytes_values(h);
}

void init_task_body(db_handle_t *h, const char *dir, int32_t cache_pages) {
    h->keep_log = 0;
    h->checkpoint_requested = 0;
    h->trans_kind = 0;
    h->trans_area = 0;
    h->lock_char = 0;
    h->trans_timeout = 0;
    h->log_path = nullptr;
    h->iter_nodes = nullptr;
    h->family_fl = kFamilyUnknown;
    h->replica_dbid = 0;
    h->replica_dbid_valid = 0;
    h->vob_oid = {};
    // No handle yet for the report.
    DB__CHECK(nullptr, d_create_task(&h->task), DB__SRC_CTRL);
    DB__CHECK(h, d_set_lockmgr("warden", &h->task), DB__SRC_CTRL);
    // The engine gets whole names (the database, the log directory) rather
    // than a working-directory prefix, which would go in front of the
    // host's activity directory too.
    std::string logs;
    if (!join(&logs, dir, "logs/")) db__err_internal(h, DB__SRC_CTRL, __LINE__);
    DB__CHECK(h, d_set_log_dir(logs.c_str(), &h->task), DB__SRC_CTRL);
    if (!dbtaf_set()) DB__CHECK(h, d_set_taf_dir(activity_dir().c_str(), &h->task), DB__SRC_CTRL);

    // A user id no other task of this host has: a stamp above every earlier
    // one of this process, then the process id.
    date_timeval_t tv{};
    date_get_timeval(&tv);
    int64_t stamp = tv.tv_sec;
    if (stamp <= g_stamp) stamp = g_stamp + 1;
    g_stamp = stamp;
    char uid[64];
    std::snprintf(uid, sizeof uid, "%" PRIx64 "%d", uint64_t(stamp), int(getpid()));
    DB__CHECK(h, d_set_userid(uid, &h->task), DB__SRC_CTRL);

    h->log_path = stg_strdup((logs + uid + ".log").c_str());
    if (!h->log_path) db__err_fatal(DB__SRC_CTRL, __LINE__);
    DB__CHECK(h, d_set_max_files(kMaxFiles, &h->task), DB__SRC_CTRL);
    DB__CHECK(h, d_set_taf_retries(db_taf_sleep, db_taf_retries, &h->task), DB__SRC_CTRL);
    if (h->judge) DB__CHECK(h, d_set_file_gate(engine_gate, h, &h->task), DB__SRC_CTRL);
    // A create's short-lived task (kCreateCache) leaves the sizes to the
    // first real open: a load that creates its database and then opens it
    // with its own cache size gets that size.
    if (!g_pages_set && cache_pages != kCreateCache) {
        // Once a database of the process is open the sizes are fixed.
        if (!dio_cache.exists) {
            int32_t data = cache_pages > kSmallCache ? cache_pages - kLogPages : kSmallCacheDataPages;
            // The memory of half the data pages, at most kObjCachePages, goes
            // to the object cache.
            const int32_t cached = std::min(data / 2, kObjCachePages);
            db__objcache_budget(size_t(cached) * size_t(kPageBytes));
            DB__CHECK(h, d_setpages(data - cached, kLogPages), DB__SRC_CTRL);
        }
        g_pages_set = true;
    }
}

// Sets up h's engine task for dir; a failure is reported and aborts the
// call with nothing left behind.
void db__ctrl_init_task(db_handle_t *h, const char *dir, int32_t cache_pages) {
    db__err_inhibit();
    int st = pfm_guarded([&] { init_task_body(h, dir, cache_pages); });
    if (st) {
        if (h->task) d_destroy_task(&h->task);
        stg_free(h->log_path);
        h->log_path = nullptr;
        pfm_enable();
        pfm_raise(st);
    }
    db__err_enable();
}

void forget_open(const db_handle_t *h) {
    g_open.erase(std::remove_if(g_open.begin(), g_open.end(),
                                [&](const open_dir &o) {
                                    if (o.h != h) return false;
                                    if (o.lock_fd >= 0) close(o.lock_fd);
                                    return true;
                                }),
                 g_open.end());
}

template <class F>
void or_abandon(db_handle_t *h, F &&body) {
    int st = pfm_guarded(std::forward<F>(body));
    if (!st) return;
    int saved = errno;
    if (h->task) {
        db__objcache_detach(h);
        d_close_db(&h->task);
        d_destroy_task(&h->task);
    }
    drop_log(h);
    free_iter_nodes(h);
    errno = saved;
    pfm_enable();
    pfm_raise(st);
}

// The settings of an engine database just opened in mode ('s', 'o', 'c').
void engine_settings(db_handle_t *h, char mode) {
    if (mode == 'o') {
        DB__CHECK(h, d_set_options(DBE_OPT_SYNC_WRITES, &h->task), DB__SRC_CTRL);
    } else {
        db__misc_set_force_write(h, 1);
        if (int32_t limit = db__conf_journal_file_limit(); limit > 0)
            DB__CHECK(h, d_set_tjf_limit(limit, &h->task), DB__SRC_CTRL);
    }
    DB__BY_SCHEMA(h, db__objcache_attach)(h);
}

// Opens database "vob_db" of dir in mode ('s', 'o' or 'c') on a new task
// of h, whose schema is set.  1, or 0 after a report with the task ended.
int32_t db__ctrl_open_engine(db_handle_t *h, const char *dir, const char *mode, int32_t cache_pages) {
    // A roll-forward writes another database's files only where its
    // directory holds a schema version file too.
    static const bool marked = (tjf_set_database_marker(DB__CTRL_VERSION_FILE), true);
    (void)marked;
    db__err_inhibit();
    db__ctrl_init_task(h, dir, cache_pages);
    std::string db;
    join(&db, dir, DB__CTRL_DB_NAME);  // shorter than the log directory's name
    errno = 0;
    int32_t st = d_open_db(db.c_str(), mode, &h->task);
    if (st != 0) {
        int kept = 0;
        if (st == DBE_LOCK_UNAVAILABLE) {
            lib_msg(IMSG_TYPE_ERROR, MSG_TOO_MANY_OPEN);
        } else {
            kept = errno;
            db__err_print_err_info(h);
        }
        lib_msg(IMSG_TYPE_ERROR, MSG_CANNOT_OPEN, dir);
        if (kept == EACCES && !h->judge_refused)
            lib_msg(IMSG_TYPE_ERROR, MSG_PERMISSION_DENIED, or_unknown(h->directory ? h->directory : dir),
                    or_unknown(sysutl_myloginname()));
        db__ctrl_end_task(h);
        db__err_enable();
        return 0;
    }
    // The record code reads and writes whole data areas: a dictionary that
    // differs from the layouts is never used.
    std::string differs = "no database";
    if (dbe_select(0, &h->task) == 0) differs = db__dict_verify(dbe_cur(), 0, h->schema);
    if (!differs.empty()) {
        lib_msg(IMSG_TYPE_ERROR, MSG_TEMPLATE_MISMATCH, int(h->schema), int(h->schema));
        if (imsg_should_trace("libdb", 1))
            imsg_print(IMSG_TYPE_TRACE, "dictionary of \"%s\" differs: %s\n", -1, dir, differs.c_str());
        d_close_db(&h->task);
        db__ctrl_end_task(h);
        db__err_enable();
        return 0;
    }
    or_abandon(h, [&] { engine_settings(h, mode[0]); });
    db__err_enable();
    return 1;
}

int32_t create_db(const char *dir, int32_t schema) {
    if (schema == DB__CTRL_SCHEMA_CURRENT_ASKED) schema = DB__CTRL_CURRENT_SCHEMA;
    if (!supported(schema)) {
        lib_msg(IMSG_TYPE_ERROR, MSG_SCHEMA_UNSUPPORTED, int(schema));
        return schema < db__dict_schemas[0] ? 5 : schema > DB__CTRL_CURRENT_SCHEMA ? 6 : 1;
    }
    char server[DB__CTRL_PATH_MAX];
    tbs_product_server_dir(server, nullptr);
    std::string templ, target, logs;
    if (!join(&templ, server, db__dict_template_name(schema).c_str()) ||
        !join(&target, dir, DB__CTRL_DICT_FILE) || !join(&logs, dir, DB__CTRL_LOG_DIR)) {
        tbs_msg(TBS_MSG_BUFFER_TOO_SMALL);
        return 1;
    }
    // One create at a time in a directory: an exclusive lock on the
    // directory, taken before the checks and the first write and held to
    // the end; a create already running there refuses this one untouched.
    const int dir_fd = open_directory(dir);
    if (dir_fd < 0) return 1;
    const fd_closer held_dir{dir_fd};
    if (flock(dir_fd, LOCK_EX | LOCK_NB) != 0) {
        tbs_msg(TBS_MSG_ACCESS_FAILED, dir, errno_text(errno == EWOULDBLOCK ? EBUSY : errno));
        return 1;
    }
    // Never over a database: a dictionary or a version file already there
    // (whatever it is) refuses the create before anything is written.
    for (const char *name : {DB__CTRL_DICT_FILE, DB__CTRL_VERSION_FILE}) {
        std::string held;
        struct stat hs;
        if (join(&held, dir, name) && lstat(held.c_str(), &hs) == 0) {
            tbs_msg(TBS_MSG_ACCESS_FAILED, dir, errno_text(EEXIST));
            return 1;
        }
    }
    if (fileutl_cp(templ.c_str(), target.c_str(), kTemplateCopyFlags) == FILEUTL_WALK_ERROR) return 1;
    // Until the version file is written, a failure takes the copied
    // dictionary (and a partly written version file) away again, so that
    // the directory can be created later.
    std::string version;
    join(&version, dir, DB__CTRL_VERSION_FILE);
    struct undo_copy {
        const std::string &dict, &version;
        bool armed = true;
        ~undo_copy() {
            if (!armed) return;
            unlink(dict.c_str());
            unlink(version.c_str());
        }
    } undo{target, version};
    fileutl_stat_t st;
    if (fileutl_stat(target.c_str(), 1, &st) != 0 || chmod(target.c_str(), kDictMode) != 0) {
        tbs_msg(TBS_MSG_ACCESS_FAILED, target.c_str(), errno_text(errno));
        return 1;
    }
    if (fileutl_stat(logs.c_str(), 1, &st) != 0) {
        if (errno != ENOENT) {
            tbs_msg(TBS_MSG_ACCESS_FAILED, logs.c_str(), errno_text(errno));
            return 1;
        }
        if (mkdir(logs.c_str(), kLogDirMode) != 0) {
            tbs_msg(TBS_MSG_MKDIR_FAILED, logs.c_str(), errno_text(errno));
            return 1;
        }
    } else if (!fileutl_stat_is_dir(st)) {
        tbs_msg(TBS_MSG_ACCESS_FAILED, logs.c_str(), errno_text(ENOTDIR));
        return 1;
    }

    db_handle_t tmp{};
    tmp.str_fd = -1;
    tmp.schema = schema;
    tmp.directory = const_cast<char *>(dir);  // for messages; never freed
    if (!db__ctrl_open_engine(&tmp, dir, "c", kCreateCache)) return 1;
    suppress_str_file_dsync = 1;
    int32_t opened = 1;
    int raised = pfm_guarded([&] {
        opened = DB__BY_SCHEMA(&tmp, db__str_file_open)(&tmp, dir, 1);
        if (!opened) return;
        DB__CHECK(&tmp, d_init_database(&tmp.task, -1), DB__SRC_CTRL);
        DB__BY_SCHEMA(&tmp, db__ctrl_sd_create_db)(&tmp);
    });
    if (raised) {
        pfm_enable();
        if (raised == DB_ERR_UNWIND) {
            // Whatever fails while closing was reported; the first raise goes on.
            if (pfm_guarded([&] { db__ctrl_close_db(&tmp); })) pfm_enable();
        }
        pfm_raise(raised);
    }
    db__ctrl_close_db(&tmp);
    if (!opened) return 1;
    if (!sync_files(dir)) {
        tbs_msg(TBS_MSG_WRITE_FAILED, dir, errno_text(errno));
        return 1;
    }
    if (!db__ctrl_write_schema_version(dir, schema)) return 1;
    undo.armed = false;
    return sync_files(dir) ? 0 : 1;
}

// ---- delete ----

// Removes name (a plain name) of the directory open as dfd, the link
// itself when it is one; ENOENT counts as removed.  False after a report.
bool remove_entry(int dfd, const char *dir, const std::string &name, int flags = 0) {
    if (unlinkat(dfd, name.c_str(), flags) == 0 || errno == ENOENT) return true;
    std::string path;
    join(&path, dir, name.c_str());
    tbs_msg(TBS_MSG_REMOVE_FAILED, path.c_str(), errno_text(errno));
    return false;
}

bool plain_name(const std::string &n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos;
}

// The whole dictionary of the directory open as dfd; false after a report.
bool read_dictionary(int dfd, const char *dir, std::vector<uint8_t> *bytes) {
    std::string path;
    join(&path, dir, DB__CTRL_DICT_FILE);
    int fd = openat(dfd, DB__CTRL_DICT_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        tbs_msg(TBS_MSG_OPEN_FAILED, path.c_str(), errno_text(errno));
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        bytes->resize(size_t(st.st_size));
        size_t got = 0;
        while (ok && got < bytes->size()) {
            ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else got += size_t(n);
        }
    } else if (errno == 0) {
        errno = EINVAL;
    }
    if (!ok) tbs_msg(TBS_MSG_READ_FAILED, path.c_str(), errno_text(errno ? errno : EIO));
    close(fd);
    return ok;
}

// Removes logs/*.log and logs; logs itself is kept when other entries stay
// in it, and a link named logs is removed without following it.
bool remove_logs(int dfd, const char *dir) {
    struct stat st;
    if (fstatat(dfd, DB__CTRL_LOG_DIR, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return remove_entry(dfd, dir, DB__CTRL_LOG_DIR);
    std::string logs;
    join(&logs, dir, DB__CTRL_LOG_DIR);
    int lfd = openat(dfd, DB__CTRL_LOG_DIR, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lfd < 0) {
        tbs_msg(TBS_MSG_REMOVE_FAILED, logs.c_str(), errno_text(errno));
        return false;
    }
    bool ok = true;
    std::vector<std::string> names;
    if (DIR *d = fdopendir(dup(lfd))) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".log") == 0) names.push_back(n);
        }
        closedir(d);
    }
    for (const std::string &n : names) {
        struct stat ls;
        if (fstatat(lfd, n.c_str(), &ls, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(ls.st_mode) && !S_ISLNK(ls.st_mode)) continue;  // never recursive
        ok &= remove_entry(lfd, logs.c_str(), n);
    }
    close(lfd);
    if (unlinkat(dfd, DB__CTRL_LOG_DIR, AT_REMOVEDIR) != 0 && errno != ENOTEMPTY && errno != EEXIST &&
        errno != ENOENT) {
        tbs_msg(TBS_MSG_REMOVE_FAILED, logs.c_str(), errno_text(errno));
        ok = false;
    }
    return ok;
}

// Forces the database's data and key files to disk and has the host's
// journal control file release them, so that no checkpoint or roll-forward
// looks for them once they are gone.  False after a report.
bool release_journalled(const char *dir, const std::vector<std::string> &files) {
    std::vector<std::string> paths;
    for (const std::string &f : files) {
        std::string p;
        if (plain_name(f) && join(&p, dir, f.c_str())) paths.push_back(p);
    }
    if (tjf_release_files(taf_dir(), paths) == 0) return true;
    lib_msg(IMSG_TYPE_ERROR, DB_MSG_DBMS_ERROR_AT, DB__SRC_CTRL, __LINE__);
    db__err_print_err_info(nullptr);
    return false;
}

int32_t delete_db(const char *dir) {
    const int dfd = open_directory(dir);
    if (dfd < 0) return 1;
    const fd_closer closer{dfd};
    struct stat st;
    if (fstat(dfd, &st) != 0) {
        tbs_msg(TBS_MSG_ACCESS_FAILED, dir, errno_text(errno));
        return 1;
    }
    for (const open_dir &o : g_open)
        if (o.dev == st.st_dev && o.ino == st.st_ino) {
            tbs_msg(TBS_MSG_REMOVE_FAILED, dir, errno_text(EBUSY));
            return 1;
        }
    struct stat vs;
    if (fstatat(dfd, DB__CTRL_VERSION_FILE, &vs, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(vs.st_mode)) {
        lib_msg(IMSG_TYPE_ERROR, MSG_NO_SCHEMA_VERSION, dir, DB__CTRL_VERSION_FILE);
        return 1;
    }
    // Another open, of this process or any other, refuses the delete; the
    // exclusive lock kept while removing keeps new opens out.
    int lock_fd = openat(dfd, DB__CTRL_DICT_FILE, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    bool test_only = false;
    if (lock_fd < 0 && errno == EACCES) {
        lock_fd = openat(dfd, DB__CTRL_DICT_FILE, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        test_only = true;
    }
    struct lock_closer {
        int fd;
        ~lock_closer() {
            if (fd >= 0) close(fd);
        }
    } lock_guard{lock_fd};
    if (lock_fd >= 0 && !open_lock(lock_fd, F_WRLCK, test_only)) {
        tbs_msg(TBS_MSG_REMOVE_FAILED, dir, errno_text(errno == EAGAIN ? EBUSY : errno));
        return 1;
    }
    std::vector<uint8_t> dict;
    std::vector<std::string> files;
    if (!read_dictionary(dfd, dir, &dict)) return 1;
    if (!db__ctrl_dict_file_names(dict.data(), dict.size(), &files)) {
        std::string path;
        join(&path, dir, DB__CTRL_DICT_FILE);
        tbs_msg(TBS_MSG_READ_FAILED, path.c_str(), errno_text(EINVAL));
        return 1;
    }
    if (!release_journalled(dir, files)) return 1;
    // From here on the directory holds no usable database.
    bool ok = remove_entry(dfd, dir, DB__CTRL_VERSION_FILE);
    ok &= remove_entry(dfd, dir, DB__CTRL_DICT_FILE);
    for (const std::string &f : files) {
        if (plain_name(f)) {
            ok &= remove_entry(dfd, dir, f);
        } else {
            tbs_msg(TBS_MSG_REMOVE_FAILED, f.c_str(), errno_text(EINVAL));
            ok = false;
        }
    }
    ok &= remove_entry(dfd, dir, DB__STR_FILE_NAME);
    ok &= remove_logs(dfd, dir);
    return ok ? 0 : 1;
}

// ---- replica uuid ----

int32_t read_replica_uuid(const char *storage_dir, tbs_uuid_t *uuid) {
    if (!g_uuid_cache) g_uuid_cache = hash_str_create(kUuidCacheBuckets, sizeof(uuid_entry), 1);
    if (!g_uuid_cache) db__err_fatal(DB__SRC_CTRL, __LINE__);
    std::string path;
    if (!join(&path, storage_dir, DB__CTRL_REPLICA_UUID_FILE)) {
        tbs_msg(TBS_MSG_INTERNAL_AT, DB__SRC_CTRL, __LINE__);
        return 1;
    }
    fileutl_stat_t st;
    if (fileutl_stat(path.c_str(), 1, &st) != 0) return 1;
    void *data = nullptr;
    int existed = hash_str_enter(g_uuid_cache, storage_dir, nullptr, &data);
    auto *e = static_cast<uuid_entry *>(data);
    if (!existed) *e = {};
    if (e->current && e->mtime == mtime_ns(st)) {
        *uuid = e->uuid;
        return 0;
    }
    e->current = 0;
    FILE *f = unix_nt_fopen(path.c_str(), "r");
    if (!f) {
        tbs_msg(TBS_MSG_OPEN_FAILED, path.c_str(), errno_text(errno));
        return 1;
    }
    char text[kUuidReadBytes + 1] = {};
    size_t n = std::fread(text, 1, kUuidReadBytes, f);
    if (n == 0 && std::ferror(f)) {
        tbs_msg(TBS_MSG_READ_FAILED, path.c_str(), errno_text(errno));
        unix_nt_fclose(f);
        return 1;
    }
    if (unix_nt_fclose(f) != 0) {
        tbs_msg(TBS_MSG_CLOSE_FAILED, path.c_str(), errno_text(errno));
        return 1;
    }
    text[n] = '\0';
    tbs_uuid_t got{};
    if (tbs_str_to_uuid(text, &got) != TBS_ST_OK) {
        tbs_msg(TBS_MSG_INTERNAL_AT, DB__SRC_CTRL, __LINE__);
        return 1;
    }
    e->uuid = got;
    e->mtime = mtime_ns(st);
    e->current = 1;
    *uuid = got;
    return 0;
}

}  // namespace

int32_t db__ctrl_schema_version() { return DB__CTRL_CURRENT_SCHEMA; }

void db__ctrl_get_schema_versions(int32_t schema, int32_t *supported_out, int32_t max, int32_t values[],
                                  int32_t *count, int32_t *total) {
    constexpr int32_t n = int32_t(std::size(db__dict_schemas));
    *supported_out = schema != 0 && supported(schema) ? 1 : 0;
    int32_t k = std::clamp(max, 0, n);
    for (int32_t i = 0; i < k; ++i) values[i] = db__dict_schemas[i];
    *count = k;
    *total = n;
}

int32_t db__ctrl_get_schema_version(const char *dir) {
    db__err_inhibit();
    int32_t schema = read_version(dir);
    db__err_enable();
    return schema;
}

int32_t db__ctrl_judge_files(db_handle_t *h) {
    if (!h->judge) return 0;
    h->judge_refused = 0;
    const bool update = h->intent == 2;
    if (h->str_fd >= 0 && !judged(h, h->str_fd, update)) return 17;
    if (d_judge_files(&h->task) != 0) return h->judge_refused ? 17 : 1;
    if (!update) return 0;
    // The task's log is made in the log directory for the caller's update.
    std::string logs;
    if (!h->directory || !join(&logs, h->directory, DB__CTRL_LOG_DIR)) return 1;
    const int fd = open(logs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;  // an update then fails by itself
    const bool ok = judged(h, fd, true);
    close(fd);
    return ok ? 0 : 17;
}

int32_t db__ctrl_open_db(const char *dir, int32_t cache_pages, int32_t no_trans, db_handle_t *h) {
    h->str_fd = -1;
    h->judge_refused = 0;
    db__err_inhibit();
    int32_t schema = read_version(dir, h);
    db__err_enable();
    if (h->judge_refused) return 17;
    if (schema == 0) {
        lib_msg(IMSG_TYPE_ERROR, MSG_NO_SCHEMA_VERSION, dir, DB__CTRL_VERSION_FILE);
        return 1;
    }
    if (!supported(schema)) {
        lib_msg(IMSG_TYPE_ERROR, MSG_SCHEMA_UNSUPPORTED, int(schema));
        return schema < db__dict_schemas[0] ? 5 : 6;
    }
    h->schema = schema;
    const char *mode = "s";
    if (no_trans) {
        suppress_str_file_dsync = 1;
        mode = "o";
        h->no_trans = 1;
    }
    // The open lock first: a delete under way refuses the open, and a
    // delete after it sees this open.  A dictionary that cannot be opened
    // is left to the engine to report.
    std::string dict;
    int lock_fd = -1;
    if (join(&dict, dir, DB__CTRL_DICT_FILE)) lock_fd = open(dict.c_str(), O_RDONLY | O_CLOEXEC);
    if (lock_fd >= 0 && !judged(h, lock_fd, false)) {
        close(lock_fd);
        return 17;
    }
    if (lock_fd >= 0 && !open_lock(lock_fd, F_RDLCK, false)) {
        int e = errno;
        close(lock_fd);
        if (e == EAGAIN) {
            lib_msg(IMSG_TYPE_ERROR, MSG_CANNOT_OPEN, dir);
            return 1;
        }
        lock_fd = -1;
    }
    struct lock_closer {
        int &fd;
        ~lock_closer() {
            if (fd >= 0) close(fd);
        }
    } lock_guard{lock_fd};
    if (!db__ctrl_open_engine(h, dir, mode, cache_pages)) return h->judge_refused ? 17 : 1;
    int32_t opened = 0;
    or_abandon(h, [&] { opened = DB__BY_SCHEMA(h, db__str_file_open)(h, dir, 0); });
    // Every file is judged now, also those the engine opens later.
    const int32_t judged_files = opened ? db__ctrl_judge_files(h) : 1;
    if (judged_files != 0) {
        if (pfm_guarded([&] { db__ctrl_close_db(h); })) pfm_enable();
        return judged_files;
    }
    struct stat st;
    if (stat(dir, &st) == 0) {
        g_open.push_back({h, st.st_dev, st.st_ino, lock_fd});
        lock_fd = -1;
    }
    return 0;
}

int32_t db__ctrl_close_db(db_handle_t *h) {
    db__objcache_detach(h);
    DB__BY_SCHEMA(h, db__str_file_close)(h);
    DB__CHECK(h, d_close_db(&h->task), DB__SRC_CTRL);
    forget_open(h);
    db__ctrl_end_task(h);
    return 1;
}

bool db__ctrl_task_lost(db_handle_t *h) {
    if (h->no_trans || !h->task) return false;
    if (h->engine_closed) return true;
    int32_t lost = 0;
    return d_lockmgr_lost(&lost, &h->task) == 0 && lost;
}

int32_t db__ctrl_reopen_task(db_handle_t *h) {
    db__err_inhibit();
    // Another process may have committed while the connection was down.
    db__objcache_detach(h);
    d_close_db(&h->task);
    std::string db;
    join(&db, h->directory, DB__CTRL_DB_NAME);
    h->engine_closed = 1;
    int32_t st = d_open_db(db.c_str(), "s", &h->task);
    if (st != 0) {
        if (st == DBE_LOCK_UNAVAILABLE) lib_msg(IMSG_TYPE_ERROR, MSG_TOO_MANY_OPEN);
        else db__err_print_err_info(h);
        lib_msg(IMSG_TYPE_ERROR, MSG_CANNOT_OPEN, h->directory);
        db__err_enable();
        return 0;
    }
    // Sent again on the new connection at the next lock request.
    h->trans_timeout = 0;
    int failed = pfm_guarded([&] { engine_settings(h, 's'); });
    if (failed) {
        db__objcache_detach(h);
        d_close_db(&h->task);
        pfm_enable();
        db__err_enable();
        return 0;
    }
    h->engine_closed = 0;
    db__err_enable();
    return 1;
}

int32_t db__ctrl_create_db(const char *dir, int32_t schema) {
    db__err_inhibit();
    int32_t r = create_db(dir, schema);
    db__err_enable();
    return r;
}

int32_t db__ctrl_delete_db(const char *dir) {
    db__err_inhibit();
    int32_t r = delete_db(dir);
    db__err_enable();
    return r;
}

int32_t db__ctrl_set_effective_ids_from_db_dir(const char *) { return 0; }
int32_t db__ctrl_become_vob_owner() { return 0; }
int32_t db__ctrl_become_root() { return 0; }

int32_t db__ctrl_read_replica_uuid(const char *storage_dir, tbs_uuid_t *uuid) {
    return read_replica_uuid(storage_dir, uuid);
}

int32_t db__ctrl_parse_schema_version(const char *text, size_t n, int32_t *out) {
    size_t i = 0;
    while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    size_t first = i;
    int64_t v = 0;
    bool too_big = false;
    for (; i < n && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (!too_big) v = v * 10 + (text[i] - '0');
        too_big |= v > int64_t(INT32_MAX) + 1;
    }
    if (i == first) return 0;
    if (negative) v = -v;
    if (too_big || v > INT32_MAX || v < INT32_MIN) return -1;
    *out = int32_t(v);
    return 1;
}

bool db__ctrl_dict_file_names(const uint8_t *bytes, size_t n, std::vector<std::string> *names) {
    names->clear();
    if (n < size_t(DBD_HEADER_BYTES) || std::memcmp(bytes, DBD_VERSION, sizeof DBD_VERSION) != 0)
        return false;
    int16_t count = int16_t(uint16_t(bytes[8] | bytes[9] << 8));
    if (count < 0 || size_t(count) > (n - size_t(DBD_HEADER_BYTES)) / size_t(DBD_FILE_ROW)) return false;
    for (int i = 0; i < count; ++i) {
        const char *row = reinterpret_cast<const char *>(bytes + DBD_HEADER_BYTES + size_t(i) * DBD_FILE_ROW);
        std::string name(row, strnlen(row, DBD_FILE_NAME_BYTES - 1));
        std::replace(name.begin(), name.end(), '\\', '/');
        names->push_back(std::move(name));
    }
    return true;
}

void db__ctrl_reset_for_tests() {
    g_stamp = 0;
    g_pages_set = false;
    hash_delete_ht(&g_uuid_cache);
}
