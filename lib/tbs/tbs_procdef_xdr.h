// Wire types of change management (activities, streams, projects,
// baselines, checkpoints, timelines) and of process definitions, with
// their XDR routines.  The conventions of tbs_vob_xdr.h hold; the tables
// are in tbs_procdef_wire.h.  The record layer stores process definitions,
// rules and actions as the encodings of xdr_vob_procdef_rec_t,
// xdr_vob_procdef_rule_t and xdr_vob_procdef_action_t.
#pragma once

#include "lib/tbs/tbs_vob_xdr.h"

// ---- one-unit types ----
// E: an enumeration (XDR enum); W: a flag word (XDR unsigned int); I: a
// plain signed 32-bit number (XDR int).
#define TBS_PROCDEF_SCALAR_TYPES(E, W, I)                                        \
    E(vob_procdef_exec_type_t) E(vob_procdef_op_t) W(vob_procdef_orig_act_flags_t) \
    E(vob_procdef_pvar_type_t) I(vob_procdef_long_t) I(vob_procdef_int_t)

// Declares the type and its routine together, so a name added to the scalar list gets both.
#define TBS_PROCDEF_SIGNED_TYPE(name) typedef int32_t name; int xdr_##name(ks_xdr_t *xdrs, name *v);
#define TBS_PROCDEF_WORD_TYPE(name) typedef uint32_t name; int xdr_##name(ks_xdr_t *xdrs, name *v);
TBS_PROCDEF_SCALAR_TYPES(TBS_PROCDEF_SIGNED_TYPE, TBS_PROCDEF_WORD_TYPE, TBS_PROCDEF_SIGNED_TYPE)
#undef TBS_PROCDEF_SIGNED_TYPE
#undef TBS_PROCDEF_WORD_TYPE

// ---- change management ----

struct vob_activity_times_t {
    // Members follow wire order, which is why the words and the kind are interleaved with the
    // times.
    uint32_t word1;
    time_t time1;
    time_t time2;
    uint32_t word2;
    time_t time3;
    time_t time4;
    int32_t kind;
};

struct vob_activity_info_t {
    char *name;
    tbs_dbid_t dbid1;
    tbs_dbid_t dbid2;
    tbs_uuid_t uuid;
    // Held by value: it has no allocation of its own and lives as long as the record.
    vob_activity_times_t times;
    // Signed, unlike the uint32_t counts of the process-definition lists below, so take care when
    // comparing it with an unsigned index.
    int32_t n_dbids;  // an XDR int
    tbs_dbid_t *dbids;
    tbs_dbid_t dbid3;
    tbs_dbid_t dbid4;
    char *str1;
    char *str2;
    uint32_t word;
};

struct vob_actype_info_t {
    int32_t kind;
    char *name;
    uint32_t word;
    tbs_dbid_t dbid;
    char *str;
};

struct vob_tqx_activity_info_t {
    char *name;
    tbs_dbid_t dbid1;
    uint32_t word;
    tbs_dbid_t dbid2;
};

struct vob_tqx_stream_info_t {
    char *name;
    tbs_dbid_t dbid;
    // Coded as an enumeration, so it must stay a type that the table's enm row can handle.
    vob_mtype_t mtype;
    tbs_boolean_t flag;
};

struct vob_tqx_project_info_t {
    tbs_dbid_t dbid;
    tbs_boolean_t flag1;
    tbs_boolean_t flag2;
};

struct vob_tqx_baseline_info_t {
    tbs_dbid_t dbid;
    vob_mtype_t mtype;
    char *str1;
    char *str2;
};

struct vob_checkpoint_info_t {
    tbs_dbid_t dbid;
    char *str1;
    int32_t kind;
    char *str2;
};

struct vob_baseline_t {
    time_t time;
    tbs_dbid_t dbid;
};

// Kinds 1 and 2: the dbid names a hyperlink; 3: an object.
struct vob_timeline_t {
    time_t time;
    vob_timeline_kind_t kind;
    tbs_dbid_t dbid;
};

