// Name tables of the process model over the "vob/utl" table: properties
// (parsed through a table built once, on the first parse, from the texts the
// catalogue gave then), process-rule outcomes, condition items in the rule
// language, process-variable types, action and execution types and
// meta-type classes.  Printers write a thread_local buffer of their own
// (256 bytes for utl_property_to_str, else 1024); a longer catalogue text is
// cut and terminated; a null text parses to 0.
#pragma once

#include "lib/tbs/tbs_procdef_xdr.h"
#include "lib/tbs/tbs_vob_xdr.h"

typedef int32_t vob_property_t;
typedef int32_t vob_process_app_status_t;
typedef int32_t vob_procdef_action_type_t;

// One item of a rule's condition: kind 0 to 8, the meta-type of kind 1 and
// the caller's text of kinds 1 to 8.
struct vob_procdef_cond_item_t {
    int32_t kind;
    vob_mtype_t mtype;
    const char *text;
};

const char *utl_property_to_str(vob_property_t prop);
vob_property_t utl_str_to_property(const char *text);
const char *utl_process_strerror(vob_process_app_status_t status);
// Kind 1 also overwrites utl_objsel_kind_to_str's buffer.
const char *utl_item_sel_to_str(const vob_procdef_cond_item_t *item);
vob_procdef_pvar_type_t utl_str_to_pvar_type(const char *text, vob_mtype_t *mtype);
vob_procdef_action_type_t utl_str_to_procdef_action_type(const char *text);
vob_procdef_exec_type_t utl_str_to_procdef_exec_type(const char *text);
const char *utl_mtype_class_to_str(vob_mtype_class_t cls);
vob_mtype_class_t utl_str_to_mtype_class(const char *text);
