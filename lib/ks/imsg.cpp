// The print path: prefixes, severity words, formatting of table messages
// (plain, positional, tagged, captured), routing to output procedures.
#include "lib/ks/imsg.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "include/tls_impl.h"
#include "lib/ks/imsg_cat.h"
#include "lib/ks/imsg_int.h"
#include "lib/ks/imsg_log.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/pfm.h"
#include "lib/ks/strutl.h"
#include "lib/ks/strutl_fmt.h"

using namespace imsg_detail;

namespace {

constexpr size_t kOutBufStart = 16384;
constexpr const char *kSource = "lib/ks/imsg";
const imsg_msg_table_t *imsg_tbl() { return _imsg_ks_msg_table_adr(); }

// Per-thread formatting contexts of the print path and the taggable formatters.
thread_local int t_capture_ctx = 0;
thread_local int t_tag_ctx = 0;
thread_local int t_tag_force = 0;

struct ctx_guard {
    bool capture, tag, force;
    ctx_guard(bool c, bool t, bool f) : capture(c), tag(t), force(f) {
        t_capture_ctx += capture;
        t_tag_ctx += tag;
        t_tag_force += force;
    }
    ~ctx_guard() {
        t_capture_ctx -= capture;
        t_tag_ctx -= tag;
        t_tag_force -= force;
    }
};

void init_locked(state &s) {
    s.out_stream = stdout;
    s.err_stream = stderr;
    for (int i = 0; i < IMSG_NTYPES; ++i) s.procs[i] = imsg_append_proc_default;
    s.procs[IMSG_TYPE_SUPPRESS] = imsg_append_proc_suppress;
    s.output_subsys = !env("PRINT_SUBSYS", 1024).empty();
    if (!env("PRINT_SUBSYS_OK", 1024).empty()) s.output_subsys = s.ok_prefix = true;
    s.interleave = !env("IMSG_IO_INTERLEAVE", 1024).empty();
    s.win32_status = !env("KORVEL_PRINT_WIN32_STATUS", 1024).empty();
    s.tagging = ks::strcasecmp(env("KORVEL_ENABLE_TGX_MESSAGES", 1024).c_str(), "true") == 0;
    std::string cap = env("KORVEL_IMSG_CAPTURE_LOG", 1024);
    if (!cap.empty()) {
        s.capture_file = cap + "." + std::to_string(getpid());
        if (FILE *f = fopen(s.capture_file.c_str(), "a")) {
            fputs("## library : subsys : msg ID : msg text\n", f);
            fclose(f);
        }
    }
    // Built-in words first: st() replaces them from the catalogue once the
    // state exists (finding a catalogue may print).
    for (int i = 0; i < 4; ++i) s.words[i] = imsg_tbl()->formats[14 + i];
}

// Appends a captured table message to the capture file.
void capture(const state &s, const imsg_msg_table_t *t, int index) {
    if (FILE *f = fopen(s.capture_file.c_str(), "a")) {
        fprintf(f, "%s : %s : %d : %s\n", t->library, t->subsystem, t->ids[index], t->formats[index]);
        fclose(f);
    }
}

// A formatted value of the tagged form.
bool tag_value(const fmt_directive &d, va_list *ap, std::string *out) {
    int w = 0, p = 0;
    if (d.star_width) w = va_arg(*ap, int);
    if (d.star_precision) p = va_arg(*ap, int);
    const char *f = d.native.c_str();
    std::vector<char> buf(64);
    auto fmt = [&](auto v) {
        for (;;) {
            int n;
            if (d.star_width && d.star_precision) n = snprintf(buf.data(), buf.size(), f, w, p, v);
            else if (d.star_width) n = snprintf(buf.data(), buf.size(), f, w, v);
            else if (d.star_precision) n = snprintf(buf.data(), buf.size(), f, p, v);
            else n = snprintf(buf.data(), buf.size(), f, v);
            if (n < 0) return false;
            if (static_cast<size_t>(n) < buf.size()) break;
            buf.resize(n + 1);
        }
        out->append(buf.data());
        return true;
    };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    switch (d.arg) {
    case fmt_arg::none: return true;
    case fmt_arg::i32: case fmt_arg::u32: case fmt_arg::chr: return fmt(va_arg(*ap, int));
    case fmt_arg::i64: case fmt_arg::u64: return fmt(va_arg(*ap, long long));
    case fmt_arg::l: case fmt_arg::ul: return fmt(va_arg(*ap, long));
    case fmt_arg::sz: case fmt_arg::usz: return fmt(va_arg(*ap, size_t));
    case fmt_arg::ptr: return fmt(va_arg(*ap, void *));
    case fmt_arg::dbl: return fmt(va_arg(*ap, double));
    case fmt_arg::ldbl: return fmt(va_arg(*ap, long double));
    case fmt_arg::str: {
        const char *sv = va_arg(*ap, const char *);
        if (!sv) {
            out->append("<<<NULL STRING>>>");
            return true;
        }
        std::string tmp;
        std::swap(tmp, *out);
        bool ok = fmt(sv);
        std::string v = std::move(*out);
        *out = std::move(tmp);
        out->append(escape_controls(v.c_str()));
        return ok;
    }
    }
#pragma GCC diagnostic pop
    return false;
}

std::string tagged_form(const char *subsys, int index, int id, const char *format, va_list ap) {
    char head[512];
    snprintf(head, sizeof head, "\n%s%s%s%d%s%d%s", "TAG_ID:", subsys, "!!", index, "!!", id,
             ":END_ID\n");
    std::string out = head;
    out += "TAG_RAW:";
    out += escape_controls(format);
    out += ":END_RAW\nTAG_VALUES:";
    va_list aq;
    va_copy(aq, ap);
    size_t from = 0, next = 0;
    bool first = true;
    fmt_directive d;
    while (fmt_next_directive(format, from, &d, &next) == 1) {
        from = next;
        if (d.arg == fmt_arg::none) continue;
        if (!first) out += "!!";
        first = false;
        if (!tag_value(d, &aq, &out)) break;
    }
    va_end(aq);
    out += ":END_VALUES\n";
    return out;
}

// Copies text into buf (cut at size, always terminated); returns its length.
int put_bounded(char *buf, size_t size, const std::string &text) {
    if (buf && size) {
        size_t n = text.size() < size ? text.size() : size - 1;
        memcpy(buf, text.data(), n);
        buf[n] = '\0';
    }
    return text.size() > INT_MAX ? -1 : static_cast<int>(text.size());
}

void report_bad_index(const char *where, const imsg_msg_table_t *t, int index) {
    imsg_print(IMSG_TYPE_ERROR, imsg_tbl(), 19, where, static_cast<long>(reinterpret_cast<intptr_t>(t)),
               index);
}

// ---- positional formats: %1!d! inserts ----

struct fm_insert {
    size_t start, end;  // span in the format
    int number;         // 1..99, 0 for an escape
    std::string conv;   // printf conversion, without '%'
    std::string literal;
};

bool fm_parse(const char *f, std::vector<fm_insert> *ins) {
    for (size_t i = 0; f[i]; ++i) {
        if (f[i] != '%') continue;
        fm_insert x{i, 0, 0, {}, {}};
        char c = f[i + 1];
        if (c >= '1' && c <= '9') {
            size_t p = i + 1;
            int n = c - '0';
            ++p;
            if (f[p] >= '0' && f[p] <= '9') n = n * 10 + (f[p++] - '0');
            x.number = n;
            if (f[p] == '!') {
                const char *close = strchr(f + p + 1, '!');
                if (!close) return false;
                x.conv.assign(f + p + 1, close);
                p = close - f + 1;
            } else {
                x.conv = "s";
            }
            x.end = p;
        } else {
            x.end = i + 2;
            switch (c) {
            case '0': x.literal = std::string(1, '\0'); break;
            case 'n': x.literal = "\n"; break;
            case 'r': x.literal = "\r"; break;
            case 't': x.literal = "\t"; break;
            case '\0': x.end = i + 1; x.literal = "%"; break;
            default: x.literal = std::string(1, c);
            }
        }
        ins->push_back(std::move(x));
        i = ins->back().end - 1;
    }
    return true;
}

union fm_value {
    long long ll;
    long l;
    int i;
    size_t z;
    void *p;
    const char *s;
    double d;
    long double ld;
};

// Formats a positional format; -2 for too many directives, -1 for a bad
// format or an output longer than the size (with *err the platform error).
int fm_format(const char *f, size_t size, va_list ap, std::string *out, int *err) {
    std::vector<fm_insert> ins;
    *err = 87;  // invalid parameter
    if (!fm_parse(f, &ins)) return -1;
    int inserts = 0, max_n = 0;
    for (auto &x : ins)
        if (x.number) ++inserts, max_n = x.number > max_n ? x.number : max_n;
    if (strstr(f, "I64")) {
        for (auto &x : ins)
            if (x.number >= 10) return -2;
        if (inserts >= 10) return -2;
    }
    std::vector<fmt_directive> kinds(max_n + 1);
    std::vector<bool> known(max_n + 1, false);
    for (auto &x : ins) {
        if (!x.number) continue;
        std::string pf = "%" + x.conv;
        fmt_directive d;
        size_t next;
        if (fmt_next_directive(pf.c_str(), 0, &d, &next) != 1 || d.start != 0 || next != pf.size() ||
            d.arg == fmt_arg::none || d.star_width || d.star_precision)
            return -1;
        if (known[x.number] && kinds[x.number].arg != d.arg) return -1;
        kinds[x.number] = d;
        known[x.number] = true;
    }
    std::vector<fm_value> vals(max_n + 1);
    va_list aq;
    va_copy(aq, ap);
    for (int n = 1; n <= max_n; ++n) {
        fm_value &v = vals[n];
        switch (known[n] ? kinds[n].arg : fmt_arg::l) {
        case fmt_arg::i32: case fmt_arg::u32: case fmt_arg::chr: v.i = va_arg(aq, int); break;
        case fmt_arg::i64: case fmt_arg::u64: v.ll = va_arg(aq, long long); break;
        case fmt_arg::sz: case fmt_arg::usz: v.z = va_arg(aq, size_t); break;
        case fmt_arg::ptr: v.p = va_arg(aq, void *); break;
        case fmt_arg::str: v.s = va_arg(aq, const char *); break;
        case fmt_arg::dbl: v.d = va_arg(aq, double); break;
        case fmt_arg::ldbl: v.ld = va_arg(aq, long double); break;
        default: v.l = va_arg(aq, long); break;
        }
    }
    va_end(aq);
    out->clear();
    size_t pos = 0;
    char tmp[512];
    for (auto &x : ins) {
        out->append(f + pos, x.start - pos);
        pos = x.end;
        if (!x.number) {
            if (x.literal[0] == '\0') return static_cast<int>(out->size());
            out->append(x.literal);
            continue;
        }
        const fmt_directive &d = kinds[x.number];
        const fm_value &v = vals[x.number];
        const char *nf = d.native.c_str();
        std::vector<char> big;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        auto emit = [&](auto val) {
            int n = snprintf(tmp, sizeof tmp, nf, val);
            if (n < 0) return false;
            if (static_cast<size_t>(n) < sizeof tmp) {
                out->append(tmp, n);
            } else {
                big.resize(n + 1);
                snprintf(big.data(), big.size(), nf, val);
                out->append(big.data(), n);
            }
            return true;
        };
        bool ok;
        switch (d.arg) {
        case fmt_arg::i32: case fmt_arg::u32: case fmt_arg::chr: ok = emit(v.i); break;
        case fmt_arg::i64: case fmt_arg::u64: ok = emit(v.ll); break;
        case fmt_arg::l: case fmt_arg::ul: ok = emit(v.l); break;
        case fmt_arg::sz: case fmt_arg::usz: ok = emit(v.z); break;
        case fmt_arg::ptr: ok = emit(v.p); break;
        case fmt_arg::str: ok = emit(v.s ? v.s : "(null)"); break;
        case fmt_arg::dbl: ok = emit(v.d); break;
        case fmt_arg::ldbl: ok = emit(v.ld); break;
        default: ok = false;
        }
#pragma GCC diagnostic pop
        if (!ok) return -1;
    }
    out->append(f + pos);
    if (out->size() >= size) {
        *err = 122;  // insufficient buffer
        return -1;
    }
    return static_cast<int>(out->size());
}

// The body formatter behind imsg_vsnprintf.  *reported is set when the
// failure has already been printed.
int format_body(char *buf, size_t size, const imsg_msg_table_t *t, const char *plain, int index,
                va_list ap, bool *reported) {
    *reported = true;
    if (index == -1 && !plain) {
        imsg_print(IMSG_TYPE_ERROR, imsg_tbl(), 18, "vsprintf/NOMSG");
        return -1;
    }
    if (index != -1 && (!t || index < 0 || index >= t->count)) {
        report_bad_index("vsprintf", t, index);
        return -1;
    }
    *reported = false;
    state &s = st();
    const char *format = index == -1 ? plain : msg_text(t, index);
    bool tagging;
    bool cap;
    {
        std::lock_guard<imsg_mutex> g(lock());
        tagging = (s.tagging || t_tag_force) && t_tag_ctx;
        cap = !s.capture_file.empty() && t_capture_ctx && index != -1;
        if (cap) capture(s, t, index);
    }
    if (tagging) {
        std::string tagged = tagged_form(index == -1 ? "no subsys" : t->subsystem, index,
                                         index == -1 ? -1 : t->ids[index], format, ap);
        return put_bounded(buf, size ? size : tagged.size() + 1, tagged);
    }
    if (strstr(format, "%1!")) {
        size_t fsize = (size == 0 || size >= 65536) ? 65535 : size;
        std::string out;
        int err = 0;
        int n = fm_format(format, fsize, ap, &out, &err);
        if (n == -2) {
            imsg_print(IMSG_TYPE_ERROR, "Internal Error, too many directives.\n", -1);
            *reported = true;
            return -1;
        }
        if (n < 0) {
            imsg_print(IMSG_TYPE_ERROR, "IMSG Internal Error(FM): %d\n", -1, err);
            *reported = true;
            return -1;
        }
        return put_bounded(buf, size ? size : out.size() + 1, out);
    }
    va_list aq;
    va_copy(aq, ap);
    int n = strutl_vsnprintf(buf, size ? size : static_cast<size_t>(INT_MAX), format, aq);
    va_end(aq);
    return n;
}

// Severity word and prefix format of a type, written into the thread's block.
const char *prefix_format(const state &s, int type, bool show) {
    char *pf = tls_impl_get_block()->imsg_prefix_fmt;
    pf[0] = '\0';
    if (s.suppress_prefix) return pf;
    const char *base = "";
    const char *word = "";
    switch (type) {
    case 0: case 2:
        if (s.ok_prefix) base = show ? "%s/%s: " : "%s: ";
        if (type == 0 && s.ok_prefix) word = s.words[0].c_str();
        break;
    case 4: base = show ? "%s/%s: " : "%s: "; word = s.words[1].c_str(); break;
    case 6: base = show ? "%s/%s: " : "%s: "; word = s.words[2].c_str(); break;
    case 8: base = show ? ">>> %s (%s/%s): " : ">>> %s (%s): "; break;
    case 1: case 3: case 5: case 7: case 9: case 10: break;
    default: word = s.words[3].c_str(); break;
    }
    // The severity word is text, not format: double any '%' in it.
    std::string w;
    for (const char *p = word; *p; ++p) w += *p == '%' ? "%%" : std::string(1, *p);
    snprintf(pf, sizeof tls_impl_block_t::imsg_prefix_fmt, "%s%s", base, w.c_str());
    return pf;
}

// "HH:MM:SS.mmm" of the clock in local time.
std::string time_text(const char *ms_fmt) {
    int64_t ms = imsg_clock();
    time_t secs = static_cast<time_t>(ms / 1000);
    struct tm tmv;
    localtime_r(&secs, &tmv);
    char hms[33];
    strftime(hms, sizeof hms, "%H:%M:%S", &tmv);
    char out[64];
    strutl_snprintf(out, sizeof out, ms_fmt, hms, static_cast<long long>(ms % 1000));
    return out;
}

int format_prefix(char *buf, size_t size, const state &s, int type, const char *subsys, bool show,
                  const char *ms_fmt) {
    const char *pf = prefix_format(s, type, show);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (type == 8 && pf[0]) {
        std::string tt = time_text(ms_fmt);
        return show ? snprintf(buf, size, pf, tt.c_str(), s.app_name.c_str(), subsys)
                    : snprintf(buf, size, pf, tt.c_str(), s.app_name.c_str());
    }
    return show ? snprintf(buf, size, pf, s.app_name.c_str(), subsys)
                : snprintf(buf, size, pf, s.app_name.c_str());
#pragma GCC diagnostic pop
}

bool is_default(imsg_append_proc_t p) { return p == nullptr || p == imsg_append_proc_default; }

void dispatch(state &s, int type, const char *text) {
    s.cur_type = type;
    imsg_append_proc_t p = s.procs[type];
    if (s.dup_output < 0) s.dup_output = atoi(env("IMSG_DUP_OUTPUT", 256).c_str()) != 0;
    bool log_file = s.log_file_starts > 0;
    if (log_file || is_default(p) || s.dup_output) imsg_append_proc_default(s.proc_user, text);
    if (log_file || is_default(p)) return;
    if (p == imsg_append_proc_suppress || s.proc_user == reinterpret_cast<void *>(-1)) return;
    void *user = s.proc_user;
    lock().unlock();
    p(user, text);
    lock().lock();
}

// Calls the procedure given to imsg_redirect_output with its own value.
void forward(bool err, const char *text) {
    state &s = st();
    imsg_append_proc_t p;
    void *v;
    {
        std::lock_guard<imsg_mutex> g(lock());
        p = err ? s.redir_err : s.redir_out;
        v = err ? s.redir_err_val : s.redir_out_val;
    }
    if (p) p(v, text);
}

void forward_out(void *, const char *text) { forward(false, text); }
void forward_err(void *, const char *text) { forward(true, text); }

// ---- catalogue texts ----

// The directives of a plain format in order ({kind, star width, star
// precision}); false when one is malformed or refused (%n among them).
bool plain_directives(const char *f, std::vector<std::string> *out) {
    size_t from = 0, next = 0;
    fmt_directive d;
    for (;;) {
        int r = fmt_next_directive(f, from, &d, &next);
        if (r < 0) return false;
        if (r == 0) return true;
        from = next;
        if (d.arg != fmt_arg::none)
            out->push_back(std::to_string(static_cast<int>(d.arg)) + (d.star_width ? "*" : "") +
                           (d.star_precision ? ".*" : ""));
    }
}

// The inserts of a positional format by number; false when one is malformed.
bool positional_directives(const char *f, std::vector<std::string> *out) {
    std::vector<fm_insert> ins;
    if (!fm_parse(f, &ins)) return false;
    for (const fm_insert &x : ins) {
        if (!x.number) continue;
        std::vector<std::string> one;
        std::string pf = "%" + x.conv;
        // The conversion must be one directive and nothing else, as the
        // positional formatter reads it.
        fmt_directive d;
        size_t next;
        if (fmt_next_directive(pf.c_str(), 0, &d, &next) != 1 || d.start != 0 || next != pf.size())
            return false;
        if (!plain_directives(pf.c_str(), &one) || one.size() != 1) return false;
        if (out->size() <= static_cast<size_t>(x.number)) out->resize(x.number + 1);
        std::string &slot = (*out)[x.number];
        if (!slot.empty() && slot != one[0]) return false;
        slot = one[0];
    }
    return true;
}

// A catalogue text replaces a built-in format only when it reads the same
// arguments in the same way.
bool same_directives(const char *builtin, const char *text) {
    bool positional = strstr(builtin, "%1!") != nullptr;
    if (positional != (strstr(text, "%1!") != nullptr)) return false;
    auto scan = positional ? positional_directives : plain_directives;
    std::vector<std::string> a, b;
    return scan(builtin, &a) && scan(text, &b) && a == b;
}

// The catalogue cache: five libraries' catalogues, kept open.
constexpr int kCatSlots = 5;
struct cat_slot {
    imsg_cat_t *cat = nullptr;  // null: the library has no catalogue
    std::string library;
    uint64_t last_use = 0;
    bool used = false;
};
cat_slot g_cat_slots[kCatSlots];
int g_cat_last_hit = -1;
int g_cat_round = 0;
uint64_t g_cat_clock = 0;
thread_local bool t_cat_opening = false;
std::atomic<uint64_t> g_cat_generation{0};

int find_cat_slot(const char *library) {
    auto holds = [&](int i) { return g_cat_slots[i].used && g_cat_slots[i].library == library; };
    if (g_cat_last_hit >= 0 && holds(g_cat_last_hit)) return g_cat_last_hit;
    for (int i = 0; i < kCatSlots; i++)
        if (holds(i)) return i;
    return -1;
}

// A free slot (the round-robin one first), else the one used least
// recently (the lower on a tie).
int choose_cat_slot() {
    int chosen = -1;
    if (!g_cat_slots[g_cat_round].used) chosen = g_cat_round;
    for (int i = 0; i < kCatSlots && chosen < 0; i++)
        if (!g_cat_slots[i].used) chosen = i;
    if (chosen < 0) {
        chosen = 0;
        for (int i = 1; i < kCatSlots; i++)
            if (g_cat_slots[i].last_use < g_cat_slots[chosen].last_use) chosen = i;
    }
    g_cat_round = (chosen + 1) % kCatSlots;
    return chosen;
}

}  // namespace

