// Prompts: the console dialogue (prompt on the error stream, answer from
// standard input), the program's prompt procedures, and the prompting tool
// korvask (one child per question, answer through a file and the exit
// status).
#include "lib/ks/imsg_prompt.h"

#include "lib/ks/imsg.h"
#include "lib/ks/imsg_int.h"
#include "lib/ks/imsg_log.h"
#include "lib/ks/ks_product.h"
#include "lib/ks/strutl.h"
#include "lib/ks/sysutl_run.h"
#include "lib/ks/tmpfile.h"
#include "nt/lib/unix_nt.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace imsg_detail;

namespace {

enum : int {
    MSG_DEFAULT = 4, MSG_ACCEPT_DEFAULT = 5, MSG_AMBIGUOUS = 8, MSG_ANSWER_WITH = 9,
    MSG_YES = 10, MSG_NO = 11, MSG_ABORT = 12, MSG_PROCEED = 13,
};
constexpr size_t kChunk = 128;

const imsg_msg_table_t *tab() { return _imsg_ks_msg_table_adr(); }

imsg_prompt_procs_t g_procs{};
void *g_procs_value = nullptr;
bool g_procs_set = false;
// Input read past the end of an answer, kept for the next one.
std::string g_pending;
std::mutex g_password_lock;

// ---- console ----

// The answer word of a message (through the catalogue).
std::string word(int index) {
    char buf[256];
    imsg_snprintf(buf, sizeof buf, tab(), index);
    return buf;
}

// Writes prompt text to imsg's error stream.
void say(const std::string &text) {
    state &s = st();
    std::lock_guard<imsg_mutex> g(lock());
    if (s.interleave) {
        fflush(s.out_stream);
        fflush(s.err_stream);
    }
    imsg_fputs(text.c_str(), s.err_stream);
    if (s.interleave) fflush(s.err_stream);
}

enum class got { line, end, error };

// One line of standard input without its line end (CR LF too).
got read_line(std::string *line) {
    line->clear();
    for (;;) {
        size_t nl = g_pending.find('\n');
        if (nl != std::string::npos) {
            line->assign(g_pending, 0, nl);
            g_pending.erase(0, nl + 1);
            if (!line->empty() && line->back() == '\r') line->pop_back();
            return got::line;
        }
        char chunk[kChunk];
        ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *line = std::move(g_pending);
            g_pending.clear();
            return n == 0 ? got::end : got::error;
        }
        g_pending.append(chunk, static_cast<size_t>(n));
    }
}

// The console answer (imsg_read_answer): one line, or lines up to one that
// is "." alone.  An empty answer gives a copy of the default.
int read_answer(const char *dflt, bool multi_line, char **answer) {
    *answer = nullptr;
    std::string text, line;
    got g;
    if (!multi_line) {
        g = read_line(&text);
    } else {
        for (;;) {
            g = read_line(&line);
            if (g == got::line && line == ".") break;
            text += line;
            if (g != got::line) break;
            text += '\n';
        }
    }
    const char *result = text.empty() ? dflt : text.c_str();
    if (result) *answer = strdup(result);
    return g == got::error ? IMSG_PROMPT_NOT_ANSWERED : IMSG_PROMPT_ANSWERED;
}

int console_text(const char *prompt, const char *dflt, int multi_line, char **answer) {
    if (multi_line && dflt) {
        imsg_print(IMSG_TYPE_OUTPUT, tab(), MSG_DEFAULT);
        std::string p = prompt ? prompt : "";
        if (!p.empty() && p.back() == '\n') p.pop_back();
        say(std::string(dflt) + "\n" + p);
        imsg_print(IMSG_TYPE_OUTPUT, tab(), MSG_ACCEPT_DEFAULT);
    } else {
        say(std::string(prompt ? prompt : "") + (dflt ? std::string(" [") + dflt + "] " : ""));
    }
    return read_answer(dflt, multi_line != 0, answer);
}

// Numbers separated by single characters, at most IMSG_PROMPT_LIST_MAX:
// false when one lies outside 0..count.
bool parse_choices(const std::string &line, int count, std::vector<int> *out) {
    const char *p = line.c_str();
    while (*p && out->size() < static_cast<size_t>(IMSG_PROMPT_LIST_MAX)) {
        char *end = nullptr;
        errno = 0;
        long v = strtol(p, &end, 10);
        if (end == p) break;
        if (errno || v < 0 || v > count) return false;
        out->push_back(static_cast<int>(v));
        p = *end ? end + 1 : end;
    }
    return true;
}

