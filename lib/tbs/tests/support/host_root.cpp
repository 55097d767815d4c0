#include "lib/tbs/tests/support/host_root.h"

#include "lib/ks/ntregy.h"
#include "tests/common/temp_dir.h"

const std::string &tbs_test_host_root() {
    static const orvo_test::host_root dir("tbs_root_");
    static const std::string root = [] {
        dir.make_dirs("var/log");
        // The host data tree lives in the host root too.
        ntregy_set_param(NTREGY_HOST_DATA, dir.path().c_str(), nullptr);
        return dir.path();
    }();
    return root;
}
