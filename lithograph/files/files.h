#pragma once
// The one way the plug-in and its tools read and write files.
//
// Replacing: a new file is written under a unique hidden name beside the
// target, every write checked, flushed to disk and renamed over the target,
// so that a failure at any step leaves the old file as it was and no
// temporary file behind. A link at the target is followed and the file it
// names replaced; a character device or a FIFO (a pipe such as /dev/stdout)
// is written straight through; anything else is refused with the reason.
//
// Creating: the same, but the final step never replaces a file someone else
// made meanwhile; the caller is told the name was taken and picks another.
//
// Reading: regular files only, opened without blocking (a FIFO cannot stall
// the reader), read to their real end up to a stated limit.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lithograph/files/fd.h"
#include "lithograph/model/result.h"

namespace lithograph {

// What the readers accept, by kind. A saved state is about 150 bytes; a
// preset a few kilobytes; a library holds thousands of presets (20 000
// presets export to about 40 MB; the limit holds three times that).
constexpr std::size_t STATE_LIMIT = std::size_t{1} << 20;
constexpr std::size_t PRESET_LIMIT = std::size_t{1} << 20;
constexpr std::size_t LIBRARY_LIMIT = std::size_t{128} << 20;

// The system's words for an errno value.
std::string describe_errno(int err);
// "1 MiB" for whole mebibytes, else "{n} bytes".
std::string size_text(std::size_t bytes);

// A file being written to replace (or create) the file at a path. Nothing
// is visible at the path until commit() succeeds; dropping it uncommitted
// removes the temporary file.
class FileReplacement {
public:
    // Prepares to replace `path`: follows links, refuses a directory and
    // anything that is neither a regular file nor a character device nor a
    // FIFO, and creates the temporary file (or opens the device). A FIFO
    // with no reader is refused rather than waited for.
    static Result<FileReplacement> open(const std::string& path);

    FileReplacement(FileReplacement&& other) noexcept;
    FileReplacement& operator=(FileReplacement&& other) noexcept;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    ~FileReplacement();

    // The descriptor to write to (for libraries that write themselves).
    int fd() const { return file_.get(); }
    // Whether the path is a device or FIFO written straight through.
    bool through() const { return through_; }
    // The file that will be replaced or created (the link's target).
    const std::string& target() const { return target_; }

    // Every byte, or the reason it could not be written.
    Status write(std::string_view bytes);
    // Flushes, closes and renames into place; the file is there only when
    // this succeeds. A second commit fails.
    Status commit();

private:
    FileReplacement() = default;
    void abandon();

    Fd file_;
    std::string target_;
    std::string temp_;
    bool through_ = false;
    bool done_ = false;
};

// Writes `bytes` as the whole new content of `path` (see FileReplacement).
Status replace_file(const std::string& path, std::string_view bytes);

// The outcome of creating a file that must not replace anything.
enum class Created { Done, Taken };

// Writes `bytes` as the new file `name` in the open directory `dirfd`,
// through a unique temporary name in the same directory. Never replaces a
// file: when `name` exists at the final step the answer is Taken and
// nothing is left behind. Failures give the system's reason.
Result<Created> create_file_at(int dirfd, const std::string& name, std::string_view bytes);
// The same, replacing whatever is at `name` in one step.
Status replace_file_at(int dirfd, const std::string& name, std::string_view bytes);

// A regular file's whole content, at most `limit` bytes, read to its end
// (never sized from what it claims to hold). Messages name no path: the
// caller adds it.
Result<std::string> read_file(const std::string& path, std::size_t limit);
// The same for `name` in an open directory; links are followed.
Result<std::string> read_file_at(int dirfd, const std::string& name, std::size_t limit);

// A file's identity (device and inode) when it exists.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};
std::optional<FileId> file_id(const std::string& path);

// Whether the path names a device or pipe, which a replacement writes
// straight through (a command then keeps its own words off that stream).
bool is_stream(const std::string& path);

// The longest file name the directory's file system holds.
std::size_t name_limit(int dirfd);

}  // namespace lithograph
