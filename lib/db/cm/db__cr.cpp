/*
 * Manages the lifetime of CONFIG_REC records, which hold a view or a compressed body, a list of
 * sub-records, shopping data and a set of links to oids. Records are counted by reference: a new
 * one starts at 0 in S::SET_STRANDED_CRS, the first reference takes it out of that set, and
 * dropping the last one clears it, removes its links and puts it back. db__cr_delete_stranded_crs
 * later walks the set, releases sub-records and deletes the chosen records. The d_ calls act on a
 * current record, so the helpers find it again after work that may have moved the currency.
 */
#include "lib/db/cm/db__cr.h"

#include <climits>
#include <cstring>
#include <memory>

#include "lib/db/core/db__dbid_list.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__str.h"
#include "lib/db/core/db__view.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/ks/imsg.h"
#include "lib/ks/stg.h"
#include "nt/lib/unix_nt.h"

// The clock db__cr_delete_stranded_crs measures ages by. It has to count in the same unit and from
// the same start as the time given to db__cr_create_cr, since the two are subtracted.
int64_t (*db__cr_clock)(int64_t *out) = unix_nt_time;

namespace {

constexpr char kSrc[] = "lib/db/db__cr";
constexpr int32_t kItemLen = int32_t(sizeof(db__cr_item_t));
constexpr int32_t kDbidLen = int32_t(sizeof(tbs_dbid_t));

template <class S>
using cr_t = typename S::CONFIG_REC_t;
template <class S>
using link_t = typename S::CR_DO_LINK_t;

template <class S>
cr_t<S> read_cr(db_handle_t *h, tbs_dbid_t cr, int line) {
    db__misc_really_find_dbid<S>(h, S::CONFIG_REC_F::dbid, cr, kSrc, line);
    cr_t<S> r{};
    db__err_check(h, d_read_record(&r, &h->task, -1), kSrc, line);
    return r;
}

template <class S>
void write_cr(db_handle_t *h, const cr_t<S> &r, int line) {
    db__misc_really_find_dbid<S>(h, S::CONFIG_REC_F::dbid, r.dbid, kSrc, line);
    db__err_check(h, d_write_record(&r, &h->task, -1), kSrc, line);
}

// A block of the runtime's heap, freed unless released.
struct stg_freer {
    void operator()(void *p) const { stg_free(p); }
};
using stg_block = std::unique_ptr<void, stg_freer>;

// Keeps the low 32 bits, the width the record's time is handled in: 4294967301 becomes 5. The
// current time goes through the same cut before it is compared.
uint32_t stored_time(int64_t t) { return uint32_t(uint64_t(t)); }

// A stranded record has lost its time and second shopping value.
template <class S>
bool cleared(const cr_t<S> &r) {
    // Both fields must be 0. This tells a record that was dropped from a new one, which is in the
    // same set with a count of 0 but still has its time and may yet be referenced.
    return r.time == 0 && r.shop2 == 0;
}

// Callers go on to use the record right after the cleared test, so this must not return.
[[noreturn]] void refuse_cleared(db_handle_t *h, int line) {
    imsg_print(IMSG_TYPE_ERROR, "%s\n", -1, "Bad config-rec: See bug #27932");
    db_status = DBE_NOT_FOUND;
    db__err_check(h, DBE_NOT_FOUND, kSrc, line);
    db__err_abort_call();
}

// n items of size bytes as one unshared string (0 for none).
template <class S>
db__str_id_t store_list(db_handle_t *h, const void *items, int32_t n, int32_t size) {
    // The division keeps n * size from overflowing int32: for 4-byte dbids, n may be at most
    // 536870911.
    DB__REQUIRE(h, n >= 0 && n <= INT32_MAX / size && (n == 0 || items), kSrc);
    return n ? db__str_store_unshared_str<S>(h, items, n * size) : 0;
}

// A stored list of exactly n items of size bytes, in a new buffer (null
// for none).  A string of another length is damage.
template <class S>
char *read_list(db_handle_t *h, db__str_id_t id, int32_t n, int32_t size) {
    DB__REQUIRE(h, n >= 0 && n <= INT32_MAX / size, kSrc);
    char *bytes = nullptr;
    int32_t length = 0;
    db__str_get_str<S>(h, id, &bytes, &length);
    // The count comes from the record and the bytes from the stored string, so the two are held
    // against each other: 3 dbids of 4 bytes must read back as 12 bytes. The buffer is freed
    // before the error is raised, because nothing else holds it yet.
    if (length != n * size) {
        db__str_free_str<S>(&bytes);
        db__err_internal(h, kSrc, __LINE__);
    }
    if (n == 0) db__str_free_str<S>(&bytes);
    return bytes;
}

// Makes the record current and the owner of its link set.
template <class S>
void own_links(db_handle_t *h, tbs_dbid_t cr) {
    // Needed before add_link and before a walk or count of the links, as those calls work on the
    // set's current owner.
    db__misc_really_find_dbid<S>(h, S::CONFIG_REC_F::dbid, cr, kSrc, __LINE__);
    DB__CHECK(h, d_current_to_owner(S::SET_CR_DO_LINKS, &h->task, -1), kSrc);
}

// Stores one oid as a link record and joins it to the owner that own_links has set up.
// db__cr_find_do_cr searches by oid_hash, so both must use the same hash function; a link stored
// with another hash would not be found.
template <class S>
void add_link(db_handle_t *h, const tbs_oid_t *oid) {
    link_t<S> l{};
    std::memcpy(l.oid, oid, sizeof l.oid);
    l.oid_hash = tbs_oid_to_hash32(oid);
    DB__CHECK(h, d_create_record(S::CR_DO_LINK, &l, &h->task, -1), kSrc);
    DB__CHECK(h, d_connect_member(S::SET_CR_DO_LINKS, &h->task, -1), kSrc);
}

template <class S>
void delete_links(db_handle_t *h, tbs_dbid_t cr) {
    own_links<S>(h, cr);
    // Starts from the first member on each turn, since the one just read has been deleted. The end
    // of the set is the normal way out.
    for (;;) {
        int32_t st = d_first_member(S::SET_CR_DO_LINKS, &h->task, -1);
        if (st == DBE_END_OF_SET) break;
        DB__CHECK(h, st, kSrc);
        DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    }
}

// The record current again, joined to the list of unreferenced records.
template <class S>
void join_unreferenced(db_handle_t *h, tbs_dbid_t cr) {
    db__misc_really_find_dbid<S>(h, S::CONFIG_REC_F::dbid, cr, kSrc, __LINE__);
    DB__CHECK(h, d_connect_member(S::SET_STRANDED_CRS, &h->task, -1), kSrc);
}

// Turns a record whose last reference is gone into one that waits for deletion. With its links
// deleted, its oids are no longer found and can be linked to another record. The body, view,
// shop_items and subrecs stay, because db__cr_delete_cr still needs them to release what they
// name. The time of 0 makes the record's age equal to the whole of the current time, so it soon
// passes a min_age.
template <class S>
void db__cr_strand_cr(db_handle_t *h, tbs_dbid_t cr) {
    cr_t<S> r = read_cr<S>(h, cr, __LINE__);
    r.ref_count = 0;
    r.shop1 = r.shop2 = 0;
    r.shop_count = 0;
    r.time = 0;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    join_unreferenced<S>(h, cr);
    delete_links<S>(h, cr);
}

// A body's bytes into the string file: offset, length and format.
template <class S>
void save_body(db_handle_t *h, const tbs_cr_compressed_t *body, cr_t<S> *r) {
    // These are the values for no body, and they stand if body is null. An empty body saves no
    // bytes either, but keeps its own format version in place of -1.
    r->body_offset = 0;
    r->body_len = 0;
    r->body_format = -1;
    if (!body) return;
    DB__REQUIRE(h, body->length <= uint32_t(INT32_MAX) && (body->length == 0 || body->data), kSrc);
    if (body->length) r->body_offset = db__str_file_save<S>(h, body->length, body->data);
    r->body_len = int32_t(body->length);
    r->body_format = body->format_version;
}

// The whole record and what only it uses; the references it holds on its
// sub-records stay.
template <class S>
void db__cr_delete_cr(db_handle_t *h, tbs_dbid_t cr) {
    // The copy in r outlives the record and supplies the ids for the releases that follow the
    // delete. The links go while the record is still there to own them; that walk moves the
    // currency, hence the second find before d_delete_record.
    cr_t<S> r = read_cr<S>(h, cr, __LINE__);
    db__str_delete_str<S>(h, r.shop_items);
    delete_links<S>(h, cr);
    db__misc_really_find_dbid<S>(h, S::CONFIG_REC_F::dbid, cr, kSrc, __LINE__);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    db__str_delete_str<S>(h, r.subrecs);
    if (r.body_len != 0) db__str_file_rm<S>(h, r.body_offset, r.body_len);
    if (r.view) db__view_drop_ref<S>(h, r.view);
}

// Releases the sub-records a record references.
template <class S>
void drop_subrecs(db_handle_t *h, const cr_t<S> &r) {
    // The list is in memory before the first drop, so the drops are free to move the currency. A
    // sub-record whose count falls to 0 is stranded but keeps its own sub-records; those are
    // released when it is chosen for deletion in its turn.
    char *list = read_list<S>(h, r.subrecs, r.subrec_count, kDbidLen);
    struct freer {
        char **p;
        ~freer() { db__str_free_str<S>(p); }
    } f{&list};
    for (int32_t i = 0; i < r.subrec_count; ++i) {
        tbs_dbid_t d;
        std::memcpy(&d, list + size_t(i) * sizeof d, sizeof d);
        db__cr_drop_ref<S>(h, d);
    }
}

template <class S>
int32_t unreferenced_count(db_handle_t *h) {
    int32_t n = 0;
    DB__CHECK(h, d_member_count(S::SET_STRANDED_CRS, &n, &h->task, -1), kSrc);
    return n;
}

}  // namespace

