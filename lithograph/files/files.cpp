#include "lithograph/files/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace lithograph {

namespace {

// Links followed at most, as the kernel does.
constexpr int LINK_HOPS = 40;
// The random part of a temporary name.
constexpr std::size_t TAG_LENGTH = 12;

std::string dir_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir == ".") return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Twelve random hex digits: from the kernel, or (when it has none to give)
// from the process, the clock and a counter.
std::string random_tag() {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        static std::atomic<std::uint64_t> counter{0};
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        bits = (static_cast<std::uint64_t>(::getpid()) << 40) ^ static_cast<std::uint64_t>(now.tv_nsec) ^
               (static_cast<std::uint64_t>(now.tv_sec) << 20) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string tag(TAG_LENGTH, '0');
    for (std::size_t i = 0; i < TAG_LENGTH; ++i) tag[i] = HEX[(bits >> (4 * i)) & 15];
    return tag;
}

// A hidden temporary name for `name` that fits in a file name of `limit`
// bytes: ".{name}.{tag}.tmp", the name shortened when it must be.
std::string temp_name(const std::string& name, std::size_t limit) {
    const std::size_t fixed = 1 + 1 + TAG_LENGTH + 4;
    const std::size_t room = limit > fixed ? limit - fixed : 0;
    return "." + name.substr(0, room) + "." + random_tag() + ".tmp";
}

// Creates a fresh temporary file beside `name` in `dirfd`, never opening
// anything already there (nor following a link planted under its name).
int create_temp(int dirfd, const std::string& name, std::string& temp, Fd& file) {
    const std::size_t limit = name_limit(dirfd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = temp_name(name, limit);
        file.reset(::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file) return 0;
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// Writes, flushes and closes; 0 or the errno of the first failure.
int finish_file(Fd& file, std::string_view bytes) {
    int err = write_all(file.get(), bytes);
    if (err == 0 && ::fsync(file.get()) != 0) err = errno;
    // close() reports what a deferred write-back failed with (NFS, quotas).
    if (err == 0 && ::close(file.release()) != 0) err = errno;
    file.reset();
    return err;
}

// Follows the links at `path` to the path they end at (which need not
// exist yet); the path itself when it is no link.
Result<std::string> follow_links(std::string path) {
    for (int hop = 0; hop < LINK_HOPS; ++hop) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return Result<std::string>::fail(describe_errno(errno));
        target.resize(static_cast<std::size_t>(n));
        path = !target.empty() && target.front() == '/' ? target : join(dir_of(path), target);
    }
    return Result<std::string>::fail(describe_errno(ELOOP));
}

}  // namespace

std::string describe_errno(int err) { return std::system_category().message(err); }

