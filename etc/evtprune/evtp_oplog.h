// The operation-log step of one VOB, after its event step: on a replicated
// VOB the operation-log entries created before the oplog cutoff are
// deleted, and (for a caller privileged for the VOB) the export rows of
// every replica older than the export-sync cutoff; a cutoff of 0 trims
// nothing.  A VOB that becomes locked is waited for as the pass waits for
// locked VOBs; one that stays locked ends the step with 1020.  The step
// always ends with the VOB's "Finished" line; its result is 1001 when the
// replication test, the trimming or the export part failed.
#pragma once

#include "etc/evtprune/evtp_events.h"

namespace evtprune {

class OplogScrubber final : public Scrubber {
public:
    explicit OplogScrubber(evtprune_vob_ctx_t *ctx);
    tbs_status_t run() override;
};

}  // namespace evtprune
