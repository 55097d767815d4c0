// Drive and path-prefix map: for every registered remote prefix
// (//server/share/...), the drive through which it is reached, shared by
// every process of the host in an 8192-byte sub-area of the shared-memory
// area, so that a remote pathname converts into the drive's directory.
//
// Sub-area layout (little-endian), a packed list of entries from byte 0,
// ended by a 32-bit zero:
//   0 length: bytes to the next entry, 16 + the length of the prefix as it
//     was registered (before a missing final backslash was added)
//   4 references: registrations not yet undone
//   8 flags: 0x01 compare without regard to case (a share of the Windows
//     network, stored in lower case); 0x02 the drive was connected before;
//     0x80 found stale
//   9 device: letter, ':', NUL (first byte 0: none)
//   12 prefix: \\server\share\ with its final backslash and NUL
// A length too short for an entry, or one that leaves no room for the end
// marker, makes that entry and everything after it stale; a prefix without
// its NUL inside the entry makes the entry stale.  Every read and change holds the area's
// mutex.
//
// Drives are the network stand-in's (platform/network.h): the providers are the
// Windows network (shares of the table) and "NFS" (exports from the host's
// mount service, drives the table offers).
#pragma once

#include <cstddef>
#include <cstdint>

struct imsg_msg_table_t;
// "ks/ntpfxmap", set 20.
const imsg_msg_table_t *_ntpfxmap_ks_msg_table_adr();

inline constexpr uint32_t NTPFXMAP_SIZE = 8192;
// {8880B660-0214-11D2-9591-0060083317A6} as it is laid out in memory.
extern const unsigned char ntpfxmap_subarea_id[16];

enum : uint8_t { NTPFXMAP_NOCASE = 0x01, NTPFXMAP_PRECONNECTED = 0x02, NTPFXMAP_STALE = 0x80 };

// A pathname starting with '%' is no remote name: register and unregister
// do nothing for it (0) and convert expands its environment references.
// Otherwise each operation first sets the map up (-1 when it cannot) and
// does nothing (0) while "DisableAutomounting" is 1.
int ntpfxmap_register(const char *pathname);
// A pathname, or a drive ("Y:"): drops one reference; the last one
// disconnects a drive that the map connected and removes the entry.
int ntpfxmap_unregister(const char *pathname);
// Rewrites a registered remote pathname in place (size bytes) into the
// drive's directory followed by the rest of the pathname; an entry without
// a drive leaves it as it is.  0, or -1 (also when the result does not fit).
int ntpfxmap_convert(char *pathname, size_t size);
int ntpfxmap_flush();
// The drives of valid entries (bit 0 = A): connected by the map, and
// connected before.
void ntpfxmap_get_drive_maps(uint32_t *by_map, uint32_t *before);
// Re-checks every entry; the number found stale, or -1.
int ntpfxmap_validate_all();

// Test seam: the next operation sets the map up again (and reads its
// settings again).
void ntpfxmap_forget_setup();
