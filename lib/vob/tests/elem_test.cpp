// Element queries on a real database: labelled versions of 250 elements in
// chunks of 100 (and element by element when the batch form is refused),
// the branch and checkout of an element in a view by mastership, the
// branch-creation refusals, pools from the information list, large
// versions, version kinds, events by feature level and task versions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db3_label.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/imsg.h"
#include "lib/vob/model/branch.h"
#include "lib/vob/model/elem.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/tests/support/vob_doubles.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/model/ver_ckout.h"

using namespace vob_test;

namespace {

// Plain substring search, so an expected line may sit anywhere in the captured stderr. An empty
// part is found in any text, which is why the tables below test for an empty expected line before
// calling it.
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// 250 elements; REL on every seventh and on the chunk edges 99, 100, 199,
// 200 and 249; TWICE on none.
class ElemLabels : public vob_fixture {
protected:
    // Fills elems_ and want_ in step: want_[i] is the answer expected for elems_[i], the labelled
    // version or 0. The tests compare whole vectors, so both must be pushed for each element,
    // labelled or not.
    void SetUp() override {
        open("elemlabels", [&](db_handle_t *h, db_test::vob_builder &b) {
            rel_ = b.label_type("REL");
            twice_ = b.label_type("TWICE");
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            for (int i = 0; i < 250; ++i) {
                auto e = b.element(2);
                elems_.push_back(e.element);
                // The multiples of 7 miss the edges: 99 = 14 * 7 + 1, 199 = 28 * 7 + 3, 249 = 35 *
                // 7 + 4. Adding them by hand puts a label on the last and first element of
                // neighbouring chunks, so an offset wrong by one at a chunk border changes the
                // result.
                const bool labelled = i % 7 == 0 || i == 99 || i == 100 || i == 199 || i == 200 || i == 249;
                want_.push_back(labelled ? e.versions[1] : 0);
                if (labelled) b.label(rel_, {e.versions[1]});
            }
        });
    }
    std::vector<tbs_dbid_t> elems_, want_;
    tbs_dbid_t rel_ = 0, twice_ = 0;
    test_clock clock_;
    // Counts database calls by name and can make a named call answer a chosen status. The tests
    // reset it before each measured call, since the counts otherwise add up over the cases.
    call_hook hook_;
};

// Looks up REL for all 250 elements and checks the answers, how many database calls were made and
// how many transactions ended, so that a change in chunking shows even when the results stay
// right.
TEST_F(ElemLabels, TwoHundredFiftyElementsInThreeChunksOrElementByElement) {
    struct Case { const char *what; bool refuse_batch; int batches, singles; };
    // A refusal is met once and remembered for the rest of the call: the second case expects 1
    // batch call, not 3, then 250 single lookups.
    const Case cases[] = {
        {"batch form: 100, 100, 50", false, 3, 0},
        {"database answers 12: per element, 100 a transaction", true, 1, 250},
    };
    for (const Case &c : cases) {
        hook_.reset();
        if (c.refuse_batch) hook_.answer("db_label_lookups", 12);
        // The 99 filler shows that unlabelled elements get a 0 written to their slot; with a
        // vector of zeros a skipped slot would pass unnoticed.
        std::vector<tbs_dbid_t> got(250, 99);
        ASSERT_EQ(elem_get_label_vers(v_, 250, elems_.data(), rel_, got.data()), 0) << c.what;
        EXPECT_EQ(got, want_) << c.what;
        EXPECT_EQ(hook_.count("db_label_lookups"), c.batches) << c.what;
        EXPECT_EQ(hook_.count("db_label_lookup"), c.singles) << c.what;
        // One transaction a chunk (plus the refused one).
        EXPECT_EQ(hook_.count("db_end_trans"), c.refuse_batch ? 4 : 3) << c.what;
        EXPECT_EQ(v_->tr_on, 0);
        // Drops the injected answer 12 before the next case and before the blocks below, which
        // expect the batch form to work again.
        hook_.clear("db_label_lookups");
    }
    // The elements each batch call handled, a transaction each: 100, 100, 50.
    {
        using lookups_sig = db_status_t(db_handle_t *, tbs_dbid_t, const tbs_dbid_t *, int32_t, int32_t,
                                        tbs_dbid_t *, int32_t *, int32_t *, int32_t *);
        std::vector<int32_t> handled;
        std::vector<int> ends_before;
        hook_.reset();
        // The double passes each call on to the real function and only records what happened
        // around it, so the results must still equal want_.
        scoped_double<lookups_sig> batch("db_label_lookups", [&](db_handle_t *h, tbs_dbid_t t, const tbs_dbid_t *s,
                                                                 int32_t n, int32_t skip, tbs_dbid_t *v, int32_t *any,
                                                                 int32_t *more, int32_t *done) {
            // The count is taken before the real lookup. Values 0, 1, 2 therefore mean that one
            // transaction had ended between each batch and the next; a single transaction around
            // all batches would give 0, 0, 0.
            ends_before.push_back(hook_.count("db_end_trans"));
            db_status_t r = db_label_lookups(h, t, s, n, skip, v, any, more, done);
            // done is an output of the lookup, so it can be read only after the real call returns.
            // It is the number of elements handled, and the three values add up to 250.
            handled.push_back(*done);
            return r;
        });
        std::vector<tbs_dbid_t> got(250, 99);
        ASSERT_EQ(elem_get_label_vers(v_, 250, elems_.data(), rel_, got.data()), 0);
        EXPECT_EQ(got, want_);
        EXPECT_EQ(handled, (std::vector<int32_t>{100, 100, 50}));
        EXPECT_EQ(ends_before, (std::vector<int>{0, 1, 2})) << "each batch in a transaction of its own";
        EXPECT_EQ(hook_.count("db_end_trans"), 3);
    }
    // Chunk edges: one transaction for each 100 or part of it.
    struct Edge { int count, batches; };
    // Count 0 must succeed without any batch call. 100 and 200 fill their chunks exactly and must
    // not cause an extra empty batch, while 101 and 201 need one more batch for a single element.
    for (Edge e : {Edge{0, 0}, Edge{100, 1}, Edge{101, 2}, Edge{200, 2}, Edge{201, 3}}) {
        hook_.reset();
        // One slot more than the count holds the 99 that guards the end. It also keeps the vector
        // non-empty when the count is 0, so data() points at a real slot.
        std::vector<tbs_dbid_t> got(size_t(e.count) + 1, 99);
        ASSERT_EQ(elem_get_label_vers(v_, e.count, elems_.data(), rel_, got.data()), 0) << e.count;
        EXPECT_EQ(std::vector<tbs_dbid_t>(got.begin(), got.begin() + e.count),
                  std::vector<tbs_dbid_t>(want_.begin(), want_.begin() + e.count)) << e.count;
        EXPECT_EQ(got[size_t(e.count)], 99u) << "nothing written beyond the count";
        EXPECT_EQ(hook_.count("db_label_lookups"), e.batches) << e.count;
    }
    // One element alone.
    tbs_dbid_t v = 99;
    // Element 100 is labelled as a chunk edge, element 1 is neither a multiple of 7 nor an edge.
    // The single form reports a missing label as 1002 and clears v from the earlier version to 0,
    // whereas the array form returns 0 and leaves the 0 in the slot as the only sign.
    EXPECT_EQ(elem_get_label_ver(v_, elems_[100], rel_, &v), 0);
    EXPECT_EQ(v, want_[100]);
    EXPECT_EQ(elem_get_label_ver(v_, elems_[1], rel_, &v), 1002);
    EXPECT_EQ(v, 0u);
}

// Two labels of one type on an element must stop the whole lookup with 1001 and a message naming
// the type, in the batch form, in the per-element form and for a single element.
TEST_F(ElemLabels, AnAmbiguousLabelNamesTheLabelType) {
    // The database keeps one label of a type per element; its "more than
    // one" answer for element 150 comes from doubles over the real calls.
    using lookups_sig = db_status_t(db_handle_t *, tbs_dbid_t, const tbs_dbid_t *, int32_t, int32_t,
                                    tbs_dbid_t *, int32_t *, int32_t *, int32_t *);
    using lookup_sig = db_status_t(db_handle_t *, tbs_dbid_t, tbs_dbid_t, int32_t, tbs_dbid_t *, int32_t *);
    // Index 150 lies in the second chunk, 100 to 199. The batch case therefore expects 2 calls:
    // the error ends the work and the third chunk is not asked for.
    const tbs_dbid_t odd = elems_[150];
    scoped_double<lookups_sig> batch("db_label_lookups", [&](db_handle_t *h, tbs_dbid_t t, const tbs_dbid_t *s,
                                                             int32_t n, int32_t skip, tbs_dbid_t *v, int32_t *any,
                                                             int32_t *more, int32_t *done) {
        db_status_t r = db_label_lookups(h, t, s, n, skip, v, any, more, done);
        // Only the first *done entries belong to this call's answer, so the loop stops there. The
        // ambiguity is reported twice, in the flag for the whole batch and in the entry of the
        // element itself.
        for (int32_t i = 0; i < *done; ++i)
            if (s[i] == odd) *any = more[i] = 1;
        return r;
    });
    scoped_double<lookup_sig> one("db_label_lookup", [&](db_handle_t *h, tbs_dbid_t t, tbs_dbid_t s, int32_t skip,
                                                         tbs_dbid_t *v, int32_t *more) {
        db_status_t r = db_label_lookup(h, t, s, skip, v, more);
        if (s == odd) *more = 1;
        // TWICE is on no element, so the real lookup answers 2 for the odd one as for the others.
        // That is turned into success, because the "more" flag is to arrive with a found label;
        // other statuses pass through unchanged.
        return s == odd && r == 2 ? db_status_t(0) : r;
    });
    const std::string want = "More than one version with label of type \"TWICE\".";
    struct Case { const char *what; bool refuse_batch; int batches; };
    const Case cases[] = {{"batch form: the second chunk", false, 2}, {"per element", true, 1}};
    for (const Case &c : cases) {
        hook_.reset();
        // Here the injected 12 has to take effect although a double for the same call is in place.
        // The expected count of 1 shows it: the refused batch, then single lookups only.
        if (c.refuse_batch) hook_.answer("db_label_lookups", 12);
        std::vector<tbs_dbid_t> got(250);
        std::string err = stderr_of([&] {
            EXPECT_EQ(elem_get_label_vers(v_, 250, elems_.data(), twice_, got.data()), 1001) << c.what;
        });
        EXPECT_TRUE(has(err, want)) << c.what << err;
        EXPECT_EQ(hook_.count("db_label_lookups"), c.batches) << c.what;
        // The error path has to end its transaction as well; one left open would leave tr_on above
        // 0 for the next case.
        EXPECT_EQ(v_->tr_on, 0);
        hook_.clear("db_label_lookups");
    }
    tbs_dbid_t v = 0;
    std::string err = stderr_of([&] { EXPECT_EQ(elem_get_label_ver(v_, odd, twice_, &v), 1001); });
    EXPECT_TRUE(has(err, want)) << err;
    // v was 0 before the call, so this shows only that no version id comes back together with the
    // error.
    EXPECT_EQ(v, 0u);
}

// Checkouts of elements in views, mastered here or by the other replica.
class ElemCkouts : public vob_fixture {
protected:
    // Builds one element for each situation: one_ with a single checkout in view_, two_ with two,
    // mixed_ with one per replica, gone_ with one in old_view_ mastered by the other replica, and
    // none_ with no checkout. The views' identities are then read back from the checkouts, since
    // the tests look views up by host, path and uuid.
    void SetUp() override {
        open("elemckouts", [&](db_handle_t *, db_test::vob_builder &b) {
            here_ = b.replica("here", true);
            there_ = b.replica("there");
            dev_ = b.branch_type("dev");
            view_ = b.view("v1");
            old_view_ = b.view("old");
            auto one = b.element(1), two = b.element(1), gone = b.element(1), none = b.element(1);
            one_ = one.element;
            two_ = two.element;
            gone_ = gone.element;
            none_ = none.element;
            one_branch_ = one.main;
            b.master(b.checkout_in(one.main, view_, 1), here_);
            b.master(b.checkout_in(two.main, view_, 1), here_);
            // The second checkout of two_ needs a branch of its own, so a dev branch is sprouted
            // from version 0 and checked out to the same view. Both are mastered here, which is
            // what makes the view ambiguous.
            b.master(b.checkout_in(b.sprout(two.versions[0], dev_), view_, 1), here_);
            // Mixed: here's checkout listed before the other replica's.
            auto mixed = b.element(1);
            mixed_ = mixed.element;
            mixed_branch_ = mixed.main;
            b.master(b.checkout_in(mixed.main, view_, 1), here_);
            b.master(b.checkout_in(b.sprout(mixed.versions[0], dev_), view_, 1), there_);
            // The only checkout of gone_ is mastered by the other replica. It never counts as a
            // match, but it still supplies the uuid, host and path that the replaced-view message
            // is built from.
            old_ck_ = b.checkout_in(gone.main, old_view_, 1);
            b.master(old_ck_, there_);
        });
        set_feature_level(v_, 7);  // checkouts carry their own master
        vob_ckout_info_t info{};
        ASSERT_EQ(ver_ckout_get_info(v_, old_ck_, &info), 0);
        // The name and path are copied into fixture strings because info goes out of scope with
        // SetUp, while the tests' tables keep pointers to these strings.
        old_uuid_ = info.uuid;
        host_ = info.name;
        pname_ = info.pname;
        // The view of one_'s checkout.
        vob_ckout_info_t mine{};
        ob_cursor_t *cursor = nullptr;
        int n = 0;
        ASSERT_EQ(elem_next_ckouts(v_, one_, &cursor, 4, &mine, &n), 0);
        // Exactly one checkout is needed here: only then is it certain that mine describes view_
        // and not some other view.
        ASSERT_EQ(n, 1);
        // A single call need not have reached the end of the list, so the cursor is closed by
        // hand. The tests later require open_cursors to be 0 on this same handle.
        ob_cursor_close(v_, &cursor);
        view_uuid_ = mine.uuid;
        view_host_ = mine.name;
        view_pname_ = mine.pname;
    }
    tbs_dbid_t here_ = 0, there_ = 0, dev_ = 0, view_ = 0, old_view_ = 0, one_ = 0, two_ = 0,
               gone_ = 0, none_ = 0, one_branch_ = 0, old_ck_ = 0, mixed_ = 0, mixed_branch_ = 0;
    tbs_uuid_t old_uuid_{}, view_uuid_{};
    std::string host_, pname_, view_host_, view_pname_;
    test_clock clock_;
};

// Checks which branch elem_get_ckout_branch finds for a view and how it explains a failure. With
// quiet set, the same failure becomes 1002 with nothing on stderr instead of 1001 with a message.
TEST_F(ElemCkouts, BranchInTheViewByMastershipAndReplacedViews) {
    char u[TBS_UUID_STR_SIZE];
    const std::string old_uuid = tbs_uuid_to_str(&old_uuid_, u);
    // A new uuid together with the old host and path plays the part of a view created again at the
    // same place. The explanation needs both host and path to match: with another path the plain
    // "No branch" line is expected.
    const tbs_uuid_t other_uuid = fresh_uuid();
    struct Case {
        const char *what;
        tbs_dbid_t elem;
        const std::string *host, *pname;
        const tbs_uuid_t *uuid;
        int quiet;
        tbs_status_t want;
        tbs_dbid_t branch;
        std::string line;
    };
    const Case cases[] = {
        {"one checkout mastered here", one_, &view_host_, &view_pname_, &view_uuid_, 0, 0, one_branch_, ""},
        {"two checkouts in the view", two_, &view_host_, &view_pname_, &view_uuid_, 0, 1001, 0,
         "More than one branch of element is checked out to view \"" + view_host_ + ":" + view_pname_ + "\""},
        {"mastered elsewhere at the same host and path, another uuid", gone_, &host_, &pname_, &other_uuid, 0,
         1001, 0, "[uuid " + old_uuid + "],\nbut the view at that pathname has been replaced since then."},
        {"the same, quiet", gone_, &host_, &pname_, &other_uuid, 1, 1002, 0, ""},
        {"mastered elsewhere at the same host, another path", gone_, &host_, &view_pname_, &other_uuid, 0,
         1001, 0, "No branch of element is checked out to view \"" + host_ + ":" + view_pname_ + "\"."},
        {"none", none_, &view_host_, &view_pname_, &view_uuid_, 0, 1001, 0,
         "No branch of element is checked out to view \"" + view_host_ + ":" + view_pname_ + "\"."},
        {"none, quiet", none_, &view_host_, &view_pname_, &view_uuid_, 1, 1002, 0, ""},
    };
    for (const Case &c : cases) {
        // Each failing case expects 0, so the out cell must be cleared on errors too and the 99
        // must not survive.
        tbs_dbid_t branch = 99;
        std::string err = stderr_of([&] {
            EXPECT_EQ(elem_get_ckout_branch(v_, c.elem, c.host->c_str(), c.pname->c_str(), c.uuid, c.quiet,
                                            &branch), c.want) << c.what;
        });
        EXPECT_EQ(branch, c.branch) << c.what;
        // A case without a line demands complete silence, not merely that no particular text is
        // found.
        if (c.line.empty()) EXPECT_EQ(err, "") << c.what;
        else EXPECT_TRUE(has(err, c.line)) << c.what << "\n" << err;
        // Holds for every outcome in the table: neither a transaction nor a cursor may stay
        // behind, whether the lookup succeeds, is ambiguous or finds nothing.
        EXPECT_EQ(v_->tr_on, 0) << c.what;
        EXPECT_EQ(v_->open_cursors, 0) << c.what;
    }
}

// Looks a checkout up by view uuid alone. Only checkouts mastered here take part, so mixed_ is not
// ambiguous although it has two checkouts in the view.
TEST_F(ElemCkouts, CheckoutInAViewIsTheOneMasteredHere) {
    vob_ckout_info_t info{};
    ASSERT_EQ(elem_get_ckout(v_, one_, &view_uuid_, &info), 0);
    // The dbid in the information is that of the branch checked out, which is why it is compared
    // with the branch and not with the object the builder made for the checkout.
    EXPECT_EQ(info.dbid, one_branch_);
    // The match is returned, not the other replica's checkout listed after it.
    ASSERT_EQ(elem_get_ckout(v_, mixed_, &view_uuid_, &info), 0);
    EXPECT_EQ(info.dbid, mixed_branch_);
    tbs_dbid_t branch = 0;
    ASSERT_EQ(elem_get_ckout_branch(v_, mixed_, view_host_.c_str(), view_pname_.c_str(), &view_uuid_, 0, &branch), 0);
    EXPECT_EQ(branch, mixed_branch_);
    // Mastered by the other replica only, an unknown view, no checkout.
    EXPECT_EQ(elem_get_ckout(v_, gone_, &old_uuid_, &info), 1002);
    const tbs_uuid_t unknown = fresh_uuid();
    EXPECT_EQ(elem_get_ckout(v_, one_, &unknown, &info), 1002);
    EXPECT_EQ(elem_get_ckout(v_, none_, &view_uuid_, &info), 1002);
    // Two mastered here in one view is the database's fault.
    stderr_of([&] { EXPECT_EQ(elem_get_ckout(v_, two_, &view_uuid_, &info), 1001); });
    // The same doubled checkout only prints a message for the user in elem_get_ckout_branch; here
    // it must also leave an entry in the error log.
    EXPECT_NE(take_error_log(), "");
    EXPECT_EQ(v_->tr_on, 0);
}

// Branch creation: lost+found, a one-per-element type, an existing
// sub-branch.
class ElemBranches : public vob_fixture {
protected:
    // The last argument of type() is 1 for the type that allows one branch per element and 0 for
    // the others. The two branches sprout from different versions of e_, so a refusal for the
    // element can be told from one for the branch.
    void SetUp() override {
        open("elembranches", [&](db_handle_t *h, db_test::vob_builder &b) {
            one_ = b.type(14, "one", 1);
            dev_ = b.type(14, "dev", 0);
            free_ = b.type(14, "free", 0);
            e_ = b.element(2);
            one_branch_ = b.sprout(e_.versions[0], one_);
            sub_ = b.sprout(e_.versions[1], dev_);
            other_ = b.element(1);
            lost_ = b.directory(1);
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            // The directory counts as lost+found only because it is registered in well-known slot
            // 17; nothing else sets it apart from an ordinary directory.
            ASSERT_EQ(db_set_wk_obj(h, 17, lost_.element), 0);
        });
        char p[1024];
        // The refusal messages quote these path names, so they are asked for and not spelled out.
        // p is used for both calls, hence the copy into a string after each.
        ASSERT_EQ(branch_get_pname(v_, one_branch_, sizeof p, p), 0);
        one_pname_ = p;
        ASSERT_EQ(branch_get_pname(v_, e_.main, sizeof p, p), 0);
        main_pname_ = p;
    }
    db_test::vob_builder::element_t e_, other_, lost_;
    tbs_dbid_t one_ = 0, dev_ = 0, free_ = 0, one_branch_ = 0, sub_ = 0;
    std::string one_pname_, main_pname_;
    test_clock clock_;
};

// For each refusal checks the status, the message and the id of the branch that stands in the way.
// That id comes back in the quiet form too, so a caller can use the existing branch without a
// message being printed.
TEST_F(ElemBranches, RefusalsNameWhatStandsInTheWay) {
    struct Case {
        const char *what;
        tbs_dbid_t elem, version, brtype;
        int quiet;
        tbs_status_t want;
        tbs_dbid_t existing;
        std::string line;
    };
    // The one-per-element case asks about version 1 while the existing branch sprouts from version
    // 0, and is refused all the same. The dev type is refused on e_ but accepted on other_,
    // because that rule looks only at the branch holding the version.
    const Case cases[] = {
        {"lost+found", lost_.element, lost_.versions[0], free_, 0, 1001, 0,
         "Can't create branch on lost+found directory element."},
        {"one per element, branch exists", e_.element, e_.versions[1], one_, 0, 1001, one_branch_,
         "Element already has a branch of type \"one\" (\"" + one_pname_ + "\")."},
        {"the same, quiet", e_.element, e_.versions[1], one_, 1, 1002, one_branch_, ""},
        {"sub-branch exists", e_.element, e_.versions[1], dev_, 0, 1001, sub_,
         "Branch \"" + main_pname_ + "\" already has sub-branch \"dev\"."},
        {"the same, quiet", e_.element, e_.versions[1], dev_, 1, 1002, sub_, ""},
        {"no sub-branch of that type on the branch", other_.element, other_.versions[0], dev_, 0, 0, 0, ""},
        {"a free type", e_.element, e_.versions[1], free_, 0, 0, 0, ""},
    };
    for (const Case &c : cases) {
        // Where no branch is in the way, 0 must replace the 99; this includes the lost+found
        // refusal, which has no branch to name.
        tbs_dbid_t existing = 99;
        std::string err = stderr_of([&] {
            EXPECT_EQ(elem_ok_to_create_branch(v_, c.elem, c.version, c.brtype, 0, c.quiet, 0, &existing),
                      c.want) << c.what;
        });
        EXPECT_EQ(existing, c.existing) << c.what;
        if (c.line.empty()) EXPECT_EQ(err, "") << c.what;
        else EXPECT_TRUE(has(err, c.line)) << c.what << "\n" << err;
        EXPECT_EQ(v_->tr_on, 0) << c.what;
        EXPECT_EQ(v_->open_cursors, 0) << c.what;
    }
    // Without an out cell the refusal stands.
    stderr_of([&] { EXPECT_EQ(elem_ok_to_create_branch(v_, e_.element, 0, one_, 0, 0, 0, nullptr), 1001); });
}

// A branch counts as the pending one only if type, oid and sprouting version all agree. A mismatch
// is an ordinary answer, status 0 with pending 0, not an error.
TEST_F(ElemBranches, PendingBranchNeedsItsOidAndItsVersion) {
    tbs_oid_t sub_oid{};
    ASSERT_EQ(map_obj_get_oid(v_, sub_, &sub_oid), 0);
    const tbs_oid_t other = fresh_oid();
    struct Case { const char *what; tbs_dbid_t version; const tbs_oid_t *oid; int want; };
    const Case cases[] = {
        {"its oid and version", e_.versions[1], &sub_oid, 1},
        {"another oid", e_.versions[1], &other, 0},
        {"sprouts from another version", e_.versions[0], &sub_oid, 0},
        {"no sub-branch on the branch", other_.versions[0], &sub_oid, 0},
    };
    for (const Case &c : cases) {
        int pending = 99;
        EXPECT_EQ(elem_chk_pending_branch(v_, 0, c.version, dev_, c.oid, &pending), 0) << c.what;
        EXPECT_EQ(pending, c.want) << c.what;
    }
    int pending = 0;
    // Without a version there is no branch to search, and this is an error, unlike the mismatches
    // above. The log is taken afterwards so that the expected entry does not linger.
    EXPECT_EQ(elem_chk_pending_branch(v_, 0, 0, dev_, &sub_oid, &pending), 1001);
    take_error_log();
}

// Pools, sizes, kinds, events and tasks of single elements.
class ElemFacts : public vob_fixture {
protected:
    // Gives the elements known sizes, one event and one information list. big_ gets its only large
    // version on a sub-branch, while its main branch holds versions of 100 bytes each.
    void SetUp() override {
        open("elemfacts", [&](db_handle_t *h, db_test::vob_builder &b) {
            big_ = b.element(3);
            small_ = b.element(2);
            dir_ = b.directory(1);
            tree_ = b.object(4);
            pool_ = b.object(12, "sdft");
            const tbs_dbid_t dev = b.branch_type("dev");
            const tbs_dbid_t sub = b.sprout(big_.versions[1], dev);
            deep_ = b.append(sub);
            // This loop has to run before the two size calls below it: it sets every main-branch
            // version to 100 and would otherwise overwrite the limit value on small_.versions[1].
            for (const auto *e : {&big_, &small_, &dir_}) {
                b.size(e->element, 10);
                for (tbs_dbid_t v : e->versions) b.size(v, 100);
            }
            // The two sizes are neighbours: 1 << 31 is 2147483648 and 0x7fffffff is 2147483647.
            // The cast comes before the shift because the value does not fit a 32-bit int.
            b.size(deep_, uint64_t(1) << 31);  // on a sub-branch
            b.size(small_.versions[1], 0x7fffffffu);
            ev_ = b.event(small_.element, small_.element, 500, 777);
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            // The pool kind is the index into this list, so kind 1 reads pool_, and kind 3 lies
            // beyond its two words.
            const tbs_dbid_t info[2] = {0, pool_};
            ASSERT_EQ(db_elem_set_info(h, small_.element, info, 2), 0);
        });
        set_feature_level(v_, 7);
    }
    db_test::vob_builder::element_t big_, small_, dir_;
    tbs_dbid_t tree_ = 0, pool_ = 0, deep_ = 0, ev_ = 0;
    test_clock clock_;
    call_hook hook_;
};

// A kind that the list cannot answer gives pool 0 and status 0, so callers see "no pool" and not a
// failure. Only a list whose stored count is impossible is an error.
TEST_F(ElemFacts, PoolsFromTheInformationList) {
    using info_sig = db_status_t(db_handle_t *, tbs_dbid_t, int32_t, tbs_dbid_t *, int32_t *);
    struct Case { const char *what; int kind; tbs_status_t want; tbs_dbid_t pool; };
    const Case cases[] = {
        {"source pool", 1, 0, pool_},
        {"cleartext beyond a 2-word list", 3, 0, 0},
        {"word 0", 0, 0, 0},
        {"negative kind", -1, 0, 0},
    };
    for (const Case &c : cases) {
        tbs_dbid_t pool = 99;
        EXPECT_EQ(elem_get_pool(v_, small_.element, c.kind, &pool), c.want) << c.what;
        EXPECT_EQ(pool, c.pool) << c.what;
    }
    tbs_dbid_t pool = 99;
    EXPECT_EQ(elem_get_pool(v_, big_.element, 1, &pool), 0);  // no list
    EXPECT_EQ(pool, 0u);
    // A stored count of 5 cannot be: an internal error.
    scoped_double<info_sig> five("db_elem_get_info", [](db_handle_t *, tbs_dbid_t, int32_t, tbs_dbid_t *info,
                                                         int32_t *n) {
        // Word 1 gets a non-zero value and the call reports success. A pool of 0 in the end thus
        // shows that the count of 5 was rejected before the word was used.
        info[1] = 0x501;
        *n = 5;
        return db_status_t(0);
    });
    pool = 99;
    stderr_of([&] { EXPECT_EQ(elem_get_pool(v_, small_.element, 1, &pool), 1001); });
    EXPECT_EQ(pool, 0u);
    EXPECT_NE(take_error_log(), "");
    EXPECT_EQ(v_->tr_on, 0);
}

// For big_ the answer can come only from the sub-branch, so the search must go below the main
// branch. Together with small_ it fixes the limit: 2^31 - 1 bytes is not large, 2^31 is.
TEST_F(ElemFacts, LargeVersionsAnywhereBelowTheMainBranch) {
    struct Case { const char *what; tbs_dbid_t elem; int want; };
    const Case cases[] = {
        {"2^31 bytes on a sub-branch", big_.element, 1},
        {"2^31 - 1 bytes", small_.element, 0},
        {"directory without sizes", dir_.element, 0},
    };
    for (const Case &c : cases) {
        int large = 99;
        std::string err = stderr_of([&] { EXPECT_EQ(elem_has_large_versions(v_, c.elem, &large), 0) << c.what; });
        EXPECT_EQ(large, c.want) << c.what;
        EXPECT_EQ(err, "") << c.what;
        EXPECT_EQ(v_->tr_on, 0) << c.what;
        EXPECT_EQ(v_->open_cursors, 0) << c.what;
    }
}

// Both functions check the kind of the object they are given with tracing off, unlike the checks
// in the last test of this fixture. A wrong kind gives 1001 and clears the result to 0.
TEST_F(ElemFacts, VersionKindsAndTheMainBranchCheckTheElementAlways) {
    struct Case { const char *what; tbs_dbid_t elem; tbs_status_t want; vob_mtype_t mtype; std::string line; };
    const Case cases[] = {
        {"file element", small_.element, 0, 8, ""},
        {"directory element", dir_.element, 0, 3, ""},
        {"tree element", tree_, 1001, 0, "Not yet implemented."},
        {"a branch", small_.main, 1001, 0, ""},
    };
    for (const Case &c : cases) {
        vob_mtype_t m = 99;
        std::string err = stderr_of([&] { EXPECT_EQ(elem_get_ver_mtype(v_, c.elem, &m), c.want) << c.what; });
        EXPECT_EQ(m, c.mtype) << c.what;
        // An empty line here means that the text is not checked, not that stderr must be empty:
        // the branch case fails with 1001 and has no line of its own.
        if (!c.line.empty()) EXPECT_TRUE(has(err, c.line)) << c.what << err;
    }
    take_error_log();
    tbs_dbid_t b = 99;
    EXPECT_EQ(elem_get_main_branch(v_, dir_.element, &b), 0);
    EXPECT_EQ(b, dir_.main);
    // b still holds dir_.main from the call before, so the 0 checked next must have been written
    // by the failing call.
    stderr_of([&] { EXPECT_EQ(elem_get_main_branch(v_, small_.main, &b), 1001); });
    EXPECT_EQ(b, 0u);
    EXPECT_NE(take_error_log(), "");
    EXPECT_EQ(v_->tr_on, 0);
}

// Reads the same event at levels 6 and 7, which use different database calls, and then compares
// the two records field by field.
TEST_F(ElemFacts, EventsByFeatureLevelAndTasksFromLevelSeven) {
    struct Case { int level; int32_t usec; const char *call; };
    const Case cases[] = {{6, 0, "db_elem_next_events_legacy"}, {7, 777, "db_elem_next_events"}};
    std::vector<vob_event_long_info_t> mine_by_level;
    for (const Case &c : cases) {
        set_feature_level(v_, c.level);
        hook_.reset();
        ob_cursor_t *cursor = nullptr;
        std::vector<vob_event_long_info_t> all;
        // The first call gets a null cursor and opens it; the cursor becoming null again marks the
        // end. The last batch may still carry events, so it is added before the loop tests the
        // cursor.
        do {
            vob_event_long_info_t batch[4]{};
            int n = 0;
            ASSERT_EQ(elem_next_long_events(v_, small_.element, &cursor, 4, batch, &n), 0) << c.level;
            all.insert(all.end(), batch, batch + n);
        } while (cursor);
        // The number of calls depends on how many events the element has in batches of 4, so only
        // the choice of call is checked, not the exact count.
        EXPECT_GE(hook_.count(c.call), 1) << c.level;
        // The element may have events besides ev_, so the one made in SetUp is picked by its dbid.
        // The pointer is taken once all is complete, because a later insert could move the
        // elements.
        const vob_event_long_info_t *mine = nullptr;
        for (const auto &e : all)
            if (e.dbid == ev_) mine = &e;
        ASSERT_NE(mine, nullptr) << c.level;
        EXPECT_EQ(mine->time.tv_sec, 500) << c.level;
        EXPECT_EQ(mine->time.tv_usec, c.usec) << c.level;
        EXPECT_EQ(mine->kind, 1) << c.level;
        EXPECT_EQ(v_->open_cursors, 0);
        // Stored as a copy, since mine points into all, which ends with this round of the loop.
        mine_by_level.push_back(*mine);
    }
    // The legacy record converts field by field: all but the microseconds agree.
    ASSERT_EQ(mine_by_level.size(), 2u);
    const vob_event_long_info_t &l = mine_by_level[0], &n7 = mine_by_level[1];
    EXPECT_EQ(l.word, n7.word);
    EXPECT_EQ(l.dbid2, n7.dbid2);
    EXPECT_EQ(l.dbid2, small_.element);
    EXPECT_TRUE(tbs_oid_eq(&l.oid, &n7.oid));
    EXPECT_EQ(l.mtype, n7.mtype);
    EXPECT_EQ(l.dbid3, n7.dbid3);
    EXPECT_TRUE(tbs_oid_eq(&l.oid2, &n7.oid2));
    EXPECT_EQ(l.dbid4, n7.dbid4);
    EXPECT_EQ(l.order, n7.order);
    // Below level 7 the task versions are an empty batch without a call.
    set_feature_level(v_, 6);
    hook_.reset();
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t vers[4];
    int n = 99;
    EXPECT_EQ(elem_get_vers_with_tasks(v_, small_.element, &cursor, 4, vers, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(hook_.count("db_task_find_vers_by_elem"), 0);
    EXPECT_EQ(v_->open_cursors, 0);
    // The missing array is reported with 1072 even at level 6, so the arguments are checked before
    // the level cuts the call short.
    stderr_of([&] { EXPECT_EQ(elem_get_vers_with_tasks(v_, small_.element, &cursor, 4, nullptr, &n), 1072); });
    take_error_log();
}

// Tracing of "vob/elem" at a level for a scope.
struct elem_traced {
    // The trace settings are not tied to a handle, so they must be switched off again for the code
    // that follows. The destructor does this even when a failed ASSERT leaves the test early. It
    // turns tracing off and does not restore earlier settings, so nested use would end the outer
    // tracing.
    explicit elem_traced(int level) {
        imsg_set_trace_subsys("vob/elem");
        imsg_set_trace_verbosity(level);
    }
    ~elem_traced() {
        imsg_set_trace_verbosity(0);
        imsg_set_trace_subsys("");
    }
};

// The same wrong object is passed twice. Untraced it goes straight to the database; traced it is
// stopped with 1001 before any lookup.
TEST_F(ElemFacts, KindChecksRunOnlyWhileTheModuleIsTraced) {
    const tbs_dbid_t lbtype = small_.main;  // a branch where a label type belongs
    tbs_dbid_t v = 99;
    hook_.reset();
    // The status is ignored on purpose: what matters here is that the database was asked once, not
    // what it answers for a branch.
    stderr_of([&] { elem_get_label_ver(v_, small_.main, lbtype, &v); });
    EXPECT_EQ(hook_.count("db_label_lookup"), 1) << "untraced: the database is asked";
    take_error_log();
    // Lives until the end of the test, so the elem_next_ckouts call below runs traced as well.
    elem_traced t(1);
    hook_.reset();
    std::string err = stderr_of([&] { EXPECT_EQ(elem_get_label_ver(v_, small_.main, lbtype, &v), 1001); });
    EXPECT_EQ(hook_.count("db_label_lookup"), 0);
    EXPECT_NE(err.find("Failure in libvob/elem_get_label_ver"), std::string::npos) << err;
    EXPECT_NE(take_error_log().find("not supported for object of type"), std::string::npos);
    ob_cursor_t *cursor = nullptr;
    vob_ckout_info_t ck[2];
    int n = 99;
    // A refused first call must leave n at 0 and the cursor null, so that a loop over the cursor
    // ends and has nothing to close.
    stderr_of([&] { EXPECT_EQ(elem_next_ckouts(v_, small_.main, &cursor, 2, ck, &n), 1001); });
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(v_->open_cursors, 0);
    EXPECT_EQ(v_->tr_on, 0);
    take_error_log();
}

// Element types, creation details and modify-by-master labels.
class ElemTypes : public vob_fixture {
protected:
    // Prepares element types, creation references and labels in one database. The replication and
    // mastership settings matter only to the label test, the well-known slots 2 and 66 only to the
    // creation details.
    void SetUp() override {
        open("elemtypes", [&](db_handle_t *h, db_test::vob_builder &b) {
            const tbs_dbid_t text = b.object(13, "text_file"), source = b.object(13, "source"),
                             binary = b.object(13, "binary");
            b.supertypes(source, {text});
            text_ = b.object(5, "t", text);
            source_ = b.object(5, "s", source);
            binary_ = b.object(5, "b", binary);
            here_ = b.replica("here", true);
            there_ = b.replica("there");
            rel_ = b.label_type("REL");
            mm_ = b.label_type("MM");
            b.flags(mm_, 0x2000000);
            b.master(mm_, there_);
            plain_ = b.element(2);
            mm_elem_ = b.element(3);
            // mm_elem_ carries both label types, on versions 0 and 2, with version 1 unlabelled;
            // plain_ carries only REL. The MM label is thus the one difference that can make the
            // check forbid a change.
            b.label(rel_, {plain_.versions[1], mm_elem_.versions[0]});
            b.label(mm_, {mm_elem_.versions[2]});
            self_ = b.element(1).element;
            other_ = b.element(1).element;
            mid_ = b.element(1).element;
            bare_ = b.element(1).element;
            wk66_ = b.object(16, "crde link");
            const tbs_dbid_t from = b.object(20, "from");
            wk2_ = b.object(20, "wk2");
            b.hyperlink(wk66_, from, wk2_, s_.vob_oid);
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_set_wk_obj(h, 2, wk2_), 0);
            // Slot 8 names the text type. source has it as a supertype and binary has no link to
            // it, which gives the three cases of the text test.
            ASSERT_EQ(db_set_wk_obj(h, 8, text), 0);
            ASSERT_EQ(db_elem_set_crde(h, self_, self_), 0);  // the referenced one agrees
            // The chain is other_ to mid_ to self_. A reference counts only if the object it names
            // refers to itself: self_ does, so its answer is self_; mid_ refers to self_, so the
            // answer for other_ is 0.
            ASSERT_EQ(db_elem_set_crde(h, mid_, self_), 0);
            ASSERT_EQ(db_elem_set_crde(h, other_, mid_), 0);  // the referenced one names another
            tbs_dbid_t vob = 0;
            ASSERT_EQ(db_get_wk_obj(h, 1, &vob), 0);
            b.flags(vob, 0x40);  // replicated
            b.flags(here_, 0x100);    // a replica that may set it
            b.flags(vob, 0x2000000);  // modification by master
        });
        set_feature_level(v_, 7);
    }
    // Well-known object 66 is the hyperlink type (a slot is set once).
    void crde_hlink_wk() {
        db_handle_t *h = nullptr;
        ASSERT_EQ(map_db_start_trans(v_, 1, 2, &h), 0);
        ASSERT_EQ(db_set_wk_obj(h, 66, wk66_), 0);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    }
    tbs_dbid_t text_ = 0, source_ = 0, binary_ = 0, here_ = 0, there_ = 0, rel_ = 0, mm_ = 0,
               self_ = 0, other_ = 0, mid_ = 0, bare_ = 0, wk2_ = 0, wk66_ = 0;
    db_test::vob_builder::element_t plain_, mm_elem_;
    test_clock clock_;
};

TEST_F(ElemTypes, TextFilesByTypeOrSupertype) {
    struct Case { const char *what; tbs_dbid_t elem; int want; };
    const Case cases[] = {{"the text type", text_, 1}, {"a subtype", source_, 1}, {"another type", binary_, 0}};
    for (const Case &c : cases) {
        int is_text = 99;
        EXPECT_EQ(elem_is_text_file(v_, c.elem, &is_text), 0) << c.what;
        EXPECT_EQ(is_text, c.want) << c.what;
    }
}

TEST_F(ElemTypes, CreationDetailsAndTheWellKnownFallback) {
    struct Case { const char *what; tbs_dbid_t elem; bool link; tbs_dbid_t *want; };
    tbs_dbid_t none = 0;
    // The order matters: the last case fills slot 66 and it cannot be emptied again, so bare_ has
    // to be asked without the hyperlink type first.
    const Case cases[] = {
        {"reference and its own agree", self_, false, &self_},
        {"they differ", other_, false, &none},
        {"none, no hyperlink type 66", bare_, false, &none},
        {"none, object 2 at the end of a type-66 hyperlink", bare_, true, &wk2_},
    };
    for (const Case &c : cases) {
        if (c.link) crde_hlink_wk();
        tbs_dbid_t crde = 99;
        EXPECT_EQ(elem_get_crde(v_, c.elem, &crde), 0) << c.what;
        EXPECT_EQ(crde, *c.want) << c.what;
    }
}

// The verdict is in forbidden, while the status stays 0 even when a label blocks the change. The
// warning naming the label type must appear in exactly that case.
TEST_F(ElemTypes, ModifyByMasterLabelsOnTheElement) {
    struct Case { const char *what; tbs_dbid_t elem; int replicated, want; bool warned; };
    const Case cases[] = {
        {"a label of a type mastered elsewhere", mm_elem_.element, 1, 1, true},
        {"ordinary labels", plain_.element, 1, 0, false},
        {"unreplicated", mm_elem_.element, 0, 0, false},
    };
    for (const Case &c : cases) {
        // The first and third case use the same element, so the handle's replication setting alone
        // turns 1 into 0 and silences the warning.
        ASSERT_EQ(map_set_replication(v_, c.replicated), 0);
        int forbidden = 99;
        std::string err = stderr_of([&] { EXPECT_EQ(elem_check_modmaster(v_, c.elem, &forbidden), 0) << c.what; });
        EXPECT_EQ(forbidden, c.want) << c.what;
        EXPECT_EQ(has(err, "Label type \"MM\" is of type modmaster"), c.warned) << c.what << err;
        EXPECT_EQ(v_->open_cursors, 0) << c.what;
    }
    // The labelled versions and their types in parallel.
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t vers[4], types[4];
    std::vector<std::pair<tbs_dbid_t, tbs_dbid_t>> got;
    do {
        int n = 0;  // the call that ends the cursor leaves it
        ASSERT_EQ(elem_next_label_vers(v_, mm_elem_.element, &cursor, 4, vers, types, &n), 0);
        for (int i = 0; i < n; ++i) got.push_back({vers[i], types[i]});
    } while (cursor);
    // Sorting makes the comparison independent of the order the cursor delivers. The expected list
    // must then be ascending too, which relies on version 0 having a smaller dbid than version 2.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<tbs_dbid_t, tbs_dbid_t>>{{mm_elem_.versions[0], rel_},
                                                                   {mm_elem_.versions[2], mm_}}));
}

}  // namespace
