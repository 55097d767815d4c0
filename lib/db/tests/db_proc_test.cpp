// Process definitions over both schemas: a whole definition through store
// and read (compared by its encoding), what deletion removes and keeps,
// the project-VOB registration order, reference-count floors, damaged rule
// records, and process variables (inline and spilled values, deletion by
// an empty value, the order of the listing, the inherited lookup).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/db/cm/db__activity.h"
#include "lib/db/cm/db__proc.h"
#include "lib/db/cm/db__stream.h"
#include "lib/db/core/db__vob.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/tests/support/db_proc_support.h"
#include "lib/ks/xdr.h"

namespace {

// The base depends on the schema parameter, so the tests must reach inherited members through
// this-> and name its types with typename.
template <class S>
class Proc : public ProcTest<S> {};
TYPED_TEST_SUITE(Proc, DbSchemas);

// The XDR bytes of a definition: equal trees encode alike.
std::string encoding(vob_procdef_rec_t *d) {
    // Comparing bytes avoids a field-by-field walk and ignores pointer values. The string is built
    // with an explicit length because encoded data contains zero bytes, and it is copied out
    // before the stream's buffer is destroyed.
    ks_xdr_t x{};
    EXPECT_EQ(xdrstg_create(&x, 1024, XDR_ENCODE), 0);
    EXPECT_TRUE(xdr_vob_procdef_rec_t(&x, d));
    std::string out(x.base, xdr_getpos(&x));
    xdrstg_destroy(&x);
    return out;
}

TYPED_TEST(Proc, ADefinitionRoundTripsAndItsDeletionRemovesWhatItMade) {
    using S = TypeParam;
    auto *h = this->h();
    typename ProcTest<S>::principals p = this->make_principals();
    proc_def d(p, /*rules=*/2);
    const tbs_uuid_t u = uuid_of(7);
    // The object that the definition is attached to. It and the principals are made before the
    // strings are counted, so the count at the end shows only what the definition and the variable
    // left behind.
    const tbs_dbid_t version = this->make(8, nullptr, 900);
    const int strings_before = this->strings();
    ASSERT_EQ(this->run([&] { db__process_set_procdef<S>(h, &u, version, &d.rec); }), 0);
    // The variable sits on the version object and not in the definition, so it must survive the
    // deletion below.
    ASSERT_EQ(this->run([&] { db__process_set_var<S>(h, version, "kept", 2, 8, "value"); }), 0);

    // Three libraries and two rules, with two selectors and two actions for each rule, hence four
    // of both.
    EXPECT_EQ(this->count(S::PROCDEF), 1);
    EXPECT_EQ(this->count(S::PROCDEF_SUBR_LIB), 3);
    EXPECT_EQ(this->count(S::PROC_RULE), 2);
    EXPECT_EQ(this->count(S::PROC_SELECTOR), 4);
    EXPECT_EQ(this->count(S::PROC_ACTION), 4);
    // Each listed principal and state holds references while stored.
    EXPECT_EQ(this->state_refs(p.states[0]), 1);
    EXPECT_EQ(this->user_refs(p.user), 4);  // both rules and two actions list the user
    EXPECT_EQ(this->role_refs(p.role), 2);

    tbs_dbid_t got_version = 0;
    vob_procdef_rec_t *back = nullptr;
    int32_t res = -1;
    ASSERT_EQ(this->run([&] { res = db__process_get_procdef<S>(h, &u, &got_version, &back); }), 0);
    ASSERT_EQ(res, 0);
    EXPECT_EQ(got_version, version);
    EXPECT_EQ(encoding(back), encoding(&d.rec));
    db__process_free_procdef<S>(back);

    // The link also works backwards: the version object leads to the uuid of the definition
    // attached to it.
    tbs_uuid_t carried{};
    ASSERT_EQ(this->run([&] { db__process_get_procdef_ver_uuid<S>(h, version, &carried); }), 0);
    EXPECT_TRUE(tbs_uuid_eq(&carried, &u));

    // A duplicate uuid is refused and the failed transaction is marked.
    std::string err;
    EXPECT_EQ(this->run([&] { db__process_set_procdef<S>(h, &u, 0, &d.rec); }, &err), 1);
    EXPECT_NE(err.find("lib/db/db__proc"), std::string::npos);
    // The refused store leaves its mark on the handle, which is taken off by hand before the
    // deletion below.
    h->trans_failed = 0;

    ASSERT_EQ(this->run([&] { res = db__process_delete_procdef<S>(h, &u); }), 0);
    EXPECT_EQ(res, 0);
    // One row left in any of these tables would be an orphan, as the definition that led to it is
    // gone.
    for (int32_t rec : {S::PROCDEF, S::PROCDEF_SUBR_LIB, S::PROC_RULE, S::PROC_SELECTOR, S::PROC_ACTION})
        EXPECT_EQ(this->count(rec), 0) << rec;
    // Schema 80 keeps a count of 1 once it was referenced.
    const int floor = S::v54 ? 0 : 1;
    EXPECT_EQ(this->state_refs(p.states[0]), floor);
    EXPECT_EQ(this->user_refs(p.user), floor);
    EXPECT_EQ(this->role_refs(p.role), floor);
    // The variable stays; only its own two strings are left beside the objects'.
    EXPECT_EQ(this->count(S::PROC_VAR), 1);
    ASSERT_EQ(this->run([&] { db__process_delete_var<S>(h, version, "kept"); }), 0);
    EXPECT_EQ(this->strings(), strings_before);
    // Deleting again reports 2, not found, without failing the transaction. The null uuid names no
    // definition and counts as success.
    EXPECT_EQ(this->run([&] { res = db__process_delete_procdef<S>(h, &u); }), 0);
    EXPECT_EQ(res, 2);
    EXPECT_EQ(this->run([&] { res = db__process_delete_procdef<S>(h, &TBS_UUID_NULL); }), 0);
    EXPECT_EQ(res, 0);
}

TYPED_TEST(Proc, ReadingGivesEmptyListsAndLibrariesByExecutionType) {
    using S = TypeParam;
    auto *h = this->h();
    proc_def bare;  // no libraries, no rules
    const tbs_uuid_t u = uuid_of(1), none = uuid_of(2);
    ASSERT_EQ(this->run([&] { db__process_set_procdef<S>(h, &u, 0, &bare.rec); }), 0);
    vob_procdef_rec_t *back = nullptr;
    // Set to a value the lookup cannot return, so the later check for 0 proves that a missing
    // definition resets the version.
    tbs_dbid_t version = 99;
    int32_t res = -1;
    ASSERT_EQ(this->run([&] { res = db__process_get_procdef<S>(h, &u, &version, &back); }), 0);
    EXPECT_EQ(back->n_rules, 0u);
    EXPECT_EQ(back->rules, nullptr);
    EXPECT_EQ(back->libraries, nullptr);
    db__process_free_procdef<S>(back);
    // back still holds the pointer freed just above. The lookup must overwrite it with null even
    // when it finds nothing, or the caller would be left with a dangling pointer.
    EXPECT_EQ(this->run([&] { res = db__process_get_procdef<S>(h, &none, &version, &back); }), 0);
    EXPECT_EQ(res, 2);
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(version, 0u);

    typename ProcTest<S>::principals p = this->make_principals();
    proc_def d(p, 1);
    const tbs_uuid_t w = uuid_of(3);
    ASSERT_EQ(this->run([&] { db__process_set_procdef<S>(h, &w, 0, &d.rec); }), 0);
    // null_array separates two kinds of empty result. A definition with libraries but none of the
    // wanted type gives a count of 0 and an array that is not null; one without libraries, or no
    // definition at all, gives null. Only the missing definition also returns 2.
    struct Case {
        const tbs_uuid_t *uuid;
        int32_t exec_type;
        int32_t res, count;
        bool null_array;
        std::vector<std::string> names;
    } cases[] = {
        {&w, 1, 0, 2, false, {"lib-a", "lib-c"}},
        {&w, 2, 0, 1, false, {"lib-b"}},
        {&w, 9, 0, 0, false, {}},
        {&u, 1, 0, 0, true, {}},
        {&none, 1, 2, 0, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.exec_type);
        int32_t n = -1;
        vob_procdef_subr_library_t *libs = nullptr;
        ASSERT_EQ(this->run([&] { res = db__process_find_subr_libs<S>(h, c.uuid, c.exec_type, &n, &libs); }), 0);
        EXPECT_EQ(res, c.res);
        EXPECT_EQ(n, c.count);
        EXPECT_EQ(libs == nullptr, c.null_array);
        std::vector<std::string> names;
        for (int32_t i = 0; i < n; ++i) names.push_back(libs[i].name);
        EXPECT_EQ(names, c.names);
        db__process_free_subr_libs<S>(n, libs);
    }
}

TYPED_TEST(Proc, ReferenceCountsKeepTheirFloorAndDetachClearsTheVersion) {
    using S = TypeParam;
    auto *h = this->h();
    proc_def d;
    const tbs_uuid_t plain = uuid_of(1), carried = uuid_of(2);
    const tbs_dbid_t version = this->make(8, nullptr, 500);
    ASSERT_EQ(this->run([&] {
        db__process_set_procdef<S>(h, &plain, 0, &d.rec);
        db__process_set_procdef<S>(h, &carried, version, &d.rec);
    }), 0);
    // The two checks are separate: the outer one says that the transaction went through, the inner
    // one that the call itself returned 0.
    auto count_of = [&](const tbs_uuid_t &u) {
        int32_t n = -1;
        EXPECT_EQ(this->run([&] { EXPECT_EQ(db__process_get_procdef_ref_cnt<S>(h, &u, &n), 0); }), 0);
        return n;
    };
    // Returns the count as it stands after the removal, which the call hands back through its last
    // argument.
    auto rm = [&](const tbs_uuid_t &u, int32_t detach) {
        int32_t n = -1;
        EXPECT_EQ(this->run([&] { EXPECT_EQ(db__process_rm_procdef_ref<S>(h, &u, detach, &n), 0); }), 0);
        return n;
    };
    // A definition stored without a version starts at 0, while one attached to a version starts at
    // 1.
    EXPECT_EQ(count_of(plain), 0);
    EXPECT_EQ(count_of(carried), 1);
    // Schema 80 does not go below 1 here, even for the definition whose count began at 0; schema
    // 54 stops at 0.
    EXPECT_EQ(rm(plain, 1), S::v54 ? 0 : 1);  // detach without a version: the count only
    EXPECT_EQ(rm(carried, 0), S::v54 ? 0 : 1);
    // Set to 5, raised to 6 by the added reference, then back to 5 by the removal. That removal
    // also detaches the version, although references remain.
    ASSERT_EQ(this->run([&] { db__process_set_procdef_ref_cnt<S>(h, &carried, 5); }), 0);
    EXPECT_EQ(this->run([&] { db__process_add_procdef_ref<S>(h, &carried); }), 0);
    EXPECT_EQ(rm(carried, 1), 5);
    tbs_uuid_t got{};
    // With the link cleared, asking the version for its uuid fails the run and does not return an
    // empty answer.
    EXPECT_EQ(this->run([&] { db__process_get_procdef_ver_uuid<S>(h, version, &got); }), 1);
    // 7 serves as a marker: the null uuid must write 0 over it, while an unknown uuid returns 2
    // and must leave it untouched.
    int32_t n = 7, res = -1;
    EXPECT_EQ(this->run([&] { res = db__process_rm_procdef_ref<S>(h, &TBS_UUID_NULL, 0, &n); }), 0);
    EXPECT_EQ(res, 0);
    EXPECT_EQ(n, 0);
    const tbs_uuid_t none = uuid_of(3);
    n = 7;
    EXPECT_EQ(this->run([&] { res = db__process_rm_procdef_ref<S>(h, &none, 0, &n); }), 0);
    EXPECT_EQ(res, 2);
    EXPECT_EQ(n, 7);
    // The unary plus turns each lambda into a plain function pointer. Without it the two would
    // have different types and could not share one list.
    for (auto *op : {+[](db_handle_t *hh, const tbs_uuid_t *u) { return db__process_add_procdef_ref<S>(hh, u); },
                     +[](db_handle_t *hh, const tbs_uuid_t *u) { return db__process_set_procdef_ref_cnt<S>(hh, u, 1); }}) {
        EXPECT_EQ(this->run([&] { res = op(h, &none); }), 0);
        EXPECT_EQ(res, 2);
    }
}

TYPED_TEST(Proc, TheListingGoesByHashAndCursor) {
    using S = TypeParam;
    auto *h = this->h();
    proc_def d;
    std::vector<tbs_uuid_t> stored;
    for (uint32_t i = 1; i <= 5; ++i) stored.push_back(uuid_of(i * 1000));
    ASSERT_EQ(this->run([&] {
        for (const tbs_uuid_t &u : stored) db__process_set_procdef<S>(h, &u, 0, &d.rec);
    }), 0);
    std::vector<std::pair<uint32_t, std::string>> seen;
    db__cursor_t *c = nullptr;
    int calls = 0;
    // The cursor is null both before the first call and after the last, so the test has to come at
    // the end of the loop. The limit of ten calls keeps a cursor that is never closed from hanging
    // the test.
    do {
        tbs_uuid_t uu[2];
        tbs_dbid_t vv[2];
        int32_t n = -1;
        ASSERT_EQ(this->run([&] { db__process_next_procdef<S>(h, &c, 2, uu, vv, &n); }), 0);
        for (int32_t i = 0; i < n; ++i) seen.push_back({tbs_uuid_to_hash32(&uu[i]), std::string(reinterpret_cast<char *>(&uu[i]), 16)});
        ++calls;
    } while (c && calls < 10);
    // The third call returns one entry where two were asked for and closes the cursor itself, so
    // no further empty call is needed.
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(calls, 3);  // 2 + 2 + 1
    ASSERT_EQ(seen.size(), 5u);
    // Equal neighbours are allowed, since different uuids may share a 32-bit hash.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].first, seen[i].first);
}

TYPED_TEST(Proc, DamagedRuleRecordsAreRefusedWithoutAllocatingTheirClaims) {
    using S = TypeParam;
    auto *h = this->h();
    typename ProcTest<S>::principals p = this->make_principals();
    proc_def d(p, 2);
    const tbs_uuid_t u = uuid_of(44);
    ASSERT_EQ(this->run([&] { db__process_set_procdef<S>(h, &u, 0, &d.rec); }), 0);
    // There are two rules, so the only good positions are 0 and 1. Moving the second rule to 2
    // leaves a gap at 1. The state counts are checked with the position left at its stored value
    // of 1; the large one claims 268435456 states, which must be held against the stored string
    // before memory is reserved for them.
    struct Case {
        const char *what;
        int32_t position, state_count;  // state count 0: as stored
    } cases[] = {
        {"a position far beyond the rules", 1000000, 0},
        {"a gap", 2, 0},
        {"the position all ones", -1, 0},
        {"a state count beyond its string", 1, 1 << 28},
        {"a negative state count", 1, -3},
    };
    // The second rule is damaged and the first stays intact, so the reader meets a good record as
    // well as the bad one. Each round starts from the saved copy, so the damages do not add up.
    const db_address at = this->rule_address(1);
    const typename S::PROC_RULE_t saved = this->read_rule(at);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        typename S::PROC_RULE_t damaged = saved;
        damaged.position = c.position;
        if (c.state_count) damaged.state_count = c.state_count;
        this->write_rule(at, damaged);
        vob_procdef_rec_t *back = nullptr;
        tbs_dbid_t v = 0;
        std::string err;
        // Both readers share one run, so a refusal by either one makes the result 1.
        const int r = this->run([&] {
            db__process_get_procdef<S>(h, &u, &v, &back);
            // The matcher reads the state list.
            std::vector<tbs_dbid_t> states;
            db__process_read_states<S>(h, damaged, &states);
        }, &err);
        EXPECT_EQ(r, 1);
        EXPECT_NE(err.find("lib/db/db__"), std::string::npos);
        db__process_free_procdef<S>(back);
        h->trans_failed = 0;
        this->write_rule(at, saved);
    }
    // With the saved record back in place the definition reads normally, so the refused reads
    // changed nothing that was stored.
    vob_procdef_rec_t *back = nullptr;
    tbs_dbid_t v = 0;
    EXPECT_EQ(this->run([&] { db__process_get_procdef<S>(h, &u, &v, &back); }), 0);
    EXPECT_EQ(back->n_rules, 2u);
    db__process_free_procdef<S>(back);
}

