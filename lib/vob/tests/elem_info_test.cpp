// Element information records on a real database: one entry per dbid
// however it is reached, shared containers, the option flags, the subtree
// and checkouts, lookups of either kind of entry, a failing build.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db_trans.h"
#include "lib/vob/model/elem_info.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

// Main: versions 0, 1, 2 (1 and 2 share container "s/shared"), dev
// sprouted at 1 with one version in "s/dev", a checkout of main.
class ElemInfo : public vob_fixture {
protected:
    void SetUp() override {
        open("eleminfo", [&](db_handle_t *h, db_test::vob_builder &b) {
            e_ = b.element(3);
            // Sprouting from version 1 of main makes dev_ part of the subtree that a recursive
            // build from main must reach.
            dev_ = b.sprout(e_.versions[1], b.branch_type("dev"));
            dev_ver_ = b.append(dev_);
            ckout_ = b.checkout(e_.main);
            bare_ = b.element(2);
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_container_create(h, "s/shared", &shared_), 0);
            ASSERT_EQ(db_container_create(h, "s/dev", &dev_cont_), 0);
            // Only versions 1 and 2 and the dev version get a container; version 0 has none, so
            // its entry covers the case without one.
            ASSERT_EQ(db_ver_set_container(h, e_.versions[1], shared_), 0);
            ASSERT_EQ(db_ver_set_container(h, e_.versions[2], shared_), 0);
            ASSERT_EQ(db_ver_set_container(h, dev_ver_, dev_cont_), 0);
        });
    }
    // A set hides duplicates, so a test for one entry per dbid must compare n_vers as well.
    std::set<tbs_dbid_t> vers(const elem_info_t *r) {
        std::set<tbs_dbid_t> s;
        for (int i = 0; i < r->n_vers; ++i) s.insert(r->vers[i]->dbid);
        return s;
    }
    std::set<tbs_dbid_t> branches(const elem_info_t *r) {
        std::set<tbs_dbid_t> s;
        for (int i = 0; i < r->n_branches; ++i) s.insert(r->branches[i]->dbid);
        return s;
    }
    // No container is ever assigned to bare_, and its versions serve as dbids that a record of e_
    // must not know.
    db_test::vob_builder::element_t e_, bare_;
    tbs_dbid_t dev_ = 0, dev_ver_ = 0, ckout_ = 0, shared_ = 0, dev_cont_ = 0;
    test_clock clock_;
    call_hook hook_;
};

TEST_F(ElemInfo, OneEntryPerDbidAndOneEntryPerContainer) {
    // Version 1 can be reached three times: twice in this list and once by the recursion from
    // main. It must still give a single entry.
    const tbs_dbid_t given[] = {e_.versions[1], e_.versions[1], e_.versions[2]};
    elem_info_t *r = nullptr;
    ASSERT_EQ(elem_get_elem_info(v_, e_.element, 0, &e_.main, 1, given, 3, 1, &r), 0);
    // The checkout is absent, as this form of the call does not ask for checkouts.
    EXPECT_EQ(vers(r), (std::set<tbs_dbid_t>{e_.versions[0], e_.versions[1], e_.versions[2], dev_ver_}));
    EXPECT_EQ(r->n_vers, 4) << "a version given twice and reached through its branch";
    EXPECT_EQ(branches(r), (std::set<tbs_dbid_t>{e_.main, dev_}));
    EXPECT_EQ(r->n_conts, 2);
    elem_info_cont_t *c = nullptr;
    ASSERT_EQ(elem_info_get_cont(r, shared_, &c), 0);
    // The pathname is the container's name as it was created, with no pool in front.
    EXPECT_STREQ(c->pname, "s/shared");
    ASSERT_EQ(c->n_vers, 2);
    EXPECT_EQ((std::set<tbs_dbid_t>{c->vers[0]->dbid, c->vers[1]->dbid}),
              (std::set<tbs_dbid_t>{e_.versions[1], e_.versions[2]}));
    elem_info_entry_t *v = nullptr, *b = nullptr;
    ASSERT_EQ(elem_info_get_ver(r, e_.versions[2], &v), 0);
    // Pointer equality is meant: entries refer to the record's own container and branch entries,
    // so these links are valid only until the record is freed.
    EXPECT_EQ(v->cont, c);
    EXPECT_EQ(v->num, 2u);
    ASSERT_EQ(elem_info_get_branch(r, e_.main, &b), 0);
    EXPECT_EQ(v->branch, b);
    tbs_oid_t oid{};
    ASSERT_EQ(map_obj_get_oid(v_, e_.versions[2], &oid), 0);
    EXPECT_TRUE(tbs_oid_eq(&v->oid, &oid));
    ASSERT_EQ(map_obj_get_oid(v_, e_.element, &oid), 0);
    EXPECT_TRUE(tbs_oid_eq(&r->elem_oid, &oid));
    // Either kind of entry answers either lookup.
    ASSERT_EQ(elem_info_get_ver(r, dev_, &v), 0);
    EXPECT_EQ(v->dbid, dev_);
    EXPECT_EQ(v->is_branch, 1);
    EXPECT_EQ(elem_info_get_ver(r, bare_.versions[0], &v), 1002);
    // A failed lookup also clears the output, which still pointed at the entry of dev_.
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(elem_info_get_cont(r, 0x7777, &c), 1002);
    EXPECT_EQ(elem_info_free(&r), 0);
    EXPECT_EQ(r, nullptr);
    // Freeing sets the pointer to null, and a second free of that null pointer succeeds.
    EXPECT_EQ(elem_info_free(&r), 0);
    EXPECT_EQ(v_->tr_on, 0);
    EXPECT_EQ(v_->open_cursors, 0);
}