// Laid out like vob_tqx_activity_modcount_t but kept as a separate type, so each has its own
// routine.
struct vob_tqx_view_assoc_t {
    tbs_dbid_t dbid;
    uint32_t word;
};

struct vob_tqx_activity_modcount_t {
    tbs_dbid_t dbid;
    uint32_t word;
};

// The object owning the folder (0 when none).
struct vob_tqx_folder_info_t {
    tbs_dbid_t owner;
};

struct vob_tqx_timeline_info_t {
    tbs_dbid_t owner;
};

// ---- process definitions ----

// The selector flag: 1 an object kind, 0 a number.
union vob_procdef_mtype_sel_u {
    // The two members share storage, so read just the one that the accompanying flag names.
    // Writing mtype overwrites number.
    uint32_t number;
    vob_mtype_t mtype;
};

struct vob_procdef_item_sel_t {
    int32_t kind;
    // Set this together with u before encoding: flag 1 with u.mtype, or flag 0 with u.number.
    tbs_boolean_t flag;
    vob_procdef_mtype_sel_u u;
};

// An item selector without the leading kind; the flag and union are coded by the same arms.
struct vob_procdef_mtype_sel_t {
    tbs_boolean_t flag;
    vob_procdef_mtype_sel_u u;
};

struct vob_procdef_obj_ref_t {
    int32_t kind;
    vob_mtype_t mtype;
    char *name;
};

struct vob_procdef_str_pair_t {
    char *str1;
    char *str2;
};

struct vob_procdef_kind_word_t {
    int32_t kind;
    uint32_t word;
};

// Value types 0 to 5 of vob_procdef_value_t.
enum : int32_t {
    // These numbers go on the wire and into stored definitions as the type of a value, so they
    // can't be renumbered. A new kind of value should take a new number.
    VOB_PROCDEF_VALUE_OBJ_REF = 0,
    VOB_PROCDEF_VALUE_ENUM = 1,
    VOB_PROCDEF_VALUE_STRING = 2,
    VOB_PROCDEF_VALUE_MTYPE = 3,
    VOB_PROCDEF_VALUE_STR_PAIR = 4,
    VOB_PROCDEF_VALUE_KIND_WORD = 5,
};

union vob_procdef_value_u {
    // Three members are structs and two of those hold string pointers. After a change of type, the
    // old member's pointers must not be read through the new one.
    vob_procdef_obj_ref_t obj_ref;
    int32_t enum_value;
    char *string;
    vob_mtype_t mtype;
    vob_procdef_str_pair_t str_pair;
    vob_procdef_kind_word_t kind_word;
};

struct vob_procdef_value_t {
    // Names the valid member of u. With VOB_PROCDEF_VALUE_STRING, for example, u.string is the one
    // to read; with VOB_PROCDEF_VALUE_STR_PAIR both strings of u.str_pair are.
    int32_t type;
    vob_procdef_value_u u;
};

struct vob_procdef_selection_t {
    // Counts item_sels alone; n_values is independent, so the two arrays need not be the same
    // length.
    uint32_t n_item_sels;
    vob_procdef_item_sel_t *item_sels;
    uint32_t n_values;
    vob_procdef_value_t *values;
};

struct vob_procdef_oid_list_t {
    // Belongs to the list as a whole, not to single oids, and is coded ahead of the count.
    int32_t kind;
    uint32_t n_oids;
    tbs_oid_t *oids;
};
// The compiler sees one type under two names, so a scope can be passed wherever an oid list is
// expected. The second name exists for its own table and routine.
typedef vob_procdef_oid_list_t vob_procdef_scope_t;

struct vob_procdef_named_oids_t {
    char *name;
    vob_procdef_oid_list_t list;
};

// Selection and scope are embedded, so a match has no pointers of its own, but their arrays are
// separate allocations.
struct vob_procdef_match_t {
    uint32_t word;
    vob_procdef_selection_t selection;
    vob_procdef_scope_t scope;
};

