/*
 * Keeps the arrows of hyperlinks, the pairs of ends they join, and the records of hyperlink types.
 * An arrow whose hyperlink lives in this VOB is an arrow record under the hyperlink's own dbid;
 * one whose hyperlink lives in another VOB is an arrow second record, found by a hash of the
 * hyperlink's oid. Single arrows are reached by making their record current and then reading or
 * deleting it, so the steps depend on the engine's current record and on db_status. Listings go
 * through cursors that hold a phase and the last key visited, and resume from there. The
 * inherited-hyperlink and merge searches are built on those listings and on the predecessor and
 * branch records.
 */
#include "lib/db/core/db__hlink.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "lib/db/core/db__bra.h"
#include "lib/db/core/db__lock.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__str.h"
#include "lib/db/core/db__ver.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/ks/hash.h"
#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"

// Named, not anonymous: the walks' lambdas capture these types.
namespace db__hlink_impl {

constexpr char kSrc[] = "lib/db/db__hlink";
// Upper bound on the entries one walk call may return for an object listing; the loop around it
// asks again until max is reached.
constexpr int32_t kStep = 256;
// Least number of keys a type listing may visit per call, so that a small max still makes progress
// through arrows of other types.
constexpr int32_t kScanFloor = 128;
constexpr int32_t kInheritBatch = 64;
constexpr int32_t kMergeBatch = 16;
// Bound on the climb through parent branches, 65536 steps, so that a parent chain that loops ends
// in an internal error.
constexpr int32_t kMaxDepth = 1 << 16;
// Keeps the low 29 bits of a hash and clears the top three, so the hash cannot disturb them when
// DB_ARROW_HASHED is or-ed in.
constexpr uint32_t kHashBits = 0x1FFFFFFFu;
constexpr vob_mtype_t kHlinkTypeMtype = 16;

// Keys 52006, 52007 and 53008: {end, flag, arrow dbid}.
struct end_key {
    tbs_dbid_t end;
    uint8_t flag;
    // Explicit padding, so that the bytes between flag and dbid are named and zeroed by the {}
    // initialisers.
    uint8_t pad[3];
    tbs_dbid_t dbid;
};
// The struct is handed to the engine as the raw key value in lookups and reads, so its layout must
// be exactly 4 + 1 + 3 + 4 bytes.
static_assert(sizeof(end_key) == 12);

template <class S>
using arrow_t = typename S::HLINK_ARROW_t;
template <class S>
using arrow2_t = typename S::HLINK_ARROW_2_t;

const tbs_oid_t kNullOid{};

tbs_oid_t oid_of(const uint8_t (&b)[16]) {
    tbs_oid_t o;
    std::memcpy(&o, b, 16);
    return o;
}
void put_oid(uint8_t (&b)[16], const tbs_oid_t &o) { std::memcpy(b, &o, 16); }
// The three mtypes that the lock check of a new arrow and the merge search both treat as versions.
bool is_version(vob_mtype_t m) { return m == 3 || m == 6 || m == 8; }

template <class S>
tbs_oid_t this_vob(db_handle_t *h) {
    tbs_oid_t o{};
    db__misc_get_vob_obj_oid<S>(h, &o);
    return o;
}
template <class S>
tbs_oid_t oid_of_dbid(db_handle_t *h, tbs_dbid_t d) {
    tbs_oid_t o{};
    db__obj_dbid_to_oid<S>(h, d, &o);
    return o;
}

// Makes the record of an arrow current: false for an arrow record, true
// for an arrow second record.  A missing arrow is a dbid error.
template <class S>
bool position(db_handle_t *h, tbs_dbid_t arrow, int line) {
    // The class bits of the dbid alone tell which record kind holds the arrow and which key finds
    // it, so no lookup is spent on guessing.
    switch (arrow & DB_DBID_CLASS_BITS) {
    case 0:
        db__misc_really_find_dbid<S>(h, S::HLINK_ARROW_F::dbid, arrow, kSrc, line);
        return false;
    // A generated dbid was given because the hash was already taken; creation stored the optional
    // dbid key for it, so it can be looked up directly.
    case DB_ARROW_GENERATED:
        db__misc_really_find_dbid<S>(h, S::HLINK_ARROW_2_F::dbid, arrow, kSrc, line);
        return true;
    // A dbid equal to its hash has no entry in the dbid key, so the record is sought among those
    // sharing the hash. Others in that run carry generated dbids and are stepped over until the
    // one whose own dbid equals the arrow.
    case DB_ARROW_HASHED: {
        int32_t st = d_lookup_key(S::HLINK_ARROW_2_F::hash, &arrow, &h->task, -1);
        while (st == DBE_OK) {
            tbs_dbid_t hash = 0, own = 0;
            DB__CHECK(h, d_read_field(S::HLINK_ARROW_2_F::hash, &hash, &h->task, -1), kSrc);
            // The hash key is ordered, so a different hash means the run of equal ones is over.
            if (hash != arrow) break;
            DB__CHECK(h, d_read_field(S::HLINK_ARROW_2_F::dbid, &own, &h->task, -1), kSrc);
            if (own == arrow) return true;
            st = d_next_key(S::HLINK_ARROW_2_F::hash, &h->task, -1);
        }
        if (st != DBE_OK && st != DBE_NOT_FOUND && st != DBE_END_OF_SET) DB__CHECK(h, st, kSrc);
        // The scan can end with status OK on a foreign hash, so the miss is set by hand for the
        // dbid check that follows to report.
        db_status = DBE_NOT_FOUND;
        db__err_check_dbid_err(h, arrow, kSrc, line);
        return true;
    }
    default: db__err_internal(h, kSrc, line);
    }
}

// One end of an arrow (the from-end when from is set): a local end as its
// dbid, else its VOB's oid and the hyperlink's oid.
struct end_t {
    tbs_dbid_t type = 0, dbid = 0;
    tbs_oid_t vob_oid{}, oid{};
};
template <class S>
end_t arrow_end(db_handle_t *h, tbs_dbid_t arrow, bool from) {
    end_t e;
    // Both record kinds are copied out before any other lookup, since resolving an oid or a type
    // can make another record current.
    if (position<S>(h, arrow, __LINE__)) {
        arrow2_t<S> r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        e.type = r.hlink_type;
        // For a second record the remote end is given by the hyperlink's VOB and oid, not by the
        // far object's oid; the local end has a dbid here.
        if (bool(r.far_is_from) == from) {
            e.vob_oid = oid_of(r.hlink_vob_oid);
            e.oid = oid_of(r.hlink_oid);
        } else {
            e.dbid = r.local_end;
        }
        return e;
    }
    arrow_t<S> r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    // near_end is the from-end when from_end is 1. With from_end 0, asking for the from-end falls
    // through to the far end, by dbid if it is local, else by oids.
    if (bool(r.from_end) == from) e.dbid = r.near_end;
    else if (r.far_end) e.dbid = r.far_end;
    else {
        e.vob_oid = oid_of(r.far_vob_oid);
        e.oid = oid_of_dbid<S>(h, r.dbid);
    }
    // An arrow record holds no type; its dbid is the hyperlink object's, so the type is read from
    // that object. A second record has no such object here and keeps the type itself.
    e.type = db__obj_get_obj_type<S>(h, r.dbid);
    return e;
}

// A forward walk of a key from the last entry visited (*at; a lookup that
// hits or misses places the key) over the entries same() accepts; keep()
// decides which are returned (their arrow dbids into out).  Stops after
// want returned entries or limit visited keys (limit above 0); returns
// true when the entries ended.
template <class K, class Same, class Keep>
bool walk(db_handle_t *h, int32_t key, K *at, int32_t want, int32_t limit, tbs_dbid_t *out,
          int32_t *got, int32_t *visited, Same same, Keep keep) {
    *got = 0;
    // The position is exclusive: *at was visited by an earlier call, or is a start value below the
    // first wanted entry, and d_next_key moves past it. A miss is therefore as good as a hit, and
    // an entry deleted between two calls does no harm.
    int32_t st = d_lookup_key(key, at, &h->task, -1);
    if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
    // *visited is not reset here, so a caller can spend one limit over several walks. Filling want
    // returns false even if the last entry was just read; the next call then finds the end with
    // nothing got.
    while (*got < want && (limit <= 0 || *visited < limit)) {
        st = d_next_key(key, &h->task, -1);
        if (st == DBE_NOT_FOUND || st == DBE_END_OF_SET) {
            db_status = 0;
            return true;
        }
        DB__CHECK(h, st, kSrc);
        K k{};
        DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
        // The entry that breaks the run is neither counted nor saved in *at.
        if (!same(k)) {
            db_status = 0;
            return true;
        }
        // Entries that keep() drops count as visited and advance *at too, so a resumed walk does
        // not test them again.
        ++*visited;
        *at = k;
        if (keep(k)) out[(*got)++] = tbs_dbid_t(k);
    }
    db_status = 0;
    return false;
}

// Arrow dbids of the walks' key values.
struct dbid_key {
    tbs_dbid_t dbid;
    explicit operator tbs_dbid_t() const { return dbid; }
};
struct arrow_end_key : end_key {
    explicit operator tbs_dbid_t() const { return dbid; }
};
// d_read_key fills this type as if it were an end_key, so the derived struct may add the
// conversion but no bytes.
static_assert(sizeof(arrow_end_key) == sizeof(end_key));

// The arrows of an object: phase 0 arrow records by near end, 1 by local
// far end, 2 arrow second records by local end.
struct obj_state {
    // State kept inside the cursor between calls. object, type and from stay as given on the first
    // call; at moves with the walk and is set anew for each phase.
    int32_t phase;
    int32_t from;
    tbs_dbid_t object, type;
    arrow_end_key at;
};
// The arrows of a type: phase 0 arrow records by dbid, 1 arrow second
// records by local end.
struct type_state {
    // type 0 accepts arrows of every type. at0 serves phase 0 and at1 phase 1, as the two keys
    // differ in shape.
    int32_t phase;
    tbs_dbid_t type;
    dbid_key at0;
    arrow_end_key at1;
};

template <class S>
int32_t obj_phase_key(int32_t phase) {
    return phase == 0 ? S::HLINK_ARROW_F::by_near
                      : phase == 1 ? S::HLINK_ARROW_F::by_far : S::HLINK_ARROW_2_F::by_local;
}
arrow_end_key phase_start(const obj_state &s) {
    arrow_end_key k{};
    k.end = s.object;
    // The key's flag says whether the near end is the from-end (arrow records) or the far end is
    // (second records). For from = 1 the phases need flags 1, 0 and 0: near is from, then far is
    // from, then far is not from. The dbid stays 0, so the walk starts before the object's first
    // arrow.
    k.flag = uint8_t(s.phase == 0 ? s.from : !s.from);
    return k;
}

// The list of an inherited-hyperlink search, freed unless released.
struct list_holder {
    db_inherited_hlink_t *head = nullptr;
    // Runs on each way out of the search; the normal return sets head to null first and so hands
    // the list to the caller.
    ~list_holder() { db__hlink_free_inherited_hlinks_80(&head); }
};
struct table_holder {
    hash_table_t *ht = nullptr;
    ~table_holder() {
        if (ht) hash_delete_ht(&ht);
    }
};

template <class S>
std::vector<tbs_dbid_t> all_obj_arrows(db_handle_t *h, tbs_dbid_t object, int32_t from,
                                       tbs_dbid_t type, int32_t batch) {
    // Collects the whole listing before anything is done with it, so callers can read other
    // records per arrow without disturbing the walk. The loop ends on the cursor becoming null,
    // not on n being 0, because a batch may be empty before the end.
    std::vector<tbs_dbid_t> out;
    db__cursor_holder c(h);
    std::vector<tbs_dbid_t> buf(static_cast<size_t>(batch));
    do {
        int32_t n = 0;
        db__hlink_next_obj_arrows<S>(h, object, from, type, &c.c, batch, buf.data(), &n);
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    } while (c.c);
    return out;
}

}  // namespace db__hlink_impl
using namespace db__hlink_impl;

