// Attribute types: value types and constraints, checking values against
// them, the objects and types that carry them, the feature-level attribute
// type and the "vob/attype" catalogue.  Enumerations compare in order.
#pragma once

#include "lib/vob/handle/ob_frame.h"

tbs_status_t attype_get_vtype(vobinfo_t *vobh, tbs_dbid_t attype, vob_vtype_t *vtype);
tbs_status_t attype_get_info(vobinfo_t *vobh, tbs_dbid_t attype, stg_area_t *area,
                             vob_attype_vinfo_t *vinfo);
tbs_status_t attype_free_vinfo(vob_attype_vinfo_t *vinfo);
// 1 equal, 0 different.
int attype_cmp_info(const vob_attype_vinfo_t *a, const vob_attype_vinfo_t *b);
// Every text may be null.
tbs_status_t attype_strs_to_vinfo(const char *vtype, const char *dflt, const char *lower,
                                  int lower_excl, const char *upper, int upper_excl,
                                  const char *const *enums, int nenums, stg_area_t *area,
                                  vob_attype_vinfo_t *vinfo);
// 0 when the value satisfies the type's constraint, else 1001.
tbs_status_t attype_check_value(vobinfo_t *vobh, tbs_dbid_t attype, const vob_value_t *value);
tbs_status_t attype_attrs_exist(vobinfo_t *vobh, tbs_dbid_t attype, int *exist);
// scope: an element or branch, 0 for the whole VOB.
tbs_status_t attype_next_objs(vobinfo_t *vobh, tbs_dbid_t attype, tbs_dbid_t scope,
                              ob_cursor_t **cursor, int max, tbs_dbid_t *objs, int *n);
tbs_status_t attype_val_next_objs(vobinfo_t *vobh, tbs_dbid_t attype, const vob_value_t *value,
                                  tbs_dbid_t scope, int db_flag, ob_cursor_t **cursor, int max,
                                  tbs_dbid_t *objs, int *n);
tbs_status_t attype_next_types(vobinfo_t *vobh, tbs_dbid_t attype, ob_cursor_t **cursor,
                               int max, tbs_dbid_t *types, int *n);
// 1002 when the VOB has none.
tbs_status_t attype_lookup_feature_level_attype(vobinfo_t *vobh, tbs_dbid_t *attype);
const imsg_msg_table_t *_attype_vob_msg_table_adr();
