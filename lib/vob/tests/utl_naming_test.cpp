// Naming helpers: durations, policy ACL kinds and scheduling priorities,
// selectors, unique tags, view identities, view tags in a real registry
// (hubd -r) and user lists.
#include "lib/vob/names/utl_naming.h"

#include "lib/hubd/client/rgy.h"
#include "lib/ks/sysutl.h"
#include "tests/hubd/support/rgy_env.h"

#include "lib/vob/tests/support/vob_env.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include <unistd.h>

#include <functional>
#include <string>

namespace {

TEST(UtlNamingDuration, DaysAndDurations) {
    // One day counts 28800 units, and the fraction is dropped rather than rounded: 0.99999 * 28800
    // is 28799.712 and gives 28799. Results beyond 32 bits are kept modulo 2^32, so -1 day gives
    // 2^32 - 28800 and 149131 days (4294972800 units) give 5504. C++ leaves a direct cast of such
    // a double to uint32_t undefined, so these rows don't hold for a plain cast.
    struct { double days; uint32_t duration; } to_duration[] = {
        {1.5, 43200}, {0, 0}, {1, 28800}, {0.99999, 28799}, {-1, 0xFFFFFFFFu - 28800 + 1},
        {149131.0, static_cast<uint32_t>(149131LL * 28800)},
    };
    for (const auto &c : to_duration) EXPECT_EQ(utl_days_to_duration(c.days), c.duration) << c.days;
    EXPECT_DOUBLE_EQ(utl_duration_to_days(14400), 0.5);
    // The duration is read as unsigned: all bits set is about 149130.81 days, not a small negative
    // number.
    EXPECT_DOUBLE_EQ(utl_duration_to_days(0xFFFFFFFFu), 4294967295.0 / 28800.0);
}

TEST(UtlNamingPolicyAcl, KindsPrintParseAndTheRestIsRefused) {
    // Several kinds share one text, so printing loses the exact kind: 2, 3, 5, 6 and 8 all come
    // out as "element".
    struct { vob_mtype_t mtype; const char *text; } kinds[] = {
        {1, "vob"}, {2, "element"}, {3, "element"}, {5, "element"}, {6, "element"},
        {8, "element"}, {43, "policy"}, {44, "rolemap"},
    };
    for (const auto &c : kinds) {
        const char *t = utl_policy_acl_type_to_str(c.mtype);
        ASSERT_NE(t, nullptr) << c.mtype;
        EXPECT_STREQ(t, c.text) << c.mtype;
    }
    // An unknown kind gives null and a message on stderr. The capture is opened anew for each
    // kind, so a message can only satisfy the check for its own number, sign included.
    for (vob_mtype_t m : {0, 4, 7, 24, 45, -1}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(utl_policy_acl_type_to_str(m), nullptr) << m;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("**unknown meta type (" + std::to_string(m) + ")**"), std::string::npos)
            << m << ": " << err;
    }
    // Parsing is not the inverse of printing: "element" reads back as 5, so kind 2 printed and
    // parsed again becomes 5. Case matters, and 0 stands for a text that is not recognized, as it
    // does for null.
    struct { const char *text; vob_mtype_t want; } parses[] = {
        {"vob", 1}, {"element", 5}, {"policy", 43}, {"rolemap", 44}, {"Element", 0}, {"", 0},
    };
    for (const auto &c : parses) EXPECT_EQ(utl_str_to_policy_acl_type(c.text), c.want) << c.text;
    EXPECT_EQ(utl_str_to_policy_acl_type(nullptr), 0);
}

