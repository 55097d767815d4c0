// lib/db/tests/db_role_test.cpp compiled on the schema-53 build and run on
// S53 alone (a schema-53 database); where a case depends on the schema it
// takes schema 54's side.
#include "lib/db/tests/support/db_fixture.h"

namespace {
using Db53Only = ::testing::Types<S53>;
}  // namespace

#define DbSchemas Db53Only
#include "lib/db/tests/db_role_test.cpp"  // NOLINT(bugprone-suspicious-include)
#undef DbSchemas
