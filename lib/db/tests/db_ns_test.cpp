// The name space over both schemas: one directory element with a main
// branch of directory versions V[0..2], entries with their offsets,
// lookups through colliding hashes, listings that run out of buffer,
// parent links and their counts, copies, symbolic-link texts and the
// deletes that leave no record or string behind; in schema 80 the
// evil-twin index, check and search, refused in schema 54.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/db/core/db__bra.h"
#include "lib/db/core/db__do.h"
#include "lib/db/core/db__misc_common.h"
#include "lib/db/core/db__ns.h"
#include "lib/db/core/db__str.h"
#include "lib/db/core/db__ver.h"
#include "lib/db/core/db__view.h"
#include "lib/db/core/db__vob.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/tests/support/db_obj_support.h"

namespace {

constexpr vob_mtype_t kDirElem = 2, kDirVer = 3, kSlink = 7, kFile = 5, kDo = 9, kBranch = 11,
                      kBranchType = 14;

// SetUp leaves a directory element E, its branch E_branch, three empty directory versions V[0..2]
// on that branch, and three file objects A, B and C that no directory names yet. Tests work on
// core calls through run, which gives 0 for a call that went through and 1 for a refused one.
template <class S>
class Ns : public ObjTest<S> {
protected:
    void SetUp() override {
        ObjTest<S>::SetUp();
        // Both counts are taken before anything is made, so a test that deletes all it made,
        // including the objects from SetUp, can expect to return to exactly these numbers.
        records_before = records();
        uses_before = this->strings();
        E = make_dir_elem(10);
        for (int i = 0; i < 3; ++i) V[i] = append(E_branch, 20 + uint32_t(i));
        A = this->make(kFile, nullptr, 30);
        B = this->make(kFile, nullptr, 31);
        C = this->make(kFile, nullptr, 32);
    }
    // The base class depends on S, so an unqualified h() would not be looked up there. This
    // forwarder lets the members below call it without this->.
    db_handle_t *h() { return ObjTest<S>::h(); }

