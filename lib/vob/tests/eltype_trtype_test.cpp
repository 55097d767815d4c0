// Element, trigger and hyperlink types on a real database: element kinds,
// the element-type flag and the attribute list; trigger-type records in the
// current form and widened from the legacy form (feature level 6), their
// comparison and attachment lists; hyperlink-type rules and hyperlinks; the
// trigger-type reference test of type objects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/ks/stg.h"
#include "lib/vob/model/eltype.h"
#include "lib/vob/model/hltype.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/model/trtype.h"
#include "lib/vob/model/type.h"

using namespace vob_test;

namespace {

// A trigger-type record with two {word, string} pairs, one string and the
// restriction list given.
struct trtype_rec {
    // The strings are literals with their const cast away, so a test may swap a pointer for
    // another, as the comparison test does, but must not write through it.
    vob_kind_str_t pairs[2] = {{3, const_cast<char *>("pre")}, {4, const_cast<char *>("post")}};
    char *strs[1] = {const_cast<char *>("cmd")};
    std::vector<vob_mtype_dbid_t> refs;
    vob_trtype_info_t info{};
    // The info holds pointers into this object's own pairs, strs and refs. It is good only while
    // the object lives, and a copy of the object would carry an info that still points into the
    // first one. That is why each test builds its records afresh instead of copying one.
    explicit trtype_rec(std::vector<vob_mtype_dbid_t> r) : refs(std::move(r)) {
        info.flag1 = 1;
        info.flag2 = 0;  // the object's flag 0x20 stands in its place when read
        info.kind1 = 2;
        info.kind2 = 1;
        // The words run from 0x10 to 0x17, all different and none zero, so a word that is lost,
        // zeroed or moved shows when the record is read back.
        for (uint32_t i = 0; i < 8; ++i) info.opvec.words[i] = 0x10 + i;
        info.n_kind_strs = 2;
        info.kind_strs = pairs;
        info.n_strs = 1;
        info.strs = strs;
        // Count and pointer come from the member, not from the parameter, which is already moved
        // from and would give a count of 0.
        info.n_mtype_dbids = static_cast<uint32_t>(refs.size());
        info.mtype_dbids = refs.data();
    }
};

// The database is rebuilt for each test and holds pairs that answer the same question differently:
// an element type with flag, attribute list and triggers beside one with none, trigger types with
// and without attachments, a hyperlink type with three hyperlinks beside one with none. The tests
// read through the handle v_ and check that its counters return to where they were.
class VobTypeKinds : public vob_fixture {
protected:
    void SetUp() override {
        open("eltype", [&](db_handle_t *, db_test::vob_builder &b) {
            // The number before the last string is the element kind the tests read back: 2 for the
            // directory type, 5 for the text file type.
            dir_type_ = b.type(13, "directory", 0, 2, "directory");
            file_type_ = b.type(13, "text_file", 0, 5, "text_file_delta");
            // Only this element type gets 0x10, which is what makes eltype_get_info report a
            // nonzero flag for it and 0 for the directory type.
            b.flags(file_type_, 0x10);
            // Nine entries are needed, since a list of eight or fewer would fit in one batch and
            // leave the second fetch of the attribute check untested.
            for (int i = 0; i < 9; ++i) {
                std::string name = "at" + std::to_string(i);
                attypes_.push_back(b.object(15, name.c_str()));
                b.allow_attr_type(file_type_, attypes_.back());
            }
            // Never put on the list of an element type, so this is the attribute type that a
            // filled list must refuse.
            other_at_ = b.object(15, "other_at");
            lbtype_ = b.label_type("REL");
            plain_lbtype_ = b.label_type("PLAIN");
            // The record takes the ids by value at this point, so the label type and the element
            // type must exist before it is built; otherwise zeros would be stored as restrictions.
            trtype_rec cur({{20, lbtype_}, {13, file_type_}});
            current_ = b.trigger_type("current", cur.info);
            // The stored second switch is 0 in both records while this flag is set on both
            // objects, so a 1 read back can come only from the flag.
            b.flags(current_, 0x20);
            trtype_rec old({{20, lbtype_}});
            legacy_ = b.trigger_type("legacy", old.info, true);
            b.flags(legacy_, 0x20);
            trtype_rec none({});
            // With no restriction, no flag and no attachment, this one supplies the negative
            // answer in the reading and attachment tests.
            unattached_ = b.trigger_type("unattached", none.info);
            // The last argument selects the list. The two trigger types sit on different lists, so
            // an existence check that looked at list 0 alone would miss the legacy one.
            b.attach(file_type_, current_, 0);
            b.attach(file_type_, legacy_, 1);
            // The four rule numbers 3, 4, 1 and 2 all differ, so rules that are swapped or taken
            // from the wrong type cannot pass unnoticed.
            hltype_ = b.hlink_type("Merge", "from text", 3, "to text", 4);
            plain_hltype_ = b.hlink_type("Plain", "", 1, "", 2);
            // Three hyperlinks of "Merge" between the two label types.
            for (int i = 0; i < 3; ++i)
                arrows_.push_back(b.hyperlink(hltype_, lbtype_, plain_lbtype_, s_.vob_oid));
        });
    }
    call_hook hook_;
    test_clock clock_;  // held still: the feature level set below stays
    tbs_dbid_t dir_type_ = 0, file_type_ = 0, other_at_ = 0, lbtype_ = 0, plain_lbtype_ = 0,
               current_ = 0, legacy_ = 0, unattached_ = 0, hltype_ = 0, plain_hltype_ = 0;
    std::vector<tbs_dbid_t> attypes_, arrows_;
};

TEST_F(VobTypeKinds, ElementKindAndFlag) {
    vob_mtype_t m = 0;
    // Starts at a value the call does not return here, so the 0 expected for the directory type
    // must have been written.
    int flag = -1;
    ASSERT_EQ(eltype_get_elem_mtype(v_, dir_type_, &m), 0);
    EXPECT_EQ(m, 2);
    ASSERT_EQ(eltype_get_info(v_, dir_type_, &m, &flag), 0);
    EXPECT_EQ(m, 2);
    EXPECT_EQ(flag, 0);
    ASSERT_EQ(eltype_get_info(v_, file_type_, &m, &flag), 0);
    EXPECT_EQ(m, 5);
    EXPECT_NE(flag, 0);
    // A failure clears the output.
    hook_.answer("db_type_get_info", 8, 1);
    // The variable still holds 5 from the call before, so the 0 checked next proves that the
    // failing path wrote to it.
    stderr_of([&] { EXPECT_NE(eltype_get_elem_mtype(v_, dir_type_, &m), 0); });
    EXPECT_EQ(m, 0);
    take_error_log();
}

TEST_F(VobTypeKinds, AttributeTypesAllowedByTheList) {
    // The baseline for every path below: a cursor left open by an early hit in the list or by a
    // refusal would raise the count.
    const int before = v_->open_cursors;
    // The ninth lies in the second batch of 8: found, the cursor closed.
    EXPECT_EQ(eltype_check_attype(v_, file_type_, attypes_[8]), 0);
    EXPECT_EQ(eltype_check_attype(v_, file_type_, attypes_[0]), 0);
    EXPECT_EQ(v_->open_cursors, before);
    EXPECT_EQ(v_->tr_lvl, 0);
    struct {
        tbs_dbid_t eltype, attype;
        const char *message;
    } const refused[] = {
        {file_type_, other_at_, "Attribute of type \"other_at\" is not allowed on element of type \"text_file\"."},
        {dir_type_, attypes_[0], "Attribute of type \"at0\" is not allowed on element of type \"directory\"."},
    };
    // The first row has a full list that lacks the type, the second an element type with no list
    // at all. Both end in 1001 and a message naming the two types, so an absent list does not mean
    // that everything is allowed.
    for (const auto &k : refused) {
        std::string err = stderr_of([&] { EXPECT_EQ(eltype_check_attype(v_, k.eltype, k.attype), 1001); });
        EXPECT_NE(err.find(k.message), std::string::npos) << err;
        EXPECT_EQ(v_->open_cursors, before);
        EXPECT_EQ(v_->tr_lvl, 0);
    }
}

TEST_F(VobTypeKinds, TriggerTypeRecordByFeatureLevel) {
    // The level decides how much of the vector comes back, not only the form stored: the current
    // record has eight words, yet at level 6 it is expected to read like the legacy one.
    struct {
        int level;
        tbs_dbid_t trtype;
        bool upper_half;  // vector words 4 to 7 kept
    } const cases[] = {{8, current_, true}, {6, current_, false}, {6, legacy_, false}};
    vob_mtype_t m = 0;
    // Has to run before the loop, so that the levels set there by hand are not replaced by a later
    // first read of those facts.
    ASSERT_EQ(eltype_get_elem_mtype(v_, dir_type_, &m), 0);  // the VOB facts are read
    for (const auto &k : cases) {
        v_->feature_level = k.level;
        vob_trtype_info_t info{};
        ASSERT_EQ(trtype_get_info(v_, k.trtype, STG_AREA_HEAP, &info), 0) << k.level;
        EXPECT_EQ(info.flag1, 1);
        EXPECT_EQ(info.flag2, 1) << "the second switch is the object's flag 0x20";
        EXPECT_EQ(info.kind1, 2);
        EXPECT_EQ(info.kind2, 1);
        // Word 5, for example, must be 0x15 at level 8 and 0 at level 6, while word 3 is 0x13 at
        // both.
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(info.opvec.words[i], i < 4 || k.upper_half ? 0x10 + i : 0u) << k.level << " word " << i;
        ASSERT_EQ(info.n_kind_strs, 2u);
        EXPECT_EQ(info.kind_strs[1].kind, 4);
        EXPECT_STREQ(info.kind_strs[1].str, "post");
        ASSERT_EQ(info.n_strs, 1u);
        EXPECT_STREQ(info.strs[0], "cmd");
        // The current record holds two restrictions and the legacy one holds one; the label type
        // comes first in both, so entry 0 can be checked for all cases.
        ASSERT_GE(info.n_mtype_dbids, 1u);
        EXPECT_EQ(info.mtype_dbids[0].dbid, lbtype_);
        // With the heap as area the caller owns the lists and must release them through this call,
        // which also clears the pointers.
        trtype_free_info(&info);
        EXPECT_EQ(info.strs, nullptr);
    }
    // The flag, not the stored switch: clear flag, switch 0.
    v_->feature_level = 8;
    vob_trtype_info_t info{};
    ASSERT_EQ(trtype_get_info(v_, unattached_, STG_AREA_HEAP, &info), 0);
    EXPECT_EQ(info.flag2, 0);
    EXPECT_EQ(info.n_mtype_dbids, 0u);
    trtype_free_info(&info);
    // In a caller's area: freed with the area.
    stg_area_t *area = stg_create_area(256);
    ASSERT_EQ(trtype_get_info(v_, current_, area, &info), 0);
    EXPECT_STREQ(info.kind_strs[0].str, "pre");
    stg_delete_area(&area);
}

TEST_F(VobTypeKinds, TriggerTypeComparison) {
    // Equal contents in separate arrays: only a comparison of the strings and entries themselves,
    // not of pointers, can answer 1. The function returns 1 for equal and 0 for different.
    trtype_rec a({{20, 5}, {13, 6}});
    trtype_rec b({{20, 5}, {13, 6}});
    EXPECT_EQ(trtype_cmp_info(&a.info, &b.info), 1);
    // The same two restrictions in the other order count as a difference, so callers cannot treat
    // the list as a set.
    trtype_rec swapped({{13, 6}, {20, 5}});
    EXPECT_EQ(trtype_cmp_info(&a.info, &swapped.info), 0);
    char other[] = "other";
    // Each row alters one field. The lambdas capture nothing, so that they convert to plain
    // function pointers, and therefore receive the replacement string as an argument. Word 7 is
    // the last of the vector and shows that the comparison reaches its end.
    struct {
        const char *what;
        void (*change)(vob_trtype_info_t &, char *);
    } const changes[] = {
        {"first switch", [](vob_trtype_info_t &i, char *) { i.flag1 = 0; }},
        {"second switch", [](vob_trtype_info_t &i, char *) { i.flag2 = 1; }},
        {"enumeration", [](vob_trtype_info_t &i, char *) { i.kind2 = 7; }},
        {"vector word 7", [](vob_trtype_info_t &i, char *) { i.opvec.words[7] ^= 1; }},
        {"string count", [](vob_trtype_info_t &i, char *) { i.n_strs = 0; }},
        {"pair string", [](vob_trtype_info_t &i, char *s) { i.kind_strs[0].str = s; }},
        {"pair word", [](vob_trtype_info_t &i, char *) { i.kind_strs[1].kind = 9; }},
        {"string", [](vob_trtype_info_t &i, char *s) { i.strs[0] = s; }},
        {"restriction kind", [](vob_trtype_info_t &i, char *) { i.mtype_dbids[1].mtype = 14; }},
    };
    for (const auto &c : changes) {
        // A fresh record in each round keeps changes from adding up, so a 0 is due to the one
        // field named in the row.
        trtype_rec x({{20, 5}, {13, 6}});
        c.change(x.info, other);
        EXPECT_EQ(trtype_cmp_info(&a.info, &x.info), 0) << c.what;
    }
}

TEST_F(VobTypeKinds, AttachmentsAndReferences) {
    const int before = v_->open_cursors;
    struct {
        tbs_dbid_t trtype;
        int want;
    } const cases[] = {{current_, 1} /* list 0 only */, {legacy_, 1} /* list 1 */, {unattached_, 0}};
    for (const auto &k : cases) {
        int exist = -1;
        ASSERT_EQ(trtype_triggers_exist(v_, k.trtype, &exist), 0);
        EXPECT_EQ(exist, k.want) << k.trtype;
        EXPECT_EQ(v_->open_cursors, before);
    }
    ob_cursor_t *cur = nullptr;
    tbs_dbid_t objs[4];
    int n = 0;
    ASSERT_EQ(trtype_next_objs(v_, current_, 0, &cur, 4, objs, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(objs[0], file_type_);
    // The caller owns the cursor of a batched read, and one left open here could upset the count
    // checked at the end of the test.
    ob_cursor_close(v_, &cur);

    // Restriction lists name the label type and the element type.
    struct {
        // The label type is named by both the current and the legacy record and still gives 1, as
        // the answer is a yes or no and not a count.
        tbs_dbid_t obj;
        int want;
    } const refs[] = {{lbtype_, 1}, {file_type_, 1}, {plain_lbtype_, 0}, {dir_type_, 0}};
    for (const auto &k : refs) {
        int refd = -1;
        ASSERT_EQ(type_refd_by_trtype(v_, k.obj, &refd), 0);
        EXPECT_EQ(refd, k.want) << k.obj;
    }
    EXPECT_EQ(v_->open_cursors, before);
    EXPECT_EQ(v_->tr_lvl, 0);
}

TEST_F(VobTypeKinds, HyperlinkTypeRules) {
    // Both rules, whatever texts the type holds.
    vob_occurs_t first = 0, second = 0;
    ASSERT_EQ(hltype_get_occurs(v_, hltype_, &first, &second), 0);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 4);
    ASSERT_EQ(hltype_get_occurs(v_, plain_hltype_, &first, &second), 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    const int before = v_->open_cursors;
    struct {
        tbs_dbid_t hltype;
        int want;
    } const cases[] = {{hltype_, 1}, {plain_hltype_, 0}};
    for (const auto &k : cases) {
        int exist = -1;
        ASSERT_EQ(hltype_hlinks_exist(v_, k.hltype, &exist), 0);
        EXPECT_EQ(exist, k.want) << k.hltype;
        EXPECT_EQ(v_->open_cursors, before);
    }
    // The hyperlinks of the type in batches of 2.
    std::vector<tbs_dbid_t> seen;
    ob_cursor_t *cur = nullptr;
    // The call opens the cursor when it is null and sets it to null once the list is used up,
    // which ends the loop. Three hyperlinks come as two and then one.
    do {
        tbs_dbid_t batch[2];
        int n = 0;
        ASSERT_EQ(hltype_next_hlinks(v_, hltype_, &cur, 2, batch, &n), 0);
        seen.insert(seen.end(), batch, batch + n);
        // Stops the test if the cursor never ends or repeats entries, which would otherwise loop
        // forever.
        ASSERT_LE(seen.size(), 3u);
    } while (cur);
    EXPECT_EQ(seen, arrows_);
    EXPECT_EQ(v_->open_cursors, before);
    // A record compares with the rules in the record's order.
    vob_type_data_t rec{};
    std::strcpy(rec.name, "Merge");
    rec.mtype = 16;
    // The record keeps the first rule in occurs2 and the second in occurs, the reverse of what the
    // names suggest: hltype_get_occurs gave 3 and then 4.
    rec.occurs2 = 3;
    rec.occurs = 4;
    rec.master_kind = 2;
    int same = -1;
    ASSERT_EQ(type_compare_type_data(v_, hltype_, v_, 0, &rec, &same), 0);
    EXPECT_EQ(same, 1);
    // Now occurs2 is 4 and occurs is 3. The call still succeeds, and the difference shows only in
    // the result cell.
    std::swap(rec.occurs, rec.occurs2);
    ASSERT_EQ(type_compare_type_data(v_, hltype_, v_, 0, &rec, &same), 0);
    EXPECT_EQ(same, 0);
}

}  // namespace
