/*
 * Gathers host, account, socket-address, descriptor and umask helpers, most of them thin layers
 * over the C library, credutl and imsg. Host lookups go through resolve(), which turns resolver
 * errors into Winsock numbers, and account names go through sid_to_name(), which applies a
 * numbered name style. The host name, host id and style switch are computed once for the process
 * under g_sysutl_mutex, while name texts and the current login are kept per thread. The umask
 * functions share state under their own mutex and need an order: remember or initialize first,
 * then set, then restore from the thread that set.
 */
#include "lib/ks/sysutl.h"

#include "include/ks_errno.h"
#include "lib/ks/clnt.h"
#include "lib/ks/imsg.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/kvthread.h"
#include "lib/ks/strutl.h"
#include "nt/lib/unix_nt.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Code refers to a row by its position, given in the left-hand comment, while the first value in
// the row is the message number. The two drift apart: position 32 has number 33 but position 33
// has number 37. A row inserted in the middle would shift the positions after it and make the MSG_
// constants pick other texts.
constexpr imsg_msg_def sysutl_defs[] = {
    /*  0 */ {1, "Can't exec \"%s\": %s\n"},
    /*  1 */ {2, "Unable to change process signal mask: %s\n"},
    /*  2 */ {3, "Unable to change signal set: %s\n"},
    /*  3 */ {4, "Wait for child process failed: %s\n"},
    /*  4 */ {5, "Child process exited unexpectedly.\n"},
    /*  5 */ {6, "Child process aborted with signal %d\n"},
    /*  6 */ {7, "Unknown user name: \"%s\".\n"},
    /*  7 */ {8, "Unknown group name: \"%s\".\n"},
    /*  8 */ {9, "Korvel requires world read access to the device \"%s\" .\n"},
    /*  9 */ {10, "Please reprotect \"%s\" to add world read access.\n"},
    /* 10 */ {11, "%s\n"},
    /* 11 */ {12, "accept failed: %s (sysutl_pipe)\n"},
    /* 12 */ {13, "socket: %s (sysutl_pipe)\n"},
    /* 13 */ {14, "bind: %s (sysutl_pipe)\n"},
    /* 14 */ {15, "getsockname: %s (sysutl_pipe)\n"},
    /* 15 */ {16, "connect failed: %s (sysutl_pipe)\n"},
    /* 16 */ {17, "listen failed: %s (sysutl_pipe)\n"},
    /* 17 */ {18, "Cannot determine currently installed system security level.\n"},
    /* 18 */ {19, "sysutl_myloginname not implemented for Win32s\n"},
    /* 19 */ {20, "sysutl_get_homedir not implemented for Win32s\n"},
    /* 20 */ {21, "GUI applications cannot be run via the Web interface\n"},
    /* 21 */ {22, "The '%s' operation failed.\n"},
    /* 22 */ {23, "sysutl_myloginname is returning NULL\n\tOn a 64 bit HP11 system, this may be due to NIS mapping.\n\tPlease configure your system's nsswitch.conf file with a + account for NIS mapping.\n"},
    /* 23 */ {24, "sysutl_get_homedir is returning NULL\n\tOn a 64 bit HP11 system, this may be due to NIS mapping.\n\tPlease configure your system's nsswitch.conf file with a + account for NIS mapping.\n"},
    /* 24 */ {25, "sysutl_socket returned %d\n"},
    /* 25 */ {26, "Connect failed.\n"},
    /* 26 */ {27, "clnttcp_create returned NULL.\n"},
    /* 27 */ {28, "sysutl_socket returned %d\n"},
    /* 28 */ {29, "Socket operation failed.\n"},
    /* 29 */ {30, "clntudp_create returned NULL.\n"},
    /* 30 */ {31, "Running editor \"%s\" resulted in exit status: %d.\n"},
    /* 31 */ {32, "Unable to create temporary file: %s.\n"},
    /* 32 */ {33, "Unable to set interval timer using setitimer: %s\n"},
    /* 33 */ {37, "Skipping NFS4 ACL entry with unrecognized domain '%s'\n"},
    /* 34 */ {38, "Skipping NFS4 ACL entry with unrecognized user '%s'\n"},
    /* 35 */ {39, "Skipping NFS4 ACL entry with unrecognized group '%s'\n"},
    /* 36 */ {40, "Unable to prepare or create thread to wait for child: %s\n"},
    /* 37 */ {41, "Unable to wait for thread to check child process: %s\n"},
    /* 38 */ {42, "Internal error: improper use of sysutl_get_umask()\n"},
    /* 39 */ {43, "Internal error: improper use of sysutl_set_umask()\n"},
    /* 40 */ {44, "Korvel configured to use getgrouplist() but it is not available\n"},
    /* 41 */ {45, "getgrouplist() failure: ngroups=%d required=%d\n"},
    /* 42 */ {46, "%s buffer overflow.\n"},
};
IMSG_DEFINE_TABLE(sysutl_table, "ks_lib", "ks/sysutl", 14, sysutl_defs);
// Catches a row added or lost, but not two rows swapped.
static_assert(sysutl_table.count == 43);

