// Hyperlinks of one VOB: arrows by handle and by hyperlink oid, id strings
// and their lookup (full and short forms, the invalid and not-found
// texts, bounds of the type name and the number, a buffer one byte
// short), the two texts, a view's hyperlinks, and the display lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/stg.h"
#include "lib/vob/model/hlink.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

// The number 1 cast to a pointer is a mark for the heap and not the address of an area; results
// made with it are released singly.
stg_area_t *heap() { return reinterpret_cast<stg_area_t *>(1); }

// "Merge" from f to t with both texts; "Other" from f to t without texts;
// the objects of two views, one at the to-end of a hyperlink.
class Hlink : public vob_fixture {
protected:
    // Builds the hyperlinks and then looks up what the tests need to name them: the object behind
    // each arrow, its oid, and the mount path that ends every id string.
    void SetUp() override {
        open("hlinks", [&](db_handle_t *h, db_test::vob_builder &b) {
            merge_ = b.object(16, "Merge");
            other_type_ = b.object(16, "Other");
            from_ = b.object(20, "f");
            to_ = b.object(20, "t");
            plain_ = b.object(20, "p");
            const tbs_dbid_t ft = b.object(15, "from text"), tt = b.object(15, "to text");
            arrow_ = b.hyperlink(merge_, from_, to_, s_.vob_oid);
            plain_arrow_ = b.hyperlink(other_type_, from_, to_, s_.vob_oid);
            // An assertion that fails in here returns only from the lambda, not from SetUp, and it
            // compiles because the lambda returns nothing.
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            // The VOB's objects for two views: oids made of their uuids.
            for (auto [u, name] : {std::pair{&uview_hl_, "linked"}, std::pair{&uview_none_, "bare"}}) {
                *u = fresh_uuid();
                tbs_oid_t o{};
                tbs_uuid_to_oid(u, &o);
                ASSERT_EQ(db_obj_set_oid(h, b.object(20, name), &o), 0);
            }
            tbs_dbid_t view_obj = 0;
            tbs_oid_t vo{};
            tbs_uuid_to_oid(&uview_hl_, &vo);
            // The loop above does not keep the object ids, so the view's object is found again by
            // the oid derived from its uuid, the one key the view query is given too.
            ASSERT_EQ(db_obj_oid_to_dbid(h, &vo, &view_obj), 0);
            b.hyperlink(other_type_, plain_, view_obj, s_.vob_oid);  // arriving at the view's object
            ASSERT_EQ(db_attr_type_set_info(h, ft, VOB_VTYPE_STRING, 0), 0);
            ASSERT_EQ(db_attr_type_set_info(h, tt, VOB_VTYPE_STRING, 0), 0);
            // Entries 11 and 12 mark these attribute types as the holders of the from text and the
            // to text. Without them the attributes set below would exist but hlink_get_text could
            // not tell which is which.
            ASSERT_EQ(db_set_wk_obj(h, 11, ft), 0);
            ASSERT_EQ(db_set_wk_obj(h, 12, tt), 0);
            // An arrow and its hyperlink are separate objects. The arrow is the handle given to
            // hlink_hlinkh_get_arrow, while texts and id strings hang on the hyperlink object, so
            // its oid is read from the arrow and turned into a local id.
            for (auto [arrow, out] : {std::pair{arrow_, &link_}, std::pair{plain_arrow_, &plain_link_}}) {
                tbs_dbid_t type = 0;
                tbs_oid_t a{}, l{}, b1{}, b2{}, c1{}, c2{};
                ASSERT_EQ(db_arrow_get(h, arrow, &type, &a, &l, &b1, &b2, &c1, &c2), 0);
                ASSERT_EQ(db_obj_oid_to_dbid(h, &l, out), 0);
            }
            ASSERT_EQ(db_obj_get_oid(h, link_, &link_oid_), 0);
            db_attr_value_t f = str_rec(h, "fixes"), t = str_rec(h, "fixed by");
            // Only the "Merge" hyperlink gets the two texts; the other one stays bare for the
            // not-found case.
            ASSERT_EQ(db_obj_set_attr(h, link_, ft, &f), 0);
            ASSERT_EQ(db_obj_set_attr(h, link_, tt, &t), 0);
        });
        // The tag is registered before the mount path is asked for.
        rgy_tag(s_, "/vobs/hlinks");
        const char *mount = nullptr;
        ASSERT_EQ(map_get_mount_dir_pname(v_, 1, 1, &mount), 0);
        // Copied, so the tests do not depend on how long the returned pointer stays good.
        mount_ = mount;
    }
    // Builds the full form by hand, for instance "Merge@120@" and the mount path for hyperlink
    // 120, so expected values do not come from the code under test.
    std::string id(tbs_dbid_t link, const char *type) { return std::string(type) + "@" + std::to_string(link) + "@" + mount_; }
    tbs_dbid_t merge_ = 0, other_type_ = 0, from_ = 0, to_ = 0, plain_ = 0, arrow_ = 0, plain_arrow_ = 0;
    tbs_dbid_t link_ = 0, plain_link_ = 0;
    tbs_oid_t link_oid_{};
    tbs_uuid_t uview_hl_{}, uview_none_{};
    std::string mount_;
    call_hook hook_;
};

