// Error-number texts of the RPC client: the per-thread text buffer, and the
// text of a C library error number or of a socket error code.
#include "include/ks_errno.h"
#include "lib/ks/clnt.h"
#include "lib/ks/kvthread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t ERRBUF_SIZE = 256;

struct wsa_text {
    int code;
    const char *text;
};

// Searched in this order.
constexpr wsa_text wsa_texts[] = {
    {10004, "[WINSOCK] Interrupted system call"},
    {10009, "[WINSOCK] Bad file descriptor"},
    {10013, "[WINSOCK] Permission denied"},
    {10014, "[WINSOCK] Bad address"},
    {10022, "[WINSOCK] Invalid argument"},
    {10024, "[WINSOCK] Too many open files"},
    {10035, "[WINSOCK] Resource temporarily unavailable"},
    {10036, "[WINSOCK] Operation now in progress"},
    {10037, "[WINSOCK] Operation already in progress"},
    {10038, "[WINSOCK] Socket operation on non-socket"},
    {10039, "[WINSOCK] Destination address required"},
    {10040, "[WINSOCK] Message too long"},
    {10041, "[WINSOCK] Protocol wrong type for socket"},
    {10042, "[WINSOCK] Protocol not available"},
    {10043, "[WINSOCK] Protocol not supported"},
    {10044, "[WINSOCK] Socket type not supported"},
    {10045, "[WINSOCK] Operation not supported"},
    {10046, "[WINSOCK] Protocol family not supported"},
    {10047, "[WINSOCK] Address family not supported by protocol family"},
    {10048, "[WINSOCK] Address already in use"},
    {10049, "[WINSOCK] Can't assign requested address"},
    {10050, "[WINSOCK] Network is down"},
    {10051, "[WINSOCK] Network is unreachable"},
    {10052, "[WINSOCK] Network dropped connection on reset"},
    {10053, "[WINSOCK] Software caused connection abort"},
    {10054, "[WINSOCK] Connection reset by peer"},
    {10055, "[WINSOCK] No buffer space available"},
    {10056, "[WINSOCK] Socket is already connected"},
    {10057, "[WINSOCK] Socket is not connected"},
    {10058, "[WINSOCK] Can't send after socket shutdown"},
    {10059, "[WINSOCK] Too many references: can't splice"},
    {10060, "[WINSOCK] Connection timed out"},
    {10061, "[WINSOCK] Connection refused"},
    {10062, "[WINSOCK] Too many levels of symbolic links"},
    {10063, "[WINSOCK] File name too long"},
    {10064, "[WINSOCK] Host is down"},
    {10065, "[WINSOCK] No route to host"},
    {10066, "[WINSOCK] Directory not empty"},
    {10067, "[WINSOCK] Too many processes"},
    {10068, "[WINSOCK] Too many users"},
    {10069, "[WINSOCK] Disc quota exceeded"},
    {10070, "[WINSOCK] Stale NFS file handle"},
    {10071, "[WINSOCK] Too many levels of remote in path"},
    {10101, "[WINSOCK] Graceful shutdown in progress"},
    {10091, "[WINSOCK] Network subsystem is unavailable"},
    {10092, "[WINSOCK] WINSOCK.DLL version out of range"},
    {10093, "[WINSOCK] Successful WSAStartup not yet performed"},
    {11001, "[WINSOCK] Host not found"},
    {11002, "[WINSOCK] Non-authoritative host not found"},
    {11003, "[WINSOCK] This is a non-recoverable error"},
    {11004, "[WINSOCK] Valid name, no data record of requested type"},
    {10102, "[WINSOCK] No more results can be returned by WSALookupServiceNext"},
    {10103, "[WINSOCK] A call to WSALookupServiceEnd was made while this call was still processing"},
    {10104, "[WINSOCK] Invalid procedure table from service provider"},
    {10105, "[WINSOCK] Invalid service provider version number"},
    {10106, "[WINSOCK] Unable to initialize a service provider"},
    {10107, "[WINSOCK] System call failure"},
    {10108, "[WINSOCK] No such service is known"},
    {10109, "[WINSOCK] Class type not found"},
    {10110, "[WINSOCK] No more results can be returned"},
    {10111, "[WINSOCK] Call was canceled"},
    {10112, "[WINSOCK] Database query was refused"},
    {997, "[WINSOCK] Overlapped operations will complete later"},
    {996, "[WINSOCK] Overlapped I/O event object not in signaled state"},
    {6, "[WINSOCK] Specified event object handle is invalid"},
    {87, "[WINSOCK] One or more parameters are invalid"},
    {8, "[WINSOCK] Insufficient memory available"},
    {995, "[WINSOCK] Overlapped operation aborted"},
};
static_assert(sizeof wsa_texts / sizeof wsa_texts[0] == 68);

kvthread_key_t errbuf_key;
kvthread_once_t errbuf_once = KVTHREAD_ONCE_INIT;

void errbuf_free(void *p) {
    auto *b = static_cast<ks_clnt_errbuf_t *>(p);
    std::free(b->buf);
    std::free(b);
}

// Key cleanups do not run for the thread that calls exit.
void errbuf_at_exit() {
    if (void *b = kvthread_get_tls(errbuf_key)) errbuf_free(b);
    kvthread_set_tls(errbuf_key, nullptr);
}

void errbuf_init() {
    kvthread_key_create(&errbuf_key, errbuf_free);
    std::atexit(errbuf_at_exit);
}

// The C library's message for a number of the status numbering.
const char *crt_message(int n) {
    int host = ks_errno_to_host(n);
    const char *t = host > 0 ? strerrordesc_np(host) : nullptr;
    return t ? t : "Unknown error";
}

}  // namespace

ks_clnt_errbuf_t *ks_clnt_errbuf() {
    kvthread_once(&errbuf_once, errbuf_init);
    auto *b = static_cast<ks_clnt_errbuf_t *>(kvthread_get_tls(errbuf_key));
    if (!b) {
        b = static_cast<ks_clnt_errbuf_t *>(std::calloc(1, sizeof *b));
        if (!b) return nullptr;
        b->buf = static_cast<char *>(std::calloc(1, ERRBUF_SIZE));
        if (!b->buf) {
            std::free(b);
            return nullptr;
        }
        kvthread_set_tls(errbuf_key, b);
    }
    b->size = ERRBUF_SIZE;
    return b;
}

int ks_clnt_errno_text(char *buf, uint32_t size, const char *format, int number) {
    if (number > 0 && number < KS_SYS_NERR) return std::snprintf(buf, size, format, crt_message(number));
    for (const wsa_text &w : wsa_texts)
        if (w.code == number) return std::snprintf(buf, size, format, w.text);
    return 0;
}
