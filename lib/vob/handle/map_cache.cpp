/*
 * Keeps the lookup caches of an open handle: saves put values into hash tables or fixed arrays
 * inside vobinfo_t, lookups read them back and count probes and hits, and the action calls switch,
 * flush or report them. The bounded tables keep their entries in order, so that the oldest one
 * makes way for a new key. Process-wide state is a default switch with a push/pop stack, which new
 * handles copy and map_all_cache_action changes. Tables come into being at the first save, so a
 * null table simply means nothing is cached.
 */
#include "lib/vob/handle/map_cache.h"

#include <cstring>

#include "lib/ks/hash.h"
#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/ob_frame.h"

namespace {

// Messages of the statistics lines and the traces.
enum : int {
    // Each value is an index into the message table that stats_line prints from, so every message
    // named here must accept hits, probes and rate in that order.
    M_STAT_NAME = 28, M_STAT_MTYPE = 29, M_STAT_WKOBJ = 30, M_STAT_POOLKIND = 34,
    M_STAT_OID = 37, M_STAT_MASTER = 48, M_STAT_USEROBJ = 71, M_STAT_OBJFLAGS = 72,
    M_STAT_OBJTYPE = 73, M_STAT_FSTAT = 83, M_STAT_EACL = 91, M_STAT_OBJPERM = 93,
    M_STAT_TSOP = 95, M_STAT_VERELEM = 96, M_STAT_VERBRANCH = 97,
};
constexpr int kTbsLine = 2;  // basic-types "%s\n"

// A limit serves twice: it is the entry count at which a new key pushes out the oldest, and the
// bucket count the table is grown to when it is created.
constexpr int32_t kMtypeLimit = 256, kOidLimit = 128, kFlagsLimit = 128, kPermLimit = 128,
                  kTypeLimit = 64, kFstatLimit = 8, kEaclLimit = 32;
// The name cache starts again (table and area) once it holds this many.
constexpr int32_t kNameFlushAt = 4096;

// Library-wide default and its push/pop stack (entry 0: the default before
// the first push; 1 on, 2 off).
int g_default_on = 0;
// While g_top is above 0, entries 0 to g_top are in use and g_stack[g_top] mirrors the current
// default. At g_top 0 nothing is pushed, and the next push writes entry 0 afresh.
int *g_stack = nullptr;
int g_stack_size = 0;
int g_top = 0;

// Lives inside a cell of dbid_cache. oid_cache stores only pointers to these entries, so an entry
// must leave oid_cache before its cell is freed.
struct dbid_entry {
    tbs_dbid_t dbid;
    tbs_oid_t oid;
};
// An mtype of 0 means the type is not known yet; map__name_cache_resolve fills it in on demand.
// The name belongs to name_area and dies with it.
struct name_entry {
    tbs_dbid_t dbid;
    vob_mtype_t mtype;
    const char *name;
};

// Evaluates expr once and hands its text to pfm_assert_fail, so the wording of the expression is
// what gets reported.
#define TABLE_ASSERT(expr) \
    do { \
        if (!(expr)) pfm_assert_fail(#expr, __FILE__, __LINE__); \
    } while (0)

// Dbid keys: a multiplicative hash spreads runs of neighbouring dbids.
uint32_t dbid_hash(const hash_table_t *, const void *key) {
    // The multiplication is unsigned, so it wraps without undefined behaviour, and the low 32 bits
    // are kept. Keys 1 and 2 give 0x9E3779B1 and 0x3C6EF362, far apart. int_find repeats this
    // formula, so both must change together.
    return static_cast<uint32_t>(static_cast<uint64_t>(*static_cast<const long *>(key)) * 0x9E3779B1u);
}
// Answers nonzero for equal keys, the opposite of the strcmp convention.
int dbid_cmp(const hash_table_t *, const void *a, const void *b) {
    return *static_cast<const long *>(a) == *static_cast<const long *>(b);
}

// An integer table of the caches (32 buckets asked for, as hash_int_create).
hash_table_t *new_int_table(size_t dbytes) {
    return hash_create_ht(32, dbytes, HASH_KEY_INT, 1, 0, dbid_hash, dbid_cmp);
}

// Order is switched on because drop_oldest takes the front cell and the scans walk the cells in
// order. A bound of 0, as for the names, skips the early growth.
hash_table_t *new_ordered_int_table(size_t dbytes, uint32_t bound = 0) {
    hash_table_t *ht = new_int_table(dbytes);
    if (ht) {
        hash_set_order(ht);
        hash_set_dynamic(ht, 10);
        // A bounded table starts with buckets for its limit: chains stay
        // short at the limit (the runtime's own growth, done up front).
        while (ht->nbuckets < bound) {
            uint32_t before = ht->nbuckets;
            hash_resize(ht);
            // A resize that leaves the bucket count alone would make this loop run forever, so the
            // table is then used at the size it has.
            if (ht->nbuckets == before) break;
        }
    }
    return ht;
}

// Drops the oldest entry of an ordered integer table (never the newest).
void drop_oldest(hash_table_t *ht, void (*release)(void *data)) {
    // An empty table here would mean that the caller's count and the table disagree.
    hash_cell_t *first = ht->first;
    TABLE_ASSERT(first != nullptr);
    long key = first->key.i;
    // The value sits in the cell itself, so whatever it owns has to be released before the cell is
    // freed.
    if (release) release(hash_cell_data(first));
    int freed = hash_int_free(ht, key, nullptr, nullptr);
    TABLE_ASSERT(freed == 1);
}

// Enters key into a bounded, ordered integer table; fill writes the value
// (present: the key was there).  A new key beyond limit drops the oldest.
template <class Fill>
void save_bounded(hash_table_t *&ht, int32_t &count, int32_t limit, long key, size_t dbytes,
                  const char *assert_expr, Fill fill, void (*release)(void *) = nullptr) {
    // The table, its entry and the count change within one pfm_inhibit and pfm_enable pair, so
    // fill and release run inside it too.
    pfm_inhibit();
    if (!ht) {
        ht = new_ordered_int_table(dbytes, static_cast<uint32_t>(limit));
        if (!ht) pfm_assert_fail(assert_expr, __FILE__, __LINE__);
    }
    void *data = nullptr;
    int present = hash_int_enter(ht, key, nullptr, &data);
    if (!data) pfm_assert_fail(assert_expr, __FILE__, __LINE__);
    fill(data, present != 0);
    // The new key goes in first and the oldest leaves afterwards, so the table briefly holds limit
    // + 1 entries. With a limit of 8, a ninth key is entered, the front one is dropped and count
    // stays at 8. Refreshing a present key changes neither.
    if (!present) {
        if (count < limit) ++count;
        else drop_oldest(ht, release);
    }
    pfm_enable();
}

// h % d by multiplication (d below 2^32), with the factor of the last d.
inline uint32_t bucket_of(uint32_t h, uint32_t d) {
    // Calls with an unchanged d reuse the factor and avoid the division; tables of different sizes
    // used in turn recompute it each time.
    static uint32_t last_d = 0;
    static uint64_t factor = 0;
    if (d != last_d) {
        factor = UINT64_C(0xFFFFFFFFFFFFFFFF) / d + 1;
        last_d = d;
    }
    // The product wraps at 64 bits, which leaves the fraction of h / d scaled to 2^64; multiplying
    // by d turns that into the remainder. For h 70 and d 32 the factor is 2^59, low is 0.1875 *
    // 2^64, and the result is 6.
    uint64_t low = factor * h;
    return static_cast<uint32_t>((static_cast<unsigned __int128>(low) * d) >> 64);
}

// The data of key in a table of new_int_table, the chain walked inline.
inline void *int_find(const hash_table_t *ht, long key) {
    // Relies on the hash library's layout: a key's bucket is its hash modulo nbuckets, and the
    // value follows the cell header directly. It fits only tables made with dbid_hash.
    if (!ht) return nullptr;
    uint32_t h = static_cast<uint32_t>(static_cast<uint64_t>(key) * 0x9E3779B1u);
    for (hash_cell_t *c = ht->buckets[bucket_of(h, ht->nbuckets)]; c; c = c->next)
        if (c->key.i == key) return reinterpret_cast<char *>(c) + sizeof(hash_cell_t);
    return nullptr;
}

// V must be the type the table was saved with, since sizeof(V) bytes are copied out. A miss leaves
// out untouched, and a cache that is off counts neither a probe nor a hit.
template <class V>
tbs_status_t lookup_int(hash_table_t *ht, int on, int32_t &probes, int32_t &hits, long key,
                        V *out) {
    if (!on) return TBS_ST_NOT_FOUND;
    ++probes;
    void *data = int_find(ht, key);
    if (!data) return TBS_ST_NOT_FOUND;
    ++hits;
    std::memcpy(out, data, sizeof(V));
    return 0;
}

void stats_line(int index, int32_t hits, int32_t probes) {
    // The product is formed in 64 bits because hits * 100 can exceed 32. The rate is rounded down:
    // 3 hits of 8 probes give 37. No probes give 0 instead of a division by zero.
    int rate = probes > 0 ? static_cast<int>(static_cast<int64_t>(hits) * 100 / probes) : 0;
    imsg_print(IMSG_TYPE_OUTPUT, _map_vob_msg_table_adr(), index, hits, probes, rate);
}

tbs_status_t bad_action(const char *name) {
    MAP_TBS_INT_ERROR(MAP_B_BAD_ARGS, name);
    return TBS_ST_ERROR;
}

void trace_called(const char *name) { ob__entry_trace("vob/map", name); }

// One action on a switchable cache.
template <class Drop>
tbs_status_t switch_action(vobinfo_t *vobh, int action, const char *name, int &on, int index,
                           int32_t hits, int32_t probes, Drop drop) {
    // The action codes are 1 on, 2 off, 3 flush and 4 statistics; any other is reported as a bad
    // argument. Flushing leaves the hit and probe counters running.
    if (tbs_status_t st = map__validate(vobh)) return st;
    trace_called(name);
    pfm_inhibit();
    tbs_status_t st = 0;
    switch (action) {
    case 1: on = 1; break;
    case 2:
        // Drop runs only on the change from on to off, so switching off twice does the work once.
        if (on) {
            on = 0;
            drop();
        }
        break;
    case 3:
        if (on) drop();
        break;
    case 4: stats_line(index, hits, probes); break;
    default: st = bad_action(name);
    }
    pfm_enable();
    return st;
}

// Count must return to 0 together with the table, or save_bounded would start evicting from a
// nearly empty one. The next save creates the table again once it finds the pointer null.
void drop_table(hash_table_t *&ht, int32_t &count) {
    hash_delete_ht(&ht);
    count = 0;
}

void release_eacl(void *data) { rolemap_effective_acl_free_info(static_cast<vob_eacl_info_t *>(data)); }

void drop_eacl(vobinfo_t *vobh) {
    if (vobh->eacl_cache) {
        // Each entry owns copies of its ACLs, so these are released one by one while the cells
        // still exist.
        void *cursor = nullptr;
        long *key = nullptr;
        void *data = nullptr;
        while (hash_int_next_in_order(vobh->eacl_cache, &cursor, &key, &data)) release_eacl(data);
        hash_term_scan(&cursor);
    }
    drop_table(vobh->eacl_cache, vobh->eacl_cache_count);
}

// Besides the table this resets the credentials kept with it to the state map__cache_init gives
// them, with user and group set explicitly to the nobody SID.
void drop_perm(vobinfo_t *vobh) {
    drop_table(vobh->objperm_cache, vobh->objperm_cache_count);
    credutl_free_whole_credentials(&vobh->perm_creds);
    vobh->perm_creds = credutl_whole_credentials_t{};
    vobh->perm_creds.user = CREDUTL_SID_NOBODY;
    vobh->perm_creds.group = CREDUTL_SID_NOBODY;
}

void drop_userobj(vobinfo_t *vobh) {
    for (map_userobj_t &u : vobh->userobj_cache) {
        // The slot owns its ident string; clearing the slot first would lose the pointer.
        if (u.ident) stg_free(u.ident);
        u = map_userobj_t{};
    }
}

void drop_names(vobinfo_t *vobh) {
    // The entries point into name_area, so table and area always go together. Name pointers handed
    // out by map__name_cache_find end here.
    hash_delete_ht(&vobh->name_cache);
    if (vobh->name_area) stg_delete_area(&vobh->name_area);
    vobh->name_area = nullptr;
    vobh->name_cache_count = 0;
}

// One count covers both tables because they hold the same pairs, and neither may outlive the
// other: oid_cache points into the cells of dbid_cache.
void drop_oids(vobinfo_t *vobh) {
    hash_delete_ht(&vobh->oid_cache);
    hash_delete_ht(&vobh->dbid_cache);
    vobh->oid_cache_count = 0;
}

template <size_t N>
void clear_pairs(map_dbid_pair_t (&pairs)[N]) {
    for (map_dbid_pair_t &p : pairs) p = map_dbid_pair_t{};
}

// Actions of the caches without a switch of their own.
tbs_status_t value_action(vobinfo_t *vobh, int action, const char *name, void (*flush)(vobinfo_t *)) {
    // Only action 3 does anything. Other codes, unknown ones included, succeed silently, which
    // lets handle_sequence pass every action through these caches.
    if (tbs_status_t st = map__validate(vobh)) return st;
    trace_called(name);
    if (action == 3) {
        pfm_inhibit();
        flush(vobh);
        pfm_enable();
    }
    return 0;
}

tbs_status_t version_action(vobinfo_t *vobh, int action, const char *name, int &on,
                            hash_table_t *&ht, int index, int32_t hits, int32_t probes) {
    // Differs from switch_action in three ways: switching off keeps the table, a flush works
    // whatever the switch says, and an unknown action returns 0.
    if (tbs_status_t st = map__validate(vobh)) return st;
    trace_called(name);
    pfm_inhibit();
    switch (action) {
    case 1: on = 1; break;
    case 2: on = 0; break;
    case 3: hash_delete_ht(&ht); break;
    case 4: stats_line(index, hits, probes); break;
    default: break;
    }
    pfm_enable();
    return 0;
}

tbs_status_t handle_sequence(vobinfo_t *vobh, int action) {
    using action_fn = tbs_status_t (*)(vobinfo_t *, int);
    // The walk stops at the first failure, leaving earlier caches changed and later ones not. The
    // first entry rejects codes outside 1 to 4, so such an action stops before any cache is
    // touched.
    static const action_fn seq[] = {
        map_wkobj_cache_action,         map_mtype_cache_action,
        map_poolkind_cache_action,      map_tsop_wc_mgr_cache_action,
        map_name_cache_action,          map_oid_cache_action,
        map_userobj_cache_action,       map_objflags_cache_action,
        map_objtype_cache_action,       map_fstat_cache_action,
        map_master_cache_action,        map_acl_enforcement_cache_action,
        map_feature_level_cache_action, map_fx_preserve_mode_cache_action,
        map_effective_acl_cache_action, map_objperm_cache_action,
        map_ver_get_elem_cache_action,  map_ver_get_branch_cache_action,
    };
    for (action_fn f : seq)
        if (tbs_status_t st = f(vobh, action)) return st;
    return 0;
}

void stack_make_room() {
    if (g_top < g_stack_size) return;
    // Doubles from 4 so that index g_top is valid afterwards. Pushes up to g_top 3 fit the first
    // block; at g_top 4 the stack moves to 8 entries.
    int n = g_stack_size ? g_stack_size * 2 : 4;
    if (g_top + 1 > n) n = g_top + 1;
    int *p = static_cast<int *>(stg_malloc(static_cast<size_t>(n) * sizeof(int)));
    TABLE_ASSERT(p != nullptr);
    if (g_stack) {
        // Only the old size is copied; the entries above it stay uninitialised until a push writes
        // them.
        std::memcpy(p, g_stack, static_cast<size_t>(g_stack_size) * sizeof(int));
        stg_free(g_stack);
    }
    g_stack = p;
    g_stack_size = n;
}

}  // namespace

int map__cache_default_on() { return g_default_on; }

void map__cache_init(vobinfo_t *vobh) {
    // The handle takes a copy, so a later change of the default reaches it only through
    // map_all_cache_action. Tables, counts and counters are not set here and must already be null
    // or zero.
    int on = g_default_on;
    vobh->mtype_cache_on = vobh->poolkind_cache_on = vobh->tsop_wc_mgr_cache_on = on;
    vobh->name_cache_on = vobh->oid_cache_on = vobh->master_cache_on = on;
    vobh->userobj_cache_on = vobh->objflags_cache_on = vobh->objperm_cache_on = on;
    vobh->objtype_cache_on = vobh->fstat_cache_on = vobh->eacl_cache_on = on;
    vobh->verelem_cache_on = vobh->verbranch_cache_on = on;
    vobh->perm_creds.user = CREDUTL_SID_NOBODY;
    vobh->perm_creds.group = CREDUTL_SID_NOBODY;
}

void map__cache_release(vobinfo_t *vobh) {
    // Everything is released whatever the switches say, since some tables can exist while their
    // cache is off. The switches and counters keep their values.
    pfm_inhibit();
    drop_table(vobh->mtype_cache, vobh->mtype_cache_count);
    drop_table(vobh->objflags_cache, vobh->objflags_cache_count);
    drop_table(vobh->objtype_cache, vobh->objtype_cache_count);
    drop_table(vobh->fstat_cache, vobh->fstat_cache_count);
    drop_names(vobh);
    drop_oids(vobh);
    drop_perm(vobh);
    drop_eacl(vobh);
    drop_userobj(vobh);
    hash_delete_ht(&vobh->fx_preserve_cache);
    hash_delete_ht(&vobh->verelem_cache);
    hash_delete_ht(&vobh->verbranch_cache);
    pfm_enable();
}

// ---- single-cache actions ----

tbs_status_t map_wkobj_cache_action(vobinfo_t *vobh, int action) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    trace_called("map_wkobj_cache_action");
    switch (action) {
    // This cache has no switch, so on and off are accepted without effect and handle_sequence can
    // go on to the next cache.
    case 1:
    case 2: return 0;
    case 3:
        pfm_inhibit();
        // The slots are cleared in place; the array is part of the handle and is not allocated
        // separately.
        std::memset(vobh->wkobj_cache, 0, sizeof vobh->wkobj_cache);
        pfm_enable();
        return 0;
    case 4: stats_line(M_STAT_WKOBJ, vobh->wkobj_hits, vobh->wkobj_probes); return 0;
    default: return bad_action("map_wkobj_cache_action");
    }
}

