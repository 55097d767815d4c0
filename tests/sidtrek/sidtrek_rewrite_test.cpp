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
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/server_lock.h"
#include "lib/ks/server_id_nt.h"
#include "include/credutl_sid.h"
#include "include/tbs_status.h"
#include "sidtrek/tests/support/sidtrek_accounts.h"
#include "tests/common/peer.h"
#include "tests/common/run_cmd.h"
#include "tests/common/script_proc.h"
#include "tests/sidtrek/support/sidtrek_env.h"

using namespace sidtrek_it;
using namespace sidtrek_test;
namespace fs = std::filesystem;

namespace {

std::string raw(const std::string &text) {
    credutl_sid_t s{};
    EXPECT_EQ(credutl_str_to_sid(text.c_str(), &s), 0) << text;
    char buf[CREDUTL_SID_STR_MAX];
    return credutl_sid_to_str_raw(&s, buf);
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
    void SetUp() override { ORVO_NEEDS_ROOT("sets the storage files' owners to other users"); }
    // The VOB of the rewrite tests: identity alice, staff, devs.
    static vob_plan owners_plan(int level = 7) {
        vob_plan s;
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
    // Names of this suite's own: the other suites of the program name theirs
    // with counters of their own in the same directory.
    std::string path(const std::string &name) { return root() + "/rewrite_" + name + std::to_string(++serial_); }
    static inline int serial_ = 0;
};

// -m with A -> B pairs and -e: the database changes in exactly the owner
// and group fields the dump counted for each A, the identity takes the new
// group, and the containers of the mapped groups (and only those) are
// re-owned read-only.
TEST_F(SidtrekRewrite, ExecuteRewritesExactlyTheCountedFields) {
    const vob v = make_vob("exec", owners_plan());
    const std::string ub = unix_user(kBob), gs = unix_group(kStaff);
    const std::string map = path("map.csv"), dump = path("dump.csv"), log = path("log.csv");
    std::ofstream(map) << "HOST\\bob,USER," << ub << ",HOST\\bob,USER," << kBob << "\n"
                       << "HOST\\staff,GROUP," << gs << ",HOST\\ops,GROUP," << kOps << "\n"
                       << "HOST\\devs,GROUP," << kDevs << ",HOST\\qa,GROUP,NT:S-1-5-21-7-8-9-2004\n";
    const std::string before = canon(v), files_before = stat_list(v.dir);
    const file_stat lost_before = stat_of(v.dir + "/" + v.elems[3].sources[0]);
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
    const auto check = [&](const std::string &rel, gid_t gid, mode_t mode) { expect_file(v, rel, 1001, gid, mode); };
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
    const file_stat lost = stat_of(v.dir + "/" + v.elems[3].sources[0]);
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

// The source pool mapped outside the storage directory: -e reprotects the
// mapped groups' containers where the map places them, and a link planted
// among them leads the pass nowhere outside the mapped root.
TEST_F(SidtrekRewrite, ExecuteReprotectsTheContainersOfAMappedPool) {
    vob_plan plan = owners_plan();
    plan.map_source_pool = true;
    const vob v = make_vob("mapped", plan);
    ASSERT_FALSE(v.mapped_root.empty());
    const std::string ub = unix_user(kBob), gs = unix_group(kStaff);
    const std::string map = path("map.csv"), dump = path("dump.csv"), log = path("log.csv");
    std::ofstream(map) << "HOST\\bob,USER," << ub << ",HOST\\bob,USER," << kBob << "\n"
                       << "HOST\\staff,GROUP," << gs << ",HOST\\ops,GROUP," << kOps << "\n"
                       << "HOST\\devs,GROUP," << kDevs << ",HOST\\qa,GROUP,NT:S-1-5-21-7-8-9-2004\n";
    for (const made_elem &m : v.elems)
        for (const std::string &s : m.sources) {
            EXPECT_TRUE(fs::is_regular_file(v.file(s))) << s;
            EXPECT_FALSE(fs::exists(v.dir + "/" + s)) << s;
        }
    // A mapped group's container replaced by a link to a file beside the
    // mapped root.
    const std::string victim = fs::path(v.mapped_root).parent_path().string() + "/victim";
    std::ofstream(victim) << "not a container\n";
    ASSERT_EQ(chmod(victim.c_str(), 0664), 0);
    const std::string link = v.file(v.elems[2].sources[0]);
    fs::remove(link);
    fs::create_symlink(victim, link);
    const file_stat victim_before = stat_of(victim), lost_before = stat_of(v.file(v.elems[3].sources[0]));
    std::string pools_before;
    for (const std::string &l : lines_of(stat_list(v.dir)))
        if (l.rfind("s/", 0) == 0) pools_before += l + "\n";
    const auto r = sidtrek({"-m", map, "-l", log, "-e", "-raw_sid", v.tag, dump});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The mapped groups' containers: the VOB owner's, the new group's,
    // read-only without set-id or sticky bits, below the mapped root.
    const auto check = [&](const std::string &rel, gid_t gid, mode_t mode) { expect_file(v, rel, 1001, gid, mode); };
    for (const std::string &s : v.elems[0].sources) check(s, 2003, 0555);
    for (const std::string &s : v.elems[1].sources) {
        check(s, 2003, 0440);
        check(s + ".txt", 2003, 0440);
    }
    check(v.elems[4].sources[0], 2004, 0555);
    // An unmapped group's container as it was; the link still a link and
    // its target untouched; the storage directory's pool as it was.
    const file_stat lost = stat_of(v.file(v.elems[3].sources[0]));
    EXPECT_EQ(lost.mode, lost_before.mode);
    EXPECT_EQ(lost.gid, lost_before.gid);
    EXPECT_TRUE(stat_of(link).link);
    const file_stat victim_after = stat_of(victim);
    EXPECT_EQ(victim_after.uid, victim_before.uid);
    EXPECT_EQ(victim_after.gid, victim_before.gid);
    EXPECT_EQ(victim_after.mode, victim_before.mode);
    std::string pools_after;
    for (const std::string &l : lines_of(stat_list(v.dir)))
        if (l.rfind("s/", 0) == 0) pools_after += l + "\n";
    EXPECT_EQ(pools_after, pools_before);
    const std::string lg = read_file(log);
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
    const vob v = make_vob("tree", owners_plan());
    const std::string map = path("map.csv"), dump = path("dump.csv");
    std::ofstream(map) << "HOST\\staff,GROUP," << kStaff << ",HOST\\ops,GROUP," << kOps << "\n";
    const file_stat hostname_before = stat_of(v.dir + "/.hostname");

    const auto r = sidtrek({"-m", map, "-e", v.tag, dump});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(identity(v), std::string(kAlice) + " " + kOps + " " + kDevs);

    for (const char *d : {"s", "s/sdft", "c/cdft", "d/ddft/sid", "db"}) expect_file(v, d, 1001, 2003, 0755);
    expect_file(v, ".hostname", 1001, 2003, hostname_before.mode);
    expect_file(v, ".pid_admin", 1001, 2003, 0644);
    expect_file(v, "s/sdft/pool_id", 1001, 2003, stat_of(v.dir + "/s/sdft/pool_id").mode);
    // Every container protected from the database (the unreadable lock
    // file): the unmapped group's too, read-only.
    EXPECT_EQ(stat_of(v.dir + "/" + v.elems[3].sources[0]).mode, 0555u);
    expect_file(v, v.elems[6].sources[0], 1001, 2003, 0444);
}

// A run stopped where it opens its log (a FIFO), after the walk and the
// dump, until the test reads the log.
struct paused_run {
    orvo_test::script_proc proc;
    std::string log, dump, text;
    bool start(const std::vector<std::string> &args, const std::string &log_path, const std::string &dump_path,
               const std::vector<std::string> &env = {}) {
        log = log_path;
        dump = dump_path;
        if (mkfifo(log.c_str(), 0600) != 0) return false;
        std::vector<std::string> argv = {SIDTREK};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!proc.start(argv, env)) return false;
        for (int i = 0; i < 6000; ++i) {
            if (access(dump.c_str(), F_OK) == 0) return true;
            usleep(10000);
        }
        return false;
    }
    // Reads the log to its end; the run's exit status.
    int finish() {
        const int fd = open(log.c_str(), O_RDONLY);
        if (fd < 0) return -1;
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
        close(fd);
        while (!proc.read_line(2000).empty()) {
        }
        return proc.wait(60000);
    }
};

// An owner changed behind sidtrek's back between its walk and its rewrite
// is not overwritten (1005 in the log); the other objects of its batch
// are replayed and committed.
TEST_F(SidtrekRewrite, ObjectChangedSinceTheWalkIsNotOverwritten) {
    const vob v = make_vob("changed", owners_plan());
    const std::string ub = unix_user(kBob);
    const std::string map = path("map.csv"), dump = path("dump.csv"), log = path("log.csv");
    std::ofstream(map) << "HOST\\bob,USER," << ub << ",HOST\\bob,USER," << kBob << "\n";
    paused_run run;
    ASSERT_TRUE(run.start({"-m", map, "-l", log, "-e", "-raw_sid", v.tag, dump}, log, dump));
    const tbs_dbid_t changed = v.elems[1].elem;
    set_owner(v, changed, kCarol, unix_group(kStaff));
    ASSERT_EQ(run.finish(), 0);
    EXPECT_NE(run.text.find("file element," + std::to_string(changed) + ",,FAILED," + tbs_strerror(1005) + "\n"),
              std::string::npos)
        << run.text;
    // Everything else bob's UNIX identity owned is bob's now; the changed
    // element is carol's.
    const std::string after = canon(v);
    EXPECT_EQ(after.find("\"" + raw(ub) + "\""), std::string::npos);
    EXPECT_NE(after.find("\"" + raw(kCarol) + "\""), std::string::npos);
    const std::string bob = "\"" + raw(kBob) + "\"";
    size_t n = 0;
    for (size_t at = after.find(bob); at != std::string::npos; at = after.find(bob, at + 1)) ++n;
    const unsigned long counted = dump_rows(read_file(dump), "USER")[raw(ub)].count;
    EXPECT_EQ(n, counted - 1 + 3);  // bob's NT identity owned an element, its branch and version
    for (tbs_dbid_t other : {v.elems[1].branch, v.elems[1].versions[0], v.elems[1].versions[1]})
        EXPECT_NE(run.text.find("," + std::to_string(other) + ",," + ub + ",0000," + kBob + ",0000\n"), std::string::npos)
            << other << run.text;
}

// With -max_objs 0 or 1 each object's update is a write transaction of
// its own; with the default batch a write transaction holds a batch.
TEST_F(SidtrekRewrite, SmallBatchSizesOpenNoBatchTransaction) {
    for (const char *size : {"1", "0", ""}) {
        const vob v = make_vob("batch", owners_plan());
        const std::string map = path("map.csv"), dump = path("dump.csv"), log = path("log.csv");
        std::ofstream(map) << "HOST\\staff,GROUP," << unix_group(kStaff) << ",HOST\\ops,GROUP," << kOps << "\n";
        std::vector<std::string> args = {"-m", map, "-l", log, "-e"};
        if (*size) args.insert(args.end(), {"-max_objs", size});
        args.insert(args.end(), {v.tag, dump});
        const auto r = sidtrek(args, {"TRACE_SUBSYS=vob/map", "TRACE_VERBOSITY=4"});
        ASSERT_EQ(r.status, 0) << r.err;
        int writes = 0;
        for (const std::string &l : lines_of(r.err))
            if (l.find("starting transaction for") != std::string::npos &&
                l.find("auto-starting transaction for") == std::string::npos)
                ++writes;
        std::set<std::string> updated;
        for (const std::string &l : lines_of(read_file(log))) {
            std::vector<std::string> f;
            std::stringstream in(l);
            for (std::string x; std::getline(in, x, ',');) f.push_back(x);
            if (f.size() == 7 && f[1] != "0" && f[2].empty()) updated.insert(f[1]);
        }
        EXPECT_EQ(updated.size(), 14u) << size;
        // Default: one write transaction per batch, here one per meta type
        // walked with objects (each fits one batch of 128).
        int lists = 0;
        for (const std::string &l : lines_of(r.out)) {
            const size_t at = l.rfind(" object(s)");
            if (at == std::string::npos) continue;
            const size_t sp = l.rfind(' ', at - 1);
            if (std::stoi(l.substr(sp + 1, at - sp - 1)) > 0) ++lists;
        }
        EXPECT_EQ(writes, *size ? int(updated.size()) : lists) << size;
        EXPECT_NE(int(updated.size()), lists);
    }
}

// Mapping the product administrators group fails the run before anything
// is changed.
TEST_F(SidtrekRewrite, MappingTheProductGroupChangesNothing) {
    vob_plan s = owners_plan();
    s.other_owners.push_back({kAlice, kKorvel});
    const vob v = make_vob("admins", s);
    const std::string map = path("map.csv"), dump = path("dump.csv");
    std::ofstream(map) << "HOST\\korvel,GROUP," << kKorvel << ",HOST\\staff,GROUP," << kStaff << "\n"
                       << "HOST\\bob,USER," << unix_user(kBob) << ",HOST\\bob,USER," << kBob << "\n";
    const std::string before = canon(v), files = stat_list(v.dir), ids = identity(v);
    const auto r = sidtrek({"-m", map, "-e", v.tag, dump});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Can not map a privileged group named \"korvel\""), std::string::npos) << r.err;
    EXPECT_EQ(canon(v), before);
    EXPECT_EQ(identity(v), ids);
    for (const std::string &l : only_in(stat_list(v.dir), files)) EXPECT_TRUE(l.rfind(".pid", 0) == 0) << l;
}

