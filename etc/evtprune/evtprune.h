// evtprune's state: the options and lists of one run, the stopper of the
// retries of locked VOBs, and the context of one VOB in one pass with its
// rules, caches and statistics.
//
// One run at a time per process; everything it holds lives in its
// evtprune_run_t (nothing survives the run but the object library's VOB
// handles, which live as long as the process).  A context is made before
// a VOB's steps and freed after them.  Times are seconds since 1970 on
// the clock of vob_utl_now (tests install their own).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "etc/evtprune/evtp_params.h"
#include "lib/vob/handle/vobinfo.h"

inline constexpr int EVTP_MTYPE_COUNT = 45;  // meta types 0 to 44
inline constexpr int EVTP_KIND_COUNT = 10;   // event kinds 1 to 9
inline constexpr int EVTP_DEFAULT_TRSIZE = 20;
inline constexpr int EVTP_MAX_TRSIZE = 100;
inline constexpr int EVTP_DEFAULT_WAIT_MINUTES = 5;
inline constexpr int EVTP_DEFAULT_STOP_MINUTES = 720;
inline constexpr const char EVTP_ENV_MAX_TRSIZE[] = "EVTP_MAX_DELETE_TRANSACTION_SIZE";
inline constexpr int64_t EVTP_WEEK_SECONDS = 604801;

namespace evtprune {

// When to stop retrying locked VOBs.
class ScrubStopper {
public:
    virtual ~ScrubStopper() = default;
    virtual int64_t elapsed_seconds() { return -1; }
    virtual void stop() = 0;
    virtual bool limit_reached() = 0;
    virtual bool is_stopped() { return false; }
};

// The time limit: the clock is read into both times when made; stop()
// stamps it again, so the limit is judged at the end of each pass.
class ScrubStopperTimeLimitImpl final : public ScrubStopper {
public:
    explicit ScrubStopperTimeLimitImpl(int64_t limit_seconds);
    int64_t elapsed_seconds() override { return stamp_ - start_; }
    void stop() override;
    bool limit_reached() override { return limit_ < elapsed_seconds(); }
    bool is_stopped() override { return stopped_; }

private:
    int64_t limit_;
    int64_t start_;
    int64_t stamp_;
    bool stopped_ = false;
};

}  // namespace evtprune

struct evtprune_options_t {
    bool long_report = false, lvobs = false, stats_only = false, nlog = false, ndelete = false,
         nkview = false, dump = false, debug = false, noevent = false, nooplog = false;
    int trsize = EVTP_DEFAULT_TRSIZE;
    int max_trsize = EVTP_MAX_TRSIZE;
    int wait_minutes = EVTP_DEFAULT_WAIT_MINUTES;
    int stop_minutes = EVTP_DEFAULT_STOP_MINUTES;
};

// The VOBs set aside as locked in this pass, and the run's stopper.
struct evtprune_lock_waiter_t {
    std::vector<vobinfo_t *> vobs;
    evtprune::ScrubStopper *stopper = nullptr;
};

struct evtprune_run_t {
    evtprune_options_t opt;
    std::string prog;                // the program's leaf name
    std::vector<vobinfo_t *> vobs;   // this pass's list
    evtprune_lock_waiter_t waiter;
    std::string failed;              // mount directories of failed VOBs, ", " between
    bool any_failed = false;
    std::string default_params;      // the product's parameters file
    std::string log_path;            // the log file; empty under -nlog
    FILE *log_stream = nullptr;      // where the log goes while it is open
    bool scrubber_made = false;      // the first Scrubber reopened the log
};

struct evtprune_kind_stats_t {
    uint64_t events = 0, deleted = 0;
    uint64_t op_events[EVTP_OP_COUNT] = {}, op_deleted[EVTP_OP_COUNT] = {};
};

struct evtprune_mtype_stats_t {
    uint64_t objects = 0, events = 0, deleted = 0;
    std::vector<evtprune_kind_stats_t> kinds;  // by event kind, made when the first event comes
};

struct evtprune_stats_t {
    uint64_t objects = 0, events = 0, deleted = 0;
    evtprune_mtype_stats_t mtypes[EVTP_MTYPE_COUNT];
};

struct evtprune_vob_ctx_t {
    char stg_pname[1024] = "";
    evtprune_stats_t stats;
    std::unordered_set<uint32_t> recent;  // ids of the most recent events
    int64_t now = 0;                      // when the parameters were read
    evtprune_params_t params{};
    vobinfo_t *vobh = nullptr;
    int set_aside = 0;                    // set aside as locked during its steps
    std::unordered_map<uint32_t, int> exists;
    int ok = 1;                           // cleared when recorded as failed
    evtprune_run_t *run = nullptr;
};
