// Name tables of the object model: every listed value and parse candidate,
// fallbacks, the per-conversion buffers and a translating catalogue.
#include "lib/vob/names/utl_names.h"

#include "lib/ks/imsg.h"
#include "lib/vob/names/utl_procmodel.h"

#include "lib/ks/tests/support/cat_writer.h"
#include "lib/vob/names/vob_msg_tables.h"
#include "lib/vob/names/vob_ops.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The position in the list is the kind's number. Several kinds share a text, for example "derived
// object" at 9, 22 and 26, so printing cannot always be reversed.
const char *const kMtypeTexts[] = {
    "**null meta type**", "versioned object base", "directory element", "directory version",
    "tree element", "file element", "derived object version", "symbolic link", "version",
    "derived object", "hyperlink", "branch", "pool", "element type", "branch type",
    "attribute type", "hyperlink type", "trigger type", "replica type", "view private object",
    "label type", "view private object", "derived object", "view private object", "replica",
    "view db object", "derived object", "activity type", "activity", "state type", "state",
    "role", "user", "baseline", "domain", "component", "folder", "project", "activity",
    "stream", "timeline", "baseline", "tqx legacy", "policy", "rolemap"};
// The loops below run to 45. A text left out would shift all later kinds by one, and this stops
// the build instead.
static_assert(sizeof kMtypeTexts / sizeof kMtypeTexts[0] == 45);

TEST(UtlNamesMtype, EveryKindPrintsItsTextAndUnlistedOnesTheFallback) {
    for (int m = 0; m < 45; ++m) EXPECT_STREQ(utl_mtype_to_str(m), kMtypeTexts[m]) << m;
    // 45 is the first value past the table and -1 lies below it; the fallback shows the number in
    // both cases.
    EXPECT_STREQ(utl_mtype_to_str(45), "**unknown meta type (45)**");
    EXPECT_STREQ(utl_mtype_to_str(-1), "**unknown meta type (-1)**");
    EXPECT_STREQ(utl_mtype_to_str(99), "**unknown meta type (99)**");
}

