// The account directory's fixture file: read from any text, then asked by
// name, SID and uid, for group memberships, and through the platform
// layer's account and domain lookups that answer from it.
#include <cstdlib>
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "platform/accounts.h"
#include "nt/lib/nt_account.h"
#include "nt/lib/nt_domain.h"
#include "nt/lib/nt_sid.h"

namespace {

// Loads the input as the account directory, then uses each account it yields as the key for
// lookups by name, SID and uid, first in the directory itself and then in the nt layer above it.
// Results are mostly ignored: the lookups just have to cope with whatever the file said. The
// fixture below is the one seed.
const char kFixture[] =
    "# a machine in a domain\n"
    "account-domain|HOST1|S-1-5-21-10-20-30\n"
    "primary-domain|CORP|S-1-5-21-1-2-3\n"
    "trusted-domain|PARTNER|S-1-5-21-7-8-9|0x100000\n"
    "trusted-domain|OTHER|S-1-5-21-4-5-6|\n"
    "account|user|CORP|alice|S-1-5-21-1-2-3-1001|513|Alice A|/home/alice|tester|uid=1001\n"
    "account|group|CORP|staff|S-1-5-21-1-2-3-513|0|||gid=100\n"
    "account|alias|HOST1|admins|S-1-5-21-10-20-30-544\n"
    "member|CORP\\staff|CORP\\alice\n"
    "member|HOST1\\admins|CORP\\alice|disabled\n"
    "sid-history|CORP\\alice|S-1-5-21-9-9-9-1001\n"
    "token|CORP\\alice\r\n";

}  // namespace

// The - 1 leaves the string's terminating NUL out of the seed.
std::vector<fuzz_bytes> fuzz_seeds() { return {fuzz_bytes(kFixture, kFixture + sizeof kFixture - 1)}; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string path = fuzz_write_file("accounts.conf", data, size);
    // The path must be set before the reload that reads it. The flush then drops nt-layer answers
    // cached from the previous input.
    setenv("ORVO_ACCOUNTS_FILE", path.c_str(), 1);
    host_accounts_reload();
    ntp_flush_account_caches();
    const host_directory_t &d = host_accounts();
    for (const host_account_t &a : d.accounts) {
        host_account_by_name(a.domain, a.name);
        host_account_by_sid(a.sid);
        host_account_by_bare_name(a.name);
        // Cast to the unsigned uid_t, -1 would turn into the largest id, so negative uids are not
        // looked up.
        if (a.uid >= 0) host_account_by_uid(uid_t(a.uid));
        const host_account_t *found = host_account_by_sid(a.sid);
        if (found) host_account_groups(found);
        nt_sid_t sid[NT_SID_MAX];
        // Names from the input can be longer than 32 bytes, which also exercises the lookups'
        // handling of short buffers.
        char domain[32], name[32];
        std::string qualified = a.domain + "\\" + a.name;
        char full[322];
        int type = 0;
        nt_lookup_account_name_local(qualified.c_str(), sid, sizeof sid, domain, sizeof domain, &type, full);
        nt_sid_t *parsed = nullptr;
        // The SID text comes from the input and may not parse. The parsed copy is owned here and
        // freed after its last use.
        if (nt_str_to_sid(a.sid.c_str(), &parsed) == 0 && parsed) {
            int use = 0;
            ntp_lookup_account_sid(parsed, name, sizeof name, domain, sizeof domain, &use);
            nt_get_user_info_by_sid(parsed);
            nt_sid_is_account_domain(parsed);
            nt_sid_in_own_domains(parsed);
            nt_free_sid(parsed);
        }
        nt_get_user_info_by_name(qualified.c_str());
        nt_user_groups_t *groups = nullptr;
        nt_get_user_groups_by_name(qualified.c_str(), &groups);
        // The call's result is not looked at, so the null set beforehand tells whether there is a
        // list to free.
        if (groups) nt_free_user_groups(groups);
    }
    char buf[64];
    nt_get_account_domain_name(buf, sizeof buf);
    nt_get_primary_domain_name(buf, sizeof buf);
    host_token_user();
    unsetenv("ORVO_ACCOUNTS_FILE");
    return 0;
}
