/*
 * Turns the scrubbing parameters file into the rules and cutoff times that the later steps of a
 * VOB use. evtprune_read_params picks the file, opens it through open_params and feeds it line by
 * line to the parser, which collects errors instead of stopping at the first. Only a file without
 * errors reaches ctx->params; then the days are turned into cutoffs against one reading of the
 * clock. evtprune_parse_params runs the same parser over text in memory. In a days field 0 means
 * not given and -1 means forever, and both end as cutoff 0.
 */
#include "etc/evtprune/evtp_params.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "etc/evtprune/evtprune.h"
#include "host/vobprune/vob_opnames.h"
#include "host/vobprune/vob_voblist.h"
#include "include/ks_errno.h"

namespace {

// Operations an "event" line may not name, among 3 to 131.
constexpr vob_op_t kRefused[] = {4,  5,  7,  10, 11, 12, 13, 27, 28,  31,  33,  34,  37,  38,  39,  41,  42,
                                 43, 44, 45, 54, 55, 58, 59, 60, 61,  62,  64,  65,  66,  71,  79,  81,  88,
                                 96, 99, 102, 105, 107, 110, 111, 112, 113, 114, 118, 121, 122, 123, 125, 128, 129};

// Splits at blanks, tabs and line ends and stops at a NUL. It never yields an empty word, which
// lets line() look at words[0][0] without a length test.
std::vector<std::string> words_of(const char *text, size_t size) {
    std::vector<std::string> words;
    std::string w;
    for (size_t i = 0; i < size && text[i] != '\0'; ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!w.empty()) words.push_back(std::move(w));
            w.clear();
        } else {
            w += c;
        }
    }
    if (!w.empty()) words.push_back(std::move(w));
    return words;
}

const char *system_text(int host_errno) { return std::strerror(host_errno); }
tbs_status_t system_status(int host_errno) {
    const int st = ks_errno_from_host(host_errno);
    // A host error that maps to 0 would read as success, so it becomes the general error.
    return st ? st : TBS_ST_ERROR;
}

}  // namespace

// Also the bounds check for the rules table: event_line indexes rules[op] only after this has
// limited op to 3 to 131.
int evtprune_op_allowed(vob_op_t op) {
    if (op < 3 || op > 131) return 0;
    for (vob_op_t r : kRefused)
        if (r == op) return 0;
    return 1;
}

evtprune_params_parser::evtprune_params_parser(bool debug) : debug_(debug) {}

void evtprune_params_parser::error(evtp_msg msg, const std::string &word) {
    errors_.push_back({msg, line_, word});
}

bool evtprune_params_parser::days_of(const std::string &word, int32_t *days) {
    if (word == "forever") {
        *days = -1;
        return true;
    }
    // At most 10 digits: the value stays far inside 64 bits.
    int64_t v = 0;
    // Signs and fractions fail the digit test, and so does an empty word through ok. Ten digits
    // can still exceed the target type: 2147483648 passes the loop and is refused by the INT32_MAX
    // test. The lowest value is 1, or 0 in debug mode.
    bool ok = !word.empty() && word.size() <= 10;
    for (size_t i = 0; ok && i < word.size(); ++i) {
        const char c = word[i];
        if (c < '0' || c > '9') ok = false;
        else v = v * 10 + (c - '0');
    }
    if (ok && v > INT32_MAX) ok = false;
    if (ok && v < (debug_ ? 0 : 1)) ok = false;
    if (!ok) {
        error(EVTP_BAD_DAYS, word);
        return false;
    }
    *days = static_cast<int32_t>(v);
    return true;
}

void evtprune_params_parser::option_value(const std::vector<std::string> &words, size_t *i, int32_t *days) {
    const std::string &option = words[*i];
    // A value other than 0 marks the option as already given. As the days live in the parser and
    // not in the line, a second "oplog -keep 30" line is a duplicate too.
    if (*days != 0) {
        error(EVTP_DUPLICATE_OPTION, option);
        // Without this skip the caller's loop would meet the number next and report it as an
        // unrecognized option as well.
        ++*i;  // its value
        return;
    }
    if (*i + 1 >= words.size()) return error(EVTP_DAYS_REQUIRED);
    int32_t d = 0;
    // A bad number leaves *days at 0; days_of has already recorded the error.
    if (days_of(words[++*i], &d)) *days = d;
}

