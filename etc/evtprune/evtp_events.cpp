#include "etc/evtprune/evtp_events.h"

#include <cstdarg>
#include <cstdio>

#include "etc/evtprune/evtp_msgs.h"
#include "etc/evtprune/evtp_run.h"
#include "host/vobprune/vob_opnames.h"
#include "host/vobprune/vob_prune.h"
#include "host/vobprune/vob_voblist.h"
#include "lib/ks/imsg_log.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_ob.h"

namespace {

constexpr int kObjBatch = 1024, kEventBatch = 16;

// Meta types in the order of the report.
constexpr vob_mtype_t kReportOrder[] = {1,  24, 12, 18, 13, 14, 20, 15, 16, 17, 27, 29, 2,
                                        5,  4,  11, 3,  8,  6,  7,  9,  10, 28, 33, 30, 31,
                                        32, 34, 35, 36, 37, 38, 39, 40, 41, 42, 25, 43, 44};

// The text of evtprune's message index with its arguments.
std::string text(evtp_msg index, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, index);
    const int n = imsg_vsnprintf(buf, sizeof buf, _evtprune_msg_table_adr(), index, ap);
    va_end(ap);
    return n < 0 ? std::string() : std::string(buf);
}

void out(const std::string &line) { imsg_print(IMSG_TYPE_OUTPUT, imsg_src("%s"), -1, line.c_str()); }

std::string count(uint64_t n) { return text(EVTP_COUNT, static_cast<unsigned long>(n)); }

// The counts of a line: events, and (unless -stats_only) deleted and after.
std::string counts(const evtprune_vob_ctx_t *ctx, uint64_t events, uint64_t deleted) {
    std::string s = count(events);
    if (!ctx->run->opt.stats_only) s += count(deleted) + count(events - deleted);
    return s;
}

bool is_version_kind(vob_mtype_t m) { return m == 3 || m == 6 || m == 8 || m == 11; }

}  // namespace

bool evtprune_walks(vob_mtype_t m, int level) {
    if (level < 7 && m >= 35 && m <= 42) return false;
    if (level >= 7 && (m == 28 || m == 33)) return false;
    return m == 1 || m == 2 || m == 5 || m == 7 || m == 9 || m == 10 || (m >= 12 && m <= 18) || m == 20 ||
           m == 24 || m == 25 || (m >= 27 && m <= 44);
}

