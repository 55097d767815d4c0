// File status on a real database: a version merged with its element (size
// by the version's words, directory word 2 summed, protection from the
// element), file and directory kinds, the view information of an unknown
// dbid and of an element checked out in a view.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/db/api/db2_event.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/sysutl.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/obj_fstat.h"
#include "lib/vob/tests/support/vob_doubles.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

// Checks what status, kind and owner the model reports for stored objects, over three fixtures
// that each build their own database. The first stores contrasting records, made by record, on
// elements and their versions, so a merged field shows which side it came from. The second gives
// label types creation events with known and unknown names. The third replaces the element's
// checkout call to steer what a view lookup hears. Most lookups are followed by a check that no
// transaction stays in progress.
tbs_fstat_db_t record(uint32_t type, uint32_t w1, uint32_t w2, uint64_t size, uint32_t uid) {
    tbs_fstat_db_t f{};
    f.words[0] = type;
    f.words[1] = w1;
    f.words[2] = w2;
    f.size = size;
    f.owner.length = CREDUTL_SID_UNIX_LEN;
    f.owner.type = CREDUTL_SID_UNIX;
    f.owner.body[0] = CREDUTL_SID_UNIX_UID;
    f.owner.body[1] = static_cast<uint8_t>(uid);
    f.group = f.owner;
    f.group.body[0] = CREDUTL_SID_UNIX_GID;
    f.times[2] = {1000, 0};
    f.times[3] = {50, 0};
    return f;
}

class VobObjFstat : public vob_fixture {
protected:
    void SetUp() override {
        open("fstat", [&](db_handle_t *h, db_test::vob_builder &b) {
            file_ = b.element(1);
            dir_ = b.directory(1);
            hlink_ = b.object(10);
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            // The two sides differ on purpose: the element has protection 0644 and owner 9, the
            // version 5 and owner 3, and only the version has a size.
            tbs_fstat_db_t fe = record(1, 0644, 7, 0, 9), fv = record(1, 5, 0, 100, 3);
            // Later than the 50 that record puts in the version, so the merge has two different
            // times to choose from.
            fe.times[3] = {200, 0};
            ASSERT_EQ(db_obj_set_fstat_db(h, file_.element, &fe), 0);
            ASSERT_EQ(db_obj_set_fstat_db(h, file_.versions[0], &fv), 0);
            // The element's 10 and the version's 3 in word 2 make 13 when summed, a value neither
            // side holds alone.
            tbs_fstat_db_t de = record(2, 0755, 10, 0, 9), dv = record(2, 0, 3, 0, 3);
            ASSERT_EQ(db_obj_set_fstat_db(h, dir_.element, &de), 0);
            ASSERT_EQ(db_obj_set_fstat_db(h, dir_.versions[0], &dv), 0);
        });
    }
    db_test::vob_builder::element_t file_, dir_;
    tbs_dbid_t hlink_ = 0;
};

TEST_F(VobObjFstat, VersionsMergeWithTheirElement) {
    tbs_fstat_db_t f{};
    // The third argument selects how the size is reported: for the stored 100, 1 gives 104, 3
    // gives 96 and 0 gives 100 unchanged.
    ASSERT_EQ(obj_get_fstat_db(v_, file_.versions[0], 1, &f), 0);
    EXPECT_EQ(f.size, 104u);
    EXPECT_EQ(f.words[1], 0644u);    // protection from the element
    EXPECT_EQ(f.words[2], 7u);       // word 2 from the element
    EXPECT_EQ(f.owner.body[1], 9);   // owner from the element
    // The node id is the element's dbid even though a version was asked for.
    EXPECT_EQ(f.word, file_.element);
    // record leaves times[1] at zero, so 1000 can only have been copied from times[2].
    EXPECT_EQ(f.times[1].tv_sec, 1000);  // t2 from t3
    EXPECT_EQ(f.times[3].tv_sec, 200);   // the element's later t4
    ASSERT_EQ(obj_get_fstat_db(v_, file_.versions[0], 3, &f), 0);
    EXPECT_EQ(f.size, 96u);
    ASSERT_EQ(obj_get_fstat_db(v_, file_.versions[0], 0, &f), 0);
    EXPECT_EQ(f.size, 100u);

    ASSERT_EQ(obj_get_fstat_db(v_, dir_.versions[0], 1, &f), 0);
    EXPECT_EQ(f.words[2], 13u);
    EXPECT_EQ(f.words[1], 0755u);
    // An element keeps its own status, its node id its own dbid.
    ASSERT_EQ(obj_get_fstat_db(v_, file_.element, 1, &f), 0);
    EXPECT_EQ(f.words[2], 7u);
    EXPECT_EQ(f.word, file_.element);

    credutl_user_sid_t owner{};
    credutl_group_sid_t group{};
    // The owner follows the same merge: 9 from the element, not the 3 stored on the version.
    ASSERT_EQ(obj_get_owner_group(v_, file_.versions[0], &owner, &group), 0);
    EXPECT_EQ(owner.sid.body[1], 9);
    EXPECT_EQ(map_db_trans_in_progress(v_), 0);
}

