// The message-catalogue writer of the runtime tests.
#include "lib/ks/tests/support/cat_writer.cpp"
