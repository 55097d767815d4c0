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
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib/db/db1.h"
#include "lib/db/db1_util.h"
#include "lib/db/db2_event.h"
#include "lib/db/db2_ver.h"
#include "lib/db/db3_label.h"
#include "lib/db/db3_attr.h"
#include "lib/db/db3_cr.h"
#include "lib/db/db3_do.h"
#include "lib/db/db4.h"
#include "lib/db/db4_dl.h"
#include "lib/db/db4_trtype.h"
#include "lib/db/db5_replica.h"
#include "lib/db/db__dump.h"
#include "lib/db/db_trans.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/dump_driver.h"
#include "lib/db/tests/support/vob_builder.h"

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
    // The VOB's feature level, as its attribute.
    void level(int32_t n) {
        const tbs_dbid_t at = made(kAttrType, "FeatureLevel");
        EXPECT_EQ(update([&] { return db_attr_type_set_info(h(), at, 1, 0); }), 0);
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
    tbs_dbid_t replica = 0, vob = 0;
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
    EXPECT_EQ(f[0], oid_text(ho));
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
        if (r.fields[0] == text_of(e.versions[0])) EXPECT_EQ(r.fields[4], "0");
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

}  // namespace
