// sidtrek: the SIDs of a VOB's owners and groups: profile, remap, recover
// the storage's protections (run.h).
#include "lib/ks/pfm.h"
#include "sidtrek/run.h"

int main(int argc, char **argv) { pfm_exit(sidtrek_main(argc, argv)); }