TEST(UtlNamingPriority, EveryPriorityPrintsAndParses) {
    // The index is the priority divided by 10, so the order of the texts is part of the check:
    // "medium" at index 5 is priority 50.
    const char *const texts[] = {"none",   "lowest", "very_low",  "lower",   "low",         "medium",
                                 "high",   "higher", "very_high", "highest", "do_not_level"};
    for (int p = 0; p <= 100; p += 10) {
        EXPECT_STREQ(utl_sched_priority_to_str(p), texts[p / 10]) << p;
        EXPECT_EQ(utl_str_to_sched_priority(texts[p / 10]), p) << p;
    }
    // Values between the steps are not rounded to a neighbour: 5 prints as unknown, with its
    // number in the text.
    for (int p : {5, 110, -10})
        EXPECT_EQ(utl_sched_priority_to_str(p), "unknown_priority_value_" + std::to_string(p)) << p;
    // "none" parses to its real value 0, which is also the answer for refused text, so a caller
    // can't tell the two apart by the result. Case and trailing blanks count.
    for (const char *t : {"none", "Medium", "medium ", ""}) EXPECT_EQ(utl_str_to_sched_priority(t), 0) << t;
    EXPECT_EQ(utl_str_to_sched_priority(nullptr), 0);
}

TEST(UtlNamingPolicyAcl, EntryOfAKindInThePolicy) {
    // Kind 3 stands last on purpose: a count of 3 hides it and a count of 4 reveals it.
    vob_policy_info_t info{3, {{1, nullptr}, {5, nullptr}, {43, nullptr}, {3, nullptr}}};
    // Kind 2 is answered by the entry of kind 5 at index 1, while kind 3 is not: with count 3 it
    // fails, and with count 4 it finds its own entry at index 3. A count of zero or below finds
    // nothing, even for kind 1 at index 0.
    struct { vob_mtype_t mtype; int32_t count; tbs_status_t st; int at; } cases[] = {
        {1, 3, 0, 0}, {5, 3, 0, 1}, {2, 3, 0, 1}, {43, 3, 0, 2}, {44, 3, 1002, -1},
        {3, 3, 1002, -1}, {3, 4, 0, 3}, {3, 40, 0, 3}, {1, 0, 1002, -1}, {1, -1, 1002, -1},
    };
    for (const auto &c : cases) {
        info.count = c.count;
        tbs_mtype_sid_acl_t *entry = nullptr;
        EXPECT_EQ(utl_get_obj_acl_from_policy_info(c.mtype, &info, &entry), c.st) << c.mtype;
        // The address is compared, so the result must point into info.acls itself and lives no
        // longer than info. A failed search must leave the pointer null.
        EXPECT_EQ(entry, c.at < 0 ? nullptr : &info.acls[c.at]) << c.mtype << " " << c.count;
    }
}

TEST(UtlNamingObjsel, SelectorsSplitIntoKindNameAndVob) {
    // The default kind applies only when no known prefix stands before the colon, so C:\x stays a
    // whole name of kind 9, and the blank in "brtype :main" spoils the prefix. A vob selector
    // keeps any '@' in its name. An hlink keeps its whole text as the name, and the vob is copied
    // out in addition: Merge@123@\proj gives \proj, but Merge@123 has no vob, since its one '@'
    // belongs to the name.
    struct { const char *sel; int32_t def; int32_t kind; const char *name; const char *vob; } cases[] = {
        {"brtype:main@\\proj", 0, 8, "main", "\\proj"},
        {"vob:\\proj@x", 0, 4, "\\proj@x", ""},
        {"hlink:Merge@123@\\proj", 0, 5, "Merge@123@\\proj", "\\proj"},
        {"hlink:Merge@123", 0, 5, "Merge@123", ""},
        {"C:\\x", 9, 9, "C:\\x", ""},
        {"C:\\x@\\v", 9, 9, "C:\\x", "\\v"},
        {"main@\\proj", 8, 8, "main", "\\proj"},
        {"oid:1234", 0, 2, "1234", ""},
        {"brtype :main", 0, 0, "brtype :main", ""},
        {"lbtype:", 0, 11, "", ""},
        {"", 3, 3, "", ""},
    };
    for (const auto &c : cases) {
        char name[64], vob[64];
        int32_t kind = -1;
        EXPECT_EQ(utl_parse_objsel(c.sel, c.def, &kind, sizeof name, name, sizeof vob, vob), 0) << c.sel;
        EXPECT_EQ(kind, c.kind) << c.sel;
        EXPECT_STREQ(name, c.name) << c.sel;
        EXPECT_STREQ(vob, c.vob) << c.sel;
    }
    char name[5], vob[4];
    int32_t kind = -1;
    EXPECT_EQ(utl_parse_objsel("brtype:mainline@\\proj", 0, &kind, sizeof name, name, 64, vob), 1084);
    // The kind is stored even though the call fails for the short name buffer.
    EXPECT_EQ(kind, 8);
    // Five bytes hold four characters and the NUL, so "mainline" is cut to "main" and still
    // terminated.
    EXPECT_STREQ(name, "main");
    char big[64];
    // Here the name fits and the vob does not: four bytes keep three characters of \project.
    // Either cut gives status 1084.
    EXPECT_EQ(utl_parse_objsel("brtype:m@\\project", 0, &kind, sizeof big, big, sizeof vob, vob), 1084);
    EXPECT_STREQ(vob, "\\pr");
}