TEST_F(ElemInfo, OptionsRecursionAndCheckouts) {
    struct Case {
        const char *what;
        int options, recurse, ckouts;
        size_t n_vers;
        bool oids, links, nums;
    };
    // Without recursion main gives a branch entry and no versions. The subtree has 4, versions 0
    // to 2 plus the dev one, and checkouts add a fifth. Options 15 drops OIDs, branch links and
    // numbers but no entries.
    const Case cases[] = {
        {"plain branch", 0, 0, 0, 0, true, true, true},
        {"subtree", 0, 1, 0, 4, true, true, true},
        {"subtree and checkouts", 0, 1, 1, 5, true, true, true},
        {"options 15", 15, 1, 0, 4, false, false, false},
    };
    for (const Case &c : cases) {
        elem_info_t *r = nullptr;
        ASSERT_EQ(elem_get_elem_info_ckouts(v_, e_.element, c.options, &e_.main, 1, nullptr, 0, c.recurse,
                                            c.ckouts, &r), 0) << c.what;
        EXPECT_EQ(size_t(r->n_vers), c.n_vers) << c.what;
        if (c.ckouts) EXPECT_TRUE(vers(r).count(ckout_)) << c.what;
        EXPECT_EQ(r->n_conts, c.n_vers ? 2 : 0) << c.what << ": pathnames are read under any options";
        for (int i = 0; i < r->n_vers; ++i) {
            const elem_info_entry_t *v = r->vers[i];
            EXPECT_EQ(!tbs_oid_eq(&v->oid, &TBS_OID_NULL), c.oids) << c.what;
            EXPECT_EQ(v->branch != nullptr, c.links) << c.what;
            // Checked only when numbers are off: version 0 has number 0 in any case, so a nonzero
            // check would fail for it.
            if (!c.nums) EXPECT_EQ(v->num, 0u) << c.what;
            if (v->cont) EXPECT_NE(v->cont->pname, nullptr) << c.what;
        }
        for (int i = 0; i < r->n_branches; ++i)
            EXPECT_EQ(!tbs_oid_eq(&r->branches[i]->oid, &TBS_OID_NULL), c.oids) << c.what;
        elem_info_free(&r);
        EXPECT_EQ(v_->open_cursors, 0) << c.what;
    }
}

TEST_F(ElemInfo, NoContainersAndAFailedBuild) {
    elem_info_t *r = nullptr;
    ASSERT_EQ(elem_get_elem_info(v_, bare_.element, 0, &bare_.main, 1, nullptr, 0, 1, &r), 0);
    EXPECT_EQ(r->n_vers, 2);
    elem_info_cont_t *c = nullptr;
    // A record without containers must answer a container lookup with 1002 like any other miss.
    EXPECT_EQ(elem_info_get_cont(r, shared_, &c), 1002);
    elem_info_free(&r);
    // A database failure while reading a container: no record.
    hook_.answer("db_container_get_pname", 3);
    stderr_of([&] { EXPECT_NE(elem_get_elem_info(v_, e_.element, 0, &e_.main, 1, nullptr, 0, 1, &r), 0); });
    // The earlier free left r null, so this shows that a failed build hands out no partly built
    // record for the caller to free.
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(v_->tr_on, 0);
    EXPECT_EQ(v_->open_cursors, 0);
    take_error_log();
}

}  // namespace
