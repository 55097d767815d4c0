// Locked VOBs, evtprune run in this process on a test clock that moves
// only while it waits: set aside and retried, given up after a week of
// lock or at the time limit, not waited for under -ndelete, and locked in
// the middle of its deletions.
#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>

#include "lib/vob/tests/support/vob_env.h"
#include "tests/evtprune/support/evtp_env.h"

namespace {

using namespace evtp_test;

constexpr vob_op_t kMkdo = 34, kChtype = 18;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A VOB with deletable events: mkdo events and old chtype events, out of
// the most recent changes.
struct locked_vob {
    vob v;
    int64_t start = 0;
    std::set<uint32_t> want;
    // Unlocked again: later tests (and their runs over every VOB of the
    // host) must not find it locked.
    ~locked_vob() {
        if (v.h && vob_locked(v)) unlock_vob(v);
    }
    void make(const std::string &name, int64_t now) {
        v = make_vob(name);
        start = now;
        const element_t el = element(v, 2);
        many_events(v, el.elem, el.elem, 1, kMkdo, static_cast<uint32_t>(now - kDay), 5);
        many_events(v, el.versions[1], el.elem, 6, kChtype, static_cast<uint32_t>(now - 90 * kDay), 4);
        newer_events(v, 1000, static_cast<uint32_t>(now));
        write_params(v, "event chtype -keep_all 30\n");
        oracle_in in;
        in.rules[kChtype] = {30, 0};
        in.now = now;
        want = oracle(v, in);
        ASSERT_EQ(want.size(), 9u);
    }
    std::set<uint32_t> gone(const std::set<uint32_t> &before) const {
        const std::set<uint32_t> after = event_ids(v);
        std::set<uint32_t> d;
        for (uint32_t id : before)
            if (!after.count(id)) d.insert(id);
        return d;
    }
};

TEST(EvtpruneLocks, AVobLockedTwoDaysAgoIsSetAsideWarnedOnceRetriedAndScrubbedWhenUnlocked) {
    setup();
    fake_clock clock(std::time(nullptr));
    locked_vob s;
    s.make("two_days", clock.now);
    lock_vob(s.v, static_cast<uint32_t>(clock.now - 2 * kDay));
    const std::set<uint32_t> before = event_ids(s.v);
    // Unlocked in the fourth minute of waiting, in the fourth pass.
    clock.on_sleep = [&](int64_t now) {
        if (now - s.start == 200) unlock_vob(s.v);
    };
    const result r = run_here({"-nlog", "-waitunlock", "1", "-stoptime", "30", s.v.dir});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(s.gone(before), s.want);
    EXPECT_EQ(count_of(r.err, "The following VOBs are locked: " + s.v.tag +
                                  "; continuing checking them silently for 30 more minutes.\n"),
              1u)
        << r.err;
    // The first wait says so, the retries are quiet.
    EXPECT_EQ(count_of(r.out, "Waiting up to 1 minutes for VOB " + s.v.tag + " to be unlocked.\n"), 1u) << r.out;
    EXPECT_EQ(count_of(r.out, "Started VOB"), 1u) << r.out;
    EXPECT_TRUE(has(r.out, "Event scrubbing done.\n")) << r.out;
    EXPECT_GE(clock.slept, 200);
    EXPECT_LT(clock.slept, 240);
    EXPECT_FALSE(has(r.err, "not scrubbed")) << r.err;
}

TEST(EvtpruneLocks, AVobLockedEightDaysAgoIsGivenUpAndFails) {
    setup();
    fake_clock clock(std::time(nullptr));
    locked_vob s;
    s.make("eight_days", clock.now);
    lock_vob(s.v, static_cast<uint32_t>(clock.now - 8 * kDay));
    const std::set<uint32_t> before = event_ids(s.v);
    const result r = run_here({"-nlog", "-waitunlock", "1", "-stoptime", "30", s.v.dir});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(s.gone(before).empty());
    EXPECT_TRUE(has(r.err, "evtprune: Warning: VOB " + s.v.tag +
                               " will not be scrubbed because it has been locked for more than a week.\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "The following VOBs were not scrubbed due to errors: " + s.v.tag + ".\n")) << r.err;
    EXPECT_FALSE(has(r.err, "The following VOBs are locked")) << r.err;
    EXPECT_FALSE(has(r.out, "Started VOB")) << r.out;
    EXPECT_EQ(clock.slept, 60);
}

TEST(EvtpruneLocks, AVobStillLockedAtTheTimeLimitFails) {
    setup();
    fake_clock clock(std::time(nullptr));
    locked_vob s;
    s.make("limit", clock.now);
    lock_vob(s.v, static_cast<uint32_t>(clock.now - 2 * kDay));
    const result r = run_here({"-nlog", "-waitunlock", "1", "-stoptime", "3", s.v.dir});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "The VOB " + s.v.tag + " was not scrubbed due to it being locked.\n")) << r.err;
    EXPECT_TRUE(has(r.err, "The following VOBs were not scrubbed due to errors: " + s.v.tag + ".\n")) << r.err;
    // Passes of a minute each; the limit is judged at the end of a pass:
    // the fifth finds more than three minutes passed.
    EXPECT_EQ(clock.slept, 5 * 60);
    EXPECT_TRUE(vob_locked(s.v));
}

TEST(EvtpruneLocks, NdeleteOnALockedVobDoesNotWaitDecidesAndDeletesNothing) {
    setup();
    fake_clock clock(std::time(nullptr));
    locked_vob s;
    s.make("ndelete", clock.now);
    lock_vob(s.v, static_cast<uint32_t>(clock.now - 2 * kDay));
    const std::set<uint32_t> before = event_ids(s.v);
    const result r = run_here({"-nlog", "-ndelete", "-dump", s.v.dir});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(clock.slept, 0);
    EXPECT_EQ(event_ids(s.v), before);
    for (uint32_t id : s.want) EXPECT_TRUE(has(r.out, "\n" + std::to_string(id) + " on ")) << id;
    EXPECT_TRUE(has(r.out, "Event scrubbing done.\n")) << r.out;
}

// A VOB locked when evtprune first deletes (the lock made as the call
// passes the hook, before it reaches the database), unlocked when the clock
// has waited unlock_after seconds.
struct locked_mid_deletion {
    fake_clock clock{std::time(nullptr)};
    locked_vob s;
    std::set<uint32_t> before;
    vob_test::call_hook hook;
    bool locked = false;
    result run(const std::string &name, int64_t unlock_after) {
        setup();
        s.make(name, clock.now);
        before = event_ids(s.v);
        hook.watch([this](const std::string &call) {
            if (call == "vob_events_delete" && !locked) {
                locked = true;
                lock_vob(s.v, static_cast<uint32_t>(clock.now));
            }
        });
        clock.on_sleep = [this, unlock_after](int64_t now) {
            if (now - s.start == unlock_after) unlock_vob(s.v);
        };
        return run_here({"-nlog", "-trsize", "2", "-waitunlock", "1", s.v.dir});
    }
};

TEST(EvtpruneLocks, LockedDuringItsDeletionsItWaitsAndResumes) {
    locked_mid_deletion m;
    const result r = m.run("resume", 20);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(m.s.gone(m.before), m.s.want);
    EXPECT_EQ(m.clock.slept, 20);
    // The first batch twice, then the rest: nine events by twos.
    EXPECT_EQ(m.hook.count("vob_events_delete"), 6);
    EXPECT_TRUE(has(r.out, "Waiting up to 1 minutes for VOB " + m.s.v.tag + " to be unlocked.\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Event scrubbing done.\n")) << r.out;
    EXPECT_FALSE(has(r.err, "The following VOBs are locked")) << r.err;
}

TEST(EvtpruneLocks, LockedDuringItsDeletionsPastTheWaitItDropsItsQueueAndIsRetried) {
    // Unlocked in the second pass's wait.
    locked_mid_deletion m;
    const result r = m.run("drop", 90);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(m.s.gone(m.before), m.s.want);
    EXPECT_EQ(count_of(r.out, "Event scrubbing not done.\n"), 1u) << r.out;
    EXPECT_EQ(count_of(r.out, "Event scrubbing done.\n"), 1u) << r.out;
    EXPECT_LT(r.out.find("Event scrubbing not done."), r.out.find("Event scrubbing done."));
    EXPECT_EQ(count_of(r.out, "Started VOB"), 2u) << r.out;
    EXPECT_EQ(count_of(r.err, "The following VOBs are locked: " + m.s.v.tag), 1u) << r.err;
    EXPECT_FALSE(has(r.err, "not scrubbed due to errors")) << r.err;
}

}  // namespace
