// The exported hyperlink, directory, symbolic-link, type and rolemap calls:
// every call forwarded on a counting fake of the operation layer with its
// inserted constants (the hyperlink-handle constants, the rolemap's
// readability switches, the effective ACL in place of the rolemap); on a
// real database the directory kind check (an internal error naming the
// call and the kind), a type without a manager name of its own and the
// one found through its supertypes, and a symbolic link's text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/ks/imsg.h"
#include "lib/ks/stg.h"
#include "lib/vob/model/hlink.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/model/nsdir.h"
#include "lib/vob/pools/pool.h"
#include "lib/vob/access/rolemap.h"
#include "lib/vob/model/slink.h"
#include "lib/vob/tests/support/op_fake.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/model/type.h"
#include "lib/vob/names/utl_names.h"
#include "lib/vob/api/vob_api.h"
#include "lib/vob/api/vob_calls.h"

using namespace vob_test;

namespace {

// The value differs from 0 and from 1001, so a row that expects it shows that the exported call
// passed the operation's own status through, and the refused row's 1001 cannot have come from a
// fake.
constexpr int32_t kAnswer = 4714;  // what every faked operation answers

// No database stands behind this fixture: the faked operations answer at once, and the handles are
// plain objects that serve as recognisable addresses. The exported calls run for real, so what is
// tested is the argument list they build and the status they give back.
class VobKindsFake : public ::testing::Test {
protected:
    void SetUp() override {
        host();
        // An operation that a row below ends in needs its answer here before the rows run. The two
        // lookups that come before another operation get actions of their own further down, and
        // pool_get_pname gets its answer in the one test that calls it.
        OP_FAKE_ANSWER(fake_, hlink_get_idstr, kAnswer);
        OP_FAKE_ANSWER(fake_, hlink_get_info, kAnswer);
        OP_FAKE_ANSWER(fake_, hlink_hlinkh_get_hlink, kAnswer);
        OP_FAKE_ANSWER(fake_, hlink_hlinkh_get_arrow, kAnswer);
        OP_FAKE_ANSWER(fake_, hlink_hlinkh_get_info, kAnswer);
        OP_FAKE_ANSWER(fake_, hlink_hlinkh_get_one_obj, kAnswer);
        OP_FAKE_ANSWER(fake_, hlink_hlinkhs_get_objs, kAnswer);
        OP_FAKE_ANSWER(fake_, hlink_get_text, kAnswer);
        OP_FAKE_ANSWER(fake_, hlink_view_has_hlink, kAnswer);
        OP_FAKE_ANSWER(fake_, nsdir_lookup_obj, kAnswer);
        OP_FAKE_ANSWER(fake_, nsdir_next_entries, kAnswer);
        OP_FAKE_ANSWER(fake_, nsdir_obj_next_entries, kAnswer);
        OP_FAKE_ANSWER(fake_, nsdir_check_writable, kAnswer);
        OP_FAKE_ANSWER(fake_, nsdir_is_view_writable, kAnswer);
        OP_FAKE_ANSWER(fake_, nsdir_is_searchable, kAnswer);
        OP_FAKE_ANSWER(fake_, slink_get_text, kAnswer);
        OP_FAKE_ANSWER(fake_, map_obj_get_name, kAnswer);
        OP_FAKE_ANSWER(fake_, type_get_occurs, kAnswer);
        OP_FAKE_ANSWER(fake_, type_get_mgr_name, kAnswer);
        OP_FAKE_ANSWER(fake_, type_find_mgr_name, kAnswer);
        OP_FAKE_ANSWER(fake_, type_next_objs, kAnswer);
        OP_FAKE_ANSWER(fake_, type_get_supertype, kAnswer);
        OP_FAKE_ANSWER(fake_, type_next_supertypes, kAnswer);
        OP_FAKE_ANSWER(fake_, type_next_attr_types, kAnswer);
        OP_FAKE_ANSWER(fake_, type_lookup, kAnswer);
        OP_FAKE_ANSWER(fake_, type_get_master_kind, kAnswer);
        OP_FAKE_ANSWER(fake_, type_get_globalness, kAnswer);
        OP_FAKE_ANSWER(fake_, type_find_gtype, kAnswer);
        OP_FAKE_ANSWER(fake_, rolemap_get_info, kAnswer);
        OP_FAKE_ANSWER(fake_, rolemap_get_effective_acl_info, kAnswer);
        OP_FAKE_ANSWER(fake_, rolemap_next_objs, kAnswer);
        OP_FAKE_ANSWER(fake_, rolemap_get_policy, kAnswer);
        OP_FAKE_ANSWER(fake_, rolemap_warn_if_modifying_vob_acl, kAnswer);
        OP_FAKE_ANSWER(fake_, rolemap_warn_if_protecting_vob_acl, kAnswer);
        // Directory kinds: 2 from 700, 3 from 800, else 5.
        fake_.act<map_obj_get_mtype>("map_obj_get_mtype", [](vobinfo_t *, tbs_dbid_t d, vob_mtype_t *k) {
            *k = d >= 800 ? 3 : d >= 700 ? 2 : 5;
            // This gives 0 and not kAnswer because the lookup is only a step on the way: the
            // accepted rows expect the status of the operation that follows it. Id 700 gives kind
            // 2, 800 gives kind 3, and 413 gives kind 5, which the directory calls refuse.
            return int32_t(0);
        });
        // Any rolemap gets the effective ACL 66. The row for rolemap 428 therefore expects
        // rolemap_next_objs with 66, and a call that handed on 428 itself would fail.
        fake_.act<rolemap_get_eacl>("rolemap_get_eacl", [](vobinfo_t *, tbs_dbid_t, tbs_dbid_t *eacl) {
            *eacl = 66;
            // As with the kind lookup, 0 lets the exported call go on to rolemap_next_objs, whose
            // kAnswer is the status the row expects.
            return int32_t(0);
        });
    }
    // Two separate handles, so that a call that confuses the handle it works on with the handle
    // cell it was given shows up as a different address.
    vobinfo_t vob_, other_;
    vobinfo_t *v_ = &vob_, *o_ = &other_, *vobhs_[2] = {};
    op_fake fake_;
    // These cells are members so that their addresses are fixed before the rows are built: an
    // expected text names the same address that the call later passes.
    tbs_dbid_t ids_[2] = {}, cell_ = 0;
    int answer_ = 0, n_ = 0, end_ = 0, flags_[2] = {};
    ob_cursor_t *cursor_ = nullptr;
    char buf_[16] = {}, *text_ = nullptr;
    vob_hlink_info_t info_{};
    vob_arrow_info_t arrow_{};
    tbs_dirent_t ents_[2] = {};
    tbs_uuid_t view_{};
    vob_occurs_t occurs_ = 0;
    vob_master_kind_t master_ = 0;
    vob_globalness_t global_ = 0;
    vob_rolemap_info_t rm_{};
    vob_eacl_info_t eacl_{};
};

// Each row holds a label, the exported call, the operation calls expected from it in order, and
// the status. The ids count up from 401, so most rows have numbers of their own and an argument
// that comes from the wrong place is visible.
TEST_F(VobKindsFake, EveryCallForwardsItsArgumentsAndInsertsItsConstants) {
    vobinfo_t *v = v_;
    // This is the address of the fixture's handle cell, not of a handle. The rows expect the very
    // same address to arrive at the operation.
    vobinfo_t **hv = &o_;
    stg_area_t *area = STG_AREA_HEAP;
    const char *name = "src";
    // A null pointer is enough here, since the operation is faked; the row checks that it arrives
    // in its place among the arguments.
    const credutl_whole_credentials_t *creds = nullptr;
    // The kind and the selector go by address, so both need to be named objects that outlive the
    // run of the rows.
    const vob_mtype_t kind = 1;
    const int selector = 0x4000;
    // Where the exported call inserts a constant, the expected text has one argument more than the
    // call: hlink_get_info receives (v, 402, area, 0, &info_) for a call with (v, 402, area,
    // &info_). any_arg stands for a cell that the exported call owns, whose address the test
    // cannot know. A row with two texts has a lookup first, and the refused directory row has the
    // lookup alone, so the operation must not follow it.
    const std::vector<fwd_row> rows = {
        {"hlink_get_idstr", [&] { return vob_hlink_get_idstr(v, 401, sizeof buf_, buf_); },
         {call_text("hlink_get_idstr", v, 401, sizeof buf_, buf_)}, kAnswer},
        {"hlink_get_info: 0 before the record", [&] { return vob_hlink_get_info(v, 402, area, &info_); },
         {call_text("hlink_get_info", v, 402, area, 0, &info_)}, kAnswer},
        {"hlink_hlinkh_get_hlink", [&] { return vob_hlink_hlinkh_get_hlink(v, 403, hv, &cell_); },
         {call_text("hlink_hlinkh_get_hlink", v, 403, hv, &cell_)}, kAnswer},
        {"hlink_hlinkh_get_arrow", [&] { return vob_hlink_hlinkh_get_arrow(v, 404, &arrow_); },
         {call_text("hlink_hlinkh_get_arrow", v, 404, &arrow_)}, kAnswer},
        {"hlink_hlinkh_get_info: 1 before the record", [&] { return vob_hlink_hlinkh_get_info(v, 405, area, &info_); },
         {call_text("hlink_hlinkh_get_info", v, 405, area, 1, &info_)}, kAnswer},
        {"hlink_hlinkh_get_one_obj: 0 after the flag", [&] { return vob_hlink_hlinkh_get_one_obj(v, 406, 2, 1, hv, &cell_, &answer_); },
         {call_text("hlink_hlinkh_get_one_obj", v, 406, 2, 1, 0, hv, &cell_, &answer_)}, kAnswer},
        {"hlink_hlinkhs_get_objs: 0 after the flag", [&] { return vob_hlink_hlinkhs_get_objs(v, ids_, 2, 1, 1, vobhs_, ids_, flags_); },
         {call_text("hlink_hlinkhs_get_objs", v, ids_, 2, 1, 1, 0, vobhs_, ids_, flags_)}, kAnswer},
        {"hlink_get_text", [&] { return vob_hlink_get_text(v, 407, area, 1, &text_); },
         {call_text("hlink_get_text", v, 407, area, 1, &text_)}, kAnswer},
        {"hlink_view_has_hlink", [&] { return vob_hlink_view_has_hlink(v, &view_, &answer_); },
         {call_text("hlink_view_has_hlink", v, &view_, &answer_)}, kAnswer},
        {"nsdir_lookup_obj", [&] { return vob_nsdir_lookup_obj(v, 408, name, &cell_); },
         {call_text("nsdir_lookup_obj", v, 408, name, &cell_)}, kAnswer},
        {"nsdir_next_entries", [&] { return vob_nsdir_next_entries(v, 409, 3, buf_, sizeof buf_, ents_, 2, &n_, &end_); },
         {call_text("nsdir_next_entries", v, 409, 3, buf_, sizeof buf_, ents_, 2, &n_, &end_)}, kAnswer},
        {"nsdir_obj_next_entries", [&] { return vob_nsdir_obj_next_entries(v, 410, 411, 4, buf_, 8, ents_, 1, &n_, &end_); },
         {call_text("nsdir_obj_next_entries", v, 410, 411, 4, buf_, 8, ents_, 1, &n_, &end_)}, kAnswer},
        {"nsdir_check_writable", [&] { return vob_nsdir_check_writable(v, 412, 1, &answer_); },
         {call_text("nsdir_check_writable", v, 412, 1, &answer_)}, kAnswer},
        {"nsdir_is_view_writable of a directory element: the kind",
         [&] { return vob_nsdir_is_view_writable(v, 700, &answer_); },
         {call_text("map_obj_get_mtype", v, 700, any_arg{}), call_text("nsdir_is_view_writable", v, 700, 2, &answer_)}, kAnswer},
        {"nsdir_is_searchable of a directory version: the kind", [&] { return vob_nsdir_is_searchable(v, 800, &answer_); },
         {call_text("map_obj_get_mtype", v, 800, any_arg{}), call_text("nsdir_is_searchable", v, 800, 3, &answer_)}, kAnswer},
        {"nsdir_is_searchable of a file element: refused", [&] { return vob_nsdir_is_searchable(v, 413, &answer_); },
         {call_text("map_obj_get_mtype", v, 413, any_arg{})}, 1001},
        {"slink_get_text: the buffer before its size", [&] { return vob_slink_get_text(v, 414, sizeof buf_, buf_); },
         {call_text("slink_get_text", v, 414, buf_, sizeof buf_)}, kAnswer},
        {"type_get_name", [&] { return vob_type_get_name(v, 415, sizeof buf_, buf_); },
         {call_text("map_obj_get_name", v, 415, sizeof buf_, buf_)}, kAnswer},
        {"type_get_occurs", [&] { return vob_type_get_occurs(v, 416, &occurs_); }, {call_text("type_get_occurs", v, 416, &occurs_)}, kAnswer},
        {"type_get_mgr_name", [&] { return vob_type_get_mgr_name(v, 417, sizeof buf_, buf_); },
         {call_text("type_get_mgr_name", v, 417, sizeof buf_, buf_)}, kAnswer},
        {"type_find_mgr_name", [&] { return vob_type_find_mgr_name(v, 418, &cell_, sizeof buf_, buf_); },
         {call_text("type_find_mgr_name", v, 418, &cell_, sizeof buf_, buf_)}, kAnswer},
        {"type_next_objs", [&] { return vob_type_next_objs(v, 419, &cursor_, 2, ids_, &n_); },
         {call_text("type_next_objs", v, 419, &cursor_, 2, ids_, &n_)}, kAnswer},
        {"type_get_supertype", [&] { return vob_type_get_supertype(v, 420, &cell_); }, {call_text("type_get_supertype", v, 420, &cell_)}, kAnswer},
        {"type_next_supertypes", [&] { return vob_type_next_supertypes(v, 421, &cursor_, 2, ids_, &n_); },
         {call_text("type_next_supertypes", v, 421, &cursor_, 2, ids_, &n_)}, kAnswer},
        {"type_next_attr_types", [&] { return vob_type_next_attr_types(v, 422, &cursor_, 2, ids_, &n_); },
         {call_text("type_next_attr_types", v, 422, &cursor_, 2, ids_, &n_)}, kAnswer},
        {"type_lookup", [&] { return vob_type_lookup(v, 14, name, 1, &cell_); }, {call_text("type_lookup", v, 14, name, 1, &cell_)}, kAnswer},
        {"type_get_master_kind", [&] { return vob_type_get_master_kind(v, 423, &master_); },
         {call_text("type_get_master_kind", v, 423, &master_)}, kAnswer},
        {"type_get_globalness", [&] { return vob_type_get_globalness(v, 424, &global_); },
         {call_text("type_get_globalness", v, 424, &global_)}, kAnswer},
        {"type_find_gtype", [&] { return vob_type_find_gtype(v, 425, hv, &cell_); }, {call_text("type_find_gtype", v, 425, hv, &cell_)}, kAnswer},
        {"rolemap_get_info: 1 (check readability)", [&] { return vob_rolemap_get_info(v, 426, &rm_); },
         {call_text("rolemap_get_info", v, 426, 1, &rm_)}, kAnswer},
        {"rolemap_get_effective_acl_info: 0 (the policy's check) and own cells",
         [&] { return vob_rolemap_get_effective_acl_info(v, 427, creds, &kind, &selector, &eacl_); },
         {call_text("rolemap_get_effective_acl_info", v, 427, creds, &kind, &selector, 0, &eacl_, 0, any_arg{})}, kAnswer},
        {"rolemap_next_objs: through the effective ACL", [&] { return vob_rolemap_next_objs(v, 428, 5, &cursor_, 2, ids_, &n_); },
         {call_text("rolemap_get_eacl", v, 428, any_arg{}), call_text("rolemap_next_objs", v, 66, 5, &cursor_, 2, ids_, &n_)}, kAnswer},
        {"rolemap_get_policy: 0 (no readability check)", [&] { return vob_rolemap_get_policy(v, 429, &cell_); },
         {call_text("rolemap_get_policy", v, 429, 0, &cell_)}, kAnswer},
        {"rolemap_warn_if_modifying_vob_acl", [&] { return vob_rolemap_warn_if_modifying_vob_acl(v, 430, &rm_, 431); },
         {call_text("rolemap_warn_if_modifying_vob_acl", v, 430, &rm_, 431)}, kAnswer},
        {"rolemap_warn_if_protecting_vob_acl", [&] { return vob_rolemap_warn_if_protecting_vob_acl(v, 432, 433); },
         {call_text("rolemap_warn_if_protecting_vob_acl", v, 432, 433)}, kAnswer},
    };
    // The lambdas capture the locals above by reference, so the rows have to run before this test
    // body ends.
    run_fwd_rows(fake_, rows);
    // The refused row for id 413 reports an error; taking the log here keeps that message from
    // being read as part of a later check.
    take_error_log();
}

// The pool call is a plain forward, checked with a single row. The kind text has no operation to
// fake, so it is compared with the library's own function.
TEST_F(VobKindsFake, PoolPathnameAndKindText) {
    // The answer has to be in place before the row below runs, because SetUp sets none for this
    // operation.
    OP_FAKE_ANSWER(fake_, pool_get_pname, kAnswer);
    run_fwd_rows(fake_, {{"pool_get_pname", [&] { return vob_pool_get_pname(v_, 434, 1, sizeof buf_, buf_); },
                          {call_text("pool_get_pname", v_, 434, 1, sizeof buf_, buf_)}, kAnswer}});
    // A null text means that no fixed wording is expected: for kind 44 the exported call only has
    // to agree with utl_mtype_to_str and give some text.
    struct { vob_mtype_t kind; const char *text; } kinds[] = {{5, "file element"}, {2, "directory element"}, {44, nullptr}};
    for (const auto &k : kinds) {
        const char *got = vob_utl_mtype_to_str(k.kind);
        // EXPECT_STREQ takes two null pointers as equal, so null has to be ruled out first.
        ASSERT_NE(got, nullptr) << k.kind;
        EXPECT_STREQ(got, utl_mtype_to_str(k.kind)) << k.kind;
        if (k.text) EXPECT_STREQ(got, k.text) << k.kind;
    }
}

// The exported call runs with tracing on and its text is then compared with that of the operation
// called directly with the same arguments. The wording itself is not fixed here, only that both
// agree.
TEST_F(VobKindsFake, TheSingleEndedFormatTracesAndGivesTheOperationsText) {
    vob_hlink_info_t info{};
    char note[] = "note";
    info.from_text = note;
    // Both calls are given this area for their text, so it is deleted only after the two texts
    // have been compared.
    stg_area_t *area = stg_create_area(256);
    char *out = nullptr, *direct = nullptr;
    // Subsystem and verbosity are global settings, so they are set just before the one call whose
    // trace is wanted.
    imsg_set_trace_subsys("vob");
    imsg_set_trace_verbosity(3);
    // Starting from -1 keeps a call that never ran from looking like a success.
    tbs_status_t st = -1;
    std::string err = stderr_of([&] { st = vob_hlink_fmt_single_ended_info(&info, 1, "x", area, &out); });
    // Tracing is switched off before the first assertion: a failing ASSERT leaves the test at once
    // and would otherwise leave tracing on for the tests after it.
    imsg_set_trace_verbosity(0);
    imsg_set_trace_subsys("");
    // The trace line carries the exported name with its vob_ prefix, which tells it apart from
    // anything the operation might print.
    EXPECT_NE(err.find("vob_hlink_fmt_single_ended_info called"), std::string::npos) << err;
    ASSERT_EQ(st, 0);
    ASSERT_EQ(hlink_fmt_single_ended_info(&info, 1, "x", area, &direct), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, direct);
    stg_delete_area(&area);
}

// This test reads only the table of exported calls, so it needs neither the fake nor a database. A
// new call in one of the five modules changes the count at the end and has to be entered there.
TEST(VobKindsRows, ShapesOfTheHyperlinkDirectoryLinkTypeAndRolemapCalls) {
    const std::string t[] = {"vob_hlink_fmt_info", "vob_hlink_fmt_single_ended_info"};
    const std::string p[] = {"vob_rolemap_free_info", "vob_rolemap_effective_acl_free_info"};
    int rows = 0;
    for (const vob_call_t &r : kVobApiRows) {
        // Copied into strings so that the comparisons below compare text and not pointers.
        const std::string m = r.module, name = r.name;
        if (m != "vob_hlink" && m != "vob_nsdir" && m != "vob_slink" && m != "vob_type" && m != "vob_rolemap")
            continue;
        ++rows;
        // The two formatting calls must have shape T, the two freeing calls shape P, and the
        // remaining calls of these modules shape F.
        const vob_shape_t want = name == t[0] || name == t[1]   ? VOB_SHAPE_T
                                 : name == p[0] || name == p[1] ? VOB_SHAPE_P
                                                                : VOB_SHAPE_F;
        EXPECT_EQ(r.shape, want) << name;
    }
    // The summands are hyperlinks 11, directories and symbolic links together 7, types 12 and
    // rolemaps 8, which makes 38. Without the count, a row missing from the table would go
    // unnoticed, as the loop checks only the rows it finds.
    EXPECT_EQ(rows, 11 + 7 + 12 + 8);
}

// Here the operations really run on a small database, and the hook counts the calls that reach
// them.
class VobKindsCalls : public vob_fixture {
protected:
    void SetUp() override {
        open("kindcalls", [&](db_handle_t *, db_test::vob_builder &b) {
            // base_ has to exist before it can be named as the supertype of plain_. This single
            // link is what the manager lookup climbs in the test below.
            base_ = b.type(13, "base", 0, 5, "text_file_delta");
            plain_ = b.type(13, "plain", 0, 5, "");
            b.supertypes(plain_, {base_});
            file_ = b.element(1);
            dir_ = b.directory(1);
            // The target need not exist: the text is only read back, not followed.
            slink_ = b.slink("../there");
        });
    }
    tbs_dbid_t base_ = 0, plain_ = 0, slink_ = 0;
    db_test::vob_builder::element_t file_, dir_;
    call_hook hook_;
};

// One table covers accepted and refused objects for both directory calls; the lookups after it
// share one buffer.
TEST_F(VobKindsCalls, DirectoryKindCheckManagerNamesAndALinksText) {
    // This drops whatever building the database may have logged, so the first case sees only its
    // own messages.
    take_error_log();
    // A null kind marks an object that must be accepted. Otherwise it is the text the error has to
    // name, and a file's version is reported as "version", not as "file element".
    struct { const char *call; tbs_dbid_t obj; int32_t want; const char *kind; } cases[] = {
        {"vob_nsdir_is_view_writable", file_.element, 1001, "file element"},
        {"vob_nsdir_is_searchable", file_.element, 1001, "file element"},
        {"vob_nsdir_is_view_writable", file_.versions[0], 1001, "version"},
        {"vob_nsdir_is_view_writable", dir_.element, 0, nullptr},
        {"vob_nsdir_is_searchable", dir_.versions[0], 0, nullptr},
    };
    for (const auto &c : cases) {
        // The call's name does double duty: it picks the function to run and is the name expected
        // in the message.
        const bool writable = std::strcmp(c.call, "vob_nsdir_is_view_writable") == 0;
        // The counts start anew, so the 0 or 1 checked below belongs to this case alone.
        hook_.reset();
        // Neither 0 nor 1, so a refused call that left the answer alone would be noticed.
        int answer = 7;
        std::string err = stderr_of([&] {
            EXPECT_EQ(writable ? vob_nsdir_is_view_writable(v_, c.obj, &answer)
                               : vob_nsdir_is_searchable(v_, c.obj, &answer),
                      c.want)
                << c.call << " " << c.obj;
        });
        // The log is taken in every case, because an accepted case expects it empty and would
        // otherwise find the message of a refusal before it.
        std::string log = take_error_log();
        const char *op = writable ? "nsdir_is_view_writable" : "nsdir_is_searchable";
        // A refusal has three marks: the answer is set to 0, the log names call and kind, and the
        // operation is never reached.
        if (c.kind) {
            EXPECT_EQ(answer, 0) << c.call;
            EXPECT_NE(log.find(std::string("Operation \"") + c.call + "\" not supported for object of type \"" +
                               c.kind + "\"."),
                      std::string::npos)
                << log;
            EXPECT_EQ(hook_.count(op), 0) << c.call;
        } else {
            EXPECT_EQ(log, "") << c.call;
            EXPECT_EQ(hook_.count(op), 1) << c.call;
        }
    }

    char buf[64] = "x";
    // This call looks at the type itself and does not climb to base_, hence 1002 although the
    // supertype has a manager.
    EXPECT_EQ(vob_type_get_mgr_name(v_, plain_, sizeof buf, buf), 1002);
    // The search climbs from plain_ and also reports the type where it found the name, which must
    // be base_.
    tbs_dbid_t holder = 0;
    ASSERT_EQ(vob_type_find_mgr_name(v_, plain_, &holder, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "text_file_delta");
    EXPECT_EQ(holder, base_);
    // These are ASSERTs because buf still holds the text of the call before, which a failed call
    // might leave in place.
    ASSERT_EQ(vob_type_get_name(v_, plain_, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "plain");
    ASSERT_EQ(vob_slink_get_text(v_, slink_, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "../there");
    // The lookups must leave no transaction open on the handle.
    EXPECT_EQ(v_->tr_on, 0);
}

}  // namespace