TEST(UtlNamingObjsel, CreateJoinsPrefixNameAndVob) {
    // Kind 4 prints the name alone, without repeating the vob after '@'; kind 0 prints no prefix;
    // a null vob leaves out the '@' part. An unknown kind is no failure: status 0, with the
    // complaint standing where the prefix would be.
    struct { int32_t kind; const char *name; const char *vob; const char *want; } cases[] = {
        {4, "\\proj", "\\proj", "vob:\\proj"}, {0, "n", "\\v", "n@\\v"}, {8, "main", "\\p", "brtype:main@\\p"},
        {8, "main", nullptr, "brtype:main"}, {1, "x", nullptr, "**unknown object selector kind (1)**:x"},
    };
    for (const auto &c : cases) {
        char buf[64];
        EXPECT_EQ(utl_create_objsel(c.kind, c.name, c.vob, sizeof buf, buf), 0) << c.want;
        EXPECT_STREQ(buf, c.want);
    }
    char small[8];
    // Overflow is status 1 here, not the 1084 of the parser. The eight bytes are filled by
    // "brtype:" and its NUL, so nothing of the name is left.
    EXPECT_EQ(utl_create_objsel(8, "main", "\\p", sizeof small, small), 1);
    EXPECT_STREQ(small, "brtype:");
}

