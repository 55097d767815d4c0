/*
 * Keeps the TYPE record of each type, its ordered supertypes and its set of attribute types, and
 * passes kinds with records of their own on to the module that holds them. Creation writes the
 * TYPE record before calling that module; deletion calls the module first, then clears the lists,
 * and removes the record and its manager string last. Lists are found through compound keys that
 * begin with the type: a walk starts just below the first entry and steps until the type changes.
 * Reads, writes and deletes act on the current record in h->task, so each needs its lookup or key
 * step right before it.
 */
#include "lib/db/core/db__type.h"

#include <algorithm>

#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__kind.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__str.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_status.h"

namespace {

constexpr char kSrc[] = "lib/db/db__type";
constexpr int32_t kScanFloor = 128;

// Compound key values: (type, position), (type, attribute type), (mtype,
// dbid).
struct type_pos {
    tbs_dbid_t type;
    int32_t position;
};
struct type_pair {
    tbs_dbid_t type;
    tbs_dbid_t second;
};
struct mtype_dbid {
    vob_mtype_t mtype;
    tbs_dbid_t dbid;
};

// Which module keeps a type kind's own records.
enum class owner { none, attype, hltype, trtype, replica_type, activity_type, security, bad };
// Kinds that give none have no module behind them. An mtype without a case is bad and gets
// refused, so a new type kind needs a case here, and a row in own_ops if it has a module.
owner owner_of(vob_mtype_t m) {
    switch (m) {
    case 13: case 14: case 20: case 29: return owner::none;
    case 15: return owner::attype;
    case 16: return owner::hltype;
    case 17: return owner::trtype;
    case 18: return owner::replica_type;
    case 27: return owner::activity_type;
    case 43: case 44: return owner::security;
    default: return owner::bad;
    }
}

// Indexed by the owner value minus attype, so DB__TYPE_KIND_MODULES must list the modules in the
// order of the enumerators: trtype is row 2.
template <class S>
const db__kind_ops_t own_ops[] = {
#define DB__TYPE_ROW(m) \
    {"lib/db/db__" #m, &db__##m##_kind_create<S>, &db__##m##_kind_delete<S>, &db__##m##_kind_next_objs<S>},
    DB__TYPE_KIND_MODULES(DB__TYPE_ROW)
#undef DB__TYPE_ROW
};

// The module of a kind with records of its own; null for the others.
template <class S>
const db__kind_ops_t *own_module(db_handle_t *h, vob_mtype_t m) {
    owner o = owner_of(m);
    // Creation and deletion call this first, so an unknown mtype is refused before any record
    // changes.
    DB__REQUIRE(h, o != owner::bad, kSrc);
    if (o == owner::none) return nullptr;
    return &own_ops<S>[int(o) - int(owner::attype)];
}

// Makes the type's TYPE record current for the read, write or delete that follows.
template <class S>
void find_type(db_handle_t *h, tbs_dbid_t dbid, int line) {
    db__misc_really_find_dbid<S>(h, S::TYPE_F::dbid, dbid, kSrc, line);
}

// Deletes every record of key `key` whose first component is type, where
// `below` sorts before all of them.
template <class K>
void clear_list(db_handle_t *h, int32_t key, const K &below) {
    // Each round starts again from below and removes the first entry left, so it never steps on
    // from a deleted record. For type 7 with positions 0 and 1 it deletes {7, 0}, then {7, 1},
    // then meets another type or the end and returns.
    for (;;) {
        int32_t st = d_lookup_key(key, &below, &h->task, -1);
        // No record may have the value below itself: the step that follows would pass over it and
        // leave it in the list.
        DB__REQUIRE(h, st == DBE_NOT_FOUND, kSrc);
        st = d_next_key(key, &h->task, -1);
        if (st == DBE_NOT_FOUND || st == DBE_END_OF_SET) return;
        DB__CHECK(h, st, kSrc);
        K k{};
        DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
        if (k.type != below.type) return;
        DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    }
}

// A list walk over a compound key (type, second), resuming after the
// cursor's last second component; closes when fewer than max were left.
struct list_state {
    // last is the second key component of the entry returned last: a position for supertypes, a
    // dbid for attribute types.
    tbs_dbid_t type;
    int32_t last;
};
template <class K>
void next_in_list(db_handle_t *h, int32_t key, tbs_dbid_t type, int32_t start,
                  db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids, int32_t *count,
                  tbs_dbid_t (*value)(db_handle_t *)) {
    *count = 0;
    // type and start count only on this first call; afterwards the state decides.
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<list_state>(*cursor) = {type, start};
    }
    list_state *s = db__cursor_state<list_state>(*cursor);
    K at{};
    at.type = s->type;
    at.second_ref() = s->last;
    int32_t st = d_lookup_key(key, &at, &h->task, -1);
    // Not found is normal on the first call, where last is only a start value, and when the entry
    // returned last has been deleted since. The steps go on from where the key would be.
    if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
    bool ended = false;
    while (*count < max) {
        st = d_next_key(key, &h->task, -1);
        if (st == DBE_NOT_FOUND || st == DBE_END_OF_SET) {
            ended = true;
            break;
        }
        DB__CHECK(h, st, kSrc);
        K k{};
        DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
        if (k.type != s->type) {
            ended = true;
            break;
        }
        s->last = int32_t(k.second_ref());
        // The dbid comes from the current record through value, because the supertype key holds a
        // position and not the supertype.
        dbids[(*count)++] = value(h);
    }
    // When exactly max entries were left, the loop stops before it sees the end and the cursor
    // stays open. A list of 5 read with max 5 takes a second call, which returns none and closes
    // it.
    if (ended && *count < max) db__cursor_close(h, cursor);
}

// Gives next_in_list one name for the second component of either key. It adds no data, so the
// engine still sees {type, position}.
struct pos_key : type_pos {
    int32_t &second_ref() { return position; }
};
struct pair_key {
    tbs_dbid_t type;
    tbs_dbid_t second;
    tbs_dbid_t &second_ref() { return second; }
};

// Needs a SUPERTYPE record to be current, as it is right after a step along that list's key.
template <class S>
tbs_dbid_t supertype_of_current(db_handle_t *h) {
    tbs_dbid_t v = 0;
    DB__CHECK(h, d_read_field(S::SUPERTYPE_F::supertype, &v, &h->task, -1), kSrc);
    return v;
}
template <class S>
tbs_dbid_t atype_of_current(db_handle_t *h) {
    tbs_dbid_t v = 0;
    DB__CHECK(h, d_read_field(S::TYPE_ATYPE_F::attr_type, &v, &h->task, -1), kSrc);
    return v;
}

// The walk of key 37005 within one mtype.
template <class S>
void walk_by_mtype(db_handle_t *h, db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                   int32_t *count) {
    // db__type_next_objs fills this state as an mtype_dbid, so the two layouts must change
    // together.
    struct state {
        vob_mtype_t mtype;
        tbs_dbid_t last;
    };
    state *s = db__cursor_state<state>(*cursor);
    const int32_t limit = std::max(max, kScanFloor);
    int32_t steps = 0;
    bool ended = false;
    mtype_dbid at{s->mtype, s->last};
    int32_t st = d_lookup_key(S::TYPE_F::by_mtype, &at, &h->task, -1);
    // A start at dbid 0, or at a type deleted since the last call, is not found; the walk goes on
    // with the next key.
    if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
    while (*count < max && steps < limit) {
        st = d_next_key(S::TYPE_F::by_mtype, &h->task, -1);
        ++steps;
        if (st == DBE_NOT_FOUND || st == DBE_END_OF_SET) {
            ended = true;
            break;
        }
        DB__CHECK(h, st, kSrc);
        mtype_dbid k{};
        DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
        // The key is ordered by mtype first, so another mtype means that this kind has no more
        // types.
        if (k.mtype != s->mtype) {
            ended = true;
            break;
        }
        s->last = k.dbid;
        dbids[(*count)++] = k.dbid;
    }
    if (ended && *count < max) db__cursor_close(h, cursor);
}

}  // namespace

