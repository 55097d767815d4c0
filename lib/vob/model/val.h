// Attribute values: value types and values to and from text, their
// database form, copies, comparison, ranges, enumerations and the
// "vob/val" catalogue.  Text forms of strings and bytes live in the
// caller's area; strings compare by collation, times as unsigned 32-bit
// seconds.
#pragma once

#include <cstdint>

#include "lib/db/core/db__attr.h"
#include "lib/vob/handle/ob_frame.h"

// buf, or null when the text does not fit.
char *val_vtype_to_str(vob_vtype_t vtype, size_t size, char *buf);
tbs_status_t val_str_to_vtype(const char *text, vob_vtype_t *vtype);
tbs_status_t val_value_to_str(const vob_value_t *value, int quote, stg_area_t *area, char **text);
tbs_status_t val_str_to_value(vob_vtype_t vtype, const char *text, stg_area_t *area,
                              vob_value_t *value);
tbs_status_t val_value_to_dbvalue(vobinfo_t *vobh, const vob_value_t *value,
                                  db_attr_value_t *dbvalue);
tbs_status_t val_free_dbvalue(vobinfo_t *vobh, db_attr_value_t *dbvalue);
tbs_status_t val_dbvalue_to_value(vobinfo_t *vobh, vob_vtype_t vtype,
                                  const db_attr_value_t *dbvalue, vob_value_t *value);
tbs_status_t val_copy_value(const vob_value_t *value, stg_area_t *area, vob_value_t *copy);
tbs_status_t val_free_value(vob_value_t *value);
tbs_status_t val_cmp_value(const vob_value_t *a, const vob_value_t *b, int *cmp);
tbs_status_t val_eq_value(const vob_value_t *a, const vob_value_t *b, int *equal);
// 1 equal, 0 not; either may be null.
int val_quickcmp_value(const vob_value_t *a, const vob_value_t *b);
// Bounds may be null.
tbs_status_t val_range_to_str(const vob_value_t *lower, int lower_excl, const vob_value_t *upper,
                              int upper_excl, size_t size, char *buf);
tbs_status_t val_check_in_range(const vob_value_t *lower, int lower_excl,
                                const vob_value_t *upper, int upper_excl,
                                const vob_value_t *value);
tbs_status_t val_check_in_enums(const vob_value_t *values, int count, const vob_value_t *value);
tbs_status_t val_hex_to_bytes(const char *text, size_t len, uint8_t *out, size_t *count);
const imsg_msg_table_t *_val_vob_msg_table_adr();