tbs_status_t map_mtype_cache_action(vobinfo_t *vobh, int action) {
    // The check has to come before the call below, whose arguments already read the handle and
    // bind references into it. An invalid handle therefore yields TBS_ST_ERROR here, not the
    // validator's own status. The other switchable caches follow the same pattern.
    if (map__validate(vobh)) return TBS_ST_ERROR;
    return switch_action(vobh, action, "map_mtype_cache_action", vobh->mtype_cache_on,
                         M_STAT_MTYPE, vobh->mtype_cache_hits, vobh->mtype_cache_probes,
                         [&] { drop_table(vobh->mtype_cache, vobh->mtype_cache_count); });
}

tbs_status_t map_poolkind_cache_action(vobinfo_t *vobh, int action) {
    if (map__validate(vobh)) return TBS_ST_ERROR;
    return switch_action(vobh, action, "map_poolkind_cache_action", vobh->poolkind_cache_on,
                         M_STAT_POOLKIND, vobh->poolkind_cache_hits, vobh->poolkind_cache_probes,
                         [&] { clear_pairs(vobh->poolkind_cache); });
}

tbs_status_t map_tsop_wc_mgr_cache_action(vobinfo_t *vobh, int action) {
    if (map__validate(vobh)) return TBS_ST_ERROR;
    return switch_action(vobh, action, "map_tsop_wc_mgr_cache_action", vobh->tsop_wc_mgr_cache_on,
                         M_STAT_TSOP, vobh->tsop_wc_mgr_cache_hits,
                         vobh->tsop_wc_mgr_cache_probes,
                         [&] { clear_pairs(vobh->tsop_wc_mgr_cache); });
}

