// The operation-log reader.
#include "lib/vob/query/oplog_read.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "include/tbs_uuid.h"
#include "lib/db/api/db2_event.h"
#include "lib/ks/imsg.h"
#include "lib/vob/model/do_info.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/model/event.h"
#include "lib/vob/query/oplog.h"
#include "lib/vob/model/replica.h"
#include "lib/vob/model/utl_restart.h"
#include "lib/vob/pools/ver_data.h"
#include "lib/vob/model/ver_ident.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/names/vob_msg_tables.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

constexpr const char *kMod = "vob/oplog";
constexpr int32_t kBatch = 128;
// Room for one full batch: 10240 bytes over 128 entries leaves at most 80 bytes for each, which
// the assertion below checks. Raise both constants together.
constexpr size_t kBufferBytes = 10240;
static_assert(kBatch * sizeof(db_oplog_entry_t) <= kBufferBytes);
constexpr int32_t kFirstSlots = 16;
constexpr tbs_status_t kNoMemory = 1062;
constexpr vob_wkobj_t kWkReplica = 21;
constexpr vob_mtype_t kDoVersion = 6;
// "vob/oplog" messages.
constexpr int kMsgGap = 17, kMsgMissing = 22, kMsgFirst = 23, kMsgDbid = 24;

// The two codes whose body is a checkin_do arm; only these lead to configuration-record work.
bool is_do_checkin(vob_oplog_op_t op) { return op == 39 || op == 173; }

// The oid of the version a branch or checkin entry made: the sixth field
// of a mkbranch arm (the oid before its second file status), the first of
// a checkin arm; else the null oid.
tbs_oid_t version_candidate(const vob_oplog_data_t &d) {
    switch (d.op) {
    case 33: return d.body.mkbranch_v3.oid5;
    case 139: return d.body.mkbranch_v6.oid5;
    case 170: return d.body.mkbranch_v7.oid5;
    case 218: return d.body.mkbranch.oid5;
    case 38: return d.body.checkin_v6.oid1;
    case 39: return d.body.checkin_do_v6.oid1;
    case 172: return d.body.checkin.oid1;
    case 173: return d.body.checkin_do.oid1;
    default: return TBS_OID_NULL;
    }
}

// Prefers the handle the caller holds. A null result is allowed: the release functions then skip
// the database frees and still free their own memory.
db_handle_t *free_dbh(vobinfo_t *vobh, db_handle_t *dbh) {
    if (dbh) return dbh;
    db_handle_t *h = nullptr;
    return map_get_dbh(vobh, 1, 0, &h) == 0 ? h : nullptr;
}

// Frees a batch's entries and buffer and clears its slot.  A database
// failure frees only the buffer.
db_status_t free_batch(db_handle_t *dbh, oplog_batch_t *b) {
    db_status_t r = 0;
    if (dbh && b->count > 0)
        r = vob_call("db_oplog_free_entries", [&] { return db_oplog_free_entries(dbh, b->buffer, b->count); });
    // The entries live in this buffer, so it goes only after the database has released what they
    // hold. Clearing the slot below nulls the buffer pointer, which is what marks a slot as free.
    std::free(b->buffer);
    *b = oplog_batch_t{};
    return r;
}

// The event and configuration-record description of a returned entry.
void release_parts(vobinfo_t *vobh, db_handle_t *dbh, oplog_entry_t *e) {
    // The event record is an element of the caller's events array, so its contents are released
    // and the pointer is only cleared. Cleared pointers also make a second release of the same
    // entry harmless.
    if (e->event) {
        if (dbh) db_event_legacy_free(dbh, e->event);
        e->event = nullptr;
    }
    e->has_event = 0;
    if (e->cr_info) {
        oplog_free_cr_info(vobh, e->cr_info);
        std::free(e->cr_info);
        e->cr_info = nullptr;
    }
}

