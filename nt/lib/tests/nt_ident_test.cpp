#include "nt/lib/nt_account.h"
#include "nt/lib/nt_domain.h"
#include "nt/lib/nt_groups.h"
#include "nt/lib/nt_priv.h"
#include "nt/lib/nt_prodgrp.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/phash.h"
#include "lib/ks/shmem.h"
#include "nt/lib/nt_cache.h"
#include "nt/lib/nt_sid.h"

#include "host/accounts.h"
#include "host/evlog.h"
#include "nt/lib/nt_evlog.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

void set_dword(int id, uint32_t v) { ASSERT_EQ(ntregy_set_param(id, &v, nullptr), 0u) << id; }
void set_string(int id, const char *v) { ASSERT_EQ(ntregy_set_param(id, v, nullptr), 0u) << id; }
std::string get_string(int id) {
    char buf[400] = "";
    ntregy_get_param(id, sizeof buf, buf, nullptr);
    return buf;
}

int admins_on = 0, kvgroup_on = 0;
int admins_switch() { return admins_on; }
int kvgroup_switch() { return kvgroup_on; }

nt_sid_t *sid(const char *text) {
    nt_sid_t *s = nullptr;
    EXPECT_EQ(nt_str_to_sid(text, &s), 0) << text;
    return s;
}

std::string text(const nt_sid_t *s) {
    char buf[200];
    return ntx_sid_to_str(s, buf, sizeof buf) ? buf : "";
}

class Ident : public ::testing::Test {
protected:
    std::string root;
    void SetUp() override {
        char tmpl[] = "/tmp/nt_ident_XXXXXX";
        root = mkdtemp(tmpl);
        setenv("ORVO_HOST_ROOT", root.c_str(), 1);
        mkdir((root + "/var").c_str(), 0755);
        mkdir((root + "/var/cache").c_str(), 0755);
        std::string f = root + "/accounts";
        std::ofstream(f) << "account-domain|HOST|S-1-5-21-1-2-3\n"
                            "primary-domain|CORP|S-1-5-21-10-20-30\n"
                            "trusted-domain|OTHER|S-1-5-21-7-8-9|0x200\n"
                            "trusted-domain|EXCL|S-1-5-21-4-5-6|\n"
                            "account|user|CORP|alice|S-1-5-21-10-20-30-1001|513|Smith, Alice (Dev)|/home/alice||uid=1001\n"
                            "account|user|HOST|bob|S-1-5-21-1-2-3-1002|513|Bob||\n"
                            "account|group|HOST|korvel|S-1-5-21-1-2-3-2000|\n"
                            "account|group|CORP|Staff|S-1-5-21-10-20-30-1100|\n"
                            "member|HOST\\korvel|HOST\\bob\n"
                            "member|BUILTIN\\Administrators|CORP\\alice|disabled\n"
                            "token|CORP\\alice\n";
        setenv("ORVO_ACCOUNTS_FILE", f.c_str(), 1);
        host_accounts_reload();
        ntp_domain_reset();
        nt_flush_identity_caches();
        admins_on = kvgroup_on = 0;
        ntp_set_privilege_switches(admins_switch, kvgroup_switch);
    }
    void TearDown() override {
        free_areas();
        (void)system(("rm -rf " + root).c_str());
    }
    static void free_areas() {
        ntp_caches_reset();
        for (int global : {1, 0}) {
            shmem_area_t *a = nullptr;
            if (shmem_create_area(nullptr, global, &a)) shmem_free_area(a);
        }
    }
};

TEST_F(Ident, SidParseAndPrint) {
    nt_sid_t *s = sid("S-1-5-21-1-2-3-500");
    EXPECT_EQ(nt_sid_authority(s), 5u);
    EXPECT_EQ(nt_sid_sub_count(s), 5u);
    EXPECT_EQ(text(s), "S-1-5-21-1-2-3-500");
    nt_free_sid(s);
    s = sid("S-0x1-05-0x20-010");  // any C base
    EXPECT_EQ(text(s), "S-1-5-32-8");
    nt_free_sid(s);
    for (const char *bad : {"S-2-5-21", "S-1-256-1", "S-1-5-1-2-3-4-5-6-7-8-9", "S-1", "S-1-5-x", "S-1-5-99999999999"}) {
        nt_sid_t *b = nullptr;
        EXPECT_EQ(nt_str_to_sid(bad, &b), -1) << bad;
        EXPECT_EQ(b, nullptr);
    }
    nt_sid_t *eight = sid("S-1-5-1-2-3-4-5-6-7-8");
    EXPECT_EQ(nt_sid_sub_count(eight), 8u);
    nt_free_sid(eight);
    nt_sid_t *logon = sid("S-1-5-5-0-77");
    EXPECT_TRUE(nt_sid_is_logon_sid(logon));
    nt_free_sid(logon);
    nt_sid_t *label = sid("S-1-16-8192");
    EXPECT_TRUE(nt_sid_is_integrity_label(label));
    nt_free_sid(label);
}

