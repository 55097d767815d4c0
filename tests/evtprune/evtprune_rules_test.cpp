// The decision rules on a vobgen VOB with seeded events: which events a
// real run deletes (the database before and after, its canonical dumps),
// what -ndelete -dump prints, the most recent changes, and times from 2^31
// on.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "tests/evtprune/support/evtp_env.h"

namespace {

using namespace evtp_test;

// Operation codes first, then event kinds, as the database stores them. The oracle tests the same
// numbers directly: 34 goes before any rule is asked, while 19 and 24 lie in the range 19 to 26,
// whose modify-meta-data events are judged together with the type they relate to.
constexpr vob_op_t kLock = 8, kCheckin = 13, kChtype = 18, kMklabel = 19, kRmattr = 24, kMkdo = 34;
constexpr int32_t kCreate = 1, kLockKind = 5, kModify = 6, kModifyMd = 7;

const char kRulesText[] =
    "# the rules of the scenario\n"
    "event lock -keep_all 30 -keep_last forever\n"
    "event mklabel -keep_all 10 -keep_last 365\n"
    "\n"
    "event chtype -keep_all 20\n";

// The rules of kRulesText in the oracle's form, {keep_all, keep_last}; the two must be changed
// together. -1 means forever and 0 an option the line does not give, so lock becomes {30, -1} and
// chtype {20, 0}.
oracle_in rules_in(int64_t now) {
    oracle_in in;
    in.rules[kLock] = {30, -1};
    in.rules[kMklabel] = {10, 365};
    in.rules[kChtype] = {20, 0};
    in.now = now;
    return in;
}

// A VOB with one case of each rule, each event named with the fate the
// rules give it.
struct scenario {
    vob v;
    std::map<std::string, tbs_dbid_t> ev;
    std::map<std::string, bool> goes;
    int64_t now = 0;

    // Names must be unique, since a second add under the same name replaces the first. Both maps
    // get the same keys, on which named_gone relies when it calls goes.at.
    void add(const std::string &name, bool gone, tbs_dbid_t id) {
        ev[name] = id;
        goes[name] = gone;
    }

    // All ages hang on one reading of the clock, kept in now so that rules_in can judge from the
    // same moment.
    void make(bool filler = true) {
        v = make_vob("rules");
        now = std::time(nullptr);
        auto ago = [&](double days) { return static_cast<uint32_t>(now - static_cast<int64_t>(days * kDay)); };
        const element_t el = element(v, 3);
        const tbs_dbid_t lt1 = object(v, 20, "LT1"), lt2 = object(v, 20, "LT2"), lt_gone = object(v, 20, "GONE");
        const tbs_dbid_t e = el.elem, b = el.branch, v0 = el.versions[0], v1 = el.versions[1], v2 = el.versions[2];
        // This sets the lock alone and writes no event, so the two lock events added for b below
        // are its whole lock history.
        lock_object(v, b);
        add("mkdo without a rule", true, event(v, e, e, kCreate, kMkdo, ago(2)));
        add("checkin", false, event(v, v0, e, kCreate, kCheckin, ago(400)));
        add("current lock of the locked branch", false, event(v, b, e, kLockKind, kLock, ago(100)));
        // Not the branch's newest lock event, so the lock does not protect it. The 50-day event on
        // v1 is the newest of the operation, so keep_last does not cover this one either, and 200
        // days is past keep_all 30.
        add("older lock of the locked branch", true, event(v, b, e, kLockKind, kLock, ago(200)));
        add("newest lock event, forever", false, event(v, v1, e, kLockKind, kLock, ago(50)));
        add("mklabel LT1 newest", false, event(v, v0, e, kModifyMd, kMklabel, ago(5), lt1));
        add("mklabel LT1 older", true, event(v, v1, e, kModifyMd, kMklabel, ago(50), lt1));
        // The newest event for LT2, so keep_last alone judges it, and 400 days is past 365. The
        // newer LT1 events do not matter, because mklabel is judged per label type.
        add("mklabel LT2 beyond 365", true, event(v, v2, e, kModifyMd, kMklabel, ago(400), lt2));
        add("mklabel of a removed type", true, event(v, v1, e, kModifyMd, kMklabel, ago(3), lt_gone));
        add("chtype of 30 days", true, event(v, v2, e, kModify, kChtype, ago(30)));
        add("chtype of 10 days", false, event(v, v1, e, kModify, kChtype, ago(10)));
        // Its related type LT1 still exists, so the missing rule decides and the event stays at
        // 300 days.
        add("rmattr without a rule", false, event(v, v0, e, kModifyMd, kRmattr, ago(300), lt1));
        // The type is removed only after its mklabel event is written. The event then relates to
        // an object that no longer exists and goes at 3 days, although keep_all is 10.
        remove_object(v, lt_gone);
        // The most recent events are picked by their place in the database, not by their time, so
        // the filler has to be created after all the named events.
        if (filler) newer_events(v, 1000, static_cast<uint32_t>(now));
        write_params(v, kRulesText);
    }

