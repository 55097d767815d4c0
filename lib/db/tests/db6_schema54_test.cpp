// On a schema-54 database every security, VOB-property and task call is
// refused with message 87 and changes nothing, while the frees of what
// their readers hand out still work, with or without a handle.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/db/api/db6.h"
#include "lib/db/api/db6_perm.h"
#include "lib/db/api/db6_policy.h"
#include "lib/db/api/db6_task.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/vob_builder.h"
#include "lib/ks/stg.h"

namespace {

using namespace db_test;

// No body is needed: the template argument alone puts the tests on schema 54, where the sibling
// tests for these calls use S80.
class Db6Schema54 : public DbApiTest<S54> {};

// Runs a table of calls one by one and expects the same four things of each: result 1, the schema
// message, the call's own name in db_this_call, and the cursor and list pointer still at their
// starting values. A new call that needs the later schema belongs here as another row.
TEST_F(Db6Schema54, EveryCallButTheFreesIsRefused) {
    vob_builder b(h());
    // One real label type serves as policy, role map and element alike. It is the wrong kind for
    // most of these calls, so the schema message can only appear if the schema is tested before
    // the object's kind.
    const tbs_dbid_t o = b.object(kMtypeLabelType, "L");
    db_handle_t *H = h();
    // These locals are shared by the rows through reference captures and are not reset between
    // them. If a refused call moves the cursor, its own row fails and the later rows fail with it,
    // so read the first failure.
    int32_t it = 0, n = 0, flag = 0, eacl = 0;
    uint32_t un = 0, allowed = 0;
    tbs_dbid_t d = 0, dbids[4] = {}, e1, e2, e3, e4, e5;
    db_mtype_acl_list_t list{};
    db_rolemap_info_t info{};
    const credutl_sid_credentials_t creds{};
    const credutl_whole_credentials_t whole{};
    tbs_acl_permission_set_t perms = 0;
    vob_evil_twin_info_t twins{};
    // The name is a string literal behind a const_cast, because the field is a plain char pointer.
    // It must never be written to or handed to one of the free calls.
    vob_task_info_t task{0, 1, const_cast<char *>("t")}, tasks[2] = {};
    db_dbid_array_t dl = nullptr;
    const tbs_oid_t oid{1, 0, 0, 0, 0, {}};
    const tbs_sid_acl_id_t everyone{TBS_ACL_ID_KIND_EVERYONE, nullptr, const_cast<char *>(""), {}};
    vob_feature_level_t fl = 0;
    int32_t acl = 0;
    struct row {
        // The text expected in db_this_call, which need not be the C++ function's name:
        // db_ns_find_evil_twins reports itself as db_find_evil_twins.
        const char *name;
        // True for calls that change the database; the loop then starts a transaction before
        // making the call. Readers are called without one.
        bool update;
        std::function<db_status_t()> call;
    };
    // The lambdas hold references to the locals above, so the table must not outlive this test
    // body.
    const std::vector<row> rows = {
        {"db_policy_set_info", true, [&] { return db_policy_set_info(H, o, &list, &flag, &d); }},
        {"db_policy_get_info", false, [&] { return db_policy_get_info(H, o, &it, &list, -1); }},
        {"db_rolemap_set_info", true, [&] { return db_rolemap_set_info(H, o, &info, &flag); }},
        {"db_rolemap_set_policy", true, [&] { return db_rolemap_set_policy(H, o, o, &flag); }},
        {"db_rolemap_get_info", false, [&] { return db_rolemap_get_info(H, o, &it, &info, -1); }},
        {"db_effective_acl_get_info", false, [&] { return db_effective_acl_get_info(H, o, &it, &list, 0, nullptr); }},
        {"db_effective_acl_get_info_whole", false, [&] { return db_effective_acl_get_info_whole(H, o, &it, &list, 0, nullptr); }},
        {"db_policy_get_rolemaps", false, [&] { return db_policy_get_rolemaps(H, o, &it, 4, dbids, &n); }},
        {"db_rolemap_get_eacl", false, [&] { return db_rolemap_get_eacl(H, o, &eacl); }},
        {"db_rolemap_next_objs", false, [&] { return db_rolemap_next_objs(H, o, 0, &it, 4, dbids, &n); }},
        {"db_obj_get_permission", false, [&] { return db_obj_get_permission(H, o, &creds, &perms); }},
        {"db_obj_get_permission_whole", false, [&] { return db_obj_get_permission_whole(H, o, &whole, &perms); }},
        {"db_obj_check_permission", false, [&] { return db_obj_check_permission(H, o, 10, &creds, 1, &allowed); }},
        {"db_obj_check_permission_whole", false, [&] { return db_obj_check_permission_whole(H, o, 10, &whole, 1, &allowed); }},
        {"db_obj_create_with_security", true, [&] { return db_obj_create_with_security(H, &oid, 20, "L", 0, 0, nullptr, 0, &d); }},
        {"db_obj_assoc_rolemap", true, [&] { return db_obj_assoc_rolemap(H, o, o); }},
        {"db_obj_get_rolemap", false, [&] { return db_obj_get_rolemap(H, o, &d); }},
        {"db_next_objs_visible", false, [&] { return db_next_objs_visible(H, 43, &it, 4, &creds, 1, dbids, &n); }},
        {"db_next_objs_visible_whole", false, [&] { return db_next_objs_visible_whole(H, 43, &it, 4, &whole, 1, dbids, &n); }},
        {"db_obj_set_default_rolemap", true, [&] { return db_obj_set_default_rolemap(H, 20, &it, &n); }},
        {"db_security_principal_get_policies", false, [&] { return db_security_principal_get_policies(H, everyone, nullptr, 0, 0, &dl, &un); }},
        {"db_security_principal_get_policies_whole", false, [&] { return db_security_principal_get_policies_whole(H, everyone, nullptr, 0, 0, &dl, &un); }},
        {"db_security_principal_get_rolemaps", false, [&] { return db_security_principal_get_rolemaps(H, everyone, nullptr, 0, 0, &dl, &un); }},
        {"db_security_principal_get_rolemaps_whole", false, [&] { return db_security_principal_get_rolemaps_whole(H, everyone, nullptr, 0, 0, &dl, &un); }},
        {"db_vob_set_acl_enforcement", true, [&] { return db_vob_set_acl_enforcement(H, 2); }},
        {"db_vob_get_acl_enforcement", false, [&] { return db_vob_get_acl_enforcement(H, &acl); }},
        {"db_vob_set_min_client_fl", true, [&] { return db_vob_set_min_client_fl(H, 8); }},
        {"db_vob_get_min_client_fl", false, [&] { return db_vob_get_min_client_fl(H, &fl); }},
        {"db_vob_get_vob_owner", false, [&] { credutl_sid_credentials_t c{}; return db_vob_get_vob_owner(H, &c); }},
        {"db_vob_set_vob_owner", true, [&] { return db_vob_set_vob_owner(H, &creds); }},
        {"db_vob_delete_vob_owner", true, [&] { return db_vob_delete_vob_owner(H); }},
        {"db_vob_evil_twin_get_info", false, [&] { return db_vob_evil_twin_get_info(H, &twins); }},
        {"db_vob_evil_twin_set_info", true, [&] { return db_vob_evil_twin_set_info(H, &twins); }},
        {"db_find_evil_twins", false, [&] { return db_ns_find_evil_twins(H, 0, 0, &it, 1, &e1, &e2, &e3, &e4, &e5); }},
        {"db_obj_task_remove", true, [&] { return db_obj_task_remove(H, o, 0, &task); }},
        {"db_obj_tasks_associate", true, [&] { return db_obj_tasks_associate(H, o, 0, 0, tasks); }},
        {"db_obj_get_tasks", false, [&] { return db_obj_get_tasks(H, o, 0, &it, 2, tasks, &n); }},
        {"db_task_get_objs", false, [&] { return db_task_get_objs(H, &task, &it, 4, dbids, &n); }},
        {"db_task_find_vers_by_elem", false, [&] { return db_task_find_vers_by_elem(H, o, &it, 4, dbids, &n); }},
        {"db_task_next_tasks", false, [&] { return db_task_next_tasks(H, 0, nullptr, &it, 2, tasks, &n); }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Without an open transaction an updating call might be refused for that reason, and the
        // row would no longer prove anything about the schema.
        if (r.update) ASSERT_EQ(db_start_trans(H, 2, 1), 0);
        std::string err;
        EXPECT_EQ(run_err(r.call, &err), 1);
        EXPECT_NE(err.find("Invalid RPC sent for current schema from 'tester'"), std::string::npos) << err;
        // The name is recorded even though the call is refused.
        EXPECT_STREQ(db_this_call, r.name);
        EXPECT_EQ(it, 0);
        EXPECT_EQ(dl, nullptr);
        // Runs after readers too, where the test itself started nothing, and must return 0 there
        // as well. It keeps one row's transaction from reaching the db_start_trans of the next.
        ASSERT_EQ(db_abort_trans(H), 0);
    }
}

// The readers are refused on this schema, so the test builds by hand what they would hand out and
// passes it to the matching free call. The structures are made anew for each handle, since a free
// consumes them.
TEST_F(Db6Schema54, TheFreesWork) {
    db_handle_t *H = h();
    // The cast gives both list elements one type; with a bare nullptr the type of the braced list
    // could not be deduced.
    for (db_handle_t *with : {H, static_cast<db_handle_t *>(nullptr)}) {
        tbs_sid_acl_h_t a = nullptr;
        ASSERT_EQ(tbs_sid_acl_create(&a), 0);
        // The array comes from stg_malloc and the ACL from its create call because
        // db_policy_free_data takes over both; the test releases neither itself.
        auto *entries = static_cast<tbs_mtype_sid_acl_t *>(stg_malloc(sizeof(tbs_mtype_sid_acl_t)));
        entries[0] = {5, a};
        db_mtype_acl_list_t list{entries, 1};
        EXPECT_EQ(db_policy_free_data(with, &list), 0);
        EXPECT_EQ(list.entries, nullptr);
        EXPECT_STREQ(db_this_call, "db_policy_free_data");
        // An empty list, with null entries and count 0, is valid input for the free.
        db_mtype_acl_list_t none{};
        EXPECT_EQ(db_effective_acl_free_data(with, &none), 0);
        // The 7 is an arbitrary marker that names no policy. The free has to clear the bindings
        // and leave this field alone.
        db_rolemap_info_t info{7, nullptr};
        ASSERT_EQ(tbs_rolemap_acl_create(&info.bindings), 0);
        EXPECT_EQ(db_rolemap_free_data(with, &info), 0);
        EXPECT_EQ(info.bindings, nullptr);
        EXPECT_EQ(info.policy, 7u);
    }
    // The second task has a null name, which the free must accept in the middle of its work as
    // readily as an allocated one.
    vob_task_info_t tasks[2] = {{1, 1, static_cast<char *>(stg_malloc(4))}, {2, 1, nullptr}};
    EXPECT_EQ(db_obj_free_tasks(H, 2, tasks), 0);
    // The call above has already released the first name, so slot 0 needs a fresh allocation;
    // passing the old pointer on would free it twice. With a count of 1, slot 1 is not looked at.
    tasks[0].name = static_cast<char *>(stg_malloc(4));
    EXPECT_EQ(db_task_free_tasks(H, 1, tasks), 0);
    EXPECT_EQ(db_security_principal_free_list(H, nullptr, 0), 0);
    // The frees must not open a transaction, which is why this test has nothing to end or abort.
    EXPECT_EQ(H->trans_kind, 0);
}

}  // namespace
