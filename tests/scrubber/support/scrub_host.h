// The host of the scrubber's process tests: the stand-in broker with its
// registry (which starts a real poold for each VOB made, from servers.conf)
// and the stand-in lock manager, VOBs made by vobgen -storage, scrubber run
// as a process, and the oracle of the size-and-age policy.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "tests/common/peer.h"
#include "tests/common/vob_storage.h"
#include "tests/hubd/support/broker_proc.h"

namespace scrub_test {

// Once per process: the broker (-r), the warden, the host's parameters
// (registry host, region "north"), the accounts of the storage tests and
// the dictionaries in the product home.
void host_up();
broker_proc &broker();

struct made_vob {
    std::string dir, replica, vob_oid, out;
    std::vector<std::pair<std::string, std::string>> dos;  // -do WHERE (without REFS) and oid text, in order
    std::vector<std::string> lost;           // oid texts of -lostref
    std::string pool(const std::string &kind_name) const { return dir + "/" + kind_name; }
};

// vobgen -elements 2 -storage <host root>/vobs/NAME ARGS... -tag /vobs/NAME,
// and a servers.conf line for its poold.  A failure is a test failure.
made_vob make_vob(const std::string &name, const std::vector<std::string> &args);

struct run_result {
    int status = -1;
    std::string out;  // both streams
    double seconds = 0;
};
// scrubber with the arguments (and "NAME=value" settings), its standard
// input a file holding a line, at most two minutes.
run_result scrubber(const std::vector<std::string> &args, const std::vector<std::string> &env = {});
// scrubber_main in this process (both streams caught in out): the pool
// client's times that vobsvr_set_times gives apply.  One run at a time.
run_result scrubber_here(const std::vector<std::string> &args);
// The scrubber program of the build.
std::string scrubber_program();
// A shell command's output (both streams) and status.
int shell(const std::string &cmd, std::string *out);

// The files below dir, pool-relative, sorted ("sub/" for a directory).
std::vector<std::string> tree(const std::string &dir);
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);
// The free-space record and the log of scrubber.
std::string record_path();
std::string log_path();
// How often text stands in out.
int count_of(const std::string &out, const std::string &text);

// A file of a pool for the policy: its pool-relative name, size in bytes
// and age in seconds (its access and modification time now - age).
struct pool_file {
    std::string name;
    long size;
    long age;
};
// The -container argument of the file in pool "K/NAME", at time now.
std::string container_arg(const std::string &pool, const pool_file &f, time_t now);
// What the policy deletes: maximum, reclaim (KB), age (hours), -e.
std::vector<std::string> oracle(const std::vector<pool_file> &files, int max_kb, int reclaim_kb, int age_hours,
                                bool everything, time_t now);

// The canonical dump text of a VOB's database (dbspill, dumpdis --canon).
std::string canonical_dump(const made_vob &v, const std::string &where);
// An oid as vobgen prints it, as the dump writes it.
std::string dump_oid(const std::string &oid_text);

}  // namespace scrub_test