tbs_status_t map_name_cache_action(vobinfo_t *vobh, int action) {
    if (map__validate(vobh)) return TBS_ST_ERROR;
    return switch_action(vobh, action, "map_name_cache_action", vobh->name_cache_on, M_STAT_NAME,
                         vobh->name_cache_hits, vobh->name_cache_probes,
                         [&] { drop_names(vobh); });
}

tbs_status_t map_oid_cache_action(vobinfo_t *vobh, int action) {
    if (map__validate(vobh)) return TBS_ST_ERROR;
    // Switch and counters are shared by both directions of the mapping, and drop_oids empties
    // both.
    return switch_action(vobh, action, "map_oid_cache_action", vobh->oid_cache_on, M_STAT_OID,
                         vobh->oid_cache_hits, vobh->oid_cache_probes, [&] { drop_oids(vobh); });
}

tbs_status_t map_userobj_cache_action(vobinfo_t *vobh, int action) {
    if (map__validate(vobh)) return TBS_ST_ERROR;
    return switch_action(vobh, action, "map_userobj_cache_action", vobh->userobj_cache_on,
                         M_STAT_USEROBJ, vobh->userobj_cache_hits, vobh->userobj_cache_probes,
                         [&] { drop_userobj(vobh); });
}

tbs_status_t map_objflags_cache_action(vobinfo_t *vobh, int action) {
    if (map__validate(vobh)) return TBS_ST_ERROR;
    return switch_action(vobh, action, "map_objflags_cache_action", vobh->objflags_cache_on,
                         M_STAT_OBJFLAGS, vobh->objflags_cache_hits, vobh->objflags_cache_probes,
                         [&] { drop_table(vobh->objflags_cache, vobh->objflags_cache_count); });
}

