// The prefix map's NFS provider: exports from an rpcgen-built MOUNT server on
// loopback rpcbind, drives from the network stand-in.
#include "nt/lib/ntpfxmap.h"

#include "platform/network.h"
#include "nt/lib/tests/support/pfxmap_view.h"
#include "tests/common/peer.h"
#include "tests/common/temp_dir.h"
#include "tests/common/text.h"
#include "tests/mount/support/mount_peer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Fixture for tests that need the real MOUNT program number. The drive table under the temporary
// root decides which drives can be had: Y:, X: and W: are offered, each backed by its own
// directory, so a converted path shows which drive was chosen.
class PfxmapNfs : public ::testing::Test {
protected:
    orvo_test::host_root root{"pfxmap_nfs_"};
    std::string y = root / "y", x = root / "x", w = root / "w";
    pfxmap_view view;
    unsigned char *map = nullptr;
    std::unique_ptr<mount_test::program_lock> hold;

    void SetUp() override {
        std::string why;
        ORVO_REQUIRE_PEER(mount_test::peer_available(&why), why);
        // Taken before a test starts its server and held until the fixture is destroyed. The
        // server is a local of the test body, so it has exited by then and the next holder finds
        // the program free.
        hold = std::make_unique<mount_test::program_lock>();
        root.make_dirs("var/cache");
        root.make_dirs("network");
        // The temporary stream is closed at the end of this statement, so the table is complete on
        // disk before the map is opened. Its remotes are spelled both as //host/dir and host:/dir,
        // and both must match an export.
        std::ofstream(host_net_path()) << "drive Y offered //localhost/exp " << y << "\n"
                                       << "drive X offered localhost:/exp/sub " << x << "\n"
                                       << "drive W offered //localhost/ " << w << "\n";
        ASSERT_TRUE(view.open());
        map = view.map;
    }
    // Converts in place in a 1024-byte buffer, so path must be shorter than that. A path that no
    // entry matches also returns 0 and comes back unchanged.
    std::string convert(const std::string &path) {
        char buf[1024];
        strcpy(buf, path.c_str());
        EXPECT_EQ(ntpfxmap_convert(buf, sizeof buf), 0) << path;
        return buf;
    }
    uint32_t u32(size_t off) const { return view.u32(off); }
    bool connected(char letter) {
        std::string remote;
        return host_net_get_connection(letter, &remote) == 0;
    }
    // Each call overwrites last_err, so check it before the next call.
    int quietly(int (*op)(const char *), const std::string &path) {
        testing::internal::CaptureStderr();
        int rc = op(path.c_str());
        last_err = testing::internal::GetCapturedStderr();
        return rc;
    }
    std::string last_err;
};

