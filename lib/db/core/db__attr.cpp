/*
 * Keeps typed attribute values on objects, together with the attribute types that describe them
 * and each type's default, bounds and enumerated values. A value is turned into raw bytes
 * according to its type's vtype; object values go into ATTR_VALUE records, while defaults, bounds
 * and enumerated values are kept as string ids. String and opaque values live in memory as
 * numbered holders chained on the handle, so code that reads one gets an id it must free. Most
 * calls here work on the engine's current record, so a lookup must come directly before the reads
 * and writes that depend on it. Listings keep their position in a cursor and go on from there at
 * the next call.
 */
#include "lib/db/core/db__attr.h"

#include <climits>
#include <cstring>

#include "lib/db/core/db__bra.h"
#include "lib/db/core/db__key_resume.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__misc_common.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__str.h"
#include "lib/db/core/db__type.h"
#include "lib/db/core/db__ver.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"

// Named, not anonymous: the iterators' lambdas capture these types.
namespace db__attr_impl {

constexpr char kSrc[] = "lib/db/db__attr";
constexpr int32_t kDeleteBatch = 64;
constexpr int32_t kDropBatch = 32;
// Order put in the start key of the version scans. A branch filter starts at (type, element,
// branch, INT32_MAX) and walks on from there, so the scan depends on those keys running from the
// highest order down.
constexpr int32_t kTopOrder = INT32_MAX;

// Key values: 43010, 43012, 43011, 43013, 40003 and 42002.
struct object_key {
    // These key structs are handed to the engine by address, so the order and width of their
    // fields must match the key definitions.
    tbs_dbid_t object, type;
};
struct value_key {
    // The hash comes before the object, which makes all objects with one hash of one type a
    // contiguous range that a search by value can walk.
    tbs_dbid_t type;
    uint32_t hash;
    tbs_dbid_t object;
};
struct version_value_key {
    tbs_dbid_t type;
    uint32_t hash;
    tbs_dbid_t element, branch;
    // Negative for a placeholder version, otherwise the version's number; the skip option of the
    // listings tests this sign.
    int32_t order;
};
struct version_key {
    tbs_dbid_t type, element, branch;
    int32_t order;
};
struct enum_key {
    tbs_dbid_t type;
    int32_t index;
};
struct type_pair {
    tbs_dbid_t type, attr_type;
};

template <class S>
using value_t = typename S::ATTR_VALUE_t;

// Decides which keys a value is filed under: for these kinds db__attr_set_obj_attr asks
// db__ver_get_ver for element, branch and number and uses the version keys, for others it uses
// by_value.
bool is_version(vob_mtype_t m) { return m == 3 || m == 6 || m == 8; }

// The raw form of a value: its own bytes, or a holder's.
struct raw_t {
    // For string and opaque values this borrows the holder's bytes, so the raw form must not be
    // used after that holder is freed.
    const uint8_t *p = nullptr;
    int32_t n = 0;
    uint8_t buf[8] = {};
};

// Makes the attribute type's record the current one for the field calls that follow. The caller
// passes its own line so that an error names the place of the lookup.
template <class S>
void find_type(db_handle_t *h, tbs_dbid_t attr_type, int line) {
    db__misc_really_find_dbid<S>(h, S::ATTR_TYPE_F::dbid, attr_type, kSrc, line);
}

// Moves the current record to the attribute type. Code that is working on a value record must have
// read what it needs before calling this.
template <class S>
vob_vtype_t vtype_of(db_handle_t *h, tbs_dbid_t attr_type) {
    find_type<S>(h, attr_type, __LINE__);
    vob_vtype_t v = 0;
    DB__CHECK(h, d_read_field(S::ATTR_TYPE_F::vtype, &v, &h->task, -1), kSrc);
    return v;
}

// Fixed-width values are copied in memory byte order: an integer gives 4 bytes, a real or a time
// 8. The same bytes feed the hash, the stored record and the comparison in same_value, so a change
// here would stop searches from finding values already stored.
template <class S>
raw_t to_raw(db_handle_t *h, vob_vtype_t vtype, const db_attr_value_t *v) {
    raw_t r;
    r.p = r.buf;
    switch (vtype) {
    case DB_VTYPE_INTEGER: r.n = 4; std::memcpy(r.buf, &v->integer, 4); break;
    case DB_VTYPE_REAL: r.n = 8; std::memcpy(r.buf, &v->real, 8); break;
    case DB_VTYPE_TIME: r.n = 8; std::memcpy(r.buf, &v->time, 8); break;
    case DB_VTYPE_STRING:
    case DB_VTYPE_OPAQUE: {
        const void *data = nullptr;
        // Refuses holder id 0 and ids not on this handle's list, so an empty string still needs a
        // holder of length 0.
        db__attr_get_bytes_value<S>(h, v->holder, &data, &r.n);
        r.p = static_cast<const uint8_t *>(data);
        break;
    }
    default: db__err_internal(h, kSrc, __LINE__);
    }
    return r;
}

// A stored raw form of n bytes back into a value (a new holder for the
// bytes types); a fixed-width form of another length is refused.
template <class S>
void from_raw(db_handle_t *h, vob_vtype_t vtype, const void *p, int32_t n, db_attr_value_t *v) {
    *v = {};
    switch (vtype) {
    case DB_VTYPE_INTEGER: DB__REQUIRE(h, n == 4, kSrc); std::memcpy(&v->integer, p, 4); break;
    case DB_VTYPE_REAL: DB__REQUIRE(h, n == 8, kSrc); std::memcpy(&v->real, p, 8); break;
    case DB_VTYPE_TIME: DB__REQUIRE(h, n == 8, kSrc); std::memcpy(&v->time, p, 8); break;
    case DB_VTYPE_STRING:
    // The caller owns the new holder and has to release it with db__attr_free_bytes_value;
    // otherwise it stays on the handle until db__attr_free_all_bytes_values.
    case DB_VTYPE_OPAQUE: v->holder = db__attr_create_bytes_value<S>(h, p, n); break;
    default: db__err_internal(h, kSrc, __LINE__);
    }
}

// A buffer of the string getters, freed with its holder.
struct str_buf {
    // Owned by this object, so a str_buf must not be copied: both copies would free the same
    // buffer.
    char *p = nullptr;
    ~str_buf() { db__str_free_str_80(&p); }
};

// The value kept in string id (shared string of its raw form).
template <class S>
void read_str_value(db_handle_t *h, vob_vtype_t vtype, db__str_id_t id, db_attr_value_t *v) {
    str_buf b;
    int32_t n = 0;
    // The length comes back in n and is used instead of a terminator, so zero bytes inside an
    // opaque value or a number survive.
    db__str_get_str<S>(h, id, &b.p, &n);
    from_raw<S>(h, vtype, b.p, n, v);
}
// The returned id belongs to the record the caller writes it into, and whoever clears that field
// must give the id to db__str_delete_str.
template <class S>
db__str_id_t store_str_value(db_handle_t *h, vob_vtype_t vtype, const db_attr_value_t *v) {
    raw_t r = to_raw<S>(h, vtype, v);
    return db__str_store_str<S>(h, r.p, r.n);
}

// The whole raw form of a value record.
template <class S>
char *rejoin(db_handle_t *h, const value_t<S> &r) {
    // Joins the bytes kept in the record's head with those in its overflow string. The buffer is
    // the caller's to free, which the callers do by putting it in a str_buf, and its length is
    // r.size.
    const db__str_ovf_t ovf{h, r.overflow, r.size, r.head, int32_t(sizeof r.head)};
    return db__str_get_ovf_str<S>(&ovf);
}

template <class S>
int32_t restriction_of(db_handle_t *h, tbs_dbid_t attr_type) {
    find_type<S>(h, attr_type, __LINE__);
    int32_t v = 0;
    DB__CHECK(h, d_read_field(S::ATTR_TYPE_F::restriction, &v, &h->task, -1), kSrc);
    return v;
}
// Changes only the restriction field; the bounds or enumeration records that go with it are the
// business of the set and delete functions.
template <class S>
void set_restriction(db_handle_t *h, tbs_dbid_t attr_type, int32_t value) {
    find_type<S>(h, attr_type, __LINE__);
    DB__CHECK(h, d_write_field(S::ATTR_TYPE_F::restriction, &value, &h->task, -1), kSrc);
}

// Returns the link that points at the node rather than the node itself, so the caller can unlink
// it the same way at the head of the list and in the middle. Null when no holder has the id.
db__attr_holder_node_t **find_holder(db_handle_t *h, int32_t id) {
    for (db__attr_holder_node_t **p = &h->bytes_values; *p; p = &(*p)->next)
        if ((*p)->id == id) return p;
    return nullptr;
}

// The node must already be off the handle's list, since nothing here repairs the link to it.
void free_node(db__attr_holder_node_t *n) {
    stg_free(n->holder->data);
    stg_free(n->holder);
    stg_free(n);
}

// The state of an iteration, started with init when the cursor is null.
template <class T>
T *iteration(db_handle_t *h, db__cursor_t **cursor, const T &init) {
    // init counts only on the first call. Later calls take everything from the cursor, which is
    // why the listings read the type or object back from the state and not from their arguments.
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<T>(*cursor) = init;
    }
    return db__cursor_state<T>(*cursor);
}

