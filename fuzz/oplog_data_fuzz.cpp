// Operation-log entry data from another replica (oplog_decode_data): no
// input allocates beyond what its bytes can hold, a failed decode leaves
// nothing allocated and the out pointer null, and what decodes encodes to
// bytes no longer than the bytes the decode consumed (shorter only where
// the input was not in the encoder's form: a NUL inside a string, padding
// that is not zero, an ACL in another order), which decode again,
// consuming all of them, and encode alike.
#include <cstring>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "lib/ks/xdr_rt.h"
#include "lib/vob/query/oplog.h"

namespace {

// The bytes a decode of the input consumes (the codec's own stream).
uint32_t consumed(const uint8_t *data, size_t size) {
    std::vector<char> in(data, data + size);
    ks_xdr_t x{};
    xdrmem_create(&x, in.data(), uint32_t(in.size()), XDR_DECODE);
    vob_oplog_data_t rec;
    std::memset(&rec, 0, sizeof rec);
    int ok = xdr_vob_oplog_data_t(&x, &rec);
    uint32_t pos = xdr_getpos(&x);
    xdr_zq_free(&rec, xdr_zq_proc<xdr_vob_oplog_data_t>, nullptr);
    if (!ok) fuzz_fault("the stream decode fails where oplog_decode_data did not");
    return pos;
}

bool encode(vob_oplog_data_t *d, fuzz_bytes *out) {
    char *p = nullptr;
    uint32_t n = 0;
    ks_xdr_t *s = nullptr;
    if (oplog_encode_data(d, &p, &n, &s) != 0) {
        FUZZ_CHECK(s == nullptr);
        return false;
    }
    out->assign(p, p + n);
    oplog_encode_free(&s);
    return true;
}

bool decode(const uint8_t *data, size_t size, vob_oplog_data_t *rec, vob_oplog_data_t **out) {
    std::vector<char> in(data, data + size);
    tbs_status_t st = oplog_decode_data(in.data(), uint32_t(in.size()), rec, out);
    if (st) FUZZ_CHECK(*out == nullptr);
    return st == 0;
}

}  // namespace

// Seeds: every arm's zero record, and arms with strings, arrays and
// optional records filled.
std::vector<fuzz_bytes> fuzz_seeds() {
    std::vector<fuzz_bytes> out;
    for (vob_oplog_op_t op = 1; op <= 218; ++op) {
        if (!oplog_arm_record(op)) continue;
        vob_oplog_data_t d;
        std::memset(&d, 0, sizeof d);
        d.op = op;
        fuzz_bytes b;
        if (encode(&d, &b)) out.push_back(b);
    }
    static char text[] = "seed", empty[] = "";
    static tbs_oid_t oids[2];
    static char *strs[2] = {text, nullptr};
    static vob_oplog_epoch_entry_t epochs[1] = {{tbs_oid_t{}, 3}};
    static uint32_t word = 9;
    static vob_replica_info_v2_t info{&word};
    vob_oplog_data_t d;
    std::memset(&d, 0, sizeof d);
    d.op = 1;
    d.body.mkreplica_v2 = {tbs_oid_t{}, text, tbs_oid_t{}, &info, 1, 1, epochs};
    fuzz_bytes b;
    if (encode(&d, &b)) out.push_back(b);
    std::memset(&d, 0, sizeof d);
    d.op = 39;
    d.body.checkin_do_v6.n = 2;
    d.body.checkin_do_v6.oids = oids;
    d.body.checkin_do_v6.strs = strs;
    if (encode(&d, &b)) out.push_back(b);
    std::memset(&d, 0, sizeof d);
    d.op = 114;
    d.body.setpvar = {tbs_oid_t{}, text, empty};
    if (encode(&d, &b)) out.push_back(b);
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool quiet = (fuzz_quiet_messages(), true);
    (void)quiet;
    vob_oplog_data_t a, *pa = nullptr;
    if (!decode(data, size, &a, &pa)) return 0;
    fuzz_bytes e1, e2;
    if (!encode(pa, &e1)) fuzz_fault("a decoded record does not encode");
    FUZZ_CHECK(e1.size() <= consumed(data, size));
    FUZZ_CHECK(consumed(e1.data(), e1.size()) == e1.size());
    vob_oplog_data_t b, *pb = nullptr;
    if (!decode(e1.data(), e1.size(), &b, &pb)) fuzz_fault("an encoding does not decode");
    if (!encode(pb, &e2) || e1 != e2) fuzz_fault("a record encodes differently after a round trip");
    oplog_decode_free(&pb);
    oplog_decode_free(&pa);
    FUZZ_CHECK(pa == nullptr);
    return 0;
}
