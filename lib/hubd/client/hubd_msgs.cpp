// The message tables of the broker library: the broker client and start-up
// ("xdr/hubd", 133 places), the registry client ("registry", 100), the
// client list ("clnt_list", 26) and the time zone ("clnt_timezone", 14).
// Places without a text of their own print nothing.
#include "lib/hubd/client/hubd_msgs.h"

#include <iterator>

namespace {

using row = hubd_msg_row;
template <size_t N, size_t R> using sparse_table = hubd_msg_table<N, R>;

constexpr row hubd_rows[] = {
    {HUBD_MSG_LINE, "%s\n"},
    {HUBD_MSG_UNKNOWN_HOST, "Unknown host '%s': %s\n"},
    {HUBD_MSG_CLIENT_ONLY,
     "The Korvel host '%s' is installed in a client-only\nconfiguration. It cannot be "
     "contacted for Korvel services.\n"},
    {HUBD_MSG_NO_CONTACT, "Unable to contact hubd_server on host '%s'\n"},
    {HUBD_MSG_HANDLE_PORT, "handle port allocated was %d\n"},
    {HUBD_MSG_GETSOCKNAME, "getsockname: %s\n"},
    {HUBD_MSG_CONNECT_FAILED, "connect failed: %s\n"},
    {HUBD_MSG_GENERIC_ONLY,
     "Can not use generic services hubd handle to find a non-generic server (program "
     "number: %lu).\n"},
    {HUBD_MSG_NO_BROKER, "Unable to find hubd_server on host '%s'\n"},
    {HUBD_MSG_NO_SERVER, "Unable to find %s (uuid: %s path: %s) in hubd_server on host %s.\n"},
    {HUBD_MSG_TCP_CLIENT, "hubd_tcp clnt %p socket %d local %s remote %s\n"},
    {HUBD_MSG_NO_CONNECTION, "Unable to create connection to %s on host %s.\n"},
    {HUBD_MSG_NO_OPTION_HANDLER, "No handler for recognized hostinfo option \"%s\"\n"},
    {HUBD_MSG_BAD_SWITCH, "Invalid syntax for switch: %s"},
    {HUBD_MSG_ONLY_INET4, "Environment variable only allows AF_INET4 sockets.\n"},
    {HUBD_MSG_ONLY_INET6, "Environment variable only allows AF_INET6 sockets.\n"},
    {HUBD_MSG_NO_INET6_SOCKET, "can't create AF_INET6 socket.\n"},
    {HUBD_MSG_NO_SOCKET, "can't create a socket: %s\n"},
    {HUBD_MSG_SOCKET_ALLOCATED, "Successfully allocated socket.\n"},
    {HUBD_MSG_SOCKET_INFO, "Socket info: family = %s, fd = %d, port = %d, protocol = %s.\n"},
    {HUBD_MSG_RANGE_EXHAUSTED, "Unable to allocate port in specified range: %d, %d\n"},
    {HUBD_MSG_NO_PLATFORM, "Unable to get local host's platform information.\n"},
    {HUBD_MSG_NO_HOSTINFO, "Unable to get host information for host \"%s\": %s.\n"},
    {HUBD_MSG_NO_OSNAME, "No OS-Name info for server \"%s\".\n"},
    {HUBD_MSG_NOT_PRIVILEGED, "Only privileged users may perform server administration.\n"},
    {HUBD_MSG_REMOTE_BUILD_FAILED, "%s: hubd_remote_build_hi call failed"},
};
static_assert(hubd_msg_rows_ascending(hubd_rows, 133));

constexpr row registry_rows[] = {
    {16, "Registry server type is \"%s\".\n"},
    {29, "Trouble contacting registry on host \"%s\": %s.\n"},
    {35, "Error %ld reading server type from the NT registry.\n"},
    {40, "Registry password: "},
    {41, "Access for privileged modification of the\n"},
    {42, "registry was denied.\n"},
    {43, "The registry does not have a configured password.\n"},
    {59, "Error %ld attempting to set registry service type to \"%s\" in the NT registry.\n"},
    {77, "Bad registry configuration request with \"%s\".\n"},
    {80, "rgy cache stats:\n\tstrings: %ld hits, %ld misses (%ld timo, %ld dtm %ld svrdtm %ld "
         "dtmsave %ld itemcoll %ld fills %ld repl)\n\tuuids: %ld hits, %ld misses (%ld timo, %ld "
         "dtm %ld svrdtm %ld dtmsave %ld itemcoll %ld fills %ld repl)\n\tgeneral: %ld idleflush "
         "%ld tsflush\n"},
    {81, "rgy %s stale cache <%s,%s> in %s @ %lu, %ld: %lu, %ld, %s\n"},
    {82, "rgy %s cache found <%s,%s> in %s @ %lu, %ld\n"},
    {83, "rgy %s cache missing <%s,%s> in %s @ %lu, %ld\n"},
    {92, "\"%s\" is not a STANDBY registry server.\n"},
    {93, "Cannot demote MASTER registry server \"%s\".\n"},
    {94, "Unrecognized registry server type.\n"},
    {95, "Unrecoverable error has occurred. Administrator intervention is required to alter "
         "registry server type.\n"},
    {96, "The registry server was not promoted from a STANDBY server.\n"},
    {99, "Unable to start registry service on host \"%s\": %s.\n"},
};
static_assert(hubd_msg_rows_ascending(registry_rows, 100));

constexpr row clnt_list_rows[] = {
    {CLNT_LIST_MSG_ENTERING, "Entering function \"%s\"\n"},
    {CLNT_LIST_MSG_NO_FSYNC, "Unable to force write client list file \"%s\": %s.\n"},
    {CLNT_LIST_MSG_NO_CLOSE, "Unable to close client list file \"%s\": %s.\n"},
    {CLNT_LIST_MSG_WROTE, "Wrote %d lines to file %s\n"},
};
static_assert(hubd_msg_rows_ascending(clnt_list_rows, 26));

constexpr row tz_rows[] = {
    {CLNT_TZ_MSG_SUCCESS, "Success.\n"},
    {CLNT_TZ_MSG_UNSPECIFIED, "Unspecified error.\n"},
    {CLNT_TZ_MSG_VERSION, "Incompatible data structure version.\n"},
    {CLNT_TZ_MSG_INVALID, "Component contains invalid data.\n"},
    {CLNT_TZ_MSG_UNKNOWN, "Unknown clnt_tz_status_t code: (%1d)\n"},
};
static_assert(hubd_msg_rows_ascending(tz_rows, 14));

constexpr sparse_table<133, std::size(hubd_rows)> hubd_built(hubd_rows);
constexpr sparse_table<100, std::size(registry_rows)> registry_built(registry_rows);
constexpr sparse_table<26, std::size(clnt_list_rows)> clnt_list_built(clnt_list_rows);
constexpr sparse_table<14, std::size(tz_rows)> tz_built(tz_rows);

const imsg_msg_table_t hubd_table = {"hubd_lib", "xdr/hubd", 1, 133, hubd_built.formats.data(),
                                     hubd_built.ids.data()};
const imsg_msg_table_t registry_table = {"hubd_lib", "registry", 2, 100,
                                         registry_built.formats.data(), registry_built.ids.data()};
const imsg_msg_table_t clnt_list_table = {"hubd_lib", "clnt_list", 3, 26,
                                          clnt_list_built.formats.data(),
                                          clnt_list_built.ids.data()};
const imsg_msg_table_t tz_table = {"hubd_lib", "clnt_timezone", 4, 14, tz_built.formats.data(),
                                   tz_built.ids.data()};

}  // namespace

const imsg_msg_table_t *_hubd_hubd_msg_table_adr() { return &hubd_table; }
const imsg_msg_table_t *_registry_hubd_msg_table_adr() { return &registry_table; }
const imsg_msg_table_t *_clnt_list_hubd_msg_table_adr() { return &clnt_list_table; }
const imsg_msg_table_t *_clnt_timezone_hubd_msg_table_adr() { return &tz_table; }
