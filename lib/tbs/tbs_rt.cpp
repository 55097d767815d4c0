// Message formatting, error-number texts and the log file, as the library
// needs them from the runtime's message layer.
#include "lib/tbs/tbs_rt.h"

#include "include/ks_errno.h"

#include <cstring>
#include <mutex>
#include <string>

namespace {

std::recursive_mutex log_lock;
FILE *log_stream = nullptr;
std::string app_name = "noname";
std::string category;

}  // namespace

int tbs_rt_vsnprintf(char *buf, size_t size, const tbs_msg_table_t *table, int index,
                     va_list ap) {
    const char *fmt = nullptr;
    if (table && index >= 0 && index < table->count) fmt = table->formats[index];
    if (!table && index == -1) fmt = va_arg(ap, const char *);
    if (!fmt) fmt = "";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::vsnprintf(buf, size, fmt, ap);
#pragma GCC diagnostic pop
    return n;
}

int tbs_rt_snprintf(char *buf, size_t size, const tbs_msg_table_t *table, int index, ...) {
    va_list ap;
    va_start(ap, index);
    int n = tbs_rt_vsnprintf(buf, size, table, index, ap);
    va_end(ap);
    return n;
}

const char *tbs_rt_strerror(int err) {
    thread_local char buf[256];
    int host = -1;
    if (err >= 1 && err < KS_SYS_NERR) host = ks_errno_to_host(err);
    else if (err >= 10000) host = ks_wsa_to_host(err);
    if (host > 0) {
        char tmp[256];
        const char *t = strerror_r(host, tmp, sizeof tmp);
        std::snprintf(buf, sizeof buf, "%s", t);
    } else {
        std::snprintf(buf, sizeof buf, "%ld", long(err));
    }
    return buf;
}

void tbs_rt_vprint(int type, const char *subsys, const tbs_msg_table_t *table, int index,
                   va_list ap) {
    (void)subsys;
    char text[4096];
    tbs_rt_vsnprintf(text, sizeof text, table, index, ap);
    std::lock_guard<std::recursive_mutex> g(log_lock);
    FILE *out = log_stream ? log_stream : (type == TBS_RT_OUTPUT ? stdout : stderr);
    if (type == TBS_RT_ERROR)
        std::fprintf(out, "%s: Error: %s", app_name.c_str(), text);
    else
        std::fputs(text, out);
    std::fflush(out);
}

void tbs_rt_print(int type, const char *subsys, const tbs_msg_table_t *table, int index, ...) {
    va_list ap;
    va_start(ap, index);
    tbs_rt_vprint(type, subsys, table, index, ap);
    va_end(ap);
}

FILE *tbs_rt_start_log(const char *path) {
    log_lock.lock();  // held until tbs_rt_end_log
    log_stream = std::fopen(path, "a");
    return log_stream;
}

void tbs_rt_end_log() {
    if (log_stream) std::fclose(log_stream);
    log_stream = nullptr;
    log_lock.unlock();
}

const char *tbs_rt_get_app_name() {
    thread_local std::string copy;
    std::lock_guard<std::recursive_mutex> g(log_lock);
    copy = app_name;
    return copy.c_str();
}

void tbs_rt_set_app_name(const char *name) {
    std::lock_guard<std::recursive_mutex> g(log_lock);
    app_name = name ? name : "noname";
}

void tbs_rt_set_category(const char *name) {
    std::lock_guard<std::recursive_mutex> g(log_lock);
    category = name ? name : "";
}

// --- Product parameters and roots --------------------------------------

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

std::mutex product_lock;
std::string product_home;
std::string hostdata;

}  // namespace

// No parameter store yet: HostData is the host root when one is set, every
// other value is missing.
int tbs_rt_get_param(int param, char *buf, size_t size) {
    if (size) buf[0] = '\0';
    const char *root = std::getenv("ORVO_HOST_ROOT");
    if (param == 16 && root && *root && std::strlen(root) < size) {
        std::snprintf(buf, size, "%s", root);
        return 0;
    }
    return 2;
}

int tbs_rt_get_param_u32(int, uint32_t *value) {
    *value = 0;
    return 2;
}

int tbs_rt_set_param_u32(int, uint32_t) { return 2; }

char *tbs_rt_product_dir(char *buf) {
    std::lock_guard<std::mutex> g(product_lock);
    if (product_home.empty()) {
        char v[1024];
        if (tbs_rt_get_param(8, v, sizeof v) == 0 && v[0]) {
            product_home = v;
        } else {
            char exe[1024];
            ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
            std::string p = n > 0 ? std::string(exe, size_t(n)) : std::string("/");
            // <home>/bin/<program>: drop the program, then its directory.
            for (int i = 0; i < 2; i++) {
                auto cut = p.find_last_of('/');
                p = cut == std::string::npos || cut == 0 ? "/" : p.substr(0, cut);
            }
            product_home = p;
        }
    }
    std::snprintf(buf, 1024, "%s", product_home.c_str());
    return buf;
}

char *tbs_rt_hostdata_dir(char *buf) {
    std::lock_guard<std::mutex> g(product_lock);
    if (hostdata.empty()) {
        char v[1024];
        std::string base;
        if (tbs_rt_get_param(16, v, sizeof v) == 0 && v[0]) {
            base = v;
        } else {
            product_lock.unlock();
            tbs_rt_product_dir(v);
            product_lock.lock();
            base = v;
        }
        std::string dir = base + "/var";
        struct stat st;
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "%s: Error: This product is not installed correctly.\n"
                                 "%s: Error: Can't find host data directory, tried: \"%s\".\n",
                         app_name.c_str(), app_name.c_str(), dir.c_str());
            std::exit(2);
        }
        hostdata = dir;
    }
    std::snprintf(buf, 1024, "%s", hostdata.c_str());
    return buf;
}
