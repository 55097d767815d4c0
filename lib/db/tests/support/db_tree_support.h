// Test support of the stream, project and folder listings: ObjTest over
// schema 80 with a listing run to its end in batches of one size.
#pragma once

#include <functional>
#include <vector>

#include "lib/db/tests/support/db_obj_support.h"

class TreeTest : public ObjTest<S80> {
protected:
    using ids = std::vector<tbs_dbid_t>;
    using listing = std::function<int32_t(db_handle_t *, tbs_dbid_t, db__cursor_t **, int32_t,
                                          tbs_dbid_t *, int32_t *)>;
    // Every batch of f over owner s; each call must succeed, and the
    // cursor must close within 100 calls.
    ids list(const listing &f, tbs_dbid_t s, int32_t max) {
        ids out;
        db__cursor_t *c = nullptr;
        for (int guard = 0; guard < 100; ++guard) {
            ids buf(size_t(max), 0);
            int32_t n = -1;
            EXPECT_EQ(run([&] { f(h(), s, &c, max, buf.data(), &n); }), 0);
            out.insert(out.end(), buf.begin(), buf.begin() + std::max(n, 0));
            if (!c) break;
        }
        EXPECT_EQ(c, nullptr);
        return out;
    }
};