    // A directory element with its main branch (E_branch).
    tbs_dbid_t make_dir_elem(uint32_t serial) {
        // The branch type is made once and shared by every element of the test. E_branch, however,
        // is overwritten on each call, so after a second element it names that element's branch
        // and no longer the one V lies on.
        if (!main_type) main_type = this->make(kBranchType, "main", 1);
        tbs_dbid_t e = this->make(kDirElem, nullptr, serial);
        // The offset of 1000 keeps the branch's serial apart from the element's: element 10 gets
        // branch 1010.
        E_branch = this->make(kBranch, nullptr, serial + 1000, nullptr, main_type);
        EXPECT_EQ(this->run([&] { db__bra_sprout_bra<S>(h(), E_branch, e, 0); }), 0);
        return e;
    }
    tbs_dbid_t append(tbs_dbid_t branch, uint32_t serial) {
        tbs_dbid_t v = this->make(kDirVer, nullptr, serial);
        // The time grows with the serial, so versions appended with rising serials also have
        // rising times: 1020, 1021 and 1022 for V[0..2].
        tbs_timeval_t t{int32_t(1000 + serial), 0};
        EXPECT_EQ(this->run([&] { db__ver_append_ver_to_bra<S>(h(), v, branch, &t); }), 0);
        return v;
    }
    int add(tbs_dbid_t v, const char *name, tbs_dbid_t obj, std::string *err = nullptr) {
        return this->run([&] { db__ns_add_nsdir_ver_entry<S>(h(), v, name, obj); }, err);
    }
    int del(tbs_dbid_t v, const char *name, std::string *err = nullptr) {
        return this->run([&] { db__ns_delete_nsdir_ver_entry<S>(h(), v, name); }, err);
    }
    // {object, offset} of name in v.
    std::pair<tbs_dbid_t, int32_t> lookup(tbs_dbid_t v, const char *name) {
        tbs_dbid_t obj = 99;
        int32_t off = -1;
        EXPECT_EQ(this->run([&] { db__ns_lookup_nsdir_ver_entry<S>(h(), v, name, &obj, &off); }), 0);
        return {obj, off};
    }
    struct entry_list {
        int32_t result, count, done, used;
        std::vector<std::string> names;
        std::vector<int32_t> offsets;
    };
    // Two results are kept apart here. The run must end with 0, meaning nothing was refused, while
    // l.result holds the listing's own answer, such as 14 when the first name does not fit. The
    // buffer has one spare byte so that it is never empty, but the call is told only size.
    entry_list list(tbs_dbid_t v, int32_t start, int32_t size, int32_t max = 64, tbs_dbid_t obj = 0) {
        entry_list l{-1, -1, -1, -1, {}, {}};
        std::vector<char> buf(size_t(size) + 1);
        std::vector<db__ns_entry_t> e(static_cast<size_t>(max));
        EXPECT_EQ(this->run([&] {
            l.result = db__ns_get_nsdir_ver_entries<S>(h(), v, obj, start, buf.data(), size,
                                                       &l.used, e.data(), max, &l.count, &l.done);
        }), 0);
        for (int32_t i = 0; i < l.count; ++i) {
            l.names.emplace_back(e[size_t(i)].name);
            l.offsets.push_back(e[size_t(i)].offset);
        }
        return l;
    }
    // The small default batch of 2 makes longer listings resume from the cursor. With distinct
    // set, the result is directory elements instead of directory versions.
    std::vector<tbs_dbid_t> parents(tbs_dbid_t obj, int32_t distinct, int32_t max = 2) {
        return this->listing([&](db__cursor_t **c, int32_t mx, tbs_dbid_t *out, int32_t *n) {
            db__ns_next_parent_nsdirs<S>(h(), obj, distinct, c, mx, out, n);
        }, max);
    }
    int32_t link_count(tbs_dbid_t obj, tbs_dbid_t elem, tbs_dbid_t v) {
        // The members must stay in the order object, element, version, since the struct is handed
        // to the lookup as the raw key.
        struct { tbs_dbid_t o, e, v; } k{obj, elem, v};
        // A missing link record reads as 0, so tests use 0 to mean that the object has no name
        // left in v. A record holding the count 0 would read the same.
        if (d_lookup_key(S::NS_PARENT_LINK_F::by_entry, &k, this->task(), -1) != 0) return 0;
        int32_t n = -1;
        EXPECT_EQ(d_read_field(S::NS_PARENT_LINK_F::count, &n, this->task(), -1), 0);
        return n;
    }
    // Adds up the four record kinds that directories and symbolic links leave in the database.
    // Comparing it with records_before shows whether a delete left any of them behind.
    int records() {
        return this->count(S::NS_ENTRY) + this->count(S::NS_PARENT_LINK) +
               this->count(S::NS_DIR_VER) + this->count(S::SLINK_TEXT);
    }
    // The evil-twin keys (element, folded hash, object) of key 35011.
    std::vector<std::vector<tbs_dbid_t>> twin_keys() {
        std::vector<std::vector<tbs_dbid_t>> out;
        // The branch is dropped at compile time for the other schema, where the result is just
        // empty.
        if constexpr (S::schema == 80) {
            for (int32_t st = d_first_key(S::NS_ENTRY_F::evil_twin, this->task(), -1); st == 0;
                 st = d_next_key(S::NS_ENTRY_F::evil_twin, this->task(), -1)) {
                tbs_dbid_t k[3] = {};
                EXPECT_EQ(d_read_key(k, this->task()), 0);
                typename S::NS_ENTRY_t r{};
                EXPECT_EQ(d_read_record(&r, this->task(), -1), 0);
                // The folded hash k[1] is left out. Each row is the element, the object and the
                // directory version of the entry that currently holds the key.
                out.push_back({k[0], k[2], r.dir_version});
            }
        }
        return out;
    }
    tbs_dbid_t main_type = 0, E = 0, E_branch = 0, V[3] = {}, A = 0, B = 0, C = 0;
    int records_before = 0, uses_before = 0;
};
TYPED_TEST_SUITE(Ns, DbSchemas);

TYPED_TEST(Ns, OffsetsStartAtThreeAndAreNeverReused) {
    tbs_dbid_t v = this->V[0];
    ASSERT_EQ(this->add(v, "a", this->A), 0);
    ASSERT_EQ(this->add(v, "b", this->B), 0);
    EXPECT_EQ(this->lookup(v, "a"), std::make_pair(this->A, 3));
    EXPECT_EQ(this->lookup(v, "b"), std::make_pair(this->B, 4));
    ASSERT_EQ(this->del(v, "b"), 0);
    ASSERT_EQ(this->add(v, "b", this->C), 0);
    // "b" had offset 4 and gets 5 when it is added again. A reader who resumes after offset 4
    // therefore still sees the new entry.
    EXPECT_EQ(this->lookup(v, "b"), std::make_pair(this->C, 5));
    EXPECT_EQ(this->lookup(v, "nothing").first, 0u);
    auto l = this->list(v, 0, 100);
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.done, 1);
    EXPECT_EQ(l.names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(l.offsets, (std::vector<int32_t>{3, 5}));
    // Two one-letter names with a NUL each.
    EXPECT_EQ(l.used, 4);
    // Resuming after the last offset received.
    l = this->list(v, 3, 100);
    EXPECT_EQ(l.names, (std::vector<std::string>{"b"}));
}

TYPED_TEST(Ns, PresentAndAbsentNamesAreRefused) {
    tbs_dbid_t v = this->V[0];
    ASSERT_EQ(this->add(v, "x", this->A), 0);
    std::string err;
    EXPECT_EQ(this->add(v, "x", this->B, &err), 1);
    EXPECT_NE(err.find("Internal error in \"lib/db/db__ns\""), std::string::npos) << err;
    EXPECT_EQ(this->del(v, "y", &err), 1);
    // The refused second add must not have replaced the object of the first.
    EXPECT_EQ(this->lookup(v, "x").first, this->A);
}

TYPED_TEST(Ns, CollidingHashesAreToldApartByTheBytes) {
    // Two characters hash to 32 * first + second.
    ASSERT_EQ(db__misc_hash("Ba", 2), db__misc_hash("CA", 2));
    tbs_dbid_t v = this->V[0];
    ASSERT_EQ(this->add(v, "Ba", this->A), 0);
    ASSERT_EQ(this->add(v, "CA", this->B), 0);
    EXPECT_EQ(this->lookup(v, "Ba").first, this->A);
    EXPECT_EQ(this->lookup(v, "CA").first, this->B);
    // Deleting one of two entries with the same hash must pick it by its bytes and leave the other
    // reachable.
    ASSERT_EQ(this->del(v, "Ba"), 0);
    EXPECT_EQ(this->lookup(v, "Ba").first, 0u);
    EXPECT_EQ(this->lookup(v, "CA").first, this->B);
}

TYPED_TEST(Ns, ListingsStopAtTheBuffer) {
    tbs_dbid_t v = this->V[0];
    const std::string long_name(200, 'n');  // past the inline part
    ASSERT_EQ(this->add(v, long_name.c_str(), this->A), 0);
    ASSERT_EQ(this->add(v, "short", this->B), 0);
    struct row {
        int32_t size, result, count, done;
    };
    // The first name needs 201 bytes with its NUL and "short" needs 6 more, so 201 and 207 are the
    // exact limits for one and for two entries. Too little room for the first name gives 14, while
    // too little for a later one ends the batch with result 0 and done 0.
    const row rows[] = {
        {10, 14, 0, 0},    // not even the first name fits
        {201, 0, 1, 0},    // the first fits, the second does not
        {207, 0, 2, 1},    // both with their NULs
    };
    for (const row &r : rows) {
        auto l = this->list(v, 0, r.size);
        EXPECT_EQ(l.result, r.result) << r.size;
        EXPECT_EQ(l.count, r.count) << r.size;
        EXPECT_EQ(l.done, r.done) << r.size;
    }
    EXPECT_EQ(this->list(v, 0, 300).names.front(), long_name);
    // The object filter passes other objects over without counting them.
    auto only_b = this->list(v, 0, 300, 1, this->B);
    // The maximum is 1 and the entry of A comes first. If it were counted, the batch would be full
    // before "short" was reached.
    EXPECT_EQ(only_b.names, (std::vector<std::string>{"short"}));
}

TYPED_TEST(Ns, ParentLinksCountTheEntriesOfAnObject) {
    ASSERT_EQ(this->add(this->V[0], "one", this->A), 0);
    ASSERT_EQ(this->add(this->V[0], "two", this->A), 0);
    ASSERT_EQ(this->add(this->V[1], "one", this->A), 0);
    EXPECT_EQ(this->link_count(this->A, this->E, this->V[0]), 2);
    EXPECT_EQ(this->link_count(this->A, this->E, this->V[1]), 1);
    EXPECT_EQ(this->parents(this->A, 0), (std::vector<tbs_dbid_t>{this->V[0], this->V[1]}));
    // Two versions of E name A, yet E must come once, even with batches of one that make the walk
    // resume between the two links.
    EXPECT_EQ(this->parents(this->A, 1, 1), (std::vector<tbs_dbid_t>{this->E}));
    auto by_elem = this->listing([&](db__cursor_t **c, int32_t mx, tbs_dbid_t *o, int32_t *n) {
        db__ns_next_parent_nsdir_vers_byelem<TypeParam>(this->h(), this->A, this->E, c, mx, o, n);
    }, 1);
    EXPECT_EQ(by_elem, (std::vector<tbs_dbid_t>{this->V[0], this->V[1]}));
    ASSERT_EQ(this->del(this->V[0], "one"), 0);
    // The count goes from 2 to 1 and the link stays. Only the delete of the second name removes
    // it, and with it V[0] from the parents of A.
    EXPECT_EQ(this->link_count(this->A, this->E, this->V[0]), 1);
    ASSERT_EQ(this->del(this->V[0], "two"), 0);
    EXPECT_EQ(this->link_count(this->A, this->E, this->V[0]), 0);
    EXPECT_EQ(this->parents(this->A, 0), (std::vector<tbs_dbid_t>{this->V[1]}));
}

// A damaged parent-link count (0, or the most negative one, which must
// not wrap) is refused by the delete of an entry.
TYPED_TEST(Ns, ADamagedParentCountIsRefused) {
    using S = TypeParam;
    const std::pair<int32_t, const char *> rows[] = {{0, "zero"}, {INT32_MIN, "min"}};
    // Each round adds its own entry and then overwrites the count, whatever the add left in it, so
    // the second round does not depend on the first.
    for (auto [damaged, name] : rows) {
        ASSERT_EQ(this->add(this->V[0], name, this->A), 0);
        struct { tbs_dbid_t o, e, v; } k{this->A, this->E, this->V[0]};
        ASSERT_EQ(d_lookup_key(S::NS_PARENT_LINK_F::by_entry, &k, this->task(), -1), 0);
        // The write goes to the record that the lookup just before made current.
        ASSERT_EQ(d_write_field(S::NS_PARENT_LINK_F::count, &damaged, this->task(), -1), 0);
        EXPECT_EQ(this->del(this->V[0], name), 1) << name;
    }
}

TYPED_TEST(Ns, CopyEntersEverySourceEntryWithNewOffsets) {
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("entry-" + std::to_string(100 + i));
    for (const auto &n : names) ASSERT_EQ(this->add(this->V[0], n.c_str(), this->A), 0);
    // An entry already in the target shows that a copy adds to it and does not replace it.
    ASSERT_EQ(this->add(this->V[1], "kept", this->B), 0);
    ASSERT_EQ(this->run([&] { db__ns_copy_nsdir_ver<TypeParam>(this->h(), this->V[0], this->V[1]); }), 0);
    auto l = this->list(this->V[1], 0, 4096);
    ASSERT_EQ(l.count, 41);
    EXPECT_EQ(l.names.front(), "kept");
    EXPECT_EQ(std::vector<std::string>(l.names.begin() + 1, l.names.end()), names);
    // "kept" has offset 3 and the 40 copied entries follow as 4 to 43.
    EXPECT_EQ(l.offsets.back(), 3 + 40);
    // The copy has to count its entries in the parent links as well, or later deletes in V[1]
    // would find a wrong count.
    EXPECT_EQ(this->link_count(this->A, this->E, this->V[1]), 40);
    std::string err;
    EXPECT_EQ(this->run([&] { db__ns_copy_nsdir_ver<TypeParam>(this->h(), this->V[1], this->V[1]); }, &err), 1);
    EXPECT_NE(err.find("Internal error in \"lib/db/db__ns\""), std::string::npos);
}

TYPED_TEST(Ns, SymbolicLinkTextsAreReplacedAndDropped) {
    using S = TypeParam;
    const int before = this->strings();
    tbs_dbid_t l = this->make(kSlink, nullptr, 50);
    // A fresh symbolic link has no text and gives id 0. The start value 1 makes sure that the 0
    // comes from the call.
    uint64_t id = 1;
    ASSERT_EQ(this->run([&] { id = db__ns_get_slink_text<S>(this->h(), l); }), 0);
    EXPECT_EQ(id, 0u);
    ASSERT_EQ(this->run([&] { db__ns_update_slink_text<S>(this->h(), l, "../first/target"); }), 0);
    ASSERT_EQ(this->run([&] { db__ns_update_slink_text<S>(this->h(), l, "../second"); }), 0);
    char *text = nullptr;
    ASSERT_EQ(this->run([&] {
        text = db__str_get_ascii_str<S>(this->h(), db__ns_get_slink_text<S>(this->h(), l));
    }), 0);
    EXPECT_STREQ(text, "../second");
    // The text was handed over to the caller, who has to free it.
    db__str_free_str<S>(&text);
    // Only one string more than before the link was made: the second update must have dropped the
    // first target.
    EXPECT_EQ(this->strings(), before + 1);
    // The inner check looks at the value the delete returns, the outer one at whether the call was
    // refused. Both are needed, as the outer one ignores the returned value.
    ASSERT_EQ(this->run([&] { EXPECT_EQ(db__obj_delete_obj<S>(this->h(), l), 0); }), 0);
    EXPECT_EQ(this->strings(), before);
}

TYPED_TEST(Ns, DeletingDirectoryVersionsAndElementsLeavesNothing) {
    using S = TypeParam;
    const std::string long_name(150, 'q');
    // The name is long so that the deletes have to deal with more than the part held inline. The
    // same name and object also go into V[1], so that something survives the deletion of V[0].
    ASSERT_EQ(this->add(this->V[0], long_name.c_str(), this->A), 0);
    ASSERT_EQ(this->add(this->V[0], "b", this->B), 0);
    ASSERT_EQ(this->add(this->V[1], long_name.c_str(), this->A), 0);
    ASSERT_EQ(this->run([&] { EXPECT_EQ(db__obj_delete_obj<S>(this->h(), this->V[0]), 0); }), 0);
    EXPECT_EQ(this->parents(this->A, 0), (std::vector<tbs_dbid_t>{this->V[1]}));
    EXPECT_TRUE(this->parents(this->B, 0).empty());
    if constexpr (S::schema == 80) {
        // The combination's key went over to the entry of V[1].
        auto keys = this->twin_keys();
        // There were two combinations under E, the long name with A and "b" with B. The second
        // existed only in V[0], so its key must be gone.
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0][2], this->V[1]);
    }
    // The element takes its branch, the versions and their entries along.
    ASSERT_EQ(this->run([&] { EXPECT_EQ(db__obj_delete_obj<S>(this->h(), this->E), 0); }), 0);
    EXPECT_EQ(this->records(), this->records_before);
    ASSERT_EQ(this->run([&] { EXPECT_EQ(db__obj_delete_obj<S>(this->h(), this->A), 0); }), 0);
    ASSERT_EQ(this->run([&] { EXPECT_EQ(db__obj_delete_obj<S>(this->h(), this->B), 0); }), 0);
    ASSERT_EQ(this->run([&] { EXPECT_EQ(db__obj_delete_obj<S>(this->h(), this->C), 0); }), 0);
    // The branch type was also made after the counts were taken and carries the name "main", so
    // the string count can match only once it is gone too.
    ASSERT_EQ(this->run([&] { EXPECT_EQ(db__obj_delete_obj<S>(this->h(), this->main_type), 0); }), 0);
    EXPECT_EQ(this->strings(), this->uses_before);
}

