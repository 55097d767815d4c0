#include "nt/lib/nt_groups.h"

#include "platform/accounts.h"
#include "platform/filesec.h"
#include "lib/ks/ks_env.h"
#include "nt/lib/nt_account.h"
#include "nt/lib/nt_cache.h"
#include "nt/lib/nt_lib.h"
#include "nt/lib/nt_priv.h"
#include "nt/lib/nt_domain.h"
#include "nt/lib/nt_private.h"
#include "nt/lib/nt_prodgrp.h"

#include <errno.h>
#include <grp.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

char group_name[322];
nt_sid_t *group_sid = nullptr;
int privileged_answer = 0;      // 0 unknown, 1 privileged, 2 not
int administrators_answer = -1;

struct constant_sid {
    uint64_t authority;
    uint32_t sub;
};
// Numbers 0 to 26; authority 0 marks the entries built otherwise.
constexpr constant_sid kConstants[27] = {
    {1, 0}, {0, 0}, {3, 0}, {3, 1}, {0, 0}, {5, 18}, {5, 2}, {5, 3}, {5, 4},
    {5, 6}, {5, 11}, {2, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    {5, 1}, {5, 7}, {5, 8}, {5, 9}, {5, 10}, {5, 12}, {5, 13}, {0, 0}, {0, 0}};

nt_sid_t *constants[27];
bool built[27];
nt_sid_t *lazy[27];

int (*admins_switch)() = ntregy_admins_are_privileged;
int (*kvgroup_switch)() = ntregy_kvgroup_is_privileged;

bool admins_are_privileged() { return admins_switch() != 0; }
bool kvgroup_is_privileged() { return kvgroup_switch() != 0; }

}  // namespace

const char *nt_get_korvel_group_name() {
    if (group_name[0]) return group_name;
    ntp_library_guard g;
    if (group_name[0]) return group_name;
    if (!ntp_param_string(NTREGY_KORVEL_GROUP_NAME, group_name, sizeof group_name))
        strcpy(group_name, "korvel");
    uint32_t config;
    if (ntp_param_dword(NTREGY_INSTALL_CONFIGURATION, &config) &&
        (config & NT_INSTALL_SCRAMBLED_GROUP)) {
        char plain[322] = {};
        if (strlen(group_name) >= sizeof plain - 1 || !nt_unscramble_text(group_name, plain))
            return group_name;
        strcpy(group_name, plain);
    }
    if (strncmp(group_name, ".\\", 2) == 0) {
        char dom[322];
        if (nt_get_account_domain_name(dom, sizeof dom)) {
            std::string q = std::string(dom) + "\\" + (group_name + 2);
            if (q.size() < sizeof group_name) strcpy(group_name, q.c_str());
        }
    }
    return group_name;
}

const nt_sid_t *nt_get_korvel_group_sid() {
    ntp_library_guard g;
    if (group_sid) return group_sid;
    const char *name = nt_get_korvel_group_name();
    unsigned char sid[NT_SID_MAX] = {};
    int type = 0;
    // A remembered user is looked up again: a name that gives a user and
    // its own group names the group.
    if (ntp_cache_name_lookup(NTP_CACHE_NAME_SID_GLOBAL, name, sid) &&
        !(ntp_lookup_account_sid(sid, nullptr, 0, nullptr, 0, &type) && type == HOST_ACCOUNT_USER)) {
        group_sid = nt_sid_dup(sid);
    } else if (nt_lookup_group_name_local(name, sid, sizeof sid, &type)) {
        group_sid = nt_sid_dup(sid);
        ntp_cache_name_enter(NTP_CACHE_NAME_SID_GLOBAL, name, group_sid);
    } else if (strncmp(name, "S-", 2) == 0) {
        nt_sid_t *s = nullptr;
        if (nt_str_to_sid(name, &s) == 0 && nt_get_group_info_by_sid(s)) {
            group_sid = s;
            ntp_cache_name_enter(NTP_CACHE_NAME_SID_GLOBAL, name, group_sid);
        } else {
            nt_free_sid(s);
        }
    }
    return group_sid;
}

