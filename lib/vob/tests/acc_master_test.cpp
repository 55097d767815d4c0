// Mastership and type-form checks on a real database: this replica's
// objects pass without a name read, the messages naming both replicas and
// the object, the deleted-master rule of "chmaster", a type's globalness,
// predefined objects and renaming a baseline under modification by master.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db_trans.h"
#include "lib/vob/names/utl_names.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/access/acc_master.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/handle/map_hooks.h"
#include "lib/vob/names/vob_ops.h"

using namespace vob_test;

namespace {

using globalness_sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, int *);

// Plain substring search. An empty text is found in every string, so a caller that expects no
// output has to compare with "" itself.
bool has(const std::string &err, const std::string &text) {
    return err.find(text) != std::string::npos;
}

class AccMaster : public vob_fixture {
protected:
    void SetUp() override {
        // The callback returns void because ASSERT_ macros leave the enclosing function with a
        // plain return. A failing one ends only this lambda, not SetUp itself.
        open("accmaster", [&](db_handle_t *h, db_test::vob_builder &b) {
            remote_ = b.object(24, "far");
            here_ = b.object(24, "near");
            dev_ = b.branch_type("dev");
            auto e = b.element(1);
            // The sprouted branch is the way back to its element, whose id is not kept:
            // RefusalNamesReplicasAndObject reads it through branch_.
            branch_ = b.sprout(e.versions[0], dev_);
            pool_ = b.object(12, "pool");
            attr77_ = b.object(15, "at77");
            attr11_ = b.object(15, "at11");
            policy_ = b.object(43, "pol");
            rolemap_ = b.object(44, "rm");
            hltype30_ = b.object(16, "ht30");
            // Same kind, 16, as hltype30_, but it gets neither a well-known number nor the flag
            // 0x1, so it shows that the kind alone does not make an object predefined.
            plain_hltype_ = b.object(16, "plain");
            modmaster_ = b.object(16, "modmaster");
            // The three baselines differ only in their hyperlinks of type modmaster_: two on
            // baseline_, one on one_link_, and one on gone_end_ whose other end cannot be
            // resolved.
            baseline_ = b.object(33, "bl");
            one_link_ = b.object(33, "bl1");
            gone_end_ = b.object(33, "bl2");
            lbtype_ = b.label_type("L");
            std::vector<tbs_dbid_t> links;
            // These are only the hyperlink objects. They connect nothing until the arrows are
            // created further down, once the object ids of both ends are known.
            for (int i = 0; i < 4; ++i) links.push_back(b.object(10, nullptr, modmaster_));
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_set_wk_obj(h, 21, here_), 0);
            ASSERT_EQ(db_obj_set_info(h, here_, 0x100), 0);  // may take modification by master
            // Each of these gets both a well-known number and the flag 0x1. Numbers 77, 80 and 81
            // are thus marked exactly like 11 and 30, so a check that lets the first three through
            // must go by the number, not by the flag.
            const std::pair<int, tbs_dbid_t> wk[] = {{77, attr77_}, {11, attr11_}, {80, policy_},
                                                     {81, rolemap_}, {30, hltype30_}, {69, modmaster_}};
            for (auto [n, obj] : wk) {
                ASSERT_EQ(db_set_wk_obj(h, n, obj), 0);
                ASSERT_EQ(db_obj_set_info(h, obj, 0x1), 0);
            }
            ASSERT_EQ(db_obj_set_master(h, dev_, remote_), 0);
            ASSERT_EQ(db_obj_set_master(h, baseline_, here_), 0);
            // Replicated, modification by master enabled.
            tbs_dbid_t vob = 0;
            ASSERT_EQ(db_get_wk_obj(h, 1, &vob), 0);
            vob_object_flags_t flags = 0;
            vob_mtype_t m = 0;
            tbs_dbid_t type = 0;
            tbs_oid_t vo{};
            // The VOB object already has flags. They are read first so that the two new bits are
            // added to them; writing the bits alone would drop the rest.
            ASSERT_EQ(db_obj_get_info(h, vob, &flags, &m, &type, &vo), 0);
            ASSERT_EQ(db_obj_set_info(h, vob, flags | 0x40 | 0x2000000), 0);
            // EXPECT_EQ is used because this lambda returns a value, and ASSERT_EQ compiles only
            // in a function returning void. After a failed read the result is the zero-filled id.
            auto oid = [&](tbs_dbid_t d) {
                tbs_oid_t o{};
                EXPECT_EQ(db_obj_get_oid(h, d, &o), 0);
                return o;
            };
            const tbs_oid_t vob_oid = s_.vob_oid;
            const tbs_oid_t to = oid(lbtype_);
            // Runs parallel to links: entry i is the from end of links[i]. Links 0 and 1 therefore
            // start at baseline_, link 2 at one_link_ and link 3 at gone_end_.
            const tbs_dbid_t from[] = {baseline_, baseline_, one_link_, gone_end_};
            for (int i = 0; i < 4; ++i) {
                tbs_oid_t link = oid(links[i]), f = oid(from[i]);
                // The last one's to-end lies in a VOB not registered here.
                if (i == 3) gone_vob_ = fresh_oid();
                // For i = 0 to 2 the to end is the label type in this VOB. For i = 3 both the VOB
                // id and the object id are fresh, so neither matches anything created here.
                const tbs_oid_t tv = i == 3 ? gone_vob_ : vob_oid, t = i == 3 ? fresh_oid() : to;
                tbs_dbid_t arrow = 0;
                ASSERT_EQ(db_arrow_create(h, modmaster_, &vob_oid, &link, &vob_oid, &f, &tv, &t, &arrow), 0);
                links_.push_back(links[i]);
            }
        });
    }
    void TearDown() override {
        vob_double<tbs_status_t(vobinfo_t *, tbs_dbid_t, int *)>("lbtype_check_modmaster") = nullptr;
        vob_double<globalness_sig>("type_get_globalness") = nullptr;
        vob_fixture::TearDown();
    }
    // Sets or clears the mark of a replica being deleted, in a transaction of its own that ends
    // before the check runs. The whole flags word is written, 0x200 or 0, which suits remote_
    // because SetUp gave it no flags; on here_ it would also drop 0x100.
    void deleting(tbs_dbid_t replica, bool on) {
        db_handle_t *h = nullptr;
        ASSERT_EQ(map_db_start_trans(v_, 1, 2, &h), 0);
        ASSERT_EQ(db_obj_set_info(h, replica, on ? 0x200 : 0), 0);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    }
    tbs_dbid_t remote_ = 0, here_ = 0, dev_ = 0, branch_ = 0, pool_ = 0, attr77_ = 0, attr11_ = 0,
               policy_ = 0, rolemap_ = 0, hltype30_ = 0, plain_hltype_ = 0, modmaster_ = 0,
               baseline_ = 0, one_link_ = 0, gone_end_ = 0, lbtype_ = 0;
    std::vector<tbs_dbid_t> links_;
    // Kept from SetUp so that a test can look the same id up itself and learn which status to
    // expect.
    tbs_oid_t gone_vob_{};
    test_clock clock_;
    call_hook hook_;
};

