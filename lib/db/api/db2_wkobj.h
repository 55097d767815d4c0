// Exported calls of an object's well-known type and of the object-type
// table the loader keeps while it fills a database: pairs {object oid,
// type oid} filed under the object oid's hash, several per oid allowed.
// Each runs in the call frame, area 1; refusals name lib\db\db2.  The two
// table calls serve schema 80 only (schema 54: message 87, then 24, 1).
// Results: 0; 1 after a reported error; 8 for an unknown input dbid.
#pragma once

#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/db/api/db_handle.h"
#include "lib/tbs/tbs_vob_xdr.h"

// Read call: the well-known index of the object's type; 0 for object 0, an
// object without a type and a type that fills no well-known slot.
db_status_t db_obj_get_wkobj_type(db_handle_t *h, tbs_dbid_t obj, vob_wkobj_t *index);
// Update call: adds a pair; an earlier pair of the oid stays.
db_status_t db_obj_type_set_type(db_handle_t *h, const tbs_oid_t *obj_oid, const tbs_oid_t *type_oid);
// Update call: the type oid of the first pair of the oid, which is
// removed; the null oid when there is none.
db_status_t db_obj_type_get_and_rm_type(db_handle_t *h, const tbs_oid_t *obj_oid, tbs_oid_t *type_oid);
