/*
 * Puts the process calls on top of the schema templates: a constexpr row ties a call's name and
 * kind to an S80 and an S54 function, and the exported function sends its arguments through that
 * row. Calls with a fixed set of dbids go by db__run, or by db__run_known when objects have to
 * exist first. The rule finder, whose dbid list varies in length, uses db__call_n, and the two
 * iterators use db__iter_call; these pick the schema function themselves with of(h). Small
 * adapters stand between a row and the record code where types or results differ. No state is held
 * here between calls, so what a find or get call returns stays with the caller until the matching
 * free.
 */
#include "lib/db/api/db5_proc.h"

#include <vector>

#include "lib/db/cm/db__proc.h"
#include "lib/db/api/db_frame.h"

namespace {

// Status for a lookup that ran properly but found nothing, as distinct from a refusal.
constexpr db_status_t kNone = 2;

// The record function answers found or not found, while the row needs a status: true becomes 0,
// false becomes 2. Without this step, found would reach the caller as a nonzero status.
template <class S>
db_status_t get_var(db_handle_t *h, tbs_dbid_t object, const char *name,
                    vob_procdef_pvar_type_t *type, vob_mtype_t *mtype, char **value) {
    return db__process_get_var<S>(h, object, name, type, mtype, value) ? 0 : kNone;
}

// The exported types are unsigned counts, enums and a tbs_boolean_t, the record function takes
// plain integers. The conversions are kept here so that the row can hold one function for each
// schema.
template <class S>
void find_app_rules(db_handle_t *h, uint32_t n, const tbs_dbid_t *activities,
                    const vob_procdef_orig_act_flags_t *flags, vob_procdef_op_t op,
                    vob_mtype_t mtype, vob_mtype_class_t mtype_class, uint32_t n_items,
                    const db_process_item_t *items, tbs_dbid_t user, tbs_boolean_t all_rules,
                    int32_t *count, db_process_app_rule_t **rules) {
    // Has to come before the casts below: 2147483647 still fits, but 2147483648 would turn into a
    // negative int32_t and reach the finder as a negative count.
    DB__REQUIRE(h, n <= INT32_MAX && n_items <= INT32_MAX, DB_SRC_DB5);
    // The flag is reduced to 1 or 0, so an all_rules of 5 arrives as 1.
    db__process_find_app_rules<S>(h, int32_t(n), activities, flags, uint32_t(op), mtype,
                                  uint32_t(mtype_class), int32_t(n_items), items, user,
                                  all_rules ? 1 : 0, count, rules);
}

template <class S>
void find_app_actions(db_handle_t *h, uint32_t n, const db_process_app_rule_t *rules,
                      tbs_dbid_t user, tbs_boolean_t keep_all, int32_t *count,
                      db_process_app_action_t **actions) {
    // The same bound as for the rule finder, here on the number of rules, since n is narrowed to
    // int32_t in the next call.
    DB__REQUIRE(h, n <= INT32_MAX, DB_SRC_DB5);
    db__process_find_app_actions<S>(h, int32_t(n), rules, user, keep_all ? 1 : 0, count, actions);
}

// There is no count to narrow; the adapter is needed only to turn the boolean into 1 or 0.
template <class S>
void guide_rules(db_handle_t *h, tbs_dbid_t activity, tbs_dbid_t user, tbs_dbid_t state,
                 tbs_boolean_t all_rules, int32_t *count, db_process_app_rule_t **rules) {
    db__process_find_app_guide_rules<S>(h, activity, user, state, all_rules ? 1 : 0, count, rules);
}

constexpr db_call_t U(const char *name) { return {name, DB_CALL_UPDATE, 1, DB_SRC_DB5}; }
constexpr db_call_t R(const char *name) { return {name, DB_CALL_READ, 1, DB_SRC_DB5}; }
constexpr db_call_t I(const char *name) { return {name, DB_CALL_ITER, 1, DB_SRC_DB5}; }
constexpr db_call_t F(const char *name) { return {name, DB_CALL_FREE, 0, DB_SRC_DB5}; }

// The schema is chosen at run time from the handle, and whichever function is chosen gets the same
// arguments. A change to one schema's parameters therefore has to be made in the other as well.
constexpr db_row_t kSet{U("db_process_set_procdef"), DB__OPS(db__process_set_procdef)};
constexpr db_row_t kGet{R("db_process_get_procdef"), DB__OPS(db__process_get_procdef)};
constexpr db_row_t kFree{F("db_process_free_procdef"), DB__FREE_OPS(db__process_free_procdef)};
constexpr db_row_t kDelete{U("db_process_delete_procdef"), DB__OPS(db__process_delete_procdef)};
constexpr db_row_t kAddRef{U("db_process_add_procdef_ref"), DB__OPS(db__process_add_procdef_ref)};
constexpr db_row_t kGetRefs{R("db_process_get_procdef_ref_cnt"),
                            DB__OPS(db__process_get_procdef_ref_cnt)};
constexpr db_row_t kSetRefs{U("db_process_set_procdef_ref_cnt"),
                            DB__OPS(db__process_set_procdef_ref_cnt)};
constexpr db_row_t kRmRef{U("db_process_rm_procdef_ref"), DB__OPS(db__process_rm_procdef_ref)};
constexpr db_row_t kVerUuid{R("db_process_get_procdef_ver_uuid"),
                            DB__OPS(db__process_get_procdef_ver_uuid)};
constexpr db_row_t kSubrLibs{R("db_process_find_subr_libs"), DB__OPS(db__process_find_subr_libs)};
constexpr db_row_t kFreeSubrLibs{F("db_process_free_subr_libs"),
                                 DB__FREE_OPS(db__process_free_subr_libs)};
constexpr db_row_t kNextProcdef{I("db_process_next_procdef"), DB__OPS(db__process_next_procdef)};
// Names the adapters directly instead of using DB__OPS, because the exported argument types have
// to be converted on the way. The guide rule, action and variable lookups below do so too.
constexpr db_row_t kAppRules{R("db_process_find_app_rules"), &find_app_rules<S80>,
                             &find_app_rules<S54>};
constexpr db_row_t kFreeAppRules{F("db_process_free_app_rules"),
                                 DB__FREE_OPS(db__process_free_app_rules)};
constexpr db_row_t kGuideRules{R("db_process_find_app_guide_rules"), &guide_rules<S80>,
                               &guide_rules<S54>};
constexpr db_row_t kFreeGuideRules{F("db_process_free_app_guide_rules"),
                                   DB__FREE_OPS(db__process_free_app_guide_rules)};
constexpr db_row_t kAppActions{R("db_process_find_app_actions"), &find_app_actions<S80>,
                               &find_app_actions<S54>};
constexpr db_row_t kFreeAppActions{F("db_process_free_app_actions"),
                                   DB__FREE_OPS(db__process_free_app_actions)};
constexpr db_row_t kSetVar{U("db_process_set_var"), DB__OPS(db__process_set_var)};
constexpr db_row_t kGetVar{R("db_process_get_var"), &get_var<S80>, &get_var<S54>};
constexpr db_row_t kFreeVar{F("db_process_free_var"), DB__FREE_OPS(db__process_free_var)};
constexpr db_row_t kNextVars{I("db_process_next_vars"), DB__OPS(db__process_next_vars)};
constexpr db_row_t kFreeNextVars{F("db_process_free_next_vars"),
                                 DB__FREE_OPS(db__process_free_next_vars)};
constexpr db_row_t kDeleteVar{U("db_process_delete_var"), DB__OPS(db__process_delete_var)};
constexpr db_row_t kDeleteVarAll{U("db_process_delete_var_all"),
                                 DB__OPS(db__process_delete_var_all)};

}  // namespace