template <class S>
int32_t db__cr_create_cr(db_handle_t *h, tbs_dbid_t view, int64_t time,
                         const tbs_cr_compressed_t *body, int32_t do_count, const tbs_oid_t *dos,
                         int32_t sub_count, const tbs_dbid_t *subs, uint32_t shop1, uint32_t shop2,
                         int32_t item_count, const db__cr_item_t *items, tbs_dbid_t *dbid) {
    *dbid = 0;
    // At least one oid is needed. A view or a body may be given, or neither, but not both.
    DB__REQUIRE(h, do_count > 0 && dos && !(view && body), kSrc);
    DB__REQUIRE(h, sub_count >= 0 && (sub_count == 0 || subs), kSrc);
    // The lookups come before the first write, so a return of DB_CR_DO_LINKED leaves nothing
    // stored.
    for (int32_t i = 0; i < do_count; ++i)
        if (db__cr_find_do_cr<S>(h, &dos[i]) != 0) return DB_CR_DO_LINKED;
    cr_t<S> r{};
    r.dbid = db__misc_gen_dbid<S>(h);
    r.shop_items = store_list<S>(h, items, item_count, kItemLen);
    if (view) db__view_add_ref<S>(h, view);
    save_body<S>(h, body, &r);
    r.subrecs = store_list<S>(h, subs, sub_count, kDbidLen);
    r.view = view;
    r.subrec_count = sub_count;
    r.do_count = do_count;
    r.shop1 = shop1;
    r.shop2 = shop2;
    r.shop_count = item_count;
    r.time = decltype(r.time)(stored_time(time));
    DB__CHECK(h, d_create_record(S::CONFIG_REC, &r, &h->task, -1), kSrc);
    // d_create_record has made the new record current, so this joins it to the set. It belongs
    // there because its ref_count is 0, and db__cr_add_ref expects to find it there at the first
    // reference.
    DB__CHECK(h, d_connect_member(S::SET_STRANDED_CRS, &h->task, -1), kSrc);
    own_links<S>(h, r.dbid);
    for (int32_t i = 0; i < do_count; ++i) add_link<S>(h, &dos[i]);
    // Comes last, since adding a reference makes the sub-record current in place of the new
    // record. A dbid listed twice gets two references, which drop_subrecs later gives back one by
    // one.
    for (int32_t i = 0; i < sub_count; ++i) db__cr_add_ref<S>(h, subs[i]);
    *dbid = r.dbid;
    return 0;
}
DB__INSTANTIATE(db__cr_create_cr);

