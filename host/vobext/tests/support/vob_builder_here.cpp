// The database tests' VOB builder (objects, elements, versions).
#include "lib/db/tests/support/vob_builder.cpp"
