// The version tree over damaged stored data: the records of a small tree
// of a schema-80 database that the record layer wrote (element, branches,
// versions, a checkout, a label, a container), one of them patched by the
// input, are read, listed and finally deleted with the element inside one
// transaction that is then abandoned.  Damage gives refusals: no count or
// index comes from a record unchecked, no listing runs away, and no call
// ends the process.
//
// Input: the record (a byte, modulo their count), a count byte, that many
// patches {offset (modulo the record's length), length byte, bytes}.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_db.h"
#include "lib/db/core/db__bra.h"
#include "lib/db/core/db__ckout.h"
#include "lib/db/core/db__container.h"
#include "lib/db/core/db__ctrl_sd.h"
#include "lib/db/core/db__elem.h"
#include "lib/db/core/db__label.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__str.h"
#include "lib/db/core/db__ver.h"
#include "lib/db/core/db__view.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_trx.h"

namespace {

// The tree that db() builds once and that later inputs share: the open handle, the dbids of its
// objects and a saved copy of each record that an input may patch. An input picks its record by
// position in records, then the fuzz target reads, lists and deletes through the dbids. The dbids
// stay usable from one input to the next only because each patched run ends in an abort.
struct state {
    db_handle_t h{};
    std::string dir, error_log;
    tbs_dbid_t element = 0, main = 0, sub = 0, placeholder = 0, label_type = 0, container = 0;
    std::vector<tbs_dbid_t> versions;
    std::vector<fuzz_db_record> records;
};

// Only n varies, so each object of the tree needs its own number: 1 to 3 are the types, 4 the
// element, 5 and 6 the branches, 10 to 12, 20 and 21 the versions.
tbs_oid_t oid(uint32_t n) { return fuzz_db_oid(n, 2, 0x7e); }


// Builds and commits the tree on the first call; a non-empty dir marks it as built, and later
// calls return the same state. Any failure here ends the run, since no input could be judged
// against half a tree.
state &db() {
    static state s;
    if (!s.dir.empty()) return s;
    fuzz_db_open(s.h, &s.dir, &s.error_log);
    db_handle_t &h = s.h;
    h.vob_flag_20000000 = 1;
    int r = fuzz_db_call([&] {
        fuzz_db_begin_new_80(&h);
        auto make = [&](vob_mtype_t m, const char *name, uint32_t n, tbs_dbid_t type) {
            tbs_oid_t o = oid(n);
            return db__obj_create_obj_80(&h, &o, m, name, type, 0, nullptr, 0);
        };
        tbs_dbid_t main_type = make(14, "main", 1, 0), sub_type = make(14, "sub", 2, 0);
        s.label_type = make(20, "REL", 3, 0);
        s.element = make(5, nullptr, 4, 0);
        s.main = make(11, nullptr, 5, main_type);
        db__bra_sprout_bra_80(&h, s.main, s.element, 0);
        // Main gets three versions with times 100, 101 and 102, all below the limit of 150 used
        // later; the one on sub gets 200, above it.
        for (uint32_t i = 0; i < 3; ++i) {
            tbs_dbid_t v = make(8, nullptr, 10 + i, 0);
            const tbs_timeval_t t{int32_t(100 + i), 0};
            db__ver_append_ver_to_bra_80(&h, v, s.main, &t);
            s.versions.push_back(v);
        }
        // Sub grows from the middle version of main, so an undamaged tree has one version with a
        // sprouted branch to list.
        s.sub = make(11, nullptr, 6, sub_type);
        db__bra_sprout_bra_80(&h, s.sub, s.main, s.versions[1]);
        tbs_dbid_t v = make(8, nullptr, 20, 0);
        const tbs_timeval_t t{200, 0};
        db__ver_append_ver_to_bra_80(&h, v, s.sub, &t);
        s.versions.push_back(v);
        // Kept out of versions because it is never appended to a branch; the checkout stored below
        // is keyed by this same dbid.
        s.placeholder = make(8, nullptr, 21, 0);
        tbs_uuid_t u{};
        u.time_low = 9;
        tbs_dbid_t view = db__view_create_view_80(&h, &u, "host:/v", "v");
        db__ckout_store_ckout_80(&h, s.placeholder, s.main, 2, view, 1, 0);
        db__label_apply_label_80(&h, s.label_type, s.versions[0]);
        s.container = db__container_store_container_80(&h, "pool/c");
        db__ver_set_container_80(&h, s.versions[0], s.container);
        const tbs_dbid_t info[] = {0, s.container, 7};
        db__elem_set_info_80(&h, s.element, info, 3);
        db__str_file_really_free_80(&h, 0);
        if (d_commit_trans(&h.task)) fuzz_fault("cannot commit");
    });
    if (r != 0) fuzz_fault("cannot store the tree");
    // The order of these calls fixes the record numbers that the seeds use: 0 element, 1 main, 2
    // sub, 3 to 6 versions, 7 placeholder, 8 its checkout, 9 container, 10 label. A record added
    // in between shifts them.
    fuzz_db_keep<S80::ELEMENT_t>(s.h, S80::ELEMENT_F::dbid, &s.element, &s.records);
    fuzz_db_keep<S80::BRANCH_t>(s.h, S80::BRANCH_F::dbid, &s.main, &s.records);
    fuzz_db_keep<S80::BRANCH_t>(s.h, S80::BRANCH_F::dbid, &s.sub, &s.records);
    for (tbs_dbid_t v : s.versions) fuzz_db_keep<S80::VERSION_t>(s.h, S80::VERSION_F::dbid, &v, &s.records);
    fuzz_db_keep<S80::VERSION_t>(s.h, S80::VERSION_F::dbid, &s.placeholder, &s.records);
    fuzz_db_keep<S80::CHECKOUT_t>(s.h, S80::CHECKOUT_F::dbid, &s.placeholder, &s.records);
    fuzz_db_keep<S80::CONTAINER_t>(s.h, S80::CONTAINER_F::dbid, &s.container, &s.records);
    // Laid out as the compound key by_branch: type, element, branch. The branch is main because
    // the labelled version, versions[0], lies there.
    struct {
        tbs_dbid_t type, element, branch;
    } label{s.label_type, s.element, s.main};
    fuzz_db_keep<S80::LABEL_t>(s.h, S80::LABEL_F::by_branch, &label, &s.records);
    return s;
}


}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    state &s = db();
    // Record 0 with no patches: the undamaged tree.
    std::vector<fuzz_bytes> seeds = {{0, 0}};
    // An info count of 5 and of -1; a branch of its own parent; a version
    // number of 0x7fffffff; a reference count of 0.
    seeds.push_back({0, 1, 20, 4, 5, 0, 0, 0});
    seeds.push_back({0, 1, 20, 4, 0xFF, 0xFF, 0xFF, 0xFF});
    // The dbid is known only once the tree is built, so its four bytes are split out here, lowest
    // first, and written over the parent in record 2, sub itself.
    const uint32_t sub = s.sub;
    seeds.push_back({2, 1, 12, 4, uint8_t(sub), uint8_t(sub >> 8), uint8_t(sub >> 16), uint8_t(sub >> 24)});
    seeds.push_back({3, 1, 12, 4, 0xFF, 0xFF, 0xFF, 0x7F});
    // Counted from the end: the label is last, so size - 2 is the container.
    seeds.push_back({uint8_t(s.records.size() - 2), 1, 16, 4, 0, 0, 0, 0});
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    state &s = db();
    db_handle_t *h = &s.h;
    // For example {3, 1, 12, 4, FF FF FF 7F} writes four bytes at offset 12 of the first version.
    // A false return leaves before any call on the tree.
    if (!fuzz_db_patch(*h, s.records, data, size)) return 0;

    tbs_dbid_t words[DB_ELEM_INFO_MAX] = {};
    // Starts out of range, so a call that succeeds without setting the count fails the check
    // below.
    int32_t count = -1;
    if (fuzz_db_call([&] { db__elem_get_info_80(h, s.element, 2, words, &count); }) == 0)
        FUZZ_CHECK(count >= 0 && count <= DB_ELEM_INFO_MAX && words[0] == 0);
    tbs_dbid_t crde = 0;
    fuzz_db_call([&] { db__elem_get_crde_80(h, s.element, &crde); });
    fuzz_db_call([&] { db__elem_get_main_bra_80(h, s.element); });
    // The batch size must match the length of out, here and in the listings below, because the
    // lambda passes max on to the call that fills it.
    fuzz_db_list(h, 2, [&](db__cursor_t **c, int32_t max, int32_t *n) {
        tbs_dbid_t out[2];
        db__elem_next_pool_elems_80(h, s.container, c, max, out, n);
    });
    for (tbs_dbid_t b : {s.main, s.sub}) {
        int32_t unchanged = -1, num = 0;
        const tbs_timeval_t limit{150, 0};
        fuzz_db_call([&] { db__ver_get_latest_bra_ver_modified_80(h, b, &limit, &unchanged, &num); });
        fuzz_db_call([&] { db__ver_gen_num_to_dbid_80(h, b, 1); });
        fuzz_db_call([&] { db__bra_lookup_sub_bra_80(h, b, 0); });
        fuzz_db_list(h, 2, [&](db__cursor_t **c, int32_t max, int32_t *n) {
            tbs_dbid_t out[2];
            db__ver_next_bra_vers_80(h, b, c, max, out, n);
        });
        fuzz_db_list(h, 1, [&](db__cursor_t **c, int32_t max, int32_t *n) {
            tbs_dbid_t out[1];
            db__bra_next_sub_bras_80(h, b, c, max, out, n);
        });
    }
    // A copy, because s.versions outlives this input and would otherwise gain a placeholder on
    // every run.
    std::vector<tbs_dbid_t> all = s.versions;
    all.push_back(s.placeholder);
    for (tbs_dbid_t v : all) {
        tbs_dbid_t pred = 0;
        int32_t co = 0, same = 0;
        fuzz_db_call([&] { db__ver_get_pred_ver_80(h, v, &pred, &co, &same); });
        fuzz_db_list(h, 2, [&](db__cursor_t **c, int32_t max, int32_t *n) {
            tbs_dbid_t out[2];
            db__ver_next_sprouted_bras_80(h, v, c, max, out, n);
        });
        fuzz_db_list(h, 1, [&](db__cursor_t **c, int32_t max, int32_t *n) {
            tbs_dbid_t out[1];
            db__label_next_ver_labels_80(h, v, c, max, out, n);
        });
    }
    fuzz_db_list(h, 1, [&](db__cursor_t **c, int32_t max, int32_t *n) {
        tbs_dbid_t out[1];
        db__ckout_next_ckouts_80(h, s.element, 0, c, max, out, n);
    });
    fuzz_db_list(h, 1, [&](db__cursor_t **c, int32_t max, int32_t *n) {
        tbs_dbid_t out[1];
        db__label_next_vers_80(h, s.label_type, s.element, 1, c, max, out, n);
    });
    fuzz_db_call([&] { db__ckout_find_locking_ckout_80(h, s.main); });
    fuzz_db_call([&] { db__container_get_pname_80(h, s.container); });
    // Comes last, as it removes the element that the calls above start from.
    fuzz_db_call([&] { db__obj_delete_obj_80(h, s.element); });
    // Takes back both the patch and the deletion. If it fails, the next input would start from a
    // damaged tree, so the run stops.
    if (d_abort_trans(&h->task) != 0) fuzz_fault("cannot abort");
    // Passes 1 after the abort, where the build passes 0 before its commit, to settle string frees
    // still deferred on the handle.
    fuzz_db_call([&] { db__str_file_really_free_80(h, 1); });
    // The handle is shared, so a failure flagged during this input must not carry over into the
    // next.
    h->trans_failed = 0;
    // Refusals are logged here, and the log would grow with every damaged input.
    unlink(s.error_log.c_str());
    return 0;
}
