/*
 * Exposes the stored data of replica types and replicas, their epoch and export rows, and the
 * entries of the oplog, for both schemas. A constexpr row names each call and its two schema
 * functions, and the exported function passes the row, the input dbids and the arguments to the
 * call frame. Where the dbids sit inside an array or an entry, they are first gathered in a vector
 * for db__call_n; the other calls list them in place. Adapters check input, turn found or not
 * found into a status, or fit the arguments to the record code. Rows and entries handed out by a
 * get call go back through the free call of the same family.
 */
#include "lib/db/api/db5_replica.h"

#include <vector>

#include "lib/db/core/db__replica.h"
#include "lib/db/core/db__seq.h"
#include "lib/db/api/db_frame.h"

namespace {

// Given by the delete and find adapters when the record function reports that there was no such
// entry or row.
constexpr db_status_t kNone = 2;
// The one entry kind that rptype_set_info accepts.
constexpr int32_t kEntryKind = 1;

// The kinds are checked in a pass of their own before anything is stored. With kinds 1, 1, 3 the
// third entry stops the call, and the first two have not been written either.
template <class S>
void rptype_set_info(db_handle_t *h, tbs_dbid_t rtype, const vob_rptype_info_t *info) {
    // An n_entries of 0 skips the check and goes on to the record function, so a type without
    // entries is not refused here.
    for (int32_t i = 0; i < info->n_entries; ++i)
        DB__REQUIRE(h, info->entries[i].kind == kEntryKind, DB_SRC_DB5);
    db__replica_type_set_info<S>(h, rtype, info);
}

// Deleting an entry that does not exist is not treated as an error: false from the record function
// becomes 2, and the caller can tell it from a real deletion with 0.
template <class S>
db_status_t delete_epoch_entry(db_handle_t *h, tbs_dbid_t replica, tbs_dbid_t other) {
    return db__replica_delete_epoch_row_entry<S>(h, replica, other) ? 0 : kNone;
}

template <class S>
db_status_t delete_export_row(db_handle_t *h, tbs_dbid_t replica, time_t when) {
    return db__replica_delete_export_row<S>(h, replica, when) ? 0 : kNone;
}

// The exported call takes a count, but the record function frees by the pointer alone. The
// parameter is left unnamed to keep the signature while dropping the value.
template <class S>
void free_row(db_handle_t *h, vob_epoch_row_entry_t *entries, int32_t) {
    db__replica_free_epoch_row<S>(h, entries);
}

// Kept apart from free_row because export rows have a free function of their own in the record
// code; entries should go back to the one that matches the get call.
template <class S>
void free_export_row(db_handle_t *h, vob_epoch_row_entry_t *entries, int32_t) {
    db__replica_free_export_row<S>(h, entries);
}

template <class S>
void append(db_handle_t *h, const db_oplog_entry_t *entry, vob_oplog_order_t *order) {
    // An ordinary append must leave op_time at 0. An entry that already carries a time is refused
    // here, before the oplog is touched; the other append row has no such test.
    DB__REQUIRE(h, entry->op_time == 0, DB_SRC_DB5);
    db__oplog_append_entry<S>(h, entry, order);
}

// Only drops the handle, which the record function does not take, so that the row can be called
// like the others.
template <class S>
void free_entries(db_handle_t *, db_oplog_entry_t *entries, int32_t count) {
    db__oplog_free_entries<S>(entries, count);
}

// Both order and start are outputs that the record function fills; the adapter adds only the
// status, 0 for found and 2 for not found.
template <class S>
db_status_t find_entry(db_handle_t *h, tbs_dbid_t replica, vob_oplog_id_t id,
                       vob_oplog_order_t *order, vob_oplog_order_t *start) {
    return db__oplog_find_entry<S>(h, replica, id, order, start) ? 0 : kNone;
}

template <class S>
db_status_t delete_entries(db_handle_t *h, const vob_oplog_order_t *orders, int32_t count) {
    return db__oplog_delete_entries<S>(h, orders, count) ? 0 : kNone;
}

// Derives the id from the oplog id sequence, as one less than the next number: if the next is 101,
// the result is 100.
template <class S>
void get_info(db_handle_t *h, vob_oplog_id_t *id) {
    *id = vob_oplog_id_t(db__seq_next_seq_num<S>(h, DB_SEQ_OPLOG_ID) - 1);
}

constexpr db_call_t U(const char *name) { return {name, DB_CALL_UPDATE, 1, DB_SRC_DB5}; }
constexpr db_call_t R(const char *name) { return {name, DB_CALL_READ, 1, DB_SRC_DB5}; }
constexpr db_call_t I(const char *name) { return {name, DB_CALL_ITER, 1, DB_SRC_DB5}; }
// Frees carry area 0, unlike the three makers above, so a new free row should be built with F and
// not with R.
constexpr db_call_t F(const char *name) { return {name, DB_CALL_FREE, 0, DB_SRC_DB5}; }

constexpr db_row_t kRptypeSet{U("db_rptype_set_info"), &rptype_set_info<S80>, &rptype_set_info<S54>};
constexpr db_row_t kRptypeGet{R("db_rptype_get_info"), DB__OPS(db__replica_type_get_info)};
constexpr db_row_t kRptypeFree{F("db_rptype_free_info"), DB__OPS(db__replica_type_free_info)};
constexpr db_row_t kReplicaSet{U("db_replica_set_info"), DB__OPS(db__replica_set_info)};
constexpr db_row_t kReplicaGet{R("db_replica_get_info"), DB__OPS(db__replica_get_info)};
constexpr db_row_t kReplicaFree{F("db_replica_free_info"), DB__OPS(db__replica_free_info)};
constexpr db_row_t kEpochSet{U("db_replica_set_epoch_row_entry"),
                             DB__OPS(db__replica_set_epoch_row_entry)};
// An adapter and not DB__OPS, because the result of the record function has to become a status
// first. The export row delete, the entry finder and the entry delete are bound in the same way.
constexpr db_row_t kEpochDelete{U("db_replica_delete_epoch_row_entry"), &delete_epoch_entry<S80>,
                                &delete_epoch_entry<S54>};
constexpr db_row_t kEpochGet{R("db_replica_get_epoch_row"), DB__OPS(db__replica_get_epoch_row)};
constexpr db_row_t kEpochFree{F("db_replica_free_epoch_row"), &free_row<S80>, &free_row<S54>};
constexpr db_row_t kExportSet{U("db_replica_set_exprt_row"), DB__OPS(db__replica_set_export_row)};
constexpr db_row_t kExportGet{R("db_replica_get_exprt_row"), DB__OPS(db__replica_get_export_row)};
// The only row here that keeps a position between calls, and so the only one made with I.
constexpr db_row_t kExportTimes{I("db_replica_next_exprt_times"),
                                DB__OPS(db__replica_next_export_times)};
constexpr db_row_t kExportDelete{U("db_replica_delete_exprt_row"), &delete_export_row<S80>,
                                 &delete_export_row<S54>};
constexpr db_row_t kExportFree{F("db_replica_free_export_row"), &free_export_row<S80>,
                               &free_export_row<S54>};

constexpr db_row_t kAppend{U("db_oplog_append_entry"), &append<S80>, &append<S54>};
// Bound straight to the function that append also ends in. The two append rows thus differ in
// their name and in the op_time test, not in how an entry is stored.
constexpr db_row_t kLoadAppend{U("db_dl_utl_oplog_append_entry"), DB__OPS(db__oplog_append_entry)};
// A read call in spite of its name: it has no cursor, and the caller says where to start each
// time.
constexpr db_row_t kNextEntries{R("db_oplog_next_entries"), DB__OPS(db__oplog_next_entries)};
constexpr db_row_t kFreeEntries{F("db_oplog_free_entries"), &free_entries<S80>, &free_entries<S54>};
constexpr db_row_t kIdToOrder{R("db_oplog_id_to_order"), DB__OPS(db__oplog_id_to_order)};
constexpr db_row_t kFindEntry{R("db_oplog_find_entry"), &find_entry<S80>, &find_entry<S54>};
constexpr db_row_t kDeleteEntries{U("db_oplog_delete_entries"), &delete_entries<S80>,
                                  &delete_entries<S54>};
constexpr db_row_t kGetInfo{R("db_oplog_get_info"), &get_info<S80>, &get_info<S54>};
constexpr db_row_t kResetId{U("db_oplog_reset_oplog_id"), DB__OPS(db__oplog_reset_oplog_id)};

// The first dbid and those of the entries (n of them) as input dbids.
template <class E, class F>
std::vector<tbs_dbid_t> with_entries(tbs_dbid_t first, const E *entries, int32_t n, F &&dbid_of) {
    std::vector<tbs_dbid_t> in{first};
    // A null array or a count of 0 leaves just the first dbid. The caller's function picks the
    // field, since the entry types name it differently: replica 5 with entries for 6 and 7 gives
    // 5, 6, 7.
    for (int32_t i = 0; entries && i < n; ++i) in.push_back(dbid_of(entries[i]));
    return in;
}

// The input dbids of an oplog entry: its replica, its record (when not
// 0), every int of its list.
std::vector<tbs_dbid_t> entry_dbids(const db_oplog_entry_t *e) {
    // The replica is always first, and the rest depends on the entry: replica 5, config_rec 0 and
    // the list 8, 9 give 5, 8, 9.
    std::vector<tbs_dbid_t> in{e->replica_dbid};
    // A 0 stands for no record, so it is left out and not handed to the frame as a dbid.
    if (e->config_rec) in.push_back(e->config_rec);
    // The list holds plain ints, hence the cast. A null list adds nothing, whatever int_count
    // says.
    for (int32_t i = 0; e->int_list && i < e->int_count; ++i) in.push_back(tbs_dbid_t(e->int_list[i]));
    return in;
}

// Shared by both append calls, so that they gather the same input dbids; the row passed in decides
// whether op_time is tested. It is a template because the row's type depends on the function type
// it holds.
template <class Op>
db_status_t append_row(const db_row_t<Op> &row, db_handle_t *h, const db_oplog_entry_t *entry,
                       vob_oplog_order_t *order) {
    // Reads the entry before the frame is entered, so entry must not be null.
    const std::vector<tbs_dbid_t> in = entry_dbids(entry);
    return db__call_n(row.call, h, in.data(), in.size(), [&] {
        row.of(h)(h, entry, order);
        // The append functions return no status, so getting here means success; the position of
        // the new entry comes back through order.
        return db_status_t(0);
    });
}

}  // namespace

