// The exported calls of process definitions, the rule finders and process
// variables over both schemas: reference counts and their floors, the
// version tie that the drop flag cuts, the null uuid, the lookups that give
// 2, libraries by execution type, the listing, the markers of the rule
// search, and variables set, replaced, emptied, listed and deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db5_proc.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/db_model_support.h"
#include "lib/db/tests/support/db_proc_support.h"

namespace {

using db_test::run_err;

// kVersion makes the objects that definitions are tied to; both kinds also serve as the kind
// stored with a process variable.
constexpr vob_mtype_t kFile = 5, kVersion = 8;
// Used where a call takes an object or version from the caller; the expected answer is 8, unlike
// the 2 for a uuid without a definition.
constexpr tbs_dbid_t kUnknown = 987654;

// Wraps the calls so that a test reads as a list of counts. set() stores the shared def_, refs()
// and rm_ref() squeeze status and count into one number, and listing() walks all definitions. Each
// wrapper that reads also ends the transaction, so updates may follow directly.
template <class S>
class ProcApi : public DbApiTest<S> {
protected:
    void SetUp() override {
        DbApiTest<S>::SetUp();
        b_ = std::make_unique<db_test::vob_builder>(this->h(), 0x6900);
    }
    db_status_t set(const tbs_uuid_t &u, tbs_dbid_t version) {
        // run_err stands outside update(), so a refusal raised inside the update arrives as a
        // status and does not escape into the test.
        return run_err([&] { return this->update([&] { return db_process_set_procdef(this->h(), &u, version, &def_.rec); }); });
    }
    // The reference count, -1 when there is no definition.
    int32_t refs(const tbs_uuid_t &u) {
        // -7 differs from both a count and the -1 for "no definition", so a call that returned 0
        // without writing the count would stand out.
        int32_t n = -7;
        const db_status_t r = db_process_get_procdef_ref_cnt(this->h(), &u, &n);
        EXPECT_EQ(db_end_trans(this->h()), 0);
        return r == 0 ? n : -1;
    }
    // The new count (the result when it is not 0).
    int32_t rm_ref(const tbs_uuid_t &u, int32_t drop) {
        int32_t n = -7;
        const db_status_t r = this->update([&] { return db_process_rm_procdef_ref(this->h(), &u, drop, &n); });
        // A failure is returned as a negative number to keep it apart from a count: status 2 would
        // show as -2, while a remaining count of 2 stays 2.
        return r == 0 ? n : -r;
    }
    // Collects all definitions in batches of at most max. The first four bytes of each uuid serve
    // as the key, so uuid_of(10) is expected to appear as 10.
    std::vector<std::pair<uint32_t, tbs_dbid_t>> listing(int32_t max) {
        std::vector<std::pair<uint32_t, tbs_dbid_t>> out;
        int32_t it = 0;
        // The iterator is 0 both before the first call and after the last, so the loop tests it
        // after a batch. The limit of 20 rounds keeps an iterator that does not return to 0 from
        // hanging the test.
        for (int guard = 0; guard < 20; ++guard) {
            std::vector<tbs_uuid_t> uuids(static_cast<size_t>(max));
            std::vector<tbs_dbid_t> versions(static_cast<size_t>(max));
            int32_t n = -1;
            EXPECT_EQ(db_process_next_procdef(this->h(), &it, max, uuids.data(), versions.data(), &n), 0);
            for (int32_t i = 0; i < n; ++i) {
                uint32_t key = 0;
                std::memcpy(&key, &uuids[size_t(i)], 4);
                out.push_back({key, versions[size_t(i)]});
            }
            if (it == 0) break;
        }
        EXPECT_EQ(db_end_trans(this->h()), 0);
        // Sorting makes the comparison independent of the order in which the definitions are
        // delivered.
        std::sort(out.begin(), out.end());
        return out;
    }
    // The record that set() stores for every uuid; its str1 is the "definition" read back in the
    // first test.
    proc_def def_;
    std::unique_ptr<db_test::vob_builder> b_;
};
TYPED_TEST_SUITE(ProcApi, DbSchemas);

TYPED_TEST(ProcApi, ReferenceCountsAndTheirFloors) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    const tbs_uuid_t plain = uuid_of(1), tied = uuid_of(2);
    const tbs_dbid_t version = this->b_->object(kVersion);
    // Without a version the count starts at 0, with one at 1.
    ASSERT_EQ(this->set(plain, 0), 0);
    EXPECT_EQ(this->refs(plain), 0);
    // Raises plain from 0 to 1, which is the starting point for the two removals below.
    ASSERT_EQ(this->update([&] { return db_process_add_procdef_ref(h, &plain); }), 0);
    EXPECT_EQ(this->refs(plain), 1);
    ASSERT_EQ(this->set(tied, version), 0);
    // Compared with plain, the tie to a version counts as one reference, so tied stands at 1
    // without any call to add one.
    EXPECT_EQ(this->refs(tied), 1);
    // A second definition of a uuid is refused.
    EXPECT_EQ(this->set(tied, 0), 1);