// Positions in sysutl_defs, not message numbers: MSG_PIPE_SOCKET = 12 selects the row numbered 13,
// "socket: %s (sysutl_pipe)".
enum : int {
    MSG_UNKNOWN_USER = 6, MSG_UNKNOWN_GROUP = 7, MSG_PIPE_SOCKET = 12,
    MSG_BAD_GET_UMASK = 38, MSG_BAD_SET_UMASK = 39,
};

constexpr const char *kSubsys = "ks/sysutl";
constexpr const char *kSrc = "lib/ks/sysutl";
constexpr size_t kNameBuf = 256;

// Guards the first computation of g_hostname, g_hostid and g_style_switch, and is also handed out
// by sysutl_get_mutex(). It has to be recursive, because sysutl_myhostid() calls
// sysutl_myhostname() while holding it.
kvthread_mutex_t g_sysutl_mutex = KVTHREAD_MUTEX_INITIALIZER;
// Separate from g_sysutl_mutex because sysutl_set_umask() returns with it held. It protects
// g_mask, g_saved and their flags.
kvthread_mutex_t g_umask_mutex = KVTHREAD_MUTEX_NORAISE_INITIALIZER;

// Holds a mutex for the rest of the enclosing scope, so early returns release it too.
// sysutl_set_umask() locks by hand instead, since its lock must outlive the function.
struct locked {
    kvthread_mutex_t *m;
    explicit locked(kvthread_mutex_t *mu) : m(mu) { kvthread_mutex_lock(m); }
    ~locked() { kvthread_mutex_unlock(m); }
};

// Null until the first call. Afterwards it is either a strdup copy or a string literal, so it must
// not be freed, and callers may keep the pointer.
const char *g_hostname = nullptr;
// 0 means not yet known, so a lookup that yields 0 is tried again on the next call.
uint32_t g_hostid = 0;
int g_style_switch = 0;  // 0 unread, 1 off, 2 on

// Per-thread name buffers and caches.
struct thread_names {
    // User and group texts have separate buffers, so one user name and one group name can be in
    // use together. A second user translation on the same thread overwrites the first.
    char user[kNameBuf];
    char group[kNameBuf];
    char fullname_buf[kNameBuf];
    // Cached results, each valid only while its key still matches: login for login_sid, group_name
    // for group_sid, full for full_login. The have_ flags mark a cache that has been filled at
    // least once.
    std::string login, group_name, full, full_login;
    credutl_sid_t login_sid{}, group_sid{};
    bool have_login = false, have_group = false, have_full = false;
};
thread_local thread_names t_names;

// The errno value is converted to Winsock numbering first, because imsg_strerror is given that
// numbering here.
const char *sock_err_text(int host_errno) {
    return imsg_strerror(ks_wsa_from_host(host_errno));
}

// Reads the variable once per process, so later changes to the environment have no effect. Any
// non-empty value turns the switch on, even "0"; an unset or empty one leaves it off.
bool style_switch_on() {
    if (g_style_switch == 0) {
        locked hold(&g_sysutl_mutex);
        // Tested again under the lock, since another thread may have stored the answer while this
        // one waited.
        if (g_style_switch == 0) {
            char buf[256];
            const char *v = ks_getenv("KORVEL_DISABLE_NAME_TYPE_CONTEXT", buf, sizeof buf, nullptr);
            g_style_switch = v && *v ? 2 : 1;
        }
    }
    return g_style_switch == 2;
}

// Address family allowed by ZEPH_IP_VERSION.
int lookup_family() {
    char buf[256];
    const char *v = ks_getenv("ZEPH_IP_VERSION", buf, sizeof buf, nullptr);
    long n = 0;
    // Text that does not parse, or a number such as 5, falls through to AF_UNSPEC and so restricts
    // nothing. The variable is read at each lookup, not cached.
    if (v && strutl_strtol(v, 10, &n) == 0) {
        if (n == 4) return AF_INET;
        if (n == 6) return AF_INET6;
    }
    return AF_UNSPEC;
}

