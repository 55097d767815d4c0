// The identity of a storage directory: identity.sd, groups.sd, new.owner,
// owner changes and the server process group.
#include "lib/ks/server_id_nt.h"
#include "lib/ks/tests/support/storage_env.h"

#include "platform/filesec.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/tests/support/child_run.h"
#include "nt/lib/nt_cache.h"
#include "include/ks_errno.h"
#include "tests/common/run_cmd.h"
#include "tests/common/vob_storage.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

using namespace storage_test;

namespace {

std::string storage(env &e, const char *name = "vob") {
    std::string d = e.path(name);
    mkdir(d.c_str(), 0755);
    return d;
}

// The Linux group root of a host whose user root is kRoot.
const char kRootGroup[] = "NT:S-1-5-21-1-2-3-3000";

credutl_sid_credentials_t with_groups(const char *user, const char *group, std::vector<std::string> groups) {
    auto c = ids(user, group);
    c.count = static_cast<int32_t>(groups.size());
    for (size_t i = 0; i < groups.size() && i < 32; i++) c.groups[i] = sid(groups[i].c_str());
    return c;
}

}  // namespace

TEST(ServerIds, SetThenGet) {
    ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot);
    env e;
    std::string d = storage(e);
    auto want = with_groups(kAlice, kStaff, {kBuilders, kKorvel, kEveryone});
    ASSERT_EQ(server_set_ids(d.c_str(), &want), 0);
    EXPECT_FALSE(exists(d + "/new.owner"));
    credutl_sid_credentials_t got;
    ASSERT_EQ(server_get_ids(d.c_str(), &got), 0);
    EXPECT_EQ(text(got.user), kAlice);
    EXPECT_EQ(text(got.group), kStaff);
    ASSERT_EQ(got.count, 1);
    EXPECT_EQ(text(got.groups[0]), kBuilders);
    credutl_sid_credentials_t file;
    int mode = 0;
    ASSERT_EQ(server_get_fsobj_protections((d + "/identity.sd").c_str(), 0, &file, &mode), 0);
    EXPECT_EQ(mode, 0444);
    EXPECT_EQ(text(file.user), kAlice);
    // DONTCARE owner and group with no groups rewrite the current identity,
    // here group-writable.
    auto keep = dontcare();
    ASSERT_EQ(server_set_ids_flag(d.c_str(), &keep, SERVER_IDS_GROUP_WRITE_MODE), 0);
    ASSERT_EQ(server_get_ids(d.c_str(), &got), 0);
    EXPECT_EQ(text(got.user), kAlice);
    EXPECT_EQ(got.count, 1);
    int dmode = 0;
    ASSERT_EQ(server_get_fsobj_protections(d.c_str(), 0, &file, &dmode), 0);
    EXPECT_EQ(dmode, 0775);
}

TEST(ServerIds, OwnersDifferWarns) {
    ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot);
    env e;
    std::string d = storage(e), other = storage(e, "other");
    auto a = ids(kAlice, kStaff), b = ids(kBob, kBuilders);
    ASSERT_EQ(server_set_ids(d.c_str(), &a), 0);
    ASSERT_EQ(server_set_ids(other.c_str(), &b), 0);
    // groups.sd of another directory: its owner and group do not count.
    chmod((d + "/groups.sd").c_str(), 0644);
    ASSERT_EQ(rename((other + "/groups.sd").c_str(), (d + "/groups.sd").c_str()), 0);
    credutl_sid_credentials_t got;
    std::string err = stderr_of([&] { EXPECT_EQ(server_get_ids(d.c_str(), &got), 0); });
    EXPECT_NE(err.find("protection on " + d + " is out-of-synch with identity.sd and groups.sd"), std::string::npos);
    EXPECT_EQ(text(got.user), kAlice);
    EXPECT_EQ(text(got.group), kStaff);
    // groups.sd alone.
    ASSERT_EQ(unlink((d + "/identity.sd").c_str()), 0);
    err = stderr_of([&] { EXPECT_EQ(server_get_ids(d.c_str(), &got), KS_EINVAL); });
    EXPECT_NE(err.find("Unknown style protections: " + d), std::string::npos);
}

