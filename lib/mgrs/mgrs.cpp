#include "lib/mgrs/mgrs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/ks/ks_env.h"
#include "lib/ks/ks_product.h"
#include "lib/ks/sysutl_run.h"

namespace {

std::string g_dir;

std::string mgr_path(const char *mgr, const char *leaf) {
    return std::string(tbs_mgr_dir()) + "/" + mgr + "/" + leaf;
}

bool is_file(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void tbs_mgr_set_dir(const char *dir) { g_dir = dir ? dir : ""; }

const char *tbs_mgr_dir() {
    if (g_dir.empty()) {
        char buf[1024];
        g_dir = ks_product_dir(buf, "lib/mgrs");
    }
    return g_dir.c_str();
}

bool tbs_mgr_name_ok(const char *mgr) {
    if (!mgr || !*mgr || mgr[0] == '.' || mgr[0] == '-' || strlen(mgr) > 255) return false;
    for (const char *c = mgr; *c; ++c) {
        unsigned char u = static_cast<unsigned char>(*c);
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
              u == '_' || u == '.' || u == '-'))
            return false;
    }
    return true;
}

tbs_status_t tbs_mgr_invoke_op(const char *mgr, const char *op, char **vector, int *answer) {
    return tbs_mgr_invoke_op_env(mgr, op, vector, nullptr, answer);
}

tbs_status_t tbs_mgr_invoke_op_env(const char *mgr, const char *op, char **vector,
                                   const char *const *extra_env, int *answer) {
    *answer = 0;
    if (!tbs_mgr_name_ok(mgr) || !op) return TBS_ST_INVALID_ARGUMENT;
    std::string run = mgr_path(mgr, "run");
    if (!is_file(run)) return TBS_ST_NOT_FOUND;
    std::vector<char *> argv{run.data(), const_cast<char *>(op)};
    if (vector && vector[0])
        for (char **a = vector + 1; *a; ++a) argv.push_back(*a);
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (const char *name : {"PATH", "LANG", "TMPDIR"})
        if (std::string v; ks_getenv_string(name, &v)) env.push_back(std::string(name) + "=" + v);
    for (const char *const *e = extra_env; e && *e; ++e) env.push_back(*e);
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int error = 0;
    int rc = sysutl_invokev_env_redirect(run.c_str(), argv.data(), envp.data(), 1, &error);
    if (rc < 0) return TBS_ST_ERROR;
    *answer = rc;
    return 0;
}

tbs_status_t tbs_mgr_supports_large_versions(const char *mgr, int *large) {
    *large = 0;
    if (!tbs_mgr_name_ok(mgr)) return TBS_ST_INVALID_ARGUMENT;
    if (!is_file(mgr_path(mgr, "run"))) return TBS_ST_NOT_FOUND;
    *large = is_file(mgr_path(mgr, "large"));
    return 0;
}

tbs_status_t tbs_mgr_get_mgr_list(int, int *count, char ***list) {
    *count = 0;
    *list = nullptr;
    std::vector<std::string> names;
    if (DIR *d = opendir(tbs_mgr_dir())) {
        while (dirent *e = readdir(d))
            if (tbs_mgr_name_ok(e->d_name) && is_file(mgr_path(e->d_name, "run")))
                names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    char **out = static_cast<char **>(calloc(names.size() + 1, sizeof(char *)));
    if (!out) return TBS_ST_ERROR;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!(out[i] = strdup(names[i].c_str()))) {
            tbs_mgr_free_mgr_list(static_cast<int>(i), out);
            return TBS_ST_ERROR;
        }
    }
    *count = static_cast<int>(names.size());
    *list = out;
    return 0;
}

void tbs_mgr_free_mgr_list(int count, char **list) {
    if (!list) return;
    for (int i = 0; i < count; ++i) free(list[i]);
    free(list);
}