    // The named events the rules delete.
    std::set<uint32_t> named_gone() const {
        std::set<uint32_t> s;
        for (const auto &[name, id] : ev)
            if (goes.at(name)) s.insert(id);
        return s;
    }
};

std::set<uint32_t> minus(const std::set<uint32_t> &a, const std::set<uint32_t> &b) {
    std::set<uint32_t> d;
    for (uint32_t x : a)
        if (!b.count(x)) d.insert(x);
    return d;
}

// The ids of the "-dump" lines.
std::set<uint32_t> dumped(const std::string &out) {
    std::set<uint32_t> ids;
    // The first group is the event's id. Lines of another form, such as the indented rest of an
    // event, add nothing.
    static const std::regex line(R"(^(\d+) on (\d+): )");
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_search(l, m, line)) ids.insert(static_cast<uint32_t>(std::stoul(m[1])));
    }
    return ids;
}

// The total line's columns.
std::vector<unsigned long> totals(const std::string &out) {
    // Reads the numbers at the head of the first matching line and stops at the first word that is
    // not one. Without such a line the result is empty, so callers check the size before they
    // index.
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        if (l.find("total in VOB") == std::string::npos) continue;
        std::istringstream w(l);
        std::vector<unsigned long> cols;
        unsigned long n;
        while (w >> n) cols.push_back(n);
        return cols;
    }
    return {};
}

TEST(EvtpruneRules, ARealRunDeletesExactlyTheOraclesEventsAndTheDumpsDifferOnlyInThem) {
    scenario s;
    s.make();
    // The oracle reads the live database, so it has to run before the program deletes anything.
    const std::set<uint32_t> want = oracle(s.v, rules_in(s.now));
    EXPECT_EQ(want.size(), 6u);
    // Two separate statements of the rules meet here: a slip in the oracle or a wrong fate in make
    // shows before the program has run.
    EXPECT_EQ(want, s.named_gone());
    const std::set<uint32_t> before = event_ids(s.v);
    const std::string dump_before = canon_dump(s.v);
    const result r = run_process({"-nlog", "-long", s.v.dir});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Event scrubbing done."), std::string::npos) << r.out;
    const std::set<uint32_t> after = event_ids(s.v);
    EXPECT_EQ(minus(before, after), want);
    EXPECT_TRUE(minus(after, before).empty());
    for (const auto &[name, id] : s.ev) EXPECT_EQ(after.count(id) == 0, s.goes[name]) << name;
    const std::vector<unsigned long> cols = totals(r.out);
    ASSERT_EQ(cols.size(), 4u) << r.out;
    EXPECT_EQ(cols[2], want.size());
    // The columns must add up: events before, less those deleted, gives those left.
    EXPECT_EQ(cols[1] - cols[2], cols[3]);
    // The dumps: only the deleted events' records are gone, nothing new.
    const std::string dump_after = canon_dump(s.v);
    const std::vector<std::string> gone = lines_missing(dump_before, dump_after);
    EXPECT_TRUE(lines_missing(dump_after, dump_before).empty());
    EXPECT_EQ(gone.size(), want.size());
    // rfind from position 0 finds the text only at the start of the line, so this is a prefix
    // test.
    for (const std::string &l : gone) EXPECT_EQ(l.rfind("[ 50 ", 0), 0u) << l;
}

