#include "lib/tbs/tests/support/host_root.h"

#include <cstdlib>
#include <filesystem>

#include "lib/ks/ntregy.h"

const std::string &tbs_test_host_root() {
    static const std::string root = [] {
        char tmpl[] = "/tmp/tbs_root_XXXXXX";
        std::string r = mkdtemp(tmpl);
        std::filesystem::create_directories(r + "/var/log");
        setenv("ORVO_HOST_ROOT", r.c_str(), 1);
        // The host data tree lives in the host root too.
        ntregy_set_param(NTREGY_HOST_DATA, r.c_str(), nullptr);
        return r;
    }();
    return root;
}
