// The exported object calls of identity, kind, status, lock, mastership
// and permission: every call forwarded on a counting fake of the
// operation layer (arguments as given, the flag bits, the pending-checkout
// pair, the kind before the readability test, the rolemap's inserted
// access check and default, the move to a global type's definition); on
// real databases a local copy's lock read in the administrative VOB and a
// raise there that aborts that VOB's transaction only, and the answers of
// unknown, unlocked and unflagged objects, readability by level and the
// default rolemap's oid.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "include/credutl_sid.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db6.h"
#include "lib/db/api/db6_policy.h"
#include "lib/db/tests/support/db_sec_support.h"
#include "lib/ks/pfm.h"
#include "lib/vob/access/acc_cm.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/obj_attrs.h"
#include "lib/vob/model/obj_fstat.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/model/obj_master.h"
#include "lib/vob/model/obj_perm.h"
#include "lib/vob/tests/support/op_fake.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/model/type.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/handle/map_hooks.h"
#include "lib/vob/api/vob_ob.h"

using namespace vob_test;

namespace {

// Tests the exported vob_obj_ calls at two depths. VobObjFake replaces the operations beneath
// them, so a table row can compare the recorded calls and the returned status without a database;
// its output cells are fixture members that successive rows share. VobObjGlobal and VobObjCalls
// run the same calls on databases built in SetUp, the first pairing a client VOB with an
// administrative one through a replaced type_find_gtype, the second setting feature level and ACL
// enforcement directly on the handle. Status 1002 is what these tests expect when there is no lock
// to report, and it also serves as the error of a failing step.
constexpr int32_t kAnswer = 4712;  // what every faked operation answers

// The cells that receive results are members because the expected call text is built from the same
// addresses that the call under test is given. A local cell in one place and a member in the other
// would never compare equal.
class VobObjFake : public ::testing::Test {
protected:
    // Operations whose output steers no further step just answer kAnswer, which shows that the
    // status is passed through. Those whose output decides the next step get a lambda below, and
    // must answer 0 for that next step to be reached.
    void SetUp() override {
        host();
        OP_FAKE_ANSWER(fake_, obj_exists, kAnswer);
        OP_FAKE_ANSWER(fake_, map_obj_oid_to_dbid, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_oids_to_dbids, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_get_name_ext, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_get_name_exts, kAnswer);
        OP_FAKE_ANSWER(fake_, map_obj_get_name, kAnswer);
        OP_FAKE_ANSWER(fake_, map_obj_resolve_name, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_get_mtypes, kAnswer);
        OP_FAKE_ANSWER(fake_, map_obj_get_type, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_find_wkobj, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_is_file, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_is_dir, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_is_slink, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_get_fstat_db, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_get_stored_fstat_db, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_get_lock, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_get_obsolete, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_get_guard_flag, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_get_msdos_flag, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_get_mod_master, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_get_master, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_has_local_mastership, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_chk_req_master_genl, kAnswer);
        OP_FAKE_ANSWER(fake_, type_refd_by_trtype, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_is_readable, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_get_permission, kAnswer);
        OP_FAKE_ANSWER(fake_, acc_check_sum_permission, kAnswer);
        OP_FAKE_ANSWER(fake_, obj_get_policy, kAnswer);
        // Flags: bit 0x8000000 set on object 300, nothing else.
        fake_.act<obj_get_flag>("obj_get_flag", [](vobinfo_t *, tbs_dbid_t obj, uint32_t bit, int *set) {
            *set = obj == 300 && bit == 0x8000000;
            // The status depends on the object and not on the bit. Objects 300 and 301 succeed, so
            // the pending-checkout pair can go on to its second read, while any other object
            // answers kAnswer and shows that the single-bit calls hand the status back.
            return obj == 300 || obj == 301 ? int32_t(0) : kAnswer;
        });
        // Kinds: 20 for dbids from 500, else 5.
        fake_.act<map_obj_get_mtype>("map_obj_get_mtype", [](vobinfo_t *, tbs_dbid_t obj, vob_mtype_t *k) {
            *k = obj >= 500 ? 20 : 5;
            // This has to be success and not kAnswer, because the lock, obsolete and readability
            // calls read the kind first and stop when that fails. It is also why the get_mtype row
            // expects 0.
            return int32_t(0);
        });
        // Globalness 2 (a local copy) for 500, 1 for 501; the copy's
        // definition is 900 in the other handle.
        fake_.act<type_get_globalness>("type_get_globalness", [](vobinfo_t *, tbs_dbid_t t, int *g) {
            *g = t == 500 ? 2 : 1;
            // Anything but 500 has globalness 1, so 501 reads its globalness and then stays on the
            // handle it came with, whereas 500 goes on to type_find_gtype.
            return int32_t(0);
        });
        // Captures the fixture so that it can hand out g_, a handle different from v_. The
        // recorded text of the next call then shows whether the handle was switched along with the
        // object.
        fake_.act<type_find_gtype>("type_find_gtype", [this](vobinfo_t *, tbs_dbid_t, vobinfo_t **gv, tbs_dbid_t *gt) {
            *gv = g_;
            *gt = 900;
            return int32_t(0);
        });
        fake_.act<obj_get_rolemap>("obj_get_rolemap", [](vobinfo_t *, tbs_dbid_t, int, int, int, tbs_dbid_t *rm) {
            *rm = 77;
            // Success lets get_rolemap_oid take its second step, and the 77 written above must
            // turn up there as the object given to map_obj_get_oid.
            return int32_t(0);
        });
        // The oid read is the last step of get_rolemap_oid, so its status is the one that call
        // must return.
        OP_FAKE_ANSWER(fake_, map_obj_get_oid, kAnswer);
    }
    // Neither handle is opened in this fixture. They serve as two distinct addresses to be
    // recognised in the recorded calls.
    vobinfo_t vob_, gvob_;
    vobinfo_t *v_ = &vob_, *g_ = &gvob_;
    op_fake fake_;
    call_hook hook_;
    tbs_dbid_t ids_[2] = {41, 42}, cell_ = 0;
    tbs_oid_t oid_{}, oids_[2] = {};
    char buf_[32] = {};
    char *names_[2] = {};
    int answer_ = 0, second_ = 0;
    vob_mtype_t kind_ = 0, kinds_[2] = {};
    vob_wkobj_t wk_ = 0;
    tbs_fstat_db_t fstat_{};
    vob_lock_info_t lock_{};
    obj_reqmaster_report_t report_{};
    tbs_acl_permission_set_t perm_ = 0;
};

TEST_F(VobObjFake, EveryCallForwardsItsArgumentsAndInsertsItsConstants) {
    vobinfo_t *v = v_;
    stg_area_t *area = STG_AREA_HEAP;
    auto one = [](std::string s) { return std::vector<std::string>{std::move(s)}; };
    // A row holds its label, the call, the operations expected beneath it in order, and the status
    // expected back. any_arg marks an argument whose value the test cannot know, such as the
    // address of a local inside the exported call. Traced for get_lock on 500 with the flag 0: the
    // kind is 20, the globalness is 2, the definition is 900 under g_, and so the lock is read
    // with g_ and 900. Object 214 has kind 5, so its globalness is not asked for.
    const std::vector<fwd_row> rows = {
        {"exists", [&] { return vob_obj_exists(v, 201, &answer_); }, one(call_text("obj_exists", v, 201, &answer_)), kAnswer},
        {"oid_to_dbid", [&] { return vob_obj_oid_to_dbid(v, &oid_, &cell_); }, one(call_text("map_obj_oid_to_dbid", v, &oid_, &cell_)), kAnswer},
        {"oids_to_dbids", [&] { return vob_obj_oids_to_dbids(v, oids_, 2, ids_); }, one(call_text("obj_oids_to_dbids", v, oids_, 2, ids_)), kAnswer},
        {"get_oid", [&] { return vob_obj_get_oid(v, 202, &oid_); }, one(call_text("map_obj_get_oid", v, 202, &oid_)), kAnswer},
        {"get_name", [&] { return vob_obj_get_name(v, 203, sizeof buf_, buf_); }, one(call_text("map_obj_get_name", v, 203, sizeof buf_, buf_)), kAnswer},
        {"get_name_ext", [&] { return vob_obj_get_name_ext(v, 204, 9, buf_); }, one(call_text("obj_get_name_ext", v, 204, 9, buf_)), kAnswer},
        {"get_name_exts", [&] { return vob_obj_get_name_exts(v, ids_, 2, area, names_); },
         one(call_text("obj_get_name_exts", v, ids_, 2, area, names_)), kAnswer},
        {"get_mtype", [&] { return vob_obj_get_mtype(v, 205, &kind_); }, one(call_text("map_obj_get_mtype", v, 205, &kind_)), 0},
        {"get_mtypes", [&] { return vob_obj_get_mtypes(v, ids_, 2, kinds_); }, one(call_text("obj_get_mtypes", v, ids_, 2, kinds_)), kAnswer},
        {"get_type", [&] { return vob_obj_get_type(v, 206, &cell_); }, one(call_text("map_obj_get_type", v, 206, &cell_)), kAnswer},
        {"find_wkobj", [&] { return vob_obj_find_wkobj(v, 207, &wk_); }, one(call_text("obj_find_wkobj", v, 207, &wk_)), kAnswer},
        {"is_predefined: bit 0x1", [&] { return vob_obj_is_predefined(v, 208, &answer_); },
         one(call_text("obj_get_flag", v, 208, 0x1, &answer_)), kAnswer},
        {"is_file", [&] { return vob_obj_is_file(v, 209, &answer_); }, one(call_text("obj_is_file", v, 209, &answer_)), kAnswer},
        {"is_dir", [&] { return vob_obj_is_dir(v, 210, &answer_); }, one(call_text("obj_is_dir", v, 210, &answer_)), kAnswer},
        {"is_slink", [&] { return vob_obj_is_slink(v, 211, &answer_); }, one(call_text("obj_is_slink", v, 211, &answer_)), kAnswer},
        {"get_fstat_db", [&] { return vob_obj_get_fstat_db(v, 212, 2, &fstat_); }, one(call_text("obj_get_fstat_db", v, 212, 2, &fstat_)), kAnswer},
        {"get_stored_fstat_db", [&] { return vob_obj_get_stored_fstat_db(v, 213, &fstat_); },
         one(call_text("obj_get_stored_fstat_db", v, 213, &fstat_)), kAnswer},
        {"get_lock, this object only", [&] { return vob_obj_get_lock(v, 500, 1, area, &lock_); },
         one(call_text("obj_get_lock", v, 500, area, &lock_)), kAnswer},
        {"get_lock of an element", [&] { return vob_obj_get_lock(v, 214, 0, area, &lock_); },
         {call_text("map_obj_get_mtype", v, 214, any_arg{}), call_text("obj_get_lock", v, 214, area, &lock_)}, kAnswer},
        {"get_lock of a global type itself", [&] { return vob_obj_get_lock(v, 501, 0, area, &lock_); },
         {call_text("map_obj_get_mtype", v, 501, any_arg{}), call_text("type_get_globalness", v, 501, any_arg{}),
          call_text("obj_get_lock", v, 501, area, &lock_)}, kAnswer},
        {"get_lock of a local copy: the global definition", [&] { return vob_obj_get_lock(v, 500, 0, area, &lock_); },
         {call_text("map_obj_get_mtype", v, 500, any_arg{}), call_text("type_get_globalness", v, 500, any_arg{}),
          call_text("type_find_gtype", v, 500, any_arg{}, any_arg{}), call_text("obj_get_lock", g_, 900, area, &lock_)}, kAnswer},
        {"get_obsolete, this object only", [&] { return vob_obj_get_obsolete(v, 500, 1, &answer_); },
         one(call_text("obj_get_obsolete", v, 500, &answer_)), kAnswer},
        {"get_obsolete of a local copy", [&] { return vob_obj_get_obsolete(v, 500, 0, &answer_); },
         {call_text("map_obj_get_mtype", v, 500, any_arg{}), call_text("type_get_globalness", v, 500, any_arg{}),
          call_text("type_find_gtype", v, 500, any_arg{}, any_arg{}), call_text("obj_get_obsolete", g_, 900, &answer_)}, kAnswer},
        {"get_guard_flag", [&] { return vob_obj_get_guard_flag(v, 215, &answer_); }, one(call_text("obj_get_guard_flag", v, 215, &answer_)), kAnswer},
        {"get_msdos_flag", [&] { return vob_obj_get_msdos_flag(v, 216, &answer_); }, one(call_text("obj_get_msdos_flag", v, 216, &answer_)), kAnswer},
        {"get_mod_master", [&] { return vob_obj_get_mod_master(v, 217, &answer_); }, one(call_text("obj_get_mod_master", v, 217, &answer_)), kAnswer},
        {"get_master", [&] { return vob_obj_get_master(v, 218, 3, &cell_); }, one(call_text("obj_get_master", v, 218, 3, &cell_)), kAnswer},
        {"has_local_mastership", [&] { return vob_obj_has_local_mastership(v, 219, &answer_); },
         one(call_text("obj_has_local_mastership", v, 219, &answer_)), kAnswer},
        {"chk_req_master_genl", [&] { return vob_obj_chk_req_master_genl(v, 220, 44, 1, &report_); },
         one(call_text("obj_chk_req_master_genl", v, 220, 44, 1, &report_)), kAnswer},
        {"reqmaster_is_denied_instances: bit 0x400000", [&] { return vob_obj_reqmaster_is_denied_instances(v, 221, &answer_); },
         one(call_text("obj_get_flag", v, 221, 0x400000, &answer_)), kAnswer},
        {"reqmaster_is_denied_object: bit 0x200000", [&] { return vob_obj_reqmaster_is_denied_object(v, 222, &answer_); },
         one(call_text("obj_get_flag", v, 222, 0x200000, &answer_)), kAnswer},
        {"reqmaster_is_enabled_replica: bit 0x400000", [&] { return vob_obj_reqmaster_is_enabled_replica(v, 223, &answer_); },
         one(call_text("obj_get_flag", v, 223, 0x400000, &answer_)), kAnswer},
        {"pending: first bit set, then the second", [&] { return vob_obj_has_pending_res_ckout(v, 300, &answer_, &second_); },
         {call_text("obj_get_flag", v, 300, 0x8000000, &answer_), call_text("obj_get_flag", v, 300, 0x10000000, &second_)}, 0},
        {"pending: first bit clear, no second read", [&] { return vob_obj_has_pending_res_ckout(v, 301, &answer_, &second_); },
         one(call_text("obj_get_flag", v, 301, 0x8000000, &answer_)), 0},
        {"refd_by_trtype", [&] { return vob_obj_refd_by_trtype(v, 224, &answer_); }, one(call_text("type_refd_by_trtype", v, 224, &answer_)), kAnswer},
        {"is_readable: the kind inserted", [&] { return vob_obj_is_readable(v, 225, &answer_); },
         {call_text("map_obj_get_mtype", v, 225, any_arg{}), call_text("obj_is_readable", v, 225, 5, &answer_)}, kAnswer},
        {"get_permission", [&] { return vob_obj_get_permission(v, 226, &perm_); }, one(call_text("obj_get_permission", v, 226, &perm_)), kAnswer},
        {"tqx_check_permission", [&] { return vob_obj_tqx_check_permission(v, 2, ids_); }, one(call_text("acc_check_sum_permission", v, 2, ids_)), kAnswer},
        {"get_rolemap: 0 (access check on) inserted", [&] { return vob_obj_get_rolemap(v, 227, 6, 1, &cell_); },
         one(call_text("obj_get_rolemap", v, 227, 0, 6, 1, &cell_)), 0},
        {"get_rolemap_oid: 0, the option, default 1, then the oid", [&] { return vob_obj_get_rolemap_oid(v, 228, 7, &oid_); },
         {call_text("obj_get_rolemap", v, 228, 0, 7, 1, any_arg{}), call_text("map_obj_get_oid", v, 77, &oid_)}, kAnswer},
        {"get_policy", [&] { return vob_obj_get_policy(v, 229, &cell_); }, one(call_text("obj_get_policy", v, 229, &cell_)), kAnswer},
    };
    // Rows that expect one call also prove that no second one is made, as with object 301, whose
    // clear first bit must end the pending check after one read.
    run_fwd_rows(fake_, rows);
    // The row for object 300 leaves a 1 in answer_, and the later row for 301 writes 0 over it. A
    // changed order of those two rows would change the value expected here.
    EXPECT_EQ(answer_, 0);
    EXPECT_EQ(second_, 0);
    // The pending pair's answers: 1 and the second bit's 0.
    ASSERT_EQ(vob_obj_has_pending_res_ckout(v, 300, &answer_, &second_), 0);
    EXPECT_EQ(answer_, 1);
    EXPECT_EQ(second_, 0);
}

// Covers the name lookup, then the failures that must end a call early. The fakes installed in the
// body replace those from SetUp for this test only, since each test gets a fixture of its own.
TEST_F(VobObjFake, ResolveAndAFailedStepOfTheMove) {
    const char *name = "REL";
    EXPECT_EQ(vob_obj_resolve(v_, 20, name, &cell_), kAnswer);
    EXPECT_EQ(fake_.take(), std::vector<std::string>{call_text("map_obj_resolve_name", v_, 20, name, &cell_)});
    // A failing step of the move is the call's result; nothing is read.
    fake_.act<type_find_gtype>("type_find_gtype", [](vobinfo_t *, tbs_dbid_t, vobinfo_t **, tbs_dbid_t *) {
        // 1002 differs from kAnswer, so a result of 1002 can only have come from this step and not
        // from a lock read that was made anyway.
        return int32_t(1002);
    });
    // The kind and globalness fakes from SetUp are still in place, so 500 is still taken for a
    // local copy and the call does reach the failing step.
    EXPECT_EQ(vob_obj_get_lock(v_, 500, 0, STG_AREA_HEAP, &lock_), 1002);
    EXPECT_EQ(hook_.count("obj_get_lock"), 0);
    // The readable answer is 0 when the kind cannot be read.
    fake_.act<map_obj_get_mtype>("map_obj_get_mtype", [](vobinfo_t *, tbs_dbid_t, vob_mtype_t *) {
        // Replaces the fake that always succeeded. The kind is left unwritten, so the exported
        // call has nothing valid to pass on to obj_is_readable.
        return int32_t(1002);
    });
    // Starts at 9 so that the 0 checked below must have been written by the call itself.
    answer_ = 9;
    EXPECT_EQ(vob_obj_is_readable(v_, 225, &answer_), 1002);
    EXPECT_EQ(answer_, 0);
    EXPECT_EQ(hook_.count("obj_is_readable"), 0);
}

using gtype_sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, vobinfo_t **, tbs_dbid_t *);

