// Test-only writer of message catalogue files, and the gencat source of the
// same sets for comparing with the C library's catalogues.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

struct cat_msg_spec {
    int32_t number;
    std::string text;
    bool deleted = false;
};

struct cat_set_spec {
    int32_t number;
    std::vector<cat_msg_spec> msgs;
    bool deleted = false;
};

// Where the writer put each part: the file is the 32-byte header, the set
// records one after another, then per set its message records and its text
// block.
struct cat_layout {
    std::vector<size_t> set_record;  // offset of each set's 48-byte record
    std::vector<size_t> msg_records;  // offset of each set's first message record
    std::vector<size_t> text_block;   // offset of each set's text block
};

// The catalogue of the sets in the given order.  The header counts nsets
// sets (INT32_MIN: as many as given).
std::vector<unsigned char> cat_write(const std::vector<cat_set_spec> &sets, cat_layout *layout = nullptr,
                                     int32_t version = 1, int32_t nsets = INT32_MIN);
void cat_write_file(const std::string &path, const std::vector<unsigned char> &bytes);

// The gencat source of the sets that are not deleted.
std::string cat_gencat_source(const std::vector<cat_set_spec> &sets);

// Little-endian stores into a catalogue image.
void cat_put32(std::vector<unsigned char> &b, size_t off, uint32_t v);
void cat_put64(std::vector<unsigned char> &b, size_t off, uint64_t v);
