/*
 * Runs the program from command line to exit status: it collects the VOBs to scrub, then goes over
 * them in passes until none is left waiting for an unlock. Each VOB gets a fresh context per pass,
 * goes through the lock check, its parameters, the events and then the operation log, and is
 * closed again. A VOB that stays locked is set aside on the waiter's list, which becomes the next
 * pass. The run structure carries the options, the VOB list, the waiter and the names of failed
 * VOBs; one VOB's failure is noted there and does not stop the others, but makes the exit status
 * 1.
 */
#include "etc/evtprune/evtp_run.h"

#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "etc/evtprune/evtp_events.h"
#include "etc/evtprune/evtp_msgs.h"
#include "etc/evtprune/evtp_oplog.h"
#include "host/vobprune/vob_voblist.h"
#include "lib/db/api/db_version.h"
#include "lib/hubd/client/rgy.h"
#include "lib/ks/clp.h"
#include "lib/ks/date.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/imsg_log.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/ks_product.h"
#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"
#include "lib/ks/strutl.h"
#include "lib/tbs/tbs_product.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_ob.h"
#include "lib/vob/handle/map_servers.h"

namespace {

enum : int32_t {
    kLong = 0, kLvobs = 1, kStatsOnly = 2, kNdelete = 3, kNkview = 4, kNlog = 5, kDump = 6, kDebug = 7,
    kTrsize = 8, kNoevent = 9, kNooplog = 10, kWait = 11, kStop = 12,
};

// The entry with the null name ends the table. The second column is what the switch in
// evtprune_parse_options tests, so a new flag needs a case there too.
constexpr clp_flag_t kFlags[] = {
    {"-l[ong]", kLong, 0},          {"-sta[ts_only]", kStatsOnly, 0}, {"-nlo[g]", kNlog, 0},
    {"-nde[lete]", kNdelete, 0},    {"-nkv[iew]", kNkview, 0},        {"-dum[p]", kDump, 0},
    {"-de[bug]", kDebug, 0},        {"-lvo[bs]", kLvobs, 0},          {"-trs[ize]", kTrsize, 0},
    {"-noe[vent]", kNoevent, 0},    {"-noo[plog]", kNooplog, 0},      {"-wait[unlock]", kWait, 0},
    {"-stop[time]", kStop, 0},      {nullptr, -1, 0},
};

constexpr vob_mtype_t kVobObject = 1;
constexpr vob_op_t kOpLock = 8;

// Installed as the new handler, so it must not return: operator new would call it again and again.
void no_memory() {
    std::fputs("evtprune ran out of memory, exiting.\n", stderr);
    pfm_exit(-1);
}

// A decimal number (saturated at INT32_MAX) into *v; false for any other text.
bool number_of(const char *text, int *v) {
    if (!text || !*text) return false;
    int64_t n = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        // Digits are no longer added once n reaches INT32_MAX, so the 64-bit value cannot
        // overflow: "99999999999" stops at 9999999999 and is cut to 2147483647. The rest is still
        // checked for non-digits.
        if (n < INT32_MAX) n = n * 10 + (*p - '0');
    }
    *v = n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
    return true;
}

// The option's argument: the next word unless it is an option.
const char *option_arg(clp_hdl_t *h) {
    char *word = nullptr;
    if (clp_get_next_arg(h, &word) != CLP_FOUND) return nullptr;
    if (word && word[0] == '-') {
        // The word goes back so that the flag loop sees it: in "-trsize -long" the size is missing
        // and -long still counts. The null result makes number_of fail.
        clp_unget_arg(h);
        return nullptr;
    }
    return word;
}

// Returns the error status so that callers can print the usage and leave in one statement.
tbs_status_t usage(const evtprune_run_t *run) {
    evtp_print(IMSG_TYPE_OUTPUT, EVTP_USAGE, run->prog.c_str());
    return TBS_ST_ERROR;
}

int max_trsize() {
    const char *env = std::getenv(EVTP_ENV_MAX_TRSIZE);
    int v = 0;
    // The environment can only lower the limit; a value that is no number, is 0 or exceeds
    // EVTP_MAX_TRSIZE is ignored.
    if (env && number_of(env, &v) && v >= 1 && v <= EVTP_MAX_TRSIZE) return v;
    return EVTP_MAX_TRSIZE;
}

