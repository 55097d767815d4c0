// The maintenance tools' command-line parser: a grammar table of letters,
// then a walk over the words that hands out one option at a time.
#include "platform/cl_args.h"

#include <cstring>
#include <new>
#include <string>

namespace {

thread_local int g_errno = CL_E_OK;

struct letter_rule {
    bool known = false;
    bool takes_arg = false;
    int group = 0;  // 0: none; else the bracket group's number
};

}  // namespace

struct cl_args_t {
    letter_rule rules[256];
    int group_seen[128] = {};  // by group: the letter given from it (0: none)
    int argc = 0;
    char *const *argv = nullptr;
    int word = 1;          // the word being read
    size_t at = 0;         // the next letter in it (0: a new word)
    int result = 1;        // 0 or -1 once the options ended
    const char *arg = nullptr;
    std::string shown;     // the failing option, "-x"
};

namespace {

// The grammar into the rules; false when malformed.
bool read_grammar(const char *g, cl_args_t *a) {
    int group = 0, groups = 0;
    size_t in_group = 0;
    for (const char *p = g; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '[') {
            if (group || groups + 1 >= static_cast<int>(sizeof a->group_seen / sizeof a->group_seen[0]))
                return false;
            group = ++groups;
            in_group = 0;
            continue;
        }
        if (c == ']') {
            if (!group || !in_group) return false;
            group = 0;
            continue;
        }
        if (c == ':' || c == '-' || c <= ' ' || c >= 0x7f || a->rules[c].known) return false;
        letter_rule &r = a->rules[c];
        r.known = true;
        r.group = group;
        if (p[1] == ':') {
            r.takes_arg = true;
            ++p;
        }
        ++in_group;
    }
    return group == 0;
}

int fail(cl_args_t *a, int code, char letter) {
    g_errno = code;
    a->result = -1;
    a->arg = nullptr;
    a->shown = std::string("-") + letter;
    return -1;
}

}  // namespace

cl_args_t *cl_parse_argv(const char *grammar, int argc, char *const *argv) {
    if (!grammar || argc < 0 || (argc > 0 && !argv)) {
        g_errno = CL_E_GRAMMAR;
        return nullptr;
    }
    cl_args_t *a = new (std::nothrow) cl_args_t;
    if (!a) {
        g_errno = CL_E_NOMEM;
        return nullptr;
    }
    if (!read_grammar(grammar, a)) {
        delete a;
        g_errno = CL_E_GRAMMAR;
        return nullptr;
    }
    a->argc = argc;
    a->argv = argv;
    g_errno = CL_E_OK;
    return a;
}

int cl_getopt(cl_args_t *a) {
    if (!a) return -1;
    if (a->result <= 0) return a->result;
    a->arg = nullptr;
    if (a->at == 0) {
        if (a->word >= a->argc) return a->result = 0;
        const char *w = a->argv[a->word];
        if (!w || w[0] != '-' || w[1] == '\0') return a->result = 0;
        if (std::strcmp(w, "--") == 0) {
            ++a->word;
            return a->result = 0;
        }
        a->at = 1;
    }
    const char *w = a->argv[a->word];
    const unsigned char c = static_cast<unsigned char>(w[a->at]);
    const letter_rule &r = a->rules[c];
    ++a->at;
    if (!r.known) return fail(a, CL_E_UNKNOWN, static_cast<char>(c));
    if (r.group) {
        int &seen = a->group_seen[r.group];
        if (seen && seen != c) return fail(a, CL_E_EXCLUDED, static_cast<char>(c));
        seen = c;
    }
    if (r.takes_arg) {
        if (w[a->at]) {
            a->arg = w + a->at;
        } else if (a->word + 1 < a->argc && a->argv[a->word + 1]) {
            a->arg = a->argv[++a->word];
        } else {
            return fail(a, CL_E_NOARG, static_cast<char>(c));
        }
        a->at = 0;
        ++a->word;
    } else if (!w[a->at]) {
        a->at = 0;
        ++a->word;
    }
    return c;
}

const char *cl_getarg(const cl_args_t *a) {
    if (!a) return nullptr;
    if (a->result < 0) return a->shown.c_str();
    return a->arg;
}

int cl_eopt(const cl_args_t *a) { return a ? a->word : 0; }

int cl_errno() { return g_errno; }

const char *cl_strerror(int code) {
    switch (code) {
    case CL_E_OK: return "no error";
    case CL_E_GRAMMAR: return "malformed option grammar";
    case CL_E_NOMEM: return "out of memory";
    case CL_E_UNKNOWN: return "unknown option";
    case CL_E_NOARG: return "option requires an argument";
    case CL_E_EXCLUDED: return "option excludes an earlier option";
    default: return "unknown error";
    }
}

void cl_destroy(cl_args_t **a) {
    if (!a) return;
    delete *a;
    *a = nullptr;
}
