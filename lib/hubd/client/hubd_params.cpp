// The broker's run-time parameters file, the port rules of the programs
// that have them, and binding sockets by those rules.
#include "lib/hubd/client/hubd_int.h"

#include "lib/ks/ks_env.h"
#include "lib/ks/imsg.h"
#include "lib/tbs/tbs_product.h"
#include "lib/ks/sysutl.h"
#include "nt/lib/unix_nt.h"

#include "include/ks_errno.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Reads integer settings by name from a text file and turns them into port rules for three
// programs: a range for the generic service program and one port for each of the two
// administrative programs. hubd_bindport asks hubd_bindport_has_port_range for the rule, which
// fills the rule objects through hubd_get_rt_param, then binds to the ports of the rule in rising
// order or, without a rule, to the address as given. The rule objects are process-wide state
// guarded by hubd_lock, and a rule once established is kept, so later changes to the file do not
// alter it.
constexpr uint32_t ADMIN_PROGRAM = 390523, REPLICA_ADMIN_PROGRAM = 390529;

// The position in this table is the selector, so the SEL_ values below and the upper limit of 12
// in hubd_get_rt_param must change together with it.
constexpr const char *kParamNames[] = {
    "TCP_RCV_BUF_SZ", "UDP_RCV_BUF_SZ", "RGY_FLUSH_INTERVAL", "IDLE_SLOPE",
    "KVADM_SVR_PORT", "FXADM_SVR_PORT", "FXSHP_MIN_PORT", "FXSHP_MAX_PORT",
    "FXSHP_STRICT", "KORVEL_VIEW_UDP_BUFFER_SIZE", "SUPPRESS_LONG_LIVED_OBJECTDS",
    "KORVEL_VIEW_RDDIR_CACHE_PERCENT", "MAX_RGY_WORKER_THREADS",
};
enum { SEL_KVADM_PORT = 4, SEL_FXADM_PORT = 5, SEL_MIN_PORT = 6, SEL_MAX_PORT = 7, SEL_STRICT = 8 };

// The generic service program's rule.
struct range_rule {
    // Zero in either one means that no range has been established yet.
    uint16_t min = 0, max = 0;
    int strict = 0;
    // Set at the first look at the file. The statuses and values below are then reused, so later
    // calls need only the environment.
    bool read = false;
    tbs_status_t st_min = 0, st_max = 0, st_strict = 0;
    int v_min = 0, v_max = 0, v_strict = 0;
};
range_rule g_generic;

// A single-port rule (the administrative programs).
struct port_rule {
    uint16_t port = 0;
    bool tried = false;
};
port_rule g_admin, g_replica_admin;

// False means the variable was not obtained. Text without a leading number gives 0, which
// generic_rule refuses as a port.
bool env_int(const char *name, int *out) {
    char buf[256];
    if (!ks_getenv(name, buf, sizeof buf, nullptr)) return false;
    *out = std::atoi(buf);
    return true;
}

// Reads the file at most once per rule: a missing or zero setting is remembered through tried, and
// later calls return 0 at once. Other values are moved into low..high, so for the first
// administrative program 80 becomes 1024 and 70000 becomes 65533. *min and *max are written only
// when 1 is returned.
int port_rule_of(port_rule &r, int selector, int low, int high, uint16_t *min, uint16_t *max) {
    if (!r.port) {
        if (r.tried) return 0;
        r.tried = true;
        int v = 0;
        if (hubd_get_rt_param(selector, &v) != 0 || v == 0) return 0;
        if (v < low) v = low;
        if (v > high) v = high;
        r.port = uint16_t(v);
    }
    *min = *max = r.port;
    return 1;
}

int generic_rule(uint16_t *min, uint16_t *max, int *strict) {
    range_rule &r = g_generic;
    if (r.min && r.max) {
        *min = r.min;
        *max = r.max;
        *strict = r.strict;
        return 1;
    }
    if (!r.read) {
        r.read = true;
        r.st_min = hubd_get_rt_param(SEL_MIN_PORT, &r.v_min);
        r.st_max = hubd_get_rt_param(SEL_MAX_PORT, &r.v_max);
        r.st_strict = hubd_get_rt_param(SEL_STRICT, &r.v_strict);
    } else if (r.st_min == 0 && r.st_max == 0) {
        return 0;  // read before and gave no usable range
    }
    int lo = r.v_min, hi = r.v_max, st = 0;
    // If either end is missing from the file, both ends come from the environment, never one from
    // each. Such a range is strict whatever FXSHP_STRICT says.
    if (r.st_min != 0 || r.st_max != 0) {
        if (!env_int("KORVEL_MIN_PORT", &lo) || !env_int("KORVEL_MAX_PORT", &hi)) return 0;
        st = 1;
    }
    // Equal ends are refused too, so a minimum and maximum of 5000 give no rule.
    if (lo >= hi) return 0;
    if (r.st_strict == 0 && r.v_strict == 1) st = 1;
    if (lo == 0 || hi == 0) return 0;
    // The ends are cut to fit only after the tests above: 600 to 70000 becomes 1026 to 65535,
    // which also fits the uint16_t fields.
    if (lo < 1026) lo = 1026;
    if (hi > 65535) hi = 65535;
    r.min = uint16_t(lo);
    r.max = uint16_t(hi);
    r.strict = st;
    *min = r.min;
    *max = r.max;
    *strict = r.strict;
    return 1;
}

}  // namespace