// The directories of the command line, each checked and opened.
tbs_status_t add_storage_dir(evtprune_run_t *run, const char *dir) {
    // An error return here ends the whole run, while a directory that is merely skipped returns 0
    // after a warning. The uuid found first is the key for both the registry lookup and the
    // privilege question.
    tbs_uuid_t uuid{};
    if (tbs_status_t st = vob_ob_stg_pname_to_replica_uuid(dir, &uuid)) {
        evtp_print_tbs(IMSG_TYPE_ERROR, EVTP_TBS_OP_FAILED, "vob_ob_stg_pname_to_replica_uuid", tbs_strerror(st));
        return TBS_ST_ERROR;
    }
    char host[256] = "", global[1024] = "";
    if (tbs_status_t st = rgy_getinfo_by_uuid(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA, &uuid,
                                              sizeof host, host, 0, nullptr, sizeof global, global, 0, nullptr)) {
        evtp_print_tbs(IMSG_TYPE_ERROR, EVTP_TBS_OP_FAILED, "rgy_getinfo_by_uuid", tbs_strerror(st));
        return TBS_ST_ERROR;
    }
    // Where the VOB is hosted is known here; only a local VOB is asked
    // about privileges (the question goes to its host's pool server).
    if (!fileutl_is_localhost(host)) {
        evtp_print(IMSG_TYPE_WARNING, EVTP_NOT_LOCAL, dir);
        return 0;
    }
    // The question itself (vob_ob_is_privileged_closed's operation), so
    // that a pool server that cannot be reached is not taken for a "no":
    // that VOB is passed by as failed, and the run fails.
    int privileged = 0;
    if (map_is_privileged_closed(host, global, &uuid, &privileged) != 0) {
        imsg_print(IMSG_TYPE_WARNING, imsg_src(EVTP_POOLD_UNREACHABLE), -1, dir);
        // Added to the failed list by hand, because evtprune_note_failed_vob needs a context with
        // an open handle, and neither exists yet.
        if (!run->failed.empty()) run->failed += ", ";
        run->failed += dir;
        run->any_failed = true;
        return 0;
    }
    if (!privileged) {
        evtp_print(IMSG_TYPE_WARNING, EVTP_NOT_PRIVILEGED, dir);
        return 0;
    }
    vobinfo_t *vobh = nullptr;
    if (tbs_status_t st = vob_ob_stg_pname_to_vobh(dir, 0, &vobh)) {
        evtp_print_tbs(IMSG_TYPE_ERROR, EVTP_TBS_OP_FAILED, "vob_ob_stg_pname_to_vobh", tbs_strerror(st));
        return TBS_ST_ERROR;
    }
    // A VOB whose handle is already listed is not added again, so it is scrubbed once per pass.
    for (vobinfo_t *v : run->vobs)
        if (v == vobh) return 0;
    run->vobs.push_back(vobh);
    return 0;
}

void print_flags(const evtprune_options_t &o) {
    evtp_print(IMSG_TYPE_OUTPUT, EVTP_FLAGS_PRESENT);
    const std::pair<bool, evtp_msg> rows[] = {
        {o.long_report, EVTP_FLAG_LONG}, {o.lvobs, EVTP_FLAG_LVOBS},     {o.stats_only, EVTP_FLAG_STATS_ONLY},
        {o.nlog, EVTP_FLAG_NLOG},        {o.ndelete, EVTP_FLAG_NDELETE}, {o.nkview, EVTP_FLAG_NKVIEW},
        {o.dump, EVTP_FLAG_DUMP},        {o.debug, EVTP_FLAG_DEBUG},     {o.noevent, EVTP_FLAG_NOEVENT},
        {o.nooplog, EVTP_FLAG_NOOPLOG},
    };
    for (const auto &r : rows)
        if (r.first) evtp_print(IMSG_TYPE_OUTPUT, r.second);
    // Printed whether or not the option was given, and after the limits were applied, so it shows
    // the size in use.
    evtp_print(IMSG_TYPE_OUTPUT, EVTP_FLAG_TRSIZE, o.trsize);
}

