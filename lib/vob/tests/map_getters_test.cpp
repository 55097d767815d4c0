// The cached object getters on real databases: quick reads and their
// refusal (answer 12), the whole-credential fallback, well-known objects,
// the debug-only kind check of the version getters, names against their
// buffers, and the checked reads of a caller who may not read.
#include <gtest/gtest.h>

#include <string>

#include "lib/db/api/db1.h"
#include "lib/ks/imsg.h"
#include "lib/vob/handle/map_cache.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

// Caches are left as registration makes them, and a test that needs them switches them on itself.
// The hook counts database calls by name, scripted ones included, and can replace their answers.
class VobGetters : public ::testing::Test {
protected:
    void SetUp() override {
        setup();
        s_ = make_storage("get");
        edit_db(s_, [&](db_handle_t *, db_test::vob_builder &b) {
            label_ = b.label_type("abcd");
            e_ = b.element(1);
        });
        v_ = register_storage(s_);
        ASSERT_NE(v_, nullptr);
        take_error_log();
    }
    void TearDown() override {
        // Trace settings belong to the process, not the handle. A test stopped by a failed ASSERT
        // would otherwise leave tracing on for the tests after it.
        imsg_set_trace_verbosity(0);
        imsg_set_trace_subsys("");
        if (v_) {
            EXPECT_EQ(map_db_close_vob(&v_), 0);
        }
    }
    test_clock clock_;
    call_hook hook_;
    storage s_;
    vobinfo_t *v_ = nullptr;
    tbs_dbid_t label_ = 0;
    db_test::vob_builder::element_t e_;
};

