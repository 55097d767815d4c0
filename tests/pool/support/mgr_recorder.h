// A type manager for the tests: appends its arguments (after the
// operation) to "record" beside it as one line joined by "|", then exits
// with the number in "answer".
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

inline constexpr char kMgrRecorder[] = R"(#!/usr/bin/python3
import os, sys
here = os.path.dirname(sys.argv[0])
with open(os.path.join(here, 'record'), 'a') as out:
    out.write('|'.join(sys.argv[1:]) + '\n')
sys.exit(int(open(os.path.join(here, 'answer')).read()))
)";

// Installs the recorder as dir/name/run answering answer.
inline void mgr_recorder_install(const std::string &dir, const std::string &name, int answer) {
    std::filesystem::create_directories(dir + "/" + name);
    std::ofstream(dir + "/" + name + "/run") << kMgrRecorder;
    chmod((dir + "/" + name + "/run").c_str(), 0755);
    std::ofstream(dir + "/" + name + "/answer") << answer;
}

// The lines recorded so far, emptied.
inline std::vector<std::string> mgr_recorder_lines(const std::string &dir, const std::string &name) {
    std::string path = dir + "/" + name + "/record";
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::filesystem::remove(path);
    return lines;
}
