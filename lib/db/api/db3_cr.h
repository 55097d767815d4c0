// Exported calls of configuration records: created (stranded until
// something references them), given a body or a view, linked to more
// derived objects, looked up by derived object, read and freed, swept when
// stranded, and removed by view 32 a step.  Each runs in the call frame,
// area 1; refusals name lib\db\db3.
//
// db_cr_create passes the creation time from db__cr_clock (the system
// clock; tests set their own), which the sweep's ages read too; 16 (dbid 0,
// nothing made) for an oid already linked.  db_cr_lookup_by_dos clears its
// outputs first.  db_cr_remove_by_view is an update with the iterator
// protocol: the handle 0 after a step that removed fewer than 32.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/cm/db__cr.h"
#include "lib/db/api/db_handle.h"
#include "lib/tbs/tbs_cr.h"

// 0 and the new record, or 16 (*cr 0, nothing made) when one of the oids
// already has a record.  Exactly one of view and body; the creation time
// is the clock's now (db__cr_clock).
db_status_t db_cr_create(db_handle_t *h, tbs_dbid_t view, const tbs_cr_compressed_t *body,
                         const tbs_oid_t *dos, int32_t do_count, const tbs_dbid_t *subs,
                         int32_t sub_count, int32_t shop1, int32_t shop2,
                         const db__cr_item_t *items, int32_t item_count, tbs_dbid_t *cr);
db_status_t db_cr_set_data(db_handle_t *h, tbs_dbid_t cr, tbs_dbid_t view,
                           const tbs_cr_compressed_t *body);
db_status_t db_cr_add_do(db_handle_t *h, tbs_dbid_t cr, const tbs_oid_t *oid);
// 2 and *cr 0 when the oid is linked to no record.
db_status_t db_cr_lookup_by_do(db_handle_t *h, const tbs_oid_t *oid, tbs_dbid_t *cr);
// crs[i] the record of *oids[i], 0 for none; *done is count.
db_status_t db_cr_lookup_by_dos(db_handle_t *h, int32_t count, const tbs_oid_t *const *oids,
                                tbs_dbid_t *crs, int32_t *done);
// Every output may be null; a list and its count go together.  The body
// and lists are new, for db_cr_free.
db_status_t db_cr_get(db_handle_t *h, tbs_dbid_t cr, tbs_dbid_t *view, tbs_cr_compressed_t **body,
                      tbs_oid_t **dos, int32_t *do_count, tbs_dbid_t **subs, int32_t *sub_count,
                      int32_t *shop1, int32_t *shop2, db__cr_item_t **items,
                      int32_t *item_count);
// Null ones are skipped; the counts are not used.
db_status_t db_cr_free(db_handle_t *h, tbs_cr_compressed_t *body, tbs_oid_t *dos, int32_t do_count,
                       tbs_dbid_t *subs, int32_t sub_count, db__cr_item_t *items,
                       int32_t item_count);

// A configuration record read whole by db_cr_get; what a read that gave 0
// holds is freed by db_cr_free when the holder goes (also on an unwind).
struct db_cr_read_t {
    tbs_dbid_t view = 0;
    tbs_cr_compressed_t *body = nullptr;
    tbs_oid_t *dos = nullptr;
    tbs_dbid_t *subs = nullptr;
    db__cr_item_t *items = nullptr;
    int32_t do_count = 0, sub_count = 0, shop1 = 0, shop2 = 0, item_count = 0;

    db_cr_read_t() = default;
    db_cr_read_t(const db_cr_read_t &) = delete;
    db_cr_read_t &operator=(const db_cr_read_t &) = delete;
    ~db_cr_read_t() {
        if (h_) db_cr_free(h_, body, dos, do_count, subs, sub_count, items, item_count);
    }
    db_status_t get(db_handle_t *h, tbs_dbid_t cr) {
        const db_status_t st = db_cr_get(h, cr, &view, &body, &dos, &do_count, &subs, &sub_count,
                                         &shop1, &shop2, &items, &item_count);
        if (st == 0) h_ = h;
        return st;
    }

private:
    db_handle_t *h_ = nullptr;
};
// Deletes up to max stranded records (of the view unless 0, at least
// min_age seconds old when min_age is above 0); *remaining is how many
// stay stranded.
db_status_t db_cr_delete_strands(db_handle_t *h, tbs_dbid_t view, int32_t min_age, int32_t max,
                                 int32_t *deleted, int32_t *remaining);
// Up to 32 of the view's records a step; the iteration handle stays
// non-zero after a step that removed 32.
db_status_t db_cr_remove_by_view(db_handle_t *h, tbs_dbid_t view, int32_t *iter_h,
                                 int32_t *removed);
