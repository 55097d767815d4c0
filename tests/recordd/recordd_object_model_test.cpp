// The procedures of types, attributes, derived objects, configuration
// records, labels, hyperlinks, trigger types, locks, replicas and the
// operation log, served in this process on a schema-80 database: golden
// bytes written by hand for the rows with counts out of place or special
// handlers, bytes values in slices, the capped buffers of 142 and 174, the
// holder cap, and a table of the edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/vob_builder.h"
#include "lib/recordd/dbrpc_dispatch.h"
#include "lib/recordd/dbrpc_wrappers.h"
#include "tests/recordd/support/recordd_env.h"
#include "tests/recordd/support/served_here.h"

namespace fs = std::filesystem;
using recordd_test::release;
using recordd_test::serve_hex;
using recordd_test::serve_here;
using recordd_test::words;

namespace {

// Object type codes handed to object() and, through it, to vob_builder. They go to the library as
// plain numbers, so a wrong one makes an object of another kind, and the procedures under test
// would then be asked about that object.
constexpr vob_mtype_t kAttrType = 15, kDerived = 9, kReplica = 24, kHlinkType = 16;

// Gives each test an open schema-80 database with one VOB object in it. Tests prepare data with
// direct db_ calls or the builders, serve a procedure through serve_here or serve_hex, and compare
// the reply with the hex spelled out by hand. Writes stand between begin() and end(); reads need
// neither, as the read calls start a transaction themselves.
class ObjectModel : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(recordd_env::setup()); }
    void SetUp() override {
        dir_ = recordd_env::storage("om");
        fs::create_directories(dir_);
        ASSERT_EQ(db_create_db_schema("t", dir_.c_str(), 0, 80), 0);
        vob_ = recordd_env::add_vob_object(dir_);
        ASSERT_NE(vob_, 0u);
        ASSERT_EQ(db_open_db_skip_host_check("recordd_test", dir_.c_str(), 2, 9, &h_), 0);
        // A request carries the handle as two words, a zero and this index, not as a pointer. The
        // golden requests therefore spell it as 00000000 followed by word(index_).
        index_ = dbrpc_handle_index(h_);
    }
    void TearDown() override {
        // A test that stops at a failed ASSERT between begin() and end() arrives here with its
        // write transaction open, and the read calls leave theirs open too. Either is dropped
        // before the handle closes.
        if (h_->trans_kind) db_abort_trans(h_);
        db_close_db(h_);
    }
    // Opens a write transaction, kind 2, after ending one that is still open. A failed ASSERT in
    // here returns from this helper alone, so the calling test runs on with the failure recorded.
    void begin(int32_t area = 1) {
        // Read calls leave the read transaction they started open.
        if (h_->trans_kind) ASSERT_EQ(db_end_trans(h_), 0);
        ASSERT_EQ(db_start_trans(h_, 2, area), 0);
    }
    void end() { ASSERT_EQ(db_end_trans(h_), 0); }
    // Makes one object through a short-lived builder that starts at serial_. Serials then move on
    // by 16, so from 0x1000 the next builder starts at 0x1010 and the two do not share a range.
    tbs_dbid_t object(vob_mtype_t mtype, const char *name = nullptr) {
        // Kind 1 is the read transaction an earlier served call may have left open. An open write
        // transaction, kind 2, is not ended here.
        if (h_->trans_kind == 1) db_end_trans(h_);
        db_test::vob_builder b(h_, serial_);
        serial_ += 16;
        return b.object(mtype, name);
    }
    // Returns a builder meant for many objects, hence the step of 4096: handed out at 0x1000, it
    // leaves 0x2000 to the next one. A test that makes more than that through one builder would
    // run into the following range.
    db_test::vob_builder builder() {
        db_test::vob_builder b(h_, serial_);
        serial_ += 4096;
        return b;
    }
    // A string attribute value's holder made through 117.
    uint32_t make_value(const std::string &bytes) {
        // The length travels twice, in len and as the size of the counted bytes. The const_cast is
        // there because the request field is a plain char pointer.
        dbrpc_attr_create_value_req_t req{};
        req.len = static_cast<int32_t>(bytes.size());
        req.handle = h_;
        req.bytes = const_cast<char *>(bytes.data());
        dbrpc_attr_create_value_reply_t rep{};
        serve_here(117, &req, &rep);
        // The id is copied before release() gives back the reply cell it stands in. 0 means that
        // the call failed, which is why callers compare with 0. The holder itself lives on in the
        // handle until 118 frees it.
        uint32_t id = rep.status == 0 && rep.value_handle ? *rep.value_handle : 0;
        release(117, &rep);
        return id;
    }
    // A configuration record of view made for one derived object's oid.
    tbs_dbid_t view_cr(tbs_dbid_t view, uint32_t oid_low, int32_t shop1 = 0, int32_t shop2 = 0) {
        // Only time_low is set and the other oid fields stay zero, so in the golden bytes such an
        // oid reads as one word with the value and three zero words.
        tbs_oid_t o{};
        o.time_low = oid_low;
        tbs_dbid_t cr = 0;
        begin();
        // EXPECT and not ASSERT, because an ASSERT needs a function returning void. On failure cr
        // stays 0 and is returned. shop1 and shop2 come back from 210 as word1 and word2.
        EXPECT_EQ(db_cr_create(h_, view, nullptr, &o, 1, nullptr, 0, shop1, shop2, nullptr, 0, &cr), 0);
        end();
        return cr;
    }
    std::string dir_;
    db_handle_t *h_ = nullptr;
    int32_t index_ = -1;
    tbs_dbid_t vob_ = 0;
    // The next free serial, moved on by object() and builder(). Code that makes a vob_builder
    // directly must move it too, or later objects start from serials already used.
    uint32_t serial_ = 0x1000;
};

// Spells one 32-bit unit as the golden texts need it: eight upper-case digits with leading zeros,
// so 0x1A gives 0000001A. The ninth byte of the buffer holds the terminator.
std::string word(uint32_t w) {
    char b[9];
    std::snprintf(b, sizeof b, "%08X", w);
    return b;
}