// During -e the administrative lock is held and poold stays stopped: one
// started meanwhile refuses (message 41); afterwards the lock is free.
TEST_F(SidtrekRewrite, ExecuteHoldsTheAdminLockAndKeepsPooldOff) {
    const vob v = make_vob("lock", owners_plan());
    // poold runs (the broker starts it for the owner's look-up).
    ASSERT_EQ(sidtrek({"-p", path("p.csv"), v.tag, path("dump.csv")}).status, 0);
    pid_t holder = 0;
    const int probe = server_lock_set((v.dir + "/.pid").c_str(), &holder);
    EXPECT_EQ(probe, -2) << "poold holds .pid";
    if (probe >= 0) server_lock_clear((v.dir + "/.pid").c_str(), probe);
    const std::string map = path("map.csv"), dump = path("dump.csv"), log = path("log.csv");
    std::ofstream(map) << "HOST\\bob,USER," << unix_user(kBob) << ",HOST\\bob,USER," << kBob << "\n";
    paused_run run;
    ASSERT_TRUE(run.start({"-m", map, "-l", log, "-e", v.tag, dump}, log, dump));
    // The lock, held by sidtrek.
    holder = 0;
    EXPECT_EQ(server_lock_set((v.dir + "/.pid_admin").c_str(), &holder), -2);
    EXPECT_EQ(holder, run.proc.pid());
    // poold was stopped: nobody holds .pid.
    const int free_pid = server_lock_set((v.dir + "/.pid").c_str(), &holder);
    EXPECT_GE(free_pid, 0);
    if (free_pid >= 0) server_lock_clear((v.dir + "/.pid").c_str(), free_pid);
    // A poold started now refuses.
    const auto p = orvo_test::run_program(POOLD, "poold", {"-d", v.dir}, root());
    EXPECT_EQ(p.status, 1) << p.out << p.err;
    EXPECT_NE((p.out + p.err).find("Temporarily unavailable, admin process running as pid " +
                                   std::to_string(run.proc.pid())),
              std::string::npos)
        << p.out << p.err;
    ASSERT_EQ(run.finish(), 0);
    const int after = server_lock_set((v.dir + "/.pid_admin").c_str(), &holder);
    EXPECT_GE(after, 0);
    if (after >= 0) server_lock_clear((v.dir + "/.pid_admin").c_str(), after);
}

