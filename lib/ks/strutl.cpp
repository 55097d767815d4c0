// Character-aware text routines of the runtime.
#include "lib/ks/strutl.h"

#include "lib/ks/imsg.h"

namespace {

constexpr imsg_msg_def strutl_defs[] = {
    {1, "Bad format in control string at or near \"%s\".\n"},
    {2, "Supplied buffer too small.\n"},
    {3, "No memory available for storage allocation.\n"},
    {4, "The string to be converted is null.\n"},
    {5, "Invalid multibyte character: %s\n"},
    {6, "Error converting string to wide char string: %s\n"},
    {7, "Error converting wide char string to string.\n"},
};
IMSG_DEFINE_TABLE(strutl_table, "ks_lib", "ks/strutl", 8, strutl_defs);

}  // namespace

const imsg_msg_table_t *_strutl_ks_msg_table_adr() { return &strutl_table; }
