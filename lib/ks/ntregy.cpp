#include "lib/ks/ntregy.h"

#include "include/ks_errno.h"
#include "lib/ks/phash.h"
#include "nt/lib/nt_lib.h"
#include "nt/lib/ntutil.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum { ROOT_HKLM = 0, ROOT_HKCU = 1 };

struct param_row {
    const char *name;
    int root;
    uint32_t type;
};

constexpr int kParamRows = 69;

constexpr auto make_param_rows() {
    struct table { param_row rows[kParamRows]; } t{};
#define NTREGY_X(id, c, name, root, type) t.rows[id] = {name, ROOT_##root, type};
    NTREGY_PARAM_TABLE(NTREGY_X)
#undef NTREGY_X
    return t;
}
constexpr auto kParams = make_param_rows();

struct nimfs_row {
    const char *name;
    uint32_t type;
    uint32_t number;
    const char *text;
    int install;
};

constexpr nimfs_row kNimfs[] = {
#define NTREGY_X(id, c, name, type, num, text, install) {name, type, num, text, install},
    NTREGY_NIMFS_TABLE(NTREGY_X)
#undef NTREGY_X
};
static_assert(sizeof kNimfs / sizeof kNimfs[0] == 57);

constexpr const char *kNimfsKey = "\\SYSTEM\\CurrentControlSet\\Services\\nimfs\\Parameters";
constexpr const char *kNimfsInstallKey =
    "\\SYSTEM\\CurrentControlSet\\Services\\nimfs\\InstallParameters";
constexpr int kNimfsXnsuffix = NTREGY_NIMFS_XNSUFFIX;
constexpr size_t kListMax = 8191;

const param_row *param(int id) {
    if (id < 0 || id >= kParamRows || !kParams.rows[id].name) return nullptr;
    return &kParams.rows[id];
}

const nimfs_row *nimfs(int id) {
    if (id < 0 || id >= NTREGY_NIMFS_COUNT) return nullptr;
    return &kNimfs[id];
}

host_hkey_t root_key(int root) {
    return root == ROOT_HKLM ? HOST_HKEY_LOCAL_MACHINE : HOST_HKEY_CURRENT_USER;
}

const char *skip_backslashes(const char *p) {
    while (*p == '\\') p++;
    return p;
}

// Bytes of a list of strings: each string with its NUL, one NUL more; 0 for
// an empty list.
uint32_t multi_sz_size(const char *list) {
    if (!*list) return 0;
    size_t n = 0;
    const char *p = list;
    while (*p) {
        size_t l = strlen(p);
        n += l + 1;
        p += l + 1;
    }
    return static_cast<uint32_t>(n + 1);
}

// Size of data of a value type; -1 for a type the value calls do not write.
int64_t data_size(uint32_t type, const void *data) {
    switch (type) {
    case HOST_REG_SZ:
    case HOST_REG_EXPAND_SZ: return static_cast<int64_t>(strlen(static_cast<const char *>(data))) + 1;
    case HOST_REG_DWORD:
    case HOST_REG_DWORD_BIG_ENDIAN: return 4;
    case HOST_REG_MULTI_SZ: return multi_sz_size(static_cast<const char *>(data));
    default: return -1;
    }
}

uint32_t clamp_size(size_t size) {
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

// Reads a value into buf of size bytes; texts always come back terminated.
unsigned read_value(host_hkey_t root, const char *subkey, const char *name,
                    uint32_t type, void *buf, size_t size) {
    uint32_t sz = clamp_size(size);
    unsigned rc = ntregy_get_value(root, subkey, name, buf, &sz, nullptr);
    if (rc) return rc;
    if (type == HOST_REG_SZ || type == HOST_REG_EXPAND_SZ) {
        char *s = static_cast<char *>(buf);
        if (sz == 0 || s[sz - 1] != '\0') {
            if (sz >= size) return KS_ERROR_MORE_DATA;
            s[sz] = '\0';
        }
    }
    return 0;
}

std::string common_subkey(const char *more) {
    std::string k = ntregy_get_common_key();
    if (more) { k += '\\'; k += more; }
    return k;
}

std::vector<std::string> split_list(const std::string &s) {
    std::vector<std::string> out;
    if (s.empty()) return out;
    size_t i = 0;
    while (true) {
        size_t j = s.find(',', i);
        out.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos) break;
        i = j + 1;
    }
    return out;
}

