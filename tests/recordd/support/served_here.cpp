#include "tests/recordd/support/served_here.h"

#include <cstring>

#include "lib/zqrpc/zqrpc.h"
#include "lib/recordd/dbrpc_dispatch.h"

namespace recordd_test {

namespace {

std::vector<char> encode(ks_xdrproc_t proc, void *obj, bool *ok) {
    std::vector<char> buf(4 << 20);
    ks_xdr_t x;
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    *ok = proc(&x, obj, UINT32_MAX) != 0;
    buf.resize(xdr_getpos(&x));
    return buf;
}

bool decode(ks_xdrproc_t proc, const std::vector<char> &in, void *obj) {
    std::vector<char> buf(in.begin(), in.end());
    buf.push_back(0);
    ks_xdr_t x;
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(in.size()), XDR_DECODE);
    return proc(&x, obj, UINT32_MAX) != 0 && xdr_getpos(&x) == in.size();
}

std::string to_hex(const std::vector<char> &b) {
    return orvo_test::to_hex(orvo_test::bytes(b.begin(), b.end()));
}

}  // namespace

std::string words(const std::string &spaced) {
    std::string out;
    for (char c : spaced)
        if (c != ' ' && c != '\n') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

served serve_bytes(uint32_t proc, const std::vector<char> &in, void *rep) {
    served s;
    const dbrpc_proc_t *p = dbrpc_proc_of(proc);
    if (!p) return s;
    s.request_hex = to_hex(in);
    std::vector<unsigned char> args(p->req_size + 16, 0), result(p->rep_size + 16, 0);
    s.decoded = decode(p->req_xdr, in, args.data());
    if (s.decoded) {
        void *reply = p->handler(args.data(), result.data(), nullptr);
        bool ok = false;
        std::vector<char> out = encode(p->rep_xdr, reply, &ok);
        if (ok) {
            s.reply_hex = to_hex(out);
            std::memset(rep, 0, p->rep_size);
            if (!decode(p->rep_xdr, out, rep)) s.reply_hex = "undecodable " + s.reply_hex;
        }
        p->free_fn(static_cast<int32_t>(proc), args.data(), result.data());
    }
    xdr_free(p->req_xdr, args.data());
    zq_freeM();
    zq_freeAM(static_cast<int32_t>(proc));
    return s;
}

served serve_here(uint32_t proc, void *req, void *rep) {
    const dbrpc_proc_t *p = dbrpc_proc_of(proc);
    if (!p) return {};
    bool ok = false;
    std::vector<char> in = encode(p->req_xdr, req, &ok);
    if (!ok) return {};
    return serve_bytes(proc, in, rep);
}

served serve_hex(uint32_t proc, const std::string &request_hex, void *rep) {
    orvo_test::bytes b = orvo_test::from_hex(request_hex);
    return serve_bytes(proc, std::vector<char>(b.begin(), b.end()), rep);
}

void release(uint32_t proc, void *rep) {
    const dbrpc_proc_t *p = dbrpc_proc_of(proc);
    if (p) xdr_free(p->rep_xdr, rep);
}

}  // namespace recordd_test