// ---- golden bytes ----

TEST_F(ObjectModel, CrCreateCodesItsThreeCountsFirstInArrayOrder) {
    // sub is a finished record, committed by view_cr(), so that the new record has an existing
    // dbid to list in dbids.
    tbs_dbid_t view = builder().view("v1"), sub = view_cr(view, 0x10);
    tbs_oid_t oids[2] = {{}, {}};
    oids[0].time_low = 0x11, oids[1].time_low = 0x22;
    dbrpc_dbid_t dbids[1] = {sub};
    tbs_cr_dep_hash_t hashes[3] = {{1, 2}, {3, 4}, {5, 6}};
    dbrpc_cr_create_req_t req{};
    // Three different counts, 2, 1 and 3, so that two of them swapped in the request would show in
    // the hex.
    req.n_oids = 2, req.n_dbids = 1, req.n_hashes = 3, req.handle = h_, req.view = view;
    req.oids = oids, req.dbids = dbids, req.word1 = 7, req.word2 = 8, req.hashes = hashes;
    dbrpc_cr_create_reply_t rep{};
    begin();
    auto s = serve_here(209, &req, &rep);
    end();
    // The three counts lead the request, ahead of the handle, and each array then repeats its own
    // length in front of its elements. n_oids = 2 thus appears as the first word and again before
    // the first oid.
    EXPECT_EQ(s.request_hex,
              words("00000002 00000001 00000003 00000000" + word(static_cast<uint32_t>(index_)) +
                    word(view) +
                    " 00000000"                                    // no data
                    " 00000002 00000011 00000000 00000000 00000000"  // oids
                    " 00000022 00000000 00000000 00000000"
                    " 00000001" + word(sub) +                       // dbids
                    " 00000007 00000008"                            // the words
                    " 00000003 00000001 00000002 00000003 00000004 00000005 00000006"));
    ASSERT_EQ(rep.status, 0);
    ASSERT_NE(rep.cr, nullptr);
    // The status comes first, then the result cell: 1 for a cell that is there, followed by the
    // new record's dbid.
    EXPECT_EQ(s.reply_hex, words("00000000 00000001" + word(*rep.cr)));
    release(209, &rep);
}

// The record is made with one oid and the words 1 and 2, yet with want_view alone the reply shows
// zeros for all of these. A field that was not asked for still travels as a present cell, so the
// reply keeps its shape whatever the flags are.
TEST_F(ObjectModel, CrGetWithOnlyTheViewSendsZeroCountsAndCells) {
    tbs_dbid_t view = builder().view("v2"), cr = view_cr(view, 0x99, 1, 2);
    dbrpc_cr_get_req_t req{};
    req.handle = h_, req.cr = cr, req.want_view = 1;
    dbrpc_cr_get_reply_t rep{};
    auto s = serve_here(210, &req, &rep);
    // The counts stand before the status S in this reply. Each of the three is a pair, 1 for the
    // cell being present and 0 for its value.
    EXPECT_EQ(s.reply_hex, words("00000001 00000000 00000001 00000000 00000001 00000000"  // counts
                                 " 00000000"                                             // S
                                 " 00000001" + word(view) +                              // view
                                 " 00000001 00000000"     // data cell, no record
                                 " 00000001 00000000"     // oids
                                 " 00000001 00000000"     // dbids
                                 " 00000001 00000000 00000001 00000000"  // words untouched
                                 " 00000001 00000000"));  // hashes
    release(210, &rep);
    // With everything: the lists and their counts.
    req.want_data = req.want_oids = req.want_dbids = req.want_word1 = req.want_word2 = req.want_hashes = 1;
    // The same reply structure is filled again, which is why it had to be released first. With all
    // flags set, the oid 0x99 and the words 1 and 2 given to view_cr() must come back.
    serve_here(210, &req, &rep);
    ASSERT_EQ(rep.status, 0);
    EXPECT_EQ(*rep.n_oids, 1);
    ASSERT_NE(*rep.oids, nullptr);
    EXPECT_EQ((*rep.oids)[0].time_low, 0x99u);
    EXPECT_EQ(*rep.word1, 1u);
    EXPECT_EQ(*rep.word2, 2u);
    release(210, &rep);
}

TEST_F(ObjectModel, DoGetInfoWithOnlyTheListsPassesNullForTheRest) {
    db_test::vob_builder b = builder();
    tbs_dbid_t view = b.view("v3");
    auto d = b.directory(1);
    tbs_dbid_t dobj = object(kDerived, "x.o");
    const char *names[1] = {"x.o"};
    tbs_dbid_t dirs[1] = {d.element};
    begin();
    // One directory and name pair, not in a container, with the view as the storage. The checks on
    // storage and in_container at the end of the test read back these two arguments.
    ASSERT_EQ(db_do_set_info(h_, dobj, dirs, names, 1, 0, view, 0, 0), 0);
    end();
    dbrpc_do_get_info_req_t req{};
    req.handle = h_, req.dobj = dobj, req.want_lists = 1;
    dbrpc_do_get_info_reply_t rep{};
    auto s = serve_here(86, &req, &rep);
    // One flag, want_lists, brings the count, the directories and the names together. The name is
    // coded as its length 3 and then x.o filled up with one zero byte to a full unit: 782E6F00.
    EXPECT_EQ(s.reply_hex, words("00000001 00000001"                       // count
                                 " 00000000"                                // S
                                 " 00000001 00000001" + word(d.element) +   // dbids
                                 " 00000001 00000001 00000003 782E6F00"     // names
                                 " 00000001 00000000 00000001 00000000"     // four cells sent 0
                                 " 00000001 00000000 00000001 00000000"));
    release(86, &rep);
    req.want_lists = 0;  // every flag 0: the lists and the count 0
    s = serve_here(86, &req, &rep);
    // Without the lists the layout stays: count 0, the status, then the dbids and the names as
    // present cells of length 0. The four remaining cells follow as before.
    EXPECT_EQ(s.reply_hex, words("00000001 00000000 00000000 00000001 00000000 00000001 00000000"
                                 " 00000001 00000000 00000001 00000000 00000001 00000000 00000001 00000000"));
    release(86, &rep);
    req.want_storage = req.want_cr = 1;
    serve_here(86, &req, &rep);
    EXPECT_EQ(*rep.storage, view);
    EXPECT_EQ(*rep.in_container, 0);
    release(86, &rep);
}

