/*
 * Stores a checkpoint with its info and change set, and decides whether it may be deleted. S::v54
 * splits the storage calls at compile time: one side works on a CHECKPOINT record here, the other
 * hands over to the baseline functions. On the record side a setter stores new strings first, then
 * makes the record current and writes it, and deletes the replaced strings last. A delete first
 * asks db__checkpoint_is_mod_master_blocked, which goes from the checkpoint over its hyperlink to
 * a label type and compares that object's master with this replica.
 */
#include "lib/db/cm/db__checkpoint.h"

#include <climits>
#include <cstring>
#include <string>

#include "lib/db/cm/db__baseline.h"
#include "lib/db/cm/db__entry_list.h"
#include "lib/db/core/db__hlink.h"
#include "lib/db/core/db__kind.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__str.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/ks/imsg.h"
#include "lib/ks/stg.h"

namespace {

constexpr const char *kSrc = DB__SRC_CHECKPOINT;
constexpr int32_t kWkCheckpointLink = 69;  // the hyperlink type tying a label type
constexpr vob_mtype_t kLabelType = 20;
constexpr uint32_t kModifyByMaster = 0x2000000u;
constexpr int kMsgModmaster = 89;

// The schema-54 record of a checkpoint, current.
template <class S>
typename S::CHECKPOINT_t read_checkpoint(db_handle_t *h, tbs_dbid_t checkpoint, int line) {
    // The find makes the record current and it stays so after the read, which the callers'
    // d_write_record and d_delete_record depend on. The caller's line is passed on so that an
    // error is reported at the place of the call.
    db__misc_really_find_dbid<S>(h, S::CHECKPOINT_F::dbid, checkpoint, kSrc, line);
    typename S::CHECKPOINT_t r{};
    db__err_check(h, d_read_record(&r, &h->task, -1), kSrc, line);
    return r;
}

}  // namespace

template <class S>
void db__checkpoint_create_obj(db_handle_t *h, tbs_dbid_t checkpoint) {
    if constexpr (!S::v54) {
        db__tqx_baseline_create_obj<S>(h, checkpoint);
    } else {
        // A new record has just its dbid. The text and change set ids stay 0 until the setters
        // replace them.
        typename S::CHECKPOINT_t r{};
        r.dbid = checkpoint;
        DB__CHECK(h, d_create_record(S::CHECKPOINT, &r, &h->task, -1), kSrc);
    }
}
DB__INSTANTIATE(db__checkpoint_create_obj);

template <class S>
void db__checkpoint_set_info(db_handle_t *h, tbs_dbid_t checkpoint, const vob_checkpoint_info_t *info) {
    if constexpr (!S::v54) {
        // The texts are crossed here and crossed back in db__checkpoint_get_info; changing one
        // side alone would exchange them for callers. A null text is copied as an empty one.
        vob_tqx_baseline_info_t b{info->dbid, 0, stg_strdup(info->str2 ? info->str2 : ""),
                                  stg_strdup(info->str1 ? info->str1 : "")};
        struct guard {
            vob_tqx_baseline_info_t *b;
            ~guard() {
                stg_free(b->str1);
                stg_free(b->str2);
            }
        } g{&b};
        if (!b.str1 || !b.str2) db__err_internal(h, kSrc, __LINE__);
        db__tqx_baseline_set_info<S>(h, checkpoint, &b);
    } else {
        // Both texts are stored before the record is read, since d_write_record writes to the
        // current record and no string call may come between. The old ids are set aside and
        // deleted after the write, so the record at no point names a deleted string.
        const db__str_id_t t1 = db__str_store_ascii_str<S>(h, info->str1);
        const db__str_id_t t2 = db__str_store_ascii_str<S>(h, info->str2);
        typename S::CHECKPOINT_t r = read_checkpoint<S>(h, checkpoint, __LINE__);
        const db__str_id_t old1 = r.text1, old2 = r.text2;
        r.word1 = info->dbid;
        r.word2 = uint32_t(info->kind);
        r.text1 = t1;
        r.text2 = t2;
        DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
        db__str_delete_str<S>(h, old1);
        db__str_delete_str<S>(h, old2);
    }
}
DB__INSTANTIATE(db__checkpoint_set_info);