// Frees every batch, even one with entries still handed out, so the data pointers of those entries
// must not be used afterwards.
void destroy_cursor(db_handle_t *dbh, oplog_cursor_t **cell) {
    oplog_cursor_t *c = *cell;
    if (!c) return;
    for (int32_t i = 0; i < c->capacity; ++i)
        if (c->slots[i].buffer) free_batch(dbh, &c->slots[i]);
    std::free(c->slots);
    std::free(c);
    *cell = nullptr;
}

// A free slot for a new batch (the table doubled when full); -1 when the
// table cannot grow.
int32_t free_slot(oplog_cursor_t *c) {
    for (int32_t i = 0; i < c->capacity; ++i)
        if (!c->slots[i].buffer) return i;
    if (vob_call("oplog_slots_grow", [] { return 0; }) != 0) return -1;
    const int32_t cap = c->capacity * 2;
    auto *t = static_cast<oplog_batch_t *>(std::calloc(size_t(cap), sizeof(oplog_batch_t)));
    if (!t) return -1;
    std::memcpy(t, c->slots, size_t(c->capacity) * sizeof *t);
    // The current slot is carried over by index, so a cursor on slot 5 stays on slot 5 of the new
    // table. next_entry and last_entry point into batch buffers, which do not move.
    if (c->slot) c->slot = t + (c->slot - c->slots);
    std::free(c->slots);
    c->slots = t;
    // The old capacity is the index of the first new slot: growing from 16 to 32 returns 16.
    const int32_t first = c->capacity;
    c->capacity = cap;
    return first;
}

// The next age stamp of a batch (batches are released oldest first,
// whatever slot they sit in).
uint64_t next_age(const oplog_cursor_t *c) {
    // One more than the highest age still in use: live ages 3 and 5 give 6, and an empty table
    // gives 1. Only the order among live batches matters, so numbers may be used again.
    uint64_t a = 0;
    for (int32_t i = 0; i < c->capacity; ++i)
        if (c->slots[i].buffer) a = std::max(a, c->slots[i].age);
    return a + 1;
}

// The replica's name for a message: its name, else "(dbid: N)".
void replica_name(vobinfo_t *vobh, tbs_dbid_t replica, char (&name)[256]) {
    if (map_obj_get_name(vobh, replica, sizeof name, name) == 0) return;
    imsg_sprintf(name, _oplog_vob_msg_table_adr(), kMsgDbid, static_cast<unsigned long>(replica));
}

