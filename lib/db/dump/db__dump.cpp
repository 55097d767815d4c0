// The dump session and its step machine.
#include "lib/db/dump/db__dump.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_event.h"
#include "lib/db/api/db2_event_batch.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db2_ver.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db5_replica.h"
#include "lib/db/dump/db__dump_fmt.h"
#include "lib/db/dump/db__dump_int.h"
#include "lib/db/core/db__err.h"
#include "lib/db/core/db__kind.h"
#include "lib/db/cm/db__oplog.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/date.h"
#include "lib/ks/imsg.h"
#include "lib/ks/pfm.h"

namespace {

constexpr int kWkThisReplica = 21;
constexpr int kMtypeHlinkType = 16;

// The progress line of a libdb message with a count (and a text).
void progress(char *text, int32_t max, int index, int64_t n, const char *when = nullptr) {
    if (max <= 0) return;
    char buf[1024];
    if (when) imsg_snprintf(buf, sizeof buf, _db_db_msg_table_adr(), index, long(n), when);
    else imsg_snprintf(buf, sizeof buf, _db_db_msg_table_adr(), index, long(n));
    std::snprintf(text, size_t(max), "%s", buf);
}

// Appends piece, cut to what still fits.
void append_cut(char *text, int32_t max, const char *piece) {
    if (max <= 0) return;
    const size_t used = std::strlen(text);
    if (used + 1 >= size_t(max)) return;
    std::snprintf(text + used, size_t(max) - used, "%s", piece);
}

// The statistics text of the +stats lines, when libdb traces at level 2.
void stats_text(db__dump_t *s, char *text, int32_t max) {
    if (!imsg_should_trace("libdb", 2)) return;
    char buf[256];
    const db__cache_t *c = s->out.str_cache;
    if (c && c->cache_used) {
        std::snprintf(buf, sizeof buf, "\n\tstring cache size, nents, max, avg: %#lx\t %ld\t %#lx %#lx",
                      (unsigned long)c->cache_used, long(c->entries), (unsigned long)c->cache_largest,
                      (unsigned long)(c->entries ? c->cache_used / uint32_t(c->entries) : 0));
        append_cut(text, max, buf);
    }
    if (c && c->cache_lookups) {
        std::snprintf(buf, sizeof buf, "\n\tstring cache probes, hits, hit rate: %d\t %d\t %u%%", c->cache_lookups,
                      c->cache_hits, unsigned(int64_t(c->cache_hits) * 100 / c->cache_lookups));
        append_cut(text, max, buf);
    }
    if (s->crs_delta) {
        std::snprintf(buf, sizeof buf, "\n\tCRs, delta CRs: %ld\t %d", long(s->crs_written), int(s->crs_delta));
        append_cut(text, max, buf);
        s->crs_delta = 0;
    }
    // sbrk gives 0 on this platform.
    append_cut(text, max, "\n\tsbrk == 0");
}

void choose_format(db__dump_t *s, const char *dir) {
    int32_t schema = 0, current = 0;
    DB__DUMP_CK(s, db_get_schema_version("dump", dir, &schema, &current));
    s->schema = schema;
    // A failed read of the feature level was reported by its call.
    if (db__dump_feature_level(s->h, &s->feature_level) != 0) db__err_abort_call();
    s->format = db__dump_choose_format(schema, s->feature_level);
    if (s->format == 0) db__dump_internal(s, __LINE__);
}

// ---- the steps ----

// An iterating step's batches until the slice is full or the walk ends;
// batch(&finished) gives the items it counted.
template <class B>
bool run_slice(db__dump_t *s, int64_t slice, B &&batch) {
    int64_t grown = 0;
    bool finished = false;
    while (!finished && grown < slice) grown += batch(&finished);
    s->step_count += grown;
    return finished;
}

void next_step(db__dump_t *s, int step) {
    s->step = step;
    s->cursor = 0;
    s->step_count = 0;
}

bool every(const db__dump_t *s, int64_t n) { return s->step_count != 0 && s->step_count % n == 0; }

void find_orphans(db__dump_t *s);

void step_this_replica(db__dump_t *s) {
    find_orphans(s);
    db__dump_seq_state(s);
    db__dump_object_group(s, s->this_replica);
    db__dump_wk_obj(s, kWkThisReplica, s->this_replica);
}

void step_hlinks(db__dump_t *s, char *text, int32_t max) {
    const bool done = run_slice(s, 50, [&](bool *finished) -> int64_t {
        tbs_dbid_t dbids[50];
        int32_t n = 0;
        DB__DUMP_CK(s, db_next_objs(s->h, DB__DUMP_MT_HLINK, &s->cursor, 50, dbids, &n));
        int64_t written = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (s->replica_mode && db__dump_hlink_left_out(s, dbids[i])) {
                s->left_out_hlinks.insert(dbids[i]);
                continue;
            }
            db__dump_object_group(s, dbids[i]);
            db__dump_fstat(s, dbids[i]);
            ++written;
        }
        *finished = s->cursor == 0;
        return written;
    });
    if (done) {
        progress(text, max, 52, s->step_count);
        next_step(s, 3);
    } else if (every(s, 2000)) {
        progress(text, max, 51, s->step_count);
        stats_text(s, text, max);
    }
}