// Iteration states.
struct enum_state {
    enum_key at;
};
struct types_state {
    type_pair at;
};
struct obj_attrs_state {
    object_key at;
};
// The objects carrying a type: the phase (0 objects, 1 versions), the
// filter and, in the nested cursor, the phase's key position and the
// searched raw form.
struct objs_state {
    int32_t phase;
    // Non-zero leaves out versions whose order is negative, that is placeholders.
    int32_t skip;
    int32_t mode;  // 0 every version, 1 one element, 2 one branch
    int32_t by_value;
    // element and branch stay 0 when they do not filter, which also makes them the lowest start
    // position in the version keys.
    tbs_dbid_t type, element, branch;
};
struct phase_state {
    // Allocated copy owned by the nested cursor and freed by free_phase_raw when that cursor
    // closes; null when the listing is not by value.
    uint8_t *raw;
    int32_t raw_len;
    uint32_t hash;
    // Holds whichever key struct the phase scans with. The longest has five fields, type, hash,
    // element, branch and order, and the assertion below keeps the space large enough.
    uint32_t key[5];
};
static_assert(sizeof(version_value_key) <= sizeof(phase_state::key));

void free_phase_raw(db_handle_t *, db__cursor_t **c) {
    phase_state *p = db__cursor_state<phase_state>(*c);
    stg_free(p->raw);
    p->raw = nullptr;
}

// K must be the struct that fits the phase and by_value: value_key in phase 0, and in phase 1
// version_value_key with a value or version_key without. Another K would read the same words as
// different fields.
template <class K>
K *phase_key(db__cursor_t *nested) {
    return reinterpret_cast<K *>(db__cursor_state<phase_state>(nested)->key);
}

