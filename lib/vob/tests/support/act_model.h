// A process model of activities held by the test: the database's activity
// records, children, ancestry, role maps and role users answered from
// tables through doubles of the database calls, installed for the model's
// lifetime.  Records come on the heap (texts and user lists) and go back
// through the freeing double, so a leak or a double free shows under ASan.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "lib/db/api/db5_activity.h"
#include "lib/db/api/db5_user.h"
#include "lib/vob/tests/support/vob_doubles.h"

namespace vob_test {

// One row of the activity table. The text pointers are borrowed: the model copies them on each
// fetch and never frees them, so they must stay valid while the row is in use, as string literals
// do.
struct act_rec {
    tbs_dbid_t parent = 0, state = 0, role = 0;
    std::vector<tbs_dbid_t> users;
    time_t stamp = 0;
    uint32_t mods = 0, flags = 0;
    tbs_uuid_t uuid{};
    const char *name = "name", *text2 = nullptr, *text3 = nullptr;
};

// The doubles read these tables at the time of each call, so a test may fill or change them after
// construction. What a call hands out is a heap copy, so a later change to a table does not reach
// it.
class act_model {
public:
    // The parent in a record serves fetches and the ancestry walk, while children serves the
    // listing of sub-activities. add() keeps the two in step; writing to one directly leaves the
    // other as it was.
    std::map<tbs_dbid_t, act_rec> acts;
    std::map<tbs_dbid_t, std::vector<tbs_dbid_t>> children;  // database order
    std::map<tbs_dbid_t, std::map<tbs_dbid_t, std::vector<tbs_dbid_t>>> role_maps;  // act, role
    std::map<tbs_dbid_t, std::map<tbs_dbid_t, std::vector<tbs_dbid_t>>> role_users;
    std::map<tbs_dbid_t, std::vector<vob_timeline_t>> timelines;
    // Goes up once for each successful hand-out and down in the freeing doubles, so it is back at
    // 0 when the code under test has returned everything.
    int live = 0;  // records and lists handed out and not yet freed

    // A child of parent (0: a root) in database order.
    void add(tbs_dbid_t act, tbs_dbid_t parent = 0) {
        // Only the parent is set, so fields filled in before add() are kept. Each call with a
        // parent appends to its child list, so adding the same activity twice lists it twice.
        acts[act].parent = parent;
        if (parent) children[parent].push_back(act);
    }

