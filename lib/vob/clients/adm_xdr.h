// Messages of the administrative server's protocol (program 390523,
// version 1): the request head, the records and the request and reply of
// every procedure, each with one XDR routine that encodes, decodes or frees
// by the stream's operation.
//
// Wire rules:
//  - a request starts with the version word (sent as 0; a decoded word whose
//    lowest byte is not 0 is refused) and, except for procedure 1, the
//    binding flag 1;
//  - a reply starts with its status; the fields follow, most of them
//    optional (a present flag, then the value);
//  - texts travel as a signed length (-1 for null) and the bytes;
//  - a counted list is an optional int count, then a present flag, the
//    array's own count (which must equal the count) and the elements;
//  - a byte array is a count, then one unit per byte; a decoded count above
//    the maximum field before it, or above what the stream holds, is refused.
// Decoding allocates on the XDR layer's heap; the free direction of the
// same routine releases it, whatever state a failed decode left.
#pragma once

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/ks/credutl.h"
#include "lib/ks/xdr.h"
#include "lib/tbs/tbs_vob_xdr.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

inline constexpr uint32_t ADMIN_PROGRAM = 390523, ADMIN_VERSION = 1;

// ---- heads and records ----

struct adm_req_head_t {
    int32_t version;  // 0
    int32_t binding;  // 1: stands for the client's handle; no data follows
};

struct adm_log_rec_t {
    pid_t pid;
    time_t time;
    char *text;
    int32_t level;
    char *source;
};

struct adm_log_desc_t {
    char *name;
    char *path;
    int32_t kind;
};

struct adm_rinfo_handle_t {
    int32_t id;
    time_t time;
};

struct adm_rinfo_item_t {
    char *name;
    char *value;
};

struct adm_view_info_entry_t {
    int32_t kind;
    int32_t state;
    uint32_t value;
    time_t time;
    char *host;
    char *path;
    char *tag;
};

struct adm_view_info_list_t {
    uint32_t count;
    adm_view_info_entry_t *entries;
};

inline constexpr int ADM_NIMFS_WORDS = 17;
struct adm_nimfs_settings_t {
    uint32_t words[ADM_NIMFS_WORDS];
};

// A byte array as it travels: a count, then one unit per byte.
struct adm_bytes_t {
    uint32_t len;
    uint8_t *val;
};

// ---- requests ----

struct adm_contact_req_t {  // 1: no binding flag
    int32_t version;
    uint32_t value;
};
struct adm_null_req_t {  // 5, 47
    adm_req_head_t head;
};
struct adm_text_req_t {  // 2
    adm_req_head_t head;
    char *text;
};
struct adm_text2_req_t {  // 20, 22, 25, 51
    adm_req_head_t head;
    char *text1;
    char *text2;
};
struct adm_long_req_t {  // 3
    adm_req_head_t head;
    int32_t value;
};
struct adm_word_req_t {  // 21, 43
    adm_req_head_t head;
    uint32_t value;
};
struct adm_log_get_req_t {  // 4
    adm_req_head_t head;
    int32_t session;
    int32_t count;
    int32_t kind;
};
struct adm_log_position_req_t {  // 6
    adm_req_head_t head;
    int32_t session;
    int32_t whence;
    time_t time;
};
struct adm_view_vrfy_req_t {  // 23
    adm_req_head_t head;
    char *host;
    char *path;
    tbs_uuid_t *uuid;
};
struct adm_vob_vrfy_req_t {  // 24
    adm_req_head_t head;
    char *host;  // may be null
    char *path;
    tbs_oid_t *vob;
    tbs_uuid_t *replica;
};
struct adm_rinfo_list_req_t {  // 26
    adm_req_head_t head;
    char *name;
    tbs_uuid_t uuid1;
    tbs_uuid_t uuid2;
};
struct adm_rinfo_open_req_t {  // 27
    adm_req_head_t head;
    char *name;
    tbs_uuid_t uuid1;
    tbs_uuid_t uuid2;
    time_t time;
};
struct adm_rinfo_get_req_t {  // 28
    adm_req_head_t head;
    int32_t id;
    time_t time;
    int32_t count;
};
struct adm_rinfo_close_req_t {  // 29
    adm_req_head_t head;
    int32_t id;
    time_t time;
};
struct adm_prop_get2_req_t {  // 30, 32
    adm_req_head_t head;
    size_t size1;
    size_t size2;
};
struct adm_prop_set2_req_t {  // 31, 33: each array at most its length
    adm_req_head_t head;
    size_t len1;
    size_t len2;
    adm_bytes_t bytes1;
    adm_bytes_t bytes2;
};
struct adm_prop_get1_req_t {  // 34, 37 to 40
    adm_req_head_t head;
    size_t size;
};
struct adm_stg_view_create_req_t {  // 44
    adm_req_head_t head;
    tbs_uuid_t *uuid1;
    char *text1;
    credutl_sid_credentials_t *creds;
    tbs_uuid_t *uuid2;
    char *text2;
    tbs_fmode_t mode;
    char *text3;
    size_t size;
};
struct adm_stg_view_delete_req_t {  // 45
    adm_req_head_t head;
    credutl_sid_credentials_t *creds;
    tbs_uuid_t *uuid;
    char *text;
};
struct adm_nimfs_set_req_t {  // 48
    adm_req_head_t head;
    uint32_t flags;
    adm_nimfs_settings_t *settings;
};

