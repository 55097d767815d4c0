/*
 * Creates a database and fills it from the dump in the current directory. dbfill_main settles the
 * schema version, refuses a directory that already holds a database, creates and opens a new one
 * and passes the handle to load, which runs one load session to its end. Meanwhile the schema
 * version file is kept under the loading name, so an interrupted run cannot pass for a finished
 * database. It gets its name back only once the database is closed and its files are on disk.
 * Failures print a message and end in status 1.
 */
#include "programs/dbfill/dbfill.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <clocale>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "include/ks_errno.h"
#include "include/tbs_status.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db4_dl.h"
#include "lib/db/core/db__ctrl.h"
#include "lib/db/api/db_open.h"
#include "lib/db/engine/dbe_cache.h"
#include "lib/db/api/db_version.h"
#include "lib/ks/clp.h"
#include "lib/ks/imsg.h"
#include "lib/ks/ks_product.h"
#include "lib/ks/strutl.h"
#include "lib/ks/sysutl.h"

namespace {

constexpr imsg_msg_def kDefs[] = {
    {1, "Error from libdb (%d)\n"},                                        // 0
    {2, "Usage: %s db_dir_pname\n"},                                       // 1
    {3, "Cannot open database in '%s': "},                                 // 2
    {4, "Loader done.\n"},                                                 // 3
    {5, "Cannot create database in '%s': "},                               // 4
    {6, "Cannot disable force writing for database in '%s': "},            // 5
    {7, "Dumped schema version is %d\n"},                                  // 6
    {8, "You must be a member of the Administrators group to run %s\n"},   // 7
    {9, "Unsupported schema %d specified on command line.\n"},             // 8
};
// The 9 is the number of rows in kDefs and has to change with them.
IMSG_DEFINE_TABLE(dbfill_table, "db_lib", "libdb", 9, kDefs);

// These are positions in kDefs, one less than the message numbers: kMsgSchema is 8 and prints
// message 9. Inserting or moving a row means renumbering them.
enum : int {
    kMsgLibdb = 0, kMsgUsage = 1, kMsgOpen = 2, kMsgDone = 3, kMsgCreate = 4, kMsgForce = 5, kMsgDumped = 6,
    kMsgSchema = 8,
};
constexpr int kTbsOperationFailed = 46;
constexpr int32_t kCacheDefault = 4096, kCacheMin = 512, kCacheMax = 32766;
constexpr int32_t kTextSize = 1024;
constexpr int32_t kUpdateIntent = 2;
constexpr int64_t kViewBudget = 32 << 20;  // file pages kept mapped (dbe_cache.h)
// The EEXIST of the status numbering.
constexpr int kStatusExists = 17;

const char *g_prog = "dbfill";

// Returns the exit status, so that callers can print and leave in one statement.
int usage() {
    imsg_print(IMSG_TYPE_ERROR, &dbfill_table, kMsgUsage, g_prog);
    return 1;
}

// Message 0 with the status; cont: it goes on the line of the message
// printed just before.
int libdb_failed(db_status_t st, bool cont = false) {
    imsg_print(cont ? IMSG_TYPE_ERROR_CONT : IMSG_TYPE_ERROR, &dbfill_table, kMsgLibdb, int(st));
    return 1;
}

// The text is passed as an argument to "%s" and not as the format, so a percent sign in a
// directory name is printed as it is.
void plain_error(const char *text, bool cont = false) {
    imsg_print(cont ? IMSG_TYPE_ERROR_CONT : IMSG_TYPE_ERROR, imsg_src("%s"), -1, text);
}

std::string in_dir(const std::string &dir, const char *name) { return dir + "/" + name; }

bool exists(const std::string &path) {
    struct stat st;
    // lstat does not follow links, so a dangling link still counts as something in the way.
    return lstat(path.c_str(), &st) == 0;
}

std::string version_file(const std::string &dir) { return in_dir(dir, DB__CTRL_VERSION_FILE); }
std::string loading_file(const std::string &dir) { return in_dir(dir, DB__CTRL_LOADING_FILE); }

// A database, finished or not, is already in dir.
bool holds_database(const std::string &dir) {
    // The loading name counts too, so what an interrupted load left behind is refused and not
    // loaded over.
    return exists(version_file(dir)) || exists(loading_file(dir)) || exists(in_dir(dir, DB__CTRL_DICT_FILE));
}

bool fsync_path(const std::string &path, int flags) {
    // A read-only descriptor is enough for fsync. A link is refused instead of syncing whatever it
    // points to.
    const int fd = open(path.c_str(), flags | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    // close comes first in the expression so that the descriptor is released even when fsync
    // failed.
    return close(fd) == 0 && ok;
}

// Every regular file of dir and then dir itself forced to disk.
bool sync_directory(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (!d) return false;
    bool ok = true;
    while (struct dirent *e = readdir(d)) {
        const std::string path = in_dir(dir, e->d_name);
        struct stat st;
        // fsync_path stands before "&& ok" so that one failure does not keep the remaining files
        // from being synced. Subdirectories are passed over.
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ok = fsync_path(path, 0) && ok;
    }
    closedir(d);
    // The directory goes last, after its files; its own sync covers the entries that name them.
    return fsync_path(dir, O_DIRECTORY) && ok;
}

// The schema version file set aside while the load runs (and back).
bool move_file(const std::string &from, const std::string &to) { return rename(from.c_str(), to.c_str()) == 0; }

void say_incomplete(const std::string &dir) {
    std::string text = "The database in '" + dir + "' is incomplete and must be created again.\n";
    plain_error(text.c_str());
}

// The load itself, from the open handle on: 0 or 1.
int load(db_handle_t *h, const std::string &dir, int32_t schema) {
    // Writes need not be forced one by one during the load, because dbfill_main syncs the whole
    // directory at the end and an interrupted load is discarded anyway.
    if (db_status_t st = db_dl_utl_set_force_write(h, 0)) {
        imsg_print(IMSG_TYPE_ERROR, &dbfill_table, kMsgForce, dir.c_str());
        return libdb_failed(st, true);
    }
    // The dump is the current directory, named absolutely for the session
    // call.
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) {
        imsg_print_shared(IMSG_TYPE_ERROR, "libdb", _tbs_cmsg_tbs_msg_table_adr(), kTbsOperationFailed, "getcwd()",
                          tbs_strerror(ks_errno_from_host(errno)));
        return 1;
    }
    int32_t dumped = 0, session = 0;
    if (db_status_t st = db_load_open(h, cwd, schema, &dumped, &session)) return libdb_failed(st);
    imsg_print(IMSG_TYPE_OUTPUT, &dbfill_table, kMsgDumped, int(dumped));
    char text[kTextSize];
    // The end is tested only after the text has been printed, so a message that comes with the
    // last step is not lost. A step may also have nothing to say, and then no blank line appears.
    for (int32_t done = 0; !done;) {
        if (db_status_t st = db_load_more(h, session, kTextSize, text, &done)) return libdb_failed(st);
        if (text[0]) imsg_print(IMSG_TYPE_OUTPUT, imsg_src("%s\n"), -1, text);
    }
    if (db_status_t st = db_load_close(h, &session)) return libdb_failed(st);
    return 0;
}

}  // namespace

