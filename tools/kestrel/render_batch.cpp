// kestrel render --out-dir: many files with the same settings. Each file is
// rendered by this program run again for it alone, a few at a time: every
// render then has a process of its own, with its own plug-in instance and its
// own main thread, exactly as a single render would, and one file that fails
// (or crashes the plug-in) leaves the others alone.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sndfile.h>

#include "audio.h"
#include "commands.h"
#include "host/host.h"
#include "lithograph/files/files.h"
#include "lithograph/model/utf8.h"
#include "preset_arg.h"
#include "render.h"

extern char** environ;

namespace kestrel_cli {

using kestrel_host::HostError;
using lithograph::describe_errno;

namespace {

std::atomic<bool> stopping{false};

std::string base_name(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file's name in the folder: its own, or with its extension replaced.
std::string output_name(const std::string& in, const std::string& ext) {
    std::string name = base_name(in);
    if (ext.empty()) return name;
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name + "." + ext;
}

// A path handed to a render as it is, unless it would be read as an option.
std::string as_argument(const std::string& path) { return !path.empty() && path[0] == '-' ? "./" + path : path; }

// Removes what a render killed outright left in the folder: the hidden
// temporary file it was writing OUT under (".OUT.<12 hex digits>.tmp"), which
// it had no chance to remove itself.
void remove_leftovers(const std::string& out) {
    const auto slash = out.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : out.substr(0, slash + 1);
    const std::string prefix = "." + out.substr(slash + 1) + ".";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != prefix.size() + 12 + 4 || name.rfind(prefix, 0) != 0 || !name.ends_with(".tmp")) continue;
        const std::string tag = name.substr(prefix.size(), 12);
        if (tag.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
        std::filesystem::remove(entry.path(), ec);
    }
}

// A descriptor kept clear of 0-2 and of the ones a render is handed, so
// that handing it on never lands on itself.
int high(int fd) {
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    const int err = errno;
    ::close(fd);
    errno = err;
    return moved;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A pipe from a render to the batch; both ends closed with it.
struct Pipe {
    int read = -1, write = -1;
    Pipe() = default;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        close_fd(read);
        close_fd(write);
    }
    // 0, or errno when no pipe could be made.
    int open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
        read = high(fds[0]);
        const int read_err = errno;
        write = high(fds[1]);
        if (read < 0) return read_err;
        return write < 0 ? errno : 0;
    }
};

struct Job {
    std::string in, out;
    pid_t pid = -1;
    int out_fd = -1, err_fd = -1, progress_fd = -1;
    std::string said, complaints, progress_text, progress;
    std::string failure;  // why it failed, once it has
    bool finished = false;
    bool stopped = false;  // ended by the batch's interruption
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The reason a render gave, from what it wrote on stderr: its error line,
// without the program's prefix.
std::string reason_of(const std::string& complaints, int status) {
    std::string reason;
    constexpr std::string_view PREFIX = "kestrel render: ";
    for (const std::string& line : lines_of(complaints))
        if (line.rfind(PREFIX, 0) == 0) reason = line.substr(PREFIX.size());
    if (!reason.empty()) return reason;
    if (WIFSIGNALED(status)) return std::string("the render was stopped by ") + strsignal(WTERMSIG(status));
    return "the render failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
}

// Lines from a render's stderr worth passing on (warnings, notes), each
// given the file's name.
void pass_on(const Job& job, std::FILE* to) {
    for (const std::string& line : lines_of(job.complaints)) {
        if (line.rfind("warning: ", 0) == 0 || line.rfind("note: ", 0) == 0)
            std::fprintf(to, "%s: %s\n", lithograph::escape_controls(base_name(job.in)).c_str(),
                         lithograph::escape_controls(line).c_str());
    }
}

class Batch {
public:
    Batch(const RenderOptions& o, std::vector<Job> jobs, std::uint32_t at_once)
        : o_(o), jobs_(std::move(jobs)), at_once_(at_once), terminal_(::isatty(2)) {
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) throw HostError("cannot start the renders: " + describe_errno(errno));
        self_.assign(self, static_cast<std::size_t>(n));
    }

