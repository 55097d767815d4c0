#include "tests/common/small_fs.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvo_test {

small_fs::small_fs(const std::string &dir, const char *size, const std::string &more) : at(dir) {
    const std::string opts = std::string("size=") + size + ",mode=0700" + (more.empty() ? "" : "," + more);
    if (mount("orvo_test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()) == 0) mounted = true;
    else why = std::strerror(errno);
}

small_fs::~small_fs() {
    if (mounted) umount2(at.c_str(), MNT_DETACH);
}

int64_t small_fs::free_bytes() const {
    struct statvfs v {};
    return statvfs(at.c_str(), &v) == 0 ? int64_t(v.f_bavail) * int64_t(v.f_frsize) : -1;
}

bool small_fs::fill_to(int64_t left) const {
    const int64_t take = free_bytes() - left;
    if (take <= 0) return take == 0;
    const int fd = ::open((at + "/fill").c_str(), O_RDWR | O_CREAT, 0600);
    struct stat st {};
    const bool ok = fd >= 0 && fstat(fd, &st) == 0 && posix_fallocate(fd, st.st_size, take) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

void small_fs::unfill() const { ::unlink((at + "/fill").c_str()); }

}  // namespace orvo_test
