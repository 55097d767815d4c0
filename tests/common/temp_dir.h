// Temporary directories for tests: made under /tmp, removed with all they
// hold (whatever their modes) when the object goes.
#pragma once

#include <string>

namespace orvo_test {

class temp_dir {
public:
    // /tmp/<prefix>XXXXXX; throws std::runtime_error when it cannot be made.
    explicit temp_dir(const char *prefix = "orvo_");
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }
    // Makes rel and its missing parents inside the directory.
    void make_dirs(const std::string &rel) const;

private:
    std::string path_;
};

// A temporary directory exported as ORVO_HOST_ROOT while the object lives;
// the value before it (or none) is given back when it goes, so that a later
// test, and the processes it starts, never see a removed root.
class host_root : public temp_dir {
public:
    explicit host_root(const char *prefix = "orvo_root_");
    ~host_root();

private:
    bool had_ = false;
    std::string before_;
};

// Removes path and everything below it, giving the owner rights first so
// that unreadable or unwritable directories go too.  Errors are ignored.
void remove_tree(const std::string &path);

}  // namespace orvo_test
