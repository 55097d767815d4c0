// Operation-log entry data: the framing of chosen arms word by word, every
// arm's round trip from generated wire bytes, refused codes, counts that
// disagree with their arrays, and the buffer calls' failures.
#include "lib/vob/query/oplog.h"

#include "lib/ks/imsg.h"
#include "lib/vob/tests/support/oplog_wire.h"
#include "lib/vob/names/utl_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace oplog_test;

// n fills the first four bytes and its low byte also the sixteenth, so a shift or cut at either
// end shows. 299 and 43 share that last byte, 43, but differ in the first four; 0 gives the
// all-zero id.
tbs_oid_t oid_of(uint32_t n) {
    tbs_oid_t o{};
    std::memcpy(&o, &n, sizeof n);
    reinterpret_cast<uint8_t *>(&o)[15] = uint8_t(n);
    return o;
}

bytes_t encode(vob_oplog_data_t *d, tbs_status_t *st = nullptr) {
    char *p = nullptr;
    uint32_t n = 0;
    ks_xdr_t *s = nullptr;
    tbs_status_t r = oplog_encode_data(d, &p, &n, &s);
    if (st) *st = r;
    if (r) {
        EXPECT_EQ(s, nullptr);
        return {};
    }
    // The bytes live in the stream's buffer, so they are copied before the stream is given back.
    bytes_t out(p, p + n);
    EXPECT_EQ(oplog_encode_free(&s), 0);
    EXPECT_EQ(s, nullptr);
    return out;
}

// Decodes, re-encodes and frees; the re-encoding goes to *again.
tbs_status_t decode(bytes_t in, bytes_t *again = nullptr) {
    // out starts as a bad address to prove that a failed decode sets it to null. On success it
    // points at rec, the caller's own storage, and what the decode built for rec is released by
    // oplog_decode_free.
    vob_oplog_data_t rec, *out = reinterpret_cast<vob_oplog_data_t *>(1);
    tbs_status_t st = oplog_decode_data(reinterpret_cast<char *>(in.data()),
                                        uint32_t(in.size()), &rec, &out);
    if (st) {
        EXPECT_EQ(out, nullptr);
        return st;
    }
    EXPECT_EQ(out, &rec);
    // This has to come before the free, which takes the strings and arrays of the record with it.
    if (again) *again = encode(out);
    EXPECT_EQ(oplog_decode_free(&out), 0);
    EXPECT_EQ(out, nullptr);
    return 0;
}

// Error lines printed meanwhile.
struct error_capture {
    std::string text;
    imsg_append_proc_t op, ep;
    void *ov, *ev;
    error_capture() {
        imsg_get_redirect_info(&op, &ov, &ep, &ev);
        imsg_redirect_output(imsg_append_proc_suppress, nullptr, collect, this);
    }
    ~error_capture() { imsg_redirect_output(op, ov, ep, ev); }
    static void collect(void *self, const char *t) {
        static_cast<error_capture *>(self)->text += t;
    }
};

vob_oplog_data_t data_of(vob_oplog_op_t op) {
    vob_oplog_data_t d;
    // Zeroing the whole record lets a test set only the fields it is about; the rest are null
    // pointers, zero counts and zero numbers.
    std::memset(&d, 0, sizeof d);
    d.op = op;
    return d;
}

const bytes_t &zero_fstat() {
    static bytes_t b = wire().el(xdr_tbs_fstat_t, tbs_fstat_t{}).b;
    return b;
}
const bytes_t &nobody_fstat_db() {
    static bytes_t b = [] {
        tbs_fstat_db_t f{};
        f.owner = CREDUTL_SID_NOBODY;
        f.group = CREDUTL_SID_NOBODY;
        return wire().el(xdr_tbs_fstat_db_t, f).b;
    }();
    return b;
}

