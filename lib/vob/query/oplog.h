// Operation-log entry data: the encoded bytes of a vob_oplog_data_t and
// back, the version size an entry records, file status and ACLs prepared
// for another replica, and the check on new entries during replay.
//
// Encoding builds a growing stream (first 1024 bytes, its record on the
// runtime heap); the bytes live in the stream's buffer, the caller's until
// oplog_encode_free, which keeps one stream per thread (up to 64 KiB) for
// that thread's next encode.  Decoding reads the caller's bytes through a
// memory stream (fixed-size runs in place when the bytes are aligned),
// zeroes the caller's record and fills it;
// what it allocates is the record's until oplog_decode_free.  A failed
// decode frees what it built at once and leaves the out pointer null.
// Codec failures print "vob/oplog" errors (basic-types message 46) and
// return 1001.  The editors and the store check trace under "vob/oplog".
#pragma once

#include <cstdint>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "lib/ks/xdr.h"
#include "lib/tbs/tbs_acl.h"
#include "lib/vob/oplog_data_gen.h"
#include "lib/vob/query/oplog_entry.h"
#include "lib/vob/handle/vobinfo.h"

// An object's ACL: its meta-type and SID ACL.
struct oplog_obj_acl_t {
    vob_mtype_t mtype;
    tbs_sid_acl_h_t acl;
};

tbs_status_t oplog_encode_data(vob_oplog_data_t *data, char **bytes, uint32_t *len,
                               ks_xdr_t **stream);
tbs_status_t oplog_encode_free(ks_xdr_t **stream);
tbs_status_t oplog_decode_data(char *bytes, uint32_t len, vob_oplog_data_t *rec,
                               vob_oplog_data_t **out);
tbs_status_t oplog_decode_free(vob_oplog_data_t **rec);

// Size of the version a branch or checkin entry made: *has_size 1 and
// *size for codes 33, 139, 170, 218, 38, 39, 172, 173; else *has_size 0
// and *size untouched.
tbs_status_t oplog_get_ver_size(const oplog_entry_t *entry, uint64_t *size, int *has_size);

// The source's file status for another replica: owner and group the
// nobody identity (map 0) or rewritten for the VOB storage host (map 1).
tbs_status_t oplog_set_fstat_db(vobinfo_t *vobh, const tbs_fstat_db_t *src, int map_ids,
                                tbs_fstat_db_t *dst);
tbs_status_t oplog_set_fstat(vobinfo_t *vobh, const tbs_fstat_db_t *src, int map_ids,
                             tbs_fstat_t *dst);
// The target's ACL is new (the caller frees it).
tbs_status_t oplog_set_obj_acl(vobinfo_t *vobh, const oplog_obj_acl_t *src,
                               oplog_obj_acl_t *dst);
tbs_status_t oplog_set_rolemap_acl(vobinfo_t *vobh, tbs_rolemap_acl_h_t src,
                                   tbs_rolemap_acl_h_t *dst);

// During replay only: 0 when an entry of `op` may be stored (repair mode:
// any; else 57 while the replica, *replica or this one when 0, is not
// awaiting recovery); else 1001 after the internal error.  Outside replay
// or with an entry argument the process stops.
tbs_status_t oplog_ok_to_store_new_entry(vobinfo_t *vobh, vob_oplog_op_t op, void *entry,
                                         tbs_dbid_t *replica);
