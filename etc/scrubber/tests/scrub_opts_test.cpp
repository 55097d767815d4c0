// The command line: every option's effect on the run's settings, the
// refusals and their texts.
#include "etc/scrubber/scrub_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "etc/scrubber/scrub_records.h"
#include "lib/ks/imsg.h"

namespace {

// The parser changes just the globals its options name, so each case has to start from the
// defaults. The kinds are bits: the rows below show 2 for source, 4 for do and 8 for cltxt, hence
// the default 12.
void reset() {
    imsg_set_app_name("scrubber");
    init_lists();
    scrub_poolkinds = SCRUB_DEFAULT_KINDS;
    max_dos = 64;
    max_del_dos = 32;
    scrub_debug = do_all_vobs = do_nonzero_dos = do_forced_scrub = do_scrub_everything = 0;
}

// The settings after the words as text, or "fail" and the error output.
std::string parse(std::vector<std::string> words) {
    reset();
    words.insert(words.begin(), "scrubber");
    std::vector<char *> argv;
    // The pointers lead into the strings' own buffers, so words must not grow or be reordered from
    // here on. The closing null is not part of argc.
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    const int rc = scrubber_parse_options(int(words.size()), argv.data());
    const std::string err = testing::internal::GetCapturedStderr();
    if (rc) return "fail " + err;
    std::string out = "r" + std::to_string(max_dos) + " w" + std::to_string(max_del_dos) + " k" +
                      std::to_string(scrub_poolkinds);
    for (auto [flag, name] : {std::pair{do_all_vobs, "a"}, {scrub_debug, "d"}, {do_scrub_everything, "e"},
                              {do_forced_scrub, "f"}, {do_nonzero_dos, "y"}})
        if (flag) out += std::string(" ") + name;
    for (const std::string &p : scrub_pool_list) out += " p=" + p;
    for (const std::string &v : scrub_vob_list) out += " " + v;
    // The counts are kept apart from the lists and have to agree with them after every accepted
    // command line.
    EXPECT_EQ(scrub_pool_count, int(scrub_pool_list.size()));
    EXPECT_EQ(scrub_vob_count, int(scrub_vob_list.size()));
    return out;
}

// The first -k replaces the default kinds and a later one adds to it: "do,," then "source" gives 4
// + 2 = 6. -e turns force on as well. The first word that is no option ends the options, so in
// "/v1 -a" the "-a" is taken as a directory.
TEST(ScrubOptions, EachOptionAndItsRefusals) {
    struct row {
        std::vector<std::string> words;
        std::string want;
    } rows[] = {
        {{}, "r64 w32 k12"},
        {{"-r", "1000"}, "r128 w32 k12"},
        {{"-r", "abc"}, "r64 w32 k12"},
        {{"-r2"}, "r4 w32 k12"},
        {{"-r", "100"}, "r100 w32 k12"},
        {{"-w", "2"}, "r64 w4 k12"},
        {{"-w", "100"}, "r64 w64 k12"},
        {{"-w", "40", "-r", "5"}, "r5 w40 k12"},
        {{"-e"}, "r64 w32 k12 e f"},
        {{"-f"}, "r64 w32 k12 f"},
        {{"-o"}, "r64 w32 k12"},
        {{"-f", "-o"}, "fail scrubber: Error: option excludes an earlier option '-o'\n"},
        {{"-k", "source"}, "r64 w32 k2"},
        {{"-k", "do,cltxt"}, "r64 w32 k12"},
        {{"-k", "cltxtfoo"}, "r64 w32 k8"},
        {{"-k", "do,,", "-k", "source"}, "r64 w32 k6"},
        {{"-k", "x"}, "fail scrubber: Error: unknown Pool kind x\n"},
        {{"-k", "do,sourc"}, "fail scrubber: Error: unknown Pool kind sourc\n"},
        {{"-p", "a,b", "/v"}, "r64 w32 k12 p=a p=b /v"},
        {{"-k", "do", "-p", "a"}, "fail scrubber: Error: option excludes an earlier option '-p'\n"},
        {{"-y"}, "r64 w32 k12 y"},
        {{"-y", "-n"}, "fail scrubber: Error: option excludes an earlier option '-n'\n"},
        {{"-n"}, "r64 w32 k12"},
        {{"-a", "-d", "/v1"}, "r64 w32 k12 a d /v1"},
        {{"/v1", "-a"}, "r64 w32 k12 /v1 -a"},
        {{"-x"}, "fail scrubber: Error: unknown option '-x'\n"},
        {{"-r"}, "fail scrubber: Error: option requires an argument '-r'\n"},
    };
    for (const row &r : rows) {
        std::string shown;
        for (const std::string &w : r.words) shown += w + " ";
        EXPECT_EQ(parse(r.words), r.want) << shown;
    }
    // Leaves the defaults in the shared globals for whichever test runs next.
    reset();
}

TEST(ScrubOptionsDeathTest, APoolNameTooLongStopsTheProgram) {
    reset();
    std::string prog = "scrubber", p = "-p", names = "ok," + std::string(256, 'n');
    char *argv[] = {prog.data(), p.data(), names.data(), nullptr};
    // The refusal ends the process, so it runs in a child of the test; the "ok" accepted before it
    // never reaches this process's list. 256 bytes are refused, 255 are still taken below.
    EXPECT_EXIT(scrubber_parse_options(3, argv), testing::ExitedWithCode(1), "name too long for buffer");
    EXPECT_EQ(parse({"-p", std::string(255, 'n')}), "r64 w32 k12 p=" + std::string(255, 'n'));
    reset();
}

}  // namespace
