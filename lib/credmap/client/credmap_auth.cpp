// Client authentications: nobody, and the process's own credentials for
// hosts of this domain.
#include "lib/credmap/client/credmap.h"

#include "lib/hubd/client/hubd_msgs.h"
#include "lib/ks/credutl.h"

#include <iterator>
#include <vector>

namespace {

enum : int { MSG_NO_CREDENTIALS = 17 };

constexpr hubd_msg_row credmap_rows[] = {
    {MSG_NO_CREDENTIALS, "Can't get credentials for use on host %s; using \"nobody\"\n"},
};
static_assert(hubd_msg_rows_ascending(credmap_rows, 42));
constexpr hubd_msg_table<42, std::size(credmap_rows)> credmap_built(credmap_rows);
const imsg_msg_table_t credmap_table = {"credmap_lib", "credmap", 1, 42,
                                        credmap_built.formats.data(), credmap_built.ids.data()};

constexpr size_t MACHNAME_SIZE = 64;
constexpr size_t NT_SID_SIZE = 68;
constexpr int MAX_UNIX_GROUPS = 16;

ks_auth_t *unix_auth(credutl_uid_t uid, credutl_gid_t gid, int count, const uint32_t *groups) {
    char machname[MACHNAME_SIZE];
    credutl_mk_authunix_machname(machname, sizeof machname);
    return ks_authunix_create(machname, uint32_t(uid), uint32_t(gid), count, groups);
}

ks_auth_t *nobody() { return unix_auth(CREDUTL_UID_NOBODY, CREDUTL_GID_NOBODY, 0, nullptr); }

ks_auth_t *no_credentials(const char *host) {
    imsg_print(IMSG_TYPE_WARNING, &credmap_table, MSG_NO_CREDENTIALS, host ? host : "");
    return nobody();
}

ks_auth_t *nt_auth(const char *host, const credutl_sid_credentials_t &c) {
    std::vector<std::vector<credutl_nt_sid_t>> sids;
    auto convert = [&](const credutl_sid_t &s) {
        sids.emplace_back(NT_SID_SIZE);
        return credutl_sid_to_nt_sid(&s, NT_SID_SIZE, sids.back().data()) == 0;
    };
    sids.reserve(2 + CREDUTL_MAX_GROUPS);
    if (!convert(c.user) || !convert(c.group)) return no_credentials(host);
    std::vector<ks_sid_t *> groups;
    int n = c.count < 0 ? 0 : c.count > CREDUTL_MAX_GROUPS ? CREDUTL_MAX_GROUPS : c.count;
    for (int i = 0; i < n; ++i)
        if (convert(c.groups[i])) groups.push_back(sids.back().data());
    char machname[MACHNAME_SIZE];
    credutl_mk_authunix_machname(machname, sizeof machname);
    return authnt_create(machname, sids[0].data(), sids[1].data(), int(groups.size()),
                         groups.data());
}

}  // namespace

const imsg_msg_table_t *_credmap_credmap_msg_table_adr() { return &credmap_table; }

ks_auth_t *credmap_authunix_create_nobody() { return nobody(); }

ks_auth_t *credmap_auth_create_default(const char *host) {
    credutl_sid_credentials_t own{};
    if (credutl_get_sid_credentials(&own) != 0) return no_credentials(host);
    if (!host) return nt_auth(host, own);
    credutl_credentials_t ids{};
    if (credutl_sid_credentials_to_credentials(&own, &ids) != 0) return no_credentials(host);
    uint32_t groups[MAX_UNIX_GROUPS];
    int n = 0;
    int count = ids.count < 0 ? 0 : ids.count > CREDUTL_MAX_GROUPS ? CREDUTL_MAX_GROUPS : ids.count;
    for (int i = 0; i < count && n < MAX_UNIX_GROUPS; ++i)
        if (ids.groups[i] != CREDUTL_GID_NOBODY) groups[n++] = uint32_t(ids.groups[i]);
    return unix_auth(ids.uid, ids.gid, n, groups);
}
