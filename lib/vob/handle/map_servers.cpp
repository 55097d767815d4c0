// The VOB's servers: storage-pool server handle, locality, file transfer,
// owner and privilege.  Ages are 64-bit seconds of the event loop's clock;
// a time in the future counts as fresh.
#include "lib/vob/handle/map_servers.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "lib/ks/credutl.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/pfm.h"
#include "lib/ks/server_id_nt.h"
#include "lib/hubd/client/hubd.h"
#include "lib/hubd/client/hubd_xdr.h"
#include "lib/tbs/tbs_product.h"
#include "lib/vob/clients/kvfs_calls.h"
#include "lib/vob/clients/vobsvr_clnt.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/ob_vob.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

constexpr int64_t k_ping_age = 119;
constexpr int64_t k_kvfs_age = 55;

// Fresh: younger than limit seconds, or stamped in the future.
bool fresh(int64_t stamp, int64_t limit) {
    int64_t age = map__now() - stamp;
    return age < limit;
}

void drop_vobsvrh(vobinfo_t *vobh) {
    if (vobh->vobsvrh) vobsvr_free_handle(&vobh->vobsvrh);
    vobh->vobsvrh = nullptr;
}

// Steps shared by both getters: drop a handle in trouble, ping an old one.
void check_cached(vobinfo_t *vobh) {
    if (!vobh->vobsvrh) return;
    if (vobsvr_geterror(vobh->vobsvrh)) {
        drop_vobsvrh(vobh);
        return;
    }
    if (map__now() - vobh->vobsvr_contact_time > k_ping_age) {
        if (vobsvr_contact_call(vobh->vobsvrh))
            drop_vobsvrh(vobh);
        else
            vobh->vobsvr_contact_time = map__now();
    }
}

bool owner_unknown(const credutl_sid_credentials_t &c) {
    return c.user.type == CREDUTL_SID_NOBODY || c.user.length == 0;
}

bool is_privileged_or_owner(const credutl_sid_credentials_t *owner, tbs_status_t *st) {
    credutl_whole_credentials_t creds{};
    if (credutl_get_complete_whole_credentials(&creds) != 0) {
        *st = TBS_ST_ERROR;
        return false;
    }
    bool priv = credutl_is_privileged() || credutl_has_user(&owner->user, &creds);
    credutl_free_whole_credentials(&creds);
    *st = 0;
    return priv;
}

}  // namespace

tbs_status_t map_get_vobsvrh(vobinfo_t *vobh, vobsvr_handle_t **out) {
    *out = nullptr;
    if (tbs_status_t st = map__validate(vobh)) return st;
    check_cached(vobh);
    if (!vobh->vobsvrh) {
        const char *host, *path;
        if (tbs_status_t st = map_get_fsname(vobh, &host, &path)) return st;
        vobsvr_handle_t *h = nullptr;
        if (tbs_status_t st = vobsvr_get_handle(host, path, &vobh->replica_uuid, 0, &h)) return st;
        vobh->vobsvrh = h;
        vobh->vobsvr_contact_time = map__now();
    }
    *out = vobh->vobsvrh;
    return 0;
}

tbs_status_t map_get_vobsvrh_proto(vobinfo_t *vobh, int protocol, int lock,
                                   vobsvr_handle_t **out) {
    *out = nullptr;
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (lock && protocol != 2) {
        MAP_TBS_INT_ERROR(MAP_B_BAD_ARGS, "map_get_vobsvrh_proto");
        return TBS_ST_ERROR;
    }
    if (lock) pfm_inhibit();
    check_cached(vobh);
    if (vobh->vobsvrh && protocol != 0 && vobsvr_get_protocol(vobh->vobsvrh) != protocol)
        drop_vobsvrh(vobh);
    if (vobh->vobsvrh && protocol == 2 && lock && vobsvr_lock_server(vobh->vobsvrh))
        drop_vobsvrh(vobh);
    tbs_status_t st = 0;
    if (!vobh->vobsvrh) {
        const char *host, *path;
        st = map_get_fsname(vobh, &host, &path);
        vobsvr_handle_t *h = nullptr;
        if (st == 0)
            st = lock ? vobsvr_get_handle_locked(host, path, &vobh->replica_uuid, &h)
                      : vobsvr_get_handle(host, path, &vobh->replica_uuid, protocol == 2, &h);
        if (st == 0) {
            vobh->vobsvrh = h;
            vobh->vobsvr_contact_time = map__now();
        }
    }
    if (st == 0) *out = vobh->vobsvrh;
    if (lock) pfm_enable();
    return st;
}

