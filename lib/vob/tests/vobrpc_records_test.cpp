// The object protocol's records as dbrpc_gen writes them from
// vobrpc_procs.tab: a row for every procedure, each served, and the bytes
// of each reply shape (batch, event, string, directory entries, optional
// fields), read back by the same routines.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "lib/ks/xdr.h"
#include "lib/vob/api/vobrpc_dispatch.h"
#include "lib/vob/vobrpc_gen.h"
#include "lib/vob/api/vobrpc_handles.h"
#include "tests/common/hex.h"

namespace {

TEST(VobrpcRecords, EveryNumberHasItsRowAndEveryRowIsServed) {
    const std::set<uint32_t> retired = {11, 14, 29, 30, 31, 35, 36, 43, 46, 50, 60, 61, 62};
    for (uint32_t n = 1; n <= 86; ++n) {
        SCOPED_TRACE(n);
        const vobrpc_proc_t *r = vobrpc_record_of(n);
        if (retired.count(n)) {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(vobrpc_proc_of(n), nullptr);
            continue;
        }
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(r->req_xdr && r->rep_xdr);
        EXPECT_EQ(r->flags & VOBRPC_F_PENDING, 0u) << r->call;
        EXPECT_NE(vobrpc_proc_of(n), nullptr) << r->call;
        EXPECT_NE(r->handler, nullptr) << r->call;
    }
    for (uint32_t n : {0u, 87u, 498u, 499u, 0xffffffffu}) EXPECT_EQ(vobrpc_record_of(n), nullptr) << n;
    // Only the exit needs a privileged peer.
    for (uint32_t n = 1; n <= 86; ++n)
        if (const vobrpc_proc_t *r = vobrpc_record_of(n)) EXPECT_EQ((r->flags & VOBRPC_F_ADMIN) != 0, n == 76) << n;
}

// Encodes rec with fn and decodes the bytes back into a zeroed record,
// which reads them to their end and is freed: the hex of the bytes.
template <class R> std::string round_trip(int (*fn)(ks_xdr_t *, R *), R &rec) {
    std::vector<char> buf(4096);
    ks_xdr_t x;
    xdrmem_create(&x, buf.data(), uint32_t(buf.size()), XDR_ENCODE);
    EXPECT_EQ(fn(&x, &rec), 1);
    const uint32_t n = xdr_getpos(&x);
    R back{};
    xdrmem_create(&x, buf.data(), n, XDR_DECODE);
    EXPECT_EQ(fn(&x, &back), 1);
    EXPECT_EQ(xdr_getpos(&x), n) << "the decode reads the whole reply";
    ks_xdr_t f{};
    f.op = XDR_FREE;
    EXPECT_EQ(fn(&f, &back), 1);
    return orvo_test::to_hex(orvo_test::bytes(buf.begin(), buf.begin() + n));
}

TEST(VobrpcRecords, BatchRepliesCarryTheirCountTwice) {
    // An empty batch: the optional count and the array's count, both 0;
    // the ended cursor travels as 0.
    int32_t zero = 0;
    vobrpc_cursor_t none = nullptr;
    vobrpc_branch_next_vers_reply_t empty{&zero, 0, &none, 100, nullptr, 0, 0};
    EXPECT_EQ(round_trip(xdr_vobrpc_branch_next_vers_reply_t, empty),
              "00000001" "00000000" "00000000" "00000001" "00000000" "00000064" "00000000");
    // Two arrays of the same count; a failed call's count of 0.
    int32_t two = 2;
    tbs_dbid_t vers[3] = {0x11, 0x12, 0x13}, types[3] = {0x21, 0x22, 0x23};
    vobrpc_elem_next_label_vers_reply_t labels{&two, 0, &none, 3, vers, 0, 3, types, 0, 3};
    EXPECT_EQ(round_trip(xdr_vobrpc_elem_next_label_vers_reply_t, labels),
              "00000001" "00000002" "00000000" "00000001" "00000000" "00000003"
              "00000002" "00000011" "00000012" "00000002" "00000021" "00000022");
    vobrpc_elem_next_label_vers_reply_t refused{&zero, 1072, &none, -1, nullptr, 0, 0, nullptr, 0, 0};
    EXPECT_EQ(round_trip(xdr_vobrpc_elem_next_label_vers_reply_t, refused),
              "00000001" "00000000" "00000430" "00000001" "00000000" "FFFFFFFF" "00000000" "00000000");
}

TEST(VobrpcRecords, EventBatchesHaveNoCursor) {
    int32_t one = 1;
    vob_event_long_info_t ev{};
    ev.dbid = 0x101;
    ev.kind = 3;
    ev.time = {0x5f000000, 7};
    ev.oid.time_low = 0xabcdef01;
    ev.mtype = 5;
    ev.order = 9;
    vobrpc_ob_what_changed_reply_t r{&one, 0, 8, &ev, 0, 1};
    const std::string hex = round_trip(xdr_vobrpc_ob_what_changed_reply_t, r);
    EXPECT_EQ(hex.substr(0, 40), "00000001" "00000001" "00000000" "00000008" "00000001");
    ks_xdr_t x;
    std::vector<char> buf(256);
    xdrmem_create(&x, buf.data(), uint32_t(buf.size()), XDR_ENCODE);
    ASSERT_EQ(xdr_vob_event_long_info_t(&x, &ev), 1);
    EXPECT_EQ(hex.substr(40), orvo_test::to_hex(orvo_test::bytes(buf.begin(), buf.begin() + xdr_getpos(&x))));
    int32_t zero = 0;
    vobrpc_ob_what_changed_legacy_reply_t none{&zero, 0, 8, nullptr, 0, 0};
    EXPECT_EQ(round_trip(xdr_vobrpc_ob_what_changed_legacy_reply_t, none),
              "00000001" "00000000" "00000000" "00000008" "00000000");
}

TEST(VobrpcRecords, StringRepliesEchoTheBufferSize) {
    char name[] = "abc";
    vobrpc_obj_get_name_reply_t r{0, 16, name};
    EXPECT_EQ(round_trip(xdr_vobrpc_obj_get_name_reply_t, r), "00000000" "00000010" "00000003" "61626300");
    char empty[] = "";
    vobrpc_slink_get_text_reply_t e{1002, 0, empty};
    EXPECT_EQ(round_trip(xdr_vobrpc_slink_get_text_reply_t, e), "000003EA" "00000000" "00000000");
    // A string and the cleartext information after it.
    char pname[] = "/c/x";
    vob_cltxt_info_t info{};
    vobrpc_ver_construct_cltxt_prep_suf_reply_t p{0, 1024, pname, &info};
    EXPECT_EQ(round_trip(xdr_vobrpc_ver_construct_cltxt_prep_suf_reply_t, p).substr(0, 40),
              "00000000" "00000400" "00000004" "2F632F78" "00000001");
}

TEST(VobrpcRecords, DirectoryEntriesAsUsedBytesOrAsCharacters) {
    // 17 with no entries: 0 name bytes.
    int32_t zero = 0, last = 1;
    char buf[64] = {};
    tbs_dirent_t none[1] = {};
    vobrpc_nsdir_next_entries_reply_t empty{64, &zero, 10, 0, buf, 0, 64, none, 0, 10, &last};
    EXPECT_EQ(round_trip(xdr_vobrpc_nsdir_next_entries_reply_t, empty),
              "00000040" "00000001" "00000000" "0000000A" "00000000" "00000000" "00000000" "00000001"
              "00000001");
    // Two entries: the bytes up to the last name's zero byte.
    std::memcpy(buf, "ab\0cde\0zz", 9);
    int32_t two = 2;
    tbs_dirent_t ents[2] = {{7, 1, buf}, {8, 2, buf + 3}};
    vobrpc_nsdir_next_entries_reply_t r{64, &two, 10, 0, buf, 0, 64, ents, 0, 10, &last};
    EXPECT_EQ(round_trip(xdr_vobrpc_nsdir_next_entries_reply_t, r),
              "00000040" "00000001" "00000002" "0000000A" "00000000"
              "00000007" "61620063" "64650000"
              "00000002" "00000007" "00000001" "00000000" "00000008" "00000002" "00000003"
              "00000001" "00000001");
    // 18: the whole buffer of 4, one unit a character.
    char small[4] = {'a', 0, 'b', 0};
    tbs_dirent_t one[1] = {{9, 3, small + 2}};
    int32_t n1 = 1;
    vobrpc_nsdir_obj_next_entries_reply_t c{4, &n1, 5, 0, small, 0, 4, one, 0, 5, nullptr};
    EXPECT_EQ(round_trip(xdr_vobrpc_nsdir_obj_next_entries_reply_t, c),
              "00000004" "00000001" "00000001" "00000005" "00000000"
              "00000004" "00000061" "00000000" "00000062" "00000000"
              "00000001" "00000009" "00000003" "00000002" "00000000");
}

TEST(VobrpcRecords, OptionalFieldsAndTheWordReply) {
    // A refused registration: the handle none, 0x7fffffff.
    vobrpc_vobh_t no_handle = nullptr;
    vobrpc_ob_register_replica_reply_t reg{1007, &no_handle};
    std::vector<char> buf(64);
    ks_xdr_t x;
    xdrmem_create(&x, buf.data(), uint32_t(buf.size()), XDR_ENCODE);
    ASSERT_EQ(xdr_vobrpc_ob_register_replica_reply_t(&x, &reg), 1);
    EXPECT_EQ(orvo_test::to_hex(orvo_test::bytes(buf.begin(), buf.begin() + xdr_getpos(&x))), "000003EF" "00000001" "7FFFFFFF");
    // An absent cell: its presence word 0 alone.
    vobrpc_ob_view_uuid_to_view_reply_t view{1002, nullptr};
    EXPECT_EQ(round_trip(xdr_vobrpc_ob_view_uuid_to_view_reply_t, view), "000003EA" "00000000");
    // Two out-cells.
    tbs_dbid_t v = 0x42;
    tbs_boolean_t newer = 1;
    vobrpc_elem_idstr_time_to_version_reply_t t{0, &v, &newer};
    EXPECT_EQ(round_trip(xdr_vobrpc_elem_idstr_time_to_version_reply_t, t),
              "00000000" "00000001" "00000042" "00000001" "00000001");
    // 22: one 0 word.
    vobrpc_ob_enable_idle_timeout_reply_t idle{0};
    EXPECT_EQ(round_trip(xdr_vobrpc_ob_enable_idle_timeout_reply_t, idle), "00000000");
    // The cursor close: its status, then the ended cursor.
    vobrpc_cursor_t ended = nullptr;
    vobrpc_ob_cursor_close_reply_t closed{0, &ended};
    EXPECT_EQ(round_trip(xdr_vobrpc_ob_cursor_close_reply_t, closed), "00000000" "00000001" "00000000");
    vobrpc_ob_cursor_close_reply_t failed{1005, &ended};
    EXPECT_EQ(round_trip(xdr_vobrpc_ob_cursor_close_reply_t, failed), "000003ED" "00000001" "00000000");
    // What the generated client reads of objectd's words: the status first.
    for (uint32_t st : {0u, 1002u}) {
        uint32_t words[3] = {htonl(st), htonl(1), 0};
        ks_xdr_t x;
        xdrmem_create(&x, reinterpret_cast<char *>(words), sizeof words, XDR_DECODE);
        vobrpc_ob_cursor_close_reply_t got{};
        ASSERT_EQ(xdr_vobrpc_ob_cursor_close_reply_t(&x, &got), 1);
        EXPECT_EQ(got.status, tbs_status_t(st));
        ASSERT_NE(got.cursor, nullptr);
        EXPECT_EQ(*got.cursor, nullptr);
        ks_xdr_t f{};
        f.op = XDR_FREE;
        xdr_vobrpc_ob_cursor_close_reply_t(&f, &got);
    }
    vobrpc_cursors_reset();
}

}  // namespace
