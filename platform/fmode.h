// File modes of the system (tbs_fmode_t: the POSIX bit layout, type bits
// included) and the host's: the process umask applied to a mode, and the
// conversion to mode_t.
#pragma once

#include <sys/types.h>

#include "include/tbs_types.h"

// fmode with the permission bits the process umask clears taken away
// (the umask is read, not changed).
tbs_fmode_t tbs_umask_fmode(tbs_fmode_t fmode);
mode_t tbs_fmode_t_to_mode_t(tbs_fmode_t fmode);
