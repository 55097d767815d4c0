/*
 * Stores the entries of directory versions, the parent links that lead back from an object to the
 * directories naming it, and slink texts. An entry is found by a hash of its name and then by
 * comparing the name itself. Adding or deleting one must keep three things in step: the entry
 * record, the count in its parent link and, except in schema 54, the optional evil-twin key that
 * one entry of each name, object and directory element holds. These steps work on the engine's
 * current record, which string and version lookups can move, so the code saves it or finds it
 * again.
 */
#include "lib/db/core/db__ns.h"

#include <climits>
#include <cstring>
#include <string>

#include "lib/db/core/db__do.h"
#include "lib/db/core/db__elem.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__misc_common.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__str.h"
#include "lib/db/core/db__ver.h"
#include "lib/db/core/db__vob.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/ks/strutl.h"

namespace db__ns_impl {

constexpr const char *kSrc = DB__SRC_NS;
constexpr int32_t kCopyBatch = 32;
constexpr int32_t kCopyBuffer = 512;
constexpr int32_t kFoldSize = 1024;
// How many first entries one call of db__ns_find_evil_twins tries before it returns without a
// result and with the cursor still open.
constexpr int32_t kTwinReps = 16;
// The searches that start from offset 0 rely on each entry's offset being above it.
constexpr int32_t kFirstOffset = 3;

template <class S>
using entry_t = typename S::NS_ENTRY_t;

// These structs are handed to the engine as key values, and their field order is the sort order
// the scans depend on: all entries of one directory version with one hash lie side by side.
struct name_key {
    tbs_dbid_t dir_version;
    uint32_t hash;
};
struct offset_key {
    tbs_dbid_t dir_version;
    int32_t offset;
};
struct twin_key {
    tbs_dbid_t element;
    uint32_t folded;
    tbs_dbid_t object;
};
struct folded_key {
    tbs_dbid_t element;
    uint32_t folded;
};
struct parent_key {
    tbs_dbid_t object, element, dir_version;
};

uint32_t name_hash(const char *name) { return db__misc_hash(name, strlen(name)); }

// Names that differ only in case share this hash, so it narrows a search and the names are
// compared afterwards.
uint32_t folded_hash(const char *name) {
    char lower[kFoldSize];
    strutl_cvt_case_string(name, 0, sizeof lower, lower);
    return db__misc_hash(lower, strlen(lower));
}

// The current record's address, made current again after string reads.
struct current_keeper {
    db_handle_t *h;
    db_address addr = 0;
    explicit current_keeper(db_handle_t *hh) : h(hh) {
        DB__CHECK(h, d_get_current_address(&addr, &h->task, -1), kSrc);
    }
    void restore() { DB__CHECK(h, d_set_current_address(&addr, &h->task, -1), kSrc); }
};

template <class S>
entry_t<S> read_current(db_handle_t *h) {
    entry_t<S> r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    return r;
}

// The whole name of an entry record (the current record is kept).
template <class S>
std::string entry_name(db_handle_t *h, const entry_t<S> &r) {
    // A negative length is a damaged record and would turn into a huge size_t below.
    DB__STORED(h, r.name_len >= 0, kSrc);
    current_keeper keep(h);
    // The start of the name is in the record itself, the rest in an overflow string that name_ovf
    // names.
    const db__str_ovf_t v{h, r.name_ovf, r.name_len, r.name_head, int32_t(sizeof r.name_head)};
    char *text = db__str_get_ovf_str<S>(&v);
    std::string name(text, size_t(r.name_len));
    db__str_free_str<S>(&text);
    keep.restore();
    return name;
}

// Visits the entries of key from the first at or after from, while visit
// returns true; the entry's record is current inside visit.
template <class K, class F>
void scan_from(db_handle_t *h, int32_t key, const K &from, F visit) {
    int32_t st = d_lookup_key(key, &from, &h->task, -1);
    if (st == DBE_NOT_FOUND) st = d_next_key(key, &h->task, -1);
    for (;;) {
        if (st == DBE_NOT_FOUND || st == DBE_END_OF_SET) {
            // Running off the end is a normal result, so the engine's status is cleared rather
            // than left set for a later check.
            db_status = 0;
            return;
        }
        DB__CHECK(h, st, kSrc);
        K k{};
        DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
        if (!visit(k)) return;
        st = d_next_key(key, &h->task, -1);
    }
}

// Finds the entry of name: true with it current and read into *out.
template <class S>
bool find_entry(db_handle_t *h, tbs_dbid_t dir_version, const char *name, entry_t<S> *out) {
    const name_key at{dir_version, name_hash(name)};
    const size_t len = strlen(name);
    bool found = false;
    scan_from(h, S::NS_ENTRY_F::by_name, at, [&](const name_key &k) {
        // Different names can share a hash, so the scan goes on past a mismatch until the version
        // or the hash changes.
        if (k.dir_version != at.dir_version || k.hash != at.hash) return false;
        entry_t<S> r = read_current<S>(h);
        // The length test saves reading the overflow string of a name that cannot match.
        // entry_name restores the current record, which a delete after this search needs.
        if (size_t(r.name_len) == len && entry_name<S>(h, r) == name) {
            *out = r;
            found = true;
            return false;
        }
        return true;
    });
    return found;
}

// The version lookup may move the current record, so callers find their entry again afterwards.
template <class S>
tbs_dbid_t element_of(db_handle_t *h, tbs_dbid_t dir_version) {
    tbs_dbid_t element = 0;
    db__ver_get_ver<S>(h, dir_version, &element, nullptr, nullptr, nullptr, nullptr);
    DB__REQUIRE(h, element != 0, kSrc);
    return element;
}

// Whether names a and b match by the VOB's rule.
bool names_match(int32_t exact, const std::string &a, const char *b) {
    return exact ? a == b : strutl_stricoll(a.c_str(), b) == 0;
}

// The count is the number of entries in this directory version that name the object. With two
// names for it, the first delete writes 1 and the second removes the link.
template <class S>
void drop_parent_ref(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t element, tbs_dbid_t dir_version) {
    const parent_key k{object, element, dir_version};
    DB__CHECK(h, d_lookup_key(S::NS_PARENT_LINK_F::by_entry, &k, &h->task, -1), kSrc);
    typename S::NS_PARENT_LINK_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    // A damaged count of 0 or less is refused before it is decremented.
    DB__REQUIRE(h, r.count > 0, kSrc);
    --r.count;
    if (r.count > 0) DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    else DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
}

// Deletes the current entry record r: its index key moves to another
// entry of the combination, its name string and one parent reference go.
template <class S>
void delete_current_entry(db_handle_t *h, const entry_t<S> &r, tbs_dbid_t element) {
    bool indexed = false;
    std::string name;
    if constexpr (!S::v54) {
        int32_t st = d_test_optional_key(S::NS_ENTRY_F::evil_twin, &h->task, -1);
        if (st == DBE_OK) indexed = true;
        else if (st == DBE_NOT_FOUND) db_status = 0;
        else DB__CHECK(h, st, kSrc);
        // Read while the record is still current, as entry_name needs one to come back to.
        if (indexed) name = entry_name<S>(h, r);
    }
    // The record goes before the key is passed on; otherwise the search could pick this same entry
    // again.
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    if constexpr (!S::v54) {
        if (indexed) db__ns_create_evil_twin_lookup<S>(h, r.dir_element, name.c_str(), r.object);
    }
    db__str_delete_str<S>(h, r.name_ovf);
    drop_parent_ref<S>(h, r.object, element, r.dir_version);
}

// Schema 80's evil-twin settings (none stored: mode 3, exact).
template <class S>
vob_evil_twin_info_t twin_settings(db_handle_t *h) {
    vob_evil_twin_info_t info{};
    db__vob_evil_twin_get_info<S>(h, &info);
    return info;
}

// A filter of 0 means any element; the last two fields are the key to resume after.
struct parent_state {
    tbs_dbid_t object, filter;
    int32_t distinct;
    tbs_dbid_t last_element, last_version;
};

template <class S>
void next_parents(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t filter, int32_t distinct,
                  db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    *count = 0;
    // Object, filter and distinct come from the first call; later calls use the stored ones.
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<parent_state>(*cursor) = {object, filter, distinct, filter, 0};
    }
    // last_element starts as the filter, so distinct, which passes over last_element, would skip
    // the filter's own element; neither caller sets both.
    parent_state *s = db__cursor_state<parent_state>(*cursor);
    const parent_key at{s->object, s->last_element, s->last_version};
    int32_t st = d_lookup_key(S::NS_PARENT_LINK_F::by_entry, &at, &h->task, -1);
    // The link returned last may be gone by now; the position just above it still serves.
    if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
    while (*count < max) {
        st = d_next_key(S::NS_PARENT_LINK_F::by_entry, &h->task, -1);
        if (st == DBE_NOT_FOUND || st == DBE_END_OF_SET) break;
        DB__CHECK(h, st, kSrc);
        parent_key k{};
        DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
        if (k.object != s->object || (s->filter && k.element != s->filter)) break;
        // For links (element 10, version 21), (10, 22) and (12, 30) distinct gives 10 and 12,
        // otherwise 21, 22 and 30. A link passed over still moves the resume key.
        const bool pass = s->distinct && k.element == s->last_element;
        s->last_element = k.element;
        s->last_version = k.dir_version;
        if (!pass) dbids[(*count)++] = s->distinct ? k.element : k.dir_version;
    }
    db_status = 0;
    // A batch filled exactly leaves the cursor open even at the last link; the next call then
    // returns 0 items and closes it.
    if (*count < max) db__cursor_close(h, cursor);
}

