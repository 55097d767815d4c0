// Member tables of the configuration records, in wire order.  Formats 5
// and 6 differ only in the predefined-file entries and the versioned-object
// descriptors.
#pragma once

#include "lib/tbs/tbs_cr.h"
#include "lib/tbs/tbs_wire.h"

namespace tbs_wire {

using R_cmp = tbs_cr_compressed_t;
// The version is a signed unit ahead of the payload, so a reader can judge it before using the
// bytes. Length and data share one row because the buffer can't be coded without its count.
struct cr_compressed_w
    : record<R_cmp,
             m<&R_cmp::format_version, i32>,
             bytes<&R_cmp::length, &R_cmp::data>> {};

using R_dh = tbs_cr_dep_hash_t;
struct cr_dep_hash_w
    : record<R_dh,
             m<&R_dh::hash1, u32>,
             m<&R_dh::hash2, u32>> {};

using R_sp = tbs_cr_str_pair_t;
// Used for the elements of the record's str_pairs list, so a change of row order here changes
// formats 5 and 6 alike.
struct cr_str_pair_w
    : record<R_sp,
             m<&R_sp::str1, str>,
             m<&R_sp::str2, str>,
             m<&R_sp::word, u32>> {};

using R_no = tbs_name_oid_pair_t;
struct name_oid_pair_w
    : record<R_no,
             m<&R_no::name, str>,
             m<&R_no::oid1, oid>,
             m<&R_no::oid2, oid>> {};

using R_sw = tbs_cr_str_word_t;
struct cr_str_word_w
    : record<R_sw,
             m<&R_sw::str, str>,
             m<&R_sw::word, u32>> {};

// Flags: u32 (format 6) or low16 (format 5); Size: off64 or off32.
using R_pd = tbs_cr_fs_predef_t;
// One row order serves both formats, and the parameters change just how two members are coded. A
// size of 2147483647 still fits one signed unit (off32); 2147483648 does not and needs off64.
template <class Flags, class Size>
struct cr_fs_predef_of
    : record<R_pd,
             m<&R_pd::str1, str>,
             m<&R_pd::str2, str>,
             m<&R_pd::result_obj_flags, Flags>,
             m<&R_pd::byte1, u8>,
             m<&R_pd::byte2, u8>,
             m<&R_pd::size, Size>,
             m<&R_pd::word, u32>,
             m<&R_pd::time1, seconds>,
             m<&R_pd::time2, seconds>> {};
struct cr_fs_predef_w : cr_fs_predef_of<u32, off64> {};
// The layout of format 5. The XDR routine declared for it ends in _v6_t, so match the two by
// format and not by name.
struct cr_fs_predef_v5_w : cr_fs_predef_of<low16, off32> {};

using R_od = tbs_cr_nmf_obj_desc_t;
// This descriptor has no size member, so the flags are its one difference between formats. With
// low16, flags of 0x12345 travel as 0x2345.
template <class Flags>
struct cr_nmf_obj_desc_of
    : record<R_od,
             m<&R_od::oid1, oid>,
             m<&R_od::time, seconds>,
             m<&R_od::oid2, oid>,
             m<&R_od::half1, u16>,
             m<&R_od::result_obj_flags, Flags>,
             m<&R_od::byte1, u8>,
             m<&R_od::byte2, u8>,
             m<&R_od::half2, u16>,
             m<&R_od::oid3, oid>,
             m<&R_od::name, str>> {};
struct cr_nmf_obj_desc_w : cr_nmf_obj_desc_of<u32> {};
struct cr_nmf_obj_desc_v5_w : cr_nmf_obj_desc_of<low16> {};

// The record after its format version.
using R_cr = tbs_cr_t;
// The format version is left out because it must be known before a body can be chosen. The two
// string lists use counted, as their elements are the strings themselves; the record lists use
// pcounted, as their arrays hold pointers to separately allocated records. Each count stays beside
// its array, and the rows must keep this order for stored records to decode.
template <class Predef, class Obj>
struct cr_body_of
    : record<R_cr,
             m<&R_cr::value64, i64>,
             m<&R_cr::word1, u32>,
             m<&R_cr::word2, u32>,
             m<&R_cr::str1, str>,
             m<&R_cr::str2, str>,
             m<&R_cr::str3, str>,
             m<&R_cr::str4, str>,
             m<&R_cr::str5, str>,
             m<&R_cr::uuid1, uuid>,
             m<&R_cr::uuid2, uuid>,
             m<&R_cr::str6, str>,
             m<&R_cr::time, tv>,
             m<&R_cr::str7, str>,
             m<&R_cr::word3, u32>,
             counted<&R_cr::n_strings1, &R_cr::strings1, str>,
             pcounted<&R_cr::n_str_pairs, &R_cr::str_pairs, cr_str_pair_w>,
             pcounted<&R_cr::n_predefs, &R_cr::predefs, Predef>,
             counted<&R_cr::n_strings2, &R_cr::strings2, str>,
             pcounted<&R_cr::n_name_oids, &R_cr::name_oids, name_oid_pair_w>,
             pcounted<&R_cr::n_objs, &R_cr::objs, Obj>,
             pcounted<&R_cr::n_str_words, &R_cr::str_words, cr_str_word_w>> {};
// Both parameters must come from the same format: a format 5 file entry with a format 6 object
// descriptor would give a layout that no version number names.
struct cr_body_v5_w : cr_body_of<cr_fs_predef_v5_w, cr_nmf_obj_desc_v5_w> {};
struct cr_body_v6_w : cr_body_of<cr_fs_predef_w, cr_nmf_obj_desc_w> {};

}  // namespace tbs_wire
