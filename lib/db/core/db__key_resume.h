// The key-resume walk of the iterators over compound keys (branches,
// versions, checkouts, labels).  The caller's cursor state holds the whole
// key value of the last entry returned (on the first call the fixed prefix
// and zeros).  Each call looks that value up (a hit and a miss both place
// the key), steps forward, and for every entry whose fixed components are
// still the walk's (same) offers it to take, which stores the outputs of
// entry i and answers whether it was returned; a returned entry becomes
// the cursor's position, a passed one does not.  Fewer than max returned
// closes the cursor.  No record is read here; the key's record is current
// inside take.
//
// Max 0 or less returns nothing.
#pragma once

#include <cstdint>

#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__err.h"
#include "lib/db/api/db_handle.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_status.h"

template <class K, class Same, class Take>
void db__key_resume(db_handle_t *h, int32_t key, K *at, db__cursor_t **cursor, int32_t max,
                    int32_t *count, const char *src, Same same, Take take) {
    *count = 0;
    int32_t st = d_lookup_key(key, at, &h->task, -1);
    if (st != DBE_NOT_FOUND) db__err_check(h, st, src, __LINE__);
    while (*count < max) {
        st = d_next_key(key, &h->task, -1);
        if (st == DBE_NOT_FOUND || st == DBE_END_OF_SET) break;
        db__err_check(h, st, src, __LINE__);
        K k{};
        db__err_check(h, d_read_key(&k, &h->task), src, __LINE__);
        if (!same(k)) break;
        if (take(k, *count)) {
            *at = k;
            ++*count;
        }
    }
    db_status = 0;
    if (*count < max) db__cursor_close(h, cursor);
}

// Looks value up in key where it must miss (no entry has the value's last
// component); any other status than "not found" is refused.
template <class K>
void db__key_place_before(db_handle_t *h, int32_t key, const K &value, const char *src, int line) {
    int32_t st = d_lookup_key(key, &value, &h->task, -1);
    if (st == DBE_NOT_FOUND) {
        db_status = 0;
        return;
    }
    if (st == DBE_OK) db__err_internal(h, src, line);
    db__err_check(h, st, src, line);
}

// Steps the key (next or previous) and reads its value into *k: false at
// the end of the key.
template <class K>
bool db__key_step(db_handle_t *h, int32_t key, bool forward, K *k, const char *src, int line) {
    int32_t st = forward ? d_next_key(key, &h->task, -1) : d_prev_key(key, &h->task, -1);
    if (st == DBE_NOT_FOUND || st == DBE_END_OF_SET) {
        db_status = 0;
        return false;
    }
    db__err_check(h, st, src, line);
    db__err_check(h, d_read_key(k, &h->task), src, line);
    return true;
}
