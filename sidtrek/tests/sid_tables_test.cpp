// The SID tables on the test account directory: entering SIDs met on
// objects, the mapping file's lines one rule each, resolution with the
// automatic rules, the dump and its reading back as a mapping file, and
// the guard of the product administrators group.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/accounts.h"
#include "lib/ks/ks_product.h"
#include "nt/lib/nt_priv.h"
#include "sidtrek/sid_tables.h"
#include "sidtrek/tests/support/sidtrek_accounts.h"
#include "tests/common/temp_dir.h"

using namespace sidtrek_test;

namespace {

credutl_sid_t sid(const char *text) {
    credutl_sid_t s{};
    EXPECT_TRUE(sidtrek_parse_sid(text, &s)) << text;
    return s;
}

// The UNIX form of an account's identity (its id in the system's id space).
std::string unix_of(const char *nt, bool group) {
    const credutl_sid_t s = sid(nt);
    const uint32_t id = uint32_t(group ? credutl_sid_to_gid(&s) : credutl_sid_to_uid(&s));
    return sidtrek_sid_text(credutl_sid_unix(id, group ? CREDUTL_SID_UNIX_GID : CREDUTL_SID_UNIX_UID));
}

class SidTables : public ::testing::Test {
protected:
    orvo_test::host_root root{"sidtrek_tables_"};
    std::string bob_u, carol_u, staff_u;
    void SetUp() override {
        accounts("");
        bob_u = unix_of(kBob, false);
        carol_u = unix_of(kCarol, false);
        staff_u = unix_of(kStaff, true);
    }
    void accounts(const std::string &extra) {
        const std::string f = root / "accounts";
        std::ofstream(f) << kAccounts << extra;
        setenv("ORVO_ACCOUNTS_FILE", f.c_str(), 1);
        host_accounts_reload();
        nt_flush_identity_caches();
        ks_system_init();
    }
    // The storage identity: alice, staff, devs.
    credutl_sid_credentials_t ids() {
        credutl_sid_credentials_t c{};
        c.user = sid(kAlice);
        c.group = sid(kStaff);
        c.groups[c.count++] = sid(kDevs);
        return c;
    }
    // The status of the read (1001 for a chained file).
    tbs_status_t read(const std::string &text, bool debug = false) {
        return sidtrek_read_map_text(text.data(), text.size(), "map.csv", ids(), debug, &umap, &gmap);
    }
    // The walk's tables with the SIDs given entered after the fixed rows.
    void walk(const std::vector<const char *> &users_met, const std::vector<const char *> &groups_met) {
        sidtrek_init_tables(ids(), false, &users, &groups, &identity);
        for (const char *u : users_met) sidtrek_enter_sid(&users, sid(u), 5, false);
        for (const char *g : groups_met) sidtrek_enter_sid(&groups, sid(g), 5, false);
    }
    void resolve(bool sidhistory = false, bool unknown = false) {
        sidtrek_resolve_table(&users, umap, false, sidhistory, unknown, false);
        sidtrek_resolve_table(&groups, gmap, true, sidhistory, unknown, false);
    }
    const sidtrek_sid_entry_t *row(const sidtrek_sid_table_t &t, const char *old) {
        const credutl_sid_t s = sid(old);
        for (const sidtrek_sid_entry_t &r : t.rows)
            if (credutl_sid_eq(&r.old_sid, &s)) return &r;
        return nullptr;
    }
    std::string target(const sidtrek_sid_table_t &t, const char *old) {
        const sidtrek_sid_entry_t *r = row(t, old);
        if (!r) return "absent";
        return r->mapped ? sidtrek_sid_text(r->new_sid) : "unmapped";
    }
    std::string dump() {
        char *buf = nullptr;
        size_t size = 0;
        FILE *f = open_memstream(&buf, &size);
        sidtrek_write_dump(f, users, false, false, false);
        std::fputs("\n", f);
        sidtrek_write_dump(f, groups, true, false, false);
        std::fclose(f);
        std::string out(buf, size);
        std::free(buf);
        return out;
    }
    sidtrek_sid_table_t umap, gmap, users, groups;
    sidtrek_vob_identity_t identity;
};

TEST_F(SidTables, EnteringCountsNobodyApartByKindAndNobodyFlag) {
    sidtrek_init_tables(ids(), true, &users, &groups, &identity);
    ASSERT_EQ(users.rows.size(), 3u);
    EXPECT_EQ(identity.group_count, 1);
    EXPECT_EQ(identity.group_rows[0], 3);  // devs right after the fixed rows
    EXPECT_EQ(groups.rows[3].count, 1u);
    // Under -nobody a NOBODY owner of an element lands on row 1, of a
    // version (and the other kinds of the list) on row 0.
    EXPECT_EQ(sidtrek_enter_sid(&users, CREDUTL_SID_NOBODY, 5, true), 1);
    for (vob_mtype_t m : {1, 3, 4, 6, 8, 11}) EXPECT_EQ(sidtrek_enter_sid(&users, CREDUTL_SID_NOBODY, m, true), 0) << m;
    EXPECT_EQ(sidtrek_enter_sid(&users, CREDUTL_SID_NOBODY, 5, false), 0);
    EXPECT_EQ(users.rows[0].count, 7u);
    EXPECT_EQ(users.rows[1].count, 1u);
    // Alice is the VOB owner's row; a new SID a row of its own, found again.
    EXPECT_EQ(sidtrek_enter_sid(&users, sid(kAlice), 5, false), 2);
    EXPECT_EQ(users.rows[2].count, 2u);
    EXPECT_EQ(sidtrek_enter_sid(&users, sid(kBob), 43, false), 3);
    EXPECT_EQ(sidtrek_enter_sid(&users, sid(kBob), 5, false), 3);
    EXPECT_EQ(users.rows[3].count, 2u);
    EXPECT_EQ(sidtrek_enter_sid(&users, CREDUTL_SID_DONTCARE, 5, false), 4);
}

TEST_F(SidTables, SidFieldForms) {
    struct {
        const char *text;
        bool ok;
        const char *as;
    } rows[] = {{"S-1-5-21-7-8-9-1001", true, kAlice}, {"s-1-5-21-7-8-9-1001", true, kAlice},
                {"NT:S-1-5-21-7-8-9-1001", true, kAlice}, {"UNIX:UID-1002", true, "UNIX:UID-1002"},
                {"UNIX:GID-2001", true, "UNIX:GID-2001"}, {"NOBODY", true, "NOBODY"},
                {"DONTCARE", true, "DONTCARE"}, {"SID:2.000003ea01", true, "UNIX:UID-1002"},
                {"S-1-x", false, ""}, {"S-", false, ""}, {"UNIX:UID-", false, ""}, {"alice", false, ""},
                {"SID:2.0", false, ""}, {"", false, ""}};
    for (const auto &r : rows) {
        credutl_sid_t s{};
        ASSERT_EQ(sidtrek_parse_sid(r.text, &s), r.ok) << r.text;
        if (r.ok) EXPECT_EQ(sidtrek_sid_text(s), r.as) << r.text;
    }
}

TEST_F(SidTables, MappingLinesOneRuleEach) {
    const std::string overlong = "L,USER,UNIX:UID-90," + std::string(5000, 'x') + "\n";
    read("# comment,USER,UNIX:UID-80,HOST\\bob\n"
         "Short,USER,UNIX:UID-81\n"
         "\n"
         "A,USER,UNIX:UID-1002,HOST\\bob\r\n"                                  // by name: bob's SID
         "X,USER,S-1-5-21-55-1-1-1,DELETE\n"                                    // to the VOB owner later
         "Owner,USER,NT:S-1-5-21-7-8-9-1001,DELETE\n"                           // the owner: refused
         "PG,GROUP,NT:S-1-5-21-7-8-9-2001,DELETE\n"                             // the primary group: refused
         "G,GLOBALGROUP,UNIX:GID-2001,HOST\\devs\n"
         "I,LOCALGROUP,NT:S-1-5-21-55-1-1-2,IGNORE\n"
         "T,OTHER,UNIX:UID-82,HOST\\bob\n"
         "Bad,USER,garbage,HOST\\bob\n"
         "U,USER,UNIX:UID-83,Z,USER,NT:S-1-5-21-55-9-9-9\n"  // a target no account has
         "N,USER,UNIX:UID-84,NOBODY,USER,NOBODY\n"
         "E,,USER,,UNIX:UID-85,,HOST\\alice\n"  // empty fields vanish
         "M,USER,UNIX:UID-86,HOST\\nosuch\n" +
         overlong + "Last,USER,UNIX:UID-87,HOST\\carol");
    EXPECT_EQ(target(umap, "UNIX:UID-80"), "absent");
    EXPECT_EQ(target(umap, "UNIX:UID-81"), "absent");
    EXPECT_EQ(target(umap, "UNIX:UID-1002"), kBob);
    EXPECT_EQ(row(umap, "UNIX:UID-1002")->new_name, "HOST\\bob");
    EXPECT_EQ(target(umap, kBob), "absent");
    EXPECT_EQ(target(umap, "NT:S-1-5-21-55-1-1-1"), "NOBODY");
    EXPECT_EQ(target(umap, kAlice), "absent");
    EXPECT_EQ(target(gmap, kStaff), "absent");
    EXPECT_EQ(target(gmap, "UNIX:GID-2001"), kDevs);
    EXPECT_EQ(target(gmap, "NT:S-1-5-21-55-1-1-2"), "unmapped");
    EXPECT_EQ(target(umap, "UNIX:UID-82"), "absent");
    EXPECT_EQ(target(umap, "UNIX:UID-83"), "absent");
    EXPECT_EQ(target(umap, "UNIX:UID-84"), "absent");
    EXPECT_EQ(target(umap, "UNIX:UID-85"), kAlice);
    EXPECT_EQ(target(umap, "UNIX:UID-86"), "absent");
    EXPECT_EQ(target(umap, "UNIX:UID-90"), "absent");
    EXPECT_EQ(target(umap, "UNIX:UID-87"), kCarol);  // no line end at the end
    EXPECT_EQ(umap.rows.size(), 4u);
    EXPECT_EQ(gmap.rows.size(), 2u);
    // A later line for the same SID replaces the row and counts it.
    read("A2,USER,UNIX:UID-1002,HOST\\alice\n");
    EXPECT_EQ(target(umap, "UNIX:UID-1002"), kAlice);
    EXPECT_EQ(row(umap, "UNIX:UID-1002")->count, 2u);
}

TEST_F(SidTables, DebugKeepsLinesAndSaysWhatItRefused) {
    testing::internal::CaptureStderr();
    read("U,USER,UNIX:UID-83,Z,USER,NT:S-1-5-21-55-9-9-9\n"
         "N,USER,UNIX:UID-84,NOBODY,USER,NOBODY\n"
         "Owner,USER,NT:S-1-5-21-7-8-9-1001,DELETE\n"
         "PG,GROUP,NT:S-1-5-21-7-8-9-2001,DELETE\n"
         "A,USER,UNIX:UID-1002,HOST\\bob\n",
         true);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(target(umap, "UNIX:UID-83"), "NT:S-1-5-21-55-9-9-9");
    EXPECT_EQ(row(umap, "UNIX:UID-83")->new_name, "Z");
    EXPECT_EQ(target(umap, "UNIX:UID-84"), "NOBODY");
    for (const char *t : {"Illegal mapping: VOB owner -> VOB owner", "Illegal mapping: VOB group -> VOB group"})
        EXPECT_NE(err.find(t), std::string::npos) << t << "\n" << err;
    // A chain under debug: its second line is named illegal too, and the
    // file is refused with nothing kept.
    testing::internal::CaptureStderr();
    EXPECT_EQ(read("A,USER,UNIX:UID-1002,HOST\\bob\n"
                   "B,USER,S-1-5-21-7-8-9-1002,HOST\\carol,USER,NT:S-1-5-21-7-8-9-1003\n",
                   true),
              1001);
    const std::string chained = testing::internal::GetCapturedStderr();
    EXPECT_NE(chained.find("Illegal mapping: B,NT:S-1-5-21-7-8-9-1002 -> HOST\\carol,NT:S-1-5-21-7-8-9-1003"),
              std::string::npos)
        << chained;
    EXPECT_TRUE(umap.rows.empty());
    EXPECT_TRUE(gmap.rows.empty());
}

// A line that maps onto a SID another line of the same table maps from
// refuses the whole file, in either order, naming both lines; lines that
// only share a target, or a SID, or lie in the other table, do not.
TEST_F(SidTables, ChainedLinesRefuseTheFile) {
    const std::string a = "UNIX:UID-1002", b = kBob, c = kCarol;
    auto to = [](const std::string &from, const std::string &onto, const char *type = "USER") {
        return std::string("n,") + type + "," + from + ",x," + type + "," + onto + "\n";
    };
    const struct {
        const char *what;
        std::string text;
        int first, second;  // the lines named; 0: accepted
    } rows[] = {
        {"A to B, then B to C", to(a, b) + to(b, c), 1, 2},
        {"B to C, then A to B", to(b, c) + to(a, b), 1, 2},
        {"a later line re-targets A onto B", to(a, kRoot) + to(b, c) + to(a, b), 2, 3},
        {"B deleted after A to B", to(a, b) + "n,USER," + b + ",DELETE\n", 1, 2},
        {"onto a deleted SID", "n,USER," + b + ",DELETE\n" + to(a, b), 1, 2},
        {"a comment and a short line in between", to(a, b) + "# x\nshort,USER\n" + to(b, c), 1, 4},
        {"two onto one", to(a, c) + to(b, c), 0, 0},
        {"one SID twice", to(a, b) + to(a, c), 0, 0},
        {"onto an IGNORE line's SID", "n,USER," + b + ",IGNORE\n" + to(a, b), 0, 0},
        {"onto a line mapping to itself", to(b, b) + to(a, b), 0, 0},
        {"DELETE lines, both onto the owner", "n,USER," + a + ",DELETE\nn,USER," + b + ",DELETE\n", 0, 0},
        {"the same SIDs in the other table", to(a, b) + to(b, c, "GROUP"), 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        umap.rows.clear();
        gmap.rows.clear();
        testing::internal::CaptureStderr();
        const tbs_status_t st = read(r.text);
        const std::string err = testing::internal::GetCapturedStderr();
        if (!r.first) {
            EXPECT_EQ(st, 0) << err;
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_EQ(st, 1001);
        EXPECT_NE(err.find("Chained mappings in \"map.csv\": line " + std::to_string(r.first) + " maps "),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find(", line " + std::to_string(r.second) + " maps "), std::string::npos) << err;
    }
    // The message names the SIDs of both lines.
    testing::internal::CaptureStderr();
    read(to(a, b) + to(b, c));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Chained mappings in \"map.csv\": line 1 maps " + a + " to " + b + ", line 2 maps " + b +
                       " to " + c + "; nothing was changed\n"),
              std::string::npos)
        << err;
}

TEST_F(SidTables, ResolutionNamesAndMapsByTheRules) {
    read("D,USER," + bob_u + ",DELETE\n"
         "C,USER,NT:S-1-5-21-7-8-9-1003,IGNORE\n"
         "G,GROUP,NT:S-1-5-21-7-8-9-2002,HOST\\ops\n");
    walk({bob_u.c_str(), kCarol, kLost, carol_u.c_str()}, {kLostGroup, staff_u.c_str()});
    resolve(false, true);
    // DELETE: the VOB owner; IGNORE: left alone.
    EXPECT_EQ(target(users, bob_u.c_str()), kAlice);
    EXPECT_EQ(row(users, bob_u.c_str())->name, "HOST\\bob");
    EXPECT_EQ(target(users, kCarol), "unmapped");
    EXPECT_EQ(row(users, carol_u.c_str())->name, "HOST\\carol");
    EXPECT_EQ(target(users, carol_u.c_str()), "unmapped");
    EXPECT_EQ(row(groups, staff_u.c_str())->name, "HOST\\staff");
    // -unknown: unnamed rows to the VOB owner and primary group.
    EXPECT_EQ(row(users, kLost)->name, "Account Unknown");
    EXPECT_EQ(target(users, kLost), kAlice);
    EXPECT_EQ(target(groups, kLostGroup), kStaff);
    // A supplementary group of the identity mapped by the file.
    EXPECT_EQ(target(groups, kDevs), kOps);
    EXPECT_EQ(row(groups, kDevs)->new_name, "HOST\\ops");
    // Row 1 takes the VOB owner's target.
    EXPECT_EQ(sidtrek_sid_text(users.rows[1].new_sid), kAlice);
    // Without -unknown an unnamed row stays.
    walk({kLost}, {});
    resolve(false, false);
    EXPECT_EQ(target(users, kLost), "unmapped");
}

TEST_F(SidTables, DeleteFollowsTheMappedOwner) {
    read("O,USER,NT:S-1-5-21-7-8-9-1001,HOST\\root\n"
         "D,USER,UNIX:UID-1002,DELETE\n");
    walk({"UNIX:UID-1002"}, {});
    resolve();
    EXPECT_EQ(target(users, kAlice), kRoot);
    EXPECT_EQ(target(users, "UNIX:UID-1002"), kRoot);
    EXPECT_EQ(row(users, "UNIX:UID-1002")->new_name, row(users, kAlice)->new_name);
}

TEST_F(SidTables, SidHistoryMapsAFormerSidOnlyWithTheHistoryLine) {
    walk({kCarolOld}, {});
    resolve(true, false);
    EXPECT_EQ(row(users, kCarolOld)->name, "Account Unknown");
    EXPECT_EQ(target(users, kCarolOld), "unmapped");
    accounts(kCarolHistory);
    walk({kCarolOld}, {});
    resolve(true, false);
    EXPECT_EQ(row(users, kCarolOld)->name, "HOST\\carol");
    EXPECT_EQ(target(users, kCarolOld), kCarol);
    // Without -sidhistory nothing is mapped.
    walk({kCarolOld}, {});
    resolve(false, false);
    EXPECT_EQ(target(users, kCarolOld), "unmapped");
    // A mapping file naming carol's old SID as some row's target refuses it.
    read("X,USER,UNIX:UID-77,Y,USER,NT:S-1-5-21-99-98-97-1003\n");
    walk({kCarolOld}, {});
    resolve(true, false);
    EXPECT_EQ(target(users, kCarolOld), "unmapped");
}

TEST_F(SidTables, DumpReadBackMapsTheSame) {
    read("A,USER," + bob_u + ",HOST\\bob\n"
         "G,GROUP," + staff_u + ",HOST\\devs\n");
    walk({bob_u.c_str(), kLost, kCarol}, {staff_u.c_str(), kLostGroup});
    resolve(false, true);
    const std::string first = dump();
    EXPECT_NE(first.find("HOST\\alice,USER,NT:S-1-5-21-7-8-9-1001,IGNORE,,,1\n"), std::string::npos) << first;
    EXPECT_NE(first.find("Account Unknown,USER,NT:S-1-5-21-55-55-55-4242,HOST\\alice,USER,NT:S-1-5-21-7-8-9-1001,1\n"),
              std::string::npos)
        << first;
    EXPECT_EQ(first.find("NOBODY"), std::string::npos) << first;  // count 0 rows left out
    // Fed back as the mapping file, without the automatic rules.
    umap.rows.clear();
    gmap.rows.clear();
    read(first);
    walk({bob_u.c_str(), kLost, kCarol}, {staff_u.c_str(), kLostGroup});
    resolve(false, false);
    EXPECT_EQ(dump(), first);
    // The raw form writes every SID as its bytes.
    char *buf = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    sidtrek_write_dump(f, users, false, true, false);
    std::fclose(f);
    const std::string raw(buf, size);
    std::free(buf);
    EXPECT_NE(raw.find(",USER,SID:2."), std::string::npos) << raw;
    EXPECT_NE(raw.find(",USER,SID:3."), std::string::npos) << raw;
    EXPECT_EQ(raw.find("NT:"), std::string::npos) << raw;
}

TEST_F(SidTables, MappingTheProductGroupIsRefused) {
    walk({}, {kKorvel});
    EXPECT_EQ(sidtrek_check_admin_group(groups), 0);
    read("K,GROUP,NT:S-1-5-21-7-8-9-2000,HOST\\staff\n");
    resolve();
    testing::internal::CaptureStderr();
    EXPECT_EQ(sidtrek_check_admin_group(groups), 1001);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Can not map a privileged group named \"korvel\""), std::string::npos) << err;
}

}  // namespace