template <class S>
void db__checkpoint_get_info(db_handle_t *h, tbs_dbid_t checkpoint, vob_checkpoint_info_t *info) {
    DB__REQUIRE(h, info != nullptr, kSrc);
    *info = {};
    if constexpr (!S::v54) {
        vob_tqx_baseline_info_t b{};
        db__tqx_baseline_get_info<S>(h, checkpoint, &b);
        info->dbid = b.dbid;
        info->str1 = stg_strdup(b.str2 ? b.str2 : "");
        info->str2 = stg_strdup(b.str1 ? b.str1 : "");
        db__tqx_baseline_free_info<S>(&b);
        if (!info->str1 || !info->str2) {
            db__checkpoint_free_info<S>(info);
            db__err_internal(h, kSrc, __LINE__);
        }
    } else {
        typename S::CHECKPOINT_t r = read_checkpoint<S>(h, checkpoint, __LINE__);
        info->dbid = r.word1;
        info->kind = int32_t(r.word2);
        info->str1 = db__str_get_ascii_str<S>(h, r.text1);
        // Covers the read of the second text: if that fails, str1 is freed while str2 is still
        // null from the reset of *info. Once keep is set, both texts belong to the caller.
        struct guard {
            vob_checkpoint_info_t *info;
            bool keep = false;
            ~guard() {
                if (!keep) db__checkpoint_free_info<S>(info);
            }
        } g{info};
        info->str2 = db__str_get_ascii_str<S>(h, r.text2);
        g.keep = true;
    }
}
DB__INSTANTIATE(db__checkpoint_get_info);

template <class S>
void db__checkpoint_free_info(vob_checkpoint_info_t *info) {
    stg_free(info->str1);
    stg_free(info->str2);
    info->str1 = info->str2 = nullptr;
}
DB__INSTANTIATE(db__checkpoint_free_info);

template <class S>
void db__checkpoint_set_cset_list(db_handle_t *h, tbs_dbid_t checkpoint, int32_t count,
                                  const vob_checkpoint_cset_list_t *entries) {
    if constexpr (!S::v54) {
        db__tqx_baseline_set_changeset<S>(h, checkpoint, count, entries);
    } else {
        // The bound keeps the byte length within int32: at 8 bytes an entry, count may be at most
        // 268435455. Null entries are accepted with a count of 0.
        DB__REQUIRE(h, count >= 0 && count <= INT32_MAX / DB__CSET_ENTRY && (count == 0 || entries), kSrc);
        const db__str_id_t id = db__entry_list_store<S>(h, db__cset_encode(entries, count), kSrc, __LINE__);
        typename S::CHECKPOINT_t r = read_checkpoint<S>(h, checkpoint, __LINE__);
        const db__str_id_t old = r.cset;
        r.cset = id;
        DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
        db__str_delete_str<S>(h, old);
    }
}
DB__INSTANTIATE(db__checkpoint_set_cset_list);

template <class S>
void db__checkpoint_get_cset_list(db_handle_t *h, tbs_dbid_t checkpoint, int32_t *count,
                                  vob_checkpoint_cset_list_t **entries) {
    if constexpr (!S::v54) {
        db__tqx_baseline_get_changeset<S>(h, checkpoint, count, entries);
    } else {
        typename S::CHECKPOINT_t r = read_checkpoint<S>(h, checkpoint, __LINE__);
        db__cset_decode<S>(h, r.cset, count, entries, kSrc, __LINE__);
    }
}
DB__INSTANTIATE(db__checkpoint_get_cset_list);

template <class S>
void db__checkpoint_free_cset_list(vob_checkpoint_cset_list_t *entries) {
    stg_free(entries);
}
DB__INSTANTIATE(db__checkpoint_free_cset_list);

template <class S>
int32_t db__checkpoint_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                 int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    if (!*cursor) DB__REQUIRE(h, mtype == VOB_MTYPE_CHECKPOINT, kSrc);
    return db__obj_next_objs_util<S>(h, mtype, S::CHECKPOINT_F::dbid, 0, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__checkpoint_next_objs);

