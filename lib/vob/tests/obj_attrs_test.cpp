// Locks, attributes and triggers on a real database: who frees a lock's
// names in each area, the obsolete mark, attribute reads and tests, the
// trigger test's early stop, and the VOB lock state against the areas'
// persistent locks with its report.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/db/api/db1_util.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/obj_attrs.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/model/val.h"

using namespace vob_test;

namespace {

// The lock record takes its names as char pointers, which cannot point at string literals in C++,
// so the names live in writable arrays shared by SetUp and set_state.
char kKim[] = "kim", kLee[] = "lee", kMo[] = "mo";

// Most tests use three_, which has a lock with three exempt users, two attributes and six
// triggers. The other objects are the contrasts: bare_lock_ is locked without users, obsolete_
// carries the flag, free_ has neither lock nor attributes, other_ is an attribute type that is
// never set, and absent_trig_ is never attached.
class ObjAttrs : public vob_fixture {
protected:
    void SetUp() override {
        open("attrs", [&](db_handle_t *h, db_test::vob_builder &b) {
            three_ = b.label_type("three");
            bare_lock_ = b.label_type("bare_lock");
            obsolete_ = b.label_type("obsolete");
            free_ = b.label_type("free");
            count_ = b.object(15, "count");
            note_ = b.object(15, "note");
            other_ = b.object(15, "other");
            // Six trigger types are more than the four that obj_has_trigger reads at a time, so a
            // search can need a second read.
            for (int i = 0; i < 6; ++i) trig_.push_back(b.object(17, ("trig" + std::to_string(i)).c_str()));
            absent_trig_ = b.object(17, "absent");
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_get_wk_obj(h, 1, &vob_), 0);
            // ASSERT_EQ returns only from the lambda it stands in, so a failed step is recorded
            // and the steps after it still run.
            auto step = [](db_status_t r) { ASSERT_EQ(r, 0); };
            char *users[] = {kKim, kLee, kMo};
            vob_lock_info_t three{3, users, 0};
            vob_lock_info_t none{0, nullptr, 0};
            step(db_obj_set_lock(h, three_, &three, 0));
            step(db_obj_set_lock(h, bare_lock_, &none, 0));
            // Same empty user list as bare_lock_. Only the 0x2 in the last argument makes this
            // lock an obsolete mark.
            step(db_obj_set_lock(h, obsolete_, &none, 0x2));
            step(db_attr_type_set_info(h, count_, VOB_VTYPE_INTEGER, 0));
            step(db_attr_type_set_info(h, note_, VOB_VTYPE_STRING, 0));
            step(db_attr_type_set_info(h, other_, VOB_VTYPE_INTEGER, 0));
            db_attr_value_t c = int_rec(42), n = str_rec(h, "hello");
            step(db_obj_set_attr(h, three_, count_, &c));
            step(db_obj_set_attr(h, three_, note_, &n));
            for (tbs_dbid_t t : trig_) step(db_obj_add_trtype(h, three_, t, 1));
        });
    }
    // Locks or unlocks the VOB object (exempt: with one exempt user) and
    // sets the areas' persistent locks.
    void set_state(int vob_lock, bool main_locked, bool links_locked) {
        db_handle_t *h = nullptr;
        ASSERT_EQ(map_db_start_trans(v_, 1, 3, &h), 0);
        vob_lock_info_t old{};
        int32_t flags = 0;
        // The states are set one after another on one database, so a lock from the previous case
        // is removed first. The names just read belong to the database's record and are released
        // before the lock is deleted.
        if (db_obj_get_lock_info(h, vob_, &old, &flags) == 0) {
            db_free_lock_info(h, &old);
            ASSERT_EQ(db_obj_delete_lock(h, vob_), 0);
        }
        char *users[] = {kKim};
        // State 2 gives a lock with one exempt user, state 1 a lock with none, which holds for
        // everyone. State 0 skips the call below and leaves the VOB object unlocked.
        vob_lock_info_t lock{vob_lock == 2 ? 1 : 0, vob_lock == 2 ? users : nullptr, 0};
        if (vob_lock) {
            ASSERT_EQ(db_obj_set_lock(h, vob_, &lock, 0), 0);
        }
        db_status_t r = main_locked ? db_area_lock(h) : db_area_unlock(h);
        // A case may ask for what an area already has, as the first one does when it unlocks areas
        // nobody locked, so 11 and 2 are accepted beside 0.
        ASSERT_TRUE(r == 0 || r == 11 || r == 2) << r;
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
        // db_area_lock and db_area_unlock take no area; they act on the one the handle's
        // transaction is open on. The area 1 transaction must end and one on area 2 begin before
        // the link counts' lock can be set.
        ASSERT_EQ(map_db_start_trans(v_, 2, 3, &h), 0);
        r = links_locked ? db_area_lock(h) : db_area_unlock(h);
        ASSERT_TRUE(r == 0 || r == 11 || r == 2) << r;
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    }
    tbs_dbid_t three_ = 0, bare_lock_ = 0, obsolete_ = 0, free_ = 0, count_ = 0, note_ = 0,
               other_ = 0, absent_trig_ = 0, vob_ = 0;
    std::vector<tbs_dbid_t> trig_;
    call_hook hook_;
};

