// The "vobrpc" message table ("vob_lib", table 51): objectd's messages and
// those that the object protocol's clients print.
#include "lib/vob/api/vobrpc_c_server.h"

namespace {

// Indexes 12 and 27 print one text.
constexpr const char kSchedUpdate[] = "rt_sched of update_sched_params failed \n";

// Defines the message texts and gives out their table through one accessor. The VOBRPC_MSG_
// constants are positions in this array, not the numbers inside the entries: position 24 holds
// number 25. Number 33 is absent, so number 34 sits at position 32 and number 35 at position 33.
// An entry inserted in the middle would shift the positions after it.
constexpr imsg_msg_def vobrpc_defs[] = {
    {1, "Accept failed: %s\n"},
    {2, "cannot create fd service.\n"},
    {3, "unable to register vobrpc interface.\n"},
    {4, "objectd: [-d] <vob_pathname>\n"},
    {5, "hubd_get_handle failed: %s\n"},
    {6, "Socket creation failed: %s\n"},
    {7, "Socket bind failed: %s\n"},
    {8, "Getsockname failed: %s\n"},
    {9, "Listen failed: %s\n"},
    {10, "rt_handle_fd failed\n"},
    {11, "rt_handle_fdset failed\n"},
    {12, "rt_sched of client_connect_timeout failed \n"},
    {13, kSchedUpdate},
    {14, "Unable to get VOB object registry information for VOB \"%s\".\n"},
    {15, "Unable to get VOB tag registry information for VOB \"%s:%s\".\n"},
    {16, "start_op_group: group already in progress\n"},
    {17, "stop_op_group_next: no group in progress\n"},
    {18, "do_oid_update_ref: transaction group in progress\n"},
    {19, "construct_cltxt_prep: transaction group in progress\n"},
    {20, "construct_cltxt_prep_suf: transaction group in progress\n"},
    {21, "ver_construct_cltxt_cleanup: transaction group in progress\n"},
    {22, "cannot contact hubd\n"},
    {23, "Unable to get objectd address\n"},
    {24, "vobrpc server operation \"%s\" failed for VOB \"%s:%s\": %s.\n"
         "           Additional information may be available in the objectd_log on host \"%s\".\n"},
    {25, "Cannot fetch database statistics.\n"},
    {26, "Unexpected input on socket when testing queue times?\n"},
    {27, "Deadman TCP connection timeout. Client not heard from for along time.\n"},
    {28, kSchedUpdate},
    {29, "(%s) Unable to create temporary file: %s.\n"},
    {30, "Unable to contact KVFS server for VOB \"%s:%s\".\n"},
    {31, "Unable to get local host's platform information.\n"},
    {32, "construct_cltxt_pname: transaction group in progress\n"},
    {34, "Unable to map the local credentials to the remote credentials: %s\n"},
    {35, "Unmappable identities ignored in rolemap %s vob %s (%s:%s)\n"},
};
IMSG_DEFINE_TABLE(vobrpc_table, "vob_lib", "vobrpc", 51, vobrpc_defs);
// Stops the build when an entry is added or dropped without changing the count: numbers 1 to 32
// plus 34 and 35 make 34. Two swapped entries go unnoticed, so the order has to be compared with
// the constants by hand.
static_assert(sizeof vobrpc_defs / sizeof vobrpc_defs[0] == 34);

}  // namespace

// The table has static storage, so the pointer stays valid while the program runs and is not the
// caller's to free.
const imsg_msg_table_t *_vobrpc_vob_msg_table_adr() { return &vobrpc_table; }
