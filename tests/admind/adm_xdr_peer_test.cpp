// The administrative protocol's messages against a libtirpc peer made by
// rpcgen from an independent description of the wire: for every procedure
// the peer decodes our requests and replies and encodes them back byte for
// byte, and ours decode the peer's; a few layouts are checked word by word.
#include "lib/vob/clients/adm_xdr.h"

#include "lib/ks/tests/support/rec_peer.h"
#include "tests/common/hex.h"
#include "tests/common/peer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using orvo_test::bytes;
using orvo_test::from_hex;
using orvo_test::to_hex;

bool peer_present() { return access(ADM_PEER, X_OK) == 0; }

using routine = int (*)(ks_xdr_t *, void *);

std::string encode(routine fn, void *obj) {
    std::vector<char> buf(1 << 16);
    ks_xdr_t x;
    xdrmem_create(&x, buf.data(), uint32_t(buf.size()), XDR_ENCODE);
    if (!fn(&x, obj)) return "FAIL";
    bytes b(buf.begin(), buf.begin() + xdr_getpos(&x));
    return b.empty() ? "." : to_hex(b);
}

// Decodes every byte of hex into a zeroed record, encodes it again and
// frees it: the re-encoding, or FAIL.
std::string reencode(routine fn, uint32_t size, const std::string &hex) {
    bytes in = hex == "." ? bytes{} : from_hex(hex);
    std::vector<uint64_t> obj(size / 8 + 1, 0);
    ks_xdr_t x;
    xdrmem_create(&x, reinterpret_cast<char *>(in.data()), uint32_t(in.size()), XDR_DECODE);
    int ok = fn(&x, obj.data()) && xdr_getpos(&x) == in.size();
    std::string out = ok ? encode(fn, obj.data()) : "FAIL";
    ks_xdr_t f{};
    f.op = XDR_FREE;
    fn(&f, obj.data());
    return out;
}

// ---- populated messages ----

char kHost[] = "hostA", kPath[] = "/vobs/stg/a.vbs", kEmpty[] = "", kTag[] = "view_tag";
tbs_uuid_t kUuid = {0x01020304, 0x0506, 0x0708, 0x09, 0x0A, {0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
tbs_oid_t kOid = {0xA1A2A3A4, 0xB1B2, 0xC1C2, 0xD1, 0xD2, {1, 2, 3, 4, 5, 6}};
tbs_uuid_t kUuid2 = {0xFFFFFFFF, 0, 0xFFFF, 0x80, 0x7F, {0, 0, 0, 0, 0, 1}};
uint32_t kWord = 0xDEADBEEF;
int32_t kInt = -7, kTwo = 2;
size_t kSize = 3, kSize2 = 0;
tbs_fmode_t kMode = 0755;
tbs_text_mode_t kTextMode = 2;
vob_stg_path_status_t kVerdict = 2;
uint8_t kBytes[] = {'a', 'b', 'c'};
adm_nimfs_settings_t kSettings = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0xFFFFFFFF}};
adm_log_rec_t kRecs[2] = {{42, 1700000000, kPath, 3, nullptr}, {-1, -5, kEmpty, 0, kHost}};
adm_log_rec_t *kRecsCell = kRecs;
adm_log_desc_t kDescs[2] = {{kHost, kPath, 1}, {nullptr, kEmpty, 0}};
adm_log_desc_t *kDescsCell = kDescs;
time_t kTimes[2] = {100, -100};
time_t *kTimesCell = kTimes;
adm_rinfo_item_t kItems[2] = {{kHost, nullptr}, {kEmpty, kTag}};
adm_rinfo_item_t *kItemsCell = kItems;
adm_rinfo_handle_t kHandle = {9, 12345};
adm_view_info_entry_t kEntries[2] = {{1, 2, 3, 4, kHost, kPath, kTag},
                                     {0, 0, 0xFFFFFFFF, -1, nullptr, kEmpty, nullptr}};
adm_view_info_list_t kList = {2, kEntries};
char kUser[] = "alice", kGroup[] = "staff", kG1[] = "wheel";
credutl_string_credentials_t kStrCreds = {kUser, kGroup, 1, {kG1}};
credutl_sid_credentials_t kSidCreds = [] {
    credutl_sid_credentials_t c{};
    c.user.length = 6;
    c.user.type = 1;
    std::memcpy(c.user.body, "\x01\x02\x03\x04", 4);
    c.group.length = 2;
    c.group.type = 2;
    c.count = 1;
    c.groups[0].length = 3;
    c.groups[0].type = 1;
    c.groups[0].body[0] = 9;
    return c;
}();
const adm_req_head_t kHead = {0, 1};

