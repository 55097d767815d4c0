/*
 * Runs the identity layer against a made-up account directory and checks names, SIDs, numeric
 * identifiers, groups, tokens and domain answers. The fixture writes the directory as a text file,
 * names it in ORVO_ACCOUNTS_FILE, reloads it and then drops what was derived from it. A test that
 * needs other accounts edits the file through rewrite, which repeats the same reload and reset.
 * Parameters, environment variables, identity caches and shared memory areas are process-wide
 * state, so tests flush or reset them when a setting changes in the middle. Checks that need a
 * second process, or that would spoil this one, run in a forked child that reports through its
 * exit code.
 */
#include "nt/lib/nt_account.h"
#include "nt/lib/nt_domain.h"
#include "nt/lib/nt_groups.h"
#include "nt/lib/nt_priv.h"
#include "nt/lib/nt_prodgrp.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/phash.h"
#include "lib/ks/shmem.h"
#include "nt/lib/nt_cache.h"
#include "nt/lib/nt_lib.h"
#include "nt/lib/nt_sid.h"
#include "nt/lib/ntutil.h"

#include "platform/accounts.h"
#include "platform/evlog.h"
#include "include/ks_errno.h"
#include "lib/ks/strutl.h"
#include "nt/lib/nt_evlog.h"

#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A failed ASSERT here returns from the helper alone; the calling test is marked as failed but
// goes on. The trailing id in the message tells which parameter was refused.
void set_dword(int id, uint32_t v) { ASSERT_EQ(ntregy_set_param(id, &v, nullptr), 0u) << id; }
void set_string(int id, const char *v) { ASSERT_EQ(ntregy_set_param(id, v, nullptr), 0u) << id; }
std::string get_string(int id) {
    char buf[400] = "";
    ntregy_get_param(id, sizeof buf, buf, nullptr);
    return buf;
}

// The privilege code takes its two switches as callbacks, so a test can flip these integers after
// registration and see the effect on the next call. SetUp puts both back to 0.
int admins_on = 0, kvgroup_on = 0;
int admins_switch() { return admins_on; }
int kvgroup_switch() { return kvgroup_on; }

// The caller owns the result and releases it with nt_free_sid. Text that does not parse records a
// failure and the test continues with what the parser left.
nt_sid_t *sid(const char *text) {
    nt_sid_t *s = nullptr;
    EXPECT_EQ(nt_str_to_sid(text, &s), 0) << text;
    return s;
}

// A SID that cannot be printed becomes an empty string, so the comparison in the test fails with a
// readable message.
std::string text(const nt_sid_t *s) {
    char buf[200];
    return ntx_sid_to_str(s, buf, sizeof buf) ? buf : "";
}

