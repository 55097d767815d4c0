// Fixture of the open, record, set and transaction tests: a database opened
// through d_open_db in a single-user mode, with sets and no keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/db/engine/tests/support/dbe_fixture.h"

// Record types sys (system), item (stamped; member of items, owner of subs)
// and sub (member of subs, sorted ascending by tag); no keys.
extern const char *const kSchemaSets;
enum : int32_t {
    REC_SYS = 10000, REC_ITEM = 10001, REC_SUB = 10002,
    SET_ITEMS = 20000, SET_SUBS = 20001,
    FLD_NAME = 1000, FLD_SIZE = 1001, FLD_CODE = 1002, FLD_TAG = 2000, FLD_N = 2001,
};

struct item_t {
    char name[16];
    int32_t size;
    int16_t code;
};
static_assert(sizeof(item_t) == 24);
struct sub_t {
    char tag[8];
    int32_t n;
};
static_assert(sizeof(sub_t) == 12);

class DbeOpenTest : public DbeTest {
protected:
    void SetUp() override;
    // Writes the dictionary s.dbd, opens in mode and initialises the files.
    void create_db(const char *mode = "o");
    // The same for the dictionary NAME.dbd of schema.
    void create_db(const char *name, const char *schema, const char *mode = "o");
    int32_t reopen(const char *mode = "o");
    // create_db, then one item r, and the database closed: r's address.
    db_address create_closed_with(const item_t &r);
    static item_t item(const char *name, int32_t size, int16_t code = 0);
    static sub_t sub(const char *tag, int32_t n);
};

// The activity file written by hand: magic, time, identity and the entries
// holding names; entry `bad` gets a wrong checksum.
std::vector<uint8_t> taf_bytes(int16_t magic, std::vector<std::string> names, int bad = -1);
