/*
 * Keeps the process's VOB handles: allocates and frees them, lists them in creation order, and
 * finds them by replica uuid or VOB oid through one index. A handle enters the list in
 * map_new_vobinfo but becomes findable only once map_hash_vobinfo has entered it, so allocation
 * and hashing are separate steps. Teardown runs the other way: map_unregister_vob takes the handle
 * out of the index, then map_free_vobinfo takes it off the list and releases what it owns. The
 * getters at the end check the handle through map__validate before they read its fields.
 */
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"
#include "lib/vob/clients/vobsvr_clnt.h"
#include "lib/vob/handle/map_cache.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_hooks.h"
#include "lib/vob/handle/vobinfo.h"

namespace {

// The open VOB list, in creation order.
std::vector<vobinfo_t *> &open_vobs() {
    // The vector is allocated once and never deleted, so it can still be used while other static
    // objects are being destroyed at exit.
    static auto *v = new std::vector<vobinfo_t *>;
    return *v;
}

// Replica uuids and VOB oids are both reduced to these 16 raw bytes, which lets a single map hold
// both kinds of key. Equality is plain byte equality.
struct key16 {
    uint8_t b[16];
    bool operator==(const key16 &o) const { return std::memcmp(b, o.b, 16) == 0; }
};
struct key16_hash {
    size_t operator()(const key16 &k) const {
        // Mixes in one byte at a time, xor first and then multiply. Overflow just wraps, as size_t
        // is unsigned. All 16 bytes take part, the same ones operator== compares, so equal keys
        // hash alike.
        size_t h = 1469598103934665603ull;
        for (uint8_t c : k.b) h = (h ^ c) * 1099511628211ull;
        return h;
    }
};
using vob_index = std::unordered_map<key16, vobinfo_t *, key16_hash>;

// The VOB index, created at its first use.
vob_index *g_index = nullptr;

template <class T>
key16 key_of(const T *id) {
    // Refuses at compile time an id type that is not exactly 16 bytes, since the memcpy below
    // would otherwise read too much or too little.
    static_assert(sizeof(T) == 16);
    key16 k;
    std::memcpy(k.b, id, 16);
    return k;
}

// Null covers three cases: no index yet, no entry for the key, and an entry that
// map_unhash_vobinfo has set to null.
vobinfo_t *lookup(const key16 &k) {
    if (!g_index) return nullptr;
    auto it = g_index->find(k);
    return it == g_index->end() ? nullptr : it->second;
}

void free_strings(vobinfo_t *v) {
    // Goes through the address of each field so that map__set_string both frees the string and
    // nulls the pointer.
    for (char **s : {&v->fs_host, &v->fs_path, &v->stg_pname, &v->mount_dir_pname, &v->vob_tag,
                     &v->domain_name})
        map__set_string(s, nullptr);
    for (char *&p : v->pool_dir_pnames) map__set_string(&p, nullptr);
}

// Shared result buffer of map_get_any_vob_name. The next call overwrites it, so a caller that
// keeps a name must copy it first.
char g_name[1024];

}  // namespace

int64_t map__now() {
    struct timeval tv;
    rt_gettime(&tv);
    return tv.tv_sec;
}

// The field owns its string. The old one is freed before the new one is duplicated, so value must
// not point into the field's current string. A null value just clears the field.
void map__set_string(char **field, const char *value) {
    if (*field) stg_free(*field);
    *field = value ? stg_strdup(value) : nullptr;
}

tbs_status_t map__validate(const vobinfo_t *vobh) {
    if (!vobh) {
        MAP_INT_ERROR(MAP_NULL_HANDLE);
        return TBS_ST_ERROR;
    }
    uint32_t first;
    // Compares the first four bytes of the handle with the tag. They are copied out with memcpy,
    // so the check reads no typed member before the handle is accepted.
    std::memcpy(&first, vobh, sizeof first);
    if (first != VOBINFO_TAG) {
        MAP_INT_ERROR(MAP_BAD_HANDLE, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(vobh)));
        return TBS_ST_ERROR;
    }
    return 0;
}