std::string size_text(std::size_t bytes) {
    constexpr std::size_t MIB = std::size_t{1} << 20;
    if (bytes >= MIB && bytes % MIB == 0) return std::to_string(bytes / MIB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::size_t name_limit(int dirfd) {
    const long n = ::fpathconf(dirfd, _PC_NAME_MAX);
    return n > 0 ? static_cast<std::size_t>(n) : 255;
}

// ---- replacing -------------------------------------------------------------

Result<FileReplacement> FileReplacement::open(const std::string& path) {
    using R = Result<FileReplacement>;
    if (path.empty()) return R::fail(describe_errno(ENOENT));
    FileReplacement out;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return R::fail(describe_errno(EISDIR));
        if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
            // Opened through the path as given: /dev/stdout names the
            // process's own output through a link no path can spell. A FIFO
            // nobody reads is refused at once instead of waited on.
            out.file_.reset(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            if (!out.file_) {
                if (errno == ENXIO) return R::fail("nothing is reading from the pipe");
                return R::fail(describe_errno(errno));
            }
            const int flags = ::fcntl(out.file_.get(), F_GETFL);
            if (flags >= 0) ::fcntl(out.file_.get(), F_SETFL, flags & ~O_NONBLOCK);
            out.target_ = path;
            out.through_ = true;
            return out;
        }
        if (!S_ISREG(st.st_mode)) return R::fail("not a regular file, device or pipe");
    } else if (errno != ENOENT) {
        return R::fail(describe_errno(errno));
    }
    // A link stands for the file it names (which may not exist yet): that
    // file is replaced, the link stays.
    auto target = follow_links(path);
    if (!target) return R::fail(target.error());
    out.target_ = std::move(*target);
    const std::string dir = dir_of(out.target_);
    const std::string name = base_of(out.target_);
    if (name.empty() || name == "." || name == "..") return R::fail(describe_errno(EISDIR));
    const Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return R::fail(describe_errno(errno));
    std::string temp;
    if (const int err = create_temp(folder.get(), name, temp, out.file_); err != 0) return R::fail(describe_errno(err));
    out.temp_ = join(dir, temp);
    // A replaced file keeps its permission bits.
    struct stat old;
    if (::stat(out.target_.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        (void)::fchmod(out.file_.get(), old.st_mode & 07777);
    return out;
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : file_(std::move(other.file_)),
      target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, {})),
      through_(other.through_),
      done_(std::exchange(other.done_, true)) {}

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
    if (this != &other) {
        abandon();
        file_ = std::move(other.file_);
        target_ = std::move(other.target_);
        temp_ = std::exchange(other.temp_, {});
        through_ = other.through_;
        done_ = std::exchange(other.done_, true);
    }
    return *this;
}

FileReplacement::~FileReplacement() { abandon(); }

void FileReplacement::abandon() {
    file_.reset();
    if (!done_ && !temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    done_ = true;
}

namespace {

// Writes into a pipe whose reader may have gone: the write then fails with
// EPIPE instead of raising SIGPIPE, which would end the whole process (a
// host, when the editor exports into a FIFO).
int write_without_sigpipe(int fd, std::string_view bytes) {
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    const int err = write_all(fd, bytes);
    if (err == EPIPE && !was_pending) {
        // Our own SIGPIPE is taken back before the mask is restored.
        const timespec none{};
        while (::sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return err;
}

}  // namespace

Status FileReplacement::write(std::string_view bytes) {
    if (done_ || !file_) return Status::fail(describe_errno(EBADF));
    const int err = through_ ? write_without_sigpipe(file_.get(), bytes) : write_all(file_.get(), bytes);
    if (err != 0) return Status::fail(describe_errno(err));
    return ok_status();
}

Status FileReplacement::commit() {
    if (done_) return Status::fail(describe_errno(EBADF));
    auto failed = [&](int err) {
        abandon();
        return Status::fail(describe_errno(err));
    };
    if (through_) {
        // A device or pipe takes the bytes as they come; only closing can
        // still report a failure.
        const int fd = file_.release();
        if (::close(fd) != 0 && errno != EINTR) return failed(errno);
        done_ = true;
        return ok_status();
    }
    int err = 0;
    if (::fsync(file_.get()) != 0) err = errno;
    if (err == 0 && ::close(file_.release()) != 0) err = errno;
    file_.reset();
    if (err != 0) return failed(err);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return failed(errno);
    done_ = true;
    temp_.clear();
    // The rename is durable once the folder is; failing to flush it leaves
    // nothing a caller could act on.
    const Fd folder(::open(dir_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) ::fsync(folder.get());
    return ok_status();
}

Status replace_file(const std::string& path, std::string_view bytes) {
    auto file = FileReplacement::open(path);
    if (!file) return Status::fail(file.error());
    if (const Status wrote = file->write(bytes); !wrote) return wrote;
    return file->commit();
}

// ---- in a directory ------------------------------------------------------------

Result<Created> create_file_at(int dirfd, const std::string& name, std::string_view bytes) {
    using R = Result<Created>;
    std::string temp;
    Fd file;
    if (const int err = create_temp(dirfd, name, temp, file); err != 0) return R::fail(describe_errno(err));
    if (const int err = finish_file(file, bytes); err != 0) {
        ::unlinkat(dirfd, temp.c_str(), 0);
        return R::fail(describe_errno(err));
    }
    // No-replace renaming: whoever made `name` first keeps it.
    int err = 0;
    if (::renameat2(dirfd, temp.c_str(), dirfd, name.c_str(), RENAME_NOREPLACE) != 0) {
        err = errno;
        if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
            // A file system without that kind of rename: a hard link is
            // just as exclusive.
            err = ::linkat(dirfd, temp.c_str(), dirfd, name.c_str(), 0) == 0 ? 0 : errno;
            ::unlinkat(dirfd, temp.c_str(), 0);
        } else {
            ::unlinkat(dirfd, temp.c_str(), 0);
        }
    }
    if (err == EEXIST) return Created::Taken;
    if (err != 0) return R::fail(describe_errno(err));
    ::fsync(dirfd);
    return Created::Done;
}

Status replace_file_at(int dirfd, const std::string& name, std::string_view bytes) {
    std::string temp;
    Fd file;
    if (const int err = create_temp(dirfd, name, temp, file); err != 0) return Status::fail(describe_errno(err));
    int err = finish_file(file, bytes);
    if (err == 0 && ::renameat(dirfd, temp.c_str(), dirfd, name.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlinkat(dirfd, temp.c_str(), 0);
        return Status::fail(describe_errno(err));
    }
    ::fsync(dirfd);
    return ok_status();
}

// ---- reading --------------------------------------------------------------------

namespace {

Result<std::string> read_open(const Fd& file, std::size_t limit) {
    using R = Result<std::string>;
    if (!file) return R::fail(describe_errno(errno));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return R::fail(describe_errno(errno));
    if (S_ISDIR(st.st_mode)) return R::fail(describe_errno(EISDIR));
    if (!S_ISREG(st.st_mode)) return R::fail("not a regular file");
    const std::string too_large = "the file is larger than " + size_text(limit);
    if (static_cast<std::uintmax_t>(st.st_size) > limit) return R::fail(too_large);
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return R::fail(describe_errno(errno));
        }
        if (n == 0) break;
        // A file may grow while it is read (or claim a size it lacks).
        if (text.size() + static_cast<std::size_t>(n) > limit) return R::fail(too_large);
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace

Result<std::string> read_file(const std::string& path, std::size_t limit) {
    if (path.empty()) return Result<std::string>::fail(describe_errno(ENOENT));
    const Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return read_open(file, limit);
}

Result<std::string> read_file_at(int dirfd, const std::string& name, std::size_t limit) {
    const Fd file(::openat(dirfd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return read_open(file, limit);
}

bool is_stream(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
}

std::optional<FileId> file_id(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

}  // namespace lithograph