    int run() {
        std::size_t next = 0, running = 0;
        for (;;) {
            while (!stopping && running < at_once_ && next < jobs_.size()) {
                Job& job = jobs_[next++];
                if (job.finished) {
                    report(job);
                    continue;
                }
                start(job);
                if (job.finished) {
                    report(job);
                } else {
                    ++running;
                }
            }
            if (running == 0) break;
            wait_a_little();
            for (Job& job : jobs_) {
                if (job.pid < 0 || job.out_fd >= 0 || job.err_fd >= 0 || job.progress_fd >= 0) continue;
                collect(job);
                --running;
                report(job);
            }
            if (stopping && !forwarded_) {
                // A terminal's Ctrl-C reached the renders too; a kill sent
                // to this process alone is passed on, so each removes its
                // unfinished file.
                for (const Job& job : jobs_)
                    if (job.pid > 0) ::kill(job.pid, SIGTERM);
                forwarded_ = true;
            }
            draw_status();
        }
        clear_status();
        return summary();
    }

private:
    void start(Job& job) {
        Pipe out, err, progress;
        int failed = out.open();
        if (!failed) failed = err.open();
        if (!failed && terminal_) failed = progress.open();
        std::vector<std::string> args{self_, "render", as_argument(job.in), as_argument(job.out)};
        args.insert(args.end(), o_.per_file.begin(), o_.per_file.end());
        if (std::find(o_.per_file.begin(), o_.per_file.end(), "--plugin") == o_.per_file.end())
            args.insert(args.end(), {"--plugin", o_.plugin});
        if (terminal_) args.insert(args.end(), {"--progress-fd", "3"});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        if (!failed) failed = posix_spawn_file_actions_init(&actions);
        if (!failed) {
            failed = posix_spawn_file_actions_adddup2(&actions, out.write, 1);
            if (!failed) failed = posix_spawn_file_actions_adddup2(&actions, err.write, 2);
            if (!failed && terminal_) failed = posix_spawn_file_actions_adddup2(&actions, progress.write, 3);
            if (!failed) failed = ::posix_spawn(&job.pid, self_.c_str(), &actions, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
        }
        if (failed) {
            job.pid = -1;
            job.failure = "cannot start its render: " + describe_errno(failed);
            job.finished = true;
            return;
        }
        job.out_fd = std::exchange(out.read, -1);
        job.err_fd = std::exchange(err.read, -1);
        job.progress_fd = std::exchange(progress.read, -1);
    }

    // Reads whatever the renders have written, for up to a tenth of a
    // second.
    void wait_a_little() {
        std::vector<pollfd> fds;
        std::vector<std::pair<Job*, int*>> owners;
        for (Job& job : jobs_) {
            for (int* fd : {&job.out_fd, &job.err_fd, &job.progress_fd}) {
                if (*fd < 0) continue;
                fds.push_back({*fd, POLLIN, 0});
                owners.emplace_back(&job, fd);
            }
        }
        if (fds.empty()) return;
        if (::poll(fds.data(), fds.size(), 100) <= 0) return;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            auto [job, fd] = owners[i];
            char buf[4096];
            const ssize_t n = ::read(*fd, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                close_fd(*fd);
                continue;
            }
            std::string& into = fd == &job->out_fd ? job->said : fd == &job->err_fd ? job->complaints : job->progress_text;
            into.append(buf, static_cast<std::size_t>(n));
            if (fd == &job->progress_fd) {
                // The last whole line is the latest report.
                const auto last = into.rfind('\n');
                if (last != std::string::npos) {
                    const auto before = into.rfind('\n', last - 1);
                    job->progress = into.substr(before == std::string::npos ? 0 : before + 1,
                                                last - (before == std::string::npos ? 0 : before + 1));
                    into.erase(0, last + 1);
                }
            }
        }
    }

    void collect(Job& job) {
        int status = 0;
        while (::waitpid(job.pid, &status, 0) < 0 && errno == EINTR) {
        }
        job.pid = -1;
        job.finished = true;
        job.progress.clear();
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
        if (WIFSIGNALED(status)) remove_leftovers(job.out);
        // A render the interruption ended was not rendered; it did not fail.
        if (stopping) {
            job.stopped = true;
            return;
        }
        job.failure = reason_of(job.complaints, status);
    }

    void report(const Job& job) {
        clear_status();
        ++done_;
        const std::string name = lithograph::escape_controls(base_name(job.in));
        if (job.stopped) return;
        if (!job.failure.empty()) {
            std::fprintf(stderr, "%s: failed: %s\n", name.c_str(), lithograph::escape_controls(job.failure).c_str());
            return;
        }
        pass_on(job, stderr);
        // The render's own line, "Output: OUT (…)", says what was written.
        std::string what = job.said.substr(0, job.said.find('\n'));
        constexpr std::string_view PREFIX = "Output: ";
        if (what.rfind(PREFIX, 0) == 0) what.erase(0, PREFIX.size());
        std::fprintf(stdout, "%s \u2192 %s\n", name.c_str(), lithograph::escape_controls(what).c_str());
        std::fflush(stdout);
    }

