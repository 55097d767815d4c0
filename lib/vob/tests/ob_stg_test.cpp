// Storage directory operations: the relative part the server receives,
// existing directories, failures reduced or passed on, and pathnames that
// are not safely inside the storage directory (refused before any call).
#include <gtest/gtest.h>

#include <string>

#include "lib/vob/clients/vobsvr_clnt.h"
#include "lib/vob/model/ob_stg.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/handle/map_hooks.h"

using namespace vob_test;

namespace {

class ObStg : public vob_fixture {
protected:
    void SetUp() override {
        open("obstg", [](db_handle_t *, db_test::vob_builder &) {});
        hook_.answer("vobsvr_get_handle", 0);
        hook_.answer("vobsvr_contact_call", 0);
        hook_.answer("vobsvr_get_vob_owner", 0);
        hook_.answer("vobsvr_create_container", 0);
        hook_.answer("vobsvr_symlink", 0);
        hook_.answer("vobsvr_remove_container", 0);
        vobsvr_standin()->last_path[0] = '\0';
    }
    int server_calls() {
        return hook_.count("vobsvr_create_container") + hook_.count("vobsvr_symlink") +
               hook_.count("vobsvr_remove_container");
    }
    test_clock clock_;
    call_hook hook_;
};

TEST_F(ObStg, ServerGetsTheRelativePartAfterEitherSeparator) {
    ASSERT_EQ(ob_stg_mkdir(v_, "pools", (s_.dir + "/s/sdft").c_str(), 0), 0);
    EXPECT_STREQ(vobsvr_standin()->last_path, "s/sdft");
    ASSERT_EQ(ob_stg_mkdir(v_, "pools", (s_.dir + "\\c\\cdft").c_str(), 0), 0);
    EXPECT_STREQ(vobsvr_standin()->last_path, "c\\cdft");
    ASSERT_EQ(ob_stg_symlink(v_, "../target", (s_.dir + "/s/link").c_str()), 0);
    EXPECT_STREQ(vobsvr_standin()->last_path, "s/link");
    ASSERT_EQ(ob_stg_rmdir(v_, (s_.dir + "/s/sdft").c_str()), 0);
    EXPECT_STREQ(vobsvr_standin()->last_path, "s/sdft");
}

TEST_F(ObStg, ExistingDirectoryIsAcceptedOnlyWithTheFlag) {
    hook_.answer("vobsvr_create_container", 1067);
    std::string err = stderr_of([&] { EXPECT_EQ(ob_stg_mkdir(v_, "the pool", (s_.dir + "/p").c_str(), 1), 0); });
    EXPECT_EQ(err, "");
    err = stderr_of([&] { EXPECT_EQ(ob_stg_mkdir(v_, "the pool", (s_.dir + "/p").c_str(), 0), 1067); });
    EXPECT_NE(err.find("Unable to create directory \"the pool\""), std::string::npos) << err;
    // Other failures: symlink passes the server's status on, rmdir gives 1001.
    hook_.answer("vobsvr_symlink", 1004);
    err = stderr_of([&] { EXPECT_EQ(ob_stg_symlink(v_, "t", (s_.dir + "/l").c_str()), 1004); });
    EXPECT_NE(err.find("Unable to create symbolic link to \"t\" at \"l\""), std::string::npos) << err;
    hook_.answer("vobsvr_remove_container", 1067);
    err = stderr_of([&] { EXPECT_EQ(ob_stg_rmdir(v_, (s_.dir + "/p").c_str()), 1001); });
    EXPECT_NE(err.find("Unable to remove \"" + s_.dir + "/p\""), std::string::npos) << err;
}

TEST_F(ObStg, UnsafePathnamesAreRefusedWithoutAServerCall) {
    const std::string d = s_.dir;
    const std::string bad[] = {d + "/../x", d + "/a/../../x", d + "/a//b", d + "//a", d + "/",
                               d + "/a/", d + "x/a", d, "/elsewhere/a", d.substr(0, d.size() - 1) + "/a",
                               d + "/..", d + "\\..\\x"};
    for (const std::string &p : bad) {
        take_error_log();
        EXPECT_EQ(ob_stg_mkdir(v_, "x", p.c_str(), 1), 1072) << p;
        EXPECT_EQ(ob_stg_symlink(v_, "t", p.c_str()), 1072) << p;
        EXPECT_EQ(ob_stg_rmdir(v_, p.c_str()), 1072) << p;
    }
    EXPECT_EQ(ob_stg_rmdir(v_, nullptr), 1072);
    take_error_log();
    EXPECT_EQ(server_calls(), 0);
    // "..." and names that merely hold dots are ordinary components.
    EXPECT_EQ(ob_stg_mkdir(v_, "x", (d + "/.../a..b").c_str(), 0), 0);
    EXPECT_EQ(server_calls(), 1);
}

TEST_F(ObStg, ServerHandleFailureIsTheResult) {
    hook_.answer("vobsvr_get_handle", 1002);
    EXPECT_EQ(ob_stg_mkdir(v_, "x", (s_.dir + "/a").c_str(), 0), 1002);
    EXPECT_EQ(ob_stg_rmdir(v_, (s_.dir + "/a").c_str()), 1002);
    EXPECT_EQ(server_calls(), 0);
}

}  // namespace