// The time of the newest lock event of the VOB object; false when there is
// none or the events cannot be read.
bool lock_time(vobinfo_t *vobh, int64_t *when) {
    // The braces end the object retriever before the event retriever is made. Events come newest
    // first, so the first one with operation 8 is the latest lock.
    tbs_dbid_t vob = 0;
    {
        evtprune::ObjDbidRetriever objs(vobh, kVobObject, 1);
        if (!objs.next(&vob)) return false;
    }
    evtprune::ObjEventRetriever events(vobh, vob, kVobObject, 16);
    vob_event_long_info_t e{};
    while (events.next(&e)) {
        if (e.order == kOpLock) {
            *when = static_cast<uint32_t>(e.time.tv_sec);
            return true;
        }
    }
    return false;
}

void forget_set_aside(evtprune_run_t *run, vobinfo_t *vobh) {
    std::vector<vobinfo_t *> &v = run->waiter.vobs;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == vobh) {
            // Stopping at the first match is enough, since evtprune_wait_unlocked lists a handle
            // only once.
            v.erase(v.begin() + static_cast<long>(i));
            return;
        }
}

void scrub_vob(evtprune_run_t *run, vobinfo_t *vobh) {
    evtprune_vob_ctx_t ctx;
    ctx.vobh = vobh;
    ctx.run = run;
    ctx.exists.reserve(1000);
    if (vob_ob_get_stg_pname(vobh, sizeof ctx.stg_pname, ctx.stg_pname) != 0) {
        evtprune_note_failed_vob(&ctx);
        return;
    }
    const evtprune_options_t &opt = run->opt;
    // A VOB that fails the lock check is not touched further; the check has already noted it as
    // failed or left it waiting for the next pass.
    if (evtprune_check_vob_lock(&ctx) == 0) {
        if (!opt.stats_only && evtprune_read_params(&ctx) != 0) {
            evtprune_note_failed_vob(&ctx);
        } else if (!ctx.set_aside) {
            evtprune::EventScrubber events(&ctx);
            events.execute();
            // Tested again because the event scrubber works on the same context, which may have
            // been set aside meanwhile. The operation log is left alone when nothing is to be
            // deleted.
            if (!ctx.set_aside && !opt.ndelete && !opt.stats_only) {
                evtprune::OplogScrubber oplog(&ctx);
                oplog.execute();
            }
        }
    }
    // The call takes the address of a handle, so it gets a copy; vobh may be on the waiter's list
    // and is needed again in the next pass.
    vobinfo_t *h = vobh;
    vob_ob_close_resources(&h);
    std::fflush(stdout);
    std::fflush(stderr);
    if (run->log_stream) std::fflush(run->log_stream);
}

}  // namespace

namespace evtprune {

// stamp_ is set from start_, so start_ has to be declared first in the class: members are
// initialized in the order of declaration.
ScrubStopperTimeLimitImpl::ScrubStopperTimeLimitImpl(int64_t limit_seconds)
    : limit_(limit_seconds), start_(vob_utl_now()), stamp_(start_) {}

// Takes a new time on each call, not just the first; start_ stays, so the span between the two
// grows from pass to pass.
void ScrubStopperTimeLimitImpl::stop() {
    stamp_ = vob_utl_now();
    stopped_ = true;
}

}  // namespace evtprune

std::string evtprune_vob_name(vobinfo_t *vobh) {
    char buf[1024] = "";
    // An empty mount directory counts as none, and the storage path is used instead.
    if (vob_ob_get_mount_dir_pname(vobh, 1, 1, sizeof buf, buf) == 0 && buf[0]) return buf;
    if (vob_ob_get_stg_pname(vobh, sizeof buf, buf) == 0) return buf;
    return "?";
}

std::string evtprune_date(int64_t t) {
    const char *d = date_fmt_token_date_time(t);
    // A std::string must not be built from a null pointer, hence the "?".
    return d ? d : "?";
}

