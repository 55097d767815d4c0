// Compressed data blocks.
#include "lib/ks/compress.h"

#include <algorithm>
#include <array>

#include "lib/ks/imsg.h"
#include "lib/ks/stg.h"

namespace {

constexpr unsigned FORMAT = 1;
// One format byte and four length bytes. The writer skips them and the reader starts behind them,
// so both must use the same figure.
constexpr uint32_t HEADER = 5;
constexpr uint32_t BUCKETS = 8091;
// Tied to the token fields: distances 1 to 4096 are stored less one in 12 bits, lengths 3 to 34
// less three in 5 bits. Raising a limit alone would overflow its field.
constexpr uint32_t WINDOW = 4096;
constexpr uint32_t MIN_MATCH = 3;
constexpr uint32_t MAX_MATCH = 34;
// Bounds the search at each position. It affects speed and compression, not whether a block can be
// decoded.
constexpr int MAX_CHAIN = 11;
constexpr uint32_t NODE_AREA = 32000;

void bad_format() { imsg_print(IMSG_TYPE_ERROR, _ks_ks_msg_table_adr(), 13, "compressed data"); }
void no_storage() { imsg_print(IMSG_TYPE_ERROR, _ks_ks_msg_table_adr(), 15); }

class bit_writer {
public:
    explicit bit_writer(unsigned char *out) : out_(out) {}
    // Emits the low bits of value, highest first. A byte reaches the output once eight bits are
    // gathered, so up to seven wait in acc_ until flush().
    void put(uint32_t value, int bits) {
        while (bits-- > 0) {
            acc_ = static_cast<unsigned char>((acc_ << 1) | ((value >> bits) & 1));
            if (++nacc_ == 8) {
                out_[pos_++] = acc_;
                acc_ = 0;
                nacc_ = 0;
            }
        }
    }
    void literal(unsigned char b) {
        if (b < 0x80) put(b, 8);
        else put(0x180 | (b & 0x7F), 9);  // 11 then the low 7 bits
    }
    // Costs 19 bits, while the three literals it replaces at the least cost 24 or more. Distance 3
    // and length 6 are stored as 2 and 3.
    void reference(uint32_t distance, uint32_t length) {
        put(0x2, 2);
        put(distance - 1, 12);
        put(length - MIN_MATCH, 5);
    }
    // Pads the pending bits with zeros; returns the bytes written.
    size_t flush() {
        if (nacc_) put(0, 8 - nacc_);
        return pos_;
    }
    void skip(size_t n) { pos_ += n; }

private:
    unsigned char *out_;
    size_t pos_ = 0;
    unsigned char acc_ = 0;
    int nacc_ = 0;
};

class bit_reader {
public:
    bit_reader(const unsigned char *in, size_t n) : in_(in), nbits_(n * 8) {}
    // False when fewer than `bits` bits remain.
    bool get(int bits, uint32_t *value) {
        // Checked before anything is read, so a failed call leaves both the position and *value
        // untouched.
        if (nbits_ - pos_ < static_cast<size_t>(bits)) return false;
        uint32_t v = 0;
        for (int i = 0; i < bits; ++i, ++pos_)
            v = (v << 1) | ((in_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1);
        *value = v;
        return true;
    }

private:
    const unsigned char *in_;
    size_t nbits_;
    size_t pos_ = 0;
};

struct chain_node {
    uint32_t pos;
    chain_node *next;
};

// Reads three bytes, so the caller must have that many left. Different triples can share a bucket,
// hence the byte comparison in the search.
uint32_t hash3(const unsigned char *p) {
    uint32_t b0 = p[0], b1 = p[1], b2 = p[2];
    return b0 * (b0 + 8 * b1 + 64 * b2) % BUCKETS;
}

}  // namespace

// Greedy: at each position the longest match found is taken at once. For "abcabcabc" it writes
// three literals (24 bits), then a copy of 6 bytes from distance 3 (19 bits); 43 bits pad to 6
// bytes, 11 with the header. *out_length is set on success alone.
unsigned char *compress_compress(uint32_t length, const void *data, uint32_t *out_length) {
    const auto *in = static_cast<const unsigned char *>(data);
    // The worst case is 9 bits per byte, a factor of 1.125, so 1.25 plus 32 covers the tokens, the
    // header and the padding.
    uint64_t room = static_cast<uint64_t>(length * 1.25 + 32);
    if (room > UINT32_MAX) return nullptr;
    auto *out = static_cast<unsigned char *>(stg_malloc(room));
    if (!out) {
        no_storage();
        return nullptr;
    }
    stg_area_t *nodes = stg_create_area(NODE_AREA);
    if (!nodes) {
        stg_free(out);
        return nullptr;
    }
    out[0] = FORMAT;
    out[1] = static_cast<unsigned char>(length >> 24);
    out[2] = static_cast<unsigned char>(length >> 16);
    out[3] = static_cast<unsigned char>(length >> 8);
    out[4] = static_cast<unsigned char>(length);
    bit_writer w(out);
    w.skip(HEADER);

    std::array<chain_node *, BUCKETS> heads;
    heads.fill(nullptr);

    uint32_t p = 0;
    while (length - p >= MIN_MATCH) {
        uint32_t max = std::min(length - p, MAX_MATCH);
        uint32_t h = hash3(in + p);
        uint32_t best = 0, best_pos = 0;
        int looked = 0;
        for (chain_node *n = heads[h]; n && looked < MAX_CHAIN; n = n->next, ++looked) {
            uint32_t pos = n->pos;
            // Chains run from newest to oldest, so once one node is out of the window the rest are
            // too.
            if (p - pos > WINDOW) break;
            // A candidate can beat the current best only if it also matches at offset best. The
            // index stays in range because best is below max here.
            if (in[pos + best] != in[p + best]) continue;
            uint32_t len = 0;
            while (len < max && in[pos + len] == in[p + len]) ++len;
            if (len > best) {
                best = len;
                best_pos = pos;
                if (best == max) break;
            }
        }
        chain_node *head = heads[h];
        // With the newest node out of the window the whole chain is useless, so its head is reused
        // instead of growing the area.
        if (head && p - head->pos > WINDOW) {
            head->pos = p;
        } else {
            auto *node = static_cast<chain_node *>(stg_alloc(nodes, sizeof(chain_node)));
            if (!node) {
                stg_delete_area(&nodes);
                stg_free(out);
                return nullptr;
            }
            *node = {p, head};
            heads[h] = node;
        }
        if (best >= MIN_MATCH) {
            w.reference(p - best_pos, best);
            p += best;
        } else {
            w.literal(in[p]);
            ++p;
        }
    }
    stg_delete_area(&nodes);
    // The last one or two bytes are too few to hash or to match.
    for (; p < length; ++p) w.literal(in[p]);
    *out_length = static_cast<uint32_t>(w.flush());
    return out;
}

unsigned char *compress_uncompress(uint32_t length, const void *block, uint32_t *out_length) {
    const auto *in = static_cast<const unsigned char *>(block);
    if (length < HEADER || in[0] != FORMAT) {
        bad_format();
        return nullptr;
    }
    uint32_t n = (uint32_t{in[1]} << 24) | (uint32_t{in[2]} << 16) | (uint32_t{in[3]} << 8) | in[4];
    // No token yields more than 34 bytes from 19 bits: a longer claim is
    // damage, refused before it sizes an allocation.
    uint64_t bits = static_cast<uint64_t>(length - HEADER) * 8;
    // A block with 7 token bytes has 56 bits: 56 / 19 + 1 = 3 tokens, so a claim above 102 bytes
    // is refused.
    if (n > (bits / 19 + 1) * MAX_MATCH) return nullptr;
    auto *out = static_cast<unsigned char *>(stg_malloc(n));
    if (!out) {
        no_storage();
        return nullptr;
    }
    bit_reader r(in + HEADER, length - HEADER);
    uint32_t have = 0;
    while (have < n) {
        uint32_t prefix, v;
        if (!r.get(2, &prefix)) break;
        if (prefix < 2) {  // 0x: a literal below 0x80
            if (!r.get(6, &v)) break;
            // The two prefix bits are already the top of the byte: 0x41 arrives as prefix 1 and v
            // 1, giving (1 << 6) | 1.
            out[have++] = static_cast<unsigned char>((prefix << 6) | v);
        } else if (prefix == 3) {
            if (!r.get(7, &v)) break;
            out[have++] = static_cast<unsigned char>(0x80 | v);
        } else {
            uint32_t d, l;
            if (!r.get(12, &d) || !r.get(5, &l)) break;
            uint32_t distance = d + 1, len = l + MIN_MATCH;
            // Keeps the copy source inside the bytes already produced and the target inside the
            // buffer.
            if (distance > have || len > n - have) break;
            // Must go byte by byte in rising order: when distance is below len, the copy reads
            // bytes it has just written. Distance 1 with length 34 repeats one byte 34 times.
            for (uint32_t i = 0; i < len; ++i, ++have) out[have] = out[have - distance];
        }
    }
    // Every early break ends here, so a truncated or inconsistent block yields null and never a
    // partial buffer.
    if (have < n) {
        stg_free(out);
        return nullptr;
    }
    *out_length = n;
    return out;
}
