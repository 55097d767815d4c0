/*
 * Writes, reads, edits and deletes event records, and lists their dbids in batches by creation, by
 * time, by element or by object. Work on one event starts by finding its dbid and reading the
 * record, which also makes it the current record that a following field write or delete acts on.
 * The time-ordered listings share one routine that resumes from a key value kept in the caller's
 * cursor and closes the cursor on a short batch; the listing by dbid has no cursor and resumes
 * from the dbid passed in. Records hold only ids of stored strings, so replacing or deleting texts
 * must release the old strings as well.
 */
#include "lib/db/core/db__event.h"

#include <cstring>
#include <string>

#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__security.h"
#include "lib/db/core/db__str.h"
#include "lib/db/core/db__ver.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/ks/imsg.h"
#include "lib/ks/stg.h"

namespace {

constexpr const char *kSrc = DB__SRC_EVENT;
// An index into the library message table that the enum of db__err.h does not name; it has to stay
// below DB_MSG_COUNT.
constexpr int DB_MSG_MODMASTER = 89;
// The largest int32_t, used for seconds, microseconds and dbid alike as the start place of a
// newest-first scan without a start time.
constexpr int32_t kTop = 0x7FFFFFFF;
// Both the size of the stack array and the max passed to the scan in db__event_delete_obj_events,
// so the two cannot drift apart.
constexpr int32_t kDeleteBatch = 8;

template <class S>
using event_t = typename S::EVENT_t;

// A place in one of the time-ordered keys: the prefix (object or element;
// unused by the key of all events), seconds, microseconds (schema 80) and
// dbid.  The key values themselves have no gaps.
struct pos {
    tbs_dbid_t prefix;
    int32_t sec;
    int32_t usec;
    tbs_dbid_t dbid;
};
// The key structs go to d_lookup_key and come back from d_read_key as raw memory, so their members
// must keep the order and types of the engine's key fields. The forms with a prefix serve the
// object and element keys, the others the key of all events.
struct key80 {
    int32_t sec, usec;
    tbs_dbid_t dbid;
};
struct pkey80 {
    tbs_dbid_t prefix;
    int32_t sec, usec;
    tbs_dbid_t dbid;
};
struct key54 {
    int32_t sec;
    tbs_dbid_t dbid;
};
struct pkey54 {
    tbs_dbid_t prefix;
    int32_t sec;
    tbs_dbid_t dbid;
};

// Which key a scan walks and how.
struct walk {
    int32_t key;
    bool prefixed;
    bool forward;  // d_next_key: newest first
};

// Picks the key struct for the schema and the kind of key at compile time and hands f an empty
// one. Only its type matters: f is a generic lambda that takes decltype of the argument.
template <class S, class F>
auto with_key(bool prefixed, F &&f) {
    if constexpr (S::v54) {
        return prefixed ? f(pkey54{}) : f(key54{});
    } else {
        return prefixed ? f(pkey80{}) : f(key80{});
    }
}

// Copies just the members the key type has, so schema 54 drops the microseconds and the key of all
// events drops the prefix.
template <class K>
K to_key(const pos &p) {
    K k{};
    if constexpr (requires { k.prefix; }) k.prefix = p.prefix;
    if constexpr (requires { k.usec; }) k.usec = p.usec;
    k.sec = p.sec;
    k.dbid = p.dbid;
    return k;
}
// The reverse of to_key. A key without a prefix takes over the caller's, so the place saved in the
// cursor keeps it, and schema 54 gets 0 microseconds.
template <class K>
pos from_key(const K &k, tbs_dbid_t prefix) {
    pos p{prefix, k.sec, 0, k.dbid};
    if constexpr (requires { k.prefix; }) p.prefix = k.prefix;
    if constexpr (requires { k.usec; }) p.usec = k.usec;
    return p;
}

// Where an end time stops a scan: never, at once, or at the first event
// whose seconds (unsigned) are at or before (newest first) / at or after
// (oldest first) the limit's low half.
struct end_rule {
    enum { none, at_once, compare } how = none;
    bool newest_first = true;
    uint32_t limit = 0;
    end_rule() = default;
    // With newest set, lo 1000 and hi 0 compare, so second 1001 is still returned and second 1000
    // ends the scan. With hi 1 the limit is at least 2^32, later than any 32-bit second, so a
    // newest-first scan is past it from the start; with hi -1 the limit is negative and is never
    // reached. Oldest first swaps these two outcomes.
    end_rule(uint32_t lo, int32_t hi, bool newest) : newest_first(newest), limit(lo) {
        if (lo == 0 && hi == 0) return;
        // The halves are joined unsigned and only then read as signed, so the sign comes from hi
        // alone: hi -1 and lo 0 give -2^32, while lo 0xFFFFFFFF with hi 0 stays positive.
        int64_t l = int64_t(uint64_t(uint32_t(hi)) << 32 | lo);
        bool big = l >= (int64_t(1) << 32), negative = l < 0;
        if (newest) how = big ? at_once : negative ? none : compare;
        else how = negative ? at_once : big ? none : compare;
    }
    // Casting to unsigned makes a stored second with its top bit set count as a late time, not as
    // one before 0.
    bool stops(int32_t sec) const {
        if (how == none) return false;
        if (how == at_once) return true;
        return newest_first ? uint32_t(sec) <= limit : uint32_t(sec) >= limit;
    }
};

// One batch from *at (the last key returned, or the start place).
template <class S>
void scan(db_handle_t *h, const walk &w, pos *at, const end_rule &end, db__cursor_t **cursor,
          int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    *count = 0;
    with_key<S>(w.prefixed, [&](auto k0) {
        using K = decltype(k0);
        K k = to_key<K>(*at);
        // The lookup only sets the place to step from. DBE_NOT_FOUND is normal here, since a start
        // place is usually no real key and the last returned event may have been deleted between
        // two calls.
        int32_t st = d_lookup_key(w.key, &k, &h->task, -1);
        if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
        while (*count < max) {
            st = w.forward ? d_next_key(w.key, &h->task, -1) : d_prev_key(w.key, &h->task, -1);
            if (st == DBE_NOT_FOUND || st == DBE_END_OF_SET) break;
            DB__CHECK(h, st, kSrc);
            DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
            pos p = from_key(k, at->prefix);
            // The key holds the events of other objects or elements next to this one's, so the
            // first foreign prefix marks the end of the set.
            if (w.prefixed && p.prefix != at->prefix) break;
            // Tested before the event is stored and before *at moves, so the event that stops the
            // scan is neither returned nor remembered as the last place.
            if (end.stops(p.sec)) break;
            dbids[(*count)++] = p.dbid;
            *at = p;
        }
        // Clears the status that a missed lookup or the end of the key left behind, since both are
        // expected outcomes here and not failures.
        db_status = 0;
        return 0;
    });
    // This has to come last, because at points into the cursor's own state. A batch of exactly max
    // leaves the cursor open even if nothing follows; the next call then returns 0 events and
    // closes it.
    if (*count < max) db__cursor_close(h, cursor);
}

// Callers pass their own __LINE__, so a report about a missing event names the place of the call
// and not this helper. Some callers ignore the returned copy and need only the check that the
// event exists and the current record it leaves.
template <class S>
event_t<S> db__event_read_event(db_handle_t *h, tbs_dbid_t event, int line) {
    db__misc_really_find_dbid<S>(h, S::EVENT_F::dbid, event, kSrc, line);
    event_t<S> r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    return r;
}

const char *or_empty(const char *s) { return s ? s : ""; }

// What db__event_scan_events_ext keeps in its cursor. db__event_next_obj_events_ext keeps a
// different struct there, so a cursor must be continued by the same function that started it.
struct scan_state {
    pos at;
};

}  // namespace

