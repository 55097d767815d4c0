// sidtrek -m with -e, and without it, on vobgen -storage VOBs filled with
// owners and groups: UNIX forms of alice's and bob's identities and of
// staff, NT accounts, SIDs no account has, NOBODY; elements of a delta and
// a whole-copy type with source and cleartext containers, derived objects
// with data containers.  The database's canonical dumps, the storage
// files' owners and modes, the storage identity and the change log are
// compared before and after.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/server_lock.h"
#include "lib/ks/server_id_nt.h"
#include "include/credutl_sid.h"
#include "sidtrek/tests/support/sidtrek_accounts.h"
#include "tests/common/peer.h"
#include "tests/common/script_proc.h"
#include "tests/sidtrek/support/sidtrek_env.h"

using namespace sidtrek_it;
using namespace sidtrek_test;

namespace {

std::string raw(const std::string &text) {
    credutl_sid_t s{};
    EXPECT_EQ(credutl_str_to_sid(text.c_str(), &s), 0) << text;
    char buf[CREDUTL_SID_STR_MAX];
    return credutl_sid_to_str_raw(&s, buf);
}

struct mode_of_file {
    uid_t uid;
    gid_t gid;
    mode_t mode;
};
mode_of_file stat_of(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// The dump file's rows: "name,TYPE,old" to {new SID text ("" unmapped), count}.
struct dump_row {
    std::string old_sid, new_sid;
    unsigned long count = 0;
};
std::map<std::string, dump_row> dump_rows(const std::string &text, const std::string &type) {
    std::map<std::string, dump_row> out;
    for (const std::string &l : lines_of(text)) {
        std::vector<std::string> f;
        std::stringstream in(l);
        for (std::string x; std::getline(in, x, ',');) f.push_back(x);
        if (f.size() != 7 || f[1] != type) continue;
        dump_row r{f[2], f[3] == "IGNORE" ? "" : f[5], std::stoul(f[6])};
        out[f[2]] = r;
    }
    return out;
}

// Lines of a that b lacks (a multiset difference).
std::vector<std::string> only_in(const std::string &a, const std::string &b) {
    std::multiset<std::string> right;
    for (const std::string &l : lines_of(b)) right.insert(l);
    std::vector<std::string> out;
    for (const std::string &l : lines_of(a)) {
        auto it = right.find(l);
        if (it == right.end()) out.push_back(l);
        else right.erase(it);
    }
    return out;
}

// The record key of a canonical line: its kind and first oid.
std::string key_of(const std::string &line) {
    std::stringstream in(line);
    std::string open, kind, first;
    in >> open >> kind >> first;
    return kind + " " + first;
}

// Counts every quoted SID field that differs between the changed lines of
// the two dumps by its {old, new} pair; a failure for a line that differs
// in anything else.
std::map<std::pair<std::string, std::string>, unsigned> sid_changes(const std::string &before,
                                                                     const std::string &after) {
    std::map<std::string, std::string> was, now;
    for (const std::string &l : only_in(before, after)) was[key_of(l)] = l;
    for (const std::string &l : only_in(after, before)) now[key_of(l)] = l;
    EXPECT_EQ(was.size(), now.size());
    std::map<std::pair<std::string, std::string>, unsigned> changes;
    for (const auto &[key, old_line] : was) {
        auto it = now.find(key);
        if (it == now.end()) {
            ADD_FAILURE() << "gone: " << old_line;
            continue;
        }
        std::stringstream a(old_line), b(it->second);
        std::vector<std::string> fa, fb;
        for (std::string x; a >> x;) fa.push_back(x);
        for (std::string x; b >> x;) fb.push_back(x);
        if (fa.size() != fb.size()) {
            ADD_FAILURE() << old_line << "\n" << it->second;
            continue;
        }
        for (size_t i = 0; i < fa.size(); ++i) {
            if (fa[i] == fb[i]) continue;
            if (fa[i].rfind("\"SID:", 0) != 0 || fb[i].rfind("\"SID:", 0) != 0)
                ADD_FAILURE() << "not a SID field: " << old_line << "\n  became " << it->second;
            ++changes[{fa[i].substr(1, fa[i].size() - 2), fb[i].substr(1, fb[i].size() - 2)}];
        }
    }
    return changes;
}

class SidtrekRewrite : public testing::Test {
protected:
    static void SetUpTestSuite() { setup(); }
    void SetUp() override { ORVO_REQUIRE_PEER(getuid() == 0, "root (the storage files' owners)"); }
    // The VOB of the rewrite tests: identity alice, staff, devs.
    static vob_spec owners_spec(int level = 7) {
        vob_spec s;
        s.level = level;
        s.owner = kAlice;
        s.group = kStaff;
        s.groups = {kDevs};
        const std::string ua = unix_user(kAlice), ub = unix_user(kBob), gs = unix_group(kStaff);
        s.elems = {{ua, gs, 0775, true, 3},        {ub, gs, 0640, false, 2},       {kBob, gs, 0200, false, 1},
                   {kLost, kLostGroup, 04775, false, 1}, {kAlice, kDevs, 06775, false, 1}, {"NOBODY", "NOBODY", 0644, false, 1},
                   {kAlice, kStaff, 0444, false, 1, ub}};
        s.dos = {{ub, gs}, {kAlice, kStaff}};
        s.other_owners = {{kLost, kLostGroup}, {"NOBODY", gs}};
        return s;
    }
    std::string path(const std::string &name) { return root() + "/" + name + std::to_string(++serial_); }
    static inline int serial_ = 0;
};

// -m with A -> B pairs and -e: the database changes in exactly the owner
// and group fields the dump counted for each A, the identity takes the new
// group, and the containers of the mapped groups (and only those) are
// re-owned read-only.
TEST_F(SidtrekRewrite, ExecuteRewritesExactlyTheCountedFields) {
    const vob v = make_vob("exec", owners_spec());
    const std::string ub = unix_user(kBob), gs = unix_group(kStaff);
    const std::string map = path("map.csv"), dump = path("dump.csv"), log = path("log.csv");
    std::ofstream(map) << "HOST\\bob,USER," << ub << ",HOST\\bob,USER," << kBob << "\n"
                       << "HOST\\staff,GROUP," << gs << ",HOST\\ops,GROUP," << kOps << "\n"
                       << "HOST\\devs,GROUP," << kDevs << ",HOST\\qa,GROUP,NT:S-1-5-21-7-8-9-2004\n";
    const std::string before = canon(v), files_before = stat_list(v.dir);
    const mode_of_file lost_before = stat_of(v.dir + "/" + v.elems[3].sources[0]);
    const auto r = sidtrek({"-m", map, "-l", log, "-e", "-raw_sid", v.tag, dump});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Successfully processed VOB \"" + v.tag + "\"."), std::string::npos) << r.out;
    const std::string after = canon(v);
    const std::string text = read_file(dump);
    auto users = dump_rows(text, "USER"), groups = dump_rows(text, "GROUP");
    // Every changed field is one a mapped row counted, and every counted
    // use is changed (the identity's own use of devs is not in the
    // database).
    std::map<std::pair<std::string, std::string>, unsigned> want, got;
    for (auto *rows : {&users, &groups})
        for (const auto &[old_sid, row] : *rows)
            if (!row.new_sid.empty()) want[{old_sid, row.new_sid}] += unsigned(row.count);
    want[{raw(kDevs), raw("NT:S-1-5-21-7-8-9-2004")}] -= 1;
    for (auto it = want.begin(); it != want.end();) it = it->second ? std::next(it) : want.erase(it);
    got = sid_changes(before, after);
    EXPECT_EQ(got, want) << text;
    EXPECT_EQ(want.size(), 3u) << text;
    ASSERT_EQ(users.count(raw(ub)), 1u) << text;
    EXPECT_EQ(users[raw(ub)].count, 6u);  // an element and its branch, three versions, a derived object
    EXPECT_EQ(groups[raw(gs)].count, 14u);
    // The identity: devs replaced by qa (not replicated: the old SID goes).
    EXPECT_EQ(identity(v), std::string(kAlice) + " " + kStaff + " NT:S-1-5-21-7-8-9-2004");
    // Containers of the mapped groups: the VOB owner's, the new group's,
    // read-only without set-id or sticky bits.
    const auto check = [&](const std::string &rel, gid_t gid, mode_t mode) {
        const mode_of_file m = stat_of(v.dir + "/" + rel);
        EXPECT_EQ(m.uid, 1001u) << rel;
        EXPECT_EQ(m.gid, gid) << rel;
        EXPECT_EQ(m.mode, mode) << rel;
    };
    for (const std::string &s : v.elems[0].sources) check(s, 2003, 0555);
    for (const std::string &c : v.elems[0].cleartexts) {
        check(c, 2003, 0555);
        check(c + ".txt", 2003, 0555);
    }
    for (const std::string &s : v.elems[1].sources) {
        check(s, 2003, 0440);
        check(s + ".txt", 2003, 0440);
    }
    check(v.elems[2].sources[0], 2003, 0400);
    check(v.elems[4].sources[0], 2004, 0555);  // devs (mode 06775) to qa
    check(v.do_files[0], 2003, 0444);
    // Nothing else changed: no tree pass (neither owner nor primary group
    // mapped), containers of unmapped groups as they were.
    const mode_of_file lost = stat_of(v.dir + "/" + v.elems[3].sources[0]);
    EXPECT_EQ(lost.mode, lost_before.mode);
    EXPECT_EQ(lost.gid, lost_before.gid);
    std::set<std::string> touched;
    for (const std::string &rel : v.elems[0].sources) touched.insert(rel);
    for (const std::string &c : v.elems[0].cleartexts) touched.insert(c), touched.insert(c + ".txt");
    for (const std::string &rel : v.elems[1].sources) touched.insert(rel), touched.insert(rel + ".txt");
    touched.insert(v.elems[2].sources[0]);
    touched.insert(v.elems[2].sources[0] + ".txt");
    touched.insert(v.elems[4].sources[0]);
    touched.insert(v.elems[4].sources[0] + ".txt");
    touched.insert(v.do_files[0]);
    for (const std::string &l : only_in(stat_list(v.dir), files_before)) {
        const std::string rel = l.substr(0, l.find(' '));
        EXPECT_TRUE(touched.count(rel) || rel == ".pid_admin" || rel == ".pid" || rel == "groups.sd" ||
                    rel == "identity.sd")
            << l;
    }
    // The log: a line per mapped owner and group of each object, the
    // identity's changed group, each container protected.
    const std::string lg = read_file(log);
    EXPECT_NE(lg.find("ROOT,0," + v.dir + "," + kDevs + ",0000,NT:S-1-5-21-7-8-9-2004,0000\n"), std::string::npos) << lg;
    EXPECT_NE(lg.find("version," + std::to_string(v.elems[1].versions[0]) + ",," + ub + ",0000," + kBob + ",0000\n"),
              std::string::npos)
        << lg;
    EXPECT_NE(lg.find("version," + std::to_string(v.elems[1].versions[0]) + ",," + gs + ",0000," + kOps + ",0000\n"),
              std::string::npos)
        << lg;
    EXPECT_NE(lg.find("version," + std::to_string(v.elems[1].versions[0]) + "," + v.elems[1].sources[0] + "," + gs +
                      ",0000," + kOps + ",0000\n"),
              std::string::npos)
        << lg;
    EXPECT_EQ(lg.find("FAILED"), std::string::npos) << lg;
}

