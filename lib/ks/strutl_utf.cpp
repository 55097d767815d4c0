// UTF-16 <-> UTF-8 conversions and the Shift-JIS to EUC-JP arithmetic.
#include <cstdint>

#include "lib/ks/strutl.h"

int strutl_utf16to8(char *dst, const char16_t *src, size_t count, size_t size) {
    size_t w = 0;
    for (size_t i = 0; i < count; ++i) {
        uint32_t cp = src[i];
        size_t take = 1;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && src[i + 1] >= 0xDC00 &&
            src[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i + 1] - 0xDC00);
            take = 2;
        }
        unsigned char out[4];
        size_t n;
        if (cp < 0x80) {
            out[0] = static_cast<unsigned char>(cp), n = 1;
        } else if (cp < 0x800) {
            out[0] = 0xC0 | (cp >> 6), out[1] = 0x80 | (cp & 0x3F), n = 2;
        } else if (cp <= 0xFFFF) {
            out[0] = 0xE0 | (cp >> 12), out[1] = 0x80 | ((cp >> 6) & 0x3F);
            out[2] = 0x80 | (cp & 0x3F), n = 3;
        } else {
            out[0] = 0xF0 | (cp >> 18), out[1] = 0x80 | ((cp >> 12) & 0x3F);
            out[2] = 0x80 | ((cp >> 6) & 0x3F), out[3] = 0x80 | (cp & 0x3F), n = 4;
        }
        if (w + n > size) {
            dst[w] = '\0';
            return 3;
        }
        for (size_t k = 0; k < n; ++k) dst[w++] = static_cast<char>(out[k]);
        i += take - 1;
    }
    dst[w] = '\0';
    return 0;
}

namespace {

int trail_bytes(unsigned char c) {
    if (c < 0xC0) return 0;
    if (c < 0xE0) return 1;
    if (c < 0xF0) return 2;
    if (c < 0xF8) return 3;
    if (c < 0xFC) return 4;
    return 5;
}

constexpr uint32_t kOffsets[6] = {0x00000000, 0x00003080, 0x000E2080,
                                  0x03C82080, 0xFA082080, 0x82082080};

}  // namespace

int strutl_utf8to16(char16_t *dst, const char *src, size_t len, size_t units, size_t *used) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(src);
    size_t i = 0, w = 0;
    int result = 0;
    while (i < len) {
        int extra = trail_bytes(s[i]);
        if (i + extra >= len) {
            result = 1;  // the last sequence is cut short
            break;
        }
        uint32_t cp = 0;
        for (int k = 0; k <= extra; ++k) {
            cp += s[i + k];
            if (k < extra) cp <<= 6;
        }
        cp -= kOffsets[extra];
        if (extra > 3) cp = 0xFFFD;  // five- and six-byte forms
        size_t need = cp >= 0x10000 && cp <= 0x10FFFF ? 2 : 1;
        if (w + need > units) {
            result = 3;
            break;
        }
        if (need == 2) {
            dst[w++] = static_cast<char16_t>(0xD7C0 + (cp >> 10));
            dst[w++] = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
        } else {
            dst[w++] = static_cast<char16_t>(cp > 0x10FFFF ? 0xFFFD : cp);
        }
        i += extra + 1;
    }
    dst[w] = 0;
    if (used) *used = i;
    return result;
}

uint16_t strutl_cvt_sjis_to_euc(unsigned hi, unsigned lo, unsigned char *euc_hi,
                                unsigned char *euc_lo) {
    unsigned row, col;
    bool odd = lo < 0x9F;
    if (odd)
        col = lo <= 0x7E ? lo - 0x1F : lo - 0x20;
    else
        col = lo - 0x7E;
    row = hi < 0xA0 ? 2 * (hi - 0x70) : 2 * (hi - 0xB0);
    if (odd) row -= 1;
    unsigned char h = static_cast<unsigned char>(row | 0x80);
    unsigned char l = static_cast<unsigned char>(col | 0x80);
    if (euc_hi) *euc_hi = h;
    if (euc_lo) *euc_lo = l;
    return static_cast<uint16_t>(h << 8 | l);
}
