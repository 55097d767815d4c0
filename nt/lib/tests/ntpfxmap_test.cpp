/*
 * Tests the shared map that ties UNC prefixes to drives, both through its functions and by reading
 * and writing its bytes. Each test writes a network table, lays down entries by hand or registers
 * them, then checks conversions, reference counts and the resulting image. The entries form a
 * packed list ended by a zero length, so most offsets follow from the lengths before them. Several
 * tests damage that list or fill it to the last byte to pin down its bounds.
 */
#include "nt/lib/ntpfxmap.h"

#include "platform/network.h"
#include "platform/registry.h"
#include "lib/ks/ntregy.h"
#include "nt/lib/tests/support/pfxmap_view.h"

#include "tests/common/temp_dir.h"
#include "tests/common/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

class Pfxmap : public ::testing::Test {
protected:
    // Declared before the view, so it is destroyed after it: the sub-area is released while the
    // host root still exists.
    orvo_test::host_root root{"pfxmap_"};
    pfxmap_view view;
    unsigned char *map = nullptr;
    std::string y = root / "dirs/y", x = root / "dirs/x";

    void SetUp() override {
        root.make_dirs("var/cache");
        root.make_dirs("network");
        // Opening also flushes the map, so a test starts with an empty list and can place its
        // first entry at offset 0.
        ASSERT_TRUE(view.open());
        map = view.map;
    }

    // Opening the stream truncates the file, so each call replaces the whole table rather than
    // adding to it.
    void table(const std::string &text) { std::ofstream(host_net_path(), std::ios::binary) << text; }
    // The end marker's offset.
    size_t end() const {
        // Steps from length to length until one is zero. The loop has no bound of its own, so it
        // needs a list whose end marker lies inside the map.
        size_t off = 0;
        uint32_t len;
        while (memcpy(&len, map + off, 4), len) off += len;
        return off;
    }
    // Writes an entry where the end marker stands, the way the map does.
    size_t put(const std::string &registered, char letter, uint8_t flags, uint32_t refs = 1) {
        // An entry holds its length at 0, references at 4, flags at 8, the drive at 9 and 10, and
        // the prefix at 12. The prefix always ends in a backslash, but the length is 16 plus the
        // name as registered: "\\srv\exp" gives 25, and with a final backslash 26.
        size_t off = end();
        std::string pfx = registered.back() == '\\' ? registered : registered + "\\";
        uint32_t len = static_cast<uint32_t>(16 + registered.size());
        // Clears four bytes beyond the entry as well, which become the new end marker, and leaves
        // the padding zero for byte comparisons.
        memset(map + off, 0, len + 4);
        memcpy(map + off, &len, 4);
        memcpy(map + off + 4, &refs, 4);
        map[off + 8] = flags;
        if (letter) map[off + 9] = static_cast<unsigned char>(letter), map[off + 10] = ':';
        memcpy(map + off + 12, pfx.c_str(), pfx.size() + 1);
        return off;
    }
    uint32_t u32(size_t off) const { return view.u32(off); }
    bytes image() const { return bytes(map, map + NTPFXMAP_SIZE); }
    std::string convert(const std::string &path, size_t size = 1024, int *rc = nullptr) {
        // The buffer always holds the whole path, even when the size passed on is smaller, so a
        // tight limit can be tested without overrunning the copy.
        std::vector<char> buf(size > path.size() ? size : path.size() + 1);
        memcpy(buf.data(), path.c_str(), path.size() + 1);
        int r = ntpfxmap_convert(buf.data(), size);
        if (rc) *rc = r;
        return buf.data();
    }
    std::string computer() const { return lower(host_computer_name()); }
};

