#include "lib/vob/handle/map_register.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/poolmap.h"
#include "lib/hubd/client/rgy.h"
#include "lib/nimfs/nimfs.h"
#include "lib/tbs/tbs_pname.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_stg.h"
#include "lib/vob/handle/ob_vob.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

constexpr int kRefreshSeconds = 60;
constexpr int kBatch = 100;

// The "vob" catalogue's open-check messages.
constexpr const char *kNotAccessibleTag = "VOB \"%s\" is not accessible to the current user.\n";
constexpr const char *kNotAccessibleOid = "VOB(oid=%s) is not accessible to the current user.\n";

struct uuid_text {
    char buf[TBS_UUID_STR_SIZE];
    explicit uuid_text(const tbs_uuid_t *u) { tbs_uuid_to_str(u, buf); }
    explicit uuid_text(const tbs_oid_t *o) { tbs_oid_to_str(o, buf); }
};

tbs_status_t default_region(const char **region) {
    *region = nullptr;
    return vob_call("rgy_get_default_region", [&] { return rgy_get_default_region(region); });
}

tbs_status_t pick(const char *host, const char *local, char *path, size_t size) {
    int r = vob_call("fileutl_pick_path", [&] { return fileutl_pick_path(host, local, path, size); });
    return r == 0 ? 0 : 1084;
}

// The open check of a registration: 0, 1063 (not allowed) or its failure.
tbs_status_t open_check(vobinfo_t *vobh, int quiet) {
    int allowed = 0;
    if (tbs_status_t st = map__upcalls().acc_check_open_vob(vobh, quiet, &allowed)) return st;
    if (allowed) return 0;
    if (!quiet) {
        char tag[1024];
        if (map_get_default_vobtag_by_oid(&vobh->vob_oid, 1, sizeof tag, tag) == 0)
            imsg_print_shared(IMSG_TYPE_ERROR, "vob", kNotAccessibleTag, -1, tag);
        else
            imsg_print_shared(IMSG_TYPE_ERROR, "vob", kNotAccessibleOid, -1,
                              uuid_text(&vobh->vob_oid).buf);
    }
    return 1063;
}

bool set_one(char **field, const char *value) {
    if (!value) return false;
    if (*field && std::strcmp(*field, value) == 0) return false;
    map__set_string(field, value);
    return true;
}

}  // namespace

tbs_status_t map_set_rgy_strings(vobinfo_t *vobh, const char *mount_dir, const char *stg_pname,
                                 const char *fs_host, const char *fs_path) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    bool changed = set_one(&vobh->mount_dir_pname, mount_dir);
    changed |= set_one(&vobh->stg_pname, stg_pname);
    if (set_one(&vobh->fs_host, fs_host)) {
        changed = true;
        vobh->is_local_known = 0;
        vobh->kvfs_checked = 0;
        std::memset(vobh->kvfs_addr, 0, sizeof vobh->kvfs_addr);
        vobh->kvfs_time = 0;
    }
    changed |= set_one(&vobh->fs_path, fs_path);
    if (changed)
        for (char *&p : vobh->pool_dir_pnames) map__set_string(&p, nullptr);
    return 0;
}

tbs_status_t map_long_register_replica(const tbs_uuid_t *replica_uuid, const tbs_oid_t *vob_oid,
                                       const char *mount_dir, const char *stg_pname,
                                       const char *fs_host, const char *fs_path, int quiet,
                                       int skip_access_check, vobinfo_t **vobh) {
    *vobh = nullptr;
    if (!vob_oid || tbs_oid_eq(vob_oid, &TBS_OID_NULL)) {
        if (!quiet) MAP_TBS_INT_ERROR(MAP_B_UNEXPECTED);
        return TBS_ST_ERROR;
    }
    pfm_inhibit();
    vobinfo_t *v = map_replica_uuid_to_vobinfo(replica_uuid);
    if (!v) {
        v = map_new_vobinfo();
        if (!v) {
            pfm_enable();
            return TBS_ST_ERROR;
        }
        v->vob_oid = *vob_oid;
        v->replica_uuid = *replica_uuid;
        // The mount directory decides the index's preference.
        if (mount_dir) map__set_string(&v->mount_dir_pname, mount_dir);
        map_hash_vobinfo(v, replica_uuid, vob_oid);
    }
    v->reg_time = map__now();
    map_set_rgy_strings(v, mount_dir, stg_pname, fs_host, fs_path);
    map_refresh_poolmaps(v, nullptr, 0);
    pfm_enable();
    if (!skip_access_check)
        if (tbs_status_t st = open_check(v, quiet)) return st;
    *vobh = v;
    return 0;
}