TYPED_TEST(Ns, ADirectoryElementWithDerivedObjectsNamedUnderItStays) {
    using S = TypeParam;
    tbs_uuid_t u{};
    u.time_low = 77;
    tbs_dbid_t view = 0;
    ASSERT_EQ(this->run([&] { view = db__view_create_view<S>(this->h(), &u, "host:/v", "v"); }), 0);
    tbs_dbid_t d = this->make(kDo, nullptr, 60);
    const char *leaf = "out.o";
    // Records one place for the derived object: the name "out.o" in the directory element E. That
    // alone is what blocks the delete below, since E holds no entries here.
    ASSERT_EQ(this->run([&] { db__do_set_info<S>(this->h(), d, &this->E, &leaf, 1, 0, view, 0, 0); }), 0);
    std::string err;
    EXPECT_EQ(this->run([&] { db__obj_delete_obj<S>(this->h(), this->E); }, &err), 1);
    EXPECT_NE(err.find("Internal error in \"lib/db/db__ns\""), std::string::npos) << err;
    // Once the derived object is gone the element goes.
    ASSERT_EQ(this->run([&] { EXPECT_EQ(db__obj_delete_obj<S>(this->h(), d), 0); }), 0);
    ASSERT_EQ(this->run([&] { EXPECT_EQ(db__obj_delete_obj<S>(this->h(), this->E), 0); }), 0);
}