std::string join_list(const std::vector<std::string> &v) {
    std::string s;
    for (size_t i = 0; i < v.size(); i++) {
        if (i) s += ',';
        s += v[i];
    }
    return s;
}

// Reads a comma list parameter; false when it cannot be read.
bool read_list(int id, std::string &out) {
    std::vector<char> buf(kListMax + 1);
    if (ntregy_get_param(id, buf.size(), buf.data(), nullptr) != 0) {
        out.clear();
        return false;
    }
    out = buf.data();
    return true;
}

// Removes the first entry equal to tag.
void remove_entry(std::string &list, const char *tag) {
    auto v = split_list(list);
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] == tag) {
            v.erase(v.begin() + i);
            break;
        }
    list = join_list(v);
}

// The library lock and the registry's cross-process lock around a
// read-modify-write of a list.
struct list_lock {
    nt_library_guard lib;
    unsigned rc = host_reg_lock();
    ~list_lock() { if (rc == 0) host_reg_unlock(); }
};

char g_common_key[64];
char g_common_key_mfc[64];
std::atomic<bool> g_common_built{false};

void build_common_keys() {
    if (g_common_built.load(std::memory_order_acquire)) return;
    nt_library_guard lock;
    if (g_common_built.load(std::memory_order_relaxed)) return;
    static constexpr const char *pieces[] = {"Software", "Orvo", "Korvel", "CurrentVersion"};
    std::string full, mfc;
    for (size_t i = 0; i < 4; i++) {
        full += '\\';
        full += pieces[i];
        if (i > 0) {
            if (i > 1) mfc += '\\';
            mfc += pieces[i];
        }
    }
    snprintf(g_common_key, sizeof g_common_key, "%s", full.c_str());
    snprintf(g_common_key_mfc, sizeof g_common_key_mfc, "%s", mfc.c_str());
    g_common_built.store(true, std::memory_order_release);
}

std::atomic<bool> g_admins_known{false};
int g_admins_answer = 0;

void wipe(void *p, size_t n) {
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    while (n--) *v++ = 0;
}

}  // namespace

// ---- Primitive layer ----------------------------------------------------------

unsigned ntregy_get_handle(host_hkey_t root, const char *subkey, unsigned,
                           host_hkey_t *key) {
    if (!subkey || !key) return KS_ERROR_INVALID_PARAMETER;
    return host_reg_open_key(root, skip_backslashes(subkey), key);
}

unsigned ntregy_get_value(host_hkey_t root, const char *subkey, const char *name,
                          void *buf, uint32_t *size, host_hkey_t *key) {
    if (!subkey || (buf && !size)) return KS_ERROR_INVALID_PARAMETER;
    host_hkey_t k;
    if (unsigned rc = host_reg_open_key(root, skip_backslashes(subkey), &k)) return rc;
    if (buf) {
        uint32_t type = 0, cap = *size;
        unsigned rc = host_reg_query_value(k, name, &type, buf, size);
        if (rc) {
            host_reg_close_key(k);
            return rc;
        }
        if (type == HOST_REG_MULTI_SZ && *size < cap) static_cast<char *>(buf)[*size] = '\0';
    }
    if (key) *key = k;
    else host_reg_close_key(k);
    return 0;
}

unsigned ntregy_create_value(host_hkey_t root, const char *subkey, const char *name,
                             const void *data, uint32_t size, uint32_t type,
                             host_hkey_t *key) {
    if (!subkey) return KS_ERROR_INVALID_PARAMETER;
    host_hkey_t k;
    if (unsigned rc = host_reg_create_key(root, skip_backslashes(subkey), &k)) return rc;
    unsigned rc = host_reg_set_value(k, name, type, data, size);
    if (rc || !key) host_reg_close_key(k);
    else *key = k;
    return rc;
}

unsigned ntregy_del_value(host_hkey_t root, const char *subkey, const char *name) {
    if (!subkey) return KS_ERROR_INVALID_PARAMETER;
    host_hkey_t k;
    if (unsigned rc = host_reg_open_key(root, skip_backslashes(subkey), &k)) return rc;
    unsigned rc = host_reg_delete_value(k, name);
    host_reg_close_key(k);
    return rc;
}

