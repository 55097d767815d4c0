// Registry stand-in: keys and typed values in files under the host root.
//
// Each key is a directory under <host root>/registry/HKLM or
// <host root>/registry/HKCU/<uid>; its values sit in the key's ".values"
// file.  Key and value names compare without regard to ASCII case and keep
// the case they were made with.  Every change rewrites the values file
// through a temporary file and a rename, under the registry's file lock.
// Results are Win32 error codes, 0 meaning success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

struct host_reg_key;
typedef host_reg_key *host_hkey_t;

extern host_hkey_t const HOST_HKEY_LOCAL_MACHINE;
extern host_hkey_t const HOST_HKEY_CURRENT_USER;

enum : uint32_t {
    HOST_REG_SZ = 1, HOST_REG_EXPAND_SZ = 2, HOST_REG_BINARY = 3,
    HOST_REG_DWORD = 4, HOST_REG_DWORD_BIG_ENDIAN = 5, HOST_REG_MULTI_SZ = 7,
};

// The host root: $ORVO_HOST_ROOT, else /var/lib/orvo.
std::string host_root();
// This computer's name: the host name up to its first '.', in upper case.
std::string host_computer_name();

// A root key of machine: NULL, "", this computer's names and loopback names
// are this host (the root itself is handed back); any other machine fails
// with 53, as a connection that cannot be made.
unsigned host_reg_connect(const char *machine, host_hkey_t root, host_hkey_t *out);

// Opens an existing key below parent (a backslash path; "" opens parent
// again).  2 when a component is missing.
unsigned host_reg_open_key(host_hkey_t parent, const char *subkey, host_hkey_t *out);
// Opens or creates every component of subkey.
unsigned host_reg_create_key(host_hkey_t parent, const char *subkey, host_hkey_t *out);
unsigned host_reg_close_key(host_hkey_t key);

// data NULL asks for type and size only.  A buffer smaller than the value
// gives 234 with *size set to the value's size.
unsigned host_reg_query_value(host_hkey_t key, const char *name, uint32_t *type,
                              void *data, uint32_t *size);
unsigned host_reg_set_value(host_hkey_t key, const char *name, uint32_t type,
                            const void *data, uint32_t size);
unsigned host_reg_delete_value(host_hkey_t key, const char *name);
// Deletes a key that has no subkeys (5 when it has some).
unsigned host_reg_delete_key(host_hkey_t parent, const char *subkey);

// Enumeration: 259 past the last item.  Subkeys come in name order, values
// in the order they were made.  Name sizes are in bytes with room for the
// NUL on entry, the name's length on return.
unsigned host_reg_enum_key(host_hkey_t key, uint32_t index, char *name,
                           uint32_t *name_size);
unsigned host_reg_enum_value(host_hkey_t key, uint32_t index, char *name,
                             uint32_t *name_size, uint32_t *type, void *data,
                             uint32_t *data_size);

// The key's last write: creation, or the last change of its values or of its
// list of subkeys.
unsigned host_reg_query_last_write(host_hkey_t key, struct timespec *out);

// Makes the key readable and writable by its owner only.
unsigned host_reg_set_private(host_hkey_t key);

// The registry's write lock, shared with other processes; a thread may take
// it again while it holds it.  Hold it around a read-modify-write.
unsigned host_reg_lock();
void host_reg_unlock();
