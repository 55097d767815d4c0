// The operation-log reader on a real database: three replicas, 300
// entries appended with chosen times (290 plain ones, then ten of this
// replica with events, versions and configuration records), two of them
// scrubbed.  Positions, stop orders, epoch lists and gaps, events at
// feature levels 8 and 6, versions, descriptions, release accounting,
// failures, single events and id lookups; wide epoch rows.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "include/tbs_uuid.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_event.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db3_cr.h"
#include "lib/db/api/db5_info.h"
#include "lib/db/api/db5_replica.h"
#include "lib/ks/imsg.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/handle/ob_vob.h"
#include "lib/vob/query/oplog_read.h"
#include "lib/vob/model/event.h"
#include "lib/vob/model/replica.h"
#include "lib/vob/query/replica_wide.h"
#include "lib/vob/tests/support/oplog_log.h"
#include "lib/vob/tests/support/vob_doubles.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/model/utl_restart.h"
#include "lib/vob/handle/map_hooks.h"

using namespace vob_test;
using oplog_test::entry_spec;

namespace {

// Plain entries rotate through this replica, east and west, so 290 of them give this replica 97,
// east 97 and west 96. The orders of the special entries and many numbers written out in the tests
// follow from this count, so a change here moves them too.
constexpr int kPlain = 290;
// Orders of the special entries (all of this replica, ids 98 to 107).
constexpr vob_oplog_order_t kRemoved = 291, kLive = 292, kBranch = 293, kDeletedEvent = 294,
                            kPlainEvent = 295, kDoA = 296, kDoB = 297, kDoC = 298, kLast = 300;
// Scrubbed: east's id 97 (order 290) and west's id 50 (order 150).
// East's id k sits at order 3k - 1 (ids 1 to 97), west's at 3k (1 to 96).
constexpr vob_oplog_order_t kScrubbedEast = 290, kScrubbedWest = 150;

// The time is derived from the order, so a test can tell which entry a time came from: order 288
// gives 20288. The values stay clear of 7777 and 8888, the times of the two events.
time_t second_time_of(vob_oplog_order_t order) { return time_t(20000 + order); }

// Tracing of the reader at a level for a scope.
struct traced {
    // Subsystem and level are global settings, so the destructor puts both back; otherwise the
    // tracing would go on into whatever runs after the scope.
    explicit traced(int level) {
        imsg_set_trace_subsys("vob/oplog");
        imsg_set_trace_verbosity(level);
    }
    ~traced() {
        imsg_set_trace_verbosity(0);
        imsg_set_trace_subsys("");
    }
};

// A call's results: entries and events.
struct batch {
    // The reader fills these arrays in place, and an entry's event pointer leads into the events
    // array. Both must therefore keep their size and outlive the use of the entries.
    std::vector<oplog_entry_t> entries;
    std::vector<vob_event_legacy_info_t> events;
    // Number of leading slots that hold entries. It is 0 after a failed call, so loops over the
    // batch then see nothing.
    int n = 0;
    int failed_count = -1;  // the out count of a failed call
    // A maximum of 0 still gets one slot, so that data() gives the reader a real address even when
    // no entry is asked for.
    explicit batch(size_t max) : entries(max ? max : 1), events(max ? max : 1) {}
    std::vector<vob_oplog_order_t> orders() const {
        std::vector<vob_oplog_order_t> o;
        for (int i = 0; i < n; ++i) o.push_back(entries[size_t(i)].order);
        return o;
    }
};

// Both ends are included, and the list counts down when from is the larger: range(3, 1) gives 3,
// 2, 1.
std::vector<vob_oplog_order_t> range(vob_oplog_order_t from, vob_oplog_order_t to) {
    std::vector<vob_oplog_order_t> o;
    if (from <= to)
        for (vob_oplog_order_t i = from; i <= to; ++i) o.push_back(i);
    else
        for (vob_oplog_order_t i = from; i >= to; --i) o.push_back(i);
    return o;
}

// Makes the log into h's database (in its update transaction).
struct log_maker {
    log_maker(db_handle_t *handle, db_test::vob_builder &builder) : h(handle), b(builder) {}
    // The handle and the builder serve while the log is being made. The fixture keeps a copy of
    // this object after that, and the tests take from it just the ids and first_do.
    db_handle_t *h;
    db_test::vob_builder &b;
    tbs_dbid_t here = 0, east = 0, west = 0;
    tbs_dbid_t elem = 0, v8 = 0, vx = 0, pred = 0, dov = 0;
    tbs_dbid_t cr_a = 0, cr_b = 0, cr_c = 0, cr_d = 0, cr_p = 0;
    // For each configuration record, the oid of the derived object it was created with. A
    // description that mentions a record by reference shows this oid, so the expected texts are
    // built from it.
    std::map<tbs_dbid_t, tbs_oid_t> first_do;
    tbs_dbid_t event_live = 0;
    // Kept as an oid because the object's dbid can no longer be resolved once it is deleted, while
    // the checkin entry at 291 still has to name it.
    tbs_oid_t removed_oid{};  // of a version deleted since