// Opens and scans the file on each call; the first line with the name outside a comment decides.
// Returns 1052 when the file cannot be opened or has no such line, and TBS_ST_ERROR for a bad
// selector or a line without a number. *value is 0 after a failure.
tbs_status_t hubd_get_rt_param(int selector, int *value) {
    *value = 0;
    if (selector < 0 || selector > 12) return TBS_ST_ERROR;
    const char *name = kParamNames[selector];
    char path[1024];
    tbs_product_config_dir(path, "services/hubd_rt_params.conf");
    FILE *f = unix_nt_fopen(path, "r");
    if (!f) return 1052;
    std::string found;
    std::string line;
    char buf[256];
    bool done = false;
    // Lines come in pieces of up to 255 characters; each whole line is cut
    // at its first "#" and searched for the name.
    while (!done) {
        bool eof = !std::fgets(buf, sizeof buf, f);
        if (!eof) line += buf;
        // A piece without a newline is kept and joined to the next one, so a name split between
        // two reads is still found. The end of the file also ends a line, for a last line without
        // a newline.
        bool line_end = eof || (!line.empty() && line.back() == '\n');
        if (!line_end) continue;
        if (!line.empty()) {
            std::string text = line.substr(0, line.find('#'));
            size_t at = text.find(name);
            if (at != std::string::npos) {
                found = text.substr(at);
                done = true;
            }
        }
        line.clear();
        if (eof) break;
    }
    unix_nt_fclose(f);
    if (found.empty()) return 1052;
    int v = 0;
    // Skips everything up to the first digit, which works because no name in the table has a
    // digit. "FXSHP_MIN_PORT = 5000" gives 5000; a minus sign is skipped as well, so "-1" reads as
    // 1.
    if (std::sscanf(found.c_str(), " %*[^0123456789] %d", &v) != 1) return TBS_ST_ERROR;
    *value = v;
    return 0;
}

// Returns 1 with *min and *max set, or 0 with both untouched; *strict, if asked for, is written
// either way. hubd_bindport calls this with hubd_lock already held, so the lock has to allow
// nesting.
int hubd_bindport_has_port_range(uint32_t program, uint16_t *min, uint16_t *max, int *strict) {
    hubd_lock lk;
    int s = 0;
    int r = 0;
    if (program == HUBD_GENERIC_SERVICE_PROGRAM) r = generic_rule(min, max, &s);
    else if (program == ADMIN_PROGRAM) r = port_rule_of(g_admin, SEL_KVADM_PORT, 1024, 65533, min, max);
    else if (program == REPLICA_ADMIN_PROGRAM)
        r = port_rule_of(g_replica_admin, SEL_FXADM_PORT, 1025, 65534, min, max);
    if (strict) *strict = s;
    return r;
}

tbs_status_t hubd_bindport(int fd, struct sockaddr *addr, socklen_t len, uint32_t program,
                           int use_range, int report) {
    int err = 0;
    {
        hubd_lock lk;
        uint16_t lo = 0, hi = 0;
        int strict = 0;
        if (use_range && hubd_bindport_has_port_range(program, &lo, &hi, &strict)) {
            // The counter is wider than a port on purpose: with hi at 65535 a uint16_t would wrap
            // to 0 and the loop would not end.
            for (uint32_t p = lo; p <= hi; ++p) {
                sysutl_sockaddr_set_port(addr, htons(uint16_t(p)));
                if (bind(fd, addr, len) == 0) return 0;
            }
            // Printed whatever report says. With a rule in force there is no fallback to a port
            // outside it.
            imsg_print(IMSG_TYPE_ERROR, _hubd_hubd_msg_table_adr(), HUBD_MSG_RANGE_EXHAUSTED,
                       int(lo), int(hi));
            return 1035;
        }
        if (bind(fd, addr, len) == 0) return 0;
        // Saved before the block ends, since releasing the lock may change errno.
        err = errno;
    }
    if (report)
        imsg_print_shared(IMSG_TYPE_ERROR, "xdr/hubd", _tbs_cmsg_tbs_msg_table_adr(),
                          TBS_MSG_OPERATION_FAILED, "bind",
                          hubd_system_error_text(ks_wsa_from_host(err)));
    return TBS_ST_ERROR;
}
