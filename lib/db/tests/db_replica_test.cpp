// Replicas over both schemas: replica types and their entry lists, replica
// infos (the 64-bit value in schema 80, its lower half in 54), epoch rows,
// export rows and their times, the times that no row can be found at, and
// the delete of a replica that clears it from every row.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "lib/db/core/db__replica.h"
#include "lib/db/tests/support/db_obj_support.h"

namespace {

using entries = std::vector<std::pair<tbs_dbid_t, uint32_t>>;

// The db__replica functions are called directly. Their failures show in the result of run(), so
// the helpers either hand that result back or expect 0.
template <class S>
class Replica : public ObjTest<S> {
protected:
    // Serials 10 to 12 are taken here; tests that make more objects use 50, or 100 and up.
    void SetUp() override {
        ObjTest<S>::SetUp();
        for (uint32_t i = 0; i < 3; ++i) R[i] = this->make(VOB_MTYPE_REPLICA, nullptr, 10 + i);
    }
    // The base depends on S, so a plain h() would not be looked up there; this forwarder lets the
    // helpers use the short form.
    db_handle_t *h() { return ObjTest<S>::h(); }
    int set_epoch(tbs_dbid_t r, tbs_dbid_t other, uint32_t n) {
        const vob_epoch_row_entry_t e{other, n};
        return this->run([&] { db__replica_set_epoch_row_entry<S>(h(), r, &e); });
    }
    // With result given, the caller judges the outcome; without it, the call must succeed. n
    // starts at -1, so a failed call yields an empty list and skips the null check meant for a
    // successful empty row.
    entries epochs(tbs_dbid_t r, int *result = nullptr) {
        vob_epoch_row_entry_t *row = nullptr;
        int32_t n = -1;
        int res = this->run([&] { db__replica_get_epoch_row<S>(h(), r, &row, &n); });
        if (result) *result = res;
        else EXPECT_EQ(res, 0);
        entries out;
        for (int32_t i = 0; i < n; ++i) out.emplace_back(row[i].replica, row[i].number);
        if (n == 0) {
            EXPECT_EQ(row, nullptr);
        }
        // Also reached with a null row, when there were no entries.
        db__replica_free_epoch_row<S>(h(), row);
        return out;
    }
    int set_export(tbs_dbid_t r, time_t t, const entries &e, std::string *err = nullptr) {
        std::vector<vob_epoch_row_entry_t> v;
        for (auto [o, n] : e) v.push_back({o, n});
        return this->run([&] { db__replica_set_export_row<S>(h(), r, t, int32_t(v.size()), v.data()); },
                         err);
    }
    // A time without a row must still give result 0 with no entries, so a missing row reads as an
    // empty list.
    entries exports(tbs_dbid_t r, time_t t) {
        vob_epoch_row_entry_t *row = nullptr;
        int32_t n = -1;
        EXPECT_EQ(this->run([&] { db__replica_get_export_row<S>(h(), r, t, &row, &n); }), 0);
        entries out;
        for (int32_t i = 0; i < n; ++i) out.emplace_back(row[i].replica, row[i].number);
        db__replica_free_export_row<S>(h(), row);
        return out;
    }
    // Every export time of r in calls of max; the number of calls.
    std::vector<time_t> times(tbs_dbid_t r, int32_t max, int *calls = nullptr) {
        std::vector<time_t> out;
        // A null cursor both starts the listing and marks its end. A call may return fewer than
        // max times and still have more to come, so the loop goes by the cursor, not by n.
        db__cursor_t *c = nullptr;
        int n_calls = 0;
        do {
            std::vector<time_t> buf(static_cast<size_t>(max));
            int32_t n = -1;
            EXPECT_EQ(this->run([&] { db__replica_next_export_times<S>(h(), r, &c, max, buf.data(), &n); }), 0);
            out.insert(out.end(), buf.begin(), buf.begin() + std::max(n, 0));
        } while (c && ++n_calls < 100);
        // The last call leaves c null and skips the increment, so one is added: for two calls
        // n_calls stops at 1 and 2 is reported.
        if (calls) *calls = n_calls + 1;
        return out;
    }
    // Gives 1 if a row was deleted and 0 if there was none; neither is an error.
    int delete_export(tbs_dbid_t r, time_t t) {
        int32_t any = -1;
        EXPECT_EQ(this->run([&] { any = db__replica_delete_export_row<S>(h(), r, t); }), 0);
        return any;
    }
    tbs_dbid_t R[3] = {};
};
TYPED_TEST_SUITE(Replica, DbSchemas);

TYPED_TEST(Replica, EpochEntriesAreOneRecordPerOtherReplica) {
    using S = TypeParam;
    EXPECT_TRUE(this->epochs(this->R[0]).empty());
    ASSERT_EQ(this->set_epoch(this->R[0], this->R[2], 5), 0);
    ASSERT_EQ(this->set_epoch(this->R[0], this->R[1], 3), 0);
    // Setting the pair R[0], R[2] again updates its record, so two records remain after three
    // calls and the number is 9, not 5.
    ASSERT_EQ(this->set_epoch(this->R[0], this->R[2], 9), 0);
    EXPECT_EQ(this->count(S::EPOCH_ROW), 2);
    // R[1] comes first although R[2] was set first: the row is ordered by the other replica, not
    // by time of storing.
    EXPECT_EQ(this->epochs(this->R[0]), (entries{{this->R[1], 3}, {this->R[2], 9}}));
    int32_t gone = -1;
    ASSERT_EQ(this->run([&] { gone = db__replica_delete_epoch_row_entry<S>(this->h(), this->R[0], this->R[1]); }), 0);
    EXPECT_EQ(gone, 1);
    ASSERT_EQ(this->run([&] { gone = db__replica_delete_epoch_row_entry<S>(this->h(), this->R[0], this->R[1]); }), 0);
    EXPECT_EQ(gone, 0);
    int result = 0;
    // An unknown replica is an error, whereas a known one without entries gave result 0 and an
    // empty list above.
    this->epochs(0x1234, &result);
    EXPECT_EQ(result, 1);  // no such replica
}

TYPED_TEST(Replica, ExportTimesAreListedOnceAscendingAndNeverZero) {
    ASSERT_EQ(this->set_export(this->R[0], 2000, {{this->R[1], 4}, {this->R[2], 6}}), 0);
    ASSERT_EQ(this->set_export(this->R[0], 1000, {{this->R[1], 2}}), 0);
    // A row at time 0 can be stored, read and deleted like others, but the listing leaves it out.
    ASSERT_EQ(this->set_export(this->R[0], 0, {{this->R[1], 1}}), 0);
    // A row of another replica, which must not turn up among the times of R[0].
    ASSERT_EQ(this->set_export(this->R[1], 500, {{this->R[0], 1}}), 0);
    // Names only R[1]: its number goes from 4 to 5, while the entry of R[2] keeps its 6. Setting a
    // row merges into it and does not replace it.
    ASSERT_EQ(this->set_export(this->R[0], 2000, {{this->R[1], 5}}), 0);  // updates
    // A max of 1 makes the listing resume between the two times, 2 is filled exactly, and 10
    // leaves room.
    for (int32_t max : {1, 2, 10})
        EXPECT_EQ(this->times(this->R[0], max), (std::vector<time_t>{1000, 2000})) << max;
    EXPECT_EQ(this->exports(this->R[0], 2000), (entries{{this->R[1], 5}, {this->R[2], 6}}));
    EXPECT_EQ(this->exports(this->R[0], 0), (entries{{this->R[1], 1}}));
    EXPECT_EQ(this->exports(this->R[0], 1500), entries{});
    EXPECT_EQ(this->delete_export(this->R[0], 0), 1);
    EXPECT_EQ(this->delete_export(this->R[0], 2000), 1);
    EXPECT_EQ(this->delete_export(this->R[0], 2000), 0);
    EXPECT_EQ(this->times(this->R[0], 10), (std::vector<time_t>{1000}));
}

TYPED_TEST(Replica, TimesWithAnUpperHalfAreNeverStoredOrFound) {
    using S = TypeParam;
    // The lower half is 1000, the time stored next, so a call that dropped the upper half would
    // hit that row.
    const time_t far = time_t((int64_t(1) << 32) + 1000);
    ASSERT_EQ(this->set_export(this->R[0], 1000, {{this->R[1], 2}}), 0);
    std::string err;
    // Uses R[2], which the row at 1000 lacks, so an entry stored under the cut-off time would
    // raise the count below to 2.
    EXPECT_EQ(this->set_export(this->R[0], far, {{this->R[2], 3}}, &err), 1);
    EXPECT_NE(err.find("Internal error in \"lib/db/db__replica\""), std::string::npos) << err;
    EXPECT_EQ(this->count(S::EXPORT_ROW), 1);
    // The lower half names a stored time, but the upper half finds nothing.
    EXPECT_EQ(this->exports(this->R[0], far), entries{});
    EXPECT_EQ(this->delete_export(this->R[0], far), 0);
    // The row at 1000 is intact, so neither the refused set nor the delete at far touched it.
    EXPECT_EQ(this->exports(this->R[0], 1000), (entries{{this->R[1], 2}}));
}

TYPED_TEST(Replica, ALongHistoryIsListedInBoundedSteps) {
    std::vector<tbs_dbid_t> others;
    for (uint32_t i = 0; i < 200; ++i) others.push_back(this->make(VOB_MTYPE_REPLICA, nullptr, 100 + i));
    entries many;
    for (tbs_dbid_t o : others) many.emplace_back(o, 1);
    // All 200 entries share time 5, which makes 200 keys to pass before time 6.
    ASSERT_EQ(this->set_export(this->R[0], 5, many), 0);
    ASSERT_EQ(this->set_export(this->R[0], 6, {{this->R[1], 1}}), 0);
    int calls = 0;
    // The second time lies 200 keys on: the first call stops after it.
    EXPECT_EQ(this->times(this->R[0], 10, &calls), (std::vector<time_t>{5, 6}));
    // The first call returns only 5 with the cursor still set, though ten times would fit, and the
    // second returns 6. A single call would mean the keys were walked without a bound.
    EXPECT_EQ(calls, 2);
}

TYPED_TEST(Replica, DeletingAReplicaClearsItFromEveryRow) {
    using S = TypeParam;
    // R[2] stands on both sides, as owner of rows and as the other replica in rows of R[0], so the
    // delete has to clear both.
    ASSERT_EQ(this->set_epoch(this->R[0], this->R[1], 1), 0);
    ASSERT_EQ(this->set_epoch(this->R[0], this->R[2], 2), 0);
    ASSERT_EQ(this->set_epoch(this->R[2], this->R[0], 3), 0);
    ASSERT_EQ(this->set_epoch(this->R[1], this->R[0], 4), 0);
    ASSERT_EQ(this->set_export(this->R[0], 10, {{this->R[1], 1}, {this->R[2], 1}}), 0);
    ASSERT_EQ(this->set_export(this->R[2], 20, {{this->R[0], 1}, {this->R[1], 1}}), 0);
    // The inner check is on the value the delete returns, the outer one on the result of run().
    ASSERT_EQ(this->run([&] { EXPECT_EQ(db__obj_delete_obj<S>(this->h(), this->R[2]), 0); }), 0);
    EXPECT_EQ(this->epochs(this->R[0]), (entries{{this->R[1], 1}}));
    EXPECT_EQ(this->epochs(this->R[1]), (entries{{this->R[0], 4}}));
    EXPECT_EQ(this->exports(this->R[0], 10), (entries{{this->R[1], 1}}));
    // Of four export records, R[2] as other takes one and its own row at 20 takes two, leaving
    // R[0] with R[1].
    EXPECT_EQ(this->count(S::EXPORT_ROW), 1);
    // Of four epoch records, R[0] with R[2] and R[2] with R[0] go.
    EXPECT_EQ(this->count(S::EPOCH_ROW), 2);
}

TYPED_TEST(Replica, InfosKeepTheirValueAndName) {
    using S = TypeParam;
    const int before = this->strings();
    const time_t value = time_t((int64_t(1) << 40) + 7);
    char first[] = "first", second[] = "second";
    vob_replica_info_t in{first, value};
    ASSERT_EQ(this->run([&] { db__replica_set_info<S>(this->h(), this->R[0], &in); }), 0);
    in.name = second;
    ASSERT_EQ(this->run([&] { db__replica_set_info<S>(this->h(), this->R[0], &in); }), 0);
    // Two names were set but the count grew by one, so replacing a name drops the old string.
    EXPECT_EQ(this->strings(), before + 1);
    vob_replica_info_t out{};
    ASSERT_EQ(this->run([&] { db__replica_get_info<S>(this->h(), this->R[0], &out); }), 0);
    EXPECT_STREQ(out.name, "second");
    EXPECT_EQ(out.time, S::schema == 54 ? time_t(7) : value);
    db__replica_free_info<S>(this->h(), &out);
    // Freeing also clears the pointer in the caller's struct.
    EXPECT_EQ(out.name, nullptr);
    // Replica types: the entries as one string, dropped with the type.
    tbs_dbid_t rt = this->make(VOB_MTYPE_REPLICA_TYPE, "rt", 50);
    // Taken after rt is made, so that the string for its own name is not counted as one for the
    // entries.
    const int with_type = this->strings();
    // Unlike the exported db_rptype_set_info, which refuses kind 2, this call takes 3 and -1; the
    // negative one shows that the sign survives storing.
    vob_rptype_entry_t e[] = {{3, 0x20000001}, {-1, 7}};
    vob_rptype_info_t ti{99, 2, e};
    ASSERT_EQ(this->run([&] { db__replica_type_set_info<S>(this->h(), rt, &ti); }), 0);
    vob_rptype_info_t to{};
    ASSERT_EQ(this->run([&] { db__replica_type_get_info<S>(this->h(), rt, &to); }), 0);
    EXPECT_EQ(to.dbid, 99u);
    ASSERT_EQ(to.n_entries, 2);
    EXPECT_EQ(to.entries[0].kind, 3);
    EXPECT_EQ(to.entries[0].dbid, 0x20000001u);
    EXPECT_EQ(to.entries[1].kind, -1);
    db__replica_type_free_info<S>(this->h(), &to);
    EXPECT_EQ(this->strings(), with_type + 1);
    ASSERT_EQ(this->run([&] { EXPECT_EQ(db__obj_delete_obj<S>(this->h(), rt), 0); }), 0);
    // What is left above before is the info name of R[0]; the entries and the name of rt are gone
    // with it.
    EXPECT_EQ(this->strings(), before + 1);
    // The listings ask for their own mtype first.
    db__cursor_t *c = nullptr;
    tbs_dbid_t out_ids[4];
    int32_t n = 0;
    EXPECT_EQ(this->run([&] { db__replica_next_objs<S>(this->h(), 18, &c, 4, out_ids, &n); }), 1);
    // Three replicas were made and rt is deleted, so the listing gives R in the order of creation.
    EXPECT_EQ(this->listing([&](db__cursor_t **cc, int32_t mx, tbs_dbid_t *o, int32_t *nn) {
        db__obj_next_objs<S>(this->h(), VOB_MTYPE_REPLICA, cc, mx, o, nn);
    }, 2), (std::vector<tbs_dbid_t>{this->R[0], this->R[1], this->R[2]}));
}

}  // namespace
