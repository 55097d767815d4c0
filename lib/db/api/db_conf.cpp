#include "lib/db/api/db_conf.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "include/ks_errno.h"
#include "include/tbs_status.h"
#include "lib/db/core/db__err.h"
#include "lib/db/core/db__stats.h"
#include "lib/ks/date.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/imsg.h"
#include "lib/tbs/tbs_product.h"
#include "nt/lib/unix_nt.h"

namespace {

constexpr int32_t kTimeout = 240, kDeadman = 60, kTafSleep = 10, kTafRetries = 50;
constexpr int32_t kLocksThreshold = 86400, kRpcTime = 1000;
constexpr int32_t kJournalMin = 5000000;
// Lines are read in pieces of at most this many characters.
constexpr size_t kPiece = 1023;
// Basic-types messages of the reader.
constexpr int kMsgCloseFailed = 19, kMsgReadFailed = 20;

int32_t g_journal_limit = 0;
// The reader: the next time (seconds) the file may be looked at, the
// modification time (nanoseconds) of the file as last read (0: none), and
// the read-once flag of the first open, create, delete or schema call.
int64_t g_next_look = 0;
int64_t g_mtime = 0;
bool g_read_once = false;

const db_stats_state_t kStatsDefaults = {0, 0, 0, 0, 0, 0, kLocksThreshold, kLocksThreshold, kRpcTime};

void warn(int index, const char *text) {
    imsg_print(IMSG_TYPE_WARNING, _db_db_msg_table_adr(), index, text);
}

// The three outcomes of reading a number from an option's value text.
enum class scan { number, not_number, empty };

// A decimal int32 after optional white space and sign; a value out of the
// int32 range is not a number.  What follows the digits is ignored.
scan scan_int(const char *text, int32_t *out) {
    const char *p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) return scan::empty;
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(p, &end, 10);
    if (end == p || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return scan::not_number;
    *out = int32_t(v);
    return scan::number;
}

// A counted option: the scan into var, and the value a text that is not a
// number gives.
void counted(const char *value, int32_t *var, int32_t not_number) {
    if (scan_int(value, var) == scan::not_number) *var = not_number;
}

void opt_timeout(const char *value) {
    int32_t &v = db_transaction_timeout;
    if (scan_int(value, &v) == scan::not_number) {
        warn(DB_MSG_BAD_TIMEOUT, value);
        v = kTimeout;
    }
    if (v == 0) {
        v = DB_NO_LIMIT;
    } else if (v < kTimeout) {
        warn(DB_MSG_BAD_TIMEOUT, value);
        v = kTimeout;
    }
}

void opt_deadman(const char *value) {
    int32_t v = 0;
    switch (scan_int(value, &v)) {
    case scan::number:
        if (v >= 0) {
            db_deadman_timeout = v;
            break;
        }
        [[fallthrough]];
    case scan::not_number:
        warn(DB_MSG_BAD_DEADMAN, value);
        db_deadman_timeout = kDeadman;
        break;
    case scan::empty: break;
    }
    if (db_deadman_timeout == 0) db_deadman_timeout = DB_NO_LIMIT;
}

void opt_collect(const char *value) {
    db_stats_state.stats_collect = 1;
    counted(value, &db_stats_state.stats_interval, 0);
}
void opt_cache(const char *) { db_stats_state.stats_cache = 1; }
void opt_retain(const char *) { db_stats_state.stats_retain = 1; }
void opt_locks_held(const char *value) {
    db_stats_state.stats_locks = 1;
    counted(value, &db_stats_state.stats_locks_held, kLocksThreshold);
}
void opt_locks_wait(const char *value) {
    db_stats_state.stats_locks = 1;
    counted(value, &db_stats_state.stats_locks_wait, kLocksThreshold);
}

// A negative threshold is never stored, so a later "-rpc_time" without a
// number cannot switch the timing on with one.
void opt_rpc_time(const char *value) {
    db_stats_state.stats_rpc = 1;
    int32_t v = 0;
    scan r = scan_int(value, &v);
    if (r == scan::number && v >= 0) {
        db_stats_state.stats_rpc_time = v;
    } else if (r != scan::empty) {
        db_stats_state.stats_rpc = 0;
        warn(DB_MSG_BAD_RPC_TIME, value);
    }
}

void opt_journal_file_limit(const char *value) {
    if (scan_int(value, &g_journal_limit) == scan::not_number) g_journal_limit = 0;
    else if (g_journal_limit < kJournalMin) g_journal_limit = kJournalMin;
}

void opt_suppress_dsync(const char *) { suppress_str_file_dsync = 1; }
void opt_warden_path(const char *) {
    imsg_print(IMSG_TYPE_WARNING, _db_db_msg_table_adr(), DB_MSG_NO_WARDEN_PATH);
}
void opt_taf_sleep(const char *value) { counted(value, &db_taf_sleep, kTafSleep); }
void opt_taf_retries(const char *value) { counted(value, &db_taf_retries, kTafRetries); }

struct option {
    const char *word;
    void (*apply)(const char *value);
};
constexpr option kOptions[] = {
    {"-timeout", opt_timeout},
    {"-deadman", opt_deadman},
    {"-collect", opt_collect},
    {"-cache", opt_cache},
    {"-retain", opt_retain},
    {"-locks_held", opt_locks_held},
    {"-locks_wait", opt_locks_wait},
    {"-rpc_time", opt_rpc_time},
    {"-journal_file_limit", opt_journal_file_limit},
    {"-suppress_dsync", opt_suppress_dsync},
    {"-warden_path", opt_warden_path},
    {"-taf_sleep", opt_taf_sleep},
    {"-taf_retries", opt_taf_retries},
};

// One line (or piece of a long one): the option word, then its value text.
void apply_line(char *line) {
    char *word = line;
    while (std::isspace(static_cast<unsigned char>(*word))) ++word;
    char *end = word;
    while (*end && !std::isspace(static_cast<unsigned char>(*end))) ++end;
    char *value = end;
    if (*end) {
        *end = '\0';
        value = end + 1;
    }
    for (const option &o : kOptions)
        if (std::strcmp(word, o.word) == 0) {
            o.apply(value);
            return;
        }
    warn(DB_MSG_UNKNOWN_OPTION, word);
}

const char *errno_text(int host_errno) { return imsg_strerror(ks_errno_from_host(host_errno)); }

// Every line of an open file; a line longer than kPiece characters is taken
// as several of at most kPiece.
void read_lines(FILE *f) {
    char *buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&buf, &cap, f)) >= 0) {
        std::string line(buf, size_t(n));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t at = 0;
        do {
            std::string piece = line.substr(at, kPiece);
            apply_line(piece.data());
            at += kPiece;
        } while (at < line.size());
    }
    std::free(buf);
}

}  // namespace

