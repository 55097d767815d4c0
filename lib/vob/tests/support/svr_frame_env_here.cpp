// The shared frame's in-process test frame.
#include "lib/svrframe/tests/support/svr_frame_env.cpp"
