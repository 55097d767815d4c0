// The string table over damaged stored data: a STRING record of a schema-80
// database that the record layer wrote, patched by the input, and the
// string file, replaced by the input, are read, searched, stored over,
// deleted, freed and dumped inside one transaction that is then abandoned.
// Damage gives refusals: nothing is sized by a stored length the file does
// not hold, no read leaves the file and no call ends the process.
//
// Input: the record (a byte, modulo their count), a count byte, that many
// patches {offset (modulo the record's 128 bytes), length byte, bytes},
// then, when bytes are left, the string file's whole new content.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_db.h"
#include "lib/db/core/db__dict.h"
#include "lib/db/core/db__str.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_task.h"
#include "lib/db/engine/dbe_trx.h"
#include "lib/tbs/tbs_product.h"
#include "lib/ks/imsg.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/pfm.h"

namespace {

using rec_t = S80::STRING_t;

struct state {
    db_handle_t h{};
    std::string dir;
    std::vector<std::string> texts;
    std::vector<db__str_id_t> ids;
    std::vector<rec_t> recs;
    fuzz_bytes file;
    std::string error_log;  // where refusals are logged
};


void put_file(const state &s, const uint8_t *data, size_t size) {
    if (ftruncate(s.h.str_fd, 0) != 0 || (size && pwrite(s.h.str_fd, data, size, 0) != ssize_t(size)))
        fuzz_fault("cannot write the string file");
}

state &db() {
    static state s;
    if (!s.dir.empty()) return s;
    fuzz_db_open(s.h, &s.dir, &s.error_log);
    db_handle_t &h = s.h;
    const S80::STRING_FREE_t all{DB__STR_FREE_ALL, 0};
    s.texts = {"a", std::string(89, 'b'), std::string(90, 'c'), std::string(700, 'd'), std::string(3000, 'e')};
    int r = fuzz_db_call([&] {
        db__str_file_open_80(&h, h.directory, 1);
        if (d_begin_trans("fuzz", &h.task) || d_create_record(S80::STRING_FREE, &all, &h.task, -1))
            fuzz_fault("cannot begin");
        for (const std::string &t : s.texts)
            s.ids.push_back(db__str_store_str_80(&h, t.data(), int32_t(t.size())));
        s.ids.push_back(db__str_store_unshared_str_80(&h, s.texts[3].data(), int32_t(s.texts[3].size())));
        s.texts.push_back(s.texts[3]);
        // One more, gone again: a hole in the file.
        const std::string gone(150, 'g');
        db__str_delete_str_80(&h, db__str_store_str_80(&h, gone.data(), int32_t(gone.size())));
        db__str_file_really_free_80(&h, 0);
        if (d_commit_trans(&h.task)) fuzz_fault("cannot commit");
    });
    if (r != 0) fuzz_fault("cannot store the strings");
    for (db__str_id_t id : s.ids) {
        rec_t rec{};
        db_address a = id;
        if (d_set_current_address(&a, &h.task, -1) || d_read_record(&rec, &h.task, -1))
            fuzz_fault("cannot read a string");
        s.recs.push_back(rec);
    }
    s.file = fuzz_read_file(s.dir + "/" + DB__STR_FILE_NAME);
    return s;
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    state &s = db();
    std::vector<fuzz_bytes> out;
    for (uint8_t i = 0; i < s.ids.size(); ++i) out.push_back({i, 0});
    // A length of 2^31, a tail past the end, a tail offset of -1.
    out.push_back({4, 1, 0, 4, 0, 0, 0, 0x80});
    out.push_back({4, 1, 16, 2, 0xF0, 0x0F});
    out.push_back({3, 1, 16, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    fuzz_bytes whole{2, 0};
    whole.insert(whole.end(), s.file.begin(), s.file.end());
    out.push_back(whole);
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    state &s = db();
    db_handle_t *h = &s.h;
    size_t which = data[0] % s.ids.size();
    rec_t rec = s.recs[which];
    auto *img = reinterpret_cast<uint8_t *>(&rec);
    size_t at = 2;
    for (int n = data[1]; n > 0 && at + 2 <= size; --n) {
        size_t off = data[at] % sizeof rec, len = std::min<size_t>(data[at + 1], size - at - 2);
        len = std::min(len, sizeof rec - off);
        std::memcpy(img + off, data + at + 2, len);
        at += 2 + data[at + 1];
    }
    if (d_begin_trans("fuzz", &h->task) != 0) fuzz_fault("cannot begin");
    db_address a = s.ids[which];
    if (d_set_current_address(&a, &h->task, -1) || d_write_record(&rec, &h->task, -1))
        fuzz_fault("cannot write the record");
    if (at < size) put_file(s, data + at, size - at);

    const std::string &text = s.texts[which];
    const int32_t n = int32_t(text.size());
    char *out = nullptr;
    int32_t got = -1;
    if (fuzz_db_call([&] { db__str_get_str_80(h, a, &out, &got); }) == 0) {
        struct stat st {};
        fstat(h->str_fd, &st);
        FUZZ_CHECK(got == rec.length && out[got] == 0);
        FUZZ_CHECK(got <= 89 || (rec.tail_offset >= 0 && rec.tail_offset <= st.st_size - (got - 89)));
    }
    db__str_free_str_80(&out);
    std::vector<char> buf(4096);
    if (fuzz_db_call([&] { db__str_get_str_no_alloc_80(h, a, int32_t(buf.size()), buf.data(), &got); }) == 0)
        FUZZ_CHECK(got <= int32_t(buf.size()));
    fuzz_db_call([&] { db__str_find_str_80(h, text.data(), n); });
    fuzz_db_call([&] { db__str_dump_str_table_80(h); });
    fuzz_db_call([&] { db__str_store_str_80(h, text.data(), n); });
    fuzz_db_call([&] {
        db__str_delete_str_80(h, a);
        db__str_delete_str_80(h, a);
    });
    fuzz_db_call([&] { db__str_file_really_free_80(h, 0); });
    if (d_abort_trans(&h->task) != 0) fuzz_fault("cannot abort");
    fuzz_db_call([&] { db__str_file_really_free_80(h, 1); });
    FUZZ_CHECK(h->deferred_frees == nullptr);
    h->trans_failed = 0;
    put_file(s, s.file.data(), s.file.size());
    unlink(s.error_log.c_str());
    return 0;
}