namespace imsg_detail {

imsg_mutex &lock() {
    static imsg_mutex m;
    return m;
}

state &st() {
    static state *s = [] {
        std::lock_guard<imsg_mutex> g(lock());
        auto *p = new state;
        init_locked(*p);
        return p;
    }();
    static std::atomic<bool> words_fetched{false};
    if (!words_fetched.load(std::memory_order_acquire)) {
        std::lock_guard<imsg_mutex> g(lock());
        if (!words_fetched.load(std::memory_order_relaxed)) {
            words_fetched.store(true, std::memory_order_release);  // a print meanwhile keeps the built-ins
            for (int i = 0; i < 4; ++i) s->words[i] = msg_text(imsg_tbl(), 14 + i);
        }
    }
    return *s;
}

std::string env(const char *name, size_t cap) {
    std::vector<char> buf(cap);
    if (!ks_getenv(name, buf.data(), cap, nullptr)) return {};
    return buf.data();
}

const char *msg_text(const imsg_msg_table_t *t, int index) {
    const char *builtin = t->formats[index];
    if (!t->library || t_cat_opening) return builtin;
    std::lock_guard<imsg_mutex> g(lock());
    int i = find_cat_slot(t->library);
    if (i < 0) {
        i = choose_cat_slot();
        cat_slot &c = g_cat_slots[i];
        imsg_cat_close(c.cat);
        c.cat = nullptr;
        c.library = t->library;
        c.used = true;
        c.last_use = 0;
        // A message printed while the catalogue is being found uses its
        // built-in text.
        t_cat_opening = true;
        imsg_cat_t *cat = imsg_cat_open(t->library, IMSG_CAT_LOAD_LAZY);
        t_cat_opening = false;
        if (cat == IMSG_CAT_NOMEM) {
            c.used = false;  // free again; a later message tries once more
            c.library.clear();
            return builtin;
        }
        c.cat = cat;
        g_cat_generation.fetch_add(1, std::memory_order_relaxed);
    }
    g_cat_last_hit = i;
    cat_slot &c = g_cat_slots[i];
    const char *text = imsg_cat_gets(c.cat, t->set, t->ids[index], nullptr);
    if (!text || !same_directives(builtin, text)) return builtin;
    c.last_use = ++g_cat_clock;
    tls_impl_block_t *b = tls_impl_get_block();
    char *copy = strdup(text);
    if (!copy) return builtin;
    free(b->imsg_cat_text);
    b->imsg_cat_text = copy;
    return copy;
}

std::string escape_controls(const char *s) {
    std::string out;
    for (; *s; ++s) {
        switch (*s) {
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default: out += *s;
        }
    }
    return out;
}

}  // namespace imsg_detail