tbs_status_t map_rgy_get_replica_stg_info(const tbs_uuid_t *replica_uuid, int quiet,
                                          size_t host_size, char *host, int mode,
                                          size_t local_size, char *local, size_t global_size,
                                          char *global, int tag_step, const char *rgy_host,
                                          const char *region) {
    tbs_status_t st = vob_call("rgy_getinfo_by_uuid", [&] {
        return rgy_getinfo_by_uuid(RGY_DB_VOB_OBJECT, rgy_host, nullptr, RGY_ITEM_VOB_REPLICA,
                                   replica_uuid, host_size, host, local_size, local, 0, nullptr, 0,
                                   nullptr);
    });
    if (st) {
        if (!quiet) map__error(MAP_RGY_REPLICA, uuid_text(replica_uuid).buf, tbs_strerror(st));
        return st;
    }
    if (!global && !tag_step && mode == 1) return 0;
    if (!region) {
        if ((st = default_region(&region))) {
            if (!quiet) map__error(MAP_RGY_REGION, tbs_strerror(st));
            return st;
        }
    }
    char scratch[1024];
    char *gbuf = global ? global : scratch;
    size_t gsize = global ? global_size : sizeof scratch;
    st = vob_call("rgy_getinfo_by_uuid", [&] {
        return rgy_getinfo_by_uuid(RGY_DB_VOB_TAG, rgy_host, region, RGY_ITEM_VOB_REPLICA,
                                   replica_uuid, mode == 1 ? 0 : host_size,
                                   mode == 1 ? nullptr : host, 0, nullptr, gsize, gbuf, 0, nullptr);
    });
    if (st) {
        if (!quiet) map__error(MAP_RGY_TAG, uuid_text(replica_uuid).buf, tbs_strerror(st));
        return st;
    }
    return pick(host, local, gbuf, gsize);
}

tbs_status_t map_rgy_getinfo_from_uuid(const tbs_uuid_t *replica_uuid, int quiet,
                                       size_t host_size, char *host, size_t local_size,
                                       char *local, size_t global_size, char *global) {
    return map_rgy_get_replica_stg_info(replica_uuid, quiet, host_size, host, 1, local_size, local,
                                        global_size, global, 1, nullptr, nullptr);
}

tbs_status_t map_register_replica_genl(const tbs_uuid_t *replica_uuid, const char *rgy_host,
                                       const char *region, int mode, const char *name1,
                                       const char *name2, int quiet, vobinfo_t **vobh) {
    *vobh = nullptr;
    vobinfo_t *v = map_replica_uuid_to_vobinfo(replica_uuid);
    tbs_uuid_t family = TBS_UUID_NULL;
    if (!v) {
        int ambiguous = 0;
        tbs_status_t st = vob_call("rgy_getuuid_by_uuid", [&] {
            return rgy_getuuid_by_uuid(RGY_DB_VOB_OBJECT, rgy_host, nullptr, RGY_ITEM_VOB_REPLICA,
                                       replica_uuid, RGY_ITEM_VOB_FAMILY, &family, &ambiguous);
        });
        if (st) {
            if (!quiet) {
                if (name1 && *name1 && name2 && *name2)
                    map__error(MAP_RGY_REPLICA_NAMED, uuid_text(replica_uuid).buf, name1, name2,
                               tbs_strerror(st));
                else
                    map__error(MAP_RGY_REPLICA, uuid_text(replica_uuid).buf, tbs_strerror(st));
            }
            return st;
        }
    }
    // A 64-bit difference: a clock stepped back is not elapsed time.
    const int64_t now = map__now();
    bool fresh = v && v->stg_pname && v->fs_host && v->fs_path && now - v->reg_time <= kRefreshSeconds;
    char host[64] = "", local[1024] = "", global[1024] = "";
    if (!fresh) {
        tbs_status_t st = map_rgy_get_replica_stg_info(
            replica_uuid, quiet, sizeof host, host, mode, sizeof local, local,
            mode == 1 ? sizeof global : 0, mode == 1 ? global : nullptr, mode == 1, rgy_host, region);
        if (st) return st;
        pfm_inhibit();
        if (!v) {
            v = map_new_vobinfo();
            if (!v) {
                pfm_enable();
                return TBS_ST_ERROR;
            }
            tbs_uuid_to_oid(&family, &v->vob_oid);
            v->replica_uuid = *replica_uuid;
            map_hash_vobinfo(v, replica_uuid, &v->vob_oid);
        }
        v->reg_time = now;
        map_set_rgy_strings(v, nullptr, mode == 1 ? global : nullptr, host, local);
        map_refresh_poolmaps(v, nullptr, 0);
        pfm_enable();
    }
    if (tbs_status_t st = open_check(v, quiet)) return st;
    *vobh = v;
    return 0;
}

