// The registry tests' clean-up between the tests of one program (a test
// event listener: the one part of the registry tests' host that needs the
// test framework, so that rgy_env serves programs without it too).
#pragma once

#include "tests/hubd/support/broker_proc.h"

// From now on, after each test of the program, the VOB objects and tags of
// b's registry are removed: a later test that takes every VOB of the host
// finds only its own.  Installed once per program.
void rgy_forget_vobs_after_each_test(broker_proc &b);
