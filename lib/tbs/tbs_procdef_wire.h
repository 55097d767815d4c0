// Member tables of the change-management and process-definition wire
// types, in wire order; one row a member.
#pragma once

#include "lib/tbs/tbs_procdef_xdr.h"
#include "lib/tbs/tbs_vob_wire.h"

namespace tbs_wire {

// ---- change management ----

TBS_WIRE_RECORD(vob_activity_times_t,
    m<&R::word1, u32>,
    m<&R::time1, seconds>,
    m<&R::time2, seconds>,
    m<&R::word2, u32>,
    m<&R::time3, seconds>,
    m<&R::time4, seconds>,
    m<&R::kind, enm>);

// The times are coded through their own table, in place and without a pointer. The dbids count and
// array form one row, so the count can't drift away from its elements.
TBS_WIRE_RECORD(vob_activity_info_t,
    m<&R::name, str>,
    m<&R::dbid1, u32>,
    m<&R::dbid2, u32>,
    m<&R::uuid, uuid>,
    m<&R::times, vob_activity_times_t_w>,
    counted<&R::n_dbids, &R::dbids, u32>,
    m<&R::dbid3, u32>,
    m<&R::dbid4, u32>,
    m<&R::str1, str>,
    m<&R::str2, str>,
    m<&R::word, u32>);

TBS_WIRE_RECORD(vob_actype_info_t,
    m<&R::kind, enm>,
    m<&R::name, str>,
    m<&R::word, u32>,
    m<&R::dbid, u32>,
    m<&R::str, str>);

TBS_WIRE_RECORD(vob_tqx_activity_info_t,
    m<&R::name, str>,
    m<&R::dbid1, u32>,
    m<&R::word, u32>,
    m<&R::dbid2, u32>);

// The object kind travels as an enumeration and the flag as a boolean; neither is a plain word as
// the dbid is.
TBS_WIRE_RECORD(vob_tqx_stream_info_t,
    m<&R::name, str>,
    m<&R::dbid, u32>,
    m<&R::mtype, enm>,
    m<&R::flag, boolean>);

TBS_WIRE_RECORD(vob_tqx_project_info_t,
    m<&R::dbid, u32>,
    m<&R::flag1, boolean>,
    m<&R::flag2, boolean>);

TBS_WIRE_RECORD(vob_tqx_baseline_info_t,
    m<&R::dbid, u32>,
    m<&R::mtype, enm>,
    m<&R::str1, str>,
    m<&R::str2, str>);

TBS_WIRE_RECORD(vob_checkpoint_info_t,
    m<&R::dbid, u32>,
    m<&R::str1, str>,
    m<&R::kind, enm>,
    m<&R::str2, str>);

// Time comes before dbid here, while most of the neighbouring records lead with the dbid or a
// name.
TBS_WIRE_RECORD(vob_baseline_t,
    m<&R::time, seconds>,
    m<&R::dbid, u32>);

// The kind sits between time and dbid, so this is not a vob_baseline_t with a member added at the
// end.
TBS_WIRE_RECORD(vob_timeline_t,
    m<&R::time, seconds>,
    m<&R::kind, enm>,
    m<&R::dbid, u32>);

TBS_WIRE_RECORD(vob_tqx_view_assoc_t,
    m<&R::dbid, u32>,
    m<&R::word, u32>);

// The same rows as vob_tqx_view_assoc_t, but a table of its own, so either can change without the
// other.
TBS_WIRE_RECORD(vob_tqx_activity_modcount_t,
    m<&R::dbid, u32>,
    m<&R::word, u32>);

TBS_WIRE_RECORD(vob_tqx_folder_info_t,
    m<&R::owner, u32>);

TBS_WIRE_RECORD(vob_tqx_timeline_info_t,
    m<&R::owner, u32>);

// ---- process definitions ----

using vob_procdef_mtype_sel_arms = arms_of<
    arm<1, &vob_procdef_mtype_sel_u::mtype, enm>,
    arm<0, &vob_procdef_mtype_sel_u::number, u32>>;

// The kind is coded first, then the flag that picks the arm. Flag 1 codes u.mtype as an
// enumeration and flag 0 codes u.number as an unsigned word. The arms are a named list because
// vob_procdef_mtype_sel_t and xdr_vob_procdef_mtype_sel_u use the same ones.
TBS_WIRE_RECORD(vob_procdef_item_sel_t,
    m<&R::kind, enm>,
    alt_of<&R::flag, &R::u, vob_procdef_mtype_sel_arms>);

TBS_WIRE_RECORD(vob_procdef_mtype_sel_t,
    alt_of<&R::flag, &R::u, vob_procdef_mtype_sel_arms>);

// This table and the next two must stand above vob_procdef_value_t, whose arms name them.
TBS_WIRE_RECORD(vob_procdef_obj_ref_t,
    m<&R::kind, enm>,
    m<&R::mtype, enm>,
    m<&R::name, str>);

TBS_WIRE_RECORD(vob_procdef_str_pair_t,
    m<&R::str1, str>,
    m<&R::str2, str>);

TBS_WIRE_RECORD(vob_procdef_kind_word_t,
    m<&R::kind, enm>,
    m<&R::word, u32>);

// The type picks one union member, and each arm pairs that member with its coding: type 2 codes
// one string, type 4 two strings, type 5 an enumeration and a word. A new value type needs a
// constant, a union member and an arm here, all agreeing.
TBS_WIRE_RECORD(vob_procdef_value_t,
    alt<&R::type, &R::u,
        arm<VOB_PROCDEF_VALUE_OBJ_REF, &vob_procdef_value_u::obj_ref, vob_procdef_obj_ref_t_w>,
        arm<VOB_PROCDEF_VALUE_ENUM, &vob_procdef_value_u::enum_value, enm>,
        arm<VOB_PROCDEF_VALUE_STRING, &vob_procdef_value_u::string, str>,
        arm<VOB_PROCDEF_VALUE_MTYPE, &vob_procdef_value_u::mtype, enm>,
        arm<VOB_PROCDEF_VALUE_STR_PAIR, &vob_procdef_value_u::str_pair, vob_procdef_str_pair_t_w>,
        arm<VOB_PROCDEF_VALUE_KIND_WORD, &vob_procdef_value_u::kind_word, vob_procdef_kind_word_t_w>>);

// Two separate lists, each with its own count: all item selectors come first, then all values.
TBS_WIRE_RECORD(vob_procdef_selection_t,
    counted<&R::n_item_sels, &R::item_sels, vob_procdef_item_sel_t_w>,
    counted<&R::n_values, &R::values, vob_procdef_value_t_w>);

TBS_WIRE_RECORD(vob_procdef_oid_list_t,
    m<&R::kind, enm>,
    counted<&R::n_oids, &R::oids, oid>);
// vob_procdef_scope_t is just a typedef of the list type, but the match table below refers to a
// table under the scope's own name. Deriving provides it without repeating the rows, so a change
// to the list changes the scope too.
struct vob_procdef_scope_t_w : vob_procdef_oid_list_t_w {};

TBS_WIRE_RECORD(vob_procdef_named_oids_t,
    m<&R::name, str>,
    m<&R::list, vob_procdef_oid_list_t_w>);

TBS_WIRE_RECORD(vob_procdef_match_t,
    m<&R::word, u32>,
    m<&R::selection, vob_procdef_selection_t_w>,
    m<&R::scope, vob_procdef_scope_t_w>);

// The nested list brings a kind of its own, so the wire order is kind, the list's kind, its count
// and oids, and then kind2.
TBS_WIRE_RECORD(vob_procdef_action_t,
    m<&R::str1, str>,
    m<&R::str2, str>,
    m<&R::kind, enm>,
    m<&R::oids, vob_procdef_oid_list_t_w>,
    m<&R::kind2, enm>,
    m<&R::str3, str>);

// Match and named are coded in place; just the actions are a counted list. Since rules are also
// stored in this encoding, moving a row would make rules stored earlier decode wrongly.
TBS_WIRE_RECORD(vob_procdef_rule_t,
    m<&R::str1, str>,
    m<&R::str2, str>,
    m<&R::str3, str>,
    m<&R::match, vob_procdef_match_t_w>,
    m<&R::named, vob_procdef_named_oids_t_w>,
    counted<&R::n_actions, &R::actions, vob_procdef_action_t_w>);

TBS_WIRE_RECORD(vob_procdef_entry_t,
    m<&R::str1, str>,
    m<&R::kind, enm>,
    m<&R::mtype, enm>,
    m<&R::str2, str>,
    m<&R::str3, str>,
    m<&R::word, u32>);

TBS_WIRE_RECORD(vob_procdef_obj_set_t,
    m<&R::name, str>,
    m<&R::oid, oid>,
    m<&R::word1, u32>,
    m<&R::word2, u32>,
    counted<&R::n_oids, &R::oids, oid>);

TBS_WIRE_RECORD(vob_procdef_subr_library_t,
    m<&R::exec_type, enm>,
    m<&R::name, str>);

// word2 sits between the object sets and the libraries, not beside word1. The nested tables are
// part of this encoding as well, so an edit to the entry, object set, library or rule table
// changes stored definitions.
TBS_WIRE_RECORD(vob_procdef_rec_t,
    m<&R::word1, u32>,
    m<&R::uuid, uuid>,
    m<&R::str1, str>,
    m<&R::str2, str>,
    counted<&R::n_entries, &R::entries, vob_procdef_entry_t_w>,
    counted<&R::n_obj_sets, &R::obj_sets, vob_procdef_obj_set_t_w>,
    m<&R::word2, u32>,
    counted<&R::n_libraries, &R::libraries, vob_procdef_subr_library_t_w>,
    counted<&R::n_rules, &R::rules, vob_procdef_rule_t_w>);

}  // namespace tbs_wire
