/*
 * Each batch call works in two stages: a scan collects event dbids into a temporary array, then
 * fill turns them into long records, looking up the object and its element as asked. Calls with an
 * iterator go through time_batch, which resumes the cursor, runs the scan it is given and saves
 * the new position. The event-order calls keep no cursor and take their position from the key.
 * Legacy variants build current records in a temporary array and convert them with to_legacy on
 * success.
 */
#include "lib/db/api/db2_event_batch.h"

#include <algorithm>
#include <vector>

#include "lib/db/core/db__bra.h"
#include "lib/db/core/db__event.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__ver.h"
#include "lib/db/api/db_frame.h"

namespace {

// These three tests sort mtypes by how fill finds the element: 2 and 5 are their own element, 3, 6
// and 8 look it up through the version, and 11 through the branch.
bool is_element(vob_mtype_t m) { return m == 2 || m == 5; }
bool is_version(vob_mtype_t m) { return m == 3 || m == 6 || m == 8; }
bool is_branch(vob_mtype_t m) { return m == 11; }

// The long records of count events, in array order.  Fields no step
// fills keep what the caller's array held.
template <class S>
void fill(db_handle_t *h, vob_event_long_info_t *out, const tbs_dbid_t *events, int32_t count,
          bool want_object, bool want_element) {
    for (int32_t i = 0; i < count; ++i) {
        vob_event_long_info_t &r = out[i];
        tbs_dbid_t own = 0;
        // Supplies the event's own fields, including the object's dbid in dbid2, which the lookups
        // below start from.
        db__event_get_random_long_info<S>(h, events[i], &r.kind, &r.order, &r.time, &r.dbid2,
                                          &r.dbid4, &own);
        r.dbid = events[i];
        r.word = own;
        // The object is also read when only the element is wanted, because its mtype decides how
        // the element is found.
        if (want_object || want_element) {
            db__obj_get_obj<S>(h, r.dbid2, &r.oid, &r.mtype, nullptr, nullptr, nullptr);
            // Must come before the mtype tests below, which work on the converted value.
            r.mtype = db__obj_compat_mtype_on_get(h, r.mtype);
        }
        if (!want_element) {
            r.dbid3 = 0;
            continue;
        }
        // For an object of mtype 2 with dbid 40, dbid3 becomes 40 too and oid2 copies oid. With
        // mtype 8, dbid3 is what db__ver_get_ver returns for 40, and oid2 is then looked up from
        // that.
        if (is_element(r.mtype)) {
            r.dbid3 = r.dbid2;
            r.oid2 = r.oid;
        } else if (is_version(r.mtype) || is_branch(r.mtype)) {
            if (is_version(r.mtype))
                db__ver_get_ver<S>(h, r.dbid2, &r.dbid3, nullptr, nullptr, nullptr, nullptr);
            else
                db__bra_get_bra<S>(h, r.dbid2, &r.dbid3, nullptr, nullptr, nullptr);
            db__obj_dbid_to_oid<S>(h, r.dbid3, &r.oid2);
        } else {
            // No element for other mtypes. dbid3 of 0 is the sign to go by, as oid2 is not written
            // in this case.
            r.dbid3 = 0;
        }
    }
}

void db_events_fill_long_info(db_handle_t *h, vob_event_long_info_t *out, const tbs_dbid_t *events,
                    int32_t count, bool want_object, bool want_element) {
    ((h->schema == 54 || h->schema == 53) ? fill<S54> : fill<S80>)(h, out, events, count, want_object, want_element);
}

void to_legacy(const vob_event_long_info_t *in, vob_event_legacy_long_info_t *out, int32_t count) {
    // Copies every field, also those fill left alone. The legacy calls pass value-initialized
    // temporary records, so such fields do not carry over what the caller's array held.
    // Microseconds are lost.
    for (int32_t i = 0; i < count; ++i) {
        const vob_event_long_info_t &c = in[i];
        vob_event_legacy_long_info_t &l = out[i];
        l.dbid = c.dbid;
        l.word = c.word;
        l.kind = c.kind;
        l.time = time_t(c.time.tv_sec);  // sign-extended
        l.dbid2 = c.dbid2;
        l.oid = c.oid;
        l.mtype = c.mtype;
        l.dbid3 = c.dbid3;
        l.oid2 = c.oid2;
        l.dbid4 = c.dbid4;
        l.order = c.order;
    }
}

// Room for n records of the caller (at least one entry).
template <class T>
std::vector<T> room(int32_t n) {
    // The minimum of 1 keeps data() pointing at a real entry when n is 0, and stops a negative n
    // from turning into a huge size_t.
    return std::vector<T>(size_t(std::max(n, 1)));
}

// A step over the continuation protocol: scan(cursor, dbids) stores the
// step's event dbids and *count; the node is updated before the records
// are filled.
template <class Scan>
db_status_t time_batch(const db_call_t &c, db_handle_t *h, const tbs_dbid_t *key, size_t nkey,
                       int32_t *iter_h, int32_t n, bool want_object, bool want_element,
                       vob_event_long_info_t *out, int32_t *count, Scan &&scan) {
    *count = 0;
    // The key dbids go to the frame on the first step only, when *iter_h is 0. Later steps
    // continue from the saved cursor.
    return db__call_n(c, h, key, *iter_h == 0 ? nkey : 0, [&] {
        std::vector<tbs_dbid_t> dbids = room<tbs_dbid_t>(n);
        db__iter_node_t *node = nullptr;
        db__cursor_t *cursor = nullptr;
        db__iter_resume(h, *iter_h, &node, &cursor);
        // Remembers the cursor that belongs to the node, so the handler can tell it from one the
        // scan has just made. Only the latter may be closed here.
        db__cursor_t *given = cursor;
        try {
            scan(&cursor, dbids.data());
        } catch (const pfm_raised &) {
            // A cursor the failed step made is on no node yet.
            if (cursor && cursor != given) db__cursor_close(h, &cursor);
            // Passed on so that the frame can turn it into the call's result.
            throw;
        }
        db__iter_update(h, iter_h, node, given, cursor);
        // *count was set by the scan through its own captured pointer. A scan must therefore be
        // built with the same count and n that time_batch receives, or the records filled would
        // not match the dbids found.
        db_events_fill_long_info(h, out, dbids.data(), *count, want_object, want_element);
        return db_status_t(0);
    });
}

// The lh scan and the element scan, as time_batch's scan.
auto scan_of(db_handle_t *h, tbs_dbid_t element, const db_event_bounds_t &b, int32_t n,
             int32_t *count) {
    // Captures by copy, so the bounds are copied into the lambda and do not depend on the
    // temporary that callers such as db_next_lh_events pass for b.
    return [=](db__cursor_t **c, tbs_dbid_t *dbids) {
        // The scan reads keys only: an element the caller names must be
        // there (8).
        if (element && !*c) DB__BY_SCHEMA(h, db__obj_get_obj_mtype)(h, element);
        DB__BY_SCHEMA(h, db__event_scan_events_ext)(h, element, c, b.start_lo, b.start_hi,
                                                     b.stop_lo, b.stop_hi, n, dbids, count);
    };
}

// The object batch of mtypes that are no elements.
db_status_t obj_batch(const db_call_t &c, db_handle_t *h, tbs_dbid_t object, vob_mtype_t mtype,
                      int32_t *iter_h, const db_event_bounds_t &b, int32_t n, int32_t want_element,
                      vob_event_long_info_t *out, int32_t *count) {
    // For mtypes other than versions and branches want_element is ignored. Where it does count,
    // only the exact value 1 asks for the element.
    const int32_t want = is_version(mtype) || is_branch(mtype) ? want_element : 0;
    const db_status_t r = time_batch(
        c, h, nullptr, 0, iter_h, n, false, want == 1, out, count,
        [&](db__cursor_t **cur, tbs_dbid_t *dbids) {
            DB__BY_SCHEMA(h, db__event_next_obj_events_ext)(h, object, 1, cur, b.start_lo,
                                                             b.start_hi, b.stop_lo, b.stop_hi, n,
                                                             dbids, count);
        });
    // In this case fill looked up no object, so the mtype comes from the caller's argument. oid
    // and oid2 are left as they were in out. With want at 1 the mtype is the one read from the
    // database instead.
    if (r == 0 && want != 1) {
        for (int32_t i = 0; i < *count; ++i) {
            out[i].dbid2 = object;
            out[i].mtype = mtype;
            out[i].dbid3 = 0;
        }
    }
    return r;
}

constexpr db_call_t R(const char *name) { return {name, DB_CALL_READ, 1, DB_SRC_DB2}; }
constexpr db_call_t I(const char *name) { return {name, DB_CALL_ITER, 1, DB_SRC_DB2}; }

constexpr db_call_t kNextEvents = R("db_next_events");
constexpr db_call_t kNextEventsLegacy = R("db_next_events_legacy");
constexpr db_call_t kLh = I("db_next_lh_events");
constexpr db_call_t kLhLegacy = I("db_next_lh_events_legacy");
constexpr db_call_t kLhVisible = I("db_next_lh_events_visible");
constexpr db_call_t kElemExt = I("db_elem_next_events_ext");
constexpr db_call_t kObjLong = I("db_obj_next_long_events");
constexpr db_call_t kObjLongLegacy = I("db_obj_next_long_events_legacy");
// Names the call only: the inner element call runs the whole frame.
constexpr db_call_t kElemLegacy = {"db_elem_next_events_legacy", DB_CALL_FREE, 0, DB_SRC_DB2};

// The event-order batch into count records of out.
void order_batch(db_handle_t *h, db_event_order_key_t key, int32_t n, vob_event_long_info_t *out,
                 int32_t *count) {
    std::vector<tbs_dbid_t> dbids = room<tbs_dbid_t>(n);
    // Folds any non-zero flag to 1 for the core call.
    const int32_t backward = key.backward ? 1 : 0;
    // A non-zero last is the starting point in either direction. Without one, a backward walk
    // starts at 2147483647, the largest signed 32-bit value, and a forward walk at 0.
    const tbs_dbid_t start = key.last ? key.last : backward ? tbs_dbid_t(0x7fffffff) : 0;
    DB__BY_SCHEMA(h, db__event_next_events)(h, backward, start, n, dbids.data(), count);
    db_events_fill_long_info(h, out, dbids.data(), *count, true, true);
}

}  // namespace

