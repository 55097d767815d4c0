// The administrative client against the stand-in admind, found through the
// stand-in broker of 127.0.0.2: service handles, the storage-path check,
// the retry rules, the stubs without a client, the bounded property copies
// and the broker pass-throughs.
#include "lib/vob/clients/adm_clnt.h"

#include "lib/zqrpc/zqrpc.h"

#include "lib/hubd/client/hubd_xdr.h"
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "lib/ks/sysutl.h"
#include "tests/admind/support/admind_env.h"
#include "tests/common/hex.h"
#include "tests/common/vob_storage.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace admind_test;

// What the process wrote on its standard error while the capture lived.
class stderr_capture {
public:
    // The redirection works on descriptor 2 itself, so text that bypasses the stderr stream is
    // caught as well. The flush comes first, so that text buffered earlier still goes to the
    // original destination and not into the capture file.
    stderr_capture() {
        std::fflush(stderr);
        saved_ = dup(2);
        std::snprintf(path_, sizeof path_, "/tmp/adm_stderr_XXXXXX");
        int fd = mkstemp(path_);
        dup2(fd, 2);
        close(fd);
    }
    // The file is opened afresh by its name, so reading does not move the write position behind
    // descriptor 2. The capture goes on afterwards, and a later call returns everything since the
    // constructor again.
    std::string text() {
        std::fflush(stderr);
        std::ifstream f(path_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // The flush has to come before dup2 puts the old descriptor back; otherwise text still
    // buffered would leave the capture and appear on the real standard error.
    ~stderr_capture() {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        unlink(path_);
    }

private:
    // A duplicate of the original descriptor 2, owned by the object and closed once it has been
    // put back.
    int saved_ = -1;
    // mkstemp replaces the X's in place, so after the constructor this holds the real file name
    // that text() and the destructor use.
    char path_[64];
};

// Call time-outs of a test: short while it lives, 300 s again after.
struct quick_calls {
    // Zero seconds and 200000 microseconds, 0.2 s a call, so a procedure that stays silent through
    // all its retries still ends quickly.
    explicit quick_calls(adm_handle_t *h) : h_(h) { admin_clnt_set_timeout(h->client, 0, 200000); }
    // The value set here is fixed, not the one found at construction, so an inner instance would
    // end the short time-outs of an outer one. The handle must still be live: an instance local to
    // the test body is gone before TearDown frees the handle.
    ~quick_calls() { admin_clnt_set_timeout(h_->client, 300, 0); }
    adm_handle_t *h_;
};

// Each test gets its own handle on kAdminHost. When SetUp fails, gtest skips the body but still
// runs TearDown, which then frees a null handle; that gives 0, as the service handle test checks.
class AdmClnt : public fixture {
protected:
    void SetUp() override {
        ASSERT_EQ(adm_get_handle(kAdminHost, &h_), 0);
        ASSERT_NE(h_, nullptr);
    }
    void TearDown() override { EXPECT_EQ(adm_free_handle(&h_), 0); }
    adm_handle_t *h_ = nullptr;
};

// Makes a storage directory under the environment's root with freshly generated identities, and
// hands both back so that a test can compare them with what the client reports.
std::string stg_dir(const std::string &name, tbs_uuid_t *replica, tbs_oid_t *vob) {
    std::string dir = hubd_env().root / ("vobs/" + name);
    tbs_uuid_t o;
    tbs_uuid_gen(replica);
    tbs_uuid_gen(&o);
    // The VOB's identity is generated as a UUID and copied byte for byte into the other type, so
    // the two types must agree in size and layout.
    std::memcpy(static_cast<void *>(vob), &o, sizeof o);
    char a[TBS_UUID_STR_SIZE], b[TBS_UUID_STR_SIZE];
    orvo_test::make_storage_dir(dir, tbs_uuid_to_str(replica, a), tbs_uuid_to_str(&o, b));
    return dir;
}

TEST_F(AdmClnt, ServiceHandlesTellThisHostFromAnother) {
    // Both counters are read before the loop, to show that handles for this host cost neither an
    // administrative call nor a broker lookup.
    unsigned long rpcs = adm_rpc_calls();
    unsigned finds = the().local.calls(HUBD_PROC_FIND_SERVER);
    std::string me = sysutl_myhostname();
    // Null, the empty name and the host's own name all stand for this host and must give the same
    // in-process handle.
    for (const char *host : {static_cast<const char *>(nullptr), "", me.c_str()}) {
        adm_svch_t *s = nullptr;
        // The odd starting values (7, 9 and the pointer 1) differ from each expected result, so
        // the checks pass only if the calls really write their out-parameters.
        int failed = 7;
        ASSERT_EQ(adm_get_svch(host, &s, &failed), 0) << (host ? host : "(null)");
        ASSERT_NE(s, nullptr);
        int32_t kind = 9;
        adm_handle_t *h = reinterpret_cast<adm_handle_t *>(1);
        char *name = reinterpret_cast<char *>(1);
        EXPECT_EQ(adm_get_svch_info(s, &kind, &h, &name), 0);
        EXPECT_EQ(kind, ADM_SVCH_INPROC);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(adm_free_svch(&s), 0);
        EXPECT_EQ(s, nullptr);
    }
    EXPECT_EQ(adm_rpc_calls(), rpcs);
    EXPECT_EQ(the().local.calls(HUBD_PROC_FIND_SERVER), finds);

    // Another host: a direct handle on its admind.
    adm_svch_t *s = nullptr;
    int failed = 7;
    ASSERT_EQ(adm_get_svch(kAdminHost, &s, &failed), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(s->kind, ADM_SVCH_DIRECT);
    ASSERT_NE(s->handle, nullptr);
    EXPECT_STREQ(s->host, kAdminHost);
    EXPECT_EQ(s->handle->timeout, 30);
    // The echo of 41 shows that the handle's client reaches a running admind, which a non-null
    // pointer alone would not.
    uint32_t echoed = 0;
    EXPECT_EQ(adm_direct_contact_call(41, &echoed, s->handle->client), 0);
    EXPECT_EQ(echoed, 41u);
    EXPECT_EQ(adm_free_svch(&s), 0);

    // A host without admind: 0, the flag, the out-parameter untouched.
    adm_svch_t *untouched = reinterpret_cast<adm_svch_t *>(0x1234);
    // Starting from 0, the 1 can only come from the call. As the status is 0 here too, a caller
    // has to look at the flag before using the handle.
    failed = 0;
    EXPECT_EQ(adm_get_direct_svch(kBareHost, &untouched, &failed), 0);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(untouched, reinterpret_cast<adm_svch_t *>(0x1234));
    // Unlike the call above, this one reports the missing admind in its status and sets the
    // out-parameter to null.
    adm_handle_t *none = reinterpret_cast<adm_handle_t *>(0x1234);
    EXPECT_NE(adm_get_handle(kBareHost, &none), 0);
    EXPECT_EQ(none, nullptr);

    // Frees of nothing.
    adm_svch_t *null_svch = nullptr;
    adm_handle_t *null_handle = nullptr;
    EXPECT_EQ(adm_free_svch(nullptr), 0);
    EXPECT_EQ(adm_free_svch(&null_svch), 0);
    EXPECT_EQ(adm_free_handle(nullptr), 0);
    EXPECT_EQ(adm_free_handle(&null_handle), 0);
}

TEST_F(AdmClnt, StoragePathVerdictsComeBackWithTheirIdentities) {
    tbs_uuid_t replica;
    tbs_oid_t vob;
    std::string dir = stg_dir("verdict", &replica, &vob);
    // One flipped bit is enough to make a different identity, so verdict 2 has to come from a real
    // comparison.
    tbs_oid_t other_vob = vob;
    other_vob.time_low ^= 1;
    // The parent of the directory just made: it exists, but it is no storage directory itself,
    // which gives verdict 1 rather than a failed call.
    std::string plain = hubd_env().root / "vobs";
    struct row {
        const char *what;
        const char *path;
        const tbs_oid_t *want;
        // The verdict is separate from the call's status, which is 0 in every row: 0 for a match
        // or when no VOB was named, 1 for no storage directory, 2 for another VOB's.
        int verdict;
        bool ids;
    } rows[] = {
        {"the expected VOB", dir.c_str(), &vob, 0, true},
        {"no VOB named", dir.c_str(), nullptr, 0, true},
        {"another VOB expected", dir.c_str(), &other_vob, 2, true},
        {"not a storage directory", plain.c_str(), &vob, 1, false},
    };
    for (const row &r : rows) {
        // Set afresh for each row, so that a verdict left from the row before cannot pass for this
        // one's.
        vob_stg_path_status_t verdict = -1;
        tbs_oid_t found_vob{};
        tbs_uuid_t found_replica{};
        ASSERT_EQ(adm_direct_vob_ob_vrfy_stg_path(h_, nullptr, r.path, r.want, nullptr, &verdict,
                                                  &found_vob, &found_replica),
                  0)
            << r.what;
        EXPECT_EQ(verdict, r.verdict) << r.what;
        // The identities are those found in the directory, not those asked for: the row that
        // expects other_vob still gets vob back, along with verdict 2.
        if (r.ids) {
            EXPECT_EQ(std::memcmp(&found_vob, &vob, sizeof vob), 0) << r.what;
            EXPECT_EQ(std::memcmp(&found_replica, &replica, sizeof replica), 0) << r.what;
        }
    }

    // A reply whose optional fields are absent leaves the out-parameters
    // as they were.
    ASSERT_EQ(admind().cmd("status 24 0"), "ok");
    vob_stg_path_status_t verdict = 55;
    tbs_oid_t found_vob{};
    found_vob.time_low = 0xABCD;
    EXPECT_EQ(adm_direct_vob_ob_vrfy_stg_path(h_, nullptr, dir.c_str(), &vob, nullptr, &verdict,
                                              &found_vob, nullptr),
              0);
    EXPECT_EQ(verdict, 55);
    EXPECT_EQ(found_vob.time_low, 0xABCDu);
    // The canned answer is taken back so that it does not reach later calls of procedure 24.
    ASSERT_EQ(admind().cmd("clear 24"), "ok");
}

TEST_F(AdmClnt, RetryRulesByProcedure) {
    quick_calls quick(h_);
    struct row {
        const char *what;
        uint32_t proc;
        const char *script;  // null: unscripted (unavailable)
        // A silent procedure counts the call but sends no answer, so the client runs into its
        // time-out.
        bool silent;
        tbs_status_t want;
        // Only silence is retried, and only for procedures that allow it: procedure 3 is sent once
        // and then ZQ_ERR_MAX_RETRIES times more, procedure 25 just once. An unavailable procedure
        // is never sent twice, but its status depends on the kind: ADM_ST_PROC_UNAVAIL for 22 and
        // 24, ADM_ST_RPC_ERROR for 21. A status from the server, such as 77, comes back unchanged.
        unsigned attempts;
    } rows[] = {
        {"no-retry, unavailable", 22, nullptr, false, ADM_ST_PROC_UNAVAIL, 1},
        {"no-retry, withheld by the script", 24, "noproc 24", false, ADM_ST_PROC_UNAVAIL, 1},
        {"no-retry, silent", 25, "status 25 0", true, ADM_ST_RPC_ERROR, 1},
        {"retrying, silent", 3, "status 3 0", true, ADM_ST_RPC_ERROR, 1 + ZQ_ERR_MAX_RETRIES},
        {"retrying, unavailable", 21, nullptr, false, ADM_ST_RPC_ERROR, 1},
        {"a server's status", 20, "status 20 77", false, 77, 1},
    };
    for (const row &r : rows) {
        if (r.script) ASSERT_EQ(admind().cmd(r.script), "ok");
        if (r.silent) ASSERT_EQ(admind().cmd("silent " + std::to_string(r.proc)), "ok");
        unsigned before = admind().calls(r.proc);
        tbs_status_t st = -1;
        {
            // The text is not read here; the capture only keeps messages of the failing calls out
            // of the test's output.
            stderr_capture quiet;
            switch (r.proc) {
            case 22: {
                // A failed call must leave the caller's value alone, so the 5 has to survive; the
                // verdict 7 of procedure 24 serves the same purpose.
                uint32_t value = 5;
                st = adm_direct_view_get_info(h_, "tag", nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, &value);
                EXPECT_EQ(value, 5u);
                break;
            }
            case 24: {
                vob_stg_path_status_t verdict = 7;
                st = adm_direct_vob_ob_vrfy_stg_path(h_, nullptr, "/nowhere", nullptr, nullptr,
                                                     &verdict, nullptr, nullptr);
                EXPECT_EQ(verdict, 7);
                break;
            }
            case 25: st = adm_direct_vrfy_hostname_r(h_, "a", "b", nullptr); break;
            case 3: st = adm_direct_log_close_session_if(h_, 4); break;
            case 21: st = adm_direct_rgy_undo_prep(h_, 1); break;
            case 20: st = adm_direct_rgy_prep_backup(h_, "x", nullptr); break;
            }
        }
        EXPECT_EQ(st, r.want) << r.what;
        EXPECT_EQ(admind().calls(r.proc) - before, r.attempts) << r.what;
        ASSERT_EQ(admind().cmd("clear " + std::to_string(r.proc)), "ok");
    }
}

TEST(AdmClntStubs, NoClientPrintsItsNameAndGives16) {
    // Checked first, so that the null client passed below is not backed by a current one.
    ASSERT_EQ(admin_current_client(), nullptr);
    struct timeval t = {1, 0};
    adm_log_get_req_t q{{0, 1}, 1, 2, 3};
    adm_log_get_rep_t r{};
    adm_stg_view_create_req_t cq{};
    adm_stg_view_create_rep_t cr{};
    std::string err;
    // The results are kept and checked after the block, when standard error is back in place.
    int a, b;
    {
        stderr_capture c;
        a = adm_log_get_if_V1(&q, nullptr, &r, t);
        b = adm_stg_view_create_if_V1(&cq, nullptr, &cr, t);
        err = c.text();
    }
    EXPECT_EQ(a, 16);
    EXPECT_EQ(b, 16);
    // The printed names are fixed texts and need not match the function called: the second stub
    // prints adm_stg_view_create_remote. The "(nil)" is how glibc prints a null pointer with %p.
    EXPECT_NE(err.find("adm_log_get_if:Client Handle=(nil)!"), std::string::npos) << err;
    EXPECT_NE(err.find("adm_stg_view_create_remote:Client Handle=(nil)!"), std::string::npos)
        << err;
    {
        stderr_capture c;
        EXPECT_EQ(admin_open_transport(nullptr, 0, 0), nullptr);
        EXPECT_EQ(c.text(), "admin_open_transport(): servername (nil)!\n");
    }
    EXPECT_EQ(admin_program_number(), 390523u);
    EXPECT_EQ(admin_call_timeout().tv_sec, 300);
}

// A property reply: status 0, the maximum, the length, then len bytes.
std::string prop_reply(size_t max, size_t len) {
    char w[16];
    std::string hex = "00000000";
    std::snprintf(w, sizeof w, "%08zX", max);
    hex += w;
    std::snprintf(w, sizeof w, "%08zX", len);
    hex += std::string("00000001") + w + w;
    for (size_t i = 0; i < len; ++i) {
        std::snprintf(w, sizeof w, "%08zX", 0x41 + i % 26);
        hex += w;
    }
    return hex;
}

TEST_F(AdmClnt, PropertyCopiesStayWithinTheRequestedSize) {
    struct row {
        const char *what;
        // In the first row the reply agrees with its own maximum of 100, so it decodes, and the
        // refusal comes from comparing 100 with the 40 asked for. The last row is the boundary: 8
        // bytes fill a size of 8, with no room kept for a closing zero.
        size_t max, len, size;
        tbs_status_t want;
    } rows[] = {
        {"100 bytes for 40", 100, 100, 40, ADM_ST_TOO_LONG},
        {"3 bytes for 40", 40, 3, 40, 0},
        {"exactly the size", 8, 8, 8, 0},
    };
    for (const row &r : rows) {
        ASSERT_EQ(admind().cmd("reply 34 " + prop_reply(r.max, r.len)), "ok");
        // Larger than each requested size and filled with a marker, so that a write past the
        // copied bytes shows up.
        char buf[128];
        std::memset(buf, 'x', sizeof buf);
        size_t len = 999;
        EXPECT_EQ(adm_direct_prop_get_executables_directory_if(h_, r.size, &len, buf), r.want)
            << r.what;
        if (r.want == 0) {
            EXPECT_EQ(len, r.len) << r.what;
            // The reply's letters run from A, and the longest accepted row has 8 of them, so ten
            // letters are enough to compare with.
            EXPECT_EQ(std::string(buf, r.len), std::string("ABCDEFGHIJ").substr(0, r.len))
                << r.what;
            // The byte after the copy keeps its marker: the property is plain bytes with a length,
            // and no zero is added.
            EXPECT_EQ(buf[r.len], 'x') << r.what;
        } else {
            // A refused property is not cut to fit: neither the length nor the first byte of the
            // buffer is touched.
            EXPECT_EQ(len, 999u) << r.what;
            EXPECT_EQ(buf[0], 'x') << r.what;
        }
    }
    ASSERT_EQ(admind().cmd("clear 34"), "ok");

    // The view-storage reply text, copied with its zero only when it fits.
    // Status 0, size 0, the text "/v/abc".
    ASSERT_EQ(admind().cmd("reply 44 00000000" "00000000" "00000006" "2F762F616263" "0000"), "ok");
    char out[8];
    // Six characters and the zero need 7 bytes. A size of 6 would hold the characters alone, so it
    // is refused and nothing is copied.
    for (size_t size : {size_t(7), size_t(6)}) {
        std::memset(out, 'x', sizeof out);
        tbs_status_t st = adm_direct_stg_view_create_if(h_, nullptr, "t", nullptr, nullptr, "p",
                                                        0755, nullptr, size, out);
        if (size == 7) {
            EXPECT_EQ(st, 0);
            EXPECT_STREQ(out, "/v/abc");
        } else {
            EXPECT_EQ(st, ADM_ST_TOO_LONG);
            EXPECT_EQ(out[0], 'x');
        }
    }
    ASSERT_EQ(admind().cmd("clear 44"), "ok");
}

TEST_F(AdmClnt, ClientListsComeInBatchesOwnedByTheCaller) {
    broker_proc &b = the().admin_host;
    for (int i = 0; i < 2500; ++i) {
        // The divisor 250 keeps each address part in range and each address distinct: client 0
        // ends in 0 and 1, client 250 in 1 and 1, client 2499 in 9 and 250.
        std::string r = b.cmd("client 10.1." + std::to_string(i / 250) + "." +
                              std::to_string(i % 250 + 1) + " client" + std::to_string(i) + ".test");
        ASSERT_EQ(r.rfind("ok", 0), 0u) << r;
    }
    unsigned batches = b.calls(HUBD_PROC_CLNT_LIST_GET);
    uint32_t n = 0;
    clnt_entry_t *recs = nullptr;
    ASSERT_EQ(adm_clnt_list_get(kAdminHost, 0, &n, &recs), 0);
    // The 2500 records take three calls but reach the caller as one array. The records checked
    // below lie at the start, inside and at the end, so a lost or repeated batch would shift them.
    EXPECT_EQ(b.calls(HUBD_PROC_CLNT_LIST_GET) - batches, 3u);
    ASSERT_EQ(n, 2500u);
    ASSERT_NE(recs, nullptr);
    EXPECT_STREQ(recs[0].info.hostname, "client0.test");
    EXPECT_STREQ(recs[1024].info.hostname, "client1024.test");
    EXPECT_STREQ(recs[2499].info.hostname, "client2499.test");
    adm_clnt_list_free(n, &recs);
    EXPECT_EQ(recs, nullptr);

    // One record by name, its texts the caller's.
    clnt_entry_t one{};
    // The record itself is the caller's variable, so the matching free has only its texts to
    // release, unlike the list's free, which takes the array too.
    ASSERT_EQ(adm_clnt_list_lookup(kAdminHost, "client7.test", &one), 0);
    EXPECT_STREQ(one.info.hostname, "client7.test");
    adm_clnt_list_lookup_free(&one);

    // An empty list: 0 and null.
    n = 5;
    recs = reinterpret_cast<clnt_entry_t *>(0x10);
    ASSERT_EQ(adm_clnt_list_get(kBareHost, 0, &n, &recs), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(recs, nullptr);
}

}  // namespace

namespace {

// A reply as the script's hex.
template <class T> std::string reply_hex(int (*fn)(ks_xdr_t *, T *), T *rep) {
    std::vector<char> buf(1 << 16);
    ks_xdr_t x;
    xdrmem_create(&x, buf.data(), uint32_t(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(fn(&x, rep));
    return orvo_test::to_hex(orvo_test::bytes(buf.begin(), buf.begin() + xdr_getpos(&x)));
}

// Lists, texts and credential names pass to the caller, who frees them
// with the module's frees (the sanitizer's leak check holds them to it).
TEST_F(AdmClnt, ResultsPassToTheCallerAndItsFreesReleaseThem) {
    char user[] = "alice", group[] = "staff", g1[] = "wheel", host[] = "hostA", path[] = "/v",
         tag[] = "tag";
    credutl_string_credentials_t creds{user, group, 1, {g1}};
    // The second entry has no host and no tag, to check that absent texts inside a list arrive as
    // null and that the free copes with them.
    adm_view_info_entry_t entries[2] = {{1, 2, 3, 4, host, path, tag},
                                        {0, 0, 0, 0, nullptr, path, nullptr}};
    adm_view_info_list_t list{2, entries};
    tbs_fmode_t mode = 0750;
    adm_view_get_info_rep_t vr{0, nullptr, &creds, &mode, &list, nullptr, nullptr};
    ASSERT_EQ(admind().cmd("reply 22 " + reply_hex(xdr_adm_view_get_info_rep_t, &vr)), "ok");
    credutl_string_credentials_t got{};
    adm_view_info_list_t got_list{};
    tbs_fmode_t got_mode = 0;
    tbs_uuid_t uuid = TBS_UUID_NULL;
    uuid.time_low = 9;  // absent in the reply: left as it was
    ASSERT_EQ(adm_direct_view_get_info(h_, "tag", nullptr, &uuid, &got, &got_mode, &got_list,
                                       nullptr, nullptr),
              0);
    EXPECT_EQ(uuid.time_low, 9u);
    EXPECT_EQ(got_mode, 0750u);
    EXPECT_STREQ(got.user, "alice");
    EXPECT_STREQ(got.groups[0], "wheel");
    ASSERT_EQ(got_list.count, 2u);
    EXPECT_STREQ(got_list.entries[0].tag, "tag");
    EXPECT_EQ(got_list.entries[1].host, nullptr);
    // One call releases both results and clears their pointers, so neither may be used afterwards.
    adm_view_get_info_free(h_, &got, &got_list);
    EXPECT_EQ(got.user, nullptr);
    EXPECT_EQ(got_list.entries, nullptr);

    time_t times[3] = {10, 20, 30};
    // The reply holds an optional array as a pointer to the array's pointer, hence this extra
    // variable; items_cell below does the same.
    time_t *times_cell = times;
    int32_t three = 3;
    adm_rinfo_list_rep_t lr{0, &three, &times_cell};
    ASSERT_EQ(admind().cmd("reply 26 " + reply_hex(xdr_adm_rinfo_list_rep_t, &lr)), "ok");
    int32_t n = 0;
    time_t *got_times = nullptr;
    ASSERT_EQ(adm_direct_rinfo_list(h_, "r", nullptr, nullptr, &n, &got_times), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(got_times[2], 30);
    adm_rinfo_list_free(h_, n, &got_times);
    EXPECT_EQ(got_times, nullptr);

    adm_rinfo_item_t items[2] = {{host, tag}, {nullptr, path}};
    adm_rinfo_item_t *items_cell = items;
    int32_t two = 2;
    adm_rinfo_get_rep_t gr{0, &two, &items_cell};
    ASSERT_EQ(admind().cmd("reply 28 " + reply_hex(xdr_adm_rinfo_get_rep_t, &gr)), "ok");
    adm_rinfo_item_t *got_items = nullptr;
    // n still holds 3 from the list above, so the 2 checked next has to come from this reply.
    ASSERT_EQ(adm_direct_rinfo_get(h_, 1, 2, 10, &n, &got_items), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(got_items[0].name, "hostA");
    EXPECT_STREQ(got_items[1].value, "/v");
    adm_rinfo_get_free(h_, n, &got_items);
    EXPECT_EQ(got_items, nullptr);

    // Host information straight from the broker.
    clnt_hostinfo_t info{};
    ASSERT_EQ(adm_hostinfo(kAdminHost, &info), 0);
    EXPECT_NE(info.hostname, nullptr);
    adm_hostinfo_free(&info);
    // Registry notices go to the host's broker, whose answer comes back (a
    // broker without the registry answers 1029).
    EXPECT_EQ(adm_rgy_svr_conf_change(kAdminHost, 1), 1029);
    EXPECT_EQ(adm_rgy_clnt_conf_change(kAdminHost, 1, "client.test"), 1029);
    // The scripted replies are withdrawn; the retry test, for one, counts on procedure 22 being
    // unscripted.
    for (uint32_t p : {22u, 26u, 28u}) ASSERT_EQ(admind().cmd("clear " + std::to_string(p)), "ok");
}

}  // namespace

namespace {

// The caller's credentials are mapped for the handle's host before the
// view-storage call; credentials the host cannot map send no call.
TEST_F(AdmClnt, ViewStorageCallsCarryCredentialsMappedForTheHost) {
    ASSERT_EQ(admind().cmd("reply 44 00000000" "00000000" "00000006" "2F762F6A6F65" "0000"), "ok");
    ASSERT_EQ(admind().cmd("status 45 0"), "ok");
    // The process's own credentials, which the host can map; the stranger below differs from them
    // only in the user.
    credutl_sid_credentials_t joe = credmap_test::own();
    // Calls are counted on the admind's side, so unchanged numbers after the stranger's attempts
    // show that the mapping failed before anything was sent.
    unsigned creates = admind().calls(44), deletes = admind().calls(45);
    char out[64] = "untouched";
    EXPECT_EQ(adm_stg_view_create_with_local_creds(h_, nullptr, "t", &joe, nullptr, "p", 0755,
                                                   nullptr, sizeof out, out),
              0);
    EXPECT_STREQ(out, "/v/joe");
    EXPECT_EQ(adm_stg_view_delete_with_local_creds(h_, &joe, nullptr, "p"), 0);
    EXPECT_EQ(admind().calls(44), creates + 1);
    EXPECT_EQ(admind().calls(45), deletes + 1);

    credutl_sid_credentials_t stranger = joe;
    stranger.user = credmap_test::corp(4242);
    // The successful call above wrote its path here, so the marker has to be put back before the
    // failing calls.
    std::strcpy(out, "untouched");
    {
        stderr_capture quiet;
        EXPECT_NE(adm_stg_view_create_with_local_creds(h_, nullptr, "t", &stranger, nullptr, "p",
                                                       0755, nullptr, sizeof out, out),
                  0);
        EXPECT_NE(adm_stg_view_delete_with_local_creds(h_, &stranger, nullptr, "p"), 0);
    }
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(admind().calls(44), creates + 1);
    EXPECT_EQ(admind().calls(45), deletes + 1);
    ASSERT_EQ(admind().cmd("clear 44"), "ok");
    ASSERT_EQ(admind().cmd("clear 45"), "ok");
}

}  // namespace
