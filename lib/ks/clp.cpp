// Command-line parsing.
#include "lib/ks/clp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "include/credutl_sid.h"
#include "include/ks_errno.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/imsg.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/ks_product.h"
#include "lib/ks/stg.h"
#include "lib/ks/strutl.h"

namespace {

constexpr imsg_msg_def clp_defs[] = {
    {0, "Bad flag descriptors - cannot have nested CLP_START_MUTUAL_EXCLUSIONs"},
    {1, "Bad flag descriptors - CLP_END_MUTUAL_EXCLUSION without matching CLP_START_MUTUAL_EXCLUSION"},
    {2, "Bad flag descriptors: \"%s\" and \"%s\" have the same value. Define one as CLP_ALIAS_FLAG"},
    {3, "Bad flag descriptors - alias flag \"%s\" defined without a non-alias flag with the same value"},
    {4, "Bad command line: unterminated quoted string"},
    {5, "Illegal duplicate use of flag \"%s\""},
    {6, "Illegal use of mutually exclusive flags \"%s\" and \"%s\""},
    {7, "BAD MAGIC: Command line parsing handle"},
    {8, "NULL HANDLE: Command line parsing handle"},
    {9, "BAD FLAGS PTR: Command line parsing handle"},
    {10, "BAD CONSTRAINTS PTR: Command line parsing handle"},
    {11, "BAD ARGV PTR: Command line parsing handle"},
    {12, "BAD ARGV ARRAY: Command line parsing handle"},
    {13, "NULL STORAGE AREA: Cannot switch parsing flags"},
    {14, "Unrecognized option \"%s\""},
    {15, "Obsolete command or flag: \"%s\""},
    {16, "Obsolete syntax was used."},
    {17, "Token buffer overflow, max size is %d."},
};
IMSG_DEFINE_TABLE(clp_table, "ks_lib", "clp", 13, clp_defs);

constexpr uint32_t kMagic = 0x17171717;
constexpr size_t kWordBuf = 8192;

[[noreturn]] void fatal(int index, const char *a = nullptr, const char *b = nullptr) {
    imsg_print(IMSG_TYPE_ERROR, &clp_table, index, a, b);
    abort();
}

void *area_alloc(stg_area_t *area, size_t n) {
    return area == STG_AREA_HEAP ? stg_malloc(n) : stg_alloc(area, n);
}

int obso_mode_now() {
    char buf[256];
    const char *v = ks_getenv("KORVEL_OBSO_SYN", buf, sizeof buf, nullptr);
    if (!v || ks::strcasecmp(v, "WARN") == 0) return 1;
    if (ks::strcasecmp(v, "FAIL") == 0) return 2;
    return 0;
}

bool is_start(const clp_flag_t &f) { return f.value == CLP_START_MUTUAL_EXCLUSION; }
bool is_end(const clp_flag_t &f) { return f.value == CLP_END_MUTUAL_EXCLUSION; }
bool is_marker(const clp_flag_t &f) { return is_start(f) || is_end(f); }
bool is_alias(const clp_flag_t &f) { return (f.flags & CLP_ALIAS_FLAG) != 0; }

// Validates the table and builds its constraint array; null when refused.
clp_constraint_t *build_constraints(const clp_flag_t *flags, stg_area_t *area, int *count) {
    int n = 0;
    bool in_group = false;
    for (; flags[n].name; ++n) {
        if (is_start(flags[n])) {
            if (in_group) fatal(0);
            in_group = true;
        } else if (is_end(flags[n])) {
            if (!in_group) fatal(1);
            in_group = false;
        }
    }
    for (int i = 0; i < n; ++i) {
        if (is_marker(flags[i]) || is_alias(flags[i])) continue;
        for (int j = i + 1; j < n; ++j) {
            if (is_marker(flags[j]) || is_alias(flags[j])) continue;
            if (flags[i].value == flags[j].value) {
                imsg_print(IMSG_TYPE_ERROR, &clp_table, 2, flags[i].name, flags[j].name);
                return nullptr;
            }
        }
    }
    auto *c = static_cast<clp_constraint_t *>(area_alloc(area, sizeof(clp_constraint_t) * (n ? n : 1)));
    if (!c) return nullptr;
    for (int i = 0; i < n; ++i) {
        c[i] = {0, -1};
        if (!is_alias(flags[i]) || is_marker(flags[i])) continue;
        int owner = -1;
        for (int j = i - 1; j >= 0 && owner < 0; --j) {
            if (strcmp(flags[j].name, CLP_START_MUTEX_NAME) == 0) break;
            if (!is_alias(flags[j]) && !is_marker(flags[j]) && flags[j].value == flags[i].value) owner = j;
        }
        for (int j = i + 1; j < n && owner < 0; ++j) {
            if (strcmp(flags[j].name, CLP_END_MUTEX_NAME) == 0) break;
            if (!is_alias(flags[j]) && !is_marker(flags[j]) && flags[j].value == flags[i].value) owner = j;
        }
        if (owner < 0) fatal(3, flags[i].name);
        c[i].owner = owner;
    }
    *count = n;
    return c;
}

bool clp_match(const char *word, const char *name) {
    bool skipped = false;
    const char *n = name;
    for (const char *w = word; *w; ++w) {
        for (;;) {
            if (*n == '[') {
                skipped = true;
                ++n;
                continue;
            }
            if (*n == ']' && skipped) {
                ++n;
                continue;
            }
            break;
        }
        if (*n != *w) return false;
        ++n;
    }
    return skipped || *n == '\0' || *n == '[';
}

void check_handle(const clp_hdl_t *h) {
    if (!h) fatal(8);
    if (h->magic != kMagic) fatal(7);
    if (!h->flags) fatal(9);
    if (!h->constraints) fatal(10);
}

clp_hdl_t *make_handle(int argc, char **argv, const clp_flag_t *flags, stg_area_t *area, stg_area_t *owned) {
    int n = 0;
    clp_constraint_t *c = build_constraints(flags, area, &n);
    if (!c) return nullptr;
    auto *h = static_cast<clp_hdl_t *>(area_alloc(area, sizeof(clp_hdl_t)));
    if (!h) return nullptr;
    *h = {kMagic, owned, argc, argv, 0, nullptr, 0, n, flags, c, obso_mode_now(), nullptr};
    return h;
}

// One word of a command string from *p; false with a message on error.
// `copy` false only measures (the first pass counts the words).
enum class split_rc { word, none, error };
split_rc split_word(const char **pp, std::string *out) {
    const char *p = *pp;
    while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) {
        *pp = p;
        return split_rc::none;
    }
    out->clear();
    char quote = 0;
    bool mb = MB_CUR_MAX > 1;
    while (*p) {
        char c = *p;
        if (!quote && isspace(static_cast<unsigned char>(c))) break;
        if (!quote && (c == '"' || c == '\'')) {
            quote = c;
            ++p;
            continue;
        }
        if (quote && c == quote) {
            ++p;
            quote = 0;
            break;  // a closing quote ends the word at once
        }
        if (c == '^' && (p[1] == '\'' || p[1] == '"' || p[1] == '\\')) {
            if (quote) *out += '\\';
            *out += p[1];
            p += 2;
        } else {
            int n = mb ? strutl_mblen(p, MB_CUR_MAX) : 1;
            if (n < 1) n = 1;
            out->append(p, n);
            p += n;
        }
        if (out->size() >= kWordBuf) {
            imsg_print(IMSG_TYPE_ERROR, &clp_table, 17, static_cast<int>(kWordBuf));
            return split_rc::error;
        }
    }
    if (quote) {
        imsg_print(IMSG_TYPE_ERROR, &clp_table, 4);
        return split_rc::error;
    }
    *pp = p;
    return split_rc::word;
}