unsigned ntregy_del_key(host_hkey_t root, const char *path) {
    if (!path) return KS_ERROR_INVALID_PARAMETER;
    const char *last = strrchr(path, '\\');
    if (!last) return host_reg_delete_key(root, path);
    std::string parent(path, last - path);
    host_hkey_t k;
    if (unsigned rc = host_reg_open_key(root, skip_backslashes(parent.c_str()), &k)) return rc;
    unsigned rc = host_reg_delete_key(k, last + 1);
    host_reg_close_key(k);
    return rc;
}

unsigned ntregy_enum_subkeys(host_hkey_t key, uint32_t index, char *name,
                             uint32_t *name_size) {
    return host_reg_enum_key(key, index, name, name_size);
}

unsigned ntregy_enum_value(host_hkey_t key, uint32_t index, char *name,
                           uint32_t *name_size, uint32_t *type, void *data,
                           uint32_t *data_size) {
    uint32_t cap = data_size ? *data_size : 0;
    unsigned rc = host_reg_enum_value(key, index, name, name_size, type, data, data_size);
    if (rc == 0 && data && *data_size < cap) static_cast<char *>(data)[*data_size] = '\0';
    return rc;
}

unsigned ntregy_close_key(host_hkey_t key) { return host_reg_close_key(key); }

unsigned ntregy_connect_remote(const char *machine, host_hkey_t root, host_hkey_t *key) {
    return host_reg_connect(machine, root, key);
}

const char *ntregy_get_common_key() {
    build_common_keys();
    return g_common_key;
}

const char *ntregy_get_common_key_mfc_style() {
    build_common_keys();
    return g_common_key_mfc;
}

// ---- Product parameters ---------------------------------------------------------

unsigned ntregy_get_param(int id, size_t size, void *buf, const char *machine) {
    const param_row *p = param(id);
    if (!p || !buf) return KS_ERROR_INVALID_PARAMETER;
    host_hkey_t root;
    if (unsigned rc = host_reg_connect(machine, root_key(p->root), &root)) return rc;
    unsigned rc = read_value(root, ntregy_get_common_key(), p->name, p->type, buf, size);
    host_reg_close_key(root);
    return rc;
}

unsigned ntregy_set_param(int id, const void *data, const char *machine) {
    const param_row *p = param(id);
    if (!p || !data) return KS_ERROR_INVALID_PARAMETER;
    host_hkey_t root;
    if (unsigned rc = host_reg_connect(machine, root_key(p->root), &root)) return rc;
    unsigned rc = ntregy_create_value(root, ntregy_get_common_key(), p->name, data,
                                      static_cast<uint32_t>(data_size(p->type, data)),
                                      p->type, nullptr);
    host_reg_close_key(root);
    return rc;
}

unsigned ntregy_del_param(int id, const char *machine) {
    const param_row *p = param(id);
    if (!p) return KS_ERROR_INVALID_PARAMETER;
    host_hkey_t root;
    if (unsigned rc = host_reg_connect(machine, root_key(p->root), &root)) return rc;
    unsigned rc = ntregy_del_value(root, ntregy_get_common_key(), p->name);
    host_reg_close_key(root);
    return rc;
}

uint32_t ntregy_get_datatype(int id) {
    const param_row *p = param(id);
    return p ? p->type : 0;
}

// ---- Driver parameters ----------------------------------------------------------

namespace {
unsigned get_nimfs(const char *key, int id, void *buf, size_t size, const char *machine) {
    const nimfs_row *n = nimfs(id);
    if (!n || !buf) return KS_ERROR_INVALID_PARAMETER;
    host_hkey_t root;
    if (unsigned rc = host_reg_connect(machine, HOST_HKEY_LOCAL_MACHINE, &root)) return rc;
    unsigned rc = read_value(root, key, n->name, n->type, buf, size);
    host_reg_close_key(root);
    return rc;
}
}  // namespace

unsigned ntregy_get_nimfs_param(int id, void *buf, size_t size, const char *machine) {
    return get_nimfs(kNimfsKey, id, buf, size, machine);
}

unsigned ntregy_get_installed_nimfs_param(int id, void *buf, size_t size,
                                          const char *machine) {
    return get_nimfs(kNimfsInstallKey, id, buf, size, machine);
}

