// sidtrek's command line as a process: the usage and its exit status 2,
// the version banner, the refused combinations, the meta-type list, a dump
// file that exists already (refused before the VOB is looked up), a tag
// nobody registered and a VOB whose storage lives on another host.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "include/tbs_uuid.h"
#include "lib/hubd/client/rgy.h"
#include "sidtrek/tests/support/sidtrek_accounts.h"
#include "tests/common/peer.h"
#include "tests/common/vob_storage.h"
#include "tests/sidtrek/support/sidtrek_env.h"

using namespace sidtrek_it;
using namespace sidtrek_test;

namespace {

class SidtrekCli : public testing::Test {
protected:
    static void SetUpTestSuite() { setup(); }
    // A VOB whose storage identity is alice's and staff's.
    static vob alices_vob(const std::string &name) {
        vob_plan s;
        s.owner = kAlice;
        s.group = kStaff;
        return make_vob(name, s);
    }
};

TEST_F(SidtrekCli, ExitCodes) {
    const std::string exists = root() + "/cli_exists.csv", dangling = root() + "/cli_dangling.csv";
    std::ofstream(exists) << "x";
    unlink(dangling.c_str());
    ASSERT_EQ(symlink("/nonexistent/target", dangling.c_str()), 0);
    struct row {
        std::vector<std::string> args;
        int status;
        const char *out, *err;  // texts each must hold (null: none asked)
        const char *not_err;
    } rows[] = {
        {{}, 2, nullptr, "Usage: sidtrek [ -v[erbose] ] [ -raw[_sid] ]", nullptr},
        {{"-ver"}, 0, "sidtrek                           ", nullptr, nullptr},
        {{"-VERSION"}, 0, "sidtrek                           ", nullptr, nullptr},
        {{"-p", "p.csv", "-e", "/vobs/x", "d.csv"}, 2, nullptr, "Profile format:", nullptr},
        {{"-recover_filesystem", "-m", "m.csv", "/vobs/x", "d.csv"}, 2, nullptr, "Profile format:", nullptr},
        {{"-t", "?", "/vobs/x", "d.csv"}, 2, nullptr, " \"element type\"", nullptr},
        {{"-t", "no such kind", "/vobs/x", "d.csv"}, 2, nullptr, "Invalid meta type", nullptr},
        {{"-p", "p.csv", "/vobs/none", exists}, 1, nullptr, "Dumpfile \"", "Unable to resolve"},
        {{"-p", "p.csv", "/vobs/none", dangling}, 1, nullptr, "already exists!", "Unable to resolve"},
        {{"-p", "p.csv", "/vobs/none", root() + "/cli_new.csv"}, 1, nullptr,
         "Unable to resolve VOB tag \"/vobs/none\"", nullptr},
    };
    for (const row &r : rows) {
        const auto got = sidtrek(r.args);
        const std::string what = r.args.empty() ? "(none)" : r.args[0];
        EXPECT_EQ(got.status, r.status) << what << "\n" << got.out << got.err;
        if (r.out) EXPECT_NE(got.out.find(r.out), std::string::npos) << what << "\n" << got.out;
        if (r.err) EXPECT_NE(got.err.find(r.err), std::string::npos) << what << "\n" << got.err;
        if (r.not_err) EXPECT_EQ(got.err.find(r.not_err), std::string::npos) << what << "\n" << got.err;
    }
    EXPECT_EQ(read_file(exists), "x");
    EXPECT_NE(access((root() + "/cli_new.csv").c_str(), F_OK), 0);
}

// sidtrek -p on a VOB whose poold the broker cannot start: the owner
// cannot be asked; the pool client's message names poold, the run fails
// (exit 1) and writes no dump file.
TEST_F(SidtrekCli, AVobWhosePooldCannotBeStartedFailsTheRun) {
    ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot);
    const vob v = alices_vob("pooldown");
    orvo_test::set_server_command(root() + "/hubd/servers.conf", "390514", v.dir, "/nonexistent/poold");
    const std::string dump = root() + "/pooldown_dump.csv";
    const auto r = sidtrek({"-p", root() + "/pooldown_prof.csv", v.tag, dump});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("sidtrek: Error: Problem starting poold for vob "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Unable to get VOB owner SID for \"" + v.tag + "\""), std::string::npos) << r.err;
    EXPECT_NE(access(dump.c_str(), F_OK), 0);
}

// A tag whose VOB the registry places on another host.
TEST_F(SidtrekCli, AnotherHostsVobIsRefused) {
    ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot);
    const vob v = alices_vob("remote");
    // The VOB's own family (its VOB object id) under a replica of another host.
    tbs_uuid_t replica, family;
    tbs_uuid_gen(&replica);
    std::string oid_text;
    std::ifstream(v.dir + "/vob_oid") >> oid_text;
    tbs_oid_t oid{};
    ASSERT_EQ(tbs_str_to_oid(oid_text.c_str(), &oid), 0) << oid_text;
    static_assert(sizeof family == sizeof oid);
    std::memcpy(&family, &oid, sizeof family);
    const char *host = "elsewhere.example";
    ASSERT_EQ(rgy_add_vob_object(nullptr, &replica, host, v.dir.c_str(), &family, 0, nullptr), 0);
    char region[256] = "", interop[256] = "";
    size_t rl = 0, il = 0;
    registry_prop_get_region_names_local(sizeof region, sizeof interop, &rl, &il, region, interop);
    rgy_entry_t *e = nullptr;
    ASSERT_EQ(rgy_create_entry(RGY_DB_VOB_TAG, nullptr, &e), 0);
    EXPECT_EQ(rgy_setstring_in_entry(e, RGY_ITEM_TAG, "/vobs/elsewhere"), 0);
    EXPECT_EQ(rgy_setstring_in_entry(e, RGY_ITEM_REGION, region), 0);
    EXPECT_EQ(rgy_setstring_in_entry(e, RGY_ITEM_HOSTNAME, host), 0);
    EXPECT_EQ(rgy_setstring_in_entry(e, RGY_ITEM_GLOBAL_PATH, ("//elsewhere.example/vobs/" + v.name).c_str()), 0);
    EXPECT_EQ(rgy_setuuid_in_entry(e, RGY_ITEM_VOB_REPLICA, &replica), 0);
    ASSERT_EQ(rgy_add_entry(RGY_DB_VOB_TAG, e), 0);
    rgy_delete_entry(&e);
    const std::string dump = root() + "/remote_dump.csv";
    const auto r = sidtrek({"-p", root() + "/remote_prof.csv", "/vobs/elsewhere", dump});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("You must run this command on the host \"elsewhere.example\""), std::string::npos) << r.err;
    EXPECT_NE(access(dump.c_str(), F_OK), 0);
}

}  // namespace