tbs_dbid_t db__hlink_oid_hash(const tbs_oid_t *hlink_oid) {
    // Different hyperlinks can share the result, so it is a place to start looking and not an
    // identity; users of it compare the dbid or the full oid as well.
    return DB_ARROW_HASHED | (tbs_oid_to_hash32(hlink_oid) & kHashBits);
}

// ---- arrows ----

template <class S>
tbs_dbid_t db__hlink_create_arrow(db_handle_t *h, const db_arrow_info_t *info) {
    // An end that has no object in this VOB comes back as 0 and is tested below where a local one
    // is required.
    const tbs_dbid_t from = db__obj_oid_to_dbid<S>(h, &info->from_oid);
    const tbs_dbid_t to = db__obj_oid_to_dbid<S>(h, &info->to_oid);
    for (tbs_dbid_t end : {from, to}) {
        if (!end) continue;
        vob_mtype_t m = db__obj_get_obj_mtype<S>(h, end);
        // Of the local ends, versions and branches are subject to the lock test; other objects
        // take arrows regardless of locks.
        if (!is_version(m) && m != VOB_MTYPE_BRANCH) continue;
        vob_lock_info_t exempt{};
        int32_t flags = 0;
        int32_t locked = db__lock_get_lock_info<S>(h, end, &exempt, &flags);
        // Freed before the requirement is tested, so a refused arrow does not leave the lock
        // information behind.
        db__lock_free_lock_info<S>(h, &exempt);
        DB__REQUIRE(h, !locked || !(flags & DB_LOCK_NO_SPROUT), kSrc);
    }
    const tbs_oid_t vob = this_vob<S>(h);
    const tbs_dbid_t hlink = db__obj_oid_to_dbid<S>(h, &info->hlink_oid);
    // The hyperlink object exists here, so the arrow takes its dbid. This requires that it has no
    // arrow yet and that info names this VOB as the hyperlink's.
    if (hlink) {
        DB__REQUIRE(h, db__hlink_find_arrow<S>(h, &info->hlink_oid) == 0, kSrc);
        DB__REQUIRE(h, tbs_oid_eq(&vob, &info->hlink_vob_oid), kSrc);
        arrow_t<S> r{};
        r.dbid = hlink;
        const tbs_oid_t *far_vob = &info->to_vob_oid, *far_oid = &info->to_oid;
        tbs_dbid_t near = from, far = to;
        r.from_end = 1;
        // The from-end is the near end whenever it is in this VOB, even if both are. An arrow from
        // another VOB into this one is turned round: near is the to-end and from_end is 0.
        if (!tbs_oid_eq(&vob, &info->from_vob_oid)) {
            DB__REQUIRE(h, tbs_oid_eq(&vob, &info->to_vob_oid), kSrc);
            far_vob = &info->from_vob_oid;
            far_oid = &info->from_oid;
            near = to;
            far = from;
            r.from_end = 0;
        }
        DB__REQUIRE(h, near != 0, kSrc);
        r.near_end = near;
        // A local far end is kept as a dbid, a remote one as its VOB's oid and its own oid.
        // far_end 0 marks the remote case for the readers.
        if (tbs_oid_eq(&vob, far_vob)) {
            DB__REQUIRE(h, far != 0, kSrc);
            r.far_end = far;
        } else {
            put_oid(r.far_vob_oid, *far_vob);
            put_oid(r.far_oid, *far_oid);
        }
        DB__CHECK(h, d_create_record(S::HLINK_ARROW, &r, &h->task, -1), kSrc);
        // The by_far entry is stored just for a local far end; phase 1 of an object listing finds
        // the arrow through it from that side.
        if (r.far_end) DB__CHECK(h, d_store_optional_key(S::HLINK_ARROW_F::by_far, &h->task, -1), kSrc);
        return hlink;
    }
    DB__REQUIRE(h, !tbs_oid_eq(&vob, &info->hlink_vob_oid), kSrc);
    arrow2_t<S> r{};
    const tbs_oid_t *far_vob = &info->from_vob_oid, *far_oid = &info->from_oid,
                    *local_vob = &info->to_vob_oid;
    tbs_dbid_t local = to;
    r.far_is_from = 1;
    // The far end is the one in the hyperlink's VOB. If neither end is there, the first
    // requirement below fails; if both are, the last one does, since the end left as local is not
    // in this VOB.
    if (!tbs_oid_eq(&info->hlink_vob_oid, &info->from_vob_oid)) {
        far_vob = &info->to_vob_oid;
        far_oid = &info->to_oid;
        local_vob = &info->from_vob_oid;
        local = from;
        r.far_is_from = 0;
    }
    DB__REQUIRE(h, tbs_oid_eq(&info->hlink_vob_oid, far_vob), kSrc);
    DB__REQUIRE(h, local != 0, kSrc);
    DB__REQUIRE(h, tbs_oid_eq(local_vob, &vob), kSrc);
    const tbs_dbid_t hash = db__hlink_oid_hash(&info->hlink_oid);
    int32_t st = d_lookup_key(S::HLINK_ARROW_2_F::hash, &hash, &h->task, -1);
    // The first arrow with a hash uses the hash as its dbid. If a second hyperlink's oid hashes
    // alike, that arrow gets a generated dbid, while its hash field still holds the shared value
    // so that both are found in one run.
    if (st == DBE_NOT_FOUND) r.dbid = hash;
    else if (st == DBE_OK) r.dbid = db__misc_gen_dbid<S>(h);
    else DB__CHECK(h, st, kSrc);
    // The lookup's not-found is the normal case here and must not linger as an error status.
    db_status = 0;
    r.hlink_type = info->hlink_type;
    put_oid(r.hlink_oid, info->hlink_oid);
    r.hash = hash;
    r.local_end = local;
    // The far end's VOB is the hyperlink's VOB by the requirements above, so this one oid serves
    // for both when the arrow is read back.
    put_oid(r.hlink_vob_oid, info->hlink_vob_oid);
    put_oid(r.far_oid, *far_oid);
    DB__CHECK(h, d_create_record(S::HLINK_ARROW_2, &r, &h->task, -1), kSrc);
    // Needed to find a generated dbid later; a dbid equal to the hash is found through the hash
    // key and gets no entry here.
    if (r.dbid != hash) DB__CHECK(h, d_store_optional_key(S::HLINK_ARROW_2_F::dbid, &h->task, -1), kSrc);
    return r.dbid;
}
DB__INSTANTIATE(db__hlink_create_arrow);

