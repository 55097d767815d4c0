// Exported calls of process definitions (each named by a uuid, reference
// counted, optionally tied to the version that holds it), of the finders
// of the rules and actions that apply to an operation, and of the process
// variables of objects, in both schemas.  Each runs in the call frame,
// area 1; refusals name lib\db\db5.  What the get and find calls return is
// new, for the matching free call.
//
// The calls by uuid pass the record code's answer on: 0 when a definition
// has the uuid, 2 when none has.
//
// Lookups that find nothing give 2 (a variable among them); the null uuid
// gives 0 and changes nothing.  Objects the record code reads by key only
// (a definition's version, the finders' user, state and activity, variable
// objects) are looked up first (db__require_objects), so an unknown one is
// the caller's 8.  Frees are DB_CALL_FREE rows.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/db/cm/db__proc_match.h"
#include "lib/db/api/db_handle.h"
#include "lib/tbs/tbs_procdef_xdr.h"

// ---- definitions ----

// A uuid that has a definition already, and a state that names no object,
// are refused.  The count starts at 1 with a version, else at 0.
db_status_t db_process_set_procdef(db_handle_t *h, const tbs_uuid_t *uuid, tbs_dbid_t version,
                                   const vob_procdef_rec_t *def);
// 2: *version 0, *def null.
db_status_t db_process_get_procdef(db_handle_t *h, const tbs_uuid_t *uuid, tbs_dbid_t *version,
                                   vob_procdef_rec_t **def);
db_status_t db_process_free_procdef(db_handle_t *h, vob_procdef_rec_t *def);
// 0 and nothing deleted for the null uuid.
db_status_t db_process_delete_procdef(db_handle_t *h, const tbs_uuid_t *uuid);
db_status_t db_process_add_procdef_ref(db_handle_t *h, const tbs_uuid_t *uuid);
db_status_t db_process_get_procdef_ref_cnt(db_handle_t *h, const tbs_uuid_t *uuid, int32_t *count);
db_status_t db_process_set_procdef_ref_cnt(db_handle_t *h, const tbs_uuid_t *uuid, int32_t count);
// One reference less (schema 80 stays at 1 or above, 54 at 0 or above;
// the null uuid: count 0, nothing changed); drop_version unties the version.
db_status_t db_process_rm_procdef_ref(db_handle_t *h, const tbs_uuid_t *uuid,
                                      int32_t drop_version, int32_t *count);
// The definition stored with the version (none: 8).
db_status_t db_process_get_procdef_ver_uuid(db_handle_t *h, tbs_dbid_t version, tbs_uuid_t *uuid);
// The definition's libraries of the execution type, in stored order.
db_status_t db_process_find_subr_libs(db_handle_t *h, const tbs_uuid_t *uuid,
                                      vob_procdef_exec_type_t exec_type, int32_t *count,
                                      vob_procdef_subr_library_t **libs);
db_status_t db_process_free_subr_libs(db_handle_t *h, int32_t count,
                                      vob_procdef_subr_library_t *libs);
// The definitions in the order of their uuid hash, with their versions.
db_status_t db_process_next_procdef(db_handle_t *h, int32_t *iter_h, int32_t max,
                                    tbs_uuid_t *uuids, tbs_dbid_t *versions, int32_t *count);

// ---- rule and action finders ----

// For each activity (with its originating-activity flags) and its parents:
// the statuses of its definition's rules for the operation on an object of
// the mtype and class with the items; markers 3 (no rule looked at), 4
// (activity met before) and 2 (top of the chain).  user is whom the
// performer lists are tested against; all_rules reports every rule.
db_status_t db_process_find_app_rules(db_handle_t *h, uint32_t n, const tbs_dbid_t *activities,
                                      const vob_procdef_orig_act_flags_t *flags,
                                      vob_procdef_op_t op, vob_mtype_t mtype,
                                      vob_mtype_class_t mtype_class, uint32_t n_items,
                                      const db_process_item_t *items, tbs_dbid_t user,
                                      tbs_boolean_t all_rules, int32_t *count,
                                      db_process_app_rule_t **rules);
db_status_t db_process_free_app_rules(db_handle_t *h, int32_t count, db_process_app_rule_t *rules);
// The guidance rules of the activity's definition for the user in the state.
db_status_t db_process_find_app_guide_rules(db_handle_t *h, tbs_dbid_t activity, tbs_dbid_t user,
                                            tbs_dbid_t state, tbs_boolean_t all_rules,
                                            int32_t *count, db_process_app_rule_t **rules);
db_status_t db_process_free_app_guide_rules(db_handle_t *h, int32_t count,
                                            db_process_app_rule_t *rules);
// The actions of the applying rules (status 0) with the user's performer
// status; status 8 only with keep_all.
db_status_t db_process_find_app_actions(db_handle_t *h, uint32_t n,
                                        const db_process_app_rule_t *rules, tbs_dbid_t user,
                                        tbs_boolean_t keep_all, int32_t *count,
                                        db_process_app_action_t **actions);
db_status_t db_process_free_app_actions(db_handle_t *h, int32_t count,
                                        db_process_app_action_t *actions);

// ---- process variables ----

// Replaces the object's variable; a null or empty value only deletes it.
db_status_t db_process_set_var(db_handle_t *h, tbs_dbid_t object, const char *name,
                               vob_procdef_pvar_type_t type, vob_mtype_t mtype, const char *value);
// 2 (*value null) when the object has no variable of the name.
db_status_t db_process_get_var(db_handle_t *h, tbs_dbid_t object, const char *name,
                               vob_procdef_pvar_type_t *type, vob_mtype_t *mtype, char **value);
db_status_t db_process_free_var(db_handle_t *h, char *value);
// One variable a step; the step after the last ends the iteration with a
// null name and value.
db_status_t db_process_next_vars(db_handle_t *h, tbs_dbid_t object, int32_t *iter_h, char **name,
                                 vob_procdef_pvar_type_t *type, vob_mtype_t *mtype, char **value);
db_status_t db_process_free_next_vars(db_handle_t *h, char *name, char *value);
db_status_t db_process_delete_var(db_handle_t *h, tbs_dbid_t object, const char *name);
db_status_t db_process_delete_var_all(db_handle_t *h, tbs_dbid_t object);