// Walks three NUL-terminated parts and insists that the third NUL is the last byte. For "al",
// "staff" and "Al" n is 3 + 6 + 3 = 12, the parts start at 0, 3 and 9, and at ends at 12. A
// missing NUL or bytes left over give false, in which case some entries of parts may already be
// set. The smallest valid n is 3, three empty names.
bool db__event_split_names(const char *buf, int32_t n, const char *parts[3]) {
    if (!buf || n < 3) return false;
    int32_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const void *nul = std::memchr(buf + at, 0, size_t(n - at));
        if (!nul) return false;
        parts[i] = buf + at;
        at = int32_t(static_cast<const char *>(nul) - buf) + 1;
        if (i < 2 && at >= n) return false;
    }
    return at == n;
}

template <class S>
tbs_dbid_t db__event_create_event(db_handle_t *h, const vob_event_info_t *info, tbs_dbid_t object,
                                  tbs_dbid_t element) {
    DB__REQUIRE(h, info, kSrc);
    std::string names;
    for (const char *s : {info->str1, info->str2, info->str3}) {
        names += or_empty(s);
        names.push_back('\0');
    }
    tbs_dbid_t dbid = db__misc_gen_dbid<S>(h);
    // Compares the new dbid with the highest one in the dbid key, because db__event_next_events
    // treats dbid order as creation order. An empty database answers DBE_NOT_FOUND, which is
    // accepted.
    int32_t st = d_last_key(S::EVENT_F::dbid, &h->task, -1);
    if (st == DBE_OK) {
        tbs_dbid_t last = 0;
        DB__CHECK(h, d_read_key(&last, &h->task), kSrc);
        DB__REQUIRE(h, last < dbid, kSrc);
    } else if (st != DBE_NOT_FOUND) {
        DB__CHECK(h, st, kSrc);
    }
    db_status = 0;
    event_t<S> r{};
    // The strings are stored before the record is created, so the record is written once with its
    // final ids. names has embedded NULs and therefore goes in with its length, not as a C string.
    r.names = db__str_store_str<S>(h, names.data(), int32_t(names.size()));
    r.host = db__str_store_ascii_str<S>(h, or_empty(info->str4));
    r.comment = db__str_store_ascii_str<S>(h, or_empty(info->str5));
    r.dbid = dbid;
    r.object = object;
    r.element = element;
    r.op_dbid = info->dbid;
    r.time_sec = info->time.tv_sec;
    if constexpr (!S::v54) r.time_usec = info->time.tv_usec;
    r.kind = uint32_t(info->kind);
    r.op_code = uint32_t(info->order);
    DB__CHECK(h, d_create_record(S::EVENT, &r, &h->task, -1), kSrc);
    // The by_element key is not filled by d_create_record. It is added for the record just
    // created, so no other engine call may come between the two. Events without an element are
    // left out of this key and are found only through the others.
    if (element) DB__CHECK(h, d_store_optional_key(S::EVENT_F::by_element, &h->task, -1), kSrc);
    return dbid;
}
DB__INSTANTIATE(db__event_create_event);

