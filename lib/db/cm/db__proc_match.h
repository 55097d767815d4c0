// Process rule matching: for an operation on an item within activities of
// the older process model, which stored rules (db__proc.h) apply, whether
// the user performs them, and which actions the applying rules carry.
//
// The rule search walks each given activity's chain of parents (each
// activity once a request), running the matcher for the definition that
// governs it.  Selective mode finds candidate rules through the selector
// key: scan 1 for the operation's selectors, scan 2 (ordinary operations
// only) for selectors of any operation (1), whose entries are inserted in
// rule-position order and never repeat a rule scan 1 reported.  All-rules
// mode reports every rule of the definition.  Rule-level problems are
// statuses of the entries, not failures.
//
// Results are growable arrays: a heap block whose header {capacity,
// element size, area (the heap), spare} lies before the first element.
//
// All-rules mode passes over the rules failing the guide-rule check.  The
// rule search gives status 2 at the root, 4 for an activity met before, 3
// when its definition gave nothing; actions come of status-0 entries,
// refused ones only on request.  The operation's items are the wire's
// selectors (vob_procdef_item_sel_t {kind, flag, mtype or number}), as
// recordd's 321 passes them: a condition's item term {kind, mtype, name} is
// present when a selector has its kind and, by the flag, its mtype (1) or
// the mtype as a number (0); the term's name is not compared, since a
// selector carries none.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__src.h"
#include "lib/tbs/tbs_procdef_xdr.h"

// The status of one rule (or activity) of a result.
enum db_process_app_status_t : int32_t {
    DB_APP_APPLIES = 0,
    DB_APP_NOT_PERFORMER = 1,     // applies, but the user is not a performer
    DB_APP_CHAIN_END = 2,         // the root of the activity chain was passed
    DB_APP_NO_ENTRY = 3,          // the activity's definition gave no entry
    DB_APP_VISITED = 4,           // the activity was met before in this request
    DB_APP_NO_SELECTOR = 5,
    DB_APP_CONDITION_FALSE = 6,
    DB_APP_STATE_NOT_LISTED = 7,
    DB_APP_PERFORMER_REFUSED = 8,  // action results only
    DB_APP_ROLE_LOOKUP_FAILED = 9,
    DB_APP_MALFORMED = 11,
    DB_APP_BAD_OPERATOR = 12,
    DB_APP_BAD_TERM = 13,
    DB_APP_BAD_STATE_KIND = 14,
    DB_APP_BAD_PERFORMER_KIND = 15,
    DB_APP_BAD_VARIABLE = 16,
    DB_APP_NO_DEFINITION = 17,
    DB_APP_BAD_TERM_MTYPE = 20,
};

// Operations from this one on are special (guide rules).
inline constexpr uint32_t DB_PROC_SPECIAL_OP = 0x40000000u;
// Condition term kinds and the item kind a variable term tests.
enum : int32_t {
    DB_TERM_ITEM = 0, DB_TERM_OPERATOR = 1, DB_TERM_VAR_ITEM = 2, DB_TERM_ORIGIN = 3,
    DB_TERM_VAR_TEXT = 4, DB_TERM_RELATION = 5,
};

struct db_process_app_rule_t {
    tbs_dbid_t activity;
    tbs_uuid_t uuid;
    int32_t rule;
    db_process_app_status_t status;
};

struct db_process_app_action_t {
    tbs_dbid_t activity;
    tbs_uuid_t uuid;
    int32_t rule;
    int32_t action;
    vob_procdef_action_t decoded;
    db_process_app_status_t status;  // of the performer test: 0, 8, 9 or 15
};

// The operation's item selectors, which the condition's item terms test:
// a term {kind, mtype} is present when a selector has its kind and, by
// the selector's flag, its mtype (1) or the mtype's number (0).
typedef vob_procdef_item_sel_t db_process_item_t;

template <class S>
void db__process_find_app_rules(db_handle_t *h, int32_t n, const tbs_dbid_t *activities,
                                const vob_procdef_orig_act_flags_t *flags, uint32_t op,
                                vob_mtype_t mtype, uint32_t class_bits, int32_t n_items,
                                const db_process_item_t *items, tbs_dbid_t user, int32_t all_rules,
                                int32_t *count, db_process_app_rule_t **rules);
DB__BUILDS(db__process_find_app_rules);
template <class S>
void db__process_find_app_guide_rules(db_handle_t *h, tbs_dbid_t activity, tbs_dbid_t user,
                                      tbs_dbid_t state, int32_t all_rules, int32_t *count,
                                      db_process_app_rule_t **rules);
DB__BUILDS(db__process_find_app_guide_rules);
template <class S>
void db__process_find_app_actions(db_handle_t *h, int32_t n, const db_process_app_rule_t *rules,
                                  tbs_dbid_t user, int32_t include_refused, int32_t *count,
                                  db_process_app_action_t **actions);
DB__BUILDS(db__process_find_app_actions);
template <class S>
void db__process_free_app_rules(int32_t count, db_process_app_rule_t *rules);
DB__BUILDS(db__process_free_app_rules);
template <class S>
void db__process_free_app_guide_rules(int32_t count, db_process_app_rule_t *rules);
DB__BUILDS(db__process_free_app_guide_rules);
template <class S>
void db__process_free_app_actions(int32_t count, db_process_app_action_t *actions);
DB__BUILDS(db__process_free_app_actions);

// The condition of a decoded rule on activity a: 0 when it holds, else its
// status (6, 11, 12, 13, 16, 20).
template <class S>
int32_t db__process_eval_condition(db_handle_t *h, const vob_procdef_rule_t *rule, tbs_dbid_t a,
                                   int32_t n_items, const db_process_item_t *items, int32_t n_orig,
                                   const tbs_dbid_t *orig, const vob_procdef_orig_act_flags_t *flags);
DB__BUILDS(db__process_eval_condition);
