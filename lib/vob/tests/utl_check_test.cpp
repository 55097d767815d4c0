// Object name checks on a real VOB: the form of a name, conflicts in the
// kind's name space (branch and label types share one; change-management
// kinds meet the activities from feature level 7), unique names by suffix
// and from a source object, the separator from the environment in a fresh
// process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/ks/tests/support/child_run.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/model/utl_check.h"

using namespace vob_test;

namespace {

void make_names(db_handle_t *, db_test::vob_builder &b) {
    b.label_type("solo");
    b.label_type("dup");
    b.label_type("dup.1");
    b.label_type("srcobj");
    b.label_type("taken");
    b.label_type("srcobj_taken");
    b.branch_type("br");
    b.label_type("lb");
    b.object(38, "act1");  // an activity as this schema holds it
}

class VobNameCheck : public vob_fixture {
protected:
    void SetUp() override {
        open("names", make_names);
        ASSERT_EQ(map_obj_resolve_name(v_, 20, "srcobj", &src_), 0);
    }
    // The result of a check, the name it gave and what it printed.
    struct outcome {
        tbs_status_t st;
        std::string name, err;
    };
    outcome check(vob_mtype_t kind, const std::string &name, tbs_dbid_t src = 0, int unique = 0,
                  int options = 0) {
        char buf[300] = "untouched";
        outcome o{};
        o.err = stderr_of([&] {
            o.st = utl_check_obj_name(v_, kind, name.c_str(), src, unique, options, sizeof buf, buf);
        });
        o.name = buf;
        return o;
    }
    call_hook hook_;
    test_clock clock_;  // held still: the feature level set below stays
    tbs_dbid_t src_ = 0;
};

TEST_F(VobNameCheck, FormOfTheName) {
    const std::string longest(255, 'n'), too_long(256, 'n');
    struct {
        std::string name;
        int options;
        tbs_status_t want;
        std::string message;
    } const cases[] = {
        {".", 0, 1001, "Invalid name: \".\"."},
        {"..", 0, 1001, "Invalid name: \"..\"."},
        {"...", 0, 1001, "Invalid name: \"...\"."},
        {"123", 0, 1001, "Name cannot be an integer: \"123\"."},
        {"", 0, 1001, "Name must be specified."},
        {too_long, 0, 1001, "Name too long (maximum 255): \"" + too_long + "\"."},
        {"-x", 1, 1001, "Invalid name: \"-x\"."},
        {"a b", 1, 1001, "Invalid name: \"a b\"."},
        {"-x", 0, 0, ""},
        {"a.b-c_d", 1, 0, ""},
        {"12a", 0, 0, ""},
        {longest, 0, 0, ""},
    };
    for (const auto &k : cases) {
        outcome o = check(20, k.name, 0, 0, k.options);
        EXPECT_EQ(o.st, k.want) << k.name;
        if (k.want) {
            EXPECT_NE(o.err.find(k.message), std::string::npos) << k.name << ": " << o.err;
        } else {
            EXPECT_EQ(o.name, k.name);
            EXPECT_EQ(o.err, "");
        }
    }
    // A kind without names is the frame's internal error.
    EXPECT_EQ(check(11, "x").st, 1001);
    EXPECT_NE(take_error_log().find("not supported"), std::string::npos);
    EXPECT_EQ(utl_check_obj_name(v_, 20, nullptr, 0, 0, 0, 0, nullptr), 1072);
    EXPECT_EQ(utl_check_obj_name(v_, 20, "x", src_, 0, 0, 0, nullptr), 1072);
    take_error_log();
}

TEST_F(VobNameCheck, TakenNames) {
    struct {
        vob_mtype_t kind;
        const char *name;
        int unique;
        tbs_status_t want;
        const char *result;   // for 0
        const char *message;  // for 1001
    } const cases[] = {
        {20, "solo", 1, 0, "solo.1", nullptr},
        {20, "dup", 1, 0, "dup.2", nullptr},
        {20, "solo", 0, 1001, nullptr, "Name \"solo\" already exists."},
        {14, "lb", 0, 1001, nullptr, "Cannot define branch type with the same name as a label type: \"lb\"."},
        {20, "br", 0, 1001, nullptr, "Cannot define label type with the same name as a branch type: \"br\"."},
        {14, "lb", 1, 0, "lb.1", nullptr},
        {20, "fresh", 0, 0, "fresh", nullptr},
    };
    for (const auto &k : cases) {
        outcome o = check(k.kind, k.name, 0, k.unique);
        EXPECT_EQ(o.st, k.want) << k.name;
        if (k.result) {
            EXPECT_EQ(o.name, k.result);
        }
        if (k.message) {
            EXPECT_NE(o.err.find(k.message), std::string::npos) << k.name << ": " << o.err;
        }
    }
    int conflict = -1;
    ASSERT_EQ(utl_check_obj_name_conflict(v_, 14, "lb", 1, &conflict), 0);
    EXPECT_EQ(conflict, 1);
    ASSERT_EQ(utl_check_obj_name_conflict(v_, 14, "none", 0, &conflict), 0);
    EXPECT_EQ(conflict, 0);
}

TEST_F(VobNameCheck, GeneratedFromTheSourceObject) {
    // "srcobj_taken" is taken too: the next candidate has the suffix.
    outcome o = check(20, "taken", src_);
    ASSERT_EQ(o.st, 0);
    EXPECT_EQ(o.name, "srcobj.1_taken");
    EXPECT_NE(o.err.find("To avoid name conflict, generated name \"srcobj.1_taken\" for label type object."),
              std::string::npos)
        << o.err;
    o = check(20, "solo", src_);
    ASSERT_EQ(o.st, 0);
    EXPECT_EQ(o.name, "srcobj_solo");
    // Free: the name itself, without the form checks.
    o = check(20, "123", src_);
    ASSERT_EQ(o.st, 0);
    EXPECT_EQ(o.name, "123");
    EXPECT_EQ(o.err, "");
    // The caller's buffer too small for the result.
    char small[4];
    EXPECT_EQ(utl_check_obj_name(v_, 20, "solo", src_, 0, 0, sizeof small, small), 1084);
    take_error_log();
}

TEST_F(VobNameCheck, ChangeManagementKindsMeetActivitiesFromLevel7) {
    int conflict = 0;
    ASSERT_EQ(utl_check_obj_name_conflict(v_, 20, "none", 1, &conflict), 0);  // the facts are read
    struct {
        int level;
        vob_mtype_t kind;
        int want;
    } const cases[] = {{7, 37, 1}, {8, 35, 1}, {6, 37, 0}, {7, 28, 1}};
    for (const auto &k : cases) {
        v_->feature_level = k.level;
        ASSERT_EQ(utl_check_obj_name_conflict(v_, k.kind, "act1", 1, &conflict), 0);
        EXPECT_EQ(conflict, k.want) << k.level << " " << k.kind;
    }
}

// A check with a source object in a fresh process, so that ZEPH_NAME_SEP
// is read anew.
CHILD_SCENARIO(name_sep) {
    setup();
    storage s = make_storage("sep");
    edit_db(s, make_names);
    vobinfo_t *v = register_storage(s);
    tbs_dbid_t src = 0;
    if (!v || map_obj_resolve_name(v, 20, "srcobj", &src)) return;
    char buf[256];
    for (int i = 0; i < 2; ++i) {
        tbs_status_t st = utl_check_obj_name(v, 20, "solo", src, 0, 0, sizeof buf, buf);
        std::printf("%d %s\n", st, buf);
    }
    map_db_close_vob(&v);
}

TEST(VobNameSep, SeparatorFromTheEnvironment) {
    struct {
        const char *value;
        const char *out;
        bool warned;
    } const cases[] = {
        {"ZEPH_NAME_SEP=a b", "0 srcobj_solo\n0 srcobj_solo\n", true},
        {"ZEPH_NAME_SEP=--", "0 srcobj--solo\n0 srcobj--solo\n", false},
        {"ZEPH_NAME_SEP=@0123456789abcdefgh", "0 srcobj@0123456789abcdsolo\n", false},
    };
    for (const auto &k : cases) {
        child_result r = child_run("name_sep", {k.value});
        EXPECT_EQ(r.status, 0) << k.value << r.err;
        EXPECT_EQ(r.out.compare(0, std::strlen(k.out), k.out), 0) << k.value << ": " << r.out;
        const size_t at = r.err.find("An illegal name conflict seperator \"a b\" was specified.  "
                                     "The default \"_\" character will be used instead.");
        EXPECT_EQ(at != std::string::npos, k.warned) << k.value << ": " << r.err;
        // Read once: the warning is not repeated.
        if (at != std::string::npos)
            EXPECT_EQ(r.err.find("illegal name conflict", at + 30), std::string::npos) << r.err;
    }
}

}  // namespace