template <class S>
void db__cr_set_cr_data(db_handle_t *h, tbs_dbid_t cr, tbs_dbid_t view,
                        const tbs_cr_compressed_t *body) {
    // Exactly one of the two must be given, which is also what db__cr_get_cr demands of a record
    // it reads.
    DB__REQUIRE(h, (view != 0) != (body != nullptr), kSrc);
    cr_t<S> fresh{};
    save_body<S>(h, body, &fresh);
    // The new reference is taken before the old one is dropped. If the same view is set again, its
    // count goes up and then down and does not touch 0 in between.
    if (view) db__view_add_ref<S>(h, view);
    cr_t<S> r = read_cr<S>(h, cr, __LINE__);
    const tbs_dbid_t old_view = r.view;
    const int64_t old_offset = r.body_offset;
    const int32_t old_len = r.body_len;
    r.view = view;
    r.body_offset = fresh.body_offset;
    r.body_len = fresh.body_len;
    r.body_format = fresh.body_format;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    if (old_len != 0) db__str_file_rm<S>(h, old_offset, old_len);
    if (old_view) db__view_drop_ref<S>(h, old_view);
}
DB__INSTANTIATE(db__cr_set_cr_data);

// Adds a reference, and on the step from 0 to 1 also takes the record out of the unreferenced set;
// from 1 to 2 just the count is written. A cleared record is refused, since its links and time are
// lost and cannot be brought back.
template <class S>
void db__cr_add_ref(db_handle_t *h, tbs_dbid_t cr) {
    cr_t<S> r = read_cr<S>(h, cr, __LINE__);
    if (cleared<S>(r)) refuse_cleared(h, __LINE__);
    DB__REQUIRE(h, r.ref_count >= 0 && r.ref_count < INT32_MAX, kSrc);
    ++r.ref_count;
    DB__CHECK(h, d_write_field(S::CONFIG_REC_F::ref_count, &r.ref_count, &h->task, -1), kSrc);
    if (r.ref_count != 1) return;
    DB__CHECK(h, d_test_connected(S::SET_STRANDED_CRS, &h->task, -1), kSrc);
    // The disconnect works on the set's current member, so the record is made that first.
    DB__CHECK(h, d_current_to_member(S::SET_STRANDED_CRS, &h->task, -1), kSrc);
    // The end of the set (1) tells the list became empty.
    int32_t st = d_disconnect_member(S::SET_STRANDED_CRS, &h->task, -1);
    if (st != DBE_END_OF_SET) DB__CHECK(h, st, kSrc);
    db_status = 0;
}
DB__INSTANTIATE(db__cr_add_ref);