// dev_ is stored as mastered by remote_, yet the first call passes. The fourth argument is taken
// as the object's master, and here_ is the local replica. With 0 in that place the same object is
// refused with 1001, as the next test shows.
TEST_F(AccMaster, MasteredHereReadsNoName) {
    hook_.reset();
    std::string err = stderr_of([&] { EXPECT_EQ(acc_check_master(v_, 2, dev_, here_), 0); });
    EXPECT_EQ(err, "");
    // The count starts from the reset above, so calls made while the database was built do not
    // matter. Reading a name is needed only for a refusal, and the passing path must not pay for
    // it.
    EXPECT_EQ(hook_.count("db_obj_get_name"), 0);
    // No object: an internal error and 1072.
    stderr_of([&] { EXPECT_EQ(acc_check_master(v_, 2, 0, 0), 1072); });
    EXPECT_TRUE(has(take_error_log(), "Unexpected error."));
    // Replay: mastered elsewhere passes.
    tbs_oid_t originator{};
    ASSERT_EQ(map_set_replay(v_, 1, &originator), 0);
    EXPECT_EQ(acc_check_master(v_, 2, dev_, 0), 0);
    // Replay is switched off again so that the handle leaves the test in the state in which it was
    // opened.
    ASSERT_EQ(map_set_replay(v_, 0, &originator), 0);
}

