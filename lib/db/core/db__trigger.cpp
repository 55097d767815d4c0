/*
 * Stores trigger types and their attachments to objects, and finds the types that may fire for an
 * operation. A type's three lists are packed into byte arrays and kept as strings, so setting info
 * deletes the old strings, stores new ones and rewrites the record, while getting info unpacks
 * them into arrays that the caller gives back through the free routine. Engine calls share one
 * current record in h->task: a lookup sets it and the next read, write or delete acts on it, so
 * the two must stay adjacent. Attachment and candidate walks keep their place as key values in a
 * cursor, which lets other records be read or deleted between batches.
 */
#include "lib/db/core/db__trigger.h"

#include <cstring>
#include <exception>
#include <vector>

#include "lib/db/core/db__key_resume.h"
#include "lib/db/core/db__kind.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__str.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/ks/stg.h"

namespace db__trigger_impl {

constexpr char kSrc[] = "lib/db/db__trigger";
// Size of the stack arrays filled per round by drop_all and the candidate search; it limits one
// batch, not the total.
constexpr int32_t kBatch = 32;
constexpr int32_t kRefSize = 8;    // {mtype, dbid}
// A string id (4 bytes in schema 53) and a {kind, padding, text id} pair
// ({kind, text id}, 8 bytes, in schema 53); kKindText: the id's place.
template <class S>
constexpr int32_t kIdSize = S::addr_bytes;
template <class S>
constexpr int32_t kKindSize = S::addr_bytes == 4 ? 8 : 16;
template <class S>
constexpr int32_t kKindText = S::addr_bytes == 4 ? 4 : 8;

template <class S>
using trtype_t = typename S::TRIGGER_TYPE_t;
// Taken from the record's own field, so loops over opvec stay inside the array in schemas of
// either size.
template <class S>
constexpr int kWords = int(sizeof(trtype_t<S>{}.opvec) / sizeof(uint32_t));

// Key value for both directions of TRIGGER_ATTACH: by_object reads it as {object, kind, trigger
// type} and by_trigger_type as {trigger type, kind, object}. The engine gets the struct by
// address, so the field order must stay that of the key's components.
struct attach_key {
    tbs_dbid_t first;
    int32_t kind;
    tbs_dbid_t second;
};
// Key value of by_all_objects. The flag comes first, so the types with flag 1 lie next to each
// other, ordered by dbid.
struct all_key {
    int32_t flag;
    tbs_dbid_t dbid;
};

// Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
// Starts at the highest byte and shifts it up, which undoes put32: 04 03 02 01 gives 0x01020304
// again.
uint32_t get32(const uint8_t *p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
uint64_t get64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
// A string id of a stored list.
template <class S>
db__str_id_t get_id(const uint8_t *p) {
    if constexpr (S::addr_bytes == 4) return get32(p);
    else return get64(p);
}
// Inverse of get_id. With 4-byte ids the value is cut to its low 32 bits, so that schema's ids
// must fit in them.
template <class S>
void put_id(uint8_t *p, db__str_id_t v) {
    if constexpr (S::addr_bytes == 4) put32(p, uint32_t(v));
    else put64(p, v);
}

// Leaves the type's record current in h->task as well as returning a copy. line is the call
// site's, handed to the lookup together with kSrc.
template <class S>
trtype_t<S> read_trtype(db_handle_t *h, tbs_dbid_t trtype, int line) {
    db__misc_really_find_dbid<S>(h, S::TRIGGER_TYPE_F::dbid, trtype, kSrc, line);
    trtype_t<S> r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    return r;
}

// A stored list's bytes; a length that is no multiple of unit is damage.
template <class S>
std::vector<uint8_t> read_list(db_handle_t *h, db__str_id_t id, int32_t unit) {
    char *bytes = nullptr;
    int32_t length = 0;
    db__str_get_str<S>(h, id, &bytes, &length);
    std::vector<uint8_t> v(reinterpret_cast<uint8_t *>(bytes),
                           reinterpret_cast<uint8_t *>(bytes) + length);
    // v has its own copy by now. Freeing before the length check means that a refusal which throws
    // leaves no buffer behind.
    db__str_free_str<S>(&bytes);
    // Callers step by unit and read whole entries. With 8-byte entries a length of 20 would make
    // the third step read bytes 16 to 23, so it is refused here.
    DB__REQUIRE(h, length % unit == 0, kSrc);
    return v;
}

// Strings are owned on two levels: entries of strings and kind_texts name further strings, so both
// lists are read before anything is deleted. obj_refs holds plain pairs, and only its own string
// goes. The record still carries the old ids afterwards, so a caller must rewrite or delete it
// next.
template <class S>
void db__trigger_delete_strings(db_handle_t *h, tbs_dbid_t trtype) {
    const trtype_t<S> r = read_trtype<S>(h, trtype, __LINE__);
    const std::vector<uint8_t> ids = read_list<S>(h, r.strings, kIdSize<S>);
    const std::vector<uint8_t> kinds = read_list<S>(h, r.kind_texts, kKindSize<S>);
    for (size_t i = 0; i < ids.size(); i += kIdSize<S>) db__str_delete_str<S>(h, get_id<S>(&ids[i]));
    db__str_delete_str<S>(h, r.strings);
    db__str_delete_str<S>(h, r.obj_refs);
    for (size_t i = 0; i < kinds.size(); i += kKindSize<S>)
        db__str_delete_str<S>(h, get_id<S>(&kinds[i + kKindText<S>]));
    db__str_delete_str<S>(h, r.kind_texts);
}

// A bytes array stored as one string (none: 0).
template <class S>
db__str_id_t store_bytes(db_handle_t *h, const std::vector<uint8_t> &b) {
    return b.empty() ? 0 : db__str_store_str<S>(h, b.data(), int32_t(b.size()));
}

// n elements of the caller's list from stg_malloc (none: null).
template <class T>
T *alloc_array(db_handle_t *h, size_t n) {
    if (n == 0) return nullptr;
    T *p = static_cast<T *>(stg_malloc(n * sizeof(T)));
    DB__REQUIRE(h, p != nullptr, kSrc);
    // Entries that are not filled yet hold zero bytes rather than leftover heap contents.
    memset(static_cast<void *>(p), 0, n * sizeof(T));
    return p;
}

// Cursor state of an attachment walk: first and kind name the run, and second, starting at 0, is
// the place to resume from.
struct list_state {
    attach_key at;
};

// first and kind count only on the call that starts the walk; later calls take them from the
// cursor.
template <class S>
void next_attached(db_handle_t *h, int32_t key, tbs_dbid_t first, int32_t kind,
                   db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    *count = 0;
    // No cursor is created here and an open one stays open, so a null cursor after a call with max
    // 0 does not mean that the walk has ended.
    if (max <= 0) return;
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<list_state>(*cursor) = {{first, kind, 0}};
    }
    list_state *s = db__cursor_state<list_state>(*cursor);
    // The helper gets s->at by pointer, so the test of whether a key still belongs to the run
    // compares against a copy.
    const attach_key fixed = s->at;
    db__key_resume(
        h, key, &s->at, cursor, max, count, kSrc,
        [fixed](const attach_key &k) { return k.first == fixed.first && k.kind == fixed.kind; },
        [dbids](const attach_key &k, int32_t i) {
            dbids[i] = k.second;
            return true;
        });
}

// Drops every attachment of one side: attachments of trtype (by_trtype) or
// of an object, kind 0 and then kind 1, 32 at a time.
template <class S>
void drop_all(db_handle_t *h, tbs_dbid_t dbid, bool of_trtype) {
    for (int32_t kind = 0; kind <= 1; ++kind) {
        db__cursor_holder c(h);
        do {
            // A batch is collected before anything in it is dropped, since each drop does a lookup
            // of its own and moves the current record. The next round resumes from the key value
            // in the cursor. 70 attachments go in rounds of 32, 32 and 6; exactly 32 take a
            // second, empty round to close the cursor.
            tbs_dbid_t batch[kBatch];
            int32_t n = 0;
            if (of_trtype) db__trigger_next_trtype_objs<S>(h, dbid, kind, &c.c, kBatch, batch, &n);
            else db__trigger_next_obj_trtypes<S>(h, dbid, kind, &c.c, kBatch, batch, &n);
            // The drop takes object, kind and trigger type in that order, so the batch supplies
            // the object in one case and the trigger type in the other.
            for (int32_t i = 0; i < n; ++i) {
                if (of_trtype) db__trigger_drop_obj_trtype<S>(h, batch[i], kind, dbid);
                else db__trigger_drop_obj_trtype<S>(h, dbid, kind, batch[i]);
            }
        } while (c.c);
    }
}

// What a candidate walk keeps between calls: the object, a copy of the caller's vector, phase 0
// for attached types or 1 for all-objects types, and the last dbid taken in phase 1.
struct cand_state {
    tbs_dbid_t object;
    uint32_t ops[8];
    int32_t phase;
    tbs_dbid_t last;
};

// One shared bit is enough: a stored word 0x4 against 0x6 fires, 0x9 against 0x6 does not. Each
// test reads the type's record and so moves the current record; a walk that calls this must find
// its place again afterwards.
template <class S>
bool fires(db_handle_t *h, tbs_dbid_t trtype, const uint32_t *ops) {
    const trtype_t<S> r = read_trtype<S>(h, trtype, __LINE__);
    for (int w = 0; w < kWords<S>; ++w)
        if (r.opvec[w] & ops[w]) return true;
    return false;
}

// Up to n all-objects trigger types after the cursor's last; fewer ends
// the phase.
template <class S>
int32_t next_all_objects(db_handle_t *h, cand_state *s, int32_t n, tbs_dbid_t *out) {
    int32_t got = 0;
    const all_key at{1, s->last};
    int32_t st = d_lookup_key(S::TRIGGER_TYPE_F::by_all_objects, &at, &h->task, -1);
    // Not found is a normal answer, for instance when the last type returned has been deleted
    // since; the steps then go on from where that key would be.
    if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
    while (got < n) {
        all_key k{};
        if (!db__key_step(h, S::TRIGGER_TYPE_F::by_all_objects, true, &k, kSrc, __LINE__)) break;
        // A different flag means that the run of all-objects types is behind us.
        if (k.flag != 1) break;
        s->last = k.dbid;
        out[got++] = k.dbid;
    }
    return got;
}

}  // namespace db__trigger_impl
using namespace db__trigger_impl;

