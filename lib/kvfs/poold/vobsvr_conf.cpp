// poold.conf: reading rule, deferred-deletion keys and setup.
#include "lib/kvfs/poold/vobsvr_conf.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "include/ks_errno.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/imsg.h"
#include "lib/ks/server_id_nt.h"
#include "lib/ks/sysutl.h"
#include "lib/tbs/tbs_product.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/kvfs/poold/vobsvr.h"
#include "lib/kvfs/poold/vobsvr_files.h"
#include "lib/vob/clients/vobsvr_xdr.h"

namespace {

enum : int {
    M_BAD_AGE = 60,
    M_CANT_CREATE = 64,
    M_CREATED = 66,
};

const imsg_msg_table_t *msgs() { return _vobsvr_svr_msg_table_adr(); }

constexpr char kFacility[] = "vobsvr";

void trace(int level, const char *format, const char *a, const char *b = "") {
    if (imsg_should_trace(kFacility, level))
        imsg_print_shared(IMSG_TYPE_TRACE, kFacility, format, -1, a, b);
}

const char kDefault[] = "DeferredSourceContainerDeletion=no\n";
const char kTmp[] = "poold.conf.tmp";

// The whole file at path, or false.
bool slurp(const char *path, std::string *out) {
    // Text is appended to *out, and bytes read before an error stay there, so a caller starts with
    // an empty string and uses it when true comes back. ferror is asked before fclose, which ends
    // the stream.
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    char buf[1024];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out->append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Writes text to a fresh temporary file in dir, flushed: 0 or errno.
int write_tmp(int dir, const std::string &text) {
    // Clears a leftover of an interrupted setup. The result is ignored because finding nothing to
    // remove is the normal case.
    unlinkat(dir, kTmp, 0);
    if (int e = server_create_fsobj_sd_at(dir, kTmp, vobsvr_files_config().ids, 0644, 0, nullptr))
        return ks_errno_to_host(e);
    // Creation hands back no descriptor, so the file is opened again by name; O_NOFOLLOW makes
    // that fail if a link stands there instead.
    int fd = openat(dir, kTmp, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    return vobsvr_write_flush_close(fd, text);
}

}  // namespace

vobsvr_conf_pairs_t vobsvr_conf_parse(const std::string &text) {
    vobsvr_conf_pairs_t out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // The cut keeps key and value within their 512-byte buffers, with room for the closing
        // NUL.
        if (line.size() > 511) line.resize(511);
        char key[512] = "", value[512] = "";
        // "Key= yes please" gives "Key" and "yes", because %s skips blanks and stops at the next
        // one. "=yes" and "Key=" convert fewer than two fields and are dropped.
        if (std::sscanf(line.c_str(), "%511[^=] = %511s", key, value) == 2)
            out.emplace_back(key, value);
    }
    return out;
}

bool vobsvr_conf_value(const vobsvr_conf_pairs_t &pairs, const char *key, std::string *value) {
    bool found = false;
    // The loop runs on after a match so that the last one stays. *value is untouched when nothing
    // matches.
    for (const auto &p : pairs)
        if (strcasecmp(p.first.c_str(), key) == 0) *value = p.second, found = true;
    return found;
}

void vobsvr_conf_defdel(const vobsvr_conf_pairs_t &pairs, vobsvr_defdel_conf_t *out) {
    std::string v;
    // A value other than "yes", such as "true" or "1", turns it off; without the key, out->on
    // keeps what the caller put there.
    if (vobsvr_conf_value(pairs, "DeferredSourceContainerDeletion", &v))
        out->on = strcasecmp(v.c_str(), "yes") == 0;
    if (vobsvr_conf_value(pairs, "DeferredSourceContainerDeletionTimeout", &v)) {
        // "45" gives 2700 seconds. "abc" reads as 0 and "-5" as -300, and both end at 1800 with
        // the warning.
        out->seconds = std::atol(v.c_str()) * 60;
        if (out->seconds <= 0) {
            imsg_print(IMSG_TYPE_WARNING, msgs(), M_BAD_AGE, v.c_str(), 30);
            out->seconds = 1800;
        }
    }
}

tbs_status_t vobsvr_setup_conf(int dir) {
    if (imsg_should_trace(kFacility, 3))
        imsg_print_shared(IMSG_TYPE_TRACE, kFacility, _vob_vob_msg_table_adr(), 2, "vobsvr_setup");
    struct stat st {};
    // The link itself is looked at, so even a dangling link counts as an existing file and ends
    // setup with 0.
    if (fstatat(dir, VOBSVR_CONF, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        trace(2, "%s file already exists.  Not changing.\n", VOBSVR_CONF);
        return 0;
    }
    char rel[1024];
    if (std::snprintf(rel, sizeof rel, "vob/poold.template") >= int(sizeof rel)) return 1084;
    char host[1024], product[1024];
    tbs_product_host_config_dir(host, rel);
    tbs_product_config_dir(product, rel);
    std::string text;
    const char *from = nullptr;
    for (const char *p : {host, product}) {
        if (fileutl_exists(p, 1)) {
            from = p;
            break;
        }
    }
    // Shared way out for failures from here on. The error comes in by value, so the unlink cannot
    // disturb what is reported.
    auto fail = [&](int e) {
        imsg_print(IMSG_TYPE_ERROR, msgs(), M_CANT_CREATE, VOBSVR_CONF, std::strerror(e));
        unlinkat(dir, kTmp, 0);
        return tbs_status_t(1055);
    };
    if (from) trace(2, "Setting up %s file from %s.\n", VOBSVR_CONF, from);
    else trace(2, "Setting up %s file from internal defaults.\n", VOBSVR_CONF);
    // slurp can fail with errno at 0; EIO then stands in, so the message does not name success as
    // the cause.
    if (from && !slurp(from, &text)) return fail(errno ? errno : EIO);
    if (!from) text = kDefault;
    if (int e = write_tmp(dir, text)) return fail(e);
    // Another setup may have created the file since the check at the top. RENAME_NOREPLACE then
    // gives EEXIST, the other file stays, and the outcome is still 0.
    if (renameat2(dir, kTmp, dir, VOBSVR_CONF, RENAME_NOREPLACE) != 0) {
        int e = errno;
        if (e == EEXIST) {
            unlinkat(dir, kTmp, 0);
            return 0;
        }
        // EINVAL and ENOSYS tell that the file system or kernel does not know the flag, so a plain
        // rename takes over; other errors end the setup.
        if (e != EINVAL && e != ENOSYS) return fail(e);
        if (renameat(dir, kTmp, dir, VOBSVR_CONF) != 0) return fail(errno);
    }
    imsg_print(IMSG_TYPE_OUTPUT, msgs(), M_CREATED, VOBSVR_CONF);
    return 0;
}

// The request carries nothing that is used here. The directory comes from the shared
// configuration, so vobsvr_files_configure must have run before.
void vobsvr_h_setup(ks_xprt_t *, const void *, void *reply) {
    static_cast<vobsvr_null_reply_t *>(reply)->hdr.status =
        vobsvr_setup_conf(vobsvr_files_config().root);
}