// The hyperlink types, read whole at the step's start.
std::vector<tbs_dbid_t> hlink_types(db__dump_t *s) {
    std::vector<tbs_dbid_t> types;
    int32_t it = 0;
    do {
        tbs_dbid_t dbids[50];
        int32_t n = 0;
        DB__DUMP_CK(s, db_next_objs(s->h, kMtypeHlinkType, &it, 50, dbids, &n));
        types.insert(types.end(), dbids, dbids + n);
    } while (it != 0);
    return types;
}

void step_arrows(db__dump_t *s, char *text, int32_t max) {
    if (!s->hlink_types_read) {
        s->hlink_types = hlink_types(s);
        s->hlink_types_read = true;
    }
    const bool done = run_slice(s, 50, [&](bool *finished) -> int64_t {
        if (s->hlink_type_next >= s->hlink_types.size()) {
            *finished = true;
            return 0;
        }
        tbs_dbid_t arrows[50];
        int32_t n = 0;
        DB__DUMP_CK(s, db_hlink_type_next_arrows(s->h, s->hlink_types[s->hlink_type_next], &s->cursor, 50,
                                                 arrows, &n));
        int64_t written = 0;
        for (int32_t i = 0; i < n; ++i) written += db__dump_arrow(s, arrows[i]);
        if (s->cursor == 0) ++s->hlink_type_next;
        *finished = s->hlink_type_next >= s->hlink_types.size();
        return written;
    });
    if (done) {
        if (s->step_count) progress(text, max, 10, s->step_count);
        next_step(s, 4);
    } else if (every(s, 2000)) {
        progress(text, max, 9, s->step_count);
    }
}

void step_dos(db__dump_t *s, char *text, int32_t max) {
    if (s->replica_mode) {
        next_step(s, 5);
        return;
    }
    const bool done = run_slice(s, 50, [&](bool *finished) -> int64_t {
        tbs_dbid_t dbids[50];
        int32_t n = 0;
        DB__DUMP_CK(s, db_next_objs(s->h, DB__DUMP_MT_DO, &s->cursor, 50, dbids, &n));
        for (int32_t i = 0; i < n; ++i) {
            s->current_obj = dbids[i];
            db__dump_object_group(s, dbids[i]);
            db__dump_fstat(s, dbids[i]);
            db__dump_do(s, dbids[i], false);
        }
        *finished = s->cursor == 0;
        return n;
    });
    if (done) {
        progress(text, max, 37, s->step_count);
        next_step(s, 5);
    } else if (every(s, 2000)) {
        progress(text, max, 36, s->step_count);
        stats_text(s, text, max);
    }
}

void step_oplog(db__dump_t *s, char *text, int32_t max) {
    time_t last = 0;
    const bool done = run_slice(s, 50, [&](bool *finished) -> int64_t {
        db_oplog_entry_t entries[50];
        int32_t n = 0;
        DB__DUMP_CK(s, db_oplog_next_entries(s->h, 0, s->oplog_pos, 50, entries, &n));
        struct freer {
            db__dump_t *s;
            db_oplog_entry_t *e;
            int32_t *n;
            ~freer() { db_oplog_free_entries(s->h, e, *n); }
        } f{s, entries, &n};
        for (int32_t i = 0; i < n; ++i) {
            db__dump_oplog_entry(s, entries[i]);
            s->oplog_pos = entries[i].order;
            last = entries[i].op_time;
        }
        *finished = n == 0;
        return n;
    });
    if (done) {
        if (s->step_count) progress(text, max, 46, s->step_count);
        next_step(s, 6);
    } else if (every(s, 2000)) {
        progress(text, max, 45, s->step_count, date_fmt_long_date_time(int64_t(last)));
    }
}

