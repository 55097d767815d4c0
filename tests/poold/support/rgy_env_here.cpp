// The registry tests' host settings: entries put into the broker's registry.
#include "tests/hubd/support/rgy_env.cpp"
