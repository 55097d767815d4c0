/*
 * Reads and updates the engine's control records: transaction ids and lock flags per area, and the
 * database-wide fields in DB_CTRL. Each access first makes its control record current through
 * area_ctrl or db__misc_db_ctrl, because the engine's reads and writes act on the current record.
 * Dbids come from the sequence counters by a look ahead, a range test and only then the issue. The
 * VOB oid is looked up once and then kept in the handle.
 */
#include "lib/db/core/db__misc.h"

#include <climits>

#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__seq.h"
#include "lib/db/core/db__src.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/ks/imsg.h"

namespace {

constexpr int32_t kWkVobObject = 1;  // well-known index of the VOB object
constexpr vob_mtype_t kMtypeVob = 1;

// The area's control record, current.  Both have one layout.
template <class S>
typename S::AREA1_CTRL_t area_ctrl(db_handle_t *h, int32_t area) {
    // One struct receives either area's record, so the two layouts must not drift apart.
    static_assert(sizeof(typename S::AREA1_CTRL_t) == sizeof(typename S::AREA2_CTRL_t));
    DB__REQUIRE(h, area == 1 || area == 2, DB__SRC_MISC);
    DB__CHECK(h, d_first_of_type(area == 1 ? S::AREA1_CTRL : S::AREA2_CTRL, &h->task, -1), DB__SRC_MISC);
    typename S::AREA1_CTRL_t rec{};
    DB__CHECK(h, d_read_record(&rec, &h->task, -1), DB__SRC_MISC);
    return rec;
}

// A DB_CTRL field, read or (write set) written through *value.
template <class S, class T>
void access_field(db_handle_t *h, int32_t field, int32_t write, T *value) {
    typename S::DB_CTRL_t rec{};
    // Needed for making DB_CTRL current, not for rec: the field calls below work on the current
    // record.
    db__misc_db_ctrl<S>(h, &rec);
    if (write) DB__CHECK(h, d_write_field(field, value, &h->task, -1), DB__SRC_MISC);
    else DB__CHECK(h, d_read_field(field, value, &h->task, -1), DB__SRC_MISC);
}

// The next number of a dbid sequence, issued only when it fits 29 bits.
template <class S>
int32_t issue_dbid_number(db_handle_t *h, int32_t index) {
    // Looks at the number without taking it, so that one out of range is not used up. 0x1fffffff
    // still passes; 0x20000000 has a class bit set and stops here, as does a negative number.
    int32_t n = db__seq_next_seq_num<S>(h, index);
    if (tbs_dbid_t(n) & DB_DBID_CLASS_BITS) {
        imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), DB_MSG_DBID_OVERFLOW, long(n));
        db__err_abort_call();
    }
    return db__seq_gen_seq_num<S>(h, index);
}

}  // namespace

template <class S>
void db__misc_db_ctrl(db_handle_t *h, typename S::DB_CTRL_t *rec) {
    DB__CHECK(h, d_first_member(S::SET_DB_CTRL, &h->task, -1), DB__SRC_MISC);
    DB__CHECK(h, d_read_record(rec, &h->task, -1), DB__SRC_MISC);
}
DB__INSTANTIATE(db__misc_db_ctrl);

template <class S>
void db__misc_really_find_dbid(db_handle_t *h, int32_t key_field, tbs_dbid_t dbid, const char *file,
                               int line) {
    // The result is not tested here: the check gets no status argument, so it must follow the
    // lookup directly.
    d_lookup_key(key_field, &dbid, &h->task, -1);
    db__err_check_dbid_err(h, dbid, file, line);
}
DB__INSTANTIATE(db__misc_really_find_dbid);

template <class S>
int32_t db__misc_get_db_gen_num(db_handle_t *h) {
    int32_t v = 0;
    access_field<S>(h, S::DB_CTRL_F::gen_num, 0, &v);
    return v;
}
DB__INSTANTIATE(db__misc_get_db_gen_num);