db_status_t db_process_set_procdef(db_handle_t *h, const tbs_uuid_t *uuid, tbs_dbid_t version,
                                   const vob_procdef_rec_t *def) {
    // The first list holds the input dbids of the call, the second the objects that are looked up
    // before the record code runs. The version stands in both, so an unknown one is refused before
    // a definition is stored.
    return db__run_known(kSet, h, {version}, {version}, uuid, version, def);
}

db_status_t db_process_get_procdef(db_handle_t *h, const tbs_uuid_t *uuid, tbs_dbid_t *version,
                                   vob_procdef_rec_t **def) {
    // The list is empty because the only input is a uuid; version is an output here, and its old
    // content must not be taken for an input dbid.
    return db__run(kGet, h, {}, uuid, version, def);
}

db_status_t db_process_free_procdef(db_handle_t *h, vob_procdef_rec_t *def) {
    return db__run(kFree, h, {}, def);
}

db_status_t db_process_delete_procdef(db_handle_t *h, const tbs_uuid_t *uuid) {
    return db__run(kDelete, h, {}, uuid);
}

db_status_t db_process_add_procdef_ref(db_handle_t *h, const tbs_uuid_t *uuid) {
    return db__run(kAddRef, h, {}, uuid);
}

db_status_t db_process_get_procdef_ref_cnt(db_handle_t *h, const tbs_uuid_t *uuid, int32_t *count) {
    return db__run(kGetRefs, h, {}, uuid, count);
}

