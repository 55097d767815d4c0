#include "lib/db/core/db__view.h"

#include <climits>
#include <cstring>

#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__str.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/ks/strutl.h"

namespace {

constexpr char kSrc[] = "lib/db/db__view";
constexpr int32_t kUuidLen = int32_t(sizeof(tbs_uuid_t));
constexpr int32_t kWkActivityUser = 59;
constexpr int32_t kWkStreamUser = 60;

template <class S>
using view_t = typename S::VIEW_t;

bool ended(int32_t st) { return st == DBE_NOT_FOUND || st == DBE_END_OF_SET; }

template <class S>
view_t<S> read_view(db_handle_t *h, tbs_dbid_t view, int line) {
    db__misc_really_find_dbid<S>(h, S::VIEW_F::dbid, view, kSrc, line);
    view_t<S> r{};
    db__err_check(h, d_read_record(&r, &h->task, -1), kSrc, line);
    return r;
}

template <class S>
void write_view(db_handle_t *h, const view_t<S> &r, int line) {
    db__misc_really_find_dbid<S>(h, S::VIEW_F::dbid, r.dbid, kSrc, line);
    db__err_check(h, d_write_record(&r, &h->task, -1), kSrc, line);
}

// A stored text into the caller's buffer; false when it did not fit.
template <class S>
bool copy_text(db_handle_t *h, db__str_id_t id, int32_t size, char *buffer) {
    char *text = db__str_get_ascii_str<S>(h, id);
    int fit = strutl_cpy_buf(buffer, text, size_t(size > 0 ? size : 0));
    db__str_free_str<S>(&text);
    return fit == 0;
}

template <class S>
int32_t get_texts(db_handle_t *h, const view_t<S> &r, int32_t size1, char *text1, int32_t size2,
                  char *text2) {
    // Both buffers are filled, the first first; either cut gives 14.
    bool fit1 = copy_text<S>(h, r.text1, size1, text1);
    bool fit2 = copy_text<S>(h, r.text2, size2, text2);
    return fit1 && fit2 ? 0 : 14;
}

template <class S>
void find_view_db(db_handle_t *h, tbs_dbid_t dbid, int line) {
    db__misc_really_find_dbid<S>(h, S::VIEW_DB_F::dbid, dbid, kSrc, line);
}

// The key 54012 value: (second text, dbid).
struct text2_key {
    db__str_id_t text2;
    tbs_dbid_t dbid;
};
struct views_state {
    db__str_id_t text1, text2;
    tbs_dbid_t last;
    int32_t filtered;
};

// The fields of one kind of association (activity or stream).
template <class S>
struct assoc_fields {
    tbs_dbid_t view_t<S>::*dbid;
    tbs_dbid_t view_t<S>::*id;
    int32_t id_key;
    int32_t wk_user;
};
template <class S>
assoc_fields<S> activity_fields() {
    return {&view_t<S>::activity, &view_t<S>::activity_assoc, S::VIEW_F::activity_assoc,
            kWkActivityUser};
}
template <class S>
assoc_fields<S> stream_fields() {
    return {&view_t<S>::stream, &view_t<S>::stream_assoc, S::VIEW_F::stream_assoc, kWkStreamUser};
}

template <class S>
void set_assoc(db_handle_t *h, tbs_dbid_t view, tbs_dbid_t other, const assoc_fields<S> &f) {
    view_t<S> r = read_view<S>(h, view, __LINE__);
    if (r.*f.dbid != 0) return;
    r.*f.dbid = other;
    r.*f.id = db__misc_gen_dbid<S>(h);
    write_view<S>(h, r, __LINE__);
    db__view_add_ref<S>(h, view);
    db__user_add_ref<S>(h, db__obj_lookup_wk_obj<S>(h, f.wk_user));
}

template <class S>
void remove_assoc(db_handle_t *h, tbs_dbid_t view, const assoc_fields<S> &f) {
    view_t<S> r = read_view<S>(h, view, __LINE__);
    if (r.*f.dbid == 0) return;
    r.*f.dbid = 0;
    r.*f.id = 0;
    write_view<S>(h, r, __LINE__);
    db__view_drop_ref<S>(h, view);
    db__user_drop_ref<S>(h, db__obj_lookup_wk_obj<S>(h, f.wk_user));
}

template <class S>
int32_t all_assocs(db_handle_t *h, db__cursor_t **cursor, int32_t max, db__view_assoc_t *pairs,
                   int32_t *count, const assoc_fields<S> &f) {
    *count = 0;
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<tbs_dbid_t>(*cursor) = 1;
    }
    tbs_dbid_t *at = db__cursor_state<tbs_dbid_t>(*cursor);
    int32_t st = d_lookup_key(f.id_key, at, &h->task, -1);
    if (!ended(st)) DB__CHECK(h, st, kSrc);
    while (*count < max) {
        st = d_next_key(f.id_key, &h->task, -1);
        if (ended(st)) {
            db__cursor_close(h, cursor);
            return 0;
        }
        DB__CHECK(h, st, kSrc);
        view_t<S> r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        *at = r.*f.id;
        pairs[(*count)++] = {r.dbid, r.*f.dbid};
    }
    return 0;
}

}  // namespace

