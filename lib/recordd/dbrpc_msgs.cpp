// recordd's message table ("recordd_lib", facility "dbrpc", table 62).
#include "lib/recordd/dbrpc_c_server.h"

namespace {

// Holds recordd's numbered printf-style message texts and makes them reachable as one message
// table. The constant array feeds the table object, which adds the library name, the facility and
// the table number, and the accessor hands out that object's address. A row's number is not its
// position: 2 is absent, so number 3 sits in the second row. The conversions in a text fix the
// arguments to be passed with it: 13 needs two strings, then an int.
constexpr imsg_msg_def recordd_defs[] = {
    {1, "Accept failed: %s\n"},
    {3, "recordd: [-d]\n"},
    {4, "Socket failed: %s\n"},
    {5, "Bind failed: %s\n"},
    {6, "Getsockname failed: %s\n"},
    {7, "Listen failed: %s\n"},
    {8, "rt_handle_fd failed\n"},
    {9, "rt_handle_fdset failed\n"},
    {10, "rt_sched of client_connect_timeout failed \n"},
    {11, "Unable to contact hubd server on host %s\n"},
    {12, "Unable to contact db server on host %s\n"},
    {13, "Call %s to db server on host %s failed (st == %d)\n"},
    {14, "Invalid dbh (%d) from remote caller: %s\n"},
    {15, "Cannot handle config rec for V1.1 client: %s\n"},
    {16, "Vob database needs recovery, use \"vobrevive.32.sh\" script.\n"},
    {17, "Vob database does not need recovery.\n"},
    {18, "Operation not supported for V1.1 client: \"%s\"\n"},
    {19, "Operation not supported for V2.0 client: \"%s\"\n"},
    {20, "Cannot fetch database statistics.\n"},
    {21, "Deadman TCP connection timeout. Client not heard from for along time.\n"},
    {22, "VOB database schema version: %d\n"},
    {23, "Error sending idle message to hubd server: %s\n"},
    {24, "DB server connect from %s\n"},
    {25, "Unable to map the local credentials to the remote credentials: %s\n"},
    {26, "VOB database schema versions: %s\n"},
    {27, "Unable to map the remote credentials to the local credentials: %s\n"},
};
IMSG_DEFINE_TABLE(recordd_table, "recordd_lib", "dbrpc", 62, recordd_defs);

}  // namespace

// The table has internal linkage, so other files reach it through this function; it lives as long
// as the process, and so does the pointer.
const imsg_msg_table_t *_dbrpc_recordd_msg_table_adr() { return &recordd_table; }
