// Driver control: the view-root devices with their reference counts and
// failure counts, commands, and the library's messages.
#include "lib/nimfs/nimfs.h"

#include "lib/nimfs/nimfs_device.h"

#include "lib/ks/imsg.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/sysutl.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr imsg_msg_def nimfs_defs[] = {
    /* 0 */ {1, "The NIMFS file system is not installed or not loaded,\nor the 'viewroot' is not "
                "mounted or is inaccessible: %s.\n"},
    /* 1 */ {2, "%s called\n"},
    /* 2 */ {3, "nimfs_cmd called; cmd=%s (%d), pname=(%s, %s)\n"},
    /* 3 */ {4, "nimfs_mcb_cmd called; cmd=%s (%d), pname=(%s, %s)\n"},
    /* 4 */ {5, "nimfs_cmd called; cmd=%s (%d), pname=%s\n"},
    /* 5 */ {6, "nimfs_mcb_cmd called; cmd=%s (%d), pname=%s\n"},
};
IMSG_DEFINE_TABLE(nimfs_table, "nimfs_lib", "nimfs", 1, nimfs_defs);

enum { MSG_NOT_LOADED = 0, MSG_CALLED = 1, MSG_CMD = 2, MSG_MCB_CMD = 3 };

constexpr const char *kSubsys = "nimfs";

constexpr const char *kCmdNames[] = {
    "GET_VIEWINFO", "XSTAT", "GET_CLRNAME", "GET_VFH", "IOINVAL", "REVALIDATE", "MKVIEWTAG",
    "RMVIEWTAG", "GET_VIEWADDR", "GET_VOBINFO", "GET_VIEWTAG_DIR", "CHANGE_MTYPE", "GET_AFILE",
    "SET_AFILE", "GET_PROCF", "SET_PROCF", "START_AUDIT", "STOP_AUDIT", "SYNC_AUDIT",
    "GET_VXSUFFIX", "GET_CACHE_ENB", "SET_CACHE_ENB", "FLUSH_CACHE", "READ_DNC", "GET_RCSID",
    "GET_SCCSID", "GET_LOGINFO", "SET_LOGINFO", "GET_BH", "SET_BH", "GET_STATS", "SETPROCVIEW",
    "GET_PROCVIEWINFO", "GET_XATTR", "SET_XATTR", "MOUNT", "UNMOUNT", "RMALLVIEWTAGS",
    "UNMOUNTALL", "GET_POOLMAPS", "VDM", "ABORT", "EXPORTVIEWTAG", "UNEXPORTVIEWTAG",
    "ZERO_STATS", "GET_CACHE_USAGE", "SET_CACHE_SIZES", "AUDIT_MARKER", "IOD_NULL",
    "GET_VIEW_STATS", "ZERO_VIEW_STATS", "SIDHOST_CREDMAPPING", "DELETE_SIDHOST_CREDMAPPING",
    "GET_VIEWTAG_EXPORT", "(RETIRED)", "SET_VOBRT_VFSMNT", "GET_CACHE_SIZES",
    "REG_GRPLIST_ORDER", "UNREG_GRPLIST_ORDER", "COMPUTE_CACHE_DEFAULTS", "GRPLIST_READ",
    "MKVIEWTAG_EX", "ENABLE_PVIEW_STATS", "DISABLE_PVIEW_STATS", "LPC_MESSAGE",
};
static_assert(sizeof kCmdNames / sizeof kCmdNames[0] == 65);

constexpr const char *kDevices[] = {"/dev/nimfs_specdev", "/dev/nimfs_rspecdev"};
constexpr int kTypes = 2;

// ---- the host's devices ----

int host_open(const char *path) { return ::open(path, O_RDONLY); }
int host_control(int fd, nimfs_mcb_t *mcb) { return ::ioctl(fd, NIMFS_IOCTL_CODE, mcb) < 0 ? -1 : 0; }
int host_close(int fd) { return ::close(fd); }
constexpr nimfs_device_t kHostDevice = {host_open, host_control, host_close};