// ---- replies ----

struct adm_status_rep_t {
    tbs_status_t status;
};
struct adm_contact_rep_t {
    tbs_status_t status;
    uint32_t *value;
};
struct adm_log_open_rep_t {
    tbs_status_t status;
    int32_t *kind;
    int32_t *session;
};
struct adm_log_get_rep_t {
    tbs_status_t status;
    int32_t *count;
    adm_log_rec_t **list;  // the out-cell holding the array
};
struct adm_log_list_rep_t {
    tbs_status_t status;
    int32_t *count;
    adm_log_desc_t **list;
};
struct adm_view_get_info_rep_t {
    tbs_status_t status;
    tbs_uuid_t *uuid;
    credutl_string_credentials_t *creds;
    tbs_fmode_t *mode;
    adm_view_info_list_t *list;
    tbs_text_mode_t *text_mode;
    uint32_t *value;
};
struct adm_view_vrfy_rep_t {
    tbs_status_t status;
    int32_t *state;
    tbs_uuid_t *uuid;
};
struct adm_vob_vrfy_rep_t {
    tbs_status_t status;
    vob_stg_path_status_t *verdict;
    tbs_oid_t *vob;
    tbs_uuid_t *replica;
};
struct adm_enum_rep_t {
    tbs_status_t status;
    int32_t *value;
};
struct adm_rinfo_list_rep_t {
    tbs_status_t status;
    int32_t *count;
    time_t **list;
};
struct adm_rinfo_open_rep_t {
    tbs_status_t status;
    adm_rinfo_handle_t *handle;
};
struct adm_rinfo_get_rep_t {
    tbs_status_t status;
    int32_t *count;
    adm_rinfo_item_t **list;
};
struct adm_prop_get2_rep_t {
    tbs_status_t status;
    size_t max1;
    size_t max2;
    size_t *len1;
    size_t *len2;
    adm_bytes_t bytes1;  // at most max1 bytes
    adm_bytes_t bytes2;  // at most max2 bytes
};
struct adm_prop_get1_rep_t {
    tbs_status_t status;
    size_t max;
    size_t *len;
    adm_bytes_t bytes;  // at most max bytes
};
struct adm_stg_view_create_rep_t {
    tbs_status_t status;
    size_t size;
    char *text;
};
struct adm_nimfs_get_rep_t {
    tbs_status_t status;
    uint32_t *flags;
    adm_nimfs_settings_t *settings;
};