// The handle remembers a refusal in two fields. quick_read_state is 2 after a quick read that
// worked and 1 after answer 12; whole_creds_ok falls to 0 once the whole-credential form is
// refused. From then on the refused form is not tried again.
TEST_F(VobGetters, Answer12SendsQuickReadsToTransactionsAndWholeCredentialsToSidsOnce) {
    uint32_t flags = 0;
    ASSERT_EQ(map_obj_get_flags(v_, label_, &flags), 0);
    EXPECT_EQ(v_->quick_read_state, 2);
    EXPECT_EQ(hook_.count("db_obj_get_info_quick"), 1);
    // Only one call is refused. The quick count goes from 1 to 2 with this try and must stay at 2
    // for the next object, which shows that the handle and not the script avoids the quick form.
    hook_.answer("db_obj_get_info_quick", 12, 1);
    ASSERT_EQ(map_obj_get_flags(v_, label_, &flags), 0);
    EXPECT_EQ(v_->quick_read_state, 1);
    EXPECT_EQ(hook_.count("db_obj_get_info"), 1);
    ASSERT_EQ(map_obj_get_flags(v_, e_.element, &flags), 0);
    EXPECT_EQ(hook_.count("db_obj_get_info_quick"), 2);
    EXPECT_EQ(hook_.count("db_obj_get_info"), 2);
    // The name read follows the refusal too.
    char buf[64];
    ASSERT_EQ(map_obj_get_name(v_, label_, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(hook_.count("db_obj_get_name_quick"), 0);
    EXPECT_EQ(hook_.count("db_obj_get_name"), 1);

    // (This VOB has no security records: the SID form is answered too.)
    hook_.answer("db_obj_get_permission_whole", 12, 1);
    hook_.answer("db_obj_get_permission", 0);
    tbs_acl_permission_set_t p = 0;
    ASSERT_EQ(map_obj_get_permission(v_, label_, &p), 0);
    EXPECT_EQ(v_->whole_creds_ok, 0);
    ASSERT_EQ(map_obj_get_permission(v_, label_, &p), 0);
    EXPECT_EQ(hook_.count("db_obj_get_permission_whole"), 1);
    EXPECT_EQ(hook_.count("db_obj_get_permission"), 2);
    // Starts at a value that is neither yes nor no, so a getter that wrote nothing would show.
    int ok = -1;
    ASSERT_EQ(map_get_whole_creds_ok(v_, &ok), 0);
    EXPECT_EQ(ok, 0);
}

TEST_F(VobGetters, WellKnownObjects) {
    // The 99 must be overwritten: an absent well-known object is a success with id 0, not an
    // error.
    tbs_dbid_t d = 99;
    ASSERT_EQ(map_get_wk_obj(v_, 2, &d), 0);  // this VOB has none
    EXPECT_EQ(d, 0u);
    ASSERT_EQ(map_get_wk_obj(v_, 2, &d), 0);
    // Two calls for two reads: the absence is not remembered, so an object registered later can be
    // found.
    EXPECT_EQ(hook_.count("db_get_wk_obj"), 2);
    // Numbers outside the range are refused as bad arguments with 1072 and logged under the
    // function's name. 88 is the first one too high, as the 87 read below succeeds.
    for (int n : {88, -1, 1000}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(map_get_wk_obj(v_, n, &d), 1072);
        EXPECT_NE(take_error_log().find("map_get_wk_obj"), std::string::npos);
    }
    ASSERT_EQ(map_get_wk_obj(v_, 87, &d), 0);
    // Which well-known number: the VOB object is 1; a label type is none.
    tbs_dbid_t vob = 0;
    ASSERT_EQ(map_get_wk_obj(v_, 1, &vob), 0);
    vob_wkobj_t n = -5;
    ASSERT_EQ(map_find_wk_obj(v_, vob, 1, &n), 0);
    EXPECT_EQ(n, 1);
    // When no number matches, the call still succeeds and leaves the output alone, so a caller has
    // to set it to a recognisable value beforehand.
    n = -5;
    hook_.reset();
    ASSERT_EQ(map_find_wk_obj(v_, label_, 20, &n), 0);
    EXPECT_EQ(n, -5);
    EXPECT_EQ(hook_.count("db_get_wk_obj"), 3);  // 9, 10 and 75
    // The candidates are looked up under one transaction start at most, not one for each number.
    EXPECT_LE(hook_.count("db_start_trans_get_info"), 1);
}

// With a transaction open the getter must use it: no quick read is tried, and the level stays at
// 1, so the caller's own end still matches its start.
TEST_F(VobGetters, InsideATransactionTheInfoIsReadInIt) {
    db_handle_t *h = nullptr;
    ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
    uint32_t f = 0;
    ASSERT_EQ(map_obj_get_flags(v_, label_, &f), 0);
    EXPECT_EQ(hook_.count("db_obj_get_info_quick"), 0);
    EXPECT_EQ(hook_.count("db_obj_get_info"), 1);
    EXPECT_EQ(v_->tr_lvl, 1);
    ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    // A failed quick read other than 12 fails without a transaction.
    hook_.answer("db_obj_get_info_quick", 8, 1);
    EXPECT_EQ(map_obj_get_flags(v_, label_, &f), 1001);
    EXPECT_EQ(v_->quick_read_state, 0);
    EXPECT_EQ(v_->tr_lvl, 0);
}

// The kind check costs an extra look at the object, so it is made only under trace. Both the
// subsystem and the verbosity have to be set for it.
TEST_F(VobGetters, VersionKindIsCheckedOnlyWhileTraced) {
    tbs_dbid_t vob = 0, el = 0;
    ASSERT_EQ(map_get_wk_obj(v_, 1, &vob), 0);
    imsg_set_trace_subsys("vob/map");
    imsg_set_trace_verbosity(1);
    // The VOB object is no version, so the call is refused before the database is asked. stderr_of
    // keeps the trace text out of the test's output.
    stderr_of([&] { EXPECT_EQ(map_ver_get_elem(v_, vob, &el), 1001); });
    std::string log = take_error_log();
    EXPECT_NE(log.find("map_ver_get_elem"), std::string::npos) << log;
    EXPECT_NE(log.find("versioned object base"), std::string::npos) << log;
    EXPECT_EQ(hook_.count("db_ver_get_elem"), 0);
    stderr_of([&] { EXPECT_EQ(map_ver_get_elem(v_, 0, &el), 1001); });
    // The preserve mode's replica is checked alike.
    vob_fx_preserve_t mode = -1;
    stderr_of([&] { EXPECT_EQ(map_replica_get_fx_preserve(v_, label_, &mode), 1001); });
    EXPECT_NE(take_error_log().find("map_replica_get_fx_preserve"), std::string::npos);
    imsg_set_trace_verbosity(0);
    imsg_set_trace_subsys("");
    // Untraced, the database refuses it.
    stderr_of([&] { EXPECT_EQ(map_ver_get_elem(v_, vob, &el), 1001); });
    EXPECT_EQ(hook_.count("db_ver_get_elem"), 1);
    EXPECT_EQ(el, 0u);
    tbs_dbid_t br = 0;
    // A real version passes and leads to its element's main branch.
    ASSERT_EQ(map_ver_get_branch(v_, e_.versions[0], &br), 0);
    EXPECT_EQ(br, e_.main);
}

// The buffer size counts the terminating zero, so the four letters need 5 bytes and a size of 4
// gives 1084. The rule must hold for a name from the database and for one from the cache.
TEST_F(VobGetters, NamesAgainstTheirBuffers) {
    ASSERT_EQ(map_name_cache_action(v_, 1), 0);
    // The flag is only a label for the trace; what makes the second pass cached is the name read
    // in the first.
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached);
        char buf[8];
        ASSERT_EQ(map_obj_get_name(v_, label_, 5, buf), 0);  // "abcd" and its end
        EXPECT_STREQ(buf, "abcd");
        EXPECT_EQ(map_obj_get_name(v_, label_, 4, buf), 1084);
        EXPECT_NE(take_error_log().find("String buffer too small"), std::string::npos);
    }
    EXPECT_EQ(v_->name_cache_hits, 3);  // the cut read, then both
    // Resolving the name: from the cache once the kind is known.
    tbs_dbid_t d = 0;
    hook_.reset();
    ASSERT_EQ(map_obj_resolve_name(v_, 20, "abcd", &d), 0);
    EXPECT_EQ(d, label_);
    EXPECT_EQ(hook_.count("db_obj_resolve_name"), 0);
    // Neither an unknown name nor a known name under another kind can be settled by the cache.
    // Both go on to the database, which makes the two calls counted below.
    EXPECT_EQ(map_obj_resolve_name(v_, 20, "none", &d), 1002);
    EXPECT_EQ(map_obj_resolve_name(v_, 14, "abcd", &d), 1002);
    EXPECT_EQ(hook_.count("db_obj_resolve_name"), 2);
    // A kind without names is refused always.
    EXPECT_EQ(map_obj_resolve_name(v_, 5, "abcd", &d), 1001);
}

