/*
 * Builds tables of database calls for tests: one set covers data objects and configuration
 * records, the other replicas and the oplog. In each class, make() creates the objects a table
 * needs, and rows() then copies their ids into closures that take only a database handle. A row
 * pairs an ordinary call with its expected status and, where one is supplied, a second call that
 * uses an id nobody created. So make() has to finish before rows() is called, or the closures
 * capture ids that were not set by it.
 */
#include <cstring>

#include "lib/db/api/db1.h"
#include "lib/db/api/db3_cr.h"
#include "lib/db/api/db3_do.h"
#include "lib/db/api/db5_replica.h"
#include "lib/db/cm/db__oplog.h"
#include "lib/db/core/db__replica.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/call_rows.h"

namespace db_test {

namespace {

// Stands in for an absent id in the second call of a row. It works only while no object in the
// test database is given this dbid.
constexpr tbs_dbid_t kUnknown = 987656;
constexpr vob_mtype_t kDo = 9, kReplicaType = 18, kReplica = 24;

using call_fn = call_row::call_fn;

// Gives each serial its own oid: the serial goes into time_low, two fields get fixed values and
// the rest stay zero. For example, row_oid(1) and row_oid(0x7100) differ only in time_low, so
// reusing a serial yields the same oid again.
tbs_oid_t row_oid(uint32_t serial) {
    tbs_oid_t o{};
    o.time_low = serial;
    o.time_mid = 0x3d;
    o.node[4] = 0x71;
    return o;
}

// Common constructor for the table entries. A null missing means the row has no unknown-id
// variant. The normal status is 0 for the rows below except db_oplog_find_entry, which stores 2.
call_row row(const char *name, db_call_kind_t cls, db_status_t normal, call_fn call, call_fn missing,
             const char *src) {
    return call_row{name, cls, normal, std::move(call), std::move(missing), src};
}

}  // namespace

// Creates one data object and one configuration record that lists the same oid, so both ids refer
// to related data. The serial is advanced here too, which keeps this oid apart from those the rows
// generate later.
void db3_do_rows::make(vob_builder &b) {
    db_handle_t *h = b.h();
    view_ = b.view("dorows");
    const tbs_oid_t o = row_oid(serial_++);
    unsigned char byte = 'x';
    tbs_cr_compressed_t body{1, 1, &byte};
    // ASSERT_EQ leaves make() at once if no transaction could be started. The checks after it are
    // EXPECT_EQ, so a failed create still reaches db_end_trans and does not leave the transaction
    // open.
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    EXPECT_EQ(db_obj_create(h, &o, kDo, nullptr, 0, 0, nullptr, &do_), 0);
    EXPECT_EQ(db_cr_create(h, 0, &body, &o, 1, nullptr, 0, 1, 2, nullptr, 0, &cr_), 0);
    EXPECT_EQ(db_end_trans(h), 0);
}

// The factories below take the one argument that varies and return a closure over the handle. Ids
// are captured by value, so those closures stay usable after rows() returns.
std::vector<call_row> db3_do_rows::rows() {
    const tbs_dbid_t D = do_, V = view_, C = cr_;
    // The closures copy this pointer, not the counter, so they all advance the same serial_. The
    // db3_do_rows object must therefore outlive the rows it returns.
    uint32_t *serial = &serial_;
    // Only the storage id varies. The unknown-id variant still passes the real object D and record
    // C, so storage is the sole bad argument.
    auto set_info = [=](tbs_dbid_t storage) {
        return [=](db_handle_t *h) {
            const tbs_dbid_t dir = 0x10;
            const char *name = "rows.o";
            return db_do_set_info(h, D, &dir, &name, 1, 0, storage, 0, C);
        };
    };
    auto get_info = [](tbs_dbid_t d) {
        return [=](db_handle_t *h) {
            tbs_dbid_t storage = 0;
            return db_do_get_info(h, d, nullptr, nullptr, nullptr, nullptr, &storage, nullptr, nullptr);
        };
    };
    // Takes a fresh serial on every invocation, not once per table, so running the row repeatedly
    // does not present the same oid twice. The new record's id is dropped; the other rows keep
    // using C from make().
    auto create = [=](tbs_dbid_t view) {
        return [=](db_handle_t *h) {
            const tbs_oid_t o = row_oid((*serial)++);
            tbs_dbid_t cr = 0;
            return db_cr_create(h, view, nullptr, &o, 1, nullptr, 0, 1, 2, nullptr, 0, &cr);
        };
    };
    // Here the record id varies, while the oid is new on each call, so adding to C never repeats
    // an oid this counter already handed out.
    auto add_do = [=](tbs_dbid_t cr) {
        return [=](db_handle_t *h) {
            const tbs_oid_t o = row_oid((*serial)++);
            return db_cr_add_do(h, cr, &o);
        };
    };
    // The record is C in both variants; the view is what becomes unknown.
    auto set_data = [=](tbs_dbid_t view) {
        return [=](db_handle_t *h) { return db_cr_set_data(h, C, view, nullptr); };
    };
    auto get = [](tbs_dbid_t cr) {
        return [=](db_handle_t *h) {
            tbs_dbid_t view = 0;
            int32_t shop1 = 0;
            return db_cr_get(h, cr, &view, nullptr, nullptr, nullptr, nullptr, nullptr, &shop1, nullptr, nullptr,
                             nullptr);
        };
    };
    auto U = [](const char *name, call_fn call, call_fn missing) {
        return row(name, DB_CALL_UPDATE, 0, std::move(call), std::move(missing), DB_SRC_DB3);
    };
    auto R = [](const char *name, call_fn call, call_fn missing, db_status_t normal = 0) {
        return row(name, DB_CALL_READ, normal, std::move(call), std::move(missing), DB_SRC_DB3);
    };
    // Iterator rows carry no unknown-id variant and expect status 0. The cursor handling for them
    // is left to first_step.
    auto I = [](const char *name, call_fn call) {
        return row(name, DB_CALL_ITER, 0, std::move(call), nullptr, DB_SRC_DB3);
    };
    // The list is copied into the returned vector, so a row's closures must be copyable.
    return {
        U("db_do_set_info", set_info(V), set_info(kUnknown)),
        U("db_do_move", [=](db_handle_t *h) { return db_do_move(h, D, 0, V, 0); },
          [=](db_handle_t *h) { return db_do_move(h, kUnknown, 0, V, 0); }),
        R("db_do_get_info", get_info(D), get_info(kUnknown)),
        I("db_do_next_named_dos", first_step([](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) {
              return db_do_next_named_dos(h, it, 0x10, nullptr, 8, o, n);
          })),
        I("db_next_shopping_dos", first_step([](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *) {
              return db_next_shopping_dos(h, 0x10, "rows-none.o", 1, 0, it, nullptr, 0, o);
          })),
        I("db_view_next_dos", first_step([=](db_handle_t *h, int32_t *it, tbs_dbid_t *o, int32_t *n) {
              return db_view_next_dos(h, V, it, 8, o, n);
          })),
        R("db_do_containers",
          [](db_handle_t *h) {
              const tbs_oid_t o = row_oid(1);
              vob_do_container_info_t info{};
              char buf[8];
              int32_t used = 0, done = 0;
              return db_do_containers(h, &o, 1, &info, sizeof buf, buf, &used, &done);
          },
          nullptr),
        U("db_cr_create", create(0), create(kUnknown)),
        U("db_cr_set_data", set_data(V), set_data(kUnknown)),
        U("db_cr_add_do", add_do(C), add_do(kUnknown)),
        R("db_cr_lookup_by_do",
          [](db_handle_t *h) {
              // Uses a fixed serial instead of the counter, so a lookup does not consume serials
              // meant for the creating rows.
              const tbs_oid_t o = row_oid(0x7100);
              tbs_dbid_t cr = 0;
              return db_cr_lookup_by_do(h, &o, &cr);
          },
          nullptr),
        R("db_cr_lookup_by_dos",
          [](db_handle_t *h) {
              const tbs_oid_t o = row_oid(0x7100);
              // The call takes an array of pointers to oids, not an array of oids, hence the extra
              // level here. Both locals live until the call returns.
              const tbs_oid_t *oids[1] = {&o};
              tbs_dbid_t crs[1];
              int32_t done = 0;
              return db_cr_lookup_by_dos(h, 1, oids, crs, &done);
          },
          nullptr),
        R("db_cr_get", get(C), get(kUnknown)),
        U("db_cr_delete_strands",
          [](db_handle_t *h) {
              int32_t deleted = 0, remaining = 0;
              return db_cr_delete_strands(h, 0, 0, 0, &deleted, &remaining);
          },
          nullptr),
        U("db_cr_remove_by_view",
          [](db_handle_t *h) {
              int32_t it = 0, removed = 0;
              // The ordinary call deliberately names kUnknown, not V, so the request does not
              // target the view that the other rows depend on. Status 0 is still expected.
              const db_status_t r = db_cr_remove_by_view(h, kUnknown, &it, &removed);
              // The status is saved first and the cursor closed afterwards, so closing cannot
              // replace the result. A zero it means there is no cursor to close.
              if (it) db_cursor_close(h, &it);
              return r;
          },
          nullptr),
    };
}

// Creates two objects of the same replica type so that one can appear as an entry in the other's
// rows. For example, the entry {other_, 3} is stored under replica_.
void db5_rows::make(vob_builder &b) {
    rtype_ = b.object(kReplicaType);
    replica_ = b.object(kReplica);
    other_ = b.object(kReplica);
    // An epoch entry and an export row for the delete rows.
    db_handle_t *h = b.h();
    const vob_epoch_row_entry_t e{other_, 3};
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    EXPECT_EQ(db_replica_set_epoch_row_entry(h, replica_, &e), 0);
    // Stored under 200, while the set and get rows use 100. The delete row can then remove 200
    // without taking away the row the getter asks for.
    EXPECT_EQ(db_replica_set_exprt_row(h, replica_, 200, 1, &e), 0);
    EXPECT_EQ(db_end_trans(h), 0);
}

std::vector<call_row> db5_rows::rows() {
    const tbs_dbid_t T = rtype_, P = replica_, O = other_;
    auto U = [](const char *name, call_fn call, call_fn missing) {
        return row(name, DB_CALL_UPDATE, 0, std::move(call), std::move(missing), DB_SRC_DB5);
    };
    auto R = [](const char *name, call_fn call, call_fn missing, db_status_t normal = 0) {
        return row(name, DB_CALL_READ, normal, std::move(call), std::move(missing), DB_SRC_DB5);
    };
    // Only the type id varies; the entry and info always refer to the real replicas. The info
    // points at the local entry, which stays alive for the whole call.
    auto rptype_set = [=](tbs_dbid_t t) {
        return [=](db_handle_t *h) {
            vob_rptype_entry_t e{1, O};
            const vob_rptype_info_t info{P, 1, &e};
            return db_rptype_set_info(h, t, &info);
        };
    };
    auto rptype_get = [](tbs_dbid_t t) {
        return [=](db_handle_t *h) {
            vob_rptype_info_t info{};
            const db_status_t r = db_rptype_get_info(h, t, &info);
            // The fetched info is released only after a successful get, through the function
            // chosen for this handle's schema. The get's own status is what the row returns.
            if (r == 0) DB__BY_SCHEMA(h, db__replica_type_free_info)(h, &info);
            return r;
        };
    };
    auto replica_set = [](tbs_dbid_t p) {
        return [=](db_handle_t *h) {
            char name[] = "rows";
            const vob_replica_info_t info{name, 5};
            return db_replica_set_info(h, p, &info);
        };
    };
    auto replica_get = [](tbs_dbid_t p) {
        return [=](db_handle_t *h) {
            vob_replica_info_t info{};
            const db_status_t r = db_replica_get_info(h, p, &info);
            if (r == 0) DB__BY_SCHEMA(h, db__replica_free_info)(h, &info);
            return r;
        };
    };
    // Leaves oplog_id and op_time at zero from the value initialization, setting only the replica.
    // The order written back is discarded.
    auto append = [=](db_handle_t *h) {
        db_oplog_entry_t e{};
        e.replica_dbid = P;
        vob_oplog_order_t order = 0;
        return db_oplog_append_entry(h, &e, &order);
    };
    // Unlike append, this supplies the id and time itself (7 and 99) and logs against the second
    // replica, so its entry is distinct from those made for P.
    auto load_append = [=](db_handle_t *h) {
        db_oplog_entry_t e{};
        e.replica_dbid = O;
        e.oplog_id = 7;
        e.op_time = 99;
        vob_oplog_order_t order = 0;
        return db_dl_utl_oplog_append_entry(h, &e, &order);
    };
    return {
        U("db_rptype_set_info", rptype_set(T), rptype_set(kUnknown)),
        R("db_rptype_get_info", rptype_get(T), rptype_get(kUnknown)),
        U("db_replica_set_info", replica_set(P), replica_set(kUnknown)),
        R("db_replica_get_info", replica_get(P), replica_get(kUnknown)),
        U("db_replica_set_epoch_row_entry",
          [=](db_handle_t *h) {
              const vob_epoch_row_entry_t e{O, 3};
              return db_replica_set_epoch_row_entry(h, P, &e);
          },
          nullptr),
        U("db_replica_delete_epoch_row_entry",
          [=](db_handle_t *h) {
              // Removes the pair that make() stored and that the set row above writes again.
              return db_replica_delete_epoch_row_entry(h, P, O);
          },
          nullptr),
        R("db_replica_get_epoch_row",
          [=](db_handle_t *h) {
              vob_epoch_row_entry_t *row = nullptr;
              int32_t n = 0;
              const db_status_t r = db_replica_get_epoch_row(h, P, &row, &n);
              if (r == 0) DB__BY_SCHEMA(h, db__replica_free_epoch_row)(h, row);
              return r;
          },
          nullptr),
        U("db_replica_set_exprt_row",
          [=](db_handle_t *h) {
              const vob_epoch_row_entry_t e{O, 3};
              return db_replica_set_exprt_row(h, P, 100, 1, &e);
          },
          nullptr),
        R("db_replica_get_exprt_row",
          [=](db_handle_t *h) {
              vob_epoch_row_entry_t *row = nullptr;
              int32_t n = 0;
              const db_status_t r = db_replica_get_exprt_row(h, P, 100, &row, &n);
              if (r == 0) DB__BY_SCHEMA(h, db__replica_free_export_row)(h, row);
              return r;
          },
          nullptr),
        row("db_replica_next_exprt_times", DB_CALL_ITER, 0,
            [=](db_handle_t *h) {
                // Performs a single step of at most four times. It is built with row() directly
                // because the U and R helpers fix the call kind to update and read.
                int32_t it = 0, n = 0;
                time_t times[4];
                const db_status_t r = db_replica_next_exprt_times(h, P, &it, 4, times, &n);
                if (it) db_cursor_close(h, &it);
                return r;
            },
            nullptr, DB_SRC_DB5),
        U("db_replica_delete_exprt_row",
          [=](db_handle_t *h) {
              return db_replica_delete_exprt_row(h, P, 200);
          },
          nullptr),
        U("db_oplog_append_entry", append, nullptr),
        U("db_dl_utl_oplog_append_entry", load_append, nullptr),
        R("db_oplog_next_entries",
          [](db_handle_t *h) {
              db_oplog_entry_t es[4];
              int32_t n = 0;
              const db_status_t r = db_oplog_next_entries(h, 0, 0, 4, es, &n);
              // Releases the n entries that the call reported, not the array's full size of four;
              // the array itself is on the stack.
              if (r == 0) DB__BY_SCHEMA(h, db__oplog_free_entries)(es, n);
              return r;
          },
          nullptr),
        R("db_oplog_id_to_order",
          [=](db_handle_t *h) {
              vob_oplog_order_t start = 0;
              return db_oplog_id_to_order(h, P, 1, &start);
          },
          nullptr),
        R("db_oplog_find_entry",
          [=](db_handle_t *h) {
              vob_oplog_order_t order = 0, start = 0;
              // Asks for an id that no row here appends, and the row accordingly expects status 2
              // instead of 0.
              return db_oplog_find_entry(h, P, 123456, &order, &start);
          },
          nullptr, 2),
        U("db_oplog_delete_entries",
          [](db_handle_t *h) {
              const vob_oplog_order_t none = 0x7000;
              const db_status_t r = db_oplog_delete_entries(h, &none, 1);
              // U fixes the expected status at 0, so a result of 2 is folded into it: 2 becomes 0,
              // while a status such as 5 passes through and still shows up as a mismatch.
              return r == 2 ? db_status_t(0) : r;
          },
          nullptr),
        R("db_oplog_get_info",
          [](db_handle_t *h) {
              vob_oplog_id_t id = 0;
              return db_oplog_get_info(h, &id);
          },
          nullptr),
        U("db_oplog_reset_oplog_id", [](db_handle_t *h) { return db_oplog_reset_oplog_id(h, 1000); }, nullptr),
    };
}

}  // namespace db_test
