// Registry administration: this host's server type with promotion and
// demotion, the configuration notices, the registry's backup configuration,
// the password-guarded access check, the database list and the regions.
#include "lib/hubd/client/rgy_int.h"

#include "lib/ks/imsg.h"
#include "lib/ks/imsg_prompt.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/ks_product.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/pfm.h"
#include "lib/ks/strutl.h"
#include "lib/ks/sysutl.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string.h>

namespace {

constexpr const char *kTypeNames[] = {"not a server", "master", "slave", "backup", "standby"};
constexpr int TYPE_COUNT = 5;
constexpr size_t TYPE_BUF = 32, REGION_BUF = 33, MAPFILE_BUF = 1024;
constexpr unsigned PARAM_MISSING = 2;

const imsg_msg_table_t *tab() { return _registry_hubd_msg_table_adr(); }

void error(int msg) { imsg_print(IMSG_TYPE_ERROR, tab(), msg); }

// A buffer that is wiped before it goes.
struct wiped_answer {
    char *text = nullptr;
    ~wiped_answer() {
        if (text) {
            explicit_bzero(text, std::strlen(text));
            std::free(text);
        }
    }
};

tbs_status_t demote_master(const char *host, int type) {
    const char *conf = registry_prop_rgy_hosts_conf(), *old = registry_prop_rgy_hosts_conf_old();
    if (!conf || !old) return TBS_ST_ERROR;
    if (access(old, F_OK) != 0) {
        imsg_print(IMSG_TYPE_ERROR, tab(), RGY_MSG_NO_DEMOTE, host);
        error(RGY_MSG_NOT_PROMOTED);
        return RGY_ST_NO_ENTRY;
    }
    rgy_svr_conf_change(host, RGY_CONF_STOP_SERVICE);
    if (rgy_set_svr_type(type) != 0) {
        imsg_print(IMSG_TYPE_ERROR, tab(), RGY_MSG_NO_DEMOTE, host);
        error(RGY_MSG_UNRECOVERABLE);
        return TBS_ST_ERROR;
    }
    std::rename(old, conf);
    return 0;
}

// The registry host for a backup, access or list call and its binding.
struct chosen {
    const char *host;
    rgy_binding_h h;
    tbs_status_t status;
    chosen(const char *given, int update, rgy_db_t db) : host(given) {
        status = rgy_choose_host(&host, &h, update, db);
    }
    ~chosen() { rgy_release_binding(&h); }
    hubd_handle_t *handle() { return rgy_binding(h)->handle; }
    // Message 29 and 1001 for a failed call; 0 stays 0.
    tbs_status_t trouble(tbs_status_t st) {
        if (st == 0) return 0;
        rgy_trouble(host, st);
        return TBS_ST_ERROR;
    }
};

}  // namespace

// ---- server type ----

char *rgy_get_svr_type_str() {
    auto *buf = static_cast<char *>(std::malloc(TYPE_BUF));
    if (!buf) return nullptr;
    std::memset(buf, 0, TYPE_BUF);
    unsigned rc = ntregy_get_param(NTREGY_SERVER_TYPE, TYPE_BUF, buf, nullptr);
    buf[TYPE_BUF - 1] = 0;
    if (rc != 0) {
        if (rc != PARAM_MISSING)
            imsg_print(IMSG_TYPE_ERROR, tab(), RGY_MSG_SVR_TYPE_READ, long(rc));
        buf[0] = 0;
    }
    return buf;
}

rgy_svr_type_t rgy_get_svr_type() {
    char *text = rgy_get_svr_type_str();
    rgy_svr_type_t type = RGY_SVR_NONE;
    for (int i = 0; text && i < TYPE_COUNT; ++i)
        if (std::strcmp(text, kTypeNames[i]) == 0) type = rgy_svr_type_t(i);
    std::free(text);
    return type;
}

