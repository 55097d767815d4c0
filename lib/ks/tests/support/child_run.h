// Runs a scenario of this test binary in a fresh child process (so that
// settings read once from the environment start clean) and captures its
// standard output and standard error byte for byte.
#pragma once

#include <map>
#include <string>
#include <vector>

struct child_result {
    std::string out, err;
    int status = -1;
};

using child_scenario = void (*)();

// Registers a scenario by name; call from a static initialiser.
bool child_register(const char *name, child_scenario fn);

// Runs the named scenario with extra environment variables ("NAME=value").
child_result child_run(const char *name, const std::vector<std::string> &env);
// The same with input as the child's standard input (null: this process's).
child_result child_run_input(const char *name, const std::vector<std::string> &env,
                             const std::string *input);

#define CHILD_SCENARIO(name)                                              \
    static void name##_scenario();                                        \
    static const bool name##_registered = child_register(#name, name##_scenario); \
    static void name##_scenario()
