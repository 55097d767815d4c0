#include "lib/ks/ks_product.h"

#include "include/ks_errno.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/imsg.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/kvthread.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"
#include "lib/ks/strutl.h"
#include "lib/ks/sysutl.h"
#include "nt/lib/nt_cache.h"
#include "nt/lib/nt_groups.h"
#include "nt/lib/ntutil.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kBuf = 1024;
constexpr const char *kHostDataSub = "var";
constexpr const char *kConfigSub = "config";
constexpr const char *kToolSub = "bin";
constexpr const char *kEnvPrefix = "ORVO_";
// Where the maker's monitoring product records its installation.
constexpr const char *kPxoKey = "Software\\Orvo\\PXO\\CurrentVersion";

// ks message indexes.
enum : int { MSG_OPERATION = 2, MSG_NOT_INSTALLED = 8, MSG_NO_HOSTDATA = 9,
             MSG_NO_STORAGE = 15, MSG_APP_WILL_EXIT = 27, MSG_NO_GROUP = 31 };

kvthread_mutex_t g_mutex = KVTHREAD_MUTEX_INITIALIZER;
std::atomic<int> g_initialised{0};
std::atomic<const char *> g_product_dir{nullptr};
const char *g_hostdata_dir = nullptr;
const char *g_pxo_dir = nullptr;

struct locked {
    locked() { kvthread_mutex_lock(&g_mutex); }
    ~locked() { kvthread_mutex_unlock(&g_mutex); }
};

const imsg_msg_table_t *ks_tab() { return _ks_ks_msg_table_adr(); }

// Appends "/" and sub when given, bounded by the 1024-byte buffer.
char *append(char *buf, const char *sub) {
    if (sub) {
        size_t n = strlen(buf);
        strutl_snprintf(buf + n, kBuf - n, "/%s", sub);
    }
    return buf;
}

// The directory above the one that holds the running program.
std::string default_product_dir() {
    char self[kBuf];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "/opt/orvo";
    self[n] = '\0';
    std::string p(self);
    for (int up = 0; up < 2; ++up) {
        size_t s = p.rfind('/');
        p.resize(s == std::string::npos || s == 0 ? 1 : s);
    }
    return p;
}

struct mode_flag {
    const char *suffix;
    bool empty_is_on;
    std::atomic<int> read{0};
    int value = 0;
    char setter[64] = {};
};
mode_flag g_flags[5] = {{"FORCE_GUI", false}, {"WEB_GUI", false}, {"RVX_DYNAMIC", false},
                        {"WEB_KORVASK", false}, {"NO_BOLD", true}};

int flag_value(mode_flag &f) {
    if (f.read.load(std::memory_order_acquire)) return f.value;
    locked hold;
    if (!f.read.load(std::memory_order_relaxed)) {
        std::string name = std::string(kEnvPrefix) + f.suffix;
        char buf[256];
        const char *v = ks_getenv(name.c_str(), buf, sizeof buf, nullptr);
        int on = 0;
        if (v && (*v || f.empty_is_on)) {
            long n = 0;
            on = !(*v >= '0' && *v <= '9') || (strutl_strtol(v, 10, &n) == 0 && n != 0) ||
                 (atol(v) != 0);
        }
        f.value = on;
        f.read.store(1, std::memory_order_release);
    }
    return f.value;
}

int flag_set(mode_flag &f, int on) {
    strutl_snprintf(f.setter, sizeof f.setter, "%s%s=%s", kEnvPrefix, f.suffix, on ? "1" : "");
    return ks_putenv(f.setter) == 0 ? 0 : 1;
}

}  // namespace

int ks_system_init() {
    kvthread_init();
    kvthread_enter_critical_section();
    sysutl_remember_umask();
    int result = 0;
    if (!g_initialised.load()) {
        nt_init_caches();
        // Sockets: a peer that goes away shows as an error, not a signal.
        signal(SIGPIPE, SIG_IGN);
        pfm_init();
        const char *loc = setlocale(LC_ALL, nullptr);
        if (loc && strcmp(loc, "C") == 0) setlocale(LC_ALL, "");
        if (!nt_get_enum_sid(1))
            imsg_print(IMSG_TYPE_WARNING, ks_tab(), MSG_NO_GROUP, nt_get_korvel_group_name());
        sysutl_get_max_fds();
        g_initialised.store(1);
        result = 1;
    }
    kvthread_leave_critical_section();
    if (kvthread_try_attach_lib() != 0)
        pfm_assert_fail("kvthread_try_attach_lib() == 0", "lib/ks/ks_product", 627);
    return result;
}

