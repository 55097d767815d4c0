// Mapping credentials between this machine (CORP\joe) and other hosts:
// this machine itself, a Windows host of another domain (127.0.0.4), a
// host without a service (127.0.0.3) and a UNIX host whose service names
// accounts "[-]\name" (127.0.0.2).
#include "lib/credmap/client/credmap_int.h"
#include "lib/ks/sysutl.h"
#include "lib/tbs/tests/support/acl_env.h"
#include "platform/accounts.h"
#include "tests/credmap/support/credmap_env.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

using namespace credmap_test;

class CredmapMap : public fixture {
protected:
    std::string dump() {
        testing::internal::CaptureStdout();
        credmap_dump_cache();
        return testing::internal::GetCapturedStdout();
    }
};

credutl_sid_credentials_t creds(const credutl_sid_t &user, const credutl_sid_t &group,
                                std::initializer_list<credutl_sid_t> groups = {}) {
    credutl_sid_credentials_t c{};
    c.user = user;
    c.group = group;
    for (const credutl_sid_t &g : groups) c.groups[c.count++] = g;
    return c;
}

bool same(const credutl_sid_credentials_t &a, const credutl_sid_credentials_t &b) {
    if (!credutl_sid_eq(&a.user, &b.user) || !credutl_sid_eq(&a.group, &b.group) || a.count != b.count)
        return false;
    for (int i = 0; i < a.count; ++i)
        if (!credutl_sid_eq(&a.groups[i], &b.groups[i])) return false;
    return true;
}

TEST_F(CredmapMap, ThisMachineAndWindowsHostsGetACopy) {
    credutl_sid_credentials_t mine = own(), out{};
    unsigned calls = svc().all_calls();
    for (const char *host : {sysutl_myhostname(), kWindowsHost}) {
        EXPECT_EQ(credmap_local_to_remote_sid(&mine, host, &out), 0) << host;
        EXPECT_TRUE(same(out, mine)) << host;
        EXPECT_EQ(credmap_remote_to_local_sid(&mine, host, &out), 0) << host;
        EXPECT_TRUE(same(out, mine)) << host;
    }
    EXPECT_EQ(svc().all_calls(), calls);
    credmap_host_kind_t k;
    credmap_host_kind(kWindowsHost, &k);
    EXPECT_EQ(k.known, 1);
    EXPECT_EQ(k.nt, 1);
    EXPECT_EQ(k.same_domain, 0);
    credmap_host_kind(kUnixHost, &k);
    EXPECT_EQ(k.known, 1);
    EXPECT_EQ(k.nt, 0);
    std::string d = dump();
    EXPECT_NE(d.find("    127.0.0.4 is NT and is NOT in my domain (0x"), std::string::npos) << d;
    EXPECT_NE(d.find("    127.0.0.2 is NOT NT and is NOT in my domain (0x"), std::string::npos) << d;

    // A UNIX user cannot travel to a Windows host as it is.
    credutl_sid_credentials_t unix_user = creds(unix_uid(7), unix_gid(7));
    EXPECT_EQ(credmap_local_to_remote_sid(&unix_user, kWindowsHost, &out), 1072);
    EXPECT_EQ(out.user.type, CREDUTL_SID_TYPE_NOBODY);
}

TEST_F(CredmapMap, AHostWithoutAServiceGivesNobody) {
    credutl_sid_credentials_t mine = own(), out{};
    acl_test::capture c;
    EXPECT_EQ(credmap_local_to_remote_sid(&mine, kBareHost, &out), 1002);
    // Found once in the call, for the priming, the names and the mapping.
    const std::string contact = "Unable to contact credmap svr:127.0.0.3\n";
    size_t first = c.err.find(contact);
    EXPECT_NE(first, std::string::npos) << c.err;
    EXPECT_EQ(c.err.find(contact, first + 1), std::string::npos) << c.err;
    EXPECT_EQ(out.user.type, CREDUTL_SID_TYPE_NOBODY);
    EXPECT_EQ(out.group.type, CREDUTL_SID_TYPE_NOBODY);
    ASSERT_EQ(out.count, 1);
    EXPECT_EQ(out.groups[0].type, CREDUTL_SID_TYPE_NOBODY);
    credutl_credentials_t ids{};
    EXPECT_EQ(credmap_local_sid_to_remote_posix(&mine, kBareHost, &ids), 1002);
    EXPECT_EQ(ids.uid, -2);
    EXPECT_EQ(ids.gid, -2);
}

