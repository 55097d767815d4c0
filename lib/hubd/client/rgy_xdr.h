// Registry requests through the location broker: the fifteen registry
// procedures of program 390512 version 3, their request and reply types,
// the XDR routines and one call per procedure.
//
// Bounded strings are refused beyond their bound when encoded and decoded
// (region 32, item name 31, string, attribute and value 1023, entry text
// and password 4095, configuration host and backup 512, notice text 31,
// database name 1023).  Reply arrays carry no bound of their own: a decode
// takes only as many elements as the bytes present can hold.
#pragma once

#include "lib/hubd/client/hubd.h"

#include <cstddef>
#include <cstdint>

// The stamp of a registry database: two uuids, compared for equality only.
struct rgy_dtm_t {
    tbs_uuid_t uuid[2];
};
static_assert(sizeof(rgy_dtm_t) == 32);
typedef rgy_dtm_t hubd_registry_dtm_t;

// One entry as the wire carries it: its number and the item list in text
// form ("-name=value;" for each item).
struct hubd_registry_entry_t {
    uint32_t id;
    char *text;
};
// The unexpanded form of an entry in the client: the same record.
typedef hubd_registry_entry_t rgy_elist_elem_t;
// An array of elements whose length the caller knows.
typedef rgy_elist_elem_t *rgy_elist_t;

struct hubd_registry_db_info_t {
    int32_t kind;
    char *name;
    tbs_uuid_t uuid_a;
    tbs_uuid_t uuid_b;
    int32_t value;
};

inline constexpr uint32_t RGY_REGION_MAX = 32, RGY_ITEM_NAME_MAX = 31, RGY_STRING_MAX = 1023,
                          RGY_TEXT_MAX = 4095, RGY_PASSWORD_MAX = 4095, RGY_CONF_HOST_MAX = 512,
                          RGY_NOTICE_MAX = 31, RGY_BACKUP_MAX = 512, RGY_DB_NAME_MAX = 1023;
// The form every request of this client carries.
inline constexpr int32_t RGY_FORM = 3;
// The entry-reply form that carries at most one entry, before its count.
inline constexpr int32_t RGY_FORM_SINGLE = 1;

// ---- requests (fields in wire order after the header) ----
struct hubd_registry_get_dtm_req_t { hubd_hdr_req_t hdr; int32_t db; int32_t form; };
struct hubd_registry_get_id_req_t { hubd_hdr_req_t hdr; int32_t db; int32_t form; };
struct hubd_registry_get_db_req_t { hubd_hdr_req_t hdr; int32_t form; int32_t selector; };
// The six fields every entry lookup starts with.
struct hubd_registry_get_fields_t {
    int32_t db;
    int32_t form;
    rgy_dtm_t dtm;
    char *region;
    uint32_t position;
    int32_t count;
};
struct hubd_registry_get_req_t { hubd_hdr_req_t hdr; hubd_registry_get_fields_t get; };
// The first five fields of the get request, the patterns, their count
// again, then the count of entries wanted.
struct hubd_registry_get_pattern_req_t {
    hubd_hdr_req_t hdr;
    hubd_registry_get_fields_t get;  // count travels last
    uint32_t patterns_len;
    char **patterns;
    int32_t pattern_count;
};
struct hubd_registry_findbystring_req_t {
    hubd_hdr_req_t hdr;
    hubd_registry_get_fields_t get;
    char *item;
    char *string;
};
struct hubd_registry_findbyuuid_req_t {
    hubd_hdr_req_t hdr;
    hubd_registry_get_fields_t get;
    char *item;
    tbs_uuid_t uuid;
};
struct hubd_registry_findbyattr_req_t {
    hubd_hdr_req_t hdr;
    hubd_registry_get_fields_t get;
    char *item;
    char *attr;
    char *value;
};
struct hubd_registry_add_req_t {
    hubd_hdr_req_t hdr;
    int32_t db;
    int32_t form;
    rgy_dtm_t dtm;
    char *text;
};
struct hubd_registry_remove_req_t {
    hubd_hdr_req_t hdr;
    int32_t db;
    int32_t form;
    rgy_dtm_t dtm;
    uint32_t id;
};
struct hubd_registry_chk_access_req_t {
    hubd_hdr_req_t hdr;
    int32_t db;
    int32_t form;
    int32_t flag;
    char *password;
};
struct hubd_registry_clnt_conf_req_t { hubd_hdr_req_t hdr; int32_t form; int32_t kind; char *host; };
struct hubd_registry_svr_conf_req_t { hubd_hdr_req_t hdr; int32_t form; int32_t kind; char *text; };
struct hubd_registry_get_backup_req_t { hubd_hdr_req_t hdr; int32_t form; };
struct hubd_registry_set_backup_req_t { hubd_hdr_req_t hdr; int32_t form; char *backup; };

