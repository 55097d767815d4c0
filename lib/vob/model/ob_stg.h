// Storage directory operations through the storage-pool server: making and
// removing directories and symbolic links.
#pragma once

#include "lib/vob/handle/ob_frame.h"

tbs_status_t ob_stg_mkdir(vobinfo_t *vobh, const char *display_name, const char *pname,
                          int accept_existing);
tbs_status_t ob_stg_symlink(vobinfo_t *vobh, const char *target, const char *pname);
tbs_status_t ob_stg_rmdir(vobinfo_t *vobh, const char *pname);
