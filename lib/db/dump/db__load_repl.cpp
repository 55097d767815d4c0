// The pass-2 readers of replication and of the older process model:
// replica types, replicas with their epoch rows, export rows, the
// operation log (its event references through the session's event map),
// activity types, activities with their timelines, role maps and
// checkpoints.
#include <cstring>

#include "include/tbs_status.h"
#include "lib/db/api/db3_cr.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db5_activity.h"
#include "lib/db/api/db5_info.h"
#include "lib/db/api/db5_replica.h"
#include "lib/db/api/db5_user.h"
#include "lib/db/dump/db__load_field.h"
#include "lib/db/dump/db__load_read.h"
#include "lib/db/core/db__src.h"
#include "lib/ks/hash.h"

namespace {

constexpr const char *kSrc = DB__SRC_LOAD;
// The one entry kind a replica type record may carry; db__load_replica_type raises a decode error
// on any other value.
constexpr int32_t kRptypeEntryKind = 1;
// Every member vob_act_update_t names.
constexpr vob_act_update_t kActivityMask = vob_act_update_t(0x3F70FD);

// A macro and not a function, so that __LINE__ is the line of the failing call and not of a shared
// helper.
#define CK(s, call) db__load_check_status((s), (call), kSrc, __LINE__)

// n {replica, epoch number} pairs of the record.
vob_epoch_row_entry_t *epoch_pairs(db__load_t *s, uint32_t n) {
    // The list comes from the record area, so callers hand it to a database call and never free
    // it.
    auto *e = db__load_array<vob_epoch_row_entry_t>(s, n);
    for (uint32_t i = 0; i < n; ++i) {
        e[i].replica = db__load_read_obj(s);
        e[i].number = db__load_word(s);
    }
    return e;
}

// The new dbid of a dumped event (0 stays 0).
int32_t new_event(db__load_t *s, uint32_t dumped) {
    if (dumped == 0) return 0;
    void *data = nullptr;
    // A missing map and an event that pass 1 did not enter both end here, so data is set by the
    // time it is read below.
    if (!s->event_map || !hash_int_lookup(s->event_map, long(dumped), nullptr, &data))
        db__load_internal(s, __LINE__);
    tbs_dbid_t d = 0;
    // The map's value is a pointer to the stored dbid, whose bytes are copied out; the pointer
    // itself is not the number.
    std::memcpy(&d, data, sizeof d);
    return int32_t(d);
}

}  // namespace

void db__load_replica_type(db__load_t *s) {
    const tbs_dbid_t t = db__load_read_obj(s);
    vob_rptype_info_t info{};
    info.dbid = db__load_read_obj(s);
    const uint32_t n = db__load_count(s);
    info.n_entries = int32_t(n);
    info.entries = db__load_array<vob_rptype_entry_t>(s, n);
    for (uint32_t i = 0; i < n; ++i) {
        info.entries[i].kind = int32_t(db__load_word(s));
        // Checked inside the loop, before db_rptype_set_info runs, so a record with a bad entry
        // sets nothing on the type.
        if (info.entries[i].kind != kRptypeEntryKind) db__load_decode_error(s, kSrc, __LINE__);
        info.entries[i].dbid = db__load_read_obj(s);
    }
    CK(s, db_rptype_set_info(s->handle, t, &info));
}

void db__load_replica(db__load_t *s) {
    const tbs_dbid_t replica = db__load_read_obj(s);
    vob_replica_info_t info{};
    info.name = db__load_str(s);
    info.time = time_t(db__load_time32(s));
    // The replica's name and time are set before its epoch rows, which then go in one call each as
    // they are read.
    CK(s, db_replica_set_info(s->handle, replica, &info));
    const uint32_t n = db__load_count_or_none(s);
    for (uint32_t i = 0; i < n; ++i) {
        vob_epoch_row_entry_t e{};
        e.replica = db__load_read_obj(s);
        e.number = db__load_word(s);
        CK(s, db_replica_set_epoch_row_entry(s->handle, replica, &e));
    }
}

void db__load_export_row(db__load_t *s) {
    const tbs_dbid_t replica = db__load_read_obj(s);
    const time_t when = time_t(db__load_time32(s));
    const uint32_t n = db__load_count(s);
    // Unlike the epoch rows of db__load_replica, the pairs are gathered first, because the export
    // row is set whole, with its time, in a single call.
    const vob_epoch_row_entry_t *e = epoch_pairs(s, n);
    CK(s, db_replica_set_exprt_row(s->handle, replica, when, int32_t(n), e));
}