TEST(ServerIds, EveryoneAsGroupWritesNothing) {
    ORVO_NEEDS_ROOT(kCallerIsRoot);
    env e;
    std::string d = storage(e);
    auto bad = ids(kAlice, kEveryone);
    EXPECT_EQ(server_set_ids(d.c_str(), &bad), KS_EINVAL);
    EXPECT_FALSE(exists(d + "/identity.sd"));
    EXPECT_FALSE(exists(d + "/groups.sd"));
    host_sd_t sd;
    ASSERT_EQ(host_get_file_security(d.c_str(), &sd), 0u);
    EXPECT_EQ(sd.owner, nt(kRoot));
}

TEST(ServerIds, GroupLists) {
    ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot);
    env e;
    std::string d = storage(e);
    std::vector<std::string> forty;
    forty.push_back(kKorvel);
    forty.push_back(kEveryone);
    for (int i = 0; i < 38; i++) forty.push_back("NT:S-1-5-21-10-20-30-" + std::to_string(3000 + i));
    auto c = with_groups(kAlice, kStaff, forty);
    // A count of 40 in a record that holds 32: only the 32 held are read,
    // and of them the process group and Everyone are left out.
    ASSERT_EQ(c.count, 40);
    ASSERT_EQ(server_set_ids(d.c_str(), &c), 0);
    credutl_sid_credentials_t got;
    ASSERT_EQ(server_get_ids(d.c_str(), &got), 0);
    ASSERT_EQ(got.count, 30);
    EXPECT_EQ(text(got.groups[0]), "NT:S-1-5-21-10-20-30-3000");
    // Adding up to 32, then one more.
    for (int i = 0; i < 2; i++) {
        credutl_sid_t g = sid(("NT:S-1-5-21-10-20-30-" + std::to_string(4000 + i)).c_str());
        ASSERT_EQ(server_add_group_id(d.c_str(), &g), 0);
    }
    credutl_sid_t extra = sid(kBuilders);
    std::string err = stderr_of([&] { EXPECT_EQ(server_add_group_id(d.c_str(), &extra), KS_EINVAL); });
    EXPECT_NE(err.find("too many groups: unable to add group \"CORP\\Builders\""), std::string::npos);
    credutl_sid_t present = sid("NT:S-1-5-21-10-20-30-3005");
    err = stderr_of([&] { EXPECT_EQ(server_add_group_id(d.c_str(), &present), 0); });
    EXPECT_NE(err.find("already added"), std::string::npos);
    ASSERT_EQ(server_remove_group_id(d.c_str(), &present), 0);
    ASSERT_EQ(server_get_ids(d.c_str(), &got), 0);
    EXPECT_EQ(got.count, 31);
    err = stderr_of([&] { EXPECT_EQ(server_remove_group_id(d.c_str(), &present), 0); });
    EXPECT_NE(err.find("does not exist"), std::string::npos);
    credutl_sid_t pg = sid(kKorvel);
    EXPECT_EQ(server_add_group_id(d.c_str(), &pg), KS_EINVAL);
    // No groups.sd: nothing done.
    std::string bare = storage(e, "bare");
    EXPECT_EQ(server_add_group_id(bare.c_str(), &extra), 0);
    EXPECT_FALSE(exists(bare + "/groups.sd"));
}

