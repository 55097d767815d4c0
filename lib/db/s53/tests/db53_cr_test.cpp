// Schema-53 configuration records: one-word data offsets, the list of
// unreferenced records, stranded deletion and data replaced by a view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/db/cm/db__cr.h"
#include "lib/db/core/db__str_file.h"
#include "lib/db/core/db__view.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/tests/support/db_ref_support.h"

namespace {

// Different n give different ids while n stays below 2^28: 1 becomes 16 and 2 becomes 32.
tbs_oid_t do_oid(uint32_t n) {
    tbs_oid_t o{};
    o.time_low = n << 4;
    o.time_mid = 0x53;
    return o;
}

// The key lookups move the task's current record, so listed and record each look their record up
// again instead of relying on an earlier call.
class Cr53 : public RefTest<S53> {
protected:
    db_handle_t *h() { return ObjTest<S53>::h(); }
    // A record of the derived objects dos with a body of size bytes.
    int32_t create(std::vector<uint32_t> dos, tbs_dbid_t *d, size_t size = 5) {
        std::vector<tbs_oid_t> oids;
        for (uint32_t n : dos) oids.push_back(do_oid(n));
        std::vector<unsigned char> bytes(size, 'b');
        tbs_cr_compressed_t body{1, uint32_t(size), bytes.data()};
        int32_t r = -1;
        // Two results are kept apart: the one from run must be 0, while r goes back to the caller,
        // so a test can expect a refusal such as 16.
        EXPECT_EQ(run([&] {
            r = db__cr_create_cr_53(h(), 0, 0, &body, int32_t(oids.size()), oids.data(), 0, nullptr, 1, 2, 0,
                                    nullptr, d);
        }), 0);
        return r;
    }
    // Needs a derived object that no earlier record is linked to, since create would otherwise
    // give 16.
    tbs_dbid_t made(uint32_t n, size_t size = 5) {
        tbs_dbid_t d = 0;
        EXPECT_EQ(create({n}, &d, size), 0);
        return d;
    }
    bool listed(tbs_dbid_t cr) {
        // This lookup has to come first: it selects the record that the connection test then
        // examines, where status 0 means it is in the set.
        EXPECT_EQ(d_lookup_key(S53::CONFIG_REC_F::dbid, &cr, task(), -1), 0);
        return d_test_connected(S53::SET_STRANDED_CRS, task(), -1) == 0;
    }
    S53::CONFIG_REC_t record(tbs_dbid_t cr) {
        S53::CONFIG_REC_t r{};
        EXPECT_EQ(d_lookup_key(S53::CONFIG_REC_F::dbid, &cr, task(), -1), 0);
        EXPECT_EQ(d_read_record(&r, task(), -1), 0);
        return r;
    }
    // Summing the lengths makes the total independent of how the free space is split into pieces.
    int64_t free_bytes() {
        int64_t n = 0;
        for (const auto &p : str_.free_space<S53>()) n += p.length;
        return n;
    }
};

TEST_F(Cr53, ACreateForALinkedDerivedObjectMakesNothing) {
    static_assert(sizeof(S53::CONFIG_REC_t) == 56);
    // Links derived object 2, so the create of 1 and 2 below meets one unlinked and one linked
    // object. The counts that follow are taken after this record exists and serve as the baseline.
    made(2);
    const int records = count(S53::CONFIG_REC), links = count(S53::CR_DO_LINK), strings_before = strings();
    // Starting from 99 shows that the refused create itself sets d to 0.
    tbs_dbid_t d = 99;
    EXPECT_EQ(create({1, 2}, &d), 16);
    EXPECT_EQ(d, 0u);
    EXPECT_EQ(count(S53::CONFIG_REC), records);
    EXPECT_EQ(count(S53::CR_DO_LINK), links);
    EXPECT_EQ(strings(), strings_before);
}

TEST_F(Cr53, ANewRecordStaysUnreferencedUntilItsFirstReference) {
    const tbs_dbid_t cr = made(1);
    EXPECT_TRUE(listed(cr));
    // made adds no reference, so this call is the one that takes the record off the list and
    // brings ref_count to 1.
    ASSERT_EQ(run([&] { db__cr_add_ref_53(h(), cr); }), 0);
    EXPECT_FALSE(listed(cr));
    EXPECT_EQ(record(cr).ref_count, 1);
}

TEST_F(Cr53, StrandedDeletionTakesAtMostMax) {
    std::vector<tbs_dbid_t> crs;
    for (uint32_t n = 1; n <= 5; ++n) crs.push_back(made(n));
    int32_t deleted = -1, remaining = -1;
    // Five unreferenced records meet a limit of 2, so 2 are deleted and 5 - 2 = 3 remain, both in
    // the reported number and in the record count.
    ASSERT_EQ(run([&] { db__cr_delete_stranded_crs_53(h(), 0, 0, 2, &deleted, &remaining); }), 0);
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(remaining, 3);
    EXPECT_EQ(count(S53::CONFIG_REC), 3);
}

TEST_F(Cr53, DataReplacedByAViewIsFreedInTheStringFile) {
    const tbs_dbid_t cr = made(1, 100);
    S53::CONFIG_REC_t r = record(cr);
    EXPECT_EQ(r.body_len, 100);
    const int64_t before = free_bytes();
    tbs_uuid_t u{};
    u.time_low = 9;
    tbs_dbid_t v = 0;
    ASSERT_EQ(run([&] { v = db__view_create_view_53(h(), &u, "host:/v", "v"); }), 0);
    ASSERT_EQ(run([&] { db__cr_set_cr_data_53(h(), cr, v, nullptr); }), 0);
    // The old body reaches the free space only through this call, so it has to precede the second
    // free_bytes; the growth of 100 is the whole body made at the start.
    ASSERT_EQ(run([&] { db__str_file_really_free_53(h(), 0); }), 0);  // queued until the commit
    EXPECT_EQ(free_bytes(), before + 100);
    r = record(cr);
    EXPECT_EQ(r.view, v);
    EXPECT_EQ(r.body_len, 0);
    EXPECT_EQ(r.body_format, -1);
}

}  // namespace
