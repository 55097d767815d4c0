// Directory versions (names, listings, writability and searchability),
// symbolic-link texts and the work items of a view, on one VOB.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_ns.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db5_user.h"
#include "lib/db/api/db_trans.h"
#include "lib/vob/access/acc_acl.h"
#include "lib/vob/model/nsdir.h"
#include "lib/vob/model/slink.h"
#include "lib/vob/names/vob_msg_tables.h"
#include "lib/vob/model/work_items.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

// One fixture builds a small VOB database, and the tests call the directory, symbolic-link and
// work-item functions on it through the handle v_. Object ids noted while the database is built
// are the expected values later. Status codes and out-parameters are checked together, with
// out-parameters preset to values the call should replace or keep. The transaction and cursor
// counters of v_ are read after the calls, since a leftover transaction or cursor would not show
// in a status. Injected failures and call counts go through hook_.
const char kNotCheckedOut[] = "Can't modify directory because it is not checked out.";

// A directory version naming "a" and "c" (one object) and "b"; a checked-in
// version of another directory, a version of lost+found (well-known 17) and
// a checkout of the directory; a symbolic link; a view with a work item,
// one with none.
class NsdirSlinkWork : public vob_fixture {
protected:
    void SetUp() override {
        open("nsdir", [&](db_handle_t *h, db_test::vob_builder &b) {
            auto dir = b.directory(2);
            // Both versions belong to one directory element: dirver_ is the later one and gets the
            // names, other_ver_ the earlier one.
            dirver_ = dir.versions[1];
            other_ver_ = dir.versions[0];
            auto lf = b.directory(1);
            lf_ver_ = lf.versions[0];
            obj1_ = b.object(db_test::kMtypeFileElem);
            obj2_ = b.object(db_test::kMtypeFileElem);
            slink_ = b.slink("../target/path");
            ckout_ = b.checkout(dir.main);
            busy_ = b.view("busy");
            idle_ = b.view("idle");
            const tbs_dbid_t users = b.object(32, "activity users");
            b.object(32, "stream users");
            const tbs_dbid_t act = b.object(38, "act");
            // The db_ calls below write directly, so they need a transaction of their own. A
            // failing ASSERT here leaves only this lambda, not SetUp.
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_set_wk_obj(h, 17, lf.element), 0);
            for (auto [name, obj] : {std::pair{"a", obj1_}, std::pair{"b", obj2_}, std::pair{"c", obj1_}})
                ASSERT_EQ(db_nsdir_ver_catalog_obj(h, dirver_, name, obj), 0);
            ASSERT_EQ(db_set_wk_obj(h, 59, users), 0);
            // The id of "stream users" was not kept; users + 1 relies on it being created straight
            // after "activity users", so no object may be created between the two.
            ASSERT_EQ(db_set_wk_obj(h, 60, users + 1), 0);
            tbs_dbid_t entry = 0;
            ASSERT_EQ(db_work_create_entry(h, act, 0, busy_, &entry), 0);
            ASSERT_NE(entry, 0u);
            char t1[256], t2[1024];
            // The work functions name a view by uuid while the builder returns dbids, so the uuids
            // are read back here; the two text buffers are only scratch space.
            ASSERT_EQ(db_view_get(h, busy_, &ubusy_, sizeof t1, t1, sizeof t2, t2), 0);
            ASSERT_EQ(db_view_get(h, idle_, &uidle_, sizeof t1, t1, sizeof t2, t2), 0);
        });
    }
    // Every entry of the version (object 0: all) by name, in calls of max.
    std::map<std::string, tbs_dbid_t> entries(tbs_dbid_t object, int max) {
        std::map<std::string, tbs_dbid_t> got;
        uint32_t offset = 0;
        // The limit of 10 calls keeps a listing that never reports its end from hanging the test.
        for (int calls = 0; calls < 10; ++calls) {
            char names[64];
            // Four slots, so max must not exceed 4.
            tbs_dirent_t ents[4]{};
            int n = -1, end = 0;
            tbs_status_t st = object ? nsdir_obj_next_entries(v_, dirver_, object, offset, names, sizeof names, ents, max, &n, &end)
                                     : nsdir_next_entries(v_, dirver_, offset, names, sizeof names, ents, max, &n, &end);
            EXPECT_EQ(st, 0);
            for (int i = 0; i < n; ++i) {
                got[ents[i].name] = ents[i].ino;
                // The last entry's next_off is where the next call resumes; with max 1, three
                // entries need at least three calls.
                offset = ents[i].next_off;
            }
            if (end || st) break;
        }
        EXPECT_EQ(v_->tr_on, 0);
        return got;
    }
    tbs_dbid_t dirver_ = 0, other_ver_ = 0, lf_ver_ = 0, obj1_ = 0, obj2_ = 0, slink_ = 0, ckout_ = 0;
    tbs_dbid_t busy_ = 0, idle_ = 0;
    tbs_uuid_t ubusy_{}, uidle_{};
    call_hook hook_;
};