// Resolver failure -> Winsock numbering.
int resolver_status(int rc) {
    switch (rc) {
    case EAI_NONAME: return KS_WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return KS_WSATRY_AGAIN;
    case EAI_NODATA: return KS_WSANO_DATA;
    case EAI_FAMILY:
    case EAI_ADDRFAMILY: return KS_WSAEAFNOSUPPORT;
    case EAI_SOCKTYPE: return KS_WSAESOCKTNOSUPPORT;
    case EAI_BADFLAGS: return KS_WSAEINVAL;
    // The real cause is in errno here, so this must run before any other call that could change
    // errno.
    case EAI_SYSTEM: return ks_wsa_from_host(errno);
    default: return KS_WSANO_RECOVERY;
    }
}

// Ends in one of two states: 0 with a non-null list whose first entry has an address, or a nonzero
// status with *res null. Callers rely on this to read the first entry unchecked and to free only
// on success.
int resolve(const char *host, const char *service, int socktype, int flags, addrinfo **res) {
    addrinfo hints{};
    hints.ai_family = lookup_family();
    hints.ai_socktype = socktype;
    hints.ai_flags = flags;
    *res = nullptr;
    int rc = getaddrinfo(host, service, &hints, res);
    if (rc != 0) {
        *res = nullptr;
        return resolver_status(rc);
    }
    // Success with an empty list or an entry without an address is turned into a failure, to keep
    // that promise.
    if (!*res || !(*res)->ai_addr) {
        if (*res) freeaddrinfo(*res);
        *res = nullptr;
        return KS_WSANO_RECOVERY;
    }
    return 0;
}

const credutl_passwd_t *user_of(const credutl_sid_t *sid) { return credutl_getpwsid(sid); }

// Shared by the user and group translations.
const char *sid_to_name(const credutl_sid_t *sid, int style, int *found, bool group) {
    char *out = group ? t_names.group : t_names.user;
    char text[CREDUTL_SID_STR_MAX];
    if (found) *found = 0;
    // These two identities have no account to look up; their text is the answer and counts as
    // found, whatever the style.
    if (sid->type == CREDUTL_SID_NOBODY || sid->type == CREDUTL_SID_DONTCARE) {
        strutl_cpy_buf(out, credutl_sid_to_str(sid, text), kNameBuf);
        if (found) *found = 1;
        return out;
    }
    credutl_sid_to_str(sid, text);
    const char *account = nullptr, *full = nullptr;
    if (sid->type == CREDUTL_SID_UNIX || sid->type == CREDUTL_SID_NT) {
        // Only the user branch sets full, so a group has no full name to offer to the style rule.
        if (group) {
            if (const credutl_group_t *g = credutl_getgrsid(sid)) account = g->name;
        } else if (const credutl_passwd_t *u = user_of(sid)) {
            account = u->name, full = u->full_name;
        }
    }
    if (account && imsg_should_trace(kSubsys, 4))
        imsg_print(IMSG_TYPE_TRACE,
                   group ? "Fully-Qualified Group Name: %s -> %s\n"
                         : "Fully-Qualified User Name: %s -> %s\n",
                   -1, text, account);
    if (account && sysutl_apply_name_style(account, full, style, group, out, kNameBuf) == 0) {
        if (found) *found = 1;
        return out;
    }
    if (imsg_should_trace(kSubsys, 4))
        imsg_print(IMSG_TYPE_TRACE, &sysutl_table, group ? MSG_UNKNOWN_GROUP : MSG_UNKNOWN_USER, text);
    strutl_cpy_buf(out, text, kNameBuf);
    return out;
}

}  // namespace

const imsg_msg_table_t *_sysutl_ks_msg_table_adr() { return &sysutl_table; }

// Indexed by the KS_ADDRFAMILY_ codes: 1 gives "IPv4", 2 gives "IPv6", and 0 has no name.
const char *const ks_addrfamily_names[3] = {nullptr, "IPv4", "IPv6"};

// ---- host ----

const char *sysutl_myhostname() {
    if (g_hostname) return g_hostname;
    locked hold(&g_sysutl_mutex);
    if (!g_hostname) {
        char buf[1024];
        if (gethostname(buf, sizeof buf) != 0) buf[0] = '\0';
        // gethostname need not terminate a name it had to cut, so the last byte is forced to zero.
        buf[sizeof buf - 1] = '\0';
        char *copy = buf[0] ? strdup(buf) : nullptr;
        // An empty name or a failed strdup gives this literal, which then stays for the life of
        // the process.
        g_hostname = copy ? copy : "UnknownHost";
    }
    return g_hostname;
}

