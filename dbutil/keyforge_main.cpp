// keyforge dbname: rebuilds the key files of a 64-bit engine database.
#include "dbutil/keyforge/keyforge.h"

int main(int argc, char **argv) { return keyforge_main(argc, argv); }
