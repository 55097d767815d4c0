// Control of the multiversion file-system driver (liborvonimfs): the two
// view-root devices, reference-counted handles, commands sent through one
// device-control code, and the library's message table.
//
// The driver's control block is a native record: its fields are those of
// the driver's 44-byte block in the same order, with pointers at their
// full width.
#pragma once

#include "include/tbs_status.h"

#include <cstdint>

struct imsg_msg_table_t;

// View-root types.
enum : int {
    NIMFS_DYVWROOT = 0,  // dynamic view root, /dev/nimfs_specdev
    NIMFS_AUVWROOT = 1,  // automatic view root, /dev/nimfs_rspecdev
};

inline constexpr uint32_t NIMFS_IOCTL_CODE = 0x96EE0;

// Commands this system sends.
enum : int {
    NIMFS_CMD_GET_VIEWTAG_DIR = 11,
    NIMFS_CMD_GET_VXSUFFIX = 20,
};

// A handle record: one per view-root type, valid while its device is open.
struct nimfs_handle_t {
    int fd;    // -1 when closed
    int type;
};

// A pathname as the driver takes it.
struct nimfs_pname_t {
    char *pname;
    uint32_t len;   // 0: no pathname
    uint32_t size;  // of the buffer
};

struct nimfs_mcb_t {
    uint32_t cmd;  // 1 to 65
    uint32_t flags;
    char *pname1;
    uint32_t pname1_len;
    uint32_t pname1_size;
    char *pname2;
    uint32_t pname2_len;
    uint32_t pname2_size;
    uint32_t arg_size;
    void *arg;
    tbs_status_t status;  // written by the driver
};

// The status a block carries until the driver writes its own: a failed
// device call never reads as success.
inline constexpr tbs_status_t NIMFS_STATUS_UNANSWERED = TBS_ST_ERROR;

// Argument blocks of the commands above: a buffer, a reserved word and
// the buffer's size.
struct nimfs_vxsuffix_args_t {
    char *buf;  // 128 bytes
    uint32_t reserved;
    uint32_t size;
};
struct nimfs_viewtag_dir_args_t {
    char *buf;  // 256 bytes
    uint32_t reserved;
    uint32_t size;
    uint32_t spare[3];
};

// The command's name ("(invalid)" outside 1 to 65).
const char *nimfs_cmd_name(int cmd);

// Opens (or takes one more reference on) the type's device: the handle
// record with *status 0, or null with 1003.  With ORVO_NO_NIMFS "TRUE"
// every open fails without touching a device.
nimfs_handle_t *nimfs_view_root_open_type(int type, tbs_status_t *status);
nimfs_handle_t *nimfs_view_root_open(tbs_status_t *status);
// As the open above; a failure that is the first of a run of failures for
// the type prints message 0 unless `silent` is set.
nimfs_handle_t *nimfs_view_root_open_sil_type(int type, tbs_status_t *status, int silent);
nimfs_handle_t *nimfs_view_root_open_sil(tbs_status_t *status, int silent);
// Every handle is opened not inheritable; these print nothing.
nimfs_handle_t *nimfs_view_root_open_no_inherit_type(int type, tbs_status_t *status);
nimfs_handle_t *nimfs_view_root_open_no_inherit(tbs_status_t *status);
// Type 0, then type 1; when neither opens and `quiet` is 0, prints
// message 0 if either has just failed for the first time in a row.
nimfs_handle_t *nimfs_view_root_open_any(tbs_status_t *status, int quiet);

// Drops one reference; the last closes the device.  0, or 1072 when the
// record is not the type's own (nothing changes then).
tbs_status_t nimfs_view_root_close_type(int type, nimfs_handle_t *handle);
tbs_status_t nimfs_view_root_close(nimfs_handle_t *handle);
tbs_status_t nimfs_view_root_close_any(nimfs_handle_t *handle);

// Sends a command: returns the status the driver wrote into the block
// (also in *status); *err gets 0, or the host's error number when the
// device call failed (the status is then nonzero).  pnames: two
// descriptors, or null for none.
tbs_status_t nimfs_cmd(nimfs_handle_t *handle, int *err, tbs_status_t *status, int cmd,
                       uint32_t flags, const nimfs_pname_t *pnames, void *arg, uint32_t arg_size);
// Sends the caller's block as it is; the driver's answer comes back in it.
void nimfs_mcb_cmd(nimfs_handle_t *handle, nimfs_mcb_t *mcb, int *err);

// "nimfs_lib", subsystem "nimfs", set 1, six messages.
const imsg_msg_table_t *_nimfs_nimfs_msg_table_adr();
