// The broker's run-time parameters file and the port rules built on it.
// A process keeps its rules once found, so each program's rule is looked
// at in one test only.
#include "lib/hubd/client/hubd.h"
#include "lib/hubd/client/tests/support/hubd_env.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

TEST(HubdParams, ParametersFileLines) {
    const hubd_test_env &env = hubd_env();
    // A name that is absent or commented out gives 1052; a name present without a value gives
    // 1001. The # cuts the line before the value is looked for, so "FXSHP_STRICT # = 5" counts as
    // having none. Blank, equals sign and colon all separate name from value.
    struct row {
        const char *file;
        int selector;
        tbs_status_t status;
        int value;
    } rows[] = {
        {"FXSHP_STRICT=1 # strict\n", 8, 0, 1},
        {"# FXSHP_STRICT=1\n", 8, 1052, 0},
        {"FXSHP_STRICT\n", 8, 1001, 0},
        {"FXSHP_STRICT # = 5\n", 8, 1001, 0},
        {"IDLE_SLOPE 3\nFXSHP_MIN_PORT = 2000\n", 6, 0, 2000},
        {"FXSHP_MAX_PORT: 4000", 7, 0, 4000},  // last line without its end
        {"TCP_RCV_BUF_SZ 1\n", 12, 1052, 0},
        {"TCP_RCV_BUF_SZ 1\n", 13, 1001, 0},
        {"", 0, 1052, 0},  // no file
    };
    for (const row &r : rows) {
        env.write_params(r.file);
        // The odd start value shows that a failed lookup also writes the output, setting it to 0.
        int v = -7;
        EXPECT_EQ(hubd_get_rt_param(r.selector, &v), r.status) << r.file;
        EXPECT_EQ(v, r.value) << r.file;
    }
    // A name past the first 255 characters of a long line is still found.
    env.write_params(std::string(300, ' ') + "KVADM_SVR_PORT 77\n");
    int v = 0;
    EXPECT_EQ(hubd_get_rt_param(4, &v), 0);
    EXPECT_EQ(v, 77);
    // Empty text stands for no file, so the next test does not inherit these parameters.
    env.write_params("");
}

TEST(HubdParams, AdministrativePortsAreClamped) {
    const hubd_test_env &env = hubd_env();
    env.write_params("KVADM_SVR_PORT=80\nFXADM_SVR_PORT=70000\n");
    uint16_t lo = 0, hi = 0;
    int strict = -1;
    ASSERT_EQ(hubd_bindport_has_port_range(390523, &lo, &hi, &strict), 1);
    // Port 80 is raised to the floor of 1024, and below 70000 is lowered to 65534. Both ends are
    // equal because the setting names a single port.
    EXPECT_EQ(lo, 1024);
    EXPECT_EQ(hi, 1024);
    ASSERT_EQ(hubd_bindport_has_port_range(390529, &lo, &hi, &strict), 1);
    EXPECT_EQ(lo, 65534);
    EXPECT_EQ(hi, 65534);
    // Kept for the process, whatever the file says later.
    env.write_params("");
    ASSERT_EQ(hubd_bindport_has_port_range(390523, &lo, &hi, &strict), 1);
    EXPECT_EQ(lo, 1024);
    // A program without a rule returns 0, which sets it apart from the 1 of those above.
    EXPECT_EQ(hubd_bindport_has_port_range(390512, &lo, &hi, &strict), 0);
}

TEST(HubdParams, AGenericRangeBelowTheFloorCannotBind) {
    const hubd_test_env &env = hubd_env();
    env.write_params("FXSHP_MIN_PORT 100\nFXSHP_MAX_PORT 1000\nFXSHP_STRICT=1 # strict\n");
    uint16_t lo = 0, hi = 0;
    int strict = 0;
    ASSERT_EQ(hubd_bindport_has_port_range(390520, &lo, &hi, &strict), 1);
    // The minimum of 100 is raised to 1026 while the maximum stays at 1000, so the range is empty
    // and no port can satisfy it.
    EXPECT_EQ(lo, 1026);
    EXPECT_EQ(hi, 1000);
    EXPECT_EQ(strict, 1);
    // The second round repeats the failure on a fresh socket, with the rule already found by the
    // process.
    for (int i = 0; i < 2; ++i) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        testing::internal::CaptureStderr();
        // The refusal leaves the socket unbound, which is why the same descriptor can be bound by
        // the call without the range flag. Port 0 in the address then lets the system choose.
        EXPECT_EQ(hubd_bindport(fd, reinterpret_cast<sockaddr *>(&a), sizeof a, 390520, 1, 1), 1035);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Unable to allocate port in specified range: 1026, 1000"),
                  std::string::npos) << err;
        // Without the range flag the rule does not apply.
        EXPECT_EQ(hubd_bindport(fd, reinterpret_cast<sockaddr *>(&a), sizeof a, 390520, 0, 1), 0);
        close(fd);
    }
    env.write_params("");
}

TEST(HubdParams, APlainBindFailureIsReported) {
    int a = socket(AF_INET, SOCK_STREAM, 0), b = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(hubd_bindport(a, reinterpret_cast<sockaddr *>(&s), sizeof s, 1, 0, 1), 0);
    socklen_t len = sizeof s;
    // The first bind asked for port 0; this reads the chosen port back into s, so the second
    // socket asks for the very port already taken.
    getsockname(a, reinterpret_cast<sockaddr *>(&s), &len);
    // Listening makes the clash certain: on Linux, sockets that both set SO_REUSEADDR may share a
    // bound port as long as none of them listens.
    listen(a, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(hubd_bindport(b, reinterpret_cast<sockaddr *>(&s), sizeof s, 1, 0, 1), 1001);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Operation \"bind\" failed:"), std::string::npos) << err;
    testing::internal::CaptureStderr();
    // With the last argument 0 the same failure returns the same status but prints nothing.
    EXPECT_EQ(hubd_bindport(b, reinterpret_cast<sockaddr *>(&s), sizeof s, 1, 0, 0), 1001);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    close(a);
    close(b);
}

}  // namespace