db_status_t db_process_set_procdef_ref_cnt(db_handle_t *h, const tbs_uuid_t *uuid, int32_t count) {
    return db__run(kSetRefs, h, {}, uuid, count);
}

db_status_t db_process_rm_procdef_ref(db_handle_t *h, const tbs_uuid_t *uuid,
                                      int32_t drop_version, int32_t *count) {
    return db__run(kRmRef, h, {}, uuid, drop_version, count);
}

db_status_t db_process_get_procdef_ver_uuid(db_handle_t *h, tbs_dbid_t version, tbs_uuid_t *uuid) {
    // Here the version is an input, so it is listed, but with plain db__run there is no separate
    // lookup ahead of the record code.
    return db__run(kVerUuid, h, {version}, version, uuid);
}

db_status_t db_process_find_subr_libs(db_handle_t *h, const tbs_uuid_t *uuid,
                                      vob_procdef_exec_type_t exec_type, int32_t *count,
                                      vob_procdef_subr_library_t **libs) {
    return db__run(kSubrLibs, h, {}, uuid, exec_type, count, libs);
}

db_status_t db_process_free_subr_libs(db_handle_t *h, int32_t count,
                                      vob_procdef_subr_library_t *libs) {
    return db__run(kFreeSubrLibs, h, {}, count, libs);
}

// count is cleared before the frame is entered, so a step that is refused leaves 0 and not the
// number of the step before. It must point to valid storage even then.
db_status_t db_process_next_procdef(db_handle_t *h, int32_t *iter_h, int32_t max,
                                    tbs_uuid_t *uuids, tbs_dbid_t *versions, int32_t *count) {
    *count = 0;
    // The record code works on the cursor that db__iter_call supplies, not on iter_h itself; the
    // caller only passes the same iter_h from step to step.
    return db__iter_call(kNextProcdef.call, h, {}, iter_h, [&](db__cursor_t **c) {
        kNextProcdef.of(h)(h, c, max, uuids, versions, count);
    });
}

db_status_t db_process_find_app_rules(db_handle_t *h, uint32_t n, const tbs_dbid_t *activities,
                                      const vob_procdef_orig_act_flags_t *flags,
                                      vob_procdef_op_t op, vob_mtype_t mtype,
                                      vob_mtype_class_t mtype_class, uint32_t n_items,
                                      const db_process_item_t *items, tbs_dbid_t user,
                                      tbs_boolean_t all_rules, int32_t *count,
                                      db_process_app_rule_t **rules) {
    // The input dbids start with the user, followed by the activities: user 7 with activities 11
    // and 12 gives 7, 11, 12. A vector is used because n is known only at run time.
    std::vector<tbs_dbid_t> in{user};
    // With a null activities pointer or n of 0 the list holds the user alone.
    for (uint32_t i = 0; activities && i < n; ++i) in.push_back(activities[i]);
    return db__call_n(kAppRules.call, h, in.data(), in.size(), [&] {
        // Comes before the finder so that an unknown user is refused before rules are matched.
        // Only the user is looked up at this point; the activities go in through the input list.
        db__require_objects(h, {user});
        kAppRules.of(h)(h, n, activities, flags, op, mtype, mtype_class, n_items, items, user,
                        all_rules, count, rules);
        // The finder returns no status, so a completed search gives 0 even if no rule applies; the
        // caller has to look at count and rules.
        return db_status_t(0);
    });
}