void evtprune_params_parser::event_line(const std::vector<std::string> &words) {
    const std::string name = words.size() > 1 ? words[1] : "";
    // A missing name and an unknown one both end as 0 and give the same error.
    const vob_op_t op = name.empty() ? 0 : vob_utl_str_to_op(name.c_str());
    if (op == 0) return error(EVTP_BAD_OPERATION, name);
    if (!evtprune_op_allowed(op)) return error(EVTP_UNSUPPORTED_OPERATION, name);
    evtprune_op_rule_t &rule = p_.rules[op];
    if (rule.present) return error(EVTP_DUPLICATE_OPERATION, name);
    // Set before the options are read, so a second line for the operation is a duplicate even if
    // this one turns out to have errors.
    rule.present = 1;
    bool keep_all_seen = false;
    for (size_t i = 2; i < words.size(); ++i) {
        const std::string &w = words[i];
        const bool all = w == "-keep_all", last = w == "-keep_last";
        if (!all && !last) {
            error(EVTP_BAD_OPTION, w);
            continue;
        }
        // Noted before the value is read, so "-keep_all x" reports the bad number only and not a
        // missing -keep_all too.
        if (all) keep_all_seen = true;
        option_value(words, &i, all ? &rule.keep_all_days : &rule.keep_last_days);
    }
    if (!keep_all_seen && !debug_) return error(EVTP_KEEP_ALL_REQUIRED);
    // Events kept in full must not outlast the -keep_last period: "-keep_all 30 -keep_last 14" is
    // an error, 14 and 30 is accepted. Forever is -1 and would compare as the smallest number,
    // hence its own test for -keep_all; a -keep_last of forever passes because it is not above 0.
    if (rule.keep_last_days > 0 && (rule.keep_all_days == -1 || rule.keep_all_days > rule.keep_last_days))
        error(EVTP_KEEP_LAST_BELOW);
}

void evtprune_params_parser::keep_line(const std::vector<std::string> &words, int32_t *days) {
    bool seen = false;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string &w = words[i];
        if (w != "-keep") {
            error(EVTP_BAD_OPTION, w);
            continue;
        }
        seen = true;
        option_value(words, &i, days);
    }
    if (!seen) error(EVTP_KEEP_REQUIRED);
}

void evtprune_params_parser::line(const char *text, size_t size) {
    // Counts blank and comment lines too, so the numbers in the messages match the file.
    ++line_;
    const std::vector<std::string> words = words_of(text, size);
    // A # opens a comment only at the start of the first word. In "oplog -keep 30 # note" both "#"
    // and "note" are reported as unrecognized options.
    if (words.empty() || words[0][0] == '#') return;
    const std::string &kw = words[0];
    if (kw == "event") {
        event_line(words);
    } else if (kw == "oplog") {
        keep_line(words, &p_.oplog_days);
    } else if (kw == "export_sync") {
        keep_line(words, &p_.export_days);
        if (p_.export_days != 0) p_.export_given = 1;
    } else {
        error(EVTP_BAD_KEYWORD, kw);
    }
}

evtprune_params_t evtprune_params_parser::result() const {
    evtprune_params_t p = p_;
    // Without an export_sync value the export rows follow the operation log: "oplog -keep 60"
    // alone gives 60 days for both. "export_sync -keep forever" counts as given, so the exports
    // are then kept while the log is still trimmed.
    if (!p.export_given) p.export_days = p.oplog_days;
    return p;
}

std::vector<evtprune_params_error_t> evtprune_parse_params(const char *text, size_t size, bool debug,
                                                          evtprune_params_t *out) {
    evtprune_params_parser parser(debug);
    size_t at = 0;
    while (at < size) {
        size_t n = 0;
        // Cuts pieces as fgets does with a buffer of EVTP_PARAMS_LINE_MAX, at most one less than
        // that and with the newline included. An overlong line thus becomes several lines, with
        // the same numbering as when read from a file.
        while (at + n < size && n < EVTP_PARAMS_LINE_MAX - 1) {
            if (text[at + n++] == '\n') break;
        }
        parser.line(text + at, n);
        at += n;
    }
    if (out) *out = parser.result();
    return parser.errors();
}

// The time before which things are old enough to go, or 0 for no cutoff. With now at 200000, 2
// days (172800 seconds) give 27200; with now at 100000 the period reaches back past time zero and
// the result is 0. The product is formed in 64 bits, as large day counts overflow 32.
int64_t evtprune_cutoff(int32_t days, int64_t now) {
    if (days <= 0) return 0;
    const int64_t period = static_cast<int64_t>(days) * 86400;
    return period < now ? now - period : 0;
}

void evtprune_params_cutoffs(evtprune_params_t *p, int64_t now) {
    for (evtprune_op_rule_t &r : p->rules) {
        r.keep_all_cutoff = evtprune_cutoff(r.keep_all_days, now);
        r.keep_last_cutoff = evtprune_cutoff(r.keep_last_days, now);
    }
    p->oplog_cutoff = evtprune_cutoff(p->oplog_days, now);
    p->export_cutoff = evtprune_cutoff(p->export_days, now);
}