tbs_status_t rgy_set_svr_type(int type) {
    if (type < 0 || type >= TYPE_COUNT) return TBS_ST_NOT_FOUND;
    if (unsigned rc = ntregy_set_param(NTREGY_SERVER_TYPE, kTypeNames[type], nullptr)) {
        imsg_print(IMSG_TYPE_ERROR, tab(), RGY_MSG_SVR_TYPE_WRITE, long(rc), kTypeNames[type]);
        return TBS_ST_ERROR;
    }
    imsg_print(IMSG_TYPE_OUTPUT, tab(), RGY_MSG_SVR_TYPE, kTypeNames[type]);
    return 0;
}

tbs_status_t rgy_change_server_type(int type) {
    const char *host = sysutl_myhostname();
    const int current = rgy_get_svr_type();
    if (type == current) return 0;
    if (type == RGY_SVR_MASTER) {
        if (current != RGY_SVR_STANDBY) {
            imsg_print(IMSG_TYPE_ERROR, tab(), RGY_MSG_NOT_STANDBY, host);
            return TBS_ST_ERROR;
        }
        tbs_status_t st = rgy_promote_standby_svr(host);
        if (st == 0) imsg_print(IMSG_TYPE_OUTPUT, tab(), RGY_MSG_SVR_TYPE, kTypeNames[RGY_SVR_MASTER]);
        return st;
    }
    if (type == RGY_SVR_SLAVE || type == RGY_SVR_BACKUP || type == RGY_SVR_STANDBY) {
        if (current != RGY_SVR_MASTER) return rgy_set_svr_type(type);
        if (demote_master(host, type) == 0) return 0;
        imsg_print(IMSG_TYPE_ERROR, tab(), RGY_MSG_NO_DEMOTE, host);
        return TBS_ST_ERROR;
    }
    error(RGY_MSG_BAD_TYPE);
    return TBS_ST_ERROR;
}

tbs_status_t rgy_promote_standby_svr(const char *host) {
    tbs_status_t st = rgy_svr_conf_change(host, RGY_CONF_START_SERVICE);
    if (st != 0) {
        imsg_print(IMSG_TYPE_ERROR, tab(), RGY_MSG_NO_START, host ? host : "", tbs_strerror(st));
        return st;
    }
    return rgy_clnt_conf_change(RGY_CONF_REGISTRY_HOST, host);
}

// ---- configuration notices ----

tbs_status_t rgy_svr_conf_change(const char *host, int kind) {
    hubd_handle_t *h = nullptr;
    if (hubd_get_handle(host, &h) != 0) return TBS_ST_NOT_FOUND;
    // The handle goes on every way out, an unwinding raise included.
    struct releaser {
        hubd_handle_t *h;
        ~releaser() { hubd_free_handle(h); }
    } r{h};
    return hubd_rgy_svr_conf_change(h, RGY_FORM, kind, "");
}

tbs_status_t rgy_clnt_conf_change(int kind, const char *host) {
    const char *h = host ? host : "";
    if (std::strlen(h) >= RGY_HOST_SIZE) {
        imsg_print(IMSG_TYPE_ERROR, tab(), RGY_MSG_BAD_CONF, h);
        return TBS_ST_ERROR;
    }
    char reg[RGY_HOST_SIZE] = "", backup[RGY_HOST_SIZE] = "";
    size_t reg_len = 0, backup_len = 0;
    registry_prop_get_hostnames_local(sizeof reg, sizeof backup, &reg_len, &backup_len, reg, backup);
    if (kind == RGY_CONF_REGISTRY_HOST) {
        strutl_cpy_buf(reg, h, sizeof reg);
    } else if (kind == RGY_CONF_BACKUP_HOST) {
        strutl_cpy_buf(backup, h, sizeof backup);
    } else {
        imsg_print(IMSG_TYPE_ERROR, tab(), RGY_MSG_BAD_CONF, h);
        return TBS_ST_ERROR;
    }
    if (tbs_status_t st = registry_prop_set_hostnames_local(nullptr, nullptr, reg, backup)) {
        imsg_print(IMSG_TYPE_ERROR, tab(), RGY_MSG_BAD_CONF, h);
        return st;
    }
    return 0;
}

// ---- backups ----

tbs_status_t rgy_get_current_backup(char **buffer) {
    if (!buffer || !*buffer) return RGY_ST_INVALID;
    rgy_locked lk;
    chosen c(nullptr, 0, RGY_DB_ALL);
    if (c.status) return c.status;
    return c.trouble(hubd_rgy_get_backup(c.handle(), RGY_FORM, buffer));
}

