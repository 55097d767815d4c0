// Printed epoch rows.
#include "lib/vob/model/utl_epoch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "include/tbs_uuid.h"
#include "lib/ks/imsg.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/model/replica.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/names/vob_msg_tables.h"

namespace {

constexpr const char *kMod = "vob/utl";
constexpr int kLine = 747;          // "vob/utl": " oid:%s=%-11lu (%s)\n"
constexpr int kInTransaction = 16;  // "vob": the operation refused inside a transaction
constexpr const char *kInTransactionText =
    "Can't perform operation \"%s\" while transaction in progress.\n";

// Holds copies of the name and the oid text, so that sorting and printing need neither the row nor
// the transaction.
struct print_entry {
    char name[256];
    uint32_t epoch;
    char oid[52];
};

void refuse_in_transaction(const char *fn) {
    // The "vob" catalogue's text when it holds it, else the same text.
    const imsg_msg_table_t *vob = _vob_vob_msg_table_adr();
    // The index has to lie inside the table: 16 needs a count of at least 17.
    if (vob->count > kInTransaction) {
        tbs_log_int_error("vob", vob, kInTransaction, __FILE__, __LINE__, nullptr, fn);
        return;
    }
    imsg_print_shared(IMSG_TYPE_ERROR, "vob", imsg_src(kInTransactionText), -1, fn);
}

}  // namespace

tbs_status_t utl_print_epoch_row(vobinfo_t *vobh, tbs_dbid_t replica) {
    const char *fn = "utl_print_epoch_row";
    ob__entry_trace(kMod, fn);
    if (!vobh) return ob__null_argument(fn, __FILE__, __LINE__);
    if (map_db_trans_in_progress(vobh)) {
        refuse_in_transaction(fn);
        return TBS_ST_ERROR;
    }
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, 0, st);
    vob_epoch_row_entry_t *row = nullptr;
    int32_t count = 0;
    if (tbs_status_t st = replica_get_epoch_row(vobh, replica, STG_AREA_HEAP, &row, &count))
        return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, 0, st);
    std::vector<print_entry> entries;
    tbs_status_t st = 0;
    // A nonzero answer from this hook acts as a failed allocation: 1062 skips the loop but still
    // passes through the release of the row.
    if (vob_call("utl_epoch_row_alloc", [] { return 0; }) != 0) st = 1062;
    for (int32_t i = 0; !st && i < count; ++i) {
        print_entry e{};
        // An unreadable name is shown as "?" and the row goes on, whereas an unreadable oid ends
        // the whole operation, because the line is keyed by it.
        if (map_obj_get_name(vobh, row[i].replica, sizeof e.name, e.name) != 0) std::strcpy(e.name, "?");
        e.epoch = row[i].number;
        tbs_oid_t oid{};
        if ((st = map_obj_get_oid(vobh, row[i].replica, &oid))) break;
        tbs_oid_to_str(&oid, e.oid);
        entries.push_back(e);
    }
    // Errors leave the loop through st rather than by a return, so the row is freed on success and
    // failure alike.
    replica_free_epoch_row(vobh, replica, row, count);
    if (st) return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, 0, st);
    // The transaction ends before the first line is printed, so a failure up to this point leaves
    // no partial output.
    if ((st = tx.end())) return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, 0, st);
    // Stable, so that entries whose names collate as equal, such as several "?", keep the order of
    // the row.
    std::stable_sort(entries.begin(), entries.end(), [](const print_entry &a, const print_entry &b) {
        return std::strcoll(a.name, b.name) < 0;
    });
    // The cast gives the epoch the width that %lu in the message reads.
    for (const print_entry &e : entries)
        imsg_print_shared(IMSG_TYPE_OUTPUT, kMod, _utl_vob_msg_table_adr(), kLine, e.oid,
                          static_cast<unsigned long>(e.epoch), e.name);
    return 0;
}
