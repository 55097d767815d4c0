// The dump writer over both schemas, driven as the dump program drives
// it: the first call's records and texts, the steps' texts and the
// next-area flag, the format by schema and feature level, the records of
// elements, branches, versions, labels, events, types, hyperlinks, derived
// objects, configuration records, link counts, the operation log and
// locks, replica mode, and the failures (a time the format cannot carry,
// an unwritable directory, a symbolic link in place of a pass file, a
// failed step and the close after it).  Every complete dump of the tests
// keeps the order rules (dump_problems).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_event.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db2_ver.h"
#include "lib/db/api/db3_label.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db3_cr.h"
#include "lib/db/api/db3_do.h"
#include "lib/db/api/db3_slink.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db4_dl.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/db/api/db5_replica.h"
#include "lib/db/api/db5_activity.h"
#include "lib/db/api/db5_info.h"
#include "lib/db/api/db5_proc.h"
#include "lib/db/api/db5_user.h"
#include "lib/db/api/db6.h"
#include "lib/db/api/db6_cm_activity.h"
#include "lib/db/api/db6_folder.h"
#include "lib/db/api/db6_perm.h"
#include "lib/db/api/db6_stream.h"
#include "lib/db/api/db6_task.h"
#include "lib/db/api/db6_timeline.h"
#include "lib/db/tests/support/db_sec_support.h"
#include "lib/db/dump/db__dump.h"
#include "lib/db/dump/db__load.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/imsg.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/dump_driver.h"
#include "lib/db/tests/support/seeded_vob.h"
#include "lib/db/tests/support/vob_builder.h"
#include "lib/db/tests/support/vob_compare.h"
#include "lib/db/api/db2_ns.h"
#if __has_include("tests/tools/dump_notation.h")
#include "tests/tools/dump_notation.h"
#endif

namespace {

namespace fs = std::filesystem;
using db_test::dump_dir;
using db_test::dump_record;
using db_test::dump_run;
using db_test::kNullOid;

constexpr vob_mtype_t kVob = 1, kDo = 9, kHlink = 10, kAttrType = 15, kHlinkType = 16, kTrtype = 17,
                      kReplica = 24;

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

std::string oid_text(const tbs_oid_t &o) {
    const auto *b = reinterpret_cast<const unsigned char *>(&o) + 8;
    char t[48];
    std::snprintf(t, sizeof t, "%x.%x.%x.%02x%02x%02x%02x%02x%02x%02x%02x", o.time_low, o.time_mid,
                  o.time_hi_and_version, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    return t;
}

class Dump : public DbApiFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        open_api(GetParam());
        h()->client_fl = 9;
        b = std::make_unique<db_test::vob_builder>(h());
        replica = b->object(kReplica, "rep1");
        set_wk(21, replica);
        ev(replica);
        vob = b->object(kVob, "vob");
        set_wk(1, vob);
        ev(vob);
    }
    void TearDown() override {
        b.reset();
        DbApiFixture::TearDown();
    }
    void set_wk(int32_t slot, tbs_dbid_t d) {
        EXPECT_EQ(update([&] { return db_set_wk_obj(h(), slot, d); }), 0);
    }
    // A creation event of the object at the next second.
    tbs_dbid_t ev(tbs_dbid_t obj, tbs_dbid_t elem = 0) { return b->event(obj, elem, ++when); }
    // An object and its creation event.
    tbs_dbid_t made(vob_mtype_t mtype, const char *name = nullptr, tbs_dbid_t type = 0) {
        const tbs_dbid_t d = b->object(mtype, name, type);
        ev(d);
        return d;
    }
    tbs_oid_t oid_of(tbs_dbid_t d) {
        tbs_oid_t o{};
        EXPECT_EQ(db_obj_get_oid(h(), d, &o), 0);
        if (h()->trans_kind) db_end_trans(h());
        return o;
    }
    std::string text_of(tbs_dbid_t d) { return oid_text(oid_of(d)); }
    // A string value: a new bytes holder of the text and its NUL.
    db_attr_value_t value_of(const char *text) {
        db_attr_value_t v{};
        db_attr_bytes_h_t hb = 0;
        EXPECT_EQ(db_attr_create_value(h(), text, int32_t(std::strlen(text) + 1), &hb), 0);
        v.holder = int32_t(hb);
        return v;
    }
    // The VOB's feature level, as its attribute.
    void level(int32_t n) {
        if (!fl_type) {
            fl_type = made(kAttrType, "FeatureLevel");
            EXPECT_EQ(update([&] { return db_attr_type_set_info(h(), fl_type, 1, 0); }), 0);
        }
        const tbs_dbid_t at = fl_type;
        db_attr_value_t v{};
        v.integer = n;
        EXPECT_EQ(update([&] { return db_obj_set_attr(h(), vob, at, &v); }), 0);
    }
    std::string next_dir() {
        return fs::path(dir_).parent_path().string() + "/dump_" + std::to_string(GetParam()) + "_" +
               std::to_string(serial++);
    }
    // A complete dump read back; its order rules must hold.
    dump_dir dump_ok(int replica_mode = 0, dump_run *out = nullptr) {
        const std::string d = next_dir();
        dump_run r = db_test::run_dump(h(), d, replica_mode);
        EXPECT_EQ(r.open, 0) << r.err;
        EXPECT_EQ(r.done, 1) << r.err;
        EXPECT_EQ(r.close, 0);
        dump_dir dd = db_test::read_dump(d);
        for (const std::string &p : db_test::dump_problems(dd)) ADD_FAILURE() << p;
        if (out) *out = r;
        return dd;
    }
    std::unique_ptr<db_test::vob_builder> b;
    tbs_dbid_t replica = 0, vob = 0, fl_type = 0;
    int32_t when = 5000;
    static inline int serial = 0;
};
INSTANTIATE_TEST_SUITE_P(Schemas, Dump, ::testing::Values(80, 54));

TEST_P(Dump, FirstCallAndTextsOfAnEmptyVob) {
    const std::string d = next_dir();
    fs::create_directories(d);
    ASSERT_EQ(db_start_trans(h(), 1, 1), 0);
    int32_t id = 0;
    ASSERT_EQ(db_dump_open(h(), d.c_str(), 0, &id), 0);
    char text[1024];
    int32_t next = 0, done = 0;
    ASSERT_EQ(db_dump_more(h(), id, sizeof text, text, &next, &done), 0);
    EXPECT_STREQ(text, "0 hyperlinks dumped.");
    EXPECT_EQ(next, 0);
    EXPECT_EQ(done, 0);
    ASSERT_EQ(fflush(nullptr), 0);
    // Header, sequence state, this replica's group, its well-known record.
    dump_dir dd = db_test::read_dump(d);
    ASSERT_GE(dd.pass[0].size(), 4u);
    EXPECT_EQ(dd.pass[0][0].line, "[ 1 23 " + hex(uint32_t(GetParam())) + " ]");
    EXPECT_EQ(dd.pass[0][1].kind, 0xf);
    EXPECT_EQ(dd.pass[0][2].line, "[ 4 " + hex(replica) + " " + text_of(replica) + " 18 " +
                                      dd.pass[0][2].fields[3] + " 0 ]");
    EXPECT_EQ(dd.str(dd.pass[0][2].fields[3]), "rep1");
    EXPECT_EQ(dd.pass[0][3].line, "[ e 15 " + text_of(replica) + " ]");
    ASSERT_EQ(dd.pass[1].size(), 1u);
    EXPECT_EQ(dd.pass[1][0].line, "[ 32 " + text_of(replica) + " " + kNullOid + " ]");
    EXPECT_FALSE(dd.has[2]);
    EXPECT_EQ(db_dump_close(h(), &id), 0);
    db_end_trans(h());

    // The whole dump: one text per step that has one, the flag once.
    dump_run r;
    dump_ok(0, &r);
    EXPECT_EQ(r.output,
              "0 hyperlinks dumped.\n0 derived objects dumped.\n2 events dumped.\n");
    EXPECT_EQ(std::count(r.next_area.begin(), r.next_area.end(), 1), 1);
}

TEST_P(Dump, NextAreaFlagAndWhichArea) {
    const std::string d = next_dir();
    fs::create_directories(d);
    ASSERT_EQ(db_start_trans(h(), 1, 1), 0);
    db__dump_t *s = nullptr;
    ASSERT_EQ(db_test::call([&] { s = db__dump_open(h(), h()->directory, 0, d.c_str()); }), 0);
    std::vector<int> areas, flags;
    int32_t done = 0;
    char text[8];
    for (int i = 0; i < 20 && !done; ++i) {
        areas.push_back(db__dump_which_area(h(), s));
        int32_t next = 0;
        ASSERT_EQ(db_test::call([&] { db__dump_more(h(), s, sizeof text, text, &next, &done); }), 0);
        flags.push_back(next);
        if (next) {
            db_end_trans(h());
            ASSERT_EQ(db_start_trans(h(), 1, 2), 0);
        }
    }
    ASSERT_EQ(done, 1);
    const size_t at = size_t(std::find(flags.begin(), flags.end(), 1) - flags.begin());
    ASSERT_LT(at, flags.size());
    EXPECT_EQ(std::count(flags.begin(), flags.end(), 1), 1);
    for (size_t i = 0; i < areas.size(); ++i) EXPECT_EQ(areas[i], i <= at ? 1 : 2) << i;
    EXPECT_EQ(db__dump_which_area(h(), s), 2);
    // After the end: nothing more, done again; a text of length 0 is left
    // alone, one of length 1 gets the NUL only.
    char none[1] = {'z'};
    int32_t next = 0;
    EXPECT_EQ(db_test::call([&] { EXPECT_EQ(db__dump_more(h(), s, 0, none, &next, &done), 1); }), 0);
    EXPECT_EQ(none[0], 'z');
    EXPECT_EQ(db_test::call([&] { db__dump_more(h(), s, 1, none, &next, &done); }), 0);
    EXPECT_EQ(none[0], 0);
    db__dump_close(h(), &s);
    EXPECT_EQ(s, nullptr);
    db_end_trans(h());
}