std::atomic<const nimfs_device_t *> device{&kHostDevice};

// Module state, under `lock`.
std::mutex lock;
nimfs_handle_t handles[kTypes] = {{-1, NIMFS_DYVWROOT}, {-1, NIMFS_AUVWROOT}};
int refs[kTypes];
int failures[kTypes];  // consecutive failed opens

void trace_called(const char *op) {
    if (imsg_should_trace(kSubsys, 3)) imsg_print(IMSG_TYPE_TRACE, &nimfs_table, MSG_CALLED, op);
}

bool nimfs_disabled() {
    char v[8];
    size_t len = 0;
    return ks_getenv("ORVO_NO_NIMFS", v, sizeof v, &len) && len == 5 && std::strcmp(v, "TRUE") == 0;
}

// The open of every variant.  *first_failure: this open began a run of
// failures for the type.
nimfs_handle_t *open_type(const char *op, int type, tbs_status_t *status, bool *first_failure) {
    trace_called(op);
    *first_failure = false;
    *status = TBS_ST_NOT_AN_OBJECT;
    if (nimfs_disabled()) return nullptr;
    if (type < 0 || type >= kTypes) return nullptr;
    std::lock_guard<std::mutex> hold(lock);
    if (refs[type] > 0) {
        refs[type]++;
        *status = TBS_ST_OK;
        return &handles[type];
    }
    const nimfs_device_t *dev = device.load();
    int fd = dev->open(kDevices[type]);
    if (fd >= 0 && sysutl_set_cloexec_other(fd, 1) != 0) {
        dev->close(fd);
        fd = -1;
    }
    if (fd < 0) {
        *first_failure = ++failures[type] == 1;
        return nullptr;
    }
    handles[type].fd = fd;
    handles[type].type = type;
    refs[type] = 1;
    failures[type] = 0;
    *status = TBS_ST_OK;
    return &handles[type];
}

void print_not_loaded(tbs_status_t status) {
    imsg_print(IMSG_TYPE_ERROR, &nimfs_table, MSG_NOT_LOADED, tbs_strerror(status));
}

nimfs_handle_t *open_sil(const char *op, int type, tbs_status_t *status, int silent) {
    bool first;
    nimfs_handle_t *h = open_type(op, type, status, &first);
    if (!h && !silent && first) print_not_loaded(*status);
    return h;
}

// A pathname for the traces: "(null)" when it has no length.
std::string pname_text(const char *p, uint32_t len) {
    if (len == 0 || !p) return "(null)";
    return std::string(p, strnlen(p, len));
}

// Sends the block; 0 or the host's error.
int send(nimfs_handle_t *h, nimfs_mcb_t *mcb) {
    if (!h || h->fd < 0) return EBADF;
    errno = 0;
    if (device.load()->control(h->fd, mcb) == 0) return 0;
    return errno ? errno : EIO;
}

}  // namespace

const imsg_msg_table_t *_nimfs_nimfs_msg_table_adr() { return &nimfs_table; }

void nimfs_set_device(const nimfs_device_t *d) { device.store(d ? d : &kHostDevice); }

const char *nimfs_device_path(int type) {
    return type >= 0 && type < kTypes ? kDevices[type] : nullptr;
}

const char *nimfs_cmd_name(int cmd) { return cmd >= 1 && cmd <= 65 ? kCmdNames[cmd - 1] : "(invalid)"; }

nimfs_handle_t *nimfs_view_root_open_type(int type, tbs_status_t *status) {
    bool first;
    return open_type("nimfs_view_root_open_type", type, status, &first);
}

nimfs_handle_t *nimfs_view_root_open(tbs_status_t *status) {
    bool first;
    return open_type("nimfs_view_root_open", NIMFS_DYVWROOT, status, &first);
}

nimfs_handle_t *nimfs_view_root_open_sil_type(int type, tbs_status_t *status, int silent) {
    return open_sil("nimfs_view_root_open_sil_type", type, status, silent);
}

