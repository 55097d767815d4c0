// The dump's derived-object, configuration-record, link-count, replica,
// export-row and operation-log records.
#include <cstring>
#include <string>
#include <vector>

#include "include/tbs_status.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db2_event.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db2_ver.h"
#include "lib/db/api/db3_cr.h"
#include "lib/db/api/db3_do.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db5_replica.h"
#include "lib/db/dump/db__dump_int.h"
#include "lib/db/core/db__misc_common.h"
#include "lib/db/cm/db__oplog.h"

namespace {

// The count goes out ahead of the pairs, even when it is 0, so a reader knows how many replica and
// number pairs to take. The replica record (48) and the export-row record (60) share this layout.
void epoch_pairs(db__dump_t *s, db__dump_rec &r, const vob_epoch_row_entry_t *e, int32_t n) {
    r.word(uint32_t(n));
    for (int32_t i = 0; i < n; ++i) r.dbid(e[i].replica).word(e[i].number);
}

}  // namespace

// Works depth first: the inputs are dumped by recursion, then this record, and the result is the
// oid of its first derived object, by which other records refer to it. A dbid already in the table
// returns at once: if A has inputs B and C and B was dumped before, this call writes C, then A.
tbs_oid_t db__dump_cr(db__dump_t *s, tbs_dbid_t cr) {
    auto known = s->cr_table.find(cr);
    if (known != s->cr_table.end()) return known->second;
    // The null oid holds the place before the recursion starts. A record reached again through its
    // own inputs finds this entry and returns the null oid instead of recursing without end.
    s->cr_table.emplace(cr, tbs_oid_t{});
    db_cr_read_t c;
    DB__DUMP_CK(s, c.get(s->h, cr));
    // The result is dos[0], so a record with no derived object has nothing to be known by.
    if (c.do_count < 1) db__dump_internal(s, __LINE__);
    std::vector<tbs_oid_t> inputs;
    // Runs before r is begun, because each call may write whole records of its own, which must not
    // fall inside this one.
    for (int32_t i = 0; i < c.sub_count; ++i) inputs.push_back(db__dump_cr(s, c.subs[i]));
    db__dump_rec r(s, 19);
    r.word(cr).word(uint32_t(c.do_count)).word(uint32_t(c.sub_count)).word(uint32_t(c.shop1)).word(uint32_t(c.shop2));
    r.word(uint32_t(c.item_count));
    if (c.view) {
        const db__dump_view_t v = db__dump_read_view(s, c.view);
        r.oid_str(db__dump_uuid_oid(v.uuid)).str(v.text1).str(v.text2);
    } else {
        // With no view the body itself is written, and the hash after it covers exactly those
        // bytes. A missing body counts as length 0 and format version 0.
        const uint32_t len = c.body ? c.body->length : 0;
        const unsigned char *data = c.body ? c.body->data : nullptr;
        r.wide(0).word(uint32_t(c.body ? c.body->format_version : 0)).bytes(data, len);
        r.word(db__misc_hash(data, len));
    }
    // These three lists carry no counts of their own: do_count, sub_count and item_count were
    // written at the head of the record, in the same order.
    for (int32_t i = 0; i < c.do_count; ++i) r.oid(c.dos[i]);
    for (const tbs_oid_t &o : inputs) r.oid(o);
    for (int32_t i = 0; i < c.item_count; ++i) r.word(c.items[i].hash1).word(c.items[i].hash2);
    r.end();
    // Replaces the placeholder by key, since the recursion may have added other entries in the
    // meantime.
    s->cr_table[cr] = c.dos[0];
    ++s->crs_written;
    ++s->crs_delta;
    return c.dos[0];
}