    // Schema 80 never drops below 1 (and lifts 0 to 1), schema 54 stops at 0.
    const bool s80 = S::schema == 80;
    // From a count of 1, schema 54 goes to 0 and schema 80 stays at 1. The repeat on the next line
    // shows that each value is a floor: 54 does not go on to -1.
    EXPECT_EQ(this->rm_ref(plain, 0), s80 ? 1 : 0);
    EXPECT_EQ(this->rm_ref(plain, 0), s80 ? 1 : 0);
    // Setting the count directly is not held to the floor, so 0 can be stored in schema 80 too.
    // The removal that follows then lifts it to 1 there.
    ASSERT_EQ(this->update([&] { return db_process_set_procdef_ref_cnt(h, &plain, 0); }), 0);
    EXPECT_EQ(this->refs(plain), 0);
    EXPECT_EQ(this->rm_ref(plain, 0), s80 ? 1 : 0);
    ASSERT_EQ(this->update([&] { return db_process_set_procdef_ref_cnt(h, &plain, 5); }), 0);
    // Above the floor both schemas just subtract: 5 becomes 4. That 4 is checked again at the end
    // of the test.
    EXPECT_EQ(this->rm_ref(plain, 0), 4);

    // The version finds its definition until the drop flag cuts the tie.
    tbs_uuid_t carried{};
    ASSERT_EQ(db_process_get_procdef_ver_uuid(h, version, &carried), 0);
    EXPECT_TRUE(tbs_uuid_eq(&carried, &tied));
    EXPECT_EQ(db_end_trans(h), 0);
    // The count was 1, so the result is again the floor of each schema. What the flag changes is
    // the tie, checked next: the version no longer leads to the uuid.
    EXPECT_EQ(this->rm_ref(tied, 1), s80 ? 1 : 0);
    EXPECT_EQ(db_process_get_procdef_ver_uuid(h, version, &carried), 8);
    tbs_dbid_t got_version = 99;
    vob_procdef_rec_t *def = nullptr;
    // The definition outlives its tie. It is still found by its uuid, with its text, but reports
    // version 0.
    ASSERT_EQ(db_process_get_procdef(h, &tied, &got_version, &def), 0);
    EXPECT_EQ(got_version, 0u);
    ASSERT_NE(def, nullptr);
    EXPECT_STREQ(def->str1, "definition");
    EXPECT_EQ(db_process_free_procdef(h, def), 0);
    EXPECT_EQ(db_end_trans(h), 0);

