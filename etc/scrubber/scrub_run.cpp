// The scrubber's command line, its VOB list and the order of the run.
#include "etc/scrubber/scrub_run.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "etc/scrubber/scrub_fs.h"
#include "etc/scrubber/scrub_msgs.h"
#include "etc/scrubber/scrub_pool.h"
#include "etc/scrubber/scrub_records.h"
#include "platform/cl_args.h"
#include "lib/db/api/db_version.h"
#include "lib/hubd/client/rgy.h"
#include "lib/ks/clp.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/imsg.h"
#include "lib/ks/imsg_log.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/ks_product.h"
#include "lib/ks/strutl.h"
#include "lib/ks/sysutl.h"
#include "lib/tbs/tbs_product.h"
#include "lib/vob/api/vob_ob.h"
#include "lib/vob/handle/map_servers.h"

namespace {

constexpr char kGrammar[] = "ad[r:][w:][efo][k:p:][ny]";
constexpr size_t kPoolNameMax = 255;

struct kind_name {
    const char *name;
    int kind;
};
constexpr kind_name kKinds[] = {{"source", SCRUB_KIND_SOURCE}, {"do", SCRUB_KIND_DO}, {"cltxt", SCRUB_KIND_CLTXT}};

const char *text_of(tbs_status_t st) { return tbs_strerror(st); }

// The date text, ending in a line end.
std::string date_text() {
    const time_t now = std::time(nullptr);
    char buf[64];
    return ctime_r(&now, buf) ? buf : "?\n";
}

// The elements of a comma list, empty ones passed over.
std::vector<std::string> elements(const char *list) {
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = list;; ++p) {
        if (*p == ',' || *p == '\0') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
            if (!*p) break;
        } else {
            cur += *p;
        }
    }
    return out;
}

// -k: false after "unknown Pool kind".
bool read_kinds(const char *list, bool first) {
    if (first) scrub_poolkinds = 0;
    for (const std::string &e : elements(list)) {
        const kind_name *hit = nullptr;
        for (const kind_name &k : kKinds)
            if (e.compare(0, std::strlen(k.name), k.name) == 0) hit = &k;
        if (!hit) {
            scrub_error(SM_UNKNOWN_KIND, e.c_str());
            return false;
        }
        scrub_poolkinds |= 1u << hit->kind;
    }
    return true;
}

// -p: a name too long ends the program.
void read_pools(const char *list) {
    for (const std::string &e : elements(list)) {
        if (e.size() > kPoolNameMax) {
            scrub_error(SM_NAME_TOO_LONG);
            scrub_flush();
            std::exit(1);
        }
        scrub_pool_list.push_back(e);
        scrub_pool_count = int(scrub_pool_list.size());
    }
}

// A VOB found: kept when the caller is privileged for it.  false when it
// was left out.
bool take_vob(const char *host, const char *path, const tbs_uuid_t &replica, const tbs_uuid_t &vob_uuid) {
    scrub_vob_t *v = scrub_vob_alloc_host_pname(host, path, &replica, &vob_uuid);
    // The question itself (vob_ob_is_privileged_closed's operation), so
    // that a pool server that cannot be reached is not taken for a "no".
    int privileged = 0;
    const tbs_status_t st = map_is_privileged_closed(host, path, &replica, &privileged);
    if (st != 0 || !privileged) {
        if (st != 0) scrub_warn_text(SM_TEXT_POOLD_UNREACHABLE, v->name.c_str());
        else scrub_warn(SM_NOT_PRIVILEGED, v->name.c_str());
        scrub_warn(SM_SKIPPING_VOB, v->name.c_str());
        scrub_vob_free(v);
        return false;
    }
    scrub_vobs.push_back(v);
    return true;
}

