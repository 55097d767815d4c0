#include "tests/common/temp_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace orvo_test {

temp_dir::temp_dir(const char *prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
    path_ = buf.data();
}

temp_dir::~temp_dir() { remove_tree(path_); }

void temp_dir::make_dirs(const std::string &rel) const {
    std::error_code ec;
    fs::create_directories(path_ + "/" + rel, ec);
    if (ec) throw std::runtime_error("cannot make " + path_ + "/" + rel + ": " + ec.message());
}

host_root::host_root(const char *prefix) : temp_dir(prefix) {
    if (const char *b = getenv("ORVO_HOST_ROOT")) had_ = true, before_ = b;
    setenv("ORVO_HOST_ROOT", path().c_str(), 1);
}

host_root::~host_root() {
    // Only when it is still this root's: a later one keeps its own.
    const char *now = getenv("ORVO_HOST_ROOT");
    if (!now || path() != now) return;
    if (had_) setenv("ORVO_HOST_ROOT", before_.c_str(), 1);
    else unsetenv("ORVO_HOST_ROOT");
}

namespace {

// Owner rights on every directory below (and at) p, so that it can be
// listed and emptied.
void open_up(const fs::path &p) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(p, ec))) return;
    chmod(p.c_str(), S_IRWXU);
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
        open_up(it->path());
}

}  // namespace

void remove_tree(const std::string &path) {
    if (path.empty()) return;
    open_up(path);
    std::error_code ec;
    fs::remove_all(path, ec);
}

}  // namespace orvo_test
