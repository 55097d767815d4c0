// scrubber's readers of outside input: the free-space record (a record
// that reads writes back to the same lines), its command line through the
// option parser of the maintenance tools (any grammar the input gives as
// well as scrubber's own), and the containers' name buffer that the
// derived-object listing answers.
#include <cstring>
#include <string>
#include <vector>

#include "etc/scrubber/scrub_do.h"
#include "etc/scrubber/scrub_fs.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/cl_args.h"

namespace {

void record(const uint8_t *d, size_t n) {
    std::vector<scrub_fs_line_t> lines;
    if (!scrub_fs_parse_info(reinterpret_cast<const char *>(d), n, &lines)) return;
    for (const scrub_fs_line_t &l : lines) FUZZ_CHECK(!l.mount.empty() && l.mount.size() <= SCRUB_FS_MOUNT_MAX);
    const std::string text = scrub_fs_format_info(lines);
    std::vector<scrub_fs_line_t> back;
    FUZZ_CHECK(scrub_fs_parse_info(text.data(), text.size(), &back));
    FUZZ_CHECK(back.size() == lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        FUZZ_CHECK(back[i].mount == lines[i].mount && back[i].saved_free == lines[i].saved_free &&
                   back[i].saved_time == lines[i].saved_time);
}

// The words of the input, split at line ends; the first one a grammar
// when it starts with '=' (else scrubber's).
void options(const uint8_t *d, size_t n) {
    std::vector<std::string> words = {"scrubber"};
    std::string cur;
    for (size_t i = 0; i < n; ++i) {
        if (d[i] == '\n') {
            words.push_back(cur);
            cur.clear();
        } else if (d[i]) {
            cur += char(d[i]);
        }
    }
    words.push_back(cur);
    std::string grammar = "ad[r:][w:][efo][k:p:][ny]";
    if (words.size() > 1 && !words[1].empty() && words[1][0] == '=') {
        grammar = words[1].substr(1);
        words.erase(words.begin() + 1);
    }
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = int(words.size());
    cl_args_t *a = cl_parse_argv(grammar.c_str(), argc, argv.data());
    if (!a) return;
    int c, count = 0;
    while ((c = cl_getopt(a)) > 0) {
        FUZZ_CHECK(std::strchr(grammar.c_str(), c) != nullptr && c != '[' && c != ']' && c != ':');
        FUZZ_CHECK(++count <= 4 * int(n) + 4);
        if (const char *arg = cl_getarg(a)) FUZZ_CHECK(std::strlen(arg) <= n);
    }
    if (c == 0) FUZZ_CHECK(cl_eopt(a) >= 1 && cl_eopt(a) <= argc);
    else FUZZ_CHECK(cl_getarg(a) && cl_getarg(a)[0] == '-');
    FUZZ_CHECK(cl_getopt(a) == c);
    cl_destroy(&a);
    FUZZ_CHECK(!a);
}

// A count byte, then the buffer.
void names(const uint8_t *d, size_t n) {
    if (n == 0) return;
    const int count = d[0];
    std::vector<std::string> out;
    if (!scrub_do_split_names(reinterpret_cast<const char *>(d + 1), n - 1, count, &out)) return;
    FUZZ_CHECK(int(out.size()) == count);
    size_t used = 0;
    for (const std::string &s : out) used += s.size() + 1;
    FUZZ_CHECK(used <= n - 1);
}

std::vector<fuzz_bytes> record_seeds() {
    return fuzz_texts({scrub_fs_format_info({{"/", 123456, 1767225600}, {"/srv/pools", 0, 1}}), "1\n", "1\r\n/a 5 6\r\n",
                       "1\n/ 18446744073709551615 4294967295\n"});
}
std::vector<fuzz_bytes> options_seeds() {
    return fuzz_texts({"-r\n1000\n-w2\n-e\n/vobs/a", "-k\ndo,cltxt\n-p\na,b\n--\n-x", "=ab:[cd]\n-ab\nx\n-c",
                       "-f\n-o"});
}
std::vector<fuzz_bytes> names_seeds() {
    fuzz_bytes b = {3};
    for (const char *s : {"ab/cd/x.o", "", "y"}) b.insert(b.end(), s, s + std::strlen(s) + 1);
    return {b, {1, 'a', 'b'}};
}

const fuzz_case kCases[] = {{"record", record, record_seeds},
                            {"options", options, options_seeds},
                            {"names", names, names_seeds}};

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(kCases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = (fuzz_quiet_messages(), true);
    (void)once;
    fuzz_dispatch(kCases, data, size);
    return 0;
}
