/*
 * Keeps the derived object records, their name records and the link counts held per object and per
 * view. Callers pass dbids or oids; the find helpers turn them into the engine's current record,
 * which the next read, write or delete then acts on. That currency lives in the handle's task and
 * is shared by the calls made through it, so it is set again after calls that may move it.
 * Setting, moving or deleting an object also adjusts the references on its container, view and
 * configuration record. Listings return batches and keep their position in a cursor, closed once
 * the walk runs out.
 */
#include "lib/db/core/db__do.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>
#include <vector>

#include "lib/db/core/db__container.h"
#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__key_resume.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__str.h"
#include "lib/db/core/db__ver.h"
#include "lib/db/core/db__view.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/ks/imsg.h"
#include "lib/ks/stg.h"

// Named, not anonymous: the iterators' lambdas capture these types.
namespace db__do_impl {

constexpr char kSrc[] = "lib/db/db__do";
// The first two are lower bounds on how many keys one listing call may examine, so that a small
// max still makes progress through entries that do not match. The third bounds the records one
// call of the all-views walk goes through.
constexpr int32_t kKindFloor = 128, kStorageFloor = 1024, kViewsLimit = 1024;
constexpr int32_t kTopKind = 2;
// "Derived object link count for %s went negative (%d)\n"
constexpr int kMsgNegative = 35;
constexpr tbs_dbid_t kTopDbid = 0x7fffffff;

template <class S>
using do_t = typename S::DERIVED_OBJ_t;
template <class S>
using name_t = typename S::DO_NAME_t;
template <class S>
using total_t = typename S::DO_LINK_TOTAL_t;
template <class S>
using count_t = typename S::DO_LINK_COUNT_t;

// Both statuses mean that a key walk has run out of entries, which callers treat as an ordinary
// result and not as an engine error.
bool ended(int32_t st) { return st == DBE_NOT_FOUND || st == DBE_END_OF_SET; }

// Kinds that also have a record kept by the db__ver functions, created and deleted together with
// the derived object record.
bool is_version_kind(vob_mtype_t m) { return m == 3 || m == 6 || m == 8; }
// Kinds that db__do_next_objs accepts for a new listing; 6 is the one that is a version kind too.
bool is_do_kind(vob_mtype_t m) { return m == 6 || m == 9 || m == 22 || m == 26; }

// Key 44006 and key 45007 values.
struct storage_key {
    // Ordered by dbid first, so one object's entry can be found without knowing its storage, while
    // a search by storage has to go through the objects one by one.
    tbs_dbid_t dbid;
    tbs_dbid_t storage;
};
// The leaf's string id is one word in the schema-53 build (no gap).
struct name_key {
    tbs_dbid_t dir;
#if ORVO_DBE_ADDR_BITS != 32
    // Spells out the gap before the wider leaf id, so that it is a named, zeroed member of the key
    // value; the static_assert below pins the total of 32 bytes, or 24 without the gap.
    uint32_t pad;
#endif
    db__str_id_t leaf;
    uint32_t shop1, shop2;
    int32_t kind;
    tbs_dbid_t dbid;
};
static_assert(sizeof(name_key) == (sizeof(db__str_id_t) == 4 ? 24 : 32));
// Keys 47005 and 47006: two hashes.
struct hash_pair {
    uint32_t first, second;
};

// Makes the derived object record current; a missing one is a dbid error.
template <class S>
void find_do(db_handle_t *h, tbs_dbid_t dbid, int line) {
    // The storage is not known here, so the search starts at storage 0. For dbid 50 stored under
    // 7, the lookup of {50, 0} misses and the next key is {50, 7}, whose dbid matches; a next key
    // of {51, 3} would mean that object 50 has no record.
    const storage_key at{dbid, 0};
    int32_t st = d_lookup_key(S::DERIVED_OBJ_F::by_storage, &at, &h->task, -1);
    if (st == DBE_OK) return;
    if (st != DBE_NOT_FOUND) db__err_check(h, st, kSrc, line);
    st = d_next_key(S::DERIVED_OBJ_F::by_storage, &h->task, -1);
    if (st == DBE_OK) {
        storage_key k{};
        db__err_check(h, d_read_key(&k, &h->task), kSrc, line);
        if (k.dbid == dbid) return;
    } else if (!ended(st)) {
        db__err_check(h, st, kSrc, line);
    }
    // The step above may have ended in success on another object's key, so the status is set back
    // to not found before the dbid error is raised.
    db_status = DBE_NOT_FOUND;
    db__err_check_dbid_err(h, dbid, kSrc, line);
}

// Returns a copy and leaves the record current, so a caller may write or delete it directly as
// long as no other database call comes between.
template <class S>
do_t<S> read_do(db_handle_t *h, tbs_dbid_t dbid, int line) {
    find_do<S>(h, dbid, line);
    do_t<S> r{};
    db__err_check(h, d_read_record(&r, &h->task, -1), kSrc, line);
    return r;
}

// A location's reference by its kind: a container, or (kind 0) a view.
template <class S>
void location_ref(db_handle_t *h, int32_t kind, tbs_dbid_t location, int step) {
    // Location 0 means no location and holds no reference, which lets callers pass old and new
    // values without testing them.
    if (location == 0) return;
    if (kind != 0) {
        if (step > 0) db__container_add_ref<S>(h, location);
        else db__container_drop_ref<S>(h, location);
    } else {
        if (step > 0) db__view_add_ref<S>(h, location);
        else db__view_drop_ref<S>(h, location);
    }
}

// Makes the record current and the owner of its name set.
template <class S>
void own_names(db_handle_t *h, tbs_dbid_t dbid) {
    find_do<S>(h, dbid, __LINE__);
    DB__CHECK(h, d_current_to_owner(S::SET_DO_NAMES, &h->task, -1), kSrc);
}

// Removes the name records one at a time, each with its stored leaf string. The derived object
// record itself stays, but it is not current in a way callers rely on: they find it again before
// writing or deleting it.
template <class S>
void db__do_delete_names(db_handle_t *h, tbs_dbid_t dbid) {
    own_names<S>(h, dbid);
    for (;;) {
        // Asks for the first member on each pass, because the previous first one has just been
        // deleted.
        int32_t st = d_first_member(S::SET_DO_NAMES, &h->task, -1);
        if (st == DBE_END_OF_SET) break;
        DB__CHECK(h, st, kSrc);
        // The leaf id has to be read before the record goes, since the string is released only
        // afterwards.
        db__str_id_t leaf = 0;
        DB__CHECK(h, d_read_field(S::DO_NAME_F::leaf, &leaf, &h->task, -1), kSrc);
        DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
        db__str_delete_str<S>(h, leaf);
        // Deleting the record and its string moves the currency, so the owner is set again before
        // the set is read.
        own_names<S>(h, dbid);
    }
    db_status = 0;
}

// The addresses of the name records, in set order.
template <class S>
std::vector<db_address> name_addresses(db_handle_t *h, tbs_dbid_t dbid) {
    // Addresses are gathered before anything is changed, so the caller can rewrite the records
    // without disturbing a set walk in progress.
    own_names<S>(h, dbid);
    std::vector<db_address> out;
    for (int32_t st = d_first_member(S::SET_DO_NAMES, &h->task, -1); st != DBE_END_OF_SET;
         st = d_next_member(S::SET_DO_NAMES, &h->task, -1)) {
        DB__CHECK(h, st, kSrc);
        db_address a = 0;
        DB__CHECK(h, d_get_current_address(&a, &h->task, -1), kSrc);
        out.push_back(a);
    }
    db_status = 0;
    return out;
}

// A pool is accepted only together with a container location: kind and location must both be
// nonzero when pool is nonzero.
template <class S>
void check_location(db_handle_t *h, int32_t kind, tbs_dbid_t location, tbs_dbid_t pool) {
    DB__REQUIRE(h, pool == 0 || (kind != 0 && location != 0), kSrc);
}

// The leaf's id for a listing: false when the leaf was never stored.
template <class S>
bool leaf_id(db_handle_t *h, const char *leaf, db__str_id_t *id) {
    *id = 0;
    // A null or empty leaf gives id 0 and success. A plain name listing then matches the whole
    // directory, while a shopping listing still compares the leaf and matches id 0 only.
    if (!leaf || !*leaf) return true;
    *id = db__str_find_ascii_str<S>(h, leaf);
    return *id != 0;
}

// Position of a listing by kind. db__do_next_objs reads the mtype through the cursor before it
// knows whose state it holds, so the mtype must stay at the front.
struct kind_state {
    vob_mtype_t mtype;  // first, as every kind listing's cursor
    storage_key at;
};
struct storage_state {
    tbs_dbid_t storage;
    int32_t is_pool;
    storage_key at;
};
// The walk's fixed part (directory, leaf, shopping values) and position.
struct name_state {
    // Values that define the listing, set once when the cursor is created; at starts out equal to
    // them and moves on with the walk.
    name_key fixed;
    name_key at;
    int32_t any_leaf, fixed_shop2;
};

// Whether every caller item agrees with the stored list: no stored item
// with its first word, or one with both its words.
bool items_agree(const db__cr_item_t *mine, int32_t n, const db__cr_item_t *stored, int32_t m) {
    // A stored item with the same first word but another second word is a conflict unless a full
    // match exists too. Caller item (5, 1) fails against stored {(5, 2)}, but passes against {(7,
    // 2)}, which does not name it, and against {(5, 2), (5, 1)}. An empty list on either side
    // agrees.
    for (int32_t i = 0; i < n; ++i) {
        bool named = false, equal = false;
        for (int32_t j = 0; j < m && !equal; ++j) {
            if (stored[j].hash1 != mine[i].hash1) continue;
            named = true;
            equal = stored[j].hash2 == mine[i].hash2;
        }
        if (named && !equal) return false;
    }
    return true;
}

// Shared walk of the plain and the shopping listings. Directory, leaf and shopping values are
// taken from the arguments only when the cursor is created and from its state later; shopping,
// items and item_count are read on each call, so a caller must repeat them unchanged.
template <class S>
void name_walk(db_handle_t *h, tbs_dbid_t dir, const char *leaf, bool shopping, uint32_t shop1,
               uint32_t shop2, db__cursor_t **cursor, const db__cr_item_t *items,
               int32_t item_count, int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    *count = 0;
    if (!*cursor) {
        db__str_id_t id = 0;
        // A leaf that was never stored cannot be in a name record, so the listing is empty and no
        // cursor is created.
        if (!leaf_id<S>(h, leaf, &id)) return;
        *cursor = db__cursor_create(h, nullptr);
        name_state s{};
        s.at.dir = dir;
        s.at.leaf = id;
        s.at.shop1 = shopping ? shop1 : 0;
        s.at.shop2 = shopping ? shop2 : 0;
        s.at.kind = kTopKind;
        s.at.dbid = kTopDbid;
        s.fixed = s.at;
        s.any_leaf = id == 0 && !shopping;
        // A shop2 of 0 leaves that value open: the listing then accepts each shop2 under the given
        // shop1.
        s.fixed_shop2 = shopping && shop2 != 0;
        *db__cursor_state<name_state>(*cursor) = s;
    }
    name_state *s = db__cursor_state<name_state>(*cursor);
    const name_key fixed = s->fixed;
    const bool any_leaf = s->any_leaf != 0;
    const bool fixed_shop2 = s->fixed_shop2 != 0;
    // Tells whether an entry still belongs to the listing, by the leading parts of the key only;
    // kind and dbid vary freely within it.
    auto same = [&](const name_key &k) {
        if (k.dir != fixed.dir || (!any_leaf && k.leaf != fixed.leaf)) return false;
        if (!shopping) return true;
        return k.shop1 == fixed.shop1 && (!fixed_shop2 || k.shop2 == fixed.shop2);
    };
    // Decides whether a matching entry is returned. With caller items, the item list stored with
    // the name must agree with them, else the entry is passed over.
    auto take = [&](const name_key &k, int32_t i) {
        if (shopping && item_count > 0) {
            db__str_id_t list = 0;
            DB__CHECK(h, d_read_field(S::DO_NAME_F::shop_items, &list, &h->task, -1), kSrc);
            char *bytes = nullptr;
            int32_t len = 0;
            db__str_get_str<S>(h, list, &bytes, &len);
            // The stored bytes must be a whole number of items. The string is freed before the
            // error is raised, as control does not come back to the free below.
            if (len % int32_t(sizeof(db__cr_item_t)) != 0) {
                db__str_free_str<S>(&bytes);
                db__err_internal(h, kSrc, __LINE__);
            }
            std::vector<db__cr_item_t> stored(size_t(len) / sizeof(db__cr_item_t));
            // Copied into a typed vector, so that the items are properly aligned and the engine
            // string can be freed before they are compared.
            if (len) std::memcpy(stored.data(), bytes, size_t(len));
            db__str_free_str<S>(&bytes);
            if (!items_agree(items, item_count, stored.data(), int32_t(stored.size()))) return false;
        }
        dbids[i] = k.dbid;
        return true;
    };
    db__key_resume(h, S::DO_NAME_F::by_name, &s->at, cursor, max, count, kSrc, same, take);
}

// The link count record of the oid made current; false when none.
template <class S>
bool find_total(db_handle_t *h, const tbs_oid_t *oid, total_t<S> *r) {
    // The key holds only a hash, which different oids can share, so the records under it are
    // walked until the full oid matches. On failure r may hold the last record examined, and
    // callers must not use it.
    const uint32_t hash = tbs_oid_to_hash32(oid);
    int32_t st = d_lookup_key(S::DO_LINK_TOTAL_F::oid_hash, &hash, &h->task, -1);
    while (st == DBE_OK) {
        DB__CHECK(h, d_read_record(r, &h->task, -1), kSrc);
        if (r->oid_hash != hash) break;
        if (std::memcmp(r->oid, oid, sizeof r->oid) == 0) return true;
        st = d_next_key(S::DO_LINK_TOTAL_F::oid_hash, &h->task, -1);
    }
    if (!ended(st) && st != DBE_OK) DB__CHECK(h, st, kSrc);
    // Finding nothing is a normal answer here, so the status left by the last key call is cleared.
    db_status = 0;
    return false;
}

// The per-view record of (oid, view) made current; false when none.
template <class S>
bool find_count(db_handle_t *h, const tbs_oid_t *oid, const tbs_uuid_t *view, count_t<S> *r) {
    // Works as find_total does, with both hashes in the key and both full ids compared. Here too r
    // may be overwritten when the result is false.
    const hash_pair k{tbs_oid_to_hash32(oid), tbs_uuid_to_hash32(view)};
    int32_t st = d_lookup_key(S::DO_LINK_COUNT_F::by_oid, &k, &h->task, -1);
    while (st == DBE_OK) {
        DB__CHECK(h, d_read_record(r, &h->task, -1), kSrc);
        if (r->oid_hash != k.first || r->uuid_hash != k.second) break;
        if (std::memcmp(r->oid, oid, sizeof r->oid) == 0 &&
            std::memcmp(r->view_uuid, view, sizeof r->view_uuid) == 0)
            return true;
        st = d_next_key(S::DO_LINK_COUNT_F::by_oid, &h->task, -1);
    }
    if (!ended(st) && st != DBE_OK) DB__CHECK(h, st, kSrc);
    db_status = 0;
    return false;
}

// Where a walk over a key with duplicates stands: the key value and the
// address of the last record taken (duplicates lie in address order).
template <class K>
struct dup_pos {
    // Zero until a first record has been taken; key and addr mean nothing before that.
    int32_t started;
    K key;
    db_address addr;
};

// The first entry of key at or after value.
template <class K>
int32_t seek(db_handle_t *h, int32_t key, const K &value) {
    // After a miss the key stands where the value would be, so one step forward gives the first
    // entry beyond it. This also lets a walk resume when the entry it stopped at has since been
    // deleted.
    int32_t st = d_lookup_key(key, &value, &h->task, -1);
    if (st == DBE_NOT_FOUND) st = d_next_key(key, &h->task, -1);
    return st;
}

// Reads the records of key in order: a new walk from start (null: the
// first entry), a resumed one after the last record taken.  visit(r, k,
// addr) returns false to stop.
template <class R, class K, class KeyOf, class Visit>
void dup_walk(db_handle_t *h, int32_t key, const K *start, const dup_pos<K> &pos, KeyOf key_of,
              Visit visit) {
    // pos is a reference, and callers pass the cursor's own position, which visit advances during
    // the walk. The key is used for seeking once only, and later records lie beyond the new
    // position, so the skip test below stays right.
    int32_t st = pos.started ? seek(h, key, pos.key)
                 : start     ? seek(h, key, *start)
                             : d_first_key(key, &h->task, -1);
    // Steps on from the key's current place, so visit must not make database calls that move it;
    // db__do_delete_link_count collects addresses and deletes after the walk for this reason.
    for (; st == DBE_OK; st = d_next_key(key, &h->task, -1)) {
        R r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        db_address a = 0;
        DB__CHECK(h, d_get_current_address(&a, &h->task, -1), kSrc);
        const K k = key_of(r);
        // Addresses compare as signed words (32-bit in schema 53).
        using saddr = std::make_signed_t<db_address>;
        // Seeking lands on the first duplicate of the key, so those already taken are passed over.
        // With key 9 at addresses 100, 200 and 300 and a position of 200, only 300 is visited.
        // Testing by order and not by equality works even if the record at 200 is gone. The memcmp
        // needs key types without padding.
        if (pos.started && std::memcmp(&k, &pos.key, sizeof k) == 0 && saddr(a) <= saddr(pos.addr))
            continue;
        if (!visit(r, k, a)) break;
    }
    if (st != DBE_OK && !ended(st)) DB__CHECK(h, st, kSrc);
    db_status = 0;
}

// The threshold is kept from the first call; the argument of later calls is ignored.
struct totals_state {
    int32_t threshold;
    dup_pos<uint32_t> pos;
};
struct counts_state {
    dup_pos<hash_pair> pos;
};
// The all-views walk keeps the uuids it returned under the current view
// hash, so that a view is listed once even when its hash is shared.
struct views_state {
    // Unlike the other walks, this position moves with each record examined, returned or not,
    // since seen remembers what was met under the current hash.
    dup_pos<hash_pair> pos;
    int32_t first;
    std::vector<tbs_uuid_t> *seen;
};

// Runs when the cursor is closed and frees the vector, which the cursor state owns through a plain
// pointer.
void close_views(db_handle_t *, db__cursor_t **cursor) {
    delete db__cursor_state<views_state>(*cursor)->seen;
}

bool uuid_eq(const uint8_t *stored, const tbs_uuid_t *u) {
    return std::memcmp(stored, u, sizeof *u) == 0;
}

// The per-view records under one fixed hash of a key (one oid's views, or
// one view's derived objects), matched by the stored oid or uuid.
template <class S, class Match, class Out>
void counts_walk(db_handle_t *h, int32_t key, uint32_t hash, bool by_view, db__cursor_t **cursor,
                 int32_t max, int32_t *number, Match match, Out out) {
    *number = 0;
    // The state holds only the position, not the hash or the id, so the caller has to pass the
    // same oid or view on each call of one listing.
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<counts_state>(*cursor) = {};
    }
    counts_state *s = db__cursor_state<counts_state>(*cursor);
    // Second hash 0 makes the seek land on the first entry under the fixed hash.
    const hash_pair start{hash, 0};
    // The order of the two hashes must follow the key being walked, because the position is
    // compared and sought in that order.
    auto key_of = [by_view](const count_t<S> &r) {
        return by_view ? hash_pair{r.uuid_hash, r.oid_hash} : hash_pair{r.oid_hash, r.uuid_hash};
    };
    if (max > 0) {
        dup_walk<count_t<S>>(h, key, &start, s->pos, key_of,
                             [&](const count_t<S> &r, const hash_pair &k, db_address a) {
                                 // The fixed hash comes first in the key, so a different one ends
                                 // the listing, while a record that merely shares the hash is
                                 // passed over by match.
                                 if (k.first != hash) return false;
                                 if (!match(r)) return true;
                                 out(r, *number);
                                 s->pos = {1, k, a};
                                 return ++*number < max;
                             });
    }
    // A full batch leaves the cursor open even if nothing follows. With 3 records and max 3, the
    // first call returns 3 and the next returns 0 and closes the cursor; a max of 0 returns
    // nothing and leaves it open.
    if (*number < max) db__cursor_close(h, cursor);
}

}  // namespace db__do_impl
using namespace db__do_impl;

