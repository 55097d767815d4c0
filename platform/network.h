// Network stand-in: the drives, connections and shares that the prefix map
// asks the Windows network calls for.  There are no drive letters on this
// host: a drive exists only as a name that the network table offers for one
// remote name, and when it is connected it reaches a local directory.
//
// The table is the text file <host root>/network/table, one entry a line
// ('#' starts a comment; CR LF is read as LF):
//   share <remote name>                       a share of the Windows network
//   drive <letter> connected|offered <remote name> <directory>
// A remote name has no blanks (//server/share, server:/export, ...); the
// directory is the rest of the line.  Connecting and disconnecting rewrite
// the drive's line (temporary file and rename, under the table's lock).
// Results are Win32 error codes, 0 meaning success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum : unsigned {
    HOST_NET_ERROR_FILE_NOT_FOUND = 2, HOST_NET_ERROR_BAD_NET_NAME = 67,
    HOST_NET_ERROR_ALREADY_ASSIGNED = 85, HOST_NET_ERROR_MORE_DATA = 234,
    HOST_NET_ERROR_NOT_CONNECTED = 2250,
};

struct host_net_drive {
    char letter;  // 'A'..'Z'
    bool connected;
    std::string remote, directory;
    size_t line;  // its line in the table
};

struct host_net_table {
    std::vector<std::string> lines;  // the text, kept as it was read
    std::vector<std::string> shares;
    std::vector<host_net_drive> drives;
};

// Reads table text from bytes: every line it cannot read is kept as text
// but gives no entry.  Returns the number of such lines.
size_t host_net_parse(const char *data, size_t size, host_net_table *out);
// The table file, and the table it holds (empty when there is none).
std::string host_net_path();
unsigned host_net_load(host_net_table *out);

// The name of the Windows network provider (the registry's provider name,
// else "Microsoft Windows Network") and the provider list: that one, then
// "NFS".
std::string host_net_windows_provider();
std::vector<std::string> host_net_providers();
// The disk resources of a provider below a server (compared without regard
// to case): the Windows network's shares on it, or the remote names of the
// drives the table has for it.
unsigned host_net_enum_resources(const std::string &provider, const std::string &server,
                                 std::vector<std::string> *out);

// A connected drive's directory (QueryDosDevice): 0, or 2.
unsigned host_net_query_dos_device(char letter, std::string *target);
// A connected drive's remote name (WNetGetConnection): 0, or 2250.
unsigned host_net_get_connection(char letter, std::string *remote);
// Bit set of the connected drives (bit 0 = A).
uint32_t host_net_logical_drives();
// A remote name in the form \\server\rest: leading '/', ':' and '\'
// skipped, the server up to the next of them, one backslash, further ones
// skipped, the rest with every '/' turned into '\' (server:/export/dir and
// //server/export/dir both give \\server\export\dir).
std::string host_net_canonical(const std::string &remote);

// Connects a drive that the table offers for the remote name (names compare
// in their canonical forms): 0; 85 when it is connected; 67 when the table
// does not offer it for that name.
unsigned host_net_add_connection(char letter, const std::string &remote);
// 0, or 2250 when the drive is not connected.
unsigned host_net_cancel_connection(char letter);
