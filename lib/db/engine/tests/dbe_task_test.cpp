/*
 * Checks the engine's error reporting, its path and user id setters, and the rules that build file
 * names, without opening a database. The tests share the state behind dbe_cur(): a setter changes
 * it, and later checks read it back or build paths from it, so the order of calls within a test
 * matters. Message text is checked by calling capture_engine_output() before the failing call and
 * engine_errors() after it.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_paths.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/tests/support/dbe_fixture.h"

namespace {

class TaskTest : public DbeTest {};

TEST_F(TaskTest, ErrorLinesAndStatus) {
    // A printed line does not imply a failing status: -916 reports its message yet returns 0,
    // while -918 and -939 return their own code. The site number becomes the four digits of the
    // message id, so 7 gives KSTRL0007.
    struct { int32_t code; int site; const char *line; int32_t status; } cases[] = {
        {-918, 498, "KSTRL0498I *** KESTRLDB database error -918 - auto-recovery in process\n", -918},
        {-916, 7, "KSTRL0007E *** KESTRLDB database error -916 - debug check interrupt\n", 0},
        {-939, 35, "KSTRL0035E *** KESTRLDB database error -939 - \n", -939},
        {2, 1, "", 2},
    };
    for (auto c : cases) {
        // An arbitrary marker, which shows that dbe_error leaves the caller's errno alone.
        errno = 77;
        capture_engine_output();
        EXPECT_EQ(dbe_error(c.code, c.site), c.status);
        EXPECT_EQ(engine_errors(), c.line);
        EXPECT_EQ(db_status, c.status);
        EXPECT_EQ(errno, 77);
    }
    capture_engine_output();
    dbe_error(-901, 72, "slot %d", 5);
    EXPECT_EQ(engine_errors(),
              "KSTRL0072E *** KESTRLDB database error -901 - system error: slot 5\n");
}

TEST_F(TaskTest, SettersRefuseWhileOpenAndCheckUserIds) {
    EXPECT_EQ(d_set_userid("abc_1", nullptr), 0);
    EXPECT_EQ(dbe_cur().user_id, "abc_1");
    capture_engine_output();
    EXPECT_EQ(d_set_userid("a-b", nullptr), -42);
    EXPECT_EQ(d_set_userid("a\xC3\xA9", nullptr), -42);
    std::string err = engine_errors();
    EXPECT_NE(err.find("KSTRL0083E"), std::string::npos);
    EXPECT_NE(err.find("KSTRL0084E"), std::string::npos);
    // Set by hand to imitate an open database; until it is back at 0, the setters below return -1.
    dbe_cur().open_state = 2;
    capture_engine_output();
    EXPECT_EQ(d_set_userid("a-b", nullptr), -42);  // tested before the open test
    EXPECT_EQ(d_set_userid("ok", nullptr), -1);
    EXPECT_EQ(d_set_dict_path("/x", nullptr), -1);
    engine_errors();
    // Neither kind of refusal replaced the id accepted at the start.
    EXPECT_EQ(dbe_cur().user_id, "abc_1");
    dbe_cur().open_state = 0;
    EXPECT_EQ(d_set_file_path("/w", nullptr), 0);
    EXPECT_EQ(dbe_cur().wdir, "/w/");
    capture_engine_output();
    EXPECT_EQ(d_set_file_path(std::string(1024, 'a').c_str(), nullptr), -35);
    engine_errors();
}

// The activity directory set by hand wins over $DBTAF, gets its '/', is
// bounded like $DBTAF and refused while open.
TEST_F(TaskTest, ActivityDirectorySetter) {
    ASSERT_EQ(d_set_userid("t", nullptr), 0);
    ASSERT_EQ(d_set_taf_dir("/h/db", nullptr), 0);
    EXPECT_EQ(dbe_cur().taf_path, "/h/db/kestrel.taf");
    EXPECT_EQ(dbe_cur().tcf_path, "/h/db/kestrel.tcf");
    EXPECT_EQ(dbe_cur().tjf_path, "/h/db/kestrel.tjf");
    setenv("DBTAF", "/elsewhere", 1);
    EXPECT_EQ(dbe_read_environment(), 0);
    unsetenv("DBTAF");
    EXPECT_EQ(dbe_cur().taf_path, "/h/db/kestrel.taf");
    capture_engine_output();
    // The limit counts the appended name: 1012 characters plus the 12 of "/kestrel.taf" make 1024,
    // which is accepted, and one more is refused.
    EXPECT_EQ(d_set_taf_dir(std::string(1013, 'a').c_str(), nullptr), -35);
    EXPECT_NE(engine_errors().find("KSTRL0087E"), std::string::npos);
    EXPECT_EQ(d_set_taf_dir(std::string(1012, 'a').c_str(), nullptr), 0);
    dbe_cur().open_state = 2;
    capture_engine_output();
    EXPECT_EQ(d_set_taf_dir("/x", nullptr), -1);
    engine_errors();
    dbe_cur().open_state = 0;
    EXPECT_EQ(dbe_cur().taf_path, std::string(1012, 'a') + "/kestrel.taf");
}

TEST_F(TaskTest, PathRules) {
    // An index past the end falls back to the last element, so 5 in "/a;/b" gives "/b/", but an
    // empty element selected by its index, as in "/a;", gives no value.
    struct { const char *list; int n; const char *want; } elems[] = {
        {"/a;/b", 0, "/a/"}, {"/a;/b", 1, "/b/"}, {"/a;/b", 5, "/b/"},
        {"/a;/b/", 1, "/b/"}, {"/a;", 1, nullptr}, {"", 0, nullptr},
    };
    for (auto e : elems) {
        auto r = dbpath_next_element(e.list, e.n);
        if (e.want) { ASSERT_TRUE(r) << e.list; EXPECT_EQ(*r, e.want); }
        else EXPECT_FALSE(r) << e.list << " " << e.n;
    }
    ASSERT_EQ(d_set_file_path("", nullptr), 0);
    std::string out;
    EXPECT_EQ(dbpath_dict_file(out, "vob", std::string("/d")), 0);
    EXPECT_EQ(out, "/d/vob.dbd");
    EXPECT_EQ(dbpath_dict_file(out, "/abs/vob", std::string("/d")), 0);
    EXPECT_EQ(out, "/abs/vob.dbd");
    // A directory in the database name takes precedence over the file directory, so /f is used
    // only for the bare name below.
    EXPECT_EQ(dbpath_data_file(out, "vob.d01", "/db/vob", std::string("/f")), 0);
    EXPECT_EQ(out, "/db/vob.d01");
    EXPECT_EQ(dbpath_data_file(out, "vob.d01", "vob", std::string("/f")), 0);
    EXPECT_EQ(out, "/f/vob.d01");
    ASSERT_EQ(d_set_file_path("/w", nullptr), 0);
    EXPECT_EQ(dbpath_dict_file(out, "/x/vob", std::nullopt), 0);
    EXPECT_EQ(out, "/w/x/vob.dbd");  // the prefix goes in front of absolute paths too
    // The inverse of the prefixing: the leading "/w/" is taken off again.
    EXPECT_EQ(o_log_relative_name("/w/x/vob.d01"), "x/vob.d01");
    std::string longp(1030, 'p');
    capture_engine_output();
    EXPECT_EQ(dbpath_normalize(longp), -35);
    EXPECT_NE(engine_errors().find("KSTRL0350E"), std::string::npos);
}

}  // namespace
