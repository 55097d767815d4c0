#include "sidtrek/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/server_lock.h"
#include "host/vobext/vob_ext.h"
#include "include/ks_errno.h"
#include "lib/ks/clp.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/fileutl_name.h"
#include "lib/ks/imsg_prompt.h"
#include "lib/ks/ks_product.h"
#include "lib/ks/pfm.h"
#include "lib/ks/server_id_nt.h"
#include "lib/tbs/tbs_product.h"
#include "lib/vob/access/acc_vob.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_ob.h"
#include "sidtrek/msgs.h"
#include "sidtrek/protect.h"
#include "sidtrek/rewrite.h"
#include "sidtrek/sid_tables.h"
#include "sidtrek/walk.h"

namespace {

constexpr auto say = sidtrek_say;
constexpr const char kProg[] = "sidtrek";
constexpr const char kAclRecovery[] = "ZEPH_ACL_RECOVERY_MODE";
constexpr int kAdminLockItem = 16;
constexpr vob_wkobj_t kReplicaObject = 21;

enum option : int32_t {
    O_PROFILE, O_SIDHISTORY, O_UNKNOWN, O_MAP, O_LOG, O_RAW, O_EXECUTE, O_DELETE_GROUPS, O_RECOVER,
    O_VERBOSE, O_DEBUG, O_TYPE, O_NOBODY, O_MAX_OBJS,
};
const clp_flag_t kOptions[] = {
    {"-p[rofile]", O_PROFILE, 0},       {"-s[idhistory]", O_SIDHISTORY, 0},
    {"-u[nknown]", O_UNKNOWN, 0},       {"-m[ap]", O_MAP, 0},
    {"-l[og]", O_LOG, 0},               {"-raw[_sid]", O_RAW, 0},
    {"-e[xecute]", O_EXECUTE, 0},       {"-delete[_groups]", O_DELETE_GROUPS, 0},
    {"-recover[_filesystem]", O_RECOVER, 0}, {"-v[erbose]", O_VERBOSE, 0},
    {"-D[ebug]", O_DEBUG, 0},           {"-t[ype]", O_TYPE, 0},
    {"-nobody", O_NOBODY, 0},           {"-max_objs", O_MAX_OBJS, 0},
    {nullptr, -1, 0},
};

const char *text_of(tbs_status_t st) { return tbs_strerror(st); }
tbs_status_t host_status(int e) { return ks_errno_from_host(e ? e : EIO); }

int usage(const char *prog) {
    sidtrek_usage(prog);
    return 2;
}

// "-t" names: 0 with the positions, or the exit status.
int parse_type(const char *arg, const char *prog, sidtrek_options_t *opt) {
    const std::string text = arg;
    const size_t colon = text.find(':');
    const std::string first = text.substr(0, colon);
    if (first == "?") {
        say(IMSG_TYPE_ERROR, ST_TYPE_HELP);
        for (int p = 1; p <= SIDTREK_POSITIONS; ++p) {
            const std::string name = vob_utl_mtype_to_str(sidtrek_walk_mtype(p));
            say(IMSG_TYPE_ERROR, ST_TYPE_NAME, name.c_str());
        }
        std::fputs("\n", stderr);
        return usage(prog);
    }
    const std::string second = colon == std::string::npos ? first : text.substr(colon + 1);
    int pos[2] = {0, 0};
    const std::string *names[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        const vob_mtype_t m = names[i]->empty() ? 0 : vob_utl_str_to_mtype(names[i]->c_str());
        pos[i] = m ? sidtrek_walk_position(m) : 0;
        if (!pos[i]) {
            say(IMSG_TYPE_ERROR, ST_INVALID_MTYPE);
            return usage(prog);
        }
    }
    opt->first_pos = pos[0];
    opt->last_pos = pos[1];
    opt->type_given = true;
    return 0;
}

bool same_text_nocase(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

// Creates (mode 0600) or truncates a file for writing, never through a
// symbolic link: the stream, or null with errno.
FILE *create_private(const std::string &path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "w");
    if (!f) {
        const int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}

// The dump: written to a temporary file beside its name, linked to the
// name at the end.
struct dump_file {
    std::string path, temp;
    FILE *f = nullptr;
    ~dump_file() {
        if (f) std::fclose(f);
        if (!temp.empty()) unlink(temp.c_str());
    }
    // 0, or the errno of the failure.
    int open_temp() {
        const size_t slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        std::string t = dir + "/.sidtrek_dump_XXXXXX";
        const int fd = mkostemp(t.data(), O_CLOEXEC);
        if (fd < 0) return errno;
        temp = t;
        f = fdopen(fd, "w");
        if (!f) {
            const int e = errno;
            close(fd);
            return e;
        }
        return 0;
    }
    // 0, EEXIST when the name appeared meanwhile, or another errno.
    int publish() {
        int e = 0;
        if (std::fflush(f) != 0 || fsync(fileno(f)) != 0) e = errno ? errno : EIO;
        if (std::fclose(f) != 0 && !e) e = errno ? errno : EIO;
        f = nullptr;
        if (!e && link(temp.c_str(), path.c_str()) != 0) e = errno;
        unlink(temp.c_str());
        temp.clear();
        return e;
    }
};

// What the clean-up undoes.
struct held {
    bool env_set = false, had_env = false;
    std::string old_env;
    bool replica_info = false;
    vob_replica_info_t info{};
    std::string lock_path;
    int lock = -1;
    FILE *profile = nullptr;
};

class run_steps {
public:
    explicit run_steps(sidtrek_run_t &run) : r_(run), o_(run.opt) {}

    // Steps 9 to 21: 0 success, 1 failure; *stop_ok: ended early with success.
    int body(held &h, bool *stop_ok);
    // Step 22: 0, or 1 when the VOBs did not close.
    int clean_up(held &h);

private:
    // The run writes: -e and -recover_filesystem, and -l, which stores the
    // ACLs of policies and rolemaps even without -e.  Such a run is checked
    // for the caller's right and holds the administrative lock with poold
    // stopped before it writes.
    bool writes() const { return o_.execute || o_.recover || o_.log; }
    int open_vob(held &h);
    int identity_and_tables();
    int replication(held &h, bool *stop_ok);
    int lock_and_stop(held &h);
    int walk_and_write(held &h);
    sidtrek_run_t &r_;
    const sidtrek_options_t &o_;
    dump_file dump_;
};

int run_steps::open_vob(held &h) {
    const char *tag = o_.tag.c_str();
    if (const char *v = std::getenv(kAclRecovery)) {
        h.had_env = true;
        h.old_env = v;
    }
    if (setenv(kAclRecovery, "QUIET", 1) != 0) {
        say(IMSG_TYPE_ERROR, ST_ACL_RECOVERY);
        return 1;
    }
    h.env_set = true;
    if (tbs_status_t st = vob_resolve_vob(tag, &r_.vobh)) {
        say(IMSG_TYPE_ERROR, ST_RESOLVE_TAG, tag, text_of(st));
        return 1;
    }
    if (tbs_status_t st = vob_ob_get_feature_level(r_.vobh, &r_.feature_level)) {
        say(IMSG_TYPE_ERROR, ST_FEATURE_LEVEL, tag, text_of(st));
        return 1;
    }
    if (r_.feature_level >= 8) {
        vob_acl_enforced_t enforced = 0;
        if (vob_ob_get_acl_enforcement(r_.vobh, &enforced)) return 1;
        r_.acl_mode = enforced >= 2;
    }
    if (!o_.type_given) r_.opt.last_pos = sidtrek_default_last_position(r_.feature_level);
    if (o_.recover) {
        r_.opt.first_pos = 5;
        r_.opt.last_pos = 10;
    }
    r_.batch = o_.batch_size;
    char path[1024] = "", host[256] = "";
    if (tbs_status_t st = vob_ob_get_fsname(r_.vobh, sizeof path, path, sizeof host, host)) {
        say(IMSG_TYPE_ERROR, ST_HOSTNAME, tag, text_of(st));
        return 1;
    }
    r_.host = host;
    r_.stg = path;
    if (!fileutl_is_localhost(host)) {
        say(IMSG_TYPE_ERROR, ST_WRONG_HOST, host);
        return 1;
    }
    return 0;
}

int run_steps::identity_and_tables() {
    const char *tag = o_.tag.c_str();
    credutl_sid_credentials_t *owner = nullptr;
    if (tbs_status_t st = vob_ob_get_vob_owner_sid(r_.vobh, &owner)) {
        say(IMSG_TYPE_ERROR, ST_OWNER_SID, tag, text_of(st));
        return 1;
    }
    if (int st = server_get_ids(r_.stg.c_str(), &r_.ids)) {
        say(IMSG_TYPE_ERROR, ST_OWNER, tag, text_of(st));
        return 1;
    }
    if (sidtrek_read_map_file(o_.map_path, r_.ids, o_.debug, &r_.user_map, &r_.group_map)) return 1;
    if (writes()) {
        if (tbs_status_t st = acc_check_protectvob(r_.vobh)) {
            say(IMSG_TYPE_ERROR, ST_PERMISSION, text_of(st));
            return 1;
        }
    }
    sidtrek_init_tables(r_.ids, o_.nobody, &r_.users, &r_.groups, &r_.identity);
    return 0;
}

int run_steps::replication(held &h, bool *stop_ok) {
    int replicated = 0;
    if (tbs_status_t st = vob_ob_is_replicated(r_.vobh, &replicated)) {
        say(IMSG_TYPE_ERROR, ST_IS_REPLICATED, text_of(st));
        return 1;
    }
    tbs_dbid_t replica = 0;
    tbs_oid_t oid{};
    tbs_status_t st = vob_ob_get_wk_obj(r_.vobh, kReplicaObject, &replica);
    if (!st) st = vob_obj_get_oid(r_.vobh, replica, &oid);
    if (st) {
        say(IMSG_TYPE_ERROR, ST_REPLICA_OBJ, text_of(st));
        return 1;
    }
    vob_fx_preserve_t preserve = 0;
    if ((st = vob_replica_get_info(r_.vobh, &oid, 1, &h.info, &preserve))) {
        say(IMSG_TYPE_ERROR, ST_REPLICA_INFO, text_of(st));
        return 1;
    }
    h.replica_info = true;
    const bool preserving = replicated && preserve == 1;
    if (!preserving) {
        r_.opt.delete_groups = true;
        return 0;
    }
    if (!o_.execute) return 0;
    say(IMSG_TYPE_OUTPUT, o_.delete_groups ? ST_PURGE_WARN : ST_RUN_AGAIN);
    char question[512];
    imsg_snprintf(question, sizeof question, sidtrek_msgs(), ST_PROCEED);
    const int answer = imsg_prompt_yes_no(IMSG_TYPE_OUTPUT, question,
                                          IMSG_ANSWER_YES | IMSG_ANSWER_NO | IMSG_ANSWER_ABORT, IMSG_ANSWER_NO);
    if (answer == IMSG_ANSWER_YES) return 0;
    if (answer == IMSG_ANSWER_NO) *stop_ok = true;
    return answer == IMSG_ANSWER_NO ? 0 : 1;
}

int run_steps::lock_and_stop(held &h) {
    const char *stg = r_.stg.c_str();
    const char *leaf = vob_ob_stg_item_leaf_name(kAdminLockItem);
    if (!leaf || !*leaf) {
        say(IMSG_TYPE_ERROR, ST_ADMIN_LOCK, stg);
        return 1;
    }
    h.lock_path = r_.stg + "/" + leaf;
    pid_t holder = 0;
    h.lock = server_lock_set(h.lock_path.c_str(), &holder);
    if (h.lock == -2) {
        say(IMSG_TYPE_ERROR, ST_ADMIN_LOCK_HELD, stg, int(holder));
        return 1;
    }
    if (h.lock < 0) {
        say(IMSG_TYPE_ERROR, ST_ADMIN_LOCK, stg);
        return 1;
    }
    if (vob_ob_vobsvr_exit(r_.vobh)) {
        say(IMSG_TYPE_ERROR, ST_STOP_POOLD, stg);
        return 1;
    }
    return 0;
}

int run_steps::walk_and_write(held &h) {
    const char *stg = r_.stg.c_str();
    dump_.path = o_.dump_path;
    if (int e = dump_.open_temp()) {
        say(IMSG_TYPE_ERROR, ST_OPEN_DUMP, o_.dump_path.c_str(), text_of(host_status(e)));
        return 1;
    }
    say(IMSG_TYPE_OUTPUT, ST_VOB_TAG, o_.tag.c_str(), r_.host.c_str(), stg);
    if (sidtrek_walk_vob(r_)) return 1;
    say(IMSG_TYPE_OUTPUT, ST_TOTAL, r_.total);
    if (o_.recover && sidtrek_recover_storage(r_)) {
        say(IMSG_TYPE_ERROR, ST_RECOVER_FS, stg);
        return 1;
    }
    sidtrek_resolve_table(&r_.users, r_.user_map, false, o_.sidhistory, o_.unknown, o_.debug);
    sidtrek_resolve_table(&r_.groups, r_.group_map, true, o_.sidhistory, o_.unknown, o_.debug);
    sidtrek_write_dump(dump_.f, r_.users, false, o_.raw, o_.debug);
    std::fputs("\n", dump_.f);
    sidtrek_write_dump(dump_.f, r_.groups, true, o_.raw, o_.debug);
    if (int e = dump_.publish()) {
        if (e == EEXIST) say(IMSG_TYPE_ERROR, ST_DUMP_EXISTS, o_.dump_path.c_str());
        else say(IMSG_TYPE_ERROR, ST_OPEN_DUMP, o_.dump_path.c_str(), text_of(host_status(e)));
        return 1;
    }
    if (o_.profile) {
        h.profile = create_private(o_.profile_path);
        if (!h.profile) {
            say(IMSG_TYPE_ERROR, ST_OPEN_PROFILE, o_.profile_path.c_str(), text_of(host_status(errno)));
            return 1;
        }
        tbs_status_t st = sidtrek_write_profile(r_, h.profile);
        if (std::fclose(h.profile) != 0 && !st) st = host_status(errno);
        h.profile = nullptr;
        if (st) {
            say(IMSG_TYPE_ERROR, ST_PROFILE, o_.tag.c_str(), text_of(st));
            return 1;
        }
        return 0;
    }
    if (!o_.recover && !o_.execute && !o_.log) return 0;
    if (sidtrek_check_admin_group(r_.groups)) return 1;
    if (o_.log) {
        r_.log = create_private(o_.log_path);
        if (!r_.log) {
            say(IMSG_TYPE_ERROR, ST_OPEN_LOG, o_.log_path.c_str(), text_of(host_status(errno)));
            return 1;
        }
    }
    if (chdir(stg) != 0) {
        say(IMSG_TYPE_ERROR, ST_CHDIR, stg, text_of(host_status(errno)));
        return 1;
    }
    if (fileutl_is_unc_pn(stg)) server_enable_network_write(1);
    if (tbs_status_t st = sidtrek_fix_vob(r_)) {
        say(IMSG_TYPE_ERROR, ST_FIX, stg, text_of(st));
        return 1;
    }
    if (o_.recover && sidtrek_recover_group_list(r_)) {
        say(IMSG_TYPE_ERROR, ST_RECOVER_GROUPS, stg);
        return 1;
    }
    return 0;
}

int run_steps::body(held &h, bool *stop_ok) {
    if (open_vob(h) || identity_and_tables() || replication(h, stop_ok)) return 1;
    if (*stop_ok) return 0;
    if (writes() && lock_and_stop(h)) return 1;
    return walk_and_write(h);
}

int run_steps::clean_up(held &h) {
    if (h.env_set) {
        if (h.had_env) setenv(kAclRecovery, h.old_env.c_str(), 1);
        else unsetenv(kAclRecovery);
    }
    sidtrek_drop_eacl_cache();
    if (h.replica_info) vob_replica_free_info(r_.vobh, &h.info);
    h.replica_info = false;
    if (h.lock >= 0) server_lock_clear(h.lock_path.c_str(), h.lock);
    h.lock = -1;
    if (h.profile) std::fclose(h.profile);
    h.profile = nullptr;
    if (r_.log) std::fclose(r_.log);
    r_.log = nullptr;
    if (r_.stg_fd >= 0) close(r_.stg_fd);
    r_.stg_fd = -1;
    if (tbs_status_t st = vob_ob_close_all()) {
        say(IMSG_TYPE_ERROR, ST_CLOSE_DB, text_of(st));
        return 1;
    }
    return 0;
}

}  // namespace

int sidtrek_parse_options(int argc, char **argv, const char *prog, sidtrek_options_t *opt) {
    clp_hdl_t *h = clp_create_hdl_using_argv(argc, argv, kOptions, nullptr);
    if (!h) return usage(prog);
    struct closer {
        clp_hdl_t *&h;
        ~closer() { clp_destroy_hdl(&h); }
    } close_h{h};
    int v = -1, rc;
    while ((rc = clp_get_next_flag_value(h, 0, &v)) == CLP_FOUND) {
        char *arg = nullptr;
        const bool takes = v == O_PROFILE || v == O_MAP || v == O_LOG || v == O_TYPE || v == O_MAX_OBJS;
        const bool missing = takes && clp_get_next_arg(h, &arg) != CLP_FOUND;
        switch (v) {
        case O_PROFILE:
        case O_MAP:
        case O_LOG: {
            if (missing) {
                say(IMSG_TYPE_ERROR, v == O_PROFILE ? ST_MISSING_PROFILE : v == O_MAP ? ST_MISSING_MAPFILE
                                                                                 : ST_MISSING_LOGFILE);
                return usage(prog);
            }
            (v == O_PROFILE ? opt->profile_path : v == O_MAP ? opt->map_path : opt->log_path) = arg;
            (v == O_PROFILE ? opt->profile : v == O_MAP ? opt->map : opt->log) = true;
            break;
        }
        case O_SIDHISTORY: opt->sidhistory = true; break;
        case O_UNKNOWN: opt->unknown = true; break;
        case O_RAW: opt->raw = true; break;
        case O_EXECUTE: opt->execute = true; break;
        case O_DELETE_GROUPS: opt->delete_groups = true; break;
        case O_RECOVER: opt->recover = true; break;
        case O_VERBOSE: opt->verbose = true; break;
        case O_DEBUG: opt->debug = opt->verbose = true; break;
        case O_NOBODY: opt->nobody = true; break;
        case O_TYPE:
            if (missing) {
                say(IMSG_TYPE_ERROR, ST_INVALID_MTYPE);
                return usage(prog);
            }
            if (int st = parse_type(arg, prog, opt)) return st;
            break;
        case O_MAX_OBJS: {
            char *end = nullptr;
            errno = 0;
            const long n = missing ? 0 : std::strtol(arg, &end, 10);
            if (missing || !*arg || *end || errno || n > INT_MAX) {
                say(IMSG_TYPE_ERROR, ST_MISSING_MAX_OBJS);
                return usage(prog);
            }
            opt->batch_size = n < 1 ? 0 : n;
            break;
        }
        default: return usage(prog);
        }
    }
    if (rc == CLP_ERROR) return usage(prog);
    const bool change = opt->log || opt->map || opt->sidhistory || opt->unknown || opt->execute || opt->delete_groups;
    if ((opt->profile && (opt->recover || change)) || (opt->recover && (opt->profile || change)))
        return usage(prog);
    char *word = nullptr;
    if (clp_get_next_arg(h, &word) != CLP_FOUND) {
        say(IMSG_TYPE_ERROR, ST_MISSING_TAG);
        return usage(prog);
    }
    opt->tag = word;
    if (clp_get_next_arg(h, &word) != CLP_FOUND) {
        say(IMSG_TYPE_ERROR, ST_MISSING_DUMP);
        return usage(prog);
    }
    opt->dump_path = word;
    if (clp_get_next_arg(h, &word) == CLP_FOUND) return usage(prog);
    return 0;
}

int sidtrek_main(int argc, char **argv) {
    // Named before the runtime's start-up, which may warn.
    imsg_set_app_name(kProg);
    ks_system_init();
    std::setlocale(LC_ALL, "");
    if (argc < 2) return usage(kProg);
    if (same_text_nocase(argv[1], "-Ver") || same_text_nocase(argv[1], "-Version")) {
        std::printf("%-*s %s (%s)\n", 33, kProg, tbs_product_version(), __DATE__);
        return 0;
    }
    auto run = std::make_unique<sidtrek_run_t>();
    if (int st = sidtrek_parse_options(argc - 1, argv + 1, kProg, &run->opt)) return st;
    struct stat sb;
    if (lstat(run->opt.dump_path.c_str(), &sb) == 0 || errno != ENOENT) {
        say(IMSG_TYPE_ERROR, ST_DUMP_EXISTS, run->opt.dump_path.c_str());
        return 1;
    }
    run_steps steps(*run);
    held h;
    bool stop_ok = false;
    int result = 1;
    pfm_cleanup_rec_t rec;
    pfm_guard guard(&rec);
    try {
        result = steps.body(h, &stop_ok);
        guard.release();
    } catch (const pfm_raised &e) {
        const int st = guard.caught(e);
        steps.clean_up(h);
        pfm_enable();
        pfm_raise(st);
        return 1;
    }
    if (steps.clean_up(h)) result = 1;
    if (result == 0) say(IMSG_TYPE_OUTPUT, ST_SUCCESS, run->opt.tag.c_str());
    return result;
}
