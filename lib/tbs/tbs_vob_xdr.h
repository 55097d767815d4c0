// Wire types of the object library: the records recordd, objectd and
// their clients exchange, and their XDR routines (xdr_ and the type's
// name).  Members are listed in wire order unless noted; their tables are
// in tbs_vob_wire.h.
//
// Every routine codes in the stream's direction and returns 1, or 0 when
// the stream fails, a count exceeds its limit or differs from its twin
// count, an inline string does not fit its array, a union discriminant has
// no arm or memory runs out.  Decode into a zeroed record; what it
// allocates (strings, arrays, optional records) is the C heap and the free
// direction releases it, also after a failed decode.
#pragma once

#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/ks/xdr.h"
#include "lib/tbs/tbs_acl.h"
#include "lib/tbs/tbs_cr.h"

#include <cstddef>
#include <cstdint>
#include <ctime>

struct stg_area_t;

// ---- one-unit types ----
// E: an enumeration (int32_t, XDR enum); W: a number or bit set
// (uint32_t, XDR unsigned int).
#define TBS_VOB_SCALAR_TYPES(E, W)                                               \
    E(vob_acl_enforced_t) E(vob_act_update_t) E(vob_cache_actn_t)                \
    E(vob_chkpnt_update_t) E(vob_config_kind_t) E(vob_cset_ent_kind_t)           \
    E(vob_evil_twin_enforcement_t) E(vob_evkind_t) W(vob_feature_level_t)        \
    W(vob_gen_num_t) E(vob_globalness_t) E(vob_master_kind_t) E(vob_fx_preserve_t) \
    E(vob_mtype_class_t) E(vob_namegen_rule_t) W(vob_nsdir_offset_t)             \
    W(vob_object_flags_t) E(vob_occurs_t) E(vob_op_t) W(vob_oplog_id_t)          \
    E(vob_oplog_op_t) E(vob_oplog_order_t) E(vob_sched_priority_t)               \
    E(vob_stg_path_status_t) E(vob_task_type_t) E(vob_user_update_t)             \
    W(vob_ver_num_t) E(vob_vtype_t) E(vob_wkobj_t) W(vob_event_order_key_t)      \
    E(vob_filter_entry_kind_t) E(vob_image_kind_t) E(vob_lock_kind_t)            \
    E(vob_mergetype_t) E(vob_timeline_kind_t) W(vob_act_fetch_t)                 \
    W(vob_view_info_h_t)

#define TBS_VOB_ENUM_TYPE(name) typedef int32_t name; int xdr_##name(ks_xdr_t *xdrs, name *v);
#define TBS_VOB_WORD_TYPE(name) typedef uint32_t name; int xdr_##name(ks_xdr_t *xdrs, name *v);
TBS_VOB_SCALAR_TYPES(TBS_VOB_ENUM_TYPE, TBS_VOB_WORD_TYPE)
#undef TBS_VOB_ENUM_TYPE
#undef TBS_VOB_WORD_TYPE

// ---- events ----

struct vob_event_info_t {
    stg_area_t *area;  // travels as a placeholder unit of 0
    int32_t kind;
    tbs_timeval_t time;
    char *str1;
    char *str2;
    char *str3;
    char *str4;
    char *str5;
    tbs_dbid_t dbid;
    int32_t order;
};

// The same with a time_t in place of the timeval.
struct vob_event_legacy_info_t {
    stg_area_t *area;
    int32_t kind;
    time_t time;
    char *str1;
    char *str2;
    char *str3;
    char *str4;
    char *str5;
    tbs_dbid_t dbid;
    int32_t order;
};

struct vob_event_long_info_t {
    tbs_dbid_t dbid;
    uint32_t word;
    int32_t kind;
    tbs_timeval_t time;
    tbs_dbid_t dbid2;
    tbs_oid_t oid;
    vob_mtype_t mtype;
    tbs_dbid_t dbid3;
    tbs_oid_t oid2;
    tbs_dbid_t dbid4;
    int32_t order;
};

struct vob_event_legacy_long_info_t {
    tbs_dbid_t dbid;
    uint32_t word;
    int32_t kind;
    time_t time;
    tbs_dbid_t dbid2;
    tbs_oid_t oid;
    vob_mtype_t mtype;
    tbs_dbid_t dbid3;
    tbs_oid_t oid2;
    tbs_dbid_t dbid4;
    int32_t order;
};

// ---- checkouts and cleartext ----

struct vob_ckout_info_t {
    tbs_boolean_t flag;
    tbs_dbid_t dbid;
    tbs_uuid_t uuid;
    char name[256];
    char pname[1024];
    tbs_dbid_t dbid2;
    tbs_dbid_t dbid3;
    uint32_t word;
    tbs_dbid_t dbid4;
};

