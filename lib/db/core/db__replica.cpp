/*
 * Stores replica types, replicas and their epoch and export rows through the record engine, with
 * names and entry lists held as strings in the string store. Most functions first position the
 * engine on a record by key and then read, write or delete that current record, so a call that can
 * move the position must come before the lookup. Row readers walk a compound key from a start
 * value until its prefix changes. Deletes of several rows gather the keys first and remove the
 * records in a second pass. S selects the schema layout, and differs here only in whether the
 * upper 32 bits of a time have a field.
 */
#include "lib/db/core/db__replica.h"

#include <climits>
#include <cstring>
#include <type_traits>
#include <vector>

#include "lib/db/core/db__key_resume.h"
#include "lib/db/core/db__kind.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__str.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/ks/stg.h"

namespace db__replica_impl {

constexpr char kSrc[] = "lib/db/db__replica";
constexpr int32_t kEntrySize = 8;
// Keys a listing of export times may examine before the next new time it finds ends the call.
constexpr int32_t kScanLimit = 128;

// Passed to the engine as a raw key value, so the members must stay in the order and widths of the
// by_replica key.
struct epoch_key {
    tbs_dbid_t replica, other;
};
// Schema 80's export key; schema 54's has no upper half.
struct export_key80 {
    tbs_dbid_t replica;
    // Rows sort by the lower half first. This is still time order because the upper half is 0 in
    // every row stored here.
    uint32_t time_lo, time_hi;
    tbs_dbid_t other;
};
struct export_key54 {
    tbs_dbid_t replica;
    uint32_t time_lo;
    tbs_dbid_t other;
};
template <class S>
using export_key = std::conditional_t<S::v54, export_key54, export_key80>;

// The value-initialised key leaves time_hi at 0 where the layout has one, so the same code serves
// both schemas. With other = 0 the result is a starting point just before the row's entries.
template <class S>
export_key<S> make_export_key(tbs_dbid_t replica, uint32_t lo, tbs_dbid_t other) {
    export_key<S> k{};
    k.replica = replica;
    k.time_lo = lo;
    k.other = other;
    return k;
}

// The cast to uint64_t comes first so that the two halves also split a negative time cleanly.
// 0x100000005 gives lo 5 and hi 1.
uint32_t lo_of(time_t t) { return uint32_t(uint64_t(t)); }
uint32_t hi_of(time_t t) { return uint32_t(uint64_t(t) >> 32); }

// A row for the caller (null when empty).
vob_epoch_row_entry_t *give_row(db_handle_t *h, const std::vector<vob_epoch_row_entry_t> &v) {
    // An empty row allocates nothing, so callers must go by the count and not treat null as a
    // failure.
    if (v.empty()) return nullptr;
    auto *row = static_cast<vob_epoch_row_entry_t *>(stg_malloc(v.size() * sizeof v[0]));
    DB__REQUIRE(h, row != nullptr, kSrc);
    memcpy(row, v.data(), v.size() * sizeof v[0]);
    return row;
}

// Looks at where must miss (the last component 0 is below every stored
// value) and visits the following keys while visit returns true.
template <class K, class F>
void walk_after(db_handle_t *h, int32_t key, const K &where, F visit) {
    // The lookup is made for its position: after the miss, the steps below go on from where the
    // key would stand.
    int32_t st = d_lookup_key(key, &where, &h->task, -1);
    if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
    // The miss is expected, so its status is cleared before the next engine call.
    db_status = 0;
    // With keys (5,7), (5,9) and (6,2) and a start of (5,0), visit sees 7, then 9, then (6,2),
    // where a visitor for replica 5 returns false and ends the walk.
    for (K k{}; db__key_step(h, key, true, &k, kSrc, __LINE__);)
        if (!visit(k)) return;
}

// Every key of key in order, from its first.
template <class K, class F>
void walk_all(db_handle_t *h, int32_t key, F visit) {
    // An empty key file and the end of the keys both end the loop without an error; any other
    // status goes to DB__CHECK.
    int32_t st = d_first_key(key, &h->task, -1);
    while (st != DBE_NOT_FOUND && st != DBE_END_OF_SET) {
        DB__CHECK(h, st, kSrc);
        K k{};
        DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
        // The visitor must not move the engine's key position, because d_next_key continues from
        // it. That is why callers only collect keys here.
        visit(k);
        st = d_next_key(key, &h->task, -1);
    }
    db_status = 0;
}

// Deletes the records whose key values are listed.
template <class K>
void delete_keys(db_handle_t *h, int32_t key, const std::vector<K> &keys) {
    for (const K &k : keys) {
        // Each key is looked up afresh, as the delete before it removed the current record. A
        // listed key that is gone fails the check, so the list must be used before anything else
        // deletes these records.
        DB__CHECK(h, d_lookup_key(key, &k, &h->task, -1), kSrc);
        DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    }
}

// Where a listing of export times resumes: the last time returned and the first key seen with that
// time. Both start at 0, which places the first call before the replica's rows.
struct times_state {
    tbs_dbid_t replica;
    uint32_t last_time;
    tbs_dbid_t last_other;
};

}  // namespace db__replica_impl
using namespace db__replica_impl;

