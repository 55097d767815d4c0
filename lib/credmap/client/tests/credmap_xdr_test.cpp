// Wire forms of the credential-mapping protocol: the bodies that follow
// every status and those that follow only success, counted arrays bounded
// by the bytes present, and every truncation of every form refused cleanly.
#include "lib/credmap/client/credmap_xdr.h"

#include "lib/ks/tests/support/rec_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint32_t> units(std::initializer_list<uint32_t> v) { return v; }

std::string bytes_of(const std::vector<uint32_t> &u) {
    std::string b;
    for (uint32_t w : u) {
        uint32_t n = htonl(w);
        b.append(reinterpret_cast<const char *>(&n), 4);
    }
    return b;
}

template <class T, int (*Code)(ks_xdr_t *, T *)>
std::string encode(T *value) {
    std::vector<char> buf(1 << 16);
    ks_xdr_t x;
    xdrmem_create(&x, buf.data(), uint32_t(buf.size()), XDR_ENCODE);
    if (!Code(&x, value)) return "";
    return std::string(buf.data(), xdr_getpos(&x));
}

template <class T, int (*Code)(ks_xdr_t *, T *)>
bool decode(const std::string &b, T *value) {
    std::memset(value, 0, sizeof *value);
    ks_xdr_t x;
    xdrmem_create(&x, const_cast<char *>(b.data()), uint32_t(b.size()), XDR_DECODE);
    return Code(&x, value) != 0;
}

// Every shorter prefix of a form is refused, and freeing after it is safe.
void prefixes_refused(uint32_t proc, int reply, const std::string &b) {
    ASSERT_EQ(credmap_decode_bytes(proc, reply, b.data(), b.size()), 1) << proc;
    for (size_t n = 0; n < b.size(); ++n)
        EXPECT_EQ(credmap_decode_bytes(proc, reply, b.data(), n), 0) << proc << " " << n;
}

const uint32_t kHdr[] = {7, 41};  // uniquifier 7, sequence 41

TEST(CredmapXdr, StatusDecidesWhichBodiesFollow) {
    // The contact reply's version and attributes follow a refusal too.
    credmap_contact_reply_t contact{};
    ASSERT_TRUE((decode<credmap_contact_reply_t, xdr_credmap_contact_reply_t>(
        bytes_of(units({9, 1007, 3, 2})), &contact)));
    EXPECT_EQ(contact.hdr.sequence, 9u);
    EXPECT_EQ(contact.hdr.status, 1007);
    EXPECT_EQ(contact.attributes, 2u);

    // A password entry follows only success: the bare header decodes.
    credmap_svr_getpwnam_reply_t pw{};
    EXPECT_TRUE((decode<credmap_svr_getpwnam_reply_t, xdr_credmap_svr_getpwnam_reply_t>(
        bytes_of(units({9, 1002})), &pw)));
    EXPECT_EQ(pw.entry.name, nullptr);
    EXPECT_FALSE((decode<credmap_svr_getpwnam_reply_t, xdr_credmap_svr_getpwnam_reply_t>(
        bytes_of(units({9, 0})), &pw)));
    xdr_free(ks_xdrproc<xdr_credmap_svr_getpwnam_reply_t>, &pw);

    // The names of a lookup follow any status.
    credmap_lookup_credentials_reply_t names{};
    std::string b = bytes_of(units({9, 1002, 1, 0x61000000, 0, 0}));
    ASSERT_TRUE((decode<credmap_lookup_credentials_reply_t, xdr_credmap_lookup_credentials_reply_t>(
        b, &names)));
    EXPECT_STREQ(names.credentials.user, "a");
    xdr_free(ks_xdrproc<xdr_credmap_lookup_credentials_reply_t>, &names);
}

TEST(CredmapXdr, CountedArraysAreBoundedByTheBytes) {
    rec_test::alloc_watch watch;
    // A user, a group, then a group array that claims 2^32 - 1 entries.
    std::string b = bytes_of(units({9, 0, 1, 0x6a000000, 5, 7, 2, 0x00000005, 0x01000000,
                                    0, 6, 0, 0xFFFFFFFFu, 0, 1, 0}));
    EXPECT_EQ(credmap_decode_bytes(CREDMAP_PROC_LOOKUP_USER_SID_CREDENTIALS, 1, b.data(), b.size()), 0);
    EXPECT_LT(rec_test::alloc_watch::largest, size_t(4096));

    // Whole credentials claiming a million groups in a dozen bytes.
    b = bytes_of(units({9, 0, 0, 0, 1000000, 0, 0}));
    EXPECT_EQ(credmap_decode_bytes(CREDMAP_PROC_LOOKUP_WHOLE_STRING_CREDENTIALS, 1, b.data(), b.size()), 0);
    // A fixed record's count past its 32 groups is refused.
    b = bytes_of(units({9, 0, 5, 6, 33}));
    EXPECT_EQ(credmap_decode_bytes(CREDMAP_PROC_SVR_GET_CREDENTIALS, 1, b.data(), b.size()), 0);
    // A name past the protocol's 1023 is refused before it is read.
    b = bytes_of(units({7, 41, 1024}));
    EXPECT_EQ(credmap_decode_bytes(CREDMAP_PROC_SVR_GET_CREDENTIALS, 0, b.data(), b.size()), 0);
    EXPECT_LT(rec_test::alloc_watch::largest, size_t(4096));
    EXPECT_EQ(credmap_decode_bytes(99, 1, b.data(), b.size()), 0);
}

