// Attributes and hyperlinks over damaged stored data: the records a
// schema-80 database's record layer wrote for a few attribute values (an
// integer, a string past the inline part, an enumeration, bounds and a
// default), the arrows of hyperlinks (one with both ends here, one of
// another VOB) and the versions they hang on, one of them patched by the
// input, are read, searched, listed, walked and finally deleted inside one
// transaction that is then abandoned.  Damage gives refusals: no size or
// count from a record sizes anything unchecked, no walk runs away, and no
// call ends the process.
//
// Input: the record (a byte, modulo their count), a count byte, that many
// patches {offset (modulo the record's length), length byte, bytes}.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_db.h"
#include "lib/db/core/db__attr.h"
#include "lib/db/core/db__bra.h"
#include "lib/db/core/db__ctrl_sd.h"
#include "lib/db/core/db__hlink.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__str.h"
#include "lib/db/core/db__ver.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_trx.h"

namespace {

// The database and the ids its set-up returned, kept for the whole process. versions holds the
// three versions in branch order; arrows holds the two local arrows and then the one of the other
// VOB, whose hyperlink is far_hlink.
struct state {
    db_handle_t h{};
    std::string dir, error_log;
    tbs_dbid_t vob = 0, int_type = 0, str_type = 0, hl_type = 0, object = 0, branch = 0;
    std::vector<tbs_dbid_t> versions, arrows;
    tbs_oid_t vob_oid{}, far_hlink{};
    std::vector<fuzz_db_record> records;
};

tbs_oid_t oid(uint32_t n) { return fuzz_db_oid(n, 3, 0x6d); }

// Creates and commits the records once; later calls find dir filled and return at once. The
// reference is to shared state, so callers must leave its vectors as they are.
state &db() {
    static state s;
    if (!s.dir.empty()) return s;
    fuzz_db_open(s.h, &s.dir, &s.error_log);
    db_handle_t &h = s.h;
    int r = fuzz_db_call([&] {
        fuzz_db_begin_new_80(&h);
        uint32_t serial = 1;
        // Creates an object under the next serial and moves serial on, so oids follow the order of
        // the calls: the VOB gets 1, Int 2, Str 3 and so on.
        auto make = [&](vob_mtype_t m, const char *name, tbs_dbid_t type) {
            tbs_oid_t o = oid(serial++);
            return db__obj_create_obj_80(&h, &o, m, name, type, 0, nullptr, 0);
        };
        s.vob = make(1, "vob", 0);
        db__obj_dbid_to_oid_80(&h, s.vob, &s.vob_oid);
        s.int_type = make(15, "Int", 0);
        s.str_type = make(15, "Str", 0);
        // The value type is set before any value of the attribute type is stored or any default or
        // enumeration is given.
        db__attr_set_info_80(&h, s.int_type, DB_VTYPE_INTEGER, 0);
        db__attr_set_info_80(&h, s.str_type, DB_VTYPE_STRING, 0);
        s.hl_type = make(16, "Merge", 0);
        db__hlink_type_update_info_80(&h, s.hl_type, 1, "from", 1, "to", 2);
        // The branch type has to exist before the branch, which takes its dbid, and the branch is
        // sprouted from the element before versions are appended to it.
        tbs_dbid_t element = make(5, nullptr, 0), bt = make(14, "main", 0);
        s.branch = make(11, nullptr, bt);
        db__bra_sprout_bra_80(&h, s.branch, element, 0);
        for (int i = 0; i < 3; ++i) {
            tbs_dbid_t v = make(8, nullptr, 0);
            // The times rise by one second, 100 to 102, along with the order on the branch.
            const tbs_timeval_t t{100 + i, 0};
            db__ver_append_ver_to_bra_80(&h, v, s.branch, &t);
            s.versions.push_back(v);
        }
        s.object = make(13, "obj", 0);
        db_attr_value_t v{};
        // The object and versions[1] both get 7, the value that the search by value looks for
        // later.
        v.integer = 7;
        db__attr_set_obj_attr_80(&h, s.object, s.int_type, &v);
        db__attr_set_obj_attr_80(&h, s.versions[1], s.int_type, &v);
        const std::string text(120, 's');
        // One holder serves both the attribute of versions[2] and the default of Str, so it is
        // freed only after the second use.
        v.holder = db__attr_create_bytes_value_80(&h, text.data(), int32_t(text.size()));
        db__attr_set_obj_attr_80(&h, s.versions[2], s.str_type, &v);
        db__attr_set_default_80(&h, s.str_type, &v);
        db__attr_free_bytes_value_80(&h, &v.holder);
        // The enumeration holds 1 and 2 and is set after the values, so the 7 already stored is
        // not among its members.
        db_attr_value_t e[2] = {};
        e[0].integer = 1;
        e[1].integer = 2;
        db__attr_set_enum_80(&h, s.int_type, e, 2);
        for (tbs_dbid_t at : {s.versions[0], s.versions[2]}) {
            // hl is taken from serial before make advances it, so it equals the oid of the
            // hyperlink object made on the next line: 12 in the first round, 13 in the second.
            // Swapping the two lines would leave the arrow naming a hyperlink that does not exist.
            tbs_oid_t hl = oid(serial), from{}, to{};
            make(10, nullptr, s.hl_type);
            db__obj_dbid_to_oid_80(&h, at, &from);
            db__obj_dbid_to_oid_80(&h, s.object, &to);
            const db_arrow_info_t info{s.hl_type, s.vob_oid, hl, s.vob_oid, from, s.vob_oid, to};
            s.arrows.push_back(db__hlink_create_arrow_80(&h, &info));
        }
        // The oids 900 to 902 lie far above the serials used here, which end at 13, so they match
        // no local object. Only the to end, versions[1], is in this database.
        tbs_oid_t far_vob = oid(900), to{};
        s.far_hlink = oid(901);
        db__obj_dbid_to_oid_80(&h, s.versions[1], &to);
        const db_arrow_info_t info{s.hl_type, far_vob, s.far_hlink, far_vob, oid(902), s.vob_oid, to};
        s.arrows.push_back(db__hlink_create_arrow_80(&h, &info));
        db__str_file_really_free_80(&h, 0);
        if (d_commit_trans(&h.task)) fuzz_fault("cannot commit");
    });
    if (r != 0) fuzz_fault("cannot store the records");
    // Fixes the record numbers the seeds use: three values are 0 to 2, two attribute types 3 and
    // 4, two enumeration members 5 and 6, and the first arrow 7. Versions are kept last, so the
    // final index is always one of them.
    fuzz_db_keep_all(s.h, S80::ATTR_VALUE, sizeof(S80::ATTR_VALUE_t), &s.records);
    fuzz_db_keep_all(s.h, S80::ATTR_TYPE, sizeof(S80::ATTR_TYPE_t), &s.records);
    fuzz_db_keep_all(s.h, S80::ATTR_ENUM, sizeof(S80::ATTR_ENUM_t), &s.records);
    fuzz_db_keep_all(s.h, S80::HLINK_ARROW, sizeof(S80::HLINK_ARROW_t), &s.records);
    fuzz_db_keep_all(s.h, S80::HLINK_ARROW_2, sizeof(S80::HLINK_ARROW_2_t), &s.records);
    fuzz_db_keep_all(s.h, S80::HLINK_TYPE, sizeof(S80::HLINK_TYPE_t), &s.records);
    fuzz_db_keep_all(s.h, S80::VERSION, sizeof(S80::VERSION_t), &s.records);
    return s;
}


}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    state &s = db();
    // No patches: the records are read just as they were stored.
    std::vector<fuzz_bytes> seeds = {{0, 0}};
    // A value's size of 2^31 - 1 and of -1; a value type of 9; an arrow's
    // near end of 0; a version number that makes a predecessor cycle.
    seeds.push_back({2, 1, 28, 4, 0xFF, 0xFF, 0xFF, 0x7F});
    seeds.push_back({0, 1, 28, 4, 0xFF, 0xFF, 0xFF, 0xFF});
    seeds.push_back({3, 1, 16, 4, 9, 0, 0, 0});
    seeds.push_back({7, 1, 4, 4, 0, 0, 0, 0});
    // The last record is found from the size of the list, so this seed still hits a version if the
    // number of other records changes.
    seeds.push_back({uint8_t(s.records.size() - 1), 1, 8, 4, 9, 0, 0, 0});
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    state &s = db();
    db_handle_t *h = &s.h;
    // An input that cannot be applied as a patch ends here, before any reader runs.
    if (!fuzz_db_patch(*h, s.records, data, size)) return 0;

    // Works on a copy, because adding the object to s.versions itself would make that list longer
    // with every input.
    std::vector<tbs_dbid_t> objects = s.versions;
    objects.push_back(s.object);
    for (tbs_dbid_t o : objects) {
        // Both types are asked of every object, so lookups without a stored value are covered too:
        // versions[0] has neither attribute and the object has no Str.
        for (tbs_dbid_t t : {s.int_type, s.str_type}) {
            db_attr_value_t v{};
            fuzz_db_call([&] { db__attr_get_obj_attr_80(h, o, t, &v); });
        }
        fuzz_db_list(h, 2, [&](db__cursor_t **c, int32_t max, int32_t *n) {
            tbs_dbid_t types[2];
            db_attr_value_t values[2];
            db__attr_next_obj_attrs_80(h, o, c, max, types, values, n);
        });
        // Asks for the arrows on either side of each object. The local arrows leave versions[0]
        // and versions[2] and end at the object; the far one ends at versions[1].
        for (int32_t from : {1, 0})
            fuzz_db_list(h, 2, [&](db__cursor_t **c, int32_t max, int32_t *n) {
                tbs_dbid_t out[2];
                db__hlink_next_obj_batch_arrows_80(h, o, from, s.hl_type, c, max, 1, out, n);
            });
    }
    db_attr_value_t seven{};
    seven.integer = 7;
    // Of the two holders of 7, only versions[1] is on s.branch, so the two filter values put
    // different demands on the search.
    for (tbs_dbid_t filter : {tbs_dbid_t(0), s.branch})
        fuzz_db_list(h, 2, [&](db__cursor_t **c, int32_t max, int32_t *n) {
            tbs_dbid_t out[2];
            db__attr_next_attr_value_objs_80(h, s.int_type, &seven, filter, 1, c, max, out, n);
        });
    // One value per call with two stored, so the cursor has to carry the walk from one call to the
    // next.
    fuzz_db_list(h, 1, [&](db__cursor_t **c, int32_t max, int32_t *n) {
        db_attr_value_t out[1];
        db__attr_next_enums_80(h, s.int_type, c, max, out, n);
    });
    db_attr_value_t dflt{};
    fuzz_db_call([&] { db__attr_get_default_80(h, s.str_type, &dflt); });
    fuzz_db_list(h, 2, [&](db__cursor_t **c, int32_t max, int32_t *n) {
        tbs_dbid_t out[2];
        db__hlink_type_next_arrows_80(h, 0, c, max, out, n);
    });
    for (tbs_dbid_t a : s.arrows) {
        db_arrow_info_t info{};
        fuzz_db_call([&] { db__hlink_get_arrow_80(h, a, &info); });
    }
    // The arrays have one slot for each of the three arrows. When the call succeeds, n must be 3:
    // every arrow asked for is accounted for, even a damaged one.
    tbs_dbid_t ends[3], types[3];
    tbs_oid_t vobs[3], oids[3];
    int32_t n = -1;
    if (fuzz_db_call([&] { db__hlink_get_arrows_dbids_80(h, s.arrows.data(), 3, 1, ends, types, vobs, oids, &n); }) == 0)
        FUZZ_CHECK(n == 3);
    fuzz_db_call([&] { db__hlink_find_arrow_80(h, &s.far_hlink); });
    // Stays null if the walk is refused. The free below is reached either way, so it has to accept
    // an empty list.
    db_inherited_hlink_t *list_head = nullptr;
    fuzz_db_call([&] { list_head = db__hlink_get_inherited_hlinks_80(h, s.versions[2], 0, 0, 1); });
    db__hlink_free_inherited_hlinks_80(&list_head);
    tbs_dbid_t arrow = 0;
    fuzz_db_call([&] { db__hlink_find_merge_80(h, s.hl_type, s.branch, s.branch, &arrow); });
    // Arrows go before the types and the object they refer to. Each deletion is its own call, so
    // one refusal does not keep the others from being tried.
    for (tbs_dbid_t a : s.arrows) fuzz_db_call([&] { db__hlink_delete_arrow_80(h, a); });
    for (tbs_dbid_t d : {s.int_type, s.str_type, s.hl_type, s.object})
        fuzz_db_call([&] { db__obj_delete_obj_80(h, d); });
    // The string values read into v, values and dflt were not freed one by one; this releases what
    // the handle still holds for them, so memory does not pile up over the inputs.
    db__attr_free_all_bytes_values(h);
    // Undoes the deletions together with the patch. If that fails the process stops, since every
    // later input would start from changed records.
    if (d_abort_trans(&h->task) != 0) fuzz_fault("cannot abort");
    fuzz_db_call([&] { db__str_file_really_free_80(h, 1); });
    // Resets the failure mark that a refused call may have left on the shared handle.
    h->trans_failed = 0;
    unlink(s.error_log.c_str());
    return 0;
}