template <class S>
void db__cr_drop_ref(db_handle_t *h, tbs_dbid_t cr) {
    db__misc_really_find_dbid<S>(h, S::CONFIG_REC_F::dbid, cr, kSrc, __LINE__);
    int32_t n = 0;
    DB__CHECK(h, d_read_field(S::CONFIG_REC_F::ref_count, &n, &h->task, -1), kSrc);
    DB__REQUIRE(h, n > 0, kSrc);
    // From 2 to 1 the new count is written here. From 1 to 0 nothing is, because db__cr_strand_cr
    // writes the 0 along with the other cleared fields.
    if (--n > 0) {
        DB__CHECK(h, d_write_field(S::CONFIG_REC_F::ref_count, &n, &h->task, -1), kSrc);
        return;
    }
    db__cr_strand_cr<S>(h, cr);
}
DB__INSTANTIATE(db__cr_drop_ref);

template <class S>
void db__cr_add_do(db_handle_t *h, tbs_dbid_t cr, const tbs_oid_t *oid) {
    // The lookup moves the currency, so it has to come before the record is read.
    DB__REQUIRE(h, db__cr_find_do_cr<S>(h, oid) == 0, kSrc);
    cr_t<S> r = read_cr<S>(h, cr, __LINE__);
    DB__REQUIRE(h, r.do_count >= 0 && r.do_count < INT32_MAX, kSrc);
    // do_count and the number of links must change together: db__cr_get_cr refuses a record where
    // they differ.
    ++r.do_count;
    DB__CHECK(h, d_write_field(S::CONFIG_REC_F::do_count, &r.do_count, &h->task, -1), kSrc);
    own_links<S>(h, cr);
    add_link<S>(h, oid);
}
DB__INSTANTIATE(db__cr_add_do);