// ---- derived object records ----

template <class S>
void db__do_create_obj(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype) {
    // Everything but the dbid starts at zero: no location, pool, storage or configuration record
    // until db__do_set_info fills them in.
    do_t<S> r{};
    r.dbid = dbid;
    DB__CHECK(h, d_create_record(S::DERIVED_OBJ, &r, &h->task, -1), kSrc);
    if (is_version_kind(mtype)) db__ver_create_obj<S>(h, dbid);
}
DB__INSTANTIATE(db__do_create_obj);

template <class S>
void db__do_set_info(db_handle_t *h, tbs_dbid_t dbid, const tbs_dbid_t *dirs,
                     const char *const *leaves, int32_t n, int32_t kind, tbs_dbid_t location,
                     tbs_dbid_t pool, tbs_dbid_t cr) {
    // Replaces the whole description of a derived object: names, configuration record, location
    // and pool. At least one name is required, and the old record is read before anything changes,
    // because its values decide which references move.
    DB__REQUIRE(h, n > 0 && dirs && leaves, kSrc);
    check_location<S>(h, kind, location, pool);
    tbs_oid_t oid{};
    db__obj_dbid_to_oid<S>(h, dbid, &oid);
    // The caller's cr must be the one already found for this object's oid, 0 included when there
    // is none.
    DB__REQUIRE(h, db__cr_find_do_cr<S>(h, &oid) == cr, kSrc);
    do_t<S> r = read_do<S>(h, dbid, __LINE__);
    db__do_delete_names<S>(h, dbid);
    name_t<S> nr{};
    nr.dbid = dbid;
    nr.location_kind = kind;
    // Without a configuration record the shopping values and the item list id stay 0 in the name
    // records.
    if (cr) {
        int32_t items = 0;
        db__cr_get_shopping_info<S>(h, cr, &nr.shop1, &nr.shop2, &nr.shop_items, &items);
    }
    for (int32_t i = 0; i < n; ++i) {
        nr.directory = dirs[i];
        nr.leaf = db__str_store_ascii_str<S>(h, leaves[i]);
        // The owner is set after the leaf is stored and before the record is created: the string
        // call may move the currency, and the connect needs the object as owner and the new name
        // as current record.
        own_names<S>(h, dbid);
        DB__CHECK(h, d_create_record(S::DO_NAME, &nr, &h->task, -1), kSrc);
        DB__CHECK(h, d_connect_member(S::SET_DO_NAMES, &h->task, -1), kSrc);
    }
    // References change only when the configuration record does; setting the same one again leaves
    // its count alone.
    if (r.config_rec != cr) {
        if (r.config_rec) db__cr_drop_ref<S>(h, r.config_rec);
        if (cr) db__cr_add_ref<S>(h, cr);
        r.config_rec = cr;
    }
    if (r.location == location) {
        // The same location cannot be a container once and a view another time; only location 0
        // may come with a different kind.
        DB__REQUIRE(h, r.location_kind == kind || location == 0, kSrc);
    } else {
        location_ref<S>(h, r.location_kind, r.location, -1);
        location_ref<S>(h, kind, location, +1);
    }
    r.location_kind = kind;
    r.location = location;
    r.pool = pool;
    // The storage that the by_storage key indexes is the pool when there is one, else the
    // location: location 70 with pool 12 gives 12, with pool 0 it gives 70.
    r.storage = pool ? pool : location;
    // The name and reference calls above have moved the currency, so the record is found again
    // before r is written over it.
    find_do<S>(h, dbid, __LINE__);
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__do_set_info);