TEST(OplogDataShapes, ArmsCodeTheirFieldsInTableOrder) {
    tbs_oid_t a = oid_of(1), b = oid_of(2), c = oid_of(3);
    tbs_uuid_t u{};
    u.time_low = 0x11223344;
    struct shape {
        const char *what;
        vob_oplog_data_t d;
        bytes_t want;
    };
    // The records are encoded only in the loop after the last block, and they hold bare pointers.
    // That is why the arrays they point to are static inside each block: plain locals would be
    // gone by then.
    std::vector<shape> shapes;
    {  // 1: optional record absent, then the epoch array
        auto d = data_of(1);
        static vob_oplog_epoch_entry_t ep[1];
        ep[0] = {c, 7};
        d.body.mkreplica_v2 = {a, const_cast<char *>("r"), b, nullptr, 1, 1, ep};
        shapes.push_back({"1", d, wire().w(1).oid(a).str("r").oid(b).w(0).w(1).w(1).w(1).oid(c)
                                      .w(7).b});
    }
    {  // 1: the optional record present, its unit behind its own flag
        auto d = data_of(1);
        static uint32_t five = 5;
        static vob_replica_info_v2_t info{&five};
        // The nesting shows in three words: 1 for the record, 1 for its pointer to the unit, then
        // the unit 5. The three zeros after them are the next field, the count and the array
        // length.
        d.body.mkreplica_v2 = {a, nullptr, b, &info, 0, 0, nullptr};
        shapes.push_back({"1 present", d, wire().w(1).oid(a).str(nullptr).oid(b).w(1).w(1).w(5)
                                              .w(0).w(0).w(0).b});
    }
    {  // 35: the count first
        auto d = data_of(35);
        static tbs_oid_t v[2];
        v[0] = a, v[1] = b;
        d.body.rmver = {2, v, 1};
        shapes.push_back({"35", d, wire().w(35).w(2).w(2).oid(a).oid(b).w(1).b});
    }
    {  // 39: one count, two arrays, each its own length
        auto d = data_of(39);
        static tbs_oid_t v[2];
        static char *s[2] = {const_cast<char *>("ab"), nullptr};
        v[0] = b, v[1] = c;
        // The count 2 is written once, and then each array has its own 2 in front. The second
        // string is null, so a null element inside an array is covered too.
        d.body.checkin_do_v6 = {a, 9, tbs_fstat_t{}, a, 2, v, s};
        shapes.push_back({"39", d, wire().w(39).oid(a).w(9).append(zero_fstat()).oid(a).w(2).w(2)
                                       .oid(b).oid(c).w(2).str("ab").str(nullptr).b});
    }
    {  // 174: a count with two arrays, fstat_db and int, a second count
        auto d = data_of(174);
        static tbs_oid_t v[1];
        static int32_t i1[1] = {-4}, i2[2] = {5, 6};
        v[0] = b;
        auto &m = d.body.mkcheckpoint;
        m.oid1 = a, m.str1 = const_cast<char *>(""), m.oid2 = c, m.config_kind = 3;
        m.n = 1, m.oids = v, m.ints = i1, m.i = 8, m.n2 = 2, m.ints2 = i2;
        m.fstat.owner = CREDUTL_SID_NOBODY, m.fstat.group = CREDUTL_SID_NOBODY;
        shapes.push_back({"174", d, wire().w(174).oid(a).str("").str(nullptr).oid(c).w(3)
                                        .str(nullptr).w(1).w(1).oid(b).w(1).w(uint32_t(-4))
                                        .append(nobody_fstat_db()).w(8).w(2).w(2).w(5).w(6).b});
    }
    {  // 195: the same two-count shape
        auto d = data_of(195);
        auto &m = d.body.mkbaseline;
        m.oid1 = a, m.fstat.owner = CREDUTL_SID_NOBODY, m.fstat.group = CREDUTL_SID_NOBODY;
        // With nothing to list, the first count still gives three zero words, itself and two array
        // lengths, and the last count gives two. -1 travels as 0xffffffff.
        m.i = -1;
        shapes.push_back({"195", d, wire().w(195).oid(a).str(nullptr).str(nullptr).oid(tbs_oid_t{})
                                        .str(nullptr).w(0).w(0).w(0).append(nobody_fstat_db())
                                        .w(0xffffffffu).w(0).w(0).b});
    }
    {  // 115: the optional process definition absent
        auto d = data_of(115);
        d.body.store_procdef = {a, u, nullptr};
        shapes.push_back({"115", d, wire().w(115).oid(a).el(xdr_tbs_uuid_t, u).w(0).b});
    }
    {  // 189: the uuid first
        auto d = data_of(189);
        d.body.setactivity = {u, a};
        shapes.push_back({"189", d, wire().w(189).el(xdr_tbs_uuid_t, u).oid(a).b});
    }
    {  // 135 and 180: a string first
        auto d = data_of(135);
        d.body.mkvermap = {const_cast<char *>("vm1"), a, b};
        shapes.push_back({"135", d, wire().w(135).str("vm1").oid(a).oid(b).b});
        auto e = data_of(180);
        e.body.mktimeline.str = const_cast<char *>("tl");
        e.body.mktimeline.oid1 = a, e.body.mktimeline.oid2 = b;
        e.body.mktimeline.fstat.owner = CREDUTL_SID_NOBODY;
        e.body.mktimeline.fstat.group = CREDUTL_SID_NOBODY;
        shapes.push_back({"180", e, wire().w(180).str("tl").oid(a).oid(b).append(nobody_fstat_db()).b});
    }
    {  // 131: one enum
        auto d = data_of(131);
        d.body.raise_family_feature_level.feature_level = 8;
        shapes.push_back({"131", d, wire().w(131).w(8).b});
    }
    {  // 206: the policy array, an absent SID ACL travels as TRUE
        auto d = data_of(206);
        static vob_oplog_policy_entry_t p[2];
        // Each entry is two words, 5 1 and 9 1: here the null pointer is written as 1, while the
        // optional records above, and the ACL of 210 below, write 0 for it.
        p[0] = {5, nullptr}, p[1] = {9, nullptr};
        auto &m = d.body.mkpolicy;
        m.oid1 = a, m.oid2 = b, m.str = const_cast<char *>("pol"), m.globalness = 1;
        m.fx_preserve = 2, m.flag = 1, m.n = 2, m.policys = p;
        shapes.push_back({"206", d, wire().w(206).oid(a).oid(b).str("pol").w(1).w(2).w(1).w(2)
                                        .w(2).w(5).w(1).w(9).w(1).b});
    }
    {  // 210: the role-map ACL last, absent
        auto d = data_of(210);
        auto &m = d.body.mkrolemap;
        m.oid1 = a, m.oid2 = b, m.oid3 = c, m.globalness = 2, m.fx_preserve = 1, m.flag = 0;
        shapes.push_back({"210", d, wire().w(210).oid(a).oid(b).oid(c).str(nullptr).w(2).w(1).w(0)
                                        .w(0).b});
    }
    // The expected bytes are spelled out by hand, so both directions are checked against them and
    // not merely against each other.
    for (auto &s : shapes) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(encode(&s.d), s.want);
        bytes_t again;
        ASSERT_EQ(decode(s.want, &again), 0);
        EXPECT_EQ(again, s.want);
    }
}

