// Activities of schema 80: activity types (both schemas), change-management
// activities (streams, names, change-set counts and change sets), and the
// process-model facade over one small tree: the root activity and the
// component folder, a root folder with a folder, a project and its streams
// with their three legacy containers, an activity, a timeline and a
// component.  The facade's parents are the walk every lookup up the tree
// follows; its refusals end the call with message 24 and result 1.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/db/cm/db__activity.h"
#include "lib/db/cm/db__component.h"
#include "lib/db/cm/db__folder.h"
#include "lib/db/cm/db__project.h"
#include "lib/db/cm/db__stream.h"
#include "lib/db/core/db__str.h"
#include "lib/db/cm/db__timeline.h"
#include "lib/db/core/db__view.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/ks/stg.h"
#include "lib/db/tests/support/db_tree_support.h"

namespace {

using db_test::msg;
using ids = std::vector<tbs_dbid_t>;
// Object kinds of schema 80, with the activity type. Kind 28, written as a plain number further
// down, is the process-model activity of schema 54: the activity type listing refuses it, and the
// facade's listing finds nothing for it.
constexpr vob_mtype_t kActivityType = 27, kComponent = 35, kFolder = 36, kProject = 37,
                      kActivity = 38, kStream = 39, kTimeline = 40, kBaseline = 41, kLegacy = 42;

// Activity types are the same in both schemas.
template <class S>
class ActivityType : public ObjTest<S> {};
// Runs each typed test once for every schema in DbSchemas.
TYPED_TEST_SUITE(ActivityType, DbSchemas);

// Setting an activity type takes no mask: each call replaces all five members, so a null text or a
// zero dbid clears what was stored before.
TYPED_TEST(ActivityType, FiveFieldsStoredAndReplacedWhole) {
    using S = TypeParam;
    // The base class depends on the template parameter, so its members have to be reached through
    // this.
    db_handle_t *h = this->h();
    tbs_dbid_t t = this->make(kActivityType, "defect", 1), u = this->make(kActivityType, "task", 2);
    EXPECT_EQ(this->count(S::ACTIVITY_TYPE), 2);
    const int strings = this->strings();
    std::string a = "alpha", b = "beta";
    // The members are kind, name, word, dbid and a second text. The dbid refers to the other
    // activity type, u.
    vob_actype_info_t in{7, a.data(), 0xfffffffe, u, b.data()};
    ASSERT_EQ(this->run([&] { db__activity_type_set_info<S>(h, t, &in); }), 0);
    std::string c = "gamma";
    vob_actype_info_t in2{8, c.data(), 9, 0, nullptr};
    ASSERT_EQ(this->run([&] { db__activity_type_set_info<S>(h, t, &in2); }), 0);
    vob_actype_info_t out{};
    ASSERT_EQ(this->run([&] { db__activity_type_get_info<S>(h, t, &out); }), 0);
    EXPECT_EQ(out.kind, 8);
    EXPECT_STREQ(out.name, "gamma");
    EXPECT_EQ(out.word, 9u);
    EXPECT_EQ(out.dbid, 0u);
    // The text was passed as null and comes back as an empty string, not as a null pointer.
    EXPECT_STREQ(out.str, "");
    db__activity_type_free_info<S>(&out);
    EXPECT_EQ(out.name, nullptr);
    // The first set added two strings and the second replaced them with gamma alone; the null text
    // takes no string. That leaves one more than at the start.
    EXPECT_EQ(this->strings(), strings + 1);  // alpha and beta dropped
    ids got;
    db__cursor_t *c1 = nullptr;
    tbs_dbid_t buf[1];
    int32_t n = 0;
    // Batches of one force the listing to continue through its cursor.
    do {
        ASSERT_EQ(this->run([&] { db__activity_type_next_objs<S>(h, kActivityType, &c1, 1, buf, &n); }), 0);
        got.insert(got.end(), buf, buf + n);
    } while (c1);
    EXPECT_EQ(got, (ids{t, u}));
    // A first call for another mtype is refused.
    h->trans_failed = 0;
    EXPECT_EQ(this->run([&] { db__activity_type_next_objs<S>(h, 28, &c1, 1, buf, &n); }), 1);
    h->trans_failed = 0;
    ASSERT_EQ(this->run([&] { db__activity_type_delete_obj<S>(h, t); }), 0);
    // Deleting t drops gamma, so the count is back at its starting value; u keeps its record.
    EXPECT_EQ(this->strings(), strings);
    EXPECT_EQ(this->count(S::ACTIVITY_TYPE), 1);
}

// SetUp builds the tree root, f, p, s, c, with the three containers under s, a in the activity
// folder, tl in the timeline folder, and k without a parent. Parents are written through the
// facade, but what it reads back can differ: c is stored under s and reads p as its parent. The
// tests check both sides of that translation.
class Activity : public TreeTest {
protected:
    // The tree of the facade.
    tbs_dbid_t root_activity = 0, component_folder = 0, root = 0, f = 0, p = 0, s = 0, c = 0,
               sf = 0, af = 0, tf = 0, a = 0, tl = 0, k = 0, users = 0, stream_users = 0;
    uint32_t serial_ = 100;

