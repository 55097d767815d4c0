/*
 * Empties the VOB databases through a listener that runs after each test and asks the broker for
 * its entries.
 */
#include "tests/hubd/support/rgy_forget.h"

#include "lib/hubd/client/rgy_int.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class forget_vobs : public ::testing::EmptyTestEventListener {
public:
    explicit forget_vobs(broker_proc &b) : b_(b) {}
    void OnTestEnd(const ::testing::TestInfo &) override {
        // The list is read in full before the first removal; each line's first word is the id to
        // remove.
        for (const int db : {int(RGY_DB_VOB_TAG), int(RGY_DB_VOB_OBJECT)})
            for (const std::string &l : b_.lines("rgy list " + std::to_string(db)))
                EXPECT_EQ(b_.cmd("rgy remove " + std::to_string(db) + " " + l.substr(0, l.find(' '))), "ok") << l;
    }

private:
    broker_proc &b_;
};

}  // namespace

// The first broker given is kept by reference, so it must outlive the last test.
void rgy_forget_vobs_after_each_test(broker_proc &b) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    ::testing::UnitTest::GetInstance()->listeners().Append(new forget_vobs(b));
}
