// poold: the storage-pool server of one VOB storage directory.
//   poold [-d] [-v] [-F] [-N] [-W ms] <vob_stg_dir>
#include "lib/ks/pfm.h"
#include "lib/kvfs/poold/vobsvr.h"

int main(int argc, char **argv) { pfm_exit(poold_main(argc, argv)); }
