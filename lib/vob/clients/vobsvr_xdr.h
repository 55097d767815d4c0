// The records of the storage-pool protocol (program 390514, version 3)
// and their XDR routines.  Every request starts with vobsvr_hdr_req_t,
// every reply with vobsvr_hdr_reply_t; a reply's result fields follow
// only when its status is 0, except the contact reply and the
// protect-list reply, whose fields always follow.
//
// Wire rules: the stamp is one signed unit (orvo_xdr_int64); pathnames
// are a signed length (-1: none, 0: empty) and the bytes, with every "\"
// sent as "/"; optional strings are a presence bool and a string.  A
// pathname field that names a caller's buffer (`*_size` nonzero) is
// decoded into it and fails when the text does not fit; otherwise decode
// allocates and free releases.  The protect list holds at most
// VOBSVR_MAX_PROTECT_LIST names: a larger count fails before anything is
// allocated.  Decoders allocate no more than the bytes left in the
// stream; a failed decode leaves only what free releases.
#pragma once

#include <cstdint>
#include <string>

#include "include/credutl_sid.h"
#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/ks/credutl.h"
#include "lib/ks/xdr.h"
#include "lib/tbs/tbs_acl.h"

inline constexpr uint32_t VOBSVR = 390514;
inline constexpr uint32_t VOBSVR_VERS = 3;
inline constexpr uint32_t VOBSVR_MAX_PROTECT_LIST = 50;
inline constexpr uint32_t VOBSVR_MAX_PNAME = 1023;  // characters of a returned pathname

enum vobsvr_proc_t : uint32_t {
    VOBSVR_NULL = 0,
    VOBSVR_CONTACT = 1,
    VOBSVR_SERVER_EXIT = 2,
    VOBSVR_GET_TIME = 3,
    VOBSVR_RENAME_CONTAINER = 10,
    VOBSVR_FSYNC_CONTAINER = 11,
    VOBSVR_SYMLINK = 12,
    VOBSVR_FEATURE_CHECK = 14,
    VOBSVR_REMOVE_CONTAINER = 15,
    VOBSVR_REPLACE_CONTAINER = 16,
    VOBSVR_PRESERVING_CONTAINER = 17,
    VOBSVR_SETUP = 19,
    VOBSVR_CREATE_CONTAINER = 28,
    VOBSVR_PROTECT_CONTAINER_V8 = 29,
    VOBSVR_CHECK_CONTAINER_PROTECTIONS_V8 = 30,
    VOBSVR_GET_VOB_OWNER = 31,
    VOBSVR_REMOVE_CONTAINER_RIGHTS = 34,
    VOBSVR_MAKE_CONTAINER_PERMANENT_V8 = 36,
    VOBSVR_MAKE_CONTAINER_PERMANENT = 37,
    VOBSVR_PROTECT_CONTAINER = 38,
    VOBSVR_CHECK_CONTAINER_PROTECTIONS = 39,
    VOBSVR_CHECK_FS_ACLS = 40,
    VOBSVR_PROTECT_CONTAINER_LIST = 41,
    VOBSVR_LOCK_SERVER = 42,
};

// Check-protections flags.
inline constexpr uint32_t VOBSVR_CHECK_MISSING = 1;
inline constexpr uint32_t VOBSVR_CHECK_DIFFERS = 2;

struct vobsvr_hdr_req_t {
    int64_t stamp;      // one unit on the wire
    uint32_t sequence;
    tbs_uuid_t uuid;
};
struct vobsvr_hdr_reply_t {
    uint32_t sequence;
    tbs_status_t status;
};

// The part of an effective ACL that maps onto a container's protection;
// all zero (no ACL) is the null value.
struct vob_eacl_obj_mappable_t {
    vob_mtype_t mtype;
    tbs_sid_acl_h_t acl;
    tbs_acl_permission_set_t permissions;
};
inline constexpr vob_eacl_obj_mappable_t vob_eacl_obj_mappable_t_NULL{0, nullptr, 0};
bool vob_eacl_obj_mappable_is_null(const vob_eacl_obj_mappable_t *m);

