// Identity masks with real callers: the owner, a group member and a
// stranger run in children with the test host's accounts (alice, bob),
// the privileged caller is this process, the VOB owner is local or
// remote.  Denials print the accepted identities in bit order.
#include <gtest/gtest.h>

#include <string>

#include "include/credutl_sid.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/credutl.h"
#include "lib/ks/tests/support/storage_env.h"
#include "lib/vob/access/acc_ident.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_servers.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/handle/map_hooks.h"
#include "lib/vob/names/vob_ops.h"

using namespace vob_test;
using storage_test::as;
using storage_test::child_out;
using storage_test::run_as;

namespace {

// These are uids; the same numbers, 1001 and 1002, also turn up in this program as statuses. A
// comparison with 1001 on a check's result below means "refused", not alice.
constexpr uid_t kAlice = 1001, kBob = 1002;
constexpr vob_op_t kCheckout = 10, kProtect = 30, kReadInfo = 129;
constexpr const char *kAliceSid = "NT:S-1-5-21-10-20-30-1001", *kBobSid = "NT:S-1-5-21-1-2-3-1002",
                     *kStaffSid = "NT:S-1-5-21-10-20-30-1100",
                     *kBuildersSid = "NT:S-1-5-21-10-20-30-1200";

// Builds a file status record that holds just two words and two SIDs. The braces zero the rest, so
// an object set from it has no further identity a mask bit could match.
tbs_fstat_db_t owned(const char *owner, const char *group) {
    tbs_fstat_db_t f{};
    f.words[0] = 1;
    f.words[1] = 0644;
    credutl_str_to_sid(owner, &f.owner);
    credutl_str_to_sid(group, &f.group);
    return f;
}

// The fixture gives each object a different owner and group pair, and each test asks one mask
// about them as several callers. Parent and children share the handle v_ as it stood when the
// child started, so switches such as is_local or replay must be set before run_as.
class AccIdent : public vob_fixture {
protected:
    void SetUp() override {
        open("accident", [&](db_handle_t *h, db_test::vob_builder &b) {
            auto alices = b.element(1), bobs = b.element(1), shared = b.element(1);
            alices_ = alices.element;
            bobs_ = bobs.element;
            shared_ = shared.element;
            tbs_dbid_t hltype = b.object(16, "ht");
            // The hyperlink gets no file status below, unlike the three elements.
            // NobodyOwnedHyperlinkPassesTheGroupBit depends on that.
            hlink_ = b.object(10, nullptr, hltype);
            alice_event_ = b.event(alices_, 0, 100, 0, "alice");
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            // The pairs are alice/staff, bob/builders and bob/staff. The shared element separates
            // the owner bit from the group bit: bob owns it, yet it is alice who is in its group.
            tbs_fstat_db_t a = owned(kAliceSid, kStaffSid), o = owned(kBobSid, kBuildersSid),
                           s = owned(kBobSid, kStaffSid);
            ASSERT_EQ(db_obj_set_fstat_db(h, alices_, &a), 0);
            ASSERT_EQ(db_obj_set_fstat_db(h, bobs_, &o), 0);
            ASSERT_EQ(db_obj_set_fstat_db(h, shared_, &s), 0);
            // Privileged work by a remote VOB owner is refused.
            tbs_dbid_t vob = 0;
            ASSERT_EQ(db_get_wk_obj(h, 1, &vob), 0);
            ASSERT_EQ(db_obj_set_info(h, vob, 0x800000), 0);
        });
        set_vob_owner(kBobSid);
        // With the known flag set beside it, a test switches between a local and a remote VOB
        // owner by writing is_local alone.
        v_->is_local_known = 1;
        v_->is_local = 1;
        // The database opened here (children cannot reach the registry).
        db_handle_t *h = nullptr;
        ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    }
    // The VOB owner as the handle holds it once the pool server told it.
    void set_vob_owner(const char *sid) {
        // The whole record is replaced, so what is not set here is zero. The group is a third one,
        // neither staff nor builders, so it cannot match an element's group by chance.
        credutl_sid_credentials_t o{};
        credutl_str_to_sid(sid, &o.user);
        credutl_str_to_sid("NT:S-1-5-21-10-20-30-513", &o.group);
        v_->owner_sid_creds = o;
    }
    // The identity test of this process's caller.
    tbs_status_t test(tbs_dbid_t obj, tbs_dbid_t elem, uint32_t mask, vob_op_t op = kCheckout,
                      int quiet = 1, int *pending = nullptr) {
        // Credentials are fetched at each call, so inside run_as they are the child's and not the
        // parent's. A failed fetch comes back as its own status, which is why the stricter tests
        // compare with 1001 and not just with nonzero.
        acc_creds creds;
        if (tbs_status_t st = creds.fetch()) return st;
        // Without a caller's flag each call starts with a fresh 1, so no call inherits the result
        // of an earlier one.
        int flag = 1;
        return acc_check_ident_mask(pending ? pending : &flag, v_, obj, elem, 0, mask, op,
                                    creds.get(), quiet);
    }
    tbs_dbid_t alices_ = 0, bobs_ = 0, shared_ = 0, hlink_ = 0, alice_event_ = 0;
    test_clock clock_;
    call_hook hook_;
};

TEST_F(AccIdent, CallersAgainstMasks) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    // obj: the object, elem: the element argument; bob owns the VOB.
    struct Case { const char *what; tbs_dbid_t *obj, *elem; uint32_t mask; const char *want; };
    // want: the answers of alice, bob, root ('0' pass, '1' refused).
    const Case cases[] = {
        {"object owner", &alices_, &bobs_, 0x20, "011"},
        {"object group", &shared_, &bobs_, 0x4, "011"},
        {"object owner, not group", &shared_, &bobs_, 0x20, "101"},
        {"element owner", &alices_, &bobs_, 0x40, "101"},
        {"element group", &alices_, &shared_, 0x8, "011"},
        {"VOB owner", &alices_, &bobs_, 0x80, "101"},
        {"privileged", &alices_, &bobs_, 0x100, "110"},
        {"416", &alices_, &bobs_, 416, "000"},
        {"392 without the group", &alices_, &bobs_, 392, "100"},
        {"no element given", &alices_, nullptr, 0x48, "111"},
    };
    auto row = [&](const Case &c) {
        return test(*c.obj, c.elem ? *c.elem : 0, c.mask) == 0 ? '0' : '1';
    };
    for (const Case &c : cases) {
        std::string got;
        for (uid_t uid : {kAlice, kBob}) {
            // The child can hand back only an exit code, so the answer is turned into 0 or 1.
            // Another code becomes '?', which matches no expected string, so a crashed child is
            // not taken for a refusal.
            child_out r = run_as(as::user_overriding_dac, uid, [&] { return row(c) == '0' ? 0 : 1; });
            got += r.code == 0 ? '0' : r.code == 1 ? '1' : '?';
        }
        got += row(c);
        EXPECT_EQ(got, c.want) << c.what;
    }
    take_error_log();
}