namespace {

constexpr uint32_t kPooldProg = 390514, kPooldVers = 3, kListProto = 1;
constexpr int kExitPolls = 10;

// Whether the broker still lists the VOB's storage-pool server.
bool poold_listed(hubd_handle_t *hh, const char *path, const tbs_uuid_t *replica) {
    hubd_server_entry_list_t list{};
    if (hubd_list_matching_servers(hh, kPooldProg, kPooldVers, kListProto, HUBD_MATCH_ANY, replica,
                                   HUBD_MATCH_ANY, nullptr, &list) != 0)
        return false;
    bool found = false;
    for (hubd_server_entry_node_t *n = list.first; n && !found; n = n->next) {
        uint32_t off = 0;
        hubd_listing_entry_t e;
        if (hubd_listing_next(n->entry, HUBD_SERVER_NODE_SIZE, &off, &e))
            found = e.name && strcasecmp(e.name, path) == 0;
    }
    hubd_destroy_server_entry_list(&list);
    return found;
}

void sleep_second() {
    vob_call("sleep", [] {
        sleep(1);
        return 0;
    });
}

}  // namespace

tbs_status_t map_vobsvr_exit(vobinfo_t *vobh) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    const char *host, *path;
    if (tbs_status_t st = map_get_fsname(vobh, &host, &path)) return st;
    if (!vobh->vobsvrh) {
        vobsvr_handle_t *h = nullptr;
        if (tbs_status_t st = vobsvr_get_handle(host, path, &vobh->replica_uuid, 0, &h)) {
            map__tbs_error(MAP_B_OP_FAILED, "vobsvr_get_handle", tbs_strerror(st));
            return st;
        }
        vobh->vobsvrh = h;
        vobh->vobsvr_contact_time = map__now();
    }
    vobsvr_exit(vobh->vobsvrh);
    drop_vobsvrh(vobh);
    sleep_second();
    hubd_handle_t *hh = nullptr;
    if (hubd_get_handle(host, &hh) != 0) return 0;
    for (int i = 0; i < kExitPolls && poold_listed(hh, path, &vobh->replica_uuid); ++i) sleep_second();
    hubd_free_handle(hh);
    return 0;
}

tbs_status_t map_vobsvr_free_handle(vobinfo_t *vobh) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    drop_vobsvrh(vobh);
    return 0;
}

int map_is_local_vob(vobinfo_t *vobh) {
    if (map__validate(vobh)) return 0;
    if (vobh->is_local_known) return vobh->is_local;
    const char *host = nullptr, *path = nullptr;
    int local;
    if (map_get_fsname(vobh, &host, &path) == 0 && host) {
        local = fileutl_is_localhost(host) ? 1 : 0;
    } else {
        // No server host: the storage directory's host file, when it has one.
        const char *stg = vobh->stg_pname;
        struct stat sb;
        if (!stg || stat((std::string(stg) + "/.hostname").c_str(), &sb) != 0) return 0;
        char buf[1024];
        if (server_validate_hostname(stg, buf) <= 0) return 0;
        local = 1;
    }
    pfm_inhibit();
    vobh->is_local = local;
    vobh->is_local_known = 1;
    pfm_enable();
    return local;
}

