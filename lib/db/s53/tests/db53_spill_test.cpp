// A schema-53 database through dbspill53 (dump format 34) and dbfill into
// schema 80: the load agrees with the original object by object, except
// for what format 34 does not carry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_event.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/dump_driver.h"
#include "lib/db/tests/support/vob_builder.h"
#include "lib/db/tests/support/vob_compare.h"
#include "lib/ks/credutl.h"
#include "lib/db/engine/dbe_record.h"
#include "tests/common/run_cmd.h"

namespace fs = std::filesystem;

namespace {

constexpr vob_mtype_t kVob = 1, kAttrType = 15, kHlinkType = 16, kReplica = 24;

// What format 34 does not carry of these kinds, by the fact's name (its
// text up to the first blank) and the place of the blank-separated field
// in it: the size of stored file attributes travels as one unsigned word,
// so a negative size of schema 53 loads as its 32-bit complement.
struct lost_field {
    // Matched against the fact's whole first word, colon included.
    const char *fact;
    // Counted from 0 with the name itself as field 0, so 7 is the eighth word of the fact.
    size_t field;
};
// A fact listed here is still compared in its other fields. A new entry hides a difference for
// every object, so it belongs here only when the format cannot carry the value.
const lost_field kLostIn34[] = {{"fstat:", 7}};

// Without a blank, find gives npos and substr returns the whole text, so a fact of one word is its
// own name.
std::string name_of(const std::string &fact) { return fact.substr(0, fact.find(' ')); }
// The fact with every lost field replaced by "*".
std::string masked(const std::string &fact) {
    // Splitting on white space and joining with single blanks also evens out runs of blanks. The
    // result is therefore compared only with another masked fact, never with a raw one.
    std::istringstream in(fact);
    std::vector<std::string> fields;
    for (std::string f; in >> f;) fields.push_back(f);
    for (const lost_field &l : kLostIn34)
        if (name_of(fact) == l.fact && l.field < fields.size()) fields[l.field] = "*";
    std::string out;
    for (const std::string &f : fields) out += (out.empty() ? "" : " ") + f;
    return out;
}

// Turns the printed output of vobfacts back into the map that read_vob returns: object key, tab,
// fact. Facts of one key stay in the order of their lines, which matters because the comparison is
// by position.
db_test::vob_facts parse_facts(const std::string &text) {
    db_test::vob_facts out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        // A line without a tab carries no fact and is passed over. Only the first tab splits, so
        // later ones stay in the fact.
        if (tab == std::string::npos) continue;
        out[line.substr(0, tab)].push_back(line.substr(tab + 1));
    }
    return out;
}