// ---- per-thread state ----

struct cmd_stack_t {
    const char *names[10] = {};
    char text[CLP_MAX_STACK_STRING + 1] = {};
    int stored = 0;
    int depth = 0;
    int changes = 0;
    int built = -1;
};
thread_local cmd_stack_t t_stack;
thread_local char t_command[257];
thread_local bool t_command_set = false;

// ---- history log ----

// Whether the host-data directory exists, found without the directory
// lookup that ends the process when there is none: history logging never
// fails its caller.  Once seen, the lookup has cached it.
std::atomic<bool> g_hostdata_seen{false};
bool hostdata_exists() {
    if (g_hostdata_seen.load(std::memory_order_acquire)) return true;
    char dir[1024];
    unsigned rc = ntregy_get_param(NTREGY_HOST_DATA, sizeof dir, dir, nullptr);
    if (rc == KS_ERROR_FILE_NOT_FOUND || (rc == 0 && !*dir)) {
        ks_product_dir(dir, nullptr);
        rc = 0;
    }
    if (rc != 0) return false;
    std::string var = std::string(dir) + "/var";
    if (var.size() >= sizeof dir || !fileutl_exists(var.c_str(), 1)) return false;
    g_hostdata_seen.store(true, std::memory_order_release);
    return true;
}

