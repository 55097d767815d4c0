// The record readers of the loader, one per record kind, named after the
// kind.  Each reads exactly its kind's fields with the field readers
// (db__load_field.h), turns the oids of the record into dbids of the new
// database, and applies the record at once through the exported calls,
// inside the session's pseudo-transaction.  A reader never returns with
// its record half applied and not reported: every failure prints and
// raises (db__load.h).  The pass tables (db__load_kinds.cpp) pick them.
//
// Working lists live in the record area.  '/' of dumped container paths and
// derived-object names becomes '\\' in the database.  Pass 1 keeps the
// event map (dumped event dbid to new dbid, for the oplog records of pass
// 2), this replica's oid and the dbids of slots 21, 1 and 70; an object
// before slot 21 is an internal error.  Formats 34 and 35 into 80 convert
// older kinds: 33 becomes 41, and in a project VOB 28 becomes the
// change-management kind its type's well-known index names
// (db__obj_cm_kind_of_wk); in any other VOB a kind 28 stops the load with a
// line naming the record.  Older trigger-type pairs convert the same way
// when the rule's second enum is 3, keeping the old rule that takes a
// pair's dbid of 34, 55-57 or 61-63 as the index (traced at libdb level 1).
// "FeatureLevel" on the VOB object sets the session's and the handle's
// family level for the records after it.  The project-VOB info record (kind
// 76) replaces the record that pass 1's process definitions or legacy
// objects made (db__vob_load_tqx_pvob_info, the loader's own call;
// db_vob_set_tqx_pvob_info still keeps a first record).
#pragma once

#include "lib/db/dump/db__load.h"

// ---- pass 1: objects, versions, events and types (db__load_pass1.cpp) ----
void db__load_event_legacy(db__load_t *s);  // 3
void db__load_object(db__load_t *s);        // 4
void db__load_fstat(db__load_t *s);         // 5
void db__load_branch(db__load_t *s);        // 6
void db__load_version(db__load_t *s);       // 7
void db__load_checkout(db__load_t *s);      // 8
void db__load_slink_text(db__load_t *s);    // 10
void db__load_type(db__load_t *s);          // 11
void db__load_wk_obj(db__load_t *s);        // 14
void db__load_seq_state(db__load_t *s);     // 15
void db__load_config_rec(db__load_t *s);    // 19
void db__load_atype_default(db__load_t *s); // 30
void db__load_atype_enum(db__load_t *s);    // 31
void db__load_atype_bounds(db__load_t *s);  // 32
void db__load_hlink_type(db__load_t *s);    // 35
void db__load_pool(db__load_t *s);          // 40
void db__load_obj_lock(db__load_t *s);      // 43
void db__load_area_lock(db__load_t *s);     // 45
void db__load_view_db(db__load_t *s);       // 64
void db__load_event(db__load_t *s);         // 80

// ---- pass 1: users, process model, security, view associations (db__load_model.cpp) ----
void db__load_user(db__load_t *s);           // 55 (also in pass 2)
void db__load_work_entry(db__load_t *s);     // 56
void db__load_domain(db__load_t *s);         // 59
void db__load_procdef(db__load_t *s);        // 62
void db__load_proc_var(db__load_t *s);       // 63
void db__load_policy(db__load_t *s);         // 65
void db__load_vob_security(db__load_t *s);   // 68
void db__load_view_assoc(db__load_t *s);     // 77
// An ACL identity of a policy or rolemap record: kind (1 to 7 but 3, else
// an internal error), its name (Everyone, Role) or SID text, its domain.
struct tbs_sid_acl_id_t;
void db__load_acl_identity(db__load_t *s, tbs_sid_acl_id_t *id);

// ---- pass 2: links between objects (db__load_pass2.cpp) ----
void db__load_nsdir_entry(db__load_t *s);         // 9
void db__load_label(db__load_t *s);               // 17
void db__load_do(db__load_t *s);                  // 18
void db__load_obj_type(db__load_t *s);            // 26
void db__load_do_link_count(db__load_t *s);       // 27
void db__load_supertypes(db__load_t *s);          // 28
void db__load_type_atypes(db__load_t *s);         // 29
void db__load_attr_value(db__load_t *s);          // 33
void db__load_hlink_arrow(db__load_t *s);         // 36
void db__load_elem_info(db__load_t *s);           // 38
void db__load_trigger_type_legacy(db__load_t *s); // 41
void db__load_obj_trigger(db__load_t *s);         // 42
void db__load_do_lc_view(db__load_t *s);          // 44
void db__load_next_ver_num(db__load_t *s);        // 46
void db__load_master(db__load_t *s);              // 50
void db__load_trigger_type(db__load_t *s);        // 78

// ---- pass 2: replicas, operation log, process records (db__load_repl.cpp) ----
void db__load_replica_type(db__load_t *s);  // 47
void db__load_replica(db__load_t *s);       // 48
void db__load_oplog_entry(db__load_t *s);   // 49
void db__load_activity_type(db__load_t *s); // 53
void db__load_activity(db__load_t *s);      // 54
void db__load_role_map(db__load_t *s);      // 58
void db__load_export_row(db__load_t *s);    // 60
void db__load_checkpoint(db__load_t *s);    // 61

// ---- pass 2: change management, rolemaps, tasks; pass 3 (db__load_cm.cpp) ----
void db__load_rolemap(db__load_t *s);       // 66
void db__load_folder(db__load_t *s);        // 67
void db__load_component(db__load_t *s);     // 70
void db__load_tqx_activity(db__load_t *s);  // 71
void db__load_baseline(db__load_t *s);      // 72
void db__load_timeline(db__load_t *s);      // 73
void db__load_stream(db__load_t *s);        // 74
void db__load_project(db__load_t *s);       // 75
void db__load_pvob_info(db__load_t *s);     // 76
void db__load_tasks(db__load_t *s);         // 79
void db__load_obj_rolemap(db__load_t *s);   // 69, pass 3
// n timeline or change-set elements {time, kind, reference} of the record
// in the record area: kinds 1 and 2 a hyperlink's oid (its arrow; null: 0),
// kind 3 an object; any other kind an internal error.
struct vob_timeline_t;
vob_timeline_t *db__load_timeline_elements(db__load_t *s, uint32_t n);