// A pathname the decoder may put into a caller's buffer of `size` bytes
// (0: on the heap).
struct vobsvr_pname_out_t {
    char *pname;
    uint32_t size;
};

struct vobsvr_null_req_t { vobsvr_hdr_req_t hdr; };
struct vobsvr_null_reply_t { vobsvr_hdr_reply_t hdr; };

struct vobsvr_contact_req_t { vobsvr_hdr_req_t hdr; uint32_t level; };
struct vobsvr_contact_reply_t { vobsvr_hdr_reply_t hdr; uint32_t level; tbs_uuid_t server_uuid; };

struct vobsvr_get_time_reply_t { vobsvr_hdr_reply_t hdr; tbs_timeval_t time; };

struct vobsvr_rename_container_req_t { vobsvr_hdr_req_t hdr; char *from; char *to; };
struct vobsvr_fsync_container_req_t { vobsvr_hdr_req_t hdr; char *pname; };
struct vobsvr_symlink_req_t { vobsvr_hdr_req_t hdr; char *pname; char *pname2; };

struct vobsvr_feature_check_req_t { vobsvr_hdr_req_t hdr; char *feature; int32_t level; };
struct vobsvr_feature_check_reply_t { vobsvr_hdr_reply_t hdr; int32_t result; char *note; };

struct vobsvr_remove_container_req_t { vobsvr_hdr_req_t hdr; char *pname; };
struct vobsvr_replace_container_req_t { vobsvr_hdr_req_t hdr; char *pname; char *replacement; };
struct vobsvr_preserving_container_req_t { vobsvr_hdr_req_t hdr; char *pname; };
struct vobsvr_preserving_container_reply_t { vobsvr_hdr_reply_t hdr; int32_t preserving; };
struct vobsvr_setup_req_t { vobsvr_hdr_req_t hdr; int32_t reserved; };

struct vobsvr_create_container_req_t {
    vobsvr_hdr_req_t hdr;
    char *pname;
    int32_t unique;  // bool
    credutl_sid_credentials_t creds;
    uint32_t type;   // 1 file, 2 directory
    uint32_t mode;
    uint32_t result_size;
};
struct vobsvr_create_container_reply_t {
    vobsvr_hdr_reply_t hdr;
    uint32_t length;
    vobsvr_pname_out_t created;
};

struct vobsvr_protect_container_v8_req_t {
    vobsvr_hdr_req_t hdr;
    char *pname;
    credutl_sid_credentials_t creds;
    uint32_t mode;
};
using vobsvr_check_container_protections_v8_req_t = vobsvr_protect_container_v8_req_t;
struct vobsvr_check_container_protections_v8_reply_t {
    vobsvr_hdr_reply_t hdr;
    uint32_t flags;
    char *report;
};

struct vobsvr_get_vob_owner_reply_t { vobsvr_hdr_reply_t hdr; credutl_sid_credentials_t owner; };

struct vobsvr_remove_container_rights_req_t { vobsvr_hdr_req_t hdr; char *pname; uint32_t rights; };

struct vobsvr_make_container_permanent_v8_req_t {
    vobsvr_hdr_req_t hdr;
    char *tmp_pname;
    char *perm_pname;
    int32_t unique;  // bool
    uint32_t reserved;
    uint32_t result_size;
};
struct vobsvr_make_container_permanent_req_t {
    vobsvr_hdr_req_t hdr;
    char *tmp_pname;
    char *perm_pname;
    int32_t unique;
    uint32_t reserved;
    uint32_t result_size;
    int32_t apply_acl;  // bool
    credutl_sid_credentials_t creds;
    uint32_t mode;
    vob_eacl_obj_mappable_t eacl;
};
struct vobsvr_make_container_permanent_reply_t {
    vobsvr_hdr_reply_t hdr;
    uint32_t length;
    vobsvr_pname_out_t used;
    uint64_t size;
    tbs_timeval_t time;
};

