// Event records on a real database: the form by feature level, area words
// and who frees, identifiers and their lookup (32-bit bound), the record
// of now and the default record (privilege in a child), and the comment
// combinations.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstring>
#include <string>

#include "lib/ks/stg.h"
#include "lib/vob/model/event.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;
using storage_test::as;
using storage_test::run_as;

namespace {

// The user id the child process takes on to try reading the default record without root's rights.
constexpr uid_t kAlice = 1001;
// Results placed here are released one at a time, with stg_free or event_info_free, whereas those
// in a created area go when the area is deleted.
stg_area_t *heap() { return STG_AREA_HEAP; }

// The fixture holds one element with two events, one in the current form and one in the legacy
// form, so each reading path can be tried on both. The default record is set without a handle and
// so outlives a database, which is why it is cleared after each test.
class VobEvent : public vob_fixture {
protected:
    void SetUp() override {
        open("events", [&](db_handle_t *, db_test::vob_builder &b) {
            elem_ = b.element(1).element;
            // Stored with 777 microseconds; the legacy record below has no such argument and must
            // read back as 0 at either level.
            current_ = b.event(elem_, elem_, 500, 777, "ann");
            legacy_ = b.legacy_event(elem_, elem_, 600, "leo");
        });
        own_locally(v_, "NT:S-1-5-21-10-20-30-1999");
    }
    void TearDown() override {
        // Done here and not only in the test, since a failed assertion leaves the test early and
        // would hand its default record to the next one. The base class comes last, after the
        // event code is finished.
        event_info_clear_default();
        vob_fixture::TearDown();
    }
    tbs_dbid_t elem_ = 0, current_ = 0, legacy_ = 0;
    test_clock clock_;
    call_hook hook_;
};

TEST_F(VobEvent, FormByFeatureLevelAndWhoFreesTheStrings) {
    struct Case { int level; tbs_dbid_t event; int32_t sec, usec; const char *user, *call; };
    // The level alone picks the database call, whatever form the record has. At level 6 the
    // current event therefore loses its microseconds, 777 becoming 0, while at level 7 the legacy
    // event is still readable.
    const Case cases[] = {
        {6, current_, 500, 0, "ann", "db_event_legacy_get_info"},
        {6, legacy_, 600, 0, "leo", "db_event_legacy_get_info"},
        {7, current_, 500, 777, "ann", "db_event_get_info"},
        {7, legacy_, 600, 0, "leo", "db_event_get_info"},
    };
    for (const Case &c : cases) {
        set_feature_level(v_, c.level);
        // The counts start again from zero, so exactly one call per round can be demanded.
        hook_.reset();
        vob_event_info_t info{};
        ASSERT_EQ(event_get_info(v_, c.event, heap(), &info), 0) << c.level;
        EXPECT_EQ(hook_.count(c.call), 1) << c.level;
        EXPECT_EQ(info.area, nullptr) << "area 1 keeps the database's strings";
        EXPECT_EQ(info.time.tv_sec, c.sec) << c.level;
        EXPECT_EQ(info.time.tv_usec, c.usec) << c.level;
        EXPECT_STREQ(info.str1, c.user);
        EXPECT_STREQ(info.str2, "g");
        EXPECT_STREQ(info.str5, "c");
        EXPECT_EQ(info.kind, 1);
        // The strings still belong to the database, so the free needs the handle and goes through
        // db_event_free; it also clears the pointers.
        EXPECT_EQ(event_info_free(v_, &info), 0);
        EXPECT_EQ(hook_.count("db_event_free"), 1) << c.level;
        EXPECT_EQ(info.str1, nullptr);
    }
    // Another area: copies there, the database's freed at once.
    stg_area_t *area = stg_create_area(256);
    hook_.reset();
    vob_event_info_t info{};
    ASSERT_EQ(event_get_info(v_, current_, area, &info), 0);
    EXPECT_EQ(info.area, area);
    EXPECT_STREQ(info.str1, "ann");
    EXPECT_EQ(hook_.count("db_event_free"), 1);
    EXPECT_EQ(event_info_free(v_, &info), 0);  // the area's: nothing freed
    // The strings stay readable after the free and end only with the area, so the record must not
    // be used past the deletion below.
    EXPECT_STREQ(info.str1, "ann");
    stg_delete_area(&area);
    // An unknown event.
    stderr_of([&] { EXPECT_EQ(event_get_info(v_, 0x7777, heap(), &info), 1005); });
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(VobEvent, IdentifiersAndTheirLookup) {
    // Room for the ten digits of the largest 32-bit number and the closing null.
    char buf[16];
    ASSERT_EQ(event_get_idstr(v_, current_, sizeof buf, buf), 0);
    const std::string id = buf;
    EXPECT_EQ(id, std::to_string(current_));
    // The size includes the closing null, so a buffer as long as the text alone is refused.
    EXPECT_EQ(event_get_idstr(v_, current_, id.size(), buf), 1084);  // one byte short
    EXPECT_NE(take_error_log(), "");
    struct Case { std::string text; int quiet; tbs_status_t want; tbs_dbid_t event; bool message; };
    // Text that holds no number gives 1001 with a message, or 1002 in silence when quiet is set. A
    // number that names no event gives 1002 either way. Cut to 32 bits, 4294967296 would become 0
    // and 99999999999 would become 1215752191, so the bound must be checked before narrowing. A
    // minus sign wraps the unsigned value, which with a 64-bit long lands far above that bound.
    const Case cases[] = {
        {id, 0, 0, current_, false},
        {id + "abc", 0, 0, current_, false},
        {"0", 0, 1002, 0, false},
        {"x", 1, 1002, 0, false},
        {"x", 0, 1001, 0, true},
        {"", 0, 1001, 0, true},
        {"99999999999", 0, 1002, 0, false},  // beyond 32 bits
        {"4294967296", 0, 1002, 0, false},
        {"30000", 0, 1002, 0, false},        // no such event
        {" +" + id, 0, 0, current_, false},  // as "%lu" reads it
        {"-" + id, 0, 1002, 0, false},
        {"-", 1, 1002, 0, false},
    };
    for (const Case &c : cases) {
        // The mark 99 shows that a failed lookup writes 0 and does not leave the caller's old
        // value.
        tbs_dbid_t ev = 99;
        std::string err = stderr_of([&] { EXPECT_EQ(event_lookup_idstr(v_, c.text.c_str(), c.quiet, &ev), c.want) << c.text; });
        EXPECT_EQ(ev, c.event) << c.text;
        if (c.message) EXPECT_NE(err.find("Invalid event identifier: \"" + c.text + "\"."), std::string::npos) << err;
        else EXPECT_EQ(err, "") << c.text;
        EXPECT_EQ(v_->tr_on, 0) << c.text;
    }
    tbs_dbid_t obj = 0, obj2 = 0;
    ASSERT_EQ(event_get_obj(v_, current_, &obj, &obj2), 0);
    EXPECT_EQ(obj, elem_);
}

TEST_F(VobEvent, TheDefaultRecordStandsInForNowOnlyForThePrivileged) {
    // Root is needed both to pass the privilege check in this process and to start the child under
    // another user.
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    // Without a default and a handle: the local time of day.
    timeval before{};
    gettimeofday(&before, nullptr);
    vob_event_info_t now{};
    ASSERT_EQ(event_info_get_def_or_curr(nullptr, heap(), &now), 0);
    // The clock was read before the call, so the record cannot be earlier; the 60 seconds above
    // allow for a slow machine.
    EXPECT_GE(now.time.tv_sec, before.tv_sec);
    EXPECT_LE(now.time.tv_sec, before.tv_sec + 60);
    EXPECT_NE(now.str1, nullptr);
    EXPECT_EQ(now.area, heap());
    // The area names the heap, so these are plain heap copies and no database handle is needed. A
    // record from event_get_info on the heap has a null area instead and needs its handle.
    event_info_free(nullptr, &now);

    vob_event_info_t none{};
    EXPECT_EQ(event_info_get_default(nullptr, heap(), &none), 1002);
    // The first string is required. The third may be null, as the second successful call below
    // shows.
    stderr_of([&] { EXPECT_EQ(event_info_set_default(nullptr, "g", nullptr, nullptr, 5), 1001); });
    take_error_log();
    ASSERT_EQ(event_info_set_default("dflt", "grp", "Full Name", "hostd", 12345), 0);
    // Leaves out the full name given just before, so the null str3 checked later proves that the
    // old record is replaced whole and not merged.
    ASSERT_EQ(event_info_set_default("dflt", "grp", nullptr, "hostd", 12345), 0);  // replaces
    vob_event_info_t d{};
    ASSERT_EQ(event_info_get_def_or_curr(v_, heap(), &d), 0);  // root passes
    EXPECT_STREQ(d.str1, "dflt");
    EXPECT_STREQ(d.str2, "grp");
    EXPECT_EQ(d.str3, nullptr);
    EXPECT_STREQ(d.str4, "hostd");
    EXPECT_EQ(d.time.tv_sec, 12345);
    EXPECT_EQ(d.time.tv_usec, 0);
    EXPECT_EQ(d.area, heap());
    event_info_free(nullptr, &d);
    // A caller who may not set events is refused; the record stays.
    storage_test::child_out r = run_as(as::user_overriding_dac, kAlice, [&] {
        vob_event_info_t mine{};
        mine.kind = 42;
        tbs_status_t st = event_info_get_default(v_, heap(), &mine);
        // The child reports through its exit code: 2 if the read was allowed, 3 if the output was
        // touched, otherwise the low byte of the status. For 1001 that byte is 233, which cannot
        // be mistaken for the other two.
        return st == 0 ? 2 : mine.kind == 42 && mine.str1 == nullptr ? int(st & 0xff) : 3;
    });
    EXPECT_EQ(r.code, 1001 & 0xff) << r.err;
    // Cleared: now again.
    EXPECT_EQ(event_info_clear_default(), 0);
    // Clearing when nothing is set also succeeds, so clean-up code need not know whether a default
    // exists.
    EXPECT_EQ(event_info_clear_default(), 0);
    EXPECT_EQ(event_info_get_default(nullptr, heap(), &d), 1002);
    // No area to move into.
    vob_event_info_t moved{};
    stderr_of([&] { EXPECT_EQ(event_realloc(v_, &moved, STG_AREA_NULL, 0), 1001); });
    take_error_log();
}

TEST_F(VobEvent, CommentsCombineByMode) {
    struct Case { const char *old_c, *new_c; int mode; const char *want; };
    // Mode 1 puts the old comment first, mode 2 the new one first, and mode 3 keeps only the new
    // one. One newline is placed between two non-empty parts, and none is added when a part is
    // missing. A null in the last column means a null pointer, not an empty string.
    const Case cases[] = {
        {"A", "B", 1, "A\nB"},
        {"A", "B", 2, "B\nA"},
        {"A", "B", 3, "B"},
        {"A\n", "B", 1, "A\nB"},    // no second newline
        {"A\n", "B", 2, "B\nA"},    // A's trailing newline dropped
        {"", "B", 1, "B"},
        {"", "B", 2, "B"},
        {"", "B", 3, "B"},
        {nullptr, "B", 1, "B"},
        {"", "", 1, nullptr},
        {nullptr, nullptr, 2, nullptr},
        {"A", "\n", 3, nullptr},    // a single newline replaces with nothing
        {"A", "B\n", 1, "A\nB"},    // B's trailing newline dropped
        {"A", "B\n", 3, "B"},
        {"A", "", 1, "A"},
        {"A", nullptr, 3, nullptr},
    };
    for (const Case &c : cases) {
        // Each case runs once on the heap and once in an area made for that round, as the two
        // differ in how the result is released.
        for (stg_area_t *area : {heap(), stg_create_area(64)}) {
            // A non-null mark, so an expected null must have been written by the call.
            char *out = reinterpret_cast<char *>(1);
            ASSERT_EQ(event_combine_comments(c.old_c, c.new_c, c.mode, area, &out), 0);
            if (c.want) EXPECT_STREQ(out, c.want) << c.mode << " " << (c.old_c ? c.old_c : "null");
            else EXPECT_EQ(out, nullptr) << c.mode << " " << (c.old_c ? c.old_c : "null");
            if (area == heap()) stg_free(out);
            else stg_delete_area(&area);
        }
    }
    char *out = nullptr;
    // The values just outside the valid range of 1 to 3.
    for (int mode : {0, 4}) stderr_of([&] { EXPECT_EQ(event_combine_comments("A", "B", mode, heap(), &out), 1001); });
    stderr_of([&] { EXPECT_EQ(event_combine_comments("A", "B", 1, STG_AREA_NULL, &out), 1001); });
    stderr_of([&] { EXPECT_EQ(event_combine_comments("A", "B", 1, heap(), nullptr), 1001); });
    EXPECT_NE(take_error_log(), "");
}

}  // namespace
