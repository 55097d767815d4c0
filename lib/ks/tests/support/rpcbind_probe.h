// Questions tests ask the loopback rpcbind they share with the machine.
#pragma once

#include "lib/ks/netconfig.h"
#include "lib/ks/rpcb_clnt.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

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

}  // namespace rpcbind_probe