template <class S>
tbs_dbid_t db__view_create_view(db_handle_t *h, const tbs_uuid_t *uuid, const char *text1,
                                const char *text2) {
    tbs_dbid_t dbid = db__misc_gen_dbid<S>(h);
    view_t<S> r{};
    r.dbid = dbid;
    r.uuid = db__str_store_str<S>(h, uuid, kUuidLen);
    r.text1 = db__str_store_ascii_str<S>(h, text1);
    r.text2 = db__str_store_ascii_str<S>(h, text2);
    DB__CHECK(h, d_create_record(S::VIEW, &r, &h->task, -1), kSrc);
    return dbid;
}
DB__INSTANTIATE(db__view_create_view);

template <class S>
void db__view_update_view(db_handle_t *h, tbs_dbid_t view, const char *text1, const char *text2) {
    db__str_id_t t1 = db__str_store_ascii_str<S>(h, text1);
    db__str_id_t t2 = db__str_store_ascii_str<S>(h, text2);
    view_t<S> r = read_view<S>(h, view, __LINE__);
    db__str_id_t old1 = r.text1, old2 = r.text2;
    r.text1 = t1;
    r.text2 = t2;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    db__str_delete_str<S>(h, old1);
    db__str_delete_str<S>(h, old2);
}
DB__INSTANTIATE(db__view_update_view);

template <class S>
tbs_dbid_t db__view_find_view(db_handle_t *h, const tbs_uuid_t *uuid) {
    db__str_id_t id = db__str_find_str<S>(h, uuid, kUuidLen);
    if (id == 0) return 0;
    int32_t st = d_lookup_key(S::VIEW_F::uuid, &id, &h->task, -1);
    if (st == DBE_NOT_FOUND) return 0;
    DB__CHECK(h, st, kSrc);
    tbs_dbid_t dbid = 0;
    DB__CHECK(h, d_read_field(S::VIEW_F::dbid, &dbid, &h->task, -1), kSrc);
    return dbid;
}
DB__INSTANTIATE(db__view_find_view);

template <class S>
int32_t db__view_get_view(db_handle_t *h, tbs_dbid_t view, tbs_uuid_t *uuid, int32_t size1,
                          char *text1, int32_t size2, char *text2) {
    view_t<S> r = read_view<S>(h, view, __LINE__);
    char *bytes = nullptr;
    int32_t n = 0;
    db__str_get_str<S>(h, r.uuid, &bytes, &n);
    bool sound = n == kUuidLen;
    if (sound) std::memcpy(uuid, bytes, sizeof *uuid);
    db__str_free_str<S>(&bytes);
    DB__REQUIRE(h, sound, kSrc);
    return get_texts<S>(h, r, size1, text1, size2, text2);
}
DB__INSTANTIATE(db__view_get_view);

