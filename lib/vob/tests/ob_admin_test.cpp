// The VOB hierarchy over three registered VOBs A, B, C and one that is not
// registered (G): AdminVOB hyperlinks C -> A, A -> G, G -> A; relocation
// A -> B; GlobalDefinition hyperlinks from type copies in B and C to the
// definition in A.  Each hyperlink's arrow is kept in the VOBs of both
// ends; the hyperlink library's real readers resolve an arrow's ends.
// Registry lookups go to the stand-in broker's
// real registry.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db4.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/ob_admin.h"
#include "lib/vob/tests/support/vob_doubles.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/pools/ver_svc.h"
#include "lib/vob/handle/map_hooks.h"
#include "lib/vob/handle/vobinfo.h"

using namespace vob_test;

namespace {

constexpr vob_mtype_t kHltypeKind = 16, kHlinkKind = 10, kTypeKind = 14;

struct link_t {
    char from, to;
    vob_wkobj_t wk;  // 35 AdminVOB, 36 relocation, 24 GlobalDefinition
};
// GlobalDefinition links join the type objects "t"; the others the VOB objects.
const link_t kLinks[] = {{'c', 'a', 35}, {'a', 'g', 35}, {'g', 'a', 35}, {'a', 'b', 36},
                         {'b', 'a', 24}, {'c', 'a', 24}};

struct world_t {
    std::map<char, storage> s;
    std::map<char, vobinfo_t *> v;
    std::map<char, tbs_dbid_t> vob_obj, type;
    std::map<char, std::map<vob_wkobj_t, tbs_dbid_t>> hltype;
    std::map<std::string, tbs_dbid_t> by_oid;  // "<vob oid>/<oid>" -> dbid
    std::map<char, tbs_oid_t> vob_obj_oid, type_oid;
};

std::string key(const tbs_oid_t &vob, const tbs_oid_t &o) { return text(vob) + "/" + text(o); }

class ObAdmin : public ::testing::Test {
protected:
    void SetUp() override {
        setup();
        for (char c : {'a', 'b', 'c'}) w_.s[c] = make_storage(std::string("adm_") + c);
        w_.s['g'].vob_oid = fresh_oid();
        for (char c : {'a', 'b', 'c'}) {
            edit_db(w_.s[c], [&](db_handle_t *h, db_test::vob_builder &b) {
                for (vob_wkobj_t wk : {35, 36, 24}) w_.hltype[c][wk] = b.object(kHltypeKind, ("wk" + std::to_string(wk)).c_str());
                w_.type[c] = b.object(kTypeKind, "t");
                ASSERT_EQ(db_start_trans(h, 2, 1), 0);
                for (vob_wkobj_t wk : {35, 36, 24}) EXPECT_EQ(db_set_wk_obj(h, wk, w_.hltype[c][wk]), 0);
                EXPECT_EQ(db_get_wk_obj(h, 1, &w_.vob_obj[c]), 0);
                EXPECT_EQ(db_obj_get_oid(h, w_.vob_obj[c], &w_.vob_obj_oid[c]), 0);
                EXPECT_EQ(db_obj_get_oid(h, w_.type[c], &w_.type_oid[c]), 0);
                EXPECT_EQ(db_end_trans(h), 0);
            }, 0x1000 + 0x1000 * static_cast<uint32_t>(c - 'a'));
            w_.by_oid[key(w_.s[c].vob_oid, w_.vob_obj_oid[c])] = w_.vob_obj[c];
            w_.by_oid[key(w_.s[c].vob_oid, w_.type_oid[c])] = w_.type[c];
        }
        w_.vob_obj_oid['g'] = fresh_oid();
        w_.type_oid['g'] = fresh_oid();
        // Each link: a hyperlink object in its from VOB (A for G's), arrows in both ends' VOBs.
        for (const link_t &l : kLinks) {
            const char home = l.from == 'g' ? l.to : l.from;
            tbs_oid_t hl_oid{};
            edit_db(w_.s[home], [&](db_handle_t *h, db_test::vob_builder &b) {
                tbs_dbid_t hl = b.object(kHlinkKind, nullptr, w_.hltype[home][l.wk]);
                EXPECT_EQ(db_obj_get_oid(h, hl, &hl_oid), 0);
                if (h->trans_kind) {
                    EXPECT_EQ(db_end_trans(h), 0);
                }
            }, 0x8000 + 0x100 * static_cast<uint32_t>(&l - kLinks));
            const auto &ends = l.wk == 24 ? w_.type_oid : w_.vob_obj_oid;
            for (char c : {l.from, l.to}) {
                if (c == 'g') continue;
                edit_db(w_.s[c], [&](db_handle_t *h, db_test::vob_builder &) {
                    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
                    tbs_dbid_t arrow = 0;
                    EXPECT_EQ(db_arrow_create(h, w_.hltype[c][l.wk], &w_.s[home].vob_oid, &hl_oid,
                                              &w_.s[l.from].vob_oid, &ends.at(l.from), &w_.s[l.to].vob_oid,
                                              &ends.at(l.to), &arrow),
                              0);
                    EXPECT_EQ(db_end_trans(h), 0);
                });
            }
        }
        for (char c : {'a', 'b', 'c'}) {
            w_.v[c] = register_storage(w_.s[c]);
            ASSERT_NE(w_.v[c], nullptr);
        }
        g_ = &w_;
        take_error_log();
    }
    void TearDown() override {
        for (auto &[c, v] : w_.v) {
            if (v) {
                EXPECT_EQ(map_db_close_vob(&v), 0);
            }
        }
        g_ = nullptr;
    }
    std::vector<char> names(int count, vobinfo_t **list) {
        std::vector<char> out;
        for (int i = 0; i < count; ++i)
            for (auto &[c, v] : w_.v)
                if (v == list[i]) out.push_back(c);
        return out;
    }

