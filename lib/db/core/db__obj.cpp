#include "lib/db/core/db__obj.h"

#include <algorithm>
#include <cstring>

#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__kind.h"
#include "lib/db/core/db__lock.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__misc_common.h"
#include "lib/db/core/db__objcache.h"
#include "lib/db/core/db__str.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/ks/imsg.h"

namespace {

constexpr char kSrc[] = "lib/db/db__obj";
constexpr uint32_t kNoFstat = 0xffffffffu;  // first attribute word: none stored
constexpr int32_t kScanFloor = 128;
constexpr int32_t kRolemapBatch = 50;
constexpr int DB_MSG_MODMASTER = 89;

template <class S>
using obj_t = typename S::OBJECT_t;

// An engine status that only "not found" or "end" may leave besides 0.
void check_walk(db_handle_t *h, int32_t st, int line) {
    if (st != DBE_OK && st != DBE_NOT_FOUND && st != DBE_END_OF_SET) db__err_check(h, st, kSrc, line);
}

template <class S>
void find_obj(db_handle_t *h, tbs_dbid_t dbid, int line) {
    db__misc_really_find_dbid<S>(h, S::OBJECT_F::dbid, dbid, kSrc, line);
}

template <class S>
obj_t<S> read_obj(db_handle_t *h, tbs_dbid_t dbid, int line) {
    find_obj<S>(h, dbid, line);
    obj_t<S> r{};
    db__err_check(h, d_read_record(&r, &h->task, -1), kSrc, line);
    return r;
}

// One field of an object's record.
template <class S, class T>
T obj_field(db_handle_t *h, tbs_dbid_t dbid, int32_t field, int line) {
    find_obj<S>(h, dbid, line);
    T v{};
    db__err_check(h, d_read_field(field, &v, &h->task, -1), kSrc, line);
    return v;
}

template <class S>
void write_obj(db_handle_t *h, tbs_dbid_t dbid, const obj_t<S> &r, int line) {
    find_obj<S>(h, dbid, line);
    db__err_check(h, d_write_record(&r, &h->task, -1), kSrc, line);
}

tbs_oid_t rec_oid(const uint8_t (&b)[16]) {
    tbs_oid_t o;
    std::memcpy(&o, b, sizeof o);
    return o;
}

// The getters' fields of an object: from the object cache, else read (the
// cache then gets them).  Either way the object is the current record.
template <class S>
db__objcache_fields obj_fields(db_handle_t *h, tbs_dbid_t dbid, int line) {
    db__objcache_fields f;
    if (db__objcache_find<S>(h, dbid, &f)) return f;
    obj_t<S> r = read_obj<S>(h, dbid, line);
    db_address a = 0;
    if (d_get_current_address(&a, &h->task, -1) == 0) db__objcache_put<S>(h, r, a);
    f.oid = rec_oid(r.oid);
    f.mtype = r.mtype;
    f.name = r.name;
    f.type = r.type_dbid;
    f.flags = r.flags;
    return f;
}

// The object record's name as a stored string id; the empty name is 0.
template <class S>
db__str_id_t store_name(db_handle_t *h, const char *name) {
    if (!name || !*name) return 0;
    return db__str_store_ascii_str<S>(h, name);
}

// A SID as a shared string of its first length bytes.
template <class S>
db__str_id_t store_sid(db_handle_t *h, const credutl_sid_t &sid) {
    DB__REQUIRE(h, sid.length <= sizeof sid, kSrc);
    return db__str_store_str<S>(h, &sid, sid.length);
}

// A stored SID: 0 reads as NOBODY; longer than a SID is refused.
template <class S>
credutl_sid_t read_sid(db_handle_t *h, db__str_id_t id) {
    credutl_sid_t sid = CREDUTL_SID_NOBODY;
    if (id == 0) return sid;
    sid = {};
    int32_t n = 0;
    db__str_get_str_no_alloc<S>(h, id, int32_t(sizeof sid), &sid, &n);
    return sid;
}

bool sid_keeps_stored(const credutl_sid_t &s) {
    if (s.type != CREDUTL_SID_TYPE_NOBODY) return false;
    return true;  // NOBODY, the all-zero SID included
}

// The members the record does not keep must be 0.
bool fstat_storable(const tbs_fstat_db_t &fs) {
    return fs.word == 0 && fs.times[1].tv_sec == 0 && fs.times[1].tv_usec == 0;
}

template <class S>
void put_fstat_words(obj_t<S> &r, const tbs_fstat_db_t &fs) {
    r.fs_word0 = fs.words[0];
    r.fs_word1 = fs.words[1];
    r.fs_word2 = fs.words[2];
    if constexpr (S::addr_bytes == 4) {
        // Schema 53: three words, a 32-bit size, the third and fourth times.
        r.fs_size = int32_t(uint32_t(fs.size));
    } else {
        r.fs_word3 = fs.words[3];
        r.fs_size = int64_t(fs.size);
        r.fs_t1_sec = fs.times[0].tv_sec;
        r.fs_t1_usec = fs.times[0].tv_usec;
    }
    r.fs_t3_sec = fs.times[2].tv_sec;
    r.fs_t3_usec = fs.times[2].tv_usec;
    r.fs_t4_sec = fs.times[3].tv_sec;
    r.fs_t4_usec = fs.times[3].tv_usec;
}

template <class S>
int32_t get_fstat(db_handle_t *h, const obj_t<S> &r, tbs_fstat_db_t *fs) {
    *fs = {};
    if (r.fs_word0 == kNoFstat) {
        fs->owner = CREDUTL_SID_NOBODY;
        fs->group = CREDUTL_SID_NOBODY;
        return 0;
    }
    fs->words[0] = r.fs_word0;
    fs->words[1] = r.fs_word1;
    fs->words[2] = r.fs_word2;
    if constexpr (S::addr_bytes == 4) {
        // Schema 53: numeric owner and group; the first time is the third.
        fs->owner = credutl_uid_to_sid(r.fs_owner);
        fs->group = credutl_gid_to_sid(r.fs_group);
        fs->size = uint64_t(int64_t(r.fs_size));
        fs->times[0] = {r.fs_t3_sec, r.fs_t3_usec};
    } else {
        fs->words[3] = r.fs_word3;
        fs->owner = read_sid<S>(h, r.fs_owner);
        fs->group = read_sid<S>(h, r.fs_group);
        fs->size = uint64_t(r.fs_size);
        fs->times[0] = {r.fs_t1_sec, r.fs_t1_usec};
    }
    fs->times[2] = {r.fs_t3_sec, r.fs_t3_usec};
    fs->times[3] = {r.fs_t4_sec, r.fs_t4_usec};
    return 1;
}

// Schema 53's stored owner or group for an identity being stored over
// stored: DONTCARE gives -2, an identity without a number (NOBODY among
// them) keeps the stored one.
inline int32_t numeric_owner(int32_t mapped, int32_t stored) {
    if (mapped == CREDUTL_UID_DONTCARE) return CREDUTL_UID_NOBODY;
    if (mapped == CREDUTL_UID_NOBODY) return stored;
    return mapped;
}

[[noreturn]] void refuse_modmaster(db_handle_t *h, int line) {
    imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), DB_MSG_MODMASTER, h->client ? h->client : "");
    db__err_internal(h, kSrc, line);
}