class Spill53 : public DbApiFixture {
protected:
    void SetUp() override {
        // The builder takes the handle, so the database must be open first; made() in turn needs
        // the builder.
        open_api(53);
        h()->client_fl = 9;
        b = std::make_unique<db_test::vob_builder>(h());
        replica = made(kReplica, "rep1");
        wk(21, replica);
        vob = made(kVob, "vob");
        wk(1, vob);
    }
    void TearDown() override {
        // The builder was made on the fixture's handle, so it goes before the base class tears the
        // fixture down.
        b.reset();
        DbApiFixture::TearDown();
    }
    void wk(int32_t slot, tbs_dbid_t d) { EXPECT_EQ(update([&] { return db_set_wk_obj(h(), slot, d); }), 0); }
    // Makes an object and at once its event of kind 0, numbered from the shared counter. The
    // replica gets 5001, the vob 5002, and later events follow in rising order.
    tbs_dbid_t made(vob_mtype_t mtype, const char *name = nullptr, tbs_dbid_t type = 0) {
        const tbs_dbid_t d = b->object(mtype, name, type);
        b->event(d, 0, ++when);
        return d;
    }
    // Objects of the kinds the schema-53 build holds: elements, versions
    // and a branch with events, a label, attribute values (one longer than
    // the 49 inline bytes), a hyperlink type, a view, a lock, long names.
    void fill() {
        // Every object needs its creation event to be dumped.
        db_test::vob_builder::element_t e = b->element(3);
        tbs_dbid_t main_type = 0;
        EXPECT_EQ(db_obj_get_type(h(), e.main, &main_type), 0);
        // The read above can leave a transaction open; it is ended here so that the events below
        // do not run inside it.
        if (h()->trans_kind) {
            EXPECT_EQ(db_end_trans(h()), 0);
        }
        // The builder made the element, its main branch and its versions without going through
        // made(), so their events are added by hand, as for the sprouted branch and its version
        // below.
        b->event(main_type, 0, ++when);
        b->event(e.element, 0, ++when);
        b->event(e.main, e.element, ++when);
        for (tbs_dbid_t v : e.versions) b->event(v, e.element, ++when);
        const tbs_dbid_t bt = made(14, "dev");
        const tbs_dbid_t br = b->sprout(e.versions[1], bt);
        b->event(br, e.element, ++when);
        b->event(b->append(br), e.element, ++when);
        const tbs_dbid_t rel = made(20, "REL1");
        b->label(rel, {e.versions[2]});
        const tbs_dbid_t at = made(kAttrType, "colour");
        EXPECT_EQ(update([&] { return db_attr_type_set_info(h(), at, 4, 0); }), 0);
        // 60 + 4 characters and the closing zero make 65 bytes, past the 49 inline ones. The
        // damaged-length test depends on this value: it looks for an attribute value with an
        // overflow string.
        const std::string long_value = std::string(60, 'x') + "tail";
        for (const std::string &text : {std::string("blue"), long_value}) {
            db_attr_value_t v{};
            db_attr_bytes_h_t hb = 0;
            // The size counts the closing zero, so "blue" is stored as 5 bytes.
            EXPECT_EQ(db_attr_create_value(h(), text.c_str(), int32_t(text.size() + 1), &hb), 0);
            v.holder = int32_t(hb);
            const tbs_dbid_t on = text == "blue" ? e.versions[2] : e.element;
            EXPECT_EQ(update([&] { return db_obj_set_attr(h(), on, at, &v); }), 0);
        }
        // Stored file attributes: numeric owner and group, a negative size.
        tbs_fstat_db_t fs{};
        fs.words[0] = 0100644;
        fs.owner = credutl_sid_unix(501, CREDUTL_SID_UNIX_UID);
        fs.group = credutl_sid_unix(20, CREDUTL_SID_UNIX_GID);
        // As 64 bits this is 2^64 - 7; cut to one unsigned word it loads as 4294967289. This is
        // the difference that kLostIn34 masks.
        fs.size = uint64_t(int64_t(-7));
        fs.times[2] = {1700000000, 5};
        fs.times[3] = {1700000001, 6};
        EXPECT_EQ(update([&] { return db_obj_set_fstat_db(h(), e.versions[2], &fs); }), 0);
        const tbs_dbid_t type = made(kHlinkType, "refers");
        EXPECT_EQ(update([&] { return db_hlink_type_set_info(h(), type, 0, "from", 1, "to", 2); }), 0);
        b->view("tag53");
        // 100 characters, more than the 65 bytes a schema-53 string holds inline.
        made(20, std::string(100, 'L').c_str());
        // Writable arrays, because the lock info takes char pointers and a string literal does not
        // convert to one.
        char u[] = "admin", v[] = "other", w[] = "third";
        char *users[] = {u, v, w};
        const vob_lock_info_t lock{3, users, 0};
        EXPECT_EQ(update([&] { return db_obj_set_lock(h(), bt, &lock, 0x10); }), 0);
    }
    std::unique_ptr<db_test::vob_builder> b;
    tbs_dbid_t replica = 0, vob = 0;
    int32_t when = 5000;
};

