// The database of the record-layer targets: a schema-80 database made in
// fuzz_dir()/vob and open without transactions, its refusals silenced and
// logged under the host data directory.  Header only: the targets that
// include it link the record layer.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "lib/db/core/db__dict.h"
#include "lib/db/core/db__ctrl_sd.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__err.h"
#include "lib/db/core/db__str_file.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_trx.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_task.h"
#include "lib/ks/imsg.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/pfm.h"
#include "lib/tbs/tbs_product.h"

// Runs body as one database call; 0 or the refusal's result.
template <class F>
int fuzz_db_call(F &&body) {
    db__err_init_call();
    int st = pfm_guarded(std::forward<F>(body));
    if (st == 0) return 0;
    pfm_enable();
    return db__err_call_result(st);
}

// Makes and opens the database into h (its directory is *dir); *error_log
// is where refusals are logged.
inline void fuzz_db_open(db_handle_t &h, std::string *dir, std::string *error_log) {
    // The refusals' messages and the dump's lines go nowhere.
    imsg_redirect_output(imsg_append_proc_suppress, nullptr, imsg_append_proc_suppress, nullptr);
    if (!std::freopen("/dev/null", "w", stdout)) fuzz_fault("cannot silence the output");
    // Refusals are logged in the host data directory.
    const std::string host = fuzz_dir() + "/host";
    for (const char *d : {"", "/var", "/var/log"}) mkdir((host + d).c_str(), 0700);
    if (ntregy_set_param(NTREGY_HOST_DATA, host.c_str(), nullptr) != 0) fuzz_fault("no host data directory");
    char log[1024];
    *error_log = tbs_product_log_dir(log, "error_log");
    *dir = fuzz_dir() + "/vob";
    mkdir(dir->c_str(), 0700);
    mkdir((*dir + "/logs").c_str(), 0700);
    fuzz_bytes dict = dbd_encode(db__dict_build(80));
    fuzz_write_file("vob/vob_db.dbd", dict.data(), dict.size());
    h.magic = DB_HANDLE_MAGIC;
    h.schema = 80;
    h.directory = dir->data();
    std::string slash = *dir + "/";
    if (d_create_task(&h.task) || d_set_file_path(slash.c_str(), &h.task) ||
        d_set_log_dir("logs/", &h.task) || d_open_db("vob_db", "o", &h.task) ||
        d_init_database(&h.task, -1) || d_close_db(&h.task) || d_open_db("vob_db", "o", &h.task))
        fuzz_fault("cannot create the database");
}

// Inside fuzz_db_call: opens the string file of the new database, begins
// its first transaction and writes the records a schema-80 database
// starts with.
inline void fuzz_db_begin_new_80(db_handle_t *h) {
    db__str_file_open_80(h, h->directory, 1);
    if (d_begin_trans("fuzz", &h->task)) fuzz_fault("cannot begin");
    db__ctrl_sd_create_db_80(h);
}

// The object id of serial n, marked by byte mark at node[at] so that each
// target's ids are its own.
inline tbs_oid_t fuzz_db_oid(uint32_t n, int at, uint8_t mark) {
    tbs_oid_t o{};
    o.time_low = n;
    o.node[at] = mark;
    return o;
}

// A stored record: its address and its data area as written.
struct fuzz_db_record {
    db_address at;
    std::vector<uint8_t> image;
};

// Keeps the current record (of data area length n) in *out.
inline void fuzz_db_keep_current(db_handle_t &h, size_t n, std::vector<fuzz_db_record> *out) {
    fuzz_db_record r{0, std::vector<uint8_t>(n)};
    if (d_get_current_address(&r.at, &h.task, -1) || d_read_record(r.image.data(), &h.task, -1))
        fuzz_fault("cannot read a record");
    out->push_back(std::move(r));
}

// Keeps the record of type R found through key field at value in *out.
template <class R>
void fuzz_db_keep(db_handle_t &h, int32_t field, const void *value, std::vector<fuzz_db_record> *out) {
    if (d_lookup_key(field, value, &h.task, -1)) fuzz_fault("cannot find a record");
    fuzz_db_keep_current(h, sizeof(R), out);
}

// Keeps every record of type rec (of data area length n) in *out.
inline void fuzz_db_keep_all(db_handle_t &h, int32_t rec, size_t n, std::vector<fuzz_db_record> *out) {
    for (int32_t st = d_first_of_type(rec, &h.task, -1); st == 0; st = d_next_of_type(&h.task, -1))
        fuzz_db_keep_current(h, n, out);
}

// Starts a transaction and writes one of the records patched by the input
// (the record: a byte, modulo their count; a count byte; that many patches
// {offset (modulo the record's length), length byte, bytes}).  False when
// the engine refused the damaged record (the transaction is abandoned) or
// the input is too short.
inline bool fuzz_db_patch(db_handle_t &h, const std::vector<fuzz_db_record> &records,
                          const uint8_t *data, size_t size) {
    if (size < 2 || records.empty()) return false;
    fuzz_db_record rec = records[data[0] % records.size()];
    size_t at = 2;
    for (int n = data[1]; n > 0 && at + 2 <= size; --n) {
        size_t off = data[at] % rec.image.size(), len = std::min<size_t>(data[at + 1], size - at - 2);
        len = std::min(len, rec.image.size() - off);
        std::memcpy(rec.image.data() + off, data + at + 2, len);
        at += 2 + data[at + 1];
    }
    if (d_begin_trans("fuzz", &h.task) != 0) fuzz_fault("cannot begin");
    if (d_set_current_address(&rec.at, &h.task, -1) != 0) fuzz_fault("cannot find a record");
    if (d_write_record(rec.image.data(), &h.task, -1) == 0) return true;
    if (d_abort_trans(&h.task) != 0) fuzz_fault("cannot abort");
    return false;
}

// Runs a listing next(cursor, max, count) to its end, at most 64 calls,
// checking each count.
template <class F>
void fuzz_db_list(db_handle_t *h, int32_t max, F &&next) {
    db__cursor_t *c = nullptr;
    for (int i = 0; i < 64; ++i) {
        int32_t n = -1;
        if (fuzz_db_call([&] { next(&c, max, &n); }) != 0) break;
        FUZZ_CHECK(n >= 0 && n <= max);
        if (!c) break;
    }
    db__cursor_close(h, &c);
}
