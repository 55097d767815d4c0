// Product directories, name, version, installed components and platform.
#include "lib/tbs/tbs_product.h"

#include "include/tbs_status.h"
#include "lib/ks/imsg.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/ks_product.h"

#include <dirent.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>

namespace {

constexpr size_t DIR_BUF = 1024;

constexpr int MSG_COPYRIGHT = 132, MSG_SUPPLEMENTAL = 133;
constexpr int MSG3_TESTFIXES = 35;

// buf := base [/ sub...] [/ leaf], bounded by the 1024-byte buffer.
char *join(char *buf, const char *base, std::initializer_list<const char *> subs,
           const char *leaf) {
    std::string p = base;
    for (const char *s : subs) p.append("/").append(s);
    if (leaf) p.append("/").append(leaf);
    std::snprintf(buf, DIR_BUF, "%s", p.c_str());
    return buf;
}

char *under_home(char *buf, std::initializer_list<const char *> subs, const char *leaf) {
    char home[DIR_BUF];
    ks_product_dir(home, nullptr);
    return join(buf, home, subs, leaf);
}

char *under_hostdata(char *buf, std::initializer_list<const char *> subs, const char *leaf) {
    char base[DIR_BUF];
    ks_hostdata_dir(base, nullptr, nullptr);
    return join(buf, base, subs, leaf);
}

// A plain name: printable, non-blank, no punctuation (multibyte bytes pass).
bool is_ok_name(const char *s) {
    if (!*s) return false;
    for (; *s; s++) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c >= 0x80) continue;
        if (!std::isalnum(c)) return false;
    }
    return true;
}

char *quote(char *buf) {
    if (is_ok_name(buf)) return buf;
    char tmp[DIR_BUF];
    std::snprintf(tmp, sizeof tmp, "\"%s\"", buf);
    std::memcpy(buf, tmp, DIR_BUF);
    return buf;
}

// Year of the build: the last blank-separated word of the build date.
const char *build_year() {
    const char *d = __DATE__;
    const char *sp = std::strrchr(d, ' ');
    return sp ? sp + 1 : d;
}

bool file_exists(char *(*dir_fn)(char *, const char *), const char *name) {
    char p[DIR_BUF];
    dir_fn(p, name);
    return access(p, F_OK) == 0;
}

char *server_dir(char *b, const char *l) { return tbs_product_server_dir(b, l); }
char *tool_dir(char *b, const char *l) { return tbs_product_tool_dir(b, l); }

bool registered(uint32_t bit) {
    uint32_t v = 0;
    if (ntregy_get_param(NTREGY_INSTALL_CONFIGURATION, sizeof v, &v, nullptr) != 0) return true;
    if (bit <= 0x20) return v & 0x21;
    if (bit == 0x40 || bit == 0x80) return v & 0x2;
    if (bit == 0x100 || bit == 0x200) return v & 0x10;
    if (bit == 0x400) return v & 0x8;
    if (bit == 0x800) return v & 0x80;
    if (bit == 0x1000) return v & 0x100;
    return false;
}

}  // namespace

char *tbs_product_dir(char *buf, const char *leaf) { return under_home(buf, {}, leaf); }
// The monitoring product is not part of this installation.
char *tbs_pxo_product_dir(char *, const char *) { return nullptr; }
char *tbs_product_host_priv_dir(char *buf, const char *leaf) { return under_hostdata(buf, {}, leaf); }
char *tbs_product_script_dir(char *buf, const char *leaf) { return under_home(buf, {"bin"}, leaf); }
char *tbs_product_tool_dir(char *buf, const char *leaf) { return under_home(buf, {"bin"}, leaf); }
char *tbs_product_server_dir(char *buf, const char *leaf) { return under_home(buf, {"bin"}, leaf); }
char *tbs_product_etc_dir(char *buf, const char *leaf) { return under_home(buf, {"etc"}, leaf); }
char *tbs_product_utils_dir(char *buf, const char *leaf) { return under_home(buf, {"etc", "utils"}, leaf); }
char *tbs_product_library_dir(char *buf, const char *leaf) { return under_home(buf, {"lib"}, leaf); }
char *tbs_product_config_dir(char *buf, const char *leaf) { return under_home(buf, {"config"}, leaf); }
char *tbs_product_ui_config_dir(char *buf, const char *leaf) { return under_home(buf, {"config", "ui"}, leaf); }
char *tbs_product_ui_uid_dir(char *buf, const char *leaf) { return under_home(buf, {"lib", "X11/uid"}, leaf); }
char *tbs_product_mgrs_dir(char *buf, const char *leaf) { return under_home(buf, {"lib", "mgrs"}, leaf); }
char *tbs_product_rgy_dir(char *buf, const char *leaf) { return under_hostdata(buf, {"rgy"}, leaf); }
char *tbs_product_log_dir(char *buf, const char *leaf) { return under_hostdata(buf, {"log"}, leaf); }
char *tbs_product_cache_dir(char *buf, const char *leaf) { return under_hostdata(buf, {"cache"}, leaf); }
char *tbs_product_host_config_dir(char *buf, const char *leaf) { return under_hostdata(buf, {"config"}, leaf); }

