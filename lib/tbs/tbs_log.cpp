// Logging of internal errors ("error_log") and access failures
// ("access_log") in the host's log directory.
#include "include/tbs_status.h"

#include "lib/tbs/tbs_product.h"
#include "lib/ks/pfm.h"
#include "lib/ks/imsg.h"
#include "lib/ks/imsg_log.h"

#include <cstdarg>
#include <string>

namespace {

constexpr int MSG_INT_ERR_LOGGED_IN = 33;  // "INTERNAL ERROR detected and logged in "%s"."
constexpr int MSG_INT_ERR_AT = 34;         // "Internal Error detected in "%s" line %d"

// Raises are deferred while the log is open.
struct raise_inhibit {
    raise_inhibit() { pfm_inhibit(); }
    ~raise_inhibit() { pfm_enable(); }
    raise_inhibit(const raise_inhibit &) = delete;
    raise_inhibit &operator=(const raise_inhibit &) = delete;
};

}  // namespace

void tbs_log_int_error(const char *subsys, const imsg_msg_table_t *table, int index,
                       const char *file, int line, FILE **log_out, ...) {
    char path[1024];
    tbs_product_log_dir(path, "error_log");
    // The log is a file here, so the user is told its path.
    imsg_print_shared(IMSG_TYPE_ERROR, subsys, _tbs_cmsg_tbs_msg_table_adr(), MSG_INT_ERR_LOGGED_IN, path);

    raise_inhibit inhibit;
    FILE *log = imsg_start_log_file(path);
    if (log_out) *log_out = log;
    imsg_print_shared(IMSG_TYPE_OUTPUT, subsys, _tbs_cmsg_tbs_msg_table_adr(), MSG_INT_ERR_AT, file, line);
    va_list ap;
    va_start(ap, log_out);
    imsg_print_sharedv(IMSG_TYPE_ERROR, subsys, table, index, ap);
    va_end(ap);
    if (!log_out) imsg_end_log_file();
}

void tbs_log_access_failure(const char *subsys, const imsg_msg_table_t *table, int index, ...) {
    char path[1024];
    tbs_product_log_dir(path, "access_log");
    raise_inhibit inhibit;
    imsg_start_log_file(path);
    std::string app = imsg_get_app_name();
    imsg_nt_set_category("access");
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(IMSG_TYPE_ERROR, subsys, table, index, ap);
    va_end(ap);
    imsg_nt_set_category(app.c_str());
    imsg_end_log_file();
}
