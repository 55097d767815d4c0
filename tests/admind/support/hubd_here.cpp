// The broker tests' host and their stand-in brokers, shared with these tests.
#include "lib/hubd/client/tests/support/hubd_env.cpp"
#include "tests/hubd/support/broker_proc.cpp"