struct vob_cltxt_info_t {
    tbs_oid_t oid;
    tbs_boolean_t flag;
    tbs_dbid_t dbid;
    char pname1[1024];
    char pname2[1024];
    char pname3[1024];
    char pname4[1024];
    char name[256];
    char pname5[1024];
    char pname6[1024];
};

// ---- attribute values and attribute types ----

// Value types of vob_value_t.
enum : int32_t {
    VOB_VTYPE_INTEGER = 1,
    VOB_VTYPE_REAL = 2,
    VOB_VTYPE_TIME = 3,
    VOB_VTYPE_STRING = 4,
    VOB_VTYPE_OPAQUE = 5,
};

struct vob_opaque_t {
    size_t count;
    uint8_t *bytes;  // each byte travels as one unit
};

union vob_value_u {
    int32_t integer;  // an XDR long
    double real;
    tbs_timeval_t time;
    char *string;
    vob_opaque_t opaque;
};

struct vob_value_t {
    vob_vtype_t vtype;
    vob_value_u u;
};

// Memory order; on the wire the count comes first: count, value type, the
// first value, the second value, its boolean, the third value, its
// boolean, then the array (its own count and the values).
struct vob_attype_vinfo_t {
    vob_vtype_t vtype;
    vob_value_t *value1;
    vob_value_t *value2;
    tbs_boolean_t flag2;
    vob_value_t *value3;
    tbs_boolean_t flag3;
    vob_value_t *values;
    int32_t count;
};

// ---- trigger types and operation vectors ----

struct vob_opvec_t {
    uint32_t words[8];
};
struct vob_opvec_legacy_t {
    uint32_t words[4];
};

struct vob_kind_str_t {
    int32_t kind;
    char *str;
};
struct vob_mtype_dbid_t {
    vob_mtype_t mtype;
    tbs_dbid_t dbid;
};

struct vob_trtype_info_t {
    tbs_boolean_t flag1;
    tbs_boolean_t flag2;
    int32_t kind1;
    int32_t kind2;
    vob_opvec_t opvec;
    uint32_t n_kind_strs;
    vob_kind_str_t *kind_strs;
    uint32_t n_strs;
    char **strs;
    uint32_t n_mtype_dbids;
    vob_mtype_dbid_t *mtype_dbids;
};

struct vob_trtype_legacy_info_t {
    tbs_boolean_t flag1;
    tbs_boolean_t flag2;
    int32_t kind1;
    int32_t kind2;
    vob_opvec_legacy_t opvec;
    uint32_t n_kind_strs;
    vob_kind_str_t *kind_strs;
    uint32_t n_strs;
    char **strs;
    uint32_t n_mtype_dbids;
    vob_mtype_dbid_t *mtype_dbids;
};

// ---- access-control records ----

struct tbs_mtype_sid_acl_t {
    vob_mtype_t mtype;
    tbs_sid_acl_h_t acl;
};

// All four ACLs travel whatever the count says.
struct vob_eacl_info_t {
    int32_t count;
    tbs_mtype_sid_acl_t acls[4];
};
typedef vob_eacl_info_t vob_eacl_set_t;

struct vob_dbid_rolemap_t {
    tbs_dbid_t dbid;
    tbs_rolemap_acl_h_t rolemap;
};

// ---- pools, locks, replicas, users, tasks and VOB settings ----

struct vob_pool_info_t {
    int32_t kind;
    int32_t int1;
    int32_t int2;
    int32_t int3;
    char *name;
};

struct vob_lock_info_t {
    int32_t n_users;  // an XDR int
    char **users;     // exempt from the lock
    tbs_boolean_t flag;
};

struct vob_replica_info_t {
    char *name;
    time_t time;
};

// The member of the replica records of the operation log: an optional
// pointer to one unsigned 4-byte unit.
struct vob_replica_info_v2_t {
    uint32_t *value;
};

struct vob_rptype_entry_t {
    int32_t kind;
    tbs_dbid_t dbid;
};
struct vob_rptype_info_t {
    tbs_dbid_t dbid;
    int32_t n_entries;  // an XDR int
    vob_rptype_entry_t *entries;
};

struct vob_dbid_name_pair_t {
    tbs_dbid_t dbid;
    char *str1;
    char *str2;
};
struct vob_user_info_t {
    char *str1;
    char *str2;
    int32_t n_pairs;  // an XDR int
    vob_dbid_name_pair_t *pairs;
};

struct vob_task_info_t {
    tbs_dbid_t dbid;
    int32_t kind;
    char *name;
};