// ---- objects without a creation event ----
//
// An object whose creation events are all gone (evtprune's mkdo rule
// deletes those of derived-object versions) is written where its
// creation event stood: object dbids grow with creation, so it comes just
// before the first object created after it, and in any case before the
// first event that names it.  An object is written only after the objects
// its pass-1 records name (a version's branch, a branch's parent), so the
// loader finds them.

// Every object that no creation event writes: the events' objects of kind 1
// read first, then the objects of every kind the events step writes.
void find_orphans(db__dump_t *s) {
    db__dump_dbid_set created_by_event;
    db_event_order_key_t key{0, 0};
    for (int32_t n = 50; n == 50;) {
        n = 0;
        if (s->format < 38) {
            vob_event_legacy_long_info_t out[50];
            DB__DUMP_CK(s, db_next_events_legacy(s->h, key, 50, out, &n));
            for (int32_t i = 0; i < n; ++i) {
                if (out[i].kind == 1) created_by_event.insert(out[i].dbid2);
                key.last = out[i].dbid;
            }
        } else {
            vob_event_long_info_t out[50];
            DB__DUMP_CK(s, db_next_events(s->h, key, 50, out, &n));
            for (int32_t i = 0; i < n; ++i) {
                if (out[i].kind == 1) created_by_event.insert(out[i].dbid2);
                key.last = out[i].dbid;
            }
        }
    }
    for (vob_mtype_t m = 1; m <= DB_MTYPE_MAX; ++m) {
        if (m == DB__DUMP_MT_DO || m == DB__DUMP_MT_HLINK || !db__kind_lookup(s->schema, m)) continue;
        int32_t it = 0;
        do {
            tbs_dbid_t dbids[50];
            int32_t n = 0;
            DB__DUMP_CK(s, db_next_objs(s->h, m, &it, 50, dbids, &n));
            for (int32_t i = 0; i < n; ++i) {
                // 0: a free legacy slot.
                if (!dbids[i] || created_by_event.contains(dbids[i])) continue;
                vob_mtype_t own = 0;
                DB__DUMP_CK(s, db_obj_get_mtype(s->h, dbids[i], &own));
                if (own == m) s->orphans.push_back(dbids[i]);  // else listed again under another kind
            }
        } while (it != 0);
    }
    std::sort(s->orphans.begin(), s->orphans.end());
    s->orphans.erase(std::unique(s->orphans.begin(), s->orphans.end()), s->orphans.end());
}

// The mtype of obj; false when no such object exists.
bool mtype_of(db__dump_t *s, tbs_dbid_t obj, vob_mtype_t *mtype) {
    const db_status_t r = db_obj_get_mtype(s->h, obj, mtype);
    if (r == 8) return false;
    DB__DUMP_CK(s, r);
    return true;
}

// The object that obj's pass-1 records name besides itself (0 none).
tbs_dbid_t pass1_ref(db__dump_t *s, tbs_dbid_t obj, vob_mtype_t mtype) {
    tbs_dbid_t ref = 0;
    if (mtype == 3 || mtype == 6 || mtype == 8) {
        DB__DUMP_CK(s, db_ver_get_branch(s->h, obj, &ref));
    } else if (mtype == 11) {
        DB__DUMP_CK(s, db_branch_get_pred_ver(s->h, obj, &ref));
        if (!ref) DB__DUMP_CK(s, db_branch_get_elem(s->h, obj, &ref));
    }
    return ref;
}

void object_in_full(db__dump_t *s, tbs_dbid_t obj, vob_mtype_t mtype) {
    s->current_obj = obj;
    if (obj != s->this_replica) db__dump_object_group(s, obj);
    db__dump_fstat(s, obj);
    db__dump_kind_records(s, obj, mtype);
}

