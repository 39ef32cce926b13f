#include "lithograph/presets/presets.h"

#include <algorithm>
#include <set>
#include <utility>

#include "lithograph/model/utf8.h"

namespace lithograph {

namespace {

// A control character: U+0000 to U+001F or U+007F to U+009F.
bool has_control(std::string_view text) {
    // Works on decoded code points, so a two-byte C1 character such as U+0085 is caught as well as
    // single-byte controls.
    for (char32_t c : utf8_to_u32(text))
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    return false;
}

// The trimmed name, or the kind's messages.
Result<std::string> checked_name(std::string_view text, const char* empty, const char* kind) {
    // Every check runs on the trimmed text, so " a " passes as "a" and a name made only of spaces
    // gets the empty message.
    const std::string name(trim_white_space(text));
    if (name.empty()) return Result<std::string>::fail(empty);
    // front() is only reached with a non-empty name, since the empty case returned above.
    if (name.find_first_of("/\\:") != std::string::npos || name.front() == '.' || has_control(name))
        return Result<std::string>::fail("\"" + name + "\" can't be a " + kind + " name (no / \\ : or leading dot)");
    return name;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::string PresetPath::text() const { return folder ? *folder + "/" + name : name; }

Result<std::string> valid_name(std::string_view name) { return checked_name(name, "a preset needs a name", "preset"); }

Result<std::string> valid_folder_name(std::string_view name) {
    auto r = checked_name(name, "a folder needs a name", "folder");
    // Only a name that passed the general checks is compared, so "uncategorised" fails as the
    // root's name.
    if (r && equal_ascii_nocase(*r, ROOT_NAME))
        return Result<std::string>::fail("\"" + *r + "\" is the root's name; choose another");
    return r;
}

Result<PresetPath> valid_path(const PresetPath& path) {
    PresetPath out;
    // The folder is checked first, so its error is the one reported when both parts are bad; an
    // absent folder stays absent and means the root.
    if (path.folder) {
        auto f = valid_folder_name(*path.folder);
        if (!f) return Result<PresetPath>::fail(f.error());
        out.folder = std::move(*f);
    }
    auto n = valid_name(path.name);
    if (!n) return Result<PresetPath>::fail(n.error());
    out.name = std::move(*n);
    return out;
}

bool is_import_file(std::string_view file_name) {
    // Lower-cased before matching, so "Pad.PRESET" counts as an import file.
    const std::string lower = lower_unicode(file_name);
    return ends_with(lower, ".preset") || ends_with(lower, ".presetbank");
}

void sort_names(std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(names.size());
    // Each pair holds the lower-case key and the original moved out of names, so the loop after
    // sorting must write every slot back.
    for (std::string& n : names) keyed.emplace_back(lower_unicode(n), std::move(n));
    // std::string compares bytes as unsigned char: UTF-8 byte order, a
    // shorter prefix first.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        // Names equal in lower-case form, such as "Bass" and "bass", fall back to byte order,
        // which puts "Bass" first because 'B' is 0x42 and 'b' is 0x62.
        if (a.first != b.first) return a.first < b.first;
        return a.second < b.second;
    });
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = std::move(keyed[i].second);
}

Result<std::string> PresetStore::create_folder() {
    std::set<std::string> taken;
    // The root has no name and is skipped; taken names are lower-cased so the check ignores letter
    // case.
    for (const Folder& f : tree())
        if (f.name) taken.insert(lower_unicode(*f.name));
    std::string candidate = "New Folder";
    // With "New Folder" and "new folder 2" present, n=2 is taken, so "New Folder 3" is chosen.
    for (std::size_t n = 2; taken.count(lower_unicode(candidate)); ++n) candidate = "New Folder " + std::to_string(n);
    const Status s = add_folder(candidate);
    if (!s) return Result<std::string>::fail(s.error());
    return candidate;
}

// ---- the shared handle ----------------------------------------------------------

class SharedStore::Shared {
public:
    // A negative count means a change is under way, so the guard fails and leaves the count alone;
    // otherwise it adds one reader, which the destructor removes.
    explicit Shared(Cell& cell) : cell_(cell), ok_(cell.borrows >= 0) {
        if (ok_) ++cell_.borrows;
    }
    ~Shared() {
        if (ok_) --cell_.borrows;
    }
    explicit operator bool() const { return ok_; }

private:
    Cell& cell_;
    bool ok_;
};

class SharedStore::Exclusive {
public:
    // Only an idle cell can be taken; a failed guard changes nothing on destruction, so the outer
    // borrow's count stays intact.
    explicit Exclusive(Cell& cell) : cell_(cell), ok_(cell.borrows == 0) {
        if (ok_) cell_.borrows = -1;
    }
    ~Exclusive() {
        if (ok_) cell_.borrows = 0;
    }
    explicit operator bool() const { return ok_; }

private:
    Cell& cell_;
    bool ok_;
};

namespace {
Status busy() { return Status::fail("the preset store is busy"); }
}  // namespace

Result<bool> PresetStore::create(const PresetPath& path, std::string_view text) {
    // Answers false without writing when the path can be read; a failed write becomes the error.
    if (exists(path)) return false;
    const Status wrote = write(path, text);
    if (!wrote) return Result<bool>::fail(wrote.error());
    return true;
}

Status PresetStore::can_hold(const PresetPath& path) const {
    // Only the name rules are applied here; the trimmed path is dropped.
    const auto p = valid_path(path);
    return p ? ok_status() : Status::fail(p.error());
}

// Copies of this handle share the cell, so its borrow count guards calls made through any of them.
SharedStore::SharedStore(std::unique_ptr<PresetStore> store) : cell_(std::make_shared<Cell>()) {
    cell_->store = std::move(store);
}

std::vector<Folder> SharedStore::tree() const {
    const Shared b(*cell_);
    // A read refused during a change answers an empty tree, not an error.
    if (!b) return {};
    return cell_->store->tree();
}

std::optional<std::string> SharedStore::read(const PresetPath& path) const {
    const Shared b(*cell_);
    if (!b) return std::nullopt;
    return cell_->store->read(path);
}

std::optional<std::string> SharedStore::problem() const {
    const Shared b(*cell_);
    if (!b) return std::nullopt;
    return cell_->store->problem();
}

Status SharedStore::write(const PresetPath& path, std::string_view text) {
    const Exclusive b(*cell_);
    // A refused change leaves the store untouched and answers the busy message.
    return b ? cell_->store->write(path, text) : busy();
}

Result<bool> SharedStore::create(const PresetPath& path, std::string_view text) {
    const Exclusive b(*cell_);
    return b ? cell_->store->create(path, text) : Result<bool>::fail(busy().error());
}

Status SharedStore::can_hold(const PresetPath& path) const {
    const Shared b(*cell_);
    return b ? cell_->store->can_hold(path) : busy();
}

Status SharedStore::remove(const PresetPath& path) {
    const Exclusive b(*cell_);
    return b ? cell_->store->remove(path) : busy();
}

Status SharedStore::add_folder(std::string_view name) {
    const Exclusive b(*cell_);
    return b ? cell_->store->add_folder(name) : busy();
}

Status SharedStore::rename_folder(std::string_view from, std::string_view to) {
    const Exclusive b(*cell_);
    return b ? cell_->store->rename_folder(from, to) : busy();
}

Status SharedStore::remove_folder(std::string_view name) {
    const Exclusive b(*cell_);
    return b ? cell_->store->remove_folder(name) : busy();
}

Status SharedStore::rename(const PresetPath& path, std::string_view new_name) {
    const Exclusive b(*cell_);
    return b ? cell_->store->rename(path, new_name) : busy();
}

Status SharedStore::move_to(const PresetPath& path, const std::optional<std::string>& folder) {
    const Exclusive b(*cell_);
    return b ? cell_->store->move_to(path, folder) : busy();
}

}  // namespace lithograph
