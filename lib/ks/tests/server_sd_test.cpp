// Descriptors of storage objects: mode bits to the storage layout and back.
#include "lib/ks/server_id_nt.h"
#include "lib/ks/tests/support/storage_env.h"

#include "platform/filesec.h"
#include "include/ks_errno.h"

#include <gtest/gtest.h>

using namespace storage_test;

namespace {

// Owns the descriptor that server_build_sd hands out, so it is freed on every way out of a test,
// including the early return of a failed ASSERT.
struct built {
    server_sd_t *sd = nullptr;
    ~built() { server_sd_free(sd); }
};

// Takes owner and group from SID text and lets server_mode_to_prot derive the three masks. For
// 0754 these are 0x1F01BF, 0x1200A9 and 0x120089, as ModeMasks checks.
server_prot_t prot_of(const char *owner, const char *group, int mode) {
    server_prot_t p;
    p.owner = nt(owner);
    p.group = nt(group);
    server_mode_to_prot(&p, mode);
    return p;
}

// The self-relative form of a built descriptor, as a file would hold it.
server_sd_t self_relative(const server_sd_t &sd) {
    // Encoding and decoding again yields a form that server_parse_sd accepts; the descriptor
    // straight from server_build_sd is refused, as the end of RefusedLists shows. EXPECT is used
    // below because ASSERT cannot return from a function that has a result.
    auto bytes = host_sd_encode(sd);
    server_sd_t out;
    EXPECT_EQ(host_sd_decode(bytes.data(), bytes.size(), &out), 0u);
    return out;
}

}  // namespace

TEST(ServerSd, ModeMasks) {
    server_prot_t p;
    EXPECT_EQ(server_mode_to_prot(&p, 0754), 0);
    EXPECT_EQ(p.owner_mask, 0x1F01BFu);
    EXPECT_EQ(p.group_mask, 0x1200A9u);
    EXPECT_EQ(p.other_mask, 0x120089u);
    // The result depends on the mode, 0 for 0754 and 1 here for 0020, so prot_of does not take it
    // as an error.
    EXPECT_EQ(server_mode_to_prot(&p, 0020), 1);
    p.owner_mask = SERVER_FULL_ACCESS;
    p.group_mask = 0x120089;
    p.other_mask = 0x120089;
    EXPECT_EQ(server_prot_to_mode(&p), 0744);
}

// Every mode, kind, group and network setting builds a descriptor that
// reads back with its owner and group, and with its masks unless the group
// is one whose entry carries full access.
TEST(ServerSd, EveryModeRoundTrips) {
    // Two network settings, three groups, two kinds and 512 modes make 6144 descriptors; the trace
    // message names the one that failed.
    env e;
    auto pg = nt(kKorvel);
    auto server = nt(kRoot);
    const char *groups[] = {kKorvel, kAdmins, kStaff};
    for (int net : {0, 1}) {
        server_enable_network_write(net);
        for (const char *g : groups)
            for (int dir : {0, 1})
                for (int mode = 0; mode < 512; mode++) {
                    SCOPED_TRACE(testing::Message() << "group " << g << " dir " << dir << " mode 0" << std::oct
                                                    << mode << " net " << net);
                    server_prot_t p = prot_of(kAlice, g, mode);
                    built b;
                    ASSERT_EQ(server_build_sd(&p, server.data(), dir, pg.data(), &b.sd), 0u);
                    server_sd_t sr = self_relative(*b.sd);
                    server_prot_t back;
                    int idx = 0;
                    ASSERT_EQ(server_parse_sd(&sr, dir, pg.data(), &back, &idx), 0u) << "index " << idx;
                    EXPECT_EQ(back.owner, p.owner);
                    EXPECT_EQ(back.group, p.group);
                    EXPECT_EQ(back.owner_mask, p.owner_mask);
                    EXPECT_EQ(back.other_mask, p.other_mask);
                    // This compares addresses, which works because groups holds the kStaff pointer
                    // itself. The other two groups get full access in their entry, so neither the
                    // group mask nor a mode computed from it need match the input.
                    if (g == kStaff) {
                        EXPECT_EQ(back.group_mask, p.group_mask);
                        EXPECT_EQ(server_prot_to_mode(&back), mode);
                    }
                    // The descriptor's owner is the server while alice comes from her entries, so
                    // the owner flag stays false; the group is the same in both places.
                    EXPECT_FALSE(back.owner_is_sd_owner);
                    EXPECT_TRUE(back.group_is_sd_group);
                }
    }
    // The setting outlives the loop and would change the lists that later tests build.
    server_enable_network_write(0);
}

