/*
 * Keeps presets as a map from folder key to a map from preset name to text, with the root under
 * the empty key. Every changing call first checks refuse_changes, then validates with valid_path
 * or valid_folder_name and reports failures through Status; rename and move_to both go through
 * relocate. read also hides any path listed in unreadable and any text that is not valid UTF-8.
 */
#pragma once
// A preset store held in memory, for tests and fuzz targets: the same name
// rules and messages as the file-system store, on a case-sensitive "disk".
// Every changing operation can be made to fail, and single presets made
// unreadable, to reach the callers' failure paths.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lithograph/presets/presets.h"
#include "lithograph/model/utf8.h"

namespace lithograph {

class MemoryStore : public PresetStore {
public:
    // The root's presets are kept under the folder key "" (no folder may be
    // called that), each folder's by name.
    using Texts = std::map<std::string, std::string>;

    // The root entry must exist from the start: listing looks it up with at(), and relocate relies
    // on a root target always being found.
    MemoryStore() { folders_[""]; }

    // When set, every changing operation fails with this message.
    std::optional<std::string> refuse_changes;
    // Path texts ("Pads/Warm", or the name alone) whose read finds nothing.
    std::set<std::string> unreadable;

    std::vector<Folder> tree() const override {
        std::vector<Folder> out;
        std::vector<std::string> names;
        for (const auto& [name, texts] : folders_)
            if (!name.empty()) names.push_back(name);
        // The map's own byte order is not used for display; folders are re-sorted by sort_names,
        // with the root listed first.
        sort_names(names);
        out.push_back(listing(std::nullopt));
        for (const std::string& n : names) out.push_back(listing(n));
        return out;
    }

    std::optional<std::string> read(const PresetPath& path) const override {
        const auto p = valid_path(path);
        // The lookup uses the validated path's text, so an entry in unreadable must be spelled in
        // that form, such as "Pads/Warm".
        if (!p || unreadable.count(p->text())) return std::nullopt;
        const auto f = folders_.find(p->folder.value_or(""));
        if (f == folders_.end()) return std::nullopt;
        const auto t = f->second.find(p->name);
        if (t == f->second.end() || !valid_utf8(t->second)) return std::nullopt;
        return t->second;
    }

    Status write(const PresetPath& path, std::string_view text) override {
        if (refuse_changes) return Status::fail(*refuse_changes);
        const auto p = valid_path(path);
        if (!p) return Status::fail(p.error());
        // operator[] creates a missing folder and overwrites an existing preset, so once changes
        // are allowed and the path is valid a write always succeeds.
        folders_[p->folder.value_or("")][p->name] = std::string(text);
        return ok_status();
    }

    Status remove(const PresetPath& path) override {
        if (refuse_changes) return Status::fail(*refuse_changes);
        const auto p = valid_path(path);
        if (!p) return Status::fail(p.error());
        Texts* texts = folder(p->folder);
        if (!texts || !texts->erase(p->name)) return Status::fail("no preset \"" + p->text() + "\"");
        return ok_status();
    }

    Status add_folder(std::string_view name) override {
        if (refuse_changes) return Status::fail(*refuse_changes);
        const auto n = valid_folder_name(name);
        if (!n) return Status::fail(n.error());
        if (folders_.count(*n)) return Status::fail("a folder called \"" + *n + "\" already exists");
        folders_[*n];
        return ok_status();
    }

    Status rename_folder(std::string_view from, std::string_view to) override {
        if (refuse_changes) return Status::fail(*refuse_changes);
        const auto t = valid_folder_name(to);
        if (!t) return Status::fail(t.error());
        const auto f = existing(from);
        if (!f) return Status::fail(f.error());
        // Renaming a folder to its own name succeeds without change; without this check it would
        // fail as already existing.
        if (*f == *t) return ok_status();
        if (folders_.count(*t)) return Status::fail("a folder called \"" + *t + "\" already exists");
        // The texts are moved into the new key before the old key is erased; the reverse order
        // would lose them.
        folders_[*t] = std::move(folders_[*f]);
        folders_.erase(*f);
        return ok_status();
    }

    Status remove_folder(std::string_view name) override {
        if (refuse_changes) return Status::fail(*refuse_changes);
        const auto f = existing(name);
        if (!f) return Status::fail(f.error());
        // Drops the folder with every preset in it. The root cannot be removed here, because
        // existing refuses the empty name.
        folders_.erase(*f);
        return ok_status();
    }

    Status rename(const PresetPath& path, std::string_view new_name) override {
        return relocate(path, PresetPath(path.folder, std::string(new_name)));
    }

    Status move_to(const PresetPath& path, const std::optional<std::string>& folder) override {
        return relocate(path, PresetPath(folder, path.name));
    }

    // Everything held, texts as written: folder key ("" for the root) to
    // name to text.
    const std::map<std::string, Texts>& contents() const { return folders_; }

private:
    Folder listing(const std::optional<std::string>& name) const {
        Folder f{name, {}};
        for (const auto& [preset, text] : folders_.at(name.value_or(""))) f.presets.push_back(preset);
        sort_names(f.presets);
        return f;
    }

    Texts* folder(const std::optional<std::string>& name) {
        const auto f = folders_.find(name.value_or(""));
        return f == folders_.end() ? nullptr : &f->second;
    }

    Result<std::string> existing(std::string_view name) const {
        if (name.empty() || !folders_.count(std::string(name)))
            return Result<std::string>::fail("no folder \"" + std::string(name) + "\"");
        return std::string(name);
    }

    Status relocate(const PresetPath& source, const PresetPath& target) {
        if (refuse_changes) return Status::fail(*refuse_changes);
        const auto s = valid_path(source);
        if (!s) return Status::fail(s.error());
        const auto t = valid_path(target);
        if (!t) return Status::fail(t.error());
        // The same source and target succeed with no change, before any existence check.
        if (*s == *t) return ok_status();
        Texts* from = folder(s->folder);
        if (!from || !from->count(s->name)) return Status::fail("no preset \"" + s->text() + "\"");
        Texts* to = folder(t->folder);
        // A name clash is reported before a missing target folder. The target can only be missing
        // when it is a named folder, since the root entry is never erased, so t->folder holds a
        // value on the next line.
        if (to && to->count(t->name)) return Status::fail("a preset called \"" + t->text() + "\" already exists");
        if (!to) return Status::fail("no folder \"" + *t->folder + "\"");
        // Moving Pads/Warm to the root, for example, takes folders_["Pads"]["Warm"], erases that
        // entry, and stores the text as folders_[""]["Warm"].
        std::string text = std::move(from->at(s->name));
        from->erase(s->name);
        (*to)[t->name] = std::move(text);
        return ok_status();
    }

    std::map<std::string, Texts> folders_;
};

}  // namespace lithograph
