// A helper program started for one test with a script channel: commands go
// to its standard input, answers come back on its standard output, one
// line each (multi-line answers end with a line that starts with "ok" or
// "error").
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orvo_test {

class script_proc {
public:
    // Starts argv[0] with the arguments and the extra environment
    // ("NAME=value").  False when it cannot be started.
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});
    // One line of its output, waiting at most ms; "" at the end or on time-out.
    std::string read_line(int ms = 5000);
    // Sends one command and returns its answer, earlier lines included.
    std::string command(const std::string &line);
    // SIGTERM, then its exit status (killed when it does not end in time).
    int stop();
    // Its exit status once it ends by itself within ms (killed after that).
    int wait(int ms);
    pid_t pid() const { return pid_; }
    ~script_proc() { stop(); }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buf_;
};

// The port of a program's first line "... port N" (0 when none comes within
// ms).
int read_port(script_proc &p, int ms = 10000);

// The exit status of a child (-signal when killed), waiting at most ms;
// -1000 when it had to be killed.
int wait_child(pid_t pid, int ms);

}  // namespace orvo_test