// Takes the host's first IPv4 address as four raw bytes in network order. Without one, it uses the
// last four bytes of the first entry's IPv6 address. A failed lookup returns 0.
uint32_t sysutl_myhostid() {
    if (g_hostid) return g_hostid;
    locked hold(&g_sysutl_mutex);
    if (g_hostid) return g_hostid;
    addrinfo *res = nullptr;
    // The mutex is held across the whole lookup, so other threads asking for a first-time value
    // wait for the resolver.
    if (sysutl_host_addr(sysutl_myhostname(), nullptr, 0, &res) != 0) return 0;
    uint32_t id = 0;
    for (addrinfo *a = res; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            memcpy(&id, &reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr, 4);
            break;
        }
    }
    if (!id && res->ai_family == AF_INET6)
        memcpy(&id, reinterpret_cast<sockaddr_in6 *>(res->ai_addr)->sin6_addr.s6_addr + 12, 4);
    freeaddrinfo(res);
    g_hostid = id;
    return id;
}

int sysutl_host_canonical(const char *host, char *out) {
    PFM_ASSERT(host != NULL, kSrc);
    addrinfo *res = nullptr;
    if (resolve(host, nullptr, SOCK_STREAM, AI_CANONNAME, &res) == 0 && res->ai_canonname) {
        strutl_cpy_buf(out, res->ai_canonname, 256);
        freeaddrinfo(res);
        return 0;
    }
    // Reached with a list when the lookup worked but gave no canonical name; the list must still
    // be released.
    if (res) freeaddrinfo(res);
    strutl_cpy_buf(out, "<unresolvable canonical name>", 256);
    return 1;
}

// Tries the text as a literal address first, which needs no name service, and only then as a name.
// The status returned is that of the second attempt.
int sysutl_host_addr(const char *host, const char *service, int socktype, addrinfo **res) {
    if (resolve(host, service, socktype, AI_NUMERICHOST, res) == 0) return 0;
    return resolve(host, service, socktype, 0, res);
}

int sysutl_host_addr_numeric(const char *host, addrinfo **res) {
    return resolve(host, nullptr, 0, AI_NUMERICHOST, res);
}

char *sysutl_platform_description(char *buf, size_t size) {
    unix_nt_utsname u;
    if (unix_nt_uname(&u) != 0)
        strutl_cpy_buf(buf, "UNKNOWN_HW_PLATFORM", size);
    else
        strutl_snprintf(buf, size, "%s %s (%s)", u.sysname, u.release, u.machine);
    return buf;
}

// ---- users and groups ----

credutl_sid_t *sysutl_myusid(credutl_sid_t *out) {
    *out = *credutl_getusid();
    return out;
}

credutl_sid_t *sysutl_mygsid(credutl_sid_t *out) {
    *out = *credutl_getgsid();
    return out;
}

int sysutl_user_to_usid(const char *name, int quiet, credutl_sid_t *out) {
    // Identity text is tried before the account database, so a name that parses as an identity is
    // never looked up as an account.
    if (name && credutl_str_to_sid(name, out) == 0) return 0;
    if (const credutl_passwd_t *u = credutl_getpwnam(name)) {
        *out = u->usid;
        return 0;
    }
    if (!quiet) imsg_print(IMSG_TYPE_ERROR, &sysutl_table, MSG_UNKNOWN_USER, name ? name : "");
    return 2;
}

// Gives the group identity from the user's account entry. Unlike the two functions around it, it
// accepts account names only, not identity text.
int sysutl_user_to_gsid(const char *user, int quiet, credutl_sid_t *out) {
    if (const credutl_passwd_t *u = credutl_getpwnam(user)) {
        *out = u->gsid;
        return 0;
    }
    if (!quiet) imsg_print(IMSG_TYPE_ERROR, &sysutl_table, MSG_UNKNOWN_USER, user ? user : "");
    return 2;
}

int sysutl_group_to_gsid(const char *name, int quiet, credutl_sid_t *out) {
    if (name && credutl_str_to_sid(name, out) == 0) return 0;
    if (const credutl_group_t *g = credutl_getgrnam(name)) {
        *out = g->gsid;
        return 0;
    }
    if (!quiet) imsg_print(IMSG_TYPE_ERROR, &sysutl_table, MSG_UNKNOWN_GROUP, name ? name : "");
    return 2;
}

// For the account LAB\dev ops, style 1 gives "dev ops", 2 gives the whole name, 5 gives "dev+ops",
// and 6 and 7 give "LAB\dev+ops". Style 3 is 1 or 2 depending on the environment switch, and style
// 4 is the full name, for users only. When it returns 1, out is untouched.
int sysutl_apply_name_style(const char *account, const char *full_name, int style,
                            int is_group, char *out, size_t size) {
    std::string whole = account ? account : "", t;
    size_t bs = whole.find('\\');
    // Cuts at the first backslash; a name without one is its own short form.
    std::string shortn = bs == std::string::npos ? whole : whole.substr(bs + 1);
    switch (style) {
    case 1: t = shortn; break;
    case 2: t = whole; break;
    case 3: t = style_switch_on() ? shortn : whole; break;
    case 4:
        if (is_group || !full_name) return 1;
        t = full_name;
        break;
    case 5: t = shortn; break;
    case 6:
    case 7: t = whole; break;
    default: return 1;
    }
    // The switch has already rejected unknown styles, so this means 5, 6 and 7.
    if (style >= 5)
        for (char &c : t)
            if (c == ' ') c = '+';
    strutl_cpy_buf(out, t.c_str(), size);
    return 0;
}

