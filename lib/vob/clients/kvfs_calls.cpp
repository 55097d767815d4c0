/*
 * Forwards file-transfer calls to the kvfs client through vob_call_double, so that a hook or
 * double registered under the call's name can answer instead. Each wrapper passes its name, a
 * lambda holding the real client call, and the plain arguments a double would receive. The getters
 * clear their output first, so it holds a definite value even if whoever answers writes nothing.
 * The wrappers keep no state; what lasts between calls lives in the handle.
 */
#include "lib/vob/clients/kvfs_calls.h"

#include <cstring>

#include "lib/ks/credutl.h"
#include "lib/kvfs/client/kvfs_clnt.h"
#include "lib/vob/names/vob_hook.h"

// Only mode 2 becomes true for the client; other modes all become false. open_flags reaches a
// double but plays no part in the real open.
tbs_status_t kvfs_get_handle_flags(const char *host, const tbs_uuid_t *replica, const char *path,
                                   int mode, int open_flags, kvfs_handle_t **h) {
    *h = nullptr;
    using sig = tbs_status_t(const char *, const tbs_uuid_t *, const char *, int, int,
                             kvfs_handle_t **);
    return vob_call_double<sig>(
        "kvfs_get_handle_flags", [&] { return kvfs_clnt_open(host, replica, path, mode == 2, h); },
        host, replica, path, mode, open_flags, h);
}

tbs_status_t kvfs_get_handle_addr(const uint8_t *addr, const char *host, const tbs_uuid_t *replica,
                                  int open_flags, kvfs_handle_t **h) {
    *h = nullptr;
    using sig = tbs_status_t(const uint8_t *, const char *, const tbs_uuid_t *, int, kvfs_handle_t **);
    return vob_call_double<sig>(
        "kvfs_get_handle_addr", [&] { return kvfs_clnt_open_addr(addr, host, replica, h); }, addr,
        host, replica, open_flags, h);
}

tbs_status_t kvfs_get_attribute(kvfs_handle_t *h, uint32_t *attrs) {
    *attrs = 0;
    return vob_call_double<tbs_status_t(kvfs_handle_t *, uint32_t *)>(
        "kvfs_get_attribute",
        [&] {
            *attrs = kvfs_clnt_attributes(h);
            // The client call yields the attributes themselves, so this path always reports
            // success.
            return 0;
        },
        h, attrs);
}

tbs_status_t kvfs_get_addr(kvfs_handle_t *h, uint8_t *addr) {
    // addr must have room for KVFS_ADDR_SIZE bytes, as the whole of it is cleared before the call.
    std::memset(addr, 0, KVFS_ADDR_SIZE);
    return vob_call_double<tbs_status_t(kvfs_handle_t *, uint8_t *)>(
        "kvfs_get_addr", [&] { return kvfs_clnt_addr(h, addr) == 0 ? 0 : TBS_ST_NOT_FOUND; }, h,
        addr);
}

// The status is dropped and the caller's pointer is nulled whoever answered. h itself must not be
// null.
void kvfs_free_handle(kvfs_handle_t **h) {
    vob_call_double<tbs_status_t(kvfs_handle_t **)>("kvfs_free_handle", [&] {
        kvfs_clnt_free(h);
        return 0;
    }, h);
    *h = nullptr;
}

// arg is there for a double to see; the real contact takes the handle alone.
tbs_status_t kvfs_contact(kvfs_handle_t *h, int arg) {
    return vob_call_double<tbs_status_t(kvfs_handle_t *, int)>(
        "kvfs_contact", [&] { return kvfs_clnt_contact(h); }, h, arg);
}

tbs_status_t kvfs_store_file(kvfs_handle_t *h, const char *local, const char *remote,
                             tbs_fstat_db_t *rec) {
    using sig = tbs_status_t(kvfs_handle_t *, const char *, const char *, tbs_fstat_db_t *);
    return vob_call_double<sig>(
        "kvfs_store_file", [&] { return kvfs_clnt_store(h, local, remote, rec); }, h, local, remote,
        rec);
}

// The source comes first here as in kvfs_store_file, so local and remote trade places between the
// two calls.
tbs_status_t kvfs_retrieve_file(kvfs_handle_t *h, const char *remote, const char *local,
                                tbs_fstat_db_t *rec) {
    using sig = tbs_status_t(kvfs_handle_t *, const char *, const char *, tbs_fstat_db_t *);
    return vob_call_double<sig>(
        "kvfs_retrieve_file", [&] { return kvfs_clnt_retrieve(h, remote, local, rec); }, h, remote,
        local, rec);
}

tbs_status_t kvfs_get_fstat(kvfs_handle_t *h, const char *remote, int flag, tbs_fstat_db_t *rec) {
    using sig = tbs_status_t(kvfs_handle_t *, const char *, int, tbs_fstat_db_t *);
    return vob_call_double<sig>(
        "kvfs_get_fstat", [&] { return kvfs_clnt_get_fstat(h, remote, flag, rec); }, h, remote, flag,
        rec);
}

// The credentials are a credutl_sid_credentials_t.
tbs_status_t kvfs_handle_set_credentials(kvfs_handle_t *h, void *creds) {
    return vob_call_double<tbs_status_t(kvfs_handle_t *, void *)>(
        "kvfs_handle_set_credentials",
        [&] { return kvfs_clnt_set_credentials(h, static_cast<const credutl_sid_credentials_t *>(creds)); },
        h, creds);
}
