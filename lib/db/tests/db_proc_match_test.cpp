// Process rule matching: the condition evaluator's statuses in one table,
// then stored definitions matched over an activity chain in selective and
// all-rules mode (selectors, special operations, states, performers, the
// two scans, the chain's status-2, 3 and 4 entries), guide rules and the
// actions of applying rules.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "lib/db/cm/db__activity.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/cm/db__proc.h"
#include "lib/db/cm/db__proc_match.h"
#include "lib/ks/fileutl.h"
#include "lib/db/tests/support/db_proc_support.h"

namespace {

// Both lookups of this suite hand the matcher one item with mtype 8, and find() adds class 4. The
// results below show which selectors fit it: mode 1 with value 8, and mode 0 with value 1 or 4.
// Mode 1 with value 9 does not fit.
constexpr uint32_t kOp = 5, kSpecial = DB_PROC_SPECIAL_OP;
constexpr vob_mtype_t kItemMtype = 8;
constexpr uint32_t kItemClass = 4;

// One condition term.
vob_procdef_value_t item(int32_t kind, vob_mtype_t m, const char *name) {
    // The name is stored as a bare pointer, with the const cast away only to fit the field, so the
    // text must outlive the term. String literals do.
    vob_procdef_value_t v{};
    v.type = VOB_PROCDEF_VALUE_OBJ_REF;
    v.u.obj_ref = {kind, m, const_cast<char *>(name)};
    return v;
}
// Terms are written in postfix order, operands before their operator. Word 0 is AND, 1 is OR and 2
// is NOT; word 3 stands for an unknown operator and gives status 12 in the table below.
vob_procdef_value_t op(int32_t o) {
    vob_procdef_value_t v{};
    v.type = VOB_PROCDEF_VALUE_ENUM;
    v.u.enum_value = o;
    return v;
}
// Names a variable instead of an item; the evaluator looks it up and checks whether what it
// denotes is among the operation's items. A variable that is absent, or of type 1, gives status 16
// and not a plain false.
vob_procdef_value_t var_item(const char *name) {
    vob_procdef_value_t v{};
    v.type = VOB_PROCDEF_VALUE_STRING;
    v.u.string = const_cast<char *>(name);
    return v;
}
vob_procdef_value_t origin(vob_mtype_t m) {
    vob_procdef_value_t v{};
    v.type = VOB_PROCDEF_VALUE_MTYPE;
    v.u.mtype = m;
    return v;
}
// The text may be null. An absent variable equals both the null and the empty text, so a rule can
// test that a variable is unset.
vob_procdef_value_t var_text(const char *name, const char *text) {
    vob_procdef_value_t v{};
    v.type = VOB_PROCDEF_VALUE_STR_PAIR;
    v.u.str_pair = {const_cast<char *>(name), const_cast<char *>(text)};
    return v;
}
// The mask is tested against the flags of the originating activities: mask 4 visits an entry
// flagged 4, while mask 8 visits none. An unknown kind therefore gives 12 in the first case and
// only 6 in the second.
vob_procdef_value_t relation(int32_t kind, uint32_t mask) {
    vob_procdef_value_t v{};
    v.type = VOB_PROCDEF_VALUE_KIND_WORD;
    v.u.kind_word = {kind, mask};
    return v;
}

// A selector: operation, mode 1 (an mtype) or 0 (a class mask), value.
struct sel {
    // Operation 1 in a selector fits more than one operation: the rule kBothScans is found under
    // operation 5 and also under 6, where its first selector, for 5, no longer helps.
    uint32_t op;
    int32_t mode;
    uint32_t value;
};
struct action_desc {
    int32_t performer_kind;
    std::vector<tbs_oid_t> performers;
};
// The rule tables fill this by position in brace lists, so the order of the fields matters. State
// kind 1 accepts an activity whatever its state, and 2 accepts the listed states. Performer kind 0
// admits both test users without a list, 1 admits the listed ones and 2 those not listed. Other
// kinds, such as state kind 3 and performer kind 7 below, are there to be refused.
struct rule_desc {
    std::vector<sel> sels;
    std::vector<vob_procdef_value_t> terms;
    int32_t state_kind = 1;
    std::vector<tbs_oid_t> states;
    int32_t performer_kind = 0;
    std::vector<tbs_oid_t> performers;
    std::vector<action_desc> actions;
};

// A definition made of rule descriptions (which must outlive it).
struct desc_def {
    vob_procdef_rec_t rec{};
    // Rules keep data() pointers into these inner vectors. A deque does not move its elements when
    // it grows at the end, so the pointers from earlier rules stay good while later ones are
    // added.
    std::deque<std::vector<vob_procdef_item_sel_t>> sels;
    std::deque<std::vector<vob_procdef_action_t>> actions;
    std::vector<vob_procdef_rule_t> rules;
    // One empty string shared by all text fields, so that none of them is null. The rules point
    // into this object, so a copy of it would still refer to the first one's memory.
    char empty[1] = "";
    // The argument is a non-const reference because the records want writable pointers. Terms,
    // states and performers are not copied: the rules point straight into the descriptions, so
    // changing those vectors afterwards would leave dangling pointers.
    explicit desc_def(std::vector<rule_desc> &descs) {
        for (rule_desc &s : descs) {
            vob_procdef_rule_t r{};
            r.str1 = r.str2 = r.str3 = empty;
            r.named.name = empty;
            auto &is = sels.emplace_back();
            for (const sel &x : s.sels) {
                vob_procdef_item_sel_t v{int32_t(x.op), x.mode, {}};
                v.u.number = x.value;
                is.push_back(v);
            }
            r.match.selection = {uint32_t(is.size()), is.data(), uint32_t(s.terms.size()), s.terms.data()};
            r.match.scope = {s.state_kind, uint32_t(s.states.size()), s.states.data()};
            r.named.list = {s.performer_kind, uint32_t(s.performers.size()), s.performers.data()};
            auto &as = actions.emplace_back();
            for (action_desc &a : s.actions)
                as.push_back({empty, empty, 1, {a.performer_kind, uint32_t(a.performers.size()), a.performers.data()}, 0, empty});
            r.n_actions = uint32_t(as.size());
            // A rule without actions gets a null array beside its count of 0, so nothing depends
            // on what data() returns for an empty vector.
            r.actions = as.empty() ? nullptr : as.data();
            rules.push_back(r);
        }
        rec.str1 = rec.str2 = empty;
        // Taken only after the loop, because push_back may move the rules to new memory. Their
        // order is that of the descriptions, so the index of a description is the rule position
        // that the matcher reports.
        rec.n_rules = uint32_t(rules.size());
        rec.rules = rules.data();
    }
};

// The comparable part of a matching result. The statuses met in these tests are 0 the rule
// applies, 1 performer refused, 2 end of the chain, 3 activity without a usable definition, 4
// activity already visited, 5 no fitting selector, 6 condition false, 9 role without a mapping, 14
// bad state kind, 15 bad performer kind and 17 no definition in all-rules mode.
struct entry {
    tbs_dbid_t activity;
    int32_t rule, status;
    bool null_uuid;
    bool operator==(const entry &) const = default;
};
// gtest finds this operator through the namespace of entry and uses it to print mismatched lists
// readably instead of as raw bytes.
std::ostream &operator<<(std::ostream &o, const entry &e) {
    return o << "{" << e.activity << "," << e.rule << "," << e.status << (e.null_uuid ? ",null" : "") << "}";
}

template <class S>
class Match : public ProcTest<S> {
protected:
    proc_principals p;
    tbs_dbid_t other_user = 0, everybody = 0, empty_role = 0;
    tbs_oid_t other_oid{}, empty_role_oid{}, everybody_oid{};
    void SetUp() override {
        ProcTest<S>::SetUp();
        p = this->make_principals();
        // Each oid is built from serial_ directly after its object is made. Creating another
        // object in between would pair the oid with the wrong object.
        other_user = this->obj(32);
        other_oid = this->oid(this->serial_);
        everybody = this->obj(32);
        everybody_oid = this->oid(this->serial_);
        empty_role = this->obj(31);
        empty_role_oid = this->oid(this->serial_);
        // Registers the object under well-known number 41. The rule kEveryone lists only this
        // object, and both test users pass it.
        EXPECT_EQ(this->run([&] { db__obj_add_wk_obj<S>(this->h(), 41, everybody); }), 0);
    }
    // A process-model activity of schema 54 governed by uuid, with a parent
    // and a state.
    tbs_dbid_t activity(const tbs_uuid_t &uuid, tbs_dbid_t parent, tbs_dbid_t state) {
        // The parent flag is set even when the parent is 0, which makes the activity the top of
        // its chain. The state flag is set only for a nonzero state, so 0 leaves the activity
        // without one.
        tbs_dbid_t a = this->obj(28);
        vob_activity_info_t in{};
        in.uuid = uuid;
        in.dbid1 = parent;
        in.dbid4 = state;
        EXPECT_EQ(this->run([&] {
            db__activity_set_info<S>(this->h(), a, DB_ACT_UUID | DB_ACT_PARENT | (state ? uint32_t(DB_ACT_STATE) : 0u), &in);
        }), 0);
        return a;
    }
    std::vector<entry> entries(int32_t n, db_process_app_rule_t *rules, const tbs_uuid_t &expected) {
        std::vector<entry> out;
        for (int32_t i = 0; i < n; ++i) {
            // A null uuid is legitimate, as on the entry for the end of the chain, so it is
            // recorded in the result and not compared. Any other uuid must be that of the expected
            // definition.
            const bool null = tbs_uuid_eq(&rules[i].uuid, &TBS_UUID_NULL);
            if (!null) {
                EXPECT_TRUE(tbs_uuid_eq(&rules[i].uuid, &expected));
            }
            out.push_back({rules[i].activity, rules[i].rule, rules[i].status, null});
        }
        if (rules) {
            // The array handed out is preceded in memory by a vector head, reached here at index
            // -1. Its capacity must cover the n entries. This reads the array's own memory, so it
            // has to happen before the array is freed.
            EXPECT_GE(reinterpret_cast<fileutl_vec_head_t *>(rules)[-1].capacity, uint32_t(n));
        }
        return out;
    }
};
using Match54 = Match<S54>;

// The condition terms, evaluated on a child activity whose parent holds the
// variables; the operation's selectors: kind 1 with mtype 8, kind 1 with
// the number 9 (the term's name is not compared: a selector carries none).
template <class S>
class Condition : public Match<S> {};
TYPED_TEST_SUITE(Condition, DbSchemas);

TYPED_TEST(Condition, EveryTermKindAndItsFailures) {
    using S = TypeParam;
    auto *h = this->h();
    typename ProcTest<S>::chain c = this->make_chain();
    ASSERT_EQ(this->run([&] {
        // The three variables differ in what the item terms see. "target" has type 2 and mtype 9,
        // which the item with number 9 satisfies; "miss" has mtype 10, which neither item does;
        // "text" has type 1 and cannot denote an item at all.
        db__process_set_var<S>(h, c.parent, "text", 1, 0, "hello");
        db__process_set_var<S>(h, c.parent, "target", 2, 9, "target");
        db__process_set_var<S>(h, c.parent, "miss", 2, 10, "elsewhere");
    }), 0);
    db_process_item_t items[2] = {{1, 1, {8}}, {1, 0, {9}}};
    const tbs_dbid_t a = c.child, other = c.parent;
    // orig and flags run in parallel, one flag word for each originating activity. The origin term
    // looks at entries with flag 1 and needs at least one, with none of them another activity:
    // flags {1, 0} for the activity and its parent give 0, {1, 1} give 6, and a lone entry flagged
    // 2 also gives 6.
    struct Case {
        const char *what;
        std::vector<vob_procdef_value_t> terms;
        std::vector<tbs_dbid_t> orig;
        std::vector<uint32_t> flags;
        int32_t status;
        bool schema54_only = false;
    } cases[] = {
        {"no terms", {}, {}, {}, 0},
        {"an item present (mtype selector)", {item(1, 8, "item")}, {}, {}, 0},
        {"an item present (number selector)", {item(1, 9, "any name")}, {}, {}, 0},
        {"an item of another mtype", {item(1, 7, "item")}, {}, {}, 6},
        {"an item of another kind", {item(2, 8, "item")}, {}, {}, 6},
        {"two values, no operator", {item(1, 8, "item"), item(1, 8, "item")}, {}, {}, 11},
        {"AND alone", {op(0)}, {}, {}, 11},
        {"NOT alone", {op(2)}, {}, {}, 11},
        {"operator word 3", {item(1, 8, "item"), item(1, 8, "item"), op(3)}, {}, {}, 12},
        {"AND of true and false", {item(1, 8, "item"), item(1, 7, "x"), op(0)}, {}, {}, 6},
        {"OR of true and false", {item(1, 8, "item"), item(1, 7, "x"), op(1)}, {}, {}, 0},
        {"NOT false", {item(1, 7, "x"), op(2)}, {}, {}, 0},
        {"a variable item inherited", {var_item("target")}, {}, {}, 0},
        {"a variable item not among the items", {var_item("miss")}, {}, {}, 6},
        {"a variable item of type 1", {var_item("text")}, {}, {}, 16},
        {"a variable item missing", {var_item("nowhere")}, {}, {}, 16},
        {"origin with mtype 27", {origin(27)}, {a}, {1}, 20},
        {"origin: the activity itself", {origin(28)}, {a, other}, {1, 0}, 0},
        {"origin: another activity", {origin(28)}, {a, other}, {1, 1}, 6},
        {"origin: none flagged", {origin(28)}, {a}, {2}, 6},
        {"text equal", {var_text("text", "hello")}, {}, {}, 0},
        {"text differs", {var_text("text", "bye")}, {}, {}, 6},
        {"absent variable against the empty text", {var_text("nowhere", "")}, {}, {}, 0},
        {"absent variable against a null text", {var_text("nowhere", nullptr)}, {}, {}, 0},
        {"absent variable against a text", {var_text("nowhere", "x")}, {}, {}, 6},
        {"relation 1 holds", {relation(1, 4)}, {a}, {4}, 0},
        // Schema 80's ancestor test is the change-management one: these two
        // are for the process-model records of schema 54.
        {"relation 3: the activity itself", {relation(3, 4)}, {a}, {4}, 0, true},
        {"relation 2: the current activity is no ancestor of its parent", {relation(2, 4)}, {other}, {4}, 6, true},
        {"unknown relation on a visited entry", {relation(9, 4)}, {a}, {4}, 12},
        {"unknown relation, mask matching nothing", {relation(9, 8)}, {a}, {4}, 6},
        {"no originating activities", {relation(1, 4)}, {}, {}, 6},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.what);
        if (t.schema54_only && S::schema != 54) continue;
        // The evaluator is called directly, so only the terms are filled in; selectors, states and
        // performers stay zero and play no part in the status.
        vob_procdef_rule_t rule{};
        rule.match.selection.n_values = uint32_t(t.terms.size());
        rule.match.selection.values = const_cast<vob_procdef_value_t *>(t.terms.data());
        // No row expects -1, so a call that produced no status cannot pass by chance.
        int32_t st = -1;
        ASSERT_EQ(this->run([&] {
            st = db__process_eval_condition<S>(h, &rule, a, 2, items, int32_t(t.orig.size()), t.orig.data(),
                                               t.flags.data());
        }), 0);
        EXPECT_EQ(st, t.status);
    }
    // An unknown term kind (only an in-memory rule can hold one).
    vob_procdef_value_t bad{};
    // The items and originating activities are empty here, so status 13 can come only from the
    // kind of the term.
    bad.type = 6;
    vob_procdef_rule_t rule{};
    rule.match.selection = {0, nullptr, 1, &bad};
    int32_t st = -1;
    ASSERT_EQ(this->run([&] { st = db__process_eval_condition<S>(h, &rule, a, 0, nullptr, 0, nullptr, nullptr); }), 0);
    EXPECT_EQ(st, 13);
}

