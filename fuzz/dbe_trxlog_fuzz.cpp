// The transaction log as auto-recovery reads it: a log the engine wrote at
// a commit, or damaged, or any file, is replayed into the database's files
// or refused, and looked at as another database's log; what it leaves is
// read back.  Names in the log's header name files of the database
// directory only.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "fuzz/support/fuzz_engine.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_taf.h"
#include "lib/db/engine/dbe_task.h"
#include "lib/db/engine/dbe_trx.h"
#include "lib/db/engine/dbe_trxlog.h"

std::vector<fuzz_bytes> fuzz_seeds() {
    std::vector<fuzz_bytes> out;
    // A commit that spills (a small cache, every record changed); the log
    // keeps its last transaction.
    fuzz_engine_restore();
    pid_t p = fork();
    if (p == 0) {
        d_setpages(4, 2);
        if (d_open_db("f", "o", nullptr) != 0 || d_begin_trans("seed", nullptr) != 0) _exit(1);
        for (int32_t st = d_first_of_type(FZ_REC_OBJ, nullptr, 0); st == 0; st = d_next_of_type(nullptr, 0)) {
            int32_t v = 7;
            d_write_field(FZ_FLD_WHEN, &v, nullptr, 0);
        }
        fz_obj o{};
        std::strcpy(o.name, "added");
        d_create_record(FZ_REC_OBJ, &o, nullptr, 0);
        d_commit_trans(nullptr);
        _exit(0);
    }
    int status = 0;
    waitpid(p, &status, 0);
    out.push_back(fuzz_read_file(fuzz_engine_db().dir + "/kestrel.log"));
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_engine_restore();
    fuzz_bytes log(data, data + size);
    if (log.size() >= 2) {
        int n = int16_t(log[0] | log[1] << 8);
        for (int i = 0; i < n; ++i) {
            size_t at = 6 + size_t(i) * O_FILE_ENTRY + 2;
            if (at >= log.size()) break;
            fuzz_engine_confine(log.data() + at, std::min<size_t>(1025, log.size() - at));
        }
    }
    fuzz_engine_put("fz.log", log.data(), log.size());
    // The same bytes in another directory: looked at as another database's log.
    mkdir((fuzz_engine_db().dir + "/elsewhere").c_str(), 0700);
    fuzz_engine_put("elsewhere/fz.log", log.data(), log.size());
    if (d_open_db("f", "o", nullptr) != 0) return 0;
    taf_log_is_foreign("elsewhere/fz.log");
    taf_recover_log("fz.log", nullptr);
    d_close_db(nullptr);
    if (d_open_db("f", "o", nullptr) != 0) return 0;
    fuzz_engine_walk();
    d_close_db(nullptr);
    return 0;
}