TYPED_TEST(Proc, VariablesInlineSpillDeleteAndList) {
    using S = TypeParam;
    auto *h = this->h();
    const tbs_dbid_t o = this->make(8, nullptr, 300);
    // Returns the lookup's own result, 1 for found and 0 for absent. A null value is shown as
    // "<null>" so that it cannot be mistaken for an empty string, and the value is freed after
    // copying, null included.
    auto get = [&](const char *name, std::string *value, vob_procdef_pvar_type_t *type, vob_mtype_t *m) {
        char *v = nullptr;
        int32_t res = -1;
        EXPECT_EQ(this->run([&] { res = db__process_get_var<S>(h, o, name, type, m, &v); }), 0);
        *value = v ? v : "<null>";
        db__process_free_var<S>(v);
        return res;
    };
    // 86 is the longest value held in the record itself and 87 the first that needs the overflow,
    // so the middle two lengths test both sides of the limit.
    for (int len : {1, 86, 87, 300}) {
        SCOPED_TRACE(len);
        std::string value(size_t(len), 'x');
        // Gives each length its own first letter, for instance 'i' for 86 (86 % 26 is 8) and 'j'
        // for 87, so that the value of an earlier round would be noticed.
        value[0] = char('a' + len % 26);
        ASSERT_EQ(this->run([&] { db__process_set_var<S>(h, o, "v", 2, 8, value.c_str()); }), 0);
        typename S::PROC_VAR_t r = this->var_record(o);
        EXPECT_EQ(r.value_len, len);
        EXPECT_EQ(r.overflow != 0, len > 86);
        std::string back;
        vob_procdef_pvar_type_t type = 0;
        vob_mtype_t m = 0;
        EXPECT_EQ(get("v", &back, &type, &m), 1);
        EXPECT_EQ(back, value);
        EXPECT_EQ(type, 2);
        EXPECT_EQ(m, 8);
    }
    // All four rounds stored the same name on the same object, so each replaced the one before
    // instead of adding a record.
    EXPECT_EQ(this->count(S::PROC_VAR), 1);
    ASSERT_EQ(this->run([&] { db__process_set_var<S>(h, o, "v", 2, 8, ""); }), 0);
    EXPECT_EQ(this->count(S::PROC_VAR), 0);
    // A null value deletes as well, and deleting a variable that is already gone is no error.
    ASSERT_EQ(this->run([&] { db__process_set_var<S>(h, o, "v", 2, 8, nullptr); }), 0);
    std::string back;
    // Both start from values that a found variable would not give here, to show which outputs an
    // absent variable touches: the mtype is reset to 0, the type is left alone.
    vob_procdef_pvar_type_t type = 77;
    vob_mtype_t m = 5;
    EXPECT_EQ(get("v", &back, &type, &m), 0);
    EXPECT_EQ(back, "<null>");
    EXPECT_EQ(m, 0);
    EXPECT_EQ(type, 77);  // not written
    // A name never stored reads 0 and adds no string.
    const int strings = this->strings();
    EXPECT_EQ(get("never-used-anywhere", &back, &type, &m), 0);
    EXPECT_EQ(this->strings(), strings);

    // The listing: one a call in name-id order, then a closed cursor.
    ASSERT_EQ(this->run([&] {
        db__process_set_var<S>(h, o, "zeta", 1, 0, "1");
        db__process_set_var<S>(h, o, "alpha", 1, 0, "2");
        db__process_set_var<S>(h, o, "mid", 1, 0, "3");
    }), 0);
    // The second object has a variable with the same name, which must neither appear in the
    // listing nor go when the first object's variables are deleted.
    const tbs_dbid_t other = this->make(8, nullptr, 301);
    ASSERT_EQ(this->run([&] { db__process_set_var<S>(h, other, "zeta", 1, 0, "other"); }), 0);
    std::vector<std::string> names;
    db__cursor_t *c = nullptr;
    for (int i = 0; i < 10; ++i) {
        char *name = nullptr, *value = nullptr;
        ASSERT_EQ(this->run([&] { db__process_next_vars<S>(h, o, &c, &name, &type, &m, &value); }), 0);
        // The end takes a call of its own: three calls return a variable and the fourth returns a
        // null cursor with null name and value. The cursor must therefore be tested before the
        // name is used.
        if (!c) {
            EXPECT_EQ(name, nullptr);
            EXPECT_EQ(value, nullptr);
            break;
        }
        names.push_back(std::string(name) + "=" + value);
        db__process_free_next_vars<S>(name, value);
    }
    EXPECT_EQ(c, nullptr);
    // zeta was stored first, so its name id is the lowest.
    EXPECT_EQ(names, (std::vector<std::string>{"zeta=1", "alpha=2", "mid=3"}));
    ASSERT_EQ(this->run([&] { db__process_delete_var_all<S>(h, o); }), 0);
    EXPECT_EQ(this->count(S::PROC_VAR), 1);  // the other object's
}

