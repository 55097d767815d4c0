// objectd: the object server of one VOB (program 390518 version 2).
//   objectd [-d] <vob_stg_dir>
#include "lib/vob/api/vobrpc_c_server.h"

int main(int argc, char **argv) { return objectd_main(argc, argv); }