TYPED_TEST(Ns, KindsListTheirObjects) {
    using S = TypeParam;
    tbs_dbid_t l = this->make(kSlink, nullptr, 50);
    for (auto [m, want] : {std::pair{kDirVer, std::vector<tbs_dbid_t>{this->V[0], this->V[1], this->V[2]}},
                           std::pair{kSlink, std::vector<tbs_dbid_t>{l}},
                           std::pair{kDirElem, std::vector<tbs_dbid_t>{this->E}}}) {
        // The copy m = m is there because a lambda could not capture a structured binding by name
        // before C++20.
        auto got = this->listing([&, m = m](db__cursor_t **c, int32_t mx, tbs_dbid_t *o, int32_t *n) {
            db__obj_next_objs<S>(this->h(), m, c, mx, o, n);
        }, 2);
        EXPECT_EQ(got, want) << "mtype " << m;
    }
}

// ---- evil twins (schema 80) ----

class Twins : public Ns<S80> {
protected:
    // The settings live in the VOB object, made on first use.
    void settings(int32_t mode, int32_t exact) {
        // No VOB object exists until a test calls this, and a later call reuses the same one.
        // Tests that never call it run without any settings.
        if (!vob) vob = make(VOB_MTYPE_VOB, "vob", 1000);
        const vob_evil_twin_info_t t{vob_evil_twin_enforcement_t(mode), exact};
        ASSERT_EQ(run([&] { db__vob_evil_twin_set_info_80(h(), &t); }), 0);
    }
    // Gives the directory version and the object of a twin, or a pair of zeros when there is none.
    // The 99 values show a call that set neither.
    std::pair<tbs_dbid_t, tbs_dbid_t> check(tbs_dbid_t v, tbs_dbid_t obj, const char *name) {
        tbs_dbid_t tv = 99, to = 99;
        EXPECT_EQ(run([&] { db__ns_check_nsdir_ver_entry_80(h(), v, obj, name, &tv, &to); }), 0);
        return {tv, to};
    }
    tbs_dbid_t vob = 0;
    struct pair_found {
        tbs_dbid_t element, v1, v2, o1, o2;
        bool operator==(const pair_found &) const = default;
    };
    // One search call: the pair (element 0: none) and whether the cursor
    // stayed open.
    pair_found search(db__cursor_t **c, tbs_dbid_t elem, vob_mtype_t mtype, int32_t any) {
        // Element 0 means no pair was found, so it starts as 99 to tell an untouched output from
        // that answer.
        pair_found p{99, 0, 0, 0, 0};
        EXPECT_EQ(run([&] {
            db__ns_find_evil_twins_80(h(), elem, mtype, c, any, &p.element, &p.v1, &p.v2, &p.o1, &p.o2);
        }), 0);
        return p;
    }
};

