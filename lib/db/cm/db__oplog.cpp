/*
 * Appends, scans, finds and deletes operation-log entries, which are reached by two keys: the
 * order, drawn from a sequence at append, and the pair of replica and oplog id. Scans return the
 * entries strictly beyond a start order, so the lookups by id hand out the order just below the
 * wanted entry. An entry's first integer sits in the record and the rest in an unshared string,
 * split by append and joined again by to_entry. Each entry with a configuration record holds one
 * counted reference to it, taken at append and dropped at deletion.
 */
#include "lib/db/cm/db__oplog.h"

#include <climits>
#include <cstring>

#include "lib/db/cm/db__cr.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__seq.h"
#include "lib/db/core/db__str.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/ks/stg.h"
#include "nt/lib/unix_nt.h"

namespace {

constexpr char kSrc[] = "lib/db/db__oplog";
constexpr int32_t kIntLen = int32_t(sizeof(int32_t));
constexpr vob_oplog_id_t kNoId = 0xffffffffu;

template <class S>
using entry_t = typename S::OPLOG_ENTRY_t;

// The value of the (replica, oplog id) key.
struct id_key {
    // The engine takes and fills this struct by address, so the fields must keep the order and
    // sizes of the key's parts.
    tbs_dbid_t replica;
    vob_oplog_id_t id;
};

bool ended(int32_t st) { return st == DBE_NOT_FOUND || st == DBE_END_OF_SET; }

uint32_t low32(int64_t t) { return uint32_t(uint64_t(t)); }

// The entries converted so far, freed unless the scan finishes.
struct converted {
    // count is a pointer so that the destructor sees how many entries were begun when the scan was
    // left, not how many there were at its start.
    db_oplog_entry_t *entries;
    int32_t *count;
    bool kept = false;
    ~converted() {
        if (!kept) db__oplog_free_entries_80(entries, *count);
    }
};

template <class S>
void to_entry(db_handle_t *h, const entry_t<S> &r, db_oplog_entry_t *e) {
    DB__REQUIRE(h, r.int_count >= 0, kSrc);
    char *ints = nullptr;
    int32_t ints_len = 0;
    if (r.int_count >= 2) {
        db__str_get_str<S>(h, r.int_list, &ints, &ints_len);
        // With int_count 5 the string must hold 16 bytes, the four integers after the first. The
        // product is taken in 64 bits so that a damaged, huge count cannot wrap round and match.
        if (int64_t(ints_len) != int64_t(r.int_count - 1) * kIntLen) {
            db__str_free_str<S>(&ints);
            db__err_internal(h, kSrc, __LINE__);
        }
    }
    int32_t *list = nullptr;
    if (r.int_count > 0) {
        list = static_cast<int32_t *>(stg_malloc(sizeof(int32_t) * size_t(r.int_count)));
        if (!list) {
            db__str_free_str<S>(&ints);
            db__err_internal(h, kSrc, __LINE__);
        }
        list[0] = int32_t(r.first_int);
        if (ints) std::memcpy(list + 1, ints, size_t(ints_len));
    }
    db__str_free_str<S>(&ints);
    // From here the entry owns the list, so if reading op_data below fails, the scan's guard frees
    // it.
    e->int_list = list;
    e->int_count = r.int_count;
    e->replica_dbid = r.replica;
    e->oplog_id = r.oplog_id;
    e->config_rec = r.config_rec;
    e->order = vob_oplog_order_t(r.order);
    e->op_time = time_t(r.op_time);
    e->second_time = time_t(r.second_time);
    int32_t n = 0;
    db__str_get_str<S>(h, r.op_data, &e->op_data, &n);
    // The size reported is the string's real length, not the record's op_size.
    e->op_size = uint32_t(n);
}

}  // namespace

