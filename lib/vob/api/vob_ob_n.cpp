// The exported registration, naming and handle-lookup calls.  Names are
// copied into the caller's buffer by the copy rule: a string that does not
// fit is an internal error and 1084.
#include "lib/vob/api/vob_ob.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/hubd/client/rgy.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/strutl.h"
#include "lib/vob/clients/adm_clnt.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_stg.h"
#include "lib/vob/model/ob_admin.h"
#include "lib/vob/api/vob_api.h"

namespace {

// Belongs to the table that _tbs_cmsg_tbs_msg_table_adr returns, not to the table the three
// numbers below are printed from.
constexpr int kTooSmall = 45;  // basic types: "String buffer too small."
// Numbers in the _vob_vob_msg_table_adr table, used by vob_ob_vrfy_stg_path: 69 when the local
// check fails, 68 followed by 67 when the remote one does.
constexpr int kNoVerifyRemote = 68, kAdminLog = 67, kNoVerifyLocal = 69;

// Takes the line from its caller, so the logged position is the place whose string did not fit and
// not this helper.
tbs_status_t too_small(int line) {
    tbs_log_int_error("vob", _tbs_cmsg_tbs_msg_table_adr(), kTooSmall, __FILE__, line, nullptr);
    return 1084;
}

// The size counts the closing NUL: "abc" fits a size of 4, while a size of 3 gives 1084. A null
// source counts as an empty string and still needs a size of 1. On refusal buf is left as it was,
// never cut short.
tbs_status_t copy_out(const char *s, size_t size, char *buf, int line) {
    if (size == 0 || !buf || std::strlen(s ? s : "") >= size) return too_small(line);
    strutl_cpy_buf(buf, s ? s : "", size);
    return 0;
}

}  // namespace

// The unnamed object id is accepted but not passed on; vob_ob_register_replica_long is the variant
// that hands a VOB oid to the map layer.
tbs_status_t vob_ob_register_replica(const tbs_uuid_t *replica_uuid, const tbs_oid_t *,
                                     const char *host, const char *stg_pname, int flag,
                                     vobinfo_t **vobh) {
    return vob__frame<kObRegisterReplica>(
        nullptr, [&] { return map_register_replica(replica_uuid, host, stg_pname, flag, vobh); });
}

tbs_status_t vob_ob_register_replica_long(const tbs_oid_t *vob_oid, const tbs_uuid_t *replica_uuid,
                                          const char *host, const char *host_pname,
                                          const char *stg_pname, int flag, vobinfo_t **vobh) {
    return vob__frame<kObRegisterReplicaLong>(nullptr, [&]() -> tbs_status_t {
        // Declared outside the if block because stg_pname may point into it until the map call
        // below has returned.
        char picked[1024];
        // A path is picked only when all three strings are present and non-empty; otherwise the
        // caller's stg_pname goes on unchanged, null included.
        if (stg_pname && *stg_pname && host && *host && host_pname && *host_pname) {
            // Checked before the copy so that a path of 1024 characters or more is refused with a
            // log entry; 1023 is the longest that fits with its NUL.
            if (std::strlen(stg_pname) >= sizeof picked) return too_small(__LINE__);
            strutl_cpy_buf(picked, stg_pname, sizeof picked);
            // The buffer is both input and output here: it holds the caller's path going in and
            // the chosen path coming out. Any failure becomes 1084, without the log entry
            // too_small writes.
            if (fileutl_pick_path(host, host_pname, picked, sizeof picked) != 0) return 1084;
            stg_pname = picked;
        }
        // The map call takes the replica uuid before the VOB oid, the reverse of this function's
        // own order.
        return map_long_register_replica(replica_uuid, vob_oid, nullptr, stg_pname, host,
                                         host_pname, flag, 0, vobh);
    });
}

tbs_status_t vob_ob_register_replica_from_rgy(const tbs_uuid_t *replica_uuid, const char *rgy_host,
                                              const char *region, int mode, int flag,
                                              vobinfo_t **vobh) {
    return vob__frame<kObRegisterReplicaFromRgy>(nullptr, [&] {
        return map_register_replica_genl(replica_uuid, rgy_host, region, mode, nullptr, nullptr,
                                         flag, vobh);
    });
}

tbs_status_t vob_ob_get_vob_oid(vobinfo_t *vobh, tbs_oid_t *oid) {
    return vob__fwd<kObGetVobOid, map_get_vob_oid>(vobh, oid);
}
tbs_status_t vob_ob_get_replica_oid(vobinfo_t *vobh, tbs_oid_t *oid) {
    return vob__fwd<kObGetReplicaOid, map_get_replica_oid>(vobh, oid);
}
tbs_status_t vob_ob_get_replica_uuid(vobinfo_t *vobh, tbs_uuid_t *uuid) {
    return vob__fwd<kObGetReplicaUuid, map_get_replica_uuid>(vobh, uuid);
}