TEST(OplogDataShapes, MkeltypeOf160EndsWithTheMergeTypeThat143Lacks) {
    auto d = data_of(143);
    d.body.mkeltype.oid1 = oid_of(4);
    d.body.mkeltype.fstat.owner = CREDUTL_SID_NOBODY;
    d.body.mkeltype.fstat.group = CREDUTL_SID_NOBODY;
    bytes_t b143 = encode(&d);
    auto e = data_of(160);
    // The record of 160 has to start with the same layout as that of 143, which this copy depends
    // on.
    std::memcpy(&e.body.mkeltype_160, &d.body.mkeltype, sizeof d.body.mkeltype);
    e.body.mkeltype_160.mergetype = 3;
    bytes_t b160 = encode(&e);
    ASSERT_EQ(b160.size(), b143.size() + 4);
    EXPECT_TRUE(std::equal(b143.begin() + 4, b143.end(), b160.begin() + 4));
    EXPECT_EQ(bytes_t(b160.end() - 4, b160.end()), wire().w(3).b);
    // Each code's bytes under the other code fail: one unit short, or one over.
    error_capture quiet;
    bytes_t as160 = b143;
    // The code is a big-endian word; 143 and 160 both fit its last byte.
    as160[3] = 160;
    EXPECT_EQ(decode(as160), TBS_ST_ERROR);
    bytes_t as143 = b160;
    as143[3] = 143;
    vob_oplog_data_t rec, *out = nullptr;
    // Bytes after the last field do not stop a decode: the status is 0 and the merge type at the
    // end is not read.
    ASSERT_EQ(oplog_decode_data(reinterpret_cast<char *>(as143.data()), uint32_t(as143.size()),
                                &rec, &out), 0);
    oplog_decode_free(&out);
}