TEST_F(AccMaster, RefusalNamesReplicasAndObject) {
    const std::string vob = map_get_any_vob_name(v_);
    // With 0 as the master the check has to find it itself, here remote_. The refusal consists of
    // two messages: 18 with the operation, the local replica and the VOB, then 21 with the
    // object's kind, its name and the master.
    std::string err = stderr_of([&] { EXPECT_EQ(acc_check_master(v_, 2, dev_, 0), 1001); });
    EXPECT_TRUE(has(err, acc_text(18, utl_op_to_long_str(2), "near", vob.c_str()))) << err;
    EXPECT_TRUE(has(err, acc_text(21, utl_mtype_to_str(14), "dev", "far"))) << err;
    // A file element has no display name: message 20.
    tbs_dbid_t elem = 0;
    {
        db_handle_t *h = nullptr;
        ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
        ASSERT_EQ(db_branch_get_elem(h, branch_, &elem), 0);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    }
    // remote_ is passed as the master, so the refusal does not depend on what is stored for the
    // element, to which SetUp gives no master.
    err = stderr_of([&] { EXPECT_EQ(acc_check_master(v_, 2, elem, remote_), 1001); });
    EXPECT_TRUE(has(err, acc_text(20, utl_mtype_to_str(5), "far"))) << err;
    // A branch whose pathname cannot be read is named "?".
    hook_.answer("db_branch_get_pred_ver", 9);
    // The forced failure, 9, must not become the result. The object is still refused with 1001 and
    // only its name in the message gives way to "?".
    err = stderr_of([&] { EXPECT_EQ(acc_check_master(v_, 2, branch_, remote_), 1001); });
    // The answer is withdrawn at once; otherwise it would also apply to later calls that need a
    // predecessor version.
    hook_.clear("db_branch_get_pred_ver");
    EXPECT_TRUE(has(err, acc_text(21, utl_mtype_to_str(11), "?", "far"))) << err;
    take_error_log();
    // A failing master lookup is returned without messages.
    hook_.answer("db_obj_get_master", 9, 1);
    // 0 is passed so that the lookup is really made; with a replica given there, the check could
    // decide without it. The test asks only for some nonzero status, and that no message names a
    // master that was never found.
    err = stderr_of([&] { EXPECT_NE(acc_check_master(v_, 2, dev_, 0), 0); });
    EXPECT_FALSE(has(err, "Master replica")) << err;
    take_error_log();
}

// Uses one object and one master throughout and varies only the operation and the deletion mark.
// Operation 49 passes while the mark is set, and operation 2 is refused at the same moment, so the
// exception belongs to the operation and not to the replica.
TEST_F(AccMaster, ChmasterPassesWhileTheMasterIsBeingDeleted) {
    deleting(remote_, true);
    EXPECT_EQ(acc_check_master(v_, 49, dev_, 0), 0);
    std::string err = stderr_of([&] { EXPECT_EQ(acc_check_master(v_, 2, dev_, 0), 1001); });
    EXPECT_TRUE(has(err, acc_text(18, utl_op_to_long_str(2), "near", map_get_any_vob_name(v_))));
    EXPECT_TRUE(has(err, acc_text(21, utl_mtype_to_str(14), "dev", "far")));
    // With the mark gone operation 49 is refused too, which proves that the pass above came from
    // the mark.
    deleting(remote_, false);
    stderr_of([&] { EXPECT_EQ(acc_check_master(v_, 49, dev_, 0), 1001); });
}

TEST_F(AccMaster, GlobalnessOfTheTypeAgainstTheWantedForm) {
    // dev is a local copy of a global type; other types are ordinary.
    vob_double<globalness_sig>("type_get_globalness") = [&](vobinfo_t *, tbs_dbid_t t, int *g) {
        *g = t == dev_ ? 2 : 0;
        return 0;
    };
    // msg is the number of the expected message, or -1 when the check must print nothing.
    struct Case { tbs_dbid_t *type; int wanted; tbs_status_t st; int msg; };
    tbs_dbid_t none = 0;
    const Case cases[] = {
        {&dev_, 2, 0, -1}, {&dev_, 1, 1001, 24}, {&dev_, 0, 1001, 24},
        {&lbtype_, 2, 1001, 23}, {&lbtype_, 0, 0, -1}, {&none, 2, 0, -1},
    };
    for (const Case &c : cases) {
        std::string err = stderr_of([&] { EXPECT_EQ(acc_check_globalness(60, v_, *c.type, c.wanted), c.st); });
        std::string want = c.msg == 24 ? acc_text(24, utl_op_to_long_str(60), utl_mtype_to_str(14))
                         : c.msg == 23 ? acc_text(23) : "";
        // An empty expectation needs its own comparison, since has() with "" is true for any
        // output and would let an unwanted message through.
        if (want.empty()) EXPECT_EQ(err, "") << *c.type << " " << c.wanted;
        else EXPECT_TRUE(has(err, want)) << err;
    }
}

TEST_F(AccMaster, PredefinedObjectsBut77And80And81AreRefused) {
    // mtype is used only for the text of the refusal; in the passing rows it merely records the
    // object's kind.
    struct Case { tbs_dbid_t *obj; tbs_status_t st; vob_mtype_t mtype; };
    // The rows come in contrasting pairs: attr77_ and attr11_ share kind 15, plain_hltype_ and
    // hltype30_ share kind 16. Within a pair only the well-known number, or the lack of one,
    // changes the outcome.
    const Case cases[] = {
        {&attr77_, 0, 15}, {&policy_, 0, 43}, {&rolemap_, 0, 44}, {&plain_hltype_, 0, 16},
        {&attr11_, 1001, 15}, {&hltype30_, 1001, 16},
    };
    for (const Case &c : cases) {
        std::string err = stderr_of([&] { EXPECT_EQ(acc_check_not_predefined(v_, *c.obj, 35), c.st) << *c.obj; });
        if (c.st) EXPECT_TRUE(has(err, acc_text(30, utl_op_to_long_str(35), utl_mtype_to_str(c.mtype)))) << err;
        else EXPECT_EQ(err, "");
    }
}