// Storage for one procedure's populated request and reply.
struct sample {
    std::vector<uint64_t> req, rep;
    template <class T> T *as(std::vector<uint64_t> &v) {
        v.assign(sizeof(T) / 8 + 1, 0);
        return reinterpret_cast<T *>(v.data());
    }
};

void fill(uint32_t proc, sample &s) {
    switch (proc) {
    case 1: {
        auto *q = s.as<adm_contact_req_t>(s.req);
        q->value = kWord;
        s.as<adm_contact_rep_t>(s.rep)->value = &kWord;
        break;
    }
    case 2: {
        auto *q = s.as<adm_text_req_t>(s.req);
        *q = {kHead, kPath};
        auto *r = s.as<adm_log_open_rep_t>(s.rep);
        *r = {5, &kInt, &kTwo};
        break;
    }
    case 3: *s.as<adm_long_req_t>(s.req) = {kHead, -3}; break;
    case 4: {
        *s.as<adm_log_get_req_t>(s.req) = {kHead, 7, 100, 2};
        *s.as<adm_log_get_rep_t>(s.rep) = {0, &kTwo, &kRecsCell};
        break;
    }
    case 5: {
        *s.as<adm_null_req_t>(s.req) = {kHead};
        *s.as<adm_log_list_rep_t>(s.rep) = {0, &kTwo, &kDescsCell};
        break;
    }
    case 6: *s.as<adm_log_position_req_t>(s.req) = {kHead, 7, 1, 1700000000}; break;
    case 20: case 22: case 25: case 51: {
        *s.as<adm_text2_req_t>(s.req) = {kHead, kHost, nullptr};
        if (proc == 22)
            *s.as<adm_view_get_info_rep_t>(s.rep) = {0, &kUuid, &kStrCreds, &kMode, &kList,
                                                      &kTextMode, &kWord};
        if (proc == 25) *s.as<adm_enum_rep_t>(s.rep) = {1, &kInt};
        break;
    }
    case 21: case 43: *s.as<adm_word_req_t>(s.req) = {kHead, kWord}; break;
    case 23: {
        *s.as<adm_view_vrfy_req_t>(s.req) = {kHead, kHost, kPath, &kUuid};
        *s.as<adm_view_vrfy_rep_t>(s.rep) = {0, &kInt, &kUuid2};
        break;
    }
    case 24: {
        *s.as<adm_vob_vrfy_req_t>(s.req) = {kHead, nullptr, kPath, &kOid, &kUuid};
        *s.as<adm_vob_vrfy_rep_t>(s.rep) = {0, &kVerdict, &kOid, &kUuid2};
        break;
    }
    case 26: {
        *s.as<adm_rinfo_list_req_t>(s.req) = {kHead, kTag, kUuid, kUuid2};
        *s.as<adm_rinfo_list_rep_t>(s.rep) = {0, &kTwo, &kTimesCell};
        break;
    }
    case 27: {
        *s.as<adm_rinfo_open_req_t>(s.req) = {kHead, kTag, kUuid, kUuid2, -2};
        *s.as<adm_rinfo_open_rep_t>(s.rep) = {0, &kHandle};
        break;
    }
    case 28: {
        *s.as<adm_rinfo_get_req_t>(s.req) = {kHead, 9, 12345, 50};
        *s.as<adm_rinfo_get_rep_t>(s.rep) = {0, &kTwo, &kItemsCell};
        break;
    }
    case 29: *s.as<adm_rinfo_close_req_t>(s.req) = {kHead, 9, 12345}; break;
    case 30: case 32: {
        *s.as<adm_prop_get2_req_t>(s.req) = {kHead, 64, 0};
        *s.as<adm_prop_get2_rep_t>(s.rep) = {0, 64, 8, &kSize, &kSize2, {3, kBytes}, {0, nullptr}};
        break;
    }
    case 31: case 33:
        *s.as<adm_prop_set2_req_t>(s.req) = {kHead, 3, 0, {3, kBytes}, {0, nullptr}};
        break;
    case 34: case 37: case 38: case 39: case 40: {
        *s.as<adm_prop_get1_req_t>(s.req) = {kHead, 40};
        *s.as<adm_prop_get1_rep_t>(s.rep) = {0, 40, &kSize, {3, kBytes}};
        break;
    }
    case 44: {
        *s.as<adm_stg_view_create_req_t>(s.req) = {kHead, &kUuid, kTag, &kSidCreds, nullptr,
                                                    kPath, kMode, nullptr, 1024};
        *s.as<adm_stg_view_create_rep_t>(s.rep) = {0, 1024, kPath};
        break;
    }
    case 45: *s.as<adm_stg_view_delete_req_t>(s.req) = {kHead, &kSidCreds, &kUuid, kPath}; break;
    case 47: {
        *s.as<adm_null_req_t>(s.req) = {kHead};
        *s.as<adm_nimfs_get_rep_t>(s.rep) = {0, &kWord, &kSettings};
        break;
    }
    case 48: *s.as<adm_nimfs_set_req_t>(s.req) = {kHead, 5, &kSettings}; break;
    default: break;
    }
    if (s.rep.empty()) *s.as<adm_status_rep_t>(s.rep) = {-12};
}