db_status_t db_rptype_set_info(db_handle_t *h, tbs_dbid_t rtype, const vob_rptype_info_t *info) {
    // info is read here, ahead of the frame, and so must point to a valid struct.
    std::vector<tbs_dbid_t> in = with_entries(rtype, info->entries, info->n_entries,
                                              [](const vob_rptype_entry_t &e) { return e.dbid; });
    // Puts the dbid of the info itself second: type 5, info dbid 9 and entries 6 and 7 give 5, 9,
    // 6, 7. The position begin() + 1 is valid even without entries, because with_entries always
    // stores the type first.
    in.insert(in.begin() + 1, info->dbid);
    return db__call_n(kRptypeSet.call, h, in.data(), in.size(), [&] {
        kRptypeSet.of(h)(h, rtype, info);
        return db_status_t(0);
    });
}

db_status_t db_rptype_get_info(db_handle_t *h, tbs_dbid_t rtype, vob_rptype_info_t *info) {
    // info is a struct of the caller's that gets filled in, not a new one returned by pointer;
    // afterwards it goes to db_rptype_free_info.
    return db__run(kRptypeGet, h, {rtype}, rtype, info);
}

db_status_t db_rptype_free_info(db_handle_t *h, vob_rptype_info_t *info) {
    return db__run(kRptypeFree, h, {}, info);
}