TEST_F(Hlink, ArrowsReadByHandleAndByHyperlinkOid) {
    vob_arrow_info_t a{}, b{};
    ASSERT_EQ(hlink_hlinkh_get_arrow(v_, arrow_, &a), 0);
    EXPECT_EQ(a.vobh, v_);
    EXPECT_EQ(a.hlinkh, arrow_);
    EXPECT_EQ(a.hltype, merge_);
    EXPECT_EQ(std::memcmp(&a.hlink_oid, &link_oid_, sizeof link_oid_), 0);
    EXPECT_EQ(std::memcmp(&a.from_vob_oid, &s_.vob_oid, sizeof s_.vob_oid), 0);
    ASSERT_EQ(hlink_oid_get_arrow(v_, &link_oid_, &b), 0);
    // Both records start zeroed and are compared as whole blocks, so the two ways of reading must
    // fill the same fields with the same values.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    tbs_oid_t unknown = fresh_oid();
    tbs_dbid_t h = 7;
    // A miss is an ordinary answer here: status 1002, no aborted transaction and nothing in the
    // error log, as the checks below demand.
    EXPECT_EQ(hlink_find_arrow(v_, &unknown, &h), 1002);
    EXPECT_EQ(hlink_oid_get_arrow(v_, &unknown, &b), 1002);
    EXPECT_EQ(hook_.count("db_abort_trans"), 0);
    EXPECT_EQ(v_->tr_on, 0);
    EXPECT_EQ(take_error_log(), "");
}

