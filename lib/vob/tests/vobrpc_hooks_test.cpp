// objectd's versions of the program hooks: mounted pathnames are an
// architectural violation, the pool maps reload at registration, the view
// cache has nothing to update.  Each test installs them and puts the
// defaults back.
#include "lib/vob/api/vob_ob.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/ks/imsg.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_stg.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/handle/map_hooks.h"

using namespace vob_test;

namespace {

// The search resumes one character after each hit, so overlapping matches count too. An exact
// count lets the tests catch a message logged twice as well as one missing.
int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class VobrpcHooks : public ::testing::Test {
protected:
    // The hooks go in after the common setup, and the error log is drained last, so that a test
    // reads only messages its own calls produced.
    void SetUp() override {
        setup();
        hook_.answer("acc_check_open_vob", 0);
        vobrpc_install_hooks();
        take_error_log();
    }
    // The hooks and trace settings are process-wide and would leak into later tests. The pool map
    // hook is put back to map_rgy_load_poolmaps by name, while the others are reset with null.
    void TearDown() override {
        vob_ob_set_hooks(nullptr, nullptr, nullptr, nullptr);
        map_set_refresh_poolmaps_hook(map_rgy_load_poolmaps);
        map_set_mount_pname_hook(nullptr);
        imsg_set_trace_verbosity(0);
        imsg_set_trace_subsys("");
    }
    call_hook hook_;
};

TEST_F(VobrpcHooks, MountedPathnamesAreAnArchitecturalViolation) {
    // Both lookups are expected to log the same function name, although they are different entry
    // points.
    struct {
        const char *function;
        tbs_status_t (*lookup)(const char *, vobinfo_t **);
    } cases[] = {{"map_mount_pname_to_vobh", vob_ob_mount_pname_to_vobh},
                 {"map_mount_pname_to_vobh", vob_ob_l_mount_pname_to_vobh}};
    for (const auto &c : cases) {
        // The address 0x1 is only compared, never followed; finding it unchanged shows that a
        // refused lookup leaves the caller's cell alone.
        vobinfo_t *cell = reinterpret_cast<vobinfo_t *>(0x1);
        stderr_of([&] { EXPECT_EQ(c.lookup("/m/vob1", &cell), 1001); });
        EXPECT_EQ(cell, reinterpret_cast<vobinfo_t *>(0x1));
        std::string log = take_error_log();
        EXPECT_EQ(count_of(log, "Invalid architectural violation calling " +
                                    std::string(c.function) + "(/m/vob1)"),
                  1)
            << log;
        EXPECT_EQ(count_of(log, "Internal Error detected"), 1) << log;
    }
    char buf[16] = "x";
    stderr_of([&] { EXPECT_EQ(map_get_default_vobtag_by_pname("/m/t", 0, sizeof buf, buf), 1001); });
    EXPECT_EQ(count_of(take_error_log(),
                       "Invalid architectural violation calling map_get_default_vobtag_by_pname(/m/t)"),
              1);
    tbs_oid_t oid{};
    tbs_uuid_t replica{};
    char a[8], b[8], c[8], d[8];
    int flag = 0;
    stderr_of([&] {
        // Each 8 is the size of the array that follows it, so the two must change together.
        EXPECT_EQ(nmf_mount_pname_to_vob_info("/m/n", 0, 1, &oid, &replica, 8, a, 8, b, 8, c, 8, d,
                                              &flag),
                  1001);
    });
    EXPECT_EQ(count_of(take_error_log(),
                       "Invalid architectural violation calling nmf_mount_pname_to_vob_info(/m/n)"),
              1);
}

TEST_F(VobrpcHooks, RegistrationReloadsThePoolMaps) {
    storage s = make_storage("rpchooks", false);
    rgy_object(s);
    // The pool map travels inside the tag's mount options: the part after s/sdft= up to the
    // semicolon, /net/pools/sdft, is what must come back as the single map.
    rgy_tag(s, "/vobs/rpchooks", "-mount_options=s/sdft=/net/pools/sdft;");
    vobinfo_t *v = nullptr;
    ASSERT_EQ(vob_ob_stg_pname_to_vobh(s.dir.c_str(), 0, &v), 0);
    map_poolmaps_t maps{};
    ASSERT_EQ(map_get_poolmaps(v, &maps), 0);
    // A fatal check, because the next line reads pnames[0], which needs at least one entry.
    ASSERT_EQ(maps.count, 1);
    EXPECT_STREQ(maps.pnames[0], "/net/pools/sdft");
    map_unregister_vob(&v);
}

TEST_F(VobrpcHooks, CacheActionOnEveryVobNeverTracesAViewCacheFailure) {
    // Without this subsystem and verbosity the trace could be silent and the search for a missing
    // message would prove nothing; the failing hook below shows that the message does appear under
    // these settings.
    imsg_set_trace_subsys("vob");
    imsg_set_trace_verbosity(2);
    for (int action : {2, 3, 4}) {
        std::string out = stderr_of([&] { EXPECT_EQ(vob_ob_all_cache_action(nullptr, action, 0), 0); });
        EXPECT_EQ(out.find("view client cache"), std::string::npos) << action << out;
    }
    // A program whose hook fails is told; the result stands.
    static int given = -1;
    vob_ob_set_hooks(nullptr, [](int a) -> tbs_status_t { given = a; return 5; }, nullptr, nullptr);
    for (int action : {3, 4}) {
        std::string out = stderr_of([&] { EXPECT_EQ(vob_ob_all_cache_action(nullptr, action, 0), 0); });
        // The hook's status 5 appears only in the trace, while the call itself still returns 0.
        EXPECT_NE(out.find("vob_ob_all_cache_action failed to update the view client cache: 5"),
                  std::string::npos)
            << out;
        EXPECT_EQ(given, action);
    }
    // An action the hook does not know reaches it as 0.
    stderr_of([&] { EXPECT_EQ(vob_ob_all_cache_action(nullptr, 9, 0), 0); });
    EXPECT_EQ(given, 0);
    // Refused by the caches: their status, no hook.
    given = -1;
    stderr_of([&] { EXPECT_EQ(vob_ob_all_cache_action(nullptr, 5, 0), 1001); });
    EXPECT_EQ(given, -1);
    // The first read drains whatever the calls above logged; the second shows that reading empties
    // the log.
    take_error_log();
    EXPECT_EQ(take_error_log(), "");
}

}  // namespace