uint64_t imsg_cat_generation() { return g_cat_generation.load(std::memory_order_relaxed); }

// ---- printing ----

void imsg_print_sharedv(int type, const char *name, imsg_src src, int index, va_list ap) {
    pfm_test_raise(nullptr);
    const imsg_msg_table_t *t = src.table;
    if (index == -1) {
        name = "";
    } else {
        if (!t) {
            report_bad_index("print_sharedv", t, index);
            return;
        }
        if (!name) name = t->subsystem;
    }
    imsg_drain_pipes();
    state &s = st();
    std::lock_guard<imsg_mutex> g(lock());
    bool show = (s.output_subsys || s.logging) && name[0];
    if (type < 0 || type > 10) {
        imsg_print(IMSG_TYPE_ERROR, imsg_tbl(), 0, type, kSource, __LINE__);
    }
    if (!s.out_buf) {
        s.out_buf = static_cast<char *>(malloc(kOutBufStart));
        if (!s.out_buf) pfm_assert_fail("out_buf_p != NULL", kSource, __LINE__);
        s.out_size = kOutBufStart;
    }
    ctx_guard cg(true, true, false);
    for (;;) {
        int plen = format_prefix(s.out_buf, s.out_size, s, type, name, show, "%s.%.3I64d");
        if (plen < 0) return;
        if (static_cast<size_t>(plen) >= s.out_size) {
            s.out_size += s.out_size / 2;
            char *nb = static_cast<char *>(realloc(s.out_buf, s.out_size));
            if (!nb) pfm_assert_fail("out_buf_p != NULL", kSource, __LINE__);
            s.out_buf = nb;
            continue;
        }
        va_list aq;
        va_copy(aq, ap);
        bool reported = false;
        int n = format_body(s.out_buf + plen, s.out_size - plen, t, src.format, index, aq, &reported);
        va_end(aq);
        if (n < 0) {
            // A body that cannot be formatted is reported once, not retried.
            if (!reported) report_bad_index("print_sharedv", t, index);
            return;
        }
        if (static_cast<size_t>(n) < s.out_size - plen) break;
        size_t need = plen + static_cast<size_t>(n) + 1;
        size_t ns = s.out_size;
        while (ns < need) ns += ns / 2;
        char *nb = static_cast<char *>(realloc(s.out_buf, ns));
        if (!nb) pfm_assert_fail("out_buf_p != NULL", kSource, __LINE__);
        s.out_buf = nb;
        s.out_size = ns;
    }
    if ((type == 2 || type == 3) && is_default(s.procs[type])) type -= 2;
    if (type < 0 || type > 10) type = 6;
    // The text is dispatched from a copy: a procedure may print again.
    std::string text(s.out_buf);
    dispatch(s, type, text.c_str());
}

