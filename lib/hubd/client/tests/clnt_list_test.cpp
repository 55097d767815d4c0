// The client list file and the local host's description.
#include "lib/hubd/client/clnt_list.h"
#include "lib/hubd/client/tests/support/hubd_env.h"

#include "lib/ks/date.h"
#include "lib/ks/sysutl.h"
#include "lib/tbs/tbs_product.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The address must be numeric text, and ai_addrlen sets how much is copied, so IPv4 and IPv6
// socket addresses both fit through the same code. The hostname is borrowed, not copied: the
// string passed in must outlive the entry, as the literals used here do.
clnt_entry_t entry(const char *address, const char *hostname, int64_t registry_time) {
    clnt_entry_t e{};
    addrinfo *res = nullptr;
    EXPECT_EQ(sysutl_host_addr_numeric(address, &res), 0);
    std::memcpy(&e.address, res->ai_addr, res->ai_addrlen);
    freeaddrinfo(res);
    e.info.hostname = const_cast<char *>(hostname);
    e.registry_time = registry_time;
    return e;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ClntList, FileOfTwoEntries) {
    const hubd_test_env &env = hubd_env();
    // The second address is an IPv4-mapped IPv6 one, and the file is expected to show it as plain
    // 192.0.2.7. A registry time of 0 leaves the -registry field out, as the first entry shows.
    clnt_entry_t e[2] = {entry("198.51.100.3", "alpha", 0), entry("::ffff:192.0.2.7", "beta", 1600000000)};
    e[1].info.product = const_cast<char *>("Korvel");
    e[1].info.region = const_cast<char *>("east");
    // This field and first_time are set only to prove that neither reaches the file: the whole
    // text is compared below.
    e[1].info.reserved = const_cast<char *>("never written");
    e[1].info.options = const_cast<char *>("-no_servers");
    e[1].first_time = 5;
    std::string path = env.root / "clients";
    ASSERT_EQ(clnt_list_write_file(path.c_str(), 2, e), 0);
    // Options go last, as they stand, with no key and no closing semicolon; an entry without
    // options ends in a semicolon. The registry date is built with the library's own formatter, so
    // the test does not fix the date's form.
    std::string want = "-dbversion=1.0;\n"
                       "-address=198.51.100.3;-hostname=alpha;\n"
                       "-address=192.0.2.7;-hostname=beta;-product=Korvel;-region=east;-registry=" +
                       std::string(date_fmt_token_date_time(1600000000)) + ";-no_servers\n";
    EXPECT_EQ(read_file(path), want);
    // Written again, the file is replaced.
    ASSERT_EQ(clnt_list_write_file(path.c_str(), 1, e), 0);
    // The same array with a count of 1 yields only the first entry, so nothing of the longer
    // earlier file is left behind.
    EXPECT_EQ(read_file(path), "-dbversion=1.0;\n-address=198.51.100.3;-hostname=alpha;\n");
}

TEST(ClntList, BadArgumentsAndUnwritableFiles) {
    const hubd_test_env &env = hubd_env();
    clnt_entry_t e = entry("198.51.100.3", "alpha", 0);
    std::string path = env.root / "c";
    // An empty list, a null array and a null path share status 1072, distinct from the 1052 of a
    // file that cannot be opened.
    EXPECT_EQ(clnt_list_write_file(path.c_str(), 0, &e), 1072);
    EXPECT_EQ(clnt_list_write_file(path.c_str(), 1, nullptr), 1072);
    EXPECT_EQ(clnt_list_write_file(nullptr, 1, &e), 1072);
    std::string missing = env.root / "no/such/dir/c";
    testing::internal::CaptureStderr();
    EXPECT_EQ(clnt_list_write_file(missing.c_str(), 1, &e), 1052);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to open file \"" + missing + "\""), std::string::npos) << err;
}

TEST(ClntList, AnAddressOfAnUnknownFamilyIsStillWritten) {
    // The zeroed entry has address family 0, for which no numeric text exists. The writer puts a
    // placeholder in the field, reports on stderr and still completes the line.
    clnt_entry_t e{};
    e.info.hostname = const_cast<char *>("gamma");
    char *text = nullptr;
    size_t size = 0;
    // The buffer and size of open_memstream are dependable only after a flush or close, so fclose
    // comes before the text is checked; the buffer is then the caller's to free.
    FILE *f = open_memstream(&text, &size);
    testing::internal::CaptureStderr();
    clnt_list_write_entry(f, &e);
    std::string err = testing::internal::GetCapturedStderr();
    fclose(f);
    EXPECT_STREQ(text, "-address=<unresolvable numeric address>;-hostname=gamma;\n");
    EXPECT_NE(err.find("Operation \"sysutl_host_numeric\" failed: Unable to resolve numeric "
                       "hostname and port."),
              std::string::npos) << err;
    free(text);
}

TEST(ClntList, LocalHostDescription) {
    const hubd_test_env &env = hubd_env();
    clnt_hostinfo_t info{};
    env.set_server_component(true);
    ASSERT_EQ(clnt_list_get_local_hostinfo(&info), 0);
    EXPECT_STREQ(info.hostname, sysutl_myhostname());
    EXPECT_STREQ(info.product, tbs_product_name());
    EXPECT_STREQ(info.version, tbs_product_version());
    EXPECT_NE(info.osname, nullptr);
    EXPECT_EQ(info.registry_host, nullptr);
    EXPECT_EQ(info.region, nullptr);
    EXPECT_EQ(info.options, nullptr);
    // The same info is filled a second time: without the server component the options change from
    // null to -no_servers, the text a list entry carries at its end.
    env.set_server_component(false);
    ASSERT_EQ(clnt_list_get_local_hostinfo(&info), 0);
    EXPECT_STREQ(info.options, "-no_servers");
    env.set_server_component(true);
}

}  // namespace