TEST_F(VobObjFstat, FileAndDirectoryKinds) {
    struct Case {
        tbs_dbid_t obj;
        int file, dir;
    };
    // Only a version can be a file. The file element and its main branch answer as directories,
    // and the object of kind 10 is neither.
    const Case cases[] = {
        {file_.element, 0, 1}, {file_.main, 0, 1}, {file_.versions[0], 1, 0},
        {dir_.versions[0], 0, 1}, {hlink_, 0, 0},
    };
    for (const Case &c : cases) {
        // Starting at -1 shows that both calls write their answer even when it is 0.
        int f = -1, d = -1;
        ASSERT_EQ(obj_is_file(v_, c.obj, &f), 0);
        ASSERT_EQ(obj_is_dir(v_, c.obj, &d), 0);
        EXPECT_EQ(f, c.file) << c.obj;
        EXPECT_EQ(d, c.dir) << c.obj;
    }
}

TEST_F(VobObjFstat, ViewInformationOfAnUnknownDbidIsNotFoundQuietly) {
    tbs_oid_t oid{};
    vob_mtype_t m = 0;
    tbs_dbid_t elem = 0;
    tbs_fstat_db_t f{};
    int co = 0;
    tbs_status_t st = 0;
    // Empties the log first, so that the check below sees only what this lookup adds.
    take_error_log();
    // No object was made with this dbid. The lookup must answer 1002 while printing and logging
    // nothing, since an unknown dbid is an ordinary answer here.
    std::string err = stderr_of([&] { st = obj_get_view_info(v_, 0x7FFFFFF0, 1, 0, 0, &oid, &m, &elem, &f, &co); });
    EXPECT_EQ(st, 1002);
    EXPECT_EQ(err, "");
    EXPECT_EQ(take_error_log(), "");
    EXPECT_EQ(map_db_trans_in_progress(v_), 0);

    // With view 0 there is no checkout to look for, so the flag is 0. The size is the same 104
    // that obj_get_fstat_db gives for 1.
    ASSERT_EQ(obj_get_view_info(v_, file_.versions[0], 1, 0, 1, &oid, &m, &elem, &f, &co), 0);
    EXPECT_EQ(m, 8);
    EXPECT_EQ(elem, file_.element);
    EXPECT_EQ(f.size, 104u);
    EXPECT_EQ(co, 0);
}

// Label types keep no file status: owner and group come from the creation
// event's user and group names, NOBODY when a name is unknown or there is
// no event.
class VobLabelTypeOwner : public vob_fixture {
protected:
    void SetUp() override {
        open("ltowner", [&](db_handle_t *h, db_test::vob_builder &b) {
            known_ = b.label_type("KNOWN");
            stranger_ = b.label_type("STRANGER");
            half_ = b.label_type("HALF");
            silent_ = b.label_type("SILENT");
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            // silent_ is left out and so has no creation event. half_ pairs a known user with an
            // unknown group, to show that each name is resolved on its own.
            struct { tbs_dbid_t lt; const char *user, *group; } evs[] = {
                {known_, "root", "korvel"}, {stranger_, "nosuchuser", "nosuchgroup"}, {half_, "root", "nosuchgroup"}};
            for (const auto &e : evs) {
                // The event record holds plain char pointers, hence the writable arrays here and
                // the casts on the names below.
                char f[] = "f", host[] = "h", c[] = "c";
                vob_event_info_t info{nullptr, 1, {1000, 0}, const_cast<char *>(e.user),
                                      const_cast<char *>(e.group), f, host, c, 0, 0};
                tbs_dbid_t ev = 0;
                ASSERT_EQ(db_event_create(h, e.lt, 0, &info, &ev), 0);
            }
        });
    }
    tbs_dbid_t known_ = 0, stranger_ = 0, half_ = 0, silent_ = 0;
};