// ---- replica types ----

template <class S>
void db__replica_type_create_obj(db_handle_t *h, tbs_dbid_t rtype) {
    // The remaining fields stay zero until the first set_info.
    typename S::REPLICA_TYPE_t r{};
    r.dbid = rtype;
    DB__CHECK(h, d_create_record(S::REPLICA_TYPE, &r, &h->task, -1), kSrc);
}
// The template bodies are in this source file, so each one needs its instantiation here for
// callers in other files to link.
DB__INSTANTIATE(db__replica_type_create_obj);

template <class S>
void db__replica_type_set_info(db_handle_t *h, tbs_dbid_t rtype, const vob_rptype_info_t *info) {
    // Keeps the byte length within int32_t, which the string call takes: at most 268435455 entries
    // of 8 bytes.
    DB__REQUIRE(h, info->n_entries >= 0 && info->n_entries <= INT32_MAX / kEntrySize, kSrc);
    std::vector<uint8_t> bytes(size_t(info->n_entries) * kEntrySize);
    for (int32_t i = 0; i < info->n_entries; ++i) {
        const uint32_t w[2] = {uint32_t(info->entries[i].kind), info->entries[i].dbid};
        // Writes both words low byte first, whatever the machine's byte order. Kind 1 with dbid
        // 515 (0x0203) becomes 01 00 00 00 03 02 00 00.
        for (int j = 0; j < 8; ++j) bytes[size_t(i) * 8 + size_t(j)] = uint8_t(w[j / 4] >> (8 * (j % 4)));
    }
    // Stored before the record is looked up, since the string call may move the current record
    // that the read and write below depend on. An empty list stores no string and uses id 0.
    const uint64_t id =
        bytes.empty() ? 0 : db__str_store_str<S>(h, bytes.data(), int32_t(bytes.size()));
    db__misc_really_find_dbid<S>(h, S::REPLICA_TYPE_F::dbid, rtype, kSrc, __LINE__);
    typename S::REPLICA_TYPE_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    const uint64_t old = r.entries;
    r.info = info->dbid;
    r.entries = id;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    // Dropped only after the record holds the new id, so the record never names a string that has
    // lost its use.
    db__str_delete_str<S>(h, old);
}
DB__INSTANTIATE(db__replica_type_set_info);