TEST_F(ObjectModel, DoContainersPacksThePathnamesAfterTheRecords) {
    tbs_dbid_t container = 0, dobj = object(kDerived, "c.o");
    begin();
    ASSERT_EQ(db_container_create(h_, "/pool/ab", &container), 0);
    const char *names[1] = {"c.o"};
    tbs_dbid_t dirs[1] = {vob_};
    // Here the storage is a container, as the 1 before it says. That links the derived object's
    // oid to the pathname /pool/ab, which 174 has to find from the oid alone.
    ASSERT_EQ(db_do_set_info(h_, dobj, dirs, names, 1, 1, container, 0, 0), 0);
    tbs_oid_t oid{};
    ASSERT_EQ(db_obj_get_oid(h_, dobj, &oid), 0);
    end();
    tbs_oid_t oids[1] = {oid};
    dbrpc_do_containers_req_t req{};
    req.n = 1, req.handle = h_, req.oids = oids, req.size = 64;
    dbrpc_do_containers_reply_t rep{};
    auto s = serve_here(174, &req, &rep);
    ASSERT_EQ(rep.status, 0);
    // count, used, S, n, the records, size, then the used bytes.
    EXPECT_EQ(s.reply_hex, words("00000001 00000001 00000001 00000009 00000000 00000001 00000001"
                                 + word(dobj) + "00000001 00000000"  // no pool
                                 " 00000040 00000009 2F706F6F 6C2F6162 00000000"));
    release(174, &rep);
    // A buffer too small for the name: the call stops before it.
    req.size = 4;
    // The name needs 9 bytes and the buffer has 4. No record is counted and no part of the name is
    // sent.
    serve_here(174, &req, &rep);
    EXPECT_EQ(*rep.count, 0);
    EXPECT_EQ(rep.text_len, 0u);
    release(174, &rep);
}

// Asks about 150 scopes and expects answers for 100. Only three elements exist, so the scope list
// repeats them in turn and the answer for scope i must be labelled[i % 3], whatever its position.
TEST_F(ObjectModel, LabelLookupsOfHundredFiftyScopesLookUpTheFirstHundred) {
    db_test::vob_builder b = builder();
    tbs_dbid_t L = b.label_type("L");
    std::vector<dbrpc_dbid_t> scopes;
    std::vector<tbs_dbid_t> labelled;
    for (int i = 0; i < 3; ++i) {
        auto e = b.element(1);
        b.label(L, {e.versions[0]});
        scopes.push_back(e.element);
        labelled.push_back(e.versions[0]);
    }
    while (scopes.size() < 150) scopes.push_back(scopes[scopes.size() % 3]);
    std::vector<tbs_boolean_t> flags(150, 7);  // overwritten by the call, sent back nowhere
    dbrpc_label_lookups_req_t req{};
    req.n = 150, req.handle = h_, req.label_type = L, req.scopes = scopes.data(), req.flags = flags.data();
    dbrpc_label_lookups_reply_t rep{};
    auto s = serve_here(353, &req, &rep);
    ASSERT_EQ(rep.status, 0);
    // The count cell holds 100 (0x64), then come the status 0, the room of 150 (0x96) taken from
    // n, and the length 100. The array length follows the count and not n.
    std::string want = "00000001 00000064 00000000 00000096 00000064";
    for (int i = 0; i < 100; ++i) want += " " + word(labelled[i % 3]);
    want += " 00000001 00000000";  // each scope one labelled version: more 0
    EXPECT_EQ(s.reply_hex, words(want));
    release(353, &rep);
}

TEST_F(ObjectModel, ExportRowCodesItsCountInPlace) {
    tbs_dbid_t replica = object(kReplica, "r1"), other = object(kReplica, "r2");
    // Two entries with different numbers, 5 and 9, so that their order can be told apart both in
    // the request and when the row is read back.
    vob_epoch_row_entry_t entries[2] = {{replica, 5}, {other, 9}};
    dbrpc_replica_set_exprt_row_req_t req{};
    req.handle = h_, req.replica = replica, req.time = 0x12345678, req.n = 2, req.entries = entries;
    dbrpc_replica_set_exprt_row_reply_t rep{};
    begin();
    auto s = serve_here(277, &req, &rep);
    end();
    // Unlike 209, the count here stays where the argument stands, after the time. The array then
    // carries its own length, so the 2 is seen twice in a row.
    EXPECT_EQ(s.request_hex, words("00000000" + word(static_cast<uint32_t>(index_)) + word(replica) +
                                   "12345678"  // a time_t is one unit (the basic types' routine)
                                   "00000002"           // n in its place
                                   "00000002" + word(replica) + "00000005" + word(other) + "00000009"));
    EXPECT_EQ(rep.status, 0);
    release(277, &rep);
    dbrpc_replica_get_exprt_row_req_t g{};
    g.handle = h_, g.replica = replica, g.time = 0x12345678;
    dbrpc_replica_get_exprt_row_reply_t gr{};
    // Reads the row back under the same replica and time that it was stored with. The write
    // transaction must have ended before this, and it has.
    s = serve_here(278, &g, &gr);
    EXPECT_EQ(gr.status, 0);
    ASSERT_EQ(*gr.count, 2);
    EXPECT_EQ((*gr.row)[1].number, 9u);
    release(278, &gr);
}