unsigned ntregy_set_nimfs_param(int id, const void *value, const char *machine) {
    const nimfs_row *n = nimfs(id);
    if (!n) return KS_ERROR_INVALID_PARAMETER;
    if (id == kNimfsXnsuffix) return KS_ERROR_BAD_ARGUMENTS;
    host_hkey_t root;
    if (unsigned rc = host_reg_connect(machine, HOST_HKEY_LOCAL_MACHINE, &root)) return rc;
    unsigned rc;
    if (n->type == HOST_REG_SZ) {
        if (!value) {
            host_reg_close_key(root);
            return KS_ERROR_INVALID_PARAMETER;
        }
        const char *s = static_cast<const char *>(value);
        rc = ntregy_create_value(root, kNimfsKey, n->name, s,
                                 static_cast<uint32_t>(strlen(s) + 1), n->type, nullptr);
    } else {
        uint32_t v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
        rc = ntregy_create_value(root, kNimfsKey, n->name, &v, 4, n->type, nullptr);
    }
    host_reg_close_key(root);
    return rc;
}

unsigned ntregy_del_nimfs_param(int id) {
    const nimfs_row *n = nimfs(id);
    if (!n) return KS_ERROR_INVALID_PARAMETER;
    return ntregy_del_value(HOST_HKEY_LOCAL_MACHINE, kNimfsKey, n->name);
}

uint32_t ntregy_get_nimfs_datatype(int id) {
    const nimfs_row *n = nimfs(id);
    return n ? n->type : 0;
}

int ntregy_get_default_param(int id, void *buf, size_t size) {
    const nimfs_row *n = nimfs(id);
    if (!n || !buf) return 1;
    if (n->type == HOST_REG_SZ) {
        size_t l = strlen(n->text) + 1;
        if (size < l) return 1;
        memcpy(buf, n->text, l);
    } else {
        if (size < 4) return 1;
        memcpy(buf, &n->number, 4);
    }
    return 0;
}

unsigned ntregy_default_nimfs_param(int id, const char *machine) {
    const nimfs_row *n = nimfs(id);
    if (!n) return KS_ERROR_INVALID_PARAMETER;
    if (id == kNimfsXnsuffix) return 0;
    const void *value = n->type == HOST_REG_SZ
                            ? static_cast<const void *>(n->text)
                            : reinterpret_cast<const void *>(static_cast<uintptr_t>(n->number));
    return ntregy_set_nimfs_param(id, value, machine);
}

int ntregy_should_install_default_nimfs_param(int id) {
    const nimfs_row *n = nimfs(id);
    return n ? n->install : 1;
}

// ---- Application values -----------------------------------------------------------

unsigned ntregy_get_app_param(const char *app, const char *name, size_t size, void *buf,
                              const char *machine) {
    if (!app || !buf) return KS_ERROR_INVALID_PARAMETER;
    host_hkey_t root;
    if (unsigned rc = host_reg_connect(machine, HOST_HKEY_CURRENT_USER, &root)) return rc;
    uint32_t sz = clamp_size(size);
    unsigned rc = ntregy_get_value(root, common_subkey(app).c_str(), name, buf, &sz, nullptr);
    host_reg_close_key(root);
    return rc;
}

unsigned ntregy_set_app_param(const char *app, const char *name, uint32_t type,
                              const void *data, const char *machine) {
    if (!app || !data) return KS_ERROR_INVALID_PARAMETER;
    int64_t sz = data_size(type, data);
    if (sz < 0) return KS_ERROR_INVALID_PARAMETER;
    host_hkey_t root;
    if (unsigned rc = host_reg_connect(machine, HOST_HKEY_CURRENT_USER, &root)) return rc;
    unsigned rc = ntregy_create_value(root, common_subkey(app).c_str(), name, data,
                                      static_cast<uint32_t>(sz), type, nullptr);
    host_reg_close_key(root);
    return rc;
}

unsigned ntregy_set_app_geometry(const char *app, long x, long y, long w, long h,
                                 const char *machine) {
    char text[96];
    snprintf(text, sizeof text, "%ld %ld %ld %ld", x, y, w, h);
    return ntregy_set_app_param(app, "Geometry", HOST_REG_SZ, text, machine);
}

