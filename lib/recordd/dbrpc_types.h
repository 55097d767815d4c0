// The wire types of the database protocol itself: typedefs that fix how a
// database value travels, and the records and unions of a few calls.
// Members are in wire order, which is also their order in memory.  Each
// type's routine is xdr_ and its name; decoding allocates strings, arrays
// and optional members on the C heap and the free direction releases
// them, also after a failed decode (decode into a zeroed value).
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/ks/credutl.h"
#include "lib/db/cm/db__oplog.h"
#include "lib/ks/xdr.h"
#include "lib/db/cm/db__proc_match.h"
#include "lib/tbs/tbs_acl.h"
#include "lib/tbs/tbs_acl_xdr.h"
#include "lib/tbs/tbs_procdef_xdr.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/tbs/tbs_xdr.h"

typedef int32_t db_status_t;
typedef uint32_t dbrpc_dbid_t;
typedef uint32_t dbrpc_iter_handle_t;
typedef uint32_t dbrpc_dump_handle_t;
typedef uint32_t dbrpc_load_handle_t;
typedef uint32_t dbrpc_bytes_value_ref_t;
typedef int32_t dbrpc_attr_bound_kind_t;
typedef int32_t dbrpc_attr_constraint_t;
typedef int32_t dbrpc_app_action_kind_t;
typedef char *dbrpc_text_t;

int xdr_db_status_t(ks_xdr_t *x, db_status_t *v);
int xdr_dbrpc_dbid_t(ks_xdr_t *x, dbrpc_dbid_t *v);
int xdr_dbrpc_iter_handle_t(ks_xdr_t *x, dbrpc_iter_handle_t *v);
int xdr_dbrpc_dump_handle_t(ks_xdr_t *x, dbrpc_dump_handle_t *v);
int xdr_dbrpc_load_handle_t(ks_xdr_t *x, dbrpc_load_handle_t *v);
int xdr_dbrpc_bytes_value_ref_t(ks_xdr_t *x, dbrpc_bytes_value_ref_t *v);
int xdr_dbrpc_attr_bound_kind_t(ks_xdr_t *x, dbrpc_attr_bound_kind_t *v);
int xdr_dbrpc_attr_constraint_t(ks_xdr_t *x, dbrpc_attr_constraint_t *v);
int xdr_dbrpc_app_action_kind_t(ks_xdr_t *x, dbrpc_app_action_kind_t *v);
// A string without limit.
int xdr_dbrpc_text_t(ks_xdr_t *x, dbrpc_text_t *v);
// A timeval: seconds, then microseconds, 4 bytes each.
int xdr_dbrpc_timeval(ks_xdr_t *x, tbs_timeval_t *v);

// The caller's debug text: kind 0 carries an optional single character,
// kind 1 a string; other kinds fail to decode.
struct dbrpc_debug_string_t {
    int32_t kind;
    char *value;
};
int xdr_dbrpc_debug_string_t(ks_xdr_t *x, dbrpc_debug_string_t *v);

// All four members travel; the attribute type's value kind picks one.
struct dbrpc_attr_value_t {
    int32_t integer;
    double real;
    tbs_timeval_t time;
    dbrpc_bytes_value_ref_t bytes;
};
int xdr_dbrpc_attr_value_t(ks_xdr_t *x, dbrpc_attr_value_t *v);

struct dbrpc_inherited_hlink_t {
    uint32_t hlink;
    uint32_t hltype;
    tbs_oid_t oid;
    int32_t from;
};
int xdr_dbrpc_inherited_hlink_t(ks_xdr_t *x, dbrpc_inherited_hlink_t *v);

// One operation-log entry: the database library's record.  The id array
// has exactly int_count elements and the data exactly op_size bytes; any
// other length fails to decode.
int xdr_db_oplog_entry_t(ks_xdr_t *x, db_oplog_entry_t *v);

struct dbrpc_app_rule_t {
    uint32_t procdef;
    tbs_uuid_t procdef_ver;
    uint32_t rule;
    int32_t kind;
};
int xdr_dbrpc_app_rule_t(ks_xdr_t *x, dbrpc_app_rule_t *v);

// The database's own record (lib/db): definition dbid, version, rule,
// the rule's position, the action, and its kind as dbrpc_app_action_kind_t.
int xdr_db_process_app_action_t(ks_xdr_t *x, db_process_app_action_t *v);

struct dbrpc_mtype_acl_t {
    vob_mtype_t mtype;
    tbs_sid_acl_h_t acl;
};
int xdr_dbrpc_mtype_acl_t(ks_xdr_t *x, dbrpc_mtype_acl_t *v);

// The count travels twice: as the member and as the array's own length,
// which must agree.
// In memory the array comes first, as in the database's list, so the
// record is handed to the database as it is.
struct dbrpc_policy_acls_t {
    dbrpc_mtype_acl_t *acls;
    uint32_t count;
};
int xdr_dbrpc_policy_acls_t(ks_xdr_t *x, dbrpc_policy_acls_t *v);

struct dbrpc_rolemap_info_t {
    tbs_dbid_t policy;
    tbs_rolemap_acl_h_t acl;
};
int xdr_dbrpc_rolemap_info_t(ks_xdr_t *x, dbrpc_rolemap_info_t *v);

struct dbrpc_acl_query_t {
    credutl_sid_credentials_t *creds;
    vob_mtype_t *mtype;
    tbs_acl_permission_set_t *perms;
};
int xdr_dbrpc_acl_query_t(ks_xdr_t *x, dbrpc_acl_query_t *v);

struct dbrpc_acl_query_whole_t {
    credutl_whole_credentials_t *creds;
    vob_mtype_t *mtype;
    tbs_acl_permission_set_t *perms;
};
int xdr_dbrpc_acl_query_whole_t(ks_xdr_t *x, dbrpc_acl_query_whole_t *v);
