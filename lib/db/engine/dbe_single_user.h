// The entry points of the single-user builds as their callers write them:
// without the task argument (the builds keep one static state).  Each calls
// the engine's entry point with no task.
#pragma once

#include "lib/db/engine/dbe_config.h"

#if ORVO_DBE_SINGLE_USER

#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_task.h"
#include "lib/db/engine/dbe_trx.h"

inline int32_t d_open_db(const char *names, const char *mode) { return d_open_db(names, mode, nullptr); }
inline int32_t d_open_more_db(const char *names) { return d_open_more_db(names, nullptr); }
inline int32_t d_close_db() { return d_close_db(nullptr); }
inline int32_t d_sync_files() { return d_sync_files(nullptr); }
inline int32_t d_set_max_files(int count) { return d_set_max_files(count, nullptr); }
inline int32_t d_set_taf_retries(int pause_ms, int attempts) {
    return d_set_taf_retries(pause_ms, attempts, nullptr);
}
inline int32_t d_set_options(int32_t bits) { return d_set_options(bits, nullptr); }
inline int32_t d_clear_options(int32_t bits) { return d_clear_options(bits, nullptr); }
inline int32_t d_set_ctb_path(const char *dir) { return d_set_ctb_path(dir, nullptr); }
inline int32_t d_renfile(const char *db_name, int file, const char *new_name) {
    return d_renfile(db_name, file, new_name, nullptr);
}
inline int32_t d_delete_chain_stats(const char *file_name, dbe_chain_stats *out, int dbn) {
    return d_delete_chain_stats(file_name, out, nullptr, dbn);
}
inline int32_t d_lookup_key(int32_t field, const void *value, int dbn) {
    return d_lookup_key(field, value, nullptr, dbn);
}
inline int32_t d_lookup_key_in_owner(int32_t field, const void *value, int32_t set, int dbn) {
    return d_lookup_key_in_owner(field, value, set, nullptr, dbn);
}
inline int32_t d_read_key(void *buf) { return d_read_key(buf, nullptr); }
inline int32_t d_stage_key(int32_t field, const void *value, int dbn) {
    return d_stage_key(field, value, nullptr, dbn);
}
inline int32_t d_create_from_staged(int32_t rec, int dbn) { return d_create_from_staged(rec, nullptr, dbn); }
inline int32_t d_connect_member(int32_t set, int dbn) { return d_connect_member(set, nullptr, dbn); }
inline int32_t d_disconnect_member(int32_t set, int dbn) { return d_disconnect_member(set, nullptr, dbn); }

#endif
