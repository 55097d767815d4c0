// The stand-in broker of the broker tests.
#include "tests/hubd/support/broker_proc.cpp"
