/*
 * Gives the transaction-log and journal calls working defaults, so the page layer can make them
 * without first testing whether either service is installed.
 */
#include "lib/db/engine/dbe_services.h"

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_status.h"

namespace {
int32_t no_prepare(int) { return DBE_OK; }
int64_t no_position(int, int64_t) { return 0; }
// Without a transaction log a changed page goes straight to its file.
int32_t spill_to_file(int slot, bool *beyond) {
    *beyond = true;
    return dio_put_page(slot, true, true);
}
void no_hook(int, int64_t) {}
int32_t no_journal(int, int64_t, int, const uint8_t *, int, int) { return DBE_OK; }
}  // namespace

dbe_log_services dbe_log = {no_prepare, no_prepare, no_position, spill_to_file, no_hook};
dbe_journal_services dbe_journal = {no_journal};

// Repeats the initialisers above; a default changed in one place must change in both.
void dbe_services_reset() {
    dbe_log = {no_prepare, no_prepare, no_position, spill_to_file, no_hook};
    dbe_journal = {no_journal};
}