bool collect_history() {
    if (!hostdata_exists()) return false;
    char marker[1024];
    ks_host_config_dir(marker, "collect_history");
    struct stat sb;
    return stat(marker, &sb) == 0;
}

// Appends one line to the history log: 0, or the close's result.
int append_history(const std::string &line) {
    if (!hostdata_exists()) return 0;
    char path[1024];
    ks_hostdata_dir(path, "log", "korvel_history");
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) return 0;
    struct stat sb;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        close(fd);
        return 0;
    }
    FILE *f = fdopen(fd, "a");
    if (!f) {
        close(fd);
        return 0;
    }
    fputs(line.c_str(), f);
    return fclose(f);
}

std::string stamp(const char *ms_fmt) {
    date_timeval_t tv;
    date_get_timeval(&tv);
    int64_t t = tv.tv_sec;
    struct tm tm;
    date_get_localtime(&t, &tm);
    char b[64], m[16];
    strftime(b, sizeof b, "%Y:%m:%d:%H:%M:%S.", &tm);
    snprintf(m, sizeof m, ms_fmt, tv.tv_usec / 1000);
    return std::string(b) + m;
}

std::string cwd_text() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

// The user's identity text from the character after its first '-' on.
std::string uid_text() {
    char buf[CREDUTL_SID_STR_MAX];
    const char *t = credutl_sid_to_str(credutl_getusid(), buf);
    const char *dash = strchr(t, '-');
    return dash ? dash + 1 : t;
}

struct once_decision {
    std::mutex m;
    bool pending = true;
    bool value = false;
    bool get() {
        std::lock_guard<std::mutex> g(m);
        if (pending) {
            value = collect_history();
            pending = false;
        }
        return value;
    }
};
once_decision g_collect_i, g_collect_s;

int collect_line(once_decision &d, const char *first, const std::string &text) {
    if (!d.get()) return 0;
    std::string line = stamp("%03u ");
    line += std::string(first ? first : "") + " '" + text + "': ";
    std::string cwd = cwd_text().substr(0, 260);
    if (!cwd.empty()) line += cwd + " ";
    return append_history(line + "\n");
}

}  // namespace

const imsg_msg_table_t *_clp_ks_msg_table_adr() { return &clp_table; }

clp_hdl_t *clp_create_hdl_using_argv(int argc, char **argv, const clp_flag_t *flags, stg_area_t *area) {
    stg_area_t *owned = nullptr;
    if (!area) {
        owned = area = stg_create_area(1000);
        if (!area) return nullptr;
    }
    if (!flags) fatal(9);
    clp_hdl_t *h = make_handle(argc, argv, flags, area, owned);
    if (!h && owned) stg_delete_area(&owned);
    return h;
}

clp_hdl_t *clp_create_hdl_using_string(const char *text, const clp_flag_t *flags, stg_area_t *area) {
    stg_area_t *owned = nullptr;
    if (!area) {
        owned = area = stg_create_area(1000);
        if (!area) return nullptr;
    }
    int argc = 0;
    char **argv = nullptr;
    clp_hdl_t *h = nullptr;
    if (clp_parse_string(text, area, &argc, &argv) == 0) h = make_handle(argc, argv, flags, area, owned);
    if (!h && owned) stg_delete_area(&owned);
    return h;
}

