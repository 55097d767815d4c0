// The sample VOB of the dump tests and dbspill run as a process.
#include "tests/dbspill/support/sample_vob.cpp"
#include "tests/dbspill/support/dbspill_run.cpp"