// A client VOB with a local copy of a global label type whose definition,
// locked, is in an administrative VOB.
class VobObjGlobal : public vob_fixture {
protected:
    // Builds the client VOB first, then the administrative storage with the definition, and
    // registers that storage only once the type is in it. The two types are linked by the replaced
    // lookup alone, as no link between them is stored here.
    void SetUp() override {
        open("objglobal", [&](db_handle_t *, db_test::vob_builder &b) {
            copy_ = b.label_type("GL");
            // Only this type gets 0x8000. PLAIN is created without it and serves as the ordinary
            // type to compare with.
            b.flags(copy_, 0x8000);
            plain_ = b.label_type("PLAIN");
        });
        admin_s_ = make_storage("objadmin");
        edit_db(admin_s_, [&](db_handle_t *, db_test::vob_builder &b) { gl_ = b.label_type("GL"); },
                0x5000);
        admin_ = register_storage(admin_s_);
        ASSERT_NE(admin_, nullptr);
        // The lock is put on the definition only. Both client types stay unlocked, so a lock found
        // through the copy must have come from the administrative VOB.
        lock_obj(admin_, gl_);
        vob_double<gtype_sig>("type_find_gtype") = [this](vobinfo_t *, tbs_dbid_t t, vobinfo_t **gv,
                                                          tbs_dbid_t *g) {
            *gv = t == copy_ ? admin_ : nullptr;
            *g = t == copy_ ? gl_ : 0;
            // Any type but the copy fails here with 1002. An ordinary type that was wrongly sent
            // to this lookup would therefore make get_obsolete fail, where the test below expects
            // status 0.
            return t == copy_ ? int32_t(0) : int32_t(1002);
        };
        take_error_log();
    }
    // Runs even when SetUp stopped at a failed assertion, so it must cope with a half-built
    // fixture. The replaced lookup captures this object and has to be removed before the object is
    // gone.
    void TearDown() override {
        vob_double<gtype_sig>("type_find_gtype") = nullptr;
        // The administrative handle was registered by this class, so it is closed here before the
        // base class takes down its own part. It is still null if SetUp never got as far as
        // registering it.
        if (admin_) EXPECT_EQ(map_db_close_vob(&admin_), 0);
        vob_fixture::TearDown();
    }
    tbs_dbid_t copy_ = 0, plain_ = 0, gl_ = 0;
    storage admin_s_;
    vobinfo_t *admin_ = nullptr;
    call_hook hook_;
};