// In Shift-JIS the trail byte of a two-byte character may be 0x40 ('@') or
// 0x3A (':'); only whole characters separate.
TEST(UtlNamingObjsel, ShiftJisTrailBytesAreNotSeparators) {
    orvo_test::temp_dir dir("utlsjis_");
    std::string cmd = "localedef -f SHIFT_JIS -i ja_JP " + dir.path() + "/ja_JP.SJIS >/dev/null 2>&1";
    bool ci = std::getenv("CI") && std::string(std::getenv("CI")) == "true";
    // localedef warns (and exits 1) that Shift-JIS is not ASCII-compatible.
    (void)std::system(cmd.c_str());
    // The readable LC_CTYPE file decides whether the locale was built, because the exit status is
    // nonzero even for a usable one. On CI a missing locale fails the test; elsewhere it is
    // skipped.
    if (access((dir.path() + "/ja_JP.SJIS/LC_CTYPE").c_str(), R_OK) != 0) {
        if (ci) FAIL() << "localedef could not build a Shift-JIS locale";
        GTEST_SKIP() << "no localedef with SHIFT_JIS";
    }
    const char *old_locpath = std::getenv("LOCPATH");
    // Copied because setenv may invalidate the pointer from getenv; after this, old_locpath serves
    // only to tell set from unset. The setlocale result is copied for the same reason, as a later
    // call may overwrite it.
    std::string saved_locpath = old_locpath ? old_locpath : "";
    std::string saved = std::setlocale(LC_CTYPE, nullptr);
    // LOCPATH has to be set before setlocale, which looks there for the new locale.
    setenv("LOCPATH", dir.path().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_CTYPE, "ja_JP.SJIS"), nullptr);
    char name[64], vob[64];
    int32_t kind = -1;
    // The literal is split before "b" because b is a hex digit: written in one piece, \x40b would
    // be read as a single escape.
    tbs_status_t st = utl_parse_objsel("brtype:a\x83\x40" "b@\\v", 0, &kind, sizeof name, name,
                                       sizeof vob, vob);
    std::string got_name = name, got_vob = vob;
    // 0x83 0x3A is one character, so there is no prefix here: the default kind 8 stands and both
    // bytes stay in the name. The buffers are reused, which is why the first results were copied
    // out.
    st |= utl_parse_objsel("\x83\x3a" "x@\\w", 8, &kind, sizeof name, name, sizeof vob, vob);
    int32_t kind2 = kind;
    std::string name2 = name, vob2 = vob;
    std::setlocale(LC_CTYPE, saved.c_str());
    if (old_locpath) setenv("LOCPATH", saved_locpath.c_str(), 1);
    else unsetenv("LOCPATH");
    EXPECT_EQ(st, 0);
    EXPECT_EQ(got_name, "a\x83\x40" "b");
    EXPECT_EQ(got_vob, "\\v");
    EXPECT_EQ(kind2, 8);
    EXPECT_EQ(name2, "\x83\x3a" "x");
    EXPECT_EQ(vob2, "\\w");
    // The same bytes in the C locale split at the trail byte.
    utl_parse_objsel("brtype:a\x83\x40" "b@\\v", 0, &kind, sizeof name, name, sizeof vob, vob);
    EXPECT_STREQ(name, "a\x83");
}

}  // namespace


