// The database-wide counters kept in the control records, and the lookup
// of a record by its dbid.
//
// AREA1_CTRL and AREA2_CTRL (one record each, found by a scan of their
// type) hold each area's next transaction id (created 1) and its
// persistent area-locked flag; DB_CTRL (the one member of the control set)
// holds the generation number (created 2), this replica's dbid, the
// replicated flag and the sequence counters (db__seq.h).  Area 1 is the
// usual area, 2 the derived-object link counts; any other area is refused.
//
// Object dbids come from sequence 0, other dbids from 3 plus 0x20000000; a
// number needing more than 29 bits prints message 50 and aborts the call
// without issuing it.  The VOB oid lookup goes through the object records
// (db__obj_* in db__fwd.h) when the handle has no cached oid.
#pragma once

#include <cstdint>

#include "include/tbs_uuid.h"
#include "lib/db/core/db__build.h"

// Dbid classes by the top three bits.
inline constexpr tbs_dbid_t DB_DBID_OBJ_MAX = 0x1fffffffu;
inline constexpr tbs_dbid_t DB_DBID_OTHER = 0x20000000u;
inline constexpr tbs_dbid_t DB_DBID_CLASS_BITS = 0xe0000000u;

// Makes the record whose dbid key (key_field) is dbid current; a miss is
// classified by db__err_check_dbid_err with file and line (8 for the
// caller's own dbids, else message 103).
template <class S>
void db__misc_really_find_dbid(db_handle_t *h, int32_t key_field, tbs_dbid_t dbid, const char *file,
                               int line);
DB__BUILDS(db__misc_really_find_dbid);

template <class S>
int32_t db__misc_get_db_gen_num(db_handle_t *h);
DB__BUILDS(db__misc_get_db_gen_num);
template <class S>
void db__misc_set_db_gen_num(db_handle_t *h, int32_t value);
DB__BUILDS(db__misc_set_db_gen_num);

// The area's next transaction id, consumed (id + 1 stored); *locked gets
// the area's locked flag.
template <class S>
int32_t db__misc_gen_tid(db_handle_t *h, int32_t area, int32_t *locked);
DB__BUILDS(db__misc_gen_tid);
// The area's next transaction id, not consumed.
template <class S>
int32_t db__misc_next_tid(db_handle_t *h, int32_t area);
DB__BUILDS(db__misc_next_tid);
// Reads the area's locked flag into *flag, or stores *flag when write is set.
template <class S>
void db__misc_access_area_lock(db_handle_t *h, int32_t area, int32_t write, int32_t *flag);
DB__BUILDS(db__misc_access_area_lock);
// Reads or (write set) writes this replica's dbid and the replicated flag.
template <class S>
void db__misc_access_this_replica_dbid(db_handle_t *h, int32_t write, tbs_dbid_t *dbid);
DB__BUILDS(db__misc_access_this_replica_dbid);
template <class S>
void db__misc_access_replicated_flag(db_handle_t *h, int32_t write, int32_t *flag);
DB__BUILDS(db__misc_access_replicated_flag);

// The VOB object's oid, cached in the handle; a database without a VOB
// object is refused.
template <class S>
void db__misc_get_vob_obj_oid(db_handle_t *h, tbs_oid_t *oid);
DB__BUILDS(db__misc_get_vob_obj_oid);

// New dbids: an object's is the next number of sequence 0, any other
// record's the next of sequence 3 plus 0x20000000.  A number that needs
// more than 29 bits prints message 50 and aborts the call, issuing nothing.
template <class S>
tbs_dbid_t db__misc_gen_obj_dbid(db_handle_t *h);
DB__BUILDS(db__misc_gen_obj_dbid);
template <class S>
tbs_dbid_t db__misc_gen_dbid(db_handle_t *h);
DB__BUILDS(db__misc_gen_dbid);

// Makes DB_CTRL current and reads it into *rec.
template <class S>
void db__misc_db_ctrl(db_handle_t *h, typename S::DB_CTRL_t *rec);
DB__BUILDS(db__misc_db_ctrl);
