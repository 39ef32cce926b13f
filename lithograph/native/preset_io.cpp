#include "lithograph/native/preset_io.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "lithograph/model/utf8.h"

extern char** environ;

namespace lithograph {

namespace {

std::string describe(int err) { return std::system_category().message(err); }

std::string join(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

// The folder a save dialog starts in: the user's home, when it is a real
// path (the host's working folder means nothing to the user).
std::string home_folder() {
    const char* home = std::getenv("HOME");
    return home && home[0] == '/' ? std::string(home) : std::string();
}

// The spawn attributes and file actions, released on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

constexpr const char* NO_DIALOG = "No file dialog is available here (install zenity or kdialog)";

// More than any path; the rest of a runaway answer is read and dropped.
constexpr std::size_t ANSWER_LIMIT = 64 * 1024;

}  // namespace

DialogRequest export_request(std::string_view suggested_name, std::uint32_t parent) {
    DialogRequest r;
    r.save = true;
    r.suggested = std::string(suggested_name);
    r.parent = parent;
    // The extension is what follows the file name's last dot; a preset's
    // own name may hold dots of its own.
    const std::size_t slash = suggested_name.rfind('/');
    const std::string_view file = slash == std::string_view::npos ? suggested_name : suggested_name.substr(slash + 1);
    const std::size_t dot = file.rfind('.');
    const bool library = dot != std::string_view::npos && file.substr(dot + 1) == "presetbank";
    if (library) {
        r.title = "Export User Presets";
        r.filter_name = "Preset library";
        r.extensions = {"presetbank"};
    } else {
        r.title = "Export Preset";
        r.filter_name = "Preset";
        r.extensions = {"preset"};
    }
    return r;
}

DialogRequest import_request(std::uint32_t parent) {
    DialogRequest r;
    r.title = "Import Presets";
    r.filter_name = "Preset or library";
    r.extensions = {"preset", "presetbank"};
    r.parent = parent;
    return r;
}

namespace {

std::string patterns(const DialogRequest& r) {
    std::string out;
    for (const std::string& e : r.extensions) {
        if (!out.empty()) out += ' ';
        out += "*." + e;
    }
    return out;
}

// The suggested file in the starting folder. Never begins with "-", so a
// name cannot pass for an option of the dialog program.
std::string start_path(const DialogRequest& r, std::string_view home) {
    const std::string_view folder = home.empty() ? std::string_view(".") : home;
    return r.save ? join(folder, r.suggested) : join(folder, "");
}

}  // namespace

std::vector<std::string> zenity_args(const DialogRequest& r, std::string_view home) {
    // zenity 3.91 and later refuse --attach, so the dialog is not tied to
    // the editor's window here.
    std::vector<std::string> args{"zenity", "--file-selection", "--title=" + r.title};
    if (r.save) {
        args.push_back("--save");
        args.push_back("--filename=" + start_path(r, home));
    }
    args.push_back("--file-filter=" + r.filter_name + " | " + patterns(r));
    return args;
}

std::vector<std::string> kdialog_args(const DialogRequest& r, std::string_view home) {
    std::vector<std::string> args{"kdialog", "--title", r.title};
    if (r.parent != 0) {
        args.push_back("--attach");
        args.push_back(std::to_string(r.parent));
    }
    args.push_back(r.save ? "--getsavefilename" : "--getopenfilename");
    args.push_back(start_path(r, home));
    args.push_back(r.filter_name + " (" + patterns(r) + ")");
    return args;
}

Status write_text_file(const std::string& path, std::string_view text) { return replace_file(path, text); }

std::string shown_file_name(std::string_view path) {
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    const std::size_t slash = p.rfind('/');
    const std::string_view file = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (file.empty() || file == "." || file == "..") return utf8_replace_invalid(path);
    return utf8_replace_invalid(file);
}

// ---- the service ----------------------------------------------------------------

NativePresetIo::~NativePresetIo() {
    if (!pending_) return;
    const pid_t pid = pending_->pid;
    ::kill(pid, SIGTERM);
    // A dialog gets a moment to close its window; one that ignores the
    // request is killed, so no process outlives the editor.
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) != 0) return;
        ::usleep(2000);
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void NativePresetIo::export_text(std::string_view suggested_name, std::string_view text) {
    open(export_request(suggested_name, parent_), std::string(text));
}

void NativePresetIo::import() { open(import_request(parent_), std::nullopt); }

void NativePresetIo::open(const DialogRequest& request, std::optional<std::string> text) {
    // One dialog at a time; a second request while one is open is dropped.
    if (pending_) return;
    const std::string home = home_folder();

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        events_.push_back(io_event::Failed{"Couldn't open a file dialog: " + describe(errno)});
        return;
    }
    Fd out(ends[0]);
    const Fd child_out(ends[1]);
    ::fcntl(out.get(), F_SETFL, ::fcntl(out.get(), F_GETFL) | O_NONBLOCK);