// An identity-preserving replica asks before -e; "no" (the prompting
// tool's exit status 1) ends the run at once with success and no dump.
TEST_F(SidtrekRewrite, PreservingReplicaAnsweredNoChangesNothing) {
    vob_plan s = owners_plan();
    s.preserving_replica = true;
    const vob v = make_vob("replica", s);
    const std::string map = path("map.csv"), dump = path("dump.csv"), record = path("korvask.rec");
    std::ofstream(map) << "HOST\\bob,USER," << unix_user(kBob) << ",HOST\\bob,USER," << kBob << "\n";
    const std::string before = canon(v);
    const auto r = sidtrek({"-m", map, "-e", v.tag, dump},
                           {"ORVO_FORCE_GUI=1", "KORVASK_STATUS=1", "KORVASK_RECORD=" + record});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("You'll need to run sidtrek again with -delete_groups option\nafter fixing all replicas."),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Successfully processed VOB \"" + v.tag + "\"."), std::string::npos) << r.out;
    EXPECT_NE(read_file(record).find("Do you really want to proceed with fixing the identity preserving replica?"),
              std::string::npos);
    EXPECT_NE(access(dump.c_str(), F_OK), 0);
    EXPECT_EQ(canon(v), before);
    // With -delete_groups the warning is the other one; abort fails the run.
    const auto a = sidtrek({"-m", map, "-e", "-delete_groups", v.tag, dump},
                           {"ORVO_FORCE_GUI=1", "KORVASK_STATUS=2"});
    EXPECT_EQ(a.status, 1);
    EXPECT_NE(a.out.find("Purging VOB's supplementary groups may cause the import failures"), std::string::npos) << a.out;
    EXPECT_NE(access(dump.c_str(), F_OK), 0);
    // "yes": a mapped supplementary group keeps its old SID beside the new
    // one in the identity (without -delete_groups).
    const std::string devs_map = path("map.csv");
    std::ofstream(devs_map) << "HOST\\devs,GROUP," << kDevs << ",HOST\\qa,GROUP,NT:S-1-5-21-7-8-9-2004\n";
    const auto y = sidtrek({"-m", devs_map, "-e", v.tag, dump}, {"ORVO_FORCE_GUI=1", "KORVASK_STATUS=0"});
    EXPECT_EQ(y.status, 0) << y.out << y.err;
    EXPECT_EQ(identity(v), std::string(kAlice) + " " + kStaff + " NT:S-1-5-21-7-8-9-2004 " + kDevs);
}

