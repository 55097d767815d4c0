// Cleartext construction and line ends on the peer's real storage: the
// manager's construct_version for a record and its answers, line ends by
// text mode against unix2dos, and caller pathnames that would leave the
// storage or the private directory refused with nothing written.
#include "tests/pool/support/pool_peer.h"
#include "tests/pool/support/mgr_recorder.h"

#include "lib/mgrs/mgrs.h"
#include "lib/ks/stg.h"
#include "lib/vob/pools/ver_cltxt.h"
#include "lib/vob/pools/ver_data.h"
#include "tests/common/peer.h"
#include "tests/common/temp_dir.h"

namespace {

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class VerCltxtPeer : public PoolPeer {
protected:
    void SetUp() override {
        PoolPeer::SetUp();
        tbs_mgr_set_dir(mgrs_.path().c_str());
        mgr_recorder_install(mgrs_.path(), "m", 102);
        ctx_.oid = fresh_oid();
        std::snprintf(ctx_.pname1, sizeof ctx_.pname1, "s/sdft");
        std::snprintf(ctx_.pname2, sizeof ctx_.pname2, "ab/final");
        std::snprintf(ctx_.pname3, sizeof ctx_.pname3, "s/sdft");
        std::snprintf(ctx_.pname4, sizeof ctx_.pname4, "ab/src");
        std::snprintf(ctx_.name, sizeof ctx_.name, "m");
        std::snprintf(ctx_.pname5, sizeof ctx_.pname5, "ab/tmp");
        std::snprintf(ctx_.pname6, sizeof ctx_.pname6, "keep");
        stg_ = s_.dir;
    }
    void TearDown() override {
        tbs_mgr_set_dir(nullptr);
        PoolPeer::TearDown();
    }
    void answer(int a) { std::ofstream(mgrs_.path() + "/m/answer", std::ios::trunc) << a; }
    std::vector<std::string> record() { return mgr_recorder_lines(mgrs_.path(), "m"); }
    std::string oid() { return vob_test::text(ctx_.oid); }

    orvo_test::temp_dir mgrs_{"cltxt_mgrs_"};
    orvo_test::temp_dir outside_{"cltxt_outside_"};
    vob_cltxt_info_t ctx_{};
    std::string stg_;
};

TEST_F(VerCltxtPeer, ConstructionRunsTheManagerOnTheRecordsPools) {
    struct {
        int answer, relative;
        tbs_status_t st;
        const char *message;
        const char *result;  // the result pathname after; "~" the source base joined
    } rows[] = {
        {101, 0, 0, nullptr, "~"},
        {101, 1, 0, nullptr, "s/sdft/ab/src"},
        {102, 0, 0, nullptr, "keep"},
        {1, 0, 1001, "Type manager \"m\" failed construct_version operation.", "keep"},
        {2, 0, 1034, nullptr, "keep"},
        {9, 0, 1001, "Unexpected value (9) returned by type manager \"m\"", "keep"},
    };
    for (auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.answer) + " " + std::to_string(row.relative));
        answer(row.answer);
        vob_cltxt_info_t ctx = ctx_;
        ctx.flag = row.relative;
        std::string err = stderr_of([&] { EXPECT_EQ(ver_construct_cltxt_invoke(stg_.c_str(), "", "", &ctx), row.st); });
        EXPECT_EQ(record(), std::vector<std::string>{"construct_version|" + pool_ + "/ab/src|" + pool_ + "/ab/tmp|" + oid()});
        if (row.message) EXPECT_NE(err.find(row.message), std::string::npos) << err;
        else EXPECT_EQ(err, "");
        std::string want = std::string(row.result) == "~" ? pool_ + "/ab/src" : row.result;
        EXPECT_EQ(std::string(ctx.pname6), want);
        // A failure leaves the version without a cleartext container.
        EXPECT_EQ(std::string(ctx.pname2), row.st ? "" : "ab/final");
    }
    // Given pathnames are used whole, the private directory's too.
    answer(101);
    std::string target = std::string(ver__tmpdir()) + "/cltxt_target", source = pool_ + "/ab/given";
    vob_cltxt_info_t ctx = ctx_;
    ASSERT_EQ(ver_construct_cltxt_invoke(stg_.c_str(), target.c_str(), source.c_str(), &ctx), 0);
    EXPECT_EQ(record(), std::vector<std::string>{"construct_version|" + source + "|" + target + "|" + oid()});
    EXPECT_EQ(std::string(ctx.pname6), source + "/ab/src");
}