void imsg_print_shared(int type, const char *name, imsg_src t, int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(type, name, t, index, ap);
    va_end(ap);
}

void imsg_print(int type, imsg_src t, int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(type, nullptr, t, index, ap);
    va_end(ap);
}

// ---- formatting ----

int imsg_vsnprintf(char *buf, size_t size, imsg_src t, int index, va_list ap) {
    bool reported;
    return format_body(buf, size, t.table, t.format, index, ap, &reported);
}

int imsg_vsprintf(char *buf, imsg_src t, int index, va_list ap) {
    return imsg_vsnprintf(buf, 0, t, index, ap);
}

int imsg_sprintf(char *buf, imsg_src t, int index, ...) {
    va_list ap;
    va_start(ap, index);
    int n = imsg_vsnprintf(buf, 0, t, index, ap);
    va_end(ap);
    return n;
}

int imsg_vsnprintf_taggable(int tag_type, char *buf, size_t size, imsg_src t, int index,
                            va_list ap) {
    ctx_guard cg(true, tag_type == 2 || tag_type == 3, tag_type == 3);
    return imsg_vsnprintf(buf, size, t, index, ap);
}

int imsg_snprintf_taggable(int tag_type, char *buf, size_t size, imsg_src t, int index, ...) {
    va_list ap;
    va_start(ap, index);
    int n = imsg_vsnprintf_taggable(tag_type, buf, size, t, index, ap);
    va_end(ap);
    return n;
}