// The cast: alice of CORP, the primary domain, is the current user; bob lives in HOST, the
// computer's own account domain. OTHER, EXCL and FAR are trusted domains that differ in their
// numbering prefix. The member dir is declared before root because root is copied from its path.
class Ident : public ::testing::Test {
protected:
    orvo_test::host_root dir{"nt_ident_"};
    std::string root = dir.path();
    void SetUp() override {
        dir.make_dirs("var/cache");
        std::string f = root + "/accounts";
        // The last field of a trusted domain is its numbering prefix: FAR has 0x300000, so its RID
        // 7 becomes 0x300007, and EXCL has none and gets no identifiers. The 513 of a user is a
        // RID in the user's own domain, which makes alice's primary group S-1-5-21-10-20-30-513.
        // The texts on Devs and Ops feed the group mapping test. The stream is a temporary, closed
        // at the end of the statement, so the file is complete before the reload.
        std::ofstream(f) << "account-domain|HOST|S-1-5-21-1-2-3\n"
                            "primary-domain|CORP|S-1-5-21-10-20-30\n"
                            "trusted-domain|OTHER|S-1-5-21-7-8-9|0x200\n"
                            "trusted-domain|EXCL|S-1-5-21-4-5-6|\n"
                            "trusted-domain|FAR|S-1-5-21-11-12-13|0x300000\n"
                            "account|user|CORP|alice|S-1-5-21-10-20-30-1001|513|Smith, Alice (Dev)|/home/alice||uid=1001\n"
                            "account|user|HOST|bob|S-1-5-21-1-2-3-1002|513|Bob||\n"
                            "account|group|HOST|korvel|S-1-5-21-1-2-3-2000|\n"
                            "account|group|CORP|Staff|S-1-5-21-10-20-30-1100|\n"
                            "account|group|CORP|Domain Users|S-1-5-21-10-20-30-513|\n"
                            "account|group|CORP|Devs|S-1-5-21-10-20-30-1200||||all korvelgroup(Staff) here\n"
                            "account|group|CORP|Ops|S-1-5-21-10-20-30-1201||||KorvelGroup(Staff\n"
                            "account|group|CORP|G1|S-1-5-21-10-20-30-1301|\n"
                            "account|group|CORP|G2|S-1-5-21-10-20-30-1302|\n"
                            "account|group|CORP|G3|S-1-5-21-10-20-30-1303|\n"
                            "member|HOST\\korvel|HOST\\bob\n"
                            "member|BUILTIN\\Administrators|CORP\\alice|disabled\n"
                            "member|CORP\\G1|CORP\\alice\n"
                            "member|CORP\\G2|CORP\\alice\n"
                            "member|CORP\\G3|CORP\\alice\n"
                            "token|CORP\\alice\n";
        // The path is set before the reload, and the derived domain data and caches are dropped
        // after it, so no answer from the test before is seen here.
        setenv("ORVO_ACCOUNTS_FILE", f.c_str(), 1);
        host_accounts_reload();
        ntp_domain_reset();
        nt_flush_identity_caches();
        admins_on = kvgroup_on = 0;
        ntp_set_privilege_switches(admins_switch, kvgroup_switch);
    }
    void TearDown() override {
        free_areas();
    }
    // Edits the account directory and forgets what was derived from it.
    void rewrite(const std::string &from, const std::string &to) {
        std::string f = root + "/accounts";
        std::ifstream in(f);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The first match is the one replaced, so the text given must be specific enough. Text
        // that is not found fails the test and leaves the file as it was.
        size_t at = all.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        all.replace(at, from.size(), to);
        std::ofstream(f) << all;
        host_accounts_reload();
        ntp_domain_reset();
        nt_flush_identity_caches();
    }
    // The cache tables depend on the shared areas, so the process's cache state is reset before
    // the areas go. shmem_create_area serves here to get hold of each area, the global one first,
    // so that it can be freed; the next test then starts with empty tables.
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
    // The parts are read as C integers: 0x1 is 1, 05 is 5, 0x20 is 32 and 010 is octal 8. Printing
    // is in plain decimal.
    s = sid("S-0x1-05-0x20-010");  // any C base
    EXPECT_EQ(text(s), "S-1-5-32-8");
    nt_free_sid(s);
    // In order: a revision other than 1, an authority above 255, nine sub-authorities, no
    // authority at all, a part that is no number, and a part above the 32-bit limit of 4294967295.
    // The output pointer must stay null for each of them.
    for (const char *bad : {"S-2-5-21", "S-1-256-1", "S-1-5-1-2-3-4-5-6-7-8-9", "S-1", "S-1-5-x", "S-1-5-99999999999"}) {
        nt_sid_t *b = nullptr;
        EXPECT_EQ(nt_str_to_sid(bad, &b), -1) << bad;
        EXPECT_EQ(b, nullptr);
    }
    // Eight sub-authorities are the most that the parser accepts, one fewer than in the rejected
    // text above.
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

// An identifier is a domain prefix in the high bits with the RID in the low bits. The table lists
// the expected number under the plain and the large setting; -1 means the SID has no number.
TEST_F(Ident, NumberingTable) {
    // RID 500 of HOST gives 0x30000 | 500 = 197108. RID 65536 needs 17 bits and HOST leaves 16, so
    // it fails under both settings. RID 1048576 of CORP needs 21 bits: it does not fit below the
    // plain prefix 0x100000, but it fits below the large one, 0x1000000. The large setting also
    // shifts a trusted prefix by four bits, so 0x200 becomes 0x2000.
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
    // The reverse table below is written for the plain numbering, so the parameter is removed and
    // the domain data is reset first.
    ntregy_del_param(NTREGY_LARGE_RIDS, nullptr);
    ntp_domain_reset();
    // The way back from number to SID. RID 0 is accepted, 0x40000 belongs to no known domain, and
    // 0xFFFFFFFF is the -1 that the forward direction returns on failure.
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
    // The kind follows from the number alone: 0x200000 is the prefix of no domain in the fixture,
    // yet it counts as trusted. The mask covers the prefix bits, so 0xFFF00000 leaves 20 bits for
    // the RID and 0xFFFF0000 leaves 16.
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
    // The lookup above may have left bob's answer in the caches, and it would then be given again
    // in spite of the new setting.
    nt_flush_identity_caches();
    set_dword(NTREGY_LOOKUP_ONLY_FQ_NAMES, 1);
    EXPECT_EQ(nt_lookup_account_name(nullptr, "bob", s, sizeof s, dom, sizeof dom, &type, q), 0);
    // With the setting on, a bare name is still tried in the user's own domain. That finds alice
    // in CORP, while bob, who needs a search beyond it, is no longer found.
    EXPECT_EQ(nt_lookup_account_name(nullptr, "alice", s, sizeof s, dom, sizeof dom, &type, q), 1);
    EXPECT_STREQ(q, "CORP\\alice");
    nt_user_info_t *u = nt_get_user_info_by_name("alice");
    ASSERT_NE(u, nullptr);
    // The full name in the directory is "Smith, Alice (Dev)"; the record keeps the part before the
    // comma.
    EXPECT_STREQ(u->gecos, "Smith");
    EXPECT_STREQ(u->home, "/home/alice");
    EXPECT_EQ(text(u->primary_group), "S-1-5-21-10-20-30-513");
    EXPECT_EQ(nt_get_user_info_by_name("Staff"), nullptr);  // a group
    char buf[200];
    ASSERT_EQ(nt_get_user_sid_string(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "S-1-5-21-10-20-30-1001");
}

// A former SID of an account (its fixture's sid-history line) names that
// account; without the line it names none, and a current SID still wins.
TEST_F(Ident, FormerSidNamesTheAccount) {
    nt_sid_t *old = sid("S-1-5-21-99-98-97-1001");
    char name[65] = "", dom[65] = "";
    // Asked once before the history exists. The same SID must be found after rewrite, so this
    // failed answer must not stay in a cache.
    EXPECT_EQ(ntp_lookup_account_sid(old, name, sizeof name, dom, sizeof dom, nullptr), 0);
    // Three history lines with different fates: alice's former SID, a line for an account that
    // does not exist, and a line that gives bob the SID alice has now.
    rewrite("token|CORP\\alice\n", "token|CORP\\alice\nsid-history|CORP\\alice|S-1-5-21-99-98-97-1001\n"
                                     "sid-history|CORP\\nobody|S-1-5-21-99-98-97-1002\n"
                                     "sid-history|HOST\\bob|S-1-5-21-10-20-30-1001\n");
    ASSERT_EQ(ntp_lookup_account_sid(old, name, sizeof name, dom, sizeof dom, nullptr), 1);
    EXPECT_STREQ(name, "alice");
    EXPECT_STREQ(dom, "CORP");
    // The record is reached through the old SID and carries the account's present qualified name.
    nt_user_info_t *u = nt_get_user_info_by_sid(old);
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u->name, "CORP\\alice");
    // The account itself now has the new SID.
    nt_user_info_t *now = nt_get_user_info_by_name("alice");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(text(now->sid), "S-1-5-21-10-20-30-1001");
    // bob's history names alice's current SID: alice keeps it.
    nt_sid_t *alice = sid("S-1-5-21-10-20-30-1001");
    ASSERT_EQ(ntp_lookup_account_sid(alice, name, sizeof name, dom, sizeof dom, nullptr), 1);
    EXPECT_STREQ(name, "alice");
    nt_free_sid(alice);
    nt_free_sid(old);
}

// Valid indexes run from 0 to 26, and those on either side give null. Some entries are fixed SIDs,
// others are built from the fixture's domains: entry 12 is RID 500 in HOST and entry 13 is RID 512
// in CORP.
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
    // The calls below judge bob by the SID list passed in, under changing switches. The product
    // group is enough for the plain check even with kvgroup_on at 0, while the strict check needs
    // kvgroup_on at 1. Administrators counts just while admins_on is 1, so the last call gives 0.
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

// A Linux user and its own group share a name: a group's lookup gives the
// group; a name that gives only a user, or only a group, stays as it is.
TEST_F(Ident, GroupLookupOfNameSharedWithUser) {
    // Adds a group bob to HOST next to the user bob, by putting its line in front of the korvel
    // group.
    rewrite("account|group|HOST|korvel|", "account|group|HOST|bob|S-1-5-21-1-2-3-3002|\n"
                                          "account|group|HOST|korvel|");
    struct {
        const char *name;
        int found, type;
        const char *sid;
    } cases[] = {
        {"bob", 1, 2, "S-1-5-21-1-2-3-3002"},
        {"HOST\\bob", 1, 2, "S-1-5-21-1-2-3-3002"},
        {"alice", 1, 1, "S-1-5-21-10-20-30-1001"},
        {"korvel", 1, 2, "S-1-5-21-1-2-3-2000"},
        {"Everyone", 1, 5, "S-1-1-0"},
        {"nobody-here", 0, 0, ""},
    };
    for (const auto &c : cases) {
        // SID, type and result start as zero, so the row for the unknown name also checks that the
        // type is left at 0. The types are the Windows account kinds: 1 user, 2 group, 5
        // well-known group.
        unsigned char s[NT_SID_MAX] = {};
        int type = 0;
        EXPECT_EQ(nt_lookup_group_name_local(c.name, s, sizeof s, &type), c.found)
            << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(c.found ? text(s) : "", c.sid) << c.name;
    }
    // The lookup of the name itself still gives the user.
    unsigned char u[NT_SID_MAX] = {};
    char domain[65], qualified[322];
    int type = 0;
    ASSERT_EQ(nt_lookup_account_name_local("bob", u, sizeof u, domain, sizeof domain,
                                           &type, qualified), 1);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(text(u), "S-1-5-21-1-2-3-1002");
}

TEST_F(Ident, ScramblerRoundTrip) {
    const char *names[] = {"a", "ab", "abc", "HOST\\korvel admins", "x\xC3\xA9y"};
    for (const char *n : names) {
        char s1[400], s2[400], back[400];
        // The same text scrambled with 1000 and with 1001 must differ, and both must still
        // unscramble without being told the number.
        nt_scramble_text_at(n, s1, 1000);
        nt_scramble_text_at(n, s2, 1001);
        EXPECT_NE(std::string(s1), std::string(s2));
        // nt_scrambled_size counts the terminating NUL, hence the + 1.
        EXPECT_EQ(strlen(s1) + 1, nt_scrambled_size(strlen(n)));
        ASSERT_EQ(nt_unscramble_text(s1, back), 1);
        EXPECT_STREQ(back, n);
        ASSERT_EQ(nt_unscramble_text(s2, back), 1);
        EXPECT_STREQ(back, n);
    }
    char out[10];
    // A character outside the scrambled alphabet is refused with 0, whereas empty text is valid
    // and gives 1.
    EXPECT_EQ(nt_unscramble_text("ab*c", out), 0);
    EXPECT_EQ(nt_unscramble_text("", out), 1);
    set_dword(NTREGY_INSTALL_CONFIGURATION, 0);
    set_string(NTREGY_KORVEL_GROUP_NAME, "admins");
    // Scrambling the stored name a second time must leave it unchanged. If it were scrambled
    // twice, the single unscramble at the end would not bring back "admins".
    ASSERT_EQ(nt_korvel_group_name_scramble(1), 1);
    std::string once = get_string(NTREGY_KORVEL_GROUP_NAME);
    EXPECT_NE(once, "admins");
    ASSERT_EQ(nt_korvel_group_name_scramble(1), 1);
    EXPECT_EQ(get_string(NTREGY_KORVEL_GROUP_NAME), once);
    ASSERT_EQ(nt_korvel_group_name_scramble(0), 1);
    EXPECT_EQ(get_string(NTREGY_KORVEL_GROUP_NAME), "admins");
}

// Checks the prefix with process and thread id, the fixed category and id, and the current user's
// SID on the record. The second message has 3000 characters, and the stored text, prefix included,
// is cut to 1323.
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
    // Covers the comma handling: a name from the middle or the front takes the comma after it
    // along, the last name takes the comma before it, and a sole name leaves an empty list. An
    // absent name changes nothing.
    struct { const char *name, *list, *result; } cases[] = {
        {"b", "a,b,c", "a,c"}, {"c", "a,b,c", "a,b"}, {"a", "a", ""}, {"d", "a,b,c", "a,b,c"}, {"a", "a,b", "b"}};
    for (auto c : cases) {
        char buf[32];
        // The list is edited in place, so the literal is copied into a writable buffer first.
        strcpy(buf, c.list);
        nt_remove_name_from_list(c.name, buf);
        EXPECT_STREQ(buf, c.result) << c.name << " from " << c.list;
    }
}