tbs_status_t map_register_replica(const tbs_uuid_t *replica_uuid, const char *name1,
                                  const char *name2, int quiet, vobinfo_t **vobh) {
    return map_register_replica_genl(replica_uuid, nullptr, nullptr, 1, name1, name2, quiet, vobh);
}

tbs_status_t map_rgy_find_replica_tags(const char *region, size_t tag_size, char *tag,
                                       const tbs_uuid_t *replica_uuid, int quiet,
                                       size_t host_size, char *host, size_t global_size,
                                       char *global, int *count) {
    *count = 0;
    bool used = false;
    rgy_cursor_t *cursor = nullptr;
    do {
        rgy_entry_t *entries[kBatch] = {};
        int found = 0;
        tbs_status_t st = vob_call("rgy_findbyuuid_entry", [&] {
            return rgy_findbyuuid_entry(RGY_DB_VOB_TAG, nullptr, region, RGY_ITEM_VOB_REPLICA,
                                        replica_uuid, &cursor, kBatch, entries, &found);
        });
        if (st) {
            if (!quiet) map__error(MAP_RGY_REPLICA, uuid_text(replica_uuid).buf, tbs_strerror(st));
            rgy_close_cursor(&cursor);
            break;
        }
        for (int i = 0; i < found; ++i) {
            if (used) {
                ++*count;
                continue;
            }
            struct want {
                rgy_item_t item;
                size_t size;
                char *buf;
                int msg;
            };
            const want wants[] = {{RGY_ITEM_TAG, tag_size, tag, MAP_RGY_TAG_MOUNT},
                                  {RGY_ITEM_HOSTNAME, host_size, host, MAP_RGY_TAG_HOST},
                                  {RGY_ITEM_GLOBAL_PATH, global_size, global, MAP_RGY_TAG_GLOBAL}};
            bool complete = true;
            for (const want &w : wants) {
                if (!w.buf || !w.size) continue;
                tbs_status_t g = rgy_getstring_from_entry(entries[i], w.item, w.size, w.buf);
                if (g) {
                    if (!quiet) map__error(w.msg, uuid_text(replica_uuid).buf, tbs_strerror(g));
                    complete = false;
                    break;
                }
            }
            if (complete) {
                used = true;
                ++*count;
            }
        }
        rgy_delete_entry_list(entries, found);
    } while (cursor);
    return used ? 0 : TBS_ST_NOT_FOUND;
}

