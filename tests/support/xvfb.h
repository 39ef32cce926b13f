#pragma once
// A virtual X server for the editor's window tests: started once per test
// process on a free display (Xvfb picks it and reports it), DISPLAY set for
// everything the test opens, stopped when the process ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace test_support {

class Xvfb final : public ::testing::Environment {
public:
    void SetUp() override {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(pipe_fds[0]);
            // Quiet: its own chatter is not the test's.
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            const std::string fd = std::to_string(pipe_fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2600x1200x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipe_fds[1]);
        std::string number;
        char c;
        while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(pipe_fds[0]);
        if (!number.empty()) setenv("DISPLAY", (":" + number).c_str(), 1);
        display_ = number;
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    static bool running() { return std::getenv("DISPLAY") != nullptr; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace test_support
