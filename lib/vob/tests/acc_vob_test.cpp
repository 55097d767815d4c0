// VOB-wide checks: root is this process, alice (not the VOB owner) runs in
// a child; the VOB object is locked where a row says so, next to a
// cleartext pool and a source pool.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "include/credutl_sid.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/tests/support/storage_env.h"
#include "lib/vob/access/acc_vob.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/handle/map_hooks.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;
using storage_test::as;
using storage_test::child_out;
using storage_test::run_as;

namespace {

constexpr uid_t kAlice = 1001;

// Ownership is spread so that a pass can be traced to one role: the VOB belongs to an identity
// that is neither caller, the type ht_ to bob and the element elem_ to alice. here_ masters ht_,
// shared_lb_ and rel_, while far_rel_ belongs to the other replica.
class AccVob : public vob_fixture {
protected:
    void SetUp() override {
        open("accvob", [&](db_handle_t *h, db_test::vob_builder &b) {
            cltxt_ = b.object(12, "cltxt");
            source_ = b.object(12, "source");
            here_ = b.object(24, "near");
            ht_ = b.object(16, "ht");
            elem_ = b.element(1).element;
            // Both events are attached to ht_. This one has 0 as its second object, the next one
            // names elem_, and that is the whole difference the event test relies on.
            bare_event_ = b.event(ht_, 0, 100);
            second_event_ = b.event(ht_, elem_, 200);
            // Label types: shared (flag 0x80), unshared here, unshared elsewhere.
            const tbs_dbid_t far = b.object(24, "far");
            shared_lb_ = b.label_type("SHARED");
            // The flag is all that sets this label type apart from rel_; both have the same
            // master, so mastership cannot explain different results.
            b.flags(shared_lb_, 0x80);
            rel_ = b.label_type("REL");
            far_rel_ = b.label_type("FAR");
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_set_wk_obj(h, 21, here_), 0);
            ASSERT_EQ(db_obj_set_master(h, ht_, here_), 0);
            for (tbs_dbid_t t : {shared_lb_, rel_}) ASSERT_EQ(db_obj_set_master(h, t, here_), 0);
            ASSERT_EQ(db_obj_set_master(h, far_rel_, far), 0);
            // Bob owns the type, alice the element.
            for (auto [o, owner] : {std::pair{ht_, "NT:S-1-5-21-1-2-3-1002"}, std::pair{elem_, "NT:S-1-5-21-10-20-30-1001"}}) {
                tbs_fstat_db_t f{};
                f.words[0] = 1;
                f.words[1] = 0644;
                // Overwritten in each round: bob's identity for ht_, alice's for elem_. The group
                // is the same for both and so cannot decide between them.
                credutl_str_to_sid(owner, &f.owner);
                credutl_str_to_sid("NT:S-1-5-21-10-20-30-1100", &f.group);
                ASSERT_EQ(db_obj_set_fstat_db(h, o, &f), 0);
            }
            // The first field tells the pools apart, 3 for the cleartext pool and 1 for the source
            // pool. The casts are needed because the name field takes a non-const pointer; nothing
            // may write through it, as it points to a string literal.
            vob_pool_info_t c{3, 0, 0, 0, const_cast<char *>("cltxt")},
                s{1, 0, 0, 0, const_cast<char *>("source")};
            ASSERT_EQ(db_pool_set_info(h, cltxt_, &c), 0);
            ASSERT_EQ(db_pool_set_info(h, source_, &s), 0);
            ASSERT_EQ(db_get_wk_obj(h, 1, &vob_), 0);
        });
        own_locally(v_, "NT:S-1-5-21-10-20-30-1999");
    }
    // The transaction ends before the function returns, so a check called afterwards finds the
    // lock stored and no transaction left open by the test.
    void lock_vob() {
        db_handle_t *h = nullptr;
        ASSERT_EQ(map_db_start_trans(v_, 1, 2, &h), 0);
        vob_lock_info_t lock{0, nullptr, 0};
        ASSERT_EQ(db_obj_set_lock(h, vob_, &lock, 0), 0);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    }
    tbs_dbid_t cltxt_ = 0, source_ = 0, vob_ = 0, here_ = 0, ht_ = 0, elem_ = 0, bare_event_ = 0,
               second_event_ = 0, shared_lb_ = 0, rel_ = 0, far_rel_ = 0;
    test_clock clock_;
    call_hook hook_;
};

TEST_F(AccVob, OverridingProcessExecution) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    struct Case {
        const char *what;
        bool handle;
        std::vector<std::string> lines;
    };
    // The handle changes both the first message and the list of those who may do it: without a VOB
    // there is no owner to name, so only root is left.
    const Case cases[] = {
        {"without a handle", false, {"No permission to override process execution\n", "Must be root\n"}},
        {"in a VOB", true, {"No permission to override process execution in VOB", "Must be one of: ", "VOB owner"}},
    };
    for (const Case &c : cases) {
        child_out r = run_as(as::user_overriding_dac, kAlice, [&] {
            // A process exit code keeps 8 bits, so the status is masked here and in the
            // comparison. 1002 becomes 234 and 1001 becomes 233, which are still distinct.
            return int(acc_check_proceng_override(c.handle ? v_ : nullptr) & 0xff);
        });
        EXPECT_EQ(r.code, 1002 & 0xff) << c.what << r.err;
        for (const std::string &l : c.lines) EXPECT_NE(r.err.find(l), std::string::npos) << c.what << ": " << l << r.err;
    }
    EXPECT_EQ(acc_check_proceng_override(nullptr), 0);  // root
    EXPECT_EQ(run_as(as::user_overriding_dac, kAlice, [&] { return int(acc_check_setevent(v_) & 0xff); }).code,
              1001 & 0xff);
    EXPECT_EQ(acc_check_setevent(v_), 0);
}

