// Status numbering of errno values and socket errors.
//
// errno inside the process is the host's.  Every number the system stores,
// sends or keys a table by carries the Windows C-runtime errno numbering
// (classic 1-42 plus the POSIX supplement 100-140) or the Winsock numbering
// (10004 and up).  These constants and the one pair of mapping functions
// below are the only place the two numberings meet.
#pragma once

#include <cerrno>

namespace ks_errnum {

// Classic C-runtime numbers.  Below 35 they agree with Linux.
inline constexpr int KS_EPERM = 1, KS_ENOENT = 2, KS_ESRCH = 3, KS_EINTR = 4,
    KS_EIO = 5, KS_ENXIO = 6, KS_E2BIG = 7, KS_ENOEXEC = 8, KS_EBADF = 9,
    KS_ECHILD = 10, KS_EAGAIN = 11, KS_ENOMEM = 12, KS_EACCES = 13,
    KS_EFAULT = 14, KS_EBUSY = 16, KS_EEXIST = 17, KS_EXDEV = 18,
    KS_ENODEV = 19, KS_ENOTDIR = 20, KS_EISDIR = 21, KS_EINVAL = 22,
    KS_ENFILE = 23, KS_EMFILE = 24, KS_ENOTTY = 25, KS_EFBIG = 27,
    KS_ENOSPC = 28, KS_ESPIPE = 29, KS_EROFS = 30, KS_EMLINK = 31,
    KS_EPIPE = 32, KS_EDOM = 33, KS_ERANGE = 34, KS_EDEADLK = 36,
    KS_ENAMETOOLONG = 38, KS_ENOLCK = 39, KS_ENOSYS = 40, KS_ENOTEMPTY = 41,
    KS_EILSEQ = 42, KS_STRUNCATE = 80;

// The POSIX supplement.
inline constexpr int KS_EADDRINUSE = 100, KS_EADDRNOTAVAIL = 101,
    KS_EAFNOSUPPORT = 102, KS_EALREADY = 103, KS_EBADMSG = 104,
    KS_ECANCELED = 105, KS_ECONNABORTED = 106, KS_ECONNREFUSED = 107,
    KS_ECONNRESET = 108, KS_EDESTADDRREQ = 109, KS_EHOSTUNREACH = 110,
    KS_EIDRM = 111, KS_EINPROGRESS = 112, KS_EISCONN = 113, KS_ELOOP = 114,
    KS_EMSGSIZE = 115, KS_ENETDOWN = 116, KS_ENETRESET = 117,
    KS_ENETUNREACH = 118, KS_ENOBUFS = 119, KS_ENODATA = 120,
    KS_ENOLINK = 121, KS_ENOMSG = 122, KS_ENOPROTOOPT = 123, KS_ENOSR = 124,
    KS_ENOSTR = 125, KS_ENOTCONN = 126, KS_ENOTRECOVERABLE = 127,
    KS_ENOTSOCK = 128, KS_ENOTSUP = 129, KS_EOPNOTSUPP = 130,
    KS_EOTHER = 131, KS_EOVERFLOW = 132, KS_EOWNERDEAD = 133, KS_EPROTO = 134,
    KS_EPROTONOSUPPORT = 135, KS_EPROTOTYPE = 136, KS_ETIME = 137,
    KS_ETIMEDOUT = 138, KS_ETXTBSY = 139, KS_EWOULDBLOCK = 140;

// The count of the C library's classic error messages (0-42).
inline constexpr int KS_SYS_NERR = 43;

// Winsock numbering of socket and resolver errors.
inline constexpr int KS_WSAEINTR = 10004, KS_WSAEBADF = 10009,
    KS_WSAEACCES = 10013, KS_WSAEFAULT = 10014, KS_WSAEINVAL = 10022,
    KS_WSAEMFILE = 10024, KS_WSAEWOULDBLOCK = 10035,
    KS_WSAEINPROGRESS = 10036, KS_WSAEALREADY = 10037,
    KS_WSAENOTSOCK = 10038, KS_WSAEDESTADDRREQ = 10039,
    KS_WSAEMSGSIZE = 10040, KS_WSAEPROTOTYPE = 10041,
    KS_WSAENOPROTOOPT = 10042, KS_WSAEPROTONOSUPPORT = 10043,
    KS_WSAESOCKTNOSUPPORT = 10044, KS_WSAEOPNOTSUPP = 10045,
    KS_WSAEPFNOSUPPORT = 10046, KS_WSAEAFNOSUPPORT = 10047,
    KS_WSAEADDRINUSE = 10048, KS_WSAEADDRNOTAVAIL = 10049,
    KS_WSAENETDOWN = 10050, KS_WSAENETUNREACH = 10051,
    KS_WSAENETRESET = 10052, KS_WSAECONNABORTED = 10053,
    KS_WSAECONNRESET = 10054, KS_WSAENOBUFS = 10055, KS_WSAEISCONN = 10056,
    KS_WSAENOTCONN = 10057, KS_WSAESHUTDOWN = 10058,
    KS_WSAETOOMANYREFS = 10059, KS_WSAETIMEDOUT = 10060,
    KS_WSAECONNREFUSED = 10061, KS_WSAELOOP = 10062,
    KS_WSAENAMETOOLONG = 10063, KS_WSAEHOSTDOWN = 10064,
    KS_WSAEHOSTUNREACH = 10065, KS_WSAENOTEMPTY = 10066,
    KS_WSAEPROCLIM = 10067, KS_WSAEUSERS = 10068, KS_WSAEDQUOT = 10069,
    KS_WSAESTALE = 10070, KS_WSAEREMOTE = 10071, KS_WSASYSNOTREADY = 10091,
    KS_WSAVERNOTSUPPORTED = 10092, KS_WSANOTINITIALISED = 10093,
    KS_WSAEDISCON = 10101, KS_WSAHOST_NOT_FOUND = 11001,
    KS_WSATRY_AGAIN = 11002, KS_WSANO_RECOVERY = 11003,
    KS_WSANO_DATA = 11004;

struct errno_pair { int host; int ks; };

// Host errno <-> C-runtime numbering, for the numbers that differ or that the
// system uses above 34.  Numbers below 35 that are missing map to themselves.
inline constexpr errno_pair errno_table[] = {
    {EDEADLK, KS_EDEADLK}, {ENAMETOOLONG, KS_ENAMETOOLONG},
    {ENOLCK, KS_ENOLCK}, {ENOSYS, KS_ENOSYS}, {ENOTEMPTY, KS_ENOTEMPTY},
    {EILSEQ, KS_EILSEQ}, {EADDRINUSE, KS_EADDRINUSE},
    {EADDRNOTAVAIL, KS_EADDRNOTAVAIL}, {EAFNOSUPPORT, KS_EAFNOSUPPORT},
    {EALREADY, KS_EALREADY}, {EBADMSG, KS_EBADMSG}, {ECANCELED, KS_ECANCELED},
    {ECONNABORTED, KS_ECONNABORTED}, {ECONNREFUSED, KS_ECONNREFUSED},
    {ECONNRESET, KS_ECONNRESET}, {EDESTADDRREQ, KS_EDESTADDRREQ},
    {EHOSTUNREACH, KS_EHOSTUNREACH}, {EIDRM, KS_EIDRM},
    {EINPROGRESS, KS_EINPROGRESS}, {EISCONN, KS_EISCONN}, {ELOOP, KS_ELOOP},
    {EMSGSIZE, KS_EMSGSIZE}, {ENETDOWN, KS_ENETDOWN},
    {ENETRESET, KS_ENETRESET}, {ENETUNREACH, KS_ENETUNREACH},
    {ENOBUFS, KS_ENOBUFS}, {ENODATA, KS_ENODATA}, {ENOLINK, KS_ENOLINK},
    {ENOMSG, KS_ENOMSG}, {ENOPROTOOPT, KS_ENOPROTOOPT}, {ENOSR, KS_ENOSR},
    {ENOSTR, KS_ENOSTR}, {ENOTCONN, KS_ENOTCONN},
    {ENOTRECOVERABLE, KS_ENOTRECOVERABLE}, {ENOTSOCK, KS_ENOTSOCK},
    {ENOTSUP, KS_ENOTSUP}, {EOVERFLOW, KS_EOVERFLOW},
    {EOWNERDEAD, KS_EOWNERDEAD}, {EPROTO, KS_EPROTO},
    {EPROTONOSUPPORT, KS_EPROTONOSUPPORT}, {EPROTOTYPE, KS_EPROTOTYPE},
    {ETIME, KS_ETIME}, {ETIMEDOUT, KS_ETIMEDOUT}, {ETXTBSY, KS_ETXTBSY},
};

// Host socket errno -> Winsock number.
inline constexpr errno_pair wsa_table[] = {
    {EINTR, KS_WSAEINTR}, {EBADF, KS_WSAEBADF}, {EACCES, KS_WSAEACCES},
    {EFAULT, KS_WSAEFAULT}, {EINVAL, KS_WSAEINVAL}, {EMFILE, KS_WSAEMFILE},
    {EAGAIN, KS_WSAEWOULDBLOCK}, {EINPROGRESS, KS_WSAEINPROGRESS},
    {EALREADY, KS_WSAEALREADY}, {ENOTSOCK, KS_WSAENOTSOCK},
    {EDESTADDRREQ, KS_WSAEDESTADDRREQ}, {EMSGSIZE, KS_WSAEMSGSIZE},
    {EPROTOTYPE, KS_WSAEPROTOTYPE}, {ENOPROTOOPT, KS_WSAENOPROTOOPT},
    {EPROTONOSUPPORT, KS_WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, KS_WSAESOCKTNOSUPPORT}, {EOPNOTSUPP, KS_WSAEOPNOTSUPP},
    {EPFNOSUPPORT, KS_WSAEPFNOSUPPORT}, {EAFNOSUPPORT, KS_WSAEAFNOSUPPORT},
    {EADDRINUSE, KS_WSAEADDRINUSE}, {EADDRNOTAVAIL, KS_WSAEADDRNOTAVAIL},
    {ENETDOWN, KS_WSAENETDOWN}, {ENETUNREACH, KS_WSAENETUNREACH},
    {ENETRESET, KS_WSAENETRESET}, {ECONNABORTED, KS_WSAECONNABORTED},
    {ECONNRESET, KS_WSAECONNRESET}, {EPIPE, KS_WSAECONNRESET},
    {ENOBUFS, KS_WSAENOBUFS}, {EISCONN, KS_WSAEISCONN},
    {ENOTCONN, KS_WSAENOTCONN}, {ESHUTDOWN, KS_WSAESHUTDOWN},
    {ETOOMANYREFS, KS_WSAETOOMANYREFS}, {ETIMEDOUT, KS_WSAETIMEDOUT},
    {ECONNREFUSED, KS_WSAECONNREFUSED}, {ELOOP, KS_WSAELOOP},
    {ENAMETOOLONG, KS_WSAENAMETOOLONG}, {EHOSTDOWN, KS_WSAEHOSTDOWN},
    {EHOSTUNREACH, KS_WSAEHOSTUNREACH}, {ENOTEMPTY, KS_WSAENOTEMPTY},
    {EUSERS, KS_WSAEUSERS}, {EDQUOT, KS_WSAEDQUOT}, {ESTALE, KS_WSAESTALE},
    {EREMOTE, KS_WSAEREMOTE},
};

}  // namespace ks_errnum

