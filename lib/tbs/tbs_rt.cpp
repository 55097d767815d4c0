// The log file, and the product and host data roots.
#include "lib/tbs/tbs_rt.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "include/tbs_status.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/pfm.h"

namespace {

std::recursive_mutex log_lock;
FILE *log_stream = nullptr;
std::string category;

}  // namespace

void tbs_rt_vprint(int type, const char *subsys, imsg_src table, int index, va_list ap) {
    std::unique_lock<std::recursive_mutex> g(log_lock);
    if (!log_stream) {
        g.unlock();
        imsg_print_sharedv(type, subsys, table, index, ap);
        return;
    }
    char text[4096];
    if (imsg_vsnprintf(text, sizeof text, table, index, ap) < 0) return;
    if (type == IMSG_TYPE_ERROR)
        std::fprintf(log_stream, "%s: Error: %s", imsg_get_app_name(), text);
    else
        std::fputs(text, log_stream);
    std::fflush(log_stream);
}

void tbs_rt_print(int type, const char *subsys, imsg_src table, int index, ...) {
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

void tbs_rt_set_category(const char *name) {
    std::lock_guard<std::recursive_mutex> g(log_lock);
    category = name ? name : "";
}

// --- Product and host data roots ---------------------------------------

namespace {

std::mutex product_lock;
std::string product_home;
std::string hostdata;

bool read_param(int id, char (&v)[1024]) {
    v[0] = '\0';
    return ntregy_get_param(id, sizeof v, v, nullptr) == 0 && v[0];
}

}  // namespace

char *tbs_rt_product_dir(char *buf) {
    std::lock_guard<std::mutex> g(product_lock);
    if (product_home.empty()) {
        char v[1024];
        if (read_param(NTREGY_PRODUCT_HOME, v)) {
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
    std::unique_lock<std::mutex> g(product_lock);
    if (hostdata.empty()) {
        char v[1024];
        std::string base;
        if (read_param(NTREGY_HOST_DATA, v)) {
            base = v;
        } else {
            g.unlock();
            tbs_rt_product_dir(v);
            g.lock();
            base = v;
        }
        std::string dir = base + "/var";
        struct stat st;
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            imsg_print(IMSG_TYPE_ERROR, _tbs_tbs_msg_table_adr(), 0);
            imsg_print(IMSG_TYPE_ERROR, "Can't find host data directory, tried: \"%s\".\n", -1,
                       dir.c_str());
            pfm_exit(2);
        }
        hostdata = dir;
    }
    std::snprintf(buf, 1024, "%s", hostdata.c_str());
    return buf;
}