// The scan start of a new cursor with an epoch list: the lowest start of
// the listed replicas' next entries (0x7fffffff: none).  Gaps are printed
// and give 1001 once every list entry was examined.
tbs_status_t epoch_check(vobinfo_t *vobh, db_handle_t *dbh, int n, const vob_epoch_row_entry_t *list,
                         vob_oplog_order_t *position, db_status_t *dbst) {
    // For each listed pair (r, e), the first entry after e must be number e + 1 of r, provided
    // this replica's own epoch row says it has more than e. With e = 10 and a row number of 15,
    // the entry read must be 11. If it is 13, the gap messages are printed and 13 is named as the
    // first one found.
    tbs_dbid_t self = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, kWkReplica, &self)) return st;
    vob_epoch_row_entry_t *row = nullptr;
    int32_t rn = 0;
    if (tbs_status_t st = replica_get_epoch_row(vobh, self, STG_AREA_HEAP, &row, &rn)) return st;
    // Starts at the end marker, so the minimum below can only lower it.
    vob_oplog_order_t pos = DB_OPLOG_ORDER_END;
    bool gap = false;
    for (int i = 0; i < n && !*dbst; ++i) {
        const tbs_dbid_t r = list[i].replica;
        const uint32_t e = list[i].number;
        vob_oplog_order_t start = 0;
        *dbst = vob_call("db_oplog_id_to_order", [&] { return db_oplog_id_to_order(dbh, r, e, &start); });
        for (int32_t j = 0; j < rn && !*dbst; ++j) {
            // Another replica's row entry, or nothing newer than e here, so there is nothing to
            // verify.
            if (row[j].replica != r || !(row[j].number > e)) continue;
            db_oplog_entry_t one{};
            int32_t got = 0;
            *dbst = vob_call("db_oplog_next_entries",
                             [&] { return db_oplog_next_entries(dbh, 0, start, 1, &one, &got); });
            if (*dbst) break;
            const bool missing = got <= 0;
            // The test for 0xffffffff is separate because e = 0xfffffffe makes e + 1 equal to that
            // value, which the last comparison alone would accept.
            const bool wrong = !missing && (one.replica_dbid != r || one.oplog_id == 0xffffffffu ||
                                            one.oplog_id != e + 1);
            if (missing || wrong) {
                char name[256];
                replica_name(vobh, r, name);
                imsg_print_shared(IMSG_TYPE_ERROR, kMod, _oplog_vob_msg_table_adr(), kMsgMissing, name,
                                  static_cast<unsigned long>(e));
                if (wrong && one.oplog_id != e + 1)
                    imsg_print_shared(IMSG_TYPE_ERROR, kMod, _oplog_vob_msg_table_adr(), kMsgFirst, name,
                                      static_cast<unsigned long>(one.oplog_id));
                imsg_print_shared(IMSG_TYPE_ERROR, kMod, _oplog_vob_msg_table_adr(), kMsgGap);
                // The loop goes on, so that one run reports the gaps of the remaining list entries
                // too.
                gap = true;
            }
            if (got > 0) db_oplog_free_entries(dbh, &one, got);
        }
        if (!*dbst) pos = std::min(pos, start);
    }
    replica_free_epoch_row(vobh, self, row, rn);
    // A database failure is left in *dbst with status 0, so the caller has to look at both.
    // *position is then unchanged.
    if (*dbst) return 0;
    if (gap) return TBS_ST_ERROR;
    *position = pos;
    return 0;
}

// One call of oplog_next_entries.
struct reader {
    vobinfo_t *vobh = nullptr;
    // Passed by address to the restart steps, so code here reads it afresh instead of keeping a
    // copy across them.
    db_handle_t *dbh = nullptr;
    int no_details = 0;
    int single = 0;
    int epoch_count = 0;
    const vob_epoch_row_entry_t *epoch_list = nullptr;
    // The caller's array, parallel to entries: the event of entry k is stored in element k, so the
    // array must live as long as the entries.
    vob_event_legacy_info_t *events = nullptr;
    utl_transaction_restart_t *restart = nullptr;
    // Shared by the whole call, so a configuration record described for one entry can appear as a
    // reference in a later one. A failed build deletes it and nulls this cell.
    hash_table_t *memo = nullptr;
    // Points at a local record of take, so take has to release and clear it before returning.
    vob_oplog_data_t *decoded = nullptr;
    // Kept apart from the tbs status so that ob__failure can be given both; the loops stop when
    // either is set.
    db_status_t dbst = 0;
    bool out_of_memory = false;  // the entry's description ran out of memory

    // With a list, an entry passes only if its replica is listed with a smaller number: for a
    // listed 10, entry 11 passes and entry 10 does not. Entries of unlisted replicas are dropped.
    bool wanted(const db_oplog_entry_t &e) const {
        if (!(epoch_count > 0 && epoch_list)) return true;
        for (int i = 0; i < epoch_count; ++i)
            if (epoch_list[i].replica == e.replica_dbid && epoch_list[i].number < e.oplog_id) return true;
        return false;
    }