    act_model() {
        using namespace std::placeholders;
        d_.push_back(make<decltype(db_activity_get_info)>(
            "db_activity_get_info",
            [this](db_handle_t *, tbs_dbid_t a, vob_act_fetch_t mask, vob_activity_info_t *info,
                   time_t *stamp, uint32_t *count) -> db_status_t {
                // A lookup with find leaves the table alone, so an unknown activity answers 8 and
                // gains no empty record.
                auto it = acts.find(a);
                if (it == acts.end()) return 8;
                const act_rec &r = it->second;
                // The stamp and the count are answered even when info is null; without its mask
                // bit each is set to 0 rather than left as it was.
                if (stamp) *stamp = (mask & 0x400000) ? r.stamp : 0;
                if (count) *count = (mask & 0x800000) ? r.mods : 0;
                // With no info nothing is handed out, so this return must stay ahead of the count
                // in live.
                if (!info) return 0;
                *info = {};
                // Counted once per filled info, even if the mask selects no text or list, because
                // the freeing double counts down once per info too.
                ++live;
                if (mask & 0x1) info->name = strdup(r.name);
                if ((mask & 0x80) && r.text2) info->str1 = strdup(r.text2);
                if ((mask & 0x2000) && r.text3) info->str2 = strdup(r.text3);
                if (mask & 0x4) info->dbid3 = r.role;
                // With no users, dbids stays null and n_dbids stays 0 from the clearing above.
                if ((mask & 0x8) && !r.users.empty()) {
                    info->n_dbids = static_cast<int32_t>(r.users.size());
                    info->dbids = dup(r.users);
                }
                if (mask & 0x40000) info->dbid1 = r.parent;
                if (mask & 0x80000) info->uuid = r.uuid;
                if (mask & 0x100000) info->dbid4 = r.state;
                if (mask & 0x200000) info->word = r.flags;
                return 0;
            }));
        d_.push_back(make<decltype(db_activity_free_info)>(
            "db_activity_free_info", [this](db_handle_t *, vob_activity_info_t *info) -> db_status_t {
                // Clearing the info afterwards means a second free of it passes only nulls to
                // free, but live still drops, so a repeated free shows as a count that is too low.
                --live;
                std::free(info->name);
                std::free(info->str1);
                std::free(info->str2);
                std::free(info->dbids);
                *info = {};
                return 0;
            }));
        d_.push_back(make<decltype(db_activity_next_sub_activities)>(
            "db_activity_next_sub_activities",
            [this](db_handle_t *, tbs_dbid_t a, int32_t *iter, int32_t max, tbs_dbid_t *out,
                   int32_t *count) -> db_status_t {
                // An activity with no entry in children gets an empty batch and status 0, not an
                // error.
                return batch(children[a], iter, max, out, count);
            }));
        d_.push_back(make<decltype(db_activity_is_anc_activity)>(
            "db_activity_is_anc_activity",
            [this](db_handle_t *, tbs_dbid_t anc, tbs_dbid_t a, int32_t *answer) -> db_status_t {
                *answer = 0;
                // The walk starts at the activity itself, so an activity counts as its own
                // ancestor. With 3 under 2 under 1, asking whether 1 is above 3 visits 3, 2 and 1
                // and answers 1. The limit of 100 steps ends the walk if the parents form a loop.
                for (int i = 0; a && i < 100; ++i, a = acts[a].parent)
                    if (a == anc) *answer = 1;
                return 0;
            }));
        d_.push_back(make<decltype(db_role_next_map_entries)>(
            "db_role_next_map_entries",
            [this](db_handle_t *, tbs_dbid_t a, int32_t *iter, int32_t max, tbs_dbid_t *objects,
                   tbs_dbid_t *roles, int32_t *count) -> db_status_t {
                // The role list is rebuilt on each call in ascending order, and the cursor is a
                // position in it, so the activity's roles must not change between batches. A role
                // with an empty member list is listed too.
                std::vector<tbs_dbid_t> keys;
                for (auto &[role, members] : role_maps[a]) keys.push_back(role);
                db_status_t r = batch(keys, iter, max, roles, count);
                // batch() has set the count by now; the objects array runs parallel to roles and
                // repeats the activity.
                for (int32_t i = 0; i < *count; ++i) objects[i] = a;
                return r;
            }));
        d_.push_back(make<decltype(db_role_get_map)>(
            "db_role_get_map", [this](db_handle_t *, tbs_dbid_t a, tbs_dbid_t role, tbs_dbid_t **members,
                                      int32_t *count) -> db_status_t {
                return list_of(role_maps, a, role, members, count);
            }));
        d_.push_back(make<decltype(db_role_get_users)>(
            "db_role_get_users", [this](db_handle_t *, tbs_dbid_t a, tbs_dbid_t role, tbs_dbid_t **users,
                                        int32_t *count) -> db_status_t {
                return list_of(role_users, a, role, users, count);
            }));
        d_.push_back(make<decltype(db_activity_get_timeline)>(
            "db_activity_get_timeline", [this](db_handle_t *, tbs_dbid_t a, uint32_t *count,
                                               vob_timeline_t **entries) -> db_status_t {
                const std::vector<vob_timeline_t> &t = timelines[a];
                *count = static_cast<uint32_t>(t.size());
                *entries = nullptr;
                // An empty timeline is a null pointer that is not counted in live, which is why
                // the freeing double counts down only for a non-null pointer.
                if (t.empty()) return 0;
                ++live;
                *entries = static_cast<vob_timeline_t *>(std::malloc(t.size() * sizeof(vob_timeline_t)));
                std::copy(t.begin(), t.end(), *entries);
                return 0;
            }));
        d_.push_back(make<decltype(db_activity_free_timeline)>(
            "db_activity_free_timeline", [this](db_handle_t *, int32_t, vob_timeline_t *entries) -> db_status_t {
                if (entries) --live;
                std::free(entries);
                return 0;
            }));
        // Both calls free a plain id list, so one lambda serves both, installed under the
        // signature of db_role_free_map. It counts down even for null, because list_of() counts an
        // empty list and malloc of zero bytes may return null.
        for (const char *name : {"db_role_free_map", "db_role_free_users"})
            d_.push_back(make<decltype(db_role_free_map)>(
                name, [this](db_handle_t *, tbs_dbid_t *list, int32_t) -> db_status_t {
                    --live;
                    std::free(list);
                    return 0;
                }));
    }

private:
    // Holding each double as shared_ptr<void> lets doubles of different signatures share one
    // vector, and the pointer still runs the right destructor.
    template <class Sig, class F>
    std::shared_ptr<void> make(const char *name, F f) {
        return std::make_shared<scoped_double<Sig>>(name, std::function<Sig>(f));
    }
    // Allocates with malloc because the freeing doubles use free; the receiver owns the copy.
    static tbs_dbid_t *dup(const std::vector<tbs_dbid_t> &v) {
        auto *p = static_cast<tbs_dbid_t *>(std::malloc(v.size() * sizeof(tbs_dbid_t)));
        std::copy(v.begin(), v.end(), p);
        return p;
    }
    // The next batch from position *iter - 1 (0: the start); the cursor
    // closes (0) with the batch that reaches the end.
    static db_status_t batch(const std::vector<tbs_dbid_t> &all, int32_t *iter, int32_t max,
                             tbs_dbid_t *out, int32_t *count) {
        // The cursor is the next position plus one, which leaves 0 free to mean both start and
        // finished. Five ids with max 2 give positions 0, 2 and 4, counts 2, 2 and 1, and cursors
        // 3, 5 and 0. Four ids end at the second batch, with no empty third one.
        size_t from = *iter ? static_cast<size_t>(*iter - 1) : 0;
        // The inner min keeps the unsigned subtraction from wrapping when the cursor lies past the
        // end.
        size_t n = std::min(all.size() - std::min(from, all.size()), static_cast<size_t>(max));
        std::copy(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(from + n), out);
        *count = static_cast<int32_t>(n);
        *iter = from + n < all.size() ? static_cast<int32_t>(from + n + 1) : 0;
        return 0;
    }
    // A role missing from the table answers 2 with a null list and nothing to free. A role present
    // with no members answers 0, and its list still has to be freed.
    db_status_t list_of(std::map<tbs_dbid_t, std::map<tbs_dbid_t, std::vector<tbs_dbid_t>>> &m,
                        tbs_dbid_t a, tbs_dbid_t role, tbs_dbid_t **list, int32_t *count) {
        *list = nullptr;
        *count = 0;
        auto it = m[a].find(role);
        if (it == m[a].end()) return 2;
        ++live;
        *list = dup(it->second);
        *count = static_cast<int32_t>(it->second.size());
        return 0;
    }
    // Declared last so that it is destroyed first: the doubles capture this and go away before the
    // tables they read.
    std::vector<std::shared_ptr<void>> d_;
};

}  // namespace vob_test
