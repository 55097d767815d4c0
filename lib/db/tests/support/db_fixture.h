// Test support of the record layer: one temporary host root and (on first
// use) one stand-in lock manager per test binary, a database directory of
// schema 80 or 54 per test, and the helpers that run a body as one database
// call.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/db/core/db__err.h"
#include "lib/db/db__layout.h"
#include "lib/db/api/db_handle.h"
#include "lib/ks/imsg.h"
#include "lib/ks/pfm.h"
#include "tests/common/warden_proc.h"

namespace db_test {

// The host root of this binary (ORVO_HOST_ROOT points there).
const std::string &host_root();
// The lock manager of this binary, serving "lockmgr_warden" under the host
// root; started on first use, stopped when the binary ends.
warden_proc &warden();
// The dictionary template of a schema in the build tree.
std::string dict_template(int schema);

// Runs body as one database call: a fresh error state, the body under a
// cleanup record, and the call's result (0, 1 or 8).
template <class F>
int call(F &&body) {
    db__err_init_call();
    int st = pfm_guarded(std::forward<F>(body));
    if (st == 0) return 0;
    pfm_enable();
    return db__err_call_result(st);
}

// What standard error received while body ran.
template <class F>
std::string stderr_of(F &&body) {
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}
// What standard output received while body ran.
template <class F>
std::string stdout_of(F &&body) {
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

// The text of library message index with its arguments.
template <class... A>
std::string msg(int index, A... args) {
    char buf[2048];
    imsg_snprintf(buf, sizeof buf, _db_db_msg_table_adr(), index, args...);
    return buf;
}

// One result per schema, for scenario tables.
struct per_schema {
    int r80, r54;
    int of(int schema) const { return schema == 54 ? r54 : r80; }
};
// A row that schema 54 cannot hold: it prints messages 87 and 24 there and
// the call returns 1.
inline constexpr per_schema kSchema80Only = {0, 1};

}  // namespace db_test

// A database of one schema in a directory of its own, made as the library
// creates databases (dictionary copy, logs, initial records, string file,
// schema version file) and open in the mode of the test ("o": exclusive,
// without transactions; "s": shared through the binary's warden).  h_ is
// its handle (no client string; the directory is dir_).
class DbFixture : public ::testing::Test {
protected:
    void TearDown() override;
    // Makes the directory, creates the database and opens it.
    void make_db(int schema, const char *mode = "o");
    void close_db();
    dbe_task **task() { return &h_.task; }
    db_handle_t h_{};
    std::string dir_;
};

template <class S>
class DbSchemaTest : public DbFixture {
protected:
    void SetUp() override { make_db(S::schema); }
};
using DbSchemas = ::testing::Types<S80, S54>;
