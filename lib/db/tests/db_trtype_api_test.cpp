// The exported trigger-type and object-lock calls over both schemas: info
// in the current and the legacy forms (words 8 to 11, the kind mapping of
// the references), attachments and candidates through iteration handles,
// the legacy vector widened, missing dbids, and the lock calls with their
// results 2 and the free calls after the deadman fired.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/db/core/db__trigger.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_api_support.h"

namespace {

constexpr vob_mtype_t kFile = 5, kActivity = 28, kCheckpoint = 33;

template <class S>
class TrtypeApi : public DbApiTest<S> {
protected:
    void SetUp() override {
        DbApiTest<S>::SetUp();
        ASSERT_EQ(db_start_trans(this->h(), 2, 1), 0);
        obj = make(kFile, nullptr, 10);
        t1 = make(VOB_MTYPE_TRIGGER_TYPE, "t1", 11);
        t2 = make(VOB_MTYPE_TRIGGER_TYPE, "t2", 12);
        ASSERT_EQ(db_end_trans(this->h()), 0);
        ASSERT_EQ(db_start_trans(this->h(), 2, 1), 0);
    }
    void TearDown() override {
        db_abort_trans(this->h());
        DbApiTest<S>::TearDown();
    }
    tbs_dbid_t make(vob_mtype_t mtype, const char *name, uint32_t serial, tbs_dbid_t type = 0) {
        tbs_oid_t o{};
        o.time_low = serial;
        o.node[2] = 0x3c;
        tbs_dbid_t d = 0;
        EXPECT_EQ(db_obj_create(this->h(), &o, mtype, name, type, 0, nullptr, &d), 0);
        return d;
    }
    template <class F>
    std::vector<tbs_dbid_t> iterate(int32_t max, F &&next) {
        std::vector<tbs_dbid_t> out;
        int32_t iter = 0;
        for (int calls = 0; calls < 100; ++calls) {
            std::vector<tbs_dbid_t> buf(static_cast<size_t>(max));
            int32_t n = -1;
            EXPECT_EQ(next(&iter, max, buf.data(), &n), 0);
            out.insert(out.end(), buf.begin(), buf.begin() + std::max(n, 0));
            if (iter == 0) break;
        }
        EXPECT_EQ(iter, 0);
        return out;
    }
    tbs_dbid_t obj = 0, t1 = 0, t2 = 0;
};
TYPED_TEST_SUITE(TrtypeApi, DbSchemas);

TYPED_TEST(TrtypeApi, LegacyInfoHasNoWordsEightToEleven) {
    db_handle_t *h = this->h();
    char s[] = "text";
    char *strs[] = {s};
    vob_trtype_legacy_info_t legacy{0, 0, 2, 1, {{0x11, 0x22, 0x33, 0x44}}, 0, nullptr, 1, strs, 0, nullptr};
    ASSERT_EQ(db_trtype_legacy_set_info(h, this->t1, &legacy), 0);
    vob_trtype_info_t cur{};
    for (uint32_t &w : cur.opvec.words) w = 0xee;
    ASSERT_EQ(db_trtype_get_info(h, this->t1, &cur), 0);
    EXPECT_EQ(cur.kind1, 2);
    EXPECT_EQ(cur.kind2, 1);
    for (int w = 0; w < 4; ++w) EXPECT_EQ(cur.opvec.words[w], uint32_t(0x11 * (w + 1))) << w;
    for (int w = 4; w < 8; ++w) EXPECT_EQ(cur.opvec.words[w], TypeParam::schema == 54 ? 0xeeu : 0u) << w;
    ASSERT_EQ(cur.n_strs, 1u);
    EXPECT_STREQ(cur.strs[0], "text");
    EXPECT_EQ(db_trtype_free_info(h, &cur), 0);
    // And back through the legacy read.
    vob_trtype_info_t full{1, 0, 0, 0, {{1, 0, 0, 0, 0x80, 0, 0, 0}}, 0, nullptr, 0, nullptr, 0, nullptr};
    ASSERT_EQ(db_trtype_set_info(h, this->t2, &full), 0);
    vob_trtype_legacy_info_t back{};
    ASSERT_EQ(db_trtype_legacy_get_info(h, this->t2, &back), 0);
    EXPECT_EQ(back.flag1, 1);
    EXPECT_EQ(back.opvec.words[0], 1u);
    EXPECT_EQ(db_trtype_legacy_free_info(h, &back), 0);
}

TYPED_TEST(TrtypeApi, LegacyReferencesAreMappedAndCheckedAsInputDbids) {
    db_handle_t *h = this->h();
    vob_mtype_dbid_t refs[] = {{kFile, this->obj}, {kFile, 0}};
    vob_trtype_legacy_info_t legacy{0, 0, 0, 3, {}, 0, nullptr, 0, nullptr, 2, refs};
    ASSERT_EQ(db_trtype_legacy_set_info(h, this->t1, &legacy), 0);
    EXPECT_EQ(refs[0].mtype, kFile);  // a plain kind stays
    EXPECT_EQ(refs[1].mtype, kFile);
    // References to well-known objects of the operations 0x80 and 0x100
    // take the change-management kind of that object (schema 80).
    struct row {
        vob_mtype_t mtype;
        tbs_dbid_t wk;
        uint32_t ops;
        int result;
        vob_mtype_t want80;
    };
    const row rows[] = {
        {kActivity, 34, 0x80, 0, 38}, {kActivity, 57, 0x100, 0, 39}, {kActivity, 63, 0x180, 0, 42},
        {kCheckpoint, 55, 0x80, 0, 41}, {kActivity, 58, 0x80, 1, 0},
    };
    for (const row &r : rows) {
        vob_mtype_dbid_t ref[] = {{r.mtype, r.wk}};
        vob_trtype_legacy_info_t l{1, 0, 0, 3, {{r.ops, 0, 0, 0}}, 0, nullptr, 0, nullptr, 1, ref};
        const bool s54 = TypeParam::schema == 54;
        EXPECT_EQ(db_test::run_err([&] { return db_trtype_legacy_set_info(h, this->t2, &l); }),
                  s54 ? 0 : r.result) << r.wk;
        if (r.result == 0 || s54) {
            EXPECT_EQ(ref[0].mtype, s54 ? r.mtype : r.want80) << r.wk;
        }
        if (r.result != 0) {
            db_abort_trans(h);
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
        }
    }
    vob_mtype_dbid_t missing[] = {{kFile, 0x1fffff00}};
    vob_trtype_legacy_info_t bad{0, 0, 0, 3, {}, 0, nullptr, 0, nullptr, 1, missing};
    EXPECT_EQ(db_test::run_err([&] { return db_trtype_legacy_set_info(h, this->t1, &bad); }), 8);
}

TYPED_TEST(TrtypeApi, AttachmentsAndCandidatesThroughIterationHandles) {
    db_handle_t *h = this->h();
    vob_trtype_info_t on{0, 0, 0, 0, {{0x2, 0, 0, 0, 0, 0, 0, 0}}, 0, nullptr, 0, nullptr, 0, nullptr};
    vob_trtype_info_t off{};
    vob_trtype_info_t high{1, 0, 0, 0, {{0, 0, 0, 0, 0, 0, 0x1, 0}}, 0, nullptr, 0, nullptr, 0, nullptr};
    ASSERT_EQ(db_trtype_set_info(h, this->t1, &on), 0);
    ASSERT_EQ(db_trtype_set_info(h, this->t2, &off), 0);
    tbs_dbid_t t3 = this->make(VOB_MTYPE_TRIGGER_TYPE, "t3", 13);
    ASSERT_EQ(db_trtype_set_info(h, t3, &high), 0);
    ASSERT_EQ(db_obj_add_trtype(h, this->obj, this->t1, 1), 0);
    ASSERT_EQ(db_obj_add_trtype(h, this->obj, this->t2, 1), 0);
    EXPECT_EQ(this->iterate(1, [&](int32_t *it, int32_t mx, tbs_dbid_t *o, int32_t *n) {
        return db_obj_next_trtypes(h, this->obj, 1, it, mx, o, n);
    }), (std::vector<tbs_dbid_t>{this->t1, this->t2}));
    EXPECT_EQ(this->iterate(1, [&](int32_t *it, int32_t mx, tbs_dbid_t *o, int32_t *n) {
        return db_trtype_next_objs(h, this->t1, 1, it, mx, o, n);
    }), (std::vector<tbs_dbid_t>{this->obj}));
    // A current vector whose last words are zero and its legacy form agree.
    const vob_opvec_t cur{{0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}};
    const vob_opvec_legacy_t legacy{{0xff, 0xff, 0xff, 0xff}};
    auto by_cur = this->iterate(2, [&](int32_t *it, int32_t mx, tbs_dbid_t *o, int32_t *n) {
        return db_obj_next_trtype_candidates(h, this->obj, &cur, it, mx, o, n);
    });
    auto by_legacy = this->iterate(2, [&](int32_t *it, int32_t mx, tbs_dbid_t *o, int32_t *n) {
        return db_obj_next_trtype_legacy_candidates(h, this->obj, &legacy, it, mx, o, n);
    });
    EXPECT_EQ(by_cur, std::vector<tbs_dbid_t>{this->t1});
    EXPECT_EQ(by_legacy, by_cur);
    // Only the current vector reaches word 6.
    const vob_opvec_t all{{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
    auto wide = this->iterate(4, [&](int32_t *it, int32_t mx, tbs_dbid_t *o, int32_t *n) {
        return db_obj_next_trtype_candidates(h, this->obj, &all, it, mx, o, n);
    });
    const std::vector<tbs_dbid_t> want = TypeParam::schema == 54 ? std::vector<tbs_dbid_t>{this->t1}
                                                                 : std::vector<tbs_dbid_t>{this->t1, t3};
    EXPECT_EQ(wide, want);
    ASSERT_EQ(db_obj_drop_trtype(h, this->obj, this->t2, 1), 0);
    EXPECT_EQ(db_test::run_err([&] { return db_obj_drop_trtype(h, this->obj, this->t2, 1); }), 1);
}

TYPED_TEST(TrtypeApi, LockCallsAndTheirResults) {
    db_handle_t *h = this->h();
    tbs_dbid_t other = this->make(kFile, nullptr, 20);
    vob_lock_info_t exempt{};
    int32_t flags = -1, locked = -1;
    EXPECT_EQ(db_obj_get_lock_info(h, this->obj, &exempt, &flags), 2);
    EXPECT_EQ(db_obj_check_locks(h, &this->obj, 1, &locked), 0);
    EXPECT_EQ(locked, 0);
    char u[] = "alice";
    char *users[] = {u};
    const vob_lock_info_t lock{1, users, 0};
    ASSERT_EQ(db_obj_set_lock(h, other, &lock, 0x10), 0);
    EXPECT_EQ(db_test::run_err([&] { return db_obj_set_lock(h, other, &lock, 0x10); }), 1);
    db_abort_trans(h);
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    other = this->make(kFile, nullptr, 21);
    ASSERT_EQ(db_obj_set_lock(h, other, &lock, 0x10), 0);
    // A dbid naming no object counts as unlocked.
    const tbs_dbid_t objs[] = {0x1fffff00, this->obj, other};
    EXPECT_EQ(db_obj_check_locks(h, objs, 2, &locked), 0);
    EXPECT_EQ(locked, 0);
    EXPECT_EQ(db_obj_check_locks(h, objs, 3, &locked), 0);
    EXPECT_EQ(locked, 1);
    ASSERT_EQ(db_obj_get_lock_info(h, other, &exempt, &flags), 0);
    EXPECT_EQ(flags, 0x10);
    ASSERT_EQ(exempt.n_users, 1);
    EXPECT_STREQ(exempt.users[0], "alice");
    EXPECT_EQ(this->iterate(5, [&](int32_t *it, int32_t mx, tbs_dbid_t *o, int32_t *n) {
        return db_next_locked_objs(h, it, mx, o, n);
    }), std::vector<tbs_dbid_t>{other});
    ASSERT_EQ(db_end_trans(h), 0);
    // The deadman fires: reads refuse, the free call still frees.
    db_test::fake_clock clock;
    ASSERT_EQ(db_start_trans(h, 1, 1), 0);
    db_test::stderr_of([&] { clock.run_seconds(60); });
    ASSERT_EQ(h->deadman_countdown, -1);
    EXPECT_EQ(db_obj_get_lock_info(h, other, &exempt, &flags), 1);
    EXPECT_EQ(db_free_lock_info(h, &exempt), 0);
    EXPECT_EQ(exempt.users, nullptr);
    vob_trtype_info_t nothing{};
    EXPECT_EQ(db_trtype_free_info(h, &nothing), 0);
    ASSERT_EQ(db_end_trans(h), 0);
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    ASSERT_EQ(db_obj_delete_lock(h, other), 0);
    EXPECT_EQ(db_test::run_err([&] { return db_obj_delete_lock(h, other); }), 1);
}

}  // namespace