// The mtype a stored one counts as in a compatible name match.
vob_mtype_t compat_of(vob_mtype_t m) {
    if (m >= VOB_MTYPE_TQX_FIRST && m <= VOB_MTYPE_TQX_LEGACY_OBJ)
        return m == VOB_MTYPE_TQX_BASELINE ? VOB_MTYPE_CHECKPOINT : VOB_MTYPE_CG_ACTIVITY;
    return m;
}

// Whether any object record has mtype 1.
template <class S>
bool vob_object_exists(db_handle_t *h) {
    int32_t st = d_first_of_type(S::OBJECT, &h->task, -1);
    for (; st == DBE_OK; st = d_next_of_type(&h->task, -1)) {
        vob_mtype_t m = 0;
        DB__CHECK(h, d_read_field(S::OBJECT_F::mtype, &m, &h->task, -1), kSrc);
        if (m == VOB_MTYPE_VOB) return true;
    }
    check_walk(h, st, __LINE__);
    return false;
}

// The key-walk cursor.  Word 0 of every object-listing cursor is the mtype
// of its iteration.
struct walk_state {
    vob_mtype_t mtype;
    tbs_dbid_t last;
};
static_assert(offsetof(walk_state, mtype) == 0);

// The cursor of the change-management walk: the mtype it reports (28) and
// the position in its list of mtypes.
struct tqx_state {
    vob_mtype_t mtype;
    int32_t at;
};
constexpr vob_mtype_t kTqxKinds[] = {35, 36, 37, 38, 39, 40, 42};

// The cursor of the typed walk: the type and the last dbid.
struct typed_state {
    vob_mtype_t mtype;
    tbs_dbid_t type;
    tbs_dbid_t last;
};

// The key walk of the record layer: from the value after *last, each key
// value of key_field as a dbid, kept when keep(dbid) says so, at most
// max(max, 128) keys per call; the cursor closes when the key ended before
// max were kept.
template <class F>
void key_walk(db_handle_t *h, int32_t key_field, tbs_dbid_t *last, db__cursor_t **cursor,
              int32_t max, tbs_dbid_t *dbids, int32_t *count, F &&keep) {
    *count = 0;
    const int32_t limit = std::max(max, kScanFloor);
    int32_t scanned = 0;
    bool exhausted = false;
    check_walk(h, d_lookup_key(key_field, last, &h->task, -1), __LINE__);
    while (*count < max && scanned < limit) {
        int32_t st = d_next_key(key_field, &h->task, -1);
        if (st == DBE_NOT_FOUND || st == DBE_END_OF_SET) {
            exhausted = true;
            break;
        }
        DB__CHECK(h, st, kSrc);
        tbs_dbid_t v = 0;
        DB__CHECK(h, d_read_key(&v, &h->task), kSrc);
        *last = v;
        ++scanned;
        if (keep(v)) dbids[(*count)++] = v;
    }
    if (exhausted && *count < max) db__cursor_close(h, cursor);
}

constexpr int32_t kDenied = 17, kNoAttributes = 2;

// The read check of an object: operation 0, extra the wanted permissions.
template <class S>
bool may_read(db_handle_t *h, tbs_dbid_t object, const credutl_whole_credentials_t *creds,
              uint32_t extra) {
    int32_t granted = 0;
    db__obj_check_permission_whole<S>(h, object, 0, creds, extra, &granted);
    return granted != 0;
}

// Runs f with the whole form of SID credentials, freed afterwards (also
// when f unwinds).
template <class F>
int32_t with_whole(db_handle_t *h, const credutl_sid_credentials_t *creds, F &&f) {
    credutl_whole_credentials_t w{};
    DB__REQUIRE(h, creds && credutl_sid_credentials_to_whole(creds, &w) == 0, kSrc);
    struct release {
        credutl_whole_credentials_t *w;
        ~release() { credutl_free_whole_credentials(w); }
    } r{&w};
    return f(&w);
}

template <class S>
void drop_wk_record(db_handle_t *h, int32_t index) {
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    if (index == DB_WK_THIS_REPLICA) {
        tbs_dbid_t zero = 0;
        db__misc_access_this_replica_dbid<S>(h, 1, &zero);
        h->replica_dbid = 0;
        h->replica_dbid_valid = 1;
    }
}

}  // namespace

// ---- finding ----