using namespace ks_errnum;

// Host errno -> status numbering.  0 stays 0; an unmapped number above 34
// becomes KS_EOTHER.
constexpr int ks_errno_from_host(int host) {
    if (host >= 0 && host < 35) return host;
    for (const auto &p : ks_errnum::errno_table)
        if (p.host == host) return p.ks;
    if (host == EWOULDBLOCK) return KS_EAGAIN;
    return KS_EOTHER;
}

// Status numbering -> host errno (for texts and calls into libc).  An
// unmapped number returns -1.
constexpr int ks_errno_to_host(int ks) {
    if (ks >= 0 && ks < 35) return ks;
    for (const auto &p : ks_errnum::errno_table)
        if (p.ks == ks) return p.host;
    if (ks == KS_EWOULDBLOCK) return EWOULDBLOCK;
    if (ks == KS_EOPNOTSUPP) return EOPNOTSUPP;
    return -1;
}

// Host errno of a socket call -> Winsock number.  0 stays 0; anything
// unmapped becomes 10000 + the status-numbering value, never a bare errno.
constexpr int ks_wsa_from_host(int host) {
    if (host == 0) return 0;
    for (const auto &p : ks_errnum::wsa_table)
        if (p.host == host) return p.ks;
    return 10000 + ks_errno_from_host(host);
}

