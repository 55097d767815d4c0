// Message tables of the object library's modules, at the bottom so that
// every layer prints through them.  Each accessor returns the same,
// never-null address of a constant table; the table is never written or
// freed.  vob_msg_tables.cpp holds these tables but "vob" (vob_msgs.cpp);
// "vob/val", "vob/attype" and the other tables declared in their modules'
// headers live with their modules.  Texts at positions that no
// module prints yet are a placeholder; the ids of a table rise strictly from
// its first to its last id, and a catalogue must use them as they stand.
#pragma once

#include "lib/ks/imsg.h"

const imsg_msg_table_t *_vob_vob_msg_table_adr();      // "vob", the library's catalogue
const imsg_msg_table_t *_obj_vob_msg_table_adr();      // "vob/obj"
const imsg_msg_table_t *_ob_vob_msg_table_adr();       // "vob/ob"
const imsg_msg_table_t *_acc_vob_msg_table_adr();      // "vob/acc"
const imsg_msg_table_t *_branch_vob_msg_table_adr();   // "vob/branch"
const imsg_msg_table_t *_vobsvr_vob_msg_table_adr();   // "vobsvr", set 41
const imsg_msg_table_t *_pool_vob_msg_table_adr();     // "vob/pool", set 26
const imsg_msg_table_t *_utl_vob_msg_table_adr();      // "vob/utl", set 33: the name tables
const imsg_msg_table_t *_tsop_vob_msg_table_adr();     // "vob/tsop", set 31
const imsg_msg_table_t *_policy_vob_msg_table_adr();   // "vob/policy", set 74
const imsg_msg_table_t *_elem_vob_msg_table_adr();     // "vob/elem", set 22
const imsg_msg_table_t *_hlink_vob_msg_table_adr();    // "vob/hlink", set 40
const imsg_msg_table_t *_event_vob_msg_table_adr();    // "vob/event", set 19
const imsg_msg_table_t *_type_vob_msg_table_adr();     // "vob/type", set 34
const imsg_msg_table_t *_brtype_vob_msg_table_adr();   // "vob/brtype", set 21
const imsg_msg_table_t *_nsdir_vob_msg_table_adr();    // "vob/nsdir", set 24
const imsg_msg_table_t *_replica_vob_msg_table_adr();  // "vob/replica", set 49
const imsg_msg_table_t *_lbtype_vob_msg_table_adr();   // "vob/lbtype", set 37
const imsg_msg_table_t *_act_vob_msg_table_adr();      // "vob/act", set 54
const imsg_msg_table_t *_eltype_vob_msg_table_adr();   // "vob/eltype", set 30
const imsg_msg_table_t *_query_vob_msg_table_adr();    // "vob/query", set 38
const imsg_msg_table_t *_oplog_vob_msg_table_adr();    // "vob/oplog", set 50
const imsg_msg_table_t *_procdef_vob_msg_table_adr();  // "vob/procdef", set 64
const imsg_msg_table_t *_adm_adm_msg_table_adr();      // "adm_lib" "adm", set 1