TEST_F(AccIdent, DenialListsTheIdentitiesInBitOrder) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    child_out r = run_as(as::user_overriding_dac, kAlice, [&] {
        // Alice neither owns bob's element nor the VOB and is not privileged, so all three bits of
        // 416 fail and all three names are printed.
        return test(bobs_, 0, 416, kProtect, 0) == 1001 ? 0 : 1;
    });
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("No permission to perform operation \"protect\".\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Must be one of: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("object owner, VOB owner, member of Korvel group\n"), std::string::npos) << r.err;
    // Mask 0 grants nothing and lists nothing: the line end only.
    std::string err = stderr_of([&] { EXPECT_EQ(test(alices_, 0, 0, kProtect, 0), 1001); });
    const std::string head = acc_text(0, "protect");
    ASSERT_NE(err.find(head), std::string::npos) << err;
    // The tail is compared so that nothing may follow the line end. The subtraction needs err to
    // be at least that long; an empty capture has already ended the test at the ASSERT on head.
    EXPECT_EQ(err.substr(err.size() - std::string("Must be one of: \n").size()), "Must be one of: \n") << err;
    // Quiet: nothing.
    err = stderr_of([&] { EXPECT_EQ(test(alices_, 0, 0, kProtect, 1), 1001); });
    EXPECT_EQ(err, "");
    // Kind 0 is "modify vob"; an event's user is listed first.
    err = stderr_of([&] { EXPECT_EQ(test(alices_, 0, 0x2 | 0x10, 0, 0), 1001); });
    EXPECT_NE(err.find(acc_text(0, "modify vob")), std::string::npos) << err;
    EXPECT_NE(err.find("user associated with event, object creator\n"), std::string::npos) << err;
}

TEST_F(AccIdent, NobodyOwnedHyperlinkPassesTheGroupBit) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    for (uid_t uid : {kAlice, kBob}) {
        child_out r = run_as(as::user_overriding_dac, uid, [&] {
            // Creator alone (0x10) is refused, so when 0x30 passes it must be through the owner
            // bit 0x20. Both accounts get the same answers, although neither was made owner.
            int group = test(hlink_, 0, 0x4), creator = test(hlink_, 0, 0x10),
                owner_then_creator = test(hlink_, 0, 0x30);
            return group == 0 && creator == 1001 && owner_then_creator == 0 ? 0 : 1;
        });
        EXPECT_EQ(r.code, 0) << uid << r.err;
    }
    take_error_log();
}