tbs_status_t map_kvfs_open_handle(vobinfo_t *vobh, int open_flags, kvfs_handle_t **kvfsh,
                                  int flagged_open) {
    *kvfsh = nullptr;
    if (tbs_status_t st = map__validate(vobh)) return st;
    const char *host, *path;
    if (tbs_status_t st = map_get_fsname(vobh, &host, &path)) return st;
    if (flagged_open && (vobh->kvfs_attrs & 0x1))
        return kvfs_get_handle_flags(host, &vobh->replica_uuid, path, 2, open_flags, kvfsh);
    uint16_t port;
    std::memcpy(&port, vobh->kvfs_addr + 2, sizeof port);
    if (port != 0 && fresh(vobh->kvfs_time, k_kvfs_age)) {
        if (kvfs_get_handle_addr(vobh->kvfs_addr, host, &vobh->replica_uuid, open_flags, kvfsh) == 0) {
            vobh->kvfs_time = map__now();
            kvfs_get_attribute(*kvfsh, &vobh->kvfs_attrs);
            return 0;
        }
    }
    std::memset(vobh->kvfs_addr, 0, sizeof vobh->kvfs_addr);
    vobh->kvfs_time = 0;
    int64_t before = map__now();
    if (tbs_status_t st = kvfs_get_handle_flags(host, &vobh->replica_uuid, path, 0, open_flags, kvfsh))
        return st;
    kvfs_get_attribute(*kvfsh, &vobh->kvfs_attrs);
    if (kvfs_get_addr(*kvfsh, vobh->kvfs_addr) == 0)
        vobh->kvfs_time = before;
    else
        std::memset(vobh->kvfs_addr, 0, sizeof vobh->kvfs_addr);
    return 0;
}

int map_kvfs_is_reachable(vobinfo_t *vobh) {
    if (map__validate(vobh)) return 0;
    if (vobh->kvfs_checked && fresh(vobh->kvfs_time, k_kvfs_age)) return vobh->kvfs_reachable;
    kvfs_handle_t *h = nullptr;
    int opened = map_kvfs_open_handle(vobh, 1, &h, 0) == 0;
    if (opened) kvfs_free_handle(&h);
    pfm_inhibit();
    vobh->kvfs_checked = 1;
    vobh->kvfs_reachable = opened;
    if (!opened) vobh->kvfs_time = map__now();
    pfm_enable();
    return opened;
}

tbs_status_t map_get_kvfsh(vobinfo_t *vobh, int flagged_open, kvfs_handle_t **kvfsh) {
    *kvfsh = nullptr;
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (!map_kvfs_is_reachable(vobh)) return TBS_ST_NOT_FOUND;
    return map_kvfs_open_handle(vobh, 0, kvfsh, flagged_open);
}

tbs_status_t map_use_kvfs(vobinfo_t *vobh, int *use) {
    *use = 0;
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (map_is_local_vob(vobh)) return 0;
    *use = map_kvfs_is_reachable(vobh);
    if (*use) return 0;
    const char *host, *path;
    if (tbs_status_t st = map_get_fsname(vobh, &host, &path)) return st;
    tbs_status_t last = TBS_ST_ERROR;
    if (!vobh->stg_pname) map__error(MAP_NO_STG_PNAME);
    if (vobh->stg_pname && vobh->stg_pname[0] && std::strcmp(vobh->stg_pname, "<no-gpath>") != 0) {
        const char *platform = nullptr, *version = nullptr, *processor = nullptr;
        if (tbs_platform_info(&platform, &version, &processor) != 0 || !platform) {
            map__error(87);
            return TBS_ST_ERROR;
        }
        if (std::strncmp(platform, "Windows", 7) == 0) return 0;
        int hetero = 0;
        last = hubd_is_hetero_server(host, &hetero);
        if (last == 0 && !hetero) return 0;
        if (last == 0) last = TBS_ST_ERROR;
    }
    map__error(86, host, path);
    return last;
}

tbs_status_t map_get_vob_owner(vobinfo_t *vobh, credutl_sid_credentials_t **owner) {
    *owner = nullptr;
    if (tbs_status_t st = map__validate(vobh)) return st;
    map__trace(3, "%s called\n", "map_get_vob_owner");
    if (owner_unknown(vobh->owner_sid_creds)) {
        vobsvr_handle_t *h = nullptr;
        if (tbs_status_t st = map_get_vobsvrh(vobh, &h)) return st;
        credutl_sid_credentials_t got{};
        if (tbs_status_t st = vobsvr_get_vob_owner(h, &got)) {
            map__tbs_error(MAP_B_OP_FAILED, "vobsvr_get_vob_owner", tbs_strerror(st));
            return st;
        }
        vobh->owner_sid_creds = got;
    }
    *owner = &vobh->owner_sid_creds;
    return 0;
}