// Finds the record an oid is linked to, or 0. Different oids can share a hash, so the walk goes on
// through equal keys and compares the whole oid, ending at the first key with another hash. After
// a hit the owning record is current; after a miss db_status is back at 0, so that an ordinary
// absence does not look like an error.
template <class S>
tbs_dbid_t db__cr_find_do_cr(db_handle_t *h, const tbs_oid_t *oid) {
    const uint32_t hash = tbs_oid_to_hash32(oid);
    int32_t st = d_lookup_key(S::CR_DO_LINK_F::oid_hash, &hash, &h->task, -1);
    while (st == DBE_OK) {
        link_t<S> l{};
        DB__CHECK(h, d_read_record(&l, &h->task, -1), kSrc);
        if (l.oid_hash != hash) break;
        if (std::memcmp(l.oid, oid, sizeof l.oid) == 0) {
            DB__CHECK(h, d_find_owner(S::SET_CR_DO_LINKS, &h->task, -1), kSrc);
            tbs_dbid_t cr = 0;
            DB__CHECK(h, d_read_field(S::CONFIG_REC_F::dbid, &cr, &h->task, -1), kSrc);
            return cr;
        }
        st = d_next_key(S::CR_DO_LINK_F::oid_hash, &h->task, -1);
    }
    if (st != DBE_OK && st != DBE_NOT_FOUND && st != DBE_END_OF_SET) DB__CHECK(h, st, kSrc);
    db_status = 0;
    return 0;
}
DB__INSTANTIATE(db__cr_find_do_cr);

template <class S>
void db__cr_find_dos_crs(db_handle_t *h, int32_t n, const tbs_oid_t *const *oids, tbs_dbid_t *crs,
                         int32_t *count) {
    // *count is added to and not set, so the caller must give it a start value. It also counts
    // oids without a record, whose entry in crs is 0.
    for (int32_t i = 0; i < n; ++i) {
        crs[i] = db__cr_find_do_cr<S>(h, oids[i]);
        ++*count;
    }
}
DB__INSTANTIATE(db__cr_find_dos_crs);

