// Objects in a test storage's database, made while the handle's database
// is closed: the database opened for update, a builder on it, closed again.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "include/credutl_sid.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/vob_builder.h"
#include "lib/ks/tests/support/storage_env.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/names/vob_hook.h"

namespace vob_test {

// Database attribute values: an integer, a string in a new bytes holder.
inline db_attr_value_t int_rec(int32_t v) {
    db_attr_value_t r{};
    r.integer = v;
    return r;
}

inline db_attr_value_t str_rec(db_handle_t *h, const std::string &s) {
    db_attr_value_t r{};
    db_attr_bytes_h_t id = 0;
    EXPECT_EQ(db_attr_create_value(h, s.c_str(), static_cast<int32_t>(s.size() + 1), &id), 0);
    r.holder = static_cast<int32_t>(id);
    return r;
}

// Runs f(h, builder) on s's database (serials start at first_serial).
template <class F>
void edit_db(const storage &s, F &&f, uint32_t first_serial = 0x1000) {
    db_handle_t *h = nullptr;
    ASSERT_EQ(db_open_db_skip_host_check("vob_test", s.db.c_str(), 2, 9, &h), 0);
    db_test::vob_builder b(h, first_serial);
    f(h, b);
    if (h->trans_kind) {
        EXPECT_EQ(db_end_trans(h), 0);
    }
    EXPECT_EQ(db_close_db(h), 0);
}

// The handle's VOB owner, local to this host, with the owner's group; then
// its database opened in this process (children cannot reach the registry).
inline void own_locally(vobinfo_t *v, const char *owner_sid,
                        const char *group_sid = "NT:S-1-5-21-10-20-30-513") {
    credutl_sid_credentials_t o{};
    credutl_str_to_sid(owner_sid, &o.user);
    credutl_str_to_sid(group_sid, &o.group);
    v->owner_sid_creds = o;
    v->is_local_known = 1;
    v->is_local = 1;
    db_handle_t *h = nullptr;
    ASSERT_EQ(map_db_start_trans(v, 1, 1, &h), 0);
    ASSERT_EQ(map_db_end_trans(v, &h), 0);
}

// A test on one registered storage: open(name, f) makes the storage (its
// database of the schema), runs f(h, builder) on its database and
// registers it; TearDown drops the call hook and closes the handle.
class vob_fixture : public ::testing::Test {
protected:
    template <class F>
    void open(const std::string &name, F &&f, int32_t schema = 0x7fffffff) {
        setup();
        s_ = make_storage(name, true, schema);
        edit_db(s_, f);
        v_ = register_storage(s_);
        ASSERT_NE(v_, nullptr);
        take_error_log();
    }
    void TearDown() override {
        vob_set_hook(nullptr);
        if (v_) {
            EXPECT_EQ(map_db_close_vob(&v_), 0);
        }
    }
    storage s_;
    vobinfo_t *v_ = nullptr;
};

// Locks obj for everyone, through the handle's session.
inline void lock_obj(vobinfo_t *v, tbs_dbid_t obj) {
    db_handle_t *h = nullptr;
    ASSERT_EQ(map_db_start_trans(v, 1, 2, &h), 0);
    vob_lock_info_t l{0, nullptr, 0};
    ASSERT_EQ(db_obj_set_lock(h, obj, &l, 0), 0);
    ASSERT_EQ(map_db_end_trans(v, &h), 0);
}

// The element's information list {0, source pool, derived-object pool,
// cleartext pool} (the cleartext word only when given), through the
// handle's session.
inline void set_pools(vobinfo_t *v, tbs_dbid_t elem, tbs_dbid_t src, tbs_dbid_t cltxt = 0) {
    db_handle_t *h = nullptr;
    ASSERT_EQ(map_db_start_trans(v, 1, 2, &h), 0);
    const tbs_dbid_t info[4] = {0, src, 0, cltxt};
    ASSERT_EQ(db_elem_set_info(h, elem, info, cltxt ? 4 : 2), 0);
    ASSERT_EQ(map_db_end_trans(v, &h), 0);
}

// The handle's database opened and its feature level taken as level while
// the VOB facts stay fresh (the caller's test clock held still).
inline void set_feature_level(vobinfo_t *v, int level) {
    db_handle_t *h = nullptr;
    ASSERT_EQ(map_db_start_trans(v, 1, 1, &h), 0);
    ASSERT_EQ(map_db_end_trans(v, &h), 0);
    v->feature_level = level;
    v->vob_info_stale = 0;
}

// A check's status (low byte) and stderr as uid: uid 0 is this process,
// others run in a child with that account.
inline storage_test::child_out check_as(uid_t uid, const std::function<tbs_status_t()> &f) {
    if (uid == 0) {
        storage_test::child_out r{};
        tbs_status_t st = 0;
        r.err = stderr_of([&] { st = f(); });
        r.code = int(st & 0xff);
        return r;
    }
    return storage_test::run_as(storage_test::as::user_overriding_dac, uid, [&] { return int(f()); });
}

// A row of a check's table: the caller, the call, the status wanted, lines
// its stderr must hold, and whether it must print nothing.
struct check_row {
    const char *what;
    uid_t caller;
    std::function<tbs_status_t()> f;
    tbs_status_t want;
    std::vector<std::string> lines;
    bool silent = false;
};

inline void run_check_rows(const std::vector<check_row> &rows) {
    for (const check_row &r : rows) {
        storage_test::child_out out = check_as(r.caller, r.f);
        EXPECT_EQ(out.code, int(r.want & 0xff)) << r.what << "\n" << out.err;
        for (const std::string &l : r.lines)
            EXPECT_NE(out.err.find(l), std::string::npos) << r.what << ": " << l << "\n" << out.err;
        if (r.silent) {
            EXPECT_EQ(out.err, "") << r.what;
        }
    }
}

}  // namespace vob_test
