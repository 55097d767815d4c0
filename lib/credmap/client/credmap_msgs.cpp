// The message table of the credential-mapping client ("credmap", 42
// places).  Places without a text of their own print nothing.
#include "lib/credmap/client/credmap_int.h"

#include "lib/hubd/client/hubd_msgs.h"

#include <iterator>

namespace {

constexpr hubd_msg_row credmap_rows[] = {
    {CREDMAP_MSG_NO_CREDENTIALS, "Can't get credentials for use on host %s; using \"nobody\"\n"},
    {CREDMAP_MSG_LOCAL_MAP_FAILED,
     "Unable to map the local credentials to the remote credentials: %s\n"},
    {CREDMAP_MSG_NOT_RECOGNIZED, "The given credentials are not recognized by the remote host.\n"},
    {CREDMAP_MSG_MORE_INFO,
     "More information might be available in hubd or credmap logs on host: \"%s\".\n"},
    {CREDMAP_MSG_REMOTE_GROUP,
     "Unable to map group ID \"%s\" from remote host %s to local ID: %s\n"},
    {CREDMAP_MSG_REMOTE_USER, "Unable to map user ID \"%s\" from remote host %s to local ID: %s\n"},
    {CREDMAP_MSG_REMOTE_MAP_FAILED,
     "Unable to map the remote credentials to local credentials: %s\n"},
    {CREDMAP_MSG_LOCAL_GROUP, "Unable to map local group ID \"%s\" to remote host %s: %s\n"},
    {CREDMAP_MSG_LOCAL_USER, "Unable to map local user ID \"%s\" to remote host %s: %s\n"},
};
static_assert(hubd_msg_rows_ascending(credmap_rows, 42));
constexpr hubd_msg_table<42, std::size(credmap_rows)> credmap_built(credmap_rows);
const imsg_msg_table_t credmap_table = {"credmap_lib", "credmap", 1, 42,
                                        credmap_built.formats.data(), credmap_built.ids.data()};

}  // namespace

const imsg_msg_table_t *_credmap_credmap_msg_table_adr() { return &credmap_table; }
const imsg_msg_table_t *credmap_tab() { return &credmap_table; }
