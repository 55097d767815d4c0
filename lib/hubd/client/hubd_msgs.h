// Message tables of the broker library and the places of their texts.
#pragma once

#include "lib/ks/imsg.h"

#include <array>
#include <cstddef>

// A table of N places built from the rows that have a text; the other
// places print nothing.  Ids are places + 1.
struct hubd_msg_row {
    int16_t index;
    const char *text;
};
template <size_t N, size_t R>
struct hubd_msg_table {
    std::array<const char *, N> formats{};
    std::array<int16_t, N> ids{};
    constexpr explicit hubd_msg_table(const hubd_msg_row (&rows)[R]) {
        for (size_t i = 0; i < N; ++i) {
            formats[i] = "";
            ids[i] = int16_t(i + 1);
        }
        for (const hubd_msg_row &r : rows) formats[size_t(r.index)] = r.text;
    }
};
// Rows in increasing order of place, each inside the table.
template <size_t R>
constexpr bool hubd_msg_rows_ascending(const hubd_msg_row (&rows)[R], size_t n) {
    for (size_t i = 0; i < R; ++i)
        if (rows[i].index < 0 || size_t(rows[i].index) >= n ||
            (i && rows[i].index <= rows[i - 1].index))
            return false;
    return true;
}

const imsg_msg_table_t *_hubd_hubd_msg_table_adr();           // "xdr/hubd", 133 places
const imsg_msg_table_t *_registry_hubd_msg_table_adr();       // "registry", 100 places
const imsg_msg_table_t *_clnt_list_hubd_msg_table_adr();      // "clnt_list", 26 places
const imsg_msg_table_t *_clnt_timezone_hubd_msg_table_adr();  // "clnt_timezone", 14 places

enum : int {
    HUBD_MSG_LINE = 0,
    HUBD_MSG_UNKNOWN_HOST,
    HUBD_MSG_CLIENT_ONLY,
    HUBD_MSG_NO_CONTACT,
    HUBD_MSG_HANDLE_PORT,
    HUBD_MSG_GETSOCKNAME,
    HUBD_MSG_CONNECT_FAILED,
    HUBD_MSG_GENERIC_ONLY,
    HUBD_MSG_NO_BROKER,
    HUBD_MSG_NO_SERVER,
    HUBD_MSG_TCP_CLIENT,
    HUBD_MSG_NO_CONNECTION,
    HUBD_MSG_NO_OPTION_HANDLER,
    HUBD_MSG_BAD_SWITCH,
    HUBD_MSG_ONLY_INET4,
    HUBD_MSG_ONLY_INET6,
    HUBD_MSG_NO_INET6_SOCKET,
    HUBD_MSG_NO_SOCKET,
    HUBD_MSG_SOCKET_ALLOCATED,
    HUBD_MSG_SOCKET_INFO,
    HUBD_MSG_RANGE_EXHAUSTED,
    HUBD_MSG_NO_PLATFORM,
    HUBD_MSG_NO_HOSTINFO,
    HUBD_MSG_NO_OSNAME,
    HUBD_MSG_NOT_PRIVILEGED,
    HUBD_MSG_REMOTE_BUILD_FAILED,
};

enum : int {
    CLNT_LIST_MSG_ENTERING = 0,
    CLNT_LIST_MSG_NO_FSYNC,
    CLNT_LIST_MSG_NO_CLOSE,
    CLNT_LIST_MSG_WROTE,
};

enum : int {
    CLNT_TZ_MSG_SUCCESS = 0,
    CLNT_TZ_MSG_UNSPECIFIED,
    CLNT_TZ_MSG_VERSION,
    CLNT_TZ_MSG_INVALID,
    CLNT_TZ_MSG_UNKNOWN,
};

// Places in the base types' main table that the library prints.
enum : int {
    TBS_MSG_OPEN_FAILED = 18,       // "Unable to open file "%s": %s.\n"
    TBS_MSG_OPERATION_FAILED = 46,  // "Operation "%s" failed: %s.\n"
    TBS_MSG_NO_FLAG_CODE = 100,     // "Internal error: no code for known flag.\n"
};
