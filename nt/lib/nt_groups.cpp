#include "nt/lib/nt_groups.h"

#include "nt/lib/nt_account.h"
#include "nt/lib/nt_domain.h"
#include "nt/lib/nt_private.h"
#include "nt/lib/nt_prodgrp.h"

#include <grp.h>
#include <string.h>

#include <string>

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
    char domain[65];
    int type;
    char qualified[322];
    if (nt_lookup_account_name_local(name, sid, sizeof sid, domain, sizeof domain, &type, qualified)) {
        group_sid = nt_sid_dup(sid);
    } else if (strncmp(name, "S-", 2) == 0) {
        nt_sid_t *s = nullptr;
        if (nt_str_to_sid(name, &s) == 0 && nt_sid_is_group(s)) group_sid = s;
        else nt_free_sid(s);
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
    }
} release_at_exit;
}  // namespace
