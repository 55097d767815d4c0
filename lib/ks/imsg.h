// Message tables and printing: every message the system prints is a numbered
// entry of a module's table, printed with a type that picks prefix, severity
// word and stream.  Also formatting into buffers, routing of finished texts,
// tracing switches, error texts, message lists and display-width helpers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// One module's message table (static, read-only).
struct imsg_msg_table_t {
    const char *library;     // catalogue name of the owning library
    const char *subsystem;   // shown in prefixes and tagged output
    int16_t set;             // message set in the library's catalogue
    int16_t count;
    const char *const *formats;  // built-in printf formats, by index
    const int16_t *ids;          // message id within the set, by index
};

// Building a table from one list of {id, text} rows:
//   constexpr imsg_msg_def my_defs[] = {{2, "text %s\n"}, ...};
//   IMSG_DEFINE_TABLE(my_table, "ks_lib", "ks/my", 42, my_defs);
struct imsg_msg_def {
    int16_t id;
    const char *text;
};

template <size_t N>
struct imsg_table_store {
    const char *formats[N];
    int16_t ids[N];
    constexpr explicit imsg_table_store(const imsg_msg_def (&defs)[N]) : formats{}, ids{} {
        for (size_t i = 0; i < N; ++i) {
            formats[i] = defs[i].text;
            ids[i] = defs[i].id;
        }
    }
};