char *ks_product_dir(char *buf, const char *sub) {
    const char *dir = g_product_dir.load(std::memory_order_acquire);
    if (!dir) {
        locked hold;
        dir = g_product_dir.load();
        if (!dir) {
            char val[1023];
            std::string d;
            if (ntregy_get_param(NTREGY_PRODUCT_HOME, sizeof val, val, nullptr) == 0 && *val)
                d = val;
            else
                d = default_product_dir();
            char *copy = stg_strdup(d.c_str());
            if (!copy) {
                imsg_print(IMSG_TYPE_ERROR, ks_tab(), MSG_NO_STORAGE);
                copy = strdup("/opt/orvo");
            }
            dir = copy;
            g_product_dir.store(dir, std::memory_order_release);
        }
    }
    strutl_cpy_buf(buf, dir, kBuf);
    return append(buf, sub);
}

char *ks_product_tool_dir(char *buf, const char *name) {
    ks_product_dir(buf, kToolSub);
    return append(buf, name);
}

char *ks_product_tool_dir_quoted(char *buf, const char *name) {
    ks_product_tool_dir(buf, name);
    if (!strutl_is_ok_name(buf, nullptr, nullptr)) {
        char scratch[kBuf];
        strutl_snprintf(scratch, sizeof scratch, "\"%s\"", buf);
        strutl_cpy_buf(buf, scratch, kBuf);
    }
    return buf;
}

char *ks_hostdata_dir(char *buf, const char *sub1, const char *sub2) {
    {
        locked hold;
        if (g_hostdata_dir) {
            strutl_cpy_buf(buf, g_hostdata_dir, kBuf);
        } else {
            unsigned rc = ntregy_get_param(NTREGY_HOST_DATA, kBuf, buf, nullptr);
            if (rc == KS_ERROR_FILE_NOT_FOUND || (rc == 0 && !*buf)) {
                ks_product_dir(buf, nullptr);
                rc = 0;
            }
            bool ok = false;
            if (rc == 0) {
                append(buf, kHostDataSub);
                ok = fileutl_exists(buf, 1);
            }
            if (!ok) {
                imsg_print(IMSG_TYPE_ERROR, ks_tab(), MSG_NOT_INSTALLED);
                imsg_print(IMSG_TYPE_ERROR, ks_tab(), MSG_NO_HOSTDATA, buf);
                if (imsg_in_gui()) imsg_print(IMSG_TYPE_ERROR, ks_tab(), MSG_APP_WILL_EXIT);
                pfm_exit(2);
            }
            char *copy = stg_strdup(buf);
            if (!copy)
                imsg_print(IMSG_TYPE_WARNING, ks_tab(), MSG_OPERATION, "stg_strdup",
                           imsg_strerror(ks_errno_from_host(errno)));
            g_hostdata_dir = copy;
        }
    }
    append(buf, sub1);
    return append(buf, sub2);
}

char *ks_host_config_dir(char *buf, const char *name) {
    return ks_hostdata_dir(buf, kConfigSub, name);
}

char *ks_pxo_product_dir(char *buf, const char *sub) {
    if (!g_pxo_dir) {
        locked hold;
        if (!g_pxo_dir) {
            char val[1023];
            uint32_t size = sizeof val;
            fileutl_stat_t st;
            if (ntregy_get_value(HOST_HKEY_LOCAL_MACHINE, kPxoKey, "Directory", val, &size,
                                 nullptr) != 0 ||
                !*val || fileutl_stat(val, 1, &st) != 0)
                return nullptr;
            char *copy = stg_strdup(val);
            if (!copy) {
                imsg_print(IMSG_TYPE_WARNING, ks_tab(), MSG_NO_STORAGE);
                return nullptr;
            }
            g_pxo_dir = copy;
        }
    }
    strutl_cpy_buf(buf, g_pxo_dir, kBuf);
    return append(buf, sub);
}

int ks_force_gui() { return flag_value(g_flags[0]); }
int ks_web_gui() { return flag_value(g_flags[1]); }
int ks_rvx_dynamic() { return flag_value(g_flags[2]); }
int ks_web_korvask() { return flag_value(g_flags[3]); }
int ks_no_bold() { return flag_value(g_flags[4]); }
int ks_set_force_gui(int on) { return flag_set(g_flags[0], on); }
int ks_set_web_gui(int on) { return flag_set(g_flags[1], on); }
int ks_set_rvx_dynamic(int on) { return flag_set(g_flags[2], on); }
int ks_set_web_korvask(int on) { return flag_set(g_flags[3], on); }

int ks_connected() {
    uint32_t v = 0;
    if (ntregy_get_param(NTREGY_CONNECTED, sizeof v, &v, nullptr) != 0) return 1;
    return v == 1;
}

unsigned ks_set_connected(int on) {
    uint32_t v = on ? 1 : 0;
    return ntregy_set_param(NTREGY_CONNECTED, &v, nullptr);
}

void ks_disable_long_path() { nt_disable_long_path(); }