namespace {

// Internal errors go to the host's log.
class UtlNamingHost : public ::testing::Test {
protected:
    void SetUp() override { vob_test::host(); }
};

// The clock callback takes no context argument, so the test hands it the time through this global.
date_timeval_t g_now;
void test_clock(date_timeval_t *tv) { *tv = g_now; }

TEST_F(UtlNamingHost, UniqueTagIsTwoBase36DigitsOfTheClockAndBase) {
    utl__set_tag_clock(test_clock);
    // The number is seconds * 16, plus bits 16 to 19 of the microseconds, plus the base, modulo
    // 1296. With an equal base a tag therefore returns after 81 seconds, so it is unique only
    // within that span.
    struct { int32_t sec, usec; uint32_t base; const char *want; } cases[] = {
        {1, 0x30000, 0, "-0j"},       // 16 + 3
        {1, 0x30000, 2, "-0l"},
        {0, 0xFFFFF, 0, "-0f"},       // only 4 bits of the microseconds
        {81, 0, 0, "-00"},            // 1296 = 100 in base 36: the last two digits
        {80, 0x0F0000, 0, "-zz"},     // 1280 + 15 = 1295
    };
    for (const auto &c : cases) {
        g_now = {c.sec, c.usec};
        char buf[8];
        EXPECT_EQ(utl_make_unique_tag(c.base, sizeof buf, buf), 0);
        EXPECT_STREQ(buf, c.want) << c.sec << " " << c.usec << " " << c.base;
    }
    g_now = {1, 0x30000};
    // Four bytes are the least that hold a tag. With a size of 3 the text is cut to "-0" and its
    // NUL.
    char buf[4] = "xxx";
    testing::internal::CaptureStderr();
    EXPECT_EQ(utl_make_unique_tag(0, 3, buf), 1084);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(buf, "-0");
    EXPECT_EQ(utl_make_unique_tag(0, 4, buf), 0);
    EXPECT_STREQ(buf, "-0j");
    // Drops test_clock, which would otherwise go on serving g_now to later tests in this process.
    utl__set_tag_clock(nullptr);
}

TEST_F(UtlNamingHost, PathnameIsDirectoryAndLeafBoundedByTheBuffer) {
    char buf[8];
    EXPECT_EQ(utl_concat_pname("a", "b", sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "a\\b");
    testing::internal::CaptureStderr();
    EXPECT_EQ(utl_concat_pname("abc", "defg", sizeof buf, buf), 1084);  // 8 bytes with the NUL
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(buf, "abc\\def");
    // The cut call above left the same text, so only the status tells a whole path from a
    // shortened one.
    EXPECT_EQ(utl_concat_pname("abc", "def", sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "abc\\def");
}

TEST_F(UtlNamingHost, ViewIdChoosesIdHostPathPathOrUuid) {
    tbs_uuid_t u{};
    char utext[TBS_UUID_STR_SIZE];
    tbs_uuid_to_str(&u, utext);
    std::string long_host(1100, 'h');
    // The id wins, then host:path, then the path alone, then the uuid, and with none of them the
    // text is empty. A host without a path is ignored. The long host is cut at 1023 characters
    // with status 0 although buf has room for more, so that limit is not the caller's buffer.
    struct { const char *id, *host, *path; const tbs_uuid_t *uuid; std::string want; } cases[] = {
        {"v1", "h", "/p", &u, "v1"},     {nullptr, "h", "/p", &u, "h:/p"},
        {nullptr, nullptr, "/p", &u, "/p"}, {nullptr, "h", nullptr, &u, utext},
        {nullptr, "h", nullptr, nullptr, ""}, {nullptr, nullptr, nullptr, nullptr, ""},
        {nullptr, long_host.c_str(), "/p", nullptr, long_host.substr(0, 1023)},
    };
    for (const auto &c : cases) {
        char buf[2048];
        EXPECT_EQ(utl_view_info_to_view_id(c.id, c.host, c.path, c.uuid, sizeof buf, buf), 0) << c.want;
        EXPECT_EQ(buf, c.want);
    }
    char small[3];
    testing::internal::CaptureStderr();
    EXPECT_EQ(utl_view_info_to_view_id("view", nullptr, nullptr, nullptr, sizeof small, small), 1084);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(small, "vi");
}

}  // namespace


namespace {

// View tags of region north in the broker's registry.
class UtlNamingRegistry : public ::testing::Test {
protected:
    void SetUp() override { vob_test::setup(); }
};

TEST_F(UtlNamingRegistry, ViewTagsAndUuidsTranslateInTheDefaultRegion) {
    const tbs_uuid_t view = vob_test::fresh_uuid(), far = vob_test::fresh_uuid(),
                     untagged = vob_test::fresh_uuid();
    // Part of the fresh uuid goes into the tag, to keep it apart from tags already in the
    // registry.
    const std::string tag = "utl_view_" + vob_test::text(view).substr(0, 8);
    ASSERT_NE(rgy_add(vob_test::broker(), RGY_DB_VIEW_TAG,
                      "-tag=" + tag + ";-view_uuid=" + vob_test::text(view) + ";-region=north;"),
              0u);
    // This tag exists, but only in south. The checks below use it to show that a tag of another
    // region is treated like one that doesn't exist.
    ASSERT_NE(rgy_add(vob_test::broker(), RGY_DB_VIEW_TAG,
                      "-tag=" + tag + "_far;-view_uuid=" + vob_test::text(far) + ";-region=south;"),
              0u);

    tbs_uuid_t got{};
    EXPECT_EQ(utl_view_tag_to_viewuuid(tag.c_str(), &got), 0);
    EXPECT_EQ(vob_test::text(got), vob_test::text(view));
    char buf[64];
    EXPECT_EQ(utl_view_uuid_to_tag(&view, nullptr, sizeof buf, buf), 0);
    EXPECT_EQ(buf, tag);

    // No tag: message 418 and 1001, also for a tag of another region.
    for (std::string missing : {std::string("utl_no_such_view"), tag + "_far"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(utl_view_tag_to_viewuuid(missing.c_str(), &got), 1001) << missing;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Unable to determine view uuid for view tag \"" + missing + "\""),
                  std::string::npos)
            << err;
    }
    // A uuid without a tag in the region is no failure; the text is cut to the buffer.
    for (const tbs_uuid_t *u : {&untagged, &far}) {
        EXPECT_EQ(utl_view_uuid_to_tag(u, nullptr, sizeof buf, buf), 0);
        EXPECT_STREQ(buf, "<no-tag-in-region>");
    }
    char small[6];
    EXPECT_EQ(utl_view_uuid_to_tag(&untagged, nullptr, sizeof small, small), 0);
    EXPECT_STREQ(small, "<no-t");
    // A tag longer than the buffer: the registry's status, a cut, terminated copy.
    EXPECT_NE(utl_view_uuid_to_tag(&view, nullptr, sizeof small, small), 0);
    EXPECT_EQ(std::string(small), tag.substr(0, 5));
}

TEST_F(UtlNamingRegistry, NoRegionPrintsItsMessageAndFails) {
    vob_test::call_hook hook;
    // The hook makes the region query answer 1002, yet both functions below return their own 1001:
    // the cause is not passed through as the status.
    hook.answer("rgy_get_default_region", 1002);
    tbs_uuid_t u = vob_test::fresh_uuid();
    char buf[64] = "kept";
    struct { std::function<tbs_status_t()> call; const char *text; } cases[] = {
        {[&] { return utl_view_tag_to_viewuuid("v", &u); }, "Unable to determine registry region - "},
        {[&] { return utl_view_uuid_to_tag(&u, nullptr, sizeof buf, buf); },
         "Attempt to get host's network region failed: "},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.call(), 1001) << c.text;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.text), std::string::npos) << err;
    }
    EXPECT_STREQ(buf, "kept");
    // Counts can't be negative, so a sum of 0 means that neither lookup ran: without a region the
    // functions stop before asking the registry for tags.
    EXPECT_EQ(hook.count("rgy_getuuid_by_string") + hook.count("rgy_getstring_by_uuid"), 0);
}