    tbs_dbid_t obj(vob_mtype_t m, const char *name) { return make(m, name, serial_++); }
    // Registers an object under a fixed index, through which the facade can find the objects that
    // belong to the whole database.
    void wk(int32_t index, tbs_dbid_t d) {
        ASSERT_EQ(run([&] { db__obj_add_wk_obj_80(h(), index, d); }), 0);
    }
    // Returns the result and clears the failure mark, so a test can expect a refusal and go on
    // with the next call.
    int set_info(tbs_dbid_t d, uint32_t mask, vob_activity_info_t in) {
        int r = run([&] { db__activity_set_info_80(h(), d, mask, &in); });
        h()->trans_failed = 0;
        return r;
    }
    // What the parent may be depends on the kind of d: a folder for a project, a project, stream
    // or stream folder for a stream, and the matching container for an activity or timeline.
    int set_parent(tbs_dbid_t d, tbs_dbid_t parent) {
        vob_activity_info_t in{};
        in.dbid1 = parent;
        return set_info(d, DB_ACT_PARENT, in);
    }
    // A legacy container of stream st.
    tbs_dbid_t container(const char *name, tbs_dbid_t st) {
        std::string n = name;
        // The object's own name gets the serial number, so two streams can each have a "Stream
        // Folder". The info name stays exact, because that text decides which container of the
        // stream this is.
        tbs_dbid_t d = obj(kLegacy, (n + " " + std::to_string(serial_)).c_str());
        vob_activity_info_t in{};
        in.name = n.data();
        in.dbid1 = st;
        // Name and stream go in one call: a container name without its stream is refused.
        EXPECT_EQ(set_info(d, DB_ACT_NAME | DB_ACT_PARENT, in), 0);
        return d;
    }
    // With a result pointer the caller judges the outcome; without one the call has to succeed.
    // The fill pattern shows up any member the call left alone. No stamp or count pointer is
    // passed, even when the mask asks for the stamp.
    vob_activity_info_t info(tbs_dbid_t d, uint32_t mask, int *result = nullptr) {
        vob_activity_info_t out;
        std::memset(&out, 0x5a, sizeof out);
        int r = run([&] { db__activity_get_info_80(h(), d, mask, &out, nullptr, nullptr); });
        if (result) *result = r;
        else EXPECT_EQ(r, 0);
        h()->trans_failed = 0;
        return out;
    }
    // Starts from 99, so the 0 that marks the top of the tree must come from the call.
    tbs_dbid_t parent(tbs_dbid_t d) {
        tbs_dbid_t out = 99;
        EXPECT_EQ(run([&] { db__activity_get_parent_activity_80(h(), d, &out); }), 0);
        return out;
    }
    // list repeats the call in batches of max until the cursor closes, so the result is the whole
    // listing and must not depend on max, except for a project.
    ids subs(tbs_dbid_t d, int32_t max) {
        return list([](db_handle_t *hh, tbs_dbid_t x, db__cursor_t **cc, int32_t m, tbs_dbid_t *o,
                       int32_t *n) { return db__activity_next_sub_activities_80(hh, x, cc, m, o, n); },
                    d, max);
    }