TEST_F(Hlink, IdStringIsTypeNumberAndMountPathAndFitsExactly) {
    const std::string want = id(link_, "Merge");
    char buf[1024];
    ASSERT_EQ(hlink_get_idstr(v_, link_, sizeof buf, buf), 0);
    EXPECT_EQ(std::string(buf), want);
    // The exact fit is the text plus one byte for the closing null.
    std::string exact(want.size() + 1, 'x');
    EXPECT_EQ(hlink_get_idstr(v_, link_, exact.size(), exact.data()), 0);
    std::string shorter(want.size(), 'x');
    EXPECT_EQ(hlink_get_idstr(v_, link_, shorter.size(), shorter.data()), 1084);
    // A buffer that is too small still receives a terminated string, cut to one character less
    // than its size; with 20 characters wanted and 20 bytes given, 19 arrive. Callers must go by
    // the status and not by the text.
    EXPECT_EQ(std::string(shorter.c_str()), want.substr(0, want.size() - 1));
    EXPECT_NE(take_error_log(), "");
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(Hlink, LookupTakesFullAndShortFormsAndRefusesTheRest) {
    const std::string n = std::to_string(link_);
    struct row {
        std::string text;
        // Malformed text gives 1001 in loud mode and 1002 in quiet mode. Well-formed text that
        // names nothing gives 1002 in both, so a quiet caller sees a single kind of failure.
        tbs_status_t loud, quiet;
        bool found;
    };
    // Longer than a type name may be, so it must be refused as malformed before any lookup by
    // type.
    const std::string long_type(300, 'M');
    // The mount path may be left out, and letters after the digits are ignored. The number alone
    // is not enough: the object must be a hyperlink and its type must bear the name before the at
    // sign. Zero and a number beyond 32 bits count as not found, not as malformed.
    const row rows[] = {
        {id(link_, "Merge"), 0, 0, true},
        {"Merge@" + n, 0, 0, true},
        {"Merge@" + n + "trailing", 0, 0, true},
        {"@12", 1001, 1002, false},
        {"Merge", 1001, 1002, false},
        {"Merge@", 1001, 1002, false},
        {long_type + "@" + n, 1001, 1002, false},
        {"Merge@0", 1002, 1002, false},
        {"Merge@99999999999", 1002, 1002, false},
        {"Merge@4000000", 1002, 1002, false},                        // no such object
        {"Merge@" + std::to_string(from_), 1002, 1002, false},       // not a hyperlink
        {"Other@" + n, 1002, 1002, false},                           // another type
        {"Nosuch@" + n, 1002, 1002, false},                          // no such type
        {"Other@" + std::to_string(plain_link_), 0, 0, true},
    };
    for (const row &r : rows) {
        for (int quiet : {0, 1}) {
            // Preset so that the 0 expected after each failure has to come from the call.
            tbs_dbid_t got = 99;
            tbs_status_t st = 0;
            std::string err = stderr_of([&] { st = hlink_lookup_short_idstr(v_, r.text.c_str(), quiet, &got); });
            EXPECT_EQ(st, quiet ? r.quiet : r.loud) << r.text << " quiet " << quiet;
            if (r.found) EXPECT_NE(got, 0u) << r.text;
            else EXPECT_EQ(got, 0u) << r.text;
            const bool printed = err.find("Invalid hyperlink identifier: \"" + r.text + "\".") != std::string::npos;
            // The message belongs to the loud 1001 case alone; a loud 1002 prints nothing.
            EXPECT_EQ(printed, !quiet && st == 1001) << r.text << err;
            EXPECT_EQ(v_->tr_on, 0);
        }
    }
    // Counted over all rows and both modes, so no kind of miss may end its transaction by an
    // abort.
    EXPECT_EQ(hook_.count("db_abort_trans"), 0);
}

TEST_F(Hlink, TextsComeFromTheWellKnownAttributeTypes) {
    char *text = nullptr;
    // The fourth argument picks the end: 1 for the from text, 0 for the to text. The string is the
    // caller's to free.
    ASSERT_EQ(hlink_get_text(v_, link_, heap(), 1, &text), 0);
    EXPECT_STREQ(text, "fixes");
    stg_free(text);
    ASSERT_EQ(hlink_get_text(v_, link_, heap(), 0, &text), 0);
    EXPECT_STREQ(text, "fixed by");
    stg_free(text);
    // When there is no text the pointer is left as it was, so a caller must set it beforehand or
    // look at the status first. The formatting call tested further down behaves differently and
    // nulls its result on failure.
    char *untouched = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(hlink_get_text(v_, plain_link_, heap(), 1, &untouched), 1002);
    EXPECT_EQ(untouched, reinterpret_cast<char *>(0x1));
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(Hlink, ViewHasHyperlinkInEitherDirection) {
    int has = -1;
    // This view's object is only at the to-end of its hyperlink, so a search of outgoing
    // hyperlinks alone would answer 0.
    EXPECT_EQ(hlink_view_has_hlink(v_, &uview_hl_, &has), 0);
    EXPECT_EQ(has, 1);
    has = -1;
    EXPECT_EQ(hlink_view_has_hlink(v_, &uview_none_, &has), 0);
    EXPECT_EQ(has, 0);
    tbs_uuid_t unknown = fresh_uuid();
    has = -1;
    // A view without an object in the VOB is told from one without hyperlinks by the status, 1002
    // against 0; the result cell is 0 for both.
    EXPECT_EQ(hlink_view_has_hlink(v_, &unknown, &has), 1002);
    EXPECT_EQ(has, 0);
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(Hlink, DisplayLinesAreExact) {
    const std::string idtext = id(link_, "Merge");
    vob_hlink_info_t both{};
    both.hlink_vobh = v_;
    both.hlink = link_;
    both.from = from_;
    both.to = to_;
    char ftext[] = "fixes", ttext[] = "fixed by";
    both.from_text = ftext;
    both.to_text = ttext;
    // The variants are copies that share the text buffers above, so those must outlive all the
    // rows.
    vob_hlink_info_t gone = both;
    // The hyperlink id stays set on purpose: the flag must win over it and keep the name from
    // being looked up.
    gone.hlink_unavailable = 1;
    gone.from_unavailable = 1;
    gone.from = 0;
    gone.from_text = gone.to_text = nullptr;
    vob_hlink_info_t no_texts = both;
    no_texts.from_text = no_texts.to_text = nullptr;
    vob_hlink_info_t single = no_texts;
    // A zero to-object means there is no second end, and nothing is printed after the arrow. A
    // non-zero object without a name, as in the "no names" row, prints the placeholder instead.
    single.to = 0;
    struct row {
        const char *what;
        const vob_hlink_info_t *info;
        const char *from, *to;
        std::string want;
    };
    const row rows[] = {
        {"both texts", &both, "/f", "/t", idtext + "  /f \"fixes\" -> /t \"fixed by\""},
        {"no texts", &no_texts, "/f", "/t", idtext + "  /f -> /t"},
        {"unavailable", &gone, nullptr, "/t", "<hlink-id not available>  <object not available> -> /t"},
        {"no names", &no_texts, nullptr, nullptr, idtext + "  <object not available> -> <object not available>"},
        {"single-ended", &single, "/f", nullptr, idtext + "  /f -> "},
    };
    for (const row &r : rows) {
        // Starts the count anew, so a name lookup from an earlier row is not held against the
        // unavailable one.
        hook_.reset();
        char *out = nullptr;
        ASSERT_EQ(hlink_fmt_info(r.info, r.from, r.to, heap(), &out), 0) << r.what;
        EXPECT_EQ(std::string(out), r.want) << r.what;
        // The formatted lines are released with ob__array_free even though the heap was asked for,
        // unlike the texts of hlink_get_text, which go to stg_free.
        ob__array_free(out);
        if (r.info->hlink_unavailable) EXPECT_EQ(hook_.count("db_obj_get_name"), 0);
    }
    char *out = nullptr;
    // With 1 the line shows the from-end behind a left arrow, with 0 the to-end behind a right
    // arrow. The id is not part of this form.
    ASSERT_EQ(hlink_fmt_single_ended_info(&both, 1, "/f", heap(), &out), 0);
    EXPECT_EQ(std::string(out), "<- /f \"fixes\"");
    ob__array_free(out);
    // The to-object is 0, so only the arrow and its space remain.
    ASSERT_EQ(hlink_fmt_single_ended_info(&single, 0, nullptr, heap(), &out), 0);
    EXPECT_EQ(std::string(out), "-> ");
    ob__array_free(out);
    // Here the end is marked unavailable, which prints the placeholder where a missing end prints
    // nothing.
    ASSERT_EQ(hlink_fmt_single_ended_info(&gone, 1, nullptr, heap(), &out), 0);
    EXPECT_EQ(std::string(out), "<- <object not available>");
    ob__array_free(out);
    // An id that cannot be formed fails with a null string.
    vob_hlink_info_t bad = both;
    bad.hlink_vobh = nullptr;
    // The mark makes sure the failing call itself stores the null, so that a caller never frees a
    // stale pointer.
    out = reinterpret_cast<char *>(0x1);
    stderr_of([&] { EXPECT_NE(hlink_fmt_info(&bad, "/f", "/t", heap(), &out), 0); });
    EXPECT_EQ(out, nullptr);
    // A null record or result cell is refused, not read.
    stderr_of([&] {
        EXPECT_EQ(hlink_fmt_info(nullptr, "/f", "/t", heap(), &out), TBS_ST_INVALID_ARGUMENT);
        EXPECT_EQ(hlink_fmt_info(&both, "/f", "/t", heap(), nullptr), TBS_ST_INVALID_ARGUMENT);
        EXPECT_EQ(hlink_fmt_single_ended_info(nullptr, 1, "/f", heap(), &out), TBS_ST_INVALID_ARGUMENT);
        EXPECT_EQ(hlink_fmt_single_ended_info(&both, 0, "/f", heap(), nullptr), TBS_ST_INVALID_ARGUMENT);
    });
    take_error_log();
}

}  // namespace
