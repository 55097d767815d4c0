#include "lib/tbs/tests/support/host_root.h"

#include <cstdlib>
#include <filesystem>

const std::string &tbs_test_host_root() {
    static const std::string root = [] {
        char tmpl[] = "/tmp/tbs_root_XXXXXX";
        std::string r = mkdtemp(tmpl);
        std::filesystem::create_directories(r + "/var/log");
        setenv("ORVO_HOST_ROOT", r.c_str(), 1);
        return r;
    }();
    return root;
}