// Every local VOB object of the registry.
tbs_status_t collect_all() {
    tbs_status_t result = 0;
    rgy_cursor_t *cursor = nullptr;
    do {
        rgy_entry_t *e = nullptr;
        int found = 0;
        if (tbs_status_t st = rgy_get_entry(RGY_DB_VOB_OBJECT, nullptr, nullptr, &cursor, 1, &e, &found)) {
            scrub_error(SM_NO_REGISTRY, text_of(st));
            if (cursor) rgy_close_cursor(&cursor);
            return TBS_ST_ERROR;
        }
        if (found <= 0 || !e) continue;
        char host[RGY_HOST_SIZE] = "", path[1024] = "";
        tbs_uuid_t replica{}, vob_uuid{};
        tbs_status_t st = rgy_getstring_from_entry(e, RGY_ITEM_HOSTNAME, sizeof host, host);
        const bool local = st == 0 && fileutl_is_localhost(host);
        if (st == 0 && local) st = rgy_getstring_from_entry(e, RGY_ITEM_LOCAL_PATH, sizeof path, path);
        if (st == 0 && local) st = rgy_getuuid_from_entry(e, RGY_ITEM_VOB_REPLICA, &replica);
        if (st == 0 && local) st = rgy_getuuid_from_entry(e, RGY_ITEM_VOB_FAMILY, &vob_uuid);
        rgy_delete_entry(&e);
        if (st) {
            scrub_error(SM_NO_VOB_INFO, text_of(st));
            if (cursor) rgy_close_cursor(&cursor);
            return TBS_ST_ERROR;
        }
        if (local && !take_vob(host, path, replica, vob_uuid)) result = TBS_ST_ERROR;
    } while (cursor);
    return result;
}

// One storage directory named: false when it was left out.
bool collect_one(const std::string &dir) {
    tbs_uuid_t replica{}, vob_uuid{};
    if (vob_ob_stg_pname_to_replica_uuid(dir.c_str(), &replica) != 0) {
        scrub_error(SM_NO_REPLICA, dir.c_str());
        scrub_warn(SM_SKIPPING_VOB, dir.c_str());
        return false;
    }
    char host[RGY_HOST_SIZE] = "", path[1024] = "";
    if (tbs_status_t st = rgy_getinfo_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA, &replica,
                                              sizeof host, host, sizeof path, path, 0, nullptr, 0, nullptr)) {
        scrub_error(SM_NO_VOB_INFO_FOR, dir.c_str(), text_of(st));
        scrub_warn(SM_SKIPPING_VOB, dir.c_str());
        return false;
    }
    if (!fileutl_is_localhost(host)) {
        scrub_error(SM_NOT_LOCAL, dir.c_str());
        scrub_warn(SM_SKIPPING_VOB, dir.c_str());
        return false;
    }
    int ambiguous = 0;
    if (rgy_getuuid_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA, &replica, RGY_ITEM_VOB_FAMILY,
                            &vob_uuid, &ambiguous) != 0) {
        scrub_error(SM_NO_VOB_UUID, dir.c_str());
        scrub_warn(SM_SKIPPING_VOB, dir.c_str());
        return false;
    }
    return take_vob(host, path, replica, vob_uuid);
}

// The VOB's pools, scrubbed in order: 0 or the first failure.
tbs_status_t scrub_vob(scrub_vob_t *v) {
    tbs_oid_t vob_oid{};
    static_assert(sizeof vob_oid == sizeof v->vob_uuid);
    std::memcpy(&vob_oid, &v->vob_uuid, sizeof vob_oid);
    if (tbs_status_t st = vob_ob_register_replica(&v->replica_uuid, &vob_oid, v->host.c_str(), v->stg_path.c_str(),
                                                  0, &v->vobh)) {
        v->vobh = nullptr;
        scrub_error(SM_NO_ACCESS, v->name.c_str(), text_of(st));
        scrub_warn(SM_SKIPPING_VOB, v->name.c_str());
        return st;
    }
    if (tbs_status_t st = scrubber_load_pools(v)) {
        scrub_warn(SM_SKIPPING_VOB, v->name.c_str());
        return st;
    }
    for (scrub_pool_t *p : v->pools) {
        if (tbs_status_t st = scrubber_scrub_pool(p)) {
            scrub_warn(SM_SKIPPING_VOB, v->name.c_str());
            return st;
        }
    }
    return 0;
}