TEST_F(Twins, CheckFollowsTheModeAndTheComparisonFlag) {
    ASSERT_EQ(add(V[0], "Foo", A), 0);
    ASSERT_EQ(add(V[1], "foo", B), 0);
    struct row {
        int32_t mode, exact;
        bool twin;
    };
    // "foo" and "Foo" are twins only in modes 1 and 2, and only with the flag at 0, when case is
    // ignored. With the flag at 1 the two names differ, and modes 3 and 0 report nothing at all.
    const row rows[] = {{1, 0, true}, {2, 0, true}, {1, 1, false}, {2, 1, false}, {3, 0, false}, {0, 0, false}};
    for (const row &r : rows) {
        settings(r.mode, r.exact);
        auto got = check(V[1], B, "foo");
        auto want = r.twin ? std::make_pair(V[0], A) : std::make_pair(tbs_dbid_t(0), tbs_dbid_t(0));
        EXPECT_EQ(got, want) << "mode " << r.mode << " exact " << r.exact;
    }
    // The object's own entries are never its twins.
    settings(1, 0);
    // Without regard to case, "FOO" matches both entries. The one in V[0] belongs to A itself and
    // is passed over, which leaves B in V[1].
    EXPECT_EQ(check(V[0], A, "FOO"), std::make_pair(V[1], B));
    EXPECT_EQ(check(V[2], C, "bar"), std::make_pair(tbs_dbid_t(0), tbs_dbid_t(0)));
}

