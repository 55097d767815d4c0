// A VOB that evtprune has pruned as far as its rules may still dumps
// whole: derived objects in a pool, in a view and without a container,
// derived-object versions made by mkdo (their creation events are what
// the mkdo rule deletes) with a label, a lock, a checkout, a hyperlink
// and a branch; every event a rule may delete gone under -debug -nkview.
// dbspill, dbfill into schema 80 and dbspill again: every object of
// every kind is there, the records load, and the canonical dumps differ
// from the one before the pruning only by the deleted events.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "etc/evtprune/evtp_params.h"
#include "host/vobprune/vob_opnames.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/core/db__kind.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/vob/api/vob_ob.h"
#include "tests/common/run_cmd.h"
#include "tests/common/temp_dir.h"
#include "tests/evtprune/support/evtp_env.h"

namespace {

using namespace evtp_test;

// A rule for every operation a parameters file may name, none keeping
// anything: under -debug each event they cover goes.
std::string every_rule() {
    std::string text;
    for (vob_op_t op = 0; op < EVTP_OP_COUNT; ++op)
        if (evtprune_op_allowed(op)) text += std::string("event ") + vob_utl_op_to_str(op) + " -keep_all 0\n";
    return text;
}

// Objects by mtype in the database directory (opened read-only apart).
std::map<vob_mtype_t, int> objects_in(const std::string &db_dir) {
    std::map<vob_mtype_t, int> n;
    db_handle_t *h = nullptr;
    EXPECT_EQ(db_open_db_skip_host_check("evtprune_dump_test", db_dir.c_str(), 1, 9, &h), 0) << db_dir;
    if (!h) return n;
    for (vob_mtype_t m = 1; m <= DB_MTYPE_MAX; ++m) {
        if (!db__kind_lookup(80, m)) continue;
        int32_t it = 0;
        do {
            tbs_dbid_t dbids[64];
            int32_t got = 0;
            EXPECT_EQ(db_next_objs(h, m, &it, 64, dbids, &got), 0) << m;
            for (int32_t i = 0; i < got; ++i) {
                vob_mtype_t own = 0;
                if (dbids[i] && db_obj_get_mtype(h, dbids[i], &own) == 0 && own == m) ++n[m];
            }
        } while (it != 0);
    }
    if (h->trans_kind) db_end_trans(h);
    EXPECT_EQ(db_close_db(h), 0);
    return n;
}

struct spilled {
    orvo_test::program_result run;
    std::string canon;
};

// dbspill of db_dir into dump_dir, and the dump's canonical text.
spilled spill(const std::string &db_dir, const std::string &dump_dir) {
    vob_ob_close_all();
    spilled s;
    s.run = orvo_test::run_program(DBSPILL, "dbspill", {db_dir}, dump_dir);
    const orvo_test::program_result d = orvo_test::run_program(DUMPDIS, "dumpdis", {"--canon", dump_dir}, dump_dir);
    EXPECT_EQ(d.status, 0) << d.err;
    s.canon = d.out;
    return s;
}

TEST(EvtpruneDump, APrunedVobDumpsWholeAndLoads) {
    ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot);
    vob v = make_vob("pruned", 10,
                     {"-do", "d/ddft/a.o:100:1000:2", "-do", "view:1", "-do", "none:0", "-do", "version:1",
                      "-do", "version:0", "-do", "version:2"});
    ASSERT_NE(v.h, nullptr);
    const std::string before = canon_dump(v);
    const std::set<uint32_t> had = event_ids(v);
    write_params(v, every_rule());
    const result r = run_process({"-nlog", "-debug", "-nkview", v.dir});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::set<uint32_t> left = event_ids(v);
    const size_t deleted = had.size() - left.size();
    // mkdo of three derived objects and three versions, the label, lock,
    // hyperlink events and more.
    EXPECT_GE(deleted, 10u) << r.out;
    // The derived-object versions have lost their creation events; the
    // checkout of the first stays (checkouts are kept).
    size_t version_events = 0;
    for (const event_row &e : events(v)) {
        if (e.mtype != 6) continue;
        EXPECT_NE(e.kind, 1) << e.id;
        ++version_events;
    }
    EXPECT_EQ(version_events, 1u);
    const std::map<vob_mtype_t, int> objects = objects_in(v.dir + "/db");
    EXPECT_EQ(objects.at(6), 3);
    EXPECT_EQ(objects.at(9), 3);

    orvo_test::temp_dir work("evtp_dumps_");
    const std::string d1 = work.path() + "/d1", d2 = work.path() + "/d2", db = work.path() + "/db";
    for (const std::string &d : {d1, d2, db}) orvo_test::run_cmd("mkdir -p " + d);
    const spilled first = spill(v.dir + "/db", d1);
    EXPECT_EQ(first.run.status, 0) << first.run.out << first.run.err;
    EXPECT_EQ((first.run.out + first.run.err).find("left out"), std::string::npos) << first.run.err;
    const orvo_test::program_result fill = orvo_test::run_program(DBFILL, "dbfill", {"-schema", "80", db}, d1);
    ASSERT_EQ(fill.status, 0) << fill.out << fill.err;
    const spilled second = spill(db, d2);
    EXPECT_EQ(second.run.status, 0) << second.run.out << second.run.err;

