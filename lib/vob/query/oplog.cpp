/*
 * Turns operation-log records into bytes and back, and rewrites file status and ACLs for use on
 * another replica. An encode lends the caller a stream whose buffer holds the bytes; handing the
 * stream back can park it in a per-thread slot, where that thread's next encode picks it up. A
 * decode fills a record the caller supplies, and the matching free releases only what the decoder
 * attached to it. The file status and ACL functions look up the VOB's storage host and let credmap
 * translate the identities. The check on new entries runs in a read transaction of its own.
 */
#include "lib/vob/query/oplog.h"

#include <cerrno>
#include <cstring>

#include "include/credutl_sid.h"
#include "lib/credmap/client/credmap.h"
#include "lib/ks/imsg.h"
#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"
#include "lib/ks/xdr_rt.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/names/tbs_fstat.h"
#include "lib/vob/names/utl_ops.h"
#include "lib/vob/names/vob_msg_tables.h"

namespace {

constexpr const char *kModule = "vob/oplog";
constexpr int kOpFailed = 46;    // basic-types "Operation "%s" failed: %s."
constexpr int kBadArgs = 38;     // basic-types "Invalid input arguments to "%s"."
constexpr int kReplayStore = 25;  // "Can not store a _new_ oplog entry during replay."
constexpr uint32_t kAwaitingRecovery = 0x800;
constexpr vob_wkobj_t kWkReplica = 21;

void op_failed(const char *what, tbs_status_t st) {
    imsg_print_shared(IMSG_TYPE_ERROR, kModule, _tbs_cmsg_tbs_msg_table_adr(), kOpFailed, what,
                      tbs_strerror(st));
}

// Returns the status it logs for, so that a caller can reject its arguments in one statement; the
// logged position is this helper's, and fn tells which function was called.
tbs_status_t bad_args(const char *fn) {
    tbs_log_int_error(kModule, _tbs_cmsg_tbs_msg_table_adr(), kBadArgs, __FILE__, __LINE__,
                      nullptr, fn);
    return TBS_ST_INVALID_ARGUMENT;
}

// The storage host of the VOB.
tbs_status_t storage_host(vobinfo_t *vobh, const char **host) {
    const char *path = nullptr;
    return map_get_fsname(vobh, host, &path);
}

}  // namespace

namespace {

// One released encode stream per thread, reused by that thread's next encode
// so that an entry costs no allocation; a stream grown past kSpareMax is
// freed instead of kept.
constexpr uint64_t kSpareMax = 64 * 1024;

void destroy_stream(ks_xdr_t *x) {
    pfm_inhibit();
    xdrstg_destroy(x);
    stg_free(x);
    pfm_enable();
}

// The destructor runs at thread exit and releases a stream that is still parked.
struct spare_stream {
    ks_xdr_t *x = nullptr;
    ~spare_stream() {
        if (x) {
            xdrstg_destroy(x);
            stg_free(x);
        }
    }
};
thread_local spare_stream t_spare;

ks_xdr_t *take_stream() {
    if (ks_xdr_t *x = t_spare.x) {
        // Emptying the slot lets a second encode, started before this stream is freed, get a
        // stream of its own.
        t_spare.x = nullptr;
        // Capacity is the bytes used plus the bytes left and must be taken before the rewind
        // below: 300 used and 724 left give 1024 again.
        uint32_t cap = static_cast<uint32_t>(x->private_word - x->base) + x->bytes_left;
        x->op = XDR_ENCODE;
        x->private_word = x->base;
        x->bytes_left = cap;
        return x;
    }
    auto *x = static_cast<ks_xdr_t *>(stg_malloc(sizeof(ks_xdr_t)));
    if (!x) return nullptr;
    std::memset(x, 0, sizeof *x);
    if (xdrstg_create(x, 1024, XDR_ENCODE) != 0) {
        stg_free(x);
        return nullptr;
    }
    return x;
}

}  // namespace

