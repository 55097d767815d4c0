// dbinspect [options] dbname [dbfile ...]: the consistency check of an
// engine database's files (built once per address width).
#include "dbutil/dbinspect/dbinspect.h"
#include "lib/ks/imsg.h"

int main(int argc, char **argv) {
    imsg_set_app_name(argv[0]);
    dbinspect_exec_width(argv, "dbinspect");
    dbinspect_use_interrupt_prompt();
    return dbinspect_main(argc, argv);
}
