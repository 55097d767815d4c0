// Both schemas in shared mode through the binary's warden: with only the
// area-lock packet of an area granted, a transaction writes a record of
// every type of that area, keys included, and commits; the other area's
// packet does not reach them.
#include <gtest/gtest.h>

#include <vector>

#include "lib/db/core/db__schema.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_lock.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_trx.h"
#include "lib/db/tests/support/db_fixture.h"

namespace {

using namespace db__sch;

template <class S>
class SharedAreas : public DbFixture {
protected:
    void SetUp() override { make_db(S::schema, "s"); }
};
TYPED_TEST_SUITE(SharedAreas, DbSchemas);

TYPED_TEST(SharedAreas, AnAreaLockCoversEveryRecordOfItsAreaOnly) {
    constexpr int sc = TypeParam::schema;
    auto packet = [&](area a) {
        std::vector<dbe_lock_item> items;
        auto add = [&](const char *n) { items.push_back({kRecordBase + number(*record(n), sc), 'w'}); };
        if (a == area::two) add(kArea2Locks[0]);
        else if (sc == 54) for (const char *n : kArea1Locks54) add(n);
        else for (const char *n : kArea1Locks80) add(n);
        return items;
    };
    for (area a : {area::one, area::two}) {
        SCOPED_TRACE(int(a));
        std::vector<const rdef *> recs;
        for (const rdef &r : kRecords)
            if (number(r, sc) >= 0 && !r.system && r.ar == a) recs.push_back(&r);
        auto create = [&](const rdef &r) {
            std::vector<uint8_t> buf(size_t(data_len(r, sc)), uint8_t(number(r, sc)));
            return d_create_record(kRecordBase + number(r, sc), buf.data(), this->task(), -1);
        };
        // Under the other area's lock the engine refuses this area's files.
        std::vector<dbe_lock_item> other = packet(a == area::one ? area::two : area::one);
        ASSERT_EQ(d_begin_trans("tid", this->task()), 0);
        ASSERT_EQ(d_lock_group(int(other.size()), other.data(), this->task(), -1), 0);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(create(*recs.front()), -24);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(d_abort_trans(this->task()), 0);
        // Under its own lock every record type and key of the area is written.
        std::vector<dbe_lock_item> own = packet(a);
        ASSERT_EQ(d_begin_trans("tid", this->task()), 0);
        ASSERT_EQ(d_lock_group(int(own.size()), own.data(), this->task(), -1), 0);
        for (const rdef *r : recs) {
            SCOPED_TRACE(r->name);
            ASSERT_EQ(create(*r), 0);
            auto fs = fields(*r, sc);
            for (size_t i = 0; i < fs.size(); ++i)
                if (fs[i].optional)
                    EXPECT_EQ(d_store_optional_key(number(*r, sc) * 1000 + int(i), this->task(), -1), 0);
        }
        ASSERT_EQ(d_commit_trans(this->task()), 0);
    }
}

}  // namespace
