// Trigger types over both schemas: the info and its lists (schema 54 with
// a 4-word vector), replaced lists and their strings, attachments listed
// both ways, the candidates of an object and an operation vector, the
// deletes of a trigger type and of an attached object, and damaged lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/db/core/db__str.h"
#include "lib/db/core/db__trigger.h"
#include "lib/db/tests/support/db_obj_support.h"

namespace {

constexpr vob_mtype_t kFile = 5;

template <class S>
class Trigger : public ObjTest<S> {
protected:
    db_handle_t *h() { return ObjTest<S>::h(); }
    tbs_dbid_t trtype(const char *name, uint32_t serial) {
        return this->make(VOB_MTYPE_TRIGGER_TYPE, name, serial);
    }
    // A trigger type with a vector of one bit and the all-objects flag.
    tbs_dbid_t trtype_with(uint32_t serial, int word, uint32_t bit, int32_t all) {
        tbs_dbid_t t = trtype(("t" + std::to_string(serial)).c_str(), serial);
        vob_trtype_info_t info{};
        info.flag1 = all;
        if (word >= 0) info.opvec.words[word] = bit;
        EXPECT_EQ(this->run([&] { db__trigger_set_info<S>(h(), t, &info); }), 0);
        return t;
    }
    int attach(tbs_dbid_t obj, int32_t kind, tbs_dbid_t t, std::string *err = nullptr) {
        return this->run([&] { db__trigger_add_obj_trtype<S>(h(), obj, kind, t); }, err);
    }
    std::vector<tbs_dbid_t> candidates(tbs_dbid_t obj, const vob_opvec_t &ops, int32_t max) {
        return this->listing([&](db__cursor_t **c, int32_t mx, tbs_dbid_t *o, int32_t *n) {
            db__trigger_next_candidates<S>(h(), obj, &ops, c, mx, o, n);
        }, max);
    }
};
TYPED_TEST_SUITE(Trigger, DbSchemas);

TYPED_TEST(Trigger, InfoRoundTripsWithTheSchemasVector) {
    using S = TypeParam;
    tbs_dbid_t t = this->trtype("t", 1);
    char s1[] = "first string", s2[] = "a second, longer string that needs the string file's tail"
                                       " because it runs past the inline part of a record";
    char *strs[] = {s1, s2};
    char k1[] = "kind text", k2[] = "";
    vob_kind_str_t kinds[] = {{7, k1}, {-2, k2}};
    vob_mtype_dbid_t refs[] = {{5, 0x100}, {28, 34}, {0, 0}};
    vob_trtype_info_t in{1, 1, 4, 3, {{1, 2, 3, 4, 5, 6, 7, 8}}, 2, kinds, 2, strs, 3, refs};
    ASSERT_EQ(this->run([&] { db__trigger_set_info<S>(this->h(), t, &in); }), 0);
    vob_trtype_info_t out{};
    for (uint32_t &w : out.opvec.words) w = 0xaaaaaaaa;
    ASSERT_EQ(this->run([&] { db__trigger_get_info<S>(this->h(), t, &out); }), 0);
    EXPECT_EQ(out.flag1, 1);
    EXPECT_EQ(out.flag2, 0);  // never stored
    EXPECT_EQ(out.kind1, 4);
    EXPECT_EQ(out.kind2, 3);
    for (int w = 0; w < 8; ++w)
        EXPECT_EQ(out.opvec.words[w], S::schema == 54 && w >= 4 ? 0xaaaaaaaa : uint32_t(w + 1)) << w;
    ASSERT_EQ(out.n_strs, 2u);
    EXPECT_STREQ(out.strs[0], s1);
    EXPECT_STREQ(out.strs[1], s2);
    ASSERT_EQ(out.n_kind_strs, 2u);
    EXPECT_EQ(out.kind_strs[0].kind, 7);
    EXPECT_STREQ(out.kind_strs[0].str, k1);
    EXPECT_EQ(out.kind_strs[1].kind, -2);
    EXPECT_STREQ(out.kind_strs[1].str, "");
    ASSERT_EQ(out.n_mtype_dbids, 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out.mtype_dbids[i].mtype, refs[i].mtype);
        EXPECT_EQ(out.mtype_dbids[i].dbid, refs[i].dbid);
    }
    db__trigger_free_info<S>(this->h(), &out);
    EXPECT_EQ(out.strs, nullptr);
    EXPECT_EQ(out.n_strs, 0u);
}