    tbs_oid_t oid_of(tbs_dbid_t d) {
        tbs_oid_t o{};
        EXPECT_EQ(db_obj_get_oid(h, d, &o), 0);
        return o;
    }
    // Creates a record with the given sub-records and a one-byte body. Without do_oid it belongs
    // to a fresh oid that names no version; with it, the record becomes that of an existing
    // version, as cr_p does for pred.
    tbs_dbid_t cr(std::vector<tbs_dbid_t> subs, const tbs_oid_t *do_oid = nullptr) {
        unsigned char bytes[] = {'x'};
        tbs_cr_compressed_t body{1, 1, bytes};
        tbs_oid_t d = do_oid ? *do_oid : fresh_oid();
        tbs_dbid_t out = 0;
        EXPECT_EQ(db_cr_create(h, 0, &body, &d, 1, subs.data(), int32_t(subs.size()), 1, 2, nullptr, 0, &out), 0);
        first_do[out] = d;
        return out;
    }
    // Builds the objects first, then raises the feature level, deletes what must be missing,
    // appends the entries and scrubs last. The ASSERT macros return from this function alone, so
    // after a failure here the caller still runs on with a half-made log.
    void make(int level) {
        here = b.object(24, "here");
        east = b.object(24, "east");
        west = b.object(24, "west");
        const tbs_dbid_t fl = b.object(15, "FeatureLevel");
        auto e = b.element(2);
        elem = e.element;
        v8 = e.versions[1];
        vx = e.versions[0];
        // The derived object's version dov is appended right after pred, which makes pred its
        // predecessor. The descriptions of dov's checkins rely on this.
        pred = b.append(e.main, 6);
        dov = b.append(e.main, 6);
        const tbs_dbid_t removed = b.append(e.main);
        event_live = b.event(elem, 0, 7777);
        const tbs_dbid_t gone = b.event(elem, 0, 8888);
        ASSERT_EQ(db_start_trans(h, 2, 1), 0);
        ASSERT_EQ(db_attr_type_set_info(h, fl, DB_VTYPE_INTEGER, 0), 0);
        ASSERT_EQ(db_ob_raise_feature_level(h, level), 0);
        ASSERT_EQ(db_set_wk_obj(h, 21, here), 0);
        tbs_dbid_t vob = 0;
        ASSERT_EQ(db_get_wk_obj(h, 1, &vob), 0);
        b.flags(vob, 0x40000);  // the VOB keeps a feature level
        ASSERT_EQ(db_event_delete(h, gone), 0);
        // The oid has to be read before the next step deletes the version.
        removed_oid = oid_of(removed);
        ASSERT_EQ(db_obj_delete(h, removed), 0);
        const tbs_oid_t pred_oid = oid_of(pred);
        // The records form a diamond: A has B, C and P below it, and both B and C have D. D is
        // thus reached twice from A, and P is also the predecessor's own record, which gives the
        // reader two different reasons to write a reference instead of a full record.
        cr_p = cr({}, &pred_oid);
        cr_d = cr({});
        cr_b = cr({cr_d});
        cr_c = cr({cr_d});
        cr_a = cr({cr_b, cr_c, cr_p});
        // Sets what this replica knows of the others to the highest ids appended below, 97 for
        // east and 96 for west. Its own row entry is not set here; the wide row test expects it at
        // 107 after the appends.
        for (auto [row, n] : {std::pair{east, 97u}, {west, 96u}}) {
            vob_epoch_row_entry_t en{row, n};
            ASSERT_EQ(db_replica_set_epoch_row_entry(h, here, &en), 0);
        }
        const tbs_oid_t some = fresh_oid();
        const tbs_dbid_t by[3] = {here, east, west};
        for (int i = 0; i < kPlain; ++i) {
            // With i = 4 the replica is by[1], east, with id 4 / 3 + 1 = 2 and order 5, which
            // agrees with 3k - 1. This replica's entries pass id 0 and leave the numbering to the
            // append, which is expected to give 1 to 97 here and 98 to 107 for the special
            // entries.
            const tbs_dbid_t r = by[i % 3];
            oplog_test::append(h, {r, r == here ? 0u : vob_oplog_id_t(i / 3 + 1), second_time_of(vob_oplog_order_t(i + 1)),
                                   oplog_test::rmreplica(some)});
        }
        // Appends one entry of this replica with the next time in the series: the first call
        // computes 290 + 1 + 0 and gets the time of order 291. The calls below must keep their
        // sequence, since the constants for the special orders depend on it.
        auto special = [&](std::vector<char> data, tbs_dbid_t event, tbs_dbid_t crh = 0) {
            entry_spec s{here, 0, 0, std::move(data), event, crh};
            s.second_time = second_time_of(kPlain + 1 + special_count++);
            oplog_test::append(h, s);
        };
        special(oplog_test::checkin(38, removed_oid), event_live);               // 291
        special(oplog_test::checkin(38, oid_of(v8)), event_live);                // 292
        special(oplog_test::mkbranch33(oid_of(vx), oid_of(v8)), event_live);     // 293
        special(oplog_test::rmreplica(some), gone);                              // 294
        special(oplog_test::checkin(38, oid_of(v8)), event_live);                // 295
        special(oplog_test::checkin(39, oid_of(dov)), event_live, cr_a);         // 296
        special(oplog_test::checkin(39, oid_of(dov)), event_live, cr_b);         // 297
        special(oplog_test::checkin(39, oid_of(dov)), event_live, cr_c);         // 298
        special(oplog_test::rmreplica(some), event_live);                        // 299
        special(oplog_test::rmreplica(some), event_live);                        // 300
        // Scrubbing comes after all the appends, so the other entries keep their orders and the
        // log has holes at 150 and 290.
        const vob_oplog_order_t scrub[2] = {kScrubbedWest, kScrubbedEast};
        ASSERT_EQ(db_oplog_delete_entries(h, scrub, 2), 0);
    }
    // Special entries appended so far; used just to derive their times.
    int special_count = 0;
};

class OplogReader : public vob_fixture {
protected:
    // Makes the log at level 8, where events are read in the current form. The copy into log_
    // comes after make, when the ids have been filled in.
    void SetUp() override {
        open("oplogread", [&](db_handle_t *h, db_test::vob_builder &b) {
            log_maker m(h, b);
            m.make(8);
            log_ = std::make_unique<log_maker>(m);
        });
        // Stands in for the lookup of a version's data container, since these versions have no
        // real one to find. It reads data_pname_answer_ at each call, so a test can change the
        // answer halfway through.
        data_pname_ = std::make_unique<scoped_double<oplog__data_pname_sig>>(
            "ver_get_data_pname", [this](vobinfo_t *, tbs_dbid_t, const tbs_oid_t *, tbs_dbid_t, int, size_t size,
                                         char *buf) -> tbs_status_t {
                if (size) std::snprintf(buf, size, "s/sdft/c");
                return data_pname_answer_;
            });
    }
    void TearDown() override {
        data_pname_.reset();
        // A test that stopped early may have left its cursor open. It has to be closed before the
        // base class tears down, while v_ can still be used.
        if (cursor_) oplog_close_cursor(v_, &cursor_);
        vob_fixture::TearDown();
    }
    // One call on the fixture's cursor.
    tbs_status_t next(batch &out, int max, vob_oplog_order_t start = 0, vob_oplog_order_t stop = 0,
                      int backward = 0, std::vector<vob_epoch_row_entry_t> list = {}, int single = 0,
                      int no_details = 0, size_t at = 0) {
        // Starting at -1 shows whether the reader set the count at all: tests that expect 0 after
        // a failure would see -1 if it had not.
        int got = -1;
        tbs_status_t st = oplog_next_entries(v_, backward, start, stop, int(list.size()),
                                             list.empty() ? nullptr : list.data(), max, single, no_details,
                                             out.events.data() + at, &cursor_, out.entries.data() + at, &got);
        // A failed call's count tells what it released: the caller has nothing.
        out.failed_count = st ? got : -1;
        out.n = int(at) + (st ? 0 : got);
        return st;
    }
    // Gives back the entries from index from up to n. The entries stay in the vector afterwards,
    // but what they point to must not be read any more.
    void release(batch &b, int from = 0) {
        EXPECT_EQ(oplog_free_entries(v_, &cursor_, b.n - from, b.entries.data() + from), 0);
    }
    // Looks among the first n entries. For a missing order it records a failure and returns an
    // empty static entry, so the caller has something valid to refer to and the test can run on to
    // its other checks.
    const oplog_entry_t &at_order(const batch &b, vob_oplog_order_t order) {
        for (int i = 0; i < b.n; ++i)
            if (b.entries[size_t(i)].order == order) return b.entries[size_t(i)];
        ADD_FAILURE() << "no entry of order " << order;
        static oplog_entry_t none{};
        return none;
    }
    std::string oid_text(tbs_dbid_t d) {
        tbs_oid_t o{};
        EXPECT_EQ(map_obj_get_oid(v_, d, &o), 0);
        return text(o);
    }