// The returned bytes go stale once the stream is freed, because this thread's next encode may
// write over the same buffer.
tbs_status_t oplog_encode_data(vob_oplog_data_t *data, char **bytes, uint32_t *len,
                               ks_xdr_t **stream) {
    *stream = nullptr;
    ks_xdr_t *x = take_stream();
    if (!x) {
        op_failed("xdrstg_create", tbs_errno2status(ENOMEM));
        return tbs_errno2status(ENOMEM);
    }
    if (!xdr_vob_oplog_data_t(x, data)) {
        op_failed("xdr_vob_oplog_data_t (encode)", TBS_ST_ERROR);
        // A half-written stream may be parked like a finished one, since take_stream rewinds it
        // before reuse.
        oplog_encode_free(&x);
        return TBS_ST_ERROR;
    }
    *bytes = x->base;
    *len = xdr_getpos(x);
    *stream = x;
    return 0;
}

tbs_status_t oplog_encode_free(ks_xdr_t **stream) {
    if (!stream || !*stream) return 0;
    ks_xdr_t *x = *stream;
    *stream = nullptr;
    // A capacity of exactly 65536 is still kept, one of 131072 is destroyed. When two encodes
    // overlap, the first stream freed takes the slot and the second is destroyed.
    uint64_t cap = static_cast<uint64_t>(x->private_word - x->base) + x->bytes_left;
    if (!t_spare.x && x->ops && x->base && cap <= kSpareMax)
        t_spare.x = x;
    else
        destroy_stream(x);
    return 0;
}

tbs_status_t oplog_decode_data(char *bytes, uint32_t len, vob_oplog_data_t *rec,
                               vob_oplog_data_t **out) {
    *out = nullptr;
    // A memory stream over the caller's bytes; it cannot fail, and over
    // aligned bytes it lends the runs of fixed-size fields to the coders.
    ks_xdr_t x{};
    xdrmem_create(&x, bytes, len, XDR_DECODE);
    // Zeroed so that pointers the decoder did not reach are null when a failed decode is freed
    // below.
    std::memset(rec, 0, sizeof *rec);
    int ok = xdr_vob_oplog_data_t(&x, rec);
    xdr_destroy(&x);
    if (!ok) {
        pfm_inhibit();
        xdr_zq_free(rec, xdr_zq_proc<xdr_vob_oplog_data_t>, nullptr);
        pfm_enable();
        op_failed("xdr_vob_oplog_data_t (decode)", TBS_ST_ERROR);
        return TBS_ST_ERROR;
    }
    *out = rec;
    return 0;
}

// The record itself is not freed, as it may be a local variable, which it is in
// oplog_get_ver_size. Clearing the pointer makes a second call do nothing.
tbs_status_t oplog_decode_free(vob_oplog_data_t **rec) {
    if (!rec || !*rec) return 0;
    pfm_inhibit();
    xdr_zq_free(*rec, xdr_zq_proc<xdr_vob_oplog_data_t>, nullptr);
    pfm_enable();
    *rec = nullptr;
    return 0;
}

tbs_status_t oplog_get_ver_size(const oplog_entry_t *entry, uint64_t *size, int *has_size) {
    ob__entry_trace(kModule, "oplog_get_ver_size");
    vob_oplog_data_t rec;
    vob_oplog_data_t *d = nullptr;
    if (tbs_status_t st = oplog_decode_data(entry->data, static_cast<uint32_t>(entry->data_size),
                                            &rec, &d))
        return st;
    // The union lies in the local record, so the size is copied out before oplog_decode_free. Arms
    // whose file status is a word array keep the size at index 6; the other arms handled here have
    // a size field.
    const vob_oplog_data_body_u &b = d->body;
    *has_size = 1;
    switch (d->op) {
    case 33: *size = b.mkbranch_v3.fstat2.words[6]; break;
    case 139: *size = b.mkbranch_v6.fstat2.words[6]; break;
    case 170: *size = b.mkbranch_v7.fstat2.size; break;
    case 218: *size = b.mkbranch.fstat2.size; break;
    case 38: *size = b.checkin_v6.fstat.words[6]; break;
    case 39: *size = b.checkin_do_v6.fstat.words[6]; break;
    case 172: *size = b.checkin.fstat.size; break;
    case 173: *size = b.checkin_do.fstat.size; break;
    default: *has_size = 0;
    }
    oplog_decode_free(&d);
    return 0;
}

