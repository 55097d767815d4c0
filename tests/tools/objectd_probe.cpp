// objectd_probe: scripts/run's calls to objectd over the object protocol.
//   objectd_probe PORT STG_DIR BRANCH [MAX]
// PORT "broker" asks the location broker for the VOB's objectd (which starts
// it) instead of a port on loopback.
// contact with client kind 7, the registration of STG_DIR's replica (its
// "replica_uuid" and ".hostname"), the branch's element and that element's
// main branch, then the branch's versions paged MAX (default 5) at a time
// with the cursor each reply gives, and the VOB's generation number.
// Prints each call and what it returned; exit 0, or 1 at the first failure.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "include/tbs_uuid.h"
#include "lib/hubd/client/hubd.h"
#include "lib/ks/clnt.h"
#include "lib/ks/imsg.h"
#include "lib/ks/xdr.h"
#include "lib/ks/xdr_rt.h"
#include "lib/tbs/tbs_xdr.h"
#include "tests/common/xdr_io.h"

namespace {

using orvo_test::first_word, orvo_test::io, orvo_test::xdr_io, orvo_test::xdr_opt_word,
    orvo_test::xdr_text, orvo_test::xdr_words;

constexpr uint32_t kProgram = 390518, kVersion = 2;
// Applies to each call by itself, so a paged run may take much longer in total.
const struct timeval kTimeout = {30, 0};

// Turns a pair of lambdas into one remote call. The client handle is borrowed: run() creates it
// and destroys it after the last call.
class probe {
public:
    explicit probe(ks_clnt_t *c) : c_(c) {}
    // One call; false (with a line) when the RPC failed or the status is
    // not 0.
    bool call(const char *name, uint32_t proc, std::function<int(ks_xdr_t *)> put,
              std::function<int(ks_xdr_t *)> get, uint32_t *status, const std::string &what_if_ok = "") {
        // The request object has just an encoder and the reply object just a decoder. Both are
        // locals captured by address, which works because the call has finished with them when it
        // returns.
        io q{std::move(put), nullptr}, r{nullptr, std::move(get)};
        const int rpc = ks_clnt_call(c_, proc, ks_xdrproc<xdr_io>, &q, ks_xdrproc<xdr_io>, &r, kTimeout);
        if (rpc != 0) {
            std::printf("  %-36s RPC error %d\n", name, rpc);
            return false;
        }
        std::printf("  %-36s status %u%s%s\n", name, *status, what_if_ok.empty() ? "" : ", ",
                    what_if_ok.c_str());
        // The status was filled in by the reply decoder during the call, so it means something
        // only once the RPC error check above has passed.
        return *status == 0;
    }

private:
    ks_clnt_t *c_;
};

// port 0: through the broker.
int run(int port, const std::string &dir, uint32_t branch, int max) {
    tbs_uuid_t replica{};
    const std::string replica_text = first_word(dir + "/replica_uuid");
    // Checked before connecting, since both the broker lookup and the registration send this uuid.
    if (tbs_str_to_uuid(replica_text.c_str(), &replica) != 0) {
        std::printf("objectd_probe: no replica uuid in %s/replica_uuid\n", dir.c_str());
        return 1;
    }
    const std::string host = first_word(dir + "/.hostname");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = -1;
    ks_clnt_t *c = nullptr;
    // Port 0 can only mean the broker here, because main refuses a numeric 0.
    if (port) {
        c = ks_clnttcp_create(&a, kProgram, kVersion, &sock, 0, 0);
    } else {
        hubd_rpc_trait_t trait{kProgram, kVersion, HUBD_PROTOCOL_TCP};
        hubd_server_conn_t conn{};
        conn.use_tcp = 1;
        const tbs_status_t st = hubd_connect_to_server(nullptr, &trait, &conn, &replica, dir.c_str(), "objectd");
        if (st != 0) {
            std::printf("objectd_probe: the broker found no objectd for %s: status %d\n", dir.c_str(), st);
            return 1;
        }
        // Only the client pointer is kept from conn; from here on both ways of connecting share
        // the same calls and the same destroy.
        c = conn.client;
    }
    if (!c) {
        std::printf("objectd_probe: no connection to 127.0.0.1:%d\n", port);
        return 1;
    }
    probe p(c);
    // One status variable serves the whole sequence, and each reply overwrites it.
    uint32_t st = 0, kind = 0, handle = 0, elem = 0, main = 0;
    bool ok = p.call(
        "contact, kind 7 (1)", 1, [](ks_xdr_t *x) { return xdr_words(x, {0, 7}); },
        [&](ks_xdr_t *x) { return xdr_u_int32_t(x, &st) && xdr_opt_word(x, &kind); }, &st, "");
    if (ok) std::printf("  %-36s answer %u\n", "", kind);
    // The "ok &&" chain skips the remaining calls after a failure but still reaches the destroy at
    // the end.
    ok = ok && p.call(
                   "vob_ob_register_replica (58)", 58,
                   [&](ks_xdr_t *x) {
                       // The && chain runs left to right, so its order is the order of the
                       // arguments on the wire and must not be rearranged.
                       return xdr_words(x, {0, 1}) && xdr_tbs_uuid_t(x, &replica) && xdr_words(x, {0}) &&
                              xdr_text(x, host) && xdr_text(x, dir) && xdr_words(x, {0});
                   },
                   [&](ks_xdr_t *x) { return xdr_u_int32_t(x, &st) && xdr_opt_word(x, &handle); }, &st);
    if (ok) std::printf("  %-36s handle %u for replica %s\n", "", handle, replica_text.c_str());
    // Each step feeds the next: the handle from the registration goes into the later calls, and
    // the element found here into the main branch query.
    ok = ok && p.call(
                   "vob_branch_get_elem (2)", 2, [&](ks_xdr_t *x) { return xdr_words(x, {0, handle, 0, branch}); },
                   [&](ks_xdr_t *x) { return xdr_u_int32_t(x, &st) && xdr_opt_word(x, &elem); }, &st);
    if (ok) std::printf("  %-36s branch %u of element %u\n", "", branch, elem);
    ok = ok && p.call(
                   "vob_elem_get_main_branch (12)", 12, [&](ks_xdr_t *x) { return xdr_words(x, {0, handle, 0, elem}); },
                   [&](ks_xdr_t *x) { return xdr_u_int32_t(x, &st) && xdr_opt_word(x, &main); }, &st);
    if (ok) std::printf("  %-36s main branch %u\n", "", main);
    // The versions, a page a call, until the reply's cursor is 0.
    uint32_t cursor = 0, total = 0;
    // The page limit ends the loop even if the server's cursor never becomes 0.
    for (int page = 1; ok && page <= 100000; ++page) {
        std::vector<uint32_t> got;
        uint32_t count = 0, max_back = 0, n = 0;
        ok = p.call(
            "vob_branch_next_vers (8)", 8,
            [&](ks_xdr_t *x) { return xdr_words(x, {0, handle, 0, branch, 1, cursor, uint32_t(max)}); },
            [&](ks_xdr_t *x) {
                // This reply carries the count ahead of the status, unlike the others. A length
                // above the requested max fails the decode before the vector is resized, so a bad
                // reply cannot force a huge allocation.
                if (!xdr_opt_word(x, &count) || !xdr_u_int32_t(x, &st) || !xdr_opt_word(x, &cursor) ||
                    !xdr_u_int32_t(x, &max_back) || !xdr_u_int32_t(x, &n) || n > uint32_t(max))
                    return 0;
                got.resize(n);
                for (uint32_t &v : got)
                    if (!xdr_u_int32_t(x, &v)) return 0;
                return 1;
            },
            &st);
        if (!ok) break;
        std::string list;
        for (uint32_t v : got) list += " " + std::to_string(v);
        std::printf("  %-36s page %d: %u version(s)%s, cursor %u\n", "", page, n, list.c_str(), cursor);
        total += n;
        // With max 5, pages of 5, 5 and 2 versions would end here on the third, whose cursor is 0,
        // with a total of 12.
        if (!cursor) break;
    }
    if (ok) std::printf("  %-36s %u version(s) in all\n", "", total);
    uint32_t gen = 0;
    ok = ok && p.call(
                   "vob_ob_get_gen_num (24)", 24, [&](ks_xdr_t *x) { return xdr_words(x, {0, handle, 0}); },
                   [&](ks_xdr_t *x) { return xdr_u_int32_t(x, &st) && xdr_opt_word(x, &gen); }, &st);
    if (ok) std::printf("  %-36s generation %u\n", "", gen);
    ks_clnt_destroy(c);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    imsg_set_app_name(argv[0]);
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: objectd_probe PORT STG_DIR BRANCH [MAX]\n");
        return 2;
    }
    const int max = argc == 5 ? std::atoi(argv[4]) : 5;
    // atoi gives 0 for text that is no number, so this refuses that too and keeps the later
    // conversion to unsigned from wrapping.
    if (max < 1) return 2;
    const int port = std::strcmp(argv[1], "broker") == 0 ? 0 : std::atoi(argv[1]);
    // Keeps 0 reserved for "broker": a port argument of "0", or one that is no number, exits with
    // 2 instead of silently going through the broker.
    if (port <= 0 && std::strcmp(argv[1], "broker") != 0) return 2;
    return run(port, argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)), max);
}