template <class S>
void db__hlink_get_arrow(db_handle_t *h, tbs_dbid_t arrow, db_arrow_info_t *info) {
    // Rebuilds the from and to ends that creation turned into near and far, or local and far.
    // Local ends are stored as dbids and become oids again here.
    if (position<S>(h, arrow, __LINE__)) {
        arrow2_t<S> r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        const tbs_oid_t vob = this_vob<S>(h), local = oid_of_dbid<S>(h, r.local_end);
        info->hlink_type = r.hlink_type;
        info->hlink_oid = oid_of(r.hlink_oid);
        info->hlink_vob_oid = oid_of(r.hlink_vob_oid);
        const tbs_oid_t far = oid_of(r.far_oid);
        if (r.far_is_from) {
            info->from_vob_oid = info->hlink_vob_oid;
            info->from_oid = far;
            info->to_vob_oid = vob;
            info->to_oid = local;
        } else {
            info->from_vob_oid = vob;
            info->from_oid = local;
            info->to_vob_oid = info->hlink_vob_oid;
            info->to_oid = far;
        }
        return;
    }
    arrow_t<S> r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    tbs_oid_t hlink_oid{};
    vob_mtype_t m = 0;
    db__obj_get_obj<S>(h, r.dbid, &hlink_oid, &m, nullptr, &info->hlink_type, nullptr);
    // An arrow record's dbid must belong to a hyperlink object; anything else under it is refused
    // before ends are filled in.
    DB__REQUIRE(h, m == VOB_MTYPE_HLINK, kSrc);
    const tbs_oid_t vob = this_vob<S>(h), near = oid_of_dbid<S>(h, r.near_end);
    info->hlink_oid = hlink_oid;
    info->hlink_vob_oid = vob;
    tbs_oid_t far_vob = vob, far{};
    if (r.far_end) far = oid_of_dbid<S>(h, r.far_end);
    else {
        far_vob = oid_of(r.far_vob_oid);
        far = oid_of(r.far_oid);
    }
    if (r.from_end) {
        info->from_vob_oid = vob;
        info->from_oid = near;
        info->to_vob_oid = far_vob;
        info->to_oid = far;
    } else {
        info->from_vob_oid = far_vob;
        info->from_oid = far;
        info->to_vob_oid = vob;
        info->to_oid = near;
    }
}
DB__INSTANTIATE(db__hlink_get_arrow);

