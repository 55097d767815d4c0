// A temporary host root with var/log/, made once per test process, removed
// at exit and exported as ORVO_HOST_ROOT; the registry names it the host data root.
#pragma once

#include <string>

const std::string &tbs_test_host_root();
