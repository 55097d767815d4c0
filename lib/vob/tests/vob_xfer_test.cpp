// File transfer through a scripted file-transfer client: the attempt
// limit from the registry, the waits, the handle slot, the temporary
// local file and which failures print.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "lib/ks/ntregy.h"
#include "lib/vob/clients/kvfs_calls.h"
#include "lib/vob/tests/support/fake_kvfs.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/pools/ver_data.h"
#include "lib/vob/pools/vob_xfer.h"
#include "lib/vob/handle/vobinfo.h"

using namespace vob_test;
namespace fs = std::filesystem;

namespace {

class VobXfer : public vob_fixture {
protected:
    void SetUp() override {
        open("xfer", [](db_handle_t *, db_test::vob_builder &) {});
        v_->is_local_known = 1;
        v_->is_local = 0;
        ntregy_del_param(NTREGY_KVFS_CLIENT_MAX_DATA_RETRANSMISSIONS, nullptr);
        vob_xfer_reset_limit();
        vob_xfer_set_sleep([this](int ms) { waits_.push_back(ms); });
        vob_xfer_set_random([this] { return r_++; });
        local_ = fs::path(ver__tmpdir()).string() + "/xfer_local";
        std::ofstream(local_) << "local data";
        std::ofstream(root_ + "/remote") << "remote data";
    }
    void TearDown() override {
        vob_xfer_set_sleep(nullptr);
        vob_xfer_set_random(nullptr);
        ntregy_del_param(NTREGY_KVFS_CLIENT_MAX_DATA_RETRANSMISSIONS, nullptr);
        vob_xfer_reset_limit();
        fs::remove(local_);
        fs::remove(root_ + "/remote");
        vob_fixture::TearDown();
    }
    // The "vobxfer" files of the private directory.
    int tmp_files() const {
        int n = 0;
        for (const auto &e : fs::directory_iterator(ver__tmpdir()))
            if (e.path().filename().string().rfind("vobxfer", 0) == 0) ++n;
        return n;
    }
    // The far side's files, in this process's private directory: tests
    // running at once never share them.
    std::string root_ = ver__tmpdir();
    fake_kvfs kvfs_{root_};
    std::vector<int> waits_;
    int r_ = 0;
    std::string local_;
};

TEST_F(VobXfer, TheAttemptLimitComesFromTheRegistryOnce) {
    struct {
        int param;  // -1: absent
        size_t waits;
    } rows[] = {{-1, 22}, {0, 0}, {3, 3}};
    for (auto &row : rows) {
        SCOPED_TRACE(row.param);
        vob_xfer_reset_limit();
        if (row.param >= 0) {
            uint32_t v = static_cast<uint32_t>(row.param);
            ASSERT_EQ(ntregy_set_param(NTREGY_KVFS_CLIENT_MAX_DATA_RETRANSMISSIONS, &v, nullptr), 0u);
        }
        waits_.clear();
        kvfs_.answers.assign(100, 1033);
        kvfs_.stores = 0;
        std::string err = stderr_of([&] { EXPECT_EQ(vob_xfer_sendfile(v_, local_.c_str(), "remote", nullptr), 1004); });
        EXPECT_EQ(waits_.size(), row.waits);
        EXPECT_EQ(kvfs_.stores, static_cast<int>(row.waits) + 1);
        EXPECT_NE(err.find("Unable to transfer a file"), std::string::npos) << err;
        EXPECT_EQ(kvfs_.live(), 0);
    }
    // Read once: a changed value is not seen until the limit is forgotten.
    uint32_t five = 5;
    ASSERT_EQ(ntregy_set_param(NTREGY_KVFS_CLIENT_MAX_DATA_RETRANSMISSIONS, &five, nullptr), 0u);
    waits_.clear();
    kvfs_.answers.assign(100, 1033);
    stderr_of([&] { vob_xfer_sendfile(v_, local_.c_str(), "remote", nullptr); });
    EXPECT_EQ(waits_.size(), 3u);
}

TEST_F(VobXfer, WaitsFollowTheBackOffTableAndTheNoWaitEntriesWaitHalfASecond) {
    struct {
        int i, r, ms;
    } rows[] = {{0, 0, 10},     {0, 499, 509},   {1, 0, 260},    {2, 499, 759},  {3, 0, 760},
                {6, 499, 1259}, {7, 0, 1760},    {9, 499, 2259}, {10, 0, 3510},  {10, 999, 4509},
                {40, 1000, 3510}, {0, 500, 10}};
    for (auto &row : rows) EXPECT_EQ(vob_xfer_busy_delay(row.i, row.r), row.ms) << row.i << " " << row.r;
    kvfs_.answers.assign(12, 1033);
    ASSERT_EQ(vob_xfer_sendfile(v_, local_.c_str(), "remote", nullptr), 0);
    ASSERT_EQ(waits_.size(), 12u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(waits_[size_t(i)], vob_xfer_busy_delay(i, i)) << i;
    waits_.clear();
    kvfs_.answers.assign(100, 1033);
    char buf[1024] = "";
    stderr_of([&] { EXPECT_EQ(vob_xfer_recvfile_nowait(v_, "remote", sizeof buf, buf, nullptr, nullptr), 1004); });
    EXPECT_EQ(waits_, std::vector<int>(60, 500));
}

TEST_F(VobXfer, ASlotHandleIsReusedWhenItAnswersElseReplaced) {
    kvfs_handle_t *slot = nullptr;
    ASSERT_EQ(vob_xfer_sendfile(v_, local_.c_str(), "remote", &slot), 0);
    ASSERT_NE(slot, nullptr);
    kvfs_handle_t *first = slot;
    int opened = kvfs_.opened;
    ASSERT_EQ(vob_xfer_sendfile(v_, local_.c_str(), "remote", &slot), 0);
    EXPECT_EQ(slot, first);
    EXPECT_EQ(kvfs_.opened, opened);
    kvfs_.contact = 1004;
    ASSERT_EQ(vob_xfer_sendfile(v_, local_.c_str(), "remote", &slot), 0);
    EXPECT_NE(slot, first);
    EXPECT_GT(kvfs_.opened, opened);
    EXPECT_EQ(kvfs_.live(), 1) << "only the one in the slot";
    kvfs_free_handle(&slot);
    EXPECT_EQ(kvfs_.live(), 0);
    EXPECT_EQ(kvfs_.contacts, 2);
}

TEST_F(VobXfer, AFailedReceiveLeavesNoFileOfItsOwnAndTheCallersFileInPlace) {
    char buf[1024] = "";
    ASSERT_EQ(vob_xfer_recvfile(v_, "remote", sizeof buf, buf, nullptr), 0);
    EXPECT_EQ(std::string(buf).rfind(ver__tmpdir(), 0), 0u) << buf;
    EXPECT_EQ(fs::file_size(buf), 11u);
    EXPECT_EQ(fs::status(buf).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(buf);
    struct {
        int answer;
        bool message;
    } rows[] = {{1001, true}, {1002, false}, {1060, true}};
    for (auto &row : rows) {
        SCOPED_TRACE(row.answer);
        kvfs_handle_t *slot = nullptr;
        buf[0] = '\0';
        kvfs_.answers = {row.answer};
        std::string err = stderr_of([&] { EXPECT_EQ(vob_xfer_recvfile(v_, "remote", sizeof buf, buf, &slot), row.answer); });
        EXPECT_STREQ(buf, "");
        EXPECT_EQ(tmp_files(), 0);
        EXPECT_EQ(slot, nullptr);
        EXPECT_EQ(kvfs_.live(), 0);
        EXPECT_EQ(err.find("Unable to transfer a file") != std::string::npos, row.message) << err;
        // Into a named file: the file stays.
        std::snprintf(buf, sizeof buf, "%s", local_.c_str());
        kvfs_.answers = {row.answer};
        stderr_of([&] { EXPECT_EQ(vob_xfer_recvfile(v_, "remote", sizeof buf, buf, nullptr), row.answer); });
        EXPECT_TRUE(fs::exists(local_));
        EXPECT_STREQ(buf, local_.c_str());
    }
}

TEST_F(VobXfer, ArgumentsLocalStatusAndTheHandleFailBeforeAnyTransfer) {
    kvfs_handle_t *slot = nullptr;
    ASSERT_EQ(vob_xfer_sendfile(v_, local_.c_str(), "remote", &slot), 0);
    kvfs_handle_t *held = slot;
    char buf[16] = "";
    EXPECT_EQ(vob_xfer_file(nullptr, &slot, buf, "remote", 0, 0, 0, nullptr, sizeof buf), 1072);
    EXPECT_EQ(vob_xfer_file(v_, &slot, buf, nullptr, 0, 0, 0, nullptr, sizeof buf), 1072);
    EXPECT_EQ(vob_xfer_file(v_, &slot, nullptr, "remote", 1, 0, 0, nullptr, 0), 1072);
    // An unreadable local file: its errno status; the slot is not touched.
    std::string err = stderr_of([&] { EXPECT_EQ(vob_xfer_sendfile(v_, "/nonexistent/f", "remote", &slot), tbs_errno2status(ENOENT)); });
    EXPECT_NE(err.find("Unable to access \"/nonexistent/f\""), std::string::npos) << err;
    EXPECT_EQ(slot, held);
    kvfs_free_handle(&slot);
    // Credentials refused: their status, the new handle freed.
    kvfs_.creds_answer = 1001;
    int dummy = 0;
    stderr_of([&] { EXPECT_EQ(vob_xfer_sendfile_nowait(v_, local_.c_str(), "remote", &dummy, &slot), 1001); });
    EXPECT_EQ(kvfs_.creds_set, 1);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(kvfs_.live(), 0);
    EXPECT_EQ(kvfs_.stores, 1);
}

TEST_F(VobXfer, TheStatusCallHandsBackABusyAnswerWithoutWaiting) {
    tbs_fstat_db_t f{};
    kvfs_.fstat_answer = 1033;
    EXPECT_EQ(vob_xfer_get_fstat(v_, "remote", 1, &f), 1033);
    EXPECT_TRUE(waits_.empty());
    EXPECT_EQ(kvfs_.live(), 0);
    kvfs_.open_answer = 1002;
    EXPECT_EQ(vob_xfer_get_fstat(v_, "remote", 1, &f), 1002);
}

}  // namespace
