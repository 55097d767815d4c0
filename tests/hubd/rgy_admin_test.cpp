// Registry administration against the stand-in registry: server types with
// promotion and demotion, this host's client configuration, the backup
// configuration, the database list, and the password-guarded access check,
// with the password asked for on a terminal (a pty).
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "tests/hubd/support/rgy_env.h"

#include "lib/ks/ntregy.h"
#include "lib/ks/stg.h"
#include "lib/ks/sysutl.h"
#include "lib/tbs/tbs_product.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string param(int id) {
    char buf[128] = "";
    if (ntregy_get_param(id, sizeof buf, buf, nullptr) != 0) return "<none>";
    return buf;
}

std::string config_file(const char *leaf) {
    char buf[1024];
    return tbs_product_host_config_dir(buf, leaf);
}

// A file that cannot be opened gives an empty string and no error, so a comparison with expected
// text fails by itself.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The texts in order inside out.
bool in_order(const std::string &out, const std::vector<std::string> &texts) {
    // The next search begins behind the last match, so a text listed twice must occur twice. The
    // demotion row of ServerTypeChanges relies on this: its "Cannot demote" line must stand both
    // before and after the reason. An empty list gives true.
    size_t at = 0;
    for (const std::string &t : texts) {
        size_t p = out.find(t, at);
        if (p == std::string::npos) return false;
        at = p + t.size();
    }
    return true;
}

class RgyAdmin : public testing::Test {
protected:
    static void SetUpTestSuite() {
        hubd_env();
        // One broker serves the whole suite. Its registry entries and call counts carry over from
        // test to test, so tests compare a count with one read earlier and not with zero.
        a_ = new broker_proc;
        ASSERT_TRUE(a_->start({"-r"}));
        rgy_short_times();
        rgy_names_install();
    }
    static void TearDownTestSuite() {
        delete a_;
        rgy_forget_registry();
    }
    void SetUp() override {
        // The server type parameter is not reset here, so a test that depends on it has to set or
        // delete it first.
        rgy_use_hosts("host1.test", "");
        std::remove(password_file().c_str());
    }
    static std::string password_file() { return hubd_env().root / "hubd/rgy_password"; }
    static void set_password(const char *pw, mode_t mode = 0600) {
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the mode changes. The explicit chmod makes the result independent of the umask
        // and of the mode of a file that already exists.
        std::ofstream(password_file()) << pw << "\n";
        chmod(password_file().c_str(), mode);
    }
    static broker_proc *a_;
};
broker_proc *RgyAdmin::a_;

TEST_F(RgyAdmin, ServerTypeChanges) {
    const std::string me = sysutl_myhostname();
    // One call for each row: current is the parameter before it and after the parameter behind it.
    // The texts in err must appear in that order, and an empty err means that standard error must
    // stay empty.
    struct row {
        const char *current;  // parameter 15, null: missing
        int target;
        tbs_status_t want;
        std::vector<std::string> err;
        const char *after;
    } rows[] = {
        {"backup", 1, TBS_ST_ERROR, {"\"" + me + "\" is not a STANDBY registry server."}, "backup"},
        {"master", 4, TBS_ST_ERROR,
         {"Cannot demote MASTER registry server \"" + me + "\".",
          "The registry server was not promoted from a STANDBY server.",
          "Cannot demote MASTER registry server \"" + me + "\"."},
         "master"},
        {"backup", 3, 0, {}, "backup"},
        {nullptr, 2, 0, {}, "slave"},
        {"slave", 7, TBS_ST_ERROR, {"Unrecognized registry server type."}, "slave"},
        {"Backup", 0, 0, {}, "Backup"},  // not a name of the table: not a server
    };
    // The parameter is set or deleted anew for each row, so no row depends on what the one before
    // it left behind.
    for (const row &r : rows) {
        if (r.current) ntregy_set_param(NTREGY_SERVER_TYPE, r.current, nullptr);
        else ntregy_del_param(NTREGY_SERVER_TYPE, nullptr);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(rgy_change_server_type(r.target), r.want) << r.target;
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(in_order(err, r.err)) << err;
        // in_order accepts any output when the list is empty, so silence needs a check of its own.
        if (r.err.empty()) {
            EXPECT_EQ(err, "");
        }
        EXPECT_EQ(param(NTREGY_SERVER_TYPE), r.after);
        // The row without a current type is the one whose type changes, from missing to "slave",
        // and the new type must be announced on standard output.
        if (!r.current) {
            EXPECT_NE(out.find("Registry server type is \"slave\"."), std::string::npos) << out;
        }
    }
    ntregy_del_param(NTREGY_SERVER_TYPE, nullptr);
    testing::internal::CaptureStderr();
    // With the parameter deleted the type is RGY_SVR_NONE and its text an empty string, not null.
    // The caller still owns that text and releases it with std::free. Nothing is printed, since a
    // missing type is not an error.
    EXPECT_EQ(rgy_get_svr_type(), RGY_SVR_NONE);
    char *text = rgy_get_svr_type_str();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    std::free(text);
    EXPECT_EQ(rgy_set_svr_type(5), TBS_ST_NOT_FOUND);
}