// The procedures: X(number, name, client name, request, reply, retries).
// The client name is the one the client's messages use; retries is 1 when
// the call entry retries through err_routine.
#define ADM_PROC_TABLE(X)                                                                        \
    X(1, admin_contact_call, admin_contact_call, adm_contact_req_t, adm_contact_rep_t, 0)       \
    X(2, adm_log_open_session_if, adm_log_open_session_if, adm_text_req_t, adm_log_open_rep_t, 1) \
    X(3, adm_log_close_session_if, adm_log_close_session_if, adm_long_req_t, adm_status_rep_t, 1) \
    X(4, adm_log_get_if, adm_log_get_if, adm_log_get_req_t, adm_log_get_rep_t, 1)               \
    X(5, adm_log_list_if, adm_log_list_if, adm_null_req_t, adm_log_list_rep_t, 1)               \
    X(6, adm_log_position_if, adm_log_position_if, adm_log_position_req_t, adm_status_rep_t, 1) \
    X(20, adm_rgy_prep_backup, adm_rgy_prep_backup, adm_text2_req_t, adm_status_rep_t, 1)       \
    X(21, adm_rgy_undo_prep, adm_rgy_undo_prep, adm_word_req_t, adm_status_rep_t, 1)            \
    X(22, adm_view_get_info, adm_view_get_info, adm_text2_req_t, adm_view_get_info_rep_t, 0)    \
    X(23, adm_view_vrfy_stg_path, adm_view_vrfy_stg_path, adm_view_vrfy_req_t,                  \
      adm_view_vrfy_rep_t, 0)                                                                    \
    X(24, adm_vob_ob_vrfy_stg_path, adm_vob_ob_vrfy_stg_path, adm_vob_vrfy_req_t,               \
      adm_vob_vrfy_rep_t, 0)                                                                     \
    X(25, adm_vrfy_hostname_r, adm_vrfy_hostname_r, adm_text2_req_t, adm_enum_rep_t, 0)         \
    X(26, adm_rinfo_list, adm_rinfo_list, adm_rinfo_list_req_t, adm_rinfo_list_rep_t, 0)        \
    X(27, adm_rinfo_open, adm_rinfo_open, adm_rinfo_open_req_t, adm_rinfo_open_rep_t, 0)        \
    X(28, adm_rinfo_get, adm_rinfo_get, adm_rinfo_get_req_t, adm_rinfo_get_rep_t, 0)            \
    X(29, adm_rinfo_close, adm_rinfo_close, adm_rinfo_close_req_t, adm_status_rep_t, 0)         \
    X(30, adm_prop_get_region_names_if, adm_prop_get_region_names_if, adm_prop_get2_req_t,      \
      adm_prop_get2_rep_t, 1)                                                                    \
    X(31, adm_prop_set_region_names_if, adm_prop_set_region_names_if, adm_prop_set2_req_t,      \
      adm_status_rep_t, 1)                                                                       \
    X(32, adm_prop_get_registry_hostnames_if, adm_prop_get_registry_hostnames_if,               \
      adm_prop_get2_req_t, adm_prop_get2_rep_t, 1)                                               \
    X(33, adm_prop_set_registry_hostnames_if, adm_prop_set_registry_hostnames_if,               \
      adm_prop_set2_req_t, adm_status_rep_t, 1)                                                  \
    X(34, adm_prop_get_executables_directory_if, adm_prop_get_executables_directory_if,         \
      adm_prop_get1_req_t, adm_prop_get1_rep_t, 1)                                               \
    X(37, adm_prop_get_automount_prefix_if, adm_prop_get_automount_prefix_if,                   \
      adm_prop_get1_req_t, adm_prop_get1_rep_t, 1)                                               \
    X(38, adm_prop_get_alternate_hostnames_if, adm_prop_get_alternate_hostnames_if,             \
      adm_prop_get1_req_t, adm_prop_get1_rep_t, 1)                                               \
    X(39, adm_prop_get_product_versions_if, adm_prop_get_product_versions_if,                   \
      adm_prop_get1_req_t, adm_prop_get1_rep_t, 1)                                               \
    X(40, adm_prop_get_product_components_if, adm_prop_get_product_components_if,               \
      adm_prop_get1_req_t, adm_prop_get1_rep_t, 1)                                               \
    X(43, adm_prop_check_admin_access_if, adm_prop_check_admin_access_if, adm_word_req_t,       \
      adm_status_rep_t, 1)                                                                       \
    X(44, adm_stg_view_create_if, adm_stg_view_create_remote, adm_stg_view_create_req_t,        \
      adm_stg_view_create_rep_t, 0)                                                              \
    X(45, adm_stg_view_delete_if, adm_stg_view_delete_remote, adm_stg_view_delete_req_t,        \
      adm_status_rep_t, 0)                                                                       \
    X(47, adm_prop_get_nimfs_settings_if, adm_prop_get_nimfs_settings_if, adm_null_req_t,       \
      adm_nimfs_get_rep_t, 1)                                                                    \
    X(48, adm_prop_set_nimfs_settings_if, adm_prop_set_nimfs_settings_if, adm_nimfs_set_req_t,  \
      adm_status_rep_t, 1)                                                                       \
    X(51, adm_stg_hostname_create_if, adm_stg_hostname_create_if, adm_text2_req_t,              \
      adm_status_rep_t, 0)

