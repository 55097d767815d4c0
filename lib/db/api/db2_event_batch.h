// Exported calls reading events in batches as long records: each event
// with its object's oid and mtype (as the client's feature level may see
// it) and the dbid and oid of the element it belongs to.  Event order
// (creation order, resumed from an order key), lh order (all events,
// newest first), the lh batch filtered by credentials, one element's
// events and one object's events within time bounds.  Each call comes in
// the current form and a legacy form of whole seconds (sign-extended).
// They run in the call frame, area 1, and their refusals name lib\db\db2.
//
// n is the room of the out array, *count the records filled.  Time bounds
// are 64-bit second counts in two words (low, high): a start is present
// when either word is non-zero; a stop of 0 is none, else the scan, from
// newer to older events, ends at the first event not above it.
//
// Batches hold their dbid and record arrays in vectors (max(n, 1) entries),
// freed also when the call unwinds; the iterating batches update the
// iteration node before the records are filled.  A long record's element
// comes from the object's mtype as the client sees it: an element is its
// own, a version's or a branch's is looked up, anything else is 0; fields
// no step fills keep what the caller's array held.  db_elem_next_events and
// the element case of db_obj_next_long_events run no frame of their own and
// leave the inner call's name.  db_elem_next_events_legacy runs a frame of
// the free class (name and handle only) and the element case of
// db_obj_next_long_events_legacy its full read frame; both then call
// db_elem_next_events_ext, so statistics count both names and warn of the
// nested call.  The visible batch takes the credentials it is given; its
// server builds them from the authenticated identity.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/api/db_handle.h"
#include "lib/ks/credutl.h"
#include "lib/tbs/tbs_acl.h"
#include "lib/tbs/tbs_vob_xdr.h"

// A position in event order: backward 0 walks ascending dbids from the
// oldest event, any other value descending from the newest; last is the
// dbid the caller saw last (0: the start of that direction), never
// returned again.
struct db_event_order_key_t {
    uint32_t backward;
    tbs_dbid_t last;
};

// 64-bit second bounds as (low, high) words.
struct db_event_bounds_t {
    uint32_t start_lo = 0;
    int32_t start_hi = 0;
    uint32_t stop_lo = 0;
    int32_t stop_hi = 0;
};

// Event order; nothing stays open between batches, fewer than n is the end.
db_status_t db_next_events(db_handle_t *h, db_event_order_key_t key, int32_t n,
                           vob_event_long_info_t *out, int32_t *count);
db_status_t db_next_events_legacy(db_handle_t *h, db_event_order_key_t key, int32_t n,
                                  vob_event_legacy_long_info_t *out, int32_t *count);

// Iterators over the continuation protocol (an in-out id, 0 starts).
// Every event, newest first.
db_status_t db_next_lh_events(db_handle_t *h, int32_t *iter_h, int32_t n,
                              vob_event_long_info_t *out, int32_t *count);
db_status_t db_next_lh_events_legacy(db_handle_t *h, int32_t *iter_h, int32_t n,
                                     vob_event_legacy_long_info_t *out, int32_t *count);
// The lh batch without the events the credentials may not see where the
// VOB enforces ACLs: a step may give fewer than n, even none, with the id
// open.  The caller builds the credentials from the authenticated
// identity of its client.  Schema 54 refuses it.
db_status_t db_next_lh_events_visible(db_handle_t *h, int32_t *iter_h, int32_t n,
                                      const credutl_sid_credentials_t *creds,
                                      tbs_acl_permission_set_t obj_rights,
                                      tbs_acl_permission_set_t elem_rights,
                                      vob_event_long_info_t *out, int32_t *count);
// The events created with the element, newest first, within the bounds;
// the element's fields only with want_element 1.
db_status_t db_elem_next_events_ext(db_handle_t *h, tbs_dbid_t element, int32_t *iter_h,
                                    db_event_bounds_t bounds, int32_t n, int32_t want_element,
                                    vob_event_long_info_t *out, int32_t *count);
// No bounds, want_element 1.
db_status_t db_elem_next_events(db_handle_t *h, tbs_dbid_t element, int32_t *iter_h, int32_t n,
                                vob_event_long_info_t *out, int32_t *count);
db_status_t db_elem_next_events_legacy(db_handle_t *h, tbs_dbid_t element, int32_t *iter_h,
                                       int32_t n, vob_event_legacy_long_info_t *out,
                                       int32_t *count);
// An element's (mtype 2 or 5) events as db_elem_next_events_ext; any other
// object's own events, newest first, the whole start second included.
// want_element counts for versions and branches only; without it each
// record carries the object and the mtype given, element 0, and its oids
// are not written.
db_status_t db_obj_next_long_events(db_handle_t *h, tbs_dbid_t object, vob_mtype_t mtype,
                                    int32_t *iter_h, db_event_bounds_t bounds, int32_t n,
                                    int32_t want_element, vob_event_long_info_t *out,
                                    int32_t *count);
db_status_t db_obj_next_long_events_legacy(db_handle_t *h, tbs_dbid_t object, vob_mtype_t mtype,
                                           int32_t *iter_h, db_event_bounds_t bounds, int32_t n,
                                           int32_t want_element,
                                           vob_event_legacy_long_info_t *out, int32_t *count);