#define IMSG_DEFINE_TABLE(name, library, subsys, set, defs)                           \
    constexpr imsg_table_store name##_store_{defs};                                   \
    constexpr imsg_msg_table_t name = {library, subsys, set,                         \
                                       static_cast<int16_t>(sizeof(defs) / sizeof(defs[0])), \
                                       name##_store_.formats, name##_store_.ids}

// The message source of a print or format call: a table (with an index 0 to
// count-1) or, with index -1, a plain printf format.
struct imsg_src {
    const imsg_msg_table_t *table = nullptr;
    const char *format = nullptr;
    imsg_src(const imsg_msg_table_t *t) : table(t) {}
    imsg_src(const char *f) : format(f) {}
    imsg_src(std::nullptr_t) {}
};

// The runtime's own tables.
const imsg_msg_table_t *_imsg_ks_msg_table_adr();  // "ks/imsg", set 10
const imsg_msg_table_t *_ks_ks_msg_table_adr();    // "ks", set 9

// Message types.
enum : int {
    IMSG_TYPE_OUTPUT = 0, IMSG_TYPE_OUTPUT_CONT = 1,
    IMSG_TYPE_WOUTPUT = 2, IMSG_TYPE_WOUTPUT_CONT = 3,
    IMSG_TYPE_WARNING = 4, IMSG_TYPE_WARNING_CONT = 5,
    IMSG_TYPE_ERROR = 6, IMSG_TYPE_ERROR_CONT = 7,
    IMSG_TYPE_TRACE = 8, IMSG_TYPE_TRACE_CONT = 9,
    IMSG_TYPE_SUPPRESS = 10,
    IMSG_NTYPES = 11,
};

// ---- printing (never fails towards the caller) ----
void imsg_print(int type, imsg_src table, int index, ...);
void imsg_print_shared(int type, const char *subsys, imsg_src table, int index, ...);
void imsg_print_sharedv(int type, const char *subsys, imsg_src table, int index, va_list ap);

// ---- formatting without printing: full length of the text, -1 on failure ----
int imsg_sprintf(char *buf, imsg_src table, int index, ...);
int imsg_vsprintf(char *buf, imsg_src table, int index, va_list ap);
int imsg_snprintf(char *buf, size_t size, imsg_src table, int index, ...);
int imsg_vsnprintf(char *buf, size_t size, imsg_src table, int index, va_list ap);
int imsg_snprintf_taggable(int tag_type, char *buf, size_t size, imsg_src table, int index, ...);
int imsg_vsnprintf_taggable(int tag_type, char *buf, size_t size, imsg_src table, int index,
                            va_list ap);
int imsg_snprintf_type(char *buf, size_t size, int type, imsg_src table, int index, ...);
int imsg_dynamic_len_snprintf(char **result, int start, int maximum, imsg_src table, int index,
                              ...);
int imsg_fputs(const char *text, FILE *stream);

// ---- routing ----
using imsg_append_proc_t = void (*)(void *user, const char *text);
void imsg_append_proc_default(void *user, const char *text);
void imsg_append_proc_suppress(void *user, const char *text);
void imsg_set_redirect_procs(const imsg_append_proc_t *procs, int count, void *user);
void imsg_get_redirect_procs(int count, imsg_append_proc_t *procs, void **user);
void imsg_redirect_output(imsg_append_proc_t out_proc, void *out_val, imsg_append_proc_t err_proc,
                          void *err_val);
void imsg_get_redirect_info(imsg_append_proc_t *out_proc, void **out_val,
                            imsg_append_proc_t *err_proc, void **err_val);
struct imsg_window_t {
    imsg_append_proc_t proc;
    void *value;
};
void imsg_use_window(const imsg_window_t *win);
int imsg_in_gui();

// ---- settings ----
void imsg_set_app_name(const char *name);
const char *imsg_get_app_name();
int imsg_output_subsys(int flag);
int imsg_suppress_prefix(int flag);
int imsg_set_ok_prefix(int flag);
// The clock gives milliseconds since 1970 (UTC); trace prefixes use it.
using imsg_clock_fn_t = int64_t (*)(void *value);
void imsg_set_clock_callback(imsg_clock_fn_t fn, void *value);
int64_t imsg_clock();
void imsg_tgx_enable_tagging();
void imsg_tgx_disable_tagging();
int imsg_tgx_tagging_is_enabled();
void imsg_starting_process();

// ---- tracing ----
int imsg_get_desired_verbosity();
int imsg_should_trace(const char *subsys, int level);
int imsg_get_verbosity_ev();
int imsg_set_trace_verbosity(int level);
void imsg_set_trace_subsys(const char *list);

// ---- catalogues ----
// Rises each time a library's catalogue is (re)opened for the tables, so a
// text formatted from a table stays current while the value is unchanged.
uint64_t imsg_cat_generation();

// ---- error texts ----
const char *imsg_strerror(int n);

// ---- message lists ----
struct imsg_list_t {
    size_t one_msg_buf_size;
    char *one_msg_buf;
    size_t growth;
    size_t list_buf_size;
    size_t used;
    char *list_buf;
    int tag_type;
};
void imsg_list_create(imsg_list_t *list);
void imsg_list_create_taggable(int tag_type, imsg_list_t *list);
void imsg_list_add_msg(imsg_list_t *list, imsg_src table, int index, ...);
void imsg_list_add_str(imsg_list_t *list, const char *text);
const char *imsg_list_get_buf(imsg_list_t *list, size_t *len);
void imsg_list_reset(imsg_list_t *list);
void imsg_list_destroy(imsg_list_t *list);
void imsg_list_print(imsg_list_t *list, int type);
void imsg_list_fprint(imsg_list_t *list, FILE *stream);

// ---- display width ----
int imsg_truncate(char *text, size_t n);
int imsg_disp_width(const char *text, int len);
int imsg_strwidth(const char *text);
int imsg_charcount(const char *text);
int imsg_make_width(const char *text, int width, int max_cols, int from_end, int right_align,
                    size_t bufsize, char *buf, int *cols);
int imsg_detabify_general(int tab_size, int start_col, const char *text, int max_cols,
                          const char *buf_end, char *buf, int *cols, const char **end);
int imsg_detabify(const char *text, int max_cols, const char *buf_end, char *buf, int *cols,
                  const char **end);
void imsg_strip_style_chars(char *dst, const char *src);