struct vob_procdef_action_t {
    char *str1;
    char *str2;
    int32_t kind;
    // Carries its own kind, which is distinct from the action's kind and kind2.
    vob_procdef_oid_list_t oids;
    int32_t kind2;
    char *str3;
};

struct vob_procdef_rule_t {
    char *str1;
    char *str2;
    char *str3;
    vob_procdef_match_t match;
    vob_procdef_named_oids_t named;
    // The actions are one contiguous array of structs, not an array of pointers as in the
    // configuration records, so actions[1] directly follows actions[0].
    uint32_t n_actions;
    vob_procdef_action_t *actions;
};

struct vob_procdef_entry_t {
    char *str1;
    int32_t kind;
    vob_mtype_t mtype;
    char *str2;
    char *str3;
    uint32_t word;
};

struct vob_procdef_obj_set_t {
    char *name;
    // The oid of the set itself, separate from the counted oids at the end.
    tbs_oid_t oid;
    uint32_t word1;
    uint32_t word2;
    uint32_t n_oids;
    tbs_oid_t *oids;
};

struct vob_procdef_subr_library_t {
    // One of the signed scalar types declared above, coded as an enumeration.
    vob_procdef_exec_type_t exec_type;
    char *name;
};

struct vob_procdef_rec_t {
    uint32_t word1;
    tbs_uuid_t uuid;
    char *str1;
    char *str2;
    // Each count applies to the pointer right after it. A definition owns four such arrays, and
    // the entries, object sets, libraries and rules in them hold further pointers, so a deep copy
    // or release must go down into every element.
    uint32_t n_entries;
    vob_procdef_entry_t *entries;
    uint32_t n_obj_sets;
    vob_procdef_obj_set_t *obj_sets;
    // Stays between the object sets and the libraries to match the member table.
    uint32_t word2;
    uint32_t n_libraries;
    vob_procdef_subr_library_t *libraries;
    uint32_t n_rules;
    vob_procdef_rule_t *rules;
};

// ---- routines ----

#define TBS_PROCDEF_RECORD_TYPES(X)                                             \
    X(vob_activity_times_t) X(vob_activity_info_t) X(vob_actype_info_t)         \
    X(vob_tqx_activity_info_t) X(vob_tqx_stream_info_t)                         \
    X(vob_tqx_project_info_t) X(vob_tqx_baseline_info_t)                        \
    X(vob_checkpoint_info_t) X(vob_baseline_t) X(vob_timeline_t)                \
    X(vob_tqx_view_assoc_t) X(vob_tqx_activity_modcount_t)                      \
    X(vob_tqx_folder_info_t) X(vob_tqx_timeline_info_t)                         \
    X(vob_procdef_item_sel_t) X(vob_procdef_mtype_sel_t)                        \
    X(vob_procdef_obj_ref_t) X(vob_procdef_str_pair_t)                          \
    X(vob_procdef_kind_word_t) X(vob_procdef_value_t)                           \
    X(vob_procdef_selection_t) X(vob_procdef_oid_list_t)                        \
    X(vob_procdef_scope_t) X(vob_procdef_named_oids_t) X(vob_procdef_match_t)   \
    X(vob_procdef_action_t) X(vob_procdef_rule_t) X(vob_procdef_entry_t)        \
    X(vob_procdef_obj_set_t) X(vob_procdef_subr_library_t) X(vob_procdef_rec_t)

// The same list produces the declarations here and the definitions in the source file. A new
// record type needs its struct, its member table and its name in the list; without the last it has
// no XDR routine.
#define TBS_PROCDEF_ROUTINE(name) int xdr_##name(ks_xdr_t *xdrs, name *v);
TBS_PROCDEF_RECORD_TYPES(TBS_PROCDEF_ROUTINE)
#undef TBS_PROCDEF_ROUTINE

// The two arms of an item selector alone, for members whose flag travels
// elsewhere; any flag but 0 and 1 fails.
int xdr_vob_procdef_mtype_sel_u(ks_xdr_t *xdrs, tbs_boolean_t flag, vob_procdef_mtype_sel_u *u);
