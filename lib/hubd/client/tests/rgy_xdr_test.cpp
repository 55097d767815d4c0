// Wire forms of the registry procedures: the two forms of entry replies,
// replies that end at a failed header, counts the bytes cannot hold, the
// pattern count carried twice, and the bounds of every bounded string.
#include "lib/hubd/client/rgy_xdr.h"
#include "lib/hubd/client/tests/support/xdr_words.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// A string as XDR words: its length, then the bytes padded to four.
words str(const std::string &s) {
    words w = {uint32_t(s.size())};
    for (size_t i = 0; i < s.size(); i += 4) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k)
            v = (v << 8) | (i + k < s.size() ? uint8_t(s[i + k]) : 0);
        w.push_back(v);
    }
    return w;
}

words cat(std::initializer_list<words> parts) {
    words out;
    for (const words &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Whether routine Fn encodes the record.
template <auto Fn, class T>
bool encodes(T r) {
    bool ok = false;
    encode<Fn>(&r, &ok);
    return ok;
}

const words kDtm = {1, 2, 3, 4, 5, 6, 7, 8};
const words kHead = {9, 0};  // sequence 9, status 0

TEST(RgyXdr, EntryRepliesOfBothForms) {
    struct row {
        const char *what;
        words in;
        bool ok;
        uint32_t count, position;
        const char *first;
    } rows[] = {
        {"form 1, an entry", cat({kHead, {1}, kDtm, {7}, {1, 42}, str("-tag=a;"), {1}}), true, 1, 7, "-tag=a;"},
        {"form 1, no entry", cat({kHead, {1}, kDtm, {0}, {0}, {0}}), true, 0, 0, nullptr},
        {"form 1, a count the entry does not back", cat({kHead, {1}, kDtm, {0}, {0}, {5}}), true, 0, 0, nullptr},
        {"form 3, none", cat({kHead, {3}, kDtm, {0}, {0}}), true, 0, 0, nullptr},
        {"form 3, two", cat({kHead, {3}, kDtm, {4}, {2, 1}, str("-a=1;"), {2}, str("-b=2;")}), true, 2, 4, "-a=1;"},
        {"form 3, a count past the bytes", cat({kHead, {3}, kDtm, {0}, {0x40000000, 1}, str("-a=1;")}), false, 0, 0, nullptr},
        {"form 1, truncated", cat({kHead, {1}, kDtm, {0}, {1, 42}}), false, 0, 0, nullptr},
        {"a text past 4095", cat({kHead, {3}, kDtm, {0}, {1, 1}, str(std::string(4096, 't'))}), false, 0, 0, nullptr},
    };
    for (const row &r : rows) {
        hubd_registry_get_reply_t rep{};
        EXPECT_EQ((decode<xdr_hubd_registry_get_reply_t>(r.in, &rep)), r.ok) << r.what;
        if (r.ok) {
            EXPECT_EQ(rep.count, r.count) << r.what;
            EXPECT_EQ(rep.position, r.position) << r.what;
            EXPECT_EQ(rep.dtm.uuid[1].time_low, 5u) << r.what;
            if (r.first) {
                EXPECT_STREQ(rep.entries[0].text, r.first) << r.what;
            }
            if (!r.count) {
                EXPECT_EQ(rep.entries, nullptr) << r.what;
            }
        }
        xdr_free(ks_xdrproc<xdr_hubd_registry_get_reply_t>, &rep);
        EXPECT_EQ(rep.entries, nullptr) << r.what;
    }
}

TEST(RgyXdr, AFailedStatusEndsTheReplyAtItsHeader) {
    hubd_registry_get_reply_t g{};
    uint32_t pos = 0;
    ASSERT_TRUE((decode<xdr_hubd_registry_get_reply_t>({3, 1026, 0xDEAD, 0xBEEF}, &g, &pos)));
    EXPECT_EQ(g.hdr.status, 1026);
    EXPECT_EQ(pos, 8u);
    hubd_registry_get_dtm_reply_t d{};
    ASSERT_TRUE((decode<xdr_hubd_registry_get_dtm_reply_t>({3, 1001}, &d, &pos)));
    EXPECT_EQ(pos, 8u);
    hubd_registry_get_db_reply_t l{};
    ASSERT_TRUE((decode<xdr_hubd_registry_get_db_reply_t>({3, 1063}, &l, &pos)));
    EXPECT_EQ(l.infos, nullptr);
    hubd_registry_get_backup_reply_t b{};
    ASSERT_TRUE((decode<xdr_hubd_registry_get_backup_reply_t>({3, 1002}, &b, &pos)));
    EXPECT_EQ(b.backup, nullptr);
}

TEST(RgyXdr, ThePatternCountTravelsTwice) {
    const char *patterns[] = {"a*", "bcd"};
    hubd_registry_get_pattern_req_t req{};
    req.hdr = {1, 5};
    req.get = {3, RGY_FORM, {}, const_cast<char *>("north"), 7, 20};
    req.patterns_len = 2;
    req.patterns = const_cast<char **>(patterns);
    req.pattern_count = 2;
    bool ok = false;
    words w = encode<xdr_hubd_registry_get_pattern_req_t>(&req, &ok);
    ASSERT_TRUE(ok);
    words want = cat({{1, 5, 3, 3}, words(8, 0), str("north"), {7}, {2}, str("a*"), str("bcd"), {2, 20}});
    EXPECT_EQ(w, want);
    // And back.
    hubd_registry_get_pattern_req_t back{};
    ASSERT_TRUE((decode<xdr_hubd_registry_get_pattern_req_t>(w, &back)));
    EXPECT_EQ(back.patterns_len, 2u);
    EXPECT_EQ(back.pattern_count, 2);
    EXPECT_EQ(back.get.count, 20);
    EXPECT_STREQ(back.patterns[1], "bcd");
    xdr_free(ks_xdrproc<xdr_hubd_registry_get_pattern_req_t>, &back);
}

TEST(RgyXdr, BoundedStringsEncodeUpToTheirBound) {
    struct row {
        const char *what;
        size_t bound;
        std::function<bool(const std::string &)> encodes;
    } rows[] = {
        {"region", 32, [](const std::string &s) {
             hubd_registry_get_req_t r{};
             r.get.region = const_cast<char *>(s.c_str());
             return encodes<xdr_hubd_registry_get_req_t>(r);
         }},
        {"item", 31, [](const std::string &s) {
             hubd_registry_findbystring_req_t r{};
             r.get.region = const_cast<char *>("");
             r.item = const_cast<char *>(s.c_str());
             r.string = const_cast<char *>("");
             return encodes<xdr_hubd_registry_findbystring_req_t>(r);
         }},
        {"string", 1023, [](const std::string &s) {
             hubd_registry_findbyattr_req_t r{};
             r.get.region = const_cast<char *>("");
             r.item = const_cast<char *>("-attributes");
             r.attr = const_cast<char *>(s.c_str());
             r.value = const_cast<char *>(s.c_str());
             return encodes<xdr_hubd_registry_findbyattr_req_t>(r);
         }},
        {"text", 4095, [](const std::string &s) {
             hubd_registry_add_req_t r{};
             r.text = const_cast<char *>(s.c_str());
             return encodes<xdr_hubd_registry_add_req_t>(r);
         }},
        {"password", 4095, [](const std::string &s) {
             hubd_registry_chk_access_req_t r{};
             r.password = const_cast<char *>(s.c_str());
             return encodes<xdr_hubd_registry_chk_access_req_t>(r);
         }},
        {"backup", 512, [](const std::string &s) {
             hubd_registry_set_backup_req_t r{};
             r.backup = const_cast<char *>(s.c_str());
             return encodes<xdr_hubd_registry_set_backup_req_t>(r);
         }},
        {"configuration host", 512, [](const std::string &s) {
             hubd_registry_clnt_conf_req_t r{};
             r.host = const_cast<char *>(s.c_str());
             return encodes<xdr_hubd_registry_clnt_conf_req_t>(r);
         }},
        {"notice", 31, [](const std::string &s) {
             hubd_registry_svr_conf_req_t r{};
             r.text = const_cast<char *>(s.c_str());
             return encodes<xdr_hubd_registry_svr_conf_req_t>(r);
         }},
    };
    for (const row &r : rows) {
        EXPECT_TRUE(r.encodes(std::string(r.bound, 'x'))) << r.what;
        EXPECT_FALSE(r.encodes(std::string(r.bound + 1, 'x'))) << r.what;
    }
}

TEST(RgyXdr, DatabaseNamesAreBoundedToo) {
    words ok = cat({kHead, {3}, {1, 4}, str(std::string(1023, 'n')), words(8, 0), {2}});
    hubd_registry_get_db_reply_t l{};
    ASSERT_TRUE((decode<xdr_hubd_registry_get_db_reply_t>(ok, &l)));
    ASSERT_EQ(l.count, 1u);
    EXPECT_EQ(l.infos[0].kind, 4);
    EXPECT_EQ(l.infos[0].value, 2);
    xdr_free(ks_xdrproc<xdr_hubd_registry_get_db_reply_t>, &l);
    words bad = cat({kHead, {3}, {1, 4}, str(std::string(1024, 'n')), words(8, 0), {2}});
    EXPECT_FALSE((decode<xdr_hubd_registry_get_db_reply_t>(bad, &l)));
    xdr_free(ks_xdrproc<xdr_hubd_registry_get_db_reply_t>, &l);
}

}  // namespace
