// The exported task calls on schema 80: tasks created by name on first
// link and gone with their last, links counted once, an object's tasks by
// type, a task's objects, the versions of an element that carry tasks,
// and the scan limit of the task listing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/db/api/db6_task.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/vob_builder.h"

namespace {

using namespace db_test;

class TaskApi : public DbApiTest<S80> {
protected:
    void SetUp() override {
        DbApiTest<S80>::SetUp();
        vob_builder b(h());
        e = b.element(3);
        obj = b.object(kMtypeLabelType, "L");
    }
    static vob_task_info_t named(const char *name, int32_t type = 1) {
        return {0, type, const_cast<char *>(name)};
    }
    db_status_t associate(tbs_dbid_t o, std::vector<vob_task_info_t> *tasks, bool replace = false) {
        return update([&] {
            return db_obj_tasks_associate(h(), o, replace, int32_t(tasks->size()), tasks->data());
        });
    }
    // The object's tasks of the type as (dbid, name).
    std::vector<std::pair<tbs_dbid_t, std::string>> tasks_of(tbs_dbid_t o, int32_t type) {
        std::vector<std::pair<tbs_dbid_t, std::string>> out;
        int32_t it = 0, n = 0;
        do {
            vob_task_info_t got[2] = {};
            EXPECT_EQ(db_obj_get_tasks(h(), o, vob_task_type_t(type), &it, 2, got, &n), 0);
            for (int32_t i = 0; i < n; ++i) out.push_back({got[i].dbid, got[i].name});
            EXPECT_EQ(db_obj_free_tasks(h(), n, got), 0);
        } while (it != 0);
        return out;
    }
    std::vector<tbs_dbid_t> objs_of(vob_task_info_t *t) {
        return iterate(4, [&](int32_t *it, int32_t max, tbs_dbid_t *out, int32_t *n) {
            return db_task_get_objs(h(), t, it, max, out, n);
        });
    }
    vob_builder::element_t e;
    tbs_dbid_t obj = 0;
};

TEST_F(TaskApi, ATaskComesWithItsFirstLinkAndGoesWithItsLast) {
    std::vector<vob_task_info_t> t{named("fix-42")};
    ASSERT_EQ(associate(obj, &t), 0);
    const tbs_dbid_t task = t[0].dbid;
    EXPECT_NE(task, 0u);
    // Again by name: the same task, and one link however often it is made.
    std::vector<vob_task_info_t> again{named("fix-42"), named("fix-42")};
    ASSERT_EQ(associate(obj, &again), 0);
    EXPECT_EQ(again[0].dbid, task);
    EXPECT_EQ(again[1].dbid, task);
    vob_task_info_t by_name = named("fix-42");
    EXPECT_EQ(objs_of(&by_name), (std::vector<tbs_dbid_t>{obj}));
    EXPECT_EQ(by_name.dbid, task);

    // A name nobody has: nothing changes, result 0.
    vob_task_info_t missing = named("nope");
    EXPECT_EQ(update([&] { return db_obj_task_remove(h(), obj, 0, &missing); }), 0);
    EXPECT_EQ(missing.dbid, 0u);

    // One removal ends the one link, and the task with it.
    vob_task_info_t rm{task, 1, nullptr};
    EXPECT_EQ(update([&] { return db_obj_task_remove(h(), obj, 0, &rm); }), 0);
    vob_task_info_t gone = named("fix-42");
    EXPECT_TRUE(objs_of(&gone).empty());
    EXPECT_EQ(gone.dbid, 0u);
    EXPECT_TRUE(tasks_of(obj, 0).empty());
}

TEST_F(TaskApi, AnObjectsTasksByTypeAndReplaced) {
    std::vector<vob_task_info_t> t{named("a", 1), named("b", 2), named("c", 1)};
    ASSERT_EQ(associate(obj, &t), 0);
    using tl = std::vector<std::pair<tbs_dbid_t, std::string>>;
    EXPECT_EQ(tasks_of(obj, 0), (tl{{t[0].dbid, "a"}, {t[1].dbid, "b"}, {t[2].dbid, "c"}}));
    EXPECT_EQ(tasks_of(obj, 1), (tl{{t[0].dbid, "a"}, {t[2].dbid, "c"}}));
    EXPECT_EQ(tasks_of(obj, 2), (tl{{t[1].dbid, "b"}}));
    // One name, two types: two tasks.
    std::vector<vob_task_info_t> other{named("a", 2)};
    ASSERT_EQ(associate(e.element, &other), 0);
    EXPECT_NE(other[0].dbid, t[0].dbid);
    // Replace: only the new list stays; all: none.
    std::vector<vob_task_info_t> only{named("d", 3)};
    ASSERT_EQ(associate(obj, &only, true), 0);
    EXPECT_EQ(tasks_of(obj, 0), (tl{{only[0].dbid, "d"}}));
    vob_task_info_t unused{};
    EXPECT_EQ(update([&] { return db_obj_task_remove(h(), obj, 1, &unused); }), 0);
    EXPECT_TRUE(tasks_of(obj, 0).empty());
    // A task dbid that names nothing: 1 after message 103.
    std::vector<vob_task_info_t> bad{{987654, 1, nullptr}};
    std::string err;
    EXPECT_EQ(run_err([&] { return associate(obj, &bad); }, &err), 1);
    EXPECT_NE(err, "");
}

TEST_F(TaskApi, AVersionOnThreeTasksIsAnsweredOnce) {
    std::vector<vob_task_info_t> three{named("x"), named("y"), named("z")}, one{named("x")};
    ASSERT_EQ(associate(e.versions[1], &three), 0);
    ASSERT_EQ(associate(e.versions[2], &one), 0);
    const auto vers = iterate(1, [&](int32_t *it, int32_t max, tbs_dbid_t *out, int32_t *n) {
        return db_task_find_vers_by_elem(h(), e.element, it, max, out, n);
    });
    EXPECT_EQ(vers, (std::vector<tbs_dbid_t>{e.versions[1], e.versions[2]}));
}

TEST_F(TaskApi, APatternNobodyMatchesGoesOnPast128Tasks) {
    ASSERT_EQ(db_start_trans(h(), 2, 1), 0);
    std::vector<vob_task_info_t> many;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back("task" + std::to_string(i));
    for (const std::string &n : names) many.push_back(named(n.c_str()));
    ASSERT_EQ(db_obj_tasks_associate(h(), obj, 0, int32_t(many.size()), many.data()), 0);
    ASSERT_EQ(db_end_trans(h()), 0);

    int32_t it = 0, n = -1, steps = 0;
    vob_task_info_t out[8];
    ASSERT_EQ(db_task_next_tasks(h(), 0, "nobody", &it, 8, out, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_NE(it, 0);  // 172 tasks still to look at
    while (it != 0 && ++steps < 10) {
        ASSERT_EQ(db_task_next_tasks(h(), 0, "nobody", &it, 8, out, &n), 0);
        EXPECT_EQ(n, 0);
    }
    EXPECT_EQ(it, 0);
    // A pattern some names contain, every type.
    std::vector<std::string> got;
    do {
        ASSERT_EQ(db_task_next_tasks(h(), 0, "task29", &it, 8, out, &n), 0);
        for (int32_t i = 0; i < n; ++i) got.push_back(out[i].name);
        EXPECT_EQ(db_task_free_tasks(h(), n, out), 0);
    } while (it != 0);
    EXPECT_EQ(got, (std::vector<std::string>{"task29", "task290", "task291", "task292", "task293",
                                             "task294", "task295", "task296", "task297", "task298",
                                             "task299"}));
}

// A batch with no room is refused before anything is read.
TEST_F(TaskApi, ABatchOfNoRoomIsRefused) {
    for (int32_t max : {0, -1}) {
        SCOPED_TRACE(max);
        int32_t it = 0, n = 5;
        tbs_dbid_t out[1];
        std::string err;
        EXPECT_EQ(run_err([&] { return db_task_find_vers_by_elem(h(), e.element, &it, max, out, &n); }, &err), 1);
        EXPECT_NE(err.find("Internal error in \"lib\\db\\db6\""), std::string::npos) << err;
        EXPECT_EQ(it, 0);
        ASSERT_EQ(db_abort_trans(h()), 0);
    }
}

}  // namespace
