// The stand-in lock manager: grants file locks to the engine's tasks over
// loopback TCP and asks them for recoveries and checkpoints.
#pragma once

#include <cstdint>
#include <string>

struct warden_options {
    std::string name = "lockmgr";  // rendezvous "lockmgr_<name>"
    int port = 0;                  // 0: the system chooses
    bool ipv6 = false;
    int first_open_kind = 1;       // recovery kind for a first open of files
    int max_users = 64;
    int max_opens = 256;           // databases open at once, over all users
    bool script = false;           // commands on standard input
};

// Parses the command line; false (with a message on standard error) for a
// bad one.
bool warden_parse_args(int argc, char **argv, warden_options *o);
extern const char warden_usage[];

// Runs until SIGINT, SIGTERM or the script's "quit"; the exit status.
int warden_run(const warden_options &o);