void evtprune_note_failed_vob(evtprune_vob_ctx_t *ctx) {
    // The ok flag makes this take effect once per context, so a VOB that fails in several steps is
    // named once in that pass.
    if (!ctx->ok) return;
    ctx->ok = 0;
    evtprune_run_t *run = ctx->run;
    if (!run->failed.empty()) run->failed += ", ";
    run->failed += evtprune_vob_name(ctx->vobh);
    run->any_failed = true;
}

// Returns true when the VOB is unlocked. Otherwise the context is set aside for good, and later
// calls with it return false without waiting again. Before the time limit the VOB joins the
// waiter's list for another pass; after it, only a warning is printed.
bool evtprune_wait_unlocked(evtprune_lock_waiter_t *waiter, evtprune_vob_ctx_t *ctx, bool quiet_allowed) {
    if (ctx->set_aside) return false;
    vobinfo_t *vobh = ctx->vobh;
    // Quiet is possible only after the first pass, when evtprune_retry_locked has stopped the
    // stopper.
    const int quiet = waiter->stopper->is_stopped() && quiet_allowed ? 1 : 0;
    if (vob_utl_wait4_unlock_voblist(&vobh, 1, quiet, 1, ctx->run->opt.wait_minutes) == 0) return true;
    if (waiter->stopper->limit_reached()) {
        evtp_print(IMSG_TYPE_WARNING, EVTP_NOT_SCRUBBED_LOCKED, evtprune_vob_name(vobh).c_str());
    } else {
        bool listed = false;
        for (vobinfo_t *v : waiter->vobs) listed |= v == vobh;
        if (!listed) waiter->vobs.push_back(vobh);
    }
    ctx->set_aside = 1;
    return false;
}

// Returns 0 if scrubbing may go on, which includes runs that delete nothing, as these do not wait.
// An error with the VOB still on the waiter's list means a later pass; the other errors note it as
// failed.
tbs_status_t evtprune_check_vob_lock(evtprune_vob_ctx_t *ctx) {
    evtprune_run_t *run = ctx->run;
    if (run->opt.ndelete || run->opt.stats_only || evtprune_wait_unlocked(&run->waiter, ctx, true)) return 0;
    if (run->waiter.stopper->limit_reached()) {
        evtprune_note_failed_vob(ctx);
        return TBS_ST_ERROR;
    }
    int64_t when = 0;
    if (lock_time(ctx->vobh, &when)) {
        // A lock younger than EVTP_WEEK_SECONDS leaves the VOB listed for retry. An older one, or
        // one whose time cannot be found, takes it off the list and counts as a failure.
        if (vob_utl_now() - when < EVTP_WEEK_SECONDS) return TBS_ST_ERROR;
        evtp_print(IMSG_TYPE_WARNING, EVTP_LOCKED_WEEK, evtprune_vob_name(ctx->vobh).c_str());
    }
    forget_set_aside(run, ctx->vobh);
    evtprune_note_failed_vob(ctx);
    return TBS_ST_ERROR;
}

bool evtprune_retry_locked(evtprune_run_t *run) {
    run->vobs = run->waiter.vobs;
    run->waiter.vobs.clear();
    // Has to be read before stop(), which sets the flag. It tells the first call, which prints the
    // list of locked VOBs, from later ones, which stay silent.
    const bool was_stopped = run->waiter.stopper->is_stopped();
    run->waiter.stopper->stop();
    // This ends the loop in evtprune_main. Once the limit is reached, evtprune_wait_unlocked lists
    // no more VOBs, so the list comes back empty here.
    if (run->vobs.empty()) return false;
    if (was_stopped) return true;
    std::string names;
    for (vobinfo_t *v : run->vobs) {
        if (!names.empty()) names += ", ";
        names += evtprune_vob_name(v);
    }
    evtp_print(IMSG_TYPE_WARNING, EVTP_LOCKED_LIST, names.c_str(), run->opt.stop_minutes);
    return true;
}

