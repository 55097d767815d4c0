// The broker tests' host, their stand-in brokers and the credential-mapping
// tests' hosts, shared with these tests.
#include "lib/hubd/client/tests/support/hubd_env.cpp"
#include "tests/credmap/support/credmap_env.cpp"
#include "tests/hubd/support/broker_proc.cpp"