    // One line on the terminal: how many are done, and each running
    // file's progress once it has some.
    void draw_status() {
        if (!terminal_) return;
        std::string line = "[" + std::to_string(done_) + " of " + std::to_string(jobs_.size()) + " done]";
        bool any = false;
        for (const Job& job : jobs_) {
            if (job.pid < 0 || job.progress.empty()) continue;
            line += "  " + base_name(job.in) + " " + job.progress;
            any = true;
        }
        if (!any) {
            clear_status();
            return;
        }
        line = lithograph::escape_controls(line);
        winsize ws{};
        const std::size_t width = ::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 ? ws.ws_col - 1 : 79;
        // Cut to the terminal's width in characters, never inside one.
        std::size_t chars = 0, cut = line.size();
        for (std::size_t i = 0; i < line.size(); ++i) {
            if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
            if (++chars > width) {
                cut = i;
                break;
            }
        }
        line.erase(cut);
        if (status_shown_ && line == status_) return;
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
        std::fflush(stderr);
        status_ = line;
        status_shown_ = true;
    }

    void clear_status() {
        if (!status_shown_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        status_shown_ = false;
    }

    int summary() {
        std::size_t failed = 0, rendered = 0;
        for (const Job& job : jobs_) {
            if (!job.finished || job.stopped) continue;
            if (job.failure.empty()) {
                ++rendered;
            } else {
                ++failed;
            }
        }
        const std::string dir = lithograph::escape_controls(o_.out_dir);
        const std::size_t total = jobs_.size();
        std::fprintf(stdout, "Rendered %zu of %zu file%s into %s\n", rendered, total, total == 1 ? "" : "s",
                     dir.c_str());
        std::fflush(stdout);
        if (failed > 0) {
            std::fprintf(stderr, "%zu file%s failed:\n", failed, failed == 1 ? "" : "s");
            for (const Job& job : jobs_)
                if (job.finished && !job.stopped && !job.failure.empty())
                    std::fprintf(stderr, "  %s: %s\n", lithograph::escape_controls(job.in).c_str(),
                                 lithograph::escape_controls(job.failure).c_str());
        }
        if (stopping) {
            std::fprintf(stderr, "interrupted: %zu file%s not rendered\n", total - rendered - failed,
                         total - rendered - failed == 1 ? " was" : "s were");
            return 1;
        }
        return failed > 0 ? 1 : 0;
    }

    const RenderOptions& o_;
    std::vector<Job> jobs_;
    std::uint32_t at_once_;
    bool terminal_;
    std::string self_;
    std::size_t done_ = 0;
    bool status_shown_ = false;
    std::string status_;
    bool forwarded_ = false;
};

}  // namespace

int render_batch(const RenderOptions& o) {
    struct stat st {};
    if (::stat(o.out_dir.c_str(), &st) != 0)
        throw HostError("cannot write into " + o.out_dir + ": " + describe_errno(errno));
    if (!S_ISDIR(st.st_mode)) throw HostError("cannot write into " + o.out_dir + ": not a folder");
    // Mistakes every file would make are refused once, before any render.
    if (!o.preset.empty()) find_preset(o.preset);
    for (const std::string* file : {&o.plugin, &o.state, &o.midi}) {
        if (file->empty() || ::access(file->c_str(), R_OK) == 0) continue;
        const int err = errno;
        if (err == ENOENT) throw HostError("no such file: " + *file);
        throw HostError("cannot read " + *file + ": " + describe_errno(err));
    }
    if (!o.ext.empty()) {
        if (!writable_extension(o.ext))
            throw HostError("--ext " + o.ext + ": libsndfile cannot write ." + o.ext +
                            " files (give --ext wav, flac, aif, aiff or ogg)");
        // A sample format no file of that type can hold.
        output_format(o.out_dir + "/*." + o.ext, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, o.subtype);
    }
    std::vector<Job> jobs;
    std::map<std::string, std::string> taken;  // output → the input that has it
    for (const std::string& in : o.inputs) {
        Job job;
        job.in = in;
        job.out = o.out_dir + (o.out_dir.back() == '/' ? "" : "/") + output_name(in, o.ext);
        if (const auto [it, fresh] = taken.emplace(job.out, in); !fresh) {
            job.failure = "its output " + job.out + " would replace " + it->second + "'s";
            job.finished = true;
        }
        jobs.push_back(std::move(job));
    }
    std::uint32_t at_once = o.jobs;
    if (at_once == 0) at_once = static_cast<std::uint32_t>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));

    struct sigaction stop {};
    stop.sa_handler = [](int) { stopping = true; };
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGHUP, &stop, nullptr);
    return Batch(o, std::move(jobs), at_once).run();
}

}  // namespace kestrel_cli