TEST(ServerSd, EntryCounts) {
    env e;
    auto pg = nt(kKorvel), server = nt(kRoot);
    struct {
        int mode, dir, network_write;
        size_t entries;
    } cases[] = {{0444, 0, 0, 6}, {0664, 0, 0, 5}, {0444, 0, 1, 5}, {0755, 1, 0, 10}};
    // The three file rows share one layout: six entries with the network deny entry, five once
    // group write or the network setting does away with it. A directory needs a longer list, ten
    // entries for 0755.
    for (auto c : cases) {
        server_enable_network_write(c.network_write);
        server_prot_t p = prot_of(kAlice, kStaff, c.mode);
        built b;
        ASSERT_EQ(server_build_sd(&p, server.data(), c.dir, pg.data(), &b.sd), 0u);
        EXPECT_EQ(b.sd->dacl.aces.size(), c.entries) << std::oct << c.mode;
        // Where the deny entry exists it has to lead the list, because entries are evaluated in
        // order and a grant met earlier would win.
        if (!c.network_write && c.mode != 0664) {
            EXPECT_EQ(b.sd->dacl.aces[0].type, HOST_ACE_DENIED);
            EXPECT_EQ(b.sd->dacl.aces[0].flags, c.dir ? 3 : 0);
        }
    }
    server_enable_network_write(0);
    // The server process group as group: full access in its entry, no
    // entries of its own.
    server_prot_t p = prot_of(kAlice, kKorvel, 0640);
    built b;
    ASSERT_EQ(server_build_sd(&p, server.data(), 1, pg.data(), &b.sd), 0u);
    EXPECT_EQ(b.sd->dacl.aces.size(), 8u);
    // Entry 0 is the network deny entry, as 0640 gives the group no write, so the group's own
    // entry is at 1.
    EXPECT_EQ(b.sd->dacl.aces[1].mask, SERVER_FULL_ACCESS);
}

TEST(ServerSd, FileExample0644) {
    env e;
    auto pg = nt(kKorvel), server = nt(kRoot);
    server_prot_t p = prot_of(kAlice, kStaff, 0644);
    built b;
    ASSERT_EQ(server_build_sd(&p, server.data(), 0, pg.data(), &b.sd), 0u);
    struct {
        uint8_t type;
        const char *sid;
        uint32_t mask;
    } want[] = {{HOST_ACE_DENIED, "NT:S-1-5-2", 0x10116}, {HOST_ACE_ALLOWED, kStaff, 0x120089},
                {HOST_ACE_ALLOWED, kEveryone, 0x120089}, {HOST_ACE_ALLOWED, kAlice, 0x1F019F},
                {HOST_ACE_ALLOWED, kKorvel, 0x1F01FF},  {HOST_ACE_ALLOWED, kAdmins, 0x1F01FF}};
    // A list of another length must stop the test here, since the loop indexes aces up to the
    // length of want.
    ASSERT_EQ(b.sd->dacl.aces.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); i++) {
        EXPECT_EQ(b.sd->dacl.aces[i].type, want[i].type) << i;
        EXPECT_EQ(b.sd->dacl.aces[i].sid, nt(want[i].sid)) << i;
        EXPECT_EQ(b.sd->dacl.aces[i].mask, want[i].mask) << i;
        EXPECT_EQ(b.sd->dacl.aces[i].flags, 0) << i;
    }
    // The descriptor belongs to the server, not to alice: her ownership is recorded in the fourth
    // entry, and server_parse_sd recovers it from there.
    EXPECT_EQ(b.sd->owner, server);
    EXPECT_EQ(b.sd->group, nt(kStaff));
}

TEST(ServerSd, OlderLayoutParses) {
    env e;
    auto pg = nt(kKorvel);
    // Everyone, the server process group, then the owner and the group with
    // their rights split over several entries.
    server_sd_t sd;
    // A descriptor made by hand needs both flags: without the first it is refused as not
    // self-relative, without the second as having no list.
    sd.control = HOST_SE_SELF_RELATIVE | HOST_SE_DACL_PRESENT;
    sd.owner = nt(kRoot);
    sd.group = nt(kStaff);
    sd.dacl.aces = {{HOST_ACE_ALLOWED, 0, 0x120089, nt(kEveryone), {}},
                    {HOST_ACE_ALLOWED, 0, 0x1F01FF, pg, {}},
                    {HOST_ACE_ALLOWED, 0, 0x1200A9, nt(kAlice), {}},
                    {HOST_ACE_ALLOWED, 0, 0x120089, nt(kStaff), {}},
                    {HOST_ACE_ALLOWED, 0, 0x130116, nt(kAlice), {}},
                    {HOST_ACE_ALLOWED, 0, 0x120116, nt(kStaff), {}},
                    {HOST_ACE_ALLOWED, HOST_ACE_OBJECT_INHERIT | HOST_ACE_INHERIT_ONLY, 0x10000000,
                     nt("NT:S-1-3-0"), {}}};
    server_prot_t p;
    int idx = 0;
    ASSERT_EQ(server_parse_sd(&sd, 1, pg.data(), &p, &idx), 0u) << idx;
    EXPECT_EQ(p.owner, nt(kAlice));
    EXPECT_EQ(p.group, nt(kStaff));
    // Split rights add up. For alice 0x1200A9 | 0x130116 = 0x1301BF reads as 7, for the group
    // 0x120089 | 0x120116 = 0x12019F reads as 6, and Everyone's 0x120089 is 4. Taking just the
    // first entry of owner and group would give 0544.
    EXPECT_EQ(server_prot_to_mode(&p), 0764);
    EXPECT_TRUE(p.group_writable);
}