template <class S>
tbs_dbid_t db__hlink_find_arrow(db_handle_t *h, const tbs_oid_t *hlink_oid) {
    // With the hyperlink object in this VOB, its arrow can only be the record under the same dbid.
    // The object may exist without one, for example before the arrow is created, and then the
    // result is 0.
    if (tbs_dbid_t hlink = db__obj_oid_to_dbid<S>(h, hlink_oid)) {
        int32_t st = d_lookup_key(S::HLINK_ARROW_F::dbid, &hlink, &h->task, -1);
        if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
        db_status = 0;
        return st == DBE_OK ? hlink : 0;
    }
    const tbs_dbid_t hash = db__hlink_oid_hash(hlink_oid);
    int32_t st = d_lookup_key(S::HLINK_ARROW_2_F::hash, &hash, &h->task, -1);
    while (st == DBE_OK) {
        arrow2_t<S> r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        if (r.hash != hash) break;
        const tbs_oid_t o = oid_of(r.hlink_oid);
        // Equal hashes do not prove equal hyperlinks, so the full oid decides. The record's own
        // dbid is returned, which may be a generated one.
        if (tbs_oid_eq(&o, hlink_oid)) {
            db_status = 0;
            return r.dbid;
        }
        st = d_next_key(S::HLINK_ARROW_2_F::hash, &h->task, -1);
    }
    if (st != DBE_OK && st != DBE_NOT_FOUND && st != DBE_END_OF_SET) DB__CHECK(h, st, kSrc);
    db_status = 0;
    return 0;
}
DB__INSTANTIATE(db__hlink_find_arrow);

