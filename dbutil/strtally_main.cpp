// strtally [-free]: the string-file report of the VOB database in the
// current directory.
#include "dbutil/strtally/strtally.h"
#include "lib/ks/imsg.h"

int main(int argc, char **argv) {
    imsg_set_app_name(argv[0]);
    return strtally_main(argc, argv);
}
