/*
 * Adapts the exported policy, role map and effective-ACL calls to the record code. A constexpr row
 * joins a call's name and kind with its record operation, and r.of(h) picks the operation for the
 * handle. One-step calls run in db__call and readers in pieces in db__iter_call, with the caller
 * keeping the continuation id between steps. Inside the frame the named dbids are looked up before
 * the record code runs, and its lists are then handed to the caller. The free calls enter no frame
 * and give those lists back.
 */
#include "lib/db/api/db6_policy.h"

#include <algorithm>
#include <cstring>

#include "lib/db/core/db__err.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__src.h"
#include "lib/db/core/db__stats.h"
#include "lib/db/api/db_frame.h"
#include "lib/ks/stg.h"

namespace {

// R and U describe calls without a continuation id, and their rows go to db__call. Rows built with
// P go to db__iter_call, so changing a row's builder means changing the runner as well.
constexpr db_call_t R(const char *name) { return {name, DB_CALL_READ, 1, DB_SRC_DB6}; }
constexpr db_call_t U(const char *name) { return {name, DB_CALL_UPDATE, 1, DB_SRC_DB6}; }
// The readers in pieces: their input dbid registered on every step.
constexpr db_call_t P(const char *name) {
    return {name, DB_CALL_ITER, 1, DB_SRC_DB6, nullptr, DB_DBIDS_EVERY};
}

constexpr db_row_t kPolicySet{U("db_policy_set_info"), DB__OPS(db__security_policy_set_info)};
constexpr db_row_t kPolicyGet{P("db_policy_get_info"), DB__OPS(db__security_policy_get_info)};
constexpr db_row_t kRolemapSet{U("db_rolemap_set_info"), DB__OPS(db__security_rolemap_set_info)};
constexpr db_row_t kRolemapSetPolicy{U("db_rolemap_set_policy"),
                                     DB__OPS(db__security_rolemap_set_policy)};
constexpr db_row_t kRolemapGet{P("db_rolemap_get_info"), DB__OPS(db__security_rolemap_get_info)};
constexpr db_row_t kEaclGet{P("db_effective_acl_get_info"),
                            DB__OPS(db__security_effective_acl_get_info)};
constexpr db_row_t kEaclGetWhole{P("db_effective_acl_get_info_whole"),
                                 DB__OPS(db__security_effective_acl_get_info_whole)};
constexpr db_row_t kPolicyRolemaps{P("db_policy_get_rolemaps"),
                                   DB__OPS(db__security_policy_get_rolemaps)};
constexpr db_row_t kRolemapEacl{R("db_rolemap_get_eacl"), DB__OPS(db__security_rolemap_get_eacl)};
constexpr db_row_t kRolemapObjs{P("db_rolemap_next_objs"), DB__OPS(db__security_rolemap_next_objs)};

// A free of what a reader handed out: no frame, no transaction, no
// handle check; the handle (may be null) only counts the call and picks
// the schema.
template <class F>
db_status_t free_call(const char *name, db_handle_t *h, F &&free54_or_80) {
    db_this_call = name;
    if (h) {
        db__stats_collect_test(h->stats);
        db__stats_print_cond(h->stats);
        db__stats_start_call(h->stats, name);
    }
    // A null handle stops the test before h->schema is read and gives false, the schema-80 free.
    // 53 counts as 54 here, as it does in schema80.
    free54_or_80(h && (h->schema == 54 || h->schema == 53));
    return 0;
}

// Schema 54 refuses before any argument is looked at.
void schema80(db_handle_t *h) {
    if (h->schema == 54 || h->schema == 53) db__err_schema_stub(h, DB__SRC_SECURITY, __LINE__);
}

// A policy or role map the caller names, which the record code reads by
// key only: 8 when it is not there.
void known(db_handle_t *h, tbs_dbid_t dbid) { DB__BY_SCHEMA(h, db__obj_get_obj_mtype)(h, dbid); }

// An iterating row whose record code answers a status of its own.
template <class Op, class... A>
db_status_t iter_status(const db_row_t<Op> &r, db_handle_t *h, tbs_dbid_t key, int32_t *iter_h,
                        A... a) {
    db_status_t st = 0;
    // The frame's result and the record code's status travel separately: the lambda returns
    // nothing and leaves its status in st. known comes first because the record code would not
    // notice a missing key.
    const db_status_t r0 = db__iter_call(r.call, h, {key}, iter_h, [&](db__cursor_t **c) {
        known(h, key);
        st = db_status_t(r.of(h)(h, key, c, a...));
    });
    // The frame's result wins. If the frame is refused with 24, st is still 0 and 24 is returned;
    // if the frame ends with 0 and the record code said 8, the caller gets 8.
    return r0 ? r0 : st;
}

// The record layer's effective ACL into a list of 45 entries' room.
void eacl_out(db_handle_t *h, db__security_eacl_data_t *data, db_mtype_acl_list_t *eacl) {
    // Emptied before the allocation, so a failure leaves the caller a list without a stale
    // pointer.
    eacl->entries = nullptr;
    eacl->count = 0;
    // The room is always 45 entries, whatever the count. An empty answer therefore still carries a
    // block, and the caller must free it after a status of 8 too.
    auto *entries = static_cast<tbs_mtype_sid_acl_t *>(
        stg_malloc(sizeof(tbs_mtype_sid_acl_t) * DB_SECURITY_MTYPES));
    if (!entries) {
        // The ACLs in data have no other owner yet, so they are released before the error is
        // raised.
        db__security_effective_acl_free_data<S80>(data);
        db__err_internal(h, DB_SRC_DB6, __LINE__);
    }
    // Keeps the copy inside the block: a count of 46 becomes 45, and -1 becomes 0, which copies
    // nothing.
    const int32_t n = std::clamp(data->count, 0, DB_SECURITY_MTYPES);
    // A shallow copy: the ACL blocks the entries point to now belong to the list. Freeing data
    // after this point would leave the caller with dangling pointers.
    std::memcpy(entries, data->pairs, sizeof *entries * size_t(n));
    eacl->entries = entries;
    eacl->count = uint32_t(n);
}

// A per-kind list freed by the policy's record code (entries and ACLs are
// heap blocks alike in both lists).
void free_list(db_mtype_acl_list_t *list, bool s54) {
    if (!list) return;
    // The record code counts in int32_t. A count of 3000000000 is held at 2147483647 here, where a
    // bare cast would make it negative.
    db__security_policy_data_t data{int32_t(std::min<uint32_t>(list->count, INT32_MAX)),
                                    list->entries};
    if (s54) db__security_policy_free_data<S54>(&data);
    else db__security_policy_free_data<S80>(&data);
    // The list record is the caller's and outlives the free; reset, it no longer points to
    // released blocks.
    list->entries = nullptr;
    list->count = 0;
}

}  // namespace

