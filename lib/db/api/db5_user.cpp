/*
 * Exports users, work entries, role maps and domains by pairing each call with a constant row: its
 * name, kind, area and source, and one function per schema. An exported function hands its row,
 * the handle, the input dbids and the arguments to the call frame, and the row's function for the
 * handle's schema does the work. Small adapters stand between where the record code answers with
 * an id or a truth value instead of a status. Listings keep their place in a cursor that the frame
 * lends to each step, reached through the caller's iteration handle.
 */
#include "lib/db/api/db5_user.h"

#include <vector>

#include "lib/db/cm/db__domain.h"
#include "lib/db/cm/db__role.h"
#include "lib/db/cm/db__user.h"
#include "lib/db/cm/db__work.h"
#include "lib/db/api/db_frame.h"

namespace {

// An ordinary answer, not a refusal: the adapters below return it as their status when the record
// code finds nothing.
constexpr db_status_t kNone = 2;

// Dbid 0 stands for not found. *user is written before the status is chosen, so a miss overwrites
// whatever the caller had there with 0.
template <class S>
db_status_t lookup_login(db_handle_t *h, tbs_dbid_t domain, const char *login, tbs_dbid_t *user) {
    *user = db__user_lookup_login_name<S>(h, domain, login);
    return *user ? 0 : kNone;
}

template <class S>
db_status_t lookup_identity(db_handle_t *h, tbs_dbid_t domain, const char *identity,
                            tbs_dbid_t *user) {
    *user = db__user_lookup_identity<S>(h, domain, identity);
    return *user ? 0 : kNone;
}

// Turns the record code's truth value into 0 or 2. The output pointers go straight through, so
// their contents after a miss are whatever the record function left in them.
template <class S>
db_status_t get_map(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t role, tbs_dbid_t **members,
                    int32_t *count) {
    return db__role_get_map<S>(h, object, role, members, count) ? 0 : kNone;
}

template <class S>
db_status_t get_users(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t role, tbs_dbid_t **users,
                      int32_t *count) {
    return db__role_get_users<S>(h, object, role, users, count) ? 0 : kNone;
}

// The count is unnamed because the array pointer alone is enough to free the array. The parameter
// stays so that the adapter takes the same arguments as the exported call.
template <class S>
void free_map(db_handle_t *, tbs_dbid_t *members, int32_t) {
    db__role_free_map<S>(members);
}

template <class S>
void free_users(db_handle_t *, tbs_dbid_t *users, int32_t) {
    db__role_free_users<S>(users);
}

// These four fix the kind, area and source, so that a row states only its name and functions.
// Frees carry area 0, the other three kinds area 1.
constexpr db_call_t U(const char *name) { return {name, DB_CALL_UPDATE, 1, DB_SRC_DB5}; }
constexpr db_call_t R(const char *name) { return {name, DB_CALL_READ, 1, DB_SRC_DB5}; }
constexpr db_call_t I(const char *name) { return {name, DB_CALL_ITER, 1, DB_SRC_DB5}; }
constexpr db_call_t F(const char *name) { return {name, DB_CALL_FREE, 0, DB_SRC_DB5}; }

constexpr db_row_t kUserSet{U("db_user_set_info"), DB__OPS(db__user_set_info)};
constexpr db_row_t kUserGet{R("db_user_get_info"), DB__OPS(db__user_get_info)};
constexpr db_row_t kUserFree{F("db_user_free_info"), DB__FREE_OPS(db__user_free_info)};
constexpr db_row_t kImageSet{U("db_user_set_image"), DB__OPS(db__user_set_image)};
constexpr db_row_t kImageGet{R("db_user_get_image"), DB__OPS(db__user_get_image)};
constexpr db_row_t kImageFree{F("db_user_free_image"), DB__FREE_OPS(db__user_free_image)};
// Rows with adapters list their instances by hand, schema 80 first and schema 54 second. Both have
// the same type, so a swapped pair would compile and run one schema's code on the other's
// database.
constexpr db_row_t kLookupLogin{R("db_user_lookup_login_name"), &lookup_login<S80>,
                                &lookup_login<S54>};
constexpr db_row_t kLookupIdentity{R("db_user_lookup_identity"), &lookup_identity<S80>,
                                   &lookup_identity<S54>};
constexpr db_row_t kWorkCreate{U("db_work_create_entry"), DB__OPS(db__work_create_entry)};
constexpr db_row_t kWorkDelete{U("db_work_delete_entry"), DB__OPS(db__work_delete_entry)};
constexpr db_row_t kWorkGet{R("db_work_get_entry"), DB__OPS(db__work_get_entry)};
constexpr db_row_t kWorkNext{I("db_work_next_entries"), DB__OPS(db__work_next_entries)};
constexpr db_row_t kRoleSet{U("db_role_set_map"), DB__OPS(db__role_set_map)};
constexpr db_row_t kRoleGet{R("db_role_get_map"), &get_map<S80>, &get_map<S54>};
constexpr db_row_t kRoleFree{F("db_role_free_map"), &free_map<S80>, &free_map<S54>};
constexpr db_row_t kRoleDelete{U("db_role_delete_map"), DB__OPS(db__role_delete_map)};
constexpr db_row_t kRoleNext{I("db_role_next_map_entries"), DB__OPS(db__role_next_map_entries)};
constexpr db_row_t kRoleUsers{R("db_role_get_users"), &get_users<S80>, &get_users<S54>};
constexpr db_row_t kRoleFreeUsers{F("db_role_free_users"), &free_users<S80>, &free_users<S54>};
constexpr db_row_t kDomainSet{U("db_domain_set_info"), DB__OPS(db__domain_set_info)};
constexpr db_row_t kDomainGet{R("db_domain_get_info"), DB__OPS(db__domain_get_info)};
constexpr db_row_t kDomainFree{F("db_domain_free_info"), DB__FREE_OPS(db__domain_free_info)};

}  // namespace

