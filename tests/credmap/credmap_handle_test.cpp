// The handle on another host's credential-mapping service and its calls,
// against the stand-in service registered with the broker of 127.0.0.2.
#include "lib/credmap/client/credmap_int.h"
#include "lib/tbs/tests/support/acl_env.h"
#include "tests/credmap/support/credmap_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace credmap_test;

class CredmapHandle : public fixture {
protected:
    credmap_handle_t *handle() {
        credmap_handle_t *h = nullptr;
        EXPECT_EQ(credmap_get_handle(kUnixHost, &h), 0);
        return h;
    }
};

// Short time-outs while a test lives.
struct short_calls {
    short_calls() {
        credmap_times_t t = {{0, 300000}, {0, 50000}};
        credmap_set_times(&t);
    }
    ~short_calls() {
        credmap_times_t t = {{10, 0}, {0, 200000}};
        credmap_set_times(&t);
    }
};

TEST_F(CredmapHandle, FourUnansweredContactsGiveUpAfterFourBrokerFinds) {
    short_calls quick;
    ASSERT_EQ(svc().cmd("silent 1"), "ok");
    unsigned finds = the().unix_host.calls(HUBD_PROC_FIND_SERVER), contacts = svc().calls(1);
    credmap_handle_t *h = nullptr;
    tbs_status_t st;
    std::string err;
    {
        acl_test::capture c;
        st = credmap_get_handle(kUnixHost, &h);
        err = c.err;
    }
    ASSERT_EQ(svc().cmd("answer 1"), "ok");
    EXPECT_EQ(st, 1001);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(the().unix_host.calls(HUBD_PROC_FIND_SERVER), finds + 4);
    EXPECT_EQ(svc().calls(1), contacts + 4);
    EXPECT_NE(err.find("Timed out trying to start credmapd:127.0.0.2\n"), std::string::npos) << err;
    EXPECT_NE(err.find("See hubd or credmap error logs on host 127.0.0.2\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Unable to contact credmap svr"), std::string::npos) << err;

    // One unanswered contact, then an answer: the second try goes back to
    // the broker and succeeds.
    ASSERT_EQ(svc().cmd("silent 1 1"), "ok");
    finds = the().unix_host.calls(HUBD_PROC_FIND_SERVER);
    h = handle();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(the().unix_host.calls(HUBD_PROC_FIND_SERVER), finds + 2);
    EXPECT_EQ(h->version, 3u);
    credmap_free_handle(h);
}

TEST_F(CredmapHandle, ContactStatusesAndAttributes) {
    ASSERT_EQ(svc().cmd("status 1 1007"), "ok");
    credmap_handle_t *h = nullptr;
    {
        acl_test::capture c;
        EXPECT_EQ(credmap_get_handle(kUnixHost, &h), 1007);
        EXPECT_TRUE(c.has("Unable to contact credmap svr:127.0.0.2\n")) << c.err;
    }
    EXPECT_EQ(h, nullptr);

    // Found nowhere: the broker client's status and its messages first.
    {
        acl_test::capture c;
        EXPECT_EQ(credmap_get_handle(kBareHost, &h), 1002);
        EXPECT_TRUE(c.has("Unable to contact credmap svr:127.0.0.3\n")) << c.err;
        EXPECT_LT(c.err.find("credmapd"), c.err.find("Unable to contact credmap svr")) << c.err;
    }

    h = handle();
    ASSERT_NE(h, nullptr);
    uint32_t attributes = 0;
    EXPECT_EQ(credmap_get_attribute(h, &attributes), 0);
    EXPECT_EQ(attributes, 2u);
    EXPECT_EQ(credmap_get_attribute(nullptr, &attributes), 1072);
    credmap_free_handle(h);
}