TEST_F(ObjectModel, OplogEntriesBackwardFromTheEndAndTheIdLookup) {
    tbs_dbid_t replica = object(kReplica, "r");
    db_oplog_entry_t e{};
    e.replica_dbid = replica;
    int32_t ids[2] = {0x41, 0x42};
    char data[3] = {'a', 'b', 'c'};
    vob_oplog_order_t orders[2] = {};
    for (int i = 0; i < 2; ++i) {
        // The two entries differ in size: the first has one id and one data byte, the second two
        // ids and three bytes. The golden reply below can therefore only be that of the second.
        e.int_count = 1 + i, e.int_list = ids, e.op_size = static_cast<uint32_t>(1 + 2 * i), e.op_data = data;
        dbrpc_oplog_append_entry_req_t a{};
        a.handle = h_, a.entry = &e;
        dbrpc_oplog_append_entry_reply_t ar{};
        begin();
        serve_here(230, &a, &ar);
        end();
        ASSERT_EQ(ar.status, 0);
        // The order is saved before the release, since the cell belongs to the reply. It is needed
        // three more times below.
        orders[i] = *ar.order;
        release(230, &ar);
    }
    // The newest entry, backward from 0x7fffffff with max 1.
    dbrpc_oplog_next_entries_req_t req{};
    // Backward with the largest positive 32-bit number as the start, so the scan begins at the end
    // of the log. With max 1 it stops after the newest entry.
    req.handle = h_, req.backward = 1, req.start = 0x7fffffff, req.max = 1;
    dbrpc_oplog_next_entries_reply_t rep{};
    auto s = serve_here(231, &req, &rep);
    ASSERT_EQ(rep.status, 0);
    ASSERT_EQ(rep.entries_len, 1u);
    const db_oplog_entry_t &got = rep.entries[0];
    EXPECT_EQ(got.order, orders[1]);
    // count, S, max, then the entry: replica, id, second time, record, the
    // ids, the data, its time (the log's clock), its order.
    std::string t = s.reply_hex.substr(s.reply_hex.size() - 16, 8);
    // Copied out because got refers into the reply's entries, which release() gives back, while
    // the rows for 232 still need the id.
    const vob_oplog_id_t id = got.oplog_id;
    EXPECT_EQ(s.reply_hex,
              words("00000001 00000001 00000000 00000001 00000001" + word(replica) + word(id) + t +
                    "00000000 00000002 00000002 00000041 00000042"
                    " 00000003 00000003 61626300" + t + word(orders[1])));
    release(231, &rep);
    // 232 gives the scan start of the replica's entries after the id: for
    // the first entry's id the second entry's order minus one, for the
    // newest id 0x7fffffff.
    struct row {
        vob_oplog_id_t id;
        vob_oplog_order_t start;
    } rows[] = {{id - 1, orders[1] - 1}, {id, 0x7fffffff}};
    // The two appends are taken to have consecutive ids, so id - 1 names the first entry. For it
    // the expected start is one below the second entry's order; after the newest id there is
    // nothing left to scan.
    for (const row &r : rows) {
        dbrpc_oplog_id_to_order_req_t q{};
        q.handle = h_, q.replica = replica, q.oplog_id = r.id;
        dbrpc_oplog_id_to_order_reply_t qr{};
        serve_here(232, &q, &qr);
        EXPECT_EQ(qr.status, 0);
        EXPECT_EQ(*qr.order, r.start) << r.id;
        release(232, &qr);
    }
}

TEST_F(ObjectModel, CrLookupByDosCodesItsCountInPlaceAndRefusesAbsentOids) {
    tbs_dbid_t view = builder().view("v4");
    tbs_dbid_t cr = view_cr(view, 0x51);
    tbs_oid_t linked{}, other{};
    linked.time_low = 0x51, other.time_low = 0x52;
    // The request holds an array of pointers, not of oids. That is why each element in the hex has
    // a 1 for present in front of its four words.
    tbs_oid_t *oids[2] = {&linked, &other};
    dbrpc_cr_lookup_by_dos_req_t req{};
    req.handle = h_, req.n = 2, req.do_oids = oids;
    dbrpc_cr_lookup_by_dos_reply_t rep{};
    auto s = serve_here(336, &req, &rep);
    EXPECT_EQ(s.request_hex, words("00000000" + word(static_cast<uint32_t>(index_)) +
                                   "00000002 00000002"
                                   " 00000001 00000051 00000000 00000000 00000000"
                                   " 00000001 00000052 00000000 00000000 00000000"));
    // The answers keep the order of the question. Oid 0x51 has a record and gives its dbid; 0x52
    // has none and gives 0 in its place, with the status still 0.
    EXPECT_EQ(s.reply_hex, words("00000001 00000002 00000000 00000002 00000002" + word(cr) + "00000000"));
    release(336, &rep);
    // An absent element, and an element count other than n, fail to decode.
    std::string head = "00000000" + word(static_cast<uint32_t>(index_)) + "00000002 00000002 00000001 "
                       "00000051 00000000 00000000 00000000";
    // The head announces two elements and brings the first one. The zero word added here marks the
    // second as absent, which an array of oids does not accept.
    EXPECT_FALSE(serve_hex(336, head + "00000000", &rep).decoded);
    // The count field says 2 and the array length says 1. The one element is complete, so the
    // disagreement between the two numbers is what is refused.
    EXPECT_FALSE(serve_hex(336, "00000000" + word(static_cast<uint32_t>(index_)) + "00000002 00000001 "
                                "00000001 00000051 00000000 00000000 00000000", &rep).decoded);
    // n = 0: an empty array, count 0.
    req.n = 0;
    s = serve_here(336, &req, &rep);
    EXPECT_EQ(s.reply_hex, words("00000001 00000000 00000000 00000000 00000000"));
    release(336, &rep);
}

TEST_F(ObjectModel, AnArrayShorterThanItsCountFailsToDecode) {
    // 85 with n = 2 but one dbid and one name: the decoded name goes back by
    // what was decoded, not by the count field (ASan checks).
    std::string h = "00000002 00000000" + word(static_cast<uint32_t>(index_)) + "00000005";
    dbrpc_do_set_info_reply_t rep{};
    // After the head come two dbids, 1 and 2, and then a names array of length 1 with the
    // one-letter name a. A string has been decoded by then and has to be given back although the
    // request is refused.
    EXPECT_FALSE(serve_hex(85, h + "00000002 00000001 00000002 00000001 00000001 61000000", &rep).decoded);
    // Here the first array is the short one: length 1 against n = 2, and the request ends after
    // it.
    EXPECT_FALSE(serve_hex(85, h + "00000001 00000001", &rep).decoded);
}

