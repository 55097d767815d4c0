// The host of the recordd process tests: the stand-in broker (with its
// registry, which lists no replica, and its launcher), the stand-in lock
// manager, a storage directory with its host file, and recordd started by
// hand or by the broker, with a client of the system's own RPC layer.
#pragma once

#include <sys/time.h>

#include <string>
#include <vector>

#include "lib/recordd/dbrpc_gen.h"
#include "tests/common/script_proc.h"
#include "tests/common/warden_proc.h"
#include "tests/hubd/support/broker_proc.h"

struct recordd_env {
    // Starts the broker and the warden once per process; false on failure.
    static bool setup();
    static broker_proc &broker();
    // A fresh storage directory (replica uuid, host file, no database) and
    // the path of its database directory.
    static std::string storage(const std::string &name);
    // Puts a VOB object into the database at dir (slot 1): its dbid.
    static uint32_t add_vob_object(const std::string &dir);
    // The broker's report lines that mention pid.
    static std::vector<std::string> reports_of(int pid);
    // Waits until the broker saw a report starting with text (2 s).
    static bool wait_report(const std::string &text);
    // The reports of pid equal to text so far, and a wait (2 s) until there
    // are at least n: a report seen again, not only its first time.
    static int count_reports(int pid, const std::string &text);
    static bool wait_reports(int pid, const std::string &text, int n);
    // What the servers wrote to their log files so far.
    static std::string server_logs();
};

// recordd started by hand (recordd [args]), with its port from the broker's
// register report.
struct recordd_by_hand {
    bool start(const std::vector<std::string> &args, const std::vector<std::string> &env = {});
    orvo_test::script_proc proc;
    int port = 0;
    int pid() const { return proc.pid(); }
};

// A TCP client of program 390515 version 3 on 127.0.0.1:port.
ks_clnt_t *recordd_client(int port);
extern const struct timeval recordd_timeout;

// Common calls: the status, or -1000 - the RPC error.
int call_contact(ks_clnt_t *c, uint32_t version, uint32_t *accepted = nullptr);
int call_open(ks_clnt_t *c, const std::string &dir, int32_t *index, int32_t intent = 2);
int call_handle_only(ks_clnt_t *c, uint32_t proc, int32_t index);
int call_create_schema(ks_clnt_t *c, const std::string &dir, int32_t schema);
