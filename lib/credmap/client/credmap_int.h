// Inside the credential-mapping client: message places, the settings tests
// may change, the seven caches, and the helpers the mapping modules share.
#pragma once

#include "lib/credmap/client/credmap.h"

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char *CREDMAP_SUBSYS = "credmap/clnt";
const imsg_msg_table_t *credmap_tab();

// Places in the table "credmap".
enum : int {
    CREDMAP_MSG_NO_CREDENTIALS = 17,
    CREDMAP_MSG_LOCAL_MAP_FAILED = 28,
    CREDMAP_MSG_NOT_RECOGNIZED = 29,
    CREDMAP_MSG_MORE_INFO = 30,
    CREDMAP_MSG_REMOTE_GROUP = 37,
    CREDMAP_MSG_REMOTE_USER = 38,
    CREDMAP_MSG_REMOTE_MAP_FAILED = 39,
    CREDMAP_MSG_LOCAL_GROUP = 40,
    CREDMAP_MSG_LOCAL_USER = 41,
};

// Statuses of the mapping calls.
inline constexpr tbs_status_t CREDMAP_ST_DENIED = 1063, CREDMAP_ST_INVALID = 1072;

// ---- settings ----
// The defaults are the 15-s call time-out and the 3-s UDP retry wait.
struct credmap_times_t {
    struct timeval call_timeout;
    struct timeval retry_wait;
};
const credmap_times_t *credmap_times();
void credmap_set_times(const credmap_times_t *t);  // null restores the defaults

// ---- handles of one mapping call ----
// While a scope is open on the thread, a host whose service could not be
// reached is not tried again: credmap_open gives its first status at once.
// Scopes nest; the outermost one forgets.
struct credmap_attempts {
    credmap_attempts();
    ~credmap_attempts();
    credmap_attempts(const credmap_attempts &) = delete;
    credmap_attempts &operator=(const credmap_attempts &) = delete;
};
tbs_status_t credmap_open(const char *host, credmap_handle_t **out);

// ---- the caches ----
enum credmap_cache_id : int {
    CREDMAP_SAME_DOMAIN,
    CREDMAP_SID_LOC_RMT,
    CREDMAP_SID_RMT_LOC,
    CREDMAP_SID_POSIX,
    CREDMAP_POSIX_SID,
    CREDMAP_SID_NAME,
    CREDMAP_NAME_SID,
    CREDMAP_CACHES,
};
inline constexpr size_t CREDMAP_HOST_KEY = 66, CREDMAP_NAME_FIELD = 322,
                        CREDMAP_NAME_CACHED = 321;
enum : int { CREDMAP_KIND_USER = 0, CREDMAP_KIND_GROUP = 1 };
inline constexpr uint8_t CREDMAP_HOST_NT = 0x1, CREDMAP_HOST_MY_DOMAIN = 0x2;

// A host as the caches key it: lower case, NUL-padded.  ok is false for a
// null or empty host and for one longer than 65 characters, which never
// goes through the caches.
struct credmap_host_key_t {
    char text[CREDMAP_HOST_KEY];
    bool ok;
    explicit credmap_host_key_t(const char *host);
};

// Makes or opens the seven tables, once per process.
void credmap_caches_open();
// Test hook: forgets the tables and the per-process knowledge of hosts.
void credmap_caches_reset();
// The label and the open table of a cache (null when it could not be made).
const char *credmap_cache_label(int cache);
struct phash_t *credmap_cache_table(int cache);

// Every read checks the entry: a damaged one (a SID of another type or
// length, an unterminated name, a kind other than 0 or 1, unknown flag
// bits) is a miss.  NOBODY and DONTCARE keys are never entered; a key that
// is no real SID is never looked up.
bool credmap_cache_host_get(const credmap_host_key_t &host, uint8_t *flags);
void credmap_cache_host_put(const credmap_host_key_t &host, uint8_t flags);
bool credmap_cache_sid_get(int cache, const credmap_host_key_t &host, const credutl_sid_t &from,
                           credutl_sid_t *to);
void credmap_cache_sid_put(int cache, const credmap_host_key_t &host, const credutl_sid_t &from,
                           const credutl_sid_t &to);
bool credmap_cache_posix_get(const credmap_host_key_t &host, const credutl_sid_t &sid,
                             int32_t *id, int *kind);
