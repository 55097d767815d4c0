// The client list file and the description of the local host.
#include "lib/hubd/client/clnt_list.h"

#include "lib/hubd/client/hubd_msgs.h"
#include "lib/hubd/client/rgy.h"
#include "lib/ks/date.h"
#include "lib/ks/imsg.h"
#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"
#include "lib/ks/sysutl.h"
#include "lib/tbs/tbs_product.h"
#include "nt/lib/unix_nt.h"

#include "include/ks_errno.h"

#include <netinet/in.h>

#include <cerrno>
#include <cstring>

namespace {

const imsg_msg_table_t *tab() { return _clnt_list_hubd_msg_table_adr(); }

// The order is that of the indexes 0 to 7 of clnt_hostinfo_field; clnt_list_write_entry pairs the
// two by position, so a change here needs the same change there.
constexpr const char *kPairs[] = {"-hostname", "-product", "-version", "-osname",
                                  "-osversion", "-machine", "-registry_host", "-region"};

// Reads errno as it stands, so callers take the status before they print a message, which may
// change errno.
int errno_status() { return tbs_errno2status(ks_errno_from_host(errno)); }

}  // namespace

int clnt_list_write_header(FILE *file) { return std::fprintf(file, "%s=%s;\n", "-dbversion", "1.0"); }

// With only a hostname h1 and the options "-no_servers" present, the line is
// "-address=...;-hostname=h1;-no_servers".
int clnt_list_write_entry(FILE *file, const clnt_entry_t *entry) {
    sockaddr_storage a = entry->address;
    auto *sa = reinterpret_cast<sockaddr *>(&a);
    // An IPv4 address in its IPv6-mapped form is written as plain IPv4. It is built in v4 first
    // because sa points into a: clearing a any earlier would wipe the address still to be read.
    if (sysutl_is_addr_v4mapped(sa)) {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        sysutl_get_v4mapped_addr(sa, &v4.sin_addr);
        std::memset(&a, 0, sizeof a);
        std::memcpy(&a, &v4, sizeof v4);
    }
    char host[255];
    if (sysutl_host_numeric(sa, sizeof host, host, 0, nullptr) != 0)
        imsg_print(IMSG_TYPE_ERROR, _tbs_cmsg_tbs_msg_table_adr(), TBS_MSG_OPERATION_FAILED,
                   "sysutl_host_numeric", "Unable to resolve numeric hostname and port");
    int n = std::fprintf(file, "%s=%s;", "-address", host);
    // A shallow copy: the strings stay the entry's, so nothing is freed here.
    clnt_hostinfo_t info = entry->info;
    // A null string leaves out its pair, while an empty one still gives "-region=;".
    for (int i = 0; i < 8; ++i)
        if (const char *v = *clnt_hostinfo_field(&info, i)) n += std::fprintf(file, "%s=%s;", kPairs[i], v);
    if (entry->registry_time != 0)
        n += std::fprintf(file, "%s=%s;", "-registry", date_fmt_token_date_time(entry->registry_time));
    if (info.options) n += std::fprintf(file, "%s", info.options);
    n += std::fprintf(file, "\n");
    return n;
}

tbs_status_t clnt_list_write_file(const char *path, int count, const clnt_entry_t *entries) {
    if (imsg_get_desired_verbosity() >= 3 && imsg_should_trace("clnt_list", 3))
        imsg_print(IMSG_TYPE_TRACE, tab(), CLNT_LIST_MSG_ENTERING, "clnt_list_write_file");
    // Tested before the open, since mode "w" truncates: a call without entries leaves an existing
    // file as it was.
    if (count <= 0 || !entries || !path) return 1072;
    FILE *f = unix_nt_fopen(path, "w");
    if (!f) {
        int st = errno_status();
        imsg_print(IMSG_TYPE_ERROR, _tbs_cmsg_tbs_msg_table_adr(), TBS_MSG_OPEN_FAILED, path,
                   imsg_strerror(ks_errno_from_host(errno)));
        return st;
    }
    // The file is closed on every way out; a raise passes on after it.
    struct closer {
        FILE *f;
        ~closer() {
            if (f) unix_nt_fclose(f);
        }
    } guard{f};
    clnt_list_write_header(f);
    for (int i = 0; i < count; ++i) clnt_list_write_entry(f, &entries[i]);
    // The data must reach the disk before the file counts as written. On failure the guard closes
    // the file.
    if (sysutl_fsync_fptr(f) != 0) {
        int st = errno_status();
        imsg_print(IMSG_TYPE_ERROR, tab(), CLNT_LIST_MSG_NO_FSYNC, path,
                   imsg_strerror(ks_errno_from_host(errno)));
        return st;
    }
    // The guard lets go before the close, not after it: a stream may not be closed twice, even
    // when the first fclose fails.
    guard.f = nullptr;
    if (unix_nt_fclose(f) != 0) {
        int st = errno_status();
        imsg_print(IMSG_TYPE_ERROR, tab(), CLNT_LIST_MSG_NO_CLOSE, path,
                   imsg_strerror(ks_errno_from_host(errno)));
        return st;
    }
    if (imsg_get_desired_verbosity() >= 4 && imsg_should_trace("clnt_list", 4))
        imsg_print(IMSG_TYPE_TRACE, tab(), CLNT_LIST_MSG_WROTE, count, path);
    return 0;
}

tbs_status_t clnt_list_get_local_hostinfo(clnt_hostinfo_t *out) {
    *out = {};
    const char *platform, *version, *processor;
    // On this return *out is already cleared, so the caller finds null strings only.
    if (!tbs_platform_info(&platform, &version, &processor)) return TBS_ST_ERROR;
    // The casts only fit the field types. These strings are not heap copies, so they must be
    // neither written to nor freed.
    out->hostname = const_cast<char *>(sysutl_myhostname());
    out->product = const_cast<char *>(tbs_product_name());
    out->version = const_cast<char *>(tbs_product_version());
    out->osname = const_cast<char *>(platform);
    out->osversion = const_cast<char *>(version);
    out->machine = const_cast<char *>(processor);
    // The registry host (a copy the caller frees with free) and this
    // thread's default region; both stay empty without a registry host.
    char *host = nullptr;
    // Failing to find a registry host is no error; the result is still 0. The strdup moves the
    // name from stg storage to the C heap, which is what lets the caller use free.
    if (rgy_get_server_host_sil(nullptr, nullptr, &host) == 0 && host) {
        out->registry_host = strdup(host);
        stg_free(host);
        const char *region = nullptr;
        if (out->registry_host && rgy_get_default_region(&region) == 0)
            out->region = const_cast<char *>(region);
    }
    // Without the hubd component the host describes itself as running no servers;
    // clnt_list_write_entry puts this text at the end of the line unchanged.
    if (!(tbs_product_comp_test(TBS_COMP_HUBD) & TBS_COMP_HUBD))
        out->options = const_cast<char *>("-no_servers");
    return 0;
}