// Rule positions of the definition matched below.
enum : int32_t {
    // These double as indexes into descs and as the rule numbers expected in the results. A new
    // rule needs an enumerator here and a larger resize in SetUp; changing the order changes the
    // expected lists, which follow position.
    kPlain, kBothScans, kAnyOpFalse, kGuide, kOtherMtype, kStateListed, kBadStateKind, kRoleNoMap,
    kNotListed, kBadPerformerKind, kEveryone,
};

class Matching : public Match54 {
protected:
    std::vector<rule_desc> descs;
    tbs_uuid_t u = uuid_of(77);
    tbs_dbid_t parent = 0, child = 0;
    void SetUp() override {
        Match54::SetUp();
        descs.resize(11);
        // The first action is open to both users and the second only to the listed one, which
        // gives the action test one performer refusal to look for.
        descs[kPlain] = {{{kOp, 1, 8}}, {}, 1, {}, 0, {}, {{0, {}}, {1, {p.user_oid}}}};
        // Both selectors fit operation 5, one by name and one as an any-operation selector, yet
        // the rule must be reported once. Under operation 6 only the second selector finds it.
        descs[kBothScans] = {{{kOp, 1, 8}, {1, 0, 1}}, {}, 1, {}, 1, {p.user_oid}, {}};
        // The selector fits but the condition cannot hold, because find() passes no items.
        // Selective mode leaves such a rule out, while all-rules mode reports it with status 6.
        descs[kAnyOpFalse] = {{{1, 0, 4}}, {item(1, 8, "absent")}, 1, {}, 0, {}, {{0, {}}}};
        descs[kGuide] = {{{kSpecial, 0, 1}}, {}, 1, {}, 0, {}, {}};
        descs[kOtherMtype] = {{{kOp, 1, 9}}, {}, 1, {}, 0, {}, {}};
        // Lists only the first state, which is the one the child is given below. The rule
        // therefore applies to the child and drops out for an activity in the second state.
        descs[kStateListed] = {{{kOp, 1, 8}}, {}, 2, {p.state_oids[0]}, 0, {}, {}};
        descs[kBadStateKind] = {{{kOp, 1, 8}}, {}, 3, {}, 0, {}, {{0, {}}}};
        // The listed role has nobody mapped to it, so the answer is 9 for both users and not the
        // plain refusal 1.
        descs[kRoleNoMap] = {{{kOp, 1, 8}}, {}, 1, {}, 1, {empty_role_oid}, {}};
        // Performer kind 2 turns the list round: the listed user is refused with 1 and the other
        // user passes.
        descs[kNotListed] = {{{kOp, 1, 8}}, {}, 1, {}, 2, {p.user_oid}, {}};
        descs[kBadPerformerKind] = {{{kOp, 1, 8}}, {}, 1, {}, 7, {}, {}};
        descs[kEveryone] = {{{kOp, 1, 8}}, {}, 1, {}, 1, {everybody_oid}, {}};
        // A local is enough, as the definition is stored before SetUp returns and the matcher
        // works from the stored records.
        desc_def d(descs);
        ASSERT_EQ(run([&] { db__process_set_procdef<S54>(h(), &u, 0, &d.rec); }), 0);
        // The parent is made first because the child needs its id. With a null uuid it has no
        // governing definition, so walking up from the child adds one entry with status 3 before
        // the end of the chain.
        parent = activity(TBS_UUID_NULL, 0, 0);
        child = activity(u, parent, p.states[0]);
    }
    std::vector<entry> find(std::vector<tbs_dbid_t> given, uint32_t operation, tbs_dbid_t user, int32_t all,
                            std::vector<db_process_app_rule_t> *raw = nullptr, const tbs_uuid_t *governing = nullptr) {
        // Each given activity is flagged 1, the value that the origin term looks for.
        std::vector<uint32_t> flags(given.size(), 1);
        int32_t n = -1;
        db_process_app_rule_t *rules = nullptr;
        EXPECT_EQ(run([&] {
            db__process_find_app_rules<S54>(h(), int32_t(given.size()), given.data(), flags.data(), operation,
                                            kItemMtype, kItemClass, 0, nullptr, user, all, &n, &rules);
        }), 0);
        // The entries and the raw copy must both be taken before the free. raw lets a caller pass
        // the results on to the action lookup afterwards.
        std::vector<entry> out = entries(n, rules, governing ? *governing : u);
        if (raw) raw->assign(rules, rules + n);
        db__process_free_app_rules<S54>(n, rules);
        return out;
    }
};

