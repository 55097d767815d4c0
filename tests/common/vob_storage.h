// A VOB storage directory made by hand for the tests: the identity files
// that are asked for, a ".hostname" file naming this host, and the path of
// its database directory ("db", not created here).
#pragma once

#include <string>

namespace orvo_test {

// What a test that gives a storage directory's identity files to another
// user needs root for (ORVO_NEEDS_ROOT); the caller's own (vobgen
// -storage, server_save_ids) needs no root.
inline constexpr char kIdentityFilesNeedRoot[] = "gives a storage directory's identity files to another user";

// The name of this host (gethostname).
std::string this_host();

// Makes dir (and its parents) with "replica_uuid" holding replica_text and
// "vob_oid" holding oid_text (each "<text>\n"; an empty text: no file) and
// ".hostname".  Returns dir + "/db".
std::string make_storage_dir(const std::string &dir, const std::string &replica_text,
                             const std::string &oid_text = "");

// In the stand-in broker's server table (servers.conf), the lines of
// program prog for pathname made to run command (its whole command line)
// instead; the other lines kept.  For a server the broker cannot start.
void set_server_command(const std::string &table, const std::string &prog, const std::string &pathname,
                        const std::string &command);

}  // namespace orvo_test
