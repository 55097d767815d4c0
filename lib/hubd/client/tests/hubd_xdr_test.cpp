// Wire forms of the broker protocol: replies that end at their header,
// port lists, old-form client entries, time-zone names and the listing
// decoder's bounds.
#include "lib/hubd/client/hubd_xdr.h"
#include "lib/hubd/client/tests/support/xdr_words.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <vector>

namespace {

TEST(HubdXdr, RepliesEndAtAFailedHeaderExceptTheContactVersion) {
    hubd_find_server_reply_t f{};
    uint32_t pos = 0;
    // The first two words are the header, sequence and status. Status 1002 stops the decoder after
    // those 8 bytes, so 0xDEAD stays unread and the path name stays null.
    ASSERT_TRUE((decode<xdr_hubd_find_server_reply_t>({7, 1002, 0xDEAD}, &f, &pos)));
    EXPECT_EQ(f.hdr.sequence, 7u);
    EXPECT_EQ(f.hdr.status, 1002);
    EXPECT_EQ(pos, 8u);
    EXPECT_EQ(f.pathname, nullptr);

    hubd_contact_reply_t c{};
    // Here the version is read in spite of status 1007, so three words, 12 bytes, are consumed.
    ASSERT_TRUE((decode<xdr_hubd_contact_reply_t>({3, 1007, 5}, &c, &pos)));
    EXPECT_EQ(c.version, 5u);
    EXPECT_EQ(pos, 12u);

    // A non-zero word ends the find reply after it.
    f = {};
    ASSERT_TRUE((decode<xdr_hubd_find_server_reply_t>({1, 0, 9, 0xDEAD}, &f, &pos)));
    EXPECT_EQ(f.word, 9);
    EXPECT_EQ(pos, 12u);
}

TEST(HubdXdr, PortListsCarryAtMostTwoAndZeroTheRest) {
    // On the wire a family is a small code, 1 for AF_INET and 2 for AF_INET6, and not the
    // platform's constant. Code 3 makes the whole list fail, whereas a count of 3 is cut to 2.
    struct row {
        words in;
        bool ok;
        uint32_t count;
        hubd_server_port_t second;
    } rows[] = {
        {{1, 1, 1234}, true, 1, {0, 0}},
        {{2, 1, 1234, 2, 99}, true, 2, {AF_INET6, 99}},
        {{3, 1, 1, 2, 2}, true, 2, {AF_INET6, 2}},  // only two travel
        {{1, 3, 1234}, false, 0, {0, 0}},             // no such family
        {{0}, true, 0, {0, 0}},
    };
    for (const row &r : rows) {
        hubd_server_port_list_t p{};
        // A stale second port is planted first, so the rows with one port or none prove that the
        // decoder clears the unused slot.
        p.ports[1] = {AF_INET, 77};
        EXPECT_EQ((decode<xdr_hubd_server_port_list_t>(r.in, &p)), r.ok) << r.in.size();
        if (!r.ok) continue;
        EXPECT_EQ(p.count, r.count);
        EXPECT_EQ(p.ports[1].family, r.second.family);
        EXPECT_EQ(p.ports[1].port, r.second.port);
    }
    // AF_UNIX has no wire code. The flag starts out true, so the false has to come from the
    // encoder.
    hubd_server_port_t bad{AF_UNIX, 1};
    bool ok = true;
    encode<xdr_hubd_server_port_t>(&bad, &ok);
    EXPECT_FALSE(ok);
    // The count goes first, followed by a family code and a port for each entry.
    hubd_server_port_list_t two{2, {{AF_INET, 10}, {AF_INET6, 11}}};
    EXPECT_EQ((encode<xdr_hubd_server_port_list_t>(&two)), (words{2, 1, 10, 2, 11}));
}

TEST(HubdXdr, OldClientEntriesMapIPv4BothWays) {
    // Decoding: the IPv4 address comes back IPv4-mapped.
    clnt_entry_t e{};
    words old = {0x7F000002, 0};
    for (int i = 0; i < 10; ++i) old.push_back(0);  // no strings
    old.push_back(0);
    old.push_back(100);
    ASSERT_TRUE((decode<xdr_clnt_entry_v70_t>(old, &e)));
    // This pointer looks into the entry itself, so the inet_pton() further down changes the
    // address that is encoded next.
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&e.address);
    ASSERT_EQ(v6->sin6_family, AF_INET6);
    char text[64];
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    EXPECT_STREQ(text, "::ffff:127.0.0.2");
    EXPECT_EQ(e.registry_time, 100);
    // Encoding that entry again sends the IPv4 address; a plain IPv6 one
    // goes as all zeros.
    EXPECT_EQ((encode<xdr_clnt_entry_v70_t>(&e))[0], 0x7F000002u);
    // fd00::2 is not IPv4-mapped and has no 32-bit form. The family stays AF_INET6, so the encoder
    // has to decide by the address bytes.
    inet_pton(AF_INET6, "fd00::2", &v6->sin6_addr);
    words w = encode<xdr_clnt_entry_v70_t>(&e);
    EXPECT_EQ(w[0], 0u);
    EXPECT_EQ(w[1], 0u);
}

