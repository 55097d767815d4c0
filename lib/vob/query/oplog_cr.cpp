// Configuration-record information of operation-log entries.
#include "lib/vob/query/oplog_cr.h"

#include <cstdlib>
#include <cstring>

#include "include/tbs_uuid.h"
#include "lib/ks/stg.h"
#include "lib/vob/model/cr.h"
#include "lib/vob/names/vob_hook.h"

namespace {

// The log reader compares build results with its own constant of the same value to recognise
// memory exhaustion, so the two must stay equal.
constexpr tbs_status_t kNoMemory = 1062;

// A zeroed block of n bytes, or null (also when the test hook refuses).
void *alloc_zeroed(size_t n) {
    if (vob_call("oplog_cr_alloc", [] { return 0; }) != 0) return nullptr;
    return std::calloc(1, n);
}

void drop_memo(hash_table_t **memo) {
    if (*memo) hash_delete_ht(memo);
    *memo = nullptr;
}

// The table is created at the first entry rather than by the caller, so a null cell simply means
// that no record has been described yet.
tbs_status_t memo_enter(hash_table_t **memo, tbs_dbid_t cr, const tbs_oid_t &oid) {
    if (!*memo) {
        if (vob_call("oplog_cr_memo_create", [] { return 0; }) != 0) return kNoMemory;
        *memo = hash_int_create(100, sizeof(tbs_oid_t));
        if (!*memo) return kNoMemory;
        hash_set_dynamic(*memo, 3);
    }
    void *data = nullptr;
    hash_int_enter(*memo, long(cr), nullptr, &data);
    if (!data) return kNoMemory;
    std::memcpy(data, &oid, sizeof oid);
    return 0;
}

// A hit may yield the null oid, for a record without derived objects, so the return value and not
// the oid tells whether the record is known.
bool memo_lookup(hash_table_t *memo, tbs_dbid_t cr, tbs_oid_t *oid) {
    void *data = nullptr;
    if (!memo || !hash_int_lookup(memo, long(cr), nullptr, &data) || !data) return false;
    std::memcpy(oid, data, sizeof *oid);
    return true;
}

// Walks the record tree depth first; with a null out it only fills the memo. If A has sub-records
// B and C, and C also has B, then B is nested under A, and inside C it is a reference, because B
// entered the memo before C was read. The result grows in the local rec and reaches out only on
// success.
tbs_status_t build(vobinfo_t *vobh, hash_table_t **memo, tbs_dbid_t cr, oplog_cr_info_t *out,
                   db_handle_t **tx, utl_transaction_restart_t *restart) {
    tbs_status_t st = 0;
    if (restart) st = utl_restart_trans(restart, vobh, tx);
    oplog_cr_info_t rec{};
    tbs_dbid_t view = 0, *subs = nullptr;
    int32_t nsubs = 0;
    if (!st)
        st = vob_call_double<oplog__cr_get_sig>(
            "cr_get_cr_info",
            [&] {
                return cr_get_cr_info(vobh, cr, &view, &rec.data, &rec.dos, &rec.do_count, &subs,
                                      &nsubs, &rec.word1, &rec.word2, &rec.items, &rec.item_count);
            },
            vobh, cr, &view, &rec.data, &rec.dos, &rec.do_count, &subs, &nsubs, &rec.word1,
            &rec.word2, &rec.items, &rec.item_count);
    if (st) {
        drop_memo(memo);
        return st;
    }
    // Keeps a negative count from becoming a huge size_t in the allocation below.
    if (nsubs < 0) nsubs = 0;
    if (out && nsubs > 0) {
        rec.subs = static_cast<oplog_cr_sub_t *>(alloc_zeroed(size_t(nsubs) * sizeof(oplog_cr_sub_t)));
        if (!rec.subs) st = kNoMemory;
        else rec.sub_count = nsubs;
    }
    for (int32_t i = 0; i < nsubs && !st; ++i) {
        oplog_cr_sub_t *e = out ? &rec.subs[i] : nullptr;
        if (e) {
            // Starts as a reference and becomes kind 2 only when the nested build has succeeded,
            // so that after a failure oplog_free_cr_info skips this element.
            e->kind = 1;
            e->oid = TBS_OID_NULL;
        }
        tbs_oid_t oid{};
        if (memo_lookup(*memo, subs[i], &oid)) {
            if (e) e->oid = oid;
            continue;
        }
        if (!e) {
            st = build(vobh, memo, subs[i], nullptr, tx, restart);
            continue;
        }
        auto *nested = static_cast<oplog_cr_info_t *>(alloc_zeroed(sizeof(oplog_cr_info_t)));
        if (!nested) {
            st = kNoMemory;
            break;
        }
        if ((st = build(vobh, memo, subs[i], nested, tx, restart))) {
            // The failed build left the block zeroed, so the block alone has to be freed.
            std::free(nested);
            break;
        }
        e->kind = 2;
        e->info = nested;
    }
    // Entered only now, after the sub-records, with the first derived object's oid or the null oid
    // if there is none.
    if (!st) st = memo_enter(memo, cr, rec.do_count > 0 && rec.dos ? rec.dos[0] : TBS_OID_NULL);
    // Frees just the list of sub-record dbids; the other parts stay with rec.
    cr_free_cr_info(vobh, nullptr, nullptr, 0, subs, nsubs, nullptr, 0);
    if (st) drop_memo(memo);
    if (out && !st) {
        *out = rec;
        return 0;
    }
    // Reached on failure and also after a successful memo-only walk, where the parts were read but
    // nobody takes them; st is then 0.
    oplog_free_cr_info(vobh, &rec);
    return st;
}

}  // namespace

tbs_status_t oplog_build_cr_info(vobinfo_t *vobh, hash_table_t **memo, tbs_dbid_t cr,
                                 oplog_cr_info_t *out) {
    if (!out || !memo) return TBS_ST_INVALID_ARGUMENT;
    return build(vobh, memo, cr, out, nullptr, nullptr);
}

tbs_status_t oplog_build_cr_info_punctuated(vobinfo_t *vobh, hash_table_t **memo, tbs_dbid_t cr,
                                            oplog_cr_info_t *out, db_handle_t **tx,
                                            utl_transaction_restart_t *restart) {
    if (!out || !memo) return TBS_ST_INVALID_ARGUMENT;
    return build(vobh, memo, cr, out, tx, restart);
}

tbs_status_t oplog__memo_cr_info(vobinfo_t *vobh, hash_table_t **memo, tbs_dbid_t cr,
                                 db_handle_t **tx, utl_transaction_restart_t *restart) {
    return build(vobh, memo, cr, nullptr, tx, restart);
}

// Nested contents go before the block that holds them. Zeroing the record at the end makes a
// second call on it harmless.
void oplog_free_cr_info(vobinfo_t *vobh, oplog_cr_info_t *info) {
    if (!info) return;
    if (info->data || info->dos || info->items)
        cr_free_cr_info(vobh, info->data, info->dos, info->do_count, nullptr, 0, info->items,
                        info->item_count);
    for (int32_t i = 0; info->subs && i < info->sub_count; ++i) {
        if (info->subs[i].kind != 2 || !info->subs[i].info) continue;
        oplog_free_cr_info(vobh, info->subs[i].info);
        std::free(info->subs[i].info);
    }
    std::free(info->subs);
    *info = oplog_cr_info_t{};
}