TEST(CredmapXdr, EveryFormRoundTripsAndEveryTruncationFails) {
    // Requests.
    credmap_contact_req_t contact{{7, 41}, 3};
    std::string b = encode<credmap_contact_req_t, xdr_credmap_contact_req_t>(&contact);
    EXPECT_EQ(b, bytes_of(units({kHdr[0], kHdr[1], 3})));
    prefixes_refused(CREDMAP_PROC_CONTACT, 0, b);

    char joe[] = "[-]\\joe", staff[] = "[-]\\staff";
    credmap_lookup_string_credentials_sid_req_t names{{7, 41}, CREDMAP_FORMAT, {}};
    names.credentials.user = joe;
    names.credentials.group = staff;
    names.credentials.count = 1;
    names.credentials.groups[0] = staff;
    b = encode<credmap_lookup_string_credentials_sid_req_t,
               xdr_credmap_lookup_string_credentials_sid_req_t>(&names);
    ASSERT_FALSE(b.empty());
    prefixes_refused(CREDMAP_PROC_LOOKUP_STRING_CREDENTIALS_SID, 0, b);

    credmap_lookup_user_sid_credentials_req_t by_name{{7, 41}, joe};
    b = encode<credmap_lookup_user_sid_credentials_req_t,
               xdr_credmap_lookup_user_sid_credentials_req_t>(&by_name);
    prefixes_refused(CREDMAP_PROC_SVR_GETPWNAM, 0, b);

    // Replies.
    char home[] = "/home/joe", full[] = "Joe";
    credmap_svr_getpwnam_reply_t pw{};
    pw.hdr = {41, 0};
    pw.entry = {joe, 5001, {}, staff, 6000, {}, full, home};
    credutl_unix_uid_to_sid(5001, &pw.entry.usid);
    credutl_unix_gid_to_sid(6000, &pw.entry.gsid);
    b = encode<credmap_svr_getpwnam_reply_t, xdr_credmap_svr_getpwnam_reply_t>(&pw);
    prefixes_refused(CREDMAP_PROC_SVR_GETPWUID, 1, b);
    credmap_svr_getpwnam_reply_t back{};
    ASSERT_TRUE((decode<credmap_svr_getpwnam_reply_t, xdr_credmap_svr_getpwnam_reply_t>(b, &back)));
    EXPECT_STREQ(back.entry.home_dir, "/home/joe");
    EXPECT_TRUE(credutl_sid_eq(&back.entry.gsid, &pw.entry.gsid));
    xdr_free(ks_xdrproc<xdr_credmap_svr_getpwnam_reply_t>, &back);

    credutl_group_sid_t groups[2] = {{staff, 6000, {}}, {joe, 6001, {}}};
    credmap_lookup_user_sid_credentials_reply_t rec{};
    rec.hdr = {41, 0};
    rec.record.user = {joe, 5001, {}};
    rec.record.group = {staff, 6000, {}};
    rec.record.count = 2;
    rec.record.groups = groups;
    b = encode<credmap_lookup_user_sid_credentials_reply_t,
               xdr_credmap_lookup_user_sid_credentials_reply_t>(&rec);
    prefixes_refused(CREDMAP_PROC_LOOKUP_USER_SID_CREDENTIALS, 1, b);

    credutl_sid_t list[3];
    for (int i = 0; i < 3; ++i) credutl_unix_gid_to_sid(6000 + i, &list[i]);
    credmap_lookup_whole_string_credentials_reply_t whole{};
    whole.hdr = {41, 0};
    whole.credentials = {list[0], list[1], 3, list};
    b = encode<credmap_lookup_whole_string_credentials_reply_t,
               xdr_credmap_lookup_whole_string_credentials_reply_t>(&whole);
    prefixes_refused(CREDMAP_PROC_LOOKUP_WHOLE_STRING_CREDENTIALS, 1, b);
}

}  // namespace
