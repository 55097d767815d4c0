// The file rule of recordd's opens.
#include "lib/recordd/dbrpc_file_rule.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

// Judges a descriptor that is already open in two steps: first type, owner and mode from fstat,
// then the path from readlink, which dbrpc_ids_may_open decides on.
bool dbrpc_ids_may_use_fd(const dbrpc_peer_ids_t &ids, int fd, bool update) {
    if (ids.uid == 0) return true;
    if (ids.uid < 0 || fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return false;
    if (static_cast<int64_t>(st.st_uid) != ids.uid) {
        const bool group = std::find(ids.groups.begin(), ids.groups.end(), st.st_gid) != ids.groups.end();
        const unsigned bits = group ? (st.st_mode >> 3) & 7 : st.st_mode & 7;
        // Updating a directory wants 4+2+1 = 7, so a group member facing mode 0750 has 5 and is
        // refused; reading wants 5 and passes.
        const unsigned want = 4 | (update ? 2 : 0) | (S_ISDIR(st.st_mode) ? 1 : 0);
        if ((bits & want) != want) return false;
    }
    char where[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), where, sizeof where - 1);
    if (n <= 0 || where[0] != '/') return false;
    where[n] = '\0';
    return dbrpc_ids_may_open(ids, where, update);
}
