// Golden bytes of the procedures of activities, users, roles, process
// definitions, security, change management and tasks, written by hand from
// the protocol: the counts that travel before H or S, the record between S
// and the iterator handle, the definition reached through its cell, the
// unsigned maximum of 370; and the requests that fail to decode (a task
// record the call needs but does not get, a task count above 1, an array
// whose length differs from its count field, a missing set-info record).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "lib/recordd/dbrpc_gen.h"
#include "lib/recordd/tests/support/xdr_bytes.h"

namespace {

using namespace recordd_test;

template <class T, class F>
std::string enc_hex(T *v, F fn) {
    bool ok = false;
    bytes b = encode([&](ks_xdr_t *x) { return fn(x, v); }, &ok);
    EXPECT_TRUE(ok);
    return hex(b);
}

// Decodes h into a zeroed record, runs check on it, frees what decoding
// made; false when h does not decode.
template <class T, class F>
bool dec(const std::string &h, F fn, const std::function<void(T &)> &check = nullptr) {
    T v;
    std::memset(static_cast<void *>(&v), 0, sizeof v);
    bool ok = decode(unhex(h), [&](ks_xdr_t *x) { return fn(x, &v); });
    if (ok && check) check(v);
    ks_xdr_t f{};
    f.op = XDR_FREE;
    fn(&f, &v);
    return ok;
}

std::string h(const char *s) { return hex(unhex(s)); }

TEST(DbrpcCmRows, RoleListsSendTheirCountBeforeTheStatus) {
    dbrpc_dbid_t ids[] = {5, 6};
    dbrpc_dbid_t *arr = ids;
    int32_t count = 2;
    const char golden[] = "00000001 00000002 00000000 00000001 00000002 00000005 00000006";
    dbrpc_role_get_map_reply_t map{&count, 0, &arr};
    EXPECT_EQ(enc_hex(&map, xdr_dbrpc_role_get_map_reply_t), h(golden));
    dbrpc_role_get_users_reply_t users{&count, 0, &arr};
    EXPECT_EQ(enc_hex(&users, xdr_dbrpc_role_get_users_reply_t), h(golden));
    // The first word is the count's present flag: a reader that takes it
    // for the status sees 1, a failure, where the call succeeded.
    EXPECT_EQ(unhex(golden)[3], 1);
    EXPECT_TRUE(dec<dbrpc_role_get_map_reply_t>(golden, xdr_dbrpc_role_get_map_reply_t,
                                                [](dbrpc_role_get_map_reply_t &r) {
                                                    EXPECT_EQ(r.status, 0);
                                                    ASSERT_NE(r.members, nullptr);
                                                    EXPECT_EQ((*r.members)[1], 6u);
                                                }));
    // A list longer than its count does not decode.
    EXPECT_FALSE(dec<dbrpc_role_get_map_reply_t>(
        "00000001 00000001 00000000 00000001 00000002 00000005 00000006", xdr_dbrpc_role_get_map_reply_t));

    // 484: the same order with an unsigned count.
    uint32_t ucount = 2;
    dbrpc_security_principal_get_policies_reply_t pol{&ucount, 0, &arr};
    EXPECT_EQ(enc_hex(&pol, xdr_dbrpc_security_principal_get_policies_reply_t), h(golden));

    // 265: the count before H, then an empty array; with a count that the
    // array does not have, nothing decodes.
    EXPECT_TRUE(dec<dbrpc_role_set_map_req_t>(
        "00000000 00000000 00000000 00000007 00000003 00000000", xdr_dbrpc_role_set_map_req_t,
        [](dbrpc_role_set_map_req_t &r) {
            EXPECT_EQ(r.count, 0);
            EXPECT_EQ(r.activity, 7u);
            EXPECT_EQ(r.role, 3u);
        }));
    EXPECT_FALSE(dec<dbrpc_role_set_map_req_t>(
        "00000002 00000000 00000000 00000007 00000003 00000001 00000009", xdr_dbrpc_role_set_map_req_t));
}

TEST(DbrpcCmRows, ImageSizeTravelsBeforeTheHeaderAndBeforeTheStatus) {
    tbs_byte_t img[] = {'a', 'b', 'c'};
    dbrpc_user_set_image_req_t set{3, 0, nullptr, 7, 1, img};
    dbrpc_client_handle_index = 0;
    const char set_golden[] = "00000003 00000000 00000000 00000007 00000001 00000003 00000061 00000062 00000063";
    EXPECT_EQ(enc_hex(&set, xdr_dbrpc_user_set_image_req_t_client), h(set_golden));
    EXPECT_TRUE(dec<dbrpc_user_set_image_req_t>(set_golden, xdr_dbrpc_user_set_image_req_t,
                                                [](dbrpc_user_set_image_req_t &r) {
                                                    EXPECT_EQ(r.size, 3u);
                                                    EXPECT_EQ(r.user, 7u);
                                                    EXPECT_EQ(r.image[2], 'c');
                                                }));
    // A size the bytes do not match.
    EXPECT_FALSE(dec<dbrpc_user_set_image_req_t>(
        "00000004 00000000 00000000 00000007 00000001 00000003 00000061 00000062 00000063",
        xdr_dbrpc_user_set_image_req_t));

    uint32_t size = 3;
    int32_t kind = 1;
    tbs_byte_t *p = img;
    dbrpc_user_get_image_reply_t get{&size, 0, &kind, &p};
    EXPECT_EQ(enc_hex(&get, xdr_dbrpc_user_get_image_reply_t),
              h("00000001 00000003 00000000 00000001 00000001 00000001 00000003 00000061 00000062 00000063"));
}

TEST(DbrpcCmRows, TaskObjectsCarryTheTaskBetweenStatusAndHandle) {
    char name[] = "t1";
    vob_task_info_t task{9, 1, name};
    int32_t count = 2;
    uint32_t iter = 0;
    dbrpc_dbid_t objs[] = {11, 12, 0, 0};
    dbrpc_task_get_objs_reply_t rep{};
    rep.count = &count;
    rep.task = &task;
    rep.iter = &iter;
    rep.max = 4;
    rep.objects = objs;
    rep.objects_max = 4;
    EXPECT_EQ(enc_hex(&rep, xdr_dbrpc_task_get_objs_reply_t),
              h("00000001 00000002 00000000 00000001 00000009 00000001 00000002 74310000 "
                "00000001 00000000 00000004 00000002 0000000B 0000000C"));
}

TEST(DbrpcCmRows, PrincipalCountsAndRoleMapMaximaAreUnsigned) {
    // 370 takes a maximum above 2^31 (an int maximum would be refused).
    EXPECT_TRUE(dec<dbrpc_policy_get_rolemaps_req_t>("00000000 00000000 00000005 00000001 00000000 80000000",
                                                     xdr_dbrpc_policy_get_rolemaps_req_t,
                                                     [](dbrpc_policy_get_rolemaps_req_t &r) {
                                                         EXPECT_EQ(r.max, 0x80000000u);
                                                     }));
    EXPECT_FALSE(dec<dbrpc_rolemap_next_objs_req_t>(
        "00000000 00000000 00000005 00000000 00000001 00000000 80000000", xdr_dbrpc_rolemap_next_objs_req_t));
    uint32_t count = 1, iter = 3;
    dbrpc_dbid_t maps[] = {8};
    dbrpc_policy_get_rolemaps_reply_t rep{};
    rep.count = &count;
    rep.iter = &iter;
    rep.max = 0x80000000u;
    rep.rolemaps = maps;
    rep.rolemaps_max = 1;
    EXPECT_EQ(enc_hex(&rep, xdr_dbrpc_policy_get_rolemaps_reply_t),
              h("00000001 00000001 00000000 00000001 00000003 80000000 00000001 00000008"));
}

TEST(DbrpcCmRows, DefinitionTravelsThroughItsCell) {
    vob_procdef_rec_t def{};
    def.word1 = 4;
    vob_procdef_rec_t *pdef = &def;
    uint32_t object = 21;
    dbrpc_process_get_procdef_reply_t rep{0, &object, &pdef};
    std::string record = enc_hex(&def, xdr_vob_procdef_rec_t);
    // S, the keyed object, the cell's flag, the definition's flag, then the
    // definition.
    EXPECT_EQ(enc_hex(&rep, xdr_dbrpc_process_get_procdef_reply_t),
              h("00000000 00000001 00000015 00000001 00000001") + record);
    EXPECT_EQ(record.substr(0, 8), "00000004");
    // The definition asked for by reference: its uuid.
    EXPECT_TRUE(dec<dbrpc_process_get_procdef_req_t>(
        "00000000 00000000 00000001 01020304 05060708 090A0B0C 0D0E0F10", xdr_dbrpc_process_get_procdef_req_t,
        [](dbrpc_process_get_procdef_req_t &r) {
            ASSERT_NE(r.uuid, nullptr);
            tbs_uuid_t zero{};
            EXPECT_NE(std::memcmp(r.uuid, &zero, sizeof zero), 0);
        }));
    EXPECT_FALSE(dec<dbrpc_process_get_procdef_req_t>("00000000 00000000 00000000",
                                                      xdr_dbrpc_process_get_procdef_req_t));
}

TEST(DbrpcCmRows, PolicyReadEchoesItsContinuationAndTakesMinusOne) {
    EXPECT_TRUE(dec<dbrpc_policy_get_info_req_t>("00000000 00000000 00000005 00000001 00000000 FFFFFFFF",
                                                 xdr_dbrpc_policy_get_info_req_t,
                                                 [](dbrpc_policy_get_info_req_t &r) {
                                                     EXPECT_EQ(r.policy, 5u);
                                                     EXPECT_EQ(r.max, -1);
                                                     ASSERT_NE(r.iter, nullptr);
                                                 }));
    uint32_t iter = 42;
    dbrpc_policy_acls_t acls{};
    dbrpc_policy_get_info_reply_t rep{0, &iter, &acls};
    EXPECT_EQ(enc_hex(&rep, xdr_dbrpc_policy_get_info_reply_t),
              h("00000000 00000001 0000002A 00000001 00000000 00000000"));
    // The count member and the array's own length must agree.
    EXPECT_FALSE(dec<dbrpc_policy_get_info_reply_t>("00000000 00000001 0000002A 00000001 00000001 00000000",
                                                    xdr_dbrpc_policy_get_info_reply_t));
}

// Requests that must not reach the database, and their neighbours that do
// decode.
TEST(DbrpcCmRows, RequestsThatFailToDecode) {
    const char task[] = "00000001 00000000 00000000 00000002 74310000";  // present, {0, 0, "t1"}
    struct row {
        const char *what;
        std::function<bool(const std::string &)> decode;
        std::string bytes;
        bool ok;
    };
    auto r460 = [](const std::string &b) { return dec<dbrpc_obj_task_remove_req_t>(b, xdr_dbrpc_obj_task_remove_req_t); };
    auto r461 = [](const std::string &b) {
        return dec<dbrpc_obj_tasks_associate_req_t>(b, xdr_dbrpc_obj_tasks_associate_req_t);
    };
    auto r462 = [](const std::string &b) { return dec<dbrpc_task_get_objs_req_t>(b, xdr_dbrpc_task_get_objs_req_t); };
    auto r248 = [](const std::string &b) { return dec<dbrpc_user_set_info_req_t>(b, xdr_dbrpc_user_set_info_req_t); };
    auto r297 = [](const std::string &b) {
        return dec<dbrpc_activity_set_timeline_req_t>(b, xdr_dbrpc_activity_set_timeline_req_t);
    };
    const std::string hh = "00000000 00000000 ";  // H and the handle
    const row rows[] = {
        {"460 one task, none given", r460, hh + "00000007 00000000 00000000", false},
        {"460 one task", r460, hh + "00000007 00000000 " + task, true},
        {"460 all tasks, none given", r460, hh + "00000007 00000001 00000000", true},
        {"461 count 2", r461, hh + "00000007 00000000 00000002 " + task, false},
        {"461 count 1, no task", r461, hh + "00000007 00000000 00000001 00000000", false},
        {"461 count 1", r461, hh + "00000007 00000000 00000001 " + task, true},
        {"461 count 0, no task", r461, hh + "00000007 00000001 00000000 00000000", true},
        {"461 count -1, no task", r461, hh + "00000007 00000001 FFFFFFFF 00000000", true},
        {"462 no task", r462, hh + "00000000 00000001 00000000 00000004", false},
        {"462 a task", r462, hh + task + " 00000001 00000000 00000004", true},
        {"248 no record", r248, hh + "00000007 00000000", false},
        {"297 count 2, one entry", r297, hh + "00000007 00000002 00000001 00000000 00000000 00000001 00000009",
         false},
        {"297 count 0, no entries", r297, hh + "00000007 00000000 00000000", true},
    };
    for (const row &r : rows) EXPECT_EQ(r.decode(r.bytes), r.ok) << r.what;
}

}  // namespace