int imsg_snprintf(char *buf, size_t size, imsg_src t, int index, ...) {
    va_list ap;
    va_start(ap, index);
    int n = imsg_vsnprintf_taggable(2, buf, size, t, index, ap);
    va_end(ap);
    return n;
}

int imsg_snprintf_type(char *buf, size_t size, int type, imsg_src t, int index, ...) {
    state &s = st();
    int plen;
    {
        std::lock_guard<imsg_mutex> g(lock());
        const char *name = index == -1 ? "" : t.table ? t.table->subsystem : "";
        bool show = (s.output_subsys || s.logging) && name[0];
        plen = format_prefix(buf, size, s, type, name, show, "%s.%.3I64d");
    }
    if (plen < 0 || static_cast<size_t>(plen) >= size) {
        if (buf && size) buf[0] = '\0';
        imsg_print(IMSG_TYPE_ERROR, imsg_tbl(), 103);
        return -1;
    }
    va_list ap;
    va_start(ap, index);
    int n = imsg_vsnprintf(buf + plen, size - plen, t, index, ap);
    va_end(ap);
    return n < 0 ? -1 : plen + n;
}

int imsg_dynamic_len_snprintf(char **result, int start, int maximum, imsg_src t, int index, ...) {
    *result = nullptr;
    if (start <= 0 || maximum < start) return -1;
    ctx_guard cg(true, true, false);
    int size = start;
    while (size <= maximum) {
        char *buf = static_cast<char *>(malloc(size));
        if (!buf) {
            if (imsg_should_trace("ks/imsg", 1))
                fprintf(stderr,
                        "ERROR in imsg_dynamic_len_vsnprintf(): cannot allocate a string of size %d\n",
                        size);
            return -1;
        }
        va_list ap;
        va_start(ap, index);
        int n = imsg_vsnprintf(buf, size, t, index, ap);
        va_end(ap);
        if (n >= 0 && n < size) {
            *result = buf;
            return n;
        }
        free(buf);
        if (n >= 0) {
            if (n + 1 > maximum) break;
            size = n + 1;
        } else {
            int step = (maximum - start) / 5;
            size += step > 0 ? step : 1;
        }
    }
    if (imsg_should_trace("ks/imsg", 1))
        fprintf(stderr,
                "Error, max buffer size %d passed to imsg_dynamic_len_vsnprintf() is not sufficient "
                "to hold the string.\n",
                maximum);
    return -1;
}