    // The base set-up runs first, because everything here works on its handle. After that each
    // parent is made before the objects placed in it.
    void SetUp() override {
        TreeTest::SetUp();
        root_activity = obj(kLegacy, "root activity");
        component_folder = obj(kLegacy, "component folder");
        for (auto [o, n] : {std::pair{root_activity, "Root activity"}, {component_folder, "Component folder"}}) {
            // The info holds a non-const char pointer, so the literal is copied into a string that
            // lives until the call returns. These two names are accepted without a parent, unlike
            // the container names.
            std::string name = n;
            vob_activity_info_t in{};
            in.name = name.data();
            ASSERT_EQ(set_info(o, DB_ACT_NAME, in), 0);
        }
        root = obj(kFolder, "root");
        f = obj(kFolder, "f");
        ASSERT_EQ(set_parent(f, root), 0);
        // These three entries tie the two trees together: the root folder reads root_activity as
        // its parent, and root_activity lists component_folder and root.
        wk(33, root_activity);
        wk(64, root);
        wk(65, component_folder);
        // The facade answers a question for users with one of these two objects: stream_users for
        // a stream, users for the other kinds checked here.
        users = obj(32, "activity users");
        stream_users = obj(32, "stream users");
        wk(59, users);
        wk(60, stream_users);
        p = obj(kProject, "p");
        ASSERT_EQ(set_parent(p, f), 0);
        // s is the first stream of p and so becomes the project's own stream; later streams given
        // p as parent are put under s.
        s = obj(kStream, "s");
        ASSERT_EQ(set_parent(s, p), 0);
        c = obj(kStream, "c");
        ASSERT_EQ(set_parent(c, s), 0);
        sf = container("Stream Folder", s);
        af = container("Activity Folder", s);
        tf = container("Timeline Folder", s);
        a = obj(kActivity, "a");
        // The parent is the container, not the stream; from it the activity gets its stream s.
        ASSERT_EQ(set_parent(a, af), 0);
        tl = obj(kTimeline, "tl");
        ASSERT_EQ(set_parent(tl, tf), 0);
        // k gets no parent. The facade reads 0 for it, yet lists it below the component folder.
        k = obj(kComponent, "k");
    }
};

// Counts are written through the activity call and read through the facade, which shows that both
// work on the same stored value.
TEST_F(Activity, ChangeSetCountsNeverGoBackAndStreamsMoveActivities) {
    tbs_dbid_t s2 = obj(kStream, "s2");
    ASSERT_EQ(set_parent(s2, p), 0);
    // The members are name, stream, count and a further dbid. The stream 0 given here does not
    // take the activity out of s, as the check of its parent stream below shows.
    vob_tqx_activity_info_t in{nullptr, 0, 5, 0};
    ASSERT_EQ(run([&] { db__tqx_activity_set_info_80(h(), a, &in); }), 0);
    // Columns are the direction, the count passed, the result and the count stored afterwards.
    // Starting from 5, an equal 5 is accepted, 4 and 0 are refused and leave 5 in place, and 9 is
    // accepted.
    struct row {
        int32_t set;
        uint32_t count;
        int result;
        uint32_t stored;
    } rows[] = {{0, 0, 0, 5}, {1, 5, 0, 5}, {1, 4, 1, 5}, {1, 0, 1, 5}, {1, 9, 0, 9}, {0, 0, 0, 9}};
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.set) + " " + std::to_string(r.count));
        // A copy, because the call takes a pointer and a read writes through it.
        uint32_t n = r.count;
        h()->trans_failed = 0;
        EXPECT_EQ(run([&] { db__tqx_activity_access_cset_count_80(h(), a, r.set, &n); }), r.result);
        uint32_t now = 0;
        ASSERT_EQ(run([&] { db__activity_access_cset_count_80(h(), a, 0, &now); }), 0);
        EXPECT_EQ(now, r.stored);
    }
    // Other kinds answer 0; baselines and strangers are refused.
    uint32_t n = 7;
    // n was 7, so the 0 is a real answer for a stream and not a value left untouched.
    ASSERT_EQ(run([&] { db__activity_access_cset_count_80(h(), s, 0, &n); }), 0);
    EXPECT_EQ(n, 0u);
    tbs_dbid_t b = obj(kBaseline, "b");
    h()->trans_failed = 0;
    EXPECT_EQ(run([&] { db__activity_access_cset_count_80(h(), b, 0, &n); }), 1);
    h()->trans_failed = 0;
    EXPECT_EQ(run([&] { db__activity_access_cset_count_80(h(), users, 0, &n); }), 1);
    h()->trans_failed = 0;

    // A new stream moves the activity out of its old stream's set.
    int32_t yes = -1;
    ASSERT_EQ(run([&] { db__tqx_activity_is_parent_stream_80(h(), s, a, &yes); }), 0);
    EXPECT_EQ(yes, 1);
    std::string name = "renamed";
    in = {name.data(), s2, 0, 0x44};
    // The count is passed as 0 here, yet the read below still gives 9: a 0 in this call leaves the
    // stored count alone.
    ASSERT_EQ(run([&] { db__tqx_activity_set_info_80(h(), a, &in); }), 0);
    // Both lists are checked, since an activity left in the set of s would be listed under two
    // streams.
    EXPECT_TRUE(list(db__tqx_stream_get_child_activities_80, s, 1).empty());
    EXPECT_EQ(list(db__tqx_stream_get_child_activities_80, s2, 1), (ids{a}));
    vob_tqx_activity_info_t out{};
    ASSERT_EQ(run([&] { db__tqx_activity_get_info_80(h(), a, &out); }), 0);
    EXPECT_STREQ(out.name, "renamed");
    EXPECT_EQ(out.dbid1, s2);
    EXPECT_EQ(out.word, 9u);
    EXPECT_EQ(out.dbid2, 0x44u);
    db__tqx_activity_free_info_80(&out);
    ASSERT_EQ(run([&] { db__tqx_activity_is_parent_stream_80(h(), s, a, &yes); }), 0);
    EXPECT_EQ(yes, 0);

    // The view working in the activity, which is then its work entry.
    tbs_dbid_t view = 99;
    // No view works in the activity yet, and the call reports that by writing 0 over the 99.
    ASSERT_EQ(run([&] { db__tqx_activity_get_view_80(h(), a, &view); }), 0);
    EXPECT_EQ(view, 0u);
    int32_t work = -1;
    // This function returns its answer instead of writing it through a pointer, so it is assigned
    // inside the lambda.
    ASSERT_EQ(run([&] { work = db__activity_has_work_entry_80(h(), a); }), 0);
    EXPECT_EQ(work, 0);
    tbs_uuid_t u{};
    u.time_low = 1;
    tbs_dbid_t v = 0;
    ASSERT_EQ(run([&] {
        // The view is created and then given its activity; from that point the activity names the
        // view and counts as having a work entry.
        v = db__view_create_view_80(h(), &u, "h:/v", "v");
        db__tqx_view_set_activity_80(h(), v, a);
    }), 0);
    ASSERT_EQ(run([&] { db__tqx_activity_get_view_80(h(), a, &view); }), 0);
    EXPECT_EQ(view, v);
    ASSERT_EQ(run([&] { work = db__activity_has_work_entry_80(h(), a); }), 0);
    EXPECT_EQ(work, 1);
}