    SpawnSetup setup;
    // The dialog's answer is its standard output; it reads nothing, and its
    // toolkit's chatter stays out of the host's log.
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, child_out.get(), 1);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    // The host may block or ignore signals on its threads; the dialog starts
    // with none blocked and every one at its default.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    for (const char* program : {"zenity", "kdialog"}) {
        std::vector<std::string> args = std::string_view(program) == "zenity" ? zenity_args(request, home)
                                                                               : kdialog_args(request, home);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int rc = ::posix_spawnp(&pid, program, &setup.actions, &setup.attr, argv.data(), environ);
        if (rc == 0) {
            pending_ = Pending{pid, std::move(out), program, {}, std::move(text)};
            return;
        }
        // Not on PATH (or not executable there): try the next program.
        if (rc != ENOENT && rc != EACCES) {
            events_.push_back(io_event::Failed{"Couldn't open a file dialog: " + describe(rc)});
            return;
        }
    }
    events_.push_back(io_event::Failed{NO_DIALOG});
}

bool NativePresetIo::drain(Pending& p) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(p.out.get(), buf, sizeof buf);
        if (n > 0) {
            const std::size_t room = ANSWER_LIMIT - std::min(ANSWER_LIMIT, p.answer.size());
            p.answer.append(buf, std::min(room, static_cast<std::size_t>(n)));
            continue;
        }
        if (n == 0) return true;
        if (errno == EINTR) continue;
        return false;  // EAGAIN: nothing more for now
    }
}

std::optional<IoEvent> NativePresetIo::take_event() {
    if (pending_) {
        const bool closed = drain(*pending_);
        int status = 0;
        const pid_t r = ::waitpid(pending_->pid, &status, WNOHANG);
        if (r == pending_->pid || (r < 0 && errno == ECHILD)) {
            // ECHILD: the host reaps children itself (SIGCHLD ignored), so
            // the exit status is lost; the answer alone has to tell.
            const bool have_status = r == pending_->pid;
            if (!closed) drain(*pending_);
            Pending done = std::move(*pending_);
            pending_.reset();
            finish(std::move(done), status, have_status);
        }
    }
    if (events_.empty()) return std::nullopt;
    IoEvent e = std::move(events_.front());
    events_.pop_front();
    return e;
}

void NativePresetIo::finish(Pending p, int wait_status, bool have_status) {
    if (have_status) {
        if (WIFSIGNALED(wait_status)) {
            events_.push_back(io_event::Failed{"The file dialog failed (" + p.program + " ended by signal " +
                                               std::to_string(WTERMSIG(wait_status)) + ")"});
            return;
        }
        const int code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 0;
        // Both programs answer 1 for Cancel or a closed window.
        if (code == 1) return;
        if (code != 0) {
            events_.push_back(io_event::Failed{"The file dialog failed (" + p.program + " exited with status " +
                                               std::to_string(code) + ")"});
            return;
        }
    }
    std::string path = std::move(p.answer);
    if (!path.empty() && path.back() == '\n') path.pop_back();
    if (!path.empty() && path.back() == '\r') path.pop_back();
    // Nothing chosen: cancelled, which leaves no trace.
    if (path.empty()) return;

    if (!p.text) {
        auto text = read_text_file(path);
        if (text)
            events_.push_back(io_event::Imported{std::move(*text)});
        else
            events_.push_back(io_event::Failed{"Couldn't import: " + text.error()});
        return;
    }
    const Status written = write_text_file(path, *p.text);
    if (written)
        events_.push_back(io_event::Exported{shown_file_name(path)});
    else
        events_.push_back(io_event::Failed{"Couldn't export: " + written.error()});
}

}  // namespace lithograph