tbs_status_t map_objperm_cache_action(vobinfo_t *vobh, int action) {
    if (map__validate(vobh)) return TBS_ST_ERROR;
    return switch_action(vobh, action, "map_objperm_cache_action", vobh->objperm_cache_on,
                         M_STAT_OBJPERM, vobh->objperm_cache_hits, vobh->objperm_cache_probes,
                         [&] { drop_perm(vobh); });
}

tbs_status_t map_objtype_cache_action(vobinfo_t *vobh, int action) {
    if (map__validate(vobh)) return TBS_ST_ERROR;
    return switch_action(vobh, action, "map_objtype_cache_action", vobh->objtype_cache_on,
                         M_STAT_OBJTYPE, vobh->objtype_cache_hits, vobh->objtype_cache_probes,
                         [&] { drop_table(vobh->objtype_cache, vobh->objtype_cache_count); });
}

tbs_status_t map_fstat_cache_action(vobinfo_t *vobh, int action) {
    if (map__validate(vobh)) return TBS_ST_ERROR;
    return switch_action(vobh, action, "map_fstat_cache_action", vobh->fstat_cache_on,
                         M_STAT_FSTAT, vobh->fstat_cache_hits, vobh->fstat_cache_probes,
                         [&] { drop_table(vobh->fstat_cache, vobh->fstat_cache_count); });
}

tbs_status_t map_master_cache_action(vobinfo_t *vobh, int action) {
    if (map__validate(vobh)) return TBS_ST_ERROR;
    return switch_action(vobh, action, "map_master_cache_action", vobh->master_cache_on,
                         M_STAT_MASTER, vobh->master_cache_hits, vobh->master_cache_probes,
                         [&] { clear_pairs(vobh->master_cache); });
}

tbs_status_t map_effective_acl_cache_action(vobinfo_t *vobh, int action) {
    if (map__validate(vobh)) return TBS_ST_ERROR;
    // Needs its own drop function, because a plain drop_table would lose the ACL copies the
    // entries own.
    return switch_action(vobh, action, "map_effective_acl_cache_action", vobh->eacl_cache_on,
                         M_STAT_EACL, vobh->eacl_cache_hits, vobh->eacl_cache_probes,
                         [&] { drop_eacl(vobh); });
}