// -p, and -m with -l but without -e, change no stored owner, no identity
// and no storage file; the log-only run rewrites only the ACLs of policies
// and rolemaps naming a mapped SID, says so on the terminal and in the
// log, and logs a line per mapped owner and group.
TEST_F(SidtrekRewrite, DryRunsChangeOnlyPoliciesAndRolemaps) {
    const vob v = make_vob("dry", owners_plan(8));
    const std::string before = canon(v), files = stat_list(v.dir), ids = identity(v);
    auto p = sidtrek({"-p", path("prof.csv"), v.tag, path("dump.csv")});
    ASSERT_EQ(p.status, 0) << p.out << p.err;
    EXPECT_EQ(canon(v), before);
    EXPECT_EQ(identity(v), ids);
    for (const std::string &l : only_in(stat_list(v.dir), files)) EXPECT_EQ(l.rfind(".pid", 0), 0u) << l;
    const std::string ub = unix_user(kBob), gs = unix_group(kStaff);
    const std::string map = path("map.csv"), dump = path("dump.csv"), log = path("log.csv");
    // alice is named by the policy and the rolemap vobgen made at level 8.
    std::ofstream(map) << "HOST\\alice,USER," << kAlice << ",HOST\\carol,USER," << kCarol << "\n"
                       << "HOST\\bob,USER," << ub << ",HOST\\bob,USER," << kBob << "\n"
                       << "HOST\\staff,GROUP," << gs << ",HOST\\ops,GROUP," << kOps << "\n";
    const auto r = sidtrek({"-m", map, "-l", log, "-raw_sid", v.tag, dump});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(identity(v), ids);
    // The storage files as they were (but the lock files).
    for (const std::string &l : only_in(stat_list(v.dir), files)) EXPECT_EQ(l.rfind(".pid", 0), 0u) << l;
    for (const std::string &l : only_in(files, stat_list(v.dir))) EXPECT_EQ(l.rfind(".pid", 0), 0u) << l;
    // Only records holding ACLs changed, each only in alice's SID.
    const std::string after = canon(v);
    const auto gone = only_in(before, after), came = only_in(after, before);
    EXPECT_FALSE(gone.empty());
    for (const std::string &l : gone) {
        EXPECT_EQ(l.find(raw(ub)), std::string::npos) << l;
        EXPECT_NE(l.find(raw(kAlice).substr(6)), std::string::npos) << l;
    }
    for (const std::string &l : came) EXPECT_NE(l.find(raw(kCarol).substr(6)), std::string::npos) << l;
    // The log: a line for each mapped owner and group of the objects.
    const std::string text = read_file(dump), lg = read_file(log);
    auto users = dump_rows(text, "USER"), groups = dump_rows(text, "GROUP");
    size_t owner_lines = 0, group_lines = 0;
    for (const std::string &l : lines_of(lg)) {
        if (l.find(",," + ub + ",0000," + kBob + ",0000") != std::string::npos) ++owner_lines;
        if (l.find(",," + gs + ",0000," + kOps + ",0000") != std::string::npos) ++group_lines;
    }
    EXPECT_EQ(owner_lines, users[raw(ub)].count) << lg;
    EXPECT_EQ(group_lines, groups[raw(gs)].count) << lg;
    EXPECT_NE(lg.find("policy,"), std::string::npos) << lg;
    EXPECT_NE(lg.find("rolemap,"), std::string::npos) << lg;
    const std::string said = "Log-only run: the ACLs of 1 policies and 1 rolemaps were rewritten, nothing else\n";
    EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
    size_t told = 0;
    for (size_t at = lg.find(said); at != std::string::npos; at = lg.find(said, at + 1)) ++told;
    EXPECT_EQ(told, 1u) << lg;
}

