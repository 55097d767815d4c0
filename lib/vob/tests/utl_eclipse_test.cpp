// Type eclipse between an administrative VOB and its client, both real
// registered VOBs; the hierarchy (admin and client lists) is answered by
// doubles of its calls.  Refusal inside a transaction, nothing checked
// while replaying, a global definition eclipsing a local one (quiet and
// loud), the branch/label conflict, and the acquire form's lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/ks/stg.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/model/utl_check.h"
#include "lib/vob/names/vob_hook.h"

using namespace vob_test;

namespace {

using admin_sig = tbs_status_t(vobinfo_t *, int, stg_area_t *, int *, vobinfo_t ***);
using client_sig = tbs_status_t(vobinfo_t *, int, stg_area_t *, int, int *, vobinfo_t ***);

// A heap counted array of the handles.
vobinfo_t **vob_array(std::initializer_list<vobinfo_t *> vobs, int *count) {
    // Both doubles use this for an empty list too, so the code under test receives an array with a
    // count of 0 instead of a null pointer. Each call makes a new array and keeps no hold on it.
    auto *a = static_cast<vobinfo_t **>(ob__array_new(STG_AREA_HEAP, sizeof(vobinfo_t *), 4));
    int n = 0;
    for (vobinfo_t *v : vobs) a[n++] = v;
    *count = n;
    return a;
}

// Both VOBs get "shared" and "same" with equal definitions. Only the administrative VOB sets
// 0x4000, on "shared" and on "rel", and that flag is what makes the tests below see a global type.
// "same" stays unflagged on both sides, and the client has no "rel" at all.
void make_types(db_test::vob_builder &b, bool admin) {
    tbs_dbid_t shared = b.type(13, "shared", 0, 5, "text_file_delta");
    if (admin) b.flags(shared, 0x4000);
    b.type(13, "same", 0, 5, "text_file_delta");
    if (admin) b.flags(b.label_type("rel"), 0x4000);
}

// The fixture's own handle v_ is the client and admin_ is a second handle owned here. The two list
// doubles tie them together: the client's only administrative VOB is admin_, and the only client
// of admin_ is v_.
class VobEclipse : public vob_fixture {
protected:
    void SetUp() override {
        open("ecl_client", [](db_handle_t *, db_test::vob_builder &b) { make_types(b, false); });
        admin_s_ = make_storage("ecl_admin");
        // The types are stored before the VOB is registered, so the handle opened next already
        // sees them.
        edit_db(admin_s_, [](db_handle_t *, db_test::vob_builder &b) { make_types(b, true); });
        admin_ = register_storage(admin_s_);
        ASSERT_NE(admin_, nullptr);
        // The lambda captures this and reads v_ and admin_ at the time of the call. It must
        // therefore not outlive the fixture, and TearDown removes it.
        vob_double<admin_sig>("ob_get_admin_vobs") = [this](vobinfo_t *v, int, stg_area_t *,
                                                            int *count, vobinfo_t ***vobs) {
            *vobs = v == v_ ? vob_array({admin_}, count) : vob_array({}, count);
            return tbs_status_t(0);
        };
        vob_double<client_sig>("ob_get_client_vobs") = [this](vobinfo_t *v, int, stg_area_t *, int,
                                                              int *count, vobinfo_t ***vobs) {
            *vobs = v == admin_ ? vob_array({v_}, count) : vob_array({}, count);
            return tbs_status_t(0);
        };
    }
    // The doubles go first, since they refer to the handles that are closed after them.
    void TearDown() override {
        vob_double<admin_sig>("ob_get_admin_vobs") = nullptr;
        vob_double<client_sig>("ob_get_client_vobs") = nullptr;
        // A SetUp that stopped at its assertion leaves admin_ null, hence the test before closing.
        if (admin_) EXPECT_EQ(map_db_close_vob(&admin_), 0);
        vob_fixture::TearDown();
    }
    std::string name(vobinfo_t *v) { return map_get_any_vob_name(v); }
    call_hook hook_;
    storage admin_s_;
    vobinfo_t *admin_ = nullptr;
};

// With "text_file_delta" the record equals the "same" that make_types defines in both VOBs: kind
// 13 over element kind 5. Another manager name makes it differ in that one field only.
vob_type_data_t same_record(const char *mgr) {
    vob_type_data_t r{};
    std::strcpy(r.name, "same");
    r.mtype = 13;
    r.elem_mtype = 5;
    std::strcpy(r.mgr_name, mgr);
    return r;
}

TEST_F(VobEclipse, RefusedInATransactionAndSkippedWhileReplaying) {
    db_handle_t *dbh = nullptr;
    ASSERT_EQ(map_db_start_trans(v_, 1, 1, &dbh), 0);
    // Starting from -1 shows that the flag is written even when the check is refused: it comes
    // back as 0 together with the status 1001.
    int flag = -1;
    stderr_of([&] { EXPECT_EQ(utl_check_type_eclipse(v_, 13, "shared", nullptr, 0x02, 0, 0, &flag), 1001); });
    EXPECT_NE(take_error_log().find("Can't perform eclipse checking while transaction in progress."),
              std::string::npos);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(map_db_end_trans(v_, &dbh), 0);

    const tbs_oid_t origin = fresh_oid();
    ASSERT_EQ(map_set_replay(v_, 1, &origin), 0);
    // The count is cleared so that the zero below speaks for this check alone.
    hook_.reset();
    // 0x06 joins 0x02, the look at global definitions above, with 0x04, the look at local
    // definitions below. Even with both asked for, replaying ends the check before the hierarchy
    // is read.
    EXPECT_EQ(utl_check_type_eclipse(v_, 13, "shared", nullptr, 0x06, 0, 0, &flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(hook_.count("ob_get_admin_vobs"), 0);
    // Replay is switched off before the next call, so that its result of 0 can come only from the
    // kind 17.
    ASSERT_EQ(map_set_replay(v_, 0, nullptr), 0);
    // Kinds outside the type kinds are not checked either.
    EXPECT_EQ(utl_check_type_eclipse(v_, 17, "shared", nullptr, 0x06, 0, 0, &flag), 0);
    EXPECT_EQ(hook_.count("ob_get_admin_vobs"), 0);
}

TEST_F(VobEclipse, GlobalDefinitionEclipsesTheLocalOne) {
    // The argument before the flag chooses between quiet and loud. With 1 the eclipse is told only
    // through the flag and the status stays 0; with 0 the same finding gives 1001 and a printed
    // message.
    int flag = -1;
    ASSERT_EQ(utl_check_type_eclipse(v_, 13, "shared", nullptr, 0x02, 0, 1, &flag), 0);
    EXPECT_EQ(flag, 1);
    // Adding 0x20 to 0x02 changes only the wording, from something that would happen to something
    // that already holds. Status and flag are the same in both rows.
    struct {
        uint32_t options;
        const char *head;
    } const cases[] = {{0x02, "would eclipse "}, {0x22, "eclipses "}};
    for (const auto &k : cases) {
        tbs_status_t st = 0;
        std::string err = stderr_of([&] { st = utl_check_type_eclipse(v_, 13, "shared", nullptr, k.options, 0, 0, &flag); });
        EXPECT_EQ(st, 1001);
        EXPECT_EQ(flag, 1);
        const std::string head = "Definition of element type \"shared\" in " + name(v_) + " " + k.head;
        EXPECT_NE(err.find(head), std::string::npos) << err;
        EXPECT_NE(err.find("global definition of element type \"shared\" in " + name(admin_) + "."),
                  std::string::npos)
            << err;
    }
    // No global of that name: nothing eclipses.
    ASSERT_EQ(utl_check_type_eclipse(v_, 13, "same", nullptr, 0x02, 0, 0, &flag), 0);
    // The administrative VOB does hold a "same" of this kind, but without 0x4000, so a matching
    // name alone is not enough.
    EXPECT_EQ(flag, 0);
    vobinfo_t *gv = nullptr;
    tbs_dbid_t gt = 0;
    ASSERT_EQ(utl_find_global_type("shared", 13, v_, 0, &gv, &gt), 0);
    EXPECT_EQ(gv, admin_);
    EXPECT_EQ(utl_find_global_type("shared", 13, v_, 1, &gv, &gt), 0);  // the local one is not global
    EXPECT_EQ(gv, admin_);
    // The kind takes part in the search: "shared" exists as kind 13, and asking for kind 17 gives
    // 1002.
    EXPECT_EQ(utl_find_global_type("shared", 17, v_, 1, &gv, &gt), 1002);
}

TEST_F(VobEclipse, DefinitionsCompareAcrossVobs) {
    tbs_dbid_t a = 0, c = 0, c_same = 0;
    ASSERT_EQ(map_obj_resolve_name(admin_, 13, "shared", &a), 0);
    ASSERT_EQ(map_obj_resolve_name(v_, 13, "shared", &c), 0);
    ASSERT_EQ(map_obj_resolve_name(v_, 13, "same", &c_same), 0);
    int same = -1;
    ASSERT_EQ(type_compare_type_data(admin_, a, v_, c, nullptr, &same), 0);
    // The administrative copy carries 0x4000 and the client's does not, yet they count as the same
    // definition. The comparison thus leaves that flag out.
    EXPECT_EQ(same, 1);
    ASSERT_EQ(type_compare_type_data(admin_, a, v_, c_same, nullptr, &same), 0);
    // Kind, element kind and manager agree here, so the name by itself decides.
    EXPECT_EQ(same, 0);  // other names
}

using wk_hlink_sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, vobinfo_t *, tbs_dbid_t, vob_wkobj_t,
                                  vobinfo_t **, tbs_dbid_t *);

TEST_F(VobEclipse, LocalCopiesOfTheGlobalDefinition) {
    tbs_dbid_t a = 0, c = 0;
    ASSERT_EQ(map_obj_resolve_name(admin_, 13, "shared", &a), 0);
    ASSERT_EQ(map_obj_resolve_name(v_, 13, "shared", &c), 0);
    // A hyperlink of well-known type 24 from the client's copy to the global.
    int asked = 0;
    vob_double<wk_hlink_sig>("obj_find_wk_hlink") = [&](vobinfo_t *fv, tbs_dbid_t f, vobinfo_t *tv,
                                                        tbs_dbid_t t, vob_wkobj_t wk, vobinfo_t **hv,
                                                        tbs_dbid_t *h) -> tbs_status_t {
        ++asked;
        EXPECT_EQ(wk, 24);
        *hv = fv;
        *h = 0;
        // The answer depends on direction: only from c in the client to a in the administrative
        // VOB is a link found. Swapped ends give not found, which the 0x0a case below relies on.
        return fv == v_ && f == c && tv == admin_ && t == a ? 0 : TBS_ST_NOT_FOUND;
    };
    int flag = -1;
    // The type passed is looked up by name when none is given.
    ASSERT_EQ(utl_check_type_eclipse(v_, 13, "shared", nullptr, 0x82, 0, 0, &flag), 0);
    // 0x82 is 0x02 with 0x80 added. The global definition is still met, but the link marks the
    // local type as its copy, so nothing is reported, unlike plain 0x02 on the same type.
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(asked, 1);
    // From the global to the copy is not the link that 0x08 asks for.
    stderr_of([&] { EXPECT_EQ(utl_check_type_eclipse(v_, 13, "shared", nullptr, 0x0a, c, 0, &flag), 1001); });
    EXPECT_EQ(flag, 1);
    // Without a link, the acquire form takes an identical global first.
    vob_double<wk_hlink_sig>("obj_find_wk_hlink") = [](vobinfo_t *, tbs_dbid_t, vobinfo_t *, tbs_dbid_t,
                                                       vob_wkobj_t, vobinfo_t **, tbs_dbid_t *) {
        return tbs_status_t(TBS_ST_NOT_FOUND);
    };
    // The record repeats what make_types stores for "shared", so the global definition compares as
    // identical and can be acquired.
    vob_type_data_t rec{};
    std::strcpy(rec.name, "shared");
    rec.mtype = 13;
    rec.elem_mtype = 5;
    std::strcpy(rec.mgr_name, "text_file_delta");
    int count = 0;
    vobinfo_t **vobs = nullptr;
    tbs_dbid_t *types = nullptr;
    // The options come to 0x96, that is 0x80, 0x10, 0x04 and 0x02 together. Passing c as the
    // checked type is what keeps the client's own "shared" out of the lists.
    ASSERT_EQ(utl_check_type_eclipse_acquire(v_, 13, "shared", nullptr, 0x86 | 0x10, c, rec, &flag,
                                             &count, &vobs, &types),
              0);
    EXPECT_EQ(flag, 0);
    ASSERT_EQ(count, 1);  // the global; the checked type itself is skipped among the local ones
    EXPECT_EQ(vobs[0], admin_);
    EXPECT_EQ(types[0], a);
    // The caller owns both lists and frees them as counted arrays. The handles inside are borrowed
    // and are not closed here.
    ob__array_free(vobs);
    ob__array_free(types);
    // TearDown resets only the two list doubles, so this one has to be removed by the test that
    // set it.
    vob_double<wk_hlink_sig>("obj_find_wk_hlink") = nullptr;
}

// The client has no "rel" of any kind. The clash arises because branch types (14) and label types
// (20) share one name space, so a global of the other kind counts as well.
TEST_F(VobEclipse, BranchTypeConflictsWithAGlobalLabelType) {
    int flag = -1;
    tbs_status_t st = 0;
    std::string err = stderr_of([&] { st = utl_check_type_eclipse(v_, 14, "rel", nullptr, 0x02, 0, 0, &flag); });
    EXPECT_EQ(st, 1001);
    EXPECT_EQ(flag, 1);
    EXPECT_NE(err.find("Definition of branch type \"rel\" in " + name(v_) + " would conflict "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("with global definition of label type \"rel\" in " + name(admin_) + "."),
              std::string::npos)
        << err;
}

TEST_F(VobEclipse, AcquireListsIdenticalLocalDefinitions) {
    int flag = -1, count = -1;
    vobinfo_t **vobs = nullptr;
    tbs_dbid_t *types = nullptr;
    // The checked id is 0, so no definition is skipped as the type itself. The administrative
    // VOB's own "same" is therefore listed, followed by the client's, and the count is 2.
    ASSERT_EQ(utl_check_type_eclipse_acquire(admin_, 13, "same", nullptr, 0x04, 0,
                                             same_record("text_file_delta"), &flag, &count, &vobs,
                                             &types),
              0);
    EXPECT_EQ(flag, 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(vobs[0], admin_);
    EXPECT_EQ(vobs[1], v_);
    tbs_dbid_t a = 0, c = 0;
    ASSERT_EQ(map_obj_resolve_name(admin_, 13, "same", &a), 0);
    ASSERT_EQ(map_obj_resolve_name(v_, 13, "same", &c), 0);
    EXPECT_EQ(types[0], a);
    EXPECT_EQ(types[1], c);
    // Freed before the next call, which overwrites both pointers.
    ob__array_free(vobs);
    ob__array_free(types);

    // A different definition: eclipsed by both, each listed, no lists.
    tbs_status_t st = 0;
    std::string err = stderr_of([&] {
        st = utl_check_type_eclipse_acquire(admin_, 13, "same", nullptr, 0x04, 0, same_record("z"),
                                            &flag, &count, &vobs, &types);
    });
    EXPECT_EQ(st, 1001);
    EXPECT_EQ(flag, 1);
    // On refusal the count is 0 and the list pointer null, so the caller has nothing to free.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(vobs, nullptr);
    EXPECT_NE(err.find("Definition of element type \"same\" in " + name(admin_) +
                       " would be eclipsed by definition(s):"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("\telement type \"same\" in " + name(admin_)), std::string::npos) << err;
    EXPECT_NE(err.find("\telement type \"same\" in " + name(v_)), std::string::npos) << err;
    // The plain form: every local definition eclipses.
    err = stderr_of([&] { st = utl_check_type_eclipse(admin_, 13, "same", nullptr, 0x04, 0, 0, &flag); });
    // This form takes no record to compare with, so the definitions that were acceptable above as
    // identical are refused here.
    EXPECT_EQ(st, 1001);
    EXPECT_EQ(flag, 1);
}

}  // namespace
