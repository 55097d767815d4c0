// sidtrek -recover_filesystem: the storage's protections rebuilt from the
// database after they were spoilt, the identity's group list from the
// groups the database names (at most 32), and links inside the storage
// never followed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "include/credutl_sid.h"
#include "lib/ks/server_id_nt.h"
#include "sidtrek/tests/support/sidtrek_accounts.h"
#include "tests/common/peer.h"
#include "tests/common/temp_dir.h"
#include "tests/sidtrek/support/sidtrek_env.h"

using namespace sidtrek_it;
using namespace sidtrek_test;

namespace fs = std::filesystem;

namespace {

// Protections as someone spoilt them: bob's and qa's, mode 0777.
void spoil(const std::string &path) {
    // Value-initialised, so the fields not filled in below, the group list among them, are zero.
    // The check at the end is an EXPECT, so a path that can't be spoilt is reported by name and
    // the remaining paths are still handled.
    credutl_sid_credentials_t c{};
    credutl_str_to_sid(kBob, &c.user);
    credutl_str_to_sid("NT:S-1-5-21-7-8-9-2004", &c.group);
    EXPECT_EQ(server_protect_fsobj(path.c_str(), &c, -1, 0777), 0) << path;
}

// The suite shares one environment from setup(), but each test builds a VOB under its own name, so
// damage done in one test does not reach another.
class SidtrekRecover : public testing::Test {
protected:
    static void SetUpTestSuite() { setup(); }
    void SetUp() override { ORVO_NEEDS_ROOT("sets the storage files' owners to other users"); }
    // s.groups stays unset here: devs and ops are named only by the elements and the derived
    // object. Their presence in the identity after the run therefore shows that the list came from
    // the database.
    static vob_plan plan() {
        vob_plan s;
        s.owner = kAlice;
        s.group = kStaff;
        // The modes are chosen to lose different bits: 0775 becomes 0555, 0640 becomes 0440, and
        // 06775 becomes 0555 because its set-id bits go along with the write bits.
        s.elems = {{kAlice, kStaff, 0775, true, 2}, {kBob, kDevs, 0640, false, 1}, {kBob, kOps, 06775, false, 1}};
        // devs already belongs to the second element, so this repeat also checks that a group is
        // listed once in the identity.
        s.dos = {{kBob, kDevs}};
        return s;
    }
};

TEST_F(SidtrekRecover, ProtectionsAndGroupListComeFromTheDatabase) {
    const vob v = make_vob("recover", plan());
    // One sample of each sort: a pool directory, its pool_id, a plain file, three source
    // containers and a derived object's container.
    for (const std::string &rel : {std::string("s/sdft"), std::string("s/sdft/pool_id"), std::string(".hostname"),
                                   v.elems[0].sources[0], v.elems[1].sources[0], v.elems[2].sources[0],
                                   v.do_files[0]})
        spoil(v.dir + "/" + rel);
    const std::string dump = root() + "/recover_dump.csv";
    const auto r = sidtrek({"-recover_filesystem", v.tag, dump});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Successfully processed VOB"), std::string::npos);
    // The tree: the identity's owner and group; directories 0755, a pool's
    // pool_id 0444, other files 0644.
    for (const char *d : {"s", "s/sdft", "c/cdft", "d/ddft/sid", "db"}) expect_file(v, d, 1001, 2001, 0755);
    for (const char *p : {"s/sdft/pool_id", "c/cdft/pool_id", "d/ddft/pool_id"}) expect_file(v, p, 1001, 2001, 0444);
    for (const char *f : {".hostname", "replica_uuid", "vob_oid"}) expect_file(v, f, 1001, 2001, 0644);
    // The containers: the VOB owner's, the element's group, read-only.
    expect_file(v, v.elems[0].sources[0], 1001, 2001, 0555);
    for (const std::string &c : v.elems[0].cleartexts) expect_file(v, c, 1001, 2001, 0555);
    // The element is bob's in the database, yet its container goes to uid 1001, the VOB owner;
    // only the group, 2002, follows the element.
    expect_file(v, v.elems[1].sources[0], 1001, 2002, 0440);
    expect_file(v, v.elems[2].sources[0], 1001, 2003, 0555);
    expect_file(v, v.do_files[0], 1001, 2002, 0444);
    // The group list: the elements' and the derived object's groups.
    EXPECT_EQ(identity(v), std::string(kAlice) + " " + kStaff + " " + kDevs + " " + kOps);
}

TEST_F(SidtrekRecover, ThirtyThreeGroupsAreCutToThirtyTwo) {
    vob_plan s;
    s.owner = kAlice;
    s.group = kStaff;
    // Groups 3000 to 3032, each on an element of its own, so one more than the limit.
    for (int i = 0; i < 33; ++i)
        s.elems.push_back({kAlice, "NT:S-1-5-21-7-8-9-" + std::to_string(3000 + i), 0644, false, 1});
    const vob v = make_vob("groups", s);
    const auto r = sidtrek({"-recover", v.tag, root() + "/groups_dump.csv"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("Too many groups were found in \"" + v.dir +
                         "\"\n.The VOB's group list will be truncated!"),
              std::string::npos)
        << r.err;
    credutl_sid_credentials_t ids{};
    ASSERT_EQ(server_get_ids(v.dir.c_str(), &ids), 0);
    EXPECT_EQ(ids.count, 32);
    char buf[CREDUTL_SID_STR_MAX];
    // Index 31 is the last kept entry: counting from 3000 it holds 3031, so 3032 is the group
    // dropped. The primary group, staff, takes none of the 32 places.
    EXPECT_STREQ(credutl_sid_to_str(&ids.groups[31], buf), "NT:S-1-5-21-7-8-9-3031");
}

TEST_F(SidtrekRecover, LinksInsideTheStorageAreNotFollowed) {
    const vob v = make_vob("links", plan());
    orvo_test::temp_dir outside{"sidtrek_victim_"};
    const std::string victim = outside / "victim", victim_dir = outside / "dir";
    std::ofstream(victim) << "not the VOB's";
    // Mode 0600 is none of the modes the first test expects from a recovery, so a followed link
    // would show up as a changed mode.
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    fs::create_directories(victim_dir);
    std::ofstream(victim_dir + "/inner") << "x";
    ASSERT_EQ(chmod((victim_dir + "/inner").c_str(), 0600), 0);
    // A link beside the containers, a container replaced by a link, and a
    // directory of a pool that is a link.
    ASSERT_EQ(symlink(victim.c_str(), (v.dir + "/s/sdft/evil").c_str()), 0);
    const std::string container = v.dir + "/" + v.elems[1].sources[0];
    // symlink() fails with EEXIST on a name in use, so the real container has to go first.
    ASSERT_EQ(unlink(container.c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), container.c_str()), 0);
    ASSERT_EQ(symlink(victim_dir.c_str(), (v.dir + "/c/cdft/linked").c_str()), 0);
    // Taken after the chmod calls and before the run, so any later difference is the run's doing.
    const file_stat before = stat_of(victim), inner = stat_of(victim_dir + "/inner");
    const auto r = sidtrek({"-recover", v.tag, root() + "/links_dump.csv"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const std::string &p : {victim, victim_dir + "/inner"}) {
        const file_stat now = stat_of(p);
        const file_stat &was = p == victim ? before : inner;
        EXPECT_EQ(now.uid, was.uid) << p;
        EXPECT_EQ(now.gid, was.gid) << p;
        EXPECT_EQ(now.mode, was.mode) << p;
    }
    // The links themselves must survive as links, neither removed nor replaced by regular files.
    EXPECT_TRUE(stat_of(container).link);
    EXPECT_TRUE(stat_of(v.dir + "/s/sdft/evil").link);
    // The rest was protected.
    EXPECT_EQ(stat_of(v.dir + "/" + v.elems[0].sources[0]).mode, 0555u);
}

}  // namespace