const char *sysutl_usid_to_user(const credutl_sid_t *sid, int style, int *found) {
    return sid_to_name(sid, style, found, false);
}

const char *sysutl_gsid_to_group(const credutl_sid_t *sid, int style, int *found) {
    return sid_to_name(sid, style, found, true);
}

// Translates the current user again only when the identity differs from the cached one. The
// pointer refers to the thread's cache and can go stale once the identity changes. A cache miss
// also overwrites the buffer behind an earlier sysutl_usid_to_user() result on this thread.
const char *sysutl_myloginname() {
    const credutl_sid_t *sid = credutl_getusid();
    thread_names &n = t_names;
    if (!n.have_login || !credutl_sid_eq(sid, &n.login_sid)) {
        // The key is copied before the lookup, so the cache records the identity that was
        // translated even if the lookup changes what sid points to.
        credutl_sid_t copy = *sid;
        n.login = sysutl_usid_to_user(&copy, 1, nullptr);
        n.login_sid = copy;
        n.have_login = true;
    }
    return n.login.c_str();
}

const char *sysutl_mygroupname() {
    const credutl_sid_t *sid = credutl_getgsid();
    thread_names &n = t_names;
    if (!n.have_group || !credutl_sid_eq(sid, &n.group_sid)) {
        credutl_sid_t copy = *sid;
        n.group_name = sysutl_gsid_to_group(&copy, 1, nullptr);
        n.group_sid = copy;
        n.have_group = true;
    }
    return n.group_name.c_str();
}

// Falls back to the login name when the account is missing or has an empty full name. The cache is
// keyed by login name, so it follows a change of user through sysutl_myloginname().
const char *sysutl_myfullname() {
    const char *login = sysutl_myloginname();
    if (!login || !*login) return nullptr;
    thread_names &n = t_names;
    if (!n.have_full || n.full_login != login) {
        const credutl_passwd_t *u = credutl_getpwnam(login);
        std::string full = u && u->full_name && *u->full_name ? u->full_name : login;
        // The lookup and the text are finished before this point; only the three cache fields that
        // must agree are changed between pfm_inhibit and pfm_enable.
        pfm_inhibit();
        n.full = full;
        n.full_login = login;
        n.have_full = true;
        pfm_enable();
    }
    return n.full.c_str();
}

const char *sysutl_user_to_fullname(const char *name) {
    const credutl_passwd_t *u = credutl_getpwnam(name);
    // There is no fallback to the login name here, unlike sysutl_myfullname().
    if (!u || !u->full_name) return nullptr;
    strutl_cpy_buf(t_names.fullname_buf, u->full_name, kNameBuf);
    return t_names.fullname_buf;
}

int sysutl_get_homedir(const char *name, size_t size, char *out) {
    const credutl_passwd_t *u = credutl_getpwnam(name);
    if (!u) return 0;
    // A known user without a home directory still returns 1, with an empty string in out.
    strutl_cpy_buf(out, u->home_dir ? u->home_dir : "", size);
    return 1;
}

// ---- socket addresses ----

socklen_t sysutl_sockaddr_size(const sockaddr *sa) {
    if (sa->sa_family == AF_INET) return sizeof(sockaddr_in);
    if (sa->sa_family == AF_INET6) return sizeof(sockaddr_in6);
    return 0;
}

// dst must have room for the source family's full structure, which for IPv6 is larger than a plain
// sockaddr.
int sysutl_copy_sockaddr(sockaddr *dst, const sockaddr *src) {
    socklen_t n = sysutl_sockaddr_size(src);
    if (!n) return 1;
    memcpy(dst, src, n);
    return 0;
}

// Compares the whole structure: port, IPv4 padding, and IPv6 flow label and scope must match as
// well. Two addresses of an unsupported family are never equal, even when identical.
int sysutl_sockaddr_equal(const sockaddr *a, const sockaddr *b) {
    socklen_t n = sysutl_sockaddr_size(a);
    return n && a->sa_family == b->sa_family && memcmp(a, b, n) == 0;
}