TEST_F(Matching, SelectiveModeOverTheChain) {
    // Both have a null uuid because no definition stands behind them. The end of the chain also
    // has activity 0, as it belongs to no activity.
    const entry parent_none{parent, 0, 3, true}, root{0, 0, 2, true};
    // A chain is walked once only. For {parent, child} under operation 6 the parent gives status 3
    // and the end status 2. Then the child gives its rule, and the step up finds the parent
    // already visited: status 4, with no second end entry. Between the two users only kBothScans
    // and kNotListed swap, from 0 and 1 to 1 and 0.
    struct Case {
        const char *what;
        std::vector<tbs_dbid_t> given;
        uint32_t operation;
        tbs_dbid_t user;
        std::vector<entry> want;
    } cases[] = {
        {"the listed user",
         {child},
         kOp,
         p.user,
         {{child, kPlain, 0, false}, {child, kBothScans, 0, false}, {child, kStateListed, 0, false},
          {child, kBadStateKind, 14, false}, {child, kRoleNoMap, 9, false}, {child, kNotListed, 1, false},
          {child, kBadPerformerKind, 15, false}, {child, kEveryone, 0, false}, parent_none, root}},
        {"another user",
         {child},
         kOp,
         other_user,
         {{child, kPlain, 0, false}, {child, kBothScans, 1, false}, {child, kStateListed, 0, false},
          {child, kBadStateKind, 14, false}, {child, kRoleNoMap, 9, false}, {child, kNotListed, 0, false},
          {child, kBadPerformerKind, 15, false}, {child, kEveryone, 0, false}, parent_none, root}},
        {"an operation of no selector but any-operation ones", {child}, 6, p.user,
         {{child, kBothScans, 0, false}, parent_none, root}},
        {"a special operation answers only the guide rule", {child}, kSpecial, p.user,
         {{child, kGuide, 0, false}, parent_none, root}},
        {"two activities on one chain", {child, parent}, kOp + 1, p.user,
         {{child, kBothScans, 0, false}, parent_none, root, {parent, 0, 4, true}}},
        {"the parent first", {parent, child}, 6, p.user,
         {parent_none, root, {child, kBothScans, 0, false}, {parent, 0, 4, true}}},
        {"the same activity twice", {parent, parent}, kOp, p.user, {parent_none, root, {parent, 0, 4, true}}},
        {"no activities", {}, kOp, p.user, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(find(c.given, c.operation, c.user, 0), c.want);
    }
}

TEST_F(Matching, AStateOutsideTheListAndAllRulesMode) {
    // The child in another state: the listed-state rule gives no entry.
    tbs_dbid_t moved = activity(u, 0, p.states[1]);
    // The activity has no parent, so the list holds only its own rules and the end of the chain.
    std::vector<entry> got = find({moved}, kOp, p.user, 0);
    for (const entry &e : got) EXPECT_NE(e.rule == kStateListed && e.activity == moved, true) << e;
    // All-rules mode: one entry per rule but the guide rule, in position
    // order, with the first failing test's status.
    EXPECT_EQ(find({child}, kOp, p.user, 1),
              (std::vector<entry>{{child, kPlain, 0, false}, {child, kBothScans, 0, false},
                                  {child, kAnyOpFalse, 6, false}, {child, kOtherMtype, 5, false},
                                  {child, kStateListed, 0, false}, {child, kBadStateKind, 14, false},
                                  {child, kRoleNoMap, 9, false}, {child, kNotListed, 1, false},
                                  {child, kBadPerformerKind, 15, false}, {child, kEveryone, 0, false},
                                  {parent, 0, 17, true},
                                  {0, 0, 2, true}}));
    // A governing uuid with no definition: status 17 in all-rules mode only.
    tbs_dbid_t orphan = activity(uuid_of(5), 0, 0);
    std::vector<db_process_app_rule_t> raw;
    const tbs_uuid_t missing = uuid_of(5);
    // The expected uuid is passed in because the default in find() is that of the stored
    // definition. raw is needed as an entry records only whether the uuid is null, and here the
    // missing uuid itself must be reported.
    got = find({orphan}, kOp, p.user, 1, &raw, &missing);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].status, 17);
    EXPECT_TRUE(tbs_uuid_eq(&raw[0].uuid, &missing));
    // Selective mode gives the same status 3 as for an activity without a governing uuid; only the
    // uuid, which is not null here, tells the two apart.
    EXPECT_EQ(find({orphan}, kOp, p.user, 0, nullptr, &missing), (std::vector<entry>{{orphan, 0, 3, false}, {0, 0, 2, true}}));
}