TYPED_TEST(Proc, TheInheritedLookupFindsTheParentsValue) {
    using S = TypeParam;
    auto *h = this->h();
    typename ProcTest<S>::chain c = this->make_chain();
    ASSERT_NE(c.parent, 0u);
    ASSERT_EQ(this->run([&] { db__process_set_var<S>(h, c.parent, "owner", 2, 32, "from-parent"); }), 0);
    // A missing name returns 0 with a null value after the walk has passed the parent. The
    // comparison below turns null into an empty string, so result and value are checked apart.
    struct Case {
        const char *name;
        int32_t res;
        const char *value;
    } cases[] = {{"owner", 1, "from-parent"}, {"missing", 0, nullptr}};
    for (const Case &t : cases) {
        char *v = nullptr;
        vob_procdef_pvar_type_t type = 0;
        vob_mtype_t m = -1;
        int32_t res = -1;
        ASSERT_EQ(this->run([&] { res = db__process_inherited_get_var<S>(h, c.child, t.name, &type, &m, &v); }), 0);
        EXPECT_EQ(res, t.res) << t.name;
        EXPECT_EQ(v ? std::string(v) : "", t.value ? t.value : "");
        db__process_free_var<S>(v);
    }
    // The child's own value hides the parent's.
    ASSERT_EQ(this->run([&] { db__process_set_var<S>(h, c.child, "owner", 2, 32, "own"); }), 0);
    char *v = nullptr;
    vob_procdef_pvar_type_t type = 0;
    vob_mtype_t m = 0;
    ASSERT_EQ(this->run([&] { db__process_inherited_get_var<S>(h, c.child, "owner", &type, &m, &v); }), 0);
    EXPECT_STREQ(v, "own");
    db__process_free_var<S>(v);
}

