// Command lines: splitting a command string into words, joining words back
// into a string, and walking the words with an option table (abbreviations,
// aliases, repeats, mutually exclusive groups, "--", sub-arguments).
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/ks/clp.h"
#include "lib/ks/stg.h"

namespace {

// The brackets mark the part of a name that may be left off. "-force_it" shares value 2 with
// "-force", and "-all" and "-none" stand in a group where one excludes the other.
const clp_flag_t table[] = {
    {"-sch[ema]", 1, 0},
    {"-f[orce]", 2, CLP_REPEAT_FLAG},
    {"-force_it", 2, CLP_ALIAS_FLAG},
    {CLP_START_MUTEX_NAME, CLP_START_MUTUAL_EXCLUSION, 0},
    {"-a[ll]", 3, 0},
    {"-n[one]", 4, 0},
    {CLP_END_MUTEX_NAME, CLP_END_MUTUAL_EXCLUSION, 0},
    {"-o[ld]", 5, CLP_OBSOLETE_FLAG},
    {"-l[ist]", 6, 0},
    {nullptr, 0, 0},
};

std::vector<std::string> split(const std::string &text, bool *ok) {
    std::vector<std::string> words;
    stg_area_t *area = stg_create_area(1000);
    int argc = 0;
    char **argv = nullptr;
    *ok = area && clp_parse_string(text.c_str(), area, &argc, &argv) == 0;
    // The words live in the area, so they are copied out before it is deleted.
    for (int i = 0; *ok && i < argc; ++i) words.emplace_back(argv[i]);
    if (area) stg_delete_area(&area);
    return words;
}

// Words that split are joined and split again, once without an escape character and once with a
// backslash. The word count is compared for the first form alone, and only if the joined string
// splits.
void run_split(const uint8_t *d, size_t n) {
    bool ok;
    std::vector<std::string> words = split(fuzz_text(d, n), &ok);
    if (!ok) return;
    for (char escape : {'\0', '\\'}) {
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(w.data());
        char *joined = nullptr;
        if (clp_argv_to_string(int(argv.size()), argv.data(), nullptr, escape, &joined) == 0) {
            bool again;
            std::vector<std::string> back = split(joined, &again);
            // Quoting keeps every word a word of its own.
            if (escape == '\0' && again) FUZZ_CHECK(back.size() == words.size());
            stg_free(joined);
        }
    }
}

void run_walk(const uint8_t *d, size_t n) {
    // The fixed first word stands for the command name, so the fuzzed text begins at the first
    // argument.
    std::string text = "cmd " + fuzz_text(d, n);
    clp_hdl_t *h = clp_create_hdl_using_string(text.c_str(), table, nullptr);
    if (!h) return;
    char *word = nullptr;
    clp_get_next_arg(h, &word);  // the command name
    // The step limit ends the walk even if the handle should stop moving forward.
    for (int steps = 0; steps < 1000; ++steps) {
        int value = 0;
        int rc = clp_get_next_flag_value(h, 1, &value);
        if (rc == CLP_ERROR) break;
        if (rc == CLP_FOUND) {
            // Eight bytes are too few for "-force_it" and its terminator, so long names test the
            // cutting; a zero must still be found inside the buffer.
            char name[8];
            clp_get_last_flag_name(h, steps & 1, sizeof name, name);
            FUZZ_CHECK(std::memchr(name, 0, sizeof name));
            // Value 6 is "-list", the one option here whose argument is taken apart at its commas.
            if (value == 6) {
                char *piece;
                while (clp_get_next_subarg(h, &piece) == CLP_FOUND) {}
            }
            continue;
        }
        if (clp_get_next_arg(h, &word) != CLP_FOUND) break;
        // An argument put back is fetched again at once, so the walk still advances.
        if (steps % 3 == 0 && clp_unget_arg(h) == CLP_FOUND) clp_get_next_arg(h, &word);
    }
    // A saved copy lives in the handle's area and goes with it.
    if (clp_hdl_t *saved = clp_save_hdl(h)) clp_restore_hdl(h, saved);
    clp_destroy_hdl(&h);
}

const fuzz_case cases[] = {
    {"split", run_split, [] {
         return fuzz_texts({"a b  c", "\"x\"y 'q r' ^\"z", "\"unterminated", "a\\ b \"\" ''"});
     }},
    {"walk", run_walk, [] {
         return fuzz_texts({"-sch -f -force_it -a x", "-l a,b,,c -- -n", "-all -none", "-o -list x"});
     }},
};

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(cases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_dispatch(cases, data, size);
    return 0;
}
