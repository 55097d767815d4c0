// The record layer tests' builder of VOB content.
#include "lib/db/tests/support/vob_builder.cpp"