// Whether the current value record holds exactly the searched raw form.
template <class S>
bool same_value(db_handle_t *h, const phase_state &p) {
    value_t<S> r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    // The size is compared first, so a value of another length is rejected without fetching its
    // overflow string.
    if (r.size != p.raw_len) return false;
    str_buf b;
    b.p = rejoin<S>(h, r);
    return p.raw_len == 0 || std::memcmp(b.p, p.raw, size_t(p.raw_len)) == 0;
}

// The version keys carry element, branch and order but no object id, so the id is read from the
// record the scan stands on.
template <class S>
tbs_dbid_t current_object(db_handle_t *h) {
    tbs_dbid_t o = 0;
    DB__CHECK(h, d_read_field(S::ATTR_VALUE_F::object, &o, &h->task, -1), kSrc);
    return o;
}

// Lists objects in two phases, plain objects through by_value and then versions through the
// version keys. The outer cursor holds the filter and the phase, the nested cursor the key
// position within that phase. When a nested scan is exhausted its cursor is gone, and the next
// call opens one for the next phase. A call can therefore return no objects with the cursor still
// open, and callers must loop on the cursor, not on the count.
template <class S>
void next_objs_impl(db_handle_t *h, tbs_dbid_t attr_type, const db_attr_value_t *value,
                    tbs_dbid_t filter, int32_t skip, db__cursor_t **cursor, int32_t max,
                    tbs_dbid_t *objects, int32_t *count) {
    *count = 0;
    // The cursor is left as it was, so a caller looping until it closes needs a positive max.
    if (max <= 0) return;
    if (!*cursor) {
        // A filter starts at phase 1 directly, because the entries of plain objects have no
        // element or branch to compare.
        objs_state s{filter ? 1 : 0, skip ? 1 : 0, 0, value ? 1 : 0, attr_type, 0, 0};
        if (filter) {
            vob_mtype_t m = db__obj_get_obj_mtype<S>(h, filter);
            // For these two kinds the filter itself is the element; any other kind must be a
            // branch.
            if (m == 2 || m == 5) {
                s.mode = 1;
                s.element = filter;
            } else {
                DB__REQUIRE(h, m == VOB_MTYPE_BRANCH, kSrc);
                s.mode = 2;
                // The version keys sort by element before branch, so a branch filter needs its
                // element too to form a start key.
                db__bra_get_bra<S>(h, filter, &s.element, nullptr, nullptr, nullptr);
                s.branch = filter;
            }
        }
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<objs_state>(*cursor) = s;
    }
    // A copy, so the lambdas below do not depend on the cursor's memory while the scan may close
    // cursors.
    const objs_state s = *db__cursor_state<objs_state>(*cursor);
    DB__REQUIRE(h, s.phase == 0 || s.phase == 1, kSrc);
    db__cursor_t **nested = &(*cursor)->cursor_nested;
    if (!*nested) {
        *nested = db__cursor_create(h, nullptr);
        phase_state *p = db__cursor_state<phase_state>(*nested);
        *p = {};
        if (s.by_value) {
            // Runs again when phase 1 opens its own nested cursor, so the value passed by the
            // caller must still be there on that later call.
            raw_t r = to_raw<S>(h, vtype_of<S>(h, s.type), value);
            // One byte more than needed keeps the request above zero for an empty value.
            p->raw = static_cast<uint8_t *>(stg_malloc(size_t(r.n) + 1));
            if (!p->raw) db__err_fatal(kSrc, __LINE__);
            (*nested)->cursor_close_cb = free_phase_raw;
            if (r.n) std::memcpy(p->raw, r.p, size_t(r.n));
            p->raw_len = r.n;
            p->hash = db__misc_hash(r.p, size_t(r.n));
        }
        // Without a value the hash is still 0 from the reset above, so the start key (type, 0, 0)
        // lies at the front of the type's whole range.
        if (s.phase == 0) *phase_key<value_key>(*nested) = {s.type, p->hash, 0};
        else if (s.by_value)
            *phase_key<version_value_key>(*nested) = {s.type, p->hash, s.element, s.branch, kTopOrder};
        else *phase_key<version_key>(*nested) = {s.type, s.element, s.branch, kTopOrder};
    }
    const phase_state p = *db__cursor_state<phase_state>(*nested);
    // With mode 0 all versions pass, with mode 1 the element must match, and with mode 2 the
    // branch as well. Used as the range test, it ends the scan at the first key outside the
    // filter.
    auto in_filter = [s](tbs_dbid_t element, tbs_dbid_t branch) {
        return (s.mode < 1 || element == s.element) && (s.mode < 2 || branch == s.branch);
    };
    // In each of the three scans the first lambda says whether the key still belongs to the range,
    // and a false ends the scan. The second fills slot i, and its false only passes over that
    // entry without using up the slot.
    if (s.phase == 0) {
        db__key_resume(
            h, S::ATTR_VALUE_F::by_value, phase_key<value_key>(*nested), nested, max, count, kSrc,
            [s, p](const value_key &k) { return k.type == s.type && (!s.by_value || k.hash == p.hash); },
            [&](const value_key &k, int32_t i) {
                if (s.by_value && !same_value<S>(h, p)) return false;
                objects[i] = k.object;
                return true;
            });
    } else if (s.by_value) {
        db__key_resume(
            h, S::ATTR_VALUE_F::by_version_value, phase_key<version_value_key>(*nested), nested, max,
            count, kSrc,
            [s, p, in_filter](const version_value_key &k) {
                return k.type == s.type && k.hash == p.hash && in_filter(k.element, k.branch);
            },
            [&](const version_value_key &k, int32_t i) {
                // The order is tested first because it is in the key; same_value has to read the
                // record and perhaps its overflow string.
                if ((s.skip && k.order < 0) || !same_value<S>(h, p)) return false;
                objects[i] = current_object<S>(h);
                return true;
            });
    } else {
        db__key_resume(
            h, S::ATTR_VALUE_F::by_version, phase_key<version_key>(*nested), nested, max, count,
            kSrc,
            [s, in_filter](const version_key &k) { return k.type == s.type && in_filter(k.element, k.branch); },
            [&](const version_key &k, int32_t i) {
                if (s.skip && k.order < 0) return false;
                objects[i] = current_object<S>(h);
                return true;
            });
    }
    // The end of phase 0 only moves the phase on and keeps the outer cursor open; the end of phase
    // 1 closes it, which tells the caller that the listing is complete.
    if (!*nested) {
        if (s.phase == 0) db__cursor_state<objs_state>(*cursor)->phase = 1;
        else db__cursor_close(h, cursor);
    }
}