int clp_switch_flags(clp_hdl_t *h, const clp_flag_t *flags, stg_area_t *area) {
    check_handle(h);
    stg_area_t *a = area ? area : h->own_area;
    if (!a) {
        imsg_print(IMSG_TYPE_ERROR, &clp_table, 13);
        return 1;
    }
    int n = 0;
    clp_constraint_t *c = build_constraints(flags, a, &n);
    if (!c) return 1;
    h->flags = flags;
    h->nflags = n;
    h->constraints = c;
    h->last_name = nullptr;
    return 0;
}

int clp_get_next_flag_value(clp_hdl_t *h, int quiet, int *value) {
    check_handle(h);
    *value = -1;
    if (h->index >= h->argc || h->end_of_options) return CLP_DONE;
    if (!h->argv) fatal(11);
    char *w = h->argv[h->index];
    if (!w) fatal(12);
    if (strcmp(w, "--") == 0) {
        ++h->index;
        h->end_of_options = 1;
        return CLP_DONE;
    }
    int group = -1;
    for (int i = 0; i < h->nflags; ++i) {
        const clp_flag_t &f = h->flags[i];
        if (is_start(f)) {
            group = i;
            continue;
        }
        if (is_end(f)) {
            group = -1;
            continue;
        }
        if (!clp_match(w, f.name)) continue;
        h->last_name = f.name;
        int owner = is_alias(f) ? h->constraints[i].owner : i;
        const clp_flag_t &o = h->flags[owner];
        bool repeat = (o.flags & CLP_REPEAT_FLAG) != 0;
        if (h->constraints[owner].seen && !repeat) {
            imsg_print(IMSG_TYPE_ERROR, &clp_table, 5, f.name);
            return CLP_ERROR;
        }
        if (f.flags & CLP_OBSOLETE_FLAG) {
            if (h->obso_mode == 2) {
                imsg_print(IMSG_TYPE_ERROR, &clp_table, 15, f.name);
                return CLP_ERROR;
            }
            if (h->obso_mode == 1) imsg_print(IMSG_TYPE_WARNING, &clp_table, 15, f.name);
        }
        if (group >= 0) {
            clp_constraint_t &slot = h->constraints[group];
            if (!slot.seen) {
                slot.seen = 1;
                slot.owner = owner;
            } else if (slot.owner != owner || !repeat) {
                imsg_print(IMSG_TYPE_ERROR, &clp_table, 6, f.name, h->flags[slot.owner].name);
                return CLP_ERROR;
            }
        }
        h->constraints[owner].seen = 1;
        ++h->index;
        h->cur = h->index < h->argc ? h->argv[h->index] : nullptr;
        *value = o.value;
        return CLP_FOUND;
    }
    if (w[0] != '-') return CLP_DONE;
    if (!quiet) imsg_print(IMSG_TYPE_ERROR, &clp_table, 14, w);
    return CLP_ERROR;
}

int clp_get_next_arg(clp_hdl_t *h, char **word) {
    check_handle(h);
    *word = nullptr;
    if (h->index >= h->argc) return CLP_DONE;
    *word = h->argv[h->index++];
    h->cur = h->index < h->argc ? h->argv[h->index] : nullptr;
    return CLP_FOUND;
}

int clp_unget_arg(clp_hdl_t *h) {
    check_handle(h);
    if (h->index == 0) return CLP_DONE;
    --h->index;
    h->cur = h->argv[h->index];
    return CLP_FOUND;
}

int clp_get_next_subarg(clp_hdl_t *h, char **piece) {
    check_handle(h);
    *piece = nullptr;
    if (!h->cur) {
        h->cur = h->index < h->argc ? h->argv[h->index] : nullptr;
        return CLP_DONE;
    }
    if (h->index < h->argc && h->cur == h->argv[h->index]) ++h->index;  // first piece consumes the word
    char *start = h->cur;
    char *comma = strchr(start, ',');
    if (comma) {
        *comma = '\0';
        h->cur = comma + 1;
    } else {
        h->cur = nullptr;
    }
    *piece = start;
    return CLP_FOUND;
}

