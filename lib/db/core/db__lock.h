// Persistent object locks (one OBJ_LOCK record per locked object, with its
// exempt users and the caller's flags word) and the request of an area
// lock (one engine group-lock request over the area's record types).
//
// Exempt list: each name a shared string; the list one shared string of
// their 64-bit string ids, little-endian, in the caller's order (list id 0
// when empty).
//
// A second lock, a missing one deleted, a negative count or a stored list
// whose length is not a multiple of 8 are refusals.  Reads give new buffers
// (db__lock_free_lock_info); the listing walks the dbid key and resumes
// after the last dbid returned.  db__lock_area: one request over the area's
// record types (80: 44, 43, 20, 36 / 46; 54: 18, 25 / 28) per try, message
// 90 after each time-out.
#pragma once

#include <cstdint>

#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/tbs/tbs_vob_xdr.h"

// Stores the lock of an object that has none (a second lock is refused).
template <class S>
void db__lock_set_lock(db_handle_t *h, tbs_dbid_t obj, const vob_lock_info_t *exempt, int32_t flags);
DB__BUILDS(db__lock_set_lock);
// 1 when at least one of the n objects is locked (array order, first hit).
template <class S>
int32_t db__lock_check_locks(db_handle_t *h, const tbs_dbid_t *objs, int32_t n);
DB__BUILDS(db__lock_check_locks);
// 1 and the lock's exempt list (new buffers) and flags, or 0 (list empty,
// names null) for an object without a lock.
template <class S>
int32_t db__lock_get_lock_info(db_handle_t *h, tbs_dbid_t obj, vob_lock_info_t *exempt,
                               int32_t *flags);
DB__BUILDS(db__lock_get_lock_info);
// Frees what get_lock_info gave (a null array is accepted).
template <class S>
void db__lock_free_lock_info(db_handle_t *h, vob_lock_info_t *exempt);
DB__BUILDS(db__lock_free_lock_info);
// Deletes the lock (a missing one is refused); its strings lose one use.
template <class S>
void db__lock_delete_lock(db_handle_t *h, tbs_dbid_t obj);
DB__BUILDS(db__lock_delete_lock);
// The locked objects in dbid order, up to max per call.
template <class S>
void db__lock_next_locks(db_handle_t *h, db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                         int32_t *count);
DB__BUILDS(db__lock_next_locks);
// Requests the area's lock with lock_char up to tries times: 1 granted, 0
// not (message 90 after each time-out).
template <class S>
int32_t db__lock_area(db_handle_t *h, int32_t area, char lock_char, int32_t tries);
DB__BUILDS(db__lock_area);