TEST(HubdXdr, TimeZoneNamesAreTerminatedInTheirField) {
    clnt_tz_info_t tz{};
    tz.version = 1;
    // All 64 bytes are filled to leave no room for a terminator. After the round trip 63
    // characters remain, since the last byte must hold the NUL.
    std::memset(tz.st_name, 'S', sizeof tz.st_name);  // 64 bytes, no NUL
    std::strcpy(tz.dt_name, "CEST");
    words w = encode<xdr_clnt_tz_info_t>(&tz);
    clnt_tz_info_t back{};
    ASSERT_TRUE((decode<xdr_clnt_tz_info_t>(w, &back)));
    EXPECT_EQ(std::strlen(back.st_name), 63u);
    EXPECT_STREQ(back.dt_name, "CEST");
    // A name longer than 64 bytes on the wire fails.
    words longer = {1, 0, 0, 0, 65};
    // 65 bytes pad to 68, which is exactly 17 words. The data is complete, so the failure comes
    // from the length and not from running out of input.
    for (int i = 0; i < 17; ++i) longer.push_back(0x41414141);
    EXPECT_FALSE((decode<xdr_clnt_tz_info_t>(longer, &back)));
}

// A listing reply: status 0, entries (name, id, trait, ports, uuid, kind,
// value), the terminator, done.
words listing(const std::vector<std::pair<std::string, uint32_t>> &entries, uint32_t done) {
    words w = {1, 0};
    for (const auto &[name, id] : entries) {
        w.push_back(uint32_t(name.size()));
        std::vector<char> padded(name.begin(), name.end());
        // XDR pads strings to a multiple of four: 7 characters take 8 bytes and 5 also take 8. An
        // empty name adds nothing after its length word.
        padded.resize((name.size() + 3) & ~size_t(3), 0);
        for (size_t i = 0; i < padded.size(); i += 4) {
            uint32_t v;
            std::memcpy(&v, padded.data() + i, 4);
            // The list holds words as host values, so the name bytes are converted here: "/x"
            // becomes 0x2F780000 on a host of either byte order.
            w.push_back(ntohl(v));
        }
        // Thirteen words follow each name: the id, three for the trait, then port count, family
        // code and port, four for the uuid, the kind and the value 42.
        for (uint32_t v : {id, 390515u, 3u, 2u, 1u, 1u, 5000u, 1u, 2u, 3u, 4u, 0u, 42u}) w.push_back(v);
    }
    // The terminator stands where the next name length would be, so a decoder has to test for it
    // before treating the word as a length.
    w.push_back(0xFFFFFFFF);
    w.push_back(done);
    return w;
}

