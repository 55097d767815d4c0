/*
 * Decides for one event at a time whether it is deleted or kept, running from fixed tests down to
 * the operation's rule, and the first test that settles the matter ends the decision. The caller
 * turns a record into an entry, puts it at the end of the object's list and has it decided there,
 * newest events first, because the last flag comes from list order. Lock answers are cached per
 * walked object, existence answers and the recent ids per VOB. The recent ids must be loaded
 * before the first decision, or new events lose their protection.
 */
#include "etc/evtprune/evtp_rules.h"

#include "host/vobprune/vob_prune.h"
#include "lib/ks/stg.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_ob.h"

namespace {

constexpr int kRecentMax = 1000;
constexpr int kRecentBatch = 50;
constexpr size_t kListRoom = 8192;

constexpr vob_op_t kOpLock = 8, kOpRntype = 7, kOpRnpool = 39, kOpMkhlink = 21, kOpMkdo = 34,
                   kOpChreplica = 47;
constexpr int32_t kCreate = 1, kDestroySub = 2, kCheckout = 3, kLock = 5, kModify = 6, kModifyMd = 7,
                  kImport = 9;
constexpr vob_mtype_t kReplica = 24;

bool sync_op(vob_op_t op) { return op >= 50 && op <= 53; }

// The last flag: the first entry of the same operation whose object (or
// related object) matches e's is e itself; 0 in e matches any.
void set_last(evtprune_event_t *e, evtprune_obj_state_t *st, bool by_object) {
    // The test compares addresses, so e must point into st->list and not at a copy. With two
    // entries of operation 8 on object 5, the first gets true; the second finds the first and gets
    // false.
    for (evtprune_event_t &x : st->list) {
        if (x.op != e->op) continue;
        const tbs_dbid_t want = by_object ? e->object : e->related;
        const tbs_dbid_t have = by_object ? x.object : x.related;
        if (want != 0 && want != have) continue;
        e->last = &x == e;
        return;
    }
    e->last = false;
}

bool locked(evtprune_vob_ctx_t *ctx, evtprune_obj_state_t *st, tbs_dbid_t obj) {
    if (auto it = st->locked.find(obj); it != st->locked.end()) return it->second != 0;
    vob_lock_info_t lock{};
    const tbs_status_t s = vob_obj_get_lock(ctx->vobh, obj, 1, STG_AREA_HEAP, &lock);
    if (s == 0) {
        vob_ob_free_lock_info(ctx->vobh, &lock);
        st->locked[obj] = 1;
        return true;
    }
    if (s == TBS_ST_NOT_FOUND) {
        st->locked[obj] = 0;
        return false;
    }
    // Any other status is left out of the cache, so the next event on the object asks again.
    return true;
}

bool before(const evtprune_event_t &e, int64_t cutoff) {
    return cutoff != 0 && static_cast<int64_t>(evtprune_event_seconds(e)) < cutoff;
}

void by_rules(evtprune_event_t *e, evtprune_vob_ctx_t *ctx, evtprune_obj_state_t *st, bool step10) {
    if (e->op < 0 || e->op >= EVTP_OP_COUNT || !ctx->params.rules[e->op].present) {
        e->decision = EVTP_KEEP;
        return;
    }
    const evtprune_op_rule_t &r = ctx->params.rules[e->op];
    const bool debug = ctx->run->opt.debug;
    // Debug needs the flag even without -keep_last, as the branch below reads it. Outside step10
    // the related object is cleared, so one event per operation counts as last; with it, one per
    // related object.
    if (r.keep_last_days != 0 || debug) {
        if (!step10) e->related = 0;
        set_last(e, st, false);
    }
    if (debug) {
        if (r.keep_last_days == 0 && e->last) e->decision = EVTP_DELETE;
        else if (r.keep_all_days == 0) e->decision = EVTP_DELETE;
        else e->decision = EVTP_KEEP;
        return;
    }
    // The last event answers to the -keep_last cutoff alone: with 30 days there and 7 for
    // -keep_all, it stays at 10 days while older ones of its operation go.
    if (r.keep_last_days != 0 && e->last) {
        e->decision = before(*e, r.keep_last_cutoff) ? EVTP_DELETE : EVTP_KEEP;
        return;
    }
    if (r.keep_all_days == 0) {
        e->decision = EVTP_KEEP;
        return;
    }
    e->decision = before(*e, r.keep_all_cutoff) ? EVTP_DELETE : EVTP_KEEP;
}

}  // namespace

