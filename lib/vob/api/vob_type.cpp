// The exported type calls.
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/model/type.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/handle/map_hooks.h"
#include "lib/vob/api/vob_opcall.h"

// The operations take a double of their own (type.h).
tbs_status_t vob_type_get_globalness(vobinfo_t *vobh, tbs_dbid_t type, vob_globalness_t *globalness) {
    // This call and vob_type_find_gtype go through vob__fwd, not vob__fwd_op, so the call hook of
    // vob__op is not applied to them here.
    return vob__fwd<kTypeGetGlobalness, type_get_globalness>(vobh, type, globalness);
}
tbs_status_t vob_type_find_gtype(vobinfo_t *vobh, tbs_dbid_t type, vobinfo_t **gvobh,
                                 tbs_dbid_t *gtype) {
    return vob__fwd<kTypeFindGtype, type_find_gtype>(vobh, type, gvobh, gtype);
}
tbs_status_t vob_type_get_name(vobinfo_t *vobh, tbs_dbid_t type, size_t size, char *buf) {
    // A type's name is read with the handle layer's general object routine; there is no operation
    // specific to types behind this call. The name given to the call hook comes from the row's op
    // field and not from the function, so a change of operation here needs the matching change in
    // the row.
    return vob__fwd_op<kTypeGetName, map_obj_get_name>(vobh, type, size, buf);
}
tbs_status_t vob_type_get_occurs(vobinfo_t *vobh, tbs_dbid_t type, vob_occurs_t *occurs) {
    return vob__fwd_op<kTypeGetOccurs, type_get_occurs>(vobh, type, occurs);
}
tbs_status_t vob_type_get_mgr_name(vobinfo_t *vobh, tbs_dbid_t type, size_t size, char *buf) {
    return vob__fwd_op<kTypeGetMgrName, type_get_mgr_name>(vobh, type, size, buf);
}
tbs_status_t vob_type_find_mgr_name(vobinfo_t *vobh, tbs_dbid_t type, tbs_dbid_t *holder, size_t size,
                                    char *buf) {
    // Has one output more than vob_type_get_mgr_name: holder, an id passed along with the name
    // buffer.
    return vob__fwd_op<kTypeFindMgrName, type_find_mgr_name>(vobh, type, holder, size, buf);
}
tbs_status_t vob_type_next_objs(vobinfo_t *vobh, tbs_dbid_t type, ob_cursor_t **cursor, int max,
                                tbs_dbid_t *objs, int *n) {
    // The wrapper keeps nothing between calls, so the position of a walk has to live behind
    // cursor. A caller goes on with a walk by passing the same cursor variable again. The
    // supertype and attribute-type walks below have the same shape.
    return vob__fwd_op<kTypeNextObjs, type_next_objs>(vobh, type, cursor, max, objs, n);
}
tbs_status_t vob_type_get_supertype(vobinfo_t *vobh, tbs_dbid_t type, tbs_dbid_t *supertype) {
    return vob__fwd_op<kTypeGetSupertype, type_get_supertype>(vobh, type, supertype);
}
tbs_status_t vob_type_next_supertypes(vobinfo_t *vobh, tbs_dbid_t type, ob_cursor_t **cursor, int max,
                                      tbs_dbid_t *supertypes, int *n) {
    return vob__fwd_op<kTypeNextSupertypes, type_next_supertypes>(vobh, type, cursor, max, supertypes, n);
}
tbs_status_t vob_type_next_attr_types(vobinfo_t *vobh, tbs_dbid_t type, ob_cursor_t **cursor, int max,
                                      tbs_dbid_t *attr_types, int *n) {
    return vob__fwd_op<kTypeNextAttrTypes, type_next_attr_types>(vobh, type, cursor, max, attr_types, n);
}
tbs_status_t vob_type_lookup(vobinfo_t *vobh, vob_mtype_t kind, const char *name, int check_obsolete,
                             tbs_dbid_t *type) {
    // The name is looked up together with a kind, so the same name under two kinds makes two
    // separate lookups. check_obsolete is handed on as given, and its meaning is left to
    // type_lookup.
    return vob__fwd_op<kTypeLookup, type_lookup>(vobh, kind, name, check_obsolete, type);
}
tbs_status_t vob_type_get_master_kind(vobinfo_t *vobh, tbs_dbid_t type, vob_master_kind_t *kind) {
    return vob__fwd_op<kTypeGetMasterKind, type_get_master_kind>(vobh, type, kind);
}
