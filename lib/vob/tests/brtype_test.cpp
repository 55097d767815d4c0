// Branch types on real databases: the branches of a type (all or one
// element's), the existence test and its cursor, and guards: hyperlinks of
// the well-known type 26 from a process VOB (a second registered VOB whose
// VOB object carries 0x20000 and 0x100000) or from this ordinary VOB, in
// every batch, and the deletion check.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db_trans.h"
#include "lib/vob/model/brtype.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

// Builds an ordinary VOB whose branch types differ in their branches, flags and hyperlinks, and a
// process VOB holding the stream that guards one of them. The process VOB must come first, because
// the cross-VOB hyperlink made while the ordinary one is filled carries its OID and that of its
// stream. The tests then list branches through a cursor, ask whether any exist, look up guards and
// try the deletion check. They compare the objects returned, and also the number of arrow reads
// seen by the hook, so a needless read fails a test just as a wrong answer does.
constexpr uint32_t kGuarded = 0x2000;

class Brtype : public vob_fixture {
protected:
    void SetUp() override {
        setup();
        pvob_s_ = make_storage("brtype_pvob");
        edit_db(pvob_s_, [&](db_handle_t *h, db_test::vob_builder &b) {
            // Both names of the stream are kept: the dbid is what the guard lookup has to return,
            // the OID is what an arrow stored in the other database needs.
            stream_ = b.object(39, "stream");
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_obj_get_oid(h, stream_, &stream_oid_), 0);
            tbs_dbid_t vob = 0;
            ASSERT_EQ(db_get_wk_obj(h, 1, &vob), 0);
            b.flags(vob, 0x20000 | 0x100000);
        }, 0x5000);
        // The guard test compares this pointer with the handle the lookup returns, so the lookup
        // must find this registered handle and not open another.
        pvob_ = register_storage(pvob_s_);
        ASSERT_NE(pvob_, nullptr);
        open("brtype", [&](db_handle_t *h, db_test::vob_builder &b) {
            dev_ = b.branch_type("dev");
            empty_ = b.branch_type("empty");
            plain_ = b.branch_type("plain");
            local_guard_ = b.branch_type("local guard");
            many_ = b.branch_type("many");
            e1_ = b.element(2);
            e2_ = b.element(1);
            // The dev type gets two branches on e1_ and one on e2_, so a listing of all three
            // cannot fit one batch of two.
            b1_ = b.sprout(e1_.versions[0], dev_);
            b2_ = b.sprout(e1_.versions[1], dev_);
            b3_ = b.sprout(e2_.versions[0], dev_);
            const tbs_dbid_t guard_type = b.object(16, "guard");
            const tbs_dbid_t mine = b.object(20, "mine");
            // The types dev_ and empty_ stay without this flag; the guard test relies on that when
            // it expects no hyperlink read at all for dev_.
            for (tbs_dbid_t t : {plain_, local_guard_, many_}) b.flags(t, kGuarded);
            // From this ordinary VOB only.
            b.hyperlink(guard_type, mine, local_guard_, s_.vob_oid);
            // 20 to many: the first from the process VOB's stream.
            link_from_pvob(h, b, guard_type, many_);
            // These follow the process VOB's link, giving 1 + 19 = 20 in all. The creation order
            // matters: the guard test expects the matching link in the first batch.
            for (int i = 0; i < 19; ++i) b.hyperlink(guard_type, mine, many_, s_.vob_oid);
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            // The tests never pass guard_type to the calls they check, so those can reach it only
            // through this well-known index.
            ASSERT_EQ(db_set_wk_obj(h, 26, guard_type), 0);
        });
        take_error_log();
    }
    void TearDown() override {
        // The base closes its side before the process VOB goes. The null check covers a SetUp that
        // stopped before registration succeeded.
        vob_fixture::TearDown();
        if (pvob_) EXPECT_EQ(map_db_close_vob(&pvob_), 0);
    }
    // Creates the hyperlink object here, then its arrow by hand, because the two ends lie in
    // different databases: each end is given as a VOB OID plus an object OID. It needs stream_oid_
    // and pvob_s_ already filled, and it ends its own transaction, so the caller must start
    // another for later writes.
    void link_from_pvob(db_handle_t *h, db_test::vob_builder &b, tbs_dbid_t type, tbs_dbid_t to) {
        const tbs_dbid_t link = b.object(10, nullptr, type);
        ASSERT_EQ(db_start_trans(h, 2, 1), 0);
        tbs_oid_t l{}, t{};
        ASSERT_EQ(db_obj_get_oid(h, link, &l), 0);
        ASSERT_EQ(db_obj_get_oid(h, to, &t), 0);
        tbs_dbid_t arrow = 0;
        ASSERT_EQ(db_arrow_create(h, type, &s_.vob_oid, &l, &pvob_s_.vob_oid, &stream_oid_, &s_.vob_oid, &t, &arrow), 0);
        ASSERT_EQ(db_end_trans(h), 0);
    }
    storage pvob_s_;
    vobinfo_t *pvob_ = nullptr;
    // The dbid in stream_ belongs to the process VOB; the others on these lines belong to the
    // ordinary VOB.
    tbs_dbid_t stream_ = 0, dev_ = 0, empty_ = 0, plain_ = 0, local_guard_ = 0, many_ = 0, b1_ = 0,
               b2_ = 0, b3_ = 0;
    tbs_oid_t stream_oid_{};
    db_test::vob_builder::element_t e1_, e2_;
    test_clock clock_;
    call_hook hook_;
};