int console_list(const char *prompt, const char *const *items, int multiple, int **answer) {
    int count = 0;
    std::string menu = std::string(prompt ? prompt : "") + "\n\n";
    for (const char *const *it = items; it && *it; it++)
        menu += std::to_string(++count) + ")\t" + *it + "\n";
    menu += "\nEnter a value from 1-" + std::to_string(count) + ", 0 to Cancel: \n";
    for (;;) {
        say(menu);
        std::string line;
        got g = read_line(&line);
        std::vector<int> nums;
        bool ok = parse_choices(line, count, &nums) && !nums.empty();
        if (ok && !multiple) nums.resize(1);
        if (ok && nums[0] == 0) return IMSG_PROMPT_NOT_ANSWERED;  // cancelled
        if (ok) {
            int *a = static_cast<int *>(calloc(IMSG_PROMPT_LIST_MAX + 1, sizeof(int)));
            if (!a) return IMSG_PROMPT_NOT_ANSWERED;
            for (size_t i = 0; i < nums.size(); i++) a[i] = nums[i];
            *answer = a;
            return IMSG_PROMPT_ANSWERED;
        }
        if (g != got::line) return IMSG_PROMPT_NOT_ANSWERED;  // nothing more to read
        say("\n\n");
    }
}

struct choice {
    int bit;
    std::string text;
    bool accepted;
};

// Asks until an answer matches one accepted word: the prompt, the default in
// brackets, a prefix of a word (case-blind); an empty answer or the end of
// input is the default.
int console_choose(const char *prompt, int dflt, const std::vector<choice> &choices) {
    std::string dflt_word;
    for (const choice &c : choices)
        if (c.bit == dflt) dflt_word = c.text;
    for (;;) {
        say(std::string(prompt ? prompt : "") + " [" + dflt_word + "] ");
        std::string line;
        if (read_line(&line) != got::line) return dflt;
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos) return dflt;
        char lower[kChunk + 1];
        strutl_cvt_case_string(line.substr(b, kChunk).c_str(), 0, sizeof lower, lower);
        size_t n = strlen(lower);
        int matched = 0, found = 0;
        std::string accepted;
        for (const choice &c : choices) {
            if (!c.accepted) continue;
            accepted += (accepted.empty() ? "" : ", ") + c.text;
            if (c.text.compare(0, n, lower) == 0 && n <= c.text.size()) {
                matched++;
                found = c.bit;
            }
        }
        if (matched == 1) return found;
        char head[256];
        if (matched > 1) {
            imsg_snprintf(head, sizeof head, tab(), MSG_AMBIGUOUS);
            say(head);
        }
        imsg_snprintf(head, sizeof head, tab(), MSG_ANSWER_WITH);
        say(head + accepted + "\n");
    }
}

int console_proceed(const char *prompt, int allowed, int dflt) {
    if (!(allowed & 3)) allowed = 3;
    if (dflt != 1 && dflt != 2) dflt = (allowed & 1) ? 1 : 2;
    allowed |= dflt;
    return console_choose(prompt, dflt,
                          {{1, word(MSG_ABORT), (allowed & 1) || !(allowed & 2)},
                           {2, word(MSG_PROCEED), (allowed & 2) != 0}});
}

int console_yes_no(const char *prompt, int allowed, int dflt) {
    if (!(allowed & 13)) allowed = 13;
    if (dflt != 1 && dflt != 4 && dflt != 8) dflt = (allowed & 4) ? 4 : (allowed & 8) ? 8 : 1;
    allowed |= dflt;
    return console_choose(prompt, dflt,
                          {{1, word(MSG_ABORT), (allowed & 1) || !(allowed & 12)},
                           {4, word(MSG_YES), (allowed & 4) != 0},
                           {8, word(MSG_NO), (allowed & 8) != 0}});
}

// ---- the prompting tool ----

// Runs korvask with the arguments after its name; its exit status, or -1.
// With answer, the answer file's name goes after the prompt and *answer gets
// the file's content when it could be read.
int run_tool(std::vector<std::string> args, std::string *answer, bool *read_ok) {
    char out[1024] = "";
    if (answer) {
        *read_ok = false;
        FILE *f = fileutl_tmpfile_ext(nullptr, nullptr, nullptr, out, sizeof out);
        if (!f) return -1;
        fclose(f);
        args.insert(args.begin() + 3, {"-outfile", out});  // after the kind and the prompt
    }
    char tool[1024];
    ks_product_tool_dir(tool, "korvask");
    std::vector<std::string> words = {tool};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int error = 0;
    int status = sysutl_invokev_redirect(tool, argv.data(), &error);
    if (!answer) return status;
    if (char *text = imsg_read_outfile(out)) {
        *answer = text;
        free(text);
        *read_ok = true;
    }
    unlink(out);
    return status;
}