template <class S>
int32_t db__view_next_views(db_handle_t *h, const char *text1, const char *text2,
                            db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                            int32_t *count) {
    *count = 0;
    if (!*cursor) {
        DB__REQUIRE(h, (text1 == nullptr) == (text2 == nullptr), kSrc);
        views_state s{0, 0, 0, text1 != nullptr};
        if (s.filtered) {
            s.text1 = db__str_find_ascii_str<S>(h, text1);
            s.text2 = db__str_find_ascii_str<S>(h, text2);
            if ((*text1 && !s.text1) || (*text2 && !s.text2)) return 0;
        }
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<views_state>(*cursor) = s;
    }
    views_state *s = db__cursor_state<views_state>(*cursor);
    text2_key at{s->text2, s->last};
    int32_t st = d_lookup_key(S::VIEW_F::by_text2, &at, &h->task, -1);
    if (!ended(st)) DB__CHECK(h, st, kSrc);
    while (*count < max) {
        st = d_next_key(S::VIEW_F::by_text2, &h->task, -1);
        if (ended(st)) break;
        DB__CHECK(h, st, kSrc);
        text2_key k{};
        DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
        if (s->filtered) {
            if (k.text2 != s->text2) break;
            db__str_id_t t1 = 0;
            DB__CHECK(h, d_read_field(S::VIEW_F::text1, &t1, &h->task, -1), kSrc);
            if (t1 != s->text1) continue;
        }
        s->text2 = k.text2;
        s->last = k.dbid;
        dbids[(*count)++] = k.dbid;
    }
    if (*count < max) db__cursor_close(h, cursor);
    return 0;
}
DB__INSTANTIATE(db__view_next_views);

template <class S>
void db__view_add_ref(db_handle_t *h, tbs_dbid_t view) {
    view_t<S> r = read_view<S>(h, view, __LINE__);
    DB__REQUIRE(h, r.ref_count < INT32_MAX, kSrc);
    ++r.ref_count;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__view_add_ref);

template <class S>
void db__view_drop_ref(db_handle_t *h, tbs_dbid_t view) {
    view_t<S> r = read_view<S>(h, view, __LINE__);
    DB__REQUIRE(h, r.ref_count > 0, kSrc);
    if (--r.ref_count > 0) {
        DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
        return;
    }
    db__misc_really_find_dbid<S>(h, S::VIEW_F::dbid, view, kSrc, __LINE__);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    db__str_delete_str<S>(h, r.uuid);
    db__str_delete_str<S>(h, r.text1);
    db__str_delete_str<S>(h, r.text2);
}
DB__INSTANTIATE(db__view_drop_ref);

// ---- view db objects ----

