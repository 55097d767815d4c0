// strtally [-free]: the string-file report of the VOB database in the
// current directory.
#include "dbutil/strtally/strtally.h"

int main(int argc, char **argv) { return strtally_main(argc, argv); }
