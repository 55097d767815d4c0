// The host's database tunables file, db.conf: any bytes read as option
// lines set every tunable to a value of its range, and a file that changes
// between reads is applied from the defaults again.
#include <sys/stat.h>

#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/db/core/db__stats.h"
#include "lib/db/api/db_conf.h"
#include "lib/tbs/tbs_product.h"

namespace {

std::string conf_path() {
    char path[1024];
    tbs_product_host_config_dir(path, "db.conf");
    return path;
}

void check_ranges() {
    FUZZ_CHECK(db_transaction_timeout >= 240);
    FUZZ_CHECK(db_deadman_timeout > 0);
    FUZZ_CHECK(db_stats_state.stats_rpc_time >= 0);
    int32_t j = db__conf_journal_file_limit();
    FUZZ_CHECK(j == 0 || j >= 5000000);
    FUZZ_CHECK(suppress_str_file_dsync == 0 || suppress_str_file_dsync == 1);
    FUZZ_CHECK(db_warden_path == nullptr);
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    return fuzz_texts({
        "-timeout 600\n-deadman 0\n-taf_sleep 20\n-taf_retries 5\n",
        "-collect 30\r\n-cache\n-retain\n-locks_held 10\n-locks_wait\n-rpc_time 250\n",
        "-journal_file_limit 100\n-suppress_dsync\n-warden_path /x\n-bogus 1\n  -timeout   0  \n",
        "-deadman -5\n-rpc_time -1\n-timeout 99999999999\n-rpc_time\n",
    });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = (fuzz_product_host(), fuzz_quiet_messages(), true);
    (void)once;
    std::string path = conf_path();
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    db__conf_reset_for_tests();
    db_refresh_db_conf();
    check_ranges();
    // The same file read again after the defaults: the same tunables.
    int32_t timeout = db_transaction_timeout, deadman = db_deadman_timeout, sleep = db_taf_sleep,
            retries = db_taf_retries, journal = db__conf_journal_file_limit();
    db_stats_state_t stats = db_stats_state;
    db__conf_reset_for_tests();
    db__conf_refresh_once();
    FUZZ_CHECK(timeout == db_transaction_timeout && deadman == db_deadman_timeout && sleep == db_taf_sleep &&
               retries == db_taf_retries && journal == db__conf_journal_file_limit());
    FUZZ_CHECK(std::memcmp(&stats, &db_stats_state, sizeof stats) == 0);
    return 0;
}
