// Test support of the exported calls of the older process model: record
// code run in an update transaction of its own (for what no exported call
// of these families makes), and an activity under a parent in either
// schema.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "lib/db/api/db1_util.h"
#include "lib/db/cm/db__activity.h"
#include "lib/db/cm/db__stream.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/vob_builder.h"

namespace db_test {

inline constexpr vob_mtype_t kMtypeActivity54 = 28, kMtypeRole = 31, kMtypeUser = 32,
                             kMtypeDomain = 34, kMtypeActivity = 38, kMtypeStream = 39,
                             kMtypeActivityFolder = 42;
inline constexpr int32_t kWkActivityUser = 59, kWkStreamUser = 60;

// f (record code) in an update of its own, committed when it worked.
template <class F>
void record_update(db_handle_t *h, F &&f) {
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    const int r = call(f);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(r == 0 ? db_end_trans(h) : db_abort_trans(h), 0);
}

// Schema 54: an activity's parent and assigned users.
template <class S>
void set_activity54(db_handle_t *h, tbs_dbid_t activity, tbs_dbid_t parent,
                    std::vector<tbs_dbid_t> users) {
    vob_activity_info_t in{};
    in.dbid1 = parent;
    in.n_dbids = int32_t(users.size());
    in.dbids = users.data();
    record_update(h, [&] { db__activity_set_info<S>(h, activity, DB_ACT_PARENT | DB_ACT_USERS, &in); });
}

// An activity under a parent and the user assigned to it: schema 54 two
// process-model activities; schema 80 a change-management activity in a
// stream (its parent in the older model, through the stream's activity
// folder) whose assigned user is the well-known object 59.
struct model_chain {
    tbs_dbid_t child = 0, parent = 0, own_user = 0;
};
template <class S>
model_chain make_model_chain(vob_builder &b) {
    db_handle_t *h = b.h();
    model_chain c;
    c.own_user = b.object(kMtypeUser);
    if constexpr (S::schema == 54) {
        c.parent = b.object(kMtypeActivity54);
        c.child = b.object(kMtypeActivity54);
        set_activity54<S>(h, c.child, c.parent, {c.own_user});
    } else {
        c.parent = b.object(kMtypeStream);
        const tbs_dbid_t folder = b.object(kMtypeActivityFolder);
        c.child = b.object(kMtypeActivity);
        record_update(h, [&] {
            db__tqx_stream_set_legacy_info<S>(h, c.parent, folder, 0, 0);
            vob_tqx_activity_info_t ai{nullptr, c.parent, 0, 0};
            db__tqx_activity_set_info<S>(h, c.child, &ai);
        });
        EXPECT_EQ(db_start_trans(h, 2, 1), 0);
        EXPECT_EQ(db_set_wk_obj(h, kWkActivityUser, c.own_user), 0);
        EXPECT_EQ(db_end_trans(h), 0);
    }
    return c;
}

}  // namespace db_test
