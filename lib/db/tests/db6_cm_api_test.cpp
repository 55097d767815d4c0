// The exported change-management calls on schema 80: folders and projects,
// streams with their members and subtrees, components and baselines,
// change-management activities and view links, timelines and the
// project-VOB record; how iterations end when their position goes; and
// the refusal of every non-free call on schema 54.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db6_cm_activity.h"
#include "lib/db/api/db6_folder.h"
#include "lib/db/api/db6_stream.h"
#include "lib/db/api/db6_timeline.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/vob_builder.h"

namespace {

using namespace db_test;
using ids = std::vector<tbs_dbid_t>;

// Object kinds handed to the builder. Some also come back from the calls: a stream's info reports
// kProject or kStream for its parent, and a baseline's info reports kComponent.
constexpr vob_mtype_t kComponent = 35, kFolder = 36, kProject = 37, kActivity = 38, kStream = 39,
                      kTimeline = 40, kBaseline = 41;
// Stands for an id without an object. Calls differ on it: timeline info gives 8, the view of an
// activity gives 0 with id 0, and a stream's legacy slots simply store it.
constexpr tbs_dbid_t kUnknown = 987652;

// The helpers are shared by both schemas through S. Each one checks its own calls with EXPECT and
// returns the new id, so a failed set shows up in the helper while the test carries on.
template <class S>
class CmApi : public DbApiTest<S> {
protected:
    // Ends a transaction of kind 1 still open on the handle before building, so a test can make
    // new objects straight after its reads.
    tbs_dbid_t obj(vob_mtype_t m) {
        if (this->h()->trans_kind == 1) EXPECT_EQ(db_end_trans(this->h()), 0);
        // The serial moves before use, so the first builder starts at 0x4100, the next at 0x4200,
        // and no two objects of a test share a starting serial.
        return vob_builder(this->h(), serial_ += 0x100).object(m);
    }
    db_status_t in_update(const std::function<db_status_t()> &f) { return this->update(f); }
    // Without a parent no info is set at all, so the folder stays as the builder made it.
    tbs_dbid_t folder(tbs_dbid_t parent = 0) {
        const tbs_dbid_t f = obj(kFolder);
        const vob_tqx_folder_info_t in{parent};
        if (parent) EXPECT_EQ(in_update([&] { return db_tqx_folder_set_info(this->h(), f, &in); }), 0);
        return f;
    }
    // A template project goes through its own setter with the same info;
    // db_tqx_folder_has_child_objs tells the two apart.
    tbs_dbid_t project(tbs_dbid_t f, bool templ = false) {
        const tbs_dbid_t p = obj(kProject);
        // The first field is the owning folder, which db_tqx_project_get_info hands back as dbid.
        const vob_tqx_project_info_t in{f, 0, 0};
        EXPECT_EQ(in_update([&] {
                      return templ ? db_tqx_project_template_set_info(this->h(), p, &in)
                                   : db_tqx_project_set_info(this->h(), p, &in);
                  }),
                  0);
        return p;
    }
    // The parent may be a project or another stream. Only its id is passed; the kind stays 0 here
    // and is still reported correctly by db_tqx_stream_get_info.
    tbs_dbid_t stream(tbs_dbid_t parent, bool templ = false) {
        const tbs_dbid_t s = obj(kStream);
        const vob_tqx_stream_info_t in{nullptr, parent, 0, 0};
        EXPECT_EQ(in_update([&] {
                      return templ ? db_tqx_stream_template_set_info(this->h(), s, &in)
                                   : db_tqx_stream_set_info(this->h(), s, &in);
                  }),
                  0);
        return s;
    }
    tbs_dbid_t activity(tbs_dbid_t s) {
        const tbs_dbid_t a = obj(kActivity);
        // No name and a zero word: only the stream is set, which reads back as dbid1.
        const vob_tqx_activity_info_t in{nullptr, s, 0, 0};
        EXPECT_EQ(in_update([&] { return db_tqx_activity_set_info(this->h(), a, &in); }), 0);
        return a;
    }
    // Deletes in an update of its own. The tests end their read transaction first and keep only
    // the iteration id across it.
    db_status_t remove(tbs_dbid_t o) { return in_update([&] { return db_obj_delete(this->h(), o); }); }
    // One step of a listing of max: its result, the entries and the id.
    struct step_t {
        db_status_t r;
        // Holds just the entries the call counted, so it is empty after a refusal as well as at a
        // plain end.
        ids got;
    };
    // Makes a single call and asserts nothing, unlike a full listing, so a test can change the VOB
    // between two steps and then look at the status and the id.
    template <class F>
    step_t step(int32_t *it, int32_t max, F &&f) {
        // At least one element, so that the call gets a real buffer even for a max of 0 or less.
        std::vector<tbs_dbid_t> out(size_t(max > 0 ? max : 1));
        // Starts at -1 so that a call which fails before writing its count yields no entries.
        int32_t n = -1;
        step_t s{f(it, max, out.data(), &n), {}};
        if (n > 0) s.got.assign(out.begin(), out.begin() + n);
        return s;
    }
    // Shared by all builders of one test; obj() raises it by 0x100 for each object.
    uint32_t serial_ = 0x4000;
};
using CmApi80 = CmApi<S80>;
using CmApi54 = CmApi<S54>;

// ---- folders and projects ----

TEST_F(CmApi80, FolderQuestions) {
    // Only a has a parent. b and lone stand apart, which gives the unrelated pair and the folder
    // without children.
    const tbs_dbid_t top = folder(), a = folder(top), b = folder(), lone = folder();
    struct row {
        tbs_dbid_t anc, of;
        int32_t answer;
    };
    // A folder counts as its own ancestor, a parent counts over its child, and neither the reverse
    // order nor an unrelated folder does.
    for (const row &r : {row{a, a, 1}, row{top, a, 1}, row{a, top, 0}, row{a, b, 0}}) {
        // 5 is neither answer, so a call that returns 0 without writing its result is caught.
        int32_t answer = 5;
        EXPECT_EQ(db_tqx_folder_is_ancestor(h(), r.anc, r.of, &answer), 0);
        EXPECT_EQ(answer, r.answer) << r.anc << " over " << r.of;
    }
    // Templates only do not count; a project does.
    project(lone, true);
    int32_t has = 5;
    EXPECT_EQ(db_tqx_folder_has_child_objs(h(), lone, &has), 0);
    EXPECT_EQ(has, 0);
    // top holds the folder a and as yet no project, so one child folder is enough for the answer
    // 1.
    EXPECT_EQ(db_tqx_folder_has_child_objs(h(), top, &has), 0);
    EXPECT_EQ(has, 1);
    // A parent that is no folder leaves the folder where it was.
    const tbs_dbid_t p = project(top);
    const vob_tqx_folder_info_t to_project{p};
    // The call returns 0 although it moves nothing, so the status alone proves little and the
    // owner has to be read back.
    EXPECT_EQ(in_update([&] { return db_tqx_folder_set_info(h(), a, &to_project); }), 0);
    vob_tqx_folder_info_t got{};
    EXPECT_EQ(db_tqx_folder_get_info(h(), a, &got), 0);
    EXPECT_EQ(got.owner, top);
    vob_tqx_project_info_t pinfo{};
    EXPECT_EQ(db_tqx_project_get_info(h(), p, &pinfo), 0);
    EXPECT_EQ(pinfo.dbid, top);
    EXPECT_EQ(pinfo.flag1, 0);
    EXPECT_EQ(db_end_trans(h()), 0);
}

// Subtree listings of folders in every batch size: each folder after
// those below it, the projects of each after those below it, the
// starting folder's own last.
TEST_F(CmApi80, FolderSubtreesInPostOrder) {
    // root holds f1 and f2, and f1 holds f11. Post-order therefore gives f11, f1, f2, with root
    // itself left out of the folder listing.
    const tbs_dbid_t root = folder(), f1 = folder(root), f11 = folder(f1), f2 = folder(root);
    const tbs_dbid_t p11 = project(f11), p1 = project(f1), p2 = project(f2), p0 = project(root);
    // The sizes cover one entry a step, steps that end inside a subtree, a step filled exactly by
    // the three folders, and everything at once. The joined result must not depend on them.
    for (int32_t max : {1, 2, 3, 8}) {
        SCOPED_TRACE(max);
        EXPECT_EQ(iterate(max, [&](int32_t *it, int32_t m, tbs_dbid_t *o, int32_t *n) {
                      return db_tqx_folder_get_child_folders_rec(h(), root, it, m, o, n);
                  }),
                  (ids{f11, f1, f2}));
        EXPECT_EQ(iterate(max, [&](int32_t *it, int32_t m, tbs_dbid_t *o, int32_t *n) {
                      return db_tqx_folder_get_child_projects_rec(h(), root, it, m, o, n);
                  }),
                  (ids{p11, p1, p2, p0}));
    }
    // A folder without child folders: nothing below; its projects alone.
    int32_t it = 0;
    auto r = step(&it, 4, [&](int32_t *i, int32_t m, tbs_dbid_t *o, int32_t *n) {
        return db_tqx_folder_get_child_folders_rec(h(), f2, i, m, o, n);
    });
    // An empty listing is a success that ends at once: status 0, no entries and id 0, so there is
    // nothing to close.
    EXPECT_EQ(r.r, 0);
    EXPECT_TRUE(r.got.empty());
    EXPECT_EQ(it, 0);
    EXPECT_EQ(iterate(4, [&](int32_t *i, int32_t m, tbs_dbid_t *o, int32_t *n) {
                  return db_tqx_folder_get_child_projects_rec(h(), f2, i, m, o, n);
              }),
              ids{p2});
    EXPECT_EQ(db_end_trans(h()), 0);
}

// How iterations end when what they stand on goes between two steps.
TEST_F(CmApi80, FolderIterationsWhoseGroundGoes) {
    // The member returned last: 8 and the id kept, for each direct listing.
    {
        const tbs_dbid_t f = folder();
        const tbs_dbid_t c1 = folder(f);
        // A second child keeps the iteration open after a step of one; without it the id could
        // already be 0.
        folder(f);
        int32_t it = 0;
        auto s1 = step(&it, 1, [&](int32_t *i, int32_t m, tbs_dbid_t *o, int32_t *n) {
            return db_tqx_folder_get_child_folders(h(), f, i, m, o, n);
        });
        ASSERT_EQ(s1.got, ids{c1});
        ASSERT_NE(it, 0);
        const int32_t kept = it;
        // The read transaction ends before the update, but the iteration id stays in use: the
        // later step with it answers 8 rather than starting afresh.
        ASSERT_EQ(db_end_trans(h()), 0);
        ASSERT_EQ(remove(c1), 0);
        auto s2 = step(&it, 1, [&](int32_t *i, int32_t m, tbs_dbid_t *o, int32_t *n) {
            return db_tqx_folder_get_child_folders(h(), f, i, m, o, n);
        });
        EXPECT_EQ(s2.r, 8);
        // The failing step does not clear the id, so the iteration still belongs to the caller and
        // has to be closed by hand.
        EXPECT_EQ(it, kept);
        EXPECT_EQ(db_cursor_close(h(), &it), 0);
        ASSERT_EQ(db_end_trans(h()), 0);
    }
    // The folder itself: registered on the first step only (1, message
    // 103) or on every step (8).
    struct row {
        const char *name;
        bool projects;
        // The status expected from the step made after the folder has gone.
        db_status_t second;
    };
    for (const row &r : {row{"child folders", false, 1}, row{"child projects", true, 8}}) {
        SCOPED_TRACE(r.name);
        const tbs_dbid_t f = folder();
        // Two members, so that a step of one leaves the iteration open for the second call.
        if (r.projects) project(f), project(f);
        else folder(f), folder(f);
        auto next = [&](int32_t *i, int32_t m, tbs_dbid_t *o, int32_t *n) {
            return r.projects ? db_tqx_folder_get_child_projects(h(), f, i, m, o, n)
                              : db_tqx_folder_get_child_folders(h(), f, i, m, o, n);
        };
        int32_t it = 0;
        ASSERT_EQ(step(&it, 1, next).r, 0);
        ASSERT_NE(it, 0);
        ASSERT_EQ(db_end_trans(h()), 0);
        // The members are collected by a separate iteration, which leaves the id in it alone. They
        // are deleted before the folder, all in one update, so the next step finds neither its
        // last member nor the folder.
        ASSERT_EQ(in_update([&] {
                      // The folder's record goes; its members stay behind.
                      ids members = iterate(8, [&](int32_t *i, int32_t m, tbs_dbid_t *o, int32_t *n) {
                          return next(i, m, o, n);
                      });
                      for (tbs_dbid_t d : members) EXPECT_EQ(db_obj_delete(h(), d), 0);
                      return db_obj_delete(h(), f);
                  }),
                  0);
        std::string err;
        // The two listings fail differently: child folders give 1 and name the lost folder in a
        // message, while child projects give 8 and print nothing.
        EXPECT_EQ(run_err([&] { return step(&it, 1, next).r; }, &err), r.second);
        if (r.second == 1)
            EXPECT_NE(err.find("Database identifier " + std::to_string(f) + " requested by client"),
                      std::string::npos)
                << err;
        else
            EXPECT_EQ(err, "");
        // Whether the id outlives the failure is left open here, so it is closed only when it is
        // not 0.
        if (it) {
            EXPECT_EQ(db_cursor_close(h(), &it), 0);
        }
        ASSERT_EQ(db_end_trans(h()), 0);
    }
    // Where a subtree step stopped: the iteration ends quietly.
    {
        const tbs_dbid_t root = folder(), f1 = folder(root), f2 = folder(root);
        int32_t it = 0;
        auto next = [&](int32_t *i, int32_t m, tbs_dbid_t *o, int32_t *n) {
            return db_tqx_folder_get_child_folders_rec(h(), root, i, m, o, n);
        };
        // With a max of 1 the step returns f1 and has already moved on to f2, so the position is
        // the folder to come and not the one last returned.
        ASSERT_EQ(step(&it, 1, next).got, ids{f1});
        ASSERT_NE(it, 0);
        ASSERT_EQ(db_end_trans(h()), 0);
        ASSERT_EQ(remove(f2), 0);  // the folder the step stopped at
        auto s = step(&it, 1, next);
        // Unlike a direct listing, which answers 8 when its last member goes, the subtree walk
        // reports success with no entries and sets the id to 0.
        EXPECT_EQ(s.r, 0);
        EXPECT_TRUE(s.got.empty());
        EXPECT_EQ(it, 0);
        ASSERT_EQ(db_end_trans(h()), 0);
    }
}

// A project's first stream and the streams below it; max 1 gives the first
// stream alone with the iteration open, also with nothing below it.
TEST_F(CmApi80, AProjectsStreamSubtree) {
    // p has the stream s1 with s11 below it. The expected order puts s1 before s11, the reverse of
    // the post-order used by the folder and stream subtree calls.
    const tbs_dbid_t f = folder(), p = project(f), s1 = stream(p), s11 = stream(s1);
    stream(p);  // a second child stream is not visited
    for (int32_t max : {1, 2, 8})
        EXPECT_EQ(iterate(max, [&](int32_t *it, int32_t m, tbs_dbid_t *o, int32_t *n) {
                      return db_tqx_project_get_child_streams_rec(h(), p, it, m, o, n);
                  }),
                  (ids{s1, s11}))
            << max;
    const tbs_dbid_t lone = project(f), only = stream(lone);
    int32_t it = 0;
    auto next = [&](int32_t *i, int32_t m, tbs_dbid_t *o, int32_t *n) {
        return db_tqx_project_get_child_streams_rec(h(), lone, i, m, o, n);
    };
    // The single stream fills the step of one, so the id stays set although nothing follows. It
    // takes a second, empty step to bring it to 0, and a caller must not read a non-zero id as a
    // promise of more.
    auto s = step(&it, 1, next);
    EXPECT_EQ(s.got, ids{only});
    EXPECT_NE(it, 0);
    s = step(&it, 1, next);
    EXPECT_TRUE(s.got.empty());
    EXPECT_EQ(it, 0);
    // Max below 1 is refused before anything is written.
    for (int32_t max : {0, -3}) {
        // 77 marks the buffer, so any write made before the refusal would show.
        tbs_dbid_t out = 77;
        int32_t n = 0, id = 0;
        std::string err;
        EXPECT_EQ(run_err([&] { return db_tqx_project_get_child_streams_rec(h(), p, &id, max, &out, &n); }, &err),
                  1);
        // The text is matched only up to the word line, so the test does not depend on where in
        // the source the check stands.
        EXPECT_NE(err.find("Internal error in \"lib\\db\\db6\" line "), std::string::npos) << err;
        EXPECT_EQ(out, 77u);
        EXPECT_EQ(id, 0);
    }
    EXPECT_EQ(db_end_trans(h()), 0);
}

// ---- streams ----

TEST_F(CmApi80, StreamParentsProjectsAndLegacySlots) {
    const tbs_dbid_t f = folder(), p = project(f), s = stream(p), t = stream(p, true);
    // A chain of three streams below s, so that finding the project of a11 means climbing through
    // a1, a and s before reaching p.
    const tbs_dbid_t a = stream(s), a1 = stream(a), a11 = stream(a1);
    struct row {
        tbs_dbid_t stream, parent;
        vob_mtype_t kind;
        tbs_boolean_t flag;
    };
    // The flag is 1 only for the stream set through the template call. The kind follows from the
    // parent: p gives kProject and s gives kStream, although the setter was passed 0 for it.
    for (const row &r : {row{t, p, kProject, 1}, row{s, p, kProject, 0}, row{a, s, kStream, 0}}) {
        vob_tqx_stream_info_t info{};
        ASSERT_EQ(db_tqx_stream_get_info(h(), r.stream, &info), 0);
        EXPECT_EQ(info.dbid, r.parent);
        EXPECT_EQ(info.mtype, r.kind);
        EXPECT_EQ(info.flag, r.flag);
        // Each info that was read is given back through its own free call before the structure is
        // used again.
        EXPECT_EQ(db_tqx_stream_free_info(h(), &info), 0);
    }
    tbs_dbid_t found = 0;
    EXPECT_EQ(db_tqx_stream_get_project(h(), a11, &found), 0);
    EXPECT_EQ(found, p);
    EXPECT_EQ(db_tqx_stream_get_project(h(), t, &found), 0);
    EXPECT_EQ(found, p);
    // A new parent for a stream that has one changes nothing.
    const tbs_dbid_t b = stream(s);
    // Asks for two changes at once: the new name is taken, the new parent b is ignored, and the
    // call still returns 0.
    const vob_tqx_stream_info_t move{const_cast<char *>("renamed"), b, 0, 0};
    EXPECT_EQ(in_update([&] { return db_tqx_stream_set_info(h(), a1, &move); }), 0);
    vob_tqx_stream_info_t info{};
    ASSERT_EQ(db_tqx_stream_get_info(h(), a1, &info), 0);
    EXPECT_EQ(info.dbid, a);
    EXPECT_STREQ(info.name, "renamed");
    EXPECT_EQ(db_tqx_stream_free_info(h(), &info), 0);
    // Legacy slots: set (x, y, z) reads (z, x, y); setting what was read
    // rotated back keeps them.
    ASSERT_EQ(in_update([&] { return db_tqx_stream_set_legacy_info(h(), s, f, p, t); }), 0);
    tbs_dbid_t x = 0, y = 0, z = 0;
    ASSERT_EQ(db_tqx_stream_get_legacy_info(h(), s, &x, &y, &z), 0);
    EXPECT_EQ((ids{x, y, z}), (ids{t, f, p}));
    // The slots read as x = t, y = f, z = p, so passing y, z, x stores f, p, t again, the order of
    // the first call. Passing x, y, z instead would shift every slot by one.
    ASSERT_EQ(in_update([&] { return db_tqx_stream_set_legacy_info(h(), s, y, z, x); }), 0);
    ASSERT_EQ(db_tqx_stream_get_legacy_info(h(), s, &x, &y, &z), 0);
    EXPECT_EQ((ids{x, y, z}), (ids{t, f, p}));
    EXPECT_EQ(in_update([&] { return db_tqx_stream_set_legacy_info(h(), s, kUnknown, 0, 0); }), 0)
        << "slots are stored without a lookup";
    EXPECT_EQ(db_end_trans(h()), 0);
}

// A stream with children A (child A1) and B, each with activities.
TEST_F(CmApi80, StreamSubtreesInPostOrder) {
    const tbs_dbid_t p = project(folder()), s = stream(p), A = stream(s), A1 = stream(A), B = stream(s);
    ids acts;
    // The activities are made in the order the walk should return them: two of A1, one of A, one
    // of B, then two of s itself. That lets acts serve as the expected list.
    for (tbs_dbid_t at : {A1, A1, A, B, s, s}) acts.push_back(activity(at));
    // 3 is exactly the number of streams below s and 6 the number of activities, so a step that
    // ends level with the listing is covered for both.
    for (int32_t max : {1, 2, 3, 6, 8}) {
        SCOPED_TRACE(max);
        EXPECT_EQ(iterate(max, [&](int32_t *it, int32_t m, tbs_dbid_t *o, int32_t *n) {
                      return db_tqx_stream_get_child_streams_rec(h(), s, it, m, o, n);
                  }),
                  (ids{A1, A, B}));
        EXPECT_EQ(iterate(max, [&](int32_t *it, int32_t m, tbs_dbid_t *o, int32_t *n) {
                      return db_tqx_stream_get_child_activities_rec(h(), s, it, m, o, n);
                  }),
                  acts);
        // Without child streams: exactly its own activities.
        EXPECT_EQ(iterate(max, [&](int32_t *it, int32_t m, tbs_dbid_t *o, int32_t *n) {
                      return db_tqx_stream_get_child_activities_rec(h(), A1, it, m, o, n);
                  }),
                  (ids{acts[0], acts[1]}));
    }
    // The direct listing stops at the first level, so A1 is missing here.
    EXPECT_EQ(iterate(8, [&](int32_t *it, int32_t m, tbs_dbid_t *o, int32_t *n) {
                  return db_tqx_stream_get_child_streams(h(), s, it, m, o, n);
              }),
              (ids{A, B}));
    int32_t has = 5;
    // A1 has activities but no streams below it, so activities alone make the answer 1.
    EXPECT_EQ(db_tqx_stream_has_child_objs(h(), A1, &has), 0);
    EXPECT_EQ(has, 1);
    const tbs_dbid_t empty = stream(p);
    EXPECT_EQ(db_tqx_stream_has_child_objs(h(), empty, &has), 0);
    EXPECT_EQ(has, 0);
    // Modification counts come with the activities.
    int32_t count = 0;
    // Only the second activity of A1 is counted up, so the listing below must give 0 for acts[0]
    // and 1 for acts[1].
    ASSERT_EQ(in_update([&] { return db_tqx_activity_increment_cset_count(h(), acts[1], &count); }), 0);
    int32_t it = 0, n = 0;
    vob_tqx_activity_modcount_t mc[4] = {};
    // Four places for two entries: the listing ends within this step and leaves the id at 0.
    ASSERT_EQ(db_tqx_stream_get_child_activities_with_modcount(h(), A1, &it, 4, mc, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(mc[0].dbid, acts[0]);
    EXPECT_EQ(mc[0].word, 0u);
    EXPECT_EQ(mc[1].dbid, acts[1]);
    EXPECT_EQ(mc[1].word, 1u);
    EXPECT_EQ(it, 0);
    EXPECT_EQ(db_end_trans(h()), 0);
}

// A child stream returned last goes: 8 and the id unchanged.  The stream
// itself goes: child streams (every step) 8, child activities (first step
// only) 1 with message 103.
TEST_F(CmApi80, StreamIterationsWhoseGroundGoes) {
    const tbs_dbid_t p = project(folder()), s = stream(p), c1 = stream(s);
    stream(s);
    int32_t it = 0;
    // Builds the listing call for one stream. The stream is captured by value because the
    // parameter is gone by the time step() runs the inner lambda.
    auto children = [&](tbs_dbid_t of) {
        return [this, of](int32_t *i, int32_t m, tbs_dbid_t *o, int32_t *n) {
            return db_tqx_stream_get_child_streams(h(), of, i, m, o, n);
        };
    };
    ASSERT_EQ(step(&it, 1, children(s)).got, ids{c1});
    const int32_t kept = it;
    ASSERT_EQ(db_end_trans(h()), 0);
    ASSERT_EQ(remove(c1), 0);
    // The deleted stream was the position of the iteration, so the step fails with 8 although
    // another child of s still exists.
    EXPECT_EQ(step(&it, 1, children(s)).r, 8);
    EXPECT_EQ(it, kept);
    EXPECT_EQ(db_cursor_close(h(), &it), 0);
    ASSERT_EQ(db_end_trans(h()), 0);

    struct row {
        const char *name;
        bool activities;
        db_status_t second;
    };
    // Child streams answer 8 here while child folders of a folder answer 1 in the same situation,
    // so the result cannot be carried over from one listing to another.
    for (const row &r : {row{"child streams", false, 8}, row{"child activities", true, 1}}) {
        SCOPED_TRACE(r.name);
        // Each row deletes its stream, so it works on a fresh one below p.
        const tbs_dbid_t gone = stream(p);
        ids members;
        for (int i = 0; i < 2; ++i) members.push_back(r.activities ? activity(gone) : stream(gone));
        auto next = [&](int32_t *i, int32_t m, tbs_dbid_t *o, int32_t *n) {
            return r.activities ? db_tqx_stream_get_child_activities(h(), gone, i, m, o, n)
                                : db_tqx_stream_get_child_streams(h(), gone, i, m, o, n);
        };
        it = 0;
        ASSERT_EQ(step(&it, 1, next).r, 0);
        ASSERT_NE(it, 0);
        ASSERT_EQ(db_end_trans(h()), 0);
        // Members go before the stream and in the same update, so the next step sees all of them
        // gone together.
        ASSERT_EQ(in_update([&] {
                      for (tbs_dbid_t d : members) EXPECT_EQ(db_obj_delete(h(), d), 0);
                      return db_obj_delete(h(), gone);
                  }),
                  0);
        std::string err;
        EXPECT_EQ(run_err([&] { return step(&it, 1, next).r; }, &err), r.second);
        // Compares two truths, so one line checks both that the message comes with status 1 and
        // that it is absent with status 8.
        EXPECT_EQ(err.find("Database identifier " + std::to_string(gone)) != std::string::npos, r.second == 1)
            << err;
        if (it) {
            EXPECT_EQ(db_cursor_close(h(), &it), 0);
        }
        ASSERT_EQ(db_end_trans(h()), 0);
    }
}

// ---- components, baselines, timelines ----

TEST_F(CmApi80, BaselineListsAndChangeSets) {
    const tbs_dbid_t c = obj(kComponent), b = obj(kBaseline), tl = obj(kTimeline);
    // The first time needs more than 32 bits, so a store that kept only the low half would fail
    // the comparison. The second entry carries a plain number as its id and must come back the
    // same.
    const vob_baseline_t cb[] = {{time_t(0x1234567890), b}, {time_t(5), 17}};
    ASSERT_EQ(in_update([&] { return db_tqx_component_set_baseline(h(), c, 2, cb); }), 0);
    int32_t n = 0;
    vob_baseline_t *got = nullptr;
    ASSERT_EQ(db_tqx_component_get_baseline(h(), c, &n, &got), 0);
    ASSERT_EQ(n, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(got[i].time, cb[i].time);
        EXPECT_EQ(got[i].dbid, cb[i].dbid);
    }
    // The list comes from the get call, and the caller hands it back with the count it was given.
    EXPECT_EQ(db_tqx_component_free_baseline(h(), n, got), 0);
    // A timeline keeps all four words of every entry.
    const vob_timeline_t te[] = {{time_t(0x7edcba9876), 3, b}, {time_t(-2), 2, 0xfffffff0u}};
    ASSERT_EQ(in_update([&] { return db_tqx_timeline_set_baseline(h(), tl, 2, te); }), 0);
    vob_timeline_t *tgot = nullptr;
    ASSERT_EQ(db_tqx_timeline_get_baseline(h(), tl, &n, &tgot), 0);
    ASSERT_EQ(n, 2);
    // Compares raw bytes, so a cut time, a lost sign on -2 or a changed high id such as 0xfffffff0
    // all show up.
    EXPECT_EQ(std::memcmp(tgot, te, sizeof te), 0);
    EXPECT_EQ(db_tqx_timeline_free_baseline(h(), n, tgot), 0);
    // A set replaces the whole list, so a count of 0 with no array clears the two entries stored
    // before.
    ASSERT_EQ(in_update([&] { return db_tqx_timeline_set_baseline(h(), tl, 0, nullptr); }), 0);
    ASSERT_EQ(db_tqx_timeline_get_baseline(h(), tl, &n, &tgot), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(db_tqx_timeline_free_baseline(h(), n, tgot), 0);
    // A baseline's change set: count 0 reads back empty; entries come back
    // from the allocator the free call gives them to.
    const vob_checkpoint_cset_list_t cs[] = {{b, 7}, {c, 9}, {tl, 0}};
    // 3 comes first so that the count of 0 has something to clear; an empty result on a new
    // baseline would not show that the set replaces the old entries.
    for (int32_t count : {3, 0}) {
        ASSERT_EQ(in_update([&] { return db_tqx_baseline_set_changeset(h(), b, count, cs); }), 0);
        vob_checkpoint_cset_list_t *e = nullptr;
        int32_t m = -1;
        ASSERT_EQ(db_tqx_baseline_get_changeset(h(), b, &m, &e), 0);
        ASSERT_EQ(m, count);
        for (int32_t i = 0; i < m; ++i) {
            EXPECT_EQ(e[i].dbid, cs[i].dbid);
            EXPECT_EQ(e[i].word, cs[i].word);
        }
        EXPECT_EQ(db_tqx_baseline_free_changeset(h(), m, e), 0);
    }
    // A baseline of a component, then of a timeline: the timeline answers.
    vob_tqx_baseline_info_t bi{c, 0, const_cast<char *>("one"), nullptr};
    ASSERT_EQ(in_update([&] { return db_tqx_baseline_set_info(h(), b, &bi); }), 0);
    vob_tqx_baseline_info_t out{};
    ASSERT_EQ(db_tqx_baseline_get_info(h(), b, &out), 0);
    EXPECT_EQ(out.dbid, c);
    // The kind was passed as 0, so kComponent here is taken from the object c itself.
    EXPECT_EQ(out.mtype, kComponent);
    EXPECT_STREQ(out.str1, "one");
    // The second string was set as null and may come back as null or as an empty string; callers
    // have to accept both.
    EXPECT_TRUE(out.str2 == nullptr || *out.str2 == 0);
    EXPECT_EQ(db_tqx_baseline_free_info(h(), &out), 0);
    EXPECT_EQ(db_end_trans(h()), 0);
}

// Timelines belong to their first stream; has_child_baselines looks at
// the entries' kinds.
TEST_F(CmApi80, TimelinesKeepTheirFirstStream) {
    const tbs_dbid_t p = project(folder()), s = stream(p), s2 = stream(p), tl = obj(kTimeline);
    // Both sets return 0, but only the first takes effect: s stays the owner and lists the
    // timeline.
    for (tbs_dbid_t to : {s, s2}) {
        const vob_tqx_timeline_info_t in{to};
        ASSERT_EQ(in_update([&] { return db_tqx_timeline_set_info(h(), tl, &in); }), 0);
    }
    vob_tqx_timeline_info_t got{};
    ASSERT_EQ(db_tqx_timeline_get_info(h(), tl, &got), 0);
    EXPECT_EQ(got.owner, s);
    EXPECT_EQ(iterate(4, [&](int32_t *it, int32_t m, tbs_dbid_t *o, int32_t *n) {
                  return db_tqx_stream_get_child_timelines(h(), s, it, m, o, n);
              }),
              ids{tl});
    int32_t has = 5;
    const vob_timeline_t arrows[] = {{time_t(1), 1, 5}, {time_t(2), 2, 6}};
    ASSERT_EQ(in_update([&] { return db_tqx_timeline_set_baseline(h(), tl, 2, arrows); }), 0);
    EXPECT_EQ(db_tqx_stream_has_child_baselines(h(), s, &has), 0);
    EXPECT_EQ(has, 0);
    // Differs from arrows only in the second word of the last entry, 3 instead of 2. That alone
    // turns the answer from 0 to 1; the number of entries plays no part.
    const vob_timeline_t base[] = {{time_t(1), 1, 5}, {time_t(2), 3, 6}};
    ASSERT_EQ(in_update([&] { return db_tqx_timeline_set_baseline(h(), tl, 2, base); }), 0);
    EXPECT_EQ(db_tqx_stream_has_child_baselines(h(), s, &has), 0);
    EXPECT_EQ(has, 1);
    vob_tqx_timeline_info_t none{};
    EXPECT_EQ(db_tqx_timeline_get_info(h(), kUnknown, &none), 8);
    EXPECT_EQ(db_end_trans(h()), 0);
}

// The record can be set once. A later set reports success and changes nothing, so a caller that
// needs to know what is stored has to read it back.
TEST_F(CmApi80, TheProjectVobRecordKeepsItsFirstValues) {
    vob_tqx_pvob_info_t first{}, second{}, got{};
    first.dbid1 = 11;
    first.dbid2 = 12;
    // A value deep in the uuid array, so the byte comparison at the end covers more than the two
    // leading ids.
    first.uuids[7].time_low = 0x77;
    second.dbid1 = 21;
    got.dbid1 = 99;
    // Before the first set the read gives 2 and leaves the caller's structure alone, which the 99
    // shows.
    EXPECT_EQ(db_vob_get_tqx_pvob_info(h(), &got), 2);
    EXPECT_EQ(got.dbid1, 99u);
    ASSERT_EQ(in_update([&] { return db_vob_set_tqx_pvob_info(h(), &first); }), 0);
    ASSERT_EQ(in_update([&] { return db_vob_set_tqx_pvob_info(h(), &second); }), 0);
    EXPECT_EQ(db_vob_get_tqx_pvob_info(h(), &got), 0);
    EXPECT_EQ(std::memcmp(&got, &first, sizeof got), 0);
    EXPECT_EQ(db_end_trans(h()), 0);
}

// ---- change-management activities and view links ----

TEST_F(CmApi80, ActivityCountsChangeSetsAndStreams) {
    const tbs_dbid_t p = project(folder()), s = stream(p), s2 = stream(p), a = activity(s);
    // The call hands back the count after raising it, so a new activity gives 1 and then 2.
    for (int32_t want : {1, 2}) {
        int32_t n = 0;
        ASSERT_EQ(in_update([&] { return db_tqx_activity_increment_cset_count(h(), a, &n); }), 0);
        EXPECT_EQ(n, want);
    }
    // Setting the count to its present value 2 is accepted, while going down to 1 is refused with
    // an internal error. The info read below still shows 2.
    EXPECT_EQ(in_update([&] { return db_tqx_activity_cset_set_count(h(), a, 2); }), 0);
    std::string err;
    EXPECT_EQ(run_err([&] { return in_update([&] { return db_tqx_activity_cset_set_count(h(), a, 1); }); }, &err), 1);
    EXPECT_NE(err.find("Internal error in "), std::string::npos) << err;
    vob_tqx_activity_info_t info{};
    ASSERT_EQ(db_tqx_activity_get_info(h(), a, &info), 0);
    EXPECT_EQ(info.dbid1, s);
    EXPECT_EQ(info.word, 2u);
    EXPECT_EQ(db_tqx_activity_free_info(h(), &info), 0);
    // An info of nothing changes nothing.
    const vob_tqx_activity_info_t nothing{nullptr, 0, 0, 0};
    // A null name, stream 0 and word 0 mean no change rather than clear, so neither the stream nor
    // the count can be reset this way.
    ASSERT_EQ(in_update([&] { return db_tqx_activity_set_info(h(), a, &nothing); }), 0);
    ASSERT_EQ(db_tqx_activity_get_info(h(), a, &info), 0);
    EXPECT_EQ(info.dbid1, s);
    EXPECT_EQ(info.word, 2u);
    EXPECT_EQ(db_tqx_activity_free_info(h(), &info), 0);
    struct row {
        tbs_dbid_t stream;
        int32_t answer;
    };
    for (const row &r : {row{s, 1}, row{s2, 0}}) {
        int32_t answer = 5;
        EXPECT_EQ(db_tqx_activity_is_parent_stream(h(), r.stream, a, &answer), 0);
        EXPECT_EQ(answer, r.answer);
    }
    // Change sets: replaced whole, count 0 leaves none.
    const vob_timeline_t cs[] = {{time_t(3), 3, s}};
    int32_t has = 5;
    ASSERT_EQ(in_update([&] { return db_tqx_activity_set_changeset(h(), a, 1, cs); }), 0);
    EXPECT_EQ(db_tqx_activity_has_changeset(h(), a, &has), 0);
    EXPECT_EQ(has, 1);
    ASSERT_EQ(in_update([&] { return db_tqx_activity_set_changeset(h(), a, 0, nullptr); }), 0);
    EXPECT_EQ(db_tqx_activity_has_changeset(h(), a, &has), 0);
    EXPECT_EQ(has, 0);
    int32_t n = -1;
    vob_timeline_t *got = nullptr;
    // An activity without a change set still reads with status 0 and a count of 0, and its result
    // goes through the free call like any other.
    ASSERT_EQ(db_tqx_activity_get_changeset(h(), a, &n, &got), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(db_tqx_activity_free_changeset(h(), n, got), 0);
    // With a max of 1 the one activity fills the first step; the joined listing must still hold it
    // just once.
    EXPECT_EQ(iterate(1, [&](int32_t *it, int32_t m, tbs_dbid_t *o, int32_t *k) {
                  return db_tqx_activity_get_all_activities(h(), it, m, o, k);
              }),
              ids{a});
    EXPECT_EQ(db_end_trans(h()), 0);
}

TEST_F(CmApi80, ViewLinksAndTheirListings) {
    // A builder with its own serial, well away from the fixture's: the five objects made through
    // the helpers use 0x4100 to 0x4500.
    vob_builder b(h(), 0x8800);
    // The links count on the well-known users of activities and streams.
    for (int32_t slot : {59, 60}) {
        const tbs_dbid_t u = b.object(32);
        ASSERT_EQ(update([&] { return db_set_wk_obj(h(), slot, u); }), 0);
    }
    const tbs_dbid_t v1 = b.view("v1"), v2 = b.view("v2"), v3 = b.view("v3");
    const tbs_dbid_t p = project(folder()), s = stream(p), s2 = stream(p), a = activity(s);
    // A view without a stream is no error: the call returns 0 and writes id 0, which the starting
    // 77 tells apart from no write at all.
    auto stream_of = [&](tbs_dbid_t v) {
        tbs_dbid_t got = 77;
        EXPECT_EQ(db_tqx_view_get_stream(h(), v, &got), 0);
        return got;
    };
    EXPECT_EQ(stream_of(v1), 0u);
    // v1 works on the activity: the view's own reference outlives its
    // stream link.
    ASSERT_EQ(in_update([&] { return db_tqx_view_set_activity(h(), v1, a); }), 0);
    ASSERT_EQ(in_update([&] { return db_tqx_view_set_stream(h(), v1, s); }), 0);
    // The view already has s, so this set returns 0 and is ignored. To change streams the old link
    // has to be removed first, as the next calls do.
    ASSERT_EQ(in_update([&] { return db_tqx_view_set_stream(h(), v1, s2); }), 0);
    EXPECT_EQ(stream_of(v1), s);
    ASSERT_EQ(in_update([&] { return db_tqx_view_remove_stream(h(), v1); }), 0);
    ASSERT_EQ(in_update([&] { return db_tqx_view_set_stream(h(), v1, s2); }), 0);
    EXPECT_EQ(stream_of(v1), s2);
    // Removing an activity that is not there changes nothing.
    ASSERT_EQ(in_update([&] { return db_tqx_view_remove_activity(h(), v2); }), 0);
    tbs_dbid_t view = 0;
    EXPECT_EQ(db_tqx_view_get_activity(h(), v2, &view), 0);
    EXPECT_EQ(view, 0u);
    // The activity link was set before the stream link came and went, and it still leads back to
    // v1.
    EXPECT_EQ(db_tqx_activity_get_view(h(), a, &view), 0);
    EXPECT_EQ(view, v1);
    // An unknown activity gives status 0 and id 0, the same answer as an activity without a view,
    // so the two cannot be told apart here.
    EXPECT_EQ(db_tqx_activity_get_view(h(), kUnknown, &view), 0);
    EXPECT_EQ(view, 0u);
    // A link made behind an iteration's position comes in a later step.
    int32_t it = 0, n = -1;
    vob_tqx_view_assoc_t out[2] = {};
    // v1 has the only stream link. It fills the step of one, so the id stays open even though no
    // other link exists yet.
    ASSERT_EQ(db_tqx_view_get_all_stream_assocs(h(), &it, 1, out, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(out[0].dbid, v1);
    EXPECT_EQ(out[0].word, s2);
    ASSERT_NE(it, 0);
    ASSERT_EQ(db_end_trans(h()), 0);
    ASSERT_EQ(in_update([&] { return db_tqx_view_set_stream(h(), v3, s); }), 0);
    // The step goes on after v1, finds the link of v3 made in between and, with a place left over,
    // ends the iteration with id 0.
    ASSERT_EQ(db_tqx_view_get_all_stream_assocs(h(), &it, 2, out, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(out[0].dbid, v3);
    EXPECT_EQ(out[0].word, s);
    EXPECT_EQ(it, 0);
    // v1 moved to s2, so v3 is the only view listed for s.
    EXPECT_EQ(iterate(4, [&](int32_t *i, int32_t m, tbs_dbid_t *o, int32_t *k) {
                  return db_tqx_stream_get_views(h(), s, i, m, o, k);
              }),
              ids{v3});
    // Reuses the id, which the finished stream listing left at 0, so this starts a new iteration.
    ASSERT_EQ(db_tqx_view_get_all_activity_assocs(h(), &it, 2, out, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(out[0].dbid, v1);
    EXPECT_EQ(out[0].word, a);
    EXPECT_EQ(db_end_trans(h()), 0);
    // No links at all: count 0 and the end on the first step.
    ASSERT_EQ(in_update([&] {
                  // Checked on its own, because the update returns only the status of the second
                  // removal.
                  EXPECT_EQ(db_tqx_view_remove_stream(h(), v1), 0);
                  return db_tqx_view_remove_stream(h(), v3);
              }),
              0);
    // A fresh start, independent of how the activity listing left the id.
    it = 0;
    ASSERT_EQ(db_tqx_view_get_all_stream_assocs(h(), &it, 2, out, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(it, 0);
    EXPECT_EQ(db_end_trans(h()), 0);
}

// ---- schema 54 ----

// Every non-free call prints message 87 with the client and the directory
// and is refused; the frees work.
TEST_F(CmApi54, EveryCallButTheFreesIsRefused) {
    // The message names both the client and the directory of the VOB, so the whole line up to the
    // directory is compared.
    const std::string m87 = "Invalid RPC sent for current schema from 'tester' for VOB " + dir_;
    tbs_dbid_t d = 0, out[4];
    int32_t it = 0, n = 0, answer = 0;
    vob_tqx_folder_info_t fi{};
    vob_tqx_project_info_t pi{};
    vob_tqx_stream_info_t si{};
    vob_tqx_timeline_info_t ti{};
    vob_tqx_activity_info_t ai{};
    vob_tqx_pvob_info_t pv{};
    // A local copy of the handle that the lambdas below capture by reference along with the shared
    // output variables.
    db_handle_t *H = h();
    // The ids passed are plain numbers without objects behind them. The refusal must come from the
    // schema, with status 1 and message 87, and not from a failed lookup.
    const std::vector<std::pair<const char *, std::function<db_status_t()>>> reads = {
        {"folder get", [&] { return db_tqx_folder_get_info(H, 5, &fi); }},
        {"folder ancestor", [&] { return db_tqx_folder_is_ancestor(H, 5, 5, &answer); }},
        {"all folders", [&] { return db_tqx_folder_get_all_folders(H, &it, 4, out, &n); }},
        {"child folders rec", [&] { return db_tqx_folder_get_child_folders_rec(H, 5, &it, 4, out, &n); }},
        {"project get", [&] { return db_tqx_project_get_info(H, 5, &pi); }},
        {"child streams rec", [&] { return db_tqx_project_get_child_streams_rec(H, 5, &it, 4, out, &n); }},
        {"stream get", [&] { return db_tqx_stream_get_info(H, 5, &si); }},
        {"stream project", [&] { return db_tqx_stream_get_project(H, 5, &d); }},
        {"stream views", [&] { return db_tqx_stream_get_views(H, 5, &it, 4, out, &n); }},
        {"timeline get", [&] { return db_tqx_timeline_get_info(H, 5, &ti); }},
        {"activity get", [&] { return db_tqx_activity_get_info(H, 5, &ai); }},
        {"view stream", [&] { return db_tqx_view_get_stream(H, 5, &d); }},
        {"pvob get", [&] { return db_vob_get_tqx_pvob_info(H, &pv); }},
    };
    for (const auto &[name, call] : reads) {
        SCOPED_TRACE(name);
        std::string err;
        EXPECT_EQ(run_err(call, &err), 1);
        EXPECT_NE(err.find(m87), std::string::npos) << err;
        // The listings share one id, so a refused call that changed it would also disturb the
        // calls after it.
        EXPECT_EQ(it, 0);
    }
    // These change the VOB, so they are kept apart from the reads and run through in_update below.
    const std::vector<std::pair<const char *, std::function<db_status_t()>>> updates = {
        {"folder set", [&] { return db_tqx_folder_set_info(H, 5, &fi); }},
        {"stream legacy", [&] { return db_tqx_stream_set_legacy_info(H, 5, 1, 2, 3); }},
        {"view set stream", [&] { return db_tqx_view_set_stream(H, 5, 6); }},
        {"pvob set", [&] { return db_vob_set_tqx_pvob_info(H, &pv); }},
        {"increment", [&] { return db_tqx_activity_increment_cset_count(H, 5, &n); }},
    };
    // The reads were refused, yet the transaction still has to be ended, and ends without error,
    // before the updates begin.
    EXPECT_EQ(db_end_trans(H), 0);
    for (const auto &[name, call] : updates) {
        SCOPED_TRACE(name);
        std::string err;
        // A structured binding cannot portably be captured by a default capture in C++17, so call
        // is captured under its own name by an initializer.
        EXPECT_EQ(run_err([&, &call = call] { return in_update(call); }, &err), 1);
        EXPECT_NE(err.find(m87), std::string::npos) << err;
    }
    // The infos are still zeroed, since the reads that would have filled them were refused;
    // freeing them, or an empty list with a null pointer, returns 0 on this schema too.
    EXPECT_EQ(db_tqx_stream_free_info(H, &si), 0);
    EXPECT_EQ(db_tqx_activity_free_info(H, &ai), 0);
    EXPECT_EQ(db_tqx_timeline_free_baseline(H, 0, nullptr), 0);
    EXPECT_EQ(db_tqx_component_free_baseline(H, 0, nullptr), 0);
    EXPECT_EQ(db_tqx_baseline_free_changeset(H, 0, nullptr), 0);
    EXPECT_EQ(db_tqx_activity_free_changeset(H, 0, nullptr), 0);
    vob_tqx_baseline_info_t bi{};
    EXPECT_EQ(db_tqx_baseline_free_info(H, &bi), 0);
}

}  // namespace