    tbs_status_t read_event(tbs_dbid_t event, int k, oplog_entry_t *out) {
        int level = 0;
        if (tbs_status_t st = map_get_feature_level(vobh, &level)) return st;
        vob_event_legacy_info_t ev{};
        db_status_t r = 0;
        if (level >= 7) {
            vob_event_info_t cur{};
            r = vob_call("db_event_get_info", [&] { return db_event_get_info(dbh, event, &cur); });
            if (r == 0) {
                // Copied field by field into the legacy layout, so that release_parts can free
                // both kinds of event in the same way. The string pointers move along and are not
                // duplicated.
                ev.area = cur.area;
                ev.kind = cur.kind;
                ev.time = time_t(cur.time.tv_sec);
                ev.str1 = cur.str1;
                ev.str2 = cur.str2;
                ev.str3 = cur.str3;
                ev.str4 = cur.str4;
                ev.str5 = cur.str5;
                ev.dbid = cur.dbid;
                ev.order = cur.order;
            }
        } else {
            r = vob_call("db_event_legacy_get_info", [&] { return db_event_legacy_get_info(dbh, event, &ev); });
        }
        // The entry is still returned, with has_event 0, which also makes take skip the version
        // steps.
        if (r == 8) return 0;  // the event is gone
        if (r) {
            dbst = r;
            return TBS_ST_ERROR;
        }
        events[k] = ev;
        out->has_event = 1;
        out->event = &events[k];
        return 0;
    }

    // The version check and the predecessor's configuration record.
    tbs_status_t version_steps(oplog_entry_t *out) {
        // A chain of lookups in which a missing object ends the work with status 0 and only a real
        // error is passed on. out->version is set only when the version has an object here and its
        // data pathname can be found.
        const tbs_oid_t cand = version_candidate(*decoded);
        if (tbs_oid_eq(&cand, &TBS_OID_NULL)) return 0;
        tbs_dbid_t version = 0;
        tbs_status_t st = map_obj_oid_to_dbid(vobh, &cand, &version);
        if (st == TBS_ST_NOT_FOUND) return 0;
        if (st) return st;
        char buf[1024];
        // The pathname is fetched only to learn whether it exists; the buffer is not used
        // afterwards.
        st = vob_call_double<oplog__data_pname_sig>(
            "ver_get_data_pname", [&] { return ver_get_data_pname(vobh, version, &cand, 0, 0, sizeof buf, buf); },
            vobh, version, &cand, tbs_dbid_t(0), 0, sizeof buf, static_cast<char *>(buf));
        if (st == TBS_ST_NOT_FOUND) return 0;
        if (st) return st;
        out->version = cand;
        if (!is_do_checkin(decoded->op)) return 0;
        tbs_dbid_t pred = 0;
        st = ver_get_pred_ver(vobh, version, &pred);
        if (st == TBS_ST_NOT_FOUND || (!st && !pred)) return 0;
        if (st) return st;
        vob_mtype_t m = 0;
        if ((st = map_obj_get_mtype(vobh, pred, &m))) return st;
        if (m != kDoVersion) return 0;
        tbs_dbid_t crh = 0;
        st = do_get_crh(vobh, pred, &crh);
        if (st == TBS_ST_NOT_FOUND || (!st && !crh)) return 0;
        if (st) return st;
        // Enters the predecessor's record tree into the memo before cr_step describes this entry's
        // own record. Sub-records common to both then come out as references instead of being
        // described again.
        st = oplog__memo_cr_info(vobh, &memo, crh, &dbh, restart);
        if (st == kNoMemory) out_of_memory = true;
        return st;
    }

    tbs_status_t cr_step(const db_oplog_entry_t &e, oplog_entry_t *out) {
        oplog_cr_info_t *info = nullptr;
        if (vob_call("oplog_entry_cr_alloc", [] { return 0; }) == 0)
            info = static_cast<oplog_cr_info_t *>(std::calloc(1, sizeof(oplog_cr_info_t)));
        tbs_status_t st = info ? oplog_build_cr_info_punctuated(vobh, &memo, e.config_rec, info, &dbh, restart)
                               : kNoMemory;
        if (st) {
            // A failed build leaves info as it was allocated, so no nested parts need freeing;
            // free also accepts the null of a failed allocation.
            std::free(info);
            if (st == kNoMemory) out_of_memory = true;
            return st;
        }
        out->cr_info = info;
        return 0;
    }

