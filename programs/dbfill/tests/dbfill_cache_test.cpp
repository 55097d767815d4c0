// The engine cache pages of the new database from
// ZEPH_LOADER_NEW_CACHE_SIZE: a decimal number clamped to 512 .. 32766,
// anything else the default of 4096.
#include <gtest/gtest.h>

#include "programs/dbfill/dbfill.h"

namespace {

TEST(DbfillCache, PagesFromTheVariable) {
    struct {
        const char *value;
        int32_t pages;
    } cases[] = {
        {nullptr, 4096}, {"", 4096},     {"abc", 4096},     {"100", 512},        {"511", 512},
        {"512", 512},    {"8192", 8192}, {"32766", 32766},  {"32767", 32766},    {"40000", 32766},
        {"-5", 512},     {" +600", 600}, {"700pages", 700}, {"99999999999999999999", 32766},
        {"-99999999999999999999", 512},  {"0x1000", 512},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(dbfill_cache_pages(c.value), c.pages);
    }
}

}  // namespace
