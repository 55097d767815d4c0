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
    "150 db_dump_open | H; handle; dump_dir: pname; replica: tbs_boolean_t | S; dump: opt dbrpc_dump_handle_t\n"
    "151 db_dump_more | H; handle; dump: u_long; size: int | S; size: int = size; text: text size=size; "
    "next_area: opt tbs_boolean_t; done: opt tbs_boolean_t\n"
    "152 db_dump_close | H; handle; dump: opt dbrpc_dump_handle_t | S; dump: opt dbrpc_dump_handle_t = dump\n"
    "153 db_load_open | H; handle; dump_dir: pname; schema: int | S; dumped_schema: opt int; load: opt "
    "dbrpc_load_handle_t\n"
    "154 db_load_more | H; handle; load: u_long; size: int | S; size: int = size; text: text size=size; "
    "done: opt tbs_boolean_t\n"
    "155 db_load_close | H; handle; load: opt dbrpc_load_handle_t | S; load: opt dbrpc_load_handle_t = load\n"
    "157 db_view_create | H; handle; view_uuid: opt tbs_uuid_t; text1: string; text2: string | S; view: opt "
    "dbrpc_dbid_t; created: opt tbs_boolean_t\n"
    "159 db_view_get | H; handle; view: ks_uint32_t; size1: int; size2: int | S; view_uuid: opt tbs_uuid_t; "
    "size1: int = size1; text1: text size=size1; size2: int = size2; text2: text size=size2\n"
    "160 db_view_find | H; handle; view_uuid: opt tbs_uuid_t | S; view: opt dbrpc_dbid_t\n"
    "161 db_next_views | H; handle; text1: string; text2: string; cursor: opt dbrpc_iter_handle_t; max: int | "
    "count: opt int; S; cursor: opt dbrpc_iter_handle_t = cursor; max: int = max; views: array dbrpc_dbid_t "
    "max=max count=count\n"
    "170 db_pool_set_info | H; handle; pool: ks_uint32_t; info: opt vob_pool_info_t | S\n"
    "171 db_pool_get_info | H; handle; pool: ks_uint32_t | S; info: opt vob_pool_info_t\n"
    "172 db_elem_set_info | n: int; H; handle; element: ks_uint32_t; pools: array dbrpc_dbid_t count=n | S\n"
    "173 db_elem_get_info | H; handle; element: ks_uint32_t; max: int | count: opt int; S; max: int = max; "
    "pools: array dbrpc_dbid_t max=max count=count\n"
    "175 db_pool_next_dos | H; handle; pool: ks_uint32_t; cursor: opt dbrpc_iter_handle_t; max: int | count: "
    "opt int; S; cursor: opt dbrpc_iter_handle_t = cursor; max: int = max; dos: array dbrpc_dbid_t max=max "
    "count=count\n"
    "176 db_pool_next_elems | H; handle; pool: ks_uint32_t; cursor: opt dbrpc_iter_handle_t; max: int | "
    "count: opt int; S; cursor: opt dbrpc_iter_handle_t = cursor; max: int = max; elements: array "
    "dbrpc_dbid_t max=max count=count\n"
    "201 db_area_lock | H; handle | S\n"
    "202 db_area_unlock | H; handle | S\n"
    "203 db_area_get_lock | H; handle; area: enum | S; locked: opt tbs_boolean_t\n"
    "207 db_get_schema_version | H; client: string; dir: pname | S; current: opt long; schema: opt long\n"
    "219 db_create_db | H; client: string; dir: pname; unused: enum | S\n"
    "221 db_max_open_dbs | H | S; max: opt int\n"
    "316 db_view_db_set_info | H; handle; view_db: ks_uint32_t; text1: string; text2: string | S\n"
    "317 db_view_db_get_info | H; handle; view_db: ks_uint32_t; size1: int; size2: int | S; size1: int = "
    "size1; text1: text size=size1; size2: int = size2; text2: text size=size2\n"
    "322 db_start_trans_get_info | H; handle; kind: enum; area: enum; debug: opt dbrpc_debug_string_t "
    "nullable | S; vob: opt dbrpc_dbid_t; flags: opt vob_object_flags_t; oid: opt tbs_oid_t; mtype: opt "
    "vob_mtype_t; type: opt dbrpc_dbid_t; fl: opt vob_feature_level_t\n"
    "337 db_open_db | H; client: string; dir: pname; intent: enum; fl: vob_feature_level_t | S; handle: "
    "opt int\n"
    "338 db_elem_set_crde | H; handle; element: ks_uint32_t; crde: ks_uint32_t | S\n"
    "339 db_elem_get_crde | H; handle; element: ks_uint32_t | S; crde: opt dbrpc_dbid_t; crde2: opt "
    "dbrpc_dbid_t\n"
    "341 db_vtr_utl_reset_next_gen_num | H; handle; branch: ks_uint32_t | S\n"
    "351 db_detach_from_vob | H; client: string; replica: string | S\n"
    "373 db_get_schema_versions | H; first: opt char nullable; schema: long; max: int | count: opt int; "
    "S; supported: opt tbs_boolean_t; max: int = max; values: array long max=max count=count "
    "via=xdr_array; total: opt int\n"
    "374 db_create_db_schema | H; client: string; dir: pname; unused: enum; schema: long | S\n"
    "476 db_delete_db_log | H; client: string; dir: pname; requester: string | S\n";

TEST(DbrpcTable, TheServedRowsHaveTheirWireLayout) {
    std::set<std::string> layout;
    std::set<int> served;
    std::istringstream all(dbrpc_wire_layout);
    for (std::string line; std::getline(all, line);) {
        layout.insert(line);
        served.insert(std::stoi(line));
    }
    std::istringstream in(kLanded);
    for (std::string line; std::getline(in, line);) EXPECT_EQ(layout.count(line), 1u) << line;
    for (int n = 1; n < DBRPC_PROC_LIMIT; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(dbrpc_proc_of(n) != nullptr, served.count(n) == 1);
        if (dbrpc_procs[n].call) EXPECT_EQ((dbrpc_procs[n].flags & DBRPC_F_PENDING) == 0, served.count(n) == 1);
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
