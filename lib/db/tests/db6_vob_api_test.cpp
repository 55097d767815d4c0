// The exported VOB property calls on schema 80 (defaults without a VOB
// object, settings kept, the owner's credentials round-tripped and
// deleted) and the search for evil twins over the versions of directories.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <functional>
#include <vector>

#include "lib/db/api/db2_ns.h"
#include "lib/db/api/db6.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/db_sec_support.h"
#include "lib/db/tests/support/vob_builder.h"

namespace {

using namespace db_test;
// The object kind that make_vob creates; the property setters fail until such an object exists.
constexpr vob_mtype_t kVob = 1;

// The VOB object is not made in SetUp, because one test needs a database without it. A test that
// stores settings has to call make_vob first.
class VobProps : public DbApiTest<S80> {
protected:
    void make_vob() {
        vob_builder b(h(), 0x4000);
        vob_ = b.object(kVob, "vob");
    }
    sec_accounts accounts_;
    tbs_dbid_t vob_ = 0;
};

TEST_F(VobProps, WithoutAVobObjectTheDefaultsAndRefusedSetters) {
    // The starting values differ from the expected defaults (-1 against 0, 0 against 5, and 0 and
    // 0 against 3 and 1), so a getter that returns 0 without writing its answer is caught.
    int32_t acl = -1;
    vob_feature_level_t fl = 0;
    vob_evil_twin_info_t twins{};
    EXPECT_EQ(db_vob_get_acl_enforcement(h(), &acl), 0);
    EXPECT_EQ(db_vob_get_min_client_fl(h(), &fl), 0);
    EXPECT_EQ(db_vob_evil_twin_get_info(h(), &twins), 0);
    EXPECT_EQ(acl, 0);
    EXPECT_EQ(fl, 5u);
    EXPECT_EQ(twins.enforcement, 3);
    EXPECT_EQ(twins.flag, 1);
    credutl_sid_credentials_t owner{};
    // A marker count: with no VOB object the getter succeeds but writes nothing, so 77 must
    // survive.
    owner.count = 77;
    EXPECT_EQ(db_vob_get_vob_owner(h(), &owner), 0);
    EXPECT_EQ(owner.count, 77);  // untouched
    ASSERT_EQ(db_end_trans(h()), 0);

    const credutl_sid_credentials_t alice = account_creds("alice");
    struct row {
        const char *what;
        std::function<db_status_t()> set;
        const char *printed;
    };
    const vob_evil_twin_info_t t{1, 0};
    // The lambdas refer to t and alice by reference, so both have to be declared before the rows
    // and live as long.
    const row rows[] = {
        {"enforcement", [&] { return db_vob_set_acl_enforcement(h(), 2); }, "(103)"},
        {"minimum level", [&] { return db_vob_set_min_client_fl(h(), 8); }, "(103)"},
        {"evil twins", [&] { return db_vob_evil_twin_set_info(h(), &t); }, "(103)"},
        {"owner", [&] { return db_vob_set_vob_owner(h(), &alice); }, "Internal error in"},
        {"owner deleted", [&] { return db_vob_delete_vob_owner(h()); }, "Internal error in"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string err;
        // The setter's result passes through update and run_err unchanged, so the 1 seen here is
        // the refusal itself.
        EXPECT_EQ(run_err([&] { return update(r.set); }, &err), 1);
        EXPECT_NE(err, "");
    }
}

TEST_F(VobProps, SettingsAndTheOwnerAreKept) {
    make_vob();
    // Both fields differ from the defaults 3 and 1, as the 2 and 9 stored below differ from 0 and
    // 5. A getter that ignored the stored record would fail.
    const vob_evil_twin_info_t t{1, 0};
    ASSERT_EQ(update([&] { return db_vob_set_acl_enforcement(h(), 2); }), 0);
    ASSERT_EQ(update([&] { return db_vob_set_min_client_fl(h(), 9); }), 0);
    ASSERT_EQ(update([&] { return db_vob_evil_twin_set_info(h(), &t); }), 0);
    int32_t acl = 0;
    vob_feature_level_t fl = 0;
    vob_evil_twin_info_t twins{};
    EXPECT_EQ(db_vob_get_acl_enforcement(h(), &acl), 0);
    EXPECT_EQ(db_vob_get_min_client_fl(h(), &fl), 0);
    EXPECT_EQ(db_vob_evil_twin_get_info(h(), &twins), 0);
    EXPECT_EQ(acl, 2);
    EXPECT_EQ(fl, 9u);
    EXPECT_EQ(twins.enforcement, 1);
    EXPECT_EQ(twins.flag, 0);

    // alice with a third group: user, group and 3 groups come back.
    credutl_sid_credentials_t owner = account_creds("alice");
    // The new group goes in the slot that count names, then count grows: from 2, the group lands
    // in groups[2] and count becomes 3. The assertion below guards the loop that later reads three
    // slots.
    owner.groups[owner.count++] = account_sid("qa");
    ASSERT_EQ(owner.count, 3);
    ASSERT_EQ(update([&] { return db_vob_set_vob_owner(h(), &owner); }), 0);
    credutl_sid_credentials_t got{};
    EXPECT_EQ(db_vob_get_vob_owner(h(), &got), 0);
    EXPECT_EQ(got.count, 3);
    EXPECT_TRUE(credutl_sid_eq(&got.user, &owner.user));
    EXPECT_TRUE(credutl_sid_eq(&got.group, &owner.group));
    // Compared slot by slot, so the order of the groups has to be kept as well.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(credutl_sid_eq(&got.groups[i], &owner.groups[i])) << i;

    // Deleted: count 0, the caller's user and group left as they were.
    ASSERT_EQ(update([&] { return db_vob_delete_vob_owner(h()); }), 0);
    // Starts filled with bob so that an overwrite would show. Unlike the case without a VOB
    // object, where count stays untouched, a VOB object without an owner sets count to 0.
    credutl_sid_credentials_t after = account_creds("bob");
    const credutl_sid_credentials_t was = after;
    EXPECT_EQ(db_vob_get_vob_owner(h(), &after), 0);
    EXPECT_EQ(after.count, 0);
    EXPECT_TRUE(credutl_sid_eq(&after.user, &was.user));
    EXPECT_TRUE(credutl_sid_eq(&after.group, &was.group));

    // More groups than the record holds are refused.
    owner.count = CREDUTL_MAX_GROUPS + 1;
    // Only the count is raised and no group is added, so the refusal has to come from the count,
    // before the array is walked.
    EXPECT_EQ(run_err([&] { return update([&] { return db_vob_set_vob_owner(h(), &owner); }); }), 1);
}

// The search over directories made by the builder: each step's pair (0
// element: none) until the iteration ends.
class EvilTwins : public DbApiTest<S80> {
protected:
    using pair_t = std::tuple<tbs_dbid_t, tbs_dbid_t, tbs_dbid_t, tbs_dbid_t, tbs_dbid_t>;
    // Calls the search until its cursor returns to 0 and records every call, including those that
    // found nothing, so the size of the result is the number of steps. The limit of 50 ends a
    // search whose cursor never returns to 0.
    std::vector<pair_t> steps(tbs_dbid_t dir_element) {
        std::vector<pair_t> out;
        int32_t it = 0;
        do {
            // The 99 is a marker: a step that forgot to write the element would be counted as a
            // pair.
            tbs_dbid_t e = 99, v1 = 0, v2 = 0, o1 = 0, o2 = 0;
            EXPECT_EQ(db_ns_find_evil_twins(h(), dir_element, 0, &it, 1, &e, &v1, &v2, &o1, &o2), 0);
            out.push_back({e, v1, v2, o1, o2});
        } while (it != 0 && out.size() < 50);
        return out;
    }
    // Counts the steps with a nonzero element. Steps with elements 0, 7 and 0 give 1.
    static int pairs(const std::vector<pair_t> &s) {
        int n = 0;
        for (auto &p : s) n += std::get<0>(p) != 0;
        return n;
    }
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller carries
    // on with the entry missing.
    void enter(tbs_dbid_t dir_version, const char *name, tbs_dbid_t obj) {
        ASSERT_EQ(update([&] { return db_nsdir_ver_catalog_obj(h(), dir_version, name, obj); }), 0);
    }
};

TEST_F(EvilTwins, TwoObjectsUnderOneNameInTwoVersionsPair) {
    vob_builder b(h());
    const auto d = b.directory(2);
    const tbs_dbid_t x = b.element(1).element, y = b.element(1).element;
    enter(d.versions[0], "same", x);
    enter(d.versions[1], "same", y);
    const auto s = steps(d.element);
    ASSERT_EQ(pairs(s), 1);
    for (const pair_t &p : s) {
        if (!std::get<0>(p)) continue;
        EXPECT_EQ(std::get<0>(p), d.element);
        // The sums accept the two versions, and below them the two objects, in either order.
        EXPECT_EQ(std::get<1>(p) + std::get<2>(p), d.versions[0] + d.versions[1]);
        EXPECT_EQ(std::get<3>(p) + std::get<4>(p), x + y);
    }
    EXPECT_EQ(db_end_trans(h()), 0);
}

// The same name in three versions is no twin when it leads to the same object. Passing 0 in place
// of a directory element must find no pair either.
TEST_F(EvilTwins, OneObjectInEveryVersionNeverPairsWithItself) {
    vob_builder b(h());
    const auto d = b.directory(3);
    const tbs_dbid_t x = b.element(1).element;
    for (tbs_dbid_t v : d.versions) enter(v, "kept", x);
    EXPECT_EQ(pairs(steps(d.element)), 0);
    EXPECT_EQ(pairs(steps(0)), 0);
    EXPECT_EQ(db_end_trans(h()), 0);
}

TEST_F(EvilTwins, ManyEntriesTakeSeveralStepsAndTwoPairsTwo) {
    vob_builder b(h());
    const auto d = b.directory(2);
    for (int i = 0; i < 40; ++i) {
        const tbs_dbid_t x = b.element(1).element;
        const std::string n = "n" + std::to_string(i);
        // Even numbers go to the first version and odd ones to the second: n0 to versions[0], n1
        // to versions[1]. Each name occurs once, so nothing can pair.
        enter(d.versions[i % 2], n.c_str(), x);
    }
    const auto s = steps(d.element);
    // Steps of 16, 16 and 8 entries make at least three calls.
    EXPECT_GT(s.size(), 2u);  // 40 entries at 16 a step
    EXPECT_EQ(pairs(s), 0);
    ASSERT_EQ(db_end_trans(h()), 0);

    const tbs_dbid_t p = b.element(1).element, q = b.element(1).element;
    const tbs_dbid_t r = b.element(1).element, t = b.element(1).element;
    enter(d.versions[0], "twin1", p);
    enter(d.versions[1], "twin1", q);
    enter(d.versions[0], "twin2", r);
    enter(d.versions[1], "twin2", t);
    const auto s2 = steps(d.element);
    // The 40 single entries are still there and must add nothing. Exactly 2 also means that each
    // pair is reported once, not again with its versions swapped, which would give 4.
    EXPECT_EQ(pairs(s2), 2);
    EXPECT_EQ(db_end_trans(h()), 0);
}

}  // namespace