// ---- bytes values ----

TEST_F(ObjectModel, ABytesValueComesBackInSlices) {
    std::string text(10000, 'q');
    // The alphabet repeats every 26 bytes and 4096 is no multiple of 26, so the slices start with
    // different letters: a at 0, o at 4096, c at 8192. A slice taken from a wrong offset would not
    // match.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    uint32_t id = make_value(text);
    ASSERT_NE(id, 0u);
    dbrpc_attr_get_value_size_req_t sz{};
    sz.handle = h_, sz.value_handle = id;
    dbrpc_attr_get_value_size_reply_t szr{};
    serve_here(135, &sz, &szr);
    EXPECT_EQ(*szr.size, 10000);
    release(135, &szr);
    struct row {
        int32_t offset, max, count;
    } rows[] = {{0, 4096, 4096}, {4096, 4096, 4096}, {8192, 4096, 1808}, {10000, 4096, 0}, {0, 0, 0}};
    // The third slice is what remains, 10000 - 8192 = 1808 bytes. An offset equal to the size and
    // a max of 0 both give an empty slice with status 0, so a reader may go on until it gets a
    // count of 0.
    for (const row &r : rows) {
        SCOPED_TRACE(r.offset);
        dbrpc_attr_next_bytes_req_t req{};
        req.handle = h_, req.value_handle = id, req.offset = r.offset, req.max = r.max;
        dbrpc_attr_next_bytes_reply_t rep{};
        auto s = serve_here(119, &req, &rep);
        ASSERT_EQ(rep.status, 0);
        EXPECT_EQ(*rep.count, r.count);
        EXPECT_EQ(rep.bytes_len, static_cast<uint32_t>(r.count));
        // An empty slice may come with a null pointer, which std::string must not be given. On the
        // other side, substr() accepts an offset equal to the size and returns an empty string.
        EXPECT_EQ(std::string(rep.bytes ? rep.bytes : "", rep.bytes_len), text.substr(r.offset, r.count));
        // count, S, max, then the counted bytes.
        EXPECT_EQ(s.reply_hex.substr(0, 40), words("00000001" + word(r.count) + "00000000" + word(r.max) +
                                                   word(r.count)));
        release(119, &rep);
    }
    dbrpc_attr_free_value_req_t f{};
    f.handle = h_, f.value_handle = id;
    dbrpc_attr_free_value_reply_t fr{};
    serve_here(118, &f, &fr);
    EXPECT_EQ(fr.status, 0);
    // The second free of the same id must fail and not count a holder twice. The count of 0 below
    // then shows that the handle keeps nothing.
    serve_here(118, &f, &fr);  // the holder is gone
    EXPECT_NE(fr.status, 0);
    EXPECT_EQ(dbrpc_bytes_values_of(h_), 0);
}

TEST_F(ObjectModel, HoldersBeyondTheCapAnswer15) {
    // The cap is lowered to 3 so that it is reached with few values. It is an environment variable
    // of the whole process, so it is unset again below, or later tests would run with it.
    setenv("RECORDD_MAX_BYTES_VALUES", "3", 1);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(make_value("v" + std::to_string(i)));
    for (uint32_t id : ids) EXPECT_NE(id, 0u);
    dbrpc_attr_create_value_req_t req{};
    char b[] = "x";
    req.len = 1, req.handle = h_, req.bytes = b;
    dbrpc_attr_create_value_reply_t rep{};
    // The fourth value while three are held. The refusal arrives as status 15 in a normal reply,
    // not as a decoding failure.
    serve_here(117, &req, &rep);
    EXPECT_EQ(rep.status, 15);
    release(117, &rep);
    // Freeing one makes room again; an id that names no holder is refused.
    dbrpc_attr_free_value_req_t f{};
    f.handle = h_, f.value_handle = ids[0];
    dbrpc_attr_free_value_reply_t fr{};
    serve_here(118, &f, &fr);
    EXPECT_EQ(fr.status, 0);
    // An id that was never given out answers 1, and no holder goes away for it. Two are left after
    // the free above, so the value made next is the third and fits.
    f.value_handle = 0x7654321;
    serve_here(118, &f, &fr);
    EXPECT_EQ(fr.status, 1);
    EXPECT_NE(make_value("again"), 0u);
    unsetenv("RECORDD_MAX_BYTES_VALUES");
    // A length beyond 1 MiB fails to decode.
    EXPECT_FALSE(serve_hex(117, "00100001 00000000" + word(static_cast<uint32_t>(index_)) + "00100001",
                           &rep).decoded);
}

TEST_F(ObjectModel, HyperlinkTypeTextsStayInTheirBuffers) {
    tbs_dbid_t t = object(kHlinkType, "ht");
    std::string long1(20000, 'a'), t2 = "to end";
    begin();
    // The first text, of 20,000 characters, is longer than the reply's buffer, and the second is
    // short. This shows that cutting the first leaves the second and its number whole.
    ASSERT_EQ(db_hlink_type_set_info(h_, t, 3, long1.c_str(), 1, t2.c_str(), 2), 0);
    end();
    dbrpc_hlink_type_get_info_req_t req{};
    // Both sizes ask for far more than the buffers hold, so the limit that counts has to be the
    // server's and not the caller's.
    req.handle = h_, req.hlink_type = t, req.size1 = 100000, req.size2 = 100000;
    dbrpc_hlink_type_get_info_reply_t rep{};
    serve_here(142, &req, &rep);  // ASan: no write past the 16,380 bytes
    EXPECT_EQ(rep.status, 14);
    // 16,379 characters and the terminator fill the 16,380 bytes exactly. Status 14 reports the
    // cut, but the texts and numbers are sent all the same.
    EXPECT_EQ(std::strlen(rep.text1), 16379u);
    EXPECT_EQ(std::string(rep.text2), t2);
    EXPECT_EQ(*rep.occurs2, 2);
    release(142, &rep);
}