tbs_status_t oplog_set_fstat_db(vobinfo_t *vobh, const tbs_fstat_db_t *src, int map_ids,
                                tbs_fstat_db_t *dst) {
    if (!vobh || !src || !dst) return bad_args("oplog_set_fstat_db");
    ob__entry_trace(kModule, "oplog_set_fstat_db");
    *dst = *src;
    if (!map_ids) {
        dst->owner = CREDUTL_SID_NOBODY;
        dst->group = CREDUTL_SID_NOBODY;
        return 0;
    }
    // If the lookup fails, dst already holds the copied status with the source's own ids, so its
    // content counts only with status 0.
    const char *host = nullptr;
    if (tbs_status_t st = storage_host(vobh, &host)) return st;
    return credmap_fstat_db_local_to_remote(host, dst);
}

tbs_status_t oplog_set_fstat(vobinfo_t *vobh, const tbs_fstat_db_t *src, int map_ids,
                             tbs_fstat_t *dst) {
    // The ids are mapped on the database form first and converted afterwards, so dst is not
    // written when the mapping fails.
    tbs_fstat_db_t db{};
    if (tbs_status_t st = oplog_set_fstat_db(vobh, src, map_ids, &db)) return st;
    return tbs_fstat_cvt_from_db(&db, 1, dst);
}

tbs_status_t oplog_set_obj_acl(vobinfo_t *vobh, const oplog_obj_acl_t *src,
                               oplog_obj_acl_t *dst) {
    if (!vobh || !src || !dst) return bad_args("oplog_set_obj_acl");
    ob__entry_trace(kModule, "oplog_set_obj_acl");
    dst->mtype = src->mtype;
    const char *host = nullptr;
    if (tbs_status_t st = storage_host(vobh, &host)) return st;
    return credmap_sid_acl_local_to_remote(host, src->acl, &dst->acl);
}

tbs_status_t oplog_set_rolemap_acl(vobinfo_t *vobh, tbs_rolemap_acl_h_t src,
                                   tbs_rolemap_acl_h_t *dst) {
    if (!vobh || !dst) return bad_args("oplog_set_rolemap_acl");
    ob__entry_trace(kModule, "oplog_set_rolemap_acl");
    const char *host = nullptr;
    if (tbs_status_t st = storage_host(vobh, &host)) return st;
    return credmap_rolemap_local_to_remote(host, src, dst);
}

tbs_status_t oplog_ok_to_store_new_entry(vobinfo_t *vobh, vob_oplog_op_t op, void *entry,
                                         tbs_dbid_t *replica) {
    constexpr const char *fn = "oplog_ok_to_store_new_entry";
    ob__entry_trace(kModule, fn);
    ob_read_tx tx(vobh);
    tbs_status_t st = tx.start();
    if (st == 0) {
        if (!map_is_replaying(vobh)) pfm_assert_fail("map_is_replaying (vobh)", __FILE__, __LINE__);
        if (entry != nullptr) pfm_assert_fail("oplog_ent_p == NULL", __FILE__, __LINE__);
        if (!map_is_repairing(vobh)) {
            if (op != 57) {
                st = TBS_ST_ERROR;
            } else {
                // A zero *replica is replaced by this replica's dbid, which the caller gets back.
                // Under repair, or for another op, the argument is not read.
                if (*replica == 0) st = map_get_wk_obj(vobh, kWkReplica, replica);
                int awaiting = 0;
                if (st == 0) st = obj_get_flag(vobh, *replica, kAwaitingRecovery, &awaiting);
                if (st == 0 && awaiting) st = TBS_ST_ERROR;
            }
        }
    }
    // A refusal and a transaction that fails to end both go on to the error log below; only a
    // normal end gives 0.
    if (st == 0 && (st = tx.end()) == 0) return 0;
    tbs_log_int_error(kModule, _oplog_vob_msg_table_adr(), kReplayStore, __FILE__, __LINE__,
                      nullptr, utl_oplog_op_to_str(op));
    return ob__failure(vobh, &tx.dbh, kModule, fn, __FILE__, __LINE__, 0, st);
}