TEST_P(Dump, HyperlinksArrowsAndTheirTexts) {
    const tbs_dbid_t type = made(kHlinkType, "refers");
    EXPECT_EQ(update([&] { return db_hlink_type_set_info(h(), type, 0, "from", 1, "to", 2); }), 0);
    const tbs_dbid_t hl = b->object(kHlink, nullptr, type);
    ev(hl);
    const tbs_dbid_t x = made(kAttrType, "x"), y = made(kAttrType, "y");
    const tbs_oid_t vo = oid_of(vob), ho = oid_of(hl), xo = oid_of(x), yo = oid_of(y);
    tbs_dbid_t arrow = 0;
    EXPECT_EQ(update([&] { return db_arrow_create(h(), type, &vo, &ho, &vo, &xo, &vo, &yo, &arrow); }), 0);
    dump_run r;
    dump_dir dd = dump_ok(0, &r);
    EXPECT_EQ(r.texts.at(0), "1 hyperlinks dumped.");
    EXPECT_NE(r.output.find("1 hyperlink arrows dumped.\n"), std::string::npos);
    // The hyperlink comes before the events; its arrow stores the one VOB
    // oid once and names it three times.
    const auto objs = dd.of(0, 4);
    ASSERT_GE(objs.size(), 2u);
    EXPECT_EQ(objs[1].fields[1], oid_text(ho));
    const auto arrows = dd.of(1, 0x24);
    ASSERT_EQ(arrows.size(), 1u);
    const auto &f = arrows[0].fields;
    EXPECT_EQ(f[0], text_of(type));  // the hyperlink type, as the arrow's create takes it
    EXPECT_EQ(f[1], f[2]);
    EXPECT_EQ(f[2], f[3]);
    EXPECT_EQ(dd.str(f[1]), oid_text(vo));
    EXPECT_EQ((std::vector<std::string>{f[4], f[5], f[6]}),
              (std::vector<std::string>{oid_text(ho), oid_text(xo), oid_text(yo)}));
    const std::string vtext = oid_text(vo);
    size_t copies = 0;
    for (size_t at = dd.strings.find(vtext); at != std::string::npos; at = dd.strings.find(vtext, at + 1)) ++copies;
    EXPECT_EQ(copies, 1u);
}

TEST_P(Dump, ElementsBranchesVersionsAndLabels) {
    db_test::vob_builder::element_t e = b->element(3);
    ev(e.element);
    ev(e.main, e.element);
    for (tbs_dbid_t v : e.versions) ev(v, e.element);
    const tbs_dbid_t bt = made(14, "dev");
    const tbs_dbid_t br = b->sprout(e.versions[1], bt);
    ev(br, e.element);
    ev(b->append(br), e.element);
    const tbs_dbid_t la = made(20, "A"), lb = made(20, "B"), lc = made(20, "C");
    b->label(la, {e.versions[2]});
    b->label(lb, {e.versions[2]});
    b->label(lc, {e.versions[2]});
    const tbs_dbid_t co = b->checkout(e.main);
    ev(co, e.element);
    dump_dir dd = dump_ok();
    // The main branch sprouts from its element, the other from version 1.
    for (const dump_record &r : dd.of(0, 6)) {
        if (r.fields[0] == text_of(e.main))
            EXPECT_EQ((std::vector<std::string>{r.fields[1], r.fields[2]}),
                      (std::vector<std::string>{"1", text_of(e.element)}));
        else
            EXPECT_EQ((std::vector<std::string>{r.fields[1], r.fields[2]}),
                      (std::vector<std::string>{"0", text_of(e.versions[1])}));
    }
    EXPECT_EQ(dd.of(1, 0x2e).size(), 2u);
    // Labels of one version: last to first of the iterator's order.
    std::vector<std::string> labels, given;
    for (const dump_record &r : dd.of(1, 0x11))
        if (r.fields[1] == text_of(e.versions[2])) labels.push_back(r.fields[0]);
    int32_t it = 0, n = 0;
    tbs_dbid_t got[8];
    ASSERT_EQ(db_ver_next_labels(h(), e.versions[2], &it, 8, got, &n), 0);
    db_end_trans(h());
    ASSERT_EQ(n, 3);
    for (int32_t i = n - 1; i >= 0; --i) given.push_back(text_of(got[i]));
    EXPECT_EQ(labels, given);
    EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()),
              (std::set<std::string>{text_of(la), text_of(lb), text_of(lc)}));
    // The checked-out version: time 0 0, its checkout record right after.
    const auto &p1 = dd.pass[0];
    for (size_t i = 0; i < p1.size(); ++i) {
        if (p1[i].kind != 7 || p1[i].fields[0] != text_of(co)) continue;
        EXPECT_EQ(p1[i].fields[4], "1");
        EXPECT_EQ(p1[i].fields[5] + " " + p1[i].fields[6], "0 0");
        ASSERT_LT(i + 1, p1.size());
        EXPECT_EQ(p1[i + 1].kind, 8);
        EXPECT_EQ(p1[i + 1].fields[1], text_of(co));
        EXPECT_EQ(p1[i + 1].fields[2], text_of(e.main));
    }
    for (const dump_record &r : dd.of(0, 7))
        if (r.fields[0] == text_of(e.versions[0])) {
            EXPECT_EQ(r.fields[4], "0");
        }
    // The element's references: the crde alone.
    ASSERT_EQ(dd.of(1, 0x26).size(), 1u);
    EXPECT_EQ(dd.of(1, 0x26)[0].fields[1], "1");
}

TEST_P(Dump, EventsNamedByTheOplogAndDeletedOperationObjects) {
    const tbs_dbid_t x = made(kAttrType, "x");
    const tbs_dbid_t gone = made(kAttrType, "gone");
    const tbs_dbid_t e2 = ev(x);  // a second event of x
    EXPECT_EQ(update([&] { return db_event_set_info(h(), e2, gone, 7); }), 0);
    EXPECT_EQ(update([&] { return db_obj_delete(h(), gone); }), 0);
    int32_t ints[1] = {int32_t(e2)};
    char data[] = "\x01\xff\xfe";
    db_oplog_entry_t entry{replica, 0, 0, 0, 1, ints, 3, data, 0, 0};
    vob_oplog_order_t order = 0;
    EXPECT_EQ(update([&] { return db_oplog_append_entry(h(), &entry, &order); }), 0);
    EXPECT_EQ(update([&] { return db_oplog_append_entry(h(), &entry, &order); }), 0);
    dump_run r;
    dump_dir dd = dump_ok(0, &r);
    EXPECT_NE(r.output.find("2 oplog entries dumped.\n"), std::string::npos);
    const int ev_kind = GetParam() == 54 ? 3 : 3;  // level 1: format 35
    const auto events = dd.of(0, ev_kind);
    ASSERT_FALSE(events.empty());
    int named = 0;
    for (const dump_record &e : events) {
        if (e.fields[0] != "0") {
            ++named;
            EXPECT_EQ(e.fields[0], hex(e2));
            EXPECT_EQ(e.fields[10], kNullOid);  // its operation object is gone
            EXPECT_EQ(e.fields[11], "7");
        }
    }
    EXPECT_EQ(named, 1);
    const auto logs = dd.of(1, 0x31);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].fields[0], text_of(replica));
    EXPECT_EQ(logs[0].fields[4], "3");
    EXPECT_EQ(dd.str(logs[0].fields[5]), "\xfe\x01\x02\x01\x01");
    EXPECT_EQ(logs[0].fields[6], kNullOid);
    EXPECT_EQ(logs[0].fields[7] + " " + logs[0].fields[8], "1 " + hex(e2));
}

TEST_P(Dump, MasterNamingNothingIsThisReplica) {
    const tbs_dbid_t other = made(kReplica, "gone");
    const tbs_dbid_t x = made(kAttrType, "x");
    EXPECT_EQ(update([&] { return db_obj_set_master(h(), x, other); }), 0);
    const std::string xo = text_of(x);
    EXPECT_EQ(update([&] { return db_obj_delete(h(), other); }), 0);
    dump_dir dd = dump_ok();
    int seen = 0;
    for (const dump_record &r : dd.of(1, 0x32))
        if (r.fields[0] == xo) {
            EXPECT_EQ(r.fields[1], text_of(replica));
            ++seen;
        }
    EXPECT_EQ(seen, 1);
}

TEST_P(Dump, RunningTextOfTheEventsStep) {
    const tbs_dbid_t x = made(kAttrType, "x");
    ASSERT_EQ(db_start_trans(h(), 2, 1), 0);
    char u[] = "u", g[] = "g", f[] = "f", hn[] = "h", c[] = "c";
    for (int i = 0; i < 1000; ++i) {
        vob_event_info_t info{nullptr, 2, {++when, 0}, u, g, f, hn, c, 0, 0};
        tbs_dbid_t e = 0;
        ASSERT_EQ(db_event_create(h(), x, 0, &info, &e), 0);
    }
    ASSERT_EQ(db_end_trans(h()), 0);
    dump_run r;
    dump_ok(0, &r);
    // Slices of 50 events; the twentieth says how far the step has come.
    std::vector<std::string> running;
    for (const std::string &t : r.texts)
        if (t.find("events dumped (thru ") != std::string::npos) running.push_back(t);
    ASSERT_EQ(running.size(), 1u) << r.output;
    EXPECT_EQ(running[0].rfind("1000 events dumped (thru ", 0), 0u) << running[0];
    EXPECT_EQ(running[0].substr(running[0].size() - 3), "...");
    EXPECT_NE(r.output.find("\n1003 events dumped.\n"), std::string::npos) << r.output;

    // Traced at level 2, the line gets the statistics text.
    const int was = imsg_set_trace_verbosity(2);
    imsg_set_trace_subsys("libdb");
    dump_ok(0, &r);
    imsg_set_trace_verbosity(was);
    imsg_set_trace_subsys("");
    running.clear();
    for (const std::string &t : r.texts)
        if (t.find("events dumped (thru ") != std::string::npos) running.push_back(t);
    ASSERT_EQ(running.size(), 1u) << r.output;
    EXPECT_NE(running[0].find("...\n\tstring cache size, nents, max, avg: 0x"), std::string::npos) << running[0];
    EXPECT_NE(running[0].find("\n\tstring cache probes, hits, hit rate: "), std::string::npos) << running[0];
    EXPECT_EQ(running[0].substr(running[0].size() - 11), "\n\tsbrk == 0");
}

