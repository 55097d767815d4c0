// Branch pathnames and version ids of one element ("vob/elem").
//
// A branch pathname names branch types from the main branch down,
// separated by "\" or "/" (a leading separator is optional); one "..."
// component stands for any number of branches between a prefix and a
// suffix, and more than one match is ambiguous (message 8, 1001).  A
// version id is an optional branch pathname and a selector: a version
// number, a label-type name (with a branch: the label's version as of the
// time; without: the version map, then the label) or a braced query
// evaluated for one version.  1002 when the selector names nothing.
#pragma once

#include <ctime>

#include "lib/vob/handle/ob_frame.h"

tbs_status_t elem_get_branch(vobinfo_t *vobh, tbs_dbid_t elem, const char *pname, tbs_dbid_t *branch);
// time: null or all zero for none; *newer as branch_get_time_label_ver
// gives it (0 otherwise).
tbs_status_t elem_idstr_time_to_version(vobinfo_t *vobh, tbs_dbid_t elem, const char *idstr,
                                        const time_t *time, tbs_dbid_t *version, int *newer);
tbs_status_t elem_idstr_to_version(vobinfo_t *vobh, tbs_dbid_t elem, const char *idstr,
                                   tbs_dbid_t *version);
