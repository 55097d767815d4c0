// Attribute values: the text forms both ways, comparison and equality,
// range and enumeration checks, and the database form on a real database
// (string and opaque bytes through the bytes holders, failures that free
// what they built).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lib/ks/stg.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/model/val.h"

using namespace vob_test;

namespace {

// These builders zero the whole value first, so a member that is not set has a known content.
vob_value_t ival(int32_t v) {
    vob_value_t x{};
    x.vtype = VOB_VTYPE_INTEGER;
    x.u.integer = v;
    return x;
}
vob_value_t tval(int32_t s, int32_t us) {
    vob_value_t x{};
    x.vtype = VOB_VTYPE_TIME;
    x.u.time = {s, us};
    return x;
}
// The value borrows the literal, and the cast is there only to fit the member's type. Such a value
// must not go to val_free_value.
vob_value_t sval(const char *s) {
    vob_value_t x{};
    x.vtype = VOB_VTYPE_STRING;
    x.u.string = const_cast<char *>(s);
    return x;
}
// The value points into the vector's storage: the vector must outlive it and must not grow
// meanwhile.
vob_value_t oval(std::vector<uint8_t> &b) {
    vob_value_t x{};
    x.vtype = VOB_VTYPE_OPAQUE;
    x.u.opaque = {b.size(), b.data()};
    return x;
}

// Internal errors go to the host's log.
class VobValHost : public ::testing::Test {
protected:
    void SetUp() override { host(); }
};
// The empty classes give each group of tests its own suite name and inherit the host set-up.
class VobValText : public VobValHost {};
class VobValCompare : public VobValHost {};
class VobValCheck : public VobValHost {};
class VobValCopy : public VobValHost {};

// The text is allocated on the heap by the call, so it is copied into the string and released
// here. A failure becomes "<fail>", which no expectation below accepts.
std::string to_str(const vob_value_t &v, int quote) {
    char *t = nullptr;
    if (val_value_to_str(&v, quote, STG_AREA_HEAP, &t)) return "<fail>";
    std::string s = t;
    stg_free(t);
    return s;
}

TEST_F(VobValText, IntegersRealsAndTimesParseWholeTextsOnly) {
    struct Case {
        vob_vtype_t vtype;
        const char *text;
        bool ok;
        // A double holds any 32-bit integer exactly, so one column serves integers and reals.
        double want;
        const char *msg;
    };
    // Integers follow the C prefixes: "0x1F" is 31 and "010" is octal 8. The entire text must be
    // used up, so "12abc" is refused instead of giving 12, and a real that overflows, such as
    // "1e999", is refused as well.
    const Case cases[] = {
        {VOB_VTYPE_INTEGER, "0x1F", true, 31, ""},
        {VOB_VTYPE_INTEGER, "010", true, 8, ""},
        {VOB_VTYPE_INTEGER, "-12", true, -12, ""},
        {VOB_VTYPE_INTEGER, "2147483647", true, 2147483647.0, ""},
        {VOB_VTYPE_INTEGER, "12abc", false, 0, "Invalid integer value: \"12abc\".\n"},
        {VOB_VTYPE_INTEGER, "", false, 0, "Invalid integer value: \"\".\n"},
        // Beyond the 32-bit integer: refused, never cut.
        {VOB_VTYPE_INTEGER, "4294967297", false, 0, "Invalid integer value: \"4294967297\".\n"},
        {VOB_VTYPE_REAL, "2.5e3", true, 2500, ""},
        {VOB_VTYPE_REAL, "1.5x", false, 0, "Invalid real value: \"1.5x\".\n"},
        {VOB_VTYPE_REAL, "1e999", false, 0, "Invalid real value: \"1e999\".\n"},
        {VOB_VTYPE_TIME, "not a date", false, 0, "Invalid time value: \"not a date\".\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        vob_value_t v{};
        tbs_status_t st = 0;
        std::string err = stderr_of([&] { st = val_str_to_value(c.vtype, c.text, STG_AREA_HEAP, &v); });
        EXPECT_EQ(st, c.ok ? 0 : 1001);
        // The type is filled in even when the text is refused, so a set type does not mean that
        // the value is valid.
        EXPECT_EQ(v.vtype, c.vtype);
        if (c.ok) {
            EXPECT_EQ(err, "");
            // No row expects a time to parse, so whatever is not an integer here is a real.
            double got = c.vtype == VOB_VTYPE_INTEGER ? v.u.integer : v.u.real;
            EXPECT_EQ(got, c.want);
        } else {
            // A search, not an equality, since other text may surround the message.
            EXPECT_NE(err.find(c.msg), std::string::npos) << err;
        }
    }
}

TEST_F(VobValText, StringsNeedQuotesAndDecodeEscapesIntoTheCallersArea) {
    stg_area_t *area = stg_create_area(256);
    vob_value_t v{};
    // The input holds the quotes and a backslash followed by t; the parse drops the quotes and
    // turns the pair into one tab.
    ASSERT_EQ(val_str_to_value(VOB_VTYPE_STRING, "\"a\\tb\"", area, &v), 0);
    EXPECT_STREQ(v.u.string, "a\tb");
    // The text lives in the area: deleting it frees the value (LeakSanitizer).
    stg_delete_area(&area);

    // The list covers missing quotes, a lone quote, an unclosed string and an empty text. The lone
    // quote must not serve as both the opening and the closing one.
    for (const char *bad : {"abc", "\"", "\"abc", ""}) {
        SCOPED_TRACE(bad);
        tbs_status_t st = 0;
        std::string err = stderr_of([&] { st = val_str_to_value(VOB_VTYPE_STRING, bad, STG_AREA_HEAP, &v); });
        EXPECT_EQ(st, 1001);
        EXPECT_NE(err.find(std::string("Invalid string value: \"") + bad + "\".\n"), std::string::npos) << err;
        // Before the first refused text, v still held the pointer into the deleted area, so null
        // proves that a failing parse clears it. A later free then finds no stale address.
        EXPECT_EQ(v.u.string, nullptr);
    }
    ASSERT_EQ(val_str_to_value(VOB_VTYPE_STRING, "\"abc\"", STG_AREA_HEAP, &v), 0);
    // With the quote flag the text is in the form the parse accepts; without it the bare
    // characters come out.
    EXPECT_EQ(to_str(v, 1), "\"abc\"");
    EXPECT_EQ(to_str(v, 0), "abc");
    EXPECT_EQ(val_free_value(&v), 0);
    EXPECT_EQ(v.u.string, nullptr);
}

TEST_F(VobValText, OpaqueHexSkipsNewlinesAndRefusesOddOrEmptyTexts) {
    vob_value_t v{};
    // Two digits make a byte and either case is accepted: 0A, 1b and, after the newline, 2C give
    // three bytes. Printing uses lower case and does not restore the newline.
    ASSERT_EQ(val_str_to_value(VOB_VTYPE_OPAQUE, "0A1b\n2C", STG_AREA_HEAP, &v), 0);
    ASSERT_EQ(v.u.opaque.count, 3u);
    EXPECT_EQ(std::vector<uint8_t>(v.u.opaque.bytes, v.u.opaque.bytes + 3),
              (std::vector<uint8_t>{0x0A, 0x1B, 0x2C}));
    EXPECT_EQ(to_str(v, 0), "0a1b2c");
    val_free_value(&v);

    struct Case {
        const char *text, *shown;
    };
    // The message shows the rest of the text from the bad character on.
    for (Case c : {Case{"ABC", ""}, Case{"", ""}, Case{"0g12", "g12"}, Case{"zz", "zz"}}) {
        SCOPED_TRACE(c.text);
        tbs_status_t st = 0;
        std::string err = stderr_of([&] { st = val_str_to_value(VOB_VTYPE_OPAQUE, c.text, STG_AREA_HEAP, &v); });
        EXPECT_EQ(st, 1001);
        EXPECT_NE(err.find(std::string("Invalid opaque value: \"") + c.shown + "\".\n"), std::string::npos)
            << err;
        EXPECT_EQ(v.u.opaque.bytes, nullptr);
    }
    std::vector<uint8_t> b{0xAB, 0x01};
    // The quote flag changes nothing for opaque bytes.
    EXPECT_EQ(to_str(oval(b), 1), "ab01");
    std::vector<uint8_t> none;
    EXPECT_EQ(to_str(oval(none), 0), "");
}

TEST_F(VobValText, TypeNamesAreExactAndTheirBuffersChecked) {
    vob_vtype_t t = 0;
    // No type name at all means a string; an empty name is an error, as the list below shows.
    EXPECT_EQ(val_str_to_vtype(nullptr, &t), 0);
    EXPECT_EQ(t, VOB_VTYPE_STRING);
    EXPECT_EQ(val_str_to_vtype("opaque", &t), 0);
    EXPECT_EQ(t, VOB_VTYPE_OPAQUE);
    // The name must match in case, and the text printed for a null type is not accepted back.
    for (const char *bad : {"Integer", "**null value type**", ""}) {
        tbs_status_t st = 0;
        std::string err = stderr_of([&] { st = val_str_to_vtype(bad, &t); });
        EXPECT_EQ(st, 1001) << bad;
        EXPECT_NE(err.find(std::string("Unrecognized value type: \"") + bad + "\".\n"), std::string::npos);
    }
    char buf[32];
    EXPECT_STREQ(val_vtype_to_str(VOB_VTYPE_TIME, sizeof buf, buf), "time");
    // An unknown type still yields a printable text. Only a buffer that is too small makes the
    // call return null.
    EXPECT_STREQ(val_vtype_to_str(9, sizeof buf, buf), "**unknown vtype value (9)**");
    // Clears the log, so that the next look finds only what the small buffer causes.
    take_error_log();
    EXPECT_EQ(val_vtype_to_str(VOB_VTYPE_INTEGER, 4, buf), nullptr);
    EXPECT_NE(take_error_log().find("String buffer too small."), std::string::npos);
}

TEST_F(VobValCompare, ComparisonByTypeAndEqualityOfOpaqueBytes) {
    int c = 9;
    // The times differ only in their second member, 5 against 999, and still compare as equal: the
    // comparison stops at the first one.
    auto a = tval(100, 5), b = tval(100, 999);
    ASSERT_EQ(val_cmp_value(&a, &b, &c), 0);
    EXPECT_EQ(c, 0);
    // Times are unsigned: 0x80000000 is later than 1.
    auto late = tval(INT32_MIN, 0), early = tval(1, 0);
    ASSERT_EQ(val_cmp_value(&late, &early, &c), 0);
    EXPECT_EQ(c, 1);
    // Integers, unlike times, are compared with their sign, so -5 comes before 3.
    auto m = ival(-5), p = ival(3);
    ASSERT_EQ(val_cmp_value(&m, &p, &c), 0);
    EXPECT_EQ(c, -1);
    vob_value_t nan{};
    nan.vtype = VOB_VTYPE_REAL;
    nan.u.real = std::nan("");
    // NaN is neither equal to nor less than anything, and the answer is then 1, even against
    // itself. Sorting reals with this comparison gives no reliable order once a NaN is among them.
    ASSERT_EQ(val_cmp_value(&nan, &nan, &c), 0);
    EXPECT_EQ(c, 1);
    auto s1 = sval("abc"), s2 = sval("abd");
    ASSERT_EQ(val_cmp_value(&s1, &s2, &c), 0);
    // For strings the test relies on the sign alone, not on the value -1.
    EXPECT_LT(c, 0);

    std::vector<uint8_t> x{1, 2}, y{1, 2}, z{1, 2, 3};
    auto ox = oval(x), oy = oval(y), oz = oval(z);
    // This function answers 1 for equal, the reverse of the 0 from val_cmp_value. A differing
    // length, a differing type or one null pointer gives 0, while two null pointers are equal.
    EXPECT_EQ(val_quickcmp_value(&ox, &oy), 1);
    EXPECT_EQ(val_quickcmp_value(&ox, &oz), 0);
    EXPECT_EQ(val_quickcmp_value(&ox, &p), 0);
    EXPECT_EQ(val_quickcmp_value(nullptr, nullptr), 1);
    EXPECT_EQ(val_quickcmp_value(&ox, nullptr), 0);
    // Opaque values have equality but no order, so comparing them is an error shown on stderr. Two
    // different types count as invalid arguments and go to the log, which is why the two checks
    // look in different places.
    std::string err = stderr_of([&] { EXPECT_EQ(val_cmp_value(&ox, &oy, &c), 1001); });
    EXPECT_NE(err.find("Can't compare opaque values."), std::string::npos);
    take_error_log();
    EXPECT_EQ(val_cmp_value(&ox, &p, &c), 1001);
    EXPECT_NE(take_error_log().find("Invalid input arguments to \"val_cmp_value\""), std::string::npos);
}

TEST_F(VobValCheck, RangeBoundsAndEnumerations) {
    auto lo = ival(1), hi = ival(10);
    struct Case {
        int32_t v;
        bool ok;
    };
    // The flag after a bound excludes that bound when it is 1. Here the lower one is excluded and
    // the upper one included, so 1 fails, 2 and 10 pass, and 11 fails.
    for (Case c : {Case{1, false}, Case{2, true}, Case{10, true}, Case{11, false}, Case{0, false}}) {
        auto v = ival(c.v);
        tbs_status_t st = 0;
        std::string err = stderr_of([&] { st = val_check_in_range(&lo, 1, &hi, 0, &v); });
        EXPECT_EQ(st, c.ok ? 0 : 1001) << c.v;
        if (!c.ok) {
            EXPECT_NE(err.find("Value \"" + std::to_string(c.v) + "\" is not in range (> 1 and <= 10).\n"),
                      std::string::npos)
                << err;
        }
    }
    char buf[64];
    // A null bound leaves its side open and out of the text. At least one bound is needed, since
    // two nulls are refused below.
    ASSERT_EQ(val_range_to_str(nullptr, 0, &hi, 1, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "< 10");
    auto s = sval("m");
    ASSERT_EQ(val_range_to_str(&s, 0, nullptr, 0, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, ">= \"m\"");
    stderr_of([&] {
        // The text for both bounds cannot fit in 5 bytes, which gives the status for a short
        // buffer and not the one for bad arguments.
        EXPECT_EQ(val_range_to_str(&lo, 0, &hi, 0, 5, buf), 1084);
        EXPECT_EQ(val_range_to_str(nullptr, 0, nullptr, 0, sizeof buf, buf), 1001);
    });

    vob_value_t en[] = {sval("red"), sval("green")};
    auto green = sval("green"), blue = sval("blue");
    EXPECT_EQ(val_check_in_enums(en, 2, &green), 0);
    std::string err = stderr_of([&] { EXPECT_EQ(val_check_in_enums(en, 2, &blue), 1001); });
    EXPECT_NE(err.find("Value \"blue\" is not a legal enumerated value.\n"), std::string::npos);
    // The count decides, not the array: with 0 entries no value is legal, even one that the array
    // holds.
    err = stderr_of([&] { EXPECT_EQ(val_check_in_enums(en, 0, &green), 1001); });
    EXPECT_NE(err.find("Value \"green\" is not a legal enumerated value.\n"), std::string::npos);
}

TEST_F(VobValCopy, CopiesOwnTheirDataInTheArea) {
    std::vector<uint8_t> b{7, 8, 9};
    vob_value_t s = sval("text"), o = oval(b), cs{}, co{};
    ASSERT_EQ(val_copy_value(&s, STG_AREA_HEAP, &cs), 0);
    ASSERT_EQ(val_copy_value(&o, STG_AREA_HEAP, &co), 0);
    // Differing addresses show that the copy has storage of its own. The originals point to a
    // literal and a vector, so only the copies may be freed.
    EXPECT_NE(cs.u.string, s.u.string);
    EXPECT_STREQ(cs.u.string, "text");
    EXPECT_NE(co.u.opaque.bytes, b.data());
    EXPECT_EQ(val_quickcmp_value(&o, &co), 1);
    EXPECT_EQ(val_free_value(&cs), 0);
    EXPECT_EQ(val_free_value(&co), 0);
    vob_value_t bad{};
    // A type outside the known ones is refused, since the free could not tell which member owns
    // memory.
    bad.vtype = 7;
    stderr_of([&] { EXPECT_EQ(val_free_value(&bad), 1001); });
}

class VobValDb : public vob_fixture {
protected:
    void SetUp() override {
        open("val", [](db_handle_t *, db_test::vob_builder &) {});
    }
    call_hook hook_;
};

TEST_F(VobValDb, StringsAndBytesRoundTripThroughHolders) {
    std::vector<uint8_t> b{0, 0xFF, 3};
    // Two values that fit in the record itself and two that need a bytes holder in the database.
    vob_value_t in[] = {ival(-7), tval(123, 0), sval("hello"), oval(b)};
    for (const vob_value_t &v : in) {
        SCOPED_TRACE(v.vtype);
        db_attr_value_t rec{};
        ASSERT_EQ(val_value_to_dbvalue(v_, &v, &rec), 0);
        // Integers and times leave the holder at 0, so a holder other than 0 tells that there is
        // something in the database to free.
        EXPECT_EQ(rec.holder != 0, v.vtype == VOB_VTYPE_STRING || v.vtype == VOB_VTYPE_OPAQUE);
        // Drops the calls made while writing, so the counts below belong to the read alone.
        hook_.reset();
        vob_value_t out{};
        ASSERT_EQ(val_dbvalue_to_value(v_, v.vtype, &rec, &out), 0);
        EXPECT_EQ(val_quickcmp_value(&v, &out), 1);
        if (rec.holder != 0) {
            // Two database calls: the size, then all the bytes at once.
            EXPECT_EQ(hook_.count("db_attr_get_value_size"), 1);
            EXPECT_EQ(hook_.count("db_attr_next_bytes"), 1);
        }
        // The value read back owns heap memory and the record owns its holder, so each needs its
        // own free. The second one also sets the holder to 0, and the record no longer names a
        // holder that is gone.
        EXPECT_EQ(val_free_value(&out), 0);
        EXPECT_EQ(val_free_dbvalue(v_, &rec), 0);
        EXPECT_EQ(rec.holder, 0);
    }
}

TEST_F(VobValDb, FailedAndMalformedReadsLeaveTheOutputAlone) {
    // An opaque holder read as a string lacks its NUL: refused, nothing leaks.
    std::vector<uint8_t> b{'a', 'b'};
    vob_value_t o = oval(b);
    db_attr_value_t rec{};
    ASSERT_EQ(val_value_to_dbvalue(v_, &o, &rec), 0);
    // A value of another type, so that a partial write of either the type or the content would
    // show.
    vob_value_t out = ival(42);
    stderr_of([&] { EXPECT_EQ(val_dbvalue_to_value(v_, VOB_VTYPE_STRING, &rec, &out), 1001); });
    EXPECT_EQ(out.vtype, VOB_VTYPE_INTEGER);
    EXPECT_EQ(out.u.integer, 42);

    // The size call succeeds and fetching the bytes fails, so the read stops after it has begun
    // its work. The output must still hold 42.
    hook_.answer("db_attr_next_bytes", 5, 1);
    stderr_of([&] { EXPECT_NE(val_dbvalue_to_value(v_, VOB_VTYPE_OPAQUE, &rec, &out), 0); });
    EXPECT_EQ(out.u.integer, 42);
    // The failed reads did not consume the holder; the record still owns it and has to free it.
    EXPECT_EQ(val_free_dbvalue(v_, &rec), 0);

    vob_value_t bad{};
    // Type 0 is not a value type, so the write is refused before it touches the record.
    bad.vtype = 0;
    db_attr_value_t untouched{};
    untouched.integer = 5;
    stderr_of([&] { EXPECT_EQ(val_value_to_dbvalue(v_, &bad, &untouched), 1001); });
    EXPECT_EQ(untouched.integer, 5);
}

}  // namespace