template <class S>
void db__misc_set_db_gen_num(db_handle_t *h, int32_t value) {
    access_field<S>(h, S::DB_CTRL_F::gen_num, 1, &value);
}
DB__INSTANTIATE(db__misc_set_db_gen_num);

template <class S>
int32_t db__misc_gen_tid(db_handle_t *h, int32_t area, int32_t *locked) {
    typename S::AREA1_CTRL_t rec = area_ctrl<S>(h, area);
    int32_t id = rec.next_trans_id;
    // id + 1 must not overflow. With a stored 1 the caller gets 1 and the record then holds 2.
    DB__REQUIRE(h, id < INT32_MAX, DB__SRC_MISC);
    rec.next_trans_id = id + 1;
    DB__CHECK(h, d_write_record(&rec, &h->task, -1), DB__SRC_MISC);
    if (locked) *locked = rec.area_locked;
    return id;
}
DB__INSTANTIATE(db__misc_gen_tid);

template <class S>
int32_t db__misc_next_tid(db_handle_t *h, int32_t area) {
    return area_ctrl<S>(h, area).next_trans_id;
}
DB__INSTANTIATE(db__misc_next_tid);

template <class S>
void db__misc_access_area_lock(db_handle_t *h, int32_t area, int32_t write, int32_t *flag) {
    typename S::AREA1_CTRL_t rec = area_ctrl<S>(h, area);
    if (!write) {
        *flag = rec.area_locked;
        return;
    }
    // The record is written back whole, so the transaction id read with it is kept.
    rec.area_locked = *flag;
    DB__CHECK(h, d_write_record(&rec, &h->task, -1), DB__SRC_MISC);
}
DB__INSTANTIATE(db__misc_access_area_lock);

template <class S>
void db__misc_access_this_replica_dbid(db_handle_t *h, int32_t write, tbs_dbid_t *dbid) {
    access_field<S>(h, S::DB_CTRL_F::replica_dbid, write, dbid);
}
DB__INSTANTIATE(db__misc_access_this_replica_dbid);

template <class S>
void db__misc_access_replicated_flag(db_handle_t *h, int32_t write, int32_t *flag) {
    access_field<S>(h, S::DB_CTRL_F::replicated, write, flag);
}
DB__INSTANTIATE(db__misc_access_replicated_flag);

template <class S>
void db__misc_get_vob_obj_oid(db_handle_t *h, tbs_oid_t *oid) {
    // A null oid in the handle means not looked up yet.
    if (!tbs_oid_eq(&h->vob_oid, &TBS_OID_NULL)) {
        *oid = h->vob_oid;
        return;
    }
    tbs_dbid_t dbid = db__obj_lookup_wk_obj<S>(h, kWkVobObject);
    if (dbid == 0) {
        db__cursor_t *c = nullptr;
        int32_t count = 0;
        // A step may return no object and still leave the cursor open, so the loop ends on the
        // first object or a finished cursor.
        do db__obj_next_objs<S>(h, kMtypeVob, &c, 1, &dbid, &count);
        while (count == 0 && c);
        db__cursor_close(h, &c);
        DB__REQUIRE(h, count > 0 && dbid != 0, DB__SRC_MISC);
    }
    db__obj_dbid_to_oid<S>(h, dbid, &h->vob_oid);
    *oid = h->vob_oid;
}
DB__INSTANTIATE(db__misc_get_vob_obj_oid);

template <class S>
tbs_dbid_t db__misc_gen_obj_dbid(db_handle_t *h) {
    return tbs_dbid_t(issue_dbid_number<S>(h, DB_SEQ_OBJ_DBID));
}
DB__INSTANTIATE(db__misc_gen_obj_dbid);

template <class S>
tbs_dbid_t db__misc_gen_dbid(db_handle_t *h) {
    // The number is below 0x20000000, so adding the class cannot carry into the bits above: 5
    // gives 0x20000005 and the largest is 0x3fffffff.
    return tbs_dbid_t(issue_dbid_number<S>(h, DB_SEQ_DBID)) + DB_DBID_OTHER;
}
DB__INSTANTIATE(db__misc_gen_dbid);
