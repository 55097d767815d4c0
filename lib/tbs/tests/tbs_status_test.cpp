/*
 * Checks the conversions between status codes, error numbers and message text, and the logging
 * calls that use the message tables. The first tests compare tbs_strerror with a list of expected
 * texts, and with imsg_strerror for codes that stand for error numbers. Later ones pin the numeric
 * mappings in both directions, which are not exact inverses. The TbsLog tests write real log files
 * under a root shared by the whole fixture, so they search for their own text instead of comparing
 * entire files.
 */
#include "include/tbs_status.h"

#include "include/ks_errno.h"
#include "lib/ks/imsg.h"
#include "lib/ks/imsg_log.h"
#include "lib/tbs/tests/support/host_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

struct status_text { tbs_status_t status; int index; const char *text; };

// Every status with a catalogue text, with the catalogue index it uses.
const status_text status_texts[] = {
    {1001, 10, "error detected by Korvel subsystem"},
    {1002, 11, "Korvel object not found"},
    {1003, 12, "not a Korvel object"},
    {1004, 13, "timed out trying to communicate with Korvel remote server"},
    {1005, 14, "reference to non-existent Korvel object"},
    {1007, 55, "incompatible versions of Korvel software and/or databases"},
    {1008, 56, "unknown error in sightd"},
    {1009, 57, "unknown error in VOB"},
    {1010, 58, "unknown error in VOB database"},
    {1011, 59, "unknown error in NIMFS file system"},
    {1012, 60, "no configuration specification set"},
    {1013, 61, "directory not selected in configuration specification"},
    {1014, 53, "no version selected in configuration specification"},
    {1015, 62, "view cleartext fetch failure"},
    {1016, 63, "VOB unknown to sightd"},
    {1017, 64, "VOB has been renamed or recreated"},
    {1018, 65, "view has been renamed or recreated"},
    {1019, 66, "VOB database needs recovery"},
    {1020, 67, "VOB database is locked"},
    {1022, 79, "view database needs recovery"},
    {1023, 80, "view database needs reformatting"},
    {1024, 81, "VOB database needs reformatting"},
    {1025, 95, "error in configuration specification"},
    {1026, 102, "registry has been modified"},
    {1027, 103, "replay of VOB operation already done"},
    {1028, 104, "unable to replay VOB operation because of missing input"},
    {1029, 105, "specified host is not a registry server"},
    {1031, 107, "database timed out"},
    {1032, 109, "operation requires a view"},
    {1033, 115, "success, with exception"},
    {1034, 119, "error detected by Korvel subsystem (container modified by another process)"},
    {1035, 120, "error detected by Korvel subsystem (retryable during Farstead replay)"},
    {1036, 121, "view storage directory or control files unavailable --\nadditional information may be present in the view server host's view log"},
    {1037, 122, "view contact error - view unavailable"},
    {1038, 123, "checkouts prevent the operation completing"},
    {1039, 124, "the requested operation is denied"},
    {1040, 125, "object locks prevent the operation completing"},
    {1041, 126, "not the master of the object"},
    {1043, 131, "The feature level of the VOB family is not high enough to permit this operation.\n"},
    {1044, 136, "The replica that you are trying to connect to has been marked as not having IP connectivity."},
    {1045, 141, "object is a TQX object"},
    {1046, 166, "the operation was canceled while in progress"},
    {1047, 167, "object mastership has transferred to the requesting replica"},
    {1048, 170, "object is not the last version on the branch"},
    {1049, 173, "RPC XID stale - older than last seen on transport address"},
    {1050, 177, "database updated but a file system operation failed"},
    {1101, 143, "error detected by synchronization management server"},
    {1102, 144, "synchronization management server memory exhausted"},
    {1103, 145, "internal error in synchronization management server"},
    {1104, 152, "internal error in synchronization management server due to an invalid function argument"},
    {1105, 146, "error detected by synchronization management server's database subsystem"},
    {1106, 147, "could not find a required object in the synchronization management server's database"},
    {1107, 148, "error in synchronization management server database: no more space in the filesystem holding its syncmgrdb directory"},
    {1108, 149, "synchronization management server is not active"},
    {1109, 150, "synchronization management server is shutting down"},
    {1110, 151, "synchronization management server has reached the limit of export jobs that it can activate"},
    {1111, 174, "RPC reply too big for UDP transport"},
    {1112, 175, "Access control list too long, storage pool file system misconfigured for ACLs, or unknown user/group in ACL"},
    {1113, 176, "Access control list too long to send in RPC over UDP transport"},
    {100001, 163, "cannot login to the server"},
    {100002, 165, "unable to process request: session expired"},
    {100003, 153, "config spec needs to be synchronized with the stream"},
    {100004, 156, "activity already exists"},
    {100005, 160, "stream already exists"},
    {100006, 154, "must merge the latest version into the checkout before checking it in"},
    {100007, 158, "client is too old for this server. Please upgrade client software"},
    {100008, 159, "client is too new for this server. Please revert client software"},
    {100009, 155, "checkout version is not LATEST on the branch"},
    {100010, 164, "version discordance detected"},
    {100011, 157, "VOB was reformatted. Client version tree data is invalid"},
    {100012, 161, "unable to start deliver - the list of activities to deliver is invalid"},
    {100013, 162, "the proposed configuration change to the stream is invalid"},
    {100014, 168, "Deliver in progress"},
    {100015, 169, "Deliver from project integration stream not allowed"},
    {100022, 171, "server too busy to perform the operation"},
    {100023, 172, "unable to encode character"},
};