namespace {

// Opens a parameters file without following a link and keeps it only
// when it is a regular file with one name, owned by root or the VOB owner,
// that no one else may write (a second name of another file says nothing
// of who put it there): the stream, or null after the "cannot read"
// message (*status its status).  Checked and read through the one
// descriptor.
FILE *open_params(const std::string &path, uid_t vob_owner, tbs_status_t *status) {
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer; the regular-file test then
    // refuses it. With O_NOFOLLOW a link in the last path component fails with ELOOP, which picks
    // the "cannot read" text below.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        const bool link = e == ELOOP;
        evtp_print_tbs(IMSG_TYPE_ERROR, link ? EVTP_TBS_UNABLE_READ : EVTP_TBS_UNABLE_OPEN, path.c_str(),
                       system_text(e));
        *status = system_status(e);
        return nullptr;
    }
    struct stat st {};
    // The mode test refuses write permission for group or others: 0644 passes, 0664 does not.
    // fstat looks at the open descriptor, so a rename of the path after the open cannot swap the
    // file that was checked.
    const bool trusted = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                         (st.st_uid == 0 || st.st_uid == vob_owner) && (st.st_mode & 022) == 0;
    FILE *f = trusted ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        // No stream has taken over the descriptor here, whether the checks or fdopen failed, so it
        // is closed directly. After a successful fdopen, fclose closes it.
        close(fd);
        evtp_print_tbs(IMSG_TYPE_ERROR, EVTP_TBS_UNABLE_READ, path.c_str(), system_text(EACCES));
        *status = system_status(EACCES);
    }
    return f;
}

}  // namespace

tbs_status_t evtprune_read_params(evtprune_vob_ctx_t *ctx) {
    const evtprune_options_t &opt = ctx->run->opt;
    std::string path = std::string(ctx->stg_pname) + "/" + EVTP_PARAMS_NAME;
    // A link in the storage directory is its file (and is refused below).
    struct stat own {};
    // lstat sees the link itself, so even a dangling one counts as present and does not fall
    // through to the default file. A regular file that the caller may not read does fall through.
    const bool here = lstat(path.c_str(), &own) == 0 && (S_ISLNK(own.st_mode) || access(path.c_str(), R_OK) == 0);
    if (!here) {
        path = ctx->run->default_params;
        if (access(path.c_str(), F_OK) != 0) {
            const int e = errno;
            evtp_print_tbs(IMSG_TYPE_ERROR, EVTP_TBS_UNABLE_ACCESS, path.c_str(), system_text(e));
            return system_status(e);
        }
    }
    struct stat stg {};
    // If the directory cannot be examined the owner becomes 0, which leaves root as the only
    // accepted owner of the file.
    const uid_t vob_owner = stat(ctx->stg_pname, &stg) == 0 ? stg.st_uid : 0;
    tbs_status_t refused = 0;
    FILE *f = open_params(path, vob_owner, &refused);
    if (!f) return refused;
    evtprune_params_parser parser(opt.debug);
    char buf[EVTP_PARAMS_LINE_MAX];
    while (std::fgets(buf, sizeof buf, f)) parser.line(buf, std::strlen(buf));
    const bool bad_read = std::ferror(f) != 0;
    // Copied at once, since the message and fclose below may change errno.
    const int read_errno = errno;
    if (bad_read) {
        evtp_print_tbs(IMSG_TYPE_ERROR, EVTP_TBS_UNABLE_READ, path.c_str(), system_text(read_errno));
        std::fclose(f);
        return system_status(read_errno);
    }
    if (std::fclose(f) != 0) {
        const int e = errno;
        evtp_print_tbs(IMSG_TYPE_ERROR, EVTP_TBS_UNABLE_CLOSE, path.c_str(), system_text(e));
        return system_status(e);
    }
    // Returns before ctx->params is assigned, so a file with errors leaves the context's earlier
    // parameters and time untouched.
    if (!parser.errors().empty()) {
        evtp_print(IMSG_TYPE_ERROR_CONT, EVTP_LINE_END);
        evtp_print(IMSG_TYPE_ERROR, EVTP_PARAMS_ERRORS, path.c_str());
        for (const evtprune_params_error_t &e : parser.errors())
            evtp_print(IMSG_TYPE_ERROR, e.msg, e.line, e.word.c_str());
        evtp_print(IMSG_TYPE_ERROR_CONT, EVTP_LINE_END);
        return TBS_ST_ERROR;
    }
    ctx->params = parser.result();
    // Read once and kept, so all cutoffs of this VOB are measured from the same moment.
    ctx->now = vob_utl_now();
    if (opt.debug) {
        evtp_print(IMSG_TYPE_OUTPUT, EVTP_PARAMS_ARE);
        for (vob_op_t op = 0; op < EVTP_OP_COUNT; ++op) {
            const evtprune_op_rule_t &r = ctx->params.rules[op];
            if (r.present)
                evtp_print(IMSG_TYPE_OUTPUT, EVTP_PARAMS_RULE, vob_utl_op_to_str(op), "-keep_all",
                           static_cast<int>(r.keep_all_days), "-keep_last", static_cast<int>(r.keep_last_days));
        }
    }
    // Must follow the assignment above, because it works on the context's copy and derives the
    // cutoffs from the days, including export days taken over from the oplog line.
    evtprune_params_cutoffs(&ctx->params, ctx->now);
    evtp_print(IMSG_TYPE_OUTPUT, EVTP_USING_PARAMS, path.c_str());
    return 0;
}
