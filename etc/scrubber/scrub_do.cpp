// Derived-object pools: the table, its load and matching, the deletion
// queue and the pool kind's operations.
#include "etc/scrubber/scrub_do.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "etc/scrubber/scrub_msgs.h"
#include "etc/scrubber/scrub_pool.h"
#include "host/vobscrub/vob_scrub_calls.h"
#include "include/tbs_status.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_ob.h"

namespace {

// With 997 chains and a load of 4, the table holds 3988 entries before it grows. The next insert
// moves it to 997 * 2 + 1 = 1995 chains.
constexpr size_t kFirstBuckets = 997;
constexpr size_t kLoad = 4;  // entries a chain before the chains double

const char *text_of(tbs_status_t st) { return tbs_strerror(st); }

// Entries are relinked and not copied, so the pointers that files hold to them stay valid. Keeping
// the order matters for entries of equal name: a lookup takes the first match, which must be the
// same one before and after growth.
void rehash(scrub_do_vob_t *t, size_t count) {
    std::vector<scrub_do_t *> fresh(count, nullptr);
    // Each chain keeps its order: walk it from its end.
    for (scrub_do_t *head : t->buckets) {
        // The chain is copied out first because relinking overwrites the next pointers it is
        // walked by.
        std::vector<scrub_do_t *> chain;
        for (scrub_do_t *e = head; e; e = e->next) chain.push_back(e);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            scrub_do_t *&slot = fresh[(*it)->hash % count];
            (*it)->next = slot;
            slot = *it;
        }
    }
    t->buckets.swap(fresh);
}

// The table's entries, pool by pool order of the chains.
template <class Fn>
void each_entry(scrub_do_vob_t *t, Fn fn) {
    // The next pointer is read after fn returns, so fn must not free or relink the entry it is
    // given.
    for (scrub_do_t *head : t->buckets)
        for (scrub_do_t *e = head; e; e = e->next) fn(e);
}

// The entries and the queue stay as they are. Since the load alone raises dos, lost_refs and
// strands, these remain 0 for later pools that reuse the table, while no_dos, scrubs and
// no_fscntrs count afresh.
void reset_counts(scrub_do_vob_t *t) {
    t->dos = t->lost_refs = t->strands = t->no_dos = t->scrubs = t->no_fscntrs = 0;
}

// Deletes the lost references of the batch and empties it.
tbs_status_t delete_lost(scrub_do_vob_t *t, std::vector<tbs_oid_t> *lost) {
    // On failure the batch keeps its oids and the caller gives up the load.
    if (lost->empty()) return 0;
    if (tbs_status_t st = vob_do_oid_delete_refs(t->vob->vobh, int(lost->size()), lost->data())) {
        scrub_error(SM_LOST_REFS_FAILED, int(lost->size()), t->vob->name.c_str(), text_of(st));
        return st;
    }
    lost->clear();
    return 0;
}

}  // namespace

// For "ab" the first step gives 97. The second gives 97 + (98 ^ 12416) = 97 + 12514 = 12611. The
// cast to signed char makes bytes above 127 count the same on platforms where plain char is
// unsigned, and the sum wraps in 32 bits.
uint32_t scrub_do_hash(const char *name) {
    uint32_t h = 0;
    for (const char *p = name; *p; ++p) {
        const int32_t c = static_cast<signed char>(*p);
        h = h + (static_cast<uint32_t>(c) ^ (h << 7));
    }
    return h;
}

// The name must already use '/', since insert stores names that way. Of several entries with one
// name the newest is found, because insert puts it in front.
scrub_do_t *scrub_do_lookup(scrub_do_vob_t *t, const char *name) {
    if (t->buckets.empty()) return nullptr;
    const uint32_t h = scrub_do_hash(name);
    for (scrub_do_t *e = t->buckets[h % t->buckets.size()]; e; e = e->next)
        if (e->hash == h && e->name == name) return e;
    return nullptr;
}