const imsg_msg_table_t *_dbfill_db_msg_table_adr() { return &dbfill_table; }

// Turns the setting into a page count from 512 to 32766. Null or text without a number gives 4096;
// otherwise the leading digits count and the rest is ignored: " +8192x" gives 8192, "100" and "-5"
// give 512, and "40000" gives 32766.
int32_t dbfill_cache_pages(const char *env) {
    if (!env) return kCacheDefault;
    const char *p = env;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    // from_chars accepts no plus sign and skips no blanks, so both are consumed before it is
    // called.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long v = 0;
    const char *end = p + std::strlen(p);
    auto [stop, ec] = std::from_chars(p, end, v);
    if (stop == p) return kCacheDefault;
    // On overflow from_chars leaves v at 0, which would be raised to the minimum below. The sign
    // therefore decides here which limit applies.
    if (ec == std::errc::result_out_of_range) return negative ? kCacheMin : kCacheMax;
    if (negative) v = -v;
    if (v < kCacheMin) return kCacheMin;
    if (v > kCacheMax) return kCacheMax;
    return int32_t(v);
}

int dbfill_main(int argc, char **argv) {
    // Named before the first message (the runtime's start-up may warn).
    if (argc > 0 && argv[0]) g_prog = argv[0];
    imsg_set_app_name(g_prog);
    ks_system_init();
    std::setlocale(LC_ALL, "");
    if (argc > 1 && is_version_query(argv[1])) {
        print_version_line("dbfill");
        return 0;
    }
    if (argc < 2) return usage();
    // The 1 is the value the loop below expects back for this flag, and the null name ends the
    // table.
    static const clp_flag_t kFlags[] = {{"-sch[ema]", 1, 0}, {nullptr, -1, 0}};
    clp_hdl_t *clp = clp_create_hdl_using_argv(argc - 1, argv + 1, kFlags, nullptr);
    if (!clp) return usage();
    bool have_schema = false;
    long asked = 0;
    for (;;) {
        int value = -1;
        const int r = clp_get_next_flag_value(clp, 0, &value);
        if (r == CLP_DONE) break;
        if (r != CLP_FOUND || value != 1) return usage();
        char *text = nullptr;
        if (clp_get_next_arg(clp, &text) != CLP_FOUND) {
            plain_error("Missing schema version\n");
            return usage();
        }
        // A long may be wider than 32 bits, so the range is checked before the casts to int32_t
        // below. If the flag is repeated, the last value counts.
        if (strutl_strtol(text, 0, &asked) != 0 || asked < INT32_MIN || asked > INT32_MAX) {
            plain_error("Problem with schema arg\n");
            return usage();
        }
        have_schema = true;
    }
    char *dir_arg = nullptr;
    if (clp_get_next_arg(clp, &dir_arg) != CLP_FOUND || !dir_arg) return usage();
    const std::string dir = dir_arg;

    int32_t schema = 0;
    if (have_schema) {
        int32_t supported = 0, values[2], count = 0, total = 0;
        // The version is checked before anything is created, so a bad one leaves the directory
        // untouched. Only supported is used; the other results are just what the call requires.
        if (db_status_t st = db_get_schema_versions(nullptr, int32_t(asked), &supported, 2, values, &count, &total))
            return libdb_failed(st);
        if (!supported) {
            imsg_print(IMSG_TYPE_ERROR, &dbfill_table, kMsgSchema, int(asked));
            return 1;
        }
        schema = int32_t(asked);
    } else {
        int32_t in_dir_schema = 0;
        // Without the flag, the version reported in the last argument is used; no directory is
        // passed, so the other number is ignored.
        if (db_status_t st = db_get_schema_version(nullptr, nullptr, &in_dir_schema, &schema))
            return libdb_failed(st);
    }
    // A pass over the whole database: the file pages it copied are given
    // back once they pass the budget, so its memory does not grow with the
    // database.
    dio_set_view_budget(kViewBudget);
    // Comes before the directory is examined and the files are made, so that those steps run under
    // the ids set here.
    if (db_status_t st = db_set_effective_ids_from_db_dir(dir.c_str())) return libdb_failed(st);
    if (int st = sysutl_initialize_umask(1, 2)) {
        imsg_print_shared(IMSG_TYPE_ERROR, "libdb", _tbs_cmsg_tbs_msg_table_adr(), kTbsOperationFailed,
                          "sysutl_initialize_umask()", tbs_strerror(st));
        return 1;
    }
    // A database already there is left alone.
    if (holds_database(dir)) {
        imsg_print(IMSG_TYPE_ERROR, &dbfill_table, kMsgCreate, dir.c_str());
        plain_error((std::string(tbs_strerror(kStatusExists)) + "\n").c_str(), true);
        return 1;
    }
    if (db_status_t st = db_create_db_schema(nullptr, dir.c_str(), 0, schema)) {
        imsg_print(IMSG_TYPE_ERROR, &dbfill_table, kMsgCreate, dir.c_str());
        return libdb_failed(st, true);
    }
    db_handle_t *h = nullptr;
    // The result is kept and looked at only after the rename. Returning at once on a failed open
    // would leave the version file in place, and the empty database would look finished.
    const db_status_t opened =
        db_open_db_no_trans(nullptr, dir.c_str(), kUpdateIntent, dbfill_cache_pages(std::getenv("ZEPH_LOADER_NEW_CACHE_SIZE")), 0, &h);
    // From here on the directory holds an unfinished database until the
    // load has succeeded.
    if (!move_file(version_file(dir), loading_file(dir))) {
        imsg_print_shared(IMSG_TYPE_ERROR, "libdb", _tbs_cmsg_tbs_msg_table_adr(), kTbsOperationFailed, "rename()",
                          tbs_strerror(ks_errno_from_host(errno)));
        return 1;
    }
    if (opened != 0) {
        imsg_print(IMSG_TYPE_ERROR, &dbfill_table, kMsgOpen, dir.c_str());
        libdb_failed(opened, true);
        say_incomplete(dir);
        return 1;
    }
    if (load(h, dir, schema) != 0) {
        say_incomplete(dir);
        return 1;
    }
    // Closed before the sync, so that anything written while closing is forced to disk as well.
    if (db_status_t st = db_close_db(h)) {
        libdb_failed(st);
        say_incomplete(dir);
        return 1;
    }
    // The order matters. The data reaches the disk first, then the version file gets its name
    // back, then the directory is synced again so that the rename itself lasts. Renaming first
    // could, after a crash, leave a database marked finished with part of its data missing.
    if (!sync_directory(dir) || !move_file(loading_file(dir), version_file(dir)) || !fsync_path(dir, O_DIRECTORY)) {
        imsg_print_shared(IMSG_TYPE_ERROR, "libdb", _tbs_cmsg_tbs_msg_table_adr(), kTbsOperationFailed, "fsync()",
                          tbs_strerror(ks_errno_from_host(errno)));
        say_incomplete(dir);
        return 1;
    }
    // Printed only when the finished state is on disk, so a script can rely on it.
    imsg_print(IMSG_TYPE_OUTPUT, &dbfill_table, kMsgDone);
    return 0;
}
