// What the tests give the storage-pool peer: a uuid as its four XDR words
// in hex (the peer's command line), and ACLs of many role entries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "include/credutl_sid.h"
#include "include/tbs_uuid.h"
#include "lib/ks/xdr.h"
#include "lib/tbs/tbs_acl.h"
#include "lib/tbs/tbs_xdr.h"

namespace vobsvr_test {

inline std::string words(const tbs_uuid_t &u) {
    char buf[16];
    ks_xdr_t x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    tbs_uuid_t c = u;
    xdr_tbs_uuid_t(&x, &c);
    std::string out;
    for (int i = 0; i < 4; ++i) {
        char w[16];
        std::snprintf(w, sizeof w, "%s%02x%02x%02x%02x", i ? " " : "", uint8_t(buf[4 * i]),
                      uint8_t(buf[4 * i + 1]), uint8_t(buf[4 * i + 2]), uint8_t(buf[4 * i + 3]));
        out += w;
    }
    return out;
}

// Roles travel as they are named; no account has to exist.
inline tbs_sid_acl_h_t acl_of(unsigned entries) {
    tbs_sid_acl_h_t acl = nullptr;
    tbs_sid_acl_create(&acl);
    for (unsigned i = 0; i < entries; ++i) {
        std::string name = "role" + std::to_string(i);
        tbs_sid_acl_id_t id{};
        id.kind = TBS_ACL_ID_KIND_ROLE;
        id.name = name.data();
        id.sid = credutl_sid_nobody();
        EXPECT_EQ(tbs_sid_acl_set_entry(acl, &id, TBS_ACL_PERM_ACL_READ | 1), 0);
    }
    return acl;
}

}  // namespace vobsvr_test