// The primary group mapped: the tree pass re-owns the storage's
// directories (0755) and the primary group's files, keeping their modes;
// the lock file it cannot read the protections of is reset (0644) and
// then every container is protected from the database.
TEST_F(SidtrekRewrite, MappedPrimaryGroupReownsTheTree) {
    const vob v = make_vob("tree", owners_spec());
    const std::string map = path("map.csv"), dump = path("dump.csv");
    std::ofstream(map) << "HOST\\staff,GROUP," << kStaff << ",HOST\\ops,GROUP," << kOps << "\n";
    const mode_of_file hostname_before = stat_of(v.dir + "/.hostname");

    const auto r = sidtrek({"-m", map, "-e", v.tag, dump});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(identity(v), std::string(kAlice) + " " + kOps + " " + kDevs);

    const auto check = [&](const std::string &rel, uid_t uid, gid_t gid, mode_t mode) {
        const mode_of_file m = stat_of(v.dir + "/" + rel);
        EXPECT_EQ(m.uid, uid) << rel;
        EXPECT_EQ(m.gid, gid) << rel;
        EXPECT_EQ(m.mode, mode) << rel;
    };
    for (const char *d : {"s", "s/sdft", "c/cdft", "d/ddft/sid", "db"}) check(d, 1001, 2003, 0755);
    check(".hostname", 1001, 2003, hostname_before.mode);
    check(".pid_admin", 1001, 2003, 0644);
    check("s/sdft/pool_id", 1001, 2003, stat_of(v.dir + "/s/sdft/pool_id").mode);
    // Every container protected from the database (the unreadable lock
    // file): the unmapped group's too, read-only.
    EXPECT_EQ(stat_of(v.dir + "/" + v.elems[3].sources[0]).mode, 0555u);
    check(v.elems[6].sources[0], 1001, 2003, 0444);
}

}  // namespace