db_status_t db_policy_set_info(db_handle_t *h, tbs_dbid_t policy, const db_mtype_acl_list_t *acls,
                               int32_t *changed, tbs_dbid_t *rolemap) {
    return db__call(kPolicySet.call, h, {policy}, [&] {
        schema80(h);
        // Comes after the schema test, so a schema-54 database answers 87 even for a null list.
        // Null entries are accepted with a count of 0, which is how a policy is stored without
        // ACLs.
        DB__REQUIRE(h, acls && (acls->count == 0 || acls->entries), DB_SRC_DB6);
        // Guards the cast below: 2147483648 would turn into a negative count.
        DB__REQUIRE(h, acls->count <= uint32_t(INT32_MAX), DB_SRC_DB6);
        known(h, policy);
        // Only borrows the caller's array for the call; nothing is copied or freed here.
        const db__security_policy_data_t data{int32_t(acls->count), acls->entries};
        kPolicySet.of(h)(h, policy, &data, changed, rolemap);
        return db_status_t(0);
    });
}

db_status_t db_policy_get_info(db_handle_t *h, tbs_dbid_t policy, int32_t *iter_h,
                               db_mtype_acl_list_t *acls, int32_t max) {
    db_status_t st = 0;
    const db_status_t r = db__iter_call(kPolicyGet.call, h, {policy}, iter_h, [&](db__cursor_t **c) {
        // Nothing is written for a piece size the list cannot hold.
        schema80(h);
        // -1 asks for everything and 1 or more bounds the piece; 0 and -2 are refused while acls
        // still holds what the caller put there.
        DB__REQUIRE(h, max > 0 || max == -1, DB_SRC_DB6);
        known(h, policy);
        db__security_policy_data_t data{};
        st = db_status_t(kPolicyGet.of(h)(h, policy, c, &data, max));
        // Also runs when the status is 8, so acls is overwritten then too. The entry array passes
        // to the caller without a copy and goes back through db_policy_free_data.
        acls->entries = data.pairs;
        acls->count = uint32_t(std::max(data.count, 0));
    });
    return r ? r : st;
}

db_status_t db_policy_free_data(db_handle_t *h, db_mtype_acl_list_t *acls) {
    return free_call("db_policy_free_data", h, [&](bool s54) { free_list(acls, s54); });
}

db_status_t db_rolemap_set_info(db_handle_t *h, tbs_dbid_t rolemap, const db_rolemap_info_t *info,
                                int32_t *changed) {
    return db__call(kRolemapSet.call, h, {rolemap}, [&] {
        known(h, rolemap);
        kRolemapSet.of(h)(h, rolemap, info, changed);
        return db_status_t(0);
    });
}

db_status_t db_rolemap_set_policy(db_handle_t *h, tbs_dbid_t rolemap, tbs_dbid_t policy,
                                  int32_t *changed) {
    // Both dbids are registered and both are looked up, the role map first, so it is the one
    // reported when neither exists.
    return db__call(kRolemapSetPolicy.call, h, {rolemap, policy}, [&] {
        known(h, rolemap);
        known(h, policy);
        kRolemapSetPolicy.of(h)(h, rolemap, policy, changed);
        return db_status_t(0);
    });
}