tbs_status_t map_get_vob_owner_compat(vobinfo_t *vobh, credutl_credentials_t **owner) {
    *owner = nullptr;
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (vobh->owner_creds.uid == static_cast<credutl_uid_t>(-1)) {
        credutl_sid_credentials_t *sid = nullptr;
        if (tbs_status_t st = map_get_vob_owner(vobh, &sid)) return st;
        credutl_sid_credentials_to_credentials(sid, &vobh->owner_creds);
    }
    *owner = &vobh->owner_creds;
    return 0;
}

tbs_status_t map_clear_vob_owner(vobinfo_t *vobh) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    vobh->owner_sid_creds = credutl_sid_credentials_t{CREDUTL_SID_NOBODY, CREDUTL_SID_NOBODY, 0, {}};
    vobh->owner_creds.uid = static_cast<credutl_uid_t>(-1);
    vobh->owner_creds.gid = static_cast<credutl_gid_t>(-1);
    vobh->owner_creds.count = 0;
    return 0;
}

tbs_status_t map_is_privileged_genl(int mode, vobinfo_t *vobh, int quiet) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    credutl_sid_credentials_t *owner = nullptr;
    if (tbs_status_t st = map_get_vob_owner(vobh, &owner)) return st;
    tbs_status_t st = 0;
    bool priv = is_privileged_or_owner(owner, &st);
    if (st) return st;
    if (!priv) {
        if (!quiet) map__error(33);
        return 1051;
    }
    if (mode == 2) return 0;
    if (mode == 0 && ob_remote_privileged_allowed(vobh)) return 0;
    if (map_is_local_vob(vobh)) return 0;
    if (!quiet) map__error(89);
    return 1051;
}

tbs_status_t map_is_privileged(vobinfo_t *vobh, int quiet) {
    return map_is_privileged_genl(0, vobh, quiet);
}

tbs_status_t map_is_privileged_and_local(vobinfo_t *vobh, int quiet) {
    return map_is_privileged_genl(1, vobh, quiet);
}

tbs_status_t map_is_privileged_anywhere(vobinfo_t *vobh, int quiet) {
    return map_is_privileged_genl(2, vobh, quiet);
}

int map_has_priv_creds_on_server(vobinfo_t *vobh) {
    if (map__validate(vobh)) return 0;
    if (!credutl_is_privileged()) return 0;
    if (ob_remote_privileged_allowed(vobh)) return 1;
    return map_is_local_vob(vobh) ? 1 : 0;
}

int map_is_privileged_local_in_recovery(vobinfo_t *vobh) {
    if (map__validate(vobh)) return 0;
    int level = 0;
    if (map_get_feature_level(vobh, &level) != 0 || level < 8) return 0;
    if (!map_get_acl_recovery_mode(vobh)) return 0;
    credutl_sid_credentials_t *owner = nullptr;
    if (map_get_vob_owner(vobh, &owner) != 0) return 0;
    tbs_status_t st = 0;
    if (!is_privileged_or_owner(owner, &st) || st) return 0;
    return map_is_local_vob(vobh) ? 1 : 0;
}

tbs_status_t map_is_privileged_closed(const char *host, const char *path,
                                      const tbs_uuid_t *replica_uuid, int *flag) {
    *flag = 0;
    vobsvr_handle_t *h = nullptr;
    if (tbs_status_t st = vobsvr_get_handle(host, path, replica_uuid, 0, &h)) return st;
    credutl_sid_credentials_t owner{};
    tbs_status_t st = vobsvr_get_vob_owner(h, &owner);
    if (st) {
        map__tbs_error(MAP_B_OP_FAILED, "vobsvr_get_vob_owner", tbs_strerror(st));
        st = 0;
    } else {
        bool priv = is_privileged_or_owner(&owner, &st);
        if (st == 0) *flag = priv ? 1 : 0;
    }
    vobsvr_free_handle(&h);
    return st;
}
