// dbinspect's run: the set-up tables from the dictionary, the exclusive
// hold on the database, the file selection, the serial run, the summary,
// the interrupt prompt and the choice of the build by the files' width.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dbutil/dbinspect/dbinspect_state.h"
#include "lib/db/core/db__ctrl.h"
#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_dict.h"
#include "lib/db/engine/dbe_fileio.h"
#include "lib/db/engine/dbe_paths.h"
#include "lib/db/engine/dbe_single_user.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/ks/pfm.h"

// Runs a whole check, from the arguments to the exit code. dbinspect_run resets g_dbi, the state
// that all steps share, then opens and holds the database, builds the lookup tables, loads each
// file's limits and allocates the counts. Each step relies on the ones before it, and a failed one
// skips the rest. The check then runs serially or through page checkers, and ends in a summary or,
// for a checker, a tally. dbinspect_exec_width stands apart: it works before any open and replaces
// the process when the files need the other address width.
dbi_state g_dbi;

namespace {

constexpr int32_t UNAVAILABLE = 5;
constexpr int32_t kReadAheadBytes = 128 * 1024;  // a sequential walk's read (cat's)

std::optional<std::string> env_element(const char *name) {
    const char *v = std::getenv(name);
    return dbpath_next_element(v ? v : "", 0);
}

// Holds the dictionary's open-lock byte exclusively: false when another
// open or tool holds it.
bool hold_database(const dbe_task &t) {
    const dbe_db_entry &e = t.dbs[0];
    std::string path;
    if (dbpath_dict_file(path, e.directory + e.name, dbpath_next_element(t.dict_path, 0)) != 0) return true;
    // A checker of the parallel mode: its parent's hold, inherited, is on
    // this very dictionary.
    if (const char *held = std::getenv("DBINSPECT_HOLD_FD")) {
        // Device and inode prove that the inherited descriptor is open on this dictionary; its
        // number alone would not. The lock belongs to the parent's open file, so a fresh open here
        // would collide with it. Text that is not a number gives 0 from atoi and, like the
        // standard streams, fails the test above 2.
        struct stat a {}, b {};
        int hfd = std::atoi(held);
        if (hfd > 2 && ::fstat(hfd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
            a.st_ino == b.st_ino)
            return true;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    bool test_only = false;
    if (fd < 0) {
        // An exclusive lock needs a descriptor open for writing. With a read-only one the lock can
        // only be tested, so nothing is held afterwards.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        test_only = true;
    }
    if (fd < 0) return true;  // the open read it; nothing to hold
    // The zeroed structure matters: the F_OFD commands require l_pid to be 0.
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = DBD_OPEN_LOCK_BYTE;
    l.l_len = 1;
    if (test_only) {
        // The query sets l_type to F_UNLCK when nobody's lock is in the way. A query that fails
        // also counts as free.
        bool free = ::fcntl(fd, F_OFD_GETLK, &l) != 0 || l.l_type == F_UNLCK;
        ::close(fd);
        return free;
    }
    if (::fcntl(fd, F_OFD_SETLK, &l) != 0) {
        // Kept before close, which may change errno.
        int err = errno;
        ::close(fd);
        // Only EAGAIN and EACCES mean that somebody else holds the byte. With other failures, such
        // as a file system without locks, the run goes on without a hold.
        return !(err == EAGAIN || err == EACCES);
    }
    // The lock lasts as long as this descriptor stays open, so it is kept in g_dbi and closed at
    // the end of dbinspect_run.
    g_dbi.lock_fd = fd;
    return true;
}

// A database whose directory still holds the version file of a load under
// way (or of one that failed) is incomplete: said, and an error of the run.
void say_if_loading(const dbe_task &t) {
    const dbe_db_entry &e = t.dbs[0];
    std::string dict;
    if (dbpath_dict_file(dict, e.directory + e.name, dbpath_next_element(t.dict_path, 0)) != 0) return;
    const size_t cut = dict.rfind('/');
    // The marker is looked for beside the dictionary: the path is cut after its last slash, or the
    // bare marker name is used when there is none.
    const std::string marker = (cut == std::string::npos ? "" : dict.substr(0, cut + 1)) + DB__CTRL_LOADING_FILE;
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link counts even when its target is gone.
    if (::lstat(marker.c_str(), &st) != 0) return;
    std::fflush(stdout);
    std::fprintf(stderr, "dbinspect: database %s is incomplete: its directory is marked as loading (%s)\n",
                 g_dbi.opt.db_name.c_str(), marker.c_str());
    // The check still goes on, but the run will end with status 1.
    ++g_dbi.errors;
}

// A file number wins over file names, and with neither every file is selected. A name matches
// either the path as the engine holds it or the path built from the name through DBFPATH.
bool dbinspect_file_selected(int f) {
    const dbe_task &t = dbe_cur();
    if (g_dbi.opt.file_number >= 0) return f == g_dbi.opt.file_number;
    if (g_dbi.opt.file_names.empty()) return true;
    const std::string &path = t.files[size_t(f)].name;
    for (const std::string &n : g_dbi.opt.file_names) {
        if (n == path) return true;
        std::string built;
        if (dbpath_data_file(built, n, g_dbi.opt.db_name, env_element("DBFPATH")) == 0 && built == path)
            return true;
    }
    return false;
}

// A damaged dictionary is reported, not refused: each field that lies past
// its record is the engine's dictionary error (counted), the files it
// describes (its record's data file, its key file and those of the
// compound keys built on it) are left unchecked, and the field is read as
// the start of its record's data (a key keeps its number, so the others
// keep theirs) that no check uses.  Damage of another kind is refused.
bool take_damaged_dictionary(const std::string &path, dbe_dictionary *d, const std::string &problem) {
    // One flag per file; dbinspect_open_db reads them later to leave these files unselected.
    g_dbi.damaged.assign(d->files.size(), 0);
    auto mark = [&](int file) {
        if (file >= 0 && size_t(file) < d->files.size()) g_dbi.damaged[size_t(file)] = 1;
    };
    std::string bad = problem;
    // Each pass repairs the one field named in the message and checks the dictionary again. The
    // limit on passes ends the loop when a repair does not make its message go away.
    for (size_t tries = 0; !bad.empty(); ++tries) {
        int i = -1;
        // The field number is read out of the checker's message, so this depends on its wording:
        // "field N:" at the start and "outside its record's data" further on.
        if (tries > d->fields.size() || std::sscanf(bad.c_str(), "field %d:", &i) != 1 || i < 0 ||
            size_t(i) >= d->fields.size() || bad.find("outside its record's data") == std::string::npos)
            return false;
        dbe_field_row &f = d->fields[size_t(i)];
        if (f.record < 0 || size_t(f.record) >= d->records.size()) return false;
        dbe_error(DBE_E_BAD_DICT, 457, "%s: %s", path.c_str(), bad.c_str());
        ++g_dbi.errors;
        mark(d->records[size_t(f.record)].file);
        // Key kind 'n' marks a field that is not a key, so it has no key file to leave out.
        if (f.key_kind != 'n') mark(f.key_file);
        for (const dbe_key_row &k : d->keys)
            if (k.component_field == i && k.compound_field >= 0 && size_t(k.compound_field) < d->fields.size())
                mark(d->fields[size_t(k.compound_field)].key_file);
        // The bytes from the start of the record's data to its end. With a length of 100 and data
        // at 20 there is room for 80, so a key of length 200 is cut to 80 and one of length 0
        // becomes 1. A key with no room at all is refused.
        const dbe_record_row &r = d->records[size_t(f.record)];
        const int room = r.length - r.data_offset;
        if (f.key_kind != 'n' && room < 1) return false;
        f.type = f.key_kind != 'n' ? 'c' : 'g';
        f.length = int16_t(f.key_kind != 'n' ? std::min<int>(std::max<int>(f.length, 1), room) : 0);
        f.dims[0] = f.dims[1] = f.dims[2] = 0;
        f.offset = r.data_offset;
        bad = dbd_check(*d);
    }
    // The damage stays on record in g_dbi.errors and g_dbi.damaged, not as a failed status.
    db_status = 0;
    return true;
}

// Returns 0 or the status that ends the run. Page, file and read-only options are set before the
// open so that they apply to it.
int32_t dbinspect_open_db() {
    const dbi_settings &o = g_dbi.opt;
    d_setpages(o.cache_pages, 4);
    if (o.open_files >= 1 && o.open_files <= 255) d_set_max_files(o.open_files);
    // Whatever -R says, nothing is written.
    d_set_options(DBE_OPT_READ_ONLY);
    // Installed for this one open only and taken away straight after it.
    dict_set_damage_reader(take_damaged_dictionary);
    int32_t st = d_open_db(o.db_name.c_str(), "o");
    dict_set_damage_reader(nullptr);
    // The hold comes after the open because it needs the directory and name that the open put in
    // the task. A refused hold gets the same status and message as a refused open.
    if (st == 0 && !hold_database(dbe_cur())) st = UNAVAILABLE;
    if (st == UNAVAILABLE) {
        std::fprintf(stderr, "database %s is unavailable\n", o.db_name.c_str());
        return st;
    }
    if (st != 0) {
        dbinspect_say_name_too_long("dbinspect", o.db_name, st);
        return st;
    }
    // Said once, by the run (not by each page checker of -mp).
    if (g_dbi.opt.tally_path.empty()) say_if_loading(dbe_cur());
    // The walks go through each file in page order: large reads; the tree
    // walk's other faults copy from the files' views, kept whole (no view
    // budget: each key's walk crosses its whole file, and pages given back
    // would be faulted in again).
    dio_set_read_ahead(kReadAheadBytes);
    dio_set_view_budget(0);
    if (int32_t s2 = dict_read_names(&g_dbi.names, 0)) return s2;
    const dbe_task &t = dbe_cur();
    const int nf = dbe_file_count();
    g_dbi.selected.assign(size_t(nf), 0);
    int16_t max_page = 0;
    for (int f = 0; f < nf; ++f) {
        // Taken before the selection test, so the buffers below fit the pages of files that are
        // not selected too.
        max_page = std::max(max_page, t.files[size_t(f)].page_size);
        if (!dbinspect_file_selected(f)) continue;
        if (size_t(f) < g_dbi.damaged.size() && g_dbi.damaged[size_t(f)]) {
            std::printf("dbinspect: database file %s is not checked: its dictionary entries are damaged\n",
                        t.files[size_t(f)].name.c_str());
            continue;
        }
        // The name as the engine opens it.
        int fd = dbe_open_file(t.files[size_t(f)].name, DBE_FIO_READ);
        if (fd < 0) {
            std::fprintf(stderr, "database file %s not found\n", t.files[size_t(f)].name.c_str());
            return dbe_print_error(DBE_E_OPEN_FILE);
        }
        dbe_fio_close(fd);
        g_dbi.selected[size_t(f)] = 1;
        ++g_dbi.selected_count;
    }
    try {
        g_dbi.work.assign(size_t(max_page) + 16, 0);
        g_dbi.member_buf.assign(size_t(max_page) + 16, 0);
        g_dbi.node_buf.assign(size_t(max_page) + 16, 0);
    } catch (const std::bad_alloc &) {
        return dbe_print_error(DBE_E_NO_MEMORY);
    }
    // Eight processes for three files become three. For one file they become one, and
    // dbinspect_run then takes the serial path.
    if (g_dbi.opt.processes > g_dbi.selected_count) {
        std::printf("dbinspect: Warning: You have selected a number of processes (%d) greater than the number of "
                    "files (%d).\nSetting processes to %d.", g_dbi.opt.processes, g_dbi.selected_count,
                    g_dbi.selected_count);
        g_dbi.opt.processes = g_dbi.selected_count;
    }
    return 0;
}

// Turns the dictionary's rows around, so that a check can go from a record type to its key fields,
// the sets it owns and the sets it is a member of.
int32_t build_tables() {
    const dbe_task &t = dbe_cur();
    try {
        g_dbi.key_fields.assign(t.records.size(), {});
        g_dbi.owned.assign(t.records.size(), {});
        g_dbi.member.assign(t.records.size(), {});
        int nkeys = 0;
        // The table is as long as the highest key number plus one. Key numbers 0 and 2 give three
        // entries, and entry 1 keeps field -1.
        for (const dbe_field_row &f : t.fields)
            if (f.key_kind != 'n') nkeys = std::max(nkeys, f.key_number + 1);
        g_dbi.keys.assign(size_t(nkeys), dbi_key_info{-1, 0});
        // Key numbers form the outer loop, so each record's key fields are listed in key number
        // order, not in field order.
        for (size_t k = 0; k < size_t(nkeys); ++k)
            for (size_t f = 0; f < t.fields.size(); ++f)
                if (t.fields[f].key_kind != 'n' && size_t(t.fields[f].key_number) == k) {
                    g_dbi.keys[k] = {int(f), t.fields[f].length};
                    // The cast turns a negative index into a huge one, so one comparison rejects
                    // both ends.
                    if (size_t(t.fields[f].record) < t.records.size())
                        g_dbi.key_fields[size_t(t.fields[f].record)].push_back(int(f));
                }
        for (size_t s = 0; s < t.sets.size(); ++s) {
            const dbe_set_row &sr = t.sets[s];
            if (size_t(sr.owner) < t.records.size())
                g_dbi.owned[size_t(sr.owner)].push_back(
                    {int(s), sr.owner_offset, (sr.flags & DBE_SET_TIMESTAMPED) != 0});
            // A set's members are consecutive rows: first_member 4 with member_count 3 covers rows
            // 4, 5 and 6. Row numbers outside the table are skipped.
            for (int m = sr.first_member; m < sr.first_member + sr.member_count; ++m) {
                if (m < 0 || size_t(m) >= t.members.size()) continue;
                const dbe_member_row &mr = t.members[size_t(m)];
                if (size_t(mr.record) < t.records.size())
                    g_dbi.member[size_t(mr.record)].push_back({int(s), sr.owner_offset, sr.owner, mr.offset});
            }
        }
    } catch (const std::bad_alloc &) {
        return dbe_print_error(DBE_E_NO_MEMORY);
    }
    return 0;
}

int32_t dbinspect_load_file_limits() {
    const int nf = dbe_file_count();
    g_dbi.files.assign(size_t(nf), {});
    g_dbi.total_data_slots = 0;
    for (int f = 0; f < nf; ++f) {
        dbi_file_info &fi = g_dbi.files[size_t(f)];
        int64_t next = dio_next_slot(f);
        if (next < 0) {
            // A header the engine refuses is that file's problem, reported
            // when the file is checked.
            fi.refused = true;
            db_status = 0;
            continue;
        }
        // Slots are numbered from 1, so a next slot of 101 means 100 in use, and a highest of 0
        // means an empty file.
        fi.highest = next - 1;
        fi.head = dbe_cur().headers[size_t(f)].head;
        fi.stamp = uint32_t(dbe_cur().headers[size_t(f)].stamp);
        if (dbe_cur().files[size_t(f)].type == 'd') g_dbi.total_data_slots += fi.highest;
    }
    return 0;
}

// Needs g_dbi.keys, so it follows build_tables. When memory runs out the check goes on with
// counting switched off, and no counts are printed.
void dbinspect_alloc_counts() {
    if (!g_dbi.opt.counts) return;
    const dbe_task &t = dbe_cur();
    try {
        g_dbi.rec_counts.assign(t.records.size(), 0);
        g_dbi.set_counts.assign(t.sets.size(), 0);
        g_dbi.key_counts.assign(g_dbi.keys.size(), 0);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "\n\n*** Insufficient memory for aggregating counts\n");
        g_dbi.opt.counts = false;
    }
}

// Checks the key files first, then the data files, each group in file number order, and stops at
// the first check that returns a status. A db_status that the check set itself is kept over the
// returned one.
int32_t dbinspect_run_serial() {
    const dbe_task &t = dbe_cur();
    const int nf = int(g_dbi.files.size());
    for (char kind : {'k', 'd'})
        for (int f = 0; f < nf; ++f) {
            if (!g_dbi.selected[size_t(f)] || t.files[size_t(f)].type != kind) continue;
            int32_t st = kind == 'k' ? dbinspect_check_key_file(f) : dbinspect_check_data_file(f);
            if (st != 0) {
                if (g_dbi.db_status == 0) g_dbi.db_status = st;
                return st;
            }
        }
    return 0;
}

// The array lengths come from the open task, so this must run before d_close_db. Tables that were
// never read are null and are skipped, which lets a failed open come through here as well.
void free_names() {
    const dbe_task &t = dbe_cur();
    auto drop = [](char **a, size_t n) {
        if (!a) return;
        for (size_t i = 0; i < n; ++i) std::free(a[i]);
        std::free(a);
    };
    drop(g_dbi.names.record_names, t.records.size());
    drop(g_dbi.names.field_names, t.fields.size());
    drop(g_dbi.names.set_names, t.sets.size());
    g_dbi.names = dict_names{};
}

// Kept outside g_dbi because dbinspect_run resets that state at its start.
bool g_interrupt = false;

}  // namespace

int dbinspect_run(const dbi_settings &s) {
    g_dbi = dbi_state{};
    g_dbi.opt = s;
    std::fflush(stdout);
    if (g_interrupt) dbinspect_install_interrupt();
    int32_t st = dbinspect_open_db();
    if (st == 0) st = build_tables();
    if (st == 0) st = dbinspect_load_file_limits();
    if (st == 0) dbinspect_alloc_counts();
    // An empty selection is an error, so a run that checked nothing does not end with status 0.
    if (st == 0 && g_dbi.selected_count == 0) {
        std::fprintf(stderr, "dbinspect: no database file selected\n");
        ++g_dbi.errors;
    } else if (st == 0) {
        if (g_dbi.opt.processes > 1) dbinspect_run_parallel();
        else dbinspect_run_serial();
    } else {
        // A failed set-up counts as one error and passes its status to the summary, which then
        // reports an early end.
        ++g_dbi.errors;
        g_dbi.db_status = st;
    }
    // A checker's section is written out before its tally, so the tally is never there ahead of
    // the text it sums up.
    std::fflush(stdout);
    if (!g_dbi.opt.tally_path.empty()) {
        dbinspect_write_tally(g_dbi.opt.tally_path);
    } else {
        dbinspect_print_summary();
        if (g_dbi.opt.counts) dbinspect_print_counts();
    }
    std::fflush(stdout);
    free_names();
    d_close_db();
    dio_set_read_ahead(0);
    dio_set_view_budget(0);
    // Closing the descriptor releases the hold, so it comes after the database is closed.
    if (g_dbi.lock_fd >= 0) ::close(g_dbi.lock_fd);
    // Worked out before the reset below clears the error count.
    int code = g_dbi.errors != 0 ? 1 : 0;
    g_dbi = dbi_state{};
    return code;
}

int dbinspect_main(int argc, char **argv) {
    std::printf("KESTRLDB Version %s\n", "3.20");
    std::printf("Database Consistency Check Utility\n");
    dbi_settings s;
    // Copes with an argc of 0, where there is no program name to step over.
    bool named = dbinspect_parse_args(argc > 0 ? argc - 1 : 0, argv + (argc > 0 ? 1 : 0), s);
    if (!named) {
        dbinspect_usage();
        return 1;
    }
    return dbinspect_run(s);
}

void dbinspect_use_interrupt_prompt() { g_interrupt = true; }

// Does nothing for any other status, so callers can pass whatever they got. A name of 200
// characters is shown as its first 80 and "...".
void dbinspect_say_name_too_long(const char *program, const std::string &name, int32_t status) {
    if (status != DBE_E_NAME_TOO_LONG) return;
    constexpr size_t kShown = 80;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: the database name or a path of its files is too long: %.*s%s\n", program,
                 int(std::min(name.size(), kShown)), name.c_str(), name.size() > kShown ? "..." : "");
}

