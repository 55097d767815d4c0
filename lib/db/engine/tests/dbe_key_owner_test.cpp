// Key lookup among the members of a set's current owner
// (d_lookup_key_in_owner): the value's records in address order, the first
// one the owner's set holds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_single_user.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/tests/support/dbe_open_fixture.h"

namespace {

// dir (key dname, owner of entries), ent (member of entries: key name with
// duplicates, unique key id, field n no key).  A small key node (4 entries)
// spreads one value's entries over several leaves.
const char *const kSchemaOwner = R"(
file k.d01 d 1024 8 100
file k.k01 k 512 4 32
record ksys k.d01 40 40 system
record dir k.d01 42 34
field dname c 8 34 key=d:k.k01 dims=8
record ent k.d01 50 34
field name c 8 34 key=d:k.k01 dims=8
field id l 4 42 key=u:k.k01
field n l 4 46
set entries l dir 10
member ent 10
)";

constexpr int32_t REC_DIR = 10001, REC_ENT = 10002, SET_ENTRIES = 20000;
constexpr int32_t F_DNAME = 1000, F_NAME = 2000, F_ID = 2001, F_N = 2002;

struct dir_t {
    char name[8];
};
struct ent_t {
    char name[8];
    int32_t id, n;
};

class KeyOwnerTest : public DbeOpenTest {
protected:
    void SetUp() override {
        DbeOpenTest::SetUp();
        btree_reset_for_tests();
        create_db("k", kSchemaOwner);
        a_ = make_dir("a");
        b_ = make_dir("b");
    }
    void TearDown() override {
        d_close_db(nullptr);
        DbeOpenTest::TearDown();
    }
    static db_address current() {
        db_address a = 0;
        d_get_current_address(&a, nullptr, 0);
        return a;
    }
    static db_address make_dir(const char *name) {
        dir_t d{};
        std::strncpy(d.name, name, sizeof d.name);
        EXPECT_EQ(d_create_record(REC_DIR, &d, nullptr, 0), 0);
        return current();
    }
    // An entry, connected under owner (none: left unconnected).
    static db_address make_ent(db_address owner, const char *name, int32_t id) {
        ent_t e{};
        std::strncpy(e.name, name, sizeof e.name);
        e.id = id;
        EXPECT_EQ(d_create_record(REC_ENT, &e, nullptr, 0), 0) << id;
        db_address r = current();
        if (owner) {
            EXPECT_EQ(d_set_current_address(&owner, nullptr, 0), 0);
            EXPECT_EQ(d_current_to_owner(SET_ENTRIES, nullptr, 0), 0);
            EXPECT_EQ(d_set_current_address(&r, nullptr, 0), 0);
            EXPECT_EQ(d_connect_member(SET_ENTRIES, nullptr, 0), 0) << id;
        }
        return r;
    }
    static void own(db_address owner) {
        ASSERT_EQ(d_set_current_address(&owner, nullptr, 0), 0);
        ASSERT_EQ(d_current_to_owner(SET_ENTRIES, nullptr, 0), 0);
    }
    static int32_t lookup(const char *name) {
        char v[8] = {};
        std::strncpy(v, name, sizeof v);
        return d_lookup_key_in_owner(F_NAME, v, SET_ENTRIES, nullptr, 0);
    }
    static int32_t id_of_current() {
        ent_t e{};
        EXPECT_EQ(d_read_record(&e, nullptr, 0), 0);
        return e.id;
    }
    db_address a_ = 0, b_ = 0;
};

