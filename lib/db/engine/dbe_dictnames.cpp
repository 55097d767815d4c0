/*
 * Loads the name section of the current database's dictionary file into C string arrays that the
 * caller frees. dict_read_names finds and opens the file, seeks past the binary tables and runs
 * one line_reader through three read_array calls. The reader's position carries over between those
 * calls, so records, fields and sets must be read in that order.
 */
#include "lib/db/engine/dbe_dictnames.h"

#if ORVO_DBE_SINGLE_USER

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/db/engine/dbe_dict.h"
#include "lib/db/engine/dbe_fileio.h"
#include "lib/db/engine/dbe_paths.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/dbe_task.h"

namespace {

constexpr int kBlock = 128, kNameMax = 47;

class line_reader {
public:
    explicit line_reader(int fd) : fd_(fd) {}
    // The next line (at most kNameMax characters); empty once the file ended.
    std::string next() {
        std::string s;
        while (int(s.size()) < kNameMax) {
            // A refill happens only once the block is used up, and s survives it, so a name may
            // straddle two blocks.
            if (pos_ == len_ && !fill()) break;
            uint8_t c = buf_[pos_++];
            // c is unsigned so that the comparison with 0xFF can match.
            if (c == '\n' || c == 0xFF) break;
            if (c != '\r') s += char(c);
        }
        return s;
    }

private:
    bool fill() {
        if (ended_) return false;
        long n = dbe_fio_read(fd_, buf_, sizeof buf_);
        // A read error counts as the end, and ended_ stops further reads, so a descriptor of -1
        // yields only empty names.
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        pos_ = 0;
        len_ = int(n);
        return true;
    }
    int fd_;
    uint8_t buf_[kBlock];
    int pos_ = 0, len_ = 0;
    bool ended_ = false;
};

void free_array(char **&a, int n) {
    if (!a) return;
    for (int i = 0; i < n; ++i) std::free(a[i]);
    std::free(a);
    a = nullptr;
}

// One array of n names; false when memory ran out (a is then freed).
bool read_array(line_reader &r, char **&a, int n) {
    a = nullptr;
    if (n <= 0) return true;
    // Zeroed entries let free_array run over a partly filled array, since free ignores null.
    a = static_cast<char **>(std::calloc(size_t(n), sizeof(char *)));
    if (!a) return false;
    for (int i = 0; i < n; ++i) {
        std::string s = r.next();
        a[i] = static_cast<char *>(std::malloc(s.size() + 1));
        if (!a[i]) {
            free_array(a, n);
            return false;
        }
        std::memcpy(a[i], s.c_str(), s.size() + 1);
    }
    return true;
}

}  // namespace

int32_t dict_read_names(dict_names *out, int dbn) {
    if (dbe_select(DBE_DB_NONE, nullptr) != DBE_OK) return db_status;
    dbe_task &t = dbe_cur();
    if (!out || dbn < 0 || dbn >= t.db_count || !t.entry()) return dbe_print_error(DBE_E_BAD_DB);
    const dbe_db_entry &e = *t.entry();
    std::string path;
    if (dbpath_dict_file(path, e.directory + e.name, dbpath_next_element(t.dict_path, t.selected_db)))
        return dbe_print_error(DBE_E_BAD_DB);
    int fd = dbe_fio_open(path.c_str(), DBE_FIO_READ);
    if (fd < 0) return dbe_print_error(DBE_E_BAD_DB);
    // Names gather here first, so *out stays untouched on failure.
    dict_names got;
    int32_t st = DBE_OK;
    // A section the file cannot seek to reads as ended: every name empty.
    line_reader r(dbe_fio_seek(fd, dbd_names_offset(e.count)) >= 0 ? fd : -1);
    const int nr = e.count[DBT_RECORD], nf = e.count[DBT_FIELD], ns = e.count[DBT_SET];
    // A failing read_array has already freed its own array, so each branch frees only the earlier
    // ones.
    if (!read_array(r, got.record_names, nr)) {
        st = DBE_E_NO_MEMORY;
    } else if (!read_array(r, got.field_names, nf)) {
        free_array(got.record_names, nr);
        st = DBE_E_NO_MEMORY;
    } else if (!read_array(r, got.set_names, ns)) {
        free_array(got.record_names, nr);
        free_array(got.field_names, nf);
        st = DBE_E_NO_MEMORY;
    }
    dbe_fio_close(fd);
    if (st) return dbe_print_error(st);
    *out = got;
    return db_status = DBE_OK;
}

#endif