template <class S>
void db__replica_type_get_info(db_handle_t *h, tbs_dbid_t rtype, vob_rptype_info_t *info) {
    db__misc_really_find_dbid<S>(h, S::REPLICA_TYPE_F::dbid, rtype, kSrc, __LINE__);
    typename S::REPLICA_TYPE_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    char *bytes = nullptr;
    int32_t length = 0;
    db__str_get_str<S>(h, r.entries, &bytes, &length);
    info->dbid = r.info;
    info->n_entries = 0;
    info->entries = nullptr;
    // A length that is no multiple of 8 cannot be an entry list. The output is already empty and
    // the string copy is freed before the error is raised.
    if (length % kEntrySize != 0) {
        db__str_free_str<S>(&bytes);
        db__err_internal(h, kSrc, __LINE__);
    }
    const int32_t n = length / kEntrySize;
    if (n > 0) {
        info->entries = static_cast<vob_rptype_entry_t *>(stg_malloc(size_t(n) * sizeof *info->entries));
        if (!info->entries) {
            db__str_free_str<S>(&bytes);
            db__err_internal(h, kSrc, __LINE__);
        }
        const auto *b = reinterpret_cast<const uint8_t *>(bytes);
        for (int32_t i = 0; i < n; ++i) {
            uint32_t w[2] = {0, 0};
            // Runs from the highest byte down, shifting each word up by 8, which undoes the
            // encoding in set_info. Bytes 03 02 00 00 in positions 4 to 7 give dbid 515.
            for (int j = 7; j >= 0; --j) w[j / 4] = w[j / 4] << 8 | b[size_t(i) * 8 + size_t(j)];
            info->entries[i] = {int32_t(w[0]), w[1]};
        }
        // Set only once the array is filled, so a failed allocation leaves a count of 0 beside the
        // null pointer.
        info->n_entries = n;
    }
    db__str_free_str<S>(&bytes);
}
DB__INSTANTIATE(db__replica_type_get_info);

template <class S>
void db__replica_type_free_info(db_handle_t *, vob_rptype_info_t *info) {
    stg_free(info->entries);
    info->entries = nullptr;
    info->n_entries = 0;
}
DB__INSTANTIATE(db__replica_type_free_info);

template <class S>
void db__replica_type_delete_obj(db_handle_t *h, tbs_dbid_t rtype) {
    db__misc_really_find_dbid<S>(h, S::REPLICA_TYPE_F::dbid, rtype, kSrc, __LINE__);
    typename S::REPLICA_TYPE_t r{};
    // Read before the delete, because the string id is needed afterwards to drop the string.
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    db__str_delete_str<S>(h, r.entries);
}
DB__INSTANTIATE(db__replica_type_delete_obj);

template <class S>
int32_t db__replica_type_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                   int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    // Only a new cursor has its mtype checked; a resumed one is passed on as it is.
    DB__REQUIRE(h, *cursor || mtype == VOB_MTYPE_REPLICA_TYPE, kSrc);
    return db__obj_next_objs_util<S>(h, mtype, S::REPLICA_TYPE_F::dbid, 0, cursor, max, dbids,
                                     count);
}
DB__INSTANTIATE(db__replica_type_next_objs);

// ---- replicas ----

