// recordd: the database server of one VOB (program 390515 version 3).
//   recordd [-d]
#include "lib/recordd/dbrpc_c_server.h"

int main(int argc, char **argv) { return recordd_main(argc, argv); }