// obj written in full unless it is already, after what its records name:
// false when it cannot be (what it needs does not exist or needs it).
// Derived objects and hyperlinks have their own steps.
bool write_object(db__dump_t *s, tbs_dbid_t obj) {
    if (!obj || s->created.contains(obj)) return true;
    if (s->left_out_objs.count(obj) || s->writing.count(obj)) return false;
    vob_mtype_t mtype = 0;
    if (!mtype_of(s, obj, &mtype)) return false;
    if (mtype == DB__DUMP_MT_DO || mtype == DB__DUMP_MT_HLINK) return true;
    s->writing.insert(obj);
    const bool ok = write_object(s, pass1_ref(s, obj, mtype));
    s->writing.erase(obj);
    if (!ok) {
        if (s->left_out_objs.insert(obj).second) {
            tbs_oid_t oid{};
            db__dump_oid_of(s, obj, &oid, true);
            char text[DB__DUMP_OID_TEXT_SIZE];
            db__dump_oid_to_text(&oid, text);
            imsg_print(IMSG_TYPE_WARNING,
                       "Object %s of kind %d has no creation event: it is left out of the dump.\n", -1, text,
                       int(mtype));
            ++s->left_out;
        }
        return false;
    }
    s->created.insert(obj);
    object_in_full(s, obj, mtype);
    return true;
}

// The objects without a creation event created before obj (every one
// left: 0).
void write_orphans_before(db__dump_t *s, tbs_dbid_t obj) {
    while (s->orphan_next < s->orphans.size() && (obj == 0 || s->orphans[s->orphan_next] < obj))
        write_object(s, s->orphans[s->orphan_next++]);
}

// One event of the walk: its object in full at its creation event (after
// the objects without one that were created before it), then the event,
// unless replica mode leaves it out or it names an object that could not
// be written.
int64_t one_event(db__dump_t *s, tbs_dbid_t event, int32_t kind, tbs_dbid_t related) {
    tbs_dbid_t obj = 0, elem = 0;
    DB__DUMP_CK(s, db_event_get_obj(s->h, event, &obj, &elem));
    vob_mtype_t mtype = 0;
    DB__DUMP_CK(s, db_obj_get_mtype(s->h, obj, &mtype));
    s->current_obj = obj;
    // Only the first creation event writes the object: a second would
    // make a dump the loader refuses.
    if (kind == 1 && mtype != DB__DUMP_MT_DO && mtype != DB__DUMP_MT_HLINK && !s->created.contains(obj))
        write_orphans_before(s, obj);
    // The objects the event names, written first when they are not yet (one
    // that no longer exists is the event record's to handle: a related
    // object becomes the null oid).
    for (tbs_dbid_t x : {obj, elem, related}) {
        if (!x || s->created.contains(x)) continue;
        if (std::binary_search(s->orphans.begin(), s->orphans.end(), x)) write_orphans_before(s, x);
        vob_mtype_t m = 0;
        if (!mtype_of(s, x, &m)) continue;
        if (!write_object(s, x)) return 0;
    }
    s->current_obj = obj;
    if (s->replica_mode && (mtype == DB__DUMP_MT_DO || s->left_out_hlinks.count(obj))) return 0;
    db__dump_event(s, event, obj, elem);
    return 1;
}

// The well-known records after the events, and the VOB's own records of
// the newer formats.
void after_events(db__dump_t *s) {
    write_orphans_before(s, 0);
    db__cursor_t *cursor = nullptr;
    struct closer {
        db_handle_t *h;
        db__cursor_t **c;
        ~closer() {
            if (*c) db__cursor_close(h, c);
        }
    } c{s->h, &cursor};
    do {
        int32_t slot = 0;
        tbs_dbid_t obj = 0;
        DB__DUMP_CK(s, db_dl_utl_next_wk_obj(s->h, &cursor, &slot, &obj));
        if (!obj) continue;
        if (slot == kWkThisReplica) continue;
        if (s->wk_written.count(slot)) continue;  // written with its activity type
        db__dump_wk_obj(s, slot, obj);
    } while (cursor);
    if (s->format >= 38) {
        db__dump_vob_security(s);
        db__dump_pvob_info(s);
    }
}

