/*
 * Supports the access checks with credential holding, message output and naming of operations and
 * objects. Messages go out under one module tag, mostly from the access catalogue, with the shared
 * TBS catalogue used for one continuation form and for internal errors. The two internal-error
 * helpers log and hand back a status, so a caller can return their result directly.
 */
#include "lib/vob/access/acc_frame.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "include/tbs_status.h"
#include "lib/vob/access/acc_reads.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/names/vob_ops.h"

namespace {
constexpr const char kMod[] = "vob/acc";
}  // namespace

acc_creds::~acc_creds() {
    if (held_) credutl_free_whole_credentials(&c_);
}

tbs_status_t acc_creds::fetch() {
    // A repeat call reuses the held credentials; held_ is set after a successful fetch, so the
    // destructor frees nothing after a failed one.
    if (held_) return 0;
    if (ob__get_creds(&c_) != 0) return TBS_ST_ERROR;
    held_ = true;
    return 0;
}

void acc__entry_trace(const char *fn) { ob__entry_trace(kMod, fn); }

void acc__error(int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(IMSG_TYPE_ERROR, kMod, _acc_vob_msg_table_adr(), index, ap);
    va_end(ap);
}

void acc__error_cont(int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(IMSG_TYPE_ERROR_CONT, kMod, _acc_vob_msg_table_adr(), index, ap);
    va_end(ap);
}

void acc__tbs_cont(int index) {
    imsg_print_shared(IMSG_TYPE_ERROR_CONT, kMod, _tbs_cmsg_tbs_msg_table_adr(), index);
}

tbs_status_t acc__unexpected(const char *file, int line) {
    tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), 35, file, line, nullptr);
    return TBS_ST_ERROR;
}

tbs_status_t acc__bad_args(const char *fn, const char *file, int line) {
    tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), 38, file, line, nullptr, fn);
    return 1072;
}

const char *acc__op_text(vob_op_t op) {
    if (op != 0) return utl_op_to_long_str(op);
    // Operation 0 shares one buffer per thread: a second such call rewrites the text behind the
    // first pointer.
    thread_local char buf[256];
    imsg_snprintf(buf, sizeof buf, _acc_vob_msg_table_adr(), ACC_MODIFY_VOB);
    return buf;
}

// Success does not imply a name: type 19, for example, returns 0 with *has 0 and an empty buffer,
// so test both.
tbs_status_t acc__display_name(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype, size_t size,
                               char *buf, int *has) {
    *has = 0;
    if (size > 0) buf[0] = '\0';
    bool named = (mtype >= 12 && mtype <= 18) || mtype == 20 || mtype == 24 ||
                 (mtype >= 27 && mtype <= 44);
    if (named) {
        if (tbs_status_t st = map_obj_get_name(vobh, obj, size, buf)) return st;
    } else if (mtype == 11) {
        if (tbs_status_t st = acc__reads().branch_get_pname(vobh, obj, size, buf)) return st;
    } else if (mtype == 1) {
        std::snprintf(buf, size, "%s", map_get_any_vob_name(vobh));
    } else {
        return 0;
    }
    *has = 1;
    return 0;
}