db_status_t db_next_events(db_handle_t *h, db_event_order_key_t key, int32_t n,
                           vob_event_long_info_t *out, int32_t *count) {
    *count = 0;
    return db__call(kNextEvents, h, {}, [&] {
        order_batch(h, key, n, out, count);
        return db_status_t(0);
    });
}

db_status_t db_next_events_legacy(db_handle_t *h, db_event_order_key_t key, int32_t n,
                                  vob_event_legacy_long_info_t *out, int32_t *count) {
    *count = 0;
    return db__call(kNextEventsLegacy, h, {}, [&] {
        // Full-size records are needed because fill writes the current form only. They live just
        // for this call.
        std::vector<vob_event_long_info_t> recs = room<vob_event_long_info_t>(n);
        order_batch(h, key, n, recs.data(), count);
        to_legacy(recs.data(), out, *count);
        return db_status_t(0);
    });
}

db_status_t db_next_lh_events(db_handle_t *h, int32_t *iter_h, int32_t n,
                              vob_event_long_info_t *out, int32_t *count) {
    // Element 0 makes scan_of skip its existence check, and no key is given to the frame.
    return time_batch(kLh, h, nullptr, 0, iter_h, n, true, true, out, count,
                      scan_of(h, 0, {}, n, count));
}

db_status_t db_next_lh_events_legacy(db_handle_t *h, int32_t *iter_h, int32_t n,
                                     vob_event_legacy_long_info_t *out, int32_t *count) {
    std::vector<vob_event_long_info_t> recs = room<vob_event_long_info_t>(n);
    const db_status_t r = time_batch(kLhLegacy, h, nullptr, 0, iter_h, n, true, true, recs.data(),
                                     count, scan_of(h, 0, {}, n, count));
    // On failure out is left untouched, since the temporary records may be only partly filled.
    if (r == 0) to_legacy(recs.data(), out, *count);
    return r;
}

