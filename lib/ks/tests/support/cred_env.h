// A host of its own for credential tests: a temporary host root with a
// small account directory and fresh shared-memory areas.
#pragma once

#include "platform/accounts.h"
#include "lib/ks/credutl.h"
#include "lib/ks/shmem.h"
#include "nt/lib/nt_cache.h"
#include "nt/lib/nt_domain.h"
#include "nt/lib/nt_priv.h"
#include "tests/common/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

namespace cred_test {

// HOST is the account domain, CORP the primary domain.
inline const char kAccounts[] =
    "account-domain|HOST|S-1-5-21-1-2-3\n"
    "primary-domain|CORP|S-1-5-21-10-20-30\n"
    "account|user|CORP|alice|S-1-5-21-10-20-30-1001|513|Alice Smith|"
    "/home/a-very-long-home-directory-name-that-passes-fifty-characters||uid=1001\n"
    "account|group|CORP|Domain Users|S-1-5-21-10-20-30-513|\n"
    "account|group|CORP|Staff|S-1-5-21-10-20-30-1100|\n"
    "account|user|HOST|bob|S-1-5-21-1-2-3-1002|513|Bob||\n"
    "account|group|HOST|korvel|S-1-5-21-1-2-3-2000|\n"
    "member|CORP\\Staff|CORP\\alice\n"
    "token|CORP\\alice\n";

struct host_env {
    orvo_test::host_root dir{"credutl_"};
    std::string root = dir.path();
    explicit host_env(const char *accounts = kAccounts) {
        dir.make_dirs("var/cache");
        if (const char *b = getenv("ORVO_ACCOUNTS_FILE")) had_accounts = true, accounts_before = b;
        std::string f = root + "/accounts";
        std::ofstream(f) << accounts;
        setenv("ORVO_ACCOUNTS_FILE", f.c_str(), 1);
        reload();
    }
    static void reload() {
        host_accounts_reload();
        ntp_domain_reset();
        nt_flush_identity_caches();
        ntcreds_reset();
    }
    bool had_accounts = false;
    std::string accounts_before;
    ~host_env() {
        // The accounts file goes with the root: the one before comes back.
        if (had_accounts) setenv("ORVO_ACCOUNTS_FILE", accounts_before.c_str(), 1);
        else unsetenv("ORVO_ACCOUNTS_FILE");
        host_accounts_reload();
        ntcreds_reset();
        ntp_caches_reset();
        for (int global : {1, 0}) {
            shmem_area_t *a = nullptr;
            if (shmem_create_area(nullptr, global, &a)) shmem_free_area(a);
        }
    }
};

inline std::string text(const credutl_sid_t &s) {
    char buf[CREDUTL_SID_STR_MAX];
    return credutl_sid_to_str(&s, buf);
}
inline credutl_sid_t sid(const char *t) {
    credutl_sid_t s{};
    credutl_str_to_sid(t, &s);
    return s;
}

}  // namespace cred_test