    // Fills out, the k-th entry of the call, from e.
    tbs_status_t take(const db_oplog_entry_t &e, int k, oplog_entry_t *out) {
        *out = oplog_entry_t{};
        if (tbs_status_t st = map_obj_get_oid(vobh, e.replica_dbid, &out->replica)) return st;
        out->oplog_id = e.oplog_id;
        out->second_time = e.second_time;
        // An entry carries at most one event id; another count is reported as an internal error.
        if (e.int_count != 0 && e.int_count != 1) {
            map__tbs_int_error_at(__FILE__, __LINE__, MAP_B_UNEXPECTED);
            return TBS_ST_ERROR;
        }
        if (!no_details && e.int_count == 1 && e.int_list && e.int_list[0] != 0)
            if (tbs_status_t st = read_event(tbs_dbid_t(e.int_list[0]), k, out)) return st;
        out->data_size = int(e.op_size);
        // Not copied: the pointer comes from the batch entry, so the batch must outlive the
        // returned entry. handed_out keeps count of such entries.
        out->data = e.op_data;
        out->time = e.op_time;
        out->order = e.order;
        vob_oplog_data_t rec{};
        // Decoded even when no details are wanted, because the operation code comes from the data.
        // Undecodable data therefore fails the entry in every mode.
        if (tbs_status_t st = oplog_decode_data(e.op_data, e.op_size, &rec, &decoded)) return st;
        out->op = decoded->op;
        tbs_status_t st = 0;
        // A single read still gets its event but no version or configuration record; no_details
        // leaves out the event as well.
        if (!single && !no_details) {
            // Must come before cr_step, which relies on the memo filled here.
            if (out->has_event) st = version_steps(out);
            if (!st && is_do_checkin(decoded->op) && e.config_rec) st = cr_step(e, out);
        }
        oplog_decode_free(&decoded);
        return st;
    }
};

}  // namespace

