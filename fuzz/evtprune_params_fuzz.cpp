// evtprune's parameters file: any bytes through the parser, split as a
// file read splits them and line by line as a stream gives them; both
// agree, every error names a line the text has, and the rules of a file
// without errors give cutoffs between 0 and now.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "etc/evtprune/evtp_params.h"
#include "fuzz/support/fuzz_support.h"

namespace {

// Feeds arbitrary bytes to the parameters parser in two modes, with and without its debug flag,
// through cases that share one checking routine. The text is parsed whole, then again piece by
// piece from a memory stream, and both error lists must match. Only text without errors goes on to
// the cutoff checks, which use a fixed time so that a failing input fails again on replay.
constexpr int64_t kNow = 1800000000;

// Order counts as well as content. Comparing the sizes first keeps b[i] in range.
bool same(const std::vector<evtprune_params_error_t> &a, const std::vector<evtprune_params_error_t> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].msg != b[i].msg || a[i].line != b[i].line || a[i].word != b[i].word) return false;
    return true;
}

void parse(const uint8_t *d, size_t n, bool debug) {
    const char *text = reinterpret_cast<const char *>(d);
    evtprune_params_t p{};
    const std::vector<evtprune_params_error_t> errors = evtprune_parse_params(text, n, debug, &p);
    // As many lines as reads of the file take.
    const int lines = static_cast<int>(n / (EVTP_PARAMS_LINE_MAX - 1)) + 1 + static_cast<int>(std::count(text, text + n, '\n'));
    for (const evtprune_params_error_t &e : errors) {
        FUZZ_CHECK(e.line >= 1 && e.line <= lines);
        FUZZ_CHECK(e.msg >= EVTP_BAD_KEYWORD && e.msg <= EVTP_KEEP_REQUIRED);
        FUZZ_CHECK(e.word.size() < EVTP_PARAMS_LINE_MAX);
        char buf[EVTP_PARAMS_LINE_MAX + 128];
        // The word is shorter than EVTP_PARAMS_LINE_MAX, so the extra 128 bytes are room for the
        // message around it.
        FUZZ_CHECK(imsg_snprintf(buf, sizeof buf, _evtprune_msg_table_adr(), e.msg, e.line, e.word.c_str()) >= 0);
    }
    // The same text read line by line from a stream.
    if (n > 0) {
        // An empty input never gets here, because fmemopen may refuse a zero size. The cast is
        // harmless as the stream is only read.
        FILE *f = fmemopen(const_cast<char *>(text), n, "rb");
        FUZZ_CHECK(f != nullptr);
        evtprune_params_parser parser(debug);
        // The buffer size decides where an overlong line is split, so it has to match the parser's
        // own limit or line numbers drift apart. strlen ends a piece at an embedded NUL, and the
        // whole-text parse must do the same.
        char buf[EVTP_PARAMS_LINE_MAX];
        while (std::fgets(buf, sizeof buf, f)) parser.line(buf, std::strlen(buf));
        std::fclose(f);
        FUZZ_CHECK(same(parser.errors(), errors));
    }
    if (!errors.empty()) return;
    evtprune_params_cutoffs(&p, kNow);
    for (vob_op_t op = 0; op < EVTP_OP_COUNT; ++op) {
        const evtprune_op_rule_t &r = p.rules[op];
        if (!r.present) {
            FUZZ_CHECK(r.keep_all_days == 0 && r.keep_last_days == 0);
            continue;
        }
        FUZZ_CHECK(evtprune_op_allowed(op));
        FUZZ_CHECK(debug || r.keep_all_days != 0);
        FUZZ_CHECK(r.keep_all_days >= -1 && r.keep_last_days >= -1);
        // A span reaching back past time 0, such as 100000 days or 8640000000 seconds against
        // kNow's 1800000000, must still give a cutoff of at least 0.
        FUZZ_CHECK(r.keep_all_cutoff >= 0 && r.keep_all_cutoff < kNow);
        FUZZ_CHECK(r.keep_last_cutoff >= 0 && r.keep_last_cutoff < kNow);
        // With -keep_all 10 -keep_last 365 this holds. With 30 and 10 it would not, so the parser
        // has to report that pair as an error.
        if (r.keep_last_days > 0) FUZZ_CHECK(r.keep_all_days != -1 && r.keep_all_days <= r.keep_last_days);
    }
    FUZZ_CHECK(p.oplog_cutoff >= 0 && p.oplog_cutoff < kNow && p.export_cutoff >= 0 && p.export_cutoff < kNow);
    if (!p.export_given) FUZZ_CHECK(p.export_days == p.oplog_days);
}

void plain(const uint8_t *d, size_t n) { parse(d, n, false); }
void debug(const uint8_t *d, size_t n) { parse(d, n, true); }

std::vector<fuzz_bytes> seeds() {
    return fuzz_texts({"# rules\nevent lock -keep_all 30 -keep_last forever\nevent mklabel -keep_all 10 -keep_last 365\n"
                       "oplog -keep 7\nexport_sync -keep 30\n",
                       "event checkin -keep_all 30\r\nevent rmlabel -keep_all 30 -keep_last 10\r\n",
                       "event lock -keep_all 3 -keep_all 4 -keep\noplog -keep 0\nevents x\n",
                       "event chtype -keep_all 100000\nevent lock -keep_all forever -keep_last 60\n"});
}

const fuzz_case kCases[] = {{"plain", plain, seeds}, {"debug", debug, seeds}};

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(kCases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = (fuzz_quiet_messages(), true);
    (void)once;
    fuzz_dispatch(kCases, data, size);
    return 0;
}