void step_events(db__dump_t *s, char *text, int32_t max) {
    int64_t last = 0;
    const bool legacy = s->format < 38;
    const bool done = run_slice(s, 50, [&](bool *finished) -> int64_t {
        db_event_order_key_t key{0, s->event_pos};
        int32_t n = 0;
        int64_t written = 0;
        if (legacy) {
            vob_event_legacy_long_info_t out[50];
            DB__DUMP_CK(s, db_next_events_legacy(s->h, key, 50, out, &n));
            for (int32_t i = 0; i < n; ++i) {
                written += one_event(s, out[i].dbid, out[i].kind, out[i].dbid4);
                s->event_pos = out[i].dbid;
                last = int64_t(out[i].time);
            }
        } else {
            vob_event_long_info_t out[50];
            DB__DUMP_CK(s, db_next_events(s->h, key, 50, out, &n));
            for (int32_t i = 0; i < n; ++i) {
                written += one_event(s, out[i].dbid, out[i].kind, out[i].dbid4);
                s->event_pos = out[i].dbid;
                last = out[i].time.tv_sec;
            }
        }
        *finished = n == 0;
        return written;
    });
    if (done) {
        after_events(s);
        progress(text, max, 8, s->step_count);
        // What could not be written makes a dump that cannot be restored
        // whole: the dump fails.
        if (s->left_out) {
            imsg_print(IMSG_TYPE_ERROR, "%ld objects without a creation event left out: the dump is incomplete.\n",
                       -1, long(s->left_out));
            db__err_abort_call();
        }
        next_step(s, 7);
    } else if (every(s, 1000)) {
        progress(text, max, 7, s->step_count, date_fmt_long_date_time(last));
        stats_text(s, text, max);
    }
}

void step_locks(db__dump_t *s, char *text, int32_t max) {
    int64_t n = 0;
    db__dump_locks(s, &n);
    int32_t locked = 0;
    DB__DUMP_CK(s, db_area_get_lock(s->h, 1, &locked));
    if (locked) db__dump_rec(s, 45).word(1).end();
    if (n) progress(text, max, 29, n);
    next_step(s, s->format >= 38 ? 9 : 8);
}

// Steps 8 to 11: batches of 100 on one iterator, slices of 100; the
// running text every 1000 (index), the closing one (index + 1) when not 0.
// True when the step ended.
bool step_list(db__dump_t *s, char *text, int32_t max, int64_t (*batch)(db__dump_t *, bool *), int index,
               bool stats, int next) {
    const bool done = run_slice(s, 100, [&](bool *finished) { return batch(s, finished); });
    if (done) {
        if (s->step_count) progress(text, max, index + 1, s->step_count);
        next_step(s, next);
    } else if (every(s, 1000)) {
        progress(text, max, index, s->step_count);
        if (stats) stats_text(s, text, max);
    }
    return done;
}

void step_link_counts(db__dump_t *s, char *text, int32_t max) {
    bool finished = true;
    if (!s->replica_mode) {
        int64_t grown = 0;
        finished = false;
        while (!finished && grown < 100) grown += db__dump_link_counts(s, &finished);
        s->step_count += grown;
        if (!finished) {
            if (every(s, 3000)) progress(text, max, 11, s->step_count);
            return;
        }
        int32_t locked = 0;
        DB__DUMP_CK(s, db_area_get_lock(s->h, 2, &locked));
        if (locked) db__dump_rec(s, 45).word(2).end();
        if (s->step_count) progress(text, max, 12, s->step_count);
    }
    db__dump_out_end(&s->out);
    next_step(s, 13);
}

}  // namespace

// ---- shared helpers ----

void db__dump_check(db__dump_t *s, db_status_t r, int line) {
    if (r == 0) return;
    imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), 33, int(r), DB__SRC_DUMP, line);
    (void)s;
    db__err_abort_call();
}

void db__dump_internal(db__dump_t *s, int line) { db__err_internal(s->h, DB__SRC_DUMP, line); }

