#include "nt/lib/ntutil.h"

#include "include/ks_errno.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/ntregy.h"
#include "nt/lib/nt_lib.h"

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

thread_local unsigned t_doserrno = 0;
thread_local unsigned t_last_error = 0;

// Fails a path routine: Win32 code into the DOS error cell, errno mapped.
int fail_win32(unsigned code) {
    t_doserrno = code;
    t_last_error = code;
    errno = nt_win32error2errno(code);
    return -1;
}

int fail_too_long() {
    t_last_error = KS_ERROR_BUFFER_OVERFLOW;
    errno = ENAMETOOLONG;
    return -1;
}

// ---- UTF-8 <-> UTF-16 ----

bool utf8_to_utf16(const char *s, std::u16string &out) {
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    out.clear();
    while (*p) {
        uint32_t c = *p++;
        int more = 0;
        if (c < 0x80) {
        } else if ((c & 0xE0) == 0xC0) { c &= 0x1F; more = 1; }
        else if ((c & 0xF0) == 0xE0) { c &= 0x0F; more = 2; }
        else if ((c & 0xF8) == 0xF0) { c &= 0x07; more = 3; }
        else return false;
        uint32_t min = more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
        for (int i = 0; i < more; i++) {
            if ((*p & 0xC0) != 0x80) return false;
            c = (c << 6) | (*p++ & 0x3F);
        }
        if (more && c < min) return false;
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return true;
}

bool utf16_to_utf8(const char16_t *s, std::string &out) {
    out.clear();
    for (; *s; s++) {
        uint32_t c = *s;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (s[1] < 0xDC00 || s[1] > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00);
            s++;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

size_t u16len(const char16_t *s) {
    size_t n = 0;
    while (s[n]) n++;
    return n;
}

bool u16prefix(const char16_t *s, const char16_t *pre) {
    for (; *pre; s++, pre++)
        if (*s != *pre) return false;
    return true;
}

// Absolute, lexically normalised form of a native path.
bool full_native_path(const char *path, std::string &out) {
    std::string in;
    if (path[0] != '/') {
        std::vector<char> cwd(4096);
        while (!getcwd(cwd.data(), cwd.size())) {
            if (errno != ERANGE || cwd.size() > (1u << 20)) return false;
            cwd.resize(cwd.size() * 2);
        }
        in = cwd.data();
        in += '/';
    }
    in += path;
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < in.size()) {
        size_t j = in.find('/', i);
        if (j == std::string::npos) j = in.size();
        std::string comp = in.substr(i, j - i);
        if (comp == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!comp.empty() && comp != ".") {
            parts.push_back(std::move(comp));
        }
        i = j + 1;
    }
    out.clear();
    for (auto &p : parts) { out += '/'; out += p; }
    if (out.empty()) out = "/";
    return true;
}

// ---- Platform ----

nt_platform_t g_forced = 0;
nt_platform_t g_platform = 0;
std::atomic<bool> g_forced_known{false}, g_platform_known{false};
std::atomic<int> g_long_paths{0};  // 0 unread, 1 on, 2 off

// ---- Per-thread state ----

pthread_key_t g_slot;
std::atomic<bool> g_slot_valid{false};
std::atomic<int> g_heaps_live{0};

struct alignas(16) heap_hdr {
    heap_hdr *prev, *next;
};

void thread_state_destructor(void *value) {
    nt_free_thread_state(static_cast<nt_thread_state_t *>(value));
}

std::atomic<void (*)(const char *)> g_debug_sink{nullptr};

}  // namespace

struct nt_thread_heap {
    heap_hdr head{&head, &head};
};

// ---- Error numbers ----------------------------------------------------------

int nt_win32error2errno(unsigned code) {
    if (code == 0) return 0;
    int host = ks_errno_to_host(ks_errno_from_win32(code));
    return host < 0 ? EINVAL : host;
}

unsigned nt_get_doserrno() { return t_doserrno; }
void nt_set_doserrno(unsigned code) { t_doserrno = code; }
unsigned nt_get_last_error() { return t_last_error; }
void nt_set_last_error(unsigned code) { t_last_error = code; }
void nt_note_host_failure(int host_errno) {
    t_doserrno = ks_win32_from_host(host_errno);
    t_last_error = t_doserrno;
}

// ---- Platform codes ---------------------------------------------------------

nt_platform_t nt_platform_from_name(const char *name) {
    static constexpr struct { const char *name; nt_platform_t code; } names[] = {
        {"nt3", 256}, {"nt4", 512}, {"nt5", 1024}, {"vista", 2048},
        {"win7", 4096}, {"win95", 2}, {"win98", 4}, {"win32s", 1},
    };
    if (!name || strlen(name) > 15) return 0;
    for (auto &n : names)
        if (ks::strcasecmp(name, n.name) == 0) return n.code;
    return 0;
}

nt_platform_t nt_get_forced_platform() {
    if (g_forced_known.load(std::memory_order_acquire)) return g_forced;
    nt_library_guard lock;
    if (!g_forced_known.load(std::memory_order_relaxed)) {
        char value[16];
        size_t length = 0;
        const char *v = ks_getenv("ORVO_FORCE_PLATFORM", value, sizeof value, &length);
        g_forced = v && length <= sizeof value ? nt_platform_from_name(v) : 0;
        g_forced_known.store(true, std::memory_order_release);
    }
    return g_forced;
}

nt_platform_t nt_platform_from_version(bool ok, unsigned platform_id,
                                       unsigned major, unsigned minor) {
    if (!ok) return NT_PLATFORM_WIN32S;
    switch (platform_id) {
    case 0: return NT_PLATFORM_WIN32S;
    case 1: return minor < 10 ? NT_PLATFORM_WIN95 : NT_PLATFORM_WIN98;
    case 2:
        if (major <= 3) return NT_PLATFORM_NT3;
        if (major == 4) return NT_PLATFORM_NT4;
        if (major == 5) return NT_PLATFORM_NT5;
        return minor == 0 ? NT_PLATFORM_NT60 : NT_PLATFORM_NT61;
    default: return NT_PLATFORM_WIN32S;
    }
}

nt_platform_t nt_get_platform() {
    if (g_platform_known.load(std::memory_order_acquire)) return g_platform;
    nt_library_guard lock;
    if (!g_platform_known.load(std::memory_order_relaxed)) {
        nt_platform_t forced = nt_get_forced_platform();
        g_platform = forced ? forced
                            : nt_platform_from_version(true, NT_HOST_PLATFORM_ID,
                                                       NT_HOST_MAJOR, NT_HOST_MINOR);
        g_platform_known.store(true, std::memory_order_release);
    }
    return g_platform;
}

int nt_platform_family() {
    nt_platform_t p = nt_get_platform();
    if (p & NT_PLATFORM_NT_FAMILY) return 2;
    if (p & NT_PLATFORM_9X_FAMILY) return 1;
    return 0;
}

// ---- Long paths -------------------------------------------------------------

int nt_long_paths_enabled() {
    int s = g_long_paths.load(std::memory_order_acquire);
    if (s == 0) {
        nt_library_guard lock;
        s = g_long_paths.load(std::memory_order_relaxed);
        if (s == 0) {
            uint32_t v = 0;
            int rc = ntregy_get_param(NTREGY_DISABLE_UNICODE_LONG_PATH, sizeof v,
                                      &v, nullptr);
            s = (rc == 0 && v != 0) ? 2 : 1;
            g_long_paths.store(s, std::memory_order_release);
        }
    }
    return s == 1;
}

void nt_disable_long_path() {
    nt_library_guard lock;
    g_long_paths.store(2, std::memory_order_release);
}

int nt_get_full_wide_path(const char *path, char16_t *buf, size_t size) {
    if (!path || !*path) return fail_win32(KS_ERROR_INVALID_PARAMETER);
    std::u16string wide;
    if (!utf8_to_utf16(path, wide)) return fail_win32(KS_ERROR_NO_UNICODE_TRANSLATION);
    if (wide.size() >= NT_WIDE_PATH_CHARS) return fail_too_long();
    std::string full;
    if (!full_native_path(path, full)) return fail_win32(ks_win32_from_host(errno));
    std::u16string wfull;
    if (!utf8_to_utf16(full.c_str(), wfull))
        return fail_win32(KS_ERROR_NO_UNICODE_TRANSLATION);
    size_t cap = size / 2;
    if (wfull.size() >= cap) return fail_too_long();
    if (!nt_long_paths_enabled() &&
        (wfull.size() >= NT_SHORT_PATH_LIMIT || strlen(path) >= NT_SHORT_PATH_LIMIT))
        return fail_too_long();
    memcpy(buf, wfull.c_str(), (wfull.size() + 1) * sizeof(char16_t));
    return 0;
}

int nt_add_long_path_prefix(const char16_t *full, char16_t *buf, size_t size) {
    size_t cap = size / 2, len = u16len(full);
    std::u16string out;
    if (u16prefix(full, u"\\\\.\\")) {
        out = full;
    } else if (u16prefix(full, u"\\\\")) {
        out = u"\\\\?\\UNC";
        out += full + 1;
    } else {
        out = u"\\\\?\\";
        out.append(full, len);
    }
    if (out.size() + 1 > cap) return fail_too_long();
    memcpy(buf, out.c_str(), (out.size() + 1) * sizeof(char16_t));
    return 0;
}

int nt_strip_long_path_prefix(const char16_t *path, char16_t *buf, size_t size) {
    size_t cap = size / 2;
    std::u16string out;
    if (u16prefix(path, u"\\\\?\\UNC")) {
        out = u"\\";
        out += path + 7;
    } else if (u16prefix(path, u"\\\\?\\")) {
        out = path + 4;
    } else {
        out = path;
    }
    if (out.size() + 1 > cap) return fail_too_long();
    memcpy(buf, out.c_str(), (out.size() + 1) * sizeof(char16_t));
    return 0;
}

int nt_get_wide_path(const char *path, char16_t *buf, size_t size) {
    char16_t tmp[NT_WIDE_PATH_CHARS];
    if (nt_get_full_wide_path(path, tmp, sizeof tmp) != 0) return -1;
    return nt_add_long_path_prefix(tmp, buf, size);
}

int nt_get_thin_path(const char16_t *path, char *buf, size_t size) {
    char16_t tmp[NT_WIDE_PATH_CHARS];
    if (nt_strip_long_path_prefix(path, tmp, sizeof tmp) != 0) return -1;
    std::string out;
    if (!utf16_to_utf8(tmp, out)) return fail_win32(KS_ERROR_NO_UNICODE_TRANSLATION);
    // A name that does not fit fails rather than being cut.
    if (out.size() + 1 > size) return fail_too_long();
    memcpy(buf, out.c_str(), out.size() + 1);
    return 0;
}

int nt_get_full_path(const char *path, char *buf, size_t size) {
    char16_t tmp[NT_WIDE_PATH_CHARS];
    if (nt_get_full_wide_path(path, tmp, sizeof tmp) != 0) return -1;
    return nt_get_thin_path(tmp, buf, size);
}

// ---- Per-thread state -------------------------------------------------------

void nt_thread_slot_alloc() {
    if (g_slot_valid.load(std::memory_order_acquire)) return;
    if (pthread_key_create(&g_slot, thread_state_destructor) == 0)
        g_slot_valid.store(true, std::memory_order_release);
}

void nt_thread_slot_free() {
    if (g_slot_valid.exchange(false)) pthread_key_delete(g_slot);
}

nt_thread_state_t *nt_get_thread_state_if_any() {
    if (!g_slot_valid.load(std::memory_order_acquire)) return nullptr;
    return static_cast<nt_thread_state_t *>(pthread_getspecific(g_slot));
}

nt_thread_state_t *nt_get_thread_state() {
    nt_library_init();
    if (!g_slot_valid.load(std::memory_order_acquire)) {
        errno = ENOMEM;
        return nullptr;
    }
    auto *block = static_cast<nt_thread_state_t *>(pthread_getspecific(g_slot));
    if (block) return block;
    auto *heap = new (std::nothrow) nt_thread_heap;
    if (!heap) {
        errno = ENOMEM;
        return nullptr;
    }
    g_heaps_live.fetch_add(1);
    nt_thread_state_t probe{};
    probe.heap = heap;
    block = static_cast<nt_thread_state_t *>(nt_thread_alloc(&probe, sizeof *block));
    if (!block || pthread_setspecific(g_slot, block) != 0) {
        delete heap;
        g_heaps_live.fetch_sub(1);
        errno = ENOMEM;
        return nullptr;
    }
    block->heap = heap;
    block->group_count = 0;
    return block;
}

void nt_free_thread_state(nt_thread_state_t *block) {
    if (!block || !block->heap) return;
    nt_thread_heap *heap = block->heap;
    if (g_slot_valid.load(std::memory_order_acquire) &&
        pthread_getspecific(g_slot) == block)
        pthread_setspecific(g_slot, nullptr);
    for (heap_hdr *h = heap->head.next; h != &heap->head;) {
        heap_hdr *next = h->next;
        free(h);
        h = next;
    }
    delete heap;
    g_heaps_live.fetch_sub(1);
}

void *nt_thread_alloc(nt_thread_state_t *block, size_t size) {
    if (!block || !block->heap || size > SIZE_MAX - sizeof(heap_hdr)) return nullptr;
    auto *h = static_cast<heap_hdr *>(calloc(1, sizeof(heap_hdr) + size));
    if (!h) return nullptr;
    heap_hdr &head = block->heap->head;
    h->prev = &head;
    h->next = head.next;
    head.next->prev = h;
    head.next = h;
    return h + 1;
}

void nt_thread_free(nt_thread_state_t *block, void *mem) {
    if (!block || !mem) return;
    heap_hdr *h = static_cast<heap_hdr *>(mem) - 1;
    h->prev->next = h->next;
    h->next->prev = h->prev;
    free(h);
}

int nt_thread_heaps_live() { return g_heaps_live.load(); }

// ---- Debugger trace ---------------------------------------------------------

void nt_set_debug_output(void (*sink)(const char *line)) { g_debug_sink.store(sink); }

void nt_trace(const char *format, ...) {
    char buf[1024];
    int n = snprintf(buf, sizeof buf, "NtUtilX(pid: %u, tid: %u) ",
                     static_cast<unsigned>(getpid()), static_cast<unsigned>(gettid()));
    if (n < 0) return;
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf + n, sizeof buf - n, format, ap);
    va_end(ap);
    if (auto sink = g_debug_sink.load()) sink(buf);
}