// ---- replies (the body only after a status of 0) ----
struct hubd_registry_get_dtm_reply_t {
    hubd_hdr_reply_t hdr;
    int32_t form;
    rgy_dtm_t dtm;
    tbs_uuid_t uuid_a;
    tbs_uuid_t uuid_b;
};
struct hubd_registry_get_id_reply_t { hubd_hdr_reply_t hdr; int32_t form; rgy_dtm_t dtm; };
struct hubd_registry_get_db_reply_t {
    hubd_hdr_reply_t hdr;
    int32_t form;
    uint32_t count;
    hubd_registry_db_info_t *infos;
};
// The entries keep one pointer and count for both encodings: with form 1 an
// optional entry (an XDR bool, then the entry) and a long count follow the
// position, and the count in memory is 1 exactly when the entry came;
// with any other form a counted array.
struct hubd_registry_get_reply_t {
    hubd_hdr_reply_t hdr;
    int32_t form;
    rgy_dtm_t dtm;
    uint32_t position;
    uint32_t count;
    hubd_registry_entry_t *entries;
};
struct hubd_registry_get_backup_reply_t { hubd_hdr_reply_t hdr; char *backup; };
typedef hubd_null_reply_t hubd_registry_add_reply_t;
typedef hubd_null_reply_t hubd_registry_remove_reply_t;
typedef hubd_null_reply_t hubd_registry_chk_access_reply_t;
typedef hubd_null_reply_t hubd_registry_clnt_conf_reply_t;
typedef hubd_null_reply_t hubd_registry_svr_conf_reply_t;
typedef hubd_null_reply_t hubd_registry_set_backup_reply_t;

// The registry procedures: X(number, name, request, reply, call name,
// entry lookup).  Entry lookups register this host in the broker's client
// list first and copy the entries of a get reply.
#define RGY_PROC_TABLE(X)                                                                        \
    X(13, GET_ID, hubd_registry_get_id_req_t, hubd_registry_get_id_reply_t, "hubd_rgy_get_id", 0) \
    X(14, FINDBYSTRING, hubd_registry_findbystring_req_t, hubd_registry_get_reply_t,             \
      "hubd_rgy_findbystring_entry", 1)                                                          \
    X(15, FINDBYUUID, hubd_registry_findbyuuid_req_t, hubd_registry_get_reply_t,                 \
      "hubd_rgy_findbyuuid_entry", 1)                                                            \
    X(16, GET, hubd_registry_get_req_t, hubd_registry_get_reply_t, "hubd_rgy_get_entry", 1)       \
    X(17, ADD, hubd_registry_add_req_t, hubd_registry_add_reply_t, "hubd_rgy_add_entry", 0)       \
    X(18, REMOVE, hubd_registry_remove_req_t, hubd_registry_remove_reply_t,                      \
      "hubd_rgy_remove_entry", 0)                                                                \
    X(20, CHK_ACCESS, hubd_registry_chk_access_req_t, hubd_registry_chk_access_reply_t,          \
      "hubd_rgy_chk_access", 0)                                                                  \
    X(21, GET_DTM, hubd_registry_get_dtm_req_t, hubd_registry_get_dtm_reply_t,                   \
      "hubd_rgy_get_dtm", 0)                                                                     \
    X(29, GET_DB, hubd_registry_get_db_req_t, hubd_registry_get_db_reply_t,                      \
      "hubd_rgy_get_db_list", 0)                                                                 \
    X(30, CLNT_CONF, hubd_registry_clnt_conf_req_t, hubd_registry_clnt_conf_reply_t,             \
      "hubd_rgy_clnt_conf_change", 0)                                                            \
    X(31, SVR_CONF, hubd_registry_svr_conf_req_t, hubd_registry_svr_conf_reply_t,                \
      "hubd_rgy_svr_conf_change", 0)                                                             \
    X(32, GET_BACKUP, hubd_registry_get_backup_req_t, hubd_registry_get_backup_reply_t,          \
      "hubd_rgy_get_backup", 0)                                                                  \
    X(33, SET_BACKUP, hubd_registry_set_backup_req_t, hubd_registry_set_backup_reply_t,          \
      "hubd_rgy_set_backup", 0)                                                                  \
    X(34, FINDBYATTR, hubd_registry_findbyattr_req_t, hubd_registry_get_reply_t,                 \
      "hubd_rgy_findbyattr_entry", 1)                                                            \
    X(76, GET_PATTERN, hubd_registry_get_pattern_req_t, hubd_registry_get_reply_t,               \
      "hubd_rgy_get_pattern_entry", 1)

enum rgy_proc_t : uint32_t {
#define RGY_X(n, name, req, rep, call, lookup) RGY_PROC_##name = n,
    RGY_PROC_TABLE(RGY_X)
#undef RGY_X
};