// Up to n attribute types of the object's values from the start of key
// 43010 (the values found so far having been dropped).
template <class S>
int32_t first_value_types(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t *types, int32_t n) {
    const int32_t key = S::ATTR_VALUE_F::by_object;
    db__key_place_before(h, key, object_key{object, 0}, kSrc, __LINE__);
    int32_t got = 0;
    object_key k{};
    // The count is tested before the step, so a full array stops the walk without reading another
    // key.
    while (got < n && db__key_step(h, key, true, &k, kSrc, __LINE__) && k.object == object)
        types[got++] = k.type;
    // The step that runs off the end of the key can leave a status behind, and running out is the
    // normal end here.
    db_status = 0;
    return got;
}

}  // namespace db__attr_impl
using namespace db__attr_impl;

// ---- bytes holders ----

template <class S>
int32_t db__attr_create_bytes_value(db_handle_t *h, const void *bytes, int32_t length) {
    // Null bytes are accepted only together with length 0, which makes an empty value.
    DB__REQUIRE(h, length >= 0 && (bytes || length == 0), kSrc);
    // The id first: a wrapped counter refuses before anything is allocated.
    const int32_t id = db__take_h(h);
    auto *node = static_cast<db__attr_holder_node_t *>(stg_malloc(sizeof(db__attr_holder_node_t)));
    auto *holder = static_cast<db__attr_holder_t *>(stg_malloc(sizeof(db__attr_holder_t)));
    void *data = stg_malloc(size_t(length) + 1);
    if (!node || !holder || !data) db__err_fatal(kSrc, __LINE__);
    if (length) std::memcpy(data, bytes, size_t(length));
    *holder = {data, length};
    *node = {id, holder, h->bytes_values};
    h->bytes_values = node;
    return node->id;
}
DB__INSTANTIATE(db__attr_create_bytes_value);

// The data pointer handed out still belongs to the holder: it must not be freed and is good only
// until the holder is released.
template <class S>
int32_t db__attr_get_bytes_value(db_handle_t *h, int32_t id, const void **data, int32_t *length) {
    db__attr_holder_node_t **p = id ? find_holder(h, id) : nullptr;
    DB__REQUIRE(h, p != nullptr, kSrc);
    *data = (*p)->holder->data;
    *length = (*p)->holder->length;
    return *length;
}
DB__INSTANTIATE(db__attr_get_bytes_value);

template <class S>
void db__attr_free_bytes_value(db_handle_t *h, int32_t *id) {
    // An id of 0 means no holder and is ignored, while an unknown id is refused. The id is set to
    // 0 after the release, so a second call with the same variable does nothing.
    if (*id == 0) return;
    db__attr_holder_node_t **p = find_holder(h, *id);
    DB__REQUIRE(h, p != nullptr, kSrc);
    // Asynchronous faults are held off until pfm_enable. An interruption after the unlink could
    // lose the node, or leave the caller with the id of a holder that is gone.
    pfm_inhibit();
    db__attr_holder_node_t *n = *p;
    *p = n->next;
    free_node(n);
    *id = 0;
    pfm_enable();
}
DB__INSTANTIATE(db__attr_free_bytes_value);

// Holder ids still kept by callers are unknown to the handle after this, and using one in the get
// or free call is refused.
void db__attr_free_all_bytes_values(db_handle_t *h) {
    pfm_inhibit();
    while (db__attr_holder_node_t *n = h->bytes_values) {
        // The head moves on before the node is freed, because its next pointer cannot be read
        // afterwards.
        h->bytes_values = n->next;
        free_node(n);
    }
    pfm_enable();
}

// ---- attribute types ----

