// Exported calls of VOB properties (the calls of this source file that are
// built so far): each runs in the call frame (db_frame.h) around the record
// code of db__vob.h; a schema-54 database refuses them (message 87).
#pragma once

#include <cstdint>

#include "lib/db/db_handle.h"

// The stored ACL enforcement level (a vob_acl_enforced_t); 0 without a VOB
// object.  A read call of area 1.
db_status_t db_vob_get_acl_enforcement(db_handle_t *h, int32_t *level);
// The minimum feature level a client must have; 5 without a VOB object.  A
// read call of area 1.
db_status_t db_vob_get_min_client_fl(db_handle_t *h, vob_feature_level_t *level);
