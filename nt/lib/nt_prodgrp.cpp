#include "nt/lib/nt_prodgrp.h"

#include "nt/lib/nt_private.h"

#include <stdint.h>
#include <string.h>
#include <time.h>

namespace {

constexpr char kAlphabet[] = "Kx7QmZ2bRt9LwYc4HfVn0JpG6sDk8EaXu3BrNq1ChMv5SgTz_Wj-PdAeFyIiUoOl";
static_assert(sizeof(kAlphabet) == 65);

struct tables {
    uint8_t reverse[128];
    uint8_t perm[64];
    constexpr tables() : reverse{}, perm{} {
        for (auto &r : reverse) r = 0xFF;
        for (int i = 0; i < 64; i++) reverse[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
        for (int i = 0; i < 64; i++) perm[i] = static_cast<uint8_t>((i * 37 + 11) % 64);
    }
};
constexpr tables T;

// Per position in a group of three: the bits taken into the emitted value
// (shift of the byte and of the carry) and the bits kept as the next carry.
struct split_t {
    uint8_t byte_shift;  // value = (carry << carry_shift) | (byte >> byte_shift)
    uint8_t carry_shift;
    uint8_t keep_mask;   // carried to the next position
};
constexpr split_t kSplit[3] = {{2, 0, 0x03}, {4, 4, 0x0F}, {6, 2, 0x3F}};

}  // namespace

size_t nt_scrambled_size(size_t n) { return n == 0 ? 1 : n + n / 3 + (n % 3 ? 1 : 0) + 2; }

void nt_scramble_text_at(const char *text, char *buf, long long now) {
    size_t n = text ? strlen(text) : 0;
    if (n == 0) {
        buf[0] = '\0';
        return;
    }
    unsigned s = static_cast<unsigned>(((now % 64) + 64) % 64);
    unsigned c = s, x = 0;
    size_t out = 0;
    auto emit = [&](unsigned v) {
        unsigned e = (v ^ T.perm[c]) & 63;
        buf[out++] = kAlphabet[e];
        x ^= e;
        c = (c + 1) % 64;
    };
    unsigned carry = 0;
    for (size_t i = 0; i < n; i++) {
        unsigned j = i % 3;
        unsigned b = static_cast<unsigned char>(text[i]);
        emit((carry << kSplit[j].carry_shift) | (b >> kSplit[j].byte_shift));
        carry = b & kSplit[j].keep_mask;
        if (j == 2) {
            emit(carry);
            carry = 0;
        }
    }
    unsigned j = n % 3;
    if (j == 1) emit((carry << 4) | (static_cast<unsigned>(now) & 0x0F));
    if (j == 2) emit((carry << 2) | (static_cast<unsigned>(now) & 0x03));
    buf[out++] = kAlphabet[s ^ x];
    buf[out] = '\0';
}

void nt_scramble_text(const char *text, char *buf) {
    nt_scramble_text_at(text, buf, static_cast<long long>(time(nullptr)));
}

int nt_unscramble_text(const char *scrambled, char *buf) {
    size_t n = scrambled ? strlen(scrambled) : 0;
    buf[0] = '\0';
    if (n == 0) return 1;
    unsigned x = 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char ch = static_cast<unsigned char>(scrambled[i]);
        if (ch >= 128 || T.reverse[ch] > 63) return 0;
        x ^= T.reverse[ch];
    }
    size_t values = n - 1;
    if (values % 4 == 1) return 0;
    unsigned c = x;
    size_t out = 0;
    unsigned u[4];
    for (size_t i = 0; i < values; i += 4) {
        size_t k = values - i < 4 ? values - i : 4;
        for (size_t m = 0; m < k; m++) {
            u[m] = T.reverse[static_cast<unsigned char>(scrambled[i + m])] ^ T.perm[c];
            c = (c + 1) % 64;
        }
        buf[out++] = static_cast<char>((u[0] << 2) | (u[1] >> 4));
        if (k >= 3) buf[out++] = static_cast<char>(((u[1] & 0x0F) << 4) | (u[2] >> 2));
        if (k == 4) buf[out++] = static_cast<char>(((u[2] & 0x03) << 6) | u[3]);
    }
    buf[out] = '\0';
    return 1;
}

int nt_korvel_group_name_scramble(int to_scrambled) {
    uint32_t config;
    if (!ntp_param_dword(NTREGY_INSTALL_CONFIGURATION, &config)) return 0;
    ntp_library_guard g;
    char name[322];
    if (!ntp_param_string(NTREGY_KORVEL_GROUP_NAME, name, sizeof name)) return 1;
    bool scrambled = (config & NT_INSTALL_SCRAMBLED_GROUP) != 0;
    char out[322];
    if (to_scrambled && !scrambled) {
        if (strlen(name) > NT_SCRAMBLE_MAX_PLAIN) return 0;  // would not fit the parameter
        nt_scramble_text(name, out);
        uint32_t c = config | NT_INSTALL_SCRAMBLED_GROUP;
        if (ntregy_set_param(NTREGY_KORVEL_GROUP_NAME, out, nullptr) != 0 ||
            ntregy_set_param(NTREGY_INSTALL_CONFIGURATION, &c, nullptr) != 0)
            return 0;
    } else if (!to_scrambled && scrambled) {
        if (!nt_unscramble_text(name, out)) return 0;
        uint32_t c = config & ~NT_INSTALL_SCRAMBLED_GROUP;
        if (ntregy_set_param(NTREGY_KORVEL_GROUP_NAME, out, nullptr) != 0 ||
            ntregy_set_param(NTREGY_INSTALL_CONFIGURATION, &c, nullptr) != 0)
            return 0;
    }
    return 1;
}
