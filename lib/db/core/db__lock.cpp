/*
 * Keeps one lock record per object and takes engine group locks for an area. Object locks go
 * through find_lock, which leaves the record current for the read, delete or refusal that follows.
 * The exempt users are strings of their own; the record holds only the id of one more string that
 * packs their ids, built in db__lock_set_lock and unpacked by exempt_ids. Since string calls move
 * the engine's current record, it must be found again before a delete. The area lock shares none
 * of this state.
 */
#include "lib/db/core/db__lock.h"

#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "lib/db/core/db__str.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_lock.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/ks/imsg.h"
#include "lib/ks/stg.h"

namespace {

constexpr char SRC[] = "lib/db/db__lock";
constexpr int MSG_LOCK_TIMEOUT = 90;  // "Timeout getting lock in VOB "%s".\n"

// The record types whose files make up each area, per schema.
constexpr std::array<int32_t, 4> kArea1_80 = {44, 43, 20, 36};
constexpr std::array<int32_t, 1> kArea2_80 = {46};
constexpr std::array<int32_t, 2> kArea1_54 = {18, 25};
constexpr std::array<int32_t, 1> kArea2_54 = {28};

template <class S>
std::span<const int32_t> area_records(int32_t area) {
    if constexpr (S::v54) {
        if (area == 1) return kArea1_54;
        if (area == 2) return kArea2_54;
    } else {
        if (area == 1) return kArea1_80;
        if (area == 2) return kArea2_80;
    }
    return {};
}

// Makes the lock of obj current: true when there is one.
template <class S>
bool find_lock(db_handle_t *h, tbs_dbid_t obj) {
    int32_t st = d_lookup_key(S::OBJ_LOCK_F::dbid, &obj, &h->task, -1);
    if (st == DBE_NOT_FOUND) return false;
    DB__CHECK(h, st, SRC);
    return true;
}

// The string ids of the current lock's exempt list.
template <class S>
std::vector<db__str_id_t> exempt_ids(db_handle_t *h, typename S::OBJ_LOCK_t *rec) {
    DB__CHECK(h, d_read_record(rec, &h->task, -1), SRC);
    std::vector<db__str_id_t> ids;
    if (rec->exempt == 0) return ids;
    char *bytes = nullptr;
    int32_t len = 0;
    db__str_get_str<S>(h, rec->exempt, &bytes, &len);
    // An address list: one little-endian word of addr_bytes per element.
    constexpr int W = S::addr_bytes;
    // The buffer is freed before the error is raised, since nothing after the raise would do it.
    if (len % W != 0) {
        db__str_free_str<S>(&bytes);
        db__err_internal(h, SRC, __LINE__);
    }
    ids.resize(size_t(len / W));
    for (size_t i = 0; i < ids.size(); ++i) {
        uint64_t v = 0;
        // Goes from the highest byte down, the reverse of the packing in db__lock_set_lock: bytes
        // 05 01 and then zeros give 0x0105, 261.
        for (int b = W - 1; b >= 0; --b) v = v << 8 | uint8_t(bytes[i * W + size_t(b)]);
        ids[i] = db__str_id_t(v);
    }
    db__str_free_str<S>(&bytes);
    return ids;
}

// Names handed out so far, freed when a raise leaves them behind.
struct names_t {
    std::vector<char *> v;
    ~names_t() {
        for (char *p : v) stg_free(p);
    }
};

// The cursor state of the lock listing: the last dbid returned.
struct next_state {
    tbs_dbid_t last;
};

}  // namespace

template <class S>
void db__lock_set_lock(db_handle_t *h, tbs_dbid_t obj, const vob_lock_info_t *exempt, int32_t flags) {
    const int32_t n = exempt ? exempt->n_users : 0;
    // The list's bytes must fit one string.
    constexpr int W = S::addr_bytes;
    // n * W must stay within int32_t, as the string length is passed as one: with 8-byte ids up to
    // 268435455 users. A null array is accepted only with n 0.
    DB__REQUIRE(h, n >= 0 && n <= 0x7fffffff / W && (n == 0 || exempt->users), SRC);
    // Checked before the first string is stored, so a refused second lock adds no string uses.
    DB__REQUIRE(h, !find_lock<S>(h, obj), SRC);
    std::vector<uint8_t> list(size_t(n) * W);
    for (int32_t i = 0; i < n; ++i) {
        // A null name is stored as the empty string. A name listed twice is stored twice, which
        // db__lock_delete_lock matches with one delete per list entry.
        db__str_id_t id = db__str_store_ascii_str<S>(h, exempt->users[i] ? exempt->users[i] : "");
        for (int b = 0; b < W; ++b) list[size_t(i) * W + size_t(b)] = uint8_t(uint64_t(id) >> (8 * b));
    }
    typename S::OBJ_LOCK_t rec{};
    rec.dbid = obj;
    rec.exempt = db__str_store_str<S>(h, list.data(), int32_t(list.size()));
    rec.flags = flags;
    DB__CHECK(h, d_create_record(S::OBJ_LOCK, &rec, &h->task, -1), SRC);
}
DB__INSTANTIATE(db__lock_set_lock);