template <class S>
void db__oplog_append_entry(db_handle_t *h, const db_oplog_entry_t *e, vob_oplog_order_t *order) {
    // The order is assigned here, so a caller may not bring one.
    DB__REQUIRE(h, e->order == 0, kSrc);
    DB__REQUIRE(h, e->int_count >= 0 && (e->int_count == 0 || e->int_list), kSrc);
    // Keeps the byte length of the list string within int32: at most 536870911 integers after the
    // first, or 2147483644 bytes.
    DB__REQUIRE(h, e->int_count - 1 <= INT32_MAX / kIntLen, kSrc);
    DB__REQUIRE(h, e->op_size <= uint32_t(INT32_MAX) && (e->op_size == 0 || e->op_data), kSrc);
    entry_t<S> r{};
    r.order = uint32_t(db__seq_gen_seq_num<S>(h, DB_SEQ_OPLOG_ORDER));
    *order = vob_oplog_order_t(r.order);
    // A zero op_time means now, and a zero second_time takes over the op_time chosen here. An
    // oplog id of 0 draws the next one from the sequence; a given id is stored as it is.
    const int64_t op_time = e->op_time ? int64_t(e->op_time) : unix_nt_time(nullptr);
    r.oplog_id = e->oplog_id ? e->oplog_id : vob_oplog_id_t(db__seq_gen_seq_num<S>(h, DB_SEQ_OPLOG_ID));
    r.op_time = low32(op_time);
    r.second_time = low32(e->second_time ? int64_t(e->second_time) : op_time);
    r.replica = e->replica_dbid;
    r.config_rec = e->config_rec;
    if (e->config_rec) db__cr_add_ref<S>(h, e->config_rec);
    r.int_count = e->int_count;
    if (e->int_count >= 1) r.first_int = uint32_t(e->int_list[0]);
    // With fewer than two integers int_list stays 0, which is why deletion looks at int_count
    // before dropping the string.
    if (e->int_count >= 2)
        r.int_list = db__str_store_unshared_str<S>(h, e->int_list + 1, (e->int_count - 1) * kIntLen);
    r.op_size = e->op_size;
    r.op_data = db__str_store_unshared_str<S>(h, e->op_data, int32_t(e->op_size));
    DB__CHECK(h, d_create_record(S::OPLOG_ENTRY, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__oplog_append_entry);

template <class S>
void db__oplog_next_entries(db_handle_t *h, int32_t backward, vob_oplog_order_t start, int32_t max,
                            db_oplog_entry_t *entries, int32_t *count) {
    *count = 0;
    // A start of 0 means from the first entry, or from the last when going backward. The lookup
    // then uses a value that no entry may have, so finding one there is a failure.
    const bool from_end = start == 0;
    const uint32_t at = uint32_t(from_end && backward ? DB_OPLOG_ORDER_END : start);
    int32_t st = d_lookup_key(S::OPLOG_ENTRY_F::order, &at, &h->task, -1);
    if (st == DBE_OK && from_end) db__err_internal(h, kSrc, __LINE__);
    // A miss is fine: the walk goes on from where the value would stand. With orders 5, 6 and 9, a
    // start of 7 gives 9 forward and 6 backward; a start of 6 gives 9 and 5.
    if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
    converted done{entries, count};
    while (*count < max) {
        st = backward ? d_prev_key(S::OPLOG_ENTRY_F::order, &h->task, -1)
                      : d_next_key(S::OPLOG_ENTRY_F::order, &h->task, -1);
        if (ended(st)) break;
        DB__CHECK(h, st, kSrc);
        entry_t<S> r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        // Cleared first, so that the guard finds null pointers if the conversion fails early.
        entries[*count] = {};
        ++*count;  // freed with the others should the conversion fail
        to_entry<S>(h, r, &entries[*count - 1]);
    }
    // Running off the end is a normal finish, so its status is not left behind.
    db_status = 0;
    done.kept = true;
}
DB__INSTANTIATE(db__oplog_next_entries);

// Frees what the entries own; the array itself stays with the caller.
template <class S>
void db__oplog_free_entries(db_oplog_entry_t *entries, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        db__str_free_str<S>(&entries[i].op_data);
        stg_free(entries[i].int_list);
        entries[i].int_list = nullptr;
    }
}
DB__INSTANTIATE(db__oplog_free_entries);

template <class S>
void db__oplog_id_to_order(db_handle_t *h, tbs_dbid_t replica, vob_oplog_id_t id,
                           vob_oplog_order_t *start) {
    const id_key k{replica, id};
    int32_t st = d_lookup_key(S::OPLOG_ENTRY_F::by_replica_id, &k, &h->task, -1);
    if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
    *start = DB_OPLOG_ORDER_END;
    // Steps to the first key after (replica, id), which may belong to another replica. If a
    // replica has ids 3 and 5 at orders 20 and 31, id 3 gives start 30, so a forward scan begins
    // with 31; id 5 gives DB_OPLOG_ORDER_END.
    st = d_next_key(S::OPLOG_ENTRY_F::by_replica_id, &h->task, -1);
    if (ended(st)) {
        db_status = 0;
        return;
    }
    DB__CHECK(h, st, kSrc);
    entry_t<S> r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    if (r.replica == replica) *start = vob_oplog_order_t(r.order - 1);
}
DB__INSTANTIATE(db__oplog_id_to_order);

// Wants exactly this id, unlike db__oplog_id_to_order; on 0 both results are left untouched.
template <class S>
int32_t db__oplog_find_entry(db_handle_t *h, tbs_dbid_t replica, vob_oplog_id_t id,
                             vob_oplog_order_t *order, vob_oplog_order_t *start) {
    const id_key k{replica, id};
    int32_t st = d_lookup_key(S::OPLOG_ENTRY_F::by_replica_id, &k, &h->task, -1);
    if (st == DBE_NOT_FOUND) {
        db_status = 0;
        return 0;
    }
    DB__CHECK(h, st, kSrc);
    uint32_t o = 0;
    DB__CHECK(h, d_read_field(S::OPLOG_ENTRY_F::order, &o, &h->task, -1), kSrc);
    // Order 0 would make the start below wrap round. Order 1 gives start 0, from which a forward
    // scan begins at the first entry.
    DB__REQUIRE(h, o != 0, kSrc);
    *order = vob_oplog_order_t(o);
    *start = vob_oplog_order_t(o - 1);
    return 1;
}
DB__INSTANTIATE(db__oplog_find_entry);

template <class S>
int32_t db__oplog_delete_entries(db_handle_t *h, const vob_oplog_order_t *orders, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t o = uint32_t(orders[i]);
        int32_t st = d_lookup_key(S::OPLOG_ENTRY_F::order, &o, &h->task, -1);
        // Stops at the first order that has no entry, with those before it already deleted. An
        // order listed twice ends here too.
        if (st == DBE_NOT_FOUND) {
            db_status = 0;
            return 0;
        }
        DB__CHECK(h, st, kSrc);
        entry_t<S> r{};
        // Read before the delete, since the reference and the string ids to release are known only
        // from the record.
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
        if (r.config_rec) db__cr_drop_ref<S>(h, r.config_rec);
        if (r.int_count > 1) db__str_delete_str<S>(h, r.int_list);
        if (r.op_data) db__str_delete_str<S>(h, r.op_data);
    }
    return 1;
}
DB__INSTANTIATE(db__oplog_delete_entries);

template <class S>
void db__oplog_reset_oplog_id(db_handle_t *h, vob_oplog_id_t id) {
    DB__REQUIRE(h, int32_t(id) >= 0, kSrc);
    tbs_dbid_t self = 0;
    db__misc_access_this_replica_dbid<S>(h, 0, &self);
    const id_key k{self, id};
    int32_t st = d_lookup_key(S::OPLOG_ENTRY_F::by_replica_id, &k, &h->task, -1);
    if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
    // The keys are sorted, so the next one alone shows whether this replica has an id above the
    // new value. With id 40, entries 38 and 40 are accepted and 41 is refused; kNoId is let
    // through.
    st = d_next_key(S::OPLOG_ENTRY_F::by_replica_id, &h->task, -1);
    if (!ended(st)) {
        DB__CHECK(h, st, kSrc);
        id_key next{};
        DB__CHECK(h, d_read_key(&next, &h->task), kSrc);
        DB__REQUIRE(h, next.replica != self || next.id == kNoId, kSrc);
    }
    db_status = 0;
    db__seq_set_seq_state<S>(h, DB_SEQ_OPLOG_ID, int32_t(id), 1);
}
DB__INSTANTIATE(db__oplog_reset_oplog_id);