TEST_F(PfxmapNfs, RegisteredExportsConvertToTheirDrives) {
    mount_test::server srv(0, {"/exp=eng,qa", "/exp/sub=eng", "/=all"});
    ASSERT_TRUE(srv.ready());
    // Two registrations: one entry with two references; the drive the table
    // offers for the export is connected once.
    EXPECT_EQ(quietly(ntpfxmap_register, "//localhost/exp/a/b"), 0);
    // Z: is not in the table, so trying it is reported as error 67; registration still returns 0
    // and Y: ends up connected.
    EXPECT_NE(last_err.find("Could not connect [Z:] to [\\\\localhost\\exp] - error 67"), std::string::npos)
        << last_err;
    EXPECT_EQ(quietly(ntpfxmap_register, "//localhost/exp/c"), 0);
    // The size word is 16 plus the 15 characters of the remote name, 31. The count follows at 4, a
    // flag byte at 8, the drive at 9 and, after the 3 bytes of "Y:" and its NUL, the remote at 12
    // with a closing backslash.
    EXPECT_EQ(u32(0), 16u + strlen("\\\\localhost\\exp"));
    EXPECT_EQ(u32(4), 2u);
    EXPECT_STREQ(reinterpret_cast<char *>(map + 9), "Y:");
    EXPECT_STREQ(reinterpret_cast<char *>(map + 12), "\\\\localhost\\exp\\");
    EXPECT_TRUE(connected('Y'));
    EXPECT_EQ(convert("//localhost/exp/a/b"), y + "/a/b");
    EXPECT_EQ(convert("//localhost/exp"), y + "/");
    // "/exp" begins "/export" as text but not as a path component. The export "/" would cover it,
    // yet nothing has been registered through it so far, so the path stays as it is.
    EXPECT_EQ(convert("//localhost/export/a"), "//localhost/export/a");
    // The longest matching export wins, and a longer prefix converts first.
    EXPECT_EQ(quietly(ntpfxmap_register, "//localhost/exp/sub/f"), 0);
    EXPECT_TRUE(connected('X'));
    EXPECT_EQ(convert("//localhost/exp/sub/f"), x + "/f");
    // The export "/" takes every other pathname of the server.
    EXPECT_EQ(quietly(ntpfxmap_register, "//localhost/other/z"), 0);
    EXPECT_EQ(convert("//localhost/other/z"), w + "/other/z");
    uint32_t by_map = 0, before = 0;
    ntpfxmap_get_drive_maps(&by_map, &before);
    // Bit 0 stands for A:, so Y:, X: and W: are bits 24, 23 and 22, together 0x1C00000.
    EXPECT_EQ(by_map, (1u << ('Y' - 'A')) | (1u << ('X' - 'A')) | (1u << ('W' - 'A')));
    EXPECT_EQ(before, 0u);
    // The second unregistration disconnects the drive and drops the entry.
    EXPECT_EQ(ntpfxmap_unregister("//localhost/exp/a/b"), 0);
    EXPECT_TRUE(connected('Y'));
    EXPECT_EQ(ntpfxmap_unregister("//localhost/exp/c"), 0);
    EXPECT_FALSE(connected('Y'));
    EXPECT_EQ(convert("//localhost/exp/a/b"), w + "/exp/a/b");  // now through "/"
}

TEST_F(PfxmapNfs, DriveConnectedBeforeIsUsedAndKept) {
    // Opening the stream truncates the table, so the three offers from SetUp are gone and V:,
    // backed by the directory y, is the sole drive.
    std::ofstream(host_net_path()) << "drive V connected localhost:/exp " << y << "\n";
    mount_test::server srv(0, {"/exp"});
    ASSERT_TRUE(srv.ready());
    EXPECT_EQ(quietly(ntpfxmap_register, "//localhost/exp/a"), 0);
    EXPECT_EQ(last_err, "");
    EXPECT_EQ(map[8], NTPFXMAP_PRECONNECTED);
    EXPECT_EQ(convert("//localhost/exp/a"), y + "/a");
    // Unregistering by drive name empties the map, but a drive that was connected beforehand must
    // stay connected.
    EXPECT_EQ(ntpfxmap_unregister("V:"), 0);
    EXPECT_TRUE(connected('V'));
    EXPECT_EQ(u32(0), 0u);
}

TEST_F(PfxmapNfs, NoMatchingExportOrNoMountService) {
    {
        mount_test::server srv(0, {"/elsewhere"});
        ASSERT_TRUE(srv.ready());
        EXPECT_EQ(quietly(ntpfxmap_register, "//localhost/exp/a"), -1);
        EXPECT_EQ(u32(0), 0u);
    }
    // The block above has ended its server, so this failure comes from reaching the service, not
    // from an export list without a match.
    EXPECT_EQ(quietly(ntpfxmap_register, "//localhost/exp/a"), -1);
    EXPECT_EQ(last_err.rfind("SHWMNT: ", 0), 0u) << last_err;
    EXPECT_EQ(u32(0), 0u);
    EXPECT_FALSE(connected('Y'));
}

}  // namespace