struct twin_state {
    tbs_dbid_t element;
    vob_mtype_t mtype;
    twin_key at;
};

}  // namespace db__ns_impl
using namespace db__ns_impl;

template <class S>
void db__ns_create_obj(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype) {
    switch (mtype) {
    case 2:
        db__elem_create_obj<S>(h, dbid, mtype);
        return;
    case 3: {
        db__ver_create_obj<S>(h, dbid);
        typename S::NS_DIR_VER_t r{};
        r.dbid = dbid;
        r.next_offset = kFirstOffset;
        DB__CHECK(h, d_create_record(S::NS_DIR_VER, &r, &h->task, -1), kSrc);
        return;
    }
    case 7: {
        typename S::SLINK_TEXT_t r{};
        r.dbid = dbid;
        DB__CHECK(h, d_create_record(S::SLINK_TEXT, &r, &h->task, -1), kSrc);
        return;
    }
    default: db__err_internal(h, kSrc, __LINE__);
    }
}
DB__INSTANTIATE(db__ns_create_obj);

template <class S>
void db__ns_delete_obj(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype) {
    switch (mtype) {
    case 2: {
        db__cursor_holder c(h);
        do {
            tbs_dbid_t dobj = 0;
            int32_t n = 0;
            db__do_next_named_dos<S>(h, dbid, nullptr, &c.c, 1, &dobj, &n);
            // Refused before anything is deleted. The loop runs until the cursor is finished
            // because a step may return nothing and not be the last.
            DB__REQUIRE(h, n == 0, kSrc);
        } while (c.c);
        db__elem_delete_obj<S>(h, dbid);
        return;
    }
    case 3: {
        tbs_dbid_t element = 0;
        const offset_key first{dbid, 0};
        // Each round starts again at offset 0 and takes the lowest entry left, since the delete
        // can move the engine's positions.
        for (;;) {
            bool more = false;
            scan_from(h, S::NS_ENTRY_F::by_offset, first, [&](const offset_key &k) {
                if (k.dir_version != dbid) return false;
                more = true;
                return false;
            });
            if (!more) break;
            // Looked up once and only if there is an entry. The lookup may leave another record
            // current, so the scan is run again just to land on the same entry.
            if (!element) {
                element = element_of<S>(h, dbid);
                scan_from(h, S::NS_ENTRY_F::by_offset, first, [](const offset_key &) { return false; });
            }
            const entry_t<S> r = read_current<S>(h);
            delete_current_entry<S>(h, r, element);
        }
        // The entries' parent links needed the version's element, so the version goes last.
        db__misc_really_find_dbid<S>(h, S::NS_DIR_VER_F::dbid, dbid, kSrc, __LINE__);
        DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
        db__ver_delete_obj<S>(h, dbid);
        return;
    }
    case 7: {
        db__misc_really_find_dbid<S>(h, S::SLINK_TEXT_F::dbid, dbid, kSrc, __LINE__);
        typename S::SLINK_TEXT_t r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
        db__str_delete_str<S>(h, r.text);
        return;
    }
    default: db__err_internal(h, kSrc, __LINE__);
    }
}
DB__INSTANTIATE(db__ns_delete_obj);