// ---- generated wire bytes of every arm ----

bool has_arm(vob_oplog_op_t op) { return oplog_arm_record(op) != nullptr; }

TEST(OplogDataArms, EveryArmDecodesGeneratedBytesAndEncodesThemBack) {
    arm_writer g(86);
    int arms = 0;
    for (vob_oplog_op_t op = 0; op <= 218; ++op) {
        if (!has_arm(op)) continue;
        ++arms;
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE("op " + std::to_string(op) + " round " + std::to_string(round));
            size_t at;
            bytes_t in = g.arm(op, &at);
            bytes_t again;
            ASSERT_EQ(decode(in, &again), 0);
            ASSERT_EQ(again, in);
        }
    }
    // Codes 0 to 218 are 219 values; 16 of them have no arm and are listed in the refusal test,
    // which leaves 203. A code that gains or loses its arm changes both that list and this number.
    EXPECT_EQ(arms, 203);
}

// Aligned bytes decode their fixed-size runs in place, unaligned ones
// field by field: both give the same record.
TEST(OplogDataArms, UnalignedBytesDecodeAsAlignedOnesDo) {
    arm_writer g(93);
    for (vob_oplog_op_t op = 1; op <= 218; ++op) {
        if (!has_arm(op)) continue;
        SCOPED_TRACE("op " + std::to_string(op));
        size_t at;
        const bytes_t in = g.arm(op, &at);
        for (size_t shift : {size_t(1), size_t(2), size_t(3)}) {
            // The 8-byte elements align the start of the storage, so p is off by exactly shift.
            // The two extra words cover the rounding and the shift: for 20 bytes there are 4
            // words, 32 bytes, of which at most 23 are used.
            std::vector<uint64_t> store(in.size() / 8 + 2);
            char *p = reinterpret_cast<char *>(store.data()) + shift;
            std::memcpy(p, in.data(), in.size());
            vob_oplog_data_t rec, *out = nullptr;
            ASSERT_EQ(oplog_decode_data(p, uint32_t(in.size()), &rec, &out), 0) << shift;
            EXPECT_EQ(encode(out), in) << shift;
            oplog_decode_free(&out);
        }
    }
}

TEST(OplogDataArms, TruncatedBytesAndCountsUnlikeTheirArraysFailToDecode) {
    arm_writer g(7);
    error_capture quiet;
    for (vob_oplog_op_t op = 1; op <= 218; ++op) {
        if (!has_arm(op)) continue;
        SCOPED_TRACE("op " + std::to_string(op));
        size_t at;
        bytes_t in = g.arm(op, &at);
        // Cuts at each whole unit, from nothing up to one unit less than the full entry. None may
        // pass, as a missing tail must not be taken for empty or absent fields.
        for (size_t n = 0; n < in.size(); n += 4)
            ASSERT_EQ(decode(bytes_t(in.begin(), in.begin() + n)), TBS_ST_ERROR) << n;
        // at is the offset of an array's length word, or 0 when the arm has none; offset 0 is the
        // code itself, so it cannot be a length. Flipping the lowest bit turns 2 into 3 and 3 into
        // 2.
        if (at) {
            bytes_t off = in;
            off[at + 3] ^= 1;  // the array's length one off its count
            EXPECT_EQ(decode(off), TBS_ST_ERROR);
        }
    }
}

