// poold's removal and replacement of containers as a process: at once
// without deferred deletion, kept with it, and the kept list across a
// restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/poold/support/poold_env.h"

namespace fs = std::filesystem;
using namespace poold_test;

namespace {

// Sends removal and replacement commands to poold over TCP and compares both the status answered
// and the files left on disk. The fixture adds nothing to PooldOnStg, whose start() makes the
// directory, the server and the client that call() and at() then use. The first test starts poold
// without a poold.conf and expects a replaced container to be gone with the answer. The second
// writes poold.conf first, runs a server of its own to its exit, then starts the fixture's server
// on the same directory, so what was kept must reach it through the disk.
class PooldRemoval : public PooldOnStg {};

TEST_F(PooldRemoval, WithoutDeferredDeletionReplacedAndRemovedContainersGoAtOnce) {
    start("removal");
    for (const char *n : {"s/sdft/a", "s/sdft/b", "s/sdft/d"}) std::ofstream(at(n)) << "x";
    fs::create_directories(at("s/sdft/tree/sub"));
    std::ofstream(at("s/sdft/tree/sub/f")) << "x";
    struct row {
        std::string line, answer;
        const char *gone;
    } rows[] = {
        {"replace s\\sdft\\b s\\sdft\\b", "status 1072", nullptr},  // by itself: refused
        {"replace s\\sdft\\a s\\sdft\\b", "status 0", "s/sdft/a"},
        {"preserving s\\sdft\\a", "status 0 preserving 0", nullptr},
        {"remove s\\sdft\\d", "status 0", "s/sdft/d"},
        {"replace s\\sdft\\tree -", "status 0", "s/sdft/tree"},
        {"remove s\\sdft\\gone", "status 1052", nullptr},
        {"remove ..\\s", "status 1063", nullptr},
        {"remove -", "status 1063", nullptr},
    };
    // The rows share one directory and run in order: a is asked about only after its replacement
    // took it away, and b has to outlive the table for the check below. The directory tree holds
    // sub/f, so its removal must be recursive.
    for (const row &r : rows) {
        EXPECT_EQ(call(r.line), r.answer) << r.line;
        if (r.gone) EXPECT_FALSE(fs::exists(at(r.gone))) << r.line;
    }
    EXPECT_TRUE(fs::exists(at("s/sdft/b")));
    EXPECT_TRUE(fs::is_directory(s.dir)) << "the storage directory stays";
}

TEST_F(PooldRemoval, KeptContainersAreListedAtExitAndKeptAgainAfterARestart) {
    // start() is not used here because it makes a new directory and launches poold at once, while
    // poold.conf has to exist before the server comes up.
    s = make_stg("kept");
    fs::create_directories(s.dir + "/s/sdft");
    fs::create_directories(s.dir + "/db");
    std::ofstream(s.dir + "/poold.conf") << "DeferredSourceContainerDeletion=yes\n";
    for (const char *n : {"s/sdft/ab", "s/sdft/b", "c/cdft/x"}) {
        fs::create_directories(fs::path(at(n)).parent_path());
        std::ofstream(at(n)) << "x";
    }
    {
        server q;
        ASSERT_TRUE(q.start({s.dir}));
        EXPECT_TRUE(q.saw("Deferred deletion activated, deferral time is 30 minutes")) << q.out;
        client k("tcp", q.tcp, s.replica_uuid);
        EXPECT_EQ(k.call("replace s\\sdft\\gone s\\sdft\\b"), "status 0") << "nothing to keep";
        EXPECT_TRUE(q.saw("Requested to defer deletion of  s/sdft/gone but it does not exist.")) << q.out;
        EXPECT_EQ(k.call("replace c\\cdft\\x c\\cdft\\y"), "status 0");
        EXPECT_FALSE(fs::exists(at("c/cdft/x"))) << "not a source container";
        EXPECT_EQ(k.call("replace s\\sdft\\ab s\\sdft\\b"), "status 0");
        EXPECT_TRUE(fs::exists(at("s/sdft/ab")));
        // Replaced by itself: refused, kept as it was, nothing kept for it.
        EXPECT_EQ(k.call("replace s\\sdft\\b s\\sdft\\b"), "status 1072");
        EXPECT_EQ(k.call("preserving s\\sdft\\b"), "status 0 preserving 0");
        EXPECT_TRUE(fs::exists(at("s/sdft/b")));
        EXPECT_EQ(k.call("preserving s\\sdft\\ab"), "status 0 preserving 1");
        EXPECT_EQ(k.call("exit"), "status 0");
        EXPECT_EQ(q.wait(), 0);
    }
    std::ifstream in(s.dir + "/db/delete_list.db");
    std::string line;
    std::getline(in, line);
    EXPECT_NE(line.find(" s/sdft/ab s/sdft/b"), std::string::npos) << line;
    p.start({s.dir});
    c = std::make_unique<client>("tcp", p.tcp, s.replica_uuid);
    EXPECT_EQ(call("preserving s\\sdft\\ab"), "status 0 preserving 1");
    // The container ab was kept for b, so removing b takes both files away and brings the
    // preserving count for ab from 1 back to 0.
    EXPECT_EQ(call("remove s\\sdft\\b"), "status 0");
    EXPECT_FALSE(fs::exists(at("s/sdft/ab")));
    EXPECT_FALSE(fs::exists(at("s/sdft/b")));
    EXPECT_EQ(call("preserving s\\sdft\\ab"), "status 0 preserving 0");
}

}  // namespace