int nt_korvel_group_gid(gid_t *gid) {
    std::string name = nt_get_korvel_group_name();
    size_t bs = name.find('\\');
    if (bs != std::string::npos) name = name.substr(bs + 1);
    struct group gr, *res = nullptr;
    char buf[4096];
    if (getgrnam_r(name.c_str(), &gr, buf, sizeof buf, &res) != 0 || !res) return 0;
    *gid = res->gr_gid;
    return 1;
}

const nt_sid_t *nt_get_enum_sid(int number) {
    if (number < 0 || number > 26) return nullptr;
    if (kConstants[number].authority || number == 26) {
        ntp_library_guard g;
        if (!constants[number]) {
            uint32_t sub = kConstants[number].sub;
            constants[number] = nt_sid_make(number == 26 ? 0 : kConstants[number].authority, 1, &sub);
        }
        return constants[number];
    }
    if (number == 1) return nt_get_korvel_group_sid();
    ntp_library_guard g;
    if (number == 14) {
        if (built[14]) return lazy[14];
        built[14] = true;
        const nt_token_groups_t *tg = nt_get_token_groups();
        for (uint32_t i = 0; tg && i < tg->count; i++)
            if ((tg->groups[i].attributes & NT_SE_GROUP_LOGON_ID) == NT_SE_GROUP_LOGON_ID) {
                lazy[14] = nt_sid_dup(tg->groups[i].sid);
                if (!lazy[14]) built[14] = false;
                break;
            }
        return lazy[14];
    }
    if (number >= 15 && number <= 17) {
        if (!lazy[number]) {
            const nt_sid_t *d = number == 15 ? nt_get_account_domain_sid()
                                : number == 16 ? ntx_get_builtin_sid()
                                               : nt_get_primary_domain_sid();
            if (d) lazy[number] = nt_sid_dup(d);
        }
        return lazy[number];
    }
    if (built[number]) return lazy[number];
    const nt_sid_t *domain = nullptr;
    uint32_t rid = 0;
    switch (number) {
    case 4: domain = nt_get_enum_sid(16); rid = 544; break;
    case 25: domain = nt_get_enum_sid(16); rid = 547; break;
    case 12: domain = nt_get_enum_sid(15); rid = 500; break;
    case 13: domain = nt_get_enum_sid(17); rid = 512; break;
    default: return nullptr;
    }
    if (!domain) return nullptr;
    lazy[number] = nt_sid_append_rid(domain, rid);
    built[number] = true;
    return lazy[number];
}

int nt_is_privileged() {
    ntp_library_guard g;
    if (privileged_answer == 0) {
        const nt_token_groups_t *tg = nt_get_token_groups();
        const nt_sid_t *product = nt_get_enum_sid(1);
        const nt_sid_t *admins = nt_get_enum_sid(4);
        bool sw = admins_are_privileged();
        privileged_answer = 2;
        for (uint32_t i = 0; tg && i < tg->count; i++) {
            if (!(tg->groups[i].attributes & NT_SE_GROUP_ENABLED)) continue;
            const nt_sid_t *s = tg->groups[i].sid;
            if ((sw && nt_sid_equal(s, admins)) || (product && nt_sid_equal(s, product))) {
                privileged_answer = 1;
                break;
            }
        }
    }
    return privileged_answer == 1;
}

int nt_is_administrators() {
    ntp_library_guard g;
    if (administrators_answer >= 0) return administrators_answer;
    const nt_token_groups_t *tg = nt_get_token_groups();
    if (!tg) return 0;
    const nt_sid_t *admins = nt_get_enum_sid(4);
    administrators_answer = 0;
    for (uint32_t i = 0; i < tg->count; i++)
        if ((tg->groups[i].attributes & NT_SE_GROUP_ENABLED) && nt_sid_equal(tg->groups[i].sid, admins))
            administrators_answer = 1;
    return administrators_answer;
}