int clp_get_last_flag_name(clp_hdl_t *h, int strip, int size, char *buf) {
    check_handle(h);
    if (!h->last_name) return CLP_DONE;
    if (size <= 0) return 0;
    int w = 0;
    for (const char *p = h->last_name; *p && w < size - 1; ++p) {
        if (strip && (*p == '[' || *p == ']')) continue;
        buf[w++] = *p;
    }
    buf[w] = '\0';
    return 0;
}

int clp_get_command_name(clp_hdl_t *h, char **name) {
    check_handle(h);
    *name = h->argc > 0 && h->argv ? h->argv[0] : nullptr;
    return *name ? 0 : CLP_DONE;
}

int clp_get_argc(clp_hdl_t *h) {
    check_handle(h);
    return h->argc;
}

clp_hdl_t *clp_save_hdl(clp_hdl_t *h) {
    check_handle(h);
    stg_area_t *a = h->own_area ? h->own_area : STG_AREA_HEAP;
    auto *c = static_cast<clp_hdl_t *>(area_alloc(a, sizeof(clp_hdl_t)));
    auto *cc = static_cast<clp_constraint_t *>(area_alloc(a, sizeof(clp_constraint_t) * (h->nflags ? h->nflags : 1)));
    if (!c || !cc) return nullptr;
    *c = *h;
    memcpy(cc, h->constraints, sizeof(clp_constraint_t) * h->nflags);
    c->constraints = cc;
    return c;
}

void clp_restore_hdl(clp_hdl_t *dst, const clp_hdl_t *src) {
    check_handle(dst);
    check_handle(src);
    clp_constraint_t *keep = dst->constraints;
    *dst = *src;
    if (keep != src->constraints && src->nflags == dst->nflags) {
        memcpy(keep, src->constraints, sizeof(clp_constraint_t) * src->nflags);
        dst->constraints = keep;
    }
}

void clp_destroy_hdl(clp_hdl_t **h) {
    if (!h || !*h) return;
    stg_area_t *a = (*h)->own_area;
    (*h)->magic = 0;
    if (a) stg_delete_area(&a);
    *h = nullptr;
}

int clp_parse_string(const char *text, stg_area_t *area, int *argc, char ***argv) {
    *argc = 0;
    *argv = nullptr;
    if (!text) return 0;
    // First pass counts the words with the splitter itself, so none is lost.
    std::vector<std::string> words;
    std::string w;
    for (const char *p = text;;) {
        split_rc rc = split_word(&p, &w);
        if (rc == split_rc::error) return 1;
        if (rc == split_rc::none) break;
        words.push_back(w);
    }
    if (words.empty()) return 0;
    auto **v = static_cast<char **>(area_alloc(area, sizeof(char *) * (words.size() + 1)));
    if (!v) return 1;
    int n = 0;
    for (const std::string &s : words) {
        char *c = static_cast<char *>(area_alloc(area, s.size() + 1));
        if (!c) break;
        memcpy(c, s.c_str(), s.size() + 1);
        v[n++] = c;
    }
    v[n] = nullptr;
    *argc = n;
    *argv = v;
    return 0;
}

int clp_argv_to_string(int argc, char *const *argv, stg_area_t *area, char escape, char **text) {
    *text = nullptr;
    std::string out;
    for (int i = 0; i < argc; ++i) {
        const char *w = argv[i];
        size_t len = strlen(w);
        if (i) out += ' ';
        if (w[0] == '\'' || w[0] == '"') {
            if (len < 2 || w[len - 1] != w[0]) {
                imsg_print(IMSG_TYPE_ERROR, &clp_table, 4);
                return 1;
            }
            if (escape) out += escape;
            out.append(w, len - 1);
            if (escape) out += escape;
            out += w[0];
        } else if (strpbrk(w, " \t\r\n?*~[]")) {
            out += '"';
            out += w;
            out += '"';
        } else {
            out += w;
        }
    }
    char *r = static_cast<char *>(area_alloc(area, out.size() + 1));
    if (!r) return 1;
    memcpy(r, out.c_str(), out.size() + 1);
    *text = r;
    return 0;
}

