// The decision on each event: fixed rules first (creations, checkouts,
// imports, the VOB's most recent changes, the current lock of a locked
// object, label and attribute events of removed types, ...), then the
// operation's rule of the parameters file: every event of the operation
// kept for -keep_all days, the most recent one for -keep_last days.
//
// Event times are the record's 32-bit seconds; they compare, give ages and
// print as unsigned 32-bit values widened to 64 bits (evtprune_event_seconds),
// so times from 2^31 on are later than those below.  A cutoff of 0 never
// deletes.  Under -debug ages are not looked at: the operation's rule alone
// decides, and events of an operation with a rule can go however new they
// are.
//
// "Last": an object's events arrive newest first, so the first event met of
// an operation (on the same object, or with the same related object) is the
// most recent.  The per-object list holds the events seen so far whose last
// flag was set, plus the current one.  Caches: whether an object is locked
// (per walked object; a failing lookup counts as locked and is not kept),
// whether a related object exists (per VOB; a failing lookup counts as
// existing and is not kept).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "etc/evtprune/evtprune.h"
#include "lib/tbs/tbs_vob_xdr.h"

enum : int32_t { EVTP_DELETE = 0, EVTP_KEEP = 1, EVTP_UNDECIDED = 2 };

struct evtprune_event_t {
    uint32_t id = 0;
    int32_t kind = 0;
    int64_t time = 0;          // the record's seconds, sign-extended
    tbs_dbid_t object = 0;
    vob_mtype_t mtype = 0;
    tbs_dbid_t related = 0;    // the other object the operation named, or 0
    vob_op_t op = 0;
    bool last = false;
    int32_t decision = EVTP_UNDECIDED;
    int comment_state = 0;     // 0 not read yet, 1 read
    std::string comment;
};

inline uint64_t evtprune_event_seconds(const evtprune_event_t &e) {
    return static_cast<uint32_t>(e.time);
}

evtprune_event_t evtprune_event_of(const vob_event_long_info_t &info);

// Made afresh for each walked object.
struct evtprune_obj_state_t {
    std::vector<evtprune_event_t> list;
    std::unordered_map<uint32_t, int> locked;
    evtprune_obj_state_t();
};

// The ids of the VOB's 1000 most recent events into ctx->recent.
tbs_status_t evtprune_load_recent_changes(evtprune_vob_ctx_t *ctx);

// Decides e, the last entry of st->list (it may set its last flag and turn
// its operation into 8).
void evtprune_decide_event(evtprune_event_t *e, evtprune_vob_ctx_t *ctx, evtprune_obj_state_t *st);

// The event's comment, read once ("" when it has none or cannot be read).
const std::string &evtprune_event_comment(evtprune_event_t *e, evtprune_vob_ctx_t *ctx);
// Whether the object exists, through the VOB's cache.
bool evtprune_obj_exists(evtprune_vob_ctx_t *ctx, tbs_dbid_t obj);
