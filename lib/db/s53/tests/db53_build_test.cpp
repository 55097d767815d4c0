// The schema-53 build: which databases it opens, what it reports as
// supported, the dictionary it writes and the operations it lacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/db/api/db1_util.h"
#include "lib/db/core/db__ctrl.h"
#include "lib/db/core/db__dict.h"
#include "lib/db/core/db__security.h"
#include "lib/db/api/db_open.h"
#include "lib/db/tests/support/db_fixture.h"

namespace fs = std::filesystem;
using db_test::msg;

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

void put(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class Build53 : public DbFixture {};

// Opens of every schema the version file may name: only 53 opens; older
// is 5 and newer 6, both after message 85; no file is 77 and 1.
TEST_F(Build53, OnlySchema53Opens) {
    make_db(53);
    close_db();
    const std::string vf = dir_ + "/vob_db_schema_version";
    const struct {
        const char *content;  // null: no version file
        int result;
        std::string printed;
    } rows[] = {
        {"53\n", 0, ""},
        {"54\n", 6, msg(85, 54)},
        {"80\n", 6, msg(85, 80)},
        {"52\n", 5, msg(85, 52)},
        {nullptr, 1, msg(77, dir_.c_str(), "vob_db_schema_version")},
    };
    for (const auto &w : rows) {
        SCOPED_TRACE(w.content ? w.content : "no file");
        if (w.content) put(vf, w.content);
        else fs::remove(vf);
        db_handle_t *h = nullptr;
        int32_t r = -1;
        std::string err = db_test::stderr_of([&] { r = db_open_db_no_trans("t", dir_.c_str(), 1, 0, 0, &h); });
        EXPECT_EQ(r, w.result);
        if (!w.printed.empty()) {
            EXPECT_TRUE(has(err, w.printed)) << err;
        }
        if (r == 0) {
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->schema, 53);
            EXPECT_EQ(db_close_db(h), 0);
        } else {
            EXPECT_EQ(h, nullptr);
        }
    }
    put(vf, "53\n");
}

TEST_F(Build53, SupportedSchemasAreOnly53AndTheCurrentStays80) {
    db_test::host_root();
    int32_t supported = -1, values[4] = {}, count = 0, total = 0;
    ASSERT_EQ(db_get_schema_versions("t", 54, &supported, 4, values, &count, &total), 0);
    EXPECT_EQ(supported, 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(total, 1);
    EXPECT_EQ(values[0], 53);
    ASSERT_EQ(db_get_schema_versions("t", 53, &supported, 4, values, &count, &total), 0);
    EXPECT_EQ(supported, 1);
    EXPECT_EQ(db__ctrl_schema_version(), 80);
    int32_t schema = 0, current = 0;
    EXPECT_EQ(db_get_schema_version("t", nullptr, &schema, &current), 0);
    EXPECT_EQ(current, 80);
}

// A create writes the schema-53 dictionary, the version file 53 and the
// seed records; creates of other schemas are refused.
TEST_F(Build53, CreateMakesASchema53Database) {
    make_db(53);
    std::ifstream v(dir_ + "/vob_db_schema_version");
    std::string text;
    std::getline(v, text);
    EXPECT_EQ(text, "53");
    EXPECT_TRUE(fs::exists(db_test::dict_template(53)));
    for (int schema : {54, 80}) {
        std::string other = dir_ + "_" + std::to_string(schema);
        fs::create_directories(other);
        int32_t r = 0;
        std::string err = db_test::stderr_of([&] { r = db__ctrl_create_db(other.c_str(), schema); });
        EXPECT_NE(r, 0) << schema;
        EXPECT_TRUE(has(err, msg(85, schema))) << err;
        EXPECT_FALSE(fs::exists(other + "/vob_db_schema_version"));
        fs::remove_all(other);
    }
}

// An operation schema 53 lacks: message 87 naming the client and the
// database, message 24 with the source and line, the call refused (1), and
// the process goes on.
TEST_F(Build53, AnAbsentOperationIsRefusedAndTheProcessLives) {
    make_db(53);
    std::string client = "client-53";
    h_.client = client.data();
    int result = 0;
    std::string err = db_test::stderr_of(
        [&] { result = db_test::call([&] { db__security_policy_create_obj_53(&h_, 7); }); });
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(has(err, msg(87, client.c_str(), dir_.c_str()))) << err;
    EXPECT_TRUE(has(err, "Internal error in \"lib/db/db__security\" line ")) << err;
    h_.client = nullptr;
    // Still usable afterwards.
    int32_t supported = 0, values[2] = {}, count = 0, total = 0;
    EXPECT_EQ(db_get_schema_versions("t", 53, &supported, 2, values, &count, &total), 0);
}

}  // namespace