static int sids_privileged(const nt_sid_t *user, int count, const nt_sid_t *const *groups,
                           bool strict) {
    const nt_sid_t *product = nt_get_korvel_group_sid();
    const nt_sid_t *admins = nt_get_enum_sid(4);
    bool admins_on = admins_are_privileged();
    bool product_on = !strict || kvgroup_is_privileged();
    auto test = [&](const nt_sid_t *s) {
        if (!nt_sid_valid(s)) return false;
        return (product_on && product && nt_sid_equal(s, product)) ||
               (admins_on && nt_sid_equal(s, admins));
    };
    if (test(user)) return 1;
    for (int i = 0; groups && i < count; i++)
        if (test(groups[i])) return 1;
    return 0;
}

int nt_sids_are_privileged(void *, const nt_sid_t *user, int count, const nt_sid_t *const *groups) {
    return sids_privileged(user, count, groups, false);
}

int nt_sids_are_privileged_strict(void *, const nt_sid_t *user, int count,
                                  const nt_sid_t *const *groups) {
    return sids_privileged(user, count, groups, true);
}

// ---- Group records, primary group and group list ---------------------------

namespace {

struct thread_groups {
    nt_group_info_t by_sid{};
    unsigned char override_slot[NT_SID_MAX]{};
    unsigned char primary[NT_SID_MAX]{};
    bool primary_known = false;
    int count = -1;  // -1: not built
    std::vector<std::vector<unsigned char>> list;
    std::vector<const nt_sid_t *> pointers;
    void clear() {
        primary_known = false;
        count = -1;
        list.clear();
        pointers.clear();
    }
};
thread_local thread_groups tg_state;

bool list_built = false;
nt_group_list_t env_groups{0, {}};

bool group_type(int t) { return t == 2 || t == 4 || t == 5; }

// Resolves a group name (private cache, then the lookup, then the S- form)
// into out; local: the lookup is made on this computer.
bool resolve_group(const char *value, bool local, unsigned char out[NT_SID_MAX]) {
    memset(out, 0, NT_SID_MAX);
    if (ntp_cache_name_lookup(NTP_CACHE_NAME_SID_PRIVATE, value, out)) return true;
    unsigned char sid[NT_SID_MAX] = {};
    char domain[65], qualified[322];
    int type = 0;
    int found = local ? nt_lookup_account_name_local(value, sid, sizeof sid, domain, sizeof domain, &type, qualified)
                      : nt_lookup_account_name(nullptr, value, sid, sizeof sid, domain, sizeof domain, &type, qualified);
    if (found && group_type(type)) {
        memcpy(out, sid, NT_SID_MAX);
        ntp_cache_name_enter(NTP_CACHE_NAME_SID_PRIVATE, value, out);
        return true;
    }
    if (strncmp(value, "S-", 2) == 0) {
        nt_sid_t *s = nullptr;
        bool ok = nt_str_to_sid(value, &s) == 0 && nt_sid_key(s, out) && nt_get_group_info_by_sid(s);
        nt_free_sid(s);
        if (ok) {
            ntp_cache_name_enter(NTP_CACHE_NAME_SID_PRIVATE, value, out);
            return true;
        }
        memset(out, 0, NT_SID_MAX);
    }
    return false;
}

}  // namespace

nt_group_info_t *nt_get_group_info_by_sid(const nt_sid_t *sid) {
    nt_group_info_t &r = tg_state.by_sid;
    memset(&r, 0, sizeof r);
    if (!nt_sid_key(sid, r.sid)) return nullptr;
    char name[257], domain[65];
    int type = 0;
    if (!ntp_lookup_account_sid(sid, name, sizeof name, domain, sizeof domain, &type)) return nullptr;
    // A user is a group record only as the local system account.
    if (type == 1 && !nt_sid_equal(sid, nt_get_enum_sid(5))) return nullptr;
    if (type != 1 && !group_type(type)) return nullptr;
    nt_qualify_account_name(sizeof r.name, name, r.name, domain);
    return &r;
}

const nt_sid_t *nt_get_primary_group_override() {
    char value[322];
    if (!ks_getenv("KORVEL_PRIMARY_GROUP", value, sizeof value, nullptr) || !value[0]) return nullptr;
    return resolve_group(value, false, tg_state.override_slot) ? tg_state.override_slot : nullptr;
}