vobinfo_t *map_new_vobinfo() {
    void *mem = stg_malloc(sizeof(vobinfo_t));
    if (!mem) {
        map__tbs_error(MAP_B_NO_STORAGE);
        return nullptr;
    }
    // Constructed in stg_malloc memory, which is why map_free_vobinfo calls the destructor itself
    // and then stg_free rather than delete.
    auto *v = new (mem) vobinfo_t;
    v->owner_creds.uid = static_cast<credutl_uid_t>(-1);
    v->owner_creds.gid = static_cast<credutl_gid_t>(-1);
    map__cache_init(v);
    open_vobs().push_back(v);
    return v;
}

void map_free_vobinfo(vobinfo_t *vobh) {
    if (map__validate(vobh)) return;
    auto &l = open_vobs();
    // A handle is pushed once, at creation, so the search stops at the first match. It has to stop
    // there, as erase invalidates the iterator.
    for (auto it = l.begin(); it != l.end(); ++it)
        if (*it == vobh) {
            l.erase(it);
            break;
        }
    // No timer may fire on a freed handle.
    if (vobh->idle_timer) rt_unsched(vobh->idle_timer);
    if (vobh->op_group_timer) rt_unsched(vobh->op_group_timer);
    vobh->idle_timer = vobh->op_group_timer = nullptr;
    if (vobh->vobsvrh) vobsvr_free_handle(&vobh->vobsvrh);
    map_all_cache_action(vobh, 2, 0);
    map__cache_release(vobh);
    free_strings(vobh);
    if (vobh->poolmap_area) {
        stg_free_area(vobh->poolmap_area, 0);
        vobh->poolmap_area = nullptr;
    }
    vobh->tag = 0;
    vobh->~vobinfo_t();
    stg_free(vobh);
}

int map__vob_count() { return static_cast<int>(open_vobs().size()); }
// i must lie in 0 to map__vob_count() - 1; there is no range check. Freeing a handle moves the
// later ones down by one, so a loop that frees as it goes must allow for that.
vobinfo_t *map__vob_at(int i) { return open_vobs()[static_cast<size_t>(i)]; }

void map_hash_vobinfo(vobinfo_t *vobh, const tbs_uuid_t *replica_uuid, const tbs_oid_t *vob_oid) {
    if (!g_index) g_index = new vob_index;
    vobinfo_t *&r = (*g_index)[key_of(replica_uuid)];
    // An occupied uuid entry is reported, yet the new handle still replaces the old one.
    if (r) MAP_TBS_INT_ERROR(MAP_B_UNEXPECTED);
    r = vobh;
    vobinfo_t *&o = (*g_index)[key_of(vob_oid)];
    // Replicas of one family share the oid entry, and a mounted one is preferred. If mounted A
    // holds it and unmounted B arrives, A stays; if B is mounted too, or A is not, B takes it.
    if (o && o != vobh && o->mount_dir_pname && !vobh->mount_dir_pname) return;
    o = vobh;
}

vobinfo_t *map_replica_uuid_to_vobinfo(const tbs_uuid_t *replica_uuid) {
    vobinfo_t *v = lookup(key_of(replica_uuid));
    // The handle's own uuid is compared with the key it was found under, which shows up a uuid
    // changed after hashing. A mismatch is reported but the handle is still returned.
    if (v && !tbs_uuid_eq(&v->replica_uuid, replica_uuid)) MAP_TBS_INT_ERROR(MAP_B_UNEXPECTED);
    return v;
}

vobinfo_t *map_vob_oid_to_vobinfo(const tbs_oid_t *vob_oid) {
    vobinfo_t *v = lookup(key_of(vob_oid));
    if (v && !tbs_oid_eq(&v->vob_oid, vob_oid)) MAP_TBS_INT_ERROR(MAP_B_UNEXPECTED);
    return v;
}

void map_unhash_vobinfo(const tbs_uuid_t *replica_uuid, const tbs_oid_t *vob_oid,
                        const vobinfo_t *vobh) {
    if (!g_index) return;
    for (const key16 &k : {key_of(replica_uuid), key_of(vob_oid)}) {
        auto it = g_index->find(k);
        // Entries are set to null rather than erased, and lookup treats both alike. With a vobh
        // given, only entries that point to it are cleared, so a sibling holding the oid entry
        // keeps it.
        if (it != g_index->end() && (!vobh || it->second == vobh)) it->second = nullptr;
    }
    // Another replica of the family takes over the oid entry it left.
    if (!vobh) return;
    vobinfo_t *&o = (*g_index)[key_of(vob_oid)];
    if (o) return;
    for (vobinfo_t *v : open_vobs())
        if (v != vobh && tbs_oid_eq(&v->vob_oid, vob_oid) && (!o || (v->mount_dir_pname && !o->mount_dir_pname)))
            o = v;
}

