// Name tables of the process model: properties, rule outcomes, condition
// items, process-variable types, action and execution types and classes.
#include "lib/vob/names/utl_procmodel.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(UtlProcmodelProperty, EveryPropertyParsesBackAndUnlistedOnesFallBack) {
    std::set<std::string> seen;
    for (vob_property_t p = 1; p < 100; ++p) {
        std::string text = utl_property_to_str(p);
        // The insert reports false for a text seen before. Two properties with one text could not
        // both parse back to their own code.
        EXPECT_TRUE(seen.insert(text).second) << p << " " << text;
        EXPECT_EQ(utl_str_to_property(text.c_str()), p) << text;
    }
    struct { vob_property_t p; const char *text; } cases[] = {
        {0, "**null property**"}, {1, "activities"}, {28, "DO_kind"}, {84, "stream"},
        {100, "**unknown property (100)**"}, {-1, "**unknown property (-1)**"},
    };
    for (const auto &c : cases) EXPECT_STREQ(utl_property_to_str(c.p), c.text) << c.p;
    // Neither the null text nor the fallback is accepted as input, and case and trailing blanks
    // count.
    for (const char *t : {"Stream", "**null property**", "stream ", "", "**unknown property (100)**"})
        EXPECT_EQ(utl_str_to_property(t), 0) << t;
    EXPECT_EQ(utl_str_to_property(nullptr), 0);
}

TEST(UtlProcmodelStatus, EveryOutcomeAndTheFallback) {
    // The index is the status code. Inserting a text in the middle would shift the codes after it,
    // so 21 must stay the first value that gets the fallback.
    const char *const texts[] = {
        "OK", "access denied", "root of activity hierarchy",
        "activity for which no process rules applied", "activity already encountered",
        "operation match failed", "item match failed", "state match failed", "user match failed",
        "invalid role map", "invalid when-applies clause type", "invalid item filter expression",
        "invalid item filter operator", "invalid item filter component",
        "invalid state filter type", "invalid user filter type",
        "invalid process variable variable reference in item filter",
        "procdef instance mismatch", "child level match failed", "invalid child level type",
        "invalid this-object type"};
    for (int s = 0; s <= 20; ++s) EXPECT_STREQ(utl_process_strerror(s), texts[s]) << s;
    EXPECT_STREQ(utl_process_strerror(21), "unknown_process_app_status_21");
}

TEST(UtlProcmodelItem, EachKindInTheRuleLanguage) {
    // The object type matters in the rows of kind 1, where it picks the selector prefix: 14 gives
    // "brtype", while 4 has no prefix and puts the null selector text inside the item. Kind 8
    // compares the text exactly, so a capital letter moves "Invoked_by_process" to the %misc form.
    struct { int32_t kind; vob_mtype_t mtype; const char *text; const char *want; } cases[] = {
        {0, 0, "x", "** null %condition item type **"},
        {1, 14, "main", "%control_object(brtype:main)"},
        {1, 4, "t", "%control_object(**null object selector kind**:t)"},
        {2, 0, "due", "%op_arg(%pvar,due)"},
        {3, 0, "p", "%op_arg(%property,p)"},
        {4, 0, "s", "%op_arg(%from_state,s)"},
        {5, 0, "s", "%op_arg(%to_state,s)"},
        {6, 0, "sub", "%op_ag(%from_sttype,sub)"},
        {7, 0, "t", "%op_arg(%to_sttype,t)"},
        {8, 0, "invoked_by_process", "%invoked_by_process()"},
        {8, 0, "Invoked_by_process", "%misc(Invoked_by_process)"},
        {8, 0, "build", "%misc(build)"},
        {9, 0, "x", "** unknown %condition item type **"},
        {-1, 0, "x", "** unknown %condition item type **"},
    };
    for (const auto &c : cases) {
        // The braces fill the item by position: kind, object type, text. The item borrows the text
        // pointer from the table.
        vob_procdef_cond_item_t item{c.kind, c.mtype, c.text};
        EXPECT_STREQ(utl_item_sel_to_str(&item), c.want) << c.kind << " " << c.text;
    }
}

TEST(UtlProcmodelParse, PvarActionExecAndClassTexts) {
    // The parse yields two results: the variable type and, for type 2, the object type that the
    // text names, such as 14 for "brtype". "none" is a valid type 1 with object type 0, unlike an
    // unknown text, which gives 0 for both.
    struct { const char *text; vob_procdef_pvar_type_t type; vob_mtype_t mtype; } pvars[] = {
        {"none", 1, 0}, {"brtype", 2, 14}, {"oid", 0, 0}, {"project", 2, 28},
        {"None", 0, 0}, {"", 0, 0}, {nullptr, 0, 0},
    };
    for (const auto &c : pvars) {
        // A value no row expects, so the check below proves that the parse writes the object type
        // even when it refuses the text or gets null.
        vob_mtype_t m = -7;
        EXPECT_EQ(utl_str_to_pvar_type(c.text, &m), c.type) << (c.text ? c.text : "null");
        EXPECT_EQ(m, c.mtype) << (c.text ? c.text : "null");
    }
    // Each text goes through three parsers, so a row also shows that the other two refuse it. The
    // class of "null" is 0, the same answer as for an unknown text.
    struct { const char *text; int32_t action, exec, cls; } texts[] = {
        {"preop", 1, 0, 0},   {"postop_ok", 2, 0, 0}, {"postop_fail", 3, 0, 0},
        {"perl", 0, 1, 0},    {"basic", 0, 2, 0},     {"Perl", 0, 0, 0},
        {"any", 0, 0, 1},     {"type", 0, 0, 2},      {"version", 0, 0, 4},
        {"element", 0, 0, 16}, {"typed_obj", 0, 0, 32}, {"pvob_obj", 0, 0, 64},
        {"null", 0, 0, 0},    {"", 0, 0, 0},
    };
    for (const auto &c : texts) {
        EXPECT_EQ(utl_str_to_procdef_action_type(c.text), c.action) << c.text;
        EXPECT_EQ(utl_str_to_procdef_exec_type(c.text), c.exec) << c.text;
        EXPECT_EQ(utl_str_to_mtype_class(c.text), c.cls) << c.text;
    }
    EXPECT_EQ(utl_str_to_procdef_action_type(nullptr), 0);
    EXPECT_EQ(utl_str_to_procdef_exec_type(nullptr), 0);
    EXPECT_EQ(utl_str_to_mtype_class(nullptr), 0);
}

TEST(UtlProcmodelClass, EveryClassAndTheFallback) {
    // The named classes are single bits, but a combination is not split into its parts: 3 is 1 and
    // 2 together, 17 is 16 and 1, and both print the fallback. The bit 8 has no name either.
    struct { vob_mtype_class_t cls; const char *text; } cases[] = {
        {0, "null"}, {1, "any"}, {2, "type"}, {4, "version"}, {16, "element"},
        {32, "typed_obj"}, {64, "pvob_obj"}, {3, "unknown_mtype_class_str_3"},
        {8, "unknown_mtype_class_str_8"}, {17, "unknown_mtype_class_str_17"},
    };
    for (const auto &c : cases) EXPECT_STREQ(utl_mtype_class_to_str(c.cls), c.text) << c.cls;
}

}  // namespace