struct vobsvr_protect_container_req_t {
    vobsvr_hdr_req_t hdr;
    char *pname;
    credutl_sid_credentials_t creds;
    uint32_t mode;
    vob_eacl_obj_mappable_t eacl;
};
using vobsvr_check_container_protections_req_t = vobsvr_protect_container_req_t;
struct vobsvr_check_container_protections_reply_t {
    vobsvr_hdr_reply_t hdr;
    uint32_t flags;
    int32_t truncated;
    char *report;
};

struct vobsvr_check_fs_acls_req_t { vobsvr_hdr_req_t hdr; char *pname; vob_eacl_obj_mappable_t eacl; };
struct vobsvr_check_fs_acls_reply_t { vobsvr_hdr_reply_t hdr; int32_t result; };

struct vobsvr_protect_container_list_req_t {
    vobsvr_hdr_req_t hdr;
    credutl_sid_credentials_t creds;
    uint32_t mode;
    vob_eacl_obj_mappable_t eacl;
    uint32_t count;
    char **pnames;
};
struct vobsvr_protect_container_list_reply_t { vobsvr_hdr_reply_t hdr; int32_t failed_index; };

// Records that no procedure of version 3 carries.
struct vobsvr_protect_stg_as_client_req_t {
    vobsvr_hdr_req_t hdr;
    credutl_sid_t user;
    credutl_sid_t group;
    uint32_t word;
};
using vobsvr_unprotect_stg_as_client_req_t = vobsvr_protect_stg_as_client_req_t;
struct vobsvr_protect_stg_as_client_reply_t { vobsvr_hdr_reply_t hdr; char *text; };  // <= 255
using vobsvr_unprotect_stg_as_client_reply_t = vobsvr_protect_stg_as_client_reply_t;
struct vobsvr_create_do_container_req_t {
    vobsvr_hdr_req_t hdr;
    tbs_uuid_t uuid;
    uint32_t word;
    char *pname;
    uint32_t size;
};
struct vobsvr_create_do_container_reply_t { vobsvr_hdr_reply_t hdr; char *pname; tbs_fstat_t fstat; };

// ---- routines ----
int xdr_vobsvr_hdr_req_t(ks_xdr_t *x, vobsvr_hdr_req_t *p);
int xdr_vobsvr_hdr_reply_t(ks_xdr_t *x, vobsvr_hdr_reply_t *p);
int xdr_vob_eacl_obj_mappable_t(ks_xdr_t *x, vob_eacl_obj_mappable_t *p);
// A container pathname: "\" travels as "/".  A decoded one whose wire
// bytes held a NUL is noted (the text stops at the NUL; the bytes stay as
// they came) until it is freed.
int xdr_vobsvr_pname(ks_xdr_t *x, char **pp);
// Whether the decoded pathname p held a NUL on the wire; its wire bytes.
bool vobsvr_pname_held_nul(const char *p, std::string *wire = nullptr);
void vobsvr_pname_forget_nuls();
int xdr_vobsvr_pname_out(ks_xdr_t *x, vobsvr_pname_out_t *p);