template <class S>
tbs_dbid_t db__obj_oid_to_dbid(db_handle_t *h, const tbs_oid_t *oid) {
    uint32_t hash = tbs_oid_to_hash32(oid);
    int32_t st = d_lookup_key(S::OBJECT_F::oid_hash, &hash, &h->task, -1);
    for (; st == DBE_OK; st = d_next_key(S::OBJECT_F::oid_hash, &h->task, -1)) {
        uint32_t k = 0;
        DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
        if (k != hash) break;
        obj_t<S> r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        tbs_oid_t o = rec_oid(r.oid);
        if (tbs_oid_eq(&o, oid)) return r.dbid;
    }
    check_walk(h, st, __LINE__);
    return 0;
}
DB__INSTANTIATE(db__obj_oid_to_dbid);

template <class S>
tbs_dbid_t db__obj_resolve_obj_name(db_handle_t *h, vob_mtype_t mtype, const char *name,
                                    int32_t compatible) {
    if (!name || !*name) return 0;
    db__str_id_t id = db__str_find_ascii_str<S>(h, name);
    if (id == 0) return 0;
    int32_t st = d_lookup_key(S::OBJECT_F::name, &id, &h->task, -1);
    for (; st == DBE_OK; st = d_next_key(S::OBJECT_F::name, &h->task, -1)) {
        db__str_id_t k = 0;
        DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
        if (k != id) break;
        obj_t<S> r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        vob_mtype_t m = compatible ? compat_of(r.mtype) : r.mtype;
        if (m == mtype) return r.dbid;
    }
    check_walk(h, st, __LINE__);
    return 0;
}
DB__INSTANTIATE(db__obj_resolve_obj_name);

// ---- creation ----

template <class S>
tbs_dbid_t db__obj_create_obj(db_handle_t *h, const tbs_oid_t *oid, vob_mtype_t mtype,
                              const char *name, tbs_dbid_t type, tbs_dbid_t master,
                              const tbs_fstat_db_t *fstat, vob_object_flags_t flags) {
    DB__REQUIRE(h, oid && !tbs_oid_eq(oid, &TBS_OID_NULL), kSrc);
    DB__REQUIRE(h, db__obj_oid_to_dbid<S>(h, oid) == 0, kSrc);
    DB__REQUIRE(h, mtype != VOB_MTYPE_VOB || !vob_object_exists<S>(h), kSrc);
    DB__REQUIRE(h, !fstat || fstat_storable(*fstat), kSrc);
    DB__REQUIRE(h, db__obj_resolve_obj_name<S>(h, mtype, name, 0) == 0, kSrc);
    db__str_id_t name_id = store_name<S>(h, name);
    tbs_dbid_t dbid = db__misc_gen_obj_dbid<S>(h);

    obj_t<S> r{};
    std::memcpy(r.oid, oid, sizeof r.oid);
    r.oid_hash = tbs_oid_to_hash32(oid);
    r.mtype = mtype;
    r.name = name_id;
    r.type_dbid = type;
    r.dbid = dbid;
    r.flags = flags;
    r.master = master;
    if constexpr (S::addr_bytes == 4) {
        const credutl_sid_t &owner = fstat ? fstat->owner : CREDUTL_SID_NOBODY;
        const credutl_sid_t &group = fstat ? fstat->group : CREDUTL_SID_NOBODY;
        if (fstat) put_fstat_words<S>(r, *fstat);
        else r.fs_word0 = kNoFstat;
        r.fs_owner = credutl_sid_to_uid(&owner);
        r.fs_group = credutl_sid_to_gid(&group);
    } else if (fstat) {
        put_fstat_words<S>(r, *fstat);
        r.fs_owner = store_sid<S>(h, fstat->owner);
        r.fs_group = store_sid<S>(h, fstat->group);
    } else {
        r.fs_word0 = kNoFstat;
        r.fs_owner = store_sid<S>(h, CREDUTL_SID_NOBODY);
        r.fs_group = store_sid<S>(h, CREDUTL_SID_NOBODY);
    }
    DB__CHECK(h, d_create_record(S::OBJECT, &r, &h->task, -1), kSrc);
    if (name_id) DB__CHECK(h, d_store_optional_key(S::OBJECT_F::name, &h->task, -1), kSrc);
    if (mtype == VOB_MTYPE_VOB && (flags & DB_OBJ_FLAG_REPLICATED)) {
        int32_t one = 1;
        db__misc_access_replicated_flag<S>(h, 1, &one);
    }
    db__kind_ops(h, mtype, kSrc, __LINE__).create(h, dbid, mtype, type);
    return dbid;
}
DB__INSTANTIATE(db__obj_create_obj);

template <class S>
tbs_dbid_t db__obj_create_obj_with_security(db_handle_t *h, const tbs_oid_t *oid,
                                            vob_mtype_t mtype, const char *name, tbs_dbid_t type,
                                            tbs_dbid_t master, const tbs_fstat_db_t *fstat,
                                            vob_object_flags_t flags, tbs_dbid_t rolemap) {
    if (rolemap == 0) {
        DB__REQUIRE(h, mtype == 1 || mtype == 2 || mtype == 5 || mtype == VOB_MTYPE_POLICY ||
                           mtype == VOB_MTYPE_ROLEMAP,
                    kSrc);
    }
    tbs_dbid_t dbid = db__obj_create_obj<S>(h, oid, mtype, name, type, master, fstat, flags);
    if (rolemap == 0) rolemap = db__obj_lookup_wk_obj<S>(h, DB_WK_DEFAULT_ROLEMAP);
    db__obj_assoc_rolemap<S>(h, dbid, rolemap);
    return dbid;
}
DB__INSTANTIATE80(db__obj_create_obj_with_security);

template <class S>
void db__obj_assoc_rolemap(db_handle_t *h, tbs_dbid_t dbid, tbs_dbid_t rolemap) {
    int32_t st = d_lookup_key(S::EACL_F::rolemap, &rolemap, &h->task, -1);
    if (st == DBE_NOT_FOUND) db__err_internal(h, kSrc, __LINE__);
    DB__CHECK(h, st, kSrc);
    tbs_dbid_t eacl = 0;
    DB__CHECK(h, d_read_field(S::EACL_F::dbid, &eacl, &h->task, -1), kSrc);
    obj_t<S> r = read_obj<S>(h, dbid, __LINE__);
    bool had = r.eacl != 0;
    if (had) DB__CHECK(h, d_delete_optional_key(S::OBJECT_F::by_eacl, &h->task, -1), kSrc);
    r.eacl = eacl;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    DB__CHECK(h, d_store_optional_key(S::OBJECT_F::by_eacl, &h->task, -1), kSrc);
}
DB__INSTANTIATE80(db__obj_assoc_rolemap);

