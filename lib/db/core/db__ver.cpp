#include "lib/db/core/db__ver.h"

#include <algorithm>
#include <climits>

#include "lib/db/core/db__bra.h"
#include "lib/db/core/db__ckout.h"
#include "lib/db/core/db__container.h"
#include "lib/db/core/db__dbid_list.h"
#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__key_resume.h"
#include "lib/db/core/db__label.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/ks/imsg.h"

// Named, not anonymous: the iterators' lambdas capture these types.
namespace db__ver_impl {

constexpr char kSrc[] = "lib/db/db__ver";
constexpr int DB_MSG_MODMASTER = 89;
constexpr int32_t kLabelBatch = 32;
constexpr int32_t kDeleteBatch = 16;
constexpr int32_t kSproutBatch = 16;
// A label type's flag: changed only by its master replica.
constexpr vob_object_flags_t kModifyByMaster = 0x2000000;

template <class S>
using ver_t = typename S::VERSION_t;

// Key 29009 values.
struct branch_key {
    tbs_dbid_t branch;
    int32_t num;
    tbs_dbid_t dbid;
};

template <class S>
ver_t<S> read_ver(db_handle_t *h, tbs_dbid_t version, int line) {
    db__misc_really_find_dbid<S>(h, S::VERSION_F::dbid, version, kSrc, line);
    ver_t<S> r{};
    db__err_check(h, d_read_record(&r, &h->task, -1), kSrc, line);
    return r;
}

// Whether the record was created later than limit.
template <class S>
bool later_than(const ver_t<S> &r, const tbs_timeval_t &limit) {
    if (r.created_sec != limit.tv_sec) return r.created_sec > limit.tv_sec;
    return r.created_usec > limit.tv_usec;
}

struct vers_state {
    branch_key at;
};
struct sprouted_state {
    tbs_dbid_t version, branch;
};

}  // namespace db__ver_impl
using namespace db__ver_impl;