// groups.sd is writable for everyone only while adding is allowed, and its
// owner and group never override identity.sd's.
TEST(ServerIds, AllowAddingGroups) {
    ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot);
    env e;
    std::string d = storage(e);
    auto a = ids(kAlice, kStaff);
    ASSERT_EQ(server_set_ids(d.c_str(), &a), 0);
    std::string g = d + "/groups.sd";
    int mode = 0;
    credutl_sid_credentials_t file;
    ASSERT_EQ(server_allow_add_group_id(d.c_str(), 1), 0);
    ASSERT_EQ(server_get_fsobj_protections(g.c_str(), 0, &file, &mode), 0);
    EXPECT_EQ(mode, 0666);
    EXPECT_EQ(text(file.user), kAlice);
    struct stat st;
    ASSERT_EQ(stat(g.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    // Any account may now write the list, but not the file's descriptor.
    auto r = run_as(as::user, 1002, [&] {
        host_sd_t sd;
        if (host_get_file_security(g.c_str(), &sd)) return 1;
        sd.dacl.aces.clear();
        return host_set_file_security(g.c_str(), HOST_DACL_INFO, sd) == KS_ERROR_ACCESS_DENIED ? 0 : 2;
    });
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(server_allow_add_group_id(d.c_str(), 0), 0);
    ASSERT_EQ(server_get_fsobj_protections(g.c_str(), 0, &file, &mode), 0);
    EXPECT_EQ(mode, 0444);
}

TEST(ServerIds, ProcessGroupOfIdentity) {
    ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot);
    env e;
    std::string d = storage(e);
    auto a = ids(kAlice, kStaff);
    ASSERT_EQ(server_set_ids(d.c_str(), &a), 0);
    unsigned char buf[68];
    ASSERT_EQ(server_get_process_group(d.c_str(), buf, sizeof buf), 0u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + nt_sid_length(buf)), nt(kKorvel));
    EXPECT_EQ(server_get_process_group(d.c_str(), buf, 67), KS_ERROR_INVALID_PARAMETER);
    // A third full-access entry makes it ambiguous.
    server_sd_t *sd = nullptr;
    std::string id = d + "/identity.sd";
    ASSERT_EQ(server_read_sd_file(id.c_str(), &sd), 0u);
    sd->dacl.aces.push_back({HOST_ACE_ALLOWED, 0, SERVER_FULL_ACCESS, nt(kBuilders), {}});
    ASSERT_EQ(server_write_sd_file(id.c_str(), sd), 0u);
    server_sd_free(sd);
    EXPECT_EQ(server_get_process_group(d.c_str(), buf, sizeof buf), KS_ERROR_INVALID_DATA);
}

TEST(ServerIds, ReplaceProcessGroupKeepsGroupWrite) {
    ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot);
    env e;
    std::string d = storage(e);
    auto a = ids(kAlice, kStaff);
    ASSERT_EQ(server_set_ids_flag(d.c_str(), &a, SERVER_IDS_GROUP_WRITE_MODE), 0);
    ASSERT_EQ(server_create_fsobj((d + "/pool").c_str(), &a, 0775, 1), 0);
    ASSERT_EQ(server_create_fsobj((d + "/pool/c1").c_str(), &a, 0444, 0), 0);
    credutl_sid_t builders = sid(kBuilders);
    std::string out = stdout_of([&] { EXPECT_EQ(server_replace_server_process_group(d.c_str(), nullptr, &builders), 0); });
    unsigned char buf[68];
    ASSERT_EQ(server_get_process_group(d.c_str(), buf, sizeof buf), 0u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + nt_sid_length(buf)), nt(kBuilders));
    int mode = 0;
    credutl_sid_credentials_t got;
    auto bpg = nt(kBuilders);
    ASSERT_EQ(server_get_fsobj_prot(&mode, d.c_str(), 0, bpg.data(), &got), 0);
    EXPECT_EQ(mode, 0775);
    ASSERT_EQ(server_get_fsobj_prot(&mode, (d + "/pool/c1").c_str(), 0, bpg.data(), &got), 0);
    EXPECT_EQ(mode, 0444);
    EXPECT_EQ(text(got.user), kAlice);
    // Against the old group the objects no longer read.
    EXPECT_EQ(server_get_fsobj_prot(&mode, (d + "/pool/c1").c_str(), 1, nullptr, &got), -1);
}

