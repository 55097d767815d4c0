// What a client decodes from rpcbind and the port mapper: reply messages
// with their results (map lists, entry lists, universal addresses, remote
// call results, transport addresses), the result records on their own, and
// universal addresses turned into socket addresses.
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/ks/clnt_int.h"
#include "lib/ks/netconfig.h"
#include "lib/ks/rpc_msg.h"
#include "lib/ks/rpcb_clnt.h"

namespace {

// A whole reply whose results are of type T.
template <class T, auto Fn> void run_reply(const uint8_t *d, size_t n) {
    // Zeroed because XDR decoding allocates only where it finds a null pointer, and because a
    // reply that carries no results leaves this untouched for xdr_free below.
    T results{};
    ks_rpc_message_t m{};
    // The caller supplies both the place and the routine for the results, since the reply itself
    // does not say what type they have. Both must be set before decoding starts.
    m.ru.RM_rmb.ru.RP_ar.ru.AR_results.where = &results;
    m.ru.RM_rmb.ru.RP_ar.ru.AR_results.proc = ks_xdrproc<Fn>;
    bool ok = fuzz_xdr_decode(ks_xdrproc<xdr_ks_replymsg>, &m, d, n);
    if (ok) {
        ks_rpc_err_t err{};
        // Turns the decoded status into a client error. It runs only after a full decode, because
        // the status fields decide which union arm is read.
        _ks_seterr_reply(&m, &err);
    }
    // Runs after a failed decode too, since the verifier may be allocated before a later field
    // fails. The two tests matter because ar_verf lies in a union and exists only in an accepted
    // reply; when nothing was allocated, the zeroed pointer makes free do nothing.
    if (m.rm_direction == KS_REPLY && m.ru.RM_rmb.rp_stat == KS_MSG_ACCEPTED)
        std::free(m.ru.RM_rmb.ru.RP_ar.ar_verf.oa_base);
    // Runs the results' routine once more in free mode, which also releases what a decode that
    // stopped halfway had built.
    xdr_free(ks_xdrproc<Fn>, &results);
}

// Encodes an accepted, successful reply around the given results. The where field points at the
// by-value parameter, so the encoding has to finish before this returns; for list types only the
// head pointer is copied.
template <class T, auto Fn> fuzz_bytes reply_seed(T results) {
    ks_rpc_message_t m{};
    m.rm_xid = 7;
    m.rm_direction = KS_REPLY;
    m.ru.RM_rmb.rp_stat = KS_MSG_ACCEPTED;
    m.ru.RM_rmb.ru.RP_ar.ar_stat = KS_SUCCESS;
    m.ru.RM_rmb.ru.RP_ar.ru.AR_results.where = &results;
    m.ru.RM_rmb.ru.RP_ar.ru.AR_results.proc = ks_xdrproc<Fn>;
    return fuzz_xdr_seed(ks_xdrproc<xdr_ks_replymsg>, m);
}

int xdr_remote_result(ks_xdr_t *x, ks_rpcb_rmtcallres *r) {
    // The caller names the results' routine before decoding.
    static char *sink_storage;
    // Encoding keeps the routine and pointer the seed supplies. Decoding and freeing both need
    // them filled in here, because run_reply starts from a zeroed record.
    if (x->op != XDR_ENCODE) {
        r->xdr_res = ks_xdrproc<xdr_wrapstring>;
        // The slot is static because the record keeps its address from the decode call to the
        // later free call. Freeing a record that was never decoded also lands here and finds a
        // null string.
        if (!r->results_ptr) r->results_ptr = &sink_storage;
    }
    int ok = xdr_ks_rpcb_rmtcallres(x, r);
    // The string is released by now, so the record must stop pointing at the shared slot.
    if (x->op == XDR_FREE) r->results_ptr = nullptr;
    return ok;
}

// Universal addresses of each netid: what parses prints back the same.
void run_uaddr(const uint8_t *d, size_t n) {
    std::string text = fuzz_text(d, n);
    // The same text is tried under each netid, as the netid decides which address forms parse. A
    // netid with no configuration entry is skipped.
    for (const char *id : {"tcp", "udp", "tcp6", "udp6", "local"}) {
        const ks_netconfig *nc = ks_getnetconfigent(id);
        if (!nc) continue;
        ks_netbuf *nb = ks_uaddr2taddr(nc, text.c_str());
        if (nb) {
            char *back = ks_taddr2uaddr(nc, nb);
            if (back) {
                ks_netbuf *again = ks_uaddr2taddr(nc, back);
                // Compares the address bytes, not the text, so a different spelling of the same
                // address passes. An address that parses but has no printed form is let through by
                // the test above.
                FUZZ_CHECK(again && again->len == nb->len &&
                           std::memcmp(again->buf, nb->buf, nb->len) == 0);
                ks_netbuf_delete(again);
                std::free(back);
            }
            ks_netbuf_delete(nb);
        }
        ks_freenetconfigent(nc);
    }
}

// Writable arrays, since a string literal does not convert to char * in C++. The last two numbers
// of an address are the port's high and low byte: 0.111 is port 111, and 8.1 is 8 * 256 + 1 =
// 2049.
char tcp[] = "tcp", udp[] = "udp", addr[] = "127.0.0.1.0.111", owner[] = "superuser",
     inet[] = "inet", addr6[] = "::1.8.1";
ks_rpcblist second{{100000, 4, udp, addr, owner}, nullptr};
// Lists are defined tail first so that each head can take the address of the next entry.
ks_rpcblist first{{100003, 3, tcp, addr6, owner}, &second};
ks_rpcb_entry_list entry2{{addr, udp, 1, inet, udp}, nullptr};
ks_rpcb_entry_list entry1{{addr6, tcp, 3, inet, tcp}, &entry2};
char remote_text[] = "remote results";
char *remote_ptr = remote_text;
unsigned char sin[16] = {2, 0, 0, 111, 127, 0, 0, 1};

// Each entry pairs a runner with the function that builds its seeds. The type and routine must
// agree between the two, or the seeds would not decode in their own case.
const fuzz_case cases[] = {
    {"reply with a map list", run_reply<ks_rpcblist *, xdr_ks_rpcblist_ptr>,
     [] { return std::vector<fuzz_bytes>{reply_seed<ks_rpcblist *, xdr_ks_rpcblist_ptr>(&first)}; }},
    {"reply with an entry list", run_reply<ks_rpcb_entry_list *, xdr_ks_rpcb_entry_list_ptr>, [] {
         return std::vector<fuzz_bytes>{reply_seed<ks_rpcb_entry_list *, xdr_ks_rpcb_entry_list_ptr>(&entry1)};
     }},
    {"reply with an address", run_reply<char *, xdr_wrapstring>,
     [] { return std::vector<fuzz_bytes>{reply_seed<char *, xdr_wrapstring>(addr)}; }},
    {"reply with a port", run_reply<uint32_t, xdr_u_int32_t>,
     [] { return std::vector<fuzz_bytes>{reply_seed<uint32_t, xdr_u_int32_t>(111)}; }},
    {"reply with a transport address", run_reply<ks_netbuf, xdr_ks_netbuf>, [] {
         // Both counts equal the size of sin, so the whole array is encoded.
         return std::vector<fuzz_bytes>{reply_seed<ks_netbuf, xdr_ks_netbuf>({16, 16, sin})};
     }},
    {"reply with remote results", run_reply<ks_rpcb_rmtcallres, xdr_remote_result>, [] {
         // The routine takes the address of a string pointer, hence &remote_ptr, and it is the
         // same one xdr_remote_result picks for decoding.
         return std::vector<fuzz_bytes>{reply_seed<ks_rpcb_rmtcallres, xdr_remote_result>(
             {addr, 0, ks_xdrproc<xdr_wrapstring>, &remote_ptr})};
     }},
    {"pmap", fuzz_xdr_run<ks_pmap, xdr_ks_pmap>,
     [] { return fuzz_xdr_seeds<ks_pmap, xdr_ks_pmap>({{100000, 2, 6, 111}}); }},
    {"rpcb", fuzz_xdr_run<ks_rpcb, xdr_ks_rpcb>,
     [] { return fuzz_xdr_seeds<ks_rpcb, xdr_ks_rpcb>({first.rpcb_map}); }},
    {"map list", fuzz_xdr_run<ks_rpcblist *, xdr_ks_rpcblist_ptr>,
     [] { return fuzz_xdr_seeds<ks_rpcblist *, xdr_ks_rpcblist_ptr>({&first, nullptr}); }},
    {"entry list", fuzz_xdr_run<ks_rpcb_entry_list *, xdr_ks_rpcb_entry_list_ptr>,
     [] { return fuzz_xdr_seeds<ks_rpcb_entry_list *, xdr_ks_rpcb_entry_list_ptr>({&entry1}); }},
    {"transport address", fuzz_xdr_run<ks_netbuf, xdr_ks_netbuf>,
     [] { return fuzz_xdr_seeds<ks_netbuf, xdr_ks_netbuf>({{16, 16, sin}}); }},
    {"universal address", run_uaddr, [] {
         std::vector<fuzz_bytes> out;
         for (const char *t : {"127.0.0.1.0.111", "::1.8.1", "10.1.2.3.255.255", "/tmp/sock"})
             out.push_back(fuzz_bytes_of(t));
         return out;
     }},
};

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(cases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_dispatch(cases, data, size);
    return 0;
}
