#include "programs/dbspill/dbspill.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "include/ks_errno.h"
#include "include/tbs_status.h"
#include "lib/db/api/db4_dl.h"
#include "lib/db/api/db_open.h"
#include "lib/db/engine/dbe_cache.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/api/db_version.h"
#include "lib/ks/imsg.h"
#include "lib/ks/ks_product.h"
#include "lib/ks/strutl.h"

namespace {

constexpr imsg_msg_def kDefs[] = {
    {1, "Error from libdb (%d)\n"},                                           // 0
    {2, "Usage: %s [-mkreplica dump_dir_pname] [db_dir_pname [hostname]]\n"},  // 1
    {3, "You must be root to run %s\n"},                                       // 2
    {4, "Cannot open database in '%s': "},                                     // 3
    {5, "Timeout trying to start a transaction\n"},                            // 4
    {6, "Dumper done.\n"},                                                     // 5
    {7, "You must be a member of the Administrators group to run %s\n"},       // 6
};
IMSG_DEFINE_TABLE(dbspill_table, "db_lib", "libdb", 7, kDefs);

enum : int { kMsgLibdb = 0, kMsgUsage = 1, kMsgOpen = 3, kMsgTimeout = 4, kMsgDone = 5 };
constexpr int kTbsOperationFailed = 46;
constexpr int32_t kTextSize = 1024;
constexpr int32_t kReadIntent = 1, kReadTrans = 1;
constexpr int64_t kViewBudget = 32 << 20;  // file pages kept mapped (dbe_cache.h)
constexpr int32_t kClientLevel = 9, kClientVersion = 11;
constexpr db_status_t kLockTimeout = 4;

const char *g_prog = "dbspill";

int usage() {
    imsg_print(IMSG_TYPE_ERROR, &dbspill_table, kMsgUsage, g_prog);
    return 1;
}

int libdb_failed(db_status_t st, bool cont = false) {
    imsg_print(cont ? IMSG_TYPE_ERROR_CONT : IMSG_TYPE_ERROR, &dbspill_table, kMsgLibdb, int(st));
    return 1;
}

// A read transaction in area: 0, or 1 after its message.
int start_read(db_handle_t *h, int32_t area) {
    const db_status_t st = db_start_trans(h, kReadTrans, area);
    if (st == kLockTimeout) {
        imsg_print(IMSG_TYPE_ERROR, &dbspill_table, kMsgTimeout);
        return 1;
    }
    return st ? libdb_failed(st) : 0;
}

bool has_dotdot(const std::string &p) {
    for (size_t at = 0; (at = p.find("..", at)) != std::string::npos; at += 2)
        if ((at == 0 || p[at - 1] == '/') && (at + 2 == p.size() || p[at + 2] == '/')) return true;
    return false;
}

// The dump directory as the writer takes it: absolute, without "..".  A
// directory that exists is resolved; one that does not is named from the
// current directory, and the writer reports it missing.
bool absolute_dir(const char *arg, std::string *out) {
    if (arg[0] == '/' && !has_dotdot(arg)) return *out = arg, true;
    char resolved[PATH_MAX];
    if (realpath(arg, resolved)) return *out = resolved, true;
    if (arg[0] == '/') return *out = arg, true;  // the writer refuses it
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return false;
    *out = std::string(cwd) + "/" + arg;
    return true;
}

// The dump from the open handle on: 0 or 1.
int dump(db_handle_t *h, const std::string &dump_dir, int32_t replica) {
    if (start_read(h, 1)) return 1;
    int32_t session = 0;
    if (db_status_t st = db_dump_open(h, dump_dir.c_str(), replica, &session)) return libdb_failed(st);
    char text[kTextSize];
    for (;;) {
        text[0] = '\0';
        int32_t next_area = 0, done = 0;
        if (db_status_t st = db_dump_more(h, session, kTextSize, text, &next_area, &done)) return libdb_failed(st);
        if (text[0]) imsg_print(IMSG_TYPE_OUTPUT, imsg_src("%s\n"), -1, text);
        if (next_area) {
            if (db_status_t st = db_end_trans(h)) return libdb_failed(st);
            if (start_read(h, 2)) return 1;
        }
        if (done) break;
    }
    if (db_status_t st = db_dump_close(h, &session)) return libdb_failed(st);
    if (db_status_t st = db_end_trans(h)) return libdb_failed(st);
    if (db_status_t st = db_close_db(h)) return libdb_failed(st);
    imsg_print(IMSG_TYPE_OUTPUT, &dbspill_table, kMsgDone);
    return 0;
}

}  // namespace

const imsg_msg_table_t *_dbspill_db_msg_table_adr() { return &dbspill_table; }

int dbspill_main(int argc, char **argv) {
    // Named before the first message (the runtime's start-up may warn).
    if (argc > 0 && argv[0]) g_prog = argv[0];
    imsg_set_app_name(g_prog);
    ks_system_init();
    std::setlocale(LC_ALL, "");
    if (argc > 1 && is_version_query(argv[1])) {
        print_version_line("dbspill");
        return 0;
    }
    int32_t replica = 0;
    const char *dump_arg = ".";
    int i = 1;
    while (i < argc && argv[i][0] == '-') {
        if (std::strcmp(argv[i], "-mkreplica") != 0 || i + 1 >= argc) return usage();
        replica = 1;
        dump_arg = argv[i + 1];
        i += 2;
    }
    const int positional = argc - i;
    if (positional > 2) return usage();
    const char *dir_arg = positional >= 1 ? argv[i] : ".";
    const char *host_arg = positional == 2 ? argv[i + 1] : "";
    // A longer argument would name another directory or host: refused.
    if (std::strlen(dir_arg) >= size_t(DBSPILL_DIR_BYTES) || std::strlen(host_arg) >= size_t(DBSPILL_HOST_BYTES))
        return usage();
    char db_dir[DBSPILL_DIR_BYTES], host[DBSPILL_HOST_BYTES];
    strutl_cpy_buf(db_dir, dir_arg, sizeof db_dir);
    strutl_cpy_buf(host, host_arg, sizeof host);

    // A pass over the whole database: the file pages it copied are given
    // back once they pass the budget, so its memory does not grow with the
    // database.
    dio_set_view_budget(kViewBudget);
    if (db_status_t st = db_set_effective_ids_from_db_dir(db_dir)) return libdb_failed(st);
    db_handle_t *h = nullptr;
    const db_status_t opened = db_open_db_skip_host_check(host, db_dir, kReadIntent, kClientLevel, &h);
    db_client_version(h, kClientVersion);
    if (opened != 0 || !h) {
        imsg_print(IMSG_TYPE_ERROR, &dbspill_table, kMsgOpen, db_dir);
        return libdb_failed(opened ? opened : 1, true);
    }
    std::string dump_dir;
    if (!absolute_dir(dump_arg, &dump_dir)) {
        imsg_print_shared(IMSG_TYPE_ERROR, "libdb", _tbs_cmsg_tbs_msg_table_adr(), kTbsOperationFailed, "getcwd()",
                          tbs_strerror(ks_errno_from_host(errno)));
        return 1;
    }
    return dump(h, dump_dir, replica);
}