evtprune_event_t evtprune_event_of(const vob_event_long_info_t &info) {
    evtprune_event_t e;
    e.id = info.dbid;
    e.kind = info.kind;
    e.time = static_cast<int64_t>(info.time.tv_sec);
    e.object = info.dbid2;
    e.mtype = info.mtype;
    e.related = info.dbid4;
    e.op = info.order;
    return e;
}

evtprune_obj_state_t::evtprune_obj_state_t() {
    list.reserve(kListRoom);
    locked.reserve(500);
}

const std::string &evtprune_event_comment(evtprune_event_t *e, evtprune_vob_ctx_t *ctx) {
    if (e->comment_state == 0) {
        char buf[1024] = "";
        // A failed read also sets comment_state, so it is not tried again.
        if (vob_event_get_comment(ctx->vobh, e->id, sizeof buf, buf) == 0) e->comment = buf;
        e->comment_state = 1;
    }
    return e->comment;
}

bool evtprune_obj_exists(evtprune_vob_ctx_t *ctx, tbs_dbid_t obj) {
    if (auto it = ctx->exists.find(obj); it != ctx->exists.end()) return it->second != 0;
    int answer = 0;
    if (vob_obj_exists(ctx->vobh, obj, &answer) != 0) return true;
    ctx->exists[obj] = answer ? 1 : 0;
    return answer != 0;
}

tbs_status_t evtprune_load_recent_changes(evtprune_vob_ctx_t *ctx) {
    ctx->recent.clear();
    ctx->recent.reserve(23);
    tbs_dbid_t key = 0;
    vob_event_long_info_t batch[kRecentBatch];
    while (static_cast<int>(ctx->recent.size()) < kRecentMax) {
        int n = 0;
        if (tbs_status_t st = vob_ob_what_changed(ctx->vobh, 1, key, kRecentBatch, batch, &n)) return st;
        if (n <= 0 || n > kRecentBatch) break;
        for (int i = 0; i < n && static_cast<int>(ctx->recent.size()) < kRecentMax; ++i)
            ctx->recent.insert(batch[i].dbid);
        // The last entry's word is the key from which the next batch continues. The limit counts
        // distinct ids, since the set drops duplicates.
        key = batch[n - 1].word;
    }
    return 0;
}

void evtprune_decide_event(evtprune_event_t *e, evtprune_vob_ctx_t *ctx, evtprune_obj_state_t *st) {
    e->decision = EVTP_UNDECIDED;
    // Tested before the recent changes, so these events go however new they are.
    if (e->op == kOpMkdo) {
        e->decision = EVTP_DELETE;
        return;
    }
    // Recent events are kept, yet still get their last flag here. Without it an older lock or sync
    // event would find no earlier entry and pass for the most recent one.
    if (!ctx->run->opt.nkview && ctx->recent.count(e->id)) {
        if (e->kind == kLock && locked(ctx, st, e->object)) {
            e->op = kOpLock;
            set_last(e, st, true);
        } else if (e->kind != kLock && sync_op(e->op)) {
            set_last(e, st, true);
        }
        e->decision = EVTP_KEEP;
        return;
    }
    if ((e->kind == kCreate && e->op != kOpMkhlink) || e->kind == kCheckout || e->kind == kImport ||
        (e->kind == kModify && e->op == kOpChreplica && e->mtype == kReplica)) {
        e->decision = EVTP_KEEP;
        return;
    }
    if (e->op == 0 && (e->kind == kDestroySub || e->kind == kModify || e->kind == kModifyMd) &&
        evtprune_event_comment(e, ctx).empty()) {
        e->decision = EVTP_KEEP;
        return;
    }
    if (e->kind == kLock) {
        if (locked(ctx, st, e->object)) {
            // The operation must be 8 before set_last, which matches on it; by_rules then also
            // uses the rule of operation 8.
            e->op = kOpLock;
            set_last(e, st, true);
            if (e->last) {
                e->decision = EVTP_KEEP;
                return;
            }
        }
        return by_rules(e, ctx, st, false);
    }
    if (sync_op(e->op)) {
        set_last(e, st, true);
        if (e->last) {
            e->decision = EVTP_KEEP;
            return;
        }
        return by_rules(e, ctx, st, false);
    }
    if (e->kind == kModify && (e->op == kOpRntype || e->op == kOpRnpool)) {
        e->decision = EVTP_KEEP;
        return;
    }
    // For these operations an event whose related object is 0 or gone is deleted without looking
    // at age or rule.
    if (e->kind == kModifyMd && e->op >= 19 && e->op <= 26) {
        if (e->related == 0 || !evtprune_obj_exists(ctx, e->related)) {
            e->decision = EVTP_DELETE;
            return;
        }
        return by_rules(e, ctx, st, true);
    }
    by_rules(e, ctx, st, false);
}