// Expected text for a code that has none: 1006 gives Unrecognized status "1006" (from a newer
// server?).
std::string unrecognized(tbs_status_t st) {
    return "Unrecognized status \"" + std::to_string(st) + "\" (from a newer server?)";
}

// Checks each text twice, through tbs_strerror and straight from the table, so a wrong
// status-to-index mapping can be told from a changed text. Indexes do not follow status order:
// 1013 uses 61 while 1014 uses 53.
TEST(TbsStatus, EveryListedStatusHasItsText) {
    const imsg_msg_table_t *t = _tbs_cmsg_tbs_msg_table_adr();
    for (const auto &c : status_texts) {
        EXPECT_STREQ(tbs_strerror(c.status), c.text) << c.status;
        EXPECT_STREQ(t->formats[c.index], c.text) << c.status;
    }
}

TEST(TbsStatus, TablesHaveTheirShape) {
    const imsg_msg_table_t *m = _tbs_cmsg_tbs_msg_table_adr();
    const imsg_msg_table_t *s = _tbs_tbs_msg_table_adr();
    EXPECT_STREQ(m->library, "tbs_lib");
    EXPECT_STREQ(m->subsystem, "tbs");
    EXPECT_EQ(m->set, 1);
    EXPECT_EQ(m->count, 178);
    EXPECT_EQ(s->set, 3);
    EXPECT_EQ(s->count, 36);
    EXPECT_EQ(m->ids[0], 1);
    // Ids have gaps, so an id is not simply index + 1: index 0 holds id 1, but index 87 holds 89
    // and index 140 holds 149.
    EXPECT_EQ(m->ids[87], 89);
    EXPECT_EQ(m->ids[140], 149);
    EXPECT_EQ(s->ids[35], 39);
    EXPECT_STREQ(s->formats[35], "Testfixes detected:\n");
    // Emphasis markers are part of the stored text.
    EXPECT_STREQ(m->formats[33],
                 "\x01\x01" "1BINTERNAL ERROR\x01\x01" "0B detected and logged in \"%s\".\n");
    // The literal is split after \x01 because a hex escape takes every hex digit that follows; in
    // one piece, \x011B would be read as a single, too large escape.
    EXPECT_STREQ(m->formats[137], "Cannot access VOB containing replica \x01\x01" "1B\"%s\"\x01\x01"
                                  "0B: %s\n");
}