// The configuration record comes first, as a record of its own; then one record 18 holds the
// storage, the listing oid and each directory and name pair.
void db__dump_do(db__dump_t *s, tbs_dbid_t dobj, bool version) {
    db_handle_t *h = s->h;
    tbs_dbid_t *dirs = nullptr, storage = 0, listing = 0, cr = 0;
    char **names = nullptr;
    int32_t count = 0, in_container = 0;
    DB__DUMP_CK(s, db_do_get_info(h, dobj, &dirs, &names, &count, &in_container, &storage, &listing, &cr));
    // A failed check further down unwinds out of the function, so the arrays are released by a
    // destructor and not by a call at the end.
    struct freer {
        db__dump_t *s;
        tbs_dbid_t *d;
        char **n;
        int32_t c;
        ~freer() { db_do_free_info(s->h, d, n, c); }
    } f{s, dirs, names, count};
    if (cr) db__dump_cr(s, cr);
    tbs_oid_t listing_oid{};
    // For a version with storage the listing oid comes from the second dbid of its element's info,
    // which replaces the one db_do_get_info gave.
    if (version && storage) {
        db_status_t r = db_ver_get_container(h, dobj, &storage);
        if (r != 2) DB__DUMP_CK(s, r);
        tbs_dbid_t elem = 0, info[4] = {};
        int32_t n = 0;
        DB__DUMP_CK(s, db_ver_get_elem(h, dobj, &elem));
        DB__DUMP_CK(s, db_elem_get_info(h, elem, 4, info, &n));
        listing = n >= 2 ? info[1] : 0;
        db__dump_oid_of(s, listing, &listing_oid);
    } else if (listing) {
        // The derived object's pool, by its oid.
        db__dump_oid_of(s, listing, &listing_oid, true);
    }
    db__dump_rec r(s, 18);
    // The last two words tell a reader what follows: 1 and 1 a container path, 0 and 1 a view's
    // oid and two texts, and a last word of 0 no storage fields at all.
    r.dbid(dobj).word(uint32_t(in_container)).word(storage ? 1 : 0);
    if (storage && in_container) {
        char path[1024] = "";
        DB__DUMP_CK(s, db_container_get_pname(h, storage, sizeof path, path));
        r.str(db__dump_slashes(path).c_str());
    } else if (storage) {
        const db__dump_view_t v = db__dump_read_view(s, storage);
        r.oid_str(db__dump_uuid_oid(v.uuid)).str(v.text1).str(v.text2);
    }
    r.oid(listing_oid).word(uint32_t(count));
    for (int32_t i = 0; i < count; ++i) {
        // A name of 1023 bytes is written; one of 1024 raises status 14.
        if (names[i] && std::strlen(names[i]) > 1023) DB__DUMP_CK(s, 14);
        r.dbid(dirs[i]).str(db__dump_slashes(names[i]).c_str());
    }
    r.end();
}

// Handles one batch of at most 50 objects. The place is kept in s->cursor between calls, and a
// cursor back at 0 means that the batch was the last; the result is the number of objects in it.
int64_t db__dump_link_counts(db__dump_t *s, bool *finished) {
    tbs_oid_t oids[50];
    int32_t totals[50], n = 0;
    DB__DUMP_CK(s, db_do_lc_next_link_counts(s->h, -1, &s->cursor, 50, oids, totals, &n));
    for (int32_t i = 0; i < n; ++i) {
        // A total of 0 gets its own record, because the per-view records below may not name the
        // object at all.
        if (totals[i] == 0) db__dump_rec(s, 44).oid(oids[i]).end();
        int64_t sum = 0;
        int32_t it = 0;
        // The iterator is 0 both at the start and at the end, so the test has to come after the
        // first call.
        do {
            tbs_uuid_t views[16];
            int32_t counts[16], m = 0;
            DB__DUMP_CK(s, db_do_lc_next_views(s->h, &oids[i], &it, 16, views, counts, &m));
            for (int32_t j = 0; j < m; ++j) {
                db__dump_rec(s, 27).oid(oids[i]).oid(db__dump_uuid_oid(views[j])).word(uint32_t(counts[j])).end();
                sum += counts[j];
            }
        } while (it != 0);
        // The views' counts must add up to the stored total: 2 and 3 agree with 5, but not with 6.
        if (sum != totals[i]) db__dump_internal(s, __LINE__);
    }
    *finished = s->cursor == 0;
    return n;
}

db__dump_view_t db__dump_read_view(db__dump_t *s, tbs_dbid_t view) {
    db__dump_view_t v;
    DB__DUMP_CK(s, db_view_get(s->h, view, &v.uuid, sizeof v.text1, v.text1, sizeof v.text2, v.text2));
    return v;
}

