// The reference counts of users, roles, domains and states: one count field
// in the kind's record, found by its dbid key.  An add increases it; a drop
// at 0 is refused; in schema 80 a drop at 1 leaves 1 (an object that was
// ever referenced keeps answering 15 to its delete), schema 54 drops to 0.
//
// Add is + 1; delete gives 15 and changes nothing while the count is not 0.
// Roles count the same way (db__role.h).
#pragma once

#include <climits>
#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/engine/dbe_record.h"

template <class S>
int32_t db__ref_read(db_handle_t *h, int32_t key, int32_t field, tbs_dbid_t dbid, const char *src,
                     int line) {
    db__misc_really_find_dbid<S>(h, key, dbid, src, line);
    int32_t n = 0;
    db__err_check(h, d_read_field(field, &n, &h->task, -1), src, line);
    if (n < 0) db__err_internal(h, src, line);
    return n;
}

template <class S>
void db__ref_add(db_handle_t *h, int32_t key, int32_t field, tbs_dbid_t dbid, const char *src,
                 int line) {
    int32_t n = db__ref_read<S>(h, key, field, dbid, src, line);
    if (n == INT32_MAX) db__err_internal(h, src, line);
    ++n;
    db__err_check(h, d_write_field(field, &n, &h->task, -1), src, line);
}

template <class S>
void db__ref_drop(db_handle_t *h, int32_t key, int32_t field, tbs_dbid_t dbid, const char *src,
                  int line) {
    int32_t n = db__ref_read<S>(h, key, field, dbid, src, line);
    if (n == 0) db__err_internal(h, src, line);
    if (!S::v54 && n == 1) return;
    --n;
    db__err_check(h, d_write_field(field, &n, &h->task, -1), src, line);
}
