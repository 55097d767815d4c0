// The error conventions over both schemas: missing dbids (the caller's or
// the database's), engine failure reports, schema-54 stubs and the results
// each leaves.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "lib/db/core/db__build.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/tests/support/db_fixture.h"
#include "lib/ks/imsg.h"

namespace {

constexpr char kSrc[] = "lib/db/db__test";

// An operation that only schema 80 holds.
template <class S>
int32_t db__test_only80(db_handle_t *h, int32_t x);
DB__BUILD80_STUB54(db__test_only80, kSrc);
template <class S>
int32_t db__test_only80(db_handle_t *, int32_t x) {
    return x + S::schema;
}
DB__INSTANTIATE80(db__test_only80);

using db_test::msg;

template <class S>
class ErrConventions : public DbSchemaTest<S> {
protected:
    // A dbid lookup that misses, classified as the record code does.
    void lookup(tbs_dbid_t dbid, db_handle_t *h) {
        int32_t st = d_lookup_key(S::OBJECT_F::dbid, &dbid, this->task(), -1);
        EXPECT_EQ(st, 2);
        db__err_check_dbid_err(h, dbid, kSrc, 10);
    }
};
TYPED_TEST_SUITE(ErrConventions, DbSchemas);

TYPED_TEST(ErrConventions, MissingDbidsAndEngineFailures) {
    db_handle_t *h = &this->h_;
    const std::string dir = this->dir_;
    struct row {
        const char *name;
        std::function<void()> body;
        int result;
        std::vector<std::string> printed;  // in order; empty: nothing at all
        std::vector<std::string> absent = {};
    };
    const std::string unknown103 = msg(DB_MSG_DBID_NOT_FOUND, 77L, "<unknown>", dir.c_str(), kSrc, 10);
    const std::string engine_err = "KESTRLDB error -5";
    const row rows[] = {
        {"missing input dbid", [&] { db__err_input_dbids(2, 5u, 77u); this->lookup(77, h); }, 8, {}},
        {"missing stored dbid", [&] { db__err_input_dbids(1, 5u); this->lookup(77, h); }, 1, {unknown103}},
        {"dbid 0 is never the caller's",
         [&] { db__err_input_dbids(2, 0u, 0u); this->lookup(0, h); }, 1,
         {msg(DB_MSG_DBID_NOT_FOUND, 0L, "<unknown>", dir.c_str(), kSrc, 10)}},
        {"engine failure, errno 0",
         [&] { int32_t st = d_lookup_key(99999, "", this->task(), -1); errno = 0; DB__CHECK(h, st, kSrc); }, 1,
         {"DBMS error in \"lib/db/db__test\" line", msg(DB_MSG_DBMS_ERROR_IN, dir.c_str()), engine_err + "\n"},
         {"errno =="}},
        // errno set by something else: the failure came from no system
        // call, so its text is not shown (message 4, not 44).
        {"engine failure, errno left by another call",
         [&] { int32_t st = d_lookup_key(99999, "", this->task(), -1); errno = ENOENT; DB__CHECK(h, st, kSrc); }, 1,
         {msg(DB_MSG_DBMS_ERROR_IN, dir.c_str()), engine_err + "\n"}, {"errno =="}},
        {"engine failure without a handle",
         [&] { int32_t st = d_lookup_key(99999, "", this->task(), -1); errno = 0; DB__CHECK(nullptr, st, kSrc); }, 1,
         {msg(DB_MSG_DBMS_ERROR), engine_err + "\n"}, {"DBMS error in /"}},
    };
    for (const row &w : rows) {
        SCOPED_TRACE(w.name);
        int result = -1;
        std::string err = db_test::stderr_of([&] { result = db_test::call(w.body); });
        EXPECT_EQ(result, w.result);
        if (w.printed.empty()) EXPECT_EQ(err.find("libdb"), std::string::npos) << err;
        size_t at = 0;
        for (const std::string &p : w.printed) {
            size_t f = err.find(p, at);
            EXPECT_NE(f, std::string::npos) << "no \"" << p << "\" in order in:\n" << err;
            if (f != std::string::npos) at = f + p.size();
        }
        for (const std::string &a : w.absent) EXPECT_EQ(err.find(a), std::string::npos) << err;
        EXPECT_EQ(db__err_info.flag, w.result == 8 ? 1 : 0);
        if (w.result == 8) EXPECT_EQ(db__err_info.dbid, 77u);
        EXPECT_EQ(pfm_inhibit_count(), 0);
    }
}

// A broken condition refuses the call; a kept one lets it go on.
TYPED_TEST(ErrConventions, RequireRefusesOnlyWhatBreaksItsCondition) {
    const struct { int32_t stored_len; int result; } rows[] = {{0, 0}, {89, 0}, {-1, 1}, {1 << 30, 1}};
    for (const auto &w : rows) {
        SCOPED_TRACE(w.stored_len);
        this->h_.trans_failed = 0;
        std::string err = db_test::stderr_of([&] {
            EXPECT_EQ(db_test::call([&] {
                DB__REQUIRE(&this->h_, w.stored_len >= 0 && w.stored_len <= 4096, kSrc);
            }), w.result);
        });
        EXPECT_EQ(err.find("Internal error in \"lib/db/db__test\"") != std::string::npos, w.result == 1);
        EXPECT_EQ(this->h_.trans_failed, w.result);
    }
}

// Stored and client texts go out as arguments, never as formats.
TYPED_TEST(ErrConventions, ClientTextPrintsAsItIs) {
    std::string client = "evil %s %n %d";
    this->h_.client = client.data();
    std::string err = db_test::stderr_of([&] {
        EXPECT_EQ(db_test::call([&] { this->lookup(42, &this->h_); }), 1);
    });
    EXPECT_NE(err.find("requested by client \"evil %s %n %d\" not found"), std::string::npos) << err;
    this->h_.client = nullptr;
}

// A schema-80-only operation: its schema-54 build prints messages 87 and
// 24, the call returns 1 and leaves the transaction marked failed; the
// process goes on.
TYPED_TEST(ErrConventions, SchemaStubRefusesTheCallOnSchema54) {
    constexpr int sc = TypeParam::schema;
    std::string client = "cli";
    this->h_.client = client.data();
    int32_t got = 0;
    std::string err = db_test::stderr_of([&] {
        int r = db_test::call([&] { got = DB__BY_SCHEMA(&this->h_, db__test_only80)(&this->h_, 1); });
        EXPECT_EQ(r, db_test::kSchema80Only.of(sc));
    });
    if (sc == 80) {
        EXPECT_EQ(got, 81);
        EXPECT_EQ(err, "");
        EXPECT_EQ(this->h_.trans_failed, 0);
    } else {
        std::string m87 = msg(DB_MSG_WRONG_SCHEMA, "cli", this->dir_.c_str());
        size_t a = err.find(m87), b = err.find("Internal error in \"lib/db/db__test\" line");
        EXPECT_NE(a, std::string::npos) << err;
        EXPECT_NE(b, std::string::npos) << err;
        EXPECT_LT(a, b);
        EXPECT_EQ(this->h_.trans_failed, 1);
        // The internal error is logged for the administrator.
        std::ifstream log(db_test::host_root() + "/var/log/error_log");
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("Unexpected error in database library"), std::string::npos) << text;
    }
    this->h_.client = nullptr;
}