template <class S>
void db__do_move_do(db_handle_t *h, tbs_dbid_t dbid, int32_t kind, tbs_dbid_t location,
                    tbs_dbid_t pool) {
    check_location<S>(h, kind, location, pool);
    do_t<S> r = read_do<S>(h, dbid, __LINE__);
    // A move within the same location must keep its kind, or the references would be counted
    // against the wrong sort of object.
    DB__REQUIRE(h, r.location != location || r.location_kind == kind, kSrc);
    const do_t<S> old = r;
    r.location_kind = kind;
    r.location = location;
    r.pool = pool;
    r.storage = pool ? pool : location;
    // No database call has come since read_do, so the derived object record is still current and
    // can be written directly.
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    // Each name record carries a copy of the location kind, which has to follow the object's; a
    // move between containers leaves the names untouched.
    if (old.location_kind != kind) {
        for (db_address a : name_addresses<S>(h, dbid)) {
            // A member of key 45007: the whole record is rewritten.
            DB__CHECK(h, d_set_current_address(&a, &h->task, -1), kSrc);
            name_t<S> nr{};
            DB__CHECK(h, d_read_record(&nr, &h->task, -1), kSrc);
            nr.location_kind = kind;
            DB__CHECK(h, d_write_record(&nr, &h->task, -1), kSrc);
        }
    }
    if (old.location != location) {
        location_ref<S>(h, old.location_kind, old.location, -1);
        location_ref<S>(h, kind, location, +1);
    }
}
DB__INSTANTIATE(db__do_move_do);

