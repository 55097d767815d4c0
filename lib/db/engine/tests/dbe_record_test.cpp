#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/tests/support/dbe_open_fixture.h"

namespace {

class RecordTest : public DbeOpenTest {};

TEST_F(RecordTest, ThousandRecordsSurviveRewriteDeleteScanAndReopen) {
    create_db();
    std::map<db_address, item_t> want;
    std::vector<db_address> order;
    for (int i = 0; i < 1000; ++i) {
        item_t r = item(("rec" + std::to_string(i)).c_str(), i, int16_t(i % 7));
        ASSERT_EQ(d_create_record(REC_ITEM, &r, nullptr, 0), 0) << i;
        db_address a;
        ASSERT_EQ(d_get_current_address(&a, nullptr, 0), 0);
        item_t back;
        ASSERT_EQ(d_read_record(&back, nullptr, 0), 0);
        ASSERT_EQ(std::memcmp(&back, &r, sizeof r), 0);
        want[a] = r;
        order.push_back(a);
    }
    // Rewrite whole records and single fields.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(d_set_current_address(&order[size_t(i)], nullptr, 0), 0);
        item_t &r = want[order[size_t(i)]];
        if (i % 2) {
            r.size = i * 10;
            std::snprintf(r.name, sizeof r.name, "new%d", i);
            ASSERT_EQ(d_write_record(&r, nullptr, 0), 0);
        } else {
            int16_t code = int16_t(100 + i % 50);
            ASSERT_EQ(d_write_field(FLD_CODE, &code, nullptr, 0), 0);
            r.code = code;
            int16_t got;
            ASSERT_EQ(d_read_field(FLD_CODE, &got, nullptr, 0), 0);
            EXPECT_EQ(got, code);
        }
    }
    for (size_t i = 0; i < order.size(); i += 2) {
        ASSERT_EQ(d_set_current_address(&order[i], nullptr, 0), 0);
        ASSERT_EQ(d_delete_record(nullptr, 0), 0);
        want.erase(order[i]);
        EXPECT_EQ(d_set_current_address(&order[i], nullptr, 0), -6);
        db_address none;
        EXPECT_EQ(d_get_current_address(&none, nullptr, 0), -7);
    }
    auto scan = [&]() {
        std::map<db_address, item_t> got;
        db_address prev = 0;
        for (int32_t st = d_first_of_type(REC_ITEM, nullptr, 0); st == 0;
             st = d_next_of_type(nullptr, 0)) {
            db_address a;
            EXPECT_EQ(d_get_current_address(&a, nullptr, 0), 0);
            EXPECT_GT(a, prev);  // slot order
            prev = a;
            item_t r;
            EXPECT_EQ(d_read_record(&r, nullptr, 0), 0);
            got[a] = r;
        }
        EXPECT_EQ(d_next_of_type(nullptr, 0), DBE_NOT_FOUND);
        return got;
    };
    auto same = [&](const std::map<db_address, item_t> &got) {
        ASSERT_EQ(got.size(), want.size());
        for (const auto &[a, r] : want) {
            auto it = got.find(a);
            ASSERT_NE(it, got.end());
            EXPECT_EQ(std::memcmp(&it->second, &r, sizeof r), 0);
        }
    };
    same(scan());
    ASSERT_EQ(reopen(), 0);
    same(scan());
}

TEST_F(RecordTest, DeleteChainStatsWarnAndFinishOnBadLinks) {
    for (int64_t link : {int64_t(0x7FFFFF), int64_t(-3), int64_t(4)}) {
        SCOPED_TRACE(link);
        create_db();
        for (int i = 0; i < 4; ++i) {
            item_t r = item(("r" + std::to_string(i)).c_str(), i);
            ASSERT_EQ(d_create_record(REC_ITEM, &r, nullptr, 0), 0);
        }
        db_address gone = dbe_make_addr(0, 3);  // slot 3 deleted: chain of one
        ASSERT_EQ(d_set_current_address(&gone, nullptr, 0), 0);
        ASSERT_EQ(d_delete_record(nullptr, 0), 0);
        dbe_chain_stats clean{}, st{};
        ASSERT_EQ(d_delete_chain_stats("s.d01", &clean, nullptr, 0), 0);
        uint8_t *s;
        ASSERT_EQ(dio_read(gone, &s, true), 0);
        lay_put_link<dbe_lay>(s + DBE_SLOT_ADDR, link);
        capture_engine_output();
        EXPECT_EQ(d_delete_chain_stats("s.d01", &st, nullptr, 0), 0);
        std::string err = engine_errors() + captured_stdout();
        // A warning, and the walk finishes: out of range it stops at the
        // bad link; into a live slot it counts that slot with a warning.
        EXPECT_NE(err.find("Bad deleted rec"), std::string::npos) << err;
        EXPECT_EQ(st.type, 1);
        EXPECT_STREQ(st.name, "s.d01");
        if (link != 4) {
            EXPECT_EQ(st.live, clean.live);
        }
        ASSERT_EQ(d_close_db(nullptr), 0);
    }
}

TEST_F(RecordTest, CurrencyErrorsAndStamps) {
    create_db();
    item_t r = item("a", 1);
    int32_t type;
    // After the open the system record is current.
    ASSERT_EQ(d_current_record_type(&type, nullptr, 0), 0);
    EXPECT_EQ(type, REC_SYS);
    ASSERT_EQ(d_set_current_address(nullptr, nullptr, 0), 0);
    capture_engine_output();
    EXPECT_EQ(d_read_record(&r, nullptr, 0), -7);
    EXPECT_EQ(d_next_of_type(nullptr, 0), -46);
    EXPECT_EQ(d_create_record(10009, &r, nullptr, 0), -3);
    EXPECT_EQ(d_read_field(-1, &r, nullptr, 0), -5);
    std::string err = engine_errors();
    EXPECT_NE(err.find("KSTRL0324E"), std::string::npos);
    EXPECT_NE(err.find("KSTRL0337E"), std::string::npos);
    EXPECT_NE(err.find("KSTRL0402E"), std::string::npos);
    EXPECT_NE(err.find("KSTRL0401E"), std::string::npos);
    ASSERT_EQ(d_create_record(REC_ITEM, &r, nullptr, 0), 0);
    ASSERT_EQ(d_current_record_type(&type, nullptr, 0), 0);
    EXPECT_EQ(type, REC_ITEM);
    // A field of another record type.
    sub_t s;
    capture_engine_output();
    EXPECT_EQ(d_read_field(FLD_TAG, &s, nullptr, 0), -5);
    engine_errors();
    // The system record cannot be deleted.
    db_address sys = dbe_make_addr(0, 1);
    ASSERT_EQ(d_set_current_address(&sys, nullptr, 0), 0);
    capture_engine_output();
    EXPECT_EQ(d_delete_record(nullptr, 0), -22);
    EXPECT_NE(engine_errors().find("KSTRL0080E"), std::string::npos);
    // Scans: the end is stable, the first starts over.
    ASSERT_EQ(d_first_of_type(REC_ITEM, nullptr, 0), 0);
    EXPECT_EQ(d_next_of_type(nullptr, 0), 2);
    EXPECT_EQ(d_next_of_type(nullptr, 0), 2);
    EXPECT_EQ(d_first_of_type(REC_SUB, nullptr, 0), 2);
    EXPECT_EQ(d_first_of_type(REC_ITEM, nullptr, 0), 0);
}

}  // namespace
