// The type-manager layer on real processes: a recording manager shows the
// vector, environment and descriptors it was started with; bad names run
// nothing; large-version marks and the installed list.
#include "lib/mgrs/mgrs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/temp_dir.h"

namespace {

// Writes argv, the environment as passed (/proc/self/environ) and the open
// descriptors (the listing's own left out), then exits with its answer.
const char kRecorder[] = R"(#!/usr/bin/python3
import os, sys
here = os.path.dirname(sys.argv[0])
with open('/proc/self/environ', 'rb') as f:
    env = [e.decode() for e in f.read().split(b'\0') if e]
fds = []
for fd in sorted(os.listdir('/proc/self/fd'), key=int):
    try:
        if os.readlink('/proc/self/fd/' + fd).startswith('/proc/'):
            continue
    except OSError:
        continue
    fds.append(fd)
with open(os.path.join(here, 'record'), 'a') as out:
    out.write('argv ' + '|'.join(sys.argv) + '\n')
    out.write('env ' + '|'.join(sorted(env)) + '\n')
    out.write('fds ' + ' '.join(fds) + '\n')
sys.exit(int(open(os.path.join(here, 'answer')).read()))
)";

class MgrLayer : public testing::Test {
protected:
    orvo_test::temp_dir dir_{"mgrs_"};
    void SetUp() override { tbs_mgr_set_dir((dir_.path() + "/mgrs").c_str()); }
    void TearDown() override { tbs_mgr_set_dir(nullptr); }

    // A recording manager under the managers' directory (rel may leave it).
    std::string install(const std::string &rel, int answer = 0, bool large = false) {
        std::string d = dir_.path() + "/mgrs/" + rel;
        dir_.make_dirs("mgrs/" + rel);
        std::ofstream(d + "/run") << kRecorder;
        chmod((d + "/run").c_str(), 0755);
        std::ofstream(d + "/answer") << answer;
        if (large) std::ofstream(d + "/large") << "";
        return d;
    }
    static std::vector<std::string> record(const std::string &d) {
        std::ifstream in(d + "/record");
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
};

TEST_F(MgrLayer, TheRecordingManagerSeesItsVectorEnvironmentAndDescriptors) {
    std::string d = install("text_file_delta", 103);
    setenv("LANG", "C.UTF-8", 1);
    setenv("TMPDIR", "/tmp", 1);
    setenv("SECRET_TOKEN", "leak", 1);
    // A descriptor this process leaves inheritable.
    int leak = open("/dev/null", O_RDONLY);
    ASSERT_GE(leak, 3);
    char slot0[] = "ignored", a1[] = "-pred", a2[] = "two words", a3[] = "";
    char *vec[] = {slot0, a1, a2, a3, nullptr};
    int answer = -1;
    EXPECT_EQ(tbs_mgr_invoke_op("text_file_delta", "create_version", vec, &answer), 0);
    close(leak);
    unsetenv("SECRET_TOKEN");
    EXPECT_EQ(answer, 103);
    std::vector<std::string> r = record(d);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], "argv " + d + "/run|create_version|-pred|two words|");
    EXPECT_EQ(r[1], "env LANG=C.UTF-8|PATH=" + std::string(getenv("PATH")) + "|TMPDIR=/tmp");
    EXPECT_EQ(r[2], "fds 0 1 2");
}

TEST_F(MgrLayer, AnswersAreTheExitStatusAndAMissingManagerRunsNothing) {
    struct {
        const char *name;
        int answer;
    } rows[] = {{"m1", 0}, {"m2", 1}, {"m3", 2}, {"m4", 0x80 | 104}, {"z.v-1_x", 101}};
    for (auto &row : rows) {
        SCOPED_TRACE(row.name);
        install(row.name, row.answer);
        char *vec[] = {nullptr, nullptr};
        char slot[] = "x";
        vec[0] = slot;
        int answer = -1;
        EXPECT_EQ(tbs_mgr_invoke_op(row.name, "get_cont_info", vec, &answer), 0);
        EXPECT_EQ(answer, row.answer);
    }
    int answer = 5;
    EXPECT_EQ(tbs_mgr_invoke_op("absent", "create_version", nullptr, &answer), 1002);
    EXPECT_EQ(answer, 0);
}

TEST_F(MgrLayer, NamesOutsideTheSetRunNothing) {
    // Recorders where each bad name would lead.
    std::vector<std::string> traps = {install("../x"), install("a/b"), install("-x"),
                                      install(".hidden")};
    const char *bad[] = {"../x", "a/b", "-x", ".hidden", "", "a b", "x;y", "..", "é"};
    for (const char *name : bad) {
        SCOPED_TRACE(name);
        int answer = 9, large = 9;
        EXPECT_EQ(tbs_mgr_invoke_op(name, "create_version", nullptr, &answer), 1072);
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(tbs_mgr_supports_large_versions(name, &large), 1072);
    }
    int answer = 0;
    EXPECT_EQ(tbs_mgr_invoke_op(nullptr, "x", nullptr, &answer), 1072);
    for (const std::string &t : traps) EXPECT_TRUE(record(t).empty()) << t;
}

TEST_F(MgrLayer, LargeVersionsAndTheInstalledList) {
    install("whole_copy", 0, true);
    install("binary_delta");
    dir_.make_dirs("mgrs/no_run");
    dir_.make_dirs("mgrs/-bad");
    std::ofstream(dir_.path() + "/mgrs/-bad/run") << "";
    int large = 0;
    EXPECT_EQ(tbs_mgr_supports_large_versions("whole_copy", &large), 0);
    EXPECT_EQ(large, 1);
    EXPECT_EQ(tbs_mgr_supports_large_versions("binary_delta", &large), 0);
    EXPECT_EQ(large, 0);
    EXPECT_EQ(tbs_mgr_supports_large_versions("no_run", &large), 1002);
    int count = 0;
    char **list = nullptr;
    ASSERT_EQ(tbs_mgr_get_mgr_list(1, &count, &list), 0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(list[0], "binary_delta");
    EXPECT_STREQ(list[1], "whole_copy");
    tbs_mgr_free_mgr_list(count, list);
    tbs_mgr_set_dir((dir_.path() + "/none").c_str());
    ASSERT_EQ(tbs_mgr_get_mgr_list(1, &count, &list), 0);
    EXPECT_EQ(count, 0);
    tbs_mgr_free_mgr_list(count, list);
}

}  // namespace