TEST_F(RgyAdmin, AStandbyIsPromotedAndAPromotedMasterDemoted) {
    const std::string me = sysutl_myhostname();
    ntregy_set_param(NTREGY_SERVER_TYPE, "standby", nullptr);
    testing::internal::CaptureStdout();
    ASSERT_EQ(rgy_change_server_type(RGY_SVR_MASTER), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Registry server type is \"master\"."), std::string::npos) << out;
    // The broker's own record shows that the notice was sent, which the local parameter alone
    // could not.
    EXPECT_TRUE(a_->reported("rgy svr_conf 12 "));
    EXPECT_EQ(param(NTREGY_ORVO_REGY), me);  // this host is now its own registry host

    // A refused notice: the status and message 99.
    ntregy_set_param(NTREGY_SERVER_TYPE, "standby", nullptr);
    // The refusal is arranged before the call is made. It reaches the caller as RGY_ST_DENIED,
    // together with a message that names this host.
    ASSERT_EQ(a_->cmd("status 31 1063"), "ok");
    testing::internal::CaptureStderr();
    EXPECT_EQ(rgy_change_server_type(RGY_SVR_MASTER), RGY_ST_DENIED);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to start registry service on host \"" + me + "\": "), std::string::npos)
        << err;

    // A master promoted once has the ".old" file: it is renamed back.
    ntregy_set_param(NTREGY_SERVER_TYPE, "master", nullptr);
    std::ofstream(config_file("rgy_hosts.conf")) << "promoted\n";
    // The two files differ in content, so finding "before" under the plain name and no ".old" file
    // afterwards proves a rename and not a copy.
    std::ofstream(config_file("rgy_hosts.conf.old")) << "before\n";
    testing::internal::CaptureStdout();
    ASSERT_EQ(rgy_change_server_type(RGY_SVR_BACKUP), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(a_->reported("rgy svr_conf 13 "));
    EXPECT_EQ(param(NTREGY_SERVER_TYPE), "backup");
    EXPECT_EQ(slurp(config_file("rgy_hosts.conf")), "before\n");
    EXPECT_NE(access(config_file("rgy_hosts.conf.old").c_str(), F_OK), 0);
}

TEST_F(RgyAdmin, ThisHostsClientConfiguration) {
    rgy_use_hosts("reg1", "bk1 bk2");
    // A null host clears the backup list: the parameter becomes empty while the registry host
    // stays as it was.
    EXPECT_EQ(rgy_clnt_conf_change(RGY_CONF_BACKUP_HOST, nullptr), 0);
    EXPECT_EQ(param(NTREGY_ORVO_REGY), "reg1");
    EXPECT_EQ(param(NTREGY_REG_BACKUP), "");
    EXPECT_EQ(rgy_clnt_conf_change(RGY_CONF_REGISTRY_HOST, "reg2"), 0);
    EXPECT_EQ(param(NTREGY_ORVO_REGY), "reg2");
    char *list = nullptr;
    EXPECT_EQ(rgy_get_cached_backup_list(&list), 0);
    EXPECT_STREQ(list, "");
    stg_free(list);
    // Two requests are refused with the same message: a registry host name of 64 characters, which
    // must be quoted in full, and a kind this function does not take, even with a short value.
    std::string long_host(64, 'h');
    for (int kind : {RGY_CONF_REGISTRY_HOST, RGY_CONF_START_SERVICE}) {
        const char *h = kind == RGY_CONF_REGISTRY_HOST ? long_host.c_str() : "x";
        testing::internal::CaptureStderr();
        EXPECT_EQ(rgy_clnt_conf_change(kind, h), TBS_ST_ERROR);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("Bad registry configuration request with \"") + h + "\"."),
                  std::string::npos) << err;
    }
    EXPECT_EQ(param(NTREGY_ORVO_REGY), "reg2");
    // Without a registry host there is no backup list either.
    rgy_use_hosts(nullptr, "bk");
    // The variable still holds the pointer freed above, so a null here shows that the failing call
    // clears it itself.
    EXPECT_EQ(rgy_get_cached_backup_list(&list), TBS_ST_ERROR);
    EXPECT_EQ(list, nullptr);
}

