#include "tests/common/run_cmd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/common/script_proc.h"
#include "tests/common/temp_dir.h"
#include "tests/common/text.h"

namespace orvo_test {

std::string run_cmd(const std::string &cmd) {
    std::string out;
    FILE *f = popen((cmd + " 2>&1").c_str(), "r");
    if (!f) return "popen failed";
    char buf[512];
    while (fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
    return out;
}

program_result run_program(const std::string &path, const std::string &name, const std::vector<std::string> &args,
                           const std::string &cwd, const std::vector<std::string> &env) {
    temp_dir io("orvo_program_io_");
    const std::string out = io / "out", err = io / "err";
    std::vector<std::string> vars = env;
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(120);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(121);
        for (std::string &kv : vars) putenv(kv.data());
        std::vector<char *> argv{const_cast<char *>(name.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(122);
    }
    program_result r;
    r.status = wait_child(pid, 120000);
    r.out = file_text(out);
    r.err = file_text(err);
    return r;
}

}  // namespace orvo_test