const nt_group_list_t *nt_get_group_list_override() {
    ntp_library_guard g;
    if (list_built) return &env_groups;
    list_built = true;
    size_t length = 0;
    ks_getenv("KORVEL_GROUPS", nullptr, 0, &length);
    if (length <= 1) return &env_groups;
    std::vector<char> value(length);
    ks_getenv("KORVEL_GROUPS", value.data(), value.size(), nullptr);
    std::string v(value.data());
    size_t start = 0;
    while (start <= v.size() && env_groups.count < NT_GROUP_LIST_MAX) {
        size_t semi = v.find(';', start);
        std::string token = v.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        start = semi == std::string::npos ? v.size() + 1 : semi + 1;
        if (token.empty()) continue;
        token = token.substr(0, 321);
        unsigned char sid[NT_SID_MAX];
        if (!resolve_group(token.c_str(), true, sid)) continue;
        nt_sid_t *copy = nt_sid_dup(sid);
        if (!copy) break;
        env_groups.sids[env_groups.count++] = copy;
    }
    return &env_groups;
}

int nt_get_primary_group_sid(const nt_sid_t **out) {
    thread_groups &t = tg_state;
    if (!t.primary_known) {
        const nt_sid_t *candidate = nullptr;
        if (const nt_sid_t *ov = nt_get_primary_group_override()) {
            const nt_token_groups_t *groups = nt_get_token_groups();
            if (!groups) return 0;
            for (uint32_t i = 0; i < groups->count; i++) {
                const nt_sid_t *m = nt_map_domain_group_sid(groups->groups[i].sid);
                if (nt_sid_equal(groups->groups[i].sid, ov) || nt_sid_equal(m, ov)) {
                    candidate = m;
                    break;
                }
            }
        }
        if (!candidate) {
            const nt_sid_t *pg = ntp_token_primary_group();
            if (!pg) return 0;
            candidate = nt_map_domain_group_sid(pg);
        }
        if (!nt_sid_key(candidate, t.primary)) return 0;
        t.primary_known = true;
    }
    if (out) *out = t.primary;
    return 1;
}

int nt_get_group_sids(int count, const nt_sid_t **array) {
    thread_groups &t = tg_state;
    if (t.count < 0) {
        const nt_sid_t *primary = nullptr;
        if (!nt_get_primary_group_sid(&primary)) primary = nullptr;
        const nt_token_groups_t *groups = nt_get_token_groups();
        if (!groups) return -1;
        std::vector<std::vector<unsigned char>> list;
        for (uint32_t i = 0; i < groups->count; i++) {
            const nt_sid_t *s = groups->groups[i].sid;
            if (nt_sid_is_logon_sid(s)) continue;
            const nt_sid_t *m = nt_map_domain_group_sid(s);
            if (!nt_sid_valid(m) || (primary && nt_sid_equal(m, primary))) continue;
            bool dup = false;
            for (const auto &e : list) dup = dup || nt_sid_equal(e.data(), m);
            if (!dup) list.emplace_back(m, m + nt_sid_length(m));
        }
        // The environment's groups move to the front in their order.
        const nt_group_list_t *env = nt_get_group_list_override();
        size_t front = 0;
        for (uint32_t e = 0; e < env->count; e++)
            for (size_t i = front; i < list.size(); i++)
                if (nt_sid_equal(list[i].data(), env->sids[e])) {
                    std::swap(list[i], list[front++]);
                    break;
                }
        if (primary) list.emplace_back(primary, primary + nt_sid_length(primary));
        t.list = std::move(list);
        t.pointers.clear();
        for (const auto &e : t.list) t.pointers.push_back(e.data());
        t.count = static_cast<int>(t.list.size());
    }
    if (count == 0 || !array) return t.count;
    int n = count < t.count ? count : t.count;
    for (int i = 0; i < n; i++) array[i] = t.pointers[i];
    return n;
}

int nt_set_process_primary_group(int pid) {
    const nt_sid_t *ov = nt_get_primary_group_override();
    if (!ov) return 0;
    if (pid != getpid()) return kill(pid, 0) == 0 || errno == EPERM ? 5 : 87;
    const nt_sid_t *current = ntp_token_primary_group();
    if (!nt_sid_equal(current, ov)) {
        ntp_set_token_primary_group(ov);
        tg_state.clear();
    }
    return 0;
}

