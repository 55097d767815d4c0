/*
 * Writes the small files that identify a storage directory and edits a server table by reading it
 * into memory and writing it back.
 */
#include "tests/common/vob_storage.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvo_test {

std::string this_host() {
    char h[256] = "";
    // The last byte is held back and stays zero, so a name cut to fit is still terminated.
    gethostname(h, sizeof h - 1);
    return h;
}

std::string make_storage_dir(const std::string &dir, const std::string &replica_text,
                             const std::string &oid_text) {
    std::filesystem::create_directories(dir);
    if (!replica_text.empty()) std::ofstream(dir + "/replica_uuid") << replica_text << "\n";
    if (!oid_text.empty()) std::ofstream(dir + "/vob_oid") << oid_text << "\n";
    std::ofstream(dir + "/.hostname") << this_host() << "\n";
    return dir + "/db";
}

void set_server_command(const std::string &table, const std::string &prog, const std::string &pathname,
                        const std::string &command) {
    std::ifstream in(table);
    std::string text;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string p, vers, protos, path;
        words >> p >> vers >> protos >> path;
        // The old command is dropped and the fields are joined by single spaces: "p 1 tcp /a old
        // -x" becomes "p 1 tcp /a" plus the new command.
        if (p == prog && path == pathname) line = p + " " + vers + " " + protos + " " + path + " " + command;
        text += line + "\n";
    }
    in.close();
    std::ofstream(table, std::ios::trunc) << text;
}

}  // namespace orvo_test