namespace evtprune {

ObjDbidRetriever::ObjDbidRetriever(vobinfo_t *vobh, vob_mtype_t mtype, int batch)
    : VobObjRetriever(vobh, batch), mtype_(mtype) {
    lower_ = upper_ = no_key();
}

tbs_status_t ObjDbidRetriever::fetch_next_batch() {
    int n = 0;
    const tbs_status_t st = vob_ob_next_objs(vobh_, mtype_, &cursor_, batch_, items_.data(), &n);
    count_ = st ? 0 : n;
    if (count_ > 0 && count_ <= batch_) total_ += static_cast<uint64_t>(count_);
    return st;
}

ObjEventRetriever::ObjEventRetriever(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype, int batch)
    : VobObjRetriever(vobh, batch), obj_(obj), mtype_(mtype) {
    lower_ = upper_ = no_key();
}

tbs_status_t ObjEventRetriever::fetch_next_batch() {
    int n = 0;
    const tbs_status_t st = vob_obj_next_long_events(vobh_, obj_, static_cast<uint32_t>(mtype_), &cursor_, 0, 0,
                                                     0, 0, 0, batch_, 0, items_.data(), &n);
    count_ = st ? 0 : n;
    return st;
}

Scrubber::Scrubber(evtprune_vob_ctx_t *ctx, bool enabled, const char *name)
    : ctx_(ctx), enabled_(enabled), name_(name) {
    evtprune_run_t *run = ctx->run;
    if (!run->scrubber_made) {
        run->scrubber_made = true;
        if (!run->log_path.empty()) {
            imsg_end_log_file();
            run->log_stream = imsg_start_log_file(run->log_path.c_str());
        }
    }
}

tbs_status_t Scrubber::execute() {
    evtprune_run_t *r = ctx_->run;
    if (r->opt.debug) evtp_print(IMSG_TYPE_OUTPUT, enabled_ ? EVTP_DOING : EVTP_SKIPPING, name_.c_str());
    if (!enabled_) return 0;
    const tbs_status_t st = run();
    if (st) {
        if (!(ctx_->set_aside && !r->waiter.stopper->limit_reached())) evtprune_note_failed_vob(ctx_);
        if (!r->log_path.empty()) {
            imsg_end_log_file();
            r->log_stream = imsg_start_log_file(r->log_path.c_str());
        }
    }
    return st;
}

EventScrubber::EventScrubber(evtprune_vob_ctx_t *ctx) : Scrubber(ctx, !ctx->run->opt.noevent, "event") {}

tbs_status_t EventScrubber::run() {
    evtprune_vob_ctx_t *ctx = ctx_;
    const evtprune_options_t &opt = ctx->run->opt;
    const int64_t start = vob_utl_now();
    evtprune_event_deleter_t d;
    d.capacity = opt.trsize < 1 ? 1 : opt.trsize;
    d.ids.assign(static_cast<size_t>(d.capacity), 0);
    d.vobh = ctx->vobh;
    d.ctx = ctx;
    evtp_print(IMSG_TYPE_OUTPUT, EVTP_STARTED_VOB, ctx->stg_pname, evtprune_date(start).c_str());
    tbs_status_t st = opt.stats_only ? 0 : evtprune_load_recent_changes(ctx);
    int mtypes = 0, level = 0;
    if (st == 0) st = vob_ob_get_num_mtypes(ctx->vobh, &mtypes);
    if (st == 0) st = vob_ob_get_feature_level(ctx->vobh, &level);
    bool walked = st == 0;
    for (vob_mtype_t m = 1; walked && m < mtypes && m < EVTP_MTYPE_COUNT; ++m) {
        if (!evtprune_walks(m, level)) continue;
        ObjDbidRetriever objs(ctx->vobh, m, kObjBatch);
        tbs_dbid_t dbid = 0;
        while (objs.next(&dbid)) {
            if ((st = evtprune_scrub_object(m, ctx, dbid, &d))) break;
        }
        if (st == 0 && !objs.ok()) st = TBS_ST_ERROR;
        if (st) walked = false;
    }
    if (walked) {
        st = evtprune_flush_deletes(&d);
        if (st == 0 && opt.debug && !opt.ndelete) evtp_print(IMSG_TYPE_OUTPUT, EVTP_DELETION_COMPLETED);
    }
    const int64_t end = vob_utl_now();
    evtprune_report(ctx);
    if (opt.stats_only) evtp_print(IMSG_TYPE_OUTPUT, st ? EVTP_STATS_NOT_DONE : EVTP_STATS_DONE);
    else evtp_print(IMSG_TYPE_OUTPUT, st ? EVTP_EVENTS_NOT_DONE : EVTP_EVENTS_DONE);
    if (opt.debug) {
        const int64_t total = end - start;
        evtp_print(IMSG_TYPE_OUTPUT, EVTP_SCRUB_SECONDS, ctx->stg_pname, static_cast<int>(total));
        evtp_print(IMSG_TYPE_OUTPUT, EVTP_DELETE_SECONDS, ctx->stg_pname, static_cast<int>(d.seconds),
                   static_cast<double>(d.seconds) * 100.0 / (static_cast<double>(total) + 1e-8));
    }
    return st;
}

}  // namespace evtprune

tbs_status_t evtprune_scrub_object(vob_mtype_t mtype, evtprune_vob_ctx_t *ctx, tbs_dbid_t dbid,
                                   evtprune_event_deleter_t *d) {
    const evtprune_options_t &opt = ctx->run->opt;
    evtprune_obj_state_t st;
    evtprune::ObjEventRetriever events(ctx->vobh, dbid, mtype, kEventBatch);
    ctx->stats.objects++;
    ctx->stats.mtypes[mtype].objects++;
    vob_event_long_info_t info{};
    while (events.next(&info)) {
        evtprune_event_t e = evtprune_event_of(info);
        if (opt.stats_only) {
            evtprune_count_event(ctx, e);
            continue;
        }
        st.list.push_back(std::move(e));
        evtprune_event_t &cur = st.list.back();
        evtprune_decide_event(&cur, ctx, &st);
        evtprune_count_event(ctx, cur);
        if (cur.decision == EVTP_DELETE) {
            if (opt.dump) evtprune_print_event(&cur, ctx);
            if (!opt.ndelete) {
                d->ids[static_cast<size_t>(d->count++)] = cur.id;
                if (d->count >= d->capacity) {
                    if (tbs_status_t s = evtprune_flush_deletes(d)) return s;
                }
            }
        }
        if (!cur.last) st.list.pop_back();
    }
    return 0;
}

tbs_status_t evtprune_flush_deletes(evtprune_event_deleter_t *d) {
    if (d->count == 0) return 0;
    evtprune_vob_ctx_t *ctx = d->ctx;
    if (ctx->run->opt.debug) evtp_print(IMSG_TYPE_OUTPUT, EVTP_DELETING, d->count);
    const int64_t t0 = vob_utl_now();
    tbs_status_t st = 0;
    for (;;) {
        st = vob_events_delete(d->vobh, d->ids.data(), d->count);
        if (st != 1020) break;
        if (!evtprune_wait_unlocked(&ctx->run->waiter, ctx, false)) break;
    }
    d->seconds += vob_utl_now() - t0;
    d->count = 0;
    return st;
}