// The outcome depends on the number of type 69 hyperlinks first and on the label type second, so
// the cases go from two links to one and then to one with an unreachable end. The calls use kind
// 33 and operation 66 until the end, where each is varied alone.
TEST_F(AccMaster, RenamingABaselineUnderModificationByMaster) {
    // Two hyperlinks of type 69: refused whatever the label type says.
    EXPECT_EQ(acc_check_modmaster_blocked(v_, baseline_, 33, 66), 1001);
    // One: the label type at its to end (read from the hyperlink) decides.
    EXPECT_EQ(acc_check_modmaster_blocked(v_, one_link_, 33, 66), 0);
    // Forbids the modification for lbtype_ only. A refusal of one_link_ thus also proves that the
    // right label type was found through the hyperlink; any other id would leave the flag 0 and
    // the check would pass.
    vob_double<tbs_status_t(vobinfo_t *, tbs_dbid_t, int *)>("lbtype_check_modmaster") =
        [&](vobinfo_t *, tbs_dbid_t t, int *forbidden) {
            *forbidden = t == lbtype_;
            // The cast gives the lambda the status type of the function it replaces.
            return tbs_status_t(0);
        };
    EXPECT_EQ(acc_check_modmaster_blocked(v_, one_link_, 33, 66), 1001);
    // A to-end whose VOB is not registered: the label type cannot be had,
    // and the check answers the VOB lookup's status, in a transaction too.
    vobinfo_t *none = nullptr;
    int flag = 0;
    // The expected status is taken from the same lookup that the check depends on, not written as
    // a constant. The assertion below makes sure it is a failure, since a 0 here would turn the
    // comparison into a test for success.
    const tbs_status_t lookup = map_vob_oid_to_vobh(&gone_vob_, 1, &none, &flag);
    ASSERT_NE(lookup, 0);
    // The failing check runs once with no transaction open and once inside the caller's. An error
    // path that ended one level too many, or too few, would show only in the second round.
    for (bool in_trans : {false, true}) {
        db_handle_t *h = nullptr;
        if (in_trans) ASSERT_EQ(map_db_start_trans(v_, 1, 2, &h), 0);
        stderr_of([&] { EXPECT_EQ(acc_check_modmaster_blocked(v_, gone_end_, 33, 66), lookup) << in_trans; });
        if (in_trans) {
            // The caller's transaction must survive the failure: still level 1, still on, and able
            // to end normally.
            EXPECT_EQ(v_->tr_lvl, 1);
            EXPECT_EQ(v_->tr_on, 1);
            EXPECT_EQ(map_db_end_trans(v_, &h), 0);
        }
    }
    // Other operations and kinds are not examined.
    hook_.reset();
    // baseline_ would be refused for operation 66 with kind 33, so a 0 here means that the other
    // operation or kind ended the check early. The arrow count confirms that the hyperlinks were
    // not even read.
    EXPECT_EQ(acc_check_modmaster_blocked(v_, baseline_, 33, 2), 0);
    EXPECT_EQ(acc_check_modmaster_blocked(v_, baseline_, 20, 66), 0);
    EXPECT_EQ(hook_.count("db_obj_next_arrows"), 0);
    // Covers the earlier calls as well: whichever way they returned, the refusals and the failed
    // lookup included, none may leave a cursor open.
    EXPECT_EQ(v_->open_cursors, 0);
    // Without replication nothing blocks.
    ASSERT_EQ(map_set_replication(v_, 0), 0);
    EXPECT_EQ(acc_check_modmaster_blocked(v_, baseline_, 33, 66), 0);
}

// dev_ is mastered elsewhere, so it would be refused with 1001 even with good credentials, but
// with a message. The empty output and the empty error log show that the first refusal came from
// the credentials, before mastership was looked at.
TEST_F(AccMaster, SetCrdeNeedsCredentials) {
    hook_.answer("credutl_get_complete_whole_credentials", 1);
    std::string err = stderr_of([&] { EXPECT_EQ(acc_check_elem_set_crde(v_, dev_), 1001); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(take_error_log(), "");
    hook_.clear("credutl_get_complete_whole_credentials");
    // With credentials available mastership decides: baseline_ is mastered here and passes, dev_
    // is not and is refused.
    EXPECT_EQ(acc_check_elem_set_crde(v_, baseline_), 0);
    stderr_of([&] { EXPECT_EQ(acc_check_elem_set_crde(v_, dev_), 1001); });
}

}  // namespace
