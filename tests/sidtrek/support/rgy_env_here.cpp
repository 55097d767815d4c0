// The registry tests' host settings.
#include "tests/hubd/support/rgy_env.cpp"