// Ignores port, flow label and scope. An IPv4 address and its IPv4-mapped IPv6 form count as
// different, because the families differ.
int sysutl_sockaddr_host_equal(const sockaddr *a, const sockaddr *b) {
    if (a->sa_family != b->sa_family) return 0;
    if (a->sa_family == AF_INET)
        return memcmp(&reinterpret_cast<const sockaddr_in *>(a)->sin_addr,
                      &reinterpret_cast<const sockaddr_in *>(b)->sin_addr, 4) == 0;
    if (a->sa_family == AF_INET6)
        return memcmp(&reinterpret_cast<const sockaddr_in6 *>(a)->sin6_addr,
                      &reinterpret_cast<const sockaddr_in6 *>(b)->sin6_addr, 16) == 0;
    return 0;
}

int sysutl_is_addr_v4mapped(const sockaddr *sa) {
    if (sa->sa_family != AF_INET6) return 0;
    const uint8_t *b = reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr.s6_addr;
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return memcmp(b, prefix, 12) == 0;
}

int sysutl_get_v4mapped_addr(const sockaddr *sa, void *out4) {
    if (sa->sa_family != AF_INET6) return 1;
    memcpy(out4, reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr.s6_addr + 12, 4);
    return 0;
}

int sysutl_set_ipv4_as_ipv6mapped(sockaddr_storage *sa) {
    if (sa->ss_family != AF_INET) return 1;
    auto *v4 = reinterpret_cast<sockaddr_in *>(sa);
    // Port and address are saved first because both structures share the same storage: the IPv6
    // flow label lies over the IPv4 address and would wipe it.
    uint16_t port = v4->sin_port;
    in_addr addr = v4->sin_addr;
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(sa);
    // The bytes that held the IPv4 address and padding are no flow label or
    // scope: they start at 0.
    v6->sin6_flowinfo = 0;
    v6->sin6_scope_id = 0;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = port;
    memset(v6->sin6_addr.s6_addr, 0, 10);
    // Ten zero bytes, two 0xff bytes and the four IPv4 bytes make up the mapped form that
    // sysutl_is_addr_v4mapped() recognizes.
    v6->sin6_addr.s6_addr[10] = v6->sin6_addr.s6_addr[11] = 0xff;
    memcpy(v6->sin6_addr.s6_addr + 12, &addr, 4);
    return 0;
}

int sysutl_sockaddr_any_init(sockaddr_storage *sa, int family) {
    if (family == AF_INET) {
        auto *v4 = reinterpret_cast<sockaddr_in *>(sa);
        memset(v4, 0, sizeof *v4);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_ANY);
        return 0;
    }
    if (family == AF_INET6) {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(sa);
        memset(v6, 0, sizeof *v6);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_any;
        return 0;
    }
    return 1;
}

int sysutl_sockaddr_loopback_init(sockaddr_storage *sa, int family) {
    // Clears the structure, port included, and rejects other families, so the else branch below
    // can only mean IPv6.
    if (sysutl_sockaddr_any_init(sa, family) != 0) return 1;
    if (family == AF_INET)
        reinterpret_cast<sockaddr_in *>(sa)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    else
        reinterpret_cast<sockaddr_in6 *>(sa)->sin6_addr = in6addr_loopback;
    return 0;
}

void sysutl_sockaddr_set_port(sockaddr *sa, uint16_t port_net) {
    if (sa->sa_family == AF_INET) reinterpret_cast<sockaddr_in *>(sa)->sin_port = port_net;
    if (sa->sa_family == AF_INET6) reinterpret_cast<sockaddr_in6 *>(sa)->sin6_port = port_net;
}

uint16_t sysutl_sockaddr_get_port(const sockaddr *sa) {
    if (sa->sa_family == AF_INET) return reinterpret_cast<const sockaddr_in *>(sa)->sin_port;
    if (sa->sa_family == AF_INET6) return reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_port;
    return 0;
}

namespace {

// On failure host gets a placeholder, if there is one, but serv is left as it was, so it must not
// be read after a 1.
int name_info(const sockaddr *sa, size_t hs, char *host, size_t ss, char *serv, int flags) {
    socklen_t n = sysutl_sockaddr_size(sa);
    if (n && getnameinfo(sa, n, host, static_cast<socklen_t>(hs), serv,
                         static_cast<socklen_t>(ss), flags) == 0)
        return 0;
    if (host && hs) strutl_cpy_buf(host, "<unresolvable numeric address>", hs);
    return 1;
}

}  // namespace

int sysutl_host_name(const sockaddr *sa, size_t hs, char *host, size_t ss, char *serv) {
    // Without the numeric flags this may ask the name service and wait for it;
    // sysutl_host_numeric() does not.
    return name_info(sa, hs, host, ss, serv, 0);
}