TEST(OplogDataArms, DamagedBytesDecodeSafelyOrNotAtAll) {
    // Flipped bits in every arm's bytes: a decode fails cleanly, or its
    // record encodes to bytes that decode and encode alike (the sanitizers
    // watch the memory).
    arm_writer g(31);
    std::mt19937 rng(4);
    error_capture quiet;
    int decoded = 0;
    for (vob_oplog_op_t op = 1; op <= 218; ++op) {
        if (!has_arm(op)) continue;
        for (int k = 0; k < 8; ++k) {
            size_t at;
            bytes_t b = g.arm(op, &at);
            // The limit is drawn again on each pass. The first pass always runs, and a fourth
            // would need 3 < 1 + 2, so there are one to three flips. A flip in the first four
            // bytes may turn the entry into another code's.
            for (int f = 0; f < 1 + int(rng() % 3); ++f) b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8));
            bytes_t e1, e2;
            if (decode(b, &e1) != 0) continue;
            ++decoded;
            // The re-encoding may be shorter, for instance when bytes were left over, so it is not
            // compared with b. From there on it has to be stable: e1 decodes and gives e1 again.
            ASSERT_LE(e1.size(), b.size()) << op;
            ASSERT_EQ(decode(e1, &e2), 0) << op;
            EXPECT_EQ(e1, e2) << op;
        }
    }
    // Guards against a run in which each damaged entry was refused and the comparisons above never
    // ran.
    EXPECT_GT(decoded, 0);
}

TEST(OplogDataArms, RecordsSharedByCodesDecodeAlike) {
    for (vob_oplog_op_t op : {6, 10, 14, 18, 22, 26, 93, 105})
        EXPECT_STREQ(oplog_arm_record(op), "vob_oplog_rmtype_t") << op;
    for (vob_oplog_op_t op : {7, 11, 15, 19, 23, 27})
        EXPECT_STREQ(oplog_arm_record(op), "vob_oplog_rmall_of_type_v2_t") << op;
    EXPECT_STREQ(oplog_arm_record(94), "vob_oplog_mkuser_v3_t");
    EXPECT_STREQ(oplog_arm_fields(94),
                 "tbs_oid_t; string; string; string; int n; vob_oplog_user_entry_t[n]; tbs_fstat_t");
    EXPECT_STREQ(oplog_arm_fields(207), "tbs_oid_t; vob_globalness_t; vob_fx_preserve_t; int n; "
                                        "vob_oplog_policy_entry_t[n]");
    for (vob_oplog_op_t op : {58, 59, 60, 61, 62, 65}) EXPECT_TRUE(has_arm(op)) << op;
}

// ---- refusals ----

TEST(OplogDataRefusals, CodesWithoutAnArmFailToEncodeAndToDecode) {
    // The list has the gaps up to 218, the first code past the end, one far beyond it and a
    // negative one, which travels as 0xffffffff.
    for (vob_oplog_op_t op : {0, 66, 67, 69, 70, 86, 91, 97, 99, 107, 122, 123, 124, 158, 208,
                              212, 219, 1000, -1}) {
        SCOPED_TRACE(op);
        auto d = data_of(op);
        error_capture err;
        tbs_status_t st = 0;
        encode(&d, &st);
        EXPECT_EQ(st, TBS_ST_ERROR);
        EXPECT_NE(err.text.find("xdr_vob_oplog_data_t (encode)"), std::string::npos) << err.text;
        // This capture takes over while err is still in place, so the decode's message lands here
        // and not there. It ends first and hands back to err.
        error_capture err2;
        EXPECT_EQ(decode(wire().w(uint32_t(op)).w(0).w(0).w(0).w(0).b), TBS_ST_ERROR);
        EXPECT_NE(err2.text.find("xdr_vob_oplog_data_t (decode)"), std::string::npos);
    }
}