int tool_text(std::vector<std::string> args, char **answer) {
    std::string text;
    bool read_ok;
    int status = run_tool(std::move(args), &text, &read_ok);
    if (status != 0 || !read_ok) return IMSG_PROMPT_NOT_ANSWERED;
    *answer = strdup(text.c_str());
    return *answer ? IMSG_PROMPT_ANSWERED : IMSG_PROMPT_NOT_ANSWERED;
}

// The tool's list answer: decimal numbers separated by anything else (with
// skip_labels, the rest of a line after "<number>:" is ignored).
int tool_list(std::vector<std::string> args, bool skip_labels, int **answer) {
    std::string text;
    bool read_ok;
    run_tool(std::move(args), &text, &read_ok);
    int *a = static_cast<int *>(calloc(IMSG_PROMPT_LIST_MAX + 1, sizeof(int)));
    if (!a) return IMSG_PROMPT_NOT_ANSWERED;
    int n = 0;
    for (size_t i = 0; i < text.size() && n < IMSG_PROMPT_LIST_MAX;) {
        if (text[i] < '0' || text[i] > '9') {
            i++;
            continue;
        }
        long v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (v < 100000000) v = v * 10 + (text[i] - '0');
            i++;
        }
        a[n++] = static_cast<int>(v);
        if (skip_labels && i < text.size() && text[i] == ':') {
            size_t nl = text.find('\n', i);
            i = nl == std::string::npos ? text.size() : nl;
        }
    }
    *answer = a;
    return IMSG_PROMPT_ANSWERED;
}

const char *tool_type(int type) {
    if (type == 4 || type == 5) return "warning";
    if (type >= 6 && type <= 9) return "error";
    return "ok";
}

// The answer words of the bits set, in the order abort, proceed, yes, no.
std::string bit_words(int bits) {
    std::string out;
    struct row {
        int bit, msg;
    } rows[] = {{1, MSG_ABORT}, {2, MSG_PROCEED}, {4, MSG_YES}, {8, MSG_NO}};
    for (const row &r : rows)
        if (bits & r.bit) out += (out.empty() ? "" : ",") + word(r.msg);
    return out;
}

// Proceed and yes/no: the answer is the tool's exit status.
int tool_choice(const char *kind, int type, const char *prompt, int allowed, int dflt) {
    return run_tool({kind, "-prompt", prompt ? prompt : "", "-type", tool_type(type), "-default",
                     bit_words(dflt), "-mask", bit_words(allowed | dflt)},
                    nullptr, nullptr);
}

// Where a prompt goes: nowhere in daemon mode (the unanswered result), else
// the program's procedure (unanswered when it has none), the tool when
// graphical prompts are forced, or the console.
template <class Proc, class Tool, class Console>
int ask(int unanswered, Proc proc, Tool tool, Console console) {
    st();
    if (imsg_am_daemon()) return unanswered;
    imsg_prompt_procs_t p{};
    void *value = nullptr;
    bool use_procs;
    {
        std::lock_guard<imsg_mutex> g(lock());
        use_procs = g_procs_set && imsg_in_gui();
        p = g_procs;
        value = g_procs_value;
    }
    if (use_procs) return proc(p, value);
    return ks_force_gui() ? tool() : console();
}

std::vector<std::string> tool_args(const char *kind, const char *prompt) {
    return {kind, "-prompt", prompt ? prompt : ""};
}

}  // namespace

void imsg_use_prompt_procs(const imsg_prompt_procs_t *p, void *value) {
    std::lock_guard<imsg_mutex> g(lock());
    g_procs_set = p && value;
    g_procs = g_procs_set ? *p : imsg_prompt_procs_t{};
    g_procs_value = g_procs_set ? value : nullptr;
}

int imsg_prompt_text(const char *prompt, const char *dflt, int multi_line, char **answer) {
    *answer = nullptr;
    return ask(
        IMSG_PROMPT_NOT_ANSWERED,
        [&](const imsg_prompt_procs_t &p, void *v) {
            return p.text ? p.text(prompt, dflt, multi_line, answer, v) : IMSG_PROMPT_NOT_ANSWERED;
        },
        [&] {
            std::vector<std::string> args = tool_args("text", prompt);
            if (multi_line) args.push_back("-multi_line");
            if (dflt) args.insert(args.end(), {"-default", dflt});
            return tool_text(std::move(args), answer);
        },
        [&] { return console_text(prompt, dflt, multi_line, answer); });
}