TEST_F(AccIdent, EventUserMatchesByName) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    child_out r = run_as(as::user_overriding_dac, kAlice, [&] {
        acc_creds creds;
        if (creds.fetch()) return 2;
        int pending = 1;
        // Object and element are 0, so the event alone can grant this. The status itself is the
        // child's result: a refusal of 1001 stays nonzero even when cut to eight bits (233).
        return acc_check_ident_mask(&pending, v_, 0, 0, alice_event_, 0x2, kCheckout, creds.get(), 1);
    });
    EXPECT_EQ(r.code, 0) << r.err;
    r = run_as(as::user_overriding_dac, kBob, [&] {
        acc_creds creds;
        if (creds.fetch()) return 2;
        int pending = 1;
        return acc_check_ident_mask(&pending, v_, 0, 0, alice_event_, 0x2, kCheckout, creds.get(), 1) ==
                       1001 ? 0 : 1;
    });
    EXPECT_EQ(r.code, 0) << r.err;
}

TEST_F(AccIdent, RemoteVobOwnerRuleOncePerPendingFlag) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    v_->is_local = 0;
    child_out r = run_as(as::user_overriding_dac, kBob, [&] {
        // The flag is both input and output, and the steps build on each other: checkout is
        // refused and leaves it 1, read-info passes and clears it, then checkout passes.
        // Reordering them changes the answers. Return codes 1 to 5 tell which step failed.
        int pending = 1;
        std::string err = stderr_of([&] {
            // The inner lambda's return value would not end the child, so a wrong status leaves
            // through exit. Message 40 is expected although the call is quiet.
            if (test(alices_, 0, 0x80, kCheckout, 1, &pending) != 1001) std::exit(1);
        });
        if (err.find(acc_text(40)) == std::string::npos || pending != 1) return 2;
        if (test(alices_, 0, 0x80, kReadInfo, 1, &pending) != 0 || pending != 0) return 3;
        // The rule was applied in this check: the owner passes for checkout now.
        if (test(alices_, 0, 0x80, kCheckout, 1, &pending) != 0) return 4;
        // A second flag is refused again on the same handle, which shows that the outcome is kept
        // in the caller's flag and not in v_.
        int fresh = 1;
        return test(alices_, 0, 0x80, kCheckout, 1, &fresh) == 1001 ? 0 : 5;
    });
    EXPECT_EQ(r.code, 0) << r.err;
    // Locally the owner passes for checkout at once.
    v_->is_local = 1;
    r = run_as(as::user_overriding_dac, kBob, [&] { return test(alices_, 0, 0x80, kCheckout); });
    EXPECT_EQ(r.code, 0) << r.err;
}

TEST_F(AccIdent, ReplayAndTheIndependentGuard) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    tbs_oid_t originator{};
    ASSERT_EQ(map_set_replay(v_, 1, &originator), 0);
    // Mask 0 grants nobody anything outside replay, so this pass can come from replay mode alone.
    child_out r = run_as(as::user_overriding_dac, kAlice, [&] { return test(bobs_, 0, 0); });
    EXPECT_EQ(r.code, 0) << r.err;
    // Replay has to be off before the next child starts, or it could hide the guard's refusal for
    // bob's element.
    ASSERT_EQ(map_set_replay(v_, 0, &originator), 0);
    r = run_as(as::user_overriding_dac, kAlice, [&] {
        return acc_check_independent_guard(v_, alices_, kProtect) == 0 &&
                       acc_check_independent_guard(v_, bobs_, kProtect) == 1001 ? 0 : 1;
    });
    EXPECT_EQ(r.code, 0) << r.err;
}

TEST_F(AccIdent, IdentityTestAppliesByVobType) {
    struct Case { int vob_type; vob_mtype_t mtype; int applies; };
    const Case cases[] = {{1, 28, 0}, {1, 33, 0}, {1, 5, 1}, {2, 33, 1}, {2, 5, 1}};
    for (const Case &c : cases) {
        ASSERT_EQ(map_set_vob_type(v_, c.vob_type), 0);
        // Starting from -1 makes a check that leaves the output unset fail for both expected
        // values.
        int applies = -1;
        EXPECT_EQ(acc_ident_check_applies(c.mtype, v_, c.mtype == 5 ? alices_ : 0, &applies), 0);
        EXPECT_EQ(applies, c.applies) << c.vob_type << " " << c.mtype;
    }
}

}  // namespace
