// Test support of the exported calls: a database of one schema opened
// shared through the binary's warden as an open handle (in db_known_dbs,
// intent 2, client "tester", control records and string file in place),
// the deadman's clock, and a second handle on the same database for a
// child process.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_fixture.h"

namespace db_test {

// The event loop's clock while a test runs ticks (restored at destruction).
class fake_clock {
public:
    fake_clock();
    ~fake_clock();
    // Lets n one-second ticks of the deadman run: each step moves the clock
    // past the next due second and runs the loop until then.
    void run_seconds(int n);
};

// The result of f and what it printed on standard error.
template <class F>
int run_err(F &&f, std::string *err = nullptr) {
    int r = -1;
    std::string e = stderr_of([&] { r = f(); });
    if (err) *err = e;
    return r;
}

// A child process with a handle of its own on a test database, holding a
// transaction of kind and area until release().
class holder {
public:
    // Starts it and waits until its transaction is open (and, when lock is
    // set, its area's lock taken again with that character).
    void hold(const std::string &dir, int schema, int kind, int area, char lock = 0);
    void release();
    ~holder() { release(); }

private:
    struct args {
        std::string dir;
        int schema, kind, area;
        char lock;
        int ready[2], go[2];
    } a_{};
    static int child(void *arg);
    pid_t pid_ = -1;
};

// Has the warden ask for a checkpoint of the host's journal and runs it
// through h's next lock request (h open, no transaction).
void checkpoint(db_handle_t *h);

// In a child process: a handle of its own on the database of dir (schema,
// client uid), shared through the warden.  False on a failure.
bool open_second(db_handle_t *h, const std::string &dir, int schema, const char *uid);

}  // namespace db_test

class DbApiFixture : public DbFixture {
protected:
    void open_api(int schema);
    void TearDown() override;
    db_handle_t *h() { return &h_; }
    // f's result, run in an update transaction of area 1 of its own
    // (committed on 0, else aborted); an open transaction is ended first.
    template <class F>
    db_status_t update(F &&f) {
        if (h_.trans_kind) EXPECT_EQ(db_end_trans(&h_), 0);
        EXPECT_EQ(db_start_trans(&h_, 2, 1), 0);
        const db_status_t r = f();
        EXPECT_EQ(r == 0 ? db_end_trans(&h_) : db_abort_trans(&h_), 0);
        return r;
    }
    // Every result of an exported iterator called with batches of max:
    // next(&iteration handle, max, out, &count) until the handle is 0.
    template <class F>
    std::vector<tbs_dbid_t> iterate(int32_t max, F &&next) {
        std::vector<tbs_dbid_t> out;
        int32_t it = 0;
        int calls = 0;
        do {
            std::vector<tbs_dbid_t> buf(static_cast<size_t>(max));
            int32_t n = -1;
            EXPECT_EQ(next(&it, max, buf.data(), &n), 0);
            out.insert(out.end(), buf.begin(), buf.begin() + std::max(n, 0));
        } while (it != 0 && ++calls < 50);
        return out;
    }
};

template <class S>
class DbApiTest : public DbApiFixture {
protected:
    void SetUp() override { open_api(S::schema); }
};

// Databases made and opened through the exported calls, each in a
// directory of its own under the test's root; every handle still open is
// closed at the end.  The parameter is the schema.
class DbOpenTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override;
    void TearDown() override;
    // A new database directory of the test's schema.
    std::string make(const std::string &name);
    std::string root_;
};