tbs_status_t map_rgy_find_tagged_replica(const char *region, size_t tag_size, char *tag,
                                         const tbs_uuid_t *family, int quiet,
                                         tbs_uuid_t *replica_uuid, size_t host_size, char *host,
                                         size_t local_size, char *local, size_t global_size,
                                         char *global, int *more_than_one) {
    if (more_than_one) *more_than_one = 0;
    *replica_uuid = TBS_UUID_NULL;
    int tags = 0;
    bool taken = false, stopped = false;
    tbs_status_t result = 0;
    rgy_cursor_t *cursor = nullptr;
    do {
        rgy_entry_t *entries[kBatch] = {};
        int found = 0;
        tbs_status_t st = vob_call("rgy_findbyuuid_entry", [&] {
            return rgy_findbyuuid_entry(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_FAMILY,
                                        family, &cursor, kBatch, entries, &found);
        });
        if (st) {
            if (!quiet) map__error(MAP_RGY_FAMILY, uuid_text(family).buf, tbs_strerror(st));
            rgy_close_cursor(&cursor);
            result = st;
            stopped = true;
            break;
        }
        for (int i = 0; i < found && tags < 2 && !stopped; ++i) {
            tbs_uuid_t r;
            tbs_status_t g = rgy_getuuid_from_entry(entries[i], RGY_ITEM_VOB_REPLICA, &r);
            if (g) {
                if (!quiet) map__error(MAP_RGY_FAMILY_REPLICA, uuid_text(family).buf, tbs_strerror(g));
                stopped = true;
                break;
            }
            int n = 0;
            if (!taken) {
                if (map_rgy_find_replica_tags(region, tag_size, tag, &r, quiet, host_size, host,
                                              global_size, global, &n) != 0)
                    continue;
                if (local && local_size) {
                    g = rgy_getstring_from_entry(entries[i], RGY_ITEM_LOCAL_PATH, local_size, local);
                    if (g) {
                        if (!quiet)
                            map__error(MAP_RGY_FAMILY_LOCAL, uuid_text(family).buf, tbs_strerror(g));
                        continue;
                    }
                }
                *replica_uuid = r;
                taken = true;
                tags += n;
            } else {
                map_rgy_find_replica_tags(region, 0, nullptr, &r, 1, 0, nullptr, 0, nullptr, &n);
                tags += n;
            }
        }
        rgy_delete_entry_list(entries, found);
        if (stopped || tags >= 2) {
            rgy_close_cursor(&cursor);
            break;
        }
    } while (cursor);
    if (result) return result;
    if (!taken) return TBS_ST_NOT_FOUND;
    if (!stopped && global && global_size)
        if (tbs_status_t st = pick(host, local, global, global_size)) return st;
    if (more_than_one) *more_than_one = tags > 1;
    return 0;
}

tbs_status_t map_vob_oid_to_vobh_genl(const tbs_oid_t *vob_oid, int use_rgy, int quiet,
                                      vobinfo_t **vobh, int *via_rgy, int *flag) {
    *vobh = nullptr;
    if (flag) *flag = 0;
    vobinfo_t *known = map_vob_oid_to_vobinfo(vob_oid);
    if (known && known->mount_dir_pname && *known->mount_dir_pname) {
        *vobh = known;
        return 0;
    }
    if (via_rgy) *via_rgy = 0;
    char mount[1024] = "";
    int mflag = 0;
    tbs_status_t st = nmf_vob_oid_to_mount_dir_pname(vob_oid, sizeof mount, mount, &mflag);
    if (st == 0) {
        tbs_oid_t oid;
        tbs_uuid_t replica;
        char mdir[1024] = "", stg[1024] = "", host[256] = "", path[1024] = "";
        int f = 0;
        st = nmf_mount_pname_to_vob_info(mount, 0, 1, &oid, &replica, sizeof mdir, mdir,
                                         sizeof stg, stg, sizeof host, host, sizeof path, path, &f);
        if (st == 0)
            st = map_long_register_replica(&replica, &oid, mdir, stg, host, path, quiet, 0, vobh);
    } else if (!use_rgy) {
        if (!quiet) map__error(MAP_NOT_MOUNTED);
    } else if (known) {
        *vobh = known;
        return 0;
    } else {
        if (via_rgy) *via_rgy = 1;
        const char *region = nullptr;
        st = default_region(&region);
        if (st) {
            map__error(MAP_RGY_REGION, tbs_strerror(st));
        } else {
            tbs_uuid_t family, replica;
            tbs_oid_to_uuid(vob_oid, &family);
            char tag[1024] = "", host[256] = "", local[1024] = "", global[1024] = "";
            int more = 0;
            st = map_rgy_find_tagged_replica(region, sizeof tag, tag, &family, quiet, &replica,
                                             sizeof host, host, sizeof local, local, sizeof global,
                                             global, &more);
            if (st == 0) {
                if (flag) *flag = !more;
                st = map_long_register_replica(&replica, vob_oid, tag, global, host, local, quiet,
                                               0, vobh);
            } else if (st == TBS_ST_NOT_FOUND && !quiet) {
                map__error(MAP_NO_TAGGED_REPLICA, uuid_text(vob_oid).buf);
            }
        }
    }
    if (st) {
        if (!quiet) map__error(MAP_NO_VOB_OID, uuid_text(vob_oid).buf);
        *vobh = nullptr;
    }
    return st;
}

