#pragma once
// Captures what the code under test writes to standard error (file
// descriptor 2, so writes that bypass stdio are caught too).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace test_support {

class CaptureStderr {
public:
    CaptureStderr() {
        std::fflush(stderr);
        char name[] = "/tmp/kestrel-stderr-XXXXXX";
        fd_ = ::mkstemp(name);
        ::unlink(name);
        saved_ = ::dup(2);
        ::dup2(fd_, 2);
    }
    ~CaptureStderr() { restore(); if (fd_ >= 0) ::close(fd_); }

    // Everything written so far; stops capturing.
    std::string text() {
        restore();
        std::string out;
        ::lseek(fd_, 0, SEEK_SET);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        return out;
    }

private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
    }
    int fd_ = -1;
    int saved_ = -1;
};

}  // namespace test_support