TEST_F(Pfxmap, ConversionThroughTheLongestPrefix) {
    table("drive Y connected //srv/exp " + y + "\ndrive X connected //srv/exp/sub " + x + "\n");
    put("\\\\srv\\exp", 'Y', 0);
    // Longer than the first entry and placed after it, so //srv/exp/sub/f becoming x/f shows that
    // length decides and not order. The backslash at the end of the prefix keeps /subway with the
    // shorter entry.
    put("\\\\srv\\exp\\sub\\", 'X', 0);
    put("\\\\srv\\data", 0, NTPFXMAP_NOCASE | NTPFXMAP_PRECONNECTED);
    struct row {
        std::string in, out;
        int rc;
    } rows[] = {
        {"//srv/exp/a/b", y + "/a/b", 0},
        {"//srv/exp", y + "/", 0},
        {"//srv/exp/", y + "/", 0},
        {"\\\\srv\\exp\\a", y + "/a", 0},
        {"//srv/export/a", "//srv/export/a", 0},
        {"//srv/exp/sub/f", x + "/f", 0},
        {"//srv/exp/subway", y + "/subway", 0},
        {"//SRV/exp/a", "//SRV/exp/a", 0},        // an export compares exactly
        {"//SRV/Data/f", "//SRV/Data/f", 0},      // a share without a drive stays
        {"//other/exp/a", "//other/exp/a", 0},
        {"//" + computer() + "/exp/a", "//" + computer() + "/exp/a", 0},
        {"relative/exp", "relative/exp", -1},
    };
    for (const row &r : rows) {
        int rc = 9;
        testing::internal::CaptureStderr();
        EXPECT_EQ(convert(r.in, 1024, &rc), r.out) << r.in;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, r.rc) << r.in;
        if (r.rc) {
            EXPECT_NE(err.find("Invalid UNC name - " + r.in + "\n"), std::string::npos) << err;
        }
    }
    // A result that does not fit leaves the pathname as it was.
    int rc = 0;
    // The input fills the 12 bytes exactly with its NUL; the drive's directory makes the result
    // longer.
    EXPECT_EQ(convert("//srv/exp/a", 12, &rc), "//srv/exp/a");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(ntpfxmap_convert(nullptr, 10), 0);
}

TEST_F(Pfxmap, PercentPathnamesExpandInPlace) {
    setenv("SystemRoot", "/win", 1);
    int rc = 1;
    EXPECT_EQ(convert("%SystemRoot%\\x", 64, &rc), "/win\\x");
    EXPECT_EQ(rc, 0);
    // "/win\x" is 6 characters and needs 7 bytes with its NUL, so a size of 6 is refused and 7
    // below succeeds, though the unexpanded text is 14 characters long.
    EXPECT_EQ(convert("%SystemRoot%\\x", 6, &rc), "%SystemRoot%\\x");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(convert("%SystemRoot%\\x", 7, &rc), "/win\\x");
    // Both calls accept such a path and return 0, but neither leaves an entry behind.
    EXPECT_EQ(ntpfxmap_register("%SystemRoot%\\x"), 0);
    EXPECT_EQ(ntpfxmap_unregister("%SystemRoot%\\x"), 0);
    EXPECT_EQ(end(), 0u);
}

TEST_F(Pfxmap, WindowsShareEntryIsByteExact) {
    table("share //srv/Data\nshare //srv/tools\n");
    EXPECT_EQ(ntpfxmap_register("//srv/data/dir/f"), 0);
    // 26 bytes of entry and 4 of end marker. The numbers are stored low byte first, so setting one
    // byte is enough for each small value.
    bytes want(16 + 10 + 4, 0);
    want[0] = 26;                       // 16 + "\\srv\Data"
    want[4] = 1;                        // one reference
    want[8] = NTPFXMAP_NOCASE | NTPFXMAP_PRECONNECTED;
    // The 11 bytes leave out the NUL, which the zeroed vector already supplies.
    memcpy(want.data() + 12, "\\\\srv\\data\\", 11);  // lower case, final backslash
    EXPECT_EQ(bytes(map, map + want.size()), want);
    EXPECT_EQ(convert("//srv/data/dir/f"), "//srv/data/dir/f");  // no drive: unchanged
    testing::internal::CaptureStderr();
    EXPECT_EQ(ntpfxmap_register("//srv/none/f"), -1);
    EXPECT_EQ(ntpfxmap_register("no/unc"), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ntpfxmap_register(("//" + computer() + "/data/f").c_str()), 0);
    EXPECT_EQ(u32(0), 26u);  // the earlier entry is all there is
}

TEST_F(Pfxmap, ReferencesAndDisconnection) {
    table("drive Y connected //srv/exp " + y + "\ndrive W connected //srv/pre " + x + "\n");
    put("\\\\srv\\exp", 'Y', 0, 2);            // connected by the map
    put("\\\\srv\\pre\\", 'W', NTPFXMAP_PRECONNECTED);
    uint32_t by_map, before;
    ntpfxmap_get_drive_maps(&by_map, &before);
    // Drives are bits counted from A, so Y is bit 24 and W is bit 22. The preconnected flag
    // decides which of the two masks an entry lands in.
    EXPECT_EQ(by_map, 1u << ('Y' - 'A'));
    EXPECT_EQ(before, 1u << ('W' - 'A'));
    EXPECT_EQ(ntpfxmap_unregister("//srv/exp/a"), 0);
    // The count drops from 2 to 1, so both the entry and its drive have to stay.
    EXPECT_EQ(u32(4), 1u);
    std::string s;
    EXPECT_EQ(host_net_get_connection('Y', &s), 0u);  // still connected
    // A drive name in lower case finds the same entry; this takes the last reference away.
    EXPECT_EQ(ntpfxmap_unregister("y:"), 0);
    EXPECT_EQ(host_net_get_connection('Y', &s), 2250u);  // the map's drive is disconnected
    EXPECT_STREQ(reinterpret_cast<char *>(map + 12), "\\\\srv\\pre\\");  // moved down
    EXPECT_EQ(ntpfxmap_unregister("//srv/pre"), 0);
    EXPECT_EQ(host_net_get_connection('W', &s), 0u);  // never the map's to disconnect
    EXPECT_EQ(end(), 0u);
    EXPECT_EQ(ntpfxmap_unregister("//srv/pre"), 0);  // nothing left: still 0
}