// ---- output ----

namespace {

// A style escape: 0x01 0x01, '0' or '1', then 'B', 'I' or 'U'.
bool is_style_escape(const char *p) {
    return p[0] == '\001' && p[1] == '\001' && (p[2] == '0' || p[2] == '1') &&
           (p[3] == 'B' || p[3] == 'I' || p[3] == 'U');
}

// The text of an event: style escapes removed, a single final line feed
// dropped, and a carriage return before each other line feed (at most 100).
std::string event_text(const char *text) {
    std::string t(text);
    if (!t.empty() && t.back() == '\n') t.pop_back();
    std::string out;
    int crs = 0;
    for (const char *p = t.c_str(); *p; ++p) {
        if (is_style_escape(p)) {
            p += 3;
            continue;
        }
        if (*p == '\n' && crs < 100) {
            out += '\r';
            ++crs;
        }
        out += *p;
    }
    return out;
}

}  // namespace

int imsg_fputs(const char *text, FILE *stream) {
    state &s = st();
    std::lock_guard<imsg_mutex> g(lock());
    static bool bold = false;
    bool tty = isatty(fileno(stream));
    bool pipe_escape = s.daemon && stream == s.out_stream && stream != stdout;
    std::string out;
    for (const char *p = text; *p; ++p) {
        if (is_style_escape(p)) {
            if (p[3] == 'B' && bold != (p[2] == '1')) {
                bold = p[2] == '1';
                if (tty) out += bold ? "\033[1m" : "\033[0m";
            }
            p += 3;
            continue;
        }
        if (pipe_escape && *p == '\n' && p[1]) {
            out += '|';
        } else if (pipe_escape && *p == '|') {
            out += "||";
        } else {
            out += *p;
        }
    }
    if (!out.empty() && fwrite(out.data(), 1, out.size(), stream) != out.size()) return -1;
    return fflush(stream) == 0 ? 0 : -1;
}

