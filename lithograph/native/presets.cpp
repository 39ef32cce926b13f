#include "lithograph/native/presets.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "lithograph/model/utf8.h"
#include "lithograph/files/files.h"

namespace lithograph {

namespace {

std::string sys_error(const std::string& path, int err) {
    return path + ": " + std::system_category().message(err);
}

std::string join(const std::string& dir, std::string_view name) {
    std::string out = dir;
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

std::string preset_file(std::string_view name) { return std::string(name) + ".preset"; }
Status fail(std::string message) { return Status::fail(std::move(message)); }

// The root as a change sees it: made sure of, canonical, and open. Every
// change below works relative to this descriptor.
struct Root {
    std::string canonical;
    Fd fd;
};

// Creates the root with its missing parents and opens its canonical form.
Result<Root> make_root(const std::string& root) {
    if (root.empty()) return Result<Root>::fail(sys_error(root, ENOENT));
    for (std::size_t slash = root.find('/', 1);; slash = root.find('/', slash + 1)) {
        const std::string prefix = root.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            const int err = errno;
            // A parent we may not create in may still be there (EACCES on a
            // system folder): only a missing one stops us.
            struct stat st;
            if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return Result<Root>::fail(sys_error(root, err));
        }
        if (slash == std::string::npos) break;
    }
    char* canonical = ::realpath(root.c_str(), nullptr);
    if (!canonical) return Result<Root>::fail(sys_error(root, errno));
    Root out;
    out.canonical = canonical;
    std::free(canonical);
    out.fd.reset(::open(out.canonical.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!out.fd) return Result<Root>::fail(sys_error(root, errno));
    return out;
}

}  // namespace

Result<std::string> DirStore::prepare_root() const {
    Result<Root> made = make_root(root_);
    if (!made) return Result<std::string>::fail(made.error());
    return std::move(made->canonical);
}

namespace {

// The directory at `path`, opened only when its canonical form lies under
// the canonical root. It is opened by walking down from the root's
// descriptor one component at a time without following links, so a link
// swapped in after the check cannot lead outside either.
Result<Fd> open_within(const Root& root, const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return Result<Fd>::fail(sys_error(path, errno));
    const std::string canonical(resolved);
    std::free(resolved);

    const std::string& base = root.canonical;
    std::string_view rest;
    if (canonical == base) {
        rest = {};
    } else if (canonical.size() > base.size() && canonical.compare(0, base.size(), base) == 0 &&
               (base.back() == '/' || canonical[base.size()] == '/')) {
        rest = std::string_view(canonical).substr(base.size());
    } else {
        return Result<Fd>::fail(path + " is outside the preset folder " + base);
    }

    Fd dir(::fcntl(root.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!dir) return Result<Fd>::fail(sys_error(path, errno));
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of('/');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const std::size_t end = rest.find('/');
        const std::string part(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        Fd next(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return Result<Fd>::fail(sys_error(path, errno));
        dir = std::move(next);
    }
    return dir;
}

// The folder's directory path for messages and checks (the root itself
// when there is no folder).
std::string dir_path(const std::string& root, const std::optional<std::string>& folder) {
    return folder ? join(root, *folder) : root;
}

Result<Fd> open_dir(const Root& root, const std::string& root_path, const std::optional<std::string>& folder) {
    return open_within(root, dir_path(root_path, folder));
}

// R/name must be a real directory (not a link to one) within the root.
Status existing_folder(const Root& root, const std::string& root_path, const std::string& name) {
    struct stat st;
    if (::fstatat(root.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return fail("no folder \"" + name + "\"");
        return fail(sys_error(join(root_path, name), errno));
    }
    if (!S_ISDIR(st.st_mode)) return fail("\"" + name + "\" is not a folder");
    const auto dir = open_within(root, join(root_path, name));
    if (!dir) return fail(dir.error());
    return ok_status();
}

// The names in an open directory, without "." and "..". An unreadable
// directory lists nothing.
std::vector<std::string> entries(int dirfd) {
    std::vector<std::string> out;
    const int copy = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return out;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return out;
    }
    // The copy shares its read position with the original.
    ::rewinddir(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        out.emplace_back(name);
    }
    ::closedir(dir);
    return out;
}

// The preset name of a directory entry, or none when the entry is not a
// preset file: a regular file (a link to one counts) named
// "{name}.preset", the name UTF-8 and not hidden.
std::optional<std::string> preset_entry(int dirfd, const std::string& file) {
    const std::size_t dot = file.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    if (std::string_view(file).substr(dot + 1) != "preset") return std::nullopt;
    std::string name = file.substr(0, dot);
    if (name.front() == '.' || !valid_utf8(name)) return std::nullopt;
    struct stat st;
    if (::fstatat(dirfd, file.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return name;
}

std::vector<std::string> presets_in(int dirfd) {
    std::vector<std::string> names;
    for (const std::string& e : entries(dirfd))
        if (auto name = preset_entry(dirfd, e)) names.push_back(std::move(*name));
    sort_names(names);
    return names;
}

// Removes the directory `name` below `parent` with everything in it,
// never following a link: a link is removed, not what it points at.
int remove_tree(int parent, const std::string& name) {
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0) return 0;
    if (errno != ENOTEMPTY && errno != EEXIST) return errno;
    const Fd dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return errno;
    for (const std::string& e : entries(dir.get())) {
        struct stat st;
        if (::fstatat(dir.get(), e.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return errno;
        }
        const int err = S_ISDIR(st.st_mode) ? remove_tree(dir.get(), e)
                                             : (::unlinkat(dir.get(), e.c_str(), 0) == 0 ? 0 : errno);
        if (err != 0 && err != ENOENT) return err;
    }
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::optional<std::string> preset_root_for(const char* xdg_data_home, const char* home, std::string_view product) {
    std::string base;
    if (xdg_data_home && xdg_data_home[0] == '/') {
        base = xdg_data_home;
    } else if (home && home[0] == '/') {
        // A relative HOME would put the presets wherever the host happens
        // to run; it gives no folder, like an unset one.
        base = join(home, ".local/share");
    } else {
        return std::nullopt;
    }
    return join(join(base, product), "presets");
}

std::optional<DirStore> DirStore::default_for(std::string_view vendor, std::string_view product) {
    auto root = preset_root_for(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), product);
    if (!root) return std::nullopt;
    return DirStore(std::move(*root));
}

std::vector<Folder> DirStore::tree() const {
    std::vector<Folder> out(1);
    const Fd root(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return out;
    out[0].presets = presets_in(root.get());

    std::vector<std::string> folders;
    for (const std::string& e : entries(root.get())) {
        struct stat st;
        if (::fstatat(root.get(), e.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (!valid_utf8(e) || !valid_folder_name(e)) continue;
        folders.push_back(e);
    }
    sort_names(folders);
    for (std::string& name : folders) {
        Folder f;
        const Fd dir(::openat(root.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir) f.presets = presets_in(dir.get());
        f.name = std::move(name);
        out.push_back(std::move(f));
    }
    return out;
}

std::optional<std::string> DirStore::problem() const {
    const Fd root(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root || errno == ENOENT) return std::nullopt;
    return sys_error(root_, errno);
}

std::optional<std::string> DirStore::read(const PresetPath& path) const {
    const auto p = valid_path(path);
    if (!p) return std::nullopt;
    Fd dir(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::nullopt;
    if (p->folder) {
        dir.reset(::openat(dir.get(), p->folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir) return std::nullopt;
    }
    // Never blocks (a FIFO planted under a preset's name is refused as not
    // a regular file) and never reads past what a preset can be.
    auto text = read_file_at(dir.get(), preset_file(p->name), PRESET_LIMIT);
    if (!text || !valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

Result<Fd> DirStore::folder_for(const PresetPath& checked) {
    const auto root = make_root(root_);
    if (!root) return Result<Fd>::fail(root.error());
    if (checked.folder) {
        struct stat st;
        if (::fstatat(root->fd.get(), checked.folder->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            const Status made = add_folder(*checked.folder);
            if (!made) return Result<Fd>::fail(made.error());
        }
    }
    return open_dir(*root, root_, checked.folder);
}

Status DirStore::write(const PresetPath& path, std::string_view text) {
    const auto p = valid_path(path);
    if (!p) return fail(p.error());
    const auto dir = folder_for(*p);
    if (!dir) return fail(dir.error());
    const std::string target = preset_file(p->name);
    // Written beside the preset under a fresh hidden name and renamed over
    // it, so a crash leaves either the old preset or the new one.
    if (const Status s = replace_file_at(dir->get(), target, text); !s)
        return fail(join(dir_path(root_, p->folder), target) + ": " + s.error());
    return ok_status();
}

Result<bool> DirStore::create(const PresetPath& path, std::string_view text) {
    const auto p = valid_path(path);
    if (!p) return Result<bool>::fail(p.error());
    const auto dir = folder_for(*p);
    if (!dir) return Result<bool>::fail(dir.error());
    const std::string target = preset_file(p->name);
    const auto made = create_file_at(dir->get(), target, text);
    if (!made) return Result<bool>::fail(join(dir_path(root_, p->folder), target) + ": " + made.error());
    return *made == Created::Done;
}

Status DirStore::can_hold(const PresetPath& path) const {
    const auto p = valid_path(path);
    if (!p) return fail(p.error());
    // The root may not exist yet: its nearest existing parent says what the
    // file system holds.
    std::string probe = root_;
    Fd dir;
    while (!(dir = Fd(::open(probe.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)))) {
        const std::size_t slash = probe.rfind('/');
        if (slash == std::string::npos || slash == 0 || probe.size() <= 1) {
            probe = "/";
            dir.reset(::open(probe.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            break;
        }
        probe.resize(slash);
    }
    const std::size_t limit = dir ? name_limit(dir.get()) : 255;
    auto too_long = [&](const std::string& name, std::size_t extra) {
        return fail(curly_quoted(name) + " is too long a name for this file system (" + std::to_string(name.size()) +
                    " bytes; " + std::to_string(limit > extra ? limit - extra : 0) + " at most)");
    };
    if (p->folder && p->folder->size() > limit) return too_long(*p->folder, 0);
    if (preset_file(p->name).size() > limit) return too_long(p->name, preset_file("").size());
    if (p->folder && probe == root_) {
        struct stat st;
        if (::fstatat(dir.get(), p->folder->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            return fail("\"" + *p->folder + "\" is not a folder");
    }
    return ok_status();
}

Status DirStore::remove(const PresetPath& path) {
    const auto p = valid_path(path);
    if (!p) return fail(p.error());
    const auto root = make_root(root_);
    if (!root) return fail(root.error());
    const std::string file = preset_file(p->name);
    const std::string file_text = join(dir_path(root_, p->folder), file);
    struct stat st;
    if (::stat(file_text.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("no preset \"" + p->text() + "\"");
    const auto dir = open_dir(*root, root_, p->folder);
    if (!dir) return fail(dir.error());
    // A preset that is a link to a file loses the link, never its target.
    if (::unlinkat(dir->get(), file.c_str(), 0) != 0) return fail(sys_error(file_text, errno));
    return ok_status();
}

Status DirStore::add_folder(std::string_view name) {
    const auto n = valid_folder_name(name);
    if (!n) return fail(n.error());
    const auto root = make_root(root_);
    if (!root) return fail(root.error());
    struct stat st;
    if (::fstatat(root->fd.get(), n->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return fail("a folder called \"" + *n + "\" already exists");
    if (::mkdirat(root->fd.get(), n->c_str(), 0777) != 0) return fail(sys_error(join(root_, *n), errno));
    return ok_status();
}

Status DirStore::rename_folder(std::string_view from_name, std::string_view to_name) {
    const auto to = valid_folder_name(to_name);
    if (!to) return fail(to.error());
    // The folder to rename is named as listed (untrimmed), but it must still
    // be a name the store could list: one plain component below the root.
    const auto from_checked = valid_folder_name(from_name);
    if (!from_checked) return fail(from_checked.error());
    const std::string from(from_name);
    const auto root = make_root(root_);
    if (!root) return fail(root.error());
    if (const Status s = existing_folder(*root, root_, from); !s) return s;
    if (from == *to) return ok_status();
    struct stat found;
    if (::fstatat(root->fd.get(), to->c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0) {
        // On a file system that ignores case, "pads" finds "Pads" itself.
        struct stat self;
        const bool itself = equal_ascii_nocase(from, *to) &&
                            ::fstatat(root->fd.get(), from.c_str(), &self, AT_SYMLINK_NOFOLLOW) == 0 &&
                            same_file(found, self);
        if (!itself) return fail("a folder called \"" + *to + "\" already exists");
    }
    if (::renameat(root->fd.get(), from.c_str(), root->fd.get(), to->c_str()) != 0)
        return fail(sys_error(join(root_, from), errno));
    return ok_status();
}

Status DirStore::remove_folder(std::string_view name) {
    const auto checked = valid_folder_name(name);
    if (!checked) return fail(checked.error());
    const std::string folder(name);
    const auto root = make_root(root_);
    if (!root) return fail(root.error());
    if (const Status s = existing_folder(*root, root_, folder); !s) return s;
    if (const int err = remove_tree(root->fd.get(), folder); err != 0) return fail(sys_error(join(root_, folder), err));
    return ok_status();
}

namespace {

// Moves the preset file `from` to `to` (a new name, a new folder or both).
Status relocate(const std::string& root_path, const PresetPath& from, const PresetPath& to) {
    const auto src = valid_path(from);
    if (!src) return fail(src.error());
    const auto dst = valid_path(to);
    if (!dst) return fail(dst.error());
    if (*src == *dst) return ok_status();
    const auto root = make_root(root_path);
    if (!root) return fail(root.error());

    const std::string src_file = preset_file(src->name);
    const std::string dst_file = preset_file(dst->name);
    const std::string src_text = join(dir_path(root_path, src->folder), src_file);
    const std::string dst_text = join(dir_path(root_path, dst->folder), dst_file);
    struct stat st;
    if (::stat(src_text.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("no preset \"" + src->text() + "\"");
    struct stat found;
    if (::lstat(dst_text.c_str(), &found) == 0) {
        struct stat self;
        const bool itself = src->folder == dst->folder && equal_ascii_nocase(src->name, dst->name) &&
                            ::lstat(src_text.c_str(), &self) == 0 && same_file(found, self);
        if (!itself) return fail("a preset called \"" + dst->text() + "\" already exists");
    }
    if (dst->folder)
        if (const Status s = existing_folder(*root, root_path, *dst->folder); !s) return s;
    const auto src_dir = open_dir(*root, root_path, src->folder);
    if (!src_dir) return fail(src_dir.error());
    const auto dst_dir = open_dir(*root, root_path, dst->folder);
    if (!dst_dir) return fail(dst_dir.error());
    if (::renameat(src_dir->get(), src_file.c_str(), dst_dir->get(), dst_file.c_str()) != 0)
        return fail(sys_error(src_text, errno));
    return ok_status();
}

}  // namespace

Status DirStore::rename(const PresetPath& path, std::string_view new_name) {
    return relocate(root_, path, PresetPath(path.folder, std::string(new_name)));
}

Status DirStore::move_to(const PresetPath& path, const std::optional<std::string>& folder) {
    return relocate(root_, path, PresetPath(folder, path.name));
}

}  // namespace lithograph
