// The sample VOB of the dump tests, dbspill run as a process, and the
// record layer tests' builder.
#include "lib/db/tests/support/vob_builder.cpp"
#include "tests/dbspill/support/sample_vob.cpp"
#include "tests/dbspill/support/dbspill_run.cpp"