// Winsock number -> host errno, or -1.
constexpr int ks_wsa_to_host(int wsa) {
    for (const auto &p : ks_errnum::wsa_table)
        if (p.ks == wsa) return p.host;
    return -1;
}

// Win32 error codes that the platform layer and the registry stand-in use.
namespace ks_win32 {
inline constexpr unsigned KS_ERROR_SUCCESS = 0, KS_ERROR_INVALID_FUNCTION = 1,
    KS_ERROR_FILE_NOT_FOUND = 2, KS_ERROR_PATH_NOT_FOUND = 3,
    KS_ERROR_TOO_MANY_OPEN_FILES = 4, KS_ERROR_ACCESS_DENIED = 5,
    KS_ERROR_INVALID_HANDLE = 6, KS_ERROR_NOT_ENOUGH_MEMORY = 8,
    KS_ERROR_BAD_ENVIRONMENT = 10, KS_ERROR_BAD_FORMAT = 11,
    KS_ERROR_INVALID_DATA = 13, KS_ERROR_NOT_SAME_DEVICE = 17,
    KS_ERROR_NO_MORE_FILES = 18, KS_ERROR_WRITE_PROTECT = 19,
    KS_ERROR_GEN_FAILURE = 31, KS_ERROR_SHARING_VIOLATION = 32,
    KS_ERROR_BAD_NETPATH = 53, KS_ERROR_INVALID_PARAMETER = 87,
    KS_ERROR_NO_PROC_SLOTS = 89, KS_ERROR_BROKEN_PIPE = 109,
    KS_ERROR_BUFFER_OVERFLOW = 111, KS_ERROR_DISK_FULL = 112,
    KS_ERROR_INSUFFICIENT_BUFFER = 122,
    KS_ERROR_WAIT_NO_CHILDREN = 128, KS_ERROR_NEGATIVE_SEEK = 131,
    KS_ERROR_DIR_NOT_EMPTY = 145, KS_ERROR_BAD_ARGUMENTS = 160,
    KS_ERROR_ALREADY_EXISTS = 183, KS_ERROR_FILENAME_EXCED_RANGE = 206,
    KS_ERROR_MORE_DATA = 234, KS_ERROR_NO_MORE_ITEMS = 259,
    KS_ERROR_IO_DEVICE = 1117, KS_ERROR_NO_UNICODE_TRANSLATION = 1113,
    KS_ERROR_TIMEOUT = 1460;

struct win32_pair { unsigned code; int ks; };

// Win32 code -> C-runtime errno (status numbering), the runtime's DOS-error
// mapping.  Codes not listed fall into the ranges of ks_errno_from_win32.
inline constexpr win32_pair win32_table[] = {
    {1, KS_EINVAL}, {2, KS_ENOENT}, {3, KS_ENOENT}, {4, KS_EMFILE},
    {5, KS_EACCES}, {6, KS_EBADF}, {7, KS_ENOMEM}, {8, KS_ENOMEM},
    {9, KS_ENOMEM}, {10, KS_E2BIG}, {11, KS_ENOEXEC}, {12, KS_EINVAL},
    {13, KS_EINVAL}, {15, KS_ENOENT}, {16, KS_EACCES}, {17, KS_EXDEV},
    {18, KS_ENOENT}, {33, KS_EACCES}, {53, KS_ENOENT}, {65, KS_EACCES},
    {67, KS_ENOENT}, {80, KS_EEXIST}, {82, KS_EACCES}, {83, KS_EACCES},
    {87, KS_EINVAL}, {89, KS_EAGAIN}, {108, KS_EACCES}, {109, KS_EPIPE},
    {112, KS_ENOSPC}, {114, KS_EBADF}, {128, KS_ECHILD}, {129, KS_ECHILD},
    {130, KS_EBADF}, {131, KS_EINVAL}, {132, KS_EACCES},
    {145, KS_ENOTEMPTY}, {158, KS_EACCES}, {161, KS_ENOENT},
    {164, KS_EAGAIN}, {167, KS_EACCES}, {183, KS_EEXIST}, {206, KS_ENOENT},
    {215, KS_EAGAIN}, {1816, KS_ENOMEM},
};

// Host errno -> the Win32 code a failing host call stands for.
struct host_win32_pair { int host; unsigned code; };
inline constexpr host_win32_pair host_win32_table[] = {
    {ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4}, {ENFILE, 4}, {EACCES, 5},
    {EPERM, 5}, {EISDIR, 5}, {EBADF, 6}, {ENOMEM, 8}, {E2BIG, 10},
    {ENOEXEC, 11}, {EXDEV, 17}, {EROFS, 19}, {EBUSY, 32}, {EAGAIN, 89},
    {EINVAL, 87}, {EPIPE, 109}, {ENAMETOOLONG, 111}, {ENOSPC, 112},
    {EDQUOT, 112}, {ECHILD, 128}, {ENOTEMPTY, 145}, {EEXIST, 183},
    {EIO, 1117}, {EILSEQ, 1113}, {ETIMEDOUT, 1460},
};
}  // namespace ks_win32

using namespace ks_win32;

// Win32 code -> status numbering (C-runtime errno).  0 stays 0.
constexpr int ks_errno_from_win32(unsigned code) {
    if (code == 0) return 0;
    for (const auto &p : ks_win32::win32_table)
        if (p.code == code) return p.ks;
    if (code >= 19 && code <= 36) return KS_EACCES;   // write protect .. sharing
    if (code >= 188 && code <= 202) return KS_ENOEXEC;  // bad executable images
    return KS_EINVAL;
}

// Host errno -> Win32 code.  0 stays 0; anything else unlisted is a general
// failure.
constexpr unsigned ks_win32_from_host(int host) {
    if (host == 0) return 0;
    for (const auto &p : ks_win32::host_win32_table)
        if (p.host == host) return p.code;
    return KS_ERROR_GEN_FAILURE;
}