// Zeroed records: every optional value absent, every text null.
void fill_empty(const adm_proc_info_t &p, sample &s) {
    s.req.assign(p.req_size / 8 + 1, 0);
    s.rep.assign(p.rep_size / 8 + 1, 0);
    if (p.proc != 1) reinterpret_cast<adm_req_head_t *>(s.req.data())->binding = 1;
}

TEST(AdmXdrPeer, EveryProcedureCrossesBothWays) {
    ORVO_REQUIRE_PEER(peer_present(), "the libtirpc administrative peer");
    size_t n = 0;
    const adm_proc_info_t *procs = adm_procs(&n);
    ASSERT_EQ(n, 31u);
    struct item {
        const adm_proc_info_t *p;
        bool req;
        std::string ours;
        std::string what;
    };
    std::vector<item> items;
    for (size_t i = 0; i < n; i++) {
        for (int variant = 0; variant < 2; variant++) {
            sample s;
            if (variant == 0) fill(procs[i].proc, s);
            else fill_empty(procs[i], s);
            std::string tag = std::to_string(procs[i].proc) + (variant ? " empty" : " full");
            items.push_back({&procs[i], true, encode(procs[i].req, s.req.data()), tag + " req"});
            items.push_back({&procs[i], false, encode(procs[i].rep, s.rep.data()), tag + " rep"});
        }
    }
    std::vector<std::string> lines;
    for (const item &it : items) {
        ASSERT_NE(it.ours, "FAIL") << it.what;
        lines.push_back(std::string(it.req ? "req " : "rep ") + std::to_string(it.p->proc) + " " +
                        it.ours);
    }
    std::vector<std::string> peer = orvo_test::peer_lines(ADM_PEER, lines);
    ASSERT_EQ(peer.size(), items.size());
    for (size_t i = 0; i < items.size(); i++) {
        const item &it = items[i];
        // The peer decoded all of ours and wrote the same bytes back...
        EXPECT_EQ(peer[i], it.ours) << it.what;
        // ...and ours decode the peer's encoding completely.
        routine fn = it.req ? it.p->req : it.p->rep;
        uint32_t size = it.req ? it.p->req_size : it.p->rep_size;
        EXPECT_EQ(reencode(fn, size, peer[i]), it.ours) << it.what;
    }
}

// Word-level layouts, each checked on our side and accepted by the peer.
TEST(AdmXdrPeer, LayoutsWordByWord) {
    ORVO_REQUIRE_PEER(peer_present(), "the libtirpc administrative peer");
    adm_contact_req_t contact = {0, 7};
    adm_text_req_t absent = {kHead, nullptr}, empty = {kHead, kEmpty};
    adm_prop_set2_req_t three = {kHead, 3, 0, {3, kBytes}, {0, nullptr}};
    adm_view_get_info_rep_t views = {0, nullptr, nullptr, nullptr, &kList, nullptr, nullptr};
    struct row {
        uint32_t proc;
        bool req;
        routine fn;
        void *obj;
        std::string want_prefix;
        size_t want_len;  // 0: not checked
    } rows[] = {
        // Procedure 1: the version word and the value, no binding word.
        {1, true, adm_proc_info(1)->req, &contact,
         "0000000000000007", 8},
        // Other requests: the words 0 and 1 first; an absent text is -1, an
        // empty one 0.
        {2, true, adm_proc_info(2)->req, &absent, "0000000000000001FFFFFFFF", 12},
        {2, true, adm_proc_info(2)->req, &empty, "000000000000000100000000", 12},
        // A 3-byte array takes 16 bytes: its count and a unit per byte.
        {31, true, adm_proc_info(31)->req, &three,
         "00000000000000010000000300000000"
         "00000003000000610000006200000063"
         "00000000",
         36},
        // A two-entry view list starts with the count 2 twice.
        {22, false, adm_proc_info(22)->rep, &views,
         "00000000" "00000000" "00000000" "00000000" "00000001" "00000002" "00000002", 0},
    };
    std::vector<std::string> lines;
    for (const row &r : rows) {
        std::string hex = encode(r.fn, r.obj);
        EXPECT_EQ(hex.substr(0, r.want_prefix.size()), r.want_prefix) << r.proc;
        if (r.want_len) EXPECT_EQ(hex.size(), 2 * r.want_len) << r.proc;
        lines.push_back(std::string(r.req ? "req " : "rep ") + std::to_string(r.proc) + " " + hex);
    }
    std::vector<std::string> peer = orvo_test::peer_lines(ADM_PEER, lines);
    ASSERT_EQ(peer.size(), lines.size());
    for (size_t i = 0; i < lines.size(); i++) EXPECT_EQ(peer[i], lines[i].substr(lines[i].rfind(' ') + 1));
}