TEST_F(Ident, NumberingTable) {
    struct { const char *sid; int32_t plain, large; } cases[] = {
        {"S-1-5-32-544", 0x20000 | 544, 0x20000 | 544},
        {"S-1-5-21-1-2-3-500", 0x30000 | 500, 0x30000 | 500},
        {"S-1-5-21-1-2-3-65536", -1, -1},
        {"S-1-5-21-10-20-30-1001", 0x100000 | 1001, 0x1000000 | 1001},
        {"S-1-5-21-10-20-30-1048576", -1, 0x1000000 | 0x100000},
        {"S-1-5-21-7-8-9-5", 0x200 | 5, (0x200 << 4) | 5},
        {"S-1-5-21-4-5-6-5", -1, -1},        // excluded trusted domain
        {"S-1-5-21-99-99-99-5", -1, -1},     // unknown domain
        {"S-1-5-5-0-77", -1, -1},            // logon SID
        {"S-1-1-0", -1, -1},
    };
    for (int large : {0, 1}) {
        set_dword(NTREGY_LARGE_RIDS, large);
        ntp_domain_reset();
        phash_flush_global_tables();  // identifiers numbered under the other setting
        for (auto c : cases) {
            nt_sid_t *s = sid(c.sid);
            EXPECT_EQ(nt_sid_to_uid(s), large ? c.large : c.plain) << c.sid << " large " << large;
            nt_free_sid(s);
        }
    }
    ntregy_del_param(NTREGY_LARGE_RIDS, nullptr);
    ntp_domain_reset();
    struct { uint32_t id; const char *sid; } back[] = {
        {0x30000 | 500, "S-1-5-21-1-2-3-500"}, {0x30000, "S-1-5-21-1-2-3-0"},
        {0x20000 | 544, "S-1-5-32-544"}, {0x100000 | 7, "S-1-5-21-10-20-30-7"},
        {0x40000, nullptr}, {0xFFFFFFFF, nullptr}};
    for (auto b : back) {
        nt_sid_t *s = nullptr;
        EXPECT_EQ(nt_uid_to_sid(b.id, &s), b.sid ? 0 : -1) << std::hex << b.id;
        if (b.sid) {
            EXPECT_EQ(text(s), b.sid);
        }
        nt_free_sid(s);
    }
    uint32_t mask;
    EXPECT_EQ(ntx_classify_id(0x200005, &mask), NTX_KIND_TRUSTED);
    EXPECT_EQ(mask, 0xFFF00000u);
    EXPECT_EQ(ntx_classify_id(0x100005, &mask), NTX_KIND_PRIMARY);
    EXPECT_EQ(ntx_classify_id(0x30005, &mask), NTX_KIND_ACCOUNT);
    EXPECT_EQ(mask, 0xFFFF0000u);
}

TEST_F(Ident, AccountLookupsAndQualifying) {
    unsigned char s[NT_SID_MAX];
    char dom[65], q[322];
    int type;
    // Qualified with the user's domain (CORP) first; bob lives in HOST.
    EXPECT_EQ(nt_lookup_account_name(nullptr, "bob", s, sizeof s, dom, sizeof dom, &type, q), 1);
    EXPECT_STREQ(q, "HOST\\bob");
    nt_flush_identity_caches();
    set_dword(NTREGY_LOOKUP_ONLY_FQ_NAMES, 1);
    EXPECT_EQ(nt_lookup_account_name(nullptr, "bob", s, sizeof s, dom, sizeof dom, &type, q), 0);
    EXPECT_EQ(nt_lookup_account_name(nullptr, "alice", s, sizeof s, dom, sizeof dom, &type, q), 1);
    EXPECT_STREQ(q, "CORP\\alice");
    nt_user_info_t *u = nt_get_user_info_by_name("alice");
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u->gecos, "Smith");
    EXPECT_STREQ(u->home, "/home/alice");
    EXPECT_EQ(text(u->primary_group), "S-1-5-21-10-20-30-513");
    EXPECT_EQ(nt_get_user_info_by_name("Staff"), nullptr);  // a group
    char buf[200];
    ASSERT_EQ(nt_get_user_sid_string(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "S-1-5-21-10-20-30-1001");
}