int xdr_vobsvr_null_req_t(ks_xdr_t *x, vobsvr_null_req_t *p);
int xdr_vobsvr_null_reply_t(ks_xdr_t *x, vobsvr_null_reply_t *p);
int xdr_vobsvr_contact_req_t(ks_xdr_t *x, vobsvr_contact_req_t *p);
int xdr_vobsvr_contact_reply_t(ks_xdr_t *x, vobsvr_contact_reply_t *p);
int xdr_vobsvr_get_time_reply_t(ks_xdr_t *x, vobsvr_get_time_reply_t *p);
int xdr_vobsvr_rename_container_req_t(ks_xdr_t *x, vobsvr_rename_container_req_t *p);
int xdr_vobsvr_fsync_container_req_t(ks_xdr_t *x, vobsvr_fsync_container_req_t *p);
int xdr_vobsvr_symlink_req_t(ks_xdr_t *x, vobsvr_symlink_req_t *p);
int xdr_vobsvr_feature_check_req_t(ks_xdr_t *x, vobsvr_feature_check_req_t *p);
int xdr_vobsvr_feature_check_reply_t(ks_xdr_t *x, vobsvr_feature_check_reply_t *p);
int xdr_vobsvr_remove_container_req_t(ks_xdr_t *x, vobsvr_remove_container_req_t *p);
int xdr_vobsvr_replace_container_req_t(ks_xdr_t *x, vobsvr_replace_container_req_t *p);
int xdr_vobsvr_preserving_container_req_t(ks_xdr_t *x, vobsvr_preserving_container_req_t *p);
int xdr_vobsvr_preserving_container_reply_t(ks_xdr_t *x, vobsvr_preserving_container_reply_t *p);
int xdr_vobsvr_setup_req_t(ks_xdr_t *x, vobsvr_setup_req_t *p);
int xdr_vobsvr_create_container_req_t(ks_xdr_t *x, vobsvr_create_container_req_t *p);
int xdr_vobsvr_create_container_reply_t(ks_xdr_t *x, vobsvr_create_container_reply_t *p);
int xdr_vobsvr_protect_container_v8_req_t(ks_xdr_t *x, vobsvr_protect_container_v8_req_t *p);
int xdr_vobsvr_check_container_protections_v8_req_t(
    ks_xdr_t *x, vobsvr_check_container_protections_v8_req_t *p);
int xdr_vobsvr_check_container_protections_v8_reply_t(
    ks_xdr_t *x, vobsvr_check_container_protections_v8_reply_t *p);
int xdr_vobsvr_get_vob_owner_reply_t(ks_xdr_t *x, vobsvr_get_vob_owner_reply_t *p);
int xdr_vobsvr_remove_container_rights_req_t(ks_xdr_t *x, vobsvr_remove_container_rights_req_t *p);
int xdr_vobsvr_make_container_permanent_v8_req_t(ks_xdr_t *x,
                                                 vobsvr_make_container_permanent_v8_req_t *p);
int xdr_vobsvr_make_container_permanent_req_t(ks_xdr_t *x,
                                              vobsvr_make_container_permanent_req_t *p);
int xdr_vobsvr_make_container_permanent_reply_t(ks_xdr_t *x,
                                                vobsvr_make_container_permanent_reply_t *p);
int xdr_vobsvr_protect_container_req_t(ks_xdr_t *x, vobsvr_protect_container_req_t *p);
int xdr_vobsvr_check_container_protections_req_t(ks_xdr_t *x,
                                                 vobsvr_check_container_protections_req_t *p);
int xdr_vobsvr_check_container_protections_reply_t(ks_xdr_t *x,
                                                   vobsvr_check_container_protections_reply_t *p);
int xdr_vobsvr_check_fs_acls_req_t(ks_xdr_t *x, vobsvr_check_fs_acls_req_t *p);
int xdr_vobsvr_check_fs_acls_reply_t(ks_xdr_t *x, vobsvr_check_fs_acls_reply_t *p);
int xdr_vobsvr_protect_container_list_req_t(ks_xdr_t *x, vobsvr_protect_container_list_req_t *p);
int xdr_vobsvr_protect_container_list_reply_t(ks_xdr_t *x,
                                              vobsvr_protect_container_list_reply_t *p);
int xdr_vobsvr_protect_stg_as_client_req_t(ks_xdr_t *x, vobsvr_protect_stg_as_client_req_t *p);
int xdr_vobsvr_unprotect_stg_as_client_req_t(ks_xdr_t *x, vobsvr_unprotect_stg_as_client_req_t *p);
int xdr_vobsvr_protect_stg_as_client_reply_t(ks_xdr_t *x, vobsvr_protect_stg_as_client_reply_t *p);
int xdr_vobsvr_unprotect_stg_as_client_reply_t(ks_xdr_t *x,
                                               vobsvr_unprotect_stg_as_client_reply_t *p);
int xdr_vobsvr_create_do_container_req_t(ks_xdr_t *x, vobsvr_create_do_container_req_t *p);
int xdr_vobsvr_create_do_container_reply_t(ks_xdr_t *x, vobsvr_create_do_container_reply_t *p);