scrub_do_t *scrub_do_insert(scrub_do_vob_t *t, const char *name, tbs_dbid_t dbid, tbs_dbid_t pool,
                            int32_t refs) {
    if (t->buckets.empty()) t->buckets.assign(kFirstBuckets, nullptr);
    // Growth has to come before the slot is taken, because it replaces the bucket array and
    // changes the chain a hash belongs to.
    if (t->entries >= t->buckets.size() * kLoad) rehash(t, t->buckets.size() * 2 + 1);
    scrub_do_t *e = new (std::nothrow) scrub_do_t;
    if (!e) scrub_no_memory();
    e->name = name;
    // The slashes are changed before hashing. Otherwise "s\do1" would be filed under another hash
    // than the "s/do1" it is looked up by.
    std::replace(e->name.begin(), e->name.end(), '\\', '/');
    e->hash = scrub_do_hash(e->name.c_str());
    e->dbid = dbid;
    e->sdo_pool_dbid = pool;
    e->refs = refs;
    scrub_do_t *&slot = t->buckets[e->hash % t->buckets.size()];
    e->next = slot;
    slot = e;
    ++t->entries;
    return e;
}

// With n = 3 the bytes "a\0\0bc\0" give "a", "" and "bc", with at moving 0, 2, 3, 6. Empty names
// are kept so that names[i] still belongs to infos[i]. On false, the names read so far remain in
// the vector.
bool scrub_do_split_names(const char *buf, size_t size, int n, std::vector<std::string> *names) {
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        const void *end = at < size ? std::memchr(buf + at, '\0', size - at) : nullptr;
        if (!end) return false;
        const size_t len = static_cast<const char *>(end) - (buf + at);
        names->emplace_back(buf + at, len);
        at += len + 1;
    }
    return true;
}

tbs_status_t scrub_do_queue_delete(scrub_do_vob_t *t, tbs_dbid_t dbid) {
    if (!t->batch_made) {
        t->batch.reserve(size_t(max_del_dos));
        t->batch_made = true;
    }
    // The id is added before the size is tested, so a full batch goes out at once and the status
    // returned can be that of deleting earlier ids.
    t->batch.push_back(dbid);
    if (int(t->batch.size()) < max_del_dos) return 0;
    return scrub_do_flush(t);
}

// The queue is emptied after a successful call. After a failure the ids stay queued and the next
// flush sends them again.
tbs_status_t scrub_do_flush(scrub_do_vob_t *t) {
    if (t->batch.empty()) return 0;
    const int n = int(t->batch.size());
    if (tbs_status_t st = vob_do_delete_dos(t->vob->vobh, n, t->batch.data())) {
        scrub_error(SM_DELETE_FAILED, n, t->vob->name.c_str(), text_of(st));
        return st;
    }
    t->batch.clear();
    return 0;
}

