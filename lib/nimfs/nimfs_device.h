// The device calls of the driver-control library, replaceable so that
// tests can put an in-process device in place of the driver's.
#pragma once

#include "lib/nimfs/nimfs.h"

struct nimfs_device_t {
    int (*open)(const char *path);             // a descriptor, or -1 with errno set
    int (*control)(int fd, nimfs_mcb_t *mcb);  // 0, or -1 with errno set
    int (*close)(int fd);
};

// The devices the library uses from now on; null puts the host's back.
void nimfs_set_device(const nimfs_device_t *device);

// "/dev/nimfs_specdev" for type 0, "/dev/nimfs_rspecdev" for type 1, else
// null.
const char *nimfs_device_path(int type);