template <class S>
void db__obj_set_default_rolemap(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                 int32_t *count) {
    struct state {
        vob_mtype_t mtype;
        tbs_dbid_t rolemap;
    };
    *count = 0;
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<state>(*cursor) = {mtype, db__obj_lookup_wk_obj<S>(h, DB_WK_DEFAULT_ROLEMAP)};
    }
    state *s = db__cursor_state<state>(*cursor);
    tbs_dbid_t batch[kRolemapBatch];
    int32_t n = 0;
    db__obj_really_next_objs<S>(h, s->mtype, &(*cursor)->cursor_nested, kRolemapBatch, batch, &n);
    for (int32_t i = 0; i < n; ++i) {
        if (obj_field<S, tbs_dbid_t>(h, batch[i], S::OBJECT_F::eacl, __LINE__)) continue;
        db__obj_assoc_rolemap<S>(h, batch[i], s->rolemap);
        ++*count;
    }
    if (!(*cursor)->cursor_nested) db__cursor_close(h, cursor);
}
DB__INSTANTIATE80(db__obj_set_default_rolemap);

// ---- change ----

template <class S>
void db__obj_update_obj_name(db_handle_t *h, tbs_dbid_t dbid, const char *name) {
    obj_t<S> r = read_obj<S>(h, dbid, __LINE__);
    if (h->modify_by_master && r.mtype == VOB_MTYPE_CHECKPOINT &&
        db__checkpoint_is_mod_master_blocked<S>(h, dbid) && !h->client_sync)
        refuse_modmaster(h, __LINE__);
    tbs_dbid_t holder = db__obj_resolve_obj_name<S>(h, r.mtype, name, 0);
    if (holder == dbid) return;
    DB__REQUIRE(h, holder == 0, kSrc);
    db__str_id_t id = store_name<S>(h, name);
    db__str_id_t old = r.name;
    if (id == old) {  // unnamed to unnamed
        return;
    }
    find_obj<S>(h, dbid, __LINE__);
    if (old && !id) DB__CHECK(h, d_delete_optional_key(S::OBJECT_F::name, &h->task, -1), kSrc);
    r.name = id;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    if (!old && id) DB__CHECK(h, d_store_optional_key(S::OBJECT_F::name, &h->task, -1), kSrc);
    db__str_delete_str<S>(h, old);
}
DB__INSTANTIATE(db__obj_update_obj_name);

template <class S>
void db__obj_update_obj_oid(db_handle_t *h, tbs_dbid_t dbid, const tbs_oid_t *oid) {
    DB__REQUIRE(h, oid && !tbs_oid_eq(oid, &TBS_OID_NULL), kSrc);
    tbs_dbid_t holder = db__obj_oid_to_dbid<S>(h, oid);
    DB__REQUIRE(h, holder == 0 || holder == dbid, kSrc);
    obj_t<S> r = read_obj<S>(h, dbid, __LINE__);
    std::memcpy(r.oid, oid, sizeof r.oid);
    r.oid_hash = tbs_oid_to_hash32(oid);
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    if (r.mtype == VOB_MTYPE_VOB) h->vob_oid = *oid;
}
DB__INSTANTIATE(db__obj_update_obj_oid);

template <class S>
void db__obj_set_type(db_handle_t *h, tbs_dbid_t dbid, tbs_dbid_t type) {
    find_obj<S>(h, dbid, __LINE__);
    DB__CHECK(h, d_write_field(S::OBJECT_F::type_dbid, &type, &h->task, -1), kSrc);
    vob_mtype_t m = 0;
    DB__CHECK(h, d_read_field(S::OBJECT_F::mtype, &m, &h->task, -1), kSrc);
    if (m == VOB_MTYPE_BRANCH) db__bra_set_type<S>(h, dbid, type);
}
DB__INSTANTIATE(db__obj_set_type);

template <class S>
void db__obj_set_obj_mtype(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype) {
    obj_t<S> r = read_obj<S>(h, dbid, __LINE__);
    if (r.mtype == mtype) return;
    DB__REQUIRE(h, mtype == VOB_MTYPE_DO_VERSION &&
                       (r.mtype == VOB_MTYPE_VERSION || r.mtype == VOB_MTYPE_DO),
                kSrc);
    vob_mtype_t from = r.mtype;
    r.mtype = mtype;  // a member of key 6024: the whole record is rewritten
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    // A version gains the derived object's records (mtype 0: its version
    // record stays as it is), a derived object the version's.
    if (from == VOB_MTYPE_VERSION)
        db__kind_ops(h, VOB_MTYPE_DO, kSrc, __LINE__).create(h, dbid, 0, r.type_dbid);
    else
        db__kind_ops(h, VOB_MTYPE_VERSION, kSrc, __LINE__).create(h, dbid, mtype, r.type_dbid);
}
DB__INSTANTIATE(db__obj_set_obj_mtype);

template <class S>
void db__obj_set_obj_info(db_handle_t *h, tbs_dbid_t dbid, vob_object_flags_t flags) {
    obj_t<S> r = read_obj<S>(h, dbid, __LINE__);
    vob_object_flags_t old = r.flags;
    DB__CHECK(h, d_write_field(S::OBJECT_F::flags, &flags, &h->task, -1), kSrc);
    if (r.mtype == VOB_MTYPE_VOB && ((old ^ flags) & DB_OBJ_FLAG_REPLICATED)) {
        int32_t bit = (flags & DB_OBJ_FLAG_REPLICATED) ? 1 : 0;
        db__misc_access_replicated_flag<S>(h, 1, &bit);
    }
}
DB__INSTANTIATE(db__obj_set_obj_info);