TEST_F(NsdirSlinkWork, LookupFindsANameAndAnAbsentOneIsNotFoundWithoutAbort) {
    // 99 is no expected answer, so the 0 seen after a failed lookup must have been written by the
    // call.
    tbs_dbid_t obj = 99;
    EXPECT_EQ(nsdir_lookup_obj(v_, dirver_, "b", &obj), 0);
    EXPECT_EQ(obj, obj2_);
    obj = 99;
    EXPECT_EQ(nsdir_lookup_obj(v_, dirver_, "nothing", &obj), 1002);
    EXPECT_EQ(obj, 0u);
    EXPECT_EQ(nsdir_lookup_obj(v_, dirver_, "B", &obj), 1002);  // exact case
    // A missing name is an ordinary result: the transaction ends without an abort and nothing is
    // logged.
    EXPECT_EQ(hook_.count("db_abort_trans"), 0);
    EXPECT_EQ(v_->tr_on, 0);
    EXPECT_EQ(take_error_log(), "");
}

TEST_F(NsdirSlinkWork, ListingsWalkEveryEntryOrOnlyOneObjects) {
    using m = std::map<std::string, tbs_dbid_t>;
    // One entry per call tests resuming at an offset; the next line has room for all three entries
    // at once.
    EXPECT_EQ(entries(0, 1), (m{{"a", obj1_}, {"b", obj2_}, {"c", obj1_}}));
    EXPECT_EQ(entries(0, 4), (m{{"a", obj1_}, {"b", obj2_}, {"c", obj1_}}));
    // The filter has to pass over "b", which lies between the two names of obj1_.
    EXPECT_EQ(entries(obj1_, 1), (m{{"a", obj1_}, {"c", obj1_}}));
    // Failure: the plain listing clears the count, the filtered one keeps it.
    hook_.answer("db_nsdir_ver_next_entries", 7);
    char names[16];
    tbs_dirent_t ents[2];
    // The preset 5 shows whether a failing call wrote the count.
    int n = 5, end = 0;
    EXPECT_NE(nsdir_next_entries(v_, dirver_, 0, names, sizeof names, ents, 2, &n, &end), 0);
    EXPECT_EQ(n, 0);
    n = 5;
    EXPECT_NE(nsdir_obj_next_entries(v_, dirver_, obj1_, 0, names, sizeof names, ents, 2, &n, &end), 0);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(v_->tr_on, 0);
    take_error_log();
}

TEST_F(NsdirSlinkWork, CheckedInDirectoriesAreWritableOnlyInLostFound) {
    struct row {
        const char *what;
        tbs_dbid_t ver;
        int query_only;
        tbs_status_t st;
        int writable;
        bool message;
    };
    // Compare "other" with "other, query": the same version gives 1001 and a message when
    // query_only is 0, but status 0, writable 0 and silence when it is 1. Being the latest version
    // does not help.
    const row rows[] = {
        {"lost+found", lf_ver_, 0, 0, 1, false},
        {"lost+found, query", lf_ver_, 1, 0, 1, false},
        {"other", other_ver_, 0, 1001, 0, true},
        {"other, latest", dirver_, 0, 1001, 0, true},
        {"other, query", other_ver_, 1, 0, 0, false},
    };
    for (const row &r : rows) {
        int writable = -1;
        tbs_status_t st = 0;
        std::string err = stderr_of([&] { st = nsdir_check_writable(v_, r.ver, r.query_only, &writable); });
        EXPECT_EQ(st, r.st) << r.what;
        EXPECT_EQ(writable, r.writable) << r.what;
        // Tested both ways: the message must appear where expected and be absent elsewhere.
        EXPECT_EQ(err.find(kNotCheckedOut) != std::string::npos, r.message) << r.what << err;
        EXPECT_EQ(v_->tr_on, 0);
    }
    take_error_log();
}