TEST_F(Matching, GuideRulesAndActions) {
    int32_t n = -1;
    db_process_app_rule_t *guide = nullptr;
    // The guide lookup works on one activity and a given state. Its result holds the guide rule
    // alone, without the entries for the parent and the end of the chain.
    ASSERT_EQ(run([&] { db__process_find_app_guide_rules<S54>(h(), child, p.user, p.states[0], 0, &n, &guide); }), 0);
    EXPECT_EQ(entries(n, guide, u), (std::vector<entry>{{child, kGuide, 0, false}}));
    db__process_free_app_guide_rules<S54>(n, guide);

    std::vector<db_process_app_rule_t> raw;
    // The rules are matched once, for the other user, and reused for both users below, since the
    // action lookup judges the performers of each action for the user it is given.
    find({child}, kOp, other_user, 0, &raw);
    struct Case {
        tbs_dbid_t user;
        int32_t include_refused;
        std::vector<std::pair<int32_t, int32_t>> want;  // (rule, action) with status
        std::vector<int32_t> status;
    } cases[] = {
        {other_user, 0, {{kPlain, 0}}, {0}},
        {other_user, 1, {{kPlain, 0}, {kPlain, 1}}, {0, 8}},
        {p.user, 0, {{kPlain, 0}, {kPlain, 1}}, {0, 0}},
    };
    // Only kPlain contributes. kBadStateKind also has an action open to both users, but its rule
    // has status 14, so the action is left out even when refused ones are asked for. Action 1 of
    // kPlain lists p.user: for the other user it is omitted, or reported with status 8 when
    // include_refused is 1.
    for (const Case &c : cases) {
        db_process_app_action_t *acts = nullptr;
        ASSERT_EQ(run([&] {
            db__process_find_app_actions<S54>(h(), int32_t(raw.size()), raw.data(), c.user, c.include_refused, &n, &acts);
        }), 0);
        std::vector<std::pair<int32_t, int32_t>> got;
        std::vector<int32_t> status;
        for (int32_t i = 0; i < n; ++i) {
            got.push_back({acts[i].rule, acts[i].action});
            status.push_back(acts[i].status);
            EXPECT_EQ(acts[i].activity, child);
            // In these rows the index in the result equals the action number, so entry 0 must show
            // performer kind 0 and entry 1 kind 1, as stored.
            EXPECT_EQ(acts[i].decoded.oids.kind, i == 0 ? 0 : 1);
        }
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(status, c.status);
        db__process_free_app_actions<S54>(n, acts);
    }
    // Both free functions must accept a count of 0 with a null array.
    db__process_free_app_actions<S54>(0, nullptr);
    db__process_free_app_rules<S54>(0, nullptr);
}

