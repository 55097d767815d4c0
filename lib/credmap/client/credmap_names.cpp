// The names under which credentials are offered to another host's service:
// a UNIX-names host knows domain accounts as "[-]\name" and this machine's
// own accounts by their full names; any other host gets the plain names.
#include "lib/credmap/client/credmap_int.h"

#include "lib/ks/stg.h"
#include "nt/lib/nt_account.h"

#include <cstring>

namespace {

constexpr char kNobody[] = "nobody";

// The name of one SID for a UNIX-names host.
std::string unix_name(const credutl_sid_t &sid, bool user) {
    if (!credmap_sid_real(sid)) return kNobody;
    const char *full = nullptr;
    if (user) {
        if (const credutl_passwd_sid_t *p = credutl_getpwsid(&sid)) full = p->name;
    } else if (const credutl_group_sid_t *g = credutl_getgrsid(&sid)) {
        full = g->name;
    }
    if (!full) return kNobody;
    std::string name = full;
    if (credmap_sid_in_own_domains(sid)) return name;
    std::string domain, account;
    credmap_split_name(name, &domain, &account);
    return "[-]\\" + account;
}

char *heap_copy(const std::string &s) { return stg_strdup(s.c_str()); }

}  // namespace

bool credmap_sid_in_own_domains(const credutl_sid_t &sid) {
    if (sid.type != CREDUTL_SID_TYPE_NT) return true;
    unsigned char nt[CREDUTL_NT_SID_BUF];
    if (credutl_sid_to_nt_sid(&sid, sizeof nt, nt) != 0) return true;
    return nt_sid_in_own_domains(nt) != 0;
}

bool credmap_split_name(const std::string &name, std::string *domain, std::string *account) {
    size_t at = name.find_first_of("/\\");
    if (at == std::string::npos) {
        domain->clear();
        *account = name;
        return false;
    }
    *domain = name.substr(0, at);
    *account = name.substr(at + 1);
    return true;
}

tbs_status_t credmap_names_for(bool unix_names, const credmap_sids_t &sids,
                               std::vector<std::string> *names) {
    names->clear();
    if (unix_names) {
        names->push_back(unix_name(sids.user, true));
        names->push_back(unix_name(sids.group, false));
        for (const credutl_sid_t &g : sids.groups) names->push_back(unix_name(g, false));
        return 0;
    }
    credutl_whole_credentials_t w{};
    if (credmap_sids_to(sids, &w) != 0) return TBS_ST_ERROR;
    credutl_whole_string_credentials_t s{};
    int rc = credutl_whole_credentials_to_whole_string_credentials(&w, &s);
    credutl_free_whole_credentials(&w);
    if (rc != 0 || !s.user || !s.group || (s.count && !s.groups)) {
        credutl_free_whole_string_credentials(&s);
        return TBS_ST_ERROR;
    }
    names->push_back(s.user);
    names->push_back(s.group);
    for (int i = 0; i < s.count; ++i) names->push_back(s.groups[i] ? s.groups[i] : kNobody);
    credutl_free_whole_string_credentials(&s);
    return 0;
}

tbs_status_t credmap_string_credentials(const std::vector<std::string> &names,
                                        credutl_string_credentials_t *out) {
    std::memset(out, 0, sizeof *out);
    if (names.size() < 2) return TBS_ST_ERROR;
    size_t n = names.size() - 2 < CREDUTL_MAX_GROUPS ? names.size() - 2 : CREDUTL_MAX_GROUPS;
    out->user = heap_copy(names[0]);
    out->group = heap_copy(names[1]);
    out->count = int32_t(n);
    bool ok = out->user && out->group;
    for (size_t i = 0; i < n; ++i) ok = (out->groups[i] = heap_copy(names[2 + i])) && ok;
    if (ok) return 0;
    credutl_free_string_credentials(out);
    return TBS_ST_ERROR;
}

tbs_status_t credmap_whole_string_credentials(const std::vector<std::string> &names,
                                              credutl_whole_string_credentials_t *out) {
    std::memset(out, 0, sizeof *out);
    if (names.size() < 2) return TBS_ST_ERROR;
    size_t n = names.size() - 2;
    out->user = heap_copy(names[0]);
    out->group = heap_copy(names[1]);
    bool ok = out->user && out->group;
    if (n) {
        out->groups = static_cast<char **>(stg_malloc(sizeof(char *) * n));
        ok = ok && out->groups;
        if (out->groups) {
            std::memset(out->groups, 0, sizeof(char *) * n);
            out->count = int32_t(n);
            for (size_t i = 0; i < n; ++i) ok = (out->groups[i] = heap_copy(names[2 + i])) && ok;
        }
    }
    if (ok) return 0;
    credutl_free_whole_string_credentials(out);
    return TBS_ST_ERROR;
}
