// sidtrek's command line: option values and arguments, the refused
// combinations and missing values (exit 2 with the usage), "-t" names as
// walk positions, and the walk order's rules by feature level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/ks/ks_product.h"
#include "sidtrek/run.h"
#include "sidtrek/walk.h"

namespace {

// The result of one parse as the checks see it. The status starts at -1, which is neither the 0
// nor the 2 that the tests expect, so a value never set would show up as a mismatch.
struct parsed {
    int rc = -1;
    sidtrek_options_t opt;
    std::string err;
};

// Runs the real option parser on a list of words. The program name goes in as its own argument and
// not as argv[0], so words[0] is already the first option.
parsed parse(std::vector<std::string> words) {
    ks_system_init();
    // The parser takes writable char pointers, so argv points straight into the strings of the
    // by-value copy. The copy must not be resized until the parser has returned.
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    parsed p;
    testing::internal::CaptureStderr();
    p.rc = sidtrek_parse_options(int(argv.size()), argv.data(), "sidtrek", &p.opt);
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

// Each row must fail with status 2 and print the full usage. The rows cover an option at the end
// without its value, a max_objs value that is no number or is too large for an int, type names
// that match no kind on either side of the colon, options that exclude each other, a repeated
// option and a wrong count of arguments.
TEST(SidtrekOptions, RefusedAndMissing) {
    struct {
        std::vector<std::string> words;
        const char *says;  // null: only the usage
    } rows[] = {
        {{"-p"}, "Missing profile-path"},
        {{"-m"}, "Missing mapfile-path"},
        {{"-l"}, "Missing logfile-path"},
        {{"-max_objs"}, "Missing max_objs"},
        {{"-max_objs", "ten", "t", "d"}, "Missing max_objs"},
        {{"-max_objs", "99999999999", "t", "d"}, "Missing max_objs"},
        {{"-t", "no such kind", "t", "d"}, "Invalid meta type"},
        {{"-t", "file element:", "t", "d"}, "Invalid meta type"},
        {{"-t", "versioned object base:no such kind", "t", "d"}, "Invalid meta type"},
        {{"-v"}, "Missing VOB tag"},
        {{"-v", "tag"}, "Missing dump-path"},
        {{"-p", "p.csv", "-e", "t", "d"}, nullptr},
        {{"-p", "p.csv", "-s", "t", "d"}, nullptr},
        {{"-p", "p.csv", "-recover", "t", "d"}, nullptr},
        {{"-recover_filesystem", "-m", "m.csv", "t", "d"}, nullptr},
        {{"-recover", "-delete_groups", "t", "d"}, nullptr},
        {{"-recover", "-l", "l.csv", "t", "d"}, nullptr},
        {{"-x", "t", "d"}, nullptr},
        {{"-e", "-e", "t", "d"}, nullptr},
        {{"-v", "t", "d", "extra"}, nullptr},
    };
    for (const auto &r : rows) {
        const parsed p = parse(r.words);
        EXPECT_EQ(p.rc, 2) << r.words[0];
        EXPECT_NE(p.err.find("Usage: sidtrek [ -v[erbose] ] [ -raw[_sid] ]"), std::string::npos) << r.words[0];
        EXPECT_NE(p.err.find("Profile format:"), std::string::npos);
        // Rows with a null text have no message of their own to look for; for them the status and
        // the usage are the whole check.
        if (r.says) EXPECT_NE(p.err.find(r.says), std::string::npos) << r.words[0] << "\n" << p.err;
    }
}

// The first command line joins every option that may stand together without a profile or a
// recovery. The later ones check the long spellings, the batch size and the options that imply
// others.
TEST(SidtrekOptions, ValuesAndArguments) {
    parsed p = parse({"-s", "-u", "-m", "map.csv", "-l", "log.csv", "-e", "-delete", "-raw", "/vobs/t", "d.csv"});
    ASSERT_EQ(p.rc, 0) << p.err;
    EXPECT_TRUE(p.opt.sidhistory && p.opt.unknown && p.opt.execute && p.opt.delete_groups && p.opt.raw);
    EXPECT_EQ(p.opt.map_path, "map.csv");
    EXPECT_EQ(p.opt.log_path, "log.csv");
    EXPECT_EQ(p.opt.tag, "/vobs/t");
    EXPECT_EQ(p.opt.dump_path, "d.csv");
    // No -max_objs was given here, so this is the default batch size. Further down, 0 stays 0 and
    // -5 is also stored as 0.
    EXPECT_EQ(p.opt.batch_size, 128);
    EXPECT_FALSE(p.opt.type_given);
    p = parse({"-profile", "p.csv", "-verbose", "-nobody", "-max_objs", "0", "t", "d"});
    ASSERT_EQ(p.rc, 0) << p.err;
    EXPECT_TRUE(p.opt.profile && p.opt.verbose && p.opt.nobody);
    EXPECT_EQ(p.opt.profile_path, "p.csv");
    EXPECT_EQ(p.opt.batch_size, 0);
    p = parse({"-max_objs", "-5", "-D", "t", "d"});
    ASSERT_EQ(p.rc, 0) << p.err;
    EXPECT_EQ(p.opt.batch_size, 0);
    // A single -D turns on both flags.
    EXPECT_TRUE(p.opt.debug && p.opt.verbose);
    p = parse({"-recover", "-v", "t", "d"});
    EXPECT_EQ(p.rc, 0) << p.err;
    EXPECT_TRUE(p.opt.recover);
}

// A type name is stored as a position in the walk order, not as its kind number. Kind 13 stands at
// position 5, kind 5 at 6 and kind 9 at 7, so the range in the first case becomes 5 to 7.
TEST(SidtrekOptions, TypeNamesWalkPositions) {
    parsed p = parse({"-t", "element type:derived object", "t", "d"});
    ASSERT_EQ(p.rc, 0) << p.err;
    EXPECT_EQ(p.opt.first_pos, 5);
    EXPECT_EQ(p.opt.last_pos, 7);
    EXPECT_TRUE(p.opt.type_given);
    // A single name gives a range of one: first and last position are equal.
    p = parse({"-type", "file element", "t", "d"});
    ASSERT_EQ(p.rc, 0) << p.err;
    EXPECT_EQ(p.opt.first_pos, 6);
    EXPECT_EQ(p.opt.last_pos, 6);
    p = parse({"-t", "?", "t", "d"});
    EXPECT_EQ(p.rc, 2);
    EXPECT_NE(p.err.find("-t[ype] mtype[:mtype]\tSpecify the meta type or the range of meta types:"),
              std::string::npos)
        << p.err;
    // The names in walk order: element type (5) before file element (6).
    const size_t et = p.err.find(" \"element type\""), fe = p.err.find(" \"file element\""),
                 rm = p.err.find(" \"rolemap\"");
    // Both finds must be asserted before they are compared: npos is the largest size_t, so a
    // missing second name would otherwise pass the less-than check.
    ASSERT_NE(et, std::string::npos) << p.err;
    ASSERT_NE(fe, std::string::npos);
    EXPECT_LT(et, fe);
    EXPECT_NE(rm, std::string::npos);
}

// The order is written out again here, so a change to the table in the walk has to be made in both
// places.
TEST(SidtrekWalkOrder, PositionsAndLevels) {
    const vob_mtype_t order[] = {1,  2,  3,  4,  13, 5,  9,  6,  8,  12, 7,  10, 11, 14, 15,
                                 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,
                                 31, 32, 33, 34, 36, 37, 39, 35, 40, 41, 38, 42, 43, 44};
    for (int p = 1; p <= SIDTREK_POSITIONS; ++p) {
        EXPECT_EQ(sidtrek_walk_mtype(p), order[p - 1]) << p;
        EXPECT_EQ(sidtrek_walk_position(order[p - 1]), p);
    }
    // Positions count from 1 to 44; the values just outside give kind 0, which names no kind.
    EXPECT_EQ(sidtrek_walk_mtype(0), 0);
    EXPECT_EQ(sidtrek_walk_mtype(45), 0);
    EXPECT_EQ(sidtrek_default_last_position(6), 34);
    EXPECT_EQ(sidtrek_default_last_position(7), 42);
    EXPECT_EQ(sidtrek_default_last_position(8), 44);
    struct {
        vob_mtype_t m;
        int level;
        bool debug, skipped;
    } rows[] = {{28, 6, false, false}, {28, 7, false, true},  {35, 6, false, true},  {42, 6, false, true},
                {35, 7, false, false}, {42, 8, false, false}, {33, 8, true, true},   {21, 8, true, true},
                {26, 6, true, true},   {1, 8, false, true},   {1, 8, true, false},   {19, 6, true, false},
                {25, 6, false, true},  {4, 6, true, false},   {43, 8, false, false}, {5, 6, false, false}};
    // The rows come in pairs around each rule: kind 28 is walked at level 6 and skipped at 7, kind
    // 35 the other way round, kind 1 is walked only under debug, and kind 33 stays skipped even
    // then.
    for (const auto &r : rows)
        EXPECT_EQ(sidtrek_walk_skips(r.m, r.level, r.debug), r.skipped) << r.m << " " << r.level << " " << r.debug;
}

}  // namespace
