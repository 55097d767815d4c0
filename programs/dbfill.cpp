/*
 * Hands the arguments to dbfill_main and exits with its result.
 */
#include "programs/dbfill/dbfill.h"

int main(int argc, char **argv) { return dbfill_main(argc, argv); }
