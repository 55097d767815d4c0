// The parameters file's grammar, checks and cutoffs on texts, and the
// texts of the messages they print.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "etc/evtprune/evtp_msgs.h"
#include "etc/evtprune/evtp_params.h"

namespace {

// These numbers index p.rules directly, so they must agree with what the parser gives for the
// words lock, mklabel, rmlabel and chtype.
constexpr vob_op_t kLock = 8, kMklabel = 19, kRmlabel = 23, kChtype = 18;

// Line and word are passed for every message. A text such as "-keep_all is required." shows no
// word, which works because the line comes first and a trailing argument may go unused.
std::string text_of(const evtprune_params_error_t &e) {
    char buf[512];
    imsg_snprintf(buf, sizeof buf, _evtprune_msg_table_adr(), e.msg, e.line, e.word.c_str());
    return buf;
}

// The null last argument asks for the checks without a result to fill. The size is passed beside
// the pointer, so a text with a NUL inside reaches the parser whole.
std::vector<std::string> errors_of(const std::string &file, bool debug = false) {
    std::vector<std::string> out;
    for (const evtprune_params_error_t &e : evtprune_parse_params(file.data(), file.size(), debug, nullptr))
        out.push_back(text_of(e));
    return out;
}

struct bad_case {
    const char *what;
    std::string file;
    bool debug;
    std::vector<std::string> errors;
};

TEST(EvtpParams, EachCheckReportsItsMessageWithItsLine) {
    const bad_case cases[] = {
        {"unknown keyword", "# c\nevents lock -keep_all 3\n", false, {"(line 2) Unrecognized keyword: \"events\".\n"}},
        {"unknown operation", "event lok -keep_all 3\n", false, {"(line 1) Unrecognized operation: \"lok\".\n"}},
        {"no operation", "event\n", false, {"(line 1) Unrecognized operation: \"\".\n"}},
        {"checkin is refused", "\n\nevent checkin -keep_all 30\n", false,
         {"(line 3) Unsupported operation: \"checkin\".\n"}},
        {"mkdo is refused", "event mkdo -keep_all 30\n", false, {"(line 1) Unsupported operation: \"mkdo\".\n"}},
        {"below 3", "event MODIFY_ELEM -keep_all 30\n", false, {"(line 1) Unsupported operation: \"MODIFY_ELEM\".\n"}},
        {"a second line of one operation", "event lock -keep_all 3\nevent lock -keep_all 4\n", false,
         {"(line 2) Duplicate operation: \"lock\".\n"}},
        {"an option of another keyword", "event lock -keep_all 3 -keep 4\n", false,
         {"(line 1) Unrecognized option: \"-keep\".\n", "(line 1) Unrecognized option: \"4\".\n"}},
        {"keep_all twice", "event lock -keep_all 3 -keep_all 4\n", false, {"(line 1) Duplicate option: \"-keep_all\".\n"}},
        {"no value", "event lock -keep_all\n", false, {"(line 1) Number of days required.\n"}},
        {"a value that is no number", "event lock -keep_all 3x\n", false,
         {"(line 1) Invalid number of days: \"3x\".\n"}},
        {"a negative value", "event lock -keep_all -3\n", false, {"(line 1) Invalid number of days: \"-3\".\n"}},
        {"2^31 days", "event lock -keep_all 2147483648\n", false,
         {"(line 1) Invalid number of days: \"2147483648\".\n"}},
        {"keep_all 0", "event lock -keep_all 0\n", false, {"(line 1) Invalid number of days: \"0\".\n"}},
        {"22 digits", "event lock -keep_all 2222222222222222222222\n", false,
         {"(line 1) Invalid number of days: \"2222222222222222222222\".\n"}},
        {"no keep_all", "event lock -keep_last 4\n", false, {"(line 1) -keep_all is required.\n"}},
        {"keep_last below keep_all", "event rmlabel -keep_all 30 -keep_last 10\n", false,
         {"(line 1) -keep_last number of days should be >= -keep_all days.\n"}},
        {"keep_all forever with keep_last 60", "event lock -keep_all forever -keep_last 60\n", false,
         {"(line 1) -keep_last number of days should be >= -keep_all days.\n"}},
        {"oplog keep 0", "oplog -keep 0\n", false, {"(line 1) Invalid number of days: \"0\".\n"}},
        {"oplog without keep", "oplog\n", false, {"(line 1) -keep is required.\n"}},
        {"two oplog lines", "oplog -keep 3\noplog -keep 4\n", false, {"(line 2) Duplicate option: \"-keep\".\n"}},
        {"export_sync without keep", "export_sync -keep_all 3\n", false,
         {"(line 1) Unrecognized option: \"-keep_all\".\n", "(line 1) Unrecognized option: \"3\".\n",
          "(line 1) -keep is required.\n"}},
        {"errors of several lines", "bad\nevent checkin -keep_all 1\n#\noplog -keep\n", false,
         {"(line 1) Unrecognized keyword: \"bad\".\n", "(line 2) Unsupported operation: \"checkin\".\n",
          "(line 4) Number of days required.\n"}},
    };
    // The rows share one test, so c.what is what identifies the failing one.
    for (const bad_case &c : cases) EXPECT_EQ(errors_of(c.file, c.debug), c.errors) << c.what;
}

struct good_case {
    const char *what;
    std::string file;
    bool debug;
};

// Several rows are the near side of a limit refused above: 2147483647 days pass where 2147483648
// fail, and equal days pass where keep_last 10 under keep_all 30 fails. Zero days and a missing
// -keep_all pass here because their rows set debug.
TEST(EvtpParams, AcceptedFiles) {
    const good_case cases[] = {
        {"keep_all 30 with keep_last forever", "event lock -keep_all 30 -keep_last forever\n", false},
        {"options in any order", "event lock -keep_last 60 -keep_all 30\n", false},
        {"equal days", "event rmlabel -keep_all 10 -keep_last 10\n", false},
        {"comments, blanks and CR LF", "# a\r\n\r\n   \t\r\n#event checkin\r\nevent lock\t-keep_all 3\r\n", false},
        {"nothing", "", false},
        {"keep 0 under -debug", "oplog -keep 0\nevent lock -keep_all 0\n", true},
        {"no keep_all under -debug", "event lock -keep_last 5\n", true},
        {"2^31 - 1 days", "event lock -keep_all 2147483647\n", false},
        {"export_sync and oplog", "oplog -keep forever\nexport_sync -keep 7\n", false},
    };
    for (const good_case &c : cases) EXPECT_EQ(errors_of(c.file, c.debug), std::vector<std::string>{}) << c.what;
}

// Days are stored as written, with -1 for forever and 0 for an option not given. The check that
// keep_last is at least keep_all must therefore treat -1 as the longest period and not compare it
// as a number: 30 with forever is accepted.
TEST(EvtpParams, RulesAndCutoffs) {
    const int64_t now = 1800000000;
    const std::string file =
        "event lock -keep_all 30 -keep_last forever\n"
        "event mklabel -keep_all 10 -keep_last 365\n"
        "event chtype -keep_all 100000\n"
        "event rmlabel -keep_all forever\n"
        "oplog -keep 7\n";
    evtprune_params_t p{};
    ASSERT_TRUE(evtprune_parse_params(file.data(), file.size(), false, &p).empty());
    // The cutoffs are worked out from a fixed now, so the expected values are exact: 30 days give
    // 1800000000 - 2592000 = 1797408000.
    evtprune_params_cutoffs(&p, now);
    struct row {
        vob_op_t op;
        int32_t all, last;
        // A cutoff of 0 has several causes: forever, an option not given, or a period reaching
        // back before time 0. For chtype, 100000 days are 8640000000 seconds, more than now, so
        // the result is 0 and not a negative time. The day fields tell these cases apart.
        int64_t all_cut, last_cut;
    } rows[] = {
        {kLock, 30, -1, now - 30 * 86400, 0},
        {kMklabel, 10, 365, now - 10 * 86400, now - 365 * 86400},
        {kChtype, 100000, 0, 0, 0},  // a period longer than now: nothing by age
        {kRmlabel, -1, 0, 0, 0},
    };
    for (const row &r : rows) {
        const evtprune_op_rule_t &x = p.rules[r.op];
        EXPECT_EQ(x.present, 1) << r.op;
        EXPECT_EQ(x.keep_all_days, r.all) << r.op;
        EXPECT_EQ(x.keep_last_days, r.last) << r.op;
        EXPECT_EQ(x.keep_all_cutoff, r.all_cut) << r.op;
        EXPECT_EQ(x.keep_last_cutoff, r.last_cut) << r.op;
    }
    // Counting over the whole table shows that the four event lines set their own four rules and
    // no others, and that the oplog line sets none.
    int present = 0;
    for (const evtprune_op_rule_t &x : p.rules) present += x.present;
    EXPECT_EQ(present, 4);
    // Without an export_sync line the oplog's days apply to export rows.
    EXPECT_EQ(p.oplog_days, 7);
    // The file has no export_sync line, so the 7 comes from the oplog line. Both cutoffs are then
    // 1800000000 - 604800 = 1799395200.
    EXPECT_EQ(p.export_days, 7);
    EXPECT_EQ(p.export_cutoff, now - 7 * 86400);
    EXPECT_EQ(p.oplog_cutoff, p.export_cutoff);
    // Comments only: nothing by age.
    const std::string comments = "# keep everything\n#oplog -keep 1\n";
    // A fresh structure, so nothing from the first file can show up in the checks below.
    evtprune_params_t q{};
    ASSERT_TRUE(evtprune_parse_params(comments.data(), comments.size(), false, &q).empty());
    evtprune_params_cutoffs(&q, now);
    for (const evtprune_op_rule_t &x : q.rules) EXPECT_EQ(x.present, 0);
    EXPECT_EQ(q.oplog_cutoff, 0);
    EXPECT_EQ(q.export_cutoff, 0);
    // The widest period does not wrap.
    EXPECT_EQ(evtprune_cutoff(INT32_MAX, now), 0);
    // INT32_MAX days are 185542587100800 seconds, far beyond 32 bits, so the product has to be
    // formed in 64 bits, here as in the function. With now at 2^62 the period fits before now and
    // the plain difference is expected.
    EXPECT_EQ(evtprune_cutoff(INT32_MAX, int64_t{1} << 62), (int64_t{1} << 62) - int64_t{INT32_MAX} * 86400);
}

TEST(EvtpParams, LinesAreReadInPiecesOfTheReadBuffer) {
    // A line longer than the buffer goes on as the next line: its first
    // piece ends inside the option, so the rest is a line of its own.
    std::string file = "event lock -keep_all 3";
    // The text so far has 22 characters and the padding brings it to EVTP_PARAMS_LINE_MAX - 2. The
    // "-" added next is then the last character of a first piece of EVTP_PARAMS_LINE_MAX - 1, and
    // "keep_last 9" starts the second piece.
    file += std::string(EVTP_PARAMS_LINE_MAX - 1 - file.size() - 1, ' ');
    file += "-keep_last 9\nevent lock -keep_all 3\n";
    EXPECT_EQ(errors_of(file), (std::vector<std::string>{"(line 1) Unrecognized option: \"-\".\n",
                                                         "(line 2) Unrecognized keyword: \"keep_last\".\n",
                                                         "(line 3) Duplicate operation: \"lock\".\n"}));
    // A NUL ends a line's text.
    const std::string nul("event lock -keep_all 3\0 -keep_last 1\nevent", 42);
    EXPECT_EQ(errors_of(nul), (std::vector<std::string>{"(line 2) Unrecognized operation: \"\".\n"}));
}

TEST(EvtpParams, OnlyTheListedOperationsMayBeNamed) {
    const vob_op_t allowed[] = {3,  6,  8,  9,  14, 15, 16, 17, 18, 19, 20, 21, 22,  23,  24,  25,  26,  29,  30,  32,
                                35, 36, 40, 46, 47, 48, 49, 50, 51, 52, 53, 56, 57,  63,  67,  68,  69,  70,  72,  73,
                                74, 75, 76, 77, 78, 80, 82, 83, 84, 85, 86, 87, 89,  90,  91,  92,  93,  94,  95,  97,
                                98, 100, 101, 103, 104, 106, 108, 109, 115, 116, 117, 119, 120, 124, 126, 127, 130, 131};
    // The table starts at 0 and is indexed by the listed numbers unchecked, so EVTP_OP_COUNT must
    // stay above the largest, 131. The loop then tests both directions: a listed operation that is
    // refused fails, and so does an unlisted one that is accepted.
    std::vector<int> want(EVTP_OP_COUNT, 0);
    for (vob_op_t op : allowed) want[static_cast<size_t>(op)] = 1;
    for (vob_op_t op = 0; op < EVTP_OP_COUNT; ++op) EXPECT_EQ(evtprune_op_allowed(op), want[static_cast<size_t>(op)]) << op;
    // Numbers outside the table must answer 0 and not be used as an index.
    EXPECT_EQ(evtprune_op_allowed(-1), 0);
    EXPECT_EQ(evtprune_op_allowed(1000), 0);
}

TEST(EvtpParams, TheTableKeepsItsTextsAndIds) {
    const imsg_msg_table_t *t = _evtprune_msg_table_adr();
    EXPECT_STREQ(t->library, "evtprune_etc");
    EXPECT_STREQ(t->subsystem, "scrub_events");
    // This stops the test on a wrong count, so the loop and the indexed lookups below run on a
    // table of the expected size.
    ASSERT_EQ(t->count, EVTP_MSG_COUNT);
    for (int i = 0; i < t->count; ++i) {
        // Message constants index the table from 0 while the ids start at 1, so the message at
        // index 0 has id 1. Inserting a message in the middle shifts the ids after it.
        EXPECT_EQ(t->ids[i], i + 1);
        ASSERT_NE(t->formats[i], nullptr) << i;
    }
    // The texts are compared byte for byte, including spelling, column widths and the final
    // newline.
    EXPECT_STREQ(t->formats[EVTP_NOT_PRIVILEGED], "VOB %s was not scrubbed becuse the user is not privileged.\n");
    EXPECT_STREQ(t->formats[EVTP_PARAMS_ARE], "evtprune paramerters are:\n");
    EXPECT_STREQ(t->formats[EVTP_RULE], "----------  ----------  ----------  ----------  -------------------------------\n");
}

}  // namespace
