/*
 * Trims the old operation-log entries and export rows of one VOB and reports the counts. A VOB
 * that is not replicated gets only the closing line. The log is trimmed first, then the exports,
 * and a failure of the first does not stop the second. Both deletions go through while_locked,
 * which repeats a call that met a locked VOB. The cutoffs come from ctx->params, so the parameters
 * must have been read and their cutoffs computed before run.
 */
#include "etc/evtprune/evtp_oplog.h"

#include "etc/evtprune/evtp_msgs.h"
#include "etc/evtprune/evtp_run.h"
#include "host/vobprune/vob_prune.h"
#include "host/vobprune/vob_voblist.h"
#include "lib/vob/api/vob_ob.h"

namespace {

constexpr vob_mtype_t kReplica = 24;
constexpr int kReplicaBatch = 1024, kTimesBatch = 10;

// The two 32-bit halves of a time, as the object API takes them: 4294967301 (2^32 + 5) gives low 5
// and high 1. The cast to unsigned comes before the shift so that a negative value is split by its
// bits.
uint32_t low(int64_t t) { return static_cast<uint32_t>(static_cast<uint64_t>(t)); }
uint32_t high(int64_t t) { return static_cast<uint32_t>(static_cast<uint64_t>(t) >> 32); }

// call() again while it answers 1020 and the VOB is unlocked after waiting.
template <class F>
tbs_status_t while_locked(evtprune_vob_ctx_t *ctx, F &&call) {
    for (;;) {
        const tbs_status_t st = call();
        // A 1020 gets out of here only when the wait reports that the VOB did not become unlocked;
        // callers can therefore take it as final. The call may run several times, so it must bear
        // repeating.
        if (st != 1020 || !evtprune_wait_unlocked(&ctx->run->waiter, ctx, false)) return st;
    }
}

// The export rows before the cutoff: 0, or the status that ended the part.
tbs_status_t trim_exports(evtprune_vob_ctx_t *ctx, int64_t cutoff) {
    vobinfo_t *vobh = ctx->vobh;
    // A caller without the privilege gets a message and 0, so the missing right does not make the
    // step fail.
    if (vob_ob_is_privileged(vobh, 1) != 0) {
        evtp_print(IMSG_TYPE_OUTPUT, EVTP_EXPORT_DENIED);
        return 0;
    }
    int deleted = 0;
    tbs_status_t result = 0;
    ob_cursor_t *replicas = nullptr;
    std::vector<tbs_dbid_t> batch(kReplicaBatch);
    // A null cursor starts the listing, and a cursor that is null again after a fetch ends it.
    // That is why the test is at the bottom: the first fetch has to happen while the cursor is
    // still null.
    do {
        int n = 0;
        if ((result = vob_ob_next_objs(vobh, kReplica, &replicas, kReplicaBatch, batch.data(), &n))) break;
        // A count outside the buffer is taken as an empty batch, so the loop below cannot index
        // past it.
        if (n < 0 || n > kReplicaBatch) n = 0;
        for (int i = 0; i < n && result == 0; ++i) {
            ob_cursor_t *times_cursor = nullptr;
            do {
                int64_t times[kTimesBatch];
                int m = 0;
                tbs_status_t st = vob_replica_next_export_times(vobh, batch[static_cast<size_t>(i)], &times_cursor,
                                                                kTimesBatch, times, &m);
                if (st) {
                    // A failed listing of times gives up this replica only: result stays 0 and the
                    // outer loop goes on with the next one.
                    evtp_print_tbs(IMSG_TYPE_ERROR, EVTP_TBS_OP_FAILED, "get export times", tbs_strerror(st));
                    break;
                }
                if (m < 0 || m > kTimesBatch) m = 0;
                for (int k = 0; k < m; ++k) {
                    // A row exactly at the cutoff stays; only strictly older ones go.
                    if (times[k] >= cutoff) continue;
                    const int64_t t = times[k];
                    st = while_locked(ctx, [&] {
                        return vob_replica_delete_export_row(vobh, batch[static_cast<size_t>(i)], low(t), high(t));
                    });
                    if (st == 1020) {
                        // Setting result is what ends the two enclosing listings, since the break
                        // leaves only the loop over this batch. The cursors are still closed on
                        // the way out.
                        result = st;
                        break;
                    }
                    if (st) {
                        evtp_print_tbs(IMSG_TYPE_ERROR, EVTP_TBS_OP_FAILED, "delete export row", tbs_strerror(st));
                        break;
                    }
                    ++deleted;
                }
            } while (times_cursor && result == 0);
            if (times_cursor) vob_ob_cursor_close(vobh, &times_cursor);
        }
    } while (replicas && result == 0);
    if (replicas) vob_ob_cursor_close(vobh, &replicas);
    if (result) return result;
    evtp_print(IMSG_TYPE_OUTPUT, EVTP_EXPORT_DELETED, deleted, evtprune_date(cutoff).c_str());
    return 0;
}

}  // namespace

namespace evtprune {

// -nooplog reaches the base class as the enabled flag; run itself does not test it.
OplogScrubber::OplogScrubber(evtprune_vob_ctx_t *ctx) : Scrubber(ctx, !ctx->run->opt.nooplog, "oplog") {}

tbs_status_t OplogScrubber::run() {
    evtprune_vob_ctx_t *ctx = ctx_;
    const evtprune_params_t &p = ctx->params;
    bool failed = false;
    int replicated = 0;
    if (vob_ob_is_replicated(ctx->vobh, &replicated) != 0) {
        failed = true;
    } else if (replicated) {
        int deleted = 0;
        tbs_status_t trim = 0;
        if (p.oplog_cutoff != 0) {
            trim = while_locked(ctx, [&] {
                int n = 0;
                const tbs_status_t st =
                    vob_oplog_trim_entries(ctx->vobh, low(p.oplog_cutoff), high(p.oplog_cutoff), &n);
                // Each attempt counts into its own n, and the sum runs across retries: 40 reported
                // before a lock and 25 after it print as 65.
                deleted += n;
                return st;
            });
        }
        if (trim) {
            evtp_print(IMSG_TYPE_OUTPUT, EVTP_OPLOG_NOT_DONE);
            failed = true;
        } else {
            if (p.oplog_cutoff != 0)
                evtp_print(IMSG_TYPE_OUTPUT, EVTP_OPLOG_DELETED, deleted, evtprune_date(p.oplog_cutoff).c_str());
            evtp_print(IMSG_TYPE_OUTPUT, EVTP_OPLOG_DONE);
        }
        // Does not depend on trim, so exports are trimmed even when the log part has just failed.
        if (p.export_cutoff != 0 && trim_exports(ctx, p.export_cutoff) != 0) failed = true;
    }
    evtp_print(IMSG_TYPE_OUTPUT, EVTP_FINISHED_VOB, ctx->stg_pname, evtprune_date(vob_utl_now()).c_str());
    return failed ? TBS_ST_ERROR : 0;
}

}  // namespace evtprune
