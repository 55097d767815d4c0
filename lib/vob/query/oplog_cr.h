// Configuration-record information of operation-log entries: a record's
// parts (as cr_get_cr_info gives them) and its sub-records, each either a
// nested description (kind 2) or a reference (kind 1: the oid of the
// sub-record's first derived object, or the null oid).
//
// Memo hash: integer keys (a record's dbid), 16-byte values (the oid of
// the record's first derived object; the null oid for a record without
// any), 100 buckets, dynamic with growth 3.  A record already in the memo
// is described by reference; a record is entered after its whole subtree
// was described.  The caller owns the memo cell (null at first) and
// deletes it with hash_delete_ht.  Any failed build deletes the memo and
// nulls the cell, leaves the out record untouched and releases everything
// it allocated.  Memory exhaustion is 1062.  Nothing here traces.
#pragma once

#include <cstdint>

#include "lib/db/api/db3_cr.h"
#include "lib/ks/hash.h"
#include "lib/vob/model/utl_restart.h"
#include "lib/vob/handle/vobinfo.h"

struct oplog_cr_info_t;

struct oplog_cr_sub_t {
    int32_t kind;  // 1: reference (oid), 2: nested description (info)
    tbs_oid_t oid;
    oplog_cr_info_t *info;
};

struct oplog_cr_info_t {
    tbs_cr_compressed_t *data;
    int32_t do_count;
    tbs_oid_t *dos;
    int32_t word1, word2;
    int32_t item_count;
    db__cr_item_t *items;
    int32_t sub_count;
    oplog_cr_sub_t *subs;  // null when sub_count is 0
};

// The signature of cr_get_cr_info, whose test double may stand in here.
using oplog__cr_get_sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, tbs_dbid_t *, tbs_cr_compressed_t **,
                                       tbs_oid_t **, int32_t *, tbs_dbid_t **, int32_t *, int32_t *,
                                       int32_t *, db__cr_item_t **, int32_t *);

// 1072 for a null out record (nothing done).
tbs_status_t oplog_build_cr_info(vobinfo_t *vobh, hash_table_t **memo, tbs_dbid_t cr,
                                 oplog_cr_info_t *out);
// The same, stepping the caller's read transaction *tx through the
// restart record (may be null) before each record is read.
tbs_status_t oplog_build_cr_info_punctuated(vobinfo_t *vobh, hash_table_t **memo, tbs_dbid_t cr,
                                            oplog_cr_info_t *out, db_handle_t **tx,
                                            utl_transaction_restart_t *restart);
// The memo-only walk: the tree of cr entered into the memo, no record.
tbs_status_t oplog__memo_cr_info(vobinfo_t *vobh, hash_table_t **memo, tbs_dbid_t cr,
                                 db_handle_t **tx, utl_transaction_restart_t *restart);
// Releases the parts and nested records of info (null: nothing) and
// zeroes it; info itself stays the caller's.
void oplog_free_cr_info(vobinfo_t *vobh, oplog_cr_info_t *info);
