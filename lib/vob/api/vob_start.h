// The object library's start-up: it fills the hook tables through which
// the lower layers reach routines of the higher ones (the handle layer's
// upper routines, map_hooks.h; the access checks' object reads,
// acc_reads.h).  A static initializer of vob_start.cpp calls it before
// main; liborvovob's link interface requires vob_start (CMake), so every
// program and test of the library links this file.  Calling it again puts
// every entry back (after a test replaced a table).
#pragma once

extern "C" void vob_start();