TEST_F(VobGetters, InfoOidAndFileStatus) {
    ASSERT_EQ(map_all_cache_action(v_, 1, 0), 0);
    uint32_t f = 0;
    vob_mtype_t m = 0;
    tbs_dbid_t t = 0;
    tbs_oid_t o{};
    int missed = 0;
    // The last output tells whether the cache missed. It is 1 here, as this is the first read of
    // the branch with the caches on.
    ASSERT_EQ(map_obj_get_info_general(v_, e_.main, &f, &m, &t, &o, &missed), 0);
    EXPECT_EQ(missed, 1);
    EXPECT_EQ(m, 11);
    EXPECT_NE(t, 0u);
    tbs_oid_t o2{};
    hook_.reset();
    // The general read above already stored the OID, so this getter needs no database call; the
    // readthru form below makes one in spite of the entry.
    ASSERT_EQ(map_obj_get_oid(v_, e_.main, &o2), 0);
    EXPECT_TRUE(tbs_oid_eq(&o, &o2));
    EXPECT_EQ(hook_.count("db_obj_get_oid"), 0);
    ASSERT_EQ(map_obj_get_oid_readthru(v_, e_.main, &o2), 0);
    EXPECT_EQ(hook_.count("db_obj_get_oid"), 1);
    tbs_dbid_t d = 0;
    ASSERT_EQ(map_obj_oid_to_dbid(v_, &o, &d), 0);
    EXPECT_EQ(d, e_.main);
    tbs_oid_t unknown = fresh_oid();
    // An OID nobody has is not found (1002), while the null OID, like id 0 in the call after it,
    // is refused as an argument (1001).
    EXPECT_EQ(map_obj_oid_to_dbid(v_, &unknown, &d), 1002);
    EXPECT_EQ(map_obj_oid_to_dbid(v_, &TBS_OID_NULL, &d), 1001);
    EXPECT_EQ(map_obj_get_info_general(v_, 0, &f, nullptr, nullptr, nullptr, nullptr), 1001);
    // File status: only the checked variant enters what it read.
    tbs_fstat_db_t st{};
    tbs_status_t r = map_obj_get_fstat_db_no_perm(v_, e_.versions[0], &st);
    // A version without a stored file status is acceptable here, so both answers pass. In either
    // case the unchecked read must leave the cache empty, since an entry made without a permission
    // check could be served to a checked read.
    EXPECT_TRUE(r == 0 || r == 1002) << r;
    EXPECT_EQ(v_->fstat_cache_count, 0);
    if (r == 0) {
        ASSERT_EQ(map_obj_get_fstat_db(v_, e_.versions[0], &st), 0);
        EXPECT_EQ(v_->fstat_cache_count, 1);
    }
}