db_status_t db_rolemap_get_info(db_handle_t *h, tbs_dbid_t rolemap, int32_t *iter_h,
                                db_rolemap_info_t *info, int32_t max) {
    // Needs no conversion, unlike the policy reader: db_rolemap_info_t is the record code's own
    // type, so info goes straight through.
    return iter_status(kRolemapGet, h, rolemap, iter_h, info, max);
}

db_status_t db_rolemap_free_data(db_handle_t *h, db_rolemap_info_t *info) {
    return free_call("db_rolemap_free_data", h, [&](bool s54) {
        if (s54) db__security_rolemap_free_data<S54>(info);
        else db__security_rolemap_free_data<S80>(info);
    });
}

// Shared body of the two effective-ACL reads. Filter and row must belong together: the SID filter
// with kEaclGet, the whole-credentials filter with kEaclGetWhole. Without a filter, f stays zeroed
// and its parts are null.
template <class Filter, class EaclOp>
static db_status_t eacl_get(const db_row_t<EaclOp> &row, db_handle_t *h, tbs_dbid_t rolemap,
                            int32_t *iter_h, db_mtype_acl_list_t *eacl, int32_t max,
                            const db_eacl_filter_t *filter) {
    Filter f{};
    if (filter) {
        // creds arrives as const void *, so the compiler cannot tell a SID record from a whole
        // one; the exported call chosen by the caller decides how the memory is read.
        f.creds = static_cast<decltype(f.creds)>(filter->creds);
        // The pointer is copied, not the kind, which is how a 2 comes back to the caller as 5.
        f.mtype = filter->mtype;
        f.perms = filter->perms;
    }
    db_status_t st = 0;
    const db_status_t r = db__iter_call(row.call, h, {rolemap}, iter_h, [&](db__cursor_t **c) {
        // 0 stands for the default role map and is no object to look up.
        if (rolemap) known(h, rolemap);
        db__security_eacl_data_t data{};
        st = db_status_t(row.of(h)(h, rolemap, c, &data, max, &f));
        // Done whatever the status, so a role map without an effective ACL gives 8 together with a
        // list of count 0.
        eacl_out(h, &data, eacl);
    });
    return r ? r : st;
}

db_status_t db_effective_acl_get_info(db_handle_t *h, tbs_dbid_t rolemap, int32_t *iter_h,
                                      db_mtype_acl_list_t *eacl, int32_t max,
                                      const db_eacl_filter_t *filter) {
    return eacl_get<db__security_eacl_filter_t>(kEaclGet, h, rolemap, iter_h, eacl, max, filter);
}

db_status_t db_effective_acl_get_info_whole(db_handle_t *h, tbs_dbid_t rolemap, int32_t *iter_h,
                                            db_mtype_acl_list_t *eacl, int32_t max,
                                            const db_eacl_filter_t *filter) {
    return eacl_get<db__security_eacl_filter_whole_t>(kEaclGetWhole, h, rolemap, iter_h, eacl, max,
                                                      filter);
}

db_status_t db_effective_acl_free_data(db_handle_t *h, db_mtype_acl_list_t *eacl) {
    return free_call("db_effective_acl_free_data", h, [&](bool s54) { free_list(eacl, s54); });
}

db_status_t db_policy_get_rolemaps(db_handle_t *h, tbs_dbid_t policy, int32_t *iter_h,
                                   int32_t max, tbs_dbid_t *out, int32_t *count) {
    *count = 0;
    // count was zeroed before the frame, so a call refused on entry or for an unknown policy
    // reports no role maps.
    return db__iter_call(kPolicyRolemaps.call, h, {policy}, iter_h, [&](db__cursor_t **c) {
        known(h, policy);
        kPolicyRolemaps.of(h)(h, policy, c, max, out, count);
    });
}

db_status_t db_rolemap_get_eacl(db_handle_t *h, tbs_dbid_t rolemap, int32_t *eacl) {
    return db__call(kRolemapEacl.call, h, {rolemap}, [&] {
        // When the lookup fails, *eacl is not written; a 0 in it after success means the role map
        // has no effective ACL.
        known(h, rolemap);
        *eacl = int32_t(kRolemapEacl.of(h)(h, rolemap));
        return db_status_t(0);
    });
}

db_status_t db_rolemap_next_objs(db_handle_t *h, tbs_dbid_t eacl, vob_mtype_t mtype,
                                 int32_t *iter_h, int32_t max, tbs_dbid_t *out, int32_t *count) {
    *count = 0;
    // The key is the effective-ACL id that db_rolemap_get_eacl answers, not the dbid of the role
    // map.
    return db__iter_call(kRolemapObjs.call, h, {eacl}, iter_h, [&](db__cursor_t **c) {
        kRolemapObjs.of(h)(h, eacl, mtype, c, max, out, count);
    });
}
