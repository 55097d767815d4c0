// evtprune: deletes old events of VOBs and trims their operation logs and
// export rows by the rules of each VOB's parameters file (evtp_run.h).
#include "etc/evtprune/evtp_run.h"
#include "lib/ks/pfm.h"

int main(int argc, char **argv) { pfm_exit(evtprune_main(argc, argv)); }