tbs_status_t evtprune_parse_options(evtprune_run_t *run, int argc, char **argv) {
    evtprune_options_t &o = run->opt;
    o.max_trsize = max_trsize();
    // Skips the program name; with argc 0 there is none, and the count must not become negative.
    clp_hdl_t *h = clp_create_hdl_using_argv(argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv, kFlags, nullptr);
    if (!h) return usage(run);
    // Destroys the parser handle on each return below, usage errors included.
    struct closer {
        clp_hdl_t *&h;
        ~closer() { clp_destroy_hdl(&h); }
    } close_h{h};
    int value = -1, r = 0;
    while ((r = clp_get_next_flag_value(h, 0, &value)) == CLP_FOUND) {
        switch (value) {
        case kLong: o.long_report = true; break;
        case kLvobs: o.lvobs = true; break;
        case kStatsOnly: o.stats_only = true; break;
        case kNdelete: o.ndelete = true; break;
        case kNkview: o.nkview = true; break;
        case kNlog: o.nlog = true; break;
        case kDump: o.dump = true; break;
        case kDebug: o.debug = true; break;
        case kNoevent: o.noevent = true; break;
        case kNooplog: o.nooplog = true; break;
        case kTrsize:
            if (!number_of(option_arg(h), &o.trsize)) {
                evtp_print(IMSG_TYPE_WARNING, EVTP_TRSIZE_INVALID);
                o.trsize = 1;
            }
            break;
        case kWait: {
            int v = 0;
            // Text that is no number leaves the preset minutes without a message, unlike -trsize,
            // which warns and takes 1.
            if (number_of(option_arg(h), &v)) o.wait_minutes = v;
            break;
        }
        case kStop: {
            int v = 0;
            if (number_of(option_arg(h), &v)) o.stop_minutes = v;
            break;
        }
        default:
            tbs_log_int_error("scrub_events", _tbs_cmsg_tbs_msg_table_adr(), EVTP_TBS_UNEXPECTED, __FILE__, __LINE__,
                              nullptr);
            return usage(run);
        }
    }
    if (r == CLP_ERROR) return usage(run);
    if (o.noevent && o.nooplog) {
        evtp_print(IMSG_TYPE_ERROR, EVTP_NOTHING_TO_DO);
        return usage(run);
    }
    // Checked after all flags, so the last -trsize given counts. With a maximum of 50, 80 becomes
    // 50 and 0 becomes 1.
    if (o.trsize > o.max_trsize) {
        evtp_print(IMSG_TYPE_WARNING, EVTP_TRSIZE_TOO_BIG, o.max_trsize);
        o.trsize = o.max_trsize;
    } else if (o.trsize < 1) {
        evtp_print(IMSG_TYPE_WARNING, EVTP_TRSIZE_TOO_SMALL);
        o.trsize = 1;
    }
    // Holds bare pointers to the words the parser handed out; they are used up before close_h
    // destroys the handle.
    std::vector<const char *> dirs;
    char *word = nullptr;
    while (clp_get_next_arg(h, &word) == CLP_FOUND) dirs.push_back(word);
    if (!dirs.empty() && o.lvobs) {
        evtp_print_tbs(IMSG_TYPE_ERROR, EVTP_TBS_CONFLICTING);
        return usage(run);
    }
    if (dirs.empty() && !o.lvobs) {
        evtp_print_tbs(IMSG_TYPE_ERROR, EVTP_TBS_ARG_MISSING);
        return usage(run);
    }
    for (const char *dir : dirs)
        if (tbs_status_t st = add_storage_dir(run, dir)) return st;
    if (o.lvobs) {
        vobinfo_t **all = nullptr;
        int n = 0;
        if (vob_utl_get_all_vobs(1, STG_AREA_HEAP, &all, &n) != 0) return TBS_ST_ERROR;
        // The handles pass to run->vobs, so only the array that held them is freed.
        for (int i = 0; i < n; ++i) run->vobs.push_back(all[i]);
        if (all) stg_free(all);
    }
    if (o.debug) print_flags(o);
    return 0;
}

