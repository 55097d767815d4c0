// The check on new operation-log entries during replay, on a real
// database: repair mode allows every code; otherwise only ackrestorereplica
// (57), and only while its replica is not awaiting recovery; every refusal
// is logged with the op code's name.  Outside replay the process stops.
#include "lib/vob/query/oplog.h"

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db5_info.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

#include <gtest/gtest.h>

#include <string>

using namespace vob_test;

namespace {

class OplogStore : public vob_fixture {
protected:
    void SetUp() override {
        open("oplog_store", [&](db_handle_t *h, db_test::vob_builder &b) {
            here_ = b.object(24, "here");
            waiting_ = b.object(24, "waiting");
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            EXPECT_EQ(db_obj_set_info(h, waiting_, 0x800), 0);
            EXPECT_EQ(db_set_wk_obj(h, 21, here_), 0);
            EXPECT_EQ(db_end_trans(h), 0);
        });
        origin_ = fresh_oid();
    }
    tbs_status_t check(vob_oplog_op_t op, tbs_dbid_t *replica) {
        return oplog_ok_to_store_new_entry(v_, op, nullptr, replica);
    }
    tbs_dbid_t here_ = 0, waiting_ = 0;
    tbs_oid_t origin_{};
};

TEST_F(OplogStore, OnlyAckrestorereplicaOfAReplicaNotAwaitingRecovery) {
    ASSERT_EQ(map_set_replay(v_, 1, &origin_), 0);
    tbs_dbid_t cell = 0;
    EXPECT_EQ(check(57, &cell), 0);
    EXPECT_EQ(cell, here_);  // this replica filled in
    EXPECT_EQ(take_error_log(), "");

    struct row {
        vob_oplog_op_t op;
        tbs_dbid_t replica;
        const char *name;
    };
    for (row r : {row{57, waiting_, "ackrestorereplica"}, row{38, here_, "checkin (V6)"},
                  row{214, 0, "mkelem"}, row{0, 0, ""}}) {
        SCOPED_TRACE(r.op);
        tbs_dbid_t c = r.replica;
        EXPECT_EQ(check(r.op, &c), 1001);
        std::string log = take_error_log();
        EXPECT_NE(log.find("Can not store a _new_ oplog entry during replay."), std::string::npos)
            << log;
        if (*r.name) {
            EXPECT_NE(log.find(std::string("New operation is \"") + r.name + "\""),
                      std::string::npos) << log;
        }
    }
    // Outside repair mode every other code is refused.
    for (vob_oplog_op_t op = 0; op <= 219; ++op) {
        if (op == 57) continue;
        tbs_dbid_t c = 0;
        EXPECT_EQ(check(op, &c), 1001) << op;
        EXPECT_NE(take_error_log().find("Can not store a _new_ oplog entry during replay."),
                  std::string::npos) << op;
    }
    // A failed lookup of the replica's flags is a refusal too.
    call_hook hook;
    hook.answer("db_obj_get_info", 8);
    tbs_dbid_t c = here_;
    EXPECT_NE(check(57, &c), 0);
    EXPECT_NE(take_error_log().find("New operation is \"ackrestorereplica\""), std::string::npos);
}

TEST_F(OplogStore, RepairModeAllowsEveryCode) {
    ASSERT_EQ(map_set_replay(v_, 1, &origin_), 0);
    ASSERT_EQ(map_set_repair(v_, 1, &origin_), 0);
    // Every code, with or without an arm, whatever the replica's state.
    for (vob_oplog_op_t op = 0; op <= 219; ++op) {
        tbs_dbid_t c = waiting_;
        EXPECT_EQ(check(op, &c), 0) << op;
    }
    EXPECT_EQ(take_error_log(), "");
}

using OplogStoreDeathTest = OplogStore;

TEST_F(OplogStoreDeathTest, OutsideReplayTheAssertionStopsTheProcess) {
    tbs_dbid_t c = 0;
    EXPECT_DEATH(check(57, &c), "map_is_replaying \\(vobh\\)");
    ASSERT_EQ(map_set_replay(v_, 1, &origin_), 0);
    int entry = 0;
    EXPECT_DEATH(oplog_ok_to_store_new_entry(v_, 57, &entry, &c), "oplog_ent_p == NULL");
}

}  // namespace
