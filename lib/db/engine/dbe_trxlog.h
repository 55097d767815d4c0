// The transaction log file: the task's overflow file for changed pages of a
// transaction and the record a replay works from.
#pragma once

#include <cstdint>
#include <cstring>

#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_task.h"

// Log layout of an address layout L (all integers little-endian, n files):
// n, journal id, n x (page size, name), n index records, then map areas
// and page images.  Words (page counts, log positions) are L::log_word wide.
template <class L> struct o_log_layout {
    static constexpr int page = 1024;       // log page and map page size
    static constexpr int file_entry = 1027; // page size + name
    static constexpr int word = L::log_word;
    static constexpr int index_entry = L::log_index_entry;
    static constexpr int map_entries = L::log_map_entries;
    static constexpr int header_image = L::header_bytes;
    static_assert(map_entries * word == page && index_entry == 2 * word + 8);

    static constexpr int64_t data_start(int64_t n) { return 6 + (file_entry + index_entry) * n; }
    static int64_t get_word(const uint8_t *p) {
        if constexpr (word == 8) return int64_t(le_get64(p));
        else return int32_t(le_get32(p));
    }
    static void put_word(uint8_t *p, int64_t v) {
        if constexpr (word == 8) le_put64(p, uint64_t(v));
        else le_put32(p, uint32_t(v));
    }
    // Index record: pages at start, map offset, header-logged flag, reserved.
    static void put_index(uint8_t *p, const o_index_entry &e) {
        std::memset(p, 0, index_entry);
        put_word(p, e.pages_at_start);
        put_word(p + word, e.map_offset);
        le_put32(p + 2 * word, uint32_t(e.header_logged));
    }
    static void get_index(const uint8_t *p, o_index_entry &e) {
        e.pages_at_start = get_word(p);
        e.map_offset = get_word(p + word);
        e.header_logged = int32_t(le_get32(p + 2 * word));
    }
    // Map-area geometry of P pages at transaction start.
    static constexpr int64_t map_pages(int64_t p) { return (p + map_entries - 1) / map_entries; }
    static constexpr int64_t bitmap_words(int64_t p) { return (map_pages(p) + 31) / 32; }
    static constexpr int64_t map_area_bytes(int64_t p) {
        return 4 * bitmap_words(p) + int64_t(page) * map_pages(p) + header_image;
    }
};

using o_lay = o_log_layout<dbe_lay>;
inline constexpr int O_PAGE = o_lay::page;
inline constexpr int O_MAP_ENTRIES = o_lay::map_entries;
inline constexpr int O_FILE_ENTRY = o_lay::file_entry;
inline constexpr int O_INDEX_ENTRY = o_lay::index_entry;
inline constexpr int O_HEADER_IMAGE = o_lay::header_image;

// Installs the log layer into the page cache's service slots.
void o_install();

int32_t o_build_log_names();
int32_t o_reset_log();
int32_t o_alloc_map(int file);
int64_t o_find_page(int file, int64_t page);
int32_t o_write_page(int slot, bool *beyond_extent);
int32_t o_write_file_header(int file);
int32_t o_flush();
// Forces the log when writes are forced (option 0x10).
int32_t o_force();
int32_t o_update();
int64_t o_pages_at_start(int file);
int32_t o_release_files(int db);
int32_t o_close_file();

inline int64_t o_map_pages(int64_t p) { return o_lay::map_pages(p); }
inline int64_t o_bitmap_words(int64_t p) { return o_lay::bitmap_words(p); }
inline int64_t o_map_area_bytes(int64_t p) { return o_lay::map_area_bytes(p); }
