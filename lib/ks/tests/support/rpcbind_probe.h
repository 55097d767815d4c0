// Questions tests ask the loopback rpcbind they share with the machine.
#pragma once

#include "lib/ks/netconfig.h"
#include "lib/ks/rpcb_clnt.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace rpcbind_probe {

// An rpcbind answers on the loopback port map.  Without a listener the
// connect is refused at once, so that is asked first.
inline bool answers() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(KS_PMAPPORT);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    bool listening = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    if (!listening) return false;
    a.sin_port = 0;
    return ks_pmap_getport(&a, KS_PMAPPROG, KS_PMAPVERS, IPPROTO_UDP) == KS_PMAPPORT;
}

// rpcbind maps some version of the program on some transport.
inline bool maps(uint32_t prog) {
    ks_rpcblist *list = ks_rpcb_getmaps(ks_getnetconfigent("udp"), "127.0.0.1");
    bool found = false;
    for (ks_rpcblist *m = list; m; m = m->rpcb_next) found |= m->rpcb_map.r_prog == prog;
    xdr_free(ks_xdrproc<xdr_ks_rpcblist_ptr>, &list);
    return found;
}

// Held while a test lists a program with the machine's rpcbind for
// rpcinfo and takes it back: parallel tests, work trees and scripts/run
// list the same programs, so one listing at a time.  The lock file lies in
// the directory the rpcbind fixture shares (writable for all, 1777), and is
// taken through a read-only descriptor when another user made it.
class listing_lock {
public:
    listing_lock() {
        const char *tmp = std::getenv("TMPDIR");
        const char *shared = std::getenv("ORVO_RPCBIND_SHARED");
        std::string dir = shared ? shared : std::string(tmp ? tmp : "/tmp") + "/orvo_rpcbind_runs";
        mkdir(dir.c_str(), 01777);
        const std::string path = dir + "/.listing_lock";
        const mode_t old = umask(0);
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        umask(old);
        if (fd_ < 0) fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~listing_lock() {
        if (fd_ >= 0) close(fd_);
    }
    listing_lock(const listing_lock &) = delete;
    listing_lock &operator=(const listing_lock &) = delete;

private:
    int fd_ = -1;
};

}  // namespace rpcbind_probe
