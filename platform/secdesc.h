// Security descriptors in the operating system's terms: owner and group
// SIDs, a discretionary access list of typed entries, and the self-relative
// byte form in which descriptors are stored and exchanged.
//
// SIDs are kept in their binary layout (revision 1, sub-authority count,
// 6-byte authority, little-endian sub-authorities).  Decoding checks every
// offset, size and count against the bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Win32 codes of the security services.
inline constexpr unsigned HOST_ERROR_FILE_EXISTS = 80, HOST_ERROR_INVALID_OWNER = 1307,
                          HOST_ERROR_NONE_MAPPED = 1332,
                          HOST_ERROR_INVALID_ACL = 1336, HOST_ERROR_INVALID_SID = 1337,
                          HOST_ERROR_INVALID_SECURITY_DESCR = 1338;

// Control bits.
enum : uint16_t {
    HOST_SE_OWNER_DEFAULTED = 0x0001, HOST_SE_GROUP_DEFAULTED = 0x0002,
    HOST_SE_DACL_PRESENT = 0x0004, HOST_SE_DACL_DEFAULTED = 0x0008,
    HOST_SE_SACL_PRESENT = 0x0010, HOST_SE_SELF_RELATIVE = 0x8000,
};
// Entry types and flags.
enum : uint8_t { HOST_ACE_ALLOWED = 0, HOST_ACE_DENIED = 1, HOST_ACE_AUDIT = 2, HOST_ACE_ALARM = 3 };
enum : uint8_t {
    HOST_ACE_OBJECT_INHERIT = 0x1, HOST_ACE_CONTAINER_INHERIT = 0x2,
    HOST_ACE_NO_PROPAGATE = 0x4, HOST_ACE_INHERIT_ONLY = 0x8,
};
// Parts of a descriptor read or written.
enum : unsigned { HOST_OWNER_INFO = 0x1, HOST_GROUP_INFO = 0x2, HOST_DACL_INFO = 0x4 };
// Access rights the stand-in itself looks at.
inline constexpr uint32_t HOST_WRITE_DAC = 0x40000, HOST_WRITE_OWNER = 0x80000,
                          HOST_GENERIC_READ = 0x80000000u, HOST_GENERIC_WRITE = 0x40000000u,
                          HOST_GENERIC_EXECUTE = 0x20000000u, HOST_GENERIC_ALL = 0x10000000u;
inline constexpr uint8_t HOST_ACL_REVISION = 2;

struct host_ace_t {
    uint8_t type = HOST_ACE_ALLOWED;
    uint8_t flags = 0;
    uint32_t mask = 0;
    std::vector<uint8_t> sid;    // entries of the basic layout (types 0 to 3)
    std::vector<uint8_t> extra;  // any further bytes of the entry, kept as they are
};

struct host_acl_t {
    uint8_t revision = HOST_ACL_REVISION;
    std::vector<host_ace_t> aces;
};

struct host_sd_t {
    uint8_t revision = 1;
    uint16_t control = 0;               // HOST_SE_*; self-relative once encoded or decoded
    std::vector<uint8_t> owner, group;  // empty: not set
    bool dacl_null = false;             // present without a list (grants everything)
    host_acl_t dacl;                    // meaningful when HOST_SE_DACL_PRESENT is set
};

// Length of the SID at p when it is well formed and lies within size bytes,
// else 0.
size_t host_sid_length(const uint8_t *p, size_t size);
bool host_sid_valid(const std::vector<uint8_t> &sid);
// "S-1-..." text of a SID ("" when it is not well formed).
std::string host_sid_text(const std::vector<uint8_t> &sid);
// The SID of a text; empty when it is not one.
std::vector<uint8_t> host_sid_parse(const std::string &text);

// Bytes an access list takes: header and entries.
size_t host_acl_size(const host_acl_t &acl);
// 0, or 1336 for a list of the wrong revision, size or entry.
unsigned host_acl_check(const host_acl_t &acl);
// 0, or 1338 for a descriptor of the wrong revision or with a bad SID, or
// 1336 for a bad list.
unsigned host_sd_check(const host_sd_t &sd);

// The self-relative form: a 20-byte header, the owner, the group and the
// list.
std::vector<uint8_t> host_sd_encode(const host_sd_t &sd);
// Reads a self-relative descriptor: 0; 1338 when the header, an offset or a
// SID does not lie within the bytes; 1336 when the list or an entry does
// not.  Never reads past size.
unsigned host_sd_decode(const uint8_t *data, size_t size, host_sd_t *out);
