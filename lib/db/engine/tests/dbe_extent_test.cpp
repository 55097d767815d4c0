// Files that claim more than they hold: a data file whose header counts
// slots far past its end, and logs whose replay would write outside the
// extent they recorded.  Each is refused, and no file grows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_paths.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/dbe_taf.h"
#include "lib/db/engine/dbe_trxlog.h"
#include "lib/db/engine/tests/support/dbe_open_fixture.h"

namespace {

namespace fs = std::filesystem;
using L = dbe_lay;

constexpr int kPage = 1024;  // page size of s.d01
// More slots than the file could ever hold; within the width of the layout.
constexpr int64_t kClaim = L::link_bytes == 8 ? int64_t(1) << 49 : int64_t(1) << 30;

// Sizes and allocated blocks of every file of a directory.
std::map<std::string, std::pair<int64_t, int64_t>> usage(const std::string &dir) {
    std::map<std::string, std::pair<int64_t, int64_t>> u;
    for (const auto &e : fs::directory_iterator(dir)) {
        struct stat st {};
        if (::stat(e.path().c_str(), &st) == 0)
            u[e.path().filename()] = {int64_t(st.st_size), int64_t(st.st_blocks)};
    }
    return u;
}

int64_t free_bytes(const std::string &dir) {
    struct statvfs v {};
    if (statvfs(dir.c_str(), &v) != 0) return -1;
    return int64_t(v.f_bavail) * int64_t(v.f_frsize);
}

class ExtentTest : public DbeOpenTest {
protected:
    void SetUp() override {
        DbeOpenTest::SetUp();
        create_db();
        for (int i = 0; i < 3; ++i) {
            item_t r = item(("i" + std::to_string(i)).c_str(), i);
            ASSERT_EQ(d_create_record(REC_ITEM, &r, nullptr, 0), 0);
        }
        ASSERT_EQ(d_close_db(nullptr), 0);
        data_ = read_file("s.d01");
        ASSERT_EQ(data_.size(), 2u * kPage);  // the header and one page of slots
    }
    void write(const std::string &file, const std::vector<uint8_t> &b) {
        std::ofstream(path(file), std::ios::binary)
            .write(reinterpret_cast<const char *>(b.data()), long(b.size()));
    }
    std::vector<uint8_t> data_;
};

TEST_F(ExtentTest, HeaderClaimingSlotsPastTheEndIsRefusedWithoutGrowingAFile) {
    std::vector<uint8_t> bad = data_;
    lay_put_link<L>(bad.data() + L::hdr_next, kClaim);
    write("s.d01", bad);
    auto before = usage(dir_);
    int64_t free_before = free_bytes(dir_);
    capture_engine_output();
    ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
    struct Call { const char *what; int32_t (*run)(); };
    const Call calls[] = {
        {"scan", [] { return d_first_of_type(REC_ITEM, nullptr, 0); }},
        {"address far out", [] {
             db_address a = dbe_make_addr(0, kClaim - 1);
             return d_set_current_address(&a, nullptr, 0);
         }},
        {"address in the file", [] {
             db_address a = dbe_make_addr(0, 2);
             return d_set_current_address(&a, nullptr, 0);
         }},
        {"create", [] {
             item_t r = item("new", 9);
             return d_create_record(REC_ITEM, &r, nullptr, 0);
         }},
    };
    for (const Call &c : calls) EXPECT_EQ(c.run(), DBE_E_READ) << c.what;
    d_close_db(nullptr);
    std::string err = engine_errors();
    EXPECT_NE(err.find("KSTRL0066E *** KESTRLDB database error -914"), std::string::npos) << err;
    EXPECT_EQ(usage(dir_), before);
    // Other processes share the disk: only a large drop would be this one.
    EXPECT_GT(free_bytes(dir_), free_before - (int64_t(64) << 20));
    EXPECT_EQ(read_file("s.d01"), bad);
}

// A log of one file (s.d01) of `pages` pages at the transaction's start,
// with images for the given pages (their bytes: the page number) and a
// header image.
std::vector<uint8_t> make_log(const std::string &db_file, int64_t pages,
                              const std::vector<int64_t> &images, const dio_file_header &h) {
    const int n = 1;
    int64_t map_at = o_lay::data_start(n);
    int64_t images_at = map_at + o_lay::map_area_bytes(pages);
    std::vector<uint8_t> b(size_t(images_at + kPage * int64_t(images.size())), 0);
    le_put16(b.data(), n);
    le_put32(b.data() + 2, 0);
    le_put16(b.data() + 6, kPage);
    std::memcpy(b.data() + 8, db_file.data(), db_file.size());
    o_index_entry e;
    e.pages_at_start = pages;
    e.map_offset = map_at;
    e.header_logged = 1;
    o_lay::put_index(b.data() + 6 + o_lay::file_entry * n, e);
    int64_t words = o_lay::bitmap_words(pages);
    for (size_t i = 0; i < images.size(); ++i) {
        int64_t u = (images[i] - 1) / o_lay::map_entries, k = (images[i] - 1) % o_lay::map_entries;
        uint8_t *bit = b.data() + map_at + 4 * (u / 32);
        le_put32(bit, le_get32(bit) | 0x80000000u >> (u % 32));
        int64_t img = images_at + kPage * int64_t(i);
        o_lay::put_word(b.data() + map_at + 4 * words + o_lay::page * u + o_lay::word * k, img);
        std::memset(b.data() + img, int(images[i]), kPage);
    }
    lay_encode_header<L>(b.data() + map_at + 4 * words + o_lay::page * o_lay::map_pages(pages), h);
    return b;
}

TEST_F(ExtentTest, ReplayOutsideTheLoggedExtentIsRefusedWithoutWriting) {
    dio_file_header now;
    lay_decode_header<L>(data_.data(), now);
    dio_file_header claims = now;
    claims.next_slot = kClaim;
    struct Case { const char *what; int64_t pages; std::vector<int64_t> images; dio_file_header h; };
    const Case cases[] = {
        {"header image claiming slots past the file", 1, {}, claims},
        {"header image claiming slots past its images", 1, {1}, claims},
        {"image of a page past the logged extent", 1, {1, 2}, now},
        {"image far past the logged extent", 2, {100}, now},
    };
    capture_engine_output();
    ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
    std::string db_file = o_log_relative_name(dbe_cur().files[0].name);
    for (const Case &c : cases) {
        write("bad.log", make_log(db_file, c.pages, c.images, c.h));
        auto before = usage(dir_);
        EXPECT_LT(taf_recover_log("bad.log", nullptr), 0) << c.what;
        EXPECT_EQ(usage(dir_), before) << c.what;
        EXPECT_EQ(read_file("s.d01"), data_) << c.what;
    }
    // A log within its extent replays: page 1's image, the header as it was.
    write("good.log", make_log(db_file, 1, {1}, now));
    EXPECT_EQ(taf_recover_log("good.log", nullptr), 0);
    std::vector<uint8_t> after = read_file("s.d01");
    ASSERT_EQ(after.size(), data_.size());
    EXPECT_EQ(after[kPage], 1);
    EXPECT_TRUE(std::equal(data_.begin(), data_.begin() + L::header_bytes, after.begin()));
    d_close_db(nullptr);
    std::string err = engine_errors();
    EXPECT_NE(err.find("beyond the 1 logged"), std::string::npos) << err;
}

}  // namespace
