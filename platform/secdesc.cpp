/*
 * Converts security descriptors between a self-relative byte image and structures, and SIDs
 * between bytes and text. Decoding checks each offset and size against the space around it before
 * reading, going from descriptor to ACL to ACE to SID. Encoding computes the full size first and
 * then fills a zeroed buffer, trusting its input, so the check functions belong before it. A
 * system ACL is not carried over in either direction.
 */
#include "platform/secdesc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kHeader = 20, kAclHeader = 8, kAceHeader = 4;

uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// ACEs of these types have a SID right after the mask. For other types the whole body after the
// mask is kept unparsed in extra, and sid is neither measured nor written.
bool basic_type(uint8_t t) { return t <= HOST_ACE_ALARM; }

size_t ace_size(const host_ace_t &a) {
    return kAceHeader + 4 + (basic_type(a.type) ? a.sid.size() : 0) + a.extra.size();
}

// A SID within [off, size) of the data; 0 or 1338.
unsigned read_sid(const uint8_t *d, size_t size, uint32_t off, std::vector<uint8_t> *out) {
    // Offset 0 means the descriptor has no such SID, which is valid and gives an empty vector.
    if (off == 0) {
        out->clear();
        return 0;
    }
    if (off > size) return HOST_ERROR_INVALID_SECURITY_DESCR;
    size_t n = host_sid_length(d + off, size - off);
    if (!n) return HOST_ERROR_INVALID_SECURITY_DESCR;
    out->assign(d + off, d + off + n);
    return 0;
}

unsigned read_acl(const uint8_t *d, size_t size, uint32_t off, host_acl_t *acl) {
    if (off > size || size - off < kAclHeader) return HOST_ERROR_INVALID_ACL;
    const uint8_t *a = d + off;
    size_t acl_size = get16(a + 2), count = get16(a + 4);
    // From here on the ACL's own size is the bound, so no ACE can reach into bytes that follow the
    // ACL.
    if (acl_size < kAclHeader || acl_size > size - off) return HOST_ERROR_INVALID_ACL;
    acl->revision = a[0];
    acl->aces.clear();
    size_t pos = kAclHeader;
    for (size_t i = 0; i < count; i++) {
        if (acl_size - pos < kAceHeader + 4) return HOST_ERROR_INVALID_ACL;
        const uint8_t *e = a + pos;
        size_t es = get16(e + 2);
        // The lower bound covers header and mask and makes pos advance on each round; the upper
        // one keeps pos within acl_size, so the subtractions cannot wrap.
        if (es < kAceHeader + 4 || es > acl_size - pos) return HOST_ERROR_INVALID_ACL;
        host_ace_t ace;
        ace.type = e[0];
        ace.flags = e[1];
        ace.mask = get32(e + 4);
        size_t body = kAceHeader + 4;
        if (basic_type(ace.type)) {
            size_t n = host_sid_length(e + body, es - body);
            if (!n) return HOST_ERROR_INVALID_ACL;
            ace.sid.assign(e + body, e + body + n);
            body += n;
        }
        // Whatever follows the SID, padding included, is kept so that encoding gives the ACE its
        // old size again.
        ace.extra.assign(e + body, e + es);
        acl->aces.push_back(std::move(ace));
        pos += es;
    }
    return 0;
}

}  // namespace

size_t host_sid_length(const uint8_t *p, size_t size) {
    if (!p || size < 8 || p[0] != 1 || p[1] > 15) return 0;
    // Eight fixed bytes plus 4 for each subauthority: a count of 2 gives 16. The space may be
    // larger than that, while host_sid_valid insists on an exact fit.
    size_t n = 8 + 4 * static_cast<size_t>(p[1]);
    return n <= size ? n : 0;
}

bool host_sid_valid(const std::vector<uint8_t> &sid) {
    return !sid.empty() && host_sid_length(sid.data(), sid.size()) == sid.size();
}

std::string host_sid_text(const std::vector<uint8_t> &sid) {
    if (!host_sid_valid(sid)) return "";
    uint64_t auth = 0;
    // The authority is six bytes with the highest first, unlike the little-endian subauthorities.
    // Authority 5 with the single subauthority 18 reads "S-1-5-18".
    for (int i = 2; i < 8; i++) auth = auth << 8 | sid[i];
    char buf[32];
    std::string t = "S-1-";
    snprintf(buf, sizeof buf, auth < (1ull << 32) ? "%llu" : "0x%012llX",
             static_cast<unsigned long long>(auth));
    t += buf;
    for (unsigned i = 0; i < sid[1]; i++) {
        snprintf(buf, sizeof buf, "-%u", get32(sid.data() + 8 + 4 * i));
        t += buf;
    }
    return t;
}

std::vector<uint8_t> host_sid_parse(const std::string &text) {
    if (text.compare(0, 4, "S-1-") != 0) return {};
    const char *p = text.c_str() + 4;
    char *end;
    errno = 0;
    // An authority of 2^32 or more is written in hex ("0x..."), as the
    // text of a SID gives it; smaller ones in decimal.
    const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (hex) p += 2;
    unsigned long long auth = strtoull(p, &end, hex ? 16 : 10);
    if (end == p || errno || auth >= (1ull << 48)) return {};
    std::vector<uint8_t> sid(8);
    sid[0] = 1;
    for (int i = 0; i < 6; i++) sid[2 + i] = static_cast<uint8_t>(auth >> (8 * (5 - i)));
    p = end;
    while (*p == '-') {
        const char *s = p + 1;
        unsigned long v = strtoul(s, &end, 10);
        // The count is tested before the append, so a 16th subauthority is refused. A number over
        // 32 bits fails instead of being cut off.
        if (end == s || v > 0xFFFFFFFFul || sid[1] == 15) return {};
        sid.resize(sid.size() + 4);
        put32(sid, sid.size() - 4, static_cast<uint32_t>(v));
        sid[1]++;
        p = end;
    }
    // Text left over after the last number, as in "S-1-5-18x", makes the whole SID invalid.
    return *p ? std::vector<uint8_t>{} : sid;
}