tbs_status_t map_acl_enforcement_cache_action(vobinfo_t *vobh, int action) {
    return value_action(vobh, action, "map_acl_enforcement_cache_action",
                        [](vobinfo_t *v) { v->acl_enforcement = 0; });
}

tbs_status_t map_feature_level_cache_action(vobinfo_t *vobh, int action) {
    // Nothing is freed; the flush only marks the handle's information as stale.
    return value_action(vobh, action, "map_feature_level_cache_action",
                        [](vobinfo_t *v) { v->vob_info_stale = 1; });
}

tbs_status_t map_fx_preserve_mode_cache_action(vobinfo_t *vobh, int action) {
    return value_action(vobh, action, "map_fx_preserve_mode_cache_action",
                        [](vobinfo_t *v) { hash_delete_ht(&v->fx_preserve_cache); });
}

tbs_status_t map_ver_get_elem_cache_action(vobinfo_t *vobh, int action) {
    if (map__validate(vobh)) return TBS_ST_ERROR;
    // The table is passed by reference so that a flush can delete it through the handle's own
    // pointer.
    return version_action(vobh, action, "map_ver_get_elem_cache_action", vobh->verelem_cache_on,
                          vobh->verelem_cache, M_STAT_VERELEM, vobh->verelem_cache_hits,
                          vobh->verelem_cache_probes);
}

tbs_status_t map_ver_get_branch_cache_action(vobinfo_t *vobh, int action) {
    if (map__validate(vobh)) return TBS_ST_ERROR;
    return version_action(vobh, action, "map_ver_get_branch_cache_action",
                          vobh->verbranch_cache_on, vobh->verbranch_cache, M_STAT_VERBRANCH,
                          vobh->verbranch_cache_hits, vobh->verbranch_cache_probes);
}

// Adds codes 5 (push on), 6 (push off) and 7 (pop) to the four of a single cache. With a handle
// only that handle is changed and global is ignored; with null the action goes to all handles
// known to map__vob_count.
tbs_status_t map_all_cache_action(vobinfo_t *vobh, int action, int global) {
    trace_called("map_all_cache_action");
    if (vobh) {
        if (action >= 5 && action <= 7) return bad_action("map_all_cache_action");
        return handle_sequence(vobh, action);
    }
    // What the handles get to see: push and pop are turned into a plain 1 or 2 before the walk.
    int walked = action;
    if (action == 1 || action == 2) {
        // Keeps the top of the stack equal to the new default, so that a later push and pop come
        // back to this setting and not to the one before it.
        if (global && g_top > 0) g_stack[g_top] = action;
    } else if (action == 5 || action == 6) {
        if (!global) return bad_action("map_all_cache_action");
        if (g_top == 0) {
            stack_make_room();
            // The first push saves the present default below itself. With the default off, a push
            // on gives entries 2 and 1 and g_top 1; the pop then walks entry 0, a 2, and the
            // default is off again.
            g_stack[0] = g_default_on ? 1 : 2;
            g_top = 1;
        } else {
            ++g_top;
        }
        // g_top has just moved, so room is checked again before the entry is written.
        stack_make_room();
        g_stack[g_top] = action == 5 ? 1 : 2;
        walked = g_stack[g_top];
    } else if (action == 7) {
        // At least one push must be open, as the pop reads the entry below the top.
        if (!global || !g_stack || g_top < 1) return bad_action("map_all_cache_action");
        walked = g_stack[g_top - 1];
        --g_top;
    }
    for (int i = 0; i < map__vob_count(); ++i) {
        vobinfo_t *v = map__vob_at(i);
        // Statistics lines carry no handle name, so each group is headed by one.
        if (walked == 4)
            imsg_print(IMSG_TYPE_OUTPUT, _tbs_cmsg_tbs_msg_table_adr(), kTbsLine,
                       map_get_any_vob_name(v));
        if (tbs_status_t st = handle_sequence(v, walked)) return st;
    }
    // The default changes last, after every handle has accepted the action; a failing handle
    // returns before this point.
    if (global) {
        if (walked == 1) g_default_on = 1;
        else if (walked == 2) g_default_on = 0;
    }
    return 0;
}

// ---- enter, save and lookup ----

tbs_status_t map_mtype_cache_enter(vobinfo_t *vobh, tbs_dbid_t dbid, vob_mtype_t mtype) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    map_mtype_cache_save(vobh, dbid, mtype);
    return 0;
}
tbs_status_t map_oid_cache_enter(vobinfo_t *vobh, tbs_dbid_t dbid, const tbs_oid_t *oid) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    map_oid_cache_save(vobh, dbid, oid);
    return 0;
}
tbs_status_t map_objflags_cache_enter(vobinfo_t *vobh, tbs_dbid_t dbid, uint32_t flags) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    map_objflags_cache_save(vobh, dbid, flags);
    return 0;
}
tbs_status_t map_objperm_cache_enter(vobinfo_t *vobh, tbs_dbid_t dbid,
                                     tbs_acl_permission_set_t perm) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    map_objperm_cache_save(vobh, dbid, perm);
    return 0;
}
tbs_status_t map_objtype_cache_enter(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t type) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    map_objtype_cache_save(vobh, dbid, type);
    return 0;
}
tbs_status_t map_fstat_cache_enter(vobinfo_t *vobh, tbs_dbid_t dbid, const tbs_fstat_db_t *fstat) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    map_fstat_cache_save(vobh, dbid, fstat);
    return 0;
}

namespace {
// Stores the raw bytes of V, overwriting the value of a key already present. The matching lookup
// must use the same V, and V must own no memory, as eviction here has no release step.
template <class V>
void save_value(const char *name, hash_table_t *&ht, int on, int32_t &count, int32_t limit,
                tbs_dbid_t dbid, const V &v, const char *expr) {
    if (!on) return;
    trace_called(name);
    save_bounded(ht, count, limit, static_cast<long>(dbid), sizeof(V), expr,
                 [&](void *data, bool) { std::memcpy(data, &v, sizeof(V)); });
}
}  // namespace