// The map layer hands back a pointer, which is copied while still inside the frame. A lookup error
// is returned before the copy, so buf is then untouched.
tbs_status_t vob_ob_get_tag(vobinfo_t *vobh, int quiet, size_t size, char *buf) {
    return vob__frame<kObGetTag>(vobh, [&] {
        const char *tag = nullptr;
        tbs_status_t st = map_get_tag(vobh, quiet, &tag);
        return st ? st : copy_out(tag, size, buf, __LINE__);
    });
}

tbs_status_t vob_ob_get_mount_dir_pname(vobinfo_t *vobh, int quiet, int allow_tag, size_t size,
                                        char *buf) {
    return vob__frame<kObGetMountDirPname>(vobh, [&] {
        const char *p = nullptr;
        tbs_status_t st = map_get_mount_dir_pname(vobh, quiet, allow_tag, &p);
        return st ? st : copy_out(p, size, buf, __LINE__);
    });
}

// Builds "[uuid=mount]" in full before copying, so the caller gets the whole name or 1084. The
// punctuation adds three characters: a uuid text of 35 and a mount of 9 make 47, so size must be
// at least 48. A null mount leaves nothing after the equals sign.
tbs_status_t vob_ob_get_uvob_pname(vobinfo_t *vobh, int quiet, size_t size, char *buf) {
    return vob__frame<kObGetUvobPname>(vobh, [&] {
        const char *mount = nullptr;
        if (tbs_status_t st = map_get_mount_dir_pname(vobh, quiet, 1, &mount)) return st;
        tbs_oid_t oid{};
        if (tbs_status_t st = map_get_vob_oid(vobh, &oid)) return st;
        tbs_uuid_t uuid{};
        tbs_oid_to_uuid(&oid, &uuid);
        char text[64] = "";
        tbs_uuid_to_dstr(&uuid, text);
        std::string u = "[" + std::string(text) + "=" + (mount ? mount : "") + "]";
        return copy_out(u.c_str(), size, buf, __LINE__);
    });
}

tbs_status_t vob_ob_get_stg_pname(vobinfo_t *vobh, size_t size, char *buf) {
    return vob__frame<kObGetStgPname>(vobh, [&] {
        const char *p = nullptr;
        tbs_status_t st = map_get_stg_pname(vobh, &p);
        return st ? st : copy_out(p, size, buf, __LINE__);
    });
}

// The size limit is left to map_translate_vrel_pathname; copy_out plays no part here. The pool
// maps are fetched anew for each call.
tbs_status_t vob_ob_translate_pathname(vobinfo_t *vobh, const char *vrel, size_t size, char *buf) {
    return vob__frame<kObTranslatePathname>(vobh, [&] {
        map_poolmaps_t maps{};
        if (tbs_status_t st = map_get_poolmaps(vobh, &maps)) return st;
        return map_translate_vrel_pathname(&maps, vrel, size, buf);
    });
}

// The map call yields host before path, but the path is copied first. If the host then does not
// fit, path is already filled although the result is 1084, so use both buffers only on status 0.
tbs_status_t vob_ob_get_fsname(vobinfo_t *vobh, size_t size1, char *path, size_t size2,
                               char *host) {
    return vob__frame<kObGetFsname>(vobh, [&] {
        const char *h = nullptr, *p = nullptr;
        if (tbs_status_t st = map_get_fsname(vobh, &h, &p)) return st;
        if (tbs_status_t st = copy_out(p, size1, path, __LINE__)) return st;
        return copy_out(h, size2, host, __LINE__);
    });
}

// The frame gets a null handle because the handle is what this call is to find. Note that flag
// comes before vobh here and after it in the map call.
tbs_status_t vob_ob_vob_oid_to_vobh(const tbs_oid_t *vob_oid, int *flag, vobinfo_t **vobh) {
    return vob__frame<kObVobOidToVobh>(nullptr, [&] { return map_vob_oid_to_vobh(vob_oid, 0, vobh, flag); });
}

// A replica's object id converts to its uuid, so the lookup is a registration by uuid alone, with
// no host, no storage path and flag 0.
tbs_status_t vob_ob_replica_oid_to_vobh(const tbs_oid_t *replica_oid, vobinfo_t **vobh) {
    return vob__frame<kObReplicaOidToVobh>(nullptr, [&] {
        tbs_uuid_t uuid{};
        tbs_oid_to_uuid(replica_oid, &uuid);
        return map_register_replica(&uuid, nullptr, nullptr, 0, vobh);
    });
}

tbs_status_t vob_ob_mounted_vob_oid_to_vobh(const tbs_oid_t *vob_oid, vobinfo_t **vobh, int *flag) {
    return vob__frame<kObMountedVobOidToVobh>(nullptr, [&] {
        // Receives an answer the map call requires a cell for; it is dropped, and the caller sees
        // just flag.
        int via_rgy = 0;
        return map_vob_oid_to_vobh_genl(vob_oid, 0, 0, vobh, &via_rgy, flag);
    });
}

