// The host of the evtprune tests: the stand-in broker with its registry and
// launcher (each VOB's poold started by it at the first privilege
// question), the stand-in lock manager, VOB storage directories made by
// vobgen -storage and registered under a tag, and a handle of the test's
// own on each through which events, locks, replication records and the
// VOB's lock are seeded and read back.  The test's handle works in update
// transactions that ignore the areas' locks, and its database is closed
// after each change, so that an evtprune process opens it freshly.
//
// The oracle decides from the rules alone (its own reading of them, not
// evtprune's code) which of the VOB's events go: the events of each walked
// object newest first, the fixed rules, then the operations' rules.
//
// evtprune runs as a process (run_process) or in this process
// (run_here: evtprune_main with its output caught; the call hook and the
// clock of vob_utl_set_clock apply).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/db/api/db_handle.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/vob/handle/vobinfo.h"
#include "tests/common/peer.h"
#include "tests/common/vob_storage.h"

namespace evtp_test {

// The broker, the warden and the host's settings, once per process.
void setup();

struct vob {
    std::string dir;  // the storage directory
    std::string tag;
    vobinfo_t *h = nullptr;
    tbs_dbid_t vob_obj = 0, replica = 0;
};

// vobgen -elements N -storage under the host root, tagged /vobs/NAME, with a
// launcher line for its poold; more of vobgen's options in extra.
vob make_vob(const std::string &name, int elements = 10, const std::vector<std::string> &extra = {});
// The launcher line of the VOB's poold made to run command instead (one
// that cannot be spawned, or one that ends at once: a poold the broker
// cannot start).
void set_poold_launcher(const vob &v, const std::string &command);
// The VOB's own parameters file (its text), or none.
void write_params(const vob &v, const std::string &text);
void remove_params(const vob &v);
// The product's parameters file (empty: none).
void write_default_params(const std::string &text);
std::string default_params_path();

// ---- seeding (each a committed update of the VOB's database) ----
void change(const vob &v, const std::function<void(db_handle_t *)> &f, int area = 1);
// A new object with its creation event (kind 1, at 1000 seconds).
tbs_dbid_t object(const vob &v, vob_mtype_t mtype, const std::string &name);
struct element_t {
    tbs_dbid_t elem = 0, branch = 0;
    std::vector<tbs_dbid_t> versions;
};
// With a creation event of each object (kind 1, at 1000 seconds).
element_t element(const vob &v, int versions);
// An event of obj (elem: the element it names, 0 none).
tbs_dbid_t event(const vob &v, tbs_dbid_t obj, tbs_dbid_t elem, int32_t kind, vob_op_t op, uint32_t time,
                 tbs_dbid_t related = 0, const std::string &comment = "");
// n events of obj alike, in one transaction.
void many_events(const vob &v, tbs_dbid_t obj, tbs_dbid_t elem, int32_t kind, vob_op_t op, uint32_t time, int n);
// n creation events of the VOB object at time (they push older events out
// of the most recent changes; kept by every rule).
void newer_events(const vob &v, int n, uint32_t time);
void lock_object(const vob &v, tbs_dbid_t obj);
void remove_object(const vob &v, tbs_dbid_t obj);
// The VOB locked (its object, both areas) with a lock event at time.
void lock_vob(const vob &v, uint32_t time);
void unlock_vob(const vob &v);
// The VOB object's replicated flag.
void set_replicated(const vob &v);
void oplog_entry(const vob &v, uint32_t time);
tbs_dbid_t replica(const vob &v, const std::string &name);
void export_row(const vob &v, tbs_dbid_t replica, int64_t time);

// ---- reading ----
struct event_row {
    uint32_t id = 0;
    int32_t kind = 0;
    vob_op_t op = 0;
    tbs_dbid_t obj = 0, elem = 0, related = 0;
    vob_mtype_t mtype = 0;
    uint32_t time = 0;
    std::string comment;
};
std::vector<event_row> events(const vob &v);
std::set<uint32_t> event_ids(const vob &v);
std::vector<uint32_t> oplog_times(const vob &v);
std::vector<int64_t> export_times(const vob &v, tbs_dbid_t replica);
bool vob_locked(const vob &v);
// How many events the event step reads (each walked object's).
size_t walked_event_count(const vob &v);

// ---- the oracle ----
struct rule {
    int32_t keep_all = 0, keep_last = 0;  // days; -1 forever; 0 none
};
struct oracle_in {
    std::map<vob_op_t, rule> rules;
    int64_t now = 0;
    bool nkview = false, debug = false;
};
std::set<uint32_t> oracle(const vob &v, const oracle_in &in);

// ---- running ----
struct result {
    int status = -1;
    std::string out, err;
};
result run_process(const std::vector<std::string> &args, const std::vector<std::string> &env = {});
result run_here(const std::vector<std::string> &args);
// evtprune_main with the arguments, its output where this process's goes.
int run_main(const std::vector<std::string> &args);
// The canonical text of the VOB's dump (dbspill, dumpdis --canon).
std::string canon_dump(const vob &v);
// The lines of a that b lacks (as many times as a has them more).
std::vector<std::string> lines_missing(const std::string &a, const std::string &b);
size_t count_of(const std::string &text, const std::string &part);

// A clock of vob_utl_set_clock that moves only when slept; after each
// sleep on_sleep (if set) runs with the new time.
class fake_clock {
public:
    explicit fake_clock(int64_t now);
    ~fake_clock();
    int64_t now = 0;
    int64_t slept = 0;
    std::function<void(int64_t now)> on_sleep;
};

inline constexpr int64_t kDay = 86400;

}  // namespace evtp_test