TEST(OplogDataRefusals, NullAndEmptyValuesKeepTheirForm) {
    // Null string -1, empty string 0; an empty array decodes to null.
    bytes_t in = wire().w(56).oid(oid_of(5)).w(0).w(0).b;  // restorereplica, no epochs
    vob_oplog_data_t rec, *out = nullptr;
    ASSERT_EQ(oplog_decode_data(reinterpret_cast<char *>(in.data()), uint32_t(in.size()), &rec,
                                &out), 0);
    EXPECT_EQ(out->body.restorereplica.n, 0);
    EXPECT_EQ(out->body.restorereplica.epochs, nullptr);
    oplog_decode_free(&out);

    bytes_t s = wire().w(114).oid(oid_of(6)).str(nullptr).str("").b;  // setpvar
    ASSERT_EQ(oplog_decode_data(reinterpret_cast<char *>(s.data()), uint32_t(s.size()), &rec,
                                &out), 0);
    EXPECT_EQ(out->body.setpvar.str1, nullptr);
    ASSERT_NE(out->body.setpvar.str2, nullptr);
    EXPECT_STREQ(out->body.setpvar.str2, "");
    EXPECT_EQ(encode(out), s);
    oplog_decode_free(&out);
}

TEST(OplogDataRefusals, HugeCountsFailBeforeAnythingIsAllocated) {
    // Counts of 2^31 and 2^32 - 1 with matching lengths and a few bytes:
    // refused by the bytes left (the sanitizer sees no giant allocation).
    for (uint32_t n : {0x80000000u, 0xffffffffu, 1000u}) {
        error_capture quiet;
        EXPECT_EQ(decode(wire().w(35).w(n).w(n).oid(oid_of(1)).b), TBS_ST_ERROR);
        EXPECT_EQ(decode(wire().w(39).oid(oid_of(1)).w(0).append(zero_fstat()).oid(oid_of(1))
                             .w(n).w(n).b),
                  TBS_ST_ERROR);
    }
    // A string claiming more bytes than remain.
    error_capture quiet;
    // Four bytes are left for a claimed 0x7fffffff. Rounded up to the four-byte unit that length
    // is 0x80000000, which no longer fits a signed 32-bit number.
    EXPECT_EQ(decode(wire().w(114).oid(oid_of(6)).w(0x7fffffff).w(0).b), TBS_ST_ERROR);
}

TEST(OplogDataRefusals, APartialDecodeFreesWhatItBuilt) {
    // Strings and a first parallel array decoded, then the second array ends
    // early: the leak checker sees nothing left and the pointer stays null.
    error_capture quiet;
    // The second array says 2 strings but the bytes stop after abc, when the id array and one
    // string have already been read.
    bytes_t in = wire().w(39).oid(oid_of(1)).w(0).append(zero_fstat()).oid(oid_of(1)).w(2).w(2)
                     .oid(oid_of(2)).oid(oid_of(3)).w(2).str("abc").b;
    EXPECT_EQ(decode(in), TBS_ST_ERROR);
    // Here the entries hold strings themselves: the first is complete, and the second ends after z
    // with its last string missing.
    bytes_t users = wire().w(156).oid(oid_of(1)).str("u").str("v").str("w").w(2).w(2)
                        .oid(oid_of(2)).str("x").str("y").oid(oid_of(3)).str("z").b;
    EXPECT_EQ(decode(users), TBS_ST_ERROR);
}

TEST(OplogDataBuffers, FreeingNothingIsHarmless) {
    // Both a null address and the address of a null pointer count as nothing to free, so cleanup
    // needs no check of its own.
    EXPECT_EQ(oplog_encode_free(nullptr), 0);
    ks_xdr_t *s = nullptr;
    EXPECT_EQ(oplog_encode_free(&s), 0);
    EXPECT_EQ(oplog_decode_free(nullptr), 0);
    vob_oplog_data_t *r = nullptr;
    EXPECT_EQ(oplog_decode_free(&r), 0);
}

TEST(OplogDataBuffers, EntriesBeyondTheFirstKilobyteGrowTheStream) {
    std::string big(5000, 'q');
    // 300 ids of at least 16 bytes are 4800 bytes or more, which come on top of the 5000 of the
    // string.
    static tbs_oid_t many[300];
    for (uint32_t i = 0; i < 300; ++i) many[i] = oid_of(i);
    auto d = data_of(68);  // setwork (V4): strings, then an id array
    d.body.setwork_v4.str1 = big.data();
    d.body.setwork_v4.n = 300;
    d.body.setwork_v4.oids = many;
    bytes_t b = encode(&d);
    wire want;
    want.w(68).oid(tbs_oid_t{}).el(xdr_tbs_uuid_t, tbs_uuid_t{}).str(big.c_str()).str(nullptr);
    want.w(300).w(300);
    for (auto &o : many) want.oid(o);
    EXPECT_EQ(b, want.b);
    bytes_t again;
    ASSERT_EQ(decode(b, &again), 0);
    EXPECT_EQ(again, b);
}

