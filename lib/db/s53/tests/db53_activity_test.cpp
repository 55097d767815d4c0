// Process-model activities of schema 53: schema 54's activity tests run
// unchanged on this build, where S54 and the _54 operations are schema 53's
// (the fixture makes a schema-53 database): fields by mask with their
// references, user links following the state type, stamps and the listings
// by stamp, filtered batches and walks up the tree.
#define Act54 Act53Twin
#include "lib/db/tests/db_activity54_test.cpp"  // NOLINT(bugprone-suspicious-include)
#undef Act54
