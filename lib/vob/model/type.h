// Type objects of every kind: occurrence rule, manager name (own and
// through the supertypes), instances, supertype chain and subtypes,
// attribute types, trigger-type references, lookup by name, mastership
// kind, globalness, the global definition of a local copy and the
// comparison of two definitions.  Reads only, each in a read transaction
// of the accessor frame (kind checks while "vob/type" traces at level 1).
//
// Supertype walks stop at a repeated type or after 1000 levels with the
// internal error "Unexpected error." and 1001.  Counted arrays (subtypes)
// live in the caller's area; on failure a heap array is released and the
// result is null with count 0.
#pragma once

#include "lib/vob/model/attype.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/model/obj_hlinks.h"

// Kinds the module accepts as a type.
bool type_is_type_kind(vob_mtype_t mtype);

// A definition about to be created, compared field by field with an
// existing type.  For a hyperlink type occurs is the second of its two
// rules and occurs2 the first.
struct vob_type_data_t {
    char name[256];
    vob_mtype_t mtype;
    int32_t unused;
    vob_occurs_t occurs;
    vob_occurs_t occurs2;
    tbs_dbid_t supertype;
    int32_t eltype_flag;
    vob_mtype_t elem_mtype;
    char mgr_name[256];
    int32_t mergetype;
    vob_attype_vinfo_t attype_info;
    int32_t master_kind;
};

tbs_status_t type_get_occurs(vobinfo_t *vobh, tbs_dbid_t type, vob_occurs_t *occurs);
// 1002 (no abort) when the type names no manager of its own.
tbs_status_t type_get_mgr_name(vobinfo_t *vobh, tbs_dbid_t type, size_t size, char *buf);
tbs_status_t type_next_objs(vobinfo_t *vobh, tbs_dbid_t type, ob_cursor_t **cursor, int max,
                            tbs_dbid_t *objs, int *n);
tbs_status_t type_objs_exist(vobinfo_t *vobh, tbs_dbid_t type, int *exist);
tbs_status_t type_next_supertypes(vobinfo_t *vobh, tbs_dbid_t type, ob_cursor_t **cursor,
                                  int max, tbs_dbid_t *supertypes, int *n);
tbs_status_t type_next_attr_types(vobinfo_t *vobh, tbs_dbid_t type, ob_cursor_t **cursor,
                                  int max, tbs_dbid_t *attr_types, int *n);
// 0 in *supertype when the type has none; a second supertype is 1001.
tbs_status_t type_get_supertype(vobinfo_t *vobh, tbs_dbid_t type, tbs_dbid_t *supertype);
tbs_status_t type_get_root_type(vobinfo_t *vobh, tbs_dbid_t type, tbs_dbid_t *root);
tbs_status_t type_has_supertype(vobinfo_t *vobh, tbs_dbid_t type, tbs_dbid_t candidate,
                                int *has);
tbs_status_t type_has_subtype(vobinfo_t *vobh, tbs_dbid_t type, int *has);
tbs_status_t type_get_subtypes(vobinfo_t *vobh, tbs_dbid_t type, stg_area_t *area, int *count,
                               tbs_dbid_t **subtypes);
tbs_status_t type_refd_by_trtype(vobinfo_t *vobh, tbs_dbid_t obj, int *refd);
// 1002 (no abort) when no type of the kind has the name.
tbs_status_t type_lookup(vobinfo_t *vobh, vob_mtype_t mtype, const char *name,
                         int check_obsolete, tbs_dbid_t *type);
// The manager name searched through the supertypes, depth first; *holder
// the type that names it; 1002 (no abort) when none does.
tbs_status_t type_find_mgr_name(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t *holder,
                                size_t size, char *buf);
// vob_master_kind_t: 0 not an attribute, hyperlink, label, activity or
// state type; 1 flag 0x80 set; 2 clear.
tbs_status_t type_get_master_kind(vobinfo_t *vobh, tbs_dbid_t obj, int *kind);
// A type's globalness (vob_globalness_t: 1 global, flag 0x4000; 2 local
// copy, 0x8000; else 0) and the global definition of a local copy (its VOB
// handle and type; 0 with both null for a type that is no local copy).
// Both pass the call hook by their names, and a test double of their
// signature answers in their place.
tbs_status_t type_get_globalness(vobinfo_t *vobh, tbs_dbid_t type, int *globalness);
tbs_status_t type_find_gtype(vobinfo_t *vobh, tbs_dbid_t type, vobinfo_t **gvobh,
                             tbs_dbid_t *gtype);
// *same 1 when type in vobh agrees with type2 in vobh2 or, type2 0, with
// the record; kinds 13 to 16 and 20 only.
tbs_status_t type_compare_type_data(vobinfo_t *vobh, tbs_dbid_t type, vobinfo_t *vobh2,
                                    tbs_dbid_t type2, const vob_type_data_t *rec, int *same);

#ifdef ORVO_VOB_FAILPOINTS
// Test builds: a double of obj_next_hlink_objs for the global-definition
// search (null: the real call).
using type_hlink_objs_fn = tbs_status_t (*)(vobinfo_t *, tbs_dbid_t, tbs_dbid_t, int,
                                            ob_cursor_t **, int, vobinfo_t **, tbs_dbid_t *,
                                            int *, int *);
void type_set_hlink_objs_double(type_hlink_objs_fn fn);
#endif
