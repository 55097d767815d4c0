// The object library tests' host: broker, warden, storages and handles.
#include "lib/vob/tests/support/vob_env.cpp"
