// Golden bytes of the protocol's own wire types and of the shared argument
// routines: the header word, pathnames, counted arrays, the clamps, and the
// special result order of procedure 373.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "lib/recordd/dbrpc_gen.h"
#include "lib/recordd/tests/support/xdr_bytes.h"

namespace {

using namespace recordd_test;

// Pins the wire bytes of the protocol's own types and shared argument routines by comparing them
// with hand-written hex. Tests encode a record through enc_hex and match the text, or feed hex to
// dec, which decodes into zeroed storage and then runs the same routine as a free pass. Routines
// whose record needs no such free pass, or needs one with other arguments, go through encode and
// decode directly. Expected text passes through unhex and hex, so spacing in the literals has no
// effect on a comparison.
template <class T, class F>
std::string enc_hex(T v, F fn) {
    bool ok = false;
    bytes b = encode([&](ks_xdr_t *x) { return fn(x, &v); }, &ok);
    EXPECT_TRUE(ok);
    return hex(b);
}

// Zeroing first lets the routine see null pointers and allocate. The free pass runs after a failed
// decode as well, releasing whatever was built before the failure, so pointers inside *v must not
// be followed once this returns.
template <class T, class F>
bool dec(const std::string &h, T *v, F fn) {
    std::memset(static_cast<void *>(v), 0, sizeof *v);
    bool ok = decode(unhex(h), [&](ks_xdr_t *x) { return fn(x, v); });
    ks_xdr_t f{};
    f.op = XDR_FREE;
    fn(&f, v);
    return ok;
}

// Kind 0 carries one optional character: a presence word 1, then 'x' as the full word 0x78. Kind 1
// carries a counted string: length 2, then "ab" padded to four bytes. A null pointer is presence 0
// for the first kind and length FFFFFFFF for the second, so null and empty strings stay distinct.
TEST(DbrpcWireTypes, DebugStringKinds) {
    char c = 'x';
    char ab[] = "ab";
    struct row {
        dbrpc_debug_string_t v;
        const char *hex;
    } rows[] = {
        {{0, &c}, "00000000 00000001 00000078"},
        {{0, nullptr}, "00000000 00000000"},
        {{1, ab}, "00000001 00000002 61620000"},
        {{1, nullptr}, "00000001 FFFFFFFF"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.hex);
        EXPECT_EQ(enc_hex(r.v, xdr_dbrpc_debug_string_t), hex(unhex(r.hex)));
        dbrpc_debug_string_t back;
        EXPECT_TRUE(dec(r.hex, &back, xdr_dbrpc_debug_string_t));
    }
    // Neither input may decode: the first names kind 2, the second announces five bytes of string
    // and supplies two.
    dbrpc_debug_string_t bad;
    EXPECT_FALSE(dec("00000002 00000000", &bad, xdr_dbrpc_debug_string_t));
    EXPECT_FALSE(dec("00000001 00000005 6162", &bad, xdr_dbrpc_debug_string_t));
}

TEST(DbrpcWireTypes, RecordsInMemberOrder) {
    // 1.0 is 0x3FF0000000000000, so its two words appear as 00000000 and then 3FF00000.
    dbrpc_attr_value_t av{7, 1.0, {5, 6}, 9};
    // The double goes low-order word first.
    EXPECT_EQ(enc_hex(av, xdr_dbrpc_attr_value_t),
              hex(unhex("00000007 00000000 3FF00000 00000005 00000006 00000009")));
    // The empty member takes four zero words, which separate the 3 before it from the 4 and 5
    // after it.
    dbrpc_app_rule_t rule{3, {}, 4, 5};
    EXPECT_EQ(enc_hex(rule, xdr_dbrpc_app_rule_t),
              hex(unhex("00000003 00000000 00000000 00000000 00000000 00000004 00000005")));
    dbrpc_inherited_hlink_t hl{1, 2, {}, -1};
    EXPECT_EQ(enc_hex(hl, xdr_dbrpc_inherited_hlink_t),
              hex(unhex("00000001 00000002 00000000 00000000 00000000 00000000 FFFFFFFF")));
}

TEST(DbrpcWireTypes, OplogEntryCountsMustMatchTheirData) {
    db_oplog_entry_t e{};
    // Six different values make any swap of members show up in the bytes. op_time and order come
    // last, behind the two counted parts.
    e.replica_dbid = 1, e.oplog_id = 2, e.second_time = 3, e.config_rec = 4, e.op_time = 5, e.order = 6;
    // Empty ids and data: both lengths 0.
    const char empty[] = "00000001 00000002 00000003 00000004 00000000 00000000 00000000 00000000 "
                         "00000005 00000006";
    EXPECT_EQ(enc_hex(e, xdr_db_oplog_entry_t), hex(unhex(empty)));
    db_oplog_entry_t back;
    EXPECT_TRUE(dec(empty, &back, xdr_db_oplog_entry_t));
    // Two ids and three bytes of data.
    EXPECT_TRUE(dec("00000001 00000002 00000003 00000004 00000002 00000002 0000000A 0000000B "
                    "00000003 00000003 41424300 00000005 00000006",
                    &back, xdr_db_oplog_entry_t));
    // The first row ends right after its single id, so running out of input could also refuse it.
    // The second row is a complete record, which leaves the disagreement between count 2 and array
    // length 1 as the reason to fail.
    struct bad {
        const char *why, *hex;
    } bads[] = {
        {"one id for a count of 2", "00000001 00000002 00000003 00000004 00000002 00000001 0000000A"},
        {"one id of a record for a count of 2", "00000001 00000002 00000003 00000004 00000002 00000001 "
                                                "0000000A 00000000 00000000 00000005 00000006"},
        {"a negative count", "00000001 00000002 00000003 00000004 FFFFFFFF 00000000"},
        {"2 bytes for a size of 3", "00000001 00000002 00000003 00000004 00000000 00000000 "
                                    "00000003 00000002 41420000 00000005 00000006"},
    };
    for (const bad &b : bads) EXPECT_FALSE(dec(b.hex, &back, xdr_db_oplog_entry_t)) << b.why;
}

TEST(DbrpcWireTypes, PolicyAclsCountTravelsTwice) {
    // Even an empty record sends two words, the count member and the array's own length.
    dbrpc_policy_acls_t p{};
    EXPECT_EQ(enc_hex(p, xdr_dbrpc_policy_acls_t), hex(unhex("00000000 00000000")));
    dbrpc_policy_acls_t back;
    EXPECT_TRUE(dec("00000000 00000000", &back, xdr_dbrpc_policy_acls_t));
    // An array longer than the count member, and one shorter (its free
    // pass must go by what was decoded, not by the count).
    EXPECT_FALSE(dec("00000001 00000002 00000001 00000000 00000001 00000000", &back,
                     xdr_dbrpc_policy_acls_t));
    EXPECT_FALSE(dec("00000002 00000001 00000001 00000000", &back, xdr_dbrpc_policy_acls_t));
}

// The test is on the low byte alone: 0x00000100 passes because that byte is 00, while 0x000001FF
// fails on FF whatever the upper bytes hold.
TEST(DbrpcArgs, HeaderWordLowByteMustBeZero) {
    struct row {
        const char *hex;
        bool ok;
    } rows[] = {{"00000000", true}, {"00000100", true}, {"FFFFFF00", true},
                {"00000001", false}, {"000001FF", false}};
    for (const row &r : rows) {
        int32_t h = 0;
        EXPECT_EQ(decode(unhex(r.hex), [&](ks_xdr_t *x) { return xdr_dbrpc_args_hdr(x, &h); }), r.ok)
            << r.hex;
    }
}

// ".." is refused as a whole component, wherever it stands. "/a/..b" and "/a/b.." merely contain
// two dots inside a longer name and pass.
TEST(DbrpcArgs, PathnamesAreAbsoluteWithoutDotDot) {
    struct row {
        const char *path;
        bool ok;
    } rows[] = {{"/a/b", true},      {"/", true},      {"/a/..b", true}, {"/a/b..", true},
                {"a/b", false},      {"", false},      {"/a/../b", false}, {"/..", false},
                {"/a/b/..", false}};
    for (const row &r : rows) {
        char *p = const_cast<char *>(r.path);
        // Encoding uses the general string routine so that refused paths reach the wire too; the
        // pathname rules are then exercised by the decode.
        bytes b = encode([&](ks_xdr_t *x) { return xdr_zq_string8(x, &p, -1); });
        char *back = nullptr;
        EXPECT_EQ(decode(b, [&](ks_xdr_t *x) { return dbrpc_xdr_pname(x, &back); }), r.ok) << r.path;
        // A refused path may still have left an allocated string behind, so every row frees; free
        // accepts null.
        std::free(back);
    }
    char *back = nullptr;
    // Length FFFFFFFF stands for a null string, which is no pathname.
    EXPECT_FALSE(decode(unhex("FFFFFFFF"), [&](ks_xdr_t *x) { return dbrpc_xdr_pname(x, &back); }));
    // A NUL among the bytes: "/vobs/a" as a C string, not what was sent.
    back = nullptr;
    // Length 0x0A covers "/vobs/a", the NUL and "/x"; the last two bytes are padding.
    EXPECT_FALSE(decode(unhex("0000000A 2F766F62 732F6100 2F780000"),
                        [&](ks_xdr_t *x) { return dbrpc_xdr_pname(x, &back); }));
    std::free(back);
}

// The array's wire length must equal the count passed by the caller: 3 against 2 and 1 against 2
// both fail. A negative count fails even with length 0, and 65537 lies one above the 65536 that
// dbrpc_clamp_count yields for four-byte elements.
TEST(DbrpcArgs, ArgumentArraysMatchTheirCountField) {
    struct row {
        int32_t count;
        const char *hex;
        bool ok;
    } rows[] = {
        {2, "00000002 00000007 00000008", true},
        {0, "00000000", true},
        {2, "00000003 00000007 00000008 00000009", false},
        {2, "00000001 00000007", false},
        {-1, "00000000", false},
        {65537, "00010001", false},
    };
    for (const row &r : rows) {
        uint32_t *arr = nullptr;
        bool ok = decode(unhex(r.hex), [&](ks_xdr_t *x) {
            return dbrpc_xdr_in_array(x, reinterpret_cast<void **>(&arr), r.count, 4,
                                      xdr_zq_proc<xdr_u_int32_t>);
        });
        EXPECT_EQ(ok, r.ok) << r.hex;
        // The free pass goes by the count field, as the record's would.
        ks_xdr_t f{};
        f.op = XDR_FREE;
        dbrpc_xdr_in_array(&f, reinterpret_cast<void **>(&arr), r.count, 4, xdr_zq_proc<xdr_u_int32_t>);
    }
}

// Negative sizes become 0. For 1024-byte elements the limit is 1024, and 1024 * 1024 is the same 1
// << 20 bytes that dbrpc_clamp_bytes stops at. Four-byte elements stop at 65536, just 262144
// bytes, so there the limit is on the count itself.
TEST(DbrpcArgs, OutputSizesAreClamped) {
    EXPECT_EQ(dbrpc_clamp_count(-1, 4), 0);
    EXPECT_EQ(dbrpc_clamp_count(10, 4), 10);
    EXPECT_EQ(dbrpc_clamp_count(1 << 30, 4), 65536);
    EXPECT_EQ(dbrpc_clamp_count(1 << 30, 1024), 1024);
    EXPECT_EQ(dbrpc_clamp_bytes(-5), 0);
    EXPECT_EQ(dbrpc_clamp_bytes(1 << 30), 1 << 20);
}

TEST(DbrpcArgs, RequiredOptionalArgumentMustBePresent) {
    dbrpc_start_trans_get_info_req_t r{};
    // Header, handle, kind, area, then an absent debug text: allowed.
    EXPECT_TRUE(dec("00000000 FFFFFFFF 00000001 00000001 00000000", &r,
                    xdr_dbrpc_start_trans_get_info_req_t));
    // This reads r after dec's free pass, so the pointer is compared and not followed.
    EXPECT_EQ(r.handle, nullptr);
    uint32_t *cell = nullptr;
    // The presence word is 0 and the last argument is 0 as well, so the routine fails instead of
    // accepting a null cell.
    EXPECT_FALSE(decode(unhex("00000000"), [&](ks_xdr_t *x) {
        return dbrpc_xdr_opt(x, reinterpret_cast<void **>(&cell), 4, xdr_zq_proc<xdr_u_int32_t>, 0);
    }));
}

TEST(DbrpcResults, SchemaVersionsTravelInTheirSpecialOrder) {
    // Pointer members travel as a presence word and a value: the bytes open with 1, 1 for count
    // and close with 1, 2 for total. The single version 54 appears as 0x36 behind its array
    // length.
    int32_t count = 1, supported = 1, values[1] = {54}, total = 2;
    dbrpc_get_schema_versions_reply_t rep{};
    rep.count = &count, rep.status = 0, rep.supported = &supported, rep.max = 1;
    rep.values = values, rep.values_max = 1, rep.total = &total;
    bool ok = false;
    bytes b = encode([&](ks_xdr_t *x) { return xdr_dbrpc_get_schema_versions_reply_t(x, &rep); }, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(hex(b), hex(unhex("00000001 00000001 00000000 00000001 00000001 00000001 "
                                "00000001 00000036 00000001 00000002")));
    // A count beyond what was allocated never reads past it.
    count = 5;
    b = encode([&](ks_xdr_t *x) { return xdr_dbrpc_get_schema_versions_reply_t(x, &rep); }, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(hex(b), hex(unhex("00000001 00000005 00000000 00000001 00000001 00000001 "
                                "00000001 00000036 00000001 00000002")));
    dbrpc_get_schema_versions_reply_t back{};
    EXPECT_TRUE(decode(b, [&](ks_xdr_t *x) { return xdr_dbrpc_get_schema_versions_reply_t(x, &back); }));
    // The length comes from the array on the wire, although the decoded count says 5.
    EXPECT_EQ(back.values_len, 1u);
    EXPECT_EQ(back.values[0], 54);
    // decode does not free what it built, so the cells and the array are released here. rep needs
    // no such call, since it points at locals.
    xdr_free(ks_xdrproc<xdr_dbrpc_get_schema_versions_reply_t>, &back);
}

}  // namespace
