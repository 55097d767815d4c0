/*
 * Implements the shared steps of the object accessors: tracing, failure handling, credentials,
 * batch cursors and growable arrays. An accessor starts a read transaction, makes its database
 * calls and ends it; any error goes through ob__failure, which traces, translates the database
 * status and aborts. Cursor state passes between ob__cursor_begin before a batch and
 * ob__cursor_after_batch behind it, with ob_cursor_close for callers that stop early. Arrays carry
 * a hidden header in front of their first element, so callers hold a plain element pointer.
 */
#include "lib/vob/handle/ob_frame.h"

#include <cstring>

#include "lib/db/api/db_frame.h"
#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/names/utl_names.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

// Sits directly before the first element. Callers get the address just past it, and head_of steps
// back by one header, so it may be given only a non-null pointer that came from array_block.
struct array_head {
    uint32_t capacity;
    uint32_t elsize;
    stg_area_t *area;
};

array_head *head_of(void *array) { return static_cast<array_head *>(array) - 1; }

}  // namespace

tbs_status_t ob_read_tx::start() { return map_db_start_trans(v, 1, 1, &dbh); }
tbs_status_t ob_read_tx::end() { return map_db_end_trans(v, &dbh); }

void ob__entry_trace(const char *module, const char *fn) {
    if (imsg_get_desired_verbosity() > 2 && imsg_should_trace(module, 3))
        imsg_print_shared(IMSG_TYPE_TRACE, module, _vob_vob_msg_table_adr(), 2, fn);
}

void ob__failure_trace(const char *module, const char *fn, const char *file, int line,
                       db_status_t db_status, tbs_status_t result) {
    if (imsg_get_desired_verbosity() < 1 || !imsg_should_trace(module, 1)) return;
    imsg_print_shared(IMSG_TYPE_TRACE, module, _vob_vob_msg_table_adr(), 3, fn, file, line);
    if (db_status == 2 || result == TBS_ST_NOT_FOUND)
        imsg_print_shared(IMSG_TYPE_TRACE, module, _vob_vob_msg_table_adr(), 1, fn);
}

tbs_status_t ob__failure(vobinfo_t *vobh, db_handle_t **dbh, const char *module, const char *fn,
                         const char *file, int line, db_status_t db_status, tbs_status_t result) {
    ob__failure_trace(module, fn, file, line, db_status, result);
    if (vobh) {
        // A nonzero database status overrides result, so accessors pass 0 as result with it. The
        // translation needs a handle; without one, result is returned as it came.
        if (db_status != 0) result = map_db_report_error_trace(vobh, db_status, module, file, line);
        // A failure before the transaction started leaves *dbh null, and then there is nothing to
        // abort.
        if (dbh && *dbh) map_db_abort_trans(vobh, dbh);
    }
    return result;
}

tbs_status_t ob__null_argument(const char *fn, const char *file, int line) {
    tbs_log_int_error("vob", _tbs_cmsg_tbs_msg_table_adr(), MAP_B_BAD_ARGS, file, line, nullptr, fn);
    return 1072;
}

tbs_status_t ob__kind_not_supported(const char *module, const char *fn, vob_mtype_t mtype,
                                    const char *file, int line) {
    tbs_log_int_error(module, _vob_vob_msg_table_adr(), 0, file, line, nullptr, fn, utl_mtype_to_str(mtype));
    return TBS_ST_ERROR;
}

tbs_status_t ob__debug_kind_check(vobinfo_t *vobh, const char *module, const char *fn,
                                  tbs_dbid_t dbid, const vob_mtype_t *kinds, int nkinds,
                                  const char *file, int line) {
    // The result therefore depends on tracing: with it off, even a zero dbid passes. Callers
    // cannot rely on this check to reject an argument.
    if (imsg_get_desired_verbosity() < 1 || !imsg_should_trace(module, 1)) return 0;
    if (!dbid) {
        tbs_log_int_error(module, _tbs_cmsg_tbs_msg_table_adr(), MAP_B_BAD_ARGS, file, line,
                          nullptr, fn);
        return TBS_ST_ERROR;
    }
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, dbid, &m)) return st;
    for (int i = 0; i < nkinds; ++i)
        if (kinds[i] == m) return 0;
    return ob__kind_not_supported(module, fn, m, file, line);
}

tbs_status_t ob__get_creds(credutl_whole_credentials_t *creds) {
    if (const credutl_whole_credentials_t *caller = map_caller_creds()) {
        // Copies rather than lends the caller's credentials, so ob__with_creds can free what it
        // gets in the same way whichever source it came from.
        credutl_copy_whole_credentials(caller, creds);
        return 0;
    }
    int r = vob_call("credutl_get_complete_whole_credentials",
                     [&] { return credutl_get_complete_whole_credentials(creds); });
    return r == 0 ? 0 : TBS_ST_ERROR;
}