void dbinspect_on_interrupt(int) {
    std::fflush(stdout);
    std::printf("[INTERRUPT] Terminate? (y/n) ");
    std::fflush(stdout);
    char line[10] = {};
    // End of input counts as yes, so a run without a terminal ends instead of going on unanswered.
    // An empty line or any other letter continues.
    if (!std::fgets(line, sizeof line, stdin) || line[0] == 'y' || line[0] == 'Y') {
        std::fflush(stdout);
        // _exit flushes no streams, hence the flush by hand before it.
        _exit(1);
    }
    std::printf("Continuing execution\n");
    std::fflush(stdout);
}

// SIGTERM ends the run at once with status 1 (the database was only
// read).  The run may be blocked writing its report: no stream is flushed,
// and the line is written only when standard error takes it now.
void dbinspect_on_terminate(int) {
    static const char text[] = "dbinspect: terminated\n";
    struct pollfd p = {2, POLLOUT, 0};
    // With a timeout of 0 the poll answers at once, so a full pipe cannot delay the exit. The
    // negation only quiets the warning about an unused result.
    if (::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)) (void)!::write(2, text, sizeof text - 1);
    _exit(1);
}

void dbinspect_install_interrupt() {
    pfm_signal(SIGINT, dbinspect_on_interrupt);
    pfm_signal(SIGTERM, dbinspect_on_terminate);
}

