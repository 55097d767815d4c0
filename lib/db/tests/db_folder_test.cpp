// Projects and folders (schema 80): moving projects and folders, templates,
// the ancestor test and the refused cycles, the project's stream walk, the
// folder listings (one level, post-order, combined), and schema 54's
// refusals and no-op detaches.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/db/cm/db__folder.h"
#include "lib/db/cm/db__project.h"
#include "lib/db/cm/db__stream.h"
#include "lib/db/tests/support/db_tree_support.h"

namespace {

using db_test::msg;
using ids = std::vector<tbs_dbid_t>;

// The helpers wrap single calls in run, which gives 0 on success and 1 on a refusal. Objects are
// made first and attached afterwards, so creation order and place in the tree can be chosen
// separately.
class Folder : public TreeTest {
protected:
    // A parent of 0 skips the attach step and leaves a top-level folder. Type 36 is a folder.
    tbs_dbid_t folder(const char *n, uint32_t serial, tbs_dbid_t parent = 0) {
        tbs_dbid_t f = make(36, n, serial);
        if (parent) EXPECT_EQ(set_parent(f, parent), 0);
        return f;
    }
    // Type 37 is a project. Without a folder it belongs to none, and reading its info then fails,
    // so tests that call pinfo must place it first.
    tbs_dbid_t project(const char *n, uint32_t serial, tbs_dbid_t in = 0) {
        tbs_dbid_t p = make(37, n, serial);
        if (in) EXPECT_EQ(move(p, in), 0);
        return p;
    }
    int set_parent(tbs_dbid_t f, tbs_dbid_t parent) {
        vob_tqx_folder_info_t i{parent};
        int r = run([&] { db__tqx_folder_set_info_80(h(), f, &i); });
        // Some tests expect a refusal here and go on using the handle, so the failure mark is
        // cleared whatever the result.
        h()->trans_failed = 0;
        return r;
    }
    int move(tbs_dbid_t p, tbs_dbid_t f) {
        vob_tqx_project_info_t i{f, 0, 0};
        return run([&] { db__tqx_project_set_info_80(h(), p, &i); });
    }
    tbs_dbid_t parent(tbs_dbid_t f) {
        // The 99 makes sure that a parent of 0 was really written by the call and is not just the
        // initial value.
        vob_tqx_folder_info_t i{99};
        EXPECT_EQ(run([&] { db__tqx_folder_get_info_80(h(), f, &i); }), 0);
        return i.owner;
    }
    vob_tqx_project_info_t pinfo(tbs_dbid_t p) {
        vob_tqx_project_info_t i{};
        EXPECT_EQ(run([&] { db__tqx_project_get_info_80(h(), p, &i); }), 0);
        return i;
    }
    int32_t ancestor(tbs_dbid_t a, tbs_dbid_t f) {
        // Starting at -1 keeps an answer that was never written apart from the real answers 0 and
        // 1.
        int32_t r = -1;
        EXPECT_EQ(run([&] { r = db__tqx_folder_is_ancestor_80(h(), a, f); }), 0);
        return r;
    }
};

TEST_F(Folder, ProjectsMoveBetweenFoldersAndTemplatesStay) {
    tbs_dbid_t root = folder("root", 1), f = folder("f", 2, root), g = folder("g", 3, root);
    tbs_dbid_t p = project("p", 4, f), t = project("t", 5);
    // Set through the template call, t becomes a template of f. That shows as flag1 being 1, while
    // the ordinary project p has 0.
    vob_tqx_project_info_t in{f, 0, 0};
    ASSERT_EQ(run([&] { db__tqx_project_template_set_info_80(h(), t, &in); }), 0);
    EXPECT_EQ(pinfo(p).dbid, f);
    EXPECT_EQ(pinfo(p).flag1, 0);
    EXPECT_EQ(pinfo(t).dbid, f);
    EXPECT_EQ(pinfo(t).flag1, 1);
    ASSERT_EQ(move(p, g), 0);
    // Moving a template with the ordinary call adds it to g's child projects but does not touch
    // its template entry, so from here on t is listed under both folders, in different listings.
    ASSERT_EQ(move(t, g), 0);
    EXPECT_EQ(pinfo(p).dbid, g);
    EXPECT_TRUE(list(db__tqx_folder_get_child_projects_80, f, 2).empty());
    EXPECT_EQ(list(db__tqx_folder_get_child_projects_80, g, 2), (ids{p, t}));
    // The template keeps its template set: it still reports f.
    EXPECT_EQ(pinfo(t).dbid, f);
    EXPECT_EQ(list(db__tqx_folder_get_project_templates_80, f, 1), (ids{t}));
    // All projects includes templates.
    tbs_dbid_t buf[4];
    int32_t n = 0;
    db__cursor_t *c = nullptr;
    ASSERT_EQ(run([&] { db__obj_next_objs_80(h(), 37, &c, 4, buf, &n); }), 0);
    EXPECT_EQ(ids(buf, buf + n), (ids{p, t}));
    // Detached, p is in no folder.
    ASSERT_EQ(run([&] { db__tqx_project_detach_from_parent_folder_80(h(), p); }), 0);
    EXPECT_EQ(list(db__tqx_folder_get_child_projects_80, g, 2), (ids{t}));
    vob_tqx_project_info_t i{};
    // A project in no folder has no info to read and the call fails. A detached folder differs: it
    // reads back with parent 0.
    EXPECT_EQ(run([&] { db__tqx_project_get_info_80(h(), p, &i); }), 1);
}

TEST_F(Folder, ParentsAncestorsAndRefusedCycles) {
    tbs_dbid_t root = folder("root", 1), a = folder("a", 2, root), b = folder("b", 3, a), c = folder("c", 4);
    tbs_dbid_t p = project("p", 5);
    EXPECT_EQ(parent(root), 0u);
    EXPECT_EQ(parent(b), a);
    // A parent that is no folder leaves the folder where it was, silently.
    EXPECT_EQ(set_parent(b, p), 0);
    EXPECT_EQ(set_parent(b, 0x1234), 0);
    EXPECT_EQ(parent(b), a);
    // The folder itself or a descendant as parent is refused.
    EXPECT_EQ(set_parent(a, b), 1);
    EXPECT_EQ(set_parent(a, a), 1);
    EXPECT_EQ(parent(a), root);
    EXPECT_EQ(set_parent(b, c), 0);  // moves
    EXPECT_EQ(parent(b), c);
    EXPECT_TRUE(list(db__tqx_folder_get_child_folders_80, a, 2).empty());
    // Puts b back, so the table below works on root, a, b in one line with c apart.
    EXPECT_EQ(set_parent(b, a), 0);
    // A folder counts as its own ancestor, so {b, b} gives 1. {root, b} has to climb through a,
    // {b, a} shows that the direction matters, and {c, b} shows that b's earlier stay under c left
    // nothing behind.
    for (auto [x, y, want] : std::vector<std::tuple<tbs_dbid_t, tbs_dbid_t, int32_t>>{
             {root, root, 1}, {b, b, 1}, {root, b, 1}, {a, b, 1}, {b, a, 0}, {c, b, 0}, {b, root, 0}})
        EXPECT_EQ(ancestor(x, y), want) << x << " " << y;
    // b is a leaf and root holds a, which covers both answers. The -1 would show an answer that
    // was never written.
    int32_t yes = -1;
    ASSERT_EQ(run([&] { db__tqx_folder_has_child_objs_80(h(), b, &yes); }), 0);
    EXPECT_EQ(yes, 0);
    ASSERT_EQ(run([&] { db__tqx_folder_has_child_objs_80(h(), root, &yes); }), 0);
    EXPECT_EQ(yes, 1);
    ASSERT_EQ(run([&] { db__tqx_folder_detach_from_parent_folder_80(h(), b); }), 0);
    EXPECT_EQ(parent(b), 0u);
}

TEST_F(Folder, TheListingsOfAFolderTree) {
    tbs_dbid_t root = folder("root", 1), a = folder("a", 2, root), b = folder("b", 3, root);
    tbs_dbid_t a1 = folder("a1", 4, a), a2 = folder("a2", 5, a);
    tbs_dbid_t pr = project("pr", 10, root), pa1 = project("pa1", 11, a1), pa = project("pa", 12, a),
               pb = project("pb", 13, b), pr2 = project("pr2", 14, root);
    // The longest of these lists has five entries, so sizes 1 to 6 put the batch end at every
    // position and also cover a batch larger than the list. The result must not depend on the
    // size.
    for (int32_t max = 1; max <= 6; ++max) {
        SCOPED_TRACE("max " + std::to_string(max));
        // Child folders come before their parent: a1 and a2, then a, then b. The starting folder
        // itself is not listed.
        EXPECT_EQ(list(db__tqx_folder_get_child_folders_rec_80, root, max), (ids{a1, a2, a, b}));
        // Projects follow the same walk: pa1 from a1, pa from a, pb from b, and root's own pr and
        // pr2 last, although pr was created first.
        EXPECT_EQ(list(db__tqx_folder_get_child_projects_rec_80, root, max), (ids{pa1, pa, pb, pr, pr2}));
        // One level only, with the child folders before the projects. Nothing from inside a or b
        // appears.
        EXPECT_EQ(list(db__tqx_folder_get_child_folders_and_projects_80, root, max), (ids{a, b, pr, pr2}));
    }
    // A folder without child folders gives its projects over several batches.
    EXPECT_EQ(list(db__tqx_folder_get_child_projects_rec_80, b, 1), (ids{pb}));
    // Brace initialisers run left to right, so the array is in creation order, which is also the
    // expected listing order. Three projects with a batch size of 2 force a second call.
    tbs_dbid_t more[3] = {project("m1", 20, a2), project("m2", 21, a2), project("m3", 22, a2)};
    EXPECT_EQ(list(db__tqx_folder_get_child_projects_rec_80, a2, 2), (ids(more, more + 3)));
    // A batch of exactly the child folders comes back open; the next has the projects.
    db__cursor_t *c = nullptr;
    tbs_dbid_t buf[2];
    int32_t n = 0;
    ASSERT_EQ(run([&] { db__tqx_folder_get_child_folders_and_projects_80(h(), root, &c, 2, buf, &n); }), 0);
    EXPECT_EQ(ids(buf, buf + n), (ids{a, b}));
    // Fatal on purpose: with a null cursor the next call would start a new listing instead of
    // continuing with the projects.
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(run([&] { db__tqx_folder_get_child_folders_and_projects_80(h(), root, &c, 2, buf, &n); }), 0);
    EXPECT_EQ(ids(buf, buf + n), (ids{pr, pr2}));
    EXPECT_EQ(c, nullptr);  // the project set ended with the batch
    // All folders, through the object listing (a new cursor needs mtype 36).
    tbs_dbid_t all[8];
    ASSERT_EQ(run([&] { db__obj_next_objs_80(h(), 36, &c, 8, all, &n); }), 0);
    // The five are root, a, b, a1 and a2, whatever their depth.
    EXPECT_EQ(n, 5);
    EXPECT_EQ(run([&] { db__tqx_folder_next_objs_80(h(), 37, &c, 8, all, &n); }), 1);
}

TEST_F(Folder, AProjectListsItsFirstStreamAndItsDescendants) {
    tbs_dbid_t p = project("p", 1);
    // Makes a stream and attaches it. The parent may be the project or another stream, which is
    // how the tree below is built.
    auto stream = [&](const char *n, uint32_t serial, tbs_dbid_t parent) {
        tbs_dbid_t s = make(39, n, serial);
        vob_tqx_stream_info_t i{nullptr, parent, 0, 0};
        EXPECT_EQ(run([&] { db__tqx_stream_set_info_80(h(), s, &i); }), 0);
        return s;
    };
    EXPECT_TRUE(list(db__tqx_project_get_child_streams_rec_80, p, 2).empty());
    tbs_dbid_t s = stream("S", 2, p), other = stream("other", 3, p);
    tbs_dbid_t c1 = stream("C1", 4, s), c2 = stream("C2", 5, s), c11 = stream("C11", 6, c1);
    // The first stream s leads the list, followed by its descendants with children before parents:
    // c11 before c1, then c2. The second stream, other, is left out, and only the one-level
    // listing below shows it.
    for (int32_t max = 1; max <= 5; ++max)
        EXPECT_EQ(list(db__tqx_project_get_child_streams_rec_80, p, max), (ids{s, c11, c1, c2})) << max;
    EXPECT_EQ(list(db__tqx_project_get_child_streams_80, p, 1), (ids{s, other}));
    tbs_dbid_t f = folder("f", 7);
    // The project must be in a folder before its info can be read. flag2 is then 1 for p, which
    // has streams, and 0 for the new project q, which has none.
    ASSERT_EQ(move(p, f), 0);
    EXPECT_EQ(pinfo(p).flag2, 1);
    EXPECT_EQ(pinfo(project("q", 8, f)).flag2, 0);
    tbs_dbid_t proj = 0;
    // Starts at the deepest stream, so the call has to climb through c1 and s to reach the
    // project.
    ASSERT_EQ(run([&] { db__tqx_stream_get_project_80(h(), c11, &proj); }), 0);
    EXPECT_EQ(proj, p);
}

class Folder54 : public ObjTest<S54> {};

TEST_F(Folder54, EveryCallButDetachIsRefused) {
    std::string client = "old_client";
    // The refusal text names the client, so the handle borrows this local buffer. It is reset to
    // null at the end of the test, before the string goes away.
    h()->client = client.data();
    db__cursor_t *c = nullptr;
    tbs_dbid_t buf[1];
    int32_t n = 0;
    vob_tqx_project_info_t pi{};
    vob_tqx_folder_info_t fi{};
    using L = int32_t (*)(db_handle_t *, tbs_dbid_t, db__cursor_t **, int32_t, tbs_dbid_t *, int32_t *);
    // Each call is paired with the module name that its internal error must mention.
    std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"project", [&] { db__tqx_project_create_obj_54(h(), 5); }},
        {"project", [&] { db__tqx_project_set_info_54(h(), 5, &pi); }},
        {"project", [&] { db__tqx_project_template_set_info_54(h(), 5, &pi); }},
        {"project", [&] { db__tqx_project_get_info_54(h(), 5, &pi); }},
        {"project", [&] { db__tqx_project_delete_obj_54(h(), 5); }},
        {"project", [&] { db__tqx_project_get_all_projects_54(h(), &c, 1, buf, &n); }},
        {"project", [&] { db__tqx_project_next_objs_54(h(), 37, &c, 1, buf, &n); }},
        {"folder", [&] { db__tqx_folder_create_obj_54(h(), 5); }},
        {"folder", [&] { db__tqx_folder_set_info_54(h(), 5, &fi); }},
        {"folder", [&] { db__tqx_folder_get_info_54(h(), 5, &fi); }},
        {"folder", [&] { db__tqx_folder_delete_obj_54(h(), 5); }},
        {"folder", [&] { db__tqx_folder_get_all_folders_54(h(), &c, 1, buf, &n); }},
        {"folder", [&] { db__tqx_folder_next_objs_54(h(), 36, &c, 1, buf, &n); }},
        {"folder", [&] { db__tqx_folder_has_child_objs_54(h(), 5, &n); }},
        {"folder", [&] { db__tqx_folder_is_ancestor_54(h(), 5, 5); }},
    };
    // l is captured by value because the stored call outlives the loop variable. The other
    // captures refer to locals that last until the end of the test.
    for (L l : {db__tqx_project_get_child_streams_54, db__tqx_project_get_child_streams_rec_54,
                db__tqx_project_get_stream_templates_54})
        calls.push_back({"project", [&, l] { l(h(), 5, &c, 1, buf, &n); }});
    for (L l : {db__tqx_folder_get_child_folders_54, db__tqx_folder_get_child_folders_rec_54,
                db__tqx_folder_get_child_projects_54, db__tqx_folder_get_child_projects_rec_54,
                db__tqx_folder_get_child_folders_and_projects_54, db__tqx_folder_get_project_templates_54})
        calls.push_back({"folder", [&, l] { l(h(), 5, &c, 1, buf, &n); }});
    for (const auto &[mod, call] : calls) {
        std::string err;
        // Each call in the table fails and marks the handle, so the mark is cleared before the
        // next one. Otherwise a call could fail because of its predecessor.
        h()->trans_failed = 0;
        EXPECT_EQ(run(call, &err), 1);
        EXPECT_NE(err.find(msg(DB_MSG_WRONG_SCHEMA, "old_client", h()->directory)), std::string::npos) << err;
        EXPECT_NE(err.find("Internal error in \"lib/db/db__" + mod + "\""), std::string::npos) << err;
    }
    h()->trans_failed = 0;
    std::string err;
    // The two detach calls must do nothing, quietly: the run succeeds and no error text is
    // written.
    EXPECT_EQ(run([&] {
        db__tqx_project_detach_from_parent_folder_54(h(), 5);
        db__tqx_folder_detach_from_parent_folder_54(h(), 5);
    }, &err), 0);
    EXPECT_EQ(err, "");
    h()->client = nullptr;
}

}  // namespace