int sysutl_host_numeric(const sockaddr *sa, size_t hs, char *host, size_t ss, char *serv) {
    return name_info(sa, hs, host, ss, serv, NI_NUMERICHOST | NI_NUMERICSERV);
}

char *sysutl_sockaddr_to_str(const sockaddr *sa, size_t size, char *buf) {
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (sysutl_host_numeric(sa, sizeof host, host, sizeof serv, serv) == 0)
        strutl_snprintf(buf, size, "[%s]:%s", host, serv);
    else
        strutl_cpy_buf(buf, "<unresolvable address>", size);
    return buf;
}

char *sysutl_netbuf_to_str(const ks_netbuf *nb, size_t size, char *buf) {
    const auto *sa = nb ? static_cast<const sockaddr *>(nb->buf) : nullptr;
    // The family field is read only once the buffer is known to contain it; the length is then
    // checked against that family's size. An IPv6 family in a 16-byte buffer therefore gives the
    // placeholder, since 28 bytes are needed.
    size_t need = sa && nb->len >= sizeof(sa_family_t) ? sysutl_sockaddr_size(sa) : 0;
    if (need == 0 || nb->len < need) {
        strutl_cpy_buf(buf, "<unresolvable address>", size);
        return buf;
    }
    return sysutl_sockaddr_to_str(sa, size, buf);
}

int sysutl_sa_family_to_ks_addrfamily(int family) {
    return family == AF_INET ? KS_ADDRFAMILY_IPV4 : family == AF_INET6 ? KS_ADDRFAMILY_IPV6 : 0;
}

int sysutl_ks_addrfamily_to_sa_family(int code) {
    return code == KS_ADDRFAMILY_IPV4 ? AF_INET : code == KS_ADDRFAMILY_IPV6 ? AF_INET6 : 0;
}

int sysutl_fd_set_popcount(const ks_fd_set *set) { return static_cast<int>(set->fd_count); }

// Microseconds modulo 2^32, read as a signed 32-bit number and widened, so the result can be
// negative. For 2148 s and 0 us the product is 2148000000, above 2^31 - 1, and the result is
// -2146967296. It wraps about every 71.6 minutes.
int64_t sysutl_sock_port_uniquifier_at(const timeval *tv) {
    uint32_t v = static_cast<uint32_t>(tv->tv_sec) * 1000000u + static_cast<uint32_t>(tv->tv_usec);
    return static_cast<int32_t>(v);
}

int64_t sysutl_sock_port_uniquifier() {
    timeval tv;
    unix_nt_gettimeofday(&tv, nullptr);
    return sysutl_sock_port_uniquifier_at(&tv);
}

// ---- descriptors and sockets ----

int sysutl_pipe(int index, int fds[2]) {
    int sv[2];
    // Both ends start close-on-exec, so a child started by another thread in the meantime inherits
    // neither; the flag is then cleared on the one end to be passed on.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        imsg_print(IMSG_TYPE_ERROR, &sysutl_table, MSG_PIPE_SOCKET, sock_err_text(errno));
        return 1;
    }
    // Any index other than 1 selects end 0.
    int keep = index == 1 ? 1 : 0;
    if (sysutl_set_socket_nonblocking(sv[1], 1) != 0 || sysutl_set_cloexec_file(sv[keep], 0) != 0) {
        // Saved because the close calls may overwrite errno before the message is built.
        int e = errno;
        close(sv[0]);
        close(sv[1]);
        imsg_print(IMSG_TYPE_ERROR, &sysutl_table, MSG_PIPE_SOCKET, sock_err_text(e));
        return 1;
    }
    fds[0] = sv[0];
    fds[1] = sv[1];
    return 0;
}

int sysutl_pipe_close(int fd) { return close(fd) == 0 ? 0 : 1; }

int sysutl_accept(int fd, sockaddr *addr, socklen_t *len) { return accept(fd, addr, len); }

int sysutl_set_socket_nonblocking(int fd, int on) {
    // F_SETFL replaces all the status flags, so the current ones are read first and only
    // O_NONBLOCK is changed.
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0) return 1;
    fl = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, fl) == 0 ? 0 : 1;
}

int sysutl_set_cloexec_other(int handle, int on) {
    int fl = fcntl(handle, F_GETFD);
    if (fl < 0) return 1;
    fl = on ? (fl | FD_CLOEXEC) : (fl & ~FD_CLOEXEC);
    return fcntl(handle, F_SETFD, fl) == 0 ? 0 : 1;
}

int sysutl_set_cloexec_file(int fd, int on) { return sysutl_set_cloexec_other(fd, on); }

int sysutl_fsync(int fd) { return fsync(fd); }

