// Queries evaluated on one element of a real database (branches main,
// main/dev, main/dev/fix and main/a/b/fix; REL on main/2 and dev/1; A = 5
// on main/3 and 2 on dev/2; dev made by bob; a Merge from fix/1 to main/3;
// a checkout on dev): the objects selected per query kind in order, or the
// status and messages; branch pathnames and version ids of the element.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/date.h"
#include "lib/ks/imsg.h"
#include "lib/vob/query/brpath.h"
#include "lib/vob/query/query_eval.h"
#include "lib/vob/tests/support/query_text.h"
#include "lib/vob/tests/support/vob_doubles.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/api/vob_calls.h"

using namespace vob_test;

namespace {

using printed = printed_messages;

// The element that every test queries, with maps both ways between ids and short names: "dev/1" is
// version 1 on branch main/dev, and "co" is the checkout. Results are compared as names because
// the ids depend on the database.
class QueryEval : public vob_fixture {
protected:
    void SetUp() override {
        open("queryeval", [&](db_handle_t *h, db_test::vob_builder &b) {
            // An ASSERT_ that fails in here returns from this lambda, not from SetUp, so the rest
            // of the building is skipped but SetUp goes on.
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            auto e = b.element(4);
            elem_ = e.element;
            o_["main"] = e.main;
            for (int i = 0; i < 4; ++i) o_["main/" + std::to_string(i)] = e.versions[i];
            tbs_dbid_t dev_t = b.branch_type("dev"), fix_t = b.branch_type("fix");
            tbs_dbid_t a_t = b.branch_type("a"), b_t = b.branch_type("b");
            // Parents come before children: o_[...] on a name not stored yet would quietly add it
            // with id 0 and sprout the branch from nothing.
            add_branch(b, "dev", o_["main/1"], dev_t, 3);
            add_branch(b, "dev/fix", o_["dev/1"], fix_t, 2);
            add_branch(b, "a", o_["main/0"], a_t, 1);
            add_branch(b, "a/b", o_["a/0"], b_t, 1);
            // A second branch of type fix, beside main/dev/fix. It makes \main\...\fix ambiguous
            // and lets brtype(fix) select two branches.
            add_branch(b, "a/b/fix", o_["a/b/0"], fix_t, 1);
            tbs_dbid_t rel = b.label_type("REL"), one = b.label_type("ONE");
            // REL sits on two versions of different branches, so it is ambiguous for the element
            // but not within main or dev. ONE sits on a single version and can name it alone.
            b.label(rel, {o_["main/2"], o_["dev/1"]});
            b.label(one, {o_["dev/2"]});
            tbs_dbid_t attr = b.object(15, "A");
            ASSERT_EQ(db_attr_type_set_info(h, attr, VOB_VTYPE_INTEGER, 0), 0);
            // With 5 and 2 as values, A > 3 keeps main/3 alone while A <= 5 takes both.
            db_attr_value_t five = int_rec(5), two = int_rec(2);
            ASSERT_EQ(db_obj_set_attr(h, o_["main/3"], attr, &five), 0);
            ASSERT_EQ(db_obj_set_attr(h, o_["dev/2"], attr, &two), 0);
            // The times 1000 and 900 lie on either side of the table's created_since date:
            // 00:16:00 on 1-Jan-1970 is 960 seconds, so dev passes and main does not.
            b.event(o_["dev"], elem_, 1000, 0, "bob");
            b.event(o_["main"], elem_, 900, 0, "ann");
            tbs_dbid_t merge = b.hlink_type("Merge", "", 0, "", 0);
            ASSERT_EQ(db_set_wk_obj(h, 13, merge), 0);
            // The link runs from dev/fix/1 to main/3. The merge and needs_merge rows depend on
            // this direction, and on there being no link from fix to dev.
            b.hyperlink(merge, o_["dev/fix/1"], o_["main/3"], s_.vob_oid);
            o_["co"] = b.checkout(o_["dev"]);
            // The reverse map is filled last, when o_ is complete; an object added later would
            // show up as "?" in eval.
            for (auto &[name, id] : o_) name_[id] = name;
            // The element is kept out of o_, so it can be a result but not the obj of an eval
            // call.
            name_[elem_] = "elem";
        });
    }
    void add_branch(db_test::vob_builder &b, const std::string &path, tbs_dbid_t at, tbs_dbid_t type,
                    int versions) {
        // The new branch is stored under its path and its versions under path/0, path/1 and so on:
        // "dev" with 3 versions gives dev/0 to dev/2.
        tbs_dbid_t br = b.sprout(at, type);
        o_[path] = br;
        for (int i = 0; i < versions; ++i) o_[path + "/" + std::to_string(i)] = b.append(br);
    }
    // The names of the selected objects, blank-separated, or "status N".
    std::string eval(const char *text, int kind, const char *obj = nullptr, int max = -1) {
        tbs_dbid_t *objs = nullptr;
        int n = 0;
        // Without a name the object is 0, which leaves the whole element open to the query. A
        // misspelt name throws in at() instead of turning into 0.
        tbs_status_t st = elem_eval_query(v_, elem_, obj ? o_.at(obj) : 0, text, kind, max,
                                          STG_AREA_HEAP, &objs, &n);
        if (st) {
            // A failed call must hand back no array, so there is nothing to free on this path.
            EXPECT_EQ(objs, nullptr);
            return "status " + std::to_string(st);
        }
        std::string r;
        for (int i = 0; i < n; ++i) r += (i ? " " : "") + (name_.count(objs[i]) ? name_[objs[i]] : "?");
        // The array comes from the heap area and belongs to the caller. It may be null when
        // nothing was selected.
        if (objs) stg_free(objs);
        return r;
    }
    std::string branch(const char *pname) {
        tbs_dbid_t b = 0;
        tbs_status_t st = elem_get_branch(v_, elem_, pname, &b);
        if (st) return "status " + std::to_string(st);
        // An id of 0 with status 0 is a valid answer: the pathname "\" names no branch.
        return b ? name_[b] : "null";
    }
    std::string version(const char *idstr) {
        tbs_dbid_t v = 0;
        tbs_status_t st = elem_idstr_to_version(v_, elem_, idstr, &v);
        if (st) return "status " + std::to_string(st);
        return name_[v];
    }
    tbs_dbid_t elem_ = 0;
    std::map<std::string, tbs_dbid_t> o_;
    std::map<tbs_dbid_t, std::string> name_;
};

// A branch is followed by its own sub-branches before the next one, so dev/fix stands before a.
constexpr const char kAllBranches[] = "main dev dev/fix a a/b a/b/fix";
// Versions of a branch come right after the version it sprouts from: main/0 is followed by a/0,
// a/b/0 and a/b/fix/0, and only then comes main/1. The checkout comes last although it is on dev.
constexpr const char kAllVersions[] =
    "main/0 a/0 a/b/0 a/b/fix/0 main/1 dev/0 dev/1 dev/fix/0 dev/fix/1 dev/2 main/2 main/3 co";

// For example, in brtype(main) && (lbtype(REL) || A > 3) the right side gives main/2, dev/1 and
// main/3, and the left side drops dev/1. An unknown type selects nothing and is no error, so
// !brtype(nosuch) selects every version.
TEST_F(QueryEval, EvaluationTable) {
    struct row {
        // The plain operators ask about the object itself, the _sub forms about what lies below
        // it. At kind 2 lbtype(REL) is empty because no branch is labelled, while lbtype_sub(REL)
        // gives main and dev for main/2 and dev/1.
        const char *query;
        // Kind 1 selects the element, 2 branches, 3 versions and 4 a single version. A fact about
        // the whole element, such as a merge between two places, holds for all its branches at
        // kind 2.
        int kind;
        // A branch here limits the result to that branch. With kind 4 it also settles which
        // version is meant: brtype(dev) on dev gives dev/2, the last one checked in, and not the
        // checkout.
        const char *obj;
        // The limit keeps the first objects in order, so 1 gives main/0. A limit of 0 succeeds
        // with an empty result, and -1 sets no limit.
        int max;
        // An empty string means success with nothing selected, which is different from a "status
        // N" row.
        const char *want;
        const char *message;  // printed, or null for none
    } rows[] = {
        {"brtype(main) || !brtype(main)", 2, nullptr, -1, kAllBranches, nullptr},
        {"!brtype(nosuch)", 3, nullptr, -1, kAllVersions, nullptr},
        {"!brtype(main)", 2, nullptr, -1, "dev dev/fix a a/b a/b/fix", nullptr},
        {"brtype(main)", 1, nullptr, -1, "elem", nullptr},
        {"brtype(main)", 2, nullptr, -1, "main", nullptr},
        {"brtype(main)", 3, nullptr, -1, "main/0 main/1 main/2 main/3", nullptr},
        {"brtype(dev)", 3, nullptr, -1, "dev/0 dev/1 dev/2 co", nullptr},
        {"brtype(fix)", 2, nullptr, -1, "dev/fix a/b/fix", nullptr},
        {"brtype(fix)", 2, "dev/fix", -1, "dev/fix", nullptr},
        {"lbtype(REL)", 1, nullptr, -1, "", nullptr},
        {"lbtype(REL)", 2, nullptr, -1, "", nullptr},
        {"lbtype_sub(REL)", 1, nullptr, -1, "elem", nullptr},
        {"lbtype_sub(REL)", 2, nullptr, -1, "main dev", nullptr},
        {"lbtype_sub(REL)", 3, nullptr, -1, "main/2 dev/1", nullptr},
        {"lbtype(REL)", 3, nullptr, -1, "main/2 dev/1", nullptr},
        {"lbtype(REL)", 3, "dev", -1, "dev/1", nullptr},
        {"A > 3", 3, nullptr, -1, "main/3", nullptr},
        {"A <= 5", 3, nullptr, -1, "main/3 dev/2", nullptr},
        {"A == 2", 3, nullptr, -1, "dev/2", nullptr},
        {"A == 5", 1, nullptr, -1, "", nullptr},
        {"attype_sub(A)", 1, nullptr, -1, "elem", nullptr},
        {"attr_sub(A, >=, 3)", 2, nullptr, -1, "main", nullptr},
        {"attr_sub(A, eq, 3)", 3, nullptr, -1, "status 1001", "Unrecognized operator: \"eq\""},
        {"brtype(dev) && lbtype(REL)", 3, nullptr, -1, "dev/1", nullptr},
        {"lbtype(REL) && !brtype(main)", 3, nullptr, -1, "dev/1", nullptr},
        {"lbtype(REL) || A == 2", 3, nullptr, -1, "main/2 dev/1 dev/2", nullptr},
        {"brtype(main) && (lbtype(REL) || A > 3)", 3, nullptr, -1, "main/2 main/3", nullptr},
        {"created_by(bob)", 2, nullptr, -1, "dev", nullptr},
        {"created_by(bob)", 1, nullptr, -1, "", nullptr},
        {"created_since(1-Jan-1970.00:16:00)", 2, nullptr, -1, "dev", nullptr},
        {"created_since(garbage)", 2, nullptr, -1, "status 1001", "Invalid query: \"garbage\""},
        {"merge(\\main\\dev\\fix, \\main)", 1, nullptr, -1, "elem", nullptr},
        {"merge(\\main\\dev\\fix, \\main\\dev)", 1, nullptr, -1, "", nullptr},
        {"merge(\\main\\dev\\fix\\1, \\main\\3)", 2, nullptr, -1, kAllBranches, nullptr},
        {"merge(\\main\\nosuch, \\main)", 1, nullptr, -1, "", nullptr},
        {"hltype(Merge, ->)", 3, nullptr, -1, "dev/fix/1", nullptr},
        {"hltype(Merge, <-)", 3, nullptr, -1, "main/3", nullptr},
        {"hltype(Merge)", 3, nullptr, -1, "dev/fix/1 main/3", nullptr},
        {"hltype(Merge, x)", 3, nullptr, -1, "status 1001", "Unrecognized operator: \"x\""},
        {"brtype(nosuch)", 3, nullptr, -1, "", nullptr},
        {"brtype(main) && brtype(nosuch)", 3, nullptr, -1, "", nullptr},
        {"version(\\main\\2)", 3, nullptr, -1, "main/2", nullptr},
        {"version(\\main\\2)", 2, nullptr, -1, "main", nullptr},
        {"version(\\main\\2)", 3, "dev", -1, "", nullptr},
        {"brtype(main)", 4, nullptr, -1, "status 1001", "Query selects more than one version"},
        {"brtype(main)", 4, "main", -1, "main/3", nullptr},
        {"brtype(dev)", 4, "dev", -1, "dev/2", nullptr},
        {"brtype(main)", 3, nullptr, 1, "main/0", nullptr},
        {"brtype(main)", 3, nullptr, 0, "", nullptr},
        {"brtype(main)", 2, "main/1", -1, "status 1001", nullptr},
        {"brtype(main)", 1, "main", -1, "status 1001", nullptr},
        {"brtype(", 1, nullptr, -1, "status 1001", "Syntax error"},
    };
    for (const row &r : rows) {
        // Created anew for each row, so its counts cover that row's evaluation alone.
        printed p;
        EXPECT_EQ(eval(r.query, r.kind, r.obj, r.max), r.want) << r.query << " kind " << r.kind;
        // The message must be printed exactly once. A row that succeeds must print nothing, and a
        // status row with a null message has its text left unchecked. The else belongs to the
        // outer if because the gtest macros are written to guard against a dangling else.
        if (r.message) EXPECT_EQ(p.count(r.message), 1) << r.query << ": " << p.text;
        else if (std::string(r.want).rfind("status", 0) != 0) EXPECT_EQ(p.text, "") << r.query;
    }
}

// An object of a kind the query's kind does not take: the internal error
// naming the evaluator, 1001, and no result.
TEST_F(QueryEval, AnObjectOfTheWrongKindIsRefusedWithItsMessage) {
    // Kind 2 takes a branch, so a version is refused; kind 1 refuses both a branch and a version.
    struct row {
        int kind;
        const char *obj;
    } rows[] = {{2, "main/1"}, {1, "main"}, {1, "main/1"}};
    for (const row &r : rows) {
        // Empties the log first, so the message found below must come from this row.
        take_error_log();
        printed p;
        EXPECT_EQ(eval("brtype(main)", r.kind, r.obj), "status 1001") << r.obj;
        EXPECT_NE(take_error_log().find("Invalid input arguments to \"query_eval\""), std::string::npos)
            << r.kind << " " << r.obj;
        // The refusal must not leave a transaction open on the handle, since the next row uses the
        // same one.
        EXPECT_EQ(v_->tr_on, 0);
    }
}

// A maximum below -1 is no count: the internal error naming the evaluator,
// 1001, no array and a count of 0, through either call.
TEST_F(QueryEval, AMaximumBelowMinusOneIsRefused) {
    // The first value past the permitted -1, and the lowest an int can hold.
    for (int max : {-2, INT_MIN}) {
        for (bool exported : {false, true}) {
            SCOPED_TRACE(std::to_string(max) + (exported ? " exported" : ""));
            take_error_log();
            printed p;
            // Neither start value is a valid outcome, so null and 0 below show that the refused
            // call set both results itself.
            tbs_dbid_t *objs = reinterpret_cast<tbs_dbid_t *>(1);
            int n = 9;
            // The exported call takes the heap as the plain number 1 where the internal one takes
            // STG_AREA_HEAP.
            const tbs_status_t st =
                exported ? vob_elem_eval_query(v_, elem_, 0, "brtype(main)", 3, max, 1, &objs, &n)
                         : elem_eval_query(v_, elem_, 0, "brtype(main)", 3, max, STG_AREA_HEAP, &objs, &n);
            EXPECT_EQ(st, 1001);
            EXPECT_EQ(objs, nullptr);
            EXPECT_EQ(n, 0);
            EXPECT_NE(take_error_log().find("Invalid input arguments to \"query_eval\""), std::string::npos);
            EXPECT_EQ(v_->tr_on, 0);
        }
    }
}

// The exported call: the same objects as the evaluator in the same order,
// its trace, and an int that names no area but the heap refused.
TEST_F(QueryEval, ExportedCallGivesTheEvaluatorsObjects) {
    // Four rows that succeed, one of them cut off by a limit of 2, then an ambiguous kind 4 and a
    // syntax error, to show that failures agree as well.
    struct row {
        const char *query;
        int kind;
        const char *obj;
        int max;
    } rows[] = {{"brtype(main)", 3, nullptr, -1}, {"lbtype_sub(REL)", 2, nullptr, -1},
                {"brtype(dev)", 4, "dev", -1},    {"!brtype(main)", 2, nullptr, 2},
                {"brtype(main)", 4, nullptr, -1}, {"brtype(", 1, nullptr, -1}};
    for (const row &r : rows) {
        printed p;
        tbs_dbid_t *a = nullptr, *b = nullptr;
        int na = -1, nb = -1;
        const tbs_dbid_t obj = r.obj ? o_.at(r.obj) : 0;
        tbs_status_t sa = elem_eval_query(v_, elem_, obj, r.query, r.kind, r.max, STG_AREA_HEAP, &a, &na);
        tbs_status_t sb = vob_elem_eval_query(v_, elem_, obj, r.query, r.kind, r.max, 1, &b, &nb);
        EXPECT_EQ(sa, sb) << r.query;
        // This has to stop the test: the next line uses the counts as the ends of two ranges, and
        // a wrong count would read past an array.
        ASSERT_EQ(na, nb) << r.query;
        // After a failure both arrays are null with a count of 0, which makes two empty vectors
        // that compare equal.
        EXPECT_EQ(std::vector<tbs_dbid_t>(a, a + na), std::vector<tbs_dbid_t>(b, b + nb)) << r.query;
        if (a) stg_free(a);
        if (b) stg_free(b);
        EXPECT_EQ(v_->tr_on, 0) << r.query;
    }
    // Trace settings are shared by all code that prints traces, so they are put back before the
    // checks and do not reach later tests.
    imsg_set_trace_subsys("vob:vob/elem");
    imsg_set_trace_verbosity(3);
    printed p;
    tbs_dbid_t *objs = reinterpret_cast<tbs_dbid_t *>(1);
    int n = 9;
    // Area 2 gives 1072, a different status from the 1001 of bad query arguments, and the results
    // are still reset from 1 and 9 to null and 0.
    EXPECT_EQ(vob_elem_eval_query(v_, elem_, 0, "brtype(main)", 3, -1, 2, &objs, &n), 1072);
    imsg_set_trace_verbosity(0);
    imsg_set_trace_subsys("");
    EXPECT_EQ(p.count("vob_elem_eval_query called"), 1) << p.text;
    // The wrapper's own line, "vob_elem_eval_query called", contains this shorter text. One hit is
    // therefore the wrapper alone; a second would mean that the evaluator had run.
    EXPECT_EQ(p.count("elem_eval_query called"), 1) << "the evaluator is not called: " << p.text;
    EXPECT_EQ(objs, nullptr);
    EXPECT_EQ(n, 0);
}

TEST_F(QueryEval, DateUsageAndNeedsMergeWarningOnce) {
    printed p;
    EXPECT_EQ(eval("created_since(garbage)", 3), "status 1001");
    // A bad date prints the date formats as well as the invalid query message that the table
    // checks.
    EXPECT_NE(p.text.find(date_usage_date_time()), std::string::npos) << p.text;
    // No Merge link leaves dev itself, so it still needs merging to main. This first use brings
    // the warning.
    EXPECT_EQ(eval("needs_merge(\\main\\dev, \\main)", 1), "elem");
    EXPECT_EQ(p.count("'needs_merge' predicate is obsolete"), 1) << p.text;
    // A new capture that sees just the calls after the warning, so its count of 0 shows that the
    // warning is not repeated.
    printed later;
    // The link from dev/fix/1 goes to main/3 and not to dev, so against dev the merge is still
    // due.
    EXPECT_EQ(eval("needs_merge(\\main\\dev\\fix, \\main\\dev)", 1), "elem");
    EXPECT_EQ(eval("needs_merge(\\main\\dev\\fix, \\main)", 1), "");  // merged
    // A branch never needs merging into itself, and an unknown branch selects nothing without
    // failing.
    EXPECT_EQ(eval("needs_merge(\\main, \\main)", 1), "");
    EXPECT_EQ(eval("needs_merge(\\nosuch, \\main)", 1), "");
    EXPECT_EQ(later.count("'needs_merge' predicate is obsolete"), 0);
}

TEST_F(QueryEval, TraceDumpAtLevelTwo) {
    imsg_set_trace_subsys("vob/query");
    imsg_set_trace_verbosity(2);
    printed p;
    std::string got = eval("brtype(main) && !lbtype(REL)", 3);
    imsg_set_trace_verbosity(0);
    imsg_set_trace_subsys("");
    // REL removes main/2 from the four versions of main, which leaves the three that num_objs=3
    // reports. Tracing must not change the result.
    EXPECT_EQ(got, "main/0 main/1 main/3");
    // In the dump each level of the tree is indented by one more blank, so lbtype stands below the
    // "!" that negates it.
    for (const char *part : {"parse/query info:", "expr=\"brtype(main) && !lbtype(REL)\"", "error=0",
                             " &&\n  brtype (main)\n  !\n   lbtype (REL)\n", "qkind=3",
                             "num_objs=3"})
        EXPECT_NE(p.text.find(part), std::string::npos) << part << "\n" << p.text;
}

// Traced at level 1, each object added is checked against the query's kind:
// objects of the kind log nothing; the check sees each new object once.
TEST_F(QueryEval, TracedKindCheckSeesEachNewObjectOnce) {
    // Anything logged earlier would spoil the check for an empty log below.
    take_error_log();
    imsg_set_trace_subsys("vob/query");
    imsg_set_trace_verbosity(1);
    // One query per kind, so the check meets an element, branches and versions.
    const std::string got1 = eval("brtype(main)", 1), got2 = eval("!brtype(main)", 2),
                      got3 = eval("lbtype_sub(REL)", 3), got4 = eval("brtype(main)", 4, "main");
    imsg_set_trace_verbosity(0);
    imsg_set_trace_subsys("");
    EXPECT_EQ(got1, "elem");
    EXPECT_EQ(got2, "dev dev/fix a a/b a/b/fix");
    EXPECT_EQ(got3, "main/2 dev/1");
    EXPECT_EQ(got4, "main/3");
    EXPECT_EQ(take_error_log(), "");

    query_set_t set;
    std::vector<tbs_dbid_t> seen;
    set.on_add = [&](tbs_dbid_t obj) { seen.push_back(obj); };
    // The second 7 and the second 9 are already in the set and cause no call, so the callback has
    // seen 7, 9 and 3 at this point.
    for (tbs_dbid_t obj : {7u, 9u, 7u, 3u, 9u}) set.add(obj);
    set.remove(9);
    // Once removed, 9 counts as new again and is reported a second time.
    set.add(9);
    EXPECT_EQ(seen, (std::vector<tbs_dbid_t>{7, 9, 3, 9}));
    // Yet 9 returns to its old place between 7 and 3, not to the end: the order is that of the
    // first add. Query results rely on a stable order like this.
    EXPECT_EQ(set.objects(), (std::vector<tbs_dbid_t>{7, 9, 3}));
}

TEST_F(QueryEval, BranchPathnames) {
    struct row {
        // Either slash separates and the leading one is optional. "..." stands for any number of
        // levels, none included, so \main\...\dev finds dev directly below main. It must fill a
        // whole component and may not follow another "...".
        const char *pname, *want, *message;
    } rows[] = {
        {"main\\dev", "dev", nullptr},
        {"\\main\\dev", "dev", nullptr},
        {"/main/dev/fix", "dev/fix", nullptr},
        {"\\main/a\\b", "a/b", nullptr},
        {"\\", "null", nullptr},
        {"\\dev", "status 1002", nullptr},
        {"\\main\\fix", "status 1002", nullptr},
        {"\\main\\nosuch", "status 1002", nullptr},
        {"\\main\\...\\fix", "status 1001", "Ambiguous branch pathname: \"\\main\\...\\fix\""},
        {"\\main\\dev\\...\\fix", "dev/fix", nullptr},
        {"\\main\\...\\b\\fix", "a/b/fix", nullptr},
        {"\\...\\dev", "dev", nullptr},
        {"\\main\\...\\dev", "dev", nullptr},
        {"\\main\\...\\a\\b", "a/b", nullptr},
        {"\\main\\...\\main", "status 1002", nullptr},
        {"\\main\\...x", "status 1001", "Malformed branch pathname: \"\\main\\...x\""},
        {"\\main\\...\\...\\fix", "status 1001", "Malformed branch pathname"},
        {"\\main\\x...\\fix", "status 1001", "Malformed branch pathname"},
    };
    for (const row &r : rows) {
        printed p;
        EXPECT_EQ(branch(r.pname), r.want) << r.pname;
        // A pathname that names no branch gives 1002 without a message in its row, and what it
        // prints is left unchecked.
        if (r.message) EXPECT_EQ(p.count(r.message), 1) << r.pname << ": " << p.text;
    }
}

TEST_F(QueryEval, VersionIds) {
    struct row {
        // The last component picks a version on the branch before it by number, label or query in
        // braces. A number needs a branch, so "3" is ambiguous. The query brtype(dev) gives the
        // latest version when asked on dev, fails as ambiguous on the whole element, and finds
        // nothing on main.
        const char *idstr, *want, *message;
    } rows[] = {
        {"\\main\\3", "main/3", nullptr},
        {"main/dev/1", "dev/1", nullptr},
        {"\\main\\dev\\fix\\1", "dev/fix/1", nullptr},
        {"\\main\\9", "status 1002", nullptr},
        {"\\dev\\1", "status 1002", nullptr},
        {"3", "status 1001", "Ambiguous version id: \"3\""},
        {"\\main\\", "status 1001", "Invalid version id: \"\\main\\\""},
        {"ONE", "dev/2", nullptr},
        {"REL", "status 1001", "More than one version with label of type \"REL\""},
        {"\\main\\REL", "main/2", nullptr},
        {"\\main\\dev\\REL", "dev/1", nullptr},
        {"\\main\\{lbtype(REL)}", "main/2", nullptr},
        {"\\main\\dev\\{brtype(dev)}", "dev/2", nullptr},
        {"\\main\\{brtype(dev)}", "status 1002", nullptr},
        {"{lbtype(ONE)}", "dev/2", nullptr},
        {"{brtype(dev)}", "status 1001", "Query selects more than one version"},
    };
    for (const row &r : rows) {
        printed p;
        EXPECT_EQ(version(r.idstr), r.want) << r.idstr;
        if (r.message) EXPECT_EQ(p.count(r.message), 1) << r.idstr << ": " << p.text;
    }
}

TEST_F(QueryEval, BareLabelAsksTheVersionMapFirst) {
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, tbs_dbid_t, tbs_dbid_t *);
    int asked = 0;
    {
        // The map names main/0 for REL, which labels two versions.
        scoped_double<sig> map("vermap_lookup_ver", [&](vobinfo_t *, tbs_dbid_t, tbs_dbid_t, tbs_dbid_t *v) {
            // The answer main/0 does not carry REL, so getting it back proves that it came from
            // the map and not from a search for the label.
            ++asked;
            *v = o_.at("main/0");
            return tbs_status_t(0);
        });
        EXPECT_EQ(version("REL"), "main/0");
        EXPECT_EQ(version("\\main\\dev\\REL"), "dev/1");  // a branch: the label on it
    }
    // Still 1 after two lookups: the id with a branch path went by the label and did not ask the
    // map.
    EXPECT_EQ(asked, 1);
}

}  // namespace
