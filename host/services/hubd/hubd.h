// The stand-in location broker: program 390512 version 3 over UDP and TCP
// on loopback addresses, built on the system's own RPC server layer and
// wire routines.  It answers every broker procedure the client calls,
// records registrations and reports, keeps a client list and, as a
// launcher, starts the servers of its server table at their first find.
#pragma once

#include <map>
#include <sstream>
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
    bool registry = false;               // -r: serve the registry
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
    bool replaced = false;  // a later process of the same object registered
    int64_t uid = -1;       // the kernel's uid of the registering process (-1: unknown)
};

struct hubd_broker {
    hubd_options opt;
    // Scripted behaviour.
    uint32_t contact_version = HUBD_PROTOCOL_CURRENT;
    std::map<uint32_t, std::vector<tbs_status_t>> statuses;  // next reply statuses
    std::map<uint32_t, bool> unavailable;                    // answered PROCUNAVAIL
    std::map<uint32_t, bool> dropped;                        // never answered
    bool drop_all = false;
    std::map<uint32_t, std::vector<int>> delays;             // ms before the next answers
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
    // Whether the script holds a status for the next reply of proc (a
    // change answered so does not happen).
    bool scripted(uint32_t proc) const {
        auto it = statuses.find(proc);
        return it != statuses.end() && !it->second.empty();
    }
};

// The one broker of the process, for the dispatch routine.
hubd_broker &hubd_the_broker();

// One procedure of the dispatch table; later services add theirs.
typedef void (*hubd_proc_fn)(hubd_broker &b, ks_svc_req_t *rq, ks_xprt_t *xprt);
void hubd_add_proc(uint32_t proc, hubd_proc_fn fn);
void hubd_add_broker_procs();
void hubd_dispatch(ks_svc_req_t *rq, ks_xprt_t *xprt);

// Handler shape: (broker, request, request body, reply body).
template <class F> struct hubd_handler_traits;
template <class Req, class Rep>
struct hubd_handler_traits<void (*)(hubd_broker &, ks_svc_req_t *, Req &, Rep &)> {
    using req = Req;
    using rep = Rep;
};

// A procedure: decodes the request, lets Fn fill the reply, applies a
// scripted status, sends the reply and frees the request.
template <auto XReq, auto XRep, auto Fn>
void hubd_serve(hubd_broker &b, ks_svc_req_t *rq, ks_xprt_t *xprt) {
    using tr = hubd_handler_traits<decltype(Fn)>;
    typename tr::req req{};
    if (!ks_svc_getargs(xprt, ks_xdrproc<XReq>, &req)) {
        ks_svcerr_decode(xprt);
        ks_svc_freeargs(xprt, ks_xdrproc<XReq>, &req);
        return;
    }
    typename tr::rep rep{};
    Fn(b, rq, req, rep);
    rep.hdr.sequence = req.hdr.sequence;
    auto it = b.statuses.find(rq->rq_proc);
    if (it != b.statuses.end() && !it->second.empty()) {
        rep.hdr.status = it->second.front();
        it->second.erase(it->second.begin());
    }
    ks_svc_sendreply(xprt, ks_xdrproc<XRep>, &rep);
    ks_svc_freeargs(xprt, ks_xdrproc<XReq>, &req);
}

// ---- the registry (hubd_registry.cpp) ----
// Adds the registry procedures: served from <host root>/hubd/registry when
// enabled, else each answers 1029 (not a registry server).
void hubd_add_registry_procs(bool enabled);
// The script's "rgy ..." commands.
std::string hubd_registry_script(std::istringstream &in);

std::string hubd_ports_text(const hubd_server_port_list_t &p);