template <class S>
void db__ver_create_obj(db_handle_t *h, tbs_dbid_t version) {
    ver_t<S> r{};
    r.dbid = version;
    r.version_num = DB_VER_NO_NUM;
    DB__CHECK(h, d_create_record(S::VERSION, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__ver_create_obj);

template <class S>
int32_t db__ver_append_ver_to_bra(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t branch,
                                  const tbs_timeval_t *created) {
    tbs_dbid_t element = 0;
    uint32_t next = 0;
    db__bra_get_bra<S>(h, branch, &element, nullptr, nullptr, &next);
    DB__REQUIRE(h, element != 0, kSrc);
    db__bra_set_next_gen_num<S>(h, branch, next + 1);
    ver_t<S> r = read_ver<S>(h, version, __LINE__);
    r.element = element;
    r.branch = branch;
    r.version_num = int32_t(next);
    r.created_sec = created->tv_sec;
    r.created_usec = created->tv_usec;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    return db__attr_append_ver_to_bra<S>(h, version);
}
DB__INSTANTIATE(db__ver_append_ver_to_bra);

template <class S>
void db__ver_flag_ckout_ver(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t branch, int32_t flag) {
    tbs_dbid_t element = 0;
    if (branch) db__bra_get_bra<S>(h, branch, &element, nullptr, nullptr, nullptr);
    ver_t<S> r = read_ver<S>(h, version, __LINE__);
    r.element = element;
    r.branch = branch;
    r.checked_out = flag ? 1 : 0;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__ver_flag_ckout_ver);

template <class S>
void db__ver_get_ver(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t *element, tbs_dbid_t *branch,
                     int32_t *num, tbs_dbid_t *container, int32_t *checked_out) {
    ver_t<S> r = read_ver<S>(h, version, __LINE__);
    if (element) *element = r.element;
    if (branch) *branch = r.branch;
    if (num) *num = r.version_num;
    if (container) *container = r.container;
    if (checked_out) *checked_out = r.checked_out ? 1 : 0;
}
DB__INSTANTIATE(db__ver_get_ver);

template <class S>
void db__ver_set_ctime(db_handle_t *h, tbs_dbid_t version, const tbs_timeval_t *created) {
    db__misc_really_find_dbid<S>(h, S::VERSION_F::dbid, version, kSrc, __LINE__);
    DB__CHECK(h, d_write_field(S::VERSION_F::created, created, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__ver_set_ctime);

template <class S>
void db__ver_get_ctime(db_handle_t *h, tbs_dbid_t version, tbs_timeval_t *created) {
    db__misc_really_find_dbid<S>(h, S::VERSION_F::dbid, version, kSrc, __LINE__);
    DB__CHECK(h, d_read_field(S::VERSION_F::created, created, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__ver_get_ctime);

template <class S>
void db__ver_set_container(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t container) {
    db__misc_really_find_dbid<S>(h, S::VERSION_F::dbid, version, kSrc, __LINE__);
    tbs_dbid_t old = 0;
    DB__CHECK(h, d_read_field(S::VERSION_F::container, &old, &h->task, -1), kSrc);
    if (old == container) return;
    DB__CHECK(h, d_write_field(S::VERSION_F::container, &container, &h->task, -1), kSrc);
    if (old) db__container_drop_ref<S>(h, old);
    if (container) db__container_add_ref<S>(h, container);
}
DB__INSTANTIATE(db__ver_set_container);

template <class S>
void db__ver_set_gen_num(db_handle_t *h, tbs_dbid_t version, int32_t num) {
    ver_t<S> r = read_ver<S>(h, version, __LINE__);
    DB__REQUIRE(h, !r.checked_out, kSrc);
    if (num == r.version_num) return;
    DB__REQUIRE(h, db__ver_get_latest_bra_ver_modified<S>(h, r.branch, nullptr, nullptr, nullptr) ==
                       version,
                kSrc);
    uint32_t next = 0;
    db__bra_get_bra<S>(h, r.branch, nullptr, nullptr, nullptr, &next);
    DB__REQUIRE(h, num >= 0 && uint32_t(num) >= next, kSrc);
    db__bra_set_next_gen_num<S>(h, r.branch, uint32_t(num) + 1);
    r = read_ver<S>(h, version, __LINE__);
    r.version_num = num;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__ver_set_gen_num);

template <class S>
tbs_dbid_t db__ver_get_latest_bra_ver_modified(db_handle_t *h, tbs_dbid_t branch,
                                               const tbs_timeval_t *limit, int32_t *unchanged,
                                               int32_t *num) {
    int32_t same = 1;
    tbs_dbid_t answer = 0;
    int32_t answer_num = DB_VER_NO_NUM;
    db__key_place_before(h, S::VERSION_F::by_branch, branch_key{branch, INT32_MAX, UINT32_MAX},
                         kSrc, __LINE__);
    branch_key k{};
    while (db__key_step(h, S::VERSION_F::by_branch, false, &k, kSrc, __LINE__) &&
           k.branch == branch) {
        ver_t<S> r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        if (r.checked_out) continue;
        if (limit && later_than<S>(r, *limit)) {
            same = 0;
            continue;
        }
        answer = r.dbid;
        answer_num = r.version_num;
        break;
    }
    db_status = 0;
    if (unchanged) *unchanged = same;
    if (num) *num = answer_num;
    return answer;
}
DB__INSTANTIATE(db__ver_get_latest_bra_ver_modified);

template <class S>
tbs_dbid_t db__ver_get_latest_bra_ver(db_handle_t *h, tbs_dbid_t branch, const tbs_timeval_t *limit,
                                      int32_t *unchanged) {
    return db__ver_get_latest_bra_ver_modified<S>(h, branch, limit, unchanged, nullptr);
}
DB__INSTANTIATE(db__ver_get_latest_bra_ver);

template <class S>
tbs_dbid_t db__ver_gen_num_to_dbid(db_handle_t *h, tbs_dbid_t branch, int32_t num) {
    db__key_place_before(h, S::VERSION_F::by_branch, branch_key{branch, num, 0}, kSrc, __LINE__);
    branch_key k{};
    if (!db__key_step(h, S::VERSION_F::by_branch, true, &k, kSrc, __LINE__)) return 0;
    if (k.branch != branch || k.num != num) return 0;
    int32_t checked_out = 0;
    DB__CHECK(h, d_read_field(S::VERSION_F::checked_out, &checked_out, &h->task, -1), kSrc);
    return checked_out ? 0 : k.dbid;
}
DB__INSTANTIATE(db__ver_gen_num_to_dbid);

template <class S>
void db__ver_get_pred_ver(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t *pred,
                          int32_t *checked_out, int32_t *same_branch) {
    *same_branch = 1;
    ver_t<S> r = read_ver<S>(h, version, __LINE__);
    *checked_out = r.checked_out ? 1 : 0;
    if (r.checked_out) {
        db__ckout_get_ckout<S>(h, version, nullptr, pred, nullptr, nullptr, nullptr, nullptr);
        return;
    }
    if (r.version_num != 0) {
        const branch_key own{r.branch, r.version_num, version};
        int32_t st = d_lookup_key(S::VERSION_F::by_branch, &own, &h->task, -1);
        DB__REQUIRE(h, st != DBE_NOT_FOUND, kSrc);
        DB__CHECK(h, st, kSrc);
        branch_key k{};
        if (db__key_step(h, S::VERSION_F::by_branch, false, &k, kSrc, __LINE__) &&
            k.branch == r.branch && k.num >= 0) {
            *pred = k.dbid;
            return;
        }
    }
    db__bra_get_bra<S>(h, r.branch, nullptr, nullptr, pred, nullptr);
    *same_branch = 0;
    db_status = 0;
}
DB__INSTANTIATE(db__ver_get_pred_ver);

template <class S>
void db__ver_next_bra_vers(db_handle_t *h, tbs_dbid_t branch, db__cursor_t **cursor, int32_t max,
                           tbs_dbid_t *dbids, int32_t *count) {
    *count = 0;
    if (max <= 0) return;
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<vers_state>(*cursor) = {{branch, -2, 0}};
    }
    vers_state *s = db__cursor_state<vers_state>(*cursor);
    const tbs_dbid_t b = s->at.branch;
    db__key_resume(
        h, S::VERSION_F::by_branch, &s->at, cursor, max, count, kSrc,
        [b](const branch_key &k) { return k.branch == b; },
        [h, dbids](const branch_key &k, int32_t i) {
            int32_t checked_out = 0;
            DB__CHECK(h, d_read_field(S::VERSION_F::checked_out, &checked_out, &h->task, -1), kSrc);
            if (checked_out) return false;
            dbids[i] = k.dbid;
            return true;
        });
}
DB__INSTANTIATE(db__ver_next_bra_vers);

template <class S>
void db__ver_next_sprouted_bras(db_handle_t *h, tbs_dbid_t version, db__cursor_t **cursor,
                                int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    *count = 0;
    if (max <= 0) return;
    if (!*cursor) {
        tbs_dbid_t branch = 0;
        db__ver_get_ver<S>(h, version, nullptr, &branch, nullptr, nullptr, nullptr);
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<sprouted_state>(*cursor) = {version, branch};
    }
    const sprouted_state s = *db__cursor_state<sprouted_state>(*cursor);
    db__cursor_t **nested = &(*cursor)->cursor_nested;
    bool started = *nested != nullptr;
    while (*count < max) {
        if (started && !*nested) break;  // the sub-branches are all seen
        started = true;
        tbs_dbid_t batch[kSproutBatch];
        int32_t n = 0;
        db__bra_next_sub_bras<S>(h, s.branch, nested, std::min(max - *count, kSproutBatch), batch,
                                 &n);
        for (int32_t i = 0; i < n; ++i) {
            tbs_dbid_t at = 0;
            db__bra_get_bra<S>(h, batch[i], nullptr, nullptr, &at, nullptr);
            if (at == s.version) dbids[(*count)++] = batch[i];
        }
    }
    if (started && !*nested) db__cursor_close(h, cursor);
}
DB__INSTANTIATE(db__ver_next_sprouted_bras);

template <class S>
int32_t db__ver_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                          tbs_dbid_t *dbids, int32_t *count) {
    DB__REQUIRE(h, *cursor || mtype == 3 || mtype == VOB_MTYPE_DO_VERSION || mtype == VOB_MTYPE_VERSION,
                kSrc);
    return db__obj_next_objs_util<S>(h, mtype, S::VERSION_F::dbid, 1, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__ver_next_objs);

template <class S>
int32_t db__ver_check_mod_master(db_handle_t *h, tbs_dbid_t version) {
    if (!h->modify_by_master) return 0;
    tbs_dbid_t replica = 0;
    db__misc_access_this_replica_dbid<S>(h, 0, &replica);
    db__cursor_holder c(h);
    tbs_dbid_t types[kLabelBatch];
    int32_t n = 0;
    do {
        db__label_next_ver_labels<S>(h, version, &c.c, kLabelBatch, types, &n);
        for (int32_t i = 0; i < n; ++i) {
            vob_object_flags_t flags = 0;
            db__obj_get_obj<S>(h, types[i], nullptr, nullptr, nullptr, nullptr, &flags);
            if ((flags & kModifyByMaster) && db__obj_get_obj_master<S>(h, types[i]) != replica)
                return 1;
        }
    } while (c.c);
    return 0;
}
DB__INSTANTIATE(db__ver_check_mod_master);

template <class S>
void db__ver_delete_obj(db_handle_t *h, tbs_dbid_t version) {
    if (h->modify_by_master && db__ver_check_mod_master<S>(h, version) && !h->client_sync) {
        imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), DB_MSG_MODMASTER,
                   h->client ? h->client : "");
        db__err_internal(h, kSrc, __LINE__);
    }
    tbs_dbid_t batch[kDeleteBatch];
    int32_t n = 0;
    {
        db__dbid_list_holder list;
        db__cursor_holder c(h);
        do {
            db__ver_next_sprouted_bras<S>(h, version, &c.c, kDeleteBatch, batch, &n);
            for (int32_t i = 0; i < n; ++i) db__dbid_list_add_dbid(list.list, batch[i]);
        } while (c.c);
        db__dbid_list_t *pos = nullptr;
        for (tbs_dbid_t b; (b = db__dbid_list_next_dbid(list.list, &pos)) != 0;) {
            DB__REQUIRE(h, db__obj_get_obj_mtype<S>(h, b) == VOB_MTYPE_BRANCH, kSrc);
            DB__REQUIRE(h, db__obj_delete_obj<S>(h, b) == 0, kSrc);
        }
    }
    // Each batch of labels is read afresh, then removed.
    do {
        db__cursor_holder c(h);
        db__label_next_ver_labels<S>(h, version, &c.c, kDeleteBatch, batch, &n);
        for (int32_t i = 0; i < n; ++i) db__label_remove_label<S>(h, batch[i], version);
    } while (n == kDeleteBatch);
    ver_t<S> r = read_ver<S>(h, version, __LINE__);
    if (r.checked_out) db__ckout_delete_ckout<S>(h, version);
    if (r.container) db__container_drop_ref<S>(h, r.container);
    db__misc_really_find_dbid<S>(h, S::VERSION_F::dbid, version, kSrc, __LINE__);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
}
DB__INSTANTIATE(db__ver_delete_obj);

// ---- the kind of mtype 8 ----

template <class S>
void db__ver_kind_create(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t, tbs_dbid_t) {
    db__ver_create_obj<S>(h, dbid);
}
DB__INSTANTIATE(db__ver_kind_create);

template <class S>
int32_t db__ver_kind_delete(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t) {
    db__ver_delete_obj<S>(h, dbid);
    return 0;
}
DB__INSTANTIATE(db__ver_kind_delete);

template <class S>
int32_t db__ver_kind_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                               int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    return db__ver_next_objs<S>(h, mtype, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__ver_kind_next_objs);