TEST(UtlNamesMtype, ParseTakesTheFirstCandidateExactly) {
    // Matching is exact: another case, a trailing space or a shortened word gives 0, the same
    // value as the null kind. A text shared by several kinds gives the first candidate, so
    // "derived object" is 9 and not 22 or 26. "project", "stream" and "component" give 28,
    // although kinds 37, 39 and 35 print them.
    struct { const char *text; vob_mtype_t want; } cases[] = {
        {"version", 8}, {"Version", 0}, {"version ", 0}, {"versio", 0}, {"", 0},
        {"**null meta type**", 0}, {"directory version", 3}, {"tree element", 4},
        {"view private object", 19}, {"derived object", 9}, {"activity", 28},
        {"baseline", 33}, {"stream", 28}, {"project", 28}, {"component", 28}, {"folder", 36},
        {"timeline", 40}, {"tqx legacy", 42}, {"replica type", 18}, {"label type", 20},
        {"view db object", 25}, {"policy", 43}, {"rolemap", 44},
        {"**unknown meta type (45)**", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(utl_str_to_mtype(c.text), c.want) << c.text;
    EXPECT_EQ(utl_str_to_mtype(nullptr), 0);
    // Every printed kind parses to a kind with the same text (the process-model
    // names to the older activity kind), never to 35, 37, 38, 39 or 41.
    for (int m = 0; m < 45; ++m) {
        // Copied, because printing the parsed kind further down writes into the same buffer.
        std::string text = utl_mtype_to_str(m);
        vob_mtype_t back = utl_str_to_mtype(text.c_str());
        if (text == "project" || text == "stream" || text == "component") {
            EXPECT_EQ(back, 28) << m;
        } else {
            // Texts are compared and not numbers, since a repeated text leads back to its first
            // kind: 41 prints "baseline", which parses to 33.
            EXPECT_EQ(text, utl_mtype_to_str(back)) << m;
        }
        // These five kinds can be printed but are not reachable by parsing, so a caller that reads
        // a kind from text must be ready for the older one.
        for (int never : {35, 37, 38, 39, 41}) EXPECT_NE(back, never) << m;
    }
}

struct objsel_case {
    vob_objsel_kind_t kind;
    const char *text;  // null: the fallback
    vob_mtype_t mtype;
};
// Kinds 1, 15 and 16 have no text of their own. Several selectors lead to one kind: "vob",
// "replicauuid" and "vobuuid" all map to 1, and 0 means that the selector fixes no kind.
const objsel_case kObjsels[] = {
    {0, "**null object selector kind**", 0}, {1, nullptr, 0}, {2, "oid", 0}, {3, "dbid", 0},
    {4, "vob", 1}, {5, "hlink", 10}, {6, "pool", 12}, {7, "attype", 15}, {8, "brtype", 14},
    {9, "eltype", 13}, {10, "hltype", 16}, {11, "lbtype", 20}, {12, "rptype", 18},
    {13, "trtype", 17}, {14, "replica", 24}, {15, nullptr, 0}, {16, nullptr, 0},
    {17, "actype", 27}, {18, "activity", 28}, {19, "sttype", 29}, {20, "state", 30},
    {21, "role", 31}, {22, "user", 32}, {23, "checkpoint", 33}, {24, "domain", 34},
    {25, "login", 0}, {26, "delem", 2}, {27, "felem", 5}, {28, "dver", 3}, {29, "fver", 8},
    {30, "dover", 6}, {31, "do", 9}, {32, "branch", 11}, {33, "slink", 7}, {34, "folder", 28},
    {35, "project", 28}, {36, "stream", 28}, {37, "anyactivity", 28}, {38, "component", 28},
    {39, "baseline", 33}, {40, "wko", 0}, {41, "replicauuid", 1}, {42, "vobuuid", 1},
    {43, "sibrep", 0}, {44, "policy", 43}, {45, "rolemap", 44},
};

TEST(UtlNamesObjsel, EveryKindPrintsParsesAndMaps) {
    for (const objsel_case &c : kObjsels) {
        SCOPED_TRACE(c.kind);
        std::string want = c.text ? c.text
                                  : "**unknown object selector kind (" + std::to_string(c.kind) + ")**";
        EXPECT_EQ(utl_objsel_kind_to_str(c.kind), want);
        // Neither the null text nor a fallback text can be parsed back to its number. Both give 0,
        // so 0 also stands for text that was not recognised.
        EXPECT_EQ(utl_str_to_objsel_kind(want.c_str()), c.text && c.kind != 0 ? c.kind : 0);
        EXPECT_EQ(utl_objsel_kind_to_mtype(c.kind), c.mtype);
    }
    for (int k : {46, -1}) EXPECT_EQ(utl_objsel_kind_to_mtype(k), 0) << k;
    EXPECT_STREQ(utl_objsel_kind_to_str(46), "**unknown object selector kind (46)**");
    EXPECT_EQ(utl_str_to_objsel_kind("brtype "), 0);
    EXPECT_EQ(utl_str_to_objsel_kind("Brtype"), 0);
    EXPECT_EQ(utl_str_to_objsel_kind(nullptr), 0);
}

TEST(UtlNamesObjsel, MetaTypesSelectWithTheirKind) {
    // This table is not the inverse of the one above. Kind 36 selects with 34, "folder", but
    // selector 34 maps to kind 28; kinds 28, 38 and 42 all select with 18. A 0 marks a kind
    // without a selector.
    const vob_objsel_kind_t want[] = {0,  4,  26, 28, 0,  27, 30, 33, 29, 31, 5,  32, 6,  9,  8,
                                      7,  10, 13, 12, 0,  11, 0,  0,  0,  14, 0,  0,  17, 18, 19,
                                      20, 21, 22, 23, 24, 38, 34, 35, 18, 36, 37, 39, 18, 44, 45};
    for (int m = 0; m < 45; ++m) EXPECT_EQ(utl_mtype_to_objsel_kind(m), want[m]) << m;
    for (int m : {45, -1}) EXPECT_EQ(utl_mtype_to_objsel_kind(m), 0) << m;
}

// All these printers share one signature, so a single loop can run them. The field what appears
// only in the message of a failed check.
struct small_case {
    const char *(*fn)(int32_t);
    const char *what;
    int32_t value;
    const char *text;
};
// The event kinds have gaps at 4 and 10 inside their range, which must print the fallback. Two
// printers differ from the rest: utl_replica_preserve_to_str gives its null text for unlisted
// values, without the number, and utl_poolkind_to_name gives a single word such as
// "unknown_pool_kind_-2".
const small_case kSmall[] = {
    {utl_evkind_to_str, "evkind", 0, "**null event kind**"},
    {utl_evkind_to_str, "evkind", 1, "create"},
    {utl_evkind_to_str, "evkind", 2, "destroy sub-object of"},
    {utl_evkind_to_str, "evkind", 3, "checkout"},
    {utl_evkind_to_str, "evkind", 4, "**unknown event kind (4)**"},
    {utl_evkind_to_str, "evkind", 5, "lock"},
    {utl_evkind_to_str, "evkind", 6, "modify"},
    {utl_evkind_to_str, "evkind", 7, "modify meta-data"},
    {utl_evkind_to_str, "evkind", 8, "unlock"},
    {utl_evkind_to_str, "evkind", 9, "import"},
    {utl_evkind_to_str, "evkind", 10, "**unknown event kind (10)**"},
    {utl_poolkind_to_str, "poolkind", 0, "**null pool kind**"},
    {utl_poolkind_to_str, "poolkind", 1, "source pool"},
    {utl_poolkind_to_str, "poolkind", 2, "derived pool"},
    {utl_poolkind_to_str, "poolkind", 3, "cleartext pool"},
    {utl_poolkind_to_str, "poolkind", 4, "**unknown pool kind (4)**"},
    {utl_poolkind_to_name, "poolname", 0, "null_pool_kind"},
    {utl_poolkind_to_name, "poolname", 1, "source"},
    {utl_poolkind_to_name, "poolname", 2, "derived"},
    {utl_poolkind_to_name, "poolname", 3, "cleartext"},
    {utl_poolkind_to_name, "poolname", -2, "unknown_pool_kind_-2"},
    {utl_occurs_to_str, "occurs", 0, "**null occurs**"},
    {utl_occurs_to_str, "occurs", 1, "one version per element"},
    {utl_occurs_to_str, "occurs", 2, "one version per branch"},
    {utl_occurs_to_str, "occurs", 3, "one per version"},
    {utl_occurs_to_str, "occurs", 4, "**unknown occurs value (4)**"},
    {utl_globalness_to_str, "globalness", 0, "this VOB (ordinary type)"},
    {utl_globalness_to_str, "globalness", 1, "global"},
    {utl_globalness_to_str, "globalness", 2, "this VOB (local copy of global type)"},
    {utl_globalness_to_str, "globalness", 3, "as is"},
    {utl_globalness_to_str, "globalness", 4, "**unknown globalness value (4)**"},
    {utl_mergetype_to_str, "mergetype", 0, "auto"},
    {utl_mergetype_to_str, "mergetype", 1, "user"},
    {utl_mergetype_to_str, "mergetype", 2, "never"},
    {utl_mergetype_to_str, "mergetype", 3, "copy"},
    {utl_mergetype_to_str, "mergetype", 4, "**unknown mergetype value (4)**"},
    {utl_trkind_to_str, "trkind", 0, "**null trigger kind**"},
    {utl_trkind_to_str, "trkind", 1, "pre-operation"},
    {utl_trkind_to_str, "trkind", 2, "post-operation"},
    {utl_trkind_to_str, "trkind", 3, "**unknown trigger kind value (3)**"},
    {utl_traction_kind_to_str, "traction", 0, "**null trigger action kind**"},
    {utl_traction_kind_to_str, "traction", 1, "execute"},
    {utl_traction_kind_to_str, "traction", 2, "make label"},
    {utl_traction_kind_to_str, "traction", 3, "make attribute"},
    {utl_traction_kind_to_str, "traction", 4, "make hyperlink"},
    {utl_traction_kind_to_str, "traction", 5, "execute (Unix only)"},
    {utl_traction_kind_to_str, "traction", 6, "execute (Windows only)"},
    {utl_traction_kind_to_str, "traction", 7, "**unknown trigger action kind value (7)**"},
    {utl_master_kind_to_str, "master", 0, "**null master kind**"},
    {utl_master_kind_to_str, "master", 1, "shared"},
    {utl_master_kind_to_str, "master", 2, "unshared"},
    {utl_master_kind_to_str, "master", 3, "**unknown master kind value (3)**"},
    {utl_replica_preserve_to_str, "preserve", 0, "**null preserve mode**"},
    {utl_replica_preserve_to_str, "preserve", 1, "identities- and permissions-preserving"},
    {utl_replica_preserve_to_str, "preserve", 2, "non-preserving"},
    {utl_replica_preserve_to_str, "preserve", 3, "permissions-preserving"},
    {utl_replica_preserve_to_str, "preserve", 7, "**null preserve mode**"},
    {utl_replica_preserve_to_str, "preserve", -1, "**null preserve mode**"},
    {utl_namegen_rule_to_str, "namegen", 0, "**null namegen rule**"},
    {utl_namegen_rule_to_str, "namegen", 1, "name always generated"},
    {utl_namegen_rule_to_str, "namegen", 2, "name always supplied by user"},
    {utl_namegen_rule_to_str, "namegen", 3, "name generated if no user-supplied name"},
    {utl_namegen_rule_to_str, "namegen", 4, "**unknown namegen rule value (4)**"},
};

TEST(UtlNamesSmall, EveryValueAndFallbackOfTheSmallTables) {
    for (const small_case &c : kSmall) EXPECT_STREQ(c.fn(c.value), c.text) << c.what << " " << c.value;
}

TEST(UtlNamesStgItem, EveryItemAndTheUnlistedOnes) {
    // The null at position 26 is a gap in the numbering. It must stay in the list, or "VOB
    // hostname file" would no longer stand at 27.
    const char *const items[] = {
        "unknown item", "VOB database", "VOB database logs", "cleartext pool storage",
        "derived object pool storage", "source pool storage", "cleartext pool",
        "derived object pool", "source pool", "reformatting VOB database",
        "dumped database files", "dumping database files", "VOB identifier",
        "replica identifier", "old VOB database", "VOB server lock file",
        "administration lock file", "VOB identity file", "VOB scrubber parameters file",
        "VOB server configuration file", "VOB group identity file", "setup log",
        "administration data", "do space data", "vob space data",
        "fxadm server ACL data base file", nullptr, "VOB hostname file"};
    for (int i = 0; i < 28; ++i) {
        // The number in the fallback can be fixed, as 26 is the only null entry.
        std::string want = items[i] ? items[i] : "**unknown VOB storage item (26)**";
        EXPECT_EQ(utl_stg_item_to_str(i), want) << i;
    }
    EXPECT_STREQ(utl_stg_item_to_str(28), "**unknown VOB storage item (28)**");
}

// Each conversion owns one buffer per thread, written only by itself.
TEST(UtlNamesBuffers, OneBufferPerConversionAndThread) {
    // The pointer is kept on purpose. The second call for another kind returns the same address,
    // so what a points to changes from the first text to "directory element". Callers that need a
    // text longer must copy it.
    const char *a = utl_mtype_to_str(1);
    const char *ev = utl_evkind_to_str(3);
    const char *b = utl_mtype_to_str(2);
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a, "directory element");
    EXPECT_STREQ(ev, "checkout");
    EXPECT_NE(static_cast<const void *>(ev), static_cast<const void *>(a));
    // The short and the long operation name come from two conversions and so from two buffers;
    // both pointers stay usable side by side.
    const char *op = utl_op_to_str(11);
    const char *op_long = utl_op_to_long_str(11);
    // The other thread prints different values through the same two conversions. It is joined
    // before the checks, so its writes are finished and would show if the buffers were shared.
    std::thread([] {
        EXPECT_STREQ(utl_mtype_to_str(8), "version");
        EXPECT_STREQ(utl_op_to_str(12), "mkbranch");
    }).join();
    EXPECT_STREQ(a, "directory element");
    EXPECT_STREQ(op, "mkelem");
    EXPECT_STREQ(op_long, "make element");
    EXPECT_EQ(utl_op_to_str(54), op);  // the fallback shares the printer's buffer
    // The fallback for 54 has just overwritten the short name, while the long name is untouched.
    EXPECT_STREQ(op_long, "make element");
}

// A catalogue of "vob_lib" whose set 33 replaces the texts of mtypes 8 and 6;
// it runs in a fresh process, where the library's catalogue is not yet open.
TEST(UtlNamesCatalogue, TranslatedTextsPrintParseAndAreCut) {
    // In this style googletest starts the test program anew for the child instead of only forking.
    // The child runs the test body from the top, so it makes its own directory and catalogue
    // before it reaches the exit check.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    orvo_test::temp_dir dir("utlnames_");
    // Catalogue entries are found through the table's ids, by position and not by kind: position 6
    // holds the text of kind 8, and position 8 that of kind 6.
    const imsg_msg_table_t *t = _utl_vob_msg_table_adr();
    // Longer than the conversion's buffer, so that the cut is visible: 2000 characters come out as
    // 1023 plus the closing zero.
    std::string long_text(2000, 'x');
    std::string path = dir.path() + "/vob_lib.cat";
    // Index 99 is the long name of operation kind 11.
    cat_write_file(path, cat_write({{t->set, {{t->ids[6], "Fassung"}, {t->ids[8], long_text},
                                              {t->ids[99], long_text}}}}));
    // The %N is replaced by the catalogue's name when it is opened, so "vob_lib" leads to the file
    // written above.
    std::string nlspath = dir.path() + "/%N.cat";
    // The result leaves the child only as its exit status, so the conditions are joined in one
    // bool instead of separate expectations. Texts missing from the catalogue keep their built-in
    // wording, and vob_op_info still holds the untranslated long name.
    EXPECT_EXIT(
        {
            setenv("NLSPATH", nlspath.c_str(), 1);
            bool ok = std::strcmp(utl_mtype_to_str(8), "Fassung") == 0 &&
                      utl_str_to_mtype("Fassung") == 8 && utl_str_to_mtype("version") == 0 &&
                      std::strlen(utl_mtype_to_str(6)) == 1023 &&
                      std::string(utl_mtype_to_str(6)) == long_text.substr(0, 1023) &&
                      std::strcmp(utl_mtype_to_str(2), "directory element") == 0 &&
                      std::string(utl_op_to_long_str(11)) == long_text.substr(0, 1023) &&
                      std::strcmp(utl_op_to_str(11), "mkelem") == 0 &&
                      std::strcmp(vob_op_info(11)->long_name, "make element") == 0;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Parses keep their candidates for one catalogue generation: a catalogue
// that appears after the library's slot was taken over by five other
// libraries is read at the next parse.  Properties keep the names of their
// first parse.  Runs in a fresh process.
bool follows_new_generation(const std::string &dir) {
    const imsg_msg_table_t *t = _utl_vob_msg_table_adr();
    // The path is set while the directory has no catalogue yet, so the first parses work from the
    // built-in texts and store those as candidates.
    setenv("NLSPATH", (dir + "/%N.cat").c_str(), 1);
    bool ok = utl_str_to_mtype("version") == 8 && utl_str_to_property("stream") == 84;
    // Position 756 is the text of property 84. The file exists from here on, but nothing reads it
    // until the library's catalogue is opened again.
    cat_write_file(dir + "/vob_lib.cat",
                   cat_write({{t->set, {{t->ids[6], "Fassung"}, {t->ids[756], "Strom"}}}}));
    // Unchanged generation: the cached candidates still answer.
    ok = ok && utl_str_to_mtype("version") == 8 && utl_str_to_mtype("Fassung") == 0;
    static const char *const fmt[] = {"x"};
    static const int16_t ids[] = {1};
    // The message tables hold only pointers. Static storage keeps the names and formats valid
    // beyond a single pass of the loop.
    static std::string libs[5];
    for (int i = 0; i < 5; ++i) {
        libs[i] = "utl_other" + std::to_string(i);
        cat_write_file(dir + "/" + libs[i] + ".cat", cat_write({{1, {{1, "y"}}}}));
        imsg_msg_table_t other{libs[i].c_str(), "utl/other", 1, 1, fmt, ids};
        char buf[8];
        imsg_snprintf(buf, sizeof buf, &other, 0);
        // Reading "y" and not the built-in "x" proves that this catalogue was really opened and so
        // took a slot.
        ok = ok && std::strcmp(buf, "y") == 0;
    }
    // Kinds now follow the new catalogue in both directions. For properties the two directions
    // part: 84 prints "Strom", but only "stream" from the first parse is still recognised, and
    // "Strom" gives 0.
    return ok && utl_str_to_mtype("Fassung") == 8 && utl_str_to_mtype("version") == 0 &&
           std::strcmp(utl_mtype_to_str(8), "Fassung") == 0 &&
           std::strcmp(utl_property_to_str(84), "Strom") == 0 && utl_str_to_property("stream") == 84 &&
           utl_str_to_property("Strom") == 0;
}

TEST(UtlNamesCatalogue, ParsesFollowANewCatalogueGeneration) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    orvo_test::temp_dir dir("utlnames_");
    // The child is needed because the first parse, the open catalogues and NLSPATH all last for
    // the life of a process. Earlier tests would have filled the candidates already.
    EXPECT_EXIT(std::exit(follows_new_generation(dir.path()) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