template <class S>
void db__hlink_get_arrows_dbids(db_handle_t *h, const tbs_dbid_t *arrows, int32_t n, int32_t from,
                                tbs_dbid_t *ends, tbs_dbid_t *types, tbs_oid_t *vob_oids,
                                tbs_oid_t *oids, int32_t *count) {
    *count = 0;
    // A negative n counts as 0 and one above DB_ARROWS_MAX is cut to it; *count tells the caller
    // how many were handled.
    const int32_t m = std::clamp(n, 0, DB_ARROWS_MAX);
    for (int32_t i = 0; i < m; ++i) {
        end_t e = arrow_end<S>(h, arrows[i], from != 0);
        types[i] = e.type;
        // Each arrow fills either ends[i] or the two oids and leaves the other form untouched, so
        // a caller that tells them apart by value must preset the arrays.
        if (e.dbid) ends[i] = e.dbid;
        else {
            vob_oids[i] = e.vob_oid;
            oids[i] = e.oid;
        }
    }
    *count = m;
}
DB__INSTANTIATE(db__hlink_get_arrows_dbids);

template <class S>
void db__hlink_oids_get_objs(db_handle_t *h, const tbs_oid_t *hlink_oids, int32_t n, int32_t from,
                             tbs_dbid_t *ends, tbs_dbid_t *types, tbs_oid_t *vob_oids,
                             tbs_oid_t *oids, int32_t *count) {
    *count = n;
    if (n <= 0) return;
    const int32_t m = std::min(n, DB_ARROWS_MAX);
    for (int32_t i = 0; i < m; ++i) {
        tbs_dbid_t arrow = db__hlink_find_arrow<S>(h, &hlink_oids[i]);
        // An oid without an arrow here is no error: its slot gets a zero end and null oids, and
        // the rest of the batch goes on.
        if (!arrow) {
            ends[i] = 0;
            vob_oids[i] = kNullOid;
            oids[i] = kNullOid;
            continue;
        }
        end_t e = arrow_end<S>(h, arrow, from != 0);
        types[i] = e.type;
        if (e.dbid) ends[i] = e.dbid;
        else {
            vob_oids[i] = e.vob_oid;
            oids[i] = e.oid;
        }
    }
    *count = m;
}
DB__INSTANTIATE(db__hlink_oids_get_objs);

template <class S>
void db__hlink_delete_arrow(db_handle_t *h, tbs_dbid_t arrow) {
    // The record kind does not matter here, since d_delete_record removes whichever record was
    // made current. The hyperlink object itself stays; deleting that object requires its arrow to
    // be gone first.
    position<S>(h, arrow, __LINE__);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
}
DB__INSTANTIATE(db__hlink_delete_arrow);

template <class S>
void db__hlink_next_obj_batch_arrows(db_handle_t *h, tbs_dbid_t object, int32_t from,
                                     tbs_dbid_t type, db__cursor_t **cursor, int32_t max,
                                     int32_t scan_limit, tbs_dbid_t *arrows, int32_t *count) {
    *count = 0;
    if (max <= 0) return;
    // object, from and type are taken on the first call alone; later calls read them from the
    // cursor and ignore the arguments.
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        obj_state s{0, from ? 1 : 0, object, type, {}};
        s.at = phase_start(s);
        *db__cursor_state<obj_state>(*cursor) = s;
    }
    obj_state *s = db__cursor_state<obj_state>(*cursor);
    int32_t visited = 0;
    while (*count < max) {
        DB__REQUIRE(h, s->phase >= 0 && s->phase <= 2, kSrc);
        // The tests capture this copy, because the walk changes s->at while they run. They rely on
        // its object, flag, type and phase, which hold for the whole phase.
        const obj_state fixed = *s;
        // Phases 0 and 1 share one scan limit: with 100, if phase 0 ends after 60 keys, phase 1
        // may visit 40. Arrow second records are walked without a limit.
        const int32_t limit = fixed.phase < 2 ? scan_limit : 0;
        int32_t got = 0;
        bool ended = walk(
            h, obj_phase_key<S>(fixed.phase), &s->at, std::min(max - *count, kStep), limit,
            arrows + *count, &got, &visited,
            [fixed](const arrow_end_key &k) { return k.end == fixed.object && k.flag == fixed.at.flag; },
            [h, fixed](const arrow_end_key &k) {
                if (!fixed.type) return true;
                // An arrow record needs a lookup of its hyperlink object to learn the type, while
                // a second record gives it from the current record.
                if (fixed.phase < 2) return db__obj_get_obj_type<S>(h, k.dbid) == fixed.type;
                tbs_dbid_t t = 0;
                DB__CHECK(h, d_read_field(S::HLINK_ARROW_2_F::hlink_type, &t, &h->task, -1), kSrc);
                return t == fixed.type;
            });
        *count += got;
        if (ended) {
            // Running out of entries moves on within the same call, so one batch can mix phases.
            // After the last phase the cursor is closed, which is how the caller learns of the
            // end.
            if (++s->phase > 2) {
                db__cursor_close(h, cursor);
                return;
            }
            s->at = phase_start(*s);
            if (s->phase == 2) visited = 0;
        } else if (limit > 0 && visited >= limit) {
            // The scan limit is spent. The cursor stays open, so a caller must call again even if
            // *count is 0.
            return;
        }
    }
}
DB__INSTANTIATE(db__hlink_next_obj_batch_arrows);