template <class S>
void db__view_db_create_obj(db_handle_t *h, tbs_dbid_t dbid) {
    typename S::VIEW_DB_t r{dbid, 0};
    DB__CHECK(h, d_create_record(S::VIEW_DB, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__view_db_create_obj);

template <class S>
void db__view_db_delete_obj(db_handle_t *h, tbs_dbid_t dbid) {
    find_view_db<S>(h, dbid, __LINE__);
    typename S::VIEW_DB_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    if (r.view) db__view_drop_ref<S>(h, r.view);
}
DB__INSTANTIATE(db__view_db_delete_obj);

template <class S>
void db__view_db_set_info(db_handle_t *h, tbs_dbid_t dbid, const char *text1, const char *text2) {
    find_view_db<S>(h, dbid, __LINE__);
    typename S::VIEW_DB_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    if (r.view) {
        db__view_update_view<S>(h, r.view, text1, text2);
        return;
    }
    tbs_oid_t oid;
    db__obj_dbid_to_oid<S>(h, dbid, &oid);
    tbs_uuid_t uuid;
    tbs_oid_to_uuid(&oid, &uuid);
    r.view = db__view_create_view<S>(h, &uuid, text1, text2);
    db__view_add_ref<S>(h, r.view);
    find_view_db<S>(h, dbid, __LINE__);
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__view_db_set_info);

template <class S>
int32_t db__view_db_get_info(db_handle_t *h, tbs_dbid_t dbid, int32_t size1, char *text1,
                             int32_t size2, char *text2) {
    find_view_db<S>(h, dbid, __LINE__);
    tbs_dbid_t view = 0;
    DB__CHECK(h, d_read_field(S::VIEW_DB_F::view, &view, &h->task, -1), kSrc);
    if (view == 0) return 0;
    return get_texts<S>(h, read_view<S>(h, view, __LINE__), size1, text1, size2, text2);
}
DB__INSTANTIATE(db__view_db_get_info);

template <class S>
int32_t db__view_db_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                              int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    if (!*cursor) DB__REQUIRE(h, mtype == VOB_MTYPE_VIEW_DB, kSrc);
    return db__obj_next_objs_util<S>(h, mtype, S::VIEW_DB_F::dbid, 0, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__view_db_next_objs);

// The registry's entries of view db objects (25).
template <class S>
void db__view_kind_create(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t, tbs_dbid_t) {
    db__view_db_create_obj<S>(h, dbid);
}
DB__INSTANTIATE(db__view_kind_create);
template <class S>
int32_t db__view_kind_delete(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t) {
    db__view_db_delete_obj<S>(h, dbid);
    return 0;
}
DB__INSTANTIATE(db__view_kind_delete);
template <class S>
int32_t db__view_kind_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    return db__view_db_next_objs<S>(h, mtype, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__view_kind_next_objs);

// ---- associations (schema 80) ----

template <class S>
void db__tqx_view_set_activity(db_handle_t *h, tbs_dbid_t view, tbs_dbid_t activity) {
    set_assoc<S>(h, view, activity, activity_fields<S>());
}
DB__INSTANTIATE80(db__tqx_view_set_activity);
template <class S>
void db__tqx_view_get_activity(db_handle_t *h, tbs_dbid_t view, tbs_dbid_t *activity) {
    *activity = read_view<S>(h, view, __LINE__).activity;
}
DB__INSTANTIATE80(db__tqx_view_get_activity);
template <class S>
void db__tqx_view_remove_activity(db_handle_t *h, tbs_dbid_t view) {
    remove_assoc<S>(h, view, activity_fields<S>());
}
DB__INSTANTIATE80(db__tqx_view_remove_activity);
template <class S>
void db__tqx_view_set_stream(db_handle_t *h, tbs_dbid_t view, tbs_dbid_t stream) {
    set_assoc<S>(h, view, stream, stream_fields<S>());
}
DB__INSTANTIATE80(db__tqx_view_set_stream);
template <class S>
void db__tqx_view_get_stream(db_handle_t *h, tbs_dbid_t view, tbs_dbid_t *stream) {
    *stream = read_view<S>(h, view, __LINE__).stream;
}
DB__INSTANTIATE80(db__tqx_view_get_stream);
template <class S>
void db__tqx_view_remove_stream(db_handle_t *h, tbs_dbid_t view) {
    remove_assoc<S>(h, view, stream_fields<S>());
}
DB__INSTANTIATE80(db__tqx_view_remove_stream);
template <class S>
int32_t db__tqx_view_get_all_activity_assocs(db_handle_t *h, db__cursor_t **cursor, int32_t max,
                                             db__view_assoc_t *pairs, int32_t *count) {
    return all_assocs<S>(h, cursor, max, pairs, count, activity_fields<S>());
}
DB__INSTANTIATE80(db__tqx_view_get_all_activity_assocs);
template <class S>
int32_t db__tqx_view_get_all_stream_assocs(db_handle_t *h, db__cursor_t **cursor, int32_t max,
                                           db__view_assoc_t *pairs, int32_t *count) {
    return all_assocs<S>(h, cursor, max, pairs, count, stream_fields<S>());
}
DB__INSTANTIATE80(db__tqx_view_get_all_stream_assocs);