// Debian's python3-impacket reads the two security files as the same
// owner, group and entries.
TEST(ServerIds, ImpacketReadsSecurityFiles) {
    ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot);
    const std::string py = "/usr/bin/python3";
    if (orvo_test::run_cmd(py + " -c 'import impacket.ldap.ldaptypes' 2>&1 && echo found") != "found\n") {
        if (getenv("CI") && std::string(getenv("CI")) == "true") FAIL() << "python3-impacket is missing";
        GTEST_SKIP() << "python3-impacket is missing";
    }
    env e;
    std::string d = storage(e);
    auto a = with_groups(kAlice, kStaff, {kBuilders});
    ASSERT_EQ(server_set_ids(d.c_str(), &a), 0);
    const char *script =
        "import sys\n"
        "from impacket.ldap.ldaptypes import SR_SECURITY_DESCRIPTOR\n"
        "for f in sys.argv[1:]:\n"
        "    sd = SR_SECURITY_DESCRIPTOR(data=open(f, 'rb').read())\n"
        "    print(sd['OwnerSid'].formatCanonical(), sd['GroupSid'].formatCanonical())\n"
        "    for ace in sd['Dacl'].aces:\n"
        "        print(ace['AceType'], ace['AceFlags'], '%08x' % ace['Ace']['Mask']['Mask'],\n"
        "              ace['Ace']['Sid'].formatCanonical())\n";
    std::ofstream(e.path("read_sd.py")) << script;
    std::string out = orvo_test::run_cmd(py + " " + e.path("read_sd.py") + " " + d + "/identity.sd " + d +
                                         "/groups.sd 2>&1");
    std::string want;
    for (const char *f : {"identity.sd", "groups.sd"}) {
        server_sd_t *sd = nullptr;
        ASSERT_EQ(server_read_sd_file((d + "/" + f).c_str(), &sd), 0u);
        want += host_sid_text(sd->owner) + " " + host_sid_text(sd->group) + "\n";
        for (auto &ace : sd->dacl.aces) {
            char mask[16];
            snprintf(mask, sizeof mask, "%08x", ace.mask);
            want += std::to_string(ace.type) + " " + std::to_string(ace.flags) + " " + mask + " " +
                    host_sid_text(ace.sid) + "\n";
        }
        server_sd_free(sd);
    }
    EXPECT_EQ(out, want);
    EXPECT_NE(out.find("S-1-5-21-10-20-30-1001 S-1-5-21-10-20-30-1100\n1 3 00010116 S-1-5-2\n"), std::string::npos);
    EXPECT_NE(out.find("0 0 00000000 S-1-5-21-10-20-30-1200"), std::string::npos);
}

// The product group named by ORVO_TEST_PG (read once per process, hence a
// child of its own): a storage directory whose VOB group is the product
// group reads back its identity and mode without a message.  The account
// directory also has a group "root" beside the user root, as a Linux host
// has; ORVO_TEST_STALE first puts the user's SID into the name table.
CHILD_SCENARIO(ids_with_product_group) {
    env e;
    std::ofstream(e.host.root + "/accounts") << kAccounts << "account|group|HOST|root|" << kRootGroup + 3
                                             << "|||||gid=0\n";
    cred_test::host_env::reload();
    ntregy_set_param(NTREGY_KORVEL_GROUP_NAME, getenv("ORVO_TEST_PG"), nullptr);
    if (getenv("ORVO_TEST_STALE"))
        ntp_cache_name_enter(NTP_CACHE_NAME_SID_GLOBAL, getenv("ORVO_TEST_PG"), nt(kRoot).data());
    std::string d = storage(e);
    auto a = ids(kRoot, getenv("ORVO_TEST_GROUP"));
    if (server_set_ids(d.c_str(), &a) != 0) return;
    credutl_sid_credentials_t got;
    int mode = -1;
    unsigned char pg[68];
    if (server_get_ids(d.c_str(), &got) != 0 || server_read_ids(&mode, d.c_str(), nullptr, &got) != 0 ||
        server_get_process_group(d.c_str(), pg, sizeof pg) != 0)
        return;
    printf("%s %s %o %s\n", text(got.user).c_str(), text(got.group).c_str(), mode,
           host_sid_text(std::vector<uint8_t>(pg, pg + nt_sid_length(pg))).c_str());
}

