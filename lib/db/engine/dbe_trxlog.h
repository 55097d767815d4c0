// The transaction log file: the task's overflow file for changed pages of a
// transaction and the record a replay works from.
#pragma once

#include <cstdint>

#include "lib/db/engine/dbe_task.h"

inline constexpr int O_PAGE = 1024;            // log page and map page size
inline constexpr int O_MAP_ENTRIES = 128;      // log offsets per map page
inline constexpr int O_FILE_ENTRY = 1027;      // page size + name
inline constexpr int O_INDEX_ENTRY = 24;
inline constexpr int O_HEADER_IMAGE = 28;

// Installs the log layer into the page cache's service slots.
void o_install();

int32_t o_build_log_names();
int32_t o_reset_log();
int32_t o_alloc_map(int file);
int64_t o_find_page(int file, int64_t page);
int32_t o_write_page(int slot, bool *beyond_extent);
int32_t o_write_file_header(int file);
int32_t o_flush();
int32_t o_update();
int64_t o_pages_at_start(int file);
int32_t o_release_files(int db);
int32_t o_close_file();

// Map-area geometry of P pages at transaction start.
inline int64_t o_map_pages(int64_t p) { return (p + O_MAP_ENTRIES - 1) / O_MAP_ENTRIES; }
inline int64_t o_bitmap_words(int64_t p) { return (o_map_pages(p) + 31) / 32; }
inline int64_t o_map_area_bytes(int64_t p) {
    return 4 * o_bitmap_words(p) + int64_t(O_PAGE) * o_map_pages(p) + O_HEADER_IMAGE;
}