// Differs from the next call in the follow argument alone, 0 here and 1 there. Both go through the
// mount hook, so they answer TBS_ST_NOT_FOUND until vob_ob_set_hooks has installed one.
tbs_status_t vob_ob_mount_pname_to_vobh(const char *mount, vobinfo_t **vobh) {
    return vob__frame<kObMountPnameToVobh>(nullptr, [&] { return map_mount_pname_to_vobh(mount, 0, nullptr, vobh); });
}
tbs_status_t vob_ob_l_mount_pname_to_vobh(const char *mount, vobinfo_t **vobh) {
    return vob__frame<kObLMountPnameToVobh>(nullptr, [&] { return map_mount_pname_to_vobh(mount, 1, nullptr, vobh); });
}

tbs_status_t vob_ob_stg_pname_to_vobh(const char *stg_pname, int quiet, vobinfo_t **vobh) {
    return vob__frame<kObStgPnameToVobh>(nullptr, [&] { return map_stg_pname_to_vobh(stg_pname, quiet, 0, vobh); });
}

tbs_status_t vob_ob_stg_pname_to_vob_uuid(const char *stg_pname, tbs_oid_t *oid) {
    return vob__frame<kObStgPnameToVobUuid>(nullptr, [&] { return map_stg_pname_to_vob_uuid(stg_pname, oid); });
}

tbs_status_t vob_ob_stg_pname_to_replica_uuid(const char *stg_pname, tbs_uuid_t *uuid) {
    return vob__frame<kObStgPnameToReplicaUuid>(nullptr, [&] { return map_stg_pname_to_replica_uuid(stg_pname, uuid); });
}

// The lookup's status is dropped, so an item for which no name is written comes back as null, and
// callers have to test for that.
const char *vob_ob_stg_item_leaf_name(int item) {
    return vob__frame<kObStgItemLeafName>(nullptr, [&] {
        const char *leaf = nullptr;
        map_get_stg_item_leaf_name(item, &leaf);
        return leaf;
    });
}

tbs_status_t vob_ob_vrfy_stg_path(const adm_svch_t *svch, const char *stg_pname,
                                  const tbs_oid_t *vob_oid, const tbs_uuid_t *replica_uuid,
                                  vob_stg_path_status_t *verdict, tbs_oid_t *oid_found,
                                  tbs_uuid_t *replica_found) {
    return vob__frame<kObVrfyStgPath>(nullptr, [&]() -> tbs_status_t {
        int32_t kind = 0;
        adm_handle_t *h = nullptr;
        char *host = nullptr;
        if (tbs_status_t st = adm_get_svch_info(svch, &kind, &h, &host)) return st;
        const imsg_msg_table_t *t = _vob_vob_msg_table_adr();
        // Kind 0 is checked in this process; other kinds go through the adm handle. The local call
        // writes an int, hence the separate v, which is copied to verdict even when the status is
        // an error.
        if (kind == 0) {
            int v = 0;
            tbs_status_t st = map_vrfy_stg_path(stg_pname, vob_oid, replica_uuid, &v, oid_found,
                                                replica_found);
            if (verdict) *verdict = v;
            if (st) imsg_print(IMSG_TYPE_ERROR, t, kNoVerifyLocal, stg_pname, tbs_strerror(st));
            return st;
        }
        // Kind 1 sends a null host; the remaining kinds send the one that adm_get_svch_info gave.
        tbs_status_t st = adm_direct_vob_ob_vrfy_stg_path(h, kind == 1 ? nullptr : host, stg_pname,
                                                          vob_oid, replica_uuid, verdict,
                                                          oid_found, replica_found);
        // Status 1007 goes back to the caller without a message; other failures print two, the
        // second pointing at the same host.
        if (st && st != 1007) {
            const char *shown = host ? host : "";
            imsg_print(IMSG_TYPE_ERROR, t, kNoVerifyRemote, stg_pname, shown, tbs_strerror(st));
            imsg_print(IMSG_TYPE_ERROR, t, kAdminLog, shown);
        }
        return st;
    });
}

// Sets mode to 0 when the "replicated" attribute is absent, 1 when it is found without a value and
// 2 when it has one. Mode is written before the lookup, so it must not be null, and it stays 0 on
// error.
tbs_status_t vob_ob_get_sync_mode_from_string(char *attrs, int *mode) {
    *mode = 0;
    char *value = nullptr;
    tbs_status_t st = rgy_find_attrval(attrs, "replicated", &value);
    // Absence is a normal answer, so it must be caught before the general error test.
    if (st == TBS_ST_NOT_FOUND) return 0;
    if (st) return st;
    *mode = value ? 2 : 1;
    return 0;
}

// An entry with no attribute string counts as mode 0 with success, just like a string that lacks
// the attribute. Other read errors are traced and returned with mode still 0.
tbs_status_t vob_ob_get_sync_mode_from_entry(const rgy_entry_t *entry, int *mode) {
    return vob__frame<kObGetSyncModeFromEntry>(nullptr, [&]() -> tbs_status_t {
        *mode = 0;
        char attrs[1024] = "";
        tbs_status_t st = ob_getstring_from_entry(entry, attrs);
        if (st == TBS_ST_NOT_FOUND) return 0;
        if (st) {
            vob__trace2("ob_getstring_from_entry: %s\n", tbs_strerror(st));
            return st;
        }
        return vob_ob_get_sync_mode_from_string(attrs, mode);
    });
}
