// Credentials as the mapping works on them: a user, a group and a list of
// groups, from and to the fixed (32 groups) and whole forms.
#include "lib/credmap/client/credmap_int.h"

#include "lib/ks/stg.h"

#include <cstring>

namespace {

int bounded(int32_t count, int32_t most) { return count < 0 ? 0 : count > most ? most : count; }

}  // namespace

credmap_sids_t credmap_sids_of(const credutl_sid_credentials_t &c) {
    credmap_sids_t s{c.user, c.group, {}};
    int n = bounded(c.count, CREDUTL_MAX_GROUPS);
    s.groups.assign(c.groups, c.groups + n);
    return s;
}

credmap_sids_t credmap_sids_of(const credutl_whole_credentials_t &c) {
    credmap_sids_t s{c.user, c.group, {}};
    if (c.groups) s.groups.assign(c.groups, c.groups + bounded(c.count, INT32_MAX));
    return s;
}

void credmap_sids_to(const credmap_sids_t &s, credutl_sid_credentials_t *out) {
    std::memset(out, 0, sizeof *out);
    out->user = s.user;
    out->group = s.group;
    size_t n = s.groups.size() < CREDUTL_MAX_GROUPS ? s.groups.size() : CREDUTL_MAX_GROUPS;
    for (size_t i = 0; i < n; ++i) out->groups[i] = s.groups[i];
    out->count = int32_t(n);
}

tbs_status_t credmap_sids_to(const credmap_sids_t &s, credutl_whole_credentials_t *out) {
    std::memset(out, 0, sizeof *out);
    out->user = s.user;
    out->group = s.group;
    if (s.groups.empty()) return 0;
    out->groups = static_cast<credutl_sid_t *>(stg_malloc(sizeof(credutl_sid_t) * s.groups.size()));
    if (!out->groups) return 1062;
    std::memcpy(out->groups, s.groups.data(), sizeof(credutl_sid_t) * s.groups.size());
    out->count = int32_t(s.groups.size());
    return 0;
}

credmap_sids_t credmap_sids_nobody() {
    return {CREDUTL_SID_NOBODY, CREDUTL_SID_NOBODY, {CREDUTL_SID_NOBODY}};
}