// The number of input dbids depends on the memberships, so they are gathered in a vector and
// passed by pointer and size, not as a fixed list. User 10 with domains 20 and 30 gives {10, 20,
// 30}.
db_status_t db_user_set_info(db_handle_t *h, tbs_dbid_t user, const vob_user_info_t *info) {
    std::vector<tbs_dbid_t> in{user};
    // A null pairs pointer or a count of 0 or less adds nothing, leaving the user as the only
    // input dbid. info itself must not be null, as it is read here before the frame is entered.
    for (int32_t i = 0; info->pairs && i < info->n_pairs; ++i) in.push_back(info->pairs[i].dbid);
    // The lambda gives 0 once the record function returns; it passes on no result of that
    // function.
    return db__call_n(kUserSet.call, h, in.data(), in.size(), [&] {
        kUserSet.of(h)(h, user, info);
        return db_status_t(0);
    });
}

db_status_t db_user_get_info(db_handle_t *h, tbs_dbid_t user, vob_user_info_t *info) {
    return db__run(kUserGet, h, {user}, user, info);
}

db_status_t db_user_free_info(db_handle_t *h, vob_user_info_t *info) {
    return db__run(kUserFree, h, {}, info);
}

db_status_t db_user_set_image(db_handle_t *h, tbs_dbid_t user, vob_image_kind_t kind,
                              const void *image, int32_t length) {
    return db__run(kImageSet, h, {user}, user, kind, image, length);
}

db_status_t db_user_get_image(db_handle_t *h, tbs_dbid_t user, vob_image_kind_t *kind,
                              char **image, int32_t *length) {
    return db__run(kImageGet, h, {user}, user, kind, image, length);
}

db_status_t db_user_free_image(db_handle_t *h, char *image) {
    return db__run(kImageFree, h, {}, image);
}

db_status_t db_user_lookup_login_name(db_handle_t *h, tbs_dbid_t domain, const char *login,
                                      tbs_dbid_t *user) {
    return db__run(kLookupLogin, h, {}, domain, login, user);
}

db_status_t db_user_lookup_identity(db_handle_t *h, tbs_dbid_t domain, const char *identity,
                                    tbs_dbid_t *user) {
    return db__run(kLookupIdentity, h, {}, domain, identity, user);
}