TEST_F(VobGetters, FrameCursorsAndTheFailurePath) {
    // A cursor whose iteration ended: close frees it and the count drops.
    ob_cursor_t *c = nullptr;
    int finished = 0;
    // A null cursor asks for a new one, and open_cursors counts it until it is freed.
    ASSERT_EQ(ob__cursor_begin(v_, &c, &finished), 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(v_->open_cursors, 1);
    // Opens the database, so that the close below has something to refuse: it gives 1001 as long
    // as a cursor is open.
    db_handle_t *h = nullptr;
    ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
    ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    std::string err = stderr_of([&] { EXPECT_EQ(map_db_close(v_), 1001); });
    EXPECT_NE(err.find(msg(MAP_OPEN_CURSORS, map_get_any_vob_name(v_))), std::string::npos) << err;
    // No database cursor is left after this batch, so the iteration is marked done. The cursor is
    // kept all the same, because the caller has yet to use the three results.
    ob__cursor_after_batch(v_, &c, 3);  // a last, non-empty batch
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->done, 1);
    // The next begin finds the mark, frees the cursor, sets it to null and reports the end without
    // another read.
    ASSERT_EQ(ob__cursor_begin(v_, &c, &finished), 0);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(v_->open_cursors, 0);
    ASSERT_EQ(ob__cursor_begin(v_, &c, &finished), 0);
    EXPECT_EQ(ob_cursor_close(v_, &c), 0);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(v_->open_cursors, 0);
    // Closing a null cursor succeeds and must not take the count below 0.
    EXPECT_EQ(ob_cursor_close(v_, &c), 0);
    EXPECT_EQ(hook_.count("db_cursor_close"), 0);
    // A database iteration still open: closed first; a failure keeps the
    // cursor for another try.
    ASSERT_EQ(ob__cursor_begin(v_, &c, &finished), 0);
    // Set by hand to look like an open database iteration. There is no real one behind it, so both
    // closes below get scripted answers.
    c->db_cursor = 5;
    hook_.answer("db_cursor_close", 8, 1);
    // The cursor and its count survive the failure; were they dropped here, the database's side
    // could no longer be closed.
    stderr_of([&] { EXPECT_EQ(ob_cursor_close(v_, &c), 1005); });
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(v_->open_cursors, 1);
    hook_.answer("db_cursor_close", 0, 1);
    EXPECT_EQ(ob_cursor_close(v_, &c), 0);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(v_->open_cursors, 0);
    // With no cursor open the count stays at 0 instead of going negative.
    EXPECT_EQ(map_removed_open_cursor(v_), 0);
    EXPECT_EQ(v_->open_cursors, 0);

    // The failure trace names the function, file and line; not found adds
    // message 1.
    imsg_set_trace_subsys("vob/map");
    imsg_set_trace_verbosity(1);
    hook_.answer("db_obj_get_master", 8, 1);
    tbs_dbid_t r = 0;
    err = stderr_of([&] { EXPECT_NE(map_get_master(v_, label_, &r), 0); });
    EXPECT_NE(err.find("Failure in libvob/map_get_master"), std::string::npos) << err;
    // The failed read ended the transaction it had started, so the error path leaves no level
    // open.
    EXPECT_EQ(v_->tr_lvl, 0);
}

TEST(VobFrame, NullArgumentsAreRefusedWith1072) {
    host();
    // Empties the log first, so the text found below comes from this call.
    take_error_log();
    EXPECT_EQ(ob__null_argument("obj_get_x", __FILE__, __LINE__), 1072);
    std::string log = take_error_log();
    EXPECT_NE(log.find("Invalid input arguments to \"obj_get_x\""), std::string::npos) << log;
}

TEST(VobFrame, GrowableArraysAndLegacyEvents) {
    int *a = nullptr;
    for (uint32_t i = 0; i < 37; ++i) {
        // The index is also the number of elements in use. The array may move when it grows, so
        // the returned pointer has to replace the old one; starting from null allocates it.
        a = static_cast<int *>(ob__array_grow(a, STG_AREA_HEAP, sizeof(int), i));
        ASSERT_NE(a, nullptr);
        a[i] = static_cast<int>(i * 3);
    }
    // Read back only after the last growth, so values lost in an earlier move would show.
    for (int i = 0; i < 37; ++i) EXPECT_EQ(a[i], i * 3);
    ob__array_free(a);
    vob_event_legacy_long_info_t in[2]{};
    in[0].dbid = 5;
    // Wider than 32 bits on purpose. The comparison below looks at the low 32 bits only, where
    // 0x123456789 becomes 0x23456789.
    in[0].time = static_cast<time_t>(0x1'2345'6789ll);
    in[0].order = 7;
    in[1].kind = 3;
    in[1].oid2.time_low = 9;
    vob_event_long_info_t out[2]{};
    // Legacy events carry whole seconds, so the converter has to clear the microseconds itself;
    // the 55 shows whether it does.
    out[0].time.tv_usec = 55;
    ob__convert_legacy_events(in, 2, out);
    EXPECT_EQ(out[0].dbid, 5u);
    EXPECT_EQ(static_cast<uint32_t>(out[0].time.tv_sec), 0x23456789u);
    EXPECT_EQ(out[0].time.tv_usec, 0);
    EXPECT_EQ(out[0].order, 7);
    EXPECT_EQ(out[1].kind, 3);
    EXPECT_EQ(out[1].oid2.time_low, 9u);
}

}  // namespace
