// The broker tests' host, shared with the registry client's own tests.
#include "lib/hubd/client/tests/support/hubd_env.cpp"