int evtprune_main(int argc, char **argv) {
    std::set_new_handler(no_memory);
    std::setlocale(LC_ALL, "");
    pfm_init();
    evtprune_run_t run;
    const char *arg0 = argc > 0 && argv[0] ? argv[0] : "evtprune";
    const char *slash = std::strrchr(arg0, '/');
    run.prog = slash ? slash + 1 : arg0;
    imsg_set_app_name(run.prog.c_str());
    ks_system_init();
    // Answered before the options are parsed, so it needs no directory and opens no log file.
    if (argc > 1 && is_version_query(argv[1])) {
        print_version_line("evtprune");
        if (strutl_stricoll(argv[1], "-VerAll") == 0) {
            print_version_line("liborvovob");
            print_version_line("liborvodb_ldb");
        }
        return 0;
    }
    clp_log_cl_args(run.prog.c_str(), argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv, nullptr);
    if (ks_putenv("ZEPH_ACL_RECOVERY_MODE=QUIET") != 0)
        evtp_print_tbs(IMSG_TYPE_WARNING, EVTP_TBS_OP_FAILED, "ks_putenv", std::strerror(errno));
    if (evtprune_parse_options(&run, argc, argv) != 0) return 1;
    const evtprune_options_t &opt = run.opt;
    char buf[1024];
    if (!opt.nlog) {
        // Opened only after the options were accepted; a usage error leaves no log of this kind.
        run.log_path = tbs_product_log_dir(buf, "evtprune_log");
        run.log_stream = imsg_start_log_file(run.log_path.c_str());
    }
    evtp_print(IMSG_TYPE_OUTPUT, EVTP_STARTED, evtprune_date(vob_utl_now()).c_str());
    int status = 0;
    if (!opt.nlog) {
        std::string line = run.prog;
        // Only words that start with "-" are logged: "-trsize 50 /a" gives "-trsize". The
        // directories follow in the list of storage paths below.
        for (int i = 1; i < argc; ++i)
            if (argv[i][0] == '-') line += std::string(" ") + argv[i];
        imsg_print(IMSG_TYPE_OUTPUT, imsg_src("%s\n"), -1, line.c_str());
        evtp_print(IMSG_TYPE_OUTPUT, EVTP_SCRUBBING_VOBS);
        for (vobinfo_t *v : run.vobs) {
            if (vob_ob_get_stg_pname(v, sizeof buf, buf) != 0) {
                // A path that cannot be read skips the scrubbing of all VOBs; the closing message
                // is still printed, with status 1.
                status = 1;
                break;
            }
            imsg_print(IMSG_TYPE_OUTPUT, imsg_src("%s\n"), -1, buf);
        }
        evtp_print(IMSG_TYPE_OUTPUT, EVTP_LINE_END);
    }
    if (status == 0) {
        run.default_params = std::string(tbs_product_config_dir(buf, "vob")) + "/" + EVTP_PARAMS_NAME;
        // The stopper's clock starts here. Widening before the multiplication keeps large values
        // from overflowing: 2147483647 minutes are 128849018820 seconds.
        const auto stopper =
            std::make_unique<evtprune::ScrubStopperTimeLimitImpl>(static_cast<int64_t>(opt.stop_minutes) * 60);
        run.waiter.stopper = stopper.get();
        do {
            // The pass runs over a copy, so changes to run.vobs cannot disturb the loop.
            const std::vector<vobinfo_t *> pass = run.vobs;
            for (vobinfo_t *v : pass) scrub_vob(&run, v);
        } while (evtprune_retry_locked(&run));
        // The stopper dies at the end of this block, so the waiter's plain pointer to it is
        // cleared first.
        run.waiter.stopper = nullptr;
        // Also covers directories already noted as failed while the command line was read.
        if (run.any_failed) {
            evtp_print(IMSG_TYPE_WARNING, EVTP_FAILED_LIST, run.failed.c_str());
            status = 1;
        }
    }
    evtp_print(IMSG_TYPE_OUTPUT, EVTP_DONE, evtprune_date(vob_utl_now()).c_str(), status);
    std::fflush(stdout);
    // Comes after the closing message, so that this still finds the log open.
    if (!opt.nlog) imsg_end_log_file();
    std::set_new_handler(nullptr);
    return status;
}