TEST_F(ObjectModel, NextBytesGoldenBytes) {
    uint32_t id = make_value("abcdef");
    dbrpc_attr_next_bytes_req_t req{};
    // Offset 1 and max 4 take bcde out of abcdef, which is 62636465. Four bytes fill one unit, so
    // nothing is added behind them.
    req.handle = h_, req.value_handle = id, req.offset = 1, req.max = 4;
    dbrpc_attr_next_bytes_reply_t rep{};
    auto s = serve_here(119, &req, &rep);
    EXPECT_EQ(s.request_hex, words("00000000" + word(static_cast<uint32_t>(index_)) + word(id) +
                                   "00000001 00000004"));
    // count first, S, max, then the counted bytes.
    EXPECT_EQ(s.reply_hex, words("00000001 00000004 00000000 00000004 00000004 62636465"));
    release(119, &rep);
}

TEST_F(ObjectModel, ActivityStampsOfSchema80AreKeptNowhere) {
    tbs_dbid_t activity = object(38, "act");
    dbrpc_activity_touch_req_t t{};
    t.handle = h_, t.activity = activity;
    dbrpc_activity_touch_reply_t tr{};
    begin();
    auto s = serve_here(259, &t, &tr);
    end();
    // The time cell comes back as zeroed, in one unit.
    EXPECT_EQ(s.reply_hex, words("00000000 00000001 00000000"));
    release(259, &tr);
    dbrpc_activity_set_dtsm_req_t d{};
    // 1234 is accepted with status 0, yet 318 must read back 0 below. A caller cannot tell from
    // the status that this schema stored nothing.
    d.handle = h_, d.activity = activity, d.time = 1234;
    dbrpc_activity_set_dtsm_reply_t dr{};
    begin();
    serve_here(275, &d, &dr);
    end();
    EXPECT_EQ(dr.status, 0);
    dbrpc_activity_get_info_req_t g{};
    g.handle = h_, g.activity = activity, g.fetch = 0;
    dbrpc_activity_get_info_reply_t gr{};
    serve_here(318, &g, &gr);
    EXPECT_EQ(gr.status, 0);
    ASSERT_NE(gr.time, nullptr);
    EXPECT_EQ(*gr.time, 0);
    ASSERT_NE(gr.extra, nullptr);
    release(318, &gr);
}

// The iterator rows walked with max 1 until the position comes back 0:
// each item once; max 0 gives an empty array with the position as the call
// left it.
TEST_F(ObjectModel, IteratorsWalkedOneAtATime) {
    // The data is laid out so that each walk has two or three items and needs more than one call
    // with max 1. The expected numbers in the table of walks depend on these lines, so adding a
    // label, lock or type here can change them.
    db_test::vob_builder b = builder();
    tbs_dbid_t type = b.branch_type("walk"), s1 = b.branch_type("s1"), s2 = b.branch_type("s2"),
               s3 = b.branch_type("s3");
    tbs_dbid_t at1 = object(kAttrType, "w1"), at2 = object(kAttrType, "w2");
    tbs_dbid_t other = b.branch_type("other");
    auto e = b.element(3);
    tbs_dbid_t L1 = b.label_type("W1"), L2 = b.label_type("W2");
    // Two label types on one version are the two items of walk 95. L3 below goes the other way,
    // one type on three versions, for walk 96.
    b.label(L1, {e.versions[0]});
    b.label(L2, {e.versions[0]});
    tbs_dbid_t L3 = b.label_type("W3");
    auto f = b.element(1), g = b.element(1);
    b.label(L3, {e.versions[1], f.versions[0], g.versions[0]});
    tbs_dbid_t replica = object(kReplica, "walker");
    begin();
    tbs_dbid_t supers[3] = {s1, s2, s3};
    ASSERT_EQ(db_type_set_supertypes(h_, type, supers, 3), 0);
    ASSERT_EQ(db_type_add_attr_type(h_, type, at1), 0);
    ASSERT_EQ(db_type_add_attr_type(h_, type, at2), 0);
    ASSERT_EQ(db_type_add_attr_type(h_, other, at1), 0);
    ASSERT_EQ(db_attr_type_set_info(h_, at2, 1, 0), 0);
    dbrpc_attr_value_t vals[3] = {{4, 0, {}, 0}, {5, 0, {}, 0}, {6, 0, {}, 0}};
    // The cast relies on both value types having the same layout. The enumeration 4, 5, 6 gives
    // the three items of walk 124.
    ASSERT_EQ(db_attr_type_set_enum(h_, at2, reinterpret_cast<db_attr_value_t *>(vals), 3), 0);
    vob_lock_info_t lock{};
    // Locks on f and g are the two items of walk 196, which takes no argument that would narrow it
    // to one object.
    ASSERT_EQ(db_obj_set_lock(h_, f.element, &lock, 1), 0);
    ASSERT_EQ(db_obj_set_lock(h_, g.element, &lock, 1), 0);
    vob_epoch_row_entry_t row[1] = {{replica, 1}};
    // Two rows for one replica, told apart by the times 100 and 200, are the two items of walk
    // 279.
    ASSERT_EQ(db_replica_set_exprt_row(h_, replica, 100, 1, row), 0);
    ASSERT_EQ(db_replica_set_exprt_row(h_, replica, 200, 1, row), 0);
    end();
    struct walk {
        uint32_t proc;
        std::vector<uint32_t> lead;  // the arguments between the handle and the position
        int items;
    } walks[] = {
        {107, {type}, 3},           {110, {type}, 2},         {136, {at1}, 2},
        {124, {at2}, 3},            {95, {e.versions[0]}, 2}, {96, {L3, 0, 0}, 3},
        {196, {}, 2},               {279, {replica}, 2},      {198, {e.element}, 3},
    };
    for (const walk &w : walks) {
        SCOPED_TRACE(w.proc);
        // Builds the shape the rows have in common: the handle, the arguments of lead, the
        // position as a present cell, then max. This is why one loop can serve nine procedures
        // without their request types.
        auto request = [&](uint32_t cursor, uint32_t max) {
            std::string r = "00000000" + word(static_cast<uint32_t>(index_));
            for (uint32_t v : w.lead) r += word(v);
            return r + "00000001" + word(cursor) + word(max);
        };
        // The reply types differ from row to row, so the reply is raw memory of the size the
        // procedure table gives, with 16 bytes to spare. It starts zeroed and is used again after
        // each release.
        std::vector<unsigned char> rep(dbrpc_proc_of(w.proc)->rep_size + 16);
        int items = 0, calls = 0;
        uint32_t cursor = 0;
        do {
            auto s = serve_hex(w.proc, request(cursor, 1), rep.data());
            release(w.proc, rep.data());
            ASSERT_TRUE(s.decoded);
            // count (present, value), S, position (present, value), max, length.
            ASSERT_GE(s.reply_hex.size(), 56u) << s.reply_hex;
            EXPECT_EQ(s.reply_hex.substr(16, 8), "00000000") << s.reply_hex;
            items += static_cast<int>(std::stoul(s.reply_hex.substr(8, 8), nullptr, 16));
            cursor = static_cast<uint32_t>(std::stoul(s.reply_hex.substr(32, 8), nullptr, 16));
            if (cursor == 0) break;
            // max 0 in mid-walk: no element, the position as the call left it.
            auto z = serve_hex(w.proc, request(cursor, 0), rep.data());
            release(w.proc, rep.data());
            EXPECT_EQ(z.reply_hex.substr(40, 16), "0000000000000000") << z.reply_hex;
            // A different position means that the old one can no longer be continued, so the walk
            // stops here. The total below then still has to be complete.
            if (z.reply_hex.substr(32, 8) != word(cursor)) break;  // the call ended it
        } while (++calls < 20);
        EXPECT_EQ(items, w.items);
    }
}

