// Error texts, message lists and display-width operations of the message system.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "include/ks_errno.h"
#include "include/tls_impl.h"
#include "lib/ks/imsg.h"
#include "lib/ks/imsg_int.h"
#include "lib/ks/pfm.h"
#include "lib/ks/strutl.h"

using namespace imsg_detail;

namespace {

// Winsock and resolver numbers -> imsg message index.
int winsock_index(int n) {
    struct span {
        int first, last, index;
    } static constexpr spans[] = {
        {10004, 10004, 20}, {10009, 10009, 21}, {10013, 10013, 22}, {10014, 10014, 23},
        {10022, 10022, 24}, {10024, 10024, 25}, {10035, 10071, 26}, {10101, 10101, 63},
        {10091, 10091, 64}, {10092, 10092, 65}, {10093, 10093, 66}, {11001, 11004, 67},
        {10102, 10112, 78}, {997, 997, 89},     {996, 996, 90},     {87, 87, 92},
        {995, 995, 94},
    };
    for (const auto &s : spans)
        if (n >= s.first && n <= s.last) return s.index + (n - s.first);
    return -1;
}

// The C library's text of a number of the status numbering.
const char *crt_text(int n) {
    int host = ks_errno_to_host(n);
    // 15 and 26 are unused in the C-runtime numbering.
    if (host < 0 || n == 15 || n == 26) return "Unknown error";
    return strerror(host);
}

bool is_style(const char *p) {
    return p[0] == '\001' && p[1] == '\001' && (p[2] == '0' || p[2] == '1') &&
           (p[3] == 'B' || p[3] == 'I' || p[3] == 'U');
}

int clen(const char *s) { return strutl_mblen(s, MB_CUR_MAX); }

void assert_alloc(bool ok, const char *what, int line) {
    if (!ok) pfm_assert_fail(what, "lib/ks/imsg", line);
}

}  // namespace

const char *imsg_strerror(int n) {
    tls_impl_block_t *b = tls_impl_get_block();
    bool flag;
    {
        std::lock_guard<imsg_mutex> g(lock());
        flag = st().win32_status;
    }
    char *work = b->imsg_err_buf;
    // This host keeps no Win32 or DOS error words: they show as 0.
    if (n >= 1 && n < KS_SYS_NERR) {
        if (flag) snprintf(work, sizeof b->imsg_err_buf, "[0x%08x, 0x%08x] %s", 0u, 0u, crt_text(n));
        else snprintf(work, sizeof b->imsg_err_buf, "%s", crt_text(n));
    } else if (int idx = winsock_index(n); idx >= 0) {
        const char *text = msg_text(_imsg_ks_msg_table_adr(), idx);
        if (flag) snprintf(work, sizeof b->imsg_err_buf, "[0x%08x, 0x%08x] %s", static_cast<unsigned>(n), 0u, text);
        else snprintf(work, sizeof b->imsg_err_buf, "%s", text);
    } else if (flag) {
        snprintf(work, sizeof b->imsg_err_buf, "[0x%08x, 0x%08x] %ld", 0u, 0u, static_cast<long>(n));
    } else {
        snprintf(work, sizeof b->imsg_err_buf, "%ld", static_cast<long>(n));
    }
    strutl_cpy_buf(b->imsg_strerror, work, sizeof b->imsg_strerror);
    return b->imsg_strerror;
}

// ---- message lists ----

void imsg_list_create_taggable(int tag_type, imsg_list_t *l) {
    l->one_msg_buf_size = 16384;
    l->one_msg_buf = static_cast<char *>(malloc(l->one_msg_buf_size));
    assert_alloc(l->one_msg_buf != nullptr, "imsg_list_p->one_msg_buf != NULL", __LINE__);
    l->one_msg_buf[0] = '\0';
    l->growth = 512;
    l->list_buf_size = 512;
    l->used = 0;
    l->list_buf = static_cast<char *>(malloc(l->list_buf_size));
    assert_alloc(l->list_buf != nullptr, "imsg_list_p->list_buf != NULL", __LINE__);
    l->list_buf[0] = '\0';
    l->tag_type = (tag_type >= 1 && tag_type <= 3) ? tag_type : 2;
}

void imsg_list_create(imsg_list_t *l) { imsg_list_create_taggable(1, l); }

void imsg_list_add_str(imsg_list_t *l, const char *text) {
    if (!text || !*text) return;
    size_t n = strlen(text);
    size_t need = l->used + n + 1;
    if (need > l->list_buf_size) {
        size_t ns = l->list_buf_size;
        while (ns < need) ns += l->growth;
        char *nb = static_cast<char *>(realloc(l->list_buf, ns));
        assert_alloc(nb != nullptr, "imsg_list_p->list_buf != NULL", __LINE__);
        l->list_buf = nb;
        l->list_buf_size = ns;
    }
    memcpy(l->list_buf + l->used, text, n + 1);
    l->used += n;
}

void imsg_list_add_msg(imsg_list_t *l, imsg_src t, int index, ...) {
    va_list ap;
    va_start(ap, index);
    int r = imsg_vsnprintf_taggable(l->tag_type, l->one_msg_buf, l->one_msg_buf_size, t, index, ap);
    va_end(ap);
    if (r >= 0 && static_cast<size_t>(r) >= l->one_msg_buf_size) {
        free(l->one_msg_buf);
        l->one_msg_buf_size = static_cast<size_t>(r) + 1;
        l->one_msg_buf = static_cast<char *>(malloc(l->one_msg_buf_size));
        assert_alloc(l->one_msg_buf != nullptr, "imsg_list_p->one_msg_buf != NULL", __LINE__);
        va_start(ap, index);
        r = imsg_vsnprintf_taggable(l->tag_type, l->one_msg_buf, l->one_msg_buf_size, t, index, ap);
        va_end(ap);
    }
    if (r < 0) {
        l->one_msg_buf[l->one_msg_buf_size - 1] = '\0';
        if (imsg_should_trace("ks/imsg", 1))
            fprintf(stderr, "imsg_list_add_msg: formatting failed (one_msg_buf %p, size %zu)\n",
                    static_cast<void *>(l->one_msg_buf), l->one_msg_buf_size);
    }
    imsg_list_add_str(l, l->one_msg_buf);
}