template <class S>
void db__hlink_next_obj_arrows(db_handle_t *h, tbs_dbid_t object, int32_t from, tbs_dbid_t type,
                               db__cursor_t **cursor, int32_t max, tbs_dbid_t *arrows,
                               int32_t *count) {
    // A scan limit of 0 means none, so this form returns fewer than max arrows just when the
    // listing has ended.
    db__hlink_next_obj_batch_arrows<S>(h, object, from, type, cursor, max, 0, arrows, count);
}
DB__INSTANTIATE(db__hlink_next_obj_arrows);

template <class S>
void db__hlink_type_next_arrows(db_handle_t *h, tbs_dbid_t type, db__cursor_t **cursor, int32_t max,
                                tbs_dbid_t *arrows, int32_t *count) {
    *count = 0;
    if (max <= 0) return;
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<type_state>(*cursor) = {0, type, {0}, {}};
    }
    type_state *s = db__cursor_state<type_state>(*cursor);
    const tbs_dbid_t t = s->type;
    // Keys visited per call: max 10 gives 128, max 500 gives 500. A call can thus return few
    // arrows or none with the cursor still open.
    const int32_t limit = std::max(max, kScanFloor);
    int32_t visited = 0;
    bool ended = false;
    if (s->phase == 0) {
        ended = walk(
            h, S::HLINK_ARROW_F::dbid, &s->at0, max, limit, arrows, count, &visited,
            [](const dbid_key &) { return true; },
            [h, t](const dbid_key &k) { return !t || db__obj_get_obj_type<S>(h, k.dbid) == t; });
    } else {
        DB__REQUIRE(h, s->phase == 1, kSrc);
        ended = walk(
            h, S::HLINK_ARROW_2_F::by_local, &s->at1, max, limit, arrows, count, &visited,
            [](const arrow_end_key &) { return true; },
            [h, t](const arrow_end_key &) {
                if (!t) return true;
                tbs_dbid_t got = 0;
                DB__CHECK(h, d_read_field(S::HLINK_ARROW_2_F::hlink_type, &got, &h->task, -1), kSrc);
                return got == t;
            });
    }
    if (!ended) return;
    // The phase change takes effect on the next call, so this one may return less than max
    // although arrow second records are still to come.
    if (s->phase == 0) s->phase = 1;
    else db__cursor_close(h, cursor);
}
DB__INSTANTIATE(db__hlink_type_next_arrows);

// ---- the version tree ----

template <class S>
db_inherited_hlink_t *db__hlink_get_inherited_hlinks(db_handle_t *h, tbs_dbid_t version,
                                                     tbs_dbid_t stop, tbs_dbid_t type,
                                                     int32_t nearest_only) {
    list_holder list;
    table_holder table;
    // The table is needed just when the nearest hyperlinks of each type are wanted. For one given
    // type, stopping at the first version that has any gives the same result.
    if (nearest_only && !type) {
        table.ht = hash_int_create(64, sizeof(db_inherited_hlink_t *));
        if (!table.ht) db__err_fatal(kSrc, __LINE__);
    }
    // A damaged tree whose predecessors come round again is refused.
    std::unordered_set<tbs_dbid_t> seen;
    for (int32_t depth = 0; version != 0; ++depth) {
        // Tested before the version's arrows are read, so a repeated version cannot add its
        // entries twice.
        DB__REQUIRE(h, seen.insert(version).second, kSrc);
        // Hyperlinks count whichever way they point: those leaving the version are gathered first,
        // then those arriving.
        std::vector<tbs_dbid_t> arrows = all_obj_arrows<S>(h, version, 1, type, kInheritBatch);
        std::vector<tbs_dbid_t> arriving = all_obj_arrows<S>(h, version, 0, type, kInheritBatch);
        arrows.insert(arrows.end(), arriving.begin(), arriving.end());
        for (tbs_dbid_t a : arrows) {
            db_arrow_info_t info{};
            db__hlink_get_arrow<S>(h, a, &info);
            void *data = nullptr;
            if (table.ht) {
                long *key = nullptr;
                // The slot of a type holds its latest entry. If versions 9, 7, 5 are walked and
                // both 9 and 5 have type T, the entry at 9 fills the slot and that at 5 is
                // skipped. Several of type T on version 9 itself are all kept.
                if (hash_int_enter(table.ht, long(info.hlink_type), &key, &data) &&
                    (*static_cast<db_inherited_hlink_t **>(data))->version != version)
                    continue;
            }
            auto *e = static_cast<db_inherited_hlink_t *>(stg_malloc(sizeof(db_inherited_hlink_t)));
            if (!e) db__err_fatal(kSrc, __LINE__);
            *e = {version, info.hlink_type, info.hlink_oid, depth, list.head};
            // Entries are put in front, so the finished list runs from the farthest version to the
            // nearest, with depth 0 at the tail.
            list.head = e;
            // Fills the slot that the table made or found, so that later versions are compared
            // with this entry's version.
            if (data) *static_cast<db_inherited_hlink_t **>(data) = e;
        }
        // The stop version is included, as its arrows are gathered before this test. If stop is
        // not among the predecessors, the walk runs until a version has none.
        if ((type && nearest_only && list.head) || version == stop) break;
        tbs_dbid_t pred = 0;
        int32_t checked_out = 0, same_branch = 0;
        db__ver_get_pred_ver<S>(h, version, &pred, &checked_out, &same_branch);
        version = pred;
    }
    db_inherited_hlink_t *head = list.head;
    // Released from the holder, so the caller owns the list and frees it with
    // db__hlink_free_inherited_hlinks.
    list.head = nullptr;
    return head;
}
DB__INSTANTIATE(db__hlink_get_inherited_hlinks);