template <class S>
void db__event_get_event_info(db_handle_t *h, tbs_dbid_t event, vob_event_info_t *info,
                              tbs_dbid_t *dbid) {
    *info = {};
    event_t<S> r = db__event_read_event<S>(h, event, __LINE__);
    // Frees the buffers gathered so far if a later step unwinds the call. It relies on *info
    // having been zeroed first, so that pointers not yet filled are null and not garbage.
    struct guard {
        vob_event_info_t *info;
        bool keep = false;
        ~guard() {
            if (!keep) db__event_free_event_info<S>(info);
        }
    } g{info};
    char *names = nullptr;
    int32_t n = 0;
    db__str_get_str<S>(h, r.names, &names, &n);
    // Set before the split is checked, so that the guard also releases the buffer when the stored
    // names are refused.
    info->str1 = names;
    const char *parts[3];
    DB__REQUIRE(h, db__event_split_names(names, n, parts), kSrc);
    info->str2 = const_cast<char *>(parts[1]);
    info->str3 = const_cast<char *>(parts[2]);
    info->str4 = db__str_get_ascii_str<S>(h, r.host);
    info->str5 = db__str_get_ascii_str<S>(h, r.comment);
    info->kind = int32_t(r.kind);
    info->time.tv_sec = r.time_sec;
    if constexpr (!S::v54) info->time.tv_usec = r.time_usec;
    info->dbid = r.op_dbid;
    info->order = int32_t(r.op_code);
    if (dbid) *dbid = r.dbid;
    g.keep = true;
}
DB__INSTANTIATE(db__event_get_event_info);

