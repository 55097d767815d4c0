// The name space of directory versions through the exported calls over
// both schemas: directory element D with versions d0 and d1, file
// elements X and Y to name in them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lib/db/api/db2_ns.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/vob_builder.h"

namespace {

using db_test::run_err;
using ids = std::vector<tbs_dbid_t>;

// The tests count on no object having this dbid.
constexpr tbs_dbid_t kUnknown = 543210;

// One listed entry: offset, object, name.
struct entry {
    uint32_t offset;
    tbs_dbid_t object;
    std::string name;
    bool operator==(const entry &) const = default;
};
// It stands in the same namespace as entry so that gtest finds it by argument lookup and prints
// readable entries when a comparison fails.
std::ostream &operator<<(std::ostream &os, const entry &e) {
    return os << "{" << e.offset << ", " << e.object << ", " << e.name << "}";
}

// One batch: the call's result and what it filled.
struct batch {
    // The -1 values show up any field that the call leaves unset. A count of -1 also keeps the
    // loop in list from reading entries.
    db_status_t r = -1;
    int32_t used = -1, count = -1, end = -1;
    std::vector<entry> entries;
};

template <class S>
class NsApi : public DbApiTest<S> {
protected:
    void SetUp() override {
        DbApiTest<S>::SetUp();
        // The builder needs the database handle, which is usable only after the base SetUp, hence
        // the pointer member filled here.
        b_ = std::make_unique<db_test::vob_builder>(this->h());
        D = b_->directory(2);
        X = b_->element(1).element;
        Y = b_->element(1).element;
        d0 = D.versions[0];
        d1 = D.versions[1];
    }
    batch list(tbs_dbid_t dir, vob_nsdir_offset_t offset, int32_t size = 256, int32_t max = 16,
               tbs_dbid_t filter = 0) {
        batch b;
        // Both buffers have at least one element even when the call is told 0, so data() stays a
        // real address. The '#' filling makes a missing NUL visible as extra characters in the
        // name.
        std::vector<char> buf(size_t(std::max(size, 1)), '#');
        std::vector<tbs_dirent_t> out(size_t(std::max(max, 1)));
        b.r = db_nsdir_ver_next_entries(this->h(), dir, filter, offset, buf.data(), size, &b.used, out.data(),
                                        max, &b.count, &b.end);
        for (int32_t i = 0; i < b.count; ++i) {
            // Each returned name must lie within the used part of the caller's buffer. It is
            // copied into a std::string below because buf is gone once list returns.
            EXPECT_GE(out[size_t(i)].name, buf.data());
            EXPECT_LT(out[size_t(i)].name, buf.data() + b.used);
            b.entries.push_back({out[size_t(i)].next_off, out[size_t(i)].ino, out[size_t(i)].name});
        }
        return b;
    }
    // Every entry of the directory version, in batches of max.
    std::vector<entry> all(tbs_dbid_t dir, int32_t max = 7) {
        std::vector<entry> out;
        vob_nsdir_offset_t at = 0;
        // The limit of 100 rounds stops a listing that never reports its end. Each round resumes
        // from the offset of the last entry received, and an empty batch leaves that offset as it
        // was.
        for (int i = 0; i < 100; ++i) {
            batch b = list(dir, at, 256, max);
            EXPECT_EQ(b.r, 0);
            out.insert(out.end(), b.entries.begin(), b.entries.end());
            if (!b.entries.empty()) at = b.entries.back().offset;
            if (b.end) break;
        }
        return out;
    }
    db_status_t catalog(tbs_dbid_t dir, const char *name, tbs_dbid_t obj) {
        return this->update([&] { return db_nsdir_ver_catalog_obj(this->h(), dir, name, obj); });
    }
    db_status_t uncatalog(tbs_dbid_t dir, const char *name) {
        return this->update([&] { return db_nsdir_ver_uncatalog_obj(this->h(), dir, name); });
    }
    // With elements 0 the result is directory versions, with 1 it is directory elements. The
    // result is sorted, so callers must compare it with a sorted list.
    ids parents(tbs_dbid_t obj, int32_t elements) {
        ids out = this->iterate(1, [&](int32_t *it, int32_t max, tbs_dbid_t *o, int32_t *n) {
            return db_obj_next_parent_nsdirs(this->h(), obj, elements, it, max, o, n);
        });
        std::sort(out.begin(), out.end());
        return out;
    }
    std::unique_ptr<db_test::vob_builder> b_;
    db_test::vob_builder::element_t D;
    tbs_dbid_t X = 0, Y = 0, d0 = 0, d1 = 0;
};
TYPED_TEST_SUITE(NsApi, DbSchemas);

TYPED_TEST(NsApi, OffsetsAndBatches) {
    const tbs_dbid_t d0 = this->d0, X = this->X, Y = this->Y;
    batch b = this->list(d0, 0);
    EXPECT_EQ(b.r, 0);
    EXPECT_EQ(b.count, 0);
    EXPECT_EQ(b.end, 1);
    ASSERT_EQ(this->catalog(d0, "first", X), 0);
    // A listing gives the entries whose offset lies past the one passed in. The first entry has
    // offset 3, so starting at 2 finds it and starting at 3 finds nothing.
    EXPECT_EQ(this->list(d0, 2).entries, (std::vector<entry>{{3, X, "first"}}));
    b = this->list(d0, 3);
    EXPECT_EQ(b.count, 0);
    EXPECT_EQ(b.end, 1);
    ASSERT_EQ(this->catalog(d0, "second", Y), 0);
    ASSERT_EQ(this->catalog(d0, "third", X), 0);
    // The name buffer: exactly the first name and its NUL, one byte less.
    b = this->list(d0, 0, 6);
    EXPECT_EQ(b.r, 0);
    EXPECT_EQ(b.entries, (std::vector<entry>{{3, X, "first"}}));
    EXPECT_EQ(b.used, 6);
    EXPECT_EQ(b.end, 0);
    for (int32_t size : {5, 1, 0}) {
        SCOPED_TRACE(size);
        b = this->list(d0, 0, size);
        // Result 14 means that not even one name fitted. With size 6 above, one name fitted and
        // the call succeeded with a short batch. In both cases end stays 0, because entries
        // remain.
        EXPECT_EQ(b.r, 14);
        EXPECT_EQ(b.count, 0);
        EXPECT_EQ(b.end, 0);
    }
    // max cuts a batch; the filter passes over other objects' entries.
    b = this->list(d0, 0, 256, 2);
    EXPECT_EQ(b.count, 2);
    EXPECT_EQ(b.end, 0);
    // "first" and "second" take 5 and 6 bytes plus a NUL each, 13 in all. "third" is left for the
    // next batch.
    EXPECT_EQ(b.used, 6 + 7);
    EXPECT_EQ(this->list(d0, 0, 256, 16, X).entries, (std::vector<entry>{{3, X, "first"}, {5, X, "third"}}));
    // A removed entry's offset stays a place to resume from.
    ASSERT_EQ(this->uncatalog(d0, "second"), 0);
    EXPECT_EQ(this->list(d0, 4).entries, (std::vector<entry>{{5, X, "third"}}));
    ASSERT_EQ(this->catalog(d0, "second", Y), 0);
    // The name added again gets offset 6, not its old 4, so it now lists last. Batches of one
    // force a resume after each entry, including across the gap at 4.
    EXPECT_EQ(this->all(d0, 1), (std::vector<entry>{{3, X, "first"}, {5, X, "third"}, {6, Y, "second"}}));
    // Offsets past every entry, and a directory version never made.
    b = this->list(d0, 0xffffffffu);
    EXPECT_EQ(b.r, 0);
    EXPECT_EQ(b.count, 0);
    EXPECT_EQ(b.end, 1);
    b = this->list(kUnknown, 0);
    EXPECT_EQ(b.r, 0);
    EXPECT_EQ(b.end, 1);
    EXPECT_EQ(db_end_trans(this->h()), 0);
}

TYPED_TEST(NsApi, NamesAreExact) {
    db_handle_t *h = this->h();
    const tbs_dbid_t d0 = this->d0, X = this->X, Y = this->Y;
    const std::string refused = "Internal error in \"lib\\db\\db2\" line ";
    std::string err;
    // Each row holds a label, two expected results (the same pair in every row here) and the call.
    // The rows depend on their order: "Foo again" is refused only because the first row has
    // already entered "Foo". An unknown directory version gives 8, while refused names give 1.
    db_test::run_scenarios(TypeParam::schema, {
        {"Foo", {0, 0}, [&] { return this->catalog(d0, "Foo", X); }},
        {"foo", {0, 0}, [&] { return this->catalog(d0, "foo", Y); }},
        {".x", {0, 0}, [&] { return this->catalog(d0, ".x", Y); }},
        {"..y", {0, 0}, [&] { return this->catalog(d0, "..y", Y); }},
        {".", {1, 1}, [&] { return run_err([&] { return this->catalog(d0, ".", X); }, &err); }},
        {"..", {1, 1}, [&] { return run_err([&] { return this->catalog(d0, "..", X); }, &err); }},
        {"Foo again", {1, 1}, [&] { return run_err([&] { return this->catalog(d0, "Foo", Y); }); }},
        {"into an unknown directory version", {8, 8}, [&] { return this->catalog(kUnknown, "a", X); }},
        {"remove a name not there", {1, 1}, [&] { return run_err([&] { return this->uncatalog(d0, "FOO"); }); }},
        {"no name", {1, 1}, [&] { return run_err([&] { return this->catalog(d0, nullptr, X); }); }},
        {"no name to remove", {1, 1}, [&] { return run_err([&] { return this->uncatalog(d0, nullptr); }); }},
    });
    // The last row that fills err is the one for "..", so this is the message for a reserved name.
    EXPECT_NE(err.find(refused), std::string::npos) << err;
    tbs_dbid_t found = 9;
    // A name belongs to one directory version, so "Foo" is not found in d1. A lookup in an unknown
    // version also gives 2, unlike the 8 that entering a name there gives. A missing name pointer
    // is an error with result 1.
    db_test::run_scenarios(TypeParam::schema, {
        {"Foo", {0, 0}, [&] { return db_nsdir_ver_lookup_entry(h, d0, "Foo", &found) + (found == X ? 0 : 50); }},
        {"foo", {0, 0}, [&] { return db_nsdir_ver_lookup_entry(h, d0, "foo", &found) + (found == Y ? 0 : 50); }},
        {"FOO", {2, 2}, [&] { return db_nsdir_ver_lookup_entry(h, d0, "FOO", &found) + (found == 0 ? 0 : 50); }},
        {"Foo in d1", {2, 2}, [&] { return db_nsdir_ver_lookup_entry(h, this->d1, "Foo", &found); }},
        {"unknown directory version", {2, 2}, [&] { return db_nsdir_ver_lookup_entry(h, kUnknown, "Foo", &found); }},
        {"no name to look up", {1, 1}, [&] { return run_err([&] { return db_nsdir_ver_lookup_entry(h, d0, nullptr, &found); }); }},
    });
    std::vector<std::string> names;
    for (const entry &e : this->all(d0)) names.push_back(e.name);
    // The entries come in the order they were entered, not sorted, and none of the refused calls
    // left a name behind.
    EXPECT_EQ(names, (std::vector<std::string>{"Foo", "foo", ".x", "..y"}));
    EXPECT_EQ(db_end_trans(h), 0);
}

// Parent links count an object's names in a directory version; the
// element walk gives each directory element once.
TYPED_TEST(NsApi, ParentLinks) {
    const tbs_dbid_t d0 = this->d0, d1 = this->d1, X = this->X;
    const tbs_dbid_t D = this->D.element;
    ASSERT_EQ(this->catalog(d0, "a", X), 0);
    // X now has two names in d0 and one in d1. The walks below must still give d0 once and D once.
    ASSERT_EQ(this->catalog(d0, "b", X), 0);
    ASSERT_EQ(this->catalog(d1, "a", X), 0);
    ids both{d0, d1};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(this->parents(X, 0), both);
    EXPECT_EQ(this->parents(X, 1), ids{D});
    ids byelem = this->iterate(1, [&](int32_t *it, int32_t max, tbs_dbid_t *o, int32_t *n) {
        return db_obj_next_parent_nsdir_vers_byelem(this->h(), X, D, it, max, o, n);
    });
    std::sort(byelem.begin(), byelem.end());
    EXPECT_EQ(byelem, both);
    // An object that was never made simply has no parents. It is not an error.
    EXPECT_EQ(this->parents(kUnknown, 1), ids{});
    ASSERT_EQ(this->uncatalog(d0, "a"), 0);
    // Removing "a" takes away one of two names, so the link to d0 has to stay until "b" goes as
    // well.
    EXPECT_EQ(this->parents(X, 0), both) << "one name left in d0";
    ASSERT_EQ(this->uncatalog(d0, "b"), 0);
    EXPECT_EQ(this->parents(X, 0), ids{d1});
    ASSERT_EQ(this->uncatalog(d1, "a"), 0);
    EXPECT_EQ(this->parents(X, 1), ids{});
    EXPECT_EQ(db_end_trans(this->h()), 0);
}

TYPED_TEST(NsApi, CopyKeepsTheSourceOrder) {
    const tbs_dbid_t d0 = this->d0, d1 = this->d1;
    ASSERT_EQ(this->update([&] {
        // All the names go in as one update, counting down from 99. A failed call returns 1 from
        // the body, which the surrounding assertion reports.
        for (int i = 99; i >= 0; --i) {
            // Names of every length up to 120 bytes, in no sorted order.
            const std::string name = "n" + std::to_string(i) + std::string(size_t(i * 37 % 120), 'x');
            if (db_nsdir_ver_catalog_obj(this->h(), d0, name.c_str(), i % 2 ? this->X : this->Y)) return 1;
        }
        return 0;
    }), 0);
    const std::vector<entry> source = this->all(d0);
    // The sizes are asserted before the loop below indexes both lists up to 99.
    ASSERT_EQ(source.size(), 100u);
    ASSERT_EQ(this->update([&] { return db_nsdir_ver_copy(this->h(), d0, d1); }), 0);
    const std::vector<entry> copy = this->all(d1);
    ASSERT_EQ(copy.size(), 100u);
    for (size_t i = 0; i < 100; ++i) {
        // d1 was empty, so its offsets run without gaps from 3 for the first entry to 102 for the
        // last.
        EXPECT_EQ(copy[i].offset, uint32_t(3 + i));
        EXPECT_EQ(copy[i].name, source[i].name);
        EXPECT_EQ(copy[i].object, source[i].object);
    }
    std::string err;
    // Copying a directory version onto itself is refused as an internal error with result 1, while
    // an unknown target gives 8. The source must still have its 100 entries after both.
    EXPECT_EQ(run_err([&] { return this->update([&] { return db_nsdir_ver_copy(this->h(), d0, d0); }); }, &err), 1);
    EXPECT_NE(err.find("Internal error"), std::string::npos) << err;
    EXPECT_EQ(this->update([&] { return db_nsdir_ver_copy(this->h(), d0, kUnknown); }), 8);
    EXPECT_EQ(this->all(d0).size(), 100u);
    EXPECT_EQ(db_end_trans(this->h()), 0);
}

}  // namespace
