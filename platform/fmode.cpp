#include "platform/fmode.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The umask without changing it: /proc's status line, else a set and
// reset under a lock.
mode_t process_umask() {
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned m = 0;
        bool found = false;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &m) == 1) {
                found = true;
                break;
            }
        std::fclose(f);
        if (found) return static_cast<mode_t>(m);
    }
    static std::mutex lock;
    std::lock_guard<std::mutex> g(lock);
    mode_t m = umask(0);
    umask(m);
    return m;
}

}  // namespace

tbs_fmode_t tbs_umask_fmode(tbs_fmode_t fmode) {
    return fmode & ~static_cast<tbs_fmode_t>(process_umask() & 0777);
}

mode_t tbs_fmode_t_to_mode_t(tbs_fmode_t fmode) { return static_cast<mode_t>(fmode); }