// ---- the cases table ----

TEST_F(ObjectModel, EdgeCases) {
    // The blocks below share these objects. e3 gets no label and no attribute, and stays unlocked
    // until the block for 194 and 193, so the cases that need an untouched object use it.
    db_test::vob_builder b = builder();
    tbs_dbid_t type = b.branch_type("bt"), at = object(kAttrType, "at"), plain = object(kAttrType, "p");
    auto e1 = b.element(1), e2 = b.element(1), e3 = b.element(2);
    tbs_dbid_t L = b.label_type("LL");
    b.label(L, {e1.versions[0], e2.versions[0]});
    tbs_dbid_t replica = object(kReplica, "idle");
    begin();
    ASSERT_EQ(db_attr_type_set_info(h_, at, 1, 0), 0);
    dbrpc_attr_value_t vals[3] = {{1, 0, {}, 0}, {2, 0, {}, 0}, {3, 0, {}, 0}};
    ASSERT_EQ(db_attr_type_set_enum(h_, at, reinterpret_cast<db_attr_value_t *>(vals), 3), 0);
    ASSERT_EQ(db_attr_type_set_info(h_, plain, 1, 0), 0);
    end();

    {  // 106 with n = 0: an empty supertype list reaches the call
        dbrpc_type_set_supertypes_req_t r{};
        r.n = 0, r.handle = h_, r.type = type;
        dbrpc_type_set_supertypes_reply_t p{};
        begin();
        serve_here(106, &r, &p);
        end();
        EXPECT_EQ(p.status, 0);
        release(106, &p);
    }
    {  // 127 without a lower bound: kind 1
        begin();
        dbrpc_attr_value_t up{9, 0, {}, 0};
        // The lower bound is kind 1 with a null value, the upper one kind 2 with the value 9.
        // Reading them back must still give a lower cell, holding zero, so a caller has to look at
        // the kind and not at the value.
        ASSERT_EQ(db_attr_type_set_bounds(h_, plain, 1, nullptr, 2, reinterpret_cast<db_attr_value_t *>(&up)), 0);
        end();
        dbrpc_attr_type_get_bounds_req_t r{};
        r.handle = h_, r.attr_type = plain;
        dbrpc_attr_type_get_bounds_reply_t p{};
        serve_here(127, &r, &p);
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(*p.lower_kind, 1);
        EXPECT_EQ(p.lower->integer, 0);
        EXPECT_EQ(p.upper->integer, 9);
        release(127, &p);
    }
    {  // 124 with max below the enumeration count continues with the cursor
        std::vector<int32_t> got;
        dbrpc_iter_handle_t cursor = 0;
        int calls = 0;
        // Three values with max 2: the first call brings 1 and 2 and a position other than 0, and
        // a later one brings 3. The position is copied out of the reply before the release and
        // sent again by the next round.
        do {
            dbrpc_attr_type_next_enums_req_t r{};
            r.handle = h_, r.attr_type = at, r.cursor = &cursor, r.max = 2;
            dbrpc_attr_type_next_enums_reply_t p{};
            serve_here(124, &r, &p);
            ASSERT_EQ(p.status, 0);
            for (uint32_t i = 0; i < p.values_len; ++i) got.push_back(p.values[i].integer);
            cursor = *p.cursor;
            if (calls == 0) EXPECT_NE(cursor, 0u);
            release(124, &p);
        } while (cursor != 0 && ++calls < 10);
        EXPECT_EQ(got, (std::vector<int32_t>{1, 2, 3}));
    }
    {  // 130 without a value: 2; 132 on an object without attributes
        dbrpc_obj_get_attr_req_t r{};
        r.handle = h_, r.object = e3.element, r.attr_type = at;
        dbrpc_obj_get_attr_reply_t p{};
        serve_here(130, &r, &p);
            EXPECT_EQ(p.status, 2);
        release(130, &p);
        dbrpc_iter_handle_t cursor = 0;
        dbrpc_obj_next_attrs_req_t a{};
        a.handle = h_, a.object = e3.element, a.cursor = &cursor, a.max = 4;
        dbrpc_obj_next_attrs_reply_t ap{};
        serve_here(132, &a, &ap);
        EXPECT_EQ(ap.status, 0);
        // Nothing to list is no error here: status 0, count 0 and position 0. 130 above, asked for
        // one named attribute, reports its absence as status 2.
        EXPECT_EQ(*ap.count, 0);
        EXPECT_EQ(*ap.cursor, 0u);
        release(132, &ap);
    }
    {  // 346 with n = 0 changes nothing
        dbrpc_do_lc_update_batch_req_t r{};
        tbs_uuid_t view{};
        r.n = 0, r.handle = h_, r.view_uuid = &view;
        dbrpc_do_lc_update_batch_reply_t p{};
        begin(2);
        serve_here(346, &r, &p);
        end();
        EXPECT_EQ(p.status, 0);
        release(346, &p);
    }
    {  // 218 with max 0 and -1 deletes nothing and still counts
        // One record is the whole stock for both rounds. The second round can expect 1 remaining
        // only because the first deleted nothing.
        view_cr(b.view("strands"), 0x77);
        for (int32_t max : {0, -1}) {
            SCOPED_TRACE(max);
            dbrpc_cr_delete_strands_req_t r{};
            r.handle = h_, r.view = 0, r.min_age = 0, r.max = max;
            dbrpc_cr_delete_strands_reply_t p{};
            begin();
            serve_here(218, &r, &p);
            end();
            EXPECT_EQ(p.status, 0);
            EXPECT_EQ(*p.deleted, 0);
            EXPECT_EQ(*p.remaining, 1);
            release(218, &p);
        }
    }
    {  // 94 with two labelled versions in the scope: the first and more 1
        dbrpc_label_lookup_req_t r{};
        r.handle = h_, r.label_type = L, r.scope = 0;
        dbrpc_label_lookup_reply_t p{};
        serve_here(94, &r, &p);
        EXPECT_EQ(p.status, 0);
        // Scope 0 leaves both labelled versions as candidates. Which one comes first is not fixed
        // by the test, so either is accepted, while more must be 1.
        EXPECT_TRUE(*p.version == e1.versions[0] || *p.version == e2.versions[0]);
        EXPECT_EQ(*p.more, 1);
        release(94, &p);
    }
    {  // 194 unlocked: 2 and the cells zeroed; 193 over an existing lock: 1
        dbrpc_obj_get_lock_info_req_t r{};
        r.handle = h_, r.object = e3.element;
        dbrpc_obj_get_lock_info_reply_t p{};
        auto s = serve_here(194, &r, &p);
        // The lock record as zeroed: no users, an empty list, flag 0.
        EXPECT_EQ(s.reply_hex, words("00000002 00000001 00000000 00000000 00000000 00000001 00000000"));
        release(194, &p);
        vob_lock_info_t lock{};
        dbrpc_obj_set_lock_req_t l{};
        l.handle = h_, l.object = e3.element, l.lock = &lock, l.flags = 1;
        dbrpc_obj_set_lock_reply_t lp{};
        begin();
        serve_here(193, &l, &lp);
        EXPECT_EQ(lp.status, 0);
        release(193, &lp);
        end();
        // The first lock is committed before the second attempt, so 193 meets a stored lock and
        // not one from its own transaction. The refused attempt is then aborted, as it has nothing
        // to keep.
        begin();
        serve_here(193, &l, &lp);
        EXPECT_EQ(lp.status, 1);
        release(193, &lp);
        db_abort_trans(h_);
    }
    {  // 419 for a replica mastering nothing: 0, mastered 0
        dbrpc_obj_mastered_by_replica_req_t r{};
        r.handle = h_, r.mtype = 5, r.replica = replica;
        dbrpc_obj_mastered_by_replica_reply_t p{};
        serve_here(419, &r, &p);
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(*p.mastered, 0);
        release(419, &p);
    }
    {  // 324 with replica 0: this replica's feature level
        tbs_dbid_t here = object(kReplica, "here");
        begin();
        // Replica 0 in the request means this replica, which the database finds through this
        // entry. It must be set before 324 is served.
        ASSERT_EQ(db_set_wk_obj(h_, 21, here), 0);  // this replica
        end();
        dbrpc_replica_get_feature_level_req_t r{};
        r.handle = h_, r.replica = 0;
        dbrpc_replica_get_feature_level_reply_t p{};
        serve_here(324, &r, &p);
        EXPECT_EQ(p.status, 0);
        int32_t level = -1;
        // The expected level comes from the library itself and is not written down here. Starting
        // at -1 and asking for more than 0 keeps a call that sets nothing from passing.
        EXPECT_EQ(db_replica_get_feature_level(h_, 0, &level), 0);
        EXPECT_EQ(static_cast<int32_t>(*p.level), level);
        EXPECT_GT(level, 0);
        release(324, &p);
    }
}