template <class S>
void db__replica_create_obj(db_handle_t *h, tbs_dbid_t replica) {
    typename S::REPLICA_t r{};
    r.dbid = replica;
    DB__CHECK(h, d_create_record(S::REPLICA, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__replica_create_obj);

template <class S>
void db__replica_set_info(db_handle_t *h, tbs_dbid_t replica, const vob_replica_info_t *info) {
    // As with replica types, the new name is stored before the lookup and the old one dropped
    // after the write.
    const uint64_t id = db__str_store_ascii_str<S>(h, info->name);
    db__misc_really_find_dbid<S>(h, S::REPLICA_F::dbid, replica, kSrc, __LINE__);
    typename S::REPLICA_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    const uint64_t old = r.name;
    r.name = id;
    r.value_lo = lo_of(info->time);
    // Schema 54 has no field for the upper half, so 0x100000005 is kept there as 5.
    if constexpr (!S::v54) r.value_hi = hi_of(info->time);
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    db__str_delete_str<S>(h, old);
}
DB__INSTANTIATE(db__replica_set_info);

template <class S>
void db__replica_get_info(db_handle_t *h, tbs_dbid_t replica, vob_replica_info_t *info) {
    db__misc_really_find_dbid<S>(h, S::REPLICA_F::dbid, replica, kSrc, __LINE__);
    typename S::REPLICA_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    uint64_t value = r.value_lo;
    // In schema 80 the halves rebuild the full value, negative times included. In schema 54 a
    // stored -1 comes back as 4294967295.
    if constexpr (!S::v54) value |= uint64_t(r.value_hi) << 32;
    info->time = time_t(value);
    info->name = db__str_get_ascii_str<S>(h, r.name);
}
DB__INSTANTIATE(db__replica_get_info);

template <class S>
void db__replica_free_info(db_handle_t *, vob_replica_info_t *info) {
    db__str_free_str<S>(&info->name);
}
DB__INSTANTIATE(db__replica_free_info);

template <class S>
void db__replica_delete_obj(db_handle_t *h, tbs_dbid_t replica) {
    std::vector<epoch_key> epochs;
    // The whole key is walked because the replica may also be the second component, and the key's
    // order cannot find those entries directly.
    walk_all<epoch_key>(h, S::EPOCH_ROW_F::by_replica, [&](const epoch_key &k) {
        if (k.replica == replica || k.other == replica) epochs.push_back(k);
    });
    delete_keys(h, S::EPOCH_ROW_F::by_replica, epochs);
    std::vector<export_key<S>> exports;
    walk_all<export_key<S>>(h, S::EXPORT_ROW_F::by_replica, [&](const export_key<S> &k) {
        if (k.replica == replica || k.other == replica) exports.push_back(k);
    });
    delete_keys(h, S::EXPORT_ROW_F::by_replica, exports);
    // Looked up only now, as the row walks and deletes above have moved the current record.
    db__misc_really_find_dbid<S>(h, S::REPLICA_F::dbid, replica, kSrc, __LINE__);
    typename S::REPLICA_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    db__str_delete_str<S>(h, r.name);
}
DB__INSTANTIATE(db__replica_delete_obj);

template <class S>
int32_t db__replica_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                              tbs_dbid_t *dbids, int32_t *count) {
    DB__REQUIRE(h, *cursor || mtype == VOB_MTYPE_REPLICA, kSrc);
    return db__obj_next_objs_util<S>(h, mtype, S::REPLICA_F::dbid, 0, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__replica_next_objs);

// ---- epoch rows ----

template <class S>
void db__replica_set_epoch_row_entry(db_handle_t *h, tbs_dbid_t replica,
                                     const vob_epoch_row_entry_t *entry) {
    const epoch_key k{replica, entry->replica};
    // Updates the entry if it exists and creates it if not. Either way its record is current at
    // the field write below.
    int32_t st = d_lookup_key(S::EPOCH_ROW_F::by_replica, &k, &h->task, -1);
    if (st == DBE_NOT_FOUND) {
        db_status = 0;
        typename S::EPOCH_ROW_t r{};
        r.replica = replica;
        r.other = entry->replica;
        DB__CHECK(h, d_create_record(S::EPOCH_ROW, &r, &h->task, -1), kSrc);
    } else {
        DB__CHECK(h, st, kSrc);
    }
    const uint32_t epoch = entry->number;
    DB__CHECK(h, d_write_field(S::EPOCH_ROW_F::epoch, &epoch, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__replica_set_epoch_row_entry);

template <class S>
int32_t db__replica_delete_epoch_row_entry(db_handle_t *h, tbs_dbid_t replica, tbs_dbid_t other) {
    const epoch_key k{replica, other};
    const int32_t st = d_lookup_key(S::EPOCH_ROW_F::by_replica, &k, &h->task, -1);
    // A missing entry is a normal result here, reported as 0, so its status is cleared.
    if (st == DBE_NOT_FOUND) {
        db_status = 0;
        return 0;
    }
    DB__CHECK(h, st, kSrc);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    return 1;
}
DB__INSTANTIATE(db__replica_delete_epoch_row_entry);

template <class S>
void db__replica_get_epoch_row(db_handle_t *h, tbs_dbid_t replica, vob_epoch_row_entry_t **row,
                               int32_t *count) {
    // The replica itself must exist; having no row entries is not an error.
    db__misc_really_find_dbid<S>(h, S::REPLICA_F::dbid, replica, kSrc, __LINE__);
    *row = nullptr;
    *count = 0;
    std::vector<vob_epoch_row_entry_t> v;
    walk_after(h, S::EPOCH_ROW_F::by_replica, epoch_key{replica, 0}, [&](const epoch_key &k) {
        // Keys are ordered by replica first, so the first key of another replica means the row is
        // complete.
        if (k.replica != replica) return false;
        uint32_t epoch = 0;
        // Relies on the key step having made the visited key's record current.
        DB__CHECK(h, d_read_field(S::EPOCH_ROW_F::epoch, &epoch, &h->task, -1), kSrc);
        v.push_back({k.other, epoch});
        return true;
    });
    *row = give_row(h, v);
    *count = int32_t(v.size());
}
DB__INSTANTIATE(db__replica_get_epoch_row);

template <class S>
void db__replica_free_epoch_row(db_handle_t *, vob_epoch_row_entry_t *row) {
    stg_free(row);
}
DB__INSTANTIATE(db__replica_free_epoch_row);

// ---- export rows ----

template <class S>
void db__replica_set_export_row(db_handle_t *h, tbs_dbid_t replica, time_t when, int32_t count,
                                const vob_epoch_row_entry_t *entries) {
    // A row at a time no get or delete can find again is refused.
    DB__REQUIRE(h, hi_of(when) == 0, kSrc);
    // Entries are merged one by one into the row at this time: listed replicas are added or
    // updated, those not listed keep what they have, and a count of 0 writes nothing.
    for (int32_t i = 0; i < count; ++i) {
        const export_key<S> k = make_export_key<S>(replica, lo_of(when), entries[i].replica);
        int32_t st = d_lookup_key(S::EXPORT_ROW_F::by_replica, &k, &h->task, -1);
        if (st == DBE_NOT_FOUND) {
            db_status = 0;
            typename S::EXPORT_ROW_t r{};
            r.replica = replica;
            r.time_lo = lo_of(when);
            r.other = entries[i].replica;
            DB__CHECK(h, d_create_record(S::EXPORT_ROW, &r, &h->task, -1), kSrc);
        } else {
            DB__CHECK(h, st, kSrc);
        }
        const uint32_t epoch = entries[i].number;
        DB__CHECK(h, d_write_field(S::EXPORT_ROW_F::epoch, &epoch, &h->task, -1), kSrc);
    }
}
DB__INSTANTIATE(db__replica_set_export_row);

template <class S>
void db__replica_get_export_row(db_handle_t *h, tbs_dbid_t replica, time_t when,
                                vob_epoch_row_entry_t **row, int32_t *count) {
    db__misc_really_find_dbid<S>(h, S::REPLICA_F::dbid, replica, kSrc, __LINE__);
    *row = nullptr;
    *count = 0;
    // Without this test only the lower half would be compared, and 0x100000005 would return the
    // row of time 5.
    if (hi_of(when) != 0) return;
    std::vector<vob_epoch_row_entry_t> v;
    walk_after(h, S::EXPORT_ROW_F::by_replica, make_export_key<S>(replica, lo_of(when), 0),
               [&](const export_key<S> &k) {
                   if (k.replica != replica || k.time_lo != lo_of(when)) return false;
                   uint32_t epoch = 0;
                   DB__CHECK(h, d_read_field(S::EXPORT_ROW_F::epoch, &epoch, &h->task, -1), kSrc);
                   v.push_back({k.other, epoch});
                   return true;
               });
    *row = give_row(h, v);
    *count = int32_t(v.size());
}
DB__INSTANTIATE(db__replica_get_export_row);

// With keys at times 10, 10 and 20 and max 1, the first call returns 10, the second skips the
// other 10 and returns 20, and the third finds no more keys and closes the cursor with a count of
// 0. Filling max leaves the cursor open, so a caller goes on until it is closed.
template <class S>
void db__replica_next_export_times(db_handle_t *h, tbs_dbid_t replica, db__cursor_t **cursor,
                                   int32_t max, time_t *times, int32_t *count) {
    *count = 0;
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<times_state>(*cursor) = {replica, 0, 0};
    }
    times_state *s = db__cursor_state<times_state>(*cursor);
    const export_key<S> at = make_export_key<S>(s->replica, s->last_time, s->last_other);
    // A hit and a miss are both fine: the row may have been deleted between calls, and the steps
    // continue after its place in the key.
    int32_t st = d_lookup_key(S::EXPORT_ROW_F::by_replica, &at, &h->task, -1);
    if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
    db_status = 0;
    int32_t examined = 0;
    while (*count < max) {
        export_key<S> k{};
        if (!db__key_step(h, S::EXPORT_ROW_F::by_replica, true, &k, kSrc, __LINE__) ||
            k.replica != s->replica) {
            db__cursor_close(h, cursor);
            return;
        }
        // Holds the number of keys examined before this one, so the 129th key is the first that
        // can end the call.
        const int32_t before = examined++;
        // Further replicas of the same time are skipped but still count as examined.
        if (k.time_lo == s->last_time) continue;
        s->last_time = k.time_lo;
        s->last_other = k.other;
        times[(*count)++] = time_t(k.time_lo);
        // Tested only after a time was returned, so a call stopped by the limit has always made
        // progress. If time 10 has 300 keys and 20 follows, one call with max 5 returns both and
        // then stops.
        if (before >= kScanLimit) return;
    }
}
DB__INSTANTIATE(db__replica_next_export_times);

template <class S>
int32_t db__replica_delete_export_row(db_handle_t *h, tbs_dbid_t replica, time_t when) {
    // Such a time is never stored, and its lower half alone could match and delete another time's
    // row.
    if (hi_of(when) != 0) return 0;
    std::vector<export_key<S>> keys;
    walk_after(h, S::EXPORT_ROW_F::by_replica, make_export_key<S>(replica, lo_of(when), 0),
               [&](const export_key<S> &k) {
                   if (k.replica != replica || k.time_lo != lo_of(when)) return false;
                   // Only collected here; deleting during the walk would remove the record the
                   // next step starts from.
                   keys.push_back(k);
                   return true;
               });
    delete_keys(h, S::EXPORT_ROW_F::by_replica, keys);
    return keys.empty() ? 0 : 1;
}
DB__INSTANTIATE(db__replica_delete_export_row);

template <class S>
void db__replica_free_export_row(db_handle_t *, vob_epoch_row_entry_t *row) {
    stg_free(row);
}
DB__INSTANTIATE(db__replica_free_export_row);

// ---- the kinds of mtypes 18 and 24 ----

DB__KIND_ENTRIES_V(replica_type, db__replica_type_create_obj, db__replica_type_delete_obj,
                   db__replica_type_next_objs)
DB__INSTANTIATE(db__replica_type_kind_create);
DB__INSTANTIATE(db__replica_type_kind_delete);
DB__INSTANTIATE(db__replica_type_kind_next_objs);
DB__KIND_ENTRIES_V(replica, db__replica_create_obj, db__replica_delete_obj, db__replica_next_objs)
DB__INSTANTIATE(db__replica_kind_create);
DB__INSTANTIATE(db__replica_kind_delete);
DB__INSTANTIATE(db__replica_kind_next_objs);