tbs_status_t map_unregister_vob(vobinfo_t **vobh) {
    if (tbs_status_t st = map__validate(*vobh)) return st;
    pfm_inhibit();
    vobinfo_t *v = *vobh;
    // Must come before the free: it reads both ids from the handle, and the index would otherwise
    // keep a pointer to freed memory.
    map_unhash_vobinfo(&v->replica_uuid, &v->vob_oid, v);
    map_free_vobinfo(v);
    pfm_enable();
    *vobh = nullptr;
    return 0;
}

// Drops only the server connection and the caller's pointer. The handle itself stays on the open
// list and in the index, so it can still be looked up.
tbs_status_t map_close_resources(vobinfo_t **vobh) {
    if (tbs_status_t st = map__validate(*vobh)) return st;
    if ((*vobh)->vobsvrh) vobsvr_free_handle(&(*vobh)->vobsvrh);
    (*vobh)->vobsvrh = nullptr;
    *vobh = nullptr;
    return 0;
}

tbs_status_t map_get_vob_oid(vobinfo_t *vobh, tbs_oid_t *oid) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    *oid = vobh->vob_oid;
    // The oid has already been stored by now, so on this error the caller's variable holds the
    // null oid.
    if (tbs_oid_eq(oid, &TBS_OID_NULL)) {
        MAP_TBS_INT_ERROR(MAP_B_UNEXPECTED);
        return TBS_ST_ERROR;
    }
    return 0;
}

tbs_status_t map_get_replica_uuid(vobinfo_t *vobh, tbs_uuid_t *uuid) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    *uuid = vobh->replica_uuid;
    if (tbs_uuid_eq(uuid, &TBS_UUID_NULL)) {
        MAP_TBS_INT_ERROR(MAP_B_UNEXPECTED);
        return TBS_ST_ERROR;
    }
    return 0;
}

tbs_status_t map_get_replica_oid(vobinfo_t *vobh, tbs_oid_t *oid) {
    tbs_uuid_t u;
    tbs_status_t st = map_get_replica_uuid(vobh, &u);
    tbs_uuid_to_oid(&u, oid);
    return st;
}

tbs_status_t map_get_exporter_oid(vobinfo_t *vobh, tbs_oid_t *oid) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    *oid = vobh->exporter_oid;
    if (tbs_oid_eq(oid, &TBS_OID_NULL)) {
        MAP_TBS_INT_ERROR(MAP_B_UNEXPECTED);
        return TBS_ST_ERROR;
    }
    return 0;
}

// Tries the names in turn: mount directory, storage pathname, host and path, replica uuid, then
// "?". A failure to get the mount directory only moves on to the next. Names longer than 1023
// characters are cut.
const char *map_get_any_vob_name(vobinfo_t *vobh) {
    if (!vobh) return "?";
    if (map__validate(vobh)) return "?";
    const char *mount = nullptr;
    if (map_get_mount_dir_pname(vobh, 1, 1, &mount) == 0 && mount && *mount) {
        std::snprintf(g_name, sizeof g_name, "%s", mount);
        return g_name;
    }
    if (vobh->stg_pname && std::strcmp(vobh->stg_pname, "<no-gpath>") != 0) {
        std::snprintf(g_name, sizeof g_name, "%s", vobh->stg_pname);
        return g_name;
    }
    if (vobh->fs_path) {
        // With host "h" and path "/p" this gives "h:/p"; without a host it gives just "/p".
        std::snprintf(g_name, sizeof g_name, "%s%s%s", vobh->fs_host ? vobh->fs_host : "",
                      vobh->fs_host ? ":" : "", vobh->fs_path);
        return g_name;
    }
    if (!tbs_oid_eq(&vobh->vob_oid, &TBS_OID_NULL) &&
        !tbs_uuid_eq(&vobh->replica_uuid, &TBS_UUID_NULL)) {
        char buf[TBS_UUID_STR_SIZE];
        std::snprintf(g_name, sizeof g_name, "%s", tbs_uuid_to_str(&vobh->replica_uuid, buf));
        return g_name;
    }
    return "?";
}