template <class S>
int32_t db__ns_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                         tbs_dbid_t *dbids, int32_t *count) {
    // On later calls the mtype argument is ignored. This needs the cursor states of both iterators
    // used below to begin with the mtype.
    if (*cursor) mtype = *db__cursor_state<vob_mtype_t>(*cursor);
    switch (mtype) {
    case 2: return db__elem_next_objs<S>(h, mtype, cursor, max, dbids, count);
    case 3:
        return db__obj_next_objs_util<S>(h, mtype, S::NS_DIR_VER_F::dbid, 0, cursor, max, dbids,
                                         count);
    case 7:
        return db__obj_next_objs_util<S>(h, mtype, S::SLINK_TEXT_F::dbid, 0, cursor, max, dbids,
                                         count);
    default: db__err_internal(h, kSrc, __LINE__);
    }
}
DB__INSTANTIATE(db__ns_next_objs);

template <class S>
void db__ns_lookup_nsdir_ver_entry(db_handle_t *h, tbs_dbid_t dir_version, const char *name,
                                   tbs_dbid_t *object, int32_t *offset) {
    entry_t<S> r{};
    const bool found = find_entry<S>(h, dir_version, name, &r);
    *object = found ? r.object : 0;
    if (offset) *offset = found ? r.offset : 0;
}
DB__INSTANTIATE(db__ns_lookup_nsdir_ver_entry);