TEST_F(Twins, WithoutAVobObjectTheCheckIsOff) {
    ASSERT_EQ(add(V[0], "Foo", A), 0);
    // Same name, different objects: this pair would be reported in mode 1, so the zeros below come
    // from the missing VOB object.
    ASSERT_EQ(add(V[1], "Foo", B), 0);
    EXPECT_EQ(check(V[1], B, "Foo"), std::make_pair(tbs_dbid_t(0), tbs_dbid_t(0)));
}

TEST_F(Twins, OneIndexKeyPerNameAndObjectMovedWhenItsEntryGoes) {
    // One element, one name and one object in three versions make a single combination, hence one
    // key for three entries.
    for (tbs_dbid_t v : V) ASSERT_EQ(add(v, "same", A), 0);
    auto keys = twin_keys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0][0], E);
    EXPECT_EQ(keys[0][1], A);
    EXPECT_EQ(keys[0][2], V[2]);  // the most recently added
    ASSERT_EQ(del(V[2], "same"), 0);
    keys = twin_keys();
    ASSERT_EQ(keys.size(), 1u);
    // The key must move to one of the two entries that are left. The test does not fix which one.
    EXPECT_NE(keys[0][2], V[2]);
    ASSERT_EQ(del(V[0], "same"), 0);
    ASSERT_EQ(del(V[1], "same"), 0);
    // With the last entry of the combination the key itself has to go.
    EXPECT_TRUE(twin_keys().empty());
}

