// The transaction journal and its control file as the roll-forward reads
// them: a journal the engine wrote for committed transactions, damaged or
// replaced by the input, is rolled forward into the database or refused;
// the database is read back.  Names in the control file name files of the
// database directory only.
//
// Input: a mode byte; bit 0 set: the control file's length (16 bits) and
// the control file come first; the rest is the journal.  Bit 1 set: the
// key file is released first (as a delete does); bit 2 set: a checkpoint
// reads the control file in place of the roll-forward.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "fuzz/support/fuzz_engine.h"
#include "lib/db/engine/dbe_journal.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_task.h"
#include "lib/db/engine/dbe_trx.h"

namespace {

fuzz_bytes journal, control;

// Two journalled transactions, one committed and one aborted.
void make_journal() {
    fuzz_engine_restore();
    pid_t p = fork();
    if (p == 0) {
        if (d_open_db("f", "o", nullptr) != 0 || d_set_options(DBE_OPT_FORCE_WRITE, nullptr) != 0) _exit(1);
        for (const char *id : {"kept", "dropped"}) {
            if (d_begin_trans(id, nullptr) != 0) _exit(2);
            int n = 0;
            for (int32_t st = d_first_of_type(FZ_REC_OBJ, nullptr, 0); st == 0 && n < 5;
                 st = d_next_of_type(nullptr, 0), ++n) {
                int32_t v = 1000 + n;
                d_write_field(FZ_FLD_WHEN, &v, nullptr, 0);
            }
            if (id[0] == 'k') d_commit_trans(nullptr);
            else d_abort_trans(nullptr);
        }
        d_close_db(nullptr);
        _exit(0);
    }
    int status = 0;
    waitpid(p, &status, 0);
    journal = fuzz_read_file(fuzz_engine_db().dir + "/kestrel.tjf");
    control = fuzz_read_file(fuzz_engine_db().dir + "/kestrel.tcf");
}

// Confines the names of control entries (length, checksum, name) and
// keeps their checksums right.
void confine_control(fuzz_bytes &c) {
    for (size_t at = TCF_HEADER; at + 4 <= c.size();) {
        int len = int16_t(c[at] | c[at + 1] << 8);
        if (len < 1 || at + 4 + size_t(len) > c.size()) break;
        uint8_t *name = c.data() + at + 4;
        fuzz_engine_confine(name, size_t(len));
        if (name[len - 1] == 0) {
            uint16_t sum = tcf_checksum(reinterpret_cast<const char *>(name));
            c[at + 2] = uint8_t(sum);
            c[at + 3] = uint8_t(sum >> 8);
        }
        at += (size_t(len) + 5) & ~size_t(1);
    }
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    make_journal();
    fuzz_bytes plain{0};
    plain.insert(plain.end(), journal.begin(), journal.end());
    fuzz_bytes both{1, uint8_t(control.size()), uint8_t(control.size() >> 8)};
    both.insert(both.end(), control.begin(), control.end());
    both.insert(both.end(), journal.begin(), journal.end());
    fuzz_bytes released = both, checkpoint = both;
    released[0] = 3;
    checkpoint[0] = 5;
    return {plain, both, released, checkpoint};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool made = (make_journal(), true);
    (void)made;
    if (size < 1) return 0;
    fuzz_engine_restore();
    fuzz_bytes c = control;
    size_t at = 1;
    if (data[0] & 1) {
        if (size < 3) return 0;
        size_t n = std::min<size_t>(size_t(data[1] | data[2] << 8), size - 3);
        c.assign(data + 3, data + 3 + n);
        at = 3 + n;
    }
    confine_control(c);
    fuzz_engine_put("kestrel.tcf", c.data(), c.size());
    fuzz_engine_put("kestrel.tjf", data + at, size - at);
    if (data[0] & 2) tjf_release_files(".", {"f.k01"});
    if (d_open_db("f", "o", nullptr) != 0) return 0;
    if (data[0] & 4) tjf_checkpoint();
    else tjf_roll_forward();
    for (int32_t id : {0, 1, 2, 0x10001}) tjf_was_committed(id);
    d_close_db(nullptr);
    if (d_open_db("f", "o", nullptr) != 0) return 0;
    fuzz_engine_walk();
    d_close_db(nullptr);
    return 0;
}
