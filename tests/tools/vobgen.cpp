// vobgen: creates a new VOB database through the access API and fills it
// with the seeded VOB of the round-trip tests: the seeded objects, then the
// process-model records, and on schema 80 at feature level 7 or 8 the
// change-management and security records (on schema 54 the older model's).
//   vobgen [-schema 54|80] [-level 1..8] [-elements N] [-seed S] [-hostile] db_dir
// -level is schema 80's feature level (8 unless given).  vobgen53 is this
// program on the schema-53 build: it makes schema 53 with schema 54's
// records (schema 53 lacks nothing of them) and takes no -schema or -level.  -hostile adds the
// hostile VOB's records (seeded_vob.h): two creation events, a deleted
// one, derived objects in a pool, an activity type in slot 34, arrows of
// hyperlinks held in a second VOB, oplog event 0 and times ffffffff, empty
// well-known slots, references to deleted objects, strings and times at
// the format's limits.
// The open is shared: the warden of $ORVO_HOST_ROOT must run.  Prints the
// count of objects made and their rate (objects a second from the create to
// the close); exit 0, or 1 after the failure's message.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "lib/db/db1.h"
#include "lib/db/db1_util.h"
#include "lib/db/db3_attr.h"
#include "lib/db/db_open.h"
#include "lib/db/tests/support/seeded_vob.h"
#include "lib/db/tests/support/vob_builder.h"

namespace {

#if ORVO_DB_SCHEMA53
constexpr bool kSchema53 = true;
constexpr const char *kProg = "vobgen53";
#else
constexpr bool kSchema53 = false;
constexpr const char *kProg = "vobgen";
#endif

struct options {
    int schema = kSchema53 ? 54 : 80, level = 8, elements = 10000;
    uint32_t seed = 1;
    bool hostile = false;
    std::string dir;
} g_opt;

constexpr vob_mtype_t kVob = 1, kAttrType = 15, kReplica = 24;

void fill() {
    const char *dir = g_opt.dir.c_str();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(db_create_db_schema(kProg, dir, 0, kSchema53 ? 53 : g_opt.schema), 0) << "cannot create a database in " << dir;
    db_handle_t *h = nullptr;
    ASSERT_EQ(db_open_db_skip_host_check(kProg, dir, 2, 9, &h), 0) << "cannot open " << dir;
    db_test::vob_builder b(h);
    // Events are stamped from a fixed recent date (2026-01-01 00:00 UTC), one
    // second apart, so that the same seed makes the same database.
    int32_t when = 1767225600;
    auto event = [&](tbs_dbid_t d) { b.event(d, 0, ++when); };
    const tbs_dbid_t replica = b.object(kReplica, "rep1");
    EXPECT_EQ(db_test::update_in(h, [&] { return db_set_wk_obj(h, 21, replica); }), 0);
    event(replica);
    const tbs_dbid_t vob = b.object(kVob, "vob");
    EXPECT_EQ(db_test::update_in(h, [&] { return db_set_wk_obj(h, 1, vob); }), 0);
    event(vob);
    if (g_opt.schema == 80) {
        const tbs_dbid_t fl = b.object(kAttrType, "FeatureLevel");
        event(fl);
        EXPECT_EQ(db_test::update_in(h, [&] { return db_attr_type_set_info(h, fl, 1, 0); }), 0);
        db_attr_value_t v{};
        v.integer = g_opt.level;
        EXPECT_EQ(db_test::update_in(h, [&] { return db_obj_set_attr(h, vob, fl, &v); }), 0);
    }
    db_test::seeded_vob g(h, b, vob, replica, when);
    g.generate(g_opt.seed, g_opt.elements);
    g.common(g_opt.schema == 80);
    if (g_opt.schema == 54) g.process_model();
    else if (g_opt.level >= 7) g.cm_and_security();
    if (g_opt.hostile) g.hostile(g_opt.schema == 80);
    if (h->trans_kind) db_end_trans(h);
    EXPECT_EQ(db_close_db(h), 0);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!::testing::Test::HasFailure())
        std::printf("%s: %d objects made in %s (%.0f objects/s)\n", kProg, g.objects + 3, dir,
                    secs > 0 ? (g.objects + 3) / secs : 0.0);
}

class Fill : public ::testing::Test {
    void TestBody() override { fill(); }
};

// The making steps check their results with the test framework's
// assertions; a failure is printed as one line of vobgen's own, and nothing
// else of the framework is shown.
class FailurePrinter : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult &r) override {
        if (!r.failed()) return;
        std::fprintf(stderr, "%s: %s:%d: %s\n", kProg, r.file_name() ? r.file_name() : "?", r.line_number(),
                     r.message());
    }
};

bool number(const char *text, long max, long *out) {
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 0 || v > max) return false;
    *out = v;
    return true;
}

int usage() {
    if (kSchema53)
        std::fprintf(stderr, "vobgen53: Usage: vobgen53 [-elements N] [-seed S] [-hostile] db_dir\n");
    else
        std::fprintf(stderr,
                     "vobgen: Usage: vobgen [-schema 54|80] [-level 1..8] [-elements N] [-seed S] [-hostile] db_dir\n");
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        long v = 0;
        const bool fixed = kSchema53 && (a == "-schema" || a == "-level");
        if (fixed) return usage();
        if (i + 1 < argc && (a == "-schema" || a == "-level" || a == "-elements" || a == "-seed")) {
            if (!number(argv[++i], a == "-seed" ? 0xffffffffL : 10000000L, &v)) return usage();
            if (a == "-schema") {
                if (v != 54 && v != 80) return usage();
                g_opt.schema = int(v);
            } else if (a == "-level") {
                if (v < 1 || v > 8) return usage();
                g_opt.level = int(v);
            } else if (a == "-elements") {
                g_opt.elements = int(v);
            } else {
                g_opt.seed = uint32_t(v);
            }
        } else if (a == "-hostile") {
            g_opt.hostile = true;
        } else if (a[0] != '-' && g_opt.dir.empty()) {
            g_opt.dir = std::filesystem::absolute(a).string();
        } else {
            return usage();
        }
    }
    if (g_opt.dir.empty()) return usage();
    if (std::filesystem::exists(g_opt.dir) && !std::filesystem::is_empty(g_opt.dir)) {
        std::fprintf(stderr, "%s: %s exists and is not empty\n", kProg, g_opt.dir.c_str());
        return 1;
    }
    std::filesystem::create_directories(g_opt.dir);
    if (!std::getenv("DBUSERID")) setenv("DBUSERID", kProg, 1);
    // The making steps run as the one test of a framework run without its
    // printer.
    int gargc = 1;
    char a0[] = "vobgen";
    char *gargv[] = {a0, nullptr};
    ::testing::InitGoogleTest(&gargc, gargv);
    ::testing::TestEventListeners &listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new FailurePrinter);
    ::testing::RegisterTest("vobgen", "fill", nullptr, nullptr, __FILE__, __LINE__, [] { return new Fill; });
    return RUN_ALL_TESTS() == 0 ? 0 : 1;
}