// Inputs both sides refuse, and inputs only our bounds refuse.
TEST(AdmXdrPeer, RefusedInputs) {
    ORVO_REQUIRE_PEER(peer_present(), "the libtirpc administrative peer");
    struct row {
        uint32_t proc;
        bool req;
        const char *hex;
        bool peer_refuses;
        const char *why;
    } rows[] = {
        {3, true, "00000001" "00000001" "00000005", true, "version word, low byte 1"},
        {1, true, "000000FF" "00000005", true, "version word of procedure 1, low byte FF"},
        // A reply array longer than the maximum before it.
        {34, false, "00000000" "00000002" "00000001" "00000003" "00000003" "00000061" "00000062"
                    "00000063",
         false, "byte array above its maximum"},
        // A counted list whose array count differs from its count.
        {26, false, "00000000" "00000001" "00000003" "00000001" "00000002" "00000001" "00000002",
         false, "list count 3, array count 2"},
        // A count far beyond the bytes present.
        {28, false, "00000000" "00000001" "00100000" "00000001" "00100000", true,
         "list count beyond the input"},
        {31, true, "00000000" "00000001" "00000002" "00000000" "00000003" "00000061" "00000062"
                   "00000063" "00000000",
         false,
         "request array above its length"},
    };
    std::vector<std::string> lines;
    for (const row &r : rows) {
        const adm_proc_info_t *p = adm_proc_info(r.proc);
        routine fn = r.req ? p->req : p->rep;
        EXPECT_EQ(reencode(fn, r.req ? p->req_size : p->rep_size, r.hex), "FAIL") << r.why;
        lines.push_back(std::string(r.req ? "req " : "rep ") + std::to_string(r.proc) + " " + r.hex);
    }
    // A version word whose low byte is 0 is taken.
    EXPECT_NE(reencode(adm_proc_info(3)->req, sizeof(adm_long_req_t), "00000100" "00000001" "00000005"),
              "FAIL");
    std::vector<std::string> peer = orvo_test::peer_lines(ADM_PEER, lines);
    ASSERT_EQ(peer.size(), lines.size());
    for (size_t i = 0; i < lines.size(); i++)
        if (rows[i].peer_refuses) EXPECT_EQ(peer[i], "FAIL") << rows[i].why;
}

// A byte count the reply claims, on a record stream whose fragments do not
// yet tell where the record ends: the block grows only as the bytes arrive
// (every property read shares the routine), and a claim the record does
// not hold fails without a block of its size.
TEST(AdmXdr, AFragmentedReplyClaimsNoMoreMemoryThanItsBytes) {
    struct row {
        uint32_t count, present;
        bool decodes;
    } rows[] = {{3, 3, true}, {0xFF030303u, 2, false}, {0xFFFFFFFFu, 0, false}, {100000, 99999, false}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.count);
        std::vector<uint32_t> words = {0, 0xFFFFFFFFu, 1, 3, r.count};
        for (uint32_t i = 0; i < r.present; ++i) words.push_back(0x61 + i % 26);
        rec_test::rec_stream s(0, 0, XDR_DECODE);
        // One word a fragment; only the last says it is the last.
        for (size_t i = 0; i < words.size(); ++i) {
            uint32_t w = htonl(words[i]);
            s.peer.chunks.push_back(rec_test::header((i + 1 == words.size() ? 0x80000000u : 0) | 4) +
                                    std::string(reinterpret_cast<char *>(&w), 4));
        }
        ASSERT_TRUE(ks_xdrrec_skiprecord(&s.x));
        rec_test::alloc_watch watch;
        adm_prop_get1_rep_t rep{};
        EXPECT_EQ(xdr_adm_prop_get1_rep_t(&s.x, &rep), r.decodes ? 1 : 0);
        EXPECT_LE(rec_test::alloc_watch::largest, size_t{64} * 1024 + 4 * words.size());
        if (r.decodes) {
            ASSERT_EQ(rep.bytes.len, r.count);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(rep.bytes.val), rep.bytes.len), "abc");
        }
        ks_xdr_t f{};
        f.op = XDR_FREE;
        xdr_adm_prop_get1_rep_t(&f, &rep);
    }
}

}  // namespace