template <class S>
int32_t db__lock_check_locks(db_handle_t *h, const tbs_dbid_t *objs, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (find_lock<S>(h, objs[i])) return 1;
    return 0;
}
DB__INSTANTIATE(db__lock_check_locks);

template <class S>
int32_t db__lock_get_lock_info(db_handle_t *h, tbs_dbid_t obj, vob_lock_info_t *exempt,
                               int32_t *flags) {
    // Cleared before the lookup, so that an object without a lock leaves a list
    // db__lock_free_lock_info accepts; *flags is then left unset.
    exempt->n_users = 0;
    exempt->users = nullptr;
    if (!find_lock<S>(h, obj)) return 0;
    typename S::OBJ_LOCK_t rec{};
    std::vector<db__str_id_t> ids = exempt_ids<S>(h, &rec);
    names_t names;
    for (db__str_id_t id : ids) names.v.push_back(db__str_get_ascii_str<S>(h, id));
    // One slot more than needed keeps the request above 0 bytes, so with an empty list a null
    // result still means failure.
    auto **arr = static_cast<char **>(stg_malloc(sizeof(char *) * (ids.size() + 1)));
    if (!arr) db__err_fatal(SRC, __LINE__);
    if (!ids.empty()) std::memcpy(arr, names.v.data(), sizeof(char *) * ids.size());
    // The pointers now belong to the caller's array; without this the destructor would free them
    // too.
    names.v.clear();
    exempt->n_users = int32_t(ids.size());
    exempt->users = arr;
    *flags = rec.flags;
    return 1;
}
DB__INSTANTIATE(db__lock_get_lock_info);

template <class S>
void db__lock_free_lock_info(db_handle_t *, vob_lock_info_t *exempt) {
    if (exempt->users)
        for (int32_t i = 0; i < exempt->n_users; ++i) stg_free(exempt->users[i]);
    stg_free(exempt->users);
    exempt->users = nullptr;
    exempt->n_users = 0;
}
DB__INSTANTIATE(db__lock_free_lock_info);

template <class S>
void db__lock_delete_lock(db_handle_t *h, tbs_dbid_t obj) {
    DB__REQUIRE(h, find_lock<S>(h, obj), SRC);
    typename S::OBJ_LOCK_t rec{};
    std::vector<db__str_id_t> ids = exempt_ids<S>(h, &rec);
    for (db__str_id_t id : ids) db__str_delete_str<S>(h, id);
    db__str_delete_str<S>(h, rec.exempt);
    // The string calls moved the engine's current record.
    DB__REQUIRE(h, find_lock<S>(h, obj), SRC);
    DB__CHECK(h, d_delete_record(&h->task, -1), SRC);
}
DB__INSTANTIATE(db__lock_delete_lock);

template <class S>
void db__lock_next_locks(db_handle_t *h, db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                         int32_t *count) {
    constexpr int32_t key = S::OBJ_LOCK_F::dbid;
    *count = 0;
    int32_t st;
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        st = d_first_key(key, &h->task, -1);
    } else {
        tbs_dbid_t last = db__cursor_state<next_state>(*cursor)->last;
        // The last object may have lost its lock since the previous call; a miss is fine, as the
        // next key is then the first one above it.
        st = d_lookup_key(key, &last, &h->task, -1);
        if (st != DBE_OK && st != DBE_NOT_FOUND) DB__CHECK(h, st, SRC);
        st = d_next_key(key, &h->task, -1);
    }
    while (*count < max && st == DBE_OK) {
        tbs_dbid_t d = 0;
        DB__CHECK(h, d_read_key(&d, &h->task), SRC);
        dbids[(*count)++] = d;
        db__cursor_state<next_state>(*cursor)->last = d;
        // Steps on even when max is reached, so a batch that ends with the last lock closes the
        // cursor at once: locks 5 and 9 with max 2 are returned and the listing is finished in the
        // same call.
        st = d_next_key(key, &h->task, -1);
    }
    if (st != DBE_OK && st != DBE_NOT_FOUND) DB__CHECK(h, st, SRC);
    if (st == DBE_NOT_FOUND) db__cursor_close(h, cursor);
}
DB__INSTANTIATE(db__lock_next_locks);

template <class S>
int32_t db__lock_area(db_handle_t *h, int32_t area, char lock_char, int32_t tries) {
    std::span<const int32_t> recs = area_records<S>(area);
    std::array<dbe_lock_item, 4> items{};
    for (size_t i = 0; i < recs.size(); ++i) items[i] = {10000 + recs[i], lock_char};
    // Stays -1, and the result 0, when tries is 0 or less.
    int32_t st = -1;
    for (int32_t i = 0; i < tries; ++i) {
        st = d_lock_group(int(recs.size()), items.data(), &h->task, -1);
        if (st == 0) break;
        // Only a time-out is tried again; any other failure is raised at once.
        if (st != DBE_LOCK_UNAVAILABLE) DB__CHECK(h, st, SRC);
        imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), MSG_LOCK_TIMEOUT,
                   h->directory ? h->directory : "");
    }
    return st == 0 ? 1 : 0;
}
DB__INSTANTIATE(db__lock_area);