tbs_status_t scrub_do_load_dos(scrub_do_vob_t *t) {
    vobinfo_t *vobh = t->vob->vobh;
    const char *vob = t->vob->name.c_str();
    std::vector<tbs_oid_t> oids(static_cast<size_t>(max_dos)), lost;
    std::vector<int32_t> refs(static_cast<size_t>(max_dos));
    std::vector<vob_do_container_info_t> infos(static_cast<size_t>(max_dos));
    std::vector<char> names_buf(SCRUB_DO_NAME_BUF);
    lost.reserve(static_cast<size_t>(max_dos));
    ob_cursor_t *cursor = nullptr;
    // Every way out of the load goes through here, the successful one too, so an open cursor is
    // closed whatever the status.
    auto fail = [&](tbs_status_t st) {
        if (cursor) vob_ob_cursor_close(vobh, &cursor);
        return st;
    };
    do {
        int n = 0;
        if (tbs_status_t st = vob_ob_next_do_oid_refs(vobh, 0, &cursor, max_dos, oids.data(), refs.data(), &n)) {
            scrub_error(SM_NEXT_DO_FAILED, vob, text_of(st));
            return fail(st);
        }
        // The arrays have room for max_dos entries, so the count is held to that before it is used
        // as an index.
        n = std::clamp(n, 0, max_dos);
        t->dos += n;
        // One call may answer for fewer oids than asked. With n = 100 and got = 60, the second
        // call starts at oid 60 and asks for 40. infos and names start at 0 in each call, while
        // oids and refs are indexed by done + i.
        for (int done = 0; done < n;) {
            int got = 0;
            tbs_status_t st = vob_do_oids_get_containers(vobh, oids.data() + done, n - done, infos.data(),
                                                         names_buf.size(), names_buf.data(), &got);
            std::vector<std::string> names;
            // Every call answers one at least; names stay within the buffer.
            if (!st && (got <= 0 || got > n - done ||
                        !scrub_do_split_names(names_buf.data(), names_buf.size(), got, &names)))
                st = TBS_ST_ERROR;
            if (st) {
                scrub_error(SM_CONTAINERS_FAILED, vob, text_of(st));
                return fail(st);
            }
            for (int i = 0; i < got; ++i) {
                const vob_do_container_info_t &info = infos[size_t(i)];
                const int32_t ref = refs[size_t(done + i)];
                if (info.do_dbid == 0) {
                    ++t->lost_refs;
                    lost.push_back(oids[size_t(done + i)]);
                    if (int(lost.size()) >= max_dos)
                        if (tbs_status_t lst = delete_lost(t, &lost)) return fail(lst);
                } else if (!info.has_container) {
                    // A negative count is left alone here: an object without a container is queued
                    // when its count is exactly 0.
                    if (ref == 0) {
                        ++t->strands;
                        if (tbs_status_t qst = scrub_do_queue_delete(t, info.do_dbid)) return fail(qst);
                    }
                } else if (!names[size_t(i)].empty()) {
                    scrub_do_insert(t, names[size_t(i)].c_str(), info.do_dbid, info.dbid, ref);
                }
            }
            done += got;
        }
    } while (cursor);
    // The remaining lost references are deleted first, and their status becomes the result of the
    // load.
    return fail(delete_lost(t, &lost));
}

tbs_status_t scrub_do_get_table(scrub_pool_t *pool, scrub_do_vob_t **table) {
    scrub_vob_t *v = pool->vob;
    if (v->do_table) {
        reset_counts(v->do_table);
        *table = v->do_table;
        return 0;
    }
    scrub_do_vob_t *t = new (std::nothrow) scrub_do_vob_t;
    if (!t) scrub_no_memory();
    t->vob = v;
    // The table is attached to the VOB after a complete load. A failed one is freed and
    // v->do_table stays null, so a later pool's setup loads again.
    if (tbs_status_t st = scrub_do_load_dos(t)) {
        scrub_do_table_free(&t);
        return st;
    }
    v->do_table = t;
    *table = t;
    return 0;
}

// pool->do_table must be set before this. The match is by name alone and can link an entry of
// another pool, which is why scrub_do_ok_to_scrub_op compares the pool as well.
void scrub_do_match_files(scrub_pool_t *pool) {
    scrub_do_vob_t *t = pool->do_table;
    for (scrub_file_t *f : pool->files) {
        scrub_do_t *e = scrub_do_lookup(t, f->pathname.c_str());
        if (!e) {
            ++t->no_dos;
            continue;
        }
        e->sdo_file = f;
        f->sdo = e;
    }
}

// This relies on scrub_do_match_files having run, since an entry without a linked file is what
// makes a candidate.
tbs_status_t scrub_do_find_missing(scrub_pool_t *pool) {
    scrub_do_vob_t *t = pool->do_table;
    char pname[1024];
    if (tbs_status_t st = vob_pool_get_pname(pool->vob->vobh, pool->sp_dbid, 0, sizeof pname, pname)) {
        scrub_error(SM_NO_POOL_PNAME_DO, text_of(st));
        return st;
    }
    std::vector<scrub_do_t *> missing;
    each_entry(t, [&](scrub_do_t *e) {
        if (e->sdo_pool_dbid == pool->sp_dbid && !e->sdo_file) missing.push_back(e);
    });
    for (scrub_do_t *e : missing) {
        // Only a container known to be gone counts as missing.
        tbs_fstat_db_t st{};
        const int gone = scrub_pool_stat(pool, e->name, &st);
        // Any other result, such as a permission error or a file that is there after all, leaves
        // the object alone.
        if (gone != ENOENT && gone != ENOTDIR) continue;
        int exists = 0;
        if (tbs_status_t s = vob_obj_exists(pool->vob->vobh, e->dbid, &exists)) {
            scrub_error(SM_SHARED_DO, e->dbid, text_of(s));
            return s;
        }
        // The object may have gone from the VOB since the table was loaded. It is then neither
        // counted nor queued.
        if (!exists) continue;
        ++t->no_fscntrs;
        // Objects with a negative count show up in no_fscntrs but are not deleted.
        if (e->refs == 0) {
            ++t->scrubs;
            if (tbs_status_t s = scrub_do_queue_delete(t, e->dbid)) return s;
        }
    }
    return 0;
}

