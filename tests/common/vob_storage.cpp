#include "tests/common/vob_storage.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace orvo_test {

std::string this_host() {
    char h[256] = "";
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

}  // namespace orvo_test