// Compares the whole struct, bytes beyond the used length included, so both sides must have their
// unused bytes filled alike.
bool same(const credutl_sid_t &a, const credutl_sid_t &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(VobLabelTypeOwner, OwnerAndGroupComeFromTheCreationEvent) {
    credutl_sid_t root{}, korvel{};
    // The expected ids come from the machine running the test. If the user or the group can't be
    // resolved there, the test stops here.
    ASSERT_EQ(sysutl_user_to_usid("root", 1, &root), 0);
    ASSERT_EQ(sysutl_group_to_gsid("korvel", 1, &korvel), 0);
    const struct {
        const char *name;
        tbs_dbid_t lt;
        credutl_sid_t owner, group;
        tbs_status_t creator;  // obj_get_creator_group's result
    } rows[] = {
        {"known", known_, root, korvel, 0},
        {"unknown names", stranger_, CREDUTL_SID_NOBODY, CREDUTL_SID_NOBODY, 0},
        {"unknown group", half_, root, CREDUTL_SID_NOBODY, 0},
        {"no event", silent_, CREDUTL_SID_NOBODY, CREDUTL_SID_NOBODY, 1002},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        tbs_fstat_db_t f{};
        // Succeeds for each row, the one without an event too: a missing name or event gives
        // NOBODY, not an error.
        ASSERT_EQ(obj_get_stored_fstat_db(v_, r.lt, &f), 0);
        EXPECT_TRUE(same(f.owner, r.owner));
        EXPECT_TRUE(same(f.group, r.group));
        credutl_user_sid_t owner{};
        credutl_group_sid_t group{};
        ASSERT_EQ(obj_get_owner_group(v_, r.lt, &owner, &group), 0);
        EXPECT_TRUE(same(owner.sid, r.owner));
        EXPECT_TRUE(same(group.sid, r.group));
        // Here a missing event does show in the status: silent_ gets 1002, while
        // obj_get_owner_group answered 0 for it. Unknown names still count as success.
        EXPECT_EQ(obj_get_creator_group(v_, r.lt, 0, &owner, &group), r.creator);
        EXPECT_TRUE(same(owner.sid, r.owner));
        EXPECT_TRUE(same(group.sid, r.group));
        EXPECT_EQ(map_db_trans_in_progress(v_), 0);
    }
}

}  // namespace

// An element checked out in one view; the element's checkout in the view
// comes from the element call's double.
class VobViewCkout : public vob_fixture {
protected:
    void SetUp() override {
        open("viewckout", [&](db_handle_t *h, db_test::vob_builder &b) {
            file_ = b.element(1);
            view_ = b.view("co");
            idle_ = b.view("idle");
            // Only view_ gets a checkout; idle_ stays without one, for the case in which the
            // element must not be asked.
            b.checkout_in(file_.main, view_, 1);
            ASSERT_EQ(db_start_trans(h, 1, 1), 0);
            char t1[256], t2[1024];
            // The checkout call is given a view's uuid rather than its dbid, so the uuid is read
            // here for comparison later.
            ASSERT_EQ(db_view_get(h, view_, &uuid_, sizeof t1, t1, sizeof t2, t2), 0);
        });
    }
    db_test::vob_builder::element_t file_;
    tbs_dbid_t view_ = 0, idle_ = 0;
    tbs_uuid_t uuid_{};
    tbs_status_t answer_ = 0;
    std::vector<std::string> asked_;  // (element, view uuid) of each call
    // Declared after answer_ and asked_ because its lambda uses them: members are destroyed in
    // reverse order, so the double goes before the data it touches.
    scoped_double<elem_get_ckout_sig> ckout_{
        "elem_get_ckout", [this](vobinfo_t *, tbs_dbid_t elem, const tbs_uuid_t *uuid,
                                 vob_ckout_info_t *) -> tbs_status_t {
            asked_.push_back(std::to_string(elem) + " " + text(*uuid));
            return answer_;
        }};
};

TEST_F(VobViewCkout, CheckedOutFlagIsConfirmedByTheElementsCheckoutInTheView) {
    // The element's checkout answer: found, not found, failing.
    struct Case { tbs_dbid_t *view; tbs_status_t answer, status; int co; size_t asks; };
    // With view_, answer 0 confirms the flag, 1002 clears it with status 0, and 1001 is passed on
    // as the status. With idle_ the flag is 0 without any call.
    const Case cases[] = {{&view_, 0, 0, 1, 1}, {&view_, 1002, 0, 0, 1}, {&view_, 1001, 1001, -1, 1},
                          {&idle_, 0, 0, 0, 0}};
    for (const Case &c : cases) {
        answer_ = c.answer;
        asked_.clear();
        tbs_oid_t oid{};
        vob_mtype_t m = 0;
        tbs_dbid_t elem = 0;
        tbs_fstat_db_t f{};
        // A failing lookup must leave this -1 alone, which the 1001 case expects.
        int co = -1;
        stderr_of([&] { EXPECT_EQ(obj_get_view_info(v_, file_.element, 0, *c.view, 0, &oid, &m, &elem, &f, &co), c.status); });
        EXPECT_EQ(co, c.co) << c.answer;
        // Has to stop the test on a mismatch, because asked_[0] is read next.
        ASSERT_EQ(asked_.size(), c.asks) << c.answer;
        if (c.asks) {
            EXPECT_EQ(asked_[0], std::to_string(file_.element) + " " + text(uuid_));
        }
        EXPECT_EQ(map_db_trans_in_progress(v_), 0);
    }
    take_error_log();
}