tbs_status_t map_vob_oid_to_vobh(const tbs_oid_t *vob_oid, int quiet, vobinfo_t **vobh,
                                 int *flag) {
    int via = 0;
    return map_vob_oid_to_vobh_genl(vob_oid, 1, quiet, vobh, &via, flag);
}

tbs_status_t map_stg_pname_to_vobh(const char *stg_pname, int quiet, int skip_access_check,
                                   vobinfo_t **vobh) {
    *vobh = nullptr;
    tbs_oid_t oid;
    tbs_uuid_t replica;
    if (tbs_status_t st = map_read_vob_oid(stg_pname, quiet, &oid)) return st;
    tbs_status_t st = map_read_replica_uuid(stg_pname, 1, &replica);
    if (st == 1052) {
        tbs_oid_t fresh;
        st = ob_gen_oid(&fresh);
        if (st == 0) tbs_oid_to_uuid(&fresh, &replica);
    }
    if (st) {
        if (!quiet) st = map_read_replica_uuid(stg_pname, 0, &replica);
        return st ? st : TBS_ST_ERROR;
    }
    return map_long_register_replica(&replica, &oid, nullptr, stg_pname, nullptr, nullptr, quiet,
                                     skip_access_check, vobh);
}

tbs_status_t map_get_default_vobtag_by_oid(const tbs_oid_t *vob_oid, int quiet, size_t size,
                                           char *buf) {
    if (size) buf[0] = 0;
    const char *region = nullptr;
    if (tbs_status_t st = default_region(&region)) {
        map__error(MAP_RGY_REGION, tbs_strerror(st));
        return st;
    }
    tbs_uuid_t family, replica;
    tbs_oid_to_uuid(vob_oid, &family);
    tbs_status_t st = map_rgy_find_tagged_replica(region, size, buf, &family, quiet, &replica, 0,
                                                  nullptr, 0, nullptr, 0, nullptr, nullptr);
    if (st == TBS_ST_NOT_FOUND && !quiet) map__error(MAP_NO_TAGGED_REPLICA, uuid_text(vob_oid).buf);
    return st;
}

tbs_status_t map_get_default_vobtag_by_stgpname(const char *stg_pname, int quiet, size_t size,
                                                char *buf) {
    tbs_oid_t oid;
    if (tbs_status_t st = map_read_vob_oid(stg_pname, 1, &oid)) return st;
    return map_get_default_vobtag_by_oid(&oid, quiet, size, buf);
}

tbs_status_t map_get_tag(vobinfo_t *vobh, int quiet, const char **tag) {
    *tag = nullptr;
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (vobh->vob_tag) {
        *tag = vobh->vob_tag;
        return 0;
    }
    const char *region = nullptr;
    if (tbs_status_t st = default_region(&region)) {
        if (!quiet) {
            map__error(MAP_RGY_REGION, tbs_strerror(st));
            map__error(MAP_NO_TAG);
        }
        return TBS_ST_ERROR;
    }
    char buf[1024] = "";
    int ambiguous = 0;
    tbs_status_t st = vob_call("rgy_getstring_by_uuid", [&] {
        return rgy_getstring_by_uuid(RGY_DB_VOB_TAG, nullptr, region, RGY_ITEM_VOB_REPLICA,
                                     &vobh->replica_uuid, RGY_ITEM_TAG, sizeof buf, buf, &ambiguous);
    });
    if (st) {
        if (!quiet) map__error(MAP_NO_TAG);
        return TBS_ST_ERROR;
    }
    map__set_string(&vobh->vob_tag, buf);
    *tag = vobh->vob_tag;
    return 0;
}