template <class S>
void db__hlink_free_inherited_hlinks(db_inherited_hlink_t **list) {
    pfm_inhibit();
    // The caller's pointer moves on before each entry is freed, so it ends up null and a second
    // call does nothing.
    while (db_inherited_hlink_t *e = *list) {
        *list = e->next;
        stg_free(e);
    }
    pfm_enable();
}
DB__INSTANTIATE(db__hlink_free_inherited_hlinks);

template <class S>
int32_t db__hlink_find_merge(db_handle_t *h, tbs_dbid_t type, tbs_dbid_t from, tbs_dbid_t to,
                             tbs_dbid_t *arrow) {
    *arrow = 0;
    int32_t unchanged = 0;
    // Both tests below concern the latest version of the from branch; a merge from an earlier one
    // does not count. Without such a version the answer is 0.
    const tbs_dbid_t q = db__ver_get_latest_bra_ver<S>(h, from, nullptr, &unchanged);
    if (!q) return 0;
    int32_t merged = 0, best = -1;
    for (tbs_dbid_t a : all_obj_arrows<S>(h, q, 1, type, kMergeBatch)) {
        db_arrow_info_t info{};
        db__hlink_get_arrow<S>(h, a, &info);
        const tbs_dbid_t target = db__obj_oid_to_dbid<S>(h, &info.to_oid);
        // The to-end may lie in another VOB, or be something other than a version; neither can be
        // on the wanted branch.
        if (!target || !is_version(db__obj_get_obj_mtype<S>(h, target))) continue;
        tbs_dbid_t branch = 0;
        int32_t num = 0, placeholder = 0;
        db__ver_get_ver<S>(h, target, nullptr, &branch, &num, nullptr, &placeholder);
        if (branch != to) continue;
        // The first match is taken even if it is a placeholder, but a placeholder leaves best at
        // -1, so the next match replaces it. With targets 3, a placeholder and 5, the result goes
        // to 3, skips the placeholder and ends at 5.
        if (best == -1 || (!placeholder && uint32_t(num) > uint32_t(best))) {
            *arrow = a;
            if (!placeholder) best = num;
            merged = 1;
        }
    }
    if (merged) return 1;
    // From here a 1 comes with *arrow still 0: no merge hyperlink exists, but the branch already
    // holds the version's content by descent.
    if (from == to) return 1;
    tbs_dbid_t up = to;
    for (int32_t depth = 0; depth < kMaxDepth; ++depth) {
        tbs_dbid_t parent = 0, parent_version = 0;
        db__bra_get_bra<S>(h, up, nullptr, &parent, &parent_version, nullptr);
        if (parent_version == 0) return 0;
        // Climbs from the to branch to the from branch. If the branch on that path sprouts from
        // version q, nothing newer is left to merge; if it sprouts from an earlier one, the answer
        // is 0.
        if (parent == from) return parent_version == q ? 1 : 0;
        up = parent;
    }
    db__err_internal(h, kSrc, __LINE__);
}
DB__INSTANTIATE(db__hlink_find_merge);

// ---- hyperlink objects and types ----

