// The name space, trigger types and replicas over damaged stored data: the
// records of a small schema-80 database that the record layer wrote (a
// directory version with two entries and their parent link, a symbolic
// link, a trigger type with its lists and an attachment, a replica type,
// a replica with its rows), one of them or a list string patched by the
// input, are read, searched, listed and deleted inside one transaction
// that is then abandoned.  Damage gives refusals: no name, list or row is
// sized by anything but its own string's length, no walk runs away, and no
// call ends the process.
//
// Input: the record (a byte, modulo their count), a count byte, that many
// patches {offset (modulo the record's length), length byte, bytes}.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_db.h"
#include "lib/db/core/db__bra.h"
#include "lib/db/core/db__ctrl_sd.h"
#include "lib/db/core/db__ns.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__replica.h"
#include "lib/db/core/db__str.h"
#include "lib/db/core/db__trigger.h"
#include "lib/db/core/db__ver.h"
#include "lib/db/core/db__vob.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_trx.h"

namespace {

struct state {
    db_handle_t h{};
    std::string dir, error_log;
    tbs_dbid_t element = 0, version = 0, a = 0, b = 0, slink = 0, trtype = 0, rtype = 0,
               replica = 0, other = 0;
    std::vector<fuzz_db_record> records;
};

tbs_oid_t oid(uint32_t n) { return fuzz_db_oid(n, 2, 0x4e); }

// The STRING record of a string id.
void keep_string(state &s, uint64_t id) {
    const db_address a = db_address(id);
    if (d_set_current_address(&a, &s.h.task, -1)) fuzz_fault("cannot find a string");
    fuzz_db_keep_current(s.h, sizeof(S80::STRING_t), &s.records);
}

state &db() {
    static state s;
    if (!s.dir.empty()) return s;
    fuzz_db_open(s.h, &s.dir, &s.error_log);
    db_handle_t &h = s.h;
    const std::string long_name(130, 'L');
    int r = fuzz_db_call([&] {
        fuzz_db_begin_new_80(&h);
        auto make = [&](vob_mtype_t m, const char *name, uint32_t n, tbs_dbid_t type) {
            tbs_oid_t o = oid(n);
            return db__obj_create_obj_80(&h, &o, m, name, type, 0, nullptr, 0);
        };
        make(1, "vob", 1, 0);
        const vob_evil_twin_info_t twins{1, 0};
        db__vob_evil_twin_set_info_80(&h, &twins);
        tbs_dbid_t main_type = make(14, "main", 2, 0);
        s.element = make(2, nullptr, 3, 0);
        tbs_dbid_t branch = make(11, nullptr, 4, main_type);
        db__bra_sprout_bra_80(&h, branch, s.element, 0);
        s.version = make(3, nullptr, 5, 0);
        const tbs_timeval_t t{100, 0};
        db__ver_append_ver_to_bra_80(&h, s.version, branch, &t);
        s.a = make(5, nullptr, 6, 0);
        s.b = make(5, nullptr, 7, 0);
        db__ns_add_nsdir_ver_entry_80(&h, s.version, "Name", s.a);
        db__ns_add_nsdir_ver_entry_80(&h, s.version, long_name.c_str(), s.b);
        s.slink = make(7, nullptr, 8, 0);
        db__ns_update_slink_text_80(&h, s.slink, "../target");
        s.trtype = make(17, "trigger", 9, 0);
        char s1[] = "one", s2[] = "two";
        char *strs[] = {s1, s2};
        vob_kind_str_t kinds[] = {{1, s1}};
        vob_mtype_dbid_t refs[] = {{5, s.a}};
        const vob_trtype_info_t info{1, 0, 0, 0, {{1, 1, 1, 1, 1, 1, 1, 1}}, 1, kinds, 2, strs, 1, refs};
        db__trigger_set_info_80(&h, s.trtype, &info);
        db__trigger_add_obj_trtype_80(&h, s.a, 1, s.trtype);
        s.rtype = make(18, "rtype", 10, 0);
        vob_rptype_entry_t entries[] = {{1, 2}, {3, 4}};
        const vob_rptype_info_t rinfo{5, 2, entries};
        db__replica_type_set_info_80(&h, s.rtype, &rinfo);
        s.replica = make(24, nullptr, 11, 0);
        s.other = make(24, nullptr, 12, 0);
        char rname[] = "replica";
        const vob_replica_info_t ri{rname, 42};
        db__replica_set_info_80(&h, s.replica, &ri);
        const vob_epoch_row_entry_t e{s.other, 3};
        db__replica_set_epoch_row_entry_80(&h, s.replica, &e);
        db__replica_set_export_row_80(&h, s.replica, 1000, 1, &e);
        db__str_file_really_free_80(&h, 0);
        if (d_commit_trans(&h.task)) fuzz_fault("cannot commit");
    });
    if (r != 0) fuzz_fault("cannot store the records");
    fuzz_db_keep<S80::NS_DIR_VER_t>(s.h, S80::NS_DIR_VER_F::dbid, &s.version, &s.records);
    for (int32_t offset : {3, 4}) {
        const struct {
            tbs_dbid_t v;
            int32_t offset;
        } k{s.version, offset};
        fuzz_db_keep<S80::NS_ENTRY_t>(s.h, S80::NS_ENTRY_F::by_offset, &k, &s.records);
    }
    const struct {
        tbs_dbid_t o, e, v;
    } link{s.a, s.element, s.version};
    fuzz_db_keep<S80::NS_PARENT_LINK_t>(s.h, S80::NS_PARENT_LINK_F::by_entry, &link, &s.records);
    fuzz_db_keep<S80::SLINK_TEXT_t>(s.h, S80::SLINK_TEXT_F::dbid, &s.slink, &s.records);
    fuzz_db_keep<S80::TRIGGER_TYPE_t>(s.h, S80::TRIGGER_TYPE_F::dbid, &s.trtype, &s.records);
    S80::TRIGGER_TYPE_t tr{};
    std::memcpy(&tr, s.records.back().image.data(), sizeof tr);
    keep_string(s, tr.strings);
    keep_string(s, tr.kind_texts);
    fuzz_db_keep<S80::REPLICA_TYPE_t>(s.h, S80::REPLICA_TYPE_F::dbid, &s.rtype, &s.records);
    S80::REPLICA_TYPE_t rt{};
    std::memcpy(&rt, s.records.back().image.data(), sizeof rt);
    keep_string(s, rt.entries);
    fuzz_db_keep<S80::REPLICA_t>(s.h, S80::REPLICA_F::dbid, &s.replica, &s.records);
    return s;
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    state &s = db();
    std::vector<fuzz_bytes> seeds = {{0, 0}};
    // A name length of -1, and of 2^31 - 1 for the long name (its overflow
    // string holds the tail); a next offset of 0x7fffffff; a parent count
    // of 0; a string list of length 5; a replica type list of length 9.
    seeds.push_back({1, 1, 24, 4, 0xFF, 0xFF, 0xFF, 0xFF});
    seeds.push_back({2, 1, 24, 4, 0xFF, 0xFF, 0xFF, 0x7F});
    seeds.push_back({0, 1, 4, 4, 0xFF, 0xFF, 0xFF, 0x7F});
    seeds.push_back({3, 1, 12, 4, 0, 0, 0, 0});
    seeds.push_back({6, 1, 0, 4, 5, 0, 0, 0});
    seeds.push_back({uint8_t(s.records.size() - 2), 1, 0, 4, 9, 0, 0, 0});
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    state &s = db();
    db_handle_t *h = &s.h;
    if (!fuzz_db_patch(*h, s.records, data, size)) return 0;

    // The name space.
    tbs_dbid_t obj = 0, tv = 0, to = 0;
    int32_t offset = 0;
    fuzz_db_call([&] { db__ns_lookup_nsdir_ver_entry_80(h, s.version, "Name", &obj, &offset); });
    char buf[256];
    db__ns_entry_t entries[4];
    int32_t used = 0, count = -1, done = 0;
    if (fuzz_db_call([&] {
            db__ns_get_nsdir_ver_entries_80(h, s.version, 0, 0, buf, sizeof buf, &used, entries, 4,
                                            &count, &done);
        }) == 0)
        FUZZ_CHECK(count >= 0 && count <= 4 && used >= 0 && used <= int32_t(sizeof buf));
    fuzz_db_call([&] { db__ns_check_nsdir_ver_entry_80(h, s.version, s.b, "name", &tv, &to); });
    fuzz_db_list(h, 1, [&](db__cursor_t **c, int32_t, int32_t *n) {
        tbs_dbid_t e = 0, v1 = 0, v2 = 0, o1 = 0, o2 = 0;
        db__ns_find_evil_twins_80(h, 0, 0, c, 1, &e, &v1, &v2, &o1, &o2);
        *n = e != 0;
    });
    for (int32_t distinct : {0, 1})
        fuzz_db_list(h, 1, [&](db__cursor_t **c, int32_t max, int32_t *n) {
            tbs_dbid_t out[1];
            db__ns_next_parent_nsdirs_80(h, s.a, distinct, c, max, out, n);
        });
    fuzz_db_call([&] { db__ns_get_slink_text_80(h, s.slink); });
    fuzz_db_call([&] { db__ns_delete_nsdir_ver_entry_80(h, s.version, "Name"); });
    fuzz_db_call([&] { db__ns_add_nsdir_ver_entry_80(h, s.version, "Other", s.a); });

    // Trigger types.
    vob_trtype_info_t info{};
    if (fuzz_db_call([&] { db__trigger_get_info_80(h, s.trtype, &info); }) == 0)
        for (uint32_t i = 0; i < info.n_strs; ++i) FUZZ_CHECK(info.strs[i] != nullptr);
    db__trigger_free_info_80(h, &info);
    const vob_opvec_t ops{{1, 1, 1, 1, 1, 1, 1, 1}};
    fuzz_db_list(h, 2, [&](db__cursor_t **c, int32_t max, int32_t *n) {
        tbs_dbid_t out[2];
        db__trigger_next_candidates_80(h, s.a, &ops, c, max, out, n);
    });

    // Replicas.
    vob_rptype_info_t rinfo{};
    if (fuzz_db_call([&] { db__replica_type_get_info_80(h, s.rtype, &rinfo); }) == 0)
        FUZZ_CHECK(rinfo.n_entries >= 0 && (rinfo.n_entries == 0 || rinfo.entries != nullptr));
    db__replica_type_free_info_80(h, &rinfo);
    vob_replica_info_t ri{};
    fuzz_db_call([&] { db__replica_get_info_80(h, s.replica, &ri); });
    db__replica_free_info_80(h, &ri);
    vob_epoch_row_entry_t *row = nullptr;
    int32_t n = 0;
    fuzz_db_call([&] { db__replica_get_epoch_row_80(h, s.replica, &row, &n); });
    db__replica_free_epoch_row_80(h, row);
    fuzz_db_list(h, 2, [&](db__cursor_t **c, int32_t max, int32_t *out_n) {
        time_t out[2];
        db__replica_next_export_times_80(h, s.replica, c, max, out, out_n);
    });

    // The deletes take everything with them.
    for (tbs_dbid_t d : {s.trtype, s.rtype, s.replica, s.slink, s.version, s.element})
        fuzz_db_call([&] { db__obj_delete_obj_80(h, d); });

    if (d_abort_trans(&h->task) != 0) fuzz_fault("cannot abort");
    fuzz_db_call([&] { db__str_file_really_free_80(h, 1); });
    h->trans_failed = 0;
    unlink(s.error_log.c_str());
    return 0;
}