// A freed stream is kept for the thread's next encode: its position starts
// again at 0, two streams held at once never share a buffer, and a stream
// may be freed by another thread.
TEST(OplogDataBuffers, StreamsHeldAtOnceOrReusedKeepTheirOwnBytes) {
    std::string huge(70000, 'h');
    auto big = data_of(68);
    big.body.setwork_v4.str1 = huge.data();
    auto small = data_of(57);
    small.body.ackrestorereplica.time = 7;
    const bytes_t want_small = wire().w(57).oid(tbs_oid_t{}).w(7).b;
    const bytes_t want_big = encode(&big);
    ASSERT_GT(want_big.size(), 70000u);

    for (int round = 0; round < 3; ++round) {  // grown past the kept size, then kept
        // The order is small, big, small. A position not set back to 0 would leave old bytes in
        // front of the small entry, and the last round checks this right after a big one.
        EXPECT_EQ(encode(round == 1 ? &big : &small), round == 1 ? want_big : want_small);
    }
    char *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    ks_xdr_t *s1 = nullptr, *s2 = nullptr;
    ASSERT_EQ(oplog_encode_data(&big, &p1, &n1, &s1), 0);
    ASSERT_EQ(oplog_encode_data(&small, &p2, &n2, &s2), 0);
    EXPECT_NE(s1, s2);
    // p1 is read only after the second encode, so a buffer shared by the two streams would show
    // the small entry's bytes here.
    EXPECT_EQ(bytes_t(p1, p1 + n1), want_big);
    EXPECT_EQ(bytes_t(p2, p2 + n2), want_small);
    std::thread([&] { EXPECT_EQ(oplog_encode_free(&s1), 0); }).join();
    EXPECT_EQ(s1, nullptr);
    EXPECT_EQ(bytes_t(p2, p2 + n2), want_small);
    EXPECT_EQ(oplog_encode_free(&s2), 0);
    // This encode runs on a thread that has not encoded before; the two after it are back on the
    // first thread, one of whose streams was freed elsewhere.
    std::thread([&] { EXPECT_EQ(encode(&small), want_small); }).join();
    EXPECT_EQ(encode(&big), want_big);
    EXPECT_EQ(encode(&small), want_small);
}

TEST(OplogDataBuffers, TimesBeyond32BitsFailToEncode) {
    auto d = data_of(57);
    // 2 to the power 33 needs more than 32 bits and is refused instead of being cut to its low
    // word, 0. -5 below fits and travels as 0xfffffffb.
    d.body.ackrestorereplica.time = time_t(1) << 33;
    error_capture quiet;
    tbs_status_t st = 0;
    encode(&d, &st);
    EXPECT_EQ(st, TBS_ST_ERROR);
    d.body.ackrestorereplica.time = -5;
    EXPECT_EQ(encode(&d), wire().w(57).oid(tbs_oid_t{}).w(uint32_t(-5)).b);
}

// ---- version sizes ----

oplog_entry_t entry_of(bytes_t &b) {
    oplog_entry_t e{};
    e.data = reinterpret_cast<char *>(b.data());
    e.data_size = int(b.size());
    return e;
}

