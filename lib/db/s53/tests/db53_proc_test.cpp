// Schema-53 process definitions: rule object lists with 26 bytes inline,
// one-word keys of definitions, rules and variables, owner-0 definitions,
// rules and actions read back into the slots of their positions (damaged
// positions refused), the matcher and the action finder by performer mode,
// and the inherited variable lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/db/core/db__obj.h"
#include "lib/db/cm/db__proc.h"
#include "lib/db/cm/db__proc_match.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/tests/support/db_proc_support.h"
#include "lib/ks/fileutl.h"

namespace {

// Adds to the shared process fixture what the schema-53 tests need to look behind the calls at
// stored strings.
class Proc53 : public ProcTest<S53> {
protected:
    db_handle_t *h() { return ObjTest<S53>::h(); }
    // Id 0 means that no string is stored, so it counts as length 0 and no record is read for it.
    int32_t length(db__str_id_t id) { return id ? str_.record<S53>(id).length : 0; }
};

// Stores one rule with six objects and one with seven, on either side of the point where the list
// no longer fits in the record, and checks both the stored parts and the joined list.
TEST_F(Proc53, RuleObjectListsKeepTwentySixBytesInline) {
    static_assert(sizeof(S53::PROC_RULE_t) == 74 && sizeof(S53::PROCDEF_t) == 36);
    principals p = make_principals();
    std::vector<tbs_oid_t> oids;
    std::vector<tbs_dbid_t> dbids;
    for (int i = 0; i < 7; ++i) {
        dbids.push_back(obj(30));
        // oid(serial_) is the oid of the object made on the line before, so this must follow obj()
        // directly. The oids go into the rule, while the dbids are what reading it back must give.
        oids.push_back(oid(serial_));
    }
    struct row {
        uint32_t count;
        // Ids take four bytes each. Six make 24 and fit in the 26 inline bytes; seven make 28, so
        // two bytes overflow and the seventh id is split between the record and the overflow
        // string.
        int32_t overflow_len;
    } rows[] = {{6, 0}, {7, 2}};
    uint32_t n = 10;
    for (const row &w : rows) {
        SCOPED_TRACE(w.count);
        proc_def d(p, 1);
        d.rules[0].match.scope = {2, w.count, d.oid_list(std::vector<tbs_oid_t>(oids.begin(), oids.begin() + w.count))};
        // A new uuid for each row means that the first definition is still stored during the
        // second pass, so the scan below has to pick its rule by uuid.
        const tbs_uuid_t u = uuid_of(n++);
        ASSERT_EQ(run([&] { db__process_set_procdef_53(h(), &u, 0, &d.rec); }), 0);
        S53::PROC_RULE_t r{};
        bool seen = false;
        // Walks the rule records in storage order. The break leaves the matching record in r for
        // the checks that follow.
        for (int32_t st = d_first_of_type(S53::PROC_RULE, task(), -1); st == 0; st = d_next_of_type(task(), -1)) {
            ASSERT_EQ(d_read_record(&r, task(), -1), 0);
            if (std::memcmp(r.uuid, &u, 16) == 0) {
                seen = true;
                break;
            }
        }
        ASSERT_TRUE(seen);
        // Counts ids, not bytes, and includes those that lie in the overflow string.
        EXPECT_EQ(r.state_count, int32_t(w.count));
        EXPECT_EQ(length(r.states_ovf), w.overflow_len);
        std::vector<tbs_dbid_t> states;
        ASSERT_EQ(run([&] { db__process_read_states<S53>(h(), r, &states); }), 0);
        // The order matters too. In the second row this also shows that the split seventh id is
        // put together correctly.
        EXPECT_EQ(states, std::vector<tbs_dbid_t>(dbids.begin(), dbids.begin() + w.count));
        // An owner of 0: count 0 and no owner key.
        S53::PROCDEF_t def{};
        int32_t found = -1;
        ASSERT_EQ(run([&] { found = db__process_find_procdef<S53>(h(), &u, &def); }), 0);
        ASSERT_EQ(found, 0);
        EXPECT_EQ(def.ref_count, 0);
        // Tests the record that the find call has just left current, so nothing that moves to
        // another record may come between them. A nonzero answer means that the key is absent.
        EXPECT_NE(d_test_optional_key(S53::PROCDEF_F::version, task(), -1), 0);
    }
}

// Uses two definitions, one stored with owner 0 and one with a real owner, to show what the owner
// does to the reference count, then does a set, delete and get round for variables.
TEST_F(Proc53, DefinitionsAndVariablesAreFoundThroughTheirOneWordKeys) {
    proc_def d;
    const tbs_uuid_t a = uuid_of(1), b = uuid_of(2);
    const tbs_dbid_t owner = make(8, nullptr, 500);
    ASSERT_EQ(run([&] {
        db__process_set_procdef_53(h(), &a, 0, &d.rec);
        db__process_set_procdef_53(h(), &b, owner, &d.rec);
    }), 0);
    int32_t n = -1;
    // Storing the definition with an owner already counts as one reference.
    ASSERT_EQ(run([&] { EXPECT_EQ(db__process_get_procdef_ref_cnt_53(h(), &b, &n), 0); }), 0);
    EXPECT_EQ(n, 1);
    // A reference removed from 0 stays 0; from 1 it reaches 0.
    for (const tbs_uuid_t *u : {&a, &b}) {
        ASSERT_EQ(run([&] { EXPECT_EQ(db__process_rm_procdef_ref_53(h(), u, 0, &n), 0); }), 0);
        EXPECT_EQ(n, 0);
    }
    // The null cursor starts a new listing. There is room for four entries, so a surplus
    // definition would show in the count. Both definitions are still listed although their
    // reference counts are now 0.
    db__cursor_t *c = nullptr;
    tbs_uuid_t uuids[4];
    tbs_dbid_t versions[4];
    int32_t count = 0;
    ASSERT_EQ(run([&] { db__process_next_procdef_53(h(), &c, 4, uuids, versions, &count); }), 0);
    EXPECT_EQ(count, 2);

    // Variables of an object, listed in key order, and deleted one by one.
    const tbs_dbid_t o = make(5, nullptr, 600);
    ASSERT_EQ(run([&] {
        db__process_set_var_53(h(), o, "one", vob_procdef_pvar_type_t(2), 1, "1");
        db__process_set_var_53(h(), o, "two", vob_procdef_pvar_type_t(2), 1, "2");
        db__process_delete_var_53(h(), o, "one");
    }), 0);
    vob_procdef_pvar_type_t type{};
    vob_mtype_t mtype = 0;
    char *value = nullptr;
    int32_t res = -1;
    ASSERT_EQ(run([&] { res = db__process_get_var_53(h(), o, "two", &type, &mtype, &value); }), 0);
    EXPECT_EQ(res, 1);
    EXPECT_STREQ(value, "2");
    // The value is allocated for the caller, who releases it with std::free.
    std::free(value);
    // The deleted variable gives answer 0 without raising an error, while its neighbour "two" was
    // still found above.
    ASSERT_EQ(run([&] { res = db__process_get_var_53(h(), o, "one", &type, &mtype, &value); }), 0);
    EXPECT_EQ(res, 0);
}

// The address of the first record of a type that pick accepts (0: none).
template <class Rec, class Pick>
db_address address_of(dbe_task **t, int32_t type, Pick pick) {
    // The address is taken while the accepted record is still current, so pick must not move to
    // another record itself. Callers check for 0 before they use the result.
    for (int32_t st = d_first_of_type(type, t, -1); st == 0; st = d_next_of_type(t, -1)) {
        Rec r{};
        EXPECT_EQ(d_read_record(&r, t, -1), 0);
        if (!pick(r)) continue;
        db_address a = 0;
        EXPECT_EQ(d_get_current_address(&a, t, -1), 0);
        return a;
    }
    return 0;
}

template <class Rec>
Rec read_at(dbe_task **t, db_address a) {
    // Moves to the address first, because the read takes the current record. The returned copy can
    // later be written back whole.
    Rec r{};
    EXPECT_EQ(d_set_current_address(&a, t, -1), 0);
    EXPECT_EQ(d_read_record(&r, t, -1), 0);
    return r;
}

template <class Rec>
void write_at(dbe_task **t, db_address a, const Rec &r) {
    // Replaces the whole record, so r should be a full copy from read_at with only the intended
    // field changed. The record keeps its address, which lets a test write to it twice.
    EXPECT_EQ(d_set_current_address(&a, t, -1), 0);
    EXPECT_EQ(d_write_record(&r, t, -1), 0);
}

// Reads a three-rule definition, then damages one stored position at a time and expects the read
// to be refused, and finally checks that the restored definition is whole.
TEST_F(Proc53, ThreeRulesAreReadIntoTheSlotsOfTheirPositions) {
    principals p = make_principals();
    proc_def d(p, 3);
    // Each action names its rule, so that a rule's actions cannot come
    // back under another.
    for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t a = 0; a < 2; ++a) d.actions[r][a].str3 = d.text(std::to_string(r) + "." + std::to_string(a));
    const tbs_uuid_t u = uuid_of(30);
    ASSERT_EQ(run([&] { db__process_set_procdef_53(h(), &u, 0, &d.rec); }), 0);
    // Run before the damage and again after it. An ASSERT in here leaves only the lambda, not the
    // test.
    auto check_whole = [&] {
        vob_procdef_rec_t *back = nullptr;
        // Starts at 1 so that the owner 0 expected below must have been written by the call.
        tbs_dbid_t owner = 1;
        ASSERT_EQ(run([&] { EXPECT_EQ(db__process_get_procdef_53(h(), &u, &owner, &back), 0); }), 0);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(owner, 0);
        ASSERT_EQ(back->n_rules, 3u);
        for (uint32_t slot = 0; slot < 3; ++slot) {
            SCOPED_TRACE(slot);
            const vob_procdef_rule_t &r = back->rules[slot];
            EXPECT_STREQ(r.str1, ("rule" + std::to_string(slot)).c_str());
            EXPECT_EQ(r.match.word, 100 + slot);
            ASSERT_EQ(r.n_actions, 2u);
            for (uint32_t a = 0; a < 2; ++a)
                EXPECT_STREQ(r.actions[a].str3, (std::to_string(slot) + "." + std::to_string(a)).c_str());
        }
        db__process_free_procdef_53(back);
    };
    check_whole();

