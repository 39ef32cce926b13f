#pragma once
// A tiny file system that fills up: a tmpfs of a few kilobytes mounted on a
// fresh folder for one test. Mounting needs root; elsewhere the test using
// it is skipped with a message saying why.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace test_support {

class SmallDisk {
public:
    explicit SmallDisk(std::size_t kilobytes) {
        std::string pattern = (std::filesystem::temp_directory_path() / "small-disk-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            why_ = std::strerror(errno);
            return;
        }
        path_ = pattern;
        if (::geteuid() != 0) {
            why_ = "mounting a small tmpfs needs root";
            return;
        }
        const std::string options = "size=" + std::to_string(kilobytes) + "k";
        if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    // Why there is no small disk (for the skip message).
    const std::string& why_not() const { return why_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string why_;
    bool mounted_ = false;
};

}  // namespace test_support