void imsg_append_proc_default(void *, const char *text) {
    state &s = st();
    std::lock_guard<imsg_mutex> g(lock());
    if (s.evlog_users > 0 && s.log_file_starts == 0 && s.event_report) {
        s.event_report(s.cur_type, event_text(text).c_str());
        return;
    }
    FILE *f = s.log_stream ? s.log_stream : s.cur_type <= 3 ? s.out_stream : s.err_stream;
    imsg_fputs(text, f);
}

void imsg_append_proc_suppress(void *, const char *) {}

// ---- routing ----

void imsg_set_redirect_procs(const imsg_append_proc_t *procs, int count, void *user) {
    state &s = st();
    std::lock_guard<imsg_mutex> g(lock());
    for (int i = 0; i < count && i < IMSG_NTYPES; ++i) s.procs[i] = procs[i];
    s.proc_user = user;
}

void imsg_get_redirect_procs(int count, imsg_append_proc_t *procs, void **user) {
    state &s = st();
    std::lock_guard<imsg_mutex> g(lock());
    for (int i = 0; i < count && i < IMSG_NTYPES; ++i) procs[i] = s.procs[i];
    if (user) *user = s.proc_user;
}

void imsg_redirect_output(imsg_append_proc_t out_proc, void *out_val, imsg_append_proc_t err_proc,
                          void *err_val) {
    // No procedure is the default output: what imsg_get_redirect_info
    // gives before any redirection restores that state.
    if (!out_proc) out_proc = imsg_append_proc_default;
    if (!err_proc) err_proc = imsg_append_proc_default;
    state &s = st();
    std::lock_guard<imsg_mutex> g(lock());
    s.redir_out = out_proc, s.redir_out_val = out_val;
    s.redir_err = err_proc, s.redir_err_val = err_val;
    auto stored = [](imsg_append_proc_t p, imsg_append_proc_t fwd) {
        return (p == imsg_append_proc_default || p == imsg_append_proc_suppress) ? p : fwd;
    };
    s.procs[0] = s.procs[1] = stored(out_proc, forward_out);
    for (int i = 4; i <= 9; ++i) s.procs[i] = stored(err_proc, forward_err);
}

