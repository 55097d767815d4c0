// Derived objects on a real database: a derived-object version with a
// container, one in a container of a pool, one held in a view, several
// named in a directory and its view-private subdirectories, configuration
// records with reuse keys, link counts in area 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db3_cr.h"
#include "lib/db/api/db3_do.h"
#include "lib/ks/stg.h"
#include "lib/vob/model/do_info.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/pools/obj_data.h"
#include "lib/vob/tests/support/vob_doubles.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/pools/ver_data.h"
#include "lib/vob/pools/ver_svc.h"
#include "lib/vob/handle/map_hooks.h"
#include "lib/vob/handle/vobinfo.h"

using namespace vob_test;

namespace {

// Fills one database with derived objects in different storage states and reads them back through
// the do_ calls: data pathnames, names, link counts, id strings, directory and reuse listings,
// configuration records. SetUp writes with the database calls directly, so the layer under test
// has no part in making its own input. The tests share that input: a new name under the common
// directory also changes what the junk-directory test must expect. Pools and record contents come
// from doubles, which keeps the expected pathnames fixed. Many tests end by checking that no
// transaction or cursor was left open.
constexpr tbs_dbid_t kSrcPool = 0x601;

class DoInfo : public vob_fixture {
protected:
    void SetUp() override {
        open("doinfo", [&](db_handle_t *h, db_test::vob_builder &b) {
            auto e = b.element(1);
            elem_ = e.element;
            dir_ = b.directory(1).element;
            view_ = b.view("v1");
            do_ver_ = b.append(e.main, 6);
            in_cont_ = b.object(9);
            in_view_ = b.object(9);
            // Set up like in_view_ except for a link count record, so a count of 0 can be told
            // from having no record.
            counted_ = b.object(9);
            // Reads outside a transaction leave the frame's read transaction open.
            auto end_read = [&] {
                if (h->trans_kind == 1) {
                    EXPECT_EQ(db_end_trans(h), 0);
                }
            };
            // Runs one database write in an update transaction. It first ends a read transaction
            // that an earlier lookup left open, then starts its own only if none is running and
            // ends only what it started, so an enclosing update transaction stays with its owner.
            // If the start fails, the lambda returns and f is not run.
            auto update = [&](auto f) {
                end_read();
                const bool own = h->trans_kind == 0;
                if (own) {
                    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
                }
                EXPECT_EQ(f(), 0);
                if (own) {
                    EXPECT_EQ(db_end_trans(h), 0);
                }
            };
            tbs_dbid_t c = 0, vc = 0;
            update([&] { return db_container_create(h, "do/c1", &c); });
            update([&] { return db_container_create(h, "ab/dov", &vc); });
            // The version's pathname is later expected to be the pool's name followed by this
            // container's: d/ddft plus ab/dov.
            update([&] { return db_ver_set_container(h, do_ver_, vc); });
            // Records the names and the storage of one derived object. With inc 1, st is a
            // container and kSrcPool is stored as its pool; with inc 0, st is a view and the pool
            // is 0. The optional cr must already exist.
            auto set = [&](tbs_dbid_t d, std::vector<const char *> names, int inc, tbs_dbid_t st,
                           tbs_dbid_t cr = 0) {
                // The database takes one directory for each name, so dir_ is repeated: two names
                // for in_cont_ give two equal entries.
                std::vector<tbs_dbid_t> dirs(names.size(), dir_);
                update([&] {
                    return db_do_set_info(h, d, dirs.data(), names.data(), int32_t(names.size()), inc,
                                          st, inc ? kSrcPool : 0, cr);
                });
            };
            set(in_cont_, {"a.o", "sub\\a.o"}, 1, c);
            set(in_view_, {"b.o"}, 0, view_);
            tbs_oid_t oid{};
            ASSERT_EQ(db_obj_get_oid(h, counted_, &oid), 0);
            set(counted_, {"c.o"}, 0, view_);
            // The next transaction is started directly and not through update, so an open read
            // transaction has to be ended here.
            end_read();
            ASSERT_EQ(db_start_trans(h, 2, 2), 0);  // link counts live in area 2
            // The record is created but never incremented, which leaves the count of 0 that the
            // link count test expects.
            ASSERT_EQ(db_do_lc_create(h, &oid), 0);
            ASSERT_EQ(db_end_trans(h), 0);
            // The junk directory's names: direct ones, one level below "sub", deeper.
            for (const char *n : {"j1.o", "sub/j2.o", "sub\\j3.o", "sub/x/y", "subx/j4.o", "other/j5.o"}) {
                tbs_dbid_t d = b.object(9);
                set(d, {n}, 0, view_);
                // The key is the name exactly as spelled above, so sub/j2.o and sub\j3.o keep
                // their different separators.
                junk_[n] = d;
            }
            // Reuse candidates named "h.o" with keys 5/6 and 5/7.
            for (int k : {6, 7}) {
                tbs_dbid_t d = b.object(9);
                tbs_oid_t o{};
                ASSERT_EQ(db_obj_get_oid(h, d, &o), 0);
                unsigned char byte = 'b';
                // One filler byte is enough, since the tests look only at which record belongs to
                // which object, never at its contents.
                tbs_cr_compressed_t body{1, 1, &byte};
                tbs_dbid_t cr = 0;
                // The record is written before the object's information because set stores the
                // dbid that comes back in cr.
                update([&] { return db_cr_create(h, 0, &body, &o, 1, nullptr, 0, 5, k, nullptr, 0, &cr); });
                set(d, {"h.o"}, 0, view_, cr);
                hashed_.push_back(d);
                // The object with keys 5/6 also becomes crd_. The one with 5/7 stays reachable as
                // hashed_[1] and serves as a second object with a record of its own.
                if (k == 6) crd_ = d, cr_ = cr;
            }
        });
    }
    tbs_dbid_t elem_ = 0, dir_ = 0, view_ = 0, do_ver_ = 0, in_cont_ = 0, in_view_ = 0, counted_ = 0;
    tbs_dbid_t crd_ = 0, cr_ = 0;
    std::map<std::string, tbs_dbid_t> junk_;
    std::vector<tbs_dbid_t> hashed_;
    call_hook hook_;
};

// Takes a copy, so the caller's list keeps its order; used where a listing's order is not part of
// the check.
std::vector<tbs_dbid_t> sorted(std::vector<tbs_dbid_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(DoInfo, DataOfAVersionIsVersionDataAndDataInAViewIsNotFound) {
    // The pool double below answers with a real name only for kSrcPool, so without this the
    // version's pathname would start with a question mark.
    set_pools(v_, elem_, kSrcPool);
    scoped_double<tbs_status_t(vobinfo_t *, tbs_dbid_t, int *)> wc(
        "tsop_uses_wc_mgr", [](vobinfo_t *, tbs_dbid_t, int *w) { *w = 1; return 0; });
    // Reports 1 through use and leaves both text buffers untouched.
    scoped_double<tbs_status_t(vobinfo_t *, tbs_dbid_t, tbs_dbid_t, const tbs_oid_t *, const tbs_fstat_db_t *,
                               int *, size_t, char *, size_t, char *)>
        prep("tsop_construct_ver_prep", [](vobinfo_t *, tbs_dbid_t, tbs_dbid_t, const tbs_oid_t *,
                                           const tbs_fstat_db_t *, int *use, size_t, char *, size_t, char *) {
            *use = 1;
            return 0;
        });
    // A nonzero form gives the short pool name and 0 the full one, so the expected strings show
    // whether the caller's form reached the pool lookup.
    scoped_double<tbs_status_t(vobinfo_t *, tbs_dbid_t, int, size_t, char *)> pools(
        "pool_get_pname", [](vobinfo_t *, tbs_dbid_t pool, int form, size_t, char *buf) {
            strcpy(buf, pool == kSrcPool ? (form ? "d/ddft" : "/full/d/ddft") : "?");
            return 0;
        });
    char a[1024], b[1024];
    ASSERT_EQ(ver_get_data(v_, do_ver_, 1, sizeof a, a), 0);
    // The same version is asked for through both layers, then compared with a literal, so two
    // equally wrong answers would still fail.
    ASSERT_EQ(do_get_data(v_, do_ver_, 1, sizeof b, b), 0);
    EXPECT_STREQ(a, b);
    EXPECT_STREQ(b, "d/ddft/ab/dov");
    // The full pool name /full/d/ddft and the container do/c1 are joined with a slash. This result
    // must stay in b for the comparison with the object layer that follows.
    ASSERT_EQ(do_get_data(v_, in_cont_, 0, sizeof b, b), 0);
    EXPECT_STREQ(b, "/full/d/ddft/do/c1");
    // The object layer's data pathname of a derived object is this one.
    ASSERT_EQ(obj_get_data_pname(v_, in_cont_, nullptr, 0, 0, sizeof a, a), 0);
    EXPECT_STREQ(a, b);
    EXPECT_EQ(do_get_data(v_, in_view_, 1, sizeof b, b), 1002);
    // The answer d/ddft/do/c1 has 12 characters and needs 13 bytes with its terminator, so 8 bytes
    // must give 1084 and not a cut-off name.
    EXPECT_EQ(do_get_data(v_, in_cont_, 1, 8, b), 1084);
    // A directory element is no derived object: that is 1001, unlike the 1002 for an object whose
    // data sits in a view.
    std::string err = stderr_of([&] { EXPECT_EQ(do_get_data(v_, dir_, 1, sizeof b, b), 1001); });
    EXPECT_EQ(v_->tr_on, 0);
    take_error_log();
}

TEST_F(DoInfo, NameEntriesOnTheHeapOrCopiedIntoAnArea) {
    // The heap: the database's arrays themselves, freed by the caller.
    tbs_dbid_t *dirs = nullptr;
    char **names = nullptr;
    int count = 0;
    ASSERT_EQ(do_get_names(v_, in_cont_, STG_AREA_HEAP, &dirs, &names, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(dirs[0], dir_);
    EXPECT_EQ(hook_.count("db_do_free_info"), 0) << "handed over";
    // The arrays now belong to the test, and this call must get the count that came with them.
    EXPECT_EQ(do_free_name_info(v_, dirs, names, count), 0);

    // An area: copies, the database's arrays freed at once (LSan sees a leak otherwise).
    stg_area_t *area = stg_create_area(256);
    // Starts the count afresh, so that it covers the area form alone.
    hook_.reset();
    ASSERT_EQ(do_get_names(v_, in_cont_, area, &dirs, &names, &count), 0);
    EXPECT_EQ(hook_.count("db_do_free_info"), 1);
    ASSERT_EQ(count, 2);
    // The names are copied into strings while the area still exists; deleting it below invalidates
    // dirs and names.
    std::vector<std::string> got{names[0], names[1]};
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a.o", "sub\\a.o"}));
    stg_delete_area(&area);

    // Directories without names: an internal error and 1001.
    EXPECT_EQ(do_get_info(v_, in_cont_, STG_AREA_HEAP, &dirs, nullptr, &count, nullptr, nullptr, nullptr,
                          nullptr, nullptr),
              1001);
    EXPECT_NE(take_error_log(), "");
}

TEST_F(DoInfo, LinkCountsAndHasData) {
    struct Case { const char *what; tbs_dbid_t dobj; tbs_status_t st; int refs, has_data; };
    const Case cases[] = {
        {"no count record", in_view_, 1002, -1, 0},
        {"a count record of 0", counted_, 0, 0, 0},
        {"in a container", in_cont_, 1002, -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // None of the expected values is 7, so an output the call fails to write shows up.
        int refs = 7, has = 7, inc = 7;
        // Without a record the status is 1002 and the count -1; a record holding 0 gives status 0
        // and count 0. Callers must not treat the two alike.
        EXPECT_EQ(do_get_ref(v_, c.dobj, &refs), c.st);
        EXPECT_EQ(refs, c.refs);
        // Shows that outputs the caller does not want may be null, here all but two.
        ASSERT_EQ(do_get_info(v_, c.dobj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &inc, &has,
                              nullptr),
                  0);
        EXPECT_EQ(has, c.has_data);
        EXPECT_EQ(v_->tr_on, 0);
    }
    EXPECT_EQ(take_error_log(), "") << "not found is an ordinary answer";
}

TEST_F(DoInfo, LookupByExtendedName) {
    char id[1024];
    ASSERT_EQ(do_get_idstr(v_, in_cont_, sizeof id, id), 0);
    // The id string contains a dot followed by the object's dbid, which ties it to this object.
    EXPECT_NE(std::string(id).find("." + std::to_string(in_cont_)), std::string::npos) << id;
    char other[1024];
    ASSERT_EQ(do_get_idstr(v_, in_view_, sizeof other, other), 0);
    // The object layer's extended name of a derived object is its id string.
    char ext[1024];
    ASSERT_EQ(obj_get_name_ext(v_, in_cont_, sizeof ext, ext), 0);
    EXPECT_STREQ(ext, id);
    // In the table, len is the length of the name before the @@ mark: 3 for a.o, 7 for sub/a.o,
    // and -1 when there is no mark.
    struct Case { std::string xpname; tbs_status_t st; tbs_dbid_t dobj; int len; };
    const Case cases[] = {
        {std::string("a.o@@") + id, 0, in_cont_, 3},
        {std::string("sub/a.o@@") + id, 0, in_cont_, 7},  // separators compare alike
        {std::string("b.o@@") + id, 1002, 0, 3},        // the id names a DO under another name
        {std::string("a.o@@") + other, 1002, 0, 3},
        {"a.o", 1002, 0, -1},
        {"a.o@@12-Dec.99999", 1002, 0, 3},              // no such object
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xpname);
        tbs_dbid_t d = 7;
        int len = 7;
        // A failed lookup clears the object but still reports the length if the mark was there:
        // b.o with the id of in_cont_ gives 1002, object 0 and length 3.
        EXPECT_EQ(do_lookup_idstr(v_, 0, c.xpname.c_str(), &d, &len), c.st);
        EXPECT_EQ(d, c.dobj);
        EXPECT_EQ(len, c.len);
    }
    int len = 0;
    // Without an object output the call succeeds even for zz.o, a name in_cont_ does not have.
    // Status 0 then says only that the name could be split, here after 4 characters.
    EXPECT_EQ(do_lookup_idstr(v_, 0, (std::string("zz.o@@") + id).c_str(), nullptr, &len), 0);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(DoInfo, JunkDirectoryKeepsNamesDirectlyInTheSubdirectory) {
    // Collects a whole listing in calls of at most max entries, which must not exceed the 64 that
    // out can hold.
    auto list = [&](const char *p, int max) {
        std::vector<tbs_dbid_t> all;
        ob_cursor_t *cursor = nullptr;
        // The bound ends the test if the cursor never becomes null; the check of open cursors
        // after the loop then fails.
        for (int guard = 0; guard < 50; ++guard) {
            tbs_dbid_t out[64];
            int n = 0;
            EXPECT_EQ(do_next_dos_in_junk_dir(v_, dir_, p, &cursor, max, out, &n), 0);
            all.insert(all.end(), out, out + n);
            if (!cursor) break;
        }
        EXPECT_EQ(v_->open_cursors, 0);
        // An object named twice in the directory is listed once a name.
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        return all;
    };
    // The object in_cont_ belongs in both lists, through a.o and through sub\a.o. The names must
    // be spelled as in SetUp, because looking up an unknown key in the map would quietly insert 0.
    const std::vector<tbs_dbid_t> direct = sorted({junk_["j1.o"], in_cont_, in_view_, counted_, hashed_[0], hashed_[1]});
    const std::vector<tbs_dbid_t> in_sub = sorted({junk_["sub/j2.o"], junk_["sub\\j3.o"], in_cont_});
    // Six direct objects cannot fit a batch of 2, so that round depends on the cursor carrying the
    // position between calls.
    for (int max : {64, 2}) {
        SCOPED_TRACE(max);
        EXPECT_EQ(list("", max), direct);
        EXPECT_EQ(list("sub", max), in_sub) << "sub/x/y and subx/j4.o are skipped";
    }
}

TEST_F(DoInfo, HashListingNullsItsCursorWithTheLastBatch) {
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t out[8];
    int n = 0;
    // With 0 as the last key both candidates match, 5/6 and 5/7. Two results in a batch of 8 leave
    // room, so the cursor is already null after one call.
    ASSERT_EQ(do_next_named_hash_do(v_, dir_, "h.o", 5, 0, out, 8, &cursor, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(v_->open_cursors, 0);
    EXPECT_EQ(sorted({out[0], out[1]}), sorted(hashed_));
    // One at a time: the last candidate comes with the null cursor.
    std::vector<int> sizes;
    for (int guard = 0; guard < 5; ++guard) {
        ASSERT_EQ(do_next_named_hash_do(v_, dir_, "h.o", 5, 0, out, 1, &cursor, &n), 0);
        sizes.push_back(n);
        if (!cursor) break;
    }
    // A call that fills its batch leaves the cursor set even when nothing remains, so two
    // candidates take three calls, and the last brings 0 entries with the null cursor. Callers
    // must accept an empty final batch.
    EXPECT_EQ(sizes, (std::vector<int>{1, 1, 0}));
    // Giving the second key as well narrows the answer to the 5/7 object. The cursor can be reused
    // because the previous listing ended with it null.
    ASSERT_EQ(do_next_named_hash_do(v_, dir_, "h.o", 5, 7, out, 8, &cursor, &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(out[0], hashed_[1]);
    EXPECT_EQ(cursor, nullptr);
}

TEST_F(DoInfo, ConfigurationRecords) {
    tbs_dbid_t crh = 7;
    ASSERT_EQ(do_get_crh(v_, crd_, &crh), 0);
    EXPECT_EQ(crh, cr_);
    // Asked for one object, a missing record is 1002 and the output is cleared.
    EXPECT_EQ(do_get_crh(v_, in_view_, &crh), 1002);
    EXPECT_EQ(crh, 0u);
    // A list: each object's record, 0 for none.
    const tbs_dbid_t list[] = {in_view_, crd_, hashed_[1]};
    tbs_dbid_t crhs[3] = {7, 7, 7};
    int handled = -1;
    // In the list form a missing record is no failure: the entry becomes 0, the call goes on, and
    // handled counts all three.
    ASSERT_EQ(do_oid_get_crhs(v_, 3, list, crhs, &handled), 0);
    EXPECT_EQ(handled, 3);
    EXPECT_EQ(crhs[0], 0u);
    EXPECT_EQ(crhs[1], cr_);
    EXPECT_NE(crhs[2], 0u);
    EXPECT_NE(crhs[2], cr_);
    // The contents come from the configuration-record library.
    std::vector<tbs_dbid_t> asked;
    scoped_double<tbs_status_t(vobinfo_t *, tbs_dbid_t, tbs_dbid_t *, tbs_cr_compressed_t **)> cr(
        "cr_get_cr", [&](vobinfo_t *, tbs_dbid_t c, tbs_dbid_t *, tbs_cr_compressed_t **) {
            asked.push_back(c);
            return 0;
        });
    EXPECT_EQ(do_get_cr(v_, crd_, nullptr, nullptr), 0);
    EXPECT_EQ(do_get_cr(v_, in_view_, nullptr, nullptr), 1002);
    // Only crd_ led to a call of the record library; for in_view_ the 1002 came before the library
    // was asked.
    EXPECT_EQ(asked, std::vector<tbs_dbid_t>{cr_});
    EXPECT_EQ(v_->tr_on, 0);
}

}  // namespace