// The texts of the run that contain what.
std::vector<std::string> texts_with(const dump_run &r, const std::string &what) {
    std::vector<std::string> out;
    for (const std::string &t : r.texts)
        if (t.find(what) != std::string::npos) out.push_back(t);
    return out;
}

// Slices of 50 hyperlinks, arrows and oplog entries: past 2000 each step
// says once how far it has come (the oplog with the last entry's date),
// then closes with its count.
TEST_P(Dump, RunningTextsOfTheHyperlinkArrowAndOplogSteps) {
    constexpr int kN = 2050;
    const tbs_dbid_t type = made(kHlinkType, "refers");
    EXPECT_EQ(update([&] { return db_hlink_type_set_info(h(), type, 0, "from", 1, "to", 2); }), 0);
    const tbs_dbid_t x = made(kAttrType, "x"), y = made(kAttrType, "y");
    const tbs_oid_t vo = oid_of(vob), xo = oid_of(x), yo = oid_of(y);
    std::vector<tbs_dbid_t> links;
    for (int i = 0; i < kN; ++i) links.push_back(b->object(kHlink, nullptr, type));
    std::vector<tbs_oid_t> link_oids;
    for (tbs_dbid_t l : links) link_oids.push_back(oid_of(l));
    ASSERT_EQ(update([&] {
                  char u[] = "u", g[] = "g", f[] = "f", hn[] = "h", c[] = "c";
                  for (int i = 0; i < kN; ++i) {
                      vob_event_info_t info{nullptr, 2, {++when, 0}, u, g, f, hn, c, 0, 0};
                      tbs_dbid_t e = 0, arrow = 0;
                      if (db_status_t r = db_event_create(h(), links[size_t(i)], 0, &info, &e)) return r;
                      if (db_status_t r = db_arrow_create(h(), type, &vo, &link_oids[size_t(i)], &vo, &xo, &vo,
                                                          &yo, &arrow))
                          return r;
                  }
                  char data[] = "op";
                  for (int i = 0; i < kN; ++i) {
                      db_oplog_entry_t entry{replica, 0, 0, 0, 0, nullptr, 2, data, 0, 0};
                      vob_oplog_order_t order = 0;
                      if (db_status_t r = db_oplog_append_entry(h(), &entry, &order)) return r;
                  }
                  return db_status_t(0);
              }),
              0);
    dump_run r;
    dump_ok(0, &r);
    const struct {
        const char *running, *closing;
    } steps[] = {
        {"2000 hyperlinks dumped...", "\n2050 hyperlinks dumped.\n"},
        {"2000 hyperlink arrows dumped...", "\n2050 hyperlink arrows dumped.\n"},
        {"2000 oplog entries dumped (thru ", "\n2050 oplog entries dumped.\n"},
    };
    for (const auto &st : steps) {
        const std::vector<std::string> running = texts_with(r, st.running);
        ASSERT_EQ(running.size(), 1u) << st.running << "\n" << r.output;
        EXPECT_EQ(running[0].rfind(st.running, 0), 0u) << running[0];
        EXPECT_NE(r.output.find(st.closing), std::string::npos) << st.closing << r.output;
    }
    // Only the multiples of 2000 speak: no other running text of these steps.
    EXPECT_EQ(texts_with(r, "hyperlinks dumped...").size(), 1u);
    EXPECT_EQ(texts_with(r, "arrows dumped...").size(), 1u);
    const std::string oplog = texts_with(r, "oplog entries dumped (thru ")[0];
    EXPECT_EQ(oplog.substr(oplog.size() - 4), ")...") << oplog;
}

// ---- derived objects, configuration records and link counts ----

class DumpDo : public Dump {
protected:
    tbs_oid_t do_oid(uint32_t n) { return db_test::seeded_do_oid(n); }
    tbs_dbid_t dobj(uint32_t n) { return db_test::seeded_do(h(), n); }
    // A record of the derived objects' oids resting on subs.
    tbs_dbid_t cr(std::vector<uint32_t> dos, std::vector<tbs_dbid_t> subs = {}) {
        return db_test::seeded_cr(h(), dos, subs);
    }
    void set_do(tbs_dbid_t d, tbs_dbid_t c) { db_test::seeded_set_do(h(), *b, &dir, &when, d, c); }
    template <class F>
    void area2(F &&f) {
        if (h()->trans_kind) db_end_trans(h());
        ASSERT_EQ(db_start_trans(h(), 2, 2), 0);
        EXPECT_EQ(f(), 0);
        EXPECT_EQ(db_end_trans(h()), 0);
    }
    tbs_dbid_t dir = 0;
};
INSTANTIATE_TEST_SUITE_P(Schemas, DumpDo, ::testing::Values(80, 54));

// Slices of 50 derived objects and of 100 link counts: the running text
// at 2000 objects and at 3000 link counts, once each, then the count.
TEST_P(DumpDo, RunningTextsOfTheDoAndLinkCountSteps) {
    ASSERT_EQ(update([&] {
                  for (uint32_t n = 1; n <= 2050; ++n) {
                      const tbs_oid_t o = do_oid(n);
                      tbs_dbid_t d = 0;
                      if (db_status_t r = db_obj_create(h(), &o, kDo, nullptr, 0, 0, nullptr, &d)) return r;
                  }
                  return db_status_t(0);
              }),
              0);
    area2([&] {
        for (uint32_t n = 1; n <= 3050; ++n) {
            const tbs_oid_t o = do_oid(n);
            if (db_status_t r = db_do_lc_create(h(), &o)) return r;
        }
        return db_status_t(0);
    });
    dump_run r;
    dump_ok(0, &r);
    const std::vector<std::string> dos = texts_with(r, "derived objects dumped...");
    ASSERT_EQ(dos.size(), 1u) << r.output;
    EXPECT_EQ(dos[0].rfind("2000 derived objects dumped...", 0), 0u) << dos[0];
    EXPECT_NE(r.output.find("\n2050 derived objects dumped.\n"), std::string::npos) << r.output;
    const std::vector<std::string> counts = texts_with(r, "DO link counts dumped...");
    ASSERT_EQ(counts.size(), 1u) << r.output;
    EXPECT_EQ(counts[0], "3000 DO link counts dumped...");
    EXPECT_NE(r.output.find("\n3050 DO link counts dumped.\n"), std::string::npos) << r.output;

    // Traced at level 2 the derived objects' line gets the statistics
    // text; the link counts' line never does.
    const int was = imsg_set_trace_verbosity(2);
    imsg_set_trace_subsys("libdb");
    dump_ok(0, &r);
    imsg_set_trace_verbosity(was);
    imsg_set_trace_subsys("");
    const std::vector<std::string> traced = texts_with(r, "derived objects dumped...");
    ASSERT_EQ(traced.size(), 1u) << r.output;
    EXPECT_EQ(traced[0].rfind("2000 derived objects dumped...\n\t", 0), 0u) << traced[0];
    EXPECT_EQ(traced[0].substr(traced[0].size() - 11), "\n\tsbrk == 0");
    EXPECT_EQ(texts_with(r, "DO link counts dumped..."), std::vector<std::string>{"3000 DO link counts dumped..."});
}

TEST_P(DumpDo, ConfigurationRecordsOnceAndInputsFirst) {
    const tbs_dbid_t c1 = cr({1, 2}), c2 = cr({3}), c3 = cr({4}, {c1, c2});
    const tbs_dbid_t d1 = dobj(1), d2 = dobj(2), d3 = dobj(3), d4 = dobj(4);
    set_do(d1, c1);
    set_do(d2, c1);
    set_do(d3, c2);
    set_do(d4, c3);
    // d1's link count is 0, d4's is 2 in one view.
    const tbs_uuid_t view{0x77, 1, 2, 3, 4, {5}};
    area2([&] { return db_do_lc_create(h(), &static_cast<const tbs_oid_t &>(do_oid(1))); });
    const tbs_oid_t o4 = do_oid(4);
    area2([&] { return db_do_lc_create(h(), &o4); });
    area2([&] { return db_do_lc_update(h(), &o4, &view, 1); });
    area2([&] { return db_do_lc_update(h(), &o4, &view, 1); });
    dump_run r;
    dump_dir dd = dump_ok(0, &r);
    EXPECT_NE(r.output.find("4 derived objects dumped.\n"), std::string::npos);
    EXPECT_NE(r.output.find("2 DO link counts dumped.\n"), std::string::npos) << r.output;
    const auto crs = dd.of(0, 0x13);
    ASSERT_EQ(crs.size(), 3u);
    // c1 (two objects) once, c2, then c3 resting on both.
    EXPECT_EQ((std::vector<std::string>{crs[0].fields[0], crs[1].fields[0], crs[2].fields[0]}),
              (std::vector<std::string>{hex(c1), hex(c2), hex(c3)}));
    EXPECT_EQ(crs[0].fields[1], "2");
    EXPECT_EQ(crs[2].fields[2], "2");
    // The data layout: no view, the format, the bytes and their checksum.
    EXPECT_EQ(crs[2].fields[6], "0");
    EXPECT_EQ(crs[2].fields[7], "1");
    EXPECT_EQ(crs[2].fields[8], "3");
    EXPECT_EQ(dd.str(crs[2].fields[9]), "\xff\x01\x02\x9c");
    const size_t n = crs[2].fields.size();
    EXPECT_EQ((std::vector<std::string>{crs[2].fields[n - 3], crs[2].fields[n - 2], crs[2].fields[n - 1]}),
              (std::vector<std::string>{oid_text(do_oid(4)), oid_text(do_oid(1)), oid_text(do_oid(3))}));
    // Each derived object once, its name with "/".
    const auto dos = dd.of(1, 0x12);
    ASSERT_EQ(dos.size(), 4u);
    EXPECT_EQ(dd.str(dos[0].fields.back()), "out/obj.o");
    // Link counts: a zero total gives kind 44 alone; d4 one kind 27.
    EXPECT_EQ(dd.of(1, 0x2c).size(), 1u);
    EXPECT_EQ(dd.of(1, 0x2c).at(0).fields[0], oid_text(do_oid(1)));
    const auto lcs = dd.of(1, 0x1b);
    ASSERT_EQ(lcs.size(), 1u);
    EXPECT_EQ(lcs[0].fields[0], oid_text(o4));
    EXPECT_EQ(lcs[0].fields[2], "2");
}