// The names buffer sits behind the user name; the other two names point
// into it.
template <class S, class Info>
void free_info(Info *info) {
    db__str_free_str<S>(&info->str1);
    db__str_free_str<S>(&info->str4);
    db__str_free_str<S>(&info->str5);
    // str2 and str3 point into the buffer just freed with str1, so they must be cleared with it
    // and never be freed on their own.
    info->str1 = info->str2 = info->str3 = info->str4 = info->str5 = nullptr;
}

template <class S>
void db__event_free_event_info(vob_event_info_t *info) {
    free_info<S>(info);
}
DB__INSTANTIATE(db__event_free_event_info);

template <class S>
void db__event_legacy_free_event_info(vob_event_legacy_info_t *info) {
    free_info<S>(info);
}
DB__INSTANTIATE(db__event_legacy_free_event_info);

template <class S>
tbs_dbid_t db__event_get_random_long_info(db_handle_t *h, tbs_dbid_t event, int32_t *kind,
                                          int32_t *op_code, tbs_timeval_t *time,
                                          tbs_dbid_t *object, tbs_dbid_t *op_dbid,
                                          tbs_dbid_t *event_dbid) {
    event_t<S> r = db__event_read_event<S>(h, event, __LINE__);
    *kind = int32_t(r.kind);
    *op_code = int32_t(r.op_code);
    time->tv_sec = r.time_sec;
    time->tv_usec = 0;
    // Schema 54 has no microseconds field, so the 0 set above stands.
    if constexpr (!S::v54) time->tv_usec = r.time_usec;
    *object = r.object;
    *op_dbid = r.op_dbid;
    *event_dbid = r.dbid;
    return r.op_dbid;
}
DB__INSTANTIATE(db__event_get_random_long_info);

template <class S>
void db__event_get_event_obj(db_handle_t *h, tbs_dbid_t event, tbs_dbid_t *object,
                             tbs_dbid_t *element) {
    event_t<S> r = db__event_read_event<S>(h, event, __LINE__);
    *object = r.object;
    *element = r.element;
}
DB__INSTANTIATE(db__event_get_event_obj);

template <class S>
void db__event_update_comment(db_handle_t *h, tbs_dbid_t event, const char *comment) {
    event_t<S> r = db__event_read_event<S>(h, event, __LINE__);
    vob_mtype_t m = db__obj_get_obj_mtype<S>(h, r.object);
    // The order of the tests matters: mastership is looked up only for these kinds of object, and
    // h->client is tested for null before strstr reads it.
    if ((m == 3 || m == VOB_MTYPE_DO_VERSION || m == VOB_MTYPE_VERSION) &&
        db__ver_check_mod_master<S>(h, r.object) && h->client &&
        std::strstr(h->client, "-replace") && !h->client_sync) {
        imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), DB_MSG_MODMASTER, h->client);
        db__err_internal(h, kSrc, __LINE__);
    }
    db__str_id_t id = db__str_store_ascii_str<S>(h, or_empty(comment));
    // The checks and the string store may have moved the engine's current record, so the event is
    // found again before the field is written. The first copy in r is still needed for the id of
    // the old comment.
    db__event_read_event<S>(h, event, __LINE__);
    DB__CHECK(h, d_write_field(S::EVENT_F::comment, &id, &h->task, -1), kSrc);
    // The old string goes only after the record points to the new one, so the record never refers
    // to a deleted string.
    db__str_delete_str<S>(h, r.comment);
}
DB__INSTANTIATE(db__event_update_comment);