TEST_F(VobObjGlobal, TheCopyReadsTheGlobalLockUnlessThisObjectOnly) {
    // obj is an index, 0 for copy_ and 1 for plain_, and not a dbid. want is the status of the
    // lock read, with 1002 for an object that has no lock, and obsolete is the flag that the
    // second call must write.
    struct { tbs_dbid_t obj; int this_only; int32_t want; int obsolete; const char *what; } cases[] = {
        {0, 0, 0, 0, "the copy: the definition's lock"},
        {0, 1, 1002, 0, "the copy itself: not locked"},
        {1, 0, 1002, 0, "an ordinary label type: its own"},
    };
    for (const auto &c : cases) {
        const tbs_dbid_t obj = c.obj == 0 ? copy_ : plain_;
        vob_lock_info_t lock{};
        EXPECT_EQ(vob_obj_get_lock(v_, obj, c.this_only, STG_AREA_HEAP, &lock), c.want) << c.what;
        // The caller frees with its own handle, unaware of the move.
        if (c.want == 0) EXPECT_EQ(vob_ob_free_lock_info(v_, &lock), 0);
        // Starts at -1, which is no valid answer, so a call that returns 0 without writing the
        // flag is caught.
        int obsolete = -1;
        // Status 0 is expected in all three cases, also where the lock read answers 1002: an
        // object without a lock is reported as not obsolete and not as an error.
        EXPECT_EQ(vob_obj_get_obsolete(v_, obj, c.this_only, &obsolete), 0) << c.what;
        EXPECT_EQ(obsolete, c.obsolete) << c.what;
    }
    // Both handles are checked because the moved read works on admin_. A transaction left open
    // there would not show on v_.
    EXPECT_EQ(v_->tr_on, 0);
    EXPECT_EQ(admin_->tr_on, 0);
}

