// Label types on a real database: the versions that carry a type, the
// existence test and its cursor, and the mastership check of
// modify-by-master types in a replicated VOB with a second replica.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/db/api/db1_util.h"
#include "lib/db/api/db_trans.h"
#include "lib/vob/model/lbtype.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

constexpr uint32_t kModMaster = 0x2000000, kReplicated = 0x40;

// Five label types share one database, and rel_ is the one attached to versions: the first version
// of each element. The other four carry no label, so the mastership test needs no versions.
class Lbtype : public vob_fixture {
protected:
    void SetUp() override {
        open("lbtype", [&](db_handle_t *h, db_test::vob_builder &b) {
            here_ = b.replica("here", true);
            there_ = b.replica("there");
            rel_ = b.label_type("REL");
            unused_ = b.label_type("UNUSED");
            mm_here_ = b.label_type("MM_HERE");
            mm_there_ = b.label_type("MM_THERE");
            plain_there_ = b.label_type("PLAIN_THERE");
            e1_ = b.element(2);
            e2_ = b.element(1);
            b.label(rel_, {e1_.versions[0], e2_.versions[0]});
            // The flag goes to the two MM types and not to plain_there_, which is mastered by the
            // other replica all the same. That separates the flag from the mastership in the
            // refusal test.
            for (tbs_dbid_t t : {mm_here_, mm_there_}) b.flags(t, kModMaster);
            b.master(mm_here_, here_);
            b.master(mm_there_, there_);
            b.master(plain_there_, there_);
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            tbs_dbid_t vob = 0;
            ASSERT_EQ(db_get_wk_obj(h, 1, &vob), 0);
            b.flags(vob, kReplicated);
        });
        set_feature_level(v_, 7);  // the VOB's facts held fresh
    }
    tbs_dbid_t here_ = 0, there_ = 0, rel_ = 0, unused_ = 0, mm_here_ = 0, mm_there_ = 0,
               plain_there_ = 0;
    db_test::vob_builder::element_t e1_, e2_;
    test_clock clock_;
};

TEST_F(Lbtype, VersionsOfTheTypeByScope) {
    struct Case { const char *what; tbs_dbid_t type, scope; std::vector<tbs_dbid_t> want; };
    const Case cases[] = {
        {"all", rel_, 0, {e1_.versions[0], e2_.versions[0]}},
        {"one element", rel_, e2_.element, {e2_.versions[0]}},
        {"unused", unused_, 0, {}},
    };
    for (const Case &c : cases) {
        std::vector<tbs_dbid_t> got;
        ob_cursor_t *cursor = nullptr;
        // The batch size is 1, so the two versions of "all" need at least two calls, each handed
        // the cursor the last one left. A null cursor ends the loop; a call that gives n = 0 adds
        // nothing.
        do {
            tbs_dbid_t batch[1];
            int n = 0;
            ASSERT_EQ(lbtype_next_objs(v_, c.type, c.scope, 0, &cursor, 1, batch, &n), 0) << c.what;
            got.insert(got.end(), batch, batch + n);
        } while (cursor);
        // The order of delivery is left open: the result is sorted, so each wanted list has to be
        // in ascending dbid order itself.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.want) << c.what;
        int exist = 99;
        if (c.scope == 0) {
            EXPECT_EQ(lbtype_labels_exist(v_, c.type, &exist), 0);
            EXPECT_EQ(exist, c.want.empty() ? 0 : 1) << c.what;
        }
        // Neither the finished loop nor the existence test may leave a cursor counted on the
        // handle.
        EXPECT_EQ(v_->open_cursors, 0) << c.what;
    }
}

TEST_F(Lbtype, ModifyByMasterTypesMasteredElsewhereAreRefused) {
    const std::string warning = "Label type \"MM_THERE\" is of type modmaster and mastered by a remote replica.";
    struct Case { const char *what; bool replicated; tbs_dbid_t type; int refused; };
    const Case cases[] = {
        {"mastered here", true, mm_here_, 0},
        {"not modify-by-master", true, plain_there_, 0},
        {"mastered by the other replica", true, mm_there_, 1},
        {"unreplicated VOB", false, mm_there_, 0},
    };
    for (const Case &c : cases) {
        // Every case sets the replication state itself, so the order of the cases does not matter.
        // MM_THERE is refused while it is on and accepted while it is off.
        ASSERT_EQ(map_set_replication(v_, c.replicated ? 1 : 0), 0);
        int refused = 99;
        std::string err = stderr_of([&] { EXPECT_EQ(lbtype_check_modmaster(v_, c.type, &refused), 0) << c.what; });
        EXPECT_EQ(refused, c.refused) << c.what;
        // A refusal is no failure: the status is 0, and the answer lies in the flag and the
        // warning on stderr.
        if (c.refused) EXPECT_NE(err.find(warning), std::string::npos) << err;
        else EXPECT_EQ(err, "") << c.what;
        EXPECT_EQ(v_->tr_on, 0) << c.what;
    }
}

}  // namespace
