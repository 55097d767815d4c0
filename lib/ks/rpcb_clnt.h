// Client of the port mapper and rpcbind service (program 100000, versions
// 2, 3 and 4).
#pragma once

#include "lib/ks/clnt.h"

#include <ctime>

#define KS_PMAPPROG 100000u
#define KS_PMAPVERS 2u
#define KS_PMAPPORT 111
#define KS_RPCBVERS 3u
#define KS_RPCBVERS4 4u

struct ks_pmap {
    uint32_t pm_prog;
    uint32_t pm_vers;
    uint32_t pm_prot;
    uint32_t pm_port;
};
int xdr_ks_pmap(ks_xdr_t *xdrs, ks_pmap *p);

struct ks_rpcb {
    uint32_t r_prog;
    uint32_t r_vers;
    char *r_netid;
    char *r_addr;
    char *r_owner;
};
int xdr_ks_rpcb(ks_xdr_t *xdrs, ks_rpcb *p);

struct ks_rpcblist {
    ks_rpcb rpcb_map;
    ks_rpcblist *rpcb_next;
};
int xdr_ks_rpcblist_ptr(ks_xdr_t *xdrs, ks_rpcblist **rp);

struct ks_rpcb_entry {
    char *r_maddr;
    char *r_nc_netid;
    uint32_t r_nc_semantics;
    char *r_nc_protofmly;
    char *r_nc_proto;
};
struct ks_rpcb_entry_list {
    ks_rpcb_entry rpcb_entry_map;
    ks_rpcb_entry_list *rpcb_entry_next;
};
int xdr_ks_rpcb_entry_list_ptr(ks_xdr_t *xdrs, ks_rpcb_entry_list **rp);

struct ks_rpcb_rmtcallargs {
    uint32_t prog;
    uint32_t vers;
    uint32_t proc;
    ks_xdrproc_t xdr_args;
    void *args_ptr;
};
struct ks_rpcb_rmtcallres {
    char *addr;
    uint32_t results_len;
    ks_xdrproc_t xdr_res;
    void *results_ptr;
};
int xdr_ks_rpcb_rmtcallargs(ks_xdr_t *xdrs, ks_rpcb_rmtcallargs *p);
int xdr_ks_rpcb_rmtcallres(ks_xdr_t *xdrs, ks_rpcb_rmtcallres *p);
int xdr_ks_netbuf(ks_xdr_t *xdrs, ks_netbuf *nb);

int ks_rpcb_set(uint32_t prog, uint32_t vers, const ks_netconfig *nconf, const ks_netbuf *address);
int ks_rpcb_unset(uint32_t prog, uint32_t vers, const ks_netconfig *nconf);
int ks_rpcb_getaddr(uint32_t prog, uint32_t vers, const ks_netconfig *nconf, ks_netbuf *address,
                    const char *host);
ks_rpcblist *ks_rpcb_getmaps(const ks_netconfig *nconf, const char *host);
int ks_rpcb_rmtcall(const ks_netconfig *nconf, const char *host, uint32_t prog, uint32_t vers,
                    uint32_t proc, ks_xdrproc_t xdrargs, void *argsp, ks_xdrproc_t xdrres,
                    void *resp, struct timeval tout, ks_netbuf *addr_ptr);
int ks_rpcb_gettime(const char *host, time_t *timep);
char *ks_rpcb_taddr2uaddr(const ks_netconfig *nconf, const ks_netbuf *taddr);
ks_netbuf *ks_rpcb_uaddr2taddr(const ks_netconfig *nconf, const char *uaddr);

// Internal to the client modules.
ks_clnt_t *ks_rpcb_getclnthandle(const char *host, const ks_netconfig *nconf, char **targaddr);
ks_clnt_t *ks_rpcb_local();
ks_netbuf *ks_rpcb_findaddr(uint32_t prog, uint32_t vers, const ks_netconfig *nconf,
                            const char *host, ks_clnt_t **clpp);
// Test hooks: entries in the address cache (with that address, when one is
// given), an entry put in front as a lookup would, and forgetting them.
int ks_rpcb_cache_count();
bool ks_rpcb_cache_has(const char *host, const char *netid, const ks_netbuf *addr = nullptr);
void ks_rpcb_cache_put(const char *host, const char *netid, const ks_netbuf *addr);
void ks_rpcb_cache_clear();