db_status_t db_replica_set_info(db_handle_t *h, tbs_dbid_t replica, const vob_replica_info_t *info) {
    return db__run(kReplicaSet, h, {replica}, replica, info);
}

db_status_t db_replica_get_info(db_handle_t *h, tbs_dbid_t replica, vob_replica_info_t *info) {
    return db__run(kReplicaGet, h, {replica}, replica, info);
}

db_status_t db_replica_free_info(db_handle_t *h, vob_replica_info_t *info) {
    return db__run(kReplicaFree, h, {}, info);
}

db_status_t db_replica_set_epoch_row_entry(db_handle_t *h, tbs_dbid_t replica,
                                           const vob_epoch_row_entry_t *entry) {
    // The replica named inside the entry is an input dbid just like the one whose row is changed.
    // It is read while the list is built, so entry must not be null.
    return db__run(kEpochSet, h, {replica, entry->replica}, replica, entry);
}

db_status_t db_replica_delete_epoch_row_entry(db_handle_t *h, tbs_dbid_t replica,
                                              tbs_dbid_t other) {
    // The order matters: replica owns the row, other names the entry in it. Both have the same
    // type, so a swap would compile.
    return db__run(kEpochDelete, h, {replica, other}, replica, other);
}

db_status_t db_replica_get_epoch_row(db_handle_t *h, tbs_dbid_t replica,
                                     vob_epoch_row_entry_t **entries, int32_t *count) {
    return db__run(kEpochGet, h, {replica}, replica, entries, count);
}

db_status_t db_replica_free_epoch_row(db_handle_t *h, vob_epoch_row_entry_t *entries,
                                      int32_t count) {
    return db__run(kEpochFree, h, {}, entries, count);
}