template <class S>
void db__obj_set_obj_master(db_handle_t *h, tbs_dbid_t dbid, tbs_dbid_t replica) {
    if (h->modify_by_master && h->client_obsolete_replica) {
        tbs_dbid_t self = 0;
        db__misc_access_this_replica_dbid<S>(h, 0, &self);
        h->replica_dbid = self;
        h->replica_dbid_valid = 1;
        tbs_dbid_t vob = db__obj_lookup_wk_obj<S>(h, DB_WK_VOB_OBJECT);
        if (db__obj_get_obj_master<S>(h, vob) != self) refuse_modmaster(h, __LINE__);
    }
    find_obj<S>(h, dbid, __LINE__);
    DB__CHECK(h, d_write_field(S::OBJECT_F::master, &replica, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__obj_set_obj_master);

template <class S>
void db__obj_store_fstat_db(db_handle_t *h, tbs_dbid_t dbid, const tbs_fstat_db_t *fstat) {
    DB__REQUIRE(h, fstat && fstat_storable(*fstat), kSrc);
    if constexpr (S::addr_bytes == 4) {
        // Map first, then read and write the record.
        int32_t owner = credutl_sid_to_uid(&fstat->owner);
        int32_t group = credutl_sid_to_gid(&fstat->group);
        obj_t<S> r = read_obj<S>(h, dbid, __LINE__);
        r.fs_owner = numeric_owner(owner, r.fs_owner);
        r.fs_group = numeric_owner(group, r.fs_group);
        put_fstat_words<S>(r, *fstat);
        write_obj<S>(h, dbid, r, __LINE__);
    } else {
        obj_t<S> r = read_obj<S>(h, dbid, __LINE__);
        db__str_id_t drop[2] = {0, 0};
        db__str_id_t *ids[2] = {&r.fs_owner, &r.fs_group};
        const credutl_sid_t *sids[2] = {&fstat->owner, &fstat->group};
        for (int i = 0; i < 2; ++i) {
            if (sid_keeps_stored(*sids[i])) continue;
            const credutl_sid_t &s =
                sids[i]->type == CREDUTL_SID_TYPE_DONTCARE ? CREDUTL_SID_NOBODY : *sids[i];
            drop[i] = *ids[i];
            *ids[i] = store_sid<S>(h, s);
        }
        put_fstat_words<S>(r, *fstat);
        write_obj<S>(h, dbid, r, __LINE__);
        for (db__str_id_t id : drop) db__str_delete_str<S>(h, id);
    }
}
DB__INSTANTIATE(db__obj_store_fstat_db);

// ---- reading ----

template <class S>
void db__obj_get_obj(db_handle_t *h, tbs_dbid_t dbid, tbs_oid_t *oid, vob_mtype_t *mtype,
                     db__obj_str_id_t *name, tbs_dbid_t *type, vob_object_flags_t *flags) {
    const db__objcache_fields f = obj_fields<S>(h, dbid, __LINE__);
    if (oid) *oid = f.oid;
    if (mtype) *mtype = f.mtype;
    if (name) *name = f.name;
    if (type) *type = f.type;
    if (flags) *flags = f.flags;
}
DB__INSTANTIATE(db__obj_get_obj);

template <class S>
vob_mtype_t db__obj_get_obj_mtype(db_handle_t *h, tbs_dbid_t dbid) {
    return obj_fields<S>(h, dbid, __LINE__).mtype;
}
DB__INSTANTIATE(db__obj_get_obj_mtype);

template <class S>
tbs_dbid_t db__obj_get_obj_type(db_handle_t *h, tbs_dbid_t dbid) {
    return obj_fields<S>(h, dbid, __LINE__).type;
}
DB__INSTANTIATE(db__obj_get_obj_type);

template <class S>
tbs_dbid_t db__obj_get_obj_master(db_handle_t *h, tbs_dbid_t dbid) {
    return obj_field<S, tbs_dbid_t>(h, dbid, S::OBJECT_F::master, __LINE__);
}
DB__INSTANTIATE(db__obj_get_obj_master);

template <class S>
void db__obj_dbid_to_oid(db_handle_t *h, tbs_dbid_t dbid, tbs_oid_t *oid) {
    find_obj<S>(h, dbid, __LINE__);
    DB__CHECK(h, d_read_field(S::OBJECT_F::oid, oid, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__obj_dbid_to_oid);

template <class S>
void db__obj_get_obj_name(db_handle_t *h, tbs_dbid_t dbid, char *buffer, int32_t size,
                          int32_t *length) {
    obj_t<S> r = read_obj<S>(h, dbid, __LINE__);
    char *text = nullptr;
    int32_t n = 0;
    db__str_get_str<S>(h, r.name, &text, &n);
    if (size > 0) {
        size_t k = std::min<size_t>(size_t(n), size_t(size) - 1);
        std::memcpy(buffer, text, k);
        buffer[k] = 0;
    }
    db__str_free_str<S>(&text);
    if (length) *length = n;
}
DB__INSTANTIATE(db__obj_get_obj_name);

template <class S>
int32_t db__obj_get_fstat_db(db_handle_t *h, tbs_dbid_t dbid, tbs_fstat_db_t *fstat) {
    return get_fstat<S>(h, read_obj<S>(h, dbid, __LINE__), fstat);
}
DB__INSTANTIATE(db__obj_get_fstat_db);

template <class S>
int32_t db__obj_get_obj_plus_fstat(db_handle_t *h, tbs_dbid_t dbid, tbs_oid_t *oid,
                                   vob_mtype_t *mtype, db__obj_str_id_t *name, tbs_dbid_t *type,
                                   vob_object_flags_t *flags, tbs_fstat_db_t *fstat) {
    db__obj_get_obj<S>(h, dbid, oid, mtype, name, type, flags);
    return db__obj_get_fstat_db<S>(h, dbid, fstat);
}
DB__INSTANTIATE(db__obj_get_obj_plus_fstat);

template <class S>
tbs_dbid_t db__obj_get_rolemap(db_handle_t *h, tbs_dbid_t dbid) {
    obj_t<S> r = read_obj<S>(h, dbid, __LINE__);
    if (r.eacl == 0) return 0;
    int32_t st = d_lookup_key(S::EACL_F::dbid, &r.eacl, &h->task, -1);
    if (st == DBE_NOT_FOUND) return 0;
    DB__CHECK(h, st, kSrc);
    tbs_dbid_t rm = 0;
    DB__CHECK(h, d_read_field(S::EACL_F::rolemap, &rm, &h->task, -1), kSrc);
    return rm;
}
DB__INSTANTIATE80(db__obj_get_rolemap);

template <class S>
int32_t db__obj_get_real_vobobj_type(db_handle_t *h, tbs_dbid_t dbid) {
    if (dbid == 0) return 0;
    tbs_dbid_t type = db__obj_get_obj_type<S>(h, dbid);
    if (type == 0) return 0;
    if constexpr (!S::v54) {
        // A type that fills no well-known slot has index 0.
        int32_t st = d_lookup_key(S::WK_OBJECT_F::dbid, &type, &h->task, -1);
        if (st == DBE_NOT_FOUND) return 0;
        DB__CHECK(h, st, kSrc);
    }
    return db__obj_get_wk_obj_id<S>(h, type);
}
DB__INSTANTIATE(db__obj_get_real_vobobj_type);

template <class S>
void db__obj_mastered_by_replica(db_handle_t *h, vob_mtype_t mtype, tbs_dbid_t replica,
                                 int32_t *flag) {
    *flag = 0;
    db__cursor_holder c(h);  // closed also when a read raises
    tbs_dbid_t batch[kScanFloor];
    do {
        int32_t n = 0;
        db__obj_next_objs<S>(h, mtype, &c.c, kScanFloor, batch, &n);
        for (int32_t i = 0; i < n && !*flag; ++i)
            if (db__obj_get_obj_master<S>(h, batch[i]) == replica) *flag = 1;
    } while (c.c && !*flag);
}
DB__INSTANTIATE(db__obj_mastered_by_replica);

// ---- permission-guarded reads ----

template <class S>
int32_t db__obj_get_obj_name_whole_cred(db_handle_t *h, tbs_dbid_t dbid, tbs_dbid_t guard,
                                        const credutl_whole_credentials_t *creds, uint32_t extra,
                                        char *buffer, int32_t size, int32_t *length) {
    if (size > 0) {
        buffer[0] = 0;
        *length = 0;
    }
    if (!may_read<S>(h, guard ? guard : dbid, creds, extra)) return kDenied;
    db__obj_get_obj_name<S>(h, dbid, buffer, size, length);
    return 0;
}
DB__INSTANTIATE80(db__obj_get_obj_name_whole_cred);

template <class S>
int32_t db__obj_get_obj_name_cred(db_handle_t *h, tbs_dbid_t dbid, tbs_dbid_t guard,
                                  const credutl_sid_credentials_t *creds, uint32_t extra,
                                  char *buffer, int32_t size, int32_t *length) {
    return with_whole(h, creds, [&](const credutl_whole_credentials_t *w) {
        return db__obj_get_obj_name_whole_cred<S>(h, dbid, guard, w, extra, buffer, size, length);
    });
}
DB__INSTANTIATE80(db__obj_get_obj_name_cred);

template <class S>
int32_t db__obj_resolve_obj_name_whole_cred(db_handle_t *h, vob_mtype_t mtype, const char *name,
                                            const credutl_whole_credentials_t *creds,
                                            uint32_t extra, int32_t compatible, tbs_dbid_t *dbid) {
    *dbid = db__obj_resolve_obj_name<S>(h, mtype, name, compatible);
    if (*dbid == 0 || may_read<S>(h, *dbid, creds, extra)) return 0;
    *dbid = 0;
    return kDenied;
}
DB__INSTANTIATE80(db__obj_resolve_obj_name_whole_cred);

template <class S>
int32_t db__obj_resolve_obj_name_cred(db_handle_t *h, vob_mtype_t mtype, const char *name,
                                      const credutl_sid_credentials_t *creds, uint32_t extra,
                                      int32_t compatible, tbs_dbid_t *dbid) {
    return with_whole(h, creds, [&](const credutl_whole_credentials_t *w) {
        return db__obj_resolve_obj_name_whole_cred<S>(h, mtype, name, w, extra, compatible, dbid);
    });
}
DB__INSTANTIATE80(db__obj_resolve_obj_name_cred);

template <class S>
int32_t db__obj_get_fstat_db_whole_cred(db_handle_t *h, tbs_dbid_t dbid, tbs_dbid_t guard,
                                        const credutl_whole_credentials_t *creds, uint32_t extra,
                                        tbs_fstat_db_t *fstat) {
    if (!may_read<S>(h, guard ? guard : dbid, creds, extra)) return kDenied;
    return db__obj_get_fstat_db<S>(h, dbid, fstat) ? 0 : kNoAttributes;
}
DB__INSTANTIATE80(db__obj_get_fstat_db_whole_cred);

template <class S>
int32_t db__obj_get_fstat_db_cred(db_handle_t *h, tbs_dbid_t dbid, tbs_dbid_t guard,
                                  const credutl_sid_credentials_t *creds, uint32_t extra,
                                  tbs_fstat_db_t *fstat) {
    return with_whole(h, creds, [&](const credutl_whole_credentials_t *w) {
        return db__obj_get_fstat_db_whole_cred<S>(h, dbid, guard, w, extra, fstat);
    });
}
DB__INSTANTIATE80(db__obj_get_fstat_db_cred);

template <class S>
int32_t db__obj_next_objs_visible_whole(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                        int32_t max, const credutl_whole_credentials_t *creds,
                                        uint32_t extra, tbs_dbid_t *dbids, int32_t *count) {
    if (*cursor) mtype = *db__cursor_state<vob_mtype_t>(*cursor);
    int32_t r = db__obj_next_objs<S>(h, mtype, cursor, max, dbids, count);
    // Policies and role maps are governed by ACLs at every stored level,
    // as the object library governs them.
    if (mtype != VOB_MTYPE_POLICY && mtype != VOB_MTYPE_ROLEMAP) return r;
    int32_t kept = 0;
    for (int32_t i = 0; i < *count; ++i)
        if (may_read<S>(h, dbids[i], creds, extra)) dbids[kept++] = dbids[i];
    *count = kept;
    return r;
}
DB__INSTANTIATE80(db__obj_next_objs_visible_whole);

template <class S>
int32_t db__obj_next_objs_visible(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                  int32_t max, const credutl_sid_credentials_t *creds,
                                  uint32_t extra, tbs_dbid_t *dbids, int32_t *count) {
    return with_whole(h, creds, [&](const credutl_whole_credentials_t *w) {
        return db__obj_next_objs_visible_whole<S>(h, mtype, cursor, max, w, extra, dbids, count);
    });
}
DB__INSTANTIATE80(db__obj_next_objs_visible);

// ---- well-known objects ----

template <class S>
void db__obj_add_wk_obj(db_handle_t *h, int32_t index, tbs_dbid_t dbid) {
    typename S::WK_OBJECT_t r{index, dbid};
    DB__CHECK(h, d_create_record(S::WK_OBJECT, &r, &h->task, -1), kSrc);
    if (index == DB_WK_THIS_REPLICA) {
        db__misc_access_this_replica_dbid<S>(h, 1, &dbid);
        h->replica_dbid = dbid;
        h->replica_dbid_valid = 1;
    }
}
DB__INSTANTIATE(db__obj_add_wk_obj);

template <class S>
tbs_dbid_t db__obj_lookup_wk_obj(db_handle_t *h, int32_t index) {
    int32_t st = d_lookup_key(S::WK_OBJECT_F::index, &index, &h->task, -1);
    if (st == DBE_NOT_FOUND) return 0;
    DB__CHECK(h, st, kSrc);
    tbs_dbid_t dbid = 0;
    DB__CHECK(h, d_read_field(S::WK_OBJECT_F::dbid, &dbid, &h->task, -1), kSrc);
    return dbid;
}
DB__INSTANTIATE(db__obj_lookup_wk_obj);

template <class S>
void db__obj_next_wk_obj(db_handle_t *h, db__cursor_t **cursor, int32_t *index,
                         tbs_dbid_t *dbid) {
    struct state {
        int32_t started, last;
    };
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<state>(*cursor) = {0, 0};
    }
    state *s = db__cursor_state<state>(*cursor);
    int32_t st;
    if (!s->started) {
        st = d_first_key(S::WK_OBJECT_F::index, &h->task, -1);
    } else {
        st = d_lookup_key(S::WK_OBJECT_F::index, &s->last, &h->task, -1);
        check_walk(h, st, __LINE__);
        st = d_next_key(S::WK_OBJECT_F::index, &h->task, -1);
    }
    check_walk(h, st, __LINE__);
    if (st != DBE_OK) {
        db__cursor_close(h, cursor);
        *index = 0;
        *dbid = 0;
        return;
    }
    typename S::WK_OBJECT_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    s->started = 1;
    s->last = r.index;
    *index = r.index;
    *dbid = r.dbid;
}
DB__INSTANTIATE(db__obj_next_wk_obj);

template <class S>
void db__obj_drop_wk_obj(db_handle_t *h, int32_t index) {
    int32_t st = d_lookup_key(S::WK_OBJECT_F::index, &index, &h->task, -1);
    if (st == DBE_NOT_FOUND) return;
    DB__CHECK(h, st, kSrc);
    drop_wk_record<S>(h, index);
}
DB__INSTANTIATE(db__obj_drop_wk_obj);

template <class S>
int32_t db__obj_get_wk_obj_id(db_handle_t *h, tbs_dbid_t dbid) {
    if constexpr (S::v54) {
        (void)h, (void)dbid;
        return 0;
    } else {
        int32_t st = d_lookup_key(S::WK_OBJECT_F::dbid, &dbid, &h->task, -1);
        if (st == DBE_NOT_FOUND) db__err_internal(h, kSrc, __LINE__);
        DB__CHECK(h, st, kSrc);
        int32_t index = 0;
        DB__CHECK(h, d_read_field(S::WK_OBJECT_F::index, &index, &h->task, -1), kSrc);
        return index;
    }
}
DB__INSTANTIATE(db__obj_get_wk_obj_id);

// ---- the loader's type map ----

template <class S>
void db__obj_type_set_type(db_handle_t *h, const tbs_oid_t *oid, const tbs_oid_t *type_oid) {
    typename S::OBJ_TYPE_MAP_t r{};
    std::memcpy(r.oid, oid, sizeof r.oid);
    r.oid_hash = tbs_oid_to_hash32(oid);
    std::memcpy(r.type_oid, type_oid, sizeof r.type_oid);
    DB__CHECK(h, d_create_record(S::OBJ_TYPE_MAP, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE80(db__obj_type_set_type);

template <class S>
void db__obj_type_get_and_rm_type(db_handle_t *h, const tbs_oid_t *oid, tbs_oid_t *type_oid) {
    *type_oid = TBS_OID_NULL;
    uint32_t hash = tbs_oid_to_hash32(oid);
    int32_t st = d_lookup_key(S::OBJ_TYPE_MAP_F::oid_hash, &hash, &h->task, -1);
    for (; st == DBE_OK; st = d_next_key(S::OBJ_TYPE_MAP_F::oid_hash, &h->task, -1)) {
        uint32_t k = 0;
        DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
        if (k != hash) break;
        typename S::OBJ_TYPE_MAP_t r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        tbs_oid_t o = rec_oid(r.oid);
        if (!tbs_oid_eq(&o, oid)) continue;
        std::memcpy(type_oid, r.type_oid, sizeof *type_oid);
        DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
        return;
    }
    check_walk(h, st, __LINE__);
}
DB__INSTANTIATE80(db__obj_type_get_and_rm_type);

// ---- iteration ----

template <class S>
int32_t db__obj_next_objs_util(db_handle_t *h, vob_mtype_t mtype, int32_t key_field,
                               int32_t mtype_test, db__cursor_t **cursor, int32_t max,
                               tbs_dbid_t *dbids, int32_t *count) {
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<walk_state>(*cursor) = {mtype, 0};
    }
    walk_state *s = db__cursor_state<walk_state>(*cursor);
    const vob_mtype_t want = s->mtype;
    key_walk(h, key_field, &s->last, cursor, max, dbids, count, [h, want, mtype_test](tbs_dbid_t v) {
        if (!mtype_test) return true;
        find_obj<S>(h, v, __LINE__);
        vob_mtype_t m = 0;
        DB__CHECK(h, d_read_field(S::OBJECT_F::mtype, &m, &h->task, -1), kSrc);
        return m == want;
    });
    return 0;
}
DB__INSTANTIATE(db__obj_next_objs_util);

template <class S>
int32_t db__obj_really_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                 int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    return db__obj_next_objs_util<S>(h, mtype, S::OBJECT_F::dbid, 1, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__obj_really_next_objs);

template <class S>
int32_t db__obj_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                          tbs_dbid_t *dbids, int32_t *count) {
    if (*cursor) mtype = *db__cursor_state<vob_mtype_t>(*cursor);
    if (mtype == 19) {  // views are never stored
        *count = 0;
        db__cursor_close(h, cursor);
        return 0;
    }
    return db__kind_ops(h, mtype, kSrc, __LINE__).next_objs(h, mtype, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__obj_next_objs);

template <class S>
int32_t db__obj_next_objs_tqx(db_handle_t *h, db__cursor_t **cursor, int32_t max,
                              tbs_dbid_t *dbids, int32_t *count) {
    *count = 0;
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<tqx_state>(*cursor) = {VOB_MTYPE_CG_ACTIVITY, 0};
    }
    tqx_state *s = db__cursor_state<tqx_state>(*cursor);
    constexpr int32_t kinds = int32_t(sizeof kTqxKinds / sizeof kTqxKinds[0]);
    while (*count < max && s->at < kinds) {
        int32_t n = 0;
        db__cursor_t **inner = &(*cursor)->cursor_nested;
        db__obj_next_objs<S>(h, kTqxKinds[s->at], inner, max - *count, dbids + *count, &n);
        *count += n;
        if (!*inner) ++s->at;
        else if (n == 0) break;  // the inner walk used its scan limit
    }
    if (s->at >= kinds) db__cursor_close(h, cursor);
    return 0;
}
DB__INSTANTIATE80(db__obj_next_objs_tqx);

template <class S>
int32_t db__obj_next_typed_objs(db_handle_t *h, tbs_dbid_t type, db__cursor_t **cursor,
                                int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<typed_state>(*cursor) = {0, type, 0};
    }
    typed_state *s = db__cursor_state<typed_state>(*cursor);
    const tbs_dbid_t want = s->type;
    key_walk(h, S::OBJECT_F::dbid, &s->last, cursor, max, dbids, count, [h, want](tbs_dbid_t) {
        tbs_dbid_t t = 0;  // the walk leaves the object current
        DB__CHECK(h, d_read_field(S::OBJECT_F::type_dbid, &t, &h->task, -1), kSrc);
        return t == want;
    });
    return 0;
}
DB__INSTANTIATE(db__obj_next_typed_objs);

// ---- deletion ----

template <class S>
int32_t db__obj_delete_obj(db_handle_t *h, tbs_dbid_t dbid) {
    DB__REQUIRE(h, !db__hlink_obj_has_arrows<S>(h, dbid), kSrc);
    vob_mtype_t mtype = db__obj_get_obj_mtype<S>(h, dbid);
    DB__REQUIRE(h, mtype >= 1 && mtype <= DB_MTYPE_MAX, kSrc);
    int32_t in_use = db__kind_ops(h, mtype, kSrc, __LINE__).del(h, dbid, mtype);
    if (in_use && (mtype == 30 || mtype == 31 || mtype == 32 || mtype == 34)) return in_use;

    // Every well-known entry naming the object.
    int32_t st = d_first_key(S::WK_OBJECT_F::index, &h->task, -1);
    while (st == DBE_OK) {
        typename S::WK_OBJECT_t w{};
        DB__CHECK(h, d_read_record(&w, &h->task, -1), kSrc);
        if (w.dbid == dbid) {
            drop_wk_record<S>(h, w.index);
            st = d_lookup_key(S::WK_OBJECT_F::index, &w.index, &h->task, -1);
            check_walk(h, st, __LINE__);
        }
        st = d_next_key(S::WK_OBJECT_F::index, &h->task, -1);
    }
    check_walk(h, st, __LINE__);

    db__event_delete_obj<S>(h, dbid);
    if constexpr (!S::v54) db__task_delete_obj_links<S>(h, dbid);
    db__attr_drop_obj_attrs<S>(h, dbid);
    db__trtype_remove_obj<S>(h, dbid);
    if (db__lock_check_locks<S>(h, &dbid, 1)) db__lock_delete_lock<S>(h, dbid);

    obj_t<S> r = read_obj<S>(h, dbid, __LINE__);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    db__str_delete_str<S>(h, r.name);
    if constexpr (S::addr_bytes != 4) {
        db__str_delete_str<S>(h, r.fs_owner);
        db__str_delete_str<S>(h, r.fs_group);
    }
    if (mtype == VOB_MTYPE_VOB) {
        int32_t zero = 0;
        db__misc_access_replicated_flag<S>(h, 1, &zero);
        h->vob_oid = TBS_OID_NULL;
    }
    return 0;
}
DB__INSTANTIATE(db__obj_delete_obj);