void credmap_cache_posix_put(const credmap_host_key_t &host, const credutl_sid_t &sid,
                             int32_t id, int kind);
bool credmap_cache_name_get(const credmap_host_key_t &host, const credutl_sid_t &sid,
                            std::string *name);
// Names longer than 321 characters are not cached.
void credmap_cache_name_put(const credmap_host_key_t &host, const credutl_sid_t &sid,
                            const char *name);
// Keys hold at most the first 321 characters of the name.
bool credmap_cache_name_sid_get(const char *name, int kind, credutl_sid_t *sid);
void credmap_cache_name_sid_put(const char *name, int kind, const credutl_sid_t &sid);

// Whether a stored SID can be one: type 0 to 3, length 2 to 34.
bool credmap_sid_sound(const credutl_sid_t &sid);
// Neither NOBODY nor DONTCARE.
bool credmap_sid_real(const credutl_sid_t &sid);

// ---- credentials as the mapping works on them ----
struct credmap_sids_t {
    credutl_sid_t user;
    credutl_sid_t group;
    std::vector<credutl_sid_t> groups;
};
// The fixed form holds at most 32 groups; a count outside 0 to 32 counts
// as none.
credmap_sids_t credmap_sids_of(const credutl_sid_credentials_t &c);
credmap_sids_t credmap_sids_of(const credutl_whole_credentials_t &c);
void credmap_sids_to(const credmap_sids_t &s, credutl_sid_credentials_t *out);
// 0, or 1062 when the group array cannot be had.
tbs_status_t credmap_sids_to(const credmap_sids_t &s, credutl_whole_credentials_t *out);
// {NOBODY, NOBODY, one NOBODY group}.
credmap_sids_t credmap_sids_nobody();

// ---- hosts ----
// 1 when name is this machine's own name (null and empty included).
bool credmap_is_this_machine(const char *host);
// Forgets what the process remembers of hosts' names (test hook).
void credmap_forget_hosts();
// Enters a host whose kind is undetermined as neither Windows nor of this
// domain, once a handle on its service could be opened.
void credmap_note_host(const char *host, const credmap_host_kind_t &kind);
// Whether the host's service names accounts "[-]\name": asked once per
// host (getpwuid of 0), remembered in "Credmap SID rmt->name" and in the
// process.  handle: an open one to ask through, or null.
bool credmap_uses_unix_names(const char *host, const credmap_host_kind_t &kind,
                             credmap_handle_t *handle);
// The caller's own credentials for a host: for a UNIX-names host the user,
// the group and the groups that are domain accounts; otherwise all of them.
// complete: every group (the whole form), else at most 32.
tbs_status_t credmap_own_credentials(const char *host, const credmap_host_kind_t &kind,
                                     bool complete, credmap_sids_t *out);
// 1 when the SID is not an account of a domain (local, well-known, no NT SID).
bool credmap_sid_in_own_domains(const credutl_sid_t &sid);
// The names the service is asked about; 0, or 1001.
tbs_status_t credmap_names_for(bool unix_names, const credmap_sids_t &sids,
                               std::vector<std::string> *names);
// The names as the protocol's records; strings on the runtime heap.
tbs_status_t credmap_string_credentials(const std::vector<std::string> &names,
                                        credutl_string_credentials_t *out);
tbs_status_t credmap_whole_string_credentials(const std::vector<std::string> &names,
                                              credutl_whole_string_credentials_t *out);
// The domain part of a name (before the first '/' or '\'), empty when it
// has none, and the rest.
bool credmap_split_name(const std::string &name, std::string *domain, std::string *account);

// ---- mapping ----
tbs_status_t credmap_map_local_to_remote(const credmap_sids_t &local, const char *host,
                                         credmap_sids_t *remote, const credmap_host_kind_t &kind,
                                         bool whole, bool prime);
// Maps the caller's own credentials for the host to it unless every pair
// of them is in "Credmap SID loc->rmt" already.
void credmap_prime_remote(const char *host, const credmap_host_kind_t &kind);
tbs_status_t credmap_map_local_to_posix(const credmap_sids_t &local, const char *host,
                                        credutl_credentials_t *numeric,
                                        const credmap_host_kind_t &kind, bool prime);
// The SID of a name on this machine; false when it does not resolve.
bool credmap_name_to_local_sid(const std::string &name, int kind, credutl_sid_t *sid);