void db__load_oplog_entry(db__load_t *s) {
    db_oplog_entry_t e{};
    e.replica_dbid = db__load_read_obj(s);
    e.oplog_id = db__load_word(s);
    e.second_time = time_t(db__load_time32(s));
    e.op_time = time_t(db__load_time32(s));
    e.op_data = reinterpret_cast<char *>(db__load_bytes(s, &e.op_size));
    const tbs_oid_t cr = db__load_oid(s);
    // A null oid means the entry has no configuration record, and config_rec keeps the 0 of the
    // initializer. For any other oid the lookup's status goes to CK as it is; db__load_do, in
    // contrast, lets a 2 pass.
    if (!tbs_oid_eq(&cr, &TBS_OID_NULL)) CK(s, db_cr_lookup_by_do(s->handle, &cr, &e.config_rec));
    const uint32_t n = db__load_count(s);
    e.int_count = int32_t(n);
    e.int_list = db__load_array<int32_t>(s, n);
    // The dump's event numbers mean nothing in the new database, so each is replaced through the
    // map that pass 1 built. If dumped event 12 became dbid 40, a list of 12, 0 is stored as 40,
    // 0.
    for (uint32_t i = 0; i < n; ++i) e.int_list[i] = new_event(s, db__load_word(s));
    e.order = 0;
    // Receives the order the append reports; the loader has no use for it.
    vob_oplog_order_t order = 0;
    CK(s, db_dl_utl_oplog_append_entry(s->handle, &e, &order));
}

void db__load_activity_type(db__load_t *s) {
    const tbs_dbid_t t = db__load_read_obj(s);
    vob_actype_info_t info{};
    info.kind = int32_t(db__load_word(s));
    info.name = db__load_str(s);
    info.word = db__load_word(s);
    info.dbid = db__load_read_obj(s);
    info.str = db__load_str(s);
    CK(s, db_actype_set_info(s->handle, t, &info));
}

void db__load_activity(db__load_t *s) {
    const tbs_dbid_t activity = db__load_read_obj(s);
    vob_activity_info_t info{};
    info.name = db__load_str(s);
    // The value is dropped, but the read has to stay: it moves the reader past the field, and
    // without it the uuid would be taken from the wrong bytes.
    db__load_oid(s);  // always the null oid
    db__load_read_uuid(s, &info.uuid);
    // A reference into info, so the times filled in here go to db_activity_set_info with the rest.
    vob_activity_times_t &t = info.times;
    t.word1 = db__load_word(s);
    t.time1 = time_t(db__load_time32(s));
    t.time2 = time_t(db__load_time32(s));
    t.word2 = db__load_word(s);
    t.time3 = time_t(db__load_time32(s));
    t.time4 = time_t(db__load_time32(s));
    t.kind = int32_t(db__load_word(s));
    const uint32_t users = db__load_count(s);
    info.n_dbids = int32_t(users);
    info.dbids = db__load_objs(s, users);
    info.dbid3 = db__load_read_obj(s);  // the role
    info.dbid4 = db__load_read_obj(s);  // the state
    info.str1 = db__load_str(s);
    info.str2 = db__load_str(s);
    info.dbid1 = db__load_read_obj(s);  // the parent
    // This time and the count after it are not members of info. They wait in locals for their own
    // calls at the end, while info.word, which follows them in the record, is read in its place.
    // The reads keep the record's order, not that of the calls.
    const time_t dtsm = time_t(db__load_time32(s));
    const uint32_t csets = db__load_word(s);
    info.word = db__load_word(s);
    const uint32_t m = db__load_count(s);
    // The elements are the record's last field and are read while the arguments are evaluated, so
    // the whole record has been read before the first set call. Only one argument reads from the
    // record, so the unspecified evaluation order of arguments cannot swap fields. A count of 0
    // makes no timeline call.
    if (m != 0) CK(s, db_activity_set_timeline(s->handle, activity, m, db__load_timeline_elements(s, m)));
    CK(s, db_activity_set_info(s->handle, activity, kActivityMask, &info));
    CK(s, db_activity_set_dtsm(s->handle, activity, dtsm));
    CK(s, db_activity_cset_set_count(s->handle, activity, csets));
}

void db__load_role_map(db__load_t *s) {
    const tbs_dbid_t obj = db__load_read_obj(s);
    const tbs_dbid_t role = db__load_read_obj(s);
    const uint32_t n = db__load_count(s);
    // The count is already in n, which leaves db__load_objs as the only argument that reads the
    // record.
    CK(s, db_role_set_map(s->handle, obj, role, db__load_objs(s, n), int32_t(n)));
}

void db__load_checkpoint(db__load_t *s) {
    const tbs_dbid_t ckpt = db__load_read_obj(s);
    vob_checkpoint_info_t info{};
    info.dbid = db__load_read_obj(s);
    info.str1 = db__load_str(s);
    info.kind = int32_t(db__load_word(s));
    info.str2 = db__load_str(s);
    // Read ahead of the set call to keep to the record's order, although it is used only after it.
    const uint32_t n = db__load_count(s);
    CK(s, db_checkpoint_set_info(s->handle, ckpt, &info));
    // A checkpoint without change sets keeps the info just set and gets no list call.
    if (n == 0) return;
    auto *e = db__load_array<vob_checkpoint_cset_list_t>(s, n);
    for (uint32_t i = 0; i < n; ++i) {
        e[i].dbid = db__load_read_obj(s);
        e[i].word = db__load_word(s);
    }
    CK(s, db_checkpoint_set_cset_list(s->handle, ckpt, int32_t(n), e));
}