// Hands out up to max entries from batches of 128 that the cursor keeps between calls. A batch
// stays in its slot until oplog_free_entries has taken back its entries, since their data points
// into it. On failure the entries of this call are released, and the cursor is destroyed if this
// call made it, or else set back to where it stood. A count of 0 with status 0 is a normal result.
tbs_status_t oplog_next_entries(vobinfo_t *vobh, int backward, vob_oplog_order_t start,
                                vob_oplog_order_t stop, int epoch_count,
                                const vob_epoch_row_entry_t *epoch_list, int max, int single,
                                int no_details, vob_event_legacy_info_t *events,
                                oplog_cursor_t **cursor, oplog_entry_t *entries, int *count) {
    const char *fn = "oplog_next_entries";
    ob__entry_trace(kMod, fn);
    if (!vobh || !cursor || !count || (max > 0 && (!entries || !events)))
        return ob__null_argument(fn, __FILE__, __LINE__);
    *count = 0;
    reader rd;
    rd.vobh = vobh;
    rd.no_details = no_details;
    rd.single = single;
    rd.epoch_count = epoch_count;
    rd.epoch_list = epoch_list;
    rd.events = events;
    if (tbs_status_t st = map_db_start_trans(vobh, 1, 1, &rd.dbh))
        return ob__failure(vobh, &rd.dbh, kMod, fn, __FILE__, __LINE__, 0, st);
    tbs_status_t st = 0;
    // Decides on failure whether the cursor is destroyed or rewound.
    const bool made = *cursor == nullptr;
    if (made) {
        auto *c = static_cast<oplog_cursor_t *>(std::calloc(1, sizeof(oplog_cursor_t)));
        if (c) c->slots = static_cast<oplog_batch_t *>(std::calloc(kFirstSlots, sizeof(oplog_batch_t)));
        if (!c || !c->slots) {
            std::free(c);
            return ob__failure(vobh, &rd.dbh, kMod, fn, __FILE__, __LINE__, 0, kNoMemory);
        }
        c->capacity = kFirstSlots;
        // The position names the last entry already passed, and reading begins beyond it. So that
        // entry 100 itself is returned, a start of 100 is stored as 99 going forward and as 101
        // going backward.
        if (start) c->position = backward ? start + 1 : start - 1;
        else if (epoch_count > 0 && epoch_list)
            st = epoch_check(vobh, rd.dbh, epoch_count, epoch_list, &c->position, &rd.dbst);
        *cursor = c;
    }
    oplog_cursor_t *cur = *cursor;
    // Saved for the rewind on failure.
    const vob_oplog_order_t position0 = cur->position;
    const int done0 = cur->done;
    std::vector<int32_t> slot_of;  // the slot of each entry produced
    int n = 0;
    bool taking = false;  // entry n - 1 failed while being taken
    if (!st && !rd.dbst) st = utl_setup_transaction_restart(0, 0, &rd.restart);
    bool finish = false;
    while (!st && !rd.dbst && max > 0 && !cur->done && !finish) {
        if ((st = utl_restart_trans(rd.restart, vobh, &rd.dbh))) break;
        // A batch left over from an earlier call is continued at next_entry; a new one is fetched
        // only when there is none.
        if (!cur->next_entry) {
            db_oplog_entry_t *buf = nullptr;
            if (vob_call("oplog_batch_alloc", [] { return 0; }) == 0)
                buf = static_cast<db_oplog_entry_t *>(std::calloc(1, kBufferBytes));
            if (!buf) {
                st = kNoMemory;
                break;
            }
            int32_t got = 0;
            rd.dbst = vob_call("db_oplog_next_entries", [&] {
                return db_oplog_next_entries(rd.dbh, backward ? 1 : 0, cur->position, kBatch, buf, &got);
            });
            // An empty result ends the call without setting done, so a later call asks again from
            // the same position.
            if (rd.dbst || got <= 0) {
                std::free(buf);
                break;
            }
            const int32_t si = free_slot(cur);
            if (si < 0) {
                // The batch has no slot yet, so destroying the cursor would not reach it; it has
                // to be freed here.
                db_oplog_free_entries(rd.dbh, buf, got);
                std::free(buf);
                st = kNoMemory;
                break;
            }
            cur->slots[si] = oplog_batch_t{got, 0, buf, next_age(cur)};
            cur->slot = &cur->slots[si];
            cur->next_entry = buf;
            cur->next_index = 0;
            cur->last_entry = buf + got - 1;
        }
        oplog_batch_t *b = cur->slot;
        // Fewer than 128 entries means the log had no more to give. Noted now because free_batch
        // may clear the slot before the value is used.
        const bool short_batch = b->count < kBatch;
        // Follows filtered entries as well as returned ones, so that they are not fetched again.
        vob_oplog_order_t examined = cur->position;
        bool batch_end = false;
        while (!st && !rd.dbst) {
            if (cur->next_entry > cur->last_entry) {
                batch_end = true;
                break;
            }
            const db_oplog_entry_t &e = *cur->next_entry;
            // The stop order is inclusive and 0 means no limit: with stop 200, entry 200 is
            // returned and 201 ends the scan for good through done.
            if (stop > 0 && stop < e.order) {
                cur->done = 1;
                batch_end = true;
                break;
            }
            if (!rd.wanted(e)) {
                examined = e.order;
                ++cur->next_entry;
                ++cur->next_index;
                continue;
            }
            // Counted before the entry is taken, so that the failure path can undo a half-taken
            // entry like a finished one.
            ++b->handed_out;
            slot_of.push_back(int32_t(b - cur->slots));
            st = rd.take(e, n, &entries[n]);
            if (st) {
                // With earlier entries in hand, running out of memory only shortens the result,
                // and next_entry stays on this entry. As the first entry of a call it is a real
                // failure, since a retry would otherwise see success with no progress.
                if (rd.out_of_memory && n > 0) {
                    // Ends the batch before this entry; the next call resumes here.
                    release_parts(vobh, rd.dbh, &entries[n]);
                    --b->handed_out;
                    slot_of.pop_back();
                    st = 0;
                    finish = true;
                } else {
                    ++n;  // released with the others below, not counted
                    taking = true;
                }
                break;
            }
            ++n;
            examined = e.order;
            ++cur->next_entry;
            ++cur->next_index;
            if (rd.single || n == max) {
                finish = true;
                // If the last entry wanted was also the last of the batch, the batch is retired
                // now instead of staying current.
                batch_end = cur->next_entry > cur->last_entry;
                break;
            }
        }
        // Leaves before the position moves, so the failure path starts from a consistent cursor.
        if (st || rd.dbst) break;
        cur->position = examined;
        if (batch_end) {
            cur->next_entry = cur->last_entry = nullptr;
            cur->next_index = 0;
            // With no entry handed out, nobody would ever release this batch, so it goes at once.
            // Otherwise it keeps its slot, and clearing cur->slot below lets oplog_free_entries
            // free it.
            if (b->handed_out == 0) free_batch(rd.dbh, b);
            cur->slot = nullptr;
            if (short_batch) finish = true;
        }
    }
    if (rd.memo) hash_delete_ht(&rd.memo);
    if (rd.restart) utl_free_transaction_restart(rd.restart);
    if (rd.decoded) oplog_decode_free(&rd.decoded);
    if (!st && !rd.dbst) {
        // The count is published only once the transaction has ended; if ending it fails, the
        // entries are released below like after any other failure.
        st = map_db_end_trans(vobh, &rd.dbh);
        if (!st) {
            *count = n;
            return 0;
        }
    }
    // Failure: release what this call produced.
    db_handle_t *fh = free_dbh(vobh, rd.dbh);
    // Covers the half-taken entry too, which n already includes.
    for (int i = 0; i < n; ++i) {
        release_parts(vobh, fh, &entries[i]);
        oplog_batch_t &s = cur->slots[slot_of[size_t(i)]];
        if (s.handed_out > 0) --s.handed_out;
    }
    if (made) {
        destroy_cursor(fh, cursor);
    } else {
        // The next call fetches again from the old position, so the rest of the current batch is
        // dropped rather than resumed.
        cur->position = position0;
        cur->done = done0;
        cur->next_entry = cur->last_entry = nullptr;
        cur->next_index = 0;
        cur->slot = nullptr;
        // Batches with entries still out belong to earlier calls and stay until those entries are
        // released.
        for (int32_t i = 0; i < cur->capacity; ++i)
            if (cur->slots[i].buffer && cur->slots[i].handed_out == 0) free_batch(fh, &cur->slots[i]);
    }
    *count = taking ? n - 1 : n;  // the completed entries, released
    return ob__failure(vobh, &rd.dbh, kMod, fn, __FILE__, __LINE__, rd.dbst, st);
}