TEST(TbsStatus, ErrnoRangesUseTheErrorNumberText) {
    std::string eio = imsg_strerror(KS_EIO);
    EXPECT_EQ(tbs_strerror(1053), eio);  // no text of its own: maps to EIO
    EXPECT_EQ(tbs_strerror(-1), eio);
    EXPECT_EQ(tbs_strerror(1055), eio);
    EXPECT_EQ(tbs_strerror(1084), std::string(imsg_strerror(KS_ENAMETOOLONG)));
    EXPECT_EQ(tbs_strerror(0), std::string(imsg_strerror(0)));
    // 0, -7 and 13 are looked up as they are, while -1 above gets the EIO text.
    EXPECT_EQ(tbs_strerror(-7), std::string(imsg_strerror(-7)));
    EXPECT_EQ(tbs_strerror(13), std::string(imsg_strerror(KS_EACCES)));
    // Winsock numbers travel as their mirrors (1083, 1087, 1089), not as is.
    EXPECT_EQ(tbs_strerror(10054), unrecognized(10054));
    EXPECT_EQ(tbs_strerror(1087), std::string(imsg_strerror(KS_WSAESTALE)));
    // If imsg_strerror returned just the number, the comparisons above would still pass, so this
    // rules that out.
    EXPECT_NE(eio, "5");
}

// These codes lie in the holes and just past the edges of the listed ranges, such as 1114 after
// 1113 and 100024 after 100023. Codes like 1053 are not among them, since they borrow an error
// number's text.
TEST(TbsStatus, UnknownCodesAreUnrecognized) {
    for (tbs_status_t st : {1006, 1021, 1030, 1042, 1090, 1100, 1114, 100016, 100017, 100018,
                            100019, 100020, 100021, 100024, 2000000000})
        EXPECT_EQ(tbs_strerror(st), unrecognized(st)) << st;
}

// A returned text lasts only until the same thread's next tbs_strerror call, so a caller that
// needs two texts must copy the first.
TEST(TbsStatus, TextsArePerThread) {
    const char *a = tbs_strerror(1002);
    const char *b = tbs_strerror(1004);
    EXPECT_EQ(a, b);  // same buffer, first text overwritten
    EXPECT_STREQ(a, "timed out trying to communicate with Korvel remote server");

    const char *mine = tbs_strerror(1002);
    std::string other_text;
    const char *other = nullptr;
    std::thread([&] {
        other = tbs_strerror(1003);
        // Copied inside the thread, before the next call overwrites the buffer and before the
        // thread ends; after join only the address in other is used.
        other_text = other;
        tbs_strerror(1090);
    }).join();
    EXPECT_NE(mine, other);
    EXPECT_STREQ(mine, "Korvel object not found");
    EXPECT_EQ(other_text, "not a Korvel object");
}

// Plain error numbers pass through (13, 999, -7), while -1 and the raw Winsock number 10054 become
// 5. Many codes are 1050 plus the number, such as 1063 for 13, but 1084 gives 38 and 1088 gives
// 16. Several statuses can share one number, as 1020, 1022 and 1080 share 30.
TEST(TbsStatus, StatusToErrno) {
    struct { tbs_status_t st; int err; } cases[] = {
        {0, 0}, {-1, 5}, {-7, -7}, {999, 999}, {13, 13}, {10054, 5},
        {1012, 2}, {1014, 2}, {1052, 2}, {1013, 10070}, {1016, 10070}, {1017, 10070},
        {1087, 10070}, {1020, 30}, {1022, 30}, {1080, 30}, {1023, 5}, {1024, 5},
        {1025, 5}, {1031, 5}, {1055, 5}, {1046, 105}, {1051, 1}, {1056, 6},
        {1062, 12}, {1102, 12}, {1063, 13}, {1067, 17}, {1068, 18}, {1069, 19},
        {1070, 20}, {1071, 21}, {1072, 22}, {1104, 22}, {1077, 27}, {1078, 28},
        {1107, 28}, {1081, 31}, {1083, 10062}, {1084, 38}, {1085, 41}, {1088, 16},
        {1089, 10046}, {1000, 5}, {1001, 5}, {1053, 5}, {100001, 5},
    };
    for (auto c : cases) EXPECT_EQ(tbs_status2errno(c.st), c.err) << c.st;
}