void scrub_do_table_free(scrub_do_vob_t **table) {
    if (!table || !*table) return;
    // The entries are collected before any is deleted, because each_entry still reads an entry
    // after its callback returns.
    std::vector<scrub_do_t *> all;
    each_entry(*table, [&](scrub_do_t *e) { all.push_back(e); });
    for (scrub_do_t *e : all) {
        // Files can outlive the table, so their link is cleared before the entry goes.
        if (e->sdo_file) e->sdo_file->sdo = nullptr;
        delete e;
    }
    delete *table;
    *table = nullptr;
}

void scrub_do_unlink_file(scrub_file_t *file) {
    // The entry may have been linked to another file of the same name since, and that link must
    // survive.
    if (file->sdo && file->sdo->sdo_file == file) file->sdo->sdo_file = nullptr;
    file->sdo = nullptr;
}

tbs_status_t scrub_do_setup_op(scrub_pool_t *pool) {
    if (pool->dir_fd < 0) {
        scrub_error(SM_NO_POOL_DIR_DO, pool->pathname.c_str(), std::strerror(EBADF));
        return TBS_ST_ERROR;
    }
    scrub_do_vob_t *t = nullptr;
    if (tbs_status_t st = scrub_do_get_table(pool, &t)) return st;
    // The table is set on the pool before matching because both steps below read it from there. If
    // the load fails it is not set here, and the print operation returns early on a null table.
    pool->do_table = t;
    scrub_do_match_files(pool);
    return scrub_do_find_missing(pool);
}

int scrub_do_ok_to_scrub_op(scrub_pool_t *pool, scrub_file_t *file) {
    const scrub_do_t *e = file->sdo;
    // The limit starts at 0, so entries with zero or negative counts pass. A file without an entry
    // is refused.
    return e && e->sdo_pool_dbid == pool->sp_dbid && e->refs <= pool->do_table->max_refs_scrubbed;
}

// file->sdo must not be null, which a nonzero answer of scrub_do_ok_to_scrub_op ensures. The
// object is counted before it is queued, so scrubs includes it even if the deletion fails.
tbs_status_t scrub_do_scrub_op(scrub_pool_t *pool, scrub_file_t *file) {
    ++pool->do_table->scrubs;
    return scrub_do_queue_delete(pool->do_table, file->sdo->dbid);
}

void scrub_do_print_op(scrub_pool_t *pool) {
    scrub_do_vob_t *t = pool->do_table;
    if (!t) return;
    if (tbs_status_t st = scrub_do_flush(t)) scrub_nonfatal(st);
    // After a failed flush the ids are still queued. Dropping them keeps them out of the next
    // pool's deletions, and clearing batch_made lets that pool reserve its queue again.
    t->batch.clear();
    t->batch.shrink_to_fit();
    t->batch_made = false;
    int deleted = 0;
    // The age is in seconds: 3600 is the one hour. A failure is reported and the counts are still
    // printed.
    if (tbs_status_t st = vob_cr_delete_stranded_crs(pool->vob->vobh, 3600, &deleted)) {
        scrub_error(SM_NO_CRS, text_of(st));
        scrub_nonfatal(st);
    }
    scrub_out(SM_DO_STATS, pool->name.c_str());
    scrub_out(SM_DO_COUNTS, t->dos, t->scrubs, t->strands);
    scrub_out(SM_DO_REFS, t->lost_refs, t->no_dos);
    if (t->no_fscntrs) scrub_out(SM_DO_NO_FSCNTRS, t->no_fscntrs);
}