TEST(ErrTable, TheLibraryTable) {
    const imsg_msg_table_t *t = _db_db_msg_table_adr();
    EXPECT_STREQ(t->library, "db_lib");
    EXPECT_STREQ(t->subsystem, "libdb");
    EXPECT_EQ(t->set, 52);
    ASSERT_EQ(t->count, 116);
    const struct { int index, id; const char *text; } rows[] = {
        {0, 2, "Database schema version (%d) is not the expected one (%d)\n"},
        {24, 26, "Internal error in \"%s\" line %d\n"},
        {44, 81, "KESTRLDB error %d (errno == \"%s\")\n"},
        {87, 152, "Invalid RPC sent for current schema from '%s' for VOB %s\n"},
        {115, 184, "Trouble closing strings file in \"%s\": %s\n"},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(t->ids[r.index], r.id) << r.index;
        EXPECT_STREQ(t->formats[r.index], r.text) << r.index;
    }
    for (int i = 1; i < t->count; ++i) EXPECT_LT(t->ids[i - 1], t->ids[i]) << i;
}

// A status other than the library's own passes through the result mapping.
TEST(ErrTable, OtherStatusesAreRaisedAgain) {
    int outer = pfm_guarded([] { db_test::call([] { pfm_raise(4); }); });
    EXPECT_EQ(outer, 4);
    pfm_enable();
}

}  // namespace