// All rows run as root, which has every privilege asked for, so a 1040 can only come from the
// lock. The two pool rows make the same call under the same lock and differ only in the kind of
// pool.
TEST_F(AccVob, LocksOfTheVobObject) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    lock_vob();
    struct Case {
        const char *what;
        std::function<tbs_status_t()> f;
        tbs_status_t want;
    };
    const Case cases[] = {
        // Root stands for an administrator: the lock comes first.
        {"protectvob, locked VOB", [&] { return acc_check_protectvob(v_); }, 1040},
        {"srfm, locked VOB", [&] { return acc_check_protectvob_srfm(v_); }, 1040},
        {"pool data, cleartext pool", [&] { return acc_check_modpool_data(v_, cltxt_); }, 0},
        {"pool data, source pool", [&] { return acc_check_modpool_data(v_, source_); }, 1040},
    };
    for (const Case &c : cases) {
        // Starts at a value no row expects, so a call that never assigned it could not pass.
        tbs_status_t st = -1;
        stderr_of([&] { st = c.f(); });
        EXPECT_EQ(st, c.want) << c.what;
    }
    // Replay passes without privilege or locks.
    const tbs_oid_t origin = fresh_oid();
    ASSERT_EQ(map_set_replay(v_, 1, &origin), 0);
    // Alice is neither the owner nor privileged and the VOB is still locked. Before replay was set
    // the same call gave even root 1040.
    EXPECT_EQ(run_as(as::user_overriding_dac, kAlice, [&] { return int(acc_check_protectvob_srfm(v_)); }).code, 0);
    EXPECT_EQ(acc_check_protectvob_srfm(v_), 0);
    take_error_log();
}

// Alice owns elem_ but not ht_, the object both events are attached to. Her two rows differ only
// in the event, so the 0 must come from owning its second object.
TEST_F(AccVob, ChangingAnEventAcceptsTheSecondObjectsOwner) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    struct Case {
        const char *what;
        uid_t caller;
        tbs_dbid_t event;
        tbs_status_t want;
    };
    // The events' user is neither caller.
    const Case cases[] = {
        {"no second object: the element owner is not enough", kAlice, bare_event_, 1001},
        {"second object owned by the caller", kAlice, second_event_, 0},
        {"root", 0, bare_event_, 0},
    };
    for (const Case &c : cases) {
        // The result comes back as an exit code and is compared by its low 8 bits: 1001 is
        // expected as 233.
        child_out r = check_as(c.caller, [&] { return acc_check_chevent(v_, c.event); });
        EXPECT_EQ(r.code, int(c.want & 0xff)) << c.what << r.err;
    }
    // Locked after the rows because both events hang on ht_. Root, which passes without the lock,
    // now gets 1040.
    lock_obj(v_, ht_);
    stderr_of([&] { EXPECT_EQ(acc_check_chevent(v_, second_event_), 1040); });
    take_error_log();
}

TEST_F(AccVob, VersionMapsNeedAnUnsharedLabelType) {
    // An object whose mastership kind is not 2 (unshared) is refused.
    stderr_of([&] { EXPECT_EQ(acc_check_mkvermap(v_, cltxt_), 1072); });
    EXPECT_NE(take_error_log().find("acc_check_mkvermap"), std::string::npos);
    struct Case {
        const char *what;
        bool make;
        tbs_dbid_t lbtype;
        bool locked;
        tbs_status_t want;
        const char *logged;  // the internal error naming the check, or null
    };
    // The order counts: the last row locks rel_ and nothing unlocks it, so the rows that expect 0
    // for rel_ must come first.
    const Case cases[] = {
        {"mk, shared label type", true, shared_lb_, false, 1072, "acc_check_mkvermap"},
        {"rm, shared label type", false, shared_lb_, false, 1072, "acc_check_rmvermap"},
        {"mk, unshared", true, rel_, false, 0, nullptr},
        {"rm, unshared", false, rel_, false, 0, nullptr},
        {"mk, unshared, mastered elsewhere", true, far_rel_, false, 1001, nullptr},
        {"rm, unshared, locked", false, rel_, true, 1040, nullptr},
    };
    for (const Case &c : cases) {
        if (c.locked) lock_obj(v_, c.lbtype);
        tbs_status_t st = 0;
        stderr_of([&] { st = c.make ? acc_check_mkvermap(v_, c.lbtype) : acc_check_rmvermap(v_, c.lbtype); });
        EXPECT_EQ(st, c.want) << c.what;
        // Taken in every round, so that a row sees only its own entries. Only the 1072 cases are
        // logged as internal errors; refusals for mastership (1001) or a lock (1040) must leave
        // the log empty.
        const std::string log = take_error_log();
        if (c.logged) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << log;
        } else {
            EXPECT_EQ(log, "") << c.what;
        }
    }
}

}  // namespace
