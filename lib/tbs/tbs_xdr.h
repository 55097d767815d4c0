// XDR routines of the basic types.  Each takes the stream and a pointer
// to the value, works in the stream's direction and returns 1 on success,
// 0 on failure.  Every integer is one 4-byte unit unless noted.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/ks/xdr.h"

int xdr_xid_t(ks_xdr_t *xdrs, xid_t *v);
int xdr_pid_t(ks_xdr_t *xdrs, pid_t *v);
int xdr_in_addr(ks_xdr_t *xdrs, struct in_addr *v);
int xdr_tbs_notify_delivery_mask_t(ks_xdr_t *xdrs, tbs_notify_delivery_mask_t *v);
int xdr_tbs_byte_t(ks_xdr_t *xdrs, tbs_byte_t *v);
// Refuses a value above 2^32 - 1.
int xdr_size_t(ks_xdr_t *xdrs, size_t *v);
int xdr_tbs_boolean_t(ks_xdr_t *xdrs, tbs_boolean_t *v);
int xdr_tbs_status_t(ks_xdr_t *xdrs, tbs_status_t *v);
int xdr_tbs_dbid_t(ks_xdr_t *xdrs, tbs_dbid_t *v);
int xdr_tbs_ftype_t(ks_xdr_t *xdrs, tbs_ftype_t *v);
int xdr_tbs_fmode_t(ks_xdr_t *xdrs, tbs_fmode_t *v);
int xdr_tbs_text_mode_t(ks_xdr_t *xdrs, tbs_text_mode_t *v);
int xdr_vob_mtype_t(ks_xdr_t *xdrs, vob_mtype_t *v);
// Seconds, then microseconds: two 4-byte units.
int xdr_tbs_timeval_t(ks_xdr_t *xdrs, tbs_timeval_t *v);

// A 64-bit value as ONE signed unit: encoding refuses a value outside
// the signed 32-bit range and writes nothing; decoding sign-extends.
int orvo_xdr_int64(ks_xdr_t *xdrs, int64_t *v);
int xdr_time_t(ks_xdr_t *xdrs, time_t *v);

// Inline strings, read and written in place in their arrays (64, 256 and
// 1024 bytes); a longer string fails.  Free does nothing.
int xdr_tbs_hostname_t(ks_xdr_t *xdrs, char *s);
int xdr_tbs_name_t(ks_xdr_t *xdrs, char *s);
int xdr_tbs_pname_t(ks_xdr_t *xdrs, char *s);
// `size` is the enclosing array's size: a decoded string must fit it with
// its terminator.  An unknown size (all ones) refuses to decode.
int xdr_tbs_string_t(ks_xdr_t *xdrs, char *s, uint32_t size);
// An unbounded string; decode allocates when the pointer is null, free
// releases it.
int xdr_tbs_string_p_t(ks_xdr_t *xdrs, tbs_string_p_t *s);

// Four units: time_low, (time_hi_and_version << 16) | time_mid, bytes 8-11,
// bytes 12-15.
int xdr_tbs_uuid_t(ks_xdr_t *xdrs, tbs_uuid_t *id);
int xdr_tbs_oid_t(ks_xdr_t *xdrs, tbs_oid_t *id);

// 17 units: eleven words, three timevals.
int xdr_tbs_fstat_t(ks_xdr_t *xdrs, tbs_fstat_t *st);
// Four words, owner, group, size (low unit, then high), one word, four
// timevals.
int xdr_tbs_fstat_db_t(ks_xdr_t *xdrs, tbs_fstat_db_t *st);

// Inode, next-entry offset, name of at most 255 characters decoded into
// the buffer that `name` designates (the caller's; free leaves it).
int xdr_tbs_dirent_t(ks_xdr_t *xdrs, tbs_dirent_t *d);

// Count, then per entry inode, next-entry offset and the name's offset in
// the names area that starts at `names` (sent by the caller beforehand).
// A count above `max_count` fails before anything is allocated.  Decode
// allocates the array when *arr is null; free releases it.
int xdr_tbs_dirent_array(ks_xdr_t *xdrs, tbs_dirent_t **arr, char *names,
                         uint32_t *count, uint32_t max_count);
// The receiver's check of a decoded array: every name starts inside the
// names area of `names_len` bytes and ends in it with a zero byte.
bool tbs_dirent_array_names_ok(const tbs_dirent_t *arr, uint32_t count,
                               const char *names, uint32_t names_len);

int xdr_server_exit_req(ks_xdr_t *xdrs, void *unused);
int xdr_server_exit_reply(ks_xdr_t *xdrs, tbs_status_t *status);