// Control leaves the exported call in the middle of the read, while two handles are involved: v_
// with a transaction the client began, and admin_ with the one the moved read needs. Only the
// second may be undone.
TEST_F(VobObjGlobal, ARaiseAfterTheMoveAbortsTheAdministrativeVobsTransactionOnly) {
    // The client holds a transaction across calls; the raise comes while
    // the lock is read in the administrative VOB.
    ASSERT_EQ(vob_ob_start_trans(v_, 0), 0);
    hook_.replace("db_obj_get_lock_info", []() -> int32_t {
        pfm_raise(77);
        return 0;
    });
    vob_lock_info_t lock{};
    // The status of the call itself is dropped, because the raise is expected to end it before it
    // returns. What counts is the raised code handed back by pfm_guarded.
    int st = pfm_guarded([&] { vob_obj_get_lock(v_, copy_, 0, STG_AREA_HEAP, &lock); });
    if (st) pfm_enable();
    EXPECT_EQ(st, 77);
    EXPECT_EQ(admin_->tr_on, 0);
    // The level has to drop to 0 together with the flag, or the handle would still count as being
    // inside a transaction.
    EXPECT_EQ(admin_->tr_lvl, 0);
    EXPECT_EQ(v_->tr_on, 1) << "the client's transaction stays";
    // Ending the transaction must succeed as well, which shows that it is still usable and not
    // merely flagged as on.
    EXPECT_EQ(vob_ob_end_trans(v_), 0);
    hook_.clear("db_obj_get_lock_info");
    take_error_log();
}