    // Every object of every kind, in the loaded database as in the pruned.
    EXPECT_EQ(objects_in(db), objects);
    // The loaded database dumps as the pruned one did.
    EXPECT_EQ(second.canon, first.canon);
    // Against the dump before the pruning: only the deleted events' records
    // are gone, nothing came.
    const std::vector<std::string> gone = lines_missing(before, second.canon);
    EXPECT_TRUE(lines_missing(second.canon, before).empty());
    EXPECT_EQ(gone.size(), deleted);
    for (const std::string &l : gone) EXPECT_EQ(l.rfind("[ 50 ", 0), 0u) << l;
}

// The object records of a dump's pass 1 by mtype: every object the dump
// holds.
std::map<vob_mtype_t, int> objects_dumped(const std::string &dump_dir) {
    std::map<vob_mtype_t, int> n;
    std::ifstream in(dump_dir + "/pass1_dump_file");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string open, kind, dbid, oid, mtype;
        if (fields >> open >> kind >> dbid >> oid >> mtype && kind == "4") ++n[vob_mtype_t(std::stoul(mtype, nullptr, 16))];
    }
    return n;
}

struct reloaded {
    std::string db, dump;
    spilled spill;
};

// dbfill of dump_dir into a new schema-80 database work/NAME_db, then its
// dbspill into work/NAME_dump.
reloaded reload(const std::string &dump_dir, const std::string &work, const std::string &name) {
    reloaded r{work + "/" + name + "_db", work + "/" + name + "_dump", {}};
    orvo_test::run_cmd("mkdir -p " + r.db + " " + r.dump);
    const orvo_test::program_result fill = orvo_test::run_program(DBFILL, "dbfill", {"-schema", "80", r.db}, dump_dir);
    EXPECT_EQ(fill.status, 0) << fill.out << fill.err;
    EXPECT_NE(fill.out.find("Loader done."), std::string::npos) << fill.out;
    r.spill = spill(r.db, r.dump);
    EXPECT_EQ(r.spill.run.status, 0) << r.spill.run.out << r.spill.run.err;
    return r;
}

// The database in db_dir dumps, loads and dumps again alike, with every
// object of every kind; the first dump's canonical text.
std::string expect_round_trip(const std::string &db_dir, const std::string &work, const std::string &name) {
    const std::string dump = work + "/" + name + "_first";
    orvo_test::run_cmd("mkdir -p " + dump);
    const spilled first = spill(db_dir, dump);
    EXPECT_EQ(first.run.status, 0) << first.run.out << first.run.err;
    const reloaded again = reload(dump, work, name);
    EXPECT_EQ(again.spill.canon, first.canon);
    EXPECT_EQ(objects_in(again.db), objects_in(db_dir));
    EXPECT_EQ(objects_dumped(dump), objects_in(db_dir));
    return first.canon;
}

// A dump that dbspill wrote of a VOB whose derived-object versions have no
// names, storage or configuration record (made by a dump that had no
// derived-object records for them) and no creation events (evtprune
// deleted their mkdo events): it loads, dumps as it was and loads again,
// every object of every kind there.
TEST(EvtpruneDump, APrunedDumpOfBareDerivedObjectVersionsRoundTrips) {
    setup();
    orvo_test::temp_dir work("evtp_fixture_");
    const std::string fixture = work.path() + "/fixture";
    orvo_test::run_cmd("cp -r " + std::string(EVTP_FIXTURE_DIR) + "/pruned-do " + fixture + " && chmod -R u+w " +
                       fixture);
    const std::map<vob_mtype_t, int> dumped = objects_dumped(fixture);
    EXPECT_EQ(dumped.at(6), 20);
    const orvo_test::program_result canon =
        orvo_test::run_program(DUMPDIS, "dumpdis", {"--canon", fixture}, fixture);
    ASSERT_EQ(canon.status, 0) << canon.err;
    const reloaded first = reload(fixture, work.path(), "first");
    EXPECT_EQ(objects_in(first.db), dumped);
    EXPECT_EQ(first.spill.canon, canon.out);
    const reloaded second = reload(first.dump, work.path(), "second");
    EXPECT_EQ(objects_in(second.db), dumped);
    EXPECT_EQ(second.spill.canon, first.spill.canon);
}

// vobgen's bare derived-object versions (mtype 6 and nothing more, made by
// mkdo) beside one with its records: the VOB dumps, loads and dumps again
// alike before evtprune and after its mkdo rule took their creation events.
TEST(EvtpruneDump, BareDerivedObjectVersionsRoundTripBeforeAndAfterThePruning) {
    ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot);
    vob v = make_vob("bare", 10, {"-do", "bare:1", "-do", "version:1", "-do", "bare:0", "-do", "bare:2"});
    ASSERT_NE(v.h, nullptr);
    orvo_test::temp_dir work("evtp_bare_");
    const std::map<vob_mtype_t, int> objects = objects_in(v.dir + "/db");
    EXPECT_EQ(objects.at(6), 4);
    const std::string before = expect_round_trip(v.dir + "/db", work.path(), "before");
    write_params(v, every_rule());
    const result r = run_process({"-nlog", "-debug", "-nkview", v.dir});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const event_row &e : events(v))
        if (e.mtype == 6) EXPECT_NE(e.kind, 1) << e.id;
    EXPECT_EQ(objects_in(v.dir + "/db"), objects);
    const std::string after = expect_round_trip(v.dir + "/db", work.path(), "after");
    // Only events went.
    EXPECT_TRUE(lines_missing(after, before).empty());
    for (const std::string &l : lines_missing(before, after)) EXPECT_EQ(l.rfind("[ 50 ", 0), 0u) << l;
}

}  // namespace
