// Build configuration of the engine: record-address width and optional
// services.  One code base; the 32-bit and single-user engines are the same
// sources compiled with ORVO_DBE_ADDR_BITS=32 and/or ORVO_DBE_SINGLE_USER=1.
#pragma once

#include <cstdint>

#ifndef ORVO_DBE_ADDR_BITS
#define ORVO_DBE_ADDR_BITS 64
#endif
#ifndef ORVO_DBE_SINGLE_USER
#define ORVO_DBE_SINGLE_USER 0
#endif

// Stored layout that depends on the address width.  Every engine routine that
// encodes a header, a slot header or a link takes its sizes from here.
template <int Bits> struct dbe_layout;

template <> struct dbe_layout<64> {
    using addr_t = uint64_t;
    static constexpr int addr_bytes = 8;
    static constexpr int file_shift = 56;
    static constexpr uint64_t slot_mask = (uint64_t{1} << 56) - 1;
    // Page 0: head, next slot, stamp counter, identity (two words).
    static constexpr int hdr_head = 0, hdr_next = 8, hdr_stamp = 16,
                         hdr_ident1 = 20, hdr_ident2 = 24, header_bytes = 28;
    static constexpr int version_offset = 28;
    static constexpr int link_bytes = 8;         // delete-chain links
    static constexpr int slot_header_bytes = 10; // id + own address / link
    // Slot and node numbers handed out must stay below this.
    static constexpr int64_t slot_limit = (int64_t{1} << 56) - 2;
    static constexpr int64_t offset_max = INT64_MAX;
    // Transaction log: width of page counts and log positions, per-file
    // index record, log positions per index (map) page.
    static constexpr int log_word = 8;
    static constexpr int log_index_entry = 24;
    static constexpr int log_map_entries = 128;
    // Journal change entry: header, a zero word, the offset, file number and
    // change kind, a zero word, then the bytes.
    static constexpr int tjf_change_bytes = 32, tjf_offset_at = 16, tjf_offset_bytes = 8,
                         tjf_file_at = 24, tjf_kind_at = 26;
};

template <> struct dbe_layout<32> {
    using addr_t = uint32_t;
    static constexpr int addr_bytes = 4;
    static constexpr int file_shift = 24;
    static constexpr uint64_t slot_mask = 0xFFFFFF;
    static constexpr int hdr_head = 0, hdr_next = 4, hdr_stamp = 8,
                         hdr_ident1 = 12, hdr_ident2 = 16, header_bytes = 20;
    static constexpr int version_offset = 20;
    static constexpr int link_bytes = 4;
    static constexpr int slot_header_bytes = 6;
    static constexpr int64_t slot_limit = 0xFFFFFE;
    static constexpr int64_t offset_max = INT32_MAX;
    static constexpr int log_word = 4;
    static constexpr int log_index_entry = 16;
    static constexpr int log_map_entries = 256;
    // Header, the offset, file number and change kind, then the bytes.
    static constexpr int tjf_change_bytes = 20, tjf_offset_at = 12, tjf_offset_bytes = 4,
                         tjf_file_at = 16, tjf_kind_at = 18;
};

using dbe_lay = dbe_layout<ORVO_DBE_ADDR_BITS>;
using db_address = dbe_lay::addr_t;

struct dbe_config {
    // Single user: one static state; no lock manager, transactions, log,
    // activity file, journal or dictionary lock; errors on standard output.
    static constexpr bool single_user = ORVO_DBE_SINGLE_USER != 0;
    static constexpr bool lock_manager = !single_user;
    static constexpr bool journal = !single_user;
    static constexpr bool errors_to_stdout = single_user;
};

// Header page text written at initialisation.
inline constexpr char dbe_version_text[] = "KESTRLDB Version 3.20";
