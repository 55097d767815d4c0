// The dictionary writer: the bytes of a small dictionary, and the rows the
// text form refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/db/engine/dbe_dict.h"
#include "lib/db/engine/dbe_dictgen.h"

namespace {

std::vector<uint8_t> le16(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int x : v) {
        out.push_back(uint8_t(x));
        out.push_back(uint8_t(uint16_t(x) >> 8));
    }
    return out;
}

std::vector<uint8_t> slice(const std::vector<uint8_t> &b, size_t at, size_t n) {
    return {b.begin() + long(at), b.begin() + long(std::min(b.size(), at + n))};
}

TEST(DictGen, BytesOfADictionaryWithACompoundKey) {
    const char *text =
        "file t.d01 d 512 4 64\n"
        "file t.k01 k 1024 8 40 static\n"
        "record tsys t.d01 20 12 system\n"
        "record r t.d01 30 12 timestamped\n"
        "field a l 4 20 key=u:t.k01\n"
        "field b s 2 24\n"
        "compound ab d t.k01 6 a:0 b:4:d\n";
    dbd_schema s;
    std::string err;
    ASSERT_TRUE(dbd_parse_text(text, s, &err)) << err;
    std::vector<uint8_t> b = dbd_encode(s);

    // Header: version, page size (the largest file page), then files,
    // records, fields, sets, members, sorts, keys.
    std::vector<uint8_t> head = {'V', '3', '.', '0', '0', 0x1A};
    for (uint8_t x : le16({1024, 2, 2, 3, 0, 0, 0, 2})) head.push_back(x);
    EXPECT_EQ(slice(b, 0, 22), head);

    // File rows: name, descriptor -1, 'c', type, slots, slot size, page
    // size, flags.
    size_t f1 = 22 + DBD_FILE_ROW;
    EXPECT_EQ(slice(b, f1, 6), (std::vector<uint8_t>{'t', '.', 'k', '0', '1', 0}));
    std::vector<uint8_t> tail = {0xFF, 0xFF, 'c', 'k'};
    for (uint8_t x : le16({8, 40, 1024, 2})) tail.push_back(x);
    EXPECT_EQ(slice(b, f1 + 1026, 12), tail);

    // Record rows: the compound key is not in r's field count (2).
    size_t rec = 22 + 2 * DBD_FILE_ROW;
    EXPECT_EQ(slice(b, rec, 24), le16({0, 20, 12, 0, -1, 0,  //
                                        0, 30, 12, 0, 2, 0x11}));

    // Field rows: kind, type, length, dims, key file, key number, offset
    // (the first key row for the compound key), record, flags (0x10 for a
    // component).
    size_t fld = rec + 24;
    auto row = [](char kind, char type, std::initializer_list<int> rest) {
        std::vector<uint8_t> out = {uint8_t(kind), uint8_t(type)};
        for (uint8_t x : le16(rest)) out.push_back(x);
        return out;
    };
    EXPECT_EQ(slice(b, fld, 20), row('u', 'l', {4, 0, 0, 0, 1, 0, 20, 1, 0x10}));
    EXPECT_EQ(slice(b, fld + 20, 20), row('n', 's', {2, 0, 0, 0, 0, 0, 24, 1, 0x10}));
    EXPECT_EQ(slice(b, fld + 40, 20), row('d', 'k', {6, 0, 0, 0, 1, 1, 0, 1, 0}));

    // Key rows, then the name section: records, fields (the compound key
    // among them), sets.
    size_t key = fld + 60;
    EXPECT_EQ(slice(b, key, 16), le16({2, 0, 0, 'a', 2, 1, 4, 'd'}));
    const std::string names = "tsys\nr\na\nb\nab\n";
    EXPECT_EQ(slice(b, key + 16, 100), std::vector<uint8_t>(names.begin(), names.end()));

    // The reader's table check accepts it.
    EXPECT_EQ(dbd_check(s.dict), "");
}

TEST(DictGen, RefusedRows) {
    struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"file t.d01 d 512 4 64\nfile t.k01 k 512 8 40\nrecord r 0 30 12\n"
         "field a l 4 12 key=u:t.k01\ncompound ab d t.k01 4 a:0\nfield b s 2 16\n",
         "line 6: field after a compound key"},
        {"file t.d01 d 512 4 64\nrecord r 0 30 12 system\nfield a l 4 12\n",
         "line 3: the system record has no fields"},
        {"field a l 4 12\n", "line 1: no record above"},
    };
    for (const auto &c : cases) {
        dbd_schema s;
        std::string err;
        EXPECT_FALSE(dbd_parse_text(c.text, s, &err)) << c.text;
        EXPECT_EQ(err, c.error);
    }
    // A second record's fields may follow the first one's compound key.
    dbd_schema s;
    std::string err;
    EXPECT_TRUE(dbd_parse_text("file t.d01 d 512 4 64\nfile t.k01 k 512 8 40\nrecord r 0 30 12\n"
                               "field a l 4 12 key=u:t.k01\ncompound ab d t.k01 4 a:0\n"
                               "record q 0 30 12\nfield b s 2 12\n",
                               s, &err))
        << err;
    EXPECT_EQ(s.dict.records[1].first_field, 2);
    EXPECT_EQ(s.dict.records[1].field_count, 1);
}

}  // namespace
