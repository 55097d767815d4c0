/*
 * Table-driven checks that host errno values translate to the layer's own numbers and to Winsock
 * numbers, and back.
 */
#include "include/ks_errno.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(KsErrno, HostToStatusNumbering) {
    struct { int host, ks; } cases[] = {
        {0, 0}, {ENOENT, 2}, {EACCES, 13}, {ERANGE, 34}, {EDEADLK, 36},
        {ENAMETOOLONG, 38}, {ENOLCK, 39}, {ENOSYS, 40}, {ENOTEMPTY, 41},
        {EILSEQ, 42}, {ETIMEDOUT, 138}, {ECONNRESET, 108}, {EWOULDBLOCK, 11},
    };
    for (auto c : cases) {
        EXPECT_EQ(ks_errno_from_host(c.host), c.ks) << c.host;
        // On Linux EWOULDBLOCK and EAGAIN are one value, so this row covers both names, in the
        // forward direction alone.
        if (c.host != EWOULDBLOCK) {
            EXPECT_EQ(ks_errno_to_host(c.ks), c.host) << c.ks;
        }
    }
    EXPECT_EQ(ks_errno_to_host(15), 15);
    // A number without a host counterpart gives -1 and is not passed through.
    EXPECT_EQ(ks_errno_to_host(999), -1);
}

TEST(KsErrno, SocketErrorsUseWinsockNumbers) {
    struct { int host, wsa; } cases[] = {
        {ECONNRESET, 10054}, {EAGAIN, 10035}, {EINPROGRESS, 10036},
        {EADDRINUSE, 10048}, {EAFNOSUPPORT, 10047}, {ECONNREFUSED, 10061},
        {ETIMEDOUT, 10060}, {0, 0},
    };
    for (auto c : cases) EXPECT_EQ(ks_wsa_from_host(c.host), c.wsa) << c.host;
    EXPECT_EQ(ks_wsa_to_host(10061), ECONNREFUSED);
}
