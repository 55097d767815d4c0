// The host of a broker test process: a temporary host root with the host
// data tree and a product home in it (bin/, config/services/).  The
// runtime reads those directories once per process, so there is one.
#pragma once

#include "tests/common/temp_dir.h"

#include <string>

struct hubd_test_env {
    hubd_test_env();
    // The broker's run-time parameters file (empty text: no file).
    void write_params(const std::string &text) const;
    // The host's alternate_hostnames file.
    void write_alt_hostnames(const std::string &text) const;
    // bin/hubd_server, the mark of the server component, pointing at target.
    void set_server_component(bool present, const std::string &target = "/bin/true") const;

    orvo_test::host_root root{"hubd_"};
    std::string home;  // product home
};

const hubd_test_env &hubd_env();
