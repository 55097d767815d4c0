// The stand-in administrative server: program 390523 version 1 over TCP on
// a loopback address, on the system's own RPC server layer, registered with
// the broker of the host it plays.  It answers procedure 1 (the value back)
// and procedure 24 (the verdict of map_vrfy_stg_path on its own storage
// directories); a script channel gives any procedure a status, a whole
// reply, silence or none, and reports the calls.  Procedures the script
// has not given are unavailable, apart from 1 and 24.  Started by hand it
// registers itself; started by the broker's launcher (servers.conf) it
// serves the sockets it was handed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct admind_options {
    std::string address = "127.0.0.1";  // -a: where it serves
    std::string broker;                 // -b: the broker's host (default: the address)
    bool script = false;                // -c
};

bool admind_parse_args(int argc, char **argv, admind_options *o);
extern const char admind_usage[];
int admind_run(const admind_options &o);
// Serves the listening TCP sockets the broker's launcher passed (the
// broker already knows them) until the broker closes the lifeline.
int admind_run_launched(const admind_options &o, const struct hubd_server_socket_t *sockets,
                        int count);

struct admind_state {
    admind_options opt;
    std::map<uint32_t, unsigned> calls;
    std::map<uint32_t, bool> silent;
    std::map<uint32_t, bool> withheld;                  // PROC_UNAVAIL even for 1 and 24
    std::map<uint32_t, int32_t> statuses;               // a reply of this status alone
    std::map<uint32_t, std::vector<uint8_t>> replies;   // a whole reply's bytes

    std::string script(const std::string &line);
};

admind_state &admind_the_state();
void admind_dispatch(struct ks_svc_req_t *rq, struct ks_xprt_t *xprt);
