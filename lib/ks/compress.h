// Compressed data blocks: an LZ77-family dictionary compressor with a
// bit-level token format.  Blocks are stored (in databases and dumps), so
// the format never changes:
//   byte 0      format, 1
//   bytes 1-4   uncompressed length, big-endian
//   then        tokens, most significant bit first, zero-padded to a byte:
//               0xxxxxxx            literal 0x00-0x7F
//               11xxxxxxx           literal 0x80-0xFF (low 7 bits)
//               10 d(12) l(5)       copy l+3 bytes from d+1 bytes back
#pragma once

#include <cstdint>

// A new heap block holding the compressed form of data[0..length), its
// size in *out_length; null when memory ran out.  Release with stg_free().
unsigned char *compress_compress(uint32_t length, const void *data, uint32_t *out_length);

// A new heap buffer holding the uncompressed bytes, their count in
// *out_length; null for a block of the wrong format or a damaged one.
// Release with stg_free().
unsigned char *compress_uncompress(uint32_t length, const void *block, uint32_t *out_length);
