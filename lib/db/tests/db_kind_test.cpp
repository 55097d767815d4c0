// The kind registry: which module keeps each mtype in each schema, and the
// refusal of a kind whose module is not built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/db/core/db__kind.h"
#include "lib/db/tests/support/db_fixture.h"

namespace {

TEST(KindRegistry, ModulesByMtypeAndSchema) {
    struct row { vob_mtype_t mtype; const char *m80, *m54; };
    const row rows[] = {
        {0, nullptr, nullptr},          {1, "lib/db/db__vob", "lib/db/db__vob"},
        {3, "lib/db/db__ns", "lib/db/db__ns"}, {9, "lib/db/db__do", "lib/db/db__do"},
        {11, "lib/db/db__bra", "lib/db/db__bra"}, {19, nullptr, nullptr},
        {20, "lib/db/db__type", "lib/db/db__type"}, {26, nullptr, nullptr},
        {33, "lib/db/db__checkpoint", "lib/db/db__checkpoint"},
        {35, "lib/db/db__component", nullptr}, {39, "lib/db/db__stream", nullptr},
        {42, "lib/db/db__legacy", nullptr}, {44, "lib/db/db__type", "lib/db/db__type"},
        {45, nullptr, nullptr},         {-1, nullptr, nullptr},
    };
    for (const row &r : rows) {
        for (int sc : {80, 54}) {
            SCOPED_TRACE(std::to_string(r.mtype) + " in " + std::to_string(sc));
            const char *want = sc == 80 ? r.m80 : r.m54;
            const db__kind_ops_t *k = db__kind_lookup(sc, r.mtype);
            if (!want) {
                EXPECT_EQ(k, nullptr);
                continue;
            }
            ASSERT_NE(k, nullptr);
            EXPECT_STREQ(k->module, want);
        }
    }
}

template <class S>
class KindRefusal : public DbSchemaTest<S> {};
TYPED_TEST_SUITE(KindRefusal, DbSchemas);

// Creating an object of an unbuilt kind, or of a kind the schema does not
// store, is refused: message 24, result 1, the transaction marked failed.
TYPED_TEST(KindRefusal, UnbuiltAndUnstoredKindsAreRefused) {
    db_handle_t *h = &this->h_;
    std::vector<vob_mtype_t> kinds{19};
    if (TypeParam::schema == 54) kinds.push_back(40);
    for (vob_mtype_t m : kinds) {
        SCOPED_TRACE(m);
        h->trans_failed = 0;
        std::string err = db_test::stderr_of([&] {
            int r = db_test::call([&] {
                db__kind_ops(h, m, "lib/db/db__obj", 7).create(h, 1, m, 0);
            });
            EXPECT_EQ(r, 1);
        });
        EXPECT_NE(err.find("Internal error in \""), std::string::npos) << err;
        EXPECT_EQ(h->trans_failed, 1);
    }
}

}  // namespace
