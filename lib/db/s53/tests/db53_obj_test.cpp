// Schema-53 record layouts (the documented offsets against the table and the
// stored bytes), object records with numeric owners and two times, and
// object locks with one-word exempt lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/db/core/db__lock.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__schema.h"
#include "lib/db/core/db__str.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/tests/support/db_fixture.h"
#include "lib/ks/credutl.h"

namespace {

using db_test::call;

// {record, field, offset, width} of the schema-53 data models; size: the
// record's data area.
struct layout_row {
    // Both names are matched as text against the schema table when the test runs, so a misspelt
    // one compiles and shows up only as a failed check.
    const char *record, *field;
    int offset, width;
};
// The rows are a selection and not the full field lists: OBJECT goes from fs_word0 at 44 to
// fs_word2 at 52, and bytes 48 to 51 have no row. Offsets count from the start of the record's
// data. Where the last field is listed, its end agrees with the size below: STRING has head at 20
// with 65 bytes, and 20 + 65 = 85.
const layout_row kLayout[] = {
    {"STRING", "length", 0, 4}, {"STRING", "hash", 4, 4}, {"STRING", "use_count", 8, 4},
    {"STRING", "tail_offset", 12, 4}, {"STRING", "self", 16, 4}, {"STRING", "head", 20, 65},
    {"STRING_FREE", "length", 0, 4}, {"STRING_FREE", "offset", 4, 4},
    {"OBJECT", "oid", 0, 16}, {"OBJECT", "oid_hash", 16, 4}, {"OBJECT", "mtype", 20, 4},
    {"OBJECT", "name", 24, 4}, {"OBJECT", "type_dbid", 28, 4}, {"OBJECT", "dbid", 32, 4},
    {"OBJECT", "flags", 36, 4}, {"OBJECT", "master", 40, 4}, {"OBJECT", "fs_word0", 44, 4},
    {"OBJECT", "fs_word2", 52, 4}, {"OBJECT", "fs_owner", 56, 4}, {"OBJECT", "fs_group", 60, 4},
    {"OBJECT", "fs_size", 64, 4}, {"OBJECT", "fs_t3_sec", 68, 4}, {"OBJECT", "fs_t4_usec", 80, 4},
    {"OBJ_LOCK", "dbid", 0, 4}, {"OBJ_LOCK", "exempt", 4, 4}, {"OBJ_LOCK", "flags", 8, 4},
    {"HLINK_TYPE", "dbid", 0, 4}, {"HLINK_TYPE", "flags", 4, 4}, {"HLINK_TYPE", "text1", 8, 4},
    {"HLINK_TYPE", "text2", 12, 4}, {"HLINK_TYPE", "occurs1", 16, 4}, {"HLINK_TYPE", "occurs2", 20, 4},
    {"VIEW", "dbid", 0, 4}, {"VIEW", "uuid", 4, 4}, {"VIEW", "text1", 8, 4}, {"VIEW", "text2", 12, 4},
    {"VIEW", "ref_count", 16, 4},
    {"POOL", "dbid", 0, 4}, {"POOL", "value4", 16, 4}, {"POOL", "name", 20, 4},
    {"DO_NAME", "dbid", 0, 4}, {"DO_NAME", "directory", 4, 4}, {"DO_NAME", "shop1", 8, 4},
    {"DO_NAME", "shop2", 12, 4}, {"DO_NAME", "shop_items", 16, 4}, {"DO_NAME", "leaf", 20, 4},
    {"DO_NAME", "location_kind", 24, 4},
    {"DO_LINK_TOTAL", "oid", 0, 16}, {"DO_LINK_TOTAL", "oid_hash", 16, 4}, {"DO_LINK_TOTAL", "total", 20, 4},
    {"DO_LINK_COUNT", "oid_hash", 16, 4}, {"DO_LINK_COUNT", "view_uuid", 20, 16},
    {"DO_LINK_COUNT", "uuid_hash", 36, 4}, {"DO_LINK_COUNT", "count", 40, 4},
    {"TRIGGER_TYPE", "dbid", 0, 4}, {"TRIGGER_TYPE", "opvec", 4, 16}, {"TRIGGER_TYPE", "all_objects", 20, 4},
    {"TRIGGER_TYPE", "setting2", 28, 4}, {"TRIGGER_TYPE", "strings", 32, 4},
    {"TRIGGER_TYPE", "obj_refs", 36, 4}, {"TRIGGER_TYPE", "kind_texts", 40, 4},
    {"ATTR_TYPE", "dbid", 0, 4}, {"ATTR_TYPE", "default_value", 4, 4}, {"ATTR_TYPE", "flags", 16, 4},
    {"ATTR_ENUM", "attr_type", 0, 4}, {"ATTR_ENUM", "value", 4, 4}, {"ATTR_ENUM", "index", 8, 4},
    {"ATTR_BOUNDS", "lower", 4, 4}, {"ATTR_BOUNDS", "upper", 8, 4}, {"ATTR_BOUNDS", "upper_kind", 16, 4},
    {"ATTR_VALUE", "hash", 24, 4}, {"ATTR_VALUE", "size", 28, 4}, {"ATTR_VALUE", "overflow", 32, 4},
    {"ATTR_VALUE", "head", 36, 49},
    {"EVENT", "dbid", 0, 4}, {"EVENT", "object", 4, 4}, {"EVENT", "element", 8, 4},
    {"EVENT", "time_sec", 16, 4}, {"EVENT", "names", 28, 4}, {"EVENT", "host", 32, 4},
    {"EVENT", "comment", 36, 4},
    {"DOMAIN", "text", 4, 4}, {"DOMAIN", "ref_count", 8, 4},
    {"USER_INFO", "info1", 4, 4}, {"USER_INFO", "image", 12, 4}, {"USER_INFO", "ref_count", 20, 4},
    {"USER_INFO_2", "login", 4, 4}, {"USER_INFO_2", "identity", 8, 4},
    {"ROLE_MAP_ENTRY", "overflow", 8, 4}, {"ROLE_MAP_ENTRY", "member_count", 12, 4},
    {"ROLE_MAP_ENTRY", "head", 16, 70},
    {"CHECKPOINT", "text1", 8, 4}, {"CHECKPOINT", "cset", 16, 4}, {"CHECKPOINT", "word2", 20, 4},
    {"ACTIVITY_TYPE", "info1", 12, 4}, {"ACTIVITY_TYPE", "info2", 16, 4}, {"ACTIVITY_TYPE", "info5", 20, 4},
    {"ACTIVITY", "procdef_uuid", 24, 16}, {"ACTIVITY", "mod_time", 40, 4}, {"ACTIVITY", "name", 44, 4},
    {"ACTIVITY", "timeline", 56, 4}, {"ACTIVITY", "cset_count", 60, 4}, {"ACTIVITY", "flags", 64, 4},
    {"ACTIVITY", "times", 68, 4},
    {"REPLICA_TYPE", "entries", 8, 4}, {"REPLICA", "name", 4, 4}, {"REPLICA", "value_lo", 8, 4},
    {"TYPE", "occurs", 4, 4}, {"TYPE", "info_mtype", 8, 4}, {"TYPE", "manager", 12, 4},
    {"CONTAINER", "pathname", 4, 4}, {"CONTAINER", "ref_count", 8, 4},
    {"NS_ENTRY", "name_len", 16, 4}, {"NS_ENTRY", "name_ovf", 20, 4}, {"NS_ENTRY", "name_head", 24, 62},
    {"SLINK_TEXT", "text", 4, 4},
    {"OPLOG_ENTRY", "config_rec", 20, 4}, {"OPLOG_ENTRY", "first_int", 24, 4},
    {"OPLOG_ENTRY", "int_count", 32, 4}, {"OPLOG_ENTRY", "int_list", 36, 4}, {"OPLOG_ENTRY", "op_data", 40, 4},
    {"PROCDEF", "uuid_hash", 16, 4}, {"PROCDEF", "encoded", 24, 4}, {"PROCDEF", "ref_count", 32, 4},
    {"PROCDEF_2", "name", 4, 4},
    {"PROC_RULE", "procdef", 0, 4}, {"PROC_RULE", "uuid", 4, 16}, {"PROC_RULE", "states_ovf", 28, 4},
    {"PROC_RULE", "position", 32, 4}, {"PROC_RULE", "state_count", 44, 4}, {"PROC_RULE", "states_head", 48, 26},
    {"PROCESS", "encoded", 4, 4}, {"PROCESS", "rule_position", 12, 4}, {"PROCESS", "performer_kind", 24, 4},
    {"PROC_VAR", "name", 4, 4}, {"PROC_VAR", "overflow", 8, 4}, {"PROC_VAR", "value_len", 20, 4},
    {"PROC_VAR", "head", 24, 62},
    {"CONFIG_REC", "body_offset", 12, 4}, {"CONFIG_REC", "body_len", 16, 4}, {"CONFIG_REC", "shop_items", 40, 4},
    {"CONFIG_REC", "subrecs", 44, 4}, {"CONFIG_REC", "time", 48, 4}, {"CONFIG_REC", "body_format", 52, 4},
};
// Some records appear here without a row in the layout table, such as WORK_ENTRY and CR_DO_LINK,
// so only their size and number are checked. Sizes are not rounded up to whole words: PROC_RULE
// ends with 26 bytes at offset 48, which gives 74.
const struct {
    const char *record;
    int size;
} kSizes[] = {
    {"STRING", 85}, {"STRING_FREE", 8}, {"OBJECT", 84}, {"OBJ_LOCK", 12}, {"HLINK_TYPE", 24},
    {"VIEW", 20}, {"POOL", 24}, {"DO_NAME", 28}, {"DO_LINK_TOTAL", 24}, {"DO_LINK_COUNT", 44},
    {"TRIGGER_TYPE", 44}, {"ATTR_TYPE", 20}, {"ATTR_ENUM", 12}, {"ATTR_BOUNDS", 20},
    {"ATTR_VALUE", 85}, {"EVENT", 40},
    {"DOMAIN", 12}, {"USER_INFO", 24}, {"USER_INFO_2", 12}, {"ROLE_MAP_ENTRY", 86}, {"CHECKPOINT", 24},
    {"ACTIVITY_TYPE", 24}, {"ACTIVITY", 72}, {"ACTIVITY_2", 32}, {"ACTIVITY_3", 12}, {"REPLICA_TYPE", 12},
    {"REPLICA", 12}, {"TYPE", 16}, {"CONTAINER", 12}, {"NS_DIR_VER", 8}, {"NS_ENTRY", 86},
    {"NS_PARENT_LINK", 16}, {"SLINK_TEXT", 8}, {"OPLOG_ENTRY", 44}, {"WORK_ENTRY", 16}, {"PROCDEF", 36},
    {"PROCDEF_2", 8}, {"PROC_RULE", 74}, {"PROCESS", 28}, {"PROC_VAR", 86}, {"CONFIG_REC", 56},
    {"CR_DO_LINK", 20},
};

// Works on the schema table alone and opens no database. It goes from the expected values to the
// table for sizes and offsets, then walks the table itself to compare schema 53 with 54.
TEST(Layout53, RecordsMatchTheDataModels) {
    for (const auto &s : kSizes) {
        const db__sch::rdef *r = db__sch::record(s.record);
        // Must stop the test here, because the next lines dereference the pointer.
        ASSERT_NE(r, nullptr) << s.record;
        EXPECT_EQ(db__sch::data_len(*r, 53), s.size) << s.record;
        // A record type keeps one number in both schemas, although its layout may differ between
        // them.
        EXPECT_EQ(db__sch::number(*r, 53), db__sch::number(*r, 54)) << s.record;
    }
    for (const layout_row &w : kLayout) {
        SCOPED_TRACE(std::string(w.record) + "." + w.field);
        const db__sch::rdef *r = db__sch::record(w.record);
        ASSERT_NE(r, nullptr);
        // Without this flag, a field name the table does not know would run no comparison at all
        // and the row would pass.
        bool seen = false;
        for (const db__sch::fdef &f : db__sch::fields(*r, 53)) {
            if (std::string(f.name) != w.field) continue;
            seen = true;
            EXPECT_EQ(f.off, w.offset);
            EXPECT_EQ(f.len, w.width);
        }
        EXPECT_TRUE(seen);
    }
    // The same fields as schema 54, in the same order, except the object.
    for (const db__sch::rdef &r : db__sch::kRecords) {
        // Left out are records with a negative n54, system records, and OBJECT, whose field list
        // differs between the schemas.
        if (r.n54 < 0 || r.system || std::string(r.name) == "OBJECT") continue;
        auto a = db__sch::fields(r, 53), b = db__sch::fields(r, 54);
        // The equal count is what makes indexing b with a's positions valid below. Only names and
        // their order are compared, so a field may change its offset or width between the schemas
        // without failing here.
        ASSERT_EQ(a.size(), b.size()) << r.name;
        for (size_t i = 0; i < a.size(); ++i) EXPECT_STREQ(a[i].name, b[i].name) << r.name;
    }
}

// Fixture for tests that write through the object and lock calls and then look at the result
// twice: as raw record bytes, and through the matching read call. Each test starts from a
// schema-53 database made in SetUp.
class Obj53 : public DbFixture {
protected:
    void SetUp() override { make_db(53); }
    // Fills all 16 bytes with the seed, so a test can rebuild the oid of an object from its seed
    // alone. Different seeds give different oids.
    tbs_oid_t oid(uint8_t seed) {
        tbs_oid_t o{};
        std::memset(&o, seed, sizeof o);
        return o;
    }
    // Creates an object of mtype 13; name and fs may both be null. Tests that create more than one
    // object pass different seeds to keep the oids apart. The checks are EXPECT because ASSERT
    // cannot be used in a function that returns a value; d stays 0 if the call fails before
    // assigning it.
    tbs_dbid_t create(const char *name, const tbs_fstat_db_t *fs, uint8_t seed = 1) {
        tbs_oid_t o = oid(seed);
        tbs_dbid_t d = 0;
        EXPECT_EQ(call([&] { d = db__obj_create_obj_53(&h_, &o, 13, name, 0, 0, fs, 0); }), 0);
        return d;
    }
    // The stored bytes of an object record.
    std::vector<uint8_t> raw(tbs_dbid_t d) {
        // The read call is given no buffer length, so the vector must already hold the whole
        // OBJECT record, 84 bytes as in the size table.
        std::vector<uint8_t> b(84);
        // The lookup makes the object's record the current one, and the read then takes whatever
        // is current. The two calls must stay together in this order.
        EXPECT_EQ(d_lookup_key(S53::OBJECT_F::dbid, &d, &h_.task, -1), 0);
        EXPECT_EQ(d_read_record(b.data(), &h_.task, -1), 0);
        return b;
    }
    // Copies the four bytes out instead of casting the pointer, so the offset needs no alignment.
    // The result is signed so that stored marks such as -1 and -2 can be compared directly.
    static int32_t word(const std::vector<uint8_t> &b, int at) {
        int32_t v;
        std::memcpy(&v, &b[size_t(at)], 4);
        return v;
    }
    // The call's own answer goes out through result: the tests expect 0 for an object created
    // without attributes and 1 for one that has them.
    tbs_fstat_db_t fstat(tbs_dbid_t d, int32_t *result) {
        tbs_fstat_db_t fs{};
        EXPECT_EQ(call([&] { *result = db__obj_get_fstat_db_53(&h_, d, &fs); }), 0);
        return fs;
    }
    // Each time that is set has its own seconds and microseconds, so a value stored in the wrong
    // place can be recognised. times[1] and words[3] stay zero from the initialiser.
    static tbs_fstat_db_t attrs(int32_t uid, int32_t gid) {
        tbs_fstat_db_t fs{};
        fs.words[0] = 0100644;
        fs.words[1] = 2;
        fs.words[2] = 3;
        fs.owner = credutl_sid_unix(uint32_t(uid), CREDUTL_SID_UNIX_UID);
        fs.group = credutl_sid_unix(uint32_t(gid), CREDUTL_SID_UNIX_GID);
        fs.size = 1234;
        fs.times[0] = {100, 1};
        fs.times[2] = {300, 3};
        fs.times[3] = {400, 4};
        return fs;
    }
};

// Reads the bytes at literal offsets instead of going through the record struct, so an error
// shared by the struct and the code that fills it would still be seen.
TEST_F(Obj53, TheStoredRecordHoldsTheFieldsAtTheirOffsets) {
    tbs_fstat_db_t fs = attrs(501, 20);
    tbs_dbid_t d = create("named", &fs);
    std::vector<uint8_t> b = raw(d);
    tbs_oid_t o = oid(1);
    EXPECT_EQ(std::memcmp(b.data(), &o, 16), 0);
    EXPECT_EQ(word(b, 20), 13);  // mtype
    // The record holds the id of a string, not the text, so the name has to be fetched through the
    // string table and released afterwards.
    db__str_id_t name = db__str_id_t(word(b, 24));
    char *text = nullptr;
    int32_t n = 0;
    ASSERT_EQ(call([&] { db__str_get_str_53(&h_, name, &text, &n); }), 0);
    EXPECT_STREQ(text, "named");
    db__str_free_str_53(&text);
    EXPECT_EQ(uint32_t(word(b, 32)), d);
    EXPECT_EQ(word(b, 44), 0100644);
    EXPECT_EQ(word(b, 56), 501);
    EXPECT_EQ(word(b, 60), 20);
    EXPECT_EQ(word(b, 64), 1234);
    // The seconds value 100 from times[0] is in neither checked time: only the third and fourth
    // times have a place in the record.
    EXPECT_EQ(word(b, 68), 300);  // time A: the third time
    EXPECT_EQ(word(b, 76), 400);  // time B: the fourth
    EXPECT_EQ(word(b, 80), 4);
}

// With a null fs the record still gets marks in place of attributes: -1 in the word at 44 and -2
// as owner. The read call answers 0 and returns the nobody ids and size 0, so the marks themselves
// do not reach the caller as a mode or size.
TEST_F(Obj53, NoAttributesReadBackAsZeroAndNobody) {
    tbs_dbid_t d = create(nullptr, nullptr);
    int32_t result = -1;
    tbs_fstat_db_t fs = fstat(d, &result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(credutl_sid_eq(&fs.owner, &CREDUTL_SID_NOBODY));
    EXPECT_TRUE(credutl_sid_eq(&fs.group, &CREDUTL_SID_NOBODY));
    EXPECT_EQ(fs.size, 0u);
    EXPECT_EQ(word(raw(d), 44), -1);
    EXPECT_EQ(word(raw(d), 56), -2);
}

// A store over a stored owner: DONTCARE stores -2, NOBODY keeps the
// stored number, a number replaces it.
TEST_F(Obj53, OwnerMappingOfAStore) {
    const struct {
        const char *name;
        credutl_sid_t owner;
        int32_t stored;
    } rows[] = {
        {"dontcare", CREDUTL_SID_DONTCARE, -2},
        {"nobody", CREDUTL_SID_NOBODY, 501},
        {"number", credutl_sid_unix(777, CREDUTL_SID_UNIX_UID), 777},
    };
    // Each row gets a new object with owner 501, so the result of one store cannot influence the
    // next row.
    uint8_t seed = 10;
    for (const auto &w : rows) {
        SCOPED_TRACE(w.name);
        tbs_fstat_db_t fs = attrs(501, 20);
        tbs_dbid_t d = create(nullptr, &fs, seed++);
        fs.owner = w.owner;
        ASSERT_EQ(call([&] { db__obj_store_fstat_db_53(&h_, d, &fs); }), 0);
        EXPECT_EQ(word(raw(d), 56), w.stored);
        // The group is passed again as the number 20 and must come back unchanged, whatever the
        // owner mapping did.
        EXPECT_EQ(word(raw(d), 60), 20);
        int32_t result = -1;
        tbs_fstat_db_t back = fstat(d, &result);
        // The answer is 1 for the row with stored owner -2 as well, so an owner of -2 alone does
        // not make an object count as having no attributes.
        EXPECT_EQ(result, 1);
        // The expected id is built from the stored number and not from the id passed in: after a
        // NOBODY store the read must give the id for 501.
        credutl_sid_t want = credutl_uid_to_sid(w.stored);
        EXPECT_TRUE(credutl_sid_eq(&back.owner, &want));
    }
}

// Three times stored: the first reads back as the third, the second as 0;
// the size keeps its low 32 bits and reads back sign-extended.
TEST_F(Obj53, TimesAndSizeReadBackInTheirStoredForm) {
    tbs_fstat_db_t fs = attrs(1, 1);
    fs.words[3] = 99;  // not kept
    // Has the top bit of the low word set. Kept as a signed 32-bit number it is -16, and widened
    // back to 64 bits it becomes 0xFFFFFFFFFFFFFFF0, which is the value expected below.
    fs.size = 0xFFFFFFF0u;
    tbs_dbid_t d = create(nullptr, &fs);
    int32_t result = -1;
    tbs_fstat_db_t back = fstat(d, &result);
    EXPECT_EQ(result, 1);
    // 100 went in as the first time, but it has no place in the record, so the third time is
    // returned in its slot.
    EXPECT_EQ(back.times[0].tv_sec, 300);
    EXPECT_EQ(back.times[0].tv_usec, 3);
    EXPECT_EQ(back.times[1].tv_sec, 0);
    EXPECT_EQ(back.times[2].tv_sec, 300);
    EXPECT_EQ(back.times[3].tv_sec, 400);
    EXPECT_EQ(back.words[3], 0u);
    EXPECT_EQ(back.size, uint64_t(int64_t(-16)));
    // The shift binds before the or, so the value is 0x80000005. Its top bit becomes the sign, and
    // the read gives 0xFFFFFFFF80000005 instead.
    fs.size = uint64_t(1) << 31 | 5;  // above 2^31 - 1: does not survive
    ASSERT_EQ(call([&] { db__obj_store_fstat_db_53(&h_, d, &fs); }), 0);
    back = fstat(d, &result);
    EXPECT_NE(back.size, fs.size);
}

// Follows exempt lists from the stored form to the read call and then to deletion, with one object
// that has three names and one that has none.
TEST_F(Obj53, LockExemptListsAreOneWordPerName) {
    tbs_dbid_t a = create(nullptr, nullptr, 1), b = create(nullptr, nullptr, 2);
    char n1[] = "ann", n2[] = "bob", n3[] = "cy";
    char *names[] = {n1, n2, n3};
    vob_lock_info_t three{3, names, 0};
    vob_lock_info_t none{0, nullptr, 0};
    ASSERT_EQ(call([&] {
        db__lock_set_lock_53(&h_, a, &three, 5);
        db__lock_set_lock_53(&h_, b, &none, 6);
    }), 0);
    // Returns a copy of the lock record of an object, found by its dbid key, so reading a second
    // lock does not disturb the first.
    auto lock_of = [&](tbs_dbid_t d) {
        S53::OBJ_LOCK_t r{};
        EXPECT_EQ(d_lookup_key(S53::OBJ_LOCK_F::dbid, &d, &h_.task, -1), 0);
        EXPECT_EQ(d_read_record(&r, &h_.task, -1), 0);
        return r;
    };
    S53::OBJ_LOCK_t ra = lock_of(a);
    char *list = nullptr;
    int32_t len = 0;
    ASSERT_EQ(call([&] { db__str_get_str_53(&h_, ra.exempt, &list, &len); }), 0);
    // The exempt string holds binary string ids, not text: three names at four bytes each make 12.
    EXPECT_EQ(len, 12);
    uint32_t first = 0;
    // The list comes as a char pointer, so the id is copied out instead of read through a cast.
    std::memcpy(&first, list, 4);
    db__str_id_t ann = 0;
    ASSERT_EQ(call([&] { ann = db__str_find_ascii_str_53(&h_, "ann"); }), 0);
    EXPECT_EQ(first, ann);
    db__str_free_str_53(&list);
    // An empty list is stored as string id 0, with no string behind it.
    EXPECT_EQ(lock_of(b).exempt, 0u);

    vob_lock_info_t got{};
    int32_t flags = 0, r = -1;
    ASSERT_EQ(call([&] { r = db__lock_get_lock_info_53(&h_, a, &got, &flags); }), 0);
    // The answer 1 says that a lock exists. The second object also gives 1 with n_users 0, which
    // tells a lock without exempt names from no lock at all.
    EXPECT_EQ(r, 1);
    ASSERT_EQ(got.n_users, 3);
    EXPECT_STREQ(got.users[2], "cy");
    EXPECT_EQ(flags, 5);
    // The read allocates the user list, so it has to be released before got is filled again for
    // the other object.
    db__lock_free_lock_info_53(&h_, &got);
    ASSERT_EQ(call([&] { r = db__lock_get_lock_info_53(&h_, b, &got, &flags); }), 0);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(got.n_users, 0);
    db__lock_free_lock_info_53(&h_, &got);
    ASSERT_EQ(call([&] { db__lock_delete_lock_53(&h_, a); }), 0);
    // Starts at 1 so that the 0 expected below must come from the lookup. Only the deleted lock
    // used "bob", so deleting it must also have removed the names its list referred to.
    db__str_id_t bob = 1;
    ASSERT_EQ(call([&] { bob = db__str_find_ascii_str_53(&h_, "bob"); }), 0);
    EXPECT_EQ(bob, 0u);
}

}  // namespace
