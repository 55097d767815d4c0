// The operations table of the pool kinds, and the source and cleartext
// operations.
#include "etc/scrubber/scrub_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "etc/scrubber/scrub_do.h"
#include "etc/scrubber/scrub_msgs.h"
#include "etc/scrubber/scrub_pool.h"
#include "platform/filesec.h"
#include "include/ks_errno.h"
#include "include/tbs_status.h"

// Gives the scrub of a pool its behaviour by kind: scrubber_load_pools points a pool at its row,
// and the pool code calls setup once per scrub, ok_to_scrub and scrub file by file, then print.
// Row 0 has null entries and must not be called; scrubber_pool_selected turns such a kind away.
// The cleartext row works from pool->dir_fd, which has to be open first.
const scrub_pool_ops_t scrub_pool_ops[SCRUB_KINDS] = {
    {nullptr, nullptr, nullptr, nullptr},
    {error_setup_op, error_ok_to_scrub_op, error_scrub_op, error_print_op},
    {scrub_do_setup_op, scrub_do_ok_to_scrub_op, scrub_do_scrub_op, scrub_do_print_op},
    {generic_setup_op, generic_ok_to_scrub_op, generic_scrub_op, generic_print_op},
};

tbs_status_t error_setup_op(scrub_pool_t *) { return 0; }
int error_ok_to_scrub_op(scrub_pool_t *, scrub_file_t *) { return 0; }
tbs_status_t error_scrub_op(scrub_pool_t *, scrub_file_t *) { return TBS_ST_ERROR; }
void error_print_op(scrub_pool_t *) {}

tbs_status_t generic_setup_op(scrub_pool_t *pool) {
    if (pool->dir_fd >= 0) return 0;
    scrub_error(SM_NO_POOL_DIR_CLTXT, pool->pathname.c_str(), std::strerror(EBADF));
    return ks_errno_from_host(EBADF);
}

int generic_ok_to_scrub_op(scrub_pool_t *, scrub_file_t *) { return 1; }

tbs_status_t generic_scrub_op(scrub_pool_t *pool, scrub_file_t *file) {
    std::string leaf;
    const int dir = scrub_pool_open_parent(pool, file->pathname, &leaf);
    if (dir < 0) return SCRUB_FILE_SKIPPED;  // gone, or not reachable without a link
    // O_NONBLOCK keeps the open from hanging on a FIFO; O_NOFOLLOW refuses a link as the last
    // component.
    const int fd = openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        close(dir);
        return SCRUB_FILE_SKIPPED;
    }
    struct stat st{};
    // In use: a write lease is refused while another descriptor is open on it.
    const bool leased = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    // errno is looked at only when no lease was got. Other refusals, such as a file system without
    // leases, let the removal go on.
    const bool in_use = !leased && (errno == EAGAIN || errno == EBUSY);
    if (!S_ISREG(st.st_mode) || in_use) {
        close(fd);
        close(dir);
        return SCRUB_FILE_SKIPPED;
    }
    tbs_status_t result = 0;
    if (unsigned e = host_delete_object_at(dir, leaf.c_str())) {
        result = ks_errno_from_win32(e);
        if (result == KS_ENOENT) {
            result = SCRUB_FILE_SKIPPED;
        } else {
            scrub_warn(SM_NO_REMOVE, file->pathname.c_str(), tbs_strerror(result));
        }
    }
    // The lease is held until the removal is done, so another process that opens the file
    // meanwhile is held up.
    if (leased) fcntl(fd, F_SETLEASE, F_UNLCK);
    close(fd);
    close(dir);
    return result;
}

void generic_print_op(scrub_pool_t *) {}