template <class S>
int32_t db__ns_get_nsdir_ver_entries(db_handle_t *h, tbs_dbid_t dir_version, tbs_dbid_t object,
                                     int32_t start, char *buffer, int32_t size, int32_t *used,
                                     db__ns_entry_t *entries, int32_t max, int32_t *count,
                                     int32_t *done) {
    *done = 0;
    *count = 0;
    *used = 0;
    int32_t result = 0;
    // start is exclusive: the listing goes on with the first offset above it, so a caller resumes
    // with the last offset it got.
    const offset_key at{dir_version, start};
    int32_t st = d_lookup_key(S::NS_ENTRY_F::by_offset, &at, &h->task, -1);
    if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
    while (*count < max) {
        st = d_next_key(S::NS_ENTRY_F::by_offset, &h->task, -1);
        if (st == DBE_NOT_FOUND || st == DBE_END_OF_SET) {
            db_status = 0;
            *done = 1;
            break;
        }
        DB__CHECK(h, st, kSrc);
        offset_key k{};
        DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
        if (k.dir_version != dir_version) {
            *done = 1;
            break;
        }
        const entry_t<S> r = read_current<S>(h);
        if (object != 0 && r.object != object) continue;
        const std::string name = entry_name<S>(h, r);
        // The name needs its terminator too: with size 512, 511 characters fit an empty buffer and
        // 512 do not. Added in 64 bits so the sum cannot overflow.
        if (int64_t(*used) + int64_t(name.size()) + 1 > int64_t(size)) {
            // 14 tells that even the first name does not fit; otherwise the names so far are
            // returned and done stays 0.
            if (*count == 0) result = 14;
            break;
        }
        char *to = buffer + *used;
        memcpy(to, name.c_str(), name.size() + 1);
        *used += int32_t(name.size()) + 1;
        // The entry points into the caller's buffer and is good only as long as that is.
        entries[*count] = {r.offset, r.object, to};
        ++*count;
    }
    return result;
}
DB__INSTANTIATE(db__ns_get_nsdir_ver_entries);