// Returns what fn prints to standard output. GoogleTest allows one capture at a time, so fn must
// not start another.
std::string dump(void (*fn)()) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

TEST_F(Ident, OffsetCachesFillOnFirstLookupAndDump) {
    EXPECT_EQ(dump(ntx_dump_offset_caches), "Sid->Tpo\n    Empty\n\nTpo->Sid\n    Empty\n\n");
    nt_sid_t *far = sid("S-1-5-21-11-12-13-7");
    // One lookup in FAR is enough to enter the other domains too: the dump below also shows CORP,
    // HOST and EXCL, which nobody has asked for.
    EXPECT_EQ(nt_sid_to_uid(far), 0x300007);
    nt_free_sid(far);
    std::string d = dump(ntx_dump_offset_caches);
    // The dump holds both tables one after the other. Cutting at the second heading lets the
    // checks on tpo ignore the first table, where EXCL is expected to appear.
    std::string tpo = d.substr(d.find("Tpo->Sid\n"));
    for (const char *line : {"    S-1-0-0 -> Invalid: 0x0000ffff\n", "    S-1-5-21-10-20-30 -> CORP: 0x00100000\n",
                             "    S-1-5-21-1-2-3 -> HOST: 0x00030000\n", "    S-1-5-21-4-5-6 -> EXCL: 0x0000ffff\n",
                             "    S-1-5-21-11-12-13 -> FAR: 0x00300000\n"})
        EXPECT_NE(d.find(line), std::string::npos) << line << d;
    EXPECT_NE(tpo.find("    0x0000ffff -> Invalid: S-1-0-0\n"), std::string::npos) << tpo;
    EXPECT_NE(tpo.find("    0x00300000 -> FAR: S-1-5-21-11-12-13\n"), std::string::npos) << tpo;
    EXPECT_EQ(tpo.find("EXCL"), std::string::npos);      // excluded: only in Sid->Tpo
    EXPECT_EQ(d.find("BUILTIN"), std::string::npos);    // never entered
    // Back from the identifier through "Tpo->Sid", and in a second process
    // that finds the tables filled.
    nt_sid_t *back = nullptr;
    ASSERT_EQ(nt_uid_to_sid(0x300007, &back), 0);
    EXPECT_EQ(text(back), "S-1-5-21-11-12-13-7");
    nt_free_sid(back);
    pid_t p = fork();
    // The child leaves through _exit with its verdict, so it does not run on into the parent's
    // remaining tests or into the teardown, which frees the shared areas.
    if (p == 0) {
        nt_sid_t *b = nullptr;
        _exit(nt_uid_to_sid(0x300009, &b) == 0 && text(b) == "S-1-5-21-11-12-13-9" ? 0 : 1);
    }
    int st;
    waitpid(p, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

TEST_F(Ident, IdentityCachesAnswerAndDump) {
    std::string empty = dump(nt_dump_caches);
    EXPECT_EQ(empty, "Account name->Sid\n    Empty\n\nAccount name->Sid\n    Empty\n\nSid->Uid\n    Empty\n\n"
                     "Domain group SID map\n    Empty\n");
    nt_sid_t *admins = sid("S-1-5-32-544");
    // Administrators is 0x20000 plus RID 544, which is 0x220, so the number is 0x20220 or 131616
    // in the dump.
    EXPECT_EQ(nt_sid_to_uid(admins), 0x20220);
    // Reading the override resolves CORP\Staff by name, and that puts the entry into the name
    // table that the dump must show.
    setenv("KORVEL_PRIMARY_GROUP", "CORP\\Staff", 1);
    ASSERT_NE(nt_get_primary_group_override(), nullptr);
    unsetenv("KORVEL_PRIMARY_GROUP");
    std::string d = dump(nt_dump_caches);
    EXPECT_NE(d.find("Sid->Uid\n    S-1-5-32-544 -> 131616 (0x20220)\n"), std::string::npos) << d;
    EXPECT_NE(d.find("    CORP\\Staff -> S-1-5-21-10-20-30-1100\n"), std::string::npos) << d;
    // A later lookup is answered by the table, not recomputed.
    phash_t *c = ntp_cache(NTP_CACHE_SID_UID);
    ASSERT_NE(c, nullptr);
    unsigned char key[NT_SID_MAX];
    nt_sid_key(admins, key);
    // A number the computation would never give for this SID: if it comes back, the answer was
    // read from the table.
    int32_t planted = 0x20999;
    ASSERT_EQ(phash_enter(c, key, &planted, sizeof planted), 1);
    EXPECT_EQ(nt_sid_to_uid(admins), 0x20999);
    nt_free_sid(admins);
}

TEST_F(Ident, RefusedGlobalAreaRunsWithoutTheCaches) {
    // The areas are released first, so that the next use has to open the file planted below. chmod
    // is called separately because the umask would take write permission off a newly created file.
    free_areas();
    std::string file = root + "/var/cache/KVshmemV3";
    std::ofstream(file) << "x";
    chmod(file.c_str(), 0666);  // writable by others: refused
    // In a child: a refused area is not tried again in the process.
    pid_t p = fork();
    if (p == 0) {
        EXPECT_EQ(ntp_cache(NTP_CACHE_SID_UID), nullptr);
        EXPECT_EQ(ntp_sid_tpo_table(), nullptr);
        // The same identifiers as with the caches, now computed afresh from the domain data; EXCL
        // still has none.
        struct { const char *sid; int32_t id; } cases[] = {
            {"S-1-5-32-544", 0x20220}, {"S-1-5-21-10-20-30-1001", 0x100000 | 1001},
            {"S-1-5-21-11-12-13-7", 0x300007}, {"S-1-5-21-4-5-6-5", -1}};
        for (auto c : cases) {
            nt_sid_t *s = sid(c.sid);
            EXPECT_EQ(nt_sid_to_uid(s), c.id) << c.sid;
            nt_free_sid(s);
        }
        nt_sid_t *back = nullptr;
        EXPECT_EQ(nt_uid_to_sid(0x300007, &back), 0);  // from the trusted-domain list
        EXPECT_EQ(text(back), "S-1-5-21-11-12-13-7");
        nt_free_sid(back);
        EXPECT_EQ(text(nt_get_korvel_group_sid()), "S-1-5-21-1-2-3-2000");
        // Failures recorded by EXPECT in the child are not visible to the parent, so they are
        // turned into the exit code.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int st;
    waitpid(p, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    // Removed so that later tests can create the global area again.
    unlink(file.c_str());
}

// A domain group can name another group in its comment as korvelgroup(name), and its SID then maps
// to that group's SID. The keyword is found in the middle of the text and in either case, but
// without the closing parenthesis, as on Ops, it has no effect.
TEST_F(Ident, DomainGroupMappingByCommentKeyword) {
    nt_sid_t *devs = sid("S-1-5-21-10-20-30-1200"), *ops = sid("S-1-5-21-10-20-30-1201"),
             *local = sid("S-1-5-21-1-2-3-2000");
    // Compares pointers, not contents: a SID that is not mapped is handed back as the very object
    // passed in.
    EXPECT_EQ(nt_map_domain_group_sid(devs), devs);  // mapping off
    set_dword(NTREGY_DOMAIN_MAPPING_ENABLED, 1);
    // Drops the identity caches after the switch, so that nothing kept from the unmapped state can
    // answer.
    nt_flush_identity_caches();
    EXPECT_EQ(text(nt_map_domain_group_sid(devs)), "S-1-5-21-10-20-30-1100");  // Staff
    EXPECT_EQ(text(nt_map_domain_group_sid(ops)), "S-1-5-21-10-20-30-1201");   // no ')'
    EXPECT_EQ(nt_map_domain_group_sid(local), local);  // the computer's own domain
    std::string d = dump(nt_dump_caches);
    EXPECT_NE(d.find("Domain group SID map\n"), std::string::npos);
    EXPECT_NE(d.find("    S-1-5-21-10-20-30-1200 -> S-1-5-21-10-20-30-1100\n"), std::string::npos) << d;
    // SIDs of the computer's own domain are returned before the map is used, so no entry is made
    // for them.
    EXPECT_EQ(d.find("S-1-5-21-1-2-3-2000 ->"), std::string::npos);
    nt_free_sid(devs);
    nt_free_sid(ops);
    nt_free_sid(local);
}

TEST_F(Ident, UserAndGroupRecords) {
    // Read before the first lookup: SetUp has flushed the caches, so the count must grow when
    // bob's record is built from the directory.
    unsigned long reads = host_accounts_read_count();
    nt_sid_t *bob = sid("S-1-5-21-1-2-3-1002");
    nt_user_info_t *u = nt_get_user_info_by_sid(bob);
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u->name, "HOST\\bob");
    EXPECT_STREQ(u->gecos, "Bob");
    // The 513 in bob's line is completed with HOST's domain SID, while the same number on alice's
    // line gives a CORP group.
    EXPECT_EQ(text(u->primary_group), "S-1-5-21-1-2-3-513");
    EXPECT_GT(host_accounts_read_count(), reads);
    EXPECT_EQ(nt_get_group_info_by_sid(bob), nullptr);  // a user
    nt_free_sid(bob);
    nt_sid_t *staff = sid("S-1-5-21-10-20-30-1100");
    // The record functions are strict about the kind: a group's SID gives no user record, just as
    // bob's SID gave no group record above.
    EXPECT_EQ(nt_get_user_info_by_sid(staff), nullptr);
    nt_group_info_t *g = nt_get_group_info_by_sid(staff);
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->name, "CORP\\Staff");
    nt_free_sid(staff);
    g = nt_get_group_info_by_name("NT AUTHORITY\\INTERACTIVE");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(text(g->sid), "S-1-5-4");
    EXPECT_EQ(nt_get_group_info_by_name("alice"), nullptr);
    ASSERT_NE(nt_get_group_info_by_name("Staff"), nullptr);
    nt_user_groups_t *r = nullptr;
    ASSERT_EQ(nt_get_user_groups_by_name("alice", &r), 0);
    EXPECT_EQ(text(r->user_sid), "S-1-5-21-10-20-30-1001");
    EXPECT_EQ(text(r->primary_group), "S-1-5-21-10-20-30-513");
    ASSERT_EQ(r->count, 3u);  // the global groups; no local ones on a member computer
    // The group names are UTF-16, so the third one is converted to UTF-8 for the comparison.
    char name[64];
    strutl_utf16to8(name, r->group_names[2], static_cast<size_t>(strutl_wide_strlen(r->group_names[2])), sizeof name);
    EXPECT_STREQ(name, "CORP\\G3");
    nt_free_user_groups(r);
    EXPECT_EQ(nt_get_user_groups_by_name("Staff", &r), -1);
    nt_free_user_groups(nullptr);
    char home[261];
    // The size is checked, not the length of the result: "/home/alice" would fit easily, but a
    // buffer below 261 bytes is refused.
    EXPECT_EQ(nt_get_home_dir(home, 260), nullptr);
    ASSERT_NE(nt_get_home_dir(home, sizeof home), nullptr);
    EXPECT_STREQ(home, "/home/alice");
}

TEST_F(Ident, GroupOverridesAndOrder) {
    // The unknown name in the list is skipped and the other two are kept, which gives the count of
    // 2 below.
    setenv("KORVEL_GROUPS", "CORP\\G3;nosuch;CORP\\G1", 1);
    setenv("KORVEL_PRIMARY_GROUP", "CORP\\Staff", 1);  // not held: ignored
    const nt_sid_t *pg = nullptr;
    ASSERT_EQ(nt_get_primary_group_sid(&pg), 1);
    EXPECT_EQ(text(pg), "S-1-5-21-10-20-30-513");
    EXPECT_EQ(nt_get_group_list_override()->count, 2u);
    const nt_sid_t *list[16];
    int n = nt_get_group_sids(16, list);
    std::vector<std::string> got;
    for (int i = 0; i < n; i++) got.push_back(text(list[i]));
    // The groups from KORVEL_GROUPS come first, in the order of the variable (G3, G1), then the
    // remaining held groups, and the primary group last.
    std::vector<std::string> want = {"S-1-5-21-10-20-30-1303", "S-1-5-21-10-20-30-1301", "S-1-5-21-10-20-30-1302",
                                     "S-1-5-32-544", "S-1-5-21-10-20-30-513"};
    EXPECT_EQ(got, want);
    // A size of 0 with a null list asks for the number of groups; with a smaller list, as in the
    // next line, the result stops at its size.
    EXPECT_EQ(nt_get_group_sids(0, nullptr), 5);
    EXPECT_EQ(nt_get_group_sids(2, list), 2);
    // A held group as the override becomes the primary group and moves last.
    setenv("KORVEL_PRIMARY_GROUP", "CORP\\G2", 1);
    // The primary group was already worked out for the earlier value of the variable and is kept,
    // so a flush is needed before the new value is seen.
    nt_flush_identity_caches();
    ASSERT_EQ(nt_get_primary_group_sid(&pg), 1);
    EXPECT_EQ(text(pg), "S-1-5-21-10-20-30-1302");
    n = nt_get_group_sids(16, list);
    // One group fewer than before: G2 is no longer listed among the held groups but takes the last
    // place as the primary group.
    ASSERT_EQ(n, 4);
    EXPECT_EQ(text(list[3]), "S-1-5-21-10-20-30-1302");
    EXPECT_EQ(nt_set_process_primary_group(getpid()), 0);
    unsetenv("KORVEL_GROUPS");
    unsetenv("KORVEL_PRIMARY_GROUP");
    EXPECT_EQ(nt_set_process_primary_group(getpid()), 0);  // no override: nothing to do
}

TEST_F(Ident, ObjectSecurityAttributes) {
    // The first argument is the access mask to grant, and the second chooses between two lists: 0
    // gives four entries, 1 gives the short list checked further down.
    nt_security_attributes_t *a = nt_make_object_security_attributes(0x1F0001, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->length, 12u);
    ASSERT_EQ(a->descriptor->ace_count, 4u);
    EXPECT_EQ(text(a->descriptor->owner), "S-1-5-21-10-20-30-1001");
    EXPECT_EQ(text(a->descriptor->aces[1].sid), "S-1-5-21-1-2-3-2000");  // the product group
    EXPECT_EQ(text(a->descriptor->aces[3].sid), "S-1-5-18");
    a->descriptor->aces[0].mask = 7;  // not rebuilt for the same pair
    EXPECT_EQ(nt_make_object_security_attributes(0x1F0001, 0)->descriptor->aces[0].mask, 7u);
    // The entry that denies the network SID S-1-5-2 stands before the one that grants access.
    // Windows evaluates the entries in order, so the other way round the grant would win.
    a = nt_make_object_security_attributes(0x1F0001, 1);
    ASSERT_EQ(a->descriptor->ace_count, 2u);
    EXPECT_EQ(a->descriptor->aces[0].type, NT_ACE_DENIED);
    EXPECT_EQ(text(a->descriptor->aces[0].sid), "S-1-5-2");
    EXPECT_EQ(a->descriptor->aces[1].mask, 0x1F0001u);
    int answer = -1;
    EXPECT_EQ(nt_fs_has_acl(root.c_str(), &answer), 0);
    EXPECT_EQ(answer, 1);
    answer = -1;
    // A path that is too long fails and leaves the answer untouched, which the -1 set before makes
    // visible.
    EXPECT_EQ(nt_fs_has_acl(("/" + std::string(300, 'a')).c_str(), &answer), -1);
    EXPECT_EQ(answer, -1);
}

// The root part always ends in a separator: a share given without one gets a '/' added, even after
// backslashes. A server without a share, a drive without a separator and relative paths have no
// root and give -1.
TEST_F(Ident, SplitRootForms) {
    struct { const char *path; int rc; const char *root, *rest; } cases[] = {
        {"//srv/share/a/b", 0, "//srv/share/", "a/b"}, {"\\\\srv\\share", 0, "\\\\srv\\share/", ""},
        {"//srv", -1, "", ""}, {"//srv/", -1, "", ""}, {"/usr/lib", 0, "/", "usr/lib"},
        {"C:\\file", 0, "C:\\", "file"}, {"C:file", -1, "", ""}, {"rel/x", -1, "", ""},
        {"\xC3\xA9/x", -1, "", ""}};
    for (auto c : cases) {
        char root_buf[64] = "", rest[64] = "";
        ASSERT_EQ(nt_split_root(c.path, root_buf, sizeof root_buf, rest, sizeof rest), c.rc) << c.path;
        if (c.rc == 0) {
            EXPECT_STREQ(root_buf, c.root) << c.path;
            EXPECT_STREQ(rest, c.rest) << c.path;
        }
    }
    char small[4], rest[64];
    // The root "//srv/share/" needs 13 bytes with its NUL, so the 4-byte buffer must make the call
    // fail and not cut the text.
    EXPECT_EQ(nt_split_root("//srv/share/x", small, sizeof small, rest, sizeof rest), -1);
}

TEST_F(Ident, ExecutableKinds) {
    // Builds a minimal executable: a DOS header whose field at offset 60 points to 0x80, the
    // 4-byte signature, a 20-byte file header and 224 bytes of optional header. The subsystem
    // stands 68 bytes into the last part, at offset 220; 2 is a window program and 3 a console
    // one. A cut other than 0 shortens the file to that many bytes.
    auto image = [&](const char *name, const char *sig, uint16_t subsystem, size_t cut) {
        std::vector<unsigned char> b(0x80 + 4 + 20 + 224, 0);
        b[0] = 'M';
        b[1] = 'Z';
        uint32_t off = 0x80;
        memcpy(&b[60], &off, 4);
        memcpy(&b[0x80], sig, 4);
        memcpy(&b[0x80 + 4 + 20 + 68], &subsystem, 2);
        b.resize(cut ? cut : b.size());
        std::string path = root + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<char *>(b.data()), static_cast<std::streamsize>(b.size()));
        return path;
    };
    // short.exe ends at byte 162, before the subsystem field, and is an error. tiny.exe ends
    // before the pointer at offset 60 and just counts as no window program, like the text file.
    // The answer is set to 0 on errors as well.
    struct { std::string path; int rc, answer; } cases[] = {
        {image("console.exe", "PE\0\0", 3, 0), 0, 0},
        {image("gui.exe", "PE\0\0", 2, 0), 0, 1},
        {image("old.exe", "NE\0\0", 0, 0), 0, 1},
        {image("short.exe", "PE\0\0", 2, 0x80 + 4 + 30), KS_EINVAL, 0},
        {image("tiny.exe", "PE\0\0", 2, 40), 0, 0},
        {root + "/accounts", 0, 0},  // a text file
        {root + "/missing", KS_ENOENT, 0}};
    for (const auto &c : cases) {
        int answer = -1;
        EXPECT_EQ(nt_exe_is_gui(c.path.c_str(), &answer), c.rc) << c.path;
        EXPECT_EQ(answer, c.answer) << c.path;
    }
}

TEST_F(Ident, ErrorTextsSharesAndPlatformAnswers) {
    char buf[200];
    EXPECT_STREQ(nt_get_error_string(2250, 0, sizeof buf, buf),
                 "Error 2250: No additional description available for this system error.");
    // Eight bytes are exactly enough for "Error 5" and its NUL, so the short form is used when the
    // full text does not fit.
    char tiny[8];
    EXPECT_STREQ(nt_get_error_string(5, 2, sizeof tiny, tiny), "Error 5");
    const char shares[] = "\\System\\CurrentControlSet\\Services\\LanmanServer\\Shares";
    // A multi-string ends in an empty string: the written \0 ends the last entry and the literal's
    // own NUL closes the list, so sizeof covers both.
    const char value[] = "Remark=x\0Path=/srv/data\0";
    ASSERT_EQ(ntregy_create_value(HOST_HKEY_LOCAL_MACHINE, shares, "data", value, sizeof value, HOST_REG_MULTI_SZ,
                                  nullptr), 0u);
    const char nopath[] = "Remark=x\0";
    ASSERT_EQ(ntregy_create_value(HOST_HKEY_LOCAL_MACHINE, shares, "bare", nopath, sizeof nopath,
                                  HOST_REG_MULTI_SZ, nullptr), 0u);
    char path[64];
    EXPECT_EQ(nt_get_share_path("data", path, sizeof path), 0);
    EXPECT_STREQ(path, "/srv/data");
    // The three failures are told apart: a buffer too small for the 10 bytes of "/srv/data", a
    // share without a Path entry, and a share that does not exist.
    EXPECT_EQ(nt_get_share_path("data", path, 5), KS_ENAMETOOLONG);
    EXPECT_EQ(nt_get_share_path("bare", path, sizeof path), -1);
    EXPECT_EQ(nt_get_share_path("nosuch", path, sizeof path), KS_ENOENT);
    // A pointer that is not null to begin with, so that the null below must have been written by
    // the call.
    char *dos = reinterpret_cast<char *>(1);
    EXPECT_EQ(nt_device_path_to_dos_path("\\DosDevices\\C:\\x", &dos), 3);
    EXPECT_EQ(dos, nullptr);
    EXPECT_EQ(nt_load_resource_dll("/x/prog", 0), nullptr);
    const nt_shared_sd_t *sd = nt_get_shared_object_sd();
    ASSERT_NE(sd, nullptr);
    ASSERT_EQ(sd->count, 3u);
    EXPECT_EQ(text(sd->entries[0].sid), "S-1-5-11");
    EXPECT_EQ(sd->entries[0].mask, NT_GENERIC_READ | NT_GENERIC_WRITE);
    EXPECT_EQ(text(sd->entries[1].sid), "S-1-5-32-544");
}

std::vector<std::string> traced;
// nt_set_debug_output takes a plain function pointer, so the lines have to be collected in a
// global vector.
void capture(const char *line) { traced.push_back(line); }

TEST_F(Ident, DomainAccountsAndOwnDomains) {
    EXPECT_EQ(nt_user_is_domain_account(), 1);  // CORP, the primary domain
    struct { const char *token, *sid; int domain_account; } users[] = {
        {"HOST\\bob", nullptr, 0},                             // the computer's own domain
        {"OTHER\\carl", "S-1-5-21-7-8-9-1001", 1},             // trusted
        {"EXCL\\dora", "S-1-5-21-4-5-6-1001", 1},              // trusted, excluded from numbering
        {"FAR2\\erin", "S-1-5-21-99-98-97-1001", 0},           // no such domain
        {"BUILTIN\\fred", "S-1-5-32-1001", 0},                 // not S-1-5-21
    };
    // Holds the text that the previous round put into the file. It includes the added account
    // line, so the next rewrite takes out both the old token and the old account.
    std::string current = "token|CORP\\alice\n";
    for (const auto &u : users) {
        std::string line = std::string("token|") + u.token + "\n";
        if (u.sid) {
            // A user who is not in the fixture gets an account line, with the part before the
            // backslash as domain and the rest as name. bob already exists, so his row has no SID.
            std::string dom(u.token, strchr(u.token, '\\'));
            line = "account|user|" + dom + "|" + (strchr(u.token, '\\') + 1) + "|" + u.sid + "|513|\n" + line;
        }
        rewrite(current, line);
        current = line;
        EXPECT_EQ(nt_user_is_domain_account(), u.domain_account) << u.token;
    }
    // SIDs without a domain part, such as well-known ones, count as own. One with a domain part is
    // own when that part is the computer's account domain and not the primary or a trusted one.
    struct { const char *sid; int own; } sids[] = {
        {"S-1-5-21-1-2-3-500", 1},
        {"S-1-5-21-1-2-3", 0},  // its domain part S-1-5-21-1-2 is no known domain
        {"S-1-5-21-10-20-30-1001", 0}, {"S-1-5-21-7-8-9-5", 0}, {"S-1-5-21-99-99-99-5", 0},
        {"S-1-5-21", 1},                                     // no domain part
        {"S-1-5-32-544", 1}, {"S-1-1-0", 1}, {"S-1-5-18", 1},
    };
    for (const auto &c : sids) {
        nt_sid_t *s = sid(c.sid);
        EXPECT_EQ(nt_sid_in_own_domains(s), c.own) << c.sid;
        nt_free_sid(s);
    }
    EXPECT_EQ(nt_sid_in_own_domains(nullptr), 0);
    // The first byte is the revision, and 2 is not valid, so the answer is 0 as for null.
    const unsigned char bad[NT_SID_MAX] = {2, 1, 0, 0, 0, 0, 0, 5};
    EXPECT_EQ(nt_sid_in_own_domains(bad), 0);
    // A computer whose account domain is also its primary domain owns none.
    rewrite("primary-domain|CORP|S-1-5-21-10-20-30", "primary-domain|HOST|S-1-5-21-1-2-3");
    nt_sid_t *s = sid("S-1-5-21-1-2-3-500");
    EXPECT_EQ(nt_sid_in_own_domains(s), 0);
    nt_free_sid(s);
}

TEST_F(Ident, SidStringsByNameAndUserDomain) {
    // The domain SID is the user's SID without its last part. Both functions fail in the same
    // cases, so one expected result serves for both.
    struct { const char *name; int rc; const char *user, *domain; } cases[] = {
        {"alice", 0, "S-1-5-21-10-20-30-1001", "S-1-5-21-10-20-30"},
        {"HOST\\bob", 0, "S-1-5-21-1-2-3-1002", "S-1-5-21-1-2-3"},
        {"Staff", -1, nullptr, nullptr},  // a group
        {"nobody", -1, nullptr, nullptr},
        {nullptr, -1, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        char u[100] = "", d[100] = "";
        EXPECT_EQ(nt_user_sid_string_by_name(c.name, u, sizeof u), c.rc) << (c.name ? c.name : "null");
        EXPECT_EQ(nt_user_domain_sid_string_by_name(c.name, d, sizeof d), c.rc);
        if (c.rc == 0) {
            EXPECT_STREQ(u, c.user);
            EXPECT_STREQ(d, c.domain);
        }
    }
    char small[10];
    EXPECT_EQ(nt_user_sid_string_by_name("alice", small, sizeof small), -1);
    char buf[100];
    ASSERT_EQ(nt_get_user_domain_sid_string(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "S-1-5-21-10-20-30");
    nt_sid_t *d = nt_get_user_domain_sid();
    EXPECT_EQ(text(d), "S-1-5-21-10-20-30");
    nt_free_sid(d);
    ASSERT_EQ(nt_get_user_domain_name(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "CORP");
    EXPECT_EQ(nt_get_user_domain_name(buf, 4), -1);  // "CORP" and its NUL need 5
    // A user of a trusted domain takes the name from the domain record.
    rewrite("token|CORP\\alice", "account|user|OTHER|carl|S-1-5-21-7-8-9-1001|513|\ntoken|OTHER\\carl");
    ASSERT_EQ(nt_get_user_domain_name(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "OTHER");
    nt_sid_t *t = sid("S-1-5-21-7-8-9-5");
    const ntx_domain_record_t *r = ntx_get_sid_domain_record(t);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->name, "OTHER");
    // The prefix is the one given in the last field of OTHER's line in the directory.
    EXPECT_EQ(r->prefix, 0x200u);
    nt_free_sid(t);
    nt_sid_t *none = sid("S-1-5-21-99-99-99-5");
    EXPECT_EQ(ntx_get_sid_domain_record(none), nullptr);
    nt_free_sid(none);
}

TEST_F(Ident, DomainControllersAndHosts) {
    traced.clear();
    // Collects the trace lines for the check below. The sink is taken out again at the end of the
    // test, so that later tests do not add to the vector.
    nt_set_debug_output(capture);
    const char *dc = "x";
    // A member: its own domain has no controller to name; another domain is not found.
    for (const char *own : {static_cast<const char *>(nullptr), "", "corp", "CORP"}) {
        // Set to something other than null in each round, so that the null afterwards shows that
        // the call cleared it.
        dc = "x";
        EXPECT_EQ(nt_get_any_dc(own, &dc), 1) << (own ? own : "null");
        EXPECT_EQ(dc, nullptr);
    }
    dc = "x";
    EXPECT_EQ(nt_get_any_dc("OTHER", &dc), 0);
    EXPECT_EQ(dc, nullptr);
    char name[65] = "x";
    EXPECT_EQ(nt_get_primary_dc_name(name, sizeof name), 0);
    EXPECT_STREQ(name, "");
    bool saw = false;
    // The format puts a backslash between the file name and the line number; the search stops
    // there, so the test does not depend on the number.
    for (const auto &l : traced) saw |= l.find("Call to NetGetDCName() at nt/lib/ntutilx\\") != std::string::npos;
    EXPECT_TRUE(saw);
    int answered = -1;
    EXPECT_EQ(ntx_host_in_my_domain(nullptr, &answered), 1);
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(ntx_host_in_my_domain("localhost", &answered), 1);
    EXPECT_EQ(ntx_host_in_my_domain("far.example.invalid", &answered), 0);
    EXPECT_EQ(answered, 0);
    // Not a member: no network, and the primary controller's name is empty.
    rewrite("primary-domain|CORP|S-1-5-21-10-20-30\n", "");
    dc = "x";
    EXPECT_EQ(nt_get_any_dc(nullptr, &dc), 0);
    EXPECT_EQ(dc, nullptr);
    strcpy(name, "x");
    // On a computer that is no domain member an empty name is a successful answer, 1; for the
    // member above it came with 0, a failure.
    EXPECT_EQ(nt_get_primary_dc_name(name, sizeof name), 1);
    EXPECT_STREQ(name, "");
    char16_t w[8] = u"x";
    EXPECT_EQ(ntx_get_dc_name_w(w, 8), 1);
    EXPECT_EQ(w[0], 0);
    answered = -1;
    EXPECT_EQ(ntx_host_in_my_domain(nullptr, &answered), 0);
    EXPECT_EQ(answered, 0);
    nt_set_debug_output(nullptr);
}

TEST_F(Ident, TokenInformation) {
    ntp_set_token_primary_group(nullptr);  // a primary group set for the process by another test
    nt_token_t token = NT_INVALID_TOKEN;
    int thread = -1;
    ASSERT_EQ(nt_open_token(0x8, &thread, &token), 0);
    EXPECT_EQ(thread, 0);
    // nt_get_token_info returns a block from the C heap that the caller releases with a single
    // free, since the SIDs lie inside the same block.
    void *block = nullptr;
    ASSERT_EQ(nt_get_token_info(NT_TOKEN_USER, token, &block), 0u);
    EXPECT_EQ(text(static_cast<nt_token_group_t *>(block)->sid), "S-1-5-21-10-20-30-1001");
    free(block);
    ASSERT_EQ(nt_get_token_info(NT_TOKEN_PRIMARY_GROUP, token, &block), 0u);
    EXPECT_EQ(text(*static_cast<nt_sid_t **>(block)), "S-1-5-21-10-20-30-513");
    free(block);
    ASSERT_EQ(nt_get_token_info(NT_TOKEN_GROUPS, token, &block), 0u);
    const auto *copy = static_cast<nt_token_groups_t *>(block);
    // The thread's kept group list, which must match the copy in content and order but not share
    // its SIDs.
    const nt_token_groups_t *kept = nt_get_token_groups();
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(copy->count, kept->count);
    for (uint32_t i = 0; i < copy->count; i++) {
        EXPECT_TRUE(nt_sid_equal(copy->groups[i].sid, kept->groups[i].sid)) << i;
        EXPECT_EQ(copy->groups[i].attributes, kept->groups[i].attributes) << i;
        EXPECT_NE(copy->groups[i].sid, kept->groups[i].sid);  // the block holds its own SIDs
    }
    free(block);
    block = reinterpret_cast<void *>(1);
    // An information class that is not supported gives 87, invalid parameter, and clears the block
    // pointer; an invalid token gives 6, invalid handle.
    EXPECT_EQ(nt_get_token_info(3, token, &block), 87u);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(nt_get_token_info(NT_TOKEN_USER, NT_INVALID_TOKEN, &block), 6u);
    nt_token_t dup = token;
    EXPECT_EQ(nt_dup_primary_token(&dup), 0);
    EXPECT_EQ(dup, NT_INVALID_TOKEN);
    rewrite("token|CORP\\alice\n", "");  // the root user is not in the fixture
    // Without a token line the answer depends on who runs the test, so the failure is expected
    // just for root.
    if (getuid() == 0) {
        EXPECT_EQ(nt_open_token(0x8, &thread, &token), -1);
        EXPECT_EQ(token, NT_INVALID_TOKEN);
    }
}

TEST_F(Ident, LsaStringsPoliciesAndRights) {
    ntx_lsa_unicode_string_t w;
    ASSERT_EQ(ntx_CreateLsaUnicodeStringFromAsciiz(&w, "CORP\\\xC3\xA9t\xC3\xA9"), 1);
    // Lengths are in bytes without the NUL: eight UTF-16 units make 16, and the same text is 10
    // bytes in UTF-8, as each é takes two.
    EXPECT_EQ(w.length, 2 * 8);
    EXPECT_EQ(std::u16string(w.buffer), u"CORP\\\u00e9t\u00e9");
    ntx_lsa_string_t m;
    ASSERT_EQ(ntx_CreateLsaStringFromLsaUnicodeString(&m, &w), 1);
    EXPECT_STREQ(m.buffer, "CORP\\\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(m.length, 10);
    free(m.buffer);
    ntx_free_lsa_unicode_string(&w);
    EXPECT_EQ(w.buffer, nullptr);
    // Null is accepted and gives an empty string with length 0, which converts back to an
    // allocated "" that must be freed too.
    ASSERT_EQ(ntx_CreateLsaUnicodeStringFromAsciiz(&w, nullptr), 1);
    EXPECT_EQ(w.length, 0);
    ASSERT_EQ(ntx_CreateLsaStringFromLsaUnicodeString(&m, &w), 1);
    EXPECT_STREQ(m.buffer, "");
    free(m.buffer);
    ntx_free_lsa_unicode_string(&w);
    EXPECT_EQ(ntx_CreateLsaUnicodeStringFromAsciiz(&w, "bad\xC3"), 0);  // cut sequence
    static const char16_t text16[] = u"abc";
    // This form points at the caller's characters and copies nothing, so w is not freed
    // afterwards.
    ntx_make_lsa_unicode_string(&w, text16);
    EXPECT_EQ(w.buffer, text16);
    EXPECT_EQ(w.length, 6);
    char host[256] = "";
    // One byte is held back because gethostname may leave a name that fills the buffer without a
    // NUL.
    gethostname(host, sizeof host - 1);
    ntx_policy_t p = nullptr;
    // An empty name, localhost and the computer's own name after two backslashes mean this
    // computer. Another host is unavailable, and a name that cannot be converted to UTF-16 reports
    // lack of memory. The handle must be null after a failure.
    struct { std::string system; unsigned rc; } opens[] = {
        {"", 0}, {"localhost", 0}, {std::string("\\\\") + host, 0},
        {"far.example.invalid", NTX_RPC_S_SERVER_UNAVAILABLE}, {"bad\xC3", KS_ERROR_NOT_ENOUGH_MEMORY}};
    for (const auto &o : opens) {
        EXPECT_EQ(ntx_open_policy(o.system.c_str(), 0x20001, &p), o.rc) << o.system;
        EXPECT_EQ(p != nullptr, o.rc == 0) << o.system;
    }
    ASSERT_EQ(ntx_open_policy(nullptr, 0xF0FFF, &p), 0u);
    nt_sid_t *s = nullptr;
    ASSERT_EQ(ntx_lookup_account_sid("CORP\\alice", p, &s), 0u);
    EXPECT_EQ(text(s), "S-1-5-21-10-20-30-1001");
    // The grant is refused even with a valid policy and SID, whereas a null policy is reported as
    // a bad handle.
    EXPECT_EQ(ntx_add_account_right(p, s, "SeServiceLogonRight"), NTX_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(ntx_add_account_right(nullptr, s, "SeServiceLogonRight"), KS_ERROR_INVALID_HANDLE);
    nt_free_sid(s);
    EXPECT_EQ(ntx_lookup_account_sid("nobody", p, &s), NTX_ERROR_NONE_MAPPED);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(ntx_grant_service_logon_right(nullptr, "nobody"), NTX_ERROR_NONE_MAPPED);
    EXPECT_EQ(ntx_grant_service_logon_right("far.example.invalid", "alice"), NTX_RPC_S_SERVER_UNAVAILABLE);
    // No rights database on this host: the grant is refused, never reported done.
    EXPECT_EQ(ntx_grant_service_logon_right(nullptr, "alice"), NTX_ERROR_NOT_SUPPORTED);
}

TEST_F(Ident, DomainInformationAndPlatformQueries) {
    const ntx_domain_info_t *pi = ntx_get_primary_domain_info();
    const ntx_domain_info_t *ai = ntx_get_account_domain_info();
    ASSERT_NE(pi, nullptr);
    ASSERT_NE(ai, nullptr);
    EXPECT_EQ(std::u16string(pi->name.buffer), u"CORP");
    EXPECT_EQ(text(pi->sid), "S-1-5-21-10-20-30");
    EXPECT_EQ(std::u16string(ai->name.buffer), u"HOST");
    EXPECT_EQ(text(ai->sid), "S-1-5-21-1-2-3");
    char16_t w[8];
    // The size counts UTF-16 units with the NUL: "CORP" needs 5, so 4 fails and leaves an empty
    // string.
    EXPECT_EQ(nt_get_primary_domain_name_w(w, 8), 1);
    EXPECT_EQ(std::u16string(w), u"CORP");
    EXPECT_EQ(nt_get_primary_domain_name_w(w, 4), 0);  // no room for the NUL
    EXPECT_EQ(w[0], 0);
    rewrite("primary-domain|CORP|S-1-5-21-10-20-30\n", "");
    // Fetched again after the rewrite, which reset the domain data. Without a primary domain there
    // is still a record, but its SID is null.
    pi = ntx_get_primary_domain_info();
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(pi->sid, nullptr);
    EXPECT_EQ(nt_get_primary_domain_name_w(w, 8), 0);

    // The result comes from the C heap and is freed by the caller. Null and a cut UTF-8 sequence
    // give null, while an empty string gives an allocated, empty result.
    char16_t *wide = nt_to_wide_string("a\xC3\xA9");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), u"a\u00e9");
    free(wide);
    EXPECT_EQ(nt_to_wide_string(nullptr), nullptr);
    EXPECT_EQ(nt_to_wide_string("x\xE2\x82"), nullptr);
    wide = nt_to_wide_string("");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide[0], 0);
    free(wide);

    int kind = 0;
    // The check runs just where the host has this directory.
    if (access("/dev/shm", F_OK) == 0) {
        EXPECT_EQ(nt_get_drive_type("/dev/shm", &kind), 5);
        EXPECT_EQ(kind, 5);
    }
    kind = 0;
    EXPECT_GT(nt_get_drive_type(root.c_str(), &kind), 0);
    EXPECT_EQ(nt_get_drive_type((root + "/" + std::string(260, 'a')).c_str(), &kind), -1);
    EXPECT_EQ(nt_get_drive_type((root + "/missing").c_str(), &kind), -1);

    setenv("ORVO_FORCE_WTS", "admin", 1);
    // The forced mode is looked at again after a reset, so one follows both the setting and the
    // removal of the variable.
    ntp_domain_reset();
    int mode = -1;
    EXPECT_EQ(nt_has_wts_support(&mode), 1);
    EXPECT_EQ(mode, 1);
    unsetenv("ORVO_FORCE_WTS");
    ntp_domain_reset();
    EXPECT_EQ(nt_is_terminal_client_network(), 0);

    EXPECT_EQ(ntx_host_is_reachable(nullptr), 0);
    EXPECT_EQ(ntx_host_is_reachable(""), 0);
    // Linux lets a user open such sockets only if the user's group is permitted, so the loopback
    // check is skipped when this probe fails.
    int probe = socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
    if (probe >= 0) {  // ICMP datagram sockets allowed for this user
        close(probe);
        EXPECT_EQ(ntx_host_is_reachable("127.0.0.1"), 1);
    }
}

}  // namespace
