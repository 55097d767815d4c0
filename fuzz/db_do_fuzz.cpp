// Derived objects, configuration records and the operation log over
// damaged stored data: the records of a small schema-80 database that the
// record layer wrote (two configuration records with their link, a derived
// object with two names in a container of a pool, its link counts, three
// operation-log entries, the pool), one of them patched by the input, are
// read, listed, counted and finally swept and deleted inside one
// transaction that is then abandoned.  Damage gives refusals: every stored
// size, count and offset is checked against what it names, no listing
// runs away, and no call ends the process.
//
// Input: the record (a byte, modulo their count), a count byte, that many
// patches {offset (modulo the record's length), length byte, bytes}.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_db.h"
#include "lib/db/core/db__container.h"
#include "lib/db/cm/db__cr.h"
#include "lib/db/core/db__ctrl_sd.h"
#include "lib/db/core/db__do.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/cm/db__oplog.h"
#include "lib/db/core/db__pool.h"
#include "lib/db/core/db__str.h"
#include "lib/db/core/db__view.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_trx.h"

namespace {

// Directory dbid chosen by hand for the derived object's names. db() creates no object under it,
// so only the name records tie it to anything; the listings in read_all must pass the same value
// to find x.o.
constexpr tbs_dbid_t kDir = 0x100;

// The one database of the process with the dbids its set-up returned, shared by the seeds and
// every input. The ids stay valid between inputs because each run abandons its transaction. sub is
// the configuration record that cr refers to.
struct state {
    db_handle_t h{};
    std::string dir, error_log;
    tbs_dbid_t pool = 0, container = 0, derived = 0, cr = 0, sub = 0;
    tbs_oid_t do_oid{};
    tbs_uuid_t view_uuid{};
    std::vector<vob_oplog_order_t> orders;
    std::vector<fuzz_db_record> records;
};

tbs_oid_t oid(uint32_t n) { return fuzz_db_oid(n, 2, 0x5d); }

// Builds the database on the first call and afterwards returns the same state. A non-empty dir is
// the mark that the work is done, so nothing may set it before the set-up starts.
state &db() {
    static state s;
    if (!s.dir.empty()) return s;
    fuzz_db_open(s.h, &s.dir, &s.error_log);
    db_handle_t &h = s.h;
    // A raise anywhere in the set-up leaves the lambda and shows up as a nonzero r, which ends the
    // run below: without the stored records there is nothing to patch.
    int r = fuzz_db_call([&] {
        fuzz_db_begin_new_80(&h);
        tbs_dbid_t self = 0x20000001;
        db__misc_access_this_replica_dbid_80(&h, 1, &self);
        tbs_oid_t po = oid(1);
        s.pool = db__obj_create_obj_80(&h, &po, 12, "ddft", 0, 0, nullptr, 0);
        char name[] = "/vobstore/pools/ddft";
        const vob_pool_info_t info{1, 2, 3, 4, name};
        db__pool_set_info_80(&h, s.pool, &info);
        s.container = db__container_store_container_80(&h, "/vobstore/pools/ddft/c1");
        s.do_oid = oid(2);
        s.derived = db__obj_create_obj_80(&h, &s.do_oid, 9, nullptr, 0, 0, nullptr, 0);
        unsigned char body[120];
        std::memset(body, 'b', sizeof body);
        const tbs_cr_compressed_t compressed{1, sizeof body, body};
        const tbs_oid_t sub_do = oid(3);
        // The sub-record comes first because its dbid goes into the list of the next one. Its
        // single derived object, oid(3), is never created here, so this entry names an object the
        // database lacks.
        db__cr_create_cr_80(&h, 0, 0, &compressed, 1, &sub_do, 0, nullptr, 1, 2, 0, nullptr, &s.sub);
        const db__cr_item_t items[2] = {{0xa, 1}, {0xb, 2}};
        // The main record has one derived object, one sub-record and two shopping items. The 5
        // passed here is the value the shopping query in read_all asks for.
        db__cr_create_cr_80(&h, 0, 0, &compressed, 1, &s.do_oid, 1, &s.sub, 5, 6, 2, items, &s.cr);
        const tbs_dbid_t dirs[2] = {kDir, kDir + 1};
        const char *leaves[2] = {"x.o", "y.o"};
        // Container, pool and configuration record must exist by now, since their dbids are stored
        // with the object. The two lists run in parallel: x.o in kDir, y.o in kDir + 1.
        db__do_set_info_80(&h, s.derived, dirs, leaves, 2, 1, s.container, s.pool, s.cr);
        s.view_uuid.time_low = 9;
        // Two counts for the same object, one under a real view uuid and one under the null uuid,
        // so that listing by view has more than one record to walk.
        db__do_update_link_count_80(&h, &s.do_oid, &s.view_uuid, 1);
        db__do_update_link_count_80(&h, &s.do_oid, &TBS_UUID_NULL, 1);
        // The entries take 1, 2 and 3 integers from the same array, and only the middle one names
        // a configuration record. Their orders are kept because the deletion at the end of each
        // input needs them.
        for (int i = 0; i < 3; ++i) {
            int32_t ints[3] = {7, 8, 9};
            char data[] = "op";
            db_oplog_entry_t e{};
            e.replica_dbid = self;
            e.config_rec = i == 1 ? s.cr : 0;
            e.int_count = i + 1;
            e.int_list = ints;
            e.op_size = 2;
            e.op_data = data;
            vob_oplog_order_t order = 0;
            db__oplog_append_entry_80(&h, &e, &order);
            s.orders.push_back(order);
        }
        db__str_file_really_free_80(&h, 0);
        // The commit makes these records the starting point of every input; later transactions are
        // only ever aborted.
        if (d_commit_trans(&h.task)) fuzz_fault("cannot commit");
    });
    if (r != 0) fuzz_fault("cannot store the records");
    // The order of these calls fixes the numbering that an input's first byte uses. The two
    // configuration records come first, as 0 and 1, and the seeds count on that; a type added in
    // front would shift them all.
    fuzz_db_keep_all(s.h, S80::CONFIG_REC, sizeof(S80::CONFIG_REC_t), &s.records);
    fuzz_db_keep_all(s.h, S80::CR_DO_LINK, sizeof(S80::CR_DO_LINK_t), &s.records);
    fuzz_db_keep_all(s.h, S80::DERIVED_OBJ, sizeof(S80::DERIVED_OBJ_t), &s.records);
    fuzz_db_keep_all(s.h, S80::DO_NAME, sizeof(S80::DO_NAME_t), &s.records);
    fuzz_db_keep_all(s.h, S80::DO_LINK_TOTAL, sizeof(S80::DO_LINK_TOTAL_t), &s.records);
    fuzz_db_keep_all(s.h, S80::DO_LINK_COUNT, sizeof(S80::DO_LINK_COUNT_t), &s.records);
    fuzz_db_keep_all(s.h, S80::OPLOG_ENTRY, sizeof(S80::OPLOG_ENTRY_t), &s.records);
    fuzz_db_keep_all(s.h, S80::POOL, sizeof(S80::POOL_t), &s.records);
    return s;
}


// Appends v with its low byte first, the order the stored integers have: 0x7fffffff becomes ff ff
// ff 7f.
void le32(fuzz_bytes *b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(uint8_t(v >> (8 * i)));
}

// Runs the readers over the patched database. Each call has its own fuzz_db_call, so a refusal
// ends that call alone and the next reader still runs. Results are checked and freed only after a
// return of 0, as the outputs of a refused call mean nothing.
void read_all(state &s) {
    db_handle_t *h = &s.h;
    for (tbs_dbid_t cr : {s.cr, s.sub}) {
        tbs_dbid_t view = 0;
        tbs_cr_compressed_t *body = nullptr;
        tbs_oid_t *dos = nullptr;
        tbs_dbid_t *subs = nullptr;
        db__cr_item_t *items = nullptr;
        // The counts start at -1 so that a call which succeeds without setting one fails the check
        // below.
        int32_t ndos = -1, nsubs = -1, nitems = -1;
        uint32_t s1 = 0, s2 = 0;
        if (fuzz_db_call([&] {
                db__cr_get_cr_80(h, cr, &view, &body, &dos, &ndos, &subs, &nsubs, &s1, &s2, &items, &nitems);
            }) == 0) {
            FUZZ_CHECK(ndos >= 0 && nsubs >= 0 && nitems >= 0);
            // An empty list has to come back as null and a filled one as non-null, so a count can
            // never go with a missing array.
            FUZZ_CHECK((ndos == 0) == (dos == nullptr));
            db__cr_free_cr_80(h, body, dos, items, subs);
        }
        uint64_t id = 0;
        int32_t n = 0;
        fuzz_db_call([&] { db__cr_get_shopping_info_80(h, cr, &s1, &s2, &id, &n); });
    }
    fuzz_db_call([&] { db__cr_find_do_cr_80(h, &s.do_oid); });
    tbs_dbid_t *dirs = nullptr, location = 0, pool = 0, cr = 0;
    char **leaves = nullptr;
    int32_t n = -1, kind = 0;
    if (fuzz_db_call([&] { db__do_get_info_80(h, s.derived, &dirs, &leaves, &n, &kind, &location, &pool, &cr); }) == 0) {
        FUZZ_CHECK(n >= 0);
        db__do_free_do_info_80(dirs, leaves, n);
    }
    // The same directory is listed by a stored leaf and then with no leaf given.
    for (const char *leaf : {"x.o", static_cast<const char *>(nullptr)}) {
        // fuzz_db_list repeats the call with a cursor. The batch size given to it has to match the
        // length of the out arrays in the lambda, here and in the listings below; change both
        // together.
        fuzz_db_list(h, 1, [&](db__cursor_t **c, int32_t max, int32_t *got) {
            tbs_dbid_t out[1];
            db__do_next_named_dos_80(h, kDir, leaf, c, max, out, got);
        });
    }
    // The first item equals one stored with s.cr, while {0xc, 3} differs from the stored {0xb, 2},
    // so the comparison meets both a match and a mismatch.
    const db__cr_item_t want[2] = {{0xa, 1}, {0xc, 3}};
    fuzz_db_list(h, 2, [&](db__cursor_t **c, int32_t max, int32_t *got) {
        tbs_dbid_t out[2];
        db__do_next_shopping_dos_80(h, kDir, "x.o", 5, 0, c, want, 2, max, out, got);
    });
    fuzz_db_list(h, 1, [&](db__cursor_t **c, int32_t max, int32_t *got) {
        tbs_dbid_t out[1];
        db__do_next_storage_dos_80(h, s.pool, 1, c, max, out, got);
    });
    fuzz_db_list(h, 1, [&](db__cursor_t **c, int32_t max, int32_t *got) {
        tbs_dbid_t out[1];
        db__do_next_objs_80(h, 9, c, max, out, got);
    });
    // Room for one container and 64 bytes of text. The undamaged path has 23 characters and fits;
    // a damaged length must still leave used within the buffer and count at 0 or 1.
    vob_do_container_info_t info[1];
    char buf[64];
    int32_t used = 0, count = 0;
    if (fuzz_db_call([&] { db__do_containers_80(h, &s.do_oid, 1, info, sizeof buf, buf, &used, &count); }) == 0)
        FUZZ_CHECK(used >= 0 && used <= int32_t(sizeof buf) && count >= 0 && count <= 1);
    int32_t total = 0;
    fuzz_db_call([&] { db__do_get_link_count_80(h, &s.do_oid, &total); });
    fuzz_db_call([&] { db__do_link_count_view_80(h, &s.do_oid, &s.view_uuid, &total); });
    fuzz_db_list(h, 1, [&](db__cursor_t **c, int32_t max, int32_t *got) {
        tbs_oid_t oids[1];
        int32_t counts[1];
        db__do_next_link_counts_80(h, -1, c, max, oids, counts, got);
    });
    fuzz_db_list(h, 1, [&](db__cursor_t **c, int32_t max, int32_t *got) {
        tbs_uuid_t views[1];
        int32_t counts[1];
        db__do_next_link_count_views_80(h, &s.do_oid, c, max, views, counts, got);
    });
    fuzz_db_list(h, 1, [&](db__cursor_t **c, int32_t max, int32_t *got) {
        tbs_oid_t oids[1];
        int32_t counts[1];
        db__do_next_view_link_counts_80(h, &s.view_uuid, c, max, oids, counts, got);
    });
    fuzz_db_list(h, 1, [&](db__cursor_t **c, int32_t max, int32_t *got) {
        tbs_uuid_t views[1];
        db__do_all_next_link_count_views_80(h, c, max, views, got);
    });
    // Four slots for three stored entries, read in both directions. The entries own memory, so
    // exactly the got entries that were filled are handed back.
    for (int32_t backward : {0, 1}) {
        db_oplog_entry_t es[4]{};
        int32_t got = -1;
        if (fuzz_db_call([&] { db__oplog_next_entries_80(h, backward, 0, 4, es, &got); }) == 0) {
            FUZZ_CHECK(got >= 0 && got <= 4);
            db__oplog_free_entries_80(es, got);
        }
    }
    // start comes from the first lookup and feeds the second. If the first is refused before
    // setting it, the search begins from 0.
    vob_oplog_order_t order = 0, start = 0;
    fuzz_db_call([&] { db__oplog_id_to_order_80(h, 0x20000001, 1, &start); });
    fuzz_db_call([&] { db__oplog_find_entry_80(h, 0x20000001, 2, &order, &start); });
    vob_pool_info_t pinfo{};
    if (fuzz_db_call([&] { db__pool_get_info_80(h, s.pool, &pinfo); }) == 0) db__pool_free_info_80(h, &pinfo);
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    state &s = db();
    // Record 0 with no patches: the undamaged database, which takes every reader down its normal
    // path.
    std::vector<fuzz_bytes> seeds = {{0, 0}};
    // Configuration records: a shopping item count of 3 and -1, a body far
    // past the string file, a derived-object count of 9.
    for (uint32_t v : {3u, 0xffffffffu}) {
        // Reads as record 1, one patch, offset 44, four bytes; le32 then supplies the four bytes.
        fuzz_bytes b = {1, 1, 44, 4};
        le32(&b, v);
        seeds.push_back(b);
    }
    // Eight bytes at offset 16 of record 0. Only the top byte is set, which gives 2^62.
    fuzz_bytes far = {0, 1, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0x40};
    seeds.push_back(far);
    // Claims nine derived objects at offset 32, where each record was stored with one.
    fuzz_bytes many = {1, 1, 32, 4};
    le32(&many, 9);
    seeds.push_back(many);
    // The first oplog entry's int count of 0x7fffffff.
    size_t oplog = 0;
    // Finds the first log entry by its image size, since its index depends on how many records
    // were kept before it. This works while no type kept earlier has the same size.
    for (size_t i = 0; i < s.records.size(); ++i)
        if (s.records[i].image.size() == sizeof(S80::OPLOG_ENTRY_t)) {
            oplog = i;
            break;
        }
    fuzz_bytes ints = {uint8_t(oplog), 1, 40, 4};
    le32(&ints, 0x7fffffff);
    seeds.push_back(ints);
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The record byte and the count byte are the least that describes an input.
    if (size < 2) return 0;
    state &s = db();
    db_handle_t *h = &s.h;
    if (!fuzz_db_patch(*h, s.records, data, size)) return 0;
    // Reading goes first, while all the records are still there; the calls after it change or
    // remove them.
    read_all(s);
    // Takes back the 1 that the set-up added for this view, so the undamaged count drops to zero.
    fuzz_db_call([&] { db__do_update_link_count_80(h, &s.do_oid, &s.view_uuid, -1); });
    int32_t deleted = 0, remaining = 0;
    // This first sweep runs while the derived object and a log entry still name s.cr. The second
    // one, below, runs after both have been deleted and can meet records that have lost their last
    // user.
    fuzz_db_call([&] { db__cr_delete_stranded_crs_80(h, 0, 0, 4, &deleted, &remaining); });
    fuzz_db_call([&] { db__oplog_delete_entries_80(h, s.orders.data(), int32_t(s.orders.size())); });
    fuzz_db_call([&] { db__obj_delete_obj_80(h, s.derived); });
    fuzz_db_call([&] { db__cr_delete_stranded_crs_80(h, 0, 0, 4, &deleted, &remaining); });
    // A failed abort has to stop the process, because the damage would otherwise stay for the next
    // input and its result could not be reproduced alone.
    if (d_abort_trans(&h->task) != 0) fuzz_fault("cannot abort");
    fuzz_db_call([&] { db__str_file_really_free_80(h, 1); });
    // Refused calls may leave the handle marked as failed; the mark is cleared so that the next
    // input starts afresh.
    h->trans_failed = 0;
    // Refusals can write to the error log, so it is removed rather than left to grow over many
    // inputs.
    unlink(s.error_log.c_str());
    return 0;
}