TEST_F(NsdirSlinkWork, CheckedOutDirectoryWritabilityIsItsReadabilityCheck) {
    int readable = -1, writable = -1;
    // The expected value comes from the access check itself, so the test does not depend on what
    // the running user may read.
    ASSERT_EQ(acc_check_obj_readability(v_, ckout_, 0, 1, &readable), 0);
    EXPECT_EQ(nsdir_check_writable(v_, ckout_, 1, &writable), 0);
    EXPECT_EQ(writable, readable);
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(NsdirSlinkWork, ViewWritabilityAndSearchabilityEndTheirTransactionNormally) {
    for (auto check : {nsdir_is_view_writable, nsdir_is_searchable}) {
        // Restarts the call counts, so the abort count below belongs to this function alone.
        hook_.reset();
        int answer = -1;
        tbs_status_t st = check(v_, dirver_, 3, &answer);
        // Either answer will do; the status is only printed if the abort count is wrong. What
        // matters here is how the transaction ends.
        EXPECT_TRUE(answer == 0 || answer == 1);
        EXPECT_EQ(v_->tr_on, 0);
        EXPECT_EQ(v_->tr_lvl, 0);
        EXPECT_EQ(hook_.count("db_abort_trans"), 0) << st;
    }
    take_error_log();
}

TEST_F(NsdirSlinkWork, SymbolicLinkTextFitsOrIsRefused) {
    char buf[64];
    EXPECT_EQ(slink_get_text(v_, slink_, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "../target/path");
    // "../target/path" has 14 characters and would need 15 bytes with its zero.
    char tight[14];  // the text exactly, no room for its zero
    std::memcpy(tight, "untouched", 10);
    stderr_of([&] { EXPECT_NE(slink_get_text(v_, slink_, tight, sizeof tight), 0); });
    // The old content must survive whole, which rules out a truncated copy.
    EXPECT_STREQ(tight, "untouched");
    EXPECT_EQ(v_->tr_on, 0);
    take_error_log();
}

TEST_F(NsdirSlinkWork, HasWorkReadsOneItemAndAnUnknownViewIsNone) {
    int flag = -1;
    EXPECT_EQ(work_view_has_work(v_, &ubusy_, &flag), 0);
    EXPECT_EQ(flag, 1);
    // One read is enough to answer yes; the view's items are not walked to the end.
    EXPECT_EQ(hook_.count("db_work_next_entries"), 1);
    flag = -1;
    EXPECT_EQ(work_view_has_work(v_, &uidle_, &flag), 0);
    EXPECT_EQ(flag, 0);
    tbs_uuid_t unknown = fresh_uuid();
    flag = -1;
    // Clears the reads made for the two known views, so the 0 below speaks for the unknown uuid
    // only.
    hook_.reset();
    EXPECT_EQ(work_view_has_work(v_, &unknown, &flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(hook_.count("db_work_next_entries"), 0);
    EXPECT_EQ(v_->tr_on, 0);
    // Must precede the null-flag call, which does write to the error log.
    EXPECT_EQ(take_error_log(), "");
    stderr_of([&] { EXPECT_EQ(work_view_has_work(v_, &unknown, nullptr), 1072); });
    EXPECT_NE(take_error_log().find("work_view_has_work"), std::string::npos);
}

TEST_F(NsdirSlinkWork, ViewItemsComeUnderTheCursor) {
    ob_cursor_t *cursor = nullptr;
    int total = 0;
    for (int calls = 0; calls < 20; ++calls) {
        ob_work_item_t items[16];
        int n = -1;
        ASSERT_EQ(work_next_view_items(v_, 0, &ubusy_, &cursor, 16, items, &n), 0);
        // Added before the cursor is tested, because the call that ends the walk may still deliver
        // items.
        total += n;
        if (!cursor) break;
    }
    EXPECT_EQ(total, 1);
    EXPECT_EQ(v_->open_cursors, 0);
}

}  // namespace
