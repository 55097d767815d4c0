// Every argument routine of recordd's served procedures and the protocol's
// own wire types: the first byte picks one, the rest is its input.  What
// decodes must encode, decode again and encode to the same bytes; every
// decode, failed or not, is freed.
#include <cstring>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "lib/recordd/dbrpc_dispatch.h"

namespace {

// The served procedures' argument routines, then the wire types.
struct routine {
    ks_xdrproc_t proc;
    size_t size;
};

const std::vector<routine> &routines() {
    static const std::vector<routine> r = [] {
        std::vector<routine> v;
        for (uint32_t n = 1; n < DBRPC_PROC_LIMIT; ++n)
            if (const dbrpc_proc_t *p = dbrpc_proc_of(n)) v.push_back({p->req_xdr, p->req_size});
        v.push_back({ks_xdrproc<xdr_dbrpc_debug_string_t>, sizeof(dbrpc_debug_string_t)});
        v.push_back({ks_xdrproc<xdr_dbrpc_attr_value_t>, sizeof(dbrpc_attr_value_t)});
        v.push_back({ks_xdrproc<xdr_dbrpc_inherited_hlink_t>, sizeof(dbrpc_inherited_hlink_t)});
        v.push_back({ks_xdrproc<xdr_db_oplog_entry_t>, sizeof(db_oplog_entry_t)});
        v.push_back({ks_xdrproc<xdr_dbrpc_app_rule_t>, sizeof(dbrpc_app_rule_t)});
        v.push_back({ks_xdrproc<xdr_db_process_app_action_t>, sizeof(db_process_app_action_t)});
        v.push_back({ks_xdrproc<xdr_dbrpc_policy_acls_t>, sizeof(dbrpc_policy_acls_t)});
        v.push_back({ks_xdrproc<xdr_dbrpc_rolemap_info_t>, sizeof(dbrpc_rolemap_info_t)});
        v.push_back({ks_xdrproc<xdr_dbrpc_acl_query_t>, sizeof(dbrpc_acl_query_t)});
        v.push_back({ks_xdrproc<xdr_dbrpc_acl_query_whole_t>, sizeof(dbrpc_acl_query_whole_t)});
        return v;
    }();
    return r;
}

void round_trip(const routine &r, const uint8_t *d, size_t n) {
    std::vector<unsigned char> a(r.size + 16, 0), b(r.size + 16, 0);
    if (fuzz_xdr_decode(r.proc, a.data(), d, n)) {
        fuzz_bytes e1, e2;
        if (!fuzz_xdr_encode(r.proc, a.data(), &e1)) fuzz_fault("decoded arguments do not encode");
        if (!fuzz_xdr_decode(r.proc, b.data(), e1.data(), e1.size()))
            fuzz_fault("arguments do not decode from their own encoding");
        if (!fuzz_xdr_encode(r.proc, b.data(), &e2) || e1 != e2)
            fuzz_fault("arguments encode differently after a round trip");
        xdr_free(r.proc, b.data());
    }
    xdr_free(r.proc, a.data());
}

void words(fuzz_bytes *out, std::initializer_list<uint32_t> w) {
    for (uint32_t v : w)
        for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<uint8_t>(v >> s));
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    std::vector<fuzz_bytes> out;
    const auto &r = routines();
    for (size_t i = 0; i < r.size(); ++i) {
        // The header, a handle, a string "/a" and small numbers fit most rows.
        fuzz_bytes s = {static_cast<uint8_t>(i)};
        words(&s, {0, 0, 2, 0x2f610000, 1, 9, 1, 1, 0});
        out.push_back(s);
        fuzz_bytes t = {static_cast<uint8_t>(i)};
        words(&t, {0x100, 1, 0, 1, 0, 0});
        out.push_back(t);
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const auto &r = routines();
    round_trip(r[data[0] % r.size()], data + 1, size - 1);
    return 0;
}