template <class S>
void db__event_update_info(db_handle_t *h, tbs_dbid_t event, tbs_dbid_t op_dbid, int32_t op_code) {
    // The copy is dropped; the read checks that the event exists and makes it current for both
    // field writes.
    db__event_read_event<S>(h, event, __LINE__);
    DB__CHECK(h, d_write_field(S::EVENT_F::op_dbid, &op_dbid, &h->task, -1), kSrc);
    uint32_t code = uint32_t(op_code);
    DB__CHECK(h, d_write_field(S::EVENT_F::op_code, &code, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__event_update_info);

template <class S>
void db__event_delete_event(db_handle_t *h, tbs_dbid_t event) {
    event_t<S> r = db__event_read_event<S>(h, event, __LINE__);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    // The string ids come from the copy read before the delete, since the record itself is gone by
    // now.
    db__str_delete_str<S>(h, r.names);
    db__str_delete_str<S>(h, r.host);
    db__str_delete_str<S>(h, r.comment);
}
DB__INSTANTIATE(db__event_delete_event);

template <class S>
int32_t db__event_delete_obj_events(db_handle_t *h, tbs_dbid_t object) {
    db__dbid_list_holder list;
    {
        // The dbids are collected first and deleted afterwards, so the scan never steps through a
        // key from which entries are being removed. The inner block ends the cursor before the
        // first delete. With 16 events the batches hold 8, 8 and 0, and the empty one closes the
        // cursor and ends the loop.
        db__cursor_holder c(h);
        do {
            tbs_dbid_t batch[kDeleteBatch];
            int32_t n = 0;
            db__event_next_obj_events<S>(h, object, 1, &c.c, kDeleteBatch, batch, &n);
            for (int32_t i = 0; i < n; ++i) db__dbid_list_add_dbid(list.list, batch[i]);
        } while (c.c);
    }
    db__dbid_list_t *at = nullptr;
    while (tbs_dbid_t e = db__dbid_list_next_dbid(list.list, &at)) db__event_delete_event<S>(h, e);
    return 0;
}
DB__INSTANTIATE(db__event_delete_obj_events);

template <class S>
void db__event_delete_obj(db_handle_t *h, tbs_dbid_t object) {
    db__event_delete_obj_events<S>(h, object);
}
DB__INSTANTIATE(db__event_delete_obj);

template <class S>
void db__event_next_events(db_handle_t *h, int32_t backward, tbs_dbid_t start, int32_t max,
                           tbs_dbid_t *dbids, int32_t *count) {
    *count = 0;
    // Going backward, 0 becomes the highest place so that the first step lands on the newest
    // event; going forward, 0 already lies before the first dbid.
    if (start == 0) start = backward ? tbs_dbid_t(kTop) : 0;
    const int32_t key = S::EVENT_F::dbid;
    // Looks up start and then steps away from it, so start itself is left out whether or not it
    // still exists. To go on, a caller passes the last dbid it received.
    int32_t st = d_lookup_key(key, &start, &h->task, -1);
    if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
    while (*count < max) {
        st = backward ? d_prev_key(key, &h->task, -1) : d_next_key(key, &h->task, -1);
        if (st == DBE_NOT_FOUND || st == DBE_END_OF_SET) break;
        DB__CHECK(h, st, kSrc);
        DB__CHECK(h, d_read_key(&dbids[*count], &h->task), kSrc);
        ++*count;
    }
    db_status = 0;
}
DB__INSTANTIATE(db__event_next_events);

template <class S>
int32_t db__event_next_obj_events_ext(db_handle_t *h, tbs_dbid_t object, int32_t direction,
                                      db__cursor_t **cursor, uint32_t start_lo, int32_t start_hi,
                                      uint32_t end_lo, int32_t end_hi, int32_t max,
                                      tbs_dbid_t *dbids, int32_t *count) {
    struct state {
        pos at;
        int32_t direction;
    };
    // Object, direction and start time count only on the first call; later calls take them from
    // the cursor. The end time is not kept, so it has to be passed again with each batch.
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        int32_t v = direction == 1 ? kTop : 0;
        pos at{object, v, v, tbs_dbid_t(v)};
        // Only the seconds are replaced. Microseconds and dbid stay at the extreme v, which puts
        // the place just before the events of that second: newest first from 1000 starts at {1000,
        // kTop, kTop}, so an event at 1000 seconds is still returned.
        if (start_lo || start_hi) at.sec = int32_t(start_lo);
        *db__cursor_state<state>(*cursor) = {at, direction};
    }
    state *s = db__cursor_state<state>(*cursor);
    bool newest = s->direction == 1;
    scan<S>(h, {S::EVENT_F::by_object, true, newest}, &s->at, end_rule(end_lo, end_hi, newest),
            cursor, max, dbids, count);
    return 0;
}
DB__INSTANTIATE(db__event_next_obj_events_ext);

template <class S>
int32_t db__event_next_obj_events(db_handle_t *h, tbs_dbid_t object, int32_t direction,
                                  db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                                  int32_t *count) {
    return db__event_next_obj_events_ext<S>(h, object, direction, cursor, 0, 0, 0, 0, max, dbids,
                                            count);
}
DB__INSTANTIATE(db__event_next_obj_events);

template <class S>
void db__event_scan_events_ext(db_handle_t *h, tbs_dbid_t element, db__cursor_t **cursor,
                               uint32_t start_lo, int32_t start_hi, uint32_t end_lo,
                               int32_t end_hi, int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        int32_t s = start_lo || start_hi ? int32_t(start_lo) : kTop;
        *db__cursor_state<scan_state>(*cursor) = {{element, s, kTop, tbs_dbid_t(kTop)}};
    }
    scan_state *s = db__cursor_state<scan_state>(*cursor);
    // Decided from the saved place and not from the argument, so a continued scan stays on the key
    // it started with. Element 0 selects the key of all events, where the prefix is not compared.
    bool by_element = s->at.prefix != 0;
    walk w{by_element ? S::EVENT_F::by_element : S::EVENT_F::by_time, by_element, true};
    scan<S>(h, w, &s->at, end_rule(end_lo, end_hi, true), cursor, max, dbids, count);
}
DB__INSTANTIATE(db__event_scan_events_ext);

