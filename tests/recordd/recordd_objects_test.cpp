// The object, version, event, directory, checkout and container procedures
// served in this process against a VOB with several objects of each kind:
// golden bytes written by hand, one walk over every iterator, and the
// cases of the database calls that the replies carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db2_event.h"
#include "lib/db/api/db2_ver.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/recordd/dbrpc_dispatch.h"
#include "lib/recordd/dbrpc_object_calls.h"
#include "tests/recordd/support/recordd_env.h"
#include "tests/recordd/support/recordd_vob.h"

namespace {

using namespace recordd_test;

// Reads reply units in order.
struct reader {
    // The reader only refers to the reply, so the bytes must outlive it.
    const bytes &b;
    size_t at = 0;
    // Units are big-endian: 00 00 01 02 gives 258. At the end of the reply the loop stops, so a
    // short reply gives a smaller number and does not read beyond the vector.
    uint32_t u() {
        uint32_t w = 0;
        for (int k = 0; k < 4 && at < b.size(); ++k) w = (w << 8) | b[at++];
        return w;
    }
    int32_t i() { return static_cast<int32_t>(u()); }
    // An optional cell takes two units, a presence flag of 1 and then the value. An absent cell is
    // recorded as a failure, but the next unit is still consumed as its value.
    uint32_t opt() {
        EXPECT_EQ(u(), 1u) << "an absent out-cell at " << at;
        return u();
    }
    std::string text() {
        uint32_t n = u();
        std::string s(b.begin() + at, b.begin() + at + n);
        // The bytes are padded to a multiple of four: a text of 5 advances by 5 + 3, and the outer
        // remainder turns the padding of a text of 4 from 4 into 0.
        at += n + (4 - n % 4) % 4;
        return s;
    }
    void skip(size_t n) { at += n; }
    bool done() const { return at == b.size(); }
};

// Filled once per suite and shared by its tests, so a test that stores something has to abort its
// transaction or leave the contents as the others expect them.
vob_content g;

class RecorddObjects : public testing::Test {
protected:
    // The derived RecorddIterators suite inherits this set-up and runs it for itself, so g is
    // filled before any iterator row reads it.
    static void SetUpTestSuite() {
        ASSERT_TRUE(recordd_env::setup());
        ASSERT_TRUE(make_vob(&g, "objects"));
    }
    static void TearDownTestSuite() { db_shut_all_dbs(); }
    // The two units that begin most requests here: a 0 and the index of the open handle.
    // Procedures that take a list put its count in front of them and therefore build their request
    // by hand.
    wire req() { return std::move(wire().u(0).i(g.index)); }
};

std::string hexs(const bytes &b) { return orvo_test::to_hex(b); }

// Read calls leave their read transaction open on the handle; an update
// transaction starts after it ends.
db_status_t start_update() {
    // A non-zero trans_kind means that a transaction is open on the handle. The tests that store
    // call this first, whatever the reads before them left behind.
    if (g.h->trans_kind) {
        EXPECT_EQ(db_end_trans(g.h), 0);
    }
    return db_start_trans(g.h, 2, 1);
}

// ---- golden bytes ----

TEST_F(RecorddObjects, DirectoryListingIntoABufferOfNamesAndEntries) {
    const tbs_dbid_t dv = g.d.versions[0];
    // Ten entries, at most 4 of them, into 256 bytes.
    bytes got = served(23, req().u(dv).u(0).u(0).u(256).i(4).b);
    wire want;
    // The bytes used come first (4 names of 3 bytes make 12), then the buffer size echoed, the
    // entry count, the maximum echoed and the status.
    want.opt(12).u(256).opt(4).i(4).i(0);
    want.u(12);  // n0 n1 n2 n3 with their NULs
    for (int k = 0; k < 4; ++k) want.b.insert(want.b.end(), {'n', uint8_t('0' + k), 0});
    want.u(4);
    // Each entry carries its dbid, the offset at which the next entry starts, and where its name
    // begins in the name bytes: for n2 these are named[2], 5 and 6.
    for (int k = 0; k < 4; ++k) want.u(g.named[k]).u(3 + k).u(3 * k);
    want.opt(0);
    EXPECT_EQ(hexs(got), hexs(want.b));

    // From the offset of the eighth: the last two, and the end.
    got = served(23, req().u(dv).u(0).u(10).u(256).i(4).b);
    wire tail;
    tail.opt(6).u(256).opt(2).i(4).i(0).u(6);
    // The names fill 6 bytes; the last two zeros are padding up to 8 and are not counted in the 6.
    tail.b.insert(tail.b.end(), {'n', '8', 0, 'n', '9', 0, 0, 0});
    // Name positions count from the start of this reply's own bytes, so n9 is at 3. The final cell
    // is now 1, where the first listing, which stopped early, had 0.
    tail.u(2).u(g.named[8]).u(11).u(0).u(g.named[9]).u(12).u(3).opt(1);
    EXPECT_EQ(hexs(got), hexs(tail.b));

    // m = 0: no entry and no byte.
    got = served(23, req().u(dv).u(0).u(0).u(256).i(0).b);
    reader r{got};
    uint32_t used = r.opt(), b = r.u(), n = r.opt();
    EXPECT_EQ(b, 256u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(r.i(), 0);  // m
    r.i();                // the call's status
    EXPECT_EQ(r.u(), used);
    // The name bytes are padded to whole units, so the used count is rounded up: 0 skips nothing,
    // 5 would skip 8.
    r.skip((used + 3) / 4 * 4);
    EXPECT_EQ(r.u(), 0u);  // no entries
}

TEST_F(RecorddObjects, OidsToDbidsSendsTheCountLast) {
    tbs_oid_t o0{}, o1{}, unknown{};
    ASSERT_EQ(db_obj_get_oid(g.h, g.e[0].element, &o0), 0);
    ASSERT_EQ(db_obj_get_oid(g.h, g.d.element, &o1), 0);
    unknown.time_low = 0xdeadbeef;
    // The unknown oid stands between two known ones to show that it keeps its place: it is
    // answered with dbid 0, the status stays 0 and the final count is still 3.
    bytes got = served(348, wire().i(3).u(0).i(g.index).u(3).oid(o0).oid(unknown).oid(o1).b);
    EXPECT_EQ(hexs(got), hexs(wire().i(0).i(3).u(3).u(g.e[0].element).u(0).u(g.d.element).opt(3).b));
    got = served(348, wire().i(0).u(0).i(g.index).u(0).b);
    EXPECT_EQ(hexs(got), hexs(wire().i(0).i(0).u(0).opt(0).b));
    // The array must have the count's length.
    bool decoded = true;
    // The count says 2 and the array holds 1, so decoding has to fail before any database call is
    // made.
    served(348, wire().i(2).u(0).i(g.index).u(1).oid(o0).b, &decoded);
    EXPECT_FALSE(decoded);
}

TEST_F(RecorddObjects, NameIntoTheCallersBuffer) {
    bytes got = served(16, req().u(g.label_type).i(16).b);
    EXPECT_EQ(hexs(got), hexs(wire().i(0).i(16).text("REL_1").b));
    // A buffer of 4: the call's own cut, and the size echoed.
    got = served(16, req().u(g.label_type).i(4).b);
    // Four bytes hold three characters and the NUL, so REL_1 comes back as REL with status 1.
    EXPECT_EQ(hexs(got), hexs(wire().i(1).i(4).text("REL").b));
}

TEST_F(RecorddObjects, LongEventsTakeThePositionBeforeTheTimeRange) {
    dbrpc_obj_next_long_events_req_t r{};
    uint32_t cursor = 0;
    // The position is passed by pointer and travels as an optional cell; 0 asks for a walk from
    // the start.
    r.obj = g.e[0].element, r.mtype = 5, r.cursor = &cursor;
    r.start = 1000000, r.stop = -2, r.max = 8, r.want_element = 1;
    // The client encoder takes the handle index from this global and not from the request, so it
    // must be set before encoding or the second unit would not match req().
    dbrpc_client_handle_index = g.index;
    char buf[128];
    ks_xdr_t x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_TRUE(xdr_dbrpc_obj_next_long_events_req_t_client(&x, &r));
    bytes enc(buf, buf + xdr_getpos(&x));
    wire want = req();
    want.u(g.e[0].element).i(5).opt(0).i(1000000).i(-2).i(8).i(1);
    EXPECT_EQ(hexs(enc), hexs(want.b));
    // A time_t is one unit: a time beyond it cannot be sent.
    r.start = int64_t(1) << 33;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    EXPECT_FALSE(xdr_dbrpc_obj_next_long_events_req_t_client(&x, &r));

    // The element's two events, newest first, as long records.
    bytes got = served(468, req().u(g.e[0].element).i(5).opt(0).i(0).i(0).i(8).i(1).b);
    reader rd{got};
    EXPECT_EQ(rd.opt(), 2u);
    EXPECT_EQ(rd.i(), 0);
    EXPECT_EQ(rd.opt(), 0u);  // the walk ended
    EXPECT_EQ(rd.i(), 8);
    EXPECT_EQ(rd.u(), 2u);
    // The first unit of a record is the dbid of its event, and index 1 is the later of the two,
    // which proves the order.
    EXPECT_EQ(rd.u(), g.e0_events[1]);
}

TEST_F(RecorddObjects, CheckoutInformationWithItsViewTexts) {
    tbs_dbid_t version, branch, view, numbered, master;
    int32_t reserved, flags;
    vob_ver_num_t number;
    tbs_uuid_t uuid;
    char t1[64], t2[64];
    // The direct call supplies the master and the uuid, which the expected bytes below need. The
    // asserts after it stop the test if the fixture is not the checkout those bytes describe.
    ASSERT_EQ(db_ckout_get_info(g.h, g.ck1, &version, &branch, &view, &reserved, &flags, &numbered,
                                &number, &master, &uuid, 64, t1, 64, t2),
              0);
    ASSERT_EQ(branch, g.e[1].main);
    ASSERT_EQ(view, g.v1);
    bytes got = served(330, req().u(g.ck1).i(64).i(64).b);
    wire want;
    // After the status the cells follow the order of the direct call's out-parameters. Both texts
    // come last, each behind the size that was asked for.
    want.i(0).opt(g.ck1).opt(g.e[1].main).opt(g.v1).opt(1).opt(0).opt(g.e[1].versions[2]).opt(2).opt(master);
    want.u(1).uuid(uuid).i(64).text("host:/v1").i(64).text("v1");
    EXPECT_EQ(hexs(got), hexs(want.b));
    // size1 = 0: one byte, which holds only the NUL; the call says 14.
    got = served(330, req().u(g.ck1).i(0).i(64).b);
    wire cut;
    // Only the first text suffers from its size of 0. Every other cell and the second text are
    // sent as before, although the status is 14.
    cut.i(14).opt(g.ck1).opt(g.e[1].main).opt(g.v1).opt(1).opt(0).opt(g.e[1].versions[2]).opt(2).opt(master);
    cut.u(1).uuid(uuid).i(0).text("").i(64).text("v1");
    EXPECT_EQ(hexs(got), hexs(cut.b));
}

// ---- every iterator walked ----

struct iter_row {
    uint32_t proc;
    const char *what;
    std::function<wire(wire)> before;  // arguments before the position
    std::function<wire(wire)> between;  // between the position and the maximum
    std::function<wire(wire)> after;    // after the maximum
    size_t elem;                        // wire bytes of one element
};

// For rows that have no arguments at that place.
wire none(wire w) { return w; }

// The rows are built when the tests are registered, before any suite set-up has filled g. That is
// why the arguments are functions: they read g when step() calls them, whereas plain values would
// be those of an empty vob_content.
std::vector<iter_row> iterator_rows() {
    // Encoded sizes in bytes. A legacy event record is one unit shorter than a current one; a
    // wrong size here makes step() end away from the end of the reply.
    const size_t dbid = 4, ev = 72, legacy = 68;
    // The credentials are encoded by the library's own XDR routine, so the row does not depend on
    // their layout. A presence unit goes in front and two more units follow.
    auto creds = [](wire w) {
        credutl_sid_credentials_t c{};
        char buf[2048];
        ks_xdr_t x;
        xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
        xdr_credutl_sid_credentials_t(&x, &c);
        w.u(1).raw(bytes(buf, buf + xdr_getpos(&x)));
        return std::move(w.u(1).u(1));
    };
    return {
        {28, "sub-branches of a branch", [](wire w) { return std::move(w.u(g.e[0].main)); }, none, none, dbid},
        {30, "branches of a type", [](wire w) { return std::move(w.u(0).u(g.dev)); }, none, none, dbid},
        {34, "versions of a branch", [](wire w) { return std::move(w.u(g.e[0].main)); }, none, none, dbid},
        {35, "branches at a version", [](wire w) { return std::move(w.u(g.e[0].versions[1])); }, none, none, dbid},
        {56, "directory versions holding", [](wire w) { return std::move(w.u(g.e[0].element).i(0)); }, none, none, dbid},
        {486, "versions of a directory holding", [](wire w) { return std::move(w.u(g.e[0].element).u(g.d.element)); }, none, none, dbid},
        {68, "checkouts", [](wire w) { return std::move(w.u(0).u(0)); }, none, none, dbid},
        {76, "objects of a kind", [](wire w) { return std::move(w.i(5)); }, none, none, dbid},
        {137, "objects of a type", [](wire w) { return std::move(w.u(g.main_type)); }, none, none, dbid},
        {220, "events of an object", [](wire w) { return std::move(w.u(g.e[0].element).i(1)); }, none, none, dbid},
        {468, "long events of an object", [](wire w) { return std::move(w.u(g.e[1].element).i(5)); },
         [](wire w) { return std::move(w.i(0).i(0)); }, [](wire w) { return std::move(w.i(1)); }, ev},
        {239, "legacy long events of an object", [](wire w) { return std::move(w.u(g.e[1].element).i(5)); },
         [](wire w) { return std::move(w.i(0).i(0)); }, [](wire w) { return std::move(w.i(1)); }, legacy},
        {465, "events of an element", [](wire w) { return std::move(w.u(g.e[2].element)); }, none, none, ev},
        {216, "legacy events of an element", [](wire w) { return std::move(w.u(g.e[2].element)); }, none, none, legacy},
        {466, "every event", none, none, none, ev},
        {215, "every event, legacy", none, none, none, legacy},
        {487, "every event the credentials see", none, none, creds, ev},
    };
}

// What one call of an iterator answered.
struct walked {
    int32_t status = 0;
    uint32_t cursor = 0, count = 0;
    std::vector<uint32_t> keys;  // each element's first unit
};

// Makes one call and takes its reply apart: count, status, new position, maximum echoed, then the
// array. Those parts take 28 bytes, so a reply with one 72-byte event has 100.
walked step(const iter_row &row, uint32_t cursor, int32_t max) {
    wire w = row.before(wire().u(0).i(g.index));
    w.opt(cursor);
    w = row.between(std::move(w));
    w.i(max);
    w = row.after(std::move(w));
    bool decoded = false;
    bytes got = served(row.proc, w.b, &decoded);
    EXPECT_TRUE(decoded);
    reader r{got};
    walked s;
    s.count = r.opt();
    s.status = r.i();
    s.cursor = r.opt();
    EXPECT_EQ(r.i(), max);
    uint32_t n = r.u();
    // The count travels twice, as an out-cell and as the length of the array, and the two must
    // agree.
    EXPECT_EQ(n, s.count);
    for (uint32_t k = 0; k < n; ++k) {
        size_t at = r.at;
        s.keys.push_back(r.u());
        // The position is set from the start of the element and not from where the key ended, so a
        // 4-byte dbid and a 72-byte event are stepped over in the same way.
        r.at = at + row.elem;
    }
    EXPECT_TRUE(r.done()) << got.size() << " bytes, " << r.at << " read";
    return s;
}

class RecorddIterators : public RecorddObjects, public testing::WithParamInterface<iter_row> {};

TEST_P(RecorddIterators, MaxOneVisitsEachItemOnceAndMaxZeroSendsNone) {
    const iter_row &row = GetParam();
    SCOPED_TRACE(row.what);
    std::vector<uint32_t> all;
    uint32_t cursor = 0;
    // The limit turns a walk that never returns position 0 into a failure of the check after the
    // loop instead of an endless test.
    for (int calls = 0; calls < 1000; ++calls) {
        walked s = step(row, cursor, 1);
        ASSERT_EQ(s.status, 0);
        // An empty answer is allowed, because a walk may need one more call to find that nothing
        // is left.
        ASSERT_LE(s.keys.size(), 1u);
        all.insert(all.end(), s.keys.begin(), s.keys.end());
        cursor = s.cursor;
        if (cursor == 0) break;
    }
    EXPECT_EQ(cursor, 0u);
    std::vector<uint32_t> at_once;
    cursor = 0;
    // A procedure may answer fewer than the 1000 asked for, so this walk also goes on until the
    // position is 0.
    do {
        walked s = step(row, cursor, 1000);
        ASSERT_EQ(s.status, 0);
        at_once.insert(at_once.end(), s.keys.begin(), s.keys.end());
        cursor = s.cursor;
    } while (cursor != 0);
    // With fewer than two items, neither the order nor the absence of duplicates would be tested.
    EXPECT_GE(all.size(), 2u);
    EXPECT_EQ(all, at_once);
    // The set drops repeated keys, so equal sizes mean that no item was visited twice.
    EXPECT_EQ(std::set<uint32_t>(all.begin(), all.end()).size(), all.size());

    walked zero = step(row, 0, 0);
    EXPECT_TRUE(zero.keys.empty());
    // A maximum of 0 may still open a walk on the server. Procedure 6 closes it and answers with
    // the position set back to 0.
    if (zero.cursor != 0) {
        // The walk the call opened ends early.
        bytes got = served(6, wire().u(0).i(g.index).opt(zero.cursor).b);
        EXPECT_EQ(hexs(got), hexs(wire().i(0).opt(0).b));
    }
}

// The procedure number becomes the test's name, as in proc34. gtest refuses duplicate names, so a
// procedure can have only one row.
INSTANTIATE_TEST_SUITE_P(Every, RecorddIterators, testing::ValuesIn(iterator_rows()),
                         [](const testing::TestParamInfo<iter_row> &i) {
                             return "proc" + std::to_string(i.param.proc);
                         });

// ---- cases that the replies carry ----

// Status of a served call (the first unit, or the unit after a leading
// count for the listing shapes).
int32_t status_of(const bytes &b, bool count_first = false) {
    reader r{b};
    // Listing replies begin with an optional count of two units, so their status is the third
    // unit.
    if (count_first) r.opt();
    return r.i();
}

TEST_F(RecorddObjects, ReplyCasesOfTheCalls) {
    tbs_oid_t unknown{};
    unknown.time_low = 0x5eed;
    // Each row is a well-formed request whose outcome depends on what the VOB holds or on the
    // handle. Set count_first for a procedure that answers with a listing.
    struct row {
        const char *what;
        uint32_t proc;
        bytes request;
        int32_t status;
        bool count_first;
    } rows[] = {
        {"18 for an unknown oid", 18, req().u(1).oid(unknown).b, 2, false},
        {"33 for a missing number", 33, req().u(g.e[0].main).u(77).b, 2, false},
        {"20 for a missing name", 20, req().u(g.d.versions[0]).text("absent").b, 2, false},
        {"24 with the size of the text", 24, req().u(g.slink).i(16).b, 1, false},
        {"469 for a dbid that is no event", 469, req().u(g.e[0].element).b, 8, false},
        {"331 without a checkout in the view", 331, req().u(g.e[0].main).opt(0).u(0).u(0).u(0).i(8).i(8).b, 2, false},
        {"62 for a version without a container", 62, req().u(g.e[0].versions[0]).b, 2, false},
        {"83 for an unknown pathname", 83, req().text("/vobs/p/none").b, 2, false},
        {"69 for a branch without a reserved checkout", 69, req().u(g.e[0].main).b, 2, false},
        {"70 for a version not checked out", 70, req().u(g.e[0].versions[0]).b, 2, false},
        {"6 on position 0", 6, req().opt(0).b, 0, false},
        {"a handle that names no database", 19, wire().u(0).i(-1).u(g.e[0].element).b, 1, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        bool decoded = false;
        bytes got = served(r.proc, r.request, &decoded);
        // Decoding has to succeed, otherwise the status would not come from the call that the row
        // is about.
        ASSERT_TRUE(decoded);
        EXPECT_EQ(status_of(got, r.count_first), r.status);
    }
}

TEST_F(RecorddObjects, ListsAnswerForTheirFirstHundredOrFifty) {
    // 150 versions: 100 answered, then the other 50.
    wire w = wire().i(150).u(0).i(g.index).u(150);
    for (tbs_dbid_t v : g.big.versions) w.u(v);
    bytes got = served(354, w.b);
    reader r{got};
    EXPECT_EQ(r.opt(), 100u);
    EXPECT_EQ(r.i(), 0);
    EXPECT_EQ(r.i(), 150);
    ASSERT_EQ(r.u(), 100u);
    // All 150 versions belong to one element, so each answer is the same dbid.
    for (int k = 0; k < 100; ++k) EXPECT_EQ(r.u(), g.big.element);
    wire rest = wire().i(50).u(0).i(g.index).u(50);
    // The caller continues by itself from the first version that was not answered: indexes 100 to
    // 149, which is 50 and below the limit.
    for (int k = 100; k < 150; ++k) rest.u(g.big.versions[k]);
    EXPECT_EQ(status_of(served(354, rest.b), true), 0);
    EXPECT_EQ(reader{served(354, rest.b)}.opt(), 50u);

    // 80 branches with the crde flag: 50.
    wire br = wire().i(80).u(0).i(g.index).i(1).u(80);
    // Even positions hold the sub-branch s0 and odd ones the main branches of the three elements
    // in turn: 1 gives e[1], 3 gives e[0], 5 gives e[2].
    for (int k = 0; k < 80; ++k) br.u(k % 2 ? g.e[k % 3].main : g.s0);
    got = served(349, br.b);
    EXPECT_EQ(reader{got}.opt(), 50u);
    EXPECT_EQ(status_of(got, true), 0);
}

TEST_F(RecorddObjects, TextsCutAsTheCallsCutThem) {
    // 61 with a small size: 14 and the cut pathname.
    bytes got = served(61, req().u(g.container).i(8).b);
    // Seven characters and the NUL fill the 8 bytes.
    EXPECT_EQ(hexs(got), hexs(wire().i(14).i(8).text("/vobs/p").b));
    // 24 with room for the text and its NUL, and with one byte less.
    got = served(24, req().u(g.slink).i(17).b);
    EXPECT_EQ(hexs(got), hexs(wire().i(0).i(17).text("../target/file.c").b));
    got = served(24, req().u(g.slink).i(16).b);
    // The text has 16 characters and needs 17 bytes. Unlike procedures 61 and 16, this one sends
    // no shortened text when the room is too small.
    EXPECT_EQ(hexs(got), hexs(wire().i(1).i(16).text("").b));
}

TEST_F(RecorddObjects, CheckoutOfABranchWithoutOneSendsEveryCell) {
    tbs_uuid_t u{};
    u.time_low = 0xabcd;
    bytes got = served(331, req().u(g.e[0].main).u(1).uuid(u).i(8).i(8).b);
    reader r{got};
    EXPECT_EQ(r.i(), 2);
    // A failed call still sends its whole reply shape. Each cell is present with 0, and both sizes
    // and empty texts follow, so a client decodes it like a success.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(r.opt(), 0u) << "cell " << k;  // the view cell among them
    EXPECT_EQ(r.i(), 8);
    EXPECT_EQ(r.text(), "");
    EXPECT_EQ(r.i(), 8);
    EXPECT_EQ(r.text(), "");
    EXPECT_TRUE(r.done());
}

TEST_F(RecorddObjects, EventRecordsGoBackToTheLibraryAfterTheReply) {
    // A real event: its strings travel, then the free routine releases them
    // (the sanitizers see a leak otherwise); a non-event: the zeroed cell.
    bytes got = served(469, req().u(g.events[0]).b);
    reader r{got};
    EXPECT_EQ(r.i(), 0);
    EXPECT_EQ(r.u(), 1u);
    EXPECT_EQ(r.u(), 0u);  // the area placeholder
    EXPECT_EQ(r.i(), 1);   // kind
    // Passes over two units of the record that this test does not check, to reach its first text.
    r.skip(8);
    EXPECT_EQ(r.text(), "u");
    got = served(469, req().u(g.d.element).b);
    reader z{got};
    // Status 8 says that the dbid names no event, yet the record cell is still marked present.
    EXPECT_EQ(z.i(), 8);
    EXPECT_EQ(z.u(), 1u);
}

TEST_F(RecorddObjects, NoEventsGoWithACountOfZero) {
    auto count = [] {
        int32_t n = 0, it = 0;
        std::vector<vob_event_long_info_t> out(100);
        EXPECT_EQ(db_next_lh_events(g.h, &it, 100, out.data(), &n), 0);
        // A position other than 0 means that more than 100 events exist and the walk is still
        // open; it is closed so that it does not stay on the handle.
        if (it) db_cursor_close(g.h, &it);
        return n;
    };
    int32_t before = count();
    ASSERT_GT(before, 0);
    ASSERT_EQ(start_update(), 0);
    bytes got = served(240, wire().i(0).u(0).i(g.index).u(0).b);
    // The transaction is ended and not aborted, so an event stored by mistake would remain and
    // show up in the second count.
    ASSERT_EQ(db_end_trans(g.h), 0);
    EXPECT_EQ(status_of(got), 0);
    EXPECT_EQ(count(), before);
}

TEST_F(RecorddObjects, CursorClosedEarlyCannotBeClosedAgain) {
    // A maximum of 1 on a branch with many versions leaves the walk unfinished, which gives the
    // open position that this test needs.
    bytes got = served(34, req().u(g.big.main).opt(0).i(1).b);
    reader r{got};
    r.opt();
    ASSERT_EQ(r.i(), 0);
    uint32_t cursor = r.opt();
    ASSERT_NE(cursor, 0u);
    EXPECT_EQ(hexs(served(6, req().opt(cursor).b)), hexs(wire().i(0).opt(0).b));
    // A position that was closed is refused with 1, whereas position 0, which names no walk, is
    // accepted with 0 in the reply cases above.
    EXPECT_EQ(status_of(served(6, req().opt(cursor).b)), 1);
    // The old position no longer walks.
    EXPECT_EQ(status_of(served(34, req().u(g.big.main).opt(cursor).i(1).b), true), 1);
}

TEST_F(RecorddObjects, RequiredOptionalArgumentsMustBePresent) {
    // In each row none() writes an absent marker where the procedure needs a value.
    struct row {
        const char *what;
        uint32_t proc;
        bytes request;
    } rows[] = {
        {"18 without its oid", 18, req().none().b},
        {"34 without its position", 34, req().u(g.e[0].main).none().i(1).b},
        {"51 without its oid", 51, req().u(g.e[0].element).none().b},
        {"329 without its oid", 329, req().none().b},
        {"333 without its file data", 333, req().u(g.e[0].element).none().b},
        {"470 without its record", 470, req().u(g.e[0].element).u(0).none().b},
        {"212 without its record", 212, req().u(g.e[0].element).u(0).none().b},
        {"238 without its time", 238, req().u(g.e[0].main).u(g.e[0].versions[0]).none().b},
        {"36 without its limit", 36, req().u(g.e[0].main).none().b},
        {"6 without its position", 6, req().none().b},
        {"334 without its oid", 334, req().none().i(5).text("x").u(0).u(0).none().b},
    };
    for (const row &r : rows) {
        // Starts as true so that the check can only pass if served() reports the failure itself.
        bool decoded = true;
        served(r.proc, r.request, &decoded);
        EXPECT_FALSE(decoded) << r.what;
    }
    // 334's file data may be absent: the call takes none.
    tbs_oid_t o{};
    o.time_low = 0x334;
    // Procedure 334 stores an object and needs an update transaction. The abort below removes it
    // again, so the shared VOB keeps its contents.
    ASSERT_EQ(start_update(), 0);
    bool decoded = false;
    bytes got = served(334, req().u(1).oid(o).i(5).text("x").u(0).u(0).none().b, &decoded);
    EXPECT_TRUE(decoded);
    EXPECT_EQ(status_of(got), 0);
    ASSERT_EQ(db_abort_trans(g.h), 0);
}

}  // namespace

namespace {

TEST_F(RecorddObjects, NullTextsReachNoCall) {
    // A string or pathname sent as null (length -1) in every row that takes
    // one: the call refuses it or stores nothing; the server goes on.
    struct row {
        uint32_t proc;
        bytes request;
    } rows[] = {
        {49, req().u(g.e[0].element).i(-1).b},
        {50, req().i(5).i(-1).b},
        {20, req().u(g.d.versions[0]).i(-1).b},
        {54, req().u(g.d.versions[1]).i(-1).u(g.e[0].element).b},
        {55, req().u(g.d.versions[1]).i(-1).b},
        {25, req().u(g.slink).i(-1).b},
        {72, req().u(g.events[0]).i(-1).b},
        {58, req().i(-1).b},
        {60, req().u(g.container).i(-1).b},
        {83, req().i(-1).b},
        {334, req().u(1).oid(tbs_oid_t{0x3341, 0, 0, 0, 0, {}}).i(5).i(-1).u(0).u(0).none().b},
    };
    // One update transaction covers the rows that would store something, and the abort after the
    // loop undoes whatever they did.
    ASSERT_EQ(start_update(), 0);
    for (const row &r : rows) {
        SCOPED_TRACE(r.proc);
        bool decoded = false;
        bytes got = served(r.proc, r.request, &decoded);
        // Both outcomes are accepted: the decoder refuses the null text, or the call runs and the
        // server still produces a reply.
        if (decoded) EXPECT_FALSE(got.empty());
    }
    ASSERT_EQ(db_abort_trans(g.h), 0);
    // The texts that were there are still there.
    bytes got = served(24, req().u(g.slink).i(64).b);
    EXPECT_EQ(hexs(got), hexs(wire().i(0).i(64).text("../target/file.c").b));
}

}  // namespace

namespace {

// Zeroed credentials, present: SID or whole ones.
template <class C, auto Fn>
wire with_creds(wire w, uint32_t perms) {
    // The template takes the credentials type together with its encoder, so the two cannot be
    // mixed up. Only the bytes that were encoded are appended, behind a presence unit and before
    // the permissions unit.
    C c{};
    char buf[2048];
    ks_xdr_t x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    Fn(&x, &c);
    return std::move(w.u(1).raw(bytes(buf, buf + xdr_getpos(&x))).u(perms));
}
wire sid(wire w) { return with_creds<credutl_sid_credentials_t, xdr_credutl_sid_credentials_t>(std::move(w), 1); }
wire whole(wire w) {
    return with_creds<credutl_whole_credentials_t, xdr_credutl_whole_credentials_t>(std::move(w), 1);
}

TEST_F(RecorddObjects, CredentialCheckedReadsAnswerForTheCredentials) {
    // The default role map's policy lets everyone read elements and no
    // other kind: the label type is refused with 17 and empty outputs.
    auto name = [](tbs_dbid_t obj) { return wire().u(0).i(g.index).u(obj).u(0).i(32); };
    auto lookup = [](vob_mtype_t m, const char *n) { return wire().u(0).i(g.index).i(m).text(n); };
    auto fstat = [](tbs_dbid_t obj) { return wire().u(0).i(g.index).u(obj).u(0); };
    const bytes no_fstat = wire().i(0).i(0).i(0).i(0).b;
    struct row {
        const char *what;
        uint32_t proc;
        wire request;
        int32_t status;
    } rows[] = {
        {"477 name of a label type", 477, sid(name(g.label_type)), 17},
        {"477 name of an element", 477, sid(name(g.e[0].element)), 0},
        {"478 name of a label type", 478, sid(name(g.label_type)), 17},
        {"493 name of a label type", 493, whole(name(g.label_type)), 17},
        {"494 name of a label type", 494, whole(name(g.label_type)), 17},
        {"494 name of an element", 494, whole(name(g.e[0].element)), 0},
        {"479 lookup of a label type", 479, sid(lookup(20, "REL_1")), 17},
        {"479 lookup of a name no object has", 479, sid(lookup(20, "REL_9")), 2},
        {"492 lookup of a label type", 492, whole(lookup(20, "REL_1")), 17},
        {"480 file data of a label type", 480, sid(fstat(g.label_type)), 17},
        {"480 file data of an element without any", 480, sid(fstat(g.e[0].element)), 2},
        {"491 file data of a label type", 491, whole(fstat(g.label_type)), 17},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Each row begins without an open transaction, whatever the row before it left on the
        // handle.
        if (g.h->trans_kind) {
            ASSERT_EQ(db_end_trans(g.h), 0);  // the quick forms read in one of their own
        }
        bool decoded = false;
        bytes got = served(r.proc, r.request.b, &decoded);
        ASSERT_TRUE(decoded);
        reader rd{got};
        EXPECT_EQ(rd.i(), r.status);
        // The reply shape depends on the procedure: a size and a text for names, a single dbid
        // cell for lookups, and a present file data record for the rest.
        if (r.proc == 477 || r.proc == 478 || r.proc == 493 || r.proc == 494) {
            EXPECT_EQ(rd.i(), 32);
            EXPECT_EQ(rd.text(), "");  // elements have no name; a refusal leaves none
        } else if (r.proc == 479 || r.proc == 492) {
            EXPECT_EQ(rd.opt(), 0u);
        } else {
            EXPECT_EQ(rd.u(), 1u);
            // Bytes 8 to 23 are the four units of file data, after the status and the presence
            // unit. They must be zero both when access is refused and when the element has no file
            // data.
            EXPECT_EQ(hexs(bytes(got.begin() + 8, got.begin() + 24)), hexs(no_fstat));
        }
    }
    // Without its credentials a checked read does not decode.
    bool decoded = true;
    // none() stands in place of the credentials and the permissions unit still follows, so the
    // missing credentials are the only difference from a valid request.
    served(477, name(g.label_type).none().u(1).b, &decoded);
    EXPECT_FALSE(decoded);
}

}  // namespace