db_status_t db_next_lh_events_visible(db_handle_t *h, int32_t *iter_h, int32_t n,
                                      const credutl_sid_credentials_t *creds,
                                      tbs_acl_permission_set_t obj_rights,
                                      tbs_acl_permission_set_t elem_rights,
                                      vob_event_long_info_t *out, int32_t *count) {
    return time_batch(kLhVisible, h, nullptr, 0, iter_h, n, true, true, out, count,
                      [&](db__cursor_t **c, tbs_dbid_t *dbids) {
                          // Calls its own scan function because scan_of has no place for
                          // credentials and rights. The lambda captures by reference, which holds
                          // because time_batch runs it before returning.
                          DB__BY_SCHEMA(h, db__event_scan_events_visible)(
                              h, 0, c, n, creds, obj_rights, elem_rights, dbids, count);
                      });
}

db_status_t db_elem_next_events_ext(db_handle_t *h, tbs_dbid_t element, int32_t *iter_h,
                                    db_event_bounds_t bounds, int32_t n, int32_t want_element,
                                    vob_event_long_info_t *out, int32_t *count) {
    // The key points at the local parameter, which outlives the call. The object is looked up for
    // each event, and the element only when want_element is exactly 1.
    return time_batch(kElemExt, h, &element, 1, iter_h, n, true, want_element == 1, out, count,
                      scan_of(h, element, bounds, n, count));
}

