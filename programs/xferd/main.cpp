// xferd: the file-transfer server of one VOB or view storage directory.
//   xferd [-1] [-d level] <stg_dir>
#include "lib/ks/pfm.h"
#include "lib/kvfs/server/kvfs_svr.h"

int main(int argc, char **argv) { pfm_exit(xferd_main(argc, argv)); }