    std::unique_ptr<log_maker> log_;
    std::unique_ptr<scoped_double<oplog__data_pname_sig>> data_pname_;
    tbs_status_t data_pname_answer_ = 0;
    oplog_cursor_t *cursor_ = nullptr;
};

TEST_F(OplogReader, PositionsStopOrdersAndTheMaximum) {
    struct row {
        const char *what;
        int max;
        vob_oplog_order_t start, stop;
        int backward;
        std::vector<vob_oplog_order_t> first, second;  // two calls on one cursor
    };
    const std::vector<row> rows = {
        {"maximum 0: nothing, a cursor made", 0, 0, 0, 0, {}, {}},
        {"forward from S", 3, 100, 0, 0, {100, 101, 102}, {103, 104, 105}},
        {"backward from S", 3, 100, 0, 1, {100, 99, 98}, {97, 96, 95}},
        {"forward from the start", 2, 0, 0, 0, {1, 2}, {3, 4}},
        {"backward from the end", 2, 0, 0, 1, {300, 299}, {298, 297}},
        {"past the stop order nothing more", 5, 10, 12, 0, {10, 11, 12}, {}},
        {"a scrubbed order is skipped", 3, 149, 0, 0, {149, 151, 152}, {153, 154, 155}},
    };
    for (const row &r : rows) {
        batch b(8);
        ASSERT_EQ(next(b, r.max, r.start, r.stop, r.backward), 0) << r.what;
        ASSERT_NE(cursor_, nullptr) << r.what;
        EXPECT_EQ(b.orders(), r.first) << r.what;
        release(b);
        // The same start order is passed again, yet the results go on: the row starting at 100
        // gives 100 to 102 and then 103 to 105. An existing cursor's place counts for more than
        // the start argument.
        ASSERT_EQ(next(b, r.max == 0 ? 0 : r.max, r.start, r.stop, r.backward), 0) << r.what;
        EXPECT_EQ(b.orders(), r.second) << r.what;
        release(b);
        EXPECT_EQ(oplog_close_cursor(v_, &cursor_), 0);
        EXPECT_EQ(cursor_, nullptr);
    }
    // Reading and closing must leave no transaction open on the handle.
    EXPECT_FALSE(map_db_trans_in_progress(v_));
}

TEST_F(OplogReader, AnEpochListReturnsOnlyWhatTheClientLacks) {
    // Each list entry gives the last id the client has of a replica. Replicas that are not listed
    // contribute nothing: with east at 90 the result is east's ids 91 to 96, at orders 272 to 287.
    // Its id 97 is scrubbed but causes no error, because the next wanted id, 91, is there.
    const log_maker &m = *log_;
    struct row {
        const char *what;
        std::vector<vob_epoch_row_entry_t> list;
        std::vector<vob_oplog_order_t> want;
    };
    // East's id k sits at order 3k - 1, west's at 3k, ids up to 97 and 96.
    const std::vector<row> rows = {
        {"east after 90", {{m.east, 90}}, {272, 275, 278, 281, 284, 287}},
        {"nothing newer", {{m.east, 97}, {m.west, 96}, {m.here, 107}}, {}},
        {"west after 95 and this replica after 105", {{m.west, 95}, {m.here, 105}}, {288, 299, 300}},
    };
    for (const row &r : rows) {
        batch b(64);
        ASSERT_EQ(next(b, 64, 0, 0, 0, r.list), 0) << r.what;
        EXPECT_EQ(b.orders(), r.want) << r.what;
        release(b);
        ASSERT_EQ(oplog_close_cursor(v_, &cursor_), 0);
    }
}

TEST_F(OplogReader, AGapPrintsItsMessagesAndFailsOnceEveryListEntryWasExamined) {
    // A gap is reported when the id directly after the listed one is missing although the epoch
    // row says it exists. East at 96 needs id 97 and west at 49 needs id 50, the two scrubbed
    // entries. The call then fails with 1001 and returns no entries.
    const log_maker &m = *log_;
    struct row {
        const char *what;
        std::vector<vob_epoch_row_entry_t> list;
        std::vector<std::string> lines;  // in order
    };
    const std::string gap = "Gap in oplog entries may indicate missing oplog entries.\n";
    const std::string east = "Can not find oplog from replica \"east\" with id 96\n";
    const std::string west = "Can not find oplog from replica \"west\" with id 49\n";
    const std::string west_first = "First oplog entry from replica \"west\" is 51\n";
    const std::vector<row> rows = {
        {"east's next entry scrubbed, none after it", {{m.east, 96}}, {east, gap}},
        {"west's next entry scrubbed, a later one found", {{m.west, 49}}, {west, west_first, gap}},
        {"both", {{m.east, 96}, {m.west, 49}}, {east, gap, west, west_first, gap}},
    };
    for (const row &r : rows) {
        batch b(8);
        tbs_status_t st = 0;
        std::string err = stderr_of([&] { st = next(b, 8, 0, 0, 0, r.list); });
        EXPECT_EQ(st, 1001) << r.what;
        EXPECT_EQ(b.n, 0) << r.what;
        EXPECT_EQ(b.failed_count, 0) << r.what;
        EXPECT_EQ(cursor_, nullptr) << r.what;
        // The search goes on from the end of the last match, which checks the order and makes a
        // repeated line count twice: the row with both gaps needs the gap message once after
        // east's line and again after west's.
        size_t at = 0;
        for (const std::string &l : r.lines) {
            at = err.find(l, at);
            ASSERT_NE(at, std::string::npos) << r.what << ": " << l << "\n" << err;
            at += l.size();
        }
        EXPECT_EQ(err.find("Error", at), std::string::npos) << r.what << "\n" << err;
    }
    EXPECT_FALSE(map_db_trans_in_progress(v_));
    take_error_log();
}

TEST_F(OplogReader, EntriesCarryTheirEventsVersionsAndDescriptions) {
    const log_maker &m = *log_;
    batch b(10);
    ASSERT_EQ(next(b, 10, kRemoved), 0);
    ASSERT_EQ(b.orders(), range(kRemoved, kLast));
    // Operations in the order in which the special entries were appended, so the k-th one belongs
    // to order 291 + k.
    const std::vector<vob_oplog_op_t> ops = {38, 38, 33, 2, 38, 39, 39, 39, 2, 2};
    for (int i = 0; i < b.n; ++i) {
        const oplog_entry_t &e = b.entries[size_t(i)];
        EXPECT_EQ(e.op, ops[size_t(i)]) << e.order;
        EXPECT_EQ(e.oplog_id, vob_oplog_id_t(98 + i)) << e.order;
        EXPECT_EQ(e.second_time, second_time_of(e.order));
        EXPECT_EQ(text(e.replica), oid_text(m.here));
        ASSERT_NE(e.data, nullptr);
        EXPECT_GT(e.data_size, 0);
        if (e.order == kDeletedEvent) continue;
        // The event of the k-th entry sits in slot k.
        ASSERT_EQ(e.has_event, 1) << e.order;
        // Slots go by the entry's index and not by the number of events found so far. The entry at
        // 294 has no event, but the one at 295 still uses slot 4.
        EXPECT_EQ(e.event, &b.events[size_t(i)]) << e.order;
        EXPECT_EQ(e.event->kind, 1);
        EXPECT_EQ(e.event->time, 7777);
        EXPECT_STREQ(e.event->str1, "u");
    }
    struct row {
        const char *what;
        vob_oplog_order_t order;
        std::string version;  // "" for the null oid
    };
    const row rows[] = {
        {"a removed version: the null version", kRemoved, ""},
        {"a live checkin", kLive, oid_text(m.v8)},
        {"mkbranch: the sixth field, not the fourth oid", kBranch, oid_text(m.v8)},
        {"a derived-object checkin", kDoA, oid_text(m.dov)},
    };
    for (const row &r : rows) {
        const oplog_entry_t &e = at_order(b, r.order);
        EXPECT_EQ(text(e.version), r.version.empty() ? text(TBS_OID_NULL) : r.version) << r.what;
    }
    // A deleted event: flag 0, no event.
    EXPECT_EQ(at_order(b, kDeletedEvent).has_event, 0);
    EXPECT_EQ(at_order(b, kDeletedEvent).event, nullptr);
    // Descriptions share the call's memo: D in full once; the predecessor's
    // record (memoized by the predecessor step) by reference.
    auto ref = [&](tbs_dbid_t cr) { return "=" + text(m.first_do.at(cr)); };
    // Writes a description as nested brackets: a sub-record of kind 2 is expanded in place, while
    // others appear as = and an oid. It is a std::function so that it can call itself.
    std::function<std::string(const oplog_cr_info_t &)> shape = [&](const oplog_cr_info_t &r) {
        std::string s = "(";
        for (int32_t i = 0; i < r.sub_count; ++i) {
            if (i) s += " ";
            s += r.subs[i].kind == 2 ? shape(*r.subs[i].info) : "=" + text(r.subs[i].oid);
        }
        return s + ")";
    };
    struct cr_row {
        vob_oplog_order_t order;
        std::string want;
    };
    // For A, the first sub-record B is written out with D in full, giving (()). C follows and
    // finds D already known, giving (=D), and P is a reference because the predecessor was read
    // first. The entry for B then gets its own record in full at the top, although A showed it
    // before, with D below it as a reference.
    for (const cr_row &r : {cr_row{kDoA, "((()) (" + ref(m.cr_d) + ") " + ref(m.cr_p) + ")"},
                            cr_row{kDoB, "(" + ref(m.cr_d) + ")"}, cr_row{kDoC, "(" + ref(m.cr_d) + ")"}}) {
        const oplog_entry_t &e = at_order(b, r.order);
        ASSERT_NE(e.cr_info, nullptr) << r.order;
        EXPECT_EQ(shape(*e.cr_info), r.want) << r.order;
    }
    for (vob_oplog_order_t o : {kRemoved, kLive, kBranch, kDeletedEvent, kPlainEvent})
        EXPECT_EQ(at_order(b, o).cr_info, nullptr) << o;
    release(b);
    // A version whose data container is gone: the null version.
    data_pname_answer_ = 1002;
    // The open cursor stands at the end of the log, so a new one is needed to read order 292
    // again, this time with the container lookup failing.
    ASSERT_EQ(oplog_close_cursor(v_, &cursor_), 0);
    ASSERT_EQ(next(b, 1, kLive), 0);
    EXPECT_EQ(text(b.entries[0].version), text(TBS_OID_NULL));
    release(b);
    take_error_log();
}

TEST_F(OplogReader, NoDetailsMeansNoEventVersionOrDescription) {
    batch b(10);
    call_hook hook;
    ASSERT_EQ(next(b, 10, kRemoved, 0, 0, {}, 0, 1), 0);
    ASSERT_EQ(b.n, 10);
    for (int i = 0; i < b.n; ++i) {
        const oplog_entry_t &e = b.entries[size_t(i)];
        EXPECT_EQ(e.has_event, 0) << e.order;
        EXPECT_EQ(e.event, nullptr) << e.order;
        EXPECT_EQ(text(e.version), text(TBS_OID_NULL)) << e.order;
        EXPECT_EQ(e.cr_info, nullptr) << e.order;
        // The operation code is still filled in, as it comes from the entry's data and not from a
        // further database read.
        EXPECT_NE(e.op, 0u) << e.order;
    }
    // The counts show that the details are not even read, rather than read and then dropped.
    EXPECT_EQ(hook.count("db_event_get_info"), 0);
    EXPECT_EQ(hook.count("db_cr_get"), 0);
    release(b);
}

// Two batches, the older with 128 entries handed out, the current with 28.
TEST_F(OplogReader, ReleasesFreeTheOlderBatchFirst) {
    struct row {
        int released;
        bool older_freed;
        int older_left, current_left;
    };
    for (const row &r : {row{100, false, 28, 28}, row{156, true, 0, 0}}) {
        batch b(156);
        ASSERT_EQ(next(b, 128), 0);
        ASSERT_EQ(b.n, 128);
        // The results go behind the first 128. The first batch has been handed out in full, so
        // this call has to load a second one of 128 entries, orders 129 to 257 without 150, and
        // takes 28 of them, up to order 157.
        ASSERT_EQ(next(b, 28, 0, 0, 0, {}, 0, 0, 128), 0);
        ASSERT_EQ(b.n, 156);
        std::vector<vob_oplog_order_t> want = range(1, 157);
        // The range starts at 1, so order k sits at index k - 1.
        want.erase(want.begin() + (kScrubbedWest - 1));
        EXPECT_EQ(b.orders(), want);
        ASSERT_NE(cursor_, nullptr);
        oplog_batch_t *older = nullptr, *current = cursor_->slot;
        ASSERT_NE(current, nullptr);
        // The test looks into the cursor itself, as the release accounting does not show in the
        // results. The older batch is the slot that still has a buffer but is not the current one.
        for (int32_t i = 0; i < cursor_->capacity; ++i)
            if (cursor_->slots[i].buffer && &cursor_->slots[i] != current) older = &cursor_->slots[i];
        ASSERT_NE(older, nullptr);
        EXPECT_EQ(older->handed_out, 128);
        EXPECT_EQ(current->handed_out, 28);
        EXPECT_EQ(current->count, 128);
        ASSERT_EQ(oplog_free_entries(v_, &cursor_, r.released, b.entries.data()), 0);
        // Releasing 100 leaves 128 - 100 = 28 entries in the older batch, so its buffer must stay.
        // Releasing 156 uses up its 128 and takes the other 28 from the current batch, whose
        // buffer is kept even at 0 because entries in it are still to be handed out.
        EXPECT_EQ(older->buffer == nullptr, r.older_freed) << r.released;
        EXPECT_EQ(older->handed_out, r.older_left) << r.released;
        EXPECT_NE(current->buffer, nullptr) << r.released;
        EXPECT_EQ(current->handed_out, r.current_left) << r.released;
        // The rest of the current batch still reads on.
        batch more(4);
        ASSERT_EQ(next(more, 2), 0);
        EXPECT_EQ(more.orders(), range(158, 159)) << r.released;
        release(more);
        if (r.released < 156) {
            // The 56 entries that are left are given back before the cursor is closed.
            std::vector<oplog_entry_t> rest(b.entries.begin() + r.released, b.entries.end());
            ASSERT_EQ(oplog_free_entries(v_, &cursor_, int(rest.size()), rest.data()), 0);
        }
        ASSERT_EQ(oplog_close_cursor(v_, &cursor_), 0);
    }
}

TEST_F(OplogReader, OutOfMemoryMidBatchReturnsTheEntriesBeforeIt) {
    call_hook hook;
    // The first description, for order 296, succeeds and the second, for 297, fails. Since one
    // entry is complete by then, the call returns it with status 0 instead of an error.
    oplog_test::fail_nth(hook, "oplog_entry_cr_alloc", 2, 1);
    batch b(5);
    ASSERT_EQ(next(b, 5, kDoA), 0);
    EXPECT_EQ(b.orders(), (std::vector<vob_oplog_order_t>{kDoA}));
    release(b);
    // The cursor resumes at the entry that failed.
    ASSERT_EQ(next(b, 5, kDoA), 0);
    EXPECT_EQ(b.orders(), range(kDoB, kLast));
    // The entry that failed must come back complete, and not with the description left out.
    ASSERT_NE(at_order(b, kDoB).cr_info, nullptr);
    release(b);
    ASSERT_EQ(oplog_close_cursor(v_, &cursor_), 0);
    // Failing at the first entry of a call: 1062, nothing returned.
    oplog_test::fail_nth(hook, "oplog_entry_cr_alloc", 1, 1);
    EXPECT_EQ(next(b, 5, kDoB), 1062);
    EXPECT_EQ(b.n, 0);
    EXPECT_EQ(b.failed_count, 0);  // the entry it was taking is not counted
    EXPECT_EQ(cursor_, nullptr);
    take_error_log();
}

TEST_F(OplogReader, OtherFailuresReleaseEverythingTheCallProduced) {
    // Unlike running out of memory for a description, these failures discard even the entries
    // completed before them. The out count still tells how many those were.
    struct row {
        const char *what;
        const char *call;
        int fail_at;
        int32_t answer;
        bool given_cursor;    // also on a cursor of an earlier call
        int completed;        // the failed call's count: entries from kRemoved before it
        int completed_given;  // the same on the given cursor (from kLive)
    };
    // Every entry reads one event and one replica oid; the fourth record
    // read belongs to kDoA's entry (its predecessor's, then its own).
    const row rows[] = {
        {"an event read", "db_event_get_info", 3, 5, true, 2, 2},
        {"a description's read", "db_cr_get", 4, 5, true, 5, 4},
        {"a batch buffer", "oplog_batch_alloc", 1, 1, false, 0, 0},
        {"the replica's oid", "db_obj_get_oid", 3, 5, true, 2, 2},
    };
    for (const row &r : rows) {
        // A cursor made by the failed call is destroyed.
        {
            call_hook hook;
            oplog_test::fail_nth(hook, r.call, r.fail_at, r.answer);
            batch b(10);
            tbs_status_t st = 0;
            stderr_of([&] { st = next(b, 10, kRemoved); });
            EXPECT_NE(st, 0) << r.what;
            EXPECT_EQ(b.n, 0) << r.what;
            EXPECT_EQ(b.failed_count, r.completed) << r.what;
            EXPECT_EQ(cursor_, nullptr) << r.what;
            EXPECT_FALSE(map_db_trans_in_progress(v_)) << r.what;
        }
        if (!r.given_cursor) continue;
        // A cursor it was given reads again from where the call started.
        batch b(10);
        ASSERT_EQ(next(b, 1, kRemoved), 0) << r.what;
        release(b);
        {
            call_hook hook;
            oplog_test::fail_nth(hook, r.call, r.fail_at, r.answer);
            tbs_status_t st = 0;
            stderr_of([&] { st = next(b, 9, kRemoved); });
            EXPECT_NE(st, 0) << r.what;
            EXPECT_EQ(b.failed_count, r.completed_given) << r.what;
            ASSERT_NE(cursor_, nullptr) << r.what;
        }
        ASSERT_EQ(next(b, 9, kRemoved), 0) << r.what;
        // The failed call had already gone past order 292. Getting it again shows that the cursor
        // was set back, so that a caller can simply repeat the call and lose nothing.
        EXPECT_EQ(b.orders(), range(kLive, kLast)) << r.what;
        release(b);
        ASSERT_EQ(oplog_close_cursor(v_, &cursor_), 0);
    }
    take_error_log();
}

TEST_F(OplogReader, SingleEventsOfEntries) {
    batch b(10);
    ASSERT_EQ(next(b, 10, kRemoved), 0);
    const oplog_entry_t &with = at_order(b, kLive), &without = at_order(b, kDeletedEvent);
    // The record of now is the events module's: the caller's name (the
    // storage-pool server's clock stands in).
    scoped_double<decltype(ob_get_time)> clock("ob_get_time", [](vobinfo_t *, time_t *t) {
        *t = 99;
        return tbs_status_t(0);
    });
    vob_event_info_t now{};
    ASSERT_EQ(event_info_get_curr(v_, STG_AREA_HEAP, &now), 0);
    // The name is copied out, since the record that holds it is freed on the next line.
    const std::string me = now.str1 ? now.str1 : "";
    event_info_free(v_, &now);
    vob_event_info_t *ev = nullptr;
    ASSERT_EQ(oplog_get_event(v_, &with, &ev), 0);
    EXPECT_EQ(ev->kind, 1);
    EXPECT_EQ(ev->time.tv_sec, 7777);
    EXPECT_EQ(ev->time.tv_usec, 0);
    EXPECT_STREQ(ev->str1, "u");
    // No event: the record of now with the entry's second time, operation 0.
    for (const oplog_entry_t *e : {&without, &at_order(b, kLast)}) {
        // Works on a copy: the last entry does have an event, and clearing it in the batch itself
        // would change what is released at the end.
        oplog_entry_t copy = *e;
        if (e->order == kLast) {
            copy.has_event = 0;
            copy.event = nullptr;
        }
        ASSERT_EQ(oplog_get_event(v_, &copy, &ev), 0);
        EXPECT_EQ(std::string(ev->str1 ? ev->str1 : ""), me);
        // The time has to be the entry's own, 20294 or 20300; a result of 99 would mean that the
        // time of the clock had been left in.
        EXPECT_EQ(ev->time.tv_sec, int32_t(second_time_of(e->order)));
        EXPECT_EQ(ev->order, 0);
    }
    oplog_entry_t odd = with;
    odd.has_event = 2;
    EXPECT_EQ(oplog_get_event(v_, &odd, &ev), 1001);
    EXPECT_NE(take_error_log(), "");
    release(b);
}

TEST_F(OplogReader, IdsToOrders) {
    const log_maker &m = *log_;
    vob_oplog_order_t order = 0;
    ASSERT_EQ(oplog_id_to_order(v_, m.east, 96, &order), 0);
    // East's id 96 sits at 3 * 96 - 1 = 287.
    EXPECT_EQ(order, 287u);
    struct row {
        int level;
        bool traced;
    };
    // The result is 1002 in both rows. The tracing level decides just whether the message about
    // the scrubbed entry is printed.
    for (const row &r : {row{0, false}, row{2, true}}) {
        traced t(r.level);
        tbs_status_t st = 0;
        testing::internal::CaptureStdout();
        std::string err = stderr_of([&] { st = oplog_id_to_order(v_, m.east, 97, &order); });
        // Both output streams are joined, so the check does not depend on which of them the trace
        // goes to.
        std::string all = err + testing::internal::GetCapturedStdout();
        EXPECT_EQ(st, 1002);
        EXPECT_EQ(all.find("oplog entry (replica_dbid " + std::to_string(m.east) +
                           ", oplog_id 97) appears to have been scrubbed") != std::string::npos,
                  r.traced) << all;
        EXPECT_FALSE(map_db_trans_in_progress(v_));
    }
}

TEST_F(OplogReader, WideEpochRowsHaveTheTimesOfTheirEntries) {
    const log_maker &m = *log_;
    replica_wide_epoch_row_entry_t *wide = nullptr;
    int32_t n = 0;
    ASSERT_EQ(replica_get_wide_epoch_row(v_, m.here, STG_AREA_HEAP, &wide, &n), 0);
    ASSERT_EQ(n, 3);
    struct want_t {
        tbs_dbid_t replica;
        vob_oplog_id_t id;
        time_t time;
    };
    // A row entry's time is looked up through its log entry. East's id 97 is scrubbed, so its time
    // is 0, while west's id 96 at order 288 gives 20288 and this replica's 107 at order 300 gives
    // 20300.
    const want_t want[] = {{m.east, 97, 0}, {m.west, 96, second_time_of(288)}, {m.here, 107, second_time_of(kLast)}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(wide[i].replica, want[i].replica) << i;
        EXPECT_EQ(wide[i].id, want[i].id) << i;
        EXPECT_EQ(wide[i].time, want[i].time) << i;
    }
    EXPECT_EQ(replica_free_wide_epoch_row(v_, m.here, wide), 0);
    call_hook hook;
    // When the wide row cannot be allocated, the plain epoch row read before it must still be
    // freed, and the transaction ended.
    hook.answer("replica_wide_row_alloc", 1);
    EXPECT_EQ(replica_get_wide_epoch_row(v_, m.here, STG_AREA_HEAP, &wide, &n), 1062);
    EXPECT_EQ(hook.count("db_replica_free_epoch_row"), 1);
    EXPECT_FALSE(map_db_trans_in_progress(v_));
}

// Below feature level 7 events come in the legacy form.
class OplogReaderAtLevel6 : public OplogReader {
protected:
    // Replaces the base SetUp instead of calling it, because the level has to be chosen while the
    // log is made. The log is otherwise the same, so the order constants hold here too.
    void SetUp() override {
        open("oplogread6", [&](db_handle_t *h, db_test::vob_builder &b) {
            log_maker m(h, b);
            m.make(6);
            log_ = std::make_unique<log_maker>(m);
        });
        data_pname_ = std::make_unique<scoped_double<oplog__data_pname_sig>>(
            "ver_get_data_pname",
            [](vobinfo_t *, tbs_dbid_t, const tbs_oid_t *, tbs_dbid_t, int, size_t, char *) -> tbs_status_t { return 0; });
    }
};

TEST_F(OplogReaderAtLevel6, EventsAreReadInTheLegacyForm) {
    call_hook hook;
    batch b(3);
    ASSERT_EQ(next(b, 3, kRemoved), 0);
    ASSERT_EQ(b.n, 3);
    // Three entries cost three reads of the legacy form and none of the current one, which shows
    // that the choice follows the feature level.
    EXPECT_EQ(hook.count("db_event_legacy_get_info"), 3);
    EXPECT_EQ(hook.count("db_event_get_info"), 0);
    for (int i = 0; i < b.n; ++i) {
        ASSERT_EQ(b.entries[size_t(i)].has_event, 1);
        EXPECT_EQ(b.entries[size_t(i)].event->time, 7777);
        EXPECT_STREQ(b.entries[size_t(i)].event->str1, "u");
    }
    EXPECT_EQ(text(at_order(b, kBranch).version), oid_text(log_->v8));
    release(b);
}

}  // namespace