// Writes one record 48 with the replica's own epoch row, then a record 60 for each of its export
// times, fetched 50 at a time.
void db__dump_replica(db__dump_t *s, tbs_dbid_t replica) {
    db_handle_t *h = s->h;
    vob_replica_info_t info{};
    DB__DUMP_CK(s, db_replica_get_info(h, replica, &info));
    struct info_freer {
        db__dump_t *s;
        vob_replica_info_t *i;
        ~info_freer() { db_replica_free_info(s->h, i); }
    } fi{s, &info};
    vob_epoch_row_entry_t *row = nullptr;
    int32_t n = 0;
    DB__DUMP_CK(s, db_replica_get_epoch_row(h, replica, &row, &n));
    struct row_freer {
        db__dump_t *s;
        vob_epoch_row_entry_t *r;
        int32_t n;
        ~row_freer() { db_replica_free_epoch_row(s->h, r, n); }
    } fr{s, row, n};
    {
        db__dump_rec r(s, 48);
        r.dbid(replica).str(info.name).time32(int64_t(info.time));
        epoch_pairs(s, r, row, n);
        r.end();
    }
    int32_t it = 0;
    do {
        time_t times[50];
        int32_t m = 0;
        DB__DUMP_CK(s, db_replica_next_exprt_times(h, replica, &it, 50, times, &m));
        for (int32_t i = 0; i < m; ++i) {
            vob_epoch_row_entry_t *e = nullptr;
            int32_t k = 0;
            DB__DUMP_CK(s, db_replica_get_exprt_row(h, replica, times[i], &e, &k));
            // Declared inside the loop, so each row is released before the next one is fetched.
            struct freer {
                db__dump_t *s;
                vob_epoch_row_entry_t *e;
                int32_t k;
                ~freer() { db_replica_free_export_row(s->h, e, k); }
            } fe{s, e, k};
            db__dump_rec r(s, 60);
            r.dbid(replica).time32(int64_t(times[i]));
            epoch_pairs(s, r, e, k);
            r.end();
        }
    } while (it != 0);
}

// Everything the entry refers to is settled before its record 49 is begun, as the configuration
// record may have to be written first. The dbids gathered in s->oplog_events must be complete
// before the events step, which runs later.
void db__dump_oplog_entry(db__dump_t *s, const db_oplog_entry_t &e) {
    s->current_obj = e.replica_dbid;
    tbs_oid_t replica{}, cr{};
    db__dump_oid_of(s, e.replica_dbid, &replica, true);
    if (e.config_rec) cr = db__dump_cr(s, e.config_rec);
    std::vector<uint32_t> events;
    for (int32_t i = 0; i < e.int_count; ++i) {
        const tbs_dbid_t ev = tbs_dbid_t(e.int_list[i]);
        if (ev == 0) {  // no event
            events.push_back(0);
            continue;
        }
        vob_event_legacy_info_t info{};
        const db_status_t r = db_event_legacy_get_info(s->h, ev, &info);
        // Status 8 turns the reference into 0 and does not drop it, so the list keeps its length
        // and order.
        if (r == 8) {
            events.push_back(0);
            continue;
        }
        DB__DUMP_CK(s, r);
        // Only the status was wanted, so the info is given back at once.
        db_event_legacy_free(s->h, &info);
        s->oplog_events.insert(ev);
        events.push_back(ev);
    }
    db__dump_rec r(s, 49);
    // The log keeps 32-bit times: one of 2^31 or more (a loaded ffffffff)
    // is written back as the word it is.
    const auto time_word = [&](time_t t) {
        // 4294967295 still goes out as a plain word; 4294967296 and negative times go through
        // time32.
        if (t >= 0 && int64_t(t) <= int64_t(UINT32_MAX)) r.word(uint32_t(t));
        else r.time32(int64_t(t));
    };
    r.oid(replica).word(e.oplog_id);
    time_word(e.second_time);
    time_word(e.op_time);
    r.bytes(e.op_data, e.op_size).oid(cr).word(uint32_t(events.size()));
    for (uint32_t ev : events) r.word(ev);
    r.end();
}
