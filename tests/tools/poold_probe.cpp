// poold_probe: scripts/run's calls to a poold started by hand, through the
// object library.
//   poold_probe STORAGE_DIR   the contact call over UDP and over TCP (the
//                             broker names poold's sockets), a temporary
//                             container of the source pool "sdft" made and
//                             made permanent, then poold told to exit
// Prints each call and what it returned; exit 0, or 1 at the first failure.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "include/tbs_uuid.h"
#include "lib/ks/imsg.h"
#include "lib/ks/server_id_nt.h"
#include "lib/ks/sysutl.h"
#include "lib/vob/handle/map_stg.h"
#include "lib/vob/pools/pool.h"
#include "lib/vob/pools/pool_tmp.h"
#include "lib/vob/api/vob_ob.h"
#include "lib/vob/clients/vobsvr_clnt.h"

namespace {

bool said(const char *call, tbs_status_t st, const std::string &what = "") {
    std::printf("  %-40s status %d%s%s\n", call, st, what.empty() ? "" : ", ", what.c_str());
    return st == 0;
}

// The contact call on one protocol: false when it failed.
bool contact(const char *stg, const tbs_uuid_t &replica, int tcp) {
    vobsvr_handle_t *h = nullptr;
    tbs_status_t st = vobsvr_get_handle(sysutl_myhostname(), stg, &replica, tcp, &h);
    if (st == 0) st = vobsvr_contact_call(h);
    const bool ok = said(tcp ? "contact over TCP" : "contact over UDP", st,
                         h ? std::string("protocol ") + (vobsvr_get_protocol(h) == 2 ? "tcp" : "udp")
                           : std::string());
    vobsvr_free_handle(&h);
    return ok;
}

int probe(const char *stg) {
    tbs_uuid_t replica{};
    if (!said("the replica of the storage directory", map_stg_pname_to_replica_uuid(stg, &replica)))
        return 1;
    if (!contact(stg, replica, 0) || !contact(stg, replica, 1)) return 1;
    vobinfo_t *v = nullptr;
    if (!said("vob_ob_stg_pname_to_vobh", vob_ob_stg_pname_to_vobh(stg, 0, &v))) return 1;
    tbs_dbid_t pool = 0;
    if (!said("pool_lookup sdft", pool_lookup(v, "sdft", 0, &pool))) return 1;
    credutl_sid_credentials_t ids{};
    if (server_get_ids(stg, &ids) != 0) {
        std::printf("poold_probe: no identity in %s\n", stg);
        return 1;
    }
    tbs_oid_t oid{};
    tbs_uuid_gen(reinterpret_cast<tbs_uuid_t *>(&oid));
    tbs_fstat_full_t r{};
    r.type = 1;
    r.mode = 0444;
    r.owner = ids.user;  // poold takes only a group of the VOB
    r.group = ids.group;
    char tmp[1024] = "";
    if (!said("pool_create_tmp_source_container_full",
              pool_create_tmp_source_container_full(v, pool, &oid, &r, sizeof tmp, tmp), tmp))
        return 1;
    const std::string dir = std::string(stg) + "/s/sdft/";
    std::ofstream(dir + tmp) << "a container made by scripts/run\n";
    tbs_fstat_db_t f{};
    f.words[0] = 1;
    f.words[1] = 0664;
    char made[1024] = "";
    if (!said("pool_make_source_container_permanent",
              pool_make_source_container_permanent(v, pool, &oid, &oid, 0, &f, "whole_copy", tmp,
                                                   sizeof made, made),
              made))
        return 1;
    struct stat st {};
    if (stat((dir + made).c_str(), &st) != 0 || (st.st_mode & 0222) != 0 ||
        stat((dir + tmp).c_str(), &st) == 0) {
        std::printf("poold_probe: %s%s is not the read-only container that %s became\n",
                    dir.c_str(), made, tmp);
        return 1;
    }
    std::printf("  %-40s %s%s, read-only\n", "the permanent container", dir.c_str(), made);
    return said("vob_ob_vobsvr_exit", vob_ob_vobsvr_exit(v)) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    imsg_set_app_name(argv[0]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: poold_probe STORAGE_DIR\n");
        return 2;
    }
    return probe(argv[1]);
}