namespace {

// An entry may name at most one event.
TEST_F(OplogReader, AnEntryWithTwoEventReferencesIsRefused) {
    vob_oplog_order_t order = 0;
    {
        db_handle_t *h = nullptr;
        ASSERT_EQ(map_db_start_trans(v_, 1, 2, &h), 0);
        std::vector<char> data = oplog_test::rmreplica(fresh_oid());
        // Names the same live event twice, so the refusal is about the number of references and
        // not about an event that cannot be found.
        int32_t ints[2] = {int32_t(log_->event_live), int32_t(log_->event_live)};
        db_oplog_entry_t d{log_->east, 500, 1, 0, 2, ints, uint32_t(data.size()), data.data(), 5000, 0};
        ASSERT_EQ(db_dl_utl_oplog_append_entry(h, &d, &order), 0);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    }
    batch b(4);
    tbs_status_t st = 0;
    // Starts one entry early. Order 300 is fine by itself, but the bad entry behind it makes the
    // whole call fail and nothing is returned.
    std::string err = stderr_of([&] { st = next(b, 4, kLast); });
    EXPECT_EQ(st, 1001);
    EXPECT_EQ(b.n, 0);
    EXPECT_EQ(cursor_, nullptr);
    EXPECT_NE(take_error_log().find("Unexpected error."), std::string::npos);
    // Without details the entry is refused all the same.
    err = stderr_of([&] { st = next(b, 4, order, 0, 0, {}, 0, 1); });
    EXPECT_EQ(st, 1001);
    take_error_log();
}

}  // namespace