// Schema 80: the first definition stored governs change-management
// activities, through the project-VOB registration.
using Matching80 = Match<S80>;
TEST_F(Matching80, TheFirstDefinitionGovernsActivities) {
    std::vector<rule_desc> descs(1);
    descs[0] = {{{kOp, 1, 8}}, {}, 1, {}, 1, {p.user_oid}, {}};
    desc_def d(descs);
    const tbs_uuid_t u = uuid_of(80);
    ASSERT_EQ(run([&] { db__process_set_procdef<S80>(h(), &u, 0, &d.rec); }), 0);
    // Unlike in the schema 54 tests, the activities are given no uuid. That the result carries u
    // shows that the definition was found through the registration.
    typename ProcTest<S80>::chain c = make_chain();
    tbs_dbid_t given[1] = {c.child};
    uint32_t flags[1] = {1};
    int32_t n = -1;
    db_process_app_rule_t *rules = nullptr;
    ASSERT_EQ(run([&] {
        // The class is 0 here, which is enough because the only selector goes by mtype.
        db__process_find_app_rules<S80>(h(), 1, given, flags, kOp, kItemMtype, 0, 0, nullptr, other_user, 0, &n,
                                        &rules);
    }), 0);
    std::vector<entry> got = entries(n, rules, u);
    db__process_free_app_rules<S80>(n, rules);
    // An assertion and not an expectation, because the first and last elements are read next. The
    // entries between them are left open.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], (entry{c.child, 0, 1, false}));
    EXPECT_EQ(got.back(), (entry{0, 0, 2, true}));
}

}  // namespace