// ---- routines ----
int xdr_hubd_registry_dtm_t(ks_xdr_t *x, hubd_registry_dtm_t *p);
int xdr_hubd_registry_entry_t(ks_xdr_t *x, hubd_registry_entry_t *p);
int xdr_hubd_registry_db_info_t(ks_xdr_t *x, hubd_registry_db_info_t *p);
int xdr_hubd_registry_get_reply_t(ks_xdr_t *x, hubd_registry_get_reply_t *p);
#define RGY_X(n, name, req, rep, call, lookup) int xdr_##req(ks_xdr_t *x, req *p);
RGY_PROC_TABLE(RGY_X)
#undef RGY_X
int xdr_hubd_registry_get_id_reply_t(ks_xdr_t *x, hubd_registry_get_id_reply_t *p);
int xdr_hubd_registry_get_dtm_reply_t(ks_xdr_t *x, hubd_registry_get_dtm_reply_t *p);
int xdr_hubd_registry_get_db_reply_t(ks_xdr_t *x, hubd_registry_get_db_reply_t *p);
int xdr_hubd_registry_get_backup_reply_t(ks_xdr_t *x, hubd_registry_get_backup_reply_t *p);
int xdr_hubd_registry_add_reply_t(ks_xdr_t *x, hubd_registry_add_reply_t *p);
int xdr_hubd_registry_remove_reply_t(ks_xdr_t *x, hubd_registry_remove_reply_t *p);
int xdr_hubd_registry_chk_access_reply_t(ks_xdr_t *x, hubd_registry_chk_access_reply_t *p);
int xdr_hubd_registry_clnt_conf_reply_t(ks_xdr_t *x, hubd_registry_clnt_conf_reply_t *p);
int xdr_hubd_registry_svr_conf_reply_t(ks_xdr_t *x, hubd_registry_svr_conf_reply_t *p);
int xdr_hubd_registry_set_backup_reply_t(ks_xdr_t *x, hubd_registry_set_backup_reply_t *p);

// ---- calls ----
// Each holds hubd_call_lock for its exchange.  An RPC failure prints
// "<call> call failed" with the RPC error and gives 1004 (a broker without
// procedure 76 gives 1007 without a message); otherwise the reply's status,
// the outputs copied only for 0.  The entry lookups copy at most `count`
// elements into elist (ids and heap copies of the texts, freed with
// rgy_elist_free); a reply with more entries than asked for gives 1001 and
// copies nothing; a failed copy gives 1062 and keeps the elements before it.
tbs_status_t hubd_rgy_get_id(hubd_handle_t *h, int32_t db, int32_t form, rgy_dtm_t *dtm);
tbs_status_t hubd_rgy_findbystring_entry(hubd_handle_t *h, int32_t db, int32_t form,
                                         const char *region, const char *item, const char *string,
                                         rgy_dtm_t *dtm, uint32_t *position, int32_t count,
                                         rgy_elist_t elist, int32_t *found);
tbs_status_t hubd_rgy_findbyuuid_entry(hubd_handle_t *h, int32_t db, int32_t form,
                                       const char *region, const char *item, const tbs_uuid_t *uuid,
                                       rgy_dtm_t *dtm, uint32_t *position, int32_t count,
                                       rgy_elist_t elist, int32_t *found);
tbs_status_t hubd_rgy_get_entry(hubd_handle_t *h, int32_t db, int32_t form, const char *region,
                                rgy_dtm_t *dtm, uint32_t *position, int32_t count,
                                rgy_elist_t elist, int32_t *found);
tbs_status_t hubd_rgy_add_entry(hubd_handle_t *h, int32_t db, int32_t form, const rgy_dtm_t *dtm,
                                const char *text);
tbs_status_t hubd_rgy_remove_entry(hubd_handle_t *h, int32_t db, int32_t form,
                                   const rgy_dtm_t *dtm, const uint32_t *id);
// The password travels as the protocol needs it; nothing here traces it.
tbs_status_t hubd_rgy_chk_access(hubd_handle_t *h, int32_t db, int32_t form, int32_t flag,
                                 const char *password);
tbs_status_t hubd_rgy_get_dtm(hubd_handle_t *h, int32_t db, int32_t form, rgy_dtm_t *dtm,
                              tbs_uuid_t *uuid_a, tbs_uuid_t *uuid_b);
// *count: the room of infos on entry, the elements copied on return (each
// whole, its name a heap copy freed with stg_free).
tbs_status_t hubd_rgy_get_db_list(hubd_handle_t *h, int32_t form, int32_t selector,
                                  hubd_registry_db_info_t *infos, uint32_t *count);
tbs_status_t hubd_rgy_clnt_conf_change(hubd_handle_t *h, int32_t form, int32_t kind,
                                       const char *host);
tbs_status_t hubd_rgy_svr_conf_change(hubd_handle_t *h, int32_t form, int32_t kind,
                                      const char *text);
// *buffer points to RGY_BACKUP_MAX + 1 bytes.
tbs_status_t hubd_rgy_get_backup(hubd_handle_t *h, int32_t form, char **buffer);
tbs_status_t hubd_rgy_set_backup(hubd_handle_t *h, int32_t form, const char *backup);
tbs_status_t hubd_rgy_findbyattr_entry(hubd_handle_t *h, int32_t db, int32_t form,
                                       const char *region, const char *item, const char *attr,
                                       const char *value, rgy_dtm_t *dtm, uint32_t *position,
                                       int32_t count, rgy_elist_t elist, int32_t *found);
tbs_status_t hubd_rgy_get_pattern_entry(hubd_handle_t *h, int32_t db, int32_t form,
                                        const char *region, rgy_dtm_t *dtm, uint32_t *position,
                                        const char *const *patterns, int32_t pattern_count,
                                        int32_t count, rgy_elist_t elist, int32_t *found);