// Policies, a default rolemap (well-known object 81) and ACL enforcement.
class VobObjCalls : public vob_fixture {
protected:
    // Builds the parts in order of dependence: the objects, then the ACLs of the policy, then the
    // rolemap that refers to the policy, and last the well-known object entry and the enforcement
    // setting.
    void SetUp() override {
        // The ACLs below grant rights to a single account, the one root runs under, so the fixture
        // asks for a root caller before it builds anything.
        ORVO_NEEDS_ROOT(storage_test::kCallerIsRoot);
        open("objcalls", [&](db_handle_t *h, db_test::vob_builder &b) {
            policy_ = b.object(43, "DP");
            deflt_ = b.object(44, "default");
            e_ = b.element(1);
            // This process (the root account) may read elements and rolemaps.
            tbs_sid_acl_id_t root{TBS_ACL_ID_KIND_USER, nullptr, nullptr, CREDUTL_SID_NOBODY};
            // Replaces the initial CREDUTL_SID_NOBODY. It has to run before the ACL list is built
            // from root, or the entries would grant the rights to nobody.
            credutl_str_to_sid("NT:S-1-5-21-1-2-3-500", &root.sid);
            // The lists are keyed by object kind: 44 is the kind deflt_ was created with, and 5 is
            // the one for elements. Both get the same rights.
            db_test::acl_list acls{{5, {{root, 0x4000 | 0x20000}}}, {44, {{root, 0x4000 | 0x20000}}}};
            db_test::set_policy(h, policy_, acls);
            db_test::bindings none{};
            db_test::set_rolemap(h, deflt_, policy_, none);
            // The two stores share one update, and the enforcement is set only if the well-known
            // object was stored, so the first error is the one returned.
            db_test::store_in_update(h, [&] {
                db_status_t r = db_set_wk_obj(h, 81, deflt_);
                return r ? r : db_vob_set_acl_enforcement(h, 2);
            });
        });
        db_handle_t *h = nullptr;
        ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    }
    // Changes the open handle only and leaves the database as it was, so a test can go through
    // several combinations on one VOB. The stale flag is cleared too, so that the handle counts as
    // up to date with the values just set.
    void level(int feature, int enforcement) {
        v_->feature_level = feature;
        v_->acl_enforcement = enforcement;
        v_->vob_info_stale = 0;
    }
    tbs_dbid_t policy_ = 0, deflt_ = 0;
    db_test::vob_builder::element_t e_;
    test_clock clock_;
    call_hook hook_;
};

