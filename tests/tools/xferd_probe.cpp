// xferd_probe: scripts/run's calls to an xferd started by hand, through the
// object library and the file-transfer client.
//   xferd_probe STORAGE_DIR CONTAINER
//     the container (a pathname below the storage directory) protected for
//     the storage identity as poold protects containers, fetched through
//     the object library's transfer call and compared byte for byte with
//     the file itself, its status asked, then xferd told to exit
// Prints each call and what it returned; exit 0, or 1 at the first failure.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/kvfs/client/kvfs_clnt.h"
#include "lib/ks/imsg.h"
#include "lib/ks/server_id_nt.h"
#include "lib/ks/sysutl.h"
#include "lib/vob/clients/kvfs_calls.h"
#include "lib/vob/handle/map_stg.h"
#include "lib/vob/names/tbs_fstat.h"
#include "lib/vob/handle/map_hooks.h"
#include "lib/vob/api/vob_ob.h"
#include "lib/vob/pools/vob_xfer.h"

namespace {

bool said(const char *call, tbs_status_t st, const std::string &what = "") {
    std::printf("  %-40s status %d%s%s\n", call, st, what.empty() ? "" : ", ", what.c_str());
    return st == 0;
}

std::string bytes_of(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int probe(const char *stg, const char *container) {
    const std::string file = std::string(stg) + "/" + container;
    credutl_sid_credentials_t ids{};
    if (!said("server_get_ids", server_get_ids(stg, &ids))) return 1;
    if (!said("server_protect_fsobj 0644", server_protect_fsobj(file.c_str(), &ids, -1, 0644), file))
        return 1;
    vobinfo_t *v = nullptr;
    if (!said("vob_ob_stg_pname_to_vobh", vob_ob_stg_pname_to_vobh(stg, 0, &v))) return 1;
    char local[1024] = "";
    kvfs_handle_t *h = nullptr;
    if (!said("vob_xfer_recvfile", vob_xfer_recvfile(v, container, sizeof local, local, &h), local))
        return 1;
    const std::string got = bytes_of(local), want = bytes_of(file);
    std::remove(local);
    if (got != want) {
        std::printf("xferd_probe: %zu bytes came, %s holds %zu (or others)\n", got.size(),
                    file.c_str(), want.size());
        kvfs_free_handle(&h);
        return 1;
    }
    std::printf("  %-40s %zu bytes, the same as %s\n", "the fetched container", got.size(), file.c_str());
    tbs_fstat_db_t rec{};
    // The size is shown as the call left it: the call first.
    const tbs_status_t st = kvfs_get_fstat(h, container, 1, &rec);
    const bool ok = said("kvfs_get_fstat on the same connection", st, "size " + std::to_string(rec.size)) &&
                    rec.size == want.size() && said("the exit call", kvfs_clnt_exit(h));
    kvfs_free_handle(&h);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    imsg_set_app_name(argv[0]);
    if (argc != 3) {
        std::fprintf(stderr, "usage: xferd_probe STORAGE_DIR CONTAINER\n");
        return 2;
    }
    return probe(argv[1], argv[2]);
}