template <class S>
void db__type_create_obj(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype) {
    const db__kind_ops_t *own = own_module<S>(h, mtype);
    typename S::TYPE_t r{};
    r.dbid = dbid;
    // Dropped at compile time for the v54 schema, so its TYPE_t need not have an mtype field.
    if constexpr (!S::v54) r.mtype = mtype;
    DB__CHECK(h, d_create_record(S::TYPE, &r, &h->task, -1), kSrc);
    if (own) own->create(h, dbid, mtype, 0);
}
DB__INSTANTIATE(db__type_create_obj);

template <class S>
void db__type_delete_obj(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype) {
    const db__kind_ops_t *own = own_module<S>(h, mtype);
    if (own) own->del(h, dbid, mtype);
    // Kind 20 has no module of its own, so the labels of such a type are removed here.
    if (mtype == 20) db__label_delete_type_labels<S>(h, dbid);
    // Position -1 sorts before the 0 that the first supertype gets. The attribute list starts
    // below dbid 0, so 0 cannot serve as an attribute type.
    clear_list(h, S::SUPERTYPE_F::by_type, type_pos{dbid, -1});
    clear_list(h, S::TYPE_ATYPE_F::by_type, type_pair{dbid, 0});
    // The list deletions have moved the current record. The type is found again and read before
    // its deletion, because the manager's string id is needed afterwards.
    find_type<S>(h, dbid, __LINE__);
    typename S::TYPE_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    db__str_delete_str<S>(h, r.manager);
}
DB__INSTANTIATE(db__type_delete_obj);

