// The parameters file "evtprune_params": per operation how long its events
// are kept, and how long operation-log entries and export rows are kept.
//
// Grammar, line by line: a line is what one read of at most
// EVTP_PARAMS_LINE_MAX bytes gives (up to and including a line feed; a
// longer line is read on as the next one), counted from 1; its text ends
// at a NUL.  Words are split at blanks, tabs, line feeds and carriage
// returns.  A line without words or whose first word starts with "#" is
// skipped.  Lines: "event" operation [-keep_all days] [-keep_last days],
// "oplog" -keep days, "export_sync" -keep days; days are "forever" (-1) or
// a decimal number from 1 (0 under -debug) to 2^31 - 1.  The value of an
// option is the next word, whatever it is; an option given twice (its value
// already set) is reported with its value word skipped.  Errors are those
// of the table of messages EVTP_BAD_KEYWORD to EVTP_KEEP_REQUIRED, each
// with its line.
//
// Cutoffs: days neither 0 nor -1 whose period (days x 86400, 64-bit) is
// shorter than now give now - period; anything else 0, which deletes
// nothing by age.  Without an "export_sync" line the export rows keep the
// oplog's days.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "etc/evtprune/evtp_msgs.h"
#include "include/tbs_status.h"
#include "lib/tbs/tbs_vob_xdr.h"

inline constexpr int EVTP_OP_COUNT = 135;
inline constexpr size_t EVTP_PARAMS_LINE_MAX = 5096;
inline constexpr const char EVTP_PARAMS_NAME[] = "evtprune_params";

struct evtprune_op_rule_t {
    int32_t present;          // the file has an "event" line for the operation
    int32_t keep_all_days;    // -1 forever, 0 not given
    int64_t keep_all_cutoff;  // events older than this may go; 0 none
    int32_t keep_last_days;
    int64_t keep_last_cutoff;
};

struct evtprune_params_t {
    evtprune_op_rule_t rules[EVTP_OP_COUNT];
    int32_t oplog_days;   // -1 forever, 0 not given
    int32_t export_days;
    int64_t oplog_cutoff;
    int64_t export_cutoff;
    int32_t export_given;  // the file has an "export_sync" -keep
};

struct evtprune_params_error_t {
    evtp_msg msg;
    int line;
    std::string word;  // the text the message quotes, if it quotes one
};

// 1 when an "event" line may name the operation.
int evtprune_op_allowed(vob_op_t op);

// A parser fed line by line.
class evtprune_params_parser {
public:
    explicit evtprune_params_parser(bool debug);
    // One line as read (at most EVTP_PARAMS_LINE_MAX - 1 bytes, its text
    // ending at a NUL or at size).
    void line(const char *text, size_t size);
    const std::vector<evtprune_params_error_t> &errors() const { return errors_; }
    // The rules read so far, export days filled in from the oplog's when
    // no "export_sync" line came; cutoffs 0.
    evtprune_params_t result() const;

private:
    void event_line(const std::vector<std::string> &words);
    void keep_line(const std::vector<std::string> &words, int32_t *days);
    // The value of the option at words[*i] into *days (its duplicate and
    // its value skipped); *i moves past what it took.
    void option_value(const std::vector<std::string> &words, size_t *i, int32_t *days);
    // The days of word into *days; false after reporting it.
    bool days_of(const std::string &word, int32_t *days);
    void error(evtp_msg msg, const std::string &word = "");

    bool debug_;
    int line_ = 0;
    evtprune_params_t p_{};
    std::vector<evtprune_params_error_t> errors_;
};

// The whole text of a file, split as a read would split it.
std::vector<evtprune_params_error_t> evtprune_parse_params(const char *text, size_t size, bool debug,
                                                          evtprune_params_t *out);

int64_t evtprune_cutoff(int32_t days, int64_t now);
void evtprune_params_cutoffs(evtprune_params_t *p, int64_t now);

struct evtprune_vob_ctx_t;
// Finds and reads the VOB's file into its context and prints its rules:
// 0; 1001 after the file's errors were reported; the status of a system
// error on the file.  A link, a file that is not regular, one owned by
// another than root or the VOB owner, or one its group or others may
// write is not read ("Unable to read file", EACCES or ELOOP).
tbs_status_t evtprune_read_params(evtprune_vob_ctx_t *ctx);