TEST_F(Brtype, BranchesOfTheTypeAllOrOfOneElement) {
    struct Case { const char *what; tbs_dbid_t type, elem; std::vector<tbs_dbid_t> want; };
    const Case cases[] = {
        {"all elements", dev_, 0, {b1_, b2_, b3_}},
        {"one element", dev_, e1_.element, {b1_, b2_}},
        {"the other", dev_, e2_.element, {b3_}},
        {"no branches", empty_, 0, {}},
    };
    for (const Case &c : cases) {
        std::vector<tbs_dbid_t> got;
        ob_cursor_t *cursor = nullptr;
        // A null cursor both starts and ends a listing, so the test comes after the call. For dev_
        // over all elements the first call can return at most two of the three branches.
        do {
            tbs_dbid_t batch[2];
            int n = 0;
            ASSERT_EQ(brtype_next_objs(v_, c.type, c.elem, &cursor, 2, batch, &n), 0) << c.what;
            got.insert(got.end(), batch, batch + n);
        } while (cursor);
        // Only the result is sorted, so the table's lists must be in ascending dbid order, which
        // holds as long as b1_, b2_ and b3_ are created in that order.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_EQ(v_->open_cursors, 0) << c.what;
    }
    struct Exist { tbs_dbid_t type; int want; };
    for (Exist e : {Exist{dev_, 1}, Exist{empty_, 0}}) {
        // Starting from 99 shows that the call writes its answer even when that answer is 0.
        int exist = 99;
        EXPECT_EQ(brtype_branches_exist(v_, e.type, &exist), 0);
        EXPECT_EQ(exist, e.want);
        EXPECT_EQ(v_->open_cursors, 0) << "no cursor left open";
    }
}

TEST_F(Brtype, GuardsComeFromProcessVobsInAnyBatch) {
    struct Case {
        const char *what;
        tbs_dbid_t type;
        bool guarded;
        int hlink_reads;
    };
    const Case cases[] = {
        {"not guarded: no hyperlink read", dev_, false, 0},
        {"guarded, no guard hyperlink", plain_, false, 1},
        {"guard hyperlink from an ordinary VOB", local_guard_, false, 1},
        {"20 guard hyperlinks, the process VOB's in the first batch", many_, true, 1},
    };
    for (const Case &c : cases) {
        hook_.reset();
        // A bogus non-null handle and 99 prove that an unguarded type gets both outputs cleared,
        // not merely left alone.
        vobinfo_t *gv = reinterpret_cast<vobinfo_t *>(1);
        tbs_dbid_t guard = 99;
        ASSERT_EQ(brtype_get_iguard_hlink_obj(v_, c.type, &gv, &guard), 0) << c.what;
        // One read: the guard of many came in the first of two batches.
        EXPECT_EQ(hook_.count("db_obj_next_arrows"), c.hlink_reads) << c.what;
        if (c.guarded) {
            EXPECT_EQ(gv, pvob_) << c.what;
            EXPECT_EQ(guard, stream_) << c.what;
        } else {
            EXPECT_EQ(gv, nullptr) << c.what;
            EXPECT_EQ(guard, 0u) << c.what;
        }
        hook_.reset();
        // A guarded type is refused with 1001 and a message; an unguarded one passes with nothing
        // printed.
        std::string err = stderr_of([&] { EXPECT_EQ(brtype_delete_tqx_check(v_, c.type), c.guarded ? 1001 : 0) << c.what; });
        if (c.guarded)
            EXPECT_NE(err.find("Removal of a TQX branch type can only be done via removal of the TQX stream."),
                      std::string::npos) << err;
        else EXPECT_EQ(err, "") << c.what;
        if (!c.hlink_reads) EXPECT_EQ(hook_.count("db_obj_next_arrows"), 0) << c.what;
        EXPECT_EQ(v_->open_cursors, 0) << c.what;
        EXPECT_EQ(v_->tr_on, 0) << c.what;
    }
    vobinfo_t *gv = nullptr;
    tbs_dbid_t guard = 0;
    // A null VOB handle and a zero type are both rejected with 1072; what they print and log is
    // dropped, as only the status matters here.
    stderr_of([&] {
        EXPECT_EQ(brtype_get_iguard_hlink_obj(nullptr, many_, &gv, &guard), 1072);
        EXPECT_EQ(brtype_delete_tqx_check(v_, 0), 1072);
    });
    take_error_log();
}

}  // namespace
