// The database tests' VOB builder and seeded records (derived objects,
// configuration records).
#include "lib/db/tests/support/vob_builder.cpp"
#include "lib/db/tests/support/seeded_vob.cpp"