TEST_F(Pfxmap, EntryEndingAtTheLastByteFitsOneMoreIsRefused) {
    // Seven drive entries of 1022 bytes, then a share entry of the rest.
    std::string text;
    for (int i = 0; i < 7; i++) {
        // With its last letter the name has 1000 characters. "\\srv\" brings it to 1006 and the
        // fixed 16 to 1022; the differing last letter keeps the seven prefixes distinct.
        std::string name = std::string(999, 'a') + static_cast<char>('a' + i);
        text += std::string("drive ") + static_cast<char>('A' + i) + " connected //srv/" + name + " /d\n";
        put("\\\\srv\\" + name, static_cast<char>('A' + i), 0);
    }
    const size_t used = end();
    ASSERT_EQ(used, 7u * 1022);
    // 16 + registered length + 4 for the end marker reaches byte 8192.
    const size_t exact = NTPFXMAP_SIZE - used - 16 - 4 - 6;  // "\\shr\" is 6 characters
    // In a map of 8192 bytes the seven entries use 7154, so exact is 1012. That entry takes 16 + 6
    // + 1012 = 1034 bytes and ends at 8188, leaving just the four bytes of the end marker.
    std::string fits = std::string(exact, 'f'), over = std::string(exact + 1, 'o');
    // The shares are on another server: the NFS provider has no drives there.
    table(text + "share //shr/" + over + "\nshare //shr/" + fits + "\n");
    bytes before = image();
    testing::internal::CaptureStderr();
    EXPECT_EQ(ntpfxmap_register(("//shr/" + over + "/x").c_str()), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("No more room in prefix map\n"), std::string::npos);
    // A refusal must not leave a partly written entry, so the whole image is compared.
    EXPECT_EQ(image(), before);
    EXPECT_EQ(ntpfxmap_register(("//shr/" + fits + "/x").c_str()), 0);
    EXPECT_EQ(u32(used), 16 + 6 + exact);
    EXPECT_EQ(used + u32(used) + 4, NTPFXMAP_SIZE);
    EXPECT_EQ(u32(NTPFXMAP_SIZE - 4), 0u);
}

TEST_F(Pfxmap, DamagedEntriesAreStaleAndNeverReadPast) {
    table("drive Y connected //srv/one " + y + "\ndrive X connected //srv/two " + x +
          "\ndrive W connected //srv/three " + x + "/w\n");
    struct row {
        const char *what;
        uint32_t second_len;  // 0: leave; else the second entry's length
        bool cut_nul;          // fill the second prefix's NUL and padding
        bool third_survives;
        bool damage;           // a sweep clears everything from the second entry on
    } rows[] = {{"length 0 ends the list", 0xFFFFFFFF, false, false, false},
                {"length shorter than a header", 5, false, false, true},
                {"length past the end", 9000, false, false, true},
                {"length leaving no end marker", NTPFXMAP_SIZE, false, false, true},
                {"prefix without its NUL", 0, true, true, false}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Every row starts from an empty map, whatever damage the row before left.
        ASSERT_EQ(ntpfxmap_flush(), 0);
        put("\\\\srv\\one", 'Y', 0);
        size_t second = put("\\\\srv\\two", 'X', 0);
        put("\\\\srv\\three", 'W', 0);
        // Zero in the table means no change, so 0xFFFFFFFF stands for writing a real zero length.
        if (r.second_len == 0xFFFFFFFF) memset(map + second, 0, 4);
        else if (r.second_len) memcpy(map + second, &r.second_len, 4);
        // Fills from the prefix to the end of the entry, 13 bytes here, so no NUL is left inside
        // it. The length stays intact, which lets the walk still step on to the third entry.
        if (r.cut_nul) memset(map + second + 12, 'z', u32(second) - 12);
        EXPECT_EQ(convert("//srv/one/f"), y + "/f");
        EXPECT_EQ(convert("//srv/two/f"), "//srv/two/f");
        EXPECT_EQ(convert("//srv/three/f"), r.third_survives ? x + "/w/f" : "//srv/three/f");
        int stale = ntpfxmap_validate_all();
        // A bad length counts as one stale entry, however much lies behind it. A zero length is
        // simply the end of the list and counts as none.
        EXPECT_EQ(stale, r.second_len == 0xFFFFFFFF ? 0 : 1);
        uint32_t by_map, before;
        ntpfxmap_get_drive_maps(&by_map, &before);  // sweeps the damage away
        // X is never expected, since each row spoils the second entry. W is expected only where
        // the walk can get past the damage.
        uint32_t want = 1u << ('Y' - 'A');
        if (r.third_survives) want |= 1u << ('W' - 'A');
        EXPECT_EQ(by_map, want);
        EXPECT_EQ(before, 0u);
        if (r.damage) {
            EXPECT_EQ(end(), second);
            // The sweep must zero everything up to the last byte, not just put an end marker at
            // the second entry.
            EXPECT_EQ(bytes(map + second, map + NTPFXMAP_SIZE), bytes(NTPFXMAP_SIZE - second, 0));
        }
    }
}