int run(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    // Named before the runtime's start-up, which may warn.
    const char *slash = argc > 0 && argv[0] ? std::strrchr(argv[0], '/') : nullptr;
    imsg_set_app_name(slash ? slash + 1 : argc > 0 && argv[0] ? argv[0] : "scrubber");
    ks_system_init();
    if (argc > 1 && is_version_query(argv[1])) {
        print_version_line("scrubber");
        if (strutl_stricoll(argv[1], "-VerAll") == 0) {
            print_version_line("liborvovob");
            print_version_line("liborvodb_ldb");
        }
        return 0;
    }
    init_lists();
    sysutl_myhostname();
    clp_log_cl_args("scrubber", argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv, nullptr);
    if (scrubber_parse_options(argc, argv)) {
        scrubber_usage(argc > 0 ? argv[0] : "scrubber");
        return 1;
    }
    if (!scrub_debug) {
        char log[4096];
        FILE *f = imsg_start_log_file(tbs_product_log_dir(log, "scrubber_log"));
        if (f && f != stderr) scrub_set_log_fd(fileno(f));
    }
    scrub_out(SM_STARTED, date_text().c_str());
    scrub_flush();
    ks_putenv("ZEPH_ACL_RECOVERY_MODE=QUIET");
    int status = scrubber_collect_vobs() ? 1 : 0;
    if (!scrub_fs_init()) {
        scrub_out(SM_NO_SCRUB);
    } else if (scrubber_scrub_vobs()) {
        status = 1;
        if (do_all_vobs) scrub_fs_delete_info();
    }
    if (status == 0) {
        scrub_fs_save_info();
        if (first_nonfatal_error) status = 2;
    }
    scrub_out(SM_FINISHED, date_text().c_str());
    scrub_out(SM_EXITING, argc > 0 ? argv[0] : "scrubber", status);
    scrub_flush();
    scrub_free_all();
    return status;
}

}  // namespace

int scrubber_parse_options(int argc, char **argv) {
    cl_args_t *args = cl_parse_argv(kGrammar, argc, argv);
    if (!args) {
        scrub_error(SM_CL_PARSE_FAILED, cl_strerror(cl_errno()));
        return 1;
    }
    bool kinds_given = false;
    int c;
    while ((c = cl_getopt(args)) > 0) {
        const char *arg = cl_getarg(args);
        switch (c) {
        case 'a': do_all_vobs = 1; break;
        case 'd': scrub_debug = 1; break;
        case 'r': max_dos = int(strutl_process_long_param(arg, 64, 4, 128)); break;
        case 'w': max_del_dos = int(strutl_process_long_param(arg, 32, 4, 64)); break;
        case 'e': do_scrub_everything = do_forced_scrub = 1; break;
        case 'f': do_forced_scrub = 1; break;
        case 'o': do_forced_scrub = 0; break;
        case 'k':
            if (!read_kinds(arg, !kinds_given)) {
                cl_destroy(&args);
                return 1;
            }
            kinds_given = true;
            break;
        case 'p': read_pools(arg); break;
        case 'n': do_nonzero_dos = 0; break;
        case 'y': do_nonzero_dos = 1; break;
        default: break;
        }
    }
    if (c < 0) {
        scrub_error(SM_OPTION_ERROR, cl_strerror(cl_errno()), cl_getarg(args));
        cl_destroy(&args);
        return 1;
    }
    for (int i = cl_eopt(args); i < argc; ++i) {
        scrub_vob_list.push_back(argv[i]);
        scrub_vob_count = int(scrub_vob_list.size());
    }
    cl_destroy(&args);
    return 0;
}

tbs_status_t scrubber_collect_vobs() {
    if (do_all_vobs) return collect_all();
    tbs_status_t result = 0;
    for (const std::string &dir : scrub_vob_list)
        if (!collect_one(dir)) result = TBS_ST_ERROR;
    return result;
}

tbs_status_t scrubber_scrub_vobs() {
    tbs_status_t result = 0;
    for (scrub_vob_t *v : std::vector<scrub_vob_t *>(scrub_vobs)) {
        scrub_out(SM_STARTED_VOB, v->host.c_str(), v->stg_path.c_str(), date_text().c_str());
        scrub_flush();
        const tbs_status_t st = scrub_vob(v);
        if (st && !result) result = st;
        scrub_out(SM_FINISHED_VOB, v->host.c_str(), v->stg_path.c_str(), date_text().c_str());
        scrub_flush();
        scrub_vob_free(v);
    }
    return result;
}

void scrubber_usage(const char *argv0) { scrub_out(SM_USAGE, argv0 ? argv0 : "scrubber"); }

int scrubber_main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        scrub_no_memory();
    }
}