TEST(ServerSd, RefusedLists) {
    env e;
    auto pg = nt(kKorvel), server = nt(kRoot);
    server_prot_t p = prot_of(kAlice, kStaff, 0644);
    built b;
    ASSERT_EQ(server_build_sd(&p, server.data(), 0, pg.data(), &b.sd), 0u);
    // The edits rely on the order of the 0644 list: 0 network deny, 1 staff, 2 Everyone, 3 alice,
    // 4 server process group, 5 administrators. Erasing entry 4 therefore drops the server process
    // group, and swapping 2 and 3 puts Everyone behind the owner.
    struct {
        const char *what;
        std::function<void(server_sd_t &)> change;
        unsigned code;
        // Four rows share one error code, so the index is what tells which check refused the list.
        int index;
    } cases[] = {
        {"another SID denied", [](server_sd_t &s) { s.dacl.aces[1].type = HOST_ACE_DENIED; },
         KS_ERROR_INVALID_DATA, 49},
        {"Creator Owner not inherit-only",
         [](server_sd_t &s) { s.dacl.aces.push_back({HOST_ACE_ALLOWED, 0, 0x120089, nt("NT:S-1-3-0"), {}}); },
         KS_ERROR_INVALID_DATA, 52},
        {"no owner", [](server_sd_t &s) { s.owner.clear(); }, HOST_ERROR_INVALID_SECURITY_DESCR, 46},
        {"group defaulted", [](server_sd_t &s) { s.control |= HOST_SE_GROUP_DEFAULTED; },
         HOST_ERROR_INVALID_SECURITY_DESCR, 47},
        {"no list", [](server_sd_t &s) { s.control &= ~HOST_SE_DACL_PRESENT; }, HOST_ERROR_INVALID_ACL, 48},
        {"Everyone out of place", [](server_sd_t &s) { std::swap(s.dacl.aces[2], s.dacl.aces[3]); },
         KS_ERROR_INVALID_DATA, 51},
        {"no server process group", [](server_sd_t &s) { s.dacl.aces.erase(s.dacl.aces.begin() + 4); },
         KS_ERROR_INVALID_DATA, 45},
    };
    for (auto &c : cases) {
        server_sd_t sd = self_relative(*b.sd);
        c.change(sd);
        server_prot_t out;
        // Starts at a value that no row expects, so an index left unset shows up as a failure.
        int idx = -2;
        EXPECT_EQ(server_parse_sd(&sd, 0, pg.data(), &out, &idx), c.code) << c.what;
        EXPECT_EQ(idx, c.index) << c.what;
    }
    server_sd_t absolute = *b.sd;
    server_prot_t out;
    EXPECT_EQ(server_parse_sd(&absolute, 0, pg.data(), &out, nullptr), HOST_ERROR_INVALID_SECURITY_DESCR);
    std::string err = stderr_of([&] {
        // With no group SID passed, the parser looks the group up by name and fails there, before
        // it gets to the form of the descriptor: the same input gave a different error just above.
        EXPECT_EQ(server_parse_sd(&absolute, 0, nullptr, &out, nullptr), HOST_ERROR_NONE_MAPPED);
    });
    EXPECT_NE(err.find("No group \"korvel\" found"), std::string::npos);
}

TEST(ServerSd, NetworkDenyRemoval) {
    ORVO_NEEDS_ROOT(kOwnedByOthers);
    env e;
    auto pg = nt(kKorvel), server = nt(kRoot);
    std::string f = e.path("file");
    server_prot_t p = prot_of(kAlice, kStaff, 0444);
    built b;
    ASSERT_EQ(server_build_sd(&p, server.data(), 0, pg.data(), &b.sd), 0u);
    ASSERT_EQ(host_create_file_sd(f.c_str(), *b.sd, true), 0u);
    // Returns 1 for success and 0 for failure, the reverse of the neighbouring calls, which return
    // 0 on success.
    EXPECT_EQ(server_remove_network_denied_ace(f.c_str()), 1);
    server_sd_t *now = nullptr;
    ASSERT_EQ(server_get_file_sd(f.c_str(), &now), 0u);
    EXPECT_EQ(now->dacl.aces.size(), 5u);
    EXPECT_EQ(now->dacl.aces[0].sid, nt(kStaff));
    // Must come before the next server_get_file_sd, which stores a new descriptor in the same
    // pointer.
    server_sd_free(now);
    // Without the entry the list is written back as it is.
    EXPECT_EQ(server_remove_network_denied_ace(f.c_str()), 1);
    ASSERT_EQ(server_get_file_sd(f.c_str(), &now), 0u);
    EXPECT_EQ(now->dacl.aces.size(), 5u);
    server_sd_free(now);
    EXPECT_EQ(server_remove_network_denied_ace(e.path("missing").c_str()), 0);
}