tbs_status_t map_get_mount_dir_pname(vobinfo_t *vobh, int quiet, int allow_tag,
                                     const char **pname) {
    *pname = nullptr;
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (vobh->mount_dir_pname) {
        *pname = vobh->mount_dir_pname;
        return 0;
    }
    char buf[1024];
    if (nmf_replica_uuid_to_mount_dir_pname(&vobh->replica_uuid, sizeof buf, buf) == 0) {
        map__set_string(&vobh->mount_dir_pname, buf);
        *pname = vobh->mount_dir_pname;
        return 0;
    }
    if (allow_tag && map_get_tag(vobh, 1, pname) == 0) return 0;
    if (!quiet) map__error(MAP_NO_MOUNT_DIR);
    return TBS_ST_ERROR;
}

tbs_status_t map_get_stg_pname(vobinfo_t *vobh, const char **pname) {
    *pname = nullptr;
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (!vobh->stg_pname) {
        map__error(MAP_NO_STG_PNAME);
        return TBS_ST_ERROR;
    }
    *pname = vobh->stg_pname;
    return 0;
}

tbs_status_t map_get_fsname(vobinfo_t *vobh, const char **host, const char **path) {
    *host = nullptr;
    *path = nullptr;
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (!vobh->fs_host || !vobh->fs_path) {
        char h[256] = "", local[1024] = "";
        tbs_status_t st = map_rgy_get_replica_stg_info(&vobh->replica_uuid, 0, sizeof h, h, 0,
                                                       sizeof local, local, 0, nullptr, 1,
                                                       nullptr, nullptr);
        if (st) return st;
        pfm_inhibit();
        map_set_rgy_strings(vobh, nullptr, nullptr, h, local);
        pfm_enable();
    }
    *host = vobh->fs_host;
    *path = vobh->fs_path;
    return 0;
}

tbs_status_t map_rgy_load_poolmaps(vobinfo_t *vobh, const char *rgy_host, int) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    vobh->poolmap_count = 0;
    vobh->poolmap_names = nullptr;
    vobh->poolmap_pnames = nullptr;
    if (vobh->poolmap_area) {
        stg_free_area(vobh->poolmap_area, 0);
        vobh->poolmap_area = nullptr;
    }
    const char *region = nullptr;
    if (tbs_status_t st = default_region(&region)) {
        map__error(MAP_RGY_REGION, tbs_strerror(st));
        return st;
    }
    char opts[1024] = "";
    int ambiguous = 0;
    tbs_status_t st = vob_call("rgy_getstring_by_uuid", [&] {
        return rgy_getstring_by_uuid(RGY_DB_VOB_TAG, rgy_host, region, RGY_ITEM_VOB_REPLICA,
                                     &vobh->replica_uuid, RGY_ITEM_MOUNT_OPTIONS, sizeof opts,
                                     opts, &ambiguous);
    });
    if (st == TBS_ST_NOT_FOUND || st == RGY_ST_NO_ENTRY) return 0;
    if (st) {
        map__error(MAP_RGY_TAG, uuid_text(&vobh->replica_uuid).buf, tbs_strerror(st));
        return st;
    }
    if (!*opts) return 0;
    int n = 0;
    char **names = nullptr, **pnames = nullptr;
    st = vob_call("poolmap_crack_mntopts",
                  [&] { return poolmap_crack_mntopts(opts, &n, &names, &pnames); });
    if (st || n == 0) {
        poolmap_free(names);
        return st;
    }
    // The handle keeps its own copy in an area of 8192-byte chunks.
    stg_area_t *area = stg_create_area(8192);
    auto **kn = static_cast<char **>(stg_alloc(area, sizeof(char *) * n));
    auto **kp = static_cast<char **>(stg_alloc(area, sizeof(char *) * n));
    for (int i = 0; i < n; ++i) {
        kn[i] = static_cast<char *>(stg_alloc(area, std::strlen(names[i]) + 1));
        std::strcpy(kn[i], names[i]);
        kp[i] = static_cast<char *>(stg_alloc(area, std::strlen(pnames[i]) + 1));
        std::strcpy(kp[i], pnames[i]);
    }
    poolmap_free(names);
    vobh->poolmap_area = area;
    vobh->poolmap_count = n;
    vobh->poolmap_names = kn;
    vobh->poolmap_pnames = kp;
    return 0;
}

