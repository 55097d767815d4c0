// What the object library's benchmarks share: the failure exit, a series
// of per-round figures (median and range), the host root of a run with its
// stand-in warden, and a VOB handle on a database opened without the
// registry.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_series.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/ntregy.h"
#include "lib/vob/handle/map_cache.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/handle/vobinfo.h"
#include "tests/common/vob_storage.h"

namespace vob_bench {

inline const char *g_prog = "vob_bench";

[[noreturn]] inline void fail(const char *what, long code) {
    std::fprintf(stderr, "%s: %s (%ld)\n", g_prog, what, code);
    std::exit(1);
}

using bench::series;

// A fresh host root under /tmp for prog (its log directory, the host data
// and product home parameters, DBUSERID user), set as ORVO_HOST_ROOT.
inline std::string make_host_root(const char *prog, const char *user) {
    g_prog = prog;
    std::string tmpl = std::string("/tmp/") + prog + "_XXXXXX";
    if (!mkdtemp(tmpl.data())) fail("no temporary directory", errno);
    const std::string root = tmpl;
    setenv("ORVO_HOST_ROOT", root.c_str(), 1);
    setenv("DBUSERID", user, 1);
    setenv("ORVO_NO_NIMFS", "TRUE", 1);
    std::filesystem::create_directories(root + "/var/log");
    if (long r = ntregy_set_param(NTREGY_HOST_DATA, root.c_str(), nullptr)) fail("host data", r);
    const std::string home = std::filesystem::path(DB_DICT_DIR).parent_path().string();
    if (long r = ntregy_set_param(NTREGY_PRODUCT_HOME, home.c_str(), nullptr)) fail("product home", r);
    return root;
}

// A handle of the storage directory dir (database db, VOB oid) at the read
// intent.  Without the registry the session's own open (its host check)
// cannot run: the handle gets a database opened without it.
inline vobinfo_t *open_handle(const std::string &dir, const std::string &db, const tbs_oid_t &vob_oid) {
    vobinfo_t *v = map_new_vobinfo();
    if (!v) fail("no handle", 0);
    const std::string host = orvo_test::this_host();
    map__set_string(&v->fs_host, host.c_str());
    map__set_string(&v->fs_path, dir.c_str());
    map__set_string(&v->stg_pname, dir.c_str());
    v->vob_oid = vob_oid;
    map_db_enable_idle_timeout(v, 0);
    if (long r = db_open_db_skip_host_check(g_prog, db.c_str(), 1, 9, &v->dbh)) fail("open", r);
    if (v->dbh->trans_kind) db_end_trans(v->dbh);
    v->intent = 1;
    v->vob_info_stale = 1;
    return v;
}

}  // namespace vob_bench

#define CHECK(x) \
    do { \
        long _r = static_cast<long>(x); \
        if (_r != 0) vob_bench::fail(#x, _r); \
    } while (0)