TEST_F(Ident, PrivilegedIdentities) {
    EXPECT_EQ(nt_get_enum_sid(27), nullptr);
    EXPECT_EQ(nt_get_enum_sid(-1), nullptr);
    EXPECT_EQ(text(nt_get_enum_sid(0)), "S-1-1-0");
    EXPECT_EQ(text(nt_get_enum_sid(4)), "S-1-5-32-544");
    EXPECT_EQ(text(nt_get_enum_sid(12)), "S-1-5-21-1-2-3-500");
    EXPECT_EQ(text(nt_get_enum_sid(13)), "S-1-5-21-10-20-30-512");
    EXPECT_EQ(text(nt_get_enum_sid(26)), "S-1-0-0");
    EXPECT_STREQ(nt_get_korvel_group_name(), "korvel");
    EXPECT_EQ(text(nt_get_korvel_group_sid()), "S-1-5-21-1-2-3-2000");
    // alice holds Administrators, but not enabled.
    admins_on = 1;
    EXPECT_EQ(nt_is_privileged(), 0);
    EXPECT_EQ(nt_is_administrators(), 0);
    nt_sid_t *bob = sid("S-1-5-21-1-2-3-1002");
    const nt_sid_t *product[] = {nt_get_korvel_group_sid()};
    const nt_sid_t *admins[] = {nt_get_enum_sid(4)};
    EXPECT_EQ(nt_sids_are_privileged(nullptr, bob, 1, product), 1);
    EXPECT_EQ(nt_sids_are_privileged_strict(nullptr, bob, 1, product), 0);
    kvgroup_on = 1;
    EXPECT_EQ(nt_sids_are_privileged_strict(nullptr, bob, 1, product), 1);
    EXPECT_EQ(nt_sids_are_privileged(nullptr, bob, 1, admins), 1);
    admins_on = 0;
    EXPECT_EQ(nt_sids_are_privileged(nullptr, bob, 1, admins), 0);
    nt_free_sid(bob);
}

TEST_F(Ident, ScramblerRoundTrip) {
    const char *names[] = {"a", "ab", "abc", "HOST\\korvel admins", "x\xC3\xA9y"};
    for (const char *n : names) {
        char s1[400], s2[400], back[400];
        nt_scramble_text_at(n, s1, 1000);
        nt_scramble_text_at(n, s2, 1001);
        EXPECT_NE(std::string(s1), std::string(s2));
        EXPECT_EQ(strlen(s1) + 1, nt_scrambled_size(strlen(n)));
        ASSERT_EQ(nt_unscramble_text(s1, back), 1);
        EXPECT_STREQ(back, n);
        ASSERT_EQ(nt_unscramble_text(s2, back), 1);
        EXPECT_STREQ(back, n);
    }
    char out[10];
    EXPECT_EQ(nt_unscramble_text("ab*c", out), 0);
    EXPECT_EQ(nt_unscramble_text("", out), 1);
    set_dword(NTREGY_INSTALL_CONFIGURATION, 0);
    set_string(NTREGY_KORVEL_GROUP_NAME, "admins");
    ASSERT_EQ(nt_korvel_group_name_scramble(1), 1);
    std::string once = get_string(NTREGY_KORVEL_GROUP_NAME);
    EXPECT_NE(once, "admins");
    ASSERT_EQ(nt_korvel_group_name_scramble(1), 1);
    EXPECT_EQ(get_string(NTREGY_KORVEL_GROUP_NAME), once);
    ASSERT_EQ(nt_korvel_group_name_scramble(0), 1);
    EXPECT_EQ(get_string(NTREGY_KORVEL_GROUP_NAME), "admins");
}

TEST_F(Ident, EventRecordsHavePrefixAndCut) {
    nt_report_event(NT_EVENT_WARNING, "hello %d\nline", 42);
    nt_report_event(NT_EVENT_ERROR, "%s", std::string(3000, 'z').c_str());
    auto ev = host_evlog_read("Korvel");
    ASSERT_EQ(ev.size(), 2u);
    std::string prefix = " (pid: " + std::to_string(getpid()) + ", tid: " + std::to_string(gettid()) + ") ";
    EXPECT_NE(ev[0].text.find(prefix + "hello 42\nline"), std::string::npos);
    EXPECT_EQ(ev[0].type, 2u);
    EXPECT_EQ(ev[0].category, 8u);
    EXPECT_EQ(ev[0].id, 1024u);
    EXPECT_EQ(ev[0].user_sid, "S-1-5-21-10-20-30-1001");
    EXPECT_EQ(ev[1].text.size(), 1323u);
}

TEST_F(Ident, RemoveNameFromList) {
    struct { const char *name, *list, *result; } cases[] = {
        {"b", "a,b,c", "a,c"}, {"c", "a,b,c", "a,b"}, {"a", "a", ""}, {"d", "a,b,c", "a,b,c"}, {"a", "a,b", "b"}};
    for (auto c : cases) {
        char buf[32];
        strcpy(buf, c.list);
        nt_remove_name_from_list(c.name, buf);
        EXPECT_STREQ(buf, c.result) << c.name << " from " << c.list;
    }
}

}  // namespace
