// Versions and branches on a real database: id strings and branch
// pathnames, checked-out versions, the list readers' batches and their
// fallback, the pathname splitter, latest and labelled versions, checkout
// lookups and the batch cursor over a branch's versions.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/imsg.h"
#include "lib/vob/model/branch.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/model/ver_ident.h"
#include "lib/vob/names/vob_hook.h"

using namespace vob_test;

namespace {

// Records the hooked calls in order; the real calls run.
struct call_log {
    std::vector<std::string> calls;
    call_log() {
        // Answering false lets the real call go ahead. The hook keeps a pointer to this object, so
        // the object must stay in place while the hook is set.
        vob_set_hook([this](const char *c, int32_t *) {
            calls.push_back(c);
            return false;
        });
    }
    // Takes the hook out before the list goes away. The tests put each log in a block of its own,
    // so one is gone before the next hook is set.
    ~call_log() { vob_set_hook(nullptr); }
    // How many calls named what fell in each outer transaction.
    std::vector<int> per_trans(const std::string &what) const {
        std::vector<int> out;
        int k = 0;
        // The count is stored and cleared when a transaction ends. Transactions without the call
        // leave no entry, and calls after the last end are not reported, so {1, 1, 1} means three
        // transactions with one call each.
        for (const std::string &c : calls) {
            if (c == what) ++k;
            if (c == "db_end_trans") {
                if (k) out.push_back(k);
                k = 0;
            }
        }
        return out;
    }
    int count(const std::string &what) const {
        int k = 0;
        for (const std::string &c : calls) k += c == what;
        return k;
    }
};

// Most tests read the element e_: main with two versions, and the branch dev sprouting from the
// second one, with four versions and a checkout. The branch empty_ has no versions, and big_
// exists for its 250 versions, enough to fill several batches.
class VobVerBranch : public vob_fixture {
protected:
    void SetUp() override {
        open("verbr", [&](db_handle_t *h, db_test::vob_builder &b) {
            const tbs_dbid_t checkedout = b.label_type("CHECKEDOUT"), latest = b.label_type("LATEST");
            const tbs_dbid_t root = b.directory(1).element;
            e_ = b.element(2);
            dev_type_ = b.branch_type("dev");
            dev_ = b.sprout(e_.versions[1], dev_type_);
            for (int i = 0; i < 4; ++i) dev_vers_.push_back(b.append(dev_));
            co_ = b.checkout(dev_);
            empty_ = b.sprout(e_.versions[0], b.branch_type("empty"));
            big_ = b.element(250);
            // 120 entries that alternate between main and dev, enough for more than one batch at
            // both batch sizes, 50 and 100.
            for (int i = 0; i < 120; ++i) branches_.push_back(i % 2 ? dev_ : e_.main);
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            // The tests depend on these numbers: object 10 names a checked-out version, object 9
            // is the label type for the latest one, and object 2 is where the crde hyperlinks are
            // looked for.
            ASSERT_EQ(db_set_wk_obj(h, 10, checkedout), 0);
            ASSERT_EQ(db_set_wk_obj(h, 9, latest), 0);
            ASSERT_EQ(db_set_wk_obj(h, 2, root), 0);
            ASSERT_EQ(db_obj_set_info(h, latest, 1), 0);
            ASSERT_EQ(db_obj_set_info(h, checkedout, 1), 0);
        });
    }
    db_test::vob_builder::element_t e_, big_;
    tbs_dbid_t dev_type_ = 0, dev_ = 0, co_ = 0, empty_ = 0;
    std::vector<tbs_dbid_t> dev_vers_, branches_;
};

TEST_F(VobVerBranch, IdStringsAndPathnamesKeepTheBackslash) {
    char buf[256];
    ASSERT_EQ(branch_get_pname(v_, e_.main, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "\\main");
    ASSERT_EQ(branch_get_pname(v_, dev_, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "\\main\\dev");
    // Versions 0, 1, 2, 3 were appended after the branch's own version 0.
    vob_ver_num_t num = 0;
    // The number comes from the database, so the expected text does not depend on how the builder
    // counts.
    ASSERT_EQ(ver_get_ver_num(v_, dev_vers_[3], &num), 0);
    ASSERT_EQ(ver_get_idstr(v_, dev_vers_[3], sizeof buf, buf), 0);
    EXPECT_EQ(std::string(buf), "\\main\\dev\\" + std::to_string(num));
    tbs_dbid_t three = 0;
    ASSERT_EQ(branch_get_ver(v_, dev_, 3, &three), 0);
    ASSERT_EQ(ver_get_idstr(v_, three, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "\\main\\dev\\3");
    // The object module's extended names are these texts.
    ASSERT_EQ(obj_get_name_ext(v_, three, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "\\main\\dev\\3");
    ASSERT_EQ(obj_get_name_ext(v_, dev_, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "\\main\\dev");

    // The checked-out version: no number, the name of well-known object 10.
    EXPECT_EQ(ver_get_ver_num(v_, co_, &num), 1002);
    EXPECT_EQ(num, 0xFFFFFFFFu);
    tbs_dbid_t wk10 = 0;
    char wkname[256];
    ASSERT_EQ(map_get_wk_obj(v_, 10, &wk10), 0);
    ASSERT_EQ(map_obj_get_name(v_, wk10, sizeof wkname, wkname), 0);
    ASSERT_EQ(ver_get_idstr(v_, co_, sizeof buf, buf), 0);
    EXPECT_EQ(std::string(buf), std::string("\\main\\dev\\") + wkname);
    tbs_dbid_t el = 0, br = 0;
    vob_ver_num_t n2 = 0;
    // The same version is no failure for the details call: it succeeds and reports the missing
    // number by the value alone. Code that uses it must test the number and not the status.
    ASSERT_EQ(ver_get_details(v_, 1, &co_, &el, &br, &n2), 0);
    EXPECT_EQ(n2, 0xFFFFFFFFu);
    EXPECT_EQ(br, dev_);
    EXPECT_EQ(el, e_.element);

    // Empties the log, so the message found next comes from the short buffer.
    take_error_log();
    // Five bytes cannot hold even "\main", so the call gives 1084 instead of a cut text.
    EXPECT_EQ(ver_get_idstr(v_, dev_vers_[3], 5, buf), 1084);
    EXPECT_NE(take_error_log().find("String buffer too small."), std::string::npos);
    // A branch where a version is expected is refused as an error, not reported as not found.
    EXPECT_EQ(ver_get_idstr(v_, dev_, sizeof buf, buf), 1001);
    // The failing calls above must not leave a transaction open either.
    EXPECT_EQ(map_db_trans_in_progress(v_), 0);
}

TEST_F(VobVerBranch, TheSplitterTakesBothSeparators) {
    // As characters this is two backslashes, main, two slashes, dev and a backslash. A run of
    // separators counts as one, and one at the end adds no further name.
    const char *p = "\\\\main//dev\\";
    int pos = 0;
    std::vector<std::string> names;
    char buf[16];
    // The position moves on with each call and an empty name marks the end. The bound of 5 keeps
    // the test finite if that mark does not come.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(branch_pname_next_brname(p, &pos, sizeof buf, buf), 0);
        names.push_back(buf);
        if (!*buf) break;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"main", "dev", ""}));
    pos = 0;
    char tiny[3];
    stderr_of([&] { EXPECT_EQ(branch_pname_next_brname("/longname", &pos, sizeof tiny, tiny), 1084); });
    pos = 0;
    // A null pathname behaves like an empty one: success and an empty name.
    EXPECT_EQ(branch_pname_next_brname(nullptr, &pos, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "");
}

TEST_F(VobVerBranch, ListReadersBatchAndFallBackOnAnswer12) {
    const std::vector<tbs_dbid_t> &vers = big_.versions;
    ASSERT_EQ(vers.size(), 250u);
    const int n = static_cast<int>(vers.size());
    std::vector<tbs_dbid_t> out(vers.size());
    {
        call_log log;
        ASSERT_EQ(ver_get_elems(v_, n, vers.data(), out.data()), 0);
        // 250 versions in batches of 100 make 100, 100 and 50, with a transaction for each batch.
        // The other two readers below take 50 at a time and so need five.
        EXPECT_EQ(log.per_trans("db_ver_get_elems"), (std::vector<int>{1, 1, 1}));
        EXPECT_EQ(log.count("db_end_trans"), 3);
        for (tbs_dbid_t e : out) EXPECT_EQ(e, big_.element);
    }
    {
        call_log log;
        ASSERT_EQ(ver_get_branch_types(v_, n, vers.data(), out.data()), 0);
        EXPECT_EQ(log.count("db_ver_get_branch_types"), 5);
        EXPECT_EQ(log.count("db_end_trans"), 5);
    }
    {
        std::vector<tbs_dbid_t> crdes(vers.size());
        call_log log;
        // No crde reference on the first: the hyperlink question follows;
        // no crde hyperlink arrives at object 2, so every crde stays 0.
        EXPECT_EQ(ver_get_elems_crdes(v_, n, vers.data(), out.data(), crdes.data()), 0);
        EXPECT_EQ(log.count("db_ver_get_elems_crdes"), 5);
        // The question is asked once for the five batches: its answer holds for the rest of the
        // list.
        EXPECT_EQ(log.count("db_obj_next_arrows"), 1);
        for (tbs_dbid_t c : crdes) EXPECT_EQ(c, 0);
    }
    {
        call_log log;
        // With a count of 0 the arrays may be null, and not even a transaction is started.
        EXPECT_EQ(ver_get_elems(v_, 0, nullptr, nullptr), 0);
        EXPECT_TRUE(log.calls.empty());
    }
    // The database refuses the list call: every entry is read alone.
    call_hook hook;
    hook.answer("db_ver_get_elems", 12);
    // The earlier calls left the right answers in this array, so without clearing it the check
    // could pass on old results.
    std::fill(out.begin(), out.end(), 0);
    ASSERT_EQ(ver_get_elems(v_, n, vers.data(), out.data()), 0);
    for (tbs_dbid_t e : out) EXPECT_EQ(e, big_.element);
    // One refusal is enough: the list call is not tried again for the remaining entries, though
    // 250 would need three batches.
    EXPECT_EQ(hook.count("db_ver_get_elems"), 1);
    EXPECT_EQ(map_db_trans_in_progress(v_), 0);
}

TEST_F(VobVerBranch, BranchElementsComeInBatchesOf50WithCrdesAnd100Without) {
    const int n = static_cast<int>(branches_.size());
    std::vector<tbs_dbid_t> elems(branches_.size()), crdes(branches_.size());
    {
        call_log log;
        // As for versions: the hyperlink question finds no crde hyperlink.
        EXPECT_EQ(branch_get_elems_crdes(v_, 1, n, branches_.data(), elems.data(), crdes.data()), 0);
        // 120 entries make 50, 50 and 20 with crdes, against 100 and 20 without them below.
        EXPECT_EQ(log.count("db_branch_get_elems_crdes"), 3);
        EXPECT_EQ(log.count("db_obj_next_arrows"), 1);
        for (tbs_dbid_t c : crdes) EXPECT_EQ(c, 0);
    }
    {
        call_log log;
        // With the flag 0 no crdes are wanted and their array may be null.
        ASSERT_EQ(branch_get_elems_crdes(v_, 0, n, branches_.data(), elems.data(), nullptr), 0);
        EXPECT_EQ(log.count("db_branch_get_elems_crdes"), 2);
    }
    for (tbs_dbid_t e : elems) EXPECT_EQ(e, e_.element);
}

TEST_F(VobVerBranch, LatestAndLabelledVersions) {
    // Both start with values that are not expected, so the checks show that they are written even
    // when no version is found.
    tbs_dbid_t v = 99;
    int newer = 7;
    // A limit before the first version: none, but newer ones exist.
    EXPECT_EQ(branch_get_time_latest_ver(v_, dev_, 1, &v, &newer), 1002);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(newer, 1);
    // The builder stamps versions 1000, 1001, ... in order (the root
    // directory's, the element's two, then dev's 1003 to 1006).  Between
    // two: the older.
    ASSERT_EQ(branch_get_time_latest_ver(v_, dev_, 1004, &v, &newer), 0);
    EXPECT_EQ(v, dev_vers_[1]);
    EXPECT_EQ(newer, 1);
    // A limit of 0 means no limit, so the newest version is found and newer is 0.
    ASSERT_EQ(branch_get_time_latest_ver(v_, e_.main, 0, &v, &newer), 0);
    EXPECT_EQ(v, e_.versions[1]);
    EXPECT_EQ(newer, 0);
    tbs_dbid_t latest_type = 0;
    ASSERT_EQ(map_get_wk_obj(v_, 9, &latest_type), 0);
    // The label type stored as object 9 leads to the newest version of main, the same answer as
    // the search by time without a limit.
    ASSERT_EQ(branch_get_time_label_ver(v_, e_.main, latest_type, 0, &v, &newer), 0);
    EXPECT_EQ(v, e_.versions[1]);
    tbs_dbid_t sub = 0;
    ASSERT_EQ(branch_get_sub_branch(v_, e_.main, dev_type_, &sub), 0);
    EXPECT_EQ(sub, dev_);
    EXPECT_EQ(branch_get_ver(v_, e_.main, 77, &v), 1002);
    tbs_dbid_t parent = 0;
    ASSERT_EQ(branch_get_parent_branch(v_, dev_, &parent), 0);
    EXPECT_EQ(parent, e_.main);
    // The main branch has no parent, and that is a success with 0. Compare the missing version 77
    // above, which gives 1002.
    ASSERT_EQ(branch_get_parent_branch(v_, e_.main, &parent), 0);
    EXPECT_EQ(parent, 0u);
}

TEST_F(VobVerBranch, NoCheckoutInAViewIsQuietOrMessage12) {
    // A new identifier, so no checkout can belong to this view.
    tbs_uuid_t nobody = fresh_uuid();
    tbs_dbid_t co = 5;
    // With the flag 1 a missing checkout is an ordinary answer, 1002, and the output keeps its 5.
    // With 0 the same case becomes an error whose message names the branch and the view.
    EXPECT_EQ(branch_get_ckout(v_, dev_, nullptr, nullptr, nullptr, &nobody, 1, &co, nullptr), 1002);
    EXPECT_EQ(co, 5u);
    tbs_status_t st = 0;
    std::string err = stderr_of([&] {
        st = branch_get_ckout(v_, dev_, "myview", nullptr, nullptr, &nobody, 0, &co, nullptr);
    });
    EXPECT_EQ(st, 1001);
    EXPECT_NE(err.find("Branch \"\\main\\dev\" of element is not checked out to view \"myview\".\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(map_db_trans_in_progress(v_), 0);
}

TEST_F(VobVerBranch, CursorOverVersionsEndsAndCounts) {
    tbs_dbid_t out[8];
    int n = -1;
    ob_cursor_t *cur = nullptr;
    // No items: the first call ends the iteration.
    ASSERT_EQ(branch_next_vers(v_, empty_, &cur, 8, out, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(v_->open_cursors, 0);

    // The last non-empty batch keeps the cursor; the next call only frees it.
    cur = nullptr;
    // The batch of 8 has room for the versions of dev, so this first call already reaches the end.
    ASSERT_EQ(branch_next_vers(v_, dev_, &cur, 8, out, &n), 0);
    EXPECT_GT(n, 0);
    ASSERT_NE(cur, nullptr);
    EXPECT_EQ(v_->open_cursors, 1);
    // The database cannot close while it is open.
    std::string err = stderr_of([&] { EXPECT_NE(map_db_close(v_), 0); });
    EXPECT_NE(err.find("There are open cursors"), std::string::npos) << err;
    // The end is known along with the last batch, yet the cursor still counts as open until
    // another call or a close frees it.
    ASSERT_TRUE(cur->done);
    {
        call_log log;
        int before = n;
        ASSERT_EQ(branch_next_vers(v_, dev_, &cur, 8, out, &n), 0);
        // The final call leaves the count of the batch before it. A loop must therefore stop on
        // the null cursor; one that went by the count would handle the last batch twice.
        EXPECT_EQ(n, before);
        EXPECT_EQ(cur, nullptr);
        EXPECT_TRUE(log.calls.empty());
    }
    EXPECT_EQ(v_->open_cursors, 0);

    // An ended cursor closed early is freed and counted down.
    ASSERT_EQ(branch_next_vers(v_, dev_, &cur, 8, out, &n), 0);
    ASSERT_NE(cur, nullptr);
    // The database's own cursor is gone by now; what remains is the memory and the open count,
    // which the close takes care of.
    EXPECT_EQ(cur->db_cursor, 0);
    ASSERT_EQ(ob_cursor_close(v_, &cur), 0);
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(v_->open_cursors, 0);

    // A failure: n 0, the cursor kept for the caller's close.
    call_hook hook;
    // The cursor is null again at this point, so the failure hits the very first call. A cursor is
    // handed out all the same, and dropping it without a close would leave the open count raised.
    hook.answer("db_branch_next_vers", 5, 1);
    stderr_of([&] { EXPECT_NE(branch_next_vers(v_, dev_, &cur, 8, out, &n), 0); });
    EXPECT_EQ(n, 0);
    ASSERT_NE(cur, nullptr);
    EXPECT_EQ(ob_cursor_close(v_, &cur), 0);
    EXPECT_EQ(v_->open_cursors, 0);
}

}  // namespace

namespace {

TEST_F(VobVerBranch, KindChecksRunOnlyWhileTheModuleIsTraced) {
    tbs_dbid_t e = 0;
    // Untraced, a branch passes to the cached getter unchecked.
    stderr_of([&] { (void)ver_get_elem(v_, dev_, &e); });
    // Both settings are needed: the name picks the module and the verbosity turns its tracing on.
    imsg_set_trace_subsys("vob/ver");
    imsg_set_trace_verbosity(1);
    tbs_status_t st = 0;
    stderr_of([&] { st = ver_get_elem(v_, dev_, &e); });
    // Put back before the checks, since an ASSERT that fails would leave the function and keep
    // tracing on for later tests.
    imsg_set_trace_verbosity(0);
    imsg_set_trace_subsys("");
    EXPECT_EQ(st, 1001);
    // The refused call clears the output, so an identifier from the untraced call above does not
    // remain.
    EXPECT_EQ(e, 0u);
    EXPECT_NE(take_error_log().find("ver_get_elem"), std::string::npos);
    // A proper version works with tracing off again, so the refusal was due to the kind of object.
    ASSERT_EQ(ver_get_elem(v_, dev_vers_[0], &e), 0);
    EXPECT_EQ(e, e_.element);
}

}  // namespace