char *tbs_product_common_dir(char *buf, const char *leaf) {
    char home[DIR_BUF];
    ks_product_dir(home, nullptr);
    std::string abs = home;
    if (abs.empty() || abs[0] != '/') {
        char cwd[DIR_BUF];
        if (getcwd(cwd, sizeof cwd)) abs = std::string(cwd) + "/" + abs;
    }
    while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
    auto cut = abs.find_last_of('/');
    std::string parent = cut == std::string::npos ? "" : cut == 0 ? "/" : abs.substr(0, cut);
    if (parent.empty()) parent = ".";
    if (parent == "/") parent.clear();  // "/" + "/common" would double the slash
    return join(buf, parent.c_str(), {"common"}, leaf);
}

char *tbs_product_tool_dir_quoted(char *buf, const char *leaf) {
    return quote(tbs_product_tool_dir(buf, leaf));
}

char *tbs_product_server_dir_quoted(char *buf, const char *leaf) {
    return quote(tbs_product_server_dir(buf, leaf));
}

char *tbs_product_logfile_pn(char *buf) { return tbs_product_log_dir(buf, "error_log"); }

const char *tbs_product_name() { return "Korvel"; }
const char *tbs_product_version() { return "9.0.1.3"; }

const char *tbs_product_copyright_info() {
    static char text[512];
    static std::once_flag once;
    std::call_once(once, [] {
        imsg_snprintf(text, sizeof text, _tbs_cmsg_tbs_msg_table_adr(), MSG_COPYRIGHT, build_year());
    });
    return text;
}

const char *tbs_product_supplemental_info() {
    static char text[512];
    static std::once_flag once;
    std::call_once(once, [] {
        imsg_snprintf(text, sizeof text, _tbs_cmsg_tbs_msg_table_adr(), MSG_SUPPLEMENTAL);
    });
    return text;
}

int tbs_product_view_interop() {
    uint32_t v = 0;
    return ntregy_get_param(NTREGY_VIEW_INTEROP, sizeof v, &v, nullptr) == 0 && v != 0;
}

int tbs_product_set_view_interop(int on) {
    uint32_t v = on ? 1 : 0;
    return int(ntregy_set_param(NTREGY_VIEW_INTEROP, &v, nullptr));
}

int tbs_product_use_native() {
    std::string v;
    return !(ks_getenv_string("ZEPH_USE_GUI", &v) && strcasecmp(v.c_str(), "RVX") == 0);
}

int tbs_product_list_hotfixes() {
    char dir[DIR_BUF];
    tbs_product_dir(dir, "doc/testfix");
    DIR *d = opendir(dir);
    if (!d) return 0;
    bool heading = false;
    while (struct dirent *e = readdir(d)) {
        const char *n = e->d_name;
        if (n[0] == '.' && (n[1] == '.' || n[1] == '\0')) continue;
        if (!heading) {
            imsg_print(IMSG_TYPE_OUTPUT, _tbs_tbs_msg_table_adr(), MSG3_TESTFIXES);
            heading = true;
        }
        imsg_print(IMSG_TYPE_OUTPUT, "\t%s\n", -1, n);
    }
    return closedir(d);
}

void tbs_product_list_monitor() {
    // Nothing to list while the monitoring product is not installed.
    char dir[DIR_BUF];
    if (!tbs_pxo_product_dir(dir, nullptr)) return;
}

uint32_t tbs_product_comp_test(uint32_t comps) {
    uint32_t found = 0;
    bool broker = false;
    auto want = [&](uint32_t bit) { return (comps & bit) && registered(bit); };
    auto srv = [](const char *n) { return file_exists(server_dir, n); };
    auto broker_present = [&] { return broker || srv("hubd_server"); };

    if (want(0x1) && srv("hubd_server")) { found |= 0x1; broker = true; }
    if (want(0x2) && broker_present() && srv("admind")) found |= 0x2;
    if (want(0x4) && broker_present() && srv("credmapd")) found |= 0x4;
    if (want(0x8) && broker_present() && srv("xferd")) found |= 0x8;
    if (want(0x10) && broker_present() && srv("sightd")) found |= 0x10;
    if (want(0x20) && broker_present() && srv("poold") && srv("objectd") && srv("recordd") &&
        srv("lockmgr"))
        found |= 0x20;
    // 0x40: the multiversion file-system driver never answers on this host.
    if (want(0x80) && srv("wsaid")) found |= 0x80;
    if (want(0x100) && file_exists(tool_dir, "farctl")) found |= 0x100;
    if (want(0x200) && srv("shipd")) found |= 0x200;
    if (want(0x400) && file_exists(tool_dir, "guidetool")) found |= 0x400;
    if (want(0x800)) found |= 0x800;
    if (want(0x1000)) found |= 0x1000;
    return found;
}

int tbs_platform_info(const char **platform, const char **version, const char **processor) {
    static std::mutex lock;
    static bool done = false, ok = false;
    static char *name, *ver, *cpu;
    {
        std::lock_guard<std::mutex> g(lock);
        if (!done) {
            done = true;
            struct utsname u;
            if (uname(&u) == 0) {
                char v[256];
                std::snprintf(v, sizeof v, "%s %s", u.release, u.version);
                name = strdup(u.sysname);
                ver = strdup(v);
                cpu = strdup(u.machine);
                ok = name && ver && cpu;
            }
        }
    }
    if (!ok) return 0;
    if (platform) *platform = name;
    if (version) *version = ver;
    if (processor) *processor = cpu;
    return 1;
}
