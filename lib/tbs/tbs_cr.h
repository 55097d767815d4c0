// Configuration records: how a derived object was built.  The record
// (tbs_cr_t) travels in XDR formats 5 and 6 and is stored and carried
// compressed (tbs_cr_compressed_t, format 1).
//
// Lists are a count and a pointer to that many elements; in the lists of
// records each element is a pointer to a separately allocated record.
//
// Who frees what: a record filled by XDR decoding is released with
// tbs_cr_free_cr_xdr (the C heap of the XDR layer); a record built with
// stg_malloc pieces (or copied into STG_AREA_HEAP) with tbs_cr_free_cr_stg;
// a copy into a memory area goes with the area.  Compressed records made
// here are the runtime's heap and go with tbs_cr_free_compressed_stg.
#pragma once

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/ks/xdr.h"

#include <cstdint>
#include <ctime>

struct stg_area_t;

inline constexpr int TBS_CR_COMPRESSED_CURR_FORMAT = 1;

// The stored and transmitted form: the compressed XDR encoding of a record.
struct tbs_cr_compressed_t {
    int32_t format_version;
    uint32_t length;
    unsigned char *data;
};

struct tbs_cr_dep_hash_t {
    uint32_t hash1;
    uint32_t hash2;
};

struct tbs_cr_str_pair_t {
    char *str1;
    char *str2;
    uint32_t word;
};

struct tbs_name_oid_pair_t {
    char *name;
    tbs_oid_t oid1;
    tbs_oid_t oid2;
};

struct tbs_cr_str_word_t {
    char *str;
    uint32_t word;
};

// An input that is not an object of the multiversion file system.
struct tbs_cr_fs_predef_t {
    char *str1;
    char *str2;
    uint32_t result_obj_flags;
    uint8_t byte1;
    uint8_t byte2;
    uint64_t size;
    uint32_t word;
    time_t time1;
    time_t time2;
};

// An input that is an object of the multiversion file system.
struct tbs_cr_nmf_obj_desc_t {
    tbs_oid_t oid1;
    time_t time;
    tbs_oid_t oid2;
    uint16_t half1;
    uint32_t result_obj_flags;
    uint8_t byte1;
    uint8_t byte2;
    uint16_t half2;
    tbs_oid_t oid3;
    char *name;
};

typedef tbs_name_oid_pair_t *tbs_name_oid_pair_p_t;
typedef tbs_cr_fs_predef_t *tbs_cr_fs_predef_p_t;
typedef tbs_cr_nmf_obj_desc_t *tbs_cr_nmf_obj_desc_p_t;

// The configuration record; members in wire order.
struct tbs_cr_t {
    int32_t format_version;  // set on encode
    int64_t value64;
    uint32_t word1;
    uint32_t word2;
    char *str1;
    char *str2;
    char *str3;
    char *str4;
    char *str5;
    tbs_uuid_t uuid1;
    tbs_uuid_t uuid2;
    char *str6;
    tbs_timeval_t time;
    char *str7;
    uint32_t word3;
    uint32_t n_strings1;
    char **strings1;
    uint32_t n_str_pairs;
    tbs_cr_str_pair_t **str_pairs;
    uint32_t n_predefs;
    tbs_cr_fs_predef_t **predefs;
    uint32_t n_strings2;
    char **strings2;
    uint32_t n_name_oids;
    tbs_name_oid_pair_t **name_oids;
    uint32_t n_objs;
    tbs_cr_nmf_obj_desc_t **objs;
    uint32_t n_str_words;
    tbs_cr_str_word_t **str_words;
};

// 6 when a predefined file's size needs 64 bits (2^31 bytes or more),
// else 5.
int tbs_cr_get_fmt_vers(const tbs_cr_t *cr);
// Formats 4, 5 and 6 (only 5 and 6 can be encoded and decoded).
bool tbs_cr_is_supported_fmt(const tbs_cr_t *cr);