    static world_t *g_;
    world_t w_;
};
world_t *ObAdmin::g_ = nullptr;

TEST_F(ObAdmin, RelocationPartnersOnceEach) {
    struct Case { char from; int recursive; std::vector<char> want; };
    const Case cases[] = {{'a', 0, {'b'}}, {'a', 1, {'b', 'a'}}, {'b', 0, {'a'}}, {'b', 1, {'a', 'b'}},
                          {'c', 1, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, c.from) + (c.recursive ? " recursive" : ""));
        int count = -1;
        vobinfo_t **list = nullptr;
        ASSERT_EQ(ob_get_relocation_vobs(w_.v[c.from], c.recursive, STG_AREA_HEAP, &count, &list), 0);
        EXPECT_EQ(names(count, list), c.want);
        ob__array_free(list);
        EXPECT_EQ(w_.v[c.from]->open_cursors, 0);
    }
}

TEST_F(ObAdmin, AdministrativeAndClientWalks) {
    int count = -1;
    vobinfo_t **list = nullptr;
    stg_area_t *area = stg_create_area(128);
    ASSERT_EQ(ob_get_admin_vobs(w_.v['c'], 0, area, &count, &list), 0);
    EXPECT_EQ(names(count, list), std::vector<char>{'a'});
    // A's own administrative VOB cannot be reached: warning 61 naming A, 1001, no list.
    for (char from : {'a', 'c'}) {
        SCOPED_TRACE(from);
        std::string err = stderr_of([&] {
            EXPECT_EQ(ob_get_admin_vobs(w_.v[from], 1, area, &count, &list), 1001);
        });
        EXPECT_NE(err.find("Unable to determine administrative VOB of VOB \"" +
                           std::string(map_get_any_vob_name(w_.v['a'])) + "\""),
                  std::string::npos)
            << err;
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(w_.v[from]->open_cursors, 0);
    }
    // A's clients: C, and G that cannot be reached (warned unless quiet).
    for (int quiet : {1, 0}) {
        SCOPED_TRACE(quiet);
        std::string err = stderr_of([&] {
            EXPECT_EQ(ob_get_client_vobs(w_.v['a'], 1, area, quiet, &count, &list), 0);
        });
        EXPECT_EQ(names(count, list), std::vector<char>{'c'});
        EXPECT_EQ(err.find("Unable to determine client VOB") == std::string::npos, quiet == 1) << err;
    }
    stg_delete_area(&area);
}

TEST_F(ObAdmin, GlobalDefinitionAndItsLocalCopies) {
    // Globalness and definitions by VOB and type (dbids repeat across VOBs).
    std::map<std::pair<vobinfo_t *, tbs_dbid_t>, int> globalness{{{w_.v['a'], w_.type['a']}, 1}};
    scoped_double<type_get_globalness_sig> gl(
        "type_get_globalness", [&](vobinfo_t *v, tbs_dbid_t t, int *g) {
            auto it = globalness.find({v, t});
            *g = it == globalness.end() ? 0 : it->second;
            return 0;
        });
    scoped_double<type_find_gtype_sig> gt_of(
        "type_find_gtype", [&](vobinfo_t *v, tbs_dbid_t t, vobinfo_t **gv, tbs_dbid_t *gt) {
            if (v != w_.v['b'] || t != w_.type['b']) return 1002;
            *gv = w_.v['a'];
            *gt = w_.type['a'];
            return 0;
        });
    scoped_double<tbs_status_t(vobinfo_t *, tbs_dbid_t, vobinfo_t **, tbs_dbid_t *)> mastered(
        "utl_get_mastered_obj", [](vobinfo_t *v, tbs_dbid_t o, vobinfo_t **mv, tbs_dbid_t *mo) {
            *mv = v;
            *mo = o;
            return 0;
        });
    vobinfo_t *gv = nullptr, **vobs = nullptr;
    tbs_dbid_t gt = 0, *types = nullptr;
    int count = -1;
    // An ordinary type (B's, globalness 0).
    EXPECT_EQ(ob_get_global_hierarchy(w_.v['b'], w_.type['b'], &gv, &gt, &count, &vobs, &types), 1002);
    // A local copy in B: the definition in A and every copy.
    globalness[{w_.v['b'], w_.type['b']}] = 2;
    for (char from : {'b', 'a'}) {
        SCOPED_TRACE(from);
        vobs = nullptr;
        types = nullptr;
        ASSERT_EQ(ob_get_global_hierarchy(w_.v[from], w_.type[from], &gv, &gt, &count, &vobs, &types), 0);
        EXPECT_EQ(gv, w_.v['a']);
        EXPECT_EQ(gt, w_.type['a']);
        std::map<char, tbs_dbid_t> got;
        for (int i = 0; i < count; ++i) got[names(1, &vobs[i]).at(0)] = types[i];
        EXPECT_EQ(got, (std::map<char, tbs_dbid_t>{{'b', w_.type['b']}, {'c', w_.type['c']}}));
        ob__array_free(vobs);
        ob__array_free(types);
    }
}

TEST_F(ObAdmin, RegistryAttributesOfAReplica) {
    rgy_object(w_.s['a']);
    char buf[1024] = "x";
    // An entry without attributes and a uuid the registry does not know: 1002, silent.
    for (const tbs_uuid_t &u : {w_.s['a'].replica, fresh_uuid()}) {
        std::string err = stderr_of([&] { EXPECT_EQ(ob_get_vob_obj_rgy_attrs(&u, buf), 1002); });
        EXPECT_EQ(err, "");
    }
}

}  // namespace