TEST_F(UtlNamingHost, UserListMatchesTheCredentialsUser) {
    credutl_sid_t alice, bob;
    ASSERT_EQ(sysutl_user_to_usid("alice", 1, &alice), 0);
    ASSERT_EQ(sysutl_user_to_usid("bob", 1, &bob), 0);
    credutl_sid_credentials_t as_bob;
    credutl_init_sid_credentials(&bob, &bob, 0, nullptr, &as_bob);
    // The process's own user by name, as the accounts name it.
    credutl_sid_t me;
    int found = 0;
    const std::string own = sysutl_usid_to_user(sysutl_myusid(&me), 1, &found);
    ASSERT_EQ(found, 1);
    // The last row expects the process's own user not to match "bob", so it would be meaningless
    // if the tests ran under that name.
    ASSERT_NE(own, "bob");
    // Bob stands last, so a count of 2 ends just before him.
    const char *names[] = {"utl_nobody_such", "alice", "bob"};
    const char *own_list[] = {"utl_nobody_such", own.c_str()};
    // The result is a truth value, not a position: bob is at index 2 and the answer is 1. Null
    // credentials mean the process's own user.
    struct { const credutl_sid_credentials_t *creds; const char *const *list; int count; int want; } cases[] = {
        {&as_bob, names, 3, 1},     // an unresolvable name is skipped
        {&as_bob, names, 2, 0},     // only count names are read
        {&as_bob, names, 0, 0},     {&as_bob, names, -1, 0}, {&as_bob, nullptr, 3, 0},
        {nullptr, own_list, 2, 1},  // the process's own credentials
        {nullptr, names + 2, 1, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(utl_user_in_nuser_list(c.creds, c.list, c.count), c.want)
            << (c.creds ? "bob" : "own") << " " << c.count;
}

}  // namespace