// Converts each number to a status and back again. The trip is exact except for 114: both 114 and
// 10062 become 1083, and 1083 can return only one of them, 10062.
TEST(TbsStatus, ErrnoToStatusAndBack) {
    struct { int err; tbs_status_t st; } cases[] = {
        {1, 1051}, {2, 1052}, {5, 1055}, {6, 1056}, {12, 1062}, {13, 1063},
        {16, 1088}, {17, 1067}, {18, 1068}, {19, 1069}, {20, 1070}, {21, 1071},
        {22, 1072}, {27, 1077}, {28, 1078}, {30, 1080}, {31, 1081}, {38, 1084},
        {41, 1085}, {105, 1046}, {114, 1083}, {10062, 1083}, {10046, 1089},
        {10070, 1087},
    };
    for (auto c : cases) {
        EXPECT_EQ(tbs_errno2status(c.err), c.st) << c.err;
        EXPECT_EQ(tbs_status2errno(c.st), c.err == KS_ELOOP ? KS_WSAELOOP : c.err) << c.err;
    }
    // Numbers without a status of their own give the general 1001, and so does 0, so a caller has
    // to handle success before converting. Going back, 1001 gives 5, and the first number is lost.
    for (int err : {0, 3, 4, 36, 108, 10054, -1})
        EXPECT_EQ(tbs_errno2status(err), 1001) << err;
}

// The host root, with its log directory, for the logging tests.
class TbsLog : public ::testing::Test {
protected:
    // googletest runs this once, before the first TbsLog test, so the log files keep what earlier
    // tests of the fixture wrote.
    static void SetUpTestSuite() { root = tbs_test_host_root(); }
    // Returns the whole log file as it stands on disk. A file that cannot be opened gives an empty
    // string, so a search for expected text then fails as an ordinary check.
    static std::string read(const std::string &leaf) {
        std::ifstream f(root + "/var/log/" + leaf);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static std::string root;
};
std::string TbsLog::root;

// One call writes to two places: the location line and the formatted message go to error_log, and
// a notice naming that log goes to stderr.
TEST_F(TbsLog, InternalErrorLeavesItsLines) {
    testing::internal::CaptureStderr();
    tbs_log_int_error("libdb", _tbs_cmsg_tbs_msg_table_adr(), 46, "lib/db/api/db_open.cpp", 417,
                      nullptr, "d_open", "no such file");
    std::string said = testing::internal::GetCapturedStderr();
    std::string log = read("error_log");
    EXPECT_NE(log.find("Internal Error detected in \"lib/db/api/db_open.cpp\" line 417\n"),
              std::string::npos) << log;
    auto at = log.find("Internal Error detected");
    auto msg = log.find("Operation \"d_open\" failed: no such file.\n");
    ASSERT_NE(msg, std::string::npos) << log;
    EXPECT_LT(at, msg);
    // The bare words are enough here; in the stored text emphasis markers surround them.
    EXPECT_NE(said.find("INTERNAL ERROR"), std::string::npos) << said;
    EXPECT_NE(said.find(root + "/var/log/error_log"), std::string::npos) << said;
}

// Passing &log leaves error_log open and hands its stream to the caller, who may add lines below
// the message and then ends the entry with imsg_end_log_file.
TEST_F(TbsLog, InternalErrorCanLeaveTheLogOpen) {
    FILE *log = nullptr;
    testing::internal::CaptureStderr();
    tbs_log_int_error("xdr/hubd", _tbs_cmsg_tbs_msg_table_adr(), 35, "a.cpp", 7, &log);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(log, nullptr);
    std::fputs("caller's extra line\n", log);
    // Has to come before read: text still held in the stream's buffer might not be in the file
    // yet.
    imsg_end_log_file();
    std::string text = read("error_log");
    // Finds this test's own entry by file name and line, then searches for the message from there
    // on, since an earlier test may have left other entries in the same log.
    auto at = text.find("Internal Error detected in \"a.cpp\" line 7\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(text.find("Unexpected error.\ncaller's extra line\n", at), std::string::npos) << text;
}

// The path /vobs/x appears in no other TbsLog test, so its absence from error_log shows that this
// failure was not written there as well.
TEST_F(TbsLog, AccessFailureGoesToTheAccessLog) {
    tbs_log_access_failure("credmap/clnt", _tbs_cmsg_tbs_msg_table_adr(), 25, "/vobs/x",
                           "Permission denied");
    EXPECT_NE(read("access_log").find("Unable to access \"/vobs/x\": Permission denied.\n"),
              std::string::npos);
    EXPECT_EQ(read("error_log").find("/vobs/x"), std::string::npos);
}

}  // namespace