// Schema 54 stores the parents: a chain damaged into a cycle is refused
// rather than walked for ever.
using ProcCycle = ProcTest<S54>;
TEST_F(ProcCycle, AParentChainBackOnItselfIsRefused) {
    auto *h = this->h();
    // Both objects must exist before either can name the other as parent. Two steps then close the
    // cycle: a has parent b, and b has parent a.
    tbs_dbid_t a = this->obj(28), b = this->obj(28);
    vob_activity_info_t in{};
    in.dbid1 = b;
    ASSERT_EQ(this->run([&] { db__activity_set_info<S54>(h, a, DB_ACT_PARENT, &in); }), 0);
    in.dbid1 = a;
    ASSERT_EQ(this->run([&] { db__activity_set_info<S54>(h, b, DB_ACT_PARENT, &in); }), 0);
    char *v = nullptr;
    vob_procdef_pvar_type_t type = 0;
    vob_mtype_t m = 0;
    std::string err;
    // The name is stored nowhere, so no hit can end the walk early: it goes from a to b and back
    // to a, where the repetition must be noticed and the run fail.
    EXPECT_EQ(this->run([&] { db__process_inherited_get_var<S54>(h, a, "nowhere", &type, &m, &v); }, &err), 1);
    EXPECT_NE(err.find("lib/db/db__proc"), std::string::npos);
    EXPECT_EQ(v, nullptr);
    h->trans_failed = 0;
}