int sysutl_fsync_fptr(FILE *stream) {
    // Data still in the stdio buffer is unknown to the kernel, so it must be flushed before fsync
    // can put it on disk.
    if (fflush(stream) != 0) return EOF;
    return fsync(fileno(stream));
}

int sysutl_get_max_fds() { return -1; }

// Closes from the given descriptor up to 19 inclusive: 3 closes 3 to 19, and 20 or more closes
// nothing. Numbers that are not open just make close fail, which is ignored.
void sysutl_close_fds(int from) {
    for (int fd = from < 0 ? 0 : from; fd <= 19; ++fd) close(fd);
}

double uint64_to_double(uint64_t v) { return static_cast<double>(v); }

// ---- file-creation mask ----

namespace {
// g_mask mirrors the process mask so that it can be read without changing it; g_saved is the mask
// to put back. g_saved_flag is true between a set and its restore.
mode_t g_mask = 0, g_saved = 0;
bool g_remembered = false, g_initialised = false, g_saved_flag = false;
}  // namespace

kvthread_mutex_t *sysutl_get_mutex() { return &g_sysutl_mutex; }

void sysutl_remember_umask() {
    locked hold(&g_umask_mutex);
    if (g_remembered) return;
    // The mask can be read only by replacing it. With 0777 in place for that moment, a file
    // created by another thread gets too few permissions rather than too many.
    mode_t m = umask(0777);
    umask(m);
    g_mask = m;
    g_remembered = true;
}

// Works once per process; later calls return 1. With combine, the remembered mask is added, so
// sysutl_remember_umask() must have run: 0022 remembered and 0007 given result in 0027.
int sysutl_initialize_umask(int combine, mode_t mask) {
    locked hold(&g_umask_mutex);
    if (g_initialised || (combine && !g_remembered)) return 1;
    if (combine) mask |= g_mask;
    umask(mask);
    g_mask = mask;
    g_initialised = true;
    return 0;
}

int sysutl_get_umask(mode_t *out) {
    locked hold(&g_umask_mutex);
    if (!g_remembered && !g_initialised) {
        imsg_print(IMSG_TYPE_ERROR, &sysutl_table, MSG_BAD_GET_UMASK);
        return 1;
    }
    *out = g_mask;
    return 0;
}

// Begins a bracket that sysutl_restore_umask() must end. Other threads calling the umask functions
// wait until then, so keep the work in between short and restore on every path after a 0. After a
// 1 nothing is held and there must be no restore.
int sysutl_set_umask(mode_t mask) {
    kvthread_mutex_lock(&g_umask_mutex);
    if ((!g_remembered && !g_initialised) || g_saved_flag) {
        // Released before printing, so the message code does not run under the umask lock.
        kvthread_mutex_unlock(&g_umask_mutex);
        imsg_print(IMSG_TYPE_ERROR, &sysutl_table, MSG_BAD_SET_UMASK);
        return 1;
    }
    g_saved = umask(mask);
    g_mask = mask;
    g_saved_flag = true;
    return 0;  // the mutex stays held until the restore
}

int sysutl_restore_umask() {
    // Read without locking because the caller already holds the mutex from sysutl_set_umask().
    bool something_saved = g_saved_flag;
    PFM_ASSERT(something_saved, kSrc);
    umask(g_saved);
    g_mask = g_saved;
    // Cleared before the unlock; otherwise the next thread to set a mask could find it true and be
    // refused.
    g_saved_flag = false;
    kvthread_mutex_unlock(&g_umask_mutex);
    // Comes after the unlock, so the mask is restored and the mutex free even if this call does
    // not return normally.
    pfm_test_raise(pfm_get_tls());
    return 0;
}

ks_clnt_t *sysutl_clnttcp_create(sockaddr *raddr, uint32_t prog, uint32_t vers, int *sockp,
                                 uint32_t sendsz, uint32_t recvsz) {
    return ks_clnttcp_create_sockaddr(raddr, prog, vers, sockp, sendsz, recvsz);
}

// Makes exactly the same call as sysutl_clnttcp_create(), so the two behave alike.
ks_clnt_t *sysutl_clnttcp_create_ext(sockaddr *raddr, uint32_t prog, uint32_t vers, int *sockp,
                                     uint32_t sendsz, uint32_t recvsz) {
    return ks_clnttcp_create_sockaddr(raddr, prog, vers, sockp, sendsz, recvsz);
}

ks_clnt_t *sysutl_clntudp_create(sockaddr *raddr, uint32_t prog, uint32_t vers, timeval wait,
                                 int *sockp) {
    return ks_clntudp_create_sockaddr(raddr, prog, vers, wait, sockp);
}
