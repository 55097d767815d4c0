// Member tables of the object library's wire types, in wire order; one
// row a member.
#pragma once

#include "lib/tbs/tbs_acl_xdr.h"
#include "lib/tbs/tbs_cr_wire.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/tbs/tbs_wire.h"

namespace tbs_wire {

using sid_acl = proc<tbs_sid_acl_h_t, xdr_tbs_sid_acl_h_t>;
using rolemap_acl = proc<tbs_rolemap_acl_h_t, xdr_tbs_rolemap_acl_h_t>;

// ---- events ----

TBS_WIRE_RECORD(vob_event_info_t,
    m<&R::area, area>,
    m<&R::kind, enm>,
    m<&R::time, tv>,
    m<&R::str1, str>,
    m<&R::str2, str>,
    m<&R::str3, str>,
    m<&R::str4, str>,
    m<&R::str5, str>,
    m<&R::dbid, u32>,
    m<&R::order, enm>);

// Same members as vob_event_info_t, but the time counts 4 wire bytes instead of 8, so the minimum
// is 40 bytes against 44. vob_oplog_rec_t embeds this form.
TBS_WIRE_RECORD(vob_event_legacy_info_t,
    m<&R::area, area>,
    m<&R::kind, enm>,
    m<&R::time, seconds>,
    m<&R::str1, str>,
    m<&R::str2, str>,
    m<&R::str3, str>,
    m<&R::str4, str>,
    m<&R::str5, str>,
    m<&R::dbid, u32>,
    m<&R::order, enm>);

// Has no pointer members, so decoding allocates nothing. The minimum is 72 bytes, 32 of them for
// the two object ids.
TBS_WIRE_RECORD(vob_event_long_info_t,
    m<&R::dbid, u32>,
    m<&R::word, u32>,
    m<&R::kind, enm>,
    m<&R::time, tv>,
    m<&R::dbid2, u32>,
    m<&R::oid, oid>,
    m<&R::mtype, enm>,
    m<&R::dbid3, u32>,
    m<&R::oid2, oid>,
    m<&R::dbid4, u32>,
    m<&R::order, enm>);

// Must stay in step with the table above except for the time, whose coder has to match the time_t
// member or the static_assert in m stops the build.
TBS_WIRE_RECORD(vob_event_legacy_long_info_t,
    m<&R::dbid, u32>,
    m<&R::word, u32>,
    m<&R::kind, enm>,
    m<&R::time, seconds>,
    m<&R::dbid2, u32>,
    m<&R::oid, oid>,
    m<&R::mtype, enm>,
    m<&R::dbid3, u32>,
    m<&R::oid2, oid>,
    m<&R::dbid4, u32>,
    m<&R::order, enm>);

// ---- checkouts and cleartext ----

TBS_WIRE_RECORD(vob_ckout_info_t,
    m<&R::flag, boolean>,
    m<&R::dbid, u32>,
    m<&R::uuid, uuid>,
    m<&R::name, chars<256>>,
    m<&R::pname, chars<1024>>,
    m<&R::dbid2, u32>,
    m<&R::dbid3, u32>,
    m<&R::word, u32>,
    m<&R::dbid4, u32>);

// Each chars<N> must repeat the array size in the struct, since the coder's type is char[N] and a
// different N does not compile. The strings live inside the record, so nothing goes on the heap.
TBS_WIRE_RECORD(vob_cltxt_info_t,
    m<&R::oid, oid>,
    m<&R::flag, boolean>,
    m<&R::dbid, u32>,
    m<&R::pname1, chars<1024>>,
    m<&R::pname2, chars<1024>>,
    m<&R::pname3, chars<1024>>,
    m<&R::pname4, chars<1024>>,
    m<&R::name, chars<256>>,
    m<&R::pname5, chars<1024>>,
    m<&R::pname6, chars<1024>>);

// ---- attribute values and attribute types ----

TBS_WIRE_RECORD(vob_opaque_t,
    uchars<&R::count, &R::bytes>);

// vtype travels first and selects the arm; a value with no arm fails encoding and decoding.
// Freeing also goes by vtype, so it must still describe u at that point: a string is released only
// while vtype is VOB_VTYPE_STRING. A zeroed record has no matching arm and frees nothing.
TBS_WIRE_RECORD(vob_value_t,
    alt<&R::vtype, &R::u,
        arm<VOB_VTYPE_INTEGER, &vob_value_u::integer, i32>,
        arm<VOB_VTYPE_REAL, &vob_value_u::real, dbl>,
        arm<VOB_VTYPE_TIME, &vob_value_u::time, tv>,
        arm<VOB_VTYPE_STRING, &vob_value_u::string, str>,
        arm<VOB_VTYPE_OPAQUE, &vob_value_u::opaque, vob_opaque_t_w>>);

// The count travels first, the array last.
TBS_WIRE_RECORD(vob_attype_vinfo_t,
    count<&R::count>,
    m<&R::vtype, enm>,
    opt<&R::value1, vob_value_t_w>,
    opt<&R::value2, vob_value_t_w>,
    m<&R::flag2, boolean>,
    opt<&R::value3, vob_value_t_w>,
    m<&R::flag3, boolean>,
    twin<&R::count, &R::values, vob_value_t_w>);

// ---- trigger types and operation vectors ----

TBS_WIRE_RECORD(vob_opvec_t,
    vec<&R::words, u32>);

// vec takes its length from the array in the struct, so this same-looking row sends 4 words (16
// bytes) where vob_opvec_t sends 8 (32 bytes).
TBS_WIRE_RECORD(vob_opvec_legacy_t,
    vec<&R::words, u32>);

TBS_WIRE_RECORD(vob_kind_str_t,
    m<&R::kind, enm>,
    m<&R::str, str>);

TBS_WIRE_RECORD(vob_mtype_dbid_t,
    m<&R::mtype, enm>,
    m<&R::dbid, u32>);

// Each counted row sends its count twice, as the member and as the array's own, and decoding fails
// if they differ: two strings travel as 2, 2, then the strings. Element tables must be defined
// above, because their min_wire is used here.
TBS_WIRE_RECORD(vob_trtype_info_t,
    m<&R::flag1, boolean>,
    m<&R::flag2, boolean>,
    m<&R::kind1, enm>,
    m<&R::kind2, enm>,
    m<&R::opvec, vob_opvec_t_w>,
    counted<&R::n_kind_strs, &R::kind_strs, vob_kind_str_t_w>,
    counted<&R::n_strs, &R::strs, str>,
    counted<&R::n_mtype_dbids, &R::mtype_dbids, vob_mtype_dbid_t_w>);

TBS_WIRE_RECORD(vob_trtype_legacy_info_t,
    m<&R::flag1, boolean>,
    m<&R::flag2, boolean>,
    m<&R::kind1, enm>,
    m<&R::kind2, enm>,
    m<&R::opvec, vob_opvec_legacy_t_w>,
    counted<&R::n_kind_strs, &R::kind_strs, vob_kind_str_t_w>,
    counted<&R::n_strs, &R::strs, str>,
    counted<&R::n_mtype_dbids, &R::mtype_dbids, vob_mtype_dbid_t_w>);

// ---- access-control records ----

TBS_WIRE_RECORD(tbs_mtype_sid_acl_t,
    m<&R::mtype, enm>,
    m<&R::acl, sid_acl>);

// count is coded as a plain number, not with the count<> coder, because it does not size the
// vector: decoding accepts any 32-bit value.
TBS_WIRE_RECORD(vob_eacl_info_t,
    m<&R::count, i32>,
    vec<&R::acls, tbs_mtype_sid_acl_t_w>);
// The type is only a typedef, but the routine macro pastes _w onto each listed name, so the second
// name needs its own table.
struct vob_eacl_set_t_w : vob_eacl_info_t_w {};

TBS_WIRE_RECORD(vob_dbid_rolemap_t,
    m<&R::dbid, u32>,
    m<&R::rolemap, rolemap_acl>);

// ---- pools, locks, replicas, users, tasks and VOB settings ----

TBS_WIRE_RECORD(vob_pool_info_t,
    m<&R::kind, enm>,
    m<&R::int1, i32>,
    m<&R::int2, i32>,
    m<&R::int3, i32>,
    m<&R::name, str>);

// n_users is signed, so count<> refuses a negative value. If -1 arrives, decoding stops before the
// array; the later free relies on users still being null from the zeroed record, and so never
// loops over that count.
TBS_WIRE_RECORD(vob_lock_info_t,
    counted<&R::n_users, &R::users, str>,
    m<&R::flag, boolean>);

TBS_WIRE_RECORD(vob_replica_info_t,
    m<&R::name, str>,
    m<&R::time, seconds>);

// A null value travels as a lone flag of 0 (4 bytes), a set one as the flag and the word (8
// bytes). Decoding puts the word on the heap.
TBS_WIRE_RECORD(vob_replica_info_v2_t,
    opt<&R::value, u32>);

TBS_WIRE_RECORD(vob_rptype_entry_t,
    m<&R::kind, enm>,
    m<&R::dbid, u32>);

// Every entry takes at least 8 bytes, so a count of 5 is refused unless 40 bytes remain in the
// stream, before the array is allocated.
TBS_WIRE_RECORD(vob_rptype_info_t,
    m<&R::dbid, u32>,
    counted<&R::n_entries, &R::entries, vob_rptype_entry_t_w>);

TBS_WIRE_RECORD(vob_dbid_name_pair_t,
    m<&R::dbid, u32>,
    m<&R::str1, str>,
    m<&R::str2, str>);

// Freeing visits every pair and releases both its strings before the array itself goes.
TBS_WIRE_RECORD(vob_user_info_t,
    m<&R::str1, str>,
    m<&R::str2, str>,
    counted<&R::n_pairs, &R::pairs, vob_dbid_name_pair_t_w>);

TBS_WIRE_RECORD(vob_task_info_t,
    m<&R::dbid, u32>,
    m<&R::kind, enm>,
    m<&R::name, str>);

TBS_WIRE_RECORD(vob_evil_twin_info_t,
    m<&R::enforcement, enm>,
    m<&R::flag, boolean>);

TBS_WIRE_RECORD(vob_domain_info_t,
    m<&R::name, str>);

// ---- derived objects, epochs and change sets ----

TBS_WIRE_RECORD(vob_do_container_info_t,
    m<&R::do_dbid, u32>,
    m<&R::has_container, boolean>,
    m<&R::dbid, u32>);

TBS_WIRE_RECORD(vob_epoch_row_entry_t,
    m<&R::replica, u32>,
    m<&R::number, u32>);

TBS_WIRE_RECORD(vob_checkpoint_cset_list_t,
    m<&R::dbid, u32>,
    m<&R::word, u32>);

// ---- records with no further name ----

TBS_WIRE_RECORD(vob_kind_name_word_t,
    m<&R::kind, enm>,
    m<&R::name, str>,
    m<&R::word, u32>);

TBS_WIRE_RECORD(vob_dbid_uuid_ref_t,
    m<&R::dbid1, u32>,
    m<&R::uuid, uuid>,
    m<&R::dbid2, u32>);

TBS_WIRE_RECORD(vob_dbid_word_t,
    m<&R::dbid, u32>,
    m<&R::word, u32>);

// time is a time_t in memory but counts as one 4-byte unit on the wire.
TBS_WIRE_RECORD(vob_timed_word_ref_t,
    m<&R::time, seconds>,
    m<&R::word, u32>,
    m<&R::dbid, u32>);

// Both kinds vectors send all four elements. n_oids is checked against the array size of 10 before
// any id is stored, so 11 fails in both directions without writing past oids.
TBS_WIRE_RECORD(vob_oid_selection_t,
    m<&R::flag, boolean>,
    vec<&R::kinds, enm>,
    vec<&R::kinds2, enm>,
    inline_counted<&R::n_oids, &R::oids, oid>);

// ---- operation-log transfer records ----

struct vob_cr_info_t_w;

// A reference holds a configuration record that holds references.
using vob_cr_ref_arms = arms_of<
    arm<VOB_CR_REF_OID, &vob_cr_ref_u::oid, oid>,
    arm<VOB_CR_REF_INFO, &vob_cr_ref_u::info, ptr_to<vob_cr_info_t, vob_cr_info_t_w>>>;

// Sharing vob_cr_ref_arms with xdr_vob_cr_ref_u keeps the two in step. The info arm may name a
// table that is still incomplete because ptr_to has a fixed min_wire of 4.
TBS_WIRE_RECORD(vob_cr_ref_t,
    alt_of<&R::kind, &R::u, vob_cr_ref_arms>);

// Has to follow vob_cr_ref_t, whose min_wire the refs row needs. Decoding nested records through
// refs is bounded by MAX_NESTING.
TBS_WIRE_RECORD(vob_cr_info_t,
    opt<&R::cr, cr_compressed_w>,
    counted<&R::n_oids, &R::oids, oid>,
    m<&R::word1, u32>,
    m<&R::word2, u32>,
    counted<&R::n_hashes, &R::hashes, cr_dep_hash_w>,
    counted<&R::n_refs, &R::refs, vob_cr_ref_t_w>);

// data_len travels twice, as the member and as the byte string's own length; 0 leaves data null
// after decoding. cr_info uses the same nesting counter as the references inside it, so it counts
// as the first level.
TBS_WIRE_RECORD(vob_oplog_rec_t,
    m<&R::op, enm>,
    m<&R::oid, oid>,
    m<&R::word, u32>,
    m<&R::time, seconds>,
    m<&R::int1, i32>,
    opt<&R::event, vob_event_legacy_info_t_w>,
    bytes<&R::data_len, &R::data>,
    m<&R::time2, seconds>,
    m<&R::word2, u32>,
    m<&R::oid2, oid>,
    opt<&R::cr_info, vob_cr_info_t_w>);

}  // namespace tbs_wire