void map_mtype_cache_save(vobinfo_t *vobh, tbs_dbid_t dbid, vob_mtype_t mtype) {
    save_value("map_mtype_cache_save", vobh->mtype_cache, vobh->mtype_cache_on, vobh->mtype_cache_count, kMtypeLimit,
               dbid, mtype, "vobinfo_p->mtype_cache != HASH_HT_NULL");
}
void map_objflags_cache_save(vobinfo_t *vobh, tbs_dbid_t dbid, uint32_t flags) {
    save_value("map_objflags_cache_save", vobh->objflags_cache, vobh->objflags_cache_on, vobh->objflags_cache_count,
               kFlagsLimit, dbid, flags, "vobinfo_p->objflags_cache != HASH_HT_NULL");
}
void map_objperm_cache_save(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_acl_permission_set_t perm) {
    save_value("map_objperm_cache_save", vobh->objperm_cache, vobh->objperm_cache_on, vobh->objperm_cache_count,
               kPermLimit, dbid, perm, "vobinfo_p->objperm_cache != HASH_HT_NULL");
}
void map_objtype_cache_save(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t type) {
    save_value("map_objtype_cache_save", vobh->objtype_cache, vobh->objtype_cache_on, vobh->objtype_cache_count,
               kTypeLimit, dbid, type, "vobinfo_p->objtype_cache != HASH_HT_NULL");
}
void map_fstat_cache_save(vobinfo_t *vobh, tbs_dbid_t dbid, const tbs_fstat_db_t *fstat) {
    // The reference is formed before the switch is tested, so fstat must point to a valid record
    // even when the cache is off.
    save_value("map_fstat_cache_save", vobh->fstat_cache, vobh->fstat_cache_on, vobh->fstat_cache_count, kFstatLimit,
               dbid, *fstat, "vobinfo_p->fstat_cache != HASH_HT_NULL");
}

// Keeps two tables in step: dbid_cache owns the entries, and oid_cache maps each oid to a pointer
// at its entry. This relies on cells staying at their address when a table grows.
void map_oid_cache_save(vobinfo_t *vobh, tbs_dbid_t dbid, const tbs_oid_t *oid) {
    if (!vobh->oid_cache_on) return;
    trace_called("map_oid_cache_save");
    pfm_inhibit();
    if (!vobh->dbid_cache) {
        vobh->dbid_cache = new_ordered_int_table(sizeof(dbid_entry), kOidLimit);
        if (!vobh->dbid_cache) pfm_assert_fail("vobinfo_p->dbid_cache != HASH_HT_NULL", __FILE__, __LINE__);
    }
    if (!vobh->oid_cache) {
        vobh->oid_cache = hash_flen_create(32, sizeof(dbid_entry *), 1, sizeof(tbs_oid_t));
        if (!vobh->oid_cache) pfm_assert_fail("vobinfo_p->oid_cache != HASH_HT_NULL", __FILE__, __LINE__);
        hash_set_dynamic(vobh->oid_cache, 10);
    }
    char text[TBS_UUID_STR_SIZE];
    // The invariant allows an oid one dbid: another dbid's pair goes first.
    void *odata = nullptr;
    // Suppose dbid 5 holds this oid and dbid 9 now claims it, with 128 pairs stored. The pair of 5
    // is removed and the count falls to 127, so entering 9 brings it back to 128 without an
    // eviction.
    if (hash_flen_lookup(vobh->oid_cache, oid, nullptr, &odata)) {
        dbid_entry *other = *static_cast<dbid_entry **>(odata);
        if (other->dbid != dbid) {
            // The key is read before the frees, since other points into the cell that is about to
            // go.
            long okey = other->dbid;
            hash_flen_free(vobh->oid_cache, oid, nullptr, nullptr);
            hash_int_free(vobh->dbid_cache, okey, nullptr, nullptr);
            --vobh->oid_cache_count;
        }
    }
    void *data = nullptr;
    int present = hash_int_enter(vobh->dbid_cache, static_cast<long>(dbid), nullptr, &data);
    if (!data) pfm_assert_fail("vobinfo_p->dbid_cache != HASH_HT_NULL", __FILE__, __LINE__);
    auto *e = static_cast<dbid_entry *>(data);
    if (present) {
        if (map__tracing(4))
            map__trace(4, "refreshing dbid %ld, was %s\n", static_cast<long>(dbid),
                       tbs_oid_to_str(&e->oid, text));
        // The reverse entry is found through the old oid, so it has to go before e->oid is
        // overwritten. This also happens when the oid is unchanged; it is entered again below.
        hash_flen_free(vobh->oid_cache, &e->oid, nullptr, nullptr);
    } else if (map__tracing(4)) {
        map__trace(4, "adding dbid %ld, is %s\n", static_cast<long>(dbid), tbs_oid_to_str(oid, text));
    }
    e->dbid = dbid;
    e->oid = *oid;
    void *slot = nullptr;
    // The entry is complete by now, so the reverse table never points to a half-filled one.
    hash_flen_enter(vobh->oid_cache, &e->oid, nullptr, &slot);
    if (!slot) pfm_assert_fail("vobinfo_p->oid_cache != HASH_HT_NULL", __FILE__, __LINE__);
    *static_cast<dbid_entry **>(slot) = e;
    if (!present) {
        if (vobh->oid_cache_count < kOidLimit) {
            ++vobh->oid_cache_count;
        } else {
            // At the limit the front pair leaves both tables and the count stays as it is. It
            // cannot be the new one, which was entered behind the others.
            hash_cell_t *first = vobh->dbid_cache->first;
            TABLE_ASSERT(first != nullptr);
            auto *old = static_cast<dbid_entry *>(hash_cell_data(first));
            if (map__tracing(4))
                map__trace(4, "dropped dbid %ld, was %s\n", static_cast<long>(old->dbid),
                           tbs_oid_to_str(&old->oid, text));
            void *back = nullptr;
            // Checks that the reverse table really leads back to this entry before removing it; a
            // mismatch means that the two tables have drifted apart.
            int found = hash_flen_lookup(vobh->oid_cache, &old->oid, nullptr, &back);
            TABLE_ASSERT(found && *static_cast<dbid_entry **>(back) == old);
            hash_flen_free(vobh->oid_cache, &old->oid, nullptr, nullptr);
            // The reverse entry is already gone here; after the free below, old must not be used
            // any more.
            long okey = old->dbid;
            int freed = hash_int_free(vobh->dbid_cache, okey, nullptr, nullptr);
            TABLE_ASSERT(freed == 1);
        }
    } else if (map__tracing(4)) {
        map__trace(4, "refreshed dbid %ld, is %s\n", static_cast<long>(dbid), tbs_oid_to_str(oid, text));
    }
    pfm_enable();
}

