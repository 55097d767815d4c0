// The handle-layer tests' host of the object library (broker, warden,
// storage directories, the call hook).
#include "lib/vob/tests/support/vob_env.cpp"