TEST_F(ObjAttrs, LockNamesAreCopiedIntoAnAreaOrLeftForTheFreeCall) {
    stg_area_t *area = stg_create_area(1024);
    vob_lock_info_t lock{};
    ASSERT_EQ(obj_get_lock(v_, three_, area, &lock), 0);
    ASSERT_EQ(lock.n_users, 3);
    std::vector<std::string> names(lock.users, lock.users + 3);
    EXPECT_EQ(names, (std::vector<std::string>{"kim", "lee", "mo"}));
    EXPECT_EQ(lock.flag, 0);
    // With an area the names are copied and the database's record is released inside the call, so
    // the caller has nothing to free but the area. The names are valid only until it is deleted.
    EXPECT_EQ(hook_.count("db_free_lock_info"), 1);
    EXPECT_EQ(v_->tr_on, 0);
    stg_delete_area(&area);

    hook_.reset();
    vob_lock_info_t heap{};
    ASSERT_EQ(obj_get_lock(v_, three_, STG_AREA_HEAP, &heap), 0);
    ASSERT_EQ(heap.n_users, 3);
    EXPECT_STREQ(heap.users[2], "mo");
    // With STG_AREA_HEAP nothing is released yet: the caller holds the database's record and must
    // hand it to ob_free_lock_info, which makes the one release counted below.
    EXPECT_EQ(hook_.count("db_free_lock_info"), 0);
    EXPECT_EQ(ob_free_lock_info(v_, &heap), 0);
    EXPECT_EQ(hook_.count("db_free_lock_info"), 1);
}