TEST_F(Activity, ChangeSetsAndTheFacadeTimelines) {
    int32_t yes = -1, n = -1;
    vob_timeline_t *e = nullptr;
    // A null list with a count of 0 is a valid, empty change set.
    ASSERT_EQ(run([&] { db__tqx_activity_set_changeset_80(h(), a, nullptr, 0); }), 0);
    ASSERT_EQ(run([&] { db__tqx_activity_has_changeset_80(h(), a, &yes); }), 0);
    EXPECT_EQ(yes, 0);
    ASSERT_EQ(run([&] { db__tqx_activity_get_changeset_80(h(), a, &n, &e); }), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(e, nullptr);
    std::vector<vob_timeline_t> cs = {{1, 3, 0x60}, {2, 1, 0x61}};
    // Stored through the facade and read back as a change set: for a change-management activity
    // the facade's timeline and the change set are the same list.
    ASSERT_EQ(run([&] { db__activity_set_timeline_80(h(), a, 2, cs.data()); }), 0);
    ASSERT_EQ(run([&] { db__tqx_activity_has_changeset_80(h(), a, &yes); }), 0);
    EXPECT_EQ(yes, 1);
    ASSERT_EQ(run([&] { db__tqx_activity_get_changeset_80(h(), a, &n, &e); }), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(e[1].dbid, 0x61u);
    db__tqx_activity_free_changeset_80(e);

    // A component takes baseline entries only; it gives them back as kind 3.
    h()->trans_failed = 0;
    // The second entry has kind 1, and that is enough to refuse the whole list although the first
    // has kind 3. Once it is changed to 3 the same list is accepted.
    EXPECT_EQ(run([&] { db__activity_set_timeline_80(h(), k, 2, cs.data()); }), 1);
    h()->trans_failed = 0;
    cs[1].kind = 3;
    ASSERT_EQ(run([&] { db__activity_set_timeline_80(h(), k, 2, cs.data()); }), 0);
    ASSERT_EQ(run([&] { db__activity_get_timeline_80(h(), k, &n, &e); }), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(e[0].kind, 3);
    EXPECT_EQ(e[1].time, 2);
    EXPECT_EQ(e[1].dbid, 0x61u);
    db__activity_free_timeline_80(e);
    // A timeline keeps its list; folders, projects, streams and legacy
    // objects keep none; baselines are refused.
    ASSERT_EQ(run([&] { db__activity_set_timeline_80(h(), tl, 1, cs.data()); }), 0);
    ASSERT_EQ(run([&] { db__activity_get_timeline_80(h(), tl, &n, &e); }), 0);
    EXPECT_EQ(n, 1);
    db__activity_free_timeline_80(e);
    // Storing returns 0 although nothing is kept. Before the first pass n is still 1 from the
    // timeline, so the 0 read back was written by the call.
    for (tbs_dbid_t d : {f, p, s, sf}) {
        ASSERT_EQ(run([&] { db__activity_set_timeline_80(h(), d, 1, cs.data()); }), 0);
        ASSERT_EQ(run([&] { db__activity_get_timeline_80(h(), d, &n, &e); }), 0);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(e, nullptr);
    }
    tbs_dbid_t b = obj(kBaseline, "b");
    EXPECT_EQ(run([&] { db__activity_get_timeline_80(h(), b, &n, &e); }), 1);
    h()->trans_failed = 0;
    // Touch and set dtsm keep nothing in schema 80.
    uint32_t stamp[2] = {11, 12};
    // Both calls succeed, and the two stamp words keep the 11 and 12 they were given.
    ASSERT_EQ(run([&] {
        db__activity_touch_80(h(), a, stamp);
        db__activity_set_dtsm_80(h(), a, 1234);
    }), 0);
    EXPECT_EQ(stamp[0], 11u);
    EXPECT_EQ(stamp[1], 12u);
    // Deleting the activity takes its strings.
    const int strings = this->strings();
    ASSERT_EQ(run([&] { db__tqx_activity_delete_obj_80(h(), a); }), 0);
    // In this test the activity was never given a name through the info calls, so the change set
    // is the one string it holds.
    EXPECT_EQ(this->strings(), strings - 1);  // the change set
    EXPECT_EQ(count(S80::TQX_ACTIVITY), 0);
}

TEST_F(Activity, TheFacadeGetInfoOfEveryKind) {
    // A stream's name comes back in the second text.
    vob_activity_info_t i = info(s, DB_ACT_NAME | DB_ACT_TEXT2 | DB_ACT_PARENT | DB_ACT_FLAGS |
                                        DB_ACT_USERS | DB_ACT_ROLE | DB_ACT_STATE);
    // Asking for the name of a stream gives a null pointer, while its second text is an empty
    // string until one is set.
    EXPECT_EQ(i.name, nullptr);
    EXPECT_STREQ(i.str1, "");
    EXPECT_EQ(i.dbid1, p);
    EXPECT_EQ(i.word, 0x12u);
    // Has to hold before the first element is read, hence the assertion that ends the test.
    ASSERT_EQ(i.n_dbids, 1);
    EXPECT_EQ(i.dbids[0], stream_users);
    db__activity_free_info_80(&i);
    std::string sname = "main";
    vob_activity_info_t in{};
    in.str1 = sname.data();
    // The name of a stream is also written through the second text, so that reading and writing
    // use the same member.
    ASSERT_EQ(set_info(s, DB_ACT_TEXT2, in), 0);
    i = info(s, DB_ACT_NAME | DB_ACT_TEXT2);
    EXPECT_EQ(i.name, nullptr);
    EXPECT_STREQ(i.str1, "main");
    db__activity_free_info_80(&i);

    // The root folder reads "Root folder" under the root activity.
    i = info(root, DB_ACT_NAME | DB_ACT_PARENT | DB_ACT_FLAGS);
    EXPECT_STREQ(i.name, "Root folder");
    EXPECT_EQ(i.dbid1, root_activity);
    EXPECT_EQ(i.word, 2u);
    db__activity_free_info_80(&i);
    i = info(f, DB_ACT_NAME | DB_ACT_PARENT);
    // Unlike the root folder, an ordinary folder gives no name, and its parent is the folder it
    // was placed in.
    EXPECT_EQ(i.name, nullptr);
    EXPECT_EQ(i.dbid1, root);
    db__activity_free_info_80(&i);

    // A null name means the facade must return a null pointer. An empty one means an empty string,
    // as for an activity without a name.
    struct row {
        tbs_dbid_t d;
        tbs_dbid_t parent;
        uint32_t flags;
        const char *name;
    };
    // c was placed under s but reads p, because s is the project's own stream. The activity folder
    // has the flag 2 because it holds a; the empty one further down reads 0.
    const std::vector<row> rows = {
        {p, f, 2, nullptr},       {c, p, 0x12, nullptr},      {a, af, 0, ""},
        {tl, tf, 0x18, nullptr},  {k, 0, 0x18, nullptr},      {sf, s, 2, "Stream Folder"},
        {af, s, 2, "Activity Folder"}, {tf, s, 2, "Timeline Folder"},
        {root_activity, 0, 0, "Root activity"}, {component_folder, root_activity, 0, "Component folder"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.d);
        i = info(r.d, DB_ACT_NAME | DB_ACT_PARENT | DB_ACT_FLAGS | DB_ACT_USERS | DB_ACT_STAMP);
        EXPECT_EQ(i.dbid1, r.parent);
        EXPECT_EQ(i.word, r.flags);
        if (r.name) EXPECT_STREQ(i.name, r.name);
        else EXPECT_EQ(i.name, nullptr);
        ASSERT_EQ(i.n_dbids, 1);
        // c is the one stream in the table, and so the one row that expects stream_users.
        EXPECT_EQ(i.dbids[0], r.d == c ? stream_users : users);
        db__activity_free_info_80(&i);
    }
    // A stream under a stream that is not a project's own: its container.
    tbs_dbid_t g = obj(kStream, "g");
    // g was placed under c before c had a container, and still reads csf as its parent. The answer
    // therefore comes from the container c has at the time of the read.
    ASSERT_EQ(set_parent(g, c), 0);
    tbs_dbid_t csf = container("Stream Folder", c);
    i = info(g, DB_ACT_PARENT);
    EXPECT_EQ(i.dbid1, csf);
    // An empty activity folder has no sub-activities to flag.
    tbs_dbid_t caf = container("Activity Folder", c);
    i = info(caf, DB_ACT_FLAGS);
    EXPECT_EQ(i.word, 0u);
    EXPECT_STREQ(i.name, "Activity Folder");  // a legacy object's name comes always
    // The name was allocated although the mask did not ask for it, so the info has to be freed
    // here too.
    db__activity_free_info_80(&i);

    // Baselines and objects outside the tree are refused.
    int r = 0;
    std::string err;
    // Passing a result pointer keeps info from demanding success, so the refusal can be checked.
    info(obj(kBaseline, "b"), DB_ACT_NAME, &r);
    EXPECT_EQ(r, 1);
    info(users, DB_ACT_NAME, &r);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(set_info(obj(kBaseline, "b2"), DB_ACT_NAME, {}), 1);
}

// Walks the facade's parents from the activity to the top, then checks that the ancestor calls
// agree with that chain.
TEST_F(Activity, ParentsWalkTheOlderTreeToTheRoot) {
    ids walk;
    // The size limit ends the loop even if the parents formed a cycle. The containers are steps of
    // their own: a leads to its activity folder and from there to s.
    for (tbs_dbid_t at = a; at != 0 && walk.size() < 20; at = parent(at)) walk.push_back(at);
    EXPECT_EQ(walk, (ids{a, af, s, p, f, root, root_activity}));
    int32_t yes = -1;
    ASSERT_EQ(run([&] { db__activity_is_anc_activity_80(h(), s, a, 0, &yes); }), 0);
    EXPECT_EQ(yes, 1);
    ASSERT_EQ(run([&] { db__activity_is_anc_activity_80(h(), root, f, 1, &yes); }), 0);
    EXPECT_EQ(yes, 1);
    // Although c is stored as a child of s, s is not its ancestor here, because the facade's
    // parent of c is the project.
    ASSERT_EQ(run([&] { db__activity_is_anc_activity_80(h(), s, c, 0, &yes); }), 0);
    EXPECT_EQ(yes, 0);
    // The second object is now a container, and asking about it is refused with 1 instead of being
    // answered with 0.
    EXPECT_EQ(run([&] { db__activity_is_anc_activity_80(h(), s, sf, 0, &yes); }), 1);
    h()->trans_failed = 0;
    // The listings of process-model records find none in schema 80.
    db__cursor_t *cur = nullptr;
    tbs_dbid_t buf[2];
    int32_t n = -1;
    ASSERT_EQ(run([&] { db__activity_next_objs_80(h(), 28, &cur, 2, buf, &n); }), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cur, nullptr);
    ASSERT_EQ(run([&] { db__next_order_activities_80(h(), 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, &cur, 2, buf, &n); }), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cur, nullptr);
}

TEST_F(Activity, SubActivitiesOfEveryKind) {
    tbs_dbid_t c2 = obj(kStream, "c2");
    ASSERT_EQ(set_parent(c2, s), 0);
    // Batches of one to five put the end of a listing both inside a batch and exactly at its edge.
    for (int32_t max : {1, 2, 3, 5}) {
        SCOPED_TRACE(max);
        // A project: its first stream's children and, in the first batch, the first stream.
        ids got = subs(p, max);
        // Sorted before comparing, because the place of s in the list depends on the batch size.
        std::sort(got.begin(), got.end());
        ids want{s, c, c2};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        EXPECT_EQ(subs(s, max), (ids{sf, af, tf}));
        EXPECT_EQ(subs(root_activity, max), (ids{component_folder, root}));
        EXPECT_EQ(subs(component_folder, max), (ids{k}));
        // c and c2 appear here and also under the project, since the stream folder of s and the
        // project both list the children of s.
        EXPECT_EQ(subs(sf, max), (ids{c, c2}));
        EXPECT_EQ(subs(af, max), (ids{a}));
        EXPECT_EQ(subs(tf, max), (ids{tl}));
        EXPECT_EQ(subs(root, max), (ids{f}));
        EXPECT_EQ(subs(f, max), (ids{p}));
        EXPECT_TRUE(subs(a, max).empty());
    }
    // With room for five, s follows both children. In batches of one the first batch holds s
    // alone, and c and c2 come after it.
    EXPECT_EQ(subs(p, 5), (ids{c, c2, s}));
    EXPECT_EQ(subs(p, 1), (ids{s, c, c2}));
    // A stream whose "Timeline Folder" is 0 lists the other two containers.
    ASSERT_EQ(run([&] { db__tqx_stream_set_legacy_info_80(h(), s, af, sf, 0); }), 0);
    // The empty slot is skipped and not returned as a dbid of 0.
    EXPECT_EQ(subs(s, 1), (ids{sf, af}));
    // A project without streams has none.
    EXPECT_TRUE(subs(obj(kProject, "empty"), 2).empty());
}

TEST_F(Activity, NextEntriesByTypeName) {
    // A stream that will belong to a project template. It exists during the listings below so that
    // they can show it being left out.
    tbs_dbid_t tpl = obj(kStream, "tpl");
    vob_activity_info_t in{};
    tbs_dbid_t ptpl = obj(kProject, "ptpl");
    vob_tqx_project_info_t pi{f, 0, 0};
    // Turns ptpl into a project template of folder f; this has to happen before a stream is placed
    // in it.
    ASSERT_EQ(run([&] { db__tqx_project_template_set_info_80(h(), ptpl, &pi); }), 0);
    // A project-template parent makes the stream a template of it.
    ASSERT_EQ(set_parent(tpl, ptpl), 0);
    vob_tqx_stream_info_t si{};
    ASSERT_EQ(run([&] { db__tqx_stream_get_info_80(h(), tpl, &si); }), 0);
    // The flag marks the stream as a template, which the listing of streams goes by.
    EXPECT_EQ(si.flag, 1);
    db__tqx_stream_free_info_80(&si);
    auto type = [&](const char *n) { return obj(kActivityType, n); };
    // The name of the activity type selects the kind of object that is listed. "checkpoint" is a
    // type that exists but has a name the listing does not know.
    tbs_dbid_t ts = type("stream"), ta = type("activity"), tp = type("project"), tfo = type("folder"),
               bad = type("checkpoint");
    // Leaves the filters at 0 and varies the type, the container and the batch size.
    auto entries = [&](tbs_dbid_t t, tbs_dbid_t container, int32_t max) {
        return list([&](db_handle_t *hh, tbs_dbid_t cont, db__cursor_t **cc, int32_t m, tbs_dbid_t *o,
                        int32_t *n) {
            return db__activity_next_entries_80(hh, 0, 0, 0, 0, t, cont, 0, cc, m, o, n);
        },
                    container, max);
    };
    // Every non-template stream under the root folder.
    EXPECT_EQ(entries(ts, root, 2), (ids{s, c}));
    // Container 0 gives the same result as the root folder, so it stands for the whole tree.
    EXPECT_EQ(entries(ts, 0, 1), (ids{s, c}));
    EXPECT_EQ(entries(ts, p, 1), (ids{s, c}));
    EXPECT_EQ(entries(ta, p, 1), (ids{a}));
    EXPECT_EQ(entries(ta, 0, 1), (ids{a}));
    // ptpl also lies in f but is a template, so p is the one project returned.
    EXPECT_EQ(entries(tp, root, 1), (ids{p}));
    // The container itself is not part of the result: root is a folder too, but f alone is listed.
    EXPECT_EQ(entries(tfo, root, 3), (ids{f}));
    // Unknown type names, filters schema 80 does not take and odd containers
    // are refused.
    db__cursor_t *cur = nullptr;
    tbs_dbid_t buf[2];
    int32_t n = 0;
    // In order: a type with an unknown name, a first filter of 5, no type at all, and activities
    // looked up under a folder. Each must be refused on its own.
    for (auto call : std::vector<std::function<void()>>{
             [&] { db__activity_next_entries_80(h(), 0, 0, 0, 0, bad, 0, 0, &cur, 2, buf, &n); },
             [&] { db__activity_next_entries_80(h(), 5, 0, 0, 0, ts, 0, 0, &cur, 2, buf, &n); },
             [&] { db__activity_next_entries_80(h(), 0, 0, 0, 0, 0, 0, 0, &cur, 2, buf, &n); },
             [&] { db__activity_next_entries_80(h(), 0, 0, 0, 0, ta, f, 0, &cur, 2, buf, &n); },
         }) {
        h()->trans_failed = 0;
        EXPECT_EQ(run(call), 1);
        // The cursor is closed so that the next call starts a new listing and is checked as a
        // first call.
        db__cursor_close(h(), &cur);
    }
    h()->trans_failed = 0;
    (void)in;
}

TEST_F(Activity, FacadeSetInfoOfEveryKind) {
    // Legacy containers: the stored slots, and names that hold nothing.
    tbs_dbid_t x = 0, y = 0, z = 0;
    // The three slots were filled when SetUp named the containers. They come back in the order
    // timeline, activity, stream.
    ASSERT_EQ(run([&] { db__tqx_stream_get_legacy_info_80(h(), s, &x, &y, &z); }), 0);
    EXPECT_EQ((ids{x, y, z}), (ids{tf, af, sf}));
    tbs_dbid_t l = obj(kLegacy, "l");
    std::string odd = "Odd Folder";
    vob_activity_info_t in{};
    in.name = odd.data();
    in.dbid1 = s;
    // Three ways to fail: a name that is no known container, no name, and a known name without a
    // stream.
    EXPECT_EQ(set_info(l, DB_ACT_NAME, in), 1);
    in.name = nullptr;
    EXPECT_EQ(set_info(l, DB_ACT_NAME, in), 1);
    std::string sfn = "Stream Folder";
    in.name = sfn.data();
    in.dbid1 = 0;
    EXPECT_EQ(set_info(l, DB_ACT_NAME, in), 1);
    // A stream under a project's own stream; one under a stream folder.
    tbs_dbid_t n1 = obj(kStream, "n1"), n2 = obj(kStream, "n2");
    ASSERT_EQ(set_parent(n1, p), 0);  // p has a first stream: n1 goes under s
    // A stream folder as parent means its stream, so n2 also ends up directly under s.
    ASSERT_EQ(set_parent(n2, sf), 0);
    EXPECT_EQ(list(db__tqx_stream_get_child_streams_80, s, 4), (ids{c, n1, n2}));
    // Projects: the root activity as parent makes a template of the root folder.
    tbs_dbid_t q = obj(kProject, "q");
    // The root activity is taken as a request for a template of the root folder, and reading the
    // parent gives the root activity back.
    ASSERT_EQ(set_parent(q, root_activity), 0);
    EXPECT_EQ(list(db__tqx_folder_get_project_templates_80, root, 2), (ids{q}));
    vob_activity_info_t i = info(q, DB_ACT_PARENT);
    EXPECT_EQ(i.dbid1, root_activity);
    // Activities and timelines need a stream's container as parent.
    EXPECT_EQ(set_parent(a, sf), 1);
    EXPECT_EQ(set_parent(tl, af), 1);
    std::string an = "fix it";
    in = {};
    in.name = an.data();
    // 0x99 names no object made here; the value is stored and handed back as it is.
    in.dbid4 = 0x99;
    ASSERT_EQ(set_info(a, DB_ACT_NAME | DB_ACT_STATE, in), 0);
    i = info(a, DB_ACT_NAME | DB_ACT_STATE | DB_ACT_PARENT);
    EXPECT_STREQ(i.name, "fix it");
    EXPECT_EQ(i.dbid4, 0x99u);
    // The refused move to the stream folder left the parent as it was.
    EXPECT_EQ(i.dbid1, af);
    db__activity_free_info_80(&i);
    // Components take nothing; delete by the real kind.
    EXPECT_EQ(set_info(k, DB_ACT_NAME, in), 0);
    // Deletes the component record but not the object, so the record can be created again for the
    // same dbid.
    ASSERT_EQ(run([&] { db__activity_delete_obj_80(h(), k); }), 0);
    EXPECT_EQ(count(S80::TQX_COMPONENT), 0);
    ASSERT_EQ(run([&] { db__activity_create_obj_80(h(), k); }), 0);
    EXPECT_EQ(count(S80::TQX_COMPONENT), 1);
    // A user object has no record behind the facade, so creating one for it is refused.
    EXPECT_EQ(run([&] { db__activity_create_obj_80(h(), users); }), 1);
    h()->trans_failed = 0;
}

class Activity54 : public ObjTest<S54> {};

// Runs the change-management calls against schema 54. Each must end with result 1 and name the
// client and the directory in its message; the calls that free memory still work.
TEST_F(Activity54, ChangeManagementActivitiesAreRefused) {
    std::string client = "old_client";
    // Points at the local string, whose text has to appear in the error message.
    h()->client = client.data();
    db__cursor_t *c = nullptr;
    tbs_dbid_t buf[1];
    int32_t n = 0;
    uint32_t u = 0;
    vob_tqx_activity_info_t ai{};
    vob_timeline_t *e = nullptr;
    // The dbids 5 and 6 and the empty arguments do not matter, because the message checked below
    // is the one about the schema.
    const std::vector<std::function<void()>> calls = {
        [&] { db__tqx_activity_create_obj_54(h(), 5); },
        [&] { db__tqx_activity_set_info_54(h(), 5, &ai); },
        [&] { db__tqx_activity_get_info_54(h(), 5, &ai); },
        [&] { db__tqx_activity_access_cset_count_54(h(), 5, 0, &u); },
        [&] { db__tqx_activity_delete_obj_54(h(), 5); },
        [&] { db__tqx_activity_set_changeset_54(h(), 5, e, 0); },
        [&] { db__tqx_activity_get_changeset_54(h(), 5, &n, &e); },
        [&] { db__tqx_activity_get_all_activities_54(h(), &c, 1, buf, &n); },
        [&] { db__tqx_activity_next_objs_54(h(), 38, &c, 1, buf, &n); },
        [&] { db__tqx_activity_is_parent_stream_54(h(), 5, 6, &n); },
        [&] { db__tqx_activity_has_changeset_54(h(), 5, &n); },
        [&] { db__tqx_activity_get_view_54(h(), 5, buf); },
    };
    for (const auto &call : calls) {
        std::string err;
        // Cleared before each call, so that the result belongs to that call and not to the refusal
        // before it.
        h()->trans_failed = 0;
        EXPECT_EQ(run(call, &err), 1);
        EXPECT_NE(err.find(msg(DB_MSG_WRONG_SCHEMA, "old_client", h()->directory)), std::string::npos) << err;
        EXPECT_NE(err.find("Internal error in \"lib/db/db__activity\""), std::string::npos) << err;
    }
    h()->trans_failed = 0;
    // Allocated with stg_malloc, to match the way the free calls release memory. The first of them
    // also sets the pointer to null.
    ai.name = static_cast<char *>(stg_malloc(4));
    db__tqx_activity_free_info_54(&ai);
    EXPECT_EQ(ai.name, nullptr);
    db__tqx_activity_free_changeset_54(static_cast<vob_timeline_t *>(stg_malloc(16)));
    // Reset before the local string is destroyed, so the handle keeps no pointer to it during
    // tear-down.
    h()->client = nullptr;
}

}  // namespace
