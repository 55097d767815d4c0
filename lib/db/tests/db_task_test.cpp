// Tasks of schema 80: found or made by name and type, links kept once and
// counted, a task gone with its last link and with its objects, versions
// of an element listed once however many tasks they are in, the scan of all
// tasks by type and name pattern with its per-call limit, and schema 54's
// refusals.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/db/core/db__bra.h"
#include "lib/db/cm/db__task.h"
#include "lib/db/core/db__ver.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/tests/support/db_obj_support.h"

namespace {

// Each test builds one element with a main branch and two versions, then drives the schema 80 task
// functions directly and checks both what they return and what is left in the database. The
// helpers wrap each call in run, which must give 0, so a test body deals with results only.
// Listings are gathered batch by batch through a cursor that starts null and is null again when
// the listing is complete. A second, smaller fixture for schema 54 checks that the same operations
// are refused there.
constexpr vob_mtype_t kElem = 5, kVersion = 8, kBranch = 11, kBranchType = 14;
using V = std::vector<tbs_dbid_t>;

class Task : public ObjTest<S80> {
protected:
    using S = S80;
    // The order matters: M is created with the branch type bt, and it is sprouted from E before
    // the versions are appended to it. The versions get rising times, 1000 and 1001 seconds.
    void SetUp() override {
        ObjTest<S80>::SetUp();
        tbs_dbid_t bt = make(kBranchType, "main", 1);
        E = make(kElem, nullptr, 2);
        tbs_dbid_t M = make(kBranch, nullptr, 3, nullptr, bt);
        ASSERT_EQ(run([&] { db__bra_sprout_bra_80(h(), M, E, 0); }), 0);
        for (int i = 0; i < 2; ++i) {
            v[i] = make(kVersion, nullptr, 10 + uint32_t(i));
            tbs_timeval_t t{1000 + i, 0};
            ASSERT_EQ(run([&] { db__ver_append_ver_to_bra_80(h(), v[i], M, &t); }), 0);
        }
    }
    db_handle_t *h() { return ObjTest<S80>::h(); }
    // The two start values differ (99 in info, 77 in d), so the comparison fails if the call
    // leaves either one unset. A task that is not found is no error: with create 0 the result is 0
    // in both places.
    tbs_dbid_t find(int32_t create, vob_task_type_t type, const char *name) {
        vob_task_info_t info{99, type, const_cast<char *>(name)};
        tbs_dbid_t d = 77;
        EXPECT_EQ(run([&] { d = db__task_find_task_80(h(), create, &info); }), 0);
        EXPECT_EQ(info.dbid, d);
        return d;
    }
    void link(tbs_dbid_t obj, tbs_dbid_t task) {
        EXPECT_EQ(run([&] { db__task_link_object_80(h(), obj, task); }), 0);
    }
    int32_t unlink(tbs_dbid_t obj, tbs_dbid_t task) {
        int32_t r = -1;
        EXPECT_EQ(run([&] { r = db__task_unlink_object_80(h(), obj, task); }), 0);
        return r;
    }
    // Gives -1 when no task record has this dbid, so a test can tell a deleted task from one with
    // no links, which gives 0.
    int32_t link_count(tbs_dbid_t task) {
        if (d_lookup_key(S::TASK_F::dbid, &task, task_(), -1) != 0) return -1;
        int32_t n = -1;
        EXPECT_EQ(d_read_field(S::TASK_F::link_count, &n, task_(), -1), 0);
        return n;
    }
    dbe_task **task_() { return ObjTest<S80>::task(); }
    // Batches of max until the cursor closes; the sizes of the batches too.
    V all(int32_t max, const std::function<void(db__cursor_t **, tbs_dbid_t *, int32_t *)> &batch,
          std::vector<int32_t> *sizes = nullptr) {
        // An empty batch does not end the loop, only a closed cursor does. The limit of 100 calls
        // turns a cursor that never closes into a failed check instead of an endless test.
        V out;
        db__cursor_t *c = nullptr;
        for (int calls = 0; calls < 100; ++calls) {
            V buf(size_t(max), 0);
            int32_t n = -1;
            EXPECT_EQ(run([&] { batch(&c, buf.data(), &n); }), 0);
            out.insert(out.end(), buf.begin(), buf.begin() + n);
            if (sizes) sizes->push_back(n);
            if (!c) break;
        }
        EXPECT_EQ(c, nullptr);
        return out;
    }
    // Type 0 lists tasks of all types. The batch size of 2 makes an object with three tasks need
    // more than one batch.
    V tasks_of(tbs_dbid_t obj, vob_task_type_t type = 0) {
        return all(2, [&](db__cursor_t **c, tbs_dbid_t *o, int32_t *n) {
            db__task_find_tasks_by_obj_80(h(), obj, type, c, 2, o, n);
        });
    }
    tbs_dbid_t E = 0, v[2] = {};
};

TEST_F(Task, LinkingTwiceKeepsOneLinkAndTheLastUnlinkTakesTheTask) {
    // Taken before the task exists, so that the last check can show the count of strings back
    // where it started once the task has gone.
    const int base = strings();
    tbs_dbid_t t = find(1, 1, "fix-42");
    EXPECT_NE(t, 0u);
    EXPECT_EQ(link_count(t), 0);
    link(v[0], t);
    // Linking the same pair again succeeds but adds neither a record nor a count: both stay at 1.
    // A count of 2 would keep the task alive after its only link had gone.
    link(v[0], t);
    EXPECT_EQ(count(S::TASK_LINK), 1);
    EXPECT_EQ(link_count(t), 1);
    EXPECT_EQ(all(4, [&](db__cursor_t **c, tbs_dbid_t *o, int32_t *n) {
                  db__task_find_objs_by_task_80(h(), t, c, 4, o, n);
              }),
              V{v[0]});
    EXPECT_EQ(tasks_of(v[0]), V{t});
    vob_task_info_t info{};
    ASSERT_EQ(run([&] { db__task_get_task_80(h(), t, &info); }), 0);
    EXPECT_EQ(info.dbid, t);
    EXPECT_EQ(info.kind, 1);
    EXPECT_STREQ(info.name, "fix-42");
    db__task_free_task_80(&info);

    // This takes the only link, so the task record goes in the same call. The repeated unlink
    // below then gives 2, a result and not an error, since run still gives 0.
    EXPECT_EQ(unlink(v[0], t), 0);
    EXPECT_EQ(count(S::TASK), 0);
    EXPECT_EQ(find(0, 1, "fix-42"), 0u);
    EXPECT_EQ(unlink(v[0], t), 2);
    EXPECT_EQ(strings(), base);
}

TEST_F(Task, OneNameTwoTypesAreTwoTasks) {
    tbs_dbid_t a = find(1, 1, "T"), b = find(1, 2, "T");
    EXPECT_NE(a, b);
    EXPECT_EQ(find(0, 2, "T"), b);
    EXPECT_EQ(find(0, 1, "T"), a);
    EXPECT_EQ(find(0, 3, "T"), 0u);
    EXPECT_EQ(find(1, 2, "T"), b);  // found, not made again
    EXPECT_EQ(count(S::TASK), 2);
    link(E, a);
    link(E, b);
    // Type and name together identify a task, so E can be in both tasks named T. Without a type
    // both are listed, a before b; with type 2 only b is.
    EXPECT_EQ(tasks_of(E), (V{a, b}));
    EXPECT_EQ(tasks_of(E, 2), V{b});
}

TEST_F(Task, AVersionInThreeTasksIsListedOnce) {
    tbs_dbid_t t[3] = {find(1, 1, "a"), find(1, 1, "b"), find(1, 1, "c")};
    for (tbs_dbid_t x : t) link(v[0], x);
    link(v[1], t[1]);
    link(E, t[0]);  // not a version: no element
    // With a batch size of 1 the repeats of v[0] would fall into later batches, so this also
    // checks that a version is not listed again by a later call on the same cursor.
    for (int32_t max : {1, 2, 8}) {
        EXPECT_EQ(all(max, [&](db__cursor_t **c, tbs_dbid_t *o, int32_t *n) {
                      db__task_find_vers_by_elem_80(h(), E, c, max, o, n);
                  }),
                  (V{v[0], v[1]}))
            << max;
    }
    EXPECT_EQ(all(8, [&](db__cursor_t **c, tbs_dbid_t *o, int32_t *n) {
                  db__task_find_vers_by_elem_80(h(), v[0], c, 8, o, n);
              }),
              V{});

    // Deleting an object removes its links; a task left without links goes.
    tbs_dbid_t x = make(kBranchType, "x", 5);
    // Five links exist already: three of v[0], one of v[1] and one of E. This makes six, and
    // deleting x brings them back to five, leaving task c with v[0] alone.
    link(x, t[2]);
    ASSERT_EQ(run([&] { db__obj_delete_obj_80(h(), x); }), 0);
    EXPECT_EQ(count(S::TASK_LINK), 5);
    EXPECT_EQ(link_count(t[2]), 1);
    tbs_dbid_t v0 = v[0];
    // Takes the three links of v[0]. Task c had no other and goes, which link_count shows as -1; a
    // keeps E and b keeps v[1], so two links and two tasks remain.
    ASSERT_EQ(run([&] { db__task_remove_all_from_obj_80(h(), v0); }), 0);
    EXPECT_EQ(count(S::TASK_LINK), 2);
    EXPECT_EQ(count(S::TASK), 2);
    EXPECT_EQ(link_count(t[1]), 1);
    EXPECT_EQ(link_count(t[2]), -1);
}

TEST_F(Task, TheScanOfAllTasksLooksAtABoundedNumberPerCall) {
    V sevens, type2;
    for (int i = 0; i < 130; ++i) {
        std::string name = "task" + std::to_string(i);
        // Every third task, from task0 on, gets type 2 and the others type 1. The expected lists
        // are filled in creation order, and the scans must return that same order.
        tbs_dbid_t d = find(1, i % 3 == 0 ? 2 : 1, name.c_str());
        if (name.find("7") != std::string::npos) sevens.push_back(d);
        if (i % 3 == 0) type2.push_back(d);
    }
    std::vector<int32_t> sizes;
    auto scan = [&](vob_task_type_t type, const char *pattern) {
        // The helper only appends to sizes, so the batches of an earlier scan have to be dropped
        // first.
        sizes.clear();
        return all(2, [&](db__cursor_t **c, tbs_dbid_t *o, int32_t *n) {
            db__task_next_tasks_80(h(), type, pattern, c, 2, o, n);
        }, &sizes);
    };
    EXPECT_EQ(scan(0, "zzz"), V{});
    EXPECT_EQ(sizes, (std::vector<int32_t>{0, 0}));  // 128 tasks, then the last 2
    // The pattern matches anywhere in the name: task7, task17 and task70 all count.
    EXPECT_EQ(scan(0, "7"), sevens);
    EXPECT_EQ(scan(2, nullptr), type2);
    // Type 0 and a null pattern let every task through. 130 results in batches of 2 take at least
    // 65 calls, which stays under the helper's limit of 100.
    EXPECT_EQ(scan(0, nullptr).size(), 130u);
}

class Task54 : public ObjTest<S54> {
protected:
    db_handle_t *h() { return ObjTest<S54>::h(); }
};

TEST_F(Task54, EveryOperationButTheFreeIsRefused) {
    vob_task_info_t info{0, 1, const_cast<char *>("T")};
    db__cursor_t *c = nullptr;
    tbs_dbid_t out[2];
    int32_t n = 0;
    const std::function<void()> calls[] = {
        [&] { db__task_create_task_54(h(), &info); },
        [&] { db__task_find_task_54(h(), 1, &info); },
        [&] { db__task_get_task_54(h(), 1, &info); },
        [&] { db__task_link_object_54(h(), 1, 2); },
        [&] { db__task_unlink_object_54(h(), 1, 2); },
        [&] { db__task_remove_all_from_obj_54(h(), 1); },
        [&] { db__task_find_objs_by_task_54(h(), 1, &c, 2, out, &n); },
        [&] { db__task_find_tasks_by_obj_54(h(), 1, 0, &c, 2, out, &n); },
        [&] { db__task_find_vers_by_elem_54(h(), 1, &c, 2, out, &n); },
        [&] { db__task_next_tasks_54(h(), 0, nullptr, &c, 2, out, &n); },
    };
    for (const auto &call : calls) {
        std::string err;
        EXPECT_EQ(run(call, &err), 1);
        EXPECT_NE(err.find("Invalid RPC sent for current schema"), std::string::npos) << err;
        // Cleared after each call so that the next one does not start with a failure left by the
        // one before.
        h()->trans_failed = 0;
    }
    // The free is called directly, without run, and must accept an info with no name and leave the
    // name null.
    vob_task_info_t got{0, 0, nullptr};
    db__task_free_task_54(&got);
    EXPECT_EQ(got.name, nullptr);
}

}  // namespace
