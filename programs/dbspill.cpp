#include "programs/dbspill/dbspill.h"

int main(int argc, char **argv) { return dbspill_main(argc, argv); }
