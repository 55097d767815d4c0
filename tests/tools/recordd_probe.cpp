// recordd_probe: a few read calls to recordd through the client stubs.
//   recordd_probe PORT DB_DIR      contact, the schema of DB_DIR, an open,
//                                  the VOB object, the generation, the
//                                  transaction's end, a close
//   recordd_probe -rpcb set PORT [PROG VERS]   lists program 390515
//   recordd_probe -rpcb unset [PROG VERS]      version 3 (or PROG VERS) at
//                                  127.0.0.1:PORT with rpcbind, or drops it
// Prints each call and what it returned; exit 0, or 1 at the first failure.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/ks/imsg.h"
#include "lib/ks/netconfig.h"
#include "lib/ks/rpcb_clnt.h"
#include "lib/recordd/dbrpc_gen.h"

namespace {

// Thirty seconds and no microseconds. probe passes it to each call separately, so a run against a
// slow server can last several times this long.
const struct timeval kTimeout = {30, 0};
// The interface version of the contact call that recordd serves.
constexpr uint32_t kContactVersion = 11;

// Port and address go in network byte order, as a socket address requires.
sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Returns an exit status rather than the library's result: a return of 1 from the rpcbind call
// becomes 0, and other values become 1. Any word but "set" takes the unset path, where port is not
// read.
int rpcb(const char *what, int port, uint32_t prog = DBRPC_PROGRAM, uint32_t vers = DBRPC_VERS) {
    const ks_netconfig *tcp = ks_getnetconfigent("tcp");
    if (std::strcmp(what, "set") == 0) {
        sockaddr_in a = loopback(port);
        // Both sizes are that of the whole sockaddr_in. The buffer is the local a, so nb is good
        // only inside this block.
        ks_netbuf nb = {sizeof a, sizeof a, &a};
        return ks_rpcb_set(prog, vers, tcp, &nb) == 1 ? 0 : 1;
    }
    return ks_rpcb_unset(prog, vers, tcp) == 1 ? 0 : 1;
}

// Parsing stops at the first character that is not a digit, and text with no leading number gives
// 0.
uint32_t number(const char *text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 10)); }

// The call's outcome: false (with a message) when the RPC failed or the
// status is not 0.
bool said(const char *call, int rpc, int status, const std::string &what) {
    // After an RPC error the reply was not filled in, so its status is neither printed nor judged.
    if (rpc != 0) {
        std::printf("  %-28s RPC error %d\n", call, rpc);
        return false;
    }
    std::printf("  %-28s status %d%s%s\n", call, status, what.empty() ? "" : ", ", what.c_str());
    return status == 0;
}

