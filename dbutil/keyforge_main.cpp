// keyforge dbname: rebuilds the key files of a 64-bit engine database.
#include "dbutil/keyforge/keyforge.h"
#include "lib/ks/imsg.h"

int main(int argc, char **argv) {
    imsg_set_app_name(argv[0]);
    return keyforge_main(argc, argv);
}