namespace {

// Kept outside the test because the clock is set as a plain function, which can carry no state of
// its own.
int64_t g_restart_now = 1000;
// Ten seconds pass at every reading: every restart step restarts.
int64_t stepping_clock() { return g_restart_now += 10; }

TEST_F(OplogReader, TheScanSurvivesTransactionRestarts) {
    struct row {
        const char *what;
        bool restarting;
    };
    std::vector<vob_oplog_order_t> want = range(1, kLast);
    // The higher order is erased first; the other way round, everything behind 150 would move down
    // by one and the second index would hit the wrong order.
    want.erase(want.begin() + (kScrubbedEast - 1));
    want.erase(want.begin() + (kScrubbedWest - 1));
    int calm_starts = 0;
    // The still clock has to come first, as its count is the baseline for the other row.
    for (const row &r : {row{"a still clock", false}, row{"restarts between batches", true}}) {
        utl__set_restart_clock(r.restarting ? stepping_clock : nullptr);
        call_hook hook;
        batch b(300);
        ASSERT_EQ(next(b, 300), 0) << r.what;
        utl__set_restart_clock(nullptr);
        EXPECT_EQ(b.orders(), want) << r.what;
        const int starts = hook.count("db_end_trans");
        if (!r.restarting) calm_starts = starts;
        else EXPECT_GT(starts, calm_starts + 1) << r.what;
        release(b);
        ASSERT_EQ(oplog_close_cursor(v_, &cursor_), 0);
    }
}

}  // namespace