int imsg_prompt_password(const char *prompt, char **answer) {
    *answer = nullptr;
    return ask(
        IMSG_PROMPT_NOT_ANSWERED,
        [&](const imsg_prompt_procs_t &p, void *v) {
            return p.password ? p.password(prompt, answer, v) : IMSG_PROMPT_NOT_ANSWERED;
        },
        [&] { return tool_text(tool_args("password", prompt), answer); },
        [&] {
            std::lock_guard<std::mutex> g(g_password_lock);
            char *typed = unix_nt_getpass(prompt);
            if (!typed) return IMSG_PROMPT_NOT_ANSWERED;
            *answer = strdup(typed);
            memset(typed, 0, strlen(typed));
            return *answer ? IMSG_PROMPT_ANSWERED : IMSG_PROMPT_NOT_ANSWERED;
        });
}

int imsg_prompt_file(const char *prompt, const char *dflt, const char *dir, const char *pattern,
                     char **answer) {
    *answer = nullptr;
    return ask(
        IMSG_PROMPT_NOT_ANSWERED,
        [&](const imsg_prompt_procs_t &p, void *v) {
            return p.file ? p.file(prompt, dflt, dir, pattern, answer, v) : IMSG_PROMPT_NOT_ANSWERED;
        },
        [&] {
            std::vector<std::string> args = tool_args("file", prompt);
            if (pattern) args.insert(args.end(), {"-pattern", pattern});
            if (dflt) args.insert(args.end(), {"-default", dflt});
            if (dir) args.insert(args.end(), {"-directory", dir});
            return tool_text(std::move(args), answer);
        },
        [&] {
            say(std::string(prompt ? prompt : "") + (dflt ? std::string(" [") + dflt + "]" : "") + " ");
            return read_answer(dflt, false, answer);
        });
}

int imsg_prompt_list(const char *prompt, const char *const *items, void *value, int multiple,
                     int **answer) {
    *answer = nullptr;
    return ask(
        IMSG_PROMPT_NOT_ANSWERED,
        [&](const imsg_prompt_procs_t &p, void *v) {
            return p.list ? p.list(prompt, items, value, multiple, answer, v) : IMSG_PROMPT_NOT_ANSWERED;
        },
        [&] {
            std::string numbers;
            int n = 0;
            for (const char *const *it = items; it && *it && n < 100; it++) {
                if (n) numbers += ',';
                numbers += std::to_string(++n);
            }
            std::vector<std::string> args = tool_args("list", prompt);
            args.insert(args.end(), {"-items", numbers});
            if (multiple) args.push_back("-choices");
            args.push_back("-prefer_gui");
            return tool_list(std::move(args), false, answer);
        },
        [&] { return console_list(prompt, items, multiple, answer); });
}

int imsg_prompt_txt_list(const char *prompt, const char *items_file, int multiple, int **answer) {
    *answer = nullptr;
    auto tool = [&] {
        std::vector<std::string> args = tool_args("list", prompt);
        args.insert(args.end(), {"-dfile", items_file ? items_file : ""});
        if (multiple) args.push_back("-choices");
        args.push_back("-prefer_gui");
        return tool_list(std::move(args), true, answer);
    };
    // Outside the tool's modes nothing is asked.
    auto other = [&] { return ks_rvx_dynamic() ? tool() : IMSG_PROMPT_ANSWERED; };
    return ask(
        IMSG_PROMPT_NOT_ANSWERED, [&](const imsg_prompt_procs_t &, void *) { return other(); }, tool,
        other);
}

int imsg_prompt_proceed(int type, const char *prompt, int allowed, int dflt) {
    return ask(
        IMSG_ANSWER_ABORT,
        [&](const imsg_prompt_procs_t &p, void *v) {
            return p.proceed ? p.proceed(type, prompt, allowed, dflt, v) : IMSG_ANSWER_ABORT;
        },
        [&] {
            return tool_choice("proceed", type, prompt, allowed, dflt) == 0 ? IMSG_ANSWER_PROCEED
                                                                             : IMSG_ANSWER_ABORT;
        },
        [&] { return console_proceed(prompt, allowed, dflt); });
}

int imsg_prompt_yes_no(int type, const char *prompt, int allowed, int dflt) {
    return ask(
        IMSG_ANSWER_ABORT,
        [&](const imsg_prompt_procs_t &p, void *v) {
            return p.yes_no ? p.yes_no(type, prompt, allowed, dflt, v) : IMSG_ANSWER_ABORT;
        },
        [&] {
            int status = tool_choice("yes_no", type, prompt, allowed, dflt);
            return status == 0 ? IMSG_ANSWER_YES : status == 1 ? IMSG_ANSWER_NO : IMSG_ANSWER_ABORT;
        },
        [&] { return console_yes_no(prompt, allowed, dflt); });
}

char *imsg_read_outfile(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) return nullptr;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) return nullptr;
    return strdup(text.c_str());
}