TEST(HubdXdr, ListingLaysEntriesOutInTheCallersBuffer) {
    // The filler is not zero, so an end mark found after the last entry must have been written by
    // the decoder.
    std::vector<char> buf(400, 0x55);
    hubd_list_servers_reply_t r{};
    r.cursor = 0;
    // On the way in the size is the buffer's capacity, and on return it is the number of bytes
    // used. The cursor comes back as the id of the last entry.
    r.size = uint32_t(buf.size());
    r.buffer = buf.data();
    ASSERT_TRUE((decode<xdr_hubd_list_servers_reply_t>(listing({{"/vobs/a", 3}, {"/v/bb", 8}}, 1), &r)));
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(r.cursor, 8u);
    // A name of 7 gives 7 + 66 = 73, rounded down to 72, and one of 5 gives 71, rounded down to
    // 68. Together that is 140 bytes.
    EXPECT_EQ(r.size, hubd_listing_entry_size(7) + hubd_listing_entry_size(5));
    uint32_t off = 0;
    hubd_listing_entry_t e;
    ASSERT_TRUE(hubd_listing_next(buf.data(), r.size, &off, &e));
    EXPECT_EQ(off, 72u);  // (7 + 66) rounded down to 4
    EXPECT_STREQ(e.name, "/vobs/a");
    EXPECT_EQ(e.trait.prog, 390515u);
    EXPECT_EQ(e.ports.ports[0].family, AF_INET);
    EXPECT_EQ(e.ports.ports[0].port, 5000u);
    EXPECT_EQ(e.value, 42);
    ASSERT_TRUE(hubd_listing_next(buf.data(), r.size, &off, &e));
    EXPECT_EQ(e.id, 8u);
    // The end mark after the last entry: plenty of room is left.
    EXPECT_FALSE(hubd_listing_next(buf.data(), uint32_t(buf.size()), &off, &e));
}

TEST(HubdXdr, ListingSkipsAnEntryWithAnEmptyNameAndGoesOn) {
    std::vector<char> buf(400, 0x55);
    hubd_list_servers_reply_t r{};
    r.size = uint32_t(buf.size());
    r.buffer = buf.data();
    ASSERT_TRUE((decode<xdr_hubd_list_servers_reply_t>(
        listing({{"/vobs/a", 3}, {"", 5}, {"/v/bb", 8}, {"", 9}}, 1), &r)));
    // The last entry has no name and is not stored, yet its id still moves the cursor. With the
    // cursor at 8 a follow-up request would meet entry 9 again.
    EXPECT_EQ(r.cursor, 9u);
    EXPECT_EQ(r.size, hubd_listing_entry_size(7) + hubd_listing_entry_size(5));
    uint32_t off = 0;
    hubd_listing_entry_t e;
    ASSERT_TRUE(hubd_listing_next(buf.data(), r.size, &off, &e));
    EXPECT_STREQ(e.name, "/vobs/a");
    ASSERT_TRUE(hubd_listing_next(buf.data(), r.size, &off, &e));
    EXPECT_STREQ(e.name, "/v/bb");
    EXPECT_EQ(e.id, 8u);
    EXPECT_FALSE(hubd_listing_next(buf.data(), uint32_t(buf.size()), &off, &e));
}

TEST(HubdXdr, ListingStopsWhereTheNextEntryDoesNotFit) {
    // Both names have 7 characters, so each entry takes 72 bytes. The reply says done = 1, but the
    // decoder must turn that into 0 whenever it leaves an entry out, or the caller would stop
    // asking. At 144 bytes both fit with nothing left over.
    struct row {
        uint32_t buffer;
        uint32_t size, cursor;
        int32_t done;
    } rows[] = {
        {40, 0, 11, 0},    // not even the first: cursor kept
        {72, 72, 3, 0},    // the first only
        {144, 144, 8, 1},  // both, exactly
    };
    for (const row &r : rows) {
        std::vector<char> buf(r.buffer, 0);
        hubd_list_servers_reply_t rep{};
        // A cursor that is not zero tells "kept" apart from "reset" in the row where nothing fits.
        rep.cursor = 11;
        rep.size = r.buffer;
        rep.buffer = buf.data();
        ASSERT_TRUE((decode<xdr_hubd_list_servers_reply_t>(listing({{"/vobs/a", 3}, {"/vvv/bb", 8}}, 1),
                                                          &rep)));
        EXPECT_EQ(rep.size, r.size) << r.buffer;
        EXPECT_EQ(rep.cursor, r.cursor) << r.buffer;
        EXPECT_EQ(rep.done, r.done) << r.buffer;
    }
}

TEST(HubdXdr, ListingRefusesNamesTheEntriesCannotHold) {
    // In 32 bits the size sum wraps for the first two: 0xFFFFFFF0 + 66 gives 50, and 0xFFFFFFBE +
    // 66 gives 0. Either would seem to fit the buffer, so the length itself must be checked first.
    // 1026 is one past the longest name.
    for (uint32_t n : {0xFFFFFFF0u, 0xFFFFFFBEu, 1026u}) {
        std::vector<char> buf(8744, 0x55);
        hubd_list_servers_reply_t rep{};
        rep.size = uint32_t(buf.size());
        rep.buffer = buf.data();
        words w = {1, 0, n, 0x41414141, 0x41414141};
        EXPECT_FALSE((decode<xdr_hubd_list_servers_reply_t>(w, &rep))) << n;
        for (char c : buf) ASSERT_EQ(c, 0x55) << n;  // nothing copied
    }
    // 1025 bytes is the longest name, and it fits the largest entry.
    EXPECT_EQ(hubd_listing_entry_size(1025), 1088u);
}

