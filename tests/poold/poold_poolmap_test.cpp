// poold's pool maps as a process: the VOB tag's mount options in the
// broker's registry put a source pool elsewhere; its containers are made,
// renamed, flushed, made permanent, checked and removed below the mapped
// root, and no pathname or link leaves that root.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/hubd/client/rgy.h"
#include "tests/poold/support/poold_env.h"

namespace fs = std::filesystem;
using namespace poold_test;

namespace {

class PooldPoolMaps : public PooldIdentity {
protected:
    // A storage directory whose tag maps s/sdft to a directory beside it
    // (and s/far to a path too long to take a pathname), then poold on it.
    void start(const std::string &name, const std::string &more_options = "") {
        s = make_stg(name);
        fs::create_directories(s.dir + "/s/other");
        mapped = hubd_env().root / ("pools/" + name + std::to_string(g_serial++) + "/sdft");
        fs::create_directories(mapped);
        char u[TBS_UUID_STR_SIZE];
        const std::string far = "/" + std::string(900, 'f');
        ASSERT_NE(rgy_add(*g_broker, RGY_DB_VOB_TAG,
                          "-tag=/vobs/" + name + ";-vob_replica=" + tbs_uuid_to_str(&s.replica_uuid, u) +
                              ";-region=" + kRegion + ";-mount_options=ro,s/sdft=" + mapped +
                              ",s/far=" + far + more_options + ";"),
                  0u);
        ASSERT_TRUE(p.start({s.dir})) << p.out;
        c = std::make_unique<client>("tcp", p.tcp, s.replica_uuid);
    }
    std::string call(const std::string &line) { return c->call(line); }
    std::string in_map(const std::string &rel) const { return mapped + "/" + rel; }
    stg s;
    std::string mapped;
    server p;
    std::unique_ptr<client> c;
};

TEST_F(PooldPoolMaps, MappedContainersLiveBelowTheMappedRoot) {
    start("maps");
    struct row {
        std::string line, answer;
    } rows[] = {
        {"create s\\sdft\\a 0 1 0644 100 vob", "status 0 length 8 name s/sdft/a"},
        {"create s\\sdft\\a 1 1 0644 100 vob", "status 0 length 10 name s/sdft/a.1"},
        {"create s\\sdft\\d 0 2 0755 100 vob", "status 0 length 8 name s/sdft/d"},
        {"create s\\sdft\\d\\in 0 1 0644 100 vob", "status 0 length 11 name s/sdft/d/in"},
        {"create s\\other\\c 0 1 0644 100 vob", "status 0 length 9 name s/other/c"},
        {"fsync s\\sdft\\a", "status 0"},
        {"rename s\\sdft\\a s\\sdft\\r", "status 0"},
        {"check s\\sdft\\gone 0644", "status 0 flags 1 cut 0 report -1"},
        {"remove s\\sdft\\d", "status 0"},
    };
    for (const row &r : rows) EXPECT_EQ(call(r.line), r.answer) << r.line;
    const std::string perm = call("perm s\\sdft\\a.1 s\\sdft\\p 0 200");
    EXPECT_EQ(perm.rfind("status 0 length 8 name s/sdft/p size 0 ", 0), 0u) << perm;
    EXPECT_TRUE(fs::is_regular_file(in_map("r")));
    EXPECT_TRUE(fs::is_regular_file(in_map("p")));
    EXPECT_EQ(fs::status(in_map("p")).permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_FALSE(fs::exists(in_map("d")));
    EXPECT_TRUE(fs::is_regular_file(s.dir + "/s/other/c")) << "an unmapped pool stays";
    EXPECT_FALSE(fs::exists(s.dir + "/s/sdft")) << "nothing of the mapped pool in the storage";
    // The pool directory itself is the mapped root.
    const std::string acls = call("fsacls s\\sdft");
    EXPECT_EQ(acls.rfind("status 0 result ", 0), 0u) << acls;
    EXPECT_FALSE(fs::exists(in_map("tmp_fs_acls_test")));
    // A translation that does not fit the local path.
    EXPECT_EQ(call("create s\\far\\" + std::string(200, 'x') + " 0 1 0644 300 vob"),
              "status 1084");
    EXPECT_TRUE(p.saw("Operation \"poolmap_translate_pathname\" failed")) << p.out;
}

TEST_F(PooldPoolMaps, NoLinkOrPathnameLeavesTheMappedRoot) {
    start("escape");
    fs::create_symlink("/etc", in_map("lnk"));
    fs::create_symlink(s.dir, in_map("stg"));
    std::ofstream(in_map("a")) << "aaa";
    const std::string outside = fs::path(mapped).parent_path().string();
    const std::string before = tree(outside) + tree(s.dir);
    const char *const refused[] = {
        "create s\\sdft\\lnk\\x 0 1 0644 100 vob", "create s\\sdft\\lnk 1 1 0644 100 vob",
        "create s\\sdft\\stg\\s\\x 0 1 0644 100 vob", "fsync s\\sdft\\lnk\\passwd",
        "rename s\\sdft\\a s\\sdft\\lnk\\a",        "rename s\\sdft\\stg\\vob_oid s\\sdft\\b",
        "perm s\\sdft\\a s\\sdft\\stg\\p 0 200",     "remove s\\sdft\\lnk\\passwd",
        "remove s\\sdft\\stg",                       "rights s\\sdft\\lnk\\passwd 0",
        "fsacls s\\sdft\\lnk",                       "create s\\sdft\\..\\x 0 1 0644 100 vob",
        // The mapped root itself is a pool's directory: only fsacls names it.
        "remove s\\sdft",                           "rename s\\sdft s\\other\\moved",
        "rights s\\sdft 0",                         "fsync s\\sdft",
    };
    for (const char *line : refused) {
        const std::string answer = call(line);
        EXPECT_EQ(answer.substr(0, 11), "status 1063") << line;
    }
    EXPECT_TRUE(p.saw("Illegal attempt to access container " + s.dir + "\\s/sdft/lnk/passwd: "
                      "Not in VOB"))
        << p.out;
    EXPECT_EQ(tree(outside) + tree(s.dir), before);
    EXPECT_TRUE(fs::is_symlink(in_map("lnk")));
}

class PooldTagStart : public PooldIdentity {};

TEST_F(PooldTagStart, WithoutATagEntryPooldWarnsAndServesWithoutARegionItStops) {
    stg untagged = make_stg("untagged");
    fs::create_directories(untagged.dir + "/s/sdft");
    server one;
    ASSERT_TRUE(one.start({untagged.dir})) << one.out;
    EXPECT_TRUE(one.saw("Unable to verify mount options in VOB tag registry: " +
                        std::string(tbs_strerror(TBS_ST_NOT_FOUND))))
        << one.out;
    client c("tcp", one.tcp, untagged.replica_uuid);
    EXPECT_EQ(c.call("create s\\sdft\\x 0 1 0644 100 vob"), "status 0 length 8 name s/sdft/x");
    c.stop();
    kill(one.pid(), SIGINT);
    EXPECT_EQ(one.wait(), 0);
    // The default region cannot be read: start-up ends through the exit path.
    ntregy_del_param(NTREGY_REGION, nullptr);
    stg other = make_stg("noregion");
    server two;
    two.start({other.dir});
    EXPECT_EQ(two.wait(), 0);
    ntregy_set_param(NTREGY_REGION, kRegion, nullptr);
    EXPECT_NE(two.out.find("Exiting, status = 0"), std::string::npos) << two.out;
    EXPECT_EQ(two.out.find("using "), std::string::npos) << two.out;
}

}  // namespace
