// The procedure table against the protocol's list of numbers: every one of
// the 414 procedures at its number with its call, the 84 numbers without
// procedure empty, the landed rows with their wire layout, and the rows
// only privileged peers may call.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "lib/recordd/dbrpc_dispatch.h"

namespace {

std::map<int, std::string> fixture_pairs() {
    std::ifstream in(std::string(RECORDD_FIXTURE) + "/dbrpc_numbers.txt");
    std::map<int, std::string> m;
    int n;
    std::string call;
    while (in >> n >> call) m[n] = call;
    return m;
}

std::set<int> fixture_gaps() {
    std::ifstream in(std::string(RECORDD_FIXTURE) + "/dbrpc_gaps.txt");
    std::set<int> s;
    for (int n; in >> n;) s.insert(n);
    return s;
}

TEST(DbrpcTable, EveryProcedureSitsAtItsNumberWithItsCall) {
    auto pairs = fixture_pairs();
    ASSERT_EQ(pairs.size(), 414u);
    for (const auto &[n, call] : pairs) {
        SCOPED_TRACE(n);
        EXPECT_EQ(dbrpc_procs[n].proc, n);
        ASSERT_NE(dbrpc_procs[n].call, nullptr);
        EXPECT_EQ(std::string(dbrpc_procs[n].call), call);
    }
}

TEST(DbrpcTable, NumbersWithoutProcedureHaveNoRow) {
    auto gaps = fixture_gaps();
    ASSERT_EQ(gaps.size(), 84u);
    auto pairs = fixture_pairs();
    for (int n = 0; n < DBRPC_PROC_LIMIT; ++n) {
        if (pairs.count(n)) continue;
        SCOPED_TRACE(n);
        EXPECT_TRUE(n == 0 || gaps.count(n));
        EXPECT_EQ(dbrpc_procs[n].call, nullptr);
        EXPECT_EQ(dbrpc_proc_of(n), nullptr);
    }
    for (uint32_t n : {499u, 500u, 0x7fffffffu, 0xffffffffu}) EXPECT_EQ(dbrpc_proc_of(n), nullptr);
}

// The served rows, in the notation of the table: arguments and results in
// wire order.
const char kLanded[] =
    "1 recordd_contact_call | H; version: ks_uint32_t | S; version: opt ks_uint32_t\n"
    "2 db_delete_db | H; client: string; dir: pname | S\n"
    "4 db_close_db | H; handle | S\n"
    "5 db_set_intent | H; handle; intent: enum | S\n"
    "7 db_set_wk_obj | H; handle; slot: ks_uint32_t; dbid: ks_uint32_t | S\n"
    "8 db_get_wk_obj | H; handle; slot: ks_uint32_t | S; dbid: opt dbrpc_dbid_t\n"
    "80 db_end_trans | H; handle | S\n"
    "81 db_abort_trans | H; handle | S\n"
    "84 db_get_db_gen_num | H; handle | S; gen: opt vob_gen_num_t\n"
    "201 db_area_lock | H; handle | S\n"
    "202 db_area_unlock | H; handle | S\n"
    "203 db_area_get_lock | H; handle; area: enum | S; locked: opt tbs_boolean_t\n"
    "207 db_get_schema_version | H; client: string; dir: pname | S; current: opt long; schema: opt long\n"
    "219 db_create_db | H; client: string; dir: pname; unused: enum | S\n"
    "221 db_max_open_dbs | H | S; max: opt int\n"
    "322 db_start_trans_get_info | H; handle; kind: enum; area: enum; debug: opt dbrpc_debug_string_t "
    "nullable | S; vob: opt dbrpc_dbid_t; flags: opt vob_object_flags_t; oid: opt tbs_oid_t; mtype: opt "
    "vob_mtype_t; type: opt dbrpc_dbid_t; fl: opt vob_feature_level_t\n"
    "337 db_open_db | H; client: string; dir: pname; intent: enum; fl: vob_feature_level_t | S; handle: "
    "opt int\n"
    "341 db_vtr_utl_reset_next_gen_num | H; handle; branch: ks_uint32_t | S\n"
    "351 db_detach_from_vob | H; client: string; replica: string | S\n"
    "373 db_get_schema_versions | H; first: opt char nullable; schema: long; max: int | count: opt int; "
    "S; supported: opt tbs_boolean_t; max: int = max; values: array long max=max count=count "
    "via=xdr_array; total: opt int\n"
    "374 db_create_db_schema | H; client: string; dir: pname; unused: enum; schema: long | S\n"
    "476 db_delete_db_log | H; client: string; dir: pname; requester: string | S\n";

TEST(DbrpcTable, TheServedRowsHaveTheirWireLayout) {
    EXPECT_EQ(std::string(dbrpc_wire_layout), kLanded);
    std::istringstream in(kLanded);
    std::set<int> landed;
    for (std::string line; std::getline(in, line);) landed.insert(std::stoi(line));
    EXPECT_EQ(landed.size(), 22u);
    for (int n = 1; n < DBRPC_PROC_LIMIT; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(dbrpc_proc_of(n) != nullptr, landed.count(n) == 1);
        if (dbrpc_procs[n].call) EXPECT_EQ((dbrpc_procs[n].flags & DBRPC_F_PENDING) == 0, landed.count(n) == 1);
    }
}

TEST(DbrpcTable, AdministrativeRowsAreMarked) {
    const std::set<int> admin = {2, 476, 219, 374, 150, 153, 351, 91, 323, 325, 385, 387, 416, 417};
    for (int n = 0; n < DBRPC_PROC_LIMIT; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ((dbrpc_procs[n].flags & DBRPC_F_ADMIN) != 0, admin.count(n) == 1);
    }
}

}  // namespace