namespace {

// The control block of the driver's mount-directory lookup (command 10):
// the kind of identifier (3 a VOB oid, 2 a replica uuid), the identifier,
// the caller's buffer and the flag word the driver fills.
#pragma pack(push, 4)
struct nmf_mount_block {
    uint32_t kind;
    uint8_t id[16];
    uint32_t size;
    char *buf;
    uint32_t flag;
    uint8_t spare[116 - 4 - 16 - 4 - sizeof(char *) - 4];
};
#pragma pack(pop)
static_assert(sizeof(nmf_mount_block) == 116);

// The driver's call on a silently opened device: its status (the open's
// when there is no device); an interrupted call is repeated.
tbs_status_t nmf_call(int cmd, void *block, uint32_t size) {
    tbs_status_t st = 0;
    nimfs_handle_t *h = nimfs_view_root_open_sil(&st, 1);
    if (!h) return st ? st : TBS_ST_ERROR;
    int err = 0;
    tbs_status_t r;
    do {
        r = nimfs_cmd(h, &err, &st, cmd, 0, nullptr, block, size);
    } while (err == EINTR);
    nimfs_view_root_close(h);
    return r;
}

void nmf_trace(const char *name) {
    if (imsg_should_trace("vob/nmf", 3))
        imsg_print_shared(IMSG_TYPE_TRACE, "vob/nmf", "%s called\n", -1, name);
}

tbs_status_t nmf_mount_dir(uint32_t kind, const void *id, size_t size, char *buf, int *flag) {
    if (size) buf[0] = 0;
    nmf_mount_block b{};
    b.kind = kind;
    std::memcpy(b.id, id, 16);
    b.size = static_cast<uint32_t>(size);
    b.buf = buf;
    tbs_status_t st = nmf_call(10, &b, sizeof b);
    if (flag) *flag = st == 0 ? static_cast<int>(b.flag) : 0;
    if (st == 0 && size) buf[size - 1] = 0;
    return st;
}

}  // namespace

tbs_status_t nmf_vob_oid_to_mount_dir_pname(const tbs_oid_t *vob_oid, size_t size, char *buf,
                                            int *flag) {
    nmf_trace("nmf_vob_oid_to_mount_dir_pname");
    *flag = 0;
    return vob_call("nmf_vob_oid_to_mount_dir_pname",
                    [&] { return nmf_mount_dir(3, vob_oid, size, buf, flag); });
}

tbs_status_t nmf_replica_uuid_to_mount_dir_pname(const tbs_uuid_t *replica_uuid, size_t size,
                                                 char *buf) {
    nmf_trace("nmf_replica_uuid_to_mount_dir_pname");
    return vob_call("nmf_replica_uuid_to_mount_dir_pname",
                    [&] { return nmf_mount_dir(2, replica_uuid, size, buf, nullptr); });
}

tbs_status_t nmf_replica_uuid_to_poolmaps(const tbs_uuid_t *replica_uuid, int *count,
                                          char ***names, char ***pnames) {
    nmf_trace("nmf_replica_uuid_to_poolmaps");
    *count = 0;
    *names = nullptr;
    *pnames = nullptr;
    // No driver pool maps on a host without the device.
    if (tbs_nimfs_ws_flags() & 0x1) return TBS_ST_NOT_FOUND;
    struct {
        uint8_t id[16];
        int32_t count;
        char **names;
        char **pnames;
    } b{};
    std::memcpy(b.id, replica_uuid, 16);
    tbs_status_t st = nmf_call(40, &b, sizeof b);
    if (st == 0) {
        *count = b.count;
        *names = b.names;
        *pnames = b.pnames;
    }
    return st;
}
