// The shared frame's in-process test frame.
#include "lib/hubd/client/tests/support/svr_frame_env.cpp"
