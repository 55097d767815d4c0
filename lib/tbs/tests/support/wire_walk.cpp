#include "lib/tbs/tests/support/wire_walk.h"

namespace wire_walk {

namespace {

tbs_sid_acl_id_t sample_id(gen &g) {
    // Kinds that need no account lookup: Everyone, or a role.
    static char role[] = "builder";
    if (g.next() % 2) return {TBS_ACL_ID_KIND_EVERYONE, nullptr, nullptr, CREDUTL_SID_NOBODY};
    return {TBS_ACL_ID_KIND_ROLE, nullptr, role, CREDUTL_SID_NOBODY};
}

}  // namespace

// No ACL now and then; else one or two entries.
void filler::fill(gen &g, tbs_sid_acl_h_t &v, proc<tbs_sid_acl_h_t, xdr_tbs_sid_acl_h_t> *) {
    v = nullptr;
    if (g.next() % 4 == 0) return;
    tbs_sid_acl_create(&v);
    for (unsigned i = 0, n = 1 + g.next() % 2; i < n; i++) {
        tbs_sid_acl_id_t id = sample_id(g);
        tbs_sid_acl_set_entry(v, &id, 1u << (g.next() % 8));
    }
}

void filler::fill(gen &g, tbs_rolemap_acl_h_t &v, proc<tbs_rolemap_acl_h_t, xdr_tbs_rolemap_acl_h_t> *) {
    v = nullptr;
    if (g.next() % 3 == 0) return;
    tbs_rolemap_acl_create(&v);
    static char role[] = "dev";
    tbs_sid_acl_id_t r{TBS_ACL_ID_KIND_ROLE, nullptr, role, CREDUTL_SID_NOBODY};
    tbs_sid_acl_id_t everyone{TBS_ACL_ID_KIND_EVERYONE, nullptr, nullptr, CREDUTL_SID_NOBODY};
    tbs_rolemap_acl_add_role_binding(v, &r, &everyone);
}

}  // namespace wire_walk
