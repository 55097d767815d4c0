// Test support of the reference-counted kinds (users, domains, views):
// ObjTest with reads of a record's stored count.
#pragma once

#include "lib/db/engine/dbe_key.h"
#include "lib/db/tests/support/db_obj_support.h"

template <class S>
class RefTest : public ObjTest<S> {
protected:
    // The count field of the record whose dbid key holds d, or -1 (none).
    int32_t refs(int32_t key, int32_t field, tbs_dbid_t d) {
        if (d_lookup_key(key, &d, this->task(), -1) != 0) return -1;
        int32_t n = -1;
        EXPECT_EQ(d_read_field(field, &n, this->task(), -1), 0);
        return n;
    }
    int32_t domain_refs(tbs_dbid_t d) { return refs(S::DOMAIN_F::dbid, S::DOMAIN_F::ref_count, d); }
    int32_t user_refs(tbs_dbid_t d) { return refs(S::USER_INFO_F::dbid, S::USER_INFO_F::ref_count, d); }
    int32_t view_refs(tbs_dbid_t v) { return refs(S::VIEW_F::dbid, S::VIEW_F::ref_count, v); }
};