TEST_F(CredmapMap, AUnixHostNamesDomainAccountsAndTheyComeBack) {
    credutl_sid_credentials_t joe = creds(corp(1001), corp(513), {corp(2001)}), remote{}, back{};
    ASSERT_EQ(credmap_local_to_remote_sid(&joe, kUnixHost, &remote), 0);
    EXPECT_EQ(text(remote.user), text(unix_uid(kJoeUid)));
    EXPECT_EQ(text(remote.group), text(unix_gid(kUsersGid)));
    ASSERT_EQ(remote.count, 1);
    EXPECT_EQ(text(remote.groups[0]), text(unix_gid(kUsersGid + 1)));

    // Back through the names and the preference list.
    ASSERT_EQ(credmap_remote_to_local_sid(&remote, kUnixHost, &back), 0);
    EXPECT_TRUE(same(back, joe)) << text(back.user) << " " << text(back.group);
    std::string d = dump();
    EXPECT_NE(d.find("    127.0.0.2:" + text(unix_uid(kJoeUid)) + " -> [-]\\joe\n"), std::string::npos) << d;

    // Then from the caches, without a call, in this process and another.
    unsigned calls = svc().all_calls();
    ASSERT_EQ(credmap_remote_to_local_sid(&remote, kUnixHost, &back), 0);
    EXPECT_TRUE(same(back, joe));
    ASSERT_EQ(credmap_local_to_remote_sid(&joe, kUnixHost, &remote), 0);
    EXPECT_EQ(text(remote.user), text(unix_uid(kJoeUid)));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        credmap_caches_reset();
        credutl_sid_credentials_t again{};
        int rc = credmap_remote_to_local_sid(&remote, kUnixHost, &again);
        _exit(rc == 0 && same(again, joe) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(svc().all_calls(), calls);

    // The unqualified name of a local account resolves here as well.
    credutl_sid_credentials_t bob = creds(unix_uid(5030), unix_gid(0));
    ASSERT_EQ(credmap_remote_to_local_sid(&bob, kUnixHost, &back), 0);
    EXPECT_EQ(text(back.user), "NT:S-1-5-21-1-2-3-1003");
}

TEST_F(CredmapMap, ANameTheControllerDoesNotKnowIsAskedOnce) {
    credutl_sid_credentials_t ghost = creds(unix_uid(5009), unix_gid(0)), out{};
    ASSERT_EQ(credmap_remote_to_local_sid(&ghost, kUnixHost, &out), 0);
    EXPECT_EQ(out.user.type, CREDUTL_SID_TYPE_NOBODY);
    EXPECT_NE(dump().find("    UID:[-]\\ghost -> NOBODY\n"), std::string::npos);
    // Another remote user of the same name: the service is asked, the
    // account directory is not.
    credutl_sid_credentials_t other = creds(unix_uid(5011), unix_gid(0));
    unsigned long reads = host_accounts_read_count();
    unsigned names = svc().calls(CREDMAP_PROC_LOOKUP_SID_CREDENTIALS);
    ASSERT_EQ(credmap_remote_to_local_sid(&other, kUnixHost, &out), 0);
    EXPECT_EQ(out.user.type, CREDUTL_SID_TYPE_NOBODY);
    EXPECT_EQ(svc().calls(CREDMAP_PROC_LOOKUP_SID_CREDENTIALS), names + 1);
    EXPECT_EQ(host_accounts_read_count(), reads);
}

TEST_F(CredmapMap, RemoteSidsOfUnknownTypesAreRefused) {
    credutl_sid_credentials_t bad = creds(unix_uid(5001), unix_gid(0)), out{};
    bad.user.type = 4;
    EXPECT_EQ(credmap_remote_to_local_sid(&bad, kUnixHost, &out), 1007);
    EXPECT_EQ(out.user.type, CREDUTL_SID_TYPE_NOBODY);
    bad.user = unix_uid(5001);
    bad.group.type = 200;
    EXPECT_EQ(credmap_remote_to_local_sid(&bad, kUnixHost, &out), 1007);
}

TEST_F(CredmapMap, PosixIdsNeverNobodyOrDontCare) {
    credutl_sid_credentials_t mine = own();
    mine.groups[mine.count++] = CREDUTL_SID_NOBODY;
    mine.groups[mine.count++] = CREDUTL_SID_DONTCARE;
    for (int pass = 0; pass < 2; ++pass) {  // from the service, then the caches
        credutl_credentials_t ids{};
        ASSERT_EQ(credmap_local_sid_to_remote_posix(&mine, kUnixHost, &ids), 0);
        EXPECT_EQ(ids.uid, kJoeUid);
        EXPECT_EQ(ids.gid, kUsersGid);
        EXPECT_EQ(ids.count, kGroups - int(std::size(kUnknownGroups))) << pass;
        for (int i = 0; i < ids.count; ++i) {
            EXPECT_NE(ids.groups[i], -2) << pass;
            EXPECT_NE(ids.groups[i], -1) << pass;
        }
    }
    // This machine: the ids converted here, also without -2.
    credutl_credentials_t here{};
    ASSERT_EQ(credmap_local_sid_to_remote_posix(&mine, sysutl_myhostname(), &here), 0);
    for (int i = 0; i < here.count; ++i) EXPECT_NE(here.groups[i], -2);
}

TEST_F(CredmapMap, AHostOfSixtySixCharactersIsAskedEveryTime) {
    std::string host = std::string(66 - std::strlen(".two.test"), 'l') + ".two.test";
    ASSERT_EQ(host.size(), 66u);
    credutl_sid_credentials_t joe = creds(corp(1001), corp(513)), out{};
    for (int i = 0; i < 2; ++i) {
        unsigned before = svc().calls(CREDMAP_PROC_LOOKUP_STRING_CREDENTIALS_SID);
        ASSERT_EQ(credmap_local_to_remote_sid(&joe, host.c_str(), &out), 0);
        EXPECT_EQ(text(out.user), text(unix_uid(kJoeUid)));
        EXPECT_GE(svc().calls(CREDMAP_PROC_LOOKUP_STRING_CREDENTIALS_SID), before + 1) << i;
    }
    EXPECT_EQ(dump().find("llllllllll"), std::string::npos);
}

TEST_F(CredmapMap, ACheckedMappingWantsARealUserAndGroup) {
    credutl_sid_credentials_t joe = creds(corp(1001), corp(513), {CREDUTL_SID_NOBODY, corp(2003), corp(2002)});
    credutl_sid_credentials_t out{};
    ASSERT_EQ(credmap_local_to_remote_with_check(&joe, kUnixHost, &out), 0);
    // g03 is unknown there: it and the NOBODY group are cut off.
    ASSERT_EQ(out.count, 1);
    EXPECT_EQ(text(out.groups[0]), text(unix_gid(kUsersGid + 2)));

    credutl_sid_credentials_t ann_bob = creds(sid("NT:S-1-5-21-1-2-3-1003"), corp(2003));
    acl_test::capture c;
    EXPECT_EQ(credmap_local_to_remote_with_check(&ann_bob, kUnixHost, &out), 1001);
    EXPECT_TRUE(c.has("The given credentials are not recognized by the remote host.\n")) << c.err;
    EXPECT_TRUE(c.has("More information might be available in hubd or credmap logs on host: "
                      "\"127.0.0.2\".\n"))
        << c.err;
}

TEST_F(CredmapMap, TheWholeFormCarriesEveryGroup) {
    credutl_whole_credentials_t mine{};
    ASSERT_EQ(credutl_get_complete_whole_credentials(&mine), 0);
    credutl_whole_credentials_t out{};
    ASSERT_EQ(credmap_local_to_remote_whole(&mine, kUnixHost, &out), 0);
    EXPECT_EQ(text(out.user), text(unix_uid(kJoeUid)));
    EXPECT_EQ(out.count, mine.count);
    credutl_free_whole_credentials(&out);
    EXPECT_EQ(credmap_local_to_remote_whole(&mine, kBareHost, &out), 1002);
    EXPECT_EQ(out.user.type, CREDUTL_SID_TYPE_NOBODY);
    ASSERT_EQ(out.count, 1);
    credutl_free_whole_credentials(&out);
    credutl_free_whole_credentials(&mine);
}

}  // namespace