// ---- Object security attributes and volumes -----------------------------------

namespace {
nt_security_descriptor_t object_sd;
nt_security_attributes_t object_sa{12, nullptr, 0};
uint32_t built_mask = 0;
int built_deny = 0;
}  // namespace

nt_security_attributes_t *nt_make_object_security_attributes(uint32_t mask, int network_deny) {
    const nt_sid_t *user;
    if (!nt_get_user_sid(&user)) return nullptr;
    network_deny = network_deny ? 1 : 0;
    if (built_mask != 0 && built_mask == mask && built_deny == network_deny) return &object_sa;
    nt_security_descriptor_t sd{};
    auto add = [&](uint8_t type, const nt_sid_t *sid) {
        if (!nt_sid_valid(sid) || sd.ace_count >= 4) return false;
        nt_ace_t &a = sd.aces[sd.ace_count++];
        a.type = type;
        a.mask = mask;
        nt_sid_key(sid, a.sid);
        return true;
    };
    const nt_sid_t *system = nt_get_enum_sid(5);
    const nt_sid_t *group = nt_get_korvel_group_sid();
    if (!group) group = system;
    bool ok = nt_sid_key(user, sd.owner);
    if (network_deny) {
        ok = ok && add(NT_ACE_DENIED, nt_get_enum_sid(6)) && add(NT_ACE_ALLOWED, user);
    } else {
        ok = ok && add(NT_ACE_ALLOWED, user) && add(NT_ACE_ALLOWED, group) &&
             add(NT_ACE_ALLOWED, nt_get_enum_sid(4));
        if (ok && !nt_sid_equal(system, group) && !nt_sid_equal(system, user))
            ok = add(NT_ACE_ALLOWED, system);
    }
    if (!ok || mask == 0) {
        built_mask = 0;
        built_deny = 0;
        return nullptr;
    }
    object_sd = sd;
    object_sa.descriptor = &object_sd;
    built_mask = mask;
    built_deny = network_deny;
    return &object_sa;
}

int nt_fs_has_acl(const char *path, int *answer) {
    if (!path || !answer) return -1;
    std::string full = path;
    if (full.empty()) return -1;
    if (full[0] != '/' && full.rfind("\\\\", 0) != 0) {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return -1;
        full = std::string(cwd) + "/" + full;
    }
    if (full.size() >= 260) return -1;
    char root[260], rest[260];
    if (nt_split_root(full.c_str(), root, sizeof root, rest, sizeof rest) != 0) return -1;
    struct statvfs vfs;
    if (statvfs(root, &vfs) != 0) return -1;
    // Every local volume keeps security descriptors (extended attributes or
    // their sidecar files), unless a directory above says it does not.
    int keeps = host_fs_keeps_acls(full.c_str());
    if (keeps < 0) return -1;
    *answer = keeps;
    return 0;
}

void ntp_set_privilege_switches(int (*admins)(), int (*kvgroup)()) {
    admins_switch = admins ? admins : ntregy_admins_are_privileged;
    kvgroup_switch = kvgroup ? kvgroup : ntregy_kvgroup_is_privileged;
}

void ntp_flush_group_caches() {
    ntp_library_guard g;
    privileged_answer = 0;
    administrators_answer = -1;
    built[14] = false;
    nt_free_sid(lazy[14]);
    lazy[14] = nullptr;
    tg_state.clear();
}

namespace {
// The process-wide SIDs are released when the process ends.
struct group_values_release {
    ~group_values_release() {
        for (int i = 0; i < 27; i++) {
            nt_free_sid(constants[i]);
            nt_free_sid(lazy[i]);
            constants[i] = lazy[i] = nullptr;
        }
        nt_free_sid(group_sid);
        group_sid = nullptr;
        for (uint32_t i = 0; i < env_groups.count; i++) nt_free_sid(env_groups.sids[i]);
        env_groups.count = 0;
    }
} release_at_exit;
}  // namespace