TYPED_TEST(Trigger, SettingInfoAgainDropsTheFirstStrings) {
    using S = TypeParam;
    const int none = this->strings();
    tbs_dbid_t t = this->trtype("t", 1);
    const int bare = this->strings();
    char a[] = "only in the first", b[] = "also only in the first", c[] = "second";
    char *first[] = {a, b};
    vob_kind_str_t kinds[] = {{1, a}};
    vob_mtype_dbid_t refs[] = {{5, 9}};
    vob_trtype_info_t one{0, 0, 0, 0, {}, 1, kinds, 2, first, 1, refs};
    ASSERT_EQ(this->run([&] { db__trigger_set_info<S>(this->h(), t, &one); }), 0);
    EXPECT_GT(this->strings(), bare);
    char *second[] = {c};
    vob_trtype_info_t two{0, 0, 0, 0, {}, 0, nullptr, 1, second, 0, nullptr};
    ASSERT_EQ(this->run([&] { db__trigger_set_info<S>(this->h(), t, &two); }), 0);
    EXPECT_EQ(this->strings(), bare + 2);  // the string and the list of its id
    ASSERT_EQ(this->run([&] { EXPECT_EQ(db__obj_delete_obj<S>(this->h(), t), 0); }), 0);
    EXPECT_EQ(this->strings(), none);
}

TYPED_TEST(Trigger, CandidatesAreAttachedKindOneThenAllObjects) {
    using S = TypeParam;
    tbs_dbid_t obj = this->make(kFile, nullptr, 50), other = this->make(kFile, nullptr, 51);
    tbs_dbid_t attached = this->trtype_with(1, 0, 0x1, 0);
    tbs_dbid_t kind0 = this->trtype_with(2, 0, 0x1, 0);
    tbs_dbid_t zero = this->trtype_with(3, -1, 0, 1);
    tbs_dbid_t all = this->trtype_with(4, 1, 0x4, 1);
    tbs_dbid_t both = this->trtype_with(5, 2, 0x8, 1);
    tbs_dbid_t high = this->trtype_with(6, 5, 0x10, 1);  // word 6: not stored in schema 54
    ASSERT_EQ(this->attach(obj, 1, attached), 0);
    ASSERT_EQ(this->attach(obj, 0, kind0), 0);
    ASSERT_EQ(this->attach(obj, 1, zero), 0);
    ASSERT_EQ(this->attach(obj, 1, both), 0);
    vob_opvec_t ops{};
    for (uint32_t &w : ops.words) w = 0xffffffff;
    const std::vector<tbs_dbid_t> all_objects =
        S::schema == 54 ? std::vector<tbs_dbid_t>{all, both} : std::vector<tbs_dbid_t>{all, both, high};
    std::vector<tbs_dbid_t> want{attached, both};
    want.insert(want.end(), all_objects.begin(), all_objects.end());
    for (int32_t max : {1, 2, 64}) EXPECT_EQ(this->candidates(obj, ops, max), want) << max;
    EXPECT_EQ(this->candidates(other, ops, 3), all_objects);
    // Only the operations asked for.
    vob_opvec_t one{};
    one.words[1] = 0x4;
    EXPECT_EQ(this->candidates(obj, one, 8), std::vector<tbs_dbid_t>{all});
    vob_opvec_t none{};
    EXPECT_TRUE(this->candidates(obj, none, 8).empty());
}

TYPED_TEST(Trigger, AttachmentsAreListedBothWaysAndDroppedOnce) {
    using S = TypeParam;
    tbs_dbid_t t1 = this->trtype("t1", 1), t2 = this->trtype("t2", 2);
    tbs_dbid_t o1 = this->make(kFile, nullptr, 50), o2 = this->make(kFile, nullptr, 51);
    ASSERT_EQ(this->attach(o1, 1, t2), 0);
    ASSERT_EQ(this->attach(o1, 1, t1), 0);
    ASSERT_EQ(this->attach(o1, 0, t1), 0);
    ASSERT_EQ(this->attach(o2, 1, t1), 0);
    auto of_obj = [&](tbs_dbid_t o, int32_t kind) {
        return this->listing([&](db__cursor_t **c, int32_t mx, tbs_dbid_t *out, int32_t *n) {
            db__trigger_next_obj_trtypes<S>(this->h(), o, kind, c, mx, out, n);
        }, 1);
    };
    auto of_type = [&](tbs_dbid_t t, int32_t kind) {
        return this->listing([&](db__cursor_t **c, int32_t mx, tbs_dbid_t *out, int32_t *n) {
            db__trigger_next_trtype_objs<S>(this->h(), t, kind, c, mx, out, n);
        }, 1);
    };
    EXPECT_EQ(of_obj(o1, 1), (std::vector<tbs_dbid_t>{t1, t2}));
    EXPECT_EQ(of_obj(o1, 0), (std::vector<tbs_dbid_t>{t1}));
    EXPECT_EQ(of_type(t1, 1), (std::vector<tbs_dbid_t>{o1, o2}));
    ASSERT_EQ(this->run([&] { db__trigger_drop_obj_trtype<S>(this->h(), o1, 1, t1); }), 0);
    std::string err;
    EXPECT_EQ(this->run([&] { db__trigger_drop_obj_trtype<S>(this->h(), o1, 1, t1); }, &err), 1);
    EXPECT_NE(err.find("Internal error in \"lib/db/db__trigger\""), std::string::npos) << err;
    // Deleting an object takes its attachments along.
    ASSERT_EQ(this->run([&] { EXPECT_EQ(db__obj_delete_obj<S>(this->h(), o1), 0); }), 0);
    EXPECT_EQ(of_type(t2, 1), std::vector<tbs_dbid_t>{});
    EXPECT_EQ(of_type(t1, 0), std::vector<tbs_dbid_t>{});
    EXPECT_EQ(this->count(S::TRIGGER_ATTACH), 1);
}