TEST_P(DumpDo, ReplicaModeLeavesOutTheDerivedObjectAndItsHyperlink) {
    const tbs_dbid_t c = cr({1});
    const tbs_dbid_t d = dobj(1);
    set_do(d, c);
    ev(d);
    ev(d);
    const tbs_oid_t o1 = do_oid(1);
    area2([&] { return db_do_lc_create(h(), &o1); });
    const tbs_dbid_t type = made(kHlinkType, "derived_from");
    const tbs_dbid_t hl = b->object(kHlink, nullptr, type);
    ev(hl);
    const tbs_dbid_t x = made(kAttrType, "x");
    EXPECT_EQ(update([&] { return db_obj_set_info(h(), x, 0x00600001); }), 0);
    const tbs_oid_t vo = oid_of(vob), ho = oid_of(hl), xo = oid_of(x);
    tbs_dbid_t arrow = 0;
    EXPECT_EQ(update([&] { return db_arrow_create(h(), type, &vo, &ho, &vo, &o1, &vo, &xo, &arrow); }), 0);

    dump_dir full = dump_ok(0);
    EXPECT_EQ(full.of(1, 0x24).size(), 1u);
    EXPECT_EQ(full.of(1, 0x2c).size(), 1u);
    dump_run r;
    dump_dir dd = dump_ok(1, &r);
    for (const dump_record &rec : dd.of(0, 4)) {
        EXPECT_NE(rec.fields[1], oid_text(o1));
        EXPECT_NE(rec.fields[1], oid_text(ho));
        if (rec.fields[1] == oid_text(xo)) {
            EXPECT_EQ(rec.fields[4], "1");
        }
    }
    EXPECT_TRUE(dd.of(1, 0x24).empty());
    EXPECT_TRUE(dd.of(1, 0x12).empty());
    EXPECT_TRUE(dd.of(1, 0x2c).empty());
    EXPECT_TRUE(dd.of(1, 0x1b).empty());
    for (const dump_record &e : dd.of(0, 3)) {
        EXPECT_NE(e.fields[1], oid_text(o1));
        EXPECT_NE(e.fields[1], oid_text(ho));
    }
    EXPECT_EQ(r.output.find("derived objects dumped"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("0 hyperlinks dumped.\n"), 0u) << r.output;
}

// ---- formats, types and triggers ----

class DumpLevel : public Dump {
protected:
    // A trigger type naming a component kind (35) and the attribute type x.
    tbs_dbid_t trigger(tbs_dbid_t x, const char *name = "trig") {
        const tbs_dbid_t t = made(kTrtype, name);
        char s1[] = "s1", k[] = "k";
        char *strs[] = {s1};
        vob_kind_str_t ks[] = {{4, k}};
        vob_mtype_dbid_t md[] = {{35, x}};
        vob_trtype_info_t info{1, 0, 2, 3, {{1, 2, 3, 4, 5, 6, 7, 8}}, 1, ks, 1, strs, 1, md};
        EXPECT_EQ(update([&] { return db_trtype_set_info(h(), t, &info); }), 0);
        EXPECT_EQ(update([&] { return db_obj_add_trtype(h(), x, t, 1); }), 0);
        return t;
    }
};
INSTANTIATE_TEST_SUITE_P(Schemas, DumpLevel, ::testing::Values(80, 54));

TEST_P(DumpLevel, FormatThirtyFiveAtLevelSix) {
    level(6);
    const tbs_dbid_t x = made(kAttrType, "x");
    const tbs_dbid_t t = trigger(x);
    dump_dir dd = dump_ok();
    EXPECT_EQ(dd.pass[0][0].line, "[ 1 23 " + hex(uint32_t(GetParam())) + " ]");
    EXPECT_FALSE(dd.has[2]);
    EXPECT_FALSE(dd.of(0, 3).empty());
    EXPECT_TRUE(dd.of(0, 0x50).empty());
    const auto trs = dd.of(1, 0x29);
    ASSERT_EQ(trs.size(), 1u);
    // Trigger type, flag, two enums, 4 vector words, the three counts, the
    // string, the (mtype, object) pair with the old kind, the (word, string)
    // pair.
    const auto &f = trs[0].fields;
    ASSERT_EQ(f.size(), 16u) << trs[0].line;
    EXPECT_EQ((std::vector<std::string>(f.begin() + 1, f.begin() + 11)),
              (std::vector<std::string>{"1", "2", "3", "1", "2", "3", "4", "1", "1", "1"}));
    EXPECT_EQ(dd.str(f[11]), "s1");
    EXPECT_EQ(f[12], "1c");
    EXPECT_EQ(f[13], text_of(x));
    EXPECT_EQ(f[14], "4");
    EXPECT_EQ(dd.str(f[15]), "k");
    const auto att = dd.of(1, 0x2a);
    ASSERT_EQ(att.size(), 1u);
    EXPECT_EQ(att[0].line, "[ 2a " + text_of(x) + " " + text_of(t) + " 1 ]");
}

TEST_P(DumpLevel, NewFormatsEndWithTheVobSecurityRecord) {
    if (GetParam() == 54) {
        // Schema 54 dumps in format 35 at every level.
        level(8);
        EXPECT_EQ(dump_ok().pass[0][0].line, "[ 1 23 36 ]");
        return;
    }
    for (int lv : {7, 8}) {
        SCOPED_TRACE(lv);
        if (lv == 8) level(8);
        else level(7);
        const tbs_dbid_t x = made(kAttrType, lv == 7 ? "x7" : "x8");
        trigger(x, lv == 7 ? "t7" : "t8");
        char task_name[] = "RFE-12";
        vob_task_info_t task{0, 3, task_name};
        EXPECT_EQ(update([&] { return db_obj_tasks_associate(h(), x, 0, 1, &task); }), 0);
        const std::string d = next_dir();
        dump_run r = db_test::run_dump(h(), d);
        ASSERT_EQ(r.open, 0) << r.err;
        ASSERT_FALSE(r.more.empty());
        EXPECT_EQ(r.done, 1) << r.err;
        EXPECT_EQ(r.close, 0);
        dump_dir dd = db_test::read_dump(d);
        EXPECT_TRUE(db_test::dump_problems(dd).empty());
        // The VOB security record closes the events step: format 38
        // carries enforcement 1 whatever is stored.
        const auto sec = dd.of(0, 0x44);
        ASSERT_EQ(sec.size(), 1u);
        if (lv == 7) {
            EXPECT_EQ(sec[0].fields[0], "1");
        }
        EXPECT_EQ(dd.pass[0][0].line, lv == 8 ? "[ 1 27 50 ]" : "[ 1 26 50 ]");
        EXPECT_EQ(dd.has[2], lv == 8);
        EXPECT_TRUE(dd.of(0, 3).empty());
        EXPECT_FALSE(dd.of(0, 0x50).empty());
        EXPECT_EQ(dd.pass[0].back().line, "[ 2 ]");
        const auto trs = dd.of(1, 0x4e);
        ASSERT_FALSE(trs.empty());
        const auto &f = trs.back().fields;
        ASSERT_EQ(f.size(), 20u) << trs.back().line;
        EXPECT_EQ(f[11], "8");
        EXPECT_EQ(f[16], "23");  // kind 35 kept
        // The task of x, in the object's group.
        bool task_seen = false;
        for (const dump_record &t : dd.of(1, 0x4f))
            if (t.fields[0] == text_of(x)) {
                task_seen = true;
                EXPECT_EQ(t.fields[1], "3");
                EXPECT_EQ(dd.str(t.fields[2]), "RFE-12");
            }
        EXPECT_TRUE(task_seen);
    }
}

TEST_P(DumpLevel, AttributeTypesEnumerationsAndValues) {
    const tbs_dbid_t at = made(kAttrType, "colour");
    EXPECT_EQ(update([&] { return db_attr_type_set_info(h(), at, 4, 3); }), 0);
    db_attr_value_t en[2] = {value_of("red"), value_of("blue")};
    EXPECT_EQ(update([&] { return db_attr_type_set_enum(h(), at, en, 2); }), 0);
    const tbs_dbid_t x = made(kAttrType, "x");
    db_attr_value_t blue = value_of("blue");
    EXPECT_EQ(update([&] { return db_obj_set_attr(h(), x, at, &blue); }), 0);
    const tbs_dbid_t real = made(kAttrType, "weight");
    EXPECT_EQ(update([&] { return db_attr_type_set_info(h(), real, 2, 0); }), 0);
    db_attr_value_t lo{}, hi{};
    lo.real = -1e300;
    EXPECT_EQ(update([&] { return db_attr_type_set_bounds(h(), real, 2, &lo, 1, &hi); }), 0);
    dump_dir dd = dump_ok();
    bool seen30 = false;
    for (const dump_record &r : dd.of(0, 0x1e))
        if (r.fields[0] == text_of(at)) {
            seen30 = true;
            EXPECT_EQ((std::vector<std::string>{r.fields[1], r.fields[2], r.fields[3]}),
                      (std::vector<std::string>{"4", "0", "3"}));
        }
    EXPECT_TRUE(seen30);
    const auto enums = dd.of(0, 0x1f);
    ASSERT_EQ(enums.size(), 1u);
    EXPECT_EQ(enums[0].fields[2], "2");
    EXPECT_EQ(dd.str(enums[0].fields[3]), "red");
    EXPECT_EQ(dd.str(enums[0].fields[4]), "blue");
    const auto vals = dd.of(1, 0x21);
    ASSERT_EQ(vals.size(), 1u);
    EXPECT_EQ(vals[0].fields[0], text_of(x));
    EXPECT_EQ(dd.str(vals[0].fields[3]), "blue");
    const auto bounds = dd.of(0, 0x20);
    ASSERT_EQ(bounds.size(), 1u);
    EXPECT_EQ(dd.str(bounds[0].fields[3]).substr(0, 4), "-1.0");
    EXPECT_NE(dd.str(bounds[0].fields[3]).find("e+300"), std::string::npos);
    EXPECT_EQ(bounds[0].fields[4] + " " + bounds[0].fields[5], "1 0");
    // The enumeration's "blue" and the value's share one string.
    EXPECT_EQ(enums[0].fields[4], vals[0].fields[3]);
}

// ---- failures ----

size_t open_fds() {
    size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

TEST_P(Dump, DirectoryThatCannotTakeTheFiles) {
    const std::string d = next_dir() + "/missing";
    const size_t fds = open_fds();
    ASSERT_EQ(db_start_trans(h(), 1, 1), 0);
    int32_t id = 0;
    std::string err;
    EXPECT_EQ(db_test::run_err([&] { return db_dump_open(h(), d.c_str(), 0, &id); }, &err), 1);
    EXPECT_NE(err.find("Unable to open file \"" + d + "/pass1_dump_file\""), std::string::npos) << err;
    db_end_trans(h());
    EXPECT_EQ(open_fds(), fds);
}

TEST_P(Dump, SymbolicLinkInPlaceOfAPassFileIsRefused) {
    const std::string d = next_dir();
    fs::create_directories(d);
    const std::string target = d + "/target";
    { std::ofstream(target) << "keep"; }
    fs::create_symlink(target, d + "/pass1_dump_file");
    ASSERT_EQ(db_start_trans(h(), 1, 1), 0);
    int32_t id = 0;
    std::string err;
    EXPECT_EQ(db_test::run_err([&] { return db_dump_open(h(), d.c_str(), 0, &id); }, &err), 1);
    EXPECT_NE(err.find("pass1_dump_file"), std::string::npos) << err;
    db_end_trans(h());
    std::ifstream in(target);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "keep");
}

TEST_P(Dump, TimeTheFormatCannotCarry) {
    if (GetParam() == 54) GTEST_SKIP() << "schema 54 keeps 32-bit replica times";
    const tbs_dbid_t r2 = b->object(kReplica, "far");
    char name[] = "far";
    vob_replica_info_t info{name, time_t(1) << 33};
    EXPECT_EQ(update([&] { return db_replica_set_info(h(), r2, &info); }), 0);
    ev(r2);
    db_test::run_dump(h(), next_dir());  // the database's files opened once
    const size_t fds = open_fds();
    const std::string d = next_dir();
    dump_run r = db_test::run_dump(h(), d);
    ASSERT_FALSE(r.more.empty());
    EXPECT_EQ(r.more.back(), 1);
    EXPECT_NE(r.err.find("kind 48"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(text_of(r2)), std::string::npos) << r.err;
    EXPECT_EQ(r.close, 0);
    EXPECT_EQ(open_fds(), fds);
    dump_dir dd = db_test::read_dump(d);
    EXPECT_NE(dd.pass[0].back().line, "[ 2 ]");
    EXPECT_NE(dd.pass[1].back().line, "[ 2 ]");
}

TEST_P(Dump, FailureInTheOplogStepThenClose) {
    // An entry whose data the string dump file cannot take: the file size
    // limit lies below it.
    std::string data(1 << 20, 'd');
    db_oplog_entry_t entry{replica, 0, 0, 0, 0, nullptr, uint32_t(data.size()), data.data(), 0, 0};
    vob_oplog_order_t order = 0;
    EXPECT_EQ(update([&] { return db_oplog_append_entry(h(), &entry, &order); }), 0);
    db_test::run_dump(h(), next_dir());  // the database's files opened once
    const size_t fds = open_fds();
    const std::string d = next_dir();
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    auto *const was = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    dump_run r = db_test::run_dump(h(), d);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, was);
    ASSERT_FALSE(r.more.empty());
    EXPECT_EQ(r.more.back(), 1) << r.output;
    EXPECT_NE(r.output.find("0 derived objects dumped."), std::string::npos);
    EXPECT_EQ(r.output.find("oplog"), std::string::npos);
    EXPECT_NE(r.err.find("Unable to write file \"string_dump_file\""), std::string::npos) << r.err;
    EXPECT_EQ(r.close, 0);
    EXPECT_EQ(open_fds(), fds);
    dump_dir dd = db_test::read_dump(d);
    ASSERT_FALSE(dd.pass[0].empty());
    EXPECT_NE(dd.pass[0].back().line, "[ 2 ]");
    EXPECT_NE(dd.pass[1].back().line, "[ 2 ]");
}

// ---- goldens: the canonical text of a dump of a small VOB ----

// Element of 3 versions and a branch, a directory of 2 names, a symbolic
// link, a label, an attribute type with an enumeration and a string
// value, a hyperlink and its arrow, a derived object whose configuration
// record rests on another, 2 oplog entries naming an event, a locked
// object.
class DumpGolden : public DumpDo {
protected:
    void sample() {
        db_test::vob_builder::element_t e = b->element(3);
        tbs_dbid_t main_type = 0;
        EXPECT_EQ(db_obj_get_type(h(), e.main, &main_type), 0);
        db_end_trans(h());
        ev(main_type);
        ev(e.element);
        ev(e.main, e.element);
        for (tbs_dbid_t v : e.versions) ev(v, e.element);
        const tbs_dbid_t bt = made(14, "dev");
        const tbs_dbid_t br = b->sprout(e.versions[1], bt);
        ev(br, e.element);
        ev(b->append(br), e.element);
        db_test::vob_builder::element_t d = b->directory(1);
        ev(d.element);
        ev(d.main, d.element);
        ev(d.versions[0], d.element);
        const tbs_dbid_t sl = b->slink("../target");
        ev(sl);
        EXPECT_EQ(update([&] { return db_nsdir_ver_catalog_obj(h(), d.versions[0], "file.c", e.element); }), 0);
        EXPECT_EQ(update([&] { return db_nsdir_ver_catalog_obj(h(), d.versions[0], "link", sl); }), 0);
        const tbs_dbid_t rel = made(20, "REL1");
        b->label(rel, {e.versions[2]});
        const tbs_dbid_t at = made(kAttrType, "colour");
        EXPECT_EQ(update([&] { return db_attr_type_set_info(h(), at, 4, 0); }), 0);
        db_attr_value_t en[2] = {value_of("red"), value_of("blue")};
        EXPECT_EQ(update([&] { return db_attr_type_set_enum(h(), at, en, 2); }), 0);
        db_attr_value_t blue = value_of("blue");
        EXPECT_EQ(update([&] { return db_obj_set_attr(h(), e.versions[2], at, &blue); }), 0);
        const tbs_dbid_t type = made(kHlinkType, "refers");
        EXPECT_EQ(update([&] { return db_hlink_type_set_info(h(), type, 0, "from", 1, "to", 2); }), 0);
        const tbs_dbid_t hl = b->object(kHlink, nullptr, type);
        ev(hl);
        const tbs_oid_t vo = oid_of(vob), ho = oid_of(hl), fo = oid_of(e.element), to = oid_of(d.element);
        tbs_dbid_t arrow = 0;
        EXPECT_EQ(update([&] { return db_arrow_create(h(), type, &vo, &ho, &vo, &fo, &vo, &to, &arrow); }), 0);
        const tbs_dbid_t c1 = cr({1}), c2 = cr({2}, {c1});
        const tbs_dbid_t d2 = dobj(2);
        set_do(d2, c2);
        // A later event (kind 2) of the first version, which the oplog names.
        char u2[] = "u", g2[] = "g", f2[] = "f", h2[] = "h", c2t[] = "checkin";
        vob_event_info_t later{nullptr, 2, {++when, 5}, u2, g2, f2, h2, c2t, 0, 0};
        tbs_dbid_t named = 0;
        EXPECT_EQ(update([&] { return db_event_create(h(), e.versions[0], e.element, &later, &named); }), 0);
        int32_t ints[1] = {int32_t(named)};
        char data[] = "op";
        for (int i = 0; i < 2; ++i) {
            db_oplog_entry_t entry{replica, 0, 7000 + i, 0, 1, ints, 2, data, 7000 + i, 0};
            vob_oplog_order_t order = 0;
            EXPECT_EQ(update([&] { return db_dl_utl_oplog_append_entry(h(), &entry, &order); }), 0);
        }
        char u[] = "admin";
        char *users[] = {u};
        const vob_lock_info_t lock{1, users, 0};
        EXPECT_EQ(update([&] { return db_obj_set_lock(h(), bt, &lock, 0x10); }), 0);
    }
    void compare(const std::string &name) {
        const std::string d = next_dir();
        dump_run r = db_test::run_dump(h(), d);
        ASSERT_EQ(r.done, 1) << r.err;
        for (const std::string &p : db_test::dump_problems(db_test::read_dump(d))) ADD_FAILURE() << p;
#if __has_include("tests/tools/dump_notation.h")
        std::string text, err;
        ASSERT_TRUE(dump_notation::disassemble(d, true, &text, &err)) << err;
        const std::string path = std::string(DB_DUMP_GOLDEN_DIR) + "/" + name;
        if (std::getenv("ORVO_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << text;
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << path;
        const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, want) << name;
#else
        (void)name;
        GTEST_SKIP() << "the dump notation tools are not built";
#endif
    }
};
INSTANTIATE_TEST_SUITE_P(Schemas, DumpGolden, ::testing::Values(80, 54));

TEST_P(DumpGolden, CanonicalTextOfTheSampleVob) {
    if (GetParam() == 80) level(6);
    sample();
    compare(GetParam() == 80 ? "sample_80_l6.dumpdis" : "sample_54.dumpdis");
}

}  // namespace

// ---- round trips: a dump loaded into a new database dumps the same ----

namespace {

// Loads the dump in dir into a new database of schema in db_dir, open
// without transactions: 0 and *out, or the failing call's result.
int load_into(const std::string &dir, const std::string &db_dir, int32_t schema, db_handle_t **out,
              std::string *err) {
    fs::create_directories(db_dir);
    if (db_create_db_schema(nullptr, db_dir.c_str(), 0, schema) != 0) return -1;
    if (db_open_db_no_trans(nullptr, db_dir.c_str(), 2, 512, 0, out) != 0) return -1;
    int r = 0;
    *err = db_test::stderr_of([&] {
        db__load_t *s = nullptr;
        int32_t dumped = 0;
        r = db_test::call([&] { s = db__load_open(*out, dir.c_str(), schema, &dumped); });
        for (int32_t done = 0; r == 0 && !done;) {
            char buf[1024];
            r = db_test::call([&] { db__load_more(*out, s, sizeof buf, buf, &done); });
        }
        if (s) db_test::call([&] { db__load_close(*out, &s); });
    });
    return r;
}

}  // namespace

// dump, load, dump: what the exported reads give of every object is the
// same in the load but for the losses of the format (vob_compare.h), the
// canonical texts are equal byte for byte and the generation is one more;
// a schema-54 dump loaded into 80 differs only in its header's schema.
class DumpRoundTrip : public DumpGolden {
protected:
    // compare_vobs false: a VOB with losses the format names compares only
    // its dumps.
    void round_trip(bool also_into_80 = true, bool compare_vobs = true) {
#if __has_include("tests/tools/dump_notation.h")
        const std::string first = next_dir();
        dump_run r = db_test::dump_database(h(), dir_, first);
        ASSERT_EQ(r.done, 1) << r.err;
        std::string want, err;
        ASSERT_TRUE(dump_notation::disassemble(first, true, &want, &err)) << err;
        int32_t gen = 0;
        ASSERT_EQ(db_get_db_gen_num(h(), &gen), 0);
        db_end_trans(h());
        std::vector<int32_t> schemas{GetParam()};
        if (GetParam() == 54 && also_into_80) schemas.push_back(80);
        for (int32_t schema : schemas) {
            SCOPED_TRACE(schema);
            std::string loaded;
            db_handle_t *h2 = load_and_open(first, schema, &loaded);
            ASSERT_NE(h2, nullptr);
            if (compare_vobs)
                for (const std::string &d : db_test::vob_differences(h(), h2)) ADD_FAILURE() << d;
            const std::string second = next_dir();
            dump_run r2 = db_test::dump_database(h2, loaded, second);
            EXPECT_EQ(r2.done, 1) << r2.err;
            std::string got;
            EXPECT_TRUE(dump_notation::disassemble(second, true, &got, &err)) << err;
            std::string expected = want;
            if (schema != GetParam()) {
                const std::string from = "[ 1 23 36 ]", to = "[ 1 23 50 ]";
                ASSERT_EQ(expected.find(from), expected.find("[ 1 "));
                expected.replace(expected.find(from), from.size(), to);
            }
            EXPECT_EQ(got, expected);
            int32_t gen2 = 0;
            EXPECT_EQ(db_get_db_gen_num(h2, &gen2), 0);
            EXPECT_EQ(gen2, gen + 1);
            close(h2);
        }
#else
        GTEST_SKIP() << "the dump notation tools are not built";
#endif
    }
    // The dump in dir loaded into a new database of schema, then opened
    // again as the servers open it (open without transactions, the load
    // keeps its pages until its close): the handle, null after a failure.
    db_handle_t *load_and_open(const std::string &dir, int32_t schema, std::string *db_dir = nullptr) {
        const std::string loaded = next_dir() + "_db";
        db_handle_t *h2 = nullptr;
        std::string err;
        const int r = load_into(dir, loaded, schema, &h2, &err);
        EXPECT_EQ(r, 0) << err;
        if (!h2) return nullptr;
        h2->trans_kind = 0;
        EXPECT_EQ(db_close_db(h2), 0);
        h2 = nullptr;
        if (r != 0 || db_open_db_skip_host_check("", loaded.c_str(), 2, 9, &h2) != 0) return nullptr;
        if (db_dir) *db_dir = loaded;
        return h2;
    }
    static void close(db_handle_t *h2) {
        if (h2->trans_kind) {
            EXPECT_EQ(db_end_trans(h2), 0);
        }
        EXPECT_EQ(db_close_db(h2), 0);
    }
    // A VOB of about n objects of every kind the writer writes in format
    // 35, chosen by the seed.
    void generate(uint32_t seed, int n) {
        with_model([&](db_test::seeded_vob &g) { g.generate(seed, n); });
    }
    // f on the seeded VOB of this fixture's VOB, which takes up its event
    // times and directory.
    template <class F>
    void with_model(F &&f) {
        db_test::seeded_vob g(h(), *b, vob, replica, when);
        g.dir = dir;
        f(g);
        when = g.when;
        dir = g.dir;
    }
};
INSTANTIATE_TEST_SUITE_P(Schemas, DumpRoundTrip, ::testing::Values(80, 54));

TEST_P(DumpRoundTrip, TheSampleVob) {
    if (GetParam() == 80) level(6);
    sample();
    round_trip();
}

// Seeded VOBs: the first of 600 objects (ORVO_ROUNDTRIP_OBJECTS, up to
// 2000), the others of 100 to 400; ORVO_ROUNDTRIP_SEEDS sets how many
// seeds.  Each failure names its seed.
TEST_P(DumpRoundTrip, SeededVobs) {
    const char *env = std::getenv("ORVO_ROUNDTRIP_SEEDS");
    const char *objects = std::getenv("ORVO_ROUNDTRIP_OBJECTS");
    const int seeds = env ? std::atoi(env) : 2;
    const int first = objects ? std::clamp(std::atoi(objects), 1, 2000) : 600;
    for (int i = 0; i < seeds; ++i) {
        const uint32_t seed = uint32_t(GetParam()) * 1000 + uint32_t(i);
        SCOPED_TRACE("seed " + std::to_string(seed));
        if (i > 0) {
            TearDown();
            SetUp();
            fl_type = dir = 0;
        }
        if (GetParam() == 80) level(6);
        generate(seed, i == 0 ? first : 100 + int(seed % 300));
        round_trip();
        if (HasFailure()) return;
    }
}

// ---- hostile VOBs ----

// Each piece of the hostile VOB on its own: the dump is complete, loads,
// and dumps again to the same canonical text; the whole VOB compares as
// well where the piece loses nothing.
class DumpHostile : public DumpRoundTrip {
protected:
    template <class F>
    void piece(F &&f) {
        with_model([&](db_test::seeded_vob &g) { f(g); });
    }
};
INSTANTIATE_TEST_SUITE_P(Schemas, DumpHostile, ::testing::Values(80, 54));

TEST_P(DumpHostile, EachPieceRoundTrips) {
    using piece_fn = void (*)(db_test::seeded_vob &);
    const struct {
        const char *name;
        piece_fn make;
        bool whole;  // the loaded VOB compares whole
    } pieces[] = {
        {"two creation events", [](db_test::seeded_vob &g) { g.double_creation(); }, true},
        {"derived objects in a pool", [](db_test::seeded_vob &g) { g.dos_in_pools(); }, true},
        {"activity type in slot 34", [](db_test::seeded_vob &g) { g.activity_type_in_slot(34); }, true},
        {"arrows of remote hyperlinks", [](db_test::seeded_vob &g) { g.remote_hlink_arrows(); }, true},
        {"oplog event 0 and times ffffffff", [](db_test::seeded_vob &g) { g.oplog_extremes(); }, true},
        {"empty well-known slots", [](db_test::seeded_vob &g) { g.empty_wk_slots(); }, true},
        {"references to deleted objects", [](db_test::seeded_vob &g) { g.gone_references(); }, false},
        {"strings at the limits", [](db_test::seeded_vob &g) { g.limit_strings(); }, true},
        {"times at 0 and 2^31-1", [](db_test::seeded_vob &g) { g.limit_times(); }, true},
        {"tree elements", [](db_test::seeded_vob &g) { g.tree_elements(); }, true},
    };
    bool first = true;
    for (const auto &p : pieces) {
        SCOPED_TRACE(p.name);
        if (!first) {
            TearDown();
            SetUp();
            fl_type = dir = 0;
        }
        first = false;
        if (GetParam() == 80) level(8);
        piece(p.make);
        round_trip(true, p.whole);
        if (HasFailure()) return;
    }
}

// A second creation event writes nothing again: the object's records
// come once, at the first.
TEST_P(DumpHostile, ObjectWrittenAtItsFirstCreationEventOnly) {
    tbs_dbid_t d = 0;
    piece([&](db_test::seeded_vob &g) { d = g.double_creation(); });
    const std::string oid = text_of(d);
    dump_dir dd = dump_ok();
    int objects = 0;
    for (const dump_record &r : dd.of(0, 4)) objects += r.fields.size() > 1 && r.fields[1] == oid;
    EXPECT_EQ(objects, 1);
}

// An object whose creation event is gone is written all the same, once and
// without a warning; the dump loads and compares whole.
TEST_P(DumpHostile, ObjectWithoutACreationEventIsWrittenAndLoads) {
    tbs_dbid_t lost = 0;
    piece([&](db_test::seeded_vob &g) { lost = g.lost_creation(); });
    const std::string oid = text_of(lost);
    dump_run r;
    dump_dir dd = dump_ok(0, &r);
    EXPECT_EQ(r.err.find("left out"), std::string::npos) << r.err;
    int objects = 0;
    for (const dump_record &rec : dd.of(0, 4)) objects += rec.fields.size() > 1 && rec.fields[1] == oid;
    EXPECT_EQ(objects, 1);
    round_trip(true, true);
}

// Versions that lost their creation events (the mkdo rule deletes those of
// derived-object versions) stand where the events stood: after the version
// created before them, before the one created after them, before the
// branch that sprouts from them and before their own later events; an
// object that a record needs comes first even when its own creation event
// comes later.  The dumps load and compare whole.
TEST_P(DumpHostile, ObjectsWithoutCreationEventsComeWhereTheirEventsStood) {
    db_test::vob_builder::element_t e = b->element(3);
    ev(e.element);
    ev(e.main, e.element);
    std::vector<tbs_dbid_t> creations;
    for (tbs_dbid_t v : e.versions) creations.push_back(ev(v, e.element));
    const tbs_dbid_t bt = made(14, "dev");
    const tbs_dbid_t br = b->sprout(e.versions[1], bt);
    ev(br, e.element);
    ev(b->append(br), e.element);
    char u[] = "u", g[] = "g", f[] = "f", host[] = "h", c[] = "later";
    vob_event_info_t later{nullptr, 3, {++when, 0}, u, g, f, host, c, 0, 10};
    tbs_dbid_t later_ev = 0;
    EXPECT_EQ(update([&] { return db_event_create(h(), e.versions[1], e.element, &later, &later_ev); }), 0);
    // A second element whose branch's creation event comes after that of a
    // version of it without one: the version needs its branch first.
    db_test::vob_builder::element_t e2 = b->element(1);
    ev(e2.element);
    const tbs_dbid_t other = made(20, "L");
    ev(e2.main, e2.element);
    for (tbs_dbid_t gone : {creations[1], creations[2]})
        EXPECT_EQ(update([&] { return db_event_delete(h(), gone); }), 0);
    // The second element's version 0 never had one.
    dump_run r;
    dump_dir dd = dump_ok(0, &r);
    EXPECT_EQ(r.err.find("left out"), std::string::npos) << r.err;
    // Positions in pass 1: an object's record, a branch's, an event's.
    auto at = [&](int kind, const std::string &first) -> size_t {
        const auto &p1 = dd.pass[0];
        for (size_t i = 0; i < p1.size(); ++i)
            if (p1[i].kind == kind && p1[i].fields.size() > 1 &&
                p1[i].fields[kind == 4 ? 1 : 0] == first)
                return i;
        ADD_FAILURE() << "no record " << kind << " of " << first;
        return 0;
    };
    // The event of obj of the event kind.
    auto event_at = [&](tbs_dbid_t obj, const std::string &event_kind) -> size_t {
        const auto &p1 = dd.pass[0];
        for (size_t i = 0; i < p1.size(); ++i)
            if ((p1[i].kind == 0x50 || p1[i].kind == 3) && p1[i].fields.size() > 3 &&
                p1[i].fields[1] == text_of(obj) && p1[i].fields[3] == event_kind)
                return i;
        ADD_FAILURE() << "no event of " << text_of(obj);
        return 0;
    };
    const size_t v0 = at(4, text_of(e.versions[0])), v1 = at(4, text_of(e.versions[1])),
                 v2 = at(4, text_of(e.versions[2])), bt_at = at(4, text_of(bt));
    EXPECT_LT(v0, v1);
    EXPECT_LT(v1, v2);
    EXPECT_LT(v2, bt_at);
    EXPECT_LT(v1, at(6, text_of(br)));
    EXPECT_LT(v1, event_at(e.versions[1], "3"));
    EXPECT_LT(at(6, text_of(e2.main)), at(7, text_of(e2.versions[0])));
    EXPECT_LT(at(7, text_of(e2.versions[0])), at(4, text_of(other)));
    round_trip(true, true);
}

// A derived object that no configuration record names (vobgen -do makes
// such) loads without one.
TEST_P(DumpHostile, DerivedObjectWithoutAConfigurationRecordLoads) {
    const tbs_dbid_t dir = made(2, "dodir");
    const tbs_dbid_t d = b->object(kDo, nullptr);
    const char *name = "out.o";
    EXPECT_EQ(update([&] { return db_do_set_info(h(), d, &dir, &name, 1, 0, 0, 0, 0); }), 0);
    dump_dir dd = dump_ok();
    EXPECT_EQ(dd.of(1, 0x12).size(), 1u);
    EXPECT_TRUE(dd.of(0, 0x13).empty());
    round_trip(true, true);
}

// The pool of a derived object is written by its oid and comes back.
TEST_P(DumpHostile, DerivedObjectsInAPoolKeepTheirPool) {
    piece([](db_test::seeded_vob &g) { g.dos_in_pools(); });
    dump_dir dd = dump_ok();
    const auto dos = dd.of(1, 0x12);
    ASSERT_EQ(dos.size(), 2u);
    tbs_dbid_t pool = 0;
    int32_t it = 0, n = 0;
    ASSERT_EQ(db_next_objs(h(), 12, &it, 1, &pool, &n), 0);
    db_end_trans(h());
    ASSERT_EQ(n, 1);
    for (const dump_record &r : dos) {
        ASSERT_GE(r.fields.size(), 5u) << r.line;
        EXPECT_EQ(r.fields[4], text_of(pool)) << r.line;
    }
}

// An arrow's first field is its hyperlink type, for a hyperlink of this
// VOB or of another.
TEST_P(DumpHostile, ArrowsNameTheirHyperlinkType) {
    piece([](db_test::seeded_vob &g) { g.remote_hlink_arrows(); });
    dump_dir dd = dump_ok();
    const auto arrows = dd.of(1, 0x24);
    ASSERT_EQ(arrows.size(), 2u);
    tbs_dbid_t types[8];
    int32_t it = 0, n = 0;
    ASSERT_EQ(db_next_objs(h(), kHlinkType, &it, 8, types, &n), 0);
    db_end_trans(h());
    ASSERT_EQ(n, 1);
    for (const dump_record &r : arrows) EXPECT_EQ(r.fields[0], text_of(types[0])) << r.line;
}

// Event 0 of an oplog entry is written as 0, its times ffffffff as they
// are, through a load and a second dump.
TEST_P(DumpHostile, OplogEventZeroAndTimesFfffffff) {
    piece([](db_test::seeded_vob &g) { g.oplog_extremes(); });
    dump_dir dd = dump_ok();
    const auto logs = dd.of(1, 0x31);
    ASSERT_EQ(logs.size(), 1u);
    const auto &f = logs[0].fields;
    EXPECT_EQ(f[2] + " " + f[3], "ffffffff ffffffff");
    EXPECT_EQ(f[7] + " " + f[8], "1 0");
    round_trip();
}

namespace {

// ---- goldens of the process model, views, security and change management ----

// The fixed records of the seeded VOB (seeded_vob.h): the process model
// of both schemas, on schema 80 the security records, change management
// and the project-VOB info, on schema 54 the older model's activities,
// checkpoints and work entries.
class DumpModelGolden : public DumpRoundTrip {
protected:
    void common(bool schema80) {
        with_model([&](db_test::seeded_vob &g) { g.common(schema80); });
    }
    void pvob_info() {
        with_model([&](db_test::seeded_vob &g) { g.pvob_info(); });
    }
    void cm_and_security() {
        with_model([&](db_test::seeded_vob &g) { g.cm_and_security(); });
    }
    void process_model() {
        with_model([&](db_test::seeded_vob &g) { g.process_model(); });
    }
};
INSTANTIATE_TEST_SUITE_P(Schemas, DumpModelGolden, ::testing::Values(80, 54));

TEST_P(DumpModelGolden, CanonicalTextOfTheModelVob) {
    if (GetParam() == 54) {
        common(false);
        process_model();
        compare("model_54.dumpdis");
        return;
    }
    for (int lv : {8, 7, 6}) {
        SCOPED_TRACE(lv);
        level(lv);
        if (lv == 8) {
            pvob_info();
            common(true);
            cm_and_security();
        }
        compare("model_80_l" + std::to_string(lv) + ".dumpdis");
    }
}

// An activity type that fills no well-known slot has no place in formats
// 38 and 39: the dump stops, naming it; format 35 writes it.
TEST_P(DumpModelGolden, ActivityTypeWithoutASlot) {
    if (GetParam() == 54) GTEST_SKIP() << "schema 54 dumps in format 35 only";
    const tbs_dbid_t at = made(27, "orphan");
    char n[] = "Orphan";
    vob_actype_info_t ai{1, n, 0, 0, nullptr};
    EXPECT_EQ(update([&] { return db_actype_set_info(h(), at, &ai); }), 0);
    const std::string oid = text_of(at);
    for (int lv : {6, 7, 8}) {
        SCOPED_TRACE(lv);
        level(lv);
        dump_run r = db_test::run_dump(h(), next_dir());
        if (lv == 6) {
            EXPECT_EQ(r.done, 1) << r.err;
            continue;
        }
        EXPECT_EQ(r.done, 0);
        EXPECT_EQ(r.more.back(), 1);
        EXPECT_NE(r.err.find("Internal error in \"lib/db/db__dump\""), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("kind 53"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(oid), std::string::npos) << r.err;
        EXPECT_EQ(r.close, 0);
    }
}

// A baseline whose change set names a deleted object: the null oid and a
// warning naming the baseline, and the dump goes on.
TEST_P(DumpModelGolden, BaselineChangeSetNamingAGoneObject) {
    if (GetParam() == 54) GTEST_SKIP() << "baselines are schema-80 objects";
    level(8);
    const tbs_dbid_t comp = made(35, "comp"), base = made(41, "BL"), kept = made(5, "kept"), gone = made(5, "gone");
    const vob_tqx_baseline_info_t bi{comp, 35, nullptr, nullptr};
    EXPECT_EQ(update([&] { return db_tqx_baseline_set_info(h(), base, &bi); }), 0);
    const vob_checkpoint_cset_list_t cs[2] = {{gone, 1}, {kept, 2}};
    EXPECT_EQ(update([&] { return db_tqx_baseline_set_changeset(h(), base, 2, cs); }), 0);
    EXPECT_EQ(update([&] { return db_obj_delete(h(), gone); }), 0);
    const std::string d = next_dir();
    dump_run r = db_test::run_dump(h(), d);
    ASSERT_EQ(r.done, 1) << r.err;
    EXPECT_NE(r.err.find("Warning"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(text_of(base)), std::string::npos) << r.err;
    const auto bl = db_test::read_dump(d).of(1, 0x48);
    ASSERT_EQ(bl.size(), 1u);
    const auto &f = bl[0].fields;
    ASSERT_EQ(f.size(), 10u) << bl[0].line;
    EXPECT_EQ(f[5], "2");
    EXPECT_EQ(f[6], kNullOid);
    EXPECT_EQ(f[7], "1");
    EXPECT_EQ(f[8], text_of(kept));
}

// The model VOB through a load and a second dump: canonically the same
// at levels 8 and 7, and on schema 54.  (Its older-model activities
// keep a schema-54 dump out of a schema-80 database that is no project
// VOB.)  The project-VOB info is set before the process definition, so
// that the load's definitions (pass 1) make a record of their own before
// the dumped one (pass 2) comes.
TEST_P(DumpModelGolden, RoundTrip) {
    if (GetParam() == 54) {
        common(false);
        process_model();
        round_trip(false);
        return;
    }
    for (int lv : {8, 7}) {
        SCOPED_TRACE(lv);
        level(lv);
        if (lv == 8) {
            pvob_info();
            common(true);
            cm_and_security();
        }
        round_trip();
        if (HasFailure()) return;
    }
}

// The project-VOB info read back after a load is the source's, legacy
// dbids (as their objects) and uuids in their places, also when the
// load's process definition made a record first: one set whole, and one
// of dbids only whose first uuid the definition fills in the source too.
TEST_P(DumpModelGolden, ProjectVobInfoThroughALoad) {
    if (GetParam() == 54) GTEST_SKIP() << "the project-VOB info is a schema-80 record";
    for (bool uuids : {true, false}) {
        SCOPED_TRACE(uuids ? "dbids and uuids" : "dbids only");
        if (!uuids) {
            TearDown();
            SetUp();
            fl_type = dir = 0;
        }
        level(8);
        if (uuids) {
            pvob_info();
        } else {
            const vob_tqx_pvob_info_t pv{replica, vob, {}};
            EXPECT_EQ(update([&] { return db_vob_set_tqx_pvob_info(h(), &pv); }), 0);
        }
        common(true);
        vob_tqx_pvob_info_t want{};
        ASSERT_EQ(db_vob_get_tqx_pvob_info(h(), &want), 0);
        db_end_trans(h());
        const std::string d = next_dir();
        ASSERT_EQ(db_test::run_dump(h(), d).done, 1);
        db_handle_t *h2 = load_and_open(d, 80);
        ASSERT_NE(h2, nullptr);
        vob_tqx_pvob_info_t got{};
        EXPECT_EQ(db_vob_get_tqx_pvob_info(h2, &got), 0);
        auto oid_in = [](db_handle_t *hh, tbs_dbid_t d) {
            tbs_oid_t o{};
            EXPECT_EQ(db_obj_get_oid(hh, d, &o), 0);
            return oid_text(o);
        };
        EXPECT_EQ(oid_in(h2, got.dbid1), text_of(want.dbid1));
        EXPECT_EQ(oid_in(h2, got.dbid2), text_of(want.dbid2));
        for (int i = 0; i < 8; ++i)
            EXPECT_TRUE(tbs_uuid_eq(&got.uuids[i], &want.uuids[i])) << "uuid " << i;
        EXPECT_NE(std::memcmp(&want.uuids[0], &TBS_UUID_NULL, sizeof want.uuids[0]), 0);
        close(h2);
    }
}

// The whole-VOB comparison sees what a load could lose: a copy of the
// sample and model VOB as loaded compares equal, and each change made to
// a fresh copy is a difference of the fact it touched.
TEST_P(DumpModelGolden, ComparisonSeesEachChange) {
    if (GetParam() == 54) GTEST_SKIP() << "the schema-80 model holds every kind of record";
    level(8);
    pvob_info();
    sample();
    common(true);
    cm_and_security();
    const std::string d = next_dir();
    ASSERT_EQ(db_test::run_dump(h(), d).done, 1);
    using change_fn = std::function<db_status_t(db_handle_t *)>;
    auto named = [](db_handle_t *h2, vob_mtype_t m, const char *name) {
        tbs_dbid_t x = 0;
        EXPECT_EQ(db_obj_resolve_name(h2, m, name, &x), 0) << name;
        return x;
    };
    // The first dbid of an iteration (steps may give none).
    auto first_of = [](db_handle_t *h2, const std::function<db_status_t(int32_t *, tbs_dbid_t *, int32_t *)> &next) {
        tbs_dbid_t x[8] = {};
        int32_t it = 0, n = 0;
        do EXPECT_EQ(next(&it, x, &n), 0);
        while (n == 0 && it != 0);
        if (it) db_cursor_close(h2, &it);
        return x[0];
    };
    auto first = [&](db_handle_t *h2, vob_mtype_t m) {
        return first_of(h2, [&](int32_t *it, tbs_dbid_t *x, int32_t *n) { return db_next_objs(h2, m, it, 8, x, n); });
    };
    auto with_attr = [&](db_handle_t *h2, tbs_dbid_t at) {
        return first_of(h2, [&](int32_t *it, tbs_dbid_t *x, int32_t *n) {
            return db_attr_type_next_objs(h2, at, 0, 0, it, 8, x, n);
        });
    };
    const struct {
        const char *fact;
        change_fn change;
    } changes[] = {
        {"", [](db_handle_t *) { return db_status_t(0); }},
        {"name", [&](db_handle_t *h2) { return db_obj_set_name(h2, named(h2, 20, "REL1"), "REL2"); }},
        {"labels", [&](db_handle_t *h2) {
             const tbs_dbid_t rel = named(h2, 20, "REL1"), at = named(h2, kAttrType, "colour");
             return db_label_remove(h2, rel, with_attr(h2, at));
         }},
        {"attr", [&](db_handle_t *h2) {
             const tbs_dbid_t at = named(h2, kAttrType, "colour");
             return db_obj_drop_attr(h2, with_attr(h2, at), at);
         }},
        {"event", [&](db_handle_t *h2) {
             tbs_dbid_t ev[4] = {};
             int32_t it = 0, n = 0;
             EXPECT_EQ(db_obj_next_events(h2, named(h2, 34, "dom"), 0, &it, 4, ev, &n), 0);
             return db_event_set_comment(h2, ev[0], "another");
         }},
        {"user", [&](db_handle_t *h2) {
             char s1[] = "Jo Other", s2[] = "";
             const vob_user_info_t ui{s1, s2, 0, nullptr};
             return db_user_set_info(h2, named(h2, 32, "jo"), &ui);
         }},
        {"lock", [&](db_handle_t *h2) { return db_obj_delete_lock(h2, named(h2, 14, "dev")); }},
        {"text", [&](db_handle_t *h2) { return db_slink_set_text(h2, first(h2, 7), "elsewhere"); }},
        {"derived", [&](db_handle_t *h2) {
             const tbs_dbid_t dobj = first(h2, kDo), dir = named(h2, 2, "dir");
             tbs_dbid_t c = 0;
             EXPECT_EQ(db_do_get_info(h2, dobj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &c), 0);
             const char *name = "out\\other.o";
             return db_do_set_info(h2, dobj, &dir, &name, 1, 0, 0, 0, c);
         }},
        {"baselines", [&](db_handle_t *h2) { return db_tqx_component_set_baseline(h2, named(h2, 35, "comp"), 0, nullptr); }},
        {"project-VOB info", [&](db_handle_t *h2) {
             const vob_tqx_pvob_info_t none{};
             return db__vob_load_tqx_pvob_info(h2, &none);
         }},
        {"acl enforcement", [&](db_handle_t *h2) { return db_vob_set_acl_enforcement(h2, 1); }},
        {"only in the load", [&](db_handle_t *h2) {
             const tbs_oid_t o{0xbeef, 1, 2, 3, 4, {5, 6, 7, 8, 9, 10}};
             tbs_dbid_t x = 0;
             return db_obj_create(h2, &o, 20, "NEW", 0, 0, nullptr, &x);
         }},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(*c.fact ? c.fact : "no change");
        db_handle_t *h2 = load_and_open(d, 80);
        ASSERT_NE(h2, nullptr);
        ASSERT_EQ(db_start_trans(h2, 2, 1), 0);
        ASSERT_EQ(c.change(h2), 0);
        ASSERT_EQ(db_end_trans(h2), 0);
        const std::vector<std::string> diffs = db_test::vob_differences(h(), h2, 50);
        if (!*c.fact) {
            EXPECT_EQ(diffs, std::vector<std::string>{});
        }
        else EXPECT_TRUE(std::any_of(diffs.begin(), diffs.end(), [&](const std::string &l) {
            return l.find(c.fact) != std::string::npos;
        })) << ::testing::PrintToString(diffs);
        close(h2);
    }
}

// Seeded VOBs grown to every kind: the seeded objects of every older
// kind, then the model records the level allows (levels 1 and 6: the
// process model without change management; 7 and 8 with it and the
// project-VOB info; schema 54 with the older model's activities,
// checkpoints and work entries), through a load and a second dump.
// ORVO_ROUNDTRIP_SEEDS sets how many seeds per level.
TEST_P(DumpModelGolden, SeededVobsOfEveryKind) {
    const char *env = std::getenv("ORVO_ROUNDTRIP_SEEDS");
    const int seeds = env ? std::atoi(env) : 1;
    const std::vector<int> levels = GetParam() == 54 ? std::vector<int>{1} : std::vector<int>{1, 6, 7, 8};
    bool first = true;
    for (int lv : levels)
        for (int i = 0; i < seeds; ++i) {
            const uint32_t seed = uint32_t(GetParam()) * 1000 + uint32_t(lv) * 10 + uint32_t(i);
            SCOPED_TRACE("level " + std::to_string(lv) + " seed " + std::to_string(seed));
            if (!first) {
                TearDown();
                SetUp();
                fl_type = dir = 0;
            }
            first = false;
            if (lv > 1) level(lv);
            generate(seed, 60 + int(seed % 100));
            const bool cm = GetParam() == 80 && lv >= 7;
            if (cm) pvob_info();
            common(GetParam() == 80);
            if (GetParam() == 54) process_model();
            else if (cm) cm_and_security();
            round_trip(false);
            if (HasFailure()) return;
        }
}

}  // namespace
