// Object locks over damaged stored data: the OBJ_LOCK record of a schema-80
// database that the record layer wrote and the STRING record of its exempt
// list, patched by the input, are read, checked, listed and deleted inside
// one transaction that is then abandoned.  Damage gives refusals: no name
// array is sized by anything but the list string's own length, and no call
// ends the process.
//
// Input: the lock (a byte, modulo their count), a count byte, that many
// patches {offset (modulo the 24 + 128 bytes of the two records), length
// byte, bytes}.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_db.h"
#include "lib/db/core/db__dict.h"
#include "lib/db/core/db__lock.h"
#include "lib/db/core/db__str.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_task.h"
#include "lib/db/engine/dbe_trx.h"
#include "lib/ks/imsg.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/pfm.h"
#include "lib/tbs/tbs_product.h"

namespace {

using lock_t = S80::OBJ_LOCK_t;
using str_t = S80::STRING_t;

struct lock_case {
    tbs_dbid_t obj;
    db_address lock_at, list_at;
    lock_t lock;
    str_t list;
};

struct state {
    db_handle_t h{};
    std::string dir, error_log;
    std::vector<lock_case> locks;
};

state &db() {
    static state s;
    if (!s.dir.empty()) return s;
    fuzz_db_open(s.h, &s.dir, &s.error_log);
    db_handle_t &h = s.h;
    const S80::STRING_FREE_t all{DB__STR_FREE_ALL, 0};
    // Three names (one with a tail in the string file), and one more lock
    // with the same list.
    std::vector<std::string> names = {"ann", std::string(120, 'b'), "cy"};
    std::vector<char *> ptrs;
    for (std::string &n : names) ptrs.push_back(n.data());
    vob_lock_info_t three{int32_t(ptrs.size()), ptrs.data(), 0};
    int r = fuzz_db_call([&] {
        db__str_file_open_80(&h, h.directory, 1);
        if (d_begin_trans("fuzz", &h.task) || d_create_record(S80::STRING_FREE, &all, &h.task, -1))
            fuzz_fault("cannot begin");
        db__lock_set_lock_80(&h, 5, &three, 2);
        db__lock_set_lock_80(&h, 9, &three, 0);
        db__str_file_really_free_80(&h, 0);
        if (d_commit_trans(&h.task)) fuzz_fault("cannot commit");
    });
    if (r != 0) fuzz_fault("cannot store the locks");
    for (tbs_dbid_t obj : {5u, 9u}) {
        lock_case c{obj, 0, 0, {}, {}};
        if (d_lookup_key(S80::OBJ_LOCK_F::dbid, &obj, &h.task, -1) ||
            d_get_current_address(&c.lock_at, &h.task, -1) || d_read_record(&c.lock, &h.task, -1))
            fuzz_fault("cannot read a lock");
        c.list_at = c.lock.exempt;
        if (d_set_current_address(&c.list_at, &h.task, -1) || d_read_record(&c.list, &h.task, -1))
            fuzz_fault("cannot read a list");
        s.locks.push_back(c);
    }
    return s;
}

// False when the engine refuses to store the damaged record.
bool write_at(db_handle_t *h, db_address a, const void *rec) {
    if (d_set_current_address(&a, &h->task, -1)) fuzz_fault("cannot find a record");
    return d_write_record(rec, &h->task, -1) == 0;
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    db();
    // Nothing changed; a list length of 7 and of 2^31 - 8; the list id
    // pointing at the lock itself; another dbid.
    return {{0, 0},
            {1, 1, 24, 4, 7, 0, 0, 0},
            {0, 1, 24, 4, 0xF8, 0xFF, 0xFF, 0x7F},
            {0, 1, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0},
            {1, 1, 0, 4, 6, 0, 0, 0}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    state &s = db();
    db_handle_t *h = &s.h;
    const lock_case &c = s.locks[data[0] % s.locks.size()];
    lock_t lock = c.lock;
    str_t list = c.list;
    uint8_t img[sizeof lock + sizeof list];
    std::memcpy(img, &lock, sizeof lock);
    std::memcpy(img + sizeof lock, &list, sizeof list);
    size_t at = 2;
    for (int n = data[1]; n > 0 && at + 2 <= size; --n) {
        size_t off = data[at] % sizeof img, len = std::min<size_t>(data[at + 1], size - at - 2);
        len = std::min(len, sizeof img - off);
        std::memcpy(img + off, data + at + 2, len);
        at += 2 + data[at + 1];
    }
    std::memcpy(&lock, img, sizeof lock);
    std::memcpy(&list, img + sizeof lock, sizeof list);
    if (d_begin_trans("fuzz", &h->task) != 0) fuzz_fault("cannot begin");
    if (!write_at(h, c.lock_at, &lock) || !write_at(h, c.list_at, &list)) {
        if (d_abort_trans(&h->task) != 0) fuzz_fault("cannot abort");
        return 0;
    }

    vob_lock_info_t info{};
    int32_t flags = 0, got = -1;
    if (fuzz_db_call([&] { got = db__lock_get_lock_info_80(h, lock.dbid, &info, &flags); }) == 0 && got == 1) {
        FUZZ_CHECK(info.n_users >= 0 && info.users != nullptr);
        for (int32_t i = 0; i < info.n_users; ++i) FUZZ_CHECK(info.users[i] != nullptr);
    }
    db__lock_free_lock_info_80(h, &info);
    const tbs_dbid_t objs[] = {c.obj, lock.dbid, 1};
    fuzz_db_call([&] { db__lock_check_locks_80(h, objs, 3); });
    db__cursor_t *cur = nullptr;
    tbs_dbid_t out[4];
    int32_t n = 0;
    for (int i = 0; i < 8; ++i) {
        if (fuzz_db_call([&] { db__lock_next_locks_80(h, &cur, 1, out, &n); }) != 0) break;
        FUZZ_CHECK(n >= 0 && n <= 1);
        if (!cur) break;
    }
    db__cursor_close(h, &cur);
    fuzz_db_call([&] { db__lock_delete_lock_80(h, lock.dbid); });
    fuzz_db_call([&] { db__lock_delete_lock_80(h, c.obj); });
    if (d_abort_trans(&h->task) != 0) fuzz_fault("cannot abort");
    fuzz_db_call([&] { db__str_file_really_free_80(h, 1); });
    h->trans_failed = 0;
    unlink(s.error_log.c_str());
    return 0;
}