TEST_F(Twins, SearchTakesSixteenRepresentativesACall) {
    // Forty objects with different names give forty keys and no twins.
    for (int i = 0; i < 40; ++i) {
        tbs_dbid_t o = make(kFile, nullptr, 200 + uint32_t(i));
        ASSERT_EQ(add(V[0], ("name" + std::to_string(i)).c_str(), o), 0);
    }
    db__cursor_t *c = nullptr;
    for (int call = 0; call < 3; ++call) {
        // Three calls cover 16, 16 and 8 keys. The first two find nothing and still leave the
        // cursor open, so a caller must go on until the cursor is null and must not stop at
        // element 0.
        EXPECT_EQ(search(&c, E, 0, 1).element, 0u) << call;
        EXPECT_EQ(c != nullptr, call < 2) << call;
    }
    db__cursor_close(h(), &c);
}

TEST_F(Twins, EachRepresentativeReportsItsFirstTwin) {
    settings(1, 0);
    // The three names are equal when case is ignored, but only the first and the last are equal
    // byte for byte. The two settings below therefore give different pairs.
    ASSERT_EQ(add(V[0], "x", A), 0);
    ASSERT_EQ(add(V[1], "X", B), 0);
    ASSERT_EQ(add(V[2], "x", C), 0);
    std::vector<pair_found> found;
    db__cursor_t *c = nullptr;
    // The limit keeps a search that never closes its cursor from hanging the test.
    for (int call = 0; call < 10; ++call) {
        pair_found p = search(&c, 0, 0, 1);
        if (p.element) found.push_back(p);
        if (!c) break;
    }
    EXPECT_EQ(c, nullptr);
    ASSERT_EQ(found.size(), 2u);
    // A is paired with B, the first twin after it, and B with C. The pair of A and C is not
    // reported, and C has nothing after it, so three entries give two pairs.
    EXPECT_EQ(found[0], (pair_found{E, V[0], V[1], A, B}));
    EXPECT_EQ(found[1], (pair_found{E, V[1], V[2], B, C}));
    // Without the any-type flag, mtype 0 matches no candidate.
    c = nullptr;
    // The cursor is null before the first call as well as after the last, so the first round has
    // to be let through separately.
    for (int call = 0; call < 10 && (call == 0 || c); ++call) EXPECT_EQ(search(&c, 0, 0, 0).element, 0u);
    // The objects' own mtype finds them again; exact comparison only the x pair.
    settings(1, 1);
    c = nullptr;
    found.clear();
    for (int call = 0; call < 10 && (call == 0 || c); ++call)
        if (pair_found p = search(&c, E, kFile, 0); p.element) found.push_back(p);
    ASSERT_EQ(found.size(), 1u);
    // With exact comparison A passes over the "X" of B and reaches the "x" of C, while B finds no
    // twin.
    EXPECT_EQ(found[0], (pair_found{E, V[0], V[2], A, C}));
}