// Batches are credited by count alone, oldest first, so entries have to be given back in the order
// they were handed out. Suppose the oldest batch has 128 entries out and the current one 20:
// releasing 138 frees the first and leaves the current one with 10.
tbs_status_t oplog_free_entries(vobinfo_t *vobh, oplog_cursor_t **cursor, int count,
                                oplog_entry_t *entries) {
    ob__entry_trace(kMod, "oplog_free_entries");
    if (!cursor || !*cursor) return 0;
    oplog_cursor_t *c = *cursor;
    db_handle_t *dbh = nullptr;
    // Without a database handle nothing is released, and the status is still 0.
    if (map_get_dbh(vobh, 1, 0, &dbh)) return 0;
    for (int i = 0; entries && i < count; ++i) release_parts(vobh, dbh, &entries[i]);
    int32_t left = count;
    for (;;) {
        oplog_batch_t *oldest = nullptr;
        for (int32_t i = 0; i < c->capacity; ++i)
            if (c->slots[i].buffer && (!oldest || c->slots[i].age < oldest->age)) oldest = &c->slots[i];
        if (!oldest) break;
        // A batch with more entries out than are left to credit, or the one the cursor is still
        // reading, is only reduced. A batch with none out that is not current falls through and is
        // freed.
        if (oldest->handed_out > left || oldest == c->slot) {
            oldest->handed_out = std::max(0, oldest->handed_out - left);
            break;
        }
        left -= oldest->handed_out;
        if (free_batch(dbh, oldest)) break;
    }
    return 0;
}