// Contact, schema and open are tried whatever the earlier ones gave; the later reads need ok, and
// the close needs only a handle. One failure anywhere makes the result 1.
int probe(int port, const char *dir) {
    sockaddr_in a = loopback(port);
    int sock = -1;
    ks_clnt_t *c = ks_clnttcp_create(&a, DBRPC_PROGRAM, DBRPC_VERS, &sock, 0, 0);
    if (!c) {
        std::printf("recordd_probe: no connection to 127.0.0.1:%d\n", port);
        return 1;
    }
    char client[] = "run";
    // dir is const, and data() on this copy gives the requests a writable pointer.
    std::string d = dir;
    bool ok = true;
    {
        dbrpc_contact_req_t req{};
        req.version = kContactVersion;
        dbrpc_contact_reply_t rep{};
        const int r = dbrpc_clnt_1(c, 0, &req, &rep, kTimeout);
        // said stands before "&& ok" so that it still runs and prints after an earlier failure.
        // Its text is built even when the RPC failed, which works because rep starts zeroed and
        // its version is then null.
        ok = said("contact (1)", r, rep.status,
                  rep.version ? "version " + std::to_string(*rep.version) : "no version") && ok;
        // Frees what decoding allocated for rep, so it has to come after the last use of
        // *rep.version.
        if (r == 0) xdr_free(ks_xdrproc<xdr_dbrpc_contact_reply_t>, &rep);
    }
    {
        dbrpc_get_schema_version_req_t req{};
        req.client = client;
        req.dir = d.data();
        dbrpc_get_schema_version_reply_t rep{};
        const int r = dbrpc_clnt_207(c, 0, &req, &rep, kTimeout);
        // A number the reply leaves out prints as a dash: 80 without a current one gives "schema
        // 80, current -".
        ok = said("db_get_schema_version (207)", r, rep.status,
                  "schema " + (rep.schema ? std::to_string(*rep.schema) : std::string("-")) + ", current " +
                      (rep.current ? std::to_string(*rep.current) : std::string("-"))) && ok;
        if (r == 0) xdr_free(ks_xdrproc<xdr_dbrpc_get_schema_version_reply_t>, &rep);
    }
    // Stays -1 until an open returns a handle; 0 counts as a real one.
    int32_t handle = -1;
    {
        dbrpc_open_db_req_t req{};
        req.client = client;
        req.dir = d.data();
        req.intent = 2;
        req.fl = 9;
        dbrpc_open_db_reply_t rep{};
        const int r = dbrpc_clnt_337(c, 0, &req, &rep, kTimeout);
        // Copied out here because rep's memory is released below, while the handle is needed up to
        // the close.
        if (r == 0 && rep.handle) handle = *rep.handle;
        ok = said("db_open_db (337)", r, rep.status, "handle " + std::to_string(handle)) && ok;
        if (r == 0) xdr_free(ks_xdrproc<xdr_dbrpc_open_db_reply_t>, &rep);
    }
    // ok also covers contact and schema, so a failure there skips the reads even if the open
    // succeeded.
    if (ok) {
        dbrpc_get_wk_obj_req_t req{};
        req.slot = 1;
        dbrpc_get_wk_obj_reply_t rep{};
        const int r = dbrpc_clnt_8(c, handle, &req, &rep, kTimeout);
        ok = said("db_get_wk_obj 1 (8)", r, rep.status,
                  rep.dbid ? "the VOB object's dbid " + std::to_string(*rep.dbid) : "no dbid") && ok;
        if (r == 0) xdr_free(ks_xdrproc<xdr_dbrpc_get_wk_obj_reply_t>, &rep);
    }
    if (ok) {
        dbrpc_get_db_gen_num_req_t req{};
        dbrpc_get_db_gen_num_reply_t rep{};
        const int r = dbrpc_clnt_84(c, handle, &req, &rep, kTimeout);
        ok = said("db_get_db_gen_num (84)", r, rep.status,
                  rep.gen ? "generation " + std::to_string(*rep.gen) : "no generation") && ok;
        if (r == 0) xdr_free(ks_xdrproc<xdr_dbrpc_get_db_gen_num_reply_t>, &rep);
    }
    if (ok) {
        // The reads ran in a read transaction of their own; it ends here.
        dbrpc_end_trans_req_t req{};
        dbrpc_end_trans_reply_t rep{};
        const int r = dbrpc_clnt_80(c, handle, &req, &rep, kTimeout);
        ok = said("db_end_trans (80)", r, rep.status, "") && ok;
    }
    // Tests the handle, not ok, so a database that was opened is closed even when a call in
    // between failed.
    if (handle >= 0) {
        dbrpc_close_db_req_t req{};
        dbrpc_close_db_reply_t rep{};
        const int r = dbrpc_clnt_4(c, handle, &req, &rep, kTimeout);
        ok = said("db_close_db (4)", r, rep.status, "") && ok;
    }
    ks_clnt_destroy(c);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    imsg_set_app_name(argv[0]);
    // The argument count tells the forms apart: with the program name, 4 is set with a port and 6
    // adds PROG and VERS, while unset has 3 or 5.
    if (argc == 4 && std::strcmp(argv[1], "-rpcb") == 0) return rpcb(argv[2], std::atoi(argv[3]));
    if (argc == 6 && std::strcmp(argv[1], "-rpcb") == 0 && std::strcmp(argv[2], "set") == 0)
        return rpcb("set", std::atoi(argv[3]), number(argv[4]), number(argv[5]));
    if (argc == 3 && std::strcmp(argv[1], "-rpcb") == 0 && std::strcmp(argv[2], "unset") == 0)
        return rpcb("unset", 0);
    if (argc == 5 && std::strcmp(argv[1], "-rpcb") == 0 && std::strcmp(argv[2], "unset") == 0)
        return rpcb("unset", 0, number(argv[3]), number(argv[4]));
    // The dash test sends an unknown option with one operand to the usage message instead of
    // reading it as a port.
    if (argc == 3 && argv[1][0] != '-') return probe(std::atoi(argv[1]), argv[2]);
    std::fprintf(stderr, "recordd_probe: Usage: recordd_probe PORT DB_DIR | -rpcb set PORT [PROG VERS] | -rpcb unset [PROG VERS]\n");
    return 1;
}