TEST(HubdXdr, OldListingEntriesHoldOneIPv4Port) {
    // After the name and id come the three trait words, then an IPv4 address and port 6000 with no
    // port count or family code. The decoder supplies the count of 1 and AF_INET itself.
    words w = {1, 0, 2, 0x2F780000, 4, 390514, 3, 2, 0x7F000001, 6000};
    for (uint32_t v : {1u, 2u, 3u, 4u, 0u, 9u}) w.push_back(v);
    w.push_back(0xFFFFFFFF);
    w.push_back(1);
    std::vector<char> buf(200, 0);
    hubd_list_servers_v70_reply_t rep{};
    rep.size = uint32_t(buf.size());
    rep.buffer = buf.data();
    ASSERT_TRUE((decode<xdr_hubd_list_servers_v70_reply_t>(w, &rep)));
    uint32_t off = 0;
    hubd_listing_entry_t e;
    ASSERT_TRUE(hubd_listing_next(buf.data(), rep.size, &off, &e));
    EXPECT_STREQ(e.name, "/x");
    EXPECT_EQ(e.ports.count, 1u);
    EXPECT_EQ(e.ports.ports[0].family, AF_INET);
    EXPECT_EQ(e.ports.ports[0].port, 6000u);
    EXPECT_EQ(e.ports.ports[1].port, 0u);
}

TEST(HubdXdr, ListingEncoderEndsTheRunBefore8744Bytes) {
    // Forty entries of 1000-byte names: a reply carries eight of them.
    std::vector<char> buf(40 * 1068, 0);
    uint32_t used = 0;
    std::string name(1000, 'n');
    for (uint32_t i = 1; i <= 40; ++i) {
        hubd_listing_entry_t e{};
        e.id = i;
        e.ports.count = 1;
        e.ports.ports[0] = {AF_INET, 1000 + i};
        // An entry with a 1000-byte name needs 1064 bytes, so all forty fit in the 1068 allotted
        // to each.
        ASSERT_TRUE(hubd_listing_append(buf.data(), uint32_t(buf.size()), &used, &e, name.c_str()));
    }
    hubd_list_servers_reply_t rep{};
    rep.size = used;
    rep.buffer = buf.data();
    rep.done = 1;
    words w = encode<xdr_hubd_list_servers_reply_t>(&rep);
    // The vector owns this memory, so the reply lets go of the pointer once it has been encoded.
    rep.buffer = nullptr;
    // On the wire an entry takes 4 + 1000 + 52 = 1056 bytes. Eight make 8448, and a ninth would
    // reach 9504. The extra 16 bytes allow for the header, the terminator and the done word.
    EXPECT_LE(w.size() * 4, 8744u + 8 + 8);
    std::vector<char> back(8744, 0);
    hubd_list_servers_reply_t dec{};
    dec.size = uint32_t(back.size());
    dec.buffer = back.data();
    ASSERT_TRUE((decode<xdr_hubd_list_servers_reply_t>(w, &dec)));
    // The sender set done to 1, but the encoder must send 0 because 32 entries remain. The cursor,
    // 8, tells the caller where to go on.
    EXPECT_EQ(dec.done, 0);
    EXPECT_EQ(dec.cursor, 8u);
}

TEST(HubdXdr, FreeingAListingFreesItsOwnBuffer) {
    hubd_list_servers_reply_t rep{};
    // With a null buffer the decoder allocates one itself, taking the size as its limit. 100 bytes
    // are enough for "/a", which needs 68.
    rep.size = 100;
    ASSERT_TRUE((decode<xdr_hubd_list_servers_reply_t>(listing({{"/a", 1}}, 1), &rep)));
    ASSERT_NE(rep.buffer, nullptr);
    xdr_free(ks_xdrproc<xdr_hubd_list_servers_reply_t>, &rep);
    EXPECT_EQ(rep.buffer, nullptr);
}

}  // namespace