db_status_t db_elem_next_events(db_handle_t *h, tbs_dbid_t element, int32_t *iter_h, int32_t n,
                                vob_event_long_info_t *out, int32_t *count) {
    return db_elem_next_events_ext(h, element, iter_h, {}, n, 1, out, count);
}

db_status_t db_elem_next_events_legacy(db_handle_t *h, tbs_dbid_t element, int32_t *iter_h,
                                       int32_t n, vob_event_legacy_long_info_t *out,
                                       int32_t *count) {
    *count = 0;
    // The call inside opens a frame of its own, and its status is returned unchanged as the result
    // of this one.
    return db__call(kElemLegacy, h, {}, [&] {
        std::vector<vob_event_long_info_t> recs = room<vob_event_long_info_t>(n);
        const db_status_t r =
            db_elem_next_events_ext(h, element, iter_h, {}, n, 1, recs.data(), count);
        if (r == 0) to_legacy(recs.data(), out, *count);
        return r;
    });
}

db_status_t db_obj_next_long_events(db_handle_t *h, tbs_dbid_t object, vob_mtype_t mtype,
                                    int32_t *iter_h, db_event_bounds_t bounds, int32_t n,
                                    int32_t want_element, vob_event_long_info_t *out,
                                    int32_t *count) {
    // The caller's mtype picks the route: 2 and 5 run as db_elem_next_events_ext, under that
    // call's name, and the rest go through obj_batch.
    if (is_element(mtype))
        return db_elem_next_events_ext(h, object, iter_h, bounds, n, want_element, out, count);
    return obj_batch(kObjLong, h, object, mtype, iter_h, bounds, n, want_element, out, count);
}

db_status_t db_obj_next_long_events_legacy(db_handle_t *h, tbs_dbid_t object, vob_mtype_t mtype,
                                           int32_t *iter_h, db_event_bounds_t bounds, int32_t n,
                                           int32_t want_element,
                                           vob_event_legacy_long_info_t *out, int32_t *count) {
    // Handled outside db__call because obj_batch already opens a frame under kObjLongLegacy.
    // Wrapping it again would nest two frames for one call.
    if (!is_element(mtype)) {
        std::vector<vob_event_long_info_t> recs = room<vob_event_long_info_t>(n);
        const db_status_t r = obj_batch(kObjLongLegacy, h, object, mtype, iter_h, bounds, n,
                                        want_element, recs.data(), count);
        if (r == 0) to_legacy(recs.data(), out, *count);
        return r;
    }
    // An element: the element call inside this call's own frame.
    *count = 0;
    return db__call(kObjLongLegacy, h, {}, [&] {
        std::vector<vob_event_long_info_t> recs = room<vob_event_long_info_t>(n);
        const db_status_t r = db_elem_next_events_ext(h, object, iter_h, bounds, n, want_element,
                                                      recs.data(), count);
        if (r == 0) to_legacy(recs.data(), out, *count);
        return r;
    });
}