nimfs_handle_t *nimfs_view_root_open_sil(tbs_status_t *status, int silent) {
    return open_sil("nimfs_view_root_open_sil", NIMFS_DYVWROOT, status, silent);
}

nimfs_handle_t *nimfs_view_root_open_no_inherit_type(int type, tbs_status_t *status) {
    bool first;
    return open_type("nimfs_view_root_open_no_inherit_type", type, status, &first);
}

nimfs_handle_t *nimfs_view_root_open_no_inherit(tbs_status_t *status) {
    bool first;
    return open_type("nimfs_view_root_open_no_inherit", NIMFS_DYVWROOT, status, &first);
}

nimfs_handle_t *nimfs_view_root_open_any(tbs_status_t *status, int quiet) {
    bool first0, first1;
    if (nimfs_handle_t *h = open_type("nimfs_view_root_open_any", NIMFS_DYVWROOT, status, &first0))
        return h;
    if (nimfs_handle_t *h = open_type("nimfs_view_root_open_any", NIMFS_AUVWROOT, status, &first1))
        return h;
    if (!quiet && (first0 || first1)) print_not_loaded(*status);
    return nullptr;
}

tbs_status_t nimfs_view_root_close_type(int type, nimfs_handle_t *h) {
    trace_called("nimfs_view_root_close_type");
    if (type < 0 || type >= kTypes || h != &handles[type]) return TBS_ST_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> hold(lock);
    if (refs[type] <= 0) return TBS_ST_OK;
    if (--refs[type] == 0) {
        device.load()->close(handles[type].fd);
        handles[type].fd = -1;
    }
    return TBS_ST_OK;
}

tbs_status_t nimfs_view_root_close(nimfs_handle_t *h) { return nimfs_view_root_close_type(NIMFS_DYVWROOT, h); }

tbs_status_t nimfs_view_root_close_any(nimfs_handle_t *h) {
    if (!h) return TBS_ST_INVALID_ARGUMENT;
    return nimfs_view_root_close_type(h->type, h);
}

tbs_status_t nimfs_cmd(nimfs_handle_t *h, int *err, tbs_status_t *status, int cmd, uint32_t flags,
                       const nimfs_pname_t *pnames, void *arg, uint32_t arg_size) {
    static const nimfs_pname_t none[2] = {};
    const nimfs_pname_t *p = pnames ? pnames : none;
    if (imsg_should_trace(kSubsys, 3))
        imsg_print(IMSG_TYPE_TRACE, &nimfs_table, MSG_CMD, nimfs_cmd_name(cmd), cmd,
                   pname_text(p[0].pname, p[0].len).c_str(), pname_text(p[1].pname, p[1].len).c_str());
    nimfs_mcb_t mcb{};
    mcb.cmd = uint32_t(cmd);
    mcb.flags = flags;
    mcb.pname1 = p[0].pname;
    mcb.pname1_len = p[0].len;
    mcb.pname1_size = p[0].size;
    mcb.pname2 = p[1].pname;
    mcb.pname2_len = p[1].len;
    mcb.pname2_size = p[1].size;
    mcb.arg_size = arg_size;
    mcb.arg = arg;
    mcb.status = NIMFS_STATUS_UNANSWERED;
    int e = send(h, &mcb);
    if (err) *err = e;
    if (status) *status = mcb.status;
    return mcb.status;
}

void nimfs_mcb_cmd(nimfs_handle_t *h, nimfs_mcb_t *mcb, int *err) {
    if (imsg_should_trace(kSubsys, 3))
        imsg_print(IMSG_TYPE_TRACE, &nimfs_table, MSG_MCB_CMD, nimfs_cmd_name(int(mcb->cmd)), int(mcb->cmd),
                   pname_text(mcb->pname1, mcb->pname1_len).c_str(),
                   pname_text(mcb->pname2, mcb->pname2_len).c_str());
    int e = send(h, mcb);
    if (err) *err = e;
}