// -l without -e writes policies and rolemaps, so it is guarded as -e is:
// a caller without the right is refused before anything is written (no
// lock, no log line, the database as it was); as root the administrative
// lock is held and poold is stopped while it rewrites.
TEST_F(SidtrekRewrite, LogOnlyRunTakesTheGuardsOfExecute) {
    const vob v = make_vob("logonly", owners_plan(8));
    const std::string map = path("map.csv"), log = path("log.csv");
    std::ofstream(map) << "HOST\\alice,USER," << kAlice << ",HOST\\carol,USER," << kCarol << "\n";
    // poold runs (the broker starts it for the owner's look-up).
    ASSERT_EQ(sidtrek({"-p", path("p.csv"), v.tag, path("dump.csv")}).status, 0);
    const std::string before = canon(v), files = stat_list(v.dir);
    // bob, neither root nor the VOB's owner, reaching the host's files: the
    // database refuses him before anything is written.
    ORVO_REQUIRE_PEER(!orvo_test::run_cmd("command -v setpriv").empty(), "setpriv (a caller of another uid)");
    const std::string dump = path("dump.csv");
    struct stat was {};
    ASSERT_EQ(stat(root().c_str(), &was), 0);
    chmod(root().c_str(), 0755);
    const auto refused = orvo_test::run_program("/usr/bin/setpriv", "setpriv",
                                                {"--reuid=1002", "--regid=2001", "--clear-groups", SIDTREK, "-m", map,
                                                 "-l", log, v.tag, dump},
                                                root());
    chmod(root().c_str(), was.st_mode & 07777);
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("Permission denied"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out.find("Log-only run"), std::string::npos) << refused.out;
    EXPECT_EQ(read_file(log), "");
    EXPECT_EQ(canon(v), before);
    EXPECT_EQ(stat_list(v.dir), files);
    // Root, while another process holds the administrative lock: refused
    // before anything is written.
    pid_t holder = 0;
    const int held = server_lock_set((v.dir + "/.pid_admin").c_str(), &holder);
    ASSERT_GE(held, 0);
    const auto locked = sidtrek({"-m", map, "-l", log, v.tag, path("dump.csv")});
    server_lock_clear((v.dir + "/.pid_admin").c_str(), held);
    EXPECT_EQ(locked.status, 1) << locked.out << locked.err;
    EXPECT_NE(locked.err.find("There is an administrative lock on VOB"), std::string::npos) << locked.err;
    EXPECT_EQ(locked.out.find("Log-only run"), std::string::npos) << locked.out;
    EXPECT_EQ(read_file(log), "");
    EXPECT_EQ(canon(v), before);
    // As root: the lock is sidtrek's and poold is stopped when the log opens.
    paused_run run;
    const std::string dump2 = path("dump.csv");
    ASSERT_TRUE(run.start({"-m", map, "-l", log, v.tag, dump2}, log, dump2));
    EXPECT_EQ(server_lock_set((v.dir + "/.pid_admin").c_str(), &holder), -2);
    EXPECT_EQ(holder, run.proc.pid());
    const int free_pid = server_lock_set((v.dir + "/.pid").c_str(), &holder);
    EXPECT_GE(free_pid, 0) << "poold was stopped";
    if (free_pid >= 0) server_lock_clear((v.dir + "/.pid").c_str(), free_pid);
    ASSERT_EQ(run.finish(), 0);
    EXPECT_NE(run.text.find("Log-only run: the ACLs of 1 policies and 1 rolemaps were rewritten"),
              std::string::npos)
        << run.text;
    // Policies and rolemaps name carol now; no object's owner changed, no
    // storage file.
    const std::string after = canon(v);
    EXPECT_FALSE(only_in(before, after).empty());
    for (const std::string &l : only_in(after, before)) EXPECT_NE(l.find(raw(kCarol).substr(6)), std::string::npos) << l;
    for (const std::string &l : only_in(before, after)) {
        EXPECT_TRUE(l.rfind("[ 41 ", 0) == 0 || l.rfind("[ 42 ", 0) == 0) << l;
    }
    for (const std::string &l : only_in(stat_list(v.dir), files)) EXPECT_EQ(l.rfind(".pid", 0), 0u) << l;
    for (const std::string &l : only_in(files, stat_list(v.dir))) EXPECT_EQ(l.rfind(".pid", 0), 0u) << l;
}