TEST_F(Pfxmap, AnyDamageToTheFirstEntriesIsSurvived) {
    table("drive Y connected //srv/one " + y + "\nshare //shr/s\n");
    put("\\\\srv\\one", 'Y', 0);
    put("\\\\srv\\two", 'X', 0);
    const bytes good = image();
    // Two entries of 25 bytes and the end marker take 54 bytes, so 56 also covers two bytes beyond
    // the list.
    for (size_t i = 0; i < 56; i++)
        for (unsigned char v : {0x00, 0x01, 0x0C, 0x80, 0xFF}) {
            // Restores the intact image first, so each round has exactly one changed byte.
            memcpy(map, good.data(), good.size());
            map[i] = v;
            // The results of these calls are ignored, as they vary with the byte hit; what counts
            // is that they return and leave a list that ends within the map.
            convert("//srv/one/f");
            uint32_t a, b;
            ntpfxmap_get_drive_maps(&a, &b);
            ntpfxmap_validate_all();
            ntpfxmap_register("//shr/s/f");
            ntpfxmap_unregister("//srv/one/f");
            ASSERT_LE(end(), NTPFXMAP_SIZE - 4u);
        }
}

TEST_F(Pfxmap, StaleEntriesAreCountedNotRemoved) {
    table("drive Y connected //srv/one " + y + "\ndrive X offered //srv/two " + x + "\n");
    put("\\\\srv\\one", 'Y', 0);
    put("\\\\srv\\two", 'X', 0);      // its drive is not connected
    put("\\\\srv\\other", 'Y', 0);    // its drive reaches something else
    EXPECT_EQ(ntpfxmap_validate_all(), 2);
    // The first length, 25, is the offset of the second entry, and its flags are 8 bytes further
    // on.
    EXPECT_EQ(map[u32(0) + 8], NTPFXMAP_STALE);
    EXPECT_EQ(end(), 25u + 25 + 27);
    // A stale entry no longer converts.
    EXPECT_EQ(convert("//srv/two/f"), "//srv/two/f");
}

TEST_F(Pfxmap, SwitchedOffByDisableAutomounting) {
    table("drive Y connected //srv/exp " + y + "\nshare //srv/data\n");
    put("\\\\srv\\exp", 'Y', 0);
    uint32_t one = 1;
    ASSERT_EQ(ntregy_set_param(NTREGY_DISABLE_AUTOMOUNTING, &one, nullptr), 0u);
    // The setting takes effect once the setup is forgotten, so this follows both the change here
    // and its removal below.
    ntpfxmap_forget_setup();
    bytes before = image();
    EXPECT_EQ(convert("//srv/exp/a"), "//srv/exp/a");
    EXPECT_EQ(ntpfxmap_register("//srv/data/x"), 0);
    EXPECT_EQ(ntpfxmap_unregister("//srv/exp/a"), 0);
    EXPECT_EQ(ntpfxmap_flush(), 0);
    EXPECT_EQ(ntpfxmap_validate_all(), 0);
    // Non-zero start values show that the call clears both masks even when switched off.
    uint32_t a = 9, b = 9;
    ntpfxmap_get_drive_maps(&a, &b);
    EXPECT_EQ(a | b, 0u);
    EXPECT_EQ(image(), before);
    ASSERT_EQ(ntregy_del_param(NTREGY_DISABLE_AUTOMOUNTING, nullptr), 0u);
    ntpfxmap_forget_setup();
    // The entry written before the switch-off converts again, so disabling had left it in place.
    EXPECT_EQ(convert("//srv/exp/a"), y + "/a");
}

}  // namespace