int32_t db_transaction_timeout = kTimeout;
int32_t db_deadman_timeout = kDeadman;
int32_t db_taf_sleep = kTafSleep;
int32_t db_taf_retries = kTafRetries;
int32_t suppress_str_file_dsync = 0;
char *db_warden_path = nullptr;
db_stats_state_t db_stats_state = kStatsDefaults;

void db_conf_set_defaults() {
    db_transaction_timeout = kTimeout;
    db_deadman_timeout = kDeadman;
    db_stats_state = kStatsDefaults;
    g_journal_limit = 0;
    suppress_str_file_dsync = 0;
    db_taf_sleep = kTafSleep;
    db_taf_retries = kTafRetries;
    db_warden_path = nullptr;
}

void db_refresh_db_conf() {
    date_timeval_t tv = {};
    date_get_timeval(&tv);
    if (tv.tv_sec < g_next_look) return;
    g_next_look = int64_t(tv.tv_sec) + 60;

    char path[1024];
    tbs_product_host_config_dir(path, "db.conf");
    fileutl_stat_t st;
    if (fileutl_stat(path, 1, &st) != 0) {
        if (g_mtime != 0) {
            g_mtime = 0;
            db_conf_set_defaults();
        }
        errno = 0;
        return;
    }
    // Nanoseconds: an edit within the second of the last read is seen too.
    int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (mtime == g_mtime) return;
    g_mtime = mtime;
    db_conf_set_defaults();
    FILE *f = unix_nt_fopen(path, "r");
    if (!f) {
        imsg_print_shared(IMSG_TYPE_ERROR, "libdb", _tbs_cmsg_tbs_msg_table_adr(), kMsgReadFailed, path,
                          errno_text(errno));
        errno = 0;
        return;
    }
    read_lines(f);
    if (unix_nt_fclose(f) != 0)
        imsg_print_shared(IMSG_TYPE_WARNING, "libdb", _tbs_cmsg_tbs_msg_table_adr(), kMsgCloseFailed,
                          path, errno_text(errno));
    errno = 0;
}

int32_t db__conf_journal_file_limit() { return g_journal_limit; }

void db__conf_refresh_once() {
    if (g_read_once) return;
    db_refresh_db_conf();
    g_read_once = true;
}

void db__conf_reset_for_tests() {
    g_next_look = 0;
    g_mtime = 0;
    g_read_once = false;
    db_conf_set_defaults();
}
