// scrubber: reclaims space in the derived-object and cleartext pools of
// this host's VOBs by size and age.
//   scrubber [-a] [-d] [-r n] [-w n] [-e|-f|-o] [-k kind,...|-p pool,...] [-n|-y] [vob_stg_dir ...]
#include "etc/scrubber/scrub_run.h"
#include "lib/ks/pfm.h"

int main(int argc, char **argv) { pfm_exit(scrubber_main(argc, argv)); }