int clp_check_obsolete() {
    int mode = obso_mode_now();
    if (mode == 2) {
        imsg_print(IMSG_TYPE_ERROR, &clp_table, 16);
        return 1;
    }
    if (mode == 1) imsg_print(IMSG_TYPE_WARNING, &clp_table, 16);
    return 0;
}

// ---- command stack ----

void clp_push_cmd(const char *name) {
    cmd_stack_t &s = t_stack;
    ++s.depth;
    if (s.stored < 10) {
        s.names[s.stored++] = name;
        ++s.changes;
    }
}

void clp_pop_cmd() {
    cmd_stack_t &s = t_stack;
    if (s.depth <= 10 && s.stored > 0) {
        --s.stored;
        ++s.changes;
    }
    if (s.depth > 0) --s.depth;
}

const char *clp_get_cmd_stack(int *generation) {
    cmd_stack_t &s = t_stack;
    if (*generation == s.changes) return nullptr;
    if (s.built != s.changes && s.stored > 0) {
        // Checked before writing: names that do not fit are left out.
        size_t w = 0;
        for (int i = 0; i < s.stored; ++i) {
            size_t n = strlen(s.names[i]);
            if (w + n + 1 > CLP_MAX_STACK_STRING) break;
            memcpy(s.text + w, s.names[i], n);
            w += n;
            s.text[w++] = ':';
        }
        s.text[w] = '\0';
        assert(w <= CLP_MAX_STACK_STRING);
        s.built = s.changes;
    }
    *generation = s.changes;
    return s.text;
}

// ---- history ----

int clp_log_cl_args(const char *app, int count, char *const *args, const char *took) {
    std::string cmd = app ? app : "";
    if (cmd.size() > 256) cmd.resize(256);
    for (int i = 0; i < count; ++i) {
        size_t n = strlen(args[i]);
        if (cmd.size() + n + 3 > 256) break;
        cmd += " '";
        cmd += args[i];
        cmd += "'";
    }
    strutl_cpy_buf(t_command, cmd.c_str(), sizeof t_command);
    t_command_set = true;
    if (!collect_history()) return 0;
    std::string line = stamp("%03d ");
    char mid[128];
    snprintf(mid, sizeof mid, "(uid=%s) (pid=%d) ", uid_text().c_str(), static_cast<int>(getpid()));
    line += mid + cmd + " ";
    std::string cwd = cwd_text();
    if (!cwd.empty()) line += "in " + cwd + " ";
    if (took) line += std::string("took ") + took + " ";
    return append_history(line + "\n");
}

int clp_log_command(const char *app, clp_hdl_t *h, const char *took) {
    check_handle(h);
    return clp_log_cl_args(app, h->argc, h->argv, took);
}

void clp_get_starttime(date_timeval_t *start) { date_get_timeval(start); }

int clp_exit_log_args(int count, char *const *args, const date_timeval_t *start) {
    const char *app = imsg_get_app_name();
    if (!app || (strcmp(app, "korvctl") != 0 && strcmp(app, "farctl") != 0 && strncmp(app, "korvbuild", 9) != 0))
        return 0;
    date_timeval_t now;
    date_get_timeval(&now);
    double secs = (now.tv_sec - start->tv_sec) + (now.tv_usec - start->tv_usec) / 1e6;
    char took[256];
    snprintf(took, sizeof took, " %f s", secs);
    return clp_log_cl_args(app, count, args, took);
}

int clp_exit_log_command(clp_hdl_t *h, const date_timeval_t *start) {
    check_handle(h);
    return clp_exit_log_args(h->argc, h->argv, start);
}

const char *clp_get_command() { return t_command_set ? t_command : "No command"; }

int clp_collectdatai(const char *text, int number) {
    char buf[1024];
    if (number) snprintf(buf, sizeof buf, "%.1000s %20d", text ? text : "", number);
    else snprintf(buf, sizeof buf, "%s", text ? text : "");
    return collect_line(g_collect_i, imsg_get_app_name(), buf);
}

int clp_collectdatas(const char *name, const char *text) {
    return collect_line(g_collect_s, name, text ? text : "");
}
