// Schema-53 process definitions: rule object lists with 26 bytes inline,
// one-word keys of definitions, rules and variables, owner-0 definitions
// and the inherited variable lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/db/db__proc.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/tests/support/db_proc_support.h"

namespace {

class Proc53 : public ProcTest<S53> {
protected:
    db_handle_t *h() { return ObjTest<S53>::h(); }
    int32_t length(db__str_id_t id) { return id ? str_.record<S53>(id).length : 0; }
};

TEST_F(Proc53, RuleObjectListsKeepTwentySixBytesInline) {
    static_assert(sizeof(S53::PROC_RULE_t) == 74 && sizeof(S53::PROCDEF_t) == 36);
    principals p = make_principals();
    std::vector<tbs_oid_t> oids;
    std::vector<tbs_dbid_t> dbids;
    for (int i = 0; i < 7; ++i) {
        dbids.push_back(obj(30));
        oids.push_back(oid(serial_));
    }
    struct row {
        uint32_t count;
        int32_t overflow_len;
    } rows[] = {{6, 0}, {7, 2}};
    uint32_t n = 10;
    for (const row &w : rows) {
        SCOPED_TRACE(w.count);
        proc_def d(p, 1);
        d.rules[0].match.scope = {2, w.count, d.oid_list(std::vector<tbs_oid_t>(oids.begin(), oids.begin() + w.count))};
        const tbs_uuid_t u = uuid_of(n++);
        ASSERT_EQ(run([&] { db__process_set_procdef_53(h(), &u, 0, &d.rec); }), 0);
        S53::PROC_RULE_t r{};
        bool seen = false;
        for (int32_t st = d_first_of_type(S53::PROC_RULE, task(), -1); st == 0; st = d_next_of_type(task(), -1)) {
            ASSERT_EQ(d_read_record(&r, task(), -1), 0);
            if (std::memcmp(r.uuid, &u, 16) == 0) {
                seen = true;
                break;
            }
        }
        ASSERT_TRUE(seen);
        EXPECT_EQ(r.state_count, int32_t(w.count));
        EXPECT_EQ(length(r.states_ovf), w.overflow_len);
        std::vector<tbs_dbid_t> states;
        ASSERT_EQ(run([&] { db__process_read_states<S53>(h(), r, &states); }), 0);
        EXPECT_EQ(states, std::vector<tbs_dbid_t>(dbids.begin(), dbids.begin() + w.count));
        // An owner of 0: count 0 and no owner key.
        S53::PROCDEF_t def{};
        int32_t found = -1;
        ASSERT_EQ(run([&] { found = db__process_find_procdef<S53>(h(), &u, &def); }), 0);
        ASSERT_EQ(found, 0);
        EXPECT_EQ(def.ref_count, 0);
        EXPECT_NE(d_test_optional_key(S53::PROCDEF_F::version, task(), -1), 0);
    }
}

TEST_F(Proc53, DefinitionsAndVariablesAreFoundThroughTheirOneWordKeys) {
    proc_def d;
    const tbs_uuid_t a = uuid_of(1), b = uuid_of(2);
    const tbs_dbid_t owner = make(8, nullptr, 500);
    ASSERT_EQ(run([&] {
        db__process_set_procdef_53(h(), &a, 0, &d.rec);
        db__process_set_procdef_53(h(), &b, owner, &d.rec);
    }), 0);
    int32_t n = -1;
    ASSERT_EQ(run([&] { EXPECT_EQ(db__process_get_procdef_ref_cnt_53(h(), &b, &n), 0); }), 0);
    EXPECT_EQ(n, 1);
    // A reference removed from 0 stays 0; from 1 it reaches 0.
    for (const tbs_uuid_t *u : {&a, &b}) {
        ASSERT_EQ(run([&] { EXPECT_EQ(db__process_rm_procdef_ref_53(h(), u, 0, &n), 0); }), 0);
        EXPECT_EQ(n, 0);
    }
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
    std::free(value);
    ASSERT_EQ(run([&] { res = db__process_get_var_53(h(), o, "one", &type, &mtype, &value); }), 0);
    EXPECT_EQ(res, 0);
}

TEST_F(Proc53, AnInheritedLookupFindsTheGrandparentsVariable) {
    const tbs_dbid_t top = obj(28), mid = obj(28), leaf = obj(28);
    vob_activity_info_t in{};
    in.dbid1 = top;
    ASSERT_EQ(run([&] { db__activity_set_info_53(h(), mid, DB_ACT_PARENT, &in); }), 0);
    in.dbid1 = mid;
    ASSERT_EQ(run([&] { db__activity_set_info_53(h(), leaf, DB_ACT_PARENT, &in); }), 0);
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