TEST(ServerIds, VobGroupIsProductGroup) {
    ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot);
    struct {
        const char *pg, *group;
        bool stale;
    } cases[] = {
        {"korvel", kKorvel, false},
        // The name of a group that is also a user's: the group.
        {"root", kRootGroup, false},
        {"root", kRootGroup, true},
        {"HOST\\root", kRootGroup, false},
        // A VOB group other than the product group named like the owner.
        {"root", kStaff, false},
    };
    for (const auto &c : cases) {
        std::vector<std::string> vars = {std::string("ORVO_TEST_PG=") + c.pg,
                                         std::string("ORVO_TEST_GROUP=") + c.group};
        if (c.stale) vars.push_back("ORVO_TEST_STALE=1");
        child_result r = child_run("ids_with_product_group", vars);
        std::string pg = std::string(c.pg) == "korvel" ? kKorvel : kRootGroup;
        EXPECT_EQ(r.err, "") << c.pg << " " << c.group;
        // A group that is the product group has full access: it reads as writable.
        const char *mode = pg == c.group ? " 775 " : " 755 ";
        EXPECT_EQ(r.out, std::string(kRoot) + " " + c.group + mode + pg.substr(3) + "\n")
            << c.pg << " " << c.group;
    }
}

// An ordinary user's own storage directory on the Linux accounts, the
// user's own group the product group (ORVO_TEST_DIR; read once per
// process, hence a child of its own, which runs as nobody when the test
// runs as root): the identity files are written for that user and read
// back without a message, read-only, and no owner change is left pending.
CHILD_SCENARIO(own_identity) {
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                          setresuid(65534, 65534, 65534) != 0)) {
        printf("cannot become nobody\n");
        return;
    }
    const char *d = getenv("ORVO_TEST_DIR");
    credutl_sid_credentials_t me{}, got{};
    const int saved = server_save_ids(d);
    const int read = server_get_ids(d, &got);
    credutl_get_sid_credentials(&me);
    int mode = -1;
    credutl_sid_credentials_t file{};
    server_get_fsobj_protections((std::string(d) + "/identity.sd").c_str(), 0, &file, &mode);
    printf("saved %d read %d user %s group %s identity.sd %o new.owner %s\n", saved, read,
           credutl_sid_eq(&got.user, &me.user) ? "mine" : text(got.user).c_str(),
           credutl_sid_eq(&got.group, &me.group) ? "mine" : text(got.group).c_str(), mode,
           exists(std::string(d) + "/new.owner") ? "left" : "none");
}

TEST(ServerIds, AnOrdinaryUserSavesItsOwnIdentity) {
    orvo_test::host_root root{"own_ids_"};
    const bool as_root = geteuid() == 0;
    const gid_t gid = as_root ? 65534 : getegid();
    const struct group *g = getgrgid(gid);
    ASSERT_NE(g, nullptr) << gid;
    ASSERT_EQ(ntregy_set_param(NTREGY_KORVEL_GROUP_NAME, g->gr_name, nullptr), 0u);
    const std::string d = root / "vob";
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    if (as_root) {
        ASSERT_EQ(chown(d.c_str(), 65534, gid), 0);
        ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    }
    // The Linux accounts: no accounts file an earlier test left set.
    struct linux_accounts {
        const char *was = getenv("ORVO_ACCOUNTS_FILE");
        std::string saved = was ? was : "";
        linux_accounts() { unsetenv("ORVO_ACCOUNTS_FILE"); }
        ~linux_accounts() {
            if (was) setenv("ORVO_ACCOUNTS_FILE", saved.c_str(), 1);
        }
    } linux;
    child_result r = child_run("own_identity", {"ORVO_TEST_DIR=" + d});
    EXPECT_EQ(r.err, "");
    // 0444, the VOB group (the product group) with full access.
    EXPECT_EQ(r.out, "saved 0 read 0 user mine group mine identity.sd 474 new.owner none\n");
}