db_status_t db_replica_set_exprt_row(db_handle_t *h, tbs_dbid_t replica, time_t when,
                                     int32_t count, const vob_epoch_row_entry_t *entries) {
    // Each entry's replica joins the list, so its length depends on count. Mind the argument
    // order: count comes before entries here, but after them in the get and free calls.
    const std::vector<tbs_dbid_t> in = with_entries(
        replica, entries, count, [](const vob_epoch_row_entry_t &e) { return e.replica; });
    return db__call_n(kExportSet.call, h, in.data(), in.size(), [&] {
        kExportSet.of(h)(h, replica, when, count, entries);
        return db_status_t(0);
    });
}

db_status_t db_replica_get_exprt_row(db_handle_t *h, tbs_dbid_t replica, time_t when,
                                     vob_epoch_row_entry_t **entries, int32_t *count) {
    // The row is picked by replica and time together; when is not a dbid and so stays out of the
    // list.
    return db__run(kExportGet, h, {replica}, replica, when, entries, count);
}

// As count is cleared first, a refused step reports 0 times and the caller does not read old
// values in times.
db_status_t db_replica_next_exprt_times(db_handle_t *h, tbs_dbid_t replica, int32_t *iter_h,
                                        int32_t max, time_t *times, int32_t *count) {
    *count = 0;
    // The replica is passed as an input dbid on each step, not just on the first, so the caller
    // has to give it again along with iter_h.
    return db__iter_call(kExportTimes.call, h, {replica}, iter_h, [&](db__cursor_t **c) {
        kExportTimes.of(h)(h, replica, c, max, times, count);
    });
}

db_status_t db_replica_delete_exprt_row(db_handle_t *h, tbs_dbid_t replica, time_t when) {
    return db__run(kExportDelete, h, {replica}, replica, when);
}

db_status_t db_replica_free_export_row(db_handle_t *h, vob_epoch_row_entry_t *entries,
                                       int32_t count) {
    return db__run(kExportFree, h, {}, entries, count);
}

db_status_t db_oplog_append_entry(db_handle_t *h, const db_oplog_entry_t *entry,
                                  vob_oplog_order_t *order) {
    // For new entries, whose op_time must still be 0.
    return append_row(kAppend, h, entry, order);
}

db_status_t db_dl_utl_oplog_append_entry(db_handle_t *h, const db_oplog_entry_t *entry,
                                         vob_oplog_order_t *order) {
    // Gathers and passes on the same dbids as the ordinary append, but an entry with its op_time
    // already set gets through to the record code.
    return append_row(kLoadAppend, h, entry, order);
}

db_status_t db_oplog_next_entries(db_handle_t *h, int32_t backward, vob_oplog_order_t start,
                                  int32_t max, db_oplog_entry_t *entries, int32_t *count) {
    // To read on, the caller works out the next start from the entries it got; nothing is
    // remembered between calls. start is an oplog order and not a dbid, hence the empty list.
    return db__run(kNextEntries, h, {}, backward, start, max, entries, count);
}

db_status_t db_oplog_free_entries(db_handle_t *h, db_oplog_entry_t *entries, int32_t count) {
    return db__run(kFreeEntries, h, {}, entries, count);
}

db_status_t db_oplog_id_to_order(db_handle_t *h, tbs_dbid_t replica, vob_oplog_id_t id,
                                 vob_oplog_order_t *start) {
    return db__run(kIdToOrder, h, {replica}, replica, id, start);
}

db_status_t db_oplog_find_entry(db_handle_t *h, tbs_dbid_t replica, vob_oplog_id_t id,
                                vob_oplog_order_t *order, vob_oplog_order_t *start) {
    // Returns 2 when the record function does not find the entry, so check the status before using
    // order.
    return db__run(kFindEntry, h, {replica}, replica, id, order, start);
}

db_status_t db_oplog_delete_entries(db_handle_t *h, const vob_oplog_order_t *orders,
                                    int32_t count) {
    // orders holds oplog positions, which must not be listed as dbids. A 2 means that the record
    // function answered false.
    return db__run(kDeleteEntries, h, {}, orders, count);
}

db_status_t db_oplog_get_info(db_handle_t *h, vob_oplog_id_t *id) {
    return db__run(kGetInfo, h, {}, id);
}

db_status_t db_oplog_reset_oplog_id(db_handle_t *h, vob_oplog_id_t id) {
    // The id goes on unchanged. The step of one that db_oplog_get_info takes off the sequence
    // number is not mirrored here, so how id relates to the sequence is up to the record function.
    return db__run(kResetId, h, {}, id);
}
