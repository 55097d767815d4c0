// For a test whose code changes what a process may set only once (a setting
// frozen at a one-time set-up, a mode that stays): the test runs alone in a
// new process of the same program, so that running the whole program gives
// it, and the tests after it, the process that a run of it alone gives.
//
//   TEST(Suite, Name) {
//       ORVO_IN_FRESH_PROCESS();
//       ...
//   }
//
// In the first process the macro runs the program again with only this test
// (at most 300 s), fails with that run's output unless it passed, and
// returns; in the new process it does nothing and the test runs.
#pragma once

namespace orvo_test {

// true in the first process, after the run in the new one.
bool ran_in_fresh_process();
// Whether this process is the new one of the running test: a fixture whose
// SetUp makes what only the test's body uses makes it only there.
bool is_fresh_process_of_this_test();

}  // namespace orvo_test

#define ORVO_IN_FRESH_PROCESS()                               \
    do {                                                      \
        if (::orvo_test::ran_in_fresh_process()) return;      \
    } while (0)