template <class S>
void db__do_get_info(db_handle_t *h, tbs_dbid_t dbid, tbs_dbid_t **dirs, char ***leaves,
                     int32_t *n, int32_t *kind, tbs_dbid_t *location, tbs_dbid_t *pool,
                     tbs_dbid_t *cr) {
    // The three name outputs go together, all given or all null. The others are optional one by
    // one.
    DB__REQUIRE(h, !dirs == !leaves && !dirs == !n, kSrc);
    do_t<S> r = read_do<S>(h, dbid, __LINE__);
    if (kind) *kind = r.location_kind;
    if (location) *location = r.location;
    if (pool) *pool = r.pool;
    if (cr) *cr = r.config_rec;
    if (!dirs) return;
    *dirs = nullptr;
    *leaves = nullptr;
    *n = 0;
    own_names<S>(h, dbid);
    int32_t members = 0;
    DB__CHECK(h, d_member_count(S::SET_DO_NAMES, &members, &h->task, -1), kSrc);
    if (members == 0) return;
    // Freed with what was read should the walk fail.
    struct names {
        tbs_dbid_t *d;
        char **l;
        int32_t got = 0;
        ~names() { db__do_free_do_info<S>(d, l, got); }
    } out{static_cast<tbs_dbid_t *>(stg_malloc(sizeof(tbs_dbid_t) * size_t(members))),
          static_cast<char **>(stg_malloc(sizeof(char *) * size_t(members)))};
    // If just one of the two allocations failed, the destructor of out still frees the other.
    if (!out.d || !out.l) {
        db_status = DBE_E_NO_MEMORY;
        db__err_check(h, db_status, kSrc, __LINE__);
    }
    for (int32_t st = d_first_member(S::SET_DO_NAMES, &h->task, -1); st != DBE_END_OF_SET;
         st = d_next_member(S::SET_DO_NAMES, &h->task, -1)) {
        DB__CHECK(h, st, kSrc);
        // The arrays were sized from the member count, so a set with more members than that must
        // stop before the write; the check after the loop catches one with fewer.
        DB__REQUIRE(h, out.got < members, kSrc);
        name_t<S> nr{};
        DB__CHECK(h, d_read_record(&nr, &h->task, -1), kSrc);
        out.d[out.got] = nr.directory;
        out.l[out.got] = db__str_get_ascii_str<S>(h, nr.leaf);
        // Counted only once both entries are filled, so that the destructor frees no string
        // pointer that was never set.
        ++out.got;
    }
    db_status = 0;
    DB__REQUIRE(h, out.got == members, kSrc);
    *dirs = out.d;
    *leaves = out.l;
    *n = out.got;
    // Ownership has passed to the caller, who releases the arrays with db__do_free_do_info;
    // clearing these leaves the destructor nothing to free.
    out.d = nullptr;
    out.l = nullptr;
    out.got = 0;
}
DB__INSTANTIATE(db__do_get_info);

