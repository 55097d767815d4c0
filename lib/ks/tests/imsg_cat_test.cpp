/*
 * Checks message catalogues at three levels: lookups in a catalogue opened from memory or a file,
 * the search that turns a name into a file, and the message system printing catalogue texts in
 * place of built-in ones. Inputs are built by cat_write, then used whole, cut short or patched at
 * offsets recorded in a cat_layout. The search tests share a fixture that points the product home
 * into a temporary root, and the printing scenarios run in child processes whose output the parent
 * compares. The last test compares lookups with glibc's catgets.
 */
#include "lib/ks/imsg_cat.h"

#include "lib/ks/imsg.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/tests/support/cat_writer.h"
#include "lib/ks/tests/support/child_run.h"

#include "tests/common/peer.h"
#include "tests/common/run_cmd.h"
#include "tests/common/temp_dir.h"
#include "tests/common/fresh_process.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <nl_types.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// Sets 7 and 9 (no 8), a deleted set 5, sparse and deleted messages.
std::vector<cat_set_spec> sample_sets() {
    // Order counts as well as number: layout indexes follow this list, so index 1 is the deleted
    // set 5 and index 3 is set 9. Deleted entries keep a text, which would show up if a lookup
    // ignored the flag.
    return {
        {1, {{1, "one"}, {2, "two"}, {5, "five"}, {100, "hundred"}, {101, ""}}},
        {5, {{1, "from a deleted set"}}, true},
        {7, {{1, "seven one"}, {3, "seven three", true}, {4, "seven four"}}},
        {9, {{2, "nine two\n"}}},
        {300, {{7, "far away"}}},
    };
}

struct lookup {
    int set, msg;
    const char *want;  // null: the default
};
const lookup kLookups[] = {
    {1, 1, "one"},       {1, 2, "two"},      {1, 3, nullptr},   {1, 5, "five"},
    {1, 100, "hundred"}, {1, 101, ""},       {1, 0, nullptr},   {1, -1, nullptr},
    {1, 1000, nullptr},  {5, 1, nullptr},    {7, 1, "seven one"}, {7, 3, nullptr},
    {7, 4, "seven four"}, {8, 1, nullptr},   {9, 2, "nine two\n"}, {9, 1, nullptr},
    {0, 1, nullptr},     {300, 7, "far away"}, {301, 7, nullptr}, {-5, 1, nullptr},
};

void expect_lookups(imsg_cat_t *cat) {
    for (const lookup &l : kLookups) {
        SCOPED_TRACE("set " + std::to_string(l.set) + " msg " + std::to_string(l.msg));
        // A row without a wanted text must get the caller's default back, whether the set or the
        // message is absent, deleted, zero or negative.
        EXPECT_STREQ(imsg_cat_gets(cat, l.set, l.msg, "dflt"), l.want ? l.want : "dflt");
    }
}

TEST(ImsgCat, LookupsInBothLoadModes) {
    bytes b = cat_write(sample_sets());
    for (int mode : {IMSG_CAT_LOAD_LAZY, IMSG_CAT_LOAD_ALL}) {
        SCOPED_TRACE(mode);
        imsg_cat_t *cat = imsg_cat_open_buffer(b.data(), b.size(), "buf", mode);
        ASSERT_NE(cat, nullptr);
        ASSERT_NE(cat, IMSG_CAT_NOMEM);
        expect_lookups(cat);
        expect_lookups(cat);  // loaded sets answer the same
        imsg_cat_close(cat);
    }
    // Both failure values of an open act as a catalogue without messages, so a caller may look up
    // texts without testing the handle, as found() does below.
    EXPECT_STREQ(imsg_cat_gets(nullptr, 1, 1, "dflt"), "dflt");
    EXPECT_STREQ(imsg_cat_gets(IMSG_CAT_NOMEM, 1, 1, "dflt"), "dflt");
}