TEST_F(Twins, ASearchOfOneElementStopsAtTheNext) {
    settings(1, 0);
    tbs_dbid_t e2 = make_dir_elem(60);
    // E_branch was changed by the line above, so this version belongs to e2 and not to E.
    tbs_dbid_t w = append(E_branch, 61);
    ASSERT_EQ(add(w, "x", A), 0);
    ASSERT_EQ(add(w, "X", B), 0);  // twins under e2 only
    ASSERT_EQ(add(V[0], "x", A), 0);
    db__cursor_t *c = nullptr;
    // E has a single entry and so no twin. The null cursor shows that the search ended there and
    // did not run on into the keys of e2, where a pair exists.
    EXPECT_EQ(search(&c, E, 0, 1).element, 0u);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(search(&c, e2, 0, 1).element, e2);
    // The pair may have been found before the end of the walk, in which case the cursor is still
    // open.
    db__cursor_close(h(), &c);
}

class Ns54 : public Ns<S54> {};

TEST_F(Ns54, EvilTwinOperationsAreRefused) {
    ASSERT_EQ(add(V[0], "x", A), 0);
    tbs_dbid_t tv = 0, to = 0, e = 0;
    db__cursor_t *c = nullptr;
    // The same output variable is passed for several results, because a refused call is not
    // expected to deliver any.
    const std::function<void()> calls[] = {
        [&] { db__ns_check_nsdir_ver_entry_54(h(), V[0], A, "x", &tv, &to); },
        [&] { db__ns_find_evil_twins_54(h(), E, 0, &c, 1, &e, &tv, &tv, &to, &to); },
        [&] { db__ns_create_evil_twin_lookup_54(h(), E, "x", A); },
    };
    for (const auto &call : calls) {
        std::string err;
        EXPECT_EQ(run(call, &err), 1);
        EXPECT_NE(err.find("Invalid RPC sent for current schema"), std::string::npos) << err;
    }
    // The refused search must not have opened a cursor, as nobody would close it.
    EXPECT_EQ(c, nullptr);
}

}  // namespace
