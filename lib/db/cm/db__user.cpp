/*
 * Stores users as a record holding string ids, plus a set of identity records that each tie the
 * user to a domain. Texts and images go through the string store, so replacing or deleting one
 * means dropping its id there, and each identity is paired with a reference on its domain. Most
 * calls find the user by dbid first, which makes it the engine's current record, and then read,
 * write or walk from there. Lookups go the other way, from a text to its string id, to an identity
 * record and up to its owner.
 */
#include "lib/db/cm/db__user.h"

#include <cstdlib>

#include "lib/db/cm/db__domain.h"
#include "lib/db/core/db__kind.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__ref.h"
#include "lib/db/core/db__str.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/ks/stg.h"

namespace {

constexpr char kSrc[] = "lib/db/db__user";
constexpr vob_mtype_t kMtypeUser = 32;

template <class S>
using user_t = typename S::USER_INFO_t;
template <class S>
using ident_t = typename S::USER_INFO_2_t;

// Key 70003 / 70004: (domain, string id); schema 53 has no pad.
struct ident_key {
    tbs_dbid_t domain;
#if !ORVO_DB_SCHEMA53
    uint32_t pad;
#endif
    db__str_id_t text;
};

// Leaves the user's record current, which the later d_write_record and d_current_to_owner calls of
// the callers rely on. The line is passed in so that an error names the caller's place.
template <class S>
user_t<S> read_user(db_handle_t *h, tbs_dbid_t user, int line) {
    db__misc_really_find_dbid<S>(h, S::USER_INFO_F::dbid, user, kSrc, line);
    user_t<S> r{};
    db__err_check(h, d_read_record(&r, &h->task, -1), kSrc, line);
    return r;
}

// Deletes every identity of the user (its record current), with their
// strings and domain references.
template <class S>
void clear_identities(db_handle_t *h, tbs_dbid_t user) {
    db__misc_really_find_dbid<S>(h, S::USER_INFO_F::dbid, user, kSrc, __LINE__);
    DB__CHECK(h, d_current_to_owner(S::SET_USER_IDENTITIES, &h->task, -1), kSrc);
    for (;;) {
        // The first member is asked for afresh on each pass, because the previous one has been
        // deleted. The record is read before its deletion, since the string and domain ids are
        // needed afterwards.
        int32_t st = d_first_member(S::SET_USER_IDENTITIES, &h->task, -1);
        if (st == DBE_END_OF_SET) return;
        DB__CHECK(h, st, kSrc);
        ident_t<S> r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
        db__str_delete_str<S>(h, r.login);
        db__str_delete_str<S>(h, r.identity);
        db__domain_drop_ref<S>(h, r.domain);
    }
}

template <class S>
tbs_dbid_t lookup(db_handle_t *h, int32_t key, tbs_dbid_t domain, const char *text) {
    db__str_id_t id = db__str_find_ascii_str<S>(h, text);
    if (id == 0) return 0;
    // pad is left out of the initialiser, which zeroes it, so the key holds no stray bytes.
    ident_key k{.domain = domain, .text = id};
    int32_t st = d_lookup_key(key, &k, &h->task, -1);
    if (st == DBE_NOT_FOUND) return 0;
    DB__CHECK(h, st, kSrc);
    // The key lookup made the identity record current; the user is its owner in the set.
    DB__CHECK(h, d_find_owner(S::SET_USER_IDENTITIES, &h->task, -1), kSrc);
    tbs_dbid_t user = 0;
    DB__CHECK(h, d_read_field(S::USER_INFO_F::dbid, &user, &h->task, -1), kSrc);
    return user;
}

}  // namespace

