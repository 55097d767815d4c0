// The storage-pool records against the libtirpc peer: every request and
// reply we encode is decoded by the peer's rpcgen routines and encoded
// again to the same bytes, and our decoder reads those bytes back to the
// same encoding.  Beside the table: the wire rules a shared mistake could
// hide (pathname separators and lengths, absent strings, failed replies,
// the protect-list bound, a caller's pathname buffer).
#include "lib/vob/clients/vobsvr_xdr.h"

#include "tests/common/hex.h"
#include "tests/common/peer.h"
#include "tests/common/script_proc.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using orvo_test::bytes;

namespace {

// Runs the XDR routine Fn over a 64 KiB scratch buffer and copies out just the bytes written, as
// told by the stream position. On failure *out is left as it was, so a caller that starts with
// empty bytes still has empty bytes afterwards. A record that needs more than 65536 bytes fails
// here too.
template <class T, auto Fn> bool encode(T *v, bytes *out) {
    std::vector<char> buf(1 << 16);
    ks_xdr_t x;
    xdrmem_create(&x, buf.data(), uint32_t(buf.size()), XDR_ENCODE);
    bool ok = Fn(&x, v);
    if (ok) out->assign(buf.begin(), buf.begin() + xdr_getpos(&x));
    xdr_destroy(&x);
    return ok;
}

// Decodes all of `in` into *v (which the caller frees).
template <class T, auto Fn> bool decode(const bytes &in, T *v) {
    // The stream takes a writable char pointer while the input is const, so the bytes are copied
    // first.
    std::vector<char> buf(in.begin(), in.end());
    ks_xdr_t x;
    xdrmem_create(&x, buf.data(), uint32_t(buf.size()), XDR_DECODE);
    // The position check turns leftover bytes into a failure: a routine that reads 24 of 28 bytes
    // and reports success is still refused. Either way *v may hold allocations from the fields
    // read before the failure, which is why callers release it after a false result as well.
    bool ok = Fn(&x, v) && xdr_getpos(&x) == in.size();
    xdr_destroy(&x);
    return ok;
}

// Frees what a routine allocated while decoding by running that same routine with the XDR_FREE
// operation. The zeroed stream has no buffer behind it, since freeing moves no data. Use it on
// decoded values or on values built from heap strings; one that points at the static sample
// strings must not come here unless it is marked as a caller's buffer.
template <class T, auto Fn> void release(T *v) {
    ks_xdr_t x{};
    x.op = XDR_FREE;
    Fn(&x, v);
}

// The peer's answers are compared with this text character by character, so its form has to match
// what the peer prints.
std::string hex(const bytes &b) { return orvo_test::to_hex(b, false); }

// Reads the i-th four-byte big-endian unit of an encoding; i counts units, not bytes, so unit 6
// starts at byte 24. There is no bounds check: assert the size before calling.
uint32_t unit(const bytes &b, size_t i) {
    return uint32_t(b[4 * i]) << 24 | uint32_t(b[4 * i + 1]) << 16 | uint32_t(b[4 * i + 2]) << 8 |
           b[4 * i + 3];
}

// One peer process serves the whole suite, started before the first test and stopped after the
// last. The tests share no other state through it: a command carries a complete record and gets
// one line back.
class VobsvrRecords : public testing::Test {
protected:
    static void SetUpTestSuite() {
        peer_ = new orvo_test::script_proc;
        // A peer that is missing, not executable or fails to start leaves peer_ null, and SetUp
        // hands that pointer to ORVO_REQUIRE_PEER before a test body can use it.
        if (access(VOBSVR_PEER, X_OK) != 0 || !peer_->start({VOBSVR_PEER, "codec"})) {
            delete peer_;
            peer_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override { ORVO_REQUIRE_PEER(peer_, "the libtirpc storage-pool peer"); }

    // The peer's re-encoding of the bytes, or "fail".
    static std::string peer(const std::string &record, const bytes &b) {
        std::string r = peer_->command(record + " " + hex(b));
        // An accepted record comes back as "ok " and hex digits, and the three-character prefix is
        // cut off. Any other answer, an empty one included, becomes "fail", which cannot equal the
        // hex of an encoding.
        return r.rfind("ok ", 0) == 0 ? r.substr(3) : "fail";
    }

    static orvo_test::script_proc *peer_;
};
orvo_test::script_proc *VobsvrRecords::peer_;

// ---- sample values ----

vobsvr_hdr_req_t hdr() {
    // Takes six units on the wire: one for the stamp, one for the sequence and four for the uuid.
    // The offsets in the tests below build on these 24 bytes. The uuid's bytes all differ, so a
    // swapped or misplaced field changes the encoding.
    vobsvr_hdr_req_t h{};
    h.stamp = 0x1234567;
    h.sequence = 0xfffffffe;
    h.uuid = tbs_uuid_t{0x11223344, 0x5566, 0x7788, 0x99, 0xaa, {0xbb, 0xcc, 0xdd, 0xee, 0xf0, 0x01}};
    return h;
}

// The sequence, then status 0 for success: two units on the wire.
vobsvr_hdr_reply_t ok_hdr() { return {0xfffffffe, 0}; }

credutl_sid_credentials_t creds() {
    // Zeroed first, so group slots beyond count hold no stray values. The two groups cover an
    // ordinary SID and the nobody SID.
    credutl_sid_credentials_t c{};
    c.user = credutl_sid_unix(1000, CREDUTL_SID_UNIX_UID);
    c.group = credutl_sid_unix(100, CREDUTL_SID_UNIX_GID);
    c.count = 2;
    c.groups[0] = credutl_sid_unix(20, CREDUTL_SID_UNIX_GID);
    c.groups[1] = credutl_sid_nobody();
    return c;
}

// Builds an ACL whose entries cycle through the user, role and domain kinds. Five entries give
// user 2000, role, domain, user 2003, role; the role entries share one name and SID and differ in
// the i + 1 part of their permissions (2 and 5). The caller owns the handle and frees it with
// tbs_sid_acl_free.
tbs_sid_acl_h_t sample_acl(unsigned entries) {
    tbs_sid_acl_h_t acl = nullptr;
    EXPECT_EQ(tbs_sid_acl_create(&acl), 0);
    char role[] = "builder", domain[] = "CORP";
    for (unsigned i = 0; i < entries; ++i) {
        tbs_sid_acl_id_t id{};
        switch (i % 3) {
        case 0:
            id.kind = TBS_ACL_ID_KIND_USER;
            id.sid = credutl_sid_unix(2000 + i, CREDUTL_SID_UNIX_UID);
            break;
        case 1:
            id.kind = TBS_ACL_ID_KIND_ROLE;
            id.name = role;
            id.sid = credutl_sid_nobody();
            break;
        default:
            id.kind = TBS_ACL_ID_KIND_DOMAIN;
            id.domain = domain;
            id.sid = credutl_sid_nobody();
        }
        EXPECT_EQ(tbs_sid_acl_set_entry(acl, &id, TBS_ACL_PERM_ACL_READ | (i + 1)), 0) << i;
    }
    return acl;
}

// Stores the handle itself, so records made from one ACL share it and it has to outlive them.
vob_eacl_obj_mappable_t eacl(tbs_sid_acl_h_t acl) { return {7, acl, 0x80000001}; }

// The lengths matter to the tests: p1 has 11 characters, which pad to 12 on the wire, and p2 has
// 9, so it needs a 10-byte buffer with its terminator. p1 uses backslashes to exercise the
// separator change.
char p1[] = "s\\ab\\cd\\f.1", p2[] = "s/ab/cd/g", empty[] = "", text[] = "note text";

// One row: the peer's record name and our round trip of a value.
struct record_case {
    std::string name;  // the row's label
    std::string peer;  // the peer's record
    std::function<bool(bytes *)> ours;             // our encoding
    std::function<bool(const bytes &, bytes *)> back;  // decode, encode again
};

// Packs one value and its type's routine into a record_case, hiding T so that rows of different
// types fit in one vector. The value is captured as a shallow copy: strings, lists and ACL handles
// inside it must stay valid until the row has run. The lambda is mutable because encode takes a
// non-const pointer.
template <class T, auto Fn> record_case row(std::string name, std::string peer, T v) {
    return {std::move(name), std::move(peer),
            [v](bytes *out) mutable { return encode<T, Fn>(&v, out); },
            [](const bytes &in, bytes *out) {
                // Zeroed pointers and buffer sizes make the decoder allocate its own strings
                // rather than write into a buffer.
                T d{};
                bool ok = decode<T, Fn>(in, &d) && encode<T, Fn>(&d, out);
                // Runs even if decoding stopped halfway, so the fields already allocated are
                // freed. The captured sample value is not released, as its strings are static
                // arrays.
                release<T, Fn>(&d);
                return ok;
            }};
}

// Builds the routine's name from the type and the row's label from the source text of the value.
// The preprocessor splits arguments at commas inside braces, so an initializer with more than one
// member needs parentheses around it.
#define ROW(T, peer, v) row<T, xdr_##T>(#T " " #v, peer, v)

// The peer name selects a wire layout, not a type: several of our records with the same layout
// share one, such as one_pname_req for the fsync, remove and preserving requests. A new row needs
// the peer record whose fields come in the same order.
std::vector<record_case> cases(tbs_sid_acl_h_t acl) {
    std::vector<record_case> c;
    vobsvr_hdr_reply_t fail{5, 1001};
    c.push_back(ROW(vobsvr_null_req_t, "null_req", vobsvr_null_req_t{hdr()}));
    c.push_back(ROW(vobsvr_null_reply_t, "null_reply", vobsvr_null_reply_t{fail}));
    c.push_back(ROW(vobsvr_contact_req_t, "contact_req", (vobsvr_contact_req_t{hdr(), 5})));
    tbs_uuid_t su{1, 2, 3, 4, 5, {6, 7, 8, 9, 10, 11}};
    c.push_back(ROW(vobsvr_contact_reply_t, "contact_reply", (vobsvr_contact_reply_t{ok_hdr(), 5, su})));
    // A failed status with the other fields still set: this reply sends them regardless, so they
    // must survive the round trip.
    c.push_back(ROW(vobsvr_contact_reply_t, "contact_reply",
                    (vobsvr_contact_reply_t{{1, 1007}, 4, su})));
    c.push_back(ROW(vobsvr_get_time_reply_t, "time_reply",
                    (vobsvr_get_time_reply_t{ok_hdr(), {1700000000, 999999}})));
    c.push_back(ROW(vobsvr_get_time_reply_t, "time_reply", (vobsvr_get_time_reply_t{fail, {}})));
    c.push_back(ROW(vobsvr_rename_container_req_t, "rename_req",
                    (vobsvr_rename_container_req_t{hdr(), p1, nullptr})));
    c.push_back(ROW(vobsvr_fsync_container_req_t, "one_pname_req",
                    (vobsvr_fsync_container_req_t{hdr(), empty})));
    c.push_back(ROW(vobsvr_symlink_req_t, "two_pname_req", (vobsvr_symlink_req_t{hdr(), p1, p2})));
    c.push_back(ROW(vobsvr_feature_check_req_t, "feature_check_req",
                    (vobsvr_feature_check_req_t{hdr(), text, 3})));
    c.push_back(ROW(vobsvr_feature_check_req_t, "feature_check_req",
                    (vobsvr_feature_check_req_t{hdr(), nullptr, -1})));
    c.push_back(ROW(vobsvr_feature_check_reply_t, "feature_check_reply",
                    (vobsvr_feature_check_reply_t{ok_hdr(), 0, text})));
    c.push_back(ROW(vobsvr_feature_check_reply_t, "feature_check_reply",
                    (vobsvr_feature_check_reply_t{ok_hdr(), 2, nullptr})));
    c.push_back(ROW(vobsvr_remove_container_req_t, "one_pname_req",
                    (vobsvr_remove_container_req_t{hdr(), p2})));
    c.push_back(ROW(vobsvr_replace_container_req_t, "two_pname_req",
                    (vobsvr_replace_container_req_t{hdr(), p2, empty})));
    c.push_back(ROW(vobsvr_preserving_container_req_t, "one_pname_req",
                    (vobsvr_preserving_container_req_t{hdr(), p1})));
    c.push_back(ROW(vobsvr_preserving_container_reply_t, "int_reply",
                    (vobsvr_preserving_container_reply_t{ok_hdr(), 1})));
    c.push_back(ROW(vobsvr_setup_req_t, "setup_req", (vobsvr_setup_req_t{hdr(), 0})));
    c.push_back(ROW(vobsvr_create_container_req_t, "create_req",
                    (vobsvr_create_container_req_t{hdr(), p1, 1, creds(), 2, 0755, 1024})));
    // The 0 after the pathname is its buffer size, meaning that no caller's buffer is attached.
    c.push_back(ROW(vobsvr_create_container_reply_t, "create_reply",
                    (vobsvr_create_container_reply_t{ok_hdr(), 9, {p2, 0}})));
    c.push_back(ROW(vobsvr_create_container_reply_t, "create_reply",
                    (vobsvr_create_container_reply_t{{3, 1067}, 0, {nullptr, 0}})));
    c.push_back(ROW(vobsvr_protect_container_v8_req_t, "protect_v8_req",
                    (vobsvr_protect_container_v8_req_t{hdr(), p2, creds(), 0444})));
    c.push_back(ROW(vobsvr_check_container_protections_v8_reply_t, "check_v8_reply",
                    (vobsvr_check_container_protections_v8_reply_t{ok_hdr(), 3, text})));
    c.push_back(ROW(vobsvr_get_vob_owner_reply_t, "owner_reply",
                    (vobsvr_get_vob_owner_reply_t{ok_hdr(), creds()})));
    c.push_back(ROW(vobsvr_get_vob_owner_reply_t, "owner_reply",
                    (vobsvr_get_vob_owner_reply_t{fail, {}})));
    c.push_back(ROW(vobsvr_remove_container_rights_req_t, "remove_rights_req",
                    (vobsvr_remove_container_rights_req_t{hdr(), p1, 0222})));
    c.push_back(ROW(vobsvr_make_container_permanent_v8_req_t, "make_perm_v8_req",
                    (vobsvr_make_container_permanent_v8_req_t{hdr(), p1, p2, 1, 0, 1024})));
    c.push_back(ROW(vobsvr_make_container_permanent_req_t, "make_perm_req",
                    (vobsvr_make_container_permanent_req_t{hdr(), p1, p2, 0, 0, 1024, 1, creds(),
                                                           0444, eacl(acl)})));
    // The same request without an ACL, so that both the present and the absent form of the
    // mappable are encoded.
    c.push_back(ROW(vobsvr_make_container_permanent_req_t, "make_perm_req",
                    (vobsvr_make_container_permanent_req_t{hdr(), p1, p2, 0, 0, 1024, 0, creds(),
                                                           0444, vob_eacl_obj_mappable_t_NULL})));
    // The 64-bit value has 1 in its high half and 2 in its low half, so sending the halves in the
    // wrong order shows up.
    c.push_back(ROW(vobsvr_make_container_permanent_reply_t, "make_perm_reply",
                    (vobsvr_make_container_permanent_reply_t{ok_hdr(), 9, {p2, 0},
                                                             0x100000002ull, {17, 18}})));
    c.push_back(ROW(vobsvr_protect_container_req_t, "protect_req",
                    (vobsvr_protect_container_req_t{hdr(), p1, creds(), 0640, eacl(acl)})));
    c.push_back(ROW(vobsvr_check_container_protections_req_t, "protect_req",
                    (vobsvr_check_container_protections_req_t{hdr(), p2, creds(), 0640,
                                                              vob_eacl_obj_mappable_t_NULL})));
    c.push_back(ROW(vobsvr_check_container_protections_reply_t, "check_reply",
                    (vobsvr_check_container_protections_reply_t{ok_hdr(), 2, 1, text})));
    c.push_back(ROW(vobsvr_check_container_protections_reply_t, "check_reply",
                    (vobsvr_check_container_protections_reply_t{fail, 0, 0, nullptr})));
    c.push_back(ROW(vobsvr_check_fs_acls_req_t, "check_fs_acls_req",
                    (vobsvr_check_fs_acls_req_t{hdr(), p1, eacl(acl)})));
    c.push_back(ROW(vobsvr_check_fs_acls_reply_t, "int_reply",
                    (vobsvr_check_fs_acls_reply_t{ok_hdr(), 1112})));
    // Static because the row captures just a pointer to this array and runs after cases() has
    // returned; an automatic array would be gone by then.
    static char *names[] = {p1, p2, empty};
    c.push_back(ROW(vobsvr_protect_container_list_req_t, "protect_list_req",
                    (vobsvr_protect_container_list_req_t{hdr(), creds(), 0444, eacl(acl), 3, names})));
    // The empty list: count 0 with a null pointer must encode without the pointer being followed.
    c.push_back(ROW(vobsvr_protect_container_list_req_t, "protect_list_req",
                    (vobsvr_protect_container_list_req_t{hdr(), creds(), 0444,
                                                         vob_eacl_obj_mappable_t_NULL, 0, nullptr})));
    c.push_back(ROW(vobsvr_protect_container_list_reply_t, "protect_list_reply",
                    (vobsvr_protect_container_list_reply_t{{2, 1112}, 4})));
    c.push_back(ROW(vobsvr_protect_stg_as_client_req_t, "stg_as_client_req",
                    (vobsvr_protect_stg_as_client_req_t{hdr(), creds().user, creds().group, 9})));
    c.push_back(ROW(vobsvr_protect_stg_as_client_reply_t, "stg_as_client_reply",
                    (vobsvr_protect_stg_as_client_reply_t{ok_hdr(), text})));
    tbs_fstat_t fs{};
    // Gives every word its own value, from 0x01010101 to 0x0b0b0b0b, so a skipped or exchanged
    // word is noticed.
    for (unsigned i = 0; i < 11; ++i) fs.words[i] = 0x01010101u * (i + 1);
    fs.times[2] = {3, 4};
    c.push_back(ROW(vobsvr_create_do_container_req_t, "create_do_req",
                    (vobsvr_create_do_container_req_t{hdr(), su, 2, p1, 64})));
    c.push_back(ROW(vobsvr_create_do_container_reply_t, "create_do_reply",
                    (vobsvr_create_do_container_reply_t{ok_hdr(), p2, fs})));
    return c;
}

TEST_F(VobsvrRecords, EveryRecordMatchesThePeerBothWays) {
    // Freed after the loop, because the rows hold this handle and encode it while they run.
    tbs_sid_acl_h_t acl = sample_acl(5);
    for (record_case &c : cases(acl)) {
        SCOPED_TRACE(c.name);
        bytes ours;
        ASSERT_TRUE(c.ours(&ours));
        std::string theirs = peer(c.peer, ours);
        // Equal text means that the peer accepted our bytes, understood the fields and wrote them
        // in the same layout.
        EXPECT_EQ(theirs, hex(ours));
        bytes again;
        // Our decoder is fed the peer's bytes rather than our own. A refusal is replaced by empty
        // input, so decoding fails, again stays empty, and the row is reported without "fail"
        // being parsed as hex.
        EXPECT_TRUE(c.back(orvo_test::from_hex(theirs == "fail" ? "" : theirs), &again));
        EXPECT_EQ(hex(again), hex(ours));
    }
    tbs_sid_acl_free(&acl);
}

TEST_F(VobsvrRecords, PathnamesAndOptionalStringsOnTheWire) {
    // "\" travels as "/"; no pathname is -1, an empty one 0.
    vobsvr_rename_container_req_t r{hdr(), p1, nullptr};
    bytes b;
    ASSERT_TRUE((encode<vobsvr_rename_container_req_t, xdr_vobsvr_rename_container_req_t>(&r, &b)));
    // 44 bytes: the 24-byte header, a length word, 11 characters padded to 12, and one word for
    // the missing second pathname.
    ASSERT_EQ(b.size(), 4u * 6 + 4 + 12 + 4);
    EXPECT_EQ(unit(b, 0), 0x1234567u);  // the stamp is one unit
    EXPECT_EQ(unit(b, 6), std::strlen(p1));
    // The text starts at byte 28, after the header and its length word.
    EXPECT_EQ(std::string(b.begin() + 28, b.begin() + 28 + 11), "s/ab/cd/f.1");
    // Unit 10 is byte 40, just past the padded text.
    EXPECT_EQ(unit(b, 10), 0xffffffffu);
    EXPECT_STREQ(p1, "s\\ab\\cd\\f.1");  // the caller's text is left alone

    vobsvr_fsync_container_req_t f{hdr(), empty};
    ASSERT_TRUE((encode<vobsvr_fsync_container_req_t, xdr_vobsvr_fsync_container_req_t>(&f, &b)));
    // The header and a zero length word, with no text bytes after it.
    ASSERT_EQ(b.size(), 28u);
    EXPECT_EQ(unit(b, 6), 0u);

    // An absent optional string is one 0 word.
    vobsvr_feature_check_req_t q{hdr(), nullptr, 4};
    ASSERT_TRUE((encode<vobsvr_feature_check_req_t, xdr_vobsvr_feature_check_req_t>(&q, &b)));
    // The header, the absent string's word and the integer that follows it: 24 + 4 + 4.
    ASSERT_EQ(b.size(), 32u);
    EXPECT_EQ(unit(b, 6), 0u);
    EXPECT_EQ(unit(b, 7), 4u);
    EXPECT_EQ(peer("feature_check_req", b), hex(b));
}

TEST_F(VobsvrRecords, AFailedReplyCarriesOnlyTheHeader) {
    // Contact and protect-list replies carry their fields whatever the status.
    struct {
        const char *peer;
        std::function<bool(bytes *)> enc;
        // The expected size in four-byte units; 2 is the bare reply header.
        size_t units;
    } rows[] = {
        {"create_reply", [](bytes *b) {
             // The result fields are filled in despite the failed status: if the routine sent
             // them, the encoding would exceed two units and the size check would catch it.
             vobsvr_create_container_reply_t r{{1, 1051}, 9, {p2, 0}};
             return encode<vobsvr_create_container_reply_t, xdr_vobsvr_create_container_reply_t>(&r, b);
         }, 2},
        {"make_perm_reply", [](bytes *b) {
             vobsvr_make_container_permanent_reply_t r{{1, 1067}, 9, {p2, 0}, 5, {1, 2}};
             return encode<vobsvr_make_container_permanent_reply_t,
                           xdr_vobsvr_make_container_permanent_reply_t>(&r, b);
         }, 2},
        {"check_reply", [](bytes *b) {
             vobsvr_check_container_protections_reply_t r{{1, 1001}, 3, 1, text};
             return encode<vobsvr_check_container_protections_reply_t,
                           xdr_vobsvr_check_container_protections_reply_t>(&r, b);
         }, 2},
        {"int_reply", [](bytes *b) {
             vobsvr_check_fs_acls_reply_t r{{1, 1112}, 1};
             return encode<vobsvr_check_fs_acls_reply_t, xdr_vobsvr_check_fs_acls_reply_t>(&r, b);
         }, 2},
        {"contact_reply", [](bytes *b) {
             // Seven units: two of header, one for the version number and four for the uuid.
             vobsvr_contact_reply_t r{{1, 1007}, 4, {}};
             return encode<vobsvr_contact_reply_t, xdr_vobsvr_contact_reply_t>(&r, b);
         }, 7},
        {"protect_list_reply", [](bytes *b) {
             // Three units: the header and the count, which is sent on failure too.
             vobsvr_protect_container_list_reply_t r{{1, 1112}, 3};
             return encode<vobsvr_protect_container_list_reply_t,
                           xdr_vobsvr_protect_container_list_reply_t>(&r, b);
         }, 3},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.peer);
        bytes b;
        ASSERT_TRUE(r.enc(&b));
        EXPECT_EQ(b.size(), 4 * r.units);
        // Agreement here shows that the peer also expects nothing more after the status of a
        // failed reply.
        EXPECT_EQ(peer(r.peer, b), hex(b));
    }
}

// A failed reply frees what its server built: poold fills a reply's
// pathname or text before the status is known, and frees the reply with
// its routine whatever the status (a field kept would leak at every
// failed call).
TEST(VobsvrReplies, AFailedReplyFreesWhatItsServerBuilt) {
    // The free operation releases these strings, so they must come from the heap. Every reply gets
    // its own copy because each one is released separately.
    auto heap = [] { return strdup("s/12/3f/src.1"); };
    // Status 0 is the control case: release must behave the same for success and for the failures.
    for (int32_t status : {0, 1051, 1067, 1112}) {
        SCOPED_TRACE(status);
        vobsvr_create_container_reply_t created{{1, status}, 13, {heap(), 0}};
        release<vobsvr_create_container_reply_t, xdr_vobsvr_create_container_reply_t>(&created);
        // The routine clears the pointer when it frees the string, so a null here tells that the
        // field was visited. A routine that stopped at the failed status would leave the pointer
        // set.
        EXPECT_EQ(created.created.pname, nullptr) << "28";
        vobsvr_make_container_permanent_reply_t made{{1, status}, 13, {heap(), 0}, 5, {1, 2}};
        release<vobsvr_make_container_permanent_reply_t, xdr_vobsvr_make_container_permanent_reply_t>(&made);
        EXPECT_EQ(made.used.pname, nullptr) << "36, 37";
        vobsvr_check_container_protections_reply_t checked{{1, status}, 3, 1, heap()};
        release<vobsvr_check_container_protections_reply_t, xdr_vobsvr_check_container_protections_reply_t>(
            &checked);
        EXPECT_EQ(checked.report, nullptr);
        vobsvr_check_container_protections_v8_reply_t checked8{{1, status}, 3, heap()};
        release<vobsvr_check_container_protections_v8_reply_t,
                xdr_vobsvr_check_container_protections_v8_reply_t>(&checked8);
        EXPECT_EQ(checked8.report, nullptr);
        vobsvr_feature_check_reply_t feature{{1, status}, 1, heap()};
        release<vobsvr_feature_check_reply_t, xdr_vobsvr_feature_check_reply_t>(&feature);
        EXPECT_EQ(feature.note, nullptr);
        vobsvr_create_do_container_reply_t derived{{1, status}, heap(), {}};
        release<vobsvr_create_do_container_reply_t, xdr_vobsvr_create_do_container_reply_t>(&derived);
        EXPECT_EQ(derived.pname, nullptr);
    }
    // A pathname in the caller's buffer stays the caller's.
    char buf[32] = "mine";
    // A nonzero size marks the pathname as the caller's buffer. This one is on the stack, so
    // passing it to free would be an error, not merely a lost string.
    vobsvr_create_container_reply_t into{{1, 1051}, 4, {buf, sizeof buf}};
    release<vobsvr_create_container_reply_t, xdr_vobsvr_create_container_reply_t>(&into);
    EXPECT_STREQ(buf, "mine");
}

// Encodes a list request with no ACL, which leaves the names as the last thing in the message;
// protect_list relies on that. If encoding fails the result is empty.
bytes protect_list_of(uint32_t count, char **names) {
    vobsvr_protect_container_list_req_t r{hdr(), creds(), 0444, vob_eacl_obj_mappable_t_NULL,
                                          count, names};
    bytes b;
    encode<vobsvr_protect_container_list_req_t, xdr_vobsvr_protect_container_list_req_t>(&r, &b);
    return b;
}

bytes protect_list(uint32_t count) {
    // Ours refuses to encode more than 50: a longer list is written by hand.
    std::vector<char *> names(count, p2);
    if (count <= 50) return protect_list_of(count, names.data());
    // Encoding zero names and one name yields the two pieces needed: the first ends with the count
    // word, and what the second has beyond it is one encoded name, for p2 a length word and 12
    // padded bytes.
    bytes none = protect_list_of(0, nullptr), one = protect_list_of(1, names.data());
    bytes b = none;
    // The count is the last big-endian word, so its low byte is the final byte. Writing that byte
    // alone covers counts up to 255; 51 becomes 0x33.
    b[b.size() - 1] = uint8_t(count);
    for (uint32_t i = 0; i < count; ++i) b.insert(b.end(), one.begin() + none.size(), one.end());
    return b;
}

TEST_F(VobsvrRecords, TheProtectListHoldsAtMostFiftyNames) {
    for (uint32_t n : {0u, 1u, 50u, 51u}) {
        SCOPED_TRACE(n);
        bytes b = protect_list(n);
        // Zeroed, so that a null pnames after a refusal shows the decoder did not set it, and so
        // that release is well defined whatever the decoder reached.
        vobsvr_protect_container_list_req_t d{};
        bool ours = decode<vobsvr_protect_container_list_req_t,
                           xdr_vobsvr_protect_container_list_req_t>(b, &d);
        EXPECT_EQ(ours, n <= 50);
        // Checks that the peer draws the limit at the same place: 50 names pass and 51 fail on
        // both sides.
        EXPECT_EQ(peer("protect_list_req", b) != "fail", n <= 50);
        if (n > 50) {
            EXPECT_EQ(d.pnames, nullptr);  // refused before allocating
        } else {
            EXPECT_EQ(d.count, n);
        }
        release<vobsvr_protect_container_list_req_t, xdr_vobsvr_protect_container_list_req_t>(&d);
    }
    // The encoding side of the limit: the 51 pointers are all valid, so the count is what makes
    // the routine refuse.
    std::vector<char *> names(51, p2);
    vobsvr_protect_container_list_req_t big{hdr(), creds(), 0, vob_eacl_obj_mappable_t_NULL, 51,
                                            names.data()};
    bytes b;
    EXPECT_FALSE((encode<vobsvr_protect_container_list_req_t,
                         xdr_vobsvr_protect_container_list_req_t>(&big, &b)));
}

TEST_F(VobsvrRecords, AReturnedPathnameFillsTheCallersBuffer) {
    // Encoded once with a 9-character pathname, then decoded into buffers around the size that it
    // needs.
    vobsvr_create_container_reply_t r{ok_hdr(), 9, {p2, 0}};
    bytes b;
    ASSERT_TRUE((encode<vobsvr_create_container_reply_t, xdr_vobsvr_create_container_reply_t>(&r, &b)));
    for (uint32_t size : {9u, 10u, 1024u}) {
        SCOPED_TRACE(size);
        std::vector<char> buf(size, 'x');
        vobsvr_create_container_reply_t d{};
        // Setting both the pointer and the size before decoding makes the routine write into buf
        // instead of allocating.
        d.created = {buf.data(), size};
        bool ok = decode<vobsvr_create_container_reply_t, xdr_vobsvr_create_container_reply_t>(b, &d);
        // Size 9 would hold the characters but not the terminator and is refused; size 10 fits
        // exactly.
        EXPECT_EQ(ok, size > 9);  // the text and its terminator must fit
        if (ok) {
            EXPECT_STREQ(buf.data(), p2);
        }
        // Called after the refused decode as well, when the pointer still refers to the vector's
        // memory.
        release<vobsvr_create_container_reply_t, xdr_vobsvr_create_container_reply_t>(&d);
        EXPECT_EQ(d.created.pname, buf.data());  // free leaves the caller's buffer
    }
    // A length beyond the bytes present is refused before allocating.
    bytes cut(b.begin(), b.begin() + 16);
    // The 16 bytes kept are the two header units, the integer and the pathname's length word. Byte
    // 15 is the low byte of that length, so the message now claims 255 characters with none
    // following.
    cut[15] = 0xff;
    vobsvr_create_container_reply_t d{};
    EXPECT_FALSE((decode<vobsvr_create_container_reply_t, xdr_vobsvr_create_container_reply_t>(cut, &d)));
    // With no caller's buffer in d, a decoder that allocated before checking the length would be
    // likely to leave a pointer here.
    EXPECT_EQ(d.created.pname, nullptr);
}

}  // namespace
