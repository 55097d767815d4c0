// The record layer tests' host root, lock manager and dictionary
// templates, and their second handle holding a transaction in a child.
#include "lib/db/tests/support/db_fixture.cpp"
#include "lib/db/tests/support/db_api_support.cpp"
#include "lib/db/tests/support/dump_driver.cpp"
