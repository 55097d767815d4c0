// Exported calls of VOB properties: the ACL enforcement level, the minimum
// client feature level, the VOB owner's credentials and the evil-twin
// settings, and the search of the name space for names that clash.  Each
// runs in the call frame (db_frame.h) around the record code of db__vob.h
// and db__ns.h; a schema-54 database refuses them (message 87).  None
// records input dbids.  Without a VOB object the reads give the defaults,
// the owner calls are refused (message 24) and the other setters give 1
// (message 103).
//
// The open's feature-level gates ask two of these calls.
//
// The evil-twin search runs and counts as db_find_evil_twins.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/api/db_handle.h"
#include "lib/ks/credutl.h"
#include "lib/tbs/tbs_vob_xdr.h"

// The stored ACL enforcement level (a vob_acl_enforced_t); 0 without a VOB
// object.  A read call of area 1.
db_status_t db_vob_get_acl_enforcement(db_handle_t *h, int32_t *level);
// The minimum feature level a client must have; 5 without a VOB object.  A
// read call of area 1.
db_status_t db_vob_get_min_client_fl(db_handle_t *h, vob_feature_level_t *level);
db_status_t db_vob_set_acl_enforcement(db_handle_t *h, int32_t level);
db_status_t db_vob_set_min_client_fl(db_handle_t *h, vob_feature_level_t level);
// The owner's user, group and count groups; untouched without a VOB object.
db_status_t db_vob_get_vob_owner(db_handle_t *h, credutl_sid_credentials_t *owner);
// count outside 0 to 32 is refused (message 24).
db_status_t db_vob_set_vob_owner(db_handle_t *h, const credutl_sid_credentials_t *owner);
db_status_t db_vob_delete_vob_owner(db_handle_t *h);
// {3, 1} without a VOB object.
db_status_t db_vob_evil_twin_get_info(db_handle_t *h, vob_evil_twin_info_t *info);
db_status_t db_vob_evil_twin_set_info(db_handle_t *h, const vob_evil_twin_info_t *info);
// One step of the search for two objects under clashing names in the
// versions of a directory element (0: every directory), of mtype (0: any;
// any_kind: the second of any kind): *element is 0 when the step found no
// pair, else the pair's directory element, the versions holding the two
// entries and their objects.  At most 16 entries a step; repeat while the
// iteration handle is not 0.  Runs and counts as "db_find_evil_twins".
db_status_t db_ns_find_evil_twins(db_handle_t *h, tbs_dbid_t dir_element, vob_mtype_t mtype,
                                  int32_t *iter_h, tbs_boolean_t any_kind, tbs_dbid_t *element,
                                  tbs_dbid_t *version1, tbs_dbid_t *version2,
                                  tbs_dbid_t *object1, tbs_dbid_t *object2);