size_t host_acl_size(const host_acl_t &acl) {
    size_t n = kAclHeader;
    for (const auto &a : acl.aces) n += ace_size(a);
    return n;
}

unsigned host_acl_check(const host_acl_t &acl) {
    // Size and ACE count are 16-bit fields in the image, and host_sd_encode narrows them without a
    // test of its own.
    if (acl.revision < 2 || acl.revision > 4 || acl.aces.size() > 0xFFFF ||
        host_acl_size(acl) > 0xFFFF)
        return HOST_ERROR_INVALID_ACL;
    for (const auto &a : acl.aces)
        if (basic_type(a.type) && !host_sid_valid(a.sid)) return HOST_ERROR_INVALID_ACL;
    return 0;
}

unsigned host_sd_check(const host_sd_t &sd) {
    if (sd.revision != 1) return HOST_ERROR_INVALID_SECURITY_DESCR;
    if ((!sd.owner.empty() && !host_sid_valid(sd.owner)) ||
        (!sd.group.empty() && !host_sid_valid(sd.group)))
        return HOST_ERROR_INVALID_SECURITY_DESCR;
    // A null DACL is present but has no ACL behind it, so there is nothing to check.
    if ((sd.control & HOST_SE_DACL_PRESENT) && !sd.dacl_null) return host_acl_check(sd.dacl);
    return 0;
}

std::vector<uint8_t> host_sd_encode(const host_sd_t &sd) {
    bool with_dacl = (sd.control & HOST_SE_DACL_PRESENT) && !sd.dacl_null;
    size_t acl_size = with_dacl ? host_acl_size(sd.dacl) : 0;
    // The zeroed buffer leaves the offsets of absent parts at 0. With a 12-byte owner and a
    // 16-byte group, the offsets are 20 and 32 and the DACL starts at 48.
    std::vector<uint8_t> b(kHeader + sd.owner.size() + sd.group.size() + acl_size);
    b[0] = sd.revision;
    // The SACL bit is cleared because no SACL is written. A null DACL keeps its present bit with
    // offset 0, which host_sd_decode reads back as dacl_null.
    put16(b, 2, static_cast<uint16_t>((sd.control | HOST_SE_SELF_RELATIVE) & ~HOST_SE_SACL_PRESENT));
    size_t at = kHeader;
    if (!sd.owner.empty()) {
        put32(b, 4, static_cast<uint32_t>(at));
        memcpy(&b[at], sd.owner.data(), sd.owner.size());
        at += sd.owner.size();
    }
    if (!sd.group.empty()) {
        put32(b, 8, static_cast<uint32_t>(at));
        memcpy(&b[at], sd.group.data(), sd.group.size());
        at += sd.group.size();
    }
    if (with_dacl) {
        put32(b, 16, static_cast<uint32_t>(at));
        b[at] = sd.dacl.revision;
        put16(b, at + 2, static_cast<uint16_t>(acl_size));
        put16(b, at + 4, static_cast<uint16_t>(sd.dacl.aces.size()));
        size_t pos = at + kAclHeader;
        for (const auto &a : sd.dacl.aces) {
            size_t es = ace_size(a);
            b[pos] = a.type;
            b[pos + 1] = a.flags;
            put16(b, pos + 2, static_cast<uint16_t>(es));
            put32(b, pos + 4, a.mask);
            size_t body = pos + kAceHeader + 4;
            if (basic_type(a.type)) {
                if (!a.sid.empty()) memcpy(&b[body], a.sid.data(), a.sid.size());
                body += a.sid.size();
            }
            if (!a.extra.empty()) memcpy(&b[body], a.extra.data(), a.extra.size());
            pos += es;
        }
    }
    return b;
}

unsigned host_sd_decode(const uint8_t *d, size_t size, host_sd_t *out) {
    if (!d || !out || size < kHeader) return HOST_ERROR_INVALID_SECURITY_DESCR;
    // Filled locally and moved out at the end, so *out is unchanged when decoding fails.
    host_sd_t sd;
    sd.revision = d[0];
    sd.control = get16(d + 2);
    if (sd.revision != 1 || !(sd.control & HOST_SE_SELF_RELATIVE))
        return HOST_ERROR_INVALID_SECURITY_DESCR;
    if (unsigned e = read_sid(d, size, get32(d + 4), &sd.owner)) return e;
    if (unsigned e = read_sid(d, size, get32(d + 8), &sd.group)) return e;
    uint32_t sacl = get32(d + 12);
    // Only the place of the SACL is checked; its contents are not read and its bit is dropped
    // below.
    if ((sd.control & HOST_SE_SACL_PRESENT) && sacl && (sacl > size || size - sacl < kAclHeader))
        return HOST_ERROR_INVALID_SECURITY_DESCR;
    sd.control &= static_cast<uint16_t>(~HOST_SE_SACL_PRESENT);
    if (sd.control & HOST_SE_DACL_PRESENT) {
        uint32_t off = get32(d + 16);
        sd.dacl_null = off == 0;
        if (off)
            if (unsigned e = read_acl(d, size, off, &sd.dacl)) return e;
    }
    *out = std::move(sd);
    return 0;
}
