// keyforge's run: open and hold, key files recreated under temporary names,
// slots scanned, keys inserted, then the new key files renamed over the old.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbutil/dbinspect/dbinspect.h"
#include "dbutil/keyforge/keyforge.h"
#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_dict.h"
#include "lib/db/engine/dbe_fileio.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_paths.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_single_user.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"

namespace {

// Rebuilds the key files of a database from the records in its data files. keyforge_main opens the
// database, takes the lock through hold_database and points the engine's file rows at temporary
// names, so insert_keys, called for live slots, fills new files while the old ones stay untouched.
// Closing the database writes the new files out; replace_key_files then syncs and renames them.
// run_state carries what has to be undone, and exits after the open attempt go through finish.
constexpr int32_t UNAVAILABLE = 5;
constexpr const char *TEMP_SUFFIX = ".keyforge";

// The number indexes the engine's file table. temp is path with TEMP_SUFFIX added, so both names
// lie in one directory and normally on one filesystem, which rename() requires.
struct key_file {
    int file;
    std::string path, temp;
};

// lock_fd is -1 while no lock is held, and keys lists the temporary files that may exist on disk.
// opened stays true while a d_close_db is still owed.
struct run_state {
    int lock_fd = -1;
    std::vector<key_file> keys;
    bool opened = false;
};

// Locks the dictionary's open-lock byte exclusively: false when another
// open or tool holds it.
bool hold_database(run_state &rs) {
    const dbe_task &t = dbe_cur();
    const dbe_db_entry &e = t.dbs[0];
    std::string path;
    if (dbpath_dict_file(path, e.directory + e.name, dbpath_next_element(t.dict_path, 0)) != 0) return false;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = DBD_OPEN_LOCK_BYTE;
    l.l_len = 1;
    // This call does not wait: a conflicting lock makes it fail at once. The lock belongs to this
    // open file description, so closing another descriptor for the dictionary does not drop it, as
    // it would with F_SETLK. It lasts as long as lock_fd stays open.
    if (::fcntl(fd, F_OFD_SETLK, &l) != 0) {
        ::close(fd);
        return false;
    }
    rs.lock_fd = fd;
    return true;
}

void remove_temps(const run_state &rs) {
    for (const key_file &k : rs.keys) ::unlink(k.temp.c_str());
}

// Closes the database; a failed or unfinished run drops its new key files.
void finish(run_state &rs, bool replace_keys) {
    // The lock is released last, so the database is still held while it is closed and the
    // temporary files are removed. Resetting opened and lock_fd keeps a second call from closing
    // either twice.
    if (rs.opened) d_close_db();
    rs.opened = false;
    if (!replace_keys) remove_temps(rs);
    if (rs.lock_fd >= 0) ::close(rs.lock_fd);
    rs.lock_fd = -1;
}

bool sync_path(const std::string &path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::string dir_of(const std::string &path) {
    size_t at = path.rfind('/');
    return at == std::string::npos ? "." : at == 0 ? "/" : path.substr(0, at);
}

// The new key files, forced to disk, renamed over the old (each rename is
// atomic; the directories are forced after).
bool replace_key_files(const run_state &rs) {
    // All the files are synced before the first rename, so a failed sync returns with the old key
    // files still in place.
    for (const key_file &k : rs.keys)
        if (!sync_path(k.temp, O_RDONLY)) {
            std::fprintf(stderr, "keyforge: cannot force %s: %s\n", k.temp.c_str(), std::strerror(errno));
            return false;
        }
    for (const key_file &k : rs.keys)
        if (::rename(k.temp.c_str(), k.path.c_str()) != 0) {
            std::fprintf(stderr, "keyforge: cannot rename %s to %s: %s\n", k.temp.c_str(), k.path.c_str(),
                         std::strerror(errno));
            return false;
        }
    for (const key_file &k : rs.keys) sync_path(dir_of(k.path), O_RDONLY | O_DIRECTORY);
    return true;
}

// The keys of the live record in `slot` (type `type`) inserted: 0, or the
// engine status of a failed insert.
int32_t insert_keys(const uint8_t *slot, int type, db_address addr) {
    const dbe_task &t = dbe_cur();
    const dbe_db_entry &e = t.dbs[0];
    const dbe_record_row &rr = t.records[size_t(e.first[DBT_RECORD] + type)];
    const int end = e.first[DBT_FIELD] + e.count[DBT_FIELD];
    // f indexes the whole field table, while the key functions take a number counted from this
    // database's first field. A record's fields are adjacent, so the first row of another type
    // ends the loop.
    for (int f = e.first[DBT_FIELD] + rr.first_field; f < end; ++f) {
        const dbe_field_row &fr = t.fields[size_t(f)];
        if (fr.record != type) break;
        if (fr.key_kind == 'n') continue;
        const int field = f - e.first[DBT_FIELD];
        // Bits in 0xFC00 mark a key that a record may leave out. DBE_DUPLICATE is the answer for a
        // stored key, a negative answer is an error, and any other skips the field.
        if (fr.flags & 0xFC00) {
            int32_t bit = rec_optional_key_stored(field, slot);
            if (bit < 0) return bit;
            if (bit != DBE_DUPLICATE) continue;
        }
        uint8_t value[BT_MAX_KEY + 8] = {};
        if (fr.type == 'k') btree_build_key_at(field, slot, 0, value, true);
        else std::memcpy(value, slot + fr.offset, size_t(std::min<int>(fr.length, BT_MAX_KEY)));
        // The tree's insert matches on (value, address); a unique key's
        // value that another record already holds is refused here.
        if (fr.key_kind == 'u') {
            db_address other = 0;
            int32_t st = btree_check_key_field(field);
            if (st == 0) st = btree_find(value, &other);
            // From btree_find, 0 means found and a positive status means absent, which lets the
            // insert go on. If slots 4 and 9 both hold 7 in a unique key, slot 9 finds slot 4's
            // entry, and the 3 returned here makes keyforge_main exit with 2.
            if (st == 0) {
                std::fflush(stdout);
                std::fprintf(stderr, "\nDuplicate unique key at %10lld\n", (long long)dbe_addr_slot(addr));
                return 3;
            }
            if (st < 0) return st;
        }
        if (int32_t st = btree_insert_key(field, value, addr)) return st;
    }
    return 0;
}

}  // namespace

int keyforge_main(int argc, char **argv) {
    std::printf("KESTRLDB Version %s\n", "3.20");
    std::printf("Key File Build Utility\n");
    if (argc < 2) {
        std::fflush(stdout);
        std::fprintf(stderr, "usage: keyforge dbname\n");
        return 1;
    }
    const char *name = argv[1];
    // This build reads 64-bit files only; a 32-bit database is left alone.
    if (dbinspect_layout_of(name) == 32) {
        std::fflush(stdout);
        std::fprintf(stderr, "database %s has 32-bit addresses; keyforge rebuilds 64-bit databases only\n", name);
        return 1;
    }
    run_state rs;
    int32_t st = d_open_db(name, "o");
    if (st == 0) {
        rs.opened = true;
        if (!hold_database(rs)) st = UNAVAILABLE;
    }
    if (st != 0) {
        finish(rs, false);
        std::fflush(stdout);
        if (st == UNAVAILABLE) std::fprintf(stderr, "database %s unavailable\n", name);
        dbinspect_say_name_too_long("keyforge", name, st);
        return 1;
    }
    int status = 0;
    dbe_task &t = dbe_cur();
    const int nf = dbe_file_count();
    // Each key file recreated empty under its temporary name.
    for (int f = 0; f < nf; ++f) {
        dbe_file_row &row = t.files[size_t(f)];
        if (row.type != 'k') continue;
        std::printf("initializing key file: %s\n", row.name.c_str());
        // Recorded before the file is created, so finish also removes one left half made. An open
        // file is closed while its row still has the old name; changing row.name then sends the
        // engine's writes to the temporary file.
        rs.keys.push_back({f, row.name, row.name + TEMP_SUFFIX});
        if (row.status == 'o') dio_close(f);
        row.name = rs.keys.back().temp;
        // A failure is never reported as success.
        if (dbinit_init_file(f, nullptr, 0) != 0) {
            finish(rs, false);
            return 1;
        }
    }
    if (rs.keys.empty()) {
        std::printf("database %s has no keys\n", name);
        finish(rs, false);
        return status;
    }
    bool scanned = true;
    const int types = t.dbs[0].count[DBT_RECORD];
    for (int f = 0; f < nf; ++f) {
        const dbe_file_row &row = t.files[size_t(f)];
        if (row.type != 'd') continue;
        int64_t next = dio_next_slot(f);
        if (next < 0) {
            scanned = false;
            status = 1;
            continue;
        }
        // The next slot is one past the last used: 2501 gives 2500 records, and 1 gives 0, which
        // skips the loop.
        const int64_t n = next - 1;
        std::printf("processing data file: %s, total records = %lld\n", row.name.c_str(), (long long)n);
        std::printf(" record: %10d", 0);
        int64_t r = 1;
        for (; r <= n; ++r) {
            if (r % 1000 == 0) {
                if (r % 10000 == 0) std::printf("\n record: %10lld", (long long)r);
                else std::printf("\b\b\b\b\b\b\b\b\b\b%10lld", (long long)r);
            }
            const db_address addr = dbe_make_addr(f, r);
            uint8_t *slot = nullptr;
            if (dio_read(addr, &slot, true) != 0) {
                std::fflush(stdout);
                std::fprintf(stderr, "\nBad read %10lld\n", (long long)r);
                scanned = false;
                status = 1;
                break;
            }
            // Bit 0x4000 is masked off and the sign is kept: 0x4005 gives type 5, while 0x8005
            // stays negative and is passed over with no keys inserted.
            const int16_t type = int16_t(le_get_i16(slot) & 0xBFFF);
            if (type >= types) {
                std::fflush(stdout);
                std::fprintf(stderr, "\nInvalid record id at %10lld\n", (long long)r);
                // scanned stays true here, so the run goes on and can still replace the key files,
                // but it exits with 1.
                status = 1;
            } else if (type >= 0) {
                if (insert_keys(slot, type, addr) != 0) {
                    finish(rs, false);
                    return 2;
                }
            }
            if (dio_unpin_record(addr) != 0) {
                finish(rs, false);
                return 1;
            }
        }
        std::printf("\b\b\b\b\b\b\b\b\b\b%10lld", (long long)(r - 1));
    }
    // Every page of the new key files goes to them before they replace the old.
    if (d_close_db() != 0) {
        rs.opened = false;
        finish(rs, false);
        return status ? status : 1;
    }
    rs.opened = false;
    if (!scanned) {
        std::printf("\n\nkey file rebuild failed: the old key files are kept\n");
        finish(rs, false);
        return status;
    }
    if (!replace_key_files(rs)) {
        finish(rs, false);
        return 1;
    }
    std::printf("\n\nkey file rebuild completed\n");
    finish(rs, true);
    return status;
}