void evtprune_count_event(evtprune_vob_ctx_t *ctx, const evtprune_event_t &e) {
    evtprune_stats_t &s = ctx->stats;
    const bool gone = e.decision == EVTP_DELETE;
    s.events++;
    if (gone) s.deleted++;
    if (e.mtype < 0 || e.mtype >= EVTP_MTYPE_COUNT) return;
    evtprune_mtype_stats_t &m = s.mtypes[e.mtype];
    if (e.kind == 1 && is_version_kind(e.mtype)) {
        s.objects++;
        m.objects++;
    }
    m.events++;
    if (gone) m.deleted++;
    if (e.kind < 1 || e.kind >= EVTP_KIND_COUNT) return;
    if (m.kinds.empty()) m.kinds.resize(EVTP_KIND_COUNT);
    evtprune_kind_stats_t &k = m.kinds[static_cast<size_t>(e.kind)];
    k.events++;
    if (gone) k.deleted++;
    if (e.op < 0 || e.op >= EVTP_OP_COUNT) return;
    k.op_events[e.op]++;
    if (gone) k.op_deleted[e.op]++;
}

void evtprune_report(evtprune_vob_ctx_t *ctx) {
    const evtprune_options_t &opt = ctx->run->opt;
    const evtprune_stats_t &s = ctx->stats;
    const evtp_msg header = opt.stats_only ? (opt.long_report ? EVTP_HEADER_STATS_LONG : EVTP_HEADER_STATS)
                                           : (opt.long_report ? EVTP_HEADER_LONG : EVTP_HEADER);
    out(text(header) + text(opt.stats_only ? EVTP_RULE_STATS : EVTP_RULE));
    const std::string blank = text(EVTP_NO_OBJECTS);
    for (vob_mtype_t mt : kReportOrder) {
        const evtprune_mtype_stats_t &m = s.mtypes[mt];
        if (m.objects == 0) continue;
        out(count(m.objects) + counts(ctx, m.events, m.deleted) + text(EVTP_NAME_LINE, vob_utl_mtype_to_str(mt)));
        if (!opt.long_report) continue;
        for (int k = 1; k < EVTP_KIND_COUNT && !m.kinds.empty(); ++k) {
            const evtprune_kind_stats_t &ks = m.kinds[static_cast<size_t>(k)];
            if (ks.events == 0) continue;
            out(blank + counts(ctx, ks.events, ks.deleted) + text(EVTP_KIND_LINE, vob_utl_evkind_to_str(k)));
            if (k == 1 || k == 3 || k == 5 || k == 8 || k == 9) continue;
            for (vob_op_t op = EVTP_OP_COUNT - 1; op >= 0; --op) {
                if (ks.op_events[op] == 0) continue;
                const std::string name = op == 0 ? text(EVTP_UNKNOWN_OP) : text(EVTP_OP_LINE, vob_utl_op_to_str(op));
                out(blank + counts(ctx, ks.op_events[op], ks.op_deleted[op]) + (op == 0 ? "    " + name : name));
            }
        }
        out(text(EVTP_LINE_END));
    }
    out((s.objects ? count(s.objects) : blank) + counts(ctx, s.events, s.deleted) + text(EVTP_TOTAL) +
        text(EVTP_LINE_END));
}

void evtprune_print_event(evtprune_event_t *e, evtprune_vob_ctx_t *ctx) {
    std::string line = text(EVTP_DUMP_EVENT, static_cast<unsigned long>(e->id), static_cast<unsigned long>(e->object),
                            vob_utl_op_to_str(e->op), vob_utl_evkind_to_str(e->kind), vob_utl_mtype_to_str(e->mtype));
    if (e->related && evtprune_obj_exists(ctx, e->related)) {
        char name[256] = "";
        if (vob_obj_get_name(ctx->vobh, e->related, sizeof name, name) != 0) std::snprintf(name, sizeof name, "?");
        line += text(EVTP_DUMP_RELATED, name);
    }
    line += text(EVTP_LINE_END);
    const uint64_t secs = evtprune_event_seconds(*e);
    const uint64_t now = ctx->now > 0 ? static_cast<uint64_t>(ctx->now) : 0;
    const uint64_t age = (now > secs ? now - secs : 0) / 86400 + 1;
    line += text(EVTP_DUMP_DATE, evtprune_date(static_cast<int64_t>(secs)).c_str(), static_cast<unsigned long>(age));
    if (e->last) line += text(EVTP_DUMP_LAST);
    line += text(EVTP_LINE_END);
    const std::string &comment = evtprune_event_comment(e, ctx);
    if (!comment.empty()) line += text(EVTP_DUMP_COMMENT, comment.c_str());
    out(line);
}
