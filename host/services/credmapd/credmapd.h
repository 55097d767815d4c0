// The stand-in credential-mapping service: program 390521 version 1 over
// UDP on a loopback address, built on the system's own RPC server layer,
// registered with the broker of the host it plays.  It answers every
// procedure from a table of remote accounts (UNIX accounts with ids, or
// accounts with NT SIDs); a script channel makes it drop calls, answer
// statuses of its choosing, withhold procedures, and reports the calls.
#pragma once

#include "lib/credmap/client/credmap_xdr.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct credmapd_options {
    std::string address = "127.0.0.1";  // -a: where it serves
    std::string broker;                 // -b: the broker's host (default: the address)
    std::string accounts;               // -f: the account table
    uint32_t attributes = CREDMAP_ATTR_NT_SIDS;  // -A
    uint32_t version = CREDMAP_CONTACT_VERSION;  // -V
    bool script = false;                         // -c
};

bool credmapd_parse_args(int argc, char **argv, credmapd_options *o);
extern const char credmapd_usage[];
int credmapd_run(const credmapd_options &o);

// ---- the remote accounts ----
// Table lines ('|'-separated, '#' starts a comment):
//   user|NAME|ID|SID|GROUP|FULL NAME|HOME|GROUP,GROUP...
//   group|NAME|ID|SID
// An empty SID is the UNIX identity of the id.  Names compare without
// regard to case.
struct credmapd_account {
    bool user = false;
    std::string name;
    int32_t id = 0;
    credutl_sid_t sid{};
    std::string group;  // users: the primary group's name
    std::string full_name, home;
    std::vector<std::string> groups;
};

struct credmapd_accounts {
    std::vector<credmapd_account> list;
    // false with the line number in *bad for a line it cannot read.
    bool load(const std::string &path, int *bad);
    const credmapd_account *by_name(const std::string &name, bool user) const;
    const credmapd_account *by_id(int32_t id, bool user) const;
    const credmapd_account *by_sid(const credutl_sid_t &sid, bool user) const;
};

// ---- the service ----
struct credmapd_state {
    credmapd_options opt;
    credmapd_accounts accounts;
    std::map<uint32_t, unsigned> calls;
    std::map<uint32_t, long> silent;   // calls left to drop; -1: every call
    std::map<uint32_t, std::vector<tbs_status_t>> statuses;  // next reply statuses
    std::map<uint32_t, bool> withheld;                       // answered PROCUNAVAIL
    bool exiting = false;

    // The calls of late, by header: a retransmission is the same call.
    struct call_seen {
        uint32_t proc;
        int64_t uniquifier;
        uint32_t sequence;
        bool counted, dropped;
    };
    std::vector<call_seen> recent;
    call_seen *seen(uint32_t proc, int64_t uniquifier, uint32_t sequence);

    std::string script(const std::string &line);
};

credmapd_state &credmapd_the_state();
void credmapd_dispatch(struct ks_svc_req_t *rq, struct ks_xprt_t *xprt);