// Reads the first file's name from the raw bytes of a dictionary, without the engine. An empty
// result means too few bytes, another version mark or no files.
std::string dbinspect_first_file(const uint8_t *d, size_t n) {
    if (n < size_t(DBD_HEADER_BYTES) || std::memcmp(d, DBD_VERSION, 6) != 0) return {};
    int16_t files = le_get_i16(d + 8);
    if (files < 1 || n < size_t(DBD_HEADER_BYTES + DBD_FILE_ROW)) return {};
    const char *name = reinterpret_cast<const char *>(d + DBD_HEADER_BYTES);
    // A name that fills its whole field has no closing zero, so its length is bounded by the
    // field.
    return std::string(name, strnlen(name, DBD_FILE_NAME_BYTES));
}

// The version text sits at byte 28 in files with 64-bit addresses and at byte 20 in those with
// 32-bit ones. It is 16 characters long, so 44 or 36 bytes are needed to tell. 0 means that
// neither was found.
int dbinspect_page0_width(const uint8_t *p, size_t n) {
    static const char text[] = "KESTRLDB Version";
    const size_t len = sizeof text - 1;
    if (n >= 28 + len && std::memcmp(p + 28, text, len) == 0) return 64;
    if (n >= 20 + len && std::memcmp(p + 20, text, len) == 0) return 32;
    return 0;
}