// Found, not found, another owner's member, an unconnected record: each
// answer and what it leaves current, through the duplicate key (its value's
// entries spread over several leaves) and the unique one.
TEST_F(KeyOwnerTest, FindsOnlyTheCurrentOwnersMember) {
    // "x": 9 records of b, then an unconnected one, then a's; "y" only b's.
    for (int32_t i = 1; i <= 9; ++i) make_ent(b_, "x", 100 + i);
    make_ent(0, "x", 200);
    const db_address ax = make_ent(a_, "x", 300), ay = make_ent(a_, "w", 301);
    const db_address by = make_ent(b_, "y", 400);
    make_ent(a_, "z", 500);
    struct {
        db_address owner;
        const char *name;
        int32_t status, id;  // id: the current record's after the call
    } const cases[] = {
        {a_, "x", DBE_OK, 300},          // past 10 entries of others
        {b_, "x", DBE_OK, 101},          // the lowest address of b's
        {b_, "y", DBE_OK, 400},
        {a_, "y", DBE_NOT_FOUND, 301},   // b's member only
        {a_, "q", DBE_NOT_FOUND, 301},   // nobody's value
        {b_, "w", DBE_NOT_FOUND, 301},   // a's member only
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.owner == a_ ? " in a" : " in b"));
        own(c.owner);
        // The current record and member before the call: a's "w".
        db_address w = ay;
        ASSERT_EQ(d_set_current_address(&w, nullptr, 0), 0);
        const db_address member = dbe_cur().cur_member[0];
        EXPECT_EQ(lookup(c.name), c.status);
        EXPECT_EQ(db_status, c.status);
        EXPECT_EQ(id_of_current(), c.id);
        EXPECT_EQ(dbe_cur().cur_owner[0], c.owner);
        if (c.status == DBE_OK) {
            EXPECT_EQ(dbe_cur().cur_member[0], current());
            char k[8] = {};
            ASSERT_EQ(d_read_key(k, nullptr), 0);
            EXPECT_STREQ(k, c.name);
        } else {
            EXPECT_EQ(dbe_cur().cur_member[0], member);
        }
    }
    // After a miss the key position lies before the value's entries.
    own(a_);
    ASSERT_EQ(lookup("y"), DBE_NOT_FOUND);
    ASSERT_EQ(d_next_key(F_NAME, nullptr, 0), DBE_OK);
    EXPECT_EQ(current(), by);
    // The unique key: one entry, its record's owner decides.
    own(a_);
    int32_t id = 300;
    EXPECT_EQ(d_lookup_key_in_owner(F_ID, &id, SET_ENTRIES, nullptr, 0), DBE_OK);
    EXPECT_EQ(current(), ax);
    id = 400;
    EXPECT_EQ(d_lookup_key_in_owner(F_ID, &id, SET_ENTRIES, nullptr, 0), DBE_NOT_FOUND);
    EXPECT_EQ(current(), ax);
    id = 200;  // the unconnected record
    EXPECT_EQ(d_lookup_key_in_owner(F_ID, &id, SET_ENTRIES, nullptr, 0), DBE_NOT_FOUND);
    // The single-user builds' form without the task.
#if ORVO_DBE_SINGLE_USER
    char v[8] = "y";
    own(b_);
    EXPECT_EQ(d_lookup_key_in_owner(F_NAME, v, SET_ENTRIES, 0), DBE_OK);
    EXPECT_EQ(current(), by);
#endif
}

// The refusals, each with its code and nothing made current.
TEST_F(KeyOwnerTest, RefusalsLeaveTheCurrencyAlone) {
    const db_address ax = make_ent(a_, "x", 1);
    char x[8] = "x";
    struct {
        const char *what;
        int32_t field;
        const void *value;
        int32_t set;
        bool owner;
        int32_t status;
    } const cases[] = {
        {"no value", F_NAME, nullptr, SET_ENTRIES, true, -10},
        {"no current owner", F_NAME, x, SET_ENTRIES, false, -8},
        {"the owner's own key", F_DNAME, x, SET_ENTRIES, true, -19},
        {"no key", F_N, x, SET_ENTRIES, true, -17},
        {"no set", F_NAME, x, SET_ENTRIES + 1, true, -2},
        {"no field", 9000, x, SET_ENTRIES, true, -5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner) own(a_);
        else dbe_cur().cur_owner[0] = 0;
        db_address keep = ax;
        ASSERT_EQ(d_set_current_address(&keep, nullptr, 0), 0);
        capture_engine_output();
        EXPECT_EQ(d_lookup_key_in_owner(c.field, c.value, c.set, nullptr, 0), c.status);
        EXPECT_NE(engine_errors().find("database error " + std::to_string(c.status)), std::string::npos);
        EXPECT_EQ(current(), ax);
    }
}

}  // namespace