// At feature level 8 with ACLs enforced the containers take the storage
// ACLs of their elements' effective ACLs; the policy and rolemap naming a
// mapped SID are stored with the new one.
TEST_F(SidtrekRewrite, ExecuteInAclMode) {
    const vob v = make_vob("acl", owners_plan(8));
    const std::string gs = unix_group(kStaff);
    const std::string map = path("map.csv"), dump = path("dump.csv"), log = path("log.csv");
    std::ofstream(map) << "HOST\\staff,GROUP," << gs << ",HOST\\ops,GROUP," << kOps << "\n"
                       << "HOST\\alice,USER," << kAlice << ",HOST\\carol,USER," << kCarol << "\n";
    const std::string before = canon(v);
    const auto r = sidtrek({"-m", map, "-l", log, "-e", v.tag, dump});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string lg = read_file(log);
    EXPECT_EQ(lg.find("FAILED"), std::string::npos) << lg;
    EXPECT_NE(lg.find("policy,"), std::string::npos) << lg;
    // The identity's owner and the storage tree are carol's now.
    EXPECT_EQ(identity(v), std::string(kCarol) + " " + kStaff + " " + kDevs);
    EXPECT_EQ(stat_of(v.dir + "/s/sdft").uid, 1003u);
    // The containers of the mapped group: the VOB owner's (carol), the new
    // group, no write bit.
    const file_stat m = stat_of(v.dir + "/" + v.elems[1].sources[0]);
    EXPECT_EQ(m.uid, 1003u);
    EXPECT_EQ(m.mode & 0222, 0u);
    EXPECT_NE(canon(v), before);
}