unsigned ntregy_get_app_geometry(const char *app, long *x, long *y, long *w, long *h,
                                 const char *machine) {
    char text[51] = {};
    if (unsigned rc = ntregy_get_app_param(app, "Geometry", 50, text, machine)) return rc;
    long v[4];
    if (sscanf(text, "%ld %ld %ld %ld", &v[0], &v[1], &v[2], &v[3]) < 4)
        return KS_ERROR_INVALID_DATA;
    *x = v[0]; *y = v[1]; *w = v[2]; *h = v[3];
    return 0;
}

// ---- Product information, flags and lists -------------------------------------------

unsigned ntregy_update_product_info_keys(const char *text, const char *machine) {
    if (!text) return KS_ERROR_INVALID_PARAMETER;
    // One string per line; blank lines are left out, since an empty string
    // would end the list there.
    std::string list, line;
    for (const char *p = text;; p++) {
        if (*p == '\n' || *p == '\0') {
            if (!line.empty()) {
                list += line;
                list += '\0';
            }
            line.clear();
            if (!*p) break;
        } else if (isprint(static_cast<unsigned char>(*p))) {
            line += *p;
        }
    }
    list += '\0';
    list += '\0';
    return ntregy_set_param(NTREGY_PRODUCT_INFO_KEYS, list.data(), machine);
}

unsigned ntregy_get_common_key_modtime(uint64_t *filetime, const char *machine) {
    if (!filetime) return KS_ERROR_INVALID_PARAMETER;
    host_hkey_t root, k;
    if (unsigned rc = host_reg_connect(machine, HOST_HKEY_LOCAL_MACHINE, &root)) return rc;
    unsigned rc = ntregy_get_handle(root, ntregy_get_common_key(), 0, &k);
    if (rc == 0) {
        struct timespec ts;
        rc = host_reg_query_last_write(k, &ts);
        if (rc == KS_ERROR_MORE_DATA) rc = 0;
        if (rc == 0) *filetime = nt_timespec_to_filetime(ts.tv_sec, ts.tv_nsec);
        host_reg_close_key(k);
    }
    host_reg_close_key(root);
    return rc;
}

unsigned ntregy_modtime_product_info_keys(uint64_t *filetime, const char *machine) {
    return ntregy_get_common_key_modtime(filetime, machine);
}

unsigned ntregy_modtime_kvrgy_keys(uint64_t *filetime, const char *machine) {
    return ntregy_get_common_key_modtime(filetime, machine);
}

int ntregy_admins_are_privileged() {
    if (g_admins_known.load(std::memory_order_acquire)) return g_admins_answer;
    nt_library_guard lock;
    if (g_admins_known.load(std::memory_order_relaxed)) return g_admins_answer;
    int answer = 0;
    std::string host = host_computer_name();
    char name[46];
    if (!host.empty() &&
        snprintf(name, sizeof name, "%s_%d", "AdminsArePrivileged",
                 static_cast<int32_t>(phash_str_hash_fn(host.c_str()))) <
            static_cast<int>(sizeof name)) {
        uint32_t v = 0;
        if (read_value(HOST_HKEY_LOCAL_MACHINE, ntregy_get_common_key(), name, HOST_REG_DWORD,
                       &v, sizeof v) == 0 && v != 0)
            answer = 1;
    }
    g_admins_answer = answer;
    g_admins_known.store(true, std::memory_order_release);
    return answer;
}

int ntregy_kvgroup_is_privileged() {
    nt_lock_library();
    nt_unlock_library();
    return 0;
}

void ntregy_add_persistent_vob(const char *tag) {
    if (!tag) return;
    list_lock lock;
    std::string list;
    read_list(NTREGY_PERSISTENT_VOBS, list);
    for (auto &e : split_list(list))
        if (e == tag) return;
    if (list.size() + strlen(tag) >= kListMax) return;
    if (!list.empty()) list += ',';
    list += tag;
    ntregy_set_param(NTREGY_PERSISTENT_VOBS, list.c_str(), nullptr);
}