template <class S>
void db__cr_get_cr(db_handle_t *h, tbs_dbid_t cr, tbs_dbid_t *view, tbs_cr_compressed_t **body,
                   tbs_oid_t **dos, int32_t *do_count, tbs_dbid_t **subs, int32_t *sub_count,
                   uint32_t *shop1, uint32_t *shop2, db__cr_item_t **items, int32_t *item_count) {
    // The outputs are optional, but an array and its count must be asked for together.
    DB__REQUIRE(h, !dos == !do_count && !subs == !sub_count && !items == !item_count, kSrc);
    cr_t<S> r = read_cr<S>(h, cr, __LINE__);
    if (cleared<S>(r)) refuse_cleared(h, __LINE__);
    DB__REQUIRE(h, (r.view != 0) != (r.body_len != 0), kSrc);
    // Everything is read into holders first; a failure frees them.
    stg_block bytes, item_list, sub_list, oids;
    if (body && r.body_len != 0) {
        DB__REQUIRE(h, r.body_len > 0, kSrc);
        // The stored offset and length are checked before the length is used to size a buffer.
        db__str_file_require_held(h, r.body_offset, r.body_len, kSrc);
        bytes.reset(stg_malloc(size_t(r.body_len)));
        if (!bytes) db__err_internal(h, kSrc, __LINE__);
        db__str_file_get<S>(h, r.body_len, r.body_offset, bytes.get());
    }
    if (items) item_list.reset(read_list<S>(h, r.shop_items, r.shop_count, kItemLen));
    if (subs) sub_list.reset(read_list<S>(h, r.subrecs, r.subrec_count, kDbidLen));
    int32_t got = 0;
    if (dos) {
        own_links<S>(h, cr);
        int32_t n = 0;
        DB__CHECK(h, d_member_count(S::SET_CR_DO_LINKS, &n, &h->task, -1), kSrc);
        DB__REQUIRE(h, n == r.do_count, kSrc);
        if (n > 0) {
            oids.reset(stg_malloc(sizeof(tbs_oid_t) * size_t(n)));
            if (!oids) db__err_internal(h, kSrc, __LINE__);
        }
        auto *out = static_cast<tbs_oid_t *>(oids.get());
        for (int32_t st = d_first_member(S::SET_CR_DO_LINKS, &h->task, -1); st != DBE_END_OF_SET;
             st = d_next_member(S::SET_CR_DO_LINKS, &h->task, -1)) {
            DB__CHECK(h, st, kSrc);
            // Keeps the copy inside the buffer, which was sized for n oids, should the walk give
            // more members than the count did.
            DB__REQUIRE(h, got < n, kSrc);
            link_t<S> l{};
            DB__CHECK(h, d_read_record(&l, &h->task, -1), kSrc);
            std::memcpy(&out[got++], l.oid, sizeof l.oid);
        }
        db_status = 0;
        DB__REQUIRE(h, got == n, kSrc);
    }
    // This is the last step that can fail. The caller's variables are written after it, so an
    // error leaves them untouched and the holders free what was read.
    tbs_cr_compressed_t *c = nullptr;
    if (bytes) {
        c = static_cast<tbs_cr_compressed_t *>(stg_malloc(sizeof *c));
        if (!c) db__err_internal(h, kSrc, __LINE__);
        *c = {r.body_format, uint32_t(r.body_len), static_cast<unsigned char *>(bytes.release())};
    }
    if (view) *view = r.view;
    if (shop1) *shop1 = r.shop1;
    if (shop2) *shop2 = r.shop2;
    if (body) *body = c;
    if (items) {
        *items = static_cast<db__cr_item_t *>(item_list.release());
        *item_count = r.shop_count;
    }
    if (subs) {
        *subs = static_cast<tbs_dbid_t *>(sub_list.release());
        *sub_count = r.subrec_count;
    }
    if (dos) {
        *dos = static_cast<tbs_oid_t *>(oids.release());
        *do_count = got;
    }
}
DB__INSTANTIATE(db__cr_get_cr);

// Takes back the buffers handed out by db__cr_get_cr. A body is two blocks, and its data must go
// first because the pointer to it lies in the other.
template <class S>
void db__cr_free_cr(db_handle_t *, tbs_cr_compressed_t *body, tbs_oid_t *dos, db__cr_item_t *items,
                    tbs_dbid_t *subs) {
    db__err_inhibit();
    if (body) {
        stg_free(body->data);
        stg_free(body);
    }
    stg_free(dos);
    stg_free(items);
    stg_free(subs);
    db__err_enable();
}
DB__INSTANTIATE(db__cr_free_cr);

// Unlike db__cr_get_cr this does not refuse a cleared record: it gives zeros and a count of 0,
// with the items id still set. The id stays the property of the record, which deletes the string
// in db__cr_delete_cr.
template <class S>
void db__cr_get_shopping_info(db_handle_t *h, tbs_dbid_t cr, uint32_t *shop1, uint32_t *shop2,
                              db__str_id_t *items_id, int32_t *item_count) {
    cr_t<S> r = read_cr<S>(h, cr, __LINE__);
    *shop1 = r.shop1;
    *shop2 = r.shop2;
    *items_id = r.shop_items;
    *item_count = r.shop_count;
}
DB__INSTANTIATE(db__cr_get_shopping_info);

