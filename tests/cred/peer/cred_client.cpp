// A libtirpc client that calls with an AUTH_UNIX credential and prints the
// server's text answer.
//   cred_client PORT PROG MACHNAME UID GID [GID...]
#include <rpc/rpc.h>
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

// Connects to the given loopback port, swaps in a UNIX credential built from the arguments, calls
// procedure 1 of version 1 and prints the string it returns. Exit status 2 means too few
// arguments, 1 a failed connection or call.
int main(int argc, char **argv) {
    if (argc < 6) return 2;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = RPC_ANYSOCK;
    CLIENT *c = clnttcp_create(&a, std::strtoul(argv[2], nullptr, 0), 1, &sock, 0, 0);
    if (!c) {
        std::printf("create failed\n");
        return 1;
    }
    std::vector<gid_t> gids;
    for (int i = 6; i < argc; i++) gids.push_back(static_cast<gid_t>(std::atoi(argv[i])));
    // The new client already owns a default credential, which must be released before its pointer
    // is overwritten.
    auth_destroy(c->cl_auth);
    c->cl_auth = authunix_create(argv[3], std::atoi(argv[4]), std::atoi(argv[5]),
                                 static_cast<int>(gids.size()), gids.data());
    timeval total = {30, 0};
    // A null pointer makes the decoder allocate the string.
    char *out = nullptr;
    enum clnt_stat st = clnt_call(c, 1, (xdrproc_t)xdr_void, nullptr, (xdrproc_t)xdr_wrapstring,
                                  (char *)&out, total);
    if (st != RPC_SUCCESS) {
        std::printf("err %d\n", static_cast<int>(st));
        return 1;
    }
    std::printf("%s\n", out);
    clnt_destroy(c);
    return 0;
}