void ntregy_remove_persistent_vob(const char *tag) {
    list_lock lock;
    if (!tag) {
        ntregy_set_param(NTREGY_PERSISTENT_VOBS, "", nullptr);
        return;
    }
    std::string list;
    if (!read_list(NTREGY_PERSISTENT_VOBS, list)) return;
    remove_entry(list, tag);
    ntregy_set_param(NTREGY_PERSISTENT_VOBS, list.c_str(), nullptr);
}

void ntregy_add_to_recent_views(const char *tag) {
    if (!tag) return;
    list_lock lock;
    int32_t max = 0;
    if (ntregy_get_param(NTREGY_RECENTLY_USED_VIEWS_MAX_LEN, sizeof max, &max, nullptr) != 0) {
        max = 5;
        ntregy_set_param(NTREGY_RECENTLY_USED_VIEWS_MAX_LEN, &max, nullptr);
    }
    std::string old;
    read_list(NTREGY_RECENTLY_USED_VIEWS, old);
    std::vector<std::string> out;
    if (max > 0) {
        out.push_back(tag);
        size_t len = strlen(tag);
        for (auto &e : split_list(old)) {
            if (static_cast<int32_t>(out.size()) >= max) break;
            if (e == tag || len + 1 + e.size() >= kListMax) continue;
            out.push_back(e);
            len += 1 + e.size();
        }
    }
    ntregy_set_param(NTREGY_RECENTLY_USED_VIEWS, join_list(out).c_str(), nullptr);
}

void ntregy_del_from_recent_views(const char *tag) {
    if (!tag) return;
    list_lock lock;
    std::string list;
    if (!read_list(NTREGY_RECENTLY_USED_VIEWS, list)) return;
    remove_entry(list, tag);
    ntregy_set_param(NTREGY_RECENTLY_USED_VIEWS, list.c_str(), nullptr);
}

unsigned ntregy_del_rgy_svrtype(const char *machine) {
    host_hkey_t root;
    if (unsigned rc = host_reg_connect(machine, HOST_HKEY_LOCAL_MACHINE, &root)) return rc;
    unsigned rc = ntregy_del_value(root, ntregy_get_common_key(), "ServerType");
    host_reg_close_key(root);
    return rc == KS_ERROR_FILE_NOT_FOUND ? 0 : rc;
}

unsigned ntregy_get_rgy_passwd(char *buf, size_t size, const char *machine) {
    if (!buf) return KS_ERROR_INVALID_PARAMETER;
    host_hkey_t root;
    if (unsigned rc = host_reg_connect(machine, HOST_HKEY_LOCAL_MACHINE, &root)) return rc;
    unsigned rc = read_value(root, common_subkey("Security").c_str(), "RegPasswd",
                             HOST_REG_SZ, buf, size);
    if (rc) wipe(buf, size);
    host_reg_close_key(root);
    return rc;
}

unsigned ntregy_set_rgy_passwd(const char *password, const char *machine) {
    if (!password) return KS_ERROR_INVALID_PARAMETER;
    host_hkey_t root, k;
    if (unsigned rc = host_reg_connect(machine, HOST_HKEY_LOCAL_MACHINE, &root)) return rc;
    // The key is made owner-only before the secret goes into it.
    std::string sub = common_subkey("Security");
    unsigned rc = host_reg_create_key(root, skip_backslashes(sub.c_str()), &k);
    if (rc == 0) {
        rc = host_reg_set_private(k);
        if (rc == 0)
            rc = host_reg_set_value(k, "RegPasswd", HOST_REG_SZ, password,
                                    static_cast<uint32_t>(strlen(password) + 1));
        host_reg_close_key(k);
    }
    host_reg_close_key(root);
    return rc;
}

unsigned ntregy_del_korvel_tree(const char *machine) {
    host_hkey_t root;
    if (unsigned rc = host_reg_connect(machine, HOST_HKEY_LOCAL_MACHINE, &root)) return rc;
    std::string path = common_subkey("Security");
    unsigned result = 0;
    while (path.find('\\') != std::string::npos && path != "\\Software") {
        unsigned rc = ntregy_del_key(root, path.c_str());
        if (rc == KS_ERROR_ACCESS_DENIED) break;
        if (rc != 0 && rc != KS_ERROR_FILE_NOT_FOUND) {
            result = rc;
            break;
        }
        path.erase(path.rfind('\\'));
    }
    host_reg_close_key(root);
    return result;
}
