/*
 * Hashes bytes, copies and orders oids, and switches the engine's force-write option.
 */
#include "lib/db/core/db__misc_common.h"

#include <bit>
#include <cstring>

#include "lib/db/core/db__err.h"
#include "lib/db/core/db__src.h"
#include "lib/db/engine/dbe_task.h"

uint32_t db__misc_hash(const void *bytes, size_t length) {
    auto *p = static_cast<const uint8_t *>(bytes);
    uint32_t h = 0;
    // The bytes "ab" give 97, then 97 * 32 + 98 = 3202; no bytes give 0.
    for (size_t i = 0; i < length; ++i) h = std::rotl(h, 5) + p[i];
    return h;
}

void db__misc_assign_oid(tbs_oid_t *to, const tbs_oid_t *from) { std::memcpy(to, from, sizeof *to); }

void db__misc_assign_uuid(tbs_uuid_t *to, const tbs_uuid_t *from) { std::memcpy(to, from, sizeof *to); }

int32_t db__misc_compare_db_oids(const tbs_oid_t *a, const tbs_oid_t *b) {
    uint32_t wa[4], wb[4];
    std::memcpy(wa, a, sizeof wa);
    std::memcpy(wb, b, sizeof wb);
    // Words are compared as the machine loads them, not byte by byte: on a little-endian machine
    // 01 00 00 00 sorts before 00 01 00 00.
    for (int i = 0; i < 4; ++i)
        if (wa[i] != wb[i]) return wa[i] < wb[i] ? -1 : 1;
    return 0;
}

void db__misc_set_force_write(db_handle_t *h, int32_t on) {
    if (on) DB__CHECK(h, d_set_options(DBE_OPT_FORCE_WRITE, &h->task), DB__SRC_MISC_COMMON);
    else DB__CHECK(h, d_clear_options(DBE_OPT_FORCE_WRITE, &h->task), DB__SRC_MISC_COMMON);
    h->force_write = on ? 1 : 0;
}