TEST(ImsgCat, RefusedFilesSayWhyOnStandardError) {
    orvo_test::temp_dir dir("imsgcat_");
    const bytes good = cat_write(sample_sets());
    bytes far_first = good;
    // The 8 bytes at offset 24 locate the first set, here 100 bytes past the end. The short header
    // row, cut to 31 bytes, loses the last byte of this field.
    cat_put64(far_first, 24, good.size() + 100);
    struct row {
        const char *what;
        bytes file;
        std::string line;  // with "<path>" for the file's path
    } rows[] = {
        {"0 sets", cat_write({}, nullptr, 1, 0), "Message Catalog System: <path> has 0 sets!\n"},
        {"-3 sets", cat_write(sample_sets(), nullptr, 1, -3),
         "Message Catalog System: <path> has -3 sets!\n"},
        {"version 2", cat_write(sample_sets(), nullptr, 2),
         "Message Catalog System: <path> is version 2, we need 1.\n"},
        {"short header", bytes(good.begin(), good.begin() + 31), "Message Catalog System: corrupt file.\n"},
        {"bad magic", bytes(64, 'x'), "Message Catalog System: corrupt file.\n"},
        {"first set past the end", far_first, "Message Catalog System: corrupt file.\n"},
        {"more sets than the file can hold", cat_write(sample_sets(), nullptr, 1, 0x7FFFFFFF),
         "Message Catalog System: corrupt file.\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string path = dir / "bad.cat";
        cat_write_file(path, r.file);
        std::string want = r.line;
        size_t at = want.find("<path>");
        if (at != std::string::npos) want.replace(at, 6, path);
        testing::internal::CaptureStderr();
        imsg_cat_t *cat = imsg_cat_open_file(path.c_str(), IMSG_CAT_LOAD_LAZY);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
        EXPECT_EQ(cat, nullptr);
    }
    EXPECT_EQ(imsg_cat_open_file((dir / "missing.cat").c_str(), 0), nullptr);
}

TEST(ImsgCat, DamagedSetsAreAbsentAndTheOthersStay) {
    cat_layout l;
    const bytes good = cat_write(sample_sets(), &l);
    // Set index 3 is set 9 (one message "nine two\n", 10 bytes of text).
    struct row {
        const char *what;
        // In a set record the patched fields are the records offset at 16, the block offset at 24,
        // the block length at 32 and the message count at 36. A message record has its text offset
        // at 8.
        size_t off;
        int width;  // 4 or 8
        // The block of 10 bytes takes text offsets 0 to 9, so 10 is the first bad one, and a
        // length of 9 cuts off the NUL. An offset of ~0ull - 3 wraps round to a small number once
        // 4 or more is added, so a plain sum check would let it pass.
        uint64_t value;
    } rows[] = {
        {"text offset past the block", l.msg_records[3] + 8, 8, 10},
        {"text offset far away", l.msg_records[3] + 8, 8, 0xFFFFFFF0u},
        {"block without its NUL", l.set_record[3] + 32, 4, 9},
        {"block past the end", l.set_record[3] + 32, 4, 0x7FFFFFFF},
        {"block offset past the end", l.set_record[3] + 24, 8, ~0ull},
        {"message count past the end", l.set_record[3] + 36, 4, 0xFFFFFFFF},
        {"records offset past the end", l.set_record[3] + 16, 8, ~0ull - 3},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        for (int mode : {IMSG_CAT_LOAD_LAZY, IMSG_CAT_LOAD_ALL}) {
            bytes b = good;
            if (r.width == 4) cat_put32(b, r.off, static_cast<uint32_t>(r.value));
            else cat_put64(b, r.off, r.value);
            imsg_cat_t *cat = imsg_cat_open_buffer(b.data(), b.size(), "buf", mode);
            // Damage inside one set does not refuse the file, even when the sets are loaded at
            // opening.
            ASSERT_NE(cat, nullptr);
            EXPECT_STREQ(imsg_cat_gets(cat, 9, 2, "dflt"), "dflt");
            // Set 7 comes before the damaged set and set 300 after it, so the chain must be
            // followed through the damaged record.
            EXPECT_STREQ(imsg_cat_gets(cat, 7, 4, "dflt"), "seven four");
            EXPECT_STREQ(imsg_cat_gets(cat, 300, 7, "dflt"), "far away");
            imsg_cat_close(cat);
        }
    }
    // A chain that leaves the file makes the whole file unusable.
    bytes b = good;
    // Offset 8 of a set record links to the next set; this one belongs to the deleted set 5, whose
    // link is still followed. The new target lies inside the file, but only 20 bytes remain there
    // and a record's fields reach byte 40.
    cat_put64(b, l.set_record[1] + 8, good.size() - 20);
    testing::internal::CaptureStderr();
    EXPECT_EQ(imsg_cat_open_buffer(b.data(), b.size(), "buf", 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Message Catalog System: corrupt file.\n");
}

TEST(ImsgCat, EveryCutAndEveryByteChangeIsSurvived) {
    const bytes good = cat_write(sample_sets());
    auto use = [](const bytes &b) {
        for (int mode : {IMSG_CAT_LOAD_LAZY, IMSG_CAT_LOAD_ALL}) {
            imsg_cat_t *cat = imsg_cat_open_buffer(b.data(), b.size(), "buf", mode);
            for (const lookup &l : kLookups) {
                const char *t = imsg_cat_gets(cat, l.set, l.msg, "dflt");
                // A refused file leaves cat null and the lookup gives the default. Texts are not
                // compared, because a changed byte may rightly alter a text or a number.
                ASSERT_NE(t, nullptr);
                (void)strlen(t);  // a text is always terminated inside its block
            }
            imsg_cat_close(cat);
        }
    };
    // Refused files report on standard error; capturing it keeps those lines out of the test
    // output.
    testing::internal::CaptureStderr();
    for (size_t n = 0; n < good.size(); n++) use(bytes(good.begin(), good.begin() + n));
    for (size_t i = 0; i < good.size(); i++)
        for (unsigned char v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            bytes b = good;
            b[i] = v;
            use(b);
        }
    testing::internal::GetCapturedStderr();
}

class ImsgCatSearch : public ::testing::Test {
protected:
    // Declared first because members are initialised in order and the three paths below are built
    // from it.
    orvo_test::host_root root{"imsgcat_search_"};
    std::string home = root / "home", msghome = root / "msghome", nls = root / "nls";
    void SetUp() override {
        for (const char *d : {"home/bin/resdll", "msghome/bin/resdll", "nls"}) root.make_dirs(d);
        ASSERT_EQ(ntregy_set_param(NTREGY_PRODUCT_HOME, home.c_str(), nullptr), 0u);
        // Values inherited from the environment would change which files are searched and in which
        // language.
        unsetenv("NLSPATH");
        unsetenv("LANG");
    }
    void TearDown() override {
        unsetenv("NLSPATH");
        unsetenv("LANG");
    }
    static void put(const std::string &path, const char *text) {
        cat_write_file(path, cat_write({{1, {{1, text}}}}));
    }
    static std::string found(const char *name) {
        imsg_cat_t *cat = imsg_cat_open(name, 0);
        // The text is copied before the close, so the result does not depend on the catalogue's
        // memory.
        std::string t = imsg_cat_gets(cat, 1, 1, "none");
        imsg_cat_close(cat);
        return t;
    }
};

TEST_F(ImsgCatSearch, NlspathThenMessageHomeThenProductHome) {
    // The product home is read once per process.
    ORVO_IN_FRESH_PROCESS();
    // Sources are added from weakest to strongest, and each new one must hide those before it
    // while their files stay in place.
    put(home + "/bin/resdll/lib_ENU.cat", "product home");
    EXPECT_EQ(found("lib"), "product home");
    ASSERT_EQ(ntregy_set_param(NTREGY_ORVO_MSG_HOME, msghome.c_str(), nullptr), 0u);
    put(msghome + "/bin/resdll/lib_ENU.cat", "message home");
    EXPECT_EQ(found("lib"), "message home");
    put(nls + "/lib.ENU.cat", "nlspath");
    // Semicolons separate the elements; %N becomes the name and %L the language. The first element
    // leads to no file, so the search must go on to the second.
    setenv("NLSPATH", (nls + "/none/%N.cat;" + nls + "/%N.%L.cat").c_str(), 1);
    EXPECT_EQ(found("lib"), "nlspath");
    EXPECT_EQ(found("other"), "none");
    // An expanded element longer than 1023 bytes is skipped, not cut.
    std::string deep = "/" + std::string(900, 'd') + "/%N%N%N%N%N%N%N%N%N%N.cat";
    // The name has 20 letters, so ten %N expand to 200 and the path to 1 + 900 + 1 + 200 + 4 =
    // 1106 bytes. Unexpanded the element has 926, so the limit applies to the result.
    setenv("NLSPATH", (deep + ";" + nls + "/%N.%L.cat").c_str(), 1);
    put(nls + "/librarywithalongname.ENU.cat", "after the long one");
    EXPECT_EQ(found("librarywithalongname"), "after the long one");
    // A name with a separator is a path; the list is not searched.
    EXPECT_EQ(found((nls + "/lib.ENU.cat").c_str()), "nlspath");
    // No language is inserted into a path: lib.ENU.cat exists in the same directory, yet nothing
    // is found.
    EXPECT_EQ(found((nls + "/lib.cat").c_str()), "none");
    EXPECT_EQ(imsg_cat_open("", 0), IMSG_CAT_NOMEM);
    EXPECT_EQ(imsg_cat_open(nullptr, 0), IMSG_CAT_NOMEM);
}

TEST_F(ImsgCatSearch, LanguageFromLang) {
    struct row {
        const char *lang;  // null: unset
        // The country can matter: en_US and en_GB differ, as do zh_TW and zh_CN. What follows a
        // dot or @ does not change the code, and the bare "deu" falls back to ENU.
        const char *code;
    } rows[] = {{nullptr, "ENU"},   {"C", "ENU"},         {"en_US.UTF-8", "ENU"},
                {"en_GB", "ENG"},   {"de_DE.UTF-8", "DEU"}, {"fr_CA", "FRA"},
                {"zh_TW.Big5", "CHT"}, {"zh_CN", "CHS"},  {"pt_BR", "PTB"},
                {"deu", "ENU"},     {"ja_JP@x", "JPN"}};
    for (const row &r : rows) {
        if (r.lang) setenv("LANG", r.lang, 1);
        else unsetenv("LANG");
        char code[4];
        imsg_cat_language(code);
        EXPECT_STREQ(code, r.code) << (r.lang ? r.lang : "(unset)");
    }
    setenv("LANG", "de_DE.UTF-8", 1);
    setenv("NLSPATH", (nls + "/%N_%L.cat").c_str(), 1);
    put(nls + "/lib_DEU.cat", "deutsch");
    EXPECT_EQ(found("lib"), "deutsch");
}

// ---- the message system ----

std::vector<cat_set_spec> ks_lib_catalogue() {
    // These are catalogue message numbers, while the scenario passes table indexes: index 3 is
    // message 6, 8 is 11 and 71 is 79. A %n would take an argument as an address to write to and
    // shift the ones after it.
    return {
        {9, {{2, "%d\n"}}},  // "%s\n": another argument type, refused
        {10,
         {{6, "Datei \"%s\" nicht zu oeffnen: %s\n"},
          {11, "Zweideutige Antwort\n"},
          {18, "Warnung: "},
          {79, "%s.%n host \"%s\", pid %d, user \"%s\"\n"}}},  // %n: refused
    };
}

CHILD_SCENARIO(cat_texts) {
    imsg_print(IMSG_TYPE_OUTPUT, _imsg_ks_msg_table_adr(), 8);
    imsg_print(IMSG_TYPE_WARNING, _imsg_ks_msg_table_adr(), 3, "f", "nope");
    char buf[256];
    imsg_snprintf(buf, sizeof buf, _imsg_ks_msg_table_adr(), 71, "A", "h", 3, "u");
    printf("%s", buf);
    imsg_print(IMSG_TYPE_OUTPUT, _ks_ks_msg_table_adr(), 0, "plain");
    fflush(stdout);
}

TEST_F(ImsgCatSearch, MessagesUseCatalogueTextsWhoseDirectivesMatch) {
    cat_write_file(home + "/bin/resdll/ks_lib_ENU.cat", cat_write(ks_lib_catalogue()));
    child_result r = child_run("cat_texts", {"LANG=C"});
    // The first line is the catalogue's; the other two come from the built-in texts, since both
    // replacements were refused.
    EXPECT_EQ(r.out, "Zweideutige Antwort\nA. host \"h\", pid 3, user \"u\"\nplain\n");
    // Message 18 supplies the prefix, so prefix and body are both translated.
    EXPECT_NE(r.err.find(": Warnung: Datei \"f\" nicht zu oeffnen: nope\n"), std::string::npos) << r.err;
}

// The directive matches the %d of the catalogue texts, so they are accepted; "builtin" in the
// output would mean a catalogue was not used.
constexpr imsg_msg_def lib_defs[] = {{1, "builtin %d\n"}};
IMSG_DEFINE_TABLE(lib1, "cat1", "t/1", 1, lib_defs);
IMSG_DEFINE_TABLE(lib2, "cat2", "t/2", 1, lib_defs);
IMSG_DEFINE_TABLE(lib3, "cat3", "t/3", 1, lib_defs);
IMSG_DEFINE_TABLE(lib4, "cat4", "t/4", 1, lib_defs);
IMSG_DEFINE_TABLE(lib5, "cat5", "t/5", 1, lib_defs);
IMSG_DEFINE_TABLE(lib6, "cat6", "t/6", 1, lib_defs);
const imsg_msg_table_t *const kLibs[] = {&lib1, &lib2, &lib3, &lib4, &lib5, &lib6};

int open_catalogues() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (dirent *e = readdir(d)) {
        char link[1024];
        ssize_t len = readlinkat(dirfd(d), e->d_name, link, sizeof link - 1);
        // readlinkat writes no NUL, so the string is built from len. Entries that are not links
        // return -1 and fail the length test.
        if (len > 4 && std::string(link, len).compare(len - 4, 4, ".cat") == 0) n++;
    }
    closedir(d);
    return n;
}

CHILD_SCENARIO(cat_cache) {
    // Six tables share five open catalogues, so round 1 has to reopen at least one and still print
    // its text.
    for (int round = 0; round < 2; round++)
        for (const imsg_msg_table_t *t : kLibs) imsg_print(IMSG_TYPE_OUTPUT, t, 0, round);
    printf("open %d\n", open_catalogues());
}

TEST_F(ImsgCatSearch, FiveCataloguesStayOpenAndEvictedOnesReopen) {
    for (int i = 1; i <= 6; i++)
        cat_write_file(nls + "/cat" + std::to_string(i) + ".cat",
                       cat_write({{1, {{1, "library " + std::to_string(i) + " %d\n"}}}}));
    child_result r = child_run("cat_cache", {"NLSPATH=" + nls + "/%N.cat"});
    std::string want;
    for (int round = 0; round < 2; round++)
        for (int i = 1; i <= 6; i++) want += "library " + std::to_string(i) + " " + std::to_string(round) + "\n";
    EXPECT_EQ(r.out, want + "open 5\n");
}

// %1!s! takes argument 1 with conversion s, so a text may use its arguments in another order: the
// second one prints "two before one".
constexpr imsg_msg_def pos_defs[] = {{1, "%1!s! then %2!s!\n"}, {2, "%2!s! before %1!s!\n"}};
IMSG_DEFINE_TABLE(pos_lib, "catpos", "t/pos", 1, pos_defs);

CHILD_SCENARIO(cat_positional) {
    char buf[256];
    for (int i = 0; i < 2; i++) {
        int n = imsg_snprintf(buf, sizeof buf, &pos_lib, i, "one", "two");
        printf("%s", n >= 0 ? buf : "failed\n");
    }
    fflush(stdout);
}

// An insert whose conversion is more than one directive ("s " here) is not
// the built-in's, so its text is never used.
TEST_F(ImsgCatSearch, PositionalTextsReadTheirInsertsExactlyOrAreNotUsed) {
    cat_write_file(nls + "/catpos.cat",
                   cat_write({{1, {{1, "%1!s !after %2!s!\n"}, {2, "%1!s! nach %2!s!\n"}}}}));
    child_result r = child_run("cat_positional", {"NLSPATH=" + nls + "/%N.cat"});
    // Message 1 keeps its built-in text. Message 2 is replaced although its inserts come in the
    // other order, since they are matched by number, not by place.
    EXPECT_EQ(r.out, "one then two\none nach two\n");
}

// ---- against the C library's catalogues ----

TEST(ImsgCatPeer, LookupsAgreeWithGlibcCatgets) {
    bool have = system("command -v gencat >/dev/null 2>&1") == 0;  // glibc's catalogue compiler
    ORVO_REQUIRE_PEER(have, "gencat");
    orvo_test::temp_dir dir("imsgcat_glibc_");
    auto sets = sample_sets();
    std::string src = cat_gencat_source(sets);
    {
        FILE *f = fopen((dir / "s.msg").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(src.c_str(), f);
        // Closing flushes the source to the file before gencat reads it.
        fclose(f);
    }
    std::string out = orvo_test::run_cmd("gencat " + dir / "glibc.cat" + " " + dir / "s.msg");
    ASSERT_EQ(out, "") << src;
    nl_catd glibc = catopen((dir / "glibc.cat").c_str(), 0);
    ASSERT_NE(glibc, reinterpret_cast<nl_catd>(-1));
    bytes ours = cat_write(sets);
    imsg_cat_t *cat = imsg_cat_open_buffer(ours.data(), ours.size(), "ours", 0);
    ASSERT_NE(cat, nullptr);
    int compared = 0;
    // 11 sets by 12 messages make the 132 comparisons checked below. Sets 2, 6, 8, 10, 299 and 301
    // do not exist and 5 is deleted, so both sides must give the default there.
    for (int set : {1, 2, 5, 6, 7, 8, 9, 10, 299, 300, 301})
        for (int msg : {1, 2, 3, 4, 5, 6, 7, 8, 99, 100, 101, 102}) {
            std::string g = catgets(glibc, set, msg, "dflt");
            EXPECT_EQ(imsg_cat_gets(cat, set, msg, "dflt"), g) << set << "." << msg;
            compared++;
        }
    EXPECT_EQ(compared, 132);
    imsg_cat_close(cat);
    catclose(glibc);
}

}  // namespace