TEST_F(VerCltxtPeer, CallerPathnamesLeavingTheStorageAreRefused) {
    fs::create_symlink(outside_.path(), pool_ + "/ab/out");
    spit(outside_.path() + "/victim", "keep\n");
    fs::create_symlink(outside_.path() + "/victim", pool_ + "/ab/victim");
    spit(pool_ + "/ab/text", "a\nb\n");
    std::string tmp = ver__tmpdir();
    fs::create_symlink(outside_.path() + "/victim", tmp + "/cltxt_link");
    std::vector<std::string> bad = {
        "../x", pool_ + "/../../x", pool_ + "/ab/out/x", pool_ + "/ab/victim", pool_ + "/ab/./t",
        pool_ + "//ab/t", outside_.path() + "/x", tmp + "/cltxt_link", tmp + "/../x", stg_,
    };
    for (const std::string &p : bad) {
        SCOPED_TRACE(p);
        vob_cltxt_info_t ctx = ctx_;
        take_error_log();
        stderr_of([&] {
            EXPECT_EQ(ver_format_cltxt(stg_.c_str(), "s/sdft/ab/text", p.c_str(), 1, &ctx), 1072);
            EXPECT_EQ(std::string(ctx.pname2), "");
            ctx = ctx_;
            EXPECT_EQ(ver_format_cltxt(stg_.c_str(), p.c_str(), (pool_ + "/ab/made").c_str(), 1, &ctx), 1072);
            ctx = ctx_;
            EXPECT_EQ(ver_construct_cltxt_invoke(stg_.c_str(), p.c_str(), "", &ctx), 1072);
            EXPECT_EQ(std::string(ctx.pname2), "");
            ctx = ctx_;
            EXPECT_EQ(ver_construct_cltxt_invoke(stg_.c_str(), "", p.c_str(), &ctx), 1072);
        });
        EXPECT_NE(take_error_log().find("Invalid input arguments to"), std::string::npos);
    }
    // A record whose leaves climb out of the pool is refused too.
    vob_cltxt_info_t ctx = ctx_;
    std::snprintf(ctx.pname5, sizeof ctx.pname5, "../../../x");
    stderr_of([&] { EXPECT_EQ(ver_construct_cltxt_invoke(stg_.c_str(), "", "", &ctx), 1072); });
    stderr_of([&] { EXPECT_EQ(ver_format_cltxt(stg_.c_str(), "s/sdft/ab/text", "", 1, &ctx), 1072); });
    take_error_log();
    EXPECT_TRUE(record().empty());
    EXPECT_EQ(slurp(outside_.path() + "/victim"), "keep\n");
    EXPECT_FALSE(fs::exists(outside_.path() + "/x"));
    EXPECT_FALSE(fs::exists(pool_ + "/ab/made"));
    EXPECT_FALSE(fs::exists(s_.dir + "/../x"));
}