// Finds the address width from the first file named in the dictionary. Whatever cannot be found or
// read gives 0, for unknown.
int dbinspect_layout_of(const std::string &db_name) {
    std::string dict;
    if (dbpath_dict_file(dict, db_name, env_element("DBDPATH")) != 0) return 0;
    auto slurp = [](const std::string &path, size_t max, std::vector<uint8_t> &out) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        out.assign(max, 0);
        ssize_t r = ::pread(fd, out.data(), max, 0);
        ::close(fd);
        if (r < 0) return false;
        // A file shorter than max is no failure: the buffer shrinks to what was read, and the
        // callers check the size.
        out.resize(size_t(r));
        return true;
    };
    std::vector<uint8_t> d, p;
    if (!slurp(dict, size_t(DBD_HEADER_BYTES + DBD_FILE_ROW), d)) return 0;
    std::string first = dbinspect_first_file(d.data(), d.size());
    if (first.empty()) return 0;
    std::string path;
    if (dbpath_data_file(path, first, db_name, env_element("DBFPATH")) != 0) return 0;
    // A relative path is taken from the directory in DBWDIR when that is set, otherwise from the
    // current one.
    if (const char *w = std::getenv("DBWDIR"); w && *w && path[0] != '/') path = std::string(w) + "/" + path;
    // 64 bytes are enough for both places that dbinspect_page0_width looks at.
    if (!slurp(path, 64, p)) return 0;
    return dbinspect_page0_width(p.data(), p.size());
}

void dbinspect_exec_width(char **argv, const char *program) {
    std::string name;
    // The first argument that does not start with a dash is taken as the database name.
    for (int i = 1; argv[i]; ++i)
        if (argv[i][0] != '-') { name = argv[i]; break; }
    if (name.empty()) return;
    int w = dbinspect_layout_of(name);
    // An unknown width stays with this program, which then reports the trouble itself.
    if (w == 0 || w == ORVO_DBE_ADDR_BITS) return;
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    // readlink adds no closing zero; the size passed above leaves room for it.
    self[n] = 0;
    std::string dir(self);
    dir.resize(dir.rfind('/') + 1);
    // The other build is expected in the same directory, with 32 added to its name for the narrow
    // one: /opt/bin/ and a program called check give /opt/bin/check32. execv returns only when it
    // fails, and this program then carries on.
    std::string other = dir + program + (w == 32 ? "32" : "");
    ::execv(other.c_str(), argv);
}
