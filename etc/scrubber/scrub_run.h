// The scrubber's command line, its VOB list and the run.
//
//   scrubber [-a] [-d] [-r n] [-w n] [-e|-f|-o] [-k kind,...|-p pool,...] [-n|-y]
//            [vob_stg_dir ...]
// in the grammar "ad[r:][w:][efo][k:p:][ny]"; "-Ver", "-Version" or
// "-VerAll" (any case) as the first argument prints the version line(s).
// -r (64, 4 to 128) and -w (32, 4 to 64): a number out of range is clamped,
// one that is not a number gives the default.  A -k list's elements start
// with a kind name ("source", "do", "cltxt"); it replaces the default kinds
// (do and cltxt).  Pool names of -p are at most 255 bytes.  Empty elements
// of either list are passed over.
//
// VOB list: -a takes every VOB object of the registry whose host is this
// machine; otherwise each storage directory named, through its replica
// uuid, must be registered to this machine.  The storage path is the
// registry's local path.  A VOB is scrubbed only when the caller is
// privileged for it (its storage-pool server tells the VOB's owner).
//
// Exit: 0 done, 1 failed (the free-space record is then not saved, and
// under -a it is removed), 2 done with non-fatal errors.
#pragma once

#include "include/tbs_status.h"

// 0, or 1 after the message (the caller prints the usage).
int scrubber_parse_options(int argc, char **argv);
// The run's VOB list: 0, or 1001 when a VOB was left out or the registry
// failed (the VOBs found are kept).
tbs_status_t scrubber_collect_vobs();
// Every VOB in list order: 0 or the first failure.
tbs_status_t scrubber_scrub_vobs();
void scrubber_usage(const char *argv0);
// The whole program: its exit status.
int scrubber_main(int argc, char **argv);