TEST_F(VerCltxtPeer, LineEndsFollowTheTextMode) {
    struct {
        tbs_text_mode_t mode;
        std::string in, out;
    } rows[] = {
        {1, "a\nb\n", "a\r\nb\r\n"},
        {1, "a\r\nb", "a\r\r\nb"},
        {2, "a\nb\n", "a\rb\r"},
        {3, "a\r\nb\rc\r", "a\nb\rc\r"},
        {3, "\r\r\n\r", "\r\n\r"},
        {0, "a\r\nb\n", "a\r\nb\n"},
        {7, "a\r\nb\n", "a\r\nb\n"},
        {1, "", ""},
    };
    for (auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.mode) + " " + row.in);
        spit(pool_ + "/ab/text", row.in);
        vob_cltxt_info_t ctx = ctx_;
        // Relative source; the record's temporary container as the target.
        ASSERT_EQ(ver_format_cltxt(stg_.c_str(), "s/sdft/ab/text", "", row.mode, &ctx), 0);
        EXPECT_EQ(slurp(pool_ + "/ab/tmp"), row.out);
        EXPECT_EQ(std::string(ctx.pname2), "ab/final");
    }
    // Mode 1 writes what unix2dos writes.
    ORVO_REQUIRE_PEER(access("/usr/bin/unix2dos", X_OK) == 0, "unix2dos (dos2unix)");
    std::string text = "one\ntwo\n\nthree";
    spit(pool_ + "/ab/text", text);
    spit(mgrs_.path() + "/dos", text);
    ASSERT_EQ(std::system(("/usr/bin/unix2dos -q " + mgrs_.path() + "/dos").c_str()), 0);
    vob_cltxt_info_t ctx = ctx_;
    ASSERT_EQ(ver_format_cltxt(stg_.c_str(), (pool_ + "/ab/text").c_str(), (pool_ + "/ab/out1").c_str(), 1, &ctx), 0);
    EXPECT_EQ(slurp(pool_ + "/ab/out1"), slurp(mgrs_.path() + "/dos"));
    // A source that cannot be opened: 1002, the leaf cleared, no target made.
    EXPECT_EQ(ver_format_cltxt(stg_.c_str(), "s/sdft/ab/none", (pool_ + "/ab/out2").c_str(), 1, &ctx), 1002);
    EXPECT_EQ(std::string(ctx.pname2), "");
    EXPECT_FALSE(fs::exists(pool_ + "/ab/out2"));
}

TEST_F(VerCltxtPeer, UnformattingCountsLinesAndGivesTheStoredFormBack) {
    struct {
        tbs_text_mode_t mode;
        std::string in, out;  // out: none for mode 0
        uint64_t count;
    } rows[] = {
        {1, "a\r\nb\r\n", "a\nb\n", 2},
        {1, "a\rb", "ab", 0},
        {0, "a\nb\nc", "", 2},
        {2, "a\rb\r\n", "a\nb\n\n", 2},
        {3, "a\nb\n", "a\r\nb\r\n", 2},
        {3, "a\r", "a\r", 0},
        {-1, "a\nb\r", "a\nb\r", 0},
        {4, "a\nb\r", "a\nb\r", 0},
    };
    for (auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.mode) + " " + row.in);
        spit(pool_ + "/ab/text", row.in);
        uint64_t count = 99;
        char *tmp = reinterpret_cast<char *>(1);
        ASSERT_EQ(ver_unformat_cltxt((pool_ + "/ab/text").c_str(), row.mode, &count, &tmp), 0);
        EXPECT_EQ(count, row.count);
        if (row.mode == 0) {
            EXPECT_EQ(tmp, nullptr);
            continue;
        }
        ASSERT_NE(tmp, nullptr);
        EXPECT_EQ(slurp(tmp), row.out);
        EXPECT_EQ(std::string(tmp).rfind(ver__tmpdir(), 0), 0u) << tmp;
        fs::remove(tmp);
        stg_free(tmp);
    }
    // Formatting then unformatting in mode 1 gives the text back.
    spit(pool_ + "/ab/text", "a\nb\n");
    vob_cltxt_info_t ctx = ctx_;
    ASSERT_EQ(ver_format_cltxt(stg_.c_str(), "s/sdft/ab/text", "", 1, &ctx), 0);
    uint64_t count = 0;
    char *tmp = nullptr;
    ASSERT_EQ(ver_unformat_cltxt((pool_ + "/ab/tmp").c_str(), 1, &count, &tmp), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(slurp(tmp), "a\nb\n");
    fs::remove(tmp);
    stg_free(tmp);
    EXPECT_EQ(ver_unformat_cltxt((pool_ + "/ab/none").c_str(), 1, &count, &tmp), 1002);
    EXPECT_EQ(tmp, nullptr);
}

}  // namespace