template <class S>
void db__cr_delete_stranded_crs(db_handle_t *h, tbs_dbid_t view, int32_t min_age, int32_t max,
                                int32_t *deleted, int32_t *remaining) {
    *deleted = 0;
    // A max of 0 or less deletes nothing and just reports how many records are in the set.
    if (max > 0) {
        const uint32_t now = stored_time(db__cr_clock(nullptr));
        db__dbid_list_holder chosen;
        int32_t st = d_first_member(S::SET_STRANDED_CRS, &h->task, -1);
        while (st == DBE_OK && *deleted < max) {
            cr_t<S> r{};
            DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
            const uint32_t t = uint32_t(r.time);
            // A time at or after now counts as age 0, so the unsigned subtraction cannot wrap:
            // with now 1000, a time of 900 gives 100, and 1200 gives 0 instead of 4294967096.
            const uint32_t age = t < now ? now - t : 0;
            // A min_age of 0 or less lets records of any age through, and a view of 0 stands for
            // every view.
            if ((min_age <= 0 || age >= uint32_t(min_age)) && (view == 0 || view == r.view)) {
                db__dbid_list_add_dbid(chosen.list, r.dbid);
                ++*deleted;
                // The drops move the currency: come back to this member.
                db_address at = 0;
                DB__CHECK(h, d_get_current_address(&at, &h->task, -1), kSrc);
                drop_subrecs<S>(h, r);
                DB__CHECK(h, d_set_current_address(&at, &h->task, -1), kSrc);
                DB__CHECK(h, d_current_to_member(S::SET_STRANDED_CRS, &h->task, -1), kSrc);
            }
            st = d_next_member(S::SET_STRANDED_CRS, &h->task, -1);
        }
        if (st != DBE_OK && st != DBE_END_OF_SET) DB__CHECK(h, st, kSrc);
        db_status = 0;
        // The chosen records are deleted after the walk, since deleting them during it would
        // remove the member the walk steps on from. Sub-records stranded by the drops above have
        // joined the set and are included in the remaining count unless they were deleted too.
        db__dbid_list_t *pos = nullptr;
        for (tbs_dbid_t d; (d = db__dbid_list_next_dbid(chosen.list, &pos)) != 0;)
            db__cr_delete_cr<S>(h, d);
    }
    *remaining = unreferenced_count<S>(h);
}
DB__INSTANTIATE(db__cr_delete_stranded_crs);

template <class S>
void db__cr_remove_by_view(db_handle_t *h, tbs_dbid_t view, db__cursor_t **cursor, int32_t *count) {
    *count = 0;
    if (!*cursor) *cursor = db__cursor_create(h, nullptr);
    // Each call starts again at the first key. The cursor carries no position here; while it is
    // open it tells the caller to call again.
    int32_t st = d_first_key(S::CONFIG_REC_F::dbid, &h->task, -1);
    while (st == DBE_OK && *count < DB_CR_REMOVE_BATCH) {
        tbs_dbid_t d = 0, v = 0;
        DB__CHECK(h, d_read_key(&d, &h->task), kSrc);
        DB__CHECK(h, d_read_field(S::CONFIG_REC_F::view, &v, &h->task, -1), kSrc);
        if (v == view) {
            db__cr_delete_cr<S>(h, d);
            ++*count;
            // The deletes moved the key: find the place again.
            st = d_lookup_key(S::CONFIG_REC_F::dbid, &d, &h->task, -1);
            if (st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
        }
        st = d_next_key(S::CONFIG_REC_F::dbid, &h->task, -1);
    }
    if (st != DBE_OK && st != DBE_NOT_FOUND && st != DBE_END_OF_SET) DB__CHECK(h, st, kSrc);
    db_status = 0;
    // A count below the batch size means the keys ran out. If exactly a full batch was deleted the
    // cursor stays open even when no match is left, and the next call then finds none and closes
    // it.
    if (*count < DB_CR_REMOVE_BATCH) db__cursor_close(h, cursor);
}
DB__INSTANTIATE(db__cr_remove_by_view);