void map_name_cache_save(vobinfo_t *vobh, tbs_dbid_t dbid, vob_mtype_t mtype, const char *name) {
    trace_called("map_name_cache_save");
    pfm_inhibit();
    // Flushes everything instead of evicting single entries, because the names share one storage
    // area that is released as a whole. The test comes before the enter, so even a refresh of a
    // known dbid flushes once 4096 entries are held.
    if (vobh->name_cache_count >= kNameFlushAt) drop_names(vobh);
    if (!vobh->name_cache) {
        vobh->name_cache = new_ordered_int_table(sizeof(name_entry));
        if (!vobh->name_cache) pfm_assert_fail("vobinfo_p->name_cache != HASH_HT_NULL", __FILE__, __LINE__);
    }
    if (!vobh->name_area) {
        vobh->name_area = stg_create_area(512);
        if (!vobh->name_area) pfm_assert_fail("vobinfo_p->name_area != NULL", __FILE__, __LINE__);
    }
    void *data = nullptr;
    int present = hash_int_enter(vobh->name_cache, static_cast<long>(dbid), nullptr, &data);
    if (!data) pfm_assert_fail("vobinfo_p->name_cache != HASH_HT_NULL", __FILE__, __LINE__);
    if (!present) ++vobh->name_cache_count;
    auto *e = static_cast<name_entry *>(data);
    e->dbid = dbid;
    e->mtype = mtype;
    // The cache keeps its own copy, so the caller's string may go away. On a refresh the earlier
    // copy stays in the area until the next flush.
    e->name = stg_area_strdup(vobh->name_area, name);
    pfm_enable();
}

void map_effective_acl_info_cache_save(vobinfo_t *vobh, const vob_eacl_info_t *info,
                                       tbs_dbid_t rolemap) {
    if (!vobh->eacl_cache_on) return;
    trace_called("map_effective_acl_info_cache_save");
    save_bounded(
        vobh->eacl_cache, vobh->eacl_cache_count, kEaclLimit, static_cast<long>(rolemap),
        sizeof(vob_eacl_info_t), "vobinfo_p->eacl_cache != HASH_HT_NULL",
        [&](void *data, bool present) {
            // An entry already there is kept as it is. To replace it,
            // map_effective_acl_info_cache_invalidate must be called first.
            if (present) return;
            auto *e = static_cast<vob_eacl_info_t *>(data);
            *e = vob_eacl_info_t{};
            // Limits the count to the range 0 to 4 that rolemap_effective_acl_free_info also uses,
            // so copying and freeing cover the same slots.
            int n = info->count < 0 ? 0 : info->count > 4 ? 4 : info->count;
            e->count = n;
            for (int i = 0; i < n; ++i) {
                e->acls[i].mtype = info->acls[i].mtype;
                // The ACL is copied, so the entry owns it and info stays the caller's. A null ACL
                // keeps its slot and type.
                if (info->acls[i].acl) tbs_sid_acl_copy(info->acls[i].acl, &e->acls[i].acl);
            }
        },
        release_eacl);
}

tbs_status_t map_mtype_cache_lookup(vobinfo_t *vobh, tbs_dbid_t dbid, vob_mtype_t *mtype) {
    return lookup_int(vobh->mtype_cache, vobh->mtype_cache_on, vobh->mtype_cache_probes,
                      vobh->mtype_cache_hits, dbid, mtype);
}
tbs_status_t map_objflags_cache_lookup(vobinfo_t *vobh, tbs_dbid_t dbid, uint32_t *flags) {
    return lookup_int(vobh->objflags_cache, vobh->objflags_cache_on, vobh->objflags_cache_probes,
                      vobh->objflags_cache_hits, dbid, flags);
}
tbs_status_t map_objtype_cache_lookup(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t *type) {
    return lookup_int(vobh->objtype_cache, vobh->objtype_cache_on, vobh->objtype_cache_probes,
                      vobh->objtype_cache_hits, dbid, type);
}
tbs_status_t map_objperm_cache_lookup(vobinfo_t *vobh, tbs_dbid_t dbid,
                                      tbs_acl_permission_set_t *perm) {
    return lookup_int(vobh->objperm_cache, vobh->objperm_cache_on, vobh->objperm_cache_probes,
                      vobh->objperm_cache_hits, dbid, perm);
}
tbs_status_t map_fstat_cache_lookup(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_fstat_db_t *fstat) {
    return lookup_int(vobh->fstat_cache, vobh->fstat_cache_on, vobh->fstat_cache_probes,
                      vobh->fstat_cache_hits, dbid, fstat);
}
tbs_status_t map_oid_cache_lookup(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_oid_t *oid) {
    if (!vobh->oid_cache_on) return TBS_ST_NOT_FOUND;
    ++vobh->oid_cache_probes;
    // Reads the forward table, where the oid is stored in the entry itself, so the reverse table
    // is not needed.
    void *data = int_find(vobh->dbid_cache, static_cast<long>(dbid));
    if (!data) return TBS_ST_NOT_FOUND;
    ++vobh->oid_cache_hits;
    *oid = static_cast<dbid_entry *>(data)->oid;
    return 0;
}

// The reverse direction: one step from the oid to the pointer, another to the entry's dbid. It
// looks at neither the switch nor the counters.
tbs_status_t map__oid_cache_find_dbid(vobinfo_t *vobh, const tbs_oid_t *oid, tbs_dbid_t *dbid) {
    void *data = nullptr;
    if (!vobh->oid_cache || !hash_flen_lookup(vobh->oid_cache, oid, nullptr, &data))
        return TBS_ST_NOT_FOUND;
    *dbid = (*static_cast<dbid_entry **>(data))->dbid;
    return 0;
}