TEST_F(CredmapHandle, AnNtSidNeedsTheServersAttribute) {
    credutl_sid_t ann = sid("NT:S-1-5-21-7-8-9-1500");
    ASSERT_EQ(svc().cmd("attributes 0"), "ok");
    credmap_handle_t *h = handle();
    ASSERT_EQ(svc().cmd("attributes 2"), "ok");
    ASSERT_NE(h, nullptr);
    unsigned before = svc().calls(CREDMAP_PROC_SVR_GETPWSID), all = svc().all_calls();
    credutl_passwd_sid_t entry;
    credutl_group_sid_t group;
    credutl_sid_credentials_t sids{};
    sids.user = ann;
    credutl_string_credentials_t names;
    {
        acl_test::capture c;
        EXPECT_EQ(credmap_svr_getpwsid(h, &ann, &entry), 1002);
        EXPECT_EQ(credmap_svr_getgrsid(h, &ann, &group), 1002);
        EXPECT_EQ(credmap_lookup_sid_credentials(h, &sids, &names), 1002);
        EXPECT_TRUE(c.has("\"NT\"-type SID is not supported by credmapd\n")) << c.err;
    }
    EXPECT_EQ(svc().all_calls(), all);
    // A UNIX SID needs no attribute.
    credutl_sid_t root = unix_uid(0);
    EXPECT_EQ(credmap_svr_getpwsid(h, &root, &entry), 0);
    EXPECT_STREQ(entry.name, "[-]\\root");
    credmap_free_handle(h);

    h = handle();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(credmap_svr_getpwsid(h, &ann, &entry), 0);
    EXPECT_EQ(svc().calls(CREDMAP_PROC_SVR_GETPWSID), before + 2);
    EXPECT_STREQ(entry.name, "[-]\\ann");
    EXPECT_EQ(entry.uid, 5002);
    EXPECT_EQ(text(entry.usid), "NT:S-1-5-21-7-8-9-1500");
    EXPECT_STREQ(entry.group_name, "[-]\\Domain Users");
    EXPECT_EQ(entry.gid, kUsersGid);
    EXPECT_STREQ(entry.home_dir, "/home/ann");
    credmap_free_handle(h);
}

TEST_F(CredmapHandle, AServerWithoutAProcedureIsOlder) {
    ASSERT_EQ(svc().cmd("noproc 6"), "ok");
    credmap_handle_t *h = handle();
    ASSERT_NE(h, nullptr);
    char text_buf[1024] = "x";
    {
        acl_test::capture c;
        EXPECT_EQ(credmap_lookup_user_sid(h, "[-]\\joe", 0, text_buf), 1007);
        EXPECT_EQ(c.out + c.err, "");
    }
    ASSERT_EQ(svc().cmd("proc 6"), "ok");
    EXPECT_EQ(credmap_lookup_user_sid(h, "[-]\\joe", 0, text_buf), 0);
    EXPECT_STREQ(text_buf, ("UNIX:UID-" + std::to_string(kJoeUid)).c_str());
    EXPECT_EQ(credmap_lookup_domain_sid(h, "[-]\\ann", 0, text_buf), 0);
    EXPECT_STREQ(text_buf, "NT:S-1-5-21-7-8-9");
    EXPECT_EQ(credmap_lookup_domain_sid(h, "[-]\\joe", 0, text_buf), 1002);

    // Procedures 3 and 4 take a missing procedure for a failed call.
    ASSERT_EQ(svc().cmd("noproc 3"), "ok");
    credutl_credentials_t ids{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(credmap_svr_get_credentials(h, "[-]\\joe", &ids), 1004);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("credmap_svr_get_credentials call failed"), std::string::npos) << err;
    ASSERT_EQ(svc().cmd("proc 3"), "ok");
    // Asking an older server to exit only says so.
    ASSERT_EQ(svc().cmd("noproc 2"), "ok");
    testing::internal::CaptureStderr();
    credmap_exit(h);
    err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(svc().cmd("proc 2"), "ok");
    EXPECT_NE(err.find("credmap_exit call failed"), std::string::npos) << err;
    EXPECT_EQ(credmap_svr_get_credentials(h, "[-]\\joe", &ids), 0);
    EXPECT_EQ(ids.uid, kJoeUid);
    EXPECT_EQ(ids.gid, kUsersGid);
    EXPECT_EQ(ids.count, kGroups);
    EXPECT_EQ(ids.groups[2], -2);  // g03 is not known there
    credmap_free_handle(h);
}

