// strtally's run: start-up checks, the open, the three walks in chunks under
// read locks, the report.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbutil/strtally/strtally.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_lock.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/dbe_task.h"
#include "lib/db/engine/dbe_trx.h"
#include "lib/ks/fileutl_name.h"
#include "lib/ks/ks_product.h"
#include "lib/ks/server_id_nt.h"
#include "lib/ks/sysutl.h"

namespace {

// Counts a VOB's string-file use by walking database records and prints it beside the file's size
// on disk. run_all checks the directory, host and schema, opens the database, runs the walks and
// turns their result into the exit status. A walk takes the locks, reads its first record through
// first_record and calls next_chunk after each record, which renews the locks every CHUNK records
// so that writers get a turn. The walks share one run, whose tally strtally_print_report reads
// last. They return 0, -1 for a refused lock or WALK_FAILED, and hold no locks afterwards.
constexpr int CHUNK = 300;
constexpr int ATTEMPTS = 3;
constexpr int32_t STRING_REC = 10005;
constexpr int32_t FREE_OFFSET_KEY = 4001;
constexpr int32_t FREE_LAST_KEY = 4001;
// Up to this many bytes of a string add nothing to the string-file total; what goes beyond them is
// counted as overflow.
constexpr int STRING_INLINE = 89;
constexpr uint64_t MAX_STRING_FILE = 9223372036854775807ull;

void default_pause(int seconds) { ::sleep(unsigned(seconds)); }
strtally_pause_fn g_pause = default_pause;
strtally_chunk_fn g_between_chunks = nullptr;

// The object, event, attribute-value and derived-object-link types, then
// the three types walked (STRING, CONFIG_REC, STRING_FREE): the engine
// reads no file of a type that is not locked.
constexpr int LOCKS = 7;
// Holds what differs between the two schemas: the key that walks CONFIG_REC and the record types
// to lock. The array goes to d_lock_group with the count LOCKS, so a table with fewer entries
// would pass zeroed items.
struct schema_numbers {
    int32_t config_key;
    dbe_lock_item locks[LOCKS];
};
const schema_numbers SCHEMA_80 = {
    48000, {{10006, 'r'}, {10032, 'r'}, {10043, 'r'}, {10046, 'r'}, {10005, 'r'}, {10048, 'r'}, {10004, 'r'}}};
const schema_numbers SCHEMA_54 = {
    30000, {{10006, 'r'}, {10014, 'r'}, {10025, 'r'}, {10028, 'r'}, {10005, 'r'}, {10030, 'r'}, {10004, 'r'}}};

struct tally {
    uint64_t strings = 0, overflow = 0, overflow_bytes = 0;
    uint64_t configs = 0, config_bytes = 0;
    uint64_t free_chunks = 0, free_bytes = 0, longest = 0;
};

// opened, task and str_fd tell strtally_close_db what there is to release. buf takes whichever
// record is read, so it must be at least as large as the largest type walked; the walks pick
// fields out of it by byte offset.
struct run {
    const char *prog = "strtally";
    bool free_only = false;
    const schema_numbers *sch = &SCHEMA_80;
    dbe_task *task = nullptr;
    int str_fd = -1;
    bool opened = false;
    tally t;
    std::vector<uint8_t> buf = std::vector<uint8_t>(65536);
};

// Also called after a refused attempt, because d_begin_trans may have succeeded before the locks
// were denied, and the next attempt begins a transaction again.
void strtally_end_chunk(run &r) {
    d_commit_trans(&r.task);
    d_free_all_locks(&r.task);
}

void strtally_close_db(run &r) {
    // The database is closed while its task still exists, since d_close_db takes that task. Each
    // handle is reset after its release, so a second call does nothing.
    if (r.opened) d_close_db(&r.task);
    r.opened = false;
    if (r.task) {
        d_destroy_task(&r.task);
        if (db_status != 0) std::printf("Unable to properly close task:%d\n", int(db_status));
        r.task = nullptr;
    }
    if (r.str_fd >= 0) ::close(r.str_fd);
    r.str_fd = -1;
}


// 1 when locked, 0 after three refused attempts.
int strtally_lock_db(run &r) {
    // Pauses come between attempts, not after the last: refusals 1 and 2 are each followed by a
    // 3-second pause, so the third returns 0 after about 6 seconds of waiting. The transaction and
    // locks are given up before the pause, so nobody waits on this process meanwhile.
    for (int attempt = 1;; ++attempt) {
        int32_t st = d_begin_trans("lock db", &r.task);
        if (st == 0) st = d_lock_group(LOCKS, r.sch->locks, &r.task, 0);
        if (st == 0) return 1;
        if (attempt >= ATTEMPTS) break;
        std::printf("Attempt #%d to get database lock failed. Retrying...\n", attempt);
        std::fflush(stdout);
        strtally_end_chunk(r);
        g_pause(3);
    }
    std::printf("Attempt #%d to get database lock failed. Retrying...\n", ATTEMPTS);
    std::printf("Can't lock database after %d attempts, try again later!\n", ATTEMPTS);
    strtally_end_chunk(r);
    return 0;
}

// Status of a walk that failed inside: the caller ends the run with 1.
constexpr int WALK_FAILED = -2;

// Frees the locks so that a walk can return this value directly. It differs from the -1 of a
// refused lock because run_all ends with 1 for one and 255 for the other.
int strtally_fail(run &r) {
    strtally_end_chunk(r);
    return WALK_FAILED;
}

// The first record of a walk: 0 read, 2 none (warned), else failed.
int first_record(run &r, const char *rec_name, int32_t st) {
    // st comes from the positioning call in the caller's argument, which has already made a record
    // current for d_read_record to copy. An empty type is no failure: the walk turns the 2 into 0
    // and its totals stay 0.
    if (st == 2) {
        std::printf("***WARNING: No %s records found!!\n", rec_name);
        strtally_end_chunk(r);
        return 2;
    }
    if (st != 0) {
        std::printf("Error on %s REC FIRST: %d\n", rec_name, int(st));
        return strtally_fail(r);
    }
    if (int32_t rs = d_read_record(r.buf.data(), &r.task, 0)) {
        std::printf("Error on %s READ FIRST: %d\n", rec_name, int(rs));
        return strtally_fail(r);
    }
    return 0;
}

// After every CHUNK records: the locks freed and taken again, the walk
// positioned again by reposition(); false when the lock cannot be had.
template <class F> bool next_chunk(run &r, int &handled, const char *mid_msg, F reposition) {
    // The current record is already counted when this runs, and reposition() makes it current
    // again, so the walk continues with the one after it. With 301 records the locks are renewed
    // after the 300th, and the next step reaches the 301st without counting the 300th twice.
    if (++handled < CHUNK) return true;
    handled = 0;
    strtally_end_chunk(r);
    if (g_between_chunks) g_between_chunks();
    if (!strtally_lock_db(r)) {
        std::printf("%s", mid_msg);
        return false;
    }
    reposition();
    return true;
}

int strtally_count_strings(run &r) {
    if (!strtally_lock_db(r)) {
        std::printf("Failed to get initial transaction for string object reporting.\n");
        return -1;
    }
    int st = first_record(r, "STRING", d_first_of_type(STRING_REC, &r.task, 0));
    if (st == 2) return 0;
    if (st != 0) return st;
    int handled = 0;
    for (;;) {
        int32_t len = 0;
        std::memcpy(&len, r.buf.data(), 4);
        ++r.t.strings;
        // A length of 89 counts as a plain string; a length of 100 counts as one overflow of 11
        // bytes.
        if (len > STRING_INLINE) {
            ++r.t.overflow;
            r.t.overflow_bytes += uint64_t(len - STRING_INLINE);
        }
        // The address is saved before next_chunk may free the locks. This walk follows no key, so
        // the address is what finds its place again.
        db_address here = 0;
        d_get_current_address(&here, &r.task, 0);
        if (!next_chunk(r, handled, "Failed to get mid-operation transaction for string object reporting.\n",
                        [&] { d_set_current_address(&here, &r.task, 0); }))
            return -1;
        if (d_next_of_type(&r.task, 0) != 0) break;
        d_read_record(r.buf.data(), &r.task, 0);
    }
    strtally_end_chunk(r);
    return 0;
}

int strtally_count_config_recs(run &r) {
    if (!strtally_lock_db(r)) {
        std::printf("Failed to get initial transaction for ConfigRec reporting.\n");
        return -1;
    }
    const int32_t key = r.sch->config_key;
    int st = first_record(r, "CONFIG_REC", d_first_key(key, &r.task, 0));
    if (st == 2) return 0;
    if (st != 0) return st;
    int handled = 0;
    for (;;) {
        uint32_t dbid = 0, bytes = 0;
        // The first 4 bytes are the value looked up to return to this record after a lock break;
        // the 4 bytes at offset 24 are the size added to the total.
        std::memcpy(&dbid, r.buf.data(), 4);
        std::memcpy(&bytes, r.buf.data() + 24, 4);
        ++r.t.configs;
        r.t.config_bytes += bytes;
        if (!next_chunk(r, handled, "Failed to get mid-operation transaction for ConfigRec reporting.\n",
                        [&] { d_lookup_key(key, &dbid, &r.task, 0); }))
            return -1;
        if (d_next_key(key, &r.task, 0) != 0) break;
        d_read_record(r.buf.data(), &r.task, 0);
    }
    strtally_end_chunk(r);
    return 0;
}

int strtally_count_free_space(run &r) {
    if (!strtally_lock_db(r)) {
        std::printf("Failed to get initial transaction for stringfree reporting.\n");
        return -1;
    }
    int st = first_record(r, "STRING_FREE", d_first_key(FREE_OFFSET_KEY, &r.task, 0));
    if (st == 2) return 0;
    if (st != 0) return st;
    int handled = 0;
    for (;;) {
        int64_t len = 0, off = 0;
        // The record starts with an 8-byte length, then an 8-byte offset. The walk follows the
        // offset key, so looking that offset up restores its position.
        std::memcpy(&len, r.buf.data(), 8);
        std::memcpy(&off, r.buf.data() + 8, 8);
        ++r.t.free_chunks;
        r.t.free_bytes += uint64_t(len);
        // The sign is tested first because the comparison is unsigned: a length of -1 would become
        // 18446744073709551615 and remain the longest.
        if (len > 0 && uint64_t(len) > r.t.longest) r.t.longest = uint64_t(len);
        if (!next_chunk(r, handled, "Failed to get mid-operation transaction for stringfree reporting.\n",
                        [&] { d_lookup_key(FREE_OFFSET_KEY, &off, &r.task, 0); }))
            return -1;
        if (d_next_key(FREE_OFFSET_KEY, &r.task, 0) != 0) break;
        d_read_record(r.buf.data(), &r.task, 0);
    }
    // The open tail (the last chunk in offset order) is not free space in use.
    if (int32_t ls = d_last_key(FREE_LAST_KEY, &r.task, 0)) {
        std::printf("Error pointing to last STRING_FREE record: %d\n", int(ls));
    } else if (int32_t rs = d_read_record(r.buf.data(), &r.task, 0)) {
        std::printf("Error reading last STRING_FREE record: %d\n", int(rs));
    } else {
        int64_t len = 0;
        std::memcpy(&len, r.buf.data(), 8);
        // With lengths 100 and 50 and a tail of 1000, free_bytes goes from 1150 to 150 and
        // free_chunks from 3 to 2. The walk has counted at least one record by now, so free_chunks
        // cannot wrap below 0.
        r.t.free_bytes -= uint64_t(len);
        r.t.free_chunks -= 1;
    }
    strtally_end_chunk(r);
    return 0;
}

bool strtally_print_report(run &r) {
    struct stat sb {};
    // Needs the descriptor from strtally_open_db, so the report must come before
    // strtally_close_db.
    if (::fstat(r.str_fd, &sb) != 0) {
        std::printf("fstat call failed: %s\n", std::strerror(errno));
        return false;
    }
    const tally &t = r.t;
    std::printf("\nString File Statistics\n");
    std::printf("======================================================\n\n");
    std::printf("record type             # records    string file bytes\n");
    std::printf("--------------------    ---------    -----------------\n");
    // With -free the STRING and CONFIG_REC walks do not run, and these rows would show zeros as if
    // they had been counted.
    if (!r.free_only) {
        std::printf("STRING (no overflow) %12" PRIu64 " %20" PRIu64 "\n", t.strings - t.overflow, uint64_t(0));
        std::printf("STRING (overflow)    %12" PRIu64 " %20" PRIu64 "\n", t.overflow, t.overflow_bytes);
        std::printf("CONFIG_REC           %12" PRIu64 " %20" PRIu64 "\n", t.configs, t.config_bytes);
        std::printf("------------------------------------------------------\n");
        std::printf("Bytes in use                      %20" PRIu64 "\n", t.overflow_bytes + t.config_bytes);
    }
    std::printf("STR_FREE             %12" PRIu64 " %20" PRIu64 "\n", t.free_chunks, t.free_bytes);
    std::printf("------------------------------------------------------\n");
    // This total is summed from the walks, while the next line shows the size the file system
    // reports. With 11 overflow, 200 config and 150 free bytes it is 361.
    if (!r.free_only)
        std::printf("Total string file size (DB)       %20" PRIu64 "\n",
                    t.overflow_bytes + t.config_bytes + t.free_bytes);
    std::printf("Total string file size (OS)       %20" PRId64 "\n", int64_t(sb.st_size));
    std::printf("------------------------------------------------------\n");
    std::printf("Max possible string file size     %20" PRIu64 "\n", MAX_STRING_FILE);
    std::printf("Longest free string length        %20" PRIu64 "\n\n", t.longest);
    return true;
}

// Each step's failure prints its message and ends the run with 1.
bool strtally_open_db(run &r, const std::string &dir) {
    // msg is the printf format for st, so it must hold exactly one %d.
    auto step = [](int32_t st, const char *msg) {
        if (st == 0) return true;
        std::printf(msg, int(st));
        return false;
    };
    const std::string d = dir + "/";
    // The task comes first because later calls take it, and the settings must be in place before
    // d_open_db uses them.
    if (!step(d_create_task(&r.task), "Opentask error: %d\n")) return false;
    if (!step(d_set_lockmgr("warden", &r.task), "Could not set LockMgr: %d\n")) return false;
    if (!step(d_set_dict_path(d.c_str(), &r.task), "Set db dict error: %d\n")) return false;
    if (!step(d_set_file_search_path(d.c_str(), &r.task), "Set db files error: %d\n")) return false;
    ::mkdir((dir + "/logs").c_str(), 0755);
    if (!step(d_set_log_dir((d + "logs/").c_str(), &r.task), "Set log dir error: %d\n")) return false;
    if (!step(d_set_taf_dir(d.c_str(), &r.task), "Set db taf error: %d\n")) return false;
    const std::string uid = std::to_string(::getpid());
    if (!step(d_set_userid(uid.c_str(), &r.task), "SetUID error: %d\n")) return false;
    if (!step(d_set_max_files(50, &r.task), "Set Num FILES error: %d\n")) return false;
    if (!step(d_setpages(8188, 4), "Set Num PAGES error: %d\n")) return false;
    if (int32_t st = d_open_db("vob_db", "s", &r.task)) {
        std::printf("Database Error on Open %d\n", int(st));
        strtally_close_db(r);
        return false;
    }
    r.opened = true;
    const std::string sf = dir + "/vob_db.str_file";
    r.str_fd = ::open(sf.c_str(), O_RDONLY | O_CLOEXEC);
    if (r.str_fd < 0) {
        std::printf("Could not open stringfile: %s\n", sf.c_str());
        strtally_close_db(r);
        return false;
    }
    return true;
}

int run_all(run &r, int argc, char **argv) {
    if (argc > 0 && argv[0]) r.prog = argv[0];
    if (argc > 2) {
        std::printf("\nUsage: %s [-free]\n", r.prog);
        std::printf("[default]  = Report string file statistics.\n");
        std::printf("-free   = Report only free space statistics (quicker).\n");
        return 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "-free") == 0) r.free_only = true;
    // Once per process (the mask stays set).
    static bool started = false;
    if (!started) ks_system_init();
    if (int st = started ? 0 : sysutl_initialize_umask(1, S_IWOTH)) {
        std::printf("Operation \"%s\" failed: %s.\n", "sysutl_initialize_umask()", std::strerror(st));
        return 1;
    }
    started = true;
    // Paths up to PATH_MAX: the directory with the longest name appended.
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd) || std::strlen(cwd) + sizeof "/vob_db.str_file" > sizeof cwd) {
        std::printf("%s: the current directory's path cannot be taken\n", r.prog);
        return 1;
    }
    const std::string dir = cwd;
    char storage[PATH_MAX], leaf[PATH_MAX];
    if (fileutl_strip_leaf(cwd, sizeof storage, storage, sizeof leaf, leaf) != 0) {
        std::printf("%s: the current directory's path cannot be taken\n", r.prog);
        return 1;
    }
    char host[1024];
    // A negative result means the wrong host, with the name to show in host; 0 means no .hostname
    // file was found; a positive one lets the run go on.
    int hv = server_validate_hostname(storage, host);
    if (hv < 0) {
        std::printf("%s can only be run on the VOB server host (in this case %s)\n", r.prog, host);
        return 1;
    }
    if (hv == 0) {
        std::printf("Unable to find .hostname file in %s.  You must be in the db subdirectory of a VOB to run %s\n",
                    storage, r.prog);
        return 1;
    }
    FILE *sv = std::fopen((dir + "/vob_db_schema_version").c_str(), "re");
    if (!sv) {
        std::printf("*** Can't find schema version file! ***\n");
        return 1;
    }
    int schema = 0;
    int got = std::fscanf(sv, "%d", &schema);
    std::fclose(sv);
    // A file that does not start with a number leaves schema at 0, so it is refused with 0 in the
    // message.
    if (got != 1 || (schema != 80 && schema != 54)) {
        std::printf("Error: specified VOB is running an unsupported schema (%d).\n", schema);
        return 1;
    }
    r.sch = schema == 80 ? &SCHEMA_80 : &SCHEMA_54;
    if (!strtally_open_db(r, dir)) return 1;
    int st = 0;
    if (!r.free_only) {
        st = strtally_count_strings(r);
        if (st == 0) st = strtally_count_config_recs(r);
    }
    // A walk runs only if those before it returned 0, so the first failure decides the exit
    // status. The failed walk has freed its locks by then, which leaves just the close to do.
    if (st == 0) st = strtally_count_free_space(r);
    if (st == WALK_FAILED) {
        strtally_close_db(r);
        return 1;
    }
    if (st != 0) {
        strtally_close_db(r);
        return 255;
    }
    bool ok = strtally_print_report(r);
    strtally_close_db(r);
    return ok ? 0 : 1;
}

}  // namespace

// Null restores default_pause, so g_pause is never null and strtally_lock_db can call it
// unchecked.
void strtally_set_pause(strtally_pause_fn fn) { g_pause = fn ? fn : default_pause; }

void strtally_set_chunk_hook(strtally_chunk_fn fn) { g_between_chunks = fn; }

int strtally_main(int argc, char **argv) {
    // A fresh run for each call starts the totals at 0; the two hooks and the started flag in
    // run_all last between calls.
    run r;
    int st = run_all(r, argc, argv);
    std::fflush(stdout);
    return st;
}