TEST(OplogVerSize, BranchAndCheckinEntriesGiveTheirVersionSize) {
    struct row {
        vob_oplog_op_t op;
        uint64_t size;
        int has;
    };
    // Codes with a tbs_fstat_t hold 32 bits of size, and the rows 0xfffffff0 and 0x80000000 check
    // that these widen as unsigned. Read as signed, 0x80000000 would come out as
    // 0xffffffff80000000. The tbs_fstat_db_t codes carry 64 bits, as in 0x200000005.
    for (row r : {row{31, 0, 0}, row{214, 0, 0}, row{172, 0x200000005ull, 1},
                  row{173, 0x300000000ull, 1}, row{170, 0x100000001ull, 1},
                  row{218, 42, 1}, row{33, 0xfffffff0u, 1}, row{139, 77, 1}, row{38, 5, 1},
                  row{39, 0x80000000u, 1}}) {
        SCOPED_TRACE(r.op);
        auto d = data_of(r.op);
        tbs_fstat_db_t db{};
        db.owner = db.group = CREDUTL_SID_NOBODY;
        db.size = r.size;
        tbs_fstat_t fs{};
        fs.words[6] = uint32_t(r.size);
        auto &bd = d.body;
        bd.mkelem_v2.fstat1 = fs;  // 31: sizes that must not be read
        switch (r.op) {
        case 214: bd.mkelem.fstat1 = bd.mkelem.fstat2 = bd.mkelem.fstat3 = db; break;
        case 172: bd.checkin.fstat = db; break;
        case 173: bd.checkin_do.fstat = db; break;
        // fstat1 ends up with size 1 and fstat2 with the row's size, so the result shows that the
        // version size is taken from the second one.
        case 170: bd.mkbranch_v7.fstat1 = db, bd.mkbranch_v7.fstat2 = db;
                  bd.mkbranch_v7.fstat1.size = 1; break;
        case 218: bd.mkbranch.fstat1 = db, bd.mkbranch.fstat2 = db;
                  bd.mkbranch.fstat1.size = 1; break;
        case 33: bd.mkbranch_v3.fstat2 = fs; break;
        case 139: bd.mkbranch_v6.fstat2 = fs; break;
        case 38: bd.checkin_v6.fstat = fs; break;
        case 39: bd.checkin_do_v6.fstat = fs; break;
        }
        bytes_t b = encode(&d);
        ASSERT_FALSE(b.empty());
        oplog_entry_t e = entry_of(b);
        // Neither start value occurs in a row, so they show what the call wrote: has is set in
        // each case, size only when there is a version size.
        uint64_t size = 0xabcdef;
        int has = -1;
        ASSERT_EQ(oplog_get_ver_size(&e, &size, &has), 0);
        EXPECT_EQ(has, r.has);
        EXPECT_EQ(size, r.has ? r.size : 0xabcdefu);
    }
    bytes_t bad = wire().w(212).b;
    oplog_entry_t e = entry_of(bad);
    uint64_t size = 0;
    int has = 0;
    error_capture quiet;
    EXPECT_EQ(oplog_get_ver_size(&e, &size, &has), TBS_ST_ERROR);
}

// ---- file status for another replica ----

TEST(OplogSetFstat, MapZeroGivesTheNobodyOwnerAndGroup) {
    vobinfo_t v{};
    tbs_fstat_db_t src{};
    // The size is above 32 bits. The first call keeps it whole; the second, whose target has one
    // 32-bit word for it, must refuse it and succeeds once it is 99.
    src.words[0] = 1, src.words[1] = 0640, src.size = 0x123456789ull, src.word = 4;
    src.owner = credutl_sid_unix(1000, CREDUTL_SID_UNIX_UID);
    src.group = credutl_sid_unix(100, CREDUTL_SID_UNIX_GID);
    src.times[2] = {17, 18};
    tbs_fstat_db_t dst;
    // The fill makes a byte that the call does not write stand out in the memcmp, which covers the
    // whole struct.
    std::memset(&dst, 0x5a, sizeof dst);
    ASSERT_EQ(oplog_set_fstat_db(&v, &src, 0, &dst), 0);
    tbs_fstat_db_t want = src;
    want.owner = CREDUTL_SID_NOBODY;
    want.group = CREDUTL_SID_NOBODY;
    EXPECT_EQ(std::memcmp(&dst, &want, sizeof want), 0);

    tbs_fstat_t fs{};
    EXPECT_NE(oplog_set_fstat(&v, &src, 0, &fs), 0);  // the size does not fit 32 bits
    src.size = 99;
    ASSERT_EQ(oplog_set_fstat(&v, &src, 0, &fs), 0);
    EXPECT_EQ(fs.words[6], 99u);
    EXPECT_EQ(fs.words[0], 1u);
}

}  // namespace
