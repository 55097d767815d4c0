// Attribute types on a real database: value information read back (bounds,
// an enumeration longer than one batch, a string default), records built
// from texts, compared, values checked against a type, the carriers' walk
// and the feature-level type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/stg.h"
#include "lib/vob/model/attype.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/model/val.h"

using namespace vob_test;

namespace {

// Stores three attribute types in a seeded database, one with a range, one with an enumeration and
// one unconstrained, and checks what the attype_* functions make of them. Information read from
// the database is compared with records built from texts, so the two ways of making a record check
// each other. The type records double as constraints for single values, and one object carrying
// the unconstrained type serves the search by value. Heap records need attype_free_vinfo, while
// those in an area go with it.
vob_value_t ival(int32_t v) {
    vob_value_t x{};
    x.vtype = VOB_VTYPE_INTEGER;
    x.u.integer = v;
    return x;
}

// Ten entries are more than one batch of eight, so reading them back takes two calls. c3 is also
// the default.
const char *const kColours[] = {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9"};

class VobAttype : public vob_fixture {
protected:
    void SetUp() override {
        open("attype", [&](db_handle_t *h, db_test::vob_builder &b) {
            ranged_ = b.object(15, "ranged");
            colours_ = b.object(15, "colours");
            free_ = b.object(15, "free");
            carrier_ = b.label_type("carrier");
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            // ASSERT_EQ leaves only this lambda, so a failing step is recorded while the steps
            // after it still run.
            auto step = [](db_status_t r) { ASSERT_EQ(r, 0); };
            step(db_attr_type_set_info(h, ranged_, VOB_VTYPE_INTEGER, 0));
            {
                db_attr_value_t lo = int_rec(1), hi = int_rec(10);
                // Operators 2 and 3 read back as an exclusive lower and an inclusive upper bound:
                // flag2 is 1, flag3 is 0, and the range message says > 1 and <= 10.
                step(db_attr_type_set_bounds(h, ranged_, 2, &lo, 3, &hi));
            }
            {
                db_attr_value_t d = int_rec(5);
                step(db_attr_type_set_default(h, ranged_, &d));
            }
            step(db_attr_type_set_info(h, colours_, VOB_VTYPE_STRING, 0));
            {
                std::vector<db_attr_value_t> recs;
                for (const char *c : kColours) recs.push_back(str_rec(h, c));
                step(db_attr_type_set_enum(h, colours_, recs.data(), static_cast<int32_t>(recs.size())));
            }
            {
                db_attr_value_t d = str_rec(h, "c3");
                step(db_attr_type_set_default(h, colours_, &d));
            }
            // This type gets neither bounds, enumeration nor default. That makes it the
            // unconstrained case below, and it is the only one of the three with a carrier.
            step(db_attr_type_set_info(h, free_, VOB_VTYPE_INTEGER, 0));
            {
                db_attr_value_t v = int_rec(77);
                step(db_obj_set_attr(h, carrier_, free_, &v));
            }
        });
    }
    call_hook hook_;
    tbs_dbid_t ranged_ = 0, colours_ = 0, free_ = 0, carrier_ = 0;
};

TEST_F(VobAttype, InformationReadBackMatchesTheSameRecordBuiltFromTexts) {
    vob_attype_vinfo_t got{};
    ASSERT_EQ(attype_get_info(v_, ranged_, STG_AREA_HEAP, &got), 0);
    EXPECT_EQ(got.vtype, VOB_VTYPE_INTEGER);
    ASSERT_NE(got.value1, nullptr);
    // value1 is the default, 5, not the lower bound.
    EXPECT_EQ(got.value1->u.integer, 5);
    EXPECT_EQ(got.flag2, 1);
    EXPECT_EQ(got.flag3, 0);
    vob_attype_vinfo_t built{};
    // The flag after each bound makes it exclusive: 1 for the lower bound and 0 for the upper,
    // matching the stored type.
    ASSERT_EQ(attype_strs_to_vinfo("integer", "5", "1", 1, "10", 0, nullptr, 0, STG_AREA_HEAP, &built), 0);
    // The comparison returns 1 for equal records, unlike strcmp. Changing one flag alone is enough
    // to make it 0.
    EXPECT_EQ(attype_cmp_info(&got, &built), 1);
    built.flag3 = 1;
    EXPECT_EQ(attype_cmp_info(&got, &built), 0);
    EXPECT_EQ(attype_free_vinfo(&got), 0);
    EXPECT_EQ(attype_free_vinfo(&built), 0);
    // Freeing also clears the pointers, and got is used again for the next type.
    EXPECT_EQ(got.value1, nullptr);

    // Ten values come in batches of eight, in their order.
    hook_.reset();
    ASSERT_EQ(attype_get_info(v_, colours_, STG_AREA_HEAP, &got), 0);
    EXPECT_EQ(hook_.count("db_attr_type_next_enums"), 2);
    ASSERT_EQ(got.count, 10);
    std::vector<const char *> texts(std::begin(kColours), std::end(kColours));
    std::vector<std::string> quoted;
    // The quotes are part of the value's syntax. With no type name given, they are what makes the
    // built record a string type.
    for (const char *c : texts) quoted.push_back(std::string("\"") + c + "\"");
    std::vector<const char *> q;
    // The pointers are taken only once quoted is complete: growing the vector moves its strings
    // and would leave earlier c_str() results dangling.
    for (auto &s : quoted) q.push_back(s.c_str());
    ASSERT_EQ(attype_strs_to_vinfo(nullptr, "\"c3\"", nullptr, 0, nullptr, 0, q.data(), 10, STG_AREA_HEAP, &built), 0);
    EXPECT_EQ(built.vtype, VOB_VTYPE_STRING);
    EXPECT_STREQ(built.value1->u.string, "c3");
    EXPECT_EQ(attype_cmp_info(&got, &built), 1);
    // The same values in another order differ.
    std::swap(built.values[0], built.values[1]);
    EXPECT_EQ(attype_cmp_info(&got, &built), 0);
    attype_free_vinfo(&got);
    attype_free_vinfo(&built);

    vob_vtype_t vt = 0;
    ASSERT_EQ(attype_get_vtype(v_, colours_, &vt), 0);
    EXPECT_EQ(vt, VOB_VTYPE_STRING);
}

TEST_F(VobAttype, TextsThatCannotFormARecordAreRefusedAndFreed) {
    vob_attype_vinfo_t out{};
    // A marker: a refused call must not write to the output, so 99 has to survive the failures
    // below.
    out.count = 99;
    tbs_status_t st = 0;
    std::string err = stderr_of([&] {
        st = attype_strs_to_vinfo("string", nullptr, "\"a\"", 0, nullptr, 0, nullptr, 0, STG_AREA_HEAP, &out);
    });
    EXPECT_EQ(st, 1001);
    EXPECT_NE(err.find("Range not allowed for value type string.\n"), std::string::npos) << err;
    // A bad enumeration text after good parts: the heap parts are freed
    // (LeakSanitizer) and the output is left alone.
    const char *enums[] = {"1", "x"};
    stderr_of([&] {
        st = attype_strs_to_vinfo("integer", "3", "0", 0, nullptr, 0, enums, 2, STG_AREA_HEAP, &out);
    });
    EXPECT_EQ(st, 1001);
    EXPECT_EQ(out.count, 99);
    // Type names are case-sensitive: "integer" is accepted above, "Integer" is not.
    stderr_of([&] { EXPECT_EQ(attype_strs_to_vinfo("Integer", nullptr, nullptr, 0, nullptr, 0, nullptr, 0,
                                                   STG_AREA_HEAP, &out), 1001); });
    // Area records go with their area.
    stg_area_t *area = stg_create_area(128);
    // The calls before this one all failed and left out alone, so overwriting it here loses no
    // heap memory.
    ASSERT_EQ(attype_strs_to_vinfo(nullptr, "\"d\"", nullptr, 0, nullptr, 0, nullptr, 0, area, &out), 0);
    EXPECT_STREQ(out.value1->u.string, "d");
    stg_delete_area(&area);
}

TEST_F(VobAttype, ValuesAreCheckedByTheTypesConstraint) {
    struct Case {
        tbs_dbid_t *type;
        vob_value_t value;
        tbs_status_t want;
        const char *msg;
    };
    vob_value_t c4{}, c99{};
    c4.vtype = c99.vtype = VOB_VTYPE_STRING;
    // The union's member is not const, hence the cast. The literals must not be written to, so the
    // check may only read the value.
    c4.u.string = const_cast<char *>("c4");
    c99.u.string = const_cast<char *>("c99");
    vob_value_t real{};
    real.vtype = VOB_VTYPE_REAL;
    // The bounds are tried at their edges: 1 is refused as exclusive, 10 passes as inclusive. c99
    // begins with the legal value c9, so only a comparison of the whole text refuses it. free_ is
    // an integer type and still takes a real and a string, as the value's type is not checked
    // without a constraint.
    const Case cases[] = {
        {&ranged_, ival(1), 1001, "Value \"1\" is not in range (> 1 and <= 10).\n"},
        {&ranged_, ival(10), 0, nullptr},
        {&colours_, c4, 0, nullptr},
        {&colours_, c99, 1001, "Value \"c99\" is not a legal enumerated value.\n"},
        // No constraint: any value of any type.
        {&free_, real, 0, nullptr},
        {&free_, c99, 0, nullptr},
    };
    for (const Case &c : cases) {
        tbs_status_t st = -1;
        std::string err = stderr_of([&] { st = attype_check_value(v_, *c.type, &c.value); });
        EXPECT_EQ(st, c.want);
        if (c.msg) {
            EXPECT_NE(err.find(c.msg), std::string::npos) << err;
        }
        // No transaction may stay open, whether the value was accepted or refused.
        EXPECT_EQ(map_db_trans_in_progress(v_), 0);
    }
}

TEST_F(VobAttype, CarriersAreFoundWithoutLeavingACursor) {
    // 7 is neither answer, so the call has to write the 0 itself.
    int exist = 7;
    ASSERT_EQ(attype_attrs_exist(v_, colours_, &exist), 0);
    EXPECT_EQ(exist, 0);
    EXPECT_EQ(v_->open_cursors, 0);
    ASSERT_EQ(attype_attrs_exist(v_, free_, &exist), 0);
    EXPECT_EQ(exist, 1);
    EXPECT_EQ(v_->open_cursors, 0);

    ob_cursor_t *cur = nullptr;
    tbs_dbid_t objs[4];
    int n = -1;
    vob_value_t seventy_seven = ival(77), other = ival(78);
    ASSERT_EQ(attype_val_next_objs(v_, free_, &seventy_seven, 0, 0, &cur, 4, objs, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(objs[0], carrier_);
    // The walk is given up after its first batch, so its cursor has to be closed here. The same
    // variable then starts the next walk.
    ASSERT_EQ(ob_cursor_close(v_, &cur), 0);
    int total = 0, calls = 0;
    // The end of the walk is the null cursor, not an empty batch: with value 78 no batch has any
    // objects. The count of calls keeps a walk that never ends from hanging the test.
    do {
        ASSERT_EQ(attype_val_next_objs(v_, free_, &other, 0, 0, &cur, 4, objs, &n), 0);
        total += n;
    } while (cur && ++calls < 10);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(v_->open_cursors, 0);
}

TEST_F(VobAttype, NoFeatureLevelTypeIsNotFound) {
    tbs_dbid_t t = 0;
    // The fixture creates no such type, and 1002 keeps its absence apart from a failure such as
    // 1001.
    EXPECT_EQ(attype_lookup_feature_level_attype(v_, &t), 1002);
}

}  // namespace