// Frees the batches only. Events and configuration-record descriptions belong to the entries, so
// oplog_free_entries has to be called for them first.
tbs_status_t oplog_close_cursor(vobinfo_t *vobh, oplog_cursor_t **cursor) {
    ob__entry_trace(kMod, "oplog_close_cursor");
    if (!cursor || !*cursor) return 0;
    destroy_cursor(free_dbh(vobh, nullptr), cursor);
    return 0;
}

// The result lies in static storage that the caller must not free and that a later call
// overwrites. For an entry with its own event, the strings are still the entry's and last only
// until it is released.
tbs_status_t oplog_get_event(vobinfo_t *vobh, const oplog_entry_t *entry, vob_event_info_t **event) {
    static vob_event_info_t converted;
    static vob_event_info_t now;
    static bool have_now = false;
    if (!entry || !event) return ob__null_argument("oplog_get_event", __FILE__, __LINE__);
    if (entry->has_event > 1) {
        map__tbs_int_error_at(__FILE__, __LINE__, MAP_B_UNEXPECTED);
        return TBS_ST_ERROR;
    }
    if (entry->has_event == 1 && entry->event && entry->event->kind != 0) {
        const vob_event_legacy_info_t &l = *entry->event;
        // The seconds field is 32 bits wide and takes the low half of the legacy time.
        converted = vob_event_info_t{l.area, l.kind, {int32_t(uint32_t(uint64_t(l.time))), 0},
                                     l.str1, l.str2, l.str3, l.str4, l.str5, l.dbid, l.order};
        *event = &converted;
        return 0;
    }
    // An entry without a usable event gets the current event information, fetched once and then
    // stamped with the entry's own second_time on each call. After a failed fetch have_now stays
    // false, so the next call tries again.
    if (!have_now) {
        if (tbs_status_t st = event_info_get_curr(vobh, STG_AREA_HEAP, &now)) return st;
        have_now = true;
    }
    now.time.tv_sec = int32_t(entry->second_time);
    now.order = 0;  // the operation code
    *event = &now;
    return 0;
}

tbs_status_t oplog_id_to_order(vobinfo_t *vobh, tbs_dbid_t replica, vob_oplog_id_t id,
                               vob_oplog_order_t *order) {
    const char *fn = "oplog_id_to_order";
    ob__entry_trace(kMod, fn);
    if (!vobh || !order) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, 0, st);
    vob_oplog_order_t got = 0, before = 0;
    db_status_t r = vob_call("db_oplog_find_entry",
                             [&] { return db_oplog_find_entry(tx.dbh, replica, id, &got, &before); });
    // A missing entry is an ordinary answer: the transaction is ended normally and the caller gets
    // the not-found status without going through ob__failure.
    if (r == 2) {
        if (imsg_get_desired_verbosity() >= 2 && imsg_should_trace(kMod, 2))
            imsg_print_shared(IMSG_TYPE_TRACE, kMod,
                              imsg_src("oplog entry (replica_dbid %lu, oplog_id %lu) appears to have been scrubbed\n"),
                              -1, static_cast<unsigned long>(replica), static_cast<unsigned long>(id));
        if (tbs_status_t st = tx.end()) return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, 0, st);
        return TBS_ST_NOT_FOUND;
    }
    if (r) return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, r, 0);
    // *order is written only after the transaction has ended, so it is unchanged on each failure
    // and when the entry is not found.
    if (tbs_status_t st = tx.end()) return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, 0, st);
    *order = got;
    return 0;
}
