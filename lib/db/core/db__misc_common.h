// Helpers shared by every record module and built once for both schemas:
// the hash of stored names, oid and uuid copies and order, and the
// engine's force-write option.
//
// They hold no state of their own: the hash and the orders are fixed
// (stored keys depend on them), and the force-write choice is kept on the
// handle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/tbs_uuid.h"
#include "lib/db/api/db_handle.h"

// Starting from 0, each byte: rotate left by 5, add the byte (mod 2^32).
uint32_t db__misc_hash(const void *bytes, size_t length);
void db__misc_assign_oid(tbs_oid_t *to, const tbs_oid_t *from);
void db__misc_assign_uuid(tbs_uuid_t *to, const tbs_uuid_t *from);
// -1, 0 or 1 by the four unsigned 32-bit words in memory order.
int32_t db__misc_compare_db_oids(const tbs_oid_t *a, const tbs_oid_t *b);
// Sets (on) or clears the engine's force-write option of h's task and
// records the choice in h->force_write.
void db__misc_set_force_write(db_handle_t *h, int32_t on);