TEST_F(ObjAttrs, LockWithoutExemptUsersInAnAreaIsReleasedAndUnlockedIsNotFound) {
    // Under LSan a record left unreleased here fails the run.
    stg_area_t *area = stg_create_area(256);
    vob_lock_info_t lock{};
    ASSERT_EQ(obj_get_lock(v_, bare_lock_, area, &lock), 0);
    EXPECT_EQ(lock.n_users, 0);
    EXPECT_EQ(lock.users, nullptr);
    // A lock without names still comes with a record to release, so the release must not depend on
    // the user count being above 0.
    EXPECT_EQ(hook_.count("db_free_lock_info"), 1);
    // An object without a lock answers 1002 and prints nothing, since being unlocked is an
    // ordinary result and not a failure to report.
    std::string err = stderr_of([&] { EXPECT_EQ(obj_get_lock(v_, free_, area, &lock), 1002); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(v_->tr_on, 0);
    stg_delete_area(&area);
}

TEST_F(ObjAttrs, ObsoleteFollowsTheLockFlag) {
    struct Case { const char *what; tbs_dbid_t *obj; int want; };
    const Case cases[] = {{"obsolete", &obsolete_, 1}, {"exempt users", &three_, 0},
                          {"no exempt users", &bare_lock_, 0}, {"unlocked", &free_, 0}};
    for (const Case &c : cases) {
        int obsolete = -1;
        // Having no lock is no error here: free_ gives status 0 and obsolete 0, where obj_get_lock
        // answers 1002 for the same object.
        EXPECT_EQ(obj_get_obsolete(v_, *c.obj, &obsolete), 0) << c.what;
        EXPECT_EQ(obsolete, c.want) << c.what;
    }
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(ObjAttrs, AttributeReadsAndTests) {
    stg_area_t *area = stg_create_area(256);
    vob_value_t v{};
    ASSERT_EQ(obj_get_attr(v_, three_, count_, area, &v), 0);
    EXPECT_EQ(v.vtype, VOB_VTYPE_INTEGER);
    EXPECT_EQ(v.u.integer, 42);
    ASSERT_EQ(obj_get_attr(v_, three_, note_, area, &v), 0);
    EXPECT_EQ(v.vtype, VOB_VTYPE_STRING);
    EXPECT_STREQ(v.u.string, "hello");
    // The value is filled with an integer 9 first, so the 0 read after the 1002 shows that a
    // missing attribute clears the output.
    v.vtype = VOB_VTYPE_INTEGER;
    v.u.integer = 9;
    EXPECT_EQ(obj_get_attr(v_, three_, other_, area, &v), 1002);
    EXPECT_EQ(v.u.integer, 0);
    stg_delete_area(&area);

    vob_value_t heap{};
    ASSERT_EQ(obj_get_attr(v_, three_, note_, STG_AREA_HEAP, &heap), 0);
    EXPECT_STREQ(heap.u.string, "hello");
    // A string read with STG_AREA_HEAP belongs to the caller and needs this call; the strings read
    // above go with their area.
    val_free_value(&heap);

    vob_value_t forty_two{}, hello{}, bye{};
    forty_two.vtype = VOB_VTYPE_INTEGER;
    forty_two.u.integer = 42;
    char hello_s[] = "hello", bye_s[] = "bye";
    hello.vtype = bye.vtype = VOB_VTYPE_STRING;
    hello.u.string = hello_s;
    bye.u.string = bye_s;
    struct Case { tbs_dbid_t obj, attype; const vob_value_t *value; int has, has_value; };
    // The third row separates the two tests: note_ is set, so has is 1, but it holds "hello" and
    // not "bye", so has_value is 0. A missing attribute gives 0 for both, with status 0.
    const Case cases[] = {
        {three_, count_, &forty_two, 1, 1}, {three_, note_, &hello, 1, 1},
        {three_, note_, &bye, 1, 0},        {three_, other_, &forty_two, 0, 0},
        {free_, count_, &forty_two, 0, 0},
    };
    for (const Case &c : cases) {
        int has = -1, has_value = -1;
        EXPECT_EQ(obj_has_attr(v_, c.obj, c.attype, &has), 0);
        EXPECT_EQ(obj_has_attr_value(v_, c.obj, c.attype, c.value, &has_value), 0);
        EXPECT_EQ(has, c.has) << c.obj << " " << c.attype;
        EXPECT_EQ(has_value, c.has_value) << c.obj << " " << c.attype;
    }
    int has = 0;
    // An attribute type of 0 and a null value to compare with are both refused with 1072, before
    // any result is expected.
    EXPECT_EQ(obj_get_attr(v_, three_, 0, STG_AREA_HEAP, &heap), 1072);
    EXPECT_EQ(obj_has_attr_value(v_, three_, count_, nullptr, &has), 1072);
    take_error_log();
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(ObjAttrs, AttributeWalkConvertsEachValueByItsType) {
    stg_area_t *area = stg_create_area(256);
    ob_cursor_t *cursor = nullptr;
    std::vector<std::string> seen;
    int calls = 0;
    do {
        // Room for one attribute at a time makes the two attributes span calls, so the cursor and
        // the conversion are both exercised on every step.
        tbs_dbid_t types[1] = {};
        vob_value_t values[1] = {};
        int n = -1;
        ASSERT_EQ(obj_next_attrs(v_, three_, &cursor, 1, area, types, values, &n), 0);
        ASSERT_LE(n, 1);
        if (n == 1) {
            ASSERT_TRUE(types[0] == count_ || types[0] == note_);
            // The type decides which union member may be read: count_ holds an integer, note_ a
            // string that lives in the area, copied here before the area is deleted.
            seen.push_back(types[0] == count_ ? std::to_string(values[0].u.integer) : values[0].u.string);
        }
        ASSERT_LT(++calls, 5);
    } while (cursor);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"42", "hello"}));
    EXPECT_EQ(v_->open_cursors, 0);
    stg_delete_area(&area);
}

TEST_F(ObjAttrs, TriggerTestStopsAtTheFirstBatchHoldingTheType) {
    // Batches of 4: the first four types in one read, the rest in a second.
    std::vector<tbs_dbid_t> all;
    // The order in which the database lists the types is not known beforehand. It is read here
    // with room for all six, so the cases below can choose types by their place in the batches.
    ob_cursor_t *cursor = nullptr;
    do {
        tbs_dbid_t batch[10];
        int n = 0;
        ASSERT_EQ(obj_next_triggers(v_, three_, 1, &cursor, 10, batch, &n), 0);
        all.insert(all.end(), batch, batch + n);
    } while (cursor);
    ASSERT_EQ(all.size(), 6u);
    struct Case { tbs_dbid_t trtype; int has, reads; };
    // Places 0 and 3 fall in the first batch of four, so one read is enough. Place 4 opens the
    // second batch and takes two. The absent type needs the whole list, which may take a third,
    // empty read.
    const Case cases[] = {{all[0], 1, 1}, {all[3], 1, 1}, {all[4], 1, 2}, {absent_trig_, 0, 3}};
    for (const Case &c : cases) {
        hook_.reset();
        int has = -1;
        EXPECT_EQ(obj_has_trigger(v_, three_, c.trtype, 1, &has), 0);
        EXPECT_EQ(has, c.has) << c.trtype;
        EXPECT_LE(hook_.count("db_obj_next_trtypes"), c.reads) << c.trtype;
        // A hit has an exact number of reads, which proves the early stop. For the absent type
        // only the upper limit of 3 is checked.
        if (c.has) {
            EXPECT_EQ(hook_.count("db_obj_next_trtypes"), c.reads) << c.trtype;
        }
        EXPECT_EQ(v_->open_cursors, 0) << c.trtype;
    }
    hook_.answer("db_obj_next_trtypes", 1);
    int has = -1;
    EXPECT_NE(obj_has_trigger(v_, three_, all[5], 1, &has), 0);
    // obj_has_trigger opens its own cursor and never shows it to the caller, so it must close it
    // on a failed read too, as it does after stopping early.
    EXPECT_EQ(v_->open_cursors, 0);
    EXPECT_EQ(v_->tr_on, 0);
    take_error_log();
}

TEST_F(ObjAttrs, VobLockStateAgainstTheAreaLocks) {
    // vob: 0 unlocked, 1 locked for all, 2 locked with an exempt user.
    struct Case { int vob; bool main, links; int inconsistent, locked, partly; };
    // Unlocked needs both areas unlocked and locked for all needs both locked; with an exempt user
    // the areas only have to agree. locked is 1 only for a locked VOB in a consistent state, while
    // partly follows the VOB object alone: {1, true, false} gives inconsistent 1, locked 0, partly
    // 1.
    const Case cases[] = {
        {0, false, false, 0, 0, 0}, {0, true, false, 1, 0, 0}, {0, false, true, 1, 0, 0},
        {1, true, true, 0, 1, 1},   {1, true, false, 1, 0, 1}, {1, false, false, 1, 0, 1},
        {2, false, false, 0, 1, 1}, {2, true, true, 0, 1, 1},  {2, false, true, 1, 0, 1},
    };
    for (const Case &c : cases) {
        set_state(c.vob, c.main, c.links);
        int inconsistent = -1, locked = -1, partly = -1;
        // The 0 turns the report off, so nothing is printed even for the inconsistent rows. The
        // next test passes 1 to get it.
        std::string err = stderr_of([&] { EXPECT_EQ(ob_is_locked(v_, 0, &inconsistent, &locked), 0); });
        EXPECT_EQ(err, "");
        EXPECT_EQ(ob_is_partially_locked(v_, &partly), 0);
        std::string where = std::to_string(c.vob) + " " + std::to_string(c.main) + std::to_string(c.links);
        EXPECT_EQ(inconsistent, c.inconsistent) << where;
        EXPECT_EQ(locked, c.locked) << where;
        EXPECT_EQ(partly, c.partly) << where;
        EXPECT_EQ(v_->tr_on, 0) << where;
    }
}

TEST_F(ObjAttrs, InconsistentLockIsReportedInOrder) {
    set_state(1, true, false);
    int inconsistent = -1, locked = -1;
    std::string err = stderr_of([&] { EXPECT_EQ(ob_is_locked(v_, 1, &inconsistent, &locked), 0); });
    EXPECT_EQ(inconsistent, 1);
    EXPECT_EQ(locked, 0);
    const char *const lines[] = {"VOB is not locked consistently:", "VOB object is locked.",
                                 "Main database area is locked.", "DO link count database area is unlocked.",
                                 "If this state persists, unlock VOB (and reset lock if desired)."};
    // Each search starts one character past the previous hit, so a line that is present but out of
    // order fails as well as a missing one.
    size_t at = 0;
    for (const char *l : lines) {
        size_t p = err.find(l, at);
        ASSERT_NE(p, std::string::npos) << l << "\n" << err;
        at = p + 1;
    }
    // This lock has no exempt user, so the wording for a partial lock must not appear. The state
    // set next has one and must produce it, with the two areas' lines the other way round.
    EXPECT_EQ(err.find("for some users"), std::string::npos);
    set_state(2, false, true);
    err = stderr_of([&] { EXPECT_EQ(ob_is_locked(v_, 1, &inconsistent, &locked), 0); });
    EXPECT_NE(err.find("VOB object is locked for some users."), std::string::npos) << err;
    EXPECT_NE(err.find("Main database area is unlocked."), std::string::npos) << err;
    EXPECT_NE(err.find("DO link count database area is locked."), std::string::npos) << err;
}

}  // namespace