TEST_F(ObjectModel, RemoveByViewTakes32ACallAndForwardOnAnEmptyLog) {
    tbs_dbid_t view = builder().view("v32");
    for (uint32_t i = 0; i < 32; ++i) view_cr(view, 0x1000 + i);
    dbrpc_iter_handle_t cursor = 0;
    // The first call takes all 32 records and still returns a position other than 0; the next
    // removes none and returns 0. A caller must therefore go on until the position is 0 and cannot
    // conclude from a full batch that the work is done.
    for (int32_t want : {32, 0}) {
        dbrpc_cr_remove_by_view_req_t r{};
        r.handle = h_, r.view = view, r.cursor = &cursor;
        dbrpc_cr_remove_by_view_reply_t p{};
        begin();
        serve_here(350, &r, &p);
        end();
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(*p.removed, want);
        cursor = *p.cursor;
        if (want == 32) EXPECT_NE(cursor, 0u);
        else EXPECT_EQ(cursor, 0u);
        release(350, &p);
    }
    dbrpc_oplog_next_entries_req_t q{};
    q.handle = h_, q.backward = 0, q.start = 0, q.max = 8;
    dbrpc_oplog_next_entries_reply_t qp{};
    auto s = serve_here(231, &q, &qp);
    // Forward from 0 on a log without entries: count 0, status 0, the max of 8 as asked, and an
    // array of length 0. An empty log is no error.
    EXPECT_EQ(s.reply_hex, words("00000001 00000000 00000000 00000008 00000000"));
    release(231, &qp);
}

}  // namespace
