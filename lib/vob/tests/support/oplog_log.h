// Operation-log entries for tests: entry data encoded by the library's
// encoder, appended by db_dl_utl_oplog_append_entry with chosen times, in
// the caller's update transaction; and a failure of one pass of a call.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/db/api/db5_replica.h"
#include "lib/vob/query/oplog.h"
#include "lib/vob/tests/support/vob_env.h"

namespace oplog_test {

// The encoded bytes of d.
inline std::vector<char> encoded(vob_oplog_data_t *d) {
    char *p = nullptr;
    uint32_t n = 0;
    ks_xdr_t *s = nullptr;
    EXPECT_EQ(oplog_encode_data(d, &p, &n, &s), 0) << "op " << d->op;
    std::vector<char> out(p, p + n);
    EXPECT_EQ(oplog_encode_free(&s), 0);
    return out;
}

// Entry data: rmreplica (op 2) naming oid.
inline std::vector<char> rmreplica(const tbs_oid_t &oid) {
    vob_oplog_data_t d{};
    d.op = 2;
    d.body.rmreplica_v2.oid = oid;
    return encoded(&d);
}

// Entry data: mkbranch (op 33) whose fourth oid is fourth and fifth is fifth.
inline std::vector<char> mkbranch33(const tbs_oid_t &fourth, const tbs_oid_t &fifth) {
    vob_oplog_data_t d{};
    d.op = 33;
    d.body.mkbranch_v3.oid4 = fourth;
    d.body.mkbranch_v3.oid5 = fifth;
    return encoded(&d);
}

// Entry data: checkin (op 38) or checkin_do (op 39) of the version.
inline std::vector<char> checkin(vob_oplog_op_t op, const tbs_oid_t &version) {
    vob_oplog_data_t d{};
    d.op = op;
    if (op == 38) d.body.checkin_v6.oid1 = version;
    else d.body.checkin_do_v6.oid1 = version;
    return encoded(&d);
}

// One entry to append: id 0 takes the next local id.
struct entry_spec {
    tbs_dbid_t replica;
    vob_oplog_id_t id;
    time_t second_time;
    std::vector<char> data;
    tbs_dbid_t event = 0;  // the entry's int (0: none)
    tbs_dbid_t cr = 0;
    time_t op_time = 5000;
};

// Appends e in h's open update transaction; its order.
inline vob_oplog_order_t append(db_handle_t *h, const entry_spec &e) {
    int32_t ints[1] = {static_cast<int32_t>(e.event)};
    db_oplog_entry_t d{};
    d.replica_dbid = e.replica;
    d.oplog_id = e.id;
    d.second_time = e.second_time;
    d.config_rec = e.cr;
    d.int_count = e.event ? 1 : 0;
    d.int_list = e.event ? ints : nullptr;
    d.op_size = static_cast<uint32_t>(e.data.size());
    d.op_data = const_cast<char *>(e.data.data());
    d.op_time = e.op_time;
    vob_oplog_order_t order = 0;
    EXPECT_EQ(db_dl_utl_oplog_append_entry(h, &d, &order), 0);
    return order;
}

// The n-th pass of call (1-based) answers st; the other passes run.
inline void fail_nth(vob_test::call_hook &hook, const std::string &call, int n, int32_t st) {
    auto passes = std::make_shared<int>(0);
    hook.watch([&hook, call, n, st, passes](const std::string &c) {
        if (c == call && ++*passes == n) hook.answer(call, st, 1);
    });
}

}  // namespace oplog_test