enum adm_proc_t : uint32_t {
#define ADM_X(n, name, cname, req, rep, retry) ADM_PROC_##name = n,
    ADM_PROC_TABLE(ADM_X)
#undef ADM_X
};

// ---- routines ----

int xdr_adm_req_head_t(ks_xdr_t *x, adm_req_head_t *p);
int xdr_adm_log_rec_t(ks_xdr_t *x, adm_log_rec_t *p);
int xdr_adm_log_desc_t(ks_xdr_t *x, adm_log_desc_t *p);
int xdr_adm_rinfo_handle_t(ks_xdr_t *x, adm_rinfo_handle_t *p);
int xdr_adm_rinfo_item_t(ks_xdr_t *x, adm_rinfo_item_t *p);
int xdr_adm_view_info_entry_t(ks_xdr_t *x, adm_view_info_entry_t *p);
// The count, then the array's own count (at most the count; a decode sets
// the count to it) and the entries.
int xdr_adm_view_info_list_t(ks_xdr_t *x, adm_view_info_list_t *p);
int xdr_adm_nimfs_settings_t(ks_xdr_t *x, adm_nimfs_settings_t *p);

#define ADM_DECLARE(T) int xdr_##T(ks_xdr_t *x, T *p);
ADM_DECLARE(adm_contact_req_t)
ADM_DECLARE(adm_null_req_t)
ADM_DECLARE(adm_text_req_t)
ADM_DECLARE(adm_text2_req_t)
ADM_DECLARE(adm_long_req_t)
ADM_DECLARE(adm_word_req_t)
ADM_DECLARE(adm_log_get_req_t)
ADM_DECLARE(adm_log_position_req_t)
ADM_DECLARE(adm_view_vrfy_req_t)
ADM_DECLARE(adm_vob_vrfy_req_t)
ADM_DECLARE(adm_rinfo_list_req_t)
ADM_DECLARE(adm_rinfo_open_req_t)
ADM_DECLARE(adm_rinfo_get_req_t)
ADM_DECLARE(adm_rinfo_close_req_t)
ADM_DECLARE(adm_prop_get2_req_t)
ADM_DECLARE(adm_prop_set2_req_t)
ADM_DECLARE(adm_prop_get1_req_t)
ADM_DECLARE(adm_stg_view_create_req_t)
ADM_DECLARE(adm_stg_view_delete_req_t)
ADM_DECLARE(adm_nimfs_set_req_t)
ADM_DECLARE(adm_status_rep_t)
ADM_DECLARE(adm_contact_rep_t)
ADM_DECLARE(adm_log_open_rep_t)
ADM_DECLARE(adm_log_get_rep_t)
ADM_DECLARE(adm_log_list_rep_t)
ADM_DECLARE(adm_view_get_info_rep_t)
ADM_DECLARE(adm_view_vrfy_rep_t)
ADM_DECLARE(adm_vob_vrfy_rep_t)
ADM_DECLARE(adm_enum_rep_t)
ADM_DECLARE(adm_rinfo_list_rep_t)
ADM_DECLARE(adm_rinfo_open_rep_t)
ADM_DECLARE(adm_rinfo_get_rep_t)
ADM_DECLARE(adm_prop_get2_rep_t)
ADM_DECLARE(adm_prop_get1_rep_t)
ADM_DECLARE(adm_stg_view_create_rep_t)
ADM_DECLARE(adm_nimfs_get_rep_t)
#undef ADM_DECLARE

// The request and reply routines of a procedure, by number (null for a
// number the protocol does not have), with the sizes of their records.
struct adm_proc_info_t {
    uint32_t proc;
    const char *name;         // the procedure's name
    const char *client_name;  // the name the client's messages use
    int (*req)(ks_xdr_t *, void *);
    uint32_t req_size;
    int (*rep)(ks_xdr_t *, void *);
    uint32_t rep_size;
    int retries;
    ks_xdrproc_t req_proc;  // the same routines as the RPC layer takes them
    ks_xdrproc_t rep_proc;
};
const adm_proc_info_t *adm_proc_info(uint32_t proc);
// All 31, in number order; *count gets their number.
const adm_proc_info_t *adm_procs(size_t *count);