template <class S>
void db__event_scan_events(db_handle_t *h, tbs_dbid_t element, db__cursor_t **cursor, int32_t max,
                           tbs_dbid_t *dbids, int32_t *count) {
    db__event_scan_events_ext<S>(h, element, cursor, 0, 0, 0, 0, max, dbids, count);
}
DB__INSTANTIATE(db__event_scan_events);

template <class S>
void db__event_scan_events_visible(db_handle_t *h, tbs_dbid_t element, db__cursor_t **cursor,
                                   int32_t max, const credutl_sid_credentials_t *creds,
                                   uint32_t db_perms, uint32_t elem_perms, tbs_dbid_t *dbids,
                                   int32_t *count) {
    db__event_scan_events<S>(h, element, cursor, max, dbids, count);
    if (*count == 0) return;
    // Without a default role map no object's rights can be read: unfiltered.
    if (!db__obj_lookup_wk_obj<S>(h, DB_WK_DEFAULT_ROLEMAP)) return;
    // Element and VOB events from level 2; policy and role-map events at
    // every level, as their listing.
    const bool enforced = db__vob_acl_enforced<S>(h, 2) != 0;
    // Filters in place: kept never exceeds i, so a write cannot overwrite a dbid still to be read.
    // If 2 of 5 events are denied, *count becomes 3 and the order is kept.
    int32_t kept = 0;
    for (int32_t i = 0; i < *count; ++i) {
        event_t<S> r = db__event_read_event<S>(h, dbids[i], __LINE__);
        // Starts as granted, so an event that no check applies to is kept, such as an element
        // event while ACLs are not enforced.
        int32_t granted = 1;
        if (r.element) {
            if (enforced) db__obj_check_permission<S>(h, r.element, 0, creds, elem_perms, &granted);
        } else {
            vob_mtype_t m = db__obj_get_obj_mtype<S>(h, r.object);
            if (m == VOB_MTYPE_POLICY || m == VOB_MTYPE_ROLEMAP || (enforced && m == VOB_MTYPE_VOB))
                db__obj_check_permission<S>(h, r.object, 0, creds, db_perms, &granted);
        }
        if (granted) dbids[kept++] = dbids[i];
    }
    *count = kept;
}
DB__INSTANTIATE80(db__event_scan_events_visible);