template <class S>
void db__do_free_do_info(tbs_dbid_t *dirs, char **leaves, int32_t n) {
    // A null leaves array is accepted whatever n is, as happens when the allocation in
    // db__do_get_info fails.
    for (int32_t i = 0; leaves && i < n; ++i) db__str_free_str<S>(&leaves[i]);
    stg_free(leaves);
    stg_free(dirs);
}
DB__INSTANTIATE(db__do_free_do_info);

template <class S>
void db__do_delete_obj(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype) {
    // The copy is needed after the record is gone, to drop the references on its location and
    // configuration record.
    do_t<S> r = read_do<S>(h, dbid, __LINE__);
    db__do_delete_names<S>(h, dbid);
    // Deleting the names moved the currency; without this the delete below would hit some other
    // record.
    find_do<S>(h, dbid, __LINE__);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    location_ref<S>(h, r.location_kind, r.location, -1);
    if (r.config_rec) db__cr_drop_ref<S>(h, r.config_rec);
    if (is_version_kind(mtype)) db__ver_delete_obj<S>(h, dbid);
}
DB__INSTANTIATE(db__do_delete_obj);

// ---- listings ----

template <class S>
int32_t db__do_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                         tbs_dbid_t *dbids, int32_t *count) {
    // On a resumed listing the kind stored in the cursor counts, not the argument. It also decides
    // whether the cursor belongs to db__ver_next_objs.
    if (*cursor) mtype = *db__cursor_state<vob_mtype_t>(*cursor);
    if (mtype == VOB_MTYPE_DO_VERSION) return db__ver_next_objs<S>(h, mtype, cursor, max, dbids, count);
    *count = 0;
    if (!*cursor) {
        DB__REQUIRE(h, is_do_kind(mtype), kSrc);
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<kind_state>(*cursor) = {mtype, {0, 0}};
    }
    kind_state *s = db__cursor_state<kind_state>(*cursor);
    // The key does not hold the mtype, so objects of other kinds are read and skipped. The bound
    // keeps one call short: with max 10, a call may return 3 after 128 keys and leave the cursor
    // open, so a short batch does not mean the end.
    const int32_t limit = std::max(max, kKindFloor);
    int32_t examined = 0;
    int32_t st = d_lookup_key(S::DERIVED_OBJ_F::by_storage, &s->at, &h->task, -1);
    // Not found is expected: the starting position {0, 0} need not exist, and the object last seen
    // may have been deleted since.
    if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
    while (*count < max && examined < limit) {
        storage_key k{};
        if (!db__key_step(h, S::DERIVED_OBJ_F::by_storage, true, &k, kSrc, __LINE__)) break;
        ++examined;
        s->at = k;
        if (db__obj_get_obj_mtype<S>(h, k.dbid) == s->mtype) dbids[(*count)++] = k.dbid;
        // The mtype read moved the key's currency: place it again.
        DB__CHECK(h, d_lookup_key(S::DERIVED_OBJ_F::by_storage, &s->at, &h->task, -1), kSrc);
    }
    db_status = 0;
    // Both bounds still unmet means that the loop was left because the keys ran out.
    if (*count < max && examined < limit) db__cursor_close(h, cursor);
    return 0;
}
DB__INSTANTIATE(db__do_next_objs);