TEST_F(RgyAdmin, BackupsAndTheDatabaseList) {
    EXPECT_EQ(rgy_set_current_backup("hostA hostB"), 0);
    EXPECT_TRUE(a_->reported("rgy set_backup hostA hostB"));
    // The call writes through p into this buffer, which is why buf is compared afterwards. It has
    // room for 512 characters, the longest list that hubd_rgy_set_backup accepts in
    // rgy_client_test.cpp, and the final null.
    char buf[513] = "";
    char *p = buf;
    EXPECT_EQ(rgy_get_current_backup(&p), 0);
    EXPECT_STREQ(buf, "hostA hostB");

    rgy_add(*a_, RGY_DB_REGIONS, "-name=north;");
    hubd_registry_db_info_t infos[12] = {};
    // On entry count is the room in the array, on return the number of elements filled. With 5 the
    // first five databases come back, and the zeroed infos[5] shows that nothing was written past
    // them.
    uint32_t count = 5;
    ASSERT_EQ(rgy_get_db_list(nullptr, -1, infos, &count), 0);
    ASSERT_EQ(count, 5u);  // the caller's room, of twelve
    EXPECT_STREQ(infos[0].name, "view_object");
    EXPECT_STREQ(infos[4].name, "regions");
    EXPECT_EQ(infos[4].value, 1);
    EXPECT_EQ(infos[5].name, nullptr);
    // The names are allocated for the caller and must be freed before the array is filled again.
    for (uint32_t i = 0; i < count; ++i) stg_free(infos[i].name);
    count = 12;
    ASSERT_EQ(rgy_get_db_list("host1.test", -1, infos, &count), 0);
    EXPECT_EQ(count, 12u);
    EXPECT_STREQ(infos[11].name, "domains");
    for (uint32_t i = 0; i < count; ++i) stg_free(infos[i].name);
}

TEST_F(RgyAdmin, AccessNeedsTheRegistryPassword) {
    // The statuses are collected and compared at the end because output is captured over the whole
    // sequence, whose messages are checked in order.
    std::vector<tbs_status_t> got;
    // The buffer already holds a password, so rgy_chk_tag_priv checks that one and does not
    // prompt. The empty buffer in prompted() takes the other path.
    char given[32] = "wrong";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    got.push_back(rgy_chk_access(RGY_DB_VOB_TAG, nullptr, "opensesame"));
    set_password("opensesame", 0644);  // others may read it: no password
    got.push_back(rgy_chk_access(RGY_DB_VOB_TAG, nullptr, "opensesame"));
    set_password("opensesame");
    got.push_back(rgy_chk_access(RGY_DB_VOB_TAG, nullptr, "opensesame"));
    got.push_back(rgy_chk_access(RGY_DB_VOB_TAG, "host1.test", "opensesamE"));
    // The count is read just before the call with 4096 characters. An unchanged count shows that
    // the client turned the password down itself.
    unsigned calls = a_->calls(RGY_PROC_CHK_ACCESS);
    got.push_back(rgy_chk_access(RGY_DB_VOB_TAG, nullptr, std::string(4096, 'p').c_str()));
    EXPECT_EQ(a_->calls(RGY_PROC_CHK_ACCESS), calls);  // too long to send
    got.push_back(rgy_chk_tag_priv(nullptr, given, sizeof given));
    std::remove(password_file().c_str());
    got.push_back(rgy_chk_tag_priv(nullptr, given, sizeof given));
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    // In order of the calls: no file, a file others may read, the right password, a wrong last
    // letter, 4096 characters, a wrong password given, and the file removed.
    EXPECT_EQ(got, (std::vector<tbs_status_t>{TBS_ST_NOT_FOUND, TBS_ST_NOT_FOUND, 0, RGY_ST_DENIED,
                                              TBS_ST_ERROR, RGY_ST_DENIED, TBS_ST_NOT_FOUND}));
    EXPECT_TRUE(in_order(err, {"Access for privileged modification of the\n", "registry was denied.\n",
                               "Access for privileged modification of the\n", "registry was denied.\n",
                               "The registry does not have a configured password.\n"}))
        << err;
    // The password is shown nowhere.
    for (const std::string &text : {out, err, a_->cmd("reports")})
        EXPECT_EQ(text.find("opensesame"), std::string::npos) << text;
}