template <class S>
void db__user_create_obj(db_handle_t *h, tbs_dbid_t user) {
    user_t<S> r{};
    r.dbid = user;
    DB__CHECK(h, d_create_record(S::USER_INFO, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__user_create_obj);

template <class S>
void db__user_set_info(db_handle_t *h, tbs_dbid_t user, const vob_user_info_t *info) {
    DB__REQUIRE(h, info->n_pairs >= 0 && (info->n_pairs == 0 || info->pairs), kSrc);
    db__str_id_t s1 = db__str_store_ascii_str<S>(h, info->str1);
    db__str_id_t s2 = db__str_store_ascii_str<S>(h, info->str2);
    // The new strings are stored before this read, so nothing between reading and writing the
    // record can move the engine off the user.
    user_t<S> r = read_user<S>(h, user, __LINE__);
    db__str_id_t old1 = r.info1, old2 = r.info2;
    r.info1 = s1;
    r.info2 = s2;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    clear_identities<S>(h, user);
    for (int32_t i = 0; i < info->n_pairs; ++i) {
        const vob_dbid_name_pair_t &p = info->pairs[i];
        ident_t<S> id{};
        id.domain = p.dbid;
        id.login = db__str_store_ascii_str<S>(h, p.str1);
        id.identity = db__str_store_ascii_str<S>(h, p.str2);
        // Storing strings and connecting the previous identity may have moved the current record,
        // so the user is found again and made the set's owner before each new identity is created
        // and connected.
        db__misc_really_find_dbid<S>(h, S::USER_INFO_F::dbid, user, kSrc, __LINE__);
        DB__CHECK(h, d_current_to_owner(S::SET_USER_IDENTITIES, &h->task, -1), kSrc);
        DB__CHECK(h, d_create_record(S::USER_INFO_2, &id, &h->task, -1), kSrc);
        DB__CHECK(h, d_connect_member(S::SET_USER_IDENTITIES, &h->task, -1), kSrc);
        // Matches the reference that clear_identities drops for each identity it deletes.
        db__domain_add_ref<S>(h, p.dbid);
    }
    // The old texts are dropped last, when the record no longer points at them and any equal new
    // text has already been stored.
    db__str_delete_str<S>(h, old1);
    db__str_delete_str<S>(h, old2);
}
DB__INSTANTIATE(db__user_set_info);

template <class S>
void db__user_get_info(db_handle_t *h, tbs_dbid_t user, vob_user_info_t *info) {
    *info = {};
    user_t<S> r = read_user<S>(h, user, __LINE__);
    DB__CHECK(h, d_current_to_owner(S::SET_USER_IDENTITIES, &h->task, -1), kSrc);
    int32_t n = 0;
    DB__CHECK(h, d_member_count(S::SET_USER_IDENTITIES, &n, &h->task, -1), kSrc);
    DB__REQUIRE(h, n >= 0, kSrc);
    // What is read so far is freed when a read or a check unwinds.
    struct guard {
        vob_user_info_t *info;
        bool keep = false;
        ~guard() {
            if (!keep) db__user_free_info<S>(info);
        }
    } g{info};
    if (n > 0) {
        info->pairs = static_cast<vob_dbid_name_pair_t *>(stg_malloc(sizeof *info->pairs * size_t(n)));
        if (!info->pairs) db__err_internal(h, kSrc, __LINE__);
    }
    int32_t got = 0;
    int32_t st = d_first_member(S::SET_USER_IDENTITIES, &h->task, -1);
    // The bound on got keeps the loop inside the array sized from the count. With a count of 2 and
    // 3 members, the loop stops at 2 with st still DBE_OK; with 1 member it stops at 1. Both are
    // refused below.
    while (st == DBE_OK && got < n) {
        ident_t<S> id{};
        DB__CHECK(h, d_read_record(&id, &h->task, -1), kSrc);
        vob_dbid_name_pair_t &p = info->pairs[got];
        p = {id.domain, nullptr, nullptr};
        // The slot is set to null texts and counted before its strings are read, so if one of
        // those reads fails the guard frees exactly the slots that were filled in.
        info->n_pairs = ++got;
        p.str1 = db__str_get_ascii_str<S>(h, id.login);
        p.str2 = db__str_get_ascii_str<S>(h, id.identity);
        st = d_next_member(S::SET_USER_IDENTITIES, &h->task, -1);
    }
    if (st != DBE_END_OF_SET && st != DBE_OK) DB__CHECK(h, st, kSrc);
    // A member count that does not match the members is stored damage.
    DB__REQUIRE(h, got == n && st == DBE_END_OF_SET, kSrc);
    info->str1 = db__str_get_ascii_str<S>(h, r.info1);
    info->str2 = db__str_get_ascii_str<S>(h, r.info2);
    g.keep = true;
}
DB__INSTANTIATE(db__user_get_info);

template <class S>
void db__user_free_info(vob_user_info_t *info) {
    db__str_free_str<S>(&info->str1);
    db__str_free_str<S>(&info->str2);
    // A count without an array is ignored, which lets this run on a result that was only partly
    // built.
    for (int32_t i = 0; info->pairs && i < info->n_pairs; ++i) {
        db__str_free_str<S>(&info->pairs[i].str1);
        db__str_free_str<S>(&info->pairs[i].str2);
    }
    stg_free(info->pairs);
    info->pairs = nullptr;
    info->n_pairs = 0;
}
DB__INSTANTIATE(db__user_free_info);

template <class S>
void db__user_set_image(db_handle_t *h, tbs_dbid_t user, vob_image_kind_t kind, const void *bytes,
                        int32_t length) {
    DB__REQUIRE(h, length >= 0, kSrc);
    db__str_id_t image = db__str_store_str<S>(h, bytes, length);
    user_t<S> r = read_user<S>(h, user, __LINE__);
    // The old id is kept aside so that the old image is dropped only after the record points to
    // the new one.
    db__str_id_t old = r.image;
    r.image = image;
    r.image_kind = kind;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    db__str_delete_str<S>(h, old);
}
DB__INSTANTIATE(db__user_set_image);

template <class S>
void db__user_get_image(db_handle_t *h, tbs_dbid_t user, vob_image_kind_t *kind, char **bytes,
                        int32_t *length) {
    user_t<S> r = read_user<S>(h, user, __LINE__);
    db__str_get_str<S>(h, r.image, bytes, length);
    *kind = r.image_kind;
}
DB__INSTANTIATE(db__user_get_image);

template <class S>
void db__user_free_image(char *bytes) {
    // Only this function's copy of the pointer is passed on, so the caller's own pointer keeps its
    // old value and must not be used again.
    db__str_free_str<S>(&bytes);
}
DB__INSTANTIATE(db__user_free_image);

template <class S>
tbs_dbid_t db__user_lookup_login_name(db_handle_t *h, tbs_dbid_t domain, const char *login) {
    return lookup<S>(h, S::USER_INFO_2_F::by_login, domain, login);
}
DB__INSTANTIATE(db__user_lookup_login_name);

template <class S>
tbs_dbid_t db__user_lookup_identity(db_handle_t *h, tbs_dbid_t domain, const char *identity) {
    return lookup<S>(h, S::USER_INFO_2_F::by_identity, domain, identity);
}
DB__INSTANTIATE(db__user_lookup_identity);

template <class S>
int32_t db__user_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                           tbs_dbid_t *dbids, int32_t *count) {
    // The kind is checked only when a listing starts; a call that continues one passes its mtype
    // on unchecked here.
    if (!*cursor) DB__REQUIRE(h, mtype == kMtypeUser, kSrc);
    return db__obj_next_objs_util<S>(h, mtype, S::USER_INFO_F::dbid, 0, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__user_next_objs);

template <class S>
void db__user_add_ref(db_handle_t *h, tbs_dbid_t user) {
    db__ref_add<S>(h, S::USER_INFO_F::dbid, S::USER_INFO_F::ref_count, user, kSrc, __LINE__);
}
DB__INSTANTIATE(db__user_add_ref);

template <class S>
void db__user_drop_ref(db_handle_t *h, tbs_dbid_t user) {
    db__ref_drop<S>(h, S::USER_INFO_F::dbid, S::USER_INFO_F::ref_count, user, kSrc, __LINE__);
}
DB__INSTANTIATE(db__user_drop_ref);

template <class S>
int32_t db__user_delete_obj(db_handle_t *h, tbs_dbid_t user) {
    // This copy keeps the string ids usable after the record is deleted, and the count is tested
    // before anything is changed.
    user_t<S> r = read_user<S>(h, user, __LINE__);
    if (r.ref_count != 0) return 15;
    clear_identities<S>(h, user);
    // Clearing the identities moved the current record, and d_delete_record acts on whatever is
    // current.
    db__misc_really_find_dbid<S>(h, S::USER_INFO_F::dbid, user, kSrc, __LINE__);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    db__str_delete_str<S>(h, r.info1);
    db__str_delete_str<S>(h, r.info2);
    db__str_delete_str<S>(h, r.image);
    return 0;
}
DB__INSTANTIATE(db__user_delete_obj);

// The registry's entries of users (32).
DB__KIND_ENTRIES(user, db__user_create_obj, db__user_delete_obj, db__user_next_objs)
DB__INSTANTIATE(db__user_kind_create);
DB__INSTANTIATE(db__user_kind_delete);
DB__INSTANTIATE(db__user_kind_next_objs);