template <class S>
void db__attr_create_obj(db_handle_t *h, tbs_dbid_t attr_type) {
    typename S::ATTR_TYPE_t r{};
    r.dbid = attr_type;
    r.restriction = DB_ATTR_UNRESTRICTED;
    DB__CHECK(h, d_create_record(S::ATTR_TYPE, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__attr_create_obj);

// Reads the whole record first so that the restriction and the default survive the rewrite. Stored
// values are not converted: an integer's 4 raw bytes read after a change to DB_VTYPE_REAL fail the
// check for 8.
template <class S>
void db__attr_set_info(db_handle_t *h, tbs_dbid_t attr_type, vob_vtype_t vtype, int32_t flags) {
    find_type<S>(h, attr_type, __LINE__);
    typename S::ATTR_TYPE_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    r.vtype = vtype;
    r.flags = uint32_t(flags);
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__attr_set_info);

template <class S>
void db__attr_get_info(db_handle_t *h, tbs_dbid_t attr_type, vob_vtype_t *vtype,
                       int32_t *restriction, int32_t *has_default, int32_t *flags) {
    find_type<S>(h, attr_type, __LINE__);
    typename S::ATTR_TYPE_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    // Each output is optional, and a null pointer skips it.
    if (vtype) *vtype = r.vtype;
    if (restriction) *restriction = r.restriction;
    if (has_default) *has_default = r.default_value != 0;
    if (flags) *flags = int32_t(r.flags);
}
DB__INSTANTIATE(db__attr_get_info);

template <class S>
void db__attr_set_default(db_handle_t *h, tbs_dbid_t attr_type, const db_attr_value_t *value) {
    db__str_id_t id = store_str_value<S>(h, vtype_of<S>(h, attr_type), value);
    // Storing the string works on other records, so the type is looked up again before its field
    // is read and written.
    find_type<S>(h, attr_type, __LINE__);
    db__str_id_t old = 0;
    DB__CHECK(h, d_read_field(S::ATTR_TYPE_F::default_value, &old, &h->task, -1), kSrc);
    DB__CHECK(h, d_write_field(S::ATTR_TYPE_F::default_value, &id, &h->task, -1), kSrc);
    // The old string goes last, once the new one is stored and the field no longer names it. If
    // both are the same shared string, it keeps a reference throughout. old is 0 when there was no
    // default.
    db__str_delete_str<S>(h, old);
}
DB__INSTANTIATE(db__attr_set_default);

template <class S>
void db__attr_get_default(db_handle_t *h, tbs_dbid_t attr_type, db_attr_value_t *value) {
    vob_vtype_t vtype = vtype_of<S>(h, attr_type);
    db__str_id_t id = 0;
    DB__CHECK(h, d_read_field(S::ATTR_TYPE_F::default_value, &id, &h->task, -1), kSrc);
    // A type without a default is refused, not reported as empty; has_default from
    // db__attr_get_info tells beforehand.
    DB__REQUIRE(h, id != 0, kSrc);
    read_str_value<S>(h, vtype, id, value);
}
DB__INSTANTIATE(db__attr_get_default);

template <class S>
void db__attr_delete_default(db_handle_t *h, tbs_dbid_t attr_type) {
    find_type<S>(h, attr_type, __LINE__);
    db__str_id_t old = 0, none = 0;
    DB__CHECK(h, d_read_field(S::ATTR_TYPE_F::default_value, &old, &h->task, -1), kSrc);
    // Having no default is no error, so db__attr_delete_obj can call this without asking first.
    if (!old) return;
    DB__CHECK(h, d_write_field(S::ATTR_TYPE_F::default_value, &none, &h->task, -1), kSrc);
    db__str_delete_str<S>(h, old);
}
DB__INSTANTIATE(db__attr_delete_default);

template <class S>
void db__attr_set_bounds(db_handle_t *h, tbs_dbid_t attr_type, int32_t lower_kind,
                         const db_attr_value_t *lower, int32_t upper_kind,
                         const db_attr_value_t *upper) {
    vob_vtype_t vtype = vtype_of<S>(h, attr_type);
    int32_t restriction = restriction_of<S>(h, attr_type);
    // Bounds and an enumeration exclude each other: the enumeration must be deleted before bounds
    // can be set.
    DB__REQUIRE(h, restriction != DB_ATTR_ENUMERATED, kSrc);
    // Old bounds are removed with their strings, so a type has at most one bounds record. This
    // resets the restriction to unrestricted, which is why it is set to bounded only afterwards.
    if (restriction == DB_ATTR_BOUNDED) db__attr_delete_bounds<S>(h, attr_type);
    set_restriction<S>(h, attr_type, DB_ATTR_BOUNDED);
    typename S::ATTR_BOUNDS_t r{};
    r.dbid = attr_type;
    r.lower_kind = lower_kind;
    r.upper_kind = upper_kind;
    // With DB_ATTR_NO_BOUND the value pointer is not looked at and the string id stays 0.
    if (lower_kind != DB_ATTR_NO_BOUND) r.lower = store_str_value<S>(h, vtype, lower);
    if (upper_kind != DB_ATTR_NO_BOUND) r.upper = store_str_value<S>(h, vtype, upper);
    DB__CHECK(h, d_create_record(S::ATTR_BOUNDS, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__attr_set_bounds);

template <class S>
void db__attr_get_bounds(db_handle_t *h, tbs_dbid_t attr_type, int32_t *lower_kind,
                         db_attr_value_t *lower, int32_t *upper_kind, db_attr_value_t *upper) {
    vob_vtype_t vtype = vtype_of<S>(h, attr_type);
    db__misc_really_find_dbid<S>(h, S::ATTR_BOUNDS_F::dbid, attr_type, kSrc, __LINE__);
    typename S::ATTR_BOUNDS_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    *lower_kind = r.lower_kind;
    *upper_kind = r.upper_kind;
    // A side without a bound leaves the caller's value untouched, so the kind must be tested
    // before the value is used.
    if (r.lower_kind != DB_ATTR_NO_BOUND) read_str_value<S>(h, vtype, r.lower, lower);
    if (r.upper_kind != DB_ATTR_NO_BOUND) read_str_value<S>(h, vtype, r.upper, upper);
}
DB__INSTANTIATE(db__attr_get_bounds);

template <class S>
void db__attr_delete_bounds(db_handle_t *h, tbs_dbid_t attr_type) {
    // Does nothing for a type that is unrestricted or enumerated, so it can be called whatever the
    // restriction is.
    if (restriction_of<S>(h, attr_type) != DB_ATTR_BOUNDED) return;
    set_restriction<S>(h, attr_type, DB_ATTR_UNRESTRICTED);
    db__misc_really_find_dbid<S>(h, S::ATTR_BOUNDS_F::dbid, attr_type, kSrc, __LINE__);
    // The string ids are read before the record that holds them is deleted; afterwards there would
    // be no way to release the strings.
    typename S::ATTR_BOUNDS_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    db__str_delete_str<S>(h, r.lower);
    db__str_delete_str<S>(h, r.upper);
}
DB__INSTANTIATE(db__attr_delete_bounds);

template <class S>
void db__attr_set_enum(db_handle_t *h, tbs_dbid_t attr_type, const db_attr_value_t *values,
                       int32_t count) {
    vob_vtype_t vtype = vtype_of<S>(h, attr_type);
    int32_t restriction = restriction_of<S>(h, attr_type);
    DB__REQUIRE(h, restriction != DB_ATTR_BOUNDED, kSrc);
    // The whole old enumeration is replaced; new values are not added to it. A count of 0 leaves
    // the type enumerated with no values.
    if (restriction == DB_ATTR_ENUMERATED) db__attr_delete_enum<S>(h, attr_type);
    set_restriction<S>(h, attr_type, DB_ATTR_ENUMERATED);
    for (int32_t i = 0; i < count; ++i) {
        typename S::ATTR_ENUM_t r{};
        r.attr_type = attr_type;
        r.value = store_str_value<S>(h, vtype, &values[i]);
        // The position in the caller's array becomes part of the key, so db__attr_next_enums gives
        // the values back in the order they were set.
        r.index = i;
        DB__CHECK(h, d_create_record(S::ATTR_ENUM, &r, &h->task, -1), kSrc);
    }
}
DB__INSTANTIATE(db__attr_set_enum);

template <class S>
void db__attr_next_enums(db_handle_t *h, tbs_dbid_t attr_type, db__cursor_t **cursor, int32_t max,
                         db_attr_value_t *values, int32_t *count) {
    *count = 0;
    if (max <= 0) return;
    // Index -1 lies before the first value, whose index is 0.
    enum_state *s = iteration<enum_state>(h, cursor, {{attr_type, -1}});
    const tbs_dbid_t type = s->at.type;
    const vob_vtype_t vtype = vtype_of<S>(h, type);
    db__key_resume(
        h, S::ATTR_ENUM_F::by_type, &s->at, cursor, max, count, kSrc,
        [type](const enum_key &k) { return k.type == type; },
        [&](const enum_key &, int32_t i) {
            db__str_id_t id = 0;
            DB__CHECK(h, d_read_field(S::ATTR_ENUM_F::value, &id, &h->task, -1), kSrc);
            // For string and opaque types each returned value has its own new holder, and the
            // caller frees them all.
            read_str_value<S>(h, vtype, id, &values[i]);
            return true;
        });
}
DB__INSTANTIATE(db__attr_next_enums);

template <class S>
void db__attr_delete_enum(db_handle_t *h, tbs_dbid_t attr_type) {
    if (restriction_of<S>(h, attr_type) != DB_ATTR_ENUMERATED) return;
    set_restriction<S>(h, attr_type, DB_ATTR_UNRESTRICTED);
    const int32_t key = S::ATTR_ENUM_F::by_type;
    // Each round places itself at the front again, deletes the first value left and releases its
    // string. No position is carried over a deletion, and the loop ends when the next key belongs
    // to another type or there is none.
    for (;;) {
        db__key_place_before(h, key, enum_key{attr_type, -1}, kSrc, __LINE__);
        enum_key k{};
        if (!db__key_step(h, key, true, &k, kSrc, __LINE__) || k.type != attr_type) break;
        db__str_id_t id = 0;
        DB__CHECK(h, d_read_field(S::ATTR_ENUM_F::value, &id, &h->task, -1), kSrc);
        DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
        db__str_delete_str<S>(h, id);
    }
    db_status = 0;
}
DB__INSTANTIATE(db__attr_delete_enum);

template <class S>
void db__attr_next_types(db_handle_t *h, tbs_dbid_t attr_type, db__cursor_t **cursor, int32_t max,
                         tbs_dbid_t *types, int32_t *count) {
    *count = 0;
    if (max <= 0) return;
    // Type 0 lies before the real entries. The searched attribute type is kept in the start key
    // and read out again on the next line.
    types_state *s = iteration<types_state>(h, cursor, {{0, attr_type}});
    const tbs_dbid_t at = s->at.attr_type;
    // Ordered by type first: every entry is looked at.
    db__key_resume(
        h, S::TYPE_ATYPE_F::by_type, &s->at, cursor, max, count, kSrc,
        [](const type_pair &) { return true; },
        [at, types](const type_pair &k, int32_t i) {
            // An entry of another attribute type is passed over, so a call may return few types or
            // none while the cursor is still open.
            if (k.attr_type != at) return false;
            types[i] = k.type;
            return true;
        });
}
DB__INSTANTIATE(db__attr_next_types);

template <class S>
int32_t db__attr_type_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    // The kind is checked only when the listing starts; with an open cursor it is passed on as it
    // is.
    if (!*cursor) DB__REQUIRE(h, mtype == VOB_MTYPE_ATTR_TYPE, kSrc);
    return db__obj_next_objs_util<S>(h, mtype, S::ATTR_TYPE_F::dbid, 0, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__attr_type_next_objs);

// Takes everything that refers to the type away before the type itself: values on objects, its
// links to types, then bounds, enumeration and default. The record must go last because the steps
// before it look it up to read the vtype, restriction or default.
template <class S>
void db__attr_delete_obj(db_handle_t *h, tbs_dbid_t attr_type) {
    tbs_dbid_t batch[kDeleteBatch];
    int32_t n = 0;
    {
        db__cursor_holder c(h);
        do {
            // No filter and no skip, so plain objects, versions and placeholders are all found.
            // The cursor resumes from a key value, not from a record, so the batch can be dropped
            // between two calls. The loop runs on the cursor because the change of phase can give
            // an empty batch.
            db__attr_next_objs<S>(h, attr_type, 0, 0, &c.c, kDeleteBatch, batch, &n);
            for (int32_t i = 0; i < n; ++i)
                DB__REQUIRE(h, db__attr_drop_obj_attr<S>(h, batch[i], attr_type) == 1, kSrc);
        } while (c.c);
    }
    {
        db__cursor_holder c(h);
        do {
            db__attr_next_types<S>(h, attr_type, &c.c, kDeleteBatch, batch, &n);
            for (int32_t i = 0; i < n; ++i)
                DB__REQUIRE(h, db__type_drop_atype<S>(h, batch[i], attr_type) == 1, kSrc);
        } while (c.c);
    }
    db__attr_delete_bounds<S>(h, attr_type);
    db__attr_delete_enum<S>(h, attr_type);
    db__attr_delete_default<S>(h, attr_type);
    // The deletions above have moved the current record, so the type is looked up again just
    // before it is deleted.
    find_type<S>(h, attr_type, __LINE__);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
}
DB__INSTANTIATE(db__attr_delete_obj);

// ---- values ----

template <class S>
void db__attr_set_obj_attr(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t attr_type,
                           const db_attr_value_t *value) {
    // An object has at most one value for each attribute type, so an earlier one goes first, with
    // its overflow string.
    db__attr_drop_obj_attr<S>(h, object, attr_type);
    value_t<S> r{};
    r.dbid = db__misc_gen_dbid<S>(h);
    r.attr_type = attr_type;
    r.object = object;
    raw_t raw = to_raw<S>(h, vtype_of<S>(h, attr_type), value);
    // Must be the same hash over the same raw bytes as in next_objs_impl, or a search by value
    // would look in the wrong key range.
    r.hash = db__misc_hash(raw.p, size_t(raw.n));
    r.size = raw.n;
    // Fills head with the first bytes and returns the string id of what does not fit, which the
    // record then owns.
    r.overflow = db__str_store_ovf_str<S>(h, raw.p, raw.n, r.head, int32_t(sizeof r.head));
    r.order = int32_t(r.dbid);
    const bool version = is_version(db__obj_get_obj_mtype<S>(h, object));
    if (version) {
        int32_t num = 0, placeholder = 0;
        db__ver_get_ver<S>(h, object, &r.element, &r.branch, &num, nullptr, &placeholder);
        // A placeholder has no usable number yet, so the negated dbid stands in: a value with dbid
        // 900 gets order -900, which the skip option recognises by its sign.
        // db__attr_append_ver_to_bra later writes the real number.
        r.order = placeholder ? -int32_t(r.dbid) : num;
    }
    DB__CHECK(h, d_create_record(S::ATTR_VALUE, &r, &h->task, -1), kSrc);
    // The optional keys are stored for the record just created. It is entered either under the two
    // version keys or under by_value, never both, and this is what lets the two phases of
    // next_objs_impl list an object only once.
    if (version) {
        DB__CHECK(h, d_store_optional_key(S::ATTR_VALUE_F::by_version_value, &h->task, -1), kSrc);
        DB__CHECK(h, d_store_optional_key(S::ATTR_VALUE_F::by_version, &h->task, -1), kSrc);
    } else {
        DB__CHECK(h, d_store_optional_key(S::ATTR_VALUE_F::by_value, &h->task, -1), kSrc);
    }
}
DB__INSTANTIATE(db__attr_set_obj_attr);

template <class S>
int32_t db__attr_get_obj_attr(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t attr_type,
                              db_attr_value_t *value) {
    const object_key k{object, attr_type};
    int32_t st = d_lookup_key(S::ATTR_VALUE_F::by_object, &k, &h->task, -1);
    // No value is a normal answer: the status is cleared, 0 is returned and *value stays
    // untouched. The type's default is not substituted.
    if (st == DBE_NOT_FOUND) {
        db_status = 0;
        return 0;
    }
    DB__CHECK(h, st, kSrc);
    // Read whole before vtype_of below moves the current record to the attribute type.
    value_t<S> r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    str_buf b;
    b.p = rejoin<S>(h, r);
    from_raw<S>(h, vtype_of<S>(h, attr_type), b.p, r.size, value);
    return 1;
}
DB__INSTANTIATE(db__attr_get_obj_attr);

template <class S>
int32_t db__attr_drop_obj_attr(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t attr_type) {
    const object_key k{object, attr_type};
    int32_t st = d_lookup_key(S::ATTR_VALUE_F::by_object, &k, &h->task, -1);
    if (st == DBE_NOT_FOUND) {
        db_status = 0;
        return 0;
    }
    DB__CHECK(h, st, kSrc);
    // Fetched before the deletion, since the record is the only place that names the overflow
    // string.
    db__str_id_t overflow = 0;
    DB__CHECK(h, d_read_field(S::ATTR_VALUE_F::overflow, &overflow, &h->task, -1), kSrc);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    db__str_delete_str<S>(h, overflow);
    return 1;
}
DB__INSTANTIATE(db__attr_drop_obj_attr);

template <class S>
void db__attr_next_obj_attrs(db_handle_t *h, tbs_dbid_t object, db__cursor_t **cursor, int32_t max,
                             tbs_dbid_t *types, db_attr_value_t *values, int32_t *count) {
    *count = 0;
    if (max <= 0) return;
    // Attribute type 0 lies before the object's first value in the key.
    obj_attrs_state *s = iteration<obj_attrs_state>(h, cursor, {{object, 0}});
    const tbs_dbid_t o = s->at.object;
    db__key_resume(
        h, S::ATTR_VALUE_F::by_object, &s->at, cursor, max, count, kSrc,
        [o](const object_key &k) { return k.object == o; },
        [&](const object_key &k, int32_t i) {
            value_t<S> r{};
            DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
            str_buf b;
            b.p = rejoin<S>(h, r);
            // The record was read into r beforehand because vtype_of makes the attribute type
            // current. String and opaque values come back as new holders that the caller frees.
            from_raw<S>(h, vtype_of<S>(h, k.type), b.p, r.size, &values[i]);
            types[i] = k.type;
            return true;
        });
}
DB__INSTANTIATE(db__attr_next_obj_attrs);

template <class S>
void db__attr_next_objs(db_handle_t *h, tbs_dbid_t attr_type, tbs_dbid_t filter, int32_t skip,
                        db__cursor_t **cursor, int32_t max, tbs_dbid_t *objects, int32_t *count) {
    // The null value selects a listing by attribute type alone.
    next_objs_impl<S>(h, attr_type, nullptr, filter, skip, cursor, max, objects, count);
}
DB__INSTANTIATE(db__attr_next_objs);

// The value has to be passed again on the following calls until the cursor closes, as the version
// phase builds its own copy of it.
template <class S>
void db__attr_next_attr_value_objs(db_handle_t *h, tbs_dbid_t attr_type,
                                   const db_attr_value_t *value, tbs_dbid_t filter, int32_t skip,
                                   db__cursor_t **cursor, int32_t max, tbs_dbid_t *objects,
                                   int32_t *count) {
    next_objs_impl<S>(h, attr_type, value, filter, skip, cursor, max, objects, count);
}
DB__INSTANTIATE(db__attr_next_attr_value_objs);

// Called for a version that now has its place on a branch: brings element, branch and order in its
// value records up to date. A value stored for a placeholder with order -900 gets, say, order 3
// and is then no longer left out by skip.
template <class S>
int32_t db__attr_append_ver_to_bra(db_handle_t *h, tbs_dbid_t version) {
    tbs_dbid_t element = 0, branch = 0;
    int32_t num = 0;
    db__ver_get_ver<S>(h, version, &element, &branch, &num, nullptr, nullptr);
    const int32_t key = S::ATTR_VALUE_F::by_object;
    db__key_place_before(h, key, object_key{version, 0}, kSrc, __LINE__);
    object_key k{};
    while (db__key_step(h, key, true, &k, kSrc, __LINE__) && k.object == version) {
        value_t<S> r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        r.element = element;
        r.branch = branch;
        r.order = num;
        DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
        int32_t st = d_test_optional_key(S::ATTR_VALUE_F::by_value, &h->task, -1);
        // Not under by_value means that the value was stored for a version and is in the version
        // keys already, so there is nothing to move.
        if (st == DBE_NOT_FOUND) continue;
        DB__CHECK(h, st, kSrc);
        // A value set before the object was a version moves to the
        // version keys.
        DB__CHECK(h, d_delete_optional_key(S::ATTR_VALUE_F::by_value, &h->task, -1), kSrc);
        DB__CHECK(h, d_store_optional_key(S::ATTR_VALUE_F::by_version_value, &h->task, -1), kSrc);
        DB__CHECK(h, d_store_optional_key(S::ATTR_VALUE_F::by_version, &h->task, -1), kSrc);
    }
    // Clears the not-found status left by the key test or by the end of the walk.
    db_status = 0;
    return 0;
}
DB__INSTANTIATE(db__attr_append_ver_to_bra);

// Reads up to 32 types, drops their values and starts at the front again, where the remaining ones
// have moved up. A batch that is not full was the last: 40 values take rounds of 32 and 8, 64 take
// 32, 32 and an empty one.
template <class S>
void db__attr_drop_obj_attrs(db_handle_t *h, tbs_dbid_t object) {
    tbs_dbid_t types[kDropBatch];
    int32_t n = 0;
    do {
        n = first_value_types<S>(h, object, types, kDropBatch);
        for (int32_t i = 0; i < n; ++i) db__attr_drop_obj_attr<S>(h, object, types[i]);
    } while (n == kDropBatch);
}
DB__INSTANTIATE(db__attr_drop_obj_attrs);

template <class S>
int32_t db__attr_get_first_word(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t attr_type,
                                int32_t *word) {
    db_attr_value_t v{};
    // Without a value *word is left alone and 0 returned, so the caller must test the result
    // before using the word.
    if (!db__attr_get_obj_attr<S>(h, object, attr_type, &v)) return 0;
    *word = v.integer;
    // The caller sees only the word, so a holder made by the read has to be released here or it
    // would stay on the handle.
    if (v.holder) db__attr_free_bytes_value<S>(h, &v.holder);
    return 1;
}
DB__INSTANTIATE(db__attr_get_first_word);

// The registry's entry points of attribute types.
template <class S>
void db__attype_kind_create(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t, tbs_dbid_t) {
    db__attr_create_obj<S>(h, dbid);
}
DB__INSTANTIATE(db__attype_kind_create);
template <class S>
int32_t db__attype_kind_delete(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t) {
    // db__attr_delete_obj gives no result of its own, so the 0 returned here is fixed.
    db__attr_delete_obj<S>(h, dbid);
    return 0;
}
DB__INSTANTIATE(db__attype_kind_delete);
template <class S>
int32_t db__attype_kind_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                  int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    return db__attr_type_next_objs<S>(h, mtype, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__attype_kind_next_objs);