// Nonzero only when dbid is cached with exactly this oid; an unknown dbid gives 0. The counters
// are left alone.
int map__oid_cache_holds(vobinfo_t *vobh, tbs_dbid_t dbid, const tbs_oid_t *oid) {
    void *data = nullptr;
    if (!vobh->dbid_cache || !hash_int_lookup(vobh->dbid_cache, static_cast<long>(dbid), nullptr, &data))
        return 0;
    return tbs_oid_eq(&static_cast<dbid_entry *>(data)->oid, oid);
}

tbs_status_t map_effective_acl_info_cache_lookup(vobinfo_t *vobh, tbs_dbid_t rolemap,
                                                 const vob_mtype_t *kind, vob_eacl_info_t *info) {
    // On a hit, info receives its own ACL copies, which the caller releases with
    // rolemap_effective_acl_free_info. Its former contents are overwritten without being freed,
    // and a miss leaves it untouched.
    if (!vobh->eacl_cache_on) return TBS_ST_NOT_FOUND;
    ++vobh->eacl_cache_probes;
    void *data = nullptr;
    if (!vobh->eacl_cache ||
        !hash_int_lookup(vobh->eacl_cache, static_cast<long>(rolemap), nullptr, &data))
        return TBS_ST_NOT_FOUND;
    ++vobh->eacl_cache_hits;
    const auto *e = static_cast<const vob_eacl_info_t *>(data);
    *info = vob_eacl_info_t{};
    int n = 0;
    for (int i = 0; i < e->count; ++i) {
        // A null kind takes every ACL. Matches are packed from slot 0: if only the second of three
        // has the wanted type, it lands in slot 0 and count becomes 1. No match still counts as a
        // hit, with count 0.
        if (kind && e->acls[i].mtype != *kind) continue;
        info->acls[n].mtype = e->acls[i].mtype;
        if (e->acls[i].acl) tbs_sid_acl_copy(e->acls[i].acl, &info->acls[n].acl);
        ++n;
    }
    info->count = n;
    return 0;
}

tbs_status_t map_effective_acl_info_cache_invalidate(vobinfo_t *vobh, tbs_dbid_t rolemap) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    void *data = nullptr;
    if (!vobh->eacl_cache_on || !vobh->eacl_cache ||
        !hash_int_lookup(vobh->eacl_cache, static_cast<long>(rolemap), nullptr, &data))
        return TBS_ST_NOT_FOUND;
    pfm_inhibit();
    // The ACLs are reached through the cell, so they are released before it is freed. The count
    // then drops by one to stay equal to the number of entries.
    release_eacl(data);
    hash_int_free(vobh->eacl_cache, static_cast<long>(rolemap), nullptr, nullptr);
    --vobh->eacl_cache_count;
    pfm_enable();
    return 0;
}

// The name cache's entry of dbid (null: none); the scan of the resolve.
const char *map__name_cache_find(vobinfo_t *vobh, tbs_dbid_t dbid) {
    // The returned string belongs to name_area and is valid only until the names are flushed,
    // which a later save can do. Counters and switch are not consulted.
    void *data = int_find(vobh->name_cache, static_cast<long>(dbid));
    if (!data) return nullptr;
    return static_cast<name_entry *>(data)->name;
}

tbs_status_t map__name_cache_resolve(vobinfo_t *vobh, vob_mtype_t mtype, const char *name,
                                     tbs_dbid_t *dbid,
                                     tbs_status_t (*get_mtype)(vobinfo_t *, tbs_dbid_t, vob_mtype_t *)) {
    // The table is keyed by dbid, so finding a name means a scan in order, and the first entry
    // with the right name and type wins. An empty cache counts as a probe and gives
    // TBS_ST_NOT_FOUND.
    ++vobh->name_cache_probes;
    void *cursor = nullptr;
    long *key = nullptr;
    void *data = nullptr;
    tbs_status_t result = TBS_ST_NOT_FOUND;
    while (vobh->name_cache && hash_int_next_in_order(vobh->name_cache, &cursor, &key, &data)) {
        auto *e = static_cast<name_entry *>(data);
        // An entry of unknown type passes on its name alone. The costlier get_mtype call is thus
        // made only for entries that could still match.
        if ((e->mtype != 0 && e->mtype != mtype) || std::strcmp(e->name, name) != 0) continue;
        if (e->mtype == 0) {
            vob_mtype_t m = 0;
            // get_mtype may flush the name cache, which would leave both e and the cursor
            // dangling. The table pointer is remembered so that this shows before either is used
            // again.
            hash_table_t *before = vobh->name_cache;
            tbs_status_t st = get_mtype(vobh, e->dbid, &m);
            // The callback's own status ends the scan and is returned, so a caller can tell a
            // failure from a name that is not cached.
            if (st != 0) {
                result = st;
                break;
            }
            if (vobh->name_cache != before) break;  // flushed: the scan ends
            // The type is kept even if it turns out to be the wrong one, so the next scan can pass
            // over this entry without asking again.
            e->mtype = m;
        }
        if (e->mtype == mtype) {
            ++vobh->name_cache_hits;
            *dbid = e->dbid;
            result = 0;
            break;
        }
    }
    // Reached on every way out of the loop, including the breaks, so that the scan is closed each
    // time.
    hash_term_scan(&cursor);
    return result;
}

// Frees the ACL copies but not the structure, which may lie in a hash cell or belong to a caller.
// Null is accepted, and the count is limited to 0 to 4 so that the loop stays within the slots a
// save can fill.
int rolemap_effective_acl_free_info(vob_eacl_info_t *info) {
    if (!info) return 0;
    const int n = info->count < 0 ? 0 : info->count > 4 ? 4 : info->count;
    for (int i = 0; i < n; ++i)
        if (info->acls[i].acl) tbs_sid_acl_free(&info->acls[i].acl);
    return 0;
}
