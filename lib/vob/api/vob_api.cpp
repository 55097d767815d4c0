/*
 * Supplies the steps that the frame templates run around an exported call: the trace before the
 * body, then either the normal end or the raise path. The call's row gives the name, module and
 * line tag for the messages, and the handle gives the transaction state to check or abort. A
 * normal end can still replace the body's result, while the raise path hands the status on to the
 * caller's record. The one lasting mark made directly here is the handle's hold_lost_warned flag.
 */
#include "lib/vob/api/vob_api.h"

#include <cstdarg>

#include "lib/ks/imsg.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/handle/ob_frame.h"

namespace {

// This number and the next index the "vob" message table, so they go with _vob_vob_msg_table_adr.
constexpr int kCalled = 2;     // "%s called"
constexpr int kHandling = 4;   // "Handling signal at "%s":%d."
// Indexes a different table from the two above and must be passed with
// _tbs_cmsg_tbs_msg_table_adr.
constexpr int kUnexpected = 35;  // basic types: "Unexpected error."
// Printed as a literal format with -1 in place of a message number, so the %s and %d must match
// the arguments given in vob__raised: the call's name, then the hold count.
constexpr char kHoldLost[] =
    "A raise in %s aborted a transaction held across calls; %d hold(s) stay until "
    "vob_ob_abort_trans.\n";

}  // namespace

void vob__trace(const vob_call_t &c) {
    if (imsg_get_desired_verbosity() >= 3 && imsg_should_trace("vob", 3))
        imsg_print_shared(IMSG_TYPE_TRACE, "vob", _vob_vob_msg_table_adr(), kCalled, c.name);
}

// The format must agree with its arguments, as for printf. The argument list is opened only after
// the level test, so nothing needs closing on the early return.
void vob__trace2(const char *format, ...) {
    if (imsg_get_desired_verbosity() < 2 || !imsg_should_trace("vob", 2)) return;
    va_list ap;
    va_start(ap, format);
    imsg_print_sharedv(IMSG_TYPE_TRACE, "vob", format, -1, ap);
    va_end(ap);
}

// Warns about lost holds first, then aborts, then raises again. The handle may be null or carry
// another tag: the warning is skipped then, but the abort is still called with it.
void vob__raised(const vob_call_t &c, vobinfo_t *vobh, int status) {
    if (imsg_get_desired_verbosity() >= 1 && imsg_should_trace("vob", 1))
        imsg_print(IMSG_TYPE_TRACE, _vob_vob_msg_table_adr(), kHandling, c.module, c.line);
    // The hold count stays (end gives 1001, abort lowers it): warned once.
    // An operation group's own hold is released by the abort.
    if (vobh && vobh->tag == VOBINFO_TAG && vobh->tr_lvl > 0 && !vobh->hold_lost_warned) {
        // Read before the abort below, which releases the group's own hold. With hold_count 2 and
        // a group timer set, 1 hold belongs to the client and is reported; with hold_count 1 and a
        // timer the result is 0 and nothing is printed.
        int client = vobh->hold_count - (vobh->op_group_timer ? 1 : 0);
        if (client > 0) {
            // Set before printing and never cleared here, so later raises on this handle stay
            // silent about the same holds.
            vobh->hold_lost_warned = 1;
            imsg_print_shared(IMSG_TYPE_WARNING, "vob", kHoldLost, -1, c.name, client);
        }
    }
    // Must come before the raise, because control doesn't return here afterwards and the
    // transaction would be left open.
    map_db_abort_on_exception(vobh);
    pfm_enable();
    pfm_raise(status);
}

// Closes a call whose body returned. The end-of-call check comes first and can change the result;
// the release of rec follows in either case.
tbs_status_t vob__end(const vob_call_t &c, vobinfo_t *vobh, pfm_cleanup_rec_t *rec,
                      tbs_status_t result) {
    // Replaces whatever the body returned: a 0 becomes 1001, and so does a more specific failure
    // such as 1002.
    if (map_db_check_end_of_call(vobh) != 0) result = TBS_ST_ERROR;
    // A failed release is only logged, since the operation has already finished and its result
    // still holds.
    if (pfm_cleanup_rls(rec) != 0)
        tbs_log_int_error("vob", _tbs_cmsg_tbs_msg_table_adr(), kUnexpected, c.module, c.line,
                          nullptr);
    return result;
}