template <class S>
void db__ns_add_nsdir_ver_entry(db_handle_t *h, tbs_dbid_t dir_version, const char *name,
                                tbs_dbid_t object) {
    entry_t<S> r{};
    // The name must be new to this version; tested before the offset counter is touched.
    DB__REQUIRE(h, !find_entry<S>(h, dir_version, name, &r), kSrc);
    db__misc_really_find_dbid<S>(h, S::NS_DIR_VER_F::dbid, dir_version, kSrc, __LINE__);
    int32_t offset = 0;
    DB__CHECK(h, d_read_field(S::NS_DIR_VER_F::next_offset, &offset, &h->task, -1), kSrc);
    // Offsets are never reused; one that would wrap is damage.
    DB__REQUIRE(h, offset >= kFirstOffset && offset < INT32_MAX, kSrc);
    const int32_t next = offset + 1;
    DB__CHECK(h, d_write_field(S::NS_DIR_VER_F::next_offset, &next, &h->task, -1), kSrc);

    const size_t len = strlen(name);
    DB__REQUIRE(h, len < size_t(INT32_MAX), kSrc);
    r = entry_t<S>{};
    r.dir_version = dir_version;
    r.offset = offset;
    r.name_hash = name_hash(name);
    r.object = object;
    r.name_len = int32_t(len);
    r.name_ovf =
        db__str_store_ovf_str<S>(h, name, int32_t(len), r.name_head, int32_t(sizeof r.name_head));
    const tbs_dbid_t element = element_of<S>(h, dir_version);
    if constexpr (!S::v54) {
        r.dir_element = element;
        r.folded_hash = folded_hash(name);
        // The combination's index key moves to the new entry.
        const twin_key at{element, r.folded_hash, object};
        scan_from(h, S::NS_ENTRY_F::evil_twin, at, [&](const twin_key &k) {
            if (k.element != at.element || k.folded != at.folded || k.object != at.object)
                return false;
            const entry_t<S> other = read_current<S>(h);
            // The exact name decides: "Foo" and "foo" for one object share the key values and both
            // keep their index key.
            if (size_t(other.name_len) != len || entry_name<S>(h, other) != name) return true;
            DB__CHECK(h, d_delete_optional_key(S::NS_ENTRY_F::evil_twin, &h->task, -1), kSrc);
            return false;
        });
    }
    DB__CHECK(h, d_create_record(S::NS_ENTRY, &r, &h->task, -1), kSrc);
    if constexpr (!S::v54)
        DB__CHECK(h, d_store_optional_key(S::NS_ENTRY_F::evil_twin, &h->task, -1), kSrc);

    // A second name for the same object in this version raises the count of the one link instead
    // of adding another.
    const parent_key pk{object, element, dir_version};
    int32_t st = d_lookup_key(S::NS_PARENT_LINK_F::by_entry, &pk, &h->task, -1);
    if (st == DBE_NOT_FOUND) {
        db_status = 0;
        typename S::NS_PARENT_LINK_t link{};
        link.object = object;
        link.dir_element = element;
        link.dir_version = dir_version;
        link.count = 1;
        DB__CHECK(h, d_create_record(S::NS_PARENT_LINK, &link, &h->task, -1), kSrc);
        return;
    }
    DB__CHECK(h, st, kSrc);
    int32_t n = 0;
    DB__CHECK(h, d_read_field(S::NS_PARENT_LINK_F::count, &n, &h->task, -1), kSrc);
    DB__REQUIRE(h, n >= 0 && n < INT32_MAX, kSrc);
    ++n;
    DB__CHECK(h, d_write_field(S::NS_PARENT_LINK_F::count, &n, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__ns_add_nsdir_ver_entry);

template <class S>
void db__ns_delete_nsdir_ver_entry(db_handle_t *h, tbs_dbid_t dir_version, const char *name) {
    entry_t<S> r{};
    DB__REQUIRE(h, find_entry<S>(h, dir_version, name, &r), kSrc);
    // The parent link is filed under the directory version's element.
    const tbs_dbid_t element = element_of<S>(h, dir_version);
    // element_of may have moved the current record, and delete_current_entry works on it.
    find_entry<S>(h, dir_version, name, &r);
    delete_current_entry<S>(h, r, element);
}
DB__INSTANTIATE(db__ns_delete_nsdir_ver_entry);

template <class S>
void db__ns_copy_nsdir_ver(db_handle_t *h, tbs_dbid_t source, tbs_dbid_t target) {
    // Copying onto itself would fail at the first name, which is already there.
    DB__REQUIRE(h, source != target, kSrc);
    char buffer[kCopyBuffer];
    db__ns_entry_t batch[kCopyBatch];
    int32_t from = 0;
    for (int32_t done = 0; !done;) {
        int32_t used = 0, n = 0;
        const int32_t r = db__ns_get_nsdir_ver_entries<S>(h, source, 0, from, buffer, kCopyBuffer,
                                                          &used, batch, kCopyBatch, &n, &done);
        // A name that does not fit the buffer alone is 512 bytes or more.
        DB__REQUIRE(h, r == 0, kSrc);
        // The names live in buffer: the adds below do not touch it.
        for (int32_t i = 0; i < n; ++i) {
            // The target numbers entries afresh: source offsets 3, 5 and 9 become 3, 4 and 5 in a
            // new version. from keeps the source's offset, where the next batch resumes.
            db__ns_add_nsdir_ver_entry<S>(h, target, batch[i].name, batch[i].object);
            from = batch[i].offset;
        }
        // A batch that brings nothing and is not the last would repeat for ever.
        if (n == 0 && !done) db__err_internal(h, kSrc, __LINE__);
    }
}
DB__INSTANTIATE(db__ns_copy_nsdir_ver);

template <class S>
void db__ns_next_parent_nsdirs(db_handle_t *h, tbs_dbid_t object, int32_t distinct,
                               db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                               int32_t *count) {
    next_parents<S>(h, object, 0, distinct, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__ns_next_parent_nsdirs);

template <class S>
void db__ns_next_parent_nsdir_vers_byelem(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t element,
                                          db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                                          int32_t *count) {
    next_parents<S>(h, object, element, 0, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__ns_next_parent_nsdir_vers_byelem);

template <class S>
uint64_t db__ns_get_slink_text(db_handle_t *h, tbs_dbid_t slink) {
    db__misc_really_find_dbid<S>(h, S::SLINK_TEXT_F::dbid, slink, kSrc, __LINE__);
    uint64_t id = 0;
    DB__CHECK(h, d_read_field(S::SLINK_TEXT_F::text, &id, &h->task, -1), kSrc);
    return id;
}
DB__INSTANTIATE(db__ns_get_slink_text);

template <class S>
void db__ns_update_slink_text(db_handle_t *h, tbs_dbid_t slink, const char *text) {
    // The new text is stored before the old one is dropped: if both are the same shared string,
    // its use count does not reach 0 in between.
    const uint64_t id = db__str_store_ascii_str<S>(h, text);
    db__str_delete_str<S>(h, db__ns_get_slink_text<S>(h, slink));
    db__misc_really_find_dbid<S>(h, S::SLINK_TEXT_F::dbid, slink, kSrc, __LINE__);
    DB__CHECK(h, d_write_field(S::SLINK_TEXT_F::text, &id, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__ns_update_slink_text);

template <class S>
void db__ns_check_nsdir_ver_entry(db_handle_t *h, tbs_dbid_t dir_version, tbs_dbid_t object,
                                  const char *name, tbs_dbid_t *twin_version,
                                  tbs_dbid_t *twin_object) {
    *twin_version = 0;
    *twin_object = 0;
    const vob_evil_twin_info_t set = twin_settings<S>(h);
    if (set.enforcement != 1 && set.enforcement != 2) return;
    const twin_key at{element_of<S>(h, dir_version), folded_hash(name), 0};
    scan_from(h, S::NS_ENTRY_F::evil_twin, at, [&](const twin_key &k) {
        if (k.element != at.element || k.folded != at.folded) return false;
        if (k.object == object) return true;
        const entry_t<S> r = read_current<S>(h);
        // With "Foo" for object 8 in the element, checking "foo" for object 9 reports object 8
        // when the flag is 0; a nonzero flag wants equal case and goes on.
        if (!names_match(set.flag, entry_name<S>(h, r), name)) return true;
        *twin_version = r.dir_version;
        *twin_object = r.object;
        return false;
    });
}
DB__INSTANTIATE80(db__ns_check_nsdir_ver_entry);

// Takes the index entries one at a time and looks ahead for a later one with the same element and
// folded name, a greater object and a matching name. Only greater objects count, so a pair is not
// reported twice. A call gives one pair at most and the next resumes after its first entry: for
// objects 8, 9 and 12 under one name the pairs are 8 with 9 and 9 with 12. *element 0 with an open
// cursor means only that the call's share of entries is used up, so call again.
template <class S>
void db__ns_find_evil_twins(db_handle_t *h, tbs_dbid_t dir_element, vob_mtype_t mtype,
                            db__cursor_t **cursor, int32_t any_type, tbs_dbid_t *element,
                            tbs_dbid_t *version1, tbs_dbid_t *version2, tbs_dbid_t *object1,
                            tbs_dbid_t *object2) {
    const int32_t exact = twin_settings<S>(h).flag;
    *element = 0;
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<twin_state>(*cursor) = {dir_element, mtype, {dir_element, 0, 0}};
    }
    twin_state *s = db__cursor_state<twin_state>(*cursor);
    const int32_t key = S::NS_ENTRY_F::evil_twin;
    int32_t st = d_lookup_key(key, &s->at, &h->task, -1);
    if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
    for (int32_t reps = 0; reps < kTwinReps; ++reps) {
        st = d_next_key(key, &h->task, -1);
        if (st == DBE_NOT_FOUND || st == DBE_END_OF_SET) {
            db_status = 0;
            db__cursor_close(h, cursor);
            return;
        }
        DB__CHECK(h, st, kSrc);
        twin_key rep{};
        DB__CHECK(h, d_read_key(&rep, &h->task), kSrc);
        // Only keys greater than the resume position.
        if (rep.element == s->at.element && rep.folded == s->at.folded &&
            rep.object == s->at.object) {
            // An entry whose key equals the resume key, such as another spelling of the same
            // object's name, does not count towards the 16.
            --reps;
            continue;
        }
        // Element 0 searches all elements; else the first key of another one ends the search.
        if (s->element && rep.element != s->element) {
            db__cursor_close(h, cursor);
            return;
        }
        // The look-ahead below moves on through the same key, so this entry's address is kept for
        // the way back.
        db_address rep_addr = 0;
        DB__CHECK(h, d_get_current_address(&rep_addr, &h->task, -1), kSrc);
        const entry_t<S> r = read_current<S>(h);
        // Set before the tests, so an entry without a twin is not tried again by the next call.
        s->at = rep;
        if (s->mtype && db__obj_get_obj_mtype<S>(h, rep.object) != s->mtype) {
            DB__CHECK(h, d_set_current_address(&rep_addr, &h->task, -1), kSrc);
            DB__CHECK(h, d_current_to_keys(&h->task, -1), kSrc);
            continue;
        }
        const std::string name = entry_name<S>(h, r);
        bool twin = false;
        for (;;) {
            st = d_next_key(key, &h->task, -1);
            if (st == DBE_NOT_FOUND || st == DBE_END_OF_SET) {
                db_status = 0;
                break;
            }
            DB__CHECK(h, st, kSrc);
            twin_key k{};
            DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
            if (k.element != rep.element || k.folded != rep.folded) break;
            if (k.object <= rep.object) continue;
            const entry_t<S> c = read_current<S>(h);
            if (!any_type && db__obj_get_obj_mtype<S>(h, k.object) != s->mtype) continue;
            if (!names_match(exact, entry_name<S>(h, c), name.c_str())) continue;
            *element = rep.element;
            *version1 = r.dir_version;
            *version2 = c.dir_version;
            *object1 = rep.object;
            *object2 = k.object;
            twin = true;
            break;
        }
        if (twin) return;
        // Back to the first entry, both as current record and as key position, so the outer loop
        // goes on right after it and not after the entries looked at.
        DB__CHECK(h, d_set_current_address(&rep_addr, &h->task, -1), kSrc);
        DB__CHECK(h, d_current_to_keys(&h->task, -1), kSrc);
    }
}
DB__INSTANTIATE80(db__ns_find_evil_twins);

template <class S>
void db__ns_create_evil_twin_lookup(db_handle_t *h, tbs_dbid_t element, const char *name,
                                    tbs_dbid_t object) {
    // Searches by_folded, which is not limited to entries holding the optional key: the one wanted
    // here is without it.
    const folded_key at{element, folded_hash(name)};
    const size_t len = strlen(name);
    scan_from(h, S::NS_ENTRY_F::by_folded, at, [&](const folded_key &k) {
        if (k.element != at.element || k.folded != at.folded) return false;
        const entry_t<S> r = read_current<S>(h);
        // The first entry with the same object and exact name takes over; when none is left
        // nothing is stored.
        if (r.object != object || size_t(r.name_len) != len || entry_name<S>(h, r) != name)
            return true;
        const int32_t st = d_store_optional_key(S::NS_ENTRY_F::evil_twin, &h->task, -1);
        if (st != DBE_OK && st != 3) DB__CHECK(h, st, kSrc);
        db_status = 0;
        return false;
    });
}
DB__INSTANTIATE80(db__ns_create_evil_twin_lookup);

// ---- the kinds of mtypes 2, 3 and 7 ----

template <class S>
void db__ns_kind_create(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype, tbs_dbid_t) {
    db__ns_create_obj<S>(h, dbid, mtype);
}
DB__INSTANTIATE(db__ns_kind_create);

template <class S>
int32_t db__ns_kind_delete(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype) {
    db__ns_delete_obj<S>(h, dbid, mtype);
    // Failures leave through the error calls, so 0 is the only result.
    return 0;
}
DB__INSTANTIATE(db__ns_kind_delete);

template <class S>
int32_t db__ns_kind_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                              int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    return db__ns_next_objs<S>(h, mtype, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__ns_kind_next_objs);