template <class S>
void db__type_set_info(db_handle_t *h, tbs_dbid_t dbid, int32_t occurs, vob_mtype_t info_mtype,
                       const char *manager) {
    // A null and an empty manager are both stored as id 0. The string is stored before the lookup,
    // so that the TYPE record stays current from its read to its write.
    db__str_id_t id = manager && *manager ? db__str_store_ascii_str<S>(h, manager) : 0;
    find_type<S>(h, dbid, __LINE__);
    typename S::TYPE_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    db__str_id_t old = r.manager;
    r.occurs = occurs;
    r.info_mtype = info_mtype;
    r.manager = id;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    // Dropped only once the record refers to the new string.
    db__str_delete_str<S>(h, old);
}
DB__INSTANTIATE(db__type_set_info);

// Each output may be null if it is not wanted. manager receives the string's id, not its text.
template <class S>
void db__type_get_info(db_handle_t *h, tbs_dbid_t dbid, int32_t *occurs, vob_mtype_t *info_mtype,
                       uint64_t *manager) {
    find_type<S>(h, dbid, __LINE__);
    typename S::TYPE_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    if (occurs) *occurs = r.occurs;
    if (info_mtype) *info_mtype = r.info_mtype;
    if (manager) *manager = r.manager;
}
DB__INSTANTIATE(db__type_get_info);

template <class S>
void db__type_set_supertypes(db_handle_t *h, tbs_dbid_t type, const tbs_dbid_t *supertypes,
                             int32_t count) {
    // Checked before the list is cleared, so bad arguments leave the old supertypes in place.
    DB__REQUIRE(h, count >= 0 && (count == 0 || supertypes), kSrc);
    clear_list(h, S::SUPERTYPE_F::by_type, type_pos{type, -1});
    for (int32_t i = 0; i < count; ++i) {
        // The index becomes the position, so db__type_next_supertypes gives the supertypes back in
        // the caller's order.
        typename S::SUPERTYPE_t r{type, supertypes[i], i};
        DB__CHECK(h, d_create_record(S::SUPERTYPE, &r, &h->task, -1), kSrc);
    }
}
DB__INSTANTIATE(db__type_set_supertypes);