TEST_F(CredmapHandle, EntryStringsLiveInTheThreadsBlock) {
    credmap_handle_t *h = handle();
    ASSERT_NE(h, nullptr);
    credutl_passwd_sid_t first, second;
    ASSERT_EQ(credmap_svr_getpwnam(h, "[-]\\joe", &first), 0);
    EXPECT_STREQ(first.name, "[-]\\joe");
    ASSERT_EQ(credmap_svr_getpwnam(h, "[-]\\root", &second), 0);
    EXPECT_STREQ(first.name, "[-]\\root");  // the same buffer
    EXPECT_EQ(first.name, second.name);
    EXPECT_EQ(first.uid, kJoeUid);          // copied into the entry

    std::string in_thread;
    std::thread t([&] {
        credmap_handle_t *h2 = nullptr;
        ASSERT_EQ(credmap_get_handle(kUnixHost, &h2), 0);
        credutl_passwd_sid_t e;
        ASSERT_EQ(credmap_svr_getpwnam(h2, "[-]\\joe", &e), 0);
        in_thread = e.name;
        credmap_free_handle(h2);
    });
    t.join();
    EXPECT_EQ(in_thread, "[-]\\joe");
    EXPECT_STREQ(second.name, "[-]\\root");

    credutl_group_sid_t g;
    ASSERT_EQ(credmap_svr_getgrnam(h, "[-]\\Domain Users", &g), 0);
    EXPECT_EQ(g.gid, kUsersGid);
    EXPECT_STREQ(g.name, "[-]\\Domain Users");
    ASSERT_EQ(credmap_svr_getgrgid(h, kUsersGid + 1, &g), 0);
    EXPECT_STREQ(g.name, "[-]\\g01");
    EXPECT_EQ(credmap_svr_getgrgid(h, kUsersGid + 3, &g), 1002);
    EXPECT_EQ(g.name, nullptr);  // zeroed first

    // A home of 1100 characters comes back cut to 1023.
    credutl_passwd_sid_t longhome;
    ASSERT_EQ(credmap_svr_getpwuid(h, 5010, &longhome), 0);
    EXPECT_EQ(std::strlen(longhome.home_dir), 1023u);
    EXPECT_EQ(longhome.home_dir[0], '/');
    credmap_free_handle(h);
}

TEST_F(CredmapHandle, CredentialLookups) {
    credmap_handle_t *h = handle();
    ASSERT_NE(h, nullptr);
    credmap_user_sid_credentials_t rec;
    ASSERT_EQ(credmap_lookup_user_sid_credentials(h, "[-]\\joe", &rec), 0);
    EXPECT_STREQ(rec.user.name, "[-]\\joe");
    EXPECT_EQ(rec.group.gid, kUsersGid);
    EXPECT_EQ(rec.count, uint32_t(kGroups - std::size(kUnknownGroups)));
    EXPECT_STREQ(rec.groups[0].name, "[-]\\g01");
    credmap_lookup_user_sid_credentials_free(h, &rec);
    EXPECT_EQ(rec.groups, nullptr);
    EXPECT_EQ(credmap_lookup_user_sid_credentials(h, "[-]\\nobody-here", &rec), 1002);
    EXPECT_EQ(rec.count, 0u);

    credutl_credentials_t ids{};
    ids.uid = kJoeUid;
    ids.gid = kUsersGid;
    ids.count = 2;
    ids.groups[0] = kUsersGid + 1;
    ids.groups[1] = 4242;
    credutl_string_credentials_t names;
    ASSERT_EQ(credmap_lookup_credentials(h, &ids, &names), 0);
    EXPECT_STREQ(names.user, "[-]\\joe");
    EXPECT_STREQ(names.groups[0], "[-]\\g01");
    EXPECT_STREQ(names.groups[1], "nobody");
    credmap_lookup_credentials_free(h, &names);

    // The whole form carries more than 32 groups.
    credutl_whole_string_credentials_t whole{};
    std::vector<std::string> storage(40, "[-]\\g01");
    std::vector<char *> list;
    for (std::string &s : storage) list.push_back(s.data());
    whole.user = const_cast<char *>("[-]\\joe");
    whole.group = const_cast<char *>("[-]\\Domain Users");
    whole.count = 40;
    whole.groups = list.data();
    credutl_whole_credentials_t out{};
    ASSERT_EQ(credmap_lookup_whole_string_credentials(h, &whole, &out), 0);
    EXPECT_EQ(out.count, 40);
    EXPECT_EQ(text(out.groups[39]), text(unix_gid(kUsersGid + 1)));
    EXPECT_EQ(text(out.user), text(unix_uid(kJoeUid)));
    credutl_free_whole_credentials(&out);
    // An older server: 1007 and no message.
    ASSERT_EQ(svc().cmd("noproc 24"), "ok");
    {
        acl_test::capture c;
        EXPECT_EQ(credmap_lookup_whole_string_credentials(h, &whole, &out), 1007);
        EXPECT_EQ(c.err, "");
    }
    ASSERT_EQ(svc().cmd("proc 24"), "ok");

    // Sequence numbers go up by one with each call.
    uint32_t seq = h->sequence;
    credutl_passwd_sid_t root;
    EXPECT_EQ(credmap_svr_getpwuid(h, 0, &root), 0);
    EXPECT_EQ(h->sequence, seq + 1);
    credmap_free_handle(h);
}

}  // namespace