struct vob_evil_twin_info_t {
    vob_evil_twin_enforcement_t enforcement;
    tbs_boolean_t flag;
};

struct vob_domain_info_t {
    char *name;
};

// ---- derived objects, epochs and change sets ----

struct vob_do_container_info_t {
    tbs_dbid_t do_dbid;  // 0 when the id names no derived object
    tbs_boolean_t has_container;
    tbs_dbid_t dbid;
};

struct vob_epoch_row_entry_t {
    tbs_dbid_t replica;
    uint32_t number;
};

struct vob_checkpoint_cset_list_t {
    tbs_dbid_t dbid;
    uint32_t word;
};

// ---- records with no further name in the protocols ----

struct vob_kind_name_word_t {
    int32_t kind;
    char *name;
    uint32_t word;
};

struct vob_dbid_uuid_ref_t {
    tbs_dbid_t dbid1;
    tbs_uuid_t uuid;
    tbs_dbid_t dbid2;
};

struct vob_dbid_word_t {
    tbs_dbid_t dbid;
    uint32_t word;
};

struct vob_timed_word_ref_t {
    time_t time;
    uint32_t word;
    tbs_dbid_t dbid;
};

inline constexpr uint32_t VOB_OID_SELECTION_MAX = 10;
struct vob_oid_selection_t {
    tbs_boolean_t flag;
    int32_t kinds[4];
    int32_t kinds2[4];
    uint32_t n_oids;  // at most 10
    tbs_oid_t oids[VOB_OID_SELECTION_MAX];
};

// ---- operation-log transfer records ----

struct vob_cr_info_t;

enum : int32_t {
    VOB_CR_REF_OID = 1,
    VOB_CR_REF_INFO = 2,
};

union vob_cr_ref_u {
    tbs_oid_t oid;
    vob_cr_info_t *info;
};

struct vob_cr_ref_t {
    int32_t kind;
    vob_cr_ref_u u;
};

struct vob_cr_info_t {
    tbs_cr_compressed_t *cr;
    uint32_t n_oids;
    tbs_oid_t *oids;
    uint32_t word1;
    uint32_t word2;
    uint32_t n_hashes;
    tbs_cr_dep_hash_t *hashes;
    uint32_t n_refs;
    vob_cr_ref_t *refs;
};

struct vob_oplog_rec_t {
    vob_oplog_op_t op;
    tbs_oid_t oid;
    uint32_t word;
    time_t time;
    int32_t int1;
    vob_event_legacy_info_t *event;
    size_t data_len;
    char *data;
    time_t time2;
    uint32_t word2;
    tbs_oid_t oid2;
    vob_cr_info_t *cr_info;
};

// ---- routines ----

#define TBS_VOB_RECORD_TYPES(X)                                                 \
    X(vob_event_info_t) X(vob_event_legacy_info_t) X(vob_event_long_info_t)     \
    X(vob_event_legacy_long_info_t) X(vob_ckout_info_t) X(vob_cltxt_info_t)     \
    X(vob_value_t) X(vob_attype_vinfo_t) X(vob_opvec_t) X(vob_opvec_legacy_t)   \
    X(vob_kind_str_t) X(vob_mtype_dbid_t) X(vob_trtype_info_t)                  \
    X(vob_trtype_legacy_info_t) X(tbs_mtype_sid_acl_t) X(vob_eacl_info_t)       \
    X(vob_eacl_set_t) X(vob_dbid_rolemap_t) X(vob_pool_info_t)                  \
    X(vob_lock_info_t) X(vob_replica_info_t) X(vob_replica_info_v2_t)           \
    X(vob_rptype_entry_t) X(vob_rptype_info_t) X(vob_dbid_name_pair_t)          \
    X(vob_user_info_t) X(vob_task_info_t) X(vob_evil_twin_info_t)               \
    X(vob_domain_info_t) X(vob_do_container_info_t) X(vob_epoch_row_entry_t)    \
    X(vob_checkpoint_cset_list_t) X(vob_kind_name_word_t)                       \
    X(vob_dbid_uuid_ref_t) X(vob_dbid_word_t) X(vob_timed_word_ref_t)           \
    X(vob_oid_selection_t) X(vob_cr_info_t) X(vob_cr_ref_t) X(vob_oplog_rec_t)

#define TBS_VOB_ROUTINE(name) int xdr_##name(ks_xdr_t *xdrs, name *v);
TBS_VOB_RECORD_TYPES(TBS_VOB_ROUTINE)
#undef TBS_VOB_ROUTINE

// The arms of a configuration-record reference alone, for members whose
// kind travels elsewhere.
int xdr_vob_cr_ref_u(ks_xdr_t *xdrs, int32_t kind, vob_cr_ref_u *u);