// Runs rgy_chk_tag_priv with an empty password in a child on a terminal:
// types `typed` once echo is off (or hangs up when it is null); the
// status, and what the terminal showed.
tbs_status_t prompted(const char *typed, size_t size, std::string *screen) {
    // The pipe carries the whole status back, which an exit code of eight bits could not hold.
    int pfd[2];
    if (pipe(pfd) != 0) return -1;
    int master = -1;
    // The child gets the new pty as its controlling terminal, so the prompt talks to this function
    // and not to the terminal the tests run on.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        close(pfd[0]);
        signal(SIGHUP, SIG_IGN);  // a hang-up ends the prompt, not the child
        // The empty buffer makes the function ask. The size passed on may be smaller than the
        // buffer, but must not exceed its 64 bytes.
        char buf[64] = "";
        tbs_status_t st = rgy_chk_tag_priv(nullptr, buf, size);
        (void)!write(pfd[1], &st, sizeof st);
        // The child is a copy of the test process, so it must leave without running exit handlers
        // or flushing stdio buffers copied from the parent.
        _exit(0);
    }
    // With the parent's write end closed, a child that dies without writing gives end of file
    // below and the status stays -1, where the read would otherwise block.
    close(pfd[1]);
    // The answer is typed only once the prompt has switched echo off.
    for (int i = 0; i < 500; ++i) {
        // Anything typed while echo is still on would show on the screen and fail the caller's
        // check. The wait is bounded at 500 times 10 ms, about five seconds.
        struct termios t;
        if (tcgetattr(master, &t) == 0 && !(t.c_lflag & ECHO)) break;
        usleep(10000);
    }
    if (typed) (void)!write(master, typed, std::strlen(typed));
    else close(master);
    tbs_status_t st = -1;
    if (read(pfd[0], &st, sizeof st) != sizeof st) st = -1;
    close(pfd[0]);
    char buf[4096];
    ssize_t n;
    if (typed) {
        // The status has been read by now, so the prompt is already out. Reading stops after 200
        // ms of silence or when the read fails. After a hang-up the master is closed and there is
        // nothing to read.
        struct pollfd p = {master, POLLIN, 0};
        while (poll(&p, 1, 200) > 0 && (n = read(master, buf, sizeof buf)) > 0) screen->append(buf, size_t(n));
        close(master);
    }
    int status;
    waitpid(pid, &status, 0);
    return st;
}

TEST_F(RgyAdmin, APromptedPassword) {
    set_password("opensesame");
    // The calls field is the number of access checks that may reach the broker. "opensesame" has
    // 10 characters and a buffer of 8 holds 7 and the null, so that row fails without a call. With
    // 64 bytes the same answer is sent once.
    struct row {
        const char *typed;
        size_t size;
        tbs_status_t want;
        unsigned calls;
    } rows[] = {
        {"\n", 64, TBS_ST_ERROR, 0},           // nothing typed
        {nullptr, 64, TBS_ST_ERROR, 0},        // the terminal hung up
        {"opensesame\r", 8, RGY_ST_INVALID, 0}, // more than the caller's buffer holds
        {"opensesame\r", 64, 0, 1},
        {"letmein\n", 64, RGY_ST_DENIED, 1},
    };
    for (const row &r : rows) {
        unsigned before = a_->calls(RGY_PROC_CHK_ACCESS);
        std::string screen;
        EXPECT_EQ(prompted(r.typed, r.size, &screen), r.want) << (r.typed ? r.typed : "hang-up");
        EXPECT_EQ(a_->calls(RGY_PROC_CHK_ACCESS), before + r.calls);
        if (r.typed) {
            EXPECT_NE(screen.find("Registry password: "), std::string::npos) << screen;
            EXPECT_EQ(screen.find("opensesame"), std::string::npos) << screen;  // no echo
        }
    }
}

}  // namespace