// Schema 80 registers the first eight definitions in the project-VOB
// instance record, in its field order; the ninth is stored all the same.
using ProcRegistration = ProcTest<S80>;
TEST_F(ProcRegistration, EightDefinitionsAreRegisteredInFieldOrder) {
    auto *h = this->h();
    proc_def d;
    // Entry i is the field that takes the definition stored as number i + 1: the first goes to
    // field 0, the second to field 4 and the eighth to field 6.
    const int order[8] = {0, 4, 3, 2, 7, 5, 1, 6};  // fields from 23002
    for (uint32_t i = 0; i < 9; ++i) {
        const tbs_uuid_t u = uuid_of(i + 1);
        ASSERT_EQ(this->run([&] { db__process_set_procdef<S80>(h, &u, 0, &d.rec); }), 0);
        db__vob_pvob_info_t info{};
        ASSERT_EQ(this->run([&] { EXPECT_EQ(db__vob_get_tqx_pvob_info<S80>(h, &info), 0); }), 0);
        for (uint32_t j = 0; j < 8; ++j) {
            // Fields not yet reached must still be null. After the second store, with i at 1,
            // fields 0 and 4 are filled and the other six are empty. In the ninth round j <= i
            // holds for all eight, so the ninth uuid must not have displaced any of them.
            const tbs_uuid_t want = j <= i ? uuid_of(j + 1) : TBS_UUID_NULL;
            EXPECT_EQ(std::memcmp(info.uuids[order[j]], &want, 16), 0) << "after " << i << " field " << order[j];
        }
    }
    EXPECT_EQ(this->count(S80::PROCDEF), 9);
    // Deleting leaves the registration.
    const tbs_uuid_t first = uuid_of(1);
    // The uuid stays in field 0 although its definition is gone, so a registered uuid does not
    // prove that a definition exists.
    ASSERT_EQ(this->run([&] { db__process_delete_procdef<S80>(h, &first); }), 0);
    db__vob_pvob_info_t info{};
    ASSERT_EQ(this->run([&] { db__vob_get_tqx_pvob_info<S80>(h, &info); }), 0);
    EXPECT_EQ(std::memcmp(info.uuids[0], &first, 16), 0);
}

}  // namespace