// Answers 1 at the end of a chain: switch on, object a checkpoint, link type present, one arrow, a
// far end found, its flag set and its master another replica. A miss at one of these steps gives
// 0, while a second arrow or a far end of another mtype is an error.
template <class S>
int32_t db__checkpoint_is_mod_master_blocked(db_handle_t *h, tbs_dbid_t checkpoint) {
    if (!h->modify_by_master) return 0;
    if (db__obj_get_obj_mtype<S>(h, checkpoint) != VOB_MTYPE_CHECKPOINT) return 0;
    // No hyperlink of the type can exist while the type does not.
    const tbs_dbid_t type = db__obj_lookup_wk_obj<S>(h, kWkCheckpointLink);
    if (type == 0) return 0;
    tbs_dbid_t arrows[2] = {};
    int32_t n = 0;
    db__cursor_holder c{h};
    // Two arrows are asked for though one is expected, so that a second shows up as n == 2 and is
    // refused.
    db__hlink_next_obj_arrows<S>(h, checkpoint, 1, type, &c.c, 2, arrows, &n);
    DB__REQUIRE(h, n <= 1, kSrc);
    if (n == 0) return 0;
    tbs_dbid_t end = 0, end_type = 0;
    tbs_oid_t vob_oid{}, hlink_oid{};
    int32_t got = 0;
    db__hlink_get_arrows_dbids<S>(h, arrows, 1, 0, &end, &end_type, &vob_oid, &hlink_oid, &got);
    DB__REQUIRE(h, got <= 1, kSrc);
    if (got != 1 || end == 0) return 0;
    tbs_dbid_t self = 0;
    db__misc_access_this_replica_dbid<S>(h, 0, &self);
    // A side effect that outlasts the call: the handle keeps the replica's dbid, marked valid. The
    // earlier returns leave both fields as they were.
    h->replica_dbid = self;
    h->replica_dbid_valid = 1;
    tbs_oid_t oid{};
    vob_mtype_t m = 0;
    db__obj_str_id_t name = 0;
    tbs_dbid_t t = 0;
    vob_object_flags_t flags = 0;
    db__obj_get_obj<S>(h, end, &oid, &m, &name, &t, &flags);
    DB__REQUIRE(h, m == kLabelType, kSrc);
    if (!(flags & kModifyByMaster)) return 0;
    return db__obj_get_obj_master<S>(h, end) != self ? 1 : 0;
}
DB__INSTANTIATE(db__checkpoint_is_mod_master_blocked);

template <class S>
void db__checkpoint_delete_obj(db_handle_t *h, tbs_dbid_t checkpoint) {
    // This runs before a change is made, so a refused delete leaves the checkpoint whole. The
    // blocked test comes before client_sync is looked at, so its errors on odd hyperlinks reach a
    // sync client too.
    if (h->modify_by_master && db__checkpoint_is_mod_master_blocked<S>(h, checkpoint) && !h->client_sync) {
        imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), kMsgModmaster, h->client ? h->client : "");
        db__err_internal(h, kSrc, __LINE__);
    }
    if constexpr (!S::v54) {
        db__tqx_baseline_delete_obj<S>(h, checkpoint);
    } else {
        // The record is read first because its string ids are needed after it is gone.
        typename S::CHECKPOINT_t r = read_checkpoint<S>(h, checkpoint, __LINE__);
        DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
        db__str_delete_str<S>(h, r.text1);
        db__str_delete_str<S>(h, r.text2);
        db__str_delete_str<S>(h, r.cset);
    }
}
DB__INSTANTIATE(db__checkpoint_delete_obj);

// The registry's entries of checkpoints (33).
DB__KIND_ENTRIES_V(checkpoint, db__checkpoint_create_obj, db__checkpoint_delete_obj,
                   db__checkpoint_next_objs)
DB__INSTANTIATE(db__checkpoint_kind_create);
DB__INSTANTIATE(db__checkpoint_kind_delete);
DB__INSTANTIATE(db__checkpoint_kind_next_objs);