// Encodes (which sets cr's format version) and compresses into a new
// compressed record; 0, or 1001 with nothing returned.
tbs_status_t tbs_cr_to_compressed(tbs_cr_t *cr, tbs_cr_compressed_t **out);
// Uncompresses and decodes into the caller's record; 0, or 1001 (a failed
// decode frees what it made and leaves the record zeroed).  Release the
// result with tbs_cr_free_cr_xdr.
tbs_status_t tbs_cr_compressed_to_cr(const tbs_cr_compressed_t *compressed, tbs_cr_t *cr);
// A deep copy into the area; 0.
tbs_status_t tbs_cr_copy_cr(const tbs_cr_t *cr, stg_area_t *area, tbs_cr_t *copy);
// Frees strings, element records and arrays allocated singly with
// stg_malloc; the record itself stays with its owner.
void tbs_cr_free_cr_stg(tbs_cr_t *cr);
// Releases what XDR decoding allocated.
void tbs_cr_free_cr_xdr(tbs_cr_t *cr);
void tbs_cr_free_compressed_stg(tbs_cr_compressed_t *compressed);
// An independent copy (new record, new data); 0, or 1001 when the format
// is not 1 or memory runs out (nothing allocated then).
tbs_status_t tbs_cr_vx_to_cr_compressed(const tbs_cr_compressed_t *compressed,
                                        tbs_cr_compressed_t **out);

// XDR routines with the type each codes (for the catalogue of wire types).
#define TBS_CR_ROUTINES(X)                                                       \
    X(tbs_cr_t, tbs_cr_t) X(tbs_cr_compressed_t, tbs_cr_compressed_t)            \
    X(tbs_cr_dep_hash_t, tbs_cr_dep_hash_t) X(tbs_cr_str_pair_t, tbs_cr_str_pair_t) \
    X(tbs_name_oid_pair_t, tbs_name_oid_pair_t) X(tbs_cr_str_word_t, tbs_cr_str_word_t) \
    X(tbs_cr_fs_predef_t, tbs_cr_fs_predef_t) X(tbs_cr_fs_predef_v6_t, tbs_cr_fs_predef_t) \
    X(tbs_cr_nmf_obj_desc_t, tbs_cr_nmf_obj_desc_t)                               \
    X(tbs_cr_nmf_obj_desc_v6_t, tbs_cr_nmf_obj_desc_t)                            \
    X(tbs_name_oid_pair_p_t, tbs_name_oid_pair_p_t)                               \
    X(tbs_cr_fs_predef_p_t, tbs_cr_fs_predef_p_t)                                 \
    X(tbs_cr_nmf_obj_desc_p_t, tbs_cr_nmf_obj_desc_p_t)

// XDR.  Format 5 (the _v6_t routines) carries result_obj_flags in 16 bits
// and predefined-file sizes in one signed unit.
int xdr_tbs_cr_t(ks_xdr_t *xdrs, tbs_cr_t *cr);
int xdr_tbs_cr_compressed_t(ks_xdr_t *xdrs, tbs_cr_compressed_t *compressed);
int xdr_tbs_cr_dep_hash_t(ks_xdr_t *xdrs, tbs_cr_dep_hash_t *hash);
int xdr_tbs_cr_str_pair_t(ks_xdr_t *xdrs, tbs_cr_str_pair_t *pair);
int xdr_tbs_name_oid_pair_t(ks_xdr_t *xdrs, tbs_name_oid_pair_t *pair);
int xdr_tbs_cr_str_word_t(ks_xdr_t *xdrs, tbs_cr_str_word_t *sw);
int xdr_tbs_cr_fs_predef_t(ks_xdr_t *xdrs, tbs_cr_fs_predef_t *predef);
int xdr_tbs_cr_fs_predef_v6_t(ks_xdr_t *xdrs, tbs_cr_fs_predef_t *predef);
int xdr_tbs_cr_nmf_obj_desc_t(ks_xdr_t *xdrs, tbs_cr_nmf_obj_desc_t *obj);
int xdr_tbs_cr_nmf_obj_desc_v6_t(ks_xdr_t *xdrs, tbs_cr_nmf_obj_desc_t *obj);
// Optional pointers: a present flag, then the element.
int xdr_tbs_name_oid_pair_p_t(ks_xdr_t *xdrs, tbs_name_oid_pair_p_t *pair);
int xdr_tbs_cr_fs_predef_p_t(ks_xdr_t *xdrs, tbs_cr_fs_predef_p_t *predef);
int xdr_tbs_cr_nmf_obj_desc_p_t(ks_xdr_t *xdrs, tbs_cr_nmf_obj_desc_p_t *obj);
