/*
 * Reads a whole file as UTF-8 text no larger than a byte limit, returning each failure as a
 * readable message through Result's fail. The helpers turn errno into the system's message, word
 * the limit, and close the descriptor on every return path through a scope guard. The limit is
 * checked twice: once against the size fstat reports, and again as bytes arrive.
 */
#include "lithograph/editor/preset_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "lithograph/model/utf8.h"

namespace lithograph {

namespace {

std::string describe(int err) { return std::system_category().message(err); }

// Exact whole mebibytes read as MiB and anything else as bytes: 2097152 gives "2 MiB", 1500000
// gives "1500000 bytes".
std::string size_text(std::size_t bytes) {
    if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Closes the descriptor on every way out.
struct Closer {
    int fd;
    ~Closer() {
        // A failed open leaves fd negative, so nothing is closed then.
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Result<std::string> read_text_file(const std::string& path, std::size_t limit) {
    // Non-blocking, so a FIFO picked by mistake cannot stall the editor.
    const Closer file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) return Result<std::string>::fail(describe(errno));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return Result<std::string>::fail(describe(errno));
    // A directory gets the system's own EISDIR message; FIFOs, devices and sockets get the fixed
    // one below.
    if (S_ISDIR(st.st_mode)) return Result<std::string>::fail(describe(EISDIR));
    if (!S_ISREG(st.st_mode)) return Result<std::string>::fail("not a regular file");
    const std::string too_large = "the file is larger than " + size_text(limit);
    // Fails before reading anything when the measured size already exceeds the limit; the message
    // is built once because the loop reports the same one.
    if (static_cast<std::uintmax_t>(st.st_size) > limit) return Result<std::string>::fail(too_large);
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(file.fd, buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            return Result<std::string>::fail(describe(errno));
        }
        if (n == 0) break;
        // The file may have grown since it was measured.
        if (text.size() + static_cast<std::size_t>(n) > limit) return Result<std::string>::fail(too_large);
        text.append(buf, static_cast<std::size_t>(n));
    }
    // Checked only once the whole text is in, because a multi-byte character can straddle two
    // 16384-byte chunks.
    if (!valid_utf8(text)) return Result<std::string>::fail("the file is not UTF-8 text");
    return text;
}

}  // namespace lithograph