    // Positions that no longer run 0, 1, ... without a gap: an internal
    // error; put back, the definition reads whole again.
    using rule = S53::PROC_RULE_t;
    using action = S53::PROCESS_t;
    // For rules only position selects the record, and rule_position merely repeats it. The cases
    // turn the rule positions 0, 1, 2 into 1, 2, 3; into 0, 2, 5; into 0, 1, 1; and into -2, 1, 2.
    // The action cases turn 0, 1 into 1, 2 and into 0, 0.
    struct Case {
        const char *what;
        bool of_action;
        int32_t rule_position, position, moved_to;
    } cases[] = {
        {"no rule at position 0", false, 0, 0, 3},
        {"a rule missing below the top", false, 1, 1, 5},
        {"two rules at one position", false, 2, 2, 1},
        {"a negative rule position", false, 0, 0, -2},
        {"an action missing at position 0", true, 1, 0, 2},
        {"two actions at one position", true, 2, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        db_address at = 0;
        if (c.of_action)
            at = address_of<action>(task(), S53::PROC_ACTION, [&](const action &a) {
                // Actions of all three rules use positions 0 and 1, so the rule's position is
                // needed as well. For rules, the position alone is enough because the test stores
                // a single definition.
                return a.rule_position == c.rule_position && a.position == c.position;
            });
        else
            at = address_of<rule>(task(), S53::PROC_RULE, [&](const rule &r) { return r.position == c.position; });
        ASSERT_NE(at, 0u);
        // The record moved to another position, read, and put back.
        std::string err;
        // Takes the record as auto so that one body serves both rules and actions. saved stays
        // untouched and is written back at the end; otherwise the damage would carry over into the
        // next case.
        auto move = [&](auto saved) {
            auto moved = saved;
            moved.position = c.moved_to;
            write_at(task(), at, moved);
            vob_procdef_rec_t *back = nullptr;
            tbs_dbid_t owner = 0;
            // A result of 1 means that the call raised an error, whose text goes to err.
            EXPECT_EQ(run([&] { db__process_get_procdef_53(h(), &u, &owner, &back); }, &err), 1);
            db__process_free_procdef_53(back);
            write_at(task(), at, saved);
        };
        if (c.of_action) move(read_at<action>(task(), at));
        else move(read_at<rule>(task(), at));
        // The searched text stops in the middle of the file name, so the check does not depend on
        // the rest of the name or on a line number.
        EXPECT_NE(err.find("Internal error in \"lib/db/db__proc"), std::string::npos) << err;
        // Clears the failure mark on the handle, so that the refused read does not affect the next
        // case or the final check.
        h()->trans_failed = 0;
    }
    check_whole();
}

// One rule, found for operation 5 on an mtype-8 item, whose performers are
// all but the listed user; its actions by mode: 2 and 1 naming the user,
// then 0.
class Perform53 : public Proc53 {
protected:
    principals p;
    tbs_dbid_t other = 0, activity = 0;
    tbs_uuid_t u = uuid_of(60);
    void SetUp() override {
        // The base must come first, since the principals and objects below are created in the
        // database it sets up.
        Proc53::SetUp();
        p = make_principals();
        other = obj(32);
        const tbs_dbid_t everybody = obj(32);
        ASSERT_EQ(run([&] { db__obj_add_wk_obj_53(h(), 41, everybody); }), 0);
        proc_def d(p, 1);
        vob_procdef_rule_t &r = d.rules[0];
        r.match.selection.n_values = 0;
        // Mode 2 with a one-entry list: the named user is the one who may not perform the rule.
        r.named.list = {2, 1, d.oid_list({p.user_oid})};
        std::vector<vob_procdef_action_t> &acts = d.actions[0];
        acts = {
            {d.text("m2"), d.text(""), 1, {2, 1, d.oid_list({p.user_oid})}, 0, d.text("")},
            {d.text("m1"), d.text(""), 1, {1, 1, d.oid_list({p.user_oid})}, 0, d.text("")},
            {d.text("m0"), d.text(""), 1, {0, 0, nullptr}, 0, d.text("")},
        };
        // Assigning the three actions can move the vector's storage and changes its length, so the
        // rule's count and pointer must be set again afterwards.
        r.n_actions = uint32_t(acts.size());
        r.actions = acts.data();
        // d is local to SetUp; the tests work from the stored definition and find it by u.
        ASSERT_EQ(run([&] { db__process_set_procdef_53(h(), &u, 0, &d.rec); }), 0);
        activity = obj(28);
        vob_activity_info_t in{};
        in.uuid = u;
        in.dbid4 = p.states[0];
        // The flags say which fields of in are to be applied: here the definition's uuid and the
        // state. This ties the activity to the rule under test.
        ASSERT_EQ(run([&] { db__activity_set_info_53(h(), activity, DB_ACT_UUID | DB_ACT_STATE, &in); }), 0);
    }
};

TEST_F(Perform53, AllButTheListedUserRefusesTheListedOneUnlessAllIsAsked) {
    // The matcher: the listed user is no performer of the rule (1).
    struct Rule {
        const char *who;
        tbs_dbid_t user;
        int32_t status;
    } rows[] = {{"the listed user", p.user, DB_APP_NOT_PERFORMER}, {"another user", other, DB_APP_APPLIES}};
    for (const Rule &w : rows) {
        SCOPED_TRACE(w.who);
        const uint32_t flags[1] = {1};
        int32_t n = -1;
        db_process_app_rule_t *rules = nullptr;
        ASSERT_EQ(run([&] {
            db__process_find_app_rules_53(h(), 1, &activity, flags, 5, 8, 4, 0, nullptr, w.user, 0, &n, &rules);
        }), 0);
        // One entry for the rule and one that closes the chain. The rule is listed for the refused
        // user as well, and only its status differs.
        ASSERT_EQ(n, 2);
        EXPECT_EQ(rules[0].activity, activity);
        EXPECT_TRUE(tbs_uuid_eq(&rules[0].uuid, &u));
        EXPECT_EQ(rules[0].rule, 0);
        EXPECT_EQ(rules[0].status, w.status);
        EXPECT_EQ(rules[1].status, DB_APP_CHAIN_END);
        db__process_free_app_rules_53(n, rules);
    }

    // The action finder over an applying item, one that does not apply and
    // one of a definition no longer stored: mode 2 naming the user is left
    // out unless all is set, and then comes with answer 8.
    const db_process_app_rule_t items[] = {
        {activity, u, 0, DB_APP_APPLIES},
        {activity, u, 0, DB_APP_NOT_PERFORMER},
        {activity, uuid_of(61), 0, DB_APP_APPLIES},
    };
    struct Case {
        const char *who;
        tbs_dbid_t user;
        int32_t all;
        // Mode 2 leaves out the named user, mode 1 admits only that user, and mode 0 admits
        // everyone. For another user, m2 and m0 therefore apply, and m1 appears only when all is
        // set, marked 8.
        std::vector<std::pair<std::string, int32_t>> want;  // action name, answer
    } cases[] = {
        {"the listed user", p.user, 0, {{"m1", 0}, {"m0", 0}}},
        {"the listed user, all", p.user, 1, {{"m2", 8}, {"m1", 0}, {"m0", 0}}},
        {"another user", other, 0, {{"m2", 0}, {"m0", 0}}},
        {"another user, all", other, 1, {{"m2", 0}, {"m1", 8}, {"m0", 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.who);
        int32_t n = -1;
        db_process_app_action_t *acts = nullptr;
        ASSERT_EQ(run([&] { db__process_find_app_actions_53(h(), 3, items, c.user, c.all, &n, &acts); }), 0);
        ASSERT_NE(acts, nullptr);
        // The array is preceded in memory by a header, reached here at index -1, which records its
        // capacity. The pointer is therefore not the start of the allocation and goes back through
        // the matching free call.
        EXPECT_GE(reinterpret_cast<fileutl_vec_head_t *>(acts)[-1].capacity, uint32_t(n));
        std::vector<std::pair<std::string, int32_t>> got;
        for (int32_t i = 0; i < n; ++i) {
            got.push_back({acts[i].decoded.str1, acts[i].status});
            EXPECT_EQ(acts[i].activity, activity);
            EXPECT_TRUE(tbs_uuid_eq(&acts[i].uuid, &u));
            EXPECT_EQ(acts[i].rule, 0);
            // The index is the action's place in the definition, not in the result. For "m1" find
            // gives 2, and 2 / 2 = 1, even when m2 was left out and m1 comes first.
            EXPECT_EQ(acts[i].action, std::string("m2m1m0").find(acts[i].decoded.str1) / 2);
        }
        // Compares number and order too. The second item names the same activity and rule as the
        // first, so actions taken from it would appear here as duplicates.
        EXPECT_EQ(got, c.want);
        db__process_free_app_actions_53(n, acts);
    }
    // No items: an empty array.
    int32_t n = -1;
    db_process_app_action_t *acts = nullptr;
    ASSERT_EQ(run([&] { db__process_find_app_actions_53(h(), 0, nullptr, p.user, 1, &n, &acts); }), 0);
    EXPECT_EQ(n, 0);
    // Even with no actions the call returns an array that has to be freed.
    EXPECT_NE(acts, nullptr);
    db__process_free_app_actions_53(n, acts);
}

// Builds a chain of three activities in which leaf has the parent mid and mid has the parent top.
TEST_F(Proc53, AnInheritedLookupFindsTheGrandparentsVariable) {
    const tbs_dbid_t top = obj(28), mid = obj(28), leaf = obj(28);
    vob_activity_info_t in{};
    in.dbid1 = top;
    ASSERT_EQ(run([&] { db__activity_set_info_53(h(), mid, DB_ACT_PARENT, &in); }), 0);
    // in is used again with only the parent changed, and DB_ACT_PARENT limits the store to that
    // field.
    in.dbid1 = mid;
    ASSERT_EQ(run([&] { db__activity_set_info_53(h(), leaf, DB_ACT_PARENT, &in); }), 0);
    // Only top has the variable, so the lookup from leaf must climb two levels; one that stopped
    // at the direct parent would not find it.
    ASSERT_EQ(run([&] { db__process_set_var_53(h(), top, "v", vob_procdef_pvar_type_t(2), 1, "from top"); }), 0);
    vob_procdef_pvar_type_t type{};
    vob_mtype_t mtype = 0;
    char *value = nullptr;
    int32_t res = -1;
    ASSERT_EQ(run([&] { res = db__process_inherited_get_var_53(h(), leaf, "v", &type, &mtype, &value); }), 0);
    EXPECT_EQ(res, 1);
    EXPECT_STREQ(value, "from top");
    std::free(value);
}

}  // namespace
