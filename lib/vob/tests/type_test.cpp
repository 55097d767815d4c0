// Type objects on a real database: the cursor protocol of the instance
// scan, the trace-gated kind check and the not-found exit, supertype
// chains (root, ancestry, subtypes, bad chains), the manager search,
// globalness and the global definition of a local copy, and the
// comparison of definitions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/db/api/db4_trtype.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/model/type.h"

using namespace vob_test;

namespace {

// Tracing of one subsystem at a level for a scope.
struct traced {
    traced(const char *subsys, int level) {
        imsg_set_trace_subsys(subsys);
        imsg_set_trace_verbosity(level);
    }
    ~traced() {
        imsg_set_trace_verbosity(0);
        imsg_set_trace_subsys("");
    }
};

class VobType : public vob_fixture {
protected:
    void SetUp() override {
        open("type", [&](db_handle_t *h, db_test::vob_builder &b) {
            // Chain a -> b -> c, made top first so that the scan meets b first.
            c_ = b.type(13, "c", 0, 5, "z_mgr");
            b_ = b.type(13, "b", 0, 5, "text_file_delta");
            a_ = b.type(13, "a", 0, 5, "");
            b.supertypes(b_, {c_});
            b.supertypes(a_, {b_});
            lone_ = b.type(13, "lone", 0, 5, "");
            for (int i = 0; i < 3; ++i) elems_.push_back(b.object(5, nullptr, a_));
            // Bad chains among the branch types.
            two_ = b.type(14, "two", 1);
            p_ = b.type(14, "p", 1);
            q_ = b.type(14, "q", 2);
            b.supertypes(two_, {p_, q_});
            cyc1_ = b.type(14, "cyc1");
            cyc2_ = b.type(14, "cyc2");
            b.supertypes(cyc1_, {cyc2_});
            b.supertypes(cyc2_, {cyc1_});
            global_ = b.type(20, "global_lb");
            b.flags(global_, 0x4000);
            local_ = b.type(20, "local_lb");
            b.flags(local_, 0x8000);
            both_ = b.type(20, "both_lb");
            b.flags(both_, 0xc000 | 0x80);
            branch_ = b.element(1).main;
            trtype_ = b.object(17, "trig");
            old_ = b.type(14, "old", 1);
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            vob_lock_info_t none{0, nullptr, 0};
            ASSERT_EQ(db_obj_set_lock(h, old_, &none, 0x2), 0);  // locked obsolete
            ASSERT_EQ(db_end_trans(h), 0);
        });
    }
    call_hook hook_;
    tbs_dbid_t a_ = 0, b_ = 0, c_ = 0, lone_ = 0, two_ = 0, p_ = 0, q_ = 0, cyc1_ = 0, cyc2_ = 0,
               global_ = 0, local_ = 0, both_ = 0, branch_ = 0, trtype_ = 0, old_ = 0;
    std::vector<tbs_dbid_t> elems_;
};

TEST_F(VobType, InstanceCursorFollowsTheProtocol) {
    const int before = v_->open_cursors;
    // No instances: an empty batch, the cursor gone, the count back.
    ob_cursor_t *cur = nullptr;
    tbs_dbid_t objs[8];
    int n = -1;
    ASSERT_EQ(type_next_objs(v_, lone_, &cur, 8, objs, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(v_->open_cursors, before);

    // A last batch short of max: the cursor is kept, and the next call only
    // ends it, reading nothing.
    ASSERT_EQ(type_next_objs(v_, a_, &cur, 4, objs, &n), 0);
    EXPECT_EQ(n, 3);
    ASSERT_NE(cur, nullptr);
    EXPECT_EQ(std::vector<tbs_dbid_t>(objs, objs + 3), elems_);
    hook_.reset();
    n = -7;
    ASSERT_EQ(type_next_objs(v_, a_, &cur, 4, objs, &n), 0);
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(n, -7);
    EXPECT_EQ(hook_.count("db_type_next_objs"), 0);
    EXPECT_EQ(hook_.count("db_start_trans"), 0);
    EXPECT_EQ(v_->open_cursors, before);
    // Exactly max: the database's iteration goes on after the full batch,
    // so one more call reads the empty end.
    ASSERT_EQ(type_next_objs(v_, a_, &cur, 3, objs, &n), 0);
    EXPECT_EQ(n, 3);
    ASSERT_NE(cur, nullptr);
    hook_.reset();
    ASSERT_EQ(type_next_objs(v_, a_, &cur, 3, objs, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(hook_.count("db_type_next_objs"), 1);
    EXPECT_EQ(v_->open_cursors, before);

    // Stopping early: ob_cursor_close uncounts it.
    ASSERT_EQ(type_next_objs(v_, a_, &cur, 1, objs, &n), 0);
    ASSERT_NE(cur, nullptr);
    EXPECT_EQ(v_->open_cursors, before + 1);
    EXPECT_EQ(ob_cursor_close(v_, &cur), 0);
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(v_->open_cursors, before);

    int exist = -1;
    ASSERT_EQ(type_objs_exist(v_, a_, &exist), 0);
    EXPECT_EQ(exist, 1);
    ASSERT_EQ(type_objs_exist(v_, lone_, &exist), 0);
    EXPECT_EQ(exist, 0);
    EXPECT_EQ(v_->open_cursors, before);
}

TEST_F(VobType, KindCheckRunsOnlyWhileTraced) {
    vob_occurs_t occurs = 9;
    {
        traced t("vob/type", 1);
        stderr_of([&] { EXPECT_EQ(type_get_occurs(v_, branch_, &occurs), 1001); });
    }
    std::string log = take_error_log();
    EXPECT_NE(log.find("Operation \"type_get_occurs\" not supported for object of type \"branch\""),
              std::string::npos)
        << log;
    EXPECT_EQ(occurs, 0);
    EXPECT_EQ(v_->tr_lvl, 0);
    // Untraced the database is asked and answers for itself.
    hook_.reset();
    stderr_of([&] { type_get_occurs(v_, branch_, &occurs); });
    EXPECT_EQ(hook_.count("db_type_get_info"), 1);
    EXPECT_EQ(take_error_log().find("not supported"), std::string::npos);
    // A type passes the check.
    {
        traced t("vob/type", 1);
        ASSERT_EQ(type_get_occurs(v_, p_, &occurs), 0);
    }
    EXPECT_EQ(occurs, 1);
}

TEST_F(VobType, NotFoundAbortsTheCallersTransaction) {
    db_handle_t *dbh = nullptr;
    ASSERT_EQ(map_db_start_trans(v_, 1, 1, &dbh), 0);
    ASSERT_EQ(v_->tr_lvl, 1);
    hook_.answer("db_type_get_info", 2, 1);
    vob_occurs_t occurs = 5;
    std::string err;
    {
        traced t("vob/type", 1);
        err = stderr_of([&] { EXPECT_EQ(type_get_occurs(v_, p_, &occurs), 1002); });
    }
    EXPECT_NE(err.find("Failure in libvob/type_get_occurs"), std::string::npos) << err;
    EXPECT_NE(err.find("Aborting due to 'not found' status in \"type_get_occurs\""),
              std::string::npos)
        << err;
    EXPECT_EQ(occurs, 0);
    // The database transaction is gone; the caller's level waits for its
    // own abort.
    EXPECT_EQ(hook_.count("db_abort_trans"), 1);
    EXPECT_EQ(v_->tr_on, 0);
    EXPECT_EQ(v_->tr_lvl, 1);
    EXPECT_EQ(map_db_abort_trans(v_, &dbh), 0);
    EXPECT_EQ(v_->tr_lvl, 0);
    take_error_log();
}

TEST_F(VobType, SupertypeChainWalks) {
    tbs_dbid_t root = 0, super = 0;
    ASSERT_EQ(type_get_root_type(v_, a_, &root), 0);
    EXPECT_EQ(root, c_);
    ASSERT_EQ(type_get_root_type(v_, c_, &root), 0);
    EXPECT_EQ(root, c_);
    ASSERT_EQ(type_get_supertype(v_, a_, &super), 0);
    EXPECT_EQ(super, b_);
    ASSERT_EQ(type_get_supertype(v_, c_, &super), 0);
    EXPECT_EQ(super, 0u);

    struct {
        tbs_dbid_t type, candidate;
        int want;
    } const cases[] = {{a_, c_, 1}, {a_, b_, 1}, {a_, a_, 0}, {c_, a_, 0}, {b_, lone_, 0}, {0, c_, 0}};
    for (const auto &k : cases) {
        int has = -1;
        ASSERT_EQ(type_has_supertype(v_, k.type, k.candidate, &has), 0);
        EXPECT_EQ(has, k.want) << k.type << " above " << k.candidate;
    }

    int count = -1;
    tbs_dbid_t *subs = nullptr;
    ASSERT_EQ(type_get_subtypes(v_, c_, STG_AREA_HEAP, &count, &subs), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(subs[0], b_);
    EXPECT_EQ(subs[1], a_);
    ob__array_free(subs);
    // In a caller's area, freed with the area.
    stg_area_t *area = stg_create_area(512);
    ASSERT_EQ(type_get_subtypes(v_, b_, area, &count, &subs), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(subs[0], a_);
    stg_delete_area(&area);
    ASSERT_EQ(type_get_subtypes(v_, a_, STG_AREA_HEAP, &count, &subs), 0);
    EXPECT_EQ(count, 0);
    ob__array_free(subs);

    int has = -1;
    ASSERT_EQ(type_has_subtype(v_, c_, &has), 0);
    EXPECT_EQ(has, 1);
    ASSERT_EQ(type_has_subtype(v_, a_, &has), 0);
    EXPECT_EQ(has, 0);
    EXPECT_EQ(v_->open_cursors, 0);
    EXPECT_EQ(v_->tr_lvl, 0);
}

TEST_F(VobType, BadChainsFailWithoutHanging) {
    // Two supertype records, and a cycle: every walker gives 1001, closes
    // its cursors and aborts.
    tbs_dbid_t out = 99;
    int flag = 7, count = 7;
    tbs_dbid_t *subs = reinterpret_cast<tbs_dbid_t *>(&out);
    stderr_of([&] {
        EXPECT_EQ(type_get_supertype(v_, two_, &out), 1001);
        EXPECT_EQ(out, 0u);
        EXPECT_EQ(type_get_root_type(v_, two_, &out), 1001);
        EXPECT_EQ(type_has_supertype(v_, two_, c_, &flag), 1001);
        EXPECT_EQ(flag, 0);
        EXPECT_EQ(type_get_root_type(v_, cyc1_, &out), 1001);
        EXPECT_EQ(out, 0u);
        EXPECT_EQ(type_has_supertype(v_, cyc1_, p_, &flag), 1001);
        // The subtype scan of branch types meets both faults.
        EXPECT_EQ(type_get_subtypes(v_, p_, STG_AREA_HEAP, &count, &subs), 1001);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(subs, nullptr);
        EXPECT_EQ(type_has_subtype(v_, p_, &flag), 1001);
    });
    std::string log = take_error_log();
    EXPECT_NE(log.find("Unexpected error."), std::string::npos) << log;
    EXPECT_EQ(v_->open_cursors, 0);
    EXPECT_EQ(v_->tr_lvl, 0);
    // A cycle that reaches the candidate first still answers.
    ASSERT_EQ(type_has_supertype(v_, cyc1_, cyc2_, &flag), 0);
    EXPECT_EQ(flag, 1);
}

TEST_F(VobType, ManagerNameThroughSupertypes) {
    char buf[64];
    tbs_dbid_t holder = 0;
    ASSERT_EQ(type_find_mgr_name(v_, a_, &holder, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "text_file_delta");
    EXPECT_EQ(holder, b_);
    ASSERT_EQ(type_find_mgr_name(v_, c_, &holder, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "z_mgr");
    EXPECT_EQ(holder, c_);
    EXPECT_EQ(type_get_mgr_name(v_, a_, sizeof buf, buf), 1002);

    // None anywhere: 1002 and the caller's transaction goes on.
    db_handle_t *dbh = nullptr;
    ASSERT_EQ(map_db_start_trans(v_, 1, 1, &dbh), 0);
    EXPECT_EQ(type_find_mgr_name(v_, lone_, &holder, sizeof buf, buf), 1002);
    EXPECT_EQ(holder, 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(v_->tr_lvl, 1);
    EXPECT_EQ(map_db_end_trans(v_, &dbh), 0);
    EXPECT_EQ(v_->tr_lvl, 0);
    // A cycle without a manager is bounded.
    stderr_of([&] { EXPECT_EQ(type_find_mgr_name(v_, cyc1_, &holder, sizeof buf, buf), 1001); });
    take_error_log();
    EXPECT_EQ(v_->tr_lvl, 0);
}

TEST_F(VobType, MasterKindAndGlobalness) {
    struct {
        tbs_dbid_t obj;
        int globalness, master;
    } const cases[] = {{local_, 2, 2}, {global_, 1, 2}, {both_, 1, 1}, {p_, 0, 0}};
    for (const auto &k : cases) {
        int g = -1, m = -1;
        ASSERT_EQ(type_get_globalness(v_, k.obj, &g), 0);
        EXPECT_EQ(g, k.globalness) << k.obj;
        ASSERT_EQ(type_get_master_kind(v_, k.obj, &m), 0);
        EXPECT_EQ(m, k.master) << k.obj;
    }
    int m = -1;
    ASSERT_EQ(type_get_master_kind(v_, branch_, &m), 0);
    EXPECT_EQ(m, 0);
}

TEST_F(VobType, LookupByName) {
    tbs_dbid_t t = 0;
    ASSERT_EQ(type_lookup(v_, 14, "p", 1, &t), 0);
    EXPECT_EQ(t, p_);
    EXPECT_EQ(type_lookup(v_, 14, "nothing", 0, &t), 1002);
    EXPECT_EQ(v_->tr_lvl, 0);
    stderr_of([&] { EXPECT_EQ(type_lookup(v_, 11, "p", 0, &t), 1001); });
    EXPECT_NE(take_error_log().find("not supported"), std::string::npos);
    // An obsolete type: found unless the check is asked for.
    ASSERT_EQ(type_lookup(v_, 14, "old", 0, &t), 0);
    EXPECT_EQ(t, old_);
    std::string err = stderr_of([&] { EXPECT_EQ(type_lookup(v_, 14, "old", 1, &t), 1001); });
    EXPECT_NE(err.find("Type is obsolete: \"old\"."), std::string::npos) << err;
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(v_->tr_lvl, 0);
}

// The double of the hyperlink scan: the ends of the current case.
struct gdef_case {
    const char *name;
    int n;
    int same_vob, same_obj, unavailable;
};
const gdef_case *g_case = nullptr;
tbs_status_t g_fail = 0;
vobinfo_t *g_other_vob = reinterpret_cast<vobinfo_t *>(0x4242);

tbs_status_t fake_ends(vobinfo_t *, tbs_dbid_t, tbs_dbid_t, int direction, ob_cursor_t **cursor,
                       int max, vobinfo_t **vobhs, tbs_dbid_t *dbids, int *unavailable, int *n) {
    EXPECT_EQ(direction, 1);
    EXPECT_EQ(max, 2);
    EXPECT_EQ(*cursor, nullptr);
    if (g_fail) return g_fail;
    *n = g_case->n;
    for (int i = 0; i < g_case->n; ++i) {
        vobhs[i] = g_other_vob;
        dbids[i] = 500;
        unavailable[i] = i == 0 ? g_case->unavailable : 0;
    }
    if (g_case->n == 2) {
        if (!g_case->same_vob) vobhs[1] = reinterpret_cast<vobinfo_t *>(0x4343);
        if (!g_case->same_obj) dbids[1] = 501;
    }
    return 0;
}

TEST_F(VobType, GlobalDefinitionOfALocalCopy) {
    vobinfo_t *gv = reinterpret_cast<vobinfo_t *>(1);
    tbs_dbid_t gt = 1;
    // Ordinary and global types have none.
    for (tbs_dbid_t t : {p_, global_, a_}) {
        ASSERT_EQ(type_find_gtype(v_, t, &gv, &gt), 0);
        EXPECT_EQ(gv, nullptr);
        EXPECT_EQ(gt, 0u);
    }
    type_set_hlink_objs_double(fake_ends);
    struct {
        gdef_case c;
        tbs_status_t want;
        const char *message;  // printed, or null for none
        bool result;
    } const cases[] = {
        {{"one", 1, 1, 1, 0}, 0, nullptr, true},
        {{"equal ends", 2, 1, 1, 0}, 0, "Local type \"local_lb\" has duplicate hyperlinks to its global definition.", true},
        {{"other object", 2, 1, 0, 0}, 1001, "Too many global definitions for local type \"local_lb\".", false},
        {{"other vob", 2, 0, 1, 0}, 1001, "Too many global definitions for local type \"local_lb\".", false},
        {{"unreachable", 1, 1, 1, 1}, 1002, "Trouble finding the global definition for local type \"local_lb\".", false},
        {{"none", 0, 1, 1, 0}, 1002, "Trouble finding the global definition for local type \"local_lb\".", false},
    };
    for (const auto &k : cases) {
        g_case = &k.c;
        gv = reinterpret_cast<vobinfo_t *>(1);
        gt = 1;
        tbs_status_t st = 0;
        std::string err = stderr_of([&] { st = type_find_gtype(v_, local_, &gv, &gt); });
        EXPECT_EQ(st, k.want) << k.c.name;
        if (k.message) {
            EXPECT_NE(err.find(k.message), std::string::npos) << k.c.name << ": " << err;
        } else {
            EXPECT_EQ(err, "") << k.c.name;
        }
        EXPECT_EQ(gv, k.result ? g_other_vob : nullptr) << k.c.name;
        EXPECT_EQ(gt, k.result ? 500u : 0u) << k.c.name;
    }
    // A failing scan is reported and passed up.
    g_fail = 1084;
    std::string err = stderr_of([&] { EXPECT_EQ(type_find_gtype(v_, local_, &gv, &gt), 1084); });
    g_fail = 0;
    type_set_hlink_objs_double(nullptr);
    EXPECT_NE(err.find("Trouble finding the global definition for local type \"local_lb\"."),
              std::string::npos)
        << err;
    take_error_log();
    EXPECT_EQ(v_->open_cursors, 0);
}

vob_type_data_t record(const char *name, vob_mtype_t mtype) {
    vob_type_data_t r{};
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.mtype = mtype;
    return r;
}

TEST_F(VobType, DefinitionComparison) {
    struct {
        const char *what;
        vob_type_data_t rec;
        int want;
    } cases[] = {
        {"equal branch type", record("p", 14), 1},
        {"other name", record("q", 14), 0},
        {"other kind", record("p", 20), 0},
        {"other rule", record("p", 14), 0},
    };
    cases[0].rec.occurs = 1;
    cases[1].rec.occurs = 1;
    cases[2].rec.occurs = 1;
    cases[3].rec.occurs = 2;
    for (const auto &k : cases) {
        int same = -1;
        ASSERT_EQ(type_compare_type_data(v_, p_, v_, 0, &k.rec, &same), 0) << k.what;
        EXPECT_EQ(same, k.want) << k.what;
    }
    int same = -1;
    ASSERT_EQ(type_compare_type_data(v_, p_, v_, p_, nullptr, &same), 0);
    EXPECT_EQ(same, 1);
    ASSERT_EQ(type_compare_type_data(v_, p_, v_, q_, nullptr, &same), 0);
    EXPECT_EQ(same, 0);
    ASSERT_EQ(type_compare_type_data(v_, 0, v_, 0, nullptr, &same), 0);
    EXPECT_EQ(same, 1);

    // Element types: supertypes compared in turn, managers (none agrees
    // with none), merge types and the element kind.
    vob_type_data_t e = record("a", 13);
    e.supertype = b_;
    e.elem_mtype = 5;
    ASSERT_EQ(type_compare_type_data(v_, a_, v_, 0, &e, &same), 0);
    EXPECT_EQ(same, 1);
    std::strcpy(e.mgr_name, "text_file_delta");
    ASSERT_EQ(type_compare_type_data(v_, a_, v_, 0, &e, &same), 0);
    EXPECT_EQ(same, 0);
    e.mgr_name[0] = '\0';
    e.supertype = c_;  // a's supertype is b, not c
    ASSERT_EQ(type_compare_type_data(v_, a_, v_, 0, &e, &same), 0);
    EXPECT_EQ(same, 0);
    e.supertype = 0;
    ASSERT_EQ(type_compare_type_data(v_, a_, v_, 0, &e, &same), 0);
    EXPECT_EQ(same, 0);

    // Trigger types are not compared.
    vob_type_data_t t = record("trig", 17);
    std::string err = stderr_of([&] {
        EXPECT_EQ(type_compare_type_data(v_, trtype_, v_, 0, &t, &same), 1001);
    });
    EXPECT_EQ(same, 0);
    EXPECT_NE(err.find("INTERNAL ERROR: type_compare_type_data called with unsupported meta-type"),
              std::string::npos)
        << err;
}

}  // namespace
