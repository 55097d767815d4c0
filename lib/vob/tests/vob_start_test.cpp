// The library's start-up: it ran before main in this program (CTest runs
// each test in a process of its own, nothing here calls it first) and put
// the higher layers' routines in every hook table; a table it has not
// filled makes its callers refuse, and calling it again puts them back.
#include <gtest/gtest.h>

#include <string>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db_trans.h"
#include "lib/vob/access/acc_acl.h"
#include "lib/vob/access/acc_locks.h"
#include "lib/vob/access/acc_reads.h"
#include "lib/vob/access/acc_vob.h"
#include "lib/vob/api/vob_start.h"
#include "lib/vob/handle/map_hooks.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/branch.h"
#include "lib/vob/model/elem.h"
#include "lib/vob/model/event.h"
#include "lib/vob/model/hlink.h"
#include "lib/vob/model/lbtype.h"
#include "lib/vob/model/ob_scan.h"
#include "lib/vob/model/obj_attrs.h"
#include "lib/vob/model/obj_fstat.h"
#include "lib/vob/model/obj_hlinks.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/model/obj_master.h"
#include "lib/vob/model/obj_perm.h"
#include "lib/vob/model/replica.h"
#include "lib/vob/model/type.h"
#include "lib/vob/model/ver_ckout.h"
#include "lib/vob/model/ver_ident.h"
#include "lib/vob/pools/pool.h"
#include "lib/vob/pools/tsop.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

TEST(VobStart, FilledEveryTableBeforeMain) {
#define VOB_START_TEST_READ(name, params) EXPECT_EQ(acc__reads().name, &name) << #name;
    ACC_READS(VOB_START_TEST_READ)
#undef VOB_START_TEST_READ
    const map_upcalls_t &up = map__upcalls();
    EXPECT_EQ(up.acc_check_open_vob, &acc_check_open_vob);
    EXPECT_EQ(up.acc_clear_type_locked, &acc_clear_type_locked);
    EXPECT_EQ(up.tsop_find_mgr_name, &tsop_find_mgr_name);
    EXPECT_EQ(up.ob_next_objs, &ob_next_objs);
    EXPECT_EQ(up.pool_get_pname, &pool_get_pname);
}

// A VOB with an unshared label type mastered here, owned by this process's
// account: making a version map of it passes every partial check.
class VobStartChecks : public vob_fixture {
protected:
    void SetUp() override {
        open("vobstart", [&](db_handle_t *h, db_test::vob_builder &b) {
            const tbs_dbid_t here = b.object(24, "near");
            rel_ = b.label_type("REL");
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_set_wk_obj(h, 21, here), 0);
            ASSERT_EQ(db_obj_set_master(h, rel_, here), 0);
        });
        own_locally(v_, "NT:S-1-5-21-10-20-30-1999");
    }
    void TearDown() override {
        vob_start();
        vob_fixture::TearDown();
    }
    tbs_dbid_t rel_ = 0;
};

TEST_F(VobStartChecks, ACheckWhoseReadsAreNotFilledRefuses) {
    ASSERT_EQ(acc_check_mkvermap(v_, rel_), 0);
    EXPECT_EQ(take_error_log(), "");
    acc_set_reads(nullptr);
    // The label type's mastership kind cannot be read: refused, and the
    // internal error names the accessor.
    stderr_of([&] { EXPECT_EQ(acc_check_mkvermap(v_, rel_), 1001); });
    EXPECT_NE(take_error_log().find("type_get_master_kind"), std::string::npos);
    // A table with one entry keeps the others refusing.
    acc_reads_t one{};
    one.type_get_master_kind = type_get_master_kind;
    acc_set_reads(&one);
    EXPECT_EQ(acc__reads().type_get_master_kind, &type_get_master_kind);
    EXPECT_NE(acc__reads().obj_get_master, &obj_get_master);
    vob_start();
    EXPECT_EQ(acc_check_mkvermap(v_, rel_), 0);
    EXPECT_EQ(take_error_log(), "");
}

TEST(VobStart, ARegistrationWithoutItsOpenCheckRefuses) {
    setup();
    storage s = make_storage("vobstart_reg");
    rgy_object(s);
    rgy_tag(s, "/vobs/vobstart_reg");
    map_set_upcalls(nullptr);
    vobinfo_t *v = nullptr;
    stderr_of([&] { EXPECT_EQ(map_register_replica(&s.replica, "", "", 1, &v), 1001); });
    EXPECT_EQ(v, nullptr);
    EXPECT_NE(take_error_log().find("acc_check_open_vob"), std::string::npos);
    vob_start();
    ASSERT_EQ(map_register_replica(&s.replica, "", "", 1, &v), 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(map_db_close_vob(&v), 0);
}

}  // namespace