tbs_status_t rgy_set_current_backup(const char *backup) {
    rgy_locked lk;
    chosen c(nullptr, 1, RGY_DB_ALL);
    if (c.status) return c.status;
    return c.trouble(hubd_rgy_set_backup(c.handle(), RGY_FORM, backup));
}

// ---- access ----

tbs_status_t rgy_chk_access(rgy_db_t db, const char *host, const char *password) {
    rgy_locked lk;
    chosen c(host, 1, db);
    if (c.status) return c.status;
    tbs_status_t st = hubd_rgy_chk_access(c.handle(), db, RGY_FORM, 0, password);
    if (st == 0 || st == TBS_ST_NOT_FOUND || st == RGY_ST_DENIED) return st;
    return c.trouble(st);
}

tbs_status_t rgy_chk_tag_priv(const char *host, char *password, size_t password_size) {
    if (!password || !password_size) return RGY_ST_INVALID;
    if (!*password) {
        char prompt[128];
        imsg_snprintf(prompt, sizeof prompt, tab(), RGY_MSG_PASSWORD_PROMPT);
        wiped_answer answer;
        if (imsg_prompt_password(prompt, &answer.text) != IMSG_PROMPT_ANSWERED || !answer.text ||
            !*answer.text)
            return TBS_ST_ERROR;
        size_t n = std::strlen(answer.text);
        if (n >= password_size) return RGY_ST_INVALID;
        std::memcpy(password, answer.text, n + 1);
    }
    tbs_status_t st = rgy_chk_access(RGY_DB_VOB_TAG, host, password);
    if (st == RGY_ST_DENIED || st == TBS_ST_NOT_FOUND) {
        error(RGY_MSG_DENIED_1);
        imsg_print(IMSG_TYPE_ERROR_CONT, tab(), RGY_MSG_DENIED_2);
        if (st == TBS_ST_NOT_FOUND) imsg_print(IMSG_TYPE_ERROR_CONT, tab(), RGY_MSG_NO_PASSWORD);
    }
    return st;
}

// ---- databases ----

tbs_status_t rgy_get_db_list(const char *host, int selector, hubd_registry_db_info_t *infos,
                             uint32_t *count) {
    if (!count || (*count && !infos)) return RGY_ST_INVALID;
    rgy_locked lk;
    chosen c(host, 0, RGY_DB_ALL);
    if (c.status) {
        rgy_trouble(c.host, c.status);
        return TBS_ST_ERROR;
    }
    return hubd_rgy_get_db_list(c.handle(), RGY_FORM, selector, infos, count);
}

// ---- regions ----

tbs_status_t rgy_get_default_region(const char **region) {
    if (!region) return RGY_ST_INVALID;
    rgy_thread_block_t *tb = rgy_thread_block();
    std::string map;
    const bool mapped = ks_getenv_string("KVWEB_USER_REGION_MAPFILE", &map);
    tbs_status_t st;
    if (ks_web_gui() && mapped) {
        char file[MAPFILE_BUF];
        strutl_cpy_buf(file, map.c_str(), sizeof file);
        st = registry_prop_get_user_region(file, sizeof tb->region, tb->region);
    } else {
        char interop[REGION_BUF];
        st = registry_prop_get_region_names_local(sizeof tb->region, sizeof interop, nullptr,
                                                  nullptr, tb->region, interop);
    }
    if (st != 0) return st;
    *region = tb->region;
    return 0;
}

tbs_status_t rgy_fetch_default_region(size_t size, char *buffer) {
    if (!buffer) return RGY_ST_INVALID;
    const char *region = nullptr;
    if (tbs_status_t st = rgy_get_default_region(&region)) return st;
    if (std::strlen(region) + 1 > size) return RGY_ST_INVALID;
    std::memcpy(buffer, region, std::strlen(region) + 1);
    return 0;
}

tbs_status_t rgy_set_process_default_region(const char *region) {
    return registry_prop_set_process_default_region_local(region);
}