tbs_status_t ob__cursor_begin(vobinfo_t *vobh, ob_cursor_t **cursor, int *finished) {
    *finished = 0;
    // A null *cursor means a first call. The new cursor is stored before it is counted, so if
    // counting fails the caller still holds it.
    if (!*cursor) {
        auto *c = static_cast<ob_cursor_t *>(stg_malloc(sizeof(ob_cursor_t)));
        if (!c) return TBS_ST_ERROR;
        c->db_cursor = 0;
        c->done = 0;
        *cursor = c;
        return map_new_open_cursor(vobh);
    }
    // The previous batch was the last one. Freeing the cursor here, and giving back its count on
    // the handle, makes this call the one that returns it null.
    if ((*cursor)->done) {
        stg_free(*cursor);
        *cursor = nullptr;
        map_removed_open_cursor(vobh);
        *finished = 1;
    }
    return 0;
}

void ob__cursor_after_batch(vobinfo_t *vobh, ob_cursor_t **cursor, int n) {
    // A nonzero db_cursor means the database has more to give, so the cursor stays as it is.
    if (!*cursor || (*cursor)->db_cursor != 0) return;
    // If the last batch holds 3 entries, the cursor is marked done, the caller gets its 3, and the
    // next call only frees it. If it holds 0, the cursor goes at once and no further call is
    // needed.
    if (n == 0) {
        stg_free(*cursor);
        *cursor = nullptr;
        map_removed_open_cursor(vobh);
    } else {
        (*cursor)->done = 1;
    }
}

tbs_status_t ob_cursor_close(vobinfo_t *vobh, ob_cursor_t **cursor) {
    ob__entry_trace("vob/ob", "ob_cursor_close");
    if (!cursor || !*cursor) return 0;
    pfm_inhibit();
    // Only an unfinished iteration has to be closed in the database. On an error here the cursor
    // stays allocated and counted, so the caller still owns it; each exit undoes pfm_inhibit.
    if ((*cursor)->db_cursor != 0) {
        db_handle_t *h = nullptr;
        if (tbs_status_t st = map_get_dbh(vobh, 0, 0, &h)) {
            pfm_enable();
            return st;
        }
        if (h) {
            int32_t *it = &(*cursor)->db_cursor;
            db_status_t r = vob_call("db_cursor_close", [&] { return db_cursor_close(h, it); });
            if (r != 0) {
                tbs_status_t st = map_db_report_error(vobh, r);
                pfm_enable();
                return st;
            }
        }
    }
    stg_free(*cursor);
    *cursor = nullptr;
    tbs_status_t st = map_removed_open_cursor(vobh);
    pfm_enable();
    return st;
}

namespace {

void *array_block(stg_area_t *area, uint32_t elsize, uint32_t capacity) {
    // capacity is widened to size_t before the multiplication, so the product is not cut to 32
    // bits on a 64-bit platform.
    size_t bytes = sizeof(array_head) + static_cast<size_t>(capacity) * elsize;
    void *block = area == STG_AREA_HEAP ? stg_malloc(bytes) : stg_alloc(area, bytes);
    if (!block) return nullptr;
    auto *h = static_cast<array_head *>(block);
    h->capacity = capacity;
    h->elsize = elsize;
    h->area = area;
    return h + 1;
}

}  // namespace

void *ob__array_new(stg_area_t *area, uint32_t elsize, uint32_t capacity) {
    return array_block(area, elsize, capacity ? capacity : 1);
}

// count is the number of elements in use, and area and elsize must be those the array was made
// with. The result replaces the caller's pointer, since the block may have moved.
void *ob__array_grow(void *array, stg_area_t *area, uint32_t elsize, uint32_t count) {
    if (array && count < head_of(array)->capacity) return array;
    uint32_t cap = array ? head_of(array)->capacity : 0;
    // With capacity 4 and count 4 the new capacity is 8, the larger of 8 and 5. A null array with
    // count 0 gets 1.
    uint32_t want = cap * 2 > count + 1 ? cap * 2 : count + 1;
    void *fresh = array_block(area, elsize, want);
    if (!fresh) {
        // On failure the old heap block goes too, so the caller must drop its old pointer and the
        // elements with it.
        if (array && area == STG_AREA_HEAP) stg_free(head_of(array));
        return nullptr;
    }
    if (array) {
        // Elements move as raw bytes, so they must be of a kind that can be copied that way.
        std::memcpy(fresh, array, static_cast<size_t>(count) * elsize);
        if (area == STG_AREA_HEAP) stg_free(head_of(array));
    }
    return fresh;
}

void ob__array_free(void *array) {
    // Uses the area recorded in the header, so the caller need not know it. Arrays of other areas
    // are left alone, as is null.
    if (array && head_of(array)->area == STG_AREA_HEAP) stg_free(head_of(array));
}

void ob__convert_legacy_events(const vob_event_legacy_long_info_t *in, int n,
                               vob_event_long_info_t *out) {
    for (int i = 0; i < n; ++i) {
        const vob_event_legacy_long_info_t &a = in[i];
        vob_event_long_info_t &b = out[i];
        ob__copy_event_fields(a, b);
        // Keeps the low 32 bits, then reads them as signed: 4294967301 becomes 5, and 2147483648
        // becomes negative.
        b.time.tv_sec = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(a.time)));
        b.time.tv_usec = 0;
    }
}
