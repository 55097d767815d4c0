// The registry tests' clean-up between tests.
#include "tests/hubd/support/rgy_forget.cpp"