template <class S>
int32_t db__hlink_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                            tbs_dbid_t *dbids, int32_t *count) {
    // mtype is checked when a listing starts; later calls carry on with the open cursor.
    if (!*cursor) DB__REQUIRE(h, mtype == VOB_MTYPE_HLINK, kSrc);
    // Lists by the arrow records' dbid key, which works because such an arrow shares its
    // hyperlink's dbid.
    return db__obj_next_objs_util<S>(h, mtype, S::HLINK_ARROW_F::dbid, 0, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__hlink_next_objs);

template <class S>
void db__hlink_delete_obj(db_handle_t *h, tbs_dbid_t hlink) {
    const tbs_oid_t oid = oid_of_dbid<S>(h, hlink);
    // Removes nothing: it insists that the arrow was deleted beforehand, so that no arrow record
    // outlives its hyperlink object.
    DB__REQUIRE(h, db__hlink_find_arrow<S>(h, &oid) == 0, kSrc);
}
DB__INSTANTIATE(db__hlink_delete_obj);

template <class S>
int32_t db__hlink_obj_has_arrows(db_handle_t *h, tbs_dbid_t object) {
    // Asks for one arrow in each direction. As no scan limit applies, an empty first batch proves
    // there is none, and the holder takes care of a cursor left open.
    for (int32_t from : {1, 0}) {
        db__cursor_holder c(h);
        tbs_dbid_t a = 0;
        int32_t n = 0;
        db__hlink_next_obj_arrows<S>(h, object, from, 0, &c.c, 1, &a, &n);
        if (n) return 1;
    }
    return 0;
}
DB__INSTANTIATE(db__hlink_obj_has_arrows);

template <class S>
void db__hlink_type_create_obj(db_handle_t *h, tbs_dbid_t type) {
    // Flags, texts and occurs values start as zero and are set by db__hlink_type_update_info.
    typename S::HLINK_TYPE_t r{};
    r.dbid = type;
    DB__CHECK(h, d_create_record(S::HLINK_TYPE, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__hlink_type_create_obj);

template <class S>
void db__hlink_type_update_info(db_handle_t *h, tbs_dbid_t type, int32_t flags, const char *text1,
                                vob_occurs_t occurs1, const char *text2, vob_occurs_t occurs2) {
    // New strings are stored before the type's record is found, because string work may make
    // another record current and the read and write below act on the current one.
    const db__str_id_t t1 = db__str_store_ascii_str<S>(h, text1);
    const db__str_id_t t2 = db__str_store_ascii_str<S>(h, text2);
    db__misc_really_find_dbid<S>(h, S::HLINK_TYPE_F::dbid, type, kSrc, __LINE__);
    typename S::HLINK_TYPE_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    const db__str_id_t old1 = r.text1, old2 = r.text2;
    r.flags = uint32_t(flags);
    r.text1 = t1;
    r.text2 = t2;
    r.occurs1 = occurs1;
    r.occurs2 = occurs2;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    // The old strings go last, once the record no longer refers to them.
    db__str_delete_str<S>(h, old1);
    db__str_delete_str<S>(h, old2);
}
DB__INSTANTIATE(db__hlink_type_update_info);

template <class S>
void db__hlink_type_get_info(db_handle_t *h, tbs_dbid_t type, int32_t *flags, uint64_t *text1,
                             vob_occurs_t *occurs1, uint64_t *text2, vob_occurs_t *occurs2) {
    // text1 and text2 are returned as string ids, not as characters; the caller resolves them.
    db__misc_really_find_dbid<S>(h, S::HLINK_TYPE_F::dbid, type, kSrc, __LINE__);
    typename S::HLINK_TYPE_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    *flags = int32_t(r.flags);
    *text1 = r.text1;
    *occurs1 = r.occurs1;
    *text2 = r.text2;
    *occurs2 = r.occurs2;
}
DB__INSTANTIATE(db__hlink_type_get_info);

template <class S>
int32_t db__hlink_type_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                 int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    if (!*cursor) DB__REQUIRE(h, mtype == kHlinkTypeMtype, kSrc);
    return db__obj_next_objs_util<S>(h, mtype, S::HLINK_TYPE_F::dbid, 0, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__hlink_type_next_objs);

template <class S>
void db__hlink_type_delete_obj(db_handle_t *h, tbs_dbid_t type) {
    db__misc_really_find_dbid<S>(h, S::HLINK_TYPE_F::dbid, type, kSrc, __LINE__);
    typename S::HLINK_TYPE_t r{};
    // Read before the delete, since the string ids are needed afterwards and are held nowhere else
    // here.
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    db__str_delete_str<S>(h, r.text1);
    db__str_delete_str<S>(h, r.text2);
}
DB__INSTANTIATE(db__hlink_type_delete_obj);

// The registry's entry points: a hyperlink keeps no record of its own
// beside its arrow; hyperlink types keep theirs.
template <class S>
void db__hlink_kind_create(db_handle_t *, tbs_dbid_t, vob_mtype_t, tbs_dbid_t) {}
DB__INSTANTIATE(db__hlink_kind_create);
template <class S>
int32_t db__hlink_kind_delete(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t) {
    // The 0 means not in use; a hyperlink that still has its arrow fails the requirement inside
    // the call and is not reported through the return value.
    db__hlink_delete_obj<S>(h, dbid);
    return 0;
}
DB__INSTANTIATE(db__hlink_kind_delete);
template <class S>
int32_t db__hlink_kind_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                 int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    return db__hlink_next_objs<S>(h, mtype, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__hlink_kind_next_objs);
template <class S>
void db__hltype_kind_create(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t, tbs_dbid_t) {
    db__hlink_type_create_obj<S>(h, dbid);
}
DB__INSTANTIATE(db__hltype_kind_create);
template <class S>
int32_t db__hltype_kind_delete(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t) {
    db__hlink_type_delete_obj<S>(h, dbid);
    return 0;
}
DB__INSTANTIATE(db__hltype_kind_delete);
template <class S>
int32_t db__hltype_kind_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                  int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    return db__hlink_type_next_objs<S>(h, mtype, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__hltype_kind_next_objs);