template <class S>
int32_t db__type_next_supertypes(db_handle_t *h, tbs_dbid_t type, db__cursor_t **cursor,
                                 int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    next_in_list<pos_key>(h, S::SUPERTYPE_F::by_type, type, -1, cursor, max, dbids, count,
                          &supertype_of_current<S>);
    return 0;
}
DB__INSTANTIATE(db__type_next_supertypes);

template <class S>
void db__type_add_atype(db_handle_t *h, tbs_dbid_t type, tbs_dbid_t attr_type) {
    type_pair k{type, attr_type};
    int32_t st = d_lookup_key(S::TYPE_ATYPE_F::by_type, &k, &h->task, -1);
    // Already in the set: adding the same attribute type twice leaves one record.
    if (st == DBE_OK) return;
    if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
    typename S::TYPE_ATYPE_t r{type, attr_type};
    DB__CHECK(h, d_create_record(S::TYPE_ATYPE, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__type_add_atype);

// Returns 1 if the attribute type was removed and 0 if the type did not have it; absence is no
// error here.
template <class S>
int32_t db__type_drop_atype(db_handle_t *h, tbs_dbid_t type, tbs_dbid_t attr_type) {
    type_pair k{type, attr_type};
    int32_t st = d_lookup_key(S::TYPE_ATYPE_F::by_type, &k, &h->task, -1);
    if (st == DBE_NOT_FOUND) return 0;
    DB__CHECK(h, st, kSrc);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    return 1;
}
DB__INSTANTIATE(db__type_drop_atype);

// The entries come in key order, by attribute type dbid and not in the order they were added.
template <class S>
int32_t db__type_next_atypes(db_handle_t *h, tbs_dbid_t type, db__cursor_t **cursor,
                             int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    next_in_list<pair_key>(h, S::TYPE_ATYPE_F::by_type, type, 0, cursor, max, dbids, count,
                           &atype_of_current<S>);
    return 0;
}
DB__INSTANTIATE(db__type_next_atypes);

template <class S>
int32_t db__type_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                           tbs_dbid_t *dbids, int32_t *count) {
    // The mtype argument is ignored once a walk is open. It is read from the start of the cursor's
    // state, so any walk begun from here must keep its mtype first there.
    if (*cursor) mtype = *db__cursor_state<vob_mtype_t>(*cursor);
    // VOB_MTYPE_POLICY and VOB_MTYPE_ROLEMAP are walked through their TYPE records below even when
    // a module is found for them.
    if (const db__kind_ops_t *own = own_module<S>(h, mtype);
        own && mtype != VOB_MTYPE_POLICY && mtype != VOB_MTYPE_ROLEMAP)
        return own->next_objs(h, mtype, cursor, max, dbids, count);
    if constexpr (S::v54) {
        // TYPE records get no mtype in this schema, so the walk goes by dbid through the shared
        // object walker instead of the by_mtype key.
        return db__obj_next_objs_util<S>(h, mtype, S::TYPE_F::dbid, 1, cursor, max, dbids, count);
    } else {
        *count = 0;
        if (!*cursor) {
            *cursor = db__cursor_create(h, nullptr);
            *db__cursor_state<mtype_dbid>(*cursor) = {mtype, 0};
        }
        walk_by_mtype<S>(h, cursor, max, dbids, count);
        return 0;
    }
}
DB__INSTANTIATE(db__type_next_objs);

// The registry's entry points of the type kinds.
template <class S>
void db__type_kind_create(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype, tbs_dbid_t) {
    // The fourth argument of the registry's create has no use for types and is dropped.
    db__type_create_obj<S>(h, dbid, mtype);
}
DB__INSTANTIATE(db__type_kind_create);
template <class S>
int32_t db__type_kind_delete(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype) {
    db__type_delete_obj<S>(h, dbid, mtype);
    return 0;
}
DB__INSTANTIATE(db__type_kind_delete);
template <class S>
int32_t db__type_kind_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    return db__type_next_objs<S>(h, mtype, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__type_kind_next_objs);