const char *imsg_list_get_buf(imsg_list_t *l, size_t *len) {
    if (len) *len = l->used;
    return l->list_buf;
}

void imsg_list_reset(imsg_list_t *l) {
    if (l->used == 0) return;
    if (l->list_buf_size > l->growth) {
        free(l->list_buf);
        l->list_buf = static_cast<char *>(malloc(l->growth));
        assert_alloc(l->list_buf != nullptr, "imsg_list_p->list_buf != NULL", __LINE__);
        l->list_buf_size = l->growth;
    }
    l->list_buf[0] = '\0';
    l->used = 0;
}

void imsg_list_destroy(imsg_list_t *l) {
    free(l->one_msg_buf);
    free(l->list_buf);
    l->one_msg_buf = l->list_buf = nullptr;
    l->one_msg_buf_size = l->list_buf_size = l->used = 0;
}

void imsg_list_print(imsg_list_t *l, int type) { imsg_print(type, "%s", -1, l->list_buf); }

void imsg_list_fprint(imsg_list_t *l, FILE *stream) {
    imsg_fputs(l->list_buf, stream);
    fflush(stream);
}

// ---- display width ----

int imsg_truncate(char *text, size_t n) {
    if (strlen(text) <= n) return 0;
    size_t i = 0;
    while (text[i]) {
        size_t m = clen(text + i);
        if (i + m > n) break;
        i += m;
    }
    text[i] = '\0';
    return 1;
}

int imsg_disp_width(const char *text, int len) {
    if (!text || !*text || len <= 0) return 0;
    return len;
}

int imsg_strwidth(const char *text) {
    int w = 0;
    for (int i = 0; text[i];) {
        int m = clen(text + i);
        w += imsg_disp_width(text + i, m);
        i += m;
    }
    return w;
}

int imsg_charcount(const char *text) { return strutl_mb_strlen(text); }

int imsg_make_width(const char *text, int width, int max_cols, int from_end, int right_align,
                    size_t bufsize, char *buf, int *cols) {
    // Character starts and their columns.
    const char *start = text;
    size_t nbytes = strlen(text);
    int total = imsg_strwidth(text);
    int keep = (max_cols >= 0 && max_cols < total) ? max_cols : total;
    if (keep < total) {
        if (from_end) {
            int skip = total - keep, acc = 0;
            size_t i = 0;
            while (text[i] && acc < skip) {
                int m = clen(text + i);
                acc += imsg_disp_width(text + i, m);
                i += m;
            }
            start = text + i;
            nbytes = strlen(start);
            keep = total - acc;
        } else {
            int acc = 0;
            size_t i = 0;
            while (text[i]) {
                int m = clen(text + i);
                int w = imsg_disp_width(text + i, m);
                if (acc + w > keep) break;
                acc += w;
                i += m;
            }
            nbytes = i;
            keep = acc;
        }
    }
    int pad = width > keep ? width - keep : 0;
    if (static_cast<size_t>(pad) + nbytes + 1 > bufsize) return 0;
    char *p = buf;
    if (right_align) p = static_cast<char *>(memset(p, ' ', pad)) + pad;
    memcpy(p, start, nbytes);
    p += nbytes;
    if (!right_align) p = static_cast<char *>(memset(p, ' ', pad)) + pad;
    *p = '\0';
    if (cols) *cols = keep + pad;
    return 1;
}

int imsg_detabify_general(int tab_size, int start_col, const char *text, int max_cols,
                          const char *buf_end, char *buf, int *cols, const char **end) {
    if (tab_size <= 0) {
        static const int env_tab = [] {
            int v = atoi(env("KORVEL_TAB_SIZE", 256).c_str());
            return v > 0 ? v : 8;
        }();
        tab_size = env_tab;
    }
    int col = start_col;
    char *w = buf;
    const char *p = text;
    int ended = 0;
    // One byte of the buffer is kept for the terminator.
    const char *limit = buf_end - 1;
    while (true) {
        if (*p == '\0' || *p == '\r') {
            ended = 1;
            break;
        }
        if (*p == '\n') {
            if (w >= limit) break;
            *w++ = *p++;
            ++col;
            ended = 1;
            break;
        }
        if (*p == '\t') {
            int next = (col / tab_size + 1) * tab_size;
            if ((max_cols >= 0 && next > max_cols) || w + (next - col) > limit) break;
            while (col < next) *w++ = ' ', ++col;
            ++p;
            continue;
        }
        int m = clen(p);
        int cw = imsg_disp_width(p, m);
        if ((max_cols >= 0 && col + cw > max_cols) || w + m > limit) break;
        memcpy(w, p, m);
        w += m, p += m, col += cw;
    }
    if (w <= limit) *w = '\0';
    if (cols) *cols = col;
    if (end) *end = p;
    return ended;
}

int imsg_detabify(const char *text, int max_cols, const char *buf_end, char *buf, int *cols,
                  const char **end) {
    return imsg_detabify_general(0, 0, text, max_cols, buf_end, buf, cols, end);
}

void imsg_strip_style_chars(char *dst, const char *src) {
    size_t w = 0;
    for (size_t i = 0; src[i];) {
        if (is_style(src + i)) {
            i += 4;
            continue;
        }
        dst[w++] = src[i++];
    }
    dst[w] = '\0';
}
