// The stand-in location broker: program 390512 version 3 over UDP and TCP
// on loopback addresses, built on the system's own RPC server layer and
// wire routines.  It answers every broker procedure the client calls,
// records registrations and reports, keeps a client list and, as a
// launcher, starts the servers of its server table at their first find.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lib/hubd/client/hubd_xdr.h"
#include "lib/ks/svc.h"

struct hubd_options {
    std::vector<std::string> addresses;  // -a, repeatable; default 127.0.0.1
    int port = 0;                        // -p; 0: the system chooses
    bool script = false;                 // -c: commands on standard input
    std::string hostname;                // -n: the host this broker describes
    int version = HUBD_PROTOCOL_CURRENT; // -v: the version the contact answers
};

bool hubd_parse_args(int argc, char **argv, hubd_options *o);
extern const char hubd_usage[];
int hubd_run(const hubd_options &o);

// ---- inside the broker ----

struct hubd_server_rec {
    uint32_t id = 0;
    hubd_rpc_trait_t trait{};
    tbs_uuid_t uuid{};
    std::string pathname;
    hubd_server_port_list_t ports{};
    int pid = 0;
    int32_t kind = 0;   // the enum a listing carries: 0 idle, 1 busy
    int32_t value = 0;  // the int a listing carries: the process id
    int lifeline = -1;  // our end, for servers we started
    bool exited = false;
    int exit_status = 0;
};

struct hubd_broker {
    hubd_options opt;
    // Scripted behaviour.
    uint32_t contact_version = HUBD_PROTOCOL_CURRENT;
    std::map<uint32_t, std::vector<tbs_status_t>> statuses;  // next reply statuses
    std::map<uint32_t, bool> unavailable;                    // answered PROCUNAVAIL
    std::map<uint32_t, unsigned> calls;
    std::vector<std::string> hostinfo;  // ten fields, "" for absent
    std::vector<std::pair<std::string, std::string>> local_paths;
    // State.
    std::vector<hubd_server_rec> servers;
    std::vector<clnt_entry_t> clients;
    std::vector<std::string> reports;
    uint32_t next_id = 1;
    std::string server_table;  // path of the launcher's table

    hubd_server_rec *find_server(const hubd_rpc_trait_t &t, const tbs_uuid_t &uuid,
                                 const char *pathname);
    hubd_server_rec *launch(const hubd_rpc_trait_t &t, const tbs_uuid_t &uuid,
                            const char *pathname);
    void reap();
    void report(const std::string &line);
    std::string script(const std::string &line);
};

// The one broker of the process, for the dispatch routine.
hubd_broker &hubd_the_broker();

// One procedure of the dispatch table; later services add theirs.
typedef void (*hubd_proc_fn)(hubd_broker &b, ks_svc_req_t *rq, ks_xprt_t *xprt);
void hubd_add_proc(uint32_t proc, hubd_proc_fn fn);
void hubd_add_broker_procs();
void hubd_dispatch(ks_svc_req_t *rq, ks_xprt_t *xprt);

std::string hubd_ports_text(const hubd_server_port_list_t &p);
