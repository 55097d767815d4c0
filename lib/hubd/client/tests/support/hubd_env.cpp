#include "lib/hubd/client/tests/support/hubd_env.h"

#include "lib/ks/ntregy.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

hubd_test_env::hubd_test_env() {
    root.make_dirs("var/config");
    root.make_dirs("var/log");
    root.make_dirs("home/bin");
    root.make_dirs("home/config/services");
    home = root / "home";
    ntregy_set_param(NTREGY_HOST_DATA, root.path().c_str(), nullptr);
    ntregy_set_param(NTREGY_PRODUCT_HOME, home.c_str(), nullptr);
    set_server_component(true);
}

void hubd_test_env::write_params(const std::string &text) const {
    std::string path = home + "/config/services/hubd_rt_params.conf";
    if (text.empty()) std::remove(path.c_str());
    else std::ofstream(path) << text;
}

void hubd_test_env::write_alt_hostnames(const std::string &text) const {
    std::ofstream(root / "var/config/alternate_hostnames") << text;
}

void hubd_test_env::set_server_component(bool present, const std::string &target) const {
    std::string link = home + "/bin/hubd_server";
    unlink(link.c_str());
    if (present) symlink(target.c_str(), link.c_str());
}

const hubd_test_env &hubd_env() {
    static const hubd_test_env env;
    return env;
}