TYPED_TEST(Trigger, DeletingATypeRemovesAllItsAttachments) {
    using S = TypeParam;
    tbs_dbid_t t = this->trtype("t", 1), kept = this->trtype("kept", 2);
    for (uint32_t i = 0; i < 75; ++i) {
        tbs_dbid_t o = this->make(kFile, nullptr, 100 + i);
        ASSERT_EQ(this->attach(o, i < 70 ? 1 : 0, t), 0);
        if (i == 0) {
            ASSERT_EQ(this->attach(o, 1, kept), 0);
        }
    }
    EXPECT_EQ(this->count(S::TRIGGER_ATTACH), 76);
    ASSERT_EQ(this->run([&] { EXPECT_EQ(db__obj_delete_obj<S>(this->h(), t), 0); }), 0);
    EXPECT_EQ(this->count(S::TRIGGER_ATTACH), 1);
    EXPECT_EQ(this->count(S::TRIGGER_TYPE), 1);
}

TYPED_TEST(Trigger, ListingsNeedTheirMtypeAndDamagedListsAreRefused) {
    using S = TypeParam;
    tbs_dbid_t t = this->trtype("t", 1);
    db__cursor_t *c = nullptr;
    tbs_dbid_t out[4];
    int32_t n = 0;
    EXPECT_EQ(this->run([&] { db__trigger_next_objs<S>(this->h(), 16, &c, 4, out, &n); }), 1);
    EXPECT_EQ(this->listing([&](db__cursor_t **cc, int32_t mx, tbs_dbid_t *o, int32_t *nn) {
        db__obj_next_objs<S>(this->h(), VOB_MTYPE_TRIGGER_TYPE, cc, mx, o, nn);
    }, 4), std::vector<tbs_dbid_t>{t});
    // A string list whose length is no multiple of 8.
    ASSERT_EQ(this->run([&] {
        uint64_t id = db__str_store_str<S>(this->h(), "12345", 5);
        typename S::TRIGGER_TYPE_t r{};
        ASSERT_EQ(d_first_of_type(S::TRIGGER_TYPE, this->task(), -1), 0);
        ASSERT_EQ(d_read_record(&r, this->task(), -1), 0);
        r.strings = id;
        ASSERT_EQ(d_write_record(&r, this->task(), -1), 0);
    }), 0);
    vob_trtype_info_t info{};
    EXPECT_EQ(this->run([&] { db__trigger_get_info<S>(this->h(), t, &info); }), 1);
    db__trigger_free_info<S>(this->h(), &info);
    // A list whose second id names no string: what the read took before
    // the refusal is freed again.
    ASSERT_EQ(this->run([&] {
        typename S::TRIGGER_TYPE_t r{};
        ASSERT_EQ(d_first_of_type(S::TRIGGER_TYPE, this->task(), -1), 0);
        db_address self = 0;
        ASSERT_EQ(d_get_current_address(&self, this->task(), -1), 0);
        ASSERT_EQ(d_read_record(&r, this->task(), -1), 0);
        uint64_t ids[2] = {db__str_store_ascii_str<S>(this->h(), "fine"), uint64_t(self)};
        r.strings = db__str_store_str<S>(this->h(), ids, int32_t(sizeof ids));
        ASSERT_EQ(d_set_current_address(&self, this->task(), -1), 0);
        ASSERT_EQ(d_write_record(&r, this->task(), -1), 0);
    }), 0);
    info = {};
    EXPECT_EQ(this->run([&] { db__trigger_get_info<S>(this->h(), t, &info); }), 1);
    EXPECT_EQ(info.strs, nullptr);
    EXPECT_EQ(info.n_strs, 0u);
}

}  // namespace
