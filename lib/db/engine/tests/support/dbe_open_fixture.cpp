/*
 * Builds databases through the engine's own open calls, inside the private directory that DbeTest
 * provides. create_db writes the dictionary, opens it, initialises the files and opens it a second
 * time, leaving the database open for the test. reopen works on the database named s, which the
 * short form of create_db makes. item and sub return zero-filled record images, and taf_bytes lays
 * out an activity file in memory.
 */
#include "lib/db/engine/tests/support/dbe_open_fixture.h"

#include <cstring>

#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_taf.h"

// Record lengths match the structs: item is 66 + 24 = 90 for item_t and sub is 34 + 12 = 46 for
// sub_t. The last field of item ends at 88, and the remaining 2 bytes are the tail padding of
// item_t.
const char *const kSchemaSets = R"(
file s.d01 d 1024 8 100
record sys s.d01 40 40 system
record item s.d01 90 66 timestamped
field name c 16 66 dims=16
field size l 4 82
field code s 2 86
record sub s.d01 46 34
field tag c 8 34 dims=8
field n l 4 42
set items l sys 10
member item 18
set subs a item 42
member sub 10 tag
)";

void DbeOpenTest::SetUp() {
    DbeTest::SetUp();
    dbe_keys_reset();
    taf_set_full_wait(2, 1);
    unsetenv("DBUSERID");
    unsetenv("DBTAF");
    unsetenv("DBLOG");
}

void DbeOpenTest::create_db(const char *mode) { create_db("s", kSchemaSets, mode); }

void DbeOpenTest::create_db(const char *name, const char *schema, const char *mode) {
    write_dict(name, schema);
    ASSERT_EQ(d_open_db(name, mode, nullptr), 0);
    ASSERT_EQ(d_init_database(nullptr, 0), 0);
    // The system record becomes current owner once its file exists.
    ASSERT_EQ(d_close_db(nullptr), 0);
    ASSERT_EQ(d_open_db(name, mode, nullptr), 0);
}

int32_t DbeOpenTest::reopen(const char *mode) {
    d_close_db(nullptr);
    return d_open_db("s", mode, nullptr);
}

db_address DbeOpenTest::create_closed_with(const item_t &r) {
    create_db();
    item_t copy = r;
    db_address a = 0;
    EXPECT_EQ(d_create_record(REC_ITEM, &copy, nullptr, 0), 0);
    EXPECT_EQ(d_get_current_address(&a, nullptr, 0), 0);
    EXPECT_EQ(d_close_db(nullptr), 0);
    return a;
}

item_t DbeOpenTest::item(const char *name, int32_t size, int16_t code) {
    item_t r{};
    std::strncpy(r.name, name, sizeof r.name);
    r.size = size;
    r.code = code;
    return r;
}

sub_t DbeOpenTest::sub(const char *tag, int32_t n) {
    sub_t r{};
    std::strncpy(r.tag, tag, sizeof r.tag);
    r.n = n;
    return r;
}

// The header takes 2 bytes with the old magic and 14 otherwise; five entries of 1028 bytes follow,
// each a 2-byte checksum and then the name. In the longer form entry 2 starts at 14 + 2 * 1028 =
// 2070.
std::vector<uint8_t> taf_bytes(int16_t magic, std::vector<std::string> names, int bad) {
    bool old = magic == TAF_MAGIC_OLD;
    std::vector<uint8_t> b(size_t(old ? 2 : 14) + 5 * 1028, 0);
    le_put16(b.data(), uint16_t(magic));
    if (!old) le_put32(b.data() + 2, 777);
    // Missing names become empty and names past the fifth are dropped.
    names.resize(5);
    for (int i = 0; i < 5; ++i) {
        uint8_t *p = b.data() + (old ? 2 : 14) + i * 1028;
        std::memcpy(p + 2, names[size_t(i)].data(), names[size_t(i)].size());
        le_put16(p, uint16_t(taf_checksum(names[size_t(i)].c_str()) + (i == bad ? 1 : 0)));
    }
    return b;
}
