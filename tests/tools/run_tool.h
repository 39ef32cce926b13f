#pragma once
// Runs the command-line host as a user would, capturing what it prints.
#include <gtest/gtest.h>
#include <sys/wait.h>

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
    const std::string out = dir + "kestrel-out.txt", err = dir + "kestrel-err.txt";
    const std::string cmd = env + " '" KESTREL_TOOL_PATH "' " + args + " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

}  // namespace tools_test
