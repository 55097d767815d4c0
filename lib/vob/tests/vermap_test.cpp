// Version maps on a real database: the map's own label wins, one level of
// fallback to the base label type, none from a map based on the
// well-known label type 75, never a second level; the removal guard of
// hyperlinks of the well-known type 69.
#include <gtest/gtest.h>

#include "lib/db/api/db1_util.h"
#include "lib/db/api/db_trans.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/model/vermap.h"

using namespace vob_test;

namespace {

// Gives the tests label types linked by supertype edges and elements whose labels sit on chosen
// versions, so the version a lookup returns shows which type supplied it. MAP falls back to BASE,
// ON_STOP to STOP, and C1 leads to C2 and then C3.
class Vermap : public vob_fixture {
protected:
    void SetUp() override {
        open("vermap", [&](db_handle_t *h, db_test::vob_builder &b) {
            base_ = b.label_type("BASE");
            map_ = b.label_type("MAP");
            stop_ = b.label_type("STOP");
            on_stop_ = b.label_type("ON_STOP");
            c1_ = b.label_type("C1");
            c2_ = b.label_type("C2");
            c3_ = b.label_type("C3");
            b.supertypes(map_, {base_});
            b.supertypes(on_stop_, {stop_});
            b.supertypes(c1_, {c2_});
            b.supertypes(c2_, {c3_});
            both_ = b.element(3);
            // The two labels go on different versions of the same element: a MAP lookup must give
            // versions[1], and versions[2] would mean that the base had been asked first.
            b.label(map_, {both_.versions[1]});
            b.label(base_, {both_.versions[2]});
            base_only_ = b.element(2);
            b.label(base_, {base_only_.versions[1]});
            stop_only_ = b.element(1);
            b.label(stop_, {stop_only_.versions[0]});
            second_ = b.element(1);
            // second_ carries only C2 and third_ only C3. From C1 the first is one step away and
            // the second two, which separates a single fallback from a walk up the whole chain.
            b.label(c2_, {second_.versions[0]});
            third_ = b.element(1);
            b.label(c3_, {third_.versions[0]});
            const tbs_dbid_t guard = b.object(16, "vermap link"), from = b.object(20, "from");
            // This link, whose type is registered as 69 below, is what makes BASE not removable in
            // the second test. C3 has no such link and stays removable.
            b.hyperlink(guard, from, base_, s_.vob_oid);
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_set_wk_obj(h, 75, stop_), 0);
            ASSERT_EQ(db_set_wk_obj(h, 69, guard), 0);
        });
    }
    tbs_dbid_t base_ = 0, map_ = 0, stop_ = 0, on_stop_ = 0, c1_ = 0, c2_ = 0, c3_ = 0;
    db_test::vob_builder::element_t both_, base_only_, stop_only_, second_, third_;
    test_clock clock_;
};

TEST_F(Vermap, LookupFallsBackOneLevelOnly) {
    struct Case { const char *what; tbs_dbid_t type, elem; tbs_status_t want; tbs_dbid_t version; };
    const Case cases[] = {
        {"the map's own label wins", map_, both_.element, 0, both_.versions[1]},
        {"falls back to the base", map_, base_only_.element, 0, base_only_.versions[1]},
        {"a base without a supertype finds only its own", base_, both_.element, 0, both_.versions[2]},
        {"no label at all", map_, third_.element, 1002, 0},
        {"based on label type 75: no fallback", on_stop_, stop_only_.element, 1002, 0},
        {"chain: the second", c1_, second_.element, 0, second_.versions[0]},
        {"chain: never the third", c1_, third_.element, 1002, 0},
    };
    for (const Case &c : cases) {
        // The 99 shows that a lookup ending in 1002 still writes its output, because those cases
        // expect 0 afterwards.
        tbs_dbid_t v = 99;
        std::string err = stderr_of([&] { EXPECT_EQ(vermap_lookup_ver(v_, c.type, c.elem, &v), c.want) << c.what; });
        EXPECT_EQ(v, c.version) << c.what;
        EXPECT_EQ(err, "") << c.what;
        // Found or not, a lookup must leave no transaction open on the handle.
        EXPECT_EQ(v_->tr_on, 0) << c.what;
    }
}

TEST_F(Vermap, MapsTheirBasesAndTheRemovalGuard) {
    struct Case { tbs_dbid_t type; int is_map; tbs_dbid_t base; int removable; };
    // Being a map and being removable are independent: BASE and C3 are both no maps, yet only C3
    // may be removed. For a type that is no map, the base comes back as 0 with status 0.
    const Case cases[] = {{map_, 1, base_, 1}, {base_, 0, 0, 0}, {c1_, 1, c2_, 1}, {c3_, 0, 0, 1}};
    for (const Case &c : cases) {
        int is_map = 99, ok = 99;
        tbs_dbid_t base = 99;
        EXPECT_EQ(vermap_is_vermap(v_, c.type, &is_map), 0);
        EXPECT_EQ(is_map, c.is_map) << c.type;
        EXPECT_EQ(vermap_get_info(v_, c.type, &base), 0);
        EXPECT_EQ(base, c.base) << c.type;
        EXPECT_EQ(vermap_ok_to_remove_lbtype(v_, c.type, &ok), 0);
        EXPECT_EQ(ok, c.removable) << c.type;
        EXPECT_EQ(v_->open_cursors, 0);
    }
}

}  // namespace
