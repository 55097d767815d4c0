// The child-process runner of the runtime tests.
#include "lib/ks/tests/support/child_run.cpp"
