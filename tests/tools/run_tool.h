#pragma once
// Runs the command-line host as a user would, capturing what it prints.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tools_test {

struct Outcome {
    int code;
    std::string out;
    std::string err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline Outcome kestrel(const std::string& args, const std::string& env = "") {
    const std::string dir = ::testing::TempDir();
    // Tests run in parallel processes: the files are named after this one.
    static int calls = 0;
    const std::string stem = dir + "kestrel-" + std::to_string(::getpid()) + "-" + std::to_string(++calls);
    const std::string out = stem + ".out", err = stem + ".err";
    const std::string cmd = env + " '" KESTREL_TOOL_PATH "' " + args + " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(cmd.c_str());
    Outcome r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

}  // namespace tools_test
