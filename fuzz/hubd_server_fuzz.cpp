// What a server started by the location broker reads at start-up: the
// start argument "-S<lifeline>[:<fd>,<protocol>]..." taken over into a
// sockets array of the size the input gives, and the broker's run-time
// parameters file read for every parameter.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/hubd/client/hubd.h"
#include "lib/ks/rt.h"
#include "lib/tbs/tbs_product.h"

namespace {

constexpr int kRead = 0;  // the event loop's read handlers

// Two bound sockets of this process that a start argument can name.
int g_udp = -1, g_tcp = -1;
void sockets() {
    static bool once = [] {
        g_udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        g_tcp = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(g_udp, reinterpret_cast<sockaddr *>(&a), sizeof a);
        return true;
    }();
    (void)once;
}

// Input: the array's size (a byte, 0 to 7), then the argument.
void run_start_argument(const uint8_t *d, size_t n) {
    if (n < 1) return;
    sockets();
    int capacity = d[0] % 8;
    std::string arg = fuzz_text(d + 1, n - 1);
    char prog[] = "server";
    char *argv[] = {prog, arg.data(), nullptr};
    int argc = 2;
    std::vector<hubd_server_socket_t> socks(size_t(capacity ? capacity : 1));
    int count = capacity;
    tbs_status_t st = hubd_server_get_sockets(&argc, argv, socks.data(), &count);
    FUZZ_CHECK(count >= 0 && count <= capacity);
    FUZZ_CHECK(argc == 1 || argc == 2);
    if (st == 0)
        for (int i = 0; i < count; ++i) FUZZ_CHECK(socks[i].fd >= 0 && socks[i].protocol >= 1 && socks[i].protocol <= 2);
    // The lifeline's handler goes again, so that the next input may name
    // the same descriptor.
    int lifeline = -1;
    if (std::sscanf(arg.c_str(), "-S%d:", &lifeline) == 1 && lifeline >= 0) rt_unhandle_fd(kRead, lifeline);
}

void run_params(const uint8_t *d, size_t n) {
    char path[1024];
    tbs_product_config_dir(path, "services/hubd_rt_params.conf");
    FILE *f = std::fopen(path, "wb");
    if (!f) return;
    std::fwrite(d, 1, n, f);
    std::fclose(f);
    for (int sel = -1; sel <= 13; ++sel) {
        int v = -7;
        tbs_status_t st = hubd_get_rt_param(sel, &v);
        if (st != 0) FUZZ_CHECK(v == 0);
    }
}

std::vector<fuzz_bytes> start_seeds() {
    sockets();
    std::vector<fuzz_bytes> out;
    std::string udp = std::to_string(g_udp), tcp = std::to_string(g_tcp);
    for (const std::string &a : {std::string("-S5"), "-S5:" + udp + ",udp", "-S5:" + udp + ",udp:" + tcp + ",tcp",
                          std::string("-S5:7,sctp"), std::string("-S5:1"), std::string("-S-1:3,udp")}) {
        fuzz_bytes b{4};
        b.insert(b.end(), a.begin(), a.end());
        out.push_back(b);
    }
    return out;
}

const fuzz_case cases[] = {
    {"start argument", run_start_argument, start_seeds},
    {"parameters file", run_params, [] {
         return fuzz_texts({"# ports\nFXSHP_MIN_PORT = 2000\nFXSHP_MAX_PORT=3000 # comment\nFXSHP_STRICT 1\n"
                            "TCP_RCV_BUF_SZ: 65536\r\nMAX_RGY_WORKER_THREADS=x\nKVADM_SVR_PORT\n"});
     }},
};

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(cases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = (fuzz_product_host(), fuzz_quiet_messages(), true);
    (void)once;
    fuzz_dispatch(cases, data, size);
    return 0;
}