TEST(EvtpruneRules, NdeleteDumpPrintsTheOraclesEventsCountsThemAndChangesNothing) {
    scenario s;
    s.make();
    const std::set<uint32_t> want = oracle(s.v, rules_in(s.now));
    const std::string dump_before = canon_dump(s.v);
    const result r = run_process({"-nlog", "-ndelete", "-dump", s.v.dir});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(dumped(r.out), want) << r.out;
    const std::vector<unsigned long> cols = totals(r.out);
    ASSERT_EQ(cols.size(), 4u) << r.out;
    EXPECT_EQ(cols[2], want.size());
    EXPECT_EQ(canon_dump(s.v), dump_before);
    // The dump lines of one event: what, on what, when, its comment.
    const tbs_dbid_t mkdo = s.ev["mkdo without a rule"];
    EXPECT_NE(r.out.find(std::to_string(mkdo) + " on "), std::string::npos);
    EXPECT_NE(r.out.find(": mkdo, create, file element\n  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(": mklabel, modify meta-data, version (LT1)\n"), std::string::npos) << r.out;
    // A started day counts as a whole one, as 20 days and 10 seconds giving 21 shows in the 2038
    // test, so the mkdo event of 2 days and some seconds prints 3.
    EXPECT_NE(r.out.find(" (age 3)\n"), std::string::npos) << r.out;
    // No operation-log step under -ndelete.
    EXPECT_EQ(r.out.find("Finished VOB"), std::string::npos) << r.out;
}

TEST(EvtpruneRules, TheThousandMostRecentEventsAreKeptUnlessNkview) {
    scenario s;
    s.make(false);
    // Every seeded event is among the most recent ones: only the mkdo
    // event, decided before that rule is asked, goes; the mklabel of the
    // removed type stays too.
    oracle_in in = rules_in(s.now);
    const std::set<uint32_t> recent_kept = oracle(s.v, in);
    EXPECT_EQ(recent_kept, std::set<uint32_t>{s.ev["mkdo without a rule"]});
    in.nkview = true;
    const std::set<uint32_t> all = oracle(s.v, in);
    EXPECT_EQ(all, s.named_gone());
    const result kept = run_process({"-nlog", "-ndelete", "-dump", s.v.dir});
    ASSERT_EQ(kept.status, 0) << kept.out << kept.err;
    EXPECT_EQ(dumped(kept.out), recent_kept) << kept.out;
    // The run before this one had -ndelete too, so both see the same events.
    const result nk = run_process({"-nlog", "-ndelete", "-dump", "-nkview", s.v.dir});
    ASSERT_EQ(nk.status, 0) << nk.out << nk.err;
    EXPECT_EQ(dumped(nk.out), all) << nk.out;
}

TEST(EvtpruneRules, TimesFrom2To31OnAreLaterThanThoseBelow) {
    setup();
    vob v = make_vob("y2038");
    const int64_t t31 = int64_t{1} << 31;
    // Set after make_vob, so vobgen, a process of its own, has already run under the real clock.
    fake_clock clock(t31 + 20 * kDay);
    const element_t el = element(v, 2);
    const tbs_dbid_t below = event(v, el.versions[0], el.elem, kModify, kChtype, static_cast<uint32_t>(t31 - 10));
    // Read as a signed 32-bit number this time would be -2147483638, far older than the cutoff,
    // and the event would go.
    const tbs_dbid_t above = event(v, el.versions[1], el.elem, kModify, kChtype, static_cast<uint32_t>(t31 + 10));
    // 20 days later than the fake now, so an event from the future has to stay as well.
    const tbs_dbid_t far = event(v, el.versions[1], el.elem, kModify, kChtype, static_cast<uint32_t>(t31 + 40 * kDay));
    newer_events(v, 1000, static_cast<uint32_t>(t31));
    // chtype -keep_all 20: the cutoff is 2^31 itself.
    write_params(v, "event chtype -keep_all 20\n");
    oracle_in in;
    in.rules[kChtype] = {20, 0};
    in.now = clock.now;
    EXPECT_EQ(oracle(v, in), std::set<uint32_t>{below});
    // Runs in this process because the fake clock does not reach a child.
    const result r = run_here({"-nlog", "-dump", v.dir});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::set<uint32_t> ids = event_ids(v);
    EXPECT_EQ(ids.count(below), 0u);
    EXPECT_EQ(ids.count(above), 1u);
    EXPECT_EQ(ids.count(far), 1u);
    // Its date is that of a time below 2^32, its age counted from now.
    EXPECT_NE(r.out.find("2038-01-19T03:13:58Z (age 21)"), std::string::npos) << r.out;
}

}  // namespace