    // The null uuid: 0 and nothing changed.
    const auto before = this->listing(5);
    // Starts at -1, so the 0 expected below has to be written even though nothing is removed.
    int32_t n = -1;
    EXPECT_EQ(this->update([&] { return db_process_rm_procdef_ref(h, &TBS_UUID_NULL, 1, &n); }), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(this->update([&] { return db_process_delete_procdef(h, &TBS_UUID_NULL); }), 0);
    EXPECT_EQ(this->listing(5), before);
    EXPECT_EQ(this->refs(plain), 4);
}

TYPED_TEST(ProcApi, AUuidWithoutADefinitionGives2) {
    db_handle_t *h = this->h();
    const tbs_uuid_t none = uuid_of(404);
    int32_t n = 0;
    tbs_dbid_t version = 99;
    // A deliberately meaningless non-null pointer, there to be overwritten; it must not be
    // dereferenced.
    vob_procdef_rec_t *def = reinterpret_cast<vob_procdef_rec_t *>(this);
    vob_procdef_subr_library_t *libs = nullptr;
    struct row {
        const char *name;
        std::function<db_status_t()> call;
    };
    // Read calls run as they are, while calls that change something go through update(). All seven
    // have to agree on 2 for a uuid nobody defined.
    const std::vector<row> rows = {
        {"get", [&] { return db_process_get_procdef(h, &none, &version, &def); }},
        {"ref count", [&] { return db_process_get_procdef_ref_cnt(h, &none, &n); }},
        {"libraries", [&] { return db_process_find_subr_libs(h, &none, 1, &n, &libs); }},
        {"add ref", [&] { return this->update([&] { return db_process_add_procdef_ref(h, &none); }); }},
        {"set count", [&] { return this->update([&] { return db_process_set_procdef_ref_cnt(h, &none, 3); }); }},
        {"rm ref", [&] { return this->update([&] { return db_process_rm_procdef_ref(h, &none, 0, &n); }); }},
        {"delete", [&] { return this->update([&] { return db_process_delete_procdef(h, &none); }); }},
    };
    for (const row &r : rows) {
        EXPECT_EQ(r.call(), 2) << r.name;
        // Whether a transaction is left differs between the rows, so trans_kind is consulted
        // before ending one.
        if (h->trans_kind) {
            EXPECT_EQ(db_end_trans(h), 0);
        }
    }
    // "get" is the one row that passes these two variables. It must clear them even though it
    // returns 2, replacing the 99 and the meaningless pointer.
    EXPECT_EQ(version, 0u);
    EXPECT_EQ(def, nullptr);
}

TYPED_TEST(ProcApi, LibrariesByExecutionTypeAndTheListing) {
    db_handle_t *h = this->h();
    proc_principals p;
    for (int i = 0; i < 3; ++i) p.states[i] = this->b_->object(30);
    // The oids must be in p before the definition is built from it, because the record refers to
    // states by oid.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(db_obj_get_oid(h, p.states[i], &p.state_oids[i]), 0);
    EXPECT_EQ(db_end_trans(h), 0);
    proc_def full(p, 0);
    const tbs_uuid_t u = uuid_of(10), v = uuid_of(11);
    const tbs_dbid_t version = this->b_->object(kVersion);
    // Calls the exported function directly, since set() would store def_ and not the definition
    // built from p.
    ASSERT_EQ(this->update([&] { return db_process_set_procdef(h, &u, version, &full.rec); }), 0);
    ASSERT_EQ(this->set(v, 0), 0);
    // Type 1 matches two libraries, type 2 one and type 3 none. Having no match is a success with
    // an empty list, not the 2 for an unknown uuid.
    for (auto [type, want] : {std::pair{1, std::vector<std::string>{"lib-a", "lib-c"}},
                              std::pair{2, std::vector<std::string>{"lib-b"}},
                              std::pair{3, std::vector<std::string>{}}}) {
        int32_t n = -1;
        vob_procdef_subr_library_t *libs = nullptr;
        ASSERT_EQ(db_process_find_subr_libs(h, &u, type, &n, &libs), 0);
        std::vector<std::string> got;
        // The names are copied into strings, so they stay usable after the array is freed.
        for (int32_t i = 0; i < n; ++i) got.push_back(libs[i].name);
        EXPECT_EQ(got, want) << type;
        EXPECT_EQ(db_process_free_subr_libs(h, n, libs), 0);
    }
    EXPECT_EQ(db_end_trans(h), 0);
    // One definition is tied to a version and the other is not, which the listing shows as version
    // 0.
    const std::vector<std::pair<uint32_t, tbs_dbid_t>> want = {{10, version}, {11, 0}};
    // With two definitions stored, the batch sizes are below, equal to and above the total, so the
    // iterator has to finish properly after partial, exactly full and short batches.
    for (int32_t max : {1, 2, 3}) EXPECT_EQ(this->listing(max), want) << max;
    // A definition's state must be an object.
    p.state_oids[1].time_low ^= 0x5a5a;
    proc_def bad(p, 0);
    const tbs_uuid_t w = uuid_of(12);
    EXPECT_EQ(run_err([&] { return this->update([&] { return db_process_set_procdef(h, &w, 0, &bad.rec); }); }), 1);
    // The refused definition must leave no trace: the listing is still the two entries from
    // before.
    EXPECT_EQ(this->listing(3), want);
    // An unknown version gives 8, whereas the state that is no object gave the refusal 1.
    EXPECT_EQ(this->set(w, kUnknown), 8);
}

// Each activity is followed by its parents up to the top (status 2); an
// activity met again gives one status-4 entry and nothing more.
TYPED_TEST(ProcApi, TheRuleSearchMarksActivitiesMetTwice) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    const auto c = db_test::make_model_chain<S>(*this->b_);
    // The same activity twice, to make the search meet the second one after it has already
    // followed the first to the top.
    const tbs_dbid_t acts[] = {c.child, c.child};
    const vob_procdef_orig_act_flags_t flags[] = {0, 0};
    const tbs_dbid_t user = c.own_user;
    int32_t n = -1;
    db_process_app_rule_t *rules = nullptr;
    ASSERT_EQ(db_process_find_app_rules(h, 2, acts, flags, 5, kFile, 0, 0, nullptr, user, 0, &n, &rules), 0);
    // At least three entries are needed: one for the child, one for the end of its chain and one
    // for the repeat. How many parents lie between is left open, so the checks below count from
    // both ends.
    ASSERT_GE(n, 3);
    EXPECT_EQ(rules[0].activity, c.child);
    EXPECT_EQ(rules[0].status, DB_APP_NO_ENTRY);
    // The next-to-last entry closes the chain of the first activity and names no activity itself.
    EXPECT_EQ(rules[n - 2].status, DB_APP_CHAIN_END);
    EXPECT_EQ(rules[n - 2].activity, 0u);
    EXPECT_EQ(rules[n - 1].activity, c.child);
    EXPECT_EQ(rules[n - 1].status, DB_APP_VISITED);
    // The repeated child gives one marker and its parents are not gone through again; otherwise
    // more entries would be marked.
    EXPECT_EQ(std::count_if(rules, rules + n, [](const db_process_app_rule_t &r) { return r.status == DB_APP_VISITED; }), 1);
    // The actions of rules none of which applies: none.
    int32_t na = -1;
    db_process_app_action_t *actions = nullptr;
    // Takes the array of the search as input, so the rules are freed only after this call.
    ASSERT_EQ(db_process_find_app_actions(h, uint32_t(n), rules, user, 1, &na, &actions), 0);
    EXPECT_EQ(na, 0);
    EXPECT_EQ(db_process_free_app_actions(h, na, actions), 0);
    EXPECT_EQ(db_process_free_app_rules(h, n, rules), 0);
    // No activities: an empty list.
    ASSERT_EQ(db_process_find_app_rules(h, 0, nullptr, nullptr, 5, kFile, 0, 0, nullptr, user, 0, &n, &rules), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(db_process_free_app_rules(h, n, rules), 0);
    // The activities and the object are input dbids.
    const tbs_dbid_t lost[] = {kUnknown};
    // The count is 1, so just the first element of flags goes with the single activity.
    EXPECT_EQ(db_process_find_app_rules(h, 1, lost, flags, 5, kFile, 0, 0, nullptr, user, 0, &n, &rules), 8);
    EXPECT_EQ(db_process_find_app_rules(h, 1, acts, flags, 5, kFile, 0, 0, nullptr, kUnknown, 0, &n, &rules), 8);
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(ProcApi, VariablesAreSetReplacedEmptiedAndListed) {
    db_handle_t *h = this->h();
    // bare never gets a variable and serves as the empty case of the listing.
    const tbs_dbid_t o = this->b_->object(kFile), bare = this->b_->object(kFile);
    // Used in two ways: list() fills it with name, type, kind and value, while get() puts the
    // value first and uses the last field to say whether a failed lookup returned something other
    // than null.
    using var = std::tuple<std::string, vob_procdef_pvar_type_t, vob_mtype_t, std::string>;
    // Looks one variable up and copies the result out before freeing the value. Found and not
    // found (2) are the two outcomes it accepts; any other status fails inside the lambda.
    auto get = [&](tbs_dbid_t obj, const char *name) {
        vob_procdef_pvar_type_t type = -1;
        vob_mtype_t mtype = -1;
        // A meaningless non-null start value, so a lookup that gives 2 has to set the pointer to
        // null itself.
        char *value = reinterpret_cast<char *>(this);
        const db_status_t r = db_process_get_var(h, obj, name, &type, &mtype, &value);
        var out{r == 0 ? value : "<none>", type, mtype, r == 0 ? "" : value ? "<not null>" : ""};
        if (r == 0) {
            EXPECT_EQ(db_process_free_var(h, value), 0);
        }
        EXPECT_EQ(r == 0 || r == 2, true) << r;
        EXPECT_EQ(db_end_trans(h), 0);
        return std::make_pair(r, out);
    };
    // The steps of a whole listing.
    auto list = [&](tbs_dbid_t obj, int *steps) {
        std::vector<var> out;
        int32_t it = 0;
        *steps = 0;
        // The iterator is 0 at the start and again at the end, so it is tested after the call. The
        // bound of ten steps ends a walk that would not finish.
        do {
            char *name = reinterpret_cast<char *>(this), *value = name;
            vob_procdef_pvar_type_t type = -1;
            vob_mtype_t mtype = -1;
            EXPECT_EQ(db_process_next_vars(h, obj, &it, &name, &type, &mtype, &value), 0);
            ++*steps;
            // The call that brings the iterator back to 0 carries no variable and must clear both
            // pointers. There is then nothing to free.
            if (it == 0) {
                EXPECT_EQ(name, nullptr);
                EXPECT_EQ(value, nullptr);
            } else {
                out.emplace_back(name, type, mtype, value);
                EXPECT_EQ(db_process_free_next_vars(h, name, value), 0);
            }
        } while (it != 0 && *steps < 10);
        EXPECT_EQ(db_end_trans(h), 0);
        return out;
    };
    // A long value, which has to come back whole.
    const std::string long_value(300, 'v');
    ASSERT_EQ(this->update([&] { return db_process_set_var(h, o, "alpha", 2, kFile, "first"); }), 0);
    ASSERT_EQ(this->update([&] { return db_process_set_var(h, o, "beta", 1, kVersion, long_value.c_str()); }), 0);
    // Same name as the first call with a new type, kind and value. All three are replaced, and the
    // listing below still has two variables.
    ASSERT_EQ(this->update([&] { return db_process_set_var(h, o, "alpha", 3, kVersion, "second"); }), 0);
    EXPECT_EQ(get(o, "alpha").second, (var{"second", 3, kVersion, ""}));
    EXPECT_EQ(get(o, "beta").second, (var{long_value, 1, kVersion, ""}));
    int steps = 0;
    const auto all = list(o, &steps);
    // Two variables take three calls, the third one reporting the end. For the object without
    // variables the first call already is the end.
    EXPECT_EQ(steps, 3);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(list(bare, &steps), std::vector<var>{});
    EXPECT_EQ(steps, 1);

    // An empty value removes the variable.
    ASSERT_EQ(this->update([&] { return db_process_set_var(h, o, "alpha", 2, kFile, ""); }), 0);
    auto gone = get(o, "alpha");
    EXPECT_EQ(gone.first, 2);
    // The last field would read "<not null>" if the pointer had kept its start value.
    EXPECT_EQ(std::get<3>(gone.second), "");  // the value came back null
    EXPECT_EQ(list(o, &steps).size(), 1u);
    EXPECT_EQ(steps, 2);
    // Deleting a variable that is not there changes nothing.
    ASSERT_EQ(this->update([&] { return db_process_delete_var(h, o, "alpha"); }), 0);
    ASSERT_EQ(this->update([&] { return db_process_set_var(h, o, "gamma", 2, kFile, "g"); }), 0);
    // Two variables are present here, so the checks below show that deletion by name takes beta
    // and leaves gamma.
    ASSERT_EQ(this->update([&] { return db_process_delete_var(h, o, "beta"); }), 0);
    EXPECT_EQ(get(o, "beta").first, 2);
    EXPECT_EQ(get(o, "gamma").first, 0);
    ASSERT_EQ(this->update([&] { return db_process_delete_var_all(h, o); }), 0);
    EXPECT_EQ(list(o, &steps).size(), 0u);

    // The object is an input dbid of every variable call.
    char *value = nullptr;
    vob_procdef_pvar_type_t type = 0;
    vob_mtype_t mtype = 0;
    EXPECT_EQ(db_process_get_var(h, kUnknown, "alpha", &type, &mtype, &value), 8);
    EXPECT_EQ(db_end_trans(h), 0);
    // Nothing but the dbid is wrong in these calls, so the 8 comes from the object and not from
    // the variable.
    EXPECT_EQ(this->update([&] { return db_process_set_var(h, kUnknown, "alpha", 2, kFile, "x"); }), 8);
    EXPECT_EQ(this->update([&] { return db_process_delete_var_all(h, kUnknown); }), 8);
}

}  // namespace