// The first braced list holds the input dbids, the second the objects that must exist before the
// record code runs.
db_status_t db_work_create_entry(db_handle_t *h, tbs_dbid_t task, tbs_dbid_t user,
                                 tbs_dbid_t view, tbs_dbid_t *entry) {
    // Schema 54 reads the task by key only.
    return db__run_known(kWorkCreate, h, {task, user, view}, {task}, task, user, view, entry);
}

db_status_t db_work_delete_entry(db_handle_t *h, tbs_dbid_t entry) {
    return db__run(kWorkDelete, h, {entry}, entry);
}

db_status_t db_work_get_entry(db_handle_t *h, tbs_dbid_t entry, tbs_dbid_t *task,
                              tbs_dbid_t *user, tbs_dbid_t *view) {
    return db__run(kWorkGet, h, {entry}, entry, task, user, view);
}

// *count is cleared before the frame is entered, so a step that is refused early reports no
// entries instead of a stale number.
db_status_t db_work_next_entries(db_handle_t *h, tbs_dbid_t task, tbs_dbid_t user,
                                 tbs_dbid_t view, int32_t *iter_h, int32_t max,
                                 tbs_dbid_t *entries, int32_t *count) {
    *count = 0;
    // Handle 0 marks the first step. The frame is given iter_h as well, so the test is made here,
    // before anything can change the handle.
    const bool first = *iter_h == 0;
    return db__iter_call(kWorkNext.call, h, {task, user, view}, iter_h, [&](db__cursor_t **c) {
        // Later steps go on from the cursor without repeating this lookup. The view is an input
        // dbid but is not looked up here, so this check does not refuse an unknown one.
        if (first) db__require_objects(h, {task, user});
        kWorkNext.of(h)(h, task, user, view, c, max, entries, count);
    });
}

// The members are in neither list: only the object and the role are recorded and looked up, and
// judging the members is left to the record code.
db_status_t db_role_set_map(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t role,
                            const tbs_dbid_t *members, int32_t count) {
    return db__run_known(kRoleSet, h, {object, role}, {object, role}, object, role, members, count);
}

db_status_t db_role_get_map(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t role,
                            tbs_dbid_t **members, int32_t *count) {
    return db__run_known(kRoleGet, h, {object, role}, {object, role}, object, role, members, count);
}

db_status_t db_role_free_map(db_handle_t *h, tbs_dbid_t *members, int32_t count) {
    return db__run(kRoleFree, h, {}, members, count);
}

// Role 0 passes through both lists like a real role, so the delete-all form depends on the lookup
// letting 0 through.
db_status_t db_role_delete_map(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t role) {
    return db__run_known(kRoleDelete, h, {object, role}, {object, role}, object, role);
}

// objects and roles are filled in parallel, entry i of both making one pair, so each needs room
// for max values.
db_status_t db_role_next_map_entries(db_handle_t *h, tbs_dbid_t object, int32_t *iter_h,
                                     int32_t max, tbs_dbid_t *objects, tbs_dbid_t *roles,
                                     int32_t *count) {
    *count = 0;
    const bool first = *iter_h == 0;
    return db__iter_call(kRoleNext.call, h, {object}, iter_h, [&](db__cursor_t **c) {
        // As in db_work_next_entries, the filter is looked up on the first step only.
        if (first) db__require_objects(h, {object});
        kRoleNext.of(h)(h, object, c, max, objects, roles, count);
    });
}

db_status_t db_role_get_users(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t role,
                              tbs_dbid_t **users, int32_t *count) {
    return db__run_known(kRoleUsers, h, {object, role}, {object, role}, object, role, users, count);
}

db_status_t db_role_free_users(db_handle_t *h, tbs_dbid_t *users, int32_t count) {
    return db__run(kRoleFreeUsers, h, {}, users, count);
}

db_status_t db_domain_set_info(db_handle_t *h, tbs_dbid_t domain, const vob_domain_info_t *info) {
    return db__run(kDomainSet, h, {domain}, domain, info);
}

db_status_t db_domain_get_info(db_handle_t *h, tbs_dbid_t domain, vob_domain_info_t *info) {
    return db__run(kDomainGet, h, {domain}, domain, info);
}

db_status_t db_domain_free_info(db_handle_t *h, vob_domain_info_t *info) {
    return db__run(kDomainFree, h, {}, info);
}