template <class S>
void db__do_next_named_dos(db_handle_t *h, tbs_dbid_t dir, const char *leaf, db__cursor_t **cursor,
                           int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    name_walk<S>(h, dir, leaf, false, 0, 0, cursor, nullptr, 0, max, dbids, count);
}
DB__INSTANTIATE(db__do_next_named_dos);

template <class S>
void db__do_next_shopping_dos(db_handle_t *h, tbs_dbid_t dir, const char *leaf, uint32_t shop1,
                              uint32_t shop2, db__cursor_t **cursor, const db__cr_item_t *items,
                              int32_t item_count, int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    DB__REQUIRE(h, item_count >= 0 && (item_count == 0 || items), kSrc);
    name_walk<S>(h, dir, leaf, true, shop1, shop2, cursor, items, item_count, max, dbids, count);
}
DB__INSTANTIATE(db__do_next_shopping_dos);

template <class S>
void db__do_next_storage_dos(db_handle_t *h, tbs_dbid_t storage, int32_t is_pool,
                             db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                             int32_t *count) {
    *count = 0;
    // Starts above the dbids in use and steps downward, so higher dbids are returned first.
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<storage_state>(*cursor) = {storage, is_pool, {kTopDbid, 0}};
    }
    storage_state *s = db__cursor_state<storage_state>(*cursor);
    // Storage is the second part of the key, so the walk passes over other storages' objects too;
    // as in db__do_next_objs, a call can return few or none and leave the cursor open.
    const int32_t limit = std::max(max, kStorageFloor);
    int32_t examined = 0;
    int32_t st = d_lookup_key(S::DERIVED_OBJ_F::by_storage, &s->at, &h->task, -1);
    if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
    while (*count < max && examined < limit) {
        storage_key k{};
        if (!db__key_step(h, S::DERIVED_OBJ_F::by_storage, false, &k, kSrc, __LINE__)) break;
        ++examined;
        s->at = k;
        if (k.storage == s->storage) dbids[(*count)++] = k.dbid;
    }
    db_status = 0;
    if (*count < max && examined < limit) db__cursor_close(h, cursor);
}
DB__INSTANTIATE(db__do_next_storage_dos);

// Fills infos and packs one path per oid into buf, back to back and each ended by a zero byte. An
// oid without a derived object, or an object in a view, gets an empty path, so paths and infos
// stay in step.
template <class S>
void db__do_containers(db_handle_t *h, const tbs_oid_t *oids, int32_t n,
                       vob_do_container_info_t *infos, int32_t size, char *buf, int32_t *used,
                       int32_t *count) {
    *used = 0;
    *count = 0;
    for (int32_t i = 0; i < n; ++i) {
        vob_do_container_info_t info{};
        char *path = nullptr;
        const tbs_dbid_t d = db__obj_oid_to_dbid<S>(h, &oids[i]);
        if (d != 0 && db__obj_get_obj_mtype<S>(h, d) == VOB_MTYPE_DO) {
            do_t<S> r = read_do<S>(h, d, __LINE__);
            info = {d, r.location_kind != 0, r.pool};
            if (r.location_kind != 0)
                path = db__str_get_ascii_str<S>(h, db__container_get_pname<S>(h, r.location));
        }
        const size_t len = path ? std::strlen(path) : 0;
        // The comparison leaves room for the terminating zero. With size 10 and 4 bytes used, a
        // path of 5 characters fits exactly and one of 6 ends the call; count then tells how many
        // oids were done. The sums are 64-bit so that they cannot overflow.
        if (int64_t(*used) + int64_t(len) >= int64_t(size)) {
            db__str_free_str<S>(&path);
            return;
        }
        // For an oid that is not a derived object only do_dbid is set to 0; the other members of
        // its entry keep what the caller had there.
        if (d == 0 || info.do_dbid == 0) infos[i].do_dbid = 0;
        else infos[i] = info;
        std::memcpy(buf + *used, path ? path : "", len + 1);
        db__str_free_str<S>(&path);
        *used += int32_t(len) + 1;
        ++*count;
    }
}
DB__INSTANTIATE(db__do_containers);