// The dump, the profile and the log hold SIDs and names: made with mode
// 0600.  The dump is linked to its name at the end: a file of that name
// made during the run (here by the prompting tool, while it asks) is kept
// and the run fails before anything is changed.
TEST_F(SidtrekRewrite, OutputFilesArePrivateAndTheDumpNeverReplacesAFile) {
    const vob v = make_vob("files", owners_plan());
    const std::string prof = path("prof.csv"), dump = path("dump.csv"), log = path("log.csv");
    umask(022);
    ASSERT_EQ(sidtrek({"-p", prof, v.tag, dump}).status, 0);
    ASSERT_EQ(sidtrek({"-l", log, v.tag, path("dump.csv")}).status, 0);
    for (const std::string &f : {prof, dump, log}) EXPECT_EQ(stat_of(f).mode, 0600u) << f;
    // A prompting tool that makes the dump's name, then answers yes.
    vob_plan s = owners_plan();
    s.preserving_replica = true;
    const vob r = make_vob("race", s);
    const std::string taken = path("dump.csv"), tool = root() + "/home/bin/korvask", saved = path("korvask");
    ASSERT_EQ(rename(tool.c_str(), saved.c_str()), 0);
    std::ofstream(tool) << "#!/bin/sh\necho mine > \"$SIDTREK_TEST_DUMP\"\nexit 0\n";
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    const std::string map = path("map.csv");
    std::ofstream(map) << "HOST\\bob,USER," << unix_user(kBob) << ",HOST\\bob,USER," << kBob << "\n";
    const std::string before = canon(r);
    const auto run = sidtrek({"-m", map, "-e", r.tag, taken}, {"ORVO_FORCE_GUI=1", "SIDTREK_TEST_DUMP=" + taken});
    ASSERT_EQ(rename(saved.c_str(), tool.c_str()), 0);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("Dumpfile \"" + taken + "\" already exists!"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(taken), "mine\n");
    EXPECT_EQ(canon(r), before);
    // No temporary dump is left beside it.
    for (const auto &e : std::filesystem::directory_iterator(root()))
        EXPECT_EQ(e.path().filename().string().rfind(".sidtrek_dump_", 0), std::string::npos) << e.path();
}

}  // namespace