// Only the dbid is set. The vector is all zero, so a new type matches no operation until
// db__trigger_set_info gives it one.
template <class S>
void db__trigger_create_obj(db_handle_t *h, tbs_dbid_t trtype) {
    trtype_t<S> r{};
    r.dbid = trtype;
    DB__CHECK(h, d_create_record(S::TRIGGER_TYPE, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__trigger_create_obj);

template <class S>
void db__trigger_set_info(db_handle_t *h, tbs_dbid_t trtype, const vob_trtype_info_t *info) {
    // Must come first, while the record still holds the ids of the old strings; the write at the
    // end replaces them.
    db__trigger_delete_strings<S>(h, trtype);
    std::vector<uint8_t> ids(size_t(info->n_strs) * kIdSize<S>);
    for (uint32_t i = 0; i < info->n_strs; ++i)
        put_id<S>(&ids[size_t(i) * kIdSize<S>], db__str_store_ascii_str<S>(h, info->strs[i]));
    std::vector<uint8_t> refs(size_t(info->n_mtype_dbids) * kRefSize);
    for (uint32_t i = 0; i < info->n_mtype_dbids; ++i) {
        // Entry i fills bytes 8i to 8i + 7: for i = 2 the mtype starts at 16 and the dbid at 20.
        put32(&refs[size_t(i) * kRefSize], uint32_t(info->mtype_dbids[i].mtype));
        put32(&refs[size_t(i) * kRefSize + 4], info->mtype_dbids[i].dbid);
    }
    std::vector<uint8_t> kinds(size_t(info->n_kind_strs) * kKindSize<S>);
    for (uint32_t i = 0; i < info->n_kind_strs; ++i) {
        // With 8-byte ids the text id starts at offset 8, and the four bytes after the kind keep
        // the zeros the vector was built with. With 4-byte ids it follows directly at offset 4.
        put32(&kinds[size_t(i) * kKindSize<S>], uint32_t(info->kind_strs[i].kind));
        put_id<S>(&kinds[size_t(i) * kKindSize<S> + kKindText<S>],
              db__str_store_ascii_str<S>(h, info->kind_strs[i].str));
    }
    // The whole record is built anew instead of read and changed, so a field not set below is
    // written as zero.
    trtype_t<S> r{};
    r.dbid = trtype;
    for (int w = 0; w < kWords<S>; ++w) r.opvec[w] = info->opvec.words[w];
    r.all_objects = info->flag1;
    r.setting1 = info->kind1;
    r.setting2 = info->kind2;
    r.strings = store_bytes<S>(h, ids);
    r.obj_refs = store_bytes<S>(h, refs);
    r.kind_texts = store_bytes<S>(h, kinds);
    // The string calls above use the same handle and may leave another record current, so the type
    // is looked up right before the write.
    db__misc_really_find_dbid<S>(h, S::TRIGGER_TYPE_F::dbid, trtype, kSrc, __LINE__);
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__trigger_set_info);

// Frees what a get info filled when it unwinds, so no caller has to.
template <class S>
struct free_on_unwind {
    db_handle_t *h;
    vob_trtype_info_t *info;
    // The count at construction. A higher one in the destructor means that an exception is leaving
    // this scope. Comparing counts also works when the read itself runs during another unwind: 1
    // at the start and 1 at a normal end frees nothing.
    int unwinding = std::uncaught_exceptions();
    ~free_on_unwind() {
        if (std::uncaught_exceptions() > unwinding) db__trigger_free_info<S>(h, info);
    }
};

template <class S>
void db__trigger_get_info(db_handle_t *h, tbs_dbid_t trtype, vob_trtype_info_t *info) {
    const trtype_t<S> r = read_trtype<S>(h, trtype, __LINE__);
    // All three lists are read and checked before *info is touched, so a refusal here leaves the
    // caller's struct as it was.
    const std::vector<uint8_t> ids = read_list<S>(h, r.strings, kIdSize<S>);
    const std::vector<uint8_t> refs = read_list<S>(h, r.obj_refs, kRefSize);
    const std::vector<uint8_t> kinds = read_list<S>(h, r.kind_texts, kKindSize<S>);
    info->flag1 = r.all_objects;
    info->flag2 = 0;
    info->kind1 = r.setting1;
    info->kind2 = r.setting2;
    for (int w = 0; w < kWords<S>; ++w) info->opvec.words[w] = r.opvec[w];
    // The guard's destructor walks these counts and pointers, so they must be valid before it
    // exists. Old values are overwritten, not freed; an info that still owns lists has to go
    // through db__trigger_free_info first.
    info->n_strs = 0;
    info->strs = nullptr;
    info->n_mtype_dbids = 0;
    info->mtype_dbids = nullptr;
    info->n_kind_strs = 0;
    info->kind_strs = nullptr;
    const free_on_unwind<S> guard{h, info};
    info->strs = alloc_array<char *>(h, ids.size() / kIdSize<S>);
    info->mtype_dbids = alloc_array<vob_mtype_dbid_t>(h, refs.size() / kRefSize);
    info->kind_strs = alloc_array<vob_kind_str_t>(h, kinds.size() / kKindSize<S>);
    // Counts grow with what is filled, so the free of an unwind frees
    // exactly what was read.
    for (size_t i = 0; i < ids.size(); i += kIdSize<S>)
        info->strs[info->n_strs++] = db__str_get_ascii_str<S>(h, get_id<S>(&ids[i]));
    for (size_t i = 0; i < refs.size(); i += kRefSize)
        info->mtype_dbids[info->n_mtype_dbids++] = {vob_mtype_t(get32(&refs[i])),
                                                    get32(&refs[i + 4])};
    for (size_t i = 0; i < kinds.size(); i += kKindSize<S>) {
        // The entry is counted only after its text has been read. If that read throws, the free
        // loop stops short of the half-filled entry.
        vob_kind_str_t &e = info->kind_strs[info->n_kind_strs];
        e.kind = int32_t(get32(&kinds[i]));
        e.str = db__str_get_ascii_str<S>(h, get_id<S>(&kinds[i + kKindText<S>]));
        ++info->n_kind_strs;
    }
}
DB__INSTANTIATE(db__trigger_get_info);

template <class S>
void db__trigger_free_info(db_handle_t *, vob_trtype_info_t *info) {
    for (uint32_t i = 0; i < info->n_strs; ++i) db__str_free_str<S>(&info->strs[i]);
    for (uint32_t i = 0; i < info->n_kind_strs; ++i) db__str_free_str<S>(&info->kind_strs[i].str);
    stg_free(info->strs);
    stg_free(info->mtype_dbids);
    stg_free(info->kind_strs);
    // With pointers and counts cleared, a second call finds no string to free and passes on null
    // pointers, just as it does for empty lists.
    info->strs = nullptr;
    info->mtype_dbids = nullptr;
    info->kind_strs = nullptr;
    info->n_strs = info->n_mtype_dbids = info->n_kind_strs = 0;
}
DB__INSTANTIATE(db__trigger_free_info);

// The attachments are found through the type's dbid and the strings through its record, so the
// record itself has to go last.
template <class S>
void db__trigger_delete_obj(db_handle_t *h, tbs_dbid_t trtype) {
    drop_all<S>(h, trtype, true);
    db__trigger_delete_strings<S>(h, trtype);
    db__misc_really_find_dbid<S>(h, S::TRIGGER_TYPE_F::dbid, trtype, kSrc, __LINE__);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
}
DB__INSTANTIATE(db__trigger_delete_obj);

template <class S>
int32_t db__trigger_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                              tbs_dbid_t *dbids, int32_t *count) {
    // The mtype is tested only when a walk starts; with an open cursor any value passes.
    DB__REQUIRE(h, *cursor || mtype == VOB_MTYPE_TRIGGER_TYPE, kSrc);
    return db__obj_next_objs_util<S>(h, mtype, S::TRIGGER_TYPE_F::dbid, 0, cursor, max, dbids,
                                     count);
}
DB__INSTANTIATE(db__trigger_next_objs);

// kind has to be 0 or 1: drop_all walks just these two, so an attachment of another kind would
// outlive both its object and its type.
template <class S>
void db__trigger_add_obj_trtype(db_handle_t *h, tbs_dbid_t object, int32_t kind, tbs_dbid_t trtype) {
    typename S::TRIGGER_ATTACH_t r{};
    r.object = object;
    r.kind = kind;
    r.trigger_type = trtype;
    DB__CHECK(h, d_create_record(S::TRIGGER_ATTACH, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__trigger_add_obj_trtype);

template <class S>
void db__trigger_drop_obj_trtype(db_handle_t *h, tbs_dbid_t object, int32_t kind,
                                 tbs_dbid_t trtype) {
    // All three components are given, so the lookup names a single attachment and makes it current
    // for the delete below.
    const attach_key k{object, kind, trtype};
    const int32_t st = d_lookup_key(S::TRIGGER_ATTACH_F::by_object, &k, &h->task, -1);
    if (st == DBE_NOT_FOUND) {
        // A missing attachment is raised as an internal error, not as an engine failure, so the
        // lookup's status is cleared first.
        db_status = 0;
        db__err_internal(h, kSrc, __LINE__);
    }
    DB__CHECK(h, st, kSrc);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
}
DB__INSTANTIATE(db__trigger_drop_obj_trtype);

template <class S>
void db__trigger_next_obj_trtypes(db_handle_t *h, tbs_dbid_t object, int32_t kind,
                                  db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                                  int32_t *count) {
    next_attached<S>(h, S::TRIGGER_ATTACH_F::by_object, object, kind, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__trigger_next_obj_trtypes);

template <class S>
void db__trigger_next_trtype_objs(db_handle_t *h, tbs_dbid_t trtype, int32_t kind,
                                  db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                                  int32_t *count) {
    next_attached<S>(h, S::TRIGGER_ATTACH_F::by_trigger_type, trtype, kind, cursor, max, dbids,
                     count);
}
DB__INSTANTIATE(db__trigger_next_trtype_objs);

template <class S>
void db__trigger_next_candidates(db_handle_t *h, tbs_dbid_t object, const vob_opvec_t *ops,
                                 db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                                 int32_t *count) {
    *count = 0;
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        // The vector is copied, so object and ops matter only on the first call and need not live
        // longer. The braces start the walk at phase 0 with last 0.
        cand_state st{};
        st.object = object;
        memcpy(st.ops, ops->words, sizeof st.ops);
        *db__cursor_state<cand_state>(*cursor) = st;
    }
    cand_state *s = db__cursor_state<cand_state>(*cursor);
    while (*count < max) {
        tbs_dbid_t batch[kBatch];
        // Never more than the room left, so dbids cannot overflow even if the whole batch fires:
        // with max 40 and 30 found, want is 10.
        const int32_t want = max - *count < kBatch ? max - *count : kBatch;
        int32_t n = 0;
        bool phase_over = false;
        if (s->phase == 0) {
            // Attachments of kind 1 only. Their position lives in a cursor nested in this one,
            // which turns null when the run is used up.
            db__trigger_next_obj_trtypes<S>(h, s->object, 1, &(*cursor)->cursor_nested, want, batch,
                                            &n);
            phase_over = (*cursor)->cursor_nested == nullptr;
        } else {
            n = next_all_objects<S>(h, s, want, batch);
            // If exactly want types were left, this is still false, and the next round gets none
            // and ends the phase.
            phase_over = n < want;
        }
        // Filtering waits until the batch is complete, because fires moves the current record;
        // both phases find their place again from the cursor.
        for (int32_t i = 0; i < n; ++i)
            if (fires<S>(h, batch[i], s->ops)) dbids[(*count)++] = batch[i];
        // Types that do not fire only cost another round. For a positive max, a call therefore
        // returns fewer than max ids only when both phases are over, which is also when it closes
        // the cursor.
        if (!phase_over) continue;
        if (s->phase == 1) {
            db__cursor_close(h, cursor);
            return;
        }
        s->phase = 1;
        s->last = 0;
    }
}
DB__INSTANTIATE(db__trigger_next_candidates);

// The object's side of the clean-up that db__trigger_delete_obj does for a type; the trigger types
// themselves stay.
template <class S>
void db__trtype_remove_obj(db_handle_t *h, tbs_dbid_t object) {
    drop_all<S>(h, object, false);
}
DB__INSTANTIATE(db__trtype_remove_obj);

// ---- the type kind of mtype 17 ----

DB__KIND_ENTRIES_V(trtype, db__trigger_create_obj, db__trigger_delete_obj, db__trigger_next_objs)
DB__INSTANTIATE(db__trtype_kind_create);
DB__INSTANTIATE(db__trtype_kind_delete);
DB__INSTANTIATE(db__trtype_kind_next_objs);