void imsg_get_redirect_info(imsg_append_proc_t *out_proc, void **out_val,
                            imsg_append_proc_t *err_proc, void **err_val) {
    state &s = st();
    std::lock_guard<imsg_mutex> g(lock());
    if (out_proc) *out_proc = s.redir_out;
    if (out_val) *out_val = s.redir_out_val;
    if (err_proc) *err_proc = s.redir_err;
    if (err_val) *err_val = s.redir_err_val;
}

void imsg_use_window(const imsg_window_t *w) { imsg_redirect_output(w->proc, w->value, w->proc, w->value); }

int imsg_in_gui() {
    state &s = st();
    std::lock_guard<imsg_mutex> g(lock());
    return !is_default(s.procs[0]);
}

// ---- settings ----

void imsg_set_app_name(const char *name) {
    state &s = st();
    std::lock_guard<imsg_mutex> g(lock());
    if (!name) {
        s.app_name = "noname";
        return;
    }
    const char *base = name;
    for (const char *p = name; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    // The caller's string is never written to.
    s.app_name = base;
    imsg_nt_set_category(base);
}

const char *imsg_get_app_name() {
    state &s = st();
    tls_impl_block_t *b = tls_impl_get_block();
    std::lock_guard<imsg_mutex> g(lock());
    free(b->imsg_app_name);
    b->imsg_app_name = strdup(s.app_name.c_str());
    return b->imsg_app_name;
}

int imsg_output_subsys(int flag) {
    state &s = st();
    std::lock_guard<imsg_mutex> g(lock());
    int old = s.output_subsys;
    s.output_subsys = flag != 0;
    return old;
}

int imsg_suppress_prefix(int flag) {
    state &s = st();
    std::lock_guard<imsg_mutex> g(lock());
    int old = s.suppress_prefix;
    s.suppress_prefix = flag != 0;
    return old;
}

void imsg_set_clock_callback(imsg_clock_fn_t fn, void *value) {
    state &s = st();
    std::lock_guard<imsg_mutex> g(lock());
    s.clock_fn = fn;
    s.clock_value = value;
}

int64_t imsg_clock() {
    state &s = st();
    imsg_clock_fn_t fn;
    void *v;
    {
        std::lock_guard<imsg_mutex> g(lock());
        fn = s.clock_fn, v = s.clock_value;
    }
    if (fn) return fn(v);
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

void imsg_tgx_enable_tagging() {
    state &s = st();
    std::lock_guard<imsg_mutex> g(lock());
    s.tagging = true;
}

void imsg_tgx_disable_tagging() {
    state &s = st();
    std::lock_guard<imsg_mutex> g(lock());
    s.tagging = false;
}

int imsg_tgx_tagging_is_enabled() {
    state &s = st();
    std::lock_guard<imsg_mutex> g(lock());
    return s.tagging;
}

void imsg_starting_process() {}
