// The host of the handle-layer tests: a temporary host root with the
// dictionaries of the build, the stand-in broker with its registry
// (hubd -r -c), the stand-in lock manager, storage directories with real
// databases, a call hook that counts and answers the library's database
// and neighbour calls, and a test clock for the event loop.
#pragma once

#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "include/tbs_uuid.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/handle/vobinfo.h"
#include "tests/hubd/support/broker_proc.h"

namespace vob_test {

// The host root with an account directory (root and the product group
// "korvel"), made once per process; the broker and warden are not started.
void host();
// Starts the broker and the warden once per process (a test failure when
// they do not start); the default region is "north".
void setup();
broker_proc &broker();
const std::string &root();

std::string text(const tbs_uuid_t &u);
std::string text(const tbs_oid_t &o);
tbs_uuid_t fresh_uuid();
tbs_oid_t fresh_oid();

// A storage directory under the host root.
struct storage {
    std::string dir;     // the storage directory
    std::string db;      // dir + "/db"
    tbs_oid_t vob_oid{};
    tbs_uuid_t replica{};
};
// Identity files of fresh identifiers and ".hostname"; with_db: a database
// of the schema (0x7fffffff: the current one, 80) whose VOB object has the
// VOB oid.
storage make_storage(const std::string &name, bool with_db = true, int32_t schema = 0x7fffffff);
// Creates the database of s again (a new generation number).
void recreate_db(const storage &s);
// A registered handle of s (strings as the registry would give them: this
// host and the storage directory on both sides), without the open check.
vobinfo_t *register_storage(const storage &s);
// The vob_object entry of s, and a vob_tag entry in region north.
void rgy_object(const storage &s, const std::string &host = "");
void rgy_tag(const storage &s, const std::string &tag, const std::string &extra = "",
             bool with_global = true);

// Counts every hooked call by name; answers the calls given a status, or
// runs their doubles.  Installed for its lifetime.
class call_hook {
public:
    call_hook();
    ~call_hook();
    int count(const std::string &call) const;
    void reset() { counts_.clear(); }
    // Answer st in place of the call (the next n times; -1 always).
    void answer(const std::string &call, int32_t st, int n = -1);
    // Run f in place of the call; f's status is the answer.
    void replace(const std::string &call, std::function<int32_t()> f);
    void clear(const std::string &call);
    // Run f with each call's name as it passes (before any answer).
    void watch(std::function<void(const std::string &call)> f) { watch_ = std::move(f); }

private:
    struct rule {
        int32_t status = 0;
        int left = -1;
        std::function<int32_t()> f;
    };
    std::map<std::string, int> counts_;
    std::map<std::string, rule> rules_;
    std::function<void(const std::string &)> watch_;
};

// The event loop's clock, held still by the test; restored at destruction.
class test_clock {
public:
    test_clock();
    ~test_clock();
    void advance_ms(long ms);
    void advance_s(long s) { advance_ms(s * 1000); }
    // Runs the timers that are due.
    static void run_due();
};

// What standard error received while body ran.
template <class F>
std::string stderr_of(F &&body) {
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

// The internal errors logged since the last call (the host's error_log,
// emptied).
std::string take_error_log();

// The text of "vob/map" message index with its arguments.
std::string msg(int index, ...);
// The text of "vob/acc" message index with its arguments.
std::string acc_text(int index, ...);

}  // namespace vob_test
