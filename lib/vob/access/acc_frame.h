// The access-check frame: what every access check shares and the
// "vob/acc" message catalogue.
//
// A check answers 0 when the operation may proceed, 1001 after its denial
// messages (or silently with a quiet flag; also an internal error), 1040
// for a lock, 1072 for invalid arguments, or a lookup's status unchanged.
// Order of the partial checks: entry trace, arguments, replay mode (every
// partial check passes), the caller's whole credentials (1001 without a
// message when they cannot be had), mastership, locks, ACLs or identity
// masks, the check's own rules.  Denials print errors (type 6) with
// continuations (type 7); identity lists are joined by basic-types message
// 6 and closed by message 1.  Checks only read; a partial check that reads
// the database starts its own read transaction (area 1, intent 1) and
// aborts it on failure through the accessor frame's failure path.
#pragma once

#include <cstddef>

#include "lib/ks/credutl.h"
#include "lib/ks/imsg.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/vob/handle/vobinfo.h"
#include "lib/vob/names/vob_msg_tables.h"

// The catalogue's indices that the checks print.
enum acc_msg : int {
    ACC_NO_PERMISSION = 0, ACC_MUST_BE_ONE_OF = 1, ACC_ELEM_GROUP = 2, ACC_ELEM_OWNER = 3,
    ACC_OBJ_OWNER = 4, ACC_OBJ_CREATOR = 5, ACC_VOB_OWNER = 6, ACC_LOCK = 8, ACC_LOCK_NAMED = 9,
    ACC_LOCK_OBS = 10, ACC_LOCK_OBS_NAMED = 11, ACC_LOCK_EXCEPT = 12, ACC_MODIFY_VOB = 14,
    ACC_OBJ_GROUP = 15, ACC_UNABLE_IN_REPLICA = 18, ACC_EVENT_USER = 19, ACC_MASTER = 20,
    ACC_MASTER_NAMED = 21, ACC_PRIV_GROUP = 22, ACC_NOT_LOCAL_INSTANCE = 23,
    ACC_LOCAL_INSTANCE = 24, ACC_GLOCK_NAMED = 26, ACC_GLOCK_OBS = 27, ACC_GLOCK_OBS_NAMED = 28,
    ACC_GLOCK = 29, ACC_PREDEFINED = 30, ACC_RESTORE_LOCK = 37, ACC_REMOTE_OWNER = 40,
    ACC_ACL_DENIED = 43, ACC_ACL_RECOVERY = 46, ACC_ACL_DENIED_ROLEMAP = 47,
};

// The caller's whole credentials for one check, released at scope end.
class acc_creds {
public:
    acc_creds() = default;
    acc_creds(const acc_creds &) = delete;
    acc_creds &operator=(const acc_creds &) = delete;
    ~acc_creds();
    // 0, or 1001 (nothing printed) when they cannot be had.
    tbs_status_t fetch();
    const credutl_whole_credentials_t *get() const { return &c_; }

private:
    credutl_whole_credentials_t c_{};
    bool held_ = false;
};

// Entry trace of a check ("vob" message 2 under "vob/acc").
void acc__entry_trace(const char *fn);
// An error line (type 6) and a continuation (type 7) of the catalogue.
void acc__error(int index, ...);
void acc__error_cont(int index, ...);
// A basic-types message as an error continuation (6: ", ", 1: "\n").
void acc__tbs_cont(int index);
// An internal error of basic-types message 35: 1001.
tbs_status_t acc__unexpected(const char *file, int line);
// An internal error of basic-types message 38 naming fn: 1072.
tbs_status_t acc__bad_args(const char *fn, const char *file, int line);
// The operation's text in messages: its long name, "modify vob" for 0.
const char *acc__op_text(vob_op_t op);
// The object's display name (buf of size bytes): its name for kinds 12 to
// 18, 20, 24 and 27 to 44, the branch pathname for 11, the VOB's printable
// name for 1; *has 0 for other kinds.  A failing lookup's status.
tbs_status_t acc__display_name(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype, size_t size,
                               char *buf, int *has);