db_status_t db_process_free_app_rules(db_handle_t *h, int32_t count, db_process_app_rule_t *rules) {
    return db__run(kFreeAppRules, h, {}, count, rules);
}

db_status_t db_process_find_app_guide_rules(db_handle_t *h, tbs_dbid_t activity, tbs_dbid_t user,
                                            tbs_dbid_t state, tbs_boolean_t all_rules,
                                            int32_t *count, db_process_app_rule_t **rules) {
    // All three dbids are both inputs and objects that must exist. Keep the order activity, user,
    // state in the arguments: they share one type, so the compiler would not notice a swap.
    return db__run_known(kGuideRules, h, {activity, user, state}, {activity, user, state}, activity,
                         user, state, all_rules, count, rules);
}

db_status_t db_process_free_app_guide_rules(db_handle_t *h, int32_t count,
                                            db_process_app_rule_t *rules) {
    return db__run(kFreeGuideRules, h, {}, count, rules);
}

db_status_t db_process_find_app_actions(db_handle_t *h, uint32_t n,
                                        const db_process_app_rule_t *rules, tbs_dbid_t user,
                                        tbs_boolean_t keep_all, int32_t *count,
                                        db_process_app_action_t **actions) {
    // rules is an array of the type the rule finders return, so it must not be freed before this
    // call is done. The actions are a separate result with a free call of their own.
    return db__run_known(kAppActions, h, {user}, {user}, n, rules, user, keep_all, count, actions);
}

db_status_t db_process_free_app_actions(db_handle_t *h, int32_t count,
                                        db_process_app_action_t *actions) {
    return db__run(kFreeAppActions, h, {}, count, actions);
}

db_status_t db_process_set_var(db_handle_t *h, tbs_dbid_t object, const char *name,
                               vob_procdef_pvar_type_t type, vob_mtype_t mtype, const char *value) {
    return db__run_known(kSetVar, h, {object}, {object}, object, name, type, mtype, value);
}

db_status_t db_process_get_var(db_handle_t *h, tbs_dbid_t object, const char *name,
                               vob_procdef_pvar_type_t *type, vob_mtype_t *mtype, char **value) {
    // Two failures stay apart: an unknown object is stopped by the lookup with 8, while a known
    // object without the variable gets 2 from get_var.
    return db__run_known(kGetVar, h, {object}, {object}, object, name, type, mtype, value);
}

db_status_t db_process_free_var(db_handle_t *h, char *value) {
    return db__run(kFreeVar, h, {}, value);
}

// name and value are set to null before the frame is entered, so neither a refused step nor the
// step after the last leaves the caller with strings it has already freed.
db_status_t db_process_next_vars(db_handle_t *h, tbs_dbid_t object, int32_t *iter_h, char **name,
                                 vob_procdef_pvar_type_t *type, vob_mtype_t *mtype, char **value) {
    *name = *value = nullptr;
    // Must be read before db__iter_call, which is handed iter_h and may change it. A value of 0
    // marks the first step.
    const bool first = *iter_h == 0;
    return db__iter_call(kNextVars.call, h, {object}, iter_h, [&](db__cursor_t **c) {
        // The object is looked up once, when the iteration starts; a later step, with iter_h not
        // 0, goes straight to the record code.
        if (first) db__require_objects(h, {object});
        kNextVars.of(h)(h, object, c, name, type, mtype, value);
    });
}

db_status_t db_process_free_next_vars(db_handle_t *h, char *name, char *value) {
    // Takes both strings of one step together, unlike db_process_free_var, which takes a single
    // value from db_process_get_var.
    return db__run(kFreeNextVars, h, {}, name, value);
}

db_status_t db_process_delete_var(db_handle_t *h, tbs_dbid_t object, const char *name) {
    // Deleting asks for a known object too, so a wrong dbid is reported and does not pass for a
    // variable that was already gone.
    return db__run_known(kDeleteVar, h, {object}, {object}, object, name);
}

db_status_t db_process_delete_var_all(db_handle_t *h, tbs_dbid_t object) {
    return db__run_known(kDeleteVarAll, h, {object}, {object}, object);
}