// ---- link counts ----

template <class S>
void db__do_create_link_count(db_handle_t *h, const tbs_oid_t *oid) {
    total_t<S> r{};
    // An existing record is accepted as long as its total is 0, so creating twice is harmless
    // before links are counted.
    if (find_total<S>(h, oid, &r)) {
        DB__REQUIRE(h, r.total == 0, kSrc);
        return;
    }
    DB__REQUIRE(h, !tbs_oid_eq(oid, &TBS_OID_NULL), kSrc);
    // A failed find_total may have left another oid's record in r, so it is cleared before being
    // filled.
    r = {};
    std::memcpy(r.oid, oid, sizeof r.oid);
    r.oid_hash = tbs_oid_to_hash32(oid);
    DB__CHECK(h, d_create_record(S::DO_LINK_TOTAL, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__do_create_link_count);

template <class S>
int32_t db__do_delete_link_count(db_handle_t *h, const tbs_oid_t *oid) {
    total_t<S> t{};
    if (!find_total<S>(h, oid, &t)) return 0;
    // find_total left the total record current, which is what this deletes; t keeps the hash for
    // the walk over the per-view records.
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    std::vector<db_address> gone;
    const hash_pair start{t.oid_hash, 0};
    dup_walk<count_t<S>>(h, S::DO_LINK_COUNT_F::by_oid, &start, dup_pos<hash_pair>{},
                         [](const count_t<S> &r) { return hash_pair{r.oid_hash, r.uuid_hash}; },
                         [&](const count_t<S> &r, const hash_pair &k, db_address a) {
                             if (k.first != t.oid_hash) return false;
                             if (std::memcmp(r.oid, oid, sizeof r.oid) == 0) gone.push_back(a);
                             return true;
                         });
    for (db_address a : gone) {
        DB__CHECK(h, d_set_current_address(&a, &h->task, -1), kSrc);
        DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    }
    return 1;
}
DB__INSTANTIATE(db__do_delete_link_count);

// Adds or removes one link in both the per-view record and the total. Returns 0 only when a link
// is removed from an oid that has no total record; a first link creates the records it needs.
template <class S>
int32_t db__do_update_link_count(db_handle_t *h, const tbs_oid_t *oid, const tbs_uuid_t *view,
                                 int32_t step) {
    DB__REQUIRE(h, step == 1 || step == -1, kSrc);
    total_t<S> t{};
    if (!find_total<S>(h, oid, &t)) {
        if (step < 0) return 0;
        db__do_create_link_count<S>(h, oid);
        DB__REQUIRE(h, find_total<S>(h, oid, &t), kSrc);
    }
    count_t<S> c{};
    if (!find_count<S>(h, oid, view, &c)) {
        // A removal for a view without a record is charged to the null view, where links without a
        // view are counted. If that has no record either, nothing changes and the result is still
        // 1.
        if (step < 0) {
            if (tbs_uuid_eq(view, &TBS_UUID_NULL)) return 1;
            return db__do_update_link_count<S>(h, oid, &TBS_UUID_NULL, -1);
        }
        // c may hold the last record examined by find_count, so the ids, hashes and count are set
        // anew.
        std::memcpy(c.oid, oid, sizeof c.oid);
        c.oid_hash = tbs_oid_to_hash32(oid);
        std::memcpy(c.view_uuid, view, sizeof c.view_uuid);
        c.uuid_hash = tbs_uuid_to_hash32(view);
        c.count = 0;
        DB__CHECK(h, d_create_record(S::DO_LINK_COUNT, &c, &h->task, -1), kSrc);
    }
    // Tested before the step is added, so that the sum cannot overflow.
    DB__REQUIRE(h, c.count >= 0 && c.count < INT32_MAX, kSrc);
    c.count += step;
    DB__REQUIRE(h, c.count >= 0, kSrc);
    // A per-view record exists only while its count is positive: with count 1 and total 3, a step
    // of -1 deletes it and leaves a total of 2.
    if (c.count > 0) DB__CHECK(h, d_write_field(S::DO_LINK_COUNT_F::count, &c.count, &h->task, -1), kSrc);
    else DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    DB__REQUIRE(h, t.total < INT32_MAX, kSrc);
    t.total += step;
    if (t.total < 0) {
        char text[TBS_UUID_STR_SIZE];
        imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), kMsgNegative,
                   tbs_oid_to_str(oid, text), int(t.total));
        db__err_abort_call();
    }
    // The per-view record is current now, so the total record is found again for the write. The
    // value written is the one computed in t; again serves only to receive the read.
    total_t<S> again{};
    DB__REQUIRE(h, find_total<S>(h, oid, &again), kSrc);
    DB__CHECK(h, d_write_field(S::DO_LINK_TOTAL_F::total, &t.total, &h->task, -1), kSrc);
    return 1;
}
DB__INSTANTIATE(db__do_update_link_count);

template <class S>
int32_t db__do_get_link_count(db_handle_t *h, const tbs_oid_t *oid, int32_t *total) {
    total_t<S> t{};
    // total is left untouched when the oid has no record, so callers must look at the result
    // first.
    if (!find_total<S>(h, oid, &t)) return 0;
    *total = t.total;
    return 1;
}
DB__INSTANTIATE(db__do_get_link_count);