TEST_F(VobObjCalls, UnknownUnlockedUnflaggedReadableAndTheDefaultRolemap) {
    int answer = 7;
    // An unknown dbid is an answer and not an error: the status is 0 and the result 0. The initial
    // 7 shows that the result was written.
    EXPECT_EQ(vob_obj_exists(v_, 0x1fffff, &answer), 0);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(vob_obj_exists(v_, e_.element, &answer), 0);
    EXPECT_EQ(answer, 1);
    vob_lock_info_t lock{};
    EXPECT_EQ(vob_obj_get_lock(v_, e_.element, 0, STG_AREA_HEAP, &lock), 1002);
    // Both start at 7, so the call must write the second answer as well, although a clear first
    // bit keeps it from reading the second one.
    int first = 7, second = 7;
    EXPECT_EQ(vob_obj_has_pending_res_ckout(v_, e_.element, &first, &second), 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);

    // Each case misses just one of the two conditions, level 7 with enforcement 2 and level 8 with
    // enforcement 1. Either one alone must be enough to leave the object readable.
    struct { int level, enforcement; const char *what; } open_cases[] = {
        {7, 2, "below feature level 8"}, {8, 1, "enforcement below 2"}};
    for (const auto &c : open_cases) {
        level(c.level, c.enforcement);
        // Clears the counts from the case before, so that the zero checked below belongs to this
        // call alone.
        hook_.reset();
        answer = 7;
        EXPECT_EQ(vob_obj_is_readable(v_, e_.versions[0], &answer), 0) << c.what;
        EXPECT_EQ(answer, 1) << c.what;
        // The sum is 0 only if neither permission routine ran, which proves that the answer came
        // from the level and enforcement and not from an ACL that happened to grant the read.
        EXPECT_EQ(hook_.count("db_obj_check_permission_whole") + hook_.count("db_obj_get_permission_whole"), 0)
            << c.what;
    }

    // Both conditions now hold, so the rolemap reads below run with ACLs enforced and rely on the
    // rights granted for kind 44 in SetUp.
    level(8, 2);
    tbs_oid_t want{}, got{};
    ASSERT_EQ(vob_obj_get_oid(v_, deflt_, &want), 0);
    // The element was given no rolemap of its own, so this call, which always asks for the
    // default, must end at deflt_ and return the oid read just above.
    EXPECT_EQ(vob_obj_get_rolemap_oid(v_, e_.element, 1, &got), 0);
    EXPECT_EQ(text(got), text(want));
    tbs_dbid_t rm = 99;
    // The same element and option with the default argument 0: finding no rolemap is then a
    // success with dbid 0, and the initial 99 shows that the 0 was written.
    EXPECT_EQ(vob_obj_get_rolemap(v_, e_.element, 1, 0, &rm), 0);
    EXPECT_EQ(rm, 0u) << "no default asked";
    EXPECT_EQ(v_->tr_on, 0);
    take_error_log();
}

}  // namespace
