// Stored layout of data and key files: little-endian fields, record
// addresses, page and slot geometry, page 0 and the allocation limits.
// Templated over the address layout so both widths are testable side by side.
#pragma once

#include <cstdint>
#include <cstring>

#include "lib/db/engine/dbe_config.h"
#include "lib/db/engine/dbe_task.h"

inline uint16_t le_get16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t le_get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t le_get64(const uint8_t *p) {
    return uint64_t(le_get32(p)) | uint64_t(le_get32(p + 4)) << 32;
}
inline void le_put16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void le_put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void le_put64(uint8_t *p, uint64_t v) {
    le_put32(p, uint32_t(v));
    le_put32(p + 4, uint32_t(v >> 32));
}
inline int16_t le_get_i16(const uint8_t *p) { return static_cast<int16_t>(le_get16(p)); }

// A link or slot number of the layout's width, sign-extended.
template <class L> int64_t lay_get_link(const uint8_t *p) {
    if constexpr (L::link_bytes == 8) return static_cast<int64_t>(le_get64(p));
    else return static_cast<int32_t>(le_get32(p));
}
template <class L> void lay_put_link(uint8_t *p, int64_t v) {
    if constexpr (L::link_bytes == 8) le_put64(p, static_cast<uint64_t>(v));
    else le_put32(p, static_cast<uint32_t>(v));
}
template <class L> typename L::addr_t lay_get_addr(const uint8_t *p) {
    if constexpr (L::addr_bytes == 8) return le_get64(p);
    else return le_get32(p);
}
template <class L> void lay_put_addr(uint8_t *p, typename L::addr_t a) {
    if constexpr (L::addr_bytes == 8) le_put64(p, a);
    else le_put32(p, a);
}

template <class L> typename L::addr_t lay_make_addr(int file, int64_t slot) {
    return static_cast<typename L::addr_t>((uint64_t(file) << L::file_shift) |
                                           (uint64_t(slot) & L::slot_mask));
}
template <class L> int lay_addr_file(typename L::addr_t a) {
    return int(uint64_t(a) >> L::file_shift);
}
template <class L> int64_t lay_addr_slot(typename L::addr_t a) {
    return int64_t(uint64_t(a) & L::slot_mask);
}

inline db_address dbe_make_addr(int file, int64_t slot) { return lay_make_addr<dbe_lay>(file, slot); }
inline int dbe_addr_file(db_address a) { return lay_addr_file<dbe_lay>(a); }
inline int64_t dbe_addr_slot(db_address a) { return lay_addr_slot<dbe_lay>(a); }

// Page 0: decode and encode of the cached header bytes.
template <class L> void lay_decode_header(const uint8_t *p, dio_file_header &h) {
    h.head = lay_get_link<L>(p + L::hdr_head);
    h.next_slot = lay_get_link<L>(p + L::hdr_next);
    h.stamp = static_cast<int32_t>(le_get32(p + L::hdr_stamp));
    h.ident[0] = le_get32(p + L::hdr_ident1);
    h.ident[1] = le_get32(p + L::hdr_ident2);
}
template <class L> void lay_encode_header(uint8_t *p, const dio_file_header &h) {
    lay_put_link<L>(p + L::hdr_head, h.head);
    lay_put_link<L>(p + L::hdr_next, h.next_slot);
    le_put32(p + L::hdr_stamp, static_cast<uint32_t>(h.stamp));
    le_put32(p + L::hdr_ident1, h.ident[0]);
    le_put32(p + L::hdr_ident2, h.ident[1]);
}

// Slot numbers handed out must stay below these (offsets stay in range).
template <class L> int64_t lay_data_slot_limit(int page_size, int slots_per_page) {
    __int128 by_offset = (__int128(L::offset_max / page_size) - 1) * slots_per_page + 1;
    return by_offset < L::slot_limit ? int64_t(by_offset) : L::slot_limit;
}
template <class L> int64_t lay_key_node_limit(int page_size) {
    int64_t by_offset = L::offset_max / page_size;
    return by_offset < L::slot_limit ? by_offset : L::slot_limit;
}

// Geometry of a data file's slot s (s >= 1).
struct dbe_slot_pos { int64_t page; int64_t offset_in_page; };
inline dbe_slot_pos dbe_slot_position(int64_t slot, int slots_per_page, int slot_size) {
    return {(slot - 1) / slots_per_page + 1, 4 + ((slot - 1) % slots_per_page) * slot_size};
}

// Slot header of a live record: id, own address, then the two stamps.
inline constexpr int DBE_SLOT_ID = 0;
inline constexpr int DBE_SLOT_ADDR = 2;
inline constexpr int DBE_SLOT_STAMPS = 2 + dbe_lay::addr_bytes;
inline constexpr int16_t DBE_LOCK_BIT = 0x4000;
// Free key node: the next free node.
inline constexpr int DBE_NODE_COUNT = 4;
inline constexpr int DBE_NODE_NEXT_FREE = 6;