template <class S>
int32_t db__do_link_count_view(db_handle_t *h, const tbs_oid_t *oid, const tbs_uuid_t *view,
                               int32_t *count) {
    count_t<S> c{};
    *count = 0;
    if (!find_count<S>(h, oid, view, &c)) return 0;
    *count = c.count;
    return 1;
}
DB__INSTANTIATE(db__do_link_count_view);

template <class S>
void db__do_next_link_counts(db_handle_t *h, int32_t threshold, db__cursor_t **cursor, int32_t max,
                             tbs_oid_t *oids, int32_t *counts, int32_t *number) {
    *number = 0;
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<totals_state>(*cursor) = {threshold, {}};
    }
    totals_state *s = db__cursor_state<totals_state>(*cursor);
    if (max > 0) {
        dup_walk<total_t<S>>(h, S::DO_LINK_TOTAL_F::oid_hash, static_cast<const uint32_t *>(nullptr),
                             s->pos, [](const total_t<S> &r) { return r.oid_hash; },
                             [&](const total_t<S> &r, const uint32_t &k, db_address a) {
                                 // A negative threshold lists each record; otherwise those with a
                                 // total up to it, so 0 gives the objects without links. Skipped
                                 // records do not move the position and are examined again if the
                                 // walk resumes before them.
                                 if (s->threshold >= 0 && r.total > s->threshold) return true;
                                 std::memcpy(&oids[*number], r.oid, sizeof r.oid);
                                 counts[*number] = r.total;
                                 s->pos = {1, k, a};
                                 return ++*number < max;
                             });
    }
    if (*number < max) db__cursor_close(h, cursor);
}
DB__INSTANTIATE(db__do_next_link_counts);

template <class S>
void db__do_next_link_count_views(db_handle_t *h, const tbs_oid_t *oid, db__cursor_t **cursor,
                                  int32_t max, tbs_uuid_t *views, int32_t *counts,
                                  int32_t *number) {
    counts_walk<S>(
        h, S::DO_LINK_COUNT_F::by_oid, tbs_oid_to_hash32(oid), false, cursor, max, number,
        [oid](const count_t<S> &r) { return std::memcmp(r.oid, oid, sizeof r.oid) == 0; },
        [&](const count_t<S> &r, int32_t i) {
            std::memcpy(&views[i], r.view_uuid, sizeof r.view_uuid);
            counts[i] = r.count;
        });
}
DB__INSTANTIATE(db__do_next_link_count_views);

template <class S>
void db__do_next_view_link_counts(db_handle_t *h, const tbs_uuid_t *view, db__cursor_t **cursor,
                                  int32_t max, tbs_oid_t *oids, int32_t *counts, int32_t *number) {
    counts_walk<S>(
        h, S::DO_LINK_COUNT_F::by_view, tbs_uuid_to_hash32(view), true, cursor, max, number,
        [view](const count_t<S> &r) { return uuid_eq(r.view_uuid, view); },
        [&](const count_t<S> &r, int32_t i) {
            std::memcpy(&oids[i], r.oid, sizeof r.oid);
            counts[i] = r.count;
        });
}
DB__INSTANTIATE(db__do_next_view_link_counts);

template <class S>
void db__do_all_next_link_count_views(db_handle_t *h, db__cursor_t **cursor, int32_t max,
                                      tbs_uuid_t *views, int32_t *number) {
    *number = 0;
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<views_state>(*cursor) = {{}, 1, new std::vector<tbs_uuid_t>};
        (*cursor)->cursor_close_cb = close_views;
    }
    views_state *s = db__cursor_state<views_state>(*cursor);
    int32_t examined = 0;
    // Tells a walk stopped by the record limit from one that ran out, so that a short or even
    // empty batch can leave the cursor open.
    bool limited = false;
    if (max > 0) {
        dup_walk<count_t<S>>(
            h, S::DO_LINK_COUNT_F::by_view, static_cast<const hash_pair *>(nullptr), s->pos,
            [](const count_t<S> &r) { return hash_pair{r.uuid_hash, r.oid_hash}; },
            [&](const count_t<S> &r, const hash_pair &k, db_address a) {
                if (examined++ > kViewsLimit) {
                    limited = true;
                    return false;
                }
                // Records of one view share its hash and lie together, so seen need only cover the
                // current hash. This has to come before the position is overwritten, as it
                // compares with the previous hash.
                if (!s->pos.started || s->pos.key.first != k.first) s->seen->clear();
                s->pos = {1, k, a};
                tbs_uuid_t u;
                std::memcpy(&u, r.view_uuid, sizeof u);
                // A new listing passes over links made without a view.
                const bool first = s->first != 0;
                s->first = 0;
                // If the very first record of the listing has the null view, it is remembered as
                // seen but not returned, which also silences its further records: null, null, A,
                // A, B lists A and B.
                if (first && tbs_uuid_eq(&u, &TBS_UUID_NULL)) {
                    s->seen->push_back(u);
                    return true;
                }
                for (const tbs_uuid_t &v : *s->seen)
                    if (tbs_uuid_eq(&v, &u)) return true;
                s->seen->push_back(u);
                views[(*number)++] = u;
                return *number < max;
            });
    }
    if (*number < max && !limited) db__cursor_close(h, cursor);
}
DB__INSTANTIATE(db__do_all_next_link_count_views);

// ---- the kind of mtypes 6 and 9 ----

template <class S>
void db__do_kind_create(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype, tbs_dbid_t) {
    // The last argument of this entry is not used; the record starts without a location.
    db__do_create_obj<S>(h, dbid, mtype);
}
DB__INSTANTIATE(db__do_kind_create);
// Reports 0 on return; failures surface through the checks inside db__do_delete_obj.
template <class S>
int32_t db__do_kind_delete(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype) {
    db__do_delete_obj<S>(h, dbid, mtype);
    return 0;
}
DB__INSTANTIATE(db__do_kind_delete);
template <class S>
int32_t db__do_kind_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                              int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    return db__do_next_objs<S>(h, mtype, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__do_kind_next_objs);