void db__dump_obj_cannot_carry(db__dump_t *s, int line, const char *what, tbs_dbid_t obj, const char *why) {
    tbs_oid_t oid{};
    if (obj) db__dump_oid_of(s, obj, &oid, true);
    char text[DB__DUMP_OID_TEXT_SIZE];
    db__dump_oid_to_text(&oid, text);
    const std::string all = std::string(what) + " " + text + " " + why;
    db__dump_cannot_carry(&s->out, line, all.c_str());
}

void db__dump_time_too_far(db__dump_t *s, int line) {
    db__dump_obj_cannot_carry(s, line, "the time of object", s->current_obj, "(beyond the signed 32-bit range)");
}

std::string db__dump_slashes(const char *path) {
    std::string p = path ? path : "";
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

db_status_t db__dump_oid_of(db__dump_t *s, tbs_dbid_t obj, tbs_oid_t *oid, bool optional) {
    *oid = {};
    if (obj == 0) return 0;
    const db_status_t r = db_obj_get_oid(s->h, obj, oid);
    if (r == 8 && optional) {
        *oid = {};
        return 8;
    }
    DB__DUMP_CK(s, r);
    return 0;
}

// ---- the session ----

db__dump_t *db__dump_open(db_handle_t *h, const char *dir, int32_t replica_mode, const char *dump_dir) {
    auto *s = new (std::nothrow) db__dump_t;
    if (!s) db__err_internal(h, DB__SRC_DUMP, __LINE__);
    s->h = h;
    s->replica_mode = replica_mode;
    // Whatever fails below closes the session again.
    struct guard_t {
        db_handle_t *h;
        db__dump_t *s;
        ~guard_t() {
            if (s) db__dump_close(h, &s);
        }
    } guard{h, s};
    db__cursor_t *cursor = nullptr;
    do {
        int32_t slot = 0;
        tbs_dbid_t obj = 0;
        const db_status_t r = db_dl_utl_next_wk_obj(h, &cursor, &slot, &obj);
        if (r != 0 && cursor) db__cursor_close(h, &cursor);
        DB__DUMP_CK(s, r);
        if (obj) s->wk_table.emplace(obj, slot);
    } while (cursor);
    choose_format(s, dir);
    DB__DUMP_CK(s, db_get_wk_obj(h, kWkThisReplica, &s->this_replica));
    DB__DUMP_CK(s, db_obj_get_oid(h, s->this_replica, &s->this_replica_oid));
    if (!db__dump_out_open(&s->out, dump_dir, s->format, s->schema)) db__err_abort_call();
    db__dump_out_header(&s->out);
    guard.s = nullptr;
    return s;
}

int32_t db__dump_more(db_handle_t *h, db__dump_t *s, int32_t max, char *text, int32_t *next_area,
                      int32_t *done) {
    (void)h;
    if (max > 0) text[0] = 0;
    *next_area = 0;
    switch (s->step) {
    case 1:
        step_this_replica(s);
        next_step(s, 2);
        [[fallthrough]];
    case 2: step_hlinks(s, text, max); break;
    case 3: step_arrows(s, text, max); break;
    case 4: step_dos(s, text, max); break;
    case 5: step_oplog(s, text, max); break;
    case 6: step_events(s, text, max); break;
    case 7: step_locks(s, text, max); break;
    case 8: step_list(s, text, max, db__dump_work_entries, 53, true, 10); break;
    case 9: step_list(s, text, max, db__dump_view_assocs, 93, false, 10); break;
    case 10: step_list(s, text, max, db__dump_role_maps, 55, true, 11); break;
    case 11:
        if (step_list(s, text, max, db__dump_procdefs, 57, false, 12)) *next_area = 1;
        break;
    case 12: step_link_counts(s, text, max); break;
    default: break;
    }
    *done = s->step == 13;
    return *done;
}

int32_t db__dump_which_area(db_handle_t *, db__dump_t *s) { return s->step < 12 ? 1 : 2; }

void db__dump_close(db_handle_t *h, db__dump_t **sp) {
    db__dump_t *s = *sp;
    if (!s) return;
    db__err_inhibit();
    if (s->cursor) {
        int32_t c = s->cursor;
        if (db_cursor_close(h, &c) != 0)
            imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), DB_MSG_INTERNAL, DB__SRC_DUMP, __LINE__);
    }
    db__dump_out_close(&s->out);
    delete s;
    *sp = nullptr;
    db__err_enable();
}