TEST_F(Spill53, ADumpInFormat34LoadsIntoSchema80AndAgreesByOid) {
    fill();
    // fill() may leave a transaction open; it has to end before the facts are read and another
    // program opens the database.
    if (h()->trans_kind) {
        ASSERT_EQ(db_end_trans(h()), 0);
    }
    const db_test::vob_facts original = db_test::read_vob(h(), 34, false);
    // Two empty sets of facts would agree, so an empty original must stop the test here.
    ASSERT_FALSE(original.empty());

    // The directories lie beside the database, not in it, and the process id keeps test processes
    // running at the same time apart.
    const std::string root = fs::path(dir_).parent_path().string();
    const std::string dump = root + "/dump53_" + std::to_string(getpid());
    const std::string loaded = root + "/load80_" + std::to_string(getpid());
    fs::create_directories(dump);
    fs::create_directories(loaded);
    db_test::warden();
    orvo_test::program_result spill =
        orvo_test::run_program(DBSPILL53, "dbspill53", {dir_}, dump, {"DBUSERID=spill53"});
    ASSERT_EQ(spill.status, 0) << spill.out << spill.err;
    EXPECT_NE(spill.out.find("Dumper done."), std::string::npos) << spill.out;

    db_test::dump_dir d = db_test::read_dump(dump);
    ASSERT_FALSE(d.pass[0].empty());
    // The numbers are hexadecimal: 22 is 2 * 16 + 2 = 34 and 35 is 3 * 16 + 5 = 53.
    EXPECT_EQ(d.pass[0].front().line, "[ 1 22 35 ]");  // format 34, schema 53
    for (const std::string &p : db_test::dump_problems(d)) ADD_FAILURE() << p;

    orvo_test::program_result fill80 =
        orvo_test::run_program(DBFILL, "dbfill", {"-sch", "80", loaded}, dump, {"DBUSERID=fill53"});
    ASSERT_EQ(fill80.status, 0) << fill80.out << fill80.err;
    EXPECT_NE(fill80.out.find("Dumped schema version is 53"), std::string::npos) << fill80.out;

    // Given 34 like read_vob above, so that both sides list their facts for the same format.
    orvo_test::program_result facts = orvo_test::run_program(VOBFACTS, "vobfacts", {loaded, "34"}, root);
    ASSERT_EQ(facts.status, 0) << facts.err;
    const db_test::vob_facts load = parse_facts(facts.out);
    EXPECT_EQ(load.size(), original.size());
    // The original's keys, then those found only in the load. An object missing on either side is
    // thus compared with an empty list and reported.
    std::vector<std::string> keys;
    for (const auto &[k, v] : original) keys.push_back(k);
    for (const auto &[k, v] : load)
        if (!original.count(k)) keys.push_back(k);
    int reported = 0;
    for (const std::string &k : keys) {
        std::vector<std::string> x, y;
        if (auto it = original.find(k); it != original.end())
            for (const std::string &f : it->second) x.push_back(masked(f));
        if (auto it = load.find(k); it != load.end())
            for (const std::string &f : it->second) y.push_back(masked(f));
        if (x == y) continue;
        // The 21st difference ends the loop unreported, so a load that went wrong throughout does
        // not flood the log.
        if (++reported > 20) break;
        std::string a, bb;
        for (const std::string &f : x) a += "\n    " + f;
        for (const std::string &f : y) bb += "\n    " + f;
        ADD_FAILURE() << k << "\n  original:" << a << "\n  loaded:" << bb;
    }
}

// A stored value length that its overflow string cannot hold stops the
// dump with message 19 and exit 1; nothing is read past the string.
TEST_F(Spill53, ADamagedStoredLengthStopsTheDumpWithMessage19) {
    fill();
    if (h()->trans_kind) {
        ASSERT_EQ(db_end_trans(h()), 0);
    }
    ASSERT_EQ(db_start_trans(h(), 2, 1), 0);
    bool damaged = false;
    // The d_ calls work on the current record of the task: the walk sets it, and the read and the
    // write below act on it. The loop stops after the first record changed.
    for (int32_t st = d_first_of_type(S53::ATTR_VALUE, &h()->task, -1); st == 0 && !damaged;
         st = d_next_of_type(&h()->task, -1)) {
        S53::ATTR_VALUE_t r{};
        ASSERT_EQ(d_read_record(&r, &h()->task, -1), 0);
        // Overflow 0 means there is no overflow string for the length to disagree with, so the
        // short value "blue" is skipped.
        if (r.overflow == 0) continue;
        // Far above the 65 bytes that fill() stored for the long value.
        const int32_t bad = 5000;
        ASSERT_EQ(d_write_field(S53::ATTR_VALUE_F::size, &bad, &h()->task, -1), 0);
        damaged = true;
    }
    ASSERT_EQ(db_end_trans(h()), 0);
    // Had no value overflowed, the dump would run on an intact database and the checks below would
    // test nothing.
    ASSERT_TRUE(damaged);
    const std::string dump = fs::path(dir_).parent_path().string() + "/damaged53_" + std::to_string(getpid());
    fs::create_directories(dump);
    db_test::warden();
    orvo_test::program_result spill =
        orvo_test::run_program(DBSPILL53, "dbspill53", {dir_}, dump, {"DBUSERID=spill53"});
    EXPECT_EQ(spill.status, 1) << spill.out << spill.err;
    // The two streams are joined, so the message may come on either.
    EXPECT_NE((spill.out + spill.err).find("DBMS error in"), std::string::npos) << spill.out << spill.err;
    EXPECT_EQ(spill.out.find("Dumper done."), std::string::npos);
}

}  // namespace
